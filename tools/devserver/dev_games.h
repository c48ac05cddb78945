#pragma once

#include "data/clock.h"
#include "support/http_double.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zendrel::dev {

// The games side of the local network: the game servers (The Isle sleeps
// until somebody wakes it, and runs 20 s later), the two game panels with
// commands that the game carries out 4 s after they are sent, the member's
// achievements and badge showcase, their games progress and their linked
// game accounts. Kept in memory, per member.
class DevGames {
public:
    explicit DevGames(Clock& clock);

    // The answer to a request of userId, or none for a path that is not the games'.
    std::optional<test::HttpAnswer> route(qint64 userId, const test::HttpRecord& r);

private:
    struct Command {
        QString key;  // the Idempotency-Key it came with
        QString verb;
        QString skin;
        qint64 slot = 0;
        qint64 at = 0;
        QString state = QStringLiteral("queued");
        QString error;
    };
    struct Isle {
        QJsonArray slots;
        QString skin = QStringLiteral("ember");
        qint64 foodNextAt = 0;
        QList<Command> commands;  // newest first
    };
    struct Dayz {
        QHash<QString, QJsonValue> chosen;  // group to item, JSON null for automatic
    };

    Clock& _clock;
    QList<QJsonObject> _servers;
    std::optional<qint64> _wokenAt;  // when The Isle was asked to start
    QHash<qint64, Isle> _isle;
    QHash<qint64, Dayz> _dayz;
    QHash<qint64, QStringList> _showcase;
    QHash<qint64, QJsonObject> _identities;  // platform key to {input, resolved}

    void seed();
    QJsonArray servers();
    QJsonObject* server(qint64 id);
    test::HttpAnswer isleManage(qint64 userId);
    test::HttpAnswer isleCommand(qint64 userId, const test::HttpRecord& r);
    void settle(Isle& isle);
    test::HttpAnswer dayzManage(qint64 userId);
    test::HttpAnswer achievements(qint64 userId);
    test::HttpAnswer setShowcase(qint64 userId, const test::HttpRecord& r);
    test::HttpAnswer profile() const;
    test::HttpAnswer identity(qint64 userId) const;
    QJsonObject platformsOf(qint64 userId) const;
    test::HttpAnswer saveIdentity(qint64 userId, const test::HttpRecord& r);
};

}  // namespace zendrel::dev
