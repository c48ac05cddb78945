// The Mod View of one member, driven through its controls over the real
// state against the loopback account service.
#include "support/test_main.h"
#include "ui/common/avatar.h"
#include "ui/common/person_views.h"
#include "ui/common/util.h"
#include "ui/console_world.h"
#include "ui/kit/icon_button.h"
#include "ui/moderation/mod_view.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QWheelEvent>

namespace test_mod_view {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

// The 42 here must stay the id that seed() puts into the snapshot and that most pages below are
// built with, since answers are registered and requests counted under this exact path.
const QString userPath = QStringLiteral("/api/mod/users/42");
// Two of these rights decide whether a control exists at all: "action.revoke" goes with the lift
// buttons and "roles.grant" with the role button. longHistory() passes a shorter list for that
// reason.
const QStringList staffRights{"action.mute",   "action.kick", "action.network_ban",
                              "action.revoke", "roles.grant", "history.view"};

// Builds the service's answer for one member. Keys in extra replace whole top-level values and are
// not merged into them: passing "member" as an empty object leaves a member with no name and no
// dates, which unknownMemberIsNamedById() relies on.
Body record(Body extra = {}) {
    Body r{{"member", Body{{"full_name", "Vex"},
                           {"first_seen", 1735689600000LL},
                           {"last_seen", 1767225600000LL}}},
           {"role", "member"},
           {"active", List{}},
           {"rules", Body{{"accepted_at", 1735776000000LL}}},
           {"identities", List{Body{{"platform", "steam"}, {"input", "vexx"}},
                               Body{{"platform", "epic"}, {"input", "vex_e"}}}},
           {"history",
            List{Body{{"action", "WARNING"},
                      {"reason", "Spam in #general"},
                      {"created_at", 1764547200000LL}},
                 Body{{"action", "MUTE"}, {"revoked_at", 1}, {"created_at", 1765547200000LL}}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r.insert(it.key(), it.value());
    return r;
}

// The member Vex (42) in the chat snapshot, the viewer (1) a moderator.
void seed(ConsoleWorld& w, const QStringList& rights = staffRights) {
    w.staff(QStringLiteral("moderator"), rights, 1);
    // The chat name differs from the record's "Vex" on purpose of the checks: a label reading "Vex
    // from chat" can come from the snapshot alone, and one reading "Vex" from the loaded record.
    w.state().snapshot->users.insert(42, UserInfo{42, QStringLiteral("Vex from chat"), std::nullopt,
                                                  QStringLiteral("vex@zendrel.test"), false});
}

// A false result means either that the control is missing or that it is disabled. A true result
// therefore proves both that it exists and that it can be used, while a negated check proves less.
bool enabled(ConsoleWorld& w, const QString& key) {
    auto* b = w.find<QWidget>(key);
    return b && b->isEnabled();
}

}  // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data, if there is one. Every test builds its own ConsoleWorld, so answers, request counts
// and toasts do not carry over from one to the next.
class TestModView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    void beforeTheFirstAnswer() {
        ConsoleWorld w;
        seed(w);
        // The hold has to be in place before the page is made, so that the page's first load stays
        // unanswered while the waiting state is checked.
        w.f.account.hold("GET", userPath);
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QCOMPARE(w.find<QLabel>("mv-name")->text(), QStringLiteral("Vex from chat"));
        QCOMPARE(w.find<QLabel>("mv-id")->text(), QStringLiteral("ID 42"));
        QVERIFY(w.find<QLabel>("mv-loading")->isVisible());
        QCOMPARE(w.find<IconButton>("mv-timeout")->toolTip(), QStringLiteral("Timeout"));
        // The actions do not wait for the record: they are usable while the load is still pending.
        // Passing key to QVERIFY2 names the failing control, which the loop would otherwise hide.
        for (const char* key : {"mv-message", "mv-timeout", "mv-kick", "mv-ban", "mv-copy"})
            QVERIFY2(enabled(w, key), key);
        QVERIFY(!w.find<QWidget>("mv-standing"));
        // The checks are done, so the pending request is let go before the world that owns the
        // service is destroyed.
        w.f.account.release("GET", userPath);
        Q_UNUSED(page);
    }

    // With no seed() call the snapshot does not know user 77, and the record's member object is
    // empty. The name is checked before and after the answer, so a nameless record must not blank
    // out the fallback "User 77".
    void unknownMemberIsNamedById() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), staffRights);
        w.f.account.on("GET", QStringLiteral("/api/mod/users/77"),
                       HttpAnswer::json(record(Body{{"member", Body{}}})));
        auto* page = w.show(new ModViewScreen(w.state(), 77));
        QCOMPARE(w.find<QLabel>("mv-name")->text(), QStringLiteral("User 77"));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        QCOMPARE(w.find<QLabel>("mv-name")->text(), QStringLiteral("User 77"));
    }

    // Loads the default record and reads each card. The first wait ends when the page holds the
    // data; drainUi() then runs before the labels are read, as the two are separate steps.
    void recordCards() {
        ConsoleWorld w;
        seed(w);
        w.f.account.on("GET", userPath, HttpAnswer::json(record()));
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("mv-name")->text(), QStringLiteral("Vex"));
        QVERIFY(w.shows(w.find<QWidget>("mv-standing"), "In good standing"));
        // The expected text is made with shortDate() as well, so the check follows its date format
        // and does not spell out a date of its own.
        QVERIFY(w.shows(w.find<QWidget>("mv-account"), "✓ " + shortDate(1735776000000LL, true)));
        QVERIFY(w.shows(w.find<QWidget>("mv-account"), "Steam"));
        QVERIFY(w.shows(w.find<QWidget>("mv-account"), "epic"));
        // The count takes in both entries of the default history, also the MUTE that has already
        // been revoked.
        QCOMPARE(w.find<QLabel>("mv-history-title")->text(),
                 QStringLiteral("MODERATION HISTORY — 2"));
        QCOMPARE(w.find<QLabel>("mv-role-chip")->property("plain").toString(),
                 QStringLiteral("Member"));
        QVERIFY(w.find<IconButton>("mv-role"));
        w.save(QStringLiteral("mod_view"));
    }

    // The end of a sanction is worded relative to the clock, so the rows hold "{end}" and
    // standingLines() fills in the text at run time. The good and banEnabled columns are separate
    // because standing and the ban button are checked independently.
    void standingLines_data() {
        QTest::addColumn<QJsonArray>("active");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("good");
        QTest::addColumn<bool>("banEnabled");
        QTest::addColumn<QString>("timeoutTip");
        // A temporary restriction takes the ban button away but leaves the timeout button in its
        // normal state. The end lies at the start of 2100, far enough ahead to count as running.
        QTest::newRow("temporary restriction")
            << List{Body{
                   {"id", 5}, {"action", "TEMPORARY_RESTRICTION"}, {"expires_at", 4102444800000LL}}}
            << QStringList{"Temporary ban {end}"} << false << false << "Timeout";
        // The service's looser forms are covered here: the end arrives as text and permanent as
        // the number 1. The MUTE comes first in the answer, yet the ban is expected on the first
        // line, so the page must sort and not keep the order received.
        QTest::newRow("permanent as 1, then a timeout, bans first")
            << List{Body{{"id", 6}, {"action", "MUTE"}, {"expires_at", "4102444800000"}},
                    Body{{"id", 5}, {"action", "NETWORK_BAN"}, {"permanent", 1}}}
            << QStringList{"Ban permanently", "Timed out {end}"} << false << false
            << "Remove Timeout";
        // An active warning yields no line at all: the member still counts as in good standing and
        // can still be banned.
        QTest::newRow("a warning is no spoil") << List{Body{{"id", 7}, {"action", "WARNING"}}}
                                               << QStringList{} << true << true << "Timeout";
    }
    void standingLines() {
        QFETCH(QJsonArray, active);
        QFETCH(QStringList, lines);
        QFETCH(bool, good);
        QFETCH(bool, banEnabled);
        QFETCH(QString, timeoutTip);
        ConsoleWorld w;
        seed(w);
        w.f.account.on("GET", userPath, HttpAnswer::json(record(Body{{"active", active}})));
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        // The texts are collected into a list and compared as a whole, which checks their number
        // and order along with their wording.
        QStringList shown;
        for (auto* l : w.find<QWidget>("mv-standing")
                           ->findChildren<QLabel*>(QStringLiteral("mv-active-text")))
            shown << l->property("plain").toString();
        // Uses the world's clock, not the system's, so that the expected text is worked out from
        // the same time source the test drives. The check after it pins the "until " wording,
        // which the comparison alone would not, as both sides could change together.
        const QString end = untilText(4102444800000LL, w.f.clock.nowMs());
        QVERIFY(end.startsWith("until "));
        QStringList expected;
        // The loop variable is a copy because QString::replace() changes the string in place, and
        // lines is to stay as fetched.
        for (QString l : lines) expected << l.replace("{end}", end);
        QCOMPARE(shown, expected);
        QCOMPARE(w.shows(w.find<QWidget>("mv-standing"), "In good standing"), good);
        QCOMPARE(enabled(w, "mv-ban"), banEnabled);
        QCOMPARE(w.find<IconButton>("mv-timeout")->toolTip(), timeoutTip);
    }

    // The record gives the member the same role as the viewer. Timeout, kick and ban must then be
    // unusable, and the role button absent although "roles.grant" is held, while messaging and
    // copying stay open because they do not act against the member.
    void equalRankCannotBeActedOn() {
        ConsoleWorld w;
        w.staff(QStringLiteral("moderator"), staffRights, 42);
        w.f.account.on("GET", userPath, HttpAnswer::json(record(Body{{"role", "moderator"}})));
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        for (const char* key : {"mv-timeout", "mv-kick", "mv-ban"}) QVERIFY2(!enabled(w, key), key);
        QVERIFY(enabled(w, "mv-message"));
        QVERIFY(enabled(w, "mv-copy"));
        QVERIFY(!w.find<IconButton>("mv-role"));
    }

    // Feeds the page values of the wrong shape: a date that is text, an identities value that is
    // no list, and rules still pending. Each must turn into a readable placeholder and not break
    // the page.
    void longHistory() {
        ConsoleWorld w;
        seed(w, {"history.view"});
        List history;
        for (int i = 0; i < 45; ++i)
            history.append(Body{{"action", "WARNING"}, {"created_at", "x"}});
        w.f.account.on("GET", userPath,
                       HttpAnswer::json(record(Body{{"history", history},
                                                    {"identities", "none"},
                                                    {"rules", Body{{"pending", true}}}})));
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        // The title counts the whole history while the card stops at 30 entries: with 45 served,
        // it reads 45 above 30 rows. Changing the limit must leave the title's count alone.
        QCOMPARE(w.find<QLabel>("mv-history-title")->text(),
                 QStringLiteral("MODERATION HISTORY — 45"));
        QCOMPARE(w.find<QWidget>("mv-history")
                     ->findChildren<QWidget*>(QStringLiteral("mv-history-entry"))
                     .size(),
                 30);
        QVERIFY(w.shows(w.find<QWidget>("mv-history"), "—"));
        QVERIFY(w.shows(w.find<QWidget>("mv-account"), "Not yet"));
        QVERIFY(w.shows(w.find<QWidget>("mv-account"), "None"));
        // Without "action.revoke" no lift, and without the role right no role button.
        QVERIFY(!w.find<QWidget>("mv-lift-5"));
        QVERIFY(!w.find<IconButton>("mv-role"));
    }

    // The value is both the row's case and the switch that liftAsksForAReason() branches on, so a
    // new row needs a branch there too.
    void liftAsksForAReason_data() {
        QTest::addColumn<QString>("how");  // "cancel", "blank", "reason"
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("blank reason") << "blank";
        QTest::newRow("with a reason") << "reason";
    }
    void liftAsksForAReason() {
        QFETCH(QString, how);
        ConsoleWorld w;
        seed(w);
        // The id 5 ties three things together: this entry, the button named "mv-lift-5" and the
        // revoke path ending in actions/5/revoke. Change one and the others must follow.
        const List active{Body{{"id", 5}, {"action", "NETWORK_BAN"}, {"permanent", true}}};
        w.f.account.on("GET", userPath, HttpAnswer::json(record(Body{{"active", active}})));
        w.f.account.on("POST", QStringLiteral("/api/mod/actions/5/revoke"),
                       HttpAnswer::json(Body{{"ok", true}}));
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        if (how == "reason") w.save(QStringLiteral("mod_view_banned"));
        w.click(QStringLiteral("mv-lift-5"));
        auto* field = w.waitKey<QLineEdit>(QStringLiteral("ask-text"));
        QVERIFY(field);
        QVERIFY(w.shows(w.top(), "Lift Ban early?"));
        QVERIFY(w.shows(w.top(), "They will be told. Say why (moderators see this):"));
        if (how == "reason") w.save(QStringLiteral("mod_view_lift_reason"));
        if (how == "cancel") {
            w.click(QStringLiteral("ask-cancel"));
        } else {
            // The spaces around the reason are typed on purpose: the body posted is expected
            // without them. Three blanks on their own must count as no reason at all.
            QTest::keyClicks(field, how == "blank" ? "   " : " Appeal upheld by Ana ");
            w.click(QStringLiteral("ask-ok"));
        }
        // Draining first gives a request that should not have been sent the chance to show up.
        // Only then do the counts mean something: no revoke, and just the one load from opening
        // the page.
        if (how != "reason") {
            drainUi(&w.f.clock);
            QCOMPARE(w.count("POST", QStringLiteral("/api/mod/actions/5/revoke")), 0);
            QCOMPARE(w.count("GET", userPath), 1);
            return;
        }
        // A successful lift reloads the record, which makes the second GET the sign that the whole
        // sequence is through. The member list is fetched once as well, since the lift changes
        // what it says.
        QVERIFY(waitFor([&] { return w.count("GET", userPath) == 2; }, w.f.clock));
        QCOMPARE(w.posted(QStringLiteral("/api/mod/actions/5/revoke")),
                 (QList<QJsonObject>{Body{{"reason", "Appeal upheld by Ana"}}}));
        QCOMPARE(w.count("GET", QStringLiteral("/api/mod/members")), 1);
        QCOMPARE(w.toast(), QStringLiteral("Ban lifted."));
    }

    // A lift whose reason is given after the page went (Back, a notification
    // click) still goes out, once, and tells.
    void aLiftAfterThePageWent() {
        ConsoleWorld w;
        seed(w);
        const List active{Body{{"id", 5}, {"action", "NETWORK_BAN"}, {"permanent", true}}};
        w.f.account.on("GET", userPath, HttpAnswer::json(record(Body{{"active", active}})));
        w.f.account.on("POST", QStringLiteral("/api/mod/actions/5/revoke"),
                       HttpAnswer::json(Body{{"ok", true}}));
        // A plain page lies underneath, so the member page can be removed from the navigator
        // without leaving it empty.
        w.show(new QWidget);
        // A QPointer turns null when its object is deleted, which lets the check below prove that
        // the page is really gone and not merely hidden.
        QPointer<ModViewScreen> page = new ModViewScreen(w.state(), 42);
        w.nav->push(page);
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        w.click(QStringLiteral("mv-lift-5"));
        auto* field = w.waitKey<QLineEdit>(QStringLiteral("ask-text"));
        QVERIFY(field);
        QVERIFY(w.nav->removeRoute(page));
        drainUi(&w.f.clock);
        QVERIFY(!page);
        // The field is still used after the page was destroyed, so the question must not be owned
        // by the page. The lift must also carry on from values of its own, because no page is left
        // to read them from.
        QTest::keyClicks(field, "Appeal upheld");
        w.click(QStringLiteral("ask-ok"));
        QVERIFY(waitFor([&] { return !w.toast().isEmpty(); }, w.f.clock));
        QCOMPARE(w.posted(QStringLiteral("/api/mod/actions/5/revoke")),
                 (QList<QJsonObject>{Body{{"reason", "Appeal upheld"}}}));
        QCOMPARE(w.toast(), QStringLiteral("Ban lifted."));
    }

    void failedLiftIsToasted() {
        ConsoleWorld w;
        seed(w);
        const List active{Body{{"id", 6}, {"action", "MUTE"}, {"expires_at", 4102444800000LL}}};
        w.f.account.on("GET", userPath, HttpAnswer::json(record(Body{{"active", active}})));
        w.f.account.on("POST", QStringLiteral("/api/mod/actions/6/revoke"),
                       HttpAnswer::json(Body{{"detail", "Already lifted"}}, 409));
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        w.click(QStringLiteral("mv-lift-6"));
        auto* field = w.waitKey<QLineEdit>(QStringLiteral("ask-text"));
        QTest::keyClicks(field, "early");
        w.click(QStringLiteral("ask-ok"));
        QVERIFY(waitFor([&] { return !w.toast().isEmpty(); }, w.f.clock));
        // Only the success text is ruled out; the exact wording of the failure is left open. The
        // load count after it shows that a refused lift does not reload the record.
        QVERIFY(w.toast() != QStringLiteral("Timeout lifted."));
        drainUi(&w.f.clock);
        QCOMPARE(w.count("GET", userPath), 1);
    }

    void failedLoadKeepsTheRecord() {
        ConsoleWorld w;
        seed(w);
        w.f.account.on("GET", userPath, HttpAnswer::json(record()));
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        // Registering the path again changes what the next load gets, so the page first has a good
        // record and then meets a failure. Both must show together: the error line and the cards
        // of the earlier load.
        w.f.account.on("GET", userPath, HttpAnswer::json(Body{{"detail", "Down"}}, 503));
        w.click(QStringLiteral("mv-refresh"));
        QVERIFY(waitFor([&] { return page->error().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(w.find<QLabel>("mod-load-error")->isVisible());
        QVERIFY(w.find<QWidget>("mv-standing"));
        QCOMPARE(w.find<QLabel>("mv-name")->text(), QStringLiteral("Vex"));
    }

    // The header's avatar shows the member as the state knows them now: the
    // presence dot and the picture follow, not the page's opening.
    void headerAvatarFollowsTheMember() {
        ConsoleWorld w;
        seed(w);
        w.f.account.on("GET", userPath, HttpAnswer::json(record()));
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        auto* avatar = w.find<PersonAvatar>("mv-avatar");
        QVERIFY(avatar);
        // Before anything changes, the initials are "VF", taken from the first two words of "Vex
        // from chat". The record's name is "Vex", so the avatar follows the snapshot and not the
        // loaded record.
        QCOMPARE(avatar->dot()->presence(), QStringLiteral("offline"));
        QCOMPARE(avatar->avatar()->initials(), QStringLiteral("VF"));
        w.state().liveInApp.insert(42);
        w.state().snapshot->users[42].fullName = QStringLiteral("Mira Vex");
        w.state().snapshot->users[42].avatarUrl = QStringLiteral("/user_avatars/42.png");
        // Writing into the state does not notify anyone by itself. The people aspect of changed()
        // is what makes the avatar read presence, name and picture again.
        Q_EMIT w.state().changed(aspect::people);
        drainUi(&w.f.clock);
        QCOMPARE(avatar->dot()->presence(), QStringLiteral("active"));
        QCOMPARE(avatar->avatar()->initials(), QStringLiteral("MV"));
        // Only the end of the address is compared, because the picture's path may have the
        // service's address put in front of it.
        QVERIFY(avatar->avatar()->url().endsWith(QStringLiteral("/user_avatars/42.png")));
        w.save(QStringLiteral("mod_view_member_online"));
    }

    // F5, or the wheel turned up at the top, loads the member again, as the
    // console's lists do.
    void loadsAgainOnTheRefreshGesture_data() {
        QTest::addColumn<bool>("wheel");
        QTest::newRow("F5") << false;
        QTest::newRow("wheel") << true;
    }
    void loadsAgainOnTheRefreshGesture() {
        QFETCH(bool, wheel);
        ConsoleWorld w;
        seed(w);
        w.f.account.on("GET", userPath, HttpAnswer::json(record()));
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.count("GET", userPath), 1);
        auto* area = w.find<QScrollArea>("mod-view");
        QVERIFY(area);
        if (wheel) {
            QWidget* viewport = area->viewport();
            // One wheel notch upwards: 120 is the angle of a usual step and a positive y turns
            // away from the user. The event goes to the viewport, where a scroll area takes its
            // wheel input, and the global position is mapped from the same local point.
            QWheelEvent up(QPointF(40, 40), viewport->mapToGlobal(QPointF(40, 40)), QPoint(),
                           QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &up);
        } else {
            area->setFocus();
            QTest::keyClick(area, Qt::Key_F5);
        }
        QVERIFY(waitFor([&] { return w.count("GET", userPath) == 2; }, w.f.clock));
        // The second request being counted does not mean that its answer was used, so this also
        // waits for a record without an error.
        QVERIFY(waitFor([&] { return page->record().has_value() && !page->error(); }, w.f.clock));
    }

    // Goes through the ban sheet from the button to the confirmed action. The title uses the
    // record's name, and once the action is accepted the page must load the member again, seen as
    // a second GET.
    void banSheetDoneReloads() {
        ConsoleWorld w;
        seed(w);
        w.f.account.on("GET", userPath, HttpAnswer::json(record()));
        w.f.account.on("POST", QStringLiteral("/api/mod/actions"), HttpAnswer::json(Body{}));
        auto* page = w.show(new ModViewScreen(w.state(), 42));
        QVERIFY(waitFor([&] { return page->record().has_value(); }, w.f.clock));
        w.click(QStringLiteral("mv-ban"));
        QVERIFY(w.waitKey("mod-confirm"));
        QVERIFY(w.shows(w.top(), "Ban 'Vex'?"));
        w.click(QStringLiteral("mod-confirm"));
        QVERIFY(waitFor([&] { return w.count("GET", userPath) == 2; }, w.f.clock));
    }
};

ZENDREL_TEST_MAIN(TestModView)

}  // namespace test_mod_view

#include "test_mod_view.moc"
