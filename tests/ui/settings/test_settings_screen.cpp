// The settings screen: its entries for each capability and desktop layer,
// the sidebar from 860 and the list below it, badges, the pane's fresh
// navigator per entry; the shared page frame and the account, voice,
// notification and appearance pages with the about block and the licences.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/common/home_routes.h"
#include "ui/common/titled_page.h"
#include "ui/home_world.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/toast_host.h"
#include "ui/settings/licences_page.h"
#include "ui/settings/settings_screen.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace test_settings_screen {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Keeps the entries' order, so comparing its result with an expected list checks the sequence as
// well as the set of keys.
QStringList keysOf(const QList<SettingsEntry>& entries) {
    QStringList out;
    for (const SettingsEntry& e : entries) out << e.key;
    return out;
}

// Replaces the whole moderator record rather than adding to it, so afterwards the account holds
// exactly the capabilities given. The role stays "moderator" in each case, which leaves the
// capabilities as the only thing that varies. It announces nothing: with a screen already open,
// the caller must follow it with w.notify().
void staff(AppState& state, const QStringList& capabilities) {
    ModMe m;
    m.userId = ada;
    m.role = QStringLiteral("moderator");
    for (const QString& c : capabilities) m.capabilities.insert(c);
    state.modMe = m;
}

// Opens the settings screen from the home screen.
SettingsScreen* openSettings(HomeWorld& w) {
    // The drain has to come between opening and looking up, because the lookup finds the screen by
    // object name among what is shown by then.
    openSettingsScreen(w.home());
    w.drain();
    return w.shown<SettingsScreen>(QStringLiteral("settings-screen"));
}

// A page alone in a window, under the application state's scope.
struct PageAlone {
    // Held by value: the scope and the layout are parented to it and go with it when the PageAlone
    // ends. The state passed to make() belongs to the caller, so declare its fixture before the
    // PageAlone, which is then destroyed first.
    QWidget window;
    // This and the scope are set by make() and hold nothing usable before it runs.
    QWidget* holder;
    AppScope* scope;
    template <typename Page>
    Page* make(AppState& state) {
        // The order matters: the holder comes first because the scope is built around it, and the
        // page comes last, so that its parent chain already leads to the scope when its
        // constructor runs.
        holder = new QWidget;
        scope = new AppScope(state, holder, &window);
        auto* box = new QVBoxLayout(&window);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(scope);
        auto* page = new Page(holder);
        auto* inner = new QVBoxLayout(holder);
        inner->addWidget(page);
        window.resize(700, 700);
        window.show();
        drainUi();
        return page;
    }
};

// Finds a row by its object name and reads the tooltip of its value label, not the label's text. A
// missing row gives the marker "<no row>", so a comparison fails with a readable message instead
// of dereferencing null.
QString rowValue(QWidget* page, const QString& key) {
    QWidget* row = page->findChild<QWidget*>(key);
    if (!row) return QStringLiteral("<no row>");
    return row->findChild<QLabel*>(QStringLiteral("row-value"))->toolTip();
}

}  // namespace

// Slots that need an application state build their own world or fixture, so they can run in any
// order. The licence registry is the exception, being static: a test that fills it resets it
// before and after. Slots ending in _data supply the rows for the slot of the same name without
// the suffix.
class TestSettingsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so the theme is in place before any widget is built and its
    // colours or sizes are compared.
    void initTestCase() { useHomeTheme(); }

    // ---- entries

    void entries_data() {
        QTest::addColumn<bool>("reportsView");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("voiceLabel");
        const QStringList base = {"account", "rank",          "notices",    "devices",
                                  "voice",   "notifications", "appearance", "problems"};
        QStringList withMod = base;
        // Index 6 in the base list is "appearance", so moderation lands between notifications and
        // appearance.
        withMod.insert(6, "moderation");
        QStringList withKeys = base;
        // Index 7 is "problems", so keybinds goes just before the last entry. With moderation
        // already inserted, "problems" has moved to 8, which is why the combined list below uses
        // that index.
        withKeys.insert(7, "keybinds");
        QStringList both = withMod;
        both.insert(8, "keybinds");
        QTest::newRow("member, no desktop") << false << false << base << "Voice";
        QTest::newRow("moderator, no desktop") << true << false << withMod << "Voice";
        QTest::newRow("member, desktop") << false << true << withKeys << "Voice & Push-to-Talk";
        QTest::newRow("moderator, desktop") << true << true << both << "Voice & Push-to-Talk";
    }
    void entries() {
        QFETCH(bool, reportsView);
        QFETCH(bool, desktop);
        QFETCH(QStringList, keys);
        QFETCH(QString, voiceLabel);
        AdminFixture f;
        // Another capability alone does not bring the moderation entry.
        staff(*f.state, reportsView ? QStringList{"reports.view"} : QStringList{"history.view"});
        // The moderation badge adds open reports and pending appeals, 3 + 4 = 7, while the notices
        // badge takes the unread count of 2 alone. The counts are set for the member rows too,
        // where no moderation entry may appear to carry them.
        f.state->reportsOpen = 3;
        f.state->appealsPending = 4;
        f.state->unreadNotices = 2;
        const QList<SettingsEntry> entries = SettingsScreen::_entries(*f.state, desktop);
        QCOMPARE(keysOf(entries), keys);
        // These checks run only for keys that are present; the key comparison above is what proves
        // that the expected entries exist.
        for (const SettingsEntry& e : entries) {
            if (e.key == QLatin1String("voice")) QCOMPARE(e.label, voiceLabel);
            if (e.key == QLatin1String("moderation")) QCOMPARE(e.badge, 7);
            if (e.key == QLatin1String("notices")) QCOMPARE(e.badge, 2);
            if (e.key != QLatin1String("moderation") && e.key != QLatin1String("notices"))
                QCOMPARE(e.badge, 0);
            QVERIFY(e.page);
        }
        QCOMPARE(entries.first().label, QStringLiteral("Account"));
        QCOMPARE(entries.last().label, QStringLiteral("Problems & Bug Reports"));
    }

    void badgeText_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << qint64(1) << "1";
        QTest::newRow("99") << qint64(99) << "99";
        // The cap starts above 99: 99 is written out, 100 is the first count to become "99+".
        QTest::newRow("100") << qint64(100) << "99+";
        QTest::newRow("5000") << qint64(5000) << "99+";
    }
    void badgeText() {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(_badgeText(count), text);
    }

    // ---- the frame

    void sidebarFrom860_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sidebar");
        // 860 and 859 sit on either side of the limit, so the pair fixes it as inclusive: the
        // sidebar shows at exactly 860.
        QTest::newRow("860") << 860 << true;
        QTest::newRow("859") << 859 << false;
        QTest::newRow("narrow layout") << 600 << false;
    }
    void sidebarFrom860() {
        QFETCH(int, width);
        QFETCH(bool, sidebar);
        HomeWorld w(width);
        SettingsScreen* screen = openSettings(w);
        QVERIFY(screen);
        QCOMPARE(screen->sidebarShown(), sidebar);
        // Sidebar and list exclude each other. Checking both against the same flag catches a
        // layout that shows the two together or neither.
        QCOMPARE(w.shown(QStringLiteral("settings-sidebar")) != nullptr, sidebar);
        QCOMPARE(w.shown(QStringLiteral("settings-list")) != nullptr, !sidebar);
        if (sidebar) {
            // Opened on the account entry.
            QVERIFY(w.shown(QStringLiteral("settings-pane-account")));
            QVERIFY(w.shown(QStringLiteral("account-page")));
        }
    }

    void resizingSwitchesForms() {
        HomeWorld w(1100);
        SettingsScreen* screen = openSettings(w);
        QVERIFY(screen->sidebarShown());
        // 850 is ten below the limit, so the open screen has to switch form in place, without
        // being opened again.
        w.resize(850);
        QVERIFY(!screen->sidebarShown());
        QVERIFY(w.shown(QStringLiteral("settings-list")));
        w.resize(1100);
        QVERIFY(screen->sidebarShown());
        // No entry was clicked on the way, so the sidebar comes back on the account pane it opened
        // with.
        QVERIFY(w.shown(QStringLiteral("settings-pane-account")));
    }

    // The page of the entry the member opened crosses the width with what it
    // holds, the pages opened from it above it, focus where it was; the
    // sidebar selects it again.
    void openPaneCrossesTheWidth_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("sidebar to list and back") << 1100 << 780;
        QTest::newRow("list to sidebar and back") << 780 << 1100;
        // At 850 the screen still uses the list, being under 860, and the move to 1100 brings the
        // sidebar.
        QTest::newRow("list in the wide home's column") << 850 << 1100;
    }
    void openPaneCrossesTheWidth() {
        QFETCH(int, from);
        QFETCH(int, to);
        HomeWorld w(from);
        SettingsScreen* screen = openSettings(w);
        QVERIFY(screen);
        w.click(QStringLiteral("settings-problems"));
        // A guarded pointer: if crossing the width destroyed the page and built another, this
        // would turn null and the check in the lambda would fail instead of reading freed memory.
        const QPointer<QWidget> page = w.shown(QStringLiteral("problems-page"));
        QVERIFY(page);
        auto* field = page->findChild<QPlainTextEdit*>(QStringLiteral("report-text"));
        QVERIFY(field);
        // Focus and typed text are what a rebuilt page would lose, so they show that the very same
        // widgets moved across.
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(field, QStringLiteral("The crate dialog froze after the tray"));
        // Run at the starting width, after the crossing and after the return. A failed check
        // leaves only the lambda; the test is marked as failed, but the body below goes on.
        const auto same = [&](int width) {
            QVERIFY(page);
            QCOMPARE(w.shown(QStringLiteral("problems-page")), page.data());
            QCOMPARE(field->toPlainText(), QStringLiteral("The crate dialog froze after the tray"));
            QCOMPARE(QApplication::focusWidget(), field);
            QCOMPARE(screen->sidebarShown(), width >= SettingsScreen::sidebarMinWidth);
            if (screen->sidebarShown()) {
                // With the sidebar the page lives in the pane's own navigator, and the entry is
                // both the shown key and the selected item.
                QCOMPARE(screen->paneNavigator()->currentPage(), page.data());
                QCOMPARE(screen->shownKey(), QStringLiteral("problems"));
                QVERIFY(w.shown<_SideItem>(QStringLiteral("settings-problems"))->selected());
            } else {
                // In list form the page sits on the navigator that holds the settings screen,
                // directly above it. Indexes start at 0, so depth - 2 is the page under the top:
                // with a depth of 3 that is index 1.
                QCOMPARE(PageNavigator::of(screen)->currentPage(), page.data());
                QCOMPARE(PageNavigator::of(screen)->pageAt(PageNavigator::of(screen)->depth() - 2),
                         static_cast<QWidget*>(screen));
            }
        };
        same(from);
        w.resize(to);
        same(to);
        // The way back matters as much as the way out: the page must leave the navigator it was
        // moved to and return to the first one.
        w.resize(from);
        same(from);
        // Back on the narrow list's page leads to the list.
        if (!screen->sidebarShown()) {
            w.click(QStringLiteral("page-back"));
            QVERIFY(w.shown(QStringLiteral("settings-list")));
        }
    }

    // A page opened inside the pane crosses above the entry's page.
    void pagesOpenedInThePaneCrossToo() {
        // Reset first, so that entries left in the shared registry by another test do not mix with
        // the ones registered here for the licences page.
        LicenseRegistry::reset();
        _registerComponentLicences(QStringLiteral(ZENDREL_TEST_ASSETS));
        HomeWorld w(1100);
        SettingsScreen* screen = openSettings(w);
        w.click(QStringLiteral("settings-problems"));
        w.click(QStringLiteral("open-licences"));
        // Looked up with find() rather than shown(), since the problems page is covered by the
        // licences page at this point.
        const QPointer<QWidget> problems = w.find(QStringLiteral("problems-page"));
        const QPointer<QWidget> licences = w.shown(QStringLiteral("licences-page"));
        QVERIFY(problems && licences);
        w.resize(780);
        PageNavigator* outer = PageNavigator::of(screen);
        QVERIFY(outer);
        // Both pages moved to the outer navigator in their old order: licences on top, problems
        // right below.
        QCOMPARE(outer->currentPage(), licences.data());
        QCOMPARE(outer->pageAt(outer->depth() - 2), problems.data());
        w.resize(1100);
        // Back in the pane the three levels are its ground at index 0, the problems page at 1 and
        // the licences page at 2.
        QCOMPARE(screen->paneNavigator()->depth(), 3);
        QCOMPARE(screen->paneNavigator()->currentPage(), licences.data());
        QCOMPARE(screen->paneNavigator()->pageAt(1), problems.data());
        LicenseRegistry::reset();
    }

    // The entry the sidebar showed by itself stays: the list opens on its own.
    void unchosenPaneStaysInTheSidebar() {
        HomeWorld w(1100);
        SettingsScreen* screen = openSettings(w);
        // Nothing was clicked, so the account pane is only the sidebar's default. Narrowing must
        // not push it over the list, which leaves the screen itself on top of its navigator.
        w.resize(780);
        QVERIFY(w.shown(QStringLiteral("settings-list")));
        QCOMPARE(PageNavigator::of(screen)->currentPage(), static_cast<QWidget*>(screen));
    }

    void sideItemSelectsEntry() {
        HomeWorld w(1100);
        SettingsScreen* screen = openSettings(w);
        w.click(QStringLiteral("settings-appearance"));
        QCOMPARE(screen->currentKey(), QStringLiteral("appearance"));
        QVERIFY(w.shown(QStringLiteral("settings-pane-appearance")));
        QVERIFY(w.shown(QStringLiteral("appearance-page")));
        // Selection is exclusive: the clicked item gains it and the account item, selected on
        // opening, loses it.
        auto* item = w.shown<_SideItem>(QStringLiteral("settings-appearance"));
        QVERIFY(item->selected());
        QVERIFY(!w.shown<_SideItem>(QStringLiteral("settings-account"))->selected());
    }

    void sideItemHover() {
        HomeWorld w(1100);
        openSettings(w);
        auto* item = w.shown<_SideItem>(QStringLiteral("settings-devices"));
        QCOMPARE(item->background(), QColor(Qt::transparent));
        // The enter and leave events are sent straight to the item, so the result does not hang on
        // where the real pointer is. sendEvent delivers before it returns, so the hover state can
        // be read on the next line without a drain.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(item, &enter);
        QVERIFY(item->hovered());
        QCOMPARE(item->background(), QColor::fromRgba(palette::bar));
        QCOMPARE(item->cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(item, &leave);
        QVERIFY(!item->hovered());
    }

    void moderationEntryComesAndGoes() {
        HomeWorld w(1100);
        // Granted before the screen opens, so the entry is there from the first build and can be
        // clicked at once.
        staff(w.state(), {"reports.view"});
        SettingsScreen* screen = openSettings(w);
        w.click(QStringLiteral("settings-moderation"));
        QVERIFY(w.shown(QStringLiteral("moderation-screen")));
        // The capability goes: the first entry shows, the current key stays.
        w.state().modMe.reset();
        // The state was changed behind the screen's back; this announces it, and the sidebar then
        // drops the entry.
        w.notify();
        QVERIFY(!w.shown(QStringLiteral("settings-moderation")));
        // The two keys part here: currentKey() is the entry the member chose, shownKey() the one
        // on display. With "moderation" unavailable the pane falls back to "account", but the
        // choice is remembered, which is how the entry can come back selected below.
        QCOMPARE(screen->shownKey(), QStringLiteral("account"));
        QCOMPARE(screen->currentKey(), QStringLiteral("moderation"));
        QVERIFY(w.shown(QStringLiteral("settings-pane-account")));
        // It comes back selected.
        staff(w.state(), {"reports.view"});
        w.notify();
        QCOMPARE(screen->shownKey(), QStringLiteral("moderation"));
        QVERIFY(w.shown<_SideItem>(QStringLiteral("settings-moderation"))->selected());
    }

    void moderationBadge() {
        HomeWorld w(1100);
        staff(w.state(), {"reports.view"});
        w.state().reportsOpen = 0;
        w.state().appealsPending = 0;
        openSettings(w);
        // The same item is read after both notifies, so it has to be updated in place; a sidebar
        // rebuilt on each change would leave this pointer dangling.
        auto* item = w.shown<_SideItem>(QStringLiteral("settings-moderation"));
        // A sum of zero gives an empty badge text, not "0".
        QCOMPARE(item->badge(), QString());
        // 60 + 40 = 100 is the first total over the cap. Neither count passes 99 alone, so this
        // also shows that they are added before the cap is applied.
        w.state().reportsOpen = 60;
        w.state().appealsPending = 40;
        w.notify();
        QCOMPARE(item->badge(), QStringLiteral("99+"));
        w.state().reportsOpen = 2;
        w.state().appealsPending = 1;
        w.notify();
        QCOMPARE(item->badge(), QStringLiteral("3"));
    }

    void otherEntryDropsPagesInsideThePane() {
        HomeWorld w(1100);
        SettingsScreen* screen = openSettings(w);
        w.click(QStringLiteral("settings-problems"));
        w.click(QStringLiteral("open-licences"));
        // Over the pane's ground and the entry's page.
        QCOMPARE(screen->paneNavigator()->depth(), 3);
        QVERIFY(w.shown(QStringLiteral("licences-page")));
        // Leaving for another entry gives the pane a fresh navigator. Coming back therefore starts
        // at depth 2, ground and problems page, and the licences page opened earlier is gone.
        w.click(QStringLiteral("settings-account"));
        w.click(QStringLiteral("settings-problems"));
        QCOMPARE(screen->paneNavigator()->depth(), 2);
        QVERIFY(!w.shown(QStringLiteral("licences-page")));
        QVERIFY(w.shown(QStringLiteral("problems-page")));
    }

    // Pages pushed inside the pane wear the pane's title bar, as its first does.
    void pagesPushedInThePaneKeepItsLook_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("taps");
        // The taps are object names clicked in turn after the entry, each opening one more page
        // inside the pane.
        QTest::newRow("linked accounts") << "settings-account" << QStringList{"open-linked"};
        QTest::newRow("licences") << "settings-problems" << QStringList{"open-licences"};
        QTest::newRow("a licence's text")
            << "settings-problems" << QStringList{"open-licences", "licence-0"};
    }
    void pagesPushedInThePaneKeepItsLook() {
        QFETCH(QString, entry);
        QFETCH(QStringList, taps);
        LicenseRegistry::reset();
        _registerComponentLicences(QStringLiteral(ZENDREL_TEST_ASSETS));
        HomeWorld w(1100);
        SettingsScreen* screen = openSettings(w);
        w.click(entry);
        // The current page may be a titled page itself or only contain one, so both are tried.
        // Gives null when there is neither, which the callers check before using the bar.
        const auto barOf = [&] {
            QWidget* page = screen->paneNavigator()->currentPage();
            auto* titled = qobject_cast<TitledPage*>(page);
            if (!titled) titled = page->findChild<TitledPage*>();
            return titled ? titled->bar() : nullptr;
        };
        // Kept for comparison after the taps. The entry's page stays in the navigator under the
        // pushed ones, so its bar is still alive then.
        QWidget* first = barOf();
        QVERIFY(first);
        for (const QString& tap : taps) w.click(tap);
        w.drain();
        // Ground and entry page make two, and each tap adds one: the row with two taps ends at
        // depth 4.
        QCOMPARE(screen->paneNavigator()->depth(), int(taps.size()) + 2);
        QWidget* bar = barOf();
        // It must be a different bar, or the comparisons below would measure the entry's own bar
        // against itself.
        QVERIFY(bar && bar != first);
        QCOMPARE(bar->height(), first->height());
        QCOMPARE(bar->palette().color(QPalette::Window), first->palette().color(QPalette::Window));
        // Only rows with a single tap save a picture. mid(5) cuts the "open-" prefix, so
        // "open-linked" is saved as "settings-pane-linked".
        if (taps.size() == 1) {
            QVERIFY(w.save(QStringLiteral("settings-pane-") + taps.first().mid(5)));
        }
        LicenseRegistry::reset();
    }

    void closeButtonPopsTheScreen() {
        HomeWorld w(1100);
        openSettings(w);
        // At this width the screen is pushed on the home's main navigator, making two levels with
        // the home page. The tests at 600 and 420 count on root() instead.
        QCOMPARE(w.mainNav()->depth(), 2);
        QCOMPARE(w.shown(QStringLiteral("settings-close"))->toolTip(),
                 QStringLiteral("Close (Esc)"));
        w.click(QStringLiteral("settings-close"));
        QCOMPARE(w.mainNav()->depth(), 1);
        QVERIFY(!w.shown(QStringLiteral("settings-screen")));
    }

    void narrowListPushesPages() {
        HomeWorld w(600);
        // Set before the screen opens, so the list's first build already carries the badge of 4.
        w.state().unreadNotices = 4;
        w.f.account.on(
            "GET", QStringLiteral("/api/me/notices"),
            HttpAnswer::json(QJsonObject{{"ok", true}, {"notices", QJsonArray()}, {"unread", 0}}));
        openSettings(w);
        // Remembered instead of written as a number, so the check below is only that one click
        // pushes exactly one page.
        const int depth = w.root()->depth();
        QCOMPARE(w.shown(QStringLiteral("settings-notices"))
                     ->findChild<QLabel*>(QStringLiteral("settings-badge"))
                     ->text(),
                 QStringLiteral("4"));
        w.click(QStringLiteral("settings-notifications"));
        QCOMPARE(w.root()->depth(), depth + 1);
        QVERIFY(w.shown(QStringLiteral("notifications-page")));
        // Pages pushed on their own keep the ordinary margins and a way back.
        const auto pages = w.app->findChildren<_Page*>();
        _Page* shown = nullptr;
        // Several of these page frames can be alive in the widget tree at once; the visible one is
        // the page just pushed.
        for (_Page* p : pages) {
            if (p->isVisible()) shown = p;
        }
        QVERIFY(shown);
        QVERIFY(!shown->inPane());
        QCOMPARE(shown->listMargins(), QMargins(16, 16, 16, 16));
        QVERIFY(w.shown(QStringLiteral("page-back")));
    }

    void paneWidensPageMargins() {
        HomeWorld w(1100);
        openSettings(w);
        _Page* page = w.shown<QWidget>(QStringLiteral("account-page"))->findChild<_Page*>();
        QVERIFY(page->inPane());
        // Left, top, right, bottom. In the pane the sides widen to 40, where a page pushed on its
        // own has 16 on each side.
        QCOMPARE(page->listMargins(), QMargins(40, 4, 40, 32));
        QCOMPARE(page->bar()->height(), 76);
    }

    // ---- account

    void accountBeforeSnapshot() {
        AdminFixture f;
        // Without a snapshot there is no member to describe: the card is left out, name and email
        // show a dash, and the role falls back to "Member".
        f.state->snapshot.reset();
        PageAlone alone;
        auto* page = alone.make<AccountPage>(*f.state);
        QVERIFY(!page->findChild<QWidget*>(QStringLiteral("account-card")));
        QCOMPARE(rowValue(page, "row-display-name"), QStringLiteral("—"));
        QCOMPARE(rowValue(page, "row-email"), QStringLiteral("—"));
        QCOMPARE(rowValue(page, "row-role"), QStringLiteral("Member"));
        // A page alone in a window is not in the pane, so it gets the ordinary margins.
        QCOMPARE(page->page()->listMargins(), QMargins(16, 16, 16, 16));
    }

    void roleNames_data() {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        // Roles pass through the data table as plain integers and are cast back in the test.
        QTest::newRow("owner") << int(PostRole::owner) << "Owner";
        QTest::newRow("admin") << int(PostRole::admin) << "Administrator";
        QTest::newRow("moderator") << int(PostRole::moderator) << "Moderator";
        QTest::newRow("everyone") << int(PostRole::everyone) << "Member";
    }
    void roleNames() {
        QFETCH(int, role);
        QFETCH(QString, name);
        QCOMPARE(roleName(PostRole(role)), name);
    }

    void statusLines_data() {
        QTest::addColumn<bool>("has");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<bool>("away");
        QTest::addColumn<QString>("line");  // "<none>" for no status
        QTest::newRow("no status") << false << ""
                                   << "" << false << "<none>";
        // A status with nothing set counts as no status at all.
        QTest::newRow("empty status") << true << ""
                                      << "" << false << "<none>";
        QTest::newRow("away with text") << true << "Raiding"
                                        << "" << true << "Away · Raiding";
        QTest::newRow("away alone") << true << ""
                                    << "" << true << "Away";
        QTest::newRow("text alone") << true << "Raiding"
                                    << "" << false << "Raiding";
        QTest::newRow("emoji alone") << true << ""
                                     << "car" << false << "";
    }
    void statusLines() {
        QFETCH(bool, has);
        QFETCH(QString, text);
        QFETCH(QString, emoji);
        QFETCH(bool, away);
        QFETCH(QString, line);
        std::optional<UserStatus> status;
        // The third field is filled only along with an emoji name, so the "empty status" row
        // really is empty in every field.
        if (has) status = UserStatus{text, emoji, emoji.isEmpty() ? QString() : "1f697", away};
        // The marker keeps a missing line apart from an empty one; falling back to an empty string
        // would let "no status" and "emoji alone" pass for each other.
        QCOMPARE(statusLine(status).value_or(QStringLiteral("<none>")), line);
    }

    void accountCard() {
        HomeWorld w(1100);
        // The role, status and name style are all changed before the screen opens, so no notify is
        // needed for the account page to show them.
        w.state().snapshot->me.role = PostRole::admin;
        w.state().snapshot->statuses.insert(ada, UserStatus{"Raiding", "", "", true});
        w.state().nameStyles.insert(ada, NameStyle{"vip", "VIP", "GOLD", "GOLD", std::nullopt});
        openSettings(w);
        QVERIFY(w.shown(QStringLiteral("account-card")));
        QCOMPARE(w.shown<QLabel>(QStringLiteral("account-status"))->text(),
                 QStringLiteral("Away · Raiding"));
        QWidget* page = w.shown(QStringLiteral("account-page"));
        QCOMPARE(rowValue(page, "row-display-name"), QStringLiteral("Ada Lovelace"));
        QCOMPARE(rowValue(page, "row-role"), QStringLiteral("Administrator"));
        w.click(QStringLiteral("open-linked"));
        QVERIFY(w.shown(QStringLiteral("linked-accounts")));
    }

    void signOutPopsToTheFirstRouteFirst() {
        HomeWorld w(600);
        openSettings(w);
        w.click(QStringLiteral("settings-account"));
        // At 600 everything stacks on the root navigator: home, settings and account make three.
        QCOMPARE(w.root()->depth(), 3);
        w.click(QStringLiteral("sign-out"));
        QVERIFY(w.topOverlay());
        // Dismissing the question keeps everything.
        OverlayRoute::topOf(w.app.get())->close();
        // Lets the closing of the question finish before checking that neither the phase nor the
        // page stack moved.
        w.drain();
        QCOMPARE(w.state().phase, Phase::ready);
        QCOMPARE(w.root()->depth(), 3);
        w.click(QStringLiteral("sign-out"));
        // -1 means that nothing has been recorded yet. The handler stores the depth at the first
        // state change only, and it is connected once the question is already open, so that change
        // comes after the answer. Had the pages been popped after the change, it would record 3
        // instead of 1.
        int depthWhenSigningOut = -1;
        connect(&w.state(), &AppState::changed, this, [&] {
            if (depthWhenSigningOut < 0) depthWhenSigningOut = w.root()->depth();
        });
        w.click(QStringLiteral("confirm-yes"));
        // Signing out finishes later than the click, so the test waits for the phase before
        // reading the recorded depth.
        QVERIFY(waitFor([&] { return w.state().phase == Phase::signedOut; }, w.f.clock));
        QCOMPARE(depthWhenSigningOut, 1);
        QCOMPARE(w.root()->depth(), 1);
    }

    // ---- voice, notifications, appearance

    void voiceSpeakerSwitch() {
        HomeWorld w(1100);
        openSettings(w);
        w.click(QStringLiteral("settings-voice"));
        auto* toggle = w.shown<QAbstractButton>(QStringLiteral("voice-speaker"));
        QVERIFY(!toggle->isChecked());
        w.click(QStringLiteral("voice-speaker"));
        // The wait is on the state, which changes some time after the click. The switch is then
        // looked up afresh, since the page may have replaced its widget while following the state.
        QVERIFY(waitFor([&] { return w.state().speakerphone; }, w.f.clock));
        w.drain();
        QVERIFY(w.shown<QAbstractButton>(QStringLiteral("voice-speaker"))->isChecked());
    }

    void desktopLabels() {
        // The last two arguments give this world its desktop layer, which changes the voice label
        // and adds the keybinds entry.
        HomeWorld w(1100, 720, true, true);
        SettingsScreen* screen = openSettings(w);
        QVERIFY(screen);
        QCOMPARE(w.shown<_SideItem>(QStringLiteral("settings-voice"))->label(),
                 QStringLiteral("Voice & Push-to-Talk"));
        QVERIFY(w.shown(QStringLiteral("settings-keybinds")));
        w.click(QStringLiteral("settings-voice"));
        // With the desktop layer the voice page leaves out the speaker switch.
        QVERIFY(!w.shown(QStringLiteral("voice-speaker")));
        QVERIFY(w.save(QStringLiteral("settings-wide-desktop-voice")));
    }

    void notifyRowsNeedAStreamId() {
        AdminFixture f;
        seedNetwork(f);
        // Levels are stored by stream id. Only this stream gets one of its own, so the other row
        // has to fall back to "all".
        f.state->snapshot->levels.insert(networkStream, QStringLiteral("mentions"));
        QList<NotifyRow> rows = notifyRows(*f.state);
        QCOMPARE(rows.size(), 2);
        for (const NotifyRow& row : rows) {
            QCOMPARE(row.level, row.streamId == networkStream ? QStringLiteral("mentions")
                                                              : QStringLiteral("all"));
        }
        // Without its stream id the community has no key to store a level under, so its row
        // disappears and only the network's is left.
        f.state->snapshot->streamIds.remove(QStringLiteral("brisko-industries"));
        rows = notifyRows(*f.state);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].slug, QStringLiteral("zendrel-gaming-network"));
    }

    void notifyLevelChanges() {
        HomeWorld w(1100);
        // The answer has to be in place before the click sends the request.
        w.f.chat.on("POST", QStringLiteral("/users/me/subscriptions/properties"),
                    ChatServerDouble::success());
        openSettings(w);
        w.click(QStringLiteral("settings-notifications"));
        QWidget* control = w.shown(QStringLiteral("notify-zendrel-gaming-network"));
        QCOMPARE(control->property("level").toString(), QStringLiteral("all"));
        w.click(QStringLiteral("notify-zendrel-gaming-network-muted"));
        QVERIFY(waitFor(
            [&] {
                // Looked up again on each try, because the control may be replaced while the
                // change goes through, and there may be none for a moment; hence the null check.
                QWidget* c = w.shown(QStringLiteral("notify-zendrel-gaming-network"));
                return c && c->property("level").toString() == QLatin1String("muted");
            },
            w.f.clock));
        // The new level must reach the snapshot too, not just the control.
        QCOMPARE(w.state().snapshot->levels.value(networkStream), QStringLiteral("muted"));
    }

    void notifyLevelFailureToasts() {
        HomeWorld w(1100);
        w.f.chat.on(
            "POST", QStringLiteral("/users/me/subscriptions/properties"),
            HttpAnswer::json(QJsonObject{{"result", "error"}, {"msg", "Not allowed"}}, 400));
        openSettings(w);
        w.click(QStringLiteral("settings-notifications"));
        w.click(QStringLiteral("notify-brisko-industries-mentions"));
        ToastHost* toasts = ToastHost::of(w.home());
        QVERIFY(waitFor([&] { return !toasts->currentText().isEmpty(); }, w.f.clock));
        // Read after the toast has appeared, that is, once the refusal has been handled: by then
        // the control must show the old level, whatever it showed while the request was running.
        QCOMPARE(w.shown(QStringLiteral("notify-brisko-industries"))->property("level").toString(),
                 QStringLiteral("all"));
    }

    // ---- about and licences

    void aboutListsEveryRelease() {
        HomeWorld w(1100);
        openSettings(w);
        w.click(QStringLiteral("settings-problems"));
        QWidget* about = w.shown(QStringLiteral("about-section"));
        QVERIFY(about);
        QStringList versions;
        // Release headings are picked out by the "release-" prefix of their object names, as the
        // section holds other labels too.
        for (QLabel* l : about->findChildren<QLabel*>()) {
            if (l->objectName().startsWith(QLatin1String("release-"))) versions << l->text();
        }
        QCOMPARE(versions.size(), releaseNotes().size());
        // A fixed count beside the comparison with releaseNotes(). Adding a release means raising
        // it and updating the two version strings below, since the newest release comes first and
        // must match the version row.
        QCOMPARE(versions.size(), 18);
        QCOMPARE(versions.first(), QStringLiteral("What's new in 0.2.68"));
        QCOMPARE(rowValue(about, "row-version"), QStringLiteral("0.2.68"));
        w.click(QStringLiteral("open-welcome"));
        // The welcome opens as an overlay above the screen instead of as another page in the pane.
        QVERIFY(w.topOverlay());
        QVERIFY(w.topOverlay()->findChild<QWidget*>(QStringLiteral("welcome")));
    }

    void licencesListEveryComponent() {
        LicenseRegistry::reset();
        // Fonts and components are registered by separate calls, and the names checked below come
        // from both.
        _registerFontLicences(QStringLiteral(ZENDREL_TEST_ASSETS));
        _registerComponentLicences(QStringLiteral(ZENDREL_TEST_ASSETS));
        HomeWorld w(1100);
        openSettings(w);
        w.click(QStringLiteral("settings-problems"));
        w.click(QStringLiteral("open-licences"));
        auto* page = w.shown<LicencesPage>(QStringLiteral("licences-page"));
        QVERIFY(page);
        QStringList names;
        for (const LicenseEntry& e : page->entries()) names << e.package;
        for (const char* name :
             {"Outfit", "JetBrains Mono", "Cinzel", "Qt 6", "QCoro", "QtKeychain", "libsecret",
              "Gumbo", "libxcb", "Material Icons", "Noto Color Emoji"}) {
            // The name is passed as the message, so a failure says which component is missing.
            QVERIFY2(names.contains(QLatin1String(name)), name);
        }
        // Every shipped component's text is there in full.
        for (const LicenseEntry& e : page->entries()) {
            if (!names.contains(e.package)) continue;
            bool shipped = false;
            // Only components that are shipped are held to the length check; the other entries may
            // carry a shorter text.
            for (const ShippedComponent& c : shippedComponents()) shipped |= c.name == e.package;
            if (shipped) QVERIFY2(e.text.size() > 500, qPrintable(e.package));
        }
        QVERIFY(w.save(QStringLiteral("settings-licences")));
        // The rows are named by index, so this opens the text of the first entry in the list.
        w.click(QStringLiteral("licence-0"));
        QVERIFY(w.shown(QStringLiteral("licence-text")));
        QVERIFY(w.save(QStringLiteral("settings-licence-text")));
        LicenseRegistry::reset();
    }

    // ---- the screenshot tour

    void tourWide() {
        HomeWorld w(1280, 800);
        staff(w.state(), {"reports.view"});
        w.state().reportsOpen = 3;
        // Above the cap, so the notices badge in these pictures reads "99+".
        w.state().unreadNotices = 120;
        w.state().snapshot->statuses.insert(ada, UserStatus{"Raiding", "", "", true});
        w.state().nameStyles.insert(ada, NameStyle{"vip", "VIP", "GOLD", "GOLD", std::nullopt});
        // Canned answers set up before the tour clicks through every entry, so they are ready for
        // any page that asks for them.
        w.f.account.on(
            "GET", QStringLiteral("/api/me/notices"),
            HttpAnswer::json(QJsonObject{{"ok", true}, {"notices", QJsonArray()}, {"unread", 0}}));
        w.f.account.on("GET", QStringLiteral("/api/app/me/cosmetics"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        logInfo(QStringLiteral("zulip"), QStringLiteral("registered queue q1"));
        SettingsScreen* screen = openSettings(w);
        QVERIFY(screen);
        // The list is computed from the same state with desktop off, matching a world built
        // without the desktop layer. The capability granted above adds moderation to the eight
        // base entries, so nine pages are visited.
        for (const SettingsEntry& e : SettingsScreen::_entries(w.state(), false)) {
            w.click(QStringLiteral("settings-") + e.key);
            // Checked before saving, so that a picture cannot be stored under another entry's
            // name.
            QCOMPARE(screen->shownKey(), e.key);
            QVERIFY(w.save(QStringLiteral("settings-wide-") + e.key));
        }
    }

    void tourNarrow() {
        HomeWorld w(420, 820);
        staff(w.state(), {"reports.view"});
        w.state().reportsOpen = 3;
        w.state().unreadNotices = 2;
        w.f.account.on(
            "GET", QStringLiteral("/api/me/notices"),
            HttpAnswer::json(QJsonObject{{"ok", true}, {"notices", QJsonArray()}, {"unread", 0}}));
        w.f.account.on("GET", QStringLiteral("/api/app/me/cosmetics"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        openSettings(w);
        QVERIFY(w.save(QStringLiteral("settings-narrow-list")));
        const int depth = w.root()->depth();
        for (const SettingsEntry& e : SettingsScreen::_entries(w.state(), false)) {
            w.click(QStringLiteral("settings-") + e.key);
            // Each entry pushes exactly one page over the list.
            QCOMPARE(w.root()->depth(), depth + 1);
            QVERIFY(w.save(QStringLiteral("settings-narrow-") + e.key));
            // Popped and drained before the next round, because the next click needs the list
            // showing again.
            w.root()->pop();
            w.drain();
        }
    }
};

ZENDREL_TEST_MAIN(TestSettingsScreen)

}  // namespace test_settings_screen

#include "test_settings_screen.moc"
