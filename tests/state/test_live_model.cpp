// The live presence against a model of the service: generated sequences of
// presence changes, greetings, silences, drops, refusals and waits, after each
// of which the client's live presence equals what the service says, and every
// state it showed meanwhile was one the service said (or none, after a loss).
#include "support/model_runs.h"
#include "support/test_main.h"
#include "voice_state_fixture.h"

#include <QJsonDocument>

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <ostream>

namespace test_live_model {

using namespace zendrel;
using namespace zendrel::test;

namespace {

struct LiveLoop : AppState {
    static QCoro::Task<> start(AppState& state, int generation) {
        return (state.*(&LiveLoop::_live))(generation);
    }
};

// Who the service says is in the app and what they play.
struct LiveWord {
    QSet<qint64> app;
    QHash<qint64, QString> games;
    bool operator==(const LiveWord&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LiveWord& p) {
    QList<qint64> app(p.app.cbegin(), p.app.cend());
    std::sort(app.begin(), app.end());
    os << "app {";
    for (qint64 id : app) os << ' ' << id;
    os << " } games {";
    QList<qint64> players = p.games.keys();
    std::sort(players.begin(), players.end());
    for (qint64 id : players) os << ' ' << id << '=' << p.games.value(id).toStdString();
    return os << " }";
}

// Marks how far the client has read: a player the service keeps playing a
// game named after the last step.
constexpr qint64 marker = 99;

QByteArray event(const QByteArray& name, const QJsonObject& data) {
    return "event: " + name + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) +
           "\n\n";
}

QByteArray greeting(const LiveWord& p) {
    QJsonArray app;
    for (qint64 id : p.app) app.append(id);
    QJsonObject games;
    for (auto it = p.games.cbegin(); it != p.games.cend(); ++it)
        games.insert(QString::number(it.key()), it.value());
    return event("hello", {{"presence", QJsonObject{{"app", app}, {"game", games}}}});
}

// One person's change as the service tells it: in the app or not, and the
// game they now play (an empty text for none), each perhaps left out.
struct Change {
    qint64 user = 0;
    std::optional<bool> app;
    std::optional<QString> game;

    void applyTo(LiveWord& p) const {
        if (app) {
            if (*app) {
                p.app.insert(user);
            } else {
                p.app.remove(user);
            }
        }
        if (game) {
            if (game->isEmpty()) {
                p.games.remove(user);
            } else {
                p.games.insert(user, *game);
            }
        }
    }
    QByteArray told() const {
        QJsonObject data{{"user_id", user}};
        if (app) data.insert("app", *app);
        if (game) data.insert("game", game->isEmpty() ? QJsonValue() : QJsonValue(*game));
        return event("presence", data);
    }
};

std::ostream& operator<<(std::ostream& os, const Change& c) {
    os << c.user;
    if (c.app) os << (*c.app ? " in" : " out");
    if (c.game) os << " plays \"" << c.game->toStdString() << '"';
    return os;
}

rc::Gen<Change> changes() {
    return rc::gen::apply(
        [](qint64 user, const rc::Maybe<bool>& app, const rc::Maybe<int>& game) {
            static const QStringList names{"", "DayZ", "The Isle"};
            Change c{user, std::nullopt, std::nullopt};
            if (app) c.app = *app;
            if (game) c.game = names.at(*game);
            return c;
        },
        rc::gen::inRange<qint64>(2, 6), rc::gen::maybe(rc::gen::arbitrary<bool>()),
        rc::gen::maybe(rc::gen::inRange(0, 3)));
}

// The client's state with the service beside it.
struct Live {
    std::unique_ptr<VoiceFixture> f = std::make_unique<VoiceFixture>();
    std::optional<QCoro::Task<>> loop;
    LiveWord service;
    // A connection that died without a word: nothing written reaches the client.
    ExchangePtr dead;
    int step = 0;
    // Every live presence the client showed since the last check. Before the
    // first greeting it shows none, which another change may record.
    QList<LiveWord> shown{LiveWord{}};

    explicit Live(const LiveWord& start) : service(start) {
        f->knowPeople();
        f->account.useClock(&f->clock);
        f->account.greetWith([this] { return greeting(service); });
        QObject::connect(f->state.get(), &AppState::changed, [this] {
            const LiveWord now{f->state->liveInApp, f->state->liveGames};
            if (shown.isEmpty() || shown.last() != now) shown.append(now);
        });
        service.games.insert(marker, QStringLiteral("step 0"));
        loop.emplace(LiveLoop::start(*f->state, f->state->generation));
    }
    ~Live() {
        // The loop ends at its next event, stream end or wait end.
        ++f->state->generation;
        f->account.closeStream();
        for (int i = 0; i < 20 && !loop->isReady(); ++i) {
            f->clock.advance(30 * 1000);
            f->pump();
        }
        loop.reset();
        f.reset();
    }

    // The service tells the client, when it can hear.
    void tell(const QByteArray& bytes) {
        const ExchangePtr open = f->account.lastStream();
        if (open && open->isOpen() && open != dead) f->account.feed(bytes);
    }
    void change(const Change& c) {
        c.applyTo(service);
        tell(c.told());
    }

    // Lets the client catch up, with time moving in steps that the keep-alives
    // cover, and checks it against the service: what it shows now, and every
    // state it went through since the last check (one of those the service
    // said, or none when losing the stream was allowed).
    void check(QList<LiveWord> said, bool mayLose) {
        said.append(service);
        const QString mark = QStringLiteral("step %1").arg(++step);
        service.games.insert(marker, mark);
        tell(Change{marker, std::nullopt, mark}.told());
        const auto caughtUp = [&] { return f->state->liveGames.value(marker) == mark; };
        for (int i = 0; i < 200 && !caughtUp(); ++i) {
            f->pump();
            if (caughtUp()) break;
            f->clock.advance(std::min<qint64>(f->clock.nextOnceIn().value_or(10000), 10000));
        }
        const LiveWord now{f->state->liveInApp, f->state->liveGames};
        if (!caughtUp() || now != service) {
            std::ostringstream out;
            out << "the client shows " << now << " where the service says " << service;
            qWarning("%s", out.str().c_str());
            RC_FAIL(out.str());
        }
        for (const LiveWord& p : std::as_const(shown)) {
            const bool known = said.contains(p) || p == service;
            const bool lost = (mayLose || step == 1) && p == LiveWord{};
            if (!known && !lost) {
                std::ostringstream out;
                out << "the client showed " << p << ", which the service never said";
                qWarning("%s", out.str().c_str());
                RC_FAIL(out.str());
            }
        }
        shown = {now};
    }
};

struct Model {
    LiveWord service;
};

using Command = rc::state::Command<Model, Live>;
using Commands = std::vector<std::shared_ptr<const Command>>;

// Someone comes into the app, leaves it, or starts or stops playing.
struct Tell : Command {
    Change c;
    Tell() : c(*changes()) {}
    explicit Tell(Change change) : c(std::move(change)) {}
    void apply(Model& m) const override { c.applyTo(m.service); }
    void run(const Model&, Live& live) const override {
        QList<LiveWord> said = QList<LiveWord>{live.service};
        live.change(c);
        said.append(live.service);
        live.check(said, false);
    }
    void show(std::ostream& os) const override { os << "Tell(" << c << ')'; }
};

// The service greets the open stream again with everything it knows.
struct Greet : Command {
    void apply(Model&) const override {}
    void run(const Model&, Live& live) const override {
        const QList<LiveWord> said = QList<LiveWord>{live.service};
        live.tell(greeting(live.service));
        live.check(said, false);
    }
    void show(std::ostream& os) const override { os << "Greet"; }
};

// The connection dies without a word (no keep-alives, nothing told) while
// people come and go, until the client gives it up.
struct Silence : Command {
    std::vector<Change> meanwhile;
    Silence()
        : meanwhile(*rc::gen::container<std::vector<Change>>(*rc::gen::inRange<std::size_t>(0, 3),
                                                             changes())) {}
    explicit Silence(std::vector<Change> changes) : meanwhile(std::move(changes)) {}
    void apply(Model& m) const override {
        for (const Change& c : meanwhile) c.applyTo(m.service);
    }
    void run(const Model&, Live& live) const override {
        QList<LiveWord> said = QList<LiveWord>{live.service};
        live.dead = live.f->account.lastStream();
        live.f->account.setKeepAlive(std::nullopt);
        for (const Change& c : meanwhile) {
            live.change(c);
            said.append(live.service);
        }
        live.f->clock.advance(ZendrelApi::streamIdleMs);
        live.f->pump();
        live.f->account.setKeepAlive(AccountServiceDouble::keepAliveMs);
        live.check(said, false);
        live.dead.reset();
    }
    void show(std::ostream& os) const override {
        os << "Silence(";
        for (std::size_t i = 0; i < meanwhile.size(); ++i) os << (i ? ", " : "") << meanwhile[i];
        os << ')';
    }
};

// The service ends the stream; the next tries are refused.
struct Drop : Command {
    int refused;
    Drop() : refused(*rc::gen::inRange(0, 4)) {}
    explicit Drop(int refusals) : refused(refusals) {}
    void apply(Model&) const override {}
    void run(const Model&, Live& live) const override {
        const QList<LiveWord> said = QList<LiveWord>{live.service};
        if (refused) live.f->account.refuseStreams(refused, 503);
        live.f->account.closeStream();
        live.check(said, true);
    }
    void show(std::ostream& os) const override { os << "Drop(refused " << refused << ')'; }
};

// Minutes go by with only keep-alives on the stream.
struct Wait : Command {
    int seconds;
    Wait() : seconds(*rc::gen::inRange(30, 300)) {}
    explicit Wait(int s) : seconds(s) {}
    void apply(Model&) const override {}
    void run(const Model&, Live& live) const override {
        const QList<LiveWord> said = QList<LiveWord>{live.service};
        // Each step shorter than the client's patience less the keep-alives' gap.
        for (int passed = 0; passed < seconds; passed += 20) {
            live.f->clock.advance(20 * 1000);
            live.f->pump();
        }
        live.check(said, false);
    }
    void show(std::ostream& os) const override { os << "Wait(" << seconds << " s)"; }
};

}  // namespace

}  // namespace test_live_model

Q_DECLARE_METATYPE(test_live_model::Commands)

namespace test_live_model {

class TestLiveModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useModelRuns(); }

    void livePresenceFollowsTheService() {
        const bool held = rc::check("live presence follows the service", [] {
            Model model;
            for (const Change& c : *rc::gen::container<std::vector<Change>>(
                     *rc::gen::inRange<std::size_t>(0, 4), changes())) {
                c.applyTo(model.service);
            }
            Live live(model.service);
            model.service = live.service;
            // Before the first greeting nobody has said anything.
            live.check({}, true);
            rc::state::check(model, live,
                             rc::state::gen::execOneOfWithArgs<Tell, Greet, Silence, Drop, Wait>());
        });
        QVERIFY(held);
    }

    // Sequences the property found, as plain rows.
    void foundSequences_data() {
        QTest::addColumn<Commands>("commands");
        // A stream that went quiet after its greeting emptied the live
        // presence and waited before it was opened again.
        QTest::newRow("a silence") << Commands{std::make_shared<Silence>(std::vector<Change>{})};
        QTest::newRow("a silence while someone leaves")
            << Commands{std::make_shared<Silence>(std::vector<Change>{{2, false, QString()}})};
    }
    void foundSequences() {
        QFETCH(Commands, commands);
        LiveWord start;
        start.app = {2};
        start.games = {{3, QStringLiteral("DayZ")}};
        Live live(start);
        try {
            // Before the first greeting nobody has said anything.
            live.check({}, true);
            rc::state::runAll(commands, Model{live.service}, live);
        } catch (const rc::detail::CaseResult& failed) {
            QFAIL(failed.description.c_str());
        }
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestLiveModel)

}  // namespace test_live_model

#include "test_live_model.moc"
