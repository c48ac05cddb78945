#include "data/id_set.h"
#include "support/test_main.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <limits>

namespace test_id_set {

using namespace zendrel;

class TestIdSet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Long unsorted lists take the counting sort when their range is small
    // enough and comparisons otherwise; either way they come out ascending, once each.
    void normalisesUnsortedLists_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("lowest");
        QTest::addColumn<quint64>("span");
        constexpr qint64 kMin = std::numeric_limits<qint64>::min();
        QTest::newRow("short") << 10 << qint64(1) << quint64(20);
        QTest::newRow("one byte of range") << 300 << qint64(1000) << quint64(200);
        QTest::newRow("many repeats") << 500 << qint64(7) << quint64(3);
        QTest::newRow("an organisation's ids") << 100 << qint64(1) << quint64(20000);
        QTest::newRow("three bytes of range") << 1000 << qint64(5) << (quint64(1) << 24);
        QTest::newRow("negative ids") << 200 << qint64(-5000) << quint64(10000);
        QTest::newRow("wide range") << 200 << qint64(0) << (quint64(1) << 40);
        QTest::newRow("whole range") << 200 << kMin << std::numeric_limits<quint64>::max();
    }
    void normalisesUnsortedLists() {
        QFETCH(int, count);
        QFETCH(qint64, lowest);
        QFETCH(quint64, span);
        QRandomGenerator rng(count);
        QList<qint64> ids;
        for (int i = 0; i < count; ++i)
            ids.append(qint64(quint64(lowest) + rng.generate64() % span));
        // Both ends, so the whole range is used.
        ids.append(qint64(quint64(lowest) + span - 1));
        ids.prepend(lowest);
        std::shuffle(ids.begin(), ids.end(), rng);

        QList<qint64> expected = ids;
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

        const QList<qint64> given = ids;
        QCOMPARE(IdSet::fromUnsorted(ids).ids(), expected);
        // The caller's list is its own still.
        QCOMPARE(ids, given);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestIdSet)

}  // namespace test_id_set
#include "test_id_set.moc"
