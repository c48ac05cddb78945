// The account service's live stream and what its events change; moderator
// actions on my voice connection; the host's "open" events.
#include "state/app_state.h"

#include "api/event_stream.h"
#include "data/errors.h"
#include "data/models.h"

#include <QCoroAsyncGenerator>
#include <QMetaMethod>

namespace zendrel {

namespace {

constexpr qint64 firstRetrySeconds = 2;
constexpr qint64 longestRetrySeconds = 30;

qint64 nextRetry(qint64 seconds) {
    return seconds >= longestRetrySeconds ? longestRetrySeconds : 2 * seconds;
}

const QString dmTarget = QStringLiteral("dm:");
const QString streamTarget = QStringLiteral("stream:");

}  // namespace

QCoro::Task<> AppState::_live(int g) {
    const Guard guard(*this, g);
    qint64 wait = firstRetrySeconds;
    while (guard.current()) {
        bool heard = false;
        bool silent = false;
        try {
            QCORO_FOREACH(RealtimeEvent & event, backend.realtime()) {
                // Leaving the loop drops the stream, which closes the connection.
                if (!guard.current()) co_return;
                onRealtime(event.name, event.value);
                heard = true;
                wait = firstRetrySeconds;
            }
        } catch (const TimeoutError&) {
            silent = true;
        } catch (...) {
            // A refused or broken stream is opened again like one that ended.
        }
        if (!guard.current()) co_return;
        // A working stream that went quiet (a connection that died without a
        // word) is replaced at once, and what it said stands until the new
        // one's greeting replaces it. One that never worked is a loss.
        if (silent && heard) continue;
        // Without the stream nobody can say who is still in the app or playing.
        _setLive({}, {});
        notify(aspect::people);
        co_await clock.sleep(wait * 1000);
        wait = nextRetry(wait);
    }
}

void AppState::onRealtime(const QString& name, const QJsonValue& value) {
    const QJsonObject data = _m(value);

    if (name == QLatin1String("hello")) {
        QSet<qint64> app;
        QHash<qint64, QString> playing;
        const QJsonObject presence = _m(data.value(QLatin1String("presence")));
        for (const QJsonValue& id : _l(presence.value(QLatin1String("app")))) {
            if (id.isDouble()) app.insert(_int(id));
        }
        const QJsonObject games = _m(presence.value(QLatin1String("game")));
        for (auto it = games.constBegin(); it != games.constEnd(); ++it) {
            const std::optional<qint64> id = parseInteger(it.key());
            if (!id || it.value().isNull()) continue;
            playing.insert(*id, textForm(it.value()));
        }
        _setLive(std::move(app), std::move(playing));
        _loadCommunity(generation);
        loadVoiceRooms();
        notify(aspect::people);
    } else if (name == QLatin1String("rooms")) {
        loadVoiceRooms();
    } else if (name == QLatin1String("voice_action")) {
        handleVoiceAction(data);
    } else if (name == QLatin1String("presence")) {
        const std::optional<qint64> id = _i(data.value(QLatin1String("user_id")));
        if (!id) return;
        _changeWhoIsAround({*id}, [&] {
            const auto app = data.constFind(QLatin1String("app"));
            if (app != data.constEnd()) {
                if (flag(*app)) {
                    liveInApp.insert(*id);
                } else {
                    liveInApp.remove(*id);
                }
            }
            const auto game = data.constFind(QLatin1String("game"));
            if (game != data.constEnd()) {
                if (game->isNull()) {
                    liveGames.remove(*id);
                } else {
                    liveGames.insert(*id, textForm(*game));
                }
            }
        });
        notify(aspect::people);
    } else if (name == QLatin1String("cosmetics")) {
        _loadCommunity(generation);
    } else if (name == QLatin1String("friends")) {
        loadFriends();
    } else if (name == QLatin1String("lfg")) {
        loadLfg();
    } else if (name == QLatin1String("layout")) {
        const QString slug = _str(data.value(QLatin1String("server_slug")));
        for (const ServerDef& server : servers) {
            // The layout is stored on arrival, unless the connection changed meanwhile.
            if (server.slug == slug) _loadLayout(server, generation);
        }
    }
}

QCoro::Task<> AppState::handleVoiceAction(QJsonObject data) {
    // About the call, which a renewed chat connection keeps.
    const Guard guard(*this);
    const QJsonValue by = data.value(QLatin1String("by"));
    const QString actor = isNone(by) ? QStringLiteral("A moderator") : textForm(by);
    const QString action = _str(data.value(QLatin1String("action")));

    if (action == QLatin1String("server_mute") || action == QLatin1String("server_unmute")) {
        const bool muting = action == QLatin1String("server_mute");
        serverMuted = muting;
        // Newer than the token of a join on its way.
        ++serverMuteWords;
        // Shown at once; the microphone follows.
        notify(aspect::call);
        if (const std::shared_ptr<VoiceCall> c = call) {
            co_await _bringMic(c);
            if (!guard.sameAccount()) co_return;
        }
        inform(actor + (muting ? QStringLiteral(" server-muted you.")
                               : QStringLiteral(" lifted your server mute.")));
    } else if (action == QLatin1String("move")) {
        const QJsonValue target = data.value(QLatin1String("room"));
        if (!call || !target.isString() || target.toString().isEmpty()) co_return;
        const QString room = target.toString();
        const std::optional<QString> failed = co_await joinVoice(room);
        if (!guard.sameAccount()) co_return;
        if (failed) {
            inform(*failed);
        } else {
            const QJsonValue title = data.value(QLatin1String("title"));
            const QString where = title.isString() && !title.toString().isEmpty()
                                      ? title.toString()
                                      : voiceLabel(room);
            inform(actor + QStringLiteral(" moved you to ") + where + u'.');
        }
    } else if (action == QLatin1String("disconnect")) {
        if (!call) co_return;
        co_await leaveVoice();
        if (!guard.sameAccount()) co_return;
        inform(actor + QStringLiteral(" disconnected you from voice."));
    } else {
        co_return;
    }
    notify(aspect::call);
}

void AppState::_askOpen(const Narrow& narrow) {
    // Kept for the home that is yet to be made, so the user's click is not lost.
    if (isSignalConnected(QMetaMethod::fromSignal(&AppState::openAsked)))
        Q_EMIT openAsked(narrow);
    else
        _unansweredOpen = narrow;
}

QCoro::Task<> AppState::_fromShell(QString method, QVariant args) {
    // The desktop layer handles every other event, and "settings:" targets.
    if (method != QLatin1String("open")) co_return;
    const QString target = hostText(args);

    if (target.startsWith(dmTarget)) {
        QList<qint64> ids;
        for (const QString& part : target.mid(dmTarget.size()).split(u',')) {
            if (const std::optional<qint64> id = parseInteger(part)) ids.append(*id);
        }
        if (!ids.isEmpty()) _askOpen(DmNarrow(ids));
    } else if (target.startsWith(streamTarget)) {
        const QStringList parts = target.mid(streamTarget.size()).split(u':');
        const std::optional<qint64> streamId = parseInteger(parts.first());
        // A topic may hold ":" itself: everything after the stream id is the topic.
        if (streamId && parts.size() >= 2) {
            _askOpen(
                ChannelNarrow{*streamId, streamNames().value(*streamId), parts.mid(1).join(u':')});
        }
    }
}

void AppState::_setLive(QSet<qint64> app, QHash<qint64, QString> games) {
    // A greeting after a reconnection mostly says what was known: only those
    // whose word changed move, and unchanged tables keep what was made of them.
    QList<qint64> changed;
    for (qint64 id : std::as_const(liveInApp)) {
        if (!app.contains(id)) changed.append(id);
    }
    for (qint64 id : std::as_const(app)) {
        if (!liveInApp.contains(id)) changed.append(id);
    }
    for (auto it = liveGames.cbegin(); it != liveGames.cend(); ++it) {
        const auto now = games.constFind(it.key());
        if (now == games.cend() || *now != *it) changed.append(it.key());
    }
    for (auto it = games.cbegin(); it != games.cend(); ++it) {
        if (!liveGames.contains(it.key())) changed.append(it.key());
    }
    if (changed.isEmpty()) return;
    _changeWhoIsAround(changed, [&] {
        liveInApp = std::move(app);
        liveGames = std::move(games);
    });
}

}  // namespace zendrel
