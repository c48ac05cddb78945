/*
 * Draws a member's badge as one of two hexagons bearing a Greek letter or as a shaded disc with an
 * icon. The kind is settled from the badge when the widget is made, and each paint then goes to
 * the matching painter. Hexagons paint their shadow within their own square, while the disc gets
 * its shadow from a graphics effect that wraps the widget. All measures follow from the size
 * given, the hexagons' through a grid of 24 units to the side.
 */
#include "ui/common/badge_emblem.h"

#include "ui/kit/blur.h"
#include "ui/kit/icon.h"
#include "ui/kit/theme.h"

#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmapCache>
#include <QRadialGradient>

#include <cmath>

namespace zendrel {

namespace {

// The same colour with its HSL lightness moved by delta, kept within 0..1.
QColor shifted(const QColor& base, qreal delta) {
    // Greys report a hue of -1, which fromHslF doesn't accept, hence the floor at 0. Lightness
    // stops at the ends: 0.9 moved by 0.18 gives 1, which is white.
    const QColor hsl = base.toHsl();
    const float hue = std::max(0.0f, hsl.hslHueF());  // -1 for greys
    const float light = std::clamp(hsl.lightnessF() + float(delta), 0.0f, 1.0f);
    QColor out = QColor::fromHslF(hue, hsl.hslSaturationF(), light, base.alphaF());
    return out.toRgb();
}

// A point of the square given as an alignment: -1 at the left or top edge, 1 at the other.
QPointF aligned(qreal side, qreal ax, qreal ay) {
    // On a side of 24, the alignment (-0.3, -0.5) is the point (8.4, 6).
    return {side / 2 + ax * side / 2, side / 2 + ay * side / 2};
}

// Paints the disc's shadow beneath the emblem; the shadow reaches outside the
// widget, which only an effect may paint.
class DiscShadow : public QGraphicsEffect {
public:
    DiscShadow(QColor color, qreal offsetY, qreal blurRadius, QObject* parent)
        : QGraphicsEffect(parent), _color(color), _offsetY(offsetY), _blurRadius(blurRadius) {}

    // The blur is taken to fade out within three sigmas, and one more pixel covers rounding. Qt
    // clips the effect to this rectangle, so a shadow moved or widened in draw() needs more room
    // here too. Uniting with the plain rectangle keeps the emblem itself inside.
    QRectF boundingRectFor(const QRectF& rect) const override {
        const qreal m = std::ceil(sigmaForBlurRadius(_blurRadius) * 3) + 1;
        return rect.united(rect.translated(0, _offsetY).adjusted(-m, -m, m, m));
    }

protected:
    // As Qt's own shadow effect does: the widget's picture and the shadow in
    // device coordinates, which both painting paths (screen and render) agree on.
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap picture = sourcePixmap(Qt::DeviceCoordinates, &offset, NoPad);
        // With nothing to show there is no shadow either. The world transform is still untouched
        // here, so returning needs no clean-up.
        if (picture.isNull()) return;
        const QRectF logical = sourceBoundingRect(Qt::LogicalCoordinates);
        const QRectF box(offset, picture.deviceIndependentSize());
        // The offset and blur are given in logical units, but the picture has already been through
        // the painter's transform. If a 24 wide emblem comes out 48 wide, the scale is 2 and an
        // offset of 1 becomes 2.
        const qreal scale = logical.width() > 0 ? box.width() / logical.width() : 1.0;
        const QTransform world = painter->worldTransform();
        // The picture is in device coordinates already, so leaving the transform on would apply it
        // twice. It is put back at the end.
        painter->setWorldTransform(QTransform());
        painter->setRenderHint(QPainter::Antialiasing);
        // The same disc casts the same shadow: it is blurred once and kept in
        // the pixmap cache, as blurring is most of what painting a badge costs.
        const qreal sigma = sigmaForBlurRadius(_blurRadius) * scale;
        const qreal shift = _offsetY * scale;
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Everything that shapes the shadow must be in the key; a value left out would give one
        // badge the shadow of another.
        const QString key = QStringLiteral("disc-shadow/%1/%2/%3/%4/%5/%6")
                                .arg(box.width())
                                .arg(box.height())
                                .arg(_color.rgba())
                                .arg(sigma)
                                .arg(shift)
                                .arg(ratio);
        // Room for the spread and the offset, in whole pixels so the kept
        // shadow lands where a fresh one would.
        const qreal pad = std::ceil(sigma * 3) + 2 + std::ceil(std::abs(shift));
        QPixmap shadow;
        if (!QPixmapCache::find(key, &shadow)) {
            const QSizeF room = box.size() + QSizeF(2 * pad, 2 * pad);
            shadow = QPixmap((room * ratio).toSize());
            shadow.setDevicePixelRatio(ratio);
            shadow.fill(Qt::transparent);
            QPainter lp(&shadow);
            lp.setRenderHint(QPainter::Antialiasing);
            const QRectF disc(QPointF(pad, pad), box.size());
            paintBlurred(lp, disc, sigma, QPointF(0, shift), [&](QPainter& sp) {
                sp.setPen(Qt::NoPen);
                sp.setBrush(_color);
                sp.drawEllipse(disc);
            });
            // Painting must have ended before the pixmap is shared with the cache.
            lp.end();
            QPixmapCache::insert(key, shadow);
        }
        // The disc sits pad inwards in the shadow's pixmap, so drawing that pixmap pad further up
        // and left brings the disc right under the emblem. The emblem follows, on top.
        painter->drawPixmap(box.topLeft() - QPointF(pad, pad), shadow);
        painter->drawPixmap(offset, picture);
        painter->setWorldTransform(world);
    }

private:
    QColor _color;
    qreal _offsetY;
    qreal _blurRadius;
};

// Fills along the diagonal from light at the top left to dark at the bottom right, then draws the
// border, and last the icon as a white character of the icon font. The shadow values in the
// shading are not used here, as the effect has them.
void paintDisc(QPainter& p, const DiscShading& s, qreal size) {
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF box(0, 0, size, size);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, s.light);
    fill.setColorAt(0.5, s.base);
    fill.setColorAt(1, s.dark);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
    // The border lies inside the disc.
    const qreal half = s.borderWidth / 2;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(s.border, s.borderWidth));
    p.drawEllipse(box.adjusted(half, half, -half, -half));
    p.setFont(Icon::font(s.icon, s.iconSize));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, Icon::glyphText(s.icon));
}

}  // namespace

QString badgeIcon(const QString& glyph) {
    static const QHash<QString, QString> icons{
        {QStringLiteral("flame"), QStringLiteral("local_fire_department")},
        {QStringLiteral("shield"), QStringLiteral("shield")},
        {QStringLiteral("crown"), QStringLiteral("workspace_premium")},
        {QStringLiteral("cake"), QStringLiteral("cake")},
        {QStringLiteral("ballot"), QStringLiteral("how_to_vote")},
        {QStringLiteral("groups"), QStringLiteral("groups")},
        {QStringLiteral("swords"), QStringLiteral("sports_kabaddi")},
        {QStringLiteral("dice"), QStringLiteral("casino")},
        {QStringLiteral("cloud"), QStringLiteral("cloud")},
        {QStringLiteral("dragon"), QStringLiteral("auto_awesome")},
        {QStringLiteral("bolt"), QStringLiteral("bolt")},
        {QStringLiteral("boot"), QStringLiteral("hiking")},
        {QStringLiteral("skull"), QStringLiteral("gps_fixed")},
        {QStringLiteral("heart"), QStringLiteral("favorite")},
        {QStringLiteral("hourglass"), QStringLiteral("hourglass_bottom")},
        {QStringLiteral("calendar"), QStringLiteral("calendar_month")},
    };
    // A glyph not in the table still gets an icon, the medal. The match is exact, so "Flame" falls
    // through to it as well.
    return icons.value(glyph, QStringLiteral("military_tech"));
}

// Either the key or the glyph is enough. Alpha is tested first, so a badge with the key
// "beta_tester" and the glyph "alpha" becomes the alpha hexagon.
EmblemKind emblemKindOf(const MemberBadge& badge) {
    if (badge.key == QLatin1String("alpha_tester") || badge.glyph == QLatin1String("alpha")) {
        return EmblemKind::alpha;
    }
    if (badge.key == QLatin1String("beta_tester") || badge.glyph == QLatin1String("beta")) {
        return EmblemKind::beta;
    }
    return EmblemKind::disc;
}

// Derives the whole look from the badge's one colour, gold when it has none, and the size. At size
// 24 the border is 1 wide, the shadow lies 1 lower with a blur radius of 2.4, and the icon is
// 14.4; from size 28 on the border is 1.6.
DiscShading discShading(const MemberBadge& badge, qreal size) {
    DiscShading s;
    s.base = QColor::fromRgba(badge.color.value_or(palette::gold));
    s.light = shifted(s.base, 0.18);
    s.dark = shifted(s.base, -0.25);
    // Built on the lightened colour, so light has to be set before it.
    s.border = withAlpha(s.light, 0.9);
    s.borderWidth = size >= 28 ? 1.6 : 1.0;
    s.shadowColor = withAlpha(Qt::black, 0.4);
    s.shadowOffsetY = size / 24;
    s.shadowBlurRadius = size / 10;
    s.icon = badgeIcon(badge.glyph);
    s.iconSize = 0.6 * size;
    return s;
}

// --- the hexagons

const _HexBadgePainter& _HexBadgePainter::alpha() {
    // Built on the first call and kept until the program ends, so the reference handed out stays
    // good for any widget.
    static const _HexBadgePainter p{
        QString(QChar(0x03B1)),
        {QColor::fromRgba(0xFFFF8073), QColor::fromRgba(0xFFD9362C), QColor::fromRgba(0xFF7A1510)},
        {QColor::fromRgba(0xFFFFE1DC), QColor::fromRgba(0xFFFF9A8F), QColor::fromRgba(0xFF2E0503)},
        QColor::fromRgba(0xFF4A0A06),
        QColor::fromRgba(0xFFFFF3EF),
    };
    return p;
}

const _HexBadgePainter& _HexBadgePainter::beta() {
    static const _HexBadgePainter p{
        QString(QChar(0x03B2)),
        {QColor::fromRgba(0xFF7FB8FF), QColor::fromRgba(0xFF2C7BD9), QColor::fromRgba(0xFF0F3A73)},
        {QColor::fromRgba(0xFFDCEBFF), QColor::fromRgba(0xFF8FC0FF), QColor::fromRgba(0xFF031A33)},
        QColor::fromRgba(0xFF06244A),
        QColor::fromRgba(0xFFF3F8FF),
    };
    return p;
}

// The corners run clockwise on the 24 unit grid, in the order the outline is drawn. The control is
// where the two straight edges would meet; start and end lie on those edges, and the curve between
// them rounds the corner off. The shape is centred on (12, 12), so a changed corner needs its
// mirror image changed too.
const std::array<HexCorner, 6>& _HexBadgePainter::corners() {
    static const std::array<HexCorner, 6> c{{
        {{9.8, 2.67}, {12.0, 1.4}, {14.2, 2.67}},         // top
        {{18.98, 5.43}, {21.18, 6.7}, {21.18, 9.24}},     // upper right
        {{21.18, 14.76}, {21.18, 17.3}, {18.98, 18.57}},  // lower right
        {{14.2, 21.33}, {12.0, 22.6}, {9.8, 21.33}},      // bottom
        {{5.02, 18.57}, {2.82, 17.3}, {2.82, 14.76}},     // lower left
        {{2.82, 9.24}, {2.82, 6.7}, {5.02, 5.43}},        // upper left
    }};
    return c;
}

// Joins the corners with straight lines and bends each one with a quadratic curve. For a side of
// 48 the factor is 2, so the path starts at (19.6, 5.34) and bends towards (24, 2.8).
QPainterPath _HexBadgePainter::outlinePath(qreal side) {
    const qreal k = side / 24;
    QPainterPath path;
    bool first = true;
    for (const HexCorner& c : corners()) {
        if (first) {
            path.moveTo(c.start * k);
            first = false;
        } else {
            path.lineTo(c.start * k);
        }
        path.quadTo(c.control * k, c.end * k);
    }
    // Closing draws the last straight edge, from the upper left corner back to the top one.
    path.closeSubpath();
    return path;
}

// Layers go from back to front: shadow, body, sheen, rim, letter. The order matters, since each
// covers part of the one before. The painter's state is saved and restored around it all, so the
// caller's font, pen and hints survive.
void _HexBadgePainter::paint(QPainter& p, qreal s) const {
    const qreal k = s / 24;
    const QPainterPath path = outlinePath(s);
    p.save();
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    paintBlurred(p, path.boundingRect(), shadowSigma(s), QPointF(0, 0.7 * k),
                 [&](QPainter& lp) { lp.fillPath(path, withAlpha(Qt::black, 0.4)); });

    QLinearGradient bodyFill(aligned(s, -0.7, -1), aligned(s, 0.7, 1));
    bodyFill.setColorAt(0, body[0]);
    bodyFill.setColorAt(0.5, body[1]);
    bodyFill.setColorAt(1, body[2]);
    p.fillPath(path, bodyFill);

    // A soft highlight off centre to the upper left. At size 24 its middle is (8.4, 6) and it has
    // faded to nothing 14.4 away, leaving the lower right as the body painted it.
    QRadialGradient sheen(aligned(s, -0.3, -0.5), 0.6 * s);
    sheen.setColorAt(0, withAlpha(Qt::white, 0.35));
    sheen.setColorAt(1, withAlpha(Qt::white, 0));
    p.fillPath(path, sheen);

    QLinearGradient rimFill(aligned(s, -0.8, -1), aligned(s, 0.8, 1));
    rimFill.setColorAt(0, withAlpha(rim[0], 0.95));
    rimFill.setColorAt(0.45, withAlpha(rim[1], 0.25));
    rimFill.setColorAt(1, withAlpha(rim[2], 0.9));
    // The stroke is centred on the path, so half of its 1.3 units falls outside. The topmost
    // point, at 1.4, leaves room for those 0.65 within the square.
    p.strokePath(path, QPen(QBrush(rimFill), 1.3 * k));

    const QFont font = faceFont(
        {QStringLiteral("Georgia"), QStringLiteral("Times New Roman"), QStringLiteral("serif")},
        13 * k, QFont::Bold);
    p.setFont(font);
    // Centred by the letter's measured advance, as the font found may differ between systems. The
    // baseline is fixed at 16 of the 24 units, 32 at size 48.
    const qreal x = (s - QFontMetricsF(font).horizontalAdvance(glyph)) / 2;
    p.setPen(withAlpha(outline, 0.55));
    // The darker copy goes first and 0.6 units lower, so that it shows only as an edge beneath the
    // letter drawn over it.
    p.drawText(QPointF(x, 16 * k + 0.6 * k), glyph);
    p.setPen(ink);
    p.drawText(QPointF(x, 16 * k), glyph);
    p.restore();
}

_HexBadge::_HexBadge(const _HexBadgePainter& painter, qreal size, QWidget* parent)
    : QWidget(parent), _painter(painter), _size(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Rounded up to whole pixels, while painting keeps the exact size: a 22.5 badge gets a 23
    // pixel widget and nothing is cut off.
    setFixedSize(sizeHint());
}

QSize _HexBadge::sizeHint() const {
    return QSize(qCeil(_size), qCeil(_size));
}

void _HexBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _painter.paint(p, _size);
}

// --- the emblem

BadgeEmblem::BadgeEmblem(const MemberBadge& badge, qreal size, QWidget* parent)
    : QWidget(parent), _badge(badge), _kind(emblemKindOf(badge)), _size(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    // Only the disc needs the effect. The widget owns it once set, and its shadow values are fixed
    // here, whereas the rest of the shading is worked out again at each paint.
    if (_kind == EmblemKind::disc) {
        const DiscShading s = discShading(badge, size);
        setGraphicsEffect(new DiscShadow(s.shadowColor, s.shadowOffsetY, s.shadowBlurRadius, this));
    }
}

QSize BadgeEmblem::sizeHint() const {
    return QSize(qCeil(_size), qCeil(_size));
}

void BadgeEmblem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    switch (_kind) {
        case EmblemKind::alpha:
            _HexBadgePainter::alpha().paint(p, _size);
            break;
        case EmblemKind::beta:
            _HexBadgePainter::beta().paint(p, _size);
            break;
        case EmblemKind::disc:
            paintDisc(p, discShading(_badge, _size), _size);
            break;
    }
}

// Gives "label: description", or the label alone when there is no description, so no colon is left
// hanging.
QString badgeTooltip(const MemberBadge& badge) {
    if (badge.description.isEmpty()) return badge.label;
    return badge.label + QStringLiteral(": ") + badge.description;
}

BadgeMark::BadgeMark(const MemberBadge& badge, qreal size, QWidget* parent)
    : BadgeEmblem(badge, size, parent) {
    setToolTip(badgeTooltip(badge));
}

}  // namespace zendrel
