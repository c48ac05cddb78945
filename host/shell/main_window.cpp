#include "main_window.h"

#include <QPointer>

namespace zendrel {

MainWindow::MainWindow(EngineProject project) : _project(std::move(project)) {
    // Logical units, so the floor scales with the screen.
    setMinimumSize(480, 540);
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

    // The host's end of the channel: until the host's methods exist, every
    // call is answered "not implemented", which the client reads as no answer.
    _channel = std::make_unique<MethodChannel>(_engine->messenger(), QLatin1String(kNativeChannel));
    _channel->setMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->notImplemented(); });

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
    _channel.reset();
    _textureRegistrar.reset();
    _engine.reset();
}

}  // namespace zendrel
