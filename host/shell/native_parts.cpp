/*
 * Fills the host's set of factories, so the input hooks, overlay window and sound player are each
 * built only when their factory is called; off X11 the hook factory is left unset here.
 */
#include "host_parts.h"
#include "input_hooks.h"
#include "overlay_window.h"
#include "sound_player.h"

#include <QGuiApplication>

namespace zendrel {

HostParts NativeParts() {
    HostParts parts;
    // Keys system-wide only where the windows are X's too.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        parts.inputHooks = [](InputHooks::Report report) -> std::unique_ptr<InputHooks> {
            return X11InputHooks::Create(std::move(report));
        };
    }
    parts.overlay = [] { return std::make_unique<QtOverlayWindow>(); };
    parts.sound = [] { return std::make_unique<PulseSoundPlayer>(); };
    return parts;
}

}  // namespace zendrel
