#pragma once

#include "data/clock.h"
#include "support/http_double.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace zendrel::dev {

// The moderation service of the local network: the staff's capabilities, a
// report queue with templates, sanctions with their revokes, appeals and
// roles, seeded so that the console has something to show. Kept in memory.
class DevModeration {
public:
    // nameOf answers a chat user's full name (empty for none).
    DevModeration(Clock& clock, std::function<QString(qint64)> nameOf);

    // A request under "/api/mod/" from userId, whose staff role is staffRole
    // ("owner", "moderator", or empty for none).
    test::HttpAnswer route(qint64 userId, const QString& staffRole, const test::HttpRecord& r);

    // The capabilities a staff role holds here.
    static QStringList capabilitiesOf(const QString& staffRole);

private:
    struct Sanction {
        qint64 id = 0;
        qint64 userId = 0;
        QString action;
        QString reason;
        QString note;
        qint64 createdAt = 0;
        std::optional<qint64> expiresAt;
        bool permanent = false;
        std::optional<qint64> revokedAt;
        qint64 issuedBy = 0;
        qint64 reportId = 0;
    };
    struct Appeal {
        qint64 id = 0;
        qint64 sanctionId = 0;
        QString body;
        QString status;
        qint64 createdAt = 0;
        QString response;
        std::optional<qint64> decidedAt;
        QString reviewerNote;
    };

    Clock& _clock;
    std::function<QString(qint64)> _nameOf;
    QList<QJsonObject> _reports;
    QList<Sanction> _sanctions;
    QList<Appeal> _appeals;
    QHash<qint64, QString> _roles;
    // Linked game accounts by member and platform, as staff corrected them.
    QHash<qint64, QHash<QString, QString>> _identities;
    QList<QJsonObject> _associations;
    QList<QJsonObject> _restrictions;
    // Newest first.
    QList<QJsonObject> _audit;
    qint64 _nextId = 600;

    void seed();
    bool active(const Sanction& s) const;
    QJsonObject sanctionJson(const Sanction& s) const;
    QJsonArray historyOf(qint64 userId) const;
    Sanction* sanction(qint64 id);
    QJsonObject* report(const QString& id);
    Appeal* appeal(const QString& id);
    QJsonObject memberRecord(qint64 userId) const;
    QJsonObject appealEntry(const Appeal& a) const;
    QJsonObject templatesFor(qint64 userId, const QString& staffRole) const;
    test::HttpAnswer act(qint64 me, const QString& staffRole, const QJsonObject& body);
    // The people, audit, address and ban pages; none for other paths.
    std::optional<test::HttpAnswer> administer(qint64 me, const QString& staffRole,
                                               const test::HttpRecord& r);
    void audit(qint64 actor, const QString& action, qint64 targetId, QJsonObject prev,
               QJsonObject next, const QString& reason = {});
    test::HttpAnswer decide(qint64 me, const QString& staffRole, Appeal& a,
                            const QJsonObject& body);
};

}  // namespace zendrel::dev
