#pragma once

#include "binary_messenger.h"
#include "texture_registrar.h"

#include <QLibrary>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace zendrel {

// What the engine hands to the client library's entry. The program and the
// library each link their own copy of the engine, so only plain data and
// interfaces cross between them, never static state.
struct AppStartup {
    // The client's end of the messages and its view of the textures. Both
    // stay valid while the root view exists; whatever uses them must be owned
    // by the root view.
    BinaryMessenger* messenger = nullptr;
    TextureAccess* textures = nullptr;
    QStringList arguments;  // the program's arguments without the program
    QString dataPath;       // the data folder: the assets are under it
};

// The entry that libapp.so exports with C linkage: builds the client and
// answers its root view (owned by the caller), or nullptr when it cannot start.
using AppEntry = QWidget* (*)(const AppStartup& startup);
inline constexpr char kAppEntrySymbol[] = "zendrel_app_main";

// Where the engine finds the client: the data folder beside the program, and
// the arguments for the client's entry.
struct EngineProject {
    QString dataPath;
    QStringList arguments;

    QString appLibraryPath() const { return dataPath + QStringLiteral("/libapp.so"); }
    QString assetsPath() const { return dataPath + QStringLiteral("/assets"); }
};

// The engine: loads the client library, links its messages and textures with
// the host, and hands the host the client's root view.
class Engine {
public:
    explicit Engine(EngineProject project);
    // Deletes the root view first, while the messenger and textures it uses live.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Loads libapp.so and calls its entry; false, with errorString(), when the
    // library is missing or broken or gives no view. The library stays loaded
    // for the life of the process: code of it may still sit in queued calls.
    bool run(QSize initialSize);
    const QString& errorString() const { return _error; }

    QWidget* view() const { return _view.data(); }
    const EngineProject& project() const { return _project; }

    // The host's end of the messages.
    BinaryMessenger& messenger() { return _messengers.host(); }

    // A registrar for a plug-in's textures; every plug-in shares the engine's
    // one texture table. The registrar may outlive the engine: it then refuses
    // every texture, and marks through it from any thread do nothing.
    std::unique_ptr<TextureRegistrar> textureRegistrarForPlugin(const QString& plugin);

    // callback runs once, after the next frame of the root view has been drawn.
    void addNextFrameCallback(std::function<void()> callback);
    // Draws a frame of the root view on the next turn of the event loop, shown or not.
    void forceRedraw();

private:
    void drawFrame();

    EngineProject _project;
    MessengerPair _messengers;
    std::unique_ptr<TextureTable> _textures;
    QLibrary _library;
    QPointer<QWidget> _view;
    QString _error;
    std::vector<std::function<void()>> _frameCallbacks;
    std::unique_ptr<QObject> _context;  // queued calls die with the engine
    bool _redrawQueued = false;
};

}  // namespace zendrel
