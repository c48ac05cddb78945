#include "call_browser.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zendrel {

namespace {

// How long a browser let go of may take to end on its own before it is killed.
constexpr int kEndLimitMs = 5000;
// How long the program's end waits for one still ending.
constexpr int kEndAtQuitMs = 3000;

// The browser's process. One still ending when the program ends (it goes with
// the application) is waited for briefly, then killed, and reaped either way.
class BrowserProcess final : public QProcess {
public:
    using QProcess::QProcess;
    ~BrowserProcess() override {
        if (state() == NotRunning) return;
        if (!waitForFinished(kEndAtQuitMs)) {
            kill();
            waitForFinished(kEndAtQuitMs);
        }
    }
};

// A call page in a browser program of its own, which ends with the page.
class ChildCallBrowser final : public CallBrowser {
public:
    ChildCallBrowser(QString program, QStringList arguments)
        : _program(std::move(program)), _arguments(std::move(arguments)) {}

    ~ChildCallBrowser() override {
        _events = {};
        if (_channel) {
            _channel->disconnect(this);
            _channel->abort();
        }
        if (!_process) return;
        _process->disconnect(this);
        if (_process->state() == QProcess::NotRunning) return;
        // Its channel closed, it ends by itself; the process object stays
        // until then (reaping it), and kills it should it not.
        QProcess* process = _process;
        process->setParent(QCoreApplication::instance());
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        QTimer::singleShot(kEndLimitMs, process, [process] { process->kill(); });
    }

    void Start(const QString& bufferAddress, Events events) override {
        _events = std::move(events);
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            later([this] { failed(QStringLiteral("no channel to it")); });
            return;
        }
        const int childEnd = ends[1];
        const pid_t parent = getpid();
        _process = new BrowserProcess(this);
        _process->setProgram(_program);
        _process->setArguments(_arguments);
        _process->setProcessChannelMode(QProcess::ForwardedChannels);
        _process->setChildProcessModifier([childEnd, parent] {
            // Only what is safe between fork and exec.
            if (childEnd == kCallBrowserChannelFd) {
                fcntl(childEnd, F_SETFD, 0);
            } else {
                dup2(childEnd, kCallBrowserChannelFd);
            }
            // Ends with the program, even when it is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
        });
        connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            _neverRan = true;
            later([this, why = _process->errorString()] { failed(why); });
        });
        connect(_process, &QProcess::finished, this, [this] { stopped(); });
        _channel = new QLocalSocket(this);
        _channel->setSocketDescriptor(ends[0]);
        connect(_channel, &QLocalSocket::readyRead, this, [this] { read(); });
        connect(_channel, &QLocalSocket::disconnected, this, [this] {
            // One that could not start says so itself.
            if (_process->state() != QProcess::Starting && !_neverRan) stopped();
        });
        _process->start();
        ::close(childEnd);
        _channel->write(call_channel::Frame(call_channel::kStart, bufferAddress));
    }

    void Post(const QString& text) override {
        if (_channel) _channel->write(call_channel::Frame(call_channel::kToPage, text));
    }

    uint32_t ProcessId() const override {
        return _process && _process->state() == QProcess::Running ? uint32_t(_process->processId())
                                                                  : 0;
    }

private:
    void later(std::function<void()> run) {
        QMetaObject::invokeMethod(this, std::move(run), Qt::QueuedConnection);
    }

    void read() {
        _pending.append(_channel->readAll());
        QPointer<ChildCallBrowser> alive(this);
        const bool ok =
            call_channel::TakeFrames(_pending, call_channel::kLongestBrowserFrame,
                                     [this, alive](call_channel::Kind kind, const QString& text) {
                                         if (!alive || _over) return;
                                         switch (kind) {
                                             case call_channel::kLoaded:
                                                 if (_events.loaded) _events.loaded(text);
                                                 break;
                                             case call_channel::kReady:
                                                 if (_events.ready) _events.ready();
                                                 break;
                                             case call_channel::kText:
                                                 if (_events.text) _events.text(text);
                                                 break;
                                             case call_channel::kGone:
                                                 stopped();
                                                 break;
                                             default:
                                                 break;
                                         }
                                     });
        if (alive && !ok) stopped();
    }

    // A browser that never ran.
    void failed(const QString& why) {
        if (_over) return;
        _over = true;
        if (_events.loaded)
            _events.loaded(QStringLiteral("the call page's browser didn't start (%1)").arg(why));
    }

    // The page stopped, or its browser ended: heard once.
    void stopped() {
        if (_over) return;
        _over = true;
        if (_events.gone) _events.gone();
    }

    QString _program;
    QStringList _arguments;
    Events _events;
    QProcess* _process = nullptr;
    QLocalSocket* _channel = nullptr;
    QByteArray _pending;
    bool _over = false;
    bool _neverRan = false;
};

}  // namespace

CallBrowserMaker ChildCallBrowsers(const QString& programFolder, const QString& pageFolder,
                                   const QString& userDataFolder) {
    const QString program = QDir(programFolder).filePath(QLatin1String(kCallBrowserProgram));
    return [program, pageFolder, userDataFolder]() -> CallBrowser* {
        return new ChildCallBrowser(program, {pageFolder, userDataFolder});
    };
}

}  // namespace zendrel
