// What the user holds survives changes of the state: a switch held down, a
// channel pressed, a half-typed message with its caret; the release completes
// the click. And each screen still shows the change that concerns it.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/common/home_routes.h"
#include "ui/home_world.h"
#include "ui/unrelated_changes.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

namespace test_screens_keep_holds {

using namespace zendrel;
using namespace zendrel::test;

namespace {

void changes(HomeWorld& w, int n, const QString& otherTopic) {
    unrelatedChanges(w.f, n, otherTopic, mira, tomas, brisko);
}

void openVoicePage(HomeWorld& w) {
    openSettingsScreen(w.home());
    w.drain();
    w.click(QStringLiteral("settings-voice"));
}

enum class Screen { voicePage, userPanel, composer };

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
    }

    void holdsSurviveFiftyChanges() {
        QFETCH(Screen, screen);
        HomeWorld w(1100);
        QPointer<QWidget> held;
        switch (screen) {
            case Screen::voicePage:
                openVoicePage(w);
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
                QTextCursor caret = field->textCursor();
                caret.setPosition(7);
                field->setTextCursor(caret);
                break;
            }
        }

        // Some of them concern the screen held: its rebuild waits for the release.
        changes(w, 50, QStringLiteral("clips"));
        QVERIFY(held);

        switch (screen) {
            case Screen::voicePage:
                QVERIFY(static_cast<QAbstractButton*>(held.data())->isDown());
                QTest::mouseRelease(held, Qt::LeftButton, {}, middle(held));
                QVERIFY(waitFor([&] { return w.state().speakerphone; }, w.f.clock));
                w.drain();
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
                QCOMPARE(field->textCursor().position(), 7);
                QVERIFY(field->hasFocus());
                break;
            }
        }
    }

    void screensShowWhatConcernsThem_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("voice page: the speaker") << "speaker";
        QTest::newRow("channel list: a new message's count") << "unread";
        QTest::newRow("user panel: my status") << "status";
        QTest::newRow("composer: a reply") << "reply";
    }

    void screensShowWhatConcernsThem() {
        QFETCH(QString, change);
        HomeWorld w(1100);
        if (change == u"speaker") {
            openVoicePage(w);
            QVERIFY(!w.shown<QAbstractButton>(QStringLiteral("voice-speaker"))->isChecked());
            await(w.state().setSpeakerphone(true));
            w.drain();
            QVERIFY(w.shown<QAbstractButton>(QStringLiteral("voice-speaker"))->isChecked());
        } else if (change == u"unread") {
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
            QVERIFY(w.shown<QLabel>(QStringLiteral("user-panel-status-line"))
                        ->text()
                        .contains(QStringLiteral("raiding")));
        } else if (change == u"reply") {
            QVERIFY(w.state().narrow);
            QVERIFY(!w.shown(QStringLiteral("reply-bar")));
            Message m = messageIn(7000, brisko, w.state().narrow->channel()->topic);
            w.state().setReply(m);
            w.drain();
            QVERIFY(w.shown(QStringLiteral("reply-bar")));
        }
    }
};

ZENDREL_TEST_MAIN(TestScreensKeepHolds)

}  // namespace test_screens_keep_holds

#include "test_screens_keep_holds.moc"
