// The people tab, the person page and its evasion and address sections,
// driven through their controls against the loopback account service.
#include "support/test_main.h"
#include "ui/common/util.h"
#include "ui/console_world.h"
#include "ui/moderation/moderation_parts.h"
#include "ui/moderation/moderation_people.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <vector>

namespace test_moderation_people {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

// GET on this path lists the role holders and the roles that can be granted; POST changes a role.
const QString rolesPath = QStringLiteral("/api/mod/roles");
const QString membersPath = QStringLiteral("/api/mod/members");
const QString personPath = QStringLiteral("/api/mod/users/42");

// A small complete record for the member Vex. Keys in extra replace whole values and are not
// merged, so passing "active" swaps the entire list.
Body person(Body extra = {}) {
    Body r{{"member", Body{{"full_name", "Vex"}}},
           {"role", "helper"},
           {"identities", List{Body{{"platform", "steam"}, {"input", "vexx"}}}},
           {"aliases", List{}},
           {"active", List{}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r.insert(it.key(), it.value());
    return r;
}

// The holders cover three odd cases: an empty name, a role held implicitly, and a role without a
// label. The order of the roles list matters, because tests choose moderator by its index 2.
void serveRoles(ConsoleWorld& w, bool canGrant) {
    w.f.account.on(
        "GET", rolesPath,
        HttpAnswer::json(Body{
            {"holders", List{Body{{"zulip_user_id", 5}, {"full_name", ""}, {"role", "owner"}},
                             Body{{"zulip_user_id", 6},
                                  {"full_name", "Root"},
                                  {"role", "administrator"},
                                  {"implicit", true}},
                             Body{{"zulip_user_id", 7}, {"full_name", "Odd"}, {"role", "wizard"}}}},
            {"roles", List{"member", "helper", "moderator"}},
            {"can_grant", canGrant}}));
}

}  // namespace

// Reads and writes go through the real controls, and each test sets its answers before it builds
// the page that asks for them, unless the request is held.
class TestModerationPeople : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    void staffList() {
        ConsoleWorld w;
        // Held so that the view can be checked before it has an answer.
        w.f.account.hold("GET", rolesPath);
        auto* view = w.show(new PeopleView(w.state()));
        QVERIFY(w.shows(view, "No roles held."));
        // The answer is set while the request is waiting, and the release then delivers it.
        serveRoles(w, false);
        w.f.account.release("GET", rolesPath);
        // All three holders are kept, the one with the unknown role included.
        QVERIFY(waitFor([&] { return view->staff().size() == 3; }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(!w.shows(view, "No roles held."));
        // The empty name is replaced by "Member" and the id.
        QCOMPARE(w.find<QueueCard>("holder-5")->titleText(), QString("Member 5"));
        // The implicit flag is shown as a role that comes from the chat server.
        QVERIFY(w.shows(w.find<QWidget>("holder-6"), "via chat-server admin"));
        // An unknown role is shown by its own code in upper case.
        QVERIFY(w.shows(w.find<QWidget>("holder-7"), "WIZARD"));
        QVERIFY(w.save("people"));
    }

    // Answers can overtake one another: only the newest search may show.
    void onlyTheNewestSearchCounts() {
        ConsoleWorld w;
        serveRoles(w, false);
        std::vector<ExchangePtr> waiting;
        // Keeps each search open, so the test can answer the requests in the opposite order.
        w.f.account.handle("GET", membersPath,
                           [&](const ExchangePtr& ex) { waiting.push_back(ex); });
        auto* view = w.show(new PeopleView(w.state()));
        auto* field = w.find<QLineEdit>("people-search");
        // One character is below the minimum of two, so no request goes out.
        field->setText("a");
        drainUi(&w.f.clock);
        QCOMPARE(w.count("GET", membersPath), 0);
        field->setText("ab");
        // Waiting for the first search to leave before typing on makes sure that two requests are
        // open at once.
        QVERIFY(waitFor([&] { return waiting.size() == 1; }, w.f.clock));
        field->setText("ab c&d");
        QVERIFY(waitFor([&] { return waiting.size() == 2; }, w.f.clock));
        // Unless it is escaped, the ampersand would end the value and leave "ab c" with a separate
        // parameter d. The full text has to survive the trip.
        QCOMPARE(waiting[1]->request().query.queryItemValue("q", QUrl::FullyDecoded),
                 QString("ab c&d"));
        // Each answer holds one member with its own id, so the key of the row tells which answer
        // was used.
        const auto hit = [](int id, const char* name, const char* role) {
            return HttpAnswer::json(Body{{"members", List{Body{{"zulip_user_id", id},
                                                               {"full_name", name},
                                                               {"minecraft", "mc_" + QString(name)},
                                                               {"role", role}}}}});
        };
        // The newer answer first, then the late older one.
        waiting[1]->respond(hit(2, "Newer", "member"));
        QVERIFY(waitFor([&] { return view->hits().size() == 1; }, w.f.clock));
        // This arrives after the newer answer, so taking whichever came last would show the wrong
        // person.
        waiting[0]->respond(hit(1, "Older", "helper"));
        drainUi(&w.f.clock);
        QVERIFY(w.find<QWidget>("person-2"));
        QVERIFY(!w.find<QWidget>("person-1"));
        QVERIFY(w.shows(w.find<QWidget>("person-2"), "mc_Newer"));
        // The plain member role gets no label in the row.
        QVERIFY(!w.shows(w.find<QWidget>("person-2"), "MEMBER"));

        // Back below two characters: cleared at once, and a late answer stays out.
        field->setText("ab");
        QVERIFY(waitFor([&] { return waiting.size() == 3; }, w.f.clock));
        // The search for "ab" is still open when the text becomes too short.
        field->setText("a");
        drainUi(&w.f.clock);
        QVERIFY(view->hits().isEmpty());
        // No newer search exists to replace this one, so shortening the text must itself make the
        // open request stale.
        waiting[2]->respond(hit(3, "Late", "member"));
        drainUi(&w.f.clock);
        QVERIFY(view->hits().isEmpty());
    }

    void personRolePicker() {
        ConsoleWorld w;
        // The last argument is the viewer's own id. It differs from 42, so this is someone else's
        // page.
        w.staff("head_moderator", {"reports.view", "history.view"}, 1);
        serveRoles(w, true);
        w.f.account.on("GET", personPath, HttpAnswer::json(person()));
        w.f.account.on("POST", rolesPath, HttpAnswer::json(Body{{"message", "Not allowed"}}, 403));
        auto* page = w.show(new PersonScreen(w.state(), 42));
        // The record and the roles come from separate requests, and the picker needs both.
        QVERIFY(waitFor([&] { return page->loaded() && page->grantableRoles().size() == 3; },
                        w.f.clock));
        drainUi(&w.f.clock);
        auto* save = w.waitKey<QPushButton>("person-role-save");
        // Nothing to save while the choice equals the stored role.
        QVERIFY(!save->isEnabled());
        auto* pick = w.find<QComboBox>("person-role");
        QCOMPARE(pick->currentData().toString(), QString("helper"));
        pick->setCurrentIndex(2);
        // QComboBox emits activated only for a choice made by the user, so setting the index in
        // code has to be followed by the signal.
        Q_EMIT pick->activated(2);
        drainUi(&w.f.clock);
        QCOMPARE(page->chosenRole(), QString("moderator"));
        w.click("person-role-save");
        // The question uses the member's name and the labels of both roles, not their codes.
        QCOMPARE(w.waitKey<QLabel>("confirm-text")->text(),
                 QString("Change Vex's role from Helper to Moderator?"));
        w.click("confirm-yes");
        // The request is counted before its refusal has been handled, so the wait includes the end
        // of busy().
        QVERIFY(
            waitFor([&] { return w.posted(rolesPath).size() == 1 && !page->busy(); }, w.f.clock));
        QCOMPARE(w.posted(rolesPath).first(), (Body{{"zulip_user_id", 42}, {"role", "moderator"}}));
        // Failed: the picker goes back to the stored role.
        QCOMPARE(page->chosenRole(), QString("helper"));
        QVERIFY(!w.toast().isEmpty());
    }

    void ownPageAndUnknownRoleHaveNoChoice() {
        ConsoleWorld w;
        // The viewer's id is 42, the same as the person shown, and nobody gets to change their own
        // role here.
        w.staff("owner", {"reports.view", "history.view"}, 42);
        serveRoles(w, true);
        // Owner is not among the three grantable roles, which matters in the second half of the
        // test.
        w.f.account.on("GET", personPath, HttpAnswer::json(person(Body{{"role", "owner"}})));
        auto* page = w.show(new PersonScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->loaded() && page->grantableRoles().size() == 3; },
                        w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(!w.find<QComboBox>("person-role"));

        // The same role with another id, so the id alone decides whether the picker appears.
        w.staff("owner", {"reports.view", "history.view"}, 1);
        // The page is already open and picks up the new viewer through this signal.
        Q_EMIT w.state().changed();
        drainUi(&w.f.clock);
        auto* pick = w.find<QComboBox>("person-role");
        QVERIFY(pick);
        // The stored role is not in the list, so nothing is selected. Falling back to index 0
        // would make it look as if the person were a plain member.
        QCOMPARE(pick->currentIndex(), -1);
    }

    void linkedAccounts() {
        ConsoleWorld w;
        w.staff("administrator", {"reports.view", "history.view", "identities.manage"});
        // The role list fails, and the page must still load and stay usable. The wait below
        // therefore leaves out the grantable roles.
        w.f.account.on("GET", rolesPath, HttpAnswer::json(Body{{"message", "down"}}, 500));
        w.f.account.on("GET", personPath, HttpAnswer::json(person()));
        w.f.account.on("POST", personPath + "/identity",
                       HttpAnswer::json(Body{{"identity", Body{}}}));
        auto* page = w.show(new PersonScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        auto* steam = w.waitKey<QLineEdit>("person-id-steam");
        QCOMPARE(steam->text(), QString("vexx"));
        // Unchanged: nothing at all.
        w.click("person-id-save-steam");
        drainUi(&w.f.clock);
        QVERIFY(w.toast().isEmpty());
        // Changed without a reason: only the reminder.
        steam->setText("  ");
        w.click("person-id-save-steam");
        drainUi(&w.f.clock);
        QCOMPARE(w.toast(), QString("Say why you are changing someone else's linked account."));
        QCOMPARE(w.posted(personPath + "/identity").size(), 0);
        w.find<QLineEdit>("person-id-reason")->setText(" typo ");
        w.click("person-id-save-steam");
        QVERIFY(
            waitFor([&] { return w.posted(personPath + "/identity").size() == 1 && !page->busy(); },
                    w.f.clock));
        // Unlinking is sent as an empty value through the same request as linking, with the reason
        // trimmed.
        QCOMPARE(w.posted(personPath + "/identity").first(),
                 (Body{{"platform", "steam"}, {"value", ""}, {"reason", "typo"}}));
        // The earlier reminder may still be on screen, in which case the new toast waits behind
        // it. Either state is accepted.
        QVERIFY(waitFor(
            [&] { return w.toasts->currentText() == "Unlinked steam." || w.toasts->waiting() > 0; },
            w.f.clock));
    }

    void sectionsOfTheRecord() {
        ConsoleWorld w;
        w.staff("head_moderator", {"reports.view", "history.view", "action.revoke",
                                   "evasion.associate", "ip.restrict", "audit.view"});
        w.f.account.on("GET", rolesPath, HttpAnswer::json(Body{}));
        List aliases;
        // Seven aliases, one more than the page shows.
        for (int i = 0; i < 7; ++i)
            aliases.append(Body{{"platform", "minecraft"},
                                {"input", QString("Old%1").arg(i)},
                                {"seen_at", 0},
                                {"source", "join"}});
        const qint64 t = 1767225600000LL;
        // The active sanctions cover an expiry given as a string, a permanent flag given as 1, and
        // an unknown action with no end at all. network_banned is false while a link still exists,
        // which is the case of a lifted ban.
        w.f.account.on("GET", personPath,
                       HttpAnswer::json(person(Body{
                           {"aliases", aliases},
                           {"active", List{Body{{"id", 3},
                                                {"action", "MUTE"},
                                                {"reason", "spam"},
                                                {"created_at", t},
                                                {"expires_at", QString::number(t)}},
                                           Body{{"id", 4},
                                                {"action", "NETWORK_BAN"},
                                                {"created_at", t},
                                                {"permanent", 1}},
                                           Body{{"id", 5}, {"action", "ODD"}, {"created_at", t}}}},
                           {"network_banned", false},
                           {"associations", List{Body{{"id", 9},
                                                      {"platform", "steam"},
                                                      {"resolved", "7656"},
                                                      {"evidence", "same IP and name"}}}}})));
        // The first address is shared with two other members, one of them without a name. The
        // second is already restricted.
        w.f.account.on(
            "GET", personPath + "/addresses",
            HttpAnswer::json(
                Body{{"addresses",
                      List{Body{{"ip", "203.0.113.9"},
                                {"sign_ins", 1},
                                {"last_seen", "2026-01-01 10:00"},
                                {"others", List{Body{{"full_name", "Alt"}, {"zulip_user_id", 8}},
                                                Body{{"zulip_user_id", 11}}}}},
                           Body{{"ip", "198.51.100.2"},
                                {"sign_ins", 4},
                                {"last_seen", "x"},
                                {"restricted", true}}}}}));
        auto* page = w.show(new PersonScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        // Six of the seven aliases are shown.
        QCOMPARE(page->findChildren<QLabel*>("person-alias").size(), 6);
        QVERIFY(w.shows(page, "Mute — spam · " + dateTime(t) + " · ends " + dateTime(t)));
        // The 1 counts as permanent; the next entry has no such field and ends after its date.
        QVERIFY(w.shows(page, "Network ban · " + dateTime(t) + " · permanent"));
        // A sanction without a label is shown by its code.
        QVERIFY(w.shows(page, "ODD · " + dateTime(t)));
        QVERIFY(w.find<QPushButton>("person-lift-3"));
        // Lifted ban with links: the notice, the link and its Remove, no form.
        QVERIFY(w.shows(page, "The ban has been lifted, so these links no longer do anything."));
        QVERIFY(w.shows(page, "same IP and name — a moderator, " + dateTime(0)));
        // isVisibleTo asks whether the form is hidden within the page, whatever the state of the
        // window.
        QVERIFY(!w.find<QWidget>("evasion-add")->isVisibleTo(page));
        w.saveBoth("person_page");

        w.click("addresses-show");
        // A member without a name is listed by id, as #11.
        QVERIFY(waitFor([&] { return w.shows(page, "Also used by Alt, #11"); }, w.f.clock));
        drainUi(&w.f.clock);
        w.saveBoth("person_page_addresses");
        QList<QPushButton*> restrict;
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (b->text() == "Restrict" && b->isVisibleTo(page)) restrict.append(b);
        // Two addresses but one button: the restricted one does not offer it again.
        QCOMPARE(restrict.size(), 1);
        QTest::mouseClick(restrict.first(), Qt::LeftButton);
        auto* prompt = w.waitKey<QLabel>("ask-message");
        QCOMPARE(prompt->text(), QString("2 other account(s) have signed in from here: Alt, . They "
                                         "will be blocked too.\n\nSay why:"));
        w.dismiss();
        drainUi(&w.f.clock);
        // Dismissing the question sends nothing.
        QCOMPARE(w.posted("/api/mod/ip-restrictions").size(), 0);

        // Without the revoke capability, no Lift.
        w.staff("head_moderator", {"reports.view", "history.view"});
        Q_EMIT w.state().changed();
        drainUi(&w.f.clock);
        QVERIFY(!w.find<QPushButton>("person-lift-3"));
    }

    // Each of the person page's writes sends what it says to where it says,
    // then reloads what it changed.
    void personPageWrites_data() {
        // The act selects the branch that works the controls, and reloads is the path that must be
        // fetched again afterwards. An empty toast means that the text is not checked for that
        // row.
        QTest::addColumn<QString>("act");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Body>("body");
        QTest::addColumn<QString>("reloads");
        QTest::addColumn<QString>("toast");
        QTest::newRow("link an evading account")
            << "link" << QByteArray("POST") << "/api/mod/evasion/associate"
            << Body{{"banned_user_id", 42},
                    {"platform", "steam"},
                    {"value", "7656"},
                    {"evidence", "same IP and name"}}
            << personPath << "Linked. 7656 is now on the ban list.";
        QTest::newRow("unlink it") << "unlink" << QByteArray("DELETE") << "/api/mod/evasion/9"
                                   << Body{{"reason", "not the same person"}} << personPath << "";
        // 30 x 86400000 = 2592000000 ms. Only the addresses are expected to reload here, as the
        // record itself has not changed.
        QTest::newRow("restrict a sign-in address for 30 days")
            << "restrict" << QByteArray("POST") << "/api/mod/ip-restrictions"
            << Body{{"ip", "203.0.113.9"}, {"reason", "ban evasion"}, {"duration_ms", 2592000000.0}}
            << personPath + "/addresses"
            << "203.0.113.9 restricted for 30 days.";
        QTest::newRow("save a role")
            << "role" << QByteArray("POST") << rolesPath
            << Body{{"zulip_user_id", 42}, {"role", "moderator"}} << personPath << "Role updated.";
        QTest::newRow("lift a sanction")
            << "lift" << QByteArray("POST") << "/api/mod/actions/3/revoke"
            << Body{{"reason", "served enough"}} << personPath << "";
    }
    void personPageWrites() {
        QFETCH(QString, act);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Body, body);
        QFETCH(QString, reloads);
        QFETCH(QString, toast);
        ConsoleWorld w;
        w.staff("head_moderator", {"reports.view", "history.view", "action.revoke",
                                   "evasion.associate", "ip.restrict"});
        serveRoles(w, true);
        // network_banned is true so that the form for linking accounts is offered; with false,
        // sectionsOfTheRecord finds it hidden.
        w.f.account.on("GET", personPath,
                       HttpAnswer::json(person(Body{
                           {"active", List{Body{{"id", 3}, {"action", "MUTE"}, {"created_at", 0}}}},
                           {"network_banned", true},
                           {"associations", List{Body{{"id", 9},
                                                      {"platform", "minecraft"},
                                                      {"input", "old_alt"},
                                                      {"evidence", "same name"}}}}})));
        w.f.account.on(
            "GET", personPath + "/addresses",
            HttpAnswer::json(
                Body{{"addresses",
                      List{Body{{"ip", "203.0.113.9"}, {"sign_ins", 2}, {"last_seen", "x"}}}}}));
        // Linking answers with the association it made; the other writes get an empty object.
        w.f.account.on(method, path,
                       HttpAnswer::json(path.endsWith("associate")
                                            ? Body{{"association", Body{{"input", "7656"}}}}
                                            : Body{}));
        auto* page = w.show(new PersonScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->loaded() && page->grantableRoles().size() == 3; },
                        w.f.clock));
        drainUi(&w.f.clock);
        // Answers the open question for a reason. A failed check in here leaves only the lambda,
        // not the test.
        const auto answerWhy = [&](const QString& why) {
            auto* field = w.waitKey<QLineEdit>(QStringLiteral("ask-text"));
            QVERIFY(field);
            field->setText(why);
            w.click(QStringLiteral("ask-ok"));
        };
        // The button of a row (these carry no key).
        const auto button = [&](const QString& text) -> QPushButton* {
            // Hidden buttons with the same text are passed over, and the first visible match is
            // taken. The pages are set up with a single row of each kind, so that match is the
            // right one.
            for (QPushButton* b : page->findChildren<QPushButton*>()) {
                if (b->text() == text && b->isVisibleTo(page)) return b;
            }
            return nullptr;
        };
        const auto press = [&](const QString& text) {
            QPushButton* b = button(text);
            QVERIFY2(b, qPrintable(QStringLiteral("no button ") + text));
            QTest::mouseClick(b, Qt::LeftButton);
        };
        // The address list has to be open before the counts are taken. Opening it fetches the same
        // path that the reload is measured on, and would otherwise pass for the reload.
        if (act == "restrict") {
            w.click(QStringLiteral("addresses-show"));
            QVERIFY(
                waitFor([&] { return button(QStringLiteral("Restrict")) != nullptr; }, w.f.clock));
            drainUi(&w.f.clock);
        }
        // Counts from before the write, so the checks below see only what the write caused.
        const qsizetype loadsBefore = w.count("GET", reloads);
        const qsizetype standingBefore = w.count("GET", membersPath);
        // Every toast is collected from here on, so one that has been replaced by the time of the
        // check still counts.
        QStringList toasts;
        connect(w.toasts, &ToastHost::shown, w.toasts,
                [&toasts](const QString& text) { toasts.append(text); });
        if (act == "link") {
            auto* pick = w.find<QComboBox>(QStringLiteral("evasion-platform"));
            // Index 1 must be steam, as the expected body says.
            pick->setCurrentIndex(1);
            Q_EMIT pick->activated(1);
            // Typed with blanks around them; the expected body has both fields trimmed.
            w.find<QLineEdit>(QStringLiteral("evasion-value"))->setText(QStringLiteral(" 7656 "));
            w.find<QLineEdit>(QStringLiteral("evasion-evidence"))
                ->setText(QStringLiteral(" same IP and name "));
            w.click(QStringLiteral("evasion-add"));
        } else if (act == "unlink") {
            press(QStringLiteral("Remove"));
            answerWhy(QStringLiteral("not the same person"));
        } else if (act == "restrict") {
            press(QStringLiteral("Restrict"));
            answerWhy(QStringLiteral("ban evasion"));
        } else if (act == "role") {
            auto* pick = w.find<QComboBox>(QStringLiteral("person-role"));
            pick->setCurrentIndex(2);
            Q_EMIT pick->activated(2);
            drainUi(&w.f.clock);
            w.click(QStringLiteral("person-role-save"));
            // The confirmation opens after the click, so it has to be waited for before it can be
            // answered.
            w.waitKey(QStringLiteral("confirm-yes"));
            w.click(QStringLiteral("confirm-yes"));
        } else if (act == "lift") {
            w.click(QStringLiteral("person-lift-3"));
            answerWhy(QStringLiteral("served enough"));
        }
        // Any rise is enough, since a page may load more than once. The write itself is held to
        // exactly one request below.
        QVERIFY(waitFor([&] { return w.count("GET", reloads) > loadsBefore; }, w.f.clock));
        drainUi(&w.f.clock);
        const QList<HttpRecord> sent = w.f.account.requestsTo(method, path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json().toObject(), body);
        // The role and the lift wait for the members' standing before the reload.
        if (act == "role" || act == "lift") QVERIFY(w.count("GET", membersPath) > standingBefore);
        if (!toast.isEmpty()) QVERIFY(waitFor([&] { return toasts.contains(toast); }, w.f.clock));
        // The page is free again once the reload has landed.
        QVERIFY(waitFor([&] { return !page->busy(); }, w.f.clock));
    }

    // A question answered after the person page went (Back, a notification
    // click) still sends its change, once; a refusal is toasted.
    void aQuestionAnsweredAfterThePageWent_data() {
        // The same writes as above except linking, which asks no question and so has nothing to
        // answer late.
        QTest::addColumn<QString>("act");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Body>("body");
        QTest::newRow("unlink") << "unlink" << QByteArray("DELETE") << "/api/mod/evasion/9"
                                << Body{{"reason", "why"}};
        QTest::newRow("restrict an address")
            << "restrict" << QByteArray("POST") << "/api/mod/ip-restrictions"
            << Body{{"ip", "203.0.113.9"}, {"reason", "why"}, {"duration_ms", 2592000000.0}};
        QTest::newRow("role") << "role" << QByteArray("POST") << rolesPath
                              << Body{{"zulip_user_id", 42}, {"role", "moderator"}};
        QTest::newRow("lift") << "lift" << QByteArray("POST") << "/api/mod/actions/3/revoke"
                              << Body{{"reason", "why"}};
    }
    void aQuestionAnsweredAfterThePageWent() {
        QFETCH(QString, act);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Body, body);
        ConsoleWorld w;
        w.staff("head_moderator", {"reports.view", "history.view", "action.revoke",
                                   "evasion.associate", "ip.restrict"});
        serveRoles(w, true);
        w.f.account.on("GET", personPath,
                       HttpAnswer::json(person(Body{
                           {"active", List{Body{{"id", 3}, {"action", "MUTE"}, {"created_at", 0}}}},
                           {"network_banned", true},
                           {"associations", List{Body{{"id", 9},
                                                      {"platform", "minecraft"},
                                                      {"input", "old_alt"},
                                                      {"evidence", "same name"}}}}})));
        w.f.account.on(
            "GET", personPath + "/addresses",
            HttpAnswer::json(
                Body{{"addresses",
                      List{Body{{"ip", "203.0.113.9"}, {"sign_ins", 2}, {"last_seen", "x"}}}}}));
        // Every write is refused, because the toast is the one visible sign of the answer once the
        // page is gone.
        w.f.account.on(method, path, HttpAnswer::json(Body{{"error", "Down for a moment."}}, 500));
        // A page underneath, so that the person page can be taken off the stack.
        w.show(new QWidget);
        // Becomes null when the page is deleted, which is checked before the question is answered.
        QPointer<PersonScreen> page = new PersonScreen(w.state(), 42);
        w.nav->push(page);
        QVERIFY(waitFor([&] { return page->loaded() && page->grantableRoles().size() == 3; },
                        w.f.clock));
        drainUi(&w.f.clock);
        // The button of a row (these carry no key).
        const auto button = [&](const QString& text) -> QPushButton* {
            for (QPushButton* b : page->findChildren<QPushButton*>()) {
                if (b->text() == text && b->isVisibleTo(page)) return b;
            }
            return nullptr;
        };
        if (act == "unlink") {
            QVERIFY(button(QStringLiteral("Remove")));
            QTest::mouseClick(button(QStringLiteral("Remove")), Qt::LeftButton);
        } else if (act == "restrict") {
            w.click(QStringLiteral("addresses-show"));
            // The Restrict button comes with the address rows, so it exists only after they have
            // loaded.
            QVERIFY(
                waitFor([&] { return button(QStringLiteral("Restrict")) != nullptr; }, w.f.clock));
            drainUi(&w.f.clock);
            QTest::mouseClick(button(QStringLiteral("Restrict")), Qt::LeftButton);
        } else if (act == "role") {
            auto* pick = w.find<QComboBox>(QStringLiteral("person-role"));
            pick->setCurrentIndex(2);
            Q_EMIT pick->activated(2);
            drainUi(&w.f.clock);
            w.click(QStringLiteral("person-role-save"));
        } else {
            w.click(QStringLiteral("person-lift-3"));
        }
        // A role change asks for a plain yes, the others for a written reason, so a different
        // control is awaited and answered.
        const bool why = act != "role";
        // The question must be open while the page still exists; removing the page first would
        // leave nothing to answer.
        QVERIFY(w.waitKey(why ? "ask-text" : "confirm-yes"));
        QVERIFY(w.nav->removeRoute(page));
        drainUi(&w.f.clock);
        // Proves that the page is deleted and not merely hidden, so the change that follows cannot
        // depend on it.
        QVERIFY(!page);
        if (why) {
            w.find<QLineEdit>(QStringLiteral("ask-text"))->setText(QStringLiteral("why"));
            w.click(QStringLiteral("ask-ok"));
        } else {
            w.click(QStringLiteral("confirm-yes"));
        }
        QVERIFY(waitFor([&] { return !w.toast().isEmpty(); }, w.f.clock));
        const QList<HttpRecord> sent = w.f.account.requestsTo(method, path);
        // One request, although the page that asked is gone: the answer is neither lost nor sent
        // twice.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json().toObject(), body);
        QCOMPARE(w.toast(), QStringLiteral("Down for a moment."));
    }

    void firstLoadFailureStaysOnProgress() {
        ConsoleWorld w;
        // The roles load without error, so the toast below comes from the person's record.
        w.f.account.on("GET", rolesPath, HttpAnswer::json(Body{}));
        w.f.account.on("GET", personPath, HttpAnswer::json(Body{{"message", "gone"}}, 500));
        auto* page = w.show(new PersonScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return !w.toast().isEmpty(); }, w.f.clock));
        // A failed first load does not count as loaded, so no empty record is shown as if it were
        // the person's.
        QVERIFY(!page->loaded());
        // No name has arrived, so the title uses the id the page was opened with.
        QCOMPARE(page->title(), QString("Member 42"));
    }
};

ZENDREL_TEST_MAIN(TestModerationPeople)

}  // namespace test_moderation_people

#include "test_moderation_people.moc"
