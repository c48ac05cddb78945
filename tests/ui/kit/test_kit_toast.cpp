#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/hover_tint.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/toast_host.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace test_kit_toast {

using namespace zendrel;

class TestKitToast : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toastsFollowOneAnotherForFourSecondsEach() {
        test::TestClock clock;
        QWidget window;
        window.resize(500, 400);
        auto* host = new ToastHost(&window, clock);
        auto* screen = new QWidget(&window);
        window.show();
        QSignalSpy shown(host, &ToastHost::shown);

        QVERIFY(_toast(screen, QStringLiteral("Copied")));
        QVERIFY(_toast(screen, QStringLiteral("Server ID copied")));
        QCOMPARE(host->currentText(), QStringLiteral("Copied"));
        QCOMPARE(host->waiting(), 1);
        QVERIFY(host->isVisible());
        QCOMPARE(host->geometry().bottom(), window.height() - 1);

        clock.advance(3999);
        QCOMPARE(host->currentText(), QStringLiteral("Copied"));
        clock.advance(1);
        QCOMPARE(host->currentText(), QStringLiteral("Server ID copied"));
        clock.advance(3999);
        QCOMPARE(host->currentText(), QStringLiteral("Server ID copied"));
        clock.advance(1);
        QCOMPARE(host->currentText(), QString());
        QVERIFY(!host->isVisible());
        QCOMPARE(shown.size(), 2);
        QCOMPARE(clock.pending(), 0);
    }

    // A toast is read by someone: while the window is hidden in the tray its
    // time does not run, and it is there for its four seconds on return.
    void aToastWaitsWhileTheWindowIsHidden_data() {
        QTest::addColumn<bool>("shownFirst");
        QTest::newRow("asked for while hidden") << false;
        QTest::newRow("on screen when hidden") << true;
    }
    void aToastWaitsWhileTheWindowIsHidden() {
        QFETCH(bool, shownFirst);
        test::TestClock clock;
        QWidget window;
        window.resize(500, 400);
        auto* host = new ToastHost(&window, clock);
        auto* screen = new QWidget(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (shownFirst) {
            QVERIFY(_toast(screen, QStringLiteral("Report sent.")));
            clock.advance(3000);
        }
        window.hide();
        if (!shownFirst) QVERIFY(_toast(screen, QStringLiteral("Report sent.")));
        QVERIFY(_toast(screen, QStringLiteral("Vex was banned.")));
        clock.advance(60000);
        QCOMPARE(host->currentText(), QStringLiteral("Report sent."));
        QCOMPARE(host->waiting(), 1);

        window.show();
        QVERIFY(host->isVisible());
        clock.advance(ToastHost::displayMs - 1);
        QCOMPARE(host->currentText(), QStringLiteral("Report sent."));
        clock.advance(1);
        QCOMPARE(host->currentText(), QStringLiteral("Vex was banned."));
        clock.advance(ToastHost::displayMs);
        QCOMPARE(host->currentText(), QString());
        QCOMPARE(clock.pending(), 0);
    }

    void aToastWithoutHostIsSkipped() {
        QWidget lonely;
        QVERIFY(!_toast(&lonely, QStringLiteral("nobody sees this")));
        QVERIFY(!_toast(nullptr, QStringLiteral("nor this")));
    }

    void aSheetFindsTheWindowsHost() {
        test::TestClock clock;
        QWidget window;
        window.resize(500, 400);
        auto* host = new ToastHost(&window, clock);
        window.show();
        auto* content = new QLabel(QStringLiteral("sheet"));
        showSheet(&window, content);
        QCOMPARE(ToastHost::of(content), host);
        _toast(content, QStringLiteral("Saved"));
        QCOMPARE(host->currentText(), QStringLiteral("Saved"));
        // Above the sheet, so the message is seen.
        QCOMPARE(window.children().last(), host);
    }

    void aClosedToastMakesWayOrLeavesTheQueue() {
        test::TestClock clock;
        QWidget window;
        auto* host = new ToastHost(&window, clock);
        auto first = _toast(&window, QStringLiteral("one"));
        auto second = _toast(&window, QStringLiteral("two"));
        auto third = _toast(&window, QStringLiteral("three"));
        second->close();
        first->close();
        QCOMPARE(host->currentText(), QStringLiteral("three"));
        clock.advance(ToastHost::displayMs);
        QCOMPARE(host->currentText(), QString());
    }

    // A toast with an action takes the mouse while it shows: its button runs
    // the action once and the toast goes; a press beside it puts it away.
    // Toasts without one let every press through to what lies under them.
    void aToastsActionRunsOnceAndTheToastGoes_data() {
        QTest::addColumn<bool>("onTheButton");
        QTest::newRow("its button") << true;
        QTest::newRow("beside its button") << false;
    }
    void aToastsActionRunsOnceAndTheToastGoes() {
        QFETCH(bool, onTheButton);
        test::TestClock clock;
        QWidget window;
        window.resize(500, 400);
        auto* host = new ToastHost(&window, clock);
        window.show();
        int ran = 0;
        host->show(QStringLiteral("Not sent"), ToastAction{QStringLiteral("Open"), [&] { ++ran; }});
        host->show(QStringLiteral("Copied"));
        QCOMPARE(host->texts(), (QStringList{"Not sent", "Copied"}));
        QVERIFY(!host->testAttribute(Qt::WA_TransparentForMouseEvents));
        auto* button = host->findChild<QPushButton*>(QStringLiteral("toast-action"));
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Open"));
        if (onTheButton) {
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        } else {
            QTest::mouseClick(host, Qt::LeftButton, {}, QPoint(20, host->height() / 2));
        }
        QCOMPARE(ran, onTheButton ? 1 : 0);
        QCOMPARE(host->currentText(), QStringLiteral("Copied"));
        QVERIFY(!button->isVisible());
        QVERIFY(host->testAttribute(Qt::WA_TransparentForMouseEvents));
        clock.advance(ToastHost::displayMs);
        QCOMPARE(ran, onTheButton ? 1 : 0);
        QVERIFY(host->texts().isEmpty());
    }

    void hoverTintBacksTheChildOnlyWhileThePointerIsOver() {
        auto* label = new QLabel(QStringLiteral("message"));
        HoverTint tint(label);
        tint.resize(200, 40);
        tint.show();
        QVERIFY(!tint.hovered());
        QCOMPARE(tint.tint(), QColor(Qt::transparent));
        QCOMPARE(tint.sizeHint(), label->sizeHint());  // no size of its own

        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&tint, &enter);
        QVERIFY(tint.hovered());
        QCOMPARE(tint.tint(), QColor(0x04, 0x12, 0x0B, 102));

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&tint, &leave);
        QVERIFY(!tint.hovered());
    }

    void flowLayoutWrapsWhenARowIsFull() {
        QWidget box;
        auto* flow = new FlowLayout(&box, 6, 4);
        QList<QWidget*> chips;
        for (int i = 0; i < 5; ++i) {
            auto* chip = new QWidget;
            chip->setFixedSize(60, 20);
            flow->addWidget(chip);
            chips << chip;
        }
        // 3 chips fit in 200 (60 + 6 + 60 + 6 + 60 = 192), the rest wrap.
        QCOMPARE(flow->heightForWidth(200), 44);
        QCOMPARE(flow->heightForWidth(400), 20);
        QCOMPARE(flow->heightForWidth(10), 5 * 20 + 4 * 4);  // one per row, never empty rows
        box.resize(200, 44);
        box.show();
        flow->setGeometry(QRect(0, 0, 200, 44));
        QCOMPARE(chips[2]->geometry().topLeft(), QPoint(132, 0));
        QCOMPARE(chips[3]->geometry().topLeft(), QPoint(0, 24));
    }
};

ZENDREL_TEST_MAIN(TestKitToast)

}  // namespace test_kit_toast

#include "test_kit_toast.moc"
