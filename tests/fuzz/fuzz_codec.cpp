// The method channel's codec: a message, a method call and a reply envelope
// from the same bytes, and what decodes must encode and decode to itself.

#include "fuzz_input.h"

#include "engine/standard_message_codec.h"
#include "engine/standard_method_codec.h"

#include <cstdlib>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(codec) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        const QVariant value = StandardMessageCodec::decodeMessage(bytes);
        // Compared as bytes, so NaN (not equal to itself) compares too.
        const QByteArray once = StandardMessageCodec::encodeMessage(value);
        const QByteArray twice =
            StandardMessageCodec::encodeMessage(StandardMessageCodec::decodeMessage(once));
        if (once != twice) std::abort();
    } catch (const CodecError&) {
    }
    try {
        StandardMethodCodec::decodeMethodCall(bytes);
    } catch (const CodecError&) {
    }
    try {
        StandardMethodCodec::decodeEnvelope(bytes);
    } catch (const CodecError&) {
        std::abort();  // answers Corrupt instead
    }
    return 0;
}
