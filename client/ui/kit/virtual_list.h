#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace zendrel {

// A scrolling column of rows of known heights where only the rows in view
// (plus a margin) exist as widgets. Long lists (thousands of members) stay as
// cheap to scroll as short ones: scrolling places, makes and drops only the
// rows near the view, and a new list costs one pass over the row heights.
// A row that is still in view after a change keeps its widget (found by its
// key) and is refreshed in place.
class VirtualList : public QAbstractScrollArea {
    Q_OBJECT

public:
    struct Rows {
        int count = 0;
        // Each is called with a row index in [0, count).
        std::function<QString(int)> key;
        std::function<int(int)> height;
        std::function<QWidget*(int)> make;
        // Refreshes a kept row's widget for the row now at that index.
        std::function<void(QWidget*, int)> update;
        // With update: rows of the same kind take each other's widgets. A row
        // coming into view takes the widget of one that left, updated, rather
        // than a new one: making a row costs far more than refreshing one.
        std::function<int(int)> kind;
    };

    explicit VirtualList(QWidget* parent = nullptr);

    // Takes a new list; rows kept in view are updated, the others made anew
    // (or reuse a widget of a row that left, see Rows::kind).
    void setRows(Rows rows);
    int count() const { return _rows.count; }
    // The top of row index in the list's own coordinates.
    int rowTop(int index) const;
    int contentHeight() const;
    // The widget of the row with that key while it is in view; none otherwise.
    QWidget* widgetFor(const QString& key) const { return _byKey.value(key); }
    // How many row widgets exist now.
    int liveRows() const { return int(_byKey.size()); }
    // Scrolls so that row index is at the top (as far as the list allows).
    void scrollToRow(int index);

    // Extra height above and below the view whose rows are made ahead of time.
    static constexpr int margin = 200;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    Rows _rows;
    QList<int> _tops;  // count + 1 entries: the top of each row, then the end
    QHash<QString, QWidget*> _byKey;
    QHash<QWidget*, int> _kindOf;  // with Rows::kind: each row widget's kind

    void updateScrollBar();
    // Makes, keeps and drops row widgets for the present scroll position;
    // refresh: kept ones take the present row.
    void place(bool refresh);
    int rowAt(int y) const;
};

}  // namespace zendrel
