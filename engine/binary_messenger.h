#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace zendrel {

// Answers one message. An empty answer means nobody answered: no handler for
// the channel, or a handler that let go of its reply without using it.
using BinaryReply = std::function<void(const QByteArray& reply)>;
using BinaryMessageHandler =
    std::function<void(const QByteArray& message, const BinaryReply& reply)>;

// Named channels of encoded bytes between the host and the client. Used on
// the UI thread only.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;

    // Sends a message. reply, when given, is called once on a later turn of the
    // event loop, never from inside send.
    virtual void send(const QString& channel, const QByteArray& message,
                      BinaryReply reply = {}) = 0;

    // Handles the messages that arrive on a channel; an empty handler removes
    // it. The handler answers through reply once, at once or later; a second
    // answer is ignored.
    virtual void setMessageHandler(const QString& channel, BinaryMessageHandler handler) = 0;
};

// The engine's link between the two ends: a message sent on one end reaches
// the handler of the other end on a later turn of the event loop.
class MessengerPair {
public:
    MessengerPair();
    ~MessengerPair();
    MessengerPair(const MessengerPair&) = delete;
    MessengerPair& operator=(const MessengerPair&) = delete;

    BinaryMessenger& host();
    BinaryMessenger& client();

    // Delivers the messages and answers already on their way, and those they
    // lead to at once, without waiting for the event loop: code suspended on
    // an answer then finishes instead of waiting for ever when the ends go.
    void settle();

    class Endpoint;

private:
    std::unique_ptr<Endpoint> _host;
    std::unique_ptr<Endpoint> _client;
};

}  // namespace zendrel
