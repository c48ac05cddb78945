#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpSocket>

namespace zendrel::test {

// A loopback port that refuses connections for as long as this lives. The port
// stays bound (without listening), so no other test running in parallel can
// take it and answer in its place, as a closed server's freed port could.
class DeadPort {
public:
    DeadPort() { _socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress); }

    quint16 port() const { return _socket.localPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

private:
    QTcpSocket _socket;
};

}  // namespace zendrel::test
