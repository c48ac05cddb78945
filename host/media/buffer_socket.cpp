#include "buffer_socket.h"

#include "shared_buffer.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

namespace zendrel {

namespace {

QByteArray frameHead(uint32_t what, uint32_t id, uint32_t third, qsizetype payload) {
    QByteArray frame;
    frame.reserve(BufferSocket::kFrameHeader + payload);
    for (uint32_t v : {what, id, third}) {
        uint32_t le = qToLittleEndian(v);
        frame.append(reinterpret_cast<const char*>(&le), 4);
    }
    return frame;
}

// Equal texts, in a time that does not tell where they differ.
bool sameSecret(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    int diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= a[i].unicode() ^ b[i].unicode();
    return diff == 0;
}

}  // namespace

BufferSocket::BufferSocket(QObject* parent) : QObject(parent) {}

BufferSocket::~BufferSocket() {
    Stop();
}

bool BufferSocket::Listen() {
    Stop();
    _server =
        new QWebSocketServer(QStringLiteral("zendrel-call"), QWebSocketServer::NonSecureMode, this);
    if (!_server->listen(QHostAddress::LocalHost, 0)) {
        delete _server;
        _server = nullptr;
        return false;
    }
    QByteArray secret(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()),
                                          secret.size() / 4);
    _secret = QString::fromLatin1(secret.toHex());
    connect(_server, &QWebSocketServer::newConnection, this, &BufferSocket::onNewConnection);
    return true;
}

void BufferSocket::Stop() {
    dropPeer();
    if (_server) {
        _server->disconnect(this);
        _server->close();
        _server->deleteLater();
        _server = nullptr;
    }
    _secret.clear();
}

QString BufferSocket::Address() const {
    if (!_server) return QString();
    return QStringLiteral("ws://127.0.0.1:%1/%2").arg(_server->serverPort()).arg(_secret);
}

void BufferSocket::onNewConnection() {
    while (QWebSocket* socket = _server->nextPendingConnection()) {
        const QString path = socket->requestUrl().path();
        const bool loopback = socket->peerAddress().isLoopback();
        // One page, and only the one that was given the address.
        if (_peer || !loopback || !sameSecret(path, QLatin1Char('/') + _secret)) {
            socket->abort();
            socket->deleteLater();
            ++_refused;
            continue;
        }
        _peer = socket;
        socket->setParent(this);
        _pageLimit = 0;
        allowPageMessages(kLongestLineBytes);
        connect(socket, &QWebSocket::binaryMessageReceived, this, &BufferSocket::onBinary);
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            if (text.size() <= kLongestLine && text.startsWith(QLatin1Char('#')))
                Q_EMIT lineReceived(text);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            // Not inside the socket's own signal: the reaction may end it.
            QMetaObject::invokeMethod(
                this,
                [this, socket] {
                    if (_peer != socket) return;
                    dropPeer();
                    Q_EMIT disconnected();
                },
                Qt::QueuedConnection);
        });
        Q_EMIT connected();
    }
}

// Never lowered while the page lasts: a write of a buffer closed meanwhile may
// still be on its way.
void BufferSocket::allowPageMessages(uint64_t bytes) {
    if (!_peer || bytes <= _pageLimit) return;
    _pageLimit = bytes;
    _peer->setMaxAllowedIncomingMessageSize(bytes);
    _peer->setMaxAllowedIncomingFrameSize(bytes);
}

void BufferSocket::dropPeer() {
    _buffers.clear();
    if (!_peer) return;
    QWebSocket* peer = _peer;
    _peer = nullptr;
    peer->disconnect(this);
    if (peer->state() != QAbstractSocket::UnconnectedState) peer->abort();
    peer->deleteLater();
}

std::shared_ptr<SharedBuffer> BufferSocket::Make(uint64_t size) {
    if (!_peer || size > kMaxBuffer) return nullptr;
    const uint32_t id = _nextId++;
    auto buffer = SharedBuffer::Make(id, size, this);
    if (buffer) _buffers[id] = buffer;
    // Forget buffers that have gone, so the table stays small.
    for (auto it = _buffers.begin(); it != _buffers.end();) {
        it = it->second.expired() ? _buffers.erase(it) : std::next(it);
    }
    return buffer;
}

bool BufferSocket::Hand(const std::shared_ptr<SharedBuffer>& buffer, const QString& json) {
    if (!_peer || !buffer || buffer->Closed()) return false;
    const auto found = _buffers.find(buffer->Id());
    if (found == _buffers.end() || found->second.lock() != buffer) return false;
    const QByteArray text = json.toUtf8();
    allowPageMessages(uint64_t(kFrameHeader) + buffer->PageWritable());
    QByteArray frame = frameHead(kOpen, buffer->Id(), uint32_t(buffer->Size()), text.size());
    frame.append(text);
    return _peer->sendBinaryMessage(frame) == frame.size();
}

bool BufferSocket::SendLine(const QString& line) {
    if (!_peer) return false;
    _peer->sendTextMessage(line);
    return true;
}

void BufferSocket::SendWrite(uint32_t id, uint64_t offset, const uint8_t* bytes, uint64_t length) {
    if (!_peer) return;
    QByteArray frame = frameHead(kWrite, id, uint32_t(offset), qsizetype(length));
    frame.append(reinterpret_cast<const char*>(bytes), qsizetype(length));
    _peer->sendBinaryMessage(frame);
}

void BufferSocket::SendClose(uint32_t id) {
    _buffers.erase(id);
    if (!_peer) return;
    _peer->sendBinaryMessage(frameHead(kClose, id, 0, 0));
}

void BufferSocket::onBinary(const QByteArray& frame) {
    // The page only writes; anything else, or a write that does not fit its
    // buffer, is dropped.
    if (frame.size() < kFrameHeader) return;
    const auto* head = reinterpret_cast<const uchar*>(frame.constData());
    const uint32_t what = qFromLittleEndian<uint32_t>(head);
    const uint32_t id = qFromLittleEndian<uint32_t>(head + 4);
    const uint32_t offset = qFromLittleEndian<uint32_t>(head + 8);
    if (what != kWrite) return;
    const auto found = _buffers.find(id);
    if (found == _buffers.end()) return;
    if (auto buffer = found->second.lock())
        buffer->ApplyPageWrite(offset, QByteArrayView(frame).sliced(kFrameHeader));
}

}  // namespace zendrel
