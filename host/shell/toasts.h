#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

namespace zendrel {

inline constexpr char kNotificationService[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationPath[] = "/org/freedesktop/Notifications";
// The notifications whose click and replacement are remembered.
inline constexpr int kKeptToasts = 30;
inline constexpr int kTagLimit = 64;
// A notification service that does not answer in this time counts as failed.
inline constexpr int kNotifyTimeoutMs = 5000;

// For a markup text: quote, ampersand, apostrophe and angle brackets become
// entities; control characters other than tab and line feed are dropped.
QString XmlEscape(const QString& text);
// For a plain text: control characters other than tab and line feed dropped.
QString PlainNotificationText(const QString& text);

// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications). A notification with a tag replaces the
// one shown last with that tag; a click on one ("default" action) is
// reported with its target.
class Toasts : public QObject {
    Q_OBJECT
public:
    // shown: the service took the notification; available: the service was
    // there at the start.
    using Done = std::function<void(bool shown, bool available)>;

    Toasts(QDBusConnection bus, QString iconPath, QObject* parent = nullptr);
    ~Toasts() override;

    // Asks the service once whether it is there and what it can do; ready()
    // follows. Notifications wait for that answer.
    void Init();
    bool ready() const { return _ready; }
    bool available() const { return _available; }
    // Why the service could not be used, for the log.
    const QString& lastFailure() const { return _lastFailure; }
    // "unregistered" until the service answered, "enabled" while it is
    // there, "unknown" when it cannot be had.
    QString NotificationSettingText() const;

    // Notifications go to the service one after another, so a tag always
    // finds the one shown before it. done runs once, unless the object goes.
    void Show(const QString& title, const QString& body, const QString& tag, const QString& target,
              Done done);

Q_SIGNALS:
    void initialised(bool available);
    // A notification of ours was clicked.
    void activated(const QString& target);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& key);
    void onClosed(uint id, uint reason);

private:
    struct Request {
        QString title;
        QString body;
        QString tag;
        QString target;
        Done done;
    };
    struct Kept {
        uint id = 0;
        QString tag;
        QString target;
    };

    void pump();
    void send(Request request);
    void keep(uint id, const QString& tag, const QString& target);

    QDBusConnection _bus;
    QString _iconPath;
    bool _asked = false;
    bool _ready = false;
    bool _available = false;
    bool _markup = false;
    bool _busy = false;
    QString _lastFailure;
    std::deque<Request> _queue;
    std::deque<Kept> _kept;
};

}  // namespace zendrel
