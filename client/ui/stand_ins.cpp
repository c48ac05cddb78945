/*
 * Supplies small widgets, pages and coroutines for calls, voice channels and linked accounts,
 * several of them no more than a titled page with an object name to find it by. CallWatcher builds
 * on _PassThrough, wrapping a child and turning the state's notices into toasts. The coroutines
 * that open a page directly use context before they suspend, while callDm waits on the state first
 * and so has to check that its widget is still shown.
 */
#include "ui/stand_ins.h"

#include "ui/call_screen.h"
#include "ui/home_screen.h"
#include "ui/kit/frame.h"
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

// Adding the child to the layout makes this widget its parent and so its owner. A null child is
// allowed and leaves the view empty.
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
    // With this as the receiver, the connection ends with the watcher and no toast is asked for on
    // a destroyed widget.
    connect(&state.notices(), &TextBroadcast::text, this,
            [this](const QString& text) { _toast(this, text); });
}

// ---- VoiceRoomTile ------------------------------------------------------------------------------

VoiceRoomTile::VoiceRoomTile(const ServerDef& server, const VoiceRoom& room, QWidget* parent)
    : QWidget(parent), _server(server), _room(room) {
    setObjectName(QStringLiteral("voice-") + room.room);
    setFixedHeight(36);
}

// Equal data returns early and costs no repaint. The object name keeps the room id given to the
// constructor, so a tile should stay with one room and take just that room's newer data.
void VoiceRoomTile::setRoom(const VoiceRoom& room) {
    if (room == _room) return;
    _room = room;
    update();
}

// A live count wins whenever it is set, even at 0: live 0 with presence 3 gives 0. The presence
// count is used when there is no live count.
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
        // The count is drawn first so that the label can give up its width plus a gap of 8. In a
        // tile 200 wide the text runs from 46 to 182; a count 14 wide moves the right end to 160
        // and leaves the label 114 before it is elided.
        text.setRight(text.right() - w - 8);
    }
    const QFont font = faceFont(outfitFamilies, 15, QFont::Medium);
    p.setFont(font);
    p.setPen(muted);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(_room.label(), Qt::ElideRight, int(text.width())));
}

// ---- Around the conversation view ------------------------------------------------------

LfgBanner::LfgBanner(const QString&, const QString&, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lfg-banner"));
    // No height means nothing to see, yet the banner can be placed in a layout and found by name.
    setFixedHeight(0);
}

// ---- Around the chat header --------------------------------------------------------------

QCoro::Task<> callDm(QWidget* context, AppState& state, DmNarrow dm) {
    QPointer<QWidget> guard(context);
    const std::optional<QString> error = co_await state.callIn(dm);
    // Asked before either outcome is shown: if the widget has gone during the wait, an error is
    // dropped as well and no call screen opens.
    if (!stillShown(guard)) co_return;
    if (error) {
        _toast(guard, *error);
        co_return;
    }
    co_await openCallScreen(guard);
}

// ---- Around the call -----------------------------------------------------------------

QCoro::Task<> showVoicePersonSheet(QWidget* context, AppState&, QString name,
                                   std::optional<CallPeer>, std::optional<VoiceRoom>, bool,
                                   std::optional<qint64> userId) {
    auto* page = new TitledPage(name, nullptr, context);
    // The id keeps two people with the same name apart; the name serves when no id is known.
    page->setObjectName(QStringLiteral("voice-sheet-") +
                        (userId ? QString::number(*userId) : name));
    co_await openPage(context, page);
}

QCoro::Task<> inviteToCall(QWidget* context, AppState& state) {
    // With no call there is nothing to invite to, so it ends at once without opening a page.
    if (!state.call) co_return;
    auto* page = new TitledPage(QStringLiteral("Invite people to your call"), nullptr, context);
    page->setObjectName(QStringLiteral("call-invite-picker"));
    co_await openPage(context, page);
}

// ---- Screens of other families --------------------------------------------------------------

namespace {

QWidget* titledStandIn(const QString& key, const QString& title, QWidget* parent) {
    auto* page = new TitledPage(title, nullptr, parent);
    page->setObjectName(key);
    return page;
}

}  // namespace

// Hands the page back unopened, unlike the coroutines above, which open theirs themselves.
QWidget* linkedAccountsScreen(QWidget* parent) {
    return titledStandIn(QStringLiteral("linked-accounts"), QStringLiteral("Linked accounts"),
                         parent);
}

}  // namespace zendrel
