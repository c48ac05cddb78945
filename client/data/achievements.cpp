/*
 * Turns the account service's JSON about achievements, rewards and crates into plain value types,
 * and makes a few things locally: reward labels, roll ids and practice openings. Each fromJson
 * reads its own fields and hands nested values on, so a board builds its groups, a group its
 * achievements, and an achievement its reward, badge and progress. Rewards and crate openings
 * share the helpers that spread an object over tiers 1 to 3. A practice opening fills the same
 * CrateOpening as a real answer, so both can be shown the same way.
 */
#include "data/achievements.h"

#include "data/errors.h"
#include "data/text_util.h"

#include <QRandomGenerator>

#include <algorithm>

namespace zendrel {

namespace {

qint64 intOr(const QJsonValue& v, qint64 fallback) {
    return _i(v).value_or(fallback);
}

// "1", "2" and "3" of an object, each read by `read`.
template <class T, class Read>
QMap<int, T> perTier(const QJsonObject& o, Read read) {
    QMap<int, T> out;
    // A tier the object lacks is passed to `read` as an undefined value instead of being left out,
    // so the map has all three keys: {"2": 5} still gives three entries, with 5 under 2.
    for (int tier = 1; tier <= 3; ++tier) out.insert(tier, read(o.value(QString::number(tier))));
    return out;
}

// An item of the wrong kind is kept as a default T, so the result has the length and positions of
// the JSON array. T needs a static fromJson that takes a QJsonValue.
template <class T>
QList<T> eachOf(const QJsonValue& list) {
    const QJsonArray items = _l(list);
    QList<T> out;
    out.reserve(items.size());
    for (const QJsonValue& item : items) out.append(T::fromJson(item));
    return out;
}

QMap<int, qint64> keysPerTier(const QJsonValue& v) {
    return perTier<qint64>(_m(v), [](const QJsonValue& n) { return _int(n); });
}

// The stop must stay below the item count, since previewOpening reads the strip at it. With 40 and
// 34, five pictures (35 to 39) follow the winning one.
constexpr int kPreviewItems = 40;
constexpr int kPreviewStop = 34;

}  // namespace

// Filled by position: value and goal are both doubles, so reordering the struct's fields would
// swap them without a compile error.
AchievementProgress AchievementProgress::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    return AchievementProgress{_n(fieldOf(o, "value")), _n(fieldOf(o, "goal")),
                               _str(fieldOf(o, "unit"))};
}

// The first test keeps a zero or negative goal out of the division. 3 of 4 gives 0.75, and 12 of
// 10 is held at 1.
double AchievementProgress::share() const {
    if (goal <= 0) return 0;
    return std::clamp(value / goal, 0.0, 1.0);
}

AchievementReward AchievementReward::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    AchievementReward r;
    const QString kind = _str(fieldOf(o, "kind"));
    // Any other kind keeps the default "none", for which label() is empty, so a kind this client
    // does not know shows no text.
    if (kind == QLatin1StringView("rank") || kind == QLatin1StringView("supply")) r.kind = kind;
    r.tier = intOr(fieldOf(o, "tier"), 0);
    r.amount = intOr(fieldOf(o, "amount"), 0);
    return r;
}

QString AchievementReward::label() const {
    if (kind == QLatin1StringView("rank")) {
        QString text;
        if (amount >= 2) text += QString::number(amount) + QStringLiteral("× ");
        text += QStringLiteral("Rank Key ");
        static const char* const numerals[] = {"I", "II", "III"};
        // The range test guards the array index. For another tier no numeral is added and the trim
        // below removes the space left after "Key": amount 1 and tier 5 give "Rank Key".
        if (tier >= 1 && tier <= 3) text += QLatin1StringView(numerals[tier - 1]);
        return trimWhite(text);
    }
    if (kind == QLatin1StringView("supply")) {
        if (amount == 1) return QStringLiteral("Supply Key");
        return QString::number(amount) + QStringLiteral(" Supply Keys");
    }
    return {};
}

Achievement Achievement::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    Achievement a;
    a.key = _str(fieldOf(o, "key"));
    a.title = _str(fieldOf(o, "title"));
    a.description = _str(fieldOf(o, "description"));
    a.reward = AchievementReward::fromJson(fieldOf(o, "reward"));
    // Only an object sets the badge; null or a missing field leaves it none, not an empty badge.
    if (const QJsonValue badge = fieldOf(o, "badge"); badge.isObject()) {
        a.badge = MemberBadge::fromJson(badge.toObject());
    }
    // Stays optional because underway() takes any value, even 0, as earned.
    a.earnedAt = _i(fieldOf(o, "earned_at"));
    if (const QJsonValue progress = fieldOf(o, "progress"); progress.isObject()) {
        a.progress = AchievementProgress::fromJson(progress);
    }
    a.earnedBy = intOr(fieldOf(o, "earned_by"), 0);
    a.percent = _n(fieldOf(o, "percent"));
    a.retired = flag(fieldOf(o, "retired"));
    return a;
}

// The counts are the server's own and are not derived from the items.
AchievementGroup AchievementGroup::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    AchievementGroup g;
    g.key = _str(fieldOf(o, "key"));
    g.name = _str(fieldOf(o, "name"));
    g.earned = intOr(fieldOf(o, "earned"), 0);
    g.total = intOr(fieldOf(o, "total"), 0);
    g.items = eachOf<Achievement>(fieldOf(o, "items"));
    return g;
}

LoginStreak LoginStreak::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    return LoginStreak{intOr(fieldOf(o, "streak"), 0), intOr(fieldOf(o, "best"), 0),
                       flag(fieldOf(o, "alive"))};
}

AchievementBoard AchievementBoard::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    AchievementBoard b;
    b.earned = intOr(fieldOf(o, "earned"), 0);
    b.total = intOr(fieldOf(o, "total"), 0);
    b.streak = LoginStreak::fromJson(fieldOf(o, "streak"));
    b.groups = eachOf<AchievementGroup>(fieldOf(o, "groups"));
    // Without a "badges" object both loops run over nothing and the maximum falls back to 3, the
    // same as the field's initial value.
    const QJsonObject badges = _m(fieldOf(o, "badges"));
    for (const QJsonValue& item : _l(fieldOf(badges, "owned"))) {
        if (item.isObject()) b.owned.append(MemberBadge::fromJson(item.toObject()));
    }
    for (const QJsonValue& key : _l(fieldOf(badges, "showcase"))) b.showcase.append(_str(key));
    b.showcaseMax = intOr(fieldOf(badges, "max"), 3);
    return b;
}

// The "chance" of the answer becomes weight, which previewOpening reads as a percentage.
CrateChance CrateChance::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    return CrateChance{_str(fieldOf(o, "key")), _str(fieldOf(o, "label")),
                       _n(fieldOf(o, "chance"))};
}

SupplyWaiting SupplyWaiting::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    return SupplyWaiting{_str(fieldOf(o, "server")), _str(fieldOf(o, "slug")),
                         _int(fieldOf(o, "keys")), _int(fieldOf(o, "from_votes"))};
}

RankVoucher RankVoucher::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    RankVoucher r;
    r.id = _str(fieldOf(o, "id"));
    r.rankKey = _str(fieldOf(o, "rank_key"));
    r.label = _str(fieldOf(o, "label"));
    r.tier = _i(fieldOf(o, "tier"));
    r.createdAt = intOr(fieldOf(o, "created_at"), 0);
    return r;
}

Rewards Rewards::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    Rewards r;
    r.keys = keysPerTier(fieldOf(o, "keys"));
    r.odds = perTier<QList<CrateChance>>(
        _m(fieldOf(o, "odds")), [](const QJsonValue& list) { return eachOf<CrateChance>(list); });
    r.vouchers = eachOf<RankVoucher>(fieldOf(o, "vouchers"));
    r.supply = eachOf<SupplyWaiting>(fieldOf(o, "supply"));
    return r;
}

CrateOpening CrateOpening::fromJson(const QJsonValue& v) {
    const QJsonObject o = _m(v);
    CrateOpening c;
    c.voucher = RankVoucher::fromJson(fieldOf(o, "voucher"));
    const QJsonObject reel = _m(fieldOf(o, "reel"));
    // Items of the wrong kind are kept as blank pictures, because skipping one would shift the
    // strip against the stop index read below.
    for (const QJsonValue& item : _l(fieldOf(reel, "strip"))) {
        const QJsonObject i = _m(item);
        c.strip.append(CrateItem{_str(fieldOf(i, "key")), _str(fieldOf(i, "label"))});
    }
    c.at = intOr(fieldOf(reel, "at"), 0);
    c.wallet = keysPerTier(fieldOf(_m(fieldOf(o, "wallet")), "keys"));
    return c;
}

// Unlike the other readers here, this one refuses an answer without a usable id; the two names
// merely read empty.
GiftRecipient GiftRecipient::fromJson(const QJsonObject& o) {
    return GiftRecipient{requiredInt(fieldOf(o, "zulip_user_id"), "zulip_user_id"),
                         _str(fieldOf(o, "full_name")), _str(fieldOf(o, "minecraft"))};
}

QString newRollId() {
    // Four 32-bit words are 16 bytes, so 32 hex digits, cut at 8, 12, 16 and 20. All 128 bits stay
    // random: no version or variant bits are set as in a standard UUID.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
    const QString digits = QString::fromLatin1(hex);
    return digits.mid(0, 8) + u'-' + digits.mid(8, 4) + u'-' + digits.mid(12, 4) + u'-' +
           digits.mid(16, 4) + u'-' + digits.mid(20, 12);
}

CrateOpening previewOpening(int tier, const QList<CrateChance>& odds,
                            const std::function<double()>& random) {
    // Must come before the loop, since last() needs a non-empty list.
    if (odds.isEmpty()) throw ArgumentError(QStringLiteral("a crate without odds"));
    CrateOpening c;
    c.strip.reserve(kPreviewItems);
    for (int n = 0; n < kPreviewItems; ++n) {
        double draw = random() * 100;
        // Used when the draw outlasts every weight, as when rounded weights sum to less than 100:
        // with three of 33.3, a draw of 99.95 passes them all.
        const CrateChance* chosen = &odds.last();
        for (const CrateChance& chance : odds) {
            if (draw < chance.weight) {
                chosen = &chance;
                break;
            }
            // Taking off the weight just passed lets the next one be compared from zero. With
            // weights 70, 25 and 5 a draw of 80 misses the first, becomes 10, and falls within the
            // second.
            draw -= chance.weight;
        }
        c.strip.append(CrateItem{chosen->key, chosen->label});
    }
    c.at = kPreviewStop;
    // The voucher is copied from the picture at the stop, so the prize and the reel agree.
    const CrateItem& won = c.strip.at(kPreviewStop);
    c.voucher.id = QStringLiteral("preview");
    c.voucher.rankKey = won.key;
    c.voucher.label = won.label;
    c.voucher.tier = tier;
    c.voucher.createdAt = 0;
    // An undefined value still yields the three tiers, so the wallet has the same keys as in a
    // real answer.
    c.wallet = keysPerTier(QJsonValue());
    return c;
}

CrateOpening previewOpening(int tier, const QList<CrateChance>& odds) {
    // generateDouble stays below 1, so the scaled draw stays below 100.
    return previewOpening(tier, odds, [] { return QRandomGenerator::global()->generateDouble(); });
}

}  // namespace zendrel
