// The loopback road of the shared buffers: only the page with the secret gets
// in, once; its writes land only inside their buffer; the host's bytes, lines
// and buffers reach it in order.
#include "media/buffer_socket.h"
#include "media/shared_buffer.h"
#include "support/await.h"
#include "support/test_main.h"

#include <QTest>
#include <QWebSocket>
#include <QtEndian>

#include <memory>

namespace test_buffer_socket {

using namespace zendrel;
using zendrel::test::drain;
using zendrel::test::waitFor;

namespace {

QByteArray frame(uint32_t what, uint32_t id, uint32_t third, const QByteArray& payload = {}) {
    QByteArray out;
    for (uint32_t v : {what, id, third}) {
        const uint32_t le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&le), 4);
    }
    return out + payload;
}

// A page end of the socket that records what it is sent.
struct Peer {
    QWebSocket socket;
    QList<QByteArray> frames;
    QStringList lines;
    bool closed = false;
    explicit Peer(const QString& address) {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray& f) { frames.append(f); });
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& l) { lines.append(l); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(QUrl(address));
    }
};

}  // namespace

class TestBufferSocket : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusesWithoutTheSecret_data();
    void refusesWithoutTheSecret();
    void takesOnePageOnly();
    void pageWritesLandInsideTheirBuffer();
    void hostBytesLinesAndBuffersArriveInOrder();
    void aNewListenChangesTheSecret();
    void linesPastAFewKilobytesAreDropped();
    void pageMessagesPastWhatItMaySendEndTheSocket_data();
    void pageMessagesPastWhatItMaySendEndTheSocket();
};

void TestBufferSocket::refusesWithoutTheSecret_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("no path") << "";
    QTest::newRow("root") << "/";
    QTest::newRow("wrong secret")
        << "/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    QTest::newRow("secret cut short") << "CUT";
    QTest::newRow("secret and more") << "MORE";
}

void TestBufferSocket::refusesWithoutTheSecret() {
    QFETCH(QString, path);
    BufferSocket server;
    QVERIFY(server.Listen());
    const QString address = server.Address();
    const QUrl url(address);
    QString wrong = QStringLiteral("ws://127.0.0.1:%1").arg(url.port()) + path;
    if (path == QLatin1String("CUT")) wrong = address.chopped(1);
    if (path == QLatin1String("MORE")) wrong = address + QStringLiteral("0");
    Peer peer(wrong);
    QVERIFY(waitFor([&] { return server.Refused() == 1; }));
    QVERIFY(waitFor([&] { return peer.closed; }));
    QVERIFY(!server.Connected());
    // The page with the secret still gets in afterwards.
    Peer page(address);
    QVERIFY(waitFor([&] { return server.Connected(); }));
}

void TestBufferSocket::takesOnePageOnly() {
    BufferSocket server;
    QVERIFY(server.Listen());
    QVERIFY(server.Address().startsWith(QStringLiteral("ws://127.0.0.1:")));
    Peer page(server.Address());
    QVERIFY(waitFor([&] { return server.Connected(); }));
    Peer second(server.Address());
    QVERIFY(waitFor([&] { return server.Refused() == 1 && second.closed; }));
    QVERIFY(server.Connected());
    QVERIFY(!page.closed);
}

void TestBufferSocket::pageWritesLandInsideTheirBuffer() {
    BufferSocket server;
    QVERIFY(server.Listen());
    QStringList lines;
    connect(&server, &BufferSocket::lineReceived, [&](const QString& l) { lines.append(l); });
    Peer page(server.Address());
    QVERIFY(waitFor([&] {
        return server.Connected() && page.socket.state() == QAbstractSocket::ConnectedState;
    }));
    auto buffer = server.Make(128);
    QVERIFY(buffer);
    QVERIFY(server.Hand(buffer, QStringLiteral("{\"kind\":\"video\"}")));
    const uint32_t id = buffer->Id();
    // Out of bounds, of another buffer, of another kind, cut short: all dropped.
    page.socket.sendBinaryMessage(frame(1, id, 120, QByteArray(9, 'x')));
    page.socket.sendBinaryMessage(frame(1, id + 1, 64, QByteArray(4, 'x')));
    page.socket.sendBinaryMessage(frame(2, id, 64, QByteArray(4, 'x')));
    page.socket.sendBinaryMessage(QByteArray(11, '\x01'));
    page.socket.sendBinaryMessage(frame(1, id, 4294967295u, QByteArray(2, 'x')));
    // A line that is no "#" line is not taken from the socket.
    page.socket.sendTextMessage(QStringLiteral("{\"ev\":\"x\"}"));
    // Then one good write of data and a flag, and its line.
    page.socket.sendBinaryMessage(frame(1, id, 64, QByteArray(8, 'y')));
    page.socket.sendBinaryMessage(frame(1, id, 4, QByteArray("\x01\x00\x00\x00", 4)));
    page.socket.sendTextMessage(QStringLiteral("#f 1 1 1 1 2"));
    QVERIFY(waitFor([&] { return lines.size() == 1; }));
    QCOMPARE(lines, QStringList{QStringLiteral("#f 1 1 1 1 2")});
    QCOMPARE(buffer->LoadWord(1), 1u);
    for (int i = 0; i < 128; ++i) {
        const bool good = i >= 64 && i < 72;
        const bool flag = i == 4;
        QCOMPARE(buffer->Data()[i], uint8_t(good ? 'y' : flag ? 1 : 0));
    }
}

void TestBufferSocket::hostBytesLinesAndBuffersArriveInOrder() {
    BufferSocket server;
    QVERIFY(server.Listen());
    QVERIFY(!server.Make(64));  // no page yet
    Peer page(server.Address());
    QVERIFY(waitFor([&] { return server.Connected(); }));
    QVERIFY(!server.Make(BufferSocket::kMaxBuffer + 1));
    auto buffer = server.Make(256);
    QVERIFY(server.Hand(buffer, QStringLiteral("{\"kind\":\"screen\",\"gen\":1,\"slot\":96}")));
    std::memset(buffer->Data() + 64, 0xab, 16);
    buffer->Publish(64, 16);
    buffer->ExchangeWord(0, 1);
    QVERIFY(server.SendLine(QStringLiteral("#s 1 0 2 2")));
    buffer->Publish(250, 100);  // beyond the end: nothing goes
    buffer.reset();             // closing tells the page
    QVERIFY(waitFor([&] { return page.frames.size() == 4; }));
    QCOMPARE(page.frames[0], frame(2, 1, 256, "{\"kind\":\"screen\",\"gen\":1,\"slot\":96}"));
    QCOMPARE(page.frames[1], frame(1, 1, 64, QByteArray(16, '\xab')));
    QCOMPARE(page.frames[2], frame(1, 1, 0, QByteArray("\x01\x00\x00\x00", 4)));
    QCOMPARE(page.frames[3], frame(3, 1, 0));
    QCOMPARE(page.lines, QStringList{QStringLiteral("#s 1 0 2 2")});
    drain();
    QCOMPARE(page.frames.size(), 4);
}

void TestBufferSocket::aNewListenChangesTheSecret() {
    BufferSocket server;
    QVERIFY(server.Listen());
    const QString first = server.Address();
    Peer page(first);
    QVERIFY(waitFor([&] { return server.Connected(); }));
    QVERIFY(server.Listen());
    QVERIFY(!server.Connected());
    QVERIFY(server.Address() != first);
    QVERIFY(waitFor([&] { return page.closed; }));
    server.Stop();
    QVERIFY(server.Address().isEmpty());
}

// A "#" line is a few tokens: a longer text frame is refused whole.
void TestBufferSocket::linesPastAFewKilobytesAreDropped() {
    BufferSocket server;
    QVERIFY(server.Listen());
    QStringList lines;
    connect(&server, &BufferSocket::lineReceived, [&](const QString& l) { lines.append(l); });
    Peer page(server.Address());
    QVERIFY(waitFor([&] {
        return server.Connected() && page.socket.state() == QAbstractSocket::ConnectedState;
    }));
    const QString longest =
        QStringLiteral("#f 1 1 0 2 2 ").leftJustified(BufferSocket::kLongestLine, QLatin1Char('x'));
    page.socket.sendTextMessage(longest + QLatin1Char('x'));
    // Still within what the socket takes.
    page.socket.sendTextMessage(QStringLiteral("#f 1 1 0 2 2 ") +
                                QString(BufferSocket::kLongestLineBytes - 20, u'x'));
    page.socket.sendTextMessage(longest);
    QVERIFY(waitFor([&] { return !lines.isEmpty(); }));
    drain();
    QCOMPARE(lines, QStringList{longest});
}

// The socket itself holds the page to what it may send: a "#" line until it
// is handed a buffer, then a write of all it may write of the largest one
// (the page never writes a share's frames or the sound rings). Anything
// longer ends the page's socket before it is gathered whole.
void TestBufferSocket::pageMessagesPastWhatItMaySendEndTheSocket_data() {
    QTest::addColumn<qint64>("bufferSize");  // 0: none handed
    QTest::addColumn<qint64>("pageWritable");
    QTest::addColumn<bool>("text");
    QTest::addColumn<qint64>("payload");  // bytes after the write's header
    QTest::addColumn<bool>("ends");
    const qint64 line = qint64(BufferSocket::kLongestLineBytes);
    const qint64 header = BufferSocket::kFrameHeader;
    const qint64 mib = 1 << 20;
    QTest::newRow("a text of 1 MiB, no buffer") << 0ll << 0ll << true << mib << true;
    QTest::newRow("a text just past a line") << 0ll << 0ll << true << line + 1 << true;
    QTest::newRow("a text as long as a line") << 0ll << 0ll << true << line << false;
    QTest::newRow("a write, no buffer") << 0ll << 0ll << false << line << true;
    QTest::newRow("a video buffer's whole write")
        << 4 * mib << 4 * mib << false << 4 * mib << false;
    QTest::newRow("past a video buffer") << 4 * mib << 4 * mib << false << 4 * mib + 1 << true;
    QTest::newRow("a text past a video buffer")
        << 4 * mib << 4 * mib << true << 4 * mib + header + 1 << true;
    QTest::newRow("a share's buffer: its flags only")
        << 4 * mib << 8ll << false << 64 * 1024ll << true;
    QTest::newRow("a sound ring: nothing") << 4 * mib << 0ll << true << mib << true;
}

void TestBufferSocket::pageMessagesPastWhatItMaySendEndTheSocket() {
    QFETCH(qint64, bufferSize);
    QFETCH(qint64, pageWritable);
    QFETCH(bool, text);
    QFETCH(qint64, payload);
    QFETCH(bool, ends);
    BufferSocket server;
    QVERIFY(server.Listen());
    int ended = 0;
    connect(&server, &BufferSocket::disconnected, [&] { ++ended; });
    QStringList lines;
    connect(&server, &BufferSocket::lineReceived, [&](const QString& l) { lines.append(l); });
    Peer page(server.Address());
    QVERIFY(waitFor([&] {
        return server.Connected() && page.socket.state() == QAbstractSocket::ConnectedState;
    }));
    std::shared_ptr<SharedBuffer> buffer;
    if (bufferSize > 0) {
        buffer = server.Make(uint64_t(bufferSize));
        QVERIFY(buffer);
        buffer->LimitPageWrites(uint64_t(pageWritable));
        QVERIFY(server.Hand(buffer, QStringLiteral("{\"kind\":\"video\"}")));
        QVERIFY(waitFor([&] { return page.frames.size() == 1; }));
    }
    const uint32_t id = buffer ? buffer->Id() : 1;
    if (text) {
        page.socket.sendTextMessage(QString(qsizetype(payload), u'x'));
    } else {
        page.socket.sendBinaryMessage(frame(1, id, 0, QByteArray(qsizetype(payload), 'y')));
    }
    // Then a line, which only a page still connected gets through.
    page.socket.sendTextMessage(QStringLiteral("#mic off"));
    if (ends) {
        QVERIFY(waitFor([&] { return page.closed && !server.Connected(); }));
        QCOMPARE(ended, 1);
        QCOMPARE(lines, QStringList());
        return;
    }
    QVERIFY(waitFor([&] { return !lines.isEmpty(); }));
    QCOMPARE(lines, QStringList{QStringLiteral("#mic off")});
    QVERIFY(server.Connected());
    if (!text) QCOMPARE(buffer->Data()[64], uint8_t('y'));
}

ZENDREL_TEST_GUILESS_MAIN(TestBufferSocket)

}  // namespace test_buffer_socket

#include "test_buffer_socket.moc"
