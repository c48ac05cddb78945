#pragma once

// The small emblem of a member badge: the alpha and beta testers' jewel-like
// hexagons, and for every other badge a shaded disc with a white icon.

#include "data/community_models.h"

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>

#include <array>

class QPainter;

namespace zendrel {

// The Material icon of a badge's glyph name ("flame" is local_fire_department);
// military_tech for any other name, the empty one included.
QString badgeIcon(const QString& glyph);

enum class EmblemKind { alpha, beta, disc };
// The hexagons win over the glyph's icon: by key or by glyph name.
EmblemKind emblemKindOf(const MemberBadge& badge);

// How the disc of an ordinary badge is drawn at a size.
struct DiscShading {
    QColor base;   // the badge's colour, gold without one
    QColor light;  // HSL lightness +0.18
    QColor dark;   // HSL lightness -0.25
    QColor border;
    qreal borderWidth = 1;
    QColor shadowColor;
    qreal shadowOffsetY = 0;
    qreal shadowBlurRadius = 0;
    QString icon;
    qreal iconSize = 0;
};
DiscShading discShading(const MemberBadge& badge, qreal size);

// One rounded corner of the hexagon on its 24 x 24 grid: a quadratic curve.
struct HexCorner {
    QPointF start;
    QPointF control;
    QPointF end;
};

// Paints a tester's hexagon on a square of any side: shadow, body, sheen,
// rim and the letter (twice, its shadow first).
class _HexBadgePainter {
public:
    QString glyph;
    std::array<QColor, 3> body;
    std::array<QColor, 3> rim;
    QColor outline;  // the letter's shadow
    QColor ink;      // the letter

    static const _HexBadgePainter& alpha();
    static const _HexBadgePainter& beta();

    // The six corners in drawing order, from the top clockwise.
    static const std::array<HexCorner, 6>& corners();
    // The hexagon's outline scaled to a square of that side.
    static QPainterPath outlinePath(qreal side);
    static qreal shadowSigma(qreal side) { return 0.8 * side / 24; }

    void paint(QPainter& p, qreal side) const;
    // Two painters draw differently only when their letters differ.
    bool shouldRepaint(const _HexBadgePainter& old) const { return glyph != old.glyph; }
};

// A square painted by one of the hexagon painters.
class _HexBadge : public QWidget {
    Q_OBJECT

public:
    _HexBadge(const _HexBadgePainter& painter, qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const _HexBadgePainter& _painter;
    qreal _size;
};

class AlphaBadge : public _HexBadge {
    Q_OBJECT

public:
    explicit AlphaBadge(qreal size, QWidget* parent = nullptr)
        : _HexBadge(_HexBadgePainter::alpha(), size, parent) {}
};

class BetaBadge : public _HexBadge {
    Q_OBJECT

public:
    explicit BetaBadge(qreal size, QWidget* parent = nullptr)
        : _HexBadge(_HexBadgePainter::beta(), size, parent) {}
};

// A badge's emblem, exactly size x size. The disc's shadow falls outside that
// square; it is painted by a graphics effect, which may draw beyond the widget.
class BadgeEmblem : public QWidget {
    Q_OBJECT

public:
    BadgeEmblem(const MemberBadge& badge, qreal size, QWidget* parent = nullptr);

    const MemberBadge& badge() const { return _badge; }
    EmblemKind kind() const { return _kind; }
    qreal emblemSize() const { return _size; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MemberBadge _badge;
    EmblemKind _kind;
    qreal _size;
};

// The label, and ": " with the description when it has one.
QString badgeTooltip(const MemberBadge& badge);

// The emblem with the badge's tooltip on hover.
class BadgeMark : public BadgeEmblem {
    Q_OBJECT

public:
    BadgeMark(const MemberBadge& badge, qreal size, QWidget* parent = nullptr);
};

}  // namespace zendrel
