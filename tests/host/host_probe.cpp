// The program's start-up as main.cpp runs it, reporting on standard output
// what a test cannot see from outside: one JSON object a line. "quit" on
// standard input closes the main window.
#include "media/leak_check.h"
#include "shell/host_entry.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QWindow>

#include <unistd.h>
#include <cstdio>

using namespace zendrel;

namespace {

void report(const QJsonObject& object) {
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

QJsonObject describe(const char* event, MainWindow* window) {
    QJsonObject o{{"event", event}};
    o["platform"] = QGuiApplication::platformName();
    o["visible"] = window->isVisible();
    o["title"] = window->windowTitle();
    const QRect g = window->geometry();
    o["x"] = g.x();
    o["y"] = g.y();
    o["width"] = g.width();
    o["height"] = g.height();
    o["minWidth"] = window->minimumWidth();
    o["minHeight"] = window->minimumHeight();
    o["winId"] = QString::number(window->winId());
    // The client's root view, found as a test of the client finds it.
    if (QWidget* view = window->findChild<QWidget*>(QStringLiteral("splash"))) {
        o["view"] = view->objectName();
        o["viewVisible"] = view->isVisible();
    }
    // The client's whole view (its title bar, then the page) fills the window
    // inside its resize bands.
    if (QWidget* app = window->findChild<QWidget*>(QStringLiteral("zendrel-app"))) {
        o["viewFillsWindow"] =
            QRect(app->mapTo(window, QPoint(0, 0)), app->size()) == window->contentsRect();
        o["bands"] = window->contentsMargins().left();
    }
    return o;
}

// Reports once, when the X server has mapped and exposed the window.
class ExposeWatch : public QObject {
public:
    explicit ExposeWatch(MainWindow* window) : _window(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!_done && event->type() == QEvent::Expose && _window->windowHandle()->isExposed()) {
            _done = true;
            report(describe("shown", _window));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindow* _window;
    bool _done = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    HostEntry entry(QStringLiteral(PROBE_DATA), ClientArguments(argc, argv),
                    QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    if (const auto code = entry.start()) {
        report({{"event", "exit"}, {"code", *code}});
        return *code;
    }
    MainWindow* window = entry.mainWindow();
    ExposeWatch watch(window);
    window->windowHandle()->installEventFilter(&watch);
    QObject::connect(entry.singleInstance(), &SingleInstance::showRequested, window,
                     [window] { report(describe("show-requested", window)); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, window, [&input, window] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, int(n)).contains("quit")) {
            input.setEnabled(false);
            window->close();
        }
    });
    const int code = entry.exec();
    report({{"event", "exit"}, {"code", code}});
    return code;
}
