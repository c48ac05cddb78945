/*
 * Turns failures into text for the screens and runs the change notification of the state object.
 * Operations mark aspects in _touched; notify() raises a counter for each marked aspect and emits
 * one changed(), unless a Hold is alive, in which case the marks wait for the outermost Hold to
 * end. dispose() ends the object's work by raising the generation and account numbers that
 * suspended work compares after its awaits, so those numbers must change before anything waiting
 * is woken.
 */
#include "state/app_state.h"

#include "api/zendrel_api.h"
#include "api/zulip.h"
#include "data/app_log.h"
#include "data/errors.h"

#include <utility>

#include <QNetworkAccessManager>

namespace zendrel {

namespace {

const QString unreachable =
    QStringLiteral("Couldn't reach the Zendrel. Check your connection and try again.");

// A case-sensitive substring test, for failures whose type does not already tell that the
// transport failed.
bool readsAsNetworkFailure(const QString& text) {
    return text.contains(QLatin1String("SocketException")) ||
           text.contains(QLatin1String("ClientException")) ||
           text.contains(QLatin1String("Failed host lookup"));
}

}  // namespace

namespace aspect {

QString namesOf(Aspects aspects) {
    // The position is the bit number, so the order must match the aspect flags: bits 0 and 2 give
    // "session|channels". A set bit past the end of the table is left out of the text.
    static const char* const names[] = {"session",   "navigation", "channels",   "messages",
                                        "composer",  "typing",     "unread",     "people",
                                        "call",      "callMedia",  "voiceRooms", "ringing",
                                        "community", "moderation", "desktop"};
    QStringList out;
    for (unsigned bit = 0; bit < std::size(names); ++bit) {
        if (aspects.toInt() & (1u << bit)) out.append(QLatin1String(names[bit]));
    }
    return out.isEmpty() ? QStringLiteral("none") : out.join(u'|');
}

}  // namespace aspect

QString phaseText(Phase phase) {
    switch (phase) {
        case Phase::starting:
            return QStringLiteral("Phase.starting");
        case Phase::connecting:
            return QStringLiteral("Phase.connecting");
        case Phase::offline:
            return QStringLiteral("Phase.offline");
        case Phase::signedOut:
            return QStringLiteral("Phase.signedOut");
        case Phase::ready:
            return QStringLiteral("Phase.ready");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new phase is not handled.
    return {};
}

QString friendlyError(const std::exception& failure) {
    if (const auto* chat = dynamic_cast<const ZulipException*>(&failure)) return chat->message();
    if (const auto* state = dynamic_cast<const StateError*>(&failure)) return state->message();
    if (dynamic_cast<const TimeoutError*>(&failure)) return unreachable;
    if (dynamic_cast<const NetworkError*>(&failure)) return unreachable;
    // Other failures by their text form, which may still name a transport failure.
    const QString text = dynamic_cast<const Failure*>(&failure)
                             ? static_cast<const Failure&>(failure).text()
                             : QString::fromUtf8(failure.what());
    if (readsAsNetworkFailure(text)) return unreachable;
    return text;
}

QString friendlyError(const std::exception_ptr& failure) {
    try {
        // Rethrowing recovers the failure's dynamic type, which the overload above needs. A null
        // pointer, like a thrown value that is no std::exception, falls through to the general
        // text.
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return friendlyError(e);
    } catch (...) {
    }
    return QStringLiteral("Something went wrong.");
}

AppState::AppState(RealBackend& backend, WindowsShell* shell, Clock& clock, QObject* parent)
    : QObject(parent), backend(backend), shell(shell), clock(clock) {
    if (shell) {
        _shellEvents = shell->news().listen([this](const HostEvent& event) {
            if (_disposed) return;
            _fromShell(event.method, event.args);
        });
    }
}

AppState::~AppState() {
    dispose();
}

void AppState::dispose() {
    // The destructor calls this again after an explicit dispose(), so a second run must do
    // nothing.
    if (_disposed) return;
    _disposed = true;
    // Loops and late answers of every connection see a new generation and stop.
    ++generation;
    ++_account;
    _shellEvents.cancel();
    _stopTimers();
    // Whoever waits for a play-together load stops waiting; it sees the new generation.
    _openLfgGates();
    // The engine's own timers and connections go too; leaving the room is the
    // quit flow's job.
    if (call && call->engine) call->engine->dispose();
}

void AppState::_stopTimers() {
    _presenceTimer.reset();
    _voiceRoomTimer.reset();
    _ringTimer.reset();
    _heartbeatTimer.reset();
    _modQueueTimer.reset();
    _noticesTimer.reset();
    _typingExpiry.reset();
}

// Call it from inside a catch block: elsewhere std::current_exception() is null and the log shows
// only the general text.
void AppState::_logFailed(const QString& tag, const QString& what) {
    // The friendly text names the kind of failure and the service's own
    // message; requests, keys and sessions never reach it.
    logWarn(tag, what + QStringLiteral(" failed: ") + friendlyError(std::current_exception()));
}

// Compare the result for inequality, not as a number of notifications: one notify() touching two
// of the asked aspects adds 2.
quint64 AppState::revision(Aspects aspects) const {
    quint64 sum = 0;
    for (std::size_t bit = 0; bit < _revisions.size(); ++bit) {
        if (aspects.toInt() & (1u << bit)) sum += _revisions[bit];
    }
    return sum;
}

void AppState::notify(Aspects aspects) {
    _touched |= aspects;
    if (_holds > 0 || !_touched) return;
    // Emptied before the signal goes out, so a listener that calls notify() itself sends only its
    // own aspects. The counters are raised first too, so listeners already read the new
    // revision().
    const Aspects sent = std::exchange(_touched, Aspects());
    for (std::size_t bit = 0; bit < _revisions.size(); ++bit) {
        if (sent.toInt() & (1u << bit)) ++_revisions[bit];
    }
    Q_EMIT changed(sent);
}

AppState::Hold::Hold(AppState& state) : _state(state) {
    ++_state._holds;
}

AppState::Hold::~Hold() {
    // Runs while _holds is still 1, so what markOpenRead() notifies joins the batch instead of
    // going out separately.
    if (_state._holds == 1 && std::exchange(_state._readOpenHeld, false)) _state.markOpenRead();
    // With two nested holds the inner one takes the count from 2 to 1 and sends nothing; the outer
    // one reaches 0 and flushes. The empty argument adds no aspect, so an untouched batch stays
    // silent.
    if (--_state._holds == 0) _state.notify({});
}

void AppState::inform(const QString& text) {
    Q_EMIT _notices.text(text);
}

}  // namespace zendrel
