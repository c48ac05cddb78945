#include "binary_messenger.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QPointer>

namespace zendrel {

namespace {

// Queued deliveries per end, so that settling knows when nothing is left.
class Counted : public QObject {
public:
    int queued = 0;

    void post(std::function<void()> call) {
        ++queued;
        QPointer<Counted> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, call = std::move(call)] {
                if (self) --self->queued;
                call();
            },
            Qt::QueuedConnection);
    }
};

// The sender's side of one message. Whatever becomes of the reply on the
// other end, the sender hears exactly once: with the answer, or with nothing
// when the last copy of the reply is dropped unused.
class PendingReply {
public:
    PendingReply(Counted* sender, BinaryReply callback)
        : _sender(sender), _callback(std::move(callback)) {}
    ~PendingReply() {
        if (!_answered) answer(QByteArray());
    }

    void answer(const QByteArray& bytes) {
        if (_answered) return;
        _answered = true;
        if (!_callback || !_sender) return;
        // Queued, so a handler that answers at once does not re-enter the sender.
        _sender->post([callback = std::move(_callback), bytes] {
            try {
                callback(bytes);
            } catch (...) {
                // Nothing may escape into the event loop.
            }
        });
    }

private:
    QPointer<Counted> _sender;
    BinaryReply _callback;
    bool _answered = false;
};

}  // namespace

class MessengerPair::Endpoint final : public Counted, public BinaryMessenger {
public:
    Endpoint* peer = nullptr;

    void send(const QString& channel, const QByteArray& message, BinaryReply reply) override {
        auto pending = std::make_shared<PendingReply>(this, std::move(reply));
        BinaryReply answer = [pending](const QByteArray& bytes) { pending->answer(bytes); };
        if (!peer) return;  // the dropped reply answers empty
        QPointer<Endpoint> target(peer);
        peer->post([target, channel, message, answer] {
            if (target) target->deliver(channel, message, answer);
        });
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

void MessengerPair::settle() {
    // A few rounds: an answer may lead to another call, and that to its answer.
    for (int round = 0; round < 16 && (_host->queued > 0 || _client->queued > 0); ++round) {
        QCoreApplication::sendPostedEvents(_host.get(), QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(_client.get(), QEvent::MetaCall);
    }
}

BinaryMessenger& MessengerPair::host() {
    return *_host;
}

BinaryMessenger& MessengerPair::client() {
    return *_client;
}

}  // namespace zendrel
