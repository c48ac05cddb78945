#pragma once

#include "main_window.h"
#include "single_instance.h"

#include <QRect>
#include <QStringList>

#include <memory>
#include <optional>

namespace zendrel {

inline constexpr char kAppId[] = "com.brisko-industries.kvx";
inline constexpr char kWindowTitle[] = "Zendrel";

// The main window's first place, in logical units, from the primary screen's
// work area in pixels and its DPI: 480..1280 wide and 540..820 high, 40 less
// than the work area where that is smaller, centred, never left of or above 0
// relative to the desktop.
QRect InitialWindowGeometry(const QRect& workArea, int dpi);

// The client's arguments: the program's arguments without the program name;
// one that is not valid UTF-8 becomes empty but keeps its place.
QStringList ClientArguments(int argc, char** argv);

// The program's start, in two halves so that a test can look at the window
// between them. Needs a QApplication.
class HostEntry {
public:
    // dataPath: the data folder beside the program; runtimeFolder: where the
    // single-instance lock and socket live.
    HostEntry(QString dataPath, QStringList arguments, QString runtimeFolder);
    ~HostEntry();

    // Up to the opened (still hidden) window. Answers the exit code when the
    // program ends here: 0 for a later copy that handed over, 1 when the
    // window or the engine could not start (the reason is on standard error).
    std::optional<int> start();
    // The event loop, until the main window is destroyed; then the rest goes.
    int exec();

    MainWindow* mainWindow() const { return _window.get(); }
    SingleInstance* singleInstance() const { return _instance.get(); }

private:
    QString _dataPath;
    QStringList _arguments;
    QString _runtimeFolder;
    std::unique_ptr<SingleInstance> _instance;
    std::unique_ptr<MainWindow> _window;
};

}  // namespace zendrel
