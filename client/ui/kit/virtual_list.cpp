/*
 * Shows a long list while keeping widgets only for the rows in or near the view. setRows() turns
 * the row heights into running tops, which size the scroll bar and let rowAt() search by position.
 * Scrolling, resizing and new rows all end in place(), which keeps widgets by row key, reuses
 * others by kind and drops the rest. The scroll bar must be updated before place(), which reads
 * the offset from it.
 */
#include "ui/kit/virtual_list.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace zendrel {

VirtualList::VirtualList(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // See-through: the panel behind keeps its own colour.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    // One entry even without rows, because contentHeight() reads the last one.
    _tops = {0};
}

void VirtualList::setRows(Rows rows) {
    _rows = std::move(rows);
    // One entry more than there are rows: heights 30, 50 and 20 give 0, 30, 80, 100, the last
    // being the content height.
    _tops.resize(_rows.count + 1);
    int y = 0;
    for (int i = 0; i < _rows.count; ++i) {
        _tops[i] = y;
        y += _rows.height(i);
    }
    _tops[_rows.count] = y;
    updateScrollBar();
    // Rows may keep their keys while their content changed, so widgets that stay are updated too.
    place(true);
}

int VirtualList::rowTop(int index) const {
    return _tops.value(std::clamp(index, 0, _rows.count));
}

int VirtualList::contentHeight() const {
    return _tops.last();
}

void VirtualList::scrollToRow(int index) {
    verticalScrollBar()->setValue(rowTop(index));
}

void VirtualList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBar();
    place(false);
}

void VirtualList::scrollContentsBy(int, int) {
    place(false);
}

bool VirtualList::viewportEvent(QEvent* event) {
    // Rows are widgets; the viewport paints nothing itself.
    if (event->type() == QEvent::Paint) return true;
    return QAbstractScrollArea::viewportEvent(event);
}

void VirtualList::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    bar->setPageStep(view);
    bar->setSingleStep(24);
    bar->setRange(0, std::max(0, contentHeight() - view));
}

// With tops 0, 30, 80 a y of 29 gives row 0, 30 gives row 1 and 500 gives row 2, the last.
int VirtualList::rowAt(int y) const {
    // The last row whose top is at or above y.
    const auto it = std::upper_bound(_tops.cbegin(), _tops.cbegin() + _rows.count, y);
    return std::max(0, int(it - _tops.cbegin()) - 1);
}

void VirtualList::place(bool refresh) {
    const int offset = verticalScrollBar()->value();
    const int width = viewport()->width();
    const bool reuse = _rows.kind && _rows.update;
    // The rows in view and their keys; those without a widget yet are made
    // after the widgets of rows that left are known.
    struct Placed {
        int index;
        QString key;
        QWidget* widget;
    };
    QList<Placed> placed;
    QHash<QString, QWidget*> keep;
    if (_rows.count > 0) {
        const int first = rowAt(std::max(0, offset - margin));
        const int end = offset + viewport()->height() + margin;
        keep.reserve(64);
        for (int i = first; i < _rows.count && _tops[i] < end; ++i) {
            QString key = _rows.key(i);
            // Of rows in range that share a key, only the first gets a widget.
            if (keep.contains(key)) continue;
            QWidget* w = _byKey.value(key);
            if (w && refresh && _rows.update) _rows.update(w, i);
            keep.insert(key, w);
            placed.append(Placed{i, std::move(key), w});
        }
    }
    // The widgets of rows that left, by kind.
    QHash<int, QList<QWidget*>> spare;
    // Runs before any widget is made, so rows coming into view can take over those that left.
    for (auto it = _byKey.cbegin(); it != _byKey.cend(); ++it) {
        if (keep.value(it.key()) == it.value()) continue;
        if (reuse) {
            spare[_kindOf.value(it.value())].append(it.value());
        } else {
            _kindOf.remove(it.value());
            it.value()->hide();
            it.value()->deleteLater();
        }
    }
    for (Placed& p : placed) {
        if (!p.widget) {
            const int kind = reuse ? _rows.kind(p.index) : 0;
            QList<QWidget*>* free = reuse ? &spare[kind] : nullptr;
            if (free && !free->isEmpty()) {
                p.widget = free->takeLast();
                _rows.update(p.widget, p.index);
            } else {
                p.widget = _rows.make(p.index);
                // Setting the parent hides the widget, hence the show() below.
                p.widget->setParent(viewport());
                if (reuse) _kindOf.insert(p.widget, kind);
            }
            keep[p.key] = p.widget;
        }
        const int i = p.index;
        // At offset 40, a row from 30 to 80 sits at y -10 with height 50.
        p.widget->setGeometry(0, _tops[i] - offset, width, _tops[i + 1] - _tops[i]);
        if (!p.widget->isVisible()) p.widget->show();
    }
    // Spares last for one call only, so unused widgets don't pile up.
    for (const QList<QWidget*>& left : std::as_const(spare)) {
        for (QWidget* w : left) {
            _kindOf.remove(w);
            w->hide();
            w->deleteLater();
        }
    }
    _byKey = std::move(keep);
}

}  // namespace zendrel
