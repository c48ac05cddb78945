#include "support/notification_service_double.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace zendrel::test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QVariantMap readHints(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        QVariantMap map = qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it->canConvert<QDBusVariant>()) *it = it->value<QDBusVariant>().variant();
        }
        return map;
    }
    return value.toMap();
}

}  // namespace

NotificationServiceDouble::NotificationServiceDouble(QDBusConnection bus, QStringList capabilities)
    : _bus(std::move(bus)), _capabilities(std::move(capabilities)) {}

NotificationServiceDouble::~NotificationServiceDouble() {
    if (_published) {
        _bus.unregisterObject(kPath);
        _bus.unregisterService(kService);
    }
}

bool NotificationServiceDouble::publish() {
    if (!_bus.registerVirtualObject(kPath, this, QDBusConnection::SingleNode)) return false;
    _published = true;
    return _bus.registerService(kService);
}

int NotificationServiceDouble::shownCount() const {
    return int(_open.size());
}

int NotificationServiceDouble::callsOf(const QString& member) const {
    return int(_calls.count(member));
}

void NotificationServiceDouble::invokeAction(uint id, const QString& key) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    signal << id << key;
    _bus.send(signal);
}

void NotificationServiceDouble::close(uint id, uint reason) {
    _open.removeAll(id);
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kService, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    _bus.send(signal);
}

QString NotificationServiceDouble::introspect(const QString&) const {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
        "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" "
        "direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/>"
        "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
        "<arg type=\"u\" direction=\"out\"/></method>"
        "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
        "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/>"
        "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
        "<arg type=\"s\" direction=\"out\"/></method>"
        "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
        "<signal name=\"ActionInvoked\"><arg type=\"u\"/><arg type=\"s\"/></signal>"
        "</interface>");
}

bool NotificationServiceDouble::handleMessage(const QDBusMessage& message,
                                              const QDBusConnection& connection) {
    if (message.interface() != kService && !message.interface().isEmpty()) return false;
    const QString member = message.member();
    const QVariantList args = message.arguments();
    _calls.append(member);
    if (member == QLatin1String("GetCapabilities")) {
        connection.send(message.createReply(QVariant(_capabilities)));
        return true;
    }
    if (member == QLatin1String("GetServerInformation")) {
        connection.send(message.createReply(
            QVariantList{QStringLiteral("double"), QStringLiteral("zendrel tests"),
                         QStringLiteral("1"), QStringLiteral("1.2")}));
        return true;
    }
    if (member == QLatin1String("Notify") &&
        message.signature() == QLatin1String("susssasa{sv}i")) {
        Notification n;
        n.appName = args.at(0).toString();
        n.replacesId = args.at(1).toUInt();
        n.icon = args.at(2).toString();
        n.summary = args.at(3).toString();
        n.body = args.at(4).toString();
        n.actions = args.at(5).toStringList();
        n.hints = readHints(args.at(6));
        n.timeout = args.at(7).toInt();
        // Replacing one that is still open keeps its id.
        n.id = n.replacesId != 0 && _open.contains(n.replacesId) ? n.replacesId : _nextId++;
        if (!_open.contains(n.id)) _open.append(n.id);
        _notifications.append(n);
        connection.send(message.createReply(QVariant::fromValue(n.id)));
        return true;
    }
    if (member == QLatin1String("CloseNotification") && !args.isEmpty()) {
        connection.send(message.createReply());
        close(args.at(0).toUInt(), 3);
        return true;
    }
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
    return true;
}

}  // namespace zendrel::test
