// Keeping the host in line with the application state, and the host's events.

#include "api/http.h"
#include "data/app_log.h"
#include "data/clock.h"
#include "data/text_util.h"
#include "desktop/desktop_state.h"
#include "desktop/pictures.h"
#include "desktop/sounds.h"
#include "desktop/talk_key_filter.h"
#include "state/app_state.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace zendrel {

namespace {

const QString _trueText = QStringLiteral("true");
const QString _falseText = QStringLiteral("false");

// The fixed words go into the change keys of _syncBadge and drawOverlayNow, so a flipped flag
// alone makes a new key.
QString _flag(bool on) {
    return on ? _trueText : _falseText;
}

// Waits for task, but for at most ms on the clock; the task runs on regardless.
struct _Race {
    // Set by whichever comes first, the task's end or the clock; the later finish then returns
    // without effect.
    bool done = false;
    std::coroutine_handle<> waiter;

    void finish() {
        if (done) return;
        done = true;
        // The handle is taken out before resuming, since the resumed coroutine may run to its end
        // inside this call.
        const std::coroutine_handle<> h = std::exchange(waiter, {});
        if (h) h.resume();
    }
};

// Holds no owning pointer: g++ 12 may destroy an awaiter built in a co_await twice.
struct _RaceAwaiter {
    // The share in _atMost's own frame keeps the race alive for the whole wait.
    _Race* race;
    bool await_ready() const noexcept { return race->done; }
    void await_suspend(std::coroutine_handle<> h) { race->waiter = h; }
    void await_resume() const noexcept {}
};

// The race is taken by value, so a task that ends after its time is up still finds it alive.
QCoro::Task<> _runInRace(QCoro::Task<> task, std::shared_ptr<_Race> race) {
    // A failure counts as an end too: it is swallowed here and the waiter goes on.
    try {
        co_await task;
    } catch (...) {
    }
    race->finish();
}

// With ms at 1500, a task that ends after 200 ms lets the caller go on at 200, a hanging one at
// 1500.
QCoro::Task<> _atMost(Clock& clock, QCoro::Task<> task, qint64 ms) {
    auto race = std::make_shared<_Race>();
    // A QCoro task starts at once and is not cancelled when its handle is dropped, so the result
    // can be ignored.
    _runInRace(std::move(task), race);
    // The task may have ended without ever suspending; then no timer is needed.
    if (race->done) co_return;
    // Dropped when this ends, which may be inside its own callback.
    const std::unique_ptr<Timer> timer = clock.singleShot(ms, [race] {
        // Resuming _atMost destroys the timer and may take this lambda's capture with it; the
        // local share lasts until finish returns.
        const std::shared_ptr<_Race> keep = race;
        keep->finish();
    });
    co_await _RaceAwaiter{race.get()};
}

}  // namespace

void DesktopState::_notify(const QString& id, const QString& title, const QString& body,
                           const QString& target) {
    if (shell) shell->notify(id, title, body, target);
}

// The order matters: _syncTray reads the count _syncBadge stores, and _alert, reached from
// _syncWatchers, reads the room _syncRing stores.
void DesktopState::_sync() {
    if (_disposed) return;
    _syncBadge();
    _syncRing();
    _syncTray();
    _syncPtt();
    _syncOverlay();
    _syncWatchers();
}

void DesktopState::_syncBadge() {
    // Until the state is ready a default Attention is used, so counts of an earlier connection do
    // not stay on the badge.
    const Attention attention = state.phase == Phase::ready ? state.attention() : Attention{};
    // A count of 3 with the flag set gives "3/true".
    const QString key = QString::number(attention.count) + u'/' + _flag(attention.flag);
    if (key != _lastBadgeKey) {
        _lastBadgeKey = key;
        const std::optional<QByteArray> picture = drawBadge(attention.count, attention.flag);
        // Drawn at once here, so the key is still this one.
        if (shell && _lastBadgeKey == key) {
            // The host takes an int, so a larger count is capped; no picture is sent as an empty
            // array.
            shell->setBadge(int(std::min<qint64>(attention.count, std::numeric_limits<int>::max())),
                            picture.value_or(QByteArray()));
        }
    }
    // Only a rising count flashes: 2 to 3 in the background does, 3 to 2 or a changed flag does
    // not. The count is stored either way, so a rise seen in the foreground is not flashed later.
    if (_lastBadgeCount < attention.count && !state.foreground && shell) shell->flash();
    _lastBadgeCount = attention.count;
}

void DesktopState::_syncRing() {
    const std::optional<QString> room =
        state.ringing ? std::optional<QString>(state.ringing->room) : std::nullopt;
    // Later syncs during the same call stop here, so the sound and the notification are not
    // repeated. A change straight to another room goes on and rings for that one.
    if (room == _ringingRoom) return;
    _ringingRoom = room;
    if (!shell) return;
    if (!room) {
        shell->stopSound();
        return;
    }
    // There is a call here, since room was taken from it.
    const IncomingCall& call = *state.ringing;
    shell->playSound(ringWav(), true);
    shell->flash();
    QStringList members;
    for (qint64 id : call.members) members.append(QString::number(id));
    // Members 4 and 9 give "dm:4,9"; without members, a caller with id 4 gives "dm:4".
    const QString target =
        QStringLiteral("dm:") +
        (call.members.isEmpty() ? QString::number(call.fromId) : members.join(u','));
    _notify(QStringLiteral("call-") + call.room, call.fromName + QStringLiteral(" is calling"),
            call.note.isEmpty() ? QStringLiteral("Open the Zendrel to answer.") : call.note,
            target);
}

void DesktopState::_syncTray() {
    // With the title "Zendrel", a room labelled "Team" and 2 unread this becomes "Zendrel · in
    // Team · 2 unread".
    QStringList parts{title};
    if (state.call) parts.append(QStringLiteral("in ") + state.voiceLabel(state.call->room));
    if (_lastBadgeCount > 0)
        parts.append(QString::number(_lastBadgeCount) + QStringLiteral(" unread"));
    const QString text = parts.join(QStringLiteral(" · "));
    if (text == _lastTray) return;
    _lastTray = text;
    if (shell) shell->setTrayTooltip(text);
}

void DesktopState::_syncPtt() {
    // While a key is being chosen none is armed, so the press that chooses it is not taken as
    // talking.
    const int key = pushToTalk && !capturingKey && state.call ? pttKey.vk() : 0;
    if (key == _lastPtt) return;
    // The coroutine runs up to its first wait before returning, so _lastPtt is already set when
    // the next sync compares it.
    _armPtt(key);
}

QCoro::Task<> DesktopState::_armPtt(int key) {
    _lastPtt = key;
    // The filter follows before the host is asked, so the program's own controls need not wait for
    // the host's answer.
    _talkFilter->arm(key);
    // What the key did while nothing watched it is unknown: it counts as up
    // until the host, armed anew, says it is down now.
    if (state.pushToTalkHeld) state.pushToTalkKey(false);
    if (shell) co_await shell->setPushToTalk(key);
}

int DesktopState::talkKeyKeptFromControls() const {
    return _talkFilter->armed();
}

bool DesktopState::choosingKeyFromControls() const {
    return _talkFilter->capturing();
}

void DesktopState::_syncOverlay() {
    // A call that is still connecting gets no overlay.
    const bool wanted = overlayEnabled && state.call && !state.call->connecting;
    if (wanted && !_overlayTimer) {
        _overlayTimer = state.clock.repeating(overlayTickMs, [this] { drawOverlayNow(); });
        // The first picture does not wait for the first tick, 250 ms away.
        drawOverlayNow();
    } else if (!wanted && _overlayTimer) {
        _overlayTimer.reset();
        // Without this, a later call with the same roster would match the old key and never be
        // drawn.
        _overlayKey.clear();
        if (shell) shell->hideOverlay();
    }
}

void DesktopState::_syncWatchers() {
    if (state.phase != Phase::ready) {
        // The first counts of the next connection are taken without a notification.
        _noticeMark.reset();
        _reportMark.reset();
        return;
    }
    if (state.noticesLoaded) {
        const qint64 count = state.unreadNotices;
        // The first count after connecting only sets the mark. A step from 2 to 5 gives one
        // notification, not three, and a fall lowers the mark so that the next rise tells again.
        if (_noticeMark && *_noticeMark < count) _noticeToast();
        _noticeMark = count;
    }
    // A rise from 1 to 3 open reports gives one notification that says 3 are waiting.
    if (state.isStaff() && state.modQueueLoaded) {
        const qint64 count = state.reportsOpen;
        if (_reportMark && *_reportMark < count) {
            _alert(QStringLiteral("report"));
            _notify(QStringLiteral("report-") + QString::number(count),
                    QStringLiteral("New report"),
                    QString::number(count) + QStringLiteral(" waiting in the moderation queue."),
                    QStringLiteral("settings:moderation"));
        }
        _reportMark = count;
    }
}

// The kind plays no part, so all alerts share one gap. After a ping at 1000 ms, an alert at 1400
// is silent and one at 1500 sounds; the silent one does not extend the gap.
void DesktopState::_alert(const QString&) {
    if (_ringingRoom) return;
    const qint64 now = state.clock.monotonicMs();
    if (_lastPing && now - *_lastPing < pingGapMs) return;
    _lastPing = now;
    if (shell) shell->playSound(pingWav(), false);
}

QCoro::Task<> DesktopState::_noticeToast() {
    QPointer<DesktopState> self(this);
    // The ping goes out before the notices are fetched, so a slow answer does not delay it.
    _alert(QStringLiteral("notice"));
    // These texts are shown when the fetch fails or brings no notices.
    QString title = QStringLiteral("New notice");
    QString body = QStringLiteral("Open Settings > Notices to read it.");
    try {
        const auto answer = co_await state.backend.notices();
        // This object may be destroyed during a wait, so self is checked before a member is used
        // again.
        if (!self) co_return;
        if (!answer.first.isEmpty()) {
            const Notice& first = answer.first.first();
            title = first.title;
            body = first.body.value_or(QString());
            if (body.size() > noticeBodyMax) body = cutUtf16(body, noticeBodyMax) + u'…';
        }
    } catch (...) {
        if (!self) co_return;
    }
    // The time in the id keeps a later notice apart from an earlier one.
    _notify(QStringLiteral("notice-") + QString::number(state.clock.nowMs()), title, body,
            QStringLiteral("settings:notices"));
}

QList<OverlayEntry> DesktopState::overlayRoster() const {
    QList<OverlayEntry> roster;
    // An empty roster makes drawOverlayNow hide the overlay.
    if (!state.call || !state.call->engine) return roster;
    const VoiceEngine& engine = *state.call->engine;
    const QHash<QString, double> levels = engine.levels();
    // An engine that leaves the user's own level out still marks them speaking.
    const QSet<QString> speaking = engine.speaking();
    // Pointers are sorted instead of the peers themselves; each entry later takes its own copy, so
    // the result does not depend on the engine.
    QList<const CallPeer*> peers;
    peers.reserve(engine.peers.size());
    for (const CallPeer& p : engine.peers) peers.append(&p);
    // The user's own row comes first, then names without regard to case; equal names keep the
    // engine's order.
    std::stable_sort(peers.begin(), peers.end(), [](const CallPeer* a, const CallPeer* b) {
        if (a->isLocal != b->isLocal) return a->isLocal;
        return a->name.toLower() < b->name.toLower();
    });
    // The user's own row shows what the engine confirmed (an opening on its
    // way counts), as the voice bar does: a refused opening shows muted.
    const bool micLive = state.micLive();
    for (const CallPeer* p : peers) {
        OverlayEntry e;
        e.peer = *p;
        double level = levels.value(p->identity, 0.0);
        // A missing level reads as 0.0, which would leave the user's own row silent; 1.0 lifts it
        // over the threshold below.
        if (p->isLocal && !levels.contains(p->identity) && speaking.contains(p->identity)) {
            level = 1.0;
        }
        e.muted = p->isLocal ? !micLive : p->muted;
        // Muted wins over the level: a muted peer at 0.3 is not shown speaking.
        e.speaking = !e.muted && level > 0.05;
        roster.append(e);
    }
    return roster;
}

// None as well for a peer without a user id, before the first snapshot and for a user the table
// lacks.
std::optional<QString> DesktopState::_avatarUrlOf(const CallPeer& peer) const {
    if (!peer.userId || !state.snapshot) return std::nullopt;
    const auto user = state.snapshot->users.constFind(*peer.userId);
    if (user == state.snapshot->users.constEnd()) return std::nullopt;
    if (!user->avatarUrl || user->avatarUrl->isEmpty()) return std::nullopt;
    return user->avatarUrl;
}

QCoro::Task<> DesktopState::drawOverlayNow() {
    // A tick that comes while an earlier draw still waits for the host is dropped; the next one
    // compares afresh.
    if (!state.call || !overlayEnabled || _drawing) co_return;
    QPointer<DesktopState> self(this);
    const QList<OverlayEntry> roster = overlayRoster();
    QStringList parts;
    parts.reserve(roster.size());
    for (const OverlayEntry& e : roster) {
        const std::optional<QString> url = _avatarUrlOf(e.peer);
        // Being loaded is part of the key, so a picture's arrival changes it even when nobody
        // speaks.
        const bool ready = url && _avatars.value(*url).has_value();
        parts.append(e.peer.identity + u'|' + e.peer.name + u'|' + _flag(e.speaking) + u'|' +
                     _flag(e.muted) + u'|' + _flag(ready));
    }
    const QString key = parts.join(u';');
    if (key == _overlayKey) co_return;

    _drawing = true;
    try {
        if (roster.isEmpty()) {
            if (shell) co_await shell->hideOverlay();
            if (!self) co_return;
        } else {
            if (!_overlayScale) {
                // Asked once and then kept; without a host, or for an answer of 0 or less, it is
                // 1.0.
                const double scale = shell ? co_await shell->overlayScale() : 1.0;
                if (!self) co_return;
                _overlayScale = scale > 0 ? scale : 1.0;
            }
            QList<OverlayPeer> rows;
            rows.reserve(roster.size());
            const QString ownName = state.snapshot ? state.snapshot->me.fullName : QString();
            for (const OverlayEntry& e : roster) {
                OverlayPeer row;
                row.name = e.peer.isLocal && !ownName.isEmpty() ? ownName : e.peer.name;
                row.speaking = e.speaking;
                row.muted = e.muted;
                if (const std::optional<QString> url = _avatarUrlOf(e.peer)) {
                    const auto known = _avatars.constFind(*url);
                    if (known == _avatars.constEnd()) {
                        // The empty entry goes in before the load starts, so later draws do not
                        // fetch the address again, even after a failure.
                        _avatars.insert(*url, std::nullopt);
                        _loadAvatar(*url);
                    } else {
                        row.avatar = *known;
                    }
                }
                rows.append(row);
            }
            const HostPicture picture = drawOverlay(rows, *_overlayScale);
            // The call or the setting may have ended while the scale was awaited; drawing on would
            // bring a hidden overlay back.
            if (!state.call || !overlayEnabled) {
                _drawing = false;
                co_return;
            }
            if (shell) co_await shell->showOverlay(picture.rgba, picture.width, picture.height);
            if (!self) co_return;
        }
        // Stored only once the host is done, so a draw that threw is tried again at the next tick.
        _overlayKey = key;
        _drawing = false;
    } catch (const std::exception& e) {
        if (!self) co_return;
        logWarn(QStringLiteral("overlay"),
                QStringLiteral("could not draw the overlay: ") + QString::fromUtf8(e.what()));
        _drawing = false;
    }
}

// Every early return and failure leaves the empty entry in _avatars, and the row is drawn without
// a picture.
QCoro::Task<> DesktopState::_loadAvatar(QString url) {
    QPointer<DesktopState> self(this);
    try {
        const QUrl target(state.backend.absolute(url));
        const QString scheme = target.scheme().toLower();
        // Only web addresses are fetched, whatever the server's user table says.
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) co_return;
        QNetworkRequest request = makeRequest(target);
        const QMap<QByteArray, QByteArray> headers = state.backend.imageHeaders(target.toString());
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            request.setRawHeader(it.key(), it.value());
        }
        QNetworkReply* reply = _http->get(request);
        const HttpResponse response =
            co_await awaitReply(state.clock, reply, avatarTimeoutMs, kPictureBytes);
        if (!self || response.status != 200) co_return;
        QByteArray body = response.body;
        // The buffer reads from body without owning it, so body must outlive the reader.
        QBuffer buffer(&body);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QImage image = reader.read();
        if (image.isNull()) co_return;
        // Stored under the address as it was passed in, which is what drawOverlayNow looks up.
        _avatars.insert(url, image);
        // The next tick draws it.
        _overlayKey.clear();
    } catch (...) {
    }
}

QCoro::Task<> DesktopState::_onNews(QString name, QVariant args) {
    QPointer<DesktopState> self(this);
    if (name == QLatin1String("ptt")) {
        // Anything but a true bool counts as the key being up.
        const bool down = args.typeId() == QMetaType::Bool && args.toBool();
        co_await state.pushToTalkKey(down);
    } else if (name == QLatin1String("resume")) {
        logInfo(QStringLiteral("app"), QStringLiteral("woke from sleep"));
        updater.resumed();
        co_await state.wake();
    } else if (name == QLatin1String("drop")) {
        QStringList paths;
        for (const QVariant& item : args.toList()) paths.append(hostText(item));
        if (paths.isEmpty()) co_return;
        if (!state.narrow || !_hasListenerForDrops()) {
            state.inform(QStringLiteral("Open a conversation to send files to it."));
        } else {
            Q_EMIT dropped(paths);
        }
    } else if (name == QLatin1String("open")) {
        const QString target = args.typeId() == QMetaType::QString ? args.toString() : QString();
        static const QString settings = QStringLiteral("settings:");
        // "settings:notices" sets the page "notices"; a target such as "dm:4,9" changes nothing
        // here.
        if (target.startsWith(settings)) {
            pendingPage = target.mid(settings.size());
            Q_EMIT changed();
        }
    } else if (name == QLatin1String("quit")) {
        co_await quit();
    } else if (name == QLatin1String("log")) {
        logInfo(QStringLiteral("linux"), hostText(args));
    }
}

// The host is told last, after the call has been left or given up on and a ready update has been
// handed to install.
QCoro::Task<> DesktopState::quit() {
    QPointer<DesktopState> self(this);
    // Ended first, so that none of its ticks draws the overlay again after it is hidden.
    _overlayTimer.reset();
    if (shell) {
        co_await shell->hideOverlay();
        if (!self) co_return;
        co_await shell->stopSound();
        if (!self) co_return;
    }
    if (state.call) {
        // A hanging leave must not keep the program alive.
        QCoro::Task<> leave = state.leaveVoice();
        co_await _atMost(state.clock, std::move(leave), quitLeaveMs);
        if (!self) co_return;
    }
    if (updater.ready()) {
        co_await updater.install(false);
        if (!self) co_return;
    }
    if (shell) co_await shell->quit();
}

QCoro::Task<> DesktopState::restartToUpdate() {
    QPointer<DesktopState> self(this);
    const bool started = co_await updater.install(true);
    // If the install did not start, the program simply keeps running.
    if (!self || !started) co_return;
    co_await quit();
}

}  // namespace zendrel
