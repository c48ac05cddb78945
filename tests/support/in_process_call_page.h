#pragma once

// The call page's browser in the test's own process, for the tests that look
// into the page itself; the program runs it in a child of its own.
#include "media/call_page.h"
#include "media/call_window.h"
#include "shell/host_parts.h"

#include <QWebEnginePage>

#include <memory>

namespace zendrel::test {

inline void useInProcessCallPage(HostParts& parts) {
    parts.callHost = [](const QString& pageFolder, const QString& userDataFolder,
                        std::function<void(const QString& message)> messages) {
        return std::unique_ptr<CallHost>(new WebCallHost(
            InProcessCallBrowsers(pageFolder, userDataFolder), std::move(messages)));
    };
}

// The host's page in this process, none without one.
inline WebCallPage* inProcessPage(CallHost* host) {
    auto* web = dynamic_cast<WebCallHost*>(host);
    return web ? dynamic_cast<WebCallPage*>(web->browser()) : nullptr;
}

}  // namespace zendrel::test
