#pragma once

#include "binary_messenger.h"
#include "standard_method_codec.h"

#include <functional>
#include <memory>
#include <optional>

namespace zendrel {

// The answer to one incoming method call; the first use counts, later ones are
// ignored. Dropped unused, it answers "not implemented". Never throws: a value
// the codec refuses answers the error "error", and error details it refuses
// are left out.
class MethodResult {
public:
    virtual ~MethodResult() = default;
    virtual void success(const QVariant& value = {}) = 0;
    virtual void error(const QString& code, const std::optional<QString>& message = std::nullopt,
                       const QVariant& details = {}) = 0;
    virtual void notImplemented() = 0;
};

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
using MethodResponseCallback = std::function<void(const MethodResponse& response)>;

// Method calls over one named channel of a messenger, with the standard
// method codec.
class MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, QString name);
    // A handler set through this channel answers "not implemented" from now on,
    // so nothing it captured is called after the channel is gone.
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const QString& name() const { return _name; }

    // Calls a method on the other end. onResponse is called once on a later
    // turn of the event loop; with no handler over there the response is
    // NotImplemented. Throws CodecError when the arguments cannot be encoded.
    void invokeMethod(const QString& method, const QVariant& arguments = {},
                      MethodResponseCallback onResponse = {});

    // Handles calls from the other end; an empty handler removes it.
    void setMethodCallHandler(MethodCallHandler handler);

private:
    struct HandlerSlot {
        MethodCallHandler handler;
    };

    BinaryMessenger& _messenger;
    QString _name;
    std::shared_ptr<HandlerSlot> _slot;
};

}  // namespace zendrel
