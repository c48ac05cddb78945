#include "data/lfg_models.h"

namespace zendrel {

LfgPerson LfgPerson::fromJson(const QJsonObject& o, AnswerReader& r) {
    LfgPerson p;
    p.idText = r.text(o, "id");
    p.id = r.optWhole(o, "id");
    p.name = r.mayText(o, "name");
    p.state = r.mayText(o, "state");
    return p;
}

LfgSession LfgSession::fromJson(const QJsonObject& o) {
    AnswerReader r("lfg session");
    return fromJson(o, r);
}

LfgSession LfgSession::fromJson(const QJsonObject& o, AnswerReader& r) {
    LfgSession s;
    s.idText = r.text(o, "id");
    s.id = r.optWhole(o, "id").value_or(0);
    s.game = r.text(o, "game");
    s.state = r.text(o, "state");
    s.kind = r.mayText(o, "kind");
    s.title = r.mayText(o, "title");
    s.repeat = r.mayText(o, "repeat");
    s.visibility = r.mayText(o, "visibility");
    s.activity = r.mayText(o, "activity");
    s.description = r.mayText(o, "description");
    s.requirements = r.mayText(o, "requirements");
    s.joinInfo = r.mayText(o, "join_info");
    s.url = r.mayText(o, "url");
    s.serverSlug = r.optText(o, "server_slug");
    s.startSent = !isNone(fieldOf(o, "starts_at"));
    s.startsAt = r.optWhole(o, "starts_at");
    s.durationMin = r.optWhole(o, "duration_min");
    s.players = r.optWhole(o, "players").value_or(0);
    s.capacity = r.optWhole(o, "capacity").value_or(0);
    s.interested = r.optWhole(o, "interested").value_or(0);
    s.mine = r.optText(o, "mine");
    const QJsonObject host = r.mayObject(o, "host");
    s.host.id = r.optWhole(host, "id");
    s.host.name = r.mayText(host, "name");
    s.hosted = r.mayFlag(o, "hosted");
    s.hostIsFriend = r.mayFlag(o, "host_is_friend");
    s.voice = r.mayFlag(o, "voice");
    s.beginners = r.mayFlag(o, "beginners");
    s.canEdit = r.mayFlag(o, "can_edit");
    s.hasJoinInfo = r.mayFlag(o, "has_join_info");
    if (fieldOf(o, "participants").isArray()) {
        QList<LfgPerson> people;
        for (const QJsonObject& p : r.mayObjects(o, "participants"))
            people << LfgPerson::fromJson(p, r);
        s.participants = std::move(people);
    } else {
        r.mayList(o, "participants");
    }
    const QJsonObject room = r.mayObject(o, "voice_room");
    s.roomName = r.mayText(room, "name");
    s.roomTitle = r.mayText(room, "title");
    return s;
}

QList<LfgSession> LfgSession::listFromJson(const QList<QJsonObject>& entries) {
    AnswerReader r("lfg sessions");
    QList<LfgSession> out;
    out.reserve(entries.size());
    for (const QJsonObject& e : entries) out << fromJson(e, r);
    return out;
}

LfgOpen LfgOpen::fromJson(const QJsonObject& o) {
    AnswerReader r("lfg open to play");
    return fromJson(o, r);
}

LfgOpen LfgOpen::fromJson(const QJsonObject& o, AnswerReader& r) {
    LfgOpen e;
    e.game = r.text(o, "game");
    e.note = r.mayText(o, "note");
    e.visibility = r.mayText(o, "visibility");
    e.mine = r.mayFlag(o, "mine");
    e.isFriend = r.mayFlag(o, "friend");
    e.expiresAt = r.optWhole(o, "expires_at");
    const QJsonObject user = r.mayObject(o, "user");
    e.user.idText = r.mayText(user, "id");
    e.user.id = r.optWhole(user, "id");
    e.user.name = r.mayText(user, "name");
    return e;
}

QList<LfgOpen> LfgOpen::listFromJson(const QList<QJsonObject>& entries) {
    AnswerReader r("lfg open to play");
    QList<LfgOpen> out;
    out.reserve(entries.size());
    for (const QJsonObject& e : entries) out << fromJson(e, r);
    return out;
}

QList<LfgGame> LfgGame::listFromJson(const QList<QJsonObject>& entries) {
    AnswerReader r("lfg games");
    QList<LfgGame> out;
    out.reserve(entries.size());
    for (const QJsonObject& e : entries)
        out << LfgGame{r.text(e, "name"), r.mayText(e, "server_slug")};
    return out;
}

LfgProposal LfgProposal::fromJson(const QJsonObject& o, AnswerReader& r) {
    LfgProposal p;
    p.idText = r.text(o, "id");
    p.game = r.text(o, "game");
    p.status = r.mayText(o, "status");
    p.description = r.mayText(o, "description");
    p.staffNote = r.mayText(o, "staff_note");
    p.modded = r.mayText(o, "modded");
    p.pvp = r.mayText(o, "pvp");
    p.proposer = r.mayText(r.mayObject(o, "proposer"), "name");
    p.interested = r.optWhole(o, "interested").value_or(0);
    p.open = r.mayFlag(o, "open");
    p.mine = r.mayFlag(o, "mine");
    p.canDecide = r.mayFlag(o, "can_decide");
    return p;
}

LfgProposal LfgProposal::fromJson(const QJsonObject& o) {
    AnswerReader r("lfg proposal");
    return fromJson(o, r);
}

LfgProposals LfgProposals::fromJson(const QJsonObject& o) {
    AnswerReader r("lfg proposals");
    LfgProposals p;
    for (const QJsonObject& item : r.mayObjects(o, "proposals"))
        p.proposals << LfgProposal::fromJson(item, r);
    for (const QJsonValue& v : r.mayList(o, "statuses")) p.statuses << _str(v);
    return p;
}

LfgChanged LfgChanged::fromJson(const QJsonObject& o) {
    AnswerReader r("lfg change");
    LfgChanged c;
    c.existing = r.mayFlag(o, "existing");
    c.invited = r.mayList(o, "invited").size();
    return c;
}

}  // namespace zendrel
