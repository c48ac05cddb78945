/*
 * Shows a card over a window's overlay layer and returns the value it is closed with. showPopover
 * makes the card, lets the builder fill it and hands it to a PopoverRoute, whose placeContent asks
 * the placement rule for the size limits first and then, with the size settled, for the corner.
 * The card moves between two looks, _from and _to, along one animated progress value; its painting
 * and its shadow both read the blend through shown().
 */
#include "ui/common/popover.h"

#include "ui/kit/motion.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace zendrel {

// The width is fixed, minimum equal to maximum: a _width of 360 gives 276 in a window 300 wide.
// The inner max keeps the clamp's bounds in order when _width is negative.
_PopoverLayout::Bounds _PopoverLayout::constraintsFor(const QSizeF& window) const {
    const qreal w = std::clamp(window.width() - 24, 0.0, std::max(0.0, _width));
    return Bounds{w, w, 0, std::max(0.0, window.height() - 24)};
}

QPointF _PopoverLayout::positionFor(const QSizeF& window, const QSizeF& card) const {
    const qreal W = window.width();
    const qreal H = window.height();
    const QRectF a = _anchor.value_or(QRectF(W / 2, H / 2, 0, 0));
    qreal x = 0;
    qreal y = 0;
    if (_place == PopoverPlace::below) {
        x = a.right() - card.width();
        y = a.bottom() + 8;
    } else {
        // The card goes right only if it fits with its 8 gap and 12 margin. With W 1000 and a card
        // 280 wide, an anchor ending at 700 leaves exactly 280, so x is 708; one ending at 701
        // sends the card left.
        x = W - a.right() - 8 - 12 >= card.width() ? a.right() + 8 : a.left() - 8 - card.width();
        y = a.top();
    }
    // std::clamp needs its upper bound at or above the lower, hence the max. A card too large for
    // the window starts at 12 and runs over the far edge.
    x = std::clamp(x, 12.0, std::max(12.0, W - card.width() - 12));
    y = std::clamp(y, 12.0, std::max(12.0, H - card.height() - 12));
    return QPointF(x, y);
}

bool _PopoverLayout::shouldRelayout(const _PopoverLayout& old) const {
    return _anchor != old._anchor || _width != old._width || _place != old._place;
}

// ---- PopoverCard ---------------------------------------------------------------------------

PopoverCard::PopoverCard(QWidget* parent)
    : QWidget(parent),
      _from{restingElevation, QColor::fromRgba(palette::surface)},
      _to(_from),
      _animation(new QVariantAnimation(this)),
      _shadow(new QGraphicsDropShadowEffect(this)) {
    setObjectName(QStringLiteral("popover"));
    _animation->setDuration(motion::elevationMs);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this] {
        applyShadow();
        update();
    });
    applyShadow();
    setGraphicsEffect(_shadow);
}

void PopoverCard::setElevation(qreal elevation) {
    // Built on the target colour, not the drawn one, so a colour change under way still reaches
    // its end.
    change(Look{std::max(0.0, elevation), _to.color});
}

void PopoverCard::setColor(const QColor& color) {
    change(Look{_to.elevation, color});
}

PopoverCard::Look PopoverCard::shown() const {
    if (_animation->state() != QAbstractAnimation::Running) return _to;
    const qreal t = _animation->currentValue().toReal();
    const auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
    return Look{mix(_from.elevation, _to.elevation),
                QColor::fromRgbF(float(mix(_from.color.redF(), _to.color.redF())),
                                 float(mix(_from.color.greenF(), _to.color.greenF())),
                                 float(mix(_from.color.blueF(), _to.color.blueF())),
                                 float(mix(_from.color.alphaF(), _to.color.alphaF())))};
}

void PopoverCard::change(Look to) {
    if (to.elevation == _to.elevation && to.color == _to.color) return;
    // Read before _to is replaced and the animation stopped, because shown() depends on both;
    // later, the card would jump instead of going on from what is drawn.
    _from = shown();
    _to = to;
    _animation->stop();
    // Without a running animation shown() answers _to, so a hidden card or reduced motion takes
    // the new look at once through the two calls below.
    if (isVisible() && !reducedMotion()) _animation->start();
    applyShadow();
    update();
}

void PopoverCard::applyShadow() {
    // A black shadow that spreads and drops with the elevation: 32 and 8 at 16.
    const qreal e = shown().elevation;
    _shadow->setEnabled(e > 0);
    _shadow->setBlurRadius(2 * e);
    _shadow->setOffset(0, e / 2);
    _shadow->setColor(QColor(0, 0, 0, 150));
}

void PopoverCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The border inside the edge: its middle half a pixel in.
    const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(edge, 12, 12);
    p.fillPath(path, shownColor());
    p.setPen(QPen(QColor::fromRgba(0x384E8063), 1));
    p.drawPath(path);
}

namespace {

QWidget* makeCard() {
    auto* card = new PopoverCard;
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(1, 1, 1, 1);
    box->setSpacing(0);
    return card;
}

class PopoverRoute : public OverlayRoute {
public:
    PopoverRoute(QWidget* layer, QWidget* card, const QString& label, _PopoverLayout layout)
        : OverlayRoute(layer, card, label), _layout(layout) {
        setFades(true);
        // Called from this constructor's body, where _layout exists and placeContent resolves to
        // the override below; neither holds yet in the base constructor.
        present();
    }

protected:
    QRect placeContent(const QSize& area) const override {
        const auto bounds = _layout.constraintsFor(QSizeF(area));
        const int w = int(bounds.maxWidth);
        const QWidget* card = content();
        // Wrapped text gets taller as it narrows, so the height is asked for at the final width.
        const int wanted =
            card->hasHeightForWidth() ? card->heightForWidth(w) : card->sizeHint().height();
        const int h = std::clamp(wanted, int(bounds.minHeight), int(bounds.maxHeight));
        const QPointF at = _layout.positionFor(QSizeF(area), QSizeF(w, h));
        return QRect(QPoint(qRound(at.x()), qRound(at.y())), QSize(w, h));
    }

private:
    _PopoverLayout _layout;
};

}  // namespace

QCoro::Task<QVariant> showPopover(QWidget* context, std::optional<QRectF> anchor,
                                  std::function<QWidget*(QWidget* card)> builder,
                                  QString barrierLabel, qreal width, PopoverPlace place) {
    if (!context) co_return QVariant();
    QWidget* card = makeCard();
    // The builder may return null; the card is then shown without a child added here.
    if (QWidget* child = builder(card)) card->layout()->addWidget(child);
    auto* route = new PopoverRoute(OverlayLayer::of(context), card, barrierLabel,
                                   _PopoverLayout(anchor, width, place));
    // Held in a local so that nothing after the wait goes through route.
    Answer answer = route->answer();
    co_return co_await answer;
}

}  // namespace zendrel
