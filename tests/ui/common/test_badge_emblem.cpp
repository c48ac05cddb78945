// Badge emblems: which emblem a badge gets, the disc's shading, the hexagon's
// geometry, and what is painted (the disc's shadow below the emblem's square).
#include "support/test_main.h"
#include "ui/common/badge_emblem.h"
#include "ui/kit/blur.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QTest>

namespace test_badge_emblem {

using namespace zendrel;

namespace {

// Builds a badge whose label repeats its key. Leaving out the colour gives a badge without one,
// for which the disc falls back to gold.
MemberBadge badge(const QString& key, const QString& glyph,
                  std::optional<quint32> color = std::nullopt) {
    MemberBadge b;
    b.key = key;
    b.label = key;
    b.glyph = glyph;
    b.color = color;
    return b;
}

// The control point of a quadratic curve from the two cubic ones QPainterPath keeps.
QPointF quadControl(const QPointF& start, const QPointF& c1) {
    // A quadratic curve is stored as a cubic whose first control point lies two thirds of the way
    // from the start to the quadratic one, so 1.5 times that step gets back to it. In one
    // dimension, start 0 and control 3 are stored as c1 = 2, and 2 * 1.5 = 3.
    return start + (c1 - start) * 1.5;
}

struct Curve {
    QPointF start, control, end;
};

// Picks the curves out of a path and skips its moves and lines.
QList<Curve> curvesOf(const QPainterPath& path) {
    QList<Curve> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        // This also skips the two data elements that follow a CurveToElement, so a curve is
        // counted once.
        if (e.type != QPainterPath::CurveToElement) continue;
        // A curve starts where the element before it ended. Index i - 1 is valid because a path
        // begins with a move.
        const QPointF start = path.elementAt(i - 1);
        // The cubic takes three elements: first control point at i, second at i + 1, end point at
        // i + 2.
        out.append({start, quadControl(start, e), path.elementAt(i + 2)});
    }
    return out;
}

// A small tolerance is needed because the points went through the conversion to cubic and back.
bool near(const QPointF& a, const QPointF& b) {
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
}

// Draws onto the surface colour, so a translucent shadow shows as a darker shade of it and
// unpainted pixels can be compared with it exactly.
QImage render(QWidget& w) {
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(palette::surface));
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

}  // namespace

class TestBadgeEmblem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Icons and letters are drawn as text, so the fonts must be in place before any emblem is
    // painted.
    void initTestCase() { loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS)); }

    // Either the key or the glyph can make a badge alpha or beta; with neither it gets a disc.
    void kindOfBadge_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<EmblemKind>("kind");
        QTest::newRow("alpha key beats the flame") << "alpha_tester"
                                                   << "flame" << EmblemKind::alpha;
        QTest::newRow("alpha glyph") << "early"
                                     << "alpha" << EmblemKind::alpha;
        QTest::newRow("beta glyph, any key") << "whatever"
                                             << "beta" << EmblemKind::beta;
        QTest::newRow("beta key") << "beta_tester"
                                  << "" << EmblemKind::beta;
        // When key and glyph disagree, alpha wins over beta.
        QTest::newRow("alpha key, beta glyph") << "alpha_tester"
                                               << "beta" << EmblemKind::alpha;
        QTest::newRow("other") << "veteran"
                               << "shield" << EmblemKind::disc;
        // Matching is case-sensitive. Neither the key nor the glyph matches here, so the badge
        // ends up as a disc.
        QTest::newRow("case counts") << "Alpha_Tester"
                                     << "Beta" << EmblemKind::disc;
    }
    void kindOfBadge() {
        QFETCH(QString, key);
        QFETCH(QString, glyph);
        QFETCH(EmblemKind, kind);
        QCOMPARE(emblemKindOf(badge(key, glyph)), kind);
        // The widget must come to the same kind as the free function, so the two cannot drift
        // apart.
        QCOMPARE(BadgeEmblem(badge(key, glyph), 20).kind(), kind);
    }

    // Glyph names map to icon font names. The last three rows pin the fallback: empty, wrongly
    // cased and unknown names all get military_tech.
    void iconOfGlyph_data() {
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QString>("icon");
        const QList<std::pair<const char*, const char*>> rows{
            {"flame", "local_fire_department"},
            {"shield", "shield"},
            {"crown", "workspace_premium"},
            {"cake", "cake"},
            {"ballot", "how_to_vote"},
            {"groups", "groups"},
            {"swords", "sports_kabaddi"},
            {"dice", "casino"},
            {"cloud", "cloud"},
            {"dragon", "auto_awesome"},
            {"bolt", "bolt"},
            {"boot", "hiking"},
            {"skull", "gps_fixed"},
            {"heart", "favorite"},
            {"hourglass", "hourglass_bottom"},
            {"calendar", "calendar_month"},
            {"", "military_tech"},
            {"Flame", "military_tech"},
            {"unicorn", "military_tech"},
        };
        for (const auto& [glyph, icon] : rows) {
            // An empty glyph would leave its row without a name in the test report, so it is
            // called "empty".
            QTest::newRow(*glyph ? glyph : "empty") << QString(glyph) << QString(icon);
        }
    }
    void iconOfGlyph() {
        QFETCH(QString, glyph);
        QFETCH(QString, icon);
        QCOMPARE(badgeIcon(glyph), icon);
        // The zendrel:: prefix is needed because this class has a slot called discShading, which
        // hides the function of the same name.
        QCOMPARE(zendrel::discShading(badge("b", glyph), 20).icon, icon);
    }

    void discShading_data() {
        // The column is 64 bits wide so that -1 stays apart from real colours. In 32 bits, opaque
        // white, 0xFFFFFFFF, would have the same bits as -1.
        QTest::addColumn<qint64>("color");  // -1: none
        QTest::addColumn<qreal>("size");
        QTest::addColumn<QRgb>("base");
        QTest::addColumn<qreal>("border");
        QTest::newRow("no colour is gold") << qint64(-1) << 20.0 << QRgb(0xFFD3B15A) << 1.0;
        // The border switches at exactly 28, which already counts as wide; the next row checks
        // just under it.
        QTest::newRow("size 28 has the wide border")
            << qint64(0xFF4FA3FF) << 28.0 << QRgb(0xFF4FA3FF) << 1.6;
        QTest::newRow("size 27.9 the thin one")
            << qint64(0xFF4FA3FF) << 27.9 << QRgb(0xFF4FA3FF) << 1.0;
        // White and black reach the ends of the lightness range: white cannot get lighter than 1,
        // nor black darker than 0.
        QTest::newRow("white") << qint64(0xFFFFFFFF) << 48.0 << QRgb(0xFFFFFFFF) << 1.6;
        QTest::newRow("black") << qint64(0xFF000000) << 16.0 << QRgb(0xFF000000) << 1.0;
    }
    void discShading() {
        QFETCH(qint64, color);
        QFETCH(qreal, size);
        QFETCH(QRgb, base);
        QFETCH(qreal, border);
        const DiscShading s = zendrel::discShading(
            badge("b", "bolt", color < 0 ? std::nullopt : std::optional<quint32>(quint32(color))),
            size);
        QCOMPARE(s.base.rgba(), base);
        QCOMPARE(s.borderWidth, border);
        // The shades move the lightness, kept within 0..1, and keep the hue.
        const QColor b = s.base.toHsl();
        // Lighter by 0.18 and capped at 1, so a base of 0.5 gives 0.68 and white stays at 1. The
        // tolerance allows for rounding between colour models.
        QVERIFY(std::abs(s.light.toHsl().lightnessF() - std::min(1.0, b.lightnessF() + 0.18)) <
                0.01);
        // Darker by 0.25 and held at 0: a base of 0.5 gives 0.25, and black stays black.
        QVERIFY(std::abs(s.dark.toHsl().lightnessF() - std::max(0.0, b.lightnessF() - 0.25)) <
                0.01);
        // Greys, white and black have no usable hue, so comparing it would mean nothing for them.
        if (b.hslSaturationF() > 0.1) {
            QVERIFY(std::abs(s.light.toHsl().hslHueF() - b.hslHueF()) < 0.01);
            QVERIFY(std::abs(s.dark.toHsl().hslHueF() - b.hslHueF()) < 0.01);
        }
        // rgb() leaves out the alpha, so this compares the colour alone; the opacity of 0.9 is
        // checked next.
        QCOMPARE(s.border.rgb(), s.light.rgb());
        QVERIFY(std::abs(s.border.alphaF() - 0.9) < 0.01);
        QCOMPARE(s.shadowColor.rgb(), QColor(Qt::black).rgb());
        QVERIFY(std::abs(s.shadowColor.alphaF() - 0.4) < 0.01);
        // The measures grow with the emblem. At size 48 the shadow moves down by 2, its blur
        // radius is 4.8 and the icon is 28.8 high.
        QCOMPARE(s.shadowOffsetY, size / 24);
        QCOMPARE(s.shadowBlurRadius, size / 10);
        QCOMPARE(s.iconSize, 0.6 * size);
    }

    void hexagonControlPoints_data() {
        QTest::addColumn<qreal>("side");
        QTest::newRow("24") << 24.0;
        QTest::newRow("15") << 15.0;
        QTest::newRow("48") << 48.0;
    }
    void hexagonControlPoints() {
        QFETCH(qreal, side);
        // The corners are defined on a 24-unit grid and scaled to the side: 15 gives a factor of
        // 0.625.
        const qreal k = side / 24;
        const QList<Curve> curves = curvesOf(_HexBadgePainter::outlinePath(side));
        const auto& corners = _HexBadgePainter::corners();
        // Checked before the loop, which uses the index of a corner to read the list of curves.
        QCOMPARE(curves.size(), qsizetype(corners.size()));
        for (size_t i = 0; i < corners.size(); ++i) {
            QVERIFY2(near(curves[int(i)].start, corners[i].start * k),
                     qPrintable(QString::number(i)));
            QVERIFY2(near(curves[int(i)].control, corners[i].control * k),
                     qPrintable(QString::number(i)));
            QVERIFY2(near(curves[int(i)].end, corners[i].end * k), qPrintable(QString::number(i)));
        }
        // The top corner first; at 24 its control point is (12, 1.4).
        QVERIFY(near(curves.first().control, QPointF(12, 1.4) * k));
        // Index 3 is the corner opposite the first. Its y of 22.6 mirrors 1.4 on the 24-unit grid.
        QVERIFY(near(curves[3].control, QPointF(12, 22.6) * k));
        // The drawn curve stays below its control point.
        QVERIFY(_HexBadgePainter::outlinePath(side).boundingRect().top() > 1.4 * k);
        QCOMPARE(_HexBadgePainter::shadowSigma(24), 0.8);
    }

    void hexagonPaintersDifferByLetter() {
        const auto& a = _HexBadgePainter::alpha();
        const auto& b = _HexBadgePainter::beta();
        QCOMPARE(a.glyph, QString(QChar(0x03B1)));
        QCOMPARE(b.glyph, QString(QChar(0x03B2)));
        QVERIFY(a.shouldRepaint(b));
        QVERIFY(!a.shouldRepaint(a));
        // A copy is changed, so the painter that alpha() hands out keeps its ink.
        _HexBadgePainter recoloured = a;
        recoloured.ink = Qt::red;
        // The repaint decision goes by the letter: a different ink alone does not ask for one.
        // Code that changes other properties cannot count on shouldRepaint() to notice.
        QVERIFY(!recoloured.shouldRepaint(a));
    }

    void tooltip_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("tip");
        QTest::newRow("none") << ""
                              << "Veteran";
        QTest::newRow("with") << "Two years here"
                              << "Veteran: Two years here";
    }
    // The tooltip is the label alone, or label, colon and description when there is a description.
    // The mark keeps its given size either way.
    void tooltip() {
        QFETCH(QString, description);
        QFETCH(QString, tip);
        MemberBadge b = badge("veteran", "shield");
        b.label = QStringLiteral("Veteran");
        b.description = description;
        QCOMPARE(BadgeMark(b, 15).toolTip(), tip);
        QCOMPARE(BadgeMark(b, 15).size(), QSize(15, 15));
    }

    // The shadow is not included in the widget's size, so layouts can treat an emblem as a plain
    // square. Whatever holds it must leave room around it.
    void emblemIsExactlyItsSize() {
        QCOMPARE(BadgeEmblem(badge("a", "alpha"), 16).size(), QSize(16, 16));
        QCOMPARE(BadgeEmblem(badge("x", "bolt"), 28).size(), QSize(28, 28));
        QCOMPARE(AlphaBadge(24).size(), QSize(24, 24));
    }

    // The disc's shadow reaches below the emblem's square; the hexagon is opaque
    // in its middle and clear in its corners.
    void paintsShadowOutsideAndHexagonInside() {
        QWidget sheet;
        // Leaves ten pixels around each 40-pixel emblem, so the shadow has room to show within the
        // sheet.
        sheet.resize(120, 60);
        auto* disc = new BadgeEmblem(badge("x", "bolt", 0xFF4FA3FF), 40, &sheet);
        disc->move(10, 10);
        auto* hex = new BetaBadge(40, &sheet);
        hex->move(70, 10);
        const QImage img = render(sheet);
        const QColor back = QColor::fromRgba(palette::surface);
        // Just below the disc, in its middle: darker than the surface.
        const QColor below = img.pixelColor(30, 51);
        QVERIFY2(below.lightness() < back.lightness(), qPrintable(below.name()));
        // Far to the left: untouched.
        QCOMPARE(img.pixelColor(2, 30).rgb(), back.rgb());
        // The hexagon's body is blue in the middle, nothing at its top corners.
        const QColor body = img.pixelColor(70 + 8, 10 + 20);
        // Asks for a clear lead of blue over red, as the exact shade depends on how the body is
        // painted.
        QVERIFY2(body.blue() > body.red() + 60, qPrintable(body.name()));
        QCOMPARE(img.pixelColor(70, 10).rgb(), back.rgb());
    }

    // The shadow is blurred once and kept: below the disc each emblem, the first
    // and those after it at other places, shows what blurring afresh shows.
    void keptShadowIsTheFreshOne() {
        const MemberBadge b = badge("x", "bolt", 0xFF4FA3FF);
        const DiscShading s = zendrel::discShading(b, 40);
        // Empties the application-wide pixmap cache, so a shadow left by an earlier test cannot
        // serve the first emblem.
        QPixmapCache::clear();
        QWidget sheet;
        sheet.resize(330, 90);
        // The emblems are 110 pixels apart, too far for their shadows to mix. The third also sits
        // at another height, so a kept shadow has to be right for more than one row.
        const QList<QPoint> places{{10, 10}, {120, 10}, {230, 23}};
        for (const QPoint& at : places) (new BadgeEmblem(b, 40, &sheet))->move(at);
        const QImage img = render(sheet);
        for (const QPoint& at : places) {
            // The reference holds one freshly blurred shadow and no emblem, so it can be compared
            // just where the emblem itself does not paint.
            QImage fresh(sheet.size(), QImage::Format_ARGB32_Premultiplied);
            fresh.fill(QColor::fromRgba(palette::surface));
            {
                // The inner block ends the painter before the pixels are read.
                QPainter p(&fresh);
                p.setRenderHint(QPainter::Antialiasing);
                const QRectF disc(at, QSizeF(40, 40));
                // The callback draws the disc unshifted; the downward shift is passed separately.
                // Colour, blur and shift come from the same shading the emblem uses.
                paintBlurred(p, disc, sigmaForBlurRadius(s.shadowBlurRadius),
                             QPointF(0, s.shadowOffsetY), [&](QPainter& sp) {
                                 sp.setPen(Qt::NoPen);
                                 sp.setBrush(s.shadowColor);
                                 sp.drawEllipse(disc);
                             });
            }
            // Under the emblem's square, where only the shadow paints.
            const QRect under(at.x() - 8, at.y() + 40, 56, sheet.height() - at.y() - 40);
            int differ = 0;
            // QRect's bottom() and right() are the last row and column inside the rectangle, hence
            // the <= in both loops.
            for (int y = under.top(); y <= under.bottom(); ++y)
                for (int x = under.left(); x <= under.right(); ++x)
                    differ += img.pixel(x, y) != fresh.pixel(x, y);
            // No tolerance: the kept shadow must match the fresh one pixel for pixel.
            QCOMPARE(differ, 0);
            // Makes sure there is a shadow at all; two empty areas would also match.
            QVERIFY(fresh.pixelColor(at.x() + 20, at.y() + 41) !=
                    QColor::fromRgba(palette::surface));
        }
    }
};

ZENDREL_TEST_MAIN(TestBadgeEmblem)

}  // namespace test_badge_emblem

#include "test_badge_emblem.moc"
