#pragma once

// The call page's browser is Qt WebEngine, which the program maps only once a
// call needs it: the page's window and its browser live in a library of their
// own beside the client (data/libzendrel_call_browser.so), loaded on the
// first open of the call page and kept loaded for good (the browser cannot be
// started twice in one process). A member who never calls never maps it.

#include "shell/host_parts.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace zendrel {

inline constexpr char kCallBrowserLibrary[] = "libzendrel_call_browser.so";
inline constexpr char kCallBrowserEntry[] = "zendrel_make_call_host";
// The library's entry: a new page host (what WebCallHost's constructor takes).
using CallHostMaker = CallHost* (*)(const QString& pageFolder, const QString& userDataFolder,
                                    std::function<void(const QString& message)> messages);

// How long the browser's audio service stays without a stream.
inline constexpr int kAudioServiceIdleMs = 10000;

// The browser's switches, read when it starts: a page that runs unseen, an
// audio service that ends when idle, and no OpenGL of Qt's (nothing in the
// program draws with it; Mesa's software driver alone brings about 35 MB).
// Must run before the application exists, since the platform reads the
// OpenGL one; a setting of the user's own is kept. Calling it again does
// nothing.
inline void PrepareCallBrowserEnvironment() {
    // The page runs at full speed although nothing shows it: media play
    // without a gesture and timers are not slowed in the background.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const char* flag :
         {"--autoplay-policy=no-user-gesture-required", "--disable-background-timer-throttling",
          "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
          "--disable-features=HardwareMediaKeyHandling"}) {
        if (flags.contains(flag)) continue;
        if (!flags.isEmpty()) flags.append(' ');
        flags.append(flag);
    }
    // The browser's audio service is a process of its own, which otherwise
    // stays for good once a call has played anything: it ends once no stream
    // has been open for this long, and starts again for the next sound.
    if (!flags.contains("--audio-service-quit-timeout-ms")) {
        if (!flags.isEmpty()) flags.append(' ');
        flags.append("--audio-service-quit-timeout-ms=")
            .append(QByteArray::number(kAudioServiceIdleMs));
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // Without Qt's OpenGL the page takes the browser's software path, as on a
    // machine without a GPU.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

// A page host from the library in libraryFolder, loading it the first time;
// none, with the reason in failure, when it cannot be loaded.
std::unique_ptr<CallHost> LoadCallHost(const QString& libraryFolder, const QString& pageFolder,
                                       const QString& userDataFolder,
                                       std::function<void(const QString& message)> messages,
                                       QString* failure = nullptr);

}  // namespace zendrel
