/*
 * Checks the text conversions of the host: between UTF-16 and UTF-8, error codes to hex, JSON and
 * percent escaping, and Base64. Most tests are tables, where a _data slot fills the rows and the
 * slot of the same name runs once for each. Results in std::string go through one helper into
 * QByteArray, so that they compare byte by byte. The tests share no state and can run in any
 * order.
 */
#include "shell/host_text.h"
#include "support/test_main.h"

#include <QTest>

#include <string>

namespace test_host_text {

using namespace zendrel;

namespace {

// Takes the size explicitly, so a NUL inside the string does not cut it short.
QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

}  // namespace

class TestHostText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The two converters differ on broken UTF-16: WideToUtf8 gives up the whole text, while
    // Utf16ToUtf8 puts U+FFFD (EF BF BD) in place of each stray unit and keeps the rest.
    void unpairedSurrogate() {
        const char16_t text[] = {u'a', 0xD83D, u'b', 0};
        QCOMPARE(WideToUtf8(text), std::string());
        // The literal is split because "b" is a hex digit and would be read as part of the escape
        // before it.
        QCOMPARE(bytes(Utf16ToUtf8(QString::fromUtf16(text))), QByteArray("a\xEF\xBF\xBD"
                                                                          "b"));

        // Both halves are present but in the wrong order, so they form no pair and give two
        // replacements.
        const char16_t lowFirst[] = {0xDE00, 0xD83D, 0};
        QCOMPARE(bytes(Utf16ToUtf8(QString::fromUtf16(lowFirst))),
                 QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD"));
    }

    void wideConversion() {
        // D83C DFAE is one character, U+1F3AE: 0x10000 + (0x3C << 10) + 0x3AE. It takes four bytes
        // in UTF-8, and U+00E9 takes two.
        const char16_t pair[] = {u'x', 0xD83C, 0xDFAE, 0x00E9, 0};
        QCOMPARE(bytes(WideToUtf8(pair)), QByteArray("x\xF0\x9F\x8E\xAE\xC3\xA9"));
        QCOMPARE(WideToUtf8(nullptr), std::string());
        const char16_t empty[] = {0};
        QCOMPARE(WideToUtf8(empty), std::string());

        // Read up to 32767 units at most, even without a terminator in reach.
        std::u16string longText(40000, u'k');
        // Each "k" is one byte in UTF-8, so the byte count equals the units read.
        QCOMPARE(WideToUtf8(longText.c_str()).size(), size_t(32767));
        // A pair cut by the limit leaves an unpaired surrogate: nothing at all.
        std::u16string cut(32766, u'k');
        // The high half lands on unit 32767, the last one read, and the low half just past it.
        cut += u"\U0001F600";
        QCOMPARE(WideToUtf8(cut.c_str()), std::string());
    }

    void utf8ToUtf16() {
        QCOMPARE(Utf8ToUtf16(""), QString());
        QCOMPARE(Utf8ToUtf16("Mic \xC3\xA9"), QStringLiteral("Mic \u00e9"));
        // FF can never occur in UTF-8; it alone is replaced and its neighbours stay.
        QCOMPARE(Utf8ToUtf16("a\xFF"
                             "b"),
                 QStringLiteral("a\ufffdb"));
        // With the length given, the NUL is an ordinary character and the "b" after it survives.
        QCOMPARE(Utf8ToUtf16(std::string_view("a\0b", 3)), QString::fromUtf16(u"a\0b", 3));
    }

    void hresultText_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // The signed code is shown as its unsigned 32 bits: 4294967296 - 2147024891 = 2147942405,
        // which is 0x80070005.
        QTest::newRow("access denied") << int(-2147024891) << QStringLiteral("0x80070005");
        QTest::newRow("zero") << 0 << QStringLiteral("0x00000000");
        // Padded to eight digits, in upper case.
        QTest::newRow("small") << 0xABC << QStringLiteral("0x00000ABC");
        QTest::newRow("minus one") << -1 << QStringLiteral("0xFFFFFFFF");
    }
    void hresultText() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(HresultText(code)), text);
    }

    void jsonEscape_data() {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        // The carriage return is dropped and the line feed becomes two characters, a backslash and
        // an "n".
        QTest::newRow("crlf") << QByteArray("a\r\nb") << QByteArray("a\\nb");
        // Other control characters turn into a plain space each, not into an escape.
        QTest::newRow("tab and other controls") << QByteArray(
                                                       "a\tb\x01"
                                                       "c")
                                                << QByteArray("a b c");
        // Quotes and backslashes gain a backslash; the forward slash stays as it is.
        QTest::newRow("quote and backslash")
            << QByteArray("say \"hi\" \\o/") << QByteArray("say \\\"hi\\\" \\\\o/");
        QTest::newRow("utf-8 passes") << QByteArray("caf\xC3\xA9") << QByteArray("caf\xC3\xA9");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void jsonEscape() {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        QCOMPARE(bytes(JsonEscape(std::string_view(in.constData(), size_t(in.size())))), out);
    }

    void percentEncode_data() {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("device") << QByteArray("Mic (USB)") << QByteArray("Mic%20%28USB%29");
        QTest::newRow("unreserved stay") << QByteArray("aZ09-._~") << QByteArray("aZ09-._~");
        // Encoding works on bytes, so one two-byte character gives two escapes.
        QTest::newRow("utf-8 bytes") << QByteArray("\xC3\xA9") << QByteArray("%C3%A9");
        QTest::newRow("percent and plus") << QByteArray("%+") << QByteArray("%25%2B");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void percentEncode() {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        QCOMPARE(bytes(PercentEncode(std::string_view(in.constData(), size_t(in.size())))), out);
    }

    void percentDecode_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("text");
        QTest::newRow("device") << QByteArray("Mic%20%28USB%29") << QStringLiteral("Mic (USB)");
        // A lone dash stands for the empty text; two dashes are taken literally.
        QTest::newRow("dash alone is empty") << QByteArray("-") << QString();
        QTest::newRow("two dashes") << QByteArray("--") << QStringLiteral("--");
        // An escape that is cut short or not hex is kept as written, here and in the next two
        // rows.
        QTest::newRow("one digit") << QByteArray("%4") << QStringLiteral("%4");
        QTest::newRow("percent at end") << QByteArray("a%") << QStringLiteral("a%");
        QTest::newRow("not hex") << QByteArray("%zz") << QStringLiteral("%zz");
        QTest::newRow("lower-case hex") << QByteArray("a%41%c3%a9") << QStringLiteral("aA\u00e9");
        QTest::newRow("plus stays") << QByteArray("a+b") << QStringLiteral("a+b");
        // The escape itself is valid, but the byte it yields is not UTF-8, so it ends as U+FFFD.
        QTest::newRow("invalid utf-8") << QByteArray("%FF") << QStringLiteral("\ufffd");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void percentDecode() {
        QFETCH(QByteArray, token);
        QFETCH(QString, text);
        QCOMPARE(PercentDecode(std::string_view(token.constData(), size_t(token.size()))), text);
    }

    void percentRoundTrip() {
        // Mixes what could go wrong on the way: spaces, brackets, a literal percent sign, a
        // two-byte letter and a surrogate pair.
        const QString name = QStringLiteral("Headset (\u00c9cho) 100% \U0001F3A7");
        const std::string encoded = PercentEncode(Utf16ToUtf8(name));
        QVERIFY(encoded.find(' ') == std::string::npos);
        QCOMPARE(PercentDecode(encoded), name);
    }

    void base64_data() {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("three") << QByteArray("abc") << QByteArray("YWJj");
        QTest::newRow("two") << QByteArray("ab") << QByteArray("YWI=");
        QTest::newRow("one") << QByteArray("a") << QByteArray("YQ==");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // The bits regroup into the values 62, 63, 62, 63, the two that standard Base64 writes as
        // "+" and "/".
        QTest::newRow("high bytes") << QByteArray("\xFB\xFF\xBF") << QByteArray("+/+/");
        // 120 bytes make 160 characters, long enough for an encoder that wraps its lines to show
        // it.
        QTest::newRow("no line breaks") << QByteArray(120, 'x') << QByteArray(120, 'x').toBase64();
    }
    void base64() {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        const std::string text = Base64Encode(in);
        QCOMPARE(bytes(text), out);
        QVERIFY(text.find('\n') == std::string::npos);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestHostText)

}  // namespace test_host_text

#include "test_host_text.moc"
