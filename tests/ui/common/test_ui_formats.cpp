/*
 * Checks how numbers, times and JSON values become the texts and maps the interface uses, mostly
 * as tables of input and expected result. Qt Test runs a slot that has a _data twin once per row,
 * and QFETCH reads the row's columns by name and type, so both must match what addColumn declares.
 * Times are built from local wall-clock fields and passed as milliseconds since the epoch, so the
 * expected texts name the same hour whatever the machine's zone. Input that cannot be read is
 * expected to give a fixed text or an empty map, not an error.
 */
#include "support/test_main.h"
#include "ui/common/util.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTest>

#include <limits>

namespace test_ui_formats {

using namespace zendrel;

namespace {

qint64 local(int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toMSecsSinceEpoch();
}

}  // namespace

class TestUiFormats : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fmtNumFormats_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        // At most one decimal, rounded half away from zero, with a trailing .0 dropped and
        // thousands grouped. 999.96 rounds to 1000.0, so the grouping has to see the rounded
        // number to give 1,000.
        QTest::newRow("1234.56") << QVariant(1234.56) << "1,234.6";
        QTest::newRow("999.96 carries") << QVariant(999.96) << "1,000";
        QTest::newRow("12.04") << QVariant(12.04) << "12";
        QTest::newRow("text 2500") << QVariant("2500") << "2,500";
        QTest::newRow("text abc") << QVariant("abc") << "0";
        QTest::newRow("-1234.5") << QVariant(-1234.5) << "-1,234.5";
        // A small negative keeps its sign when it rounds to zero, while minus zero itself, further
        // down, reads as a plain 0. A sign test of value < 0 before rounding tells them apart,
        // since -0.0 < 0 is false.
        QTest::newRow("-0.04") << QVariant(-0.04) << "-0";
        QTest::newRow("0.95") << QVariant(0.95) << "1";
        QTest::newRow("0.05 half away") << QVariant(0.05) << "0.1";
        QTest::newRow("1000000") << QVariant(1000000) << "1,000,000";
        QTest::newRow("100") << QVariant(100) << "100";
        QTest::newRow("1000") << QVariant(1000) << "1,000";
        QTest::newRow("int64") << QVariant(qint64(123456789012LL)) << "123,456,789,012";
        QTest::newRow("minus zero") << QVariant(-0.0) << "0";
        QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN()) << "0";
        QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << "0";
        // Qt parses "inf" as a number, so a successful parse is not enough: the result must also
        // be finite.
        QTest::newRow("text inf") << QVariant("inf") << "0";
        QTest::newRow("text with blanks") << QVariant(" 12.5 ") << "12.5";
        QTest::newRow("none") << QVariant() << "0";
    }
    void fmtNumFormats() {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(fmtNum(value), text);
    }

    void fmtNumReadsJson() {
        // 2500.25 is exact in binary and lies exactly halfway, so the row pins the rounding rule
        // itself: half to even would give 2,500.2.
        QCOMPARE(fmtNum(QJsonValue(2500.25)), QStringLiteral("2,500.3"));
        QCOMPARE(fmtNum(QJsonValue(QStringLiteral("7"))), QStringLiteral("7"));
        QCOMPARE(fmtNum(QJsonValue()), QStringLiteral("0"));
    }

    void dates_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<bool>("year");
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<QString>("dateTimeText");
        // The year flag affects only the short form; the form with a time shows the year in either
        // case.
        QTest::newRow("new year, no year") << local(2024, 1, 1) << false << "1 Jan"
                                           << "1 Jan 2024, 00:00";
        QTest::newRow("9 past midnight") << local(2026, 3, 7, 0, 9) << true << "7 Mar 2026"
                                         << "7 Mar 2026, 00:09";
        QTest::newRow("evening") << local(2025, 12, 31, 23, 59) << true << "31 Dec 2025"
                                 << "31 Dec 2025, 23:59";
    }
    void dates() {
        QFETCH(qint64, ms);
        QFETCH(bool, year);
        QFETCH(QString, shortText);
        QFETCH(QString, dateTimeText);
        QCOMPARE(shortDate(ms, year), shortText);
        QCOMPARE(dateTime(ms), dateTimeText);
    }

    // A paint or slot that throws ends the process, so a time the calendar
    // cannot hold reads as a fallback text.
    void aTimeOutOfRangeShowsTheFallback_data() {
        QTest::addColumn<qint64>("ms");
        // 8.64e15 ms either side of the epoch. The first two rows lie one millisecond outside, and
        // the qint64 extremes also catch arithmetic that overflows before the range is checked.
        const qint64 limit = 100'000'000LL * 86'400'000LL;
        QTest::newRow("just past the end") << limit + 1;
        QTest::newRow("just before the start") << -limit - 1;
        QTest::newRow("largest") << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min();
    }
    void aTimeOutOfRangeShowsTheFallback() {
        QFETCH(qint64, ms);
        QCOMPARE(shortDate(ms), unknownDateText);
        QCOMPARE(shortDate(ms, false), unknownDateText);
        QCOMPARE(dateTime(ms), unknownDateText);
        // An expiry out of range reads like no expiry at all, not as unknownDateText.
        QCOMPARE(zendrel::untilText(QVariant(ms), local(2026, 1, 1)),
                 QStringLiteral("permanently"));
    }

    void theEdgeOfTheRangeIsStillADate() {
        const qint64 limit = 100'000'000LL * 86'400'000LL;
        // The limit itself is inside the range. Which day it falls on depends on the time zone, so
        // only the fallback is ruled out.
        QVERIFY(shortDate(limit) != unknownDateText);
        QVERIFY(shortDate(-limit) != unknownDateText);
    }

    void untilTextReads_data() {
        QTest::addColumn<QVariant>("expiry");
        QTest::addColumn<QString>("text");
        QTest::newRow("permanent") << QVariant("permanent") << "permanently";
        QTest::newRow("empty text") << QVariant("") << "permanently";
        QTest::newRow("not a number") << QVariant("soon") << "permanently";
        QTest::newRow("nothing") << QVariant() << "permanently";
        QTest::newRow("later today") << QVariant(local(2026, 5, 10, 18, 5)) << "until 18:05";
        // Now is noon of this day. 07:30 has passed and still shows the time alone: the form is
        // chosen by calendar day, not by which moment comes first.
        QTest::newRow("digits text")
            << QVariant(QString::number(local(2026, 5, 10, 7, 30))) << "until 07:30";
        QTest::newRow("tomorrow") << QVariant(local(2026, 5, 11, 9, 0)) << "until 11 May, 09:00";
        // Another day adds day and month without the year, so this reads like a date of the
        // current year.
        QTest::newRow("a year on") << QVariant(local(2027, 5, 10, 18, 5)) << "until 10 May, 18:05";
        // Times of about 1.8e12 ms are far below 2^53, so a double holds them exactly.
        QTest::newRow("a double") << QVariant(double(local(2026, 5, 10, 13, 45))) << "until 13:45";
    }
    void untilTextReads() {
        QFETCH(QVariant, expiry);
        QFETCH(QString, text);
        QCOMPARE(zendrel::untilText(expiry, local(2026, 5, 10, 12, 0)), text);
    }

    void jMapOnlyTakesObjects() {
        QJsonObject o{{"a", 1}};
        QCOMPARE(jMap(QJsonValue(o)), o);
        // A value that is not an object gives an empty map, so callers can look up keys without
        // testing the type first.
        QVERIFY(jMap(QJsonValue(QJsonArray{1, 2})).isEmpty());
        QVERIFY(jMap(QJsonValue()).isEmpty());
        QVERIFY(jMap(QJsonValue(QStringLiteral("x"))).isEmpty());
        QCOMPARE(jMap(QVariant(QVariantMap{{"k", 2}})).value("k").toInt(), 2);
        QVERIFY(jMap(QVariant(QVariantList{1})).isEmpty());
        QVERIFY(jMap(QVariant()).isEmpty());
    }
};

ZENDREL_TEST_MAIN(TestUiFormats)

}  // namespace test_ui_formats

#include "test_ui_formats.moc"
