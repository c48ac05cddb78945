// The rewards page over the loopback account service: the rank table and
// texts, the key cards, loads whose answers arrive out of order, crate
// openings, redemptions, previews, and giving a voucher away.
#include "support/test_main.h"
#include "ui/common/home_routes.h"
#include "ui/common/pages.h"
#include "ui/common/util.h"
#include "ui/community/crate_reel.h"
#include "ui/community/rewards_screen.h"
#include "ui/community/voucher_gift.h"
#include "ui/home_world.h"
#include "ui/kit/toast_host.h"
#include "ui/settings/desktop_frame.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace test_rewards {

using namespace zendrel;
using namespace zendrel::test;

namespace {

const QString rewardsPath = QStringLiteral("/api/community/rewards");
const QString openPath = QStringLiteral("/api/community/crates/open");
const QString recipientsPath = QStringLiteral("/api/community/crates/recipients");
// A day in milliseconds, 86,400,000, the unit of the fixture clock and of "created_at".
constexpr qint64 dayMs = 24 * 3600000LL;

QJsonObject chance(const char* key, const char* label, double percent) {
    return QJsonObject{{"key", key}, {"label", label}, {"chance", percent}};
}

// The tier is a QJsonValue so that a caller can pass null for a voucher without one. The time goes
// out as a double, as JSON numbers do; millisecond times such as 1767225600000 lie far below 2^53
// and stay exact.
QJsonObject voucher(const char* id, const char* key, const char* label, QJsonValue tier,
                    qint64 createdAt) {
    return QJsonObject{{"id", id},
                       {"rank_key", key},
                       {"label", label},
                       {"tier", tier},
                       {"created_at", double(createdAt)}};
}

// Six ranks whose chances add up to 100. seededPage() counts on six chips for this tier.
QJsonArray tierOneOdds() {
    return QJsonArray{chance("copper", "Copper", 40),      chance("iron", "Iron", 28),
                      chance("gold", "Gold", 17),          chance("lapis", "Lapis", 9),
                      chance("redstone", "Redstone", 4.5), chance("diamond", "Diamond", 1.5)};
}

// The answer most tests start from. Tier 3 has odds but no key, so it can be previewed and not
// opened. Voucher v-102 has neither tier nor date, and v-103 has a tier outside 1 to 3. Dates are
// counted back from the given time, so they follow the fixture clock.
QJsonObject seeded(qint64 now) {
    return QJsonObject{
        {"ok", true},
        {"keys", QJsonObject{{"1", 3}, {"2", 1}, {"3", 0}}},
        {"odds",
         QJsonObject{{"1", tierOneOdds()},
                     {"2", QJsonArray{chance("lapis", "Lapis", 50), chance("jester", "Jester", 30),
                                      chance("consort", "Consort", 20)}},
                     {"3", QJsonArray{chance("lord_lady", "Lord / Lady", 66.66),
                                      chance("king_queen", "King / Queen", 33.34)}}}},
        {"vouchers", QJsonArray{voucher("v-101", "lapis", "Lapis", 1, now - 3 * dayMs),
                                voucher("v-102", "diamond", "Diamond", QJsonValue(), 0),
                                voucher("v-103", "king_queen", "King / Queen", 7, now - dayMs)}},
        {"supply",
         QJsonArray{
             QJsonObject{
                 {"server", "Vanilla SMP"}, {"slug", "smp"}, {"keys", 1}, {"from_votes", 0}},
             QJsonObject{
                 {"server", "The Isle #1"}, {"slug", "isle-1"}, {"keys", 3}, {"from_votes", 2}}}}};
}

// A strip of 40 cells in which only index 34 holds the won rank and the rest are iron. "at" must
// name that same index, or the reel would land on a cell that is not the voucher's rank.
QJsonObject openingAnswer(const char* wonKey, const char* label) {
    QJsonArray strip;
    for (int i = 0; i < 40; ++i) {
        strip.append(i == 34 ? QJsonObject{{"key", wonKey}, {"label", label}}
                             : QJsonObject{{"key", "iron"}, {"label", "Iron"}});
    }
    return QJsonObject{{"ok", true},
                       {"voucher", voucher("v-200", wonKey, label, 1, 0)},
                       {"reel", QJsonObject{{"strip", strip}, {"at", 34}}},
                       {"wallet", QJsonObject{{"keys", QJsonObject{{"1", 2}}}}}};
}

struct RewardsWorld : HomeWorld {
    // With withDesktop, the desktop frame (and its zoom) around the screens.
    explicit RewardsWorld(int width = 1100, bool withDesktop = false)
        : HomeWorld(width, 720, true, withDesktop) {
        // Registered while the world is built, so a test that wants another first load calls
        // answer() before open().
        answer(seeded(f.clock.nowMs()));
    }

    // Sets what later loads get. Tests call it again between two loads to change what the service
    // holds.
    void answer(const QJsonObject& o, int status = 200) {
        f.account.on("GET", rewardsPath, HttpAnswer::json(o, status));
    }

    // Where the screens are: shown through the zoom's view while zoomed, out
    // of the window's own children.
    QWidget* screens() const {
        // Without a zoom box, or with one that holds no child, the screens are looked up in the
        // window itself.
        auto* box = app->findChild<_ZoomBox*>();
        return box && box->child() ? box->child() : app.get();
    }
    template <typename T = QWidget>
    T* find(const QString& key) const {
        // Finds hidden widgets as well. Tests need this while the window is in the tray, when
        // shown() finds nothing.
        return screens()->findChild<T*>(key);
    }
    // Several widgets may carry the same key, so this takes the first visible one and gives null
    // if none is. isVisible() is false for everything inside a hidden window.
    template <typename T = QWidget>
    T* shown(const QString& key) const {
        for (T* w : screens()->findChildren<T*>(key)) {
            if (w->isVisible()) return w;
        }
        return nullptr;
    }
    HomeScreen* home() const { return find<HomeScreen>(QStringLiteral("home-screen")); }
    // Whether the window's picture shows colour where w is, at the zoom.
    bool drawsColourAt(QWidget* w, QColor colour) {
        if (!w) return false;
        const QImage shot = app->grab().toImage();
        // The widget's place is first worked out in unzoomed coordinates, then scaled and moved by
        // the box's place in the window. With a box at (0, 40) and zoom 1.2, a widget at (100, 50)
        // is looked for at (120, 100).
        double zoom = 1;
        QPoint origin = w->mapTo(screens(), QPoint());
        if (auto* box = app->findChild<_ZoomBox*>()) {
            zoom = box->zoom();
            origin = box->mapTo(app.get(), QPoint()) + origin * zoom;
        }
        const QRect area(origin, w->size() * zoom);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                // The picture is in device pixels and the area in window units. At a ratio of 2,
                // the point (10, 20) is read at (20, 40).
                const QColor c =
                    shot.pixelColor(x * shot.devicePixelRatio(), y * shot.devicePixelRatio());
                // One pixel close to the colour is enough. The differences of the three channels
                // are added: for (255, 90, 90), a pixel of (245, 100, 100) is 30 away and matches.
                // The margin leaves room for blended letter edges.
                if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                        std::abs(c.blue() - colour.blue()) <
                    40)
                    return true;
            }
        }
        return false;
    }
    // Gives null when no overlay is open, which is how the tests check that a dialog has closed.
    QWidget* topOverlay() const {
        OverlayRoute* route = OverlayRoute::topOf(screens());
        return route ? route->content() : nullptr;
    }
    // Only a visible widget is clicked, in its middle. If there is none, the test is marked as
    // failed and only this helper returns. The drain lets the page follow the click before the
    // caller checks anything.
    void click(const QString& key) {
        QWidget* w = shown(key);
        QVERIFY2(w, qPrintable(QStringLiteral("nothing on screen as ") + key));
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        drain();
    }
    // Counts the loads recorded since the requests were last cleared. Tests compare it with an
    // earlier value to see whether the page reloaded.
    int loads() const { return int(f.account.requestsTo("GET", rewardsPath).size()); }

    // Opens the page and waits for its first load to show.
    RewardsScreen* open() {
        openRewardsScreen(home());
        drain();
        RewardsScreen* s = screen();
        // A load that failed also ends its pending state, so open() works for error pages too. It
        // returns null if the page is missing or the load never ends.
        if (!s || !waitFor([s] { return !s->currentLoad().pending; }, f.clock)) return nullptr;
        drain();
        // Reduced motion is the default here, so the tests about answers and toasts need not play
        // a spin. Tests that watch the reel move set a plain platform again after open().
        ReelPlatform calm;
        calm.reducedMotion = true;
        s->setReelPlatform(calm);
        return s;
    }
    RewardsScreen* screen() const { return shown<RewardsScreen>(QStringLiteral("rewards-screen")); }
    // Answers in flight arrive and the page follows.
    void settleNet() {
        // The qualified name picks the free function that works on the clock; the plain call below
        // is the world's own drain. The network goes first, so the page is drained with the
        // answers already in.
        test::drain(f.clock);
        drain();
    }
    QString toast() {
        ToastHost* host = ToastHost::of(home());
        return host ? host->currentText() : QString();
    }
    // An empty result means that no such label is visible or that it has no text. Comparing with a
    // real text therefore also checks that the label is on screen.
    QString text(const QString& key) {
        auto* label = shown<QLabel>(key);
        return label ? label->text() : QString();
    }
    QPushButton* button(const QString& key) { return shown<QPushButton>(key); }
    QLineEdit* searchField() { return shown<QLineEdit>(QStringLiteral("give-search")); }
    GiveVoucherDialog* giftDialog() {
        return shown<GiveVoucherDialog>(QStringLiteral("give-voucher"));
    }
    // The recipients the gift dialog lists, by their row keys.
    QStringList recipientRows() {
        // Read from the dialog's results, not from its widgets. With no dialog open the list is
        // empty, so tests that expect emptiness also check the dialog itself.
        QStringList out;
        if (GiveVoucherDialog* d = giftDialog()) {
            for (const GiftRecipient& r : d->results()) out << QString::number(r.userId);
        }
        return out;
    }
};

}  // namespace

class TestRewards : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    // ---- the rank table and texts

    void rankTable_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<int>("rarity");
        QTest::newRow("copper") << "copper" << QRgb(0xFF9AA3A0) << 0;
        QTest::newRow("iron") << "iron" << QRgb(0xFF7FD47F) << 1;
        QTest::newRow("gold") << "gold" << QRgb(0xFF4FC3F7) << 2;
        QTest::newRow("lapis") << "lapis" << QRgb(0xFF3D7BFF) << 3;
        QTest::newRow("redstone") << "redstone" << QRgb(0xFF8C5CFF) << 4;
        QTest::newRow("diamond") << "diamond" << QRgb(0xFFC08CFF) << 5;
        QTest::newRow("jester") << "jester" << QRgb(0xFFFF7AD9) << 6;
        QTest::newRow("consort") << "consort" << QRgb(0xFFFF5A5A) << 7;
        QTest::newRow("lord_lady") << "lord_lady" << QRgb(0xFFFF9A3C) << 8;
        QTest::newRow("king_queen") << "king_queen" << QRgb(0xFFFFD54F) << 9;
        // Keys are matched with their case, so this falls to the same grey and rarity 0 as an
        // unknown rank. Copper has rarity 0 as well: the rarity alone does not tell an unknown
        // rank.
        QTest::newRow("other case") << "King_Queen" << QRgb(0xFF8AA194) << 0;
        QTest::newRow("unknown") << "emerald" << QRgb(0xFF8AA194) << 0;
        QTest::newRow("empty") << "" << QRgb(0xFF8AA194) << 0;
    }
    void rankTable() {
        QFETCH(QString, key);
        QFETCH(QRgb, colour);
        QFETCH(int, rarity);
        QCOMPARE(rankColour(key).rgba(), colour);
        QCOMPARE(rankRarity(key), rarity);
    }

    void tiers() {
        QCOMPARE(tierName(1), QStringLiteral("Rank Key I"));
        QCOMPARE(tierName(2), QStringLiteral("Rank Key II"));
        QCOMPARE(tierName(3), QStringLiteral("Rank Key III"));
        QCOMPARE(tierColour(1).rgba(), QRgb(0xFFC98A5A));
        QCOMPARE(tierColour(2).rgba(), QRgb(0xFFB9C6CF));
        QCOMPARE(tierColour(3).rgba(), QRgb(0xFFD3B15A));
        // Numbers outside 1 to 3 take the first tier's colour at both ends. The voucher text below
        // treats them differently: there 7 reads as tier III.
        QCOMPARE(tierColour(0), tierColour(1));
        QCOMPARE(tierColour(7), tierColour(1));
    }

    void voucherTexts_data() {
        QTest::addColumn<QJsonValue>("tier");
        QTest::addColumn<qint64>("createdAt");
        QTest::addColumn<QString>("subtitle");
        const qint64 day = 1767225600000LL;  // 1 Jan 2026, 00:00 UTC
        // The expected date comes from the same formatter as the page's, so the rows hold whatever
        // form or time zone it uses.
        const QString date = shortDate(day);
        QTest::newRow("neither") << QJsonValue() << qint64(0) << "";
        // An out-of-range tier goes to the nearest end: 7 reads as III and 0 as I. Only a null
        // tier leaves the part out.
        QTest::newRow("tier 7") << QJsonValue(7) << qint64(0) << "From a Rank Key III";
        QTest::newRow("tier 0") << QJsonValue(0) << qint64(0) << "From a Rank Key I";
        QTest::newRow("tier 2") << QJsonValue(2) << qint64(0) << "From a Rank Key II";
        QTest::newRow("date only") << QJsonValue() << day << date;
        QTest::newRow("both") << QJsonValue(1) << day << "From a Rank Key I · " + date;
        // A time below zero counts as no date, like 0, and only the tier part remains.
        QTest::newRow("negative date") << QJsonValue(3) << qint64(-5) << "From a Rank Key III";
    }
    void voucherTexts() {
        QFETCH(QJsonValue, tier);
        QFETCH(qint64, createdAt);
        QFETCH(QString, subtitle);
        // Going through fromJson also covers the parsing, so the null tier of the rows is a real
        // JSON null.
        const RankVoucher v = RankVoucher::fromJson(voucher("v", "gold", "Gold", tier, createdAt));
        QCOMPARE(voucherSubtitle(v), subtitle);
        QCOMPARE(voucherTitle(v), QStringLiteral("Gold rank voucher"));
    }

    void supplyTexts_data() {
        QTest::addColumn<qint64>("keys");
        QTest::addColumn<qint64>("votes");
        QTest::addColumn<QString>("detail");
        // Only exactly one key takes the singular, so zero reads "0 keys". The part about voting
        // appears only when some keys came from votes.
        QTest::newRow("one") << qint64(1) << qint64(0) << "1 key, handed over next time you join";
        QTest::newRow("none") << qint64(0) << qint64(0) << "0 keys, handed over next time you join";
        QTest::newRow("votes") << qint64(3) << qint64(2)
                               << "3 keys (2 from voting), handed over next time you join";
        QTest::newRow("one from votes")
            << qint64(1) << qint64(1) << "1 key (1 from voting), handed over next time you join";
    }
    void supplyTexts() {
        QFETCH(qint64, keys);
        QFETCH(qint64, votes);
        QFETCH(QString, detail);
        QCOMPARE(supplyDetail(SupplyWaiting{"SMP", "smp", keys, votes}), detail);
    }

    void headings() {
        QCOMPARE(vouchersHeading(0), QStringLiteral("RANK VOUCHERS"));
        QCOMPARE(vouchersHeading(3), QStringLiteral("RANK VOUCHERS (3)"));
        // The width turns at exactly 600: from there a card is 300 wide, and below it the card
        // takes the width given second.
        QCOMPARE(keyCardWidth(600, 520), 300);
        QCOMPARE(keyCardWidth(599, 520), 520);
    }

    // ---- the page

    void seededPage() {
        RewardsWorld w;
        RewardsScreen* s = w.open();
        QVERIFY(s);
        QVERIFY(w.shown("rewards-list"));
        QCOMPARE(w.text("key-count-1"), QStringLiteral("× 3"));
        QCOMPARE(w.text("key-count-3"), QStringLiteral("× 0"));
        QVERIFY(w.button("open-key-1")->isEnabled());
        // Opening needs a key and a preview needs odds. Tier 3 has odds and no key, so its two
        // buttons differ.
        QVERIFY(!w.button("open-key-3")->isEnabled());
        QVERIFY(w.button("preview-3")->isEnabled());
        QCOMPARE(w.text("vouchers-heading"), QStringLiteral("RANK VOUCHERS (3)"));
        QVERIFY(!w.shown("no-vouchers"));
        QVERIFY(w.shown("voucher-v-101"));
        // This voucher has no tier and no date. Its subtitle label exists but is hidden, so it is
        // found through its parent and checked with isHidden().
        QVERIFY(w.shown("voucher-v-102")->findChild<QLabel*>("voucher-subtitle")->isHidden());
        QCOMPARE(
            w.shown("supply-smp")->findChild<QLabel*>("supply-text")->property("plain").toString(),
            QStringLiteral("Vanilla SMP · 1 key, handed over next time you join"));
        QVERIFY(w.shown("supply-isle-1"));
        QVERIFY(!w.shown("no-supply"));
        QVERIFY(w.save(QStringLiteral("rewards")));

        // "What's inside" lists the tier's chances, and hides them again.
        QVERIFY(!w.shown("odds-chips-1"));
        w.click(QStringLiteral("odds-1"));
        QVERIFY(s->oddsShown(1));
        QCOMPARE(w.button("odds-1")->text(), QStringLiteral("Hide odds"));
        // One chip for each entry of tierOneOdds().
        QCOMPARE(w.shown("odds-chips-1")->findChildren<QWidget*>("odds-chip").size(), 6);
        w.click(QStringLiteral("odds-3"));
        QVERIFY(w.save(QStringLiteral("rewards_odds")));
        // The flags stay through a reload.
        await(s->_reload(), w.f.clock);
        w.drain();
        QVERIFY(s->oddsShown(1));
        w.click(QStringLiteral("odds-1"));
        QCOMPARE(w.button("odds-1")->text(), QStringLiteral("What's inside"));
        QVERIFY(!w.shown("odds-chips-1"));
    }

    // An answer with nothing but "ok" is still a valid one. Missing keys count as zero, and
    // missing odds, vouchers and supply count as none, so the page shows its empty texts and no
    // error.
    void emptyAnswer() {
        RewardsWorld w;
        w.answer(QJsonObject{{"ok", true}});
        QVERIFY(w.open());
        for (const char* t : {"1", "2", "3"}) {
            const QString tier = QLatin1String(t);
            QCOMPARE(w.text("key-count-" + tier), QStringLiteral("× 0"));
            QVERIFY(!w.button("open-key-" + tier)->isEnabled());
            QVERIFY(!w.button("preview-" + tier)->isEnabled());
            // The odds button works even with nothing to list: the press flips its text, but no
            // chips appear below.
            QVERIFY(w.button("odds-" + tier)->isEnabled());
            w.click("odds-" + tier);
            QCOMPARE(w.button("odds-" + tier)->text(), QStringLiteral("Hide odds"));
            QVERIFY(!w.shown("odds-chips-" + tier));
        }
        QCOMPARE(w.text("vouchers-heading"), QStringLiteral("RANK VOUCHERS"));
        QCOMPARE(w.text("no-vouchers"),
                 QStringLiteral("No vouchers waiting. Opening a Rank Key gives one."));
        QCOMPARE(
            w.text("no-supply"),
            QStringLiteral(
                "None waiting. Supply Keys from votes and achievements arrive on their server."));
        QVERIFY(w.save(QStringLiteral("rewards_empty")));
    }

    void cardWidthFollowsTheWindow_data() {
        QTest::addColumn<int>("window");
        QTest::addColumn<bool>("fixed");
        QTest::newRow("600") << 600 << true;
        QTest::newRow("599") << 599 << false;
    }
    void cardWidthFollowsTheWindow() {
        QFETCH(int, window);
        QFETCH(bool, fixed);
        RewardsWorld w(window);
        QVERIFY(w.open());
        auto* list = w.shown<QScrollArea>(QStringLiteral("rewards-list"));
        // Below the turn the expected card width is the viewport's width less 32. It is measured
        // from the list itself, so a scroll bar that takes room does not upset the check.
        const int listWidth = list->viewport()->width() - 32;
        for (const char* key : {"key-tier-1", "key-tier-2", "key-tier-3"})
            QCOMPARE(w.shown(QLatin1String(key))->width(), fixed ? 300 : listWidth);
        if (!fixed) QVERIFY(w.save(QStringLiteral("rewards_narrow")));
    }

    void onlyTheNewestLoadShows_data() {
        QTest::addColumn<bool>("newestFirst");
        QTest::newRow("in order") << false;
        QTest::newRow("newest first") << true;
    }
    // Overlapping loads are held as exchanges and answered by hand in either order. The last one
    // asked must win, whatever arrives last.
    void onlyTheNewestLoadShows() {
        QFETCH(bool, newestFirst);
        RewardsWorld w;
        QList<ExchangePtr> held;
        // The handler keeps the exchange and does not answer, so the test decides when each load
        // ends. open() would not do here, as it waits for the first load to finish.
        w.f.account.handle("GET", rewardsPath, [&](const ExchangePtr& ex) { held.append(ex); });
        openRewardsScreen(w.home());
        QVERIFY(waitFor([&] { return held.size() == 1; }, w.f.clock));
        w.drain();
        RewardsScreen* s = w.screen();
        QVERIFY(!s->shownRewards());
        held.takeFirst()->respond(HttpAnswer::json(seeded(w.f.clock.nowMs())));
        QVERIFY(waitFor([&] { return s->shownRewards().has_value(); }, w.f.clock));

        // Answers with a different number of tier 1 keys, so the count on the page tells which
        // load it came from.
        const auto keysAnswer = [](int keys) {
            return HttpAnswer::json(QJsonObject{{"ok", true}, {"keys", QJsonObject{{"1", keys}}}});
        };
        // Two loads at once, with no wait between them, so both are in flight when the first
        // answer is given.
        s->_reload();
        s->_reload();
        QVERIFY(waitFor([&] { return held.size() == 2; }, w.f.clock));
        w.drain();
        // While they run, the page keeps what it showed.
        QCOMPARE(s->shownRewards()->keys.value(1), 3);
        // The exchanges lie in the order of arrival, so the first one taken belongs to the earlier
        // reload.
        ExchangePtr older = held.takeFirst();
        ExchangePtr newer = held.takeFirst();
        if (newestFirst) {
            newer->respond(keysAnswer(7));
            // The page is already done with loading when the older answer comes. That late 5 must
            // not replace the 7.
            QVERIFY(waitFor([&] { return !s->currentLoad().pending; }, w.f.clock));
            older->respond(keysAnswer(5));
        } else {
            older->respond(keysAnswer(5));
            newer->respond(keysAnswer(7));
        }
        w.settleNet();
        QVERIFY(waitFor([&] { return !s->currentLoad().pending; }, w.f.clock));
        // Settles once more after the load has ended, so an old answer still on its way could show
        // itself before the counts are compared.
        w.settleNet();
        QCOMPARE(s->shownRewards()->keys.value(1), 7);
        QCOMPARE(w.text("key-count-1"), QStringLiteral("× 7"));
    }

    void pullingDownAtTheTopRefreshes() {
        RewardsWorld w;
        RewardsScreen* s = w.open();
        QVERIFY(s);
        QList<ExchangePtr> held;
        w.f.account.handle("GET", rewardsPath, [&](const ExchangePtr& ex) { held.append(ex); });
        QWidget* viewport = w.shown<QScrollArea>(QStringLiteral("rewards-list"))->viewport();
        const auto pull = [&] {
            // An angle of 120 is one notch of a usual mouse wheel, and a positive one scrolls up.
            // The list has just been opened and stands at its top, so the turn cannot scroll and
            // counts as a pull.
            QWheelEvent up(QPointF(40, 40), viewport->mapToGlobal(QPointF(40, 40)), QPoint(),
                           QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &up);
        };
        pull();
        QVERIFY(waitFor([&] { return held.size() == 1; }, w.f.clock));
        w.drain();
        QVERIFY(w.shown("refreshing"));
        // A second pull while one runs asks nothing more.
        pull();
        w.settleNet();
        // The settle before this gives a second request the time to arrive, so a count of one
        // means that none was sent.
        QCOMPARE(held.size(), 1);
        held.first()->respond(HttpAnswer::json(seeded(w.f.clock.nowMs())));
        QVERIFY(waitFor([&] { return !s->currentLoad().pending; }, w.f.clock));
        w.drain();
        QVERIFY(!w.shown("refreshing"));
    }

    void failedLoadAndTryAgain() {
        RewardsWorld w;
        w.answer(QJsonObject{{"ok", false}, {"error", "Rewards are resting."}}, 503);
        RewardsScreen* s = w.open();
        QVERIFY(s);
        QCOMPARE(w.text("rewards-error"), QStringLiteral("Rewards are resting."));
        QVERIFY(!w.shown("rewards-list"));
        QVERIFY(w.save(QStringLiteral("rewards_error")));
        // The new answer has to be registered before the retry is clicked, as the click starts the
        // load.
        w.answer(seeded(w.f.clock.nowMs()));
        w.click(QStringLiteral("rewards-retry"));
        // No load is pending right after the failure, so that condition alone could pass before
        // the retry had begun. Waiting for rewards to be there makes sure that the second load
        // succeeded.
        QVERIFY(waitFor([&] { return s->shownRewards().has_value() && !s->currentLoad().pending; },
                        w.f.clock));
        w.drain();
        QVERIFY(w.shown("rewards-list"));
        QCOMPARE(w.text("key-count-1"), QStringLiteral("× 3"));
    }

    // ---- opening a crate

    void openACrate() {
        RewardsWorld w;
        RewardsScreen* s = w.open();
        QVERIFY(s);
        w.f.account.on("POST", openPath, HttpAnswer::json(openingAnswer("consort", "Consort")));
        // Holding the answer keeps the opening in progress, so the button's text and the blocked
        // second press can be looked at.
        w.f.account.hold("POST", openPath);
        w.click(QStringLiteral("open-key-1"));
        QVERIFY(waitFor([&] { return w.f.account.held("POST", openPath) == 1; }, w.f.clock));
        // The page remembers which tier is being opened, so only that tier's button changes its
        // text.
        QCOMPARE(s->opening(), std::optional<int>(1));
        QCOMPARE(w.button("open-key-1")->text(), QStringLiteral("Opening…"));
        QVERIFY(!w.button("open-key-1")->isEnabled());
        // Another tier's press does nothing while one opening runs.
        QVERIFY(w.button("open-key-2")->isEnabled());
        // The button of tier 2 stays enabled, so the press does reach the page. That it sends
        // nothing is shown by the single POST counted below.
        w.click(QStringLiteral("open-key-2"));
        QCOMPARE(w.button("open-key-2")->text(), QStringLiteral("Open"));
        const int loadsBefore = w.loads();
        w.f.account.release("POST", openPath);
        QVERIFY(waitFor([&] { return w.shown("crate-open") != nullptr; }, w.f.clock));
        w.drain();
        const auto posts = w.f.account.requestsTo("POST", openPath);
        QCOMPARE(posts.size(), 1);
        const QJsonObject body = posts.first().json().toObject();
        QCOMPARE(body.value("tier").toInt(), 1);
        // The roll id must have the form of a UUID in lower case and without braces: groups of 8,
        // 4, 4, 4 and 12 hex digits.
        static const QRegularExpression rollId(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QVERIFY(rollId.match(body.value("roll_id").toString()).hasMatch());
        // The page waits for the dialog before it reloads.
        QCOMPARE(w.loads(), loadsBefore);
        QVERIFY(w.shown("crate-keep"));
        QVERIFY(w.save(QStringLiteral("rewards_crate_open")));
        w.click(QStringLiteral("crate-keep"));
        // Closing the dialog is what starts the reload, and exactly one. The opening counts as
        // over once that has settled.
        QVERIFY(waitFor([&] { return w.loads() == loadsBefore + 1; }, w.f.clock));
        w.settleNet();
        QVERIFY(!s->opening());
        QCOMPARE(w.button("open-key-1")->text(), QStringLiteral("Open"));

        // A second press makes a new roll id.
        w.f.account.release("POST", openPath);
        w.click(QStringLiteral("open-key-1"));
        QVERIFY(waitFor([&] { return w.shown("crate-keep") != nullptr; }, w.f.clock));
        const auto again = w.f.account.requestsTo("POST", openPath);
        QCOMPARE(again.size(), 2);
        // Each press is a roll of its own, so the second opening must not repeat the id of the
        // first.
        QVERIFY(again.at(1).json()["roll_id"] != body.value("roll_id"));
        w.click(QStringLiteral("crate-keep"));
        w.settleNet();
    }

    // The answer comes while the window is hidden to the tray: the opening
    // still ends, and the reel waits for the member's return.
    void anOpeningAnsweredWhileHiddenEnds_data() {
        QTest::addColumn<bool>("opened");
        QTest::newRow("opened") << true;
        QTest::newRow("failed") << false;
    }
    void anOpeningAnsweredWhileHiddenEnds() {
        QFETCH(bool, opened);
        RewardsWorld w;
        RewardsScreen* s = w.open();
        QVERIFY(s);
        w.f.account.on(
            "POST", openPath,
            opened ? HttpAnswer::json(openingAnswer("consort", "Consort"))
                   : HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "No key."}}, 409));
        w.f.account.hold("POST", openPath);
        w.click(QStringLiteral("open-key-1"));
        QVERIFY(waitFor([&] { return w.f.account.held("POST", openPath) == 1; }, w.f.clock));
        // Read while the answer is still held, so the reload that follows the opening is not yet
        // in the count.
        const int loadsBefore = w.loads();
        // The window is hidden before the release, so the answer is handled with nothing on
        // screen.
        w.app->hide();
        w.f.account.release("POST", openPath);
        w.settleNet();
        w.app->show();
        w.drain();
        if (opened) {
            // A successful opening reloads only after its dialog is closed, so the reel must be up
            // and be answered first. A failed one has no dialog and reloads by itself.
            QVERIFY(waitFor([&] { return w.shown("crate-keep") != nullptr; }, w.f.clock));
            w.click(QStringLiteral("crate-keep"));
        }
        QVERIFY(waitFor([&] { return w.loads() == loadsBefore + 1; }, w.f.clock));
        w.settleNet();
        QVERIFY(!s->opening());
        QCOMPARE(w.button("open-key-1")->text(), QStringLiteral("Open"));
    }

    // At any zoom, the crate's answer landing while the window is in the tray
    // brings up a reel that waits for the member and rolls on return, and its
    // buttons close it. (Through the zoom's view the dialog hears nothing of
    // its window; its route does.)
    void aCrateAnsweredWhileHiddenRollsOnReturn_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("80 %") << 0.8;
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("120 %") << 1.2;
    }
    void aCrateAnsweredWhileHiddenRollsOnReturn() {
        QFETCH(double, zoom);
        RewardsWorld w(1100, true);
        w.desktop->setZoom(zoom);
        w.drain();
        RewardsScreen* s = w.open();
        QVERIFY(s);
        // Takes back the reduced motion that open() had set; this test needs a reel that really
        // spins.
        s->setReelPlatform({});
        w.f.account.on("POST", openPath, HttpAnswer::json(openingAnswer("consort", "Consort")));
        w.f.account.hold("POST", openPath);
        w.click(QStringLiteral("open-key-1"));
        QVERIFY(waitFor([&] { return w.f.account.held("POST", openPath) == 1; }, w.f.clock));
        w.app->hide();
        w.f.account.release("POST", openPath);
        // Uses find() and not shown(), because nothing counts as visible while the window is
        // hidden.
        auto* dialog = w.find<CrateOpenDialog>(QStringLiteral("crate-open"));
        QVERIFY(
            waitFor([&] { return dialog = w.find<CrateOpenDialog>(QStringLiteral("crate-open")); },
                    w.f.clock));
        w.settleNet();
        QVERIFY(dialog->reelView());
        // Nobody to watch it: the spin waits.
        w.f.clock.advance(reel::spinMs + 1000);
        w.drain();
        QVERIFY(!dialog->reelView()->started());

        w.app->show();
        // Waits until the window system really shows the window, since the reel starts only when
        // it can be seen.
        QVERIFY(QTest::qWaitForWindowExposed(w.app.get()));
        w.drain();
        QVERIFY(dialog->reelView()->started());
        QVERIFY(w.shown("rolling"));
        // One frame more than the spin, so the tick that passes the end is included and the reel
        // has landed.
        w.f.clock.advance(reel::spinMs + reel::frameMs);
        w.drain();
        QVERIFY(dialog->landed());
        QCOMPARE(w.text("crate-won-label"), QStringLiteral("Consort"));
        // Lets the fade run out first. Halfway through, the label's colour would be blended with
        // what lies behind it and the colour check could miss it.
        w.f.clock.advance(reel::fadeMs + reel::frameMs);
        w.drain();
        // The window shows it, in the rank's colour, through the zoom too.
        QVERIFY(w.drawsColourAt(w.shown(QStringLiteral("crate-won-label")), rankColour("consort")));
        const int loadsBefore = w.loads();
        w.click(QStringLiteral("crate-keep"));
        // The click was placed through the zoom's view, so the closed overlay also shows that the
        // buttons take presses at this zoom.
        QVERIFY(!w.topOverlay());
        QVERIFY(waitFor([&] { return w.loads() == loadsBefore + 1; }, w.f.clock));
        w.settleNet();
        QVERIFY(!s->opening());
    }

    // The window narrowed past the layout width and widened again while the
    // reel spins: it keeps spinning to the same landing point.
    void crossingTheLayoutWidthKeepsTheReelSpinning_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("120 %") << 1.2;
    }
    void crossingTheLayoutWidthKeepsTheReelSpinning() {
        QFETCH(double, zoom);
        RewardsWorld w(1100, true);
        w.desktop->setZoom(zoom);
        w.drain();
        RewardsScreen* s = w.open();
        QVERIFY(s);
        s->setReelPlatform({});
        w.f.account.on("POST", openPath, HttpAnswer::json(openingAnswer("consort", "Consort")));
        w.click(QStringLiteral("open-key-1"));
        CrateOpenDialog* dialog = nullptr;
        QVERIFY(
            waitFor([&] { return dialog = w.find<CrateOpenDialog>(QStringLiteral("crate-open")); },
                    w.f.clock));
        w.drain();
        CrateReel* reel = dialog->reelView();
        QVERIFY(reel->started());
        // Noted before the resizing. A reel that was built or laid out anew on the way could end
        // up with another value.
        const qreal landing = reel->landingOffsetValue();
        w.f.clock.advance(1000);
        // The window narrows 1000 ms into the spin and widens again 1000 ms later. Both layout
        // changes therefore fall inside the running spin.
        w.resize(780);
        QVERIFY(!wideLayout(w.home()));
        w.f.clock.advance(1000);
        w.resize(1100);
        QVERIFY(wideLayout(w.home()));
        // The same dialog object must still be on top: the change of layout may move it but not
        // replace it.
        QCOMPARE(w.topOverlay(), static_cast<QWidget*>(dialog));
        QVERIFY(!dialog->landed());
        // With the 2000 ms already gone, a full spin length more takes the clock past the end,
        // however long the spin is.
        w.f.clock.advance(reel::spinMs);
        w.drain();
        QVERIFY(dialog->landed());
        QCOMPARE(reel->landingOffsetValue(), landing);
        // The reel has to stop exactly at the noted point, not merely report it.
        QCOMPARE(reel->offset(), landing);
        w.click(QStringLiteral("crate-keep"));
        QVERIFY(!w.topOverlay());
    }

    // A voucher used while the window is hidden to the tray: the answer still
    // toasts and reloads, so the voucher is gone from the list on return.
    void aVoucherUsedWhileHiddenLeavesTheList_data() {
        QTest::addColumn<bool>("give");
        QTest::newRow("redeemed") << false;
        QTest::newRow("given") << true;
    }
    void aVoucherUsedWhileHiddenLeavesTheList() {
        QFETCH(bool, give);
        RewardsWorld w;
        QVERIFY(w.open());
        const QString path = give ? QStringLiteral("/api/community/crates/vouchers/v-102/gift")
                                  : QStringLiteral("/api/community/crates/vouchers/v-101/redeem");
        // One answer serves both rows: redeeming reads "rank" and giving reads "to".
        w.f.account.on(
            "POST", path,
            HttpAnswer::json(QJsonObject{{"ok", true}, {"rank", "Lapis"}, {"to", "Mira"}}));
        w.f.account.hold("POST", path);
        if (give) {
            w.f.account.on("GET", recipientsPath,
                           HttpAnswer::json(QJsonObject{
                               {"ok", true},
                               {"members", QJsonArray{QJsonObject{{"zulip_user_id", 3},
                                                                  {"full_name", "Mira Chen"}}}}}));
            w.click(QStringLiteral("give-v-102"));
            w.searchField()->setText(QStringLiteral("mira"));
            QVERIFY(waitFor([&] { return w.shown("give-to-3") != nullptr; }, w.f.clock));
            w.drain();
            w.click(QStringLiteral("give-to-3"));
            w.click(QStringLiteral("give-confirm"));
        } else {
            w.click(QStringLiteral("redeem-v-101"));
            w.click(QStringLiteral("redeem-confirm"));
        }
        QVERIFY(waitFor([&] { return w.f.account.held("POST", path) == 1; }, w.f.clock));
        const int loadsBefore = w.loads();
        // The service no longer has the voucher.
        QJsonObject after = seeded(w.f.clock.nowMs());
        // Builds the list without the used voucher and registers it before the release. The reload
        // that follows the answer can then only get the new list.
        QJsonArray left;
        for (const QJsonValue& v : after.value("vouchers").toArray()) {
            if (v.toObject().value("id").toString() != (give ? "v-102" : "v-101")) left.append(v);
        }
        after.insert("vouchers", left);
        w.answer(after);
        QStringList toasts;
        // The toasts are collected by signal as they appear, since one raised while the window is
        // hidden may be gone on return. Comparing the whole list also shows that there was exactly
        // one.
        connect(ToastHost::of(w.home()), &ToastHost::shown, w.app.get(),
                [&toasts](const QString& text) { toasts.append(text); });
        w.app->hide();
        w.f.account.release("POST", path);
        // The reload has to arrive while the window is still hidden; it must not wait for the
        // return.
        QVERIFY(waitFor([&] { return w.loads() == loadsBefore + 1; }, w.f.clock));
        w.settleNet();
        w.app->show();
        w.drain();
        QCOMPARE(toasts, QStringList{give ? "Given to Mira. They have been told."
                                          : "Redeemed. You are now Lapis."});
        QVERIFY(!w.shown(give ? "give-v-102" : "redeem-v-101"));
        // The other voucher is still listed, so the used one was removed and the list did not just
        // come up empty.
        QVERIFY(w.shown(give ? "redeem-v-101" : "give-v-102"));
    }

    // A voucher's question answered after the page went (Back, a
    // notification click): the yes goes out once and its outcome is a toast.
    void aVoucherQuestionAnsweredAfterThePageWent_data() {
        QTest::addColumn<bool>("give");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("toast");
        QTest::newRow("redeemed") << false << 200 << "Redeemed. You are now Lapis.";
        QTest::newRow("given") << true << 200 << "Given to Mira. They have been told.";
        QTest::newRow("gift refused") << true << 403 << "Gifts are paused.";
    }
    void aVoucherQuestionAnsweredAfterThePageWent() {
        QFETCH(bool, give);
        QFETCH(int, status);
        QFETCH(QString, toast);
        RewardsWorld w;
        // A QPointer, as the page is deleted during the test and the pointer then turns null by
        // itself. A plain pointer could not be tested afterwards.
        const QPointer<RewardsScreen> page = w.open();
        QVERIFY(page);
        const QString path = give ? QStringLiteral("/api/community/crates/vouchers/v-102/gift")
                                  : QStringLiteral("/api/community/crates/vouchers/v-101/redeem");
        w.f.account.on(
            "POST", path,
            HttpAnswer::json(status == 200
                                 ? QJsonObject{{"ok", true}, {"rank", "Lapis"}, {"to", "Mira"}}
                                 : QJsonObject{{"ok", false}, {"error", "Gifts are paused."}},
                             status));
        if (give) {
            w.f.account.on("GET", recipientsPath,
                           HttpAnswer::json(QJsonObject{
                               {"ok", true},
                               {"members", QJsonArray{QJsonObject{{"zulip_user_id", 3},
                                                                  {"full_name", "Mira Chen"}}}}}));
            w.click(QStringLiteral("give-v-102"));
        } else {
            w.click(QStringLiteral("redeem-v-101"));
        }
        QVERIFY(w.topOverlay());
        // Takes the page away underneath the open question. The dialog stays and is answered
        // below, when its page no longer exists.
        QVERIFY(PageNavigator::of(page)->removeRoute(page));
        w.settleNet();
        QVERIFY(!page);
        const int loadsBefore = w.loads();
        if (give) {
            w.searchField()->setText(QStringLiteral("mira"));
            QVERIFY(waitFor([&] { return w.shown("give-to-3") != nullptr; }, w.f.clock));
            w.drain();
            w.click(QStringLiteral("give-to-3"));
            w.click(QStringLiteral("give-confirm"));
        } else {
            w.click(QStringLiteral("redeem-confirm"));
        }
        // Waits for the toast and not for a load, because without a page no reload would ever
        // come.
        QVERIFY(waitFor([&] { return !w.toast().isEmpty(); }, w.f.clock));
        // The yes must still go out, and only once, although the page that asked is gone.
        QCOMPARE(w.f.account.requestsTo("POST", path).size(), 1);
        QCOMPARE(w.toast(), toast);
        QVERIFY(!w.topOverlay());
        // No page is left to reload.
        w.settleNet();
        QCOMPARE(w.loads(), loadsBefore);
    }

    void failedOpeningIsToasted() {
        RewardsWorld w;
        RewardsScreen* s = w.open();
        QVERIFY(s);
        w.f.account.on(
            "POST", openPath,
            HttpAnswer::json(
                QJsonObject{{"ok", false}, {"error", "You have no Rank Key to open that crate."}},
                409));
        const int loadsBefore = w.loads();
        // Tier 2 has one key in the seeded answer, so the button can be pressed and the refusal
        // comes from the service.
        w.click(QStringLiteral("open-key-2"));
        // A refused opening reloads at once, as there is no dialog to wait for. The key counts on
        // the page are then the service's again.
        QVERIFY(waitFor([&] { return w.loads() == loadsBefore + 1; }, w.f.clock));
        w.settleNet();
        QCOMPARE(w.toast(), QStringLiteral("You have no Rank Key to open that crate."));
        QVERIFY(!w.shown("crate-open"));
        QVERIFY(!s->opening());
    }

    void previewRollsLocally() {
        RewardsWorld w;
        QJsonObject answer = seeded(w.f.clock.nowMs());
        QJsonObject odds = answer["odds"].toObject();
        // Tier 2 keeps its key but loses its odds, the reverse of tier 3, which has odds and no
        // key.
        odds.insert("2", QJsonArray());
        answer.insert("odds", odds);
        w.answer(answer);
        QVERIFY(w.open());
        // Keys without odds: it opens but shows no preview.
        QVERIFY(w.button("open-key-2")->isEnabled());
        QVERIFY(!w.button("preview-2")->isEnabled());
        const int loadsBefore = w.loads();
        // Empties the record after the first load. That is why the checks below can ask for no
        // requests at all, and why loads() is 0 there.
        w.f.account.clearRequests();
        // The member has no key for this tier. The preview must neither need one nor spend one, so
        // it is rolled without asking the service.
        w.click(QStringLiteral("preview-3"));
        QVERIFY(w.shown("crate-open"));
        QVERIFY(w.shown("crate-preview-tag"));
        QCOMPARE(w.shown("crate-open")->findChild<QLabel*>("crate-title")->text(),
                 QStringLiteral("Rank Key III"));
        QVERIFY(w.shown("crate-done"));
        w.click(QStringLiteral("crate-done"));
        w.settleNet();
        QVERIFY(!w.shown("crate-open"));
        QVERIFY(w.f.account.requests().isEmpty());
        QCOMPARE(w.loads(), 0);
        Q_UNUSED(loadsBefore);
    }

    // ---- redeeming from the list

    void redeemAVoucher_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("toast");
        // Escape at the question must send nothing, so the answer of this row is never used.
        QTest::newRow("cancelled") << false << 200 << QJsonObject() << "";
        QTest::newRow("rank answered")
            << true << 200 << QJsonObject{{"ok", true}, {"rank", "Lapis Lord"}}
            << "Redeemed. You are now Lapis Lord.";
        // Without a rank in the answer, the toast falls back to the voucher's own label, "Lapis".
        QTest::newRow("no rank text")
            << true << 200 << QJsonObject{{"ok", true}} << "Redeemed. You are now Lapis.";
        QTest::newRow("refused") << true << 404
                                 << QJsonObject{{"ok", false}, {"error", "That voucher is gone."}}
                                 << "That voucher is gone.";
    }
    void redeemAVoucher() {
        QFETCH(bool, confirm);
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, toast);
        RewardsWorld w;
        QVERIFY(w.open());
        const QString path = QStringLiteral("/api/community/crates/vouchers/v-101/redeem");
        w.f.account.on("POST", path, HttpAnswer::json(answer, status));
        const int loadsBefore = w.loads();
        w.click(QStringLiteral("redeem-v-101"));
        QVERIFY(w.shown("confirm-dialog"));
        QCOMPARE(w.shown("confirm-dialog")->findChild<QLabel*>("confirm-text")->text(),
                 QStringLiteral("The rank applies across the network straight away."));
        if (!confirm) {
            QVERIFY(w.save(QStringLiteral("rewards_redeem_question")));
            // The key goes to the top overlay itself, so the test does not depend on which of the
            // dialog's widgets has the focus.
            QTest::keyClick(OverlayRoute::topOf(w.app.get()), Qt::Key_Escape);
            w.settleNet();
            QVERIFY(w.f.account.requestsTo("POST", path).isEmpty());
            QCOMPARE(w.loads(), loadsBefore);
            return;
        }
        w.click(QStringLiteral("redeem-confirm"));
        // A refusal reloads just as a success does, so one wait serves both. A voucher that is
        // gone thereby leaves the list too.
        QVERIFY(waitFor([&] { return w.loads() == loadsBefore + 1; }, w.f.clock));
        w.settleNet();
        QCOMPARE(w.f.account.requestsTo("POST", path).size(), 1);
        QCOMPARE(w.toast(), toast);
    }

    // ---- giving a voucher

    void giftSearch() {
        RewardsWorld w;
        QVERIFY(w.open());
        // The entry in the middle is not an object and must be skipped without losing the member
        // after it. The second member has no Minecraft name, so that row goes without its label.
        w.f.account.on("GET", recipientsPath,
                       HttpAnswer::json(QJsonObject{
                           {"ok", true},
                           {"members", QJsonArray{QJsonObject{{"zulip_user_id", 3},
                                                              {"full_name", "Mira Chen"},
                                                              {"minecraft", "MiraBuilds"}},
                                                  "not an object",
                                                  QJsonObject{{"zulip_user_id", 4},
                                                              {"full_name", "Tomas Varga"}}}}}));
        w.click(QStringLiteral("give-v-101"));
        GiveVoucherDialog* d = w.giftDialog();
        QVERIFY(d);
        QCOMPARE(d->title(), QStringLiteral("Give your Lapis voucher"));
        QCOMPARE(w.searchField()->placeholderText(),
                 QStringLiteral("Their name or Minecraft name"));
        QVERIFY(w.searchField()->hasFocus());
        // Reads the queries in their encoded form, so the test sees how blanks are sent and not
        // only what they mean.
        const auto queries = [&] {
            QStringList out;
            for (const HttpRecord& r : w.f.account.requestsTo("GET", recipientsPath))
                out << r.query.toString(QUrl::FullyEncoded);
            return out;
        };
        // One letter sends nothing; a blank after it changes nothing.
        QTest::keyClicks(w.searchField(), "m");
        // The text is now "m ", two characters long but only one after trimming. The length is
        // judged on the trimmed text.
        QTest::keyClicks(w.searchField(), " ");
        w.settleNet();
        QVERIFY(queries().isEmpty());
        QVERIFY(d->results().isEmpty());
        // Each search below runs to its answer: a request in flight holds a
        // time-out on the clock until its answer has been handled.
        const int idle = w.f.clock.pendingOnce();
        const auto search = [&](const QString& text, qsizetype sent) {
            w.searchField()->setText(text);
            // The request count shows that the search was sent, and the timers back at their idle
            // number show that its answer was handled. With the count alone, the rows could be
            // checked too early.
            return waitFor(
                [&] { return queries().size() == sent && w.f.clock.pendingOnce() == idle; },
                w.f.clock);
        };
        // Two letters with blanks around them are enough, and are sent trimmed.
        QVERIFY(search(QStringLiteral("  mi  "), 1));
        w.drain();
        QCOMPARE(queries(), QStringList{"q=mi"});
        QCOMPARE(w.recipientRows(), (QStringList{"3", "4"}));
        QVERIFY(w.shown("give-to-3")->findChild<QLabel*>("give-minecraft"));
        QVERIFY(!w.shown("give-to-4")->findChild<QLabel*>("give-minecraft"));
        QVERIFY(w.save(QStringLiteral("gift_search")));
        // A blank inside goes as a plus sign.
        QVERIFY(search(QStringLiteral("mira chen"), 2));
        QCOMPARE(queries().last(), QStringLiteral("q=mira+chen"));
        // A failed search keeps what was found.
        w.f.account.on("GET", recipientsPath,
                       HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "No."}}, 500));
        // A new text, so a third request goes out, and this one fails. The rows of the earlier
        // search stay and no toast appears.
        QVERIFY(search(QStringLiteral("mir"), 3));
        w.drain();
        QCOMPARE(w.recipientRows(), (QStringList{"3", "4"}));
        QCOMPARE(w.toast(), QString());
        // Escape sends nothing and does not reload.
        const int loadsBefore = w.loads();
        QTest::keyClick(w.searchField(), Qt::Key_Escape);
        w.settleNet();
        QVERIFY(!w.giftDialog());
        QVERIFY(
            w.f.account.requestsTo("POST", "/api/community/crates/vouchers/v-101/gift").isEmpty());
        QCOMPARE(w.loads(), loadsBefore);
    }

    void onlyTheNewestSearchCounts() {
        RewardsWorld w;
        QVERIFY(w.open());
        QList<ExchangePtr> held;
        // Keeps the searches unanswered, so their answers can be given in the wrong order.
        w.f.account.handle("GET", recipientsPath, [&](const ExchangePtr& ex) { held.append(ex); });
        const auto members = [](qint64 id, const char* name) {
            return HttpAnswer::json(QJsonObject{
                {"ok", true},
                {"members", QJsonArray{QJsonObject{{"zulip_user_id", id}, {"full_name", name}}}}});
        };
        w.click(QStringLiteral("give-v-101"));
        QVERIFY(w.giftDialog());
        w.searchField()->setText(QStringLiteral("ad"));
        // Set straight after "ad" and without a wait, so two searches are in flight together:
        // held.at(0) is for "ad" and held.at(1) for "ada".
        w.searchField()->setText(QStringLiteral("ada"));
        QVERIFY(waitFor([&] { return held.size() == 2; }, w.f.clock));
        // The shorter text's answer comes last and is dropped.
        held.at(1)->respond(members(1, "Ada Lovelace"));
        // Waits until the newer result is shown, so the older answer really arrives after it.
        QVERIFY(waitFor([&] { return !w.recipientRows().isEmpty(); }, w.f.clock));
        held.at(0)->respond(members(9, "Adam"));
        w.settleNet();
        QCOMPARE(w.recipientRows(), QStringList{"1"});
        // One count for each of the two searches. An answer is only taken while its search is
        // still the latest.
        QCOMPARE(w.giftDialog()->searchCounter(), quint64(2));

        // Clearing the field drops what is pending.
        w.searchField()->setText(QStringLiteral("adam"));
        QVERIFY(waitFor([&] { return held.size() == 3; }, w.f.clock));
        // An empty field starts no search, yet it must outdate the one in flight. Otherwise the
        // late answer would fill the list under an empty field.
        w.searchField()->clear();
        w.settleNet();
        QVERIFY(w.recipientRows().isEmpty());
        held.at(2)->respond(members(9, "Adam"));
        w.settleNet();
        QVERIFY(w.recipientRows().isEmpty());
        QVERIFY(OverlayRoute::closeFrom(w.giftDialog()));
        w.settleNet();
    }

    void giveAVoucher_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("toast");
        QTest::newRow("named by the service") << 200 << QJsonObject{{"ok", true}, {"to", "Mira"}}
                                              << "Given to Mira. They have been told.";
        // The service answers "Mira" in the row above and no name here, where the toast uses the
        // full name of the member picked. The two texts differ, so the source of the name is
        // visible.
        QTest::newRow("no name answered")
            << 200 << QJsonObject{{"ok", true}} << "Given to Mira Chen. They have been told.";
        QTest::newRow("refused") << 403
                                 << QJsonObject{{"ok", false}, {"error", "Gifts are paused."}}
                                 << "Gifts are paused.";
    }
    void giveAVoucher() {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, toast);
        RewardsWorld w;
        QVERIFY(w.open());
        w.f.account.on("GET", recipientsPath,
                       HttpAnswer::json(QJsonObject{
                           {"ok", true},
                           {"members", QJsonArray{QJsonObject{{"zulip_user_id", 3},
                                                              {"full_name", "Mira Chen"},
                                                              {"minecraft", "MiraBuilds"}}}}}));
        const QString giftPath = QStringLiteral("/api/community/crates/vouchers/v-102/gift");
        w.f.account.on("POST", giftPath, HttpAnswer::json(answer, status));
        w.click(QStringLiteral("give-v-102"));
        w.searchField()->setText(QStringLiteral("mira"));
        QVERIFY(waitFor([&] { return w.shown("give-to-3") != nullptr; }, w.f.clock));
        w.drain();
        // There is nothing to confirm until a member has been picked, so a gift cannot be sent
        // straight from the search.
        QVERIFY(!w.shown("give-confirm"));
        w.click(QStringLiteral("give-to-3"));
        QCOMPARE(w.text("give-question"),
                 QStringLiteral("Give it to Mira Chen? You can't take it back."));
        // The question takes the place of the search, so the member cannot be changed while it is
        // being asked.
        QVERIFY(!w.shown("give-search"));
        QVERIFY(w.shown("give-confirm"));
        // The rows look alike up to this point, so the refused one need not save a picture.
        if (status == 200) QVERIFY(w.save(QStringLiteral("gift_confirm")));
        const int loadsBefore = w.loads();
        w.click(QStringLiteral("give-confirm"));
        // The page reloads after a refusal as well as after a gift, so the same wait works for all
        // three rows.
        QVERIFY(waitFor([&] { return w.loads() == loadsBefore + 1; }, w.f.clock));
        w.settleNet();
        const auto posts = w.f.account.requestsTo("POST", giftPath);
        QCOMPARE(posts.size(), 1);
        // The body holds only the id of the member picked. The voucher itself is named by the
        // path.
        QCOMPARE(posts.first().json().toObject(), (QJsonObject{{"to_user_id", 3}}));
        QCOMPARE(w.toast(), toast);
    }
};

ZENDREL_TEST_MAIN(TestRewards)

}  // namespace test_rewards

#include "test_rewards.moc"
