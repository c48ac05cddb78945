#pragma once

// How the microphone control looks, the same on the voice bar and the call
// controls: the member's own mute, the engine's word for live, a failed
// opening, and with push-to-talk the key that talks.

#include "state/app_state.h"

#include <QString>

namespace zendrel {

class DesktopState;

struct MicLook {
    // normal: live; off: muted by the member; quiet: not muted, yet nothing
    // is heard (push-to-talk with the key up, deafened, server-muted,
    // connecting); failed: the microphone didn't start or stopped.
    enum class Tone { normal, off, quiet, failed };
    QString icon;
    QString tooltip;
    Tone tone = Tone::normal;
};

// desktop may be null (no desktop layer: no key to name).
MicLook micLook(const AppState& state, const DesktopState* desktop);

}  // namespace zendrel
