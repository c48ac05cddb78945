#include "config.h"

#include "data/text_util.h"

namespace zendrel {

const QString zulipBase = QStringLiteral("https://chat.zendrel.net");
const QString apiBase = QStringLiteral("https://api.zendrel.net");
const QString voiceHost = QStringLiteral("voice.zendrel.net");
const QString voiceBase = QStringLiteral("https://") + voiceHost;
const QString siteBase = QStringLiteral("https://zendrel.net");

const QString appVersion = QStringLiteral("0.2.68");

QString appFullVersion() { return appVersion + u'+' + QString::number(appBuild); }

QString toString(PostRole role) {
    switch (role) {
        case PostRole::everyone: return QStringLiteral("PostRole.everyone");
        case PostRole::moderator: return QStringLiteral("PostRole.moderator");
        case PostRole::admin: return QStringLiteral("PostRole.admin");
        case PostRole::owner: return QStringLiteral("PostRole.owner");
    }
    return {};
}

std::optional<QString> ServerDef::streamFor(const QString& channel) const {
    const auto it = streams.constFind(lower(trimWhite(channel)));
    if (it == streams.constEnd()) return std::nullopt;
    return *it;
}

PostRole ServerDef::roleFor(const QString& channel) const {
    return channelRoles.value(lower(trimWhite(channel)), defaultRole);
}

bool ServerDef::hides(const QString& channel) const {
    const QString key = lower(channel);
    for (const QString& h : hidden) {
        if (lower(h) == key) return true;
    }
    return false;
}

const QList<ServerDef> servers = {
    ServerDef{
        .slug = QStringLiteral("brisko-industries"),
        .stream = QStringLiteral("brisko-industries"),
        .name = QStringLiteral("Brisko Industries"),
        .initial = QStringLiteral("B"),
        .color = 0xFF3DFFA0,
        .channels = {QStringLiteral("general"), QStringLiteral("announcements"),
                     QStringLiteral("staff")},
        .groups = {},
        .hidden = {},
        .defaultRole = PostRole::moderator,
        .channelRoles = {{QStringLiteral("announcements"), PostRole::moderator},
                         {QStringLiteral("staff"), PostRole::moderator}},
        .allMembers = false,
        .streams = {{QStringLiteral("staff"), QStringLiteral("staff")}},
    },
    ServerDef{
        .slug = QStringLiteral("zendrel-gaming-network"),
        .stream = QStringLiteral("zendrel-gaming-network"),
        .name = QStringLiteral("Zendrel Gaming Network"),
        .initial = QStringLiteral("Z"),
        .color = 0xFFD3B15A,
        .channels = {QStringLiteral("general"), QStringLiteral("announcements"),
                     QStringLiteral("looking-for-group"), QStringLiteral("clips")},
        .groups = {{QStringLiteral("Vanilla SMP"), QStringLiteral("smp-"),
                    {QStringLiteral("smp-chat"), QStringLiteral("smp-trading"),
                     QStringLiteral("smp-builds")}},
                   {QStringLiteral("Skyblock"), QStringLiteral("skyblock-"),
                    {QStringLiteral("skyblock-chat"), QStringLiteral("skyblock-trading"),
                     QStringLiteral("skyblock-islands")}},
                   {QStringLiteral("Mini-Games"), QStringLiteral("minigames-"),
                    {QStringLiteral("minigames-chat"), QStringLiteral("minigames-parties"),
                     QStringLiteral("kitpvp")}}},
        .hidden = {QStringLiteral("factions"), QStringLiteral("towny"),
                   QStringLiteral("channel events")},
        .defaultRole = PostRole::everyone,
        .channelRoles = {{QStringLiteral("announcements"), PostRole::moderator}},
        .allMembers = true,
        .streams = {},
    },
};

}  // namespace zendrel
