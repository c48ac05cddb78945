#pragma once

#include "engine/engine.h"
#include "win32_window.h"

#include <memory>

namespace zendrel {

class ClientCaption;
class HostShell;

inline constexpr char kNativeChannel[] = "zendrel/native";
inline constexpr char kCallVideoPlugin[] = "ZendrelCallVideo";

// The program's window: hosts the engine's root view, the call-video texture
// registrar and the host's end of "zendrel/native", and shows itself once the
// engine has drawn its first frame. Without a frame of the window manager's
// when the client draws the caption.
class MainWindow : public Win32Window {
public:
    explicit MainWindow(EngineProject project);
    ~MainWindow() override;

    Engine* engine() const { return _engine.get(); }
    TextureRegistrar* textureRegistrar() const { return _textureRegistrar.get(); }
    HostShell* shell() const { return _shell.get(); }
    ClientCaption* caption() const { return _caption; }
    // Why the engine did not start, when WindowCreated answered false.
    const QString& startError() const { return _startError; }

protected:
    bool WindowCreated() override;
    // The channel first, then the texture registrar, then the engine.
    void WindowDestroyed() override;

private:
    void releaseParts();

    EngineProject _project;
    std::unique_ptr<Engine> _engine;
    std::unique_ptr<TextureRegistrar> _textureRegistrar;
    std::unique_ptr<HostShell> _shell;
    ClientCaption* _caption = nullptr;  // a child of the window
    QString _startError;
};

}  // namespace zendrel
