#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace zendrel {

// The deployment's addresses, without a trailing slash. Service clients take
// their base at construction; these are what the program passes.
extern const QString zulipBase;
extern const QString apiBase;
extern const QString voiceHost;
extern const QString voiceBase;
extern const QString siteBase;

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
