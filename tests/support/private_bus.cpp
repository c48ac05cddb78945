#include "support/private_bus.h"

#include "support/child_process.h"

#include <QFile>
#include <QUuid>

namespace zendrel::test {

namespace {

// Guards against a hung daemon; nothing measures time.
constexpr int kGuardMs = 30000;

constexpr char kConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus() {
    for (const QString& name : _connections) QDBusConnection::disconnectFromBus(name);
    if (_daemon.state() != QProcess::NotRunning) {
        _daemon.terminate();
        if (!_daemon.waitForFinished(kGuardMs)) {
            _daemon.kill();
            _daemon.waitForFinished(kGuardMs);
        }
    }
}

bool PrivateBus::start() {
    if (!_dir.isValid()) return false;
    const QString config = _dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QString::fromLatin1(kConfig).arg(_dir.path()).toUtf8());
    file.close();

    const std::optional<QByteArray> address =
        startAndReadFirstLine(_daemon, QStringLiteral("dbus-daemon"),
                              {QStringLiteral("--config-file=") + config,
                               QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                              kGuardMs);
    if (!address) return false;
    _address = QString::fromUtf8(*address);
    return !_address.isEmpty();
}

QDBusConnection PrivateBus::connect(const QString& name) {
    // Unique per bus, so two buses of one test never share a connection.
    const QString unique = name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
    _connections.append(unique);
    return QDBusConnection::connectToBus(_address, unique);
}

}  // namespace zendrel::test
