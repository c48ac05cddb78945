#pragma once

#include <QLayout>
#include <QList>

namespace zendrel {

// Lays its items out left to right and wraps to a new row when the next one
// does not fit (chips, tags, reaction pills).
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int hSpacing = 6, int vSpacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    int horizontalSpacing() const { return _hSpacing; }
    int verticalSpacing() const { return _vSpacing; }

private:
    QList<QLayoutItem*> _items;
    int _hSpacing;
    int _vSpacing;

    // Places the items in rect (or only measures); answers the height used.
    int arrange(const QRect& rect, bool apply) const;
};

}  // namespace zendrel
