// The root view: the page for each phase, pages closing when the connection
// goes, the scopes with and without a desktop layer, the lifecycle and the
// licence entries.
#include "api/backend.h"
#include "desktop/desktop_scope.h"
#include "desktop/desktop_state.h"
#include "state/app_state.h"
#include "support/memory_store.h"
#include "support/screens.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "ui/drain.h"
#include "ui/home/home_screen.h"
#include "ui/home/root.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/settings/desktop_frame.h"
#include "ui/settings/licences_page.h"
#include "ui/voice/ringing.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace test_sign_in_root {

using namespace zendrel;
using namespace zendrel::test;

// Nobody signs in here. The tests write the phase, snapshot and error into AppState themselves,
// emit changed() and look at what the root made of it. A rebuild follows the signal later, so they
// either call rebuildNow() or wait with QTRY_ macros.
class TestSignInRoot : public QObject {
    Q_OBJECT

    struct World {
        TestClock clock;
        // Nothing listens here: no request of these tests may reach a service.
        RealBackend backend{
            std::make_unique<MemoryStore>(), clock,
            BackendConfig{"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"}};
        // Built from the backend and clock above, so it has to stay declared after them.
        AppState state{backend, nullptr, clock};
        // Stays null without a desktop layer, and the app is then given that null.
        std::unique_ptr<DesktopState> desktop;
        std::unique_ptr<ZendrelApp> app;

        explicit World(bool withDesktop = false) {
            if (withDesktop) desktop = std::make_unique<DesktopState>(state, nullptr);
            app = std::make_unique<ZendrelApp>(state, desktop.get());
            app->resize(900, 700);
            app->show();
        }
        // The widgets go first, while the state and the desktop state they were given still exist.
        ~World() { app.reset(); }
        // Snapshot and error have to be written before this call, so that the root sees the whole
        // new situation in one change.
        void set(Phase phase) {
            state.phase = phase;
            Q_EMIT state.changed();
        }
        QWidget* page() const { return app->root()->page(); }
    };

private Q_SLOTS:
    // The connecting phase gives a splash with or without a snapshot or an error. The text appears
    // only when both are missing, as in a first connect; the other splash rows expect it empty.
    void pageForEachPhase_data() {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("snapshot");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("splashText");
        const QString connecting = QStringLiteral("Connecting to the Zendrel…");
        QTest::newRow("signed out") << Phase::signedOut << false << false << "sign-in-screen"
                                    << "";
        QTest::newRow("ready") << Phase::ready << true << false << "call-watcher"
                               << "";
        QTest::newRow("offline") << Phase::offline << false << true << "offline"
                                 << "";
        QTest::newRow("starting") << Phase::starting << false << false << "splash"
                                  << "";
        QTest::newRow("first connect")
            << Phase::connecting << false << false << "splash" << connecting;
        QTest::newRow("try again after an error") << Phase::connecting << false << true << "splash"
                                                  << "";
        QTest::newRow("reconnect with a snapshot") << Phase::connecting << true << false << "splash"
                                                   << "";
    }
    void pageForEachPhase() {
        QFETCH(Phase, phase);
        QFETCH(bool, snapshot);
        QFETCH(bool, error);
        QFETCH(QString, page);
        QFETCH(QString, splashText);
        World w;
        // An empty snapshot will do, since the root's choice depends on there being one and not on
        // its contents.
        if (snapshot) w.state.snapshot = std::make_shared<Snapshot>();
        if (error)
            w.state.error =
                QStringLiteral("Couldn't reach the Zendrel. Check your connection and try again.");
        w.set(phase);
        w.app->root()->rebuildNow();
        QCOMPARE(w.page()->objectName(), page);
        QVERIFY(w.page()->isVisible());
        // The cast gives null for the other pages, so the text is compared only where there is a
        // splash.
        if (auto* splash = qobject_cast<_Splash*>(w.page())) QCOMPARE(splash->text(), splashText);
        if (phase == Phase::ready) {
            // The call watcher around the desktop watcher around the home screen.
            auto* watcher = qobject_cast<CallWatcher*>(w.page());
            auto* desktop = qobject_cast<DesktopWatcher*>(watcher->child());
            QVERIFY(desktop);
            QVERIFY(qobject_cast<HomeScreen*>(desktop->child()));
        }
    }

    void samePageStaysAcrossChanges() {
        World w;
        w.set(Phase::signedOut);
        w.app->root()->rebuildNow();
        QWidget* first = w.page();
        w.state.error = QStringLiteral("Not signed in");
        Q_EMIT w.state.changed();
        w.app->root()->rebuildNow();
        // Comparing pointers shows that the page was kept and not replaced by an equal one, which
        // would lose what the user had typed.
        QCOMPARE(w.page(), first);

        // The splash keeps its page and changes its text.
        w.state.error.reset();
        w.set(Phase::connecting);
        w.app->root()->rebuildNow();
        auto* splash = qobject_cast<_Splash*>(w.page());
        QCOMPARE(splash->text(), QStringLiteral("Connecting to the Zendrel…"));
        // A snapshot turns the first connect into a reconnect, so the text goes while the widget
        // stays.
        w.state.snapshot = std::make_shared<Snapshot>();
        Q_EMIT w.state.changed();
        w.app->root()->rebuildNow();
        QCOMPARE(w.page(), splash);
        QCOMPARE(splash->text(), QString());
    }

    void leavingReadyClosesPagesAndOverlays() {
        World w;
        w.state.snapshot = std::make_shared<Snapshot>();
        w.set(Phase::ready);
        QTRY_COMPARE(w.page()->objectName(), QStringLiteral("call-watcher"));
        PageNavigator* nav = w.app->navigator();
        nav->push(new QLabel("a page"));
        nav->push(new QLabel("another"));
        showDialog(w.page(), new QLabel("a dialog"));
        // The root's own page and the two labels make 3; the open dialog is an overlay and does
        // not add to the depth.
        QCOMPARE(nav->depth(), 3);
        QVERIFY(OverlayRoute::topOf(w.app.get()));
        // Changes while ready leave them alone.
        Q_EMIT w.state.changed();
        // Lets pending work run first, so that pages closed by a delayed reaction would be noticed
        // here.
        drainUi(&w.clock);
        QCOMPARE(nav->depth(), 3);
        QVERIFY(OverlayRoute::topOf(w.app.get()));

        w.set(Phase::offline);
        // Back to the root's own page alone: both pushed pages and the dialog belong to the
        // session that has ended.
        QTRY_COMPARE(nav->depth(), 1);
        QTRY_VERIFY(!OverlayRoute::topOf(w.app.get()));
        QTRY_COMPARE(w.page()->objectName(), QStringLiteral("offline"));
        QVERIFY(w.page()->isVisible());
    }

    // While signing out the root says so over everything of the session.
    void signingOutShowsItOverThePages() {
        World w;
        w.state.snapshot = std::make_shared<Snapshot>();
        w.set(Phase::ready);
        QTRY_COMPARE(w.page()->objectName(), QStringLiteral("call-watcher"));
        PageNavigator* nav = w.app->navigator();
        nav->push(new QLabel("settings"));
        QCOMPARE(nav->depth(), 2);
        // The phase stays ready throughout, so this flag has to win over it when the page is
        // chosen.
        w.state.signingOut = true;
        Q_EMIT w.state.changed();
        QTRY_COMPARE(nav->depth(), 1);
        QCOMPARE(w.page()->objectName(), QStringLiteral("splash"));
        QCOMPARE(qobject_cast<_Splash*>(w.page())->text(), QStringLiteral("Signing out…"));
        QVERIFY(w.page()->isVisible());
        // The picture wears the program's look; the rest of this file keeps Qt's own.
        loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS));
        const ZendrelTheme theme = zendrelTheme();
        w.app->setPalette(theme.palette);
        w.app->setFont(theme.font);
        w.app->setStyleSheet(theme.styleSheet);
        drainUi(&w.clock);
        // Lets running animations finish, so the picture shows the final look and not a moment in
        // between.
        settleAnimations(w.app.get());
        QVERIFY(w.app->grab().save(test::screenFile(QStringLiteral(ZENDREL_TEST_OUT),
                                                    QStringLiteral("root_signing_out"))));
    }

    void offlinePage() {
        World w;
        w.set(Phase::offline);
        w.app->root()->rebuildNow();
        auto* text = w.page()->findChild<QLabel*>("offline-error");
        // With no error in the state the page falls back on a sentence of its own.
        QCOMPARE(text->text(), QStringLiteral("Couldn't reach the Zendrel."));
        w.state.error = QStringLiteral("HTTP 502");
        Q_EMIT w.state.changed();
        // The label found earlier is read again, so the page must update its text in place and not
        // be rebuilt.
        QTRY_COMPARE(text->text(), QStringLiteral("HTTP 502"));
        QCOMPARE(w.page()->findChild<QPushButton*>("offline-retry")->text(),
                 QStringLiteral("Try again"));
        QCOMPARE(w.page()->findChild<QPushButton*>("offline-sign-out")->text(),
                 QStringLiteral("Sign out"));
    }

    void scopesWithAndWithoutDesktop() {
        World plain;
        plain.set(Phase::signedOut);
        plain.app->root()->rebuildNow();
        QCOMPARE(DesktopScope::maybeOf(plain.page()), nullptr);
        QVERIFY(!plain.app->findChild<DesktopFrame*>());
        QVERIFY(!plain.state.desktop);
        // The addresses are compared, as the scope has to hand out this very state and not a copy.
        QCOMPARE(&AppScope::read(plain.page()), &plain.state);

        World desk(true);
        desk.set(Phase::signedOut);
        desk.app->root()->rebuildNow();
        QCOMPARE(DesktopScope::maybeOf(desk.page()), desk.desktop.get());
        auto* frame = desk.app->findChild<DesktopFrame*>();
        QVERIFY(frame);
        // The frame goes around the navigator, so pushed pages appear inside it and do not cover
        // it.
        QVERIFY(frame->isAncestorOf(desk.app->navigator()));
        // Nothing in this test sets the flag; it follows from building the world with a desktop
        // layer.
        QVERIFY(desk.state.desktop);
        QCOMPARE(&AppScope::read(desk.page()), &desk.state);
    }

    void scopeOfRegistersOnceAndReadNever() {
        World w;
        // The view needs a parent inside the app, because the scope is found by going up through
        // the parents.
        auto* view = new QWidget(w.app->navigator()->currentPage());
        int rebuilt = 0;
        // The same view asks twice with two callbacks. A single changed() must then add 1 to the
        // count and not 2.
        QCOMPARE(&AppScope::of(view, aspect::community, [&] { ++rebuilt; }), &w.state);
        QCOMPARE(&AppScope::of(view, aspect::community, [&] { ++rebuilt; }), &w.state);
        auto* other = new QWidget(w.app->navigator()->currentPage());
        AppScope::read(other);
        // Only a change of what the view reads wakes it.
        Q_EMIT w.state.changed(aspect::typing | aspect::people);
        // Typing and people do not include community, so the view sleeps through that change;
        // changed() without an argument reaches it.
        QCOMPARE(rebuilt, 0);
        Q_EMIT w.state.changed();
        QCOMPARE(rebuilt, 1);

        // A widget without a parent has no scope above it, and both look-ups answer that with an
        // exception instead of null.
        QWidget outside;
        QVERIFY_THROWS_EXCEPTION(StateError, AppScope::read(&outside));
        QVERIFY_THROWS_EXCEPTION(StateError, AppScope::of(&outside, aspect::all, [] {}));
    }

    void lifecycleSetsForeground() {
        World w;
        // Called directly, so the test does not depend on the window system really changing the
        // application's state.
        w.app->lifecycleChanged(Qt::ApplicationInactive);
        QVERIFY(!w.state.foreground);
        w.app->lifecycleChanged(Qt::ApplicationActive);
        QVERIFY(w.state.foreground);
        w.app->lifecycleChanged(Qt::ApplicationHidden);
        QVERIFY(!w.state.foreground);
        QCOMPARE(w.app->windowTitle(), QStringLiteral("The Zendrel"));
    }

    void licencesInOrderAndOnlyWhenAsked() {
        // The registry is shared by the whole process, so it is emptied before the test to start
        // from a known list.
        LicenseRegistry::reset();
        int asked = 0;
        // The callback holds a reference to the local counter, so the reset at the end also keeps
        // it from being called after the counter is gone.
        LicenseRegistry::addLicense([&] {
            ++asked;
            return QList<LicenseEntry>{{"first", "a"}};
        });
        _registerFontLicences(QStringLiteral(ZENDREL_TEST_ASSETS));
        // Registering must not run the callbacks; only entries() does, and a single time here.
        QCOMPARE(asked, 0);
        const QList<LicenseEntry> entries = LicenseRegistry::entries();
        QCOMPARE(asked, 1);
        QStringList packages;
        for (const LicenseEntry& e : entries) packages << e.package;
        // The packages come out in the order they were registered, with the test's own entry
        // first.
        QCOMPARE(packages, (QStringList{"first", "Outfit", "JetBrains Mono", "Cinzel",
                                        "livekit-client (calls)", "Qt WebEngine"}));
        // Entries 1 to 3 are the fonts Outfit, JetBrains Mono and Cinzel. Entry 0 is the test's
        // own, and the last two are not fonts.
        for (int i = 1; i <= 3; ++i) {
            QVERIFY2(entries[i].text.contains("SIL OPEN FONT LICENSE", Qt::CaseInsensitive),
                     qPrintable(entries[i].package));
        }
        LicenseRegistry::reset();
    }
};

// As the class is defined in a .cpp file, its .moc has to be included below, after the definition.
ZENDREL_TEST_MAIN(TestSignInRoot)

}  // namespace test_sign_in_root

#include "test_sign_in_root.moc"
