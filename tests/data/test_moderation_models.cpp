// The moderation answers read leniently: odd inputs read as the defaults the
// console shows, and each field read so is named in one logged warning.
#include "data/app_log.h"
#include "data/moderation_models.h"
#include "odd_inputs.h"
#include "support/json_fixture.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

namespace test_moderation_models {

using namespace zendrel;

namespace {

using test::obj;

using test::Check;
using OptInt = std::optional<qint64>;

}  // namespace

class TestModerationModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oddInputs_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<Check>("check");
        QTest::addColumn<QStringList>("warned");

        QTest::newRow("report detail: nothing at all")
            << "{}" << Check([](const QJsonObject& o) {
                   const ReportDetail d = ReportDetail::fromJson(o);
                   QCOMPARE(d, ReportDetail{});
                   // Nothing to echo back: the action leaves the keys out.
                   QVERIFY(d.report.idSent.isUndefined());
                   QVERIFY(d.report.targetUserIdSent.isUndefined());
               })
            << QStringList{"report detail: read as defaults: report (missing)", "id (missing)",
                           "category (missing)"};
        QTest::newRow("report detail: nulls and wrong kinds")
            << "{'report':{'id':'7','category':['spam'],'target_user_id':'x',"
               "'origin_server_name':null,'created_at':null},'evidence':[{'body':null},4],"
               "'identities':'none','history':[{'action':'MUTE','revoked_at':0,'permanent':1}]}"
            << Check([](const QJsonObject& o) {
                   const ReportDetail d = ReportDetail::fromJson(o);
                   QCOMPARE(d.report.id.number, OptInt(7));
                   QCOMPARE(d.report.category, QString("[\"spam\"]"));
                   QCOMPARE(d.report.targetUserId, OptInt());
                   QCOMPARE(d.report.targetUserIdSent, QJsonValue("x"));
                   QCOMPARE(d.report.originServerName, std::optional<QString>());
                   QCOMPARE(d.report.createdAt, 0);
                   QCOMPARE(d.evidence, (QStringList{"", ""}));
                   QVERIFY(d.identities.isEmpty());
                   QCOMPARE(d.history.size(), 1);
                   QVERIFY(d.history[0].revoked);
                   QVERIFY(d.history[0].permanent);
               })
            << QStringList{"category (not text)", "target_user_id (not a whole number)",
                           "evidence (an item not an object)", "identities (not a list)"};
        QTest::newRow("report: huge numbers")
            << "{'id':1e300,'category':'spam','created_at':-1e300,'target_user_id':"
               "99999999999999999999,'origin_server_id':9223372036854775807}"
            << Check([](const QJsonObject& o) {
                   // Numbers past a whole number's range are held at its ends.
                   const ReportEntry r = ReportEntry::fromJson(o);
                   QCOMPARE(r.id.number, OptInt(std::numeric_limits<qint64>::max()));
                   QCOMPARE(r.createdAt, std::numeric_limits<qint64>::min());
                   QCOMPARE(r.targetUserId, OptInt(std::numeric_limits<qint64>::max()));
                   QCOMPARE(r.originServerId, OptInt(std::numeric_limits<qint64>::max()));
               })
            << QStringList{};
        QTest::newRow("templates: odd suggestion and ladder")
            << "{'templates':[{'key':'k','suggestion':{'action':5,'duration_ms':'1h',"
               "'allowed':'yes','server_id':'2'},'ladder':[{'action':'MUTE'},null]},{}]}"
            << Check([](const QJsonObject& o) {
                   const QList<ModTemplate> t = ModTemplate::listFromJson(o);
                   QCOMPARE(t.size(), 2);
                   QVERIFY(t[0].suggestion.has_value());
                   QCOMPARE(t[0].suggestion->step, (ModStep{"5", 0}));
                   QCOMPARE(t[0].suggestion->actionSent, QJsonValue(5));
                   QVERIFY(!t[0].suggestion->allowed);
                   QCOMPARE(t[0].suggestion->serverId, OptInt(2));
                   QCOMPARE(t[0].ladder, (QList<ModStep>{{"MUTE", 0}, {"", 0}}));
                   QCOMPARE(t[1].key, QString());
                   QCOMPARE(t[1].suggestion, std::optional<ModSuggestion>());
               })
            << QStringList{"duration_ms (not a whole number)", "allowed (not a flag)",
                           "ladder (an item not an object)", "action (missing)", "key (missing)"};
        QTest::newRow("appeal detail: empty parts")
            << "{'appeal':{'id':3,'status':'open'},'action':{},'report':[],'member':7,"
               "'you_issued_it':'true'}"
            << Check([](const QJsonObject& o) {
                   const AppealDetail d = AppealDetail::fromJson(o);
                   QCOMPARE(d.appeal.id.text, QString("3"));
                   QCOMPARE(d.sanction, std::optional<ModSanction>());
                   QCOMPARE(d.report, std::optional<ReportEntry>());
                   QCOMPARE(d.memberFullName, QString());
                   QVERIFY(!d.youIssuedIt);
               })
            << QStringList{"report (not an object)", "member (not an object)",
                           "you_issued_it (not a flag)"};
        // The answers as the service sends them: the history entries and the
        // appeal of the appeal's page carry no id, and nothing is odd about that.
        QTest::newRow("member record: history without ids")
            << "{'member':{'full_name':'Vex','first_seen':1,'last_seen':2},'role':'helper',"
               "'active':[{'id':3,'action':'MUTE','permanent':1}],'rules':{'accepted_at':1,"
               "'pending':false},'identities':[{'platform':'steam','input':'vexx'}],"
               "'history':[{'action':'WARNING','reason':'Spam','created_at':5},"
               "{'action':'MUTE','revoked_at':6,'created_at':4}]}"
            << Check([](const QJsonObject& o) {
                   const ModRecord m = ModRecord::fromJson(o);
                   QCOMPARE(m.active.size(), 1);
                   QCOMPARE(m.active[0].id.text, QString("3"));
                   QCOMPARE(m.history.size(), 2);
                   QCOMPARE(m.history[0].id, ModId{});
                   QCOMPARE(m.history[0].reason, QString("Spam"));
                   QVERIFY(m.history[1].revoked);
               })
            << QStringList{};
        QTest::newRow("report detail: history without ids")
            << "{'report':{'id':7,'category':'spam','status':'open'},'history':"
               "[{'action':'WARNING','reason':'Spam','created_at':5},{'action':'KICK'}]}"
            << Check([](const QJsonObject& o) {
                   const ReportDetail d = ReportDetail::fromJson(o);
                   QCOMPARE(d.report.id.text, QString("7"));
                   QCOMPARE(d.history.size(), 2);
                   QCOMPARE(d.history[1].action, QString("KICK"));
               })
            << QStringList{};
        QTest::newRow("appeal detail: the appeal without an id")
            << "{'appeal':{'status':'open','zulip_user_id':42,'body':'Sorry'},'action':"
               "{'id':100,'action':'MUTE'},'history':[{'id':100,'action':'MUTE'},"
               "{'id':90,'action':'WARNING'}]}"
            << Check([](const QJsonObject& o) {
                   const AppealDetail d = AppealDetail::fromJson(o);
                   QCOMPARE(d.appeal.id, ModId{});
                   QCOMPARE(d.appeal.body, QString("Sorry"));
                   QCOMPARE(d.sanction->id.text, QString("100"));
                   QCOMPARE(d.history.size(), 2);
               })
            << QStringList{};
        // Where an id is wanted (an active sanction is lifted by it), its lack is told.
        QTest::newRow("member record: an active sanction without an id")
            << "{'active':[{'action':'MUTE'}]}" << Check([](const QJsonObject& o) {
                   QCOMPARE(ModRecord::fromJson(o).active.size(), 1);
               })
            << QStringList{"mod record: read as defaults: id (missing)"};
        QTest::newRow("member record: odd fields")
            << "{'member':{'full_name':'Ann','first_seen':'long ago'},'rules':{'accepted_at':"
               "'12'},'active':[{'id':1,'action':'MUTE','expires_at':'soon'}],'role':null}"
            << Check([](const QJsonObject& o) {
                   const ModRecord m = ModRecord::fromJson(o);
                   QCOMPARE(m.fullName, QString("Ann"));
                   QCOMPARE(m.firstSeen, 0);
                   QCOMPARE(m.rulesAcceptedAt, 12.0);
                   QCOMPARE(m.rulesAcceptedOn, 12);
                   // A role sent as null is there, and empty.
                   QCOMPARE(m.role, std::optional<QString>(QString()));
                   QCOMPARE(m.active.size(), 1);
                   QCOMPARE(m.active[0].expiresAt, OptInt());
               })
            << QStringList{"first_seen (not a whole number)", "expires_at (not a whole number)"};
        QTest::newRow("audit page: odd events")
            << "{'events':[{'action':'moderation.MUTE','new_state':{'deleted':null,"
               "'expiresAt':'x'}},'x'],'next_before':'later'}"
            << Check([](const QJsonObject& o) {
                   const AuditPage p = AuditPage::fromJson(o);
                   QCOMPARE(p.events.size(), 2);
                   QCOMPARE(p.sent.size(), 2);
                   QCOMPARE(p.events[0].next.deleted, std::optional<QString>(QString()));
                   QCOMPARE(p.events[0].next.expiresAt, OptInt());
                   QCOMPARE(p.events[1], AuditEvent{});
                   QCOMPARE(p.nextBefore, OptInt());
               })
            << QStringList{"expiresAt (not a whole number)", "events (an item not an object)",
                           "action (missing)", "next_before (not a whole number)"};
        QTest::newRow("member standing: odd entry")
            << "{'zulip_user_id':'12','role':'','full_name':null,'first_seen':'x',"
               "'banned_until':null,'timed_out_until':0}"
            << Check([](const QJsonObject& o) {
                   const ServerMember m = ServerMember::fromJson(o);
                   QCOMPARE(m.userId, 12);
                   QCOMPARE(m.role, QString("member"));
                   QCOMPARE(m.firstSeen, OptInt());
                   QVERIFY(!m.banned);
                   QVERIFY(m.timedOut);
               })
            << QStringList{"first_seen (not a whole number)"};
        QTest::newRow("bans: odd list")
            << "{'bans':[{'id':'3','reason':5,'permanent':'yes','expires_at':'never'},[]]}"
            << Check([](const QJsonObject& o) {
                   const QList<ServerBan> b = serverBansFromJson(o);
                   QCOMPARE(b.size(), 2);
                   QCOMPARE(b[0].id, 3);
                   QCOMPARE(b[0].reason, QString("5"));
                   QVERIFY(!b[0].reasonSent);
                   QVERIFY(!b[0].permanent);
                   QCOMPARE(b[0].expiresAt, OptInt());
                   QCOMPARE(b[1], ServerBan{});
               })
            << QStringList{"expires_at (not a whole number)", "bans (an item not an object)"};
        QTest::newRow("role capabilities: not a map")
            << "{'capabilities':['reports.view']}"
            << Check([](const QJsonObject& o) { QVERIFY(roleCapabilitiesFromJson(o).isEmpty()); })
            << QStringList{"capabilities (not an object)"};
    }
    void oddInputs() {
        QFETCH(QString, json);
        QFETCH(Check, check);
        QFETCH(QStringList, warned);
        test::checkOddInput(json, check, warned);
    }

    // A queue's entries and ids, under the queue's own name.
    void queue() {
        const ModQueue q = ModQueue::fromJson(obj("{'reports':[{'id':4},{'id':'x'},7]}"),
                                              QStringLiteral("reports"));
        QCOMPARE(q.items.size(), 3);
        QCOMPARE(q.items[0].id, (ModId{"4", 4}));
        QCOMPARE(q.items[1].id, (ModId{"x", std::nullopt}));
        QCOMPARE(q.items[2].id, (ModId{"", std::nullopt}));
        QVERIFY(
            ModQueue::fromJson(obj("{'appeals':[]}"), QStringLiteral("reports")).items.isEmpty());
    }
};

ZENDREL_TEST_MAIN(TestModerationModels)

}  // namespace test_moderation_models

#include "test_moderation_models.moc"
