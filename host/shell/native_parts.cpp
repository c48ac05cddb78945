#include "host_parts.h"
#include "input_hooks.h"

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
    return parts;
}

}  // namespace zendrel
