#include "state/app_state.h"

#include "data/text_util.h"

namespace zendrel {

bool AppState::can(const QString& capability) const {
    return modMe && modMe->capabilities.contains(capability);
}

bool AppState::isStaff() const {
    return can(QStringLiteral("reports.view"));
}

int AppState::rankOf(const QString& role) {
    static const QHash<QString, int> ranks = {
        {QStringLiteral("member"), 0},        {QStringLiteral("helper"), 1},
        {QStringLiteral("moderator"), 2},     {QStringLiteral("head_moderator"), 3},
        {QStringLiteral("administrator"), 4}, {QStringLiteral("head_administrator"), 5},
        {QStringLiteral("owner"), 6},         {QStringLiteral("infrastructure_operator"), 99},
    };
    return ranks.value(role, 0);
}

QString AppState::modRoleOf(qint64 userId) const {
    const auto it = memberStanding.constFind(userId);
    if (it == memberStanding.constEnd()) return QStringLiteral("member");
    const QJsonValue role = it->value(QLatin1String("role"));
    if (isNone(role)) return QStringLiteral("member");
    return _str(role);
}

bool AppState::canActOn(qint64 userId) const {
    if (!modMe || userId == modMe->userId) return false;
    return rankOf(modRoleOf(userId)) < rankOf(modMe->role);
}

bool AppState::canEdit(const Message& message) const {
    return snapshot && message.senderId == snapshot->me.userId;
}

bool AppState::canDelete(const Message& message) const {
    if (!snapshot) return false;
    if (message.senderId == snapshot->me.userId) return true;
    if (message.isDm) return false;
    const PostRole role = snapshot->me.role;
    if (role == PostRole::admin || role == PostRole::owner) return true;
    if (role != PostRole::moderator) return false;
    return !snapshot->inviteOnly.contains(message.streamId);
}

bool AppState::canPostIn(const Narrow& narrow) const {
    if (!snapshot) return false;
    const ChannelNarrow* channel = narrow.channel();
    if (!channel) return true;
    const QString stream = lower(channel->streamName);
    for (const ServerDef& s : servers) {
        if (lower(s.stream) == stream) {
            const PostRole required = s.roleFor(channel->topic);
            return int(snapshot->me.role) >= int(required);
        }
        for (auto it = s.streams.cbegin(); it != s.streams.cend(); ++it) {
            if (lower(it.value()) == stream) return true;
        }
    }
    return true;
}

bool AppState::canManage(const ServerDef& server) const {
    const auto it = layouts.constFind(server.slug);
    return it != layouts.constEnd() && it->has_value() && (*it)->canManage;
}

bool AppState::canManageVoice(const VoiceRoom& room) const {
    if (room.canDelete) return true;
    if (!room.serverSlug || room.serverSlug->isEmpty()) return false;
    for (const ServerDef& s : servers) {
        if (s.slug == *room.serverSlug) return canManage(s);
    }
    return !servers.isEmpty() && canManage(servers.first());
}

}  // namespace zendrel
