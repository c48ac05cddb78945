// The refresh gesture every list shares: F5 inside its screen, the wheel
// turned up at the top of its list, one reload at a time.
#include "support/test_main.h"
#include "ui/kit/answer.h"
#include "ui/kit/refresh_gesture.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace test_kit_refresh {

using namespace zendrel;

namespace {

// A screen with a tall list in a scroll area and a field beside it.
struct Lists {
    QWidget window;
    QWidget* screen;
    QScrollArea* area;
    QLineEdit* outside;
    RefreshGesture* gesture;
    int runs = 0;
    // Keeps a reload running: the coroutine below waits on it, so a test decides when the reload
    // ends by completing it.
    Answer gate;

    Lists() {
        auto* box = new QVBoxLayout(&window);
        screen = new QWidget(&window);
        auto* column = new QVBoxLayout(screen);
        area = new QScrollArea(screen);
        auto* tall = new QWidget;
        // Far taller than the window's 300, so the list has room to scroll.
        tall->setMinimumHeight(2000);
        area->setWidget(tall);
        area->setWidgetResizable(true);
        column->addWidget(area);
        box->addWidget(screen);
        outside = new QLineEdit(&window);
        box->addWidget(outside);
        window.resize(300, 300);
        window.show();
        window.activateWindow();
        // Keys go by focus, which needs an active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The lambda reads gate anew on each run, so a test can put in a fresh Answer for the next
        // reload. It captures this, so the struct has to outlive the gesture's runs.
        gesture = new RefreshGesture(area, screen, [this]() -> QCoro::Task<> {
            ++runs;
            co_await gate;
        });
    }
    // Sends the event straight to the viewport. dy is the angle delta, where a positive value
    // turns the wheel up and 120 is one notch.
    void wheel(int dy) {
        QWidget* viewport = area->viewport();
        QWheelEvent e(QPointF(40, 40), viewport->mapToGlobal(QPointF(40, 40)), QPoint(),
                      QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &e);
    }
    void f5(QWidget* at) {
        at->setFocus();
        QTest::keyClick(at, Qt::Key_F5);
    }
};

}  // namespace

class TestKitRefresh : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gestures_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("runs");
        QTest::newRow("F5 in the list") << "f5-inside" << 1;
        QTest::newRow("F5 elsewhere in the window") << "f5-outside" << 0;
        QTest::newRow("wheel up at the top") << "up-at-top" << 1;
        QTest::newRow("wheel up further down") << "up-below" << 0;
        QTest::newRow("wheel down at the top") << "down-at-top" << 0;
    }
    void gestures() {
        QFETCH(QString, how);
        QFETCH(int, runs);
        Lists l;
        if (how == "f5-inside") l.f5(l.area);
        if (how == "f5-outside") l.f5(l.outside);
        if (how == "up-at-top") l.wheel(120);
        if (how == "up-below") {
            // Away from the top, turning the wheel up is plain scrolling and must not reload.
            l.area->verticalScrollBar()->setValue(300);
            l.wheel(120);
        }
        if (how == "down-at-top") l.wheel(-120);
        QCOMPARE(l.runs, runs);
        // The gate is not complete yet, so a reload that was started has to be still running here.
        QCOMPARE(l.gesture->running(), runs > 0);
        // In the rows without a reload nothing waits on the gate, and the check below holds at
        // once.
        l.gate.complete();
        QTRY_VERIFY(!l.gesture->running());
    }

    void oneReloadAtATime() {
        Lists l;
        QList<bool> changes;
        connect(l.gesture, &RefreshGesture::runningChanged, this,
                [&changes](bool on) { changes.append(on); });
        // Three gestures while the first reload still waits on its gate: the second turn of the
        // wheel and the F5 must start nothing.
        l.wheel(120);
        l.wheel(120);
        l.f5(l.area);
        QCOMPARE(l.runs, 1);
        l.gate.complete();
        QTRY_VERIFY(!l.gesture->running());
        // One pair of changes for three gestures.
        QCOMPARE(changes, (QList<bool>{true, false}));
        QVERIFY(!l.gesture->indicator()->isVisible());
        // Once it has ended, the next gesture reloads again.
        l.gate = Answer();
        // The first gate is complete and would let this run through at once; the fresh one holds
        // it open again.
        l.wheel(120);
        // Exactly one more than before, so the gestures ignored earlier were not saved up for
        // later.
        QCOMPARE(l.runs, 2);
        l.gate.complete();
        QTRY_VERIFY(!l.gesture->running());
    }

    // The list shows that it reloads: the spinner at its top, over the rows,
    // for as long as the reload runs.
    void showsThatItReloads() {
        Lists l;
        QWidget* spinner = l.gesture->indicator();
        QVERIFY(!spinner->isVisible());
        l.wheel(120);
        QVERIFY(spinner->isVisible());
        const QRect view = l.area->viewport()->geometry();
        // Lies wholly over the visible part of the list, centred across it and less than 20 pixels
        // from its top.
        QVERIFY(view.contains(spinner->geometry()));
        QCOMPARE(spinner->geometry().center().x(), view.center().x());
        QVERIFY(spinner->geometry().top() < view.top() + 20);
        // It follows the list's width.
        l.window.resize(400, 300);
        // The new width arrives by way of the layouts, so both centres are read again on each try
        // instead of using the rectangle taken before the resize.
        QTRY_COMPARE(spinner->geometry().center().x(), l.area->viewport()->geometry().center().x());
        l.gate.complete();
        QTRY_VERIFY(!spinner->isVisible());
    }
};

ZENDREL_TEST_MAIN(TestKitRefresh)

}  // namespace test_kit_refresh

#include "test_kit_refresh.moc"
