// The client's copy of the chat against the server's, over generated
// interleavings: the real state, signed in to a loopback chat server whose
// messages a small model keeps, runs sequences of what others and the member
// do (floods of messages, moves and renames of topics, in letter case too,
// into the open conversation from one the client holds, a moderator deleting
// a run of them, read and unread marks elsewhere), page and topic answers held
// back, given out of order or failed, the queue expiring, the network going
// and coming back, the key refused and a new sign-in, the window going to the
// background, and a large channel's members fetched while people join and
// leave it. Once a sequence has settled, every cached conversation is the
// server's, the unread counts are the server's, what the client marked read is
// read there (unless marked unread elsewhere since) and it marked nothing it
// never showed, nor what was marked unread elsewhere and not shown since, what
// the open conversation shows is read, a channel counted whole has the
// server's members, every change was announced and nothing is left held.
// What the open conversation shows is read between steps too, wherever marks
// can reach the server: a later step reading it would hide a mark left out.
//
// scripts/test runs a fixed number of cases from a fixed seed; scripts/fuzz
// sets ZENDREL_MODEL_CASES for a longer run from a new seed (RC_PARAMS, when
// set, is RapidCheck's own). A failure prints the shrunk sequence and the
// seed; a sequence found once becomes a row of foundSequences.

#include "chat_world.h"
#include "data/app_log.h"
#include "support/model_runs.h"
#include "support/test_main.h"

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <functional>
#include <sstream>

namespace test_app_state_model {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// ---- The steps --------------------------------------------------------------------------

struct Model {};
using Command = rc::state::Command<Model, World>;

// A step runs, then everything it set going runs as far as it goes without
// the clock moving.
struct Step : Command {
    virtual void act(World& w) const = 0;
    virtual const char* named() const = 0;
    void run(const Model&, World& w) const override {
        act(w);
        w.quiet();
        w.checkBetween(named());
    }
};

// A number for a step: generated inside a property, given in a written sequence.
int arg(std::optional<int> given, int lo, int hi) {
    return given ? *given : *rc::gen::inRange(lo, hi);
}

#define STEP_NAME(text)                       \
    static constexpr const char* name = text; \
    const char* named() const override {      \
        return name;                          \
    }

// Someone writes; now and then a flood of messages, more than a page holds.
struct Send : Step {
    STEP_NAME("send")
    int place, from, more;
    explicit Send(std::optional<int> a = {}, std::optional<int> b = {}, std::optional<int> c = {})
        : place(arg(a, 0, 4)),
          from(arg(b, 1, 4)),
          more(c ? *c
                 : *rc::gen::weightedOneOf<int>(
                       {{12, rc::gen::just(0)}, {1, rc::gen::inRange(45, 61)}})) {}
    void act(World& w) const override {
        for (int i = 0; i <= more; ++i) w.add(from, places()[place]);
    }
    void show(std::ostream& os) const override {
        os << name << ' ' << place << ' ' << from << ' ' << more;
    }
};

struct Edit : Step {
    STEP_NAME("edit")
    int which;
    explicit Edit(std::optional<int> a = {}, std::optional<int> = {}) : which(arg(a, 0, 200)) {}
    void act(World& w) const override {
        ServerMessage* m = w.pick(which);
        if (!m) return;
        const qint64 now = w.clock.nowMs() / 1000;
        m->content = QStringLiteral("<p>m%1 edited at %2</p>").arg(m->id).arg(w.clock.nowMs());
        m->edited = now;
        QJsonObject e{{"type", "update_message"},
                      {"message_id", m->id},
                      {"message_ids", QJsonArray{m->id}},
                      {"user_id", m->sender},
                      {"rendered_content", m->content},
                      {"content", m->content},
                      {"edit_timestamp", now},
                      {"rendering_only", false},
                      {"flags", w.flagsOf(*m)}};
        w.tell(e);
    }
    void show(std::ostream& os) const override { os << name << ' ' << which; }
};

// The channel conversation open in the client, as the server spells it; none
// when a direct conversation or nothing is open.
std::optional<std::pair<qint64, QString>> openChannel(const World& w) {
    const ChannelNarrow* open = w.state->narrow ? w.state->narrow->channel() : nullptr;
    if (!open) return std::nullopt;
    return std::pair{open->streamId, open->topic};
}

// A moderator moves a message of a topic to another (change_one), it and
// the ones after it (change_later) or the whole topic (change_all).
void moveTopic(World& w, const ServerMessage& m, qint64 toStream, const QString& toTopic,
               int mode) {
    const qint64 fromStream = m.stream;
    const QString fromTopic = m.topic;
    const qint64 picked = m.id;
    if (toStream == fromStream && toTopic == fromTopic) return;
    QJsonArray ids;
    for (ServerMessage& o : w.messages) {
        if (o.dm || o.stream != fromStream ||
            o.topic.compare(fromTopic, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (mode == 0 && o.id != picked) continue;
        if (mode == 1 && o.id < picked) continue;
        ids.append(o.id);
    }
    for (const QJsonValue& id : ids) {
        ServerMessage& o = w.messages[id.toInteger()];
        o.stream = toStream;
        o.topic = toTopic;
    }
    const char* modes[] = {"change_one", "change_later", "change_all"};
    QJsonObject e{{"type", "update_message"},
                  {"message_id", ids.first()},
                  {"message_ids", ids},
                  {"user_id", me},
                  {"edit_timestamp", w.clock.nowMs() / 1000},
                  {"stream_id", fromStream},
                  {"orig_subject", fromTopic},
                  {"subject", toTopic},
                  {"propagate_mode", modes[mode]},
                  {"flags", QJsonArray()}};
    if (toStream != fromStream) e.insert("new_stream_id", toStream);
    w.syncUnread();
    w.tell(e);
}

// A moderator moves messages, or renames their topic (in letter case only,
// too: "to" 12 is the topic's own name with its first letter's case turned;
// 13 is the conversation open in the client).
struct Move : Step {
    STEP_NAME("move")
    int which, to;
    int mode;  // 0 change_one, 1 change_later, 2 change_all
    explicit Move(std::optional<int> a = {}, std::optional<int> b = {}, std::optional<int> c = {})
        : which(arg(a, 0, 200)), to(arg(b, 0, 14)), mode(arg(c, 0, 3)) {}
    void act(World& w) const override {
        ServerMessage* m = w.pick(which, true);
        if (!m) return;
        qint64 toStream = to >= 6 ? games : general;
        QString toTopic = topicsMovedTo[to % 6];
        if (to == 12) {
            toStream = m->stream;
            toTopic = m->topic;
            const QChar first = toTopic.front();
            toTopic[0] = first.isUpper() ? first.toLower() : first.toUpper();
        } else if (to == 13) {
            const auto open = openChannel(w);
            if (!open) return;
            std::tie(toStream, toTopic) = *open;
        }
        moveTopic(w, *m, toStream, toTopic, mode);
    }
    void show(std::ostream& os) const override {
        os << name << ' ' << which << ' ' << to << ' ' << mode;
    }
};

// A moderator moves messages of a conversation the client holds into the one
// it has open (or, with none open, into one of the places): the unread ones
// first, the newest first.
struct MoveIn : Step {
    STEP_NAME("movein")
    int which, mode, place;
    explicit MoveIn(std::optional<int> a = {}, std::optional<int> b = {}, std::optional<int> c = {})
        : which(a ? *a
                  : *rc::gen::weightedOneOf<int>({{6, rc::gen::just(0)},
                                                  {2, rc::gen::inRange(1, 4)},
                                                  {1, rc::gen::inRange(4, 60)}})),
          mode(arg(b, 0, 3)),
          place(arg(c, 0, 3)) {}
    void act(World& w) const override {
        std::pair<qint64, QString> target{places()[place].stream, places()[place].topic};
        if (const auto open = openChannel(w)) target = *open;
        const QString into = ChannelNarrow{target.first, QString(), target.second}.key();
        QList<const ServerMessage*> held;
        for (const ServerMessage& m : std::as_const(w.messages)) {
            const QString key = World::keyOf(m);
            if (!m.dm && key != into && w.state->messages.contains(key)) held.append(&m);
        }
        if (held.isEmpty()) return;
        std::sort(held.begin(), held.end(), [](const ServerMessage* a, const ServerMessage* b) {
            return a->read != b->read ? !a->read : a->id > b->id;
        });
        moveTopic(w, *held[which % held.size()], target.first, target.second, mode);
    }
    void show(std::ostream& os) const override {
        os << name << ' ' << which << ' ' << mode << ' ' << place;
    }
};

struct Rename : Step {
    STEP_NAME("rename")
    explicit Rename(std::optional<int> = {}, std::optional<int> = {}) {}
    void act(World& w) const override {
        const QString old = w.streamNames.value(games);
        const QString now = QStringLiteral("games-%1").arg(++w.renames);
        w.streamNames.insert(games, now);
        w.chat.renameStream(games, now);
        w.tell(QJsonObject{{"type", "stream"},
                           {"op", "update"},
                           {"stream_id", games},
                           {"name", old},
                           {"property", "name"},
                           {"value", now}});
    }
    void show(std::ostream& os) const override { os << name; }
};

// A message is deleted; now and then a moderator deletes it and the ones
// after it in its conversation at once (a flood, a page of them).
struct Delete : Step {
    STEP_NAME("delete")
    int which, more;
    explicit Delete(std::optional<int> a = {}, std::optional<int> b = {})
        : which(arg(a, 0, 200)),
          more(b ? *b
                 : *rc::gen::weightedOneOf<int>(
                       {{6, rc::gen::just(0)}, {1, rc::gen::inRange(1, 61)}})) {}
    void act(World& w) const override {
        ServerMessage* m = w.pick(which);
        if (!m) return;
        const QList<qint64> ids = w.runFrom(*m, 1 + more);
        QJsonObject e{{"type", "delete_message"},
                      {"message_ids", idArray(ids)},
                      {"message_type", m->dm ? "private" : "stream"}};
        if (!m->dm) {
            e.insert("stream_id", m->stream);
            e.insert("topic", m->topic);
        }
        for (qint64 id : ids) w.messages.remove(id);
        w.syncUnread();
        w.tell(e);
    }
    void show(std::ostream& os) const override { os << name << ' ' << which << ' ' << more; }
};

struct React : Step {
    STEP_NAME("react")
    int which, user, code;
    explicit React(std::optional<int> a = {}, std::optional<int> b = {}, std::optional<int> c = {})
        : which(arg(a, 0, 200)), user(arg(b, 1, 4)), code(arg(c, 0, 2)) {}
    void act(World& w) const override {
        ServerMessage* m = w.pick(which);
        if (!m) return;
        const std::pair<qint64, QString> r{user, emoji[code]};
        const bool add = !m->reactions.contains(r);
        if (add) {
            m->reactions.append(r);
        } else {
            m->reactions.removeAll(r);
        }
        w.tell(QJsonObject{{"type", "reaction"},
                           {"op", add ? "add" : "remove"},
                           {"message_id", m->id},
                           {"user_id", user},
                           {"emoji_name", "e" + r.second},
                           {"emoji_code", r.second},
                           {"reaction_type", "unicode_emoji"}});
    }
    void show(std::ostream& os) const override {
        os << name << ' ' << which << ' ' << user << ' ' << code;
    }
};

struct Star : Step {
    STEP_NAME("star")
    int which;
    explicit Star(std::optional<int> a = {}, std::optional<int> = {}) : which(arg(a, 0, 200)) {}
    void act(World& w) const override {
        ServerMessage* m = w.pick(which);
        if (!m) return;
        m->starred = !m->starred;
        w.setFlag(QJsonArray{m->id}, QStringLiteral("starred"), m->starred);
    }
    void show(std::ostream& os) const override { os << name << ' ' << which; }
};

// The member reads a message on another device.
struct ReadElsewhere : Step {
    STEP_NAME("read")
    int which;
    explicit ReadElsewhere(std::optional<int> a = {}, std::optional<int> = {})
        : which(arg(a, 0, 200)) {}
    void act(World& w) const override {
        ServerMessage* m = w.pick(which);
        if (!m || m->read) return;
        m->read = true;
        w.syncUnread();
        w.setFlag(QJsonArray{m->id}, QStringLiteral("read"), true);
    }
    void show(std::ostream& os) const override { os << name << ' ' << which; }
};

struct Open : Step {
    STEP_NAME("open")
    int place;
    explicit Open(std::optional<int> a = {}, std::optional<int> = {}) : place(arg(a, 0, 4)) {}
    void act(World& w) const override {
        if (w.state->phase != Phase::ready || w.state->signingOut) return;
        w.state->openNarrow(w.narrowOf(places()[place]));
    }
    void show(std::ostream& os) const override { os << name << ' ' << place; }
};

// The network catches up: every held answer goes out, in the order asked.
struct Flush : Step {
    STEP_NAME("flush")
    explicit Flush(std::optional<int> = {}, std::optional<int> = {}) {}
    void act(World& w) const override {
        while (!w.held.isEmpty()) {
            w.deliver(w.held.takeFirst(), false);
            w.quiet();
        }
    }
    void show(std::ostream& os) const override { os << name; }
};

// The member opens a conversation on a quick network: it and everything
// else on its way comes at once.
struct Visit : Step {
    STEP_NAME("visit")
    int place;
    explicit Visit(std::optional<int> a = {}, std::optional<int> = {}) : place(arg(a, 0, 4)) {}
    void act(World& w) const override {
        Open(place).act(w);
        w.quiet();
        Flush().act(w);
    }
    void show(std::ostream& os) const override { os << name << ' ' << place; }
};

struct Load : Step {
    STEP_NAME("load")
    int place;
    explicit Load(std::optional<int> a = {}, std::optional<int> = {}) : place(arg(a, 0, 4)) {}
    void act(World& w) const override {
        if (w.state->phase != Phase::ready || w.state->signingOut) return;
        w.state->load(w.narrowOf(places()[place]));
    }
    void show(std::ostream& os) const override { os << name << ' ' << place; }
};

struct LoadOlder : Step {
    STEP_NAME("older")
    int place;
    explicit LoadOlder(std::optional<int> a = {}, std::optional<int> = {}) : place(arg(a, 0, 4)) {}
    void act(World& w) const override {
        if (w.state->phase != Phase::ready || w.state->signingOut) return;
        w.state->loadOlder(w.narrowOf(places()[place]));
    }
    void show(std::ostream& os) const override { os << name << ' ' << place; }
};

// The member looks at a channel's members: those registration gave in part are fetched.
struct Members : Step {
    STEP_NAME("members")
    int stream;
    explicit Members(std::optional<int> a = {}, std::optional<int> = {}) : stream(arg(a, 0, 2)) {}
    void act(World& w) const override {
        if (w.state->phase != Phase::ready || w.state->signingOut) return;
        w.state->fetchMembers(stream == 0 ? general : games);
    }
    void show(std::ostream& os) const override { os << name << ' ' << stream; }
};

// Someone joins a channel, or leaves it if they were in.
struct Join : Step {
    STEP_NAME("join")
    int user, stream;
    explicit Join(std::optional<int> a = {}, std::optional<int> b = {})
        : user(arg(a, 2, 4)), stream(arg(b, 0, 2)) {}
    void act(World& w) const override {
        const qint64 id = stream == 0 ? general : games;
        QList<qint64>& in = w.subscribers[id];
        const bool add = !in.contains(user);
        if (add) {
            in.append(user);
            std::sort(in.begin(), in.end());
        } else {
            in.removeAll(user);
        }
        w.chat.setSubscribers(id, in);
        w.tell(QJsonObject{{"type", "subscription"},
                           {"op", add ? "peer_add" : "peer_remove"},
                           {"stream_ids", QJsonArray{id}},
                           {"user_ids", QJsonArray{user}}});
    }
    void show(std::ostream& os) const override { os << name << ' ' << user << ' ' << stream; }
};

// One held answer goes out (pages, topic and member lists, in any order), or fails.
struct Answer : Step {
    STEP_NAME("answer")
    int which, fail;
    explicit Answer(std::optional<int> a = {}, std::optional<int> b = {})
        : which(arg(a, 0, 100)), fail(b ? *b : *rc::gen::weightedElement<int>({{4, 0}, {1, 1}})) {}
    void act(World& w) const override {
        if (w.held.isEmpty()) return;
        w.deliver(w.held.takeAt(which % w.held.size()), fail);
    }
    void show(std::ostream& os) const override { os << name << ' ' << which << ' ' << fail; }
};

struct Expire : Step {
    STEP_NAME("expire")
    explicit Expire(std::optional<int> = {}, std::optional<int> = {}) {}
    void act(World& w) const override { w.chat.expireQueue(); }
    void show(std::ostream& os) const override { os << name; }
};

struct NetworkDown : Step {
    STEP_NAME("down")
    explicit NetworkDown(std::optional<int> = {}, std::optional<int> = {}) {}
    void act(World& w) const override { w.networkDown = true; }
    void show(std::ostream& os) const override { os << name; }
};

struct NetworkUp : Step {
    STEP_NAME("up")
    explicit NetworkUp(std::optional<int> = {}, std::optional<int> = {}) {}
    void act(World& w) const override { w.networkDown = false; }
    void show(std::ostream& os) const override { os << name; }
};

// The computer woke: the client registers again, quietly.
struct Wake : Step {
    STEP_NAME("wake")
    explicit Wake(std::optional<int> = {}, std::optional<int> = {}) {}
    void act(World& w) const override { w.state->wake(); }
    void show(std::ostream& os) const override { os << name; }
};

// The key is regenerated elsewhere; the next request meets the refusal.
struct Refuse : Step {
    STEP_NAME("refuse")
    explicit Refuse(std::optional<int> = {}, std::optional<int> = {}) {}
    void act(World& w) const override {
        w.chat.regenerateKey(email);
        w.tell(QJsonObject{{"type", "heartbeat"}});
    }
    void show(std::ostream& os) const override { os << name; }
};

struct SignIn : Step {
    STEP_NAME("signin")
    explicit SignIn(std::optional<int> = {}, std::optional<int> = {}) {}
    void act(World& w) const override {
        if (w.state->phase != Phase::signedOut) return;
        w.state->signIn(email, password);
    }
    void show(std::ostream& os) const override { os << name; }
};

struct Wait : Step {
    STEP_NAME("wait")
    int seconds;
    explicit Wait(std::optional<int> a = {}, std::optional<int> = {}) : seconds(arg(a, 1, 13)) {}
    void act(World& w) const override { w.clock.advance(seconds * 1000); }
    void show(std::ostream& os) const override { os << name << ' ' << seconds; }
};

// ---- The member's window and read marks -------------------------------------------------
// The window going to the background and back, the member marking a channel
// read from its menu or a message unread on another device, and the server
// refusing read marks for a while.

struct Background : Step {
    STEP_NAME("background")
    bool back;
    explicit Background(std::optional<int> a = {}, std::optional<int> = {})
        : back(arg(a, 0, 2) == 1) {}
    void act(World& w) const override { w.state->setForeground(back); }
    void show(std::ostream& os) const override { os << name << ' ' << int(back); }
};

// "Mark as read" on a channel: never-shown messages are read too.
struct MarkRead : Step {
    STEP_NAME("markread")
    int place;
    explicit MarkRead(std::optional<int> a = {}, std::optional<int> = {}) : place(arg(a, 0, 3)) {}
    void act(World& w) const override {
        if (w.state->phase != Phase::ready || w.state->signingOut || !w.state->snapshot) return;
        const Place& p = places()[place];
        const ChannelNarrow channel{p.stream, w.streamNames.value(p.stream), p.topic};
        for (qint64 id : w.state->snapshot->unread.value(channel.key())) {
            w.markedFromMenu.insert(id);
            w.unreadUnseen.remove(id);
        }
        w.state->markReadIn(channel);
    }
    void show(std::ostream& os) const override { os << name << ' ' << place; }
};

// The member marks a message unread on another device.
struct UnreadElsewhere : Step {
    STEP_NAME("unread")
    int which;
    explicit UnreadElsewhere(std::optional<int> a = {}, std::optional<int> = {})
        : which(arg(a, 0, 200)) {}
    void act(World& w) const override {
        ServerMessage* m = w.pick(which);
        if (!m || !m->read || m->sender == me) return;
        m->read = false;
        // What the client marked before is overruled, refused or not, sent or still to send.
        w.askedRead.remove(m->id);
        w.marksFailed.remove(m->id);
        w.marksRefused.remove(m->id);
        w.unreadAgain.insert(m->id);
        w.unreadUnseen.insert(m->id);
        w.unreadHeard.remove(m->id);
        w.syncUnread();
        QJsonObject details{{"type", m->dm ? "private" : "stream"}, {"mentioned", false}};
        if (m->dm) {
            details.insert("user_ids", QJsonArray{ben});
        } else {
            details.insert("stream_id", m->stream);
            details.insert("topic", m->topic);
        }
        w.tell(QJsonObject{{"type", "update_message_flags"},
                           {"op", "remove"},
                           {"operation", "remove"},
                           {"flag", "read"},
                           {"messages", QJsonArray{m->id}},
                           {"message_details", QJsonObject{{QString::number(m->id), details}}},
                           {"all", false}});
    }
    void show(std::ostream& os) const override { os << name << ' ' << which; }
};

// The server refuses read marks from now on (a 4xx), or accepts them again.
struct RefuseMarks : Step {
    STEP_NAME("refusemarks")
    bool refuse;
    explicit RefuseMarks(std::optional<int> a = {}, std::optional<int> = {})
        : refuse(arg(a, 0, 2) == 1) {}
    void act(World& w) const override { w.refusingMarks = refuse; }
    void show(std::ostream& os) const override { os << name << ' ' << int(refuse); }
};

#define STEPS                                                                                  \
    Send, Edit, Move, MoveIn, Rename, Delete, React, Star, ReadElsewhere, Open, Visit, Load,   \
        LoadOlder, Members, Join, Answer, Flush, Expire, NetworkDown, NetworkUp, Wake, Refuse, \
        SignIn, Wait, Background, MarkRead, UnreadElsewhere, RefuseMarks
// The steps as a run draws them: one listed twice comes twice as often, so
// that caches fill and are moved into (the open conversation too, from
// another one held), emptied and read again more often than the session is
// torn down under them.
#define DRAWN_STEPS \
    STEPS, Open, Visit, Load, Answer, Answer, Send, Move, MoveIn, MoveIn, MoveIn, Delete

// A written sequence ("send 0 2; answer 0 0; ..."), as a failure prints it; a
// number left out is 0.
template <typename S>
bool parseOne(const QString& word, const QList<int>& args,
              std::vector<std::shared_ptr<const Command>>& out) {
    if (word != QLatin1String(S::name)) return false;
    const auto at = [&](int i) { return std::optional<int>(i < args.size() ? args[i] : 0); };
    if constexpr (std::is_constructible_v<S, std::optional<int>, std::optional<int>,
                                          std::optional<int>>) {
        out.push_back(std::make_shared<S>(at(0), at(1), at(2)));
    } else {
        out.push_back(std::make_shared<S>(at(0), at(1)));
    }
    return true;
}

template <typename... S>
std::vector<std::shared_ptr<const Command>> parse(const QString& text) {
    std::vector<std::shared_ptr<const Command>> out;
    for (const QString& part : text.split(u';', Qt::SkipEmptyParts)) {
        QStringList words = part.simplified().split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        const QString word = words.takeFirst();
        QList<int> args;
        for (const QString& a : words) args.append(a.toInt());
        if (!(parseOne<S>(word, args, out) || ...)) qFatal("unknown step %s", qPrintable(word));
    }
    return out;
}

QString shown(const QStringList& failures) {
    return failures.join(u'\n');
}

}  // namespace

class TestAppStateModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Each case logs its failed loads; the log is of no use here.
        AppLog::instance().clear();
        // A fixed seed and few cases for the suite; a longer run from a new seed otherwise.
        zendrel::test::useModelRuns(6, 30, 8505);
    }

    void theClientAgreesWithTheServer() {
        const bool held = rc::check("the client's copy equals the server's", [] {
            const Model start;
            const auto steps =
                *rc::state::gen::commands(start, rc::state::gen::execOneOfWithArgs<DRAWN_STEPS>());
            World w;
            rc::state::runAll(steps, start, w);
            const QStringList failures = w.settle();
            if (qEnvironmentVariableIsSet("ZENDREL_MODEL_TRACE")) {
                std::ostringstream shown;
                for (const auto& step : steps) {
                    step->show(shown);
                    shown << "; ";
                }
                qInfo("case: %s => %s", shown.str().c_str(), qPrintable(failures.join(u'/')));
            }
            if (!failures.isEmpty()) RC_FAIL(shown(failures).toStdString());
        });
        QVERIFY(held);
    }

    // Sequences the property found once.
    void foundSequences_data() {
        QTest::addColumn<QString>("steps");
        QTest::newRow("nothing happens") << "";
        QTest::newRow("a message heard while the first page failed, moved away before it came")
            << "open 1; send 1 2 0; down; delete 0 0; answer 0 1; answer 0 1; move 0 0 1; up; load "
               "1";
        QTest::newRow("a message moved into a conversation cached whole, older than its first")
            << "load 0; send 0 1 0; answer 7 0; move 0 0 0";
        QTest::newRow("a cached page emptied by a move, older messages left behind")
            << "load 1; move 102 0 1";
        QTest::newRow("a message renamed in letter case, then moved back by its old spelling")
            << "load 0; move 0 12 0; load 1; open 2; answer 90 0; move 0 1 0";
        QTest::newRow("a message heard in the open conversation before its page, moved on")
            << "open 1; down; edit 0; send 1 2 0; move 0 0 1";
        QTest::newRow("a topic added while the list is on its way") << "send 0 1";
        QTest::newRow("a message moved in while the first page is on its way")
            << "open 0; move 0 0 0";
        QTest::newRow("a deletion heard while the first page is on its way")
            << "delete 0; move 1 0 0; load 0; delete 13";
        QTest::newRow("a message sent and deleted while the first page is on its way")
            << "move 6 0 0; load 0; send 0 1; delete 7";
        QTest::newRow("a page of the old registration lands after the new one") << "load 0; wake";
        QTest::newRow("a page asked before the queue expired answers first")
            << "open 0; expire; send 0 2; answer 0 0; answer 0 0";
        QTest::newRow("a failed load") << "load 0; answer 0 1";
        QTest::newRow("a sign-in while the refused key is forgotten") << "refuse; signin; wait 2";
        QTest::newRow("a new topic in a stream no server shows") << "send 2 2";
        QTest::newRow("the open conversation's last unread message moved out")
            << "send 2 2; open 2; move 11 0 0";
        QTest::newRow("a topic added while the queue was expired") << "down; expire; send 0 1";
        QTest::newRow("someone leaves while the members are on their way") << "members 0; join 2 0";
        QTest::newRow("a topic emptied when its list was read, then named again")
            << "send 0 1 0; move 5 1 0; expire; move 0 0 0";
        QTest::newRow("opened while its first page is on its way") << "send 1 2 0; load 1; open 1";
        QTest::newRow("opened, its first page failing") << "send 0 2 0; open 0; expire";
        QTest::newRow("a read mark that failed, then a new connection")
            << "expire; send 0 2 0; open 1; open 0; members 0; down; answer 8 0; open 1; wake";
        QTest::newRow("an older topic list lands before the newer one")
            << "send 0 1 0; expire; wake; open 0; move 29 1 0; expire; move 0 0 0; expire";
        QTest::newRow("a message moved away in the batch that brought it to the open conversation")
            << "load 0; wake; open 2; move 0 0 0; wake; send 2 2 0; down; answer 0 0; move 65 0 0";
        QTest::newRow("left before its first page came") << "open 0; send 2 2 0; open 2";
        QTest::newRow("opened, its first page failed") << "send 0 2 0; open 0; answer 1 1";
        QTest::newRow("a message arriving while the first page is on its way")
            << "open 0; send 0 2 0";
        QTest::newRow("an older page lands after the newest one was read again")
            << "open 1; send 1 1 0; answer 3 0; load 1; older 1";
        QTest::newRow("a message marked where it arrived, its cache read again in the same batch")
            << "down; delete 0 0; up; load 0; send 0 2 0; move 0 0 0; open 0";
        QTest::newRow("marked read from the menu, then unread elsewhere again")
            << "move 0 8 1; unread 2; markread 2; unread 57";
        QTest::newRow("a read mark still to send, the message read and unread elsewhere meanwhile")
            << "send 0 2 0; down; markread 0; up; read 5; unread 5; wait 12";
        QTest::newRow("an older message marked unread elsewhere as its conversation opens")
            << "open 1; unread 100";
        QTest::newRow("a message moved into the open conversation from one held, left unread")
            << "visit 1; wake; send 1 2 0; visit 0; movein 0 0 0";
        if (qEnvironmentVariableIsSet("ZENDREL_MODEL_STEPS"))
            QTest::newRow("given") << qEnvironmentVariable("ZENDREL_MODEL_STEPS");
    }

    void foundSequences() {
        QFETCH(QString, steps);
        const auto sequence = parse<STEPS>(steps);
        World w;
        const Model model;
        for (const auto& step : sequence) step->run(model, w);
        QCOMPARE(shown(w.settle()), QString());
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStateModel)

}  // namespace test_app_state_model

#include "test_app_state_model.moc"
