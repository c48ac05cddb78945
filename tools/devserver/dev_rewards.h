#pragma once

#include "data/clock.h"
#include "support/http_double.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace zendrel::dev {

// Rewards of the local network: Rank Keys per crate tier with the odds of
// each tier, crate openings (the service picks the rank and the reel's
// strip), rank vouchers to redeem or give away, the Supply Keys game servers
// hold, and the search for a voucher's recipient. Kept in memory.
class DevRewards {
public:
    struct Person {
        qint64 id = 0;
        QString name;
    };
    // people answers the members who may receive a voucher (no bots).
    DevRewards(Clock& clock, std::function<QList<Person>()> people);

    // A request under "/api/community/rewards" or "/api/community/crates/"
    // from userId; none for other paths.
    std::optional<test::HttpAnswer> route(qint64 userId, const test::HttpRecord& r);

private:
    struct Chance {
        QString key;
        QString label;
        double chance = 0;
    };
    struct Voucher {
        QString id;
        QString key;
        QString label;
        int tier = 0;
        qint64 createdAt = 0;
    };
    struct Supply {
        QString server;
        QString slug;
        qint64 keys = 0;
        qint64 fromVotes = 0;
    };
    struct Wallet {
        QMap<int, qint64> keys;
        QList<Voucher> vouchers;
        QList<Supply> supply;
        QString rank;                       // the label of the last redeemed rank
        QHash<QString, QJsonObject> rolls;  // roll id to its answer, so a repeat opens nothing
    };

    Clock& _clock;
    std::function<QList<Person>()> _people;
    QMap<int, QList<Chance>> _odds;
    QHash<qint64, QString> _minecraft;
    QHash<qint64, Wallet> _wallets;
    qint64 _nextVoucher = 200;

    void seed();
    Wallet& wallet(qint64 userId);
    const Chance& draw(int tier) const;
    QJsonObject rewardsOf(qint64 userId);
    QJsonObject keysJson(const Wallet& w) const;
    static QJsonObject voucherJson(const Voucher& v);
    test::HttpAnswer open(qint64 userId, const QJsonObject& body);
    test::HttpAnswer redeem(qint64 userId, const QString& voucherId);
    test::HttpAnswer gift(qint64 userId, const QString& voucherId, const QJsonObject& body);
    test::HttpAnswer recipients(qint64 userId, const QString& query) const;
};

}  // namespace zendrel::dev
