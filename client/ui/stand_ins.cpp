#include "ui/stand_ins.h"

#include "ui/kit/icon.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/toast_host.h"
#include "ui/root.h"
#include "ui/theme.h"
#include "ui/titled_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zendrel {

DesktopState::DesktopState(AppState& state, WindowsShell* shell, QObject* parent)
    : QObject(parent), state(state), shell(shell) {
    state.desktop = true;
}

QCoro::Task<> DesktopState::load() {
    co_return;
}

DesktopScope::DesktopScope(DesktopState& desktop, QWidget* child, QWidget* parent)
    : QWidget(parent), _desktop(desktop) {
    setObjectName(QStringLiteral("desktop-scope"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

DesktopState* DesktopScope::maybeOf(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* scope = qobject_cast<const DesktopScope*>(w)) return &scope->_desktop;
    }
    return nullptr;
}

_PassThrough::_PassThrough(const QString& key, QWidget* child, QWidget* parent)
    : QWidget(parent), _child(child) {
    setObjectName(key);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

CallWatcher::CallWatcher(AppState& state, QWidget* child, QWidget* parent)
    : _PassThrough(QStringLiteral("call-watcher"), child, parent) {
    connect(&state.notices(), &TextBroadcast::text, this,
            [this](const QString& text) { _toast(this, text); });
}

// ---- CallPanel ------------------------------------------------------------------------

namespace {

// The grip along the panel's lower edge.
class Grip : public QWidget {
public:
    Grip(std::function<void(qreal)> onDrag, std::function<void()> onDragEnd, QWidget* parent)
        : QWidget(parent), _onDrag(std::move(onDrag)), _onDragEnd(std::move(onDragEnd)) {
        setObjectName(QStringLiteral("call-panel-grip"));
        setCursor(Qt::SizeVerCursor);
        setFixedHeight(10);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { _last = e->globalPosition().y(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!(e->buttons() & Qt::LeftButton)) return;
        const qreal y = e->globalPosition().y();
        if (_onDrag) _onDrag(y - _last);
        _last = y;
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (_onDragEnd) _onDragEnd();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(palette::dim));
        p.drawRoundedRect(QRectF(width() / 2.0 - 20, 4, 40, 3), 1.5, 1.5);
    }

private:
    std::function<void(qreal)> _onDrag;
    std::function<void()> _onDragEnd;
    qreal _last = 0;
};

}  // namespace

CallPanel::CallPanel(bool narrowOpen, std::function<void(qreal)> onDrag,
                     std::function<void()> onDragEnd, QWidget* parent)
    : QWidget(parent),
      _narrowOpen(narrowOpen),
      _onDrag(std::move(onDrag)),
      _onDragEnd(std::move(onDragEnd)) {
    setObjectName(QStringLiteral("call-panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("call-panel-label"));
    _label->setAlignment(Qt::AlignCenter);
    serifStyle(1.2, 15, QColor::fromRgba(palette::text)).applyTo(_label);
    column->addWidget(_label, 1);
    column->addWidget(new Grip(_onDrag, _onDragEnd, this));
}

void CallPanel::setLabel(const QString& label) {
    _label->setText(label);
}

void CallPanel::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor::fromRgba(palette::surface));
}

// ---- _ChatArea ----------------------------------------------------------------------------

namespace {

// The title of a conversation as its header shows it.
TextStyle chatTitleStyle() {
    return serifStyle(0.8, 15, QColor::fromRgba(palette::text), QFont::DemiBold);
}

}  // namespace

_ChatArea::_ChatArea(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    setObjectName(QStringLiteral("chat-area"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _column = new QWidget(this);
    auto* column = new QVBoxLayout(_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(_column);
    header->setFixedHeight(56);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 20, 0);
    _title = new QLabel(header);
    _title->setObjectName(QStringLiteral("chat-title"));
    chatTitleStyle().applyTo(_title);
    row->addWidget(_title);
    column->addWidget(header);
    column->addWidget(hairline(_column));
    column->addStretch(1);
    outer->addWidget(_column);
    rebuildNow();
}

void _ChatArea::rebuild() {
    const std::optional<QString> title = _state.titleOf(_state.narrow);
    _column->setVisible(title.has_value());
    _column->setObjectName(_state.narrow ? QStringLiteral("chat-") + _state.narrow->key()
                                         : QString());
    _title->setText(title.value_or(QString()));
}

// ---- ChatScreen ----------------------------------------------------------------------------

ChatScreen::ChatScreen(Narrow narrow, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _narrow(std::move(narrow)) {
    setObjectName(QStringLiteral("chat-screen"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    _page = new TitledPage(QString(), nullptr, this);
    box->addWidget(_page);
    rebuildNow();
}

void ChatScreen::rebuild() {
    _page->setTitle(_state.titleOf(_narrow).value_or(QString()));
}

// ---- VoiceRoomTile ------------------------------------------------------------------------------

VoiceRoomTile::VoiceRoomTile(const ServerDef& server, const VoiceRoom& room, QWidget* parent)
    : QWidget(parent), _server(server), _room(room) {
    setObjectName(QStringLiteral("voice-") + room.room);
    setFixedHeight(36);
}

void VoiceRoomTile::setRoom(const VoiceRoom& room) {
    if (room == _room) return;
    _room = room;
    update();
}

qint64 VoiceRoomTile::people() const {
    return _room.liveCount.value_or(_room.presenceCount);
}

void VoiceRoomTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box = QRectF(rect()).adjusted(8, 0, -8, 0);
    const QColor muted = QColor::fromRgba(palette::muted);
    p.drawPixmap(QPointF(box.left() + 10, box.center().y() - 10),
                 Icon::pixmap(QStringLiteral("volume_up"), 20, QColor::fromRgba(palette::dim),
                              devicePixelRatioF()));
    QRectF text = box.adjusted(38, 0, -10, 0);
    const qint64 n = people();
    if (n > 0) {
        const TextStyle count = monoStyle(11, muted);
        p.setFont(count.font);
        p.setPen(count.color);
        const QString shown = QString::number(n);
        const int w = QFontMetrics(count.font).horizontalAdvance(shown);
        p.drawText(QRectF(text.right() - w, text.top(), w, text.height()), Qt::AlignVCenter,
                   shown);
        text.setRight(text.right() - w - 8);
    }
    const QFont font = faceFont(outfitFamilies, 15, QFont::Medium);
    p.setFont(font);
    p.setPen(muted);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(_room.label(), Qt::ElideRight, int(text.width())));
}

// ---- Screens of other families --------------------------------------------------------------

namespace {

QWidget* titledStandIn(const QString& key, const QString& title, QWidget* parent) {
    auto* page = new TitledPage(title, nullptr, parent);
    page->setObjectName(key);
    return page;
}

}  // namespace

QWidget* moderationScreen(QWidget* parent) {
    return titledStandIn(QStringLiteral("moderation-screen"), QStringLiteral("Moderation"), parent);
}

QWidget* keybindsPage(QWidget* parent) {
    return titledStandIn(QStringLiteral("keybinds-page"), QStringLiteral("Keybinds"), parent);
}

QWidget* linkedAccountsScreen(QWidget* parent) {
    return titledStandIn(QStringLiteral("linked-accounts"), QStringLiteral("Linked accounts"),
                         parent);
}

QWidget* desktopSection(const QString&, DesktopState&, QWidget*) {
    return nullptr;
}

}  // namespace zendrel
