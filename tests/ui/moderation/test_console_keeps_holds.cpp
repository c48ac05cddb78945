// The moderation, server and play-together screens keep what the user holds
// through changes that do not concern them (an open drop-down, a half-typed
// field with its caret, a button held), the release completes the click; and
// each still shows the change that concerns it.
#include "support/test_main.h"
#include "ui/community/lfg_session.h"
#include "ui/console_world.h"
#include "ui/moderation/mod_view.h"
#include "ui/moderation/moderation.h"
#include "ui/moderation/moderation_parts.h"
#include "ui/moderation/moderation_people.h"
#include "ui/server/server_settings.h"
#include "ui/unrelated_changes.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace test_console_keeps_holds {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

// What the signed-in staff member may do at first. roles.grant and appeals.decide are left out:
// showScreen() adds the first for the mod view, and the appeals case adds the second to see the
// screen react.
const QStringList everything{"reports.view",  "reports.assign",  "reports.dismiss",
                             "history.view",  "action.warn",     "action.mute",
                             "action.kick",   "action.restrict", "action.network_ban",
                             "action.revoke", "appeals.view"};

enum class Screen { review, modView, roles, lfgForm, person, console, appeals };

// A report about Vex (#42) with the usual answer for harassment.
void serveReport(ConsoleWorld& w) {
    const Body report{{"id", 7},
                      {"category", "harassment"},
                      {"status", "open"},
                      {"created_at", 1},
                      {"target_user_id", 42},
                      {"target_name", "Vex"},
                      {"origin_server_id", 5},
                      {"origin_server_name", "Brisko Industries"}};
    w.f.account.on("GET", QStringLiteral("/api/mod/reports/7"),
                   HttpAnswer::json(Body{{"report", report}}));
    // Of the two templates just this one has the report's category, and the second gives the
    // drop-down another entry to offer.
    const Body usual{{"key", "harass-1"},
                     {"label", "Harassment"},
                     {"category", "harassment"},
                     {"reason", "Harassing other members."}};
    const Body other{{"key", "spam-1"}, {"label", "Spam"}, {"category", "spam"}};
    w.f.account.on("GET", QStringLiteral("/api/mod/templates"),
                   HttpAnswer::json(Body{{"templates", List{usual, other}}}));
    w.f.account.on("POST", QStringLiteral("/api/mod/reports/7/dismiss"),
                   HttpAnswer::json(Body{{"ok", true}}));
}

// Vex (#42) banned for good, as action #5.
void serveRecord(ConsoleWorld& w) {
    // The action's id ends up in the names of the buttons that lift it, mv-lift-5 and
    // person-lift-5, so the data rows depend on the 5 here.
    w.f.account.on(
        "GET", QStringLiteral("/api/mod/users/42"),
        HttpAnswer::json(Body{
            {"member", Body{{"full_name", "Vex"}}},
            {"role", "member"},
            {"active", List{Body{{"id", 5}, {"action", "NETWORK_BAN"}, {"permanent", true}}}}}));
}

// The staff: Root (#6) an administrator with the role given.
Body staffAnswer(const QString& rootRole) {
    // Root's role is the one thing that differs between two of these answers, so Ana's entry stays
    // equal through a reload while Root's, holder-6, can be made to change.
    return Body{
        {"holders", List{Body{{"zulip_user_id", 5}, {"full_name", "Ana"}, {"role", "owner"}},
                         Body{{"zulip_user_id", 6}, {"full_name", "Root"}, {"role", rootRole}}}},
        {"roles", List{"member", "helper", "moderator"}},
        {"can_grant", true}};
}

// The widget of that key the user sees (one replaced lingers hidden until deleted).
QWidget* shownWith(ConsoleWorld& w, const QString& key) {
    // isVisible() is false too when a parent is hidden, so a widget on a hidden page does not
    // count. Null means that none of that name is on show.
    for (QWidget* found : w.window.findChildren<QWidget*>(key)) {
        if (found->isVisible()) return found;
    }
    return nullptr;
}

// The screen shown, loaded.
QWidget* showScreen(ConsoleWorld& w, Screen screen) {
    // Rights and answers are set before the screen is made, since it builds from the one and asks
    // for the other as it opens. Where a case waits, it waits for something that follows from
    // those requests, so the caller gets a screen already filled.
    w.staff(QStringLiteral("owner"), everything);
    switch (screen) {
        case Screen::review: {
            serveReport(w);
            auto* page = w.show(new ReportDetailScreen(w.state(), 7));
            waitFor([&] { return !page->templateKey().isEmpty(); }, w.f.clock);
            return page;
        }
        case Screen::modView: {
            // With the right to change roles, the Roles card has its button.
            w.staff(QStringLiteral("owner"), everything + QStringList{"roles.grant"});
            serveRecord(w);
            auto* page = w.show(new ModViewScreen(w.state(), 42));
            waitFor([&] { return page->record().has_value(); }, w.f.clock);
            return page;
        }
        case Screen::roles: {
            w.f.account.on(
                "GET", QStringLiteral("/api/mod/roles"),
                HttpAnswer::json(Body{{"capabilities", Body{{"reports.view", "helper"}}}}));
            w.f.account.on("GET", QStringLiteral("/api/mod/members"),
                           HttpAnswer::json(Body{{"members", List{Body{{"zulip_user_id", 8},
                                                                       {"full_name", "Tomas"},
                                                                       {"role", "helper"}}}}}));
            serveRecord(w);
            auto* page = w.show(new _RolesPage(w.state()));
            // The helpers' block open, with its member.
            waitFor(
                [&] {
                    // Waits for the row to be built and the members to be asked for. The count
                    // says nothing about the answer, so the drain after it gives that time to
                    // arrive before the block is opened.
                    return w.find<QWidget>(QStringLiteral("role-row-helper")) &&
                           w.count("GET", QStringLiteral("/api/mod/members")) >= 1;
                },
                w.f.clock);
            drainUi(&w.f.clock);
            page->toggle(QStringLiteral("helper"));
            drainUi(&w.f.clock);
            return page;
        }
        case Screen::person: {
            serveRecord(w);
            w.f.account.on("GET", QStringLiteral("/api/mod/roles"),
                           HttpAnswer::json(staffAnswer(QStringLiteral("administrator"))));
            auto* page = w.show(new PersonScreen(w.state(), 42));
            waitFor([&] { return w.find<QComboBox>(QStringLiteral("person-role")); }, w.f.clock);
            return page;
        }
        case Screen::console: {
            w.f.account.on("GET", QStringLiteral("/api/mod/reports"),
                           HttpAnswer::json(Body{{"reports", List{}}}));
            w.f.account.on("GET", QStringLiteral("/api/mod/appeals"),
                           HttpAnswer::json(Body{{"appeals", List{}}}));
            w.f.account.on("GET", QStringLiteral("/api/mod/roles"),
                           HttpAnswer::json(staffAnswer(QStringLiteral("administrator"))));
            return w.show(new ModerationScreen(w.state()));
        }
        case Screen::appeals: {
            w.f.account.on("GET", QStringLiteral("/api/mod/appeals"),
                           HttpAnswer::json(Body{{"appeals", List{Body{{"id", 3},
                                                                       {"member_name", "Vex"},
                                                                       {"action", "MUTE"},
                                                                       {"status", "pending"}}}}}));
            w.f.account.on("GET", QStringLiteral("/api/mod/appeals/3"),
                           HttpAnswer::json(Body{{"appeal", Body{{"id", 3}}}}));
            auto* view = w.show(new AppealsView(w.state()));
            waitFor([&] { return view->loaded(); }, w.f.clock);
            return view;
        }
        case Screen::lfgForm: {
            // The room goes straight into the state with no signal, which is enough as the form is
            // only made afterwards.
            VoiceRoom room;
            room.room = QStringLiteral("zendrel-gaming-network-lounge");
            room.title = QStringLiteral("Lounge");
            room.serverSlug = QStringLiteral("zendrel-gaming-network");
            w.state().voiceRooms.append(room);
            auto* page = w.show(new LfgEditScreen(w.state(), std::nullopt, std::nullopt));
            w.click(QStringLiteral("lfg-more"));
            drainUi(&w.f.clock);
            return page;
        }
    }
    // Each case above returns, so this is reached just for a value outside the enum; the tests
    // check the result for null.
    return nullptr;
}

// Changes that wake every screen here without changing what it shows.
void changes(ConsoleWorld& w) {
    // The aspects of the different screens are joined here. A screen that comes to read another
    // one needs it added, or its rows would not try that aspect.
    unrelatedChanges(w.f, 50, QStringLiteral("clips"), 3, 4, 2,
                     aspect::moderation | aspect::community | aspect::people | aspect::session |
                         aspect::voiceRooms | aspect::channels);
}

}  // namespace

// The tests complement each other. Keeping a hold alone would be met by a screen that never
// rebuilds, and showing a change alone by one that always does; the third test goes down to single
// cards, which stay while their entry is the same and are replaced when it changes. Each row
// builds a ConsoleWorld of its own, so no screen or answer passes from one row to the next.
class TestConsoleKeepsHolds : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so the widgets are made with the theme already in place.
    void initTestCase() { useTheme(); }

    void holdsSurviveFiftyChanges_data() {
        QTest::addColumn<Screen>("screen");
        // The name of the widget to hold, not the way to do it: the test opens a drop-down, types
        // into a field and presses anything else. Names that end in a number carry an id served by
        // showScreen(), such as 8 for Tomas.
        QTest::addColumn<QString>("held");
        QTest::newRow("report review: the usual answer's drop-down open")
            << Screen::review << "template-pick";
        QTest::newRow("report review: the reason half-typed") << Screen::review << "report-reason";
        QTest::newRow("report review: Dismiss held") << Screen::review << "report-dismiss";
        QTest::newRow("mod view: Lift held") << Screen::modView << "mv-lift-5";
        QTest::newRow("mod view: Change role held") << Screen::modView << "mv-role";
        QTest::newRow("server roles: a helper held") << Screen::roles << "role-member-8";
        QTest::newRow("person page: Lift held") << Screen::person << "person-lift-5";
        QTest::newRow("person page: the role's drop-down open") << Screen::person << "person-role";
        QTest::newRow("console: the People tab held") << Screen::console << "mod-tab-People";
        QTest::newRow("appeals: a card held") << Screen::appeals << "appeal-3";
        QTest::newRow("play-together form: the voice channel's drop-down open")
            << Screen::lfgForm << "lfg-room";
        QTest::newRow("play-together form: the title half-typed") << Screen::lfgForm << "lfg-title";
    }

    void holdsSurviveFiftyChanges() {
        QFETCH(Screen, screen);
        QFETCH(QString, held);
        ConsoleWorld w;
        QVERIFY(showScreen(w, screen));
        drainUi(&w.f.clock);
        // Turns null if a rebuild deletes the widget, so after the changes it tells a kept control
        // from a new one of the same name.
        const QPointer<QWidget> control = w.find<QWidget>(held);
        QVERIFY2(control && control->isVisible(), qPrintable(held));
        // A card that paints from what it shows stays through the rebuilds.
        const QPointer<QWidget> roles = w.find<QWidget>(QStringLiteral("mv-roles"));
        // Both sides are true on the mod view and false on the other screens, so the card must be
        // there in the one case and missing in the rest.
        QVERIFY((screen == Screen::modView) == !roles.isNull());
        // At most one of the three casts gives a pointer; a control where all are null is one to
        // press.
        auto* combo = qobject_cast<QComboBox*>(control.data());
        auto* line = qobject_cast<QLineEdit*>(control.data());
        auto* text = qobject_cast<QPlainTextEdit*>(control.data());
        const int chosen = combo ? combo->currentIndex() : -1;
        if (combo) {
            combo->showPopup();
            QVERIFY(combo->view()->isVisible());
        } else if (line || text) {
            control->setFocus();
            if (line) {
                line->setText(QStringLiteral("Convoy night"));
                // After "Convoy", in the middle of the text. setText() leaves the caret at the
                // end, 12 here, so a field filled again would be noticed even with the same words.
                line->setCursorPosition(6);
            } else {
                text->setPlainText(QStringLiteral("Harassing people"));
                // textCursor() returns a copy: moving it changes nothing until setTextCursor()
                // hands it back.
                QTextCursor caret = text->textCursor();
                caret.setPosition(6);
                text->setTextCursor(caret);
            }
        } else {
            QTest::mousePress(control, Qt::LeftButton, {}, middle(control));
        }

        changes(w);
        // combo, line and text are plain pointers to this same widget, so the check has to come
        // before they are used again.
        QVERIFY(control);

        if (combo) {
            QVERIFY(combo->view()->isVisible());
            combo->hidePopup();
            // Gives a rebuild put off by the open list its chance to run. It must leave this very
            // drop-down in place, which is why the pointer itself is compared below.
            drainUi(&w.f.clock);
            // Closed again, the same list shows the same choice.
            QVERIFY(control);
            QCOMPARE(w.find<QComboBox>(held), combo);
            QCOMPARE(combo->currentIndex(), chosen);
        } else if (line || text) {
            QVERIFY(control->hasFocus());
            QCOMPARE(line ? line->text() : text->toPlainText(),
                     line ? QStringLiteral("Convoy night") : QStringLiteral("Harassing people"));
            QCOMPARE(line ? line->cursorPosition() : text->textCursor().position(), 6);
        } else {
            // Without the widget that took the press, the release would complete no click. Each
            // branch below then looks for what that click leads to: a screen, a tab, a request or
            // a question.
            QTest::mouseRelease(control, Qt::LeftButton, {}, middle(control));
            drainUi(&w.f.clock);
            if (held == u"role-member-8") {
                QVERIFY(w.waitKey(QStringLiteral("mod-view-screen")));
            } else if (held == u"mv-role") {
                QVERIFY(w.waitKey(QStringLiteral("role-picker")));
            } else if (held == u"mod-tab-People") {
                // Switching the tab opens no new page, so the current page is still the
                // ModerationScreen and the cast holds.
                QCOMPARE(static_cast<ModerationScreen*>(w.nav->currentPage())->currentTab(),
                         QStringLiteral("People"));
            } else if (held == u"appeal-3") {
                QVERIFY(w.waitKey(QStringLiteral("appeal-detail-screen")));
            } else if (held == u"report-dismiss") {
                QVERIFY(waitFor(
                    [&] {
                        return w.count("POST", QStringLiteral("/api/mod/reports/7/dismiss")) == 1;
                    },
                    w.f.clock));
            } else {
                // Lifting asks why first.
                QVERIFY(w.waitKey(QStringLiteral("ask-text")));
            }
        }
        // Checked after the release, when a rebuild that the hold kept back has had its chance to
        // run.
        if (screen == Screen::modView)
            QCOMPARE(w.find<QWidget>(QStringLiteral("mv-roles")), roles.data());
    }

    void screensShowWhatConcernsThem_data() {
        QTest::addColumn<Screen>("screen");
        QTest::newRow("report review: dismissing no longer allowed") << Screen::review;
        QTest::newRow("mod view: lifting no longer allowed") << Screen::modView;
        QTest::newRow("server roles: a new helper") << Screen::roles;
        QTest::newRow("person page: lifting no longer allowed") << Screen::person;
        QTest::newRow("console: open reports counted") << Screen::console;
        QTest::newRow("appeals: deciding allowed") << Screen::appeals;
        QTest::newRow("play-together form: a new voice channel") << Screen::lfgForm;
    }

    void screensShowWhatConcernsThem() {
        QFETCH(Screen, screen);
        ConsoleWorld w;
        QVERIFY(showScreen(w, screen));
        drainUi(&w.f.clock);
        // Starts again from everything, so roles.grant, which the mod view was opened with, goes
        // too. The rights are replaced before the signal, so a screen that wakes finds the new
        // ones.
        const auto without = [&](const QString& capability) {
            QStringList held = everything;
            held.removeAll(capability);
            w.staff(QStringLiteral("owner"), held);
            Q_EMIT w.state().changed(aspect::moderation);
            drainUi(&w.f.clock);
        };
        switch (screen) {
            case Screen::review:
                // Seen first, so that its absence further down means it was taken away and not
                // that it never came.
                QVERIFY(w.find<QPushButton>(QStringLiteral("report-dismiss")));
                without(QStringLiteral("reports.dismiss"));
                QVERIFY(!w.find<QPushButton>(QStringLiteral("report-dismiss")));
                break;
            case Screen::modView:
                QVERIFY(w.find<QPushButton>(QStringLiteral("mv-lift-5")));
                without(QStringLiteral("action.revoke"));
                QVERIFY(!w.find<QPushButton>(QStringLiteral("mv-lift-5")));
                break;
            case Screen::roles: {
                QVERIFY(w.find<QWidget>(QStringLiteral("role-block-helper")));
                QVERIFY(!w.find<QPushButton>(QStringLiteral("role-member-9")));
                // The answer is swapped before the refresh, so the next request for the members
                // brings Mira (#9) instead of Tomas.
                w.f.account.on("GET", QStringLiteral("/api/mod/members"),
                               HttpAnswer::json(Body{{"members", List{Body{{"zulip_user_id", 9},
                                                                           {"full_name", "Mira"},
                                                                           {"role", "helper"}}}}}));
                w.state().refreshStanding();
                QVERIFY(
                    waitFor([&] { return w.find<QPushButton>(QStringLiteral("role-member-9")); },
                            w.f.clock));
                break;
            }
            case Screen::person:
                QVERIFY(w.find<QPushButton>(QStringLiteral("person-lift-5")));
                without(QStringLiteral("action.revoke"));
                QVERIFY(!w.find<QPushButton>(QStringLiteral("person-lift-5")));
                break;
            case Screen::console: {
                // The badge exists from the start and is hidden while there is nothing to count.
                // The same pointer is read after the refresh, so the screen has to update this
                // widget and not replace it.
                auto* badge = w.find<QWidget>(QStringLiteral("mod-badge-Reports"));
                QVERIFY(badge && !badge->isVisible());
                // The count comes from the queue answer: the list of reports stays empty, and the
                // badge still has to appear.
                w.f.account.on("GET", QStringLiteral("/api/mod/queue"),
                               HttpAnswer::json(Body{{"reports_open", 3}, {"appeals_pending", 0}}));
                w.state().refreshQueue();
                QVERIFY(waitFor([&] { return badge->isVisible(); }, w.f.clock));
                break;
            }
            case Screen::appeals: {
                // Kept across the change and read again, so the label must be given its new text
                // in place.
                auto* rights = w.find<QLabel>(QStringLiteral("appeal-rights"));
                QVERIFY(!rights->text().startsWith(QStringLiteral("You can decide")));
                w.staff(QStringLiteral("owner"), everything + QStringList{"appeals.decide"});
                Q_EMIT w.state().changed(aspect::moderation);
                drainUi(&w.f.clock);
                QCOMPARE(rights->text(), QStringLiteral("You can decide appeals."));
                break;
            }
            case Screen::lfgForm: {
                VoiceRoom room;
                room.room = QStringLiteral("zendrel-gaming-network-raid");
                room.title = QStringLiteral("Raid");
                room.serverSlug = QStringLiteral("zendrel-gaming-network");
                w.state().voiceRooms.append(room);
                // The first room was there when the form was made; this one arrives later and
                // needs the signal to reach the drop-down.
                Q_EMIT w.state().changed(aspect::voiceRooms);
                drainUi(&w.f.clock);
                QVERIFY(w.find<QComboBox>(QStringLiteral("lfg-room"))->findText("Raid") >= 0);
                break;
            }
        }
    }

    // A part made anew that looks the same keeps the cards shown, and a held
    // one completes its click; a card whose entry changed is replaced.
    void cardsStayUnlessTheirEntryChanged_data() {
        QTest::addColumn<Screen>("screen");
        QTest::newRow("mod view: its cards through unrelated changes") << Screen::modView;
        QTest::newRow("people: a staff card held through a reload") << Screen::console;
    }

    void cardsStayUnlessTheirEntryChanged() {
        QFETCH(Screen, screen);
        ConsoleWorld w;
        // The console row does not open the console: it shows a PeopleView by itself, so the test
        // can ask it to reload.
        const bool people = screen == Screen::console;
        PeopleView* view = nullptr;
        if (people) {
            w.staff(QStringLiteral("owner"), everything);
            w.f.account.on("GET", QStringLiteral("/api/mod/roles"),
                           HttpAnswer::json(staffAnswer(QStringLiteral("administrator"))));
            view = w.show(new PeopleView(w.state()));
            QVERIFY(waitFor([&] { return view->staff().size() == 2; }, w.f.clock));
        } else {
            QVERIFY(showScreen(w, screen));
        }
        drainUi(&w.f.clock);
        // Root's card or the button for ban #5, the two entries that the last part of the test
        // changes.
        const QString key = people ? QStringLiteral("holder-6") : QStringLiteral("mv-lift-5");
        const QPointer<QWidget> card = w.find<QWidget>(key);
        QVERIFY(card && card->isVisible());

        if (people) {
            QTest::mousePress(card, Qt::LeftButton, {}, middle(card));
            // The server still gives the same answer, so the reload brings equal entries while the
            // card is pressed.
            view->_loadStaff();
            // The first load was request one, this is the second. The count tells that it was
            // sent; the drain lets the answer in.
            QVERIFY(waitFor([&] { return w.count("GET", QStringLiteral("/api/mod/roles")) == 2; },
                            w.f.clock));
            drainUi(&w.f.clock);
            QVERIFY(card && card->isVisible());
            QCOMPARE(shownWith(w, key), card.data());
            QTest::mouseRelease(card, Qt::LeftButton, {}, middle(card));
            QVERIFY(w.waitKey(QStringLiteral("person-screen")));
            // The click opened the person's screen over the list; without going back the cards
            // would not be visible to shownWith().
            w.nav->pop();
            drainUi(&w.f.clock);
            QVERIFY(w.find<QWidget>(key));
        } else {
            changes(w);
            QVERIFY(card && card->isVisible());
            QCOMPARE(shownWith(w, key), card.data());
        }

        // The entry changes: its card is made anew and shows it.
        if (people) {
            // Root goes from administrator to helper: same id and so the same name, holder-6, but
            // a different entry.
            w.f.account.on("GET", QStringLiteral("/api/mod/roles"),
                           HttpAnswer::json(staffAnswer(QStringLiteral("helper"))));
            view->_loadStaff();
        } else {
            // Here the ban's id goes from 5 to 6, so the new card bears another name, mv-lift-6.
            w.f.account.on(
                "GET", QStringLiteral("/api/mod/users/42"),
                HttpAnswer::json(
                    Body{{"member", Body{{"full_name", "Vex"}}},
                         {"role", "member"},
                         {"active",
                          List{Body{{"id", 6}, {"action", "NETWORK_BAN"}, {"permanent", true}}}}}));
            static_cast<ModViewScreen*>(w.nav->currentPage())->_load();
        }
        const QString fresh = people ? key : QStringLiteral("mv-lift-6");
        QVERIFY(waitFor(
            [&] {
                QWidget* shown = shownWith(w, fresh);
                // A visible mv-lift-6 is enough, since its name is new. holder-6 was there before,
                // so for people the card must also show the new role.
                if (!shown || !people) return shown != nullptr;
                auto* role = shown->findChild<QLabel*>(QStringLiteral("row-role"));
                return role && role->text() == modRoleLabel(QStringLiteral("helper")).toUpper();
            },
            w.f.clock));
        // A replaced card may be deleted already or only hidden until then; either counts as gone.
        QVERIFY(!card || !card->isVisible());
    }
};

ZENDREL_TEST_MAIN(TestConsoleKeepsHolds)

}  // namespace test_console_keeps_holds

#include "test_console_keeps_holds.moc"
