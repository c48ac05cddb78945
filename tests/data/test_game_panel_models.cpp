// The games' answers read leniently: odd inputs read as the defaults the pages
// show, and each field read so is named in one logged warning.
#include "data/app_log.h"
#include "data/game_panel_models.h"
#include "odd_inputs.h"
#include "support/json_fixture.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

namespace test_game_panel_models {

using namespace zendrel;

namespace {

using test::obj;

using test::Check;

}  // namespace

class TestGamePanelModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oddInputs_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<Check>("check");
        QTest::addColumn<QStringList>("warned");

        QTest::newRow("dayz: nothing at all") << "{}" << Check([](const QJsonObject& o) {
            QCOMPARE(DayzAnswer::fromJson(o), DayzAnswer{});
        }) << QStringList{"dayz: read as defaults: linked (missing)"};
        QTest::newRow("dayz: nulls")
            << "{'linked':null,'ladders':null,'wardrobe':null}"
            << Check([](const QJsonObject& o) { QCOMPARE(DayzAnswer::fromJson(o), DayzAnswer{}); })
            << QStringList{"linked (null)"};
        QTest::newRow("dayz: wrong kinds")
            << "{'linked':'yes','ladders':{'key':'a'},'wardrobe':[5,{'group':'head',"
               "'chosen':null,'options':'all'}]}"
            << Check([](const QJsonObject& o) {
                   const DayzAnswer a = DayzAnswer::fromJson(o);
                   QCOMPARE(a.linked, false);
                   QVERIFY(a.ladders.isEmpty());
                   QCOMPARE(a.wardrobe.size(), 2);
                   QCOMPARE(a.wardrobe[0], WardrobeGroup{});
                   QCOMPARE(a.wardrobe[1].group, QString("head"));
                   QCOMPARE(a.wardrobe[1].chosen, std::optional<QString>());
                   QVERIFY(a.wardrobe[1].options.isEmpty());
               })
            << QStringList{"linked (not a flag)", "ladders (not a list)",
                           "wardrobe (an item not an object)", "group (missing)",
                           "options (not a list)"};
        QTest::newRow("dayz: huge and odd numbers")
            << "{'linked':true,'ladders':[{'key':'k','title':'T','shown':1e300,"
               "'progress':'lots','tiers':[{'title':'A','shown':-12345678901234567890,"
               "'rank_keys':{'amount':'many'}},{'title':'B','unlocked':1}]}]}"
            << Check([](const QJsonObject& o) {
                   const DayzAnswer a = DayzAnswer::fromJson(o);
                   QCOMPARE(a.ladders.size(), 1);
                   const DayzLadder& l = a.ladders[0];
                   QCOMPARE(l.shown.value, 1e300);
                   QVERIFY(l.shown.number);
                   QCOMPARE(l.progress, 0.0);
                   QCOMPARE(l.tiers[0].shown.value, -12345678901234567890.0);
                   QCOMPARE(l.tiers[0].rankKeys, (std::optional<Amount>(Amount{0, "many", false})));
                   QCOMPARE(l.tiers[1].unlocked, false);
                   QCOMPARE(l.earned(), 0);
                   QCOMPARE(l.next(), &l.tiers[0]);
               })
            << QStringList{"progress (not a number)", "amount (not a number)",
                           "unlocked (not a flag)"};

        QTest::newRow("isle: nothing at all") << "{}" << Check([](const QJsonObject& o) {
            const IsleAnswer a = IsleAnswer::fromJson(o);
            QCOMPARE(a, IsleAnswer{});
            QCOMPARE(a.foodCooldown, QString("60"));
            QVERIFY(!a.moving());
        }) << QStringList{"isle: read as defaults: linked (missing)"};
        QTest::newRow("isle: nulls keep no default cooldown")
            << "{'linked':true,'perks':{'food_cooldown_minutes':null,'food_next_at':null},"
               "'rank':null,'slot_limit':null,'adapter':null}"
            << Check([](const QJsonObject& o) {
                   const IsleAnswer a = IsleAnswer::fromJson(o);
                   QCOMPARE(a.foodCooldown, QString());
                   QCOMPARE(a.foodNextAt, 0.0);
                   QCOMPARE(a.rank, QString());
                   QVERIFY(!a.allows("prime.auto"));
               })
            << QStringList{};
        QTest::newRow("isle: wrong kinds")
            << "{'linked':true,'adapter':{'available':true,'capabilities':{'prime.auto':'true',"
               "'food.drops':true}},'slots':[{'slot':'two','state':'storing',"
               "'dinosaur':{'species':['Rex'],'growth':'half'}}],'skins':[{'key':'k',"
               "'swatch':'#fff','buy':{'sku':'s','price':null}}],'commands':'none'}"
            << Check([](const QJsonObject& o) {
                   const IsleAnswer a = IsleAnswer::fromJson(o);
                   QVERIFY(!a.allows("prime.auto"));
                   QVERIFY(a.allows("food.drops"));
                   QCOMPARE(a.slots.size(), 1);
                   QCOMPARE(a.slots[0].slot, QString("two"));
                   QCOMPARE(a.slots[0].number, 0);
                   QCOMPARE(a.slots[0].species, QString("[\"Rex\"]"));
                   QCOMPARE(a.slots[0].growth, std::optional<double>());
                   QVERIFY(a.moving());
                   QVERIFY(a.skins[0].swatch.isEmpty());
                   QCOMPARE(a.skins[0].buy, (std::optional<IsleBuy>(IsleBuy{"", "s", {}})));
                   QVERIFY(a.commands.isEmpty());
               })
            << QStringList{"slot (not a number)", "species (not text)",  "growth (not a number)",
                           "swatch (not a list)", "server_id (missing)", "commands (not a list)"};
        QTest::newRow("isle: huge numbers")
            << "{'linked':true,'slot_limit':99999999999999999999,'perks':{'food_next_at':1e308},"
               "'slots':[{'slot':9007199254740993,'state':'stored'}]}"
            << Check([](const QJsonObject& o) {
                   const IsleAnswer a = IsleAnswer::fromJson(o);
                   QCOMPARE(a.foodNextAt, 1e308);
                   QVERIFY(!a.slotLimit.isEmpty());
                   QVERIFY(a.slots[0].stored());
                   QVERIFY(a.slots[0].number > 9007199254740000LL);
               })
            << QStringList{};

        QTest::newRow("isle: slot numbers past a whole number's range")
            << "{'linked':true,'slots':[{'slot':1e300},{'slot':-1e300},{'slot':'1e300'},"
               "{'slot':2.9}]}"
            << Check([](const QJsonObject& o) {
                   // Held at the ends, as every whole number read from an answer is.
                   const IsleAnswer a = IsleAnswer::fromJson(o);
                   QCOMPARE(a.slots.size(), 4);
                   QCOMPARE(a.slots[0].number, std::numeric_limits<qint64>::max());
                   QCOMPARE(a.slots[1].number, std::numeric_limits<qint64>::min());
                   QCOMPARE(a.slots[2].number, std::numeric_limits<qint64>::max());
                   QCOMPARE(a.slots[3].number, 2);
               })
            << QStringList{};
        QTest::newRow("profile: odd games")
            << "{'games':[7,{'slug':'isle','name':'Isle','slot_limit':'four','stored':[null],"
               "'skin':{},'games':[{'label':null,'game':'g','wins_rank':null}]}],"
               "'highlights':[{'name':1,'at':'soon'}]}"
            << Check([](const QJsonObject& o) {
                   const GamesProfile p = GamesProfile::fromJson(o);
                   QCOMPARE(p.games.size(), 2);
                   QCOMPARE(p.games[0].slug, QString());
                   const GameProgress& isle = p.games[1];
                   QCOMPARE(isle.slotLimit, (Amount{0, "four", false}));
                   QCOMPARE(isle.stored, (QList<StoredDinosaur>{{}}));
                   QCOMPARE(isle.skin, std::optional<Rarity>());
                   // A label sent as null still stands in for the game's name.
                   QCOMPARE(isle.games[0].label, QString());
                   QCOMPARE(isle.games[0].winsRank, std::optional<QString>());
                   QCOMPARE(p.highlights[0], (Highlight{"1", "", 0}));
               })
            << QStringList{"games (an item not an object)", "slug (missing)",
                           "slot_limit (not a number)", "stored (an item not an object)",
                           "at (not a number)"};

        QTest::newRow("identity: odd catalogue and entries")
            << "{'platform_catalogue':[{'key':'steam','label':'Steam'},'epic',{'key':null}],"
               "'platforms':{'steam':{'input':76561198,'resolved':null},'xbox':'gamer'}}"
            << Check([](const QJsonObject& o) {
                   const LinkedIdentity id = LinkedIdentity::fromJson(o);
                   QCOMPARE(id.catalogue.size(), 3);
                   QCOMPARE(id.catalogue[0], (LinkPlatform{"steam", "Steam", "", ""}));
                   QCOMPARE(id.catalogue[1].key, QString());
                   QCOMPARE(id.platforms.value("steam"), (LinkedAccount{"76561198", ""}));
                   QCOMPARE(id.platforms.value("xbox"), LinkedAccount{});
               })
            << QStringList{"platform_catalogue (an item not an object)", "key (missing)",
                           "key (null)", "platforms (not an object)"};
        QTest::newRow("identity saved: errors of any kind")
            << "{'errors':{'steam':'Not found','epic':3},'platforms':null}"
            << Check([](const QJsonObject& o) {
                   const LinkedSaved s = LinkedSaved::fromJson(o);
                   QCOMPARE(s.errors.value("steam"), QString("Not found"));
                   QCOMPARE(s.errors.value("epic"), QString("3"));
                   QVERIFY(s.platforms.isEmpty());
               })
            << QStringList{};
    }
    void oddInputs() {
        QFETCH(QString, json);
        QFETCH(Check, check);
        QFETCH(QStringList, warned);
        test::checkOddInput(json, check, warned);
    }
};

ZENDREL_TEST_MAIN(TestGamePanelModels)

}  // namespace test_game_panel_models

#include "test_game_panel_models.moc"
