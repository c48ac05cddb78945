#include "data/app_log.h"

#include <QTest>

using namespace zendrel;

class TestAppLog : public QObject {
    Q_OBJECT

    static AppLog fixedLog(const QDateTime& at) {
        return AppLog([at] { return at; });
    }

private Q_SLOTS:
    void lineFormat() {
        AppLog log = fixedLog(QDateTime(QDate(2026, 5, 1), QTime(12, 0, 0, 123), Qt::UTC));
        log.warn(QStringLiteral("zulip"), QStringLiteral("boom"));
        log.info(QStringLiteral("voice"), QStringLiteral("two\nlines"));
        QCOMPARE(log.text(), QStringLiteral("2026-05-01T12:00:00.123Z warn [zulip] boom\n"
                                            "2026-05-01T12:00:00.123Z info [voice] two\nlines"));
    }

    void localTimeIsWrittenAsUtc() {
        const QDateTime utc(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
        AppLog log = fixedLog(utc.toOffsetFromUtc(2 * 3600));
        log.info(QStringLiteral("app"), QStringLiteral("x"));
        QVERIFY(log.text().startsWith(QStringLiteral("2026-05-01T12:00:00.000Z info")));
    }

    void ringKeepsNewest400() {
        AppLog log;
        for (int i = 0; i <= 400; ++i) log.info(QStringLiteral("t"), QString::number(i));
        QCOMPARE(log.size(), 400);
        const QStringList lines = log.text().split(u'\n');
        QCOMPARE(lines.size(), 400);
        QVERIFY(lines.first().endsWith(QStringLiteral("[t] 1")));
        QVERIFY(lines.last().endsWith(QStringLiteral("[t] 400")));
    }

    void textCounts_data() {
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("lines");
        QTest::newRow("fewer than asked") << 10 << 60 << 10;
        QTest::newRow("last of many") << 100 << 60 << 60;
        QTest::newRow("empty log") << 0 << 400 << 0;
        QTest::newRow("zero asked") << 5 << 0 << 0;
    }
    void textCounts() {
        QFETCH(int, held);
        QFETCH(int, count);
        QFETCH(int, lines);
        AppLog log;
        for (int i = 0; i < held; ++i) log.info(QStringLiteral("t"), QString::number(i));
        const QString text = log.text(count);
        QCOMPARE(text.isEmpty() ? 0 : int(text.split(u'\n').size()), lines);
        if (lines > 0) QVERIFY(text.endsWith(QStringLiteral("[t] %1").arg(held - 1)));
        QVERIFY(!text.endsWith(u'\n'));
    }

    void clearEmpties() {
        AppLog log;
        log.info(QStringLiteral("a"), QStringLiteral("b"));
        log.clear();
        QCOMPARE(log.text(), QString());
    }

    void freeFunctionsWriteTheProcessLog() {
        AppLog::instance().clear();
        logWarn(QStringLiteral("zulip"), QStringLiteral("boom"));
        QVERIFY(AppLog::instance().text().endsWith(QStringLiteral(" warn [zulip] boom")));
    }
};

QTEST_GUILESS_MAIN(TestAppLog)
#include "test_app_log.moc"
