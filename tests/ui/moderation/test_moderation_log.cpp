// The audit log: the sentence of every kind of event, the log's query and
// paging against the loopback account service, and the member history.
#include "api/zendrel_api.h"
#include "support/test_main.h"
#include "ui/common/util.h"
#include "ui/console_world.h"
#include "ui/moderation/moderation_log.h"

#include <QCheckBox>
#include <QPushButton>

namespace test_moderation_log {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

const QString auditPath = QStringLiteral("/api/mod/audit");

// Builds an event in which Ana acts on the member Vex, then lays extra over it. Keys in extra
// replace the defaults but cannot remove one, so rows that need a missing actor or target build
// their Body by hand.
Body auditEvent(const QString& action, Body extra = {}) {
    Body e{{"action", action},
           {"actor_name", "Ana"},
           {"target_kind", "user"},
           {"target_name", "Vex"},
           {"target_id", 42}};
    // insert overwrites an existing key, so Body{{"target_kind", "report"}} turns the default
    // member target into a report.
    for (auto it = extra.begin(); it != extra.end(); ++it) e.insert(it.key(), it.value());
    return e;
}

// Makes count events by actors M<from> onwards, each one millisecond older than the one before, so
// the page runs newest first. page(3, 2, std::nullopt) holds M3 and M4 and carries no next_before,
// which marks the last page.
Body page(int from, int count, std::optional<qint64> nextBefore) {
    List events;
    for (int i = from; i < from + count; ++i)
        events.append(auditEvent("rules.accept", Body{{"actor_name", QStringLiteral("M%1").arg(i)},
                                                      {"created_at", 1767225600000LL - i}}));
    Body answer{{"events", events}};
    // Sent as a string of digits; pagingAndQuery expects the view to read it as the number 500.
    if (nextBefore) answer.insert("next_before", QString::number(*nextBefore));
    return answer;
}

}  // namespace

// The sentences are checked directly through describeAudit. The paging tests drive the widgets and
// steer when each answer arrives.
class TestModerationLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    void sentence_data() {
        QTest::addColumn<Body>("event");
        QTest::addColumn<QString>("expected");
        const qint64 t = 1767225600000LL;
        // Typed parameters make every row stream a Body and a QString, the exact types of the two
        // columns, which QtTest checks when the row is added.
        const auto row = [](const char* name, const Body& e, const QString& s) {
            QTest::newRow(name) << e << s;
        };
        // Actors and targets.
        row("agent actor", Body{{"action", "rules.accept"}, {"actor_label", "agent:dayz-1"}},
            "in game: dayz-1 agreed to the rules");
        // "agent:" counts as a prefix only at the start of the label; elsewhere the label is used
        // as it stands.
        row("agent only at the start",
            Body{{"action", "rules.accept"}, {"actor_label", "x agent:"}},
            "x agent: agreed to the rules");
        // With neither actor_name nor actor_label, the system is named as the actor.
        row("no actor", Body{{"action", "rules.accept"}}, "The system agreed to the rules");
        // A member target is named by its name, else by "member #" and the id, else as "someone".
        // This row and the next take the two fallbacks.
        row("member without name or id",
            Body{{"action", "voice.server_mute"}, {"target_kind", "user"}},
            "The system server-muted someone");
        row("member with only an id",
            Body{{"action", "voice.server_mute"}, {"target_kind", "user"}, {"target_id", 9}},
            "The system server-muted member #9");
        // The target here is the report itself, so neither a name nor its id 5 appears in the
        // sentence.
        row("report target is no member",
            Body{{"action", "report.create"},
                 {"actor_name", "Ana"},
                 {"target_kind", "report"},
                 {"target_id", 5}},
            "Ana filed a report");
        // The same action with a member as target adds whom the report is about.
        row("report about a member", auditEvent("report.create"), "Ana filed a report about Vex");
        // Sanctions given.
        row("sanction permanent",
            auditEvent("moderation.NETWORK_BAN", Body{{"new_state", Body{{"permanent", true}}}}),
            "Ana gave Vex a network ban (permanent)");
        // The audit states spell the expiry expiresAt, unlike the expires_at of the restriction
        // list and the person page.
        row("sanction until",
            auditEvent("moderation.MUTE", Body{{"new_state", Body{{"expiresAt", t}}}}),
            "Ana gave Vex a mute until " + dateTime(t));
        // The other spelling is not read, so the sentence simply has no end time.
        row("sanction with snake-case expiry only",
            auditEvent("moderation.MUTE", Body{{"new_state", Body{{"expires_at", t}}}}),
            "Ana gave Vex a mute");
        // Only a JSON true counts here. The person page is looser: its test has a permanent of 1
        // shown as permanent.
        row("sanction permanent 1 is not true",
            auditEvent("moderation.KICK", Body{{"new_state", Body{{"permanent", 1}}}}),
            "Ana gave Vex a kick");
        // A code without a label of its own is put in lower case and keeps its underscore.
        row("sanction without label", auditEvent("moderation.SHADOW_THING"),
            "Ana gave Vex a shadow_thing");
        // Nothing follows the dot, so a general word takes the place of the code.
        row("sanction empty code", auditEvent("moderation."), "Ana gave Vex a sanction");
        // A lifted sanction is described by what was there before, so its kind comes from
        // prev_state.
        row("revoke",
            auditEvent("moderation.revoke",
                       Body{{"prev_state", Body{{"action", "TEMPORARY_RESTRICTION"}}}}),
            "Ana lifted Vex's temporary restriction");
        row("revoke without kind", auditEvent("moderation.revoke"), "Ana lifted Vex's sanction");
        // The event has an actor, but nobody ends a sanction that runs out, so Ana is left out.
        row("expire",
            auditEvent("moderation.expire", Body{{"prev_state", Body{{"action", "MUTE"}}}}),
            "Vex's mute ran out");
        // A state that is no object reads like a missing one instead of breaking the sentence.
        row("expire without kind", auditEvent("moderation.expire", Body{{"prev_state", "junk"}}),
            "Vex's sanction ran out");
        row("messages deleted",
            auditEvent("moderation.messages_deleted", Body{{"new_state", Body{{"deleted", 12}}}}),
            "Ana deleted 12 of Vex's recent messages");
        // Without a count the sentence says "some of" and does not claim zero.
        row("messages deleted, no count", auditEvent("moderation.messages_deleted"),
            "Ana deleted some of Vex's recent messages");
        // Channels.
        row("channels.create",
            auditEvent("channels.create", Body{{"new_state", Body{{"topic", "lfg"}}}}),
            "Ana created #lfg");
        // One action covers renaming and moving, and the two topics decide: if they differ, it was
        // a rename.
        row("channels.edit rename",
            auditEvent("channels.edit", Body{{"prev_state", Body{{"topic", "a"}}},
                                             {"new_state", Body{{"topic", "b"}}}}),
            "Ana renamed #a to #b");
        // Equal topics mean that the name did not change, so the edit is told as a move to another
        // category.
        row("channels.edit same topic",
            auditEvent("channels.edit", Body{{"prev_state", Body{{"topic", "a"}}},
                                             {"new_state", Body{{"topic", "a"}}}}),
            "Ana moved #a to another category");
        row("channels.edit no topics", auditEvent("channels.edit"),
            "Ana moved # to another category");
        // A deleted channel has no new state, so its topic is read from prev_state.
        row("channels.delete",
            auditEvent("channels.delete", Body{{"prev_state", Body{{"topic", "old"}}}}),
            "Ana deleted #old");
        row("channels.move",
            auditEvent("channels.move", Body{{"new_state", Body{{"topic", "lfg"}}}}),
            "Ana moved #lfg");
        // Categories carry their name under "name", while text channels use "topic" and voice
        // channels "room".
        row("category create",
            auditEvent("channels.category_create", Body{{"new_state", Body{{"name", "Games"}}}}),
            "Ana created the Games category");
        row("category rename",
            auditEvent("channels.category_rename", Body{{"prev_state", Body{{"name", "A"}}},
                                                        {"new_state", Body{{"name", "B"}}}}),
            "Ana renamed the A category to B");
        row("category delete",
            auditEvent("channels.category_delete", Body{{"prev_state", Body{{"name", "A"}}}}),
            "Ana deleted the A category");
        row("category move",
            auditEvent("channels.category_move", Body{{"new_state", Body{{"name", "B"}}}}),
            "Ana moved the B category");
        row("voice create",
            auditEvent("channels.voice_create", Body{{"new_state", Body{{"room", "Squad"}}}}),
            "Ana created the voice channel Squad");
        row("voice create no room", auditEvent("channels.voice_create"),
            "Ana created the voice channel a voice channel");
        // Here the room stands only in prev_state, and the sentence takes it from there.
        row("voice edit",
            auditEvent("channels.voice_edit", Body{{"prev_state", Body{{"room", "Old"}}}}),
            "Ana edited the voice channel Old");
        row("voice delete",
            auditEvent("channels.voice_delete", Body{{"prev_state", Body{{"room", "Old"}}}}),
            "Ana deleted the voice channel Old");
        row("voice move",
            auditEvent("channels.voice_move", Body{{"new_state", Body{{"room", "R"}}}}),
            "Ana moved the voice channel R");
        row("voice status set",
            auditEvent("channels.voice_status",
                       Body{{"new_state", Body{{"room", "R"}, {"status", "raid"}}}}),
            "Ana set R's status to \"raid\"");
        // No status in the new state means that it was cleared, and a missing room falls back to
        // "a voice channel".
        row("voice status cleared", auditEvent("channels.voice_status"),
            "Ana cleared a voice channel's status");
        // Voice moderation.
        row("server mute", auditEvent("voice.server_mute"), "Ana server-muted Vex");
        row("server unmute", auditEvent("voice.server_unmute"), "Ana lifted Vex's server mute");
        // The title wins over the room when both are given; the room alone is used in the next
        // row.
        row("voice move title",
            auditEvent("voice.move", Body{{"new_state", Body{{"title", "AFK"}, {"room", "r1"}}}}),
            "Ana moved Vex to AFK");
        row("voice move room", auditEvent("voice.move", Body{{"new_state", Body{{"room", "r1"}}}}),
            "Ana moved Vex to r1");
        row("voice move nowhere", auditEvent("voice.move"), "Ana moved Vex to another channel");
        row("voice disconnect", auditEvent("voice.disconnect"), "Ana disconnected Vex from voice");
        row("rules", auditEvent("rules.accept"), "Ana agreed to the rules");
        // Reports and appeals.
        row("report view",
            auditEvent("report.view", Body{{"target_kind", "report"}, {"target_id", 7}}),
            "Ana opened report #7");
        // A report target is named by its number, since it has no name of a member to show.
        row("report assign",
            auditEvent("report.assign", Body{{"target_kind", "report"}, {"target_id", 7}}),
            "Ana took report #7");
        row("report dismiss",
            auditEvent("report.dismiss", Body{{"target_kind", "report"}, {"target_id", 7}}),
            "Ana dismissed report #7");
        // An appeal is told from its author's side, so the target Vex does not appear.
        row("appeal create", auditEvent("appeal.create"), "Ana appealed");
        row("appeal reply", auditEvent("appeal.reply"),
            "Ana answered a moderator's question on their appeal");
        row("appeal view", auditEvent("appeal.view"), "Ana opened Vex's appeal");
        row("appeal approve", auditEvent("appeal.approve"), "Ana approved Vex's appeal");
        row("appeal deny", auditEvent("appeal.deny"), "Ana declined Vex's appeal");
        // The sentence names the sanction and not the appeal, as the sanction is what changed.
        row("appeal reduce", auditEvent("appeal.reduce"), "Ana reduced Vex's sanction on appeal");
        row("appeal clarify", auditEvent("appeal.clarify"),
            "Ana asked Vex a question about their appeal");
        // Accounts, roles, evasion and addresses.
        row("identity link",
            auditEvent("identity.link",
                       Body{{"new_state", Body{{"platform", "steam"}, {"input", "vexx"}}}}),
            "Ana linked steam vexx to Vex");
        row("identity unlink",
            auditEvent("identity.unlink",
                       Body{{"prev_state", Body{{"platform", "xbox"}, {"input", "V"}}}}),
            "Ana unlinked xbox V from Vex");
        // Known roles are shown by their label, so head_moderator becomes Head Moderator.
        row("role grant",
            auditEvent("role.grant", Body{{"new_state", Body{{"role", "head_moderator"}}}}),
            "Ana made Vex Head Moderator");
        // A role without a label is shown as it came.
        row("role grant unknown",
            auditEvent("role.grant", Body{{"new_state", Body{{"role", "wizard"}}}}),
            "Ana made Vex wizard");
        // Only the resolved id is given, so it names the account.
        row("evasion associate",
            auditEvent("evasion.associate", Body{{"new_state", Body{{"resolved", "7656"}}}}),
            "Ana linked 7656 to Vex's ban");
        // With both given, the typed input is preferred to the resolved id.
        row("evasion unlink",
            auditEvent("evasion.unlink",
                       Body{{"prev_state", Body{{"input", "alt1"}, {"resolved", "x"}}}}),
            "Ana removed alt1 from Vex's ban");
        row("ip restrict",
            auditEvent("ip.restrict", Body{{"new_state", Body{{"ip", "203.0.113.9"}}}}),
            "Ana restricted 203.0.113.9");
        row("ip restrict no ip", auditEvent("ip.restrict"), "Ana restricted an address");
        // The number comes from target_id, which is a string here; the ids of the other rows are
        // numbers.
        row("ip unrestrict",
            auditEvent("ip.unrestrict",
                       Body{{"target_kind", "ip_restriction"}, {"target_id", "12"}}),
            "Ana lifted IP restriction #12");
        row("ip view", auditEvent("ip.view"), "Ana looked at Vex's sign-in addresses");
        // Not in the table.
        row("unknown about a member", auditEvent("shop.refund"), "Ana: shop.refund (Vex)");
        // An action outside the table shows its raw name. The brackets with the member appear only
        // when there is a member target, as in the row before.
        row("unknown about nothing", Body{{"action", "shop.refund"}, {"actor_name", "Ana"}},
            "Ana: shop.refund");
        // No field is required: an event without any still gives a sentence, with an empty action
        // after the colon.
        row("empty event", Body{}, "The system: ");
    }
    void sentence() {
        QFETCH(Body, event);
        QFETCH(QString, expected);
        // describeAudit depends on the event alone here, so these rows need no ConsoleWorld.
        QCOMPARE(describeAudit(event), expected);
    }

    void logLineQuotesReason() {
        ConsoleWorld w;
        auto* withReason =
            w.show(new LogLine(auditEvent("rules.accept", Body{{"reason", "spam"}})));
        QVERIFY(w.shows(withReason, "\"spam\""));
        // Given the window as parent, the line is destroyed with it. It is not shown, because the
        // test only looks for the label, which must not exist at all when there is no reason.
        auto* none = new LogLine(auditEvent("rules.accept"), &w.window);
        QVERIFY(!none->findChild<QLabel*>("log-reason"));
    }

    void pagingAndQuery() {
        ConsoleWorld w;
        w.staff("head_moderator", {"reports.view", "audit.view"});
        // Holding the answer keeps the view in its loading state long enough to look at it.
        w.f.account.hold("GET", auditPath);
        auto* log = w.show(new AuditLogView(w.state()));
        QVERIFY(waitFor([&] { return w.f.account.held("GET", auditPath) == 1; }, w.f.clock));
        // Still loading: no empty text yet.
        QVERIFY(!w.find<QLabel>("audit-empty")->isVisible());
        // The first page carries neither before nor group.
        QCOMPARE(w.f.account.requestsTo("GET", auditPath).last().query.toString(),
                 QString("limit=50"));
        // The two answers are used up in order: the held first page gets M0 to M2, and the older
        // page gets M3 and M4. They must be queued before the release, or the held request would
        // have no page to receive.
        w.f.account.enqueue("GET", auditPath, HttpAnswer::json(page(0, 3, 500)));
        w.f.account.enqueue("GET", auditPath, HttpAnswer::json(page(3, 2, std::nullopt)));
        w.f.account.release("GET", auditPath);
        QVERIFY(waitFor([&] { return !log->loading(); }, w.f.clock));
        QCOMPARE(log->events().size(), 3);
        // The string "500" from the answer has become a number, and the next query uses it as its
        // before value.
        QCOMPARE(log->nextBefore(), std::optional<qint64>(500));
        drainUi(&w.f.clock);
        QVERIFY(w.save("audit_log"));

        w.click("audit-older");
        // 3 + 2 = 5: the older page is added to the list and does not replace it.
        QVERIFY(waitFor([&] { return !log->loading() && log->events().size() == 5; }, w.f.clock));
        QCOMPARE(w.f.account.requestsTo("GET", auditPath).last().query.toString(),
                 QString("limit=50&before=500"));
        // Index 3 is the first event of the second page, so older events go to the end.
        QCOMPARE(describeAudit(log->events().at(3).toObject()), QString("M3 agreed to the rules"));
        // No next_before: no older page.
        QVERIFY(!log->nextBefore());
        // There is nothing further to ask for, so the button goes away.
        QVERIFY(!w.find<QPushButton>("audit-older")->isVisible());

        // A group and the box: a fresh first page with both parts, in order.
        w.f.account.on("GET", auditPath, HttpAnswer::json(Body{{"events", List{}}}));
        // Choosing a group starts the list over. The standing empty answer then lets the test see
        // that the five old events are gone.
        w.click("log-accounts");
        QVERIFY(waitFor([&] { return !log->loading() && log->events().isEmpty(); }, w.f.clock));
        w.click("log-include-views");
        // The fourth request counts the first page, the older page, the group and the box.
        QVERIFY(waitFor(
            [&] { return w.f.account.requestsTo("GET", auditPath).size() == 4 && !log->loading(); },
            w.f.clock));
        // There is no before, although older pages had been loaded: a changed filter pages again
        // from the top. The comparison also pins the order of the parts.
        QCOMPARE(w.f.account.requestsTo("GET", auditPath).last().query.toString(),
                 QString("limit=50&group=accounts&include_views=1"));
        drainUi(&w.f.clock);
        QVERIFY(w.find<QLabel>("audit-empty")->isVisible());
        QVERIFY(w.save("audit_log_empty"));
    }

    // A page still on its way when another group is chosen never lands in
    // the new group's list, nor does its failure.
    void anAnswerForAGroupNoLongerShownIsDropped() {
        // Both requests are left open by the test, so it can answer the second and let the first
        // run into its timeout.
        ConsoleWorld w;
        QList<ExchangePtr> waiting;
        // The handler only keeps the exchange. Nothing is answered until the test responds.
        w.f.account.handle("GET", auditPath,
                           [&waiting](const ExchangePtr& e) { waiting.append(e); });
        auto* log = w.show(new AuditLogView(w.state()));
        QVERIFY(waitFor([&] { return waiting.size() == 1; }, w.f.clock));
        w.click("log-accounts");
        // The second request goes out while the first is still open, so a running load does not
        // block a change of group.
        QVERIFY(waitFor([&] { return waiting.size() == 2; }, w.f.clock));
        QCOMPARE(waiting[1]->request().query.toString(), QString("limit=50&group=accounts"));
        // The event is named M10, so it cannot be mistaken for one from another page.
        waiting[1]->respond(HttpAnswer::json(page(10, 1, std::nullopt)));
        QVERIFY(waitFor([&] { return !log->loading(); }, w.f.clock));
        QCOMPARE(log->events().size(), 1);
        // The first page, for every group, fails only now.
        w.f.clock.advance(ZendrelApi::requestTimeoutMs + 1);
        drainUi(&w.f.clock);
        // A failure of the dropped page must not be reported, since it concerns a list that is no
        // longer on screen.
        QCOMPARE(w.toast(), QString());
        QVERIFY(!log->loading());
        QCOMPARE(log->group(), QStringLiteral("accounts"));
        // The late failure has neither emptied the list nor added to it.
        QCOMPARE(log->events().size(), 1);
        QCOMPARE(describeAudit(log->events().at(0).toObject()), QString("M10 agreed to the rules"));
    }

    void failedOlderPageKeepsEvents() {
        ConsoleWorld w;
        // The queued answer is used first and the standing 503 serves every request after it, so
        // the first page loads and the older one fails.
        w.f.account.enqueue("GET", auditPath, HttpAnswer::json(page(0, 2, 77)));
        w.f.account.on("GET", auditPath, HttpAnswer::json(Body{{"message", "down"}}, 503));
        auto* log = w.show(new AuditLogView(w.state()));
        QVERIFY(waitFor([&] { return !log->loading() && log->events().size() == 2; }, w.f.clock));
        w.click("audit-older");
        QVERIFY(waitFor([&] { return !w.toast().isEmpty(); }, w.f.clock));
        QCOMPARE(log->events().size(), 2);
        // The position of the older page is kept after the failure, so another click can ask for
        // it again.
        QCOMPARE(log->nextBefore(), std::optional<qint64>(77));
    }

    void memberLog() {
        ConsoleWorld w;
        w.f.account.on("GET", auditPath, HttpAnswer::json(page(0, 2, 9)));
        auto* log = w.show(new MemberLog(w.state(), 42));
        // Building the widget loads nothing; the history is fetched when the button is clicked.
        QCOMPARE(w.f.account.requestsTo("GET", auditPath).size(), 0);
        w.click("member-log-show");
        QVERIFY(waitFor([&] { return log->loaded(); }, w.f.clock));
        // The same path as the full log, narrowed to one member and with half the page size.
        QCOMPARE(w.f.account.requestsTo("GET", auditPath).last().query.toString(),
                 QString("target_id=42&limit=25"));
        // One line per event of the answer.
        QCOMPARE(log->findChildren<LogLine*>().size(), 2);
        // The button has done its work and goes away once the history is shown.
        QVERIFY(!w.find<QPushButton>("member-log-show")->isVisible());
    }
};

ZENDREL_TEST_MAIN(TestModerationLog)

}  // namespace test_moderation_log

#include "test_moderation_log.moc"
