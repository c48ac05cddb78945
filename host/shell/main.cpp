#include "host_entry.h"
#include "media/call_scheme.h"
#include "media/leak_check.h"
#include "probe.h"

#include <QApplication>
#include <QStandardPaths>

// The program: one running copy per user, the main window with the client in it.
int main(int argc, char** argv) {
    // The call page's browser wants these before the application exists.
    zendrel::PrepareCallBrowser();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Figures for the scale trial; nothing unless ZENDREL_PROBE asks.
    const auto probe = zendrel::Probe::fromEnvironment();
    zendrel::HostEntry entry(QCoreApplication::applicationDirPath() + QStringLiteral("/data"),
                             zendrel::ClientArguments(argc, argv),
                             QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    if (const auto code = entry.start()) return *code;
    return entry.exec();
}
