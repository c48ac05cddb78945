#pragma once

// For the tests that run a page in Qt WebEngine, each a program of its own (the
// options below hold for the whole program): included by the test's one source file.
#include "support/await.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QtGlobal>

// Chromium inside Qt WebEngine frees some objects through a base of another
// size, which AddressSanitizer would stop the test for; none of it is ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

namespace zendrel::test {

// Fake cameras and microphones, granted without asking; nothing goes out to
// the network on the browser's own account; no sandbox (tests run as root).
// Without fake devices the browser has the sound server's devices (the
// server named when it first looks), granted only as the page grants them.
inline void useFakeMediaBrowser(bool fakeDevices = true) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray quiet =
        "--disable-background-networking --disable-component-update --disable-sync "
        "--disable-domain-reliability --no-pings --disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            fakeDevices
                ? "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream " + quiet
                : quiet);
}

// Opens a call host and waits for its answer: whether it opened, and why not.
template <class Host>
QPair<bool, QString> openAndWait(Host& host, int guardMs) {
    bool done = false;
    QPair<bool, QString> result;
    host.Open([&](bool ok, const QString& text) {
        done = true;
        result = {ok, text};
    });
    if (!waitFor([&] { return done; }, guardMs)) return {false, QStringLiteral("hung")};
    return result;
}

}  // namespace zendrel::test
