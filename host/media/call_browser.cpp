#include "call_browser.h"

#include <QDir>
#include <QLibrary>

namespace zendrel {

std::unique_ptr<CallHost> LoadCallHost(const QString& libraryFolder, const QString& pageFolder,
                                       const QString& userDataFolder,
                                       std::function<void(const QString& message)> messages,
                                       QString* failure) {
    // Resolved once; the library stays loaded until the program ends.
    static CallHostMaker maker = nullptr;
    QString loadError;
    if (!maker) {
        QLibrary library(QDir(libraryFolder).filePath(QLatin1String(kCallBrowserLibrary)));
        if (library.load())
            maker = reinterpret_cast<CallHostMaker>(library.resolve(kCallBrowserEntry));
        if (!maker) loadError = library.errorString();
    }
    if (!maker) {
        if (failure) *failure = loadError;
        return nullptr;
    }
    return std::unique_ptr<CallHost>(maker(pageFolder, userDataFolder, std::move(messages)));
}

}  // namespace zendrel
