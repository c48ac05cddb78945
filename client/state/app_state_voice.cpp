// Voice channels: joining and leaving rooms, the room list, the heartbeat and
// the in-call controls.
#include "state/app_state.h"

#include "data/app_log.h"
#include "data/errors.h"
#include "data/probe_mark.h"
#include "data/text_util.h"

#include <QPointer>

namespace zendrel {

namespace {

const QString voiceTag = QStringLiteral("voice");
const QString notInCall = QStringLiteral("You're not in a call.");
const QString notSignedIn = QStringLiteral("Not signed in");

// Fire and forget: a lost heartbeat is made good by the next one.
QCoro::Task<> sendHeartbeat(RealBackend& backend, QString room) {
    try {
        co_await backend.voiceHeartbeat(room);
    } catch (...) {
    }
}

// None for the system's device.
std::optional<QString> entry(const QHash<QString, QString>& devices, const QString& kind) {
    const auto it = devices.constFind(kind);
    if (it == devices.constEnd()) return std::nullopt;
    return *it;
}

QCoro::Task<> storePref(RealBackend& backend, QString name, std::optional<QString> value) {
    try {
        co_await backend.setPref(name, value);
    } catch (...) {
        // The choice in memory stands for this run.
    }
}

}  // namespace

VoiceCall::~VoiceCall() {
    if (engine) engine.release()->deleteLater();
}

QCoro::Task<std::optional<QString>> AppState::joinVoice(QString room) {
    if (call && call->room == room) co_return std::nullopt;
    QPointer<AppState> self(this);
    // A join belongs to the account, not to one connection of it: a renewed
    // chat connection lets it go on, a sign-out ends it.
    const Guard guard(*this);

    voiceError.reset();
    touch(aspect::call);
    if (ringing && ringing->room == room) {
        _ringTimer.reset();
        ringing.reset();
        // Told with the join's first notification, whichever way it goes.
        touch(aspect::ringing);
    }

    // A moderator's word heard from here on is newer than the token's.
    const int muteWordsBefore = serverMuteWords;
    LivekitToken token;
    std::exception_ptr failure;
    try {
        token = co_await backend.livekitToken(room);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.sameAccount()) co_return notSignedIn;
    if (failure) {
        const QString text =
            QStringLiteral("Couldn't reach this voice channel. Try again in a moment. (") +
            friendlyError(failure) + QStringLiteral(")");
        voiceError = text;
        notify(aspect::call);
        co_return text;
    }

    std::optional<QString> refusal;
    if (token.denied) {
        refusal = *token.denied;
    } else if (!token.available || !token.url || !token.token) {
        refusal = QStringLiteral("Voice isn't available right now.");
    } else if (!token.livekit) {
        refusal = QStringLiteral(
            "This channel's voice still runs on the old system, which this app can't join. Use "
            "the desktop or web app for it until it moves to the new voice.");
    }
    if (refusal) {
        voiceError = refusal;
        notify(aspect::call);
        co_return refusal;
    }

    // Another join may slip in while the old call is left: leave that one too,
    // so no engine stays connected without being the current call. The
    // member's own mute and deafen go to the new call; the key is the
    // watcher's word, whatever call it is in.
    bool selfMuted = false;
    bool deafened = false;
    // Between the old call and the new one there is none for a moment (the
    // old engine takes a round trip to let go): the view of the call is kept.
    struct Replacing {
        QPointer<AppState> state;
        ~Replacing() { end(); }
        void end() {
            if (state) --state->callsReplacing;
            state.clear();
        }
    } replacing;
    if (call) {
        ++callsReplacing;
        replacing.state = this;
    }
    while (call) {
        selfMuted = call->selfMuted;
        deafened = call->deafened;
        co_await leaveVoice(true);
        if (!guard.sameAccount()) co_return notSignedIn;
    }

    std::unique_ptr<VoiceEngine> engine = backend.voiceEngine();
    if (!engine) {
        const QString text =
            QStringLiteral("Couldn't join the call: this computer has no call engine.");
        voiceError = text;
        notify(aspect::call);
        co_return text;
    }
    auto mine = std::make_shared<VoiceCall>();
    mine->room = room;
    mine->engine = std::move(engine);
    mine->selfMuted = selfMuted;
    mine->deafened = deafened;
    call = mine;
    replacing.end();
    // The old call's group and the panel kept above its conversation are not this
    // call's: its chat, its title and its invites would go to the people left.
    // The panel stays (minimised or not); it shows again where goToCall puts it.
    callGroup.reset();
    if (callPanelHome && !callPanelHome->startsWith(QStringLiteral("voice:")))
        callPanelHome.reset();
    notify(aspect::call);
    // Each await below ends the join when this call stopped being the current
    // one (left, or overtaken by a newer join): that one owns the engine now.
    const auto stillMine = [&] { return self && call == mine; };
    VoiceEngine& voice = *mine->engine;

    try {
        const QHash<QString, QString> devices = co_await devicesFor(voice);
        if (!stillMine()) co_return std::nullopt;
        const std::optional<QString> camera = entry(devices, QStringLiteral("videoinput"));
        const std::optional<QString> mic = entry(devices, QStringLiteral("audioinput"));
        const std::optional<QString> output = entry(devices, QStringLiteral("audiooutput"));
        co_await voice.prepareDevices(camera, mic, output);
    } catch (...) {
        logWarn(voiceTag, QStringLiteral("could not choose the call devices: ") +
                              failureText(std::current_exception()));
    }
    if (!stillMine()) co_return std::nullopt;

    const std::weak_ptr<VoiceCall> weak = mine;
    voice.onChanged = [self, weak] {
        const std::shared_ptr<VoiceCall> c = weak.lock();
        if (!self || !c || self->call != c) return;
        self->_applyVolumes(*c);
        VoiceEngine& e = *c->engine;
        std::vector<CallPeer> peers(e.peers.begin(), e.peers.end());
        const std::array<bool, 3> flags{e.micOn(), e.cameraOn(), e.sharing()};
        Aspects touched = aspect::callMedia;
        if (peers != c->seenPeers || flags != c->seenMicCameraShare) {
            touched |= aspect::call;
            c->seenPeers = std::move(peers);
            c->seenMicCameraShare = flags;
        }
        self->_checkMicHeld(c);
        self->notify(touched);
    };
    voice.onShareSilent = [self, weak] {
        const std::shared_ptr<VoiceCall> c = weak.lock();
        if (!self || !c || self->call != c) return;
        self->inform(QStringLiteral("Your screen is still shared, without its sound."));
    };
    voice.onSharePictureStopped = [self, weak] {
        const std::shared_ptr<VoiceCall> c = weak.lock();
        if (!self || !c || self->call != c) return;
        self->inform(QStringLiteral(
            "Your shared screen stopped updating: the others see its last picture."));
    };
    voice.onEnded = [self, weak](const QString& reason) {
        const std::shared_ptr<VoiceCall> c = weak.lock();
        if (!self || !c || self->call != c) return;
        self->voiceError = reason;
        self->inform(reason);
        self->leaveVoice(false);
    };

    failure = nullptr;
    try {
        const QString url = *token.url;
        const QString access = *token.token;
        co_await voice.connect(url, access);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillMine()) co_return std::nullopt;
    if (failure) {
        call.reset();
        _resetCallPanel();
        voice.dispose();
        const QString text = QStringLiteral("Couldn't join the call: ") + friendlyError(failure);
        voiceError = text;
        notify(aspect::call);
        co_return text;
    }

    mine->connecting = false;
    probeMark("call-joined");
    if (serverMuteWords == muteWordsBefore) serverMuted = token.serverMuted;
    voice.pushToTalk = pushToTalk;
    // Connected: the controls show the rule now, the microphone follows.
    notify(aspect::call);
    // With push-to-talk the microphone stays closed until the key is held.
    co_await _bringMic(mine);
    if (!stillMine()) co_return std::nullopt;

    try {
        const bool on = speakerphone;
        co_await voice.setSpeakerphone(on);
    } catch (...) {
    }
    if (!stillMine()) co_return std::nullopt;

    _applyVolumes(*mine);

    _heartbeatTimer.reset();
    _heartbeatTimer = clock.repeating(60 * 1000, [this, weak, room] {
        const std::shared_ptr<VoiceCall> c = weak.lock();
        if (c && call == c) sendHeartbeat(backend, room);
    });

    logInfo(voiceTag, QStringLiteral("joined ") + room);
    probeMark(voice.micOn() ? "call-mic-on" : "call-mic-off");
    notify(aspect::call);

    co_await sendHeartbeat(backend, room);
    if (!self) co_return std::nullopt;
    co_await loadVoiceRooms();
    co_return std::nullopt;
}

QCoro::Task<> AppState::leaveVoice(bool quiet) {
    if (!call) co_return;
    const Guard guard(*this);
    // Held until the engine is disposed, whatever happens to the state meanwhile.
    const std::shared_ptr<VoiceCall> ending = std::move(call);
    call.reset();
    if (!quiet) {
        callGroup.reset();
        _resetCallPanel();
    }
    _heartbeatTimer.reset();
    notify(aspect::call);

    try {
        co_await ending->engine->disconnect();
    } catch (...) {
    }
    ending->engine->dispose();
    probeMark("call-left");

    if (quiet) co_return;
    logInfo(voiceTag, QStringLiteral("left ") + ending->room);
    if (!guard.alive()) co_return;
    try {
        co_await backend.voiceLeave();
    } catch (...) {
    }
    // A sign-out or a new connection reloads the rooms itself, if at all.
    if (!guard.current()) co_return;
    co_await loadVoiceRooms();
}

void AppState::_resetCallPanel() {
    callPanelHome.reset();
    callPanelMinimised = false;
    callChatHidden = false;
}

QCoro::Task<> AppState::loadVoiceRooms() {
    const Guard guard(*this);
    std::pair<QList<VoiceRoom>, QList<AdHocRoom>> rooms;
    try {
        rooms = co_await backend.voiceRooms();
    } catch (...) {
        // The lists stay as they were; the next refresh tries again.
        _logFailed(voiceTag, QStringLiteral("loading the voice rooms"));
        co_return;
    }
    if (!guard.current()) co_return;
    voiceRooms = std::move(rooms.first);
    adHocRooms = std::move(rooms.second);
    _answeredElsewhere();
    notify(aspect::voiceRooms | aspect::ringing);
}

bool AppState::micMeant() const {
    if (!call || call->connecting) return false;
    if (call->selfMuted || call->deafened || serverMuted) return false;
    return !pushToTalk || pushToTalkHeld;
}

bool AppState::micLive() const {
    if (!call || call->connecting) return false;
    return call->micOpening || (call->engine && call->engine->micOn());
}

AppState::MicShown AppState::micShown() const {
    if (!call) return MicShown::quiet;
    if (call->micFailed) return MicShown::failed;
    if (call->selfMuted) return MicShown::muted;
    return micLive() ? MicShown::live : MicShown::quiet;
}

QCoro::Task<> AppState::_bringMic(std::shared_ptr<VoiceCall> c) {
    // The microphone answers late and the rule may change meanwhile: the one
    // already bringing it there follows the rule's last value.
    if (c->bringingMic) co_return;
    QPointer<AppState> self(this);
    c->bringingMic = true;
    std::optional<bool> asked;
    bool changed = false;
    while (self && call == c && !c->connecting) {
        // After a failed opening only the member's press asks again.
        const bool wanted = micMeant() && !c->micFailed;
        VoiceEngine& voice = *c->engine;
        // An ask the engine did not confirm may still be done on the page (an
        // opening that failed or timed out may open later): after one, the
        // engine's word is not taken and the rule's value is asked for again.
        const bool needed = c->micUnsure || wanted != voice.micOn();
        // An engine that did not follow is not asked again for the same thing.
        if (!needed || asked == wanted) break;
        asked = wanted;
        c->micOpening = wanted;
        const bool live = co_await voice.setMic(wanted);
        c->micOpening = false;
        changed = true;
        if (!self || call != c) break;
        c->micUnsure = live != wanted;
        // An opening the member no longer wants (Mute pressed meanwhile) has
        // not failed them: their mute shows.
        if (wanted && !live && micMeant()) _micFailed(*c, false);
    }
    c->bringingMic = false;
    if (!self) co_return;
    if (call == c) _checkMicHeld(c);
    if (!changed) co_return;
    if (call == c) {
        probeMark(c->engine->micOn() ? "call-mic-on" : "call-mic-off");
        // Told here: the engine's next change is compared with what it shows now.
        const VoiceEngine& e = *c->engine;
        c->seenPeers.assign(e.peers.begin(), e.peers.end());
        c->seenMicCameraShare = {e.micOn(), e.cameraOn(), e.sharing()};
    }
    notify(aspect::call);
}

void AppState::_checkMicHeld(const std::shared_ptr<VoiceCall>& c) {
    if (call != c || c->connecting || c->bringingMic || c->micFailed) return;
    if (!micMeant() || c->engine->micOn()) return;
    _micFailed(*c, true);
}

void AppState::_micFailed(VoiceCall& c, bool stopped) {
    c.micFailed = true;
    c.micStopped = stopped;
    logWarn(voiceTag, stopped ? QStringLiteral("the microphone stopped")
                              : QStringLiteral("the microphone did not start"));
    inform(stopped ? QStringLiteral("Your microphone stopped. Check it's plugged in and no other "
                                    "app is using it, or choose another in Settings > Audio & "
                                    "Video Devices.")
                   : QStringLiteral("Your microphone didn't start. Check it's plugged in and no "
                                    "other app is using it, or choose another in Settings > "
                                    "Audio & Video Devices."));
    // Shown now: a closing that follows may take the page a while.
    notify(aspect::call);
}

QCoro::Task<> AppState::toggleMute() {
    const std::shared_ptr<VoiceCall> c = call;
    if (!c) co_return;
    if (c->micFailed) {
        // The control shows the failure: a press asks for the microphone again.
        c->micFailed = false;
        notify(aspect::call);
        co_await _bringMic(c);
        co_return;
    }
    // The member's own mute, whatever else keeps the microphone closed now.
    c->selfMuted = !c->selfMuted;
    if (!c->selfMuted && c->deafened) {
        c->deafened = false;
        _applyVolumes(*c);
    }
    if (serverMuted) {
        inform(c->selfMuted ? QStringLiteral("You're muted, and stay muted when the moderator "
                                             "lifts the server mute.")
                            : QStringLiteral("A moderator server-muted you, so your microphone "
                                             "stays off."));
    }
    notify(aspect::call);
    co_await _bringMic(c);
}

QCoro::Task<> AppState::toggleDeafen() {
    const std::shared_ptr<VoiceCall> c = call;
    if (!c) co_return;
    // Undeafening opens the microphone only as far as the rule says: not
    // after the member muted themselves, nor with push-to-talk and no key held.
    c->deafened = !c->deafened;
    _applyVolumes(*c);
    notify(aspect::call);
    co_await _bringMic(c);
}

QCoro::Task<std::optional<QString>> AppState::toggleCamera() {
    const std::shared_ptr<VoiceCall> c = call;
    if (!c) co_return std::nullopt;
    if (c->connecting)
        co_return QStringLiteral("Your camera can be turned on once the call is up.");
    QPointer<AppState> self(this);
    const bool turnOn = !c->engine->cameraOn();
    const bool on = co_await c->engine->setCamera(turnOn);
    if (!self) co_return std::nullopt;
    notify(aspect::call);
    if (turnOn && !on) {
        co_return QStringLiteral(
            "Your camera didn't start. Check it's plugged in and no other app is using it, or "
            "choose another in Settings > Audio & Video Devices.");
    }
    co_return std::nullopt;
}

QCoro::Task<> AppState::setPushToTalk(bool on) {
    const bool was = pushToTalk;
    pushToTalk = on;
    const std::shared_ptr<VoiceCall> c = call;
    if (c) {
        c->engine->pushToTalk = on;
        // Switching push-to-talk off is no Unmute: the member stays silent
        // until they say otherwise.
        if (was && !on && !c->selfMuted) {
            c->selfMuted = true;
            // The member's mute shows now; their Unmute asks for the microphone again.
            c->micFailed = false;
            inform(QStringLiteral("Push-to-talk is off, so you're muted. Press Unmute to talk."));
        }
    }
    notify(aspect::call);
    if (c) co_await _bringMic(c);
}

QCoro::Task<> AppState::pushToTalkKey(bool down) {
    // Kept without a call and while one connects, so a key held through a
    // join counts and a release while no call listened is not lost.
    if (pushToTalkHeld == down) co_return;
    pushToTalkHeld = down;
    const std::shared_ptr<VoiceCall> c = call;
    if (!c || !pushToTalk) co_return;
    probeMark(down ? "ptt-down" : "ptt-up");
    notify(aspect::call);
    co_await _bringMic(c);
}

QCoro::Task<> AppState::setSpeakerphone(bool on) {
    QPointer<AppState> self(this);
    speakerphone = on;
    notify(aspect::call);
    storePref(backend, QStringLiteral("speakerphone"),
              on ? QStringLiteral("1") : QStringLiteral("0"));
    if (const std::shared_ptr<VoiceCall> c = call) {
        try {
            co_await c->engine->setSpeakerphone(on);
        } catch (...) {
        }
    }
}

QCoro::Task<std::optional<QString>> AppState::shareScreen(QString sourceId, bool withSound,
                                                          std::optional<int> height, int fps) {
    const std::shared_ptr<VoiceCall> c = call;
    if (!c || c->connecting) co_return notInCall;
    QPointer<AppState> self(this);
    std::exception_ptr failure;
    try {
        co_await c->engine->shareScreen(sourceId, withSound, fps, height);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logWarn(voiceTag, QStringLiteral("could not share the screen: ") + failureText(failure));
        if (self) notify(aspect::call);
        co_return QStringLiteral("Couldn't share your screen: ") + friendlyError(failure);
    }
    logInfo(voiceTag, withSound ? QStringLiteral("sharing a screen with its sound")
                                : QStringLiteral("sharing a screen"));
    if (self) notify(aspect::call);
    co_return std::nullopt;
}

QCoro::Task<> AppState::stopScreenShare() {
    QPointer<AppState> self(this);
    if (const std::shared_ptr<VoiceCall> c = call) {
        try {
            co_await c->engine->stopScreenShare();
        } catch (...) {
        }
    }
    if (self) notify(aspect::call);
}

bool AppState::sharingScreen() const {
    return call && call->engine->sharing();
}

QCoro::Task<std::optional<QString>> AppState::voiceAct(qint64 userId, QString action,
                                                       std::optional<QString> room) {
    QPointer<AppState> self(this);
    try {
        co_await backend.voiceAct(userId, action, room);
    } catch (...) {
        co_return friendlyError(std::current_exception());
    }
    if (self) loadVoiceRooms();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppState::setVoiceStatus(VoiceRoom room, QString status) {
    QPointer<AppState> self(this);
    try {
        co_await backend.setVoiceStatus(room.room, trimWhite(status));
    } catch (...) {
        co_return friendlyError(std::current_exception());
    }
    if (self) co_await loadVoiceRooms();
    co_return std::nullopt;
}

void AppState::clearVoiceError() {
    voiceError.reset();
    notify(aspect::call);
}

}  // namespace zendrel
