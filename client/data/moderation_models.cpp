#include "data/moderation_models.h"

namespace zendrel {

namespace {

bool permanentValue(const QJsonValue& v) {
    return flag(v) || (v.isDouble() && v.toDouble() == 1);
}

QStringList bodiesOf(const QJsonObject& o, AnswerReader& r, const char* key) {
    QStringList out;
    for (const QJsonObject& e : r.mayObjects(o, key)) out << r.mayText(e, "body");
    return out;
}

template <class T>
QList<T> listOf(const QJsonObject& o, AnswerReader& r, const char* key) {
    QList<T> out;
    for (const QJsonObject& e : r.mayObjects(o, key)) out << T::fromJson(e, r);
    return out;
}

// A member's "history": past actions, which the answers send without ids.
QList<ModSanction> pastOf(const QJsonObject& o, AnswerReader& r) {
    QList<ModSanction> out;
    for (const QJsonObject& e : r.mayObjects(o, "history")) out << ModSanction::pastFromJson(e, r);
    return out;
}

ModStep stepOf(const QJsonObject& o, AnswerReader& r) {
    return ModStep{r.text(o, "action"), r.mayWhole(o, "duration_ms")};
}

}  // namespace

ModStep ModStep::fromJson(const QJsonObject& o) {
    AnswerReader r("sanction step");
    return stepOf(o, r);
}

ModId ModId::fromJson(const QJsonObject& o, AnswerReader& r, const char* key) {
    return ModId{r.text(o, key), r.optWhole(o, key)};
}

ModId ModId::mayFromJson(const QJsonObject& o, AnswerReader& r, const char* key) {
    return ModId{r.mayText(o, key), r.optWhole(o, key)};
}

ModQueue ModQueue::fromJson(const QJsonObject& answer, const QString& name) {
    AnswerReader r("queue");
    ModQueue q;
    const QJsonValue list = answer.value(name);
    if (!isNone(list) && !list.isArray()) r.note("entries", "not a list");
    for (const QJsonValue& v : _l(list)) {
        if (!v.isObject()) r.note("entries", "an item not an object");
        const QJsonObject entry = _m(v);
        q.items.append(Item{ModId::fromJson(entry, r), entry});
    }
    return q;
}

ModSanction ModSanction::fromJson(const QJsonObject& o, AnswerReader& r) {
    ModSanction s = pastFromJson(o, r);
    s.id = ModId::fromJson(o, r);
    return s;
}

ModSanction ModSanction::pastFromJson(const QJsonObject& o, AnswerReader& r) {
    ModSanction s;
    s.id = ModId::mayFromJson(o, r);
    s.action = r.text(o, "action");
    s.reason = r.mayText(o, "reason");
    s.internalNote = r.mayText(o, "internal_note");
    s.issuedByLabel = r.mayText(o, "issued_by_label");
    s.permanent = permanentValue(fieldOf(o, "permanent"));
    s.expiresAt = r.optWhole(o, "expires_at");
    s.revoked = !isNone(fieldOf(o, "revoked_at"));
    s.createdAt = r.optWhole(o, "created_at").value_or(0);
    return s;
}

ModIdentity ModIdentity::fromJson(const QJsonObject& o, AnswerReader& r) {
    return ModIdentity{r.text(o, "platform"), r.mayText(o, "input"), r.mayText(o, "resolved"),
                       r.optWhole(o, "seen_at").value_or(0), r.mayText(o, "source")};
}

ReportEntry ReportEntry::fromJson(const QJsonObject& o, AnswerReader& r) {
    ReportEntry e;
    e.id = ModId::fromJson(o, r);
    e.idSent = fieldOf(o, "id");
    e.category = r.text(o, "category");
    e.status = r.mayText(o, "status");
    e.sourceService = r.mayText(o, "source_service");
    e.createdAt = r.optWhole(o, "created_at").value_or(0);
    e.targetUserId = r.optWhole(o, "target_user_id");
    e.targetUserIdSent = fieldOf(o, "target_user_id");
    e.targetName = r.mayText(o, "target_name");
    e.targetIdentity = r.mayText(o, "target_identity");
    e.targetPlatform = r.mayText(o, "target_platform");
    e.reporterUserId = r.optWhole(o, "reporter_user_id");
    e.reporterName = r.mayText(o, "reporter_name");
    e.originServerId = r.optWhole(o, "origin_server_id");
    e.originServerName = r.optText(o, "origin_server_name");
    e.context = r.mayText(o, "context");
    e.explanation = r.mayText(o, "explanation");
    return e;
}

ReportEntry ReportEntry::fromJson(const QJsonObject& o) {
    AnswerReader r("report");
    return fromJson(o, r);
}

ReportCounts ReportCounts::fromJson(const QJsonObject& answer) {
    AnswerReader r("report counts");
    ReportCounts c;
    const QJsonObject counts = r.mayObject(answer, "counts");
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        c.byStatus.insert(it.key(), _i(it.value()));
    return c;
}

ReportDetail ReportDetail::fromJson(const QJsonObject& o) {
    AnswerReader r("report detail");
    ReportDetail d;
    d.report = ReportEntry::fromJson(r.object(o, "report"), r);
    d.evidence = bodiesOf(o, r, "evidence");
    d.identities = listOf<ModIdentity>(o, r, "identities");
    d.aliases = listOf<ModIdentity>(o, r, "aliases");
    d.history = pastOf(o, r);
    return d;
}

QList<ModTemplate> ModTemplate::listFromJson(const QJsonObject& answer) {
    AnswerReader r("templates");
    QList<ModTemplate> out;
    for (const QJsonObject& o : r.mayObjects(answer, "templates")) {
        ModTemplate t;
        t.key = r.text(o, "key");
        t.label = r.mayText(o, "label");
        t.category = r.mayText(o, "category");
        t.reason = r.mayText(o, "reason");
        t.guidance = r.mayText(o, "guidance");
        const QJsonObject s = r.mayObject(o, "suggestion");
        if (!s.isEmpty()) {
            ModSuggestion suggestion;
            suggestion.step = stepOf(s, r);
            suggestion.actionSent = fieldOf(s, "action");
            suggestion.why = r.mayText(s, "why");
            suggestion.reason = r.mayText(s, "reason");
            suggestion.allowed = r.mayFlag(s, "allowed");
            suggestion.permanent = r.mayFlag(s, "permanent");
            suggestion.serverId = r.optWhole(s, "server_id");
            t.suggestion = suggestion;
        }
        for (const QJsonObject& step : r.mayObjects(o, "ladder")) t.ladder << stepOf(step, r);
        out << t;
    }
    return out;
}

AppealEntry AppealEntry::fromJson(const QJsonObject& o, AnswerReader& r) {
    AppealEntry a = detailFromJson(o, r);
    a.id = ModId::fromJson(o, r);
    return a;
}

AppealEntry AppealEntry::detailFromJson(const QJsonObject& o, AnswerReader& r) {
    AppealEntry a;
    a.id = ModId::mayFromJson(o, r);
    a.memberName = r.mayText(o, "member_name");
    a.memberId = r.mayText(o, "zulip_user_id");
    a.action = r.mayText(o, "action");
    a.status = r.text(o, "status");
    a.excerpt = r.mayText(o, "excerpt");
    a.issuedByName = r.mayText(o, "issued_by_name");
    a.createdAt = r.optWhole(o, "created_at").value_or(0);
    a.body = r.mayText(o, "body");
    a.response = r.mayText(o, "response");
    a.reviewerNote = r.mayText(o, "reviewer_note");
    a.decidedAt = r.optWhole(o, "decided_at");
    return a;
}

AppealEntry AppealEntry::fromJson(const QJsonObject& o) {
    AnswerReader r("appeal");
    return fromJson(o, r);
}

AppealDetail AppealDetail::fromJson(const QJsonObject& o) {
    AnswerReader r("appeal detail");
    AppealDetail d;
    d.appeal = AppealEntry::detailFromJson(r.object(o, "appeal"), r);
    if (const QJsonObject s = r.mayObject(o, "action"); !s.isEmpty())
        d.sanction = ModSanction::fromJson(s, r);
    if (const QJsonObject rep = r.mayObject(o, "report"); !rep.isEmpty())
        d.report = ReportEntry::fromJson(rep, r);
    d.memberFullName = r.mayText(r.mayObject(o, "member"), "full_name");
    d.issuedByName = r.mayText(o, "issued_by_name");
    d.evidence = bodiesOf(o, r, "evidence");
    d.history = listOf<ModSanction>(o, r, "history");
    d.youIssuedIt = r.mayFlag(o, "you_issued_it");
    d.canOverride = r.mayFlag(o, "can_override");
    d.canDecide = r.mayFlag(o, "can_decide");
    return d;
}

ModMember ModMember::fromJson(const QJsonObject& o, AnswerReader& r) {
    ModMember m;
    m.userIdText = r.text(o, "zulip_user_id");
    m.userId = r.optWhole(o, "zulip_user_id");
    m.fullName = r.mayText(o, "full_name");
    m.role = r.mayText(o, "role");
    m.minecraft = r.mayText(o, "minecraft");
    m.implicit = r.mayFlag(o, "implicit");
    return m;
}

QString ModMember::nameOr(const QString& prefix) const {
    return fullName.isEmpty() ? prefix + userIdText : fullName;
}

ModRoles ModRoles::fromJson(const QJsonObject& o) {
    AnswerReader r("mod roles");
    ModRoles roles;
    roles.holders = listOf<ModMember>(o, r, "holders");
    for (const QJsonValue& v : r.mayList(o, "roles")) roles.roles << _str(v);
    roles.canGrant = r.mayFlag(o, "can_grant");
    return roles;
}

QList<ModMember> modMembersFromJson(const QJsonObject& answer) {
    AnswerReader r("mod members");
    return listOf<ModMember>(answer, r, "members");
}

ModAssociation ModAssociation::fromJson(const QJsonObject& o, AnswerReader& r) {
    ModAssociation a;
    a.id = ModId::fromJson(o, r);
    a.platform = r.mayText(o, "platform");
    a.input = r.mayText(o, "input");
    a.resolved = r.mayText(o, "resolved");
    a.linkedName = r.mayText(o, "linked_name");
    a.confirmedByName = r.mayText(o, "confirmed_by_name");
    a.evidence = r.mayText(o, "evidence");
    a.confirmedAt = r.optWhole(o, "confirmed_at").value_or(0);
    return a;
}

ModRecord ModRecord::fromJson(const QJsonObject& o) {
    AnswerReader r("mod record");
    ModRecord m;
    const QJsonObject member = r.mayObject(o, "member");
    m.fullName = r.mayText(member, "full_name");
    m.firstSeen = r.optWhole(member, "first_seen").value_or(0);
    m.lastSeen = r.optWhole(member, "last_seen").value_or(0);
    if (o.contains(QLatin1StringView("role"))) m.role = r.mayText(o, "role");
    const QJsonObject rules = r.mayObject(o, "rules");
    m.rulesAcceptedAt = r.mayNumber(rules, "accepted_at");
    m.rulesAcceptedOn = r.optWhole(rules, "accepted_at").value_or(0);
    m.rulesPending = r.mayFlag(rules, "pending");
    m.identities = listOf<ModIdentity>(o, r, "identities");
    m.aliases = listOf<ModIdentity>(o, r, "aliases");
    m.active = listOf<ModSanction>(o, r, "active");
    m.networkBanned = r.mayFlag(o, "network_banned");
    m.associations = listOf<ModAssociation>(o, r, "associations");
    m.history = pastOf(o, r);
    return m;
}

QString ModRecord::identity(const QString& platform) const {
    for (const ModIdentity& i : identities) {
        if (i.platform == platform) return i.input;
    }
    return {};
}

ModSaved ModSaved::fromJson(const QJsonObject& o) {
    AnswerReader r("mod saved");
    ModSaved s;
    s.identityInput = r.mayText(r.mayObject(o, "identity"), "input");
    if (const QJsonObject a = r.mayObject(o, "association"); !a.isEmpty())
        s.association = ModAssociation::fromJson(a, r);
    return s;
}

QList<ModAddress> modAddressesFromJson(const QJsonObject& answer) {
    AnswerReader r("mod addresses");
    QList<ModAddress> out;
    for (const QJsonObject& a : r.mayObjects(answer, "addresses")) {
        ModAddress address;
        address.ip = r.text(a, "ip");
        address.signIns = r.mayText(a, "sign_ins");
        address.lastSeen = r.mayText(a, "last_seen");
        address.restricted = r.mayFlag(a, "restricted");
        for (const QJsonObject& other : r.mayObjects(a, "others")) {
            ModMember m;
            m.userIdText = r.mayText(other, "zulip_user_id");
            m.fullName = r.mayText(other, "full_name");
            address.others << m;
        }
        out << address;
    }
    return out;
}

QList<IpRestriction> ipRestrictionsFromJson(const QJsonObject& answer) {
    AnswerReader r("ip restrictions");
    QList<IpRestriction> out;
    for (const QJsonObject& o : r.mayObjects(answer, "restrictions")) {
        IpRestriction x;
        x.id = ModId::fromJson(o, r);
        x.ip = r.text(o, "ip");
        x.reason = r.mayText(o, "reason");
        x.createdByName = r.mayText(o, "created_by_name");
        x.createdAt = r.optWhole(o, "created_at").value_or(0);
        x.expiresAt = r.optWhole(o, "expires_at");
        out << x;
    }
    return out;
}

ModActed ModActed::fromJson(const QJsonObject& o) {
    AnswerReader r("mod action");
    ModActed a;
    if (const QJsonValue e = fieldOf(o, "chat_error"); e.isString()) a.chatError = e.toString();
    a.removedFromNetwork = r.mayFlag(o, "removed_from_network");
    return a;
}

QStringList reportCategoriesFromJson(const QJsonObject& answer) {
    AnswerReader r("report categories");
    QStringList out;
    for (const QJsonValue& v : r.list(answer, "categories")) out << _str(v);
    return out;
}

QString reportReferenceFromJson(const QJsonObject& answer) {
    AnswerReader r("report sent");
    return r.text(answer, "report_id");
}

ServerMember ServerMember::fromJson(const QJsonObject& o) {
    AnswerReader r("member standing");
    ServerMember m;
    m.userId = r.optWhole(o, "zulip_user_id").value_or(0);
    if (const QString role = r.mayText(o, "role"); !role.isEmpty()) m.role = role;
    m.fullName = r.mayText(o, "full_name");
    m.minecraft = r.mayText(o, "minecraft");
    m.firstSeen = r.optWhole(o, "first_seen");
    m.lastSeen = r.optWhole(o, "last_seen");
    m.banned = !isNone(fieldOf(o, "banned_until"));
    m.timedOut = !isNone(fieldOf(o, "timed_out_until"));
    return m;
}

size_t qHash(const ServerMember& m, size_t seed) {
    return qHashMulti(seed, m.userId, m.role, m.fullName, m.minecraft, m.firstSeen.value_or(-1),
                      m.lastSeen.value_or(-1), m.banned, m.timedOut);
}

QList<ServerBan> serverBansFromJson(const QJsonObject& answer) {
    AnswerReader r("bans");
    QList<ServerBan> out;
    for (const QJsonObject& o : r.mayObjects(answer, "bans")) {
        ServerBan b;
        b.id = r.optWhole(o, "id").value_or(0);
        b.userId = r.optWhole(o, "zulip_user_id").value_or(0);
        b.fullName = r.mayText(o, "full_name");
        b.reason = r.mayText(o, "reason");
        b.reasonSent = fieldOf(o, "reason").isString();
        b.action = r.mayText(o, "action");
        b.issuedByName = r.mayText(o, "issued_by_name");
        b.issuedByLabel = r.mayText(o, "issued_by_label");
        b.permanent = permanentValue(fieldOf(o, "permanent"));
        b.expiresAt = r.optWhole(o, "expires_at");
        out << b;
    }
    return out;
}

QMap<QString, QString> roleCapabilitiesFromJson(const QJsonObject& answer) {
    AnswerReader r("role capabilities");
    QMap<QString, QString> out;
    const QJsonObject map = r.mayObject(answer, "capabilities");
    for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key(), _str(it.value()));
    return out;
}

namespace {

AuditState auditStateOf(const QJsonObject& o, AnswerReader& r) {
    AuditState a;
    a.topic = r.mayText(o, "topic");
    a.name = r.mayText(o, "name");
    a.room = r.mayText(o, "room");
    a.status = r.mayText(o, "status");
    a.title = r.mayText(o, "title");
    a.action = r.mayText(o, "action");
    a.platform = r.mayText(o, "platform");
    a.input = r.mayText(o, "input");
    a.resolved = r.mayText(o, "resolved");
    a.role = r.mayText(o, "role");
    a.ip = r.mayText(o, "ip");
    if (const QJsonValue deleted = fieldOf(o, "deleted"); !deleted.isUndefined())
        a.deleted = _str(deleted);
    a.permanent = r.mayFlag(o, "permanent");
    a.expiresAt = r.optWhole(o, "expiresAt");
    return a;
}

}  // namespace

AuditEvent AuditEvent::fromJson(const QJsonObject& o, AnswerReader& r) {
    AuditEvent e;
    e.actorName = r.mayText(o, "actor_name");
    e.actorLabel = r.mayText(o, "actor_label");
    e.targetIdText = r.mayText(o, "target_id");
    e.hasTargetId = !isNone(fieldOf(o, "target_id"));
    e.targetKind = r.mayText(o, "target_kind");
    e.targetName = r.mayText(o, "target_name");
    e.action = r.text(o, "action");
    e.reason = r.mayText(o, "reason");
    e.createdAt = r.optWhole(o, "created_at").value_or(0);
    e.prev = auditStateOf(r.mayObject(o, "prev_state"), r);
    e.next = auditStateOf(r.mayObject(o, "new_state"), r);
    return e;
}

AuditEvent AuditEvent::fromJson(const QJsonObject& o) {
    AnswerReader r("audit event");
    return fromJson(o, r);
}

AuditPage AuditPage::fromJson(const QJsonObject& o) {
    AnswerReader r("audit log");
    AuditPage p;
    p.sent = r.mayList(o, "events");
    for (const QJsonValue& v : std::as_const(p.sent)) {
        if (!v.isObject()) r.note("events", "an item not an object");
        p.events << AuditEvent::fromJson(_m(v), r);
    }
    p.nextBefore = r.optWhole(o, "next_before");
    return p;
}

}  // namespace zendrel
