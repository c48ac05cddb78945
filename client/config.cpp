/*
 * Keeps the service addresses in one struct that the rest of the program sees only as read-only
 * references, and holds the table of servers with its channel lookups. At startup a setting can go
 * through parseServiceOrigin, which either rebuilds it as a bare origin or explains the refusal.
 * An accepted origin then goes to useServiceOrigin, which overwrites the struct behind the
 * references. The lookups of ServerDef lower the channel name first, so the table decides by name
 * without regard to case.
 */
#include "config.h"

#include "data/text_util.h"

#include <QHostAddress>
#include <QUrl>

namespace zendrel {

namespace {

struct Addresses {
    QString zulipBase = QStringLiteral("https://chat.zendrel.net");
    QString apiBase = QStringLiteral("https://api.zendrel.net");
    QString voiceHost = QStringLiteral("voice.zendrel.net");
    // Members are initialized in declaration order, so voiceHost must stay above this one.
    QString voiceBase = QStringLiteral("https://") + voiceHost;
    QString siteBase = QStringLiteral("https://zendrel.net");
};

// The names below are bound to these at compile time; the program's entry
// may give them another origin.
Addresses _addresses;

bool isLoopback(const QString& host) {
    if (lower(host) == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

// These alias the fields, so a later useServiceOrigin shows through them, while a string copied
// out earlier keeps the old address.
const QString& zulipBase = _addresses.zulipBase;
const QString& apiBase = _addresses.apiBase;
const QString& voiceHost = _addresses.voiceHost;
const QString& voiceBase = _addresses.voiceBase;
const QString& siteBase = _addresses.siteBase;

ServiceOrigin parseServiceOrigin(const QString& setting) {
    // Leaves origin empty, which marks the refusal. The arg call with several values fills the
    // places in one pass, so a "%3" inside the setting is not expanded.
    const auto refuse = [&](const QString& why) {
        return ServiceOrigin{{},
                             QStringLiteral("%1 \"%2\" is not used: %3")
                                 .arg(QLatin1String(serviceOriginSetting), setting, why)};
    };
    const QString text = trimWhite(setting);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = lower(url.scheme());
    // A setting without a scheme ends here too: "localhost:8787" parses with "localhost" as its
    // scheme.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        return refuse(QStringLiteral("give an origin such as http://127.0.0.1:8787"));
    }
    // A lone "/" is let through because the rebuild below drops it.
    if (!url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")) ||
        url.hasQuery() || url.hasFragment()) {
        return refuse(QStringLiteral("only scheme, host and port, nothing after them"));
    }
    if (scheme == QLatin1String("http") && !isLoopback(url.host())) {
        return refuse(QStringLiteral("plain http only for a loopback address; use https"));
    }
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    return ServiceOrigin{origin.toString(), {}};
}

void useServiceOrigin(const QString& origin) {
    Addresses& a = _addresses;
    const QUrl url(origin);
    a.zulipBase = origin;
    a.apiBase = origin;
    a.voiceBase = origin;
    a.siteBase = origin;
    a.voiceHost = url.authority();
}

const QString appVersion = QStringLiteral("0.2.68");

QString appFullVersion() {
    return appVersion + u'+' + QString::number(appBuild);
}

QString toString(PostRole role) {
    switch (role) {
        case PostRole::everyone:
            return QStringLiteral("PostRole.everyone");
        case PostRole::moderator:
            return QStringLiteral("PostRole.moderator");
        case PostRole::admin:
            return QStringLiteral("PostRole.admin");
        case PostRole::owner:
            return QStringLiteral("PostRole.owner");
    }
    // Reached only by a value outside the enum.
    return {};
}

// None tells the caller to use the main stream. For the first server below "Staff" gives "staff",
// and "general" gives none.
std::optional<QString> ServerDef::streamFor(const QString& channel) const {
    const auto it = streams.constFind(lower(trimWhite(channel)));
    if (it == streams.constEnd()) return std::nullopt;
    return *it;
}

// A channel without its own entry gets the server's default: in the second server below "clips" is
// open to everyone, "Announcements" to moderators and up.
PostRole ServerDef::roleFor(const QString& channel) const {
    return channelRoles.value(lower(trimWhite(channel)), defaultRole);
}

// Both sides are lowered, so entries of hidden may be written in any case, unlike the keys of
// streams and channelRoles.
bool ServerDef::hides(const QString& channel) const {
    const QString key = lower(channel);
    for (const QString& h : hidden) {
        if (lower(h) == key) return true;
    }
    return false;
}

// Keys of channelRoles and streams must be written in lower case, or the lookups above miss them.
// Designated initializers must follow the order of the fields in ServerDef. A group lists by name
// the channels its prefix does not catch, such as "kitpvp" under "minigames-".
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
        .groups = {{QStringLiteral("Vanilla SMP"),
                    QStringLiteral("smp-"),
                    {QStringLiteral("smp-chat"), QStringLiteral("smp-trading"),
                     QStringLiteral("smp-builds")}},
                   {QStringLiteral("Skyblock"),
                    QStringLiteral("skyblock-"),
                    {QStringLiteral("skyblock-chat"), QStringLiteral("skyblock-trading"),
                     QStringLiteral("skyblock-islands")}},
                   {QStringLiteral("Mini-Games"),
                    QStringLiteral("minigames-"),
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
