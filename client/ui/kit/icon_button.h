#pragma once

#include <QAbstractButton>
#include <QColor>

namespace zendrel {

// A round button that shows one Material icon, with a tooltip that says what
// it does. The pointer over it or a press lights a circle behind the icon.
class IconButton : public QAbstractButton {
    Q_OBJECT
    Q_CLASSINFO("look", "properties")
    Q_PROPERTY(QString iconName READ iconName)
    Q_PROPERTY(QColor color READ color)
    Q_PROPERTY(qreal iconSize READ iconSize)

public:
    IconButton(const QString& icon, qreal iconSize, QColor color, const QString& tooltip,
               QWidget* parent = nullptr);

    const QString& iconName() const { return _icon; }
    void setIconName(const QString& icon);
    QColor color() const { return _color; }
    void setColor(QColor color);
    qreal iconSize() const { return _iconSize; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _icon;
    qreal _iconSize;
    QColor _color;
};

}  // namespace zendrel
