/*
 * Keeps game sessions, "open to play" notes and game proposals in memory and answers the requests
 * about them. route() sends proposal paths to proposals() and handles the rest itself, passing
 * actions on a single session to sessionAction(). Stored records hold only what was entered or
 * decided. What a member sees, such as a session's state, the player counts or who may edit, is
 * worked out by sessionJson() and proposalJson() for the one asking. Names and friendships come
 * from two callbacks. Sessions and proposals draw their ids from one counter.
 */
#include "dev_lfg.h"

#include "dev_answers.h"

#include <QJsonArray>
#include <QUrl>

namespace zendrel::dev {

using test::HttpAnswer;
using test::HttpRecord;

namespace {

const QString lfgRoot = QStringLiteral("/api/lfg");
const QString proposalsRoot = QStringLiteral("/api/proposals");
constexpr qint64 hour = 3600000;

// Sent to the client along with the proposals and used to check a new status, so a status missing
// here can't be set.
const QStringList statuses = {
    QStringLiteral("proposed"),  QStringLiteral("gathering"), QStringLiteral("review"),
    QStringLiteral("approved"),  QStringLiteral("preparing"), QStringLiteral("testing"),
    QStringLiteral("available"), QStringLiteral("declined"),  QStringLiteral("archived")};

// Games on the network's own servers, by slug.
const QList<QPair<QString, QString>> hostedGames = {
    {QStringLiteral("Minecraft: Vanilla SMP"), QStringLiteral("vanilla-smp")},
    {QStringLiteral("DayZ"), QStringLiteral("dayz")},
    {QStringLiteral("The Isle"), QStringLiteral("the-isle")}};
// These have no server of the network behind them, so listing() sends them by name alone, without
// a slug.
const QStringList otherGames = {QStringLiteral("Sea of Thieves"),
                                QStringLiteral("League of Legends"), QStringLiteral("Helldivers 2"),
                                QStringLiteral("Valorant")};

}  // namespace

// The clock is kept by reference and has to outlive this object. seed() runs in the body, after
// the members are set, because it reads the clock.
DevLfg::DevLfg(Clock& clock, std::function<QString(qint64)> nameOf,
               std::function<bool(qint64, qint64)> isFriend)
    : _clock(clock), _nameOf(std::move(nameOf)), _isFriend(std::move(isFriend)) {
    seed();
}

// The slash is part of the test, so "/api/lfgx" is not taken for a path below "/api/lfg". route()
// compares the proposals prefix without that slash and so relies on this check having been made
// first.
bool DevLfg::owns(const QString& path) {
    return path == lfgRoot || path.startsWith(lfgRoot + u'/') || path == proposalsRoot ||
           path.startsWith(proposalsRoot + u'/');
}

// The three sessions give three different derived states: the first has no start time and free
// places, the second has 4 of 4 places taken, and the third has no limit and starts in 50 hours.
// That makes them recruiting, full and scheduled.
void DevLfg::seed() {
    const qint64 now = _clock.nowMs();
    const auto add = [&](qint64 host, QJsonObject fields, QList<Person> people) {
        Session s;
        s.id = ++_nextId;
        s.host = host;
        s.fields = std::move(fields);
        s.people = std::move(people);
        _sessions.append(s);
    };
    add(3,
        {{"game", "Minecraft: Vanilla SMP"},
         {"server_slug", "vanilla-smp"},
         {"title", "Building the river bridge"},
         {"starts_at", QJsonValue()},
         {"duration_min", 120},
         {"capacity", 6},
         {"voice_room", "zendrel-gaming-network-lounge"},
         {"voice", true},
         {"beginners", true},
         {"visibility", "members"},
         {"kind", "session"},
         {"repeat", ""},
         {"description", "Finishing the stone bridge over the big river, then a nether trip."},
         {"requirements", "Bring a stack of stone bricks."},
         {"join_info", "Server: smp.zendrel.test, ask Mira for a TP."}},
        {{3, QStringLiteral("joined")},
         {4, QStringLiteral("joined")},
         {6, QStringLiteral("interested")}});
    add(4,
        {{"game", "Sea of Thieves"},
         {"server_slug", ""},
         {"title", "Gold hoarders run"},
         {"starts_at", now + 3 * hour},
         {"duration_min", 90},
         {"capacity", 4},
         {"voice_room", ""},
         {"voice", true},
         {"beginners", false},
         {"visibility", "public"},
         {"kind", "session"},
         {"repeat", ""},
         {"description", "A few voyages, sloop or brig depending on who shows up."},
         {"requirements", ""},
         {"join_info", "Add Tomas on Xbox: TomasV."}},
        {{4, QStringLiteral("joined")},
         {7, QStringLiteral("joined")},
         {8, QStringLiteral("joined")},
         {9, QStringLiteral("joined")}});
    add(2,
        {{"game", "DayZ"},
         {"server_slug", "dayz"},
         {"title", "Community night: coastal convoy"},
         {"starts_at", now + 50 * hour},
         {"duration_min", 180},
         {"capacity", 0},
         {"voice_room", ""},
         {"voice", false},
         {"beginners", true},
         {"visibility", "public"},
         {"kind", "event"},
         {"repeat", "weekly"},
         {"description", "Everyone meets at Chernogorsk and drives north together."},
         {"requirements", ""},
         {"join_info", ""}},
        {{2, QStringLiteral("joined")}, {1, QStringLiteral("interested")}});
    // Expiry times are absolute, counted from the clock at start-up, so these notes drop out of
    // the listing after 4 and 2 hours.
    _open.append({6, QStringLiteral("Helldivers 2"), QStringLiteral("Difficulty 7+, with mics"),
                  QStringLiteral("members"), now + 4 * hour});
    _open.append(
        {7, QStringLiteral("Valorant"), QString(), QStringLiteral("members"), now + 2 * hour});
    _proposals.append({++_nextId,
                       6,
                       QStringLiteral("Valheim"),
                       QStringLiteral("vanilla"),
                       QStringLiteral("pve"),
                       QStringLiteral("A dedicated world for a slow, cosy run."),
                       QStringLiteral("gathering"),
                       QString(),
                       {6, 7, 8}});
    _proposals.append({++_nextId,
                       8,
                       QStringLiteral("Rust"),
                       QStringLiteral("modded"),
                       QStringLiteral("pvp"),
                       QString(),
                       QStringLiteral("review"),
                       QStringLiteral("We are looking at hosting costs."),
                       {8}});
}

// Turns a stored session into the view of one member. It starts from a copy of the entered fields
// and writes the computed keys over it, so an "id", "host" or "state" that came in with a request
// body doesn't get through.
QJsonObject DevLfg::sessionJson(const Session& s, qint64 me, bool staff) const {
    QJsonObject o = s.fields;
    o.insert("id", s.id);
    const QString slug = o.value("server_slug").toString();
    o.insert("hosted", !slug.isEmpty());
    // The client gets null for a game without a server, whether the slug was empty or missing.
    if (slug.isEmpty()) o.insert("server_slug", QJsonValue());
    qint64 players = 0;
    qint64 interested = 0;
    QJsonArray people;
    std::optional<QString> mine;
    // One pass counts the people, lists them and finds the asking member's own entry. Any state
    // other than "interested" counts as a player.
    for (const Person& p : s.people) {
        (p.state == QLatin1String("interested") ? interested : players)++;
        people.append(QJsonObject{{"id", p.id}, {"name", _nameOf(p.id)}, {"state", p.state}});
        if (p.id == me) mine = p.state;
    }
    const qint64 capacity = o.value("capacity").toInteger();
    QString state = s.state;
    // A stored state, "over" or "cancelled", wins. Otherwise the order of the tests decides: a
    // full session is "full" even if it starts in ten minutes, and a capacity of 0 means no limit.
    if (state.isEmpty()) {
        const QJsonValue start = o.value("starts_at");
        if (capacity > 0 && players >= capacity)
            state = QStringLiteral("full");
        else if (start.isNull() || start.isUndefined())
            state = QStringLiteral("recruiting");
        else if (start.toInteger() - _clock.nowMs() < hour)
            state = QStringLiteral("starting_soon");
        else
            state = QStringLiteral("scheduled");
    }
    o.insert("state", state);
    o.insert("players", players);
    o.insert("interested", interested);
    o.insert("participants", people);
    o.insert("host", QJsonObject{{"id", s.host}, {"name", _nameOf(s.host)}});
    o.insert("host_is_friend", s.host != me && _isFriend(s.host, me));
    o.insert("mine", mine ? QJsonValue(*mine) : QJsonValue());
    // Has to be set before the text is blanked below, so that somebody who hasn't joined still
    // learns that there is something to see.
    o.insert("has_join_info", !o.value("join_info").toString().isEmpty());
    // The host sees the join details even without an entry among the people. Being only interested
    // is not enough.
    const bool in = s.host == me || mine == QLatin1String("joined");
    if (!in) o.insert("join_info", QString());
    // The stored value is a plain room name; the client gets an object instead, which is empty
    // when there is no room.
    const QString room = o.value("voice_room").toString();
    o.insert("voice_room", room.isEmpty()
                               ? QJsonObject()
                               : QJsonObject{{"name", room}, {"title", QStringLiteral("Lounge")}});
    o.insert("can_edit", s.host == me || staff);
    o.insert("url", QStringLiteral("/lfg?s=%1").arg(s.id));
    return o;
}

// Not const because it first throws out the notes that have run out; a note goes at the very
// millisecond it expires. Sessions that have ended stay stored and are only left out of the
// answer.
QJsonObject DevLfg::listing(qint64 me, bool staff) {
    const qint64 now = _clock.nowMs();
    _open.erase(std::remove_if(_open.begin(), _open.end(),
                               [now](const Open& o) { return o.expiresAt <= now; }),
                _open.end());
    QJsonArray sessions;
    for (const Session& s : _sessions) {
        if (s.state.isEmpty()) sessions.append(sessionJson(s, me, staff));
    }
    QJsonArray open;
    for (const Open& o : _open) {
        const bool friends = _isFriend(o.userId, me);
        // Only the "friends" setting hides a note, and never from its own author. Any other value
        // shows it to all members.
        if (o.userId != me && o.visibility == QLatin1String("friends") && !friends) continue;
        QJsonObject e{{"game", o.game},
                      {"note", o.note},
                      {"expires_at", o.expiresAt},
                      {"visibility", o.visibility},
                      {"user", QJsonObject{{"id", o.userId}, {"name", _nameOf(o.userId)}}}};
        if (o.userId == me) e.insert("mine", true);
        if (friends) e.insert("friend", true);
        open.append(e);
    }
    QJsonArray hosted;
    for (const auto& [name, slug] : hostedGames)
        hosted.append(QJsonObject{{"name", name}, {"server_slug", slug}});
    QJsonArray other;
    for (const QString& name : otherGames) other.append(QJsonObject{{"name", name}});
    return {{"ok", true},           {"sessions", sessions},
            {"open_to_play", open}, {"hosted", hosted},
            {"other", other},       {"me", QJsonObject{{"administrator", staff}}}};
}

// Finds a running session by the id in the path. Text that isn't a number and sessions that have
// ended both give null, so no action can reach a session once it is over. The pointer leads into
// _sessions and must not be kept across an append.
DevLfg::Session* DevLfg::session(const QString& segment) {
    bool ok = false;
    const qint64 id = QUrl::fromPercentEncoding(segment.toUtf8()).toLongLong(&ok);
    if (!ok) return nullptr;
    for (Session& s : _sessions) {
        if (s.id == id && s.state.isEmpty()) return &s;
    }
    return nullptr;
}

HttpAnswer DevLfg::sessionAction(qint64 me, bool staff, Session& s, const QString& action,
                                 const QJsonObject& body) {
    // The position of a person in this session, or -1. Both returns have the same type, which a
    // lambda without a stated return type requires.
    const auto at = [&s](qint64 id) {
        for (qsizetype i = 0; i < s.people.size(); ++i) {
            if (s.people[i].id == id) return i;
        }
        return qsizetype(-1);
    };
    if (action == QLatin1String("join")) {
        const QString state = body.value("state").toString();
        if (state != QLatin1String("joined") && state != QLatin1String("interested"))
            return accountError(QStringLiteral("Say joined or interested."), 400);
        // Asks sessionJson() so that "full" means the same here as in the listing. With 4 of 4
        // places taken, a new "joined" gets 409 while "interested" is still accepted.
        const QJsonObject now = sessionJson(s, me, staff);
        if (state == QLatin1String("joined") && now.value("state") == QLatin1String("full"))
            return accountError(QStringLiteral("It's full."), 409);
        const qsizetype i = at(me);
        // Changes the entry if there is one, so a person is listed once and moves between
        // interested and joined.
        if (i >= 0)
            s.people[i].state = state;
        else
            s.people.append({me, state});
        return accountOk();
    }
    if (action == QLatin1String("leave")) {
        const qsizetype i = at(me);
        // The host stays on the list. A leave from the host or from somebody who isn't there
        // changes nothing and is still answered with ok.
        if (i >= 0 && me != s.host) s.people.removeAt(i);
        return accountOk();
    }
    const bool manage = me == s.host || staff;
    if (action == QLatin1String("complete")) {
        if (me != s.host) return accountError(QStringLiteral("Only the host can end it."), 403);
        // Any stored state ends the session: listing() leaves it out and session() no longer finds
        // it, so a second "complete" or "cancel" gets 404.
        s.state = QStringLiteral("over");
        return accountOk();
    }
    if (action == QLatin1String("cancel")) {
        if (!manage) return accountError(QStringLiteral("Not yours to cancel."), 403);
        s.state = QStringLiteral("cancelled");
        return accountOk();
    }
    if (action == QLatin1String("invite")) {
        QJsonArray invited;
        for (const QJsonValue& v : body.value("user_ids").toArray()) {
            const qint64 id = v.toInteger();
            // Skips people who aren't friends, were invited before or are already in, without an
            // error. An id sent twice is skipped the second time, as the first has just been
            // added. The answer names only the new ones.
            if (!_isFriend(id, me) || s.invited.contains(id) || at(id) >= 0) continue;
            s.invited.append(id);
            invited.append(id);
        }
        return accountOk({{"invited", invited}});
    }
    return accountError(QStringLiteral("No such action."), 404);
}

// Expects a path that owns() accepts. The root and "/open" are handled first, since the code after
// them reads the first segment as a session id.
HttpAnswer DevLfg::route(qint64 me, bool staff, const HttpRecord& r) {
    if (r.path.startsWith(proposalsRoot)) return proposals(me, staff, r);
    const QJsonObject body = r.json().toObject();
    // Sent without accountOk() because listing() already puts "ok" into its object.
    if (r.path == lfgRoot && r.method == "GET") return HttpAnswer::json(listing(me, staff));
    if (r.path == lfgRoot && r.method == "POST") {
        if (body.value("game").toString().trimmed().isEmpty())
            return accountError(QStringLiteral("Pick a game."), 400);
        Session s;
        s.id = ++_nextId;
        s.host = me;
        s.fields = body;
        // The creator is entered as a player at once, so a new session counts one of its places as
        // taken.
        s.people.append({me, QStringLiteral("joined")});
        _sessions.append(s);
        return accountOk({{"id", s.id}});
    }
    if (r.path == lfgRoot + QStringLiteral("/open")) {
        const QString game = body.value("game").toString();
        // Removes the member's earlier note for the same game. For DELETE that is the whole job;
        // for PUT it means the new note replaces the old one.
        _open.erase(std::remove_if(_open.begin(), _open.end(),
                                   [&](const Open& o) { return o.userId == me && o.game == game; }),
                    _open.end());
        if (r.method == "DELETE") return accountOk();
        if (r.method != "PUT") return accountError(QStringLiteral("Method not allowed."), 405);
        if (game.trimmed().isEmpty()) return accountError(QStringLiteral("Pick a game."), 400);
        // Missing hours read as 0 and become 1, and 48 becomes 24. With 3 the note expires
        // 10,800,000 ms from now.
        const qint64 hours = std::clamp<qint64>(body.value("hours").toInteger(), 1, 24);
        _open.prepend({me, game, body.value("note").toString(), body.value("visibility").toString(),
                       _clock.nowMs() + hours * hour});
        return accountOk();
    }
    // "/api/lfg/5/join" gives the parts "5" and "join". For the bare root with another method the
    // rest is empty, which is no number, so it ends in the 404 below.
    const QStringList parts = r.path.mid(lfgRoot.size() + 1).split(u'/');
    Session* s = session(parts.value(0));
    if (!s) return accountError(QStringLiteral("That session is over."), 404);
    if (parts.size() == 1 && r.method == "PATCH") {
        if (me != s->host && !staff)
            return accountError(QStringLiteral("Not yours to change."), 403);
        // The body replaces all the entered fields, so a key left out of it is gone afterwards.
        // Id, host, people and invitations are stored outside the fields and stay.
        s->fields = body;
        return accountOk();
    }
    if (parts.size() == 2 && r.method == "POST")
        return sessionAction(me, staff, *s, parts[1], body);
    return accountError(QStringLiteral("Not found."), 404);
}

// Sends the number of interested members, not who they are, and tells the asking member only
// whether they are among them. A declined or archived proposal is marked as no longer open.
QJsonObject DevLfg::proposalJson(const Proposal& p, qint64 me, bool staff) const {
    return {
        {"id", p.id},
        {"game", p.game},
        {"status", p.status},
        {"interested", p.interested.size()},
        {"modded", p.modded},
        {"pvp", p.pvp},
        {"proposer", QJsonObject{{"name", _nameOf(p.proposer)}}},
        {"description", p.description},
        {"staff_note", p.staffNote},
        {"open", p.status != QLatin1String("declined") && p.status != QLatin1String("archived")},
        {"mine", p.interested.contains(me)},
        {"can_decide", staff}};
}

// Handles the list, a new proposal, a member's interest and the staff's decision. The id is looked
// up before the method is checked, so an unknown one gets 404 whatever was asked of it.
HttpAnswer DevLfg::proposals(qint64 me, bool staff, const HttpRecord& r) {
    const QJsonObject body = r.json().toObject();
    if (r.path == proposalsRoot && r.method == "GET") {
        QJsonArray list;
        for (const Proposal& p : _proposals) list.append(proposalJson(p, me, staff));
        return accountOk({{"proposals", list}, {"statuses", QJsonArray::fromStringList(statuses)}});
    }
    if (r.path == proposalsRoot && r.method == "POST") {
        const QString game = body.value("game").toString().trimmed();
        if (game.isEmpty()) return accountError(QStringLiteral("Say which game."), 400);
        for (Proposal& p : _proposals) {
            // A second proposal for the same game becomes interest in the first one. Case doesn't
            // matter: "rust" finds the seeded "Rust". The answer gives that proposal's id, and the
            // other details sent are not used.
            if (p.game.compare(game, Qt::CaseInsensitive) == 0) {
                if (!p.interested.contains(me)) p.interested.append(me);
                return accountOk({{"existing", true}, {"id", p.id}});
            }
        }
        // The proposer is the first one interested, so a new proposal starts with a count of 1.
        _proposals.append({++_nextId,
                           me,
                           game,
                           body.value("modded").toString(),
                           body.value("pvp").toString(),
                           body.value("description").toString(),
                           QStringLiteral("proposed"),
                           QString(),
                           {me}});
        // The counter still holds the id that was given out just above.
        return accountOk({{"id", _nextId}});
    }
    const QStringList parts = r.path.mid(proposalsRoot.size() + 1).split(u'/');
    bool ok = false;
    const qint64 id = QUrl::fromPercentEncoding(parts.value(0).toUtf8()).toLongLong(&ok);
    Proposal* found = nullptr;
    for (Proposal& p : _proposals) {
        // When the segment is not a number, ok is false and nothing matches, so the text can't
        // pass for id 0.
        if (ok && p.id == id) found = &p;
    }
    if (!found) return accountError(QStringLiteral("No such request."), 404);
    if (parts.size() == 2 && parts[1] == QLatin1String("interest") && r.method == "POST") {
        // Removing first and then adding keeps a member on the list at most once, however often
        // the request is repeated. A missing "on" reads as false and takes the interest back.
        found->interested.removeAll(me);
        if (body.value("on").toBool()) found->interested.append(me);
        return accountOk();
    }
    if (parts.size() == 1 && r.method == "PATCH") {
        if (!staff) return accountError(QStringLiteral("Only staff decide."), 403);
        const QString status = body.value("status").toString();
        // Any listed status may follow any other; no order between them is enforced. The staff
        // note is not touched by this.
        if (!statuses.contains(status)) return accountError(QStringLiteral("No such status."), 400);
        found->status = status;
        return accountOk();
    }
    return accountError(QStringLiteral("Not found."), 404);
}

}  // namespace zendrel::dev
