#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace zendrel {

// The deployment's addresses, without a trailing slash. Service clients take
// their base at construction; these are what the program passes.
extern const QString& zulipBase;
extern const QString& apiBase;
extern const QString& voiceHost;
extern const QString& voiceBase;
extern const QString& siteBase;

// The setting that points every address above at one origin, to run against a
// local network (tools/devserver).
inline constexpr char serviceOriginSetting[] = "ZENDREL_SERVICE_ORIGIN";

// A service origin as the setting names it: its canonical text
// ("http://127.0.0.1:8787"), or why it is refused. Only http and https with a
// host and nothing after the origin; plain http only for a loopback address,
// since the password and the API key travel over it.
struct ServiceOrigin {
    QString origin;  // empty when refused
    QString error;
};
ServiceOrigin parseServiceOrigin(const QString& setting);

// Gives every address above the origin (scheme, host and port) that
// parseServiceOrigin accepted; voiceHost becomes its host and port. Only for
// the program's entry, before anything has read an address.
void useServiceOrigin(const QString& origin);

extern const QString appVersion;
constexpr int appBuild = 28;
// "0.2.68+28", compared with the host program's version.
QString appFullVersion();

// Who may post in a channel, compared by order.
enum class PostRole { everyone = 0, moderator = 1, admin = 2, owner = 3 };

// "PostRole.moderator" and so on.
QString toString(PostRole role);

struct ChannelGroupDef {
    QString name;
    // Channels whose lower-cased name starts with this also belong to the group; empty for none.
    QString prefix;
    QList<QString> channels;
};

struct ServerDef {
    QString slug;
    QString stream;
    QString name;
    QString initial;
    quint32 color = 0;  // ARGB
    QList<QString> channels;
    QList<ChannelGroupDef> groups;
    QList<QString> hidden;
    PostRole defaultRole = PostRole::everyone;
    QHash<QString, PostRole> channelRoles;  // lower-cased channel name
    bool allMembers = false;
    QHash<QString, QString> streams;  // lower-cased channel name to stream name

    // The stream a channel lives in when it is not the main stream.
    std::optional<QString> streamFor(const QString& channel) const;
    PostRole roleFor(const QString& channel) const;
    bool hides(const QString& channel) const;
};

// The network's servers, in the rail's order.
extern const QList<ServerDef> servers;

}  // namespace zendrel
