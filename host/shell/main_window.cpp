#include "main_window.h"

#include "caption.h"
#include "host_shell.h"
#include "media/call_parts.h"

#include <QDBusConnection>
#include <QPalette>
#include <QPointer>

namespace zendrel {

MainWindow::MainWindow(EngineProject project) : _project(std::move(project)) {
    // Logical units, so the floor scales with the screen.
    setMinimumSize(480, 540);
    // Before the native window exists, so it is made without a frame.
    if (UseCustomTitleBar()) {
        setWindowFlag(Qt::FramelessWindowHint, true);
        // The resize bands around the client's view take its background.
        QPalette dark = palette();
        dark.setColor(QPalette::Window, QColor(0x03, 0x06, 0x0A));
        setPalette(dark);
        setAutoFillBackground(true);
    }
}

MainWindow::~MainWindow() {
    releaseParts();
}

bool MainWindow::WindowCreated() {
    if (!Win32Window::WindowCreated()) return false;

    _engine.reset();
    _engine = std::make_unique<Engine>(_project);
    if (!_engine->run(ContentRect().size())) {
        _startError = _engine->errorString();
        _engine.reset();
        return false;
    }

    _textureRegistrar = _engine->textureRegistrarForPlugin(QLatin1String(kCallVideoPlugin));

    if (UseCustomTitleBar() && !_caption) _caption = new ClientCaption(this);

    HostShellSetup setup;
    setup.sessionBus = QDBusConnection::sessionBus();
    setup.systemBus = QDBusConnection::systemBus();
    setup.dataPath = _project.dataPath;
    setup.caption = _caption;
    setup.parts = NativeParts();
    AddCallParts(setup.parts);
    _shell.reset();
    _shell = std::make_unique<HostShell>(_engine->messenger(), this, _textureRegistrar.get(),
                                         std::move(setup));

    AttachContent(_engine->view());

    // Hidden until the client has drawn something, so no empty window flashes.
    QPointer<MainWindow> self(this);
    _engine->addNextFrameCallback([self] {
        if (self) self->Present();
    });
    _engine->forceRedraw();
    return true;
}

void MainWindow::WindowDestroyed() {
    releaseParts();
}

void MainWindow::releaseParts() {
    _shell.reset();
    _textureRegistrar.reset();
    _engine.reset();
}

}  // namespace zendrel
