/*
 * Turns method calls into encoded messages on a named channel, and encoded answers back into
 * responses. An outgoing call is encoded before it is sent and its answer decoded when the
 * messenger brings it; an incoming one is decoded, handed to the current handler and answered
 * through a one-shot result object. The channel and the function it registers share a small slot,
 * and emptying that slot is how a replaced handler or a destroyed channel stops further calls.
 */
#include "method_channel.h"

namespace zendrel {

namespace {

class ReplyResult final : public MethodResult {
public:
    explicit ReplyResult(BinaryReply reply) : _reply(std::move(reply)) {}

    // A value the codec refuses is answered as an error rather than thrown: an
    // answer given later runs from the event loop, where a throw has nowhere to go.
    void success(const QVariant& value) override {
        if (_done) return;
        QByteArray bytes;
        try {
            bytes = StandardMethodCodec::encodeSuccessEnvelope(value);
        } catch (const CodecError& e) {
            bytes = StandardMethodCodec::encodeErrorEnvelope(
                QStringLiteral("error"), QStringLiteral("the answer cannot be encoded: %1")
                                             .arg(QString::fromUtf8(e.what())));
        }
        finish(bytes);
    }

    // Details the codec refuses are left out; the code and message still go.
    void error(const QString& code, const std::optional<QString>& message,
               const QVariant& details) override {
        if (_done) return;
        QByteArray bytes;
        try {
            bytes = StandardMethodCodec::encodeErrorEnvelope(code, message, details);
        } catch (const CodecError&) {
            bytes = StandardMethodCodec::encodeErrorEnvelope(code, message);
        }
        finish(bytes);
    }

    // Empty bytes are what decodeEnvelope reads as NotImplemented, so no envelope is encoded here.
    void notImplemented() override {
        if (_done) return;
        finish(QByteArray());
    }

private:
    void finish(const QByteArray& bytes) {
        // Set before the reply runs, so a use of this result from inside the reply is already
        // ignored.
        _done = true;
        _reply(bytes);
    }

    BinaryReply _reply;
    bool _done = false;
};

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name)
    : _messenger(messenger), _name(std::move(name)) {}

// The registration is not withdrawn here: the registered function shares ownership of the slot,
// finds it empty and gives the empty answer.
MethodChannel::~MethodChannel() {
    if (_slot) _slot->handler = nullptr;
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments,
                                 MethodResponseCallback onResponse) {
    const QByteArray message = StandardMethodCodec::encodeMethodCall({method, arguments});
    BinaryReply reply;
    if (onResponse) {
        reply = [onResponse = std::move(onResponse)](const QByteArray& bytes) {
            onResponse(StandardMethodCodec::decodeEnvelope(bytes));
        };
    }
    _messenger.send(_name, message, std::move(reply));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    // Earlier registrations hold the old slot, not the new one made below, so it has to be emptied
    // separately.
    if (_slot) _slot->handler = nullptr;
    if (!handler) {
        _slot.reset();
        _messenger.setMessageHandler(_name, {});
        return;
    }
    _slot = std::make_shared<HandlerSlot>(HandlerSlot{std::move(handler)});
    _messenger.setMessageHandler(
        _name, [slot = _slot](const QByteArray& message, const BinaryReply& reply) {
            if (!slot->handler) {
                reply(QByteArray());
                return;
            }
            MethodCall call;
            try {
                call = StandardMethodCodec::decodeMethodCall(message);
            } catch (const CodecError&) {
                // Bytes that do not decode as a call get the same answer as a missing handler, and
                // the exception goes no further than this function.
                reply(QByteArray());
                return;
            }
            // A copy: the handler may replace itself while it runs.
            const MethodCallHandler handler = slot->handler;
            handler(call, std::make_unique<ReplyResult>(reply));
        });
}

}  // namespace zendrel
