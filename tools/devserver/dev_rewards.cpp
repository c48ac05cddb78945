/*
 * Answers the reward, crate and voucher requests of the local network from wallets held in memory.
 * route() picks a handler by path and method, and wallet() creates a user's wallet the first time
 * it is asked for. The odds laid down by seed() are both shown to the client and used by draw().
 * Opening a crate spends a key and adds a voucher, whose id a later request must name to redeem
 * it.
 */
#include "dev_rewards.h"

#include "dev_answers.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

namespace zendrel::dev {

using test::HttpAnswer;
using test::HttpRecord;

namespace {

// A reel of 40 cards that stops on the 35th, as the client's practice rolls do.
constexpr int stripLength = 40;
// Counted from zero, so 34 is the 35th card. It must stay below stripLength, or open() would
// finish its loop with no winning card to read.
constexpr int stopAt = 34;

}  // namespace

// The clock is kept by reference and must outlive this object. The people callback is called
// afresh by each gift or recipient search, not once here.
DevRewards::DevRewards(Clock& clock, std::function<QList<Person>()> people)
    : _clock(clock), _people(std::move(people)) {
    seed();
}

void DevRewards::seed() {
    const auto c = [](const char* key, const char* label, double chance) {
        return Chance{QLatin1String(key), QString::fromUtf8(label), chance};
    };
    // Chances are percentages and add up to 100 within each tier, for example 40 + 28 + 17 + 9 +
    // 4.5 + 1.5 for tier 1. draw() walks them in the order listed.
    _odds = {
        {1,
         {c("copper", "Copper", 40), c("iron", "Iron", 28), c("gold", "Gold", 17),
          c("lapis", "Lapis", 9), c("redstone", "Redstone", 4.5), c("diamond", "Diamond", 1.5)}},
        {2,
         {c("iron", "Iron", 25), c("gold", "Gold", 25), c("lapis", "Lapis", 20),
          c("redstone", "Redstone", 15), c("diamond", "Diamond", 9), c("jester", "Jester", 4),
          c("consort", "Consort", 2)}},
        {3,
         {c("redstone", "Redstone", 25), c("diamond", "Diamond", 25), c("jester", "Jester", 18),
          c("consort", "Consort", 14), c("lord_lady", "Lord / Lady", 12),
          c("king_queen", "King / Queen", 6)}},
    };
    _minecraft = {{ada, QStringLiteral("AdaL")},
                  {brisko, QStringLiteral("brisko_mc")},
                  {mira, QStringLiteral("MiraBuilds")}};
    const qint64 now = _clock.nowMs();
    // Ada has keys of two tiers, two vouchers and supply on two servers.
    Wallet& w = wallet(ada);
    w.keys = {{1, 3}, {2, 1}, {3, 0}};
    w.vouchers = {
        {QStringLiteral("v-101"), QStringLiteral("lapis"), QStringLiteral("Lapis"), 1,
         now - 3 * dayMs},
        {QStringLiteral("v-102"), QStringLiteral("diamond"), QStringLiteral("Diamond"), 2,
         now - dayMs},
    };
    w.supply = {{QStringLiteral("Vanilla SMP"), QStringLiteral("smp"), 2, 1},
                {QStringLiteral("The Isle #1"), QStringLiteral("isle-1"), 1, 0}};
}

DevRewards::Wallet& DevRewards::wallet(qint64 userId) {
    auto it = _wallets.find(userId);
    if (it == _wallets.end()) {
        // Everybody else starts with one key of the first tier to try.
        Wallet w;
        w.keys = {{1, 1}, {2, 0}, {3, 0}};
        it = _wallets.insert(userId, w);
    }
    return *it;
}

// Needs a tier that has odds, which open() checks beforehand. The returned reference points into
// list data shared with _odds, so it stays valid after the local list is gone, as long as _odds is
// not changed.
const DevRewards::Chance& DevRewards::draw(int tier) const {
    const QList<Chance>& odds = _odds[tier];
    // Falls in 0 up to but not including 100. Each chance that is passed over is subtracted: in
    // tier 1, 70 less 40 leaves 30, less 28 leaves 2, which is below 17, so gold is drawn.
    double x = QRandomGenerator::global()->generateDouble() * 100;
    for (const Chance& c : odds) {
        if (x < c.chance) return c;
        x -= c.chance;
    }
    // Reached only if rounding, or chances adding up to less than 100, leave a remainder after the
    // last entry.
    return odds.last();
}

QJsonObject DevRewards::keysJson(const Wallet& w) const {
    QJsonObject keys;
    // value() gives 0 for a tier the wallet lacks, so the client gets all three tiers, under the
    // names "1", "2" and "3".
    for (int tier = 1; tier <= 3; ++tier) keys.insert(QString::number(tier), w.keys.value(tier));
    return keys;
}

QJsonObject DevRewards::voucherJson(const Voucher& v) {
    return QJsonObject{{"id", v.id},
                       {"rank_key", v.key},
                       {"label", v.label},
                       {"tier", v.tier},
                       {"created_at", double(v.createdAt)}};
}

// Not const, because asking for the rewards of an unknown user creates the starting wallet.
QJsonObject DevRewards::rewardsOf(qint64 userId) {
    const Wallet& w = wallet(userId);
    QJsonObject odds;
    for (auto it = _odds.cbegin(); it != _odds.cend(); ++it) {
        QJsonArray list;
        for (const Chance& c : it.value()) {
            list.append(QJsonObject{{"key", c.key}, {"label", c.label}, {"chance", c.chance}});
        }
        odds.insert(QString::number(it.key()), list);
    }
    QJsonArray vouchers;
    for (const Voucher& v : w.vouchers) vouchers.append(voucherJson(v));
    QJsonArray supply;
    for (const Supply& s : w.supply) {
        supply.append(QJsonObject{
            {"server", s.server}, {"slug", s.slug}, {"keys", s.keys}, {"from_votes", s.fromVotes}});
    }
    return QJsonObject{{"ok", true},
                       {"keys", keysJson(w)},
                       {"odds", odds},
                       {"vouchers", vouchers},
                       {"supply", supply}};
}

HttpAnswer DevRewards::open(qint64 userId, const QJsonObject& body) {
    // A missing or non-integer tier reads as 0 and is turned down by the range check below.
    const int tier = body.value("tier").toInt();
    const QString rollId = body.value("roll_id").toString();
    if (tier < 1 || tier > 3) return accountError(QStringLiteral("No such crate."), 400);
    if (rollId.isEmpty()) return accountError(QStringLiteral("A roll id is needed."), 400);
    Wallet& w = wallet(userId);
    // A repeated roll (a retried request) answers what the first one won.
    if (const auto it = w.rolls.constFind(rollId); it != w.rolls.constEnd()) {
        // This comes before the key check, so a retry succeeds even when the first try spent the
        // last key. The key counts in it are those of the first opening.
        return HttpAnswer::json(*it);
    }
    // A refusal is not stored under the roll id, so the same id can still open a crate once there
    // is a key.
    if (w.keys.value(tier) < 1) {
        return accountError(QStringLiteral("You have no Rank Key to open that crate."), 409);
    }
    w.keys[tier] -= 1;
    QJsonArray strip;
    const Chance* won = nullptr;
    // Every card is drawn with the tier's real odds, and the one at stopAt becomes the prize, so
    // the reel and the voucher agree.
    for (int i = 0; i < stripLength; ++i) {
        const Chance& c = draw(tier);
        if (i == stopAt) won = &c;
        strip.append(QJsonObject{{"key", c.key}, {"label", c.label}});
    }
    // The counter starts at 200 and is raised before use, so the first voucher won is v-201, clear
    // of the seeded v-101 and v-102.
    const Voucher v{QStringLiteral("v-") + QString::number(++_nextVoucher), won->key, won->label,
                    tier, _clock.nowMs()};
    w.vouchers.append(v);
    // Built after the key is spent and the voucher added, so the client sees the new key counts.
    const QJsonObject answer{{"ok", true},
                             {"voucher", voucherJson(v)},
                             {"reel", QJsonObject{{"strip", strip}, {"at", stopAt}}},
                             {"wallet", QJsonObject{{"keys", keysJson(w)}}}};
    w.rolls.insert(rollId, answer);
    return HttpAnswer::json(answer);
}

HttpAnswer DevRewards::redeem(qint64 userId, const QString& voucherId) {
    Wallet& w = wallet(userId);
    for (qsizetype i = 0; i < w.vouchers.size(); ++i) {
        if (w.vouchers[i].id != voucherId) continue;
        // Taking the voucher out makes it single use: a second redeem of the same id gets the 404
        // below. An earlier rank is overwritten.
        w.rank = w.vouchers.takeAt(i).label;
        return accountOk({{"rank", w.rank}});
    }
    return accountError(QStringLiteral("That voucher is not yours to redeem."), 404);
}

HttpAnswer DevRewards::gift(qint64 userId, const QString& voucherId, const QJsonObject& body) {
    // A missing or non-numeric id becomes 0, which is then looked up like any other id.
    const qint64 to = qint64(body.value("to_user_id").toDouble());
    if (to == userId)
        return accountError(QStringLiteral("You can't give a voucher to yourself."), 400);
    QString name;
    for (const Person& p : _people()) {
        if (p.id == to) name = p.name;
    }
    // A member whose name is empty counts as not found too.
    if (name.isEmpty()) return accountError(QStringLiteral("No such member."), 404);
    Wallet& w = wallet(userId);
    for (qsizetype i = 0; i < w.vouchers.size(); ++i) {
        if (w.vouchers[i].id != voucherId) continue;
        wallet(to).vouchers.append(w.vouchers.takeAt(i));
        return accountOk({{"to", name}});
    }
    return accountError(QStringLiteral("That voucher is not yours to give."), 404);
}

HttpAnswer DevRewards::recipients(qint64 userId, const QString& query) const {
    QJsonArray members;
    const QString q = query.trimmed();
    // Shorter searches get an empty list, not an error. Spaces around the text don't count, so " a
    // " finds nobody.
    if (q.size() >= 2) {
        for (const Person& p : _people()) {
            if (p.id == userId) continue;
            const QString mc = _minecraft.value(p.id);
            if (!p.name.contains(q, Qt::CaseInsensitive) && !mc.contains(q, Qt::CaseInsensitive)) {
                continue;
            }
            // Members without a Minecraft name are sent with null there, and can be found by full
            // name only.
            members.append(
                QJsonObject{{"zulip_user_id", p.id},
                            {"full_name", p.name},
                            {"minecraft", mc.isEmpty() ? QJsonValue() : QJsonValue(mc)}});
        }
    }
    return accountOk({{"members", members}});
}

std::optional<HttpAnswer> DevRewards::route(qint64 userId, const HttpRecord& r) {
    const QString& path = r.path;
    if (path == QLatin1String("/api/community/rewards")) {
        if (r.method != "GET") return accountError(QStringLiteral("Method not allowed."), 405);
        return HttpAnswer::json(rewardsOf(userId));
    }
    // From here on each request gets an answer. A known crate path with the wrong method ends in
    // the 404 at the bottom, unlike the 405 above.
    if (!path.startsWith(QLatin1String("/api/community/crates/"))) return std::nullopt;
    if (path == QLatin1String("/api/community/crates/open") && r.method == "POST") {
        return open(userId, r.json().toObject());
    }
    if (path == QLatin1String("/api/community/crates/recipients") && r.method == "GET") {
        return recipients(userId,
                          r.params().queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded));
    }
    static const QRegularExpression voucher(
        QStringLiteral("^/api/community/crates/vouchers/([^/]+)/(redeem|gift)$"));
    if (const auto m = voucher.match(path); m.hasMatch() && r.method == "POST") {
        // Decoded only after the match, so an escaped slash in the id is not taken for a path
        // separator.
        const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        return m.captured(2) == QLatin1String("redeem") ? redeem(userId, id)
                                                        : gift(userId, id, r.json().toObject());
    }
    return accountError(QStringLiteral("Not on the local network yet."), 404);
}

}  // namespace zendrel::dev
