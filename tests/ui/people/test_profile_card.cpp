// The profile card over the real state and the loopback services: what it
// offers whom, its friend, block and staff actions, its two forms, and the
// one way of opening a direct conversation.
#include "support/test_main.h"
#include "ui/chat/composer.h"
#include "ui/common/home_routes.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/person_views.h"
#include "ui/common/titled_page.h"
#include "ui/home_world.h"
#include "ui/kit/toast_host.h"
#include "ui/people/profile_card.h"
#include "ui/unrelated_changes.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace test_profile_card {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The read of my friend lists, which relation() answers anew each time it is called. The friend
// actions are POSTs to paths below this one.
const QString friendsPath = QStringLiteral("/api/friends");

// One entry of a friend list in the service's JSON form, which relation() also hands to
// FriendLists::fromJson.
QJsonObject person(qint64 id, const QString& name) {
    return QJsonObject{{"user_id", id}, {"full_name", name}};
}

// Reduces entries to their keys so that a test can compare the whole list at once, order included.
// An entry without a key becomes "-", so its position is checked too: theMenu expects one between
// copying the name and blocking.
QStringList keysOf(const QList<CardEntry>& entries) {
    QStringList out;
    for (const CardEntry& e : entries) out.append(e.key.isEmpty() ? QStringLiteral("-") : e.key);
    return out;
}

// The home screen with the service answers a profile card needs, plus setters for my relation to
// Mira and my own staff standing. The setters write the state directly and announce nothing. A
// test that uses them before open() needs no more, but with a card already up it must call
// notify() before looking at the card again.
struct CardWorld : HomeWorld {
    explicit CardWorld(int width = 1100) : HomeWorld(width, 720) {
        // Each of the five actions succeeds by default, so a test that clicks one needs no setup.
        // A test that wants a failure registers another answer for the same path before the click,
        // as friendButtons does.
        for (const char* op : {"request", "accept", "remove", "block", "unblock"}) {
            f.account.on("POST", QStringLiteral("/api/friends/") + QLatin1String(op),
                         HttpAnswer::json(QJsonObject{{"ok", true}}));
        }
        // The moderation member list is answered with no members. Where a test needs someone's
        // role or standing, it writes that into the state itself.
        f.account.on("GET", QStringLiteral("/api/mod/members"),
                     HttpAnswer::json(QJsonObject{{"members", QJsonArray{}}}));
        // Starts out with no relation, which also registers the first answer to the friend list
        // read.
        relation(std::nullopt);
    }
    // Mira's relation to me, in the state and as the service answers it.
    void relation(const std::optional<QString>& r) {
        // With no relation, lists keeps its default value and the JSON still carries all four
        // lists, each empty.
        FriendLists lists;
        QJsonObject json{{"ok", true},
                         {"friends", QJsonArray()},
                         {"incoming", QJsonArray()},
                         {"outgoing", QJsonArray()},
                         {"blocked", QJsonArray()}};
        // Maps a relation name to the list that holds it, so "pending_in" goes to "incoming". The
        // four names here are the ones a caller may pass: another name would give an empty field
        // and put Mira in none of the lists.
        const QHash<QString, QString> field{{"accepted", "friends"},
                                            {"pending_in", "incoming"},
                                            {"pending_out", "outgoing"},
                                            {"blocked", "blocked"}};
        if (r) {
            // Replaces the empty list of that field with one holding Mira alone. The state is then
            // parsed from the same JSON that the service will answer, so the two cannot disagree.
            json.insert(field.value(*r), QJsonArray{person(mira, QStringLiteral("Mira Chen"))});
            lists = FriendLists::fromJson(json);
        }
        // The state and the answer change together. If only the state changed, a later read of the
        // lists would bring the old relation back.
        state().friends = lists;
        f.account.on("GET", friendsPath, HttpAnswer::json(json));
    }
    // Makes Ada, the signed-in user, a moderator with this role and just these capabilities. The
    // whole profile is replaced, so a second call does not add to the first.
    void staff(const QString& role, const QStringList& capabilities) {
        ModMe m;
        m.userId = ada;
        m.role = role;
        for (const QString& c : capabilities) m.capabilities.insert(c);
        state().modMe = m;
    }
    // Opens the card of userId from the home screen and waits until it shows.
    ProfileBody* open(qint64 userId, QWidget* from = nullptr) {
        // The card is opened from the home screen unless a test names another widget, such as the
        // page or button it should belong to. The result is found by its object name, "profile-"
        // and the user id, so callers check it for null before use.
        showProfile(from ? from : home(), state(), userId);
        drain();
        return shown<ProfileBody>(QStringLiteral("profile-") + QString::number(userId));
    }
    QString toast() {
        ToastHost* host = ToastHost::of(home());
        // No toast host gives an empty text, so a wait for a certain toast goes on waiting instead
        // of crashing.
        return host ? host->currentText() : QString();
    }
    // Counts over the whole life of the world. A test that clicks twice compares with the running
    // total, not with the requests since the last check.
    int posts(const QString& path) const { return int(f.account.requestsTo("POST", path).size()); }
    // Clicks the card's more button and leaves the menu open, so tests also call it just to reach
    // an entry and ignore the result. It lists push buttons alone and is empty when no menu shows.
    QStringList menuKeys() {
        click(QStringLiteral("profile-more"));
        QStringList out;
        if (QWidget* menu = shown(QStringLiteral("profile-menu"))) {
            for (auto* b : menu->findChildren<QPushButton*>()) out.append(b->objectName());
        }
        return out;
    }
};

// A table of the two layouts by window width.
void bothLayouts() {
    // The two widths lie on either side of 840, the width at which the tests below expect the
    // layout to change.
    QTest::addColumn<int>("width");
    QTest::newRow("wide") << 1100;
    QTest::newRow("narrow") << 420;
}

}  // namespace

// Qt Test runs the private slots, and a slot ending in _data fills the table for the slot it is
// named after, which then runs once per row. Each test builds its own CardWorld, so state,
// requests and toasts do not carry over from one row to the next.
class TestProfileCard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other slots, so the theme is in place before the first world builds its
    // widgets.
    void initTestCase() { useHomeTheme(); }

    // Each row sets my role and capabilities against the other person's role and standing, and
    // lists the expected buttons in order. Two conditions work together: a capability for the
    // button and, for buttons other than the mod view, a higher rank than theirs. An empty
    // rolesLabel means the label is not checked.
    void staffButtons_data() {
        QTest::addColumn<QString>("myRole");  // empty: no moderator profile
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("theirRole");
        QTest::addColumn<QString>("standing");  // a key of a running timeout or ban
        QTest::addColumn<qint64>("whom");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("rolesLabel");

        // One capability for each kind of staff button. Rows that pass the full set show what
        // rank, standing or the person takes away.
        const QStringList all{"roles.grant", "history.view", "action.mute", "action.kick",
                              "action.network_ban"};
        // The capabilities of this row never reach the state: staffButtons() skips staff() when
        // myRole is empty.
        QTest::newRow("not staff") << QString() << all << "member" << QString() << qint64(mira)
                                   << QStringList() << QString();
        QTest::newRow("over a member, every capability")
            << "administrator" << all << "member" << QString() << qint64(mira)
            << QStringList{"profile-roles", "profile-modview", "profile-timeout", "profile-kick",
                           "profile-ban"}
            << "Roles: Member";
        // The removal takes the place of the timeout button, so there are still five keys.
        QTest::newRow("a running timeout offers its removal")
            << "administrator" << all << "moderator"
            << "timed_out_until" << qint64(mira)
            << QStringList{"profile-roles", "profile-modview", "profile-untimeout", "profile-kick",
                           "profile-ban"}
            << "Roles: Moderator";
        // Here nothing takes the place of the missing button, so four keys remain. The label also
        // shows that a role's title is not simply its key: senior_moderator reads "Head
        // Moderator".
        QTest::newRow("a running ban offers no ban")
            << "administrator" << all << "senior_moderator"
            << "banned_until" << qint64(mira)
            << QStringList{"profile-roles", "profile-modview", "profile-timeout", "profile-kick"}
            << "Roles: Head Moderator";
        // Roles, timeout, kick and ban all need a higher rank than the other person's. The mod
        // view needs just history.view, so it is what remains among equals.
        QTest::newRow("equal rank: only the mod view")
            << "moderator" << all << "moderator" << QString() << qint64(mira)
            << QStringList{"profile-modview"} << QString();
        // The kick capability is held, but an equal rank blocks its use, and without history.view
        // the mod view goes too.
        QTest::newRow("equal rank without history: nothing")
            << "moderator" << QStringList{"action.kick"} << "moderator" << QString() << qint64(mira)
            << QStringList() << QString();
        QTest::newRow("a higher rank: only the mod view")
            << "moderator" << all << "owner" << QString() << qint64(mira)
            << QStringList{"profile-modview"} << QString();
        // A helper still outranks a member, so a single capability gives a single button.
        QTest::newRow("kick alone")
            << "helper" << QStringList{"action.kick"} << "member" << QString() << qint64(mira)
            << QStringList{"profile-kick"} << QString();
        // Even an owner with the full set of capabilities gets no staff buttons on their own card.
        QTest::newRow("my own card")
            << "owner" << all << "owner" << QString() << qint64(ada) << QStringList() << QString();
    }
    void staffButtons() {
        QFETCH(QString, myRole);
        QFETCH(QStringList, capabilities);
        QFETCH(QString, theirRole);
        QFETCH(QString, standing);
        QFETCH(qint64, whom);
        QFETCH(QStringList, keys);
        QFETCH(QString, rolesLabel);
        CardWorld w;
        if (!myRole.isEmpty()) w.staff(myRole, capabilities);
        QJsonObject entry{{"role", theirRole}};
        // The key names the kind of standing and its value is the end time, which has to lie ahead
        // for the timeout or ban to count as running.
        if (!standing.isEmpty()) entry.insert(standing, "2030-01-01T00:00:00Z");
        w.state().memberStanding.insert(whom, entry);

        // The rule is checked first on the plain list, where order and labels are easy to compare.
        // The card is then checked just for having the same buttons.
        const QList<CardEntry> entries = staffButtonsFor(w.state(), whom);
        QCOMPARE(keysOf(entries), keys);
        // A mismatch in the keys has already ended the test above, so first() is not reached with
        // an empty list. The rows with a label are those where the roles button comes first.
        if (!rolesLabel.isEmpty()) QCOMPARE(entries.first().label, rolesLabel);
        // The card shows the same buttons, under a divider only when there are any.
        ProfileBody* card = w.open(whom);
        QVERIFY(card);
        QWidget* row = card->findChild<QWidget*>(QStringLiteral("profile-staff"));
        QCOMPARE(row != nullptr, !keys.isEmpty());
        for (const QString& key : keys)
            QVERIFY2(card->findChild<QPushButton*>(key), qPrintable(key));
        // The label names the person. The fixed name works because the rows that expect a kick
        // button are all about Mira.
        if (keys.contains("profile-kick")) {
            QCOMPARE(card->findChild<QPushButton*>("profile-kick")->text(),
                     QStringLiteral("Kick Mira Chen"));
        }
    }

    void aStaffButtonClosesTheCardAndOpensItsSheet() {
        CardWorld w;
        w.staff("administrator", {"action.kick"});
        QVERIFY(w.open(mira));
        w.click(QStringLiteral("profile-kick"));
        // Mira's user id is 3, hence the object name. The card has to be gone before the sheet is
        // examined, or topOverlay() could be the card itself.
        QVERIFY(!w.shown(QStringLiteral("profile-3")));
        QWidget* sheet = w.topOverlay();
        QVERIFY(sheet);
        QVERIFY(sheet->findChild<QWidget*>(QStringLiteral("mod-confirm")));
    }

    // Each relation offers at most one friend button. The row gives its label, the request it must
    // send and the toast that follows.
    void friendButtons_data() {
        QTest::addColumn<QString>("relation");  // empty: none
        QTest::addColumn<QString>("key");       // empty: no button
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("toast");

        // The requests about an existing relation name the person by user id. The new friend
        // request in the first row uses the email address instead.
        const QJsonObject byId{{"user_id", mira}};
        QTest::newRow("none") << QString() << "profile-add-friend"
                              << "Add Friend"
                              << "/api/friends/request"
                              << QJsonObject{{"email", "mira@zendrel.test"}} << false
                              << "Friend request sent to Mira Chen.";
        QTest::newRow("accepted") << "accepted"
                                  << "profile-unfriend"
                                  << "Remove Friend"
                                  << "/api/friends/remove" << byId << false
                                  << "Mira Chen is no longer your friend.";
        QTest::newRow("pending in")
            << "pending_in"
            << "profile-accept"
            << "Accept Friend Request"
            << "/api/friends/accept" << byId << false << "You and Mira Chen are friends now.";
        // Cancelling my own request uses the same path and body as removing a friend; the label
        // and the toast are what differ.
        QTest::newRow("pending out")
            << "pending_out"
            << "profile-cancel-request"
            << "Friend Request Sent: Cancel"
            << "/api/friends/remove" << byId << false << "Friend request cancelled.";
        // The toast is the error text from the service's answer, not the usual sentence about the
        // friend.
        QTest::newRow("a failure is toasted instead")
            << "accepted"
            << "profile-unfriend"
            << "Remove Friend"
            << "/api/friends/remove" << byId << true << "Slow down.";
        // The columns after the relation stay empty because friendButtons() returns as soon as it
        // has seen that no button is there.
        QTest::newRow("blocked") << "blocked" << QString() << QString() << QString()
                                 << QJsonObject() << false << QString();
    }
    void friendButtons() {
        QFETCH(QString, relation);
        QFETCH(QString, key);
        QFETCH(QString, label);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(bool, fails);
        QFETCH(QString, toast);
        CardWorld w;
        // The table holds plain strings, so an empty one stands for having no relation.
        w.relation(relation.isEmpty() ? std::nullopt : std::optional<QString>(relation));
        ProfileBody* card = w.open(mira);
        QVERIFY(card);
        // Looks for all four buttons and not just the expected one, so a second button left on the
        // card fails the test. With an empty key all four must be missing.
        for (const char* k : {"profile-add-friend", "profile-unfriend", "profile-accept",
                              "profile-cancel-request"}) {
            QCOMPARE(card->findChild<QPushButton*>(k) != nullptr, key == QLatin1String(k));
        }
        if (key.isEmpty()) return;
        QCOMPARE(card->findChild<QPushButton*>(key)->text(), label);
        // Takes the place of the default success for this path, and so must come before the click.
        if (fails) {
            w.f.account.on(
                "POST", path,
                HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Slow down."}}, 429));
        }
        w.click(key);
        // The answer arrives after the click has returned, so the toast is awaited. Once it shows,
        // the request has been made and can be counted.
        QVERIFY(waitFor([&] { return w.toast() == toast; }, w.f.clock));
        QCOMPARE(w.posts(path), 1);
        QCOMPARE(w.f.account.requestsTo("POST", path).first().json().toObject(), body);
        // No confirmation and no busy state: the card stays open.
        QVERIFY(w.shown(QStringLiteral("profile-3")));
    }

    // Ada gets staff rights and an open conversation on purpose. On another person's card these
    // would bring staff buttons and a mention entry, so their absence here comes from the card
    // being her own.
    void theCardForOneself() {
        CardWorld w;
        w.staff("owner", {"roles.grant", "history.view", "action.kick"});
        w.state().narrow = DmNarrow({mira});
        ProfileBody* card = w.open(ada);
        QVERIFY(card);
        // card() is true in the wide layout and false in the narrow one, as
        // wideIsAPopoverAndNarrowASheet shows.
        QVERIFY(card->card());
        for (const char* k : {"profile-message", "profile-add-friend", "profile-staff"})
            QVERIFY2(!card->findChild<QWidget*>(k), k);
        QCOMPARE(card->findChild<SpanLabel*>("profile-name")->span().text(),
                 QStringLiteral("Ada Lovelace"));
        // Mention, block and report are left out for oneself. The call also leaves the menu open,
        // which the next click depends on.
        QCOMPARE(w.menuKeys(), (QStringList{"profile-copy-id", "profile-copy-name"}));
        w.click(QStringLiteral("profile-copy-id"));
        // Ada's user id is 1, and the clipboard holds the bare number as text.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1"));
        QCOMPARE(w.toast(), QStringLiteral("User ID copied"));
        QVERIFY(w.shown(QStringLiteral("profile-1")));
    }

    // Checks two separate influences on the menu: an open conversation adds the mention at the
    // front, and a block swaps profile-block for profile-unblock. Other relations leave the
    // entries as they are, as the friend row shows.
    void theMenu_data() {
        QTest::addColumn<bool>("conversationOpen");
        QTest::addColumn<QString>("relation");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("in a conversation")
            << true << QString()
            << QStringList{"profile-mention", "profile-copy-id", "profile-copy-name", "-",
                           "profile-block",   "profile-report"};
        QTest::newRow("no conversation: no mention")
            << false << "accepted"
            << QStringList{"profile-copy-id", "profile-copy-name", "-", "profile-block",
                           "profile-report"};
        QTest::newRow("blocked: unblock") << false << "blocked"
                                          << QStringList{"profile-copy-id", "profile-copy-name",
                                                         "-", "profile-unblock", "profile-report"};
    }
    void theMenu() {
        QFETCH(bool, conversationOpen);
        QFETCH(QString, relation);
        QFETCH(QStringList, keys);
        CardWorld w;
        // Clears the conversation first, so the row alone decides whether one is open.
        w.state().narrow.reset();
        // The open conversation is with Tomas while the entries are for Mira, so the mention does
        // not depend on her taking part in it.
        if (conversationOpen) w.state().narrow = DmNarrow({tomas});
        w.relation(relation.isEmpty() ? std::nullopt : std::optional<QString>(relation));
        QCOMPARE(keysOf(moreEntriesFor(w.state(), mira)), keys);
    }

    void blockingAsksFirstAndUnblockingDoesNot() {
        CardWorld w;
        QVERIFY(w.open(mira));
        // Called just to open the menu.
        w.menuKeys();
        w.click(QStringLiteral("profile-block"));
        QWidget* dialog = w.topOverlay();
        QVERIFY(dialog && dialog->findChild<QWidget*>(QStringLiteral("confirm-block")));
        QVERIFY(w.save(QStringLiteral("profile_card_block_confirm")));
        w.click(QStringLiteral("confirm-block"));
        QVERIFY(
            waitFor([&] { return w.toast() == QStringLiteral("Mira Chen blocked."); }, w.f.clock));
        // Nothing was clicked in the dialog before confirm-block, so the single request comes from
        // the confirmation.
        QCOMPARE(w.posts("/api/friends/block"), 1);
        QVERIFY(w.shown(QStringLiteral("profile-3")));
        // Moves the clock on by a toast's display time, so the first toast does not linger into
        // the next steps.
        w.f.clock.advance(ToastHost::displayMs);

        // Cancelling the question blocks nobody.
        w.relation(std::nullopt);
        // With the relation back to none and the card told of it, the menu can offer blocking a
        // second time.
        w.notify();
        w.menuKeys();
        w.click(QStringLiteral("profile-block"));
        // Closes the question without pressing either of its buttons.
        OverlayRoute::topOf(w.app.get())->close();
        w.drain();
        // Still the one request from the first half, since posts() counts over the whole test.
        QCOMPARE(w.posts("/api/friends/block"), 1);

        w.relation(QStringLiteral("blocked"));
        w.notify();
        // A blocked person gets no friend button, as in the last row of friendButtons.
        QVERIFY(!w.shown(QStringLiteral("profile-unfriend")));
        w.menuKeys();
        w.click(QStringLiteral("profile-unblock"));
        // No dialog is answered between the click and the toast, so unblocking goes straight to
        // the service.
        QVERIFY(waitFor([&] { return w.toast() == QStringLiteral("Mira Chen is unblocked."); },
                        w.f.clock));
        QCOMPARE(w.posts("/api/friends/unblock"), 1);
    }

    // A staff role normally gives a staff chip and a name style gives a rank chip. The exception
    // is an owner whose rank colour is OWNER: the rank chip then stands alone. With neither, the
    // list of roles is not built at all.
    void rolesAndBadges_data() {
        QTest::addColumn<QString>("staffRole");
        QTest::addColumn<QString>("rankColor");
        QTest::addColumn<bool>("staffChip");
        QTest::addColumn<bool>("rankChip");
        QTest::newRow("owner with the owner rank") << "owner"
                                                   << "OWNER" << false << true;
        QTest::newRow("owner with another rank") << "owner"
                                                 << "GOLD" << true << true;
        QTest::newRow("moderator without a rank") << "moderator" << QString() << true << false;
        QTest::newRow("neither") << QString() << QString() << false << false;
    }
    void rolesAndBadges() {
        QFETCH(QString, staffRole);
        QFETCH(QString, rankColor);
        QFETCH(bool, staffChip);
        QFETCH(bool, rankChip);
        CardWorld w;
        if (!staffRole.isEmpty()) w.state().staffRoles.insert(brisko, staffRole);
        if (!rankColor.isEmpty()) {
            w.state().nameStyles.insert(
                brisko, NameStyle{QStringLiteral("vip"), QStringLiteral("VIP"), rankColor,
                                  std::nullopt, std::nullopt});
        }
        // Builds a badge that differs from the others by its key, which is what the test reads
        // back.
        const auto badge = [](const QString& key) {
            MemberBadge b;
            b.key = key;
            b.label = key.toUpper();
            b.glyph = QStringLiteral("star");
            return b;
        };
        w.state().badges.insert(brisko, {badge("a"), badge("b"), badge("c")});
        // Five entries, two more than the card is expected to show, so "f" and "g" must fall away.
        w.state().showcases.insert(brisko,
                                   {badge("c"), badge("d"), badge("e"), badge("f"), badge("g")});
        ProfileBody* card = w.open(brisko);
        QVERIFY(card);
        QWidget* roles = card->findChild<QWidget*>(QStringLiteral("profile-roles-list"));
        QCOMPARE(roles != nullptr, staffChip || rankChip);
        if (roles) {
            QCOMPARE(roles->findChild<QLabel*>("profile-staff-role") != nullptr, staffChip);
            QCOMPARE(roles->findChild<RankBadge*>() != nullptr, rankChip);
        }
        // Three badges, then the first three showcase entries; "c" is in both.
        QStringList shown;
        for (auto* chip :
             card->findChild<QWidget*>("profile-badges")->findChildren<MemberBadgeChip*>())
            shown.append(chip->badge().key);
        // "c" appears twice because the two sources are joined without removing duplicates: a, b,
        // c from the badges, then c, d, e from the showcase.
        QCOMPARE(shown, (QStringList{"a", "b", "c", "c", "d", "e"}));
    }

    void wideIsAPopoverAndNarrowASheet() {
        {
            CardWorld w;
            // The wide card is given something for each optional part: a game, a staff role, a
            // rank, a status, staff buttons and a friend request to accept.
            w.state().liveGames.insert(mira, QStringLiteral("DayZ"));
            w.state().staffRoles.insert(mira, QStringLiteral("moderator"));
            w.state().nameStyles.insert(
                mira, NameStyle{QStringLiteral("vip"), QStringLiteral("VIP"),
                                QStringLiteral("AQUA"), QStringLiteral("AQUA"), std::nullopt});
            w.state().snapshot->statuses.insert(
                mira, UserStatus{QStringLiteral("Raiding tonight"), {}, {}, false});
            w.staff("administrator", {"history.view", "action.kick", "action.mute"});
            w.relation(QStringLiteral("pending_in"));
            // Written past the state's operations: the member list already on
            // screen is told, so the picture shows one state.
            Q_EMIT w.state().changed(aspect::people | aspect::community | aspect::moderation);
            // Opened from a button in the rail, not from the home screen as a whole.
            ProfileBody* card = w.open(mira, w.shown(QStringLiteral("rail-dms")));
            QVERIFY(card && card->card());
            QCOMPARE(card->findChild<QLabel*>("profile-presence-text")->text(),
                     QStringLiteral("Online"));
            // The member list behind the card must agree with it: its dot is "active" where the
            // card says "Online".
            auto* row = w.shown(QStringLiteral("member-") + QString::number(mira));
            QVERIFY(row);
            QCOMPARE(row->findChild<PresenceDot*>()->presence(), QStringLiteral("active"));
            QCOMPARE(OverlayRoute::holding(card)->barrierLabel(), QStringLiteral("Close profile"));
            // The popover has a fixed width of 300, independent of the 1100 of the window.
            QCOMPARE(w.topOverlay()->width(), 300);
            QVERIFY(card->findChild<QWidget*>("profile-banner"));
            QCOMPARE(card->findChild<QLabel*>("profile-game")->text(),
                     QStringLiteral("Playing on DayZ"));
            QCOMPARE(card->findChild<QLabel*>("profile-status")->text(),
                     QStringLiteral("Raiding tonight"));
            QVERIFY(w.save(QStringLiteral("profile_card_wide")));
        }
        {
            CardWorld w(420);
            w.relation(QStringLiteral("accepted"));
            ProfileBody* card = w.open(brisko);
            // The same body serves both layouts. In the narrow one card() is false and the banner
            // is missing, while the presence line is still there.
            QVERIFY(card && !card->card());
            QVERIFY(!card->findChild<QWidget*>("profile-banner"));
            QCOMPARE(card->findChild<QLabel*>("profile-presence-text")->text(),
                     QStringLiteral("Online"));
            QVERIFY(w.save(QStringLiteral("profile_card_narrow")));
        }
    }

    void anUnknownUserIsSomeone() {
        CardWorld w;
        ProfileBody* card = w.open(404);
        QVERIFY(card);
        QCOMPARE(card->findChild<SpanLabel*>("profile-name")->span().text(),
                 QStringLiteral("Someone"));
        QCOMPARE(card->findChild<QLabel*>("profile-presence-text")->text(),
                 QStringLiteral("Offline"));
        QVERIFY(card->findChild<QWidget*>("profile-add-friend"));
    }

    void theCardFollowsTheState() {
        CardWorld w;
        ProfileBody* card = w.open(mira);
        QVERIFY(card->findChild<QWidget*>("profile-add-friend"));
        w.relation(QStringLiteral("accepted"));
        // relation() only writes the state; this is what makes the open card take it up.
        w.notify();
        QVERIFY(w.shown(QStringLiteral("profile-unfriend")));
        QVERIFY(!w.shown(QStringLiteral("profile-add-friend")));
    }

    // The first column picks the branch that changes the state, and the second names the widget
    // that must show afterwards.
    void aChangeUpdatesItsPartAndKeepsTheOthers_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shows");
        QTest::newRow("presence") << "presence"
                                  << "profile-presence-text";
        QTest::newRow("game") << "game"
                              << "profile-game";
        QTest::newRow("status") << "status"
                                << "profile-status";
        QTest::newRow("staff role") << "role"
                                    << "profile-staff-role";
        QTest::newRow("badge") << "badge"
                               << "profile-badges";
        QTest::newRow("friendship") << "friend"
                                    << "profile-unfriend";
        QTest::newRow("staff buttons") << "staff"
                                       << "profile-kick";
    }
    void aChangeUpdatesItsPartAndKeepsTheOthers() {
        QFETCH(QString, change);
        QFETCH(QString, shows);
        CardWorld w;
        ProfileBody* card = w.open(mira);
        QVERIFY(card);
        // Used by the presence row alone, to prove that the text really changed.
        const QString before = w.shown<QLabel>(QStringLiteral("profile-presence-text"))->text();
        // The keyboard's focus on one of its controls.
        const QPointer<QPushButton> message =
            w.shown<QPushButton>(QStringLiteral("profile-message"));
        const QPointer<QWidget> more = w.shown(QStringLiteral("profile-more"));
        QVERIFY(message && more);
        // A widget has the focus only while its window is active, so the window comes first.
        w.app->activateWindow();
        message->setFocus();
        QVERIFY(message->hasFocus());
        // A QPointer turns null when its widget is deleted. If the card were rebuilt as a whole,
        // these would be null even though new widgets had the same names.
        const QPointer<QWidget> name = w.shown(QStringLiteral("profile-name"));
        const QPointer<QWidget> avatar = w.shown(QStringLiteral("profile-avatar"));

        AppState& s = w.state();
        // Presence goes in as a batch with the current time, converted from milliseconds to the
        // whole seconds that Presence takes. The other branches write the state directly.
        if (change == u"presence") {
            // Idle until now.
            applyBatch(s, PresenceChanged{mira, Presence{w.f.clock.nowMs() / 1000, 0}});
        } else if (change == u"game") {
            s.liveGames.insert(mira, QStringLiteral("DayZ"));
        } else if (change == u"status") {
            s.snapshot->statuses.insert(
                mira, UserStatus{QStringLiteral("Raiding tonight"), {}, {}, false});
        } else if (change == u"role") {
            s.staffRoles.insert(mira, QStringLiteral("moderator"));
        } else if (change == u"badge") {
            MemberBadge b;
            b.key = QStringLiteral("early");
            b.label = QStringLiteral("EARLY");
            b.glyph = QStringLiteral("star");
            s.badges.insert(mira, {b});
        } else if (change == u"friend") {
            w.relation(QStringLiteral("accepted"));
        } else {
            // The staff row ends up here, as would a new row whose name has no branch of its own.
            w.staff(QStringLiteral("administrator"), {"action.kick"});
        }
        // The direct writes above announce nothing, so without this the card would keep its old
        // content.
        w.notify();

        QVERIFY2(w.shown(shows), qPrintable(shows));
        if (change == u"presence") {
            QCOMPARE(before, QStringLiteral("Idle"));
            QCOMPARE(w.shown<QLabel>(QStringLiteral("profile-presence-text"))->text(),
                     QStringLiteral("Online"));
        }
        // The rest of the card is the same widgets, the focus where it was.
        QVERIFY(message && more && name && avatar);
        QVERIFY(message->isVisible() && more->isVisible());
        QVERIFY(message->hasFocus());
        // Looks the widget up again by name and compares the pointers, so an equal-looking
        // replacement beside the old widget would also fail.
        QCOMPARE(w.shown(QStringLiteral("profile-name")), name.data());
        QCOMPARE(w.shown(QStringLiteral("profile-avatar")), avatar.data());
    }

    void sendMessageOpensTheConversation_data() { bothLayouts(); }
    void sendMessageOpensTheConversation() {
        QFETCH(int, width);
        CardWorld w(width);
        QVERIFY(w.open(tomas));
        w.click(QStringLiteral("profile-message"));
        // Waits for the state to hold the conversation with Tomas, then checks the screen after a
        // drain.
        QVERIFY(
            waitFor([&] { return w.state().narrow == std::optional<Narrow>(DmNarrow({tomas})); },
                    w.f.clock));
        w.drain();
        QVERIFY(w.state().showingDms);
        // Tomas has user id 4, so his card must have closed.
        QVERIFY(!w.shown(QStringLiteral("profile-4")));
        // Below 840 the conversation is a page of its own on the root navigator. The wide layout
        // has no such page to check.
        if (width < 840) QCOMPARE(w.root()->currentName(), QStringLiteral("chat"));
    }

    void openDmOpensTheSortedDistinctConversation_data() { bothLayouts(); }
    void openDmOpensTheSortedDistinctConversation() {
        QFETCH(int, width);
        CardWorld w(width);
        const bool wide = width >= 840;
        // A page the member opened above the chat in the wide layout stays under
        // the conversation.
        if (wide) openFriendsScreen(w.home(), 1);
        w.drain();
        // The ids arrive unsorted and with a repeat. 7, 3, 7 becomes the distinct, sorted 3, 7,
        // and so the key "d:3,7", the same whichever way round the people are given.
        openDm(w.home(), w.state(), {7, 3, 7});
        w.drain();
        QVERIFY(w.state().narrow);
        QCOMPARE(w.state().narrow->key(), QStringLiteral("d:3,7"));
        QVERIFY(w.state().showingDms);
        if (wide) {
            // There is still something to go back to, so the friends page was not thrown away.
            QVERIFY(w.mainNav()->canPop());
        } else {
            QCOMPARE(w.root()->currentName(), QStringLiteral("chat"));
        }
    }

    // In the narrow layout a conversation opened from a page goes on top of
    // it: Back returns to that page, and to its conversation when it was one.
    void aConversationOpensOnTopOfThePage_data() {
        QTest::addColumn<bool>("fromConversation");
        QTest::newRow("from friends") << false;
        QTest::newRow("from a conversation") << true;
    }
    void aConversationOpensOnTopOfThePage() {
        QFETCH(bool, fromConversation);
        CardWorld w(420);
        if (fromConversation) {
            openDm(w.home(), w.state(), {mira});
        } else {
            openFriendsScreen(w.home(), 1);
        }
        w.drain();
        // Kept to prove, after going back, that the very same page returns and not a new one like
        // it.
        QWidget* from = w.root()->currentPage();
        const int depth = w.root()->depth();
        // A page really was put above the root, otherwise the step back at the end would prove
        // little.
        QVERIFY(depth > 1);
        QVERIFY(w.open(tomas, from));
        w.click(QStringLiteral("profile-message"));
        w.drain();
        // Exactly one page is added on top; the page the card came from is neither replaced nor
        // removed.
        QCOMPARE(w.root()->depth(), depth + 1);
        QCOMPARE(w.root()->currentName(), QStringLiteral("chat"));
        QCOMPARE(w.state().narrow, std::optional<Narrow>(DmNarrow({tomas})));
        QVERIFY(w.root()->pop());
        w.drain();
        QCOMPARE(w.root()->currentPage(), from);
        // Going back also restores what the page stood for: the conversation with Mira, or none
        // when it was the friends page.
        QCOMPARE(w.state().narrow, fromConversation ? std::optional<Narrow>(DmNarrow({mira}))
                                                    : std::optional<Narrow>());
    }

    void mentionReturnsToTheChatPage() {
        CardWorld w(420);
        // The mention needs an open conversation to go into; the card it comes from is Brisko's,
        // not Mira's.
        openDm(w.home(), w.state(), {mira});
        w.drain();
        // A page above the conversation, and the card opened from it.
        auto* page = new TitledPage(QStringLiteral("Members"));
        w.root()->push(page);
        w.drain();
        QVERIFY(w.open(brisko, page));
        w.menuKeys();
        w.click(QStringLiteral("profile-mention"));
        w.drain();
        // The members page is gone from the top, so the mention leads back to the conversation
        // beneath it.
        QCOMPARE(w.root()->currentName(), QStringLiteral("chat"));
        // The open conversation's composer takes the mention.
        auto* composer = w.find<Composer>(QStringLiteral("composer-") + DmNarrow({mira}).key());
        QVERIFY(composer);
        // The trailing space belongs to the mention, so typing can go on right after it.
        QCOMPARE(composer->field()->text(), QStringLiteral("@**Brisko** "));
    }

    // The card's steps still happen when the page it was opened from went
    // while it was up (Back, a notification click, a layout crossing): they
    // open from the top of the home instead.
    void aStepOfTheCardOutlivesItsCaller_data() {
        // The steps cover both kinds of outcome: a conversation, in both layouts, and a sheet, for
        // reporting and kicking.
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("step");
        QTest::newRow("send message, wide") << 1100 << "profile-message";
        QTest::newRow("send message, narrow") << 420 << "profile-message";
        QTest::newRow("report user") << 420 << "profile-report";
        QTest::newRow("kick") << 1100 << "profile-kick";
    }
    void aStepOfTheCardOutlivesItsCaller() {
        QFETCH(int, width);
        QFETCH(QString, step);
        CardWorld w(width);
        // Gives the card its kick button; the other steps do not need it.
        w.staff("administrator", {"action.kick"});
        QPointer<QWidget> page = new TitledPage(QStringLiteral("Members"));
        openPage(w.home(), page);
        w.drain();
        QVERIFY(w.open(tomas, page));
        // Removes the page under the open card. The checks that follow make sure that it is really
        // deleted and that the card is still up before the step is clicked.
        QVERIFY(PageNavigator::of(page)->removeRoute(page));
        w.drain();
        QVERIFY(!page);
        QVERIFY(w.shown(QStringLiteral("profile-4")));
        // Reporting sits in the more menu, while the other steps are buttons on the card itself.
        if (step == "profile-report") w.menuKeys();
        w.click(step);
        QVERIFY(!w.shown(QStringLiteral("profile-4")));
        // Sending a message opens no sheet, so this branch checks the conversation and returns
        // early.
        if (step == "profile-message") {
            QVERIFY(waitFor(
                [&] { return w.state().narrow == std::optional<Narrow>(DmNarrow({tomas})); },
                w.f.clock));
            w.drain();
            if (width < 840) QCOMPARE(w.root()->currentName(), QStringLiteral("chat"));
            return;
        }
        QWidget* sheet = w.topOverlay();
        QVERIFY(sheet);
        QVERIFY(
            sheet->findChild<QWidget*>(step == "profile-report" ? "report-who" : "mod-confirm"));
    }

    void reportOpensTheReportSheet() {
        CardWorld w;
        QVERIFY(w.open(mira));
        w.menuKeys();
        w.click(QStringLiteral("profile-report"));
        QVERIFY(!w.shown(QStringLiteral("profile-3")));
        QVERIFY(w.topOverlay());
        // An overlay alone would not be enough, since the card is one as well. The absence of a
        // ProfileBody shows that a different one has opened.
        QVERIFY(!w.topOverlay()->findChild<ProfileBody*>());
    }
};

// The class has Q_OBJECT and is declared in a .cpp, so the .moc include at the end has to stay: it
// supplies the meta-object code through which Qt finds the slots.
ZENDREL_TEST_MAIN(TestProfileCard)

}  // namespace test_profile_card

#include "test_profile_card.moc"
