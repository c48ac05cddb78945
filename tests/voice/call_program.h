#pragma once

// The program's two ends in one process, with the real call parts: the host
// with its call window and the bundled page (DATA_DIR, the data folder, is
// the test's), and the client's end of the channel over it.
#include "engine/texture_registrar.h"
#include "media/call_parts.h"
#include "native/desktop_shell.h"
#include "shell/host_shell.h"
#include "shell/win32_window.h"
#include "support/await.h"
#include "support/in_process_call_page.h"
#include "support/virtual_clock.h"
#include "voice/web_view_engine.h"

#include <memory>

namespace zendrel::test {

// pageInProcess: the page in the test's own process, to look into it.
struct CallProgram {
    TestClock clock;
    MessengerPair pair;
    TextureTable textures;
    Win32Window window;
    std::unique_ptr<HostShell> host;
    std::unique_ptr<WindowsShell> shell;
    std::shared_ptr<CallPageShared> shared = std::make_shared<CallPageShared>();

    explicit CallProgram(bool pageInProcess = false) {
        window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(800, 600));
        HostShellSetup setup;
        setup.clock = &clock;
        setup.dataPath = QStringLiteral(DATA_DIR);
        AddCallParts(setup.parts);
        if (pageInProcess) useInProcessCallPage(setup.parts);
        host = std::make_unique<HostShell>(pair.host(), &window, &textures, std::move(setup));
        shell = std::make_unique<WindowsShell>(pair.client());
        shared->textures = &textures;
    }
    ~CallProgram() {
        shell.reset();
        host.reset();
        drain();
    }
};

}  // namespace zendrel::test
