// The home screen: its two layouts, the three ways of moving between servers,
// the home and conversations, the main column with its pages and call panel,
// the Escape key, achievement messages and the What's new dialog.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/call_world.h"
#include "ui/chat/find_screens.h"
#include "ui/chat/message_tile.h"
#include "ui/common/avatar.h"
#include "ui/common/home_routes.h"
#include "ui/home_world.h"
#include "ui/moderation/mod_view.h"
#include "ui/people/people.h"
#include "ui/people/profile_card.h"
#include "ui/voice/call_screen.h"

#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace test_home_screen {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Records the keys that reach it.
class KeyProbe : public QWidget {
public:
    using QWidget::QWidget;
    // Starts at 0 for each probe. A count of 1 after one key click means nothing on the way took
    // Escape, and 0 means it was taken before it got here.
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) ++escapes;
        // Accepting each key, not just Escape, stops Qt from offering it to the parent widgets
        // next, so one press adds at most one to the count.
        event->accept();
    }
};

// The page has no parent until it is handed to openPage, and its key becomes its object name.
// Because it is a KeyProbe, it would also swallow keys sent to it.
QWidget* page(const QString& key) {
    auto* p = new KeyProbe;
    p->setObjectName(key);
    return p;
}

// A call whose panel belongs to the conversation with that key.
void callIn(AppState& state, const QString& narrowKey) {
    // This writes the call straight into the state and announces nothing. Callers therefore run it
    // before openChat, so the rebuild that shows the conversation already finds the call.
    state.call = std::make_shared<VoiceCall>();
    state.call->room = QStringLiteral("call-0000abcd");
    state.call->connecting = false;
    // The panel's place is decided by comparing this key with that of the open conversation.
    // Passing another conversation's key sets up a call whose panel is elsewhere.
    state.callPanelHome = narrowKey;
}

// The network shown with a conversation open and a page over it.
void pageOverChat(HomeWorld& w, const Narrow& narrow) {
    // The server is opened first, because moving to another server closes the pages and brings
    // back that server's own view. The chat comes next and the page last, each settled by a drain
    // before the next step that depends on it.
    await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
    await(HomeScreen::openChat(w.home()->panel(), narrow));
    w.drain();
    openPage(w.home()->panel(), page(QStringLiteral("a-page")));
    w.drain();
    // Depth 2 is the chat column at the bottom plus the one page. A failing QCOMPARE returns just
    // from this helper, so the calling test is marked failed but still runs on.
    QCOMPARE(w.mainNav()->depth(), 2);
}

// A call whose panel sits over the open conversation with Mira.
_MainColumn* callOverConversation(HomeWorld& w) {
    // The call goes into the state before the conversation is opened, both under the same key, so
    // the returned column already has its call panel. Use it in a wide world, since the narrow
    // layout has no main column.
    const Narrow dm = DmNarrow({mira});
    callIn(w.state(), dm.key());
    await(HomeScreen::openChat(w.home()->panel(), dm));
    w.drain();
    return w.home()->mainColumn();
}

// The narrow layout has no main column navigator, so a null one gives an empty list. Names come
// bottom first, with the home's own entry at the front when the root navigator is asked.
QStringList routeNames(PageNavigator* nav) {
    return nav ? nav->routeNames() : QStringList();
}

// The conversation pages of the navigator, bottom first.
QList<ChatScreen*> chatPages(PageNavigator* nav) {
    QList<ChatScreen*> pages;
    // Index 0 is the home at the bottom of the stack, so the walk starts at 1. Pages of another
    // type are skipped by the cast. Unlike routeNames, this needs a navigator that is not null.
    for (int i = 1; i < nav->depth(); ++i) {
        if (auto* page = qobject_cast<ChatScreen*>(nav->pageAt(i))) pages.append(page);
    }
    return pages;
}

// Mira's message in our direct conversation, pinned.
QJsonObject pinnedFromMira() {
    // A direct message lists both people in display_recipient, where a channel message carries a
    // plain string. Our own entry has to be there too, or the message would not describe the
    // conversation between Ada and Mira.
    const QJsonArray people{
        QJsonObject{{"id", ada}, {"email", "ada@zendrel.test"}, {"full_name", "Ada Lovelace"}},
        QJsonObject{{"id", mira}, {"email", "mira@zendrel.test"}, {"full_name", "Mira Chen"}}};
    return {{"id", 301},
            {"sender_id", mira},
            {"sender_full_name", "Mira Chen"},
            {"sender_email", "mira@zendrel.test"},
            {"timestamp", 1'765'000'000},
            {"content", "<p>meet at the portal</p>"},
            {"type", "private"},
            {"display_recipient", people},
            {"subject", ""},
            {"flags", QJsonArray{"read", "starred"}}};
}

// Someone else moves the whole of a topic of the network to another.
void moveTopic(AppState& state, const QString& from, const QString& to) {
    // One message, 900, stands for the whole topic: it is both the edited message and the only
    // moved id, and the change_all mode makes the move cover the topic. Source and target stream
    // are the same, so just the topic name changes. Callers drain before they look at the result.
    MessageEdited move;
    move.messageId = 900;
    move.movedIds = {900};
    move.fromStreamId = networkStream;
    move.fromTopic = from;
    move.toStreamId = networkStream;
    move.toTopic = to;
    move.propagateMode = QStringLiteral("change_all");
    AppState::Hold hold(state);
    state.apply(move);
}

// A page with a field the member has half filled in.
QWidget* halfWrittenPage() {
    // The field belongs to the page and goes with it. Tests read its text back after a change
    // elsewhere: a page that had been closed and built anew would not hold the same words by
    // itself.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("half-written"));
    auto* field = new QLineEdit(page);
    field->setObjectName(QStringLiteral("half-written-field"));
    field->setText(QStringLiteral("Back at 9, raid"));
    return page;
}

}  // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test builds its own world, so none relies on what another left in
// the state. Two depths recur: mainNav() counts the pages of the wide layout's main column, root()
// those over the whole home, and in both 1 means that nothing is on top.
class TestHomeScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    // ---- layouts

    void wideFrom840() {
        // The threshold is inclusive: 840.0 is wide, and a tenth of a pixel less is already
        // narrow.
        QVERIFY(wideLayout(840.0));
        QVERIFY(!wideLayout(839.9));

        HomeWorld w(840);
        QVERIFY(w.home()->wide());
        QVERIFY(w.home()->mainColumn());
        QCOMPARE(w.home()->rail()->width(), 72);
        QCOMPARE(w.home()->panel()->width(), 260);
        // The rail and the panel keep fixed widths and the column takes the rest: 840 - 72 - 260 =
        // 508.
        QCOMPARE(w.home()->mainColumn()->width(), 840 - 72 - 260);
        QVERIFY(w.mainNav());

        // Across the threshold the next build takes the other layout.
        w.resize(839);
        QVERIFY(!w.home()->wide());
        QVERIFY(!w.home()->mainColumn());
        // Without a main column the panel takes everything beside the rail, here 839 - 72 = 767,
        // and the column's navigator is gone with it. Code that asks for mainNav() has to expect
        // null in this layout.
        QCOMPARE(w.home()->panel()->width(), 839 - 72);
        QVERIFY(!w.mainNav());

        w.resize(840);
        QVERIFY(w.home()->mainColumn());
        QCOMPARE(w.home()->panel()->width(), 260);
    }

    // ---- moving between servers

    void openingTheShownServerKeepsPagesAndView() {
        HomeWorld w;
        const Narrow shown = networkChannel(QStringLiteral("general"));
        pageOverChat(w, shown);

        // Asking for the server that is already shown must change nothing. Going through the steps
        // of a real switch would drop the page, taking the depth from 2 to 1, and might replace
        // the open conversation.
        await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
        w.drain();
        QCOMPARE(w.mainNav()->depth(), 2);
        QCOMPARE(w.state().narrow, std::optional<Narrow>(shown));
    }

    void openingAnotherServerClosesPagesAndRestoresItsView() {
        HomeWorld w;
        pageOverChat(w, networkChannel(QStringLiteral("general")));
        const Narrow last = makersChannel(QStringLiteral("announcements"));
        // Last views are kept per server slug. This one has to be in place before the switch,
        // because openServer looks for the conversation to restore while it moves.
        w.state().lastViews.insert(QStringLiteral("brisko-industries"), LastView{last});

        await(HomeScreen::openServer(w.home(), QStringLiteral("brisko-industries")));
        w.drain();
        // The page belonged to the server being left, so the depth falls from 2 to 1. The checks
        // that follow see that state and rail agree: slug, restored conversation and the one
        // selected button.
        QCOMPARE(w.mainNav()->depth(), 1);
        QCOMPARE(w.state().serverSlug, QStringLiteral("brisko-industries"));
        QVERIFY(!w.state().showingDms);
        QCOMPARE(w.state().narrow, std::optional<Narrow>(last));
        QVERIFY(w.find<_RailButton>("rail-brisko-industries")->selected());
        QVERIFY(!w.find<_RailButton>("rail-zendrel-gaming-network")->selected());
    }

    void openingTheHomeLikewise() {
        HomeWorld w;
        const Narrow dm = DmNarrow({mira});
        // The home keeps a last view of its own beside those of the servers, and here it is a
        // direct conversation.
        w.state().lastViews.insert(QString(), LastView{dm});
        openPage(w.home()->panel(), page(QStringLiteral("a-page")));
        w.drain();
        await(HomeScreen::openHome(w.home()));
        w.drain();
        QVERIFY(w.state().showingDms);
        QCOMPARE(w.mainNav()->depth(), 1);
        QCOMPARE(w.state().narrow, std::optional<Narrow>(dm));
        QVERIFY(w.find<_RailButton>("rail-dms")->selected());

        // Already shown: nothing closes.
        openPage(w.home()->panel(), page(QStringLiteral("a-page")));
        w.drain();
        await(HomeScreen::openHome(w.home()));
        w.drain();
        QCOMPARE(w.mainNav()->depth(), 2);
    }

    void narrowLayoutOnlySelects() {
        HomeWorld w(600);
        await(HomeScreen::openServer(w.home(), QStringLiteral("brisko-industries")));
        w.drain();
        QCOMPARE(w.state().serverSlug, QStringLiteral("brisko-industries"));
        // The narrow layout shows either a list or a conversation, so choosing a server must stop
        // at its channel list. Opening a conversation as well would put a page over the list the
        // member asked for.
        QVERIFY(!w.state().narrow);
        QVERIFY(w.home()->panel()->channelList(QStringLiteral("brisko-industries"))->isVisible());
        await(HomeScreen::openHome(w.home()));
        w.drain();
        QVERIFY(!w.state().narrow);
        QVERIFY(w.shown("dm-list"));
    }

    // ---- opening conversations

    void wideOpenShowsTheChatAndClosesPages() {
        HomeWorld w;
        const Narrow clips = networkChannel(QStringLiteral("clips"));
        // Its unread message comes with its page.
        w.f.chat.on("GET", QStringLiteral("/messages"),
                    ChatServerDouble::success(
                        {{"messages", QJsonArray{QJsonObject{{"id", 103},
                                                             {"sender_id", mira},
                                                             {"sender_full_name", "Mira Chen"},
                                                             {"sender_email", "mira@zendrel.test"},
                                                             {"timestamp", 1'765'000'000},
                                                             {"content", "<p>a clip</p>"},
                                                             {"type", "stream"},
                                                             {"stream_id", networkStream},
                                                             {"display_recipient", "zendrel"},
                                                             {"subject", "clips"},
                                                             {"flags", QJsonArray()}}}},
                         {"found_oldest", true},
                         {"found_newest", true},
                         {"found_anchor", false}}));
        openPage(w.home()->panel(), page(QStringLiteral("a-page")));
        w.drain();
        await(HomeScreen::openChat(w.home()->panel(), clips));
        w.drain();
        QCOMPARE(w.state().narrow, std::optional<Narrow>(clips));
        QCOMPARE(w.mainNav()->depth(), 1);
        // In the wide layout a conversation fills the main column and adds no page over the home,
        // so the root stays at depth 1. The narrow layout would stand at 2 here.
        QCOMPARE(w.root()->depth(), 1);
        QVERIFY(w.shown("chat-" + clips.key()));
        // Once loaded, it is marked read.
        QTRY_COMPARE(w.state().badgeIn(*clips.channel()), 0);
    }

    void openingUnhidesACallsChatOnlyUnderAVisiblePanel_data() {
        QTest::addColumn<bool>("panelHere");
        QTest::addColumn<bool>("hiddenAfter");
        QTest::newRow("panel visible") << true << false;
        QTest::newRow("panel elsewhere") << false << true;
    }
    void openingUnhidesACallsChatOnlyUnderAVisiblePanel() {
        QFETCH(bool, panelHere);
        QFETCH(bool, hiddenAfter);
        HomeWorld w;
        const Narrow dm = DmNarrow({mira});
        // The conversation opened is Mira's in both rows, and what changes is whose conversation
        // holds the panel. With Mira's key the panel lies over the opened chat, which would stay
        // out of sight if callChatHidden remained true. With Tomas's key the choice concerns
        // another conversation and must survive.
        callIn(w.state(), panelHere ? dm.key() : DmNarrow({tomas}).key());
        w.state().callChatHidden = true;
        await(HomeScreen::openChat(w.home()->panel(), dm));
        w.drain();
        QCOMPARE(w.state().callChatHidden, hiddenAfter);
    }

    void narrowPageLivesAsLongAsItsConversation() {
        HomeWorld w(500);
        const Narrow general = networkChannel(QStringLiteral("general"));
        const Narrow clips = networkChannel(QStringLiteral("clips"));
        // In the narrow layout this task ends when the conversation's page goes, not when it
        // appears. Awaiting it here would wait for a page that nobody has closed yet, so it is
        // kept and awaited after the page is gone.
        auto first = HomeScreen::openChat(w.home()->panel(), general);
        w.drain();
        QCOMPARE(routeNames(w.root()), (QStringList{"", "chat"}));
        auto* firstPage = qobject_cast<ChatScreen*>(w.root()->currentPage());
        QVERIFY(firstPage);
        QCOMPARE(firstPage->narrow(), general);
        QCOMPARE(firstPage->findChild<ChatTitle*>()->title(), QStringLiteral("general"));

        // From inside the page: back to the home first, so one page at most.
        auto second = HomeScreen::openChat(firstPage, clips);
        w.drain();
        QCOMPARE(routeNames(w.root()), (QStringList{"", "chat"}));
        QCOMPARE(qobject_cast<ChatScreen*>(w.root()->currentPage())->narrow(), clips);
        await(first);
        // The first page went, but its conversation was no longer the open one.
        QCOMPARE(w.state().narrow, std::optional<Narrow>(clips));

        // With the last conversation page popped, its task can end and nothing is open any more.
        // This is the counterpart of the first page's end, which had to leave the newer
        // conversation alone.
        QVERIFY(w.root()->pop());
        await(second);
        QVERIFY(!w.state().narrow);
    }

    // In the narrow layout the pages decide what is open: an open made
    // meanwhile without a page does not outlive the page's going.
    void narrowHomeOnTopLeavesNothingOpen() {
        HomeWorld w(500);
        auto task = HomeScreen::openChat(w.home()->panel(), networkChannel("general"));
        w.drain();
        const Narrow other = DmNarrow({brisko});
        // This changes the open conversation in the state alone, with no page for it. When the
        // page of general is popped the home is on top, and that has to clear this conversation as
        // well, though it is not the one the page showed.
        w.state().openNarrow(other);
        w.drain();
        QVERIFY(w.root()->pop());
        await(task);
        QVERIFY(!w.state().narrow);
    }

    // The topmost conversation page is the open conversation: pages about it
    // above it (members, pins, the call) leave it open; a conversation opened
    // on top of those is open until Back, and then the one below again, what
    // was being written in each kept by its own.
    void theTopmostConversationPageIsOpen() {
        HomeWorld w(500);
        const Narrow general = networkChannel(QStringLiteral("general"));
        const Narrow rosa = DmNarrow({7});
        auto opened = HomeScreen::openChat(w.home()->panel(), general);
        w.drain();
        QCOMPARE(w.state().narrow, std::optional<Narrow>(general));
        // An edit in progress is stored under the key of general. It shows whether what is being
        // written stays with its conversation: it must not turn up under the other one, and must
        // still be there on the way back.
        Message own;
        own.id = 77;
        own.senderId = w.state().snapshot->me.userId;
        w.state().edits.insert(general.key(), {own, QStringLiteral("was")});
        openPage(w.root()->currentPage(), page(QStringLiteral("members-like")));
        w.drain();
        QCOMPARE(w.state().narrow, std::optional<Narrow>(general));
        // Unlike openChat, which returns to the home first, openChatOnTop leaves the pages below
        // in place. The stack is now home, general, a plain page, and the second conversation.
        auto onTop = HomeNavigation::openChatOnTop(w.root()->currentPage(), rosa);
        w.drain();
        QCOMPARE(routeNames(w.root()), (QStringList{"", "chat", "", "chat"}));
        QCOMPARE(w.state().narrow, std::optional<Narrow>(rosa));
        QVERIFY(!w.state().editIn(rosa));

        // Three pops undo the stack one by one. The first makes general open again although the
        // plain page still covers it, the second uncovers general and changes nothing, and the
        // third leaves the home with no conversation open.
        QVERIFY(w.root()->pop());
        await(onTop);
        QCOMPARE(w.state().narrow, std::optional<Narrow>(general));
        QVERIFY(w.root()->pop());
        w.drain();
        QCOMPARE(w.state().narrow, std::optional<Narrow>(general));
        QCOMPARE(w.state().editIn(general)->message.id, 77);
        QCOMPARE(w.state().editIn(general)->text, QStringLiteral("was"));
        QVERIFY(w.root()->pop());
        await(opened);
        QVERIFY(!w.state().narrow);
    }

    // Found by the model of what the member writes: a conversation page left
    // from the narrow layout covered the wide one's chat area, which showed
    // another conversation. Now the wide layout takes the page's conversation
    // into its chat area.
    void theWideLayoutTakesAPagedConversationIntoItsArea() {
        HomeWorld w(1100);
        // The world starts wide and is narrowed before the conversation is opened, so the
        // conversation gets a page over the whole home. Widening again is then the step under
        // test.
        w.resize(500);
        const Narrow dm = DmNarrow({mira});
        auto opened = openDmWith(w.root()->currentPage(), w.state(), mira);
        w.drain();
        QCOMPARE(routeNames(w.root()), (QStringList{"", "chat"}));
        w.resize(1100);
        QCOMPARE(w.root()->depth(), 1);
        // The page is gone after the resize, and that is what lets this task end. The conversation
        // itself must stay open, now in the chat area, whose column is named after the
        // conversation's key.
        await(opened);
        QCOMPARE(w.state().narrow, std::optional<Narrow>(dm));
        QCOMPARE(w.home()->mainColumn()->findChild<_ChatArea*>()->column()->objectName(),
                 QStringLiteral("chat-") + dm.key());
        // A move to a server must now be visible at once. If the old page were still on the root,
        // it would cover the chat area and go on showing Mira's conversation.
        await(HomeScreen::openServer(w.home()->panel(), QStringLiteral("zendrel-gaming-network")));
        w.drain();
        QCOMPARE(w.root()->depth(), 1);
        QVERIFY(w.state().narrow && w.state().narrow->isChannel());
    }

    // Opening the conversation whose page is on top keeps that page, open.
    void openingTheConversationOnTopKeepsItOpen_data() {
        QTest::addColumn<bool>("onTop");
        QTest::newRow("openChat") << false;
        QTest::newRow("openChatOnTop") << true;
    }
    void openingTheConversationOnTopKeepsItOpen() {
        QFETCH(bool, onTop);
        HomeWorld w(500);
        const Narrow general = networkChannel(QStringLiteral("general"));
        auto first = HomeScreen::openChat(w.home()->panel(), general);
        w.drain();
        auto* shown = w.root()->currentPage();
        // Both ways are started from the panel of the home, which lies under the page. Neither may
        // trust the place it was called from: the page to keep has to be found in the stack.
        auto again = onTop ? HomeNavigation::openChatOnTop(w.home()->panel(), general)
                           : HomeScreen::openChat(w.home()->panel(), general);
        w.drain();
        QCOMPARE(routeNames(w.root()), (QStringList{"", "chat"}));
        // The pointers are compared, so a fresh page for the same conversation would fail even
        // though the route names would look the same.
        QCOMPARE(w.root()->currentPage(), shown);
        QCOMPARE(w.state().narrow, std::optional<Narrow>(general));
        QVERIFY(w.root()->pop());
        // One page now stands behind two tasks, and a single pop has to end both of them.
        await(first);
        await(again);
        QVERIFY(!w.state().narrow);
    }

    // A conversation has one page at most: every way of opening one that is
    // already in the stack goes back to its page, the pages about
    // conversations above it going; a page the member opened (Mod View, or
    // any under a notification's conversation) stays under it.
    void openingAConversationInTheStackGoesBackToItsPage_data() {
        // Each path must match a branch of the test below. The last branch is a plain else and
        // serves the notification row, so a new row whose path has no branch of its own would run
        // as a notification.
        QTest::addColumn<QString>("path");
        QTest::newRow("a direct call's chat") << "call-chat";
        QTest::newRow("Pinned, an avatar, Send message") << "pinned";
        QTest::newRow("Mod View's Message") << "mod-view";
        QTest::newRow("answering a ring over a page above it") << "ring";
        QTest::newRow("a notification over a page above it") << "notification";
    }
    void openingAConversationInTheStackGoesBackToItsPage() {
        QFETCH(QString, path);
        CallWorld w(500, 760);
        Joining joining(w);
        const Narrow dm = DmNarrow({mira});
        auto opened = openDmWith(w.home(), w.state(), mira);
        // The test waits until the conversation is open and its messages are no longer loading.
        // Otherwise its own request for messages could still be under way when the pinned path
        // queues a reply for the same address.
        QVERIFY(waitFor(
            [&] {
                w.drain();
                return w.state().narrow == std::optional<Narrow>(dm) &&
                       !w.state().loading.contains(dm.key());
            },
            w.f.clock));
        auto* dmPage = qobject_cast<ChatScreen*>(w.root()->currentPage());
        QVERIFY(dmPage);

        if (path == "call-chat") {
            w.startCall(QStringLiteral("call-0000abcd"), CallWorld::crew());
            // With Mira alone in the call's group this is a direct call, so the chat button of the
            // call page leads to the conversation whose page is already in the stack.
            w.state().callGroup = QList<qint64>{mira};
            openCallScreen(dmPage);
            w.drain();
            QCOMPARE(w.root()->currentName(), QStringLiteral("call"));
            w.click(QStringLiteral("call-chat"));
        } else if (path == "pinned") {
            w.f.chat.enqueue("GET", QStringLiteral("/messages"),
                             ChatServerDouble::success({{"messages", QJsonArray{pinnedFromMira()}},
                                                        {"found_oldest", true},
                                                        {"found_newest", true},
                                                        {"found_anchor", false}}));
            // The pinned path takes three steps away from the conversation: the pins, the author's
            // avatar on the loaded message, and the button on the profile card. The last must come
            // back to the page below instead of adding a second one.
            w.click(QStringLiteral("open-pins"));
            auto* pins = w.shown<PinsScreen>(QStringLiteral("pins-screen"));
            QVERIFY(pins);
            // The pins arrive after the screen does, so the clock is driven until the first
            // message tile exists. The avatar to click is inside that tile.
            QVERIFY(waitFor(
                [&] {
                    w.drain();
                    return pins->findChild<MessageTile*>() != nullptr;
                },
                w.f.clock));
            auto* avatar = pins->findChild<MessageTile*>()->findChild<Avatar*>();
            QVERIFY(avatar);
            QTest::mouseClick(avatar, Qt::LeftButton, {}, avatar->rect().center());
            w.drain();
            w.click(QStringLiteral("profile-message"));
        } else if (path == "mod-view") {
            openPage(dmPage, new ModViewScreen(w.state(), mira));
            w.drain();
            w.click(QStringLiteral("mv-message"));
        } else if (path == "ring") {
            // Pins are opened over the conversation before the ring, so answering has a page about
            // the conversation to clear away. The call page then goes directly above the chat.
            openPage(dmPage, new PinsScreen(w.state(), dm));
            w.drain();
            IncomingCall call;
            call.room = QStringLiteral("call-7");
            call.fromId = mira;
            call.fromName = QStringLiteral("Mira Chen");
            call.members = {mira};
            w.state().ringing = call;
            w.notify();
            QCOMPARE(w.root()->currentName(), QStringLiteral("ring"));
            w.click(QStringLiteral("ring-answer"));
            // Answering joins the call in the background, so the call page is waited for by name.
            // The stack is checked after that.
            QVERIFY(waitFor(
                [&] {
                    w.drain();
                    return w.root()->hasRoute(QStringLiteral("call"));
                },
                w.f.clock));
        } else {
            openPage(dmPage, page(QStringLiteral("a-page")));
            w.drain();
            // The signal stands for a tapped notification: it names just the conversation and no
            // widget to start from, so the stack has to be searched from the top of the home.
            Q_EMIT w.state().openAsked(dm);
        }
        w.drain();

        // The list must hold exactly one conversation page and it must be the same object as
        // before, which rules out both a second page and a rebuilt one.
        QCOMPARE(chatPages(w.root()), QList<ChatScreen*>{dmPage});
        // A notification closes no page the member may have written in: that
        // one stays, under the conversation.
        const QStringList names = path == "ring" ? QStringList{"", "chat", "call"}
                                  : path == "notification" || path == "mod-view"
                                      ? QStringList{"", "", "chat"}
                                      : QStringList{"", "chat"};
        QCOMPARE(routeNames(w.root()), names);
        QCOMPARE(w.state().narrow, std::optional<Narrow>(dm));
        if (path != "ring") QCOMPARE(w.root()->currentPage(), dmPage);
        if (path == "ring") {
            QCOMPARE(w.root()->pageAt(1), dmPage);
            w.state().call.reset();
            w.notify();
        }
        // The task from the beginning ends when the conversation's page goes, so all pages are
        // popped before it is awaited.
        w.root()->popUntilFirst();
        await(opened);
        QVERIFY(!w.state().narrow);
    }

    // A move from elsewhere can bring two pages to one conversation: the one
    // on top stays, with what the member holds in it.
    void aMoveIntoAConversationWithAPageLeavesOnePage() {
        HomeWorld w(500);
        const Narrow general = networkChannel(QStringLiteral("general"));
        // The returned tasks are not awaited here, since both pages are meant to stay up while the
        // move arrives.
        HomeScreen::openChat(w.home(), general);
        w.drain();
        auto* below = w.root()->currentPage();
        HomeNavigation::openChatOnTop(below, networkChannel(QStringLiteral("clips")));
        w.drain();
        auto* top = qobject_cast<ChatScreen*>(w.root()->currentPage());
        QCOMPARE(routeNames(w.root()), (QStringList{"", "chat", "chat"}));

        // Before the move the stack is home, general, clips. Renaming clips to general gives both
        // pages the same conversation, and the lower one has to go although it had that name
        // first.
        moveTopic(w.state(), QStringLiteral("clips"), QStringLiteral("general"));
        w.drain();
        QCOMPARE(chatPages(w.root()), QList<ChatScreen*>{top});
        QCOMPARE(top->narrow(), general);
        QCOMPARE(w.state().narrow, std::optional<Narrow>(general));
    }

    // Pages of the narrow layout about a conversation cover nothing once the
    // window is wide: the wide home shows them its own way.
    void wideningShowsWhatThePagesShowed_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("open");  // the open conversation's key after; empty: none
        QTest::addColumn<bool>("callPanel");
        QTest::addColumn<bool>("members");
        const QString general = networkChannel(QStringLiteral("general")).key();
        const QString dm = DmNarrow({mira}).key();
        QTest::newRow("Members") << "members" << general << false << true;
        QTest::newRow("Pinned") << "pinned" << general << false << false;
        // General lies under this call page, yet no conversation is open after widening. A voice
        // room's call has none to show beside it, so its panel gets the column to itself.
        QTest::newRow("a voice room's call page") << "room-call"
                                                  << "" << true << false;
        QTest::newRow("a direct call's page") << "direct-call" << dm << true << false;
        QTest::newRow("a conversation over the call page") << "over-call" << dm << true << false;
    }
    void wideningShowsWhatThePagesShowed() {
        QFETCH(QString, path);
        QFETCH(QString, open);
        QFETCH(bool, callPanel);
        QFETCH(bool, members);
        CallWorld w(500, 760);
        const bool direct = path == "direct-call" || path == "over-call";
        // Only the direct-call path starts in Mira's conversation. The over-call path starts in
        // general and reaches Mira's from the call page, so its row also shows that the topmost
        // conversation wins over the one at the bottom.
        const Narrow first = path == "direct-call"
                                 ? Narrow(DmNarrow({mira}))
                                 : Narrow(networkChannel(QStringLiteral("general")));
        HomeScreen::openChat(w.home(), first);
        w.drain();
        // Hidden in the wide layout before: Members brings the list back.
        w.state().toggleMemberList();
        QVERIFY(!w.state().showMembers);
        if (path == "members") {
            w.click(QStringLiteral("open-members"));
            QVERIFY(w.shown(QStringLiteral("members-screen")));
        } else if (path == "pinned") {
            w.click(QStringLiteral("open-pins"));
            QVERIFY(w.shown(QStringLiteral("pins-screen")));
        } else {
            w.startCall(direct ? QStringLiteral("call-0000abcd")
                               : QStringLiteral("zendrel-gaming-network-lounge"),
                        CallWorld::crew());
            if (direct) w.state().callGroup = QList<qint64>{mira};
            openCallScreen(w.root()->currentPage());
            w.drain();
            QCOMPARE(w.root()->currentName(), QStringLiteral("call"));
            if (path == "over-call") {
                w.click(QStringLiteral("call-chat"));
                // No page for Mira's conversation was in the stack, so the call's chat button adds
                // one above the call. When the conversation already has a page, the same button
                // goes back to it instead.
                QCOMPARE(routeNames(w.root()), (QStringList{"", "chat", "call", "chat"}));
            }
        }

        w.resize(1100, 760);
        // All the narrow pages have to leave the root at once, up to three of them in the
        // over-call row. One left behind would cover the wide home.
        QCOMPARE(w.root()->depth(), 1);
        QCOMPARE(w.state().narrow ? w.state().narrow->key() : QString(), open);
        _MainColumn* column = w.home()->mainColumn();
        QVERIFY(column);
        // The column has no call panel when there is no call, so the pointer is tested before its
        // visibility.
        QCOMPARE(column->callPanel() && column->callPanel()->isVisible(), callPanel);
        QCOMPARE(w.state().showMembers, members);
        QCOMPARE(w.shown(QStringLiteral("member-panel")) != nullptr, members);
        QVERIFY(!w.topOverlay());
        if (!open.isEmpty()) {
            QCOMPARE(column->findChild<_ChatArea*>()->column()->objectName(),
                     QStringLiteral("chat-") + open);
        }
    }

    // ---- the main column

    void callPanelHeight_data() {
        QTest::addColumn<qreal>("available");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("narrowOpen");
        QTest::addColumn<bool>("chatHidden");
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<qreal>("dragged");  // < 0: none
        QTest::addColumn<qreal>("saved");    // < 0: none
        QTest::addColumn<qreal>("height");
        QTest::newRow("not visible")
            << 600.0 << false << true << false << false << -1.0 << 500.0 << 0.0;
        // With nothing dragged or saved the panel takes 0.55 of the column: 600 * 0.55 = 330.
        QTest::newRow("0.55 of 600")
            << 600.0 << true << true << false << false << -1.0 << -1.0 << 330.0;
        // Here 0.55 of 380 is 209, which is under the minimum of 230, so the minimum applies. The
        // upper bound gives way too: a column of 600 allows 400, which leaves 200, while 380 - 200
        // = 180 would fall below the minimum. Both bounds therefore meet at 230, and even a drag
        // to 360 changes nothing.
        QTest::newRow("380 high: cap 230")
            << 380.0 << true << true << false << false << -1.0 << -1.0 << 230.0;
        QTest::newRow("380 high, dragged up")
            << 380.0 << true << true << false << false << 360.0 << -1.0 << 230.0;
        QTest::newRow("saved") << 600.0 << true << true << false << false << -1.0 << 300.0 << 300.0;
        // A saved height is held to the bounds of the present column: 520 was chosen in a taller
        // one and becomes 400 here.
        QTest::newRow("saved above the cap")
            << 600.0 << true << true << false << false << -1.0 << 520.0 << 400.0;
        // The height of a drag under way goes before the saved one, or the panel would not follow
        // the pointer.
        QTest::newRow("dragged wins")
            << 600.0 << true << true << false << false << 250.0 << 300.0 << 250.0;
        QTest::newRow("dragged below the minimum")
            << 600.0 << true << true << false << false << 100.0 << -1.0 << 230.0;
        // Minimised gives a fixed 44 and passes over the saved 300, which also lies under no bound
        // of 230.
        QTest::newRow("minimised")
            << 600.0 << true << true << false << true << -1.0 << 300.0 << 44.0;
        // A hidden chat outranks minimised, and so does having no conversation in the next row.
        // With nothing to show below it, the panel fills the whole 600.
        QTest::newRow("chat hidden")
            << 600.0 << true << true << true << true << -1.0 << 300.0 << 600.0;
        QTest::newRow("no conversation")
            << 600.0 << true << false << false << true << -1.0 << -1.0 << 600.0;
    }
    void callPanelHeight() {
        QFETCH(qreal, available);
        QFETCH(bool, visible);
        QFETCH(bool, narrowOpen);
        QFETCH(bool, chatHidden);
        QFETCH(bool, minimised);
        QFETCH(qreal, dragged);
        QFETCH(qreal, saved);
        QFETCH(qreal, height);
        CallPanelSizing s;
        s.available = available;
        s.visible = visible;
        s.narrowOpen = narrowOpen;
        s.chatHidden = chatHidden;
        s.minimised = minimised;
        // A negative number in the table means that the value is absent, so the field is left
        // unset. Passing -1 on would be a real height, to be raised to the minimum.
        if (dragged >= 0) s.dragged = dragged;
        if (saved >= 0) s.saved = saved;
        // The namespace is needed because this slot has the same name as the function and hides
        // it. QCOMPARE allows for rounding in floating point numbers, though a row that expects
        // 0.0 needs an exact zero.
        QCOMPARE(zendrel::callPanelHeight(s), height);
    }

    void callPanelAndPagesShareTheColumn() {
        HomeWorld w(1100, 600);
        _MainColumn* column = callOverConversation(w);
        QCOMPARE(column->height(), 600);
        QVERIFY(column->callPanel());
        QCOMPARE(column->callPanel()->height(), 330);
        // The page layer begins where the panel ends and takes what is left of the column: 600 -
        // 330 = 270.
        QCOMPARE(column->pageLayer()->geometry(), QRect(0, 330, column->width(), 270));

        // A page covers the column, call panel included, and leaves it as it was.
        openPage(w.home()->panel(), page(QStringLiteral("a-page")));
        w.drain();
        // These two are asked without naming a world or a column, so they have to turn true with
        // the page and false again once it is popped, as is checked below.
        QVERIFY(mainColumnPages().value());
        QVERIFY(pageOpen());
        // The panel is hidden and not removed, and the page layer moves up from 330 to 0. Popping
        // the page brings both back without touching the call.
        QVERIFY(!column->callPanel()->isVisible());
        QCOMPARE(column->pageLayer()->geometry().top(), 0);
        QVERIFY(w.mainNav()->pop());
        w.drain();
        QVERIFY(!mainColumnPages().value());
        QVERIFY(column->callPanel()->isVisible());
        QCOMPARE(column->pageLayer()->geometry().top(), 330);

        w.state().setCallPanelMinimised(true);
        w.drain();
        QCOMPARE(column->pageLayer()->geometry().top(), 44);
        w.state().setCallPanelMinimised(false);
        w.state().setCallChatHidden(true);
        w.drain();
        // Hiding the chat gives the panel all 600 and leaves the page layer a height of 0.
        QCOMPARE(column->callPanel()->height(), 600);
        QCOMPARE(column->pageLayer()->height(), 0);
    }

    void draggingStopsAtTheBoundsAndKeepsTheHeight() {
        HomeWorld w(1100, 600);
        _MainColumn* column = callOverConversation(w);
        // The drag starts from 330, so 200 more would be 530 and stops at the upper bound of 400.
        // While the drag lasts the new height stays in the column, and the state learns nothing of
        // it.
        column->dragBy(200);
        QCOMPARE(column->panelHeight(), 400.0);
        QVERIFY(!w.state().callPanelHeight);
        column->dragBy(-1000);
        QCOMPARE(column->panelHeight(), 230.0);
        // The move before this one overshot the minimum by far, from 400 to -600, and was held at
        // 230. Adding 40 gives 270, so a drag goes on from the held height and the pointer has no
        // lost distance to make up.
        column->dragBy(40);
        column->dragEnd();
        QCOMPARE(w.state().callPanelHeight, std::optional<double>(270.0));
        w.drain();
        QCOMPARE(column->callPanel()->height(), 270);
    }

    void anotherConversationClosesThePages() {
        HomeWorld w;
        await(HomeScreen::openChat(w.home()->panel(), networkChannel("general")));
        w.drain();
        openPage(w.home()->panel(), page(QStringLiteral("settings")));
        w.drain();
        QCOMPARE(w.mainNav()->depth(), 2);
        // The change is made in the state and not through HomeScreen, so it is the main column
        // itself that has to notice the new conversation and close the page over the old one.
        w.state().openNarrow(networkChannel("clips"));
        w.drain();
        QCOMPARE(w.mainNav()->depth(), 1);
    }

    // A move of the open conversation made elsewhere is the same conversation
    // under another name: the pages over it stay, with what is written there.
    void aMoveOfTheOpenConversationKeepsThePagesOverIt() {
        HomeWorld w;
        await(HomeScreen::openChat(w.home()->panel(), networkChannel("clips")));
        w.drain();
        openPage(w.home()->panel(), halfWrittenPage());
        w.drain();
        // A QPointer becomes null if the page is deleted, so a page that was closed by the move
        // shows up as a difference and not as a pointer to freed memory.
        QPointer<QWidget> half = w.mainNav()->currentPage();
        QCOMPARE(half->objectName(), QStringLiteral("half-written"));

        // The open conversation has a new key after this. Telling a move from a change of
        // conversation by the key alone would close the page and lose what is written in its
        // field.
        moveTopic(w.state(), QStringLiteral("clips"), QStringLiteral("clips-archive"));
        w.drain();
        QCOMPARE(w.state().narrow, std::optional<Narrow>(networkChannel("clips-archive")));
        QCOMPARE(w.mainNav()->depth(), 2);
        QCOMPARE(w.mainNav()->currentPage(), half.data());
        QCOMPARE(half->findChild<QLineEdit*>()->text(), QStringLiteral("Back at 9, raid"));
        // Under it the chat area shows the conversation where it went.
        QVERIFY(w.mainNav()->pop());
        w.drain();
        QCOMPARE(w.home()->mainColumn()->findChild<_ChatArea*>()->column()->objectName(),
                 QStringLiteral("chat-") + networkChannel("clips-archive").key());

        // Another conversation still closes them.
        openPage(w.home()->panel(), halfWrittenPage());
        w.drain();
        // The same kind of page over the same column now goes, since general is a different
        // conversation and not a new name for the open one.
        w.state().openNarrow(networkChannel("general"));
        w.drain();
        QCOMPARE(w.mainNav()->depth(), 1);
    }

    void withNothingOpenTheServersLastViewComesBack() {
        HomeWorld w;
        w.state().lastViews.insert(QStringLiteral("zendrel-gaming-network"),
                                   LastView{networkChannel("smp-chat")});
        // Nothing is asked to restore a view here: the wide layout has to find the empty main
        // column and open the shown server's last conversation by itself.
        w.state().closeNarrow();
        w.drain();
        QCOMPARE(w.state().narrow, std::optional<Narrow>(networkChannel("smp-chat")));
        // The conversation is already open when the restoring mark is cleared, so the mark is
        // polled instead of read once.
        QTRY_VERIFY(!w.home()->mainColumn()->restoring());
    }

    // ---- Escape

    void escape_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("withPage");
        QTest::addColumn<bool>("withSearch");
        QTest::addColumn<bool>("withDialog");
        QTest::addColumn<bool>("withPopup");
        QTest::addColumn<int>("pagesAfter");
        QTest::addColumn<bool>("searchAfter");
        QTest::addColumn<bool>("passedOn");
        // One press does one thing: the page closes and the search behind it stays for the next
        // press. The side search closes just when no page is open, and with neither the key is
        // passed on.
        QTest::newRow("a page") << 1100 << true << true << false << false << 1 << true << false;
        QTest::newRow("the side search")
            << 1100 << false << true << false << false << 1 << false << false;
        QTest::newRow("nothing") << 1100 << false << false << false << false << 1 << false << true;
        // There is no main navigator at this width, which the test counts as 0 pages, and the home
        // leaves Escape to others even with a search open.
        QTest::newRow("narrow layout")
            << 600 << false << true << false << false << 0 << true << true;
        // With a dialog or a menu above, the home must not act on a key meant for what is on top.
        // Page and search stay, and the key goes on to the widget it was sent to.
        QTest::newRow("a dialog above")
            << 1100 << true << true << true << false << 2 << true << true;
        QTest::newRow("a menu open over the page")
            << 1100 << true << true << false << true << 2 << true << true;
    }
    void escape() {
        QFETCH(int, width);
        QFETCH(bool, withPage);
        QFETCH(bool, withSearch);
        QFETCH(bool, withDialog);
        QFETCH(bool, withPopup);
        QFETCH(int, pagesAfter);
        QFETCH(bool, searchAfter);
        QFETCH(bool, passedOn);
        HomeWorld w(width);
        if (withPage) openPage(w.home()->panel(), page(QStringLiteral("a-page")));
        if (withSearch) w.state().openSideSearch(QStringLiteral("raid"));
        // The probe sits in the panel, outside the page, and the key is sent to it directly.
        // Whatever the home does about Escape therefore happens before the probe can count it.
        auto* probe = new KeyProbe(w.home()->panel());
        if (withDialog) showDialog(w.home(), new QLabel(QStringLiteral("A dialog")));
        QMenu menu;
        menu.addAction(QStringLiteral("Copy"));
        // popup() returns at once, where exec() would hold the test until the menu closes.
        if (withPopup) menu.popup(w.home()->mapToGlobal(QPoint(40, 40)));
        w.drain();
        // This makes sure that the menu really is open, or really is not. Without an active popup
        // the last row would fail, or pass, for the wrong reason.
        QCOMPARE(QApplication::activePopupWidget() != nullptr, withPopup);
        QTest::keyClick(probe, Qt::Key_Escape);
        w.drain();
        menu.close();
        QCOMPARE(w.mainNav() ? w.mainNav()->depth() : 0, pagesAfter);
        QCOMPARE(w.state().sideSearch.has_value(), searchAfter);
        QCOMPARE(probe->escapes, passedOn ? 1 : 0);
    }

    void escapeAskesThePageToGo() {
        // A page that refuses keeps its place, and the key is still taken.
        class Refusing : public KeyProbe, public PageGuard {
        public:
            bool allowPop() override { return false; }
        };
        HomeWorld w;
        openPage(w.home()->panel(), new Refusing);
        auto* probe = new KeyProbe(w.home()->panel());
        w.drain();
        QTest::keyClick(probe, Qt::Key_Escape);
        w.drain();
        // Depth 2 shows that the page stayed, and the count of 0 that its refusal did not send the
        // key on to the panel.
        QCOMPARE(w.mainNav()->depth(), 2);
        QCOMPARE(probe->escapes, 0);
    }

    // ---- achievements

    void unlockedText_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("prefixed") << "Achievement: First Blood"
                                  << "First Blood";
        QTest::newRow("plain") << "Night Owl"
                               << "Night Owl";
        // Only a prefix at the very start is cut. A title that merely contains the words keeps
        // them, and a title that is nothing but the prefix gives an empty text.
        QTest::newRow("prefix inside") << "The Achievement: Grind"
                                       << "The Achievement: Grind";
        QTest::newRow("prefix alone") << "Achievement: "
                                      << "";
    }
    void unlockedText() {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        Notice n;
        n.title = title;
        // The namespace picks the function under test, since the slot itself is called
        // unlockedText.
        QCOMPARE(zendrel::unlockedText(n), shown);
    }

    void anUnlockStaysUntilViewed() {
        HomeWorld w;
        Notice n;
        n.id = 7;
        n.kind = QStringLiteral("achievement");
        n.title = QStringLiteral("Achievement: First Blood");
        w.state().achievementNotice.set(n);
        w.drain();
        QWidget* message = w.shown("unlocked-7");
        QVERIFY(message);
        QCOMPARE(message->findChild<QLabel*>("unlocked-text")->text(),
                 QStringLiteral("Achievement unlocked: First Blood"));
        // It waits through other changes and the toast's time.
        w.f.clock.advance(60000);
        w.notify();
        QVERIFY(w.shown("unlocked-7"));

        // Viewing does two things: the message goes, and the achievements open as a page of the
        // main column.
        w.click(QStringLiteral("unlocked-view"));
        QVERIFY(!w.shown("unlocked-7"));
        QCOMPARE(w.mainNav()->currentPage()->objectName(), QStringLiteral("achievements-screen"));
        // A change to none shows nothing.
        w.state().achievementNotice.set(std::nullopt);
        w.drain();
        // findChild also finds widgets that are hidden, so this asks for more than the earlier
        // check: the message has to be gone, not just out of sight.
        QVERIFY(!w.home()->findChild<QWidget*>("unlocked-7"));
    }

    // It stays until dismissed, so it shows above the wide layout's
    // composer, whose field and Send stay in reach (the narrow layout's
    // conversation is a page over the home and its message).
    void anUnlockKeepsClearOfTheComposer() {
        HomeWorld w(1100);
        HomeScreen::openChat(w.home()->panel(), networkChannel(QStringLiteral("general")));
        w.drain();
        Notice n;
        n.id = 8;
        n.kind = QStringLiteral("achievement");
        n.title = QStringLiteral("Achievement: Night Owl");
        w.state().achievementNotice.set(n);
        w.drain();
        QWidget* message = w.shown("unlocked-8");
        QVERIFY(message);
        Composer* composer = w.shownComposer();
        QVERIFY(composer);
        // The message and the composer have different parents, so both are mapped to the app's
        // coordinates before they are compared.
        const QRect bar(message->mapTo(w.app.get(), QPoint()), message->size());
        const QRect field(composer->mapTo(w.app.get(), QPoint()), composer->size());
        // QRect::bottom() is the last row inside the rectangle, top + height - 1. A message at 100
        // that is 40 high ends at 139, so a composer starting at 140 passes: they may touch but
        // not share a row.
        QVERIFY(bar.bottom() < field.top());
        auto* send = composer->findChild<QWidget*>(QStringLiteral("send"));
        // childAt gives the innermost widget at that point, which may be a child of the Send
        // button. Both count as reaching Send, while a message lying over it would be hit instead.
        QWidget* hit = w.app->childAt(send->mapTo(w.app.get(), send->rect().center()));
        QVERIFY(hit == send || send->isAncestorOf(hit));
        // Without a composer on screen it goes back to the foot.
        HomeScreen::openHome(w.home()->panel());
        w.drain();
        QVERIFY(!w.shownComposer());
        // The last row of the parent is height - 1, so a bottom of height - 13 leaves 12 pixels
        // free below the message.
        QCOMPARE(message->geometry().bottom(), message->parentWidget()->height() - 13);
    }

    // ---- What's new and the welcome

    void releaseNotesTable() {
        const QStringList versions{"0.2.68", "0.2.67", "0.2.66", "0.2.65", "0.2.64", "0.2.63",
                                   "0.2.62", "0.2.61", "0.2.60", "0.2.59", "0.2.58", "0.2.57",
                                   "0.2.56", "0.2.55", "0.2.54", "0.2.53", "0.2.52", "0.2.51"};
        // The counts belong to the versions above by position, newest first. A new release needs
        // an entry at the front of both lists and a new total below, which is the sum of these 18
        // numbers, 63.
        const QList<int> counts{1, 1, 1, 1, 2, 7, 2, 4, 2, 8, 4, 2, 8, 2, 2, 10, 1, 5};
        QStringList keys;
        QList<int> sizes;
        int total = 0;
        for (const ReleaseNotes& r : releaseNotes()) {
            keys << r.version;
            sizes << int(r.notes.size());
            total += int(r.notes.size());
            for (const QString& note : r.notes) QVERIFY(!note.trimmed().isEmpty());
        }
        QCOMPARE(keys, versions);
        QCOMPARE(sizes, counts);
        QCOMPARE(total, 63);
        // The newest notes have to be those of the running version, so raising appVersion without
        // writing notes for it fails here.
        QCOMPARE(releaseNotes().first().version, appVersion);
        QVERIFY(notesOf(appVersion).first().startsWith("Speaker mode: "));
        // A version without notes gives an empty list, so a caller has to check before taking its
        // first note.
        QVERIFY(notesOf("0.1.0").isEmpty());
    }

    void whatsNewShowsOnceAndStoresTheVersion_data() {
        QTest::addColumn<QString>("closeBy");
        QTest::newRow("got it") << "got-it";
        QTest::newRow("escape") << "escape";
    }
    void whatsNewShowsOnceAndStoresTheVersion() {
        QFETCH(QString, closeBy);
        HomeWorld w;
        Q_EMIT w.state().whatsNewDue();
        w.drain();
        QWidget* dialog = w.topOverlay();
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QWidget*>("whats-new"));
        QCOMPARE(dialog->findChild<QLabel*>("whats-new-title")->text(),
                 QStringLiteral("What's new"));
        const auto notes = dialog->findChildren<QLabel*>("whats-new-note");
        // The dialog lists the notes of the running version alone, and the table gives that
        // version one note. This number has to change together with the first count in the table.
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first()->text(), QStringLiteral("• ") + notesOf(appVersion).first());
        // The version is not stored while the dialog is still open. It is stored on closing,
        // whichever way that is done, so a dialog that was never closed can be shown again.
        QVERIFY(!await(w.f.backend->seenVersion()));

        // A rebuild while the dialog is up must leave the same dialog on top, not put a second one
        // over it.
        w.notify();
        QCOMPARE(OverlayRoute::topOf(w.app.get())->content(), dialog);

        if (closeBy == QLatin1String("got-it")) {
            w.click(QStringLiteral("whats-new-got-it"));
        } else {
            QTest::keyClick(OverlayRoute::topOf(w.app.get()), Qt::Key_Escape);
        }
        w.drain();
        QVERIFY(!w.topOverlay());
        QCOMPARE(await(w.f.backend->seenVersion()), std::optional<QString>(appVersion));
        // The last rebuild checks that closing has settled the matter: the same state announced
        // again brings no new dialog.
        w.notify();
        QVERIFY(!w.topOverlay());
    }

    void aFirstStartShowsNoWhatsNew() {
        HomeWorld w;
        Q_EMIT w.state().welcomeDue();
        w.drain();
        // The welcome tour instead.
        QWidget* top = w.topOverlay();
        QVERIFY(top);
        QVERIFY(top->findChild<QWidget*>(QStringLiteral("welcome")));
        QVERIFY(!top->findChild<QWidget*>(QStringLiteral("whats-new")));
        QVERIFY(top->objectName() != QLatin1String("whats-new"));
    }

    void aScreenGoneBeforeTheFrameShowsNeither() {
        HomeWorld w;
        Q_EMIT w.state().whatsNewDue();
        Q_EMIT w.state().welcomeDue();
        HomeScreen* home = w.home();
        // Both signals have been sent, but their dialogs wait for a later frame. The home is
        // rebuilt and then deleted before that frame comes, so the waiting work has to notice that
        // its screen is gone. The world's home must not be used after this.
        home->rebuildNow();
        delete home;
        w.drain();
        QVERIFY(!w.topOverlay());
        // Nothing was shown, so nothing may be stored either, or the member would miss the notes
        // at the next start.
        QVERIFY(!await(w.f.backend->seenVersion()));
    }

    // ---- the tour

    void screenshots() {
        {
            // Each block has a world of its own, which is gone before the next is built, so a
            // picture cannot carry over a call, a notice or a dialog from the one before.
            HomeWorld w(1180, 740);
            await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
            await(HomeScreen::openChat(w.home()->panel(), networkChannel("announcements")));
            w.state().voiceError = QStringLiteral("Voice is unavailable right now.");
            w.notify();
            QVERIFY(w.save(QStringLiteral("home_wide")));
            await(HomeScreen::openHome(w.home()));
            await(HomeScreen::openChat(w.home()->panel(), DmNarrow({mira})));
            QVERIFY(w.save(QStringLiteral("home_wide_dms")));
        }
        {
            HomeWorld w(1100, 720);
            callOverConversation(w);
            QVERIFY(w.save(QStringLiteral("home_wide_call_panel")));
        }
        {
            HomeWorld w(420, 760);
            QVERIFY(w.save(QStringLiteral("home_narrow")));
            auto chat = HomeScreen::openChat(w.home()->panel(), networkChannel("general"));
            QVERIFY(w.save(QStringLiteral("home_narrow_chat")));
            // The narrow conversation's task ends with its page, so the page is popped after the
            // picture is taken and the task awaited then. The wide pictures above can await
            // openChat at once.
            w.root()->pop();
            await(chat);
        }
        {
            HomeWorld w(1000, 700);
            Q_EMIT w.state().whatsNewDue();
            w.drain();
            QVERIFY(w.save(QStringLiteral("home_whats_new")));
        }
        {
            HomeWorld w(1000, 700);
            Notice n;
            n.id = 3;
            n.title = QStringLiteral("Achievement: Night Owl");
            w.state().achievementNotice.set(n);
            QVERIFY(w.save(QStringLiteral("home_achievement_unlocked")));
        }
    }
};

// The class is declared in a .cpp with Q_OBJECT, so the generated moc file has to be included at
// the end, after the full definition of the class that it refers to.
ZENDREL_TEST_MAIN(TestHomeScreen)

}  // namespace test_home_screen

#include "test_home_screen.moc"
