/*
 * Checks that StandardMessageCodec turns QVariant values into bytes and back, in three ways: by
 * round trip, against exact byte sequences, and with input that must be refused with a CodecError.
 * Most tests take their rows from a matching _data slot. The nested value from everything() serves
 * the round trip, the truncation test and the random damage test. In address sanitizer builds,
 * allocation hooks also measure how much heap one decode uses.
 */
#include "engine/standard_message_codec.h"
#include "engine/standard_method_codec.h"
#include "support/test_main.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <cmath>
#include <limits>

namespace test_standard_message_codec {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
// The free hook receives only a pointer, so the size of the block has to be asked for here.
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
// Defined only in address sanitizer builds; elsewhere the counters are left out and
// nestedClaimsReserveLittle skips itself.
#define ZENDREL_HEAP_HOOKS 1
#endif

using namespace zendrel;

namespace {

// Spaces are dropped, so the rows can group bytes by field: "07 03 68c3a9" gives five bytes for
// type, size and text.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Each character takes one byte in UTF-8, so n is also the size that the encoded string must
// state.
QString repeated(int n) {
    return QString(n, QLatin1Char('a'));
}

// A value with every type in it, nested, with doubles and typed lists at odd offsets.
QVariant everything() {
    QVariantMap inner{{"d", 2.5}, {"f", QVariant::fromValue(QList<float>{1.5f, -2.0f})}};
    return QVariantList{
        QVariant(),
        true,
        false,
        int(-7),
        qlonglong(1) << 40,
        3.25,
        QStringLiteral("h\u00e9llo \U0001F600"),
        QByteArray("\x00\x01\xff", 3),
        QVariant::fromValue(QList<qint32>{1, -2, 3}),
        QVariant::fromValue(QList<qint64>{qint64(1) << 50, -1}),
        QVariant::fromValue(QList<double>{0.5, -1e300}),
        QVariant::fromValue(QList<float>{0.25f}),
        QVariantList{QStringLiteral("x"), QVariantList{}},
        QVariantMap{{"a", 1}, {"b", inner}, {"", QVariant()}},
    };
}

#ifdef ZENDREL_HEAP_HOOKS
// Live heap bytes and their peak, kept by the sanitizer's allocation hooks.
std::atomic<qint64> liveBytes{0};
// The highest value liveBytes has reached since the test last set both to zero.
std::atomic<qint64> peakBytes{0};
// The hooks stay installed once the test has set them, and this flag is what turns them on and
// off.
std::atomic<bool> counting{false};

// Works with atomics alone, since allocating in here would call the hook again. When the exchange
// fails it reloads peak, so the loop ends once this value is stored or another thread has stored
// one at least as high.
void onMalloc(const volatile void*, size_t size) {
    if (!counting) return;
    const qint64 now = liveBytes += qint64(size);
    qint64 peak = peakBytes;
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

// A block allocated before counting began is subtracted too if it is freed meanwhile, so liveBytes
// is a change since the start and may drop below zero.
void onFree(const volatile void* ptr) {
    if (!counting || !ptr) return;
    liveBytes -= qint64(__sanitizer_get_allocated_size(ptr));
}
#endif

}  // namespace

class TestStandardMessageCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("null") << QVariant();
        QTest::newRow("true") << QVariant(true);
        QTest::newRow("false") << QVariant(false);
        QTest::newRow("int32 min") << QVariant(std::numeric_limits<qint32>::min());
        QTest::newRow("int32 max") << QVariant(std::numeric_limits<qint32>::max());
        // A qlonglong keeps its width even when the value would fit in an int32. Contrast "uint
        // small" in widening, where the value decides.
        QTest::newRow("int64 small stays int64") << QVariant(qlonglong(5));
        QTest::newRow("int64 min") << QVariant(qlonglong(std::numeric_limits<qint64>::min()));
        QTest::newRow("double") << QVariant(-0.125);
        QTest::newRow("double inf") << QVariant(std::numeric_limits<double>::infinity());
        QTest::newRow("empty string") << QVariant(QString(""));
        // The emoji is two UTF-16 units but four UTF-8 bytes, so this text has four units and
        // seven bytes.
        QTest::newRow("string surrogates") << QVariant(QStringLiteral("a\U0001F3AE\u00fc"));
        // 70000 characters of two bytes each make 140000 bytes, which needs the four-byte form of
        // the size.
        QTest::newRow("string 70000") << QVariant(QString(70000, QChar(0x00e9)));
        QTest::newRow("bytes") << QVariant(QByteArray("\x00zz\xfe", 4));
        QTest::newRow("empty bytes") << QVariant(QByteArray(""));
        QTest::newRow("int32 list") << QVariant::fromValue(QList<qint32>{0, -1, 65536});
        QTest::newRow("empty int32 list") << QVariant::fromValue(QList<qint32>{});
        QTest::newRow("int64 list") << QVariant::fromValue(QList<qint64>{-(qint64(1) << 62)});
        QTest::newRow("float64 list") << QVariant::fromValue(QList<double>{1.0, 2.5, -3.75});
        QTest::newRow("float32 list") << QVariant::fromValue(QList<float>{1.0f, 0.5f});
        QTest::newRow("empty list") << QVariant(QVariantList{});
        QTest::newRow("empty map") << QVariant(QVariantMap{});
        QTest::newRow("list of 300") << QVariant(QVariantList(300, QVariant(1)));
        QTest::newRow("everything") << everything();
    }
    void roundTrip() {
        QFETCH(QVariant, value);
        const QVariant back =
            StandardMessageCodec::decodeMessage(StandardMessageCodec::encodeMessage(value));
        // The types are compared first because QVariant converts between numbers when comparing:
        // an int 5 equals a qlonglong 5, and a changed width would go unnoticed.
        QCOMPARE(back.metaType(), value.metaType());
        QCOMPARE(back, value);
    }

    void nanRoundTrips() {
        const QVariant back =
            StandardMessageCodec::decodeMessage(StandardMessageCodec::encodeMessage(std::nan("")));
        // NaN is not equal to itself, so it cannot be checked by comparison as the rows of
        // roundTrip are.
        QVERIFY(std::isnan(back.toDouble()));
    }

    // Types that have no wire type of their own and how they travel.
    void widening_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("decoded");
        QTest::newRow("short") << QVariant::fromValue(short(-3)) << QVariant(int(-3));
        QTest::newRow("uchar") << QVariant::fromValue(uchar(200)) << QVariant(int(200));
        // A uint goes by its value: 7 fits in an int32, while 3000000000 in the next row is above
        // 2147483647 and becomes an int64.
        QTest::newRow("uint small") << QVariant(uint(7)) << QVariant(int(7));
        QTest::newRow("uint large")
            << QVariant(uint(3000000000u)) << QVariant(qlonglong(3000000000LL));
        // A qulonglong becomes an int64 even when it is small.
        QTest::newRow("ulonglong") << QVariant(qulonglong(9)) << QVariant(qlonglong(9));
        QTest::newRow("float") << QVariant(1.5f) << QVariant(1.5);
        QTest::newRow("string list")
            << QVariant(QStringList{"a", "b"})
            << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")});
        QTest::newRow("hash") << QVariant(QVariantHash{{"k", true}})
                              << QVariant(QVariantMap{{"k", true}});
        QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << QVariant();
    }
    void widening() {
        QFETCH(QVariant, value);
        QFETCH(QVariant, decoded);
        const QVariant back =
            StandardMessageCodec::decodeMessage(StandardMessageCodec::encodeMessage(value));
        QCOMPARE(back.metaType(), decoded.metaType());
        QCOMPARE(back, decoded);
    }

    void unencodable_data() {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("date") << QVariant(QDateTime::fromSecsSinceEpoch(0));
        // 2^64 - 1 is above the int64 maximum of 2^63 - 1, and there is no wider integer type to
        // move up to.
        QTest::newRow("huge unsigned") << QVariant(std::numeric_limits<qulonglong>::max());
        // One bad element refuses the whole message; it is not skipped or replaced by null.
        QTest::newRow("inside a list") << QVariant(QVariantList{1, QVariant(QDate(2020, 1, 1))});
    }
    void unencodable() {
        QFETCH(QVariant, value);
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardMessageCodec::encodeMessage(value));
    }

    void exactBytes_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("null") << QVariant() << hex("00");
        QTest::newRow("true") << QVariant(true) << hex("01");
        QTest::newRow("false") << QVariant(false) << hex("02");
        // Integers are little-endian and take no padding: -2 is fffffffe, written from offset 1 as
        // fe ff ff ff.
        QTest::newRow("int32 -2") << QVariant(-2) << hex("03 feffffff");
        QTest::newRow("int64 2^32") << QVariant(qlonglong(1) << 32) << hex("04 0000000001000000");
        // The double starts at offset 8: seven bytes of padding after the type.
        QTest::newRow("double 1") << QVariant(1.0) << hex("06 00000000000000 000000000000f03f");
        QTest::newRow("string") << QVariant(QStringLiteral("h\u00e9")) << hex("07 03 68c3a9");
        // Sizes up to 253 take one byte. From 254 on, fe announces two bytes, and from 65536 on,
        // ff announces four, so the rows sit on both sides of each boundary.
        QTest::newRow("string 253")
            << QVariant(repeated(253)) << hex("07 fd") + repeated(253).toUtf8();
        QTest::newRow("string 254")
            << QVariant(repeated(254)) << hex("07 fe fe00") + repeated(254).toUtf8();
        QTest::newRow("string 65535")
            << QVariant(repeated(65535)) << hex("07 fe ffff") + repeated(65535).toUtf8();
        QTest::newRow("string 65536")
            << QVariant(repeated(65536)) << hex("07 ff 00000100") + repeated(65536).toUtf8();
        QTest::newRow("bytes") << QVariant(QByteArray("\x01\x02", 2)) << hex("08 02 0102");
        // Type and count end at offset 2, so two zero bytes bring the elements to offset 4. The
        // int64 list below needs six to reach offset 8.
        QTest::newRow("int32 list")
            << QVariant::fromValue(QList<qint32>{1, -1}) << hex("09 02 0000 01000000 ffffffff");
        QTest::newRow("int64 list")
            << QVariant::fromValue(QList<qint64>{1}) << hex("0a 01 000000000000 0100000000000000");
        QTest::newRow("float64 list") << QVariant::fromValue(QList<double>{1.0})
                                      << hex("0b 01 000000000000 000000000000f03f");
        QTest::newRow("float32 list")
            << QVariant::fromValue(QList<float>{1.0f}) << hex("0e 01 0000 0000803f");
        // Alignment counts from the start of the message, not of the element.
        QTest::newRow("double in list") << QVariant(QVariantList{QStringLiteral("a"), 1.0})
                                        << hex("0c 02 07 01 61 06 0000 000000000000f03f");
        // The two list headers fill offsets 0 to 3, so the int32 already falls on a multiple of
        // four and gets no padding, unlike in the "int32 list" row.
        QTest::newRow("int32 list in list")
            << QVariant(QVariantList{QVariant::fromValue(QList<qint32>{7})})
            << hex("0c 01 09 01 07000000");
        QTest::newRow("map") << QVariant(QVariantMap{{"a", 1}})
                             << hex("0d 01 07 01 61 03 01000000");
        QTest::newRow("list of 254 nulls")
            << QVariant(QVariantList(254)) << hex("0c fe fe00") + QByteArray(254, '\0');
    }
    void exactBytes() {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, bytes);
        // Compared as hex text so that a failure prints readable bytes.
        QCOMPARE(StandardMessageCodec::encodeMessage(value).toHex(' '), bytes.toHex(' '));
        QCOMPARE(StandardMessageCodec::decodeMessage(bytes), value);
    }

    // Sizes and counts come before their contents, so a message cut at any point still promises
    // something that is not there. No shorter prefix may pass as a complete value.
    void everyPrefixIsRefused() {
        const QByteArray full = StandardMessageCodec::encodeMessage(everything());
        for (qsizetype n = 0; n < full.size(); ++n) {
            // A copy of exactly n bytes, so the sanitizer sees any read past the end.
            const QByteArray prefix(full.constData(), n);
            QVERIFY_THROWS_EXCEPTION(CodecError, StandardMessageCodec::decodeMessage(prefix));
        }
    }

    void malformed_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        // 5 is a gap between int64 (4) and double (6), and 15 is one past the float32 list (14).
        QTest::newRow("unknown type 5") << hex("05");
        QTest::newRow("unknown type 15") << hex("0f");
        // The first byte is already a complete null, so this fails only if the decoder insists on
        // using up the whole message.
        QTest::newRow("trailing byte") << hex("00 00");
        QTest::newRow("string longer than message") << hex("07 ff ffffffff 61");
        QTest::newRow("bytes longer than message") << hex("08 fe ff00 00");
        QTest::newRow("list count past the end") << hex("0c ff ffffff7f 00");
        QTest::newRow("map count past the end") << hex("0d ff ffffff7f 00 00");
        QTest::newRow("int32 list count past the end") << hex("09 ff ffffffff 0000");
        // 536870911 doubles would need 4294967288 bytes, more than a signed 32-bit size can hold,
        // so the check against the remaining bytes must not overflow.
        QTest::newRow("float64 list count past the end") << hex("0b ff ffffff1f 00");
        QTest::newRow("padding missing") << hex("06 0000");
        // The key is a complete int32, so it is the key's type that is refused and not a lack of
        // bytes.
        QTest::newRow("map key not a string") << hex("0d 01 03 01000000 00");
        QTest::newRow("map value missing") << hex("0d 01 07 01 61");
        // 100000 lists of one element each. The depth limit has to stop the decoder before
        // recursion uses up the stack.
        QTest::newRow("nested too deep") << hex("0c 01").repeated(100000) + hex("00");
    }
    void malformed() {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardMessageCodec::decodeMessage(bytes));
    }

    void nestingWithinTheLimitDecodes() {
        QVariant value = 1;
        // Wraps the integer in exactly kMaxDepth lists, the deepest value that both directions
        // must accept. One more list makes the encoder throw.
        for (int i = 0; i < StandardMessageCodec::kMaxDepth; ++i) value = QVariantList{value};
        QCOMPARE(StandardMessageCodec::decodeMessage(StandardMessageCodec::encodeMessage(value)),
                 value);
        QVERIFY_THROWS_EXCEPTION(CodecError,
                                 StandardMessageCodec::encodeMessage(QVariantList{value}));
    }

    // Lists nested as deep as allowed, each claiming every byte that follows it,
    // around a real list of 1 MiB of nulls: the claims must not add up to
    // gigabytes of reserved room.
    void nestedClaimsReserveLittle() {
#ifndef ZENDREL_HEAP_HOOKS
        QSKIP("needs the sanitizer's allocation hooks");
#else
        const quint32 payload = 1 << 20;
        // Together with the real list inside, this makes kMaxDepth lists, so the depth limit does
        // not end the decode before the claims are read.
        const int levels = StandardMessageCodec::kMaxDepth - 1;
        QByteArray bytes;
        quint32 remaining = payload + 6;  // the innermost list's header and its nulls
        QList<QByteArray> headers;
        // Builds the headers from the inside out, six bytes each: type, the marker 255 and a
        // four-byte count. The first claims 1048582 elements, the next 1048588, and so on.
        // Prepending puts the outermost first, as the message needs it.
        for (int i = 0; i < levels; ++i) {
            QByteArray h(6, 0);
            h[0] = char(StandardMessageCodec::List);
            h[1] = char(255);
            qToLittleEndian<quint32>(remaining, h.data() + 2);
            headers.prepend(h);
            remaining += 6;
        }
        for (const QByteArray& h : headers) bytes += h;
        QByteArray inner(6, 0);
        inner[0] = char(StandardMessageCodec::List);
        inner[1] = char(255);
        qToLittleEndian<quint32>(payload, inner.data() + 2);
        bytes += inner;
        bytes += QByteArray(payload, char(StandardMessageCodec::Null));

        __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
        liveBytes = 0;
        peakBytes = 0;
        // Turned on only after the message is built and the counters are zeroed, so that the
        // decode alone is measured.
        counting = true;
        bool refused = false;
        try {
            StandardMessageCodec::decodeMessage(bytes);
        } catch (const CodecError&) {
            refused = true;  // the outer lists run out of bytes
        }
        // Stops before the checks below, whose own allocations would otherwise count.
        counting = false;
        QVERIFY(refused);
        // The nulls themselves take 32 MiB as variants; the claims used to add 8 GB.
        QVERIFY2(peakBytes < qint64(256) << 20, QByteArray::number(peakBytes.load()));
#endif
    }

    void invalidUtf8IsReplacedNotRefused() {
        // The byte ff never occurs in valid UTF-8, so it alone becomes U+FFFD and its neighbours
        // are kept. The size 3 counts bytes, not characters.
        const QVariant v = StandardMessageCodec::decodeMessage(hex("07 03 61ff62"));
        QCOMPARE(v.toString(), QStringLiteral("a\ufffdb"));
    }

    // Random bytes and random damage to good messages: either a value or a
    // CodecError, never a crash or a read past the end (the sanitizers watch).
    void randomBytesFailCleanly() {
        // The fixed seed gives the same inputs on every run, so a failure can be repeated.
        QRandomGenerator random(20240611);
        const QByteArray good = StandardMessageCodec::encodeMessage(everything());
        int decoded = 0;
        for (int round = 0; round < 3000; ++round) {
            QByteArray bytes;
            // Odd rounds overwrite up to three bytes of a good message and then cut it to between
            // one byte and its full length.
            if (round % 2) {
                bytes = good;
                for (int k = 0; k < 3; ++k) {
                    bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
                }
                bytes.truncate(random.bounded(int(bytes.size())) + 1);
            } else {
                bytes.resize(random.bounded(1, 40));
                // Values below 16 are nearly all known type codes, so these short messages get
                // further into the decoder than bytes from the full range would.
                for (auto& b : bytes) b = char(random.bounded(16));
            }
            try {
                // Truncating can leave spare room behind the data, so a copy of the exact length
                // is decoded to expose reads past the end.
                StandardMessageCodec::decodeMessage(QByteArray(bytes.constData(), bytes.size()));
                ++decoded;
            } catch (const CodecError&) {
            }
        }
        // Only asks that some input was refused. The stronger check is the catch above: any
        // exception other than CodecError escapes it and fails the test.
        QVERIFY(decoded < 3000);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestStandardMessageCodec)

}  // namespace test_standard_message_codec

#include "test_standard_message_codec.moc"
