// Every operation the screens call, every chat event and every live event,
// run over a state that has something in every change kind: each changed() it sends
// names every kind whose fields changed since the one before, and nothing is
// left changed without a changed() once it is over. A screen listens only to
// the kinds it draws, so a change left out keeps it showing what was.

#include "announcement_watch.h"
#include "api/backend.h"
#include "api/zulip_events.h"
#include "data/app_log.h"
#include "engine/binary_messenger.h"
#include "native/desktop_shell.h"
#include "state/app_state.h"
#include "state/change_capture.h"
#include "support/account_service_double.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/fake_host.h"
#include "support/fake_voice_engine.h"
#include "support/memory_store.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "voice/call_links.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace test_app_state_announced {

using namespace zendrel;
using namespace zendrel::test;

namespace {

constexpr qint64 me = 1;
constexpr qint64 ben = 2;
constexpr qint64 cy = 3;
constexpr qint64 general = 10;  // zendrel-gaming-network
constexpr qint64 games = 30;

const QString network = QStringLiteral("zendrel-gaming-network");
const QString ringRoom = QStringLiteral("call-0000abcd");
const QString lobby = QStringLiteral("lobby");
const QString den = QStringLiteral("den");

const ChannelNarrow raid{general, network, QStringLiteral("raid")};
const ChannelNarrow lounge{general, network, QStringLiteral("lounge")};
const DmNarrow withBen(QList<qint64>{ben});

class KindsState : public AppState {
public:
    using AppState::_follow;
    using AppState::_fromShell;
    using AppState::_pingPresence;
    using AppState::_ring;
    using AppState::AppState;
};

Message message(qint64 id, qint64 sender, const ChannelNarrow& where) {
    Message m;
    m.id = id;
    m.senderId = sender;
    m.senderName = sender == me ? QStringLiteral("Ana") : QStringLiteral("Ben");
    m.timestamp = 1700000000 + id;
    m.content = QStringLiteral("<p>message %1</p>").arg(id);
    m.streamId = where.streamId;
    m.topic = where.topic;
    return m;
}

Message direct(qint64 id, qint64 sender, const QList<qint64>& dmIds, const QString& content) {
    Message m = message(id, sender, raid);
    m.streamId = 0;
    m.topic.clear();
    m.isDm = true;
    m.dmIds = dmIds;
    m.content = content;
    return m;
}

QJsonObject messageJson(const Message& m) {
    return QJsonObject{{"id", m.id},
                       {"sender_id", m.senderId},
                       {"sender_full_name", m.senderName},
                       {"sender_email", "ben@example.net"},
                       {"content", m.content},
                       {"type", "stream"},
                       {"stream_id", m.streamId},
                       {"display_recipient", network},
                       {"subject", m.topic},
                       {"timestamp", m.timestamp},
                       {"flags", QJsonArray{"read"}}};
}

QJsonObject roomJson(const QString& room, const QList<qint64>& people) {
    QJsonArray participants;
    for (qint64 id : people) {
        participants.append(QJsonObject{{"user_id", id}, {"name", QStringLiteral("P%1").arg(id)}});
    }
    return QJsonObject{
        {"room", room}, {"title", room}, {"server_slug", network}, {"participants", participants}};
}

// A state signed in to a loopback chat server and account service on one
// origin, in a call, with a call ringing for another room, a conversation open
// and something in every table.
struct Fixture {
    TestClock clock;
    AccountServiceDouble account;
    ChatServerDouble chat{account};
    MessengerPair pair;
    FakeHost host{pair.host()};
    WindowsShell shell{pair.client()};
    std::unique_ptr<RealBackend> backend;
    std::unique_ptr<KindsState> state;
    // The token answer by room; rooms not listed are granted.
    QHash<QString, HttpAnswer> tokens;
    // The ad-hoc rooms the room list answers.
    QJsonArray adHoc;
    // The chat event loop, where a row starts it.
    std::optional<QCoro::Task<>> loop;

    // Each changed() held to the fields that changed, from watch() on.
    std::optional<AnnouncementWatch> announced;

    Fixture() {
        chat.addAccount(QStringLiteral("ana@example.net"), QStringLiteral("pw"),
                        QStringLiteral("KEY1"));
        chat.setMe(me, QStringLiteral("Ana"), QStringLiteral("ana@example.net"));
        for (const char* path : {"/messages/flags", "/typing", "/users/me/status"})
            chat.on("POST", QString::fromLatin1(path), ChatServerDouble::success());
        QJsonArray page;
        for (qint64 id : {3, 4, 5, 6}) page.append(messageJson(message(id, ben, raid)));
        chat.on("GET", QStringLiteral("/messages"),
                ChatServerDouble::success({{"messages", page}, {"found_oldest", true}}));
        chat.on("POST", QStringLiteral("/messages"), ChatServerDouble::success({{"id", 900}}));
        chat.on("GET", QStringLiteral("/messages/4"),
                ChatServerDouble::success(
                    {{"raw_content", "mine"}, {"message", messageJson(message(4, me, raid))}}));
        chat.on("PATCH", QStringLiteral("/messages/4"), ChatServerDouble::success());
        chat.on("DELETE", QStringLiteral("/messages/4"), ChatServerDouble::success());
        // Everything else the account service is asked succeeds with nothing in it.
        account.fallback([](const ExchangePtr& ex) {
            ex->respond(HttpAnswer::json(QJsonObject{{"ok", true}, {"result", "success"}}));
        });
        account.handle(
            "POST", QStringLiteral("/api/app/livekit/token"), [this](const ExchangePtr& ex) {
                const QString room = ex->request().json().toObject().value("room").toString();
                ex->respond(tokens.value(room, granted(room)));
            });
        account.handle(
            "GET", QStringLiteral("/api/auth/zulip-call/rooms"), [this](const ExchangePtr& ex) {
                ex->respond(HttpAnswer::json(
                    QJsonObject{{"ok", true},
                                {"rooms", QJsonArray{roomJson(lobby, {me}), roomJson(den, {})}},
                                {"ad_hoc", adHoc}}));
            });

        auto store = std::make_unique<MemoryStore>();
        store->values.insert(QStringLiteral("email"), QStringLiteral("ana@example.net"));
        store->values.insert(QStringLiteral("api_key"), QStringLiteral("KEY1"));
        backend = std::make_unique<RealBackend>(
            std::move(store), clock, BackendConfig{account.base(), account.base(), account.base()});
        await(backend->restore());
        RealBackend::engineFactory = [this]() -> std::unique_ptr<VoiceEngine> {
            return std::make_unique<FakeVoiceEngine>(clock, 0);
        };
        state = std::make_unique<KindsState>(*backend, &shell, clock);
        settleChannel();
        populate();
        AppLog::instance().clear();
    }

    ~Fixture() {
        if (loop) {
            // Ends at its next turn.
            ++state->generation;
            chat.pushEvent(QJsonObject{{"type", "heartbeat"}});
            await(*loop, clock);
        }
        state.reset();
        RealBackend::engineFactory = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static HttpAnswer granted(const QString& room) {
        return HttpAnswer::json(QJsonObject{{"ok", true},
                                            {"url", "wss://media.test"},
                                            {"token", "tok-" + room},
                                            {"room", room},
                                            {"voice", "livekit"}});
    }

    void populate() {
        auto s = std::make_shared<Snapshot>();
        s->queueId = QStringLiteral("q1");
        s->me.userId = me;
        s->me.fullName = QStringLiteral("Ana");
        for (const auto& [id, name] :
             QList<std::pair<qint64, QString>>{{me, "Ana"}, {ben, "Ben"}, {cy, "Cy"}}) {
            s->users.insert(
                id, UserInfo{id, name, std::nullopt, name.toLower() + "@example.net", false});
            s->presences.insert(id, Presence{1700000000, 0});
        }
        s->statuses.insert(ben, UserStatus{QStringLiteral("raiding"), {}, {}, false});
        s->streamIds.insert(network, general);
        s->streamIds.insert(QStringLiteral("games"), games);
        s->subscribers.insert(general, IdSet{me, ben, cy});
        s->settings.insert(general, SubscriptionSettings{});
        s->settings.insert(games, SubscriptionSettings{});
        s->levels.insert(general, QStringLiteral("all"));
        s->unread.insert(raid.key(), {5});
        s->unread.insert(lounge.key(), {8});
        s->mentions.insert(5);
        s->dms.append(DmConversation{withBen, 7});
        state->snapshot = s;
        state->phase = Phase::ready;
        state->generation = 1;
        state->topics.insert(general, {QStringLiteral("raid"), QStringLiteral("lounge")});
        state->narrow = Narrow(raid);
        state->messages.insert(
            raid.key(), {message(3, ben, raid), message(4, me, raid), message(5, ben, raid)});
        state->hasOlder.insert(raid.key());
        state->typing[raid.key()].append(Typer{cy, clock.monotonicMs() + 15000});
        state->staffRoles.insert(ben, QStringLiteral("moderator"));
        state->liveInApp.insert(ben);

        auto joining = state->joinVoice(lobby);
        QVERIFY(!await(joining, clock));
        drain(&clock);
        state->ringing = IncomingCall{ringRoom, ben, QStringLiteral("Ben"), {ben}, {}};
    }

    FakeVoiceEngine* engine() const {
        return state->call ? static_cast<FakeVoiceEngine*>(state->call->engine.get()) : nullptr;
    }

    // From here on each changed() is held to the fields that changed.
    void watch() { announced.emplace(*state); }
    Aspects untold() const { return announced->untold(); }
};

// Runs the operation to its end; a failure it answers is not the point here.
template <typename T>
void run(Fixture& f, QCoro::Task<T>&& task) {
    try {
        await(task, f.clock);
    } catch (...) {
    }
}

// Applies events as the follow loop applies a batch.
void apply(Fixture& f, const QList<ZendrelEvent>& events) {
    const AppState::Hold hold(*f.state);
    for (const ZendrelEvent& e : events) f.state->apply(e);
}

struct Row {
    const char* name;
    std::function<void(Fixture&)> run;
    // What the row needs beyond the fixture, set before the watch starts.
    std::function<void(Fixture&)> prepare = {};
};

const QList<Row>& rows() {
    static const QList<Row> table{
        // Calls and voice.
        {"joinVoice the ringing call's room, refused",
         [](Fixture& f) { run(f, f.state->joinVoice(ringRoom)); },
         [](Fixture& f) {
             f.tokens.insert(
                 ringRoom,
                 HttpAnswer::json(QJsonObject{{"error", "You can't join this call."}}, 403));
         }},
        {"joinVoice the ringing call's room",
         [](Fixture& f) { run(f, f.state->joinVoice(ringRoom)); }},
        {"joinVoice another room", [](Fixture& f) { run(f, f.state->joinVoice(den)); }},
        {"joinVoice the room of the call", [](Fixture& f) { run(f, f.state->joinVoice(lobby)); }},
        {"leaveVoice", [](Fixture& f) { run(f, f.state->leaveVoice()); }},
        {"leaveVoice quietly", [](Fixture& f) { run(f, f.state->leaveVoice(true)); }},
        {"answerCall", [](Fixture& f) { run(f, f.state->answerCall()); }},
        {"answerCall, refused", [](Fixture& f) { run(f, f.state->answerCall()); },
         [](Fixture& f) {
             f.tokens.insert(ringRoom, HttpAnswer::json(QJsonObject{{"error", "No."}}, 403));
         }},
        {"declineCall", [](Fixture& f) { f.state->declineCall(); }},
        {"declineCall without telling", [](Fixture& f) { f.state->declineCall(false); }},
        {"callIn", [](Fixture& f) { run(f, f.state->callIn(withBen)); }},
        {"goToCall", [](Fixture& f) { run(f, f.state->goToCall()); }},
        {"goToCall of a direct call", [](Fixture& f) { run(f, f.state->goToCall()); },
         [](Fixture& f) { f.state->callGroup = QList<qint64>{ben}; }},
        {"inviteToCall",
         [](Fixture& f) { run(f, f.state->inviteToCall({cy}, QStringLiteral("hi"))); }},
        {"toggleMute", [](Fixture& f) { run(f, f.state->toggleMute()); }},
        {"toggleDeafen", [](Fixture& f) { run(f, f.state->toggleDeafen()); }},
        {"toggleCamera", [](Fixture& f) { run(f, f.state->toggleCamera()); }},
        {"setPushToTalk", [](Fixture& f) { run(f, f.state->setPushToTalk(true)); }},
        {"pushToTalkKey", [](Fixture& f) { run(f, f.state->pushToTalkKey(true)); },
         [](Fixture& f) { await(f.state->setPushToTalk(true), f.clock); }},
        {"setSpeakerphone", [](Fixture& f) { run(f, f.state->setSpeakerphone(true)); }},
        {"shareScreen",
         [](Fixture& f) {
             run(f, f.state->shareScreen(QStringLiteral("screen:0"), true, {}, 30));
         }},
        {"stopScreenShare", [](Fixture& f) { run(f, f.state->stopScreenShare()); }},
        {"voiceAct",
         [](Fixture& f) { run(f, f.state->voiceAct(ben, QStringLiteral("server_mute"), {})); }},
        {"setVoiceStatus",
         [](Fixture& f) {
             run(f, f.state->setVoiceStatus(*f.state->voiceRoom(lobby), QStringLiteral("raid")));
         }},
        {"clearVoiceError", [](Fixture& f) { f.state->clearVoiceError(); },
         [](Fixture& f) { f.state->voiceError = QStringLiteral("no"); }},
        {"loadVoiceRooms", [](Fixture& f) { run(f, f.state->loadVoiceRooms()); }},
        {"loadVoiceRooms showing the ringing call answered elsewhere",
         [](Fixture& f) { run(f, f.state->loadVoiceRooms()); },
         [](Fixture& f) { f.adHoc.append(roomJson(ringRoom, {me})); }},
        {"setPeerVolume",
         [](Fixture& f) {
             f.state->setPeerVolume(CallPeer(QStringLiteral("zulip-2"), "Ben", false), 50);
         }},
        {"togglePeerMutedForMe",
         [](Fixture& f) {
             f.state->togglePeerMutedForMe(CallPeer(QStringLiteral("zulip-2"), "Ben", false));
         }},
        {"setScreenVolume",
         [](Fixture& f) { f.state->setScreenVolume(QStringLiteral("zulip-2"), 40); }},
        {"chooseDevice",
         [](Fixture& f) {
             run(f, f.state->chooseDevice(
                        MediaOption(QStringLiteral("mic-2"), "Mic", QStringLiteral("audioinput"))));
         }},
        {"chooseAutomatic",
         [](Fixture& f) { run(f, f.state->chooseAutomatic(QStringLiteral("audioinput"))); },
         [](Fixture& f) {
             f.state->chosenDevices.insert(QStringLiteral("audioinput"), QStringLiteral("mic-2"));
         }},
        {"setCallChatHidden", [](Fixture& f) { f.state->setCallChatHidden(true); }},
        {"setCallPanelMinimised", [](Fixture& f) { f.state->setCallPanelMinimised(true); }},
        {"hideCallPanel", [](Fixture& f) { f.state->hideCallPanel(); },
         [](Fixture& f) { f.state->callPanelHome = QStringLiteral("voice:"); }},
        {"setCallPanelHeight", [](Fixture& f) { f.state->setCallPanelHeight(300); }},

        // Conversations.
        {"selectServer",
         [](Fixture& f) { f.state->selectServer(QStringLiteral("brisko-industries")); }},
        {"selectDms", [](Fixture& f) { f.state->selectDms(); }},
        {"openNarrow of a conversation not loaded",
         [](Fixture& f) { run(f, f.state->openNarrow(Narrow(lounge))); }},
        {"openNarrow of a direct conversation",
         [](Fixture& f) { run(f, f.state->openNarrow(Narrow(withBen))); }},
        {"closeNarrow", [](Fixture& f) { f.state->closeNarrow(); }},
        {"restoreView",
         [](Fixture& f) { run(f, f.state->restoreView(QStringLiteral("brisko-industries"))); }},
        {"load", [](Fixture& f) { run(f, f.state->load(Narrow(raid))); }},
        {"loadOlder", [](Fixture& f) { run(f, f.state->loadOlder(Narrow(raid))); }},
        {"load, failed", [](Fixture& f) { run(f, f.state->load(Narrow(lounge))); },
         [](Fixture& f) {
             f.chat.on("GET", QStringLiteral("/messages"),
                       ChatServerDouble::error(500, QStringLiteral("Down")));
         }},
        {"loadOlder, failed", [](Fixture& f) { run(f, f.state->loadOlder(Narrow(raid))); },
         [](Fixture& f) {
             f.chat.on("GET", QStringLiteral("/messages"),
                       ChatServerDouble::error(500, QStringLiteral("Down")));
         }},
        {"loadTopics", [](Fixture& f) { run(f, f.state->loadTopics(*f.state->server())); }},
        {"send", [](Fixture& f) { run(f, f.state->send(QStringLiteral("hello"), {})); },
         [](Fixture& f) { f.state->setReply(message(3, ben, raid)); }},
        {"send an edit", [](Fixture& f) { run(f, f.state->send(QStringLiteral("fixed"), {})); },
         [](Fixture& f) { await(f.state->startEdit(message(4, me, raid)), f.clock); }},
        {"send a slash command",
         [](Fixture& f) { run(f, f.state->send(QStringLiteral("/shrug"), {})); }},
        {"setReply", [](Fixture& f) { f.state->setReply(message(3, ben, raid)); }},
        {"clearReply", [](Fixture& f) { f.state->clearReply(); },
         [](Fixture& f) { f.state->setReply(message(3, ben, raid)); }},
        {"startEdit", [](Fixture& f) { run(f, f.state->startEdit(message(4, me, raid))); }},
        {"cancelEdit", [](Fixture& f) { f.state->cancelEdit(); },
         [](Fixture& f) { await(f.state->startEdit(message(4, me, raid)), f.clock); }},
        {"toggleReaction",
         [](Fixture& f) {
             run(f, f.state->toggleReaction(message(3, ben, raid), QStringLiteral("smile"),
                                            QStringLiteral("1f604")));
         }},
        {"deleteMessage", [](Fixture& f) { run(f, f.state->deleteMessage(message(4, me, raid))); }},
        {"toggleStar", [](Fixture& f) { run(f, f.state->toggleStar(message(3, ben, raid))); }},
        {"uploadFile",
         [](Fixture& f) { run(f, f.state->uploadFile(QStringLiteral("a.txt"), QByteArray("a"))); }},
        {"pins", [](Fixture& f) { run(f, f.state->pins(Narrow(raid))); }},
        {"search", [](Fixture& f) { run(f, f.state->search(QStringLiteral("raid"), {})); }},
        {"openSideSearch", [](Fixture& f) { f.state->openSideSearch(QStringLiteral("raid")); }},
        {"closeSideSearch", [](Fixture& f) { f.state->closeSideSearch(); },
         [](Fixture& f) { f.state->openSideSearch(QStringLiteral("raid")); }},
        {"mention", [](Fixture& f) { f.state->mention(ben); }},
        {"toggleMemberList", [](Fixture& f) { f.state->toggleMemberList(); }},
        {"fetchMembers", [](Fixture& f) { run(f, f.state->fetchMembers(general)); },
         [](Fixture& f) {
             f.state->snapshot->partialSubscribers.insert(general);
             f.chat.on("GET", QStringLiteral("/streams/10/members"),
                       ChatServerDouble::success({{"subscribers", QJsonArray{me, ben, cy, 77}}}));
         }},
        {"fetchMembers, refused", [](Fixture& f) { run(f, f.state->fetchMembers(general)); },
         [](Fixture& f) {
             f.state->snapshot->partialSubscribers.insert(general);
             f.chat.on("GET", QStringLiteral("/streams/10/members"),
                       ChatServerDouble::error(500, QStringLiteral("Down")));
         }},
        {"takeUnansweredOpen", [](Fixture& f) { f.state->takeUnansweredOpen(); }},
        {"noteTyping", [](Fixture& f) { f.state->noteTyping(); }},
        {"stopTyping", [](Fixture& f) { f.state->stopTyping(); },
         [](Fixture& f) { f.state->noteTyping(); }},

        // Unread counts and the window.
        {"markReadIn", [](Fixture& f) { run(f, f.state->markReadIn(lounge)); }},
        {"muteChannel", [](Fixture& f) { run(f, f.state->muteChannel(lounge, true)); }},
        {"setNotifyLevel",
         [](Fixture& f) { run(f, f.state->setNotifyLevel(general, QStringLiteral("mentions"))); }},
        {"setForeground off", [](Fixture& f) { f.state->setForeground(false); }},
        {"setForeground on", [](Fixture& f) { f.state->setForeground(true); },
         [](Fixture& f) { f.state->setForeground(false); }},

        // Layouts.
        {"toggleCollapsed",
         [](Fixture& f) {
             const ServerDef server = *f.state->server();
             f.state->toggleCollapsed(server, f.state->viewOf(server).categories.value(0));
         }},
        {"collapseAll", [](Fixture& f) { f.state->collapseAll(*f.state->server()); }},
        {"createCategory",
         [](Fixture& f) {
             run(f, f.state->createCategory(*f.state->server(), QStringLiteral("New")));
         }},
        {"createTextChannel",
         [](Fixture& f) {
             run(f, f.state->createTextChannel(*f.state->server(), QStringLiteral("new"), {}));
         }},
        {"renameCategory",
         [](Fixture& f) {
             run(f, f.state->renameCategory(*f.state->server(), QStringLiteral("Text"),
                                            QStringLiteral("Chat")));
         }},
        {"moveCategory",
         [](Fixture& f) { run(f, f.state->moveCategory(*f.state->server(), "Text", false)); }},
        {"deleteCategory",
         [](Fixture& f) { run(f, f.state->deleteCategory(*f.state->server(), "Text")); }},
        {"editTextChannel",
         [](Fixture& f) {
             run(f, f.state->editTextChannel(*f.state->server(), "raid", "raids", {}));
         }},
        {"moveChannel",
         [](Fixture& f) { run(f, f.state->moveChannel(*f.state->server(), "raid", true)); }},
        {"deleteTextChannel",
         [](Fixture& f) { run(f, f.state->deleteTextChannel(*f.state->server(), "raid")); }},
        {"createVoiceChannel",
         [](Fixture& f) {
             run(f, f.state->createVoiceChannel(*f.state->server(), QStringLiteral("Talk"), {}));
         }},
        {"editVoiceChannel",
         [](Fixture& f) {
             run(f,
                 f.state->editVoiceChannel(*f.state->voiceRoom(den), QStringLiteral("Den"), {}, 0));
         }},
        {"deleteVoiceChannel",
         [](Fixture& f) { run(f, f.state->deleteVoiceChannel(*f.state->voiceRoom(den))); }},

        // Community and moderation.
        {"acceptRules", [](Fixture& f) { run(f, f.state->acceptRules()); }},
        {"markWhatsNewSeen", [](Fixture& f) { run(f, f.state->markWhatsNewSeen()); }},
        {"requestFriend", [](Fixture& f) { run(f, f.state->requestFriend(cy)); }},
        {"friendAction",
         [](Fixture& f) { run(f, f.state->friendAction(QStringLiteral("accept"), {}, cy)); }},
        {"loadFriends", [](Fixture& f) { run(f, f.state->loadFriends()); }},
        {"loadLfg", [](Fixture& f) { run(f, f.state->loadLfg()); }},
        {"lfgCall",
         [](Fixture& f) { run(f, f.state->lfgCall("POST", QStringLiteral("/api/lfg/sessions"))); }},
        {"loadNotices", [](Fixture& f) { run(f, f.state->loadNotices()); }},
        {"refreshNotices", [](Fixture& f) { run(f, f.state->refreshNotices()); }},
        {"setMyCosmetics",
         [](Fixture& f) { run(f, f.state->setMyCosmetics(QStringLiteral("#ff0000"), {})); }},
        {"myCosmetics", [](Fixture& f) { run(f, f.state->myCosmetics()); }},
        {"setMyStatus",
         [](Fixture& f) { run(f, f.state->setMyStatus(false, {}, {}, QStringLiteral("busy"))); }},
        {"setMyShowcase", [](Fixture& f) { f.state->setMyShowcase({MemberBadge{}}); }},
        {"sendBugReport",
         [](Fixture& f) { run(f, f.state->sendBugReport(QStringLiteral("bug"))); }},
        {"deleteBugReport",
         [](Fixture& f) { run(f, f.state->deleteBugReport(QStringLiteral("r1"))); }},
        {"refreshQueue", [](Fixture& f) { run(f, f.state->refreshQueue()); }},
        {"refreshStanding", [](Fixture& f) { run(f, f.state->refreshStanding()); }},
        {"biCall",
         [](Fixture& f) { run(f, f.state->biCall("GET", QStringLiteral("/api/mod/me"))); }},

        // Session.
        {"boot", [](Fixture& f) { run(f, f.state->boot()); }},
        {"retry", [](Fixture& f) { run(f, f.state->retry()); }},
        {"signIn",
         [](Fixture& f) {
             run(f, f.state->signIn(QStringLiteral("ana@example.net"), QStringLiteral("pw")));
         }},
        {"signIn refused",
         [](Fixture& f) {
             run(f, f.state->signIn(QStringLiteral("ana@example.net"), QStringLiteral("no")));
         }},
        {"signUp",
         [](Fixture& f) {
             run(f, f.state->signUp({}, QStringLiteral("eve@example.net"), QStringLiteral("Eve"),
                                    {}, QStringLiteral("secret"), {}));
         }},
        {"wake", [](Fixture& f) { run(f, f.state->wake()); }},
        {"dispose", [](Fixture& f) { f.state->dispose(); }},
        {"the host asks to open a conversation",
         [](Fixture& f) {
             run(f, f.state->_fromShell(QStringLiteral("open"), QStringLiteral("dm:2")));
         }},
        {"signOut", [](Fixture& f) { run(f, f.state->signOut()); }},

        // Chat events.
        {"a message in the open conversation",
         [](Fixture& f) { apply(f, {NewMessage{message(9, ben, raid)}}); }},
        {"a message from me", [](Fixture& f) { apply(f, {NewMessage{message(9, me, raid)}}); }},
        {"a message from someone unknown",
         [](Fixture& f) {
             Message m = message(9, 77, lounge);
             m.senderName = QStringLiteral("Eve");
             apply(f, {NewMessage{m}});
         }},
        {"a direct message",
         [](Fixture& f) {
             apply(f, {NewMessage{direct(9, ben, {me, ben}, QStringLiteral("<p>hi</p>"))}});
         }},
        {"a call invite",
         [](Fixture& f) {
             Message m = direct(9, cy, {me, cy},
                                QStringLiteral("<p><a href=\"%1\">Join voice call</a></p>")
                                    .arg(callUrl(QStringLiteral("call-0000beef"))));
             m.timestamp = f.clock.nowMs() / 1000;
             apply(f, {NewMessage{m}});
         }},
        {"an invite for the room of my call",
         [](Fixture& f) {
             Message m = direct(
                 9, cy, {me, ben, cy},
                 QStringLiteral("<p><a href=\"%1\">Join voice call</a></p>").arg(callUrl(lobby)));
             m.timestamp = f.clock.nowMs() / 1000;
             apply(f, {NewMessage{m}});
         }},
        {"messages read",
         [](Fixture& f) {
             apply(f, {MessagesRead{{5, 8}}});
         }},
        {"all messages read",
         [](Fixture& f) {
             apply(f, {MessagesRead{{}, true}});
         }},
        {"messages unread",
         [](Fixture& f) {
             apply(f,
                   {MessagesUnread{{UnreadMessage{3, true, false, general, "raid", {}, false}}}});
         }},
        {"a star",
         [](Fixture& f) {
             apply(f, {FlagChanged{{3}, QStringLiteral("starred"), true}});
         }},
        {"an edit",
         [](Fixture& f) {
             MessageEdited e;
             e.messageId = 3;
             e.renderedContent = QStringLiteral("<p>edited</p>");
             apply(f, {e});
         }},
        {"messages moved",
         [](Fixture& f) {
             MessageEdited e;
             e.messageId = 3;
             e.movedIds = {3, 5};
             e.fromStreamId = general;
             e.fromTopic = QStringLiteral("raid");
             e.toStreamId = general;
             e.toTopic = QStringLiteral("lounge");
             e.propagateMode = QStringLiteral("change_all");
             apply(f, {e});
         }},
        {"the edited message deleted",
         [](Fixture& f) {
             apply(f, {MessagesDeleted{{4, 3}}});
         },
         [](Fixture& f) {
             f.state->setReply(message(3, ben, raid));
             await(f.state->startEdit(message(4, me, raid)), f.clock);
         }},
        {"a held edit's message deleted", [](Fixture& f) { apply(f, {MessagesDeleted{{4}}}); },
         [](Fixture& f) {
             await(f.state->startEdit(message(4, me, raid)), f.clock);
             await(f.state->openNarrow(Narrow(lounge)), f.clock);
         }},
        {"a reaction",
         [](Fixture& f) {
             apply(f, {ReactionChanged{3, Reaction{ben, "smile", "1f604", "unicode_emoji"}, true}});
         }},
        {"typing",
         [](Fixture& f) {
             apply(f, {TypingChanged{ben, true, false, general, "raid", {}}});
         }},
        {"typing stopped",
         [](Fixture& f) {
             apply(f, {TypingChanged{cy, false, false, general, "raid", {}}});
         }},
        {"presence",
         [](Fixture& f) {
             apply(f, {PresenceChanged{ben, Presence{1700000100, 0}}});
         }},
        {"status",
         [](Fixture& f) {
             apply(f, {StatusChanged{ben, QString(), {}, {}, true}});
         }},
        {"the organisation's emoji",
         [](Fixture& f) {
             apply(f, {RealmEmojiChanged{{{"1", RealmEmoji{"1", "gg", "/e/1.png", false}}}}});
         }},
        {"subscribers",
         [](Fixture& f) {
             apply(f, {SubscribersChanged{{general}, {77}, true}});
         }},
        {"subscribers of a list given in part",
         [](Fixture& f) {
             apply(f, {SubscribersChanged{{general}, {ben}, false}});
         },
         [](Fixture& f) { f.state->snapshot->partialSubscribers.insert(general); }},
        {"a subscription added with part of its list",
         [](Fixture& f) {
             SubscriptionInfo sub;
             sub.streamId = 40;
             sub.name = QStringLiteral("news");
             sub.subscribers = QList<qint64>{me};
             sub.partialSubscribers = true;
             apply(f, {SubscriptionsAdded{{sub}}});
         }},
        {"a user renamed",
         [](Fixture& f) {
             UserChanged e;
             e.userId = ben;
             e.fullName = QStringLiteral("Benjamin");
             apply(f, {e});
         }},
        {"a user deactivated",
         [](Fixture& f) {
             UserChanged e;
             e.userId = cy;
             e.isActive = false;
             apply(f, {e});
         }},
        {"muted topics",
         [](Fixture& f) {
             apply(f, {MutedTopicsChanged{{{network, QStringLiteral("raid")}}}});
         }},
        {"a topic followed",
         [](Fixture& f) {
             apply(f, {TopicVisibilityChanged{general, "raid", TopicVisibility::followed}});
         }},
        {"a subscription added",
         [](Fixture& f) {
             SubscriptionInfo sub;
             sub.streamId = 40;
             sub.name = QStringLiteral("news");
             sub.subscribers = QList<qint64>{me};
             apply(f, {SubscriptionsAdded{{sub}}});
         }},
        {"a subscription removed", [](Fixture& f) { apply(f, {SubscriptionsRemoved{{games}}}); }},
        {"a subscription muted",
         [](Fixture& f) {
             apply(f, {SubscriptionChanged{general, "is_muted", true}});
         }},
        {"a typing setting changed",
         [](Fixture& f) {
             apply(f,
                   {UserSettingChanged{QStringLiteral("send_stream_typing_notifications"), false}});
         }},
        {"a stream renamed",
         [](Fixture& f) {
             apply(f, {StreamChanged{games, "name", QStringLiteral("play")}});
         }},

        // Timers.
        {"the ring runs out", [](Fixture& f) { f.clock.advance(45 * 1000); },
         [](Fixture& f) {
             f.state->_ring(IncomingCall{QStringLiteral("call-0000beef"), cy, "Cy", {cy}, {}});
         }},
        {"a typing notice runs out", [](Fixture& f) { f.clock.advance(16 * 1000); }},
        {"the event queue expired",
         [](Fixture& f) {
             f.loop.emplace(f.state->_follow(1));
             QVERIFY(waitFor([&] { return f.chat.registrations() == 1 && f.chat.heldPolls() == 1; },
                             f.clock));
             drain(&f.clock);
         }},
        {"the presence ping", [](Fixture& f) { run(f, f.state->_pingPresence()); },
         [](Fixture& f) {
             f.account.on(
                 "POST", QStringLiteral("/api/v1/users/me/presence"),
                 HttpAnswer::json(QJsonObject{
                     {"result", "success"},
                     {"presences", QJsonObject{{"3", QJsonObject{{"active_timestamp", 1700000500},
                                                                 {"idle_timestamp", 0}}}}}}));
         }},

        // Live events.
        {"live hello",
         [](Fixture& f) {
             f.state->onRealtime("hello",
                                 QJsonObject{{"presence", QJsonObject{{"app", QJsonArray{cy}}}}});
             drain(&f.clock);
         }},
        {"live rooms",
         [](Fixture& f) {
             f.state->onRealtime("rooms", QJsonObject{});
             drain(&f.clock);
         }},
        {"live presence",
         [](Fixture& f) {
             f.state->onRealtime("presence",
                                 QJsonObject{{"user_id", cy}, {"app", true}, {"game", "DayZ"}});
         }},
        {"live server mute",
         [](Fixture& f) {
             f.state->onRealtime("voice_action", QJsonObject{{"action", "server_mute"}});
             drain(&f.clock);
         }},
        {"live move",
         [](Fixture& f) {
             f.state->onRealtime("voice_action", QJsonObject{{"action", "move"}, {"room", den}});
             drain(&f.clock);
         }},
        {"live disconnect",
         [](Fixture& f) {
             f.state->onRealtime("voice_action", QJsonObject{{"action", "disconnect"}});
             drain(&f.clock);
         }},
        {"live cosmetics",
         [](Fixture& f) {
             f.state->onRealtime("cosmetics", QJsonObject{});
             drain(&f.clock);
         }},
        {"live friends",
         [](Fixture& f) {
             f.state->onRealtime("friends", QJsonObject{});
             drain(&f.clock);
         }},
        {"live lfg",
         [](Fixture& f) {
             f.state->onRealtime("lfg", QJsonObject{});
             drain(&f.clock);
         }},
        {"live layout",
         [](Fixture& f) {
             f.state->onRealtime("layout", QJsonObject{{"server_slug", network}});
             drain(&f.clock);
         }},
    };
    return table;
}

}  // namespace

class TestAppStateAnnounced : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyChangeIsAnnounced_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < rows().size(); ++i) QTest::newRow(rows()[i].name) << i;
    }

    void everyChangeIsAnnounced() {
        QFETCH(int, row);
        Fixture f;
        if (QTest::currentTestFailed()) return;
        if (rows()[row].prepare) rows()[row].prepare(f);
        drain(&f.clock);
        f.watch();

        rows()[row].run(f);
        drain(&f.clock);
        // Work the row set going without waiting for it may still be on its way;
        // a write nothing names stays untold until the guard runs out.
        waitFor([&] { return !f.untold(); }, f.clock, 5000);

        QCOMPARE(f.announced->leftOut.join(u'\n'), QString());
        QCOMPARE(aspect::namesOf(f.untold()), QStringLiteral("none"));
    }

    // The capture itself tells each kind's fields apart.
    void aCaptureSeesEachAspect() {
        Fixture f;
        const ChangeCapture before(*f.state);
        QCOMPARE(aspect::namesOf(ChangeCapture(*f.state).changedSince(before)),
                 QStringLiteral("none"));
        f.state->ringing.reset();
        f.state->snapshot->presences.remove(ben);
        await(f.engine()->setMic(false), f.clock);
        QCOMPARE(aspect::namesOf(ChangeCapture(*f.state).changedSince(before)),
                 aspect::namesOf(aspect::ringing | aspect::people | aspect::call));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStateAnnounced)

}  // namespace test_app_state_announced

#include "test_app_state_announced.moc"
