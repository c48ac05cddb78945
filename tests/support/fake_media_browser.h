#pragma once

// For the tests that run a page in Qt WebEngine: included by the test's one
// source file, before its main() makes the application.
#include <QtGlobal>

// Chromium inside Qt WebEngine frees some objects through a base of another
// size, which AddressSanitizer would stop the test for; none of it is ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

namespace zendrel::test {

// Fake cameras and microphones, granted without asking; nothing goes out to
// the network on the browser's own account; no sandbox (tests run as root).
inline void useFakeMediaBrowser() {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream "
            "--disable-background-networking --disable-component-update --disable-sync "
            "--disable-domain-reliability --no-pings --disable-gpu");
}

}  // namespace zendrel::test
