// The play-together answers read leniently: odd inputs read as the defaults
// the screens show, and each field read so is named in one logged warning.
#include "data/app_log.h"
#include "data/lfg_models.h"
#include "odd_inputs.h"
#include "support/json_fixture.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

namespace test_lfg_models {

using namespace zendrel;

namespace {

using test::obj;

using test::Check;

}  // namespace

class TestLfgModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oddInputs_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<Check>("check");
        QTest::addColumn<QStringList>("warned");

        QTest::newRow("session: nothing at all")
            << "{}"
            << Check([](const QJsonObject& o) { QCOMPARE(LfgSession::fromJson(o), LfgSession{}); })
            << QStringList{"lfg session: read as defaults: id (missing)", "game (missing)",
                           "state (missing)"};
        QTest::newRow("session: nulls")
            << "{'id':7,'game':'Rust','state':'open','starts_at':null,'mine':null,'host':null,"
               "'participants':null,'voice_room':null,'server_slug':null}"
            << Check([](const QJsonObject& o) {
                   const LfgSession s = LfgSession::fromJson(o);
                   QCOMPARE(s.id, 7);
                   QVERIFY(!s.startSent);
                   QCOMPARE(s.startsAt, std::optional<qint64>());
                   QCOMPARE(s.mine, std::optional<QString>());
                   QCOMPARE(s.host, LfgPerson{});
                   QCOMPARE(s.participants, std::optional<QList<LfgPerson>>());
                   QCOMPARE(s.serverSlug, std::optional<QString>());
               })
            << QStringList{};
        QTest::newRow("session: wrong kinds")
            << "{'id':'x/y','game':['Rust'],'state':'full','starts_at':'soon','players':'many',"
               "'mine':true,'host':'ann','hosted':'yes','participants':{'a':1},"
               "'voice_room':{'name':5}}"
            << Check([](const QJsonObject& o) {
                   const LfgSession s = LfgSession::fromJson(o);
                   QCOMPARE(s.idText, QString("x/y"));
                   QCOMPARE(s.id, 0);
                   QCOMPARE(s.game, QString("[\"Rust\"]"));
                   // Sent but unreadable: no start, yet not "playing now" for the filters.
                   QVERIFY(s.startSent);
                   QCOMPARE(s.startsAt, std::optional<qint64>());
                   QCOMPARE(s.players, 0);
                   QCOMPARE(s.mine, std::optional<QString>("true"));
                   QCOMPARE(s.host, LfgPerson{});
                   QVERIFY(!s.hosted);
                   QCOMPARE(s.participants, std::optional<QList<LfgPerson>>());
                   QCOMPARE(s.roomName, QString("5"));
               })
            << QStringList{"id (not a whole number)",        "game (not text)",
                           "starts_at (not a whole number)", "players (not a whole number)",
                           "host (not an object)",           "hosted (not a flag)",
                           "participants (not a list)"};
        QTest::newRow("session: huge numbers")
            << "{'id':9223372036854775807,'game':'G','state':'open','starts_at':1e300,"
               "'capacity':-5,'interested':99999999999999999999,"
               "'participants':[{'id':9007199254740993,'name':'Ann'},3]}"
            << Check([](const QJsonObject& o) {
                   const LfgSession s = LfgSession::fromJson(o);
                   QCOMPARE(s.id, std::numeric_limits<qint64>::max());
                   QVERIFY(s.startsAt.has_value());
                   QCOMPARE(s.capacity, -5);
                   QVERIFY(s.participants && s.participants->size() == 2);
                   QCOMPARE(s.participants->at(0).id, std::optional<qint64>(9007199254740993LL));
                   QCOMPARE(s.participants->at(1), LfgPerson{});
               })
            << QStringList{"participants (an item not an object)", "id (missing)"};

        QTest::newRow("open to play: odd entry")
            << "{'game':null,'mine':'true','friend':1,'expires_at':'later','user':[1]}"
            << Check([](const QJsonObject& o) {
                   const LfgOpen e = LfgOpen::fromJson(o);
                   QCOMPARE(e, (LfgOpen{"", "", "", false, false, std::nullopt, LfgPerson{}}));
               })
            << QStringList{"game (null)", "mine (not a flag)", "friend (not a flag)",
                           "expires_at (not a whole number)", "user (not an object)"};
        QTest::newRow("proposals: odd answer")
            << "{'proposals':[{'id':3,'game':'Ark','interested':'2','proposer':'bo',"
               "'open':1},null],'statuses':[1,null,'gathering']}"
            << Check([](const QJsonObject& o) {
                   const LfgProposals p = LfgProposals::fromJson(o);
                   QCOMPARE(p.proposals.size(), 2);
                   QCOMPARE(p.proposals[0].idText, QString("3"));
                   QCOMPARE(p.proposals[0].interested, 2);
                   QCOMPARE(p.proposals[0].proposer, QString());
                   QVERIFY(!p.proposals[0].open);
                   QCOMPARE(p.proposals[1], LfgProposal{});
                   QCOMPARE(p.statuses, (QStringList{"1", "", "gathering"}));
               })
            << QStringList{"proposer (not an object)", "open (not a flag)",
                           "proposals (an item not an object)"};
        QTest::newRow("a change's answer")
            << "{'existing':'yes','invited':{'a':1}}"
            << Check([](const QJsonObject& o) { QCOMPARE(LfgChanged::fromJson(o), LfgChanged{}); })
            << QStringList{"existing (not a flag)", "invited (not a list)"};
    }
    void oddInputs() {
        QFETCH(QString, json);
        QFETCH(Check, check);
        QFETCH(QStringList, warned);
        test::checkOddInput(json, check, warned);
    }
};

ZENDREL_TEST_MAIN(TestLfgModels)

}  // namespace test_lfg_models

#include "test_lfg_models.moc"
