#include "data/text_util.h"

#include <QTest>

using namespace zendrel;

class TestTextUtil : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trims_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("both");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("ascii") << " \t a b \r\n" << "a b" << "a b \r\n" << " \t a b";
        QTest::newRow("unicode set") << QString::fromUtf16(u"\u00a0\u2003\ufeffx\u3000\u205f\u0085")
                                     << "x" << QString::fromUtf16(u"x\u3000\u205f\u0085")
                                     << QString::fromUtf16(u"\u00a0\u2003\ufeffx");
        // U+200B (zero width space) is not in the set.
        QTest::newRow("zero width kept") << QString::fromUtf16(u"\u200bx\u200b")
                                         << QString::fromUtf16(u"\u200bx\u200b")
                                         << QString::fromUtf16(u"\u200bx\u200b")
                                         << QString::fromUtf16(u"\u200bx\u200b");
        QTest::newRow("all white") << " \u2028 " << "" << "" << "";
        QTest::newRow("empty") << "" << "" << "" << "";
    }
    void trims() {
        QFETCH(QString, in);
        QFETCH(QString, both);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QCOMPARE(trimWhite(in), both);
        QCOMPARE(trimWhiteStart(in), start);
        QCOMPARE(trimWhiteEnd(in), end);
    }

    void cuts_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("out");
        const QString emoji = QString::fromUtf16(u"ab\U0001F600c");  // a b [hi lo] c
        QTest::newRow("inside pair") << emoji << 3 << "ab";
        QTest::newRow("after pair") << emoji << 4 << QString::fromUtf16(u"ab\U0001F600");
        QTest::newRow("before pair") << emoji << 2 << "ab";
        QTest::newRow("longer than text") << emoji << 99 << emoji;
        QTest::newRow("zero") << emoji << 0 << "";
        QTest::newRow("negative") << emoji << -1 << "";
    }
    void cuts() {
        QFETCH(QString, in);
        QFETCH(int, n);
        QFETCH(QString, out);
        QCOMPARE(cutUtf16(in, n), out);
    }

    void lowerIsUnicode() {
        QCOMPARE(lower(QStringLiteral("ÄÖÜ ΣΑΣ İ")), QString::fromUtf8("äöü σασ i̇"));
    }
};

QTEST_GUILESS_MAIN(TestTextUtil)
#include "test_text_util.moc"
