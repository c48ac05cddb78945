#include "data/app_log.h"
#include "data/server_clock.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QTest>

namespace test_server_clock {

using namespace zendrel;
using namespace zendrel::test;

namespace {

QString httpDate(qint64 ms) {
    return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC),
                                 QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

}  // namespace

class TestServerClock : public QObject {
    Q_OBJECT

    // Fresh for every test function.
    std::unique_ptr<TestClock> _clock;

    // The server says a whole second; the local clock is set diff ms before it.
    void hear(qint64 diff) {
        const qint64 header = 1767225600000LL;
        _clock->setNowMs(header - diff);
        heardServerDate(*_clock, httpDate(header));
    }

    void reset() {
        hear(0);
        QCOMPARE(serverClockOffsetMs(), 0);
        AppLog::instance().clear();
    }

private Q_SLOTS:
    void init() { _clock = std::make_unique<TestClock>(); }
    void cleanup() { _clock.reset(); }

    void parses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("iso");  // empty: none
        QTest::newRow("standard") << "Sun, 06 Nov 1994 08:49:37 GMT"
                                  << "1994-11-06T08:49:37Z";
        QTest::newRow("any case, one-digit day, spaces") << "  mon,6 NOV 1994   08:49:37 gmt "
                                                         << "1994-11-06T08:49:37Z";
        QTest::newRow("day name not checked") << "Xyz, 06 Nov 1994 08:49:37 GMT"
                                              << "1994-11-06T08:49:37Z";
        QTest::newRow("day rolls over") << "Tue, 31 Feb 2026 00:00:00 GMT"
                                        << "2026-03-03T00:00:00Z";
        QTest::newRow("hour rolls over") << "Tue, 31 Dec 2026 24:00:00 GMT"
                                         << "2027-01-01T00:00:00Z";
        QTest::newRow("iso date") << "2026-01-01T00:00:00Z"
                                  << "";
        QTest::newRow("unknown month") << "Sun, 06 Foo 1994 08:49:37 GMT"
                                       << "";
        QTest::newRow("not GMT") << "Sun, 06 Nov 1994 08:49:37 UTC"
                                 << "";
        QTest::newRow("year 0000") << "Sat, 01 Jan 0000 00:00:00 GMT"
                                   << "";
        QTest::newRow("year 0000, rolling over") << "Sat, 31 Dec 0000 24:00:00 GMT"
                                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("null") << QString() << "";
    }
    void parses() {
        QFETCH(QString, text);
        QFETCH(QString, iso);
        const auto got = parseHttpDate(text);
        if (iso.isEmpty()) {
            QVERIFY(!got);
        } else {
            QVERIFY(got);
            QCOMPARE(got->toUTC().toString(Qt::ISODate), iso);
        }
    }

    void offsets_data() {
        QTest::addColumn<qint64>("before");  // offset set up first, ms
        QTest::addColumn<qint64>("diff");    // header minus local, ms
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("warning");  // empty: nothing logged
        QTest::newRow("1.5 s ahead is noise") << 0LL << 1500LL << 0LL << "";
        QTest::newRow("1.5 s behind is noise") << 0LL << -1500LL << 0LL << "";
        QTest::newRow("3 s ahead") << 0LL << 3000LL << 3000LL << "";
        QTest::newRow("95 s behind")
            << 0LL << -95000LL << -95000LL
            << "this device's clock is 1 min 35 s fast: the app goes by the server's";
        QTest::newRow("95 s behind again") << -95000LL << -95000LL << -95000LL << "";
        QTest::newRow("40 s ahead after 36") << 36000LL << 40000LL << 40000LL << "";
        QTest::newRow("40 s ahead after 0")
            << 0LL << 40000LL << 40000LL
            << "this device's clock is 0 min 40 s slow: the app goes by the server's";
    }
    void offsets() {
        QFETCH(qint64, before);
        QFETCH(qint64, diff);
        QFETCH(qint64, offset);
        QFETCH(QString, warning);
        reset();
        hear(before);
        QCOMPARE(serverClockOffsetMs(), before);
        AppLog::instance().clear();

        hear(diff);
        QCOMPARE(serverClockOffsetMs(), offset);
        const QString log = AppLog::instance().text();
        if (warning.isEmpty()) {
            QCOMPARE(log, QString());
        } else {
            QVERIFY2(log.endsWith(QStringLiteral(" warn [clock] ") + warning), qPrintable(log));
        }
    }

    void unusableHeaderChangesNothing_data() {
        QTest::addColumn<QString>("header");
        QTest::newRow("iso date") << "2026-01-01T00:00:00Z";
        QTest::newRow("none") << QString();
        QTest::newRow("unknown month") << "Thu, 01 Foo 2026 00:00:00 GMT";
        QTest::newRow("year 0000") << "Sat, 01 Jan 0000 00:00:00 GMT";
    }
    void unusableHeaderChangesNothing() {
        QFETCH(QString, header);
        reset();
        hear(3000);
        AppLog::instance().clear();
        heardServerDate(*_clock, header);
        QCOMPARE(serverClockOffsetMs(), 3000);
        QCOMPARE(AppLog::instance().text(), QString());
    }

    void serverNowFollowsOffset() {
        reset();
        hear(-95000);
        QCOMPARE(serverNowSeconds(*_clock), _clock->nowMs() / 1000 - 95);
        _clock->advance(1500);
        QCOMPARE(serverNowSeconds(*_clock), (_clock->nowMs() - 95000) / 1000);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestServerClock)

}  // namespace test_server_clock

#include "test_server_clock.moc"
