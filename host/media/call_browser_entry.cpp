// The call browser library's entry (call_browser.h).
#include "call_browser.h"
#include "call_window.h"

extern "C" Q_DECL_EXPORT zendrel::CallHost* zendrel_make_call_host(
    const QString& pageFolder, const QString& userDataFolder,
    std::function<void(const QString& message)> messages) {
    return new zendrel::WebCallHost(pageFolder, userDataFolder, std::move(messages));
}

static_assert(std::is_same_v<decltype(&zendrel_make_call_host), zendrel::CallHostMaker>,
              "the entry must have the type the program calls");
