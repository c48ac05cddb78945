// The call's microphone against a model of what the member means: generated
// sequences of the push-to-talk key, Mute, Deafen, push-to-talk switched,
// moderators' mutes, moves and disconnects, reconnects, joins and leaves, each
// with the engine's answers prompt, slow, held, refused or timed out. After
// each step settles the room hears the microphone exactly when the rule says
// (or not at all after a refused opening), the engine is never asked to open
// it while the rule says closed, and the bar and the call controls show the rule.
#include "state/voice_state_fixture.h"
#include "support/model_runs.h"
#include "support/test_main.h"
#include "ui/common/app_scope.h"
#include "ui/voice/call_screen.h"
#include "ui/voice/voice_bar.h"

#include <QAbstractButton>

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
    }
    return "?";
}

rc::Gen<MicAnswer> answers() {
    return rc::gen::weightedElement<MicAnswer>({{6, MicAnswer::prompt},
                                                {2, MicAnswer::slow},
                                                {2, MicAnswer::held},
                                                {1, MicAnswer::refused},
                                                {2, MicAnswer::timedOut}});
}

// What the member and the moderators have said, and the rule over it.
struct Model {
    std::optional<QString> room;
    bool connecting = false;
    bool selfMuted = false;
    bool deafened = false;
    bool serverMuted = false;
    bool pushToTalk = false;
    bool keyDown = false;

    bool meant() const {
        return room && !connecting && !selfMuted && !deafened && !serverMuted &&
               (!pushToTalk || keyDown);
    }
    // Mute or Unmute pressed, as the button showed the rule.
    void pressMute() {
        if (!room) return;
        if (meant()) {
            selfMuted = true;
        } else if (!serverMuted) {
            deafened = false;
            selfMuted = false;
        }
    }
    void key(bool down) {
        if (room && pushToTalk) keyDown = down;
    }
    // A join keeps the member's own mute, deafen and key from the call it replaces.
    void join(const QString& to) {
        if (!room) selfMuted = deafened = keyDown = false;
        room = to;
    }
    void leave() {
        room.reset();
        selfMuted = deafened = keyDown = false;
    }
};

// The application state with the bar and the call controls over it.
struct World {
    std::unique_ptr<VoiceFixture> f = std::make_unique<VoiceFixture>();
    std::unique_ptr<AppScope> scope;
    VoiceBar* bar = nullptr;
    CallControls* controls = nullptr;
    // How the engine answers the asks of the step under way.
    MicAnswer answer = MicAnswer::prompt;
    bool holdConnect = false;
    // Whether the service has the member server-muted (its tokens say so).
    bool serviceMuted = false;
    std::optional<std::string> fault;

    World() {
        f->knowPeople();
        f->prepare = [this](FakeVoiceEngine& e) {
            e.holdConnect = holdConnect;
            e.micAnswer = [this](bool) { return answer; };
            e.onMicAsked = [this](bool on) {
                if (on && !f->state->micMeant() && !fault)
                    fault =
                        "the engine was asked to open the microphone while the rule says closed";
            };
        };
        scope = std::make_unique<AppScope>(*f->state, nullptr);
        scope->resize(420, 300);
        bar = new VoiceBar(scope.get());
        controls = new CallControls(false, scope.get());
        bar->setGeometry(0, 0, 420, 100);
        controls->setGeometry(0, 100, 420, 100);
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
        f.reset();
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
    void click(QWidget* screen, const QString& key) {
        auto* b = screen->findChild<QAbstractButton*>(key);
        if (!b || !b->isVisible()) {
            fault = "no button " + key.toStdString();
            return;
        }
        b->click();
    }
    QString tip(StateScreen* screen, const QString& key) {
        screen->rebuildNow();
        auto* b = screen->findChild<QWidget*>(key);
        return b && b->isVisible() ? b->toolTip() : QString();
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
        if (f->state->micMeant() != meant)
            found() << "the state's rule says " << f->state->micMeant() << ", the model's "
                    << meant;
        if (bool(f->state->call) != bool(m.room) || (m.room && f->state->call->room != *m.room))
            found() << "the call is in the wrong room";
        // Every call left is silent.
        for (const QPointer<FakeVoiceEngine>& e : std::as_const(f->engines)) {
            if (e && e != current() && e->micHeard()) found() << "a call that was left is heard";
        }
        if (FakeVoiceEngine* e = current(); e && held() == 0) {
            if (!meant && e->micHeard()) found() << "the room hears a microphone the rule closes";
            if (meant && !e->micHeard() && !e->lastOnFailed())
                found() << "the room does not hear a microphone the rule opens";
        }
        if (m.room) {
            const QString want = meant ? QStringLiteral("Mute") : QStringLiteral("Unmute");
            const QString deafen =
                m.deafened ? QStringLiteral("Undeafen") : QStringLiteral("Deafen");
            if (tip(bar, QStringLiteral("bar-mic")) != want ||
                tip(controls, QStringLiteral("call-mic")) != want)
                found() << "the microphone buttons do not say " << want.toStdString();
            if (tip(bar, QStringLiteral("bar-deafen")) != deafen ||
                tip(controls, QStringLiteral("call-deafen")) != deafen)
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
        Model after = m;
        apply(after);
        w.answer = how;
        act(w);
        w.settle();
        w.answer = MicAnswer::prompt;
        w.check(after);
    }
    virtual void act(World& w) const = 0;
    void show(std::ostream& os) const override {
        name(os);
        os << " [" << answerName(how) << ']';
    }
    virtual void name(std::ostream& os) const = 0;
};

struct Key : Step {
    bool down;
    Key() : down(*rc::gen::arbitrary<bool>()) {}
    Key(bool d, MicAnswer a) : Step(a), down(d) {}
    void apply(Model& m) const override { m.key(down); }
    void act(World& w) const override { w.f->state->pushToTalkKey(down); }
    void name(std::ostream& os) const override { os << (down ? "KeyDown" : "KeyUp"); }
};

// Mute or Unmute, on the bar or on the call controls.
struct Mute : Step {
    bool onBar;
    Mute() : onBar(*rc::gen::arbitrary<bool>()) {}
    Mute(bool bar, MicAnswer a) : Step(a), onBar(bar) {}
    void checkPreconditions(const Model& m) const override { RC_PRE(bool(m.room)); }
    void apply(Model& m) const override { m.pressMute(); }
    void act(World& w) const override {
        if (onBar)
            w.click(w.bar, QStringLiteral("bar-mic"));
        else
            w.click(w.controls, QStringLiteral("call-mic"));
    }
    void name(std::ostream& os) const override { os << "Mute" << (onBar ? "" : "(controls)"); }
};

struct Deafen : Step {
    bool onBar;
    Deafen() : onBar(*rc::gen::arbitrary<bool>()) {}
    Deafen(bool bar, MicAnswer a) : Step(a), onBar(bar) {}
    void checkPreconditions(const Model& m) const override { RC_PRE(bool(m.room)); }
    void apply(Model& m) const override { m.deafened = !m.deafened; }
    void act(World& w) const override {
        if (onBar)
            w.click(w.bar, QStringLiteral("bar-deafen"));
        else
            w.click(w.controls, QStringLiteral("call-deafen"));
    }
    void name(std::ostream& os) const override { os << "Deafen" << (onBar ? "" : "(controls)"); }
};

// Push-to-talk switched in the settings.
struct PushToTalk : Step {
    bool on;
    PushToTalk() : on(*rc::gen::arbitrary<bool>()) {}
    PushToTalk(bool o, MicAnswer a) : Step(a), on(o) {}
    void apply(Model& m) const override {
        m.pushToTalk = on;
        m.keyDown = false;
    }
    void act(World& w) const override { w.f->state->setPushToTalk(on); }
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

// A moderator moves the member to another room.
struct Moved : Step {
    int to;
    Moved() : to(*rc::gen::inRange(0, int(rooms.size()))) {}
    Moved(int room, MicAnswer a) : Step(a), to(room) {}
    void checkPreconditions(const Model& m) const override {
        RC_PRE(m.room && *m.room != rooms.at(to));
    }
    void apply(Model& m) const override { m.join(rooms.at(to)); }
    void act(World& w) const override {
        w.voiceAction({{"action", "move"}, {"room", rooms.at(to)}, {"by", "Mia"}});
        // The token comes over loopback: time moves on only once it is here.
        w.f->spinUntil([&] { return w.f->state->call && w.f->state->call->room == rooms.at(to); });
    }
    void name(std::ostream& os) const override {
        os << "Moved(" << rooms.at(to).toStdString() << ')';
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
    Join(int room, std::vector<Meanwhile> events, MicAnswer a)
        : Step(a), to(room), meanwhile(std::move(events)) {}
    void checkPreconditions(const Model& m) const override {
        RC_PRE(!m.room || *m.room != rooms.at(to));
    }
    void apply(Model& m) const override {
        m.join(rooms.at(to));
        m.connecting = true;
        for (Meanwhile e : meanwhile) {
            switch (e) {
                case Meanwhile::keyDown:
                case Meanwhile::keyUp:
                    m.key(e == Meanwhile::keyDown);
                    break;
                case Meanwhile::serverMute:
                case Meanwhile::serverUnmute:
                    m.serverMuted = e == Meanwhile::serverMute;
                    break;
                case Meanwhile::mute:
                    m.pressMute();
                    break;
            }
        }
        m.connecting = false;
    }
    void act(World& w) const override {
        w.holdConnect = true;
        w.f->state->joinVoice(rooms.at(to));
        w.f->spinUntil([&] { return w.current() && w.current()->connectHeld(); });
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
                    w.f->state->pushToTalkKey(m == Meanwhile::keyDown);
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
        os << "Join(" << rooms.at(to).toStdString();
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

// The held answers of the microphone arrive.
struct Answer : Step {
    using Step::Step;
    void apply(Model&) const override {}
    void act(World& w) const override {
        for (const QPointer<FakeVoiceEngine>& e : std::as_const(w.f->engines)) {
            if (e) e->releaseMics();
        }
    }
    void name(std::ostream& os) const override { os << "Answer"; }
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
                                                  Answer>());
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
