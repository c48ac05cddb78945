/*
 * Frames method calls and their answers as values written one after another into a single buffer.
 * A call is its name and then its arguments; an answer is a tag byte followed by one value, or by
 * a code, a message and details. The decoders report failure differently: a bad call throws
 * CodecError, while a bad answer comes back as a response of kind Corrupt.
 */
#include "standard_method_codec.h"

namespace zendrel {

namespace {

constexpr quint8 kSuccess = 0;
constexpr quint8 kError = 1;

}  // namespace

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    StandardMessageCodec::Writer w;
    w.writeValue(call.method);
    // Goes through the same writer as the name, because padding counts from the start of the
    // buffer. Arguments encoded apart and then appended could be misaligned for the reader.
    w.writeValue(call.arguments);
    return w.bytes();
}

MethodCall StandardMethodCodec::decodeMethodCall(const QByteArray& message) {
    StandardMessageCodec::Reader r(message);
    const QVariant method = r.readValue();
    if (method.metaType().id() != QMetaType::QString) {
        throw CodecError("method name is not a string");
    }
    // The arguments must be present even when there are none to pass: a null takes its own type
    // byte, and a message that ends after the name throws.
    MethodCall call{method.toString(), r.readValue()};
    if (!r.atEnd()) throw CodecError("trailing bytes after the method call");
    return call;
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const QVariant& value) {
    StandardMessageCodec::Writer w;
    w.writeByte(kSuccess);
    w.writeValue(value);
    return w.bytes();
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const QString& code,
                                                    const std::optional<QString>& message,
                                                    const QVariant& details) {
    StandardMessageCodec::Writer w;
    w.writeByte(kError);
    w.writeValue(code);
    // A missing message is written as null, so the details stay the third value and an empty
    // string remains distinct from no message.
    w.writeValue(message ? QVariant(*message) : QVariant());
    w.writeValue(details);
    return w.bytes();
}

MethodResponse StandardMethodCodec::decodeEnvelope(const QByteArray& envelope) {
    MethodResponse response;
    if (envelope.isEmpty()) {
        response.kind = MethodResponse::Kind::NotImplemented;
        return response;
    }
    try {
        StandardMessageCodec::Reader r(envelope);
        const quint8 tag = r.readByte();
        if (tag == kSuccess) {
            response.value = r.readValue();
            response.kind = MethodResponse::Kind::Success;
        } else if (tag == kError) {
            const QVariant code = r.readValue();
            const QVariant message = r.readValue();
            const int messageType = message.metaType().id();
            if (code.metaType().id() != QMetaType::QString ||
                (messageType != QMetaType::QString && messageType != QMetaType::UnknownType)) {
                throw CodecError("malformed error envelope");
            }
            response.errorCode = code.toString();
            if (messageType == QMetaType::QString) response.errorMessage = message.toString();
            response.errorDetails = r.readValue();
            response.kind = MethodResponse::Kind::Error;
        } else {
            throw CodecError("unknown envelope");
        }
        if (!r.atEnd()) throw CodecError("trailing bytes after the envelope");
    } catch (const CodecError&) {
        // Discards fields filled before the failure, such as a value that decoded well but had
        // extra bytes after it.
        response = MethodResponse();
        response.kind = MethodResponse::Kind::Corrupt;
    }
    return response;
}

}  // namespace zendrel
