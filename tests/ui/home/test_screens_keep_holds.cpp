// What the user holds survives changes of the state: a switch held down, a
// channel pressed, a half-typed message with its caret; the release completes
// the click. And each screen still shows the change that concerns it.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/common/home_routes.h"
#include "ui/common/util.h"
#include "ui/home_world.h"
#include "ui/kit/press_area.h"
#include "ui/people/people.h"
#include "ui/people/profile_card.h"
#include "ui/unrelated_changes.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

namespace test_screens_keep_holds {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// n changes, one every stepMs (a row held longer than its long-press time
// would open its menu): typing, presence, a message elsewhere, the call.
void changes(HomeWorld& w, int n, const QString& otherTopic, int stepMs = 250) {
    // At the default step, 50 changes span 12.5 seconds; a caller that holds a row passes a
    // smaller step.
    unrelatedChanges(w.f, n, otherTopic, mira, tomas, brisko, {}, stepMs);
}

// The drain comes before the click because the voice entry belongs to the settings screen that was
// just opened. Callers look up the voice-speaker switch as soon as this returns.
void openVoicePage(HomeWorld& w) {
    openSettingsScreen(w.home());
    w.drain();
    w.click(QStringLiteral("settings-voice"));
}

// Each value is used twice in holdsSurviveFiftyChanges: one switch brings the hold about, the
// other checks it after the changes. A new value needs a case in both and a data row.
enum class Screen {
    voicePage,
    userPanel,
    composer,
    rail,
    channel,
    member,
    headerSearch,
    friendsSearch,
    serverMenu,
    profileCard
};

// Buttons and press areas keep their pressed state in different classes, so both are tried. Any
// other widget, or null, counts as not down, so a check on the wrong kind of widget fails rather
// than passes.
bool isDown(const QWidget* w) {
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->isDown();
    if (const auto* p = qobject_cast<const PressArea*>(w)) return p->down();
    return false;
}

}  // namespace

class TestScreensKeepHolds : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    void holdsSurviveFiftyChanges_data() {
        QTest::addColumn<Screen>("screen");
        QTest::newRow("voice page: switch held") << Screen::voicePage;
        QTest::newRow("user panel: settings held") << Screen::userPanel;
        QTest::newRow("composer: caret mid-text") << Screen::composer;
        QTest::newRow("server rail: a server held") << Screen::rail;
        QTest::newRow("channel list: a channel held") << Screen::channel;
        QTest::newRow("member list: a member held") << Screen::member;
        QTest::newRow("chat header: search caret mid-text") << Screen::headerSearch;
        QTest::newRow("friends: search caret mid-text") << Screen::friendsSearch;
        QTest::newRow("channel panel: server menu open") << Screen::serverMenu;
        QTest::newRow("profile card: Send message held") << Screen::profileCard;
    }

    // Runs in three steps: bring about the hold, let fifty changes go by, then check that the very
    // same widget still has it and that a release does what a click would.
    void holdsSurviveFiftyChanges() {
        QFETCH(Screen, screen);
        // Wide enough for the member panel beside the conversation.
        HomeWorld w(1400);
        // Becomes null by itself when the widget is destroyed, which is how the check after the
        // changes notices a screen that rebuilt what was held.
        QPointer<QWidget> held;
        // A field focused with its caret mid-text.
        const auto typeInto = [&](const QString& key) {
            auto* field = w.shown<QLineEdit>(key);
            QVERIFY(field);
            held = field;
            // A field has the focus only in an active window, and hasFocus() is checked at the
            // end.
            w.app->activateWindow();
            field->setFocus();
            field->setText(QStringLiteral("raid night"));
            // After setText, which leaves the caret at the end (10). Position 4 is just behind
            // "raid", a place the caret would not return to if the text were set again.
            field->setCursorPosition(4);
        };
        // Presses without releasing; the release comes in the second switch, at the same middle
        // point, so that it ends inside the widget and counts as a click.
        const auto press = [&](const QString& key) {
            held = w.shown(key);
            QVERIFY2(held, qPrintable(key));
            QTest::mousePress(held, Qt::LeftButton, {}, middle(held));
        };
        switch (screen) {
            case Screen::voicePage:
                openVoicePage(w);
                // Looked up as a QAbstractButton, which is what makes the static_cast after the
                // changes valid.
                held = w.shown<QAbstractButton>(QStringLiteral("voice-speaker"));
                QVERIFY(held);
                QTest::mousePress(held, Qt::LeftButton, {}, middle(held));
                break;
            case Screen::userPanel:
                held = w.shown<QAbstractButton>(QStringLiteral("user-panel-settings"));
                QVERIFY(held);
                QTest::mousePress(held, Qt::LeftButton, {}, middle(held));
                break;
            case Screen::composer: {
                auto* field = w.shown<QPlainTextEdit>(QStringLiteral("composer"));
                QVERIFY(field);
                held = field;
                w.app->activateWindow();
                field->setFocus();
                field->setPlainText(QStringLiteral("see you at the raid"));
                // textCursor() returns a copy, so moving it has no effect on the field until
                // setTextCursor hands it back. Position 7 is just behind "see you".
                QTextCursor caret = field->textCursor();
                caret.setPosition(7);
                field->setTextCursor(caret);
                break;
            }
            case Screen::rail:
                press(QStringLiteral("rail-brisko-industries"));
                break;
            case Screen::channel:
                press(QStringLiteral("channel-clips"));
                break;
            case Screen::member:
                // This is the row of tomas, who is also one of the people passed to the changes.
                press(QStringLiteral("member-4"));
                break;
            case Screen::headerSearch:
                typeInto(QStringLiteral("header-search"));
                break;
            case Screen::friendsSearch:
                // The search field is on the add tab of the home screen, so home has to be open
                // and drained before the tab can be clicked.
                await(HomeScreen::openHome(w.home()));
                w.drain();
                w.click(QStringLiteral("tab-add"));
                typeInto(QStringLiteral("add-search"));
                break;
            case Screen::serverMenu:
                w.click(QStringLiteral("server-menu"));
                // Nothing is pressed here: what is held is the open menu itself, and the check is
                // that it is still the top overlay.
                held = w.topOverlay();
                QVERIFY(held);
                break;
            case Screen::profileCard:
                showProfile(w.home(), w.state(), mira);
                w.drain();
                press(QStringLiteral("profile-message"));
                break;
        }
        // A QVERIFY that fails inside typeInto or press returns from that lambda only, and the
        // test would go on without a hold. This ends it.
        if (QTest::currentTestFailed()) return;

        // Some of them concern the screen held: its rebuild waits for the release.
        // A row held for half a second is a long press: they come within it.
        const bool row = screen == Screen::channel || screen == Screen::member;
        // For a row, 50 changes at 8 ms take 400 ms, inside the half second; the other screens get
        // 12.5 seconds. The topic is that of the channel held in the channel case, so that row has
        // changes of its own to show.
        changes(w, 50, QStringLiteral("clips"), row ? 8 : 250);
        QVERIFY(held);

        switch (screen) {
            case Screen::voicePage:
                QVERIFY(static_cast<QAbstractButton*>(held.data())->isDown());
                QTest::mouseRelease(held, Qt::LeftButton, {}, middle(held));
                // The state may follow the click only after a while, so it is waited for before
                // the switch is read.
                QVERIFY(waitFor([&] { return w.state().speakerphone; }, w.f.clock));
                w.drain();
                // Looked up again rather than read through held, since a rebuild that waited for
                // the release may have replaced the switch.
                QVERIFY(w.shown<QAbstractButton>(QStringLiteral("voice-speaker"))->isChecked());
                break;
            case Screen::userPanel:
                QVERIFY(static_cast<QAbstractButton*>(held.data())->isDown());
                QTest::mouseRelease(held, Qt::LeftButton, {}, middle(held));
                w.drain();
                QVERIFY(w.shown(QStringLiteral("settings-screen")));
                break;
            case Screen::composer: {
                auto* field = static_cast<QPlainTextEdit*>(held.data());
                QCOMPARE(field->toPlainText(), QStringLiteral("see you at the raid"));
                // Setting the text anew would put the caret back to 0, so 7 shows the field was
                // left alone.
                QCOMPARE(field->textCursor().position(), 7);
                QVERIFY(field->hasFocus());
                break;
            }
            case Screen::headerSearch:
            case Screen::friendsSearch: {
                auto* field = static_cast<QLineEdit*>(held.data());
                QCOMPARE(field->text(), QStringLiteral("raid night"));
                // Here a new setText would move the caret to the end, 10 instead of 4.
                QCOMPARE(field->cursorPosition(), 4);
                QVERIFY(field->hasFocus());
                break;
            }
            case Screen::serverMenu:
                QCOMPARE(w.topOverlay(), held.data());
                QVERIFY(held->isVisible());
                break;
            case Screen::profileCard:
                QVERIFY(isDown(held));
                QTest::mouseRelease(held, Qt::LeftButton, {}, middle(held));
                w.drain();
                QVERIFY(w.state().narrow);
                // A conversation can be open from the start, so that one is set says little; the
                // key shows it is the one with mira.
                QCOMPARE(w.state().narrow->key(), Narrow(DmNarrow({mira})).key());
                break;
            case Screen::rail:
            case Screen::channel:
            case Screen::member:
                // The three share the release; what the click then did differs and is checked by
                // screen.
                QVERIFY(isDown(held));
                QTest::mouseRelease(held, Qt::LeftButton, {}, middle(held));
                w.drain();
                if (screen == Screen::rail) {
                    QCOMPARE(w.state().serverSlug, QStringLiteral("brisko-industries"));
                } else if (screen == Screen::channel) {
                    QVERIFY(w.state().narrow);
                    QCOMPARE(w.state().narrow->key(), networkChannel("clips").key());
                } else {
                    // The member's profile card.
                    QVERIFY(w.topOverlay());
                }
                break;
        }
    }

    // Each string selects the branch of the same name in the test below, so a new row needs a
    // branch too.
    void screensShowWhatConcernsThem_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("voice page: the speaker") << "speaker";
        QTest::newRow("channel list: a new message's count") << "unread";
        QTest::newRow("user panel: my status") << "status";
        QTest::newRow("composer: a reply") << "reply";
        QTest::newRow("server rail: a message in the other server") << "rail";
        QTest::newRow("channel panel: who is online") << "online";
        QTest::newRow("member list: a member comes online") << "member";
        QTest::newRow("profile card: the person comes online") << "profile";
    }

    // Most branches read the screen first, apply one change, drain, and read it again, so what is
    // seen at the end is due to that change.
    void screensShowWhatConcernsThem() {
        QFETCH(QString, change);
        HomeWorld w(1400);
        // Presence takes whole seconds, the clock gives milliseconds: 5500 becomes 5. Taken from
        // the test's clock, so that the presence is fresh by that clock.
        const qint64 now = w.f.clock.nowMs() / 1000;
        if (change == u"speaker") {
            openVoicePage(w);
            QVERIFY(!w.shown<QAbstractButton>(QStringLiteral("voice-speaker"))->isChecked());
            await(w.state().setSpeakerphone(true));
            w.drain();
            QVERIFY(w.shown<QAbstractButton>(QStringLiteral("voice-speaker"))->isChecked());
        } else if (change == u"unread") {
            // Finds the tile at every call, so the count is right even if the list has put a new
            // tile in its place.
            const auto badge = [&] {
                return w.shown<_ChannelTile>(QStringLiteral("channel-clips"))->look().badge;
            };
            QCOMPARE(badge(), 1);
            applyBatch(w.state(), NewMessage{messageIn(6000, brisko, QStringLiteral("clips"))});
            w.drain();
            QCOMPARE(badge(), 2);
        } else if (change == u"status") {
            applyBatch(w.state(), StatusChanged{ada, QStringLiteral("raiding"), {}, {}, false});
            w.drain();
            // Only part of the line is compared, as it may hold more than the status text.
            QVERIFY(w.shown<QLabel>(QStringLiteral("user-panel-status-line"))
                        ->text()
                        .contains(QStringLiteral("raiding")));
        } else if (change == u"reply") {
            // The reply below takes its topic from the open conversation, so one must be open, and
            // it must be a channel.
            QVERIFY(w.state().narrow);
            QVERIFY(!w.shown(QStringLiteral("reply-bar")));
            Message m = messageIn(7000, brisko, w.state().narrow->channel()->topic);
            w.state().setReply(m);
            w.drain();
            QVERIFY(w.shown(QStringLiteral("reply-bar")));
        } else if (change == u"rail") {
            const auto badge = [&] {
                return w.find<_RailButton>(QStringLiteral("rail-brisko-industries"))
                    ->badge()
                    ->text();
            };
            QCOMPARE(badge(), QStringLiteral("1"));
            // Goes to a stream of the server that is not open, so it is that server's badge in the
            // rail that rises from 1 to 2.
            applyBatch(w.state(), NewMessage{messageIn(6100, brisko, QStringLiteral("general"),
                                                       makersStream)});
            w.drain();
            QCOMPARE(badge(), QStringLiteral("2"));
        } else if (change == u"online") {
            const auto line = [&] {
                return w.shown<QLabel>(QStringLiteral("server-line"))->text();
            };
            // tomas is not yet among the three, so his coming online makes it four. Only the start
            // is compared because more text can follow, and a failure prints the whole line.
            QVERIFY2(line().startsWith(QStringLiteral("3 ONLINE")), qPrintable(line()));
            applyBatch(w.state(), PresenceChanged{tomas, Presence{now, 0}});
            w.drain();
            QVERIFY2(line().startsWith(QStringLiteral("4 ONLINE")), qPrintable(line()));
        } else if (change == u"member") {
            auto* row = w.shown<PersonRow>(QStringLiteral("member-4"));
            QVERIFY(row);
            QVERIFY(row->dim());
            applyBatch(w.state(), PresenceChanged{tomas, Presence{now, 0}});
            w.drain();
            // The same row must show the change, not a new one in its place. Compared before row
            // is used again, since a replaced row would leave that pointer dangling.
            QCOMPARE(w.shown<PersonRow>(QStringLiteral("member-4")), row);
            QVERIFY(!row->dim());
        } else if (change == u"profile") {
            showProfile(w.home(), w.state(), mira);
            w.drain();
            const auto presence = [&] {
                return w.shown<QLabel>(QStringLiteral("profile-presence-text"))->text();
            };
            QCOMPARE(presence(), QStringLiteral("Idle"));
            QWidget* message = w.shown(QStringLiteral("profile-message"));
            applyBatch(w.state(), PresenceChanged{mira, Presence{now, 0}});
            w.drain();
            QCOMPARE(presence(), QStringLiteral("Online"));
            // The button is still the same widget after the presence changed; a press held on it
            // depends on that.
            QCOMPARE(w.shown(QStringLiteral("profile-message")), message);
        }
    }
};

ZENDREL_TEST_MAIN(TestScreensKeepHolds)

}  // namespace test_screens_keep_holds

#include "test_screens_keep_holds.moc"
