/*
 * Plays the host's end of the "zendrel/native" channel inside a test. An incoming call is
 * recorded, shown to onCall and given a reply from a per-method script or the built-in defaults;
 * the reply is then sent at once or kept until release(). In the other direction, queueEvent()
 * stores an event and sends "wake", and the client is expected to collect it with "pending".
 * Scripts and holds are kept separately by method name, so a method can have both, and clearing
 * one leaves the other in place.
 */
#include "support/fake_host.h"

#include "support/await.h"

#include <QCoreApplication>
#include <QSet>

namespace zendrel::test {

namespace {

// A name missing here is answered "not implemented" before the defaults in replyTo() are looked
// at, so a new default needs its name in this set too.
const QSet<QString>& _knownMethods() {
    static const QSet<QString> names{
        "pending",        "status",        "frame",          "titleBar",       "windowMinimize",
        "windowMaximize", "windowClose",   "setCloseToTray", "setTray",        "notify",
        "flash",          "setBadge",      "playSound",      "stopSound",      "overlay",
        "overlayScale",   "setPushToTalk", "captureKey",     "audioEndpoints", "clipboard",
        "shareSources",   "shareStart",    "shareStop",      "callOpen",       "callPost",
        "callClose",      "videoOpen",     "videoClose",     "showWindow",     "quit",
    };
    return names;
}

}  // namespace

void settleChannel(int rounds) {
    settle(rounds);
}

FakeHost::FakeHost(BinaryMessenger& hostEnd) : _channel(hostEnd, QStringLiteral("zendrel/native")) {
    _channel.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> r) {
        handle(call, std::move(r));
    });
}

// The callbacks of invokeMethod() share this flag and may run after the object is gone; they must
// test it before touching a member.
FakeHost::~FakeHost() {
    *_alive = false;
}

void FakeHost::queueEvent(const QString& method, const QVariant& args) {
    QVariantMap event;
    event.insert(QStringLiteral("method"), method);
    event.insert(QStringLiteral("args"), args);
    // The new event goes in before the trim, so it is the oldest that gives way: with 200 waiting,
    // the 201st pushes out the first. A wake is sent even then, so wakesSent() can exceed the
    // number of events left to fetch.
    _queue.append(event);
    while (_queue.size() > queueLimit) _queue.removeFirst();
    ++_wakesSent;
    _channel.invokeMethod(QStringLiteral("wake"), {},
                          [this, alive = _alive](const MethodResponse&) {
                              if (*alive) ++_wakesAnswered;
                          });
}

// Replaces any earlier script for the method, whether value, error or refusal. Calls already held
// keep the reply they were given on arrival.
void FakeHost::answer(const QString& method, const QVariant& value) {
    Reply reply;
    reply.value = value;
    _scripted.insert(method, reply);
}

void FakeHost::fail(const QString& method, const QString& code,
                    const std::optional<QString>& message) {
    Reply reply;
    reply.kind = Reply::Kind::Error;
    reply.code = code;
    reply.message = message;
    _scripted.insert(method, reply);
}

void FakeHost::refuse(const QString& method) {
    Reply reply;
    reply.kind = Reply::Kind::NotImplemented;
    _scripted.insert(method, reply);
}

void FakeHost::restore(const QString& method) {
    _scripted.remove(method);
}

void FakeHost::hold(const QString& method) {
    _holding.insert(method, true);
}

int FakeHost::release(const QString& method) {
    // The hold ends and the due entries leave _held before anything is sent, so code run by an
    // answer can change _held without upsetting this loop. With A, B, A held, releasing A sends
    // two answers in order, returns 2 and leaves B waiting.
    _holding.remove(method);
    std::vector<Held> due;
    for (auto it = _held.begin(); it != _held.end();) {
        if (it->method == method) {
            due.push_back(std::move(*it));
            it = _held.erase(it);
        } else {
            ++it;
        }
    }
    for (Held& h : due) send(h.reply, *h.result);
    return int(due.size());
}

int FakeHost::heldCount(const QString& method) const {
    int count = 0;
    for (const Held& h : _held) count += h.method == method ? 1 : 0;
    return count;
}

void FakeHost::callClient(const QString& method, const QVariant& args) {
    _channel.invokeMethod(method, args, [this, alive = _alive](const MethodResponse& response) {
        if (*alive) _clientAnswers.append(response);
    });
}

QList<FakeHost::Call> FakeHost::callsTo(const QString& method) const {
    QList<Call> out;
    for (const Call& c : _calls) {
        if (c.method == method) out.append(c);
    }
    return out;
}

// A call made without arguments can look the same as no call at all; callsTo() tells them apart.
QVariant FakeHost::lastArguments(const QString& method) const {
    for (auto it = _calls.crbegin(); it != _calls.crend(); ++it) {
        if (it->method == method) return it->arguments;
    }
    return {};
}

void FakeHost::handle(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    // Recording comes first, then onCall, then the choice of reply, so onCall can still script or
    // hold the very call it is shown.
    _calls.append({call.method, call.arguments});
    if (onCall) onCall(_calls.last());
    Reply reply = replyTo(call);
    // The reply is already fixed here: a held "pending" carries the events queued up to its
    // arrival, and later ones wait for the next "pending".
    if (_holding.value(call.method)) {
        _held.push_back({call.method, std::move(reply), std::move(result)});
        return;
    }
    send(reply, *result);
}

FakeHost::Reply FakeHost::replyTo(const MethodCall& call) {
    // Scripts are looked up before the known names, so a test can also give an answer to a method
    // the host does not have.
    if (const auto it = _scripted.constFind(call.method); it != _scripted.constEnd()) return *it;
    Reply reply;
    if (!_knownMethods().contains(call.method)) {
        reply.kind = Reply::Kind::NotImplemented;
        return reply;
    }
    const QString& m = call.method;
    if (m == QLatin1String("pending")) {
        // Copied before the clear, so each event is handed out once. After three wakes the first
        // "pending" returns all three events and the next two return empty lists.
        reply.value = _queue;
        _queue.clear();
    } else if (m == QLatin1String("status")) {
        reply.value = QVariantMap{{"appId", QStringLiteral("com.brisko-industries.kvx")},
                                  {"preview", false},
                                  {"version", QStringLiteral("0.2.68+28")},
                                  {"exe", QStringLiteral("/opt/zendrel/zendrel")},
                                  {"notifications", QStringLiteral("tray")},
                                  {"tray", true}};
    } else if (m == QLatin1String("frame")) {
        reply.value = QVariantMap{{"custom", true}, {"maximized", false}, {"active", true}};
    } else if (m == QLatin1String("overlayScale")) {
        reply.value = 1.0;
    } else if (m == QLatin1String("videoOpen")) {
        // Ids count 1, 2, 3 and are not reused after "videoClose"; a scripted answer uses none up.
        reply.value = qlonglong(_nextTexture++);
    } else if (m == QLatin1String("audioEndpoints") || m == QLatin1String("clipboard")) {
        reply.value = QVariantMap();
    } else if (m == QLatin1String("shareSources")) {
        reply.value = QVariantList();
    }
    // Everything else answers nothing; "captureKey" as a cancelled capture.
    return reply;
}

void FakeHost::send(const Reply& reply, MethodResult& result) {
    switch (reply.kind) {
        case Reply::Kind::Value:
            result.success(reply.value);
            break;
        case Reply::Kind::Error:
            result.error(reply.code, reply.message);
            break;
        case Reply::Kind::NotImplemented:
            result.notImplemented();
            break;
    }
}

}  // namespace zendrel::test
