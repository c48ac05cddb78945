#include "pulse_daemon.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QTest>

namespace zendrel::test {

namespace {

// A guard against a hung daemon; nothing here measures time.
constexpr int kDaemonGuardMs = 30000;

}  // namespace

PulseDaemon::PulseDaemon() = default;

PulseDaemon::~PulseDaemon() {
    if (_recorder) {
        _recorder->kill();
        _recorder->waitForFinished(kDaemonGuardMs);
    }
    if (_daemon.state() != QProcess::NotRunning) {
        _daemon.terminate();
        if (!_daemon.waitForFinished(kDaemonGuardMs)) {
            _daemon.kill();
            _daemon.waitForFinished(kDaemonGuardMs);
        }
    }
}

bool PulseDaemon::start() {
    if (!_dir.isValid()) return false;
    const QString socket = _dir.filePath(QStringLiteral("native"));
    _server = QStringLiteral("unix:") + socket;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), _dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), _dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), _dir.filePath(QStringLiteral("state")));
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    _daemon.setProcessEnvironment(env);
    _daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _daemon.setStandardOutputFile(QProcess::nullDevice());
    _daemon.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
         QStringLiteral("--system=no"), QStringLiteral("--realtime=no"),
         QStringLiteral("--high-priority=no"), QStringLiteral("--enable-memfd=no"),
         QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
         QStringLiteral("-L"),
         QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket,
         QStringLiteral("-L"),
         QStringLiteral("module-null-sink sink_name=zendrel_test rate=%1 channels=%2 format=s16le")
             .arg(kRate)
             .arg(kChannels)});
    if (!_daemon.waitForStarted(kDaemonGuardMs)) return false;
    const QDeadlineTimer guard(kDaemonGuardMs);
    while (!guard.hasExpired()) {
        if (_daemon.state() == QProcess::NotRunning) return false;
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral("pactl"),
                    {QStringLiteral("--server=") + _server, QStringLiteral("info")});
        probe.setStandardOutputFile(QProcess::nullDevice());
        probe.setStandardErrorFile(QProcess::nullDevice());
        if (probe.waitForFinished(kDaemonGuardMs) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0) {
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

bool PulseDaemon::pactl(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + _server} + args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PulseDaemon::startRecording() {
    _recorder = std::make_unique<QProcess>();
    _recorder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _recorder->start(
        QStringLiteral("parec"),
        {QStringLiteral("--server=") + _server, QStringLiteral("--device=zendrel_test.monitor"),
         QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
         QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=%1").arg(kChannels),
         QStringLiteral("--latency-msec=20")});
    if (!_recorder->waitForStarted(kDaemonGuardMs)) return false;
    // The null sink runs without inputs too: silence arrives once it records.
    return recordMore(1);
}

const QByteArray& PulseDaemon::recorded() {
    if (_recorder) _recorded += _recorder->readAllStandardOutput();
    return _recorded;
}

bool PulseDaemon::recordMore(qsizetype bytes) {
    const qsizetype goal = recorded().size() + bytes;
    return QTest::qWaitFor([&] { return recorded().size() >= goal; }, kDaemonGuardMs);
}

bool SilentPulseServer::listen() {
    return _dir.isValid() && _server.listen(_dir.filePath(QStringLiteral("native")));
}

QString SilentPulseServer::server() const {
    return QStringLiteral("unix:") + _server.fullServerName();
}

}  // namespace zendrel::test
