#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace zendrel::test {

// The desktop's notification service (org.freedesktop.Notifications) as a
// double on a test's bus: records every Notify, answers ids from 1 (a
// replaced notification keeps its id), and lets the test click one
// (ActionInvoked) or close it (NotificationClosed).
class NotificationServiceDouble : public QDBusVirtualObject {
public:
    struct Notification {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;  // the id answered
    };

    explicit NotificationServiceDouble(QDBusConnection bus,
                                       QStringList capabilities = {QStringLiteral("body"),
                                                                   QStringLiteral("body-markup"),
                                                                   QStringLiteral("actions")});
    ~NotificationServiceDouble() override;

    // Takes the service's name and path; false when the bus refuses.
    bool publish();

    const QList<Notification>& notifications() const { return _notifications; }
    // Notifications on screen now: id to its latest content.
    int shownCount() const;
    int callsOf(const QString& member) const;

    void invokeAction(uint id, const QString& key);
    void close(uint id, uint reason = 2);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusConnection _bus;
    QStringList _capabilities;
    QList<Notification> _notifications;
    QList<uint> _open;
    QStringList _calls;
    uint _nextId = 1;
    bool _published = false;
};

}  // namespace zendrel::test
