/*
 * Answers the moderation requests under /api/mod for the development server from lists held in
 * memory: sanctions, appeals, reports, linked identities, address restrictions, evasion links and
 * an audit trail. The constructor seeds them relative to the clock. route() turns the caller's
 * role into capabilities, refuses callers with none, offers the request to administer() and, when
 * that returns nothing, matches its own paths. Records are joined by id: an appeal names a
 * sanction, and a sanction may name a report. Whether a sanction is running is worked out by
 * active() at each read, so expiry needs no timer. Sanctions are kept oldest first and audit
 * events newest first.
 */
#include "dev_moderation.h"

#include "dev_answers.h"

#include <QRegularExpression>

#include <QUrl>
#include <algorithm>

namespace zendrel::dev {

using test::HttpAnswer;
using test::HttpRecord;

namespace {

// Rights are compared as exact text, so a name here must match the one used in the checks and in
// capabilityFor() letter for letter.
const QStringList moderatorRights{"reports.view",  "reports.assign", "reports.dismiss",
                                  "appeals.view",  "history.view",   "action.warn",
                                  "action.mute",   "action.kick",    "action.restrict",
                                  "action.revoke", "voice.manage"};
// An owner holds these on top of moderatorRights. The roles listing walks both lists in turn, so a
// right placed in both would be shown as the owner's, the later insert replacing the earlier one.
const QStringList ownerOnly{"appeals.decide",    "action.mute_long", "action.network_ban",
                            "roles.grant",       "audit.view",       "ip.restrict",
                            "evasion.associate", "identities.manage"};

// What a capability an action needs.
QString capabilityFor(const QString& action) {
    // The action names are case-sensitive: "warning" would not match and would end up at the last
    // return.
    if (action == QLatin1String("WARNING")) return QStringLiteral("action.warn");
    if (action == QLatin1String("MUTE")) return QStringLiteral("action.mute");
    if (action == QLatin1String("KICK")) return QStringLiteral("action.kick");
    if (action == QLatin1String("NETWORK_BAN")) return QStringLiteral("action.network_ban");
    // Everything else lands here, TEMPORARY_RESTRICTION included. An empty or unknown name does
    // too, so it needs the same right as a real restriction.
    return QStringLiteral("action.restrict");
}

// Ids and times arrive as JSON numbers or as text, so 42 and "42" both give 42. A missing value,
// another type or text that isn't a whole number gives 0, which callers read as "none". Numbers
// travel as doubles, exact up to 2^53, which leaves ample room for millisecond times.
qint64 number(const QJsonValue& v) {
    return v.isDouble() ? qint64(v.toDouble()) : v.toString().toLongLong();
}

}  // namespace

// The seed must come last: it calls _nameOf and reads _clock. The parameter nameOf is moved from
// by then, so code in the body has to use the member.
DevModeration::DevModeration(Clock& clock, std::function<QString(qint64)> nameOf)
    : _clock(clock), _nameOf(std::move(nameOf)) {
    _roles = {{brisko, QStringLiteral("owner")}, {mira, QStringLiteral("moderator")}};
    seed();
}

// An unlisted role, "member" and "helper" among them, gets an empty list. route() takes an empty
// list to mean the caller isn't staff, so a new staff role needs a branch here before it can do
// anything.
QStringList DevModeration::capabilitiesOf(const QString& staffRole) {
    if (staffRole == QLatin1String("owner")) return moderatorRights + ownerOnly;
    if (staffRole == QLatin1String("moderator")) return moderatorRights;
    return {};
}

// Every time is an offset from a single reading of the clock, so the records agree with each other
// whenever the server starts. The sanctions are listed oldest first because historyOf() walks them
// backwards to show the newest first; new ones are appended for the same reason.
void DevModeration::seed() {
    const qint64 now = _clock.nowMs();
    // Tomas has a warning, a lifted timeout and a running restriction, which he appeals.
    _sanctions = {
        {501, tomas, "WARNING", "Spamming invites in #general.", "", now - 20 * dayMs,
         now - 20 * dayMs, false, std::nullopt, mira, 0},
        {502, tomas, "MUTE", "Arguing after a warning.", "", now - 9 * dayMs,
         now - 9 * dayMs + hourMs, false, now - 9 * dayMs + 1800000, mira, 0},
        {503, tomas, "TEMPORARY_RESTRICTION", "Insulting people in voice.",
         "Second time this month.", now - 2 * dayMs, now + 5 * dayMs, false, std::nullopt, mira, 0},
    };
    // The second value is the id of the appealed sanction: appeal 11 contests the running
    // restriction 503, and appeal 12 the old warning 501. An id without a matching sanction would
    // show up with blank names.
    _appeals = {
        {11, 503, "I was joking with friends, they can vouch for me. Please look at it again.",
         "open", now - dayMs, "", std::nullopt, ""},
        {12, 501, "The invite was for a tournament the admins ran.", "denied", now - 18 * dayMs,
         "Tournament invites go in #events, not #general.", now - 17 * dayMs,
         "Checked the channel."},
    };
    // Holds the fields shared by all four reports. A later insert() with the same key replaces the
    // value, which is how the cheating report gets its own source_service.
    const auto reportOf = [&](qint64 id, const char* category, const char* status, qint64 ageMs) {
        return QJsonObject{{"id", id},
                           {"category", category},
                           {"status", status},
                           {"created_at", now - ageMs},
                           {"source_service", "kvx"}};
    };
    // Names are copied into a report as text when it is seeded, while sanctions keep only user ids
    // and look the name up when they are shown.
    QJsonObject harassment = reportOf(1, "harassment", "open", 3 * hourMs);
    harassment.insert("target_user_id", tomas);
    harassment.insert("target_name", _nameOf(tomas));
    harassment.insert("reporter_user_id", ada);
    harassment.insert("reporter_name", _nameOf(ada));
    harassment.insert("origin_server_id", 2);
    harassment.insert("origin_server_name", "Brisko Industries");
    harassment.insert("context", "#general");
    harassment.insert("explanation", "Kept calling people names after being asked to stop.");
    harassment.insert("evidence",
                      QJsonArray{QJsonObject{{"body", "Tomas Varga: you're all useless"}}});
    // This report names a game identity and no member. With target_user_id absent, number() gives
    // 0 and the report page answers with an empty history.
    QJsonObject cheating = reportOf(2, "cheating", "open", 26 * hourMs);
    cheating.insert("source_service", "dayz");
    cheating.insert("target_identity", "xX_aim_Xx");
    cheating.insert("target_platform", "steam");
    cheating.insert("explanation", "Headshots through walls on Chernarus.");
    QJsonObject spam = reportOf(3, "spam", "assigned", 2 * dayMs);
    spam.insert("target_user_id", tomas);
    spam.insert("target_name", _nameOf(tomas));
    spam.insert("reporter_user_id", ada);
    spam.insert("reporter_name", _nameOf(ada));
    spam.insert("explanation", "Posting the same link everywhere.");
    QJsonObject old = reportOf(4, "other", "dismissed", 12 * dayMs);
    old.insert("target_user_id", ada);
    old.insert("target_name", _nameOf(ada));
    old.insert("explanation", "Didn't like their name.");
    _reports = {harassment, cheating, spam, old};

    // One name per platform for each member. The platform keys have to be among those
    // memberRecord() walks, or the identity won't appear in the record.
    _identities[tomas] = {{QStringLiteral("steam"), QStringLiteral("tomasv")}};
    _identities[ada] = {{QStringLiteral("minecraft"), QStringLiteral("AdaL")}};
    _associations = {QJsonObject{{"id", 71},
                                 {"banned_user_id", tomas},
                                 {"platform", "minecraft"},
                                 {"input", "TomV_alt"},
                                 {"linked_name", ""},
                                 {"evidence", "Same address and the same typing habits."},
                                 {"confirmed_by_name", _nameOf(mira)},
                                 {"confirmed_at", now - 3 * dayMs}}};
    // Still has 20 days to run, so it passes the expiry filter of the restrictions list.
    _restrictions = {QJsonObject{{"id", 81},
                                 {"ip", "203.0.113.9"},
                                 {"expires_at", now + 20 * dayMs},
                                 {"reason", "Sign-up spam from one address."},
                                 {"created_by_name", _nameOf(brisko)},
                                 {"created_at", now - 10 * dayMs}}};
    // Older events first, so the newest ends up on top.
    const auto event = [&](qint64 actor, const char* action, qint64 target, QJsonObject prev,
                           QJsonObject next, const char* reason, qint64 ageMs) {
        // An actor of 0 stands for the server itself and leaves the name empty, as in the expiry
        // events below. A target of 0 means the event isn't about a member.
        QJsonObject e{{"id", _nextId++},
                      {"action", action},
                      {"actor_name", actor ? _nameOf(actor) : QString()},
                      {"target_kind", target ? "user" : "channel"},
                      {"target_id", target},
                      {"target_name", target ? _nameOf(target) : QString()},
                      {"prev_state", prev},
                      {"new_state", next},
                      {"created_at", now - ageMs},
                      {"reason", reason}};
        _audit.prepend(e);
    };
    event(ada, "rules.accept", ada, {}, {}, "", 150 * dayMs);
    event(brisko, "role.grant", mira, {{"role", "member"}}, {{"role", "moderator"}},
          "Helped out for months.", 60 * dayMs);
    event(mira, "moderation.WARNING", tomas, {}, {{"action", "WARNING"}},
          "Spamming invites in #general.", 20 * dayMs);
    event(mira, "moderation.MUTE", tomas, {},
          {{"action", "MUTE"}, {"expiresAt", now - 9 * dayMs + hourMs}}, "Arguing after a warning.",
          9 * dayMs);
    // An age of nine days less 1800000 ms puts this 30 minutes after the mute, the same moment as
    // the revoke time stored in sanction 502. Change one and the history and the audit trail
    // disagree.
    event(mira, "moderation.revoke", tomas, {{"action", "MUTE"}}, {}, "Calmed down.",
          9 * dayMs - 1800000);
    event(brisko, "ip.restrict", 0, {}, {{"ip", "203.0.113.9"}}, "Sign-up spam from one address.",
          10 * dayMs);
    event(mira, "evasion.associate", tomas, {}, {{"input", "TomV_alt"}}, "", 3 * dayMs);
    event(mira, "moderation.TEMPORARY_RESTRICTION", tomas, {},
          {{"action", "TEMPORARY_RESTRICTION"}, {"expiresAt", now + 5 * dayMs}},
          "Insulting people in voice.", 2 * dayMs);
    event(brisko, "channels.create", 0, {}, {{"topic", "tournaments"}}, "", dayMs);
    event(ada, "appeal.create", ada, {}, {}, "", dayMs);
    // Enough history for a second page.
    for (int i = 0; i < 60; ++i)
        event(0, "moderation.expire", tomas, {{"action", "MUTE"}}, {}, "", 40 * dayMs + i * hourMs);
    // The calls above aren't strictly in order of age: the ten-day-old restriction follows the
    // nine-day-old mute, and the expiry events, 40 to 42 days old, are added last. Paging relies
    // on falling times, so the list is sorted once here. The sort is stable, so of two events with
    // equal times the one added later stays on top.
    std::stable_sort(_audit.begin(), _audit.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return number(a.value("created_at")) > number(b.value("created_at"));
    });
}

// Puts the event at the front, which keeps the list newest first without sorting again as long as
// the clock doesn't run backwards. A targetId of 0 marks the event as being about an address
// restriction and leaves the target name empty. The id comes from the counter that other new
// records also use, so ids differ within the trail but may equal those of another list.
void DevModeration::audit(qint64 actor, const QString& action, qint64 targetId, QJsonObject prev,
                          QJsonObject next, const QString& reason) {
    _audit.prepend(QJsonObject{{"id", _nextId++},
                               {"action", action},
                               {"actor_name", _nameOf(actor)},
                               {"target_kind", targetId ? "user" : "ip_restriction"},
                               {"target_id", targetId},
                               {"target_name", targetId ? _nameOf(targetId) : QString()},
                               {"prev_state", prev},
                               {"new_state", next},
                               {"created_at", _clock.nowMs()},
                               {"reason", reason}});
}

// A revoke outranks everything, even permanent. After that a sanction runs if it is permanent, has
// no end, or ends later than now. The comparison is strict, so a warning whose end equals its
// creation time isn't active even in the millisecond it is given.
bool DevModeration::active(const Sanction& s) const {
    if (s.revokedAt) return false;
    return s.permanent || !s.expiresAt || *s.expiresAt > _clock.nowMs();
}

// End, revoke time and note are left out when unset instead of being sent as null or 0, so a
// reader has to test for the key. The user id isn't included either; callers that need it add it
// themselves.
QJsonObject DevModeration::sanctionJson(const Sanction& s) const {
    QJsonObject o{{"id", s.id},
                  {"action", s.action},
                  {"reason", s.reason},
                  {"created_at", s.createdAt},
                  {"permanent", s.permanent}};
    if (s.expiresAt) o.insert("expires_at", *s.expiresAt);
    if (s.revokedAt) o.insert("revoked_at", *s.revokedAt);
    if (!s.note.isEmpty()) o.insert("internal_note", s.note);
    return o;
}

// Takes in expired and revoked sanctions as well; active() is not consulted. The newest come first
// because _sanctions grows at the end and is walked in reverse.
QJsonArray DevModeration::historyOf(qint64 userId) const {
    QJsonArray out;
    // Newest first.
    for (auto it = _sanctions.crbegin(); it != _sanctions.crend(); ++it) {
        if (it->userId == userId) out.append(sanctionJson(*it));
    }
    return out;
}

// The pointer leads into _sanctions, so changes through it are stored at once. It must not be used
// after something is appended to the list, since that can move the elements.
DevModeration::Sanction* DevModeration::sanction(qint64 id) {
    for (Sanction& s : _sanctions) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Compares ids as text, so "abc" finds nothing where a conversion to a number would have made it
// 0, and "01" doesn't match report 1. The result points into _reports and is edited in place by
// the callers.
QJsonObject* DevModeration::report(const QString& id) {
    for (QJsonObject& r : _reports) {
        if (QString::number(number(r.value("id"))) == id) return &r;
    }
    return nullptr;
}

// Matches the id as text like report() does and returns a pointer into _appeals, which decide()
// writes through.
DevModeration::Appeal* DevModeration::appeal(const QString& id) {
    for (Appeal& a : _appeals) {
        if (QString::number(a.id) == id) return &a;
    }
    return nullptr;
}

// Gathers all that staff see about one member. The caller has to check that the member exists,
// because an unknown id would still give a full record with invented dates and an empty history.
QJsonObject DevModeration::memberRecord(qint64 userId) const {
    const qint64 now = _clock.nowMs();
    QJsonArray activeList;
    for (const Sanction& s : _sanctions) {
        if (s.userId == userId && active(s)) activeList.append(sanctionJson(s));
    }
    QJsonArray identities;
    const QHash<QString, QString> linked = _identities.value(userId);
    // The fixed order of platforms decides the order in the answer; walking the hash itself would
    // give no dependable order. A platform missing from this list is left out.
    for (const char* platform : {"minecraft", "steam", "xbox", "riot"}) {
        if (linked.contains(QLatin1String(platform)))
            identities.append(QJsonObject{{"platform", platform},
                                          {"input", linked.value(QLatin1String(platform))}});
    }
    QJsonArray associations;
    for (const QJsonObject& a : _associations) {
        if (number(a.value("banned_user_id")) == userId) associations.append(a);
    }
    // Counts a temporary restriction as a ban too, provided it is still running. For Tomas this is
    // true through sanction 503 until it expires, is revoked, or is replaced by a reduced one that
    // has ended.
    bool banned = false;
    for (const Sanction& s : _sanctions) {
        banned = banned || (s.userId == userId && active(s) &&
                            (s.action == QLatin1String("NETWORK_BAN") ||
                             s.action == QLatin1String("TEMPORARY_RESTRICTION")));
    }
    const QJsonArray aliases = userId == tomas
                                   ? QJsonArray{QJsonObject{{"platform", "minecraft"},
                                                            {"input", "TomV_old"},
                                                            {"seen_at", now - 90 * dayMs},
                                                            {"source", "rename"}}}
                                   : QJsonArray{};
    // Someone absent from _roles is a plain member. Tomas is the one shown with the rules still to
    // accept, so accepted_at is 0 and pending is true for him; everyone else accepted them 150
    // days ago.
    return QJsonObject{
        {"member", QJsonObject{{"full_name", _nameOf(userId)},
                               {"first_seen", now - 200 * dayMs},
                               {"last_seen", now - hourMs}}},
        {"role", _roles.value(userId, QStringLiteral("member"))},
        {"active", activeList},
        {"rules", QJsonObject{{"accepted_at", userId == tomas ? 0 : now - 150 * dayMs},
                              {"pending", userId == tomas}}},
        {"identities", identities},
        {"aliases", aliases},
        {"associations", associations},
        {"network_banned", banned},
        {"history", historyOf(userId)}};
}

// A row for the list of appeals. Member, action and issuer come from the sanction, so they are
// blank, and the user id 0, when no sanction has that id. The body is cut to its first 120
// characters.
QJsonObject DevModeration::appealEntry(const Appeal& a) const {
    const Sanction* s = nullptr;
    for (const Sanction& x : _sanctions) {
        if (x.id == a.sanctionId) s = &x;
    }
    return QJsonObject{{"id", a.id},
                       {"member_name", s ? _nameOf(s->userId) : QString()},
                       {"zulip_user_id", s ? s->userId : 0},
                       {"action", s ? s->action : QString()},
                       {"excerpt", a.body.left(120)},
                       {"status", a.status},
                       {"created_at", a.createdAt},
                       {"issued_by_name", s ? _nameOf(s->issuedBy) : QString()}};
}

// Builds the suggested actions for a member from their record. Sanctions that weren't revoked
// count, expired ones included. Tomas starts with three, of which the mute was revoked, so prior
// is 2 and the suggestion is the third step, a seven-day restriction.
QJsonObject DevModeration::templatesFor(qint64 userId, const QString& staffRole) const {
    const QStringList rights = capabilitiesOf(staffRole);
    qint64 prior = 0;
    for (const Sanction& s : _sanctions) {
        if (s.userId == userId && !s.revokedAt) ++prior;
    }
    // The step index is capped at the last one: a clean record gives index 0, the warning, while
    // 3, 4 or more earlier actions all give the network ban. An empty ladder would make the index
    // -1, so each template needs at least one step.
    const auto make = [&](const char* key, const char* label, const char* category,
                          const char* reason, const char* guidance, const QJsonArray& ladder) {
        // The next step of the ladder for this member's record.
        const QJsonObject step = ladder.at(std::min<qint64>(prior, ladder.size() - 1)).toObject();
        const QString action = step.value("action").toString();
        QJsonObject suggestion = step;
        suggestion.insert("reason", reason);
        suggestion.insert("why", QStringLiteral("%1 earlier action(s) on record.").arg(prior));
        // The suggestion is shown even when the caller may not carry it out. A moderator facing a
        // network ban gets allowed as false, because that right belongs to the owner.
        suggestion.insert("allowed", rights.contains(capabilityFor(action)));
        if (action == QLatin1String("NETWORK_BAN")) suggestion.insert("permanent", true);
        return QJsonObject{{"key", key},       {"label", label},       {"category", category},
                           {"reason", reason}, {"guidance", guidance}, {"suggestion", suggestion},
                           {"ladder", ladder}};
    };
    // The order is the escalation, mildest first, since the number of earlier actions is used
    // directly as the index.
    const QJsonArray behaviour{
        QJsonObject{{"action", "WARNING"}},
        QJsonObject{{"action", "MUTE"}, {"duration_ms", hourMs}},
        QJsonObject{{"action", "TEMPORARY_RESTRICTION"}, {"duration_ms", 7 * dayMs}},
        QJsonObject{{"action", "NETWORK_BAN"}}};
    return QJsonObject{
        {"templates",
         QJsonArray{make("harassment", "Harassment", "harassment", "Harassing other members.",
                         "Read the whole conversation before acting.", behaviour),
                    make("spam", "Spam", "spam", "Spamming.", "", behaviour)}}};
}

// Issues a new sanction. The checks run from the caller to the target: the right for this action
// (403), then whether the member exists (404), then whether they are the caller (400). Nothing is
// changed until all three have passed.
HttpAnswer DevModeration::act(qint64 me, const QString& staffRole, const QJsonObject& body) {
    const QString action = body.value("action").toString();
    if (!capabilitiesOf(staffRole).contains(capabilityFor(action)))
        return accountError(QStringLiteral("Your role can't do that."), 403);
    const qint64 target = number(body.value("zulip_user_id"));
    if (_nameOf(target).isEmpty()) return accountError(QStringLiteral("No such member."), 404);
    if (target == me) return accountError(QStringLiteral("You can't act on yourself."), 400);
    Sanction s;
    // Raised before use, so each new sanction gets an id higher than the one before it.
    s.id = ++_nextId;
    s.userId = target;
    s.action = action;
    s.reason = body.value("reason").toString();
    s.note = body.value("internal_note").toString();
    s.createdAt = _clock.nowMs();
    s.permanent = body.value("permanent").toBool();
    // Without duration_ms the end stays unset, and active() treats the sanction as running until
    // someone revokes it. With 3600000 it ends one hour after createdAt.
    if (body.contains("duration_ms")) s.expiresAt = s.createdAt + number(body.value("duration_ms"));
    // A warning or kick is over as soon as it is given.
    if (action == QLatin1String("WARNING") || action == QLatin1String("KICK"))
        s.expiresAt = s.createdAt;
    s.issuedBy = me;
    // Ties the sanction to the report that led to it and closes that report. Going through
    // number() lets the id come as 3 or "3". If there is no such report the sanction is still
    // stored, just without a link.
    if (body.contains("report_id")) {
        const QString reportId = QString::number(number(body.value("report_id")));
        if (QJsonObject* r = report(reportId)) {
            r->insert("status", "actioned");
            s.reportId = number(r->value("id"));
        }
    }
    // Stored after the report step, so the copy in the list already carries the report id.
    _sanctions.append(s);
    return accountOk({{"action_id", s.id}});
}

// Settles an appeal or asks the member for more. A response is required in either case. Asking
// needs no more than being staff, while a real decision needs the appeals.decide right, and
// someone deciding on their own sanction has to confirm it.
HttpAnswer DevModeration::decide(qint64 me, const QString& staffRole, Appeal& a,
                                 const QJsonObject& body) {
    const QString decision = body.value("decision").toString();
    const QString response = body.value("response").toString().trimmed();
    if (response.isEmpty()) return accountError(QStringLiteral("Write a response."), 400);
    Sanction* s = sanction(a.sanctionId);
    if (decision != QLatin1String("clarify")) {
        if (!capabilitiesOf(staffRole).contains(QStringLiteral("appeals.decide")))
            return accountError(QStringLiteral("Deciding needs a head moderator."), 403);
        // The 409 tells the page to ask for confirmation and send the same decision again with
        // override_conflict set. If the sanction can't be found there is nobody to compare with,
        // and the check is passed over.
        if (s && s->issuedBy == me && !body.value("override_conflict").toBool())
            return accountError(QStringLiteral("You issued this sanction."), 409);
    }
    const qint64 now = _clock.nowMs();
    a.response = response;
    // Returns before decidedAt is set, so the appeal stays undecided and the queue goes on
    // counting it as pending.
    if (decision == QLatin1String("clarify")) {
        a.status = QStringLiteral("clarification_requested");
        return accountOk();
    }
    a.decidedAt = now;
    a.reviewerNote = body.value("note").toString();
    if (decision == QLatin1String("approve")) {
        a.status = QStringLiteral("approved");
        // The revoke takes effect at once, since active() looks at revokedAt first. It also takes
        // the sanction out of the count that templatesFor() uses for the next step.
        if (s) s->revokedAt = now;
    } else if (decision == QLatin1String("deny")) {
        a.status = QStringLiteral("denied");
    } else if (decision == QLatin1String("reduce")) {
        // A lighter sanction replaces the old one instead of changing it, so the history shows
        // both. The new one keeps the member and the reason, counts from now, and has the decider
        // as its issuer. With a duration_ms of 86400000 it ends 24 hours after the decision.
        a.status = QStringLiteral("reduced");
        if (s) {
            s->revokedAt = now;
            Sanction r;
            r.id = ++_nextId;
            r.userId = s->userId;
            r.action = body.value("action").toString();
            r.reason = s->reason;
            r.createdAt = now;
            r.expiresAt = now + number(body.value("duration_ms"));
            r.issuedBy = me;
            // The append may move the list's elements and leave s dangling, so everything needed
            // from the old sanction is read before this point.
            _sanctions.append(r);
        }
    } else {
        return accountError(QStringLiteral("Unknown decision."), 400);
    }
    return accountOk();
}

// Handles listings, the audit trail, restrictions, evasion links and identities. An empty result
// means the path or method isn't handled here and route() should go on matching. route() has
// already turned away callers without any capability, so listings without a check of their own are
// open to all staff.
std::optional<HttpAnswer> DevModeration::administer(qint64 me, const QString& staffRole,
                                                    const HttpRecord& r) {
    const QString& path = r.path;
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";
    const bool del = r.method == "DELETE";
    // A DELETE may carry a body as well, since removing an evasion link records the reason given.
    // An empty body becomes an empty object, from which every lookup gives a default.
    const QJsonObject body =
        (post || del) && !r.body.isEmpty() ? r.json().toObject() : QJsonObject();
    const QStringList rights = capabilitiesOf(staffRole);
    const qint64 now = _clock.nowMs();
    const auto refuse = [] {
        return accountError(QStringLiteral("Your role can't do that."), 403);
    };
    const auto query = [&](const char* key) {
        return r.params().queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
    };
    // Everyone the local network knows, by id.
    QList<qint64> people;
    // Members are found by trying ids 1 to 64, so one with a higher id is missing from the
    // listings here even if a name exists for it.
    for (qint64 id = 1; id <= 64; ++id) {
        if (!_nameOf(id).isEmpty()) people.append(id);
    }
    // Gives the end of the member's first running ban or, with bans false, mute. No result means
    // nothing is running, while 0 means it runs without an end, so callers must test for a result
    // and not for zero.
    const auto runningOf = [&](qint64 userId, bool bans) -> std::optional<qint64> {
        for (const Sanction& s : _sanctions) {
            if (s.userId != userId || !active(s)) continue;
            const bool ban = s.action == QLatin1String("NETWORK_BAN") ||
                             s.action == QLatin1String("TEMPORARY_RESTRICTION");
            const bool mute = s.action == QLatin1String("MUTE");
            if ((bans && ban) || (!bans && mute)) return s.expiresAt.value_or(0);
        }
        return std::nullopt;
    };

    if (path == QLatin1String("/api/mod/members") && get) {
        const QString q = query("q").toLower();
        QJsonArray members;
        for (qint64 id : people) {
            const QString name = _nameOf(id);
            const QString minecraft = _identities.value(id).value(QStringLiteral("minecraft"));
            QJsonObject entry{{"zulip_user_id", id},
                              {"full_name", name},
                              {"role", _roles.value(id, QStringLiteral("member"))},
                              {"minecraft", minecraft}};
            // A search gives short entries, matched on any part of the display name or Minecraft
            // name regardless of case. The full listing adds dates and running sanctions.
            if (!q.isEmpty()) {
                if (name.toLower().contains(q) || minecraft.toLower().contains(q))
                    members.append(entry);
                continue;
            }
            // Dates made up from the id so that rows differ: member 3 first appeared 197 days ago
            // and was last seen 3 hours ago. With ids up to 64 the first date stays well before
            // the last.
            entry.insert("first_seen", now - (200 - id) * dayMs);
            entry.insert("last_seen", now - id * hourMs);
            if (const auto ban = runningOf(id, true)) entry.insert("banned_until", *ban);
            if (const auto mute = runningOf(id, false)) entry.insert("timed_out_until", *mute);
            members.append(entry);
        }
        return accountOk({{"members", members}});
    }
    if (path == QLatin1String("/api/mod/roles") && get) {
        QJsonArray holders;
        for (qint64 id : people) {
            if (_roles.contains(id))
                holders.append(QJsonObject{
                    {"zulip_user_id", id}, {"full_name", _nameOf(id)}, {"role", _roles.value(id)}});
        }
        QJsonObject capabilities;
        // Names the lowest role that has each capability, as capabilitiesOf() hands them out.
        for (const QString& c : moderatorRights) capabilities.insert(c, "moderator");
        for (const QString& c : ownerOnly) capabilities.insert(c, "owner");
        return accountOk({{"holders", holders},
                          {"roles", QJsonArray{"member", "helper", "moderator", "head_moderator",
                                               "administrator"}},
                          {"can_grant", rights.contains(QStringLiteral("roles.grant"))},
                          {"capabilities", capabilities}});
    }
    // Pages through the trail from the newest event down. Filters apply before the limit, so a
    // page is filled with matching events and not cut short by hidden ones.
    if (path == QLatin1String("/api/mod/audit") && get) {
        if (!rights.contains(QStringLiteral("audit.view"))) return refuse();
        // Each group is a set of prefixes of the action name. The trailing dot matters: it keeps
        // "role." from matching an action that merely begins with the same letters. An unknown
        // group has no prefixes and gives an empty page.
        static const QHash<QString, QStringList> groups{
            {QStringLiteral("sanctions"), {QStringLiteral("moderation.")}},
            {QStringLiteral("reports"), {QStringLiteral("report.")}},
            {QStringLiteral("appeals"), {QStringLiteral("appeal.")}},
            {QStringLiteral("accounts"),
             {QStringLiteral("role."), QStringLiteral("identity."), QStringLiteral("rules.")}},
            {QStringLiteral("evasion"), {QStringLiteral("evasion."), QStringLiteral("ip.")}},
            {QStringLiteral("channels"), {QStringLiteral("channels."), QStringLiteral("voice.")}},
        };
        const QString group = query("group");
        // Events ending in ".view", such as looking up a member's addresses, stay hidden unless
        // include_views is exactly "1".
        const bool views = query("include_views") == QLatin1String("1");
        const QString target = query("target_id");
        // A missing or unreadable limit becomes 0 and is raised to 1; 500 is lowered to 100.
        const qint64 limit = std::clamp<qint64>(query("limit").toLongLong(), 1, 100);
        const QString before = query("before");
        QJsonArray events;
        std::optional<qint64> next;
        for (const QJsonObject& e : std::as_const(_audit)) {
            const QString action = e.value("action").toString();
            const qint64 at = number(e.value("created_at"));
            if (!before.isEmpty() && at >= before.toLongLong()) continue;
            if (!target.isEmpty() && QString::number(number(e.value("target_id"))) != target)
                continue;
            if (!views && action.endsWith(QLatin1String(".view"))) continue;
            if (!group.isEmpty()) {
                bool in = false;
                for (const QString& prefix : groups.value(group))
                    in = in || action.startsWith(prefix);
                if (!in) continue;
            }
            // Reached when the page is full and one more event matches, so next_before is sent
            // only if something follows. With the 70 seeded events and a limit of 50, the first
            // page ends with an expiry event and passes on its time; the second holds the
            // remaining 20 and has no next_before.
            if (events.size() == limit) {
                next = number(events.last().toObject().value("created_at"));
                break;
            }
            events.append(e);
        }
        QJsonObject answer{{"events", events}};
        if (next) answer.insert("next_before", *next);
        return accountOk(answer);
    }
    if (path == QLatin1String("/api/mod/bans") && get) {
        const QString q = query("q").toLower();
        QJsonArray bans;
        for (const Sanction& s : std::as_const(_sanctions)) {
            if (!active(s) || (s.action != QLatin1String("NETWORK_BAN") &&
                               s.action != QLatin1String("TEMPORARY_RESTRICTION")))
                continue;
            const QString name = _nameOf(s.userId);
            // A search matches part of the name but only the whole user id, so "1" doesn't bring
            // up member 12 by number.
            if (!q.isEmpty() && !name.toLower().contains(q) && QString::number(s.userId) != q)
                continue;
            QJsonObject ban{{"id", s.id},
                            {"zulip_user_id", s.userId},
                            {"full_name", name},
                            {"reason", s.reason},
                            {"action", s.action},
                            {"permanent", s.permanent},
                            {"issued_by_name", _nameOf(s.issuedBy)}};
            if (s.expiresAt) ban.insert("expires_at", *s.expiresAt);
            bans.append(ban);
        }
        return accountOk({{"bans", bans}});
    }
    // One pattern serves the list and a single entry: without an id the capture is empty, and the
    // branches below tell the two apart by that.
    static const QRegularExpression restriction(
        QStringLiteral("^/api/mod/ip-restrictions(?:/([^/]+))?$"));
    if (const auto m = restriction.match(path); m.hasMatch()) {
        if (!rights.contains(QStringLiteral("ip.restrict"))) return refuse();
        const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        if (get && id.isEmpty()) {
            QJsonArray list;
            for (const QJsonObject& x : std::as_const(_restrictions)) {
                // Expired entries are filtered out at reading time and stay in memory. An entry
                // without expires_at is permanent and is kept in the answer.
                if (!x.contains("expires_at") || number(x.value("expires_at")) > now)
                    list.append(x);
            }
            return accountOk({{"restrictions", list}});
        }
        if (post && id.isEmpty()) {
            const QString ip = body.value("ip").toString().trimmed();
            if (ip.isEmpty()) return accountError(QStringLiteral("Which address?"), 400);
            QJsonObject x{{"id", _nextId++},
                          {"ip", ip},
                          {"reason", body.value("reason").toString()},
                          {"created_by_name", _nameOf(me)},
                          {"created_at", now}};
            if (!body.value("permanent").toBool())
                x.insert("expires_at", now + number(body.value("duration_ms")));
            // New restrictions go to the front, so the list shows the latest first.
            _restrictions.prepend(x);
            audit(me, QStringLiteral("ip.restrict"), 0, {}, {{"ip", ip}},
                  x.value("reason").toString());
            return accountOk();
        }
        if (del && !id.isEmpty()) {
            for (qsizetype i = 0; i < _restrictions.size(); ++i) {
                if (QString::number(number(_restrictions[i].value("id"))) == id) {
                    _restrictions.removeAt(i);
                    audit(me, QStringLiteral("ip.unrestrict"), 0, {}, {});
                    // audit() takes a target of 0 to mean an address restriction, so the real id
                    // can't be passed to it. It is written into the event afterwards, which works
                    // because audit() has just put that event first.
                    _audit.first().insert("target_id", id);
                    return accountOk();
                }
            }
            return accountError(QStringLiteral("No such restriction."), 404);
        }
    }
    if (path == QLatin1String("/api/mod/evasion/associate") && post) {
        if (!rights.contains(QStringLiteral("evasion.associate"))) return refuse();
        const QString platform = body.value("platform").toString();
        const QString input = body.value("value").toString();
        // Finds the member who has this name linked on the platform, ignoring case: "adal" on
        // minecraft gives Ada's name. If nobody's linked name equals the input, linked_name stays
        // empty and the link is stored all the same.
        QString holder;
        for (qint64 id : people) {
            if (_identities.value(id).value(platform).compare(input, Qt::CaseInsensitive) == 0)
                holder = _nameOf(id);
        }
        const qint64 banned = number(body.value("banned_user_id"));
        QJsonObject link{{"id", _nextId++},
                         {"banned_user_id", banned},
                         {"platform", platform},
                         {"input", input},
                         {"resolved", input.toLower()},
                         {"linked_name", holder},
                         {"evidence", body.value("evidence").toString()},
                         {"confirmed_by_name", _nameOf(me)},
                         {"confirmed_at", now}};
        _associations.append(link);
        audit(me, QStringLiteral("evasion.associate"), banned, {}, {{"input", input}});
        return accountOk({{"association", link}});
    }
    static const QRegularExpression evasion(QStringLiteral("^/api/mod/evasion/([^/]+)$"));
    if (const auto m = evasion.match(path); m.hasMatch() && del) {
        if (!rights.contains(QStringLiteral("evasion.associate"))) return refuse();
        const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        for (qsizetype i = 0; i < _associations.size(); ++i) {
            if (QString::number(number(_associations[i].value("id"))) == id) {
                // The removed link is kept in a copy because the audit event needs its member and
                // input after it has left the list.
                const QJsonObject gone = _associations.takeAt(i);
                audit(me, QStringLiteral("evasion.unlink"), number(gone.value("banned_user_id")),
                      {{"input", gone.value("input")}}, {}, body.value("reason").toString());
                return accountOk();
            }
        }
        return accountError(QStringLiteral("No such link."), 404);
    }
    // The id is one segment and the step one of two words, so the plain member page doesn't match
    // here and is left to route().
    static const QRegularExpression userStep(
        QStringLiteral("^/api/mod/users/([^/]+)/(addresses|identity)$"));
    if (const auto m = userStep.match(path); m.hasMatch()) {
        const qint64 user = QUrl::fromPercentEncoding(m.captured(1).toUtf8()).toLongLong();
        if (_nameOf(user).isEmpty()) return accountError(QStringLiteral("No such member."), 404);
        if (m.captured(2) == QLatin1String("addresses") && get) {
            if (!rights.contains(QStringLiteral("ip.restrict"))) return refuse();
            const auto restricted = [&](const QString& ip) {
                for (const QJsonObject& x : std::as_const(_restrictions)) {
                    if (x.value("ip").toString() == ip) return true;
                }
                return false;
            };
            QJsonArray others;
            for (qint64 id : people) {
                // Made-up neighbours, but the same on each request: members whose ids leave the
                // same remainder by 3 count as sharing an address. Member 4 shares with 1, 7 and
                // 10, as far as those exist.
                if (id != user && id % 3 == user % 3)
                    others.append(QJsonObject{{"full_name", _nameOf(id)}, {"zulip_user_id", id}});
            }
            const QString home = QStringLiteral("198.51.100.%1").arg(user);
            // Looking at someone's addresses is itself recorded. The action ends in ".view", so
            // the trail leaves it out by default.
            audit(me, QStringLiteral("ip.view"), user, {}, {});
            return accountOk(
                {{"addresses",
                  QJsonArray{QJsonObject{{"ip", home},
                                         {"sign_ins", 14},
                                         {"last_seen", "2026-12-14 18:02"},
                                         {"restricted", restricted(home)},
                                         {"others", others}},
                             QJsonObject{{"ip", "203.0.113.9"},
                                         {"sign_ins", 1},
                                         {"last_seen", "2026-11-30 07:45"},
                                         {"restricted", restricted("203.0.113.9")}}}}});
        }
        if (m.captured(2) == QLatin1String("identity") && post) {
            if (!rights.contains(QStringLiteral("identities.manage"))) return refuse();
            const QString platform = body.value("platform").toString();
            const QString value = body.value("value").toString().trimmed();
            // Read before the change, since the unlink event has to record the name that was
            // removed.
            const QString old = _identities.value(user).value(platform);
            // An empty value, or one of spaces alone, removes the link and answers with an empty
            // identity. Any other value replaces what was linked for that platform, as a member
            // has one name on each.
            if (value.isEmpty()) {
                _identities[user].remove(platform);
                audit(me, QStringLiteral("identity.unlink"), user,
                      {{"platform", platform}, {"input", old}}, {},
                      body.value("reason").toString());
                return accountOk({{"identity", QJsonObject{}}});
            }
            _identities[user].insert(platform, value);
            audit(me, QStringLiteral("identity.link"), user, {},
                  {{"platform", platform}, {"input", value}}, body.value("reason").toString());
            return accountOk({{"identity", QJsonObject{{"platform", platform}, {"input", value}}}});
        }
    }
    return std::nullopt;
}

// The order of the steps matters: the caller's own role first, then the check for being staff,
// then administer(), then the paths below. Fixed paths are compared before the pattern with an id,
// and whatever is left over gets a 404.
HttpAnswer DevModeration::route(qint64 me, const QString& staffRole, const HttpRecord& r) {
    const QString& path = r.path;
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";
    const QJsonObject body = post ? r.json().toObject() : QJsonObject();
    const QStringList rights = capabilitiesOf(staffRole);
    // Answered before the check on capabilities, so a role without any, such as "helper", still
    // learns its name and gets an empty list. An empty role is refused.
    if (path == QLatin1String("/api/mod/me") && get) {
        if (staffRole.isEmpty()) return accountError(QStringLiteral("Not staff."), 403);
        return accountOk({{"user_id", me},
                          {"role", staffRole},
                          {"capabilities", QJsonArray::fromStringList(rights)}});
    }
    if (rights.isEmpty()) return accountError(QStringLiteral("Not staff."), 403);
    if (path == QLatin1String("/api/mod/queue") && get) {
        qint64 open = 0;
        qint64 pending = 0;
        for (const QJsonObject& rep : std::as_const(_reports))
            open += rep.value("status") == "open";
        for (const Appeal& a : std::as_const(_appeals))
            pending += a.status == QLatin1String("open") ||
                       a.status == QLatin1String("clarification_requested");
        return accountOk({{"reports_open", open}, {"appeals_pending", pending}});
    }
    if (std::optional<HttpAnswer> answer = administer(me, staffRole, r)) return *answer;
    if (path == QLatin1String("/api/mod/members") && get) {
        QJsonArray members;
        for (auto it = _roles.cbegin(); it != _roles.cend(); ++it)
            members.append(QJsonObject{{"zulip_user_id", it.key()}, {"role", it.value()}});
        return accountOk({{"members", members}});
    }
    if (path == QLatin1String("/api/mod/reports") && get) {
        const QString status =
            r.params().queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded);
        QJsonArray list;
        QJsonObject counts;
        for (const QJsonObject& rep : std::as_const(_reports)) {
            const QString s = rep.value("status").toString();
            // Counted before the status filter, so the tabs show the totals of every status
            // whichever one is selected. The seed gives open 2, assigned 1 and dismissed 1.
            counts.insert(s, counts.value(s).toInt() + 1);
            if (status == QLatin1String("all") || s == status) list.append(rep);
        }
        return accountOk({{"reports", list}, {"counts", counts}});
    }
    if (path == QLatin1String("/api/mod/templates") && get) {
        const qint64 user = r.params().queryItemValue(QStringLiteral("user_id")).toLongLong();
        return accountOk(templatesFor(user, staffRole));
    }
    if (path == QLatin1String("/api/mod/actions") && post) return act(me, staffRole, body);
    if (path == QLatin1String("/api/mod/roles") && post) {
        if (!rights.contains(QStringLiteral("roles.grant")))
            return accountError(QStringLiteral("Your role can't do that."), 403);
        const QString role = body.value("role").toString();
        const qint64 user = number(body.value("zulip_user_id"));
        const QString old = _roles.value(user, QStringLiteral("member"));
        // Being a plain member is stored as having no entry, which is what the defaults of
        // "member" elsewhere rely on and what keeps the list of role holders to real roles.
        if (role == QLatin1String("member"))
            _roles.remove(user);
        else
            _roles.insert(user, role);
        audit(me, QStringLiteral("role.grant"), user, {{"role", old}}, {{"role", role}});
        return accountOk();
    }
    if (path == QLatin1String("/api/mod/appeals") && get) {
        const QString status =
            r.params().queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded);
        QJsonArray list;
        for (const Appeal& a : std::as_const(_appeals)) {
            const bool open = a.status == QLatin1String("open") ||
                              a.status == QLatin1String("clarification_requested");
            // Anything other than "all" and "pending" selects the closed appeals, because both
            // sides of the comparison are then false for them. On the seeded data "pending" gives
            // appeal 11 and "decided" gives appeal 12.
            if (status == QLatin1String("all") || (status == QLatin1String("pending")) == open)
                list.append(appealEntry(a));
        }
        return accountOk({{"appeals", list}});
    }

    // Paths with an id: one segment, decoded.
    static const QRegularExpression withId(
        QStringLiteral("^/api/mod/(reports|appeals|users|actions)/([^/]+)(?:/([a-z]+))?$"));
    // The id is decoded after the match, so an encoded slash in the path counts as part of the id
    // and doesn't start a new segment.
    const auto m = withId.match(path);
    if (!m.hasMatch()) return accountError(QStringLiteral("Not on the local network yet."), 404);
    const QString kind = m.captured(1);
    const QString id = QUrl::fromPercentEncoding(m.captured(2).toUtf8());
    const QString step = m.captured(3);
    if (kind == QLatin1String("users") && get && step.isEmpty()) {
        // Text that isn't a number becomes 0 here, and the name lookup then decides whether such a
        // member exists.
        const qint64 user = id.toLongLong();
        if (_nameOf(user).isEmpty()) return accountError(QStringLiteral("No such member."), 404);
        return accountOk(memberRecord(user));
    }
    if (kind == QLatin1String("actions") && post && step == QLatin1String("revoke")) {
        if (!rights.contains(QStringLiteral("action.revoke")))
            return accountError(QStringLiteral("Your role can't do that."), 403);
        Sanction* s = sanction(id.toLongLong());
        if (!s) return accountError(QStringLiteral("No such action."), 404);
        // Refusing a second revoke keeps the time of the first one. A sanction that has merely
        // expired can still be revoked, which takes it out of the count for the next suggested
        // step.
        if (s->revokedAt) return accountError(QStringLiteral("Already lifted."), 409);
        s->revokedAt = _clock.nowMs();
        return accountOk();
    }
    if (kind == QLatin1String("reports")) {
        QJsonObject* rep = report(id);
        if (!rep) return accountError(QStringLiteral("No such report."), 404);
        if (get && step.isEmpty()) {
            // Works on a copy, because take() removes the evidence from the object so that it can
            // be sent beside the report. The stored report keeps it for the next request.
            QJsonObject shown = *rep;
            const QJsonArray evidence = shown.take("evidence").toArray();
            const qint64 target = number(shown.value("target_user_id"));
            QJsonArray identities;
            if (target == tomas)
                identities.append(QJsonObject{
                    {"platform", "steam"}, {"input", "tomasv"}, {"resolved", "76561198000000004"}});
            return accountOk(
                {{"report", shown},
                 {"evidence", evidence},
                 {"identities", identities},
                 {"aliases", target == tomas
                                 ? QJsonArray{QJsonObject{{"platform", "minecraft"},
                                                          {"input", "TomV_old"},
                                                          {"seen_at", _clock.nowMs() - 90 * dayMs}}}
                                 : QJsonArray{}},
                 {"history", target ? historyOf(target) : QJsonArray{}}});
        }
        if (post && step == QLatin1String("assign")) {
            if (!rights.contains(QStringLiteral("reports.assign")))
                return accountError(QStringLiteral("Your role can't do that."), 403);
            // Written through the pointer into _reports, so the queue and the counts change with
            // the next request.
            rep->insert("status", "assigned");
            return accountOk();
        }
        if (post && step == QLatin1String("dismiss")) {
            if (!rights.contains(QStringLiteral("reports.dismiss")))
                return accountError(QStringLiteral("Your role can't do that."), 403);
            rep->insert("status", "dismissed");
            // Without an outcome in the body the value is undefined, and inserting that removes
            // the key instead of storing a null.
            rep->insert("outcome", body.value("outcome"));
            return accountOk();
        }
    }
    if (kind == QLatin1String("appeals")) {
        Appeal* a = appeal(id);
        if (!a) return accountError(QStringLiteral("No such appeal."), 404);
        if (post && step == QLatin1String("decide")) return decide(me, staffRole, *a, body);
        if (get && step.isEmpty()) {
            const Sanction* s = sanction(a->sanctionId);
            // A missing sanction leaves the appeal readable: the user id is 0, names are empty,
            // and the action and report parts below are left out.
            QJsonObject ap{{"status", a->status},
                           {"zulip_user_id", s ? s->userId : 0},
                           {"body", a->body},
                           {"response", a->response},
                           {"reviewer_note", a->reviewerNote}};
            if (a->decidedAt) ap.insert("decided_at", *a->decidedAt);
            QJsonObject answer{
                {"appeal", ap},
                {"member", QJsonObject{{"full_name", s ? _nameOf(s->userId) : QString()}}},
                {"issued_by_name", s ? _nameOf(s->issuedBy) : QString()},
                {"history", s ? historyOf(s->userId) : QJsonArray{}},
                {"you_issued_it", s && s->issuedBy == me},
                {"can_override", staffRole == QLatin1String("owner")},
                {"can_decide", rights.contains(QStringLiteral("appeals.decide"))}};
            if (s) {
                QJsonObject action = sanctionJson(*s);
                answer.insert("action", action);
                // A reportId of 0 means the sanction didn't come from a report. The seeded
                // sanctions have none; act() sets it when a known report_id is sent along.
                if (s->reportId) {
                    if (const QJsonObject* rep = report(QString::number(s->reportId))) {
                        answer.insert("report",
                                      QJsonObject{{"id", rep->value("id")},
                                                  {"category", rep->value("category")},
                                                  {"explanation", rep->value("explanation")}});
                        // For a report without evidence the value is undefined, so the answer has
                        // no evidence key at all.
                        answer.insert("evidence", rep->value("evidence"));
                    }
                }
            }
            return accountOk(answer);
        }
    }
    // Also reached when the record exists but the method or step isn't handled, such as a POST to
    // a report with an unknown step.
    return accountError(QStringLiteral("Not on the local network yet."), 404);
}

}  // namespace zendrel::dev
