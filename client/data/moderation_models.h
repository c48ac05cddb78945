#pragma once

// What the moderation service answers to the console: reports, appeals, the
// sanctions and identities they name, and the templates a review offers.
// Each answer is read once where it arrives (see answer_reader.h for what a
// missing or mistyped field does). A value that goes back to the service as
// it came (an id in a request body) is kept as sent.

#include "data/answer_reader.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace zendrel {

// An entry's id as a queue keys it: its text, and its number (none when it
// does not read as one).
struct ModId {
    QString text;
    std::optional<qint64> number;

    static ModId fromJson(const QJsonObject& o, AnswerReader& r, const char* key = "id");
    // Of an entry the answer may send without one (a history entry).
    static ModId mayFromJson(const QJsonObject& o, AnswerReader& r, const char* key = "id");
    bool operator==(const ModId&) const = default;
};

// A queue's answer: its entries under the queue's name, each with its id. The
// views read each entry as their own model.
struct ModQueue {
    struct Item {
        ModId id;
        QJsonObject entry;
        bool operator==(const Item&) const = default;
    };
    QList<Item> items;

    static ModQueue fromJson(const QJsonObject& answer, const QString& name);
    bool operator==(const ModQueue&) const = default;
};

// One step of a sanction ladder, or a suggested sanction.
struct ModStep {
    QString action;
    qint64 durationMs = 0;

    static ModStep fromJson(const QJsonObject& o);

    bool operator==(const ModStep&) const = default;
};

// A sanction on a member's record.
struct ModSanction {
    ModId id;
    QString action;
    QString reason;
    QString internalNote;
    QString issuedByLabel;
    bool permanent = false;  // true, or the number 1
    std::optional<qint64> expiresAt;
    bool revoked = false;
    qint64 createdAt = 0;

    static ModSanction fromJson(const QJsonObject& o, AnswerReader& r);
    // A past action as a member's history lists it: its id may be left out.
    static ModSanction pastFromJson(const QJsonObject& o, AnswerReader& r);
    bool operator==(const ModSanction&) const = default;
};

// A linked identity, or a previous one.
struct ModIdentity {
    QString platform;
    QString input;
    QString resolved;
    qint64 seenAt = 0;
    QString source;  // where a previous one was seen

    static ModIdentity fromJson(const QJsonObject& o, AnswerReader& r);
    bool operator==(const ModIdentity&) const = default;
};

struct ReportEntry {
    ModId id;
    QJsonValue idSent =
        QJsonValue(QJsonValue::Undefined);  // as sent: it names the report in an action
    QString category;
    QString status;
    QString sourceService;
    qint64 createdAt = 0;
    std::optional<qint64> targetUserId;
    QJsonValue targetUserIdSent =
        QJsonValue(QJsonValue::Undefined);  // as sent: it names the member in an action
    QString targetName;
    QString targetIdentity;
    QString targetPlatform;
    std::optional<qint64> reporterUserId;
    QString reporterName;
    std::optional<qint64> originServerId;
    std::optional<QString> originServerName;
    QString context;
    QString explanation;

    static ReportEntry fromJson(const QJsonObject& o);
    static ReportEntry fromJson(const QJsonObject& o, AnswerReader& r);
    bool operator==(const ReportEntry&) const = default;
};

// The counts by status the reports queue sends with its list.
struct ReportCounts {
    QHash<QString, std::optional<qint64>> byStatus;

    static ReportCounts fromJson(const QJsonObject& answer);
    bool operator==(const ReportCounts&) const = default;
};

struct ReportDetail {
    ReportEntry report;
    QStringList evidence;  // the bodies the reporter attached
    QList<ModIdentity> identities;
    QList<ModIdentity> aliases;
    QList<ModSanction> history;

    static ReportDetail fromJson(const QJsonObject& o);
    bool operator==(const ReportDetail&) const = default;
};

// What a template suggests for the member in view.
struct ModSuggestion {
    ModStep step;
    QJsonValue actionSent =
        QJsonValue(QJsonValue::Undefined);  // as sent: it goes back in the action
    QString why;
    QString reason;
    bool allowed = false;
    bool permanent = false;
    std::optional<qint64> serverId;

    bool operator==(const ModSuggestion&) const = default;
};

struct ModTemplate {
    QString key;
    QString label;
    QString category;
    QString reason;
    QString guidance;
    std::optional<ModSuggestion> suggestion;
    QList<ModStep> ladder;

    static QList<ModTemplate> listFromJson(const QJsonObject& answer);
    bool operator==(const ModTemplate&) const = default;
};

struct AppealEntry {
    ModId id;
    QString memberName;
    QString memberId;  // the chat user id as sent, for "Member <id>"
    QString action;
    QString status;
    QString excerpt;
    QString issuedByName;
    qint64 createdAt = 0;
    // Of the appeal's own page.
    QString body;
    QString response;
    QString reviewerNote;
    std::optional<qint64> decidedAt;

    static AppealEntry fromJson(const QJsonObject& o);
    static AppealEntry fromJson(const QJsonObject& o, AnswerReader& r);
    // The appeal of its own page, which the path names: it comes without an id.
    static AppealEntry detailFromJson(const QJsonObject& o, AnswerReader& r);
    bool operator==(const AppealEntry&) const = default;
};

struct AppealDetail {
    AppealEntry appeal;
    std::optional<ModSanction> sanction;  // none when the answer names none
    std::optional<ReportEntry> report;
    QString memberFullName;
    QString issuedByName;
    QStringList evidence;
    QList<ModSanction> history;
    bool youIssuedIt = false;
    bool canOverride = false;
    bool canDecide = false;

    static AppealDetail fromJson(const QJsonObject& o);
    bool operator==(const AppealDetail&) const = default;
};

// A member as the people pages list them: a role holder or a search hit.
struct ModMember {
    QString userIdText;  // the chat user id as sent
    std::optional<qint64> userId;
    QString fullName;
    QString role;
    QString minecraft;
    bool implicit = false;  // a role that comes with being a chat-server admin

    static ModMember fromJson(const QJsonObject& o, AnswerReader& r);
    // The full name, or prefix and the id.
    QString nameOr(const QString& prefix) const;
    bool operator==(const ModMember&) const = default;
};

// The answer about the moderation roles: who holds one, which can be given.
struct ModRoles {
    QList<ModMember> holders;
    QStringList roles;
    bool canGrant = false;

    static ModRoles fromJson(const QJsonObject& o);
    bool operator==(const ModRoles&) const = default;
};

// The members a search found.
QList<ModMember> modMembersFromJson(const QJsonObject& answer);

// A link of a banned member to another account.
struct ModAssociation {
    ModId id;
    QString platform;
    QString input;
    QString resolved;
    QString linkedName;
    QString confirmedByName;
    QString evidence;
    qint64 confirmedAt = 0;

    static ModAssociation fromJson(const QJsonObject& o, AnswerReader& r);
    // The account: as typed, else as resolved.
    QString account() const { return input.isEmpty() ? resolved : input; }
    bool operator==(const ModAssociation&) const = default;
};

// A member's record on the moderation service.
struct ModRecord {
    QString fullName;
    std::optional<QString> role;  // none when the answer leaves it out
    qint64 firstSeen = 0;
    qint64 lastSeen = 0;
    double rulesAcceptedAt = 0;  // above 0 once they agreed
    qint64 rulesAcceptedOn = 0;  // the same as a whole number, 0 when unreadable
    bool rulesPending = false;
    QList<ModIdentity> identities;
    QList<ModIdentity> aliases;
    QList<ModSanction> active;
    bool networkBanned = false;
    QList<ModAssociation> associations;
    QList<ModSanction> history;

    static ModRecord fromJson(const QJsonObject& o);
    // The input linked on platform; empty without one.
    QString identity(const QString& platform) const;
    bool operator==(const ModRecord&) const = default;
};

// The answers to saving an identity and to linking an account.
struct ModSaved {
    QString identityInput;
    ModAssociation association;

    static ModSaved fromJson(const QJsonObject& o);
    bool operator==(const ModSaved&) const = default;
};

// An address a member signed in from.
struct ModAddress {
    QString ip;
    QString signIns;  // as sent
    QString lastSeen;
    bool restricted = false;
    QList<ModMember> others;  // other accounts seen there

    bool operator==(const ModAddress&) const = default;
};
QList<ModAddress> modAddressesFromJson(const QJsonObject& answer);

// A restricted sign-in address.
struct IpRestriction {
    ModId id;
    QString ip;
    QString reason;
    QString createdByName;
    qint64 createdAt = 0;
    std::optional<qint64> expiresAt;  // none for a permanent one

    bool operator==(const IpRestriction&) const = default;
};
QList<IpRestriction> ipRestrictionsFromJson(const QJsonObject& answer);

// What the service says after a moderator acted on a member.
struct ModActed {
    QString chatError;  // what the chat server refused, when it did
    bool removedFromNetwork = false;

    static ModActed fromJson(const QJsonObject& o);
    bool operator==(const ModActed&) const = default;
};

// The categories a member may report, and the reference of a report sent.
QStringList reportCategoriesFromJson(const QJsonObject& answer);
QString reportReferenceFromJson(const QJsonObject& answer);

// A member's standing on the server, as the members and roles pages list it.
struct ServerMember {
    qint64 userId = 0;
    QString role = QStringLiteral("member");  // "member" when none is sent
    QString fullName;
    QString minecraft;
    std::optional<qint64> firstSeen;
    std::optional<qint64> lastSeen;
    bool banned = false;
    bool timedOut = false;

    static ServerMember fromJson(const QJsonObject& o);
    bool operator==(const ServerMember&) const = default;
};
size_t qHash(const ServerMember& m, size_t seed = 0);

// A ban on the server's ban list.
struct ServerBan {
    qint64 id = 0;
    qint64 userId = 0;
    QString fullName;
    QString reason;
    bool reasonSent = false;  // sent as text, even an empty one
    QString action;
    QString issuedByName;
    QString issuedByLabel;
    bool permanent = false;
    std::optional<qint64> expiresAt;  // none counts as permanent

    bool operator==(const ServerBan&) const = default;
};
QList<ServerBan> serverBansFromJson(const QJsonObject& answer);

// Which role first gives each capability, by capability.
QMap<QString, QString> roleCapabilitiesFromJson(const QJsonObject& answer);

// What an audit event says a thing was before and after.
struct AuditState {
    QString topic;
    QString name;
    QString room;
    QString status;
    QString title;
    QString action;
    QString platform;
    QString input;
    QString resolved;
    QString role;
    QString ip;
    std::optional<QString> deleted;  // how many messages went, when said
    bool permanent = false;
    std::optional<qint64> expiresAt;

    bool operator==(const AuditState&) const = default;
};

struct AuditEvent {
    QString actorName;
    QString actorLabel;
    QString targetIdText;
    bool hasTargetId = false;
    QString targetKind;
    QString targetName;
    QString action;
    QString reason;
    qint64 createdAt = 0;
    AuditState prev;
    AuditState next;

    static AuditEvent fromJson(const QJsonObject& o);
    static AuditEvent fromJson(const QJsonObject& o, AnswerReader& r);
    bool operator==(const AuditEvent&) const = default;
};

// A page of the audit log.
struct AuditPage {
    QList<AuditEvent> events;
    QJsonArray sent;  // the events as they came
    std::optional<qint64> nextBefore;

    static AuditPage fromJson(const QJsonObject& o);
    bool operator==(const AuditPage&) const = default;
};

}  // namespace zendrel
