// The server settings screen: its entries per capability, the members
// search and order, the roles page with the capability map, and the bans
// page, over the real state against the loopback account service.
#include "support/test_main.h"
#include "ui/common/person_views.h"
#include "ui/common/util.h"
#include "ui/console_world.h"
#include "ui/kit/virtual_list.h"
#include "ui/server/server_settings.h"
#include "ui/unrelated_changes.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace test_server_settings {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

const QString bansPath = QStringLiteral("/api/mod/bans");

List standing() {
    return List{
        Body{{"zulip_user_id", 12}, {"full_name", "zed"}, {"role", ""}, {"minecraft", "Steve12"}},
        Body{{"zulip_user_id", 123},
             {"full_name", "Ana"},
             {"role", "owner"},
             {"first_seen", 1767225600000LL},
             {"banned_until", 1}},
        Body{
            {"zulip_user_id", 7}, {"full_name", "bob"}, {"role", "helper"}, {"timed_out_until", 5}},
        Body{{"zulip_user_id", 8}, {"full_name", "Al"}, {"role", "helper"}},
        Body{{"zulip_user_id", 9}, {"full_name", "Wiz"}, {"role", "wizard"}},
        Body{{"zulip_user_id", 1230},
             {"full_name", "Carl"},
             {"role", "member"},
             {"minecraft", "x"}}};
}

QList<QJsonObject> entries() {
    QList<QJsonObject> out;
    for (const QJsonValue& v : standing()) out.append(v.toObject());
    return out;
}

QStringList ids(const QList<QJsonObject>& list) {
    QStringList out;
    for (const QJsonObject& o : list) out << QString::number(o.value("zulip_user_id").toInteger());
    return out;
}

}  // namespace

class TestServerSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    void members_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        // Higher roles first; equal roles by name ignoring case; an unknown
        // role ranks as the lowest, an empty one as member.
        QTest::newRow("everyone") << "" << QStringList{"123", "8", "7", "1230", "9", "12"};
        QTest::newRow("blanks only") << "   " << QStringList{"123", "8", "7", "1230", "9", "12"};
        QTest::newRow("name, any case") << " AL " << QStringList{"8"};
        QTest::newRow("minecraft name") << "steve" << QStringList{"12"};
        // An id matches exactly; one that only begins with the digits does not.
        QTest::newRow("id digits") << "123" << QStringList{"123"};
        QTest::newRow("digits in a minecraft name") << "12" << QStringList{"12"};
        QTest::newRow("nobody") << "qqq" << QStringList{};
    }
    void members() {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(membersShown(entries(), search)), expected);
    }

    // The whole network is listed, but only the rows in view exist.
    void membersPageListsEveryoneWithFewRows() {
        ConsoleWorld w;
        w.staff("moderator", {"history.view"});
        List many;
        for (qint64 id = 1; id <= 20000; ++id) {
            many.append(Body{{"zulip_user_id", id},
                             {"full_name", QStringLiteral("Member %1").arg(id)},
                             {"role", "member"}});
        }
        w.f.account.on("GET", "/api/mod/members", HttpAnswer::json(Body{{"members", many}}));
        auto* page = w.show(new _MembersPage(w.state()));
        QVERIFY(waitFor([&] { return w.find<QWidget>("ss-member-1") != nullptr; }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("members-shown")->text(), QString("20000 shown"));
        auto* list = page->findChild<VirtualList*>("ss-members-rows");
        QVERIFY(list);
        QCOMPARE(list->count(), 20000);
        QVERIFY(list->liveRows() < 40);
        list->scrollToRow(19999);
        drainUi(&w.f.clock);
        // The end of the list is reached, with as few rows as at its start.
        QVERIFY(!w.find<QWidget>("ss-member-1"));
        QVERIFY(list->liveRows() > 0 && list->liveRows() < 40);
    }

    void capabilityTableIsComplete() {
        QSet<QString> seen;
        for (const CapabilityInfo& c : capabilityTable()) {
            QVERIFY2(!seen.contains(c.capability), qPrintable(c.capability));
            seen.insert(c.capability);
        }
        // The app checks voice.manage; the roles page must name it.
        QVERIFY(seen.contains("voice.manage"));
        QCOMPARE(seen.size(), 28);
        QCOMPARE(capabilityLabel("audit.view"), QString("See the audit log"));
        QCOMPARE(capabilityLabel("made.up"), QString("made.up"));
    }

    void entriesFollowCapabilities_data() {
        QTest::addColumn<bool>("profile");
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no profile") << false << QStringList{} << QStringList{"profile"};
        QTest::newRow("history.view alone")
            << true << QStringList{"history.view"}
            << QStringList{"profile", "(PEOPLE)", "members", "(MODERATION)", "bans"};
        QTest::newRow("reports.view alone")
            << true << QStringList{"reports.view"}
            << QStringList{"profile", "(PEOPLE)", "roles", "(MODERATION)", "reports"};
        QTest::newRow("everything")
            << true
            << QStringList{"history.view", "reports.view", "appeals.view", "audit.view",
                           "ip.restrict"}
            << QStringList{"profile", "(PEOPLE)", "members", "roles", "(MODERATION)",
                           "reports", "appeals",  "audit",   "bans",  "safety"};
    }
    void entriesFollowCapabilities() {
        QFETCH(bool, profile);
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, expected);
        ConsoleWorld w;
        if (profile) w.staff("moderator", capabilities);
        auto* screen = w.show(new ServerSettingsScreen(w.state(), servers.front()));
        QCOMPARE(screen->entryKeys(), expected);
        QCOMPARE(bool(w.find<QLabel>("ss-closing")), profile);
    }

    // A server whose channel registration listed in part is counted once the
    // whole list is in: the part is fetched, and said to be coming meanwhile.
    void theProfileCountsEveryoneOfALargeChannel() {
        ConsoleWorld w;
        w.f.chat.addUser(2, QStringLiteral("Bo"), QStringLiteral("bo@example.net"));
        w.f.chat.addUser(3, QStringLiteral("Cy"), QStringLiteral("cy@example.net"));
        w.f.chat.addUser(4, QStringLiteral("Dee"), QStringLiteral("dee@example.net"));
        Snapshot& s = *w.state().snapshot;
        for (qint64 id : {2, 3, 4}) {
            s.users.insert(id, UserInfo{id, QStringLiteral("P%1").arg(id), std::nullopt,
                                        QStringLiteral("p%1@example.net").arg(id), false});
        }
        const qint64 now = w.f.clock.nowMs() / 1000;
        s.presences.insert(2, Presence{now, now});
        s.subscribers.insert(makersStream, {2});
        s.partialSubscribers.insert(makersStream);
        const QString path = QStringLiteral("/streams/%1/members").arg(makersStream);
        w.f.chat.enqueue("GET", path, ChatServerDouble::error(500, "Down"));
        w.f.chat.on("GET", path, ChatServerDouble::success({{"subscribers", QJsonArray{2, 3, 4}}}));
        w.show(
            new _ProfilePage(w.state(), AdminFixture::server(QStringLiteral("brisko-industries"))));
        auto* counts = w.waitKey<QLabel>("server-counts");
        QCOMPARE(counts->text(), QStringLiteral("● Counting members…"));
        QVERIFY(waitFor([&] { return w.state().membersFailed.contains(makersStream); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(counts->text(), QStringLiteral("● Counting members…"));
        QVERIFY(w.save("server_settings_profile_counting"));
        // Tried again later.
        w.f.clock.advance(30 * 1000);
        QVERIFY(
            waitFor([&] { return counts->text() == QStringLiteral("● 1 Online    ● 3 Members"); },
                    w.f.clock));
        QCOMPARE(w.f.chat.requestsTo("GET", path).size(), 2);
    }

    void countsAndTour() {
        ConsoleWorld w;
        w.staff("head_moderator",
                {"history.view", "reports.view", "appeals.view", "audit.view", "ip.restrict"});
        w.state().reportsOpen = 150;
        w.state().appealsPending = 0;
        w.f.account.on("GET", "/api/mod/members", HttpAnswer::json(Body{{"members", standing()}}));
        w.f.account.on("GET", "/api/mod/roles",
                       HttpAnswer::json(Body{{"capabilities", Body{{"reports.view", "helper"},
                                                                   {"audit.view", "head_moderator"},
                                                                   {"made.up", "helper"}}}}));
        w.f.account.on("GET", bansPath, HttpAnswer::json(Body{{"bans", List{}}}));
        w.f.account.on("GET", "/api/mod/audit", HttpAnswer::json(Body{{"events", List{}}}));
        w.f.account.on("GET", "/api/mod/ip-restrictions",
                       HttpAnswer::json(Body{{"restrictions", List{}}}));
        w.show(new ServerSettingsScreen(w.state(), servers.front()));
        auto* badge = w.find<CountBadge>("ss-count-reports");
        QVERIFY(badge);
        QCOMPARE(badge->text(), QString("99+"));
        QVERIFY(!w.find<CountBadge>("ss-count-appeals"));
        QVERIFY(w.shows(&w.window,
                        "You're Head Moderator. What you see here is what your role can do."));
        QVERIFY(w.save("server_settings"));

        w.click("ss-profile");
        w.waitKey("server-counts");
        drainUi(&w.f.clock);
        QVERIFY(w.save("server_settings_profile"));
        w.nav->pop();

        w.click("ss-members");
        QVERIFY(waitFor([&] { return w.find<QWidget>("ss-member-123") != nullptr; }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("members-shown")->text(), QString("6 shown"));
        QVERIFY(w.find<QLabel>("chip-BANNED"));
        QVERIFY(w.save("server_settings_members"));
        w.find<QLineEdit>("members-search")->setText("qqq");
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("members-shown")->text(), QString("0 shown"));
        QVERIFY(w.shows(w.nav->currentPage(), "Nobody matches."));
        w.nav->pop();

        w.click("ss-roles");
        QVERIFY(waitFor([&] { return w.count("GET", "/api/mod/roles") == 1; }, w.f.clock));
        drainUi(&w.f.clock);
        w.click("role-row-owner");
        drainUi(&w.f.clock);
        QVERIFY(w.find<QWidget>("role-block-owner"));
        w.click("role-row-helper");
        drainUi(&w.f.clock);
        QVERIFY(!w.find<QWidget>("role-block-owner") ||
                !w.find<QWidget>("role-block-owner")->isVisible());
        auto* helper = w.find<QWidget>("role-block-helper");
        QVERIFY(helper);
        // The capability map comes with the roles answer, which may still be on its way.
        QVERIFY(waitFor(
            [&] {
                auto* block = w.find<QWidget>("role-block-helper");
                return block && w.shows(block, "• See reports");
            },
            w.f.clock));
        helper = w.find<QWidget>("role-block-helper");
        QVERIFY(w.shows(helper, "• made.up"));
        QVERIFY(w.find<QPushButton>("role-member-8"));
        QVERIFY(w.find<QPushButton>("role-member-7"));
        QVERIFY(w.save("server_settings_roles"));
        w.click("role-row-member");
        drainUi(&w.f.clock);
        auto* member = w.find<QWidget>("role-block-member");
        QVERIFY(w.shows(member, "Nothing beyond the role below."));
        QVERIFY(!w.shows(member, "MEMBERS"));
        w.nav->pop();

        for (const QString& key : {QString("audit"), QString("safety"), QString("bans")}) {
            w.click("ss-" + key);
            drainUi(&w.f.clock);
            QVERIFY(w.save("server_settings_" + key));
            w.nav->pop();
            drainUi(&w.f.clock);
        }
    }

    void holdsSurviveFiftyChanges_data() {
        QTest::addColumn<QString>("held");
        QTest::newRow("entries: Members held") << "ss-members";
        QTest::newRow("members: search caret mid-text") << "members-search";
    }
    void holdsSurviveFiftyChanges() {
        QFETCH(QString, held);
        ConsoleWorld w;
        w.staff("moderator", {"history.view", "reports.view"});
        w.f.account.on("GET", "/api/mod/members", HttpAnswer::json(Body{{"members", standing()}}));
        if (held == u"ss-members") {
            w.show(new ServerSettingsScreen(w.state(), servers.front()));
        } else {
            w.show(new _MembersPage(w.state()));
            QVERIFY(waitFor([&] { return w.find<QWidget>("ss-member-8") != nullptr; }, w.f.clock));
        }
        drainUi(&w.f.clock);
        const QPointer<QWidget> control = w.find<QWidget>(held);
        QVERIFY(control && control->isVisible());
        auto* field = qobject_cast<QLineEdit*>(control.data());
        if (field) {
            w.window.activateWindow();
            field->setFocus();
            field->setText("al");
            field->setCursorPosition(1);
        } else {
            QTest::mousePress(control, Qt::LeftButton, {}, middle(control));
        }

        // A held row's changes come within its long-press time.
        unrelatedChanges(w.f, 50, QStringLiteral("clips"), 3, 4, 2,
                         aspect::moderation | aspect::community | aspect::people | aspect::session,
                         field ? 250 : 8);
        QVERIFY(control);

        if (field) {
            QVERIFY(field->hasFocus());
            QCOMPARE(field->text(), QString("al"));
            QCOMPARE(field->cursorPosition(), 1);
            QCOMPARE(w.find<QLabel>("members-shown")->text(), QString("1 shown"));
        } else {
            QTest::mouseRelease(control, Qt::LeftButton, {}, middle(control));
            QVERIFY(w.waitKey("ss-members-page"));
        }
    }

    void screensShowWhatConcernsThem_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("entries: the open reports") << "reports";
        QTest::newRow("members: a new member") << "member";
    }
    void screensShowWhatConcernsThem() {
        QFETCH(QString, change);
        ConsoleWorld w;
        w.staff("moderator", {"history.view", "reports.view"});
        w.f.account.on("GET", "/api/mod/members", HttpAnswer::json(Body{{"members", standing()}}));
        if (change == u"reports") {
            w.show(new ServerSettingsScreen(w.state(), servers.front()));
            QVERIFY(!w.find<CountBadge>("ss-count-reports"));
            w.state().reportsOpen = 3;
            Q_EMIT w.state().changed(aspect::moderation);
            drainUi(&w.f.clock);
            auto* badge = w.find<CountBadge>("ss-count-reports");
            QVERIFY(badge && badge->isVisible());
            QCOMPARE(badge->text(), QString("3"));
        } else {
            w.show(new _MembersPage(w.state()));
            QVERIFY(waitFor([&] { return w.find<QWidget>("ss-member-8") != nullptr; }, w.f.clock));
            QVERIFY(!w.find<QWidget>("ss-member-77"));
            List more = standing();
            more.append(Body{{"zulip_user_id", 77}, {"full_name", "Nell"}, {"role", "member"}});
            w.f.account.on("GET", "/api/mod/members", HttpAnswer::json(Body{{"members", more}}));
            w.state().refreshStanding();
            QVERIFY(waitFor([&] { return w.find<QWidget>("ss-member-77") != nullptr; }, w.f.clock));
        }
    }

    // The avatars of the members' and the bans' rows show the presence of now.
    void rowAvatarsFollowThePresence_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("row");
        QTest::addColumn<qint64>("user");
        QTest::newRow("members") << "members"
                                 << "ss-member-8" << qint64(8);
        QTest::newRow("bans") << "bans"
                              << "ban-31" << qint64(5);
    }
    void rowAvatarsFollowThePresence() {
        QFETCH(QString, page);
        QFETCH(QString, row);
        QFETCH(qint64, user);
        ConsoleWorld w;
        w.staff("moderator", {"history.view"});
        w.f.account.on("GET", "/api/mod/members", HttpAnswer::json(Body{{"members", standing()}}));
        w.f.account.on("GET", bansPath,
                       HttpAnswer::json(Body{{"bans", List{Body{{"id", 31},
                                                                {"zulip_user_id", 5},
                                                                {"full_name", "Vex"},
                                                                {"action", "NETWORK_BAN"}}}}}));
        if (page == u"members")
            w.show(new _MembersPage(w.state()));
        else
            w.show(new _BansPage(w.state()));
        QVERIFY(waitFor([&] { return w.find<QWidget>(row) != nullptr; }, w.f.clock));
        drainUi(&w.f.clock);
        const QPointer<PersonAvatar> avatar = w.find<QWidget>(row)->findChild<PersonAvatar*>();
        QVERIFY(avatar);
        QCOMPARE(avatar->dot()->presence(), QStringLiteral("offline"));
        w.state().liveInApp.insert(user);
        Q_EMIT w.state().changed(aspect::people);
        drainUi(&w.f.clock);
        QVERIFY(avatar);
        QCOMPARE(avatar->dot()->presence(), QStringLiteral("active"));
    }

    void capabilitiesOfARole() {
        const Body map{{"reports.view", "helper"}, {"ip.restrict", "administrator"}, {"odd", 3}};
        QCOMPARE(capabilitiesAddedBy(map, "helper"), QStringList{"reports.view"});
        QCOMPARE(capabilitiesAddedBy(map, "owner"), QStringList{});
    }

    void bans() {
        ConsoleWorld w;
        w.staff("moderator", {"history.view"});
        w.f.account.enqueue(
            "GET", bansPath,
            HttpAnswer::json(Body{{"bans", List{Body{{"id", 31},
                                                     {"zulip_user_id", 5},
                                                     {"full_name", "Vex"},
                                                     {"action", "NETWORK_BAN"},
                                                     {"permanent", 1},
                                                     {"issued_by_label", "anticheat"}},
                                                Body{{"id", 32},
                                                     {"zulip_user_id", 6},
                                                     {"action", "TEMPORARY_RESTRICTION"},
                                                     {"expires_at", 1767225600000LL}}}}}));
        w.f.account.enqueue("GET", bansPath, HttpAnswer::json(Body{{"message", "down"}}, 503));
        w.f.account.on("GET", bansPath, HttpAnswer::json(Body{{"bans", "nope"}}));
        auto* page = w.show(new _BansPage(w.state()));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(w.shows(w.find<QWidget>("ban-31"), "Banned permanently"));
        QVERIFY(w.shows(w.find<QWidget>("ban-31"), "No reason given"));
        QVERIFY(w.shows(w.find<QWidget>("ban-32"), "User 6"));
        QCOMPARE(w.f.account.requestsTo("GET", bansPath).first().query.toString(), QString("q="));
        QVERIFY(w.save("server_settings_bans_list"));

        // A failure shows inline and keeps the list.
        w.find<QLineEdit>("bans-search")->setText(" a b&c ");
        w.click("bans-search-go");
        QVERIFY(waitFor([&] { return w.find<QLabel>("bans-error")->isVisible(); }, w.f.clock));
        QVERIFY(w.find<QWidget>("ban-31"));
        const HttpRecord last = w.f.account.requestsTo("GET", bansPath).last();
        QCOMPARE(last.query.queryItems(QUrl::FullyDecoded).size(), 1);
        QCOMPARE(last.query.queryItemValue("q", QUrl::FullyDecoded), QString("a b&c"));
        w.click("bans-search-go");
        QVERIFY(waitFor([&] { return !w.find<QLabel>("bans-error")->isVisible(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("bans-empty")->text(), QString("No bans match."));
        QVERIFY(!w.find<QWidget>("ban-31"));
    }

    // Tapping a ban opens its sheet: revoking sends the revoke request and
    // reloads the list with the search as it stands; "Done" sends nothing.
    void tappingABan_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("revokes");
        QTest::addColumn<int>("reloads");
        QTest::newRow("Revoke Ban") << "revoke-ban" << 1 << 1;
        QTest::newRow("Done") << "revoke-done" << 0 << 0;
    }
    void tappingABan() {
        QFETCH(QString, press);
        QFETCH(int, revokes);
        QFETCH(int, reloads);
        const QString revokePath = QStringLiteral("/api/mod/actions/31/revoke");
        ConsoleWorld w;
        w.staff("moderator", {"history.view", "action.revoke"});
        w.f.account.on("GET", bansPath,
                       HttpAnswer::json(Body{{"bans", List{Body{{"id", 31},
                                                                {"zulip_user_id", 5},
                                                                {"full_name", "Vex"},
                                                                {"action", "NETWORK_BAN"},
                                                                {"permanent", true}}}}}));
        w.f.account.on("POST", revokePath, HttpAnswer::json(Body{{"ok", true}}));
        auto* page = w.show(new _BansPage(w.state()));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        w.find<QLineEdit>("bans-search")->setText(" vex ");
        const qsizetype loads = w.count("GET", bansPath);
        const qsizetype standing = w.count("GET", "/api/mod/members");
        QStringList toasts;
        connect(w.toasts, &ToastHost::shown, w.toasts,
                [&toasts](const QString& text) { toasts.append(text); });
        w.click("ban-31");
        w.waitKey(press);
        w.click(press);
        QVERIFY(waitFor([&] { return !w.overlayOpen(); }, w.f.clock));
        if (reloads) {
            QVERIFY(waitFor([&] { return w.count("GET", bansPath) > loads; }, w.f.clock));
        }
        drainUi(&w.f.clock);
        const QList<HttpRecord> sent = w.f.account.requestsTo("POST", revokePath);
        QCOMPARE(sent.size(), revokes);
        QCOMPARE(w.count("GET", bansPath), loads + reloads);
        if (!revokes) return;
        QCOMPARE(sent.first().json().toObject(),
                 (Body{{"reason", "Ban revoked from Server Settings"}}));
        QVERIFY(w.count("GET", "/api/mod/members") > standing);
        QCOMPARE(w.f.account.requestsTo("GET", bansPath)
                     .last()
                     .query.queryItemValue("q", QUrl::FullyDecoded),
                 QString("vex"));
        QVERIFY(toasts.contains("Vex's ban was revoked."));
    }
};

ZENDREL_TEST_MAIN(TestServerSettings)

}  // namespace test_server_settings

#include "test_server_settings.moc"
