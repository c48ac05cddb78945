#pragma once

// An application state signed in to a loopback chat server, over a fake host,
// on a virtual clock. Tests of event application set a snapshot directly;
// tests of the follow loop register a real event queue with the double.

#include "api/backend.h"
#include "data/app_log.h"
#include "engine/binary_messenger.h"
#include "native/desktop_shell.h"
#include "state/app_state.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/fake_host.h"
#include "support/memory_store.h"
#include "support/virtual_clock.h"
#include "voice/call_links.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSignalSpy>
#include <QString>

#include <memory>

namespace zendrel::test {

// A test clock that also remembers the length of every timer it started.
class RecordingClock : public TestClock {
public:
    QList<qint64> started;
    std::unique_ptr<Timer> start(qint64 ms, std::function<void()> fn, bool repeating) override {
        started.append(ms);
        return TestClock::start(ms, std::move(fn), repeating);
    }
};

// Opens the loop and the private members that tests drive directly.
class ChatState : public AppState {
public:
    using AppState::_badge;
    using AppState::_follow;
    using AppState::_pingPresence;
    using AppState::_prepareUnreadIndex;
    using AppState::_ring;
    using AppState::_unreadIndex;
    using AppState::AppState;
};

inline constexpr qint64 me = 1;
inline constexpr qint64 ben = 2;
inline constexpr qint64 cy = 3;
inline constexpr qint64 dee = 4;
inline constexpr qint64 general = 10;     // zendrel-gaming-network
inline constexpr qint64 makersMain = 20;  // brisko-industries
inline constexpr qint64 staff = 21;
inline constexpr qint64 games = 30;

struct ChatFixture {
    RecordingClock clock;
    ChatServerDouble chat;
    MessengerPair pair;
    FakeHost host{pair.host()};
    WindowsShell shell{pair.client()};
    std::unique_ptr<RealBackend> backend;
    // The backend's store, for what the state keeps of the sign-in.
    MemoryStore* store = nullptr;
    std::unique_ptr<ChatState> state;

    // A chat server of that feature level.
    explicit ChatFixture(int level) {
        chat.setFeatureLevel(level);
        chat.useClock(&clock);
        chat.addAccount(QStringLiteral("ana@example.net"), QStringLiteral("pw"),
                        QStringLiteral("KEY1"));
        chat.setMe(me, QStringLiteral("Ana"), QStringLiteral("ana@example.net"));
        chat.on("POST", QStringLiteral("/messages/flags"), ChatServerDouble::success());
        chat.on("POST", QStringLiteral("/typing"), ChatServerDouble::success());
        auto store = std::make_unique<MemoryStore>();
        store->values.insert(QStringLiteral("email"), QStringLiteral("ana@example.net"));
        store->values.insert(QStringLiteral("api_key"), QStringLiteral("KEY1"));
        this->store = store.get();
        backend = std::make_unique<RealBackend>(
            std::move(store), clock, BackendConfig{chat.base(), chat.base(), chat.base()});
        await(backend->restore());
        state = std::make_unique<ChatState>(*backend, &shell, clock);
        settleChannel();
        AppLog::instance().clear();
    }

    // A snapshot as registration leaves it: Ana (1) with Ben (2), Cy (3) and
    // Dee (4); the two servers' main streams, "staff" and "games". The client
    // registers first, so it speaks the server's level.
    Snapshot& fixture() {
        const qsizetype timers = clock.started.size();
        await(backend->start());
        // (The registration's time-out is no timer of the state's.)
        clock.started.resize(timers);
        auto s = std::make_shared<Snapshot>();
        s->featureLevel = chat.featureLevel();
        s->queueId = QStringLiteral("q1");
        s->me.userId = me;
        s->me.fullName = QStringLiteral("Ana");
        const QList<std::pair<qint64, QString>> people = {{me, QStringLiteral("Ana")},
                                                          {ben, QStringLiteral("Ben")},
                                                          {cy, QStringLiteral("Cy")},
                                                          {dee, QStringLiteral("Dee")}};
        for (const auto& [id, name] : people) {
            s->users.insert(
                id, UserInfo{id, name, std::nullopt, name.toLower() + "@example.net", false});
        }
        s->streamIds.insert(QStringLiteral("zendrel-gaming-network"), general);
        s->streamIds.insert(QStringLiteral("brisko-industries"), makersMain);
        s->streamIds.insert(QStringLiteral("staff"), staff);
        s->streamIds.insert(QStringLiteral("games"), games);
        state->snapshot = s;
        return *s;
    }

    qint64 nowSeconds() const { return clock.nowMs() / 1000; }

    Message channelMessage(qint64 id, qint64 sender, qint64 streamId, const QString& topic,
                           const QString& content = QStringLiteral("<p>hello</p>")) const {
        Message m;
        m.id = id;
        m.senderId = sender;
        m.senderName = QStringLiteral("Ben");
        if (sender == me) m.senderName = QStringLiteral("Ana");
        if (sender == cy) m.senderName = QStringLiteral("Cy");
        m.timestamp = nowSeconds();
        m.content = content;
        m.streamId = streamId;
        m.topic = topic;
        return m;
    }

    // dmIds: every participant, oneself included, as the server lists them.
    Message directMessage(qint64 id, qint64 sender, const QList<qint64>& dmIds,
                          const QString& content = QStringLiteral("<p>hello</p>")) const {
        Message m = channelMessage(id, sender, 0, QString(), content);
        m.isDm = true;
        m.dmIds = dmIds;
        return m;
    }

    static QString invite(const QString& room, const QString& note = QString()) {
        QString html =
            QStringLiteral("<p>\U0001F4DE <a href=\"%1\">Join voice call</a>").arg(callUrl(room));
        if (!note.isEmpty()) html += QStringLiteral(" \u2014 ") + note;
        return html + QStringLiteral("</p>");
    }

    // The ids of every "mark read" request, in order.
    QList<QList<qint64>> readRequests() const {
        QList<QList<qint64>> out;
        for (const HttpRecord& r : chat.requestsTo("POST", QStringLiteral("/messages/flags"))) {
            QList<qint64> ids;
            const QJsonArray list =
                QJsonDocument::fromJson(
                    r.form().queryItemValue("messages", QUrl::FullyDecoded).toUtf8())
                    .array();
            for (const QJsonValue& v : list) ids.append(v.toInteger());
            out.append(ids);
        }
        return out;
    }

    int polls() const { return int(chat.requestsTo("GET", QStringLiteral("/events")).size()); }

    // The timers the clock was asked for other than the polls' time-outs.
    QList<qint64> sleeps() const {
        QList<qint64> out;
        for (qint64 ms : clock.started) {
            // The double's server holds a poll 90 s; the client waits 10 s more.
            if (ms != 100 * 1000) out.append(ms);
        }
        return out;
    }
};

}  // namespace zendrel::test
