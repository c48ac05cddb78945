/*
 * Reduces the state's single microphone reading to an icon, a tooltip and a tone. A failure is
 * settled first; muted, live and quiet share one tooltip, to which push-to-talk adds its own part.
 */
#include "ui/voice/mic_look.h"

#include "desktop/desktop_state.h"

namespace zendrel {

MicLook micLook(const AppState& state, const DesktopState* desktop) {
    using Shown = AppState::MicShown;
    const Shown shown = state.micShown();
    if (shown == Shown::failed) {
        // With no call to ask, or none that marked a stop, the failure reads as one to start.
        const bool stopped = state.call && state.call->micStopped;
        return {QStringLiteral("mic_off"),
                stopped ? QStringLiteral("Your microphone stopped: press to try again")
                        : QStringLiteral("Your microphone didn't start: press to try again"),
                MicLook::Tone::failed};
    }
    const bool muted = shown == Shown::muted;
    QString tip = muted ? QStringLiteral("Unmute") : QStringLiteral("Mute");
    if (state.pushToTalk) {
        tip += desktop ? QStringLiteral(" · push-to-talk: hold ") + desktop->pttKey.name() +
                             QStringLiteral(" to talk")
                       : QStringLiteral(" · push-to-talk is on");
    }
    if (muted) return {QStringLiteral("mic_off"), tip, MicLook::Tone::off};
    if (shown == Shown::live) return {QStringLiteral("mic"), tip, MicLook::Tone::normal};
    // Neither failed, muted nor live: pressing would still mute, so the tooltip keeps offering
    // that.
    return {QStringLiteral("mic_none"), tip, MicLook::Tone::quiet};
}

}  // namespace zendrel
