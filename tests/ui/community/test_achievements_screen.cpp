// The achievements page: rarity, progress and streak texts as tables, the
// filters and game chips, the tile layout by window width, and the badge
// picker's saves against the loopback account service.
#include "support/test_main.h"
#include "ui/common/util.h"
#include "ui/community/achievements_screen.h"
#include "ui/community/progress_panel.h"
#include "ui/console_world.h"

#include <QPushButton>

namespace test_achievements_screen {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

const QString boardPath = QStringLiteral("/api/community/achievements");
const QString showcasePath = QStringLiteral("/api/community/badges/showcase");
const qint64 earnedAt = 1767225600000LL;

Body item(const char* key, const char* title, Body extra = {}) {
    Body o{{"key", key},
           {"title", title},
           {"description", "Do the thing."},
           {"reward", Body{{"kind", "rank"}, {"tier", 2}, {"amount", 1}}},
           {"earned_by", 0},
           {"percent", 0}};
    for (auto it = extra.begin(); it != extra.end(); ++it) o.insert(it.key(), it.value());
    return o;
}

Body badgeJson(const char* key, const char* label, const char* color = nullptr) {
    Body b{{"key", key}, {"label", label}, {"description", QString(label) + " badge"}};
    if (color) b.insert("color", color);
    return b;
}

Body board(List groups, List owned, List showcase, int max = 3) {
    return Body{{"ok", true},
                {"earned", 2},
                {"total", 5},
                {"streak", Body{{"streak", 6}, {"best", 14}, {"alive", true}}},
                {"groups", groups},
                {"badges", Body{{"owned", owned}, {"showcase", showcase}, {"max", max}}}};
}

List twoGroups() {
    return List{
        Body{{"key", "network"},
             {"name", "Network"},
             {"earned", 1},
             {"total", 2},
             {"items", List{item("first", "First steps",
                                 {{"earned_at", earnedAt},
                                  {"earned_by", 0},
                                  {"reward", Body{{"kind", "supply"}, {"amount", 1}}}}),
                            item("night", "Night owl",
                                 {{"badge", badgeJson("night_owl", "Night Owl", "#A77BFF")},
                                  {"earned_by", 3},
                                  {"percent", 0.5}})}}},
        Body{{"key", "mc"},
             {"name", "Minecraft"},
             {"earned", 1},
             {"total", 3},
             {"items",
              List{item("build", "Builder",
                        {{"progress", Body{{"value", 6240}, {"goal", 10000}, {"unit", "blocks"}}},
                         {"earned_by", 41},
                         {"percent", 12.5}}),
                   item("legend", "Legend",
                        {{"earned_at", earnedAt},
                         {"earned_by", 1},
                         {"percent", 0.1},
                         {"retired", true},
                         {"badge", badgeJson("legend", "Legend")}}),
                   item("wins", "Winner",
                        {{"reward", Body{{"kind", "rank"}, {"tier", 3}, {"amount", 2}}}})}}}};
}

List ownedBadges() {
    return List{badgeJson("alpha_tester", "Alpha Tester", "#3DFFA0"),
                badgeJson("night_owl", "Night Owl", "#A77BFF"),
                badgeJson("founder", "Founder", "#D3B15A"),
                badgeJson("streak", "Streak", "#FF9F43"), badgeJson("helper", "Helper")};
}

struct AchievementsWorld : ConsoleWorld {
    explicit AchievementsWorld(QSize size = QSize(900, 900)) : ConsoleWorld(size) {
        f.state->snapshot = std::make_shared<Snapshot>();
        f.state->snapshot->me.userId = 1;
    }
    AchievementsScreen* open() {
        auto* page = show(new AchievementsScreen(state()));
        if (!waitFor([&] { return page->board().has_value() || !page->loadError().isEmpty(); },
                     f.clock))
            qWarning("the board never loaded");
        drainUi(&f.clock);
        return page;
    }
    bool on(const QString& key) const {
        auto* w = find<QWidget>(key);
        return w && w->isVisibleTo(&window);
    }
};

Achievement ach(Body o) {
    return Achievement::fromJson(o);
}

}  // namespace

class TestAchievementsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    void rarity_data() {
        QTest::addColumn<Body>("achievement");
        QTest::addColumn<QString>("rarity");
        QTest::addColumn<QString>("status");
        const QString date = shortDate(earnedAt);
        QTest::newRow("nobody") << item("a", "A") << "No one yet"
                                << "No one yet";
        QTest::newRow("earned, count 0")
            << item("a", "A", {{"earned_at", earnedAt}}) << "No one yet"
            << "Earned " + date;
        QTest::newRow("half a percent, 3")
            << item("a", "A", {{"earned_by", 3}, {"percent", 0.5}}) << "3 members"
            << "3 members";
        QTest::newRow("one member")
            << item("a", "A", {{"earned_by", 1}, {"percent", 0.01}}) << "1 member"
            << "1 member";
        QTest::newRow("12.5 percent")
            << item("a", "A", {{"earned_by", 41}, {"percent", 12.5}}) << "12.5% of members"
            << "12.5% of members";
        QTest::newRow("exactly 1 percent")
            << item("a", "A", {{"earned_by", 9}, {"percent", 1}}) << "1% of members"
            << "1% of members";
        QTest::newRow("earned and held")
            << item("a", "A", {{"earned_at", earnedAt}, {"earned_by", 1820}, {"percent", 92.4}})
            << "92.4% of members"
            << "Earned " + date + " · 92.4% of members";
        QTest::newRow("retired")
            << item("a", "A", {{"earned_at", earnedAt}, {"earned_by", 2}, {"retired", true}})
            << "2 members"
            << "Earned " + date + " · 2 members · server closed";
    }
    void rarity() {
        QFETCH(Body, achievement);
        QFETCH(QString, rarity);
        QFETCH(QString, status);
        QCOMPARE(rarityText(ach(achievement)), rarity);
        QCOMPARE(achievementStatus(ach(achievement)), status);
    }

    void progress_data() {
        QTest::addColumn<Body>("progress");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("share");
        QTest::newRow("unit") << Body{{"value", 6240}, {"goal", 10000}, {"unit", "blocks"}}
                              << "6,240 / 10,000 blocks" << 0.624;
        QTest::newRow("no unit") << Body{{"value", 3}, {"goal", 10}} << "3 / 10" << 0.3;
        QTest::newRow("texts and tenths")
            << Body{{"value", "1.5"}, {"goal", "2"}, {"unit", "km"}} << "1.5 / 2 km" << 0.75;
        QTest::newRow("beyond the goal") << Body{{"value", 12}, {"goal", 10}} << "12 / 10" << 1.0;
        QTest::newRow("no goal") << Body{{"value", 4}, {"goal", 0}} << "4 / 0" << 0.0;
    }
    void progress() {
        QFETCH(Body, progress);
        QFETCH(QString, text);
        QFETCH(double, share);
        const AchievementProgress p = AchievementProgress::fromJson(progress);
        QCOMPARE(progressText(p), text);
        QCOMPARE(p.share(), share);
    }

    void streak_data() {
        QTest::addColumn<Body>("streak");
        QTest::addColumn<QString>("line");
        QTest::newRow("running") << Body{{"streak", 6}, {"best", 14}, {"alive", true}}
                                 << "6-day login streak · best 14";
        QTest::newRow("broken")
            << Body{{"streak", 6}, {"best", 14}, {"alive", false}}
            << "No login streak running: join any Zendrel server today to start one (best 14).";
        QTest::newRow("never")
            << Body{{"streak", 0}, {"best", 0}, {"alive", true}}
            << "No login streak running: join any Zendrel server today to start one.";
    }
    void streak() {
        QFETCH(Body, streak);
        QFETCH(QString, line);
        QCOMPARE(streakLine(LoginStreak::fromJson(streak)), line);
    }

    void rewardColours() {
        QCOMPARE(rewardColor(AchievementReward::fromJson(Body{{"kind", "rank"}, {"tier", 3}})),
                 0xFFD3B15Au);
        QCOMPARE(rewardColor(AchievementReward::fromJson(Body{{"kind", "rank"}, {"tier", 2}})),
                 0xFFB9C6CFu);
        QCOMPARE(rewardColor(AchievementReward::fromJson(Body{{"kind", "rank"}, {"tier", 7}})),
                 0xFFC98A5Au);
        QCOMPARE(rewardColor(AchievementReward::fromJson(Body{{"kind", "supply"}})), 0xFF3DFFA0u);
        QCOMPARE(rewardColor(AchievementReward::fromJson(Body{{"kind", "mystery"}})), 0xFF8AA194u);
    }

    void filtersAndGames() {
        AchievementsWorld w;
        w.f.account.on(
            "GET", boardPath,
            HttpAnswer::json(board(twoGroups(), ownedBadges(), List{"night_owl", "founder"})));
        auto* page = w.open();
        QVERIFY(page->board());
        QVERIFY(w.on("game-all"));
        QCOMPARE(w.find<QPushButton>("game-mc")->text(), QString("Minecraft  1/3"));
        QVERIFY(w.on("achievement-first") && w.on("achievement-build"));
        QCOMPARE(w.find<QLabel>("progress-build")->text(), QString("6,240 / 10,000 blocks"));
        QCOMPARE(w.find<QWidget>("reward-wins")->property("plain").toString(),
                 QString("2× Rank Key III"));
        QVERIFY(w.on("badge-of-legend"));
        QVERIFY(!w.find<QWidget>("reward-legend") || w.on("reward-legend"));
        QCOMPARE(w.find<QLabel>("achievements-streak")->text(),
                 QString("6-day login streak · best 14"));
        QVERIFY(w.save("achievements"));

        // One game alone, then every game again.
        w.click("game-mc");
        drainUi(&w.f.clock);
        QVERIFY(!w.on("achievement-first"));
        QVERIFY(w.on("achievement-build"));
        QCOMPARE(page->chosenGroup(), std::optional<QString>("mc"));
        w.click("game-mc");
        drainUi(&w.f.clock);
        QVERIFY(!page->chosenGroup());
        QVERIFY(w.on("achievement-first"));

        // Earned only; then in progress; then a group with nothing under way.
        w.click("show-earned");
        drainUi(&w.f.clock);
        QVERIFY(w.on("achievement-first") && w.on("achievement-legend"));
        QVERIFY(!w.on("achievement-build"));
        w.click("show-underway");
        drainUi(&w.f.clock);
        QVERIFY(w.on("achievement-build"));
        QVERIFY(!w.on("group-network"));
        w.click("game-network");
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("achievements-empty")->text(),
                 QString("Nothing under way. Every game has something to start on."));
        w.click("show-badges");
        drainUi(&w.f.clock);
        QVERIFY(w.on("achievement-night"));
        QVERIFY(!w.on("achievement-first"));
        w.click("show-notYet");
        w.click("game-mc");
        drainUi(&w.f.clock);
        QVERIFY(w.on("achievement-wins"));
        QVERIFY(!w.on("achievement-legend"));
        QVERIFY(w.on("progress-panel"));
    }

    void oneGroupHasNoGameChips() {
        AchievementsWorld w;
        List groups = twoGroups();
        groups.removeLast();
        w.f.account.on("GET", boardPath, HttpAnswer::json(board(groups, List{}, List{})));
        w.open();
        QVERIFY(!w.find<QWidget>("game-all"));
        w.click("show-earned");
        w.click("show-underway");
        drainUi(&w.f.clock);
        QVERIFY(w.on("achievements-empty"));
    }

    void tileWidthFollowsTheWindow_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("699") << 699 << false;
        QTest::newRow("700") << 700 << true;
    }
    void tileWidthFollowsTheWindow() {
        QFETCH(int, width);
        QFETCH(bool, wide);
        AchievementsWorld w(QSize(width, 800));
        w.f.account.on("GET", boardPath, HttpAnswer::json(board(twoGroups(), List{}, List{})));
        w.open();
        auto* tile = w.find<QWidget>("achievement-build");
        QVERIFY(tile);
        QCOMPARE(tile->width() == 380, wide);
        if (!wide) {
            QVERIFY(tile->width() > 600);
            QVERIFY(w.save("achievements_narrow"));
        }
        // The window grows past the line: tiles of 380 in rows.
        if (!wide) {
            w.window.resize(900, 800);
            drainUi(&w.f.clock);
            QCOMPARE(w.find<QWidget>("achievement-build")->width(), 380);
        }
    }

    void showcaseFullAndRemoving() {
        AchievementsWorld w;
        w.f.account.on("GET", boardPath,
                       HttpAnswer::json(board(twoGroups(), ownedBadges(),
                                              List{"night_owl", "founder", "streak"})));
        // The service answers in its own order.
        w.f.account.on(
            "PUT", showcasePath,
            HttpAnswer::json(Body{{"ok", true}, {"showcase", List{"streak", "night_owl"}}}));
        auto* page = w.open();
        QCOMPARE(w.find<QLabel>("badge-count")->text(), QString("3 of 3 shown"));
        QCOMPARE(w.find<QLabel>("pick-status-alpha_tester")->text(), QString("Always shown"));
        QCOMPARE(w.find<QLabel>("pick-status-helper")->text(), QString("Hidden"));
        QCOMPARE(w.find<QLabel>("badge-help")->text(),
                 QString("Tap a badge to show or hide it on your profile, up to 3. Tester badges "
                         "always show as well."));
        w.click("pick-badge-helper");
        drainUi(&w.f.clock);
        QCOMPARE(w.toast(), QString("Your profile shows up to 3 badges. Hide one first."));
        QCOMPARE(w.f.account.requestsTo("PUT", showcasePath).size(), 0);
        // Tester badges do nothing when tapped.
        w.click("pick-badge-alpha_tester");
        drainUi(&w.f.clock);
        QVERIFY(!page->busy());

        w.click("pick-badge-founder");
        QVERIFY(waitFor(
            [&] {
                return !page->busy() && w.f.account.requestsTo("PUT", showcasePath).size() == 1;
            },
            w.f.clock));
        QCOMPARE(w.f.account.requestsTo("PUT", showcasePath).first().json().toObject(),
                 (Body{{"keys", List{"night_owl", "streak"}}}));
        QCOMPARE(page->shownKeys(), (QList<QString>{"streak", "night_owl"}));
        const QList<MemberBadge> shown = w.state().showcases.value(1);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].key, QString("streak"));
        QCOMPARE(shown[1].key, QString("night_owl"));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("badge-count")->text(), QString("2 of 3 shown"));
        QCOMPARE(w.find<QLabel>("pick-status-founder")->text(), QString("Hidden"));
        QVERIFY(w.save("achievements_badges"));
        // A reload shows the board's showcase again.
        auto again = page->reload();
        await(again, w.f.clock);
        QCOMPARE(page->shownKeys(), (QList<QString>{"night_owl", "founder", "streak"}));
    }

    void failedSaveGoesBack() {
        AchievementsWorld w;
        w.f.account.on("GET", boardPath,
                       HttpAnswer::json(board(twoGroups(), ownedBadges(), List{"night_owl"})));
        w.f.account.on("PUT", showcasePath,
                       HttpAnswer::json(Body{{"ok", false}, {"error", "Badges are resting"}}, 503));
        w.f.account.hold("PUT", showcasePath);
        auto* page = w.open();
        w.click("pick-badge-helper");
        drainUi(&w.f.clock);
        // Shown at once, while the save runs; taps wait.
        QVERIFY(page->busy());
        QCOMPARE(w.find<QLabel>("pick-status-helper")->text(), QString("Shown"));
        QVERIFY(w.find<QWidget>("badge-saving"));
        w.click("pick-badge-founder");
        drainUi(&w.f.clock);
        w.f.account.release("PUT", showcasePath);
        QVERIFY(waitFor([&] { return !page->busy(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.f.account.requestsTo("PUT", showcasePath).size(), 1);
        QCOMPARE(w.toast(), QString("Badges are resting"));
        QCOMPARE(page->shownKeys(), (QList<QString>{"night_owl"}));
        QCOMPARE(w.find<QLabel>("pick-status-helper")->text(), QString("Hidden"));
        QVERIFY(!w.state().showcases.contains(1));
    }

    void onlyTesterBadges() {
        AchievementsWorld w;
        w.f.account.on("GET", boardPath,
                       HttpAnswer::json(board(
                           twoGroups(), List{badgeJson("beta_tester", "Beta Tester")}, List{})));
        w.open();
        QCOMPARE(w.find<QLabel>("pick-status-beta_tester")->text(), QString("Always shown"));
        QVERIFY(!w.find<QWidget>("badge-count"));
        QCOMPARE(w.find<QLabel>("badge-help")->text(),
                 QString("Some achievements give a badge (the Give badges filter shows which). "
                         "Your first ones go on "
                         "your profile by themselves."));
    }

    void loadFailsThenTryAgain() {
        AchievementsWorld w;
        w.f.account.on("GET", boardPath,
                       HttpAnswer::json(Body{{"error", "Achievements are resting"}}, 500));
        auto* page = w.open();
        QVERIFY(w.on("achievements-error"));
        QCOMPARE(w.find<QLabel>("achievements-error")->text(), QString("Achievements are resting"));
        QVERIFY(w.save("achievements_failed"));
        w.f.account.on("GET", boardPath, HttpAnswer::json(board(twoGroups(), List{}, List{})));
        w.click("achievements-retry");
        QVERIFY(waitFor([&] { return page->board().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(!w.on("achievements-error"));
        QVERIFY(w.on("achievement-first"));
    }

    void progressPanel() {
        AchievementsWorld w;
        w.f.account.on("GET", boardPath, HttpAnswer::json(board(twoGroups(), List{}, List{})));
        const qint64 at = earnedAt;
        w.f.account.on(
            "GET", "/api/community/profile",
            HttpAnswer::json(Body{
                {"ok", true},
                {"games",
                 List{Body{{"slug", "dayz"},
                           {"name", "DayZ"},
                           {"earned", 3},
                           {"total", 1200},
                           {"ladders", List{Body{{"title", "Infected"},
                                                 {"label", "Killed"},
                                                 {"shown", 1},
                                                 {"unit", "zombies"},
                                                 {"progress", 0.4},
                                                 {"total", 4},
                                                 {"next", Body{{"title", "Plague doctor"},
                                                               {"rarity", "legendary"},
                                                               {"rarity_label", "Legendary"}}}},
                                            Body{{"title", "Walk"},
                                                 {"label", "Walked"},
                                                 {"shown", 3},
                                                 {"unit", "km"},
                                                 {"total", 2},
                                                 {"next", Body{}}}}}},
                      Body{{"slug", "isle"},
                           {"name", "The Isle"},
                           {"slot_limit", 4},
                           {"stored", List{}}},
                      Body{{"slug", "isle"},
                           {"name", "The Isle 2"},
                           {"slot_limit", 3},
                           {"stored", List{Body{{"species", "Rex"}, {"growth", 0.756}},
                                           Body{{"species", "Stego"}, {"growth", "big"}}}},
                           {"skin", Body{{"label", "Ember"}, {"tier", "rare"}}}},
                      Body{{"slug", "minigames"},
                           {"name", "Minigames"},
                           {"wins", 4},
                           {"kills", 9},
                           {"games", List{}}},
                      Body{{"slug", "rust"}, {"name", "Rust"}, {"hidden", true}}}},
                {"highlights", List{Body{{"name", "Mira"}, {"title", "Builder"}, {"at", at}},
                                    Body{{"name", "Bo"}, {"title", "Walker"}, {"at", 0}},
                                    Body{{"name", "Cy"}, {"title", "Far"}, {"at", 1e300}}}}}));
        auto* page = w.open();
        auto* panel = page->findChild<ProgressPanel*>();
        QVERIFY(panel && !panel->isOpen());
        QCOMPARE(w.f.account.requestsTo("GET", "/api/community/profile").size(), 0);
        w.click("progress-toggle");
        QVERIFY(waitFor([&] { return panel->profile().has_value(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.find<QLabel>("progress-toggle-text")->text(), QString("Hide"));
        QCOMPARE(w.find<QLabel>("progress-milestones")->text(), QString("3 of 1,200 milestones"));
        QCOMPARE(w.find<QLabel>("progress-next-0")->property("plain").toString(),
                 QString("Next: Plague doctor LEGENDARY"));
        QCOMPARE(w.find<QLabel>("progress-next-1")->text(), QString("All 2 earned"));
        QVERIFY(w.find<QWidget>("highlight-date-0"));
        QVERIFY(!w.find<QWidget>("highlight-date-1"));
        // A time past any calendar reads as unknown, not as a wrapped-around date.
        QCOMPARE(w.find<QLabel>("highlight-date-2")->text(), QString("unknown date"));
        auto* rust = w.find<QWidget>("progress-game-rust");
        QVERIFY(rust && rust->findChild<QLabel*>("staff-mark"));
        QVERIFY(w.save("achievements_progress"));
        // Closing and opening again asks nothing more.
        w.click("progress-toggle");
        w.click("progress-toggle");
        drainUi(&w.f.clock);
        QCOMPARE(w.f.account.requestsTo("GET", "/api/community/profile").size(), 1);
        QVERIFY(panel->isOpen());
    }

    void progressLines_data() {
        QTest::addColumn<Body>("game");
        QTest::addColumn<QString>("line");
        QTest::newRow("isle empty")
            << Body{{"slug", "isle"}, {"slot_limit", 4}} << "0 of 4 garage slots used.";
        QTest::newRow("isle stored")
            << Body{{"slot_limit", 3},
                    {"stored", List{Body{{"species", "Rex"}, {"growth", 0.756}},
                                    Body{{"species", "Stego"}, {"growth", "big"}}}},
                    {"skin", Body{{"label", "Ember"}, {"tier", "rare"}}}}
            << "2 of 3 garage slots used: Rex 76%, Stego. Skin: Ember.";
        QTest::newRow("isle growth past any size")
            << Body{{"slot_limit", 3},
                    {"stored", List{Body{{"species", "Rex"}, {"growth", 1e300}},
                                    Body{{"species", "Stego"}, {"growth", -1e300}}}}}
            << "2 of 3 garage slots used: Rex 9223372036854775807%, Stego -9223372036854775808%.";
        QTest::newRow("minigames none")
            << Body{{"wins", 4}, {"kills", 9}, {"games", List{}}} << "No matches yet.";
        QTest::newRow("minigames")
            << Body{{"wins", 1400},
                    {"kills", 9},
                    {"games", List{Body{{"label", "Bed wars"}, {"wins", 9}, {"wins_rank", 12}},
                                   Body{{"game", "skywars"}, {"wins", 5}}}}}
            << "1,400 wins, 9 kills: Bed wars 9 (#12), skywars 5";
    }
    void progressLines() {
        QFETCH(Body, game);
        QFETCH(QString, line);
        if (line.contains("garage"))
            QCOMPARE(isleProgressLine(game), line);
        else
            QCOMPARE(minigamesLine(game), line);
    }
};

ZENDREL_TEST_MAIN(TestAchievementsScreen)

}  // namespace test_achievements_screen

#include "test_achievements_screen.moc"
