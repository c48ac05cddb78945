#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace zendrel::test {

// A PulseAudio daemon of the test's own, in its own runtime folder, with one
// null sink ("zendrel_test", 48 kHz, 2 channels, 16-bit) as the only output:
// what is played there can be recorded back from its monitor.
class PulseDaemon {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // Starts the daemon and waits until it answers; false when it cannot run.
    bool start();
    // For PULSE_SERVER and the clients' --server.
    const QString& server() const { return _server; }
    // Runs pactl against this daemon; true when it succeeded.
    bool pactl(const QStringList& args);

    // Records the sink's monitor as raw 16-bit stereo from now on; false when
    // the recorder does not start delivering.
    bool startRecording();
    // Everything recorded so far (what has arrived).
    const QByteArray& recorded();
    // Runs the event loop until the recording holds at least bytes more than
    // it does now; false when the guard ran out.
    bool recordMore(qsizetype bytes);

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    QString _server;
    std::unique_ptr<QProcess> _recorder;
    QByteArray _recorded;
};

// A sound server that takes the connection and never says a word.
class SilentPulseServer {
public:
    // False when it cannot listen.
    bool listen();
    // For PULSE_SERVER.
    QString server() const;
    // Someone has connected.
    bool called() const { return _server.hasPendingConnections(); }

private:
    QTemporaryDir _dir;
    QLocalServer _server;
};

}  // namespace zendrel::test
