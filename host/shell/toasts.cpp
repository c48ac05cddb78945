/*
 * Sends desktop notifications to the session's notification service over D-Bus and reports clicks
 * on them. Init asks for the service's capabilities; until the answer comes, requests from Show
 * wait in _queue. From there pump sends them one at a time, with _busy set while a reply is due.
 * Each accepted notification is remembered in _kept under the id the service gave it, which is how
 * a later one with the same tag replaces it and how a click finds its target.
 */
#include "toasts.h"

#include "data/text_util.h"
#include "host_entry.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace zendrel {

namespace {

// The service's bus name and its interface name are the same text, so this serves for both.
const QString& interfaceName() {
    static const QString name = QLatin1String(kNotificationService);
    return name;
}

QString failureOf(const QDBusError& error) {
    if (!error.isValid()) return QStringLiteral("unknown error");
    return error.name() + QLatin1Char(' ') + error.message();
}

}  // namespace

// Works on single UTF-16 units. Both halves of a surrogate pair lie far above the control range,
// so characters outside the basic plane pass through whole.
QString XmlEscape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '"':
                out += QLatin1String("&quot;");
                break;
            case '&':
                out += QLatin1String("&amp;");
                break;
            case '\'':
                out += QLatin1String("&apos;");
                break;
            case '<':
                out += QLatin1String("&lt;");
                break;
            case '>':
                out += QLatin1String("&gt;");
                break;
            default:
                // This break leaves only the switch and so drops the character: a carriage return
                // goes, and a CR LF pair becomes a plain line feed.
                if (c.unicode() < 32 && c != u'\t' && c != u'\n') break;
                out += c;
        }
    }
    return out;
}

QString PlainNotificationText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 32 && c != u'\t' && c != u'\n') continue;
        out += c;
    }
    return out;
}

Toasts::Toasts(QDBusConnection bus, QString iconPath, QObject* parent)
    : QObject(parent), _bus(std::move(bus)), _iconPath(std::move(iconPath)) {
    if (_bus.isConnected()) {
        // Only the service's own signals count: the bus matches the sender
        // against the name's owner.
        _bus.connect(interfaceName(), QLatin1String(kNotificationPath), interfaceName(),
                     QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        _bus.connect(interfaceName(), QLatin1String(kNotificationPath), interfaceName(),
                     QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
    }
}

Toasts::~Toasts() {
    if (_bus.isConnected()) {
        // Has to name the same path, signal and slot as the constructor did, or the match is not
        // removed.
        _bus.disconnect(interfaceName(), QLatin1String(kNotificationPath), interfaceName(),
                        QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
        _bus.disconnect(interfaceName(), QLatin1String(kNotificationPath), interfaceName(),
                        QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
    }
}

void Toasts::Init() {
    if (_asked) return;
    _asked = true;
    // The one end of both outcomes. The fields are set before the signal, so a listener already
    // reads the new state, and pump then deals with the requests that have been waiting.
    const auto finish = [this](bool available, bool markup, const QString& failure) {
        _ready = true;
        _available = available;
        _markup = markup;
        _lastFailure = failure;
        Q_EMIT initialised(available);
        pump();
    };
    if (!_bus.isConnected()) {
        // Later, so whoever asked hears it the same way as from the bus.
        QMetaObject::invokeMethod(
            this, [finish] { finish(false, false, QStringLiteral("no session bus")); },
            Qt::QueuedConnection);
        return;
    }
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(interfaceName(), QLatin1String(kNotificationPath),
                                       interfaceName(), QStringLiteral("GetCapabilities"));
    // The watcher is a child of this object, and the connection is bound to it too, so no answer
    // arrives after destruction.
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(ask, kNotifyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [finish](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QStringList> reply = *call;
                if (reply.isError()) {
                    finish(false, false, failureOf(reply.error()));
                    return;
                }
                // Whether the service reads markup decides in send if the body is escaped.
                // Escaping it for a service that does not would show the entities as text.
                finish(true, reply.value().contains(QStringLiteral("body-markup")), QString());
            });
}

QString Toasts::NotificationSettingText() const {
    if (!_ready) return QStringLiteral("unregistered");
    return _available ? QStringLiteral("enabled") : QStringLiteral("unknown");
}

void Toasts::Show(const QString& title, const QString& body, const QString& tag,
                  const QString& target, Done done) {
    // The tag is cut here, before it is stored, so the later comparisons in send and keep see the
    // same cut form.
    _queue.push_back({title, body, cutUtf16(tag, kTagLimit), target, std::move(done)});
    pump();
}

void Toasts::pump() {
    // With the service there, send sets _busy and the loop ends after one request; the reply calls
    // pump again. Without it, the loop empties the queue and tells each request that it was not
    // shown.
    while (_ready && !_busy && !_queue.empty()) {
        Request request = std::move(_queue.front());
        _queue.pop_front();
        if (!_available) {
            if (request.done) request.done(false, false);
            continue;
        }
        send(std::move(request));
    }
}

void Toasts::send(Request request) {
    // Zero asks for a new notification. If the tag was last shown as id 7, 7 is passed instead and
    // the service replaces that one.
    uint replaces = 0;
    if (!request.tag.isEmpty()) {
        for (const Kept& kept : _kept) {
            if (kept.tag == request.tag) replaces = kept.id;
        }
    }
    QDBusMessage notify =
        QDBusMessage::createMethodCall(interfaceName(), QLatin1String(kNotificationPath),
                                       interfaceName(), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QLatin1String(kAppId));
    hints.insert(QStringLiteral("suppress-sound"), true);
    // The order and integer types must match the Notify signature, hence qint32 for the timeout,
    // where -1 leaves the duration to the service. The key "default" is the one onActionInvoked
    // looks for.
    notify << QStringLiteral("Zendrel") << replaces << _iconPath
           << PlainNotificationText(request.title)
           << (_markup ? XmlEscape(request.body) : PlainNotificationText(request.body))
           << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << qint32(-1);
    _busy = true;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(notify, kNotifyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request = std::move(request)](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                // Cleared before done runs, so a Show made from inside done can be sent at once;
                // the pump below then finds _busy set and does nothing.
                _busy = false;
                const QDBusPendingReply<uint> reply = *call;
                const bool shown = !reply.isError();
                if (shown) {
                    keep(reply.value(), request.tag, request.target);
                } else {
                    _lastFailure = failureOf(reply.error());
                }
                // done may destroy this object, so it is checked before pump is called.
                const QPointer<Toasts> self(this);
                if (request.done) request.done(shown, true);
                if (self) pump();
            });
}

void Toasts::keep(uint id, const QString& tag, const QString& target) {
    // A replaced notification may return with its old id or a new one, so both id and tag are
    // matched. Untagged ones are matched by id alone, or each would push out the others.
    std::erase_if(_kept,
                  [&](const Kept& k) { return k.id == id || (!tag.isEmpty() && k.tag == tag); });
    // Newest last: with 30 kept, a 31st drops the oldest, and a click on that one is then ignored.
    _kept.push_back({id, tag, target});
    while (_kept.size() > size_t(kKeptToasts)) _kept.pop_front();
}

void Toasts::onActionInvoked(uint id, const QString& key) {
    if (key != QLatin1String("default")) return;
    // The service may announce other programs' notifications too; an id that is not in _kept is
    // ignored.
    for (const Kept& kept : _kept) {
        if (kept.id == id) {
            // Copied because a listener may change _kept during the signal, which would leave a
            // reference dangling; the return then avoids going on through a changed list.
            const QString target = kept.target;
            Q_EMIT activated(target);
            return;
        }
    }
}

// After this, the next Show with the same tag finds no entry and opens a new notification.
void Toasts::onClosed(uint id, uint /*reason*/) {
    // A closed notification can no longer be replaced or clicked.
    std::erase_if(_kept, [id](const Kept& k) { return k.id == id; });
}

}  // namespace zendrel
