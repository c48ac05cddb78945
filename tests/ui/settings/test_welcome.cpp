// The welcome tour: its six topics, where the rows with an action lead (after
// closing the dialog and any page above the home screen), the rules link.
#include "support/await.h"
#include "support/test_main.h"
#include "support/url_recorder.h"
#include "ui/common/home_routes.h"
#include "ui/home_world.h"
#include "ui/people/friends_screen.h"
#include "ui/settings/welcome.h"

#include <QDesktopServices>

namespace test_welcome {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Draining first lets the overlay appear before it is looked up. The result is null when no
// overlay is open or the one on top holds no widget named welcome; tests that ignore it depend on
// their later clicks and checks.
QWidget* openWelcome(HomeWorld& w) {
    showWelcome(w.home());
    w.drain();
    QWidget* top = w.topOverlay();
    return top ? top->findChild<QWidget*>(QStringLiteral("welcome")) : nullptr;
}

}  // namespace

class TestWelcome : public QObject {
    Q_OBJECT

    UrlRecorder urls;

private Q_SLOTS:
    // From here on Qt hands each https link to the recorder's open slot instead of the desktop's
    // browser. The handler is global to the process, so cleanupTestCase unsets it while the
    // recorder still exists.
    void initTestCase() {
        useHomeTheme();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // Runs before each test function and data row, so a count of opened links covers that row
    // alone.
    void init() { urls.opened.clear(); }

    // Both lists are filled in the order welcomeTopics() gives, so a reordered topic fails as well
    // as a missing one. Only voice is absent from the second list.
    void topics() {
        QStringList ids;
        QStringList withAction;
        for (const WelcomeTopic& t : welcomeTopics()) {
            ids << t.id;
            if (t.action) withAction << t.id;
        }
        QCOMPARE(ids, (QStringList{"chat", "lfg", "servers", "friends", "voice", "requests"}));
        QCOMPARE(withAction, (QStringList{"chat", "lfg", "servers", "friends", "requests"}));
    }

    void showsAndCloses_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("narrow") << 420;
    }
    void showsAndCloses() {
        QFETCH(int, width);
        HomeWorld w(width, 800);
        QWidget* dialog = openWelcome(w);
        QVERIFY(dialog);
        for (const WelcomeTopic& t : welcomeTopics()) {
            QWidget* row = dialog->findChild<QWidget*>(QStringLiteral("welcome-") + t.id);
            QVERIFY(row);
            // Checked both ways: a row with an action must have the chevron, and one without must
            // not.
            QCOMPARE(row->findChild<QWidget*>(QStringLiteral("welcome-chevron")) != nullptr,
                     bool(t.action));
        }
        // Each row needs its own picture name, or the second would overwrite the first: 1280 saves
        // welcome-wide, 420 saves welcome-narrow.
        QVERIFY(w.save(width > 840 ? QStringLiteral("welcome-wide")
                                   : QStringLiteral("welcome-narrow")));
        w.click(QStringLiteral("welcome-done"));
        QVERIFY(!w.topOverlay());
    }

    void voiceRowKeepsTheDialog() {
        HomeWorld w(1100);
        openWelcome(w);
        w.click(QStringLiteral("welcome-voice"));
        QVERIFY(w.topOverlay());
    }

    void rulesLeaveTheDialogOpen() {
        HomeWorld w(1100);
        openWelcome(w);
        w.click(QStringLiteral("welcome-rules"));
        // A failed comparison leaves the test here, so the index below is never read from an empty
        // list.
        QCOMPARE(urls.opened.size(), 1);
        QVERIFY(urls.opened[0].toString().endsWith(QStringLiteral("/rules/")));
        QVERIFY(w.topOverlay());
    }

    void sayHelloOpensGeneral() {
        HomeWorld w(1100);
        // Starts on another server, so the slug compared at the end shows that the row switched
        // servers.
        w.state().selectServer(QStringLiteral("brisko-industries"));
        w.drain();
        openWelcome(w);
        w.click(QStringLiteral("welcome-chat"));
        // The narrow may be set some time after the click, so it is awaited on the fixture's
        // clock. It is optional and must be tested before its key is read.
        QVERIFY(waitFor(
            [&] {
                return w.state().narrow.has_value() &&
                       w.state().narrow->key() == networkChannel("general").key();
            },
            w.f.clock));
        QVERIFY(!w.topOverlay());
        QCOMPARE(w.state().serverSlug, QStringLiteral("zendrel-gaming-network"));
    }

    void sayHelloWithoutTheStreamOnlyCloses() {
        HomeWorld w(600);
        // Without this id the row has no channel to open. It has to go before the click that would
        // look for it.
        w.state().snapshot->streamIds.remove(QStringLiteral("zendrel-gaming-network"));
        openWelcome(w);
        // Taken while the dialog is open; the same depth after the click means no page was pushed.
        const int depth = w.root()->depth();
        w.click(QStringLiteral("welcome-chat"));
        QVERIFY(!w.topOverlay());
        QCOMPARE(w.root()->depth(), depth);
        QVERIFY(!w.state().narrow);
    }

    void addFriendsClosesPagesAbove_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1100;
        QTest::newRow("narrow") << 600;
    }
    void addFriendsClosesPagesAbove() {
        QFETCH(int, width);
        HomeWorld w(width);
        openSettingsScreen(w.home());
        w.drain();
        QVERIFY(w.shown(QStringLiteral("settings-screen")));
        // Opened from the settings page, not from home, so the action has a page above the home
        // screen to close.
        showWelcome(w.shown(QStringLiteral("settings-screen")));
        w.drain();
        QVERIFY(w.topOverlay());
        w.click(QStringLiteral("welcome-friends"));
        QVERIFY(!w.topOverlay());
        QVERIFY(!w.shown(QStringLiteral("settings-screen")));
        // The cast gives null for a widget of another type, so the check below covers the screen's
        // class as well as its presence.
        auto* friends = qobject_cast<FriendsScreen*>(w.shown(QStringLiteral("friends-screen")));
        QVERIFY(friends);
        QCOMPARE(friends->currentTab(), int(FriendsScreen::add));
    }

    void requestsOpenTheGameRequestsTab() {
        HomeWorld w(1100);
        openWelcome(w);
        w.click(QStringLiteral("welcome-requests"));
        QWidget* lfg = w.shown(QStringLiteral("lfg-screen"));
        QVERIFY(lfg);
        // An unset property would read as 0, so 2 can only come from a tab that was really set.
        QCOMPARE(lfg->property("tab").toInt(), 2);
        // An invalid variant means the property was never set, which differs from one holding an
        // empty value.
        QVERIFY(!lfg->property("session").isValid());
    }
};

ZENDREL_TEST_MAIN(TestWelcome)

}  // namespace test_welcome

#include "test_welcome.moc"
