#include "binary_messenger.h"

#include <QHash>
#include <QObject>
#include <QPointer>

namespace zendrel {

namespace {

// The sender's side of one message. Whatever becomes of the reply on the
// other end, the sender hears exactly once: with the answer, or with nothing
// when the last copy of the reply is dropped unused.
class PendingReply {
public:
    PendingReply(QObject* sender, BinaryReply callback)
        : _sender(sender), _callback(std::move(callback)) {}
    ~PendingReply() {
        if (!_answered) answer(QByteArray());
    }

    void answer(const QByteArray& bytes) {
        if (_answered) return;
        _answered = true;
        if (!_callback || !_sender) return;
        // Queued, so a handler that answers at once does not re-enter the sender.
        QMetaObject::invokeMethod(
            _sender.data(),
            [callback = std::move(_callback), bytes] {
                try {
                    callback(bytes);
                } catch (...) {
                    // Nothing may escape into the event loop.
                }
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<QObject> _sender;
    BinaryReply _callback;
    bool _answered = false;
};

}  // namespace

class MessengerPair::Endpoint final : public QObject, public BinaryMessenger {
public:
    Endpoint* peer = nullptr;

    void send(const QString& channel, const QByteArray& message, BinaryReply reply) override {
        auto pending = std::make_shared<PendingReply>(this, std::move(reply));
        BinaryReply answer = [pending](const QByteArray& bytes) { pending->answer(bytes); };
        if (!peer) return;  // the dropped reply answers empty
        QPointer<Endpoint> target(peer);
        QMetaObject::invokeMethod(
            peer,
            [target, channel, message, answer] {
                if (target) target->deliver(channel, message, answer);
            },
            Qt::QueuedConnection);
    }

    void setMessageHandler(const QString& channel, BinaryMessageHandler handler) override {
        if (handler) {
            _handlers.insert(channel, std::move(handler));
        } else {
            _handlers.remove(channel);
        }
    }

private:
    void deliver(const QString& channel, const QByteArray& message, const BinaryReply& answer) {
        // A copy: the handler may replace or remove itself.
        const BinaryMessageHandler handler = _handlers.value(channel);
        if (!handler) {
            answer(QByteArray());
            return;
        }
        try {
            handler(message, answer);
        } catch (...) {
            // A failing handler answers nothing rather than taking the loop down.
            answer(QByteArray());
        }
    }

    QHash<QString, BinaryMessageHandler> _handlers;
};

MessengerPair::MessengerPair()
    : _host(std::make_unique<Endpoint>()), _client(std::make_unique<Endpoint>()) {
    _host->peer = _client.get();
    _client->peer = _host.get();
}

MessengerPair::~MessengerPair() {
    _host->peer = nullptr;
    _client->peer = nullptr;
}

BinaryMessenger& MessengerPair::host() {
    return *_host;
}

BinaryMessenger& MessengerPair::client() {
    return *_client;
}

}  // namespace zendrel
