#include "host_entry.h"
#include "media/call_browser.h"
#include "media/leak_check.h"
#include "probe.h"

#include <QApplication>
#include <QStandardPaths>

#include <malloc.h>

// The program: one running copy per user, the main window with the client in it.
int main(int argc, char** argv) {
    // Every thread that allocates would get a malloc arena of its own, each
    // kept at its largest for good; two serve this program's threads.
    mallopt(M_ARENA_MAX, 2);
    // The call page's browser program inherits these; the program itself draws
    // nothing with OpenGL either. Before the application exists.
    zendrel::PrepareCallBrowserEnvironment();
    QApplication app(argc, argv);
    // Figures for the scale trial; nothing unless ZENDREL_PROBE asks.
    const auto probe = zendrel::Probe::fromEnvironment();
    zendrel::HostEntry entry(QCoreApplication::applicationDirPath() + QStringLiteral("/data"),
                             zendrel::ClientArguments(argc, argv),
                             QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    if (const auto code = entry.start()) return *code;
    return entry.exec();
}
