/*
 * Checks what the viewer may do: role ranks, capabilities, acting on members, editing, deleting,
 * posting, and managing servers and voice rooms. Each test writes its inputs straight into the
 * state's tables, or has the fixture's subscribe make a snapshot, and then asks AppState for the
 * verdict. The viewer is user 1 throughout, so a sender or target with id 1 means the viewer's
 * own. Without a profile, snapshot or layout to go by, the expected answer is no.
 */
#include "state_fixture.h"
#include "support/test_main.h"

#include <QTest>

namespace test_app_state_permissions {

using namespace zendrel;
using namespace zendrel::test;

namespace {

Message channelMessage(qint64 sender, qint64 streamId) {
    Message m;
    m.id = 1;
    m.senderId = sender;
    m.streamId = streamId;
    m.topic = QStringLiteral("general");
    return m;
}

// The viewer, user 1, takes part in each of these conversations; with sender 1 both ids are the
// same.
Message directMessage(qint64 sender) {
    Message m;
    m.id = 2;
    m.senderId = sender;
    m.isDm = true;
    m.dmIds = {sender, 1};
    return m;
}

}  // namespace

class TestAppStatePermissions : public QObject {
    Q_OBJECT

    std::unique_ptr<StateFixture> f;

private Q_SLOTS:
    // Qt Test calls this before each data row, not once per slot, so a profile, layout or standing
    // entry written for one row cannot leak into the next.
    void init() { f = std::make_unique<StateFixture>(); }
    void cleanup() { f.reset(); }

    // The match is exact: a differently cased, unknown or empty role falls back to 0, the rank of
    // a plain member. The order of the numbers is what counts when two people are compared; 99
    // puts the operator above the owner's 6.
    void rankOf_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("rank");
        QTest::newRow("member") << "member" << 0;
        QTest::newRow("helper") << "helper" << 1;
        QTest::newRow("moderator") << "moderator" << 2;
        QTest::newRow("head_moderator") << "head_moderator" << 3;
        QTest::newRow("administrator") << "administrator" << 4;
        QTest::newRow("head_administrator") << "head_administrator" << 5;
        QTest::newRow("owner") << "owner" << 6;
        QTest::newRow("infrastructure_operator") << "infrastructure_operator" << 99;
        QTest::newRow("other case") << "Moderator" << 0;
        QTest::newRow("unknown") << "janitor" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void rankOf() {
        QFETCH(QString, role);
        QFETCH(int, rank);
        QCOMPARE(AppState::rankOf(role), rank);
    }

    // Being staff follows from a capability, not from the role's name: the helper holding just
    // "history.view" is not staff, and becomes staff once "reports.view" is added. With no profile
    // set, both questions answer no.
    void capabilities() {
        QVERIFY(!f->state->can("reports.view"));
        QVERIFY(!f->state->isStaff());
        f->state->modMe = ModMe{1, "helper", {"history.view"}};
        QVERIFY(f->state->can("history.view"));
        QVERIFY(!f->state->can("reports.view"));
        QVERIFY(!f->state->isStaff());
        f->state->modMe->capabilities.insert("reports.view");
        QVERIFY(f->state->isStaff());
    }

    // A missing entry, a missing role and a JSON null all read as "member". A number is turned
    // into text instead, so 3 gives "3".
    void modRoleOf_data() {
        QTest::addColumn<QJsonValue>("entry");  // undefined: no entry
        QTest::addColumn<QString>("role");
        QTest::newRow("no entry") << QJsonValue(QJsonValue::Undefined) << "member";
        QTest::newRow("entry without role")
            << QJsonValue(QJsonObject{{"zulip_user_id", 5}}) << "member";
        QTest::newRow("null role")
            << QJsonValue(QJsonObject{{"role", QJsonValue::Null}}) << "member";
        QTest::newRow("role") << QJsonValue(QJsonObject{{"role", "helper"}}) << "helper";
        QTest::newRow("number as role") << QJsonValue(QJsonObject{{"role", 3}}) << "3";
    }
    void modRoleOf() {
        QFETCH(QJsonValue, entry);
        QFETCH(QString, role);
        if (entry.isObject()) f->state->memberStanding.insert(5, entry.toObject());
        QCOMPARE(f->state->modRoleOf(5), role);
    }

    // Acting on someone takes a strictly higher rank, so equals are refused: moderator on helper
    // is 2 against 1, operator on operator 99 against 99. A target missing from the standing table
    // counts as a member with rank 0, which an unknown role, also 0, does not exceed.
    void canActOn_data() {
        QTest::addColumn<QString>("myRole");  // empty: no profile
        QTest::addColumn<qint64>("target");
        QTest::addColumn<QString>("theirRole");  // empty: not in the standing table
        QTest::addColumn<bool>("allowed");
        QTest::newRow("no profile") << "" << qint64(5) << "" << false;
        QTest::newRow("moderator on moderator") << "moderator" << qint64(5) << "moderator" << false;
        QTest::newRow("moderator on head moderator")
            << "moderator" << qint64(5) << "head_moderator" << false;
        QTest::newRow("moderator on helper") << "moderator" << qint64(5) << "helper" << true;
        QTest::newRow("moderator on unlisted member") << "moderator" << qint64(5) << "" << true;
        // By rank alone this would pass, 2 against the 0 of an unlisted target. It is refused
        // because target 1 is the id in the viewer's own profile.
        QTest::newRow("moderator on self") << "moderator" << qint64(1) << "" << false;
        QTest::newRow("unknown role acts on nobody") << "janitor" << qint64(5) << "" << false;
        QTest::newRow("operator on owner")
            << "infrastructure_operator" << qint64(5) << "owner" << true;
        QTest::newRow("operator on operator")
            << "infrastructure_operator" << qint64(5) << "infrastructure_operator" << false;
    }
    void canActOn() {
        QFETCH(QString, myRole);
        QFETCH(qint64, target);
        QFETCH(QString, theirRole);
        QFETCH(bool, allowed);
        if (!myRole.isEmpty()) f->state->modMe = ModMe{1, myRole, {}};
        if (!theirRole.isEmpty()) {
            f->state->memberStanding.insert(target, QJsonObject{{"role", theirRole}});
        }
        QCOMPARE(f->state->canActOn(target), allowed);
    }

    // Editing is for the author alone, whatever the role. Deleting someone else's channel message
    // takes a moderator in a public stream and an admin in an invite-only one, while someone
    // else's direct message stays out of reach even for an owner. Without a snapshot even one's
    // own message is refused.
    void canEditAndDelete_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<PostRole>("role");
        QTest::addColumn<QString>("kind");  // "own", "other", "otherPrivate", "otherDm", "ownDm"
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("remove");
        const PostRole everyone = PostRole::everyone, moderator = PostRole::moderator;
        QTest::newRow("no snapshot") << false << everyone << "own" << false << false;
        QTest::newRow("own channel message") << true << everyone << "own" << true << true;
        QTest::newRow("own direct message") << true << everyone << "ownDm" << true << true;
        QTest::newRow("member, someone else's") << true << everyone << "other" << false << false;
        QTest::newRow("moderator, public stream") << true << moderator << "other" << false << true;
        QTest::newRow("moderator, invite-only stream")
            << true << moderator << "otherPrivate" << false << false;
        QTest::newRow("moderator, someone else's direct message")
            << true << moderator << "otherDm" << false << false;
        QTest::newRow("admin, invite-only stream")
            << true << PostRole::admin << "otherPrivate" << false << true;
        QTest::newRow("owner, someone else's")
            << true << PostRole::owner << "other" << false << true;
        QTest::newRow("owner, someone else's direct message")
            << true << PostRole::owner << "otherDm" << false << false;
    }
    void canEditAndDelete() {
        QFETCH(bool, connected);
        QFETCH(PostRole, role);
        QFETCH(QString, kind);
        QFETCH(bool, edit);
        QFETCH(bool, remove);
        if (connected) {
            // The 1 is the viewer's id, which makes the "own" kinds theirs. The reference leads to
            // the snapshot the state reads, so marking stream 101 here is what sets "otherPrivate"
            // apart from "other" in stream 100.
            Snapshot& s = f->subscribe({network, "secret"}, 1, role);
            s.inviteOnly.insert(101);
        }
        Message m;
        if (kind == "own") m = channelMessage(1, 100);
        if (kind == "ownDm") m = directMessage(1);
        if (kind == "other") m = channelMessage(9, 100);
        if (kind == "otherPrivate") m = channelMessage(9, 101);
        if (kind == "otherDm") m = directMessage(9);
        QCOMPARE(f->state->canEdit(m), edit);
        QCOMPARE(f->state->canDelete(m), remove);
    }

    // A member is kept out of two places here: the network's announcements topic and the general
    // topic of the maker's main stream. The mapped staff stream, a stream of no server, new
    // network topics and direct conversations stay open, provided there is a snapshot.
    void canPostIn_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<PostRole>("role");
        QTest::addColumn<QString>("stream");  // empty: a direct conversation
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("allowed");
        const PostRole everyone = PostRole::everyone, moderator = PostRole::moderator;
        QTest::newRow("no snapshot") << false << everyone << ""
                                     << "" << false;
        QTest::newRow("direct conversation") << true << everyone << ""
                                             << "" << true;
        QTest::newRow("network announcements, member")
            << true << everyone << network << "announcements" << false;
        // Stream name and topic are compared without regard to case, and the topic is trimmed, so
        // another spelling does not get round the rule.
        QTest::newRow("network announcements written otherwise, member")
            << true << everyone << "Zendrel-Gaming-Network"
            << " Announcements " << false;
        QTest::newRow("network announcements, moderator")
            << true << moderator << network << "announcements" << true;
        QTest::newRow("network general, member")
            << true << everyone << network << "general" << true;
        QTest::newRow("network new topic, member")
            << true << everyone << network << "memes" << true;
        QTest::newRow("maker's general, member")
            << true << everyone << makers << "general" << false;
        QTest::newRow("maker's general, admin")
            << true << PostRole::admin << makers << "general" << true;
        QTest::newRow("maker's staff stream, member") << true << everyone << "staff"
                                                      << "staff" << true;
        QTest::newRow("stream of no server") << true << everyone << "random"
                                             << "x" << true;
    }
    void canPostIn() {
        QFETCH(bool, connected);
        QFETCH(PostRole, role);
        QFETCH(QString, stream);
        QFETCH(QString, topic);
        QFETCH(bool, allowed);
        if (connected) f->subscribe({network, makers, "staff", "random"}, 1, role);
        // Every channel narrow carries id 100, yet "general" is allowed in the network and refused
        // in the maker's stream, so the verdict has to come from the stream's name.
        const Narrow narrow =
            stream.isEmpty() ? Narrow(DmNarrow({5})) : Narrow(ChannelNarrow{100, stream, topic});
        QCOMPARE(f->state->canPostIn(narrow), allowed);
    }

    void canManage_data() {
        QTest::addColumn<QString>("layout");  // "none", "failed", "yes", "no"
        QTest::addColumn<bool>("manage");
        QTest::newRow("no layout yet") << "none" << false;
        QTest::newRow("layout failed to load") << "failed" << false;
        QTest::newRow("may manage") << "yes" << true;
        QTest::newRow("may not manage") << "no" << false;
    }
    void canManage() {
        QFETCH(QString, layout);
        QFETCH(bool, manage);
        // An entry holding nullopt stands for a layout that failed to load, as distinct from no
        // entry at all; both must answer no.
        if (layout == "failed") f->state->layouts.insert(network, std::nullopt);
        if (layout == "yes" || layout == "no") {
            ChannelLayout l;
            l.canManage = layout == "yes";
            f->state->layouts.insert(network, l);
        }
        QCOMPARE(f->state->canManage(servers[1]), manage);
        // The first server has no layout in any row, so a permission given for the second must not
        // spill over to it.
        QVERIFY(!f->state->canManage(servers[0]));
    }

    // The room's own canDelete is enough by itself. Otherwise the layout of the room's server
    // decides, and a slug that matches no server falls back to the first one in the table, here
    // the maker's. A missing or empty slug gets no such fallback.
    void canManageVoice_data() {
        QTest::addColumn<bool>("roomSaysSo");
        QTest::addColumn<QString>("slug");     // null: none
        QTest::addColumn<QString>("managed");  // the server whose layout may be managed
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the room says so") << true << QString() << "" << true;
        QTest::newRow("no server") << false << QString() << network << false;
        QTest::newRow("empty server") << false << "" << makers << false;
        QTest::newRow("its server is managed") << false << network << network << true;
        QTest::newRow("another server is managed") << false << network << makers << false;
        QTest::newRow("unknown server: the first one's") << false << "elsewhere" << makers << true;
        QTest::newRow("unknown server, first not managed")
            << false << "elsewhere" << network << false;
    }
    void canManageVoice() {
        QFETCH(bool, roomSaysSo);
        QFETCH(QString, slug);
        QFETCH(QString, managed);
        QFETCH(bool, allowed);
        ChannelLayout l;
        l.canManage = true;
        if (!managed.isEmpty()) f->state->layouts.insert(managed, l);
        VoiceRoom room;
        room.room = QStringLiteral("lounge");
        room.canDelete = roomSaysSo;
        // The test is isNull, not isEmpty, because the "empty server" row needs a slug that is set
        // but empty; a null string leaves the field unset.
        if (!slug.isNull()) room.serverSlug = slug;
        QCOMPARE(f->state->canManageVoice(room), allowed);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAppStatePermissions)

}  // namespace test_app_state_permissions

#include "test_app_state_permissions.moc"
