#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

#include <QWebSocket>
class QWebSocketServer;

namespace zendrel {

class SharedBuffer;

// The road of the shared buffers between the host and the call page: a
// WebSocket server on the loopback address that takes one connection, and
// only one whose address carries the secret of the current page. Binary
// frames carry buffers and their bytes, text frames the "#" lines that must
// stay in order with them.
//
// A binary frame is three little-endian 32-bit words (what, buffer id,
// offset or size) and a payload:
//   1 write: bytes at an offset of a buffer (both ways)
//   2 open: a new buffer of that size; the payload is its JSON (to the page)
//   3 close: the page must stop using the buffer (to the page)
class BufferSocket : public QObject {
    Q_OBJECT
public:
    enum Frame : uint32_t { kWrite = 1, kOpen = 2, kClose = 3 };
    static constexpr qsizetype kFrameHeader = 12;
    // The largest buffer: two video slots of 96 MiB and the header.
    static constexpr uint64_t kMaxBuffer = 2 * 100663296ull + 64;
    // The longest "#" line the page may send; a longer text frame is dropped.
    static constexpr qsizetype kLongestLine = 4096;
    // The most the page may send in one message (or frame), which the socket
    // holds it to: such a line in UTF-8 until it is handed a buffer, then a
    // write of all it may write of the largest one. Past it the socket ends.
    static constexpr uint64_t kLongestLineBytes = 3 * kLongestLine;
    uint64_t PageMessageLimit() const { return _pageLimit; }

    explicit BufferSocket(QObject* parent = nullptr);
    ~BufferSocket() override;

    // Starts listening with a new secret, dropping any earlier peer; false
    // when no loopback port can be had.
    bool Listen();
    // Stops listening and drops the peer and every buffer.
    void Stop();
    // ws://127.0.0.1:<port>/<secret>; empty while not listening.
    QString Address() const;
    bool Connected() const { return bool(_peer); }
    // Connections turned away (a wrong secret, a second page).
    int Refused() const { return _refused; }

    // A buffer the page can be handed; none without a peer or memory.
    std::shared_ptr<SharedBuffer> Make(uint64_t size);
    // Hands the buffer to the page with its JSON.
    bool Hand(const std::shared_ptr<SharedBuffer>& buffer, const QString& json);
    // One "#" line for the page, in order with the buffers' bytes.
    bool SendLine(const QString& line);

    // For SharedBuffer.
    void SendWrite(uint32_t id, uint64_t offset, const uint8_t* bytes, uint64_t length);
    void SendClose(uint32_t id);

Q_SIGNALS:
    void connected();
    void disconnected();
    // A "#" line of the page.
    void lineReceived(const QString& line);

private:
    void onNewConnection();
    void onBinary(const QByteArray& frame);
    void dropPeer();
    void allowPageMessages(uint64_t bytes);

    QWebSocketServer* _server = nullptr;
    QPointer<QWebSocket> _peer;
    QString _secret;
    uint32_t _nextId = 1;
    int _refused = 0;
    uint64_t _pageLimit = 0;
    std::map<uint32_t, std::weak_ptr<SharedBuffer>> _buffers;
};

}  // namespace zendrel
