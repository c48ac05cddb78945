// The moderation console, its shared controls, and the report and appeal
// queues with their review pages, driven through their controls over the
// real state against the loopback account service.
#include "support/test_main.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/util.h"
#include "ui/console_world.h"
#include "ui/kit/keyed_list.h"
#include "ui/moderation/moderation.h"
#include "ui/moderation/moderation_ip.h"
#include "ui/moderation/moderation_log.h"
#include "ui/moderation/moderation_parts.h"
#include "ui/moderation/moderation_people.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>

namespace test_moderation {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

const QString actionsPath = QStringLiteral("/api/mod/actions");
const QString reportsPath = QStringLiteral("/api/mod/reports");
// The 7 matches the id in reportDetail() and the one the review pages are opened with. The page
// loads by the id it was given but acts by the id in the answer, as takeItAndDismiss() shows with
// two different ones.
const QString reportPath = QStringLiteral("/api/mod/reports/7");
const QString templatesPath = QStringLiteral("/api/mod/templates");
const QString appealsPath = QStringLiteral("/api/mod/appeals");
// The 3 is the id the appeal pages are opened with. appealDetail() itself carries no appeal id, so
// the decision's path has to come from the page's own number.
const QString appealPath = QStringLiteral("/api/mod/appeals/3");
const QString decidePath = QStringLiteral("/api/mod/appeals/3/decide");

// Nothing on the console is missing for want of a right when this list is used. Tests that expect
// a control to be absent pass a shorter list of their own.
const QStringList everything{
    "reports.view", "reports.assign",  "reports.dismiss",    "appeals.view", "appeals.decide",
    "history.view", "audit.view",      "ip.restrict",        "action.warn",  "action.mute",
    "action.kick",  "action.restrict", "action.network_ban", "action.revoke"};

// A report from the app about Vex (#42), made on Brisko Industries (#5).
Body reportDetail(Body overrides = {}, const QStringList& without = {}) {
    // Both parameters reach into the inner report object only; evidence, identities and history
    // are replaced by the caller on the returned object. Overrides go in first and removals
    // follow, so a key named in both ends up removed.
    Body report{{"id", 7},
                {"category", "harassment"},
                {"status", "open"},
                {"created_at", 1767225600000LL},
                {"target_user_id", 42},
                {"target_name", "Vex"},
                {"reporter_user_id", 9},
                {"reporter_name", "Mira Chen"},
                {"origin_server_id", 5},
                {"origin_server_name", "Brisko Industries"},
                {"context", "#general"},
                {"explanation", "Kept insulting people after being asked to stop."}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        report.insert(it.key(), it.value());
    for (const QString& key : without) report.remove(key);
    return Body{
        {"report", report},
        {"evidence", List{Body{{"body", "Vex: you're all useless, uninstall"}}}},
        {"identities",
         List{Body{{"platform", "steam"}, {"input", "vexx"}, {"resolved", "7656119"}}}},
        {"aliases",
         List{Body{{"platform", "minecraft"}, {"input", "VexOld"}, {"seen_at", 1764547200000LL}}}},
        {"history",
         List{Body{{"action", "WARNING"}, {"reason", "Spam"}, {"created_at", 1764547200000LL}},
              Body{{"action", "MUTE"}, {"revoked_at", 1}, {"created_at", 1765547200000LL}}}}};
}

// The category equals that of the report, and the pages below end up with this template chosen
// without a click. The template's own reason and the suggestion's reason differ, so a posted body
// shows which of the two was used.
Body harassmentTemplate(bool allowed = true, const QString& action = QStringLiteral("MUTE")) {
    return Body{
        {"key", "harass-1"},
        {"label", "Harassment"},
        {"category", "harassment"},
        {"reason", "Harassing other members."},
        {"guidance", "Check the channel before acting."},
        {"suggestion", Body{{"action", action},
                            {"duration_ms", 3600000},
                            {"why", "Second offence in 30 days."},
                            {"reason", "Harassment, second time."},
                            {"allowed", allowed}}},
        {"ladder", List{Body{{"action", "MUTE"}, {"duration_ms", 3600000}},
                        Body{{"action", "TEMPORARY_RESTRICTION"}, {"duration_ms", 604800000}}}}};
}

// Answers the three requests a review needs: the report, its templates and the action. It can be
// called again in the middle of a test to change what the next load receives.
void serveReport(ConsoleWorld& w, const Body& detail, const List& templates = {}) {
    w.f.account.on("GET", reportPath, HttpAnswer::json(detail));
    w.f.account.on("GET", templatesPath, HttpAnswer::json(Body{{"templates", templates}}));
    w.f.account.on("POST", actionsPath, HttpAnswer::json(Body{{"ok", true}}));
}

// Builds the answer for one appeal. Any status but "open" also brings a response and an internal
// note, as a decided appeal would have. Flags are set at the top level, which is where
// "can_decide", "you_issued_it" and "can_override" are read.
Body appealDetail(Body flags = {}, const QString& status = QStringLiteral("open")) {
    // The sanction under appeal has the id 100 and appears in the history under that same id. This
    // lets the review page be checked for leaving it out of the other entries.
    Body d{
        {"appeal", Body{{"status", status},
                        {"zulip_user_id", 42},
                        {"body", "I was joking with friends, they can vouch for me."},
                        {"response", status == "open" ? "" : "We looked at it again."},
                        {"decided_at", 1767312000000LL},
                        {"reviewer_note", status == "open" ? "" : "Context checked."}}},
        {"action", Body{{"id", 100},
                        {"action", "TEMPORARY_RESTRICTION"},
                        {"expires_at", 1767830400000LL},
                        {"reason", "Harassment"},
                        {"created_at", 1767225600000LL}}},
        {"member", Body{{"full_name", "Vex"}}},
        {"issued_by_name", "Ana"},
        {"report", Body{{"id", 7}, {"category", "hate_speech"}, {"explanation", "Slurs in chat"}}},
        {"evidence", List{Body{{"body", "screenshot text"}}}},
        {"history",
         List{Body{{"id", 100}, {"action", "TEMPORARY_RESTRICTION"}, {"created_at", 1}},
              Body{{"id", 90}, {"action", "WARNING"}, {"reason", "Spam"}, {"created_at", 1}}}},
        {"can_decide", true}};
    for (auto it = flags.begin(); it != flags.end(); ++it) d.insert(it.key(), it.value());
    return d;
}

}  // namespace

// Each slot is one test, with rows from its _data partner where there is one. The tests share the
// constants and builders above but no state: each one that needs the service makes its own
// ConsoleWorld. A slot added here is picked up through the moc file included at the end.
class TestModeration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    // ---- The refresh gesture ------------------------------------------------------------

    // Every list of the console loads again on the gesture the other screens
    // use: F5, or the wheel turned up at the top of the list.
    void listsLoadAgainOnTheRefreshGesture_data() {
        // The path names the list request that each view makes, because a reload is recognised by
        // counting that request. Five views with two gestures each make ten rows.
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("wheel");
        const QList<std::pair<const char*, QString>> views{
            {"reports", reportsPath},
            {"appeals", appealsPath},
            {"log", QStringLiteral("/api/mod/audit")},
            {"people", QStringLiteral("/api/mod/roles")},
            {"ip", QStringLiteral("/api/mod/ip-restrictions")}};
        for (const auto& [view, path] : views) {
            QTest::addRow("%s, F5", view) << QString::fromLatin1(view) << path << false;
            QTest::addRow("%s, wheel", view) << QString::fromLatin1(view) << path << true;
        }
    }
    void listsLoadAgainOnTheRefreshGesture() {
        QFETCH(QString, view);
        QFETCH(QString, path);
        QFETCH(bool, wheel);
        ConsoleWorld w;
        w.staff(QStringLiteral("head_administrator"), everything);
        // Failing answers: a failed first load is no dead end.
        w.f.account.on("GET", path, HttpAnswer::json(Body{{"message", "down"}}, 503));
        QWidget* shown = nullptr;
        // Exactly one branch fits each row. A view name that is added to the rows and not here
        // leaves shown null, and the check below stops the test before it is used.
        if (view == "reports") shown = w.show(new ReportsView(w.state()));
        if (view == "appeals") shown = w.show(new AppealsView(w.state()));
        if (view == "log") shown = w.show(new AuditLogView(w.state()));
        if (view == "people") shown = w.show(new PeopleView(w.state()));
        if (view == "ip") shown = w.show(new IpRestrictionsView(w.state()));
        QVERIFY(shown);
        // The first load must be counted before the gesture is made. Otherwise a count of two
        // could not be put down to the gesture.
        QVERIFY(waitFor([&] { return w.count("GET", path) == 1; }, w.f.clock));
        drainUi(&w.f.clock);
        auto* area = shown->findChild<QScrollArea*>();
        QVERIFY(area);
        if (wheel) {
            QWidget* viewport = area->viewport();
            QWheelEvent up(QPointF(40, 40), viewport->mapToGlobal(QPointF(40, 40)), QPoint(),
                           QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &up);
        } else {
            // The key goes to the list's scroll area, after it has been given the focus, and not
            // to the view around it.
            area->setFocus();
            QTest::keyClick(area, Qt::Key_F5);
        }
        QVERIFY(waitFor([&] { return w.count("GET", path) == 2; }, w.f.clock));
    }

    // ---- Shared controls ----------------------------------------------------------------

    void durationLabelReads_data() {
        // The rows sit at the points where unit or rounding changes. Minutes are used below an
        // hour, hours below 48 hours and days from there on, each rounded to the nearest whole
        // number with halves going up.
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("label");
        QTest::newRow("an hour") << qint64(3600000) << "1 hour";
        // 5400000 ms are 1.5 hours, which rounds up to 2.
        QTest::newRow("an hour and a half rounds up") << qint64(5400000) << "2 hours";
        // One day is still given in hours: the change to days comes at 48 hours, so the label "1
        // day" does not appear.
        QTest::newRow("24 hours") << qint64(86400000) << "24 hours";
        QTest::newRow("47 hours") << qint64(169200000) << "47 hours";
        QTest::newRow("48 hours is 2 days") << qint64(172800000) << "2 days";
        // 59 / 24 is about 2.46 and gives 2 days, while the 60 hours of the next row are exactly
        // 2.5 and give 3.
        QTest::newRow("59 hours") << qint64(212400000) << "2 days";
        QTest::newRow("60 hours rounds up") << qint64(216000000) << "3 days";
        QTest::newRow("7 days") << qint64(604800000) << "7 days";
        // Below an hour in minutes, not "0 hours".
        QTest::newRow("5 minutes") << qint64(300000) << "5 minutes";
        // 1799999 / 60000 is just under 30 and rounds to 30 minutes. Cutting off the fraction
        // would give 29.
        QTest::newRow("just under half an hour") << qint64(1799999) << "30 minutes";
        QTest::newRow("one minute") << qint64(60000) << "1 minute";
        QTest::newRow("10 minutes") << qint64(600000) << "10 minutes";
        QTest::newRow("a few seconds") << qint64(30000) << "30 seconds";
        // 3599000 / 60000 is about 59.98, which rounds to 60 minutes. The label must then move up
        // to "1 hour" and not read "60 minutes", so the unit has to be chosen with the rounding in
        // mind.
        QTest::newRow("just under an hour") << qint64(3599000) << "1 hour";
    }
    void durationLabelReads() {
        QFETCH(qint64, ms);
        QFETCH(QString, label);
        QCOMPARE(durationLabel(ms), label);
    }

    void rungLabelReads_data() {
        // A rung is one step of a template's ladder. The rows cover which actions mention a
        // duration, how a bar names its server, and what comes out for codes with no wording of
        // their own.
        QTest::addColumn<QJsonObject>("step");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("label");
        // A duration of 0 counts as none, so the label has no "for" part.
        QTest::newRow("mute without a duration")
            << Body{{"action", "MUTE"}, {"duration_ms", 0}} << ""
            << "Mute";
        QTest::newRow("mute of 5 minutes")
            << Body{{"action", "MUTE"}, {"duration_ms", 300000}} << ""
            << "Mute for 5 minutes";
        // Without a name the label falls back to "the server", so the sentence stays whole.
        QTest::newRow("bar, no server named")
            << Body{{"action", "SERVER_SPECIFIC_RESTRICTION"}, {"duration_ms", 86400000}} << ""
            << "Bar from the server for 24 hours";
        QTest::newRow("bar from a named server, no duration")
            << Body{{"action", "SERVER_SPECIFIC_RESTRICTION"}} << "Brisko Industries"
            << "Bar from Brisko Industries";
        QTest::newRow("kick ignores its duration")
            << Body{{"action", "KICK"}, {"duration_ms", 3600000}} << ""
            << "Kick";
        // The duration arrives as text and must read the same as a number: 604800000 ms are 7
        // days.
        QTest::newRow("restriction, duration as text")
            << Body{{"action", "TEMPORARY_RESTRICTION"}, {"duration_ms", "604800000"}} << ""
            << "Restrict from the network for 7 days";
        QTest::newRow("restriction without a duration")
            << Body{{"action", "TEMPORARY_RESTRICTION"}} << ""
            << "Restrict from the network";
        QTest::newRow("warning") << Body{{"action", "WARNING"}} << ""
                                 << "Warning";
        // A network ban has no length, so the 5 ms sent with it must not show up in the label.
        QTest::newRow("network ban") << Body{{"action", "NETWORK_BAN"}, {"duration_ms", 5}} << ""
                                     << "Network ban";
        // An unknown code is shown as it came. A new action from the service then stays visible to
        // the moderator and is not dropped.
        QTest::newRow("unknown code") << Body{{"action", "LOCAL_QUARANTINE"}} << ""
                                      << "LOCAL_QUARANTINE";
        QTest::newRow("no code") << Body{} << ""
                                 << "";
    }
    void rungLabelReads() {
        QFETCH(QJsonObject, step);
        QFETCH(QString, server);
        QFETCH(QString, label);
        // The table's column is a plain string, so an empty cell stands for "no name given" and is
        // turned into nullopt before the call.
        const std::optional<QString> name = server.isEmpty() ? std::nullopt : std::optional(server);
        QCOMPARE(rungLabel(step, name), label);
    }

    void threeSanctionTablesStayApart() {
        // The appeal pages, the Mod View and the ladder name the same code differently.
        QCOMPARE(sanctionLabel("MUTE"), QStringLiteral("Mute"));
        // The same code has the label "Local quarantine" here and stays raw in rungLabel(), as a
        // row above shows. Merging the tables would break one of the two.
        QCOMPARE(sanctionLabel("LOCAL_QUARANTINE"), QStringLiteral("Local quarantine"));
        QCOMPARE(sanctionLabel("SERVER_SPECIFIC_RESTRICTION"),
                 QStringLiteral("Server restriction"));
        QCOMPARE(sanctionLabel("ODD"), QStringLiteral("ODD"));
        QCOMPARE(rungLabel(Body{{"action", "TEMPORARY_RESTRICTION"}}, std::nullopt),
                 QStringLiteral("Restrict from the network"));
    }

    void askTextAnswers_data() {
        // The answer column uses "-" for no answer, so that a question left unanswered can be told
        // from one answered with text.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");     // "ok", "cancel", "outside", "enter"
        QTest::addColumn<QString>("answer");  // "-" for none
        // Blanks alone count as no answer even when OK is pressed, so a caller never gets a reason
        // made of spaces.
        QTest::newRow("blanks only") << "    "
                                     << "ok"
                                     << "-";
        QTest::newRow("a word with blanks") << "  spam  "
                                            << "ok"
                                            << "spam";
        QTest::newRow("cancelled") << "spam"
                                   << "cancel"
                                   << "-";
        // Typed text is thrown away when the question is closed by a tap beside it, just as with
        // cancel.
        QTest::newRow("tap outside") << "spam"
                                     << "outside"
                                     << "-";
    }
    void askTextAnswers() {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(QString, answer);
        ConsoleWorld w;
        // The call returns at once with a pending result. The test then works the dialog and
        // collects the result with await() after the dialog has been closed.
        auto asked = askText(&w.window, QStringLiteral("Lift it?"), QStringLiteral("Say why:"));
        auto* field = w.waitKey<QLineEdit>(QStringLiteral("ask-text"));
        QVERIFY(field);
        // The field must take the focus on its own, so that a moderator can start typing without a
        // click.
        QVERIFY(waitFor([&] { return field->hasFocus(); }, w.f.clock));
        QTest::keyClicks(field, typed);
        // Enter submits nothing.
        QTest::keyClick(field, Qt::Key_Return);
        drainUi(&w.f.clock);
        QVERIFY(w.overlayOpen());
        if (how == "ok") w.click(QStringLiteral("ask-ok"));
        if (how == "cancel") w.click(QStringLiteral("ask-cancel"));
        if (how == "outside") w.dismiss();
        const std::optional<QString> got = await(asked);
        QCOMPARE(got.value_or(QStringLiteral("-")), answer);
    }

    void filterChipsCallAgainForTheSelectedOne() {
        QStringList picked;
        QWidget row;
        // Each chip has a value and a label. The callback gets the value, and the object name is
        // built from the given prefix and the value, which is how "status-open" comes about.
        QWidget* chips = filterChips(
            {{"open", "open 3"}, {"all", "all"}}, QStringLiteral("open"),
            [&](const QString& v) { picked << v; }, QStringLiteral("status"), &row);
        auto* open = chips->findChild<QPushButton*>(QStringLiteral("status-open"));
        auto* all = chips->findChild<QPushButton*>(QStringLiteral("status-all"));
        QVERIFY(open && all);
        QCOMPARE(open->text(), QStringLiteral("open 3"));
        QVERIFY(open->isChecked());
        QVERIFY(!all->isChecked());
        // The chip is already selected, and its click must still reach the callback. The queues
        // depend on this: clicking the current status is a way to load it again.
        open->click();
        all->click();
        QCOMPARE(picked, (QStringList{"open", "all"}));
        // The row shows the caller's choice until the caller makes a new row.
        QVERIFY(open->isChecked());
        QVERIFY(!all->isChecked());
    }

    // ---- Console ----------------------------------------------------------------------------

    void tabsFollowCapabilities_data() {
        // The rows compare rights with the tabs they lead to. "reports.view" works as the key to
        // the whole console; the other rights only add tabs beside it.
        QTest::addColumn<bool>("profile");
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("tabs");
        QTest::newRow("no profile") << false << QStringList{} << QStringList{};
        // Four of the five viewing rights are held, but without "reports.view" no tab is shown at
        // all.
        QTest::newRow("everything but reports.view")
            << true << QStringList{"appeals.view", "history.view", "audit.view", "ip.restrict"}
            << QStringList{};
        QTest::newRow("reports and IP restrictions")
            << true << QStringList{"reports.view", "ip.restrict"}
            << QStringList{"Reports", "IP restrictions"};
        // The rights are listed in reverse, while the tabs are expected in their fixed order. The
        // order must therefore come from the tab table and not from the profile.
        QTest::newRow("all five") << true
                                  << QStringList{"ip.restrict", "audit.view", "history.view",
                                                 "appeals.view", "reports.view"}
                                  << QStringList{"Reports", "Appeals", "People", "Log",
                                                 "IP restrictions"};
    }
    void tabsFollowCapabilities() {
        QFETCH(bool, profile);
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, tabs);
        ConsoleWorld w;
        // Leaving out staff() is what makes the "no profile" row: the state then holds no
        // moderator profile, which is a different case from an empty list of rights.
        if (profile) w.staff(QStringLiteral("moderator"), capabilities);
        auto* console = w.show(new ModerationScreen(w.state()));
        QCOMPARE(console->tabLabels(), tabs);
        auto* denied = console->findChild<QLabel*>(QStringLiteral("mod-denied"));
        // The label exists either way and is only shown when there are no tabs. isVisibleTo() asks
        // about visibility relative to the console, so the check does not depend on the window
        // being shown.
        QCOMPARE(denied->isVisibleTo(console), tabs.isEmpty());
        QCOMPARE(denied->text(), QStringLiteral("You do not have moderator permissions. Roles are "
                                                "granted by an administrator; it is read from the "
                                                "server, not from this app."));
        for (const ModTab& t : modTabs()) {
            auto* tab = console->findChild<QPushButton*>(QStringLiteral("mod-tab-") + t.label);
            // A tab may be missing or merely hidden when the right is absent; both count the same
            // here, so either way of building the tabs passes.
            QCOMPARE(tab != nullptr && tab->isVisibleTo(console), tabs.contains(t.label));
        }
        if (!tabs.isEmpty()) QCOMPARE(console->currentTab(), tabs.first());
    }

    void tabsComeAndGoWithTheProfile() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), {"reports.view"});
        auto* console = w.show(new ModerationScreen(w.state()));
        QCOMPARE(console->tabLabels(), QStringList{"Reports"});
        // Kept to compare by address after the change. If the view were built anew, its chosen
        // filter, scroll position and loaded list would be lost each time the profile is
        // refreshed.
        QWidget* reports = console->viewOf(QStringLiteral("Reports"));
        w.staff(QStringLiteral("head_moderator"), {"reports.view", "appeals.view"});
        // The new rights are put into the state first and announced afterwards. The console reads
        // them again on the signal, so emitting it before the change would show the old tabs.
        Q_EMIT w.state().changed();
        drainUi(&w.f.clock);
        QCOMPARE(console->tabLabels(), (QStringList{"Reports", "Appeals"}));
        // The kept tab keeps its view.
        QCOMPARE(console->viewOf(QStringLiteral("Reports")), reports);
        w.click(QStringLiteral("mod-tab-Appeals"));
        QCOMPARE(console->currentTab(), QStringLiteral("Appeals"));
        // The right behind the tab on view is taken away. The console must move to one that is
        // still there, and not stay on a page the member may no longer see.
        w.staff(QStringLiteral("head_moderator"), {"reports.view"});
        Q_EMIT w.state().changed();
        drainUi(&w.f.clock);
        QCOMPARE(console->currentTab(), QStringLiteral("Reports"));
    }

    // The counters are 0 in some rows because a count of 0 must give no badge, not a badge reading
    // "0". A role without a name reads as "MEMBER", and the underscores of the others become
    // spaces.
    void roleChipAndBadges_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("reports");
        QTest::addColumn<int>("appeals");
        QTest::newRow("head moderator, appeals waiting") << "head_moderator"
                                                         << "HEAD MODERATOR" << 0 << 3;
        QTest::newRow("infrastructure operator, both") << "infrastructure_operator"
                                                       << "INFRASTRUCTURE OPERATOR" << 12 << 1;
        QTest::newRow("no role named") << ""
                                       << "MEMBER" << 0 << 0;
    }
    void roleChipAndBadges() {
        QFETCH(QString, role);
        QFETCH(QString, chip);
        QFETCH(int, reports);
        QFETCH(int, appeals);
        ConsoleWorld w;
        // Both answers are in place before the console is made, since its report tab starts to
        // load as soon as it is built.
        w.f.account.on(
            "GET", QStringLiteral("/api/mod/queue"),
            HttpAnswer::json(Body{{"reports_open", reports}, {"appeals_pending", appeals}}));
        w.f.account.on("GET", reportsPath, HttpAnswer::json(Body{{"reports", List{}}}));
        w.staff(role, everything);
        auto* console = w.show(new ModerationScreen(w.state()));
        QCOMPARE(console->findChild<QLabel*>(QStringLiteral("mod-role-chip"))->text(), chip);
        // The report view's load refreshes the counters.
        QVERIFY(waitFor([&] { return w.state().modQueueLoaded; }, w.f.clock));
        drainUi(&w.f.clock);
        // Returns an empty string when the badge is missing or hidden, which lets one comparison
        // cover both "no badge" and "badge with this number".
        const auto badge = [&](const QString& tab) -> QString {
            auto* b = console->findChild<CountBadge*>(QStringLiteral("mod-badge-") + tab);
            return b && b->isVisibleTo(console) ? b->text() : QString();
        };
        QCOMPARE(badge("Reports"), reports > 0 ? QString::number(reports) : QString());
        QCOMPARE(badge("Appeals"), appeals > 0 ? QString::number(appeals) : QString());
        for (const char* tab : {"People", "Log", "IP restrictions"})
            QCOMPARE(badge(tab), QString());
    }

    // openModeration() gives back a result that is pending while the console is open. Popping the
    // page has to finish it, otherwise the await() at the end would not return.
    void openModerationPushesTheConsole() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), {"reports.view"});
        w.f.account.on("GET", reportsPath, HttpAnswer::json(Body{{"reports", List{}}}));
        auto* first = w.show(new QWidget);
        auto opened = openModeration(first);
        QVERIFY(w.waitKey(QStringLiteral("moderation-screen")));
        QCOMPARE(w.nav->currentName(), QStringLiteral("moderation"));
        w.nav->pop();
        await(opened);
    }

    // ---- Report queue -------------------------------------------------------------------------

    void reportQueueShowsChipsAndCards() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        // The answer mixes good and poor data. Entry 8 has no target name and a date that is text,
        // the last entry is no object at all, and the counts hold a 0, a number as text and a
        // missing status.
        w.f.account.on(
            "GET", reportsPath,
            HttpAnswer::json(Body{
                {"reports", List{Body{{"id", 7},
                                      {"category", "hate_speech"},
                                      {"target_name", "Vex"},
                                      {"source_service", "kvx"},
                                      {"created_at", 1767225600000LL}},
                                 Body{{"id", 8},
                                      {"category", "cheating"},
                                      {"target_identity", "xX_aim_Xx"},
                                      {"source_service", "dayz"},
                                      {"created_at", "soon"}},
                                 "junk"}},
                {"counts", Body{{"open", 3}, {"assigned", 0}, {"actioned", "12"}, {"all", 15}}}}));
        auto* view = w.show(new ReportsView(w.state()));
        QVERIFY(waitFor([&] { return view->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.f.account.requestsTo("GET", reportsPath).first().query.toString(),
                 QStringLiteral("status=open"));
        // A chip shows its count only when there is something to show: 0 for "assigned" and the
        // missing "dismissed" leave the bare word, and "12" sent as text is read as a number.
        // "all" stays without a number although 15 was sent.
        const QStringList chips{"open 3", "assigned", "actioned 12", "dismissed", "all"};
        const QStringList statuses{"open", "assigned", "actioned", "dismissed", "all"};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(w.find<QPushButton>("status-" + statuses[i])->text(), chips[i]);
        auto* seven = w.find<QueueCard>("report-7");
        QVERIFY(seven);
        // The underscore in the category is replaced by a space. With no target name, the next
        // card falls back to the identity the report was made against.
        QCOMPARE(seven->titleText(), QStringLiteral("#7 hate speech — Vex"));
        QVERIFY(w.shows(seven, "KVX · " + dateTime(1767225600000LL)));
        QCOMPARE(w.find<QueueCard>("report-8")->titleText(),
                 QStringLiteral("#8 cheating — xX_aim_Xx"));
        // A date that cannot be read is treated as 0 and formatted like any other, so the card
        // still gets a full line.
        QVERIFY(w.shows(w.find<QueueCard>("report-8"), "DAYZ · " + dateTime(0)));
        // The entry that is no object still makes a card. It has no id, so its name ends after the
        // dash.
        QVERIFY(w.find<QueueCard>("report-"));
        w.save(QStringLiteral("moderation_reports"));
    }

    // Entries that share an id, or come without one, are each listed, and a
    // reload keeps the cards that are still there.
    void queuesKeepEveryEntry_data() {
        // Both queues share the QueueView base, so the same steps are run on each, with only the
        // path, the list's key and the card prefix changed.
        QTest::addColumn<bool>("appeals");
        QTest::newRow("reports") << false;
        QTest::newRow("appeals") << true;
    }
    void queuesKeepEveryEntry() {
        QFETCH(bool, appeals);
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        const QString path = appeals ? appealsPath : reportsPath;
        const QString name = appeals ? QStringLiteral("appeals") : QStringLiteral("reports");
        const auto entry = [&](const QJsonValue& id, const QString& what) {
            Body e{{"category", what}, {"excerpt", what}, {"status", "open"}};
            if (!id.isUndefined()) e.insert(QStringLiteral("id"), id);
            return e;
        };
        // Two entries share the id 7 and two have no usable id. A list keyed by id alone would
        // fold these four into two, and a moderator would not see that reports are missing.
        const List twice{entry(7, "first"), entry(7, "second"), entry({}, "third"),
                         entry({}, "fourth")};
        w.f.account.on("GET", path, HttpAnswer::json(Body{{name, twice}}));
        // The two views are unrelated types to the conditional operator, so both are cast to their
        // common base to give the expression one type.
        QueueView* view = appeals ? static_cast<QueueView*>(new AppealsView(w.state()))
                                  : static_cast<QueueView*>(new ReportsView(w.state()));
        w.show(view);
        QVERIFY(waitFor([&] { return view->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        auto* list = w.find<KeyedList>(name);
        QVERIFY(list);
        QCOMPARE(list->count(), 4);
        // The card names use the singular: "appeals" loses its last letter and gains a dash, which
        // gives "appeal-", and a card is then called "appeal-7".
        const QString prefix = name.chopped(1) + u'-';
        QCOMPARE(view->findChildren<QueueCard*>(prefix + "7").size(), 2);
        // findChildren() compares the whole object name, so the bare prefix finds just the two
        // cards without an id and not those ending in 7.
        QCOMPARE(view->findChildren<QueueCard*>(prefix).size(), 2);
        // The first card of a repeated id stays through a reload that drops the second.
        QueueCard* first = list->findChild<QueueCard*>(prefix + "7");
        // The second answer keeps the first entry of the repeated id and one of the two without an
        // id, so two cards must go and two must stay.
        w.f.account.on("GET", path, HttpAnswer::json(Body{{name, List{twice[0], twice[2]}}}));
        view->_load();
        QVERIFY(waitFor([&] { return list->count() == 2; }, w.f.clock));
        // Compared by address: the card has to be the same widget as before the reload, not a new
        // one with equal content.
        QCOMPARE(list->findChild<QueueCard*>(prefix + "7"), first);
    }

    // A list still on its way when another status is chosen never lands in
    // the new status's list, nor does its failure.
    void anAnswerForAStatusNoLongerShownIsDropped_data() {
        // The late answer comes in two forms, since a list and a failure take different ways
        // through the view and each could overwrite what is shown.
        QTest::addColumn<int>("lateStatus");
        QTest::newRow("a list") << 200;
        QTest::newRow("a failure") << 403;
    }
    void anAnswerForAStatusNoLongerShownIsDropped() {
        QFETCH(int, lateStatus);
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        QList<ExchangePtr> waiting;
        // The handler answers nothing and only keeps the exchanges. The test can then answer them
        // in the opposite order to the one they were asked in, which a fixed answer could not do.
        w.f.account.handle("GET", reportsPath,
                           [&waiting](const ExchangePtr& e) { waiting.append(e); });
        auto* view = w.show(new ReportsView(w.state()));
        QVERIFY(waitFor([&] { return waiting.size() == 1; }, w.f.clock));
        // The status is changed while the first request is still open. The view must send the
        // second one at once and not wait for, or be blocked by, the one on its way.
        w.click(QStringLiteral("status-all"));
        QVERIFY(waitFor([&] { return waiting.size() == 2; }, w.f.clock));
        QCOMPARE(waiting[1]->request().query.toString(), QStringLiteral("status=all"));
        // The newer request is answered first, so the view is fully loaded with "all" before the
        // outdated answer arrives.
        waiting[1]->respond(
            HttpAnswer::json(Body{{"reports", List{Body{{"id", 9}, {"category", "cheating"}}}}}));
        QVERIFY(waitFor([&] { return view->loaded(); }, w.f.clock));
        waiting[0]->respond(
            lateStatus == 200
                ? HttpAnswer::json(Body{{"reports", List{Body{{"id", 7}, {"category", "spam"}}}}})
                : HttpAnswer::json(Body{{"detail", "Not allowed"}}, lateStatus));
        // The late answer must have been received before anything is checked, or its absence from
        // the list would prove nothing.
        drainUi(&w.f.clock);
        QCOMPARE(view->status(), QStringLiteral("all"));
        QVERIFY(w.find<QueueCard>("report-9"));
        QVERIFY(!w.find<QueueCard>("report-7"));
        QVERIFY(!view->error().has_value());
    }

    void reportQueueEmptyAndFailed() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        w.f.account.on("GET", reportsPath, HttpAnswer::json(Body{{"reports", List{}}}));
        auto* view = w.show(new ReportsView(w.state()));
        QVERIFY(waitFor([&] { return view->loaded(); }, w.f.clock));
        w.f.account.on("GET", reportsPath,
                       HttpAnswer::json(Body{{"detail", "Down for upkeep"}}, 503));
        // Another status is chosen to start the failing load. The check on the query after it
        // shows that the status did change even though the load failed.
        w.click(QStringLiteral("status-all"));
        QVERIFY(waitFor([&] { return view->error().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.f.account.requestsTo("GET", reportsPath).last().query.toString(),
                 QStringLiteral("status=all"));
        auto* error = w.find<QLabel>("mod-load-error");
        QVERIFY(error->isVisible());
        QVERIFY(!w.find<QWidget>("progress")->isVisible());
        w.f.account.on("GET", reportsPath, HttpAnswer::json(Body{{"reports", List{}}}));
        // The status is already selected, and choosing it again is how the list is retried after a
        // failure.
        w.click(QStringLiteral("status-all"));
        // While the new status loads, the old failure stays and no progress shows.
        QVERIFY(error->isVisible());
        QVERIFY(!w.find<QWidget>("progress")->isVisible());
        QVERIFY(waitFor([&] { return !view->error(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(!error->isVisible());
        // The text contains the chosen status, so it has to be set anew with each load and cannot
        // be a fixed string.
        QCOMPARE(w.find<QLabel>("reports-empty")->text(),
                 QStringLiteral("Nothing in the all queue."));
    }

    void tappingAReportOpensItAndReloadsAfter() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        w.f.account.on(
            "GET", reportsPath,
            HttpAnswer::json(Body{{"reports", List{Body{{"id", 7}, {"category", "spam"}}}}}));
        serveReport(w, reportDetail());
        auto* view = w.show(new ReportsView(w.state()));
        auto* card = w.waitKey<QueueCard>("report-7");
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton);
        QVERIFY(w.waitKey("report-detail-screen"));
        auto* detail = w.find<ReportDetailScreen>("report-detail-screen");
        QVERIFY(waitFor([&] { return detail->loaded(); }, w.f.clock));
        // The list is not fetched again while the review is open. The second load may start only
        // when the page is popped, since by then the report can have left this queue.
        QCOMPARE(w.count("GET", reportsPath), 1);
        w.nav->pop();
        QVERIFY(waitFor([&] { return w.count("GET", reportsPath) == 2; }, w.f.clock));
        Q_UNUSED(view);
    }

    // ---- Report review ----------------------------------------------------------------------

    void reviewShowsTheReport() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        Body detail = reportDetail();
        List history;
        // Ten entries are served and eight labels are expected below, so the review shows a
        // limited part of the history, with one label to an entry.
        for (int i = 0; i < 10; ++i) history.append(Body{{"action", "WARNING"}, {"created_at", i}});
        detail.insert("history", history);
        serveReport(w, detail, List{harassmentTemplate()});
        auto* page = w.show(new ReportDetailScreen(w.state(), 7));
        // The templates are asked for after the report and arrive separately. Waiting for a
        // template key covers both requests, where waiting for loaded() would cover the first
        // alone.
        QVERIFY(waitFor([&] { return !page->templateKey().isEmpty(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("report-category")->text(), QStringLiteral("Harassment"));
        QCOMPARE(w.find<QLabel>("report-status")->text(), "OPEN · " + dateTime(1767225600000LL));
        QCOMPARE(w.find<QPushButton>("report-target")->text(), QStringLiteral("Vex (#42)"));
        QCOMPARE(w.find<QLabel>("report-reporter")->text(), QStringLiteral("Mira Chen (#9)"));
        QCOMPARE(w.find<QLabel>("report-where")->text(),
                 QStringLiteral("Brisko Industries · #general"));
        QVERIFY(w.shows(page, "steam: vexx (7656119)"));
        QCOMPARE(w.find<QWidget>("report-history")->findChildren<QLabel*>().size(), 8);
        // The query carries the member from "target_user_id" and the server from
        // "origin_server_id", because a suggestion depends on that member's past and on where it
        // happened.
        const QUrlQuery query = w.f.account.requestsTo("GET", templatesPath).first().query;
        QCOMPARE(query.toString(), QStringLiteral("user_id=42&server_id=5"));
        QCOMPARE(page->templateKey(), QStringLiteral("harass-1"));
        // The label tells the moderator which text will be sent if the field is left empty, so it
        // has to follow the chosen template. It goes back to the plain wording once no template is
        // chosen.
        QCOMPARE(w.find<QLabel>("report-reason-label")->text(),
                 QStringLiteral("Reason (shown to them) — default: Harassing other members."));
        // 3600000 ms read as 1 hour and 604800000 ms as 7 days, each through the same rung wording
        // that rungLabelReads() checks.
        QCOMPARE(w.find<QLabel>("template-ladder")->text(),
                 QStringLiteral("Ladder: Mute for 1 hour → Restrict from the network for 7 days"));
        QCOMPARE(w.find<QLabel>("template-suggestion")->property("plain").toString(),
                 QStringLiteral("Mute for 1 hour — Second offence in 30 days."));
        QCOMPARE(w.find<QPushButton>("act-SERVER_SPECIFIC_RESTRICTION")->text(),
                 QStringLiteral("Bar from Brisko Industries"));
        QVERIFY(w.find<QPushButton>("report-assign"));
        w.saveBoth(QStringLiteral("moderation_report_detail"));
        // The signal is sent by hand, as if the first entry had been picked from the list. That
        // entry stands for no template, which the hint and the reason label below confirm.
        w.find<QComboBox>("template-pick")->activated(0);
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("template-hint")->text(),
                 QStringLiteral("Pick a template to see what it suggests for this member."));
        QCOMPARE(w.find<QLabel>("report-reason-label")->text(),
                 QStringLiteral("Reason (shown to the user)"));
    }

    void reviewWithoutLinkedTarget() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        // Three ids are removed, and each has its own effect: no member to act on, no reporter to
        // name and no server to bar from. The empty platform must read "no platform" and not leave
        // empty brackets.
        serveReport(w,
                    reportDetail(Body{{"target_identity", "xX_aim_Xx"}, {"target_platform", ""}},
                                 {"target_user_id", "reporter_user_id", "origin_server_id"}),
                    List{harassmentTemplate()});
        auto* page = w.show(new ReportDetailScreen(w.state(), 7));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("report-target")->text(),
                 QStringLiteral("xX_aim_Xx (no platform) — not linked"));
        QCOMPARE(w.find<QLabel>("report-reporter")->text(), QStringLiteral("in-game / system"));
        QVERIFY(!w.find<QWidget>("report-template"));
        QVERIFY(!w.find<QWidget>("act-SERVER_SPECIFIC_RESTRICTION"));
        // Templates are made for a member, so without a linked one they are not asked for at all.
        QCOMPARE(w.count("GET", templatesPath), 0);
        // The general actions keep their buttons and explain themselves when clicked. The network
        // ban is among them, so the missing account must be noticed before the confirmation opens.
        for (const char* code :
             {"WARNING", "MUTE", "KICK", "TEMPORARY_RESTRICTION", "NETWORK_BAN"}) {
            w.click(QStringLiteral("act-") + code);
            QCOMPARE(w.toast(),
                     QStringLiteral("This report has no linked Zendrel account to action."));
        }
        drainUi(&w.f.clock);
        QCOMPARE(w.count("POST", actionsPath), 0);
        QVERIFY(!w.overlayOpen());
    }

    void reportActionBodies_data() {
        // Each row is one click on an action with its full expected body. Comparing whole objects
        // also catches fields that should have been left out, such as an empty reason or a
        // duration where none belongs.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("duration");  // index in the picker, -1 as it opens
        QTest::addColumn<bool>("useTemplate");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QJsonObject>("sent");
        // These two fields are part of each body: the member acted on, and the report that the
        // action settles.
        const Body base{{"zulip_user_id", 42}, {"report_id", 7}};
        // Works on a copy of the base, so that one row's fields do not leak into the next. A key
        // that is already there would be replaced.
        const auto with = [&](Body extra) {
            Body b = base;
            for (auto it = extra.begin(); it != extra.end(); ++it) b.insert(it.key(), it.value());
            return b;
        };
        QTest::newRow("warn, no template, no reason") << "act-WARNING" << -1 << false << ""
                                                      << "" << with({{"action", "WARNING"}});
        QTest::newRow("warn takes the template's reason")
            << "act-WARNING" << -1 << true << ""
            << ""
            << with({{"action", "WARNING"},
                     {"reason", "Harassing other members."},
                     {"template_key", "harass-1"}});
        // What the moderator typed goes before the template's reason, though the template's key is
        // still sent. Both texts lose the blanks at their ends.
        QTest::newRow("typed reason wins, note sent")
            << "act-KICK" << -1 << true << "  Told twice.  "
            << " seen in voice too "
            << with({{"action", "KICK"},
                     {"reason", "Told twice."},
                     {"internal_note", "seen in voice too"},
                     {"template_key", "harass-1"}});
        // The fourth duration is picked, yet the body has none: the picker does not apply to a
        // mute sent from this button. Accepting a suggestion is different and does send a
        // duration, as useSuggestion() shows.
        QTest::newRow("mute sends no duration") << "act-MUTE" << 3 << false << ""
                                                << "" << with({{"action", "MUTE"}});
        // The picker is left alone, so this row pins its opening value: 86400000 ms, which is 24
        // hours.
        QTest::newRow("restriction with the duration as it opens")
            << "act-TEMPORARY_RESTRICTION" << -1 << false << ""
            << "" << with({{"action", "TEMPORARY_RESTRICTION"}, {"duration_ms", 86400000}});
        // The fourth entry is 30 days, or 2592000000 ms. That is more than a 32-bit int can hold,
        // hence the LL.
        QTest::newRow("restriction of 30 days")
            << "act-TEMPORARY_RESTRICTION" << 3 << false << ""
            << "" << with({{"action", "TEMPORARY_RESTRICTION"}, {"duration_ms", 2592000000LL}});
        QTest::newRow("server bar") << "act-SERVER_SPECIFIC_RESTRICTION" << 0 << false << ""
                                    << ""
                                    << with({{"action", "SERVER_SPECIFIC_RESTRICTION"},
                                             {"duration_ms", 3600000},
                                             {"server_id", 5}});
        // A duration is picked here as well and must not be sent, since the ban is marked
        // permanent instead.
        QTest::newRow("network ban after the confirmation")
            << "act-NETWORK_BAN" << 2 << false << ""
            << "" << with({{"action", "NETWORK_BAN"}, {"permanent", true}});
    }
    void reportActionBodies() {
        QFETCH(QString, button);
        QFETCH(int, duration);
        QFETCH(bool, useTemplate);
        QFETCH(QString, reason);
        QFETCH(QString, note);
        QFETCH(QJsonObject, sent);
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        serveReport(w, reportDetail(), useTemplate ? List{harassmentTemplate()} : List{});
        // The plain page underneath makes the end visible: once the action went through, the
        // review closes itself and this page becomes the current one again.
        auto* first = w.show(new QWidget);
        auto* page = new ReportDetailScreen(w.state(), 7);
        w.nav->push(page);
        // The comparison works both ways. With a template it waits until one is chosen, and
        // without one it also requires that the key stays empty.
        QVERIFY(
            waitFor([&] { return page->loaded() && useTemplate == !page->templateKey().isEmpty(); },
                    w.f.clock));
        drainUi(&w.f.clock);
        if (duration >= 0) w.find<QComboBox>("report-duration")->setCurrentIndex(duration);
        if (!reason.isEmpty()) w.type("report-reason", reason);
        if (!note.isEmpty()) w.type("report-internal", note);
        w.click(button);
        if (button == "act-NETWORK_BAN") {
            // The network ban is the one action of these that asks first. The click on the button
            // has sent nothing yet; the request leaves after the confirmation.
            auto* yes = w.waitKey<QPushButton>("confirm-yes");
            QVERIFY(yes);
            QCOMPARE(yes->text(), QStringLiteral("Network ban"));
            QVERIFY(w.shows(w.top(), "Network ban Vex (#42)?"));
            QVERIFY(w.shows(w.top(),
                            "This removes them from KVX, the website and every game server. "
                            "It can be revoked, and the history is kept either way."));
            w.click(QStringLiteral("confirm-yes"));
        }
        QVERIFY(waitFor([&] { return w.nav->currentPage() == first; }, w.f.clock));
        QCOMPARE(w.posted(actionsPath), QList<QJsonObject>{sent});
        // The standing, then the queue, after the action.
        QStringList after;
        // Goes through the requests in the order they arrived and keeps the paths that follow the
        // action, leaving out the loads made before it.
        bool seen = false;
        for (const HttpRecord& r : w.f.account.requests()) {
            if (r.path == actionsPath)
                seen = true;
            else if (seen)
                after << r.path;
        }
        // The exact list is compared, so the order matters and a further request would fail the
        // test too. Code that refreshes something else after an action has to be added here.
        QCOMPARE(after, (QStringList{"/api/mod/members", "/api/mod/queue"}));
        QCOMPARE(w.toast(), QStringLiteral("Done. They have been told, and so has the reporter."));
    }

    void networkBanNotConfirmedSendsNothing() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        // With an empty name the question must still read well, so it says "this member" and keeps
        // the id.
        serveReport(w, reportDetail(Body{{"target_name", ""}}));
        auto* page = w.show(new ReportDetailScreen(w.state(), 7));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        w.click(QStringLiteral("act-NETWORK_BAN"));
        QVERIFY(w.waitKey("confirm-yes"));
        QVERIFY(w.shows(w.top(), "Network ban this member (#42)?"));
        w.dismiss();
        drainUi(&w.f.clock);
        QVERIFY(!w.overlayOpen());
        QCOMPARE(w.count("POST", actionsPath), 0);
        // A page left busy after a dismissed question would keep its controls locked, and the
        // moderator could not try again.
        QVERIFY(!page->busy());
    }

    void useSuggestion_data() {
        // The told column is used twice, for the text quoted in the question and for the reason in
        // the body, so what is confirmed is also what is sent.
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("told");
        // An empty field takes the suggestion's own reason and not the template's "Harassing other
        // members.", which is what the ordinary action buttons would use.
        QTest::newRow("the suggestion's reason") << ""
                                                 << "Harassment, second time.";
        QTest::newRow("the typed reason") << "Stop it."
                                          << "Stop it.";
    }
    void useSuggestion() {
        QFETCH(QString, reason);
        QFETCH(QString, told);
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        serveReport(w, reportDetail(), List{harassmentTemplate()});
        w.show(new QWidget);
        auto* page = new ReportDetailScreen(w.state(), 7);
        w.nav->push(page);
        QVERIFY(waitFor([&] { return !page->templateKey().isEmpty(); }, w.f.clock));
        drainUi(&w.f.clock);
        if (!reason.isEmpty()) w.type("report-reason", reason);
        w.click(QStringLiteral("use-suggestion"));
        QVERIFY(w.waitKey("confirm-yes"));
        // The question is put together from the suggestion: the rung's wording and the member's
        // name make the title, and the "why" text comes above the reason.
        QVERIFY(w.shows(w.top(), "Mute for 1 hour for Vex?"));
        QVERIFY(
            w.shows(w.top(), "Second offence in 30 days.\n\nThey will be told: \"" + told + "\""));
        QCOMPARE(w.find<QPushButton>("confirm-yes")->text(), QStringLiteral("Use this"));
        w.click(QStringLiteral("confirm-yes"));
        QVERIFY(waitFor([&] { return w.count("POST", actionsPath) == 1; }, w.f.clock));
        // The duration is sent here even though the action is a mute, because the suggested length
        // is part of what the moderator agreed to.
        QCOMPARE(w.posted(actionsPath).first(), (Body{{"zulip_user_id", 42},
                                                      {"action", "MUTE"},
                                                      {"duration_ms", 3600000},
                                                      {"reason", told},
                                                      {"report_id", 7},
                                                      {"template_key", "harass-1"}}));
    }

    // A question answered after its page went (Back, a notification click)
    // still sends what the page held when it was asked, once, and tells.
    void aQuestionAnsweredAfterItsPageWent_data() {
        // The rows cover three questions that outlive their page: a ban, a suggestion and a
        // refused appeal decision. The path also decides which of the two pages is opened.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("sent");
        QTest::addColumn<QString>("toast");
        const QString done = QStringLiteral("Done. They have been told, and so has the reporter.");
        QTest::newRow("network ban")
            << "act-NETWORK_BAN" << actionsPath << 200 << Body{{"zulip_user_id", 42},
                                                               {"action", "NETWORK_BAN"},
                                                               {"reason", "Stop it."},
                                                               {"permanent", true},
                                                               {"internal_note", "Seen twice."},
                                                               {"report_id", 7},
                                                               {"template_key", "harass-1"}}
            << done;
        // The typed reason takes the place of the suggested one, and the note is sent along, which
        // useSuggestion() does not cover.
        QTest::newRow("the suggestion") << "use-suggestion" << actionsPath << 200
                                        << Body{{"zulip_user_id", 42},
                                                {"action", "MUTE"},
                                                {"duration_ms", 3600000},
                                                {"reason", "Stop it."},
                                                {"internal_note", "Seen twice."},
                                                {"report_id", 7},
                                                {"template_key", "harass-1"}}
                                        << done;
        // The service refuses with a 409, and its own error text has to reach the moderator as a
        // toast, since the page that could have shown it is gone.
        QTest::newRow("approving an appeal, refused")
            << "appeal-approve" << decidePath << 409
            << Body{{"decision", "approve"}, {"response", "Lifted."}} << "Decided already.";
    }
    void aQuestionAnsweredAfterItsPageWent() {
        QFETCH(QString, button);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QJsonObject, sent);
        QFETCH(QString, toast);
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        w.show(new QWidget);
        // One guarded pointer serves for either page. It becomes null when the page is deleted,
        // which is checked before the answer is given.
        QPointer<QWidget> page;
        if (path == actionsPath) {
            serveReport(w, reportDetail(), List{harassmentTemplate()});
            auto* review = new ReportDetailScreen(w.state(), 7);
            page = review;
            w.nav->push(review);
            QVERIFY(waitFor([&] { return !review->templateKey().isEmpty(); }, w.f.clock));
            drainUi(&w.f.clock);
            // The fields are filled before the question is asked. They are destroyed together with
            // the page, so their content must have been copied by the time the question is
            // answered.
            w.type("report-reason", "Stop it.");
            w.type("report-internal", "Seen twice.");
        } else {
            w.f.account.on("GET", appealPath, HttpAnswer::json(appealDetail()));
            auto* appeal = new AppealDetailScreen(w.state(), 3);
            page = appeal;
            w.nav->push(appeal);
            QVERIFY(waitFor([&] { return appeal->loaded(); }, w.f.clock));
            drainUi(&w.f.clock);
            w.type("appeal-response", "Lifted.");
        }
        // Registered after serveReport(), so that this answer takes the place of the success it
        // set up for the same path.
        w.f.account.on(
            "POST", path,
            HttpAnswer::json(
                status == 200 ? Body{{"ok", true}} : Body{{"error", "Decided already."}}, status));
        w.click(button);
        QVERIFY(w.waitKey("confirm-yes"));
        QVERIFY(w.nav->removeRoute(page));
        drainUi(&w.f.clock);
        // Without this check a page that is only hidden would let the test pass while the fields
        // were still there to be read.
        QVERIFY(!page);
        w.click(QStringLiteral("confirm-yes"));
        QVERIFY(waitFor([&] { return !w.toast().isEmpty(); }, w.f.clock));
        // A list of exactly one body shows that the request was sent, that it was sent once, and
        // that nothing from the page was lost.
        QCOMPARE(w.posted(path), QList<QJsonObject>{sent});
        QCOMPARE(w.toast(), toast);
    }

    // The suggestion is beyond this moderator's rights according to the service's "allowed" flag,
    // although the profile holds "action.network_ban". The button has to follow the flag and stay
    // visible but disabled, with a line saying who can act.
    void suggestionNotAllowed() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        serveReport(w, reportDetail(), List{harassmentTemplate(false, "NETWORK_BAN")});
        auto* page = w.show(new ReportDetailScreen(w.state(), 7));
        QVERIFY(waitFor([&] { return !page->templateKey().isEmpty(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(!w.find<QPushButton>("use-suggestion")->isEnabled());
        QCOMPARE(w.find<QLabel>("template-needs")->text(),
                 QStringLiteral("Needs a head moderator or above: pass it on."));
    }

    void takeItAndDismiss() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        // An id the service sends as text goes into the path as one segment.
        serveReport(w, reportDetail(Body{{"id", "7/../x"}}));
        // The paths for taking and dismissing contain the encoded id and are not registered one by
        // one, so anything without an answer of its own gets an empty object.
        w.f.account.fallback([](const ExchangePtr& ex) { ex->respond(HttpAnswer::json(Body{})); });
        auto* first = w.show(new QWidget);
        auto* page = new ReportDetailScreen(w.state(), 7);
        w.nav->push(page);
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        // Changes the report's status before the button is clicked. The reload that follows then
        // finds it assigned, which is what makes the button disappear.
        serveReport(w, reportDetail(Body{{"id", "7/../x"}, {"status", "assigned"}}));
        w.click(QStringLiteral("report-assign"));
        QVERIFY(waitFor([&] { return w.count("GET", reportPath) == 2; }, w.f.clock));
        QVERIFY(waitFor([&] { return !w.find<QWidget>("report-assign"); }, w.f.clock));
        QCOMPARE(w.toast(), QStringLiteral("You took report #7/../x."));
        QVERIFY(w.find<QLabel>("report-status")->text().startsWith("ASSIGNED · "));
        w.click(QStringLiteral("report-dismiss"));
        QVERIFY(waitFor([&] { return w.nav->currentPage() == first; }, w.f.clock));
        QStringList posts;
        // Looks at the request targets as they were sent. In a decoded path an escaped slash could
        // not be told from a real one, and the check would lose its point.
        for (const QString& t : w.f.account.targets()) {
            if (t.endsWith(QLatin1String("/assign")) || t.endsWith(QLatin1String("/dismiss")))
                posts << t;
        }
        // Each slash in "7/../x" becomes %2F while the dots stay as they are. The id remains one
        // segment and cannot turn the request towards another path.
        QCOMPARE(posts, (QStringList{"/api/mod/reports/7%2F..%2Fx/assign",
                                     "/api/mod/reports/7%2F..%2Fx/dismiss"}));
        QJsonObject outcome;
        for (const HttpRecord& r : w.f.account.requests()) {
            if (r.path.endsWith(QLatin1String("/dismiss"))) outcome = r.json().toObject();
        }
        // Nothing was typed, so the dismissal carries a standard outcome and not an empty one.
        QCOMPARE(outcome, (Body{{"outcome", "No action required."}}));
    }

    void withoutCapabilitiesNoButtons() {
        ConsoleWorld w;
        // Just one action right is held. The loop below then shows that the other buttons are
        // absent, not merely disabled.
        w.staff(QStringLiteral("helper"), {"reports.view", "action.warn"});
        serveReport(w, reportDetail());
        auto* page = w.show(new ReportDetailScreen(w.state(), 7));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(w.find<QWidget>("act-WARNING"));
        for (const char* key :
             {"act-MUTE", "act-KICK", "act-TEMPORARY_RESTRICTION", "act-NETWORK_BAN",
              "act-SERVER_SPECIFIC_RESTRICTION", "report-assign", "report-dismiss"})
            QVERIFY2(!w.find<QWidget>(key), key);
        // The target is plain text without "history.view".
        QVERIFY(w.find<QLabel>("report-target"));
        // A new capability shows its button at once.
        w.staff(QStringLiteral("helper"), {"reports.view", "action.warn", "reports.dismiss"});
        Q_EMIT w.state().changed();
        QVERIFY(waitFor([&] { return w.find<QWidget>("report-dismiss") != nullptr; }, w.f.clock));
    }

    void failedReportLoad() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), everything);
        w.f.account.on("GET", reportPath,
                       HttpAnswer::json(Body{{"detail", "No such report"}}, 404));
        auto* page = w.show(new ReportDetailScreen(w.state(), 7));
        // The label is looked up while it is still hidden. It exists from the start and only
        // becomes visible with a failure, so the pointer can be taken before the wait.
        auto* error = page->findChild<QLabel*>(QStringLiteral("mod-load-error"));
        QVERIFY(waitFor([&] { return error->isVisibleTo(page); }, w.f.clock));
        QVERIFY(!error->text().isEmpty());
        // The template request needs the member and server from the report, so it must not be made
        // when the report could not be loaded.
        QCOMPARE(w.count("GET", templatesPath), 0);
    }

    // ---- Appeals ------------------------------------------------------------------------------

    void appealQueue() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), {"reports.view", "appeals.view"});
        // The first appeal has a number in place of a name and a code with a label; the second has
        // a name and an unknown code. Each title thus checks one fallback and one normal value.
        w.f.account.on(
            "GET", appealsPath,
            HttpAnswer::json(Body{{"appeals", List{Body{{"id", 3},
                                                        {"zulip_user_id", 42},
                                                        {"action", "LOCAL_QUARANTINE"},
                                                        {"excerpt", "I was joking with friends"},
                                                        {"status", "open"},
                                                        {"created_at", 1767225600000LL},
                                                        {"issued_by_name", "Ana"}},
                                                   Body{{"id", 4},
                                                        {"member_name", "Tomas"},
                                                        {"action", "ODD_CODE"},
                                                        {"status", "clarification_requested"}}}}}));
        auto* view = w.show(new AppealsView(w.state()));
        QVERIFY(waitFor([&] { return view->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        // The view opens with the appeals that still need work. The filter is applied by the
        // service, through the query, and not by the view.
        QCOMPARE(w.f.account.requestsTo("GET", appealsPath).first().query.toString(),
                 QStringLiteral("status=pending"));
        QCOMPARE(w.find<QLabel>("appeal-rights")->text(),
                 QStringLiteral(
                     "You can review appeals and ask questions. Deciding needs a head moderator."));
        // Without a name the member is shown by id, while the code goes through sanctionLabel().
        // The unknown code of the other card is shown unchanged.
        QCOMPARE(w.find<QueueCard>("appeal-3")->titleText(),
                 QStringLiteral("#3 Member 42  Local quarantine"));
        QVERIFY(w.shows(w.find<QueueCard>("appeal-3"), "Waiting for review · filed " +
                                                           dateTime(1767225600000LL) +
                                                           " · sanction issued by Ana"));
        QCOMPARE(w.find<QueueCard>("appeal-4")->titleText(), QStringLiteral("#4 Tomas  ODD_CODE"));
        w.staff(QStringLiteral("head_moderator"),
                {"reports.view", "appeals.view", "appeals.decide"});
        // The line about the viewer's rights must change on the signal alone, without loading the
        // list again.
        Q_EMIT w.state().changed();
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("appeal-rights")->text(),
                 QStringLiteral("You can decide appeals."));
        w.save(QStringLiteral("moderation_appeals"));

        w.f.account.on("GET", appealsPath, HttpAnswer::json(Body{{"appeals", List{}}}));
        w.click(QStringLiteral("appeal-filter-decided"));
        QVERIFY(waitFor([&] { return w.find<QLabel>("appeals-empty")->isVisible(); }, w.f.clock));
        QCOMPARE(w.find<QLabel>("appeals-empty")->text(), QStringLiteral("No decided appeals."));
        w.click(QStringLiteral("appeal-filter-pending"));
        // The three requests are the first load, the one for decided appeals and this one.
        // Counting them keeps the wait from ending early on the state left by the previous load.
        QVERIFY(
            waitFor([&] { return w.count("GET", appealsPath) == 3 && view->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("appeals-empty")->text(),
                 QStringLiteral("No appeals waiting. Nothing to do here."));
    }

    void appealReviewShowsTheCase() {
        ConsoleWorld w;
        w.staff(QStringLiteral("head_moderator"), {"appeals.view", "appeals.decide"});
        Body detail = appealDetail();
        List history;
        // Eight entries are made, and the third has the id 100 of the sanction under appeal. That
        // one is left out, seven remain and six are shown, so the limit must be applied after the
        // exclusion.
        for (int i = 0; i < 8; ++i)
            history.append(
                Body{{"id", i == 2 ? 100 : 200 + i}, {"action", "WARNING"}, {"created_at", i}});
        detail.insert("history", history);
        // toObject() returns a copy, so the changed sanction has to be put back into the answer.
        // The end date is still in it: a permanent mark, here the number 1, must win over the
        // date.
        Body sanction = detail.value("action").toObject();
        sanction.insert("permanent", 1);
        detail.insert("action", sanction);
        w.f.account.on("GET", appealPath, HttpAnswer::json(detail));
        auto* page = w.show(new AppealDetailScreen(w.state(), 3));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(w.shows(page, "Vex"));
        QVERIFY(w.shows(page, "Temporary restriction · permanent"));
        QVERIFY(w.shows(page, "Issued " + dateTime(1767225600000LL) + " by Ana"));
        QVERIFY(w.shows(page, "#7 · hate speech — Slurs in chat"));
        // The first 6 of the seven others.
        QCOMPARE(w.find<QWidget>("appeal-history")->findChildren<QLabel*>().size(), 6);
        QVERIFY(w.find<QWidget>("appeal-approve"));
        QVERIFY(w.find<QWidget>("appeal-reduce-action"));
        w.saveBoth(QStringLiteral("moderation_appeal_detail"));
    }

    void appealReviewVariants_data() {
        // The line column describes the sanction's length and state. The history column covers two
        // ways of having nothing else to show: only the sanction itself, or no entries.
        QTest::addColumn<QJsonObject>("sanction");
        QTest::addColumn<QJsonArray>("history");
        QTest::addColumn<QString>("line");
        QTest::newRow("no expiry, lifted")
            << Body{{"id", 1}, {"action", "MUTE"}, {"revoked_at", 5}} << List{Body{{"id", 1}}}
            << "Mute · no expiry (already lifted)";
        // The end date comes as text and must be read like a number.
        QTest::newRow("until its end")
            << Body{{"id", 1}, {"action", "KICK"}, {"expires_at", "1767830400000"}} << List{}
            << "Kick · until " + dateTime(1767830400000LL);
    }
    void appealReviewVariants() {
        QFETCH(QJsonObject, sanction);
        QFETCH(QJsonArray, history);
        QFETCH(QString, line);
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), {"appeals.view"});
        Body detail = appealDetail(Body{{"can_decide", false}});
        detail.insert("action", sanction);
        detail.insert("history", history);
        detail.remove("issued_by_name");
        w.f.account.on("GET", appealPath, HttpAnswer::json(detail));
        auto* page = w.show(new AppealDetailScreen(w.state(), 3));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(w.shows(page, line));
        // Neither the date of issue nor the name of the issuer is in the answer. The date is then
        // formatted from 0 and the issuer becomes "system".
        QVERIFY(w.shows(page, "Issued " + dateTime(0) + " by system"));
        // The whole card is left out when no other entry remains, so there is no heading above an
        // empty space.
        QVERIFY(!w.find<QWidget>("appeal-history"));
        // Without "can_decide" only the question.
        QVERIFY(w.find<QWidget>("appeal-clarify"));
        for (const char* key : {"appeal-approve", "appeal-deny", "appeal-reduce",
                                "appeal-reduce-action", "appeal-reduce-duration"})
            QVERIFY2(!w.find<QWidget>(key), key);
    }

    // After a decision the page becomes a record to read: the outcome, the note and the response
    // are shown, and the fields and buttons are not built at all. The viewer holds
    // "appeals.decide", so it is the status that takes them away.
    void decidedAppealShowsOnlyItsStatus() {
        ConsoleWorld w;
        w.staff(QStringLiteral("head_moderator"), {"appeals.view", "appeals.decide"});
        w.f.account.on("GET", appealPath, HttpAnswer::json(appealDetail({}, "denied")));
        auto* page = w.show(new AppealDetailScreen(w.state(), 3));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("appeal-decided")->text(),
                 "Denied on " + dateTime(1767312000000LL) + ". Internal note: Context checked.");
        QVERIFY(w.shows(page, "We looked at it again."));
        for (const char* key :
             {"appeal-response", "appeal-internal", "appeal-clarify", "appeal-approve"})
            QVERIFY2(!w.find<QWidget>(key), key);
    }

    void appealDecisions_data() {
        // A row with a toast expects a refusal on the page itself and nothing sent; a row without
        // one expects the given body. appealDecisions() takes its branch from that column.
        QTest::addColumn<QJsonObject>("flags");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("reduceAction");  // -1 as it opens
        QTest::addColumn<QString>("toast");     // a refusal, or empty
        QTest::addColumn<QJsonObject>("sent");

        const Body none;
        // Two blanks are typed, not nothing, so the check must look at the trimmed text. The
        // wording of the refusal also depends on the button: a question here, a response for a
        // denial.
        QTest::newRow("clarify needs a question")
            << none << false << "appeal-clarify"
            << "  "
            << "" << -1 << "Write the question you want the member to answer." << none;
        QTest::newRow("deny needs a response")
            << none << false << "appeal-deny"
            << ""
            << "" << -1 << "Write a response: the member reads it on their standing page." << none;
        QTest::newRow("clarify") << none << false << "appeal-clarify"
                                 << " Who was there? "
                                 << "" << -1 << ""
                                 << Body{{"decision", "clarify"}, {"response", "Who was there?"}};
        QTest::newRow("deny with a note")
            << none << false << "appeal-deny"
            << "It stands."
            << " seen it " << -1 << ""
            << Body{{"decision", "deny"}, {"response", "It stands."}, {"note", "seen it"}};
        // The second entry of the reduction list is a kick. The duration field is left as it opens
        // and is still sent with it, 604800000 ms or 7 days, so the body has the same fields for
        // each reduction.
        QTest::newRow("reduce to a kick still sends the duration")
            << none << false << "appeal-reduce"
            << "Reduced."
            << "" << 1 << ""
            << Body{{"decision", "reduce"},
                    {"response", "Reduced."},
                    {"action", "KICK"},
                    {"duration_ms", 604800000}};
        QTest::newRow("approve") << none << false << "appeal-approve"
                                 << "Lifted."
                                 << "" << -1 << ""
                                 << Body{{"decision", "approve"}, {"response", "Lifted."}};
        // Marks the viewer as the one who issued the sanction, with permission to override the
        // conflict. The rows using it differ in whether the override box is ticked.
        const Body mine{{"you_issued_it", true}, {"can_override", true}};
        // Ticking the override makes a note necessary for every button, even for a question, which
        // without the tick needs none, as the last row shows.
        QTest::newRow("override needs a note, even for a question")
            << mine << true << "appeal-clarify"
            << "Why?"
            << "" << -1
            << "Deciding an appeal against your own sanction needs an internal note saying why."
            << none;
        QTest::newRow("override with a note") << mine << true << "appeal-deny"
                                              << "It stands."
                                              << "Only one on shift." << -1 << ""
                                              << Body{{"decision", "deny"},
                                                      {"response", "It stands."},
                                                      {"note", "Only one on shift."},
                                                      {"override_conflict", true}};
        // Asking a question does not decide anything, so it goes through without the override, and
        // the body does not mention a conflict.
        QTest::newRow("own sanction, question without override")
            << mine << false << "appeal-clarify"
            << "Why?"
            << "" << -1 << "" << Body{{"decision", "clarify"}, {"response", "Why?"}};
    }
    void appealDecisions() {
        QFETCH(QJsonObject, flags);
        QFETCH(bool, tick);
        QFETCH(QString, button);
        QFETCH(QString, response);
        QFETCH(QString, note);
        QFETCH(int, reduceAction);
        QFETCH(QString, toast);
        QFETCH(QJsonObject, sent);
        ConsoleWorld w;
        w.staff(QStringLiteral("head_moderator"), {"appeals.view", "appeals.decide"});
        w.f.account.on("GET", appealPath, HttpAnswer::json(appealDetail(flags)));
        w.f.account.on("POST", decidePath, HttpAnswer::json(Body{{"ok", true}}));
        auto* first = w.show(new QWidget);
        auto* page = new AppealDetailScreen(w.state(), 3);
        w.nav->push(page);
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        // The override is ticked before the button is used, since it decides both whether the
        // decisions are unlocked and whether a note is required.
        if (tick) w.click(QStringLiteral("appeal-override"));
        if (!response.isEmpty()) w.type("appeal-response", response);
        if (!note.isEmpty()) w.type("appeal-internal", note);
        if (reduceAction >= 0)
            w.find<QComboBox>("appeal-reduce-action")->setCurrentIndex(reduceAction);
        w.click(button);
        // A refusal shows its toast at once, with no wait for the service. After the drain there
        // must be no request and the page must still be open, so that the missing text can be
        // added.
        if (!toast.isEmpty()) {
            QCOMPARE(w.toast(), toast);
            drainUi(&w.f.clock);
            QCOMPARE(w.count("POST", decidePath), 0);
            QCOMPARE(w.nav->currentPage(), page);
            return;
        }
        // Of the four decisions only the approval asks first, because it ends the sanction
        // straight away. The question names the sanction by its label.
        if (button == "appeal-approve") {
            QVERIFY(w.waitKey("confirm-yes"));
            QVERIFY(w.shows(w.top(), "Approve this appeal?"));
            QVERIFY(w.shows(w.top(),
                            "This lifts the Temporary restriction immediately. Game servers "
                            "pick it up on their next whitelist sync, within about a minute."));
            QCOMPARE(w.find<QPushButton>("confirm-yes")->text(), QStringLiteral("Approve"));
            w.click(QStringLiteral("confirm-yes"));
        }
        QVERIFY(waitFor([&] { return w.nav->currentPage() == first; }, w.f.clock));
        QCOMPARE(w.posted(decidePath), QList<QJsonObject>{sent});
        QStringList after;
        bool seen = false;
        for (const HttpRecord& r : w.f.account.requests()) {
            if (r.path == decidePath)
                seen = true;
            else if (seen)
                after << r.path;
        }
        // The queue is refreshed first and the members after it, the other way round from a report
        // action. The list is compared exactly, so neither order can change unnoticed.
        QCOMPARE(after, (QStringList{"/api/mod/queue", "/api/mod/members"}));
    }

    void ownSanctionLocksTheDecisions() {
        ConsoleWorld w;
        w.staff(QStringLiteral("head_moderator"), {"appeals.view", "appeals.decide"});
        // The conflict cannot be overridden here, so the box is missing altogether. The three
        // decisions are disabled, but the question stays available, as it settles nothing.
        w.f.account.on(
            "GET", appealPath,
            HttpAnswer::json(appealDetail(Body{{"you_issued_it", true}, {"can_override", false}})));
        auto* page = w.show(new AppealDetailScreen(w.state(), 3));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(w.find<QLabel>("appeal-own-note"));
        QVERIFY(!w.find<QCheckBox>("appeal-override"));
        w.saveBoth(QStringLiteral("moderation_appeal_own_sanction"));
        for (const char* key : {"appeal-approve", "appeal-deny", "appeal-reduce"})
            QVERIFY2(!w.find<QPushButton>(key)->isEnabled(), key);
        QVERIFY(w.find<QPushButton>("appeal-clarify")->isEnabled());
        // The choices for a reduction are not locked along with the button that would send them.
        QVERIFY(w.find<QComboBox>("appeal-reduce-action")->isEnabled());
    }

    void approvingAnUnlabelledSanction() {
        ConsoleWorld w;
        w.staff(QStringLiteral("head_moderator"), {"appeals.view", "appeals.decide"});
        Body detail = appealDetail();
        // Replaces the sanction with one whose code has no label. The question must then speak of
        // "the sanction" and not show the raw code in the middle of a sentence.
        detail.insert("action", Body{{"id", 100}, {"action", "ODD_CODE"}});
        w.f.account.on("GET", appealPath, HttpAnswer::json(detail));
        auto* page = w.show(new AppealDetailScreen(w.state(), 3));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        w.type("appeal-response", "Lifted.");
        w.click(QStringLiteral("appeal-approve"));
        QVERIFY(w.waitKey("confirm-yes"));
        // The sentence is searched for within the joined texts, because it is only the beginning
        // of a longer message.
        QVERIFY(w.texts(w.top()).join('\n').contains("This lifts the sanction immediately."));
        w.dismiss();
        drainUi(&w.f.clock);
        QCOMPARE(w.count("POST", decidePath), 0);
        // Dismissing the question must also release the page, just as with an unconfirmed network
        // ban.
        QVERIFY(!page->busy());
    }

    void failedDecisionKeepsThePage() {
        ConsoleWorld w;
        w.staff(QStringLiteral("head_moderator"), {"appeals.view", "appeals.decide"});
        w.f.account.on("GET", appealPath, HttpAnswer::json(appealDetail()));
        // The 409 stands for a decision someone else made first. The page has to stay open with
        // the typed text and a working button, as the response may have taken a while to write.
        w.f.account.on("POST", decidePath,
                       HttpAnswer::json(Body{{"detail", "Already decided"}}, 409));
        auto* page = w.show(new AppealDetailScreen(w.state(), 3));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        w.type("appeal-response", "It stands.");
        w.click(QStringLiteral("appeal-deny"));
        QVERIFY(waitFor([&] { return !w.toast().isEmpty(); }, w.f.clock));
        // The toast can appear before the page has been released, so the two are waited for one
        // after the other.
        QVERIFY(waitFor([&] { return !page->busy(); }, w.f.clock));
        QCOMPARE(w.find<QPlainTextEdit>("appeal-response")->toPlainText(),
                 QStringLiteral("It stands."));
        QVERIFY(w.find<QPushButton>("appeal-deny")->isEnabled());
    }

    // ---- Tour ---------------------------------------------------------------------------------

    void consoleTour() {
        // Opens each tab of a filled console and takes a picture of it. The checks only make sure
        // that the data has arrived and that the pictures could be saved; the content is covered
        // by the tests above.
        ConsoleWorld w;
        w.staff(QStringLiteral("head_moderator"), everything);
        w.f.account.on("GET", QStringLiteral("/api/mod/queue"),
                       HttpAnswer::json(Body{{"reports_open", 4}, {"appeals_pending", 2}}));
        w.f.account.on(
            "GET", reportsPath,
            HttpAnswer::json(Body{{"reports", List{Body{{"id", 7},
                                                        {"category", "harassment"},
                                                        {"target_name", "Vex"},
                                                        {"source_service", "kvx"},
                                                        {"created_at", 1767225600000LL}},
                                                   Body{{"id", 8},
                                                        {"category", "cheating"},
                                                        {"target_identity", "xX_aim_Xx"},
                                                        {"source_service", "dayz"},
                                                        {"created_at", 1767139200000LL}}}},
                                  {"counts", Body{{"open", 4}, {"assigned", 1}}}}));
        w.f.account.on("GET", appealsPath,
                       HttpAnswer::json(
                           Body{{"appeals", List{Body{{"id", 3},
                                                      {"member_name", "Vex"},
                                                      {"action", "TEMPORARY_RESTRICTION"},
                                                      {"excerpt",
                                                       "I was joking with friends, they can vouch "
                                                       "for me. Please look again at the context."},
                                                      {"status", "open"},
                                                      {"created_at", 1767225600000LL},
                                                      {"issued_by_name", "Ana"}}}}}));
        w.f.account.on(
            "GET", QStringLiteral("/api/mod/roles"),
            HttpAnswer::json(Body{
                {"holders",
                 List{Body{{"zulip_user_id", 2}, {"full_name", "Brisko"}, {"role", "owner"}},
                      Body{{"zulip_user_id", 3}, {"full_name", "Mira"}, {"role", "moderator"}}}}}));
        // The two events have different kinds of new state, an end time and a role, so that both
        // forms of log entry appear in the picture.
        w.f.account.on("GET", QStringLiteral("/api/mod/audit"),
                       HttpAnswer::json(Body{
                           {"events", List{Body{{"action", "moderation.MUTE"},
                                                {"actor_name", "Mira"},
                                                {"target_kind", "user"},
                                                {"target_name", "Vex"},
                                                {"new_state", Body{{"expiresAt", 1767229200000LL}}},
                                                {"created_at", 1767225600000LL},
                                                {"reason", "Spam"}},
                                           Body{{"action", "role.grant"},
                                                {"actor_name", "Brisko"},
                                                {"target_kind", "user"},
                                                {"target_name", "Mira"},
                                                {"new_state", Body{{"role", "moderator"}}},
                                                {"created_at", 1767139200000LL}}}},
                           {"next_before", 1767139200000LL}}));
        w.f.account.on(
            "GET", QStringLiteral("/api/mod/ip-restrictions"),
            HttpAnswer::json(Body{{"restrictions", List{Body{{"id", 81},
                                                             {"ip", "203.0.113.9"},
                                                             {"reason", "Sign-up spam"},
                                                             {"created_by_name", "Brisko"},
                                                             {"created_at", 1767139200000LL}}}}}));
        auto* console = w.show(new ModerationScreen(w.state()));
        QVERIFY(waitFor([&] { return w.state().reportsOpen == 4; }, w.f.clock));
        // viewOf() returns a plain widget, so the cast is right only as long as the tab names and
        // the views behind them stay paired as they are.
        auto* reports = static_cast<ReportsView*>(console->viewOf("Reports"));
        QVERIFY(waitFor([&] { return reports->loaded(); }, w.f.clock));
        for (const QString& tab : console->tabLabels()) {
            w.click("mod-tab-" + tab);
            // The appeals are waited for after their tab was clicked, so that the picture shows
            // the list and not the loading state.
            if (tab == "Appeals") {
                auto* appeals = static_cast<AppealsView*>(console->viewOf(tab));
                QVERIFY(waitFor([&] { return appeals->loaded(); }, w.f.clock));
            }
            drainUi(&w.f.clock);
            // The tab's label becomes part of the picture's name in lower case and with
            // underscores: "IP restrictions" is saved as "moderation_tab_ip_restrictions".
            QVERIFY(w.save("moderation_tab_" + QString(tab).replace(' ', '_').toLower()));
        }
        // The rights are taken away while the console is open, so the last picture shows the
        // change to the refusal text and not a console that was opened without rights.
        w.staff(QStringLiteral("member"), {});
        Q_EMIT w.state().changed();
        drainUi(&w.f.clock);
        QVERIFY(w.save(QStringLiteral("moderation_no_permission")));
    }
};

ZENDREL_TEST_MAIN(TestModeration)

}  // namespace test_moderation

#include "test_moderation.moc"
