#pragma once

#include <QProcess>
#include <QString>

namespace zendrel::test {

// The loopback call room (tools/call_room, a Node program) as a child: a
// stand-in for the network's media server that call pages can meet in. It
// listens on 127.0.0.1 at a port of its own choosing and accepts only tokens
// signed with the test key below.
class CallRoomDouble {
public:
    static constexpr const char* key = "devkey";
    static constexpr const char* secret = "zendrel-local-call-room-secret";

    CallRoomDouble() = default;
    ~CallRoomDouble();
    CallRoomDouble(const CallRoomDouble&) = delete;
    CallRoomDouble& operator=(const CallRoomDouble&) = delete;

    // Starts the room and waits for it to listen (guardMs guards a hung
    // child). False, with error() saying why, when it does not.
    bool start(int guardMs = 30000);
    // "ws://127.0.0.1:<port>"; empty when not running.
    QString url() const { return _url; }
    bool running() const { return _process.state() != QProcess::NotRunning; }
    QString error() const { return _error; }
    // What the room wrote to its standard error (with CALL_ROOM_DEBUG set: its
    // whole story).
    QString errors();

    // Shuts the room down as a server does: everyone in it is told, then it
    // ends. Waits for it to end.
    void stop(int guardMs = 10000);
    // Ends it without a word.
    void kill();

    // An access token for identity (shown as name) to join room, signed with
    // the test key and good for ttlSeconds from now.
    static QString token(const QString& identity, const QString& name, const QString& room,
                         qint64 ttlSeconds = 6 * 3600);

private:
    QProcess _process;
    QString _url;
    QString _error;
    QByteArray _stderr;
};

}  // namespace zendrel::test
