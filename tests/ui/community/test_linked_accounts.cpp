// Linked gaming accounts: the changed-field diff and the badges as tables,
// then loading, saving and a 422 answer against the loopback account service.
#include "support/test_main.h"
#include "ui/community/linked_accounts.h"
#include "ui/console_world.h"

#include <QLineEdit>
#include <QPushButton>

namespace test_linked_accounts {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;
using Changes = QList<std::pair<QString, QString>>;
using Texts = QHash<QString, QString>;

// Loading (GET) and saving (PUT) share this path. The tests register answers per method, so a PUT
// answer leaves the GET one alone.
const QString path = QStringLiteral("/api/auth/community/profile");

// The last entry is a plain string on purpose: readers of the catalogue must skip what is not an
// object. "epic" has no hint at all, while "minecraft" has an empty one, so both forms pass
// through the screen.
List catalogue() {
    return List{
        Body{{"key", "steam"},
             {"label", "Steam"},
             {"hint", "Profile link or SteamID64."},
             {"placeholder", "https://steamcommunity.com/id/…"}},
        Body{{"key", "minecraft"}, {"label", "Minecraft"}, {"hint", ""}, {"placeholder", "Name"}},
        Body{{"key", "epic"}, {"label", "Epic Games"}, {"placeholder", "Display name"}}, "junk"};
}

// Nothing is stored for "epic", although the catalogue offers it, so a missing entry has to read
// as not linked. Steam's resolved value differs from its input and Minecraft's is the same, which
// decides whether the resolved line shows.
Body platforms() {
    return Body{{"steam", Body{{"input", "ada_lovelace"}, {"resolved", "76561198000000001"}}},
                {"minecraft", Body{{"input", "AdaL"}, {"resolved", "AdaL"}}}};
}

struct LinkedWorld : ConsoleWorld {
    // The GET answer is registered before the screen is made, so it is there whenever the load
    // starts. If loading never ends, this only warns and still returns the page; the checks of the
    // calling test then fail.
    LinkedAccountsScreen* open() {
        f.account.on(
            "GET", path,
            HttpAnswer::json(Body{
                {"ok", true}, {"platform_catalogue", catalogue()}, {"platforms", platforms()}}));
        auto* page = show(new LinkedAccountsScreen(state()));
        if (!waitFor([&] { return !page->loading(); }, f.clock)) qWarning("never loaded");
        drainUi(&f.clock);
        return page;
    }
    QLineEdit* field(const QString& key) {
        return find<QLineEdit>(QStringLiteral("linked-") + key);
    }
    // Reads the label without a null check, so the key must belong to a badge the page has built.
    QString badge(const QString& key) {
        return find<QLabel>(QStringLiteral("linked-badge-") + key)->text();
    }
    // isVisibleTo asks whether the widget would show if the window did, so the result does not
    // depend on the window being on screen. A missing widget counts as not shown: a negative check
    // also passes for a key that was never built.
    bool on(const QString& key) {
        auto* w = find<QWidget>(key);
        return w && w->isVisibleTo(&window);
    }
    // The bodies of the saves recorded so far. The tests use the size as the number of saves sent.
    QList<QJsonObject> puts() const {
        QList<QJsonObject> out;
        for (const HttpRecord& r : f.account.requestsTo("PUT", path)) out << r.json().toObject();
        return out;
    }
};

}  // namespace

// Qt Test runs the private slots as tests and feeds a slot from the rows of its namesake ending in
// _data. Tests that show the screen build their own world, so no answers or typed texts carry over
// between them.
class TestLinkedAccounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    void changed_data() {
        QTest::addColumn<Texts>("texts");
        QTest::addColumn<Changes>("changes");
        // Holds the same inputs as platforms(), with the unlinked "epic" as an empty text.
        const Texts stored{{"steam", "ada_lovelace"}, {"minecraft", "AdaL"}, {"epic", ""}};
        QTest::newRow("as stored") << stored << Changes{};
        // Outer blanks, tabs included, are trimmed before comparing: "  ada_lovelace\t" equals the
        // stored "ada_lovelace", and "  " equals the nothing stored for "epic".
        QTest::newRow("blanks alone")
            << Texts{{"steam", "  ada_lovelace\t"}, {"minecraft", " AdaL"}, {"epic", "  "}}
            << Changes{};
        // The reported value is the trimmed one, "Ada2" for " Ada2 ". Changes is a list, so order
        // counts: Minecraft before Epic is the catalogue's order, which the unordered hash of
        // texts could not give.
        QTest::newRow("typed") << Texts{{"steam", "ada_lovelace"},
                                        {"minecraft", " Ada2 "},
                                        {"epic", "AdaEpic"}}
                               << Changes{{"minecraft", "Ada2"}, {"epic", "AdaEpic"}};
        // An emptied field is reported with an empty value and not left out, because that empty
        // value is what asks the service to unlink.
        QTest::newRow("cleared") << Texts{{"steam", ""}, {"minecraft", "AdaL"}, {"epic", ""}}
                                 << Changes{{"steam", ""}};
        // Both "minecraft" and "epic" are missing from the texts and read as empty. Only
        // "minecraft" had something stored, so only it is a change.
        QTest::newRow("no field counts as empty")
            << Texts{{"steam", "ada_lovelace"}} << Changes{{"minecraft", ""}};
    }
    void changed() {
        QFETCH(Texts, texts);
        QFETCH(Changes, changes);
        QCOMPARE(changedFields(catalogue(), platforms(), texts), changes);
    }

    void badges_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("word");
        QTest::addColumn<uint>("color");
        QTest::newRow("empty") << ""
                               << ""
                               << "not linked" << 0xFF4F6259u;
        // An empty input decides alone: a leftover resolved value must not turn the badge to
        // verified.
        QTest::newRow("empty but resolved") << ""
                                            << "7656"
                                            << "not linked" << 0xFF4F6259u;
        QTest::newRow("verified") << "ada"
                                  << "7656"
                                  << "verified" << 0xFF3DFFA0u;
        QTest::newRow("unverified") << "ada"
                                    << ""
                                    << "unverified" << 0xFFD3B15Au;
    }
    void badges() {
        QFETCH(QString, input);
        QFETCH(QString, resolved);
        QFETCH(QString, word);
        QFETCH(uint, color);
        // The word comes back in lower case here, while the page's labels read "VERIFIED" or "NOT
        // LINKED", so the capitals are added after this function.
        const LinkedBadge b = linkedBadge(input, resolved);
        QCOMPARE(b.word, word);
        QCOMPARE(uint(b.color), color);
    }

    // One long run in a single world. The steps build on each other: the save near the end sends
    // exactly the texts left by the typing before it.
    void typingAndSaving() {
        LinkedWorld w;
        auto* page = w.open();
        QCOMPARE(w.field("steam")->text(), QString("ada_lovelace"));
        QCOMPARE(w.field("epic")->placeholderText(), QString("Display name"));
        QCOMPARE(w.badge("steam"), QString("VERIFIED"));
        QCOMPARE(w.badge("epic"), QString("NOT LINKED"));
        // Resolved differs from the input: shown; the same: not.
        QVERIFY(w.on("linked-resolved-steam"));
        QCOMPARE(w.find<QLabel>("linked-resolved-steam")->text(), QString("76561198000000001"));
        QVERIFY(!w.on("linked-resolved-minecraft"));
        auto* save = w.find<QPushButton>("linked-save");
        QVERIFY(!save->isEnabled());
        QVERIFY(!w.on("linked-unsaved"));
        QVERIFY(w.save("linked_accounts"));

        // Enter with nothing changed sends nothing.
        w.field("steam")->setFocus();
        QTest::keyClick(w.field("steam"), Qt::Key_Return);
        // Draining before the count gives a request wrongly sent by the key the chance to be
        // recorded.
        drainUi(&w.f.clock);
        QCOMPARE(w.puts().size(), 0);

        // Typing and deleting back.
        w.field("minecraft")->setFocus();
        // "AdaL" becomes "AdaLx" and one Backspace restores it. The button follows the comparison
        // with the stored value, not the mere fact that something was typed.
        QTest::keyClicks(w.field("minecraft"), "x");
        QVERIFY(save->isEnabled());
        QVERIFY(w.on("linked-unsaved"));
        QTest::keyClick(w.field("minecraft"), Qt::Key_Backspace);
        QVERIFY(!save->isEnabled());
        QVERIFY(!w.on("linked-unsaved"));
        // The focus stays in the field while the screen follows the text.
        QVERIFY(w.field("minecraft")->hasFocus());

        // Clearing a linked field unlinks it.
        w.field("steam")->clear();
        QTest::keyClicks(w.field("epic"), "  AdaEpic ");
        // The answer leaves Steam out altogether, so after a successful save a platform missing
        // from it must show as not linked. Epic comes back with an empty resolved value, which
        // gives the unverified badge.
        w.f.account.on(
            "PUT", path,
            HttpAnswer::json(Body{
                {"ok", true},
                {"platforms", Body{{"minecraft", Body{{"input", "AdaL"}, {"resolved", "AdaL"}}},
                                   {"epic", Body{{"input", "AdaEpic"}, {"resolved", ""}}}}}}));
        w.click("linked-save");
        // The request is counted as soon as the service has it, when the answer may still be on
        // its way, so the wait also needs saving() to have ended.
        QVERIFY(waitFor([&] { return w.puts().size() == 1 && !page->saving(); }, w.f.clock));
        drainUi(&w.f.clock);
        // Only the two changed fields are sent. Minecraft is left out, Steam's empty text asks for
        // the unlinking, and Epic goes without its blanks.
        QCOMPARE(w.puts().first(), (Body{{"platforms", Body{{"steam", ""}, {"epic", "AdaEpic"}}}}));
        QCOMPARE(w.badge("steam"), QString("NOT LINKED"));
        QCOMPARE(w.badge("epic"), QString("UNVERIFIED"));
        // The field held "  AdaEpic " and now shows the stored form.
        QCOMPARE(w.field("epic")->text(), QString("AdaEpic"));
        QVERIFY(w.on("linked-saved"));
        QVERIFY(!save->isEnabled());
        QVERIFY(w.save("linked_accounts_saved"));
        // Saved stays until a change is typed.
        QTest::keyClicks(w.field("epic"), "2");
        QVERIFY(!w.on("linked-saved"));
        QVERIFY(w.on("linked-unsaved"));
    }

    // A 422 can be a partial save: the body names the refused field under "errors" and still
    // carries the stored platforms. The two fields must then be treated differently.
    void refusedField() {
        LinkedWorld w;
        auto* page = w.open();
        w.field("minecraft")->setText("a b");
        w.field("epic")->setText("AdaEpic");
        // Epic returns as "AdaEpic!" and not as typed, so the test can tell a field that took the
        // service's value from one left alone.
        w.f.account.on(
            "PUT", path,
            HttpAnswer::json(
                Body{
                    {"ok", false},
                    {"errors", Body{{"minecraft", "A Minecraft name has 3 to 16 letters."}}},
                    {"platforms", Body{{"steam", Body{{"input", "ada_lovelace"},
                                                      {"resolved", "76561198000000001"}}},
                                       {"minecraft", Body{{"input", "AdaL"}, {"resolved", "AdaL"}}},
                                       {"epic", Body{{"input", "AdaEpic!"}, {"resolved", "E1"}}}}}},
                422));
        QTest::keyClick(w.field("epic"), Qt::Key_Return);
        QVERIFY(waitFor([&] { return w.puts().size() == 1 && !page->saving(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("linked-error-minecraft")->text(),
                 QString("A Minecraft name has 3 to 16 letters."));
        QVERIFY(w.on("linked-error-minecraft"));
        QCOMPARE(w.field("minecraft")->text(), QString("a b"));
        // The accepted field takes the service's value.
        QCOMPARE(w.field("epic")->text(), QString("AdaEpic!"));
        QCOMPARE(w.badge("epic"), QString("VERIFIED"));
        QVERIFY(!w.on("linked-saved"));
        // "a b" still differs from the stored "AdaL", so a change remains open.
        QVERIFY(w.on("linked-unsaved"));
        QVERIFY(w.save("linked_accounts_refused"));
        QVERIFY(!page->fieldErrors().isEmpty());
    }

    void failedSaveKeepsTheTexts() {
        LinkedWorld w;
        auto* page = w.open();
        w.field("epic")->setText("AdaEpic");
        w.f.account.on(
            "PUT", path,
            HttpAnswer::json(Body{{"ok", false}, {"error", "Accounts are resting"}}, 500));
        w.click("linked-save");
        QVERIFY(waitFor([&] { return w.puts().size() == 1 && !page->saving(); }, w.f.clock));
        drainUi(&w.f.clock);
        // This failure names no field, so its text goes to a toast and the typed value stays ready
        // for another try.
        QCOMPARE(w.toast(), QString("Accounts are resting"));
        QCOMPARE(w.field("epic")->text(), QString("AdaEpic"));
        QVERIFY(w.on("linked-unsaved"));
        QVERIFY(w.find<QPushButton>("linked-save")->isEnabled());
    }

    // The fields stay open while a save runs: what is typed meanwhile is
    // kept when the answer lands, and shows as unsaved.
    void typedWhileSavingIsKept() {
        LinkedWorld w;
        auto* page = w.open();
        w.field("epic")->setText("AdaEpic");
        w.f.account.on(
            "PUT", path,
            HttpAnswer::json(Body{
                {"ok", true},
                {"platforms",
                 Body{{"steam", Body{{"input", "ada_lovelace"}, {"resolved", "76561198000000001"}}},
                      {"minecraft", Body{{"input", "AdaL"}, {"resolved", "AdaL"}}},
                      {"epic", Body{{"input", "AdaEpic"}, {"resolved", ""}}}}}}));
        // The hold has to be in place before the click, or the answer could land before the fields
        // are edited below.
        w.f.account.hold("PUT", path);
        w.click("linked-save");
        // Once the request is held its body is fixed, so the texts set next cannot be part of this
        // save.
        QVERIFY(waitFor([&] { return w.f.account.held("PUT", path) == 1; }, w.f.clock));
        QCOMPARE(w.find<QPushButton>("linked-save")->text(), QString("Saving…"));
        // One field that was not in the save and one that was: the answer must overwrite neither.
        w.field("minecraft")->setText("AdaL2");
        w.field("epic")->setText("AdaEpic2");
        w.f.account.release("PUT", path);
        QVERIFY(waitFor([&] { return !page->saving(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.field("minecraft")->text(), QString("AdaL2"));
        QCOMPARE(w.field("epic")->text(), QString("AdaEpic2"));
        // The badge follows the stored "AdaEpic", which has no resolved value, and not the newer
        // text in the field.
        QCOMPARE(w.badge("epic"), QString("UNVERIFIED"));
        QVERIFY(!w.on("linked-saved"));
        QVERIFY(w.on("linked-unsaved"));
        QVERIFY(w.find<QPushButton>("linked-save")->isEnabled());
        // The later texts wait for the member; the end of a save does not start another one.
        QCOMPARE(w.puts().size(), 1);
    }

    // A refusal that names no account is no save: nothing reads "Saved.",
    // what was typed stays, and the service's words are told.
    void aRefusalNamingNoAccountIsNoSave_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<Body>("answer");
        // The two rows differ in the status alone. With 200 the refusal can only be seen from
        // "ok", so the status by itself must not decide that a save worked.
        QTest::newRow("422 without errors")
            << 422 << Body{{"ok", false}, {"error", "Too many changes today."}};
        QTest::newRow("ok false") << 200
                                  << Body{{"ok", false}, {"error", "Too many changes today."}};
    }
    void aRefusalNamingNoAccountIsNoSave() {
        QFETCH(int, status);
        QFETCH(Body, answer);
        LinkedWorld w;
        auto* page = w.open();
        w.field("epic")->setText("AdaEpic");
        w.f.account.on("PUT", path, HttpAnswer::json(answer, status));
        w.click("linked-save");
        QVERIFY(waitFor([&] { return w.puts().size() == 1 && !page->saving(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.toast(), QString("Too many changes today."));
        QVERIFY(!w.on("linked-saved"));
        QVERIFY(w.on("linked-unsaved"));
        QCOMPARE(w.field("epic")->text(), QString("AdaEpic"));
        QCOMPARE(w.field("steam")->text(), QString("ada_lovelace"));
        // The refusal carries no platforms. That must not be read like a successful answer that
        // leaves one out: Steam stays linked.
        QCOMPARE(w.badge("steam"), QString("VERIFIED"));
    }

    void loadFails() {
        // Uses the plain world because LinkedWorld::open() registers a successful load. loading()
        // must turn false after a failure too, or the wait below would run out.
        ConsoleWorld w;
        w.f.account.on("GET", path, HttpAnswer::json(Body{{"error", "Identity is resting"}}, 500));
        auto* page = w.show(new LinkedAccountsScreen(w.state()));
        QVERIFY(waitFor([&] { return !page->loading(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("linked-error")->text(), QString("Identity is resting"));
        QVERIFY(w.shows(page, "You can also manage these on your Zendrel account page."));
    }
};

ZENDREL_TEST_MAIN(TestLinkedAccounts)

}  // namespace test_linked_accounts

#include "test_linked_accounts.moc"
