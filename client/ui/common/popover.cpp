#include "ui/common/popover.h"

#include "ui/kit/overlay_route.h"
#include "ui/kit/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QVBoxLayout>

#include <algorithm>

namespace zendrel {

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
        x = W - a.right() - 8 - 12 >= card.width() ? a.right() + 8 : a.left() - 8 - card.width();
        y = a.top();
    }
    x = std::clamp(x, 12.0, std::max(12.0, W - card.width() - 12));
    y = std::clamp(y, 12.0, std::max(12.0, H - card.height() - 12));
    return QPointF(x, y);
}

bool _PopoverLayout::shouldRelayout(const _PopoverLayout& old) const {
    return _anchor != old._anchor || _width != old._width || _place != old._place;
}

namespace {

QWidget* makeCard() {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("popover"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#popover { background: %1; border: 1px solid rgba(78, 128, "
                                       "99, 56); border-radius: 12px; }")
                            .arg(QColor::fromRgba(palette::surface).name()));
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 150));
    card->setGraphicsEffect(shadow);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(1, 1, 1, 1);
    box->setSpacing(0);
    return card;
}

class PopoverRoute : public OverlayRoute {
public:
    PopoverRoute(QWidget* layer, QWidget* card, const QString& label, _PopoverLayout layout)
        : OverlayRoute(layer, card, label), _layout(layout) {
        present();
    }

protected:
    QRect placeContent(const QSize& area) const override {
        const auto bounds = _layout.constraintsFor(QSizeF(area));
        const int w = int(bounds.maxWidth);
        const QWidget* card = content();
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
    if (QWidget* child = builder(card)) card->layout()->addWidget(child);
    auto* route = new PopoverRoute(OverlayLayer::of(context), card, barrierLabel,
                                   _PopoverLayout(anchor, width, place));
    Answer answer = route->answer();
    co_return co_await answer;
}

}  // namespace zendrel
