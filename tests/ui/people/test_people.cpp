// Member lists: the grouping by staff role and presence, the row's subtitle,
// the rows that exist for a server of thousands (only those in view), rows
// that follow the state in place, the panel and the members page, and their
// pictures for the tour.
#include "support/test_main.h"
#include "ui/common/person_views.h"
#include "ui/common/titled_page.h"
#include "ui/home_world.h"
#include "ui/kit/virtual_list.h"
#include "ui/people/people.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

namespace test_people {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Nearly all the lists below are built for this server; the test of a large channel looks up
// another one by itself.
const ServerDef& network() {
    return AdminFixture::server(QStringLiteral("zendrel-gaming-network"));
}

// addPeople turns these into stored times: active gets a fresh first time, idle an old first time
// with a fresh second one, and offline gets no presence entry at all.
enum class Seen { active, idle, offline };

// What a list shows, one text per line: headings as shown, rows as their
// user id, "~" before dimmed ones.
QStringList linesOf(const QList<MemberEntry>& entries) {
    // Headings keep their shown text, counts included, so one comparison of the flat list catches
    // a wrong order, a wrong count and a missing heading alike. A dimmed member with id 2 becomes
    // "~2".
    QStringList out;
    for (const MemberEntry& e : entries) {
        if (e.kind == MemberEntry::Kind::heading)
            out.append(e.heading);
        else
            out.append((e.dim ? QStringLiteral("~") : QString()) + QString::number(e.user.userId));
    }
    return out;
}

// A person for the tables: id, name, presence and staff role ("" for none).
struct Person {
    qint64 id;
    QString name;
    Seen seen;
    // Empty means no entry in the state's staff roles, which is a different case from the role
    // "member": that one is stored and read like any other.
    QString role;
};

// Writes straight into the snapshot and the state's maps and tells no one. Call it before the view
// is built, or emit changed() afterwards, as a list on screen has no other word of it.
void addPeople(AdminFixture& f, const QList<Person>& people) {
    Snapshot& s = *f.state->snapshot;
    // Presence times are whole seconds while the clock counts milliseconds, hence the division.
    const qint64 now = f.clock.nowMs() / 1000;
    for (const Person& p : people) {
        s.users.insert(p.id, UserInfo{p.id, p.name, std::nullopt,
                                      QStringLiteral("u%1@zendrel.test").arg(p.id), false});
        if (p.seen == Seen::active) s.presences.insert(p.id, Presence{now - 10, 0});
        if (p.seen == Seen::idle) s.presences.insert(p.id, Presence{now - 300, now - 10});
        // Skipping the empty role keeps "no role" apart from "a role named nothing".
        if (!p.role.isEmpty()) f.state->staffRoles.insert(p.id, p.role);
    }
}

// A window holding one view under the state's scope.
struct Holder {
    AppScope* scope;
    QWidget* inner;

    // The view is created with inner as its parent and then handed to put(). Declare a Holder
    // after the fixture whose state it shows: locals go in reverse order, so the widgets are gone
    // before the state they read.
    Holder(AppState& state, QSize size) {
        inner = new QWidget;
        inner->setObjectName(QStringLiteral("holder"));
        inner->setAutoFillBackground(true);
        scope = new AppScope(state, inner);
        scope->resize(size);
    }
    ~Holder() { delete scope; }
    void put(QWidget* view) {
        // Call this once per holder, since a widget takes a single layout. The stretch before the
        // view soaks up the spare width, so a narrow view keeps its own width and sits at the
        // right edge.
        auto* layout = new QHBoxLayout(inner);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        layout->addWidget(view);
    }
    // Call put() first. The tests look up rows after this returns, because the drain gives layout
    // and queued work their turn.
    void show(TestClock& clock) {
        scope->show();
        drainUi(&clock);
    }
};

// The network's big server: n members, every third online, a few staff.
void addCrowd(AdminFixture& f, int n) {
    QList<Person> people;
    people.reserve(n);
    for (int i = 0; i < n; ++i) {
        // The test for 3 comes first, so it wins where both fit: 7 and 14 are idle, 21 is active,
        // and 1 is offline.
        const Seen seen = i % 3 == 0 ? Seen::active : (i % 7 == 0 ? Seen::idle : Seen::offline);
        QString role;
        if (i % 500 == 0) role = QStringLiteral("moderator");
        // Must follow the line for moderators, because each multiple of 2000 is one of 500 too and
        // has to be overwritten. With 20000 members that leaves 10 administrators and 30
        // moderators.
        if (i % 2000 == 0) role = QStringLiteral("administrator");
        // Ids start at 1000, so player 0, an active administrator, is 1000 and heads the list.
        // Five padded digits make the order by name the order by number: "Player 00009" comes
        // before "Player 00010", which holds up to 100000 members.
        people.append(Person{1000 + i, QStringLiteral("Player %1").arg(i, 5, 10, QLatin1Char('0')),
                             seen, role});
    }
    addPeople(f, people);
}

}  // namespace

// Each test builds its own fixture, so nothing carries over from one to the next. The first tests
// compare plain entries without any widget; the later ones show a row, a list, a panel or a page
// in a Holder or a HomeWorld and read the widgets by object name. A slot ending in _data supplies
// the rows for the slot of the same name. Changes written into the state reach a shown list
// through changed() or through the clock.
class TestPeople : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the widgets of all tests are made under the
    // same theme.
    void initTestCase() { useHomeTheme(); }

    void grouping_data() {
        // The column types have to be the very ones QFETCH names in grouping(), or the fetch fails
        // at run time rather than when compiling.
        QTest::addColumn<QList<Person>>("people");
        QTest::addColumn<QStringList>("lines");
        using L = QList<Person>;
        const auto p = [](qint64 id, const char* name, Seen seen, const char* role = "") {
            return Person{id, QString::fromUtf8(name), seen, QString::fromUtf8(role)};
        };
        // A staff group takes its members out of ONLINE, so Bo is listed once and ONLINE counts
        // Ada alone. Being idle is enough for the staff group.
        QTest::newRow("an idle moderator is in the moderators")
            << L{p(1, "Ada", Seen::active), p(2, "Bo", Seen::idle, "moderator")}
            << QStringList{"MODERATORS — 1", "2", "ONLINE — 1", "1"};
        // A staff group holds those who are present; without a presence the role no longer matters
        // and Bo falls to the last group.
        QTest::newRow("an offline moderator is offline, dimmed")
            << L{p(1, "Ada", Seen::active), p(2, "Bo", Seen::offline, "moderator")}
            << QStringList{"ONLINE — 1", "1", "OFFLINE — 1", "~2"};
        // Bo is online and still appears nowhere, as the stored role keeps him out of ONLINE and
        // has no group of its own. Cy has the same role but is offline, where roles are not looked
        // at, so he is listed.
        QTest::newRow("the role member is in no group")
            << L{p(1, "Ada", Seen::active), p(2, "Bo", Seen::active, "member"),
                 p(3, "Cy", Seen::offline, "member")}
            << QStringList{"ONLINE — 1", "1", "OFFLINE — 1", "~3"};
        // The result has no line at all, not even a heading with a count of 0.
        QTest::newRow("an unknown role is in no group either")
            << L{p(1, "Ada", Seen::active, "senior_moderator")} << QStringList{};
        // An owner gets no place of honour among the offline: Bo stays behind Ada, in the order of
        // names.
        QTest::newRow("only offline members")
            << L{p(1, "Ada", Seen::offline), p(2, "Bo", Seen::offline, "owner")}
            << QStringList{"OFFLINE — 2", "~1", "~2"};
        // The roles are handed out in a different order from the one expected, so the order has to
        // come from the grouping. Within HEAD MODERATORS idle Cy comes before active Ed: names
        // decide there, not presence.
        QTest::newRow("groups in the staff order, names kept in order")
            << L{p(1, "Ada", Seen::active, "helper"),
                 p(2, "Bo", Seen::active, "owner"),
                 p(3, "Cy", Seen::idle, "head_moderator"),
                 p(4, "Di", Seen::active),
                 p(5, "Ed", Seen::active, "head_moderator"),
                 p(6, "Fe", Seen::active, "infrastructure_operator"),
                 p(7, "Gus", Seen::active, "head_administrator"),
                 p(8, "Hal", Seen::active, "administrator")}
            << QStringList{"OWNER — 1",
                           "2",
                           "INFRASTRUCTURE — 1",
                           "6",
                           "HEAD ADMINISTRATORS — 1",
                           "7",
                           "ADMINISTRATORS — 1",
                           "8",
                           "HEAD MODERATORS — 2",
                           "3",
                           "5",
                           "HELPERS — 1",
                           "1",
                           "ONLINE — 1",
                           "4"};
        // Also shows that the fixture brings no members of its own, so the other rows list just
        // the people they add.
        QTest::newRow("nobody") << L{} << QStringList{};
    }
    void grouping() {
        QFETCH(QList<Person>, people);
        QFETCH(QStringList, lines);
        AdminFixture f;
        addPeople(f, people);
        // memberGroupsOf sorts the people into groups and memberEntries flattens those into
        // headings and members. The list widget shows the same kind of entries, so this covers its
        // content without a window.
        QCOMPARE(linesOf(memberEntries(f.state->memberGroupsOf(network()))), lines);
    }

    void someoneTheLiveStreamReportsIsOnline() {
        AdminFixture f;
        addPeople(f, {Person{1, "Ada", Seen::offline, ""}, Person{2, "Bo", Seen::offline, ""}});
        // Bo has no presence entry, so the live game alone must lift him out of OFFLINE. Ada,
        // without one, stays there.
        f.state->liveGames.insert(2, QStringLiteral("DayZ"));
        QCOMPARE(linesOf(memberEntries(f.state->memberGroupsOf(network()))),
                 (QStringList{"ONLINE — 1", "2", "OFFLINE — 1", "~1"}));
    }

    void subtitle_data() {
        QTest::addColumn<QString>("game");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QString>("shown");  // "-" for none
        // Both sources are set here, to show which one wins; with just one set the order of checks
        // would go untested.
        QTest::newRow("a game before the status") << "DayZ"
                                                  << "brb"
                                                  << ""
                                                  << "Playing on DayZ";
        QTest::newRow("the status text") << ""
                                         << "raiding tonight"
                                         << ""
                                         << "raiding tonight";
        // This row does store a status, one whose text is empty, so it differs from the row after
        // it, where there is no status at all.
        QTest::newRow("an emoji without text shows none") << ""
                                                          << ""
                                                          << "zap"
                                                          << "-";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << ""
                                 << "-";
    }
    void subtitle() {
        QFETCH(QString, game);
        QFETCH(QString, text);
        QFETCH(QString, emoji);
        QFETCH(QString, shown);
        AdminFixture f;
        addPeople(f, {Person{2, "Bo", Seen::active, ""}});
        // Empty columns are left out of the state instead of being stored empty, so the row
        // "nothing" really tests missing entries.
        if (!game.isEmpty()) f.state->liveGames.insert(2, game);
        if (!text.isEmpty() || !emoji.isEmpty()) {
            f.state->snapshot->statuses.insert(2, UserStatus{text, emoji, QString(), false});
        }
        // The "-" tells a missing subtitle from an empty one: an empty string would arrive as ""
        // and fail the comparison, while nullopt becomes "-".
        QCOMPARE(personSubtitle(*f.state, 2).value_or(QStringLiteral("-")), shown);
    }

    void thePanelShowsOnlyTheRowsInView() {
        AdminFixture f;
        addCrowd(f, 20000);
        Holder h(*f.state, QSize(600, 700));
        auto* panel = new MemberPanel(network(), QStringLiteral("zendrel-gaming-network"), h.inner);
        h.put(panel);
        h.show(f.clock);
        QCOMPARE(panel->objectName(), QStringLiteral("member-panel"));
        // The holder is 600 wide, so the panel has to hold its own width against a layout with
        // room to spare.
        QCOMPARE(panel->width(), 240);
        MemberList* list = panel->findChild<MemberList*>(QStringLiteral("members"));
        QVERIFY(list);
        // Counts members without the group headings, and includes those that have no widget.
        QCOMPARE(list->memberCount(), 20000);
        VirtualList* rows = list->list();
        // A screenful and a margin, not twenty thousand.
        QVERIFY2(rows->liveRows() < 40, qPrintable(QString::number(rows->liveRows())));
        // Not an equality, because headings are rows of the virtual list as well and take part in
        // its count. This catches person rows that were kept alive outside the list's books.
        QVERIFY(panel->findChildren<PersonRow*>().size() <= rows->liveRows());

        // The last row exists once it is scrolled to, and the first ones went.
        rows->verticalScrollBar()->setValue(rows->verticalScrollBar()->maximum());
        // The scroll bar has moved, but the rows for the new position are looked for only after
        // the drain.
        drainUi(&f.clock);
        const MemberEntry last = list->entries().last();
        // Rows are found by key, "m:" and the user id. A null answer means that the member has no
        // widget at present.
        auto* lastRow = qobject_cast<PersonRow*>(
            rows->widgetFor(QStringLiteral("m:") + QString::number(last.user.userId)));
        QVERIFY(lastRow);
        QVERIFY(lastRow->isVisible());
        // OFFLINE is the last group and most of the crowd is in it, so the last entry must be a
        // dimmed one.
        QVERIFY(lastRow->dim());
        // 1000 is the first member of the list, far above the view by now, so its key must have
        // been given up.
        QVERIFY(!rows->widgetFor(QStringLiteral("m:1000")));
        QVERIFY(rows->liveRows() < 40);
        // At the largest scroll value the last row has to end inside the viewport; a wrong total
        // height would leave it cut off below.
        QVERIFY(lastRow->geometry().bottom() <= rows->viewport()->height());
    }

    // Rows scrolled into view take over the widgets of those that left, and
    // show their own member.
    void aRowScrolledIntoViewTakesOverOneThatLeft() {
        AdminFixture f;
        addCrowd(f, 2000);
        Holder h(*f.state, QSize(600, 700));
        auto* list = new MemberList(network(), std::nullopt, h.inner);
        h.put(list);
        h.show(f.clock);
        VirtualList* rows = list->list();
        // A QPointer turns null when its widget is destroyed. That lets the end of the test tell
        // rows that were reused from rows that were deleted and made again.
        QList<QPointer<PersonRow>> before;
        for (PersonRow* row : list->findChildren<PersonRow*>()) before.append(row);
        // With too few rows at the start, or none, the loop at the end would pass without proving
        // anything.
        QVERIFY(before.size() > 10);

        // Past the first screen and its margin: every row now in view is another member's.
        const int first =
            (rows->viewport()->height() + 2 * VirtualList::margin) / PersonRow::rowHeight;
        // The division rounds down, so one more row is skipped. With 1000 px and rows of 48 px,
        // say, it gives 20, and the row at index 20 starts at 960, still inside; the one at 21
        // starts at 1008, outside.
        rows->scrollToRow(first + 1);
        drainUi(&f.clock);
        const QList<MemberEntry> lines = list->entries();
        int shown = 0;
        // Seven lines, few enough to lie in view. An index into the entries is the list's row
        // number as well, headings included.
        for (int i = first + 1; i < first + 8; ++i) {
            const MemberEntry& e = lines.at(i);
            if (e.kind != MemberEntry::Kind::member) continue;
            const qint64 id = e.user.userId;
            auto* row = qobject_cast<PersonRow*>(
                rows->widgetFor(QStringLiteral("m:") + QString::number(id)));
            QVERIFY(row);
            // The widget must be one of those from the first screen. A deleted one reads as null
            // in that list, so a new widget at the same address could not pass for it.
            QVERIFY2(before.contains(row), qPrintable(QString::number(id)));
            // A reused widget has to change everything tied to its member: its name for lookups,
            // the user, the dimming, and the ids in the avatar and the styled name. One left
            // behind would show a person's picture beside another's name.
            QCOMPARE(row->objectName(), QStringLiteral("member-%1").arg(id));
            QCOMPARE(row->user().userId, id);
            QCOMPARE(row->dim(), e.dim);
            QCOMPARE(row->findChild<PersonAvatar*>()->userId(), id);
            QCOMPARE(row->findChild<StyledName*>()->userId(), id);
            ++shown;
        }
        // The loop skips headings, so make sure that it compared at least one member.
        QVERIFY(shown > 0);
        // No row was let go: each went to another member.
        for (const QPointer<PersonRow>& row : before) QVERIFY(row);
    }

    void rowsFollowTheStateInPlace() {
        AdminFixture f;
        addPeople(f, {Person{1, "Ada", Seen::active, ""}, Person{2, "Bo", Seen::idle, "moderator"},
                      Person{3, "Cy", Seen::active, ""}});
        Holder h(*f.state, QSize(400, 500));
        auto* list = new MemberList(network(), std::nullopt, h.inner);
        h.put(list);
        h.show(f.clock);
        auto* bo = h.scope->findChild<PersonRow*>(QStringLiteral("member-2"));
        QVERIFY(bo);
        QVERIFY(!bo->dim());
        QCOMPARE(bo->opacity(), 1.0);
        // Taken as a base, because the number of rebuilds it took to get on screen is not what
        // this test is about.
        const int rebuilds = list->rebuildCount();

        // Bo goes offline and starts playing: the row moves and fades, the same widget.
        f.state->snapshot->presences.remove(2);
        f.state->snapshot->statuses.insert(2, UserStatus{QStringLiteral("afk"), {}, {}, false});
        // The maps were changed directly, so the signal is sent by hand. Sending it twice before
        // the drain shows that a burst of changes is gathered into one regrouping.
        Q_EMIT f.state->changed();
        Q_EMIT f.state->changed();
        drainUi(&f.clock);
        QCOMPARE(list->rebuildCount(), rebuilds + 1);  // two changes, one regrouping
        // Bo was the only moderator present, so that heading disappears with him instead of
        // staying with a count of 0.
        QCOMPARE(linesOf(list->entries()),
                 (QStringList{"ONLINE — 2", "1", "3", "OFFLINE — 1", "~2"}));
        // The same pointer as before: moving to another group must not replace the widget.
        QCOMPARE(h.scope->findChild<PersonRow*>(QStringLiteral("member-2")), bo);
        QVERIFY(bo->dim());
        QCOMPARE(bo->opacity(), 0.45);
        QCOMPARE(bo->subtitle(), std::optional<QString>(QStringLiteral("afk")));
        // A row below the one above it.
        auto* cy = h.scope->findChild<PersonRow*>(QStringLiteral("member-3"));
        // The entries were right already; this checks that the widgets moved as well, with Bo now
        // placed under Cy.
        QVERIFY(cy->geometry().bottom() < bo->geometry().top());
    }

    // Going offline by time tells no change: the list still moves the one
    // whose presence grew too old, the same row, at that second.
    void theListFollowsPresencesAgeing() {
        AdminFixture f;
        addPeople(f, {Person{1, "Ada", Seen::active, ""}, Person{2, "Bo", Seen::active, ""},
                      Person{3, "Cy", Seen::offline, ""}});
        Snapshot& s = *f.state->snapshot;
        const qint64 now = f.clock.nowMs() / 1000;
        // Bo's presence is offline 40 s from now.
        s.presences.insert(2, Presence{now - s.presenceOfflineSeconds + 40, 0});
        // Built after the presence was set. Suppose the limit is 140 s: Bo's time is then 100 s
        // old now, exactly 140 after 40 s, and 141 one second later.
        Holder h(*f.state, QSize(400, 500));
        auto* list = new MemberList(network(), std::nullopt, h.inner);
        h.put(list);
        h.show(f.clock);
        QCOMPARE(linesOf(list->entries()),
                 (QStringList{"ONLINE — 2", "1", "2", "OFFLINE — 1", "~3"}));
        auto* bo = h.scope->findChild<PersonRow*>(QStringLiteral("member-2"));
        QVERIFY(bo);

        // Bo's presence now has exactly the age of the limit, which still counts as online. No
        // changed() is sent here or below, so the list has to follow the clock by itself.
        f.clock.advance(40 * 1000);
        drainUi(&f.clock);
        QCOMPARE(linesOf(list->entries()),
                 (QStringList{"ONLINE — 2", "1", "2", "OFFLINE — 1", "~3"}));
        // One second past the limit is where he must move. Ada's time was 10 s old at the start
        // and is 51 s old now, and she stays online.
        f.clock.advance(1000);
        drainUi(&f.clock);
        QCOMPARE(linesOf(list->entries()),
                 (QStringList{"ONLINE — 1", "1", "OFFLINE — 2", "~2", "~3"}));
        QCOMPARE(h.scope->findChild<PersonRow*>(QStringLiteral("member-2")), bo);
        QVERIFY(bo->dim());
    }

    void aRowShowsRankAndBadges() {
        AdminFixture f;
        addPeople(f, {Person{2, "Bo", Seen::active, ""}});
        f.state->nameStyles.insert(2,
                                   NameStyle{"elite", "Elite", "GOLD", std::nullopt, std::nullopt});
        // The badge and the showcase get different ids, so the lookups below can tell which of the
        // two a mark came from.
        f.state->badges.insert(2, {MemberBadge{"founder", "Founder", "star", std::nullopt,
                                               "Here from the start", false}});
        f.state->showcases.insert(2,
                                  {MemberBadge{"shown", "Shown", "star", std::nullopt, "", false}});
        Holder h(*f.state, QSize(300, 200));
        // The row stands alone here, without a list around it, so the test calls refresh() itself
        // where the state changes.
        auto* row = new PersonRow(f.state->snapshot->users.value(2), *f.state, false, h.inner);
        h.put(row);
        h.show(f.clock);
        QCOMPARE(row->objectName(), QStringLiteral("member-2"));
        QVERIFY(row->findChild<RankBadge*>());
        auto* mark = row->findChild<QWidget*>(QStringLiteral("row-badge-2-founder"));
        QVERIFY(mark);
        QCOMPARE(mark->toolTip(), QStringLiteral("Founder: Here from the start"));
        // The showcase is the profile's, not the row's.
        QVERIFY(!row->findChild<QWidget*>(QStringLiteral("row-badge-2-shown")));
        QVERIFY(!row->subtitle());
        // A refresh for another change keeps the marks; a changed badge remakes them.
        const QPointer<QWidget> kept = mark;
        row->refresh(f.state->snapshot->users.value(2), true);
        drainUi(&f.clock);
        // The pointer proves that the old mark lived on. Looking it up by name would not, since a
        // remade mark carries the same name.
        QVERIFY(kept);
        QCOMPARE(row->findChild<QWidget*>(QStringLiteral("row-badge-2-founder")), kept.data());
        // Just the description changes, while id, name and icon stay. A comparison by id alone
        // would keep the old mark and its outdated tooltip.
        f.state->badges[2].first().description = QStringLiteral("Since day one");
        row->refresh(f.state->snapshot->users.value(2), true);
        drainUi(&f.clock);
        // Checked after the drain, by which time the old mark has to be destroyed and not merely
        // hidden beside the new one.
        QVERIFY(!kept);
        mark = row->findChild<QWidget*>(QStringLiteral("row-badge-2-founder"));
        QVERIFY(mark);
        QCOMPARE(mark->toolTip(), QStringLiteral("Founder: Since day one"));
        QVERIFY(row->findChild<RankBadge*>());
    }

    void theMembersPageCountsEveryone() {
        AdminFixture f;
        // Taken away before the screen is built, so this covers a page that opens with no
        // snapshot: it must show a count of 0 and an empty list.
        f.state->snapshot.reset();
        Holder h(*f.state, QSize(400, 500));
        auto* empty = new MembersScreen(network(), std::nullopt, h.inner);
        h.put(empty);
        h.show(f.clock);
        QCOMPARE(empty->title(), QStringLiteral("Members — 0"));
        QVERIFY(empty->list()->entries().isEmpty());
    }

    void aTapOpensTheProfile() {
        HomeWorld w(1100, 720);
        // The game and the role are set before the page is made, so its first build has them and
        // no signal is needed.
        w.state().liveGames.insert(tomas, QStringLiteral("DayZ"));
        w.state().staffRoles.insert(brisko, QStringLiteral("owner"));
        auto* page = new MembersScreen(network(), std::nullopt, w.home());
        openPage(w.home(), page);
        w.drain();
        QCOMPARE(page->title(), QStringLiteral("Members — 4"));
        QVERIFY(w.save(QStringLiteral("members_page")));
        // Id 4 is Tomas, and rows are named after the id, so the click does not depend on where
        // his group puts him.
        w.click(QStringLiteral("member-4"));
        // The wide layout shows the card as a popover.
        QVERIFY(w.topOverlay());
        QVERIFY(w.topOverlay()->findChild<QWidget*>(QStringLiteral("profile-4")));
    }

    // Where registration gave a part of a large channel's members, its list
    // shows a spinner while it fetches them all, then everyone; a failure says
    // so, and trying again fetches them. Older servers give every list whole.
    void aLargeChannelsMembersAreFetchedWhenOpened_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("refusedFirst");
        QTest::newRow("oldest server") << int(ChatServerDouble::oldestLevel) << false;
        QTest::newRow("newest server") << int(ChatServerDouble::newestLevel) << false;
        // The oldest server is not asked for the members at all, as the request count at the end
        // shows, so a refusal can be tried on the newest alone.
        QTest::newRow("newest server, refused first") << int(ChatServerDouble::newestLevel) << true;
    }
    void aLargeChannelsMembersAreFetchedWhenOpened() {
        QFETCH(int, level);
        QFETCH(bool, refusedFirst);
        AdminFixture f;
        f.chat.setFeatureLevel(level);
        // The channel below has four members, which puts it above this mark, so registration hands
        // out a part of them.
        f.chat.setPartialFrom(3);
        f.chat.setMe(1, QStringLiteral("Ana"), QStringLiteral("ana@example.net"));
        f.chat.addUser(2, QStringLiteral("Bo"), QStringLiteral("bo@example.net"));
        f.chat.addUser(3, QStringLiteral("Cy"), QStringLiteral("cy@example.net"));
        f.chat.addUser(4, QStringLiteral("Dee"), QStringLiteral("dee@example.net"));
        f.chat.setPresence(2, f.clock.nowMs() / 1000, f.clock.nowMs() / 1000);
        const qint64 makers = makersStream;
        f.chat.addSubscription(makers, QStringLiteral("brisko-industries"), {1, 2, 3, 4});
        // Replaces the fixture's snapshot with what the server double answers at registration, so
        // it must come after the feature level, the people and the channel are set up.
        f.state->snapshot = std::make_shared<Snapshot>(await(f.backend->start()));
        const QString path = QStringLiteral("/streams/%1/members").arg(makers);
        // One refusal is queued, which the first request uses up; the retry then gets the real
        // members. This path goes without the "/api/v1" that the hold on the next line needs.
        if (refusedFirst) f.chat.enqueue("GET", path, ChatServerDouble::error(500, "Down"));
        // Set before the panel is shown, because showing it sends the request. Held back, the
        // answer leaves time to look at the spinner.
        f.chat.http().hold("GET", QStringLiteral("/api/v1") + path);

        Holder h(*f.state, QSize(520, 560));
        QPalette pal = h.inner->palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(palette::background));
        h.inner->setPalette(pal);
        const ServerDef& server = AdminFixture::server(QStringLiteral("brisko-industries"));
        auto* panel = new MemberPanel(server, QStringLiteral("brisko-industries"), h.inner);
        h.put(panel);
        h.show(f.clock);
        MemberList* list = panel->list();
        // Gives the list a fixed word and names the spinner and the failure by object name, so a
        // failed comparison says which one was on screen.
        const auto shown = [&] {
            return list->shown() == list->list() ? QStringLiteral("list")
                                                 : list->shown()->objectName();
        };
        if (level >= ZulipClient::partialSubscribersLevel) {
            QCOMPARE(shown(), QStringLiteral("members-loading"));
            // The request may reach the double a little after the spinner shows, hence the waiting
            // form. Exactly one may be held, so opening the panel must not ask twice.
            QTRY_COMPARE(f.chat.http().held("GET", QStringLiteral("/api/v1") + path), 1);
            // Two rows come through here and would write the same picture, so one of them saves
            // it.
            if (!refusedFirst)
                QVERIFY(h.scope->grab().save(tourPath(QStringLiteral("member_panel_loading"))));
            f.chat.http().release("GET", QStringLiteral("/api/v1") + path);
        }
        if (refusedFirst) {
            QTRY_COMPARE(shown(), QStringLiteral("members-failed"));
            auto* retry = list->findChild<QPushButton*>(QStringLiteral("members-retry"));
            QVERIFY(retry && retry->isVisible());
            QVERIFY(h.scope->grab().save(tourPath(QStringLiteral("member_panel_failed"))));
            QTest::mouseClick(retry, Qt::LeftButton);
        }
        QTRY_COMPARE(shown(), QStringLiteral("list"));
        drainUi(&f.clock);
        QCOMPARE(list->memberCount(), 4);
        // Servers below the level gave everyone at registration and are asked 0 times. Above it
        // there is one request, or two where the first was refused and retried.
        QCOMPARE(f.chat.requestsTo("GET", path).size(),
                 level >= ZulipClient::partialSubscribersLevel ? (refusedFirst ? 2 : 1) : 0);
    }

    void pictures() {
        AdminFixture f;
        // Chosen to put many kinds of row in one picture: staff groups, an idle person, a game, a
        // status text, styled names, badges, dimmed rows and a name long for the narrow panel. The
        // checks prove just that the pictures are saved; the content is for the eye.
        addPeople(f,
                  {Person{2, "Brisko", Seen::active, "owner"},
                   Person{3, "Mira Chen", Seen::idle, "moderator"},
                   Person{4, "Tomas Varga", Seen::active, "moderator"},
                   Person{5, "Ada Lovelace", Seen::active, ""},
                   Person{6, "Quentin Marlowe-Featherstonehaugh", Seen::active, ""},
                   Person{7, "Rin", Seen::offline, "helper"}, Person{8, "Sol", Seen::offline, ""}});
        f.state->liveGames.insert(4, QStringLiteral("The Isle"));
        f.state->snapshot->statuses.insert(5,
                                           UserStatus{QStringLiteral("in the lab"), {}, {}, false});
        f.state->nameStyles.insert(
            2, NameStyle{"owner", "Owner", "OWNER", std::nullopt, std::nullopt});
        f.state->nameStyles.insert(6, NameStyle{"elite", "Elite", "GOLD", "AQUA", std::nullopt});
        f.state->badges.insert(
            6, {MemberBadge{"founder", "Founder", "star", std::nullopt, "", false}});
        f.state->badges.insert(3, {MemberBadge{"tester", "Tester", "bug", std::nullopt, "", true}});
        Holder h(*f.state, QSize(520, 560));
        QPalette pal = h.inner->palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(palette::background));
        h.inner->setPalette(pal);
        auto* panel = new MemberPanel(network(), QStringLiteral("zendrel-gaming-network"), h.inner);
        h.put(panel);
        h.show(f.clock);
        QVERIFY(h.scope->grab().save(tourPath(QStringLiteral("member_panel"))));

        // A second fixture and holder, as the crowd would otherwise join the people of the first
        // picture. They go before the first pair, widgets ahead of state again.
        AdminFixture big;
        addCrowd(big, 20000);
        Holder h2(*big.state, QSize(520, 560));
        h2.inner->setPalette(pal);
        auto* crowd =
            new MemberPanel(network(), QStringLiteral("zendrel-gaming-network"), h2.inner);
        h2.put(crowd);
        h2.show(big.clock);
        QVERIFY(h2.scope->grab().save(tourPath(QStringLiteral("member_panel_20000"))));
    }
};

ZENDREL_TEST_MAIN(TestPeople)

}  // namespace test_people

#include "test_people.moc"
