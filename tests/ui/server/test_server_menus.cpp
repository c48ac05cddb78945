// The server, category and channel menus and the name sheet, over the real
// state against the loopback chat server and account service.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/kit/answer.h"
#include "ui/server/server_menus.h"
#include "ui/sheet_world.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace test_server_menus {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Slug of the server that nearly all the tests open menus on. The copy test expects this same
// string on the clipboard as the server ID.
const QString network = QStringLiteral("zendrel-gaming-network");
const QString makers = QStringLiteral("brisko-industries");

// Every name the sheet handed on, with its category.
struct Submitted {
    // Calls are kept in order, so comparing the whole list checks the number of submissions as
    // well as their content.
    QList<QPair<QString, QString>> calls;
    // Unset means the name was accepted and the sheet may close. A string would be an error for
    // the sheet to show.
    std::optional<QString> answer;
    // The lambda holds a pointer to this object, so the object must outlive the sheet. The tests
    // ensure that by awaiting the sheet before they return.
    NameSubmit step() {
        return [this](QString name, QString category) -> QCoro::Task<std::optional<QString>> {
            calls.append({name, category});
            co_return answer;
        };
    }
};

// Collects the object names of all push buttons below the sheet, at any depth, in the order Qt
// finds them. A test comparing this list therefore fails on a missing row, an extra button or a
// changed order.
QStringList rowKeys(QWidget* sheet) {
    QStringList out;
    for (auto* b : sheet->findChildren<QPushButton*>()) out << b->objectName();
    return out;
}

// Walks the buttons the same way as rowKeys, so entry i here belongs to key i there.
QStringList rowLabels(QWidget* sheet) {
    QStringList out;
    for (auto* b : sheet->findChildren<QPushButton*>()) out << b->text();
    return out;
}

// Takes the keys from the entry list itself, without an open sheet, so it can be compared with
// what the sheet shows.
QStringList keysOf(const QList<MenuAction>& entries) {
    QStringList out;
    for (const MenuAction& e : entries) out << e.key;
    return out;
}

}  // namespace

// Each test builds its own world, so no layout or open sheet carries over from one test to the
// next. The usual course is to open a menu and keep its task, click or dismiss, then await the
// task. The task ends only once the menu and whatever it opened are done, so results are checked
// after the await.
class TestServerMenus : public QObject {
    Q_OBJECT

    // A panel inside the window that the menus are opened from.
    struct Panel {
        // Must be declared before the panel, because members are initialised in declaration order
        // and the panel takes its parent from this window.
        SheetWorld w;
        // The window owns the panel. The QPointer turns null when the panel is deleted, which one
        // deletion test does while a confirmation is open.
        QPointer<QWidget> panel = new QWidget(&w.window);
        // Fills the service and the voice rooms but does not load the layout. Tests that need it
        // call loadLayout afterwards, with or without the right to manage.
        Panel() {
            panel->setGeometry(0, 0, 240, 600);
            // A child added to a window that is already visible stays hidden until it is shown
            // itself.
            panel->show();
            // "Events" holds "tournaments"; "Squads" is made of voice rooms only.
            const qint64 events = w.f.service.addCategory(network, QStringLiteral("Events"));
            // "Builds" gets no channels. As the second category added, it has index 1 in the
            // service's list, which the channel creation test relies on.
            w.f.service.addCategory(network, QStringLiteral("Builds"));
            w.f.service.addChannel(network, QStringLiteral("tournaments"), events);
            VoiceRoom room;
            room.room = QStringLiteral("squad-1");
            room.serverSlug = network;
            room.category = QStringLiteral("Squads");
            // "Squads" exists only as the category text of this room. The service holds no such
            // category, so counts taken from the service cover "Events" and "Builds" alone.
            w.state().voiceRooms = {room};
        }
        ServerDef server() const { return AdminFixture::server(network); }
        // Searches the state's current view and returns a copy, which keeps its values when the
        // state changes later. The tests load the layout before they call this.
        ViewCategory category(const QString& name) {
            for (const ViewCategory& c : w.state().viewOf(server()).categories) {
                if (c.name == name) return c;
            }
            // Ends the whole test program, since there is no sensible category to return. A
            // misspelt name therefore stops here instead of failing somewhere further on.
            qFatal("no such category");
        }
    };

private Q_SLOTS:
    // Qt Test runs this slot once, before the first test.
    void initTestCase() { useTheme(); }

    // Rows for the cleaning function on its own. Together they fix three rules: letters become
    // lower case, each run of blanks becomes one dash, and hashes go only when they stand at the
    // very start.
    void cleaning_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("capitals and a blank") << "Raid Night"
                                              << "raid-night";
        // Four blank characters, a tab among them, shrink to a single dash.
        QTest::newRow("a run of blanks is one dash") << "raid  \t night"
                                                     << "raid-night";
        // Nothing is trimmed: the blank at each end turns into a dash of its own.
        QTest::newRow("blanks at the ends") << " raid "
                                            << "-raid-";
        QTest::newRow("leading hashes") << "##lfg Now"
                                        << "lfg-now";
        // The blank comes first, so the hash is not leading and survives. Trimming before
        // stripping would have given "lfg" instead.
        QTest::newRow("a hash after a blank stays") << " #lfg"
                                                    << "-#lfg";
        QTest::newRow("hashes inside stay") << "c#-and-f#"
                                            << "c#-and-f#";
        QTest::newRow("only hashes") << "###"
                                     << "";
        // The no-break space counts as a blank, and capitals outside ASCII are lowered too.
        QTest::newRow("unicode case and blanks") << "ÄRGER\u00a0Über"
                                                 << "ärger-über";
    }
    void cleaning() {
        QFETCH(QString, typed);
        QFETCH(QString, cleaned);
        QCOMPARE(_clean(typed), cleaned);
    }

    // "keys" are typed one at a time, then "pasted" is inserted at once if it is not empty.
    // "field" is both what the line edit must show and what must be handed on.
    void aCleanedFieldCleansAsItIsTyped_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("field");
        QTest::newRow("capitals") << "Raid"
                                  << ""
                                  << "raid";
        QTest::newRow("a blank between words") << "raid night"
                                               << ""
                                               << "raid-night";
        QTest::newRow("a pasted run of blanks") << ""
                                                << "Raid  \t NIGHT"
                                                << "raid-night";
        // Each hash is at the start when it is typed, so it vanishes at once, and the letters that
        // follow begin the name.
        QTest::newRow("hashes typed first") << "##Lfg"
                                            << ""
                                            << "lfg";
        QTest::newRow("a blank typed first") << " a"
                                             << ""
                                             << "-a";
        // The whole text is cleaned, not just the pasted part: the hash follows "lfg" and a blank,
        // so it is inside the name and stays.
        QTest::newRow("pasted after text") << "lfg"
                                           << " #EU"
                                           << "lfg-#eu";
    }
    // Runs the cleaning through the real sheet, where the text is rewritten while the user is
    // still typing.
    void aCleanedFieldCleansAsItIsTyped() {
        QFETCH(QString, keys);
        QFETCH(QString, pasted);
        QFETCH(QString, field);
        SheetWorld w;
        Submitted s;
        auto sheet = showNameDialog(
            &w.window, QStringLiteral("Channel name"), s.step(), QStringLiteral("Create channel"),
            QStringLiteral("Create Text Channel"), NameSheetOptions{.slugify = true});
        auto* edit = w.find<QLineEdit>("name-field");
        // The field must have the focus as soon as the sheet opens, so that a user can type
        // without clicking first.
        QVERIFY(edit->hasFocus());
        QTest::keyClicks(edit, keys);
        if (!pasted.isEmpty()) {
            // The clipboard is shared by the whole program, so the text is put there right before
            // the paste.
            QGuiApplication::clipboard()->setText(pasted);
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        }
        QCOMPARE(edit->text(), field);
        // Rewriting the text must leave the cursor at its end, or the next key would land in the
        // wrong place. For "##Lfg", five keys leave three characters and the cursor at 3.
        QCOMPARE(edit->cursorPosition(), int(field.size()));
        QTest::keyClick(edit, Qt::Key_Return);
        await(sheet);
        // The sheet was given no categories to choose from, so the category is handed on empty.
        QCOMPARE(s.calls, (QList<QPair<QString, QString>>{{field, QString()}}));
    }

    // "name" counts only in rows without an error. In the other rows nothing is handed on, so it
    // is left empty.
    void namesAreCheckedBeforeTheyGo_data() {
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<bool>("slugify");
        QTest::addColumn<bool>("allowEmpty");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");  // empty: handed on
        QTest::addColumn<QString>("name");
        // Without cleaning, the ends are trimmed but the two blanks between the words are kept.
        QTest::newRow("a category keeps its case and inner blanks")
            << 40 << false << false << "  Raid  Night  "
            << ""
            << "Raid  Night";
        QTest::newRow("41 characters of a category")
            << 40 << false << false << QString(41, 'c') << "Keep it to 40 characters."
            << "";
        // The limit applies after trimming. 44 characters are typed, which the field still
        // accepts, and the 40 that remain just pass.
        QTest::newRow("40 characters and blanks around")
            << 40 << false << false << "  " + QString(40, 'c') + "  "
            << "" << QString(40, 'c');
        QTest::newRow("an empty category") << 40 << false << false << ""
                                           << "Give it a name."
                                           << "";
        QTest::newRow("blanks only") << 60 << false << false << "    "
                                     << "Give it a name."
                                     << "";
        // Cleaning turns the blank into a dash before the emptiness check, so the name is not
        // empty. In the row above, without cleaning, blanks are trimmed away and refused.
        QTest::newRow("a cleaned blank stays a dash") << 60 << true << false << " "
                                                      << ""
                                                      << "-";
        QTest::newRow("61 characters of a channel")
            << 60 << true << false << QString(61, 'x') << "Keep it to 60 characters."
            << "";
        // With allowEmpty an empty text is a valid answer and is handed on like any other, so the
        // step is still called once.
        QTest::newRow("an empty status is allowed") << 100 << false << true << ""
                                                    << ""
                                                    << "";
        QTest::newRow("101 characters of status")
            << 100 << false << true << QString(101, 's') << "Keep it to 100 characters."
            << "";
        QTest::newRow("81 characters of a voice channel")
            << 80 << false << false << QString(81, 'v') << "Keep it to 80 characters."
            << "";
    }
    // Submits with the button, then follows one of two paths: an accepted name closes the sheet, a
    // refused one keeps it open.
    void namesAreCheckedBeforeTheyGo() {
        QFETCH(int, maxLength);
        QFETCH(bool, slugify);
        QFETCH(bool, allowEmpty);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QString, name);
        SheetWorld w;
        Submitted s;
        auto sheet = showNameDialog(
            &w.window, QStringLiteral("Name"), s.step(), QStringLiteral("Save"),
            QStringLiteral("Name it"),
            NameSheetOptions{.maxLength = maxLength, .slugify = slugify, .allowEmpty = allowEmpty});
        QTest::keyClicks(w.find<QLineEdit>("name-field"), typed);
        w.click(QStringLiteral("name-submit"));
        if (error.isEmpty()) {
            await(sheet);
            QCOMPARE(s.calls, (QList<QPair<QString, QString>>{{name, QString()}}));
            return;
        }
        QVERIFY(w.find("mod-error-box")->isVisible());
        QCOMPARE(w.find<QLabel>("mod-error")->text(), error);
        // A refused name is stopped in the sheet itself, so the step is not called at all.
        QVERIFY(s.calls.isEmpty());
        QVERIFY(w.overlayOpen());
        // The sheet is still open after an error and its task is still running. It has to be
        // dismissed before the await can end.
        w.dismiss();
        await(sheet);
    }

    // The field accepts ten characters beyond the limit and drops the rest: with a limit of 40, 55
    // typed characters leave 50. Without that margin a name of 41 characters could not be entered,
    // and the length error would not be seen.
    void theFieldTakesTenMoreThanTheLimit() {
        SheetWorld w;
        Submitted s;
        auto sheet = showNameDialog(
            &w.window, QStringLiteral("Category name"), s.step(), QStringLiteral("Create category"),
            QStringLiteral("Create Category"), NameSheetOptions{.maxLength = 40});
        QTest::keyClicks(w.find<QLineEdit>("name-field"), QString(55, 'n'));
        QCOMPARE(w.find<QLineEdit>("name-field")->text(), QString(50, 'n'));
        w.dismiss();
        await(sheet);
    }

    void anAnsweredErrorStaysInTheSheet() {
        SheetWorld w;
        int calls = 0;
        // The first submission waits until the test lets it answer.
        Answer gate;
        // The lambda uses the counter and the gate by reference, so both must live until the sheet
        // is awaited. The call number is copied into a local because the shared counter could move
        // on while the first call waits.
        NameSubmit step = [&](QString, QString) -> QCoro::Task<std::optional<QString>> {
            const int call = ++calls;
            if (call == 1) co_await gate;
            // The first submission is refused with a message; later ones are accepted and let the
            // sheet close.
            co_return call == 1 ? std::optional<QString>(QStringLiteral("Name taken."))
                                : std::nullopt;
        };
        auto sheet = showNameDialog(
            &w.window, QStringLiteral("Channel name"), step, QStringLiteral("Create channel"),
            QStringLiteral("Create Text Channel"), NameSheetOptions{.slugify = true});
        auto* edit = w.find<QLineEdit>("name-field");
        QTest::keyClicks(edit, QStringLiteral("general"));
        QTest::keyClick(edit, Qt::Key_Return);
        auto* submit = w.find<QPushButton>("name-submit");
        // No wait is needed here: the key press runs the submission up to the gate before it
        // returns, so the busy state is already visible.
        QCOMPARE(submit->text(), QStringLiteral("Working…"));
        QVERIFY(!submit->isEnabled());
        // Neither Enter nor the button starts a second submission meanwhile.
        QTest::keyClick(edit, Qt::Key_Return);
        submit->click();
        QCOMPARE(calls, 1);
        gate.complete();
        // The sheet may handle the answer in a later turn of the event loop, so the test waits for
        // the error box.
        QVERIFY(waitFor([&] { return w.find("mod-error-box")->isVisible(); }));
        QCOMPARE(w.find<QLabel>("mod-error")->text(), QStringLiteral("Name taken."));
        // After a refusal the button has its label back and the typed name is kept, so the same
        // name can be sent again with Enter.
        QCOMPARE(submit->text(), QStringLiteral("Create channel"));
        QCOMPARE(edit->text(), QStringLiteral("general"));
        QTest::keyClick(edit, Qt::Key_Return);
        await(sheet);
        QCOMPARE(calls, 2);
    }

    // Settings appear with either right, the create entries only with the right to manage, and
    // copying the ID is offered to everyone as the last row.
    void serverMenuEntries_data() {
        QTest::addColumn<bool>("reports");
        QTest::addColumn<bool>("manage");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("neither") << false << false << QStringList{"srv-copy-id"};
        QTest::newRow("reports only")
            << true << false << QStringList{"srv-settings", "srv-copy-id"};
        QTest::newRow("manage only")
            << false << true
            << QStringList{"srv-settings", "srv-create-channel", "srv-create-voice",
                           "srv-create-category", "srv-copy-id"};
        QTest::newRow("both") << true << true
                              << QStringList{"srv-settings", "srv-create-channel",
                                             "srv-create-voice", "srv-create-category",
                                             "srv-copy-id"};
    }
    void serverMenuEntries() {
        QFETCH(bool, reports);
        QFETCH(bool, manage);
        QFETCH(QStringList, keys);
        Panel p;
        // Reports are a staff permission, while managing comes from the loaded layout. The two are
        // set separately so that each can be tested alone.
        if (reports) p.w.staff(QStringLiteral("helper"), {"reports.view"});
        p.w.f.loadLayout(network, manage);
        auto menu = showServerMenu(p.panel, p.w.state(), p.server());
        QWidget* sheet = p.w.top();
        QCOMPARE(sheet->findChild<QLabel*>("action-menu-title")->text(),
                 QStringLiteral("Zendrel Gaming Network"));
        QCOMPARE(rowKeys(sheet), keys);
        // Looked up by key because the rows differ from case to case. A key missing here gives an
        // empty label, which fails the comparison.
        const QHash<QString, QString> labels{{"srv-settings", "Server Settings"},
                                             {"srv-create-channel", "Create Channel"},
                                             {"srv-create-voice", "Create Voice Channel"},
                                             {"srv-create-category", "Create Category"},
                                             {"srv-copy-id", "Copy Server ID"}};
        for (const QString& k : keys) QCOMPARE(p.w.find<QPushButton>(k)->text(), labels.value(k));
        // The namespace is needed because the test slot of the same name hides the free function
        // inside this class.
        for (const MenuAction& e : zendrel::serverMenuEntries(p.panel, p.w.state(), p.server()))
            QVERIFY(!e.danger);
        p.w.dismiss();
        await(menu);
    }

    // The first three entries are there for everybody. Managers get the rest, but a category made
    // only of voice rooms adds just the voice channel entry.
    void categoryMenuEntries_data() {
        QTest::addColumn<bool>("manage");
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("collapseLabel");
        const QStringList reading{"cat-read", "cat-collapse", "cat-collapse-all"};
        const QStringList all =
            reading + QStringList{"cat-create-voice", "cat-create", "cat-edit",
                                  "cat-up",           "cat-down",   "cat-delete"};
        QTest::newRow("member") << false << "Events" << false << reading << "Collapse Category";
        QTest::newRow("member, collapsed")
            << false << "Events" << true << reading << "Expand Category";
        QTest::newRow("manager") << true << "Events" << false << all << "Collapse Category";
        // "Squads" is not stored in the service, so there is nothing to edit, move or delete.
        QTest::newRow("manager, voice-only")
            << true << "Squads" << false << reading + QStringList{"cat-create-voice"}
            << "Collapse Category";
    }
    void categoryMenuEntries() {
        QFETCH(bool, manage);
        QFETCH(QString, category);
        QFETCH(bool, collapsed);
        QFETCH(QStringList, keys);
        QFETCH(QString, collapseLabel);
        Panel p;
        p.w.f.loadLayout(network, manage);
        // This copy is used for the toggles and both ways of building the menu, so they all refer
        // to the same category.
        const ViewCategory c = p.category(category);
        // Categories start expanded, so one toggle collapses this one. It must happen before the
        // menu opens to affect the label.
        if (collapsed) p.w.state().toggleCollapsed(p.server(), c);
        auto menu = showCategoryMenu(p.panel, p.w.state(), p.server(), c);
        QWidget* sheet = p.w.top();
        QCOMPARE(sheet->findChild<QLabel*>("action-menu-title")->text(), category);
        QCOMPARE(rowKeys(sheet), keys);
        QCOMPARE(p.w.find<QPushButton>("cat-collapse")->text(), collapseLabel);
        QCOMPARE(p.w.find<QPushButton>("cat-read")->text(), QStringLiteral("Mark as Read"));
        const QList<MenuAction> entries =
            zendrel::categoryMenuEntries(p.panel, p.w.state(), p.server(), c);
        // The entries built directly must match the rows shown in the sheet, in the same order.
        QCOMPARE(keysOf(entries), keys);
        // Works in both directions: deletion must be marked as dangerous, and no other entry may
        // be.
        for (const MenuAction& e : entries) QCOMPARE(e.danger, e.key == "cat-delete");
        // Labels are read when the menu opens.
        p.w.state().toggleCollapsed(p.server(), c);
        QCOMPARE(p.w.find<QPushButton>("cat-collapse")->text(), collapseLabel);
        p.w.dismiss();
        await(menu);
    }

    // Muting changes the label of the first row but not its key, so the muted row differs from the
    // plain one only in "labels".
    void channelMenuEntries_data() {
        QTest::addColumn<bool>("manage");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("member") << false << false << QStringList{"ch-mute", "ch-read"}
                                << QStringList{"Mute channel", "Mark as read"};
        QTest::newRow("member, muted") << false << true << QStringList{"ch-mute", "ch-read"}
                                       << QStringList{"Unmute channel", "Mark as read"};
        QTest::newRow("manager") << true << false << QStringList{"ch-mute", "ch-read", "ch-edit",
                                                                 "ch-up",   "ch-down", "ch-delete"}
                                 << QStringList{"Mute channel", "Mark as read", "Edit Channel",
                                                "Move Up",      "Move Down",    "Delete Channel"};
    }
    void channelMenuEntries() {
        QFETCH(bool, manage);
        QFETCH(bool, muted);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, labels);
        Panel p;
        p.w.f.loadLayout(network, manage);
        // The result is dereferenced without a check, which relies on Panel having added
        // "tournaments" and on the layout being loaded.
        const ChannelNarrow narrow = *p.w.state().channel(p.server(), "tournaments");
        // Mutes by writing the channel's key straight into the snapshot, before the menu is opened
        // and reads it.
        if (muted) p.w.state().snapshot->mutedTopics.insert(narrow.key());
        auto menu = showChannelMenu(p.panel, p.w.state(), p.server(),
                                    ViewChannel{QStringLiteral("tournaments")},
                                    p.category(QStringLiteral("Events")));
        QWidget* sheet = p.w.top();
        QCOMPARE(sheet->findChild<QLabel*>("action-menu-title")->text(),
                 QStringLiteral("#tournaments"));
        QCOMPARE(rowKeys(sheet), keys);
        QCOMPARE(rowLabels(sheet), labels);
        p.w.dismiss();
        await(menu);
    }

    // With no channel to act on, the call must finish by itself. Nothing is dismissed before the
    // await, so a menu that did open would be caught by the check before it.
    void aChannelWithoutAStreamOpensNoMenu() {
        Panel p;
        // The makers' "staff" channel lives in a stream the member does not have.
        auto menu = showChannelMenu(p.panel, p.w.state(), AdminFixture::server(makers),
                                    ViewChannel{QStringLiteral("staff")}, std::nullopt);
        QVERIFY(!p.w.overlayOpen());
        await(menu);
    }

    void copyServerId() {
        Panel p;
        // Cleared first so that text left by an earlier test cannot make this one pass.
        QGuiApplication::clipboard()->clear();
        auto menu = showServerMenu(p.panel, p.w.state(), p.server());
        p.w.click(QStringLiteral("srv-copy-id"));
        await(menu);
        // The ID is the slug, not the display name that the menu has as its title.
        QCOMPARE(QGuiApplication::clipboard()->text(), network);
        QCOMPARE(p.w.toast(), QStringLiteral("Server ID copied"));
    }

    // Follows the whole path from the menu row through the name sheet to the new channel in the
    // service. Awaiting the menu covers the sheet and the request too.
    void createChannelFromTheServerMenu() {
        Panel p;
        p.w.f.loadLayout(network, true);
        p.w.f.clearSent();
        auto menu = showServerMenu(p.panel, p.w.state(), p.server());
        p.w.click(QStringLiteral("srv-create-channel"));
        // The sheet opens after the click, possibly in a later turn of the event loop, so it is
        // waited for before its parts are read.
        QVERIFY(waitFor([&] { return p.w.find("name-sheet") != nullptr; }));
        QCOMPARE(p.w.find<QLabel>("sheet-title")->text(), QStringLiteral("Create Text Channel"));
        // Opened from the server there is no category to name, so there is no subtitle and the box
        // below starts at "No category".
        QVERIFY(!p.w.find("name-subtitle"));
        QCOMPARE(p.w.find<QLabel>("name-label")->text(), QStringLiteral("Channel name"));
        auto* edit = p.w.find<QLineEdit>("name-field");
        QCOMPARE(edit->placeholderText(), QStringLiteral("new-channel"));
        auto* box = p.w.find<QComboBox>("name-category");
        QCOMPARE(box->currentText(), QStringLiteral("No category"));
        QStringList items;
        for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
        // The box follows the view, so "Squads" is offered as well, although only voice rooms make
        // it up.
        QCOMPARE(items, (QStringList{"No category", "Events", "Builds", "Squads"}));
        QTest::keyClicks(edit, QStringLiteral("Raid Night"));
        // Index 0 is "No category" and 1 is "Events", so 2 picks "Builds".
        box->setCurrentIndex(2);
        QCOMPARE(p.w.find<QPushButton>("name-submit")->text(), QStringLiteral("Create channel"));
        p.w.click(QStringLiteral("name-submit"));
        await(menu);
        QVERIFY(!p.w.overlayOpen());
        const auto channels = p.w.f.service.of(network).channels;
        QCOMPARE(channels.last().topic, QStringLiteral("raid-night"));
        // The service's list has no "No category" entry, so "Builds" is at index 1 here and not at
        // 2 as in the box.
        QCOMPARE(channels.last().categoryId,
                 std::optional<qint64>(p.w.f.service.of(network).categories[1].id));
    }

    // Editing uses the same sheet as creating, but filled with the current name and without a
    // category box.
    void editCategoryFromItsMenu() {
        Panel p;
        p.w.f.loadLayout(network, true);
        auto menu = showCategoryMenu(p.panel, p.w.state(), p.server(),
                                     p.category(QStringLiteral("Events")));
        p.w.click(QStringLiteral("cat-edit"));
        QVERIFY(waitFor([&] { return p.w.find("name-sheet") != nullptr; }));
        QCOMPARE(p.w.find<QLabel>("sheet-title")->text(), QStringLiteral("Edit Category"));
        QCOMPARE(p.w.find<QLabel>("name-subtitle")->text(), QStringLiteral("EVENTS"));
        auto* edit = p.w.find<QLineEdit>("name-field");
        QCOMPARE(edit->text(), QStringLiteral("Events"));
        QVERIFY(!p.w.find("name-category"));
        // The typed text replaces the selection. Without this it would be added to the "Events"
        // already there.
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("Big Events"));
        QCOMPARE(p.w.find<QPushButton>("name-submit")->text(), QStringLiteral("Save changes"));
        p.w.click(QStringLiteral("name-submit"));
        await(menu);
        // The capitals and the blank survive, so category names are not cleaned as channel names
        // are. The category also keeps its place in the list.
        QCOMPARE(p.w.f.service.of(network).categories[0].name, QStringLiteral("Big Events"));
    }

    void createVoiceChannelShowsTheAnsweredError() {
        Panel p;
        p.w.f.loadLayout(network, true);
        auto menu = showCategoryMenu(p.panel, p.w.state(), p.server(),
                                     p.category(QStringLiteral("Events")));
        p.w.click(QStringLiteral("cat-create-voice"));
        QVERIFY(waitFor([&] { return p.w.find("name-sheet") != nullptr; }));
        QCOMPARE(p.w.find<QLabel>("sheet-title")->text(), QStringLiteral("Create Voice Channel"));
        QCOMPARE(p.w.find<QLabel>("name-subtitle")->text(), QStringLiteral("IN EVENTS"));
        QCOMPARE(p.w.find<QLineEdit>("name-field")->placeholderText(), QStringLiteral("Voice"));
        // Opened from a category, the sheet has that category chosen already.
        QCOMPARE(p.w.find<QComboBox>("name-category")->currentText(), QStringLiteral("Events"));
        // A name with no letters or digits is refused by the state, in the sheet.
        QTest::keyClicks(p.w.find<QLineEdit>("name-field"), QStringLiteral("Squad Up !!!"));
        // Voice channel names are left as typed, with their capitals, blanks and signs.
        QCOMPARE(p.w.find<QLineEdit>("name-field")->text(), QStringLiteral("Squad Up !!!"));
        // "!!!" is neither empty nor too long, so it passes the sheet's own checks and the error
        // has to come from the step.
        p.w.find<QLineEdit>("name-field")->setText(QStringLiteral("!!!"));
        p.w.click(QStringLiteral("name-submit"));
        QVERIFY(waitFor([&] { return p.w.find("mod-error-box")->isVisible(); }));
        QCOMPARE(p.w.find<QLabel>("mod-error")->text(),
                 QStringLiteral("Use some letters or numbers in the name."));
        QCOMPARE(p.w.find<QLineEdit>("name-field")->text(), QStringLiteral("!!!"));
        // The refused name leaves the sheet open, so the menu's task ends only after this.
        p.w.dismiss();
        await(menu);
    }

    void deletingACategoryAsksFirst_data() {
        QTest::addColumn<QString>("answer");  // "no", "yes", "gone": yes after the panel went
        QTest::addColumn<bool>("deleted");
        QTest::newRow("declined") << "no" << false;
        QTest::newRow("accepted") << "yes" << true;
        // Confirmed is confirmed: the deletion goes through the state all the same.
        QTest::newRow("accepted after the panel went") << "gone" << true;
    }
    void deletingACategoryAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        Panel p;
        p.w.f.loadLayout(network, true);
        // Forgets the requests made while loading, so that the check at the end sees only what the
        // deletion sent.
        p.w.f.clearSent();
        auto menu = showCategoryMenu(p.panel, p.w.state(), p.server(),
                                     p.category(QStringLiteral("Events")));
        p.w.click(QStringLiteral("cat-delete"));
        QVERIFY(waitFor([&] { return p.w.find("confirm-yes") != nullptr; }));
        QCOMPARE(p.w.find<QLabel>("confirm-text")->text(),
                 QStringLiteral("Are you sure you want to delete Events? Its channels stay, "
                                "without a category. This cannot be undone."));
        QCOMPARE(p.w.find<QPushButton>("confirm-yes")->text(), QStringLiteral("Delete category"));
        // Deleting the panel also removes it from its parent, so the window does not delete it
        // again. The confirmation must outlive the panel, because its button is clicked next.
        if (answer == "gone") delete p.panel.data();
        if (answer == "no") {
            // Closing the confirmation without an answer counts as a no.
            p.w.dismiss();
        } else {
            p.w.click(QStringLiteral("confirm-yes"));
        }
        await(menu);
        // The service starts with "Events" and "Builds", so one is left after a deletion and two
        // after a refusal.
        QCOMPARE(p.w.f.service.of(network).categories.size(), deleted ? 1 : 2);
        if (!deleted) QVERIFY(p.w.f.sent().isEmpty());
    }

    // The messages go before the channel does: when the chat server does not delete them, the
    // channel must stay and the reason is shown as a toast.
    void deletingAChannelReportsTheStatesError() {
        Panel p;
        p.w.f.loadLayout(network, true);
        // The chat server answers nothing scripted: the state answers why it stopped.
        auto menu = showChannelMenu(p.panel, p.w.state(), p.server(),
                                    ViewChannel{QStringLiteral("tournaments")},
                                    p.category(QStringLiteral("Events")));
        p.w.click(QStringLiteral("ch-delete"));
        QVERIFY(waitFor([&] { return p.w.find("confirm-yes") != nullptr; }));
        QCOMPARE(p.w.find<QLabel>("confirm-text")->text(),
                 QStringLiteral("Are you sure you want to delete #tournaments? Its messages are "
                                "deleted too. This cannot be undone."));
        QCOMPARE(p.w.find<QPushButton>("confirm-yes")->text(), QStringLiteral("Delete channel"));
        p.w.click(QStringLiteral("confirm-yes"));
        await(menu);
        // Only the start is compared, since the rest is the reason for the failure. The full toast
        // is printed if the check fails.
        QVERIFY2(p.w.toast().startsWith(QStringLiteral("Zulip wouldn't delete its messages: ")),
                 qPrintable(p.w.toast()));
        // "tournaments" is the only channel in the service, so a count of one shows that it was
        // kept.
        QCOMPARE(p.w.f.service.of(network).channels.size(), 1);
    }

    void aFailedMoveIsToasted() {
        Panel p;
        p.w.f.loadLayout(network, true);
        // Makes the very next edit fail. It is set after the layout is loaded and just before the
        // move, so the move is the edit that is refused.
        p.w.f.service.failEdit = p.w.f.service.edits + 1;
        auto menu = showCategoryMenu(p.panel, p.w.state(), p.server(),
                                     p.category(QStringLiteral("Events")));
        p.w.click(QStringLiteral("cat-down"));
        // Moving asks nothing and opens no sheet, so the click alone is enough for the task to
        // end.
        await(menu);
        QCOMPARE(p.w.toast(), QStringLiteral("Layout is locked."));
    }

    // The layout is loaded without the right to manage, since collapsing is open to every member.
    void collapseEntriesChangeTheState() {
        Panel p;
        p.w.f.loadLayout(network, false);
        const ViewCategory events = p.category(QStringLiteral("Events"));
        auto menu = showCategoryMenu(p.panel, p.w.state(), p.server(), events);
        p.w.click(QStringLiteral("cat-collapse"));
        await(menu);
        QVERIFY(p.w.state().isCollapsed(p.server(), events));
        auto all = showCategoryMenu(p.panel, p.w.state(), p.server(), events);
        QCOMPARE(p.w.find<QPushButton>("cat-collapse")->text(), QStringLiteral("Expand Category"));
        // "Events" is collapsed already at this point. Collapsing all must leave it so, and a
        // plain toggle of each category would open it again.
        p.w.click(QStringLiteral("cat-collapse-all"));
        await(all);
        for (const ViewCategory& c : p.w.state().viewOf(p.server()).categories)
            QVERIFY(p.w.state().isCollapsed(p.server(), c));
    }

    void screenshots() {
        Panel p;
        p.w.staff(QStringLiteral("moderator"), {"reports.view"});
        p.w.f.loadLayout(network, true);
        // The menu is opened while the arguments are evaluated, so it is on screen when the body
        // saves the picture. The body then closes it, because the task would not end otherwise. A
        // failed save leaves only this lambda, not the whole test.
        const auto shot = [&](QCoro::Task<> menu, const QString& name) {
            QVERIFY(p.w.save(name));
            p.w.dismiss();
            await(menu);
        };
        shot(showServerMenu(p.panel, p.w.state(), p.server()),
             QStringLiteral("server_menu_manager"));
        shot(showCategoryMenu(p.panel, p.w.state(), p.server(),
                              p.category(QStringLiteral("Events"))),
             QStringLiteral("category_menu_manager"));
        shot(showChannelMenu(p.panel, p.w.state(), p.server(),
                             ViewChannel{QStringLiteral("tournaments")},
                             p.category(QStringLiteral("Events"))),
             QStringLiteral("channel_menu_manager"));

        // Opens the sheet directly, without going through a menu. The last argument is the
        // category that is chosen at the start.
        auto create = createTextChannel(p.panel, p.w.state(), p.server(), QStringLiteral("Events"));
        QTest::keyClicks(p.w.find<QLineEdit>("name-field"), QStringLiteral("Raid Night"));
        // The task can only be moved, not copied, so it is handed over and must not be used here
        // again.
        shot(std::move(create), QStringLiteral("name_sheet_text_channel"));

        auto category = createCategory(p.panel, p.w.state(), p.server());
        // 44 characters are over the limit of 40 but within the 50 that the field accepts, so the
        // picture shows the length error.
        QTest::keyClicks(p.w.find<QLineEdit>("name-field"), QString(44, 'c'));
        p.w.click(QStringLiteral("name-submit"));
        shot(std::move(category), QStringLiteral("name_sheet_too_long"));
    }
};

ZENDREL_TEST_MAIN(TestServerMenus)

}  // namespace test_server_menus

#include "test_server_menus.moc"
