/*
 * Places items in wrapping rows. One walk, arrange(), serves both heightForWidth, which only
 * measures, and setGeometry, which also moves the items, so the measured height matches the
 * placement. The layout owns the items in its list until takeAt hands one out.
 */
#include "ui/kit/flow_layout.h"

#include <QWidget>

namespace zendrel {

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), _hSpacing(hSpacing), _vSpacing(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt answers null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (auto* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    _items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    // The zero height is harmless, as arrange() reads only the position and width.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    // The widest item sets the minimum width, because everything else can wrap.
    for (auto* item : _items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One row of everything, as wide as it wants to be.
    int w = 0;
    int h = 0;
    for (auto* item : _items) {
        if (item->isEmpty()) continue;
        if (w > 0) w += _hSpacing;
        w += item->sizeHint().width();
        h = std::max(h, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (auto* item : _items) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // Wrap when this item would pass the right edge and the row has something.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + _vSpacing;
            rowHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        // In a width of 100, three 40 by 20 items with spacing 6 start at 0, 46 and 92; the third
        // would end at 132, so it wraps to y 26.
        x += hint.width() + _hSpacing;
        rowHeight = std::max(rowHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    // y already includes the top margin, so only the bottom one is added; the example above gives
    // 26 + 20 = 46.
    return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace zendrel
