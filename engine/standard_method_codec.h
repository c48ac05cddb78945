#pragma once

#include "standard_message_codec.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace zendrel {

// One call of a channel method.
struct MethodCall {
    QString method;
    QVariant arguments;
};

// What a method call came back with.
struct MethodResponse {
    enum class Kind {
        Success,
        Error,
        // The other end has no handler for the channel or does not know the method.
        NotImplemented,
        // The answer could not be read.
        Corrupt,
    };
    Kind kind = Kind::NotImplemented;
    QVariant value;  // Success
    QString errorCode;
    std::optional<QString> errorMessage;  // none when the error had a null message
    QVariant errorDetails;

    bool isSuccess() const { return kind == Kind::Success; }
};

// Method calls and their answers over the standard message codec.
//
// A call is the method name (a string) then the arguments. A success envelope
// is byte 0 then the value; an error envelope is byte 1, the code (string),
// the message (string or null) and the details. "Not implemented" is an
// empty answer.
class StandardMethodCodec {
public:
    static QByteArray encodeMethodCall(const MethodCall& call);
    // Throws CodecError unless the bytes are exactly a method name and arguments.
    static MethodCall decodeMethodCall(const QByteArray& message);

    static QByteArray encodeSuccessEnvelope(const QVariant& value);
    static QByteArray encodeErrorEnvelope(const QString& code,
                                          const std::optional<QString>& message = std::nullopt,
                                          const QVariant& details = {});
    // Never throws: an empty answer is NotImplemented, unreadable bytes are Corrupt.
    static MethodResponse decodeEnvelope(const QByteArray& envelope);
};

}  // namespace zendrel
