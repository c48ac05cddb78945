#include "ui/stand_ins.h"

#include "ui/home_screen.h"
#include "ui/kit/icon.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/toast_host.h"
#include "ui/pages.h"
#include "ui/root.h"
#include "ui/theme.h"
#include "ui/titled_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zendrel {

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
        p.drawText(QRectF(text.right() - w, text.top(), w, text.height()), Qt::AlignVCenter, shown);
        text.setRight(text.right() - w - 8);
    }
    const QFont font = faceFont(outfitFamilies, 15, QFont::Medium);
    p.setFont(font);
    p.setPen(muted);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(_room.label(), Qt::ElideRight, int(text.width())));
}

// ---- Around the conversation view ------------------------------------------------------

Composer::Composer(Narrow narrow, QWidget* parent) : QWidget(parent), _narrow(std::move(narrow)) {
    setObjectName(QStringLiteral("composer-") + _narrow.key());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 16);
    auto* field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("composer-field"));
    field->setPlaceholderText(QStringLiteral("Message"));
    field->setEnabled(false);
    row->addWidget(field);
}

QCoro::Task<> showMessageActions(QWidget* context, AppState&, Message message) {
    _toast(context, QStringLiteral("Actions of message %1").arg(message.id));
    co_return;
}

CallLine::CallLine(const QString& room, const QString& senderName, const QString& note,
                   QWidget* parent)
    : QWidget(parent), _room(room) {
    setObjectName(QStringLiteral("call-line"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    auto* label = new QLabel(
        senderName + QStringLiteral(" started a call") +
            (note.isEmpty() ? QString() : QStringLiteral(": ") + note),
        this);
    label->setTextFormat(Qt::PlainText);
    TextStyle{faceFont(outfitFamilies, 13.5), QColor::fromRgba(palette::muted)}.applyTo(label);
    row->addWidget(label);
}

QCoro::Task<> joinAndOpen(QWidget* context, AppState& state, QString room) {
    QPointer<QWidget> guard(context);
    const std::optional<QString> error = co_await state.joinVoice(room);
    if (error && guard) _toast(guard, *error);
}

OngoingCallBanner::OngoingCallBanner(Narrow, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ongoing-call-banner"));
    setFixedHeight(0);
}

LfgBanner::LfgBanner(const QString&, const QString&, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lfg-banner"));
    setFixedHeight(0);
}

// ---- Around the chat header --------------------------------------------------------------

QCoro::Task<> callDm(QWidget* context, AppState& state, DmNarrow dm) {
    QPointer<QWidget> guard(context);
    const std::optional<QString> error = co_await state.callIn(dm);
    if (error && guard) _toast(guard, *error);
}

QCoro::Task<> addPeopleToDm(QWidget* context, AppState&, DmNarrow) {
    auto* page = new TitledPage(QStringLiteral("Add people"));
    page->setObjectName(QStringLiteral("add-people-picker"));
    co_await openPage(context, page);
}

QCoro::Task<> showPins(QWidget* context, Narrow) {
    _toast(context, QStringLiteral("Pinned messages"));
    co_return;
}

QCoro::Task<std::optional<Narrow>> openSearchScreen(QWidget* context, Narrow) {
    auto* page = new TitledPage(QStringLiteral("Search"));
    page->setObjectName(QStringLiteral("search-screen"));
    co_await openPage(context, page);
    co_return std::nullopt;
}


HeaderSearch::HeaderSearch(Narrow narrow, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("header-search"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("header-search-field"));
    field->setPlaceholderText(QStringLiteral("Search"));
    field->setFixedWidth(200);
    row->addWidget(field);
    connect(field, &QLineEdit::returnPressed, this, [this, field, narrow] {
        const QString query = field->text().trimmed();
        if (!query.isEmpty()) AppScope::read(this).openSideSearch(query, narrow);
    });
}

SearchPanel::SearchPanel(std::function<void(Narrow)> onOpen, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _onOpen(std::move(onOpen)) {
    setObjectName(QStringLiteral("search-panel"));
    auto* column = new QVBoxLayout(this);
    _label = new QLabel(this);
    _label->setTextFormat(Qt::PlainText);
    column->addWidget(_label);
    column->addStretch(1);
    rebuildNow();
}

void SearchPanel::rebuild() {
    _label->setText(AppScope::read(this).sideSearch.value_or(QString()));
}

// ---- Profile card and direct conversations ----------------------------------------------

QCoro::Task<> showProfile(QWidget* context, AppState& state, qint64 userId) {
    auto* page = new TitledPage(state.nameOf(userId), nullptr, context);
    page->setObjectName(QStringLiteral("profile-card"));
    page->setProperty("userId", userId);
    QWidget* const shown = page;
    co_await openPage(context, shown);
}

QCoro::Task<> openDmWith(QWidget* context, AppState&, qint64 userId) {
    const Narrow narrow = DmNarrow(QList<qint64>{userId});
    co_await HomeScreen::openChat(context, narrow);
}

// ---- Screens of other families --------------------------------------------------------------

namespace {

QWidget* titledStandIn(const QString& key, const QString& title, QWidget* parent) {
    auto* page = new TitledPage(title, nullptr, parent);
    page->setObjectName(key);
    return page;
}

}  // namespace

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
