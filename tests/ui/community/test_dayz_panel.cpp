// The DayZ panel: wardrobe items and tier reward texts as tables; ladders,
// opened ladders across reloads and wardrobe choices against the loopback
// account service.
#include "support/test_main.h"
#include "ui/community/dayz_panel.h"
#include "ui/console_world.h"

#include <QComboBox>
#include <QPushButton>

namespace test_dayz_panel {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

// Both paths carry server id 8, the id DayzWorld::open gives its GameServer. The three have to
// change together, or the panel asks for a path that these tests have not prepared.
const QString managePath = QStringLiteral("/api/gaming/servers/8/dayz/manage");
const QString wardrobePath = QStringLiteral("/api/gaming/servers/8/dayz/wardrobe");

// Builds one rung of a ladder. The rarity doubles as its label in lower case, so the capitals the
// ladders test expects ("LEGENDARY") are made by the panel.
Body tier(bool unlocked, const char* title, const char* rarity, int shown,
          QJsonValue keys = QJsonValue()) {
    Body t{{"unlocked", unlocked},       {"title", title}, {"rarity", rarity},
           {"rarity_label", rarity},     {"shown", shown}, {"label", "Hat"},
           {"description", "Kill some."}};
    // A default QJsonValue is Null, so a tier made without keys has no rank_keys field at all
    // rather than one holding null.
    if (!keys.isNull()) t.insert("rank_keys", keys);
    return t;
}

// The answer most tests here load, with one edge case per entry. Ladders: "zombies" has one of
// three tiers unlocked, "walk" has its single tier unlocked, "empty" has no tiers field. Wardrobe:
// "head" has a choice that is not among its options, "feet" has no choice and one option with an
// empty item, "hands" has an empty choice and no options. The tests pick the wardrobe groups by
// position, so their order matters.
Body answer() {
    return Body{
        {"ok", true},
        {"linked", false},
        {"ladders",
         List{Body{{"key", "zombies"},
                   {"title", "Infected"},
                   {"label", "Killed"},
                   {"shown", 1},
                   {"unit", "zombies"},
                   {"progress", 0.4},
                   {"tiers", List{tier(true, "Survivor", "common", 1),
                                  tier(false, "Doctor", "legendary", 1000, Body{{"amount", 1}}),
                                  tier(false, "Zero", "mythic", 5000, Body{{"amount", 3}})}}},
              Body{{"key", "walk"},
                   {"title", "Walk"},
                   {"label", "Walked"},
                   {"shown", 3},
                   {"unit", "km"},
                   {"tiers", List{tier(true, "Steps", "odd", 1)}}},
              Body{{"key", "empty"}, {"title", "Empty"}, {"label", "Nothing"}, {"shown", 0}}}},
        {"wardrobe",
         List{Body{{"group", "head"},
                   {"label", "Head"},
                   {"wearing", "mask"},
                   {"chosen", "nothing-offered"},
                   {"options", List{Body{{"item", "hood"},
                                         {"label", "Hood"},
                                         {"rarity", "rare"},
                                         {"rarity_label", "Rare"}},
                                    Body{{"item", "mask"},
                                         {"label", "Mask"},
                                         {"rarity", "legendary"},
                                         {"rarity_label", "Legendary"}},
                                    Body{{"item", "beret"},
                                         {"label", "Beret"},
                                         {"rarity", "rank"},
                                         {"rarity_label", "Rank"}}}}},
              Body{{"group", "feet"},
                   {"label", "Feet"},
                   {"wearing", "x"},
                   {"options", List{Body{{"item", ""}, {"label", "Nothing"}}}}},
              Body{{"group", "hands"}, {"label", "Hands"}, {"chosen", ""}, {"options", List{}}}}}};
}

struct DayzWorld : ConsoleWorld {
    DayzWorld() : ConsoleWorld(QSize(720, 1000)) {}
    // Shows the panel and returns once its first load has ended either way, so tests of a failing
    // load can use it too. A timeout gives a warning and still returns the page; the caller's own
    // checks then fail.
    DayzPanelScreen* open() {
        auto* page = show(new DayzPanelScreen(
            state(), GameServer::fromJson(Body{{"id", 8}, {"name", "DayZ Chernarus"}})));
        // The load counts as over when there is an answer or an error text. Waiting for the answer
        // alone would run into the timeout in firstLoadFails.
        if (!waitFor([&] { return page->answer().has_value() || !page->error().isEmpty(); },
                     f.clock))
            qWarning("never loaded");
        drainUi(&f.clock);
        return page;
    }
    QString text(const QString& key) {
        auto* l = find<QLabel>(key);
        if (!l) return QStringLiteral("<none>");
        const QVariant plain = l->property("plain");
        return plain.isValid() ? plain.toString() : l->text();
    }
};

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class TestDayzPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    // The expected text starts with its own separator, so it can follow a reward directly: "Hat"
    // and an amount of 1 read "Hat · 1 Rank Key". No keys and an object without an amount both
    // give an empty text, which leaves no stray separator.
    void rankKeys_data() {
        QTest::addColumn<QJsonValue>("keys");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QJsonValue() << "";
        QTest::newRow("empty object") << QJsonValue(Body{}) << "";
        QTest::newRow("one") << QJsonValue(Body{{"amount", 1}}) << " · 1 Rank Key";
        QTest::newRow("three") << QJsonValue(Body{{"amount", 3}}) << " · 3 Rank Keys";
        // An amount that is not a number is passed through as it came and takes the plural.
        QTest::newRow("unreadable") << QJsonValue(Body{{"amount", "many"}}) << " · many Rank Keys";
    }
    void rankKeys() {
        QFETCH(QJsonValue, keys);
        QFETCH(QString, text);
        QCOMPARE(rankKeysText(keys), text);
    }

    void wardrobeItemsAndValue() {
        const List groups = answer().value("wardrobe").toArray();
        const Body head = groups[0].toObject();
        const QList<WardrobeItem> items = wardrobeItems(head);
        // Two fixed rows come before the offered ones: the automatic choice and the game's own.
        // With three options that makes 5, so index 2 is the hood and index 4 the beret.
        QCOMPARE(items.size(), 5);
        QCOMPARE(items[0].value, QString("__auto"));
        // The automatic row names what is being worn: "mask" is looked up among the options and
        // shown by its label, "Mask".
        QCOMPARE(items[0].label, QString("Automatic: Mask"));
        QCOMPARE(items[1].value, QString(""));
        QCOMPARE(items[1].label, QString("The game's own"));
        // The rarity "rank" gets a wording of its own in place of the label "Rank" that was sent;
        // the hood keeps its label "Rare".
        QCOMPARE(items[4].rarityText, QString("from your rank"));
        QCOMPARE(items[2].rarityText, QString("Rare"));
        // A chosen item that is not offered shows the automatic one.
        QCOMPARE(wardrobeValue(head, items), QString("__auto"));
        const Body feet = groups[1].toObject();
        const QList<WardrobeItem> feetItems = wardrobeItems(feet);
        // The single option has an empty item, the same value as the game's own row, so it adds no
        // third row.
        QCOMPARE(feetItems.size(), 2);
        // The worn item "x" is not among the options, so there is no label to show and the text
        // falls back to the game's own.
        QCOMPARE(feetItems[0].label, QString("Automatic: the game's own"));
        QCOMPARE(wardrobeValue(feet, feetItems), QString("__auto"));
        const Body hands = groups[2].toObject();
        // An empty choice is a real choice, the game's own. It differs from "feet", where the
        // missing field means automatic.
        QCOMPARE(wardrobeValue(hands, wardrobeItems(hands)), QString(""));
    }

    void ladders() {
        DayzWorld w;
        w.f.account.on("GET", managePath, HttpAnswer::json(answer()));
        auto* page = w.open();
        QVERIFY(w.find<QLabel>("dayz-unlinked"));
        // The unit arrives as "zombies" and loses its s because the amount is 1.
        QCOMPARE(w.text("dayz-amount-zombies"), QString("Killed: 1 zombie"));
        // The next tier is the first one still locked: Survivor is earned, so Doctor at 1000 is
        // named, with a thousands separator.
        QCOMPARE(w.text("dayz-next-zombies"),
                 QString("Next: Doctor LEGENDARY at 1,000 zombies · Hat"));
        QCOMPARE(w.find<QPushButton>("dayz-tiers-zombies")->text(), QString("1 of 3 earned"));
        QCOMPARE(w.text("dayz-all-walk"), QString("Every milestone on this road is yours."));
        QCOMPARE(w.find<QPushButton>("dayz-tiers-walk")->text(), QString("1 of 1 earned"));
        // A ladder without a tiers field still gets its button and counts as 0 of 0.
        QCOMPARE(w.find<QPushButton>("dayz-tiers-empty")->text(), QString("0 of 0 earned"));
        QVERIFY(w.find<QWidget>("dayz-ladder-walk")->findChildren<QWidget*>().size() > 0);
        w.click("dayz-tiers-zombies");
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QPushButton>("dayz-tiers-zombies")->text(), QString("Hide"));
        // Tier rows are numbered from 0, so row 1 is Doctor and row 2 is Zero.
        QCOMPARE(w.text("dayz-tier-zombies-1"), QString("Kill some. Reward: Hat · 1 Rank Key"));
        QCOMPARE(w.text("dayz-tier-zombies-2"), QString("Kill some. Reward: Hat · 3 Rank Keys"));
        QVERIFY(w.save("dayz_panel"));
        // A reload keeps it open.
        auto again = page->_load();
        // The reload is awaited to its end, so the checks below see the panel after the second
        // answer.
        await(again, w.f.clock);
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QPushButton>("dayz-tiers-zombies")->text(), QString("Hide"));
        QVERIFY(page->opened().contains("zombies"));
    }

    // The index is the row in the picker: 0 is automatic, 1 the game's own, 2 the first offered
    // item, the hood. Automatic has its own test because it is sent as null.
    void choosing_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QJsonValue>("item");
        QTest::newRow("the game's own") << 1 << QJsonValue("");
        QTest::newRow("an item") << 2 << QJsonValue("hood");
    }
    void choosing() {
        QFETCH(int, index);
        QFETCH(QJsonValue, item);
        DayzWorld w;
        w.f.account.on("GET", managePath, HttpAnswer::json(answer()));
        w.f.account.on("POST", wardrobePath, HttpAnswer::json(Body{{"ok", true}}));
        auto* page = w.open();
        auto* picker = w.find<QComboBox>("wardrobe-head");
        // The choice in the answer is not offered, so the picker starts on automatic and both rows
        // of the table are a real change.
        QCOMPARE(picker->currentData().toString(), QString("__auto"));
        QVERIFY(picker->isEnabled());
        QVERIFY(w.find<QComboBox>("wardrobe-feet")->isEnabled());
        // A group without options has nothing to pick, so its picker is disabled; the single
        // option of "feet" is enough to enable it.
        QVERIFY(!w.find<QComboBox>("wardrobe-hands")->isEnabled());
        picker->setCurrentIndex(index);
        // QComboBox emits activated when a user picks a row, not on setCurrentIndex, so the test
        // emits it by hand.
        Q_EMIT picker->activated(index);
        // A saved choice is followed by a reload: the second GET comes after the one from opening
        // the panel.
        QVERIFY(waitFor(
            [&] { return w.posted(wardrobePath).size() == 1 && w.count("GET", managePath) == 2; },
            w.f.clock));
        // The parentheses around Body keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(w.posted(wardrobePath).first(), (Body{{"group", "head"}, {"item", item}}));
        QVERIFY(!page->busy());
    }

    // Going back to automatic is sent as an explicit null item, unlike the empty string that
    // stands for the game's own. The service refuses here, which also shows that a failed save
    // leaves the earlier choice in place.
    void automaticIsNull() {
        DayzWorld w;
        Body a = answer();
        // toArray and toObject return copies, so the changed group is put back into the array and
        // the array back into the answer.
        List groups = a.value("wardrobe").toArray();
        Body head = groups[0].toObject();
        head.insert("chosen", "hood");
        groups[0] = head;
        a.insert("wardrobe", groups);
        w.f.account.on("GET", managePath, HttpAnswer::json(a));
        w.f.account.on(
            "POST", wardrobePath,
            HttpAnswer::json(Body{{"ok", false}, {"error", "The wardrobe is locked"}}, 423));
        auto* page = w.open();
        auto* picker = w.find<QComboBox>("wardrobe-head");
        QCOMPARE(picker->currentData().toString(), QString("hood"));
        picker->setCurrentIndex(0);
        Q_EMIT picker->activated(0);
        // The request is recorded before its answer has been handled, so the wait also needs
        // busy() to end before the error is read.
        QVERIFY(waitFor([&] { return w.posted(wardrobePath).size() == 1 && !page->busy(); },
                        w.f.clock));
        drainUi(&w.f.clock);
        // A missing field would read as Undefined, which is not equal to Null.
        QCOMPARE(w.posted(wardrobePath).first().value("item"), QJsonValue(QJsonValue::Null));
        QVERIFY(w.posted(wardrobePath).first().contains("item"));
        QCOMPARE(w.text("dayz-error"), QString("The wardrobe is locked"));
        // The picker goes on showing what the server last reported.
        QCOMPARE(w.find<QComboBox>("wardrobe-head")->currentData().toString(), QString("hood"));
        QVERIFY(w.save("dayz_panel_error"));
    }

    // When the first load fails there is no panel to show an error on, so the service's text
    // appears in the placeholder instead of in "dayz-error".
    void firstLoadFails() {
        DayzWorld w;
        w.f.account.on("GET", managePath,
                       HttpAnswer::json(Body{{"ok", false}, {"error", "DayZ is resting"}}, 503));
        w.open();
        QCOMPARE(w.text("dayz-placeholder"), QString("DayZ is resting"));
    }
};

// Q_OBJECT is used in a source file here, so the moc output has to be included below, after the
// class.
ZENDREL_TEST_MAIN(TestDayzPanel)

}  // namespace test_dayz_panel

#include "test_dayz_panel.moc"
