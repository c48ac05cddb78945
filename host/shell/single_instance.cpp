#include "single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zendrel {

namespace {

// A later copy waits this long, at most, for the running copy: it has no
// window of its own and ends right after.
constexpr int kHandOverMs = 2000;
// Anything longer than the show message is not from a copy of this program.
constexpr qint64 kMaxMessage = 256;

}  // namespace

SingleInstance::SingleInstance(const QString& appId, const QString& folder, QObject* parent)
    : QObject(parent), _appId(appId), _folder(folder) {}

SingleInstance::~SingleInstance() {
    if (_server) {
        _server->close();
        delete _server;
    }
    // The lock goes with the descriptor; the file stays for the next copy.
    if (_lockFd >= 0) ::close(_lockFd);
}

QString SingleInstance::lockPath() const {
    return _folder + QStringLiteral("/ZendrelNative:") + _appId + QStringLiteral(".lock");
}

QString SingleInstance::socketPath() const {
    return _folder + QStringLiteral("/ZendrelNative:") + _appId;
}

QByteArray SingleInstance::showMessage() const {
    return (QStringLiteral("ZendrelNative.Show:") + _appId + QLatin1Char('\n')).toUtf8();
}

bool SingleInstance::acquire() {
    if (_lockFd >= 0) return true;
    if (_folder.isEmpty()) return true;
    const QByteArray path = lockPath().toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    // The kernel drops the lock when the process ends, so a crashed copy
    // leaves nothing stale behind.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        return !taken;
    }
    _lockFd = fd;

    // Holding the lock, any socket file left is a dead copy's.
    QLocalServer::removeServer(socketPath());
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    _server->listen(socketPath());
    return true;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaxMessage) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            if (!socket->canReadLine()) return;
            const QByteArray line = socket->readLine(kMaxMessage + 1);
            socket->disconnectFromServer();
            socket->deleteLater();
            if (line == showMessage()) Q_EMIT showRequested();
        });
    }
}

bool SingleInstance::askToShow() {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kHandOverMs)) return false;
    socket.write(showMessage());
    const bool sent = socket.waitForBytesWritten(kHandOverMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kHandOverMs);
    return sent;
}

}  // namespace zendrel
