// The settings pages keep what the user holds through changes that do not
// concern them (a switch or a level held, a half-typed status with its caret,
// the desktop's notification status the host was asked for), the release
// completes the click; and each page still shows the change that concerns it.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/common/home_routes.h"
#include "ui/home_world.h"
#include "ui/unrelated_changes.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

namespace test_settings_keep_holds {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The settings screen of the desktop program, on the page of that key.
void openPage(HomeWorld& w, const QString& key) {
    // The screen must be drained before the click, so that its page list is there to be found. A
    // key of "voice" clicks "settings-voice".
    openSettingsScreen(w.home());
    w.drain();
    w.click(QStringLiteral("settings-") + key);
}

// Changes that wake every page here without changing what it shows.
void changes(HomeWorld& w) {
    unrelatedChanges(w.f, 50, QStringLiteral("clips"), mira, tomas, brisko,
                     aspect::channels | aspect::people | aspect::session | aspect::community);
}

// The desktop section holding w, if any.
QWidget* sectionOf(QWidget* w) {
    // Starts with the widget itself and climbs to the window. The name alone is not enough, as
    // controls such as "desk-overlay" share the prefix, so the class is checked too. It is checked
    // by its name as text: renaming the class compiles, but then no section is found.
    for (QWidget* p = w; p; p = p->parentWidget()) {
        if (p->objectName().startsWith(QStringLiteral("desk-")) &&
            p->inherits("zendrel::_DesktopSection"))
            return p;
    }
    return nullptr;
}

}  // namespace

// The two tests pull against each other. The first fails when a page rebuilds too eagerly and
// loses what is held, the second when a page ignores a change it should show. A change to how
// pages refresh has to pass both.
class TestSettingsKeepHolds : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    // The held column is the object name of the control. The kind of widget found under it decides
    // how the test holds it: text fields get text and a caret, anything else is pressed as a
    // button.
    void holdsSurviveFiftyChanges_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("held");
        QTest::newRow("voice & push-to-talk: a switch") << "voice"
                                                        << "desk-overlay";
        QTest::newRow("voice & push-to-talk: speaker mode") << "voice"
                                                            << "desk-speaker-mode-on";
        QTest::newRow("notifications: a level") << "notifications"
                                                << "notify-zendrel-gaming-network-muted";
        QTest::newRow("appearance: close to the tray") << "appearance"
                                                       << "desk-tray";
        QTest::newRow("account: sign out") << "account"
                                           << "sign-out";
        QTest::newRow("status: caret mid-text") << "status"
                                                << "status-text";
        QTest::newRow("name & rank: a colour held") << "rank"
                                                    << "color-RED";
        QTest::newRow("problems: the description half-typed") << "problems"
                                                              << "report-text";
    }

    void holdsSurviveFiftyChanges() {
        QFETCH(QString, page);
        QFETCH(QString, held);
        HomeWorld w(1100, 720, true, true);
        // Kept because the tray row checks that the click flipped the setting, whichever way it
        // stood at first.
        const bool trayBefore = w.desktop->closeToTray;
        // The server's answers are set up before a page opens, since the page may ask for them at
        // once.
        w.f.chat.on("POST", QStringLiteral("/users/me/subscriptions/properties"),
                    ChatServerDouble::success());
        // Gold is the present colour and red is also owned, so pressing the red chip is a real
        // change and the save button has something to save.
        w.f.account.on(
            "GET", QStringLiteral("/api/app/me/cosmetics"),
            HttpAnswer::json(QJsonObject{
                {"ok", true},
                {"colors", QJsonArray{"GOLD", "RED"}},
                {"effects", QJsonArray{}},
                {"name_color", "GOLD"},
                {"name_effect", QJsonValue()},
                {"rank", QJsonObject{{"key", "vip"}, {"label", "VIP"}, {"color", "GOLD"}}}}));
        // The status page is not opened through the settings list, so it has its own way in.
        if (page == u"status") {
            openStatusPage(w.home());
            w.drain();
        } else {
            openPage(w, page);
        }
        // The rank's chips come with its cosmetics.
        if (page == u"rank") QVERIFY(waitFor([&] { return w.shown(held); }, w.f.clock));
        // Made once: it asks the host when made and says "Checking…" until it answers.
        const QPointer<QWidget> notifyStatus =
            w.shown(QStringLiteral("desk-notify-status-section"));
        // Makes sure the section is there on the notifications page and nowhere else. Without this
        // a missing section would go unnoticed, as the comparisons further down would match null
        // with null.
        QVERIFY((page == u"notifications") == !notifyStatus.isNull());
        // A QPointer turns null when its widget is deleted. That proves the same widget lived
        // through the changes, which a raw pointer could not: a new widget might sit at the old
        // address.
        const QPointer<QWidget> control = w.shown(held);
        QVERIFY2(control, qPrintable(held));
        // The name's preview paints from what it shows, so it stays too.
        const QPointer<QWidget> preview = w.shown(QStringLiteral("rank-preview"));
        QVERIFY((page == u"rank") == !preview.isNull());
        // Null for controls outside the desktop sections. That is allowed only for names without
        // the "desk-" prefix, as checked after the release.
        const QPointer<QWidget> section = sectionOf(control);
        auto* field = qobject_cast<QLineEdit*>(control.data());
        auto* text = qobject_cast<QPlainTextEdit*>(control.data());
        if (field) {
            // hasFocus() needs an active window, so the window is activated before the field is
            // given the focus.
            w.app->activateWindow();
            field->setFocus();
            field->setText(QStringLiteral("raiding tonight"));
            // Must come after setText, which moves the caret to the end. Position 7 is just after
            // "raiding" in a text of 15 characters, so a field that was filled again would show a
            // different caret.
            field->setCursorPosition(7);
        } else if (text) {
            w.app->activateWindow();
            text->setFocus();
            text->setPlainText(QStringLiteral("the call drops"));
            QTextCursor caret = text->textCursor();
            caret.setPosition(4);
            // textCursor() gives a copy, so the moved caret counts only once it is set back.
            // Position 4 is just before "call".
            text->setTextCursor(caret);
        } else {
            // Pressed and not released: the button stays down while the changes arrive.
            QTest::mousePress(control, Qt::LeftButton, {}, middle(control));
        }

        changes(w);
        QVERIFY(control);
        // If the section had been made again, the left side would be null and the right side the
        // new one. That would also have asked the host again.
        QCOMPARE(notifyStatus.data(), w.shown(QStringLiteral("desk-notify-status-section")));
        QCOMPARE(preview.data(), w.shown(QStringLiteral("rank-preview")));

        if (field) {
            QCOMPARE(field->text(), QStringLiteral("raiding tonight"));
            QCOMPARE(field->cursorPosition(), 7);
            QVERIFY(field->hasFocus());
            // Typed text has no release to complete, so the test ends here for the fields.
            return;
        }
        if (text) {
            QCOMPARE(text->toPlainText(), QStringLiteral("the call drops"));
            QCOMPARE(text->textCursor().position(), 4);
            QVERIFY(text->hasFocus());
            return;
        }
        // Rows that reach this line must name a button, which the cast relies on. Being down shows
        // that the press itself survived, not just the widget.
        QVERIFY(static_cast<QAbstractButton*>(control.data())->isDown());
        // Released on the same widget at the same point. A click needs both halves on one button,
        // so a replacement would have ignored this.
        QTest::mouseRelease(control, Qt::LeftButton, {}, middle(control));
        w.drain();
        // The page rebuilt after the release and kept the section it had.
        QVERIFY(!section.isNull() || !held.startsWith(u"desk-"));
        QCOMPARE(notifyStatus.data(), w.shown(QStringLiteral("desk-notify-status-section")));
        if (held == u"desk-overlay") {
            QVERIFY(w.desktop->overlayEnabled);
        } else if (held == u"desk-speaker-mode-on") {
            QCOMPARE(w.desktop->speakerMode, QStringLiteral("on"));
        } else if (held == u"desk-tray") {
            QCOMPARE(w.desktop->closeToTray, !trayBefore);
        } else if (held == u"color-RED") {
            // Nothing is saved yet. Choosing red over the present gold must enable saving.
            QVERIFY(w.shown(QStringLiteral("rank-save"))->isEnabled());
        } else if (held == u"sign-out") {
            // Signing out must first bring up an overlay, which may take a while to appear, so it
            // is waited for.
            QVERIFY(waitFor([&] { return w.topOverlay() != nullptr; }, w.f.clock));
        } else {
            // The level goes through the server, so it reaches the snapshot some time after the
            // click.
            QVERIFY(
                waitFor([&] { return w.state().snapshot->levels.value(networkStream) == u"muted"; },
                        w.f.clock));
        }
    }

    void pagesShowWhatConcernsThem_data() {
        QTest::addColumn<QString>("page");
        QTest::newRow("voice & push-to-talk: push-to-talk turned on") << "voice";
        QTest::newRow("notifications: a level set elsewhere") << "notifications";
        QTest::newRow("appearance: close to the tray switched") << "appearance";
        QTest::newRow("account: my status") << "account";
    }

    void pagesShowWhatConcernsThem() {
        QFETCH(QString, page);
        HomeWorld w(1100, 720, true, true);
        openPage(w, page);
        // Looks the button up at each call, so it also works on a page that was rebuilt. A missing
        // button counts as unchecked, so a check for "off" alone does not prove that the button is
        // there.
        const auto checked = [&](const QString& key) {
            auto* b = w.shown<QAbstractButton>(key);
            return b && b->isChecked();
        };
        if (page == u"voice") {
            QVERIFY(!checked(QStringLiteral("desk-ptt")));
            w.desktop->setPushToTalk(true);
            w.drain();
            QVERIFY(checked(QStringLiteral("desk-ptt")));
        } else if (page == u"notifications") {
            w.f.chat.on("POST", QStringLiteral("/users/me/subscriptions/properties"),
                        ChatServerDouble::success());
            // The awaited result must be empty, which means no error. Only then is the row
            // expected to show the new level.
            QVERIFY(!await(w.state().setNotifyLevel(networkStream, QStringLiteral("muted"))));
            w.drain();
            QCOMPARE(w.shown(QStringLiteral("notify-zendrel-gaming-network"))
                         ->property("level")
                         .toString(),
                     QStringLiteral("muted"));
        } else if (page == u"appearance") {
            // Read from the desk instead of assumed, so the check holds for either default.
            const bool before = w.desktop->closeToTray;
            QCOMPARE(checked(QStringLiteral("desk-tray")), before);
            w.desktop->setCloseToTray(!before);
            w.drain();
            QCOMPARE(checked(QStringLiteral("desk-tray")), !before);
        } else {
            // Put straight into the state as if it had come from the server. It has to be about
            // ada, the user signed in here, for the account page to show it.
            applyBatch(w.state(), StatusChanged{ada, QStringLiteral("raiding"), {}, {}, false});
            w.drain();
            QVERIFY(w.shown<QLabel>(QStringLiteral("account-status"))
                        ->text()
                        .contains(QStringLiteral("raiding")));
        }
    }
};

ZENDREL_TEST_MAIN(TestSettingsKeepHolds)

}  // namespace test_settings_keep_holds

#include "test_settings_keep_holds.moc"
