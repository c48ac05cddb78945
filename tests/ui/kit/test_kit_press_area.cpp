// Telling taps, long presses and right clicks apart, on a virtual clock, and
// keeping Tab inside an area.
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/press_area.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace test_kit_press_area {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A shown window with one press area, a clock that moves only when told to, and a spy on each of
// the three signals. The clock is declared first so that it is built before the area using it and
// destroyed after the window that owns the area.
struct Presses {
    TestClock clock;
    QWidget window;
    PressArea* area;
    std::unique_ptr<QSignalSpy> taps, longs, rights;

    Presses() {
        area = new PressArea(clock, &window);
        area->setGeometry(0, 0, 200, 40);
        window.resize(300, 100);
        window.show();
        taps = std::make_unique<QSignalSpy>(area, &PressArea::tapped);
        longs = std::make_unique<QSignalSpy>(area, &PressArea::longPressed);
        rights = std::make_unique<QSignalSpy>(area, &PressArea::secondaryClicked);
    }
    // In the order taps, long presses, right clicks, as in the rows of presses_data.
    QList<qsizetype> counts() const { return {taps->size(), longs->size(), rights->size()}; }
};

}  // namespace

class TestKitPressArea : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void presses_data() {
        QTest::addColumn<qint64>("holdMs");
        QTest::addColumn<QPoint>("releaseAt");
        QTest::addColumn<QList<qsizetype>>("counts");  // taps, long presses, right clicks
        QTest::newRow("a click") << qint64(0) << QPoint(20, 20) << QList<qsizetype>{1, 0, 0};
        // One millisecond under the limit is still a tap. At the limit itself the next row expects
        // a long press and no tap.
        QTest::newRow("held just short")
            << PressArea::longPressMs - 1 << QPoint(20, 20) << QList<qsizetype>{1, 0, 0};
        QTest::newRow("held long")
            << PressArea::longPressMs << QPoint(20, 20) << QList<qsizetype>{0, 1, 0};
        // x 250 is past the area, which is 200 wide, but still inside the window of 300.
        QTest::newRow("let go outside")
            << qint64(0) << QPoint(250, 20) << QList<qsizetype>{0, 0, 0};
    }
    void presses() {
        QFETCH(qint64, holdMs);
        QFETCH(QPoint, releaseAt);
        QFETCH(QList<qsizetype>, counts);
        Presses p;
        QTest::mousePress(p.area, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(p.area->down());
        // Held for the full time, the long press fires here with the button still down, and the
        // release after it must not add a tap.
        p.clock.advance(holdMs);
        QTest::mouseRelease(p.area, Qt::LeftButton, {}, releaseAt);
        // Runs on for a whole hold time after the release, so a timer left behind would show up as
        // an extra long press.
        p.clock.advance(PressArea::longPressMs);
        QCOMPARE(p.counts(), counts);
        QVERIFY(!p.area->down());
    }

    void movingAwayIsNoPress() {
        Presses p;
        QTest::mousePress(p.area, Qt::LeftButton, {}, QPoint(20, 20));
        // Goes 5 pixels beyond slop. The release is back at the starting point, so the press has
        // to be given up for good and not resumed.
        QTest::mouseMove(p.area, QPoint(20 + PressArea::slop + 5, 20));
        p.clock.advance(PressArea::longPressMs);
        QTest::mouseRelease(p.area, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(p.counts(), (QList<qsizetype>{0, 0, 0}));
    }

    void rightClickAtOnce() {
        Presses p;
        QTest::mouseClick(p.area, Qt::RightButton, {}, QPoint(20, 20));
        p.clock.advance(PressArea::longPressMs);
        QCOMPARE(p.counts(), (QList<qsizetype>{0, 0, 1}));
    }

    void goneBeforeTheHoldEnds() {
        Presses p;
        QTest::mousePress(p.area, Qt::LeftButton, {}, QPoint(20, 20));
        // Deletes the area in the middle of a press, so the clock must be left with nothing
        // pending for it.
        delete p.area;
        p.clock.advance(PressArea::longPressMs);
        QCOMPARE(p.clock.pending(), 0);
    }

    void tabStaysWithin() {
        QWidget window;
        auto* outside = new QLineEdit(&window);
        auto* area = new QWidget(&window);
        auto* box = new QVBoxLayout(area);
        auto* first = new QLineEdit(area);
        auto* second = new QLineEdit(area);
        box->addWidget(first);
        box->addWidget(second);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(outside);
        layout->addWidget(area);
        window.show();
        QApplication::setActiveWindow(&window);
        second->setFocus();
        // Focus wraps at both ends: forward from the last field to first, and backward from there
        // to second, without reaching outside.
        QVERIFY(moveFocusWithin(area, true));
        QCOMPARE(QApplication::focusWidget(), first);
        QVERIFY(moveFocusWithin(area, false));
        QCOMPARE(QApplication::focusWidget(), second);
        QCOMPARE(focusChain(area), (QList<QWidget*>{first, second}));
    }
};

ZENDREL_TEST_MAIN(TestKitPressArea)

}  // namespace test_kit_press_area

#include "test_kit_press_area.moc"
