/*
 * Starts the program as a single instance, places and opens its main window, and runs the event
 * loop. Start takes the instance lock before anything else, so a later copy only asks the running
 * one to show itself and ends. Exec is meant for a start that gave no exit code. On each way out
 * the window is destroyed before the lock is let go.
 */
#include "host_entry.h"

#include "host_shell.h"

#include <QApplication>
#include <QScreen>
#include <QStringDecoder>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zendrel {

// At 144 DPI the scale is 1.5, so a 1920x1040 work area at 0,0 becomes 1280x693 units and the
// window 1240x653 at 20,20. At 96 DPI it is 1280x820 at 320,110.
QRect InitialWindowGeometry(const QRect& workArea, int dpi) {
    const double scale = dpi == 0 ? 1.0 : dpi / 96.0;
    // Every value truncated toward zero, as the integer casts do.
    const int left = int(workArea.left() / scale);
    const int top = int(workArea.top() / scale);
    const int w = int(workArea.width() / scale);
    const int h = int(workArea.height() / scale);
    // The minimum is applied last and wins: a work area 400 wide still gives 480, and x is then
    // held at 0 or more.
    const int width = std::max(480, std::min(w - 40, 1280));
    const int height = std::max(540, std::min(h - 40, 820));
    const int x = std::max(0, left + (w - width) / 2);
    const int y = std::max(0, top + (h - height) / 2);
    return QRect(x, y, width, height);
}

QStringList ClientArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        // Stateless makes a sequence cut off at the end an error instead of input kept for a next
        // call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Decoding happens on the conversion to QString, so this must come before hasError is
        // asked.
        const QString text =
            decoder.decode(QByteArrayView(argv[i], qsizetype(std::strlen(argv[i]))));
        arguments.append(decoder.hasError() ? QString() : text);
    }
    return arguments;
}

HostEntry::HostEntry(QString dataPath, QStringList arguments, QString runtimeFolder)
    : _dataPath(std::move(dataPath)),
      _arguments(std::move(arguments)),
      _runtimeFolder(std::move(runtimeFolder)) {}

HostEntry::~HostEntry() {
    _window.reset();
    _instance.reset();
}

std::optional<int> HostEntry::start() {
    _instance = std::make_unique<SingleInstance>(QLatin1String(kAppId), _runtimeFolder);
    if (!_instance->acquire()) {
        // Nothing is asked when the running copy is still starting.
        _instance->askToShow();
        _instance.reset();
        return 0;
    }

    // The identity that desktops group the window and notifications under.
    QGuiApplication::setDesktopFileName(QLatin1String(kAppId));
    // The window can be hidden in the tray while the program runs on, so Qt must not quit by
    // itself.
    QApplication::setQuitOnLastWindowClosed(false);

    EngineProject project{_dataPath, _arguments};

    QScreen* screen = QGuiApplication::screenAt(QPoint(0, 0));
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect geometry(0, 0, 1280, 820);
    if (screen) {
        // Qt hands out logical units; the rule works on pixels and the DPI.
        const double ratio = screen->devicePixelRatio();
        const QRect area = screen->availableGeometry();
        const QRect pixels(int(area.x() * ratio), int(area.y() * ratio), int(area.width() * ratio),
                           int(area.height() * ratio));
        // A ratio of 1.5 gives 144 DPI, which the rule divides out again.
        geometry = InitialWindowGeometry(pixels, int(std::lround(96 * ratio)));
    }

    _window = std::make_unique<MainWindow>(std::move(project));
    if (!_window->Open(QLatin1String(kWindowTitle), geometry.topLeft(), geometry.size())) {
        const QString reason = _window->startError().isEmpty()
                                   ? QStringLiteral("the main window could not be created")
                                   : _window->startError();
        std::fprintf(stderr, "zendrel: %s\n", reason.toLocal8Bit().constData());
        _window.reset();
        _instance.reset();
        return 1;
    }
    _window->SetQuitWithWindow(true);
    // The window is the context object, so the connection ends with it.
    QObject::connect(_instance.get(), &SingleInstance::showRequested, _window.get(), [this] {
        if (HostShell* shell = _window->shell()) shell->HandleShowMessage();
    });
    return std::nullopt;
}

int HostEntry::exec() {
    const int code = QApplication::exec();
    _window.reset();
    _instance.reset();
    return code;
}

}  // namespace zendrel
