// The sign-in and sign-up screens over the real state and backend, against
// the loopback chat server and account service.
#include "api/backend.h"
#include "state/app_state.h"
#include "support/account_service_double.h"
#include "support/chat_server_double.h"
#include "support/dead_port.h"
#include "support/memory_store.h"
#include "support/screens.h"
#include "support/test_main.h"
#include "support/url_recorder.h"
#include "support/virtual_clock.h"
#include "ui/home/root.h"
#include "ui/home/sign_in_screen.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace test_sign_in {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The same two strings set up the service's answers, hold its requests and count what arrived, so
// an edit here moves all three together.
const QString signupPath = QStringLiteral("/api/auth/signup");
const QString platformsPath = QStringLiteral("/api/auth/signup/platforms");

// The sign-in screen decides from this answer whether to offer an account, and the invite flag
// decides whether the form has an invite field: platforms(true) gives no su-invite,
// platforms(true, true) does.
HttpAnswer platforms(bool enabled, bool invite = false) {
    return HttpAnswer::json(
        QJsonObject{{"ok", true}, {"enabled", enabled}, {"invite_required", invite}});
}

}  // namespace

// The tests build a fresh World, drive the widgets by object name and then check both the state
// and the requests the doubles recorded. What follows from an HTTP answer is awaited with QTRY_
// macros, because answers arrive through the event loop; what a click does on the spot is checked
// with a plain QCOMPARE or QVERIFY.
class TestSignIn : public QObject {
    Q_OBJECT

    struct World {
        // Declaration order matters: the clock and the servers come first, so they exist before
        // the backend, state and app that are built on them and are destroyed after those.
        TestClock clock;
        ChatServerDouble chat;
        AccountServiceDouble account;
        std::unique_ptr<RealBackend> backend;
        std::unique_ptr<AppState> state;
        std::unique_ptr<ZendrelApp> app;

        // Borrowed, not owned: the store is handed over to the backend, so this pointer must not
        // be used once the backend is gone.
        MemoryStore* store = nullptr;

        // A member rather than a local of the constructor, so that it lasts as long as the backend
        // configured with its address.
        DeadPort dead;

        // With holdInfo the service keeps back its answer about sign-up until a test releases it.
        // With chatUnreachable the chat address alone is the dead one; the account service still
        // answers.
        explicit World(const HttpAnswer& info = platforms(true), bool holdInfo = false,
                       bool chatUnreachable = false) {
            // The hold and the answer for this path have to be in place before the app is shown,
            // because the sign-in screen asks without being told to.
            if (holdInfo) account.hold("GET", platformsPath);
            chat.addAccount("ada@zendrel.test", "right-password", "key-1");
            chat.setMe(1, "Ada Lovelace", "ada@zendrel.test");
            chat.addSubscription(12, "zendrel-gaming-network", {1});
            account.on("GET", platformsPath, info);
            auto memory = std::make_unique<MemoryStore>();
            // Taken before the move into the backend below, which leaves the unique_ptr empty.
            store = memory.get();
            backend = std::make_unique<RealBackend>(
                std::move(memory), clock,
                BackendConfig{chatUnreachable ? dead.base() : chat.base(), account.base(),
                              account.base()});
            state = std::make_unique<AppState>(*backend, nullptr, clock);
            // Written straight to the field with no signal, which is enough because the app is
            // built afterwards and finds the phase already set. Tests can therefore look up the
            // e-mail field right after constructing a World.
            state->phase = Phase::signedOut;
            app = std::make_unique<ZendrelApp>(*state, nullptr);
            app->resize(1000, 760);
            app->show();
        }
        // The widgets go before the state they were given, and the state before the backend it
        // refers to; the backend itself is left to the members' own destruction.
        ~World() {
            app.reset();
            state.reset();
        }
        // Searches the whole widget tree and gives null when no object has both the name and the
        // type. Where a page may not be there yet, callers test the pointer before asking
        // isVisible().
        template <typename T = QWidget>
        T* find(const QString& key) const {
            return app->findChild<T*>(key);
        }
        SignInScreen* signIn() const { return find<SignInScreen>("sign-in-screen"); }
        // The state's fields are plain members, so a test that writes one has to send the signal
        // itself before the widgets take notice.
        void notify() { Q_EMIT state->changed(); }
    };

    // Shared by the whole test object, which is why init() empties it: links opened by one test
    // would otherwise count in the next.
    UrlRecorder urls;

private Q_SLOTS:
    void initTestCase() {
        loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS));
        zendrelTheme().apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        // Lets paths of the form assets:name resolve to the test assets directory.
        QDir::setSearchPaths(QStringLiteral("assets"), {QStringLiteral(ZENDREL_TEST_ASSETS)});
        // From here on, openUrl() for these two schemes calls the slot named open on the recorder
        // instead of starting a browser. The slot is found by its name at run time, so renaming it
        // would not be caught by the compiler.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &urls, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
    }
    // The handlers point at a member of this object, so they are removed before it is destroyed.
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Qt Test calls this before each test function, and again for each data row.
    void init() { urls.opened.clear(); }

    void connectingDisablesAndSignsInOnce() {
        World w;
        // The root puts the splash up while connecting; the screen on its own
        // still shows the state it is in.
        auto* holder = new QWidget;
        // The scope is put around the holder before the screen is created, so a look-up from the
        // screen through its parents meets this state.
        AppScope scope(*w.state, holder);
        auto* screen = new SignInScreen(holder);
        (new QVBoxLayout(holder))->addWidget(screen);
        scope.resize(800, 700);
        scope.show();
        // Searches the separate screen only, since the app has a sign-in screen with the same
        // names. The static_casts below are unchecked and rely on the names belonging to those
        // types.
        const auto key = [&](const char* k) { return screen->findChild<QWidget*>(k); };
        auto* password = static_cast<QLineEdit*>(key("password"));
        auto* button = static_cast<QPushButton*>(key("signin"));
        QTest::keyClicks(static_cast<QLineEdit*>(key("email")), "ada@zendrel.test");
        QTest::keyClicks(password, "right-password");
        // Holding the key request keeps the state at connecting for as long as the checks need.
        // The hold takes the full path, while requestsTo below is given it without /api/v1.
        w.chat.http().hold("POST", "/api/v1/fetch_api_key");

        QTest::mouseClick(button, Qt::LeftButton);
        // No waiting here: the phase has to change within the click itself, or a second press
        // could start another sign-in.
        QCOMPARE(w.state->phase, Phase::connecting);
        // Applies the change now instead of on a later turn of the event loop, so the checks below
        // see the new look.
        screen->rebuildNow();
        for (const char* k : {"email", "password", "signin", "forgot-password"}) {
            QVERIFY2(!key(k)->isEnabled(), k);
        }
        // The spinner takes the place of the label, so the button has no text while it is busy.
        QVERIFY(button->text().isEmpty());
        QVERIFY(key("signin-spinner")->isVisible());
        // Again, by the button and by Enter: the one sign-in under way is all.
        QTest::mouseClick(button, Qt::LeftButton);
        // The field is disabled and would ignore a typed Return, so the signal is emitted directly
        // to reach whatever the screen connected to it.
        Q_EMIT password->returnPressed();
        QTRY_COMPARE(w.chat.http().held("POST", "/api/v1/fetch_api_key"), 1);

        w.chat.http().release("POST", "/api/v1/fetch_api_key");
        QTRY_COMPARE(w.state->phase, Phase::ready);
        // Counted again once the sign-in is complete, so a second request that was merely late
        // would show up too.
        QCOMPARE(w.chat.requestsTo("POST", "/fetch_api_key").size(), 1);
        // Full decoding turns an escaped %40 back into @, so the comparison does not depend on how
        // the form was encoded.
        const QUrlQuery form = w.chat.requestsTo("POST", "/fetch_api_key").first().form();
        QCOMPARE(form.queryItemValue("username", QUrl::FullyDecoded),
                 QStringLiteral("ada@zendrel.test"));
        // The root follows the phase: home, and no sign-in screen of its own.
        QTRY_VERIFY(w.find("home-screen"));
        QVERIFY(!w.signIn());
    }

    void enterInPasswordSignsIn() {
        World w;
        // hasFocus() is true only in the active window, so the window has to be active before the
        // focus check below means anything.
        w.app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.app.get()));
        QTest::keyClicks(w.find<QLineEdit>("email"), "ada@zendrel.test");
        // Return in the e-mail field moves on to the password and does not submit; only the second
        // Return signs in.
        QTest::keyClick(w.find<QLineEdit>("email"), Qt::Key_Return);
        QVERIFY(w.find<QLineEdit>("password")->hasFocus());
        QTest::keyClicks(w.find<QLineEdit>("password"), "right-password");
        QTest::keyClick(w.find<QLineEdit>("password"), Qt::Key_Return);
        QTRY_COMPARE(w.state->phase, Phase::ready);
    }

    void signInWithoutSecureStorageSaysSo() {
        World w;
        // Set after the app is up but before the sign-in, so it is in force when there is a key to
        // keep. The sign-in must still reach ready, with the toast as the only sign of the
        // trouble.
        w.store->unavailable = true;
        QTest::keyClicks(w.find<QLineEdit>("email"), "ada@zendrel.test");
        QTest::keyClicks(w.find<QLineEdit>("password"), "right-password");
        QTest::mouseClick(w.find<QPushButton>("signin"), Qt::LeftButton);
        QTRY_COMPARE(w.state->phase, Phase::ready);
        QTRY_VERIFY(w.find("home-screen"));
        auto* toasts = w.app->findChild<ToastHost*>();
        QVERIFY(toasts);
        QTRY_COMPARE(toasts->currentText(),
                     QStringLiteral("Signed in, but this computer can't remember you: no secure "
                                    "storage is available."));
    }

    void failedSignInShowsTheServersWords() {
        World w;
        // The error label exists from the start and is merely hidden, so it can be asked for
        // without a null check.
        QVERIFY(!w.find("signin-error")->isVisible());
        QTest::keyClicks(w.find<QLineEdit>("email"), "ada@zendrel.test");
        QTest::keyClicks(w.find<QLineEdit>("password"), "wrong");
        QTest::mouseClick(w.find<QPushButton>("signin"), Qt::LeftButton);
        // A first sign-in clears the error: the root says what is going on.
        QTRY_VERIFY(w.find("splash"));
        QTRY_COMPARE(w.state->phase, Phase::signedOut);
        // The phase can change before the page does, so this waits for the screen to be back in
        // the tree first and then for its error to show.
        QTRY_VERIFY(w.signIn() && w.find("signin-error")->isVisible());
        QCOMPARE(w.find<QLabel>("signin-error")->text(),
                 QStringLiteral("Your username or password is incorrect"));
        // The button must have left its busy look completely: enabled, labelled again and without
        // the spinner.
        QVERIFY(w.find("signin")->isEnabled());
        QCOMPARE(w.find<QPushButton>("signin")->text(), QStringLiteral("Sign in"));
        QVERIFY(!w.find("signin-spinner")->isVisible());
    }

    // A failed sign-in brings the screen back as it was left: the e-mail and
    // the password typed, so trying again is one press.
    void failedSignInKeepsWhatWasTyped_data() {
        // The first row pairs the right password with a dead address, so only the connection can
        // be at fault; the second has a working server and a wrong password.
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("no network") << true << "right-password"
                                    << "Couldn't reach the Zendrel. Check your connection and try "
                                       "again.";
        QTest::newRow("refused") << false << "wrong"
                                 << "Your username or password is incorrect";
    }
    void failedSignInKeepsWhatWasTyped() {
        QFETCH(bool, unreachable);
        QFETCH(QString, password);
        QFETCH(QString, error);
        World w(platforms(true), false, unreachable);
        // A QPointer turns null if the screen is destroyed. The comparison further down therefore
        // fails for a rebuilt screen, even one that happened to get the same address.
        const QPointer<SignInScreen> screen = w.signIn();
        QTest::keyClicks(w.find<QLineEdit>("email"), "ada@zendrel.test");
        QTest::keyClicks(w.find<QLineEdit>("password"), password);
        QTest::mouseClick(w.find<QPushButton>("signin"), Qt::LeftButton);
        // Seeing the splash first proves that the sign-in screen was really replaced, so the
        // checks after it are about its return.
        QTRY_VERIFY(w.find("splash"));
        QTRY_COMPARE(w.state->phase, Phase::signedOut);
        QTRY_VERIFY(w.signIn() && w.signIn()->isVisible());
        QCOMPARE(w.find<QLabel>("signin-error")->text(), error);
        QCOMPARE(w.signIn(), screen.data());
        QCOMPARE(w.find<QLineEdit>("email")->text(), QStringLiteral("ada@zendrel.test"));
        QCOMPARE(w.find<QLineEdit>("password")->text(), password);
        QVERIFY(w.find("signin")->isEnabled());
        // Only the row without a network saves a picture; the refused one would show the same
        // layout with other words.
        if (unreachable) {
            QVERIFY(w.app->grab().save(
                screenFile(QStringLiteral(ZENDREL_TEST_OUT), "sign_in_unreachable")));
        }
    }

    void passwordShowsAndHides() {
        World w;
        auto* password = w.find<QLineEdit>("password");
        // The reveal control is a QAction, so it is triggered directly instead of clicked. Its
        // tooltip names what the next press does: Show password while hidden, Hide password while
        // shown.
        auto* reveal = w.signIn()->findChild<QAction*>("password-reveal");
        QVERIFY(reveal);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(reveal->toolTip(), QStringLiteral("Show password"));
        reveal->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(reveal->toolTip(), QStringLiteral("Hide password"));
        reveal->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
    }

    // Only a JSON true in a successful answer may show the button. The text "true", a true inside
    // a 500 and a body that is not JSON all count as not enabled.
    void createAccountOnlyWhenEnabled_data() {
        QTest::addColumn<HttpAnswer>("info");
        QTest::addColumn<bool>("shown");
        QTest::newRow("enabled") << platforms(true) << true;
        QTest::newRow("disabled") << platforms(false) << false;
        QTest::newRow("enabled only as text")
            << HttpAnswer::json(QJsonObject{{"enabled", "true"}}) << false;
        QTest::newRow("service failing")
            << HttpAnswer::json(QJsonObject{{"enabled", true}}, 500) << false;
        QTest::newRow("not JSON") << HttpAnswer::text("<html>") << false;
    }
    void createAccountOnlyWhenEnabled() {
        QFETCH(HttpAnswer, info);
        QFETCH(bool, shown);
        World w(info);
        // The info gets a value once the question is settled, also when the service failed.
        // Without this wait the rows expecting a hidden button would pass before any answer had
        // come.
        QTRY_VERIFY(w.signIn()->signupInfo().has_value());
        QCOMPARE(w.find("create-account")->isVisible(), shown);
        // One request per screen, also after a failure: by this point nothing has been asked
        // again.
        QCOMPARE(w.account.requestsTo("GET", platformsPath).size(), 1);
    }

    void createAccountHiddenWhileAsking() {
        World w(platforms(true), true);
        // Waits until the request has reached the service, so the hidden button below is checked
        // during the question and not before it.
        QTRY_COMPARE(w.account.held("GET", platformsPath), 1);
        QVERIFY(!w.signIn()->signupInfo());
        QVERIFY(!w.find("create-account")->isVisible());
        w.account.release("GET", platformsPath);
        QTRY_VERIFY(w.find("create-account")->isVisible());
    }

    void forgotPasswordOpensTheResetPage() {
        World w;
        QTest::mouseClick(w.find<QPushButton>("forgot-password"), Qt::LeftButton);
        // The reset page belongs to the chat server, so the link is built on its address and not
        // on the account service's.
        QCOMPARE(urls.opened, (QList<QUrl>{QUrl(w.chat.base() + "/accounts/password/reset/")}));
    }

    // --- sign-up -------------------------------------------------------------------

    void signUpInTwoStagesSignsIn() {
        World w;
        QTRY_VERIFY(w.find("create-account")->isVisible());
        w.chat.addAccount("new@zendrel.test", "long-enough", "key-2");
        // The three queued answers are used in order, one for each POST: 202 asks for the code,
        // 400 refuses it, and the last accepts it. The order here has to match the presses of
        // su-go below.
        w.account.enqueue("POST", signupPath,
                          HttpAnswer::json(QJsonObject{{"ok", false},
                                                       {"verify", true},
                                                       {"verification_id", "v-1"},
                                                       {"email", "new@zendrel.test"},
                                                       {"error", "We emailed you a code."}},
                                           202));
        w.account.enqueue(
            "POST", signupPath,
            HttpAnswer::json(
                QJsonObject{{"ok", false}, {"verify", true}, {"error", "That code isn't right."}},
                400));
        w.account.enqueue(
            "POST", signupPath,
            HttpAnswer::json(QJsonObject{{"ok", true}, {"email", "new@zendrel.test"}}));

        QTest::mouseClick(w.find<QPushButton>("create-account"), Qt::LeftButton);
        QTRY_VERIFY(w.find("sign-up-screen") && w.find("sign-up-screen")->isVisible());
        // Two pages: the one holding the sign-in screen and the sign-up page pushed over it.
        QCOMPARE(w.app->navigator()->depth(), 2);
        QVERIFY(!w.find("su-invite"));
        // One button serves both stages and only changes its label, so this pointer stays good
        // until the pages close.
        auto* go = w.find<QPushButton>("su-go");
        QCOMPARE(go->text(), QStringLiteral("Create account"));
        QVERIFY(w.find("su-rules")->isVisible());

        QTest::keyClicks(w.find<QLineEdit>("su-name"), "  New Person ");
        QTest::keyClicks(w.find<QLineEdit>("su-email"), "New@Zendrel.test");
        QTest::keyClicks(w.find<QLineEdit>("su-password"), "long-enough");
        // Without the hold the answer could come before the busy label and the disabled button are
        // seen.
        w.account.hold("POST", signupPath);
        QTest::mouseClick(go, Qt::LeftButton);
        QCOMPARE(go->text(), QStringLiteral("Working…"));
        QVERIFY(!go->isEnabled());
        QTRY_COMPARE(w.account.held("POST", signupPath), 1);
        w.account.release("POST", signupPath);

        // Second stage: the code, and no error for a first request of it.
        QTRY_VERIFY(w.find("su-code")->isVisible());
        QVERIFY(!w.find("su-error")->isVisible());
        QVERIFY(!w.find("su-name")->isVisible());
        QVERIFY(!w.find("su-rules")->isVisible());
        QCOMPARE(
            w.find<QLabel>("su-sent-to")->text(),
            QStringLiteral("We emailed a 6-digit code to new@zendrel.test. Enter it to finish."));
        QCOMPARE(go->text(), QStringLiteral("Finish"));
        QCOMPARE(w.find<QLineEdit>("su-code")->maxLength(), 6);
        const QJsonObject first = w.account.requestsTo("POST", signupPath).at(0).json().toObject();
        QCOMPARE(first.value("email").toString(), QStringLiteral("new@zendrel.test"));
        QCOMPARE(first.value("full_name").toString(), QStringLiteral("New Person"));
        // A missing key also reads as an empty string, so this accepts both a request without
        // invite and one with an empty invite.
        QCOMPARE(first.value("invite").toString(), QString());
        QVERIFY(!first.contains("verification_id"));
        QVERIFY(!first.contains("code"));

        // A wrong code: still the second stage, with the service's words.
        QTest::keyClicks(w.find<QLineEdit>("su-code"), "12-345");
        QTest::mouseClick(go, Qt::LeftButton);
        QTRY_VERIFY(w.find("su-error")->isVisible());
        QCOMPARE(w.find<QLabel>("su-error")->text(), QStringLiteral("That code isn't right."));
        QVERIFY(w.find("su-code")->isVisible());
        // The hyphen typed in 12-345 is dropped, so the service gets 12345. The verification id
        // comes from the first answer and has to be remembered, as the 400 does not repeat it and
        // the third request still needs it.
        const QJsonObject second = w.account.requestsTo("POST", signupPath).at(1).json().toObject();
        QCOMPARE(second.value("verification_id").toString(), QStringLiteral("v-1"));
        QCOMPARE(second.value("code").toString(), QStringLiteral("12345"));

        // The right one: the account exists, the member is signed in, the pages go.
        w.find<QLineEdit>("su-code")->setText("123456");
        QTest::mouseClick(go, Qt::LeftButton);
        QTRY_COMPARE(w.state->phase, Phase::ready);
        QTRY_VERIFY(w.find("home-screen"));
        QTRY_COMPARE(w.app->navigator()->depth(), 1);
        QCOMPARE(w.account.requestsTo("POST", signupPath)
                     .at(2)
                     .json()
                     .toObject()
                     .value("verification_id")
                     .toString(),
                 QStringLiteral("v-1"));
        // The chat server is given the address as it was typed, capitals included, although the
        // sign-up request carried it in lower case.
        const QUrlQuery login = w.chat.requestsTo("POST", "/fetch_api_key").first().form();
        QCOMPARE(login.queryItemValue("username", QUrl::FullyDecoded),
                 QStringLiteral("New@Zendrel.test"));
    }

    // With an invite code required, Enter in the password or invite field
    // sends the form once it is complete, and otherwise moves to what is missing.
    void enterSubmitsTheCompleteSignUp_data() {
        // Each row presses Return in enterIn; focused names the field that must then have the
        // focus. In the last row that is the field Return was pressed in.
        QTest::addColumn<QString>("enterIn");
        QTest::addColumn<bool>("withInvite");
        QTest::addColumn<QString>("focused");  // empty: the form was sent
        QTest::newRow("password, complete") << "su-password" << true << QString();
        QTest::newRow("invite, complete") << "su-invite" << true << QString();
        QTest::newRow("password, no invite yet") << "su-password" << false << "su-invite";
        QTest::newRow("invite, no invite yet") << "su-invite" << false << "su-invite";
    }
    void enterSubmitsTheCompleteSignUp() {
        QFETCH(QString, enterIn);
        QFETCH(bool, withInvite);
        QFETCH(QString, focused);
        World w(platforms(true, true));
        QTRY_VERIFY(w.find("create-account")->isVisible());
        // A refusal on purpose: the form stays open and its error shows that the request went out
        // and was answered, with no sign-in to follow.
        w.account.on("POST", signupPath,
                     HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Not today."}}, 409));
        QTest::mouseClick(w.find<QPushButton>("create-account"), Qt::LeftButton);
        // The invite field exists only once the sign-up page has been built, so the pointer is
        // tested before its visibility.
        QTRY_VERIFY(w.find("su-invite") && w.find("su-invite")->isVisible());
        QTest::keyClicks(w.find<QLineEdit>("su-name"), "Ada");
        QTest::keyClicks(w.find<QLineEdit>("su-email"), "ada@zendrel.test");
        QTest::keyClicks(w.find<QLineEdit>("su-password"), "long-enough");
        if (withInvite) QTest::keyClicks(w.find<QLineEdit>("su-invite"), "FRIENDS");
        auto* field = w.find<QLineEdit>(enterIn);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        // A sent form is recognised by the error that comes with the answer, so this branch has to
        // wait. The other one can check at once, because moving the focus needs no answer.
        if (focused.isEmpty()) {
            QTRY_VERIFY(w.find("su-error")->isVisible());
            QCOMPARE(w.account.requestsTo("POST", signupPath).size(), 1);
        } else {
            QVERIFY(w.find(focused)->hasFocus());
            QCOMPARE(w.account.requestsTo("POST", signupPath).size(), 0);
        }
    }

    void signUpFailureKeepsWhatWasTyped() {
        World w(platforms(true, true));
        QTRY_VERIFY(w.find("create-account")->isVisible());
        w.account.on(
            "POST", signupPath,
            HttpAnswer::json(
                QJsonObject{{"ok", false}, {"error", "That email already has an account."}}, 409));
        QTest::mouseClick(w.find<QPushButton>("create-account"), Qt::LeftButton);
        QTRY_VERIFY(w.find("su-invite") && w.find("su-invite")->isVisible());
        QTest::keyClicks(w.find<QLineEdit>("su-name"), "Ada");
        QTest::keyClicks(w.find<QLineEdit>("su-email"), "ada@zendrel.test");
        QTest::keyClicks(w.find<QLineEdit>("su-password"), "long-enough");
        // The spaces around the code are typed to check that they are trimmed: " FRIENDS " has to
        // arrive as FRIENDS.
        QTest::keyClicks(w.find<QLineEdit>("su-invite"), " FRIENDS ");
        auto* go = w.find<QPushButton>("su-go");
        QTest::mouseClick(go, Qt::LeftButton);
        // Pressed again while busy: nothing more is sent.
        QTest::mouseClick(go, Qt::LeftButton);
        QTRY_VERIFY(w.find("su-error")->isVisible());
        QCOMPARE(w.find<QLabel>("su-error")->text(),
                 QStringLiteral("That email already has an account."));
        // Counted after the answer has been shown, when both presses have long been handled.
        QCOMPARE(w.account.requestsTo("POST", signupPath).size(), 1);
        QCOMPARE(w.account.requestsTo("POST", signupPath)
                     .first()
                     .json()
                     .toObject()
                     .value("invite")
                     .toString(),
                 QStringLiteral("FRIENDS"));
        // Still the first stage, with its fields filled in and the button ready for another try.
        QVERIFY(w.find("su-name")->isVisible());
        QCOMPARE(w.find<QLineEdit>("su-name")->text(), QStringLiteral("Ada"));
        QCOMPARE(go->text(), QStringLiteral("Create account"));
        QVERIFY(go->isEnabled());
        QCOMPARE(w.state->phase, Phase::signedOut);
    }

    void signUpLinksOpenTheWebsite() {
        World w;
        QTRY_VERIFY(w.find("create-account")->isVisible());
        QTest::mouseClick(w.find<QPushButton>("create-account"), Qt::LeftButton);
        QTRY_VERIFY(w.find("su-rules") && w.find("su-rules")->isVisible());
        QTest::mouseClick(w.find<QPushButton>("su-rules"), Qt::LeftButton);
        QTest::mouseClick(w.find<QPushButton>("su-privacy"), Qt::LeftButton);
        // Compared as a list, so the order of the presses and the absence of any further link are
        // checked too.
        QCOMPARE(urls.opened,
                 (QList<QUrl>{QUrl(siteBase + "/rules/"), QUrl(siteBase + "/privacy/")}));
        // Back: the sign-in screen again, nothing sent.
        QTest::mouseClick(w.find<QPushButton>("sign-up-back"), Qt::LeftButton);
        QTRY_COMPARE(w.app->navigator()->depth(), 1);
        QCOMPARE(w.account.requestsTo("POST", signupPath).size(), 0);
    }

    void screenshot() {
        World w;
        QTRY_VERIFY(w.find("create-account")->isVisible());
        QTest::keyClicks(w.find<QLineEdit>("email"), "ada@zendrel.test");
        QTest::keyClicks(w.find<QLineEdit>("password"), "secret");
        // The error is put straight into the state, so the picture needs no failed sign-in and
        // keeps the typed fields.
        w.state->error = QStringLiteral("Your username or password is incorrect");
        w.notify();
        QTRY_VERIFY(w.find("signin-error")->isVisible());
        QVERIFY(w.find("sign-in-logo"));
        const QString path = QStringLiteral(ZENDREL_TEST_OUT) + "/sign_in_screen.png";
        QVERIFY(w.app->grab().save(path));
    }
};

// Q_OBJECT in a .cpp file needs the .moc included below, and that include has to come after the
// class definition.
ZENDREL_TEST_MAIN(TestSignIn)

}  // namespace test_sign_in

#include "test_sign_in.moc"
