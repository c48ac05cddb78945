// The emoji picker: search with at most 60 results in table order, the
// category tabs, and pickEmoji's answer when a cell is chosen or the sheet is
// dismissed.
#include "state/admin_state_fixture.h"
#include "support/await.h"
#include "support/screens.h"
#include "support/test_main.h"
#include "ui/common/emoji_picker.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabBar>
#include <QTest>

namespace test_emoji_picker {

using namespace zendrel;
using test::ChatServerDouble;
using test::HttpRecord;

namespace {

// The names of the cells that are on screen, in grid order.
QStringList visibleCells(const QWidget* picker) {
    QStringList out;
    for (auto* grid : picker->findChildren<_EmojiGrid*>()) {
        if (!grid->isVisibleTo(picker->window())) continue;
        for (const QString& name : grid->names()) out << name;
    }
    return out;
}

QStringList namesOf(const QList<EmojiInfo>& list) {
    QStringList out;
    for (const EmojiInfo& e : list) out << e.name;
    return out;
}

// A window the sheet opens over.
struct Window {
    QWidget window;
    Window() {
        window.resize(800, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

}  // namespace

class TestEmojiPicker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS));
        zendrelTheme().apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("searching");
        QTest::newRow("many matches") << "a" << true;
        QTest::newRow("a few") << "heart" << true;
        QTest::newRow("upper case") << "HEART" << true;
        QTest::newRow("no match") << "zzzzqqq" << true;
        QTest::newRow("only spaces") << "   " << false;
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(bool, searching);
        Window w;
        auto* picker = new EmojiPicker(&w.window);
        picker->resize(500, 500);
        picker->show();
        QTest::keyClicks(picker->findChild<QLineEdit*>("emoji-search"), query);
        QCOMPARE(picker->searching(), searching);
        auto* tabs = picker->findChild<QTabBar*>("picker-tabs");
        QCOMPARE(tabs->isVisible(), !searching);
        if (searching) {
            const QStringList expected = namesOf(searchEmoji(query));
            QVERIFY(expected.size() <= 60);
            QCOMPARE(picker->resultNames(), expected);
            QCOMPARE(visibleCells(picker), expected);
        } else {
            QCOMPARE(visibleCells(picker), namesOf(emojiCategories()[0].emoji));
        }
    }

    // More than 60 entries match "e": the first 60 in table order show.
    void searchShowsAtMostSixty() {
        int matching = 0;
        for (const EmojiInfo& e : allEmoji()) {
            if (e.name.contains(u'e') || e.keywords.contains(u'e')) ++matching;
        }
        QVERIFY(matching > 60);
        Window w;
        auto* picker = new EmojiPicker(&w.window);
        picker->show();
        QTest::keyClicks(picker->findChild<QLineEdit*>("emoji-search"), "e");
        const QStringList shown = picker->resultNames();
        QCOMPARE(shown.size(), 60);
        QStringList firstSixty;
        for (const EmojiInfo& e : allEmoji()) {
            if (firstSixty.size() == 60) break;
            if (e.name.contains(u'e') || e.keywords.contains(u'e')) firstSixty << e.name;
        }
        QCOMPARE(shown, firstSixty);
    }

    void tabsSwitchPages() {
        Window w;
        auto* picker = new EmojiPicker(&w.window);
        picker->resize(500, 500);
        picker->show();
        auto* tabs = picker->findChild<QTabBar*>("picker-tabs");
        QCOMPARE(tabs->count(), 8);
        QCOMPARE(picker->currentTab(), 0);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(tabs->tabText(i), emojiCategories()[i].icon);
            QCOMPARE(tabs->tabToolTip(i), emojiCategories()[i].label);
        }
        // Only the first page has its cells until another tab shows.
        const QString later = emojiCategories()[3].emoji.front().name;
        QVERIFY(!picker->findChild<QWidget*>("emoji-" + later));
        tabs->setCurrentIndex(3);
        QCOMPARE(visibleCells(picker), namesOf(emojiCategories()[3].emoji));
        QVERIFY(picker->findChild<QWidget*>("emoji-" + later)->isVisible());

        // A search hides the tabs; clearing it comes back to the same tab.
        auto* search = picker->findChild<QLineEdit*>("emoji-search");
        QTest::keyClicks(search, "cat");
        QVERIFY(!tabs->isVisible());
        search->clear();
        QVERIFY(tabs->isVisible());
        QCOMPARE(picker->currentTab(), 3);
        QCOMPARE(visibleCells(picker), namesOf(emojiCategories()[3].emoji));
    }

    void cells() {
        Window w;
        auto* picker = new EmojiPicker(&w.window);
        picker->resize(400, 500);
        picker->show();
        const EmojiInfo& first = emojiCategories()[0].emoji.front();
        auto* cell = picker->findChild<QAbstractButton*>("emoji-" + first.name);
        QVERIFY(cell);
        QCOMPARE(cell->toolTip(), u':' + first.name + u':');
        // Square cells of at most 46, inset by 8.
        QCOMPARE(cell->width(), cell->height());
        QVERIFY(cell->width() <= 46);
        QCOMPARE(cell->pos(), QPoint(8, 8));
    }

    void pickAnswersTheChosenEntry() {
        Window w;
        auto task = pickEmoji(&w.window);
        QTRY_VERIFY(OverlayRoute::topOf(&w.window));
        auto* picker = w.window.findChild<EmojiPicker*>();
        QVERIFY(picker);
        // 60 % of the window's height.
        QCOMPARE(picker->height(), 420);
        QTest::keyClicks(picker->findChild<QLineEdit*>("emoji-search"), "thumbs");
        const QString name = picker->resultNames().value(0);
        QVERIFY(!name.isEmpty());
        auto* cell = picker->findChild<QAbstractButton*>("emoji-" + name);
        QTRY_VERIFY(cell->isVisible());
        QTest::mouseClick(cell, Qt::LeftButton);
        const std::optional<EmojiInfo> chosen = test::await(task);
        QVERIFY(chosen);
        QCOMPARE(chosen->name, name);
        QVERIFY(!OverlayRoute::topOf(&w.window));
    }

    void dismissAnswersNothing() {
        Window w;
        auto task = pickEmoji(&w.window);
        QTRY_VERIFY(OverlayRoute::topOf(&w.window));
        QTest::keyClick(OverlayRoute::topOf(&w.window), Qt::Key_Escape);
        QVERIFY(!test::await(task));

        // The next call starts afresh on the first tab with an empty query.
        auto again = pickEmoji(&w.window);
        QTRY_VERIFY(OverlayRoute::topOf(&w.window));
        auto* picker = w.window.findChild<EmojiPicker*>();
        QCOMPARE(picker->query(), QString());
        QCOMPARE(picker->currentTab(), 0);
        OverlayRoute::topOf(&w.window)->close();
        QVERIFY(!test::await(again));
    }

    // The organisation's emoji: a tab of their own first (deactivated ones
    // left out), their pictures fetched with the chat server's own sign-in,
    // first among the search results, and a choice answers their type and id.
    void customEmojiComeFirst() {
        test::AdminFixture f;
        auto& emoji = f.state->snapshot->realmEmoji;
        emoji.insert("1", RealmEmoji{"1", "zendrel", ChatServerDouble::customEmojiPath(1), false});
        emoji.insert("2", RealmEmoji{"2", "gg", ChatServerDouble::customEmojiPath(2), false});
        emoji.insert("3", RealmEmoji{"3", "zen_old", ChatServerDouble::customEmojiPath(3), true});
        Window w;
        auto task = pickEmoji(&w.window, f.state.get());
        QTRY_VERIFY(OverlayRoute::topOf(&w.window));
        auto* picker = w.window.findChild<EmojiPicker*>();
        auto* tabs = picker->findChild<QTabBar*>("picker-tabs");
        QCOMPARE(tabs->count(), 9);
        QCOMPARE(tabs->tabToolTip(0), QStringLiteral("Custom"));
        QCOMPARE(visibleCells(picker), (QStringList{"gg", "zendrel"}));
        auto* cell = picker->findChild<_EmojiCell*>("emoji-custom-1");
        QTRY_VERIFY(cell->showsPicture());
        QTRY_VERIFY(picker->findChild<_EmojiCell*>("emoji-custom-2")->showsPicture());
        const QList<HttpRecord> asked =
            f.chat.http().requestsTo("GET", ChatServerDouble::customEmojiPath(1));
        QCOMPARE(asked.size(), 1);
        tabs->setCurrentIndex(1);
        QCOMPARE(visibleCells(picker), namesOf(emojiCategories()[0].emoji));

        QTest::keyClicks(picker->findChild<QLineEdit*>("emoji-search"), "zen");
        QCOMPARE(picker->resultNames().value(0), QStringLiteral("zendrel"));
        QVERIFY(!picker->resultNames().contains(QStringLiteral("zen_old")));
        _EmojiCell* found = picker->findChild<_EmojiGrid*>("picker-results")->cells().value(0);
        QVERIFY(found);
        QTRY_VERIFY(found->isVisible() && found->showsPicture());
        QTest::mouseClick(found, Qt::LeftButton);
        const std::optional<EmojiInfo> chosen = test::await(task);
        QVERIFY(chosen);
        QCOMPARE(chosen->name, QStringLiteral("zendrel"));
        QCOMPARE(chosen->code, QStringLiteral("1"));
        QCOMPARE(chosen->type, QStringLiteral("realm_emoji"));
    }

    void customScreenshot() {
        test::AdminFixture f;
        for (int id : {1, 2}) {
            const QString key = QString::number(id);
            f.state->snapshot->realmEmoji.insert(
                key, RealmEmoji{key, id == 1 ? "zendrel" : "gg",
                                ChatServerDouble::customEmojiPath(id), false});
        }
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(720, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto task = pickEmoji(&window, f.state.get());
        QTRY_VERIFY(OverlayRoute::topOf(&window));
        auto* picker = window.findChild<EmojiPicker*>();
        QTRY_VERIFY(picker->findChild<_EmojiCell*>("emoji-custom-2")->showsPicture());
        QApplication::processEvents();
        QVERIFY(window.grab().save(
            test::screenFile(QStringLiteral(ZENDREL_TEST_OUT), "emoji_picker_custom")));
        OverlayRoute::topOf(&window)->close();
        test::await(task);
    }

    void screenshot() {
        const QString dir = test::screensDir(QStringLiteral(ZENDREL_TEST_OUT));
        QWidget window;
        window.setObjectName(QStringLiteral("emoji-screen"));
        window.setAutoFillBackground(true);
        window.resize(720, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto task = pickEmoji(&window);
        QTRY_VERIFY(OverlayRoute::topOf(&window));
        auto* picker = window.findChild<EmojiPicker*>();
        QTRY_VERIFY(picker->isVisible());
        QApplication::processEvents();
        QVERIFY(window.grab().save(dir + "/emoji_picker_tabs.png"));
        QTest::keyClicks(picker->findChild<QLineEdit*>("emoji-search"), "fire");
        QApplication::processEvents();
        QVERIFY(window.grab().save(dir + "/emoji_picker_search.png"));
        picker->findChild<QLineEdit*>("emoji-search")->clear();
        picker->findChild<QTabBar*>("picker-tabs")->setCurrentIndex(4);
        QApplication::processEvents();
        QVERIFY(window.grab().save(dir + "/emoji_picker_food.png"));
        OverlayRoute::topOf(&window)->close();
        test::await(task);
    }
};

ZENDREL_TEST_MAIN(TestEmojiPicker)

}  // namespace test_emoji_picker

#include "test_emoji_picker.moc"
