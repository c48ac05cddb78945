#pragma once

#include "data/community_models.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace zendrel {

// What the account service answers about achievements, the login streak, reward
// keys, crates and rank vouchers. Every reader is lenient: a value of the wrong
// kind reads as its default (an item that is not an object as an empty object).

struct AchievementProgress {
    double value = 0;
    double goal = 0;
    QString unit;

    static AchievementProgress fromJson(const QJsonValue& v);
    // value / goal clamped to 0..1; 0 when there is no positive goal.
    double share() const;
    bool operator==(const AchievementProgress&) const = default;
};

struct AchievementReward {
    QString kind = QStringLiteral("none");  // "rank", "supply" or "none"
    qint64 tier = 0;
    qint64 amount = 0;

    static AchievementReward fromJson(const QJsonValue& v);
    // "3× Rank Key I", "Supply Key", "2 Supply Keys"; empty for "none".
    QString label() const;
    bool operator==(const AchievementReward&) const = default;
};

struct Achievement {
    QString key;
    QString title;
    QString description;
    AchievementReward reward;
    std::optional<MemberBadge> badge;
    std::optional<qint64> earnedAt;  // none while not earned
    std::optional<AchievementProgress> progress;
    qint64 earnedBy = 0;  // how many members earned it
    double percent = 0;   // the share of members who earned it
    bool retired = false;

    static Achievement fromJson(const QJsonValue& v);
    // Not earned yet, but some progress made.
    bool underway() const { return !earnedAt && progress && progress->value > 0; }
    bool operator==(const Achievement&) const = default;
};

struct AchievementGroup {
    QString key;
    QString name;
    qint64 earned = 0;
    qint64 total = 0;
    QList<Achievement> items;

    static AchievementGroup fromJson(const QJsonValue& v);
    bool operator==(const AchievementGroup&) const = default;
};

struct LoginStreak {
    qint64 streak = 0;
    qint64 best = 0;
    bool alive = false;

    static LoginStreak fromJson(const QJsonValue& v);
    bool operator==(const LoginStreak&) const = default;
};

// The answer of the achievements endpoint.
struct AchievementBoard {
    qint64 earned = 0;
    qint64 total = 0;
    LoginStreak streak;
    QList<AchievementGroup> groups;
    QList<MemberBadge> owned;
    QList<QString> showcase;  // badge keys
    qint64 showcaseMax = 3;

    static AchievementBoard fromJson(const QJsonValue& v);
    bool operator==(const AchievementBoard&) const = default;
};

// One rank a crate of a tier can give, with its chance in percent.
struct CrateChance {
    QString key;
    QString label;
    double weight = 0;

    static CrateChance fromJson(const QJsonValue& v);
    bool operator==(const CrateChance&) const = default;
};

// Supply keys that a game server holds for the member.
struct SupplyWaiting {
    QString server;
    QString slug;
    qint64 keys = 0;
    qint64 fromVotes = 0;

    static SupplyWaiting fromJson(const QJsonValue& v);
    bool operator==(const SupplyWaiting&) const = default;
};

struct RankVoucher {
    QString id;
    QString rankKey;
    QString label;
    std::optional<qint64> tier;
    qint64 createdAt = 0;

    static RankVoucher fromJson(const QJsonValue& v);
    bool operator==(const RankVoucher&) const = default;
};

// The answer of the rewards endpoint. `keys` and `odds` always hold the tiers 1, 2 and 3.
struct Rewards {
    QMap<int, qint64> keys;
    QMap<int, QList<CrateChance>> odds;
    QList<RankVoucher> vouchers;
    QList<SupplyWaiting> supply;

    static Rewards fromJson(const QJsonValue& v);
    bool operator==(const Rewards&) const = default;
};

// One picture on a crate's reel.
struct CrateItem {
    QString key;
    QString label;

    bool operator==(const CrateItem&) const = default;
};

// The answer of opening a crate.
struct CrateOpening {
    RankVoucher voucher;  // what was won
    QList<CrateItem> strip;
    qint64 at = 0;             // where in `strip` the reel stops
    QMap<int, qint64> wallet;  // keys left per tier 1, 2 and 3

    static CrateOpening fromJson(const QJsonValue& v);
    bool operator==(const CrateOpening&) const = default;
};

struct GiftRecipient {
    qint64 userId = 0;
    QString fullName;
    QString minecraft;

    // Throws FormatError when "zulip_user_id" is not a number.
    static GiftRecipient fromJson(const QJsonObject& o);
    bool operator==(const GiftRecipient&) const = default;
};

// A fresh roll id from the secure random source: 32 lower-case hex digits
// grouped 8-4-4-4-12. Sent with each crate opening.
QString newRollId();

// A practice opening made locally from one tier's odds: 40 items drawn with
// `random` (uniform in [0, 1)), stopping at index 34. Throws ArgumentError for
// empty odds.
CrateOpening previewOpening(int tier, const QList<CrateChance>& odds,
                            const std::function<double()>& random);
// The same with the process's ordinary (not secure) generator.
CrateOpening previewOpening(int tier, const QList<CrateChance>& odds);

}  // namespace zendrel
