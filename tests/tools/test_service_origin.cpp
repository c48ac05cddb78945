// ZENDREL_SERVICE_ORIGIN: which origins are taken, and what taking one changes.
#include "config.h"
#include "support/test_main.h"

#include <QTest>

namespace test_service_origin {

using namespace zendrel;

// Checks the parser of the service origin setting row by row, then checks that applying an origin
// redirects the program's addresses. The parsing rows only compare returned values, while the last
// test changes addresses shared by the whole process and does not put them back. A test added
// after it would therefore start with the loopback addresses.
class TestServiceOrigin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("origin");  // empty: refused
        QTest::newRow("loopback with port") << "http://127.0.0.1:8787"
                                            << "http://127.0.0.1:8787";
        // Outer blanks and a lone final slash are dropped, whereas the "a path" row shows that
        // anything after that slash is refused.
        QTest::newRow("trailing slash, blanks") << " http://127.0.0.1:8787/ "
                                                << "http://127.0.0.1:8787";
        QTest::newRow("any 127 address") << "http://127.0.0.2:1"
                                         << "http://127.0.0.2:1";
        // Scheme and host are expected back in lower case, so the result can be compared as plain
        // text.
        QTest::newRow("localhost, any case") << "HTTP://LocalHost:9000"
                                             << "http://localhost:9000";
        QTest::newRow("IPv6 loopback") << "http://[::1]:9000"
                                       << "http://[::1]:9000";
        QTest::newRow("https anywhere") << "https://dev.example.net"
                                        << "https://dev.example.net";
        // A private network address is not loopback, so plain http is refused here too.
        QTest::newRow("plain http elsewhere") << "http://192.168.1.5:8080"
                                              << "";
        QTest::newRow("plain http to a name") << "http://dev.example.net"
                                              << "";
        QTest::newRow("a loopback look-alike") << "http://127.0.0.1.example.net"
                                               << "";
        QTest::newRow("other scheme") << "ftp://127.0.0.1"
                                      << "";
        QTest::newRow("no scheme") << "127.0.0.1:8787"
                                   << "";
        QTest::newRow("a path") << "http://127.0.0.1:8787/api"
                                << "";
        QTest::newRow("a query") << "http://127.0.0.1:8787?x=1"
                                 << "";
        QTest::newRow("a fragment") << "http://127.0.0.1:8787#x"
                                    << "";
        QTest::newRow("user and password") << "http://u:p@127.0.0.1:8787"
                                           << "";
        QTest::newRow("garbage") << "not an origin"
                                 << "";
    }
    void parse() {
        QFETCH(QString, setting);
        QFETCH(QString, origin);
        const ServiceOrigin parsed = parseServiceOrigin(setting);
        QCOMPARE(parsed.origin, origin);
        QCOMPARE(parsed.error.isEmpty(), !origin.isEmpty());
        if (origin.isEmpty()) {
            // The message must quote the setting as it was given; the wording after it is left
            // open.
            QVERIFY2(parsed.error.startsWith(QStringLiteral("ZENDREL_SERVICE_ORIGIN \"") + setting),
                     qPrintable(parsed.error));
        }
    }

    void useMovesEveryAddress() {
        // Holds only while no origin has been applied in this process, so it must come before the
        // call below.
        QCOMPARE(zulipBase, QStringLiteral("https://chat.zendrel.net"));
        useServiceOrigin(QStringLiteral("http://127.0.0.1:8787"));
        for (const QString& base : {zulipBase, apiBase, voiceBase, siteBase}) {
            QCOMPARE(base, QStringLiteral("http://127.0.0.1:8787"));
        }
        // The host keeps its port but loses the scheme.
        QCOMPARE(voiceHost, QStringLiteral("127.0.0.1:8787"));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestServiceOrigin)

}  // namespace test_service_origin

#include "test_service_origin.moc"
