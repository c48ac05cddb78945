/*
 * Runs the text helpers of the data layer over tables of input and expected output: trimming,
 * cutting, lower-casing, splitting into graphemes, mending surrogates and spotting blank text. Qt
 * Test calls the slot named like a test plus _data first, then the test once per row, so the
 * columns fetched must match the added ones in name and type. No slot leaves anything behind for
 * another. QString counts UTF-16 units, which is why many rows turn on surrogate pairs.
 */
#include "data/text_util.h"
#include "support/test_main.h"

#include <QTest>

namespace test_text_util {

using namespace zendrel;

// Q_OBJECT in a .cpp file needs the .moc include at the end, or the slots have no meta-object code
// to be found by.
class TestTextUtil : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trims_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("both");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // Only the ends are trimmed; the blank inside "a b" stays in each of the three results.
        QTest::newRow("ascii") << " \t a b \r\n"
                               << "a b"
                               << "a b \r\n"
                               << " \t a b";
        // QString::trimmed() would not pass this row: Qt does not count U+FEFF as a space, but the
        // set here does.
        QTest::newRow("unicode set") << QString::fromUtf16(u"\u00a0\u2003\ufeffx\u3000\u205f\u0085")
                                     << "x" << QString::fromUtf16(u"x\u3000\u205f\u0085")
                                     << QString::fromUtf16(u"\u00a0\u2003\ufeffx");
        // U+200B (zero width space) is not in the set.
        QTest::newRow("zero width kept")
            << QString::fromUtf16(u"\u200bx\u200b") << QString::fromUtf16(u"\u200bx\u200b")
            << QString::fromUtf16(u"\u200bx\u200b") << QString::fromUtf16(u"\u200bx\u200b");
        // The line separator U+2028 counts as white too, so nothing is left whichever end is
        // trimmed.
        QTest::newRow("all white") << " \u2028 "
                                   << ""
                                   << ""
                                   << "";
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "";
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
        // Five units long, with the pair at indexes 2 and 3.
        const QString emoji = QString::fromUtf16(u"ab\U0001F600c");  // a b [hi lo] c
        // Three units would end on the high half, so the cut steps back to two and gives "ab".
        QTest::newRow("inside pair") << emoji << 3 << "ab";
        QTest::newRow("after pair") << emoji << 4 << QString::fromUtf16(u"ab\U0001F600");
        QTest::newRow("before pair") << emoji << 2 << "ab";
        // A length past the end gives the whole text, and a negative one gives nothing, as zero
        // does.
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
        // The last sigma becomes σ and not the word-final ς, so the mapping ignores position. İ
        // turns into i plus a combining dot, so the result can be longer than the input.
        QCOMPARE(lower(QStringLiteral("ÄÖÜ ΣΑΣ İ")), QString::fromUtf8("äöü σασ i̇"));
    }

    // Plain ASCII takes a short way; mixed with anything else, the full tables.
    void lowerAgreesWithQt_data() {
        QTest::addColumn<QString>("in");
        QTest::newRow("empty") << QString();
        QTest::newRow("already lower") << QStringLiteral("raid night 42");
        // The signs @ [ ` { sit directly beside the letter ranges in ASCII, so a range check that
        // is off by one changes one of them.
        QTest::newRow("ascii") << QStringLiteral("Raid NIGHT @[Z]{a}`");
        QTest::newRow("upper after non-ascii") << QStringLiteral("é RAID");
        QTest::newRow("non-ascii after upper") << QStringLiteral("RAID İ");
        // The Kelvin sign lowers to a plain ASCII k, though the input itself is not ASCII.
        QTest::newRow("kelvin sign") << QStringLiteral("\u212A");
        QString everyAscii;
        // Covers units 0 to 127, the null character included, which a string literal read up to
        // its terminator would lose.
        for (char16_t c = 0; c < 0x80; ++c) everyAscii.append(QChar(c));
        QTest::newRow("every ascii unit") << everyAscii;
    }
    void lowerAgreesWithQt() {
        QFETCH(QString, in);
        QCOMPARE(lower(in), in.toLower());
    }

    void graphemes_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QStringList>("out");
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("letters and a blank") << QString("a b") << QStringList{"a", " ", "b"};
        // The o carries two marks, and the three units stay together as one entry.
        QTest::newRow("combining marks")
            << QString("e\u0301o\u0308\u0323x")
            << QStringList{QString("e\u0301"), QString("o\u0308\u0323"), "x"};
        QTest::newRow("surrogate pairs")
            << QString("\U0001D4D0\U0001F600")
            << QStringList{QString("\U0001D4D0"), QString("\U0001F600")};
        QTest::newRow("skin tone") << QString("\U0001F44D\U0001F3FDa")
                                   << QStringList{QString("\U0001F44D\U0001F3FD"), "a"};
        QTest::newRow("joined family")
            << QString("\U0001F468\u200D\U0001F469\u200D\U0001F467!")
            << QStringList{QString("\U0001F468\u200D\U0001F469\u200D\U0001F467"), "!"};
        // Regional indicators pair up from the left: four of them make two flags, not one or four.
        QTest::newRow("flags") << QString("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7")
                               << QStringList{QString("\U0001F1E9\U0001F1EA"),
                                              QString("\U0001F1EB\U0001F1F7")};
        QTest::newRow("crlf is one") << QString("a\r\nb") << QStringList{"a", "\r\n", "b"};
        QTest::newRow("lone surrogate")
            << QString(QChar(0xD800)) + "a" << QStringList{QString(QChar(0xD800)), "a"};
    }
    void graphemes() {
        QFETCH(QString, in);
        QFETCH(QStringList, out);
        QCOMPARE(zendrel::graphemes(in), out);
        // Joining the pieces must give the input back, so splitting neither drops nor changes a
        // unit.
        QCOMPARE(zendrel::graphemes(in).join(QString()), in);
    }

    void loneSurrogates_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        const auto units = [](std::initializer_list<char16_t> u) {
            return QString(reinterpret_cast<const QChar*>(u.begin()), qsizetype(u.size()));
        };
        const char16_t hi = 0xD83D, lo = 0xDE00, bad = 0xFFFD;
        QTest::newRow("plain") << QStringLiteral("abc") << QStringLiteral("abc");
        QTest::newRow("pair kept") << units({hi, lo}) << units({hi, lo});
        QTest::newRow("low alone") << units({u'a', lo, u'b'}) << units({u'a', bad, u'b'});
        QTest::newRow("high at the end") << units({u'a', hi}) << units({u'a', bad});
        // The first high is followed by another high and is replaced; the second pairs with the
        // low and stays.
        QTest::newRow("two highs then a low") << units({hi, hi, lo}) << units({bad, hi, lo});
        // Both halves are there but in the wrong order, so each one is replaced by itself and the
        // length stays two.
        QTest::newRow("reversed pair") << units({lo, hi}) << units({bad, bad});
    }
    void loneSurrogates() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(replaceLoneSurrogates(in), out);
    }

    void blank() {
        QVERIFY(isBlank(QString()));
        QVERIFY(isBlank(QString(" \t\u00A0\u3000")));
        QVERIFY(!isBlank(QString(" x ")));
        // The zero width joiner shows nothing on its own, yet it is not white space, so the text
        // is not blank.
        QVERIFY(!isBlank(QString("\u200D")));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestTextUtil)

}  // namespace test_text_util

#include "test_text_util.moc"
