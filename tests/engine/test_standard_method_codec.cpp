#include "engine/standard_method_codec.h"
#include "support/test_main.h"

#include <QTest>

namespace test_standard_method_codec {

using namespace zendrel;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

}  // namespace

class TestStandardMethodCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void callBytes() {
        QCOMPARE(StandardMethodCodec::encodeMethodCall({QStringLiteral("wake"), QVariant()}),
                 hex("07 04 77616b65 00"));
        // The arguments' alignment counts from the start of the whole call.
        QCOMPARE(StandardMethodCodec::encodeMethodCall({QStringLiteral("a"), 1.0}),
                 hex("07 01 61 06 00000000 000000000000f03f"));
    }

    void callRoundTrip() {
        const QVariantMap args{{"id", QStringLiteral("screen:1")}, {"fps", 30}, {"audio", true}};
        const MethodCall call = StandardMethodCodec::decodeMethodCall(
            StandardMethodCodec::encodeMethodCall({QStringLiteral("shareStart"), args}));
        QCOMPARE(call.method, QStringLiteral("shareStart"));
        QCOMPARE(call.arguments, QVariant(args));
    }

    void badCalls_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("name not a string") << hex("03 01000000 00");
        QTest::newRow("arguments missing") << hex("07 01 61");
        QTest::newRow("trailing bytes") << hex("07 01 61 00 00");
        QTest::newRow("name truncated") << hex("07 05 6162");
    }
    void badCalls() {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardMethodCodec::decodeMethodCall(bytes));
    }

    void envelopeBytes() {
        QCOMPARE(StandardMethodCodec::encodeSuccessEnvelope(QVariant()), hex("00 00"));
        // byte 0, then the double aligned from the envelope's start.
        QCOMPARE(StandardMethodCodec::encodeSuccessEnvelope(1.0),
                 hex("00 06 000000000000 000000000000f03f"));
        QCOMPARE(
            StandardMethodCodec::encodeErrorEnvelope(QStringLiteral("call"), QStringLiteral("x")),
            hex("01 07 04 63616c6c 07 01 78 00"));
        QCOMPARE(StandardMethodCodec::encodeErrorEnvelope(QStringLiteral("share")),
                 hex("01 07 05 7368617265 00 00"));
    }

    void envelopeRoundTrips() {
        MethodResponse ok = StandardMethodCodec::decodeEnvelope(
            StandardMethodCodec::encodeSuccessEnvelope(QVariantList{1, QStringLiteral("a")}));
        QCOMPARE(ok.kind, MethodResponse::Kind::Success);
        QCOMPARE(ok.value, QVariant(QVariantList{1, QStringLiteral("a")}));

        MethodResponse error =
            StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeErrorEnvelope(
                QStringLiteral("call"), QStringLiteral("the call isn't running"),
                QVariantMap{{"n", 2}}));
        QCOMPARE(error.kind, MethodResponse::Kind::Error);
        QCOMPARE(error.errorCode, QStringLiteral("call"));
        QCOMPARE(error.errorMessage,
                 std::optional<QString>(QStringLiteral("the call isn't running")));
        QCOMPARE(error.errorDetails, QVariant(QVariantMap{{"n", 2}}));

        MethodResponse bare = StandardMethodCodec::decodeEnvelope(
            StandardMethodCodec::encodeErrorEnvelope(QStringLiteral("share")));
        QCOMPARE(bare.kind, MethodResponse::Kind::Error);
        QVERIFY(!bare.errorMessage.has_value());
        QVERIFY(!bare.errorDetails.isValid());

        QCOMPARE(StandardMethodCodec::decodeEnvelope(QByteArray()).kind,
                 MethodResponse::Kind::NotImplemented);
    }

    void corruptEnvelopes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("unknown tag") << hex("02 00");
        QTest::newRow("success without value") << hex("00");
        QTest::newRow("success trailing") << hex("00 00 00");
        QTest::newRow("code not a string") << hex("01 03 01000000 00 00");
        QTest::newRow("message an int") << hex("01 07 01 61 03 01000000 00");
        QTest::newRow("details missing") << hex("01 07 01 61 00");
        QTest::newRow("value truncated") << hex("00 07 09 61");
    }
    void corruptEnvelopes() {
        QFETCH(QByteArray, bytes);
        const MethodResponse response = StandardMethodCodec::decodeEnvelope(bytes);
        QCOMPARE(response.kind, MethodResponse::Kind::Corrupt);
        QVERIFY(!response.value.isValid());
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestStandardMethodCodec)

}  // namespace test_standard_method_codec

#include "test_standard_method_codec.moc"
