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

    // Many ids joined or taken away at once: the same as one insert() or
    // remove() each.
    void unitesAndSubtracts_data() {
        QTest::addColumn<QList<qint64>>("have");
        QTest::addColumn<QList<qint64>>("other");
        QTest::newRow("both empty") << QList<qint64>{} << QList<qint64>{};
        QTest::newRow("into nothing") << QList<qint64>{} << QList<qint64>{3, 1};
        QTest::newRow("nothing in") << QList<qint64>{2, 4} << QList<qint64>{};
        QTest::newRow("interleaved") << QList<qint64>{1, 3, 5, 7} << QList<qint64>{2, 3, 6, 7, 9};
        QTest::newRow("all of it") << QList<qint64>{5, 6} << QList<qint64>{6, 5};
        QTest::newRow("apart") << QList<qint64>{-4, 10} << QList<qint64>{100, 200};
    }
    void unitesAndSubtracts() {
        QFETCH(QList<qint64>, have);
        QFETCH(QList<qint64>, other);
        IdSet united = IdSet::fromUnsorted(have);
        IdSet inserted = united;
        IdSet subtracted = united;
        IdSet removed = united;
        united.unite(IdSet::fromUnsorted(other));
        subtracted.subtract(IdSet::fromUnsorted(other));
        for (qint64 id : other) {
            inserted.insert(id);
            removed.remove(id);
        }
        QCOMPARE(united.ids(), inserted.ids());
        QCOMPARE(subtracted.ids(), removed.ids());
    }

    // Equal by their ids alone: a set emptied equals one that never held any.
    void comparesByIds() {
        IdSet emptied{4};
        emptied.remove(4);
        QVERIFY(emptied == IdSet());
        QVERIFY(IdSet() == emptied);
        QVERIFY(IdSet({1, 2}) == IdSet({2, 1}));
        QVERIFY(IdSet({1, 2}) != IdSet({1}));
        QVERIFY(IdSet({1, 2}) != IdSet({1, 3}));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestIdSet)

}  // namespace test_id_set
#include "test_id_set.moc"
