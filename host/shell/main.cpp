#include "host_entry.h"

#include <QApplication>
#include <QStandardPaths>

// The program: one running copy per user, the main window with the client in it.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    zendrel::HostEntry entry(QCoreApplication::applicationDirPath() + QStringLiteral("/data"),
                             zendrel::ClientArguments(argc, argv),
                             QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    if (const auto code = entry.start()) return *code;
    return entry.exec();
}
