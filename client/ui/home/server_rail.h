#pragma once

// The server rail: the direct-message home and the network's servers down the
// left edge of the home screen, with their unread badges.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

namespace zendrel {

class CountBadge;
class KeyedList;

// How a rail button is drawn for its selection and unread count.
struct RailButtonLook {
    qreal pillWidth = 0;  // the pill on the left edge: 4 when selected or unread
    qreal pillInset = 0;  // from the tile's top and bottom: 6 selected (tall), 18 not (short)
    qreal opacity = 0;    // of the tile's colour: full when selected, 75 % otherwise
    qreal radius = 0;     // of the tile's corners: 16 selected, 24 (a circle) otherwise

    bool operator==(const RailButtonLook&) const = default;
};
RailButtonLook railButtonLook(bool selected, qint64 count);

// One button of the rail: a 48 x 48 tile in its colour with an icon or a
// letter, the pill beside it and, with unread messages, a count badge
// overhanging its lower right. Changes of look animate over 150 ms.
class _RailButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int tileSize = 48;
    static constexpr int animationMs = 150;

    // content: a Material icon name when icon is set, else the letter drawn.
    _RailButton(const QString& key, const QString& label, QColor color, const QString& content,
                bool icon, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setState(bool selected, qint64 count, bool mention);

    bool selected() const { return _selected; }
    qint64 count() const { return _count; }
    // What the button is drawn as once any animation has ended.
    RailButtonLook look() const { return _to; }
    // Its change of look is still under way.
    bool animating() const { return _anim.state() == QAbstractAnimation::Running; }
    // The badge; hidden while the count is 0.
    CountBadge* badge() const { return _badge; }
    QColor color() const { return _color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor _color;
    QString _content;
    bool _icon;
    bool _selected = false;
    qint64 _count = -1;
    RailButtonLook _from;
    RailButtonLook _to;
    QVariantAnimation _anim;
    CountBadge* _badge;

    RailButtonLook current() const;
    void placeBadge();
};

// 72 wide: a 10 gap, the direct-message home, a divider, then one button per
// visible server in order (each followed by 8), then an 8 gap.
class ServerRail : public StateScreen {
    Q_OBJECT

public:
    static constexpr int railWidth = 72;

    explicit ServerRail(QWidget* parent);

    _RailButton* dmsButton() const { return _dms; }
    KeyedList* servers() const { return _servers; }

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& _state;
    _RailButton* _dms;
    KeyedList* _servers;
};

}  // namespace zendrel
