#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zendrel::test {

// A D-Bus daemon of the test's own, with no activatable services: nothing on
// it but what the test puts there. Connections to it are made by name.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the daemon; false when it cannot run.
    bool start();
    const QString& address() const { return _address; }

    // A new connection to the bus, closed with the bus.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
    QStringList _connections;
};

}  // namespace zendrel::test
