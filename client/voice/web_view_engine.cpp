/*
 * Runs a call in a page hosted by the shell: commands go out as JSON text, and the page's events
 * come back through _onPageMessage. A command sent with _ask waits in _pending under its id until
 * the matching result, a time-out or dispose ends it; one sent with _tell expects no answer. While
 * joined, state events rebuild the people, levels and speakers that screens read. Video widgets
 * open a texture watch, tell the page the size they need and paint the frames that arrive. Engines
 * share a user count, and the last one to be disposed of closes the page.
 */
#include "voice/web_view_engine.h"

#include "data/app_log.h"
#include "data/errors.h"
#include "engine/texture_registrar.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>

#include <cmath>

namespace zendrel {

namespace {

const QString _engineTag = QStringLiteral("voice");

QString _encode(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A missing device is sent as an explicit null, so the key is still there in the command.
QJsonValue _orNull(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// JSON's text form of a value, as the log and error texts show it.
QString _asText(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const double d = value.toDouble();
            // Whole numbers are written without a fraction or exponent, so 3.0 reads "3" while 2.5
            // stays "2.5". Below 9e15 a double holds each whole number exactly and the cast to
            // qint64 can't overflow.
            if (std::floor(d) == d && std::abs(d) < 9e15) return QString::number(qint64(d));
            return QString::number(d);
        }
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return _encode(value.toObject());
    }
    return {};
}

bool _isTrue(const QJsonValue& value) {
    return value.isBool() && value.toBool();
}

// Needs only the shell, so a last leave or unwatch can be sent when the engine itself has gone.
void _tellThrough(WindowsShell& shell, const QJsonObject& command) {
    shell.postToCallPage(_encode(command));
}

// The last engine to let go of the call window closes it, once it has left.
QCoro::Task<> _releaseAfter(QCoro::Task<> leaving, QPointer<WindowsShell> shell,
                            std::shared_ptr<CallPageShared> shared) {
    // The count is read after the leaving has ended, not before: an engine made in the meantime
    // has raised it, and the page must stay open for that one.
    co_await leaving;
    if (shell && shared->users == 0) co_await shell->closeCallPage();
}

// One person's camera or screen, painted from its call video texture.
class _WebVideo : public QWidget {
public:
    _WebVideo(WebViewVoiceEngine& engine, QString identity, QString kind, bool mirrored)
        : _engine(&engine),
          _shell(&engine.shell()),
          _textures(engine.shared().textures),
          _identity(std::move(identity)),
          _kind(std::move(kind)),
          _mirrored(mirrored),
          _alive(std::make_shared<bool>(true)) {
        setObjectName(QStringLiteral("video-") + _kind + u'-' + _identity);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

    ~_WebVideo() override {
        *_alive = false;
        // The frame subscription and onFrameSize both call back into this widget, so both are cut
        // before it goes. The watch is shared with the engine and could otherwise still reach it.
        if (_textures && _frames) _textures->unsubscribe(_frames);
        if (_watch) {
            _watch->onFrameSize = nullptr;
            WebViewVoiceEngine::closeWatch(_engine, _shell, *_watch);
        }
    }

    const std::shared_ptr<CallVideoWatch>& watch() const { return _watch; }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // The texture is opened at the first show only, so a view that is never shown costs none.
        // The flag stays set, and later shows don't open a second one.
        if (!_opening) {
            _opening = true;
            _open();
        }
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        _size();
    }

    void paintEvent(QPaintEvent*) override {
        // Until the page's first videoSize event there is no frame size, and without it the
        // proportions of the picture are unknown.
        if (!_watch || !_watch->frameSize || !_textures) return;
        const QImage frame = _textures->copyFrame(_watch->textureId, QSize());
        if (frame.isNull()) return;
        QPainter p(this);
        // A camera fills the widget and may lose its edges; a shared screen is shown whole, with
        // bars if need be.
        paintVideoFrame(p, size(), frame, QSizeF(*_watch->frameSize), _kind != u"screen",
                        _mirrored);
    }

private:
    QCoro::Task<> _open() {
        // The widget, the engine and the shell can each go while the texture is being opened, so
        // this coroutine holds guards to all three. The weak pointer expires with the widget, the
        // owner of _alive.
        std::weak_ptr<bool> alive = _alive;
        QPointer<WebViewVoiceEngine> engine = _engine;
        QPointer<WindowsShell> shell = _shell;
        if (!engine) co_return;
        const QString identity = _identity;
        const QString kind = _kind;
        std::shared_ptr<CallVideoWatch> watch = co_await engine->openWatch(identity, kind);
        if (!watch) co_return;
        // The widget went during the wait. Its destructor had no watch to close yet, so the new
        // one is closed here or its texture would stay open.
        if (alive.expired()) {
            WebViewVoiceEngine::closeWatch(engine, shell, *watch);
            co_return;
        }
        _watch = watch;
        _watch->onFrameSize = [this] { update(); };
        if (_textures) _frames = _textures->subscribe(_watch->textureId, [this] { update(); });
        // Resize events that came before the watch existed were ignored by _size, so the present
        // size is sent now.
        _size();
        update();
    }

    void _size() {
        if (!_watch || !_engine) return;
        // The page is asked for device pixels: a widget 200 wide at a ratio of 1.5 needs 300,
        // which watchSize rounds up to 320.
        const double ratio = devicePixelRatioF();
        _engine->sizeWatch(*_watch, width() * ratio, height() * ratio);
    }

    QPointer<WebViewVoiceEngine> _engine;
    QPointer<WindowsShell> _shell;
    TextureAccess* _textures;
    QString _identity;
    QString _kind;
    bool _mirrored;
    bool _opening = false;
    std::shared_ptr<bool> _alive;
    std::shared_ptr<CallVideoWatch> _watch;
    quint64 _frames = 0;
};

}  // namespace

// Draws the frame centred in the area with the proportions of frameSize, whatever the pixel size
// of the image itself. The painter keeps the clip and the mirroring afterwards, so the caller
// should not go on to draw other things with it unless it saved the state.
void paintVideoFrame(QPainter& painter, QSize area, const QImage& frame, QSizeF frameSize,
                     bool cover, bool mirrored) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // With cover the target is larger than the area on one side, and the clip cuts off what hangs
    // over.
    painter.setClipRect(QRect(QPoint(0, 0), area));
    // A 1280x720 picture in a 400x400 area becomes about 711x400 with cover, starting near x =
    // -156, and 400x225 without, starting at y = 87.5.
    const QSizeF shown = frameSize.scaled(
        QSizeF(area), cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    const QRectF target(
        QPointF((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2), shown);
    if (mirrored) {
        // Together these map x to width - x. The move has to come first: the flip alone would put
        // the picture left of the area.
        painter.translate(area.width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(target, frame);
}

WebViewVoiceEngine::WebViewVoiceEngine(WindowsShell& shell, Clock& clock,
                                       std::shared_ptr<CallPageShared> shared)
    : _shell(shell),
      _shellAlive(&shell),
      _clock(clock),
      _shared(shared ? std::move(shared) : std::make_shared<CallPageShared>()) {
    // dispose takes this back. An engine given no shared state has made its own above and so is
    // the only one counted there.
    ++_shared->users;
    // At once, so that device lists arrive before any call.
    _subscription = _shell.callPageMessages([this](const QString& text) { _onPageMessage(text); });
}

WebViewVoiceEngine::~WebViewVoiceEngine() {
    // Guarded pointers to the engine still hold while this runs, as QObject clears them later.
    // That is why resumed coroutines test _disposed besides self.
    dispose();
}

// Wakes whoever waits for the slot. The waiting coroutine runs on inside this call, so the caller
// must have set the answer or failure, and taken the slot out of _pending, beforehand.
void WebViewVoiceEngine::_finish(const std::shared_ptr<_Slot>& slot) {
    // The resumed coroutine may drop the last other reference to the slot, so one is held here
    // until the end.
    std::shared_ptr<_Slot> keep = slot;
    keep->done = true;
    if (auto waiter = std::exchange(keep->waiter, {})) waiter.resume();
}

// Sends a command and answers the page's result to it. It throws the page's own error text when
// the result isn't ok, a TimeoutError when none comes in time, and "closed" when the engine is
// disposed of first.
QCoro::Task<QJsonObject> WebViewVoiceEngine::_ask(QJsonObject command, int timeoutMs) {
    if (_disposed) throw StateError(QStringLiteral("closed"));
    const qint64 id = ++_counter;
    auto slot = std::make_shared<_Slot>();
    // Entered before the post, because the result can arrive while the post is still being waited
    // for.
    _pending.insert(id, slot);
    command.insert(QStringLiteral("id"), id);
    const QString text = _encode(command);
    // Once the post has been waited for, the engine and the clock may both be gone, so the rest
    // works on these copies and on the slot and touches no member directly.
    QPointer<WebViewVoiceEngine> self(this);
    Clock& clock = _clock;
    const std::weak_ptr<const void> clockAlive = clock.lifetime();
    co_await _shell.postToCallPage(text);
    // The time-out counts from the moment the post has been handed over.
    if (!slot->done && !clockAlive.expired()) {
        // The slot owns the timer, so a timer that held the slot strongly would keep both alive
        // for good.
        std::weak_ptr<_Slot> weak = slot;
        slot->timer = clock.singleShot(timeoutMs, [self, weak, id] {
            const std::shared_ptr<_Slot> s = weak.lock();
            if (!s || s->done) return;
            // With the id gone, an answer that comes too late finds no slot and is ignored.
            if (self) self->_pending.remove(id);
            s->failure = std::make_exception_ptr(
                TimeoutError(QStringLiteral("The call page did not answer.")));
            _finish(s);
        });
    }
    // An answer that came during the post has already finished the slot; waiting then would never
    // end, since nobody would resume it.
    if (!slot->done) co_await _SlotAwaiter{slot.get()};
    if (slot->failure) std::rethrow_exception(slot->failure);
    const QJsonObject answer = slot->answer.value_or(QJsonObject());
    // Only the JSON value true counts as success; a missing "ok", or 1 or "true", is a refusal.
    if (!_isTrue(answer.value(QLatin1String("ok")))) {
        const QJsonValue error = answer.value(QLatin1String("error"));
        if (error.isUndefined() || error.isNull())
            throw StateError(QStringLiteral("The call page said no."));
        throw StateError(_asText(error));
    }
    co_return answer;
}

void WebViewVoiceEngine::_tell(const QJsonObject& command) {
    _tellThrough(_shell, command);
}

void WebViewVoiceEngine::_changed() {
    if (onChanged) onChanged();
}

void WebViewVoiceEngine::_onPageMessage(const QString& text) {
    // Messages can still be under way when the engine is disposed of, and they must not reach its
    // hooks.
    if (_disposed) return;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) return;
    const QJsonObject event = doc.object();
    const QString ev = event.value(QLatin1String("ev")).toString();
    if (ev == u"result") {
        const QJsonValue idValue = event.value(QLatin1String("id"));
        if (!idValue.isDouble()) return;
        const double d = idValue.toDouble();
        // The value has to be a whole number before it is cast, or an id of 7.5 would finish
        // request 7.
        if (!std::isfinite(d) || std::floor(d) != d) return;
        // Taking the slot out means that a second result with the same id finds nothing.
        const auto slot = _pending.take(qint64(d));
        if (!slot || slot->done) return;
        slot->answer = event;
        slot->timer.reset();
        _finish(slot);
    } else if (ev == u"state") {
        // States sent before the join is complete, or still arriving after the call has ended,
        // would put people into a call that isn't there.
        if (_joined) _applyState(event);
    } else if (ev == u"videoSize") {
        const QJsonValue key = event.value(QLatin1String("key"));
        // The key is the texture id that _tellWatch sent, which is also what _watches is keyed by.
        const auto it = _watches.constFind(qint64(key.toDouble()));
        if (it == _watches.constEnd()) return;
        CallVideoWatch& watch = **it;
        const int w = event.value(QLatin1String("w")).toInt();
        const int h = event.value(QLatin1String("h")).toInt();
        if (watch.closed || w <= 0 || h <= 0) return;
        watch.frameSize = QSize(w, h);
        if (watch.onFrameSize) watch.onFrameSize();
    } else if (ev == u"shareEnded") {
        if (!_sharing) return;
        logInfo(_engineTag, QStringLiteral("what was being shared has gone: sharing stopped"));
        // Not waited for: the task starts at once and runs on by itself, and _sharing is already
        // false when this line returns.
        stopScreenShare();
    } else if (ev == u"sharePictureStopped") {
        logWarn(_engineTag, QStringLiteral("the shared picture stopped: the screen or window "
                                           "can't be read now, so nothing is sent until it "
                                           "changes"));
        // A share still starting hears of it once it runs.
        _pictureStopped = true;
        if (_sharing) _tellPictureStopped();
    } else if (ev == u"cameraEnded") {
        _cameraLive = false;
        logWarn(_engineTag,
                QStringLiteral("the camera stopped (unplugged, or another app took it)"));
        _changed();
    } else if (ev == u"micEnded") {
        // The page closed what captured it; the owner compares this with what
        // the member wants.
        if (!_joined) return;
        _micLive = false;
        for (const CallPeer& p : peers) {
            // The loop gives read-only peers, so find fetches the writable one. Only a flag
            // changes, not the identity or the order, so the loop stays valid.
            if (p.isLocal) peers.find(p.identity)->muted = true;
        }
        logWarn(_engineTag,
                QStringLiteral("the microphone stopped (unplugged, or another app took it)"));
        _changed();
    } else if (ev == u"dropped") {
        // After the user's own leave _joined is already false, so the drop that may follow isn't
        // shown as an error.
        if (!_joined) return;
        // Done before onEnded, so the owner finds the engine out of the call when the hook reaches
        // it.
        _endCall();
        const QJsonValue reason = event.value(QLatin1String("reason"));
        logWarn(_engineTag, QStringLiteral("the call dropped: ") + _asText(reason));
        if (onEnded) {
            onEnded(
                reason.toString() == u"duplicate"
                    ? QStringLiteral("You joined this call from another device, so it ended here.")
                    : QStringLiteral("The call dropped."));
        }
    } else if (ev == u"crashed") {
        // A page that stops while neither in a call nor joining one, as when it only listed
        // devices, ends nothing for the user.
        if (!_joined && !_joining) return;
        logWarn(_engineTag, QStringLiteral("the call page stopped (") +
                                _asText(event.value(QLatin1String("kind"))) + u')');
        if (!_joined) {
            // The join hears of it now, not once its wait runs out.
            _joinLost = true;
            // A join waits in one of two places. While the page is still opening, only _joinLost
            // can tell connect; once its command is sent, the slot under _joinId is failed here
            // and connect goes on at once instead of after its 30 seconds.
            const auto slot = _pending.take(_joinId);
            if (!slot || slot->done) return;
            slot->timer.reset();
            slot->failure =
                std::make_exception_ptr(StateError(QStringLiteral("The call dropped.")));
            _finish(slot);
            return;
        }
        _endCall();
        if (onEnded) onEnded(QStringLiteral("The call dropped."));
    } else if (ev == u"shareSound") {
        // The share's sound stopped after the page had published it.
        if (!_sharing || !_shareSound || _isTrue(event.value(QLatin1String("sound")))) return;
        _shareSound = false;
        logInfo(_engineTag, QStringLiteral("sharing without sound"));
        _changed();
        if (onShareSilent) onShareSilent();
    } else if (ev == u"log") {
        const QString line = _asText(event.value(QLatin1String("text")));
        if (event.value(QLatin1String("level")).toString() == u"warn") {
            logWarn(_engineTag, line);
        } else {
            logInfo(_engineTag, line);
        }
    }
}

// Takes the page's list as the whole truth: people in it are added or updated in place, which
// keeps their order, and those not in it are dropped. The owner is told once, at the end, when
// peers, levels and speakers agree again.
void WebViewVoiceEngine::_applyState(const QJsonObject& event) {
    QSet<QString> seen;
    _speaking.clear();
    const QJsonArray list = event.value(QLatin1String("peers")).toArray();
    for (const QJsonValue& item : list) {
        if (!item.isObject()) continue;
        const QJsonObject entry = item.toObject();
        const QString identity = _asText(entry.value(QLatin1String("id")));
        seen.insert(identity);
        const bool local = _isTrue(entry.value(QLatin1String("local")));
        const QJsonValue nameValue = entry.value(QLatin1String("name"));
        const QString name =
            nameValue.isUndefined() || nameValue.isNull() ? QString() : _asText(nameValue);
        CallPeer* peer = peers.find(identity);
        if (!peer) peer = &peers.insert(CallPeer(identity, name, local));
        // A state without a name leaves the one already known, or the identity that the
        // constructor put in its place.
        if (!name.isEmpty()) peer->name = name;
        peer->muted = _isTrue(entry.value(QLatin1String("muted")));
        peer->camera = _isTrue(entry.value(QLatin1String("camera")));
        peer->screen = _isTrue(entry.value(QLatin1String("screen")));
        _levels.insert(identity, entry.value(QLatin1String("level")).toDouble(0));
        if (_isTrue(entry.value(QLatin1String("speaking")))) _speaking.insert(identity);
        if (local) {
            // The page's entry for the user also sets the engine's own microphone and camera
            // state, so a change made on the page's side is followed here.
            _micLive = !peer->muted;
            _cameraLive = peer->camera;
        }
    }
    // Runs after the whole list has been read, since only then is it known who is missing.
    peers.removeIf([&](const CallPeer& p) { return !seen.contains(p.identity); });
    for (auto it = _levels.begin(); it != _levels.end();) {
        if (seen.contains(it.key())) {
            ++it;
        } else {
            // Erasing gives the next entry, so the iterator moves on in just one of the two
            // branches.
            it = _levels.erase(it);
        }
    }
    _changed();
}

// Ends the call on this side when the page has reported its end. No leave is sent, unlike in
// disconnect, and telling the owner is left to the event that calls it.
void WebViewVoiceEngine::_endCall() {
    _joined = false;
    peers.clear();
    _cameraLive = false;
    _shareSound = false;
    if (_sharing) {
        // Cleared first, so that a shareEnded caused by stopping the capture is ignored.
        _sharing = false;
        _shell.stopShareCapture();
    }
}

QCoro::Task<QList<MediaOption>> WebViewVoiceEngine::devices(QString kind) {
    QPointer<WebViewVoiceEngine> self(this);
    // Listing works outside a call, so the page may not be open yet.
    co_await _shell.openCallPage();
    if (!self || _disposed) throw StateError(QStringLiteral("closed"));
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("devices")},
                        {QStringLiteral("kind"), kind}};
    QJsonObject answer;
    try {
        answer = co_await _ask(command, 20000);
    } catch (const StateError& e) {
        // Disposal fails the pending ask as well; that must read as "closed", not as trouble with
        // the devices.
        if (!self || _disposed) throw StateError(QStringLiteral("closed"));
        // The browser's own words ("Could not start audio source") go to the
        // log; the member reads the program's.
        logWarn(_engineTag, QStringLiteral("could not list the devices: ") + e.message());
        throw StateError(kind == u"videoinput"
                             ? QStringLiteral("Your cameras couldn't be listed. Check they're "
                                              "plugged in and no other app is using them.")
                             : QStringLiteral("Your sound devices couldn't be listed. Check "
                                              "they're plugged in and no other app is using "
                                              "them."));
    }
    QList<MediaOption> out;
    for (const QJsonValue& item : answer.value(QLatin1String("list")).toArray()) {
        if (!item.isObject()) continue;
        const QJsonObject entry = item.toObject();
        const QJsonValue idValue = entry.value(QLatin1String("id"));
        const QString id = idValue.isUndefined() ? QString() : _asText(idValue);
        // An entry without an id can't be chosen by any command, so it is left out.
        if (id.isEmpty()) continue;
        const QJsonValue labelValue = entry.value(QLatin1String("label"));
        const QString label = labelValue.isUndefined() ? QString() : _asText(labelValue);
        // A device whose label is missing or empty is listed under its id, so the menu has no
        // blank line.
        out.append(MediaOption(id, label.isEmpty() ? id : label, kind));
    }
    co_return out;
}

QCoro::Task<> WebViewVoiceEngine::prepareDevices(std::optional<QString> camera,
                                                 std::optional<QString> mic,
                                                 std::optional<QString> output) {
    // Only stored here: connect sends all three, and setMic and setCamera send theirs again when
    // turning on.
    _cameraDevice = std::move(camera);
    _micDevice = std::move(mic);
    _outputDevice = std::move(output);
    logCallDevices(_micDevice, _outputDevice);
    co_return;
}

QCoro::Task<> WebViewVoiceEngine::connect(QString url, QString token) {
    // Joins in two waits, opening the page and then the connect command. After each of them the
    // engine may have been disposed of or the page may have crashed, so both are looked at before
    // going on.
    QPointer<WebViewVoiceEngine> self(this);
    QPointer<WindowsShell> shell(&_shell);
    if (_disposed) throw StateError(QStringLiteral("closed"));
    _joining = true;
    _joinLost = false;
    _joinId = 0;
    // Whatever way the join ends, it is no longer under way.
    struct Joining {
        QPointer<WebViewVoiceEngine> engine;
        ~Joining() {
            if (engine) engine->_joining = false;
        }
    } joining{self};
    std::exception_ptr openFailure;
    try {
        co_await _shell.openCallPage();
    } catch (...) {
        // Kept rather than thrown at once, because a closed engine or a crashed page explains the
        // failure better and is reported in its place.
        openFailure = std::current_exception();
    }
    if (!self || _disposed) throw StateError(QStringLiteral("closed"));
    if (_joinLost) throw StateError(QStringLiteral("The call dropped."));
    if (openFailure) std::rethrow_exception(openFailure);
    const CallPageChoices defaults;
    // Read at the moment of joining, so a choice changed since the engine was made is the one that
    // counts.
    const CallPageChoices& choices = _shared->choices ? *_shared->choices : defaults;
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("connect")},
                        {QStringLiteral("url"), url},
                        {QStringLiteral("token"), token},
                        {QStringLiteral("mic"), false},
                        {QStringLiteral("micDevice"), _orNull(_micDevice)},
                        {QStringLiteral("output"), _orNull(_outputDevice)},
                        {QStringLiteral("cameraDevice"), _orNull(_cameraDevice)},
                        {QStringLiteral("clean"), choices.cleanMic},
                        {QStringLiteral("speaker"), choices.speakerMode}};
    try {
        // The ask has its id once made (tasks start at once).
        QCoro::Task<QJsonObject> asking = _ask(command, 30000);
        // Read before waiting, while the counter still holds this command's id; a later ask would
        // have raised it. The crashed event needs it to fail the join.
        _joinId = _counter;
        co_await asking;
    } catch (...) {
        // A page that finishes the join late must not keep the member in
        // the room unseen.
        if (shell)
            _tellThrough(*shell, QJsonObject{{QStringLiteral("cmd"), QStringLiteral("leave")}});
        if (!self || _disposed) throw StateError(QStringLiteral("closed"));
        throw;
    }
    if (!self || _disposed) {
        // dispose sends no leave for a call that was not yet joined, so the join has to send it
        // here.
        if (shell)
            _tellThrough(*shell, QJsonObject{{QStringLiteral("cmd"), QStringLiteral("leave")}});
        throw StateError(QStringLiteral("closed"));
    }
    _joined = true;
    logInfo(_engineTag, QStringLiteral("joined the call (Linux: Chromium)"));
    for (const auto& watch : std::as_const(_watches)) {
        // A view sized before the join sent its watch when there was no call, so it is sent again.
        // One without a size yet will send its own through sizeWatch.
        if (watch->w > 0) _tellWatch(*watch);
    }
    _changed();
}

QCoro::Task<bool> WebViewVoiceEngine::setMic(bool on) {
    if (!_joined) co_return false;
    QPointer<WebViewVoiceEngine> self(this);
    // The device is named only when turning on; a mute sends null there.
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("mic")},
                        {QStringLiteral("on"), on},
                        {QStringLiteral("device"), on ? _orNull(_micDevice) : QJsonValue()}};
    try {
        const QJsonObject answer = co_await _ask(command, 20000);
        if (!self) co_return false;
        // What the page says is live counts, not what was asked for. If the ask fails, _micLive
        // keeps its last known value and that is answered.
        _micLive = _isTrue(answer.value(QLatin1String("live")));
    } catch (const std::exception&) {
        const QString why = failureText(std::current_exception());
        logWarn(_engineTag, QString::fromLatin1(on ? "could not turn the microphone on: "
                                                   : "could not mute the microphone: ") +
                                why);
        if (!self) co_return false;
    }
    // A disposed engine must not call its owner's hooks any more.
    if (_disposed) co_return _micLive;
    for (const CallPeer& p : peers) {
        // Set here without waiting for the next state event, so the user's own entry agrees with
        // the answer at once.
        if (p.isLocal) peers.find(p.identity)->muted = !_micLive;
    }
    _changed();
    co_return _micLive;
}

QCoro::Task<> WebViewVoiceEngine::setSpeakerphone(bool) {
    co_return;
}

void WebViewVoiceEngine::setVolume(const QString& identity, double gain) {
    _tell(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("volume")},
                      {QStringLiteral("identity"), identity},
                      {QStringLiteral("value"), std::clamp(gain, 0.0, 2.0)}});
}

void WebViewVoiceEngine::setScreenVolume(const QString& identity, double gain) {
    _tell(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("screenVolume")},
                      {QStringLiteral("identity"), identity},
                      {QStringLiteral("value"), std::clamp(gain, 0.0, 1.0)}});
}

QCoro::Task<bool> WebViewVoiceEngine::setCamera(bool on) {
    if (!_joined) co_return false;
    QPointer<WebViewVoiceEngine> self(this);
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("camera")},
                        {QStringLiteral("on"), on},
                        {QStringLiteral("device"), on ? _orNull(_cameraDevice) : QJsonValue()}};
    // Stays false when the ask fails, so a failed command is answered as camera off, where setMic
    // answers its last known state.
    bool live = false;
    try {
        const QJsonObject answer = co_await _ask(command, 30000);
        live = _isTrue(answer.value(QLatin1String("live")));
    } catch (const std::exception&) {
        logWarn(_engineTag, QStringLiteral("could not turn the camera ") +
                                QString::fromLatin1(on ? "on" : "off") + QStringLiteral(": ") +
                                failureText(std::current_exception()));
    }
    // The engine may have gone whether the ask succeeded or failed, so one check after both guards
    // the members below.
    if (!self) co_return false;
    _cameraLive = live;
    if (_disposed) co_return live;
    for (const CallPeer& p : peers) {
        if (p.isLocal) peers.find(p.identity)->camera = live;
    }
    _changed();
    co_return live;
}

QCoro::Task<> WebViewVoiceEngine::flipCamera() {
    co_return;
}

QCoro::Task<bool> WebViewVoiceEngine::useDevice(MediaOption option) {
    // A reference is enough here, as option is a by-value parameter and lives as long as the
    // coroutine.
    const QString& kind = option.kind();
    if (kind == u"audioinput") {
        // The choice is stored before the page is asked, so it holds for the next join even if the
        // running call refuses it.
        _micDevice = option.id();
    } else if (kind == u"audiooutput") {
        _outputDevice = option.id();
    } else if (kind == u"videoinput") {
        _cameraDevice = option.id();
    }
    // Without a call nothing has to switch, and connect will send the stored choice.
    if (!_joined) co_return true;
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("useDevice")},
                        {QStringLiteral("kind"), kind},
                        {QStringLiteral("device"), option.id()}};
    try {
        co_await _ask(command, 20000);
    } catch (const std::exception&) {
        logWarn(_engineTag, QStringLiteral("could not switch to ") + option.label() +
                                QStringLiteral(": ") + failureText(std::current_exception()));
        // The running call keeps its device: the caller says so.
        co_return false;
    }
    co_return true;
}

QCoro::Task<QList<ShareSource>> WebViewVoiceEngine::shareSources() {
    co_return co_await _shell.shareSources();
}

QCoro::Task<> WebViewVoiceEngine::shareScreen(QString sourceId, bool audio, int fps,
                                              std::optional<int> height) {
    // A share starts in three steps: the page gets ready for it, the host starts to capture, and
    // the page publishes. A failure in the second or third undoes the earlier ones before it is
    // passed on, and _sharing becomes true only when all three are done.
    if (!_joined) throw StateError(QStringLiteral("You're not in a call."));
    QPointer<WebViewVoiceEngine> self(this);
    // Only one share runs at a time, so the old one is stopped completely before the new one
    // begins.
    if (_sharing) {
        co_await stopScreenShare();
        if (!self || _disposed) throw StateError(QStringLiteral("closed"));
    }
    // Cleared after the old share has stopped and before the new one starts, so a stop reported
    // from here on belongs to the new share.
    _pictureStopped = _pictureStoppedTold = false;
    // A height of none goes out as 0. At 1080 and 60 frames the bit rate sent is 6000000.
    QJsonObject start{{QStringLiteral("cmd"), QStringLiteral("shareStart")},
                      {QStringLiteral("fps"), fps},
                      {QStringLiteral("height"), height.value_or(0)},
                      {QStringLiteral("audio"), audio},
                      {QStringLiteral("bitrate"), shareBitrate(height, fps)}};
    co_await _ask(start, 20000);
    if (!self || _disposed) throw StateError(QStringLiteral("closed"));
    try {
        co_await _shell.startShareCapture(sourceId, audio, fps, height);
    } catch (...) {
        // The page has already been told to get ready, and without a capture it must let go of
        // that.
        if (self) _tell(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("shareStop")}});
        throw;
    }
    if (!self || _disposed) throw StateError(QStringLiteral("closed"));
    QJsonObject answer;
    bool published = false;
    std::exception_ptr failure;
    const QJsonObject publish{{QStringLiteral("cmd"), QStringLiteral("sharePublish")}};
    try {
        answer = co_await _ask(publish, 25000);
        published = true;
    } catch (...) {
        // C++ allows no co_await inside a handler, so the failure is kept and the cleaning up is
        // done below it.
        failure = std::current_exception();
    }
    if (!published) {
        if (self) {
            co_await _shell.stopShareCapture();
            // Looked at again, since the engine may have gone while the capture was being stopped.
            if (self) _tell(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("shareStop")}});
        }
        std::rethrow_exception(failure);
    }
    if (!self) co_return;
    const bool sound = _isTrue(answer.value(QLatin1String("sound")));
    logInfo(_engineTag, sound ? QString::fromLatin1("sharing with sound")
                              : QString::fromLatin1("sharing without sound"));
    _sharing = true;
    _shareSound = sound;
    _changed();
    // Told only when sound was asked for; a share started without it is silent by choice.
    if (audio && !sound && onShareSilent) onShareSilent();
    // The hooks above may have destroyed the engine, so self is checked before any member. A
    // picture that stopped during the start is told now that the share runs.
    if (self && _pictureStopped) _tellPictureStopped();
}

void WebViewVoiceEngine::_tellPictureStopped() {
    // The page may report the stop several times; the owner hears of it once, until shareScreen
    // clears the flag for the next share.
    if (_pictureStoppedTold) return;
    _pictureStoppedTold = true;
    if (onSharePictureStopped) onSharePictureStopped();
}

QCoro::Task<> WebViewVoiceEngine::stopScreenShare() {
    QPointer<WebViewVoiceEngine> self(this);
    // Cleared before the first wait, so a shareEnded or shareSound event that arrives during the
    // stop is ignored.
    _sharing = false;
    _shareSound = false;
    co_await _shell.stopShareCapture();
    if (!self) co_return;
    const QJsonObject stop{{QStringLiteral("cmd"), QStringLiteral("shareStop")}};
    try {
        // A failure or a missing answer is passed over: the capture has already stopped, and for
        // this side the share is over either way.
        co_await _ask(stop, 5000);
    } catch (const std::exception&) {
    }
    if (!self || _disposed) co_return;
    for (const CallPeer& p : peers) {
        // Cleared here so that screens don't show the user as sharing until the next state event.
        if (p.isLocal) peers.find(p.identity)->screen = false;
    }
    _changed();
}

QSet<QString> WebViewVoiceEngine::speaking() const {
    QSet<QString> out = _speaking;
    for (auto it = _levels.constBegin(); it != _levels.constEnd(); ++it) {
        // Adds those whose level is above 0.02 to the ones the page marks as speaking: 0.03
        // counts, 0.02 itself doesn't.
        if (it.value() > 0.02) out.insert(it.key());
    }
    return out;
}

QHash<QString, double> WebViewVoiceEngine::levels() const {
    QHash<QString, double> out;
    for (auto it = _levels.constBegin(); it != _levels.constEnd(); ++it) {
        const CallPeer* peer = peers.find(it.key());
        // The user's own level is left out; a level whose identity has no peer is kept.
        if (!peer || !peer->isLocal) out.insert(it.key(), it.value());
    }
    return out;
}

std::unique_ptr<QWidget> WebViewVoiceEngine::video(const QString& identity, const QString& kind) {
    const CallPeer* peer = peers.find(identity);
    // Only the user's own camera is mirrored. This is settled when the view is made, so someone
    // not yet in peers gets a plain one.
    const bool mirrored = peer && peer->isLocal && kind == u"camera";
    return std::make_unique<_WebVideo>(*this, identity, kind, mirrored);
}

std::optional<QSize> WebViewVoiceEngine::watchSize(double pixelWidth, double pixelHeight) {
    const auto step = [](double v) {
        // Rounded up to a multiple of 64, then held to 64 to 4096: 300 gives 320, 10 gives 64 and
        // 5000 gives 4096. As 257 to 320 all give 320, dragging a window's edge sends few
        // commands.
        const double up = std::ceil(v / 64.0) * 64.0;
        return int(std::clamp(up, 64.0, 4096.0));
    };
    // Checked first, because casting a result that is not a number to int would be undefined.
    if (!std::isfinite(pixelWidth) || !std::isfinite(pixelHeight)) return std::nullopt;
    if (pixelWidth <= 0 || pixelHeight <= 0) return std::nullopt;
    return QSize(step(pixelWidth), step(pixelHeight));
}

QCoro::Task<std::shared_ptr<CallVideoWatch>> WebViewVoiceEngine::openWatch(QString identity,
                                                                           QString kind) {
    QPointer<WebViewVoiceEngine> self(this);
    const std::optional<qint64> id = co_await _shell.openVideoTexture();
    // Without a texture there is no watch, and the widget then stays empty.
    if (!id) co_return std::shared_ptr<CallVideoWatch>();
    auto watch = std::make_shared<CallVideoWatch>();
    watch->textureId = *id;
    watch->identity = identity;
    watch->kind = kind;
    // If the engine went during the wait, the watch is still handed back unregistered, because the
    // caller has to close it to free the texture.
    if (self) _watches.insert(*id, watch);
    co_return watch;
}

void WebViewVoiceEngine::sizeWatch(CallVideoWatch& watch, double pixelWidth, double pixelHeight) {
    if (watch.closed) return;
    const std::optional<QSize> size = watchSize(pixelWidth, pixelHeight);
    // The rounded sizes are compared, so a resize within the same step of 64 sends nothing.
    if (!size || (size->width() == watch.w && size->height() == watch.h)) return;
    watch.w = size->width();
    watch.h = size->height();
    _tellWatch(watch);
}

void WebViewVoiceEngine::_tellWatch(const CallVideoWatch& watch) {
    const CallPeer* peer = peers.find(watch.identity);
    // The user's view of their own shared screen asks for 10 frames a second, everything else for
    // 30.
    const int fps = peer && peer->isLocal && watch.kind == u"screen" ? 10 : 30;
    _tell(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("watch")},
                      {QStringLiteral("key"), watch.textureId},
                      {QStringLiteral("identity"), watch.identity},
                      {QStringLiteral("kind"), watch.kind},
                      {QStringLiteral("w"), watch.w},
                      {QStringLiteral("h"), watch.h},
                      {QStringLiteral("fps"), fps}});
}

// Takes guarded pointers instead of being called on an engine, because a widget can outlive its
// engine and must still free the texture. A second call for the same watch does nothing.
void WebViewVoiceEngine::closeWatch(QPointer<WebViewVoiceEngine> engine,
                                    QPointer<WindowsShell> shell, CallVideoWatch& watch) {
    if (watch.closed) return;
    watch.closed = true;
    // The map gives up its share in the watch here, so the caller has to hold one of its own while
    // this runs.
    if (engine) engine->_watches.remove(watch.textureId);
    if (!shell) return;
    _tellThrough(*shell, QJsonObject{{QStringLiteral("cmd"), QStringLiteral("unwatch")},
                                     {QStringLiteral("key"), watch.textureId}});
    shell->closeVideoTexture(watch.textureId);
}

QCoro::Task<> WebViewVoiceEngine::setSpeakerMode(QString mode) {
    // Outside a call there is nothing to change; connect sends the shared choice when the next one
    // starts.
    if (!_joined) co_return;
    const QJsonObject speaker{{QStringLiteral("cmd"), QStringLiteral("speaker")},
                              {QStringLiteral("mode"), mode}};
    try {
        co_await _ask(speaker, 15000);
    } catch (const std::exception&) {
        logWarn(_engineTag, QStringLiteral("could not change Speaker mode: ") +
                                failureText(std::current_exception()));
    }
}

QCoro::Task<> WebViewVoiceEngine::setCleanMic(bool on) {
    // As with the speaker mode, a call that starts later gets this from the shared choices.
    if (!_joined) co_return;
    const QJsonObject clean{{QStringLiteral("cmd"), QStringLiteral("clean")},
                            {QStringLiteral("on"), on}};
    try {
        co_await _ask(clean, 10000);
    } catch (const std::exception&) {
        logWarn(_engineTag, QStringLiteral("could not ") +
                                QString::fromLatin1(on ? "clean up" : "stop cleaning") +
                                QStringLiteral(" the microphone: ") +
                                failureText(std::current_exception()));
    }
}

QCoro::Task<> WebViewVoiceEngine::disconnect() {
    QPointer<WebViewVoiceEngine> self(this);
    QPointer<WindowsShell> shell(&_shell);
    // Noted before the flags are cleared, as they decide below whether there is a capture to stop
    // and a room to leave.
    const bool wasJoined = _joined;
    const bool wasSharing = _sharing;
    // All state of the call is cleared before the first wait, so events still arriving are ignored
    // and screens find no call at once.
    _joined = _sharing = _shareSound = _micLive = _cameraLive = false;
    peers.clear();
    _levels.clear();
    _speaking.clear();
    if (wasSharing) {
        co_await _shell.stopShareCapture();
    }
    if (!wasJoined) co_return;
    const QJsonObject leave{{QStringLiteral("cmd"), QStringLiteral("leave")}};
    // While the engine lives, the leave is asked and waited for up to 5 seconds. If it was
    // disposed of or destroyed during the stop of the capture, _ask can't be used and the leave is
    // just sent through the shell.
    if (self && !_disposed) {
        try {
            co_await _ask(leave, 5000);
        } catch (const std::exception&) {
        }
    } else if (shell) {
        _tellThrough(*shell, QJsonObject{{QStringLiteral("cmd"), QStringLiteral("leave")}});
    }
}

void WebViewVoiceEngine::dispose() {
    if (_disposed) return;
    // Started before _disposed is set, because _ask refuses a disposed engine. Without a share to
    // stop first, the leave command is handed to the shell within this call.
    QCoro::Task<> leaving = disconnect();
    _disposed = true;
    _subscription.cancel();
    // The table is emptied first, since each finished slot resumes its coroutine right here and
    // that must not alter the table being walked.
    const auto pending = std::exchange(_pending, {});
    for (const auto& slot : pending) {
        if (slot->done) continue;
        slot->timer.reset();
        // This also fails the leave that disconnect has just asked for; disconnect catches it and
        // ends, as its command has been posted by then or is on its way.
        slot->failure = std::make_exception_ptr(StateError(QStringLiteral("closed")));
        _finish(slot);
    }
    if (!_released) {
        _released = true;
        // Lowered before _releaseAfter starts, which reads the count once the leaving has ended.
        --_shared->users;
        // The task is not kept and runs on by itself. It holds the shell's guard and the shared
        // state by value, so it doesn't need the engine, which may be destroyed right after this.
        _releaseAfter(std::move(leaving), _shellAlive, _shared);
    }
}

VoiceEngineFactory callPageEngineFactory(WindowsShell* shell, Clock& clock,
                                         std::shared_ptr<CallPageShared> shared) {
    if (!shell) return nullptr;
    // None until the host has answered; false when it did not.
    auto answers = std::make_shared<std::optional<bool>>();
    QPointer<WindowsShell> guard(shell);
    // The lambda is gone once this statement ends while its coroutine may still wait, so it
    // captures nothing and gets what it needs as parameters, which the coroutine keeps.
    [](QPointer<WindowsShell> shell,
       std::shared_ptr<std::optional<bool>> answers) -> QCoro::Task<> {
        const QVariantMap status = co_await shell->status();
        *answers = !status.isEmpty();
        if (status.isEmpty()) {
            logWarn(_engineTag,
                    QStringLiteral("the host does not answer: calls run in the client"));
        }
    }(guard, answers);
    return [guard, &clock, shared, answers]() -> std::unique_ptr<VoiceEngine> {
        // While the host has not answered, the optional is none, which doesn't equal false, so an
        // engine is still made. Only a known silent host, or a shell that has gone, gives null.
        if (!guard || *answers == false) return nullptr;
        // The clock is held by reference in the factory and in each engine, so it has to outlive
        // the factory's use.
        return std::make_unique<WebViewVoiceEngine>(*guard, clock, shared);
    };
}

}  // namespace zendrel
