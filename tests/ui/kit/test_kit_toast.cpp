/*
 * Drives a ToastHost on a virtual clock: a test asks for toasts, moves the clock by exact
 * milliseconds and reads back the current text, the queue and the host's place in the window.
 * Requests go through _toast(), which finds the host from a widget, or straight to the host's
 * show(), which can also take an action. The host has to exist before a toast is asked for. Two
 * tests at the end cover HoverTint and FlowLayout, which need neither host nor clock.
 */
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/hover_tint.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/toast_host.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <optional>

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
        // QRect::bottom() is the last row inside the rectangle: a host flush with the foot of a
        // window 400 high ends at 399.
        QCOMPARE(host->geometry().bottom(), window.height() - 1);

        // One millisecond short of four seconds, then the last one. The second toast's time starts
        // when it appears, at 4000, so it goes at 8000.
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
            // Uses up 3000 of the 4000 ms. After the return the toast is still there at displayMs
            // - 1, so its time starts anew instead of running on for the 1000 left.
            clock.advance(3000);
        }
        window.hide();
        if (!shownFirst) QVERIFY(_toast(screen, QStringLiteral("Report sent.")));
        QVERIFY(_toast(screen, QStringLiteral("Vex was banned.")));
        // Long enough for fifteen toasts, yet neither of the two moves on while the window is
        // hidden.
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
        // The result is empty where no host is found, so a caller that wants to close its toast
        // later has to test it first.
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
        // Asked for with the sheet already open. The last of a widget's children is drawn on top,
        // so the host has to be last after this call.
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
        // Closed while still waiting, it drops out of the queue and the first stays on screen;
        // closing the first then brings up the third at once, with no clock step between.
        second->close();
        first->close();
        QCOMPARE(host->currentText(), QStringLiteral("three"));
        clock.advance(ToastHost::displayMs);
        QCOMPARE(host->currentText(), QString());
    }

    // A toast's button runs its action once and the toast goes. The bar
    // itself never takes a press: one on its text or its margin reaches the
    // control under it, and the toast stays for its time.
    void aToastTakesOnlyThePressesOnItsButton_data() {
        QTest::addColumn<int>("where");  // its button, its text, its margin
        QTest::newRow("its button") << 0;
        QTest::newRow("its text, over a control") << 1;
        QTest::newRow("its margin, over a control") << 2;
    }
    void aToastTakesOnlyThePressesOnItsButton() {
        QFETCH(int, where);
        test::TestClock clock;
        QWidget window;
        window.resize(500, 400);
        // A control along the foot of the window, under the bar.
        auto* under = new QPushButton(QStringLiteral("Send"), &window);
        under->setGeometry(0, 300, 500, 100);
        auto* host = new ToastHost(&window, clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int ran = 0;
        int pressed = 0;
        connect(under, &QPushButton::clicked, [&] { ++pressed; });
        // The toast with the button comes first and a plain one waits behind it, so currentText()
        // tells whether the first has gone.
        host->show(QStringLiteral("Not sent"), ToastAction{QStringLiteral("Open"), [&] { ++ran; }});
        host->show(QStringLiteral("Copied"));
        QCOMPARE(host->texts(), (QStringList{"Not sent", "Copied"}));
        QPushButton* button = host->actionButton();
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Open"));
        auto* text = host->findChild<QLabel*>(QStringLiteral("toast"));
        // Mapped to the window, as the click goes to the window and not to a widget. The margin
        // point lies 4 px in from the host's left edge and 4 px up from its foot.
        const QPoint at = where == 0   ? button->mapTo(&window, button->rect().center())
                          : where == 1 ? text->mapTo(&window, QPoint(20, text->height() / 2))
                                       : host->mapTo(&window, QPoint(4, host->height() - 4));
        // Makes sure the point is over the bar; otherwise a click on the control would say nothing
        // about presses passing through.
        QVERIFY(host->geometry().contains(at));
        // Pressed as the pointer does, through the window.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(ran, where == 0 ? 1 : 0);
        QCOMPARE(pressed, where == 0 ? 0 : 1);
        QCOMPARE(host->currentText(),
                 where == 0 ? QStringLiteral("Copied") : QStringLiteral("Not sent"));
        QCOMPARE(button->isVisible(), where != 0);
        // After a press on the button this ends the second toast, which came up at the press. In
        // the other rows it ends the first, and the second needs another displayMs.
        clock.advance(ToastHost::displayMs);
        if (where != 0) {
            QCOMPARE(host->currentText(), QStringLiteral("Copied"));
            QVERIFY(!button->isVisible());
            clock.advance(ToastHost::displayMs);
        }
        // Checked again at the end, as a toast whose time runs out must go without running its
        // action.
        QCOMPARE(ran, where == 0 ? 1 : 0);
        QVERIFY(host->texts().isEmpty());
        QVERIFY(!button->isVisible());
    }

    // A toast of two lines is laid out whole: asked for before its window
    // first shows (its style not yet applied) and at a narrow width.
    void aToastsLinesAreLaidOutWhole_data() {
        QTest::addColumn<bool>("beforeShown");
        QTest::addColumn<bool>("withAction");
        QTest::newRow("asked for before the window shows") << true << true;
        QTest::newRow("asked for on screen") << false << true;
        QTest::newRow("without a button") << false << false;
    }
    void aToastsLinesAreLaidOutWhole() {
        QFETCH(bool, beforeShown);
        QFETCH(bool, withAction);
        test::TestClock clock;
        QWidget window;
        window.resize(420, 400);
        auto* host = new ToastHost(&window, clock);
        const QString text = QStringLiteral(
            "Not sent to #general: This topic is closed. Your text is back in its draft.");
        std::optional<ToastAction> action;
        if (withAction) action = ToastAction{QStringLiteral("Open"), [] {}};
        if (beforeShown) host->show(text, action);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (!beforeShown) host->show(text, action);
        auto* label = host->findChild<QLabel*>(QStringLiteral("toast"));
        QVERIFY(label->isVisible());
        // heightForWidth() is what the wrapped text needs at this width; a label any lower would
        // cut off its last line.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        // Guards against a text that fits on one line, for which the check above would say nothing
        // about wrapping.
        QVERIFY(label->height() > 2 * QFontMetrics(label->font()).lineSpacing());
        QCOMPARE(host->geometry().bottom(), window.height() - 1);
        if (withAction) {
            // The button sits inside the bar, beside the text.
            const QRect bar(
                host->findChild<QWidget*>(QStringLiteral("toast-box"))->mapTo(&window, QPoint()),
                host->findChild<QWidget*>(QStringLiteral("toast-box"))->size());
            // geometry() is relative to the parent, while the bar is in window coordinates, so the
            // two compare only as long as the button's parent shares the window's origin.
            QVERIFY(bar.contains(host->actionButton()->geometry()));
            QVERIFY(host->actionButton()->geometry().left() >=
                    label->mapTo(&window, QPoint(label->width(), 0)).x());
        }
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
        // The last number is the alpha: 102 of 255 is 40 per cent, so what lies behind still
        // shows.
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
        // All five take 5 * 60 + 4 * 6 = 324, which fits in 400 as one row. At 200 they take two
        // rows, 20 + 4 + 20 = 44.
        QCOMPARE(flow->heightForWidth(400), 20);
        // Narrower than a single chip, yet each still gets a row: 100 for the five and 16 for the
        // four gaps make 116.
        QCOMPARE(flow->heightForWidth(10), 5 * 20 + 4 * 4);  // one per row, never empty rows
        box.resize(200, 44);
        box.show();
        flow->setGeometry(QRect(0, 0, 200, 44));
        // The third chip starts after two chips and two gaps, 2 * (60 + 6) = 132; the fourth opens
        // the second row at 20 + 4 = 24.
        QCOMPARE(chips[2]->geometry().topLeft(), QPoint(132, 0));
        QCOMPARE(chips[3]->geometry().topLeft(), QPoint(0, 24));
    }
};

ZENDREL_TEST_MAIN(TestKitToast)

}  // namespace test_kit_toast

#include "test_kit_toast.moc"
