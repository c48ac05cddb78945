/*
 * Turns the host's queued events into listener calls, and method calls on the channel into
 * coroutines. Construction and each "wake" from the host run the same drain: it asks for "pending"
 * and publishes the batch entry by entry on the event stream. Outgoing calls share one awaiter,
 * which resumes the coroutine from the engine's callback; invoke then flattens failures to an
 * invalid QVariant, while invokeOrThrow makes exceptions of them. The stream and its subscriptions
 * share listener slots, whose active flag decides whether a listener is still called.
 */
#include "native/shell.h"

#include "config.h"
#include "data/app_log.h"
#include "data/errors.h"

#include <QLocale>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <coroutine>
#include <exception>

namespace zendrel {

namespace {

// Each element goes back through hostText, so nested lists and maps are written out too. Texts get
// no quotes: the elements 1, none and "a" give "[1, null, a]".
template <typename List>
QString _listText(const List& list) {
    QStringList parts;
    parts.reserve(list.size());
    for (const auto& item : list) parts.append(hostText(QVariant::fromValue(item)));
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

// Awaits the answer to one method call. The engine calls back on a later turn
// of the event loop, never from inside invokeMethod.
class _ResponseAwaiter {
public:
    _ResponseAwaiter(MethodChannel& channel, const QString& method, const QVariant& arguments)
        : _channel(channel),
          _method(method),
          _arguments(arguments),
          _state(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }

    // True leaves the coroutine suspended until the callback resumes it; false resumes it at once,
    // so that await_resume can rethrow the stored error.
    bool await_suspend(std::coroutine_handle<> waiting) {
        try {
            _channel.invokeMethod(_method, _arguments,
                                  [state = _state, waiting](const MethodResponse& response) {
                                      // The response must be stored before resume(), because
                                      // await_resume runs inside that call and moves it out.
                                      state->response = response;
                                      waiting.resume();
                                  });
        } catch (...) {
            // Arguments the codec refuses: nothing was sent, so nothing resumes us.
            _state->error = std::current_exception();
            return false;
        }
        return true;
    }

    MethodResponse await_resume() {
        if (_state->error) std::rethrow_exception(_state->error);
        return std::move(_state->response);
    }

private:
    struct State {
        MethodResponse response;
        std::exception_ptr error;
    };

    MethodChannel& _channel;
    QString _method;
    QVariant _arguments;
    std::shared_ptr<State> _state;
};

// Rethrowing is the way to get back the type behind an exception_ptr. Failure is tried first so
// that its own message wins over what().
QString _failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown failure");
}

}  // namespace

QString hostText(const QVariant& value) {
    if (noValue(value)) return QStringLiteral("null");
    switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QMetaType::Int:
        case QMetaType::LongLong:
            return QString::number(value.toLongLong());
        case QMetaType::Double:
            // The shortest digits that read back as the same number: 0.1 gives "0.1" and 2.0 gives
            // "2", so the text doesn't tell a whole double from an integer.
            return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            QStringList parts;
            parts.reserve(bytes.size());
            // Where char is signed, byte 0xFF would print as -1 without the cast; with it the text
            // is 255.
            for (const char b : bytes) parts.append(QString::number(quint8(b)));
            return u'[' + parts.join(QStringLiteral(", ")) + u']';
        }
        case QMetaType::QVariantList:
            return _listText(value.toList());
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            QStringList parts;
            parts.reserve(map.size());
            // QVariantMap iterates in key order, so equal maps give equal text, such as "{a: 1, b:
            // null}".
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                parts.append(it.key() + QStringLiteral(": ") + hostText(it.value()));
            }
            return u'{' + parts.join(QStringLiteral(", ")) + u'}';
        }
        default:
            break;
    }
    // The ids of these list types are assigned at run time, so they can't be case labels in the
    // switch above.
    if (value.typeId() == qMetaTypeId<QList<qint32>>()) {
        return _listText(value.value<QList<qint32>>());
    }
    if (value.typeId() == qMetaTypeId<QList<qint64>>()) {
        return _listText(value.value<QList<qint64>>());
    }
    if (value.typeId() == qMetaTypeId<QList<double>>()) {
        return _listText(value.value<QList<double>>());
    }
    if (value.typeId() == qMetaTypeId<QList<float>>()) {
        return _listText(value.value<QList<float>>());
    }
    // Types without a branch of their own end here, among them the single floats out of a
    // QList<float>. A type that Qt can't convert to text gives an empty string.
    return value.toString();
}

// ---------------------------------------------------------------------------

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    // Without this test a self-move would cancel the subscription's own slot. Otherwise the old
    // listener is stopped first, and the source is left empty so that its destructor doesn't
    // deactivate the slot that has moved here.
    if (this != &other) {
        cancel();
        _slot = std::move(other._slot);
        other._slot.reset();
    }
    return *this;
}

// Only marks the slot; the stream keeps it, with whatever the listener captured, until its next
// listen or publish prunes it. Does nothing when the stream is gone or the slot was already
// released.
void Subscription::cancel() {
    if (const auto slot = _slot.lock()) slot->active = false;
    _slot.reset();
}

bool Subscription::isActive() const {
    const auto slot = _slot.lock();
    return slot && slot->active;
}

HostEventStream::~HostEventStream() {
    // Events still being handed out when a listener drops the stream stop here.
    for (const auto& slot : _slots) slot->active = false;
}

// The stream owns the slot and the caller gets a weak hold, so a discarded return value cancels
// the listener at once. Pruning here keeps the list from growing when subscriptions come and go
// without any event.
Subscription HostEventStream::listen(Listener listener) {
    prune();
    auto slot = std::make_shared<detail::ListenerSlot>();
    slot->listener = std::move(listener);
    _slots.push_back(slot);
    return Subscription(slot);
}

int HostEventStream::listenerCount() const {
    int count = 0;
    // Cancelled slots can still be in the list until the next prune, so its size would count too
    // many.
    for (const auto& slot : _slots) count += slot->active ? 1 : 0;
    return count;
}

void HostEventStream::prune() {
    std::erase_if(_slots, [](const auto& slot) { return !slot->active; });
}

void HostEventStream::publish(const HostEvent& event) {
    prune();
    // A copy: listeners may subscribe, cancel or drop the stream meanwhile, and
    // the slots keep each listener alive while it runs.
    const auto slots = _slots;
    // The caller's event might belong to something a listener destroys, so the loop and the log
    // text use a local copy.
    const HostEvent copy = event;
    for (const auto& slot : slots) {
        // Tested on each turn, since an earlier listener may have cancelled this one or destroyed
        // the stream. From here on the loop uses locals alone, which is what lets it outlast the
        // stream.
        if (!slot->active) continue;
        try {
            slot->listener(copy);
        } catch (...) {
            // One listener's fault must not cost the others this event or the
            // rest of the batch (a lost "quit" or "open").
            logWarn(QStringLiteral("linux"),
                    QStringLiteral("a listener of the host event \"%1\" failed: %2")
                        .arg(copy.method, _failureText(std::current_exception())));
        }
    }
}

// ---------------------------------------------------------------------------

namespace detail {

// Defined here so that the templates in the header can throw FormatError without including its
// definition.
void throwUnexpectedAnswer(const QString& method) {
    throw FormatError(
        QStringLiteral("the host's answer to \"%1\" is not of the expected kind").arg(method));
}

}  // namespace detail

template <>
std::optional<QVariantMap> ChannelShell::answerAs<QVariantMap>(const QVariant& answer) {
    if (answer.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return answer.toMap();
}

// A typed list such as QList<qint32> has another type id and gives none.
template <>
std::optional<QVariantList> ChannelShell::answerAs<QVariantList>(const QVariant& answer) {
    if (answer.typeId() != QMetaType::QVariantList) return std::nullopt;
    return answer.toList();
}

// An integer answer gives none here: the Int 1 is not taken as 1.0.
template <>
std::optional<double> ChannelShell::answerAs<double>(const QVariant& answer) {
    if (answer.typeId() != QMetaType::Double) return std::nullopt;
    return answer.toDouble();
}

// Both integer widths are accepted and widened, so the Int 7 becomes the qint64 7, while the
// double 7.0 gives none.
template <>
std::optional<qint64> ChannelShell::answerAs<qint64>(const QVariant& answer) {
    if (answer.typeId() != QMetaType::Int && answer.typeId() != QMetaType::LongLong) {
        return std::nullopt;
    }
    return answer.toLongLong();
}

template <>
std::optional<bool> ChannelShell::answerAs<bool>(const QVariant& answer) {
    if (answer.typeId() != QMetaType::Bool) return std::nullopt;
    return answer.toBool();
}

template <>
std::optional<QString> ChannelShell::answerAs<QString>(const QVariant& answer) {
    if (answer.typeId() != QMetaType::QString) return std::nullopt;
    return answer.toString();
}

template <>
std::optional<QByteArray> ChannelShell::answerAs<QByteArray>(const QVariant& answer) {
    if (answer.typeId() != QMetaType::QByteArray) return std::nullopt;
    return answer.toByteArray();
}

ChannelShell::ChannelShell(BinaryMessenger& messenger, QObject* parent)
    : QObject(parent), _channel(messenger, channelName) {
    // The channel drops this handler when it goes, so `this` is never stale here.
    _channel.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            if (call.method == QLatin1String("wake")) {
                _answerWake(std::move(result));
                return;
            }
            result->success();
        });
    // The returned task is dropped, yet the work goes on: a QCoro task starts at once and doesn't
    // need its Task object to finish.
    _drain();
}

ChannelShell::~ChannelShell() = default;

QString ChannelShell::reinstallText() {
    // Without its scheme the address still starts with "//", which the loop strips so that the
    // text shows just host and path.
    QString site = QUrl(siteBase).toString(QUrl::RemoveScheme | QUrl::StripTrailingSlash);
    while (site.startsWith(u'/')) site.remove(0, 1);
    return QStringLiteral("Zendrel's last update didn't finish installing. Reinstall it from ") +
           site + QStringLiteral("/download to fix this.");
}

// The parameters are taken by value because a coroutine outlives the caller's temporaries. Neither
// this nor the invoke functions touch the shell after the await, so they can finish even if it was
// destroyed meanwhile.
QCoro::Task<MethodResponse> ChannelShell::_call(QString method, QVariant arguments) {
    co_return co_await _ResponseAwaiter(_channel, method, arguments);
}

QCoro::Task<QVariant> ChannelShell::invoke(QString method, QVariant arguments) {
    try {
        const MethodResponse response = co_await _call(std::move(method), std::move(arguments));
        // Every other kind falls through to the invalid QVariant below, so a caller can't tell a
        // failure from a success without a value.
        if (response.kind == MethodResponse::Kind::Success) co_return response.value;
    } catch (...) {
        // Whatever went wrong, the caller gets none.
    }
    co_return QVariant();
}

QCoro::Task<QVariant> ChannelShell::invokeOrThrow(QString method, QVariant arguments) {
    // Kept because method is moved into the call, and the last throw needs the name.
    const QString name = method;
    const MethodResponse response = co_await _call(std::move(method), std::move(arguments));
    switch (response.kind) {
        case MethodResponse::Kind::Success:
            co_return response.value;
        case MethodResponse::Kind::Error:
            throw StateError(response.errorMessage.value_or(response.errorCode));
        case MethodResponse::Kind::NotImplemented:
            // No host end answers on the channel: the program beside us is not ours.
            throw StateError(reinstallText());
        case MethodResponse::Kind::Corrupt:
            break;
    }
    throw FormatError(QStringLiteral("the host's answer to \"%1\" could not be read").arg(name));
}

QCoro::Task<> ChannelShell::_drain() {
    // The shell can be destroyed during the await or by a listener, so self is tested after both
    // before a member is used again.
    const QPointer<ChannelShell> self(this);
    try {
        const std::optional<QVariantList> batch =
            co_await invoke<QVariantList>(QStringLiteral("pending"));
        if (!self || !batch) co_return;
        for (const QVariant& element : *batch) {
            // An entry that isn't a map is skipped, and the rest of the batch is still delivered.
            if (element.typeId() != QMetaType::QVariantMap) continue;
            const QVariantMap map = element.toMap();
            HostEvent event;
            // An entry without "method" is published under the name "null"; one without "args"
            // carries an invalid QVariant.
            event.method = hostText(map.value(QStringLiteral("method")));
            event.args = map.value(QStringLiteral("args"));
            _news.publish(event);
            // A listener may have dropped the shell.
            if (!self) co_return;
        }
    } catch (...) {
        // The host has emptied its queue already: this batch is lost.
    }
}

QCoro::Task<> ChannelShell::_answerWake(std::unique_ptr<MethodResult> result) {
    // _drain catches its own exceptions, so a failed fetch still leads to the answer below. The
    // coroutine owns result, which therefore survives a listener dropping the shell.
    co_await _drain();
    // Answered only now, so the host's "wake" ends with the events handed out.
    result->success();
}

}  // namespace zendrel
