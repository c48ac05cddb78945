#pragma once

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zendrel::test {

// Runs everything the engine has posted (messages, replies, the coroutines
// they resume) until the channel is quiet.
void settleChannel(int rounds = 30);

// The host program's end of "zendrel/native" as the client meets it: events
// wait in a queue of at most 200 (the oldest dropped), each one announced by
// "wake" and fetched, all at once, by "pending". Every method of the channel
// answers as the host does by default; a test may script an answer, an
// error, "not implemented" or silence per method. Every call is recorded.
class FakeHost {
public:
    static constexpr int queueLimit = 200;

    struct Call {
        QString method;
        QVariant arguments;
    };

    explicit FakeHost(BinaryMessenger& hostEnd);
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // Appends {"method", "args"} to the queue and calls the client's "wake".
    void queueEvent(const QString& method, const QVariant& args = {});
    const QVariantList& queued() const { return _queue; }
    int wakesSent() const { return _wakesSent; }
    // Answers the client gave to "wake" so far.
    int wakesAnswered() const { return _wakesAnswered; }

    // From now on the method answers this value ("pending" then no longer
    // touches the queue).
    void answer(const QString& method, const QVariant& value);
    // From now on the method answers an error.
    void fail(const QString& method, const QString& code,
              const std::optional<QString>& message = std::nullopt);
    // From now on the method answers "not implemented", as an unknown name does.
    void refuse(const QString& method);
    // Back to the host's own answer.
    void restore(const QString& method);

    // Calls of the method are answered only by release(). The answer is made
    // when the call arrives ("pending" takes the queue then), as the host does.
    void hold(const QString& method);
    // Answers the held calls of the method, oldest first, and stops holding.
    int release(const QString& method);
    int heldCount(const QString& method) const;

    // Calls a method of the client (not "wake"); the answers are collected.
    void callClient(const QString& method, const QVariant& args = {});
    const QList<MethodResponse>& clientAnswers() const { return _clientAnswers; }

    // Called with every call as it arrives, before it is answered (a test's
    // script of what stands behind the host, such as the call page).
    std::function<void(const Call& call)> onCall;

    const QList<Call>& calls() const { return _calls; }
    QList<Call> callsTo(const QString& method) const;
    // The arguments of the last call of the method; invalid when none came.
    QVariant lastArguments(const QString& method) const;

private:
    struct Reply {
        enum class Kind { Value, Error, NotImplemented } kind = Kind::Value;
        QVariant value;
        QString code;
        std::optional<QString> message;
    };
    struct Held {
        QString method;
        Reply reply;
        std::unique_ptr<MethodResult> result;
    };

    void handle(const MethodCall& call, std::unique_ptr<MethodResult> result);
    Reply replyTo(const MethodCall& call);
    static void send(const Reply& reply, MethodResult& result);

    MethodChannel _channel;
    QVariantList _queue;
    QHash<QString, Reply> _scripted;
    QHash<QString, bool> _holding;
    std::vector<Held> _held;
    QList<Call> _calls;
    QList<MethodResponse> _clientAnswers;
    int _wakesSent = 0;
    int _wakesAnswered = 0;
    qint64 _nextTexture = 1;
    // Answers that arrive after the double is gone are dropped.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace zendrel::test
