// The call browser program: one call page in Qt WebEngine for the program
// that started it (call_browser.h), which it hears on its channel. It ends
// when the page stops, when the channel closes and when that program ends.
#include "call_browser.h"
#include "call_page.h"
#include "call_scheme.h"

#include <QGuiApplication>
#include <QLocalSocket>

#include <fcntl.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// Chromium frees some objects through a base of another size; none of it is ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

int main(int argc, char** argv) {
    using namespace zendrel;
    mallopt(M_ARENA_MAX, 2);
    if (argc < 2) return 2;
    const QString pageFolder = QString::fromLocal8Bit(argv[1]);
    const QString userDataFolder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    // The browser's own children get nothing of the channel.
    if (fcntl(kCallBrowserChannelFd, F_SETFD, FD_CLOEXEC) != 0) return 2;
    PrepareCallBrowserEnvironment(true);
    // Nothing here is ever shown: without a display connection the program
    // loads no X libraries, nor their threads (about 1 MB less, 4 MB RSS).
    qputenv("QT_QPA_PLATFORM", "minimal");
    PrepareCallBrowser();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);

    QLocalSocket channel;
    if (!channel.setSocketDescriptor(kCallBrowserChannelFd)) return 2;
    const auto send = [&channel](call_channel::Kind kind, const QString& text) {
        const QByteArray frame = kind == call_channel::kText ? call_channel::PageTextFrame(text)
                                                             : call_channel::Frame(kind, text);
        // Anything else past what the program takes is dropped here: sent, it
        // would end the page.
        if (frame.size() - 4 > qsizetype(call_channel::kLongestBrowserFrame)) return;
        channel.write(frame);
        channel.flush();
    };
    CallPageProfile profile(pageFolder, userDataFolder);
    WebCallPage* page = nullptr;
    // One page, once: whatever ends it ends the program.
    const auto end = [&app] { app.exit(0); };
    QByteArray pending;
    QObject::connect(&channel, &QLocalSocket::readyRead, &app, [&] {
        pending.append(channel.readAll());
        const bool ok = call_channel::TakeFrames(
            pending, call_channel::kLongestFrame,
            [&](call_channel::Kind kind, const QString& text) {
                if (kind == call_channel::kStart && !page) {
                    page = new WebCallPage(&profile);
                    CallBrowser::Events events;
                    events.loaded = [&](const QString& failure) {
                        send(call_channel::kLoaded, failure);
                    };
                    events.ready = [&] { send(call_channel::kReady, QString()); };
                    events.text = [&](const QString& t) { send(call_channel::kText, t); };
                    events.gone = [&] {
                        send(call_channel::kGone, QString());
                        end();
                    };
                    page->Start(text, std::move(events));
                } else if (kind == call_channel::kToPage && page) {
                    page->Post(text);
                }
            });
        if (!ok) end();
    });
    QObject::connect(&channel, &QLocalSocket::disconnected, &app, end);
    const int code = app.exec();
    delete page;
    return code;
}
