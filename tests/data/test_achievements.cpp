/*
 * Feeds small JSON answers to the achievement and reward models and compares the parsed fields
 * with exact values, covering well-formed input as well as wrong types, missing fields and stray
 * list entries. Each fixture goes through json() into a model's fromJson, and the result is
 * checked field by field or as a whole value. The crate preview is tested without JSON: chances()
 * builds the odds and draws() scripts the random source, so the strip it rolls can be predicted.
 * Tests share no state, so they can run alone or in any order.
 */
#include "data/achievements.h"
#include "data/errors.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace test_achievements {

using namespace zendrel;

namespace {

// JSON written with single quotes, to keep the fixtures readable.
QJsonValue json(QString text) {
    // Every single quote is replaced, so a fixture cannot hold an apostrophe inside a value.
    text.replace(u'\'', u'"');
    // The brackets make a bare value such as 'rank' or [1,2] a valid document; element 0 is then
    // the value as written.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]");
    // A fixture with a syntax error must stop the run: it would otherwise come back as undefined,
    // and the tests that expect defaults could pass without testing their input.
    if (!doc.isArray()) qFatal("bad fixture: %s", qPrintable(text));
    return doc.array().at(0);
}

using OptInt = std::optional<qint64>;

// The label is the key in capitals ("vip" gives "VIP"), so a test can tell a strip item's key and
// label apart.
QList<CrateChance> chances(std::initializer_list<std::pair<const char*, double>> weights) {
    QList<CrateChance> out;
    for (const auto& [key, weight] : weights) {
        out.append(
            CrateChance{QString::fromLatin1(key), QString::fromLatin1(key).toUpper(), weight});
    }
    return out;
}

// Hands out the given draws in turn, then repeats the last one.
std::function<double()> draws(QList<double> values) {
    // The position sits behind a shared pointer because std::function may be copied; all copies
    // then advance one sequence instead of each starting over.
    auto next = std::make_shared<qsizetype>(0);
    return [values, next] {
        // The index stops at the last value, so {0.95, 0.10} gives 0.95, 0.10, 0.10 and so on. The
        // list must not be empty, or the index would be -1.
        const double v = values.at(std::min(*next, values.size() - 1));
        ++*next;
        return v;
    };
}

}  // namespace

// Qt Test runs each private slot as a test and takes the slot of the same name ending in _data as
// the source of its rows. Because Q_OBJECT stands in a .cpp, the .moc include at the end of the
// file is required.
class TestAchievements : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void board() {
        const AchievementBoard b = AchievementBoard::fromJson(json(
            "{"
            "'earned':'2','total':10,'streak':{'streak':4,'best':9,'alive':true},"
            "'groups':[{'key':'social','name':'Social','earned':1,'total':3,'items':["
            "{'key':'first','title':'First','description':'d','earned_at':1700,"
            "'reward':{'kind':'rank','tier':2,'amount':1},"
            "'badge':{'key':'b1','name':'Badge'},'earned_by':'12','percent':12.5,"
            "'retired':true},"
            "7]}],"
            "'badges':{'owned':[{'key':'b1'},'x',{'key':'b2'}],'showcase':['b2',3],'max':5}}"));
        QCOMPARE(b.earned, 2);
        QCOMPARE(b.total, 10);
        QCOMPARE(b.streak, (LoginStreak{4, 9, true}));
        QCOMPARE(b.groups.size(), 1);
        const AchievementGroup& g = b.groups.first();
        QCOMPARE(g.key, "social");
        QCOMPARE(g.earned, 1);
        // QCOMPARE leaves the test when it fails, so checking the size here keeps at(1) below from
        // reading past a short list.
        QCOMPARE(g.items.size(), 2);
        const Achievement& a = g.items.first();
        QCOMPARE(a.earnedAt, OptInt(1700));
        QCOMPARE(a.reward.label(), "Rank Key II");
        QVERIFY(a.badge);
        QCOMPARE(a.badge->label, "Badge");
        QCOMPARE(a.earnedBy, 12);
        QCOMPARE(a.percent, 12.5);
        QVERIFY(a.retired);
        QVERIFY(!a.underway());
        // An item that is not an object still yields an entry with defaults.
        QCOMPARE(g.items.at(1), Achievement{});
        // Unlike items, the owned list drops an entry that is not an object: 'x' is gone and b2
        // moves up to index 1.
        QCOMPARE(b.owned.size(), 2);
        QCOMPARE(b.owned.at(1).key, "b2");
        // A number in the showcase is kept as text, so 3 becomes "3".
        QCOMPARE(b.showcase, (QList<QString>{"b2", "3"}));
        QCOMPARE(b.showcaseMax, 5);
    }

    // Rows state only the group count and the showcase limit, since boardLenient expects
    // everything else to be zero or empty. The limit falls back to 3 when it is missing or
    // unreadable. Values are written as 3LL because the streamed type has to match the qint64
    // column.
    void boardLenient_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("groups");
        QTest::addColumn<qint64>("showcaseMax");
        QTest::newRow("groups holds a number") << "{'groups':[5]}" << 1 << 3LL;
        QTest::newRow("groups not a list") << "{'groups':{'a':{}}}" << 0 << 3LL;
        QTest::newRow("no badges") << "{'earned':'x'}" << 0 << 3LL;
        QTest::newRow("max unreadable") << "{'badges':{'max':'lots','owned':{}}}" << 0 << 3LL;
        QTest::newRow("not an object") << "[1,2]" << 0 << 3LL;
    }
    void boardLenient() {
        QFETCH(QString, answer);
        const AchievementBoard b = AchievementBoard::fromJson(json(answer));
        // The cast matches the int column, as QTEST compares values of one type.
        QTEST(int(b.groups.size()), "groups");
        QTEST(b.showcaseMax, "showcaseMax");
        QCOMPARE(b.earned, 0);
        QVERIFY(b.owned.isEmpty());
        QVERIFY(b.showcase.isEmpty());
        for (const AchievementGroup& g : b.groups) QCOMPARE(g, AchievementGroup{});
    }

    // An achievement is underway when its progress value is above zero and it has no readable
    // earned time. The goal plays no part in these rows: one with value 1 and no goal still
    // counts.
    void underway_data() {
        QTest::addColumn<QString>("achievement");
        QTest::addColumn<bool>("underway");
        QTest::newRow("progress, not earned") << "{'progress':{'value':1,'goal':5}}" << true;
        QTest::newRow("progress as text") << "{'progress':{'value':'2','goal':'5'}}" << true;
        QTest::newRow("no progress yet") << "{'progress':{'value':0,'goal':5}}" << false;
        QTest::newRow("earned") << "{'earned_at':5,'progress':{'value':1}}" << false;
        QTest::newRow("earned_at unreadable is not earned")
            << "{'earned_at':'soon','progress':{'value':1}}" << true;
        QTest::newRow("progress not an object") << "{'progress':3}" << false;
    }
    void underway() {
        QFETCH(QString, achievement);
        QTEST(Achievement::fromJson(json(achievement)).underway(), "underway");
    }

    // The share is value over goal, held between 0 and 1: 2 of 4 gives 0.5 and 5 of 4 gives 1. A
    // goal of zero or less gives 0, which also avoids dividing by zero.
    void share_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("goal");
        QTest::addColumn<double>("share");
        QTest::newRow("half") << 2.0 << 4.0 << 0.5;
        QTest::newRow("over the goal") << 5.0 << 4.0 << 1.0;
        QTest::newRow("no goal") << 5.0 << 0.0 << 0.0;
        QTest::newRow("negative goal") << 5.0 << -1.0 << 0.0;
        QTest::newRow("negative value") << -1.0 << 10.0 << 0.0;
    }
    void share() {
        QFETCH(double, value);
        QFETCH(double, goal);
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QTEST((AchievementProgress{value, goal, {}}).share(), "share");
    }

    // Rank keys show a count only above one, and a numeral only for tiers 1 to 3. Supply keys use
    // the singular for exactly one and otherwise show the count, zero included.
    void rewardLabel_data() {
        QTest::addColumn<QString>("reward");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::newRow("one rank key") << "{'kind':'rank','tier':2,'amount':1}"
                                      << "rank"
                                      << "Rank Key II";
        QTest::newRow("three rank keys") << "{'kind':'rank','tier':1,'amount':3}"
                                         << "rank"
                                         << "3× Rank Key I";
        QTest::newRow("tier three, amount as text") << "{'kind':'rank','tier':3,'amount':'2'}"
                                                    << "rank"
                                                    << "2× Rank Key III";
        QTest::newRow("tier 0") << "{'kind':'rank','tier':0,'amount':1}"
                                << "rank"
                                << "Rank Key";
        QTest::newRow("tier 4") << "{'kind':'rank','tier':4,'amount':0}"
                                << "rank"
                                << "Rank Key";
        QTest::newRow("one supply key") << "{'kind':'supply','amount':1}"
                                        << "supply"
                                        << "Supply Key";
        QTest::newRow("supply keys") << "{'kind':'supply','amount':5}"
                                     << "supply"
                                     << "5 Supply Keys";
        QTest::newRow("no supply keys") << "{'kind':'supply'}"
                                        << "supply"
                                        << "0 Supply Keys";
        QTest::newRow("unknown kind") << "{'kind':'gold','amount':5}"
                                      << "none"
                                      << "";
        // Kinds are matched by exact case, so capitals count as an unknown kind.
        QTest::newRow("kind in capitals") << "{'kind':'RANK','amount':1}"
                                          << "none"
                                          << "";
        QTest::newRow("not an object") << "'rank'"
                                       << "none"
                                       << "";
    }
    void rewardLabel() {
        QFETCH(QString, reward);
        const AchievementReward r = AchievementReward::fromJson(json(reward));
        QTEST(r.kind, "kind");
        QTEST(r.label(), "label");
    }

    void rewards() {
        const Rewards r = Rewards::fromJson(json(
            "{"
            "'keys':{'1':3,'2':'1','4':9},"
            "'odds':{'1':[{'key':'vip','label':'VIP','chance':60},"
            "{'key':'elite','label':'Elite','chance':'40.5'},"
            "{'key':'x','chance':'lots'}, 5],"
            "'2':'none'},"
            "'vouchers':[{'id':12,'rank_key':'vip','label':'VIP','tier':'1','created_at':1700},"
            "'junk'],"
            "'supply':[{'server':'Chernarus','slug':'cher','keys':'4','from_votes':1}]}"));
        // The map holds exactly tiers 1 to 3 whatever the answer contains: tier 4 is dropped and
        // the missing tier 3 reads as 0.
        QCOMPARE(r.keys, (QMap<int, qint64>{{1, 3}, {2, 1}, {3, 0}}));
        QCOMPARE(r.odds.keys(), (QList<int>{1, 2, 3}));
        // Broken entries keep their place in the odds: an unreadable chance becomes 0, and the
        // bare 5 becomes a blank entry.
        QCOMPARE(r.odds.value(1),
                 (QList<CrateChance>{
                     {"vip", "VIP", 60}, {"elite", "Elite", 40.5}, {"x", "", 0}, {"", "", 0}}));
        QVERIFY(r.odds.value(2).isEmpty());
        QVERIFY(r.odds.value(3).isEmpty());
        // The numeric id 12 is kept as text. A missing tier stays unset instead of turning into 0,
        // as the entry read from 'junk' shows.
        QCOMPARE(r.vouchers, (QList<RankVoucher>{{"12", "vip", "VIP", OptInt(1), 1700},
                                                 {"", "", "", OptInt(), 0}}));
        QCOMPARE(r.supply, (QList<SupplyWaiting>{{"Chernarus", "cher", 4, 1}}));
    }

    void rewardsEmpty() {
        const Rewards r = Rewards::fromJson(json("{}"));
        QCOMPARE(r.keys, (QMap<int, qint64>{{1, 0}, {2, 0}, {3, 0}}));
        QCOMPARE(r.odds, (QMap<int, QList<CrateChance>>{{1, {}}, {2, {}}, {3, {}}}));
        QVERIFY(r.vouchers.isEmpty());
        QVERIFY(r.supply.isEmpty());
    }

    void crateOpening() {
        const CrateOpening c = CrateOpening::fromJson(
            json("{"
                 "'voucher':{'id':'v9','rank_key':'elite','label':'Elite','tier':2,'created_at':5},"
                 "'reel':{'strip':[{'key':'vip','label':'VIP'},'x',{'key':3}],'at':'2'},"
                 "'wallet':{'keys':{'1':2,'2':0,'3':'1'}}}"));
        QCOMPARE(c.voucher, (RankVoucher{"v9", "elite", "Elite", OptInt(2), 5}));
        // Strip entries that cannot be read stay as blanks, so the index in "at" still points at
        // the same item.
        QCOMPARE(c.strip, (QList<CrateItem>{{"vip", "VIP"}, {"", ""}, {"3", ""}}));
        QCOMPARE(c.at, 2);
        QCOMPARE(c.wallet, (QMap<int, qint64>{{1, 2}, {2, 0}, {3, 1}}));

        const CrateOpening bare = CrateOpening::fromJson(json("{'reel':{'strip':'x'}}"));
        QVERIFY(bare.strip.isEmpty());
        QCOMPARE(bare.at, 0);
        QCOMPARE(bare.voucher.tier, OptInt());
        QCOMPARE(bare.wallet, (QMap<int, qint64>{{1, 0}, {2, 0}, {3, 0}}));
    }

    // The id is the one strict field here: 42.7 is cut to 42, not rounded, while an id given as
    // text or left out throws. A null name for minecraft just reads as empty.
    void giftRecipient() {
        const GiftRecipient g = GiftRecipient::fromJson(
            json("{'zulip_user_id':42.7,'full_name':'Ann','minecraft':null}").toObject());
        QCOMPARE(g, (GiftRecipient{42, "Ann", ""}));
        QVERIFY_THROWS_EXCEPTION(
            FormatError, GiftRecipient::fromJson(json("{'zulip_user_id':'42'}").toObject()));
        QVERIFY_THROWS_EXCEPTION(FormatError, GiftRecipient::fromJson(json("{}").toObject()));
    }

    void rollIdShape() {
        static const QRegularExpression shape(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = newRollId();
            // Thirty-two hex digits and four hyphens make 36. The length is checked as well
            // because $ in the pattern also matches before a final newline.
            QCOMPARE(id.size(), 36);
            QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        // The set drops duplicates, so 200 entries mean that no id came up twice.
        QCOMPARE(seen.size(), 200);
    }

    // Each draw is a real in [0, 1), scaled to percent and walked down the odds.
    void previewPicks_data() {
        QTest::addColumn<double>("draw");
        QTest::addColumn<QString>("key");
        QTest::newRow("first entry") << 0.10 << "a";
        QTest::newRow("65 picks the second") << 0.65 << "b";
        QTest::newRow("exactly 50 is past the first") << 0.50 << "b";
        QTest::newRow("last entry") << 0.95 << "c";
        QTest::newRow("zero") << 0.0 << "a";
    }
    // The single draw repeats for the whole strip, so index 34, the winning slot, shows its pick.
    // With weights 50, 30 and 20 the bounds are 50, 80 and 100: 0.65 becomes 65, which is past 50
    // but below 80, so it picks b.
    void previewPicks() {
        QFETCH(double, draw);
        const CrateOpening c =
            previewOpening(2, chances({{"a", 50}, {"b", 30}, {"c", 20}}), draws({draw}));
        QTEST(c.strip.at(34).key, "key");
    }

    void previewFallsToLastEntry() {
        // Weights summing to 90: a draw of 95 lands past every entry.
        const CrateOpening c =
            previewOpening(1, chances({{"a", 50}, {"b", 40}}), draws({0.95, 0.10}));
        QCOMPARE(c.strip.first().key, "b");
        QCOMPARE(c.strip.at(1).key, "a");
        // With all weights at zero even a draw of 0 is not below any bound, so the last entry is
        // taken here too.
        const CrateOpening zero = previewOpening(1, chances({{"a", 0}, {"b", 0}}), draws({0.0}));
        QCOMPARE(zero.strip.first().key, "b");
    }

    void previewShape() {
        // The fixed seed makes each run draw the same values, so a failure can be repeated.
        QRandomGenerator seeded(1234);
        const QList<CrateChance> odds = chances({{"vip", 70}, {"elite", 25}, {"legend", 5}});
        for (int round = 0; round < 20; ++round) {
            const CrateOpening c =
                previewOpening(3, odds, [&seeded] { return seeded.generateDouble(); });
            QCOMPARE(c.strip.size(), 40);
            QCOMPARE(c.at, 34);
            QCOMPARE(c.voucher.id, "preview");
            QCOMPARE(c.voucher.rankKey, c.strip.at(34).key);
            QCOMPARE(c.voucher.label, c.strip.at(34).label);
            QCOMPARE(c.voucher.tier, OptInt(3));
            QCOMPARE(c.voucher.createdAt, 0);
        }
        // Drawn in order: the strip follows the source.
        const CrateOpening ordered = previewOpening(1, odds, draws({0.1, 0.8, 0.99, 0.1}));
        // The bounds are 70, 95 and 100, so draws of 10, 80, 99 and 10 give vip, elite, legend and
        // vip, one draw per item.
        QCOMPARE(ordered.strip.mid(0, 4),
                 (QList<CrateItem>{
                     {"vip", "VIP"}, {"elite", "ELITE"}, {"legend", "LEGEND"}, {"vip", "VIP"}}));
        // The process's own generator serves when none is given.
        QCOMPARE(previewOpening(1, odds).strip.size(), 40);
    }

    // Empty odds leave no last entry to fall back on, so the call throws instead of returning an
    // opening without a prize.
    void previewWithoutOdds() {
        QVERIFY_THROWS_EXCEPTION(ArgumentError, previewOpening(1, {}, draws({0.5})));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAchievements)

}  // namespace test_achievements

#include "test_achievements.moc"
