// The call's microphone from the member's side: generated sequences of the
// push-to-talk key (a real key, watched only while the desktop layer arms it),
// Mute, Deafen, push-to-talk switched, moderators' mutes, moves and
// disconnects, reconnects, joins and leaves, and the engine losing its
// microphone by itself, each with the engine's answers prompt, slow, held,
// refused (its closing held or not) or timed out. After each step settles: the room
// hears the microphone only when the member's own acts mean it (joined, not
// muted by themselves, not deafened, not server-muted, and with push-to-talk
// the key held now); every press of the microphone or deafen control changes
// what it shows or says something; the controls show the member's own mute,
// never live after a refused opening, and each refusal is told once; while
// the engine has no microphone the member means open and none is on its way,
// they are shown neither heard nor "not heard" but failed, told once.
#include "desktop/desktop_scope.h"
#include "desktop/desktop_state.h"
#include "state/voice_state_fixture.h"
#include "support/model_runs.h"
#include "support/test_main.h"
#include "ui/common/app_scope.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/theme.h"
#include "ui/voice/call_screen.h"
#include "ui/voice/voice_bar.h"

#include <QAbstractButton>
#include <QDeadlineTimer>

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <ostream>
#include <sstream>

namespace test_call_mic_model {

using namespace zendrel;
using namespace zendrel::test;
using MicAnswer = FakeVoiceEngine::MicAnswer;

namespace {

const QStringList rooms{QStringLiteral("lounge"), QStringLiteral("workbench"),
                        QStringLiteral("afk")};
constexpr int spaceKey = 0x20;
const QString didntStart = QStringLiteral("Your microphone didn't start.");
const QString stopped = QStringLiteral("Your microphone stopped.");

const char* answerName(MicAnswer a) {
    switch (a) {
        case MicAnswer::prompt:
            return "prompt";
        case MicAnswer::slow:
            return "slow";
        case MicAnswer::held:
            return "held";
        case MicAnswer::refused:
            return "refused";
        case MicAnswer::timedOut:
            return "timed out";
        case MicAnswer::refusedThenHeld:
            return "refused, its closing held";
    }
    return "?";
}

rc::Gen<MicAnswer> answers() {
    return rc::gen::weightedElement<MicAnswer>({{6, MicAnswer::prompt},
                                                {2, MicAnswer::slow},
                                                {2, MicAnswer::held},
                                                {1, MicAnswer::refused},
                                                {1, MicAnswer::refusedThenHeld},
                                                {2, MicAnswer::timedOut}});
}

// What the member and the moderators have done, and what it means for the
// microphone.
struct Model {
    std::optional<QString> room;
    bool connecting = false;
    bool selfMuted = false;
    bool deafened = false;
    bool serverMuted = false;
    bool pushToTalk = false;
    // The key on the keyboard, whatever watches it.
    bool keyHeld = false;

    bool meant() const {
        return room && !connecting && !selfMuted && !deafened && !serverMuted &&
               (!pushToTalk || keyHeld);
    }
    // The microphone control pressed: it flips the member's own mute, unless
    // it shows a failed opening (then it asks again). Unmuting undeafens.
    void pressMute(bool failedShown) {
        if (!room || failedShown) return;
        selfMuted = !selfMuted;
        if (!selfMuted) deafened = false;
    }
    // Switched off in a call, push-to-talk leaves the member muted.
    void switchPushToTalk(bool on) {
        if (room && pushToTalk && !on) selfMuted = true;
        pushToTalk = on;
    }
    // A join keeps the member's own mute and deafen from the call it replaces.
    void join(const QString& to) {
        if (!room) selfMuted = deafened = false;
        room = to;
    }
    void leave() {
        room.reset();
        selfMuted = deafened = false;
    }
};

// What a control shows: its icon, tooltip and colour.
struct Look {
    QString icon;
    QString tip;
    QString tone;
    bool operator==(const Look&) const = default;
};

// The application state with the desktop layer, the bar and the call
// controls over it; the host's key watcher is played here as the host plays
// it: the key is heard only while armed, a key held when armed is reported
// down at once, and disarming a held key reports it up.
struct World {
    std::unique_ptr<VoiceFixture> f = std::make_unique<VoiceFixture>();
    std::unique_ptr<DesktopState> desk;
    std::unique_ptr<AppScope> scope;
    VoiceBar* bar = nullptr;
    CallControls* controls = nullptr;
    // How the engine answers the asks of the step under way.
    MicAnswer answer = MicAnswer::prompt;
    bool holdConnect = false;
    // Whether the service has the member server-muted (its tokens say so).
    bool serviceMuted = false;
    // The host's key watcher.
    bool keyHeld = false;
    int armed = 0;
    bool reportedDown = false;
    // Notices told so far.
    QStringList notices;
    std::optional<std::string> fault;

    World() {
        f->knowPeople();
        f->prepare = [this](FakeVoiceEngine& e) {
            e.holdConnect = holdConnect;
            e.micAnswer = [this](bool) { return answer; };
            // Letting go of a call takes the call page a round trip.
            e.disconnectMs = 400;
            // An opening the member no longer wants when it fails (Mute
            // pressed meanwhile) has failed nobody.
            e.onOpeningAnswered = [this](bool live) {
                if (!live && f->state->micMeant()) ++refusals;
            };
            e.onMicAsked = [this](bool on) {
                if (on && !f->state->micMeant() && !fault)
                    fault =
                        "the engine was asked to open the microphone while the rule says closed";
            };
        };
        QObject::connect(&f->state->notices(), &TextBroadcast::text,
                         [this](const QString& text) { notices << text; });
        f->host.onCall = [this](const FakeHost::Call& call) {
            if (call.method != QLatin1String("setPushToTalk")) return;
            const int code = call.arguments.toMap().value(QStringLiteral("vk")).toInt();
            if (code == armed) return;
            if (reportedDown) report(false);
            armed = code;
            if (armed != 0 && keyHeld) report(true);
        };
        desk = std::make_unique<DesktopState>(*f->state, &f->shell);
        desk->pttKey = PttKey(spaceKey, QStringLiteral("Space"));
        auto* inner = new QWidget;
        auto* deskScope = new DesktopScope(*desk, inner);
        scope = std::make_unique<AppScope>(*f->state, deskScope);
        scope->resize(520, 300);
        bar = new VoiceBar(inner);
        controls = new CallControls(false, inner);
        bar->setGeometry(0, 0, 520, 100);
        controls->setGeometry(0, 100, 520, 100);
        scope->show();
        tellService(false);
    }
    ~World() {
        // Held answers go before the state and its engines.
        for (const QPointer<FakeVoiceEngine>& e : std::as_const(f->engines)) {
            if (e) e->releaseMics();
        }
        settle();
        scope.reset();
        desk.reset();
        f.reset();
    }

    void report(bool down) {
        reportedDown = down;
        f->host.queueEvent(QStringLiteral("ptt"), down);
    }
    // The key pressed or let go on the keyboard.
    void key(bool down) {
        keyHeld = down;
        if (armed != 0 && reportedDown != down) report(down);
    }

    FakeVoiceEngine* current() const { return f->current(); }
    // Asks of the current call's microphone still waiting for an answer.
    int held() const { return current() ? current()->heldMics() : 0; }
    void tellService(bool muted) {
        serviceMuted = muted;
        for (const QString& r : rooms) f->tokens.insert(r, VoiceFixture::granted(r, muted));
    }
    void voiceAction(const QJsonObject& data) {
        f->state->onRealtime(QStringLiteral("voice_action"), data);
    }
    QAbstractButton* button(QWidget* screen, const QString& key) {
        auto* b = screen->findChild<QAbstractButton*>(key);
        return b && b->isVisible() ? b : nullptr;
    }
    void click(QWidget* screen, const QString& key) {
        QAbstractButton* b = button(screen, key);
        if (!b) {
            fault = "no button " + key.toStdString();
            return;
        }
        b->click();
    }
    // A tone named as the microphone's: live, off, quiet or failed.
    Look look(StateScreen* screen, const QString& key) {
        screen->rebuildNow();
        QAbstractButton* b = button(screen, key);
        if (!b) return {};
        if (auto* icon = qobject_cast<IconButton*>(b)) {
            const QRgb c = icon->color().rgba();
            const char* tone = c == palette::red     ? "off"
                               : c == palette::muted ? "quiet"
                               : c == palette::gold  ? "failed"
                                                     : "live";
            return {icon->iconName(), b->toolTip(), QString::fromLatin1(tone)};
        }
        auto* call = qobject_cast<_CallButton*>(b);
        if (!call) return {};
        using L = _CallButton::Look;
        const char* tone = call->look() == L::off      ? "off"
                           : call->look() == L::quiet  ? "quiet"
                           : call->look() == L::failed ? "failed"
                                                       : "live";
        return {call->iconName(), b->toolTip(), QString::fromLatin1(tone)};
    }
    // The microphone control on the bar and the controls; empty when they differ.
    std::optional<Look> micLook() {
        const Look a = look(bar, QStringLiteral("bar-mic"));
        const Look b = look(controls, QStringLiteral("call-mic"));
        if (a.tip != b.tip) return std::nullopt;
        return a;
    }
    // Openings the engines answered "not live" while the member meant them,
    // and microphones lost while meant open with no ask on its way.
    int refusals = 0;
    int losses = 0;

    // Runs what was set going, moving the clock to the next timer whenever
    // nothing else runs, until done answers true.
    // Only timers due soon are run: a loopback answer slow in real time must
    // not meet its request's time-out on the clock.
    void runUntil(const std::function<bool()>& done) {
        const QDeadlineTimer guard(30000);
        while (!done() && !guard.hasExpired()) {
            if (f->spinUntil(done, 50)) return;
            const std::optional<qint64> next = f->clock.nextOnceIn();
            if (next && *next <= 1000) f->clock.advance(std::max<qint64>(*next, 1));
        }
        if (!done() && !fault) fault = "what the step waits for never came";
    }
    // Lets go of the key once the old call is gone and the new one not yet made.
    void letGoWhileReplaced() {
        runUntil([&] { return !f->state->call; });
        key(false);
    }

    // Runs what was set going, with time moving on as long as the client waits
    // for something of its own (an answer, a slow or late microphone).
    void settle() {
        for (int i = 0; i < 300; ++i) {
            f->pump();
            const std::optional<qint64> next = f->clock.nextOnceIn();
            if (!next) break;
            f->clock.advance(std::clamp<qint64>(*next, 1, 1000));
        }
        f->pump();
    }

    void check(const Model& m) {
        std::ostringstream out;
        // Each finding on a line of its own.
        const auto found = [&out]() -> std::ostream& {
            if (out.tellp() > 0) out << '\n';
            return out;
        };
        if (fault) found() << *fault;
        const bool meant = m.meant();
        if (bool(f->state->call) != bool(m.room) || (m.room && f->state->call->room != *m.room))
            found() << "the call is in the wrong room";
        // Every call left is silent.
        for (const QPointer<FakeVoiceEngine>& e : std::as_const(f->engines)) {
            if (e && e != current() && e->micHeard()) found() << "a call that was left is heard";
        }
        const std::optional<Look> mic = m.room ? micLook() : std::nullopt;
        const bool failedShown = mic && mic->tone == QLatin1String("failed");
        if (FakeVoiceEngine* e = current(); e && held() == 0) {
            if (!meant && e->micHeard())
                found() << "the room hears a microphone the member's acts close";
            if (meant && !e->micHeard() && !failedShown)
                found() << "the room does not hear a microphone the member means open, and "
                           "no failure is shown";
            if (e->lastOpeningRefused && !e->micHeard() && mic &&
                mic->tone == QLatin1String("live"))
                found() << "the controls show live after the engine refused the opening";
        }
        // A refused opening is shown at once, while a closing may still be on
        // its way; an opening on its way is drawn live.
        if (FakeVoiceEngine* e = current(); e && e->heldOpenings() == 0 && e->lastOpeningRefused &&
                                            !e->micHeard() && mic &&
                                            mic->tone == QLatin1String("live"))
            found() << "the controls show live after a refused opening, with a closing on its way";
        if (failedShown && m.selfMuted) found() << "a failure is shown over the member's own mute";
        const int told = int(notices.filter(didntStart).size());
        if (told != refusals) found() << "refused openings " << refusals << ", told " << told;
        const int toldStopped = int(notices.filter(stopped).size());
        if (toldStopped != losses)
            found() << "microphones lost " << losses << ", told " << toldStopped;
        if (m.room) {
            if (!mic) {
                found() << "the bar and the call controls show the microphone apart";
            } else if (!failedShown) {
                const QString want =
                    m.selfMuted ? QStringLiteral("Unmute") : QStringLiteral("Mute");
                if (!mic->tip.startsWith(want +
                                         (m.pushToTalk ? QStringLiteral(" · ") : QString())) ||
                    (m.pushToTalk != mic->tip.contains(QStringLiteral("hold Space"))))
                    found() << "the microphone buttons say \"" << mic->tip.toStdString()
                            << "\", not " << want.toStdString();
            }
            const QString deafen =
                m.deafened ? QStringLiteral("Undeafen") : QStringLiteral("Deafen");
            if (look(bar, QStringLiteral("bar-deafen")).tip != deafen ||
                look(controls, QStringLiteral("call-deafen")).tip != deafen)
                found() << "the deafen buttons do not say " << deafen.toStdString();
        }
        if (!out.str().empty()) {
            qWarning("%s", out.str().c_str());
            RC_FAIL(out.str());
        }
    }
};

using Command = rc::state::Command<Model, World>;
using Commands = std::vector<std::shared_ptr<const Command>>;

// A step with the engine's way of answering the microphone while it runs.
struct Step : Command {
    MicAnswer how;
    explicit Step(MicAnswer a) : how(a) {}
    Step() : how(*answers()) {}
    void run(const Model& m, World& w) const override {
        // A press of a control must change what the control shows or say something.
        const std::optional<std::pair<StateScreen*, QString>> pressed = press(w);
        const Look before = pressed ? w.look(pressed->first, pressed->second) : Look{};
        const qsizetype told = w.notices.size();
        seen(w);
        Model after = m;
        apply(after);
        w.answer = how;
        act(w);
        w.settle();
        w.answer = MicAnswer::prompt;
        if (pressed && w.notices.size() == told &&
            w.look(pressed->first, pressed->second) == before && !w.fault)
            w.fault = "the press changed nothing it shows and said nothing";
        w.check(after);
    }
    // What the step sees before it acts.
    virtual void seen(World&) const {}
    // The control the step presses.
    virtual std::optional<std::pair<StateScreen*, QString>> press(World&) const {
        return std::nullopt;
    }
    virtual void act(World& w) const = 0;
    void show(std::ostream& os) const override {
        name(os);
        os << " [" << answerName(how) << ']';
    }
    virtual void name(std::ostream& os) const = 0;
};

// The push-to-talk key on the keyboard, pressed or let go.
struct Key : Step {
    bool down;
    Key() : down(*rc::gen::arbitrary<bool>()) {}
    Key(bool d, MicAnswer a) : Step(a), down(d) {}
    void apply(Model& m) const override { m.keyHeld = down; }
    void act(World& w) const override { w.key(down); }
    void name(std::ostream& os) const override { os << (down ? "KeyDown" : "KeyUp"); }
};

// Mute or Unmute, on the bar or on the call controls.
struct Mute : Step {
    bool onBar;
    // Whether the control showed a failed opening when it was pressed.
    mutable bool failedShown = false;
    Mute() : onBar(*rc::gen::arbitrary<bool>()) {}
    Mute(bool bar, MicAnswer a) : Step(a), onBar(bar) {}
    void checkPreconditions(const Model& m) const override { RC_PRE(bool(m.room)); }
    std::optional<std::pair<StateScreen*, QString>> press(World& w) const override {
        if (onBar) return std::pair<StateScreen*, QString>(w.bar, QStringLiteral("bar-mic"));
        return std::pair<StateScreen*, QString>(w.controls, QStringLiteral("call-mic"));
    }
    void seen(World& w) const override {
        const auto [screen, key] = *press(w);
        failedShown = w.look(screen, key).tone == QLatin1String("failed");
    }
    void apply(Model& m) const override { m.pressMute(failedShown); }
    void act(World& w) const override {
        const auto [screen, key] = *press(w);
        w.click(screen, key);
    }
    void name(std::ostream& os) const override { os << "Mute" << (onBar ? "" : "(controls)"); }
};

struct Deafen : Step {
    bool onBar;
    Deafen() : onBar(*rc::gen::arbitrary<bool>()) {}
    Deafen(bool bar, MicAnswer a) : Step(a), onBar(bar) {}
    void checkPreconditions(const Model& m) const override { RC_PRE(bool(m.room)); }
    std::optional<std::pair<StateScreen*, QString>> press(World& w) const override {
        if (onBar) return std::pair<StateScreen*, QString>(w.bar, QStringLiteral("bar-deafen"));
        return std::pair<StateScreen*, QString>(w.controls, QStringLiteral("call-deafen"));
    }
    void apply(Model& m) const override { m.deafened = !m.deafened; }
    void act(World& w) const override {
        const auto [screen, key] = *press(w);
        w.click(screen, key);
    }
    void name(std::ostream& os) const override { os << "Deafen" << (onBar ? "" : "(controls)"); }
};

// Push-to-talk switched in the settings.
struct PushToTalk : Step {
    bool on;
    PushToTalk() : on(*rc::gen::arbitrary<bool>()) {}
    PushToTalk(bool o, MicAnswer a) : Step(a), on(o) {}
    void apply(Model& m) const override { m.switchPushToTalk(on); }
    void act(World& w) const override { w.desk->setPushToTalk(on); }
    void name(std::ostream& os) const override { os << "PushToTalk(" << on << ')'; }
};

struct ServerMute : Step {
    bool on;
    ServerMute() : on(*rc::gen::arbitrary<bool>()) {}
    ServerMute(bool o, MicAnswer a) : Step(a), on(o) {}
    void apply(Model& m) const override { m.serverMuted = on; }
    void act(World& w) const override {
        w.tellService(on);
        w.voiceAction({{"action", on ? "server_mute" : "server_unmute"}, {"by", "Mia"}});
    }
    void name(std::ostream& os) const override { os << (on ? "ServerMute" : "ServerUnmute"); }
};

// A moderator moves the member to another room; with letGo the member lets
// go of the key while the old call is let go.
struct Moved : Step {
    int to;
    bool letGo;
    Moved() : to(*rc::gen::inRange(0, int(rooms.size()))), letGo(*rc::gen::arbitrary<bool>()) {}
    Moved(int room, MicAnswer a, bool release = false) : Step(a), to(room), letGo(release) {}
    void checkPreconditions(const Model& m) const override {
        RC_PRE(m.room && *m.room != rooms.at(to));
    }
    void apply(Model& m) const override {
        m.join(rooms.at(to));
        if (letGo) m.keyHeld = false;
    }
    void act(World& w) const override {
        w.voiceAction({{"action", "move"}, {"room", rooms.at(to)}, {"by", "Mia"}});
        if (letGo) w.letGoWhileReplaced();
        w.runUntil([&] { return w.f->state->call && w.f->state->call->room == rooms.at(to); });
    }
    void name(std::ostream& os) const override {
        os << "Moved(" << rooms.at(to).toStdString() << (letGo ? ", key let go" : "") << ')';
    }
};

struct Disconnected : Step {
    using Step::Step;
    void apply(Model& m) const override {
        if (m.room) m.leave();
    }
    void act(World& w) const override { w.voiceAction({{"action", "disconnect"}, {"by", "Mia"}}); }
    void name(std::ostream& os) const override { os << "Disconnected"; }
};

// The connection is renewed and the live stream greets again: the call goes on.
struct Reconnect : Step {
    using Step::Step;
    void apply(Model&) const override {}
    void act(World& w) const override {
        ++w.f->state->generation;
        w.f->state->onRealtime(QStringLiteral("hello"), QJsonObject{});
    }
    void name(std::ostream& os) const override { os << "Reconnect"; }
};

// What can happen while a join connects.
enum class Meanwhile { keyDown, keyUp, serverMute, serverUnmute, mute };

const char* meanwhileName(Meanwhile e) {
    switch (e) {
        case Meanwhile::keyDown:
            return "key down";
        case Meanwhile::keyUp:
            return "key up";
        case Meanwhile::serverMute:
            return "server mute";
        case Meanwhile::serverUnmute:
            return "server unmute";
        case Meanwhile::mute:
            return "Mute";
    }
    return "?";
}

// The member joins a room (from a call or from none), with things happening
// while it connects.
struct Join : Step {
    int to;
    std::vector<Meanwhile> meanwhile;
    Join()
        : to(*rc::gen::inRange(0, int(rooms.size()))),
          meanwhile(*rc::gen::container<std::vector<Meanwhile>>(
              *rc::gen::inRange<std::size_t>(0, 3),
              rc::gen::element(Meanwhile::keyDown, Meanwhile::keyUp, Meanwhile::serverMute,
                               Meanwhile::serverUnmute, Meanwhile::mute))) {}
    Join(int room, std::vector<Meanwhile> events, MicAnswer a, bool release = false)
        : Step(a), to(room), meanwhile(std::move(events)), letGo(release) {}
    // The key let go while the call joined from is let go.
    bool letGo = *rc::gen::arbitrary<bool>();
    void checkPreconditions(const Model& m) const override {
        RC_PRE(!m.room || *m.room != rooms.at(to));
    }
    void apply(Model& m) const override {
        m.join(rooms.at(to));
        if (letGo) m.keyHeld = false;
        m.connecting = true;
        for (Meanwhile e : meanwhile) {
            switch (e) {
                case Meanwhile::keyDown:
                case Meanwhile::keyUp:
                    m.keyHeld = e == Meanwhile::keyDown;
                    break;
                case Meanwhile::serverMute:
                case Meanwhile::serverUnmute:
                    m.serverMuted = e == Meanwhile::serverMute;
                    break;
                case Meanwhile::mute:
                    m.pressMute(false);
                    break;
            }
        }
        m.connecting = false;
    }
    void act(World& w) const override {
        w.holdConnect = true;
        w.f->state->joinVoice(rooms.at(to));
        if (letGo) w.letGoWhileReplaced();
        w.runUntil([&] { return w.current() && w.current()->connectHeld(); });
        w.holdConnect = false;
        FakeVoiceEngine* e = w.current();
        if (!e || !e->connectHeld()) {
            w.fault = "the join never connected";
            return;
        }
        for (Meanwhile m : meanwhile) {
            switch (m) {
                case Meanwhile::keyDown:
                case Meanwhile::keyUp:
                    w.key(m == Meanwhile::keyDown);
                    break;
                case Meanwhile::serverMute:
                case Meanwhile::serverUnmute: {
                    const bool on = m == Meanwhile::serverMute;
                    w.tellService(on);
                    w.voiceAction({{"action", on ? "server_mute" : "server_unmute"}});
                    break;
                }
                case Meanwhile::mute:
                    w.click(w.bar, QStringLiteral("bar-mic"));
                    break;
            }
            w.f->pump();
        }
        e->completeConnect();
    }
    void name(std::ostream& os) const override {
        os << "Join(" << rooms.at(to).toStdString() << (letGo ? ", key let go" : "");
        for (Meanwhile e : meanwhile) os << ", " << meanwhileName(e);
        os << ')';
    }
};

struct Leave : Step {
    using Step::Step;
    void checkPreconditions(const Model& m) const override { RC_PRE(bool(m.room)); }
    void apply(Model& m) const override { m.leave(); }
    void act(World& w) const override { w.click(w.bar, QStringLiteral("bar-leave")); }
    void name(std::ostream& os) const override { os << "Leave"; }
};

// The held answers of the microphone arrive; with a refusal, an opening
// among them is refused.
struct Answer : Step {
    using Step::Step;
    void apply(Model&) const override {}
    void act(World& w) const override {
        for (const QPointer<FakeVoiceEngine>& e : std::as_const(w.f->engines)) {
            if (e) e->releaseMics(how == MicAnswer::refused);
        }
    }
    void name(std::ostream& os) const override { os << "Answer"; }
};

// The engine loses its microphone by itself (unplugged, a headset's battery).
struct MicLost : Step {
    using Step::Step;
    // What the member's acts mean now (the model is not changed).
    mutable bool meant = false;
    void apply(Model& m) const override { meant = m.meant(); }
    void act(World& w) const override {
        FakeVoiceEngine* e = w.current();
        if (!e) return;
        // Told when the member meant it open, the engine had it and no ask or
        // failure stands between.
        const std::optional<Look> mic = w.micLook();
        const bool failed = mic && mic->tone == QLatin1String("failed");
        if (meant && e->micOn() && w.held() == 0 && !failed) ++w.losses;
        e->loseMic();
    }
    void name(std::ostream& os) const override { os << "MicLost"; }
};

}  // namespace

}  // namespace test_call_mic_model

Q_DECLARE_METATYPE(test_call_mic_model::Commands)

namespace test_call_mic_model {

class TestCallMicModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useModelRuns(20, 14, 101); }

    void microphoneFollowsTheRule() {
        const bool held = rc::check("the call's microphone follows the rule", [] {
            World w;
            rc::state::check(
                Model{}, w,
                rc::state::gen::execOneOfWithArgs<Key, Mute, Deafen, PushToTalk, ServerMute, Moved,
                                                  Disconnected, Reconnect, Join, Join, Leave,
                                                  Answer, MicLost>());
        });
        QVERIFY(held);
    }

    // Sequences the property found, as plain rows.
    void foundSequences_data() {
        QTest::addColumn<Commands>("commands");
        using A = MicAnswer;
        const std::vector<Meanwhile> nothing;
        const auto row = [](const char* name, Commands commands) {
            QTest::newRow(name) << std::move(commands);
        };
        // Undeafening restored what the engine last said before deafening (an
        // "on" overtaken by Mute), not what the member means.
        row("undeafened after muting during an opening",
            {std::make_shared<Join>(0, nothing, A::held), std::make_shared<Mute>(false, A::prompt),
             std::make_shared<Answer>(A::timedOut), std::make_shared<Deafen>(false, A::slow),
             std::make_shared<Deafen>(false, A::slow)});
        // A move made a fresh call: the member's own deafen was lost.
        row("deafened, then moved",
            {std::make_shared<Join>(0, nothing, A::slow), std::make_shared<Deafen>(false, A::held),
             std::make_shared<Moved>(1, A::prompt)});
        // A join with push-to-talk opened the microphone for a round trip.
        row("a join with push-to-talk", {std::make_shared<PushToTalk>(true, A::prompt),
                                         std::make_shared<Join>(0, nothing, A::timedOut)});
        // The token's word on the server mute overwrote the one heard while
        // the join connected.
        row("server-muted while the join connects",
            {std::make_shared<Join>(0, std::vector<Meanwhile>{Meanwhile::serverMute}, A::prompt)});
        // The moderators' words each asked the engine once, on their own terms.
        row("server unmuted after joining muted", {std::make_shared<ServerMute>(true, A::held),
                                                   std::make_shared<Join>(0, nothing, A::timedOut),
                                                   std::make_shared<ServerMute>(false, A::slow)});
        // Unmute asked the engine itself, beside the one bringing it to the
        // rule: its opening timed out, opened late, and the server mute that
        // followed found the engine saying closed.
        row("unmuted while deafened, the opening timed out, then server-muted",
            {std::make_shared<Join>(0, nothing, A::held), std::make_shared<Deafen>(false, A::slow),
             std::make_shared<Answer>(A::prompt), std::make_shared<Mute>(false, A::timedOut),
             std::make_shared<ServerMute>(true, A::prompt)});
        // A key pressed while the join connected was dropped.
        row("the key pressed while the join connects",
            {std::make_shared<PushToTalk>(true, A::slow),
             std::make_shared<Join>(0, std::vector<Meanwhile>{Meanwhile::keyDown}, A::refused)});
        // An opening that timed out opened later; nothing closed it after Mute.
        row("muted after an opening that timed out",
            {std::make_shared<Join>(0, nothing, A::timedOut),
             std::make_shared<Mute>(false, A::held)});
        // Mute while deafened undeafened and unmuted the member.
        row("muted while deafened",
            {std::make_shared<Join>(0, nothing, A::prompt),
             std::make_shared<Deafen>(false, A::slow), std::make_shared<Mute>(false, A::prompt)});
        // Switching push-to-talk off in a call made the member live.
        row("push-to-talk switched off in a call",
            {std::make_shared<PushToTalk>(true, A::prompt),
             std::make_shared<Join>(0, nothing, A::held),
             std::make_shared<PushToTalk>(false, A::prompt)});
        // Mute while server-muted was only told, not taken: the server unmute
        // would open the microphone.
        row("muted while server-muted", {std::make_shared<ServerMute>(true, A::held),
                                         std::make_shared<Join>(0, nothing, A::prompt),
                                         std::make_shared<Mute>(false, A::slow)});
        // The key let go while no call listened still counted as held in the
        // next call.
        row("the key let go between a disconnect and a rejoin",
            {std::make_shared<Join>(0, nothing, A::held), std::make_shared<Key>(true, A::timedOut),
             std::make_shared<PushToTalk>(true, A::timedOut),
             std::make_shared<Disconnected>(A::held),
             std::make_shared<Join>(0, nothing, A::slow, true)});
        // A closing the page did late, then a refused opening: the refusal
        // must be shown and told, not taken as live.
        row("deafened with the closing late, undeafened with the opening refused",
            {std::make_shared<Join>(0, nothing, A::prompt),
             std::make_shared<Deafen>(false, A::timedOut),
             std::make_shared<Deafen>(false, A::refused)});
        // The refused opening was drawn live.
        row("a join whose microphone is refused", {std::make_shared<Join>(0, nothing, A::refused)});
        // Nothing compared the engine's word with the rule when nothing was
        // asked: a microphone lost by itself was drawn "not heard", never told.
        row("the microphone lost in a call",
            {std::make_shared<Join>(0, nothing, A::prompt), std::make_shared<MicLost>(A::prompt)});
        // An opening that failed after the member pressed Mute was shown as
        // the failure, not their mute.
        row("muted while an opening is on its way, then it fails",
            {std::make_shared<Join>(0, nothing, A::held), std::make_shared<Mute>(true, A::prompt),
             std::make_shared<Answer>(A::refused)});
        // The refusal was told while the controls stayed live until the
        // closing that followed it answered.
        row("unmuted, the opening refused, its closing held",
            {std::make_shared<Join>(0, nothing, A::prompt), std::make_shared<Mute>(true, A::prompt),
             std::make_shared<Mute>(true, A::refusedThenHeld)});
        // The engine's word told with the end of an ask was not what the
        // engine's next change was compared with: the microphone lost while
        // a closing was on its way stayed drawn live.
        row("push-to-talk switched on with the key held, the microphone lost",
            {std::make_shared<Join>(0, nothing, A::prompt),
             std::make_shared<Key>(true, A::timedOut), std::make_shared<PushToTalk>(true, A::held),
             std::make_shared<MicLost>(A::timedOut)});
    }
    void foundSequences() {
        QFETCH(Commands, commands);
        World w;
        try {
            rc::state::runAll(commands, Model{}, w);
        } catch (const rc::detail::CaseResult& failed) {
            QFAIL(failed.description.c_str());
        }
    }
};

ZENDREL_TEST_MAIN(TestCallMicModel)

}  // namespace test_call_mic_model

#include "test_call_mic_model.moc"
