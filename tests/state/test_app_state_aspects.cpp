// Each operation of the state tells its listeners once, naming what it touched;
// a listener of other aspects is not woken.

#include "state_fixture.h"

#include "api/zulip_events.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace test_app_state_aspects {

using namespace zendrel;
using namespace zendrel::test;

namespace {

constexpr qint64 ben = 2;

// Stream 100 is the network's own; 101 a stream no server shows.
Message inGeneral(qint64 id, const QString& topic, qint64 streamId = 100) {
    Message m;
    m.id = id;
    m.senderId = ben;
    m.senderName = QStringLiteral("Ben");
    m.streamId = streamId;
    m.topic = topic;
    m.timestamp = 1700000000;
    return m;
}

struct Row {
    const char* name;
    std::function<void(StateFixture&)> run;
    Aspects expected;
};

// Events are applied as the follow loop applies a batch: under one hold.
std::function<void(StateFixture&)> event(ZendrelEvent e) {
    return [e](StateFixture& f) {
        const AppState::Hold hold(*f.state);
        f.state->apply(e);
    };
}

const QList<Row>& rows() {
    using namespace aspect;
    static const QList<Row> table{
        {"selectServer", [](StateFixture& f) { f.state->selectServer(makers); }, navigation},
        {"selectDms", [](StateFixture& f) { f.state->selectDms(); }, navigation},
        {"closeNarrow", [](StateFixture& f) { f.state->closeNarrow(); }, navigation},
        {"openSideSearch", [](StateFixture& f) { f.state->openSideSearch(QStringLiteral("raid")); },
         navigation},
        {"toggleMemberList", [](StateFixture& f) { f.state->toggleMemberList(); }, navigation},
        {"collapseAll",
         [](StateFixture& f) { f.state->collapseAll(StateFixture::byslug(network)); }, channels},
        {"setReply",
         [](StateFixture& f) {
             f.state->narrow = Narrow(DmNarrow({ben}));
             f.state->setReply(inGeneral(5, QStringLiteral("raid")));
         },
         composer},
        {"cancelEdit", [](StateFixture& f) { f.state->cancelEdit(); }, composer},
        {"mention", [](StateFixture& f) { f.state->mention(ben); }, composer},
        {"setPeerVolume",
         [](StateFixture& f) {
             f.state->setPeerVolume(
                 CallPeer(QStringLiteral("zulip-2"), QStringLiteral("Ben"), false), 50);
         },
         call},
        {"setScreenVolume",
         [](StateFixture& f) { f.state->setScreenVolume(QStringLiteral("zulip-2"), 40); }, call},
        {"setCallChatHidden", [](StateFixture& f) { f.state->setCallChatHidden(true); }, call},
        {"setCallPanelMinimised", [](StateFixture& f) { f.state->setCallPanelMinimised(true); },
         call},
        {"hideCallPanel", [](StateFixture& f) { f.state->hideCallPanel(); }, call},
        {"clearVoiceError", [](StateFixture& f) { f.state->clearVoiceError(); }, call},
        {"declineCall", [](StateFixture& f) { f.state->declineCall(false); }, ringing},
        {"setMyShowcase", [](StateFixture& f) { f.state->setMyShowcase({}); }, community},
        {"typing started", event(TypingChanged{ben, true, false, 101, QStringLiteral("raid"), {}}),
         typing},
        {"presence", event(PresenceChanged{ben, Presence{1700000000, 0}}), people},
        {"status", event(StatusChanged{ben, QStringLiteral("away"), {}, {}, true}), people},
        {"message in a new topic", event(NewMessage{inGeneral(7, QStringLiteral("new"))}),
         unread | channels},
        {"message in a known topic", event(NewMessage{inGeneral(8, QStringLiteral("old"))}),
         unread},
        {"message in a new topic of a stream no server shows",
         event(NewMessage{inGeneral(9, QStringLiteral("new"), 101)}), unread},
        {"message in a loaded conversation",
         [](StateFixture& f) {
             f.state->messages.insert(ChannelNarrow{100, {}, QStringLiteral("old")}.key(), {});
             event(NewMessage{inGeneral(10, QStringLiteral("old"))})(f);
         },
         messages | unread},
        {"read", event(MessagesRead{{3}}), unread},
        {"reaction", event(ReactionChanged{3, Reaction{}, true}), messages},
        {"stream renamed", event(StreamChanged{100, QStringLiteral("name"), QStringLiteral("g")}),
         channels},
    };
    return table;
}

}  // namespace

class TestAppStateAspects : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachOperationNamesWhatItTouched_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < rows().size(); ++i) QTest::newRow(rows()[i].name) << i;
    }

    void eachOperationNamesWhatItTouched() {
        QFETCH(int, row);
        StateFixture f;
        f.subscribe({network, QStringLiteral("general")}, 1);
        f.state->snapshot->users.insert(ben, UserInfo{ben, QStringLiteral("Ben"), {}, {}, false});
        f.state->snapshot->settings.insert(100, SubscriptionSettings{});
        f.state->topics.insert(100, {QStringLiteral("old")});
        f.state->foreground = false;

        QSignalSpy changed(f.state.get(), &AppState::changed);
        rows()[row].run(f);
        QCOMPARE(changed.size(), 1);
        const Aspects told = changed.first().first().value<Aspects>();
        QCOMPARE(aspect::namesOf(told), aspect::namesOf(rows()[row].expected));
    }

    void aHoldTellsOnceWithEverythingTouched() {
        StateFixture f;
        f.subscribe({QStringLiteral("general")}, 1);
        QSignalSpy changed(f.state.get(), &AppState::changed);
        {
            const AppState::Hold outer(*f.state);
            f.state->selectDms();
            {
                const AppState::Hold inner(*f.state);
                f.state->toggleMemberList();
                f.state->setCallChatHidden(true);
            }
            QCOMPARE(changed.size(), 0);
        }
        QCOMPARE(changed.size(), 1);
        QCOMPARE(aspect::namesOf(changed.first().first().value<Aspects>()),
                 aspect::namesOf(aspect::navigation | aspect::call));
    }

    void revisionMovesOnlyForTouchedAspects() {
        StateFixture f;
        const quint64 people = f.state->revision(aspect::people);
        const quint64 both = f.state->revision(aspect::navigation | aspect::people);
        f.state->selectDms();
        QCOMPARE(f.state->revision(aspect::people), people);
        QVERIFY(f.state->revision(aspect::navigation | aspect::people) > both);
    }

    void anOperationThatChangesNothingTellsNothing() {
        StateFixture f;
        QSignalSpy changed(f.state.get(), &AppState::changed);
        f.state->closeSideSearch();  // none open
        f.state->clearReply();       // no conversation
        QCOMPARE(changed.size(), 0);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStateAspects)

}  // namespace test_app_state_aspects

#include "test_app_state_aspects.moc"
