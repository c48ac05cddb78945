#pragma once

// What the account service answers about playing together: sessions, people
// open to play, the games to pick from and the proposals of new games. The
// state keeps the lists as they came; screens read each entry through these
// models (see answer_reader.h for what a missing or mistyped field does).

#include "data/answer_reader.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zendrel {

// A member named in an entry: the host, a participant, the one open to play.
struct LfgPerson {
    QString idText;            // as sent, for keys
    std::optional<qint64> id;  // none when it does not read as a number
    QString name;
    QString state;  // a participant's "joined" or "interested"

    static LfgPerson fromJson(const QJsonObject& o, AnswerReader& r);
    bool operator==(const LfgPerson&) const = default;
};

struct LfgSession {
    QString idText;  // as sent: it goes in paths as one segment
    qint64 id = 0;   // 0 when it does not read as a number
    QString game;
    QString state;
    QString kind;
    QString title;
    QString repeat;
    QString visibility;
    QString activity;
    QString description;
    QString requirements;
    QString joinInfo;
    QString url;
    std::optional<QString> serverSlug;
    bool startSent = false;  // "starts_at" is there, read or not
    std::optional<qint64> startsAt;
    std::optional<qint64> durationMin;
    qint64 players = 0;
    qint64 capacity = 0;
    qint64 interested = 0;
    std::optional<QString> mine;  // the member's standing, as sent
    LfgPerson host;
    bool hosted = false;
    bool hostIsFriend = false;
    bool voice = false;
    bool beginners = false;
    bool canEdit = false;
    bool hasJoinInfo = false;
    std::optional<QList<LfgPerson>> participants;  // none when not sent as a list
    QString roomName;                              // of the session's voice room
    QString roomTitle;

    static LfgSession fromJson(const QJsonObject& o);
    static LfgSession fromJson(const QJsonObject& o, AnswerReader& r);
    // One reader for the list: a field odd in every entry is named once.
    static QList<LfgSession> listFromJson(const QList<QJsonObject>& entries);
    bool operator==(const LfgSession&) const = default;
};

// A member open to playing a game.
struct LfgOpen {
    QString game;
    QString note;
    QString visibility;
    bool mine = false;
    bool isFriend = false;
    std::optional<qint64> expiresAt;
    LfgPerson user;

    static LfgOpen fromJson(const QJsonObject& o);
    static LfgOpen fromJson(const QJsonObject& o, AnswerReader& r);
    static QList<LfgOpen> listFromJson(const QList<QJsonObject>& entries);
    bool operator==(const LfgOpen&) const = default;
};

// A game to pick: one of the network's servers (with its slug) or another.
struct LfgGame {
    QString name;
    QString serverSlug;

    static QList<LfgGame> listFromJson(const QList<QJsonObject>& entries);
    bool operator==(const LfgGame&) const = default;
};

// A proposal of a game for the network to host.
struct LfgProposal {
    QString idText;
    QString game;
    QString status;
    QString description;
    QString staffNote;
    QString modded;
    QString pvp;
    QString proposer;
    qint64 interested = 0;
    bool open = false;
    bool mine = false;
    bool canDecide = false;

    static LfgProposal fromJson(const QJsonObject& o);
    static LfgProposal fromJson(const QJsonObject& o, AnswerReader& r);
    bool operator==(const LfgProposal&) const = default;
};

struct LfgProposals {
    QList<LfgProposal> proposals;
    QStringList statuses;

    static LfgProposals fromJson(const QJsonObject& o);
    bool operator==(const LfgProposals&) const = default;
};

// What a few of the service's answers to a change say.
struct LfgChanged {
    bool existing = false;  // the proposal was there already
    qsizetype invited = 0;  // how many of those asked were invited now

    static LfgChanged fromJson(const QJsonObject& o);
    bool operator==(const LfgChanged&) const = default;
};

}  // namespace zendrel
