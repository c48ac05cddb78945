/*
 * Loads the client's shared library, calls its entry to get a root view, and draws that view off
 * screen on request. A successful run comes first: without a view, a queued frame only clears its
 * flag and the waiting callbacks stay in their list. The client receives raw pointers to the
 * messenger end and the texture table that the engine owns, so the view has to be deleted before
 * those members go.
 */
#include "engine.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>

namespace zendrel {

Engine::Engine(EngineProject project)
    : _project(std::move(project)),
      _textures(std::make_unique<TextureTable>()),
      _context(std::make_unique<QObject>()) {}

Engine::~Engine() {
    // Answers still queued reach the client while its view lives.
    _messengers.settle();
    // Drops a queued drawFrame, which captures this, before the view goes. If the view was already
    // deleted elsewhere, the QPointer reads null and the delete below does nothing.
    _context.reset();
    delete _view.data();
}

bool Engine::run(QSize initialSize) {
    const QString path = _project.appLibraryPath();
    if (!QFileInfo(path).isFile()) {
        _error = QStringLiteral("the client library is missing: %1").arg(path);
        return false;
    }
    _library.setFileName(path);
    if (!_library.load()) {
        _error = QStringLiteral("cannot load the client library: %1").arg(_library.errorString());
        return false;
    }
    const auto entry = reinterpret_cast<AppEntry>(_library.resolve(kAppEntrySymbol));
    if (!entry) {
        _error = QStringLiteral("the client library %1 has no entry %2")
                     .arg(path, QLatin1String(kAppEntrySymbol));
        return false;
    }
    AppStartup startup;
    startup.messenger = &_messengers.client();
    startup.textures = _textures.get();
    startup.arguments = _project.arguments;
    startup.dataPath = _project.dataPath;
    QWidget* view = nullptr;
    try {
        view = entry(startup);
    } catch (const std::exception& e) {
        _error = QStringLiteral("the client library failed to start: %1")
                     .arg(QString::fromLocal8Bit(e.what()));
        return false;
    } catch (...) {
        _error = QStringLiteral("the client library failed to start");
        return false;
    }
    if (!view) {
        _error = QStringLiteral("the client library gave no view");
        return false;
    }
    _view = view;
    // A default QSize is invalid, and then the view keeps the size it came with.
    if (initialSize.isValid()) _view->resize(initialSize);
    return true;
}

std::unique_ptr<TextureRegistrar> Engine::textureRegistrarForPlugin(const QString&) {
    return _textures->registrar();
}

void Engine::addNextFrameCallback(std::function<void()> callback) {
    if (callback) _frameCallbacks.push_back(std::move(callback));
}

void Engine::forceRedraw() {
    // Requests made before the queued frame runs share that one frame.
    if (_redrawQueued) return;
    _redrawQueued = true;
    QMetaObject::invokeMethod(
        _context.get(), [this] { drawFrame(); }, Qt::QueuedConnection);
}

void Engine::drawFrame() {
    // Cleared before drawing, so a callback that asks for a redraw queues another frame.
    _redrawQueued = false;
    if (!_view) return;
    // Drawn off screen, as a hidden window gets no paint events: the host shows
    // its window only once the client has produced a frame.
    const QSize size = _view->size().expandedTo(QSize(1, 1));
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    _view->render(&frame);
    // Moved out first, so a callback that adds another leaves it for the next frame and does not
    // grow the vector being walked.
    std::vector<std::function<void()>> callbacks = std::move(_frameCallbacks);
    _frameCallbacks.clear();
    for (auto& callback : callbacks) callback();
}

}  // namespace zendrel
