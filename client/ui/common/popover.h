#pragma once

#include <QColor>
#include <QCoroTask>
#include <QRectF>
#include <QSizeF>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsDropShadowEffect;
class QVariantAnimation;

namespace zendrel {

// The popover's card: its colour with corners of 12, a 1 px border drawn
// inside the edge and a black shadow for its elevation (16 at rest). A change
// of elevation or colour takes 200 ms (at once under reduced motion) and
// starts from what is drawn, so a change during another lands on the last.
class PopoverCard : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal restingElevation = 16;

    explicit PopoverCard(QWidget* parent = nullptr);

    // What the card is set to.
    qreal elevation() const { return _to.elevation; }
    QColor color() const { return _to.color; }
    void setElevation(qreal elevation);
    void setColor(const QColor& color);
    // What is drawn now, on the way to the above.
    qreal shownElevation() const { return shown().elevation; }
    QColor shownColor() const { return shown().color; }
    QVariantAnimation* animation() const { return _animation; }
    QGraphicsDropShadowEffect* shadow() const { return _shadow; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        qreal elevation;
        QColor color;
    };
    Look _from;
    Look _to;
    QVariantAnimation* _animation;
    QGraphicsDropShadowEffect* _shadow;

    Look shown() const;
    void change(Look to);
    void applyShadow();
};

// Where a popover goes: beside its anchor (right, or left when there is no
// room on the right) or below it, right edges aligned.
enum class PopoverPlace { beside, below };

// The placement rule of a popover card inside the window: 12 from every edge,
// 8 from its anchor; centred on the window without an anchor.
class _PopoverLayout {
public:
    _PopoverLayout(std::optional<QRectF> anchor, qreal width, PopoverPlace place)
        : _anchor(anchor), _width(width), _place(place) {}

    struct Bounds {
        qreal minWidth;
        qreal maxWidth;
        qreal minHeight;
        qreal maxHeight;
    };
    // The card's size limits in a window of that size.
    Bounds constraintsFor(const QSizeF& window) const;
    // The card's top-left corner for a card of size card.
    QPointF positionFor(const QSizeF& window, const QSizeF& card) const;
    // Whether a rule that replaces old must place the card anew.
    bool shouldRelayout(const _PopoverLayout& old) const;

private:
    std::optional<QRectF> _anchor;
    qreal _width;
    PopoverPlace _place;
};

// Shows a card built by builder (given the card to parent to) over context's
// overlay layer (OverlayLayer::of), placed by the rule above, with a barrier labelled barrierLabel
// that closes it with no value on a click. Answers the value the card's content closes it with
// (OverlayRoute::closeFrom); an invalid QVariant for none.
QCoro::Task<QVariant> showPopover(QWidget* context, std::optional<QRectF> anchor,
                                  std::function<QWidget*(QWidget* card)> builder,
                                  QString barrierLabel, qreal width,
                                  PopoverPlace place = PopoverPlace::beside);

}  // namespace zendrel
