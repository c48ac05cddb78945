// The Isle panel: the foot line, food wait, swatches and checkout path as
// tables; the command request with its Idempotency-Key; the panel's controls
// and the 3 s re-poll against the loopback account service.
#include "ui/community/isle_panel.h"
#include "ui/console_world.h"
#include "ui/unrelated_changes.h"

#include "support/test_main.h"
#include "support/url_recorder.h"

#include <QDesktopServices>
#include <QPointer>
#include <QPushButton>

namespace test_isle_panel {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

const QString managePath = QStringLiteral("/api/gaming/servers/7/isle/manage");
const QString commandsPath = QStringLiteral("/api/gaming/servers/7/isle/commands");

GameServer isleServer() {
    return GameServer::fromJson(Body{{"id", 7}, {"name", "The Isle: Evrima"}, {"slug", "isle"}});
}

Body allCaps() {
    return Body{{"prime.auto", true},
                {"food.drops", true},
                {"garage.store", true},
                {"garage.redeem", true},
                {"cosmetic.skin", true}};
}

// The seeded garage: two stored, one empty, and the fourth as given.
List slots(Body fourth) {
    return List{Body{{"slot", 1},
                     {"state", "stored"},
                     {"dinosaur", Body{{"species", "Carnotaurus"}, {"growth", 0.756}}}},
                Body{{"slot", 2},
                     {"state", "stored"},
                     {"dinosaur", Body{{"species", "Tenontosaurus"}, {"growth", "big"}}}},
                Body{{"slot", 3}}, std::move(fourth)};
}

Body manage(Body extra = {}) {
    Body o{{"ok", true},
           {"linked", true},
           {"adapter", Body{{"available", true}, {"capabilities", allCaps()}}},
           {"perks", Body{{"food_next_at", 0}, {"food_cooldown_minutes", 30}}},
           {"rank", Body{{"display_name", "Elder"}}},
           {"slot_limit", 3},
           {"slots", slots(Body{{"slot", 4}, {"state", "storing"}, {"over_limit", true}})},
           {"skins",
            List{Body{{"key", "ember"},
                      {"label", "Ember"},
                      {"tier", "common"},
                      {"tier_label", "Common"},
                      {"swatch", List{"#6b3a1f", "c2632b", "zz"}},
                      {"available", true}},
                 Body{{"key", "glacier"},
                      {"label", "Glacier"},
                      {"tier", "rare"},
                      {"tier_label", "Rare"},
                      {"swatch", List{"#dfefff"}},
                      {"available", true}},
                 Body{{"key", "aurora"},
                      {"label", "Aurora"},
                      {"tier", "legendary"},
                      {"tier_label", "Legendary"},
                      {"glow", true},
                      {"swatch", List{"#3dffa0"}},
                      {"unlock_rank", "Apex"},
                      {"buy", Body{{"server_id", 7}, {"sku", "skin aurora/1"}, {"price", "4.99"}}}},
                 Body{{"key", "obsidian"},
                      {"label", "Obsidian"},
                      {"tier", "secret"},
                      {"tier_label", "Secret"}}}},
           {"equipped_skin", "ember"},
           {"commands", List{}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) o.insert(it.key(), it.value());
    return o;
}

struct IsleWorld : ConsoleWorld {
    IsleWorld() : ConsoleWorld(QSize(720, 1100)) {}
    IslePanelScreen* open() {
        auto* page = show(new IslePanelScreen(state(), isleServer()));
        if (!waitFor([&] { return page->answer().has_value() || !page->error().isEmpty(); },
                     f.clock))
            qWarning("never loaded");
        drainUi(&f.clock);
        return page;
    }
    bool enabled(const QString& key) { return find<QPushButton>(key)->isEnabled(); }
    QString text(const QString& key) {
        auto* l = find<QLabel>(key);
        if (!l) return QStringLiteral("<none>");
        const QVariant plain = l->property("plain");
        return plain.isValid() ? plain.toString() : l->text();
    }
};

}  // namespace

class TestIslePanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    void footLine_data() {
        QTest::addColumn<Body>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("color");
        const auto with = [](Body command) {
            return Body{{"linked", true}, {"commands", List{command, Body{{"state", "failed"}}}}};
        };
        QTest::newRow("none") << Body{{"linked", true}} << ""
                              << "" << 0u;
        QTest::newRow("not linked") << Body{{"commands", List{Body{{"state", "queued"}}}}} << ""
                                    << "" << 0u;
        QTest::newRow("error first") << with(Body{{"state", "succeeded"}}) << "Nope"
                                     << "Nope" << 0xFFE85A5Au;
        QTest::newRow("failed, no text") << with(Body{{"state", "failed"}, {"error", ""}}) << ""
                                         << "The game turned that down." << 0xFFE85A5Au;
        QTest::newRow("failed") << with(Body{{"state", "failed"}, {"error", "Too hungry"}}) << ""
                                << "Too hungry" << 0xFFE85A5Au;
        QTest::newRow("stored") << with(Body{{"state", "succeeded"}, {"verb", "dino.store"}}) << ""
                                << "Your dinosaur was stored." << 0xFF3DFFA0u;
        QTest::newRow("skin") << with(Body{{"state", "succeeded"}, {"verb", "cosmetic.skin"}}) << ""
                              << "Your skin was applied." << 0xFF3DFFA0u;
        QTest::newRow("unknown verb") << with(Body{{"state", "succeeded"}, {"verb", "dance"}}) << ""
                                      << "Done." << 0xFF3DFFA0u;
        QTest::newRow("leased") << with(Body{{"state", "leased"}}) << ""
                                << "Working on it…" << 0xFFD3B15Au;
        QTest::newRow("other state") << with(Body{{"state", "weird"}}) << ""
                                     << "Working on it…" << 0xFFD3B15Au;
    }
    void footLine() {
        QFETCH(Body, answer);
        QFETCH(QString, error);
        QFETCH(QString, text);
        QFETCH(uint, color);
        const auto s = isleStatus(answer, error);
        QCOMPARE(s.has_value(), !text.isEmpty());
        if (s) {
            QCOMPARE(s->text, text);
            QCOMPARE(uint(s->color), color);
        }
    }

    void foodWait_data() {
        const qint64 now = 1767225600000LL;
        QTest::addColumn<QJsonValue>("nextAt");
        QTest::addColumn<qint64>("wait");
        QTest::newRow("missing") << QJsonValue() << qint64(0);
        QTest::newRow("zero") << QJsonValue(0) << qint64(0);
        QTest::newRow("past") << QJsonValue(double(now - 600000)) << qint64(1);
        QTest::newRow("90 s") << QJsonValue(double(now + 90000)) << qint64(2);
        QTest::newRow("as text") << QJsonValue(QString::number(now + 60000)) << qint64(1);
        QTest::newRow("10 min") << QJsonValue(double(now + 600000)) << qint64(10);
        // Past a whole number's range: held at its end.
        QTest::newRow("huge") << QJsonValue(1e300) << std::numeric_limits<qint64>::max();
        QTest::newRow("huge as text") << QJsonValue("1e300") << std::numeric_limits<qint64>::max();
        QTest::newRow("huge below zero") << QJsonValue(-1e300) << qint64(0);
    }
    void foodWait() {
        QFETCH(QJsonValue, nextAt);
        QFETCH(qint64, wait);
        QCOMPARE(foodWaitMinutes(nextAt, 1767225600000LL), wait);
    }

    void swatches_data() {
        QTest::addColumn<QJsonValue>("entry");
        QTest::addColumn<uint>("color");
        QTest::newRow("hash") << QJsonValue("#3dffa0") << 0xFF3DFFA0u;
        QTest::newRow("bare") << QJsonValue("3DFFA0") << 0xFF3DFFA0u;
        QTest::newRow("not hex") << QJsonValue("#zzzzzz") << 0xFF888888u;
        QTest::newRow("empty") << QJsonValue("") << 0xFF888888u;
        QTest::newRow("number") << QJsonValue(12) << 0xFF000012u;
    }
    void swatches() {
        QFETCH(QJsonValue, entry);
        QFETCH(uint, color);
        QCOMPARE(uint(swatchColor(entry)), color);
    }

    void checkout() {
        QCOMPARE(checkoutPath(Body{{"server_id", 7}, {"sku", "skin:aurora"}}),
                 QString("/checkout/?add=7%3Askin%3Aaurora"));
        QCOMPARE(checkoutPath(Body{{"server_id", "7"}, {"sku", "a b/é-_.!~*'()"}}),
                 QString("/checkout/?add=7%3Aa%20b%2F%C3%A9-_.!~*'()"));
    }

    void idempotencyKey_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Body>("body");
        QTest::addColumn<QString>("hash");
        QTest::newRow("prime") << "isle-prime" << Body{{"verb", "prime.now"}} << "336947202";
        QTest::newRow("food") << "isle-food" << Body{{"verb", "food.drop"}} << "94905039";
        QTest::newRow("store") << "isle-slot-act-3" << Body{{"verb", "dino.store"}, {"slot", 3}}
                               << "919634435";
        QTest::newRow("redeem") << "isle-slot-act-2" << Body{{"verb", "dino.redeem"}, {"slot", 2}}
                                << "67491515";
        QTest::newRow("skin") << "isle-apply-glacier"
                              << Body{{"verb", "cosmetic.skin"}, {"skin", "glacier"}}
                              << "217377590";
    }
    void idempotencyKey() {
        QFETCH(QString, button);
        QFETCH(Body, body);
        QFETCH(QString, hash);
        IsleWorld w;
        w.f.account.on("GET", managePath, HttpAnswer::json(manage()));
        w.f.account.on("POST", commandsPath, HttpAnswer::json(Body{{"ok", true}}));
        auto* page = w.open();
        w.click(button);
        QVERIFY(waitFor(
            [&] { return w.posted(commandsPath).size() == 1 && w.count("GET", managePath) == 2; },
            w.f.clock));
        const HttpRecord r = w.f.account.requestsTo("POST", commandsPath).first();
        QCOMPARE(r.json().toObject(), body);
        QCOMPARE(QString::fromLatin1(r.header("Idempotency-Key")),
                 QString::number(w.f.clock.nowMs() * 1000) + u'-' + hash);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!page->busy());
    }

    void panel() {
        IsleWorld w;
        UrlRecorder urls;
        QDesktopServices::setUrlHandler("https", &urls, "open");
        w.f.account.on(
            "GET", managePath,
            HttpAnswer::json(
                manage({{"perks", Body{{"food_next_at", double(w.f.clock.nowMs() + 90000)}}},
                        {"commands", List{Body{{"state", "succeeded"}, {"verb", "food.drop"}}}}})));
        auto* page = w.open();
        QCOMPARE(w.text("isle-food-text"),
                 QString("Food lands right in front of you, sized to your dinosaur. Each dinosaur "
                         "you play can call one "
                         "every 60 minutes with your Elder rank; higher ranks wait less."));
        QCOMPARE(w.find<QPushButton>("isle-food")->text(), QString("Ready in 2 min"));
        QVERIFY(!w.enabled("isle-food"));
        QVERIFY(w.enabled("isle-prime"));
        QVERIFY(w.text("isle-garage-text")
                    .startsWith("Your Elder rank gives you 3 save slots. Store at full health."));
        QCOMPARE(w.text("isle-slot-line-1"), QString("Carnotaurus · 76%"));
        QCOMPARE(w.text("isle-slot-line-2"), QString("Tenontosaurus"));
        QCOMPARE(w.text("isle-slot-line-3"), QString("Empty"));
        QCOMPARE(w.text("isle-slot-line-4"), QString("storing…"));
        QCOMPARE(w.find<QPushButton>("isle-slot-act-1")->text(), QString("Redeem"));
        QCOMPARE(w.find<QPushButton>("isle-slot-act-3")->text(), QString("Store here"));
        QVERIFY(!w.enabled("isle-slot-act-4"));
        QCOMPARE(w.find<QPushButton>("isle-apply-ember")->text(), QString("Equipped"));
        QVERIFY(!w.enabled("isle-apply-ember"));
        QVERIFY(w.enabled("isle-apply-glacier"));
        QCOMPARE(w.text("isle-locked-aurora"), QString("Apex+"));
        QCOMPARE(w.text("isle-locked-obsidian"), QString("Locked"));
        QVERIFY(!w.find<QWidget>("isle-buy-obsidian"));
        QCOMPARE(w.find<QWidget>("isle-swatch-ember")->property("colors").value<QList<uint>>(),
                 (QList<uint>{0xFF6B3A1F, 0xFFC2632B, 0xFF888888}));
        QCOMPARE(w.text("isle-last"), QString("Your food drop landed near you."));
        // A slot storing: the page asks again 3 s later, once.
        QVERIFY(page->repollPending());
        QVERIFY(w.save("isle_panel"));
        w.f.clock.advance(3000);
        // Still storing: the answer arms the next re-poll.
        QVERIFY(waitFor([&] { return w.count("GET", managePath) == 2 && page->repollPending(); },
                        w.f.clock));
        drainUi(&w.f.clock);

        QCOMPARE(w.find<QPushButton>("isle-buy-aurora")->text(), QString("Buy $4.99"));
        w.click("isle-buy-aurora");
        drainUi(&w.f.clock);
        QCOMPARE(urls.opened.size(), 1);
        QCOMPARE(urls.opened.first().toString(QUrl::FullyEncoded),
                 siteBase + "/checkout/?add=7%3Askin%20aurora%2F1");
        QDesktopServices::unsetUrlHandler("https");
    }

    // The re-poll every 3 s while a slot moves lays the page out again: it waits while the
    // user holds a button, and the click completes with the release.
    void repollWaitsForAHeldButton() {
        IsleWorld w;
        w.f.account.on("GET", managePath, HttpAnswer::json(manage()));
        w.f.account.on("POST", commandsPath, HttpAnswer::json(Body{{"ok", true}}));
        auto* page = w.open();
        QVERIFY(page->repollPending());
        const QPointer<QPushButton> prime = w.find<QPushButton>("isle-prime");
        QTest::mousePress(prime, Qt::LeftButton, {}, middle(prime));
        w.f.account.on("GET", managePath,
                       HttpAnswer::json(manage({{"slot_limit", 4}, {"slots", List{}}})));
        w.f.clock.advance(3000);
        QVERIFY(waitFor(
            [&] { return page->answer()->value(QLatin1StringView("slot_limit")).toInt() == 4; },
            w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(prime && prime->isDown() && prime->isVisible());
        QVERIFY(w.text("isle-garage-text").startsWith("Your Elder rank gives you 3 save slots."));

        QTest::mouseRelease(prime, Qt::LeftButton, {}, middle(prime));
        QVERIFY(waitFor([&] { return w.posted(commandsPath).size() == 1; }, w.f.clock));
        QCOMPARE(w.posted(commandsPath).first(), (Body{{"verb", "prime.now"}}));
        QVERIFY(
            waitFor([&] { return w.count("GET", managePath) == 3 && !page->busy(); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(w.text("isle-garage-text").startsWith("Your Elder rank gives you 4 save slots."));
    }

    // A re-poll lays out only what its answer changed: a control elsewhere is
    // the same widget after it, and keeps the keyboard focus.
    void repollKeepsTheFocusedControl_data() {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<Body>("next");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QString>("shows");
        const Body landed =
            manage({{"slots",
                     slots(Body{{"slot", 4},
                                {"state", "stored"},
                                {"over_limit", true},
                                {"dinosaur", Body{{"species", "Utahraptor"}, {"growth", 0.5}}}})}});
        QTest::newRow("prime, a slot lands") << "isle-prime" << landed << "isle-slot-line-4"
                                             << "Utahraptor · 50%";
        QTest::newRow("another slot, a slot lands")
            << "isle-slot-act-1" << landed << "isle-slot-line-4"
            << "Utahraptor · 50%";
        QTest::newRow("skin, a slot lands") << "isle-apply-glacier" << landed << "isle-slot-line-4"
                                            << "Utahraptor · 50%";
        QTest::newRow("slot, the garage grows")
            << "isle-slot-act-3" << manage({{"slot_limit", 4}}) << "isle-garage-text"
            << "Your Elder rank gives you 4 save slots.";
        QTest::newRow("buy, another skin is worn")
            << "isle-buy-aurora" << manage({{"equipped_skin", "glacier"}}) << "isle-apply-glacier"
            << "Equipped";
    }

    void repollKeepsTheFocusedControl() {
        QFETCH(QString, focused);
        QFETCH(Body, next);
        QFETCH(QString, changed);
        QFETCH(QString, shows);
        IsleWorld w;
        w.f.account.on("GET", managePath, HttpAnswer::json(manage()));
        auto* page = w.open();
        QVERIFY(page->repollPending());
        const QPointer<QPushButton> held = w.find<QPushButton>(focused);
        QVERIFY(held && held->isEnabled());
        held->setFocus(Qt::TabFocusReason);
        QCOMPARE(held->window()->focusWidget(), held.data());
        const auto shown = [&] {
            auto* b = w.find<QPushButton>(changed);
            return b ? b->text() : w.text(changed);
        };
        QVERIFY(!shown().startsWith(shows));

        w.f.account.on("GET", managePath, HttpAnswer::json(next));
        w.f.clock.advance(3000);
        QVERIFY(waitFor([&] { return shown().startsWith(shows); }, w.f.clock));
        drainUi(&w.f.clock);
        QVERIFY(held);
        QCOMPARE(w.find<QPushButton>(focused), held.data());
        QVERIFY(held->isVisible());
        QCOMPARE(held->window()->focusWidget(), held.data());
    }

    void offlineAndNoRank() {
        IsleWorld w;
        w.f.account.on(
            "GET", managePath,
            HttpAnswer::json(
                manage({{"adapter", Body{{"available", false}, {"capabilities", allCaps()}}},
                        {"perks", Body{}},
                        {"rank", ""},
                        {"slots", List{Body{{"slot", 1}}}},
                        {"commands", List{Body{{"state", "queued"}, {"verb", "prime.now"}}}}})));
        auto* page = w.open();
        QVERIFY(w.find<QLabel>("isle-offline"));
        for (const char* key : {"isle-prime", "isle-food", "isle-slot-act-1", "isle-apply-glacier"})
            QVERIFY2(!w.enabled(key), key);
        QVERIFY(
            w.text("isle-garage-text").startsWith("You have 3 save slots. Store at full health."));
        QCOMPARE(w.text("isle-food-text"),
                 QString("Food lands right in front of you, sized to your dinosaur. Each dinosaur "
                         "you play can call one "
                         "every 60 minutes; higher ranks wait less."));
        QCOMPARE(w.text("isle-last"), QString("Working on it…"));
        QVERIFY(page->repollPending());
        QVERIFY(w.save("isle_panel_offline"));
        // The re-poll finds it done: no further re-poll.
        w.f.account.on("GET", managePath,
                       HttpAnswer::json(manage(
                           {{"commands", List{Body{{"state", "succeeded"}, {"verb", "prime.now"}}}},
                            {"slots", List{}}})));
        w.f.clock.advance(3000);
        QVERIFY(waitFor(
            [&] { return w.text("isle-last") == QString("Your dinosaur is prime-eligible."); },
            w.f.clock));
        QCOMPARE(w.count("GET", managePath), 2);
        QVERIFY(!page->repollPending());
    }

    void commandFails() {
        IsleWorld w;
        w.f.account.on("GET", managePath, HttpAnswer::json(manage({{"slots", List{}}})));
        w.f.account.on(
            "POST", commandsPath,
            HttpAnswer::json(Body{{"ok", false}, {"error", "Your dinosaur is asleep"}}, 409));
        w.f.account.hold("POST", commandsPath);
        auto* page = w.open();
        w.click("isle-prime");
        drainUi(&w.f.clock);
        QVERIFY(page->busy());
        QVERIFY(!w.enabled("isle-prime"));
        QVERIFY(!w.enabled("isle-apply-glacier"));
        w.f.account.release("POST", commandsPath);
        QVERIFY(waitFor([&] { return !page->busy(); }, w.f.clock));
        drainUi(&w.f.clock);
        QCOMPARE(w.text("isle-error"), QString("Your dinosaur is asleep"));
        QVERIFY(w.enabled("isle-prime"));
        // Sent once, never retried.
        QCOMPARE(w.posted(commandsPath).size(), 1);
    }

    void unlinkedAndFailedLoad() {
        IsleWorld w;
        w.f.account.on("GET", managePath, HttpAnswer::json(Body{{"ok", true}, {"linked", false}}));
        w.open();
        QCOMPARE(
            w.text("isle-unlinked"),
            QString(
                "Link your Steam account in Settings to use the garage, skins and food drops."));
        QVERIFY(!w.find<QWidget>("isle-prime"));

        IsleWorld v;
        v.f.account.on(
            "GET", managePath,
            HttpAnswer::json(Body{{"ok", false}, {"error", "The Isle is resting"}}, 503));
        v.open();
        QCOMPARE(v.text("isle-placeholder"), QString("The Isle is resting"));
    }
};

ZENDREL_TEST_MAIN(TestIslePanel)

}  // namespace test_isle_panel

#include "test_isle_panel.moc"
