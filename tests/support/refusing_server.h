#pragma once

#include <QTcpServer>
#include <QTcpSocket>

namespace zendrel::test {

// A media server on loopback that answers every request with 401, as one
// does for a bad token.
class RefusingServer : public QTcpServer {
public:
    RefusingServer() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                ++requests;
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    s->write(
                        "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\n"
                        "Content-Length: 13\r\nConnection: close\r\n\r\ninvalid token");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    int requests = 0;
};

}  // namespace zendrel::test
