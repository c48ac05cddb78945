#include "data/clock.h"
#include "support/await.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QCoroTask>
#include <QTest>

namespace test_clock {

using namespace zendrel;
using namespace zendrel::test;

namespace {

QCoro::Task<> sleepThenMark(Clock& clock, qint64 ms, int& mark) {
    co_await clock.sleep(ms);
    mark = 1;
}

}  // namespace

class TestClockSleep : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sleepResumesOnVirtualTime() {
        TestClock clock;
        int mark = 0;
        auto task = sleepThenMark(clock, 30000, mark);
        clock.advance(29999);
        QCOMPARE(mark, 0);
        clock.advance(1);
        QCOMPARE(mark, 1);
    }

    // Dropping a task does not stop it: code after a wait must check that its object lives.
    void droppedTaskStillRuns() {
        TestClock clock;
        int mark = 0;
        { auto task = sleepThenMark(clock, 10, mark); }
        clock.advance(10);
        QCOMPARE(mark, 1);
        QCOMPARE(clock.pending(), 0);
    }

    void realClockFiresAndCancels() {
        RealClock clock;
        int fired = 0;
        auto once = clock.singleShot(1, [&] { ++fired; });
        auto never = clock.singleShot(1, [&] { fired += 100; });
        never.reset();
        QTRY_COMPARE(fired, 1);
        QVERIFY(!once->isActive());
        std::unique_ptr<Timer> self;
        self = clock.repeating(1, [&] {
            ++fired;
            self.reset();  // dropped from its own callback
        });
        QTRY_COMPARE(fired, 2);
        // A later timer is the barrier: the dropped 1 ms one, had it lived on,
        // would have fired again before it.
        bool later = false;
        const auto barrier = clock.singleShot(20, [&] { later = true; });
        QVERIFY(waitFor([&] { return later; }));
        QCOMPARE(fired, 2);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestClockSleep)

}  // namespace test_clock

#include "test_clock.moc"
