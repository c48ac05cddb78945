#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QWidget>

namespace zendrel {

// A Material icon by its name ("groups", "chevron_right"); a name ending in
// "_outlined" is drawn from the outlined set ("volume_up_outlined").
class Icon : public QWidget {
    Q_OBJECT
    Q_CLASSINFO("look", "properties")
    Q_PROPERTY(QString iconName READ name)
    Q_PROPERTY(QColor color READ color)
    Q_PROPERTY(qreal iconSize READ iconSize)

public:
    Icon(const QString& name, qreal size, QColor color, QWidget* parent = nullptr);

    const QString& name() const { return _name; }
    void setName(const QString& name);
    void setColor(QColor color);
    QColor color() const { return _color; }
    qreal iconSize() const { return _size; }

    QSize sizeHint() const override;

    // The font and the text that draw the icon.
    static QFont font(const QString& name, qreal size);
    static QString glyphText(const QString& name);
    static QPixmap pixmap(const QString& name, qreal size, QColor color, qreal dpr = 1.0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _name;
    qreal _size;
    QColor _color;
};

}  // namespace zendrel
