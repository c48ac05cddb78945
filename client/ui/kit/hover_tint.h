#pragma once

#include <QWidget>

namespace zendrel {

// Backs its child with the bars colour at 40 % while the pointer is over it.
// It adds no cursor, no click and no size of its own.
class HoverTint : public QWidget {
    Q_OBJECT

public:
    explicit HoverTint(QWidget* child, QWidget* parent = nullptr);

    bool hovered() const { return _hovered; }
    QWidget* child() const { return _child; }
    // The colour drawn behind the child now (transparent when not hovered).
    QColor tint() const;

Q_SIGNALS:
    void hoveredChanged(bool hovered);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _child;
    bool _hovered = false;

    void setHovered(bool hovered);
};

}  // namespace zendrel
