#pragma once

// Children of the end-to-end tests: the local network, a private X server and
// the program, each read a line at a time from its standard output.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace zendrel::e2e {

// Generous guards against a hung child; nothing here measures time.
constexpr int kGuardMs = 120000;

// Reads lines of a child's standard output until one passes accept.
template <typename Accept>
std::optional<QByteArray> readLineUntil(QProcess& process, QByteArray& buffer, Accept accept) {
    for (;;) {
        while (buffer.contains('\n')) {
            const qsizetype end = buffer.indexOf('\n');
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            if (accept(line)) return line;
        }
        if (!process.waitForReadyRead(kGuardMs)) return std::nullopt;
        buffer += process.readAllStandardOutput();
    }
}

class Child {
public:
    Child(const QString& program, const QStringList& arguments,
          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, arguments);
    }
    ~Child() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(kGuardMs);
            }
        }
    }
    std::optional<QByteArray> line(const std::function<bool(const QByteArray&)>& accept) {
        return readLineUntil(process, buffer, accept);
    }
    std::optional<QJsonObject> event(const QString& name) {
        const auto found = line([&](const QByteArray& l) {
            return QJsonDocument::fromJson(l).object().value("event").toString() == name;
        });
        if (!found) return std::nullopt;
        return QJsonDocument::fromJson(*found).object();
    }

    QProcess process;
    QByteArray buffer;
};

// The program's environment: a private X server, a fresh home and runtime
// folder, no secret service, and the local network at origin.
inline QProcessEnvironment programEnvironment(const QTemporaryDir& scratch, const QString& display,
                                              const QString& origin) {
    QDir(scratch.path()).mkpath("run");
    QFile::setPermissions(scratch.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("WAYLAND_DISPLAY");
    env.insert("HOME", scratch.path());
    env.insert("XDG_RUNTIME_DIR", scratch.path() + "/run");
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        env.remove(name);
    }
    // No secret service here: the sign-in works for the session all the same.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    env.insert("ZENDREL_SERVICE_ORIGIN", origin);
    env.insert("E2E_EMAIL", "ada@zendrel.test");
    env.insert("E2E_PASSWORD", "zendrel-dev");
    return env;
}

// The local network's origin, from the first lines it prints; none when it
// did not start.
inline std::optional<QString> networkOrigin(Child& network) {
    const auto line = network.line([](const QByteArray& l) { return l.startsWith("origin "); });
    if (!line) return std::nullopt;
    return QString::fromUtf8(line->mid(7).trimmed());
}

// A private X server of that size on a display nobody uses, as -displayfd
// picks it; none when it did not start.
inline std::optional<QString> startXvfb(std::optional<Child>& xvfb, const QString& size) {
    xvfb.emplace(QStringLiteral("Xvfb"), QStringList{"-displayfd", "1", "-screen", "0",
                                                     size + "x24", "-nolisten", "tcp", "-noreset"});
    const auto number = xvfb->line([](const QByteArray& l) { return !l.trimmed().isEmpty(); });
    if (!number) return std::nullopt;
    return QStringLiteral(":") + QString::fromLatin1(number->trimmed());
}

}  // namespace zendrel::e2e
