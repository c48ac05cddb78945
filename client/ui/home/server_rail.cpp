#include "ui/home/server_rail.h"

#include "ui/common/app_scope.h"
#include "ui/common/util.h"
#include "ui/home/home_screen.h"
#include "ui/kit/icon.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zendrel {

namespace {

constexpr QRgb pillColor = 0xFFD6E6DD;
// The badge hangs this far below the button.
constexpr int overhang = 2;

qreal mix(qreal a, qreal b, qreal t) {
    return a + (b - a) * t;
}

}  // namespace

RailButtonLook railButtonLook(bool selected, qint64 count) {
    RailButtonLook look;
    look.pillWidth = selected || count > 0 ? 4 : 0;
    look.pillInset = selected ? 6 : 18;
    look.opacity = selected ? 1.0 : 0.75;
    look.radius = selected ? 16 : 24;
    return look;
}

// ---- _RailButton -----------------------------------------------------------------------

_RailButton::_RailButton(const QString& key, const QString& label, QColor color,
                         const QString& content, bool icon, QWidget* parent)
    : QAbstractButton(parent),
      _color(color),
      _content(content),
      _icon(icon),
      _badge(new CountBadge(0, false, this)) {
    setObjectName(key);
    setLabel(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(ServerRail::railWidth, tileSize + overhang);
    _badge->hide();
    _anim.setDuration(animationMs);
    _anim.setStartValue(0.0);
    _anim.setEndValue(1.0);
    connect(&_anim, &QVariantAnimation::valueChanged, this, [this] { update(); });
    _from = _to = railButtonLook(false, 0);
}

void _RailButton::setLabel(const QString& label) {
    setToolTip(label);
    setAccessibleName(label);
}

void _RailButton::setState(bool selected, qint64 count, bool mention) {
    const RailButtonLook next = railButtonLook(selected, count);
    if (next != _to) {
        _from = current();
        _to = next;
        _anim.stop();
        // A button coming on screen shows its look at once.
        if (isVisible()) _anim.start();
        update();
    }
    _selected = selected;
    if (count != _count || _badge->isVisible() != (count > 0)) {
        _count = count;
        _badge->setVisible(count > 0);
    }
    _badge->setCount(int(std::min<qint64>(count, 1000)), mention);
    placeBadge();
}

RailButtonLook _RailButton::current() const {
    if (_anim.state() != QAbstractAnimation::Running) return _to;
    const qreal t = _anim.currentValue().toReal();
    return RailButtonLook{mix(_from.pillWidth, _to.pillWidth, t),
                          mix(_from.pillInset, _to.pillInset, t),
                          mix(_from.opacity, _to.opacity, t), mix(_from.radius, _to.radius, t)};
}

QSize _RailButton::sizeHint() const {
    return QSize(ServerRail::railWidth, tileSize + overhang);
}

void _RailButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeBadge();
}

void _RailButton::placeBadge() {
    const QSize s = _badge->sizeHint();
    _badge->setGeometry(width() - 6 - s.width(), tileSize + overhang - s.height(), s.width(),
                        s.height());
    _badge->raise();
}

void _RailButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const RailButtonLook look = current();

    if (look.pillWidth > 0.01) {
        const QRectF pill(0, look.pillInset, look.pillWidth, tileSize - 2 * look.pillInset);
        QPainterPath path;
        const qreal r = std::min<qreal>(3, pill.width());
        path.moveTo(pill.topLeft());
        path.lineTo(pill.right() - r, pill.top());
        path.quadTo(pill.topRight(), QPointF(pill.right(), pill.top() + r));
        path.lineTo(pill.right(), pill.bottom() - r);
        path.quadTo(pill.bottomRight(), QPointF(pill.right() - r, pill.bottom()));
        path.lineTo(pill.bottomLeft());
        path.closeSubpath();
        p.fillPath(path, QColor::fromRgba(pillColor));
    }

    const QRectF tile((width() - tileSize) / 2.0, 0, tileSize, tileSize);
    QPainterPath shape;
    shape.addRoundedRect(tile, look.radius, look.radius);
    QColor fill = _color;
    fill.setAlphaF(float(_color.alphaF() * look.opacity));
    p.fillPath(shape, fill);
    // The pointer's highlight takes the tile's shape.
    if (isDown() || underMouse()) {
        p.fillPath(shape, QColor(255, 255, 255, isDown() ? 36 : 20));
    }

    const QColor ink = QColor::fromRgba(palette::onAccent);
    if (_icon) {
        const QPixmap glyph = Icon::pixmap(_content, 24, ink, devicePixelRatioF());
        p.drawPixmap(QPointF(tile.center().x() - 12, tile.center().y() - 12), glyph);
    } else {
        p.setFont(faceFont(outfitFamilies, 20, QFont::ExtraBold));
        p.setPen(ink);
        p.drawText(tile, Qt::AlignCenter, _content);
    }
}

// ---- ServerRail ------------------------------------------------------------------------------

ServerRail::ServerRail(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::navigation | aspect::unread | aspect::channels | aspect::session);
    setObjectName(QStringLiteral("server-rail"));
    setFixedWidth(railWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(0);

    _dms = new _RailButton(QStringLiteral("rail-dms"), QStringLiteral("Direct messages"),
                           QColor::fromRgba(palette::accent), QStringLiteral("forum"), true, this);
    connect(_dms, &_RailButton::clicked, this, [this] { HomeScreen::openHome(this); });
    column->addWidget(_dms);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(16 - overhang);
    auto* dividerBox = new QVBoxLayout(divider);
    dividerBox->setContentsMargins(20, 0, 20, overhang);
    dividerBox->addWidget(hairline(divider), 0, Qt::AlignVCenter);
    column->addWidget(divider);

    auto* inner = new QWidget;
    auto* innerBox = new QVBoxLayout(inner);
    innerBox->setContentsMargins(0, 0, 0, 0);
    innerBox->setSpacing(0);
    _servers = new KeyedList(Qt::Vertical, inner);
    _servers->boxLayout()->setSpacing(8 - overhang);
    innerBox->addWidget(_servers);
    innerBox->addStretch(1);
    QScrollArea* scroll = clearScrollArea(inner, this);
    scroll->setObjectName(QStringLiteral("server-rail-list"));
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll, 1);
    column->addSpacing(8);
    rebuildNow();
}

void ServerRail::rebuild() {
    const qint64 dms = _state.unreadDms();
    _dms->setState(_state.showingDms, dms, dms > 0);

    const std::optional<ServerDef> selected = _state.server();
    const QString selectedSlug = !_state.showingDms && selected ? selected->slug : QString();
    _servers->sync(
        _state.visibleServers(), [](const ServerDef& s) { return s.slug; },
        [this, &selectedSlug](const ServerDef& s) {
            auto* button = new _RailButton(QStringLiteral("rail-") + s.slug, s.name,
                                           QColor::fromRgba(s.color), s.initial, false, _servers);
            const QString slug = s.slug;
            connect(button, &_RailButton::clicked, this,
                    [this, slug] { HomeScreen::openServer(this, slug); });
            button->setState(s.slug == selectedSlug, _state.unreadInServer(s), false);
            return button;
        },
        [this, &selectedSlug](QWidget* w, const ServerDef& s) {
            auto* button = static_cast<_RailButton*>(w);
            button->setLabel(s.name);
            button->setState(s.slug == selectedSlug, _state.unreadInServer(s), false);
        });
}

void ServerRail::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor::fromRgba(palette::background));
}

}  // namespace zendrel
