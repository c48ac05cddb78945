/*
 * Answers the client's voice requests from two in-memory stores: the rooms, whose seeded seats are
 * filled at construction, and the live calls, one room per user with the time last heard. Token
 * requests and heartbeats write a live call, leaving or silence removes it, and the room list
 * merges both stores when asked. route() serves the client's own requests and act() a moderator's,
 * which also reach the person concerned through a hook. Separately, heard() turns a two-person
 * message into a delayed ring(), which posts a link to a freshly named room; that room is never
 * listed, yet token() admits people to it.
 */
#include "dev_voice.h"

#include "config.h"
#include "dev_answers.h"
#include "support/call_room_double.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace zendrel::dev {

using test::HttpAnswer;
using test::HttpRecord;

namespace {

const QString kVoiceOff = QStringLiteral("Voice is unavailable on the local network.");
const QString kRooms = QStringLiteral("/api/auth/zulip-call/rooms");

// How long a person asked to "ring me" takes to ring back.
constexpr qint64 ringBackMs = 2000;

// Lowercases the name and turns each run of characters other than ASCII letters and digits into
// one dash, then strips dashes at the ends: "Mira's  Room!" gives "mira-s-room", "Café" gives
// "caf". A name with nothing usable, such as "!!!", gives an empty slug, which the create request
// refuses. The cut to 60 keeps the slug within the 100 characters token() accepts.
QString slugOf(const QString& name) {
    QString slug;
    for (const QChar c : name.toLower()) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            slug += c;
        else if (!slug.endsWith(u'-'))
            slug += u'-';
    }
    while (slug.startsWith(u'-')) slug.remove(0, 1);
    while (slug.endsWith(u'-')) slug.chop(1);
    return slug.left(60);
}

}  // namespace

// The clock is held by reference, so it must outlive this object. Of the hooks only tell may be
// left empty; the others are called without a check.
DevVoice::DevVoice(Clock& clock, Hooks hooks) : _clock(clock), _hooks(std::move(hooks)) {
    seed();
}

DevVoice::~DevVoice() = default;

// Needs at least two entries in servers. The order here is the order clients see, since rooms()
// numbers positions by it. The squad room is full because its limit of 4 meets four seated people,
// one of them server-muted.
void DevVoice::seed() {
    const QString network = servers[0].slug;
    const QString makers = servers[1].slug;
    // Mira and Tomas talk in the network's lounge; the squad room is full; the
    // makers' lounge is quiet, and Ada keeps a workbench room of her own there.
    _rooms = {
        Room{network + QStringLiteral("-lounge"),
             QStringLiteral("Lounge"),
             network,
             QStringLiteral("Voice"),
             0,
             QStringLiteral("Patch night, come say hi"),
             {3, 4},
             {},
             0},
        Room{network + QStringLiteral("-squad"),
             QStringLiteral("Squad"),
             network,
             QStringLiteral("Voice"),
             4,
             {},
             {2, 6, 7, 8},
             {8},
             0},
        Room{makers + QStringLiteral("-lounge"),
             QStringLiteral("Lounge"),
             makers,
             QStringLiteral("Voice"),
             0,
             {},
             {},
             {},
             0},
        Room{makers + QStringLiteral("-workbench"),
             QStringLiteral("Workbench"),
             makers,
             QStringLiteral("Voice"),
             2,
             {},
             {},
             {},
             1},
    };
}

// The pointer goes into _rooms, so it holds only until a room is added or removed. The match is
// exact, so callers bring the slug into its stored form first.
DevVoice::Room* DevVoice::room(const QString& slug) {
    for (Room& r : _rooms) {
        if (r.slug == slug) return &r;
    }
    return nullptr;
}

// A live call wins over a seeded seat, and silent calls are dropped first so that a stale one
// can't hide the seat. Someone in a room that isn't listed, such as one made by ring(), gives
// null.
DevVoice::Room* DevVoice::roomOf(qint64 userId) {
    dropSilent();
    if (const auto live = _live.constFind(userId); live != _live.constEnd())
        return room(live->room);
    for (Room& r : _rooms) {
        if (r.people.contains(userId)) return &r;
    }
    return nullptr;
}

// The target must be in a listed room before the action is even looked at, so an unknown action on
// an absent person answers 404, not 400. Each refusal returns before the event at the end, so a
// person hears only of actions that were accepted.
HttpAnswer DevVoice::act(qint64 userId, bool staff, const QJsonObject& body) {
    if (!staff) return accountError(QStringLiteral("You can't moderate voice channels."), 403);
    const qint64 target = body.value("user_id").toInteger();
    const QString action = body.value("action").toString();
    Room* from = roomOf(target);
    if (!from) return accountError(QStringLiteral("They aren't in a voice channel."), 404);
    QJsonObject told{{"action", action}, {"by", _hooks.nameOf(userId)}};
    if (action == QLatin1String("server_mute") || action == QLatin1String("server_unmute")) {
        // A server mute holds in every room of that server, so a move keeps it.
        for (Room& r : _rooms) {
            if (r.serverSlug != from->serverSlug) continue;
            // Removing first keeps the id in the list at most once when a mute is repeated, and is
            // all that an unmute needs.
            r.serverMuted.removeAll(target);
            if (action == QLatin1String("server_mute")) r.serverMuted.append(target);
        }
    } else if (action == QLatin1String("move")) {
        const QString slug = body.value("room").toString().trimmed().toLower();
        Room* to = room(slug);
        if (!to || to->serverSlug != from->serverSlug)
            return accountError(QStringLiteral("No such room."), 404);
        // Comparing addresses is enough, as both pointers come from the same list, which has not
        // changed in between.
        if (to == from) return accountError(QStringLiteral("They're already there."), 400);
        told.insert("room", to->slug);
        told.insert("title", to->title);
        // A seeded seat moves at once; a member's client joins the room itself.
        if (from->people.removeAll(target) > 0) to->people.append(target);
    } else if (action == QLatin1String("disconnect")) {
        // The person may hold a seeded seat, a live call or both, so both stores are cleared.
        from->people.removeAll(target);
        _live.remove(target);
    } else {
        return accountError(QStringLiteral("Unknown voice action."), 400);
    }
    if (_hooks.tell) _hooks.tell(target, QStringLiteral("voice_action"), told);
    return accountOk();
}

// Runs when someone asks who is where, so no timer is needed; it is const because the readers are,
// which is why _live is mutable. With a beat every 60 s, one lost beat leaves a gap of 120 s and
// the person stays. A gap of exactly silentMs still counts as present.
void DevVoice::dropSilent() const {
    const qint64 now = _clock.monotonicMs();
    _live.removeIf([now](const auto& entry) { return now - entry.value().seenMs > silentMs; });
}

// The hash has no fixed order, so the joined ids are sorted to keep the list steady between
// requests. With seeds 3 and 4, and users 9 and 1 joined, the result is 3, 4, 1, 9. Silent people
// are not dropped here; the caller does that first.
QList<qint64> DevVoice::peopleIn(const Room& r) const {
    QList<qint64> people = r.people;
    QList<qint64> joined;
    for (auto it = _live.constBegin(); it != _live.constEnd(); ++it) {
        if (it->room == r.slug && !people.contains(it.key())) joined.append(it.key());
    }
    std::sort(joined.begin(), joined.end());
    return people + joined;
}

// Both counts come from the same merged list, so they agree with the participants shown. An empty
// category is sent as null, while a zero limit or an empty status leaves its key out. The test for
// owner 0 keeps the network's own rooms from ever being someone's.
QJsonObject DevVoice::roomJson(const Room& r, qint64 userId, bool manager) const {
    QJsonArray people;
    for (qint64 id : peopleIn(r)) {
        people.append(QJsonObject{{"user_id", id},
                                  {"name", _hooks.nameOf(id)},
                                  {"server_muted", r.serverMuted.contains(id)}});
    }
    QJsonObject o{{"room", r.slug},
                  {"title", r.title},
                  {"server_slug", r.serverSlug},
                  {"category", r.category.isEmpty() ? QJsonValue() : QJsonValue(r.category)},
                  {"presence_count", people.size()},
                  {"live_count", people.size()},
                  {"participants", people},
                  {"can_delete", manager || (r.owner != 0 && r.owner == userId)},
                  {"is_mine", r.owner != 0 && r.owner == userId}};
    if (r.userLimit > 0) o.insert("user_limit", r.userLimit);
    if (!r.status.isEmpty()) o.insert("status", r.status);
    return o;
}

QJsonArray DevVoice::rooms(qint64 userId, bool manager) const {
    dropSilent();
    QJsonArray out;
    int position = 0;
    for (const Room& r : _rooms) {
        QJsonObject o = roomJson(r, userId, manager);
        o.insert("position", position++);
        out.append(o);
    }
    return out;
}

// The order of the tests matters: "/rooms/create" also fits the pattern for a single room, so it
// must be handled before it, or creating would look for a room called "create".
std::optional<HttpAnswer> DevVoice::route(qint64 userId, bool manager, const HttpRecord& r) {
    const QString& path = r.path;
    if (path == kRooms && r.method == "GET") {
        return accountOk({{"rooms", rooms(userId, manager)}, {"ad_hoc", QJsonArray()}});
    }
    if (path == QLatin1String("/api/auth/zulip-call/leave") && r.method == "POST") {
        // Only the live call ends; a seeded seat stays taken.
        _live.remove(userId);
        return accountOk();
    }
    if (path == QLatin1String("/api/auth/zulip-call/heartbeat") && r.method == "POST") {
        // A beat also brings back someone dropped meanwhile (or from before a restart).
        const QString slug = r.json().toObject().value("room").toString().trimmed().toLower();
        // The beat replaces the whole entry, so it can also move the user to another room. The
        // slug need not be a listed one, which keeps calls made by ring() alive.
        if (!slug.isEmpty()) _live.insert(userId, Live{slug, _clock.monotonicMs()});
        return accountOk();
    }
    if (path == kRooms + QStringLiteral("/create") && r.method == "POST") {
        const QJsonObject body = r.json().toObject();
        const QString slug = slugOf(body.value("name").toString());
        if (slug.isEmpty()) return accountError(QStringLiteral("Give the room a name."), 400);
        if (room(slug)) return accountError(QStringLiteral("That room already exists."), 409);
        Room made;
        made.slug = slug;
        made.title = body.value("title").toString();
        made.serverSlug = body.value("server_slug").toString();
        made.category = body.value("category").toString();
        made.owner = userId;
        _rooms.append(made);
        return accountOk();
    }
    static const QRegularExpression one(
        QStringLiteral("^/api/auth/zulip-call/rooms/([^/]+)(/status)?$"));
    if (const auto m = one.match(path); m.hasMatch()) {
        // Decoding comes after the match, so an encoded slash stays part of the slug instead of
        // splitting the path.
        const QString slug = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        Room* found = room(slug);
        if (!found) return accountError(QStringLiteral("No such room."), 404);
        const bool mine = found->owner != 0 && found->owner == userId;
        const QJsonObject body = r.json().toObject();
        // The status is handled before the check for manager or owner, so any member may set it;
        // an empty one clears it. The length counts UTF-16 units, so many emoji take two of the
        // 100.
        if (!m.captured(2).isEmpty()) {
            if (r.method != "POST") return accountError(QStringLiteral("Method not allowed."), 405);
            const QString status = body.value("status").toString().trimmed();
            if (status.size() > 100)
                return accountError(QStringLiteral("Keep the status to 100 characters."), 400);
            found->status = status;
            return accountOk();
        }
        if (!manager && !mine)
            return accountError(QStringLiteral("You can't manage this voice channel."), 403);
        if (r.method == "DELETE") {
            // Matches on the local copy of the slug; found must not be used after this, since its
            // room is gone.
            _rooms.removeIf([&](const Room& x) { return x.slug == slug; });
            return accountOk();
        }
        if (r.method == "PATCH") {
            const QString title = body.value("title").toString().trimmed();
            // A missing or non-integer limit becomes -1 and is refused below, so an edit has to
            // send the limit each time. The category is replaced as well: leaving it out clears
            // it.
            const qint64 limit = body.value("user_limit").toInteger(-1);
            if (title.isEmpty() || title.size() > 80)
                return accountError(
                    QStringLiteral("Give the room a name of at most 80 characters."), 400);
            if (limit < 0 || limit > 99)
                return accountError(QStringLiteral("The user limit goes from 0 to 99."), 400);
            found->title = title;
            found->category = body.value("category").toString();
            found->userLimit = limit;
            return accountOk();
        }
        return accountError(QStringLiteral("Method not allowed."), 405);
    }
    if (path == QLatin1String("/api/app/livekit/token") && r.method == "POST" &&
        !_hooks.callRoom().isEmpty()) {
        return token(userId, r.json().toObject());
    }
    // Reached by a token request when there is no call room, by other methods on that path, and by
    // voice paths not handled above. Paths outside the voice service fall through to the empty
    // answer.
    if (path == QLatin1String("/api/app/livekit/token") ||
        path.startsWith(QLatin1String("/api/auth/zulip-call/"))) {
        return accountError(kVoiceOff, 503);
    }
    return std::nullopt;
}

// The room only needs a well-formed name, not an entry in the list, as rooms made by ring() have
// none; for those server_muted is false. Inserting overwrites the user's earlier live call.
HttpAnswer DevVoice::token(qint64 userId, const QJsonObject& body) {
    static const QRegularExpression name(QStringLiteral("^[a-z0-9][a-z0-9_-]{0,99}$"));
    const QString slug = body.value("room").toString().trimmed().toLower();
    if (!name.match(slug).hasMatch()) return accountError(QStringLiteral("No such room."), 404);
    const Room* known = room(slug);
    // Joining one room leaves any other.
    _live.insert(userId, Live{slug, _clock.monotonicMs()});
    const QString identity = QStringLiteral("zulip-%1").arg(userId);
    return accountOk({{"token", test::CallRoomDouble::token(identity, _hooks.nameOf(userId), slug)},
                      {"url", _hooks.callRoom()},
                      {"room", slug},
                      {"voice", "livekit"},
                      {"server_muted", known && known->serverMuted.contains(userId)}});
}

QString DevVoice::ring(qint64 from, qint64 to, const QString& note) {
    QString slug = QStringLiteral("call-");
    for (int i = 0; i < 4; ++i) {
        // Each byte gives exactly two hex digits, since 10 is padded from "a" to "0a". Bytes 10,
        // 255, 0 and 7 make "call-0aff0007", a name that token() accepts.
        slug +=
            QString::number(QRandomGenerator::global()->bounded(256u), 16).rightJustified(2, u'0');
    }
    QString text = QStringLiteral("\U0001F4DE [Join voice call](https://") + _hooks.voiceHost() +
                   u'/' + slug + u')';
    if (!note.trimmed().isEmpty()) text += QStringLiteral(" \u2014 ") + note.trimmed();
    QList<qint64> members{from, to};
    std::sort(members.begin(), members.end());
    _hooks.postDirect(from, members, text);
    return slug;
}

// Only a conversation of exactly two counts, and spaces around the words or their case don't
// matter. For members 5 and 9 with 5 writing, 9 rings 5. When both entries are the sender there is
// nobody to ring back. The timers are kept in _ringBacks, never more than eight.
void DevVoice::heard(qint64 from, const QList<qint64>& members, const QString& text) {
    if (members.size() != 2 || text.trimmed().toLower() != QLatin1String("ring me")) return;
    const qint64 other = members[0] == from ? members[1] : members[0];
    if (other == from) return;
    // A few at most wait at once; the oldest has long fired.
    if (_ringBacks.size() >= 8) _ringBacks.erase(_ringBacks.begin());
    _ringBacks.push_back(_clock.singleShot(ringBackMs, [this, from, other] {
        ring(other, from, QStringLiteral("you asked for it"));
    }));
}

}  // namespace zendrel::dev
