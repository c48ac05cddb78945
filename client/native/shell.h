#pragma once

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zendrel {

// One event the host queued: its name and its argument (an invalid QVariant
// when it has none).
struct HostEvent {
    QString method;
    QVariant args;
};

// None on the channel: the codec's null.
inline bool noValue(const QVariant& value) {
    return !value.isValid() || value.isNull();
}

// The text form of a value that came over the channel: a text unchanged,
// none as "null", numbers and flags as written, lists as "[a, b]".
QString hostText(const QVariant& value);

namespace detail {
struct ListenerSlot {
    std::function<void(const HostEvent& event)> listener;
    bool active = true;
};
}  // namespace detail

// A listener's hold on a stream. Dropping it (or cancel()) stops the calls;
// it may outlive the stream.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel();
    bool isActive() const;

private:
    friend class HostEventStream;
    explicit Subscription(std::weak_ptr<detail::ListenerSlot> slot) : _slot(std::move(slot)) {}

    std::weak_ptr<detail::ListenerSlot> _slot;
};

// The host's events as they are fetched, for any number of listeners. Each
// event goes to the listeners subscribed at the time; nothing is kept for
// later ones.
class HostEventStream {
public:
    using Listener = std::function<void(const HostEvent& event)>;

    HostEventStream() = default;
    ~HostEventStream();
    HostEventStream(const HostEventStream&) = delete;
    HostEventStream& operator=(const HostEventStream&) = delete;

    // Calls listener for every later event until the subscription is dropped.
    [[nodiscard]] Subscription listen(Listener listener);
    int listenerCount() const;

    // Hands the event to every listener on its own: a listener that throws is
    // logged, and the other listeners and the later events are still served.
    // Safe against listeners that subscribe, cancel or drop the stream.
    void publish(const HostEvent& event);

private:
    void prune();

    std::vector<std::shared_ptr<detail::ListenerSlot>> _slots;
};

// The client's end of the method channel "zendrel/native". The host never
// sends data by itself: it queues events and calls "wake", and this fetches
// the queue with "pending" and republishes it on news().
class ChannelShell : public QObject {
    Q_OBJECT
public:
    static inline const QString channelName = QStringLiteral("zendrel/native");

    // Installs the handler for the host's calls and starts fetching the
    // events the host queued before the client was there.
    explicit ChannelShell(BinaryMessenger& messenger, QObject* parent = nullptr);
    ~ChannelShell() override;

    HostEventStream& news() { return _news; }

    // The host's answer, or none (an invalid QVariant) on any failure: no host
    // end, a host error, a method the host does not know, an unreadable answer.
    QCoro::Task<QVariant> invoke(QString method, QVariant arguments = {});
    // As invoke, but none as well when the answer is not a T.
    template <typename T>
    QCoro::Task<std::optional<T>> invoke(QString method, QVariant arguments = {});

    // The host's answer, or a failure with a text to show: StateError with
    // the host's message (its code without one) for a host error, StateError
    // with reinstallText() when no host end answers, FormatError for an answer
    // that cannot be read.
    QCoro::Task<QVariant> invokeOrThrow(QString method, QVariant arguments = {});
    // As invokeOrThrow, and FormatError when the answer is neither none nor a T.
    template <typename T>
    QCoro::Task<std::optional<T>> invokeOrThrow(QString method, QVariant arguments = {});

    // What the member is told when the program runs without its host end.
    static QString reinstallText();

    // The answer as a T when it is one (exactly: a double is not an integer).
    template <typename T>
    static std::optional<T> answerAs(const QVariant& answer);

private:
    QCoro::Task<MethodResponse> _call(QString method, QVariant arguments);
    QCoro::Task<> _drain();
    QCoro::Task<> _answerWake(std::unique_ptr<MethodResult> result);

    MethodChannel _channel;
    HostEventStream _news;
};

template <>
std::optional<QVariantMap> ChannelShell::answerAs<QVariantMap>(const QVariant& answer);
template <>
std::optional<QVariantList> ChannelShell::answerAs<QVariantList>(const QVariant& answer);
template <>
std::optional<double> ChannelShell::answerAs<double>(const QVariant& answer);
template <>
std::optional<qint64> ChannelShell::answerAs<qint64>(const QVariant& answer);
template <>
std::optional<bool> ChannelShell::answerAs<bool>(const QVariant& answer);
template <>
std::optional<QString> ChannelShell::answerAs<QString>(const QVariant& answer);
template <>
std::optional<QByteArray> ChannelShell::answerAs<QByteArray>(const QVariant& answer);

template <typename T>
QCoro::Task<std::optional<T>> ChannelShell::invoke(QString method, QVariant arguments) {
    const QVariant answer = co_await invoke(std::move(method), std::move(arguments));
    co_return answerAs<T>(answer);
}

namespace detail {
// Throws FormatError naming the method: its answer was not of the expected kind.
[[noreturn]] void throwUnexpectedAnswer(const QString& method);
}  // namespace detail

template <typename T>
QCoro::Task<std::optional<T>> ChannelShell::invokeOrThrow(QString method, QVariant arguments) {
    const QString name = method;
    const QVariant answer = co_await invokeOrThrow(std::move(method), std::move(arguments));
    if (noValue(answer)) co_return std::nullopt;
    std::optional<T> value = answerAs<T>(answer);
    if (!value) detail::throwUnexpectedAnswer(name);
    co_return value;
}

}  // namespace zendrel
