// The crate dialog and its reel: the landing maths, the easing curves, the
// painters, the spin stepped on the virtual clock, reduced motion, strips the
// reel cannot show, and redeeming the won voucher.
#include "data/app_log.h"
#include "support/test_main.h"
#include "ui/community/crate_reel.h"
#include "ui/community/rewards_screen.h"
#include "ui/drain.h"
#include "ui/kit/overlay_route.h"
#include "ui/sheet_world.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace test_crate_reel {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A strip of 40 cards with the rank under test at 34.
QList<CrateItem> stripWith(const QString& wonKey, qsizetype length = 40, qsizetype at = 34) {
    // The common ranks repeat in order, so with the defaults card 33 is "lapis" (33 % 5 = 3) and
    // card 34 is the rank under test. An `at` outside the strip puts wonKey nowhere, and length 0
    // gives an empty strip. A wonKey that is itself common, such as "iron", also turns up on other
    // cards.
    static const QStringList common{"copper", "iron", "gold", "lapis", "redstone"};
    QList<CrateItem> strip;
    for (qsizetype i = 0; i < length; ++i) {
        const QString key = i == at ? wonKey : common.at(i % common.size());
        // The label is the key with its first letter raised and nothing else changed, so
        // "king_queen" reads "King_queen". The dialog tests compare against exactly that text.
        strip.append(CrateItem{key, key.left(1).toUpper() + key.mid(1)});
    }
    return strip;
}

// Index, voucher rank and voucher label all describe card 34, so the reel and the result text
// agree. The label is read back from the strip, which needs the default length of 40. The default
// id "v-9" is also part of the redeem path that the voucher test answers.
CrateOpening openingOf(const QString& wonKey, const QString& id = QStringLiteral("v-9")) {
    CrateOpening o;
    o.strip = stripWith(wonKey);
    o.at = 34;
    o.voucher.id = id;
    o.voucher.rankKey = wonKey;
    o.voucher.label = o.strip.at(34).label;
    o.voucher.tier = 2;
    return o;
}

qreal distance(QPointF a, QPointF b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// A bare reel in a route of its own, at the width under test: the reel
// starts when its route is on screen.
class ReelRoute : public OverlayRoute {
public:
    // present() runs in the constructor body, after _width is set and once this class's
    // placeContent() is in force. Called from the base constructor, it would reach neither.
    ReelRoute(QWidget* layer, QWidget* reel, int width)
        : OverlayRoute(layer, reel, QStringLiteral("Reel")), _width(width) {
        present();
    }

protected:
    // The offered size is ignored on purpose: the landing offset depends on the reel's width, so
    // the tests need exactly the width they asked for, whatever the window measures.
    QRect placeContent(const QSize&) const override {
        return QRect(0, 100, _width, int(reel::height));
    }

private:
    int _width;
};

// One window, one virtual clock and a record of what the reel reported. The haptic and landing
// callbacks hold a pointer to this object, so it must stay in place and outlive the reels and
// dialogs it makes. Several reels in one world add to the same haptics and landings.
struct ReelWorld : SheetWorld {
    QList<Haptic> haptics;
    int landings = 0;

    // Stands in for the desktop: reduced motion is whatever the test asks for, not the machine's
    // own setting, and haptics are appended in order, so tests can check both their number and
    // which came last.
    ReelPlatform platform(bool reduced = false) {
        ReelPlatform p;
        p.reducedMotion = reduced;
        p.haptic = [this](Haptic h) { haptics.append(h); };
        return p;
    }
    // A reel of that width in the window, started as a layout starts it.
    CrateReel* reel(QList<CrateItem> strip, qint64 at, qint64 seed, int width = 600,
                    bool reduced = false) {
        // The landing callback only counts, which lets a test tell one landing from a repeated
        // one. Seed and spin length are passed in, so the same arguments give the same spin each
        // time.
        auto* r = new CrateReel(
            f.clock, std::move(strip), at, [this] { ++landings; }, seed, reel::spinMs,
            platform(reduced));
        // The reel starts when its route is on screen, so draining here delivers the pending show
        // and layout work. On return the reel has started, or has already landed under reduced
        // motion.
        new ReelRoute(&window, r, width);
        drainUi(&f.clock);
        return r;
    }
    // Moves virtual time first, then runs what the timers queued. step(0) moves no time and only
    // lets pending work finish, such as a route closing after a click.
    void step(qint64 ms) {
        f.clock.advance(ms);
        drainUi(&f.clock);
    }
    int count(Haptic h) const { return int(haptics.count(h)); }
    CrateOpenDialog* dialog(CrateOpening opening, bool preview, bool reduced = false) {
        // The dialog gets the same recording platform as a bare reel, but no landing counter:
        // `landings` does not move for it, and tests ask the dialog's landed() instead.
        auto* d = new CrateOpenDialog(*f.state, 2, std::move(opening), preview, platform(reduced));
        showCrateOpening(&window, d);
        drainUi(&f.clock);
        return d;
    }
    // False both for a widget that does not exist and for one that is hidden, so a negative check
    // does not tell these apart.
    bool visible(const QString& key) const {
        auto* w = find<QWidget>(key);
        return w && w->isVisible();
    }
};

}  // namespace

// Each test that needs a window builds its own ReelWorld, so clock, haptics and landing count
// start fresh. QTest runs a slot once for every row of the slot with the same name plus _data. The
// class is declared in a .cpp file, so the moc output has to be included at the end of it.
class TestCrateReel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }
    // A dialog still open when its window went resumes its opener from the loop.
    void cleanup() { drainUi(); }

    // ---- maths

    void spinEasing_data() {
        QTest::addColumn<qreal>("x");
        QTest::addColumn<qreal>("y");
        QTest::newRow("start") << 0.0 << 0.0;
        QTest::newRow("end") << 1.0 << 1.0;
        // Points of the curve at its parameter 0.25 and 0.5.
        QTest::newRow("quarter of the curve") << 0.06625 << 0.46;
        // Both inner points fit a cubic Bezier from (0, 0) to (1, 1) with control points (0.08,
        // 0.72) and (0.12, 1). At parameter 0.5, x = 0.375 * (0.08 + 0.12) + 0.125 = 0.2 and y =
        // 0.375 * (0.72 + 1) + 0.125 = 0.77.
        QTest::newRow("half of the curve") << 0.2 << 0.77;
        // Input outside 0 to 1 is clamped, so a frame that comes late cannot carry the strip past
        // its landing.
        QTest::newRow("before the start") << -0.5 << 0.0;
        QTest::newRow("after the end") << 1.5 << 1.0;
    }
    void spinEasing() {
        QFETCH(qreal, x);
        QFETCH(qreal, y);
        QVERIFY2(std::abs(crateSpinEase(x) - y) < 1e-6,
                 qPrintable(QString::number(crateSpinEase(x))));
    }

    // A value lower than the one before would make the strip jerk backwards. The last step must
    // give exactly 1, as the landed offset is compared with the landing itself.
    void spinEasingRisesSteadily() {
        qreal last = 0;
        for (int i = 1; i <= 1000; ++i) {
            const qreal v = crateSpinEase(i / 1000.0);
            QVERIFY(v >= last);
            last = v;
        }
        QCOMPARE(last, 1.0);
    }

    void elastic_data() {
        QTest::addColumn<qreal>("t");
        QTest::addColumn<qreal>("value");
        // The inner rows fit 1 + 2^(-10t) * sin((t - 0.1) * 5 * pi): at 0.2 that is 1 + 0.25 * 1 =
        // 1.25, and at 0.05 it is 1 - 0.7071 * 0.7071 = 0.5. At t = 1 the formula alone leaves
        // about 1.001, outside the tolerance, so the end has to be exactly 1.
        QTest::newRow("0") << 0.0 << 0.0;
        QTest::newRow("1") << 1.0 << 1.0;
        QTest::newRow("0.05 dips") << 0.05 << 0.5;
        QTest::newRow("0.1") << 0.1 << 1.0;
        QTest::newRow("0.2 overshoots") << 0.2 << 1.25;
        QTest::newRow("0.5") << 0.5 << 1.0;
    }
    void elastic() {
        QFETCH(qreal, t);
        QFETCH(qreal, value);
        QVERIFY2(std::abs(elasticOut(t) - value) < 1e-9,
                 qPrintable(QString::number(elasticOut(t))));
    }

    void easeOut() {
        QCOMPARE(easeOutCubic(0), 0.0);
        QCOMPARE(easeOutCubic(1), 1.0);
        // 1 - (1 - 0.5)^3 = 0.875.
        QCOMPARE(easeOutCubic(0.5), 0.875);
    }

    void landing_data() {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qint64>("seed");
        QTest::addColumn<qreal>("offset");
        // Cards are 116 wide and 124 apart. Card 34 has its centre at 34 * 124 + 58 = 4274, and
        // half the reel, 300, taken off leaves 3974. The last three digits of the seed add the
        // jitter: 1500 gives (0.500 - 0.5) * 63.8 = 0, 7000 gives -31.9 and 999 gives 0.499 * 63.8
        // = 31.8362.
        QTest::newRow("jitter 0") << qint64(34) << 600.0 << qint64(1500) << 3974.0;
        QTest::newRow("jitter -31.9") << qint64(34) << 600.0 << qint64(7000) << 3974.0 - 31.9;
        QTest::newRow("jitter +31.8362") << qint64(34) << 600.0 << qint64(999) << 3974.0 + 31.8362;
        // The sign of the seed is dropped: -999 lands like 999, not like 1.
        QTest::newRow("negative seed") << qint64(34) << 600.0 << qint64(-2500) << 3974.0;
        QTest::newRow("negative seed ending 999")
            << qint64(34) << 600.0 << qint64(-999) << 3974.0 + 31.8362;
        // The lowest qint64 has no positive counterpart, so a plain abs() would overflow. Its
        // digits end in 808, which is where the 0.808 comes from.
        QTest::newRow("lowest seed") << qint64(34) << 600.0 << std::numeric_limits<qint64>::min()
                                     << 3974.0 + (0.808 - 0.5) * 63.8;
        // Card 0 in a reel wider than 116 + 0.55 x 116: the strip moves right.
        QTest::newRow("first card") << qint64(0) << 200.0 << qint64(999) << 58 - 100 + 31.8362;
    }
    void landing() {
        QFETCH(qint64, index);
        QFETCH(qreal, width);
        QFETCH(qint64, seed);
        QFETCH(qreal, offset);
        QVERIFY2(std::abs(landingOffset(index, width, seed) - offset) < 1e-9,
                 qPrintable(QString::number(landingOffset(index, width, seed), 'f', 6)));
        // 58 - 100 + 31.8362 is about -10.16. The offset must not be clamped at 0, or the marker
        // would stand at 100 instead of 89.84 on the first card.
        if (index == 0) QVERIFY(landingOffset(index, width, seed) < 0);
    }

    void markerAlwaysStopsInsideTheWonCard() {
        for (const qreal width : {240.0, 600.0, 620.0, 1001.0}) {
            for (qint64 seed = -1000; seed <= 1000; seed += 7) {
                for (const qint64 index : {0, 1, 34, 39}) {
                    const qreal offset = landingOffset(index, width, seed);
                    // The jitter is at most 31.9 either way, so the marker stands between 26.1 and
                    // 89.9 on a card 116 wide and never reaches the gap to the next one. The odd
                    // width and the first and last cards check that this needs neither whole
                    // pixels nor neighbours.
                    QCOMPARE(markerSlot(offset, width), index);
                    // The won card's centre stands j to the left of the marker.
                    const qreal centre = index * reel::pitch + reel::halfCard - offset;
                    QVERIFY(std::abs(width / 2 - centre - landingJitter(seed)) < 1e-9);
                }
            }
        }
        // With the strip at rest the marker is at 300, and 300 / 124 is 2.4, so slot 2. That is
        // the slot the spin starts from.
        QCOMPARE(markerSlot(0, 600), 2);
    }

    // The seed comes from the voucher id alone, so showing the same voucher again lands at the
    // same spot with the same burst. An empty id is allowed and gives 0.
    void seedsAreStable() {
        QCOMPARE(crateSeed(QStringLiteral("preview")), crateSeed(QStringLiteral("preview")));
        QVERIFY(crateSeed(QStringLiteral("v-101")) != crateSeed(QStringLiteral("v-102")));
        QCOMPARE(crateSeed(QString()), 0);
    }

    // ---- painters

    void burstIsTheSameForASeed() {
        const QSizeF area(600, 152);
        const _BurstPainter a{0.4, QColor(0xC0, 0x8C, 0xFF), 12345};
        const auto particles = a.particles(area);
        // Particles are worked out afresh from progress, colour and seed, with no state kept
        // between frames. Two painters with equal values must therefore agree, and only the seed
        // may change the pattern.
        QCOMPARE(particles.size(), _BurstPainter::count);
        QCOMPARE(_BurstPainter(a).particles(area), particles);
        QVERIFY(_BurstPainter({0.4, a.colour, 54321}).particles(area) != particles);
        for (int i = 0; i < particles.size(); ++i) {
            const auto& p = particles[i];
            QVERIFY(p.radius >= 2 && p.radius <= 4.5);
            QCOMPARE(p.colour.rgb(), (i % 2 ? QColor(Qt::white) : a.colour).rgb());
            // Opacity falls with progress as (1 - progress) * 0.9, so 0.54 at 0.4.
            QVERIFY(std::abs(p.colour.alphaF() - 0.6 * 0.9) < 0.01);
        }
        // A later frame draws the same particles further out.
        const auto later = _BurstPainter{0.7, a.colour, a.seed}.particles(area);
        const QPointF centre(300, 76);
        for (int i = 0; i < particles.size(); ++i) {
            QCOMPARE(later[i].radius, particles[i].radius);
            QVERIFY(distance(later[i].centre, centre) > distance(particles[i].centre, centre));
        }
        // Nothing is drawn at either end: before the burst starts and once it is over, the list is
        // empty.
        QVERIFY(_BurstPainter({0, a.colour, a.seed}).particles(area).isEmpty());
        QVERIFY(_BurstPainter({1, a.colour, a.seed}).particles(area).isEmpty());
        QVERIFY(a.shouldRepaint({0.5, a.colour, a.seed}));
        QVERIFY(!a.shouldRepaint(a));
    }

    void markerPainter_data() {
        QTest::addColumn<bool>("line");
        QTest::newRow("spinning") << true;
        QTest::newRow("landed") << false;
    }
    void markerPainter() {
        QFETCH(bool, line);
        const QColor gold = QColor::fromRgba(palette::gold);
        QImage image(16, 152, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            // The painter has its own block so that it has finished with the image before the
            // pixels are read.
            QPainter p(&image);
            _MarkerPainter{gold, line}.paint(p, QSizeF(16, 152));
        }
        // The line is drawn at 90 percent opacity, 0.9 * 255 = 229.5, and the tolerance of 1 takes
        // either rounding. After the landing the middle is empty, while the solid ends at the top
        // and bottom stay.
        QVERIFY(std::abs(qAlpha(image.pixel(7, 76)) - (line ? 229.5 : 0)) <= 1);
        QCOMPARE(QColor(image.pixel(8, 2)).rgb(), gold.rgb());
        QCOMPARE(qAlpha(image.pixel(8, 2)), 255);
        QCOMPARE(qAlpha(image.pixel(8, 149)), 255);
        QCOMPARE(qAlpha(image.pixel(1, 6)), 0);
        const _MarkerPainter m{gold, line};
        QVERIFY(!m.shouldRepaint(m));
        QVERIFY(m.shouldRepaint({Qt::red, line}));
        QVERIFY(m.shouldRepaint({gold, !line}));
    }

    void cards() {
        // With pop at 1 the won card stands at 1.1 times its size. Dimming sets the opacity to
        // 0.32 even on a card that is also highlighted.
        _CrateCard card{CrateItem{"diamond", "Diamond"}, true, false, 1};
        QCOMPARE(card.scale(), 1.1);
        QCOMPARE(card.opacity(), 1.0);
        card.dimmed = true;
        QCOMPARE(card.opacity(), 0.32);
    }

    void reducedMotionFromGtkSettings_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<bool>("reduced");
        // An empty folder name means no file is written. A missing file and a file without the key
        // both count as animations on, and "false" and "0" both turn them off.
        QTest::newRow("no settings") << QString() << QString() << false;
        QTest::newRow("gtk 3 off") << "gtk-3.0"
                                   << "[Settings]\ngtk-enable-animations=false\n"
                                   << true;
        QTest::newRow("gtk 4 off") << "gtk-4.0"
                                   << "[Settings]\ngtk-enable-animations=0\n"
                                   << true;
        QTest::newRow("on") << "gtk-3.0"
                            << "[Settings]\ngtk-enable-animations=true\n"
                            << false;
        QTest::newRow("other keys") << "gtk-3.0"
                                    << "[Settings]\ngtk-theme-name=Adwaita\n"
                                    << false;
    }
    void reducedMotionFromGtkSettings() {
        QFETCH(QString, folder);
        QFETCH(QString, ini);
        QFETCH(bool, reduced);
        QTemporaryDir home;
        if (!folder.isEmpty()) {
            QDir(home.path()).mkpath(folder);
            // The file is local to this block, so it is flushed and closed before
            // reducedMotionIn() reads it.
            QFile file(home.filePath(folder + "/settings.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ini.toUtf8());
        }
        QCOMPARE(ReelPlatform::reducedMotionIn(home.path()), reduced);
    }

    // ---- the reel on the clock

    void spinsTicksAndLands() {
        ReelWorld w;
        const qint64 seed = 1500;  // no jitter
        CrateReel* r = w.reel(stripWith("diamond"), 34, seed);
        QVERIFY(r->started());
        QCOMPARE(r->landingOffsetValue(), 3974.0);
        // The first frame ticks: slot 2 is under the marker.
        QCOMPARE(r->lastSlot(), 2);
        QCOMPARE(w.haptics, QList<Haptic>{Haptic::selectionClick});
        // Each tick stretches the marker, and the first frame counts as one. After the landing the
        // stretch is back at 1.
        QCOMPARE(r->markerStretch(), 1.35);
        QCOMPARE(r->marker().line, true);
        QCOMPARE(r->marker().colour, QColor::fromRgba(palette::gold));

        w.step(1000);
        QVERIFY(!r->landed());
        QVERIFY(r->offset() > 0 && r->offset() < 3974);
        // The slot must follow the offset of the last frame drawn, not the time asked for.
        QCOMPARE(r->lastSlot(), markerSlot(r->offset(), 600));
        const int ticks = w.count(Haptic::selectionClick);
        QVERIFY(ticks > 5);
        QCOMPARE(w.count(Haptic::mediumImpact), 0);

        // Frames come every 16 ms: the one after the 6.5 s lands.
        w.step(5500 + reel::frameMs);
        QVERIFY(r->landed());
        QCOMPARE(w.landings, 1);
        QCOMPARE(r->offset(), 3974.0);
        QCOMPARE(r->lastSlot(), 34);
        // One selection click per slot passed, one impact at the end.
        QCOMPARE(w.count(Haptic::selectionClick), 33);
        QCOMPARE(w.haptics.last(), Haptic::mediumImpact);
        QCOMPARE(w.count(Haptic::mediumImpact), 1);
        QCOMPARE(r->marker().line, false);
        QCOMPARE(r->marker().colour, rankColour("diamond"));
        QCOMPARE(r->markerStretch(), 1.0);
        QVERIFY(r->card(34).highlighted);
        QVERIFY(!r->card(34).dimmed);
        QVERIFY(r->card(33).dimmed);
        QCOMPARE(r->card(33).pop, 0.0);

        // The spring and the burst run 1.4 s after the landing.
        w.step(280);
        // 280 of 1400 ms is about 0.2, near the top of the overshoot, where the won card is
        // briefly larger than its final size. The burst runs over the same stretch of time.
        QCOMPARE(r->card(34).pop, elasticOut(r->landValue()));
        QVERIFY(r->card(34).pop > 1);
        QVERIFY(r->burst().has_value());
        QCOMPARE(r->burst()->colour, rankColour("diamond"));
        // 280 + 1200 ms is past the 1400, so the spring must rest at exactly 1 and the burst be
        // gone, without a second landing being reported.
        w.step(1200);
        QCOMPARE(r->landValue(), 1.0);
        QCOMPARE(r->card(34).pop, 1.0);
        QVERIFY(!r->burst());
        QCOMPARE(w.landings, 1);
    }

    void burstOnlyFromDiamondOn_data() {
        QTest::addColumn<QString>("rank");
        QTest::addColumn<bool>("burst");
        QTest::newRow("copper") << "copper" << false;
        QTest::newRow("redstone") << "redstone" << false;
        QTest::newRow("diamond") << "diamond" << true;
        QTest::newRow("king_queen") << "king_queen" << true;
        // Ranks are matched by their exact key, so the capitalised form is unknown and gets no
        // burst.
        QTest::newRow("unknown") << "Diamond" << false;
    }
    void burstOnlyFromDiamondOn() {
        QFETCH(QString, rank);
        QFETCH(bool, burst);
        ReelWorld w;
        CrateReel* r = w.reel(stripWith(rank), 34, 1, 600, true);
        QVERIFY(r->landed());
        // 500 of 1400 ms is well inside the burst, so a missing burst here means the rank has
        // none, not that it has ended.
        w.step(500);
        QCOMPARE(r->burst().has_value(), burst);
    }

    void reducedMotionLandsAtOnce() {
        ReelWorld w;
        CrateReel* r = w.reel(stripWith("jester"), 34, 999, 600, true);
        QVERIFY(r->landed());
        QCOMPARE(w.landings, 1);
        // No selection clicks at all: skipping the spin must not fire one for every slot it jumps
        // over.
        QCOMPARE(w.haptics, QList<Haptic>{Haptic::mediumImpact});
        QCOMPARE(r->spinValue(), 1.0);
        QCOMPARE(r->offset(), landingOffset(34, 600, 999));
        QCOMPARE(markerSlot(r->offset(), 600), 34);
        // The spring and the burst still play.
        QCOMPARE(r->card(34).pop, 0.0);
        // 112 ms is exactly seven frames of 16 ms, so the last frame drawn falls on this moment
        // and the value can be compared exactly: 112 / 1400 = 0.08.
        w.step(112);
        QCOMPARE(r->card(34).pop, elasticOut(112.0 / 1400));
        QVERIFY(r->burst().has_value());
        w.step(2000);
        QCOMPARE(w.haptics, QList<Haptic>{Haptic::mediumImpact});
    }

    void resizingDuringTheSpinKeepsTheLanding() {
        ReelWorld w;
        CrateReel* r = w.reel(stripWith("iron"), 34, 7000);
        // At 600 wide the landing is 3974 - 31.9 = 3942.1. Worked out again at 800 it would be 100
        // less, and the strip would jump in mid-spin, so the value from the start is kept.
        const qreal landing = r->landingOffsetValue();
        w.step(1000);
        r->resize(800, int(reel::height));
        w.step(6000);
        QCOMPARE(r->reelWidth(), 800.0);
        QCOMPARE(r->landingOffsetValue(), landing);
        QCOMPARE(r->offset(), landing);
    }

    void sameVoucherLandsAlike() {
        ReelWorld w;
        const qint64 seed = crateSeed(QStringLiteral("preview"));
        CrateReel* a = w.reel(stripWith("consort"), 34, seed, 620, true);
        CrateReel* b = w.reel(stripWith("consort"), 34, seed, 620, true);
        QCOMPARE(a->offset(), b->offset());
        w.step(300);
        QVERIFY(a->burst().has_value());
        QCOMPARE(a->burst()->particles(QSizeF(620, 152)), b->burst()->particles(QSizeF(620, 152)));
    }

    void stripsTheReelCannotShow_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<qint64>("at");
        QTest::newRow("empty strip") << qsizetype(0) << qint64(0);
        QTest::newRow("index past the end") << qsizetype(40) << qint64(40);
        QTest::newRow("negative index") << qsizetype(40) << qint64(-1);
    }
    void stripsTheReelCannotShow() {
        QFETCH(qsizetype, length);
        QFETCH(qint64, at);
        ReelWorld w;
        // With nothing to spin to, the reel counts as landed at once and still reports it once, so
        // whoever waits for the landing is not left hanging.
        CrateReel* r = w.reel(stripWith("diamond", length, 5), at, 1);
        QVERIFY(r->landed());
        QCOMPARE(w.landings, 1);
        QVERIFY(!r->burst());
        // The loop goes one past each end on purpose: card() has to answer for an index outside
        // the strip, here by not highlighting it. The repaint after it checks that painting copes
        // with the same strip.
        for (qint64 i = -1; i <= length; ++i) QVERIFY(!r->card(i).highlighted);
        r->repaint();
        w.step(2000);

        // The dialog shows the result without a reel, and says why in the log.
        AppLog::instance().clear();
        CrateOpening opening = openingOf("diamond");
        opening.strip = stripWith("diamond", length, 5);
        opening.at = at;
        CrateOpenDialog* d = w.dialog(opening, false);
        QVERIFY(!d->reelView());
        QVERIFY(d->landed());
        QVERIFY(w.visible("crate-won"));
        QVERIFY(w.visible("crate-keep"));
        QVERIFY(w.visible("crate-redeem"));
        QVERIFY(AppLog::instance().text().contains(" warn [rewards] crate opening with won index"));
        QVERIFY(w.save(QStringLiteral("crate_without_reel")));
    }

    // ---- the dialog

    void spinningDialogCannotBeClosed() {
        ReelWorld w;
        CrateOpenDialog* d = w.dialog(openingOf("king_queen"), false);
        QVERIFY(d->reelView());
        QCOMPARE(d->reelView()->reelWidth(), 620.0);
        QVERIFY(w.visible("rolling"));
        QCOMPARE(w.find<QLabel>("rolling")->text(), QStringLiteral("Rolling…"));
        for (const char* key : {"crate-keep", "crate-redeem", "crate-done"})
            QVERIFY(!w.visible(key));
        QCOMPARE(d->outline(), QColor::fromRgba(0x384E8063));
        // Two ways out are tried, dismissing the overlay and Escape. Both must be ignored, as the
        // result and its buttons do not exist for the user yet.
        w.dismiss();
        QTest::keyClick(OverlayRoute::topOf(&w.window), Qt::Key_Escape);
        w.step(0);
        QVERIFY(w.overlayOpen());

        w.step(1800);
        QVERIFY(w.save(QStringLiteral("crate_reel_spinning")));
        // 1800 + 4700 is the full 6500 ms, and one more frame is needed for the landing to be
        // drawn.
        w.step(4700 + reel::frameMs);
        QVERIFY(d->landed());
        QVERIFY(w.visible("crate-won"));
        QCOMPARE(w.find<QLabel>("crate-won-label")->text(), QStringLiteral("King_queen"));
        for (const char* key : {"crate-keep", "crate-redeem"}) QVERIFY(w.visible(key));
        QVERIFY(!w.visible("crate-done"));
        QCOMPARE(w.find<QPushButton>("crate-redeem")->text(), QStringLiteral("Redeem now"));
        QColor outline = rankColour("king_queen");
        outline.setAlphaF(0.7f);
        QCOMPARE(d->outline(), outline);
        w.step(420);
        QVERIFY(w.save(QStringLiteral("crate_reel_burst")));
        w.step(1400);
        QVERIFY(w.save(QStringLiteral("crate_reel_landed")));
        // Still only its own buttons close it.
        w.dismiss();
        w.step(0);
        QVERIFY(w.overlayOpen());
        w.click(QStringLiteral("crate-keep"));
        w.step(0);
        QVERIFY(!w.overlayOpen());
        // Keeping the voucher only closes the dialog; nothing is sent.
        QVERIFY(w.f.sent().isEmpty());
    }

    // The window hidden in the tray during the spin, or before the dialog
    // came up: on return the crate has landed (or, never seen, spins then),
    // with the buttons that close it.
    void aSpinThatEndsWhileHiddenHasLandedOnReturn_data() {
        QTest::addColumn<bool>("openedHidden");
        QTest::newRow("hidden during the spin") << false;
        QTest::newRow("opened while hidden") << true;
    }
    void aSpinThatEndsWhileHiddenHasLandedOnReturn() {
        QFETCH(bool, openedHidden);
        ReelWorld w;
        if (openedHidden) w.window.hide();
        CrateOpenDialog* d = w.dialog(openingOf("diamond"), false);
        if (openedHidden) {
            // Nobody to watch it: the spin waits.
            w.step(reel::spinMs + 10000);
            QVERIFY(!d->reelView()->started());
            w.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w.window));
            w.step(0);
        }
        QVERIFY(d->reelView()->started());
        w.step(1000);
        w.window.hide();
        // With the second already spun, this passes the end of the spin while hidden. The landing
        // must depend on the clock and not on frames being painted.
        w.step(reel::spinMs);
        QVERIFY(d->landed());
        w.step(10000);
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.step(0);
        QVERIFY(w.visible("crate-won"));
        QVERIFY(!w.visible("rolling"));
        QCOMPARE(w.find<QLabel>("crate-won-label")->text(), QStringLiteral("Diamond"));
        // Laid out for what it shows now, not for "Rolling…".
        QCOMPARE(d->height(), d->heightForWidth(d->width()));
        const QRect reelAt = d->reelView()->geometry();
        const QRect wonAt(w.find<QWidget>("crate-won")->mapTo(d, QPoint()),
                          w.find<QWidget>("crate-won")->size());
        QVERIFY2(wonAt.top() >= reelAt.bottom(), "the result overlaps the reel");
        QWidget* redeem = w.find<QPushButton>("crate-redeem");
        QVERIFY(d->rect().contains(QRect(redeem->mapTo(d, QPoint()), redeem->size())));
        QVERIFY(w.visible("crate-redeem"));
        QVERIFY(w.find<QPushButton>("crate-redeem")->isEnabled());
        QVERIFY(w.visible("crate-keep"));
        w.click(QStringLiteral("crate-keep"));
        w.step(0);
        QVERIFY(!w.overlayOpen());
    }

    void previewOffersOnlyClose() {
        ReelWorld w;
        CrateOpening preview = previewOpening(1, {CrateChance{"gold", "Gold", 100}});
        CrateOpenDialog* d = w.dialog(preview, true, true);
        QVERIFY(d->landed());
        QVERIFY(w.find<QLabel>("crate-preview-tag")->isVisible());
        QVERIFY(w.visible("crate-done"));
        QCOMPARE(w.find<QPushButton>("crate-done")->text(), QStringLiteral("Close"));
        QVERIFY(!w.visible("crate-keep"));
        QVERIFY(!w.visible("crate-redeem"));
        const QStringList texts = [&] {
            QStringList out;
            for (QLabel* l : w.find<QWidget>("crate-won")->findChildren<QLabel*>())
                out << l->text();
            return out;
        }();
        QCOMPARE(texts.first(), QStringLiteral("This roll landed on"));
        QVERIFY(texts.contains(QStringLiteral("A preview: no key was used and nothing was won.")));
        w.step(500);
        QVERIFY(w.save(QStringLiteral("crate_preview_landed")));
        // Called directly because a preview shows no redeem button. The call itself must do
        // nothing; the empty list of requests at the end proves it.
        d->_redeem();
        w.step(0);
        w.click(QStringLiteral("crate-done"));
        w.step(0);
        QVERIFY(!w.overlayOpen());
        QVERIFY(w.f.sent().isEmpty());
    }

    void redeemTheWonVoucher_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("rank answered") << 200 << QJsonObject{{"ok", true}, {"rank", "Consort"}}
                                       << "Redeemed. You are now Consort.";
        // Without a rank in the answer the text falls back to the voucher's own label.
        QTest::newRow("no rank text")
            << 200 << QJsonObject{{"ok", true}} << "Redeemed. You are now Diamond.";
        QTest::newRow("refused") << 409
                                 << QJsonObject{{"ok", false}, {"error", "Already redeemed."}}
                                 << "Already redeemed.";
    }
    void redeemTheWonVoucher() {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, shown);
        ReelWorld w;
        const QString path = QStringLiteral("/api/community/crates/vouchers/v-9/redeem");
        w.f.account.on("POST", path, HttpAnswer::json(answer, status));
        // Holding the answer keeps the request in flight, so the "Redeeming…" text and the
        // disabled button can be seen before release() lets it finish.
        w.f.account.hold("POST", path);
        CrateOpenDialog* d = w.dialog(openingOf("diamond"), false, true);
        QVERIFY(d->landed());
        w.click(QStringLiteral("crate-redeem"));
        QVERIFY(waitFor([&] { return w.f.account.held("POST", path) == 1; }, w.f.clock));
        QVERIFY(d->redeeming());
        QCOMPARE(w.find<QPushButton>("crate-redeem")->text(), QStringLiteral("Redeeming…"));
        QVERIFY(!w.find<QPushButton>("crate-redeem")->isEnabled());
        w.f.account.release("POST", path);
        QVERIFY(waitFor([&] { return !d->redeeming(); }, w.f.clock));
        w.step(400);
        if (status == 200) {
            QCOMPARE(w.find<QLabel>("crate-redeemed")->text(), shown);
            QVERIFY(w.visible("crate-done"));
            QCOMPARE(w.find<QPushButton>("crate-done")->text(), QStringLiteral("Done"));
            QVERIFY(!w.visible("crate-keep"));
            QVERIFY(!w.visible("crate-redeem"));
        } else {
            // A refusal leaves the voucher unredeemed, so the server's own words are shown and the
            // button comes back enabled for another try.
            QCOMPARE(w.find<QLabel>("crate-error")->text(), shown);
            QCOMPARE(w.find<QLabel>("crate-error")->palette().color(QPalette::WindowText),
                     QColor::fromRgba(0xFFE85A5A));
            QVERIFY(w.visible("crate-redeem"));
            QVERIFY(w.find<QPushButton>("crate-redeem")->isEnabled());
            QCOMPARE(w.find<QPushButton>("crate-redeem")->text(), QStringLiteral("Redeem now"));
            QVERIFY(w.save(QStringLiteral("crate_redeem_failed")));
        }
        // One click makes one request, after a refusal too: the dialog does not retry by itself.
        QCOMPARE(w.f.account.requestsTo("POST", path).size(), 1);
    }
};

ZENDREL_TEST_MAIN(TestCrateReel)

}  // namespace test_crate_reel

#include "test_crate_reel.moc"
