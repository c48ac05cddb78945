#include "ui/chat/message_tile.h"

#include "state/app_state.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/composer.h"
#include "ui/chat/message_actions.h"
#include "ui/chat/message_html.h"
#include "ui/chat/message_html_view.h"
#include "ui/chat/reactions_row.h"
#include "ui/common/avatar.h"
#include "ui/common/badge_emblem.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/person_views.h"
#include "ui/common/util.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/hover_tint.h"
#include "ui/kit/icon.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/press_area.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/people/profile_card.h"
#include "ui/voice/call_panel.h"
#include "ui/voice/call_screen.h"
#include "voice/call_links.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStaticText>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
namespace zendrel {

namespace {

// A label that answers taps.
class TapFilter : public QObject {
public:
    TapFilter(QWidget* target, std::function<void()> onTap) : QObject(target), _onTap(onTap) {
        target->installEventFilter(this);
        target->setCursor(Qt::PointingHandCursor);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            _onTap();
            return true;
        }
        return false;
    }

private:
    std::function<void()> _onTap;
};

// A dim one-line label that keeps its text shaped: a QLabel lays its text out
// again at every paint, and the list paints the headers in view every frame.
class DimLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Shapes the text for the next paint, as a list does while idle.
    void paintAhead() {
        if (!plain()) return;
        shape();
        if (_prepared) return;
        _shaped.prepare(QTransform(), _font);
        _prepared = true;
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!plain()) {
            QLabel::paintEvent(event);
            return;
        }
        shape();
        QPainter p(this);
        p.setFont(_font);
        p.setPen(palette().color(foregroundRole()));
        const QRectF box = contentsRect();
        p.drawStaticText(QPointF(box.left(), box.top() + (box.height() - _lineHeight) / 2),
                         _shaped);
    }

private:
    QStaticText _shaped;
    QFont _font;
    qreal _lineHeight = 0;
    bool _prepared = false;

    bool plain() const {
        return textFormat() == Qt::PlainText && !wordWrap() && margin() == 0 && indent() <= 0 &&
               alignment() == (Qt::AlignLeft | Qt::AlignVCenter) &&
               layoutDirection() == Qt::LeftToRight;
    }
    void shape() {
        const QString shown = text();
        if (shown == _shaped.text() && font() == _font) return;
        _font = font();
        _shaped.setTextFormat(Qt::PlainText);
        // Laid out at its first paint (or ahead), for the painter's font and transform.
        _shaped.setText(shown);
        _prepared = false;
        const QFontMetricsF metrics(_font);
        // QLabel centres the line with the font's leading above it.
        _lineHeight = metrics.height() - metrics.leading();
    }
};

// A parked tile reads as hidden and without children, as a hidden one does,
// though the list keeps it shown out of the view.
class TileAccessible : public QAccessibleWidget {
public:
    explicit TileAccessible(MessageTile* tile) : QAccessibleWidget(tile) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (parked()) {
            state.invisible = true;
            state.offscreen = true;
            state.focusable = false;
        }
        return state;
    }
    int childCount() const override { return parked() ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override {
        return parked() ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return parked() ? -1 : QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        return parked() ? nullptr : QAccessibleWidget::childAt(x, y);
    }

private:
    bool parked() const { return static_cast<const MessageTile*>(widget())->parked(); }
};

QAccessibleInterface* tileAccessible(const QString& key, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (key == QLatin1String(MessageTile::staticMetaObject.className()))
        return new TileAccessible(static_cast<MessageTile*>(object));
    return nullptr;
}

// Registers once how screen readers see recycled tiles.
void installTileAccessible() {
    static const bool installed = (QAccessible::installFactory(tileAccessible), true);
    Q_UNUSED(installed);
}

// Whether the signed-in member sent it: their name shows in the accent colour.
bool ownSender(const AppState& state, qint64 sender) {
    return state.snapshot && state.snapshot->me.userId == sender;
}

// Where a message's text starts and ends in a tile, with or without a header.
constexpr int textLeft = 56;
constexpr int textRight = 16;

QLabel* dimLabel(const QString& text, bool italic, QWidget* parent) {
    auto* label = new DimLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    TextStyle style = monoStyle(11, rgba(palette::dim));
    style.font.setItalic(italic);
    style.applyTo(label);
    return label;
}

}  // namespace

bool sameShown(const Message& a, const Message& b) {
    return a.id == b.id && a.content == b.content && a.lastEdit == b.lastEdit &&
           a.flags == b.flags && a.reactions == b.reactions && a.senderName == b.senderName &&
           a.avatarUrl == b.avatarUrl;
}

MessageTile::MessageTile(const Message& message, bool continued, AppState& state, bool actions,
                         bool showTopic, QWidget* parent, MessageImages* images,
                         std::shared_ptr<MessageLayout> layout)
    : QWidget(parent),
      _message(message),
      _continued(continued),
      _state(state),
      _actions(actions),
      _showTopic(showTopic) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    installTileAccessible();

    auto* inner = new QWidget;
    RealBackend* backend = &state.backend;
    AppState* s = &state;
    QWidget* content;
    if (const std::optional<CallInvite> invite = parseCallInvite(message.content)) {
        content = new CallLine(state, invite->slug, message.senderName, invite->note);
    } else {
        const AbsoluteUrl absolute = [backend](const QString& p) { return backend->absolute(p); };
        if (!layout)
            layout = std::make_shared<MessageLayout>(
                std::make_shared<const MessageDoc>(MessageDoc::build(message.content, absolute)));
        _html = new MessageHtml(
            std::move(layout), absolute,
            [backend](const QString& u) { return backend->imageHeaders(u); },
            [this, s](qint64 id) { showRepliedMessage(this, *s, id); },
            [this, s](const QString& room) { joinAndOpen(this, *s, room); });
        if (images) _html->setImages(images);
        content = _html;
    }
    _reactions = new ReactionsRow(message, state);

    if (continued) {
        auto* column = new QVBoxLayout(inner);
        column->setContentsMargins(textLeft, 2, textRight, 2);
        column->setSpacing(0);
        column->addWidget(content);
        _edited = dimLabel(QStringLiteral("(edited)"), false, inner);
        column->addWidget(_edited);
        column->addWidget(_reactions);
    } else {
        auto* row = new QHBoxLayout(inner);
        // 8 + the avatar's column (36) + 12: the text starts at textLeft here too.
        row->setContentsMargins(8, 12, textRight, 2);
        row->setSpacing(12);
        auto* avatarColumn = new QVBoxLayout;
        avatarColumn->setContentsMargins(2, 2, 2, 0);
        _avatar = new Avatar(message.senderName, message.avatarUrl, state, 32, inner);
        new TapFilter(_avatar, [this, s] { showProfile(this, *s, _message.senderId); });
        avatarColumn->addWidget(_avatar);
        avatarColumn->addStretch(1);
        row->addLayout(avatarColumn);

        _column = new QVBoxLayout;
        _column->setSpacing(2);
        _column->addWidget(content);
        _column->addWidget(_reactions);
        row->addLayout(_column, 1);
    }

    _tint = new HoverTint(inner, this);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(_tint);
    showPerson(message);
    if (actions) watch(this);
}

bool MessageTile::canShow(const Message& message, bool continued) const {
    return _html && continued == _continued && !parseCallInvite(message.content);
}

bool MessageTile::keepsHeader(const Message& message) const {
    if (_continued) return true;
    return _header && _headerKey.sender == message.senderId &&
           _headerKey.name == message.senderName &&
           _headerKey.edited == message.lastEdit.has_value() &&
           _headerKey.starred == message.starred();
}

void MessageTile::bind(const Message& message, std::shared_ptr<MessageLayout> kept) {
    _hold.reset();
    // Bound ahead to this very message: its parts and sizes hold, only the keys
    // that parking took come back.
    const bool again = message.id == _message.id && kept.get() == &_html->messageLayout() &&
                       sameShown(message, _message) && message.timestamp == _message.timestamp &&
                       !personChanged();
    _message = message;
    _html->setMessageLayout(std::move(kept));
    _reactions->setMessage(message);
    if (_avatar && !again) _avatar->setPerson(message.senderName, message.avatarUrl);
    showPerson(message);
    if (again) return;
    if (_actions) watch(this);
    forgetSizes();
    update();
}

// Sizes asked before a change are stale all the way up: each layout item keeps
// the heights it was asked for, by width.
void MessageTile::forgetSizes() {
    for (QWidget* w = _html; w && w != this; w = w->parentWidget()) w->updateGeometry();
    if (_reactions) _reactions->updateGeometry();
    if (_header) _header->updateGeometry();
    for (QLayout* l : findChildren<QLayout*>()) l->invalidate();
    layout()->invalidate();
    _hfwWidth = -1;
}

void MessageTile::refit() {
    if (_html) _html->relayout();
    forgetSizes();
}

void MessageTile::refreshTime() {
    if (!_time) return;
    const QString label = timeLabel(_message.timestamp, _state.clock.nowMs());
    if (label == _time->text()) return;
    _time->setText(label);
    forgetSizes();
}

void MessageTile::paintAhead(qreal dpr) {
    if (_avatar) _avatar->paintAhead(dpr);
    // Laid out or not yet, a name in a header is as wide as it asks to be.
    if (_name) _name->paintAhead(_name->sizeHint(), dpr);
    if (_time) static_cast<DimLabel*>(_time)->paintAhead();
    _reactions->paintAhead(dpr);
}

bool MessageTile::event(QEvent* event) {
    // A part changed its size after the tile was measured: the layouts below
    // have taken the change by now (they are told first), so the list can
    // measure the tile again.
    if (event->type() == QEvent::LayoutRequest) {
        _hfwWidth = -1;
        if (sizeChanged) sizeChanged();
    }
    return QWidget::event(event);
}

void MessageTile::park() {
    // A spare answers to no message's keys.
    _hold.reset();
    setObjectName(QString());
    if (_avatar) _avatar->setObjectName(QString());
    _reactions->park();
    // Moved away rather than hidden, it hears of no pointer leaving it: a tint
    // kept would show wherever it is placed next.
    if (_tint->hovered()) {
        QEvent left(QEvent::Leave);
        QCoreApplication::sendEvent(_tint, &left);
    }
    if (_parked) return;
    _parked = true;
    QAccessibleEvent gone(this, QAccessible::ObjectHide);
    QAccessible::updateAccessibility(&gone);
}

void MessageTile::unpark() {
    if (!_parked) return;
    _parked = false;
    QAccessibleEvent back(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&back);
}

// The parts that follow the sender and the message's marks: key, header, "(edited)".
void MessageTile::showPerson(const Message& message) {
    if (_actions) setObjectName(QStringLiteral("msg-") + QString::number(message.id));
    setProperty("itemKey", message.id);
    const qint64 sender = message.senderId;
    const auto style = _state.nameStyles.constFind(sender);
    std::optional<NameStyle> nameStyle =
        style != _state.nameStyles.cend() ? std::optional(*style) : std::nullopt;
    QList<MemberBadge> badges = _state.badges.value(sender);
    const auto role = _state.staffRoles.constFind(sender);
    std::optional<QString> staffRole =
        role != _state.staffRoles.cend() ? std::optional(*role) : std::nullopt;
    const bool lookChanged =
        nameStyle != _nameStyle || badges != _badges || staffRole != _staffRole;
    _nameStyle = std::move(nameStyle);
    _badges = std::move(badges);
    _staffRole = std::move(staffRole);
    const bool edited = message.lastEdit.has_value();
    if (_continued) {
        _edited->setVisible(edited);
        return;
    }
    _avatar->setObjectName(QStringLiteral("avatar-") + QString::number(message.id));
    HeaderKey key{sender, message.senderName,
                  _showTopic && !message.isDm ? message.topic : QString(), edited,
                  message.starred()};
    if (!_header || key != _headerKey || lookChanged) {
        // Another sender with the same marks (rank, badges, role) keeps the header: only the
        // name changes, and recycled tiles make no widgets for it.
        const bool nameOnly = _header && !lookChanged && key.topic == _headerKey.topic &&
                              key.edited == _headerKey.edited &&
                              key.starred == _headerKey.starred &&
                              ownSender(_state, key.sender) == ownSender(_state, _headerKey.sender);
        _headerKey = std::move(key);
        if (nameOnly)
            _name->setPerson(sender, message.senderName);
        else
            buildHeader(message);
    }
    _time->setText(timeLabel(message.timestamp, _state.clock.nowMs()));
}

void MessageTile::buildHeader(const Message& message) {
    if (_header) {
        _column->removeWidget(_header);
        _header->hide();
        _header->deleteLater();
    }
    AppState* s = &_state;
    _header = new QWidget;
    _header->setObjectName(QStringLiteral("tile-header"));
    auto* flow = new FlowLayout(_header, 8, 2);
    flow->setContentsMargins(0, 0, 0, 0);
    const qint64 sender = message.senderId;
    const TextStyle nameStyle{faceFont(outfitFamilies, 14.5, QFont::DemiBold),
                              rgba(ownSender(_state, sender) ? palette::accent : palette::text)};
    _name = new StyledName(sender, message.senderName, _state, nameStyle, _header);
    _name->setObjectName(QStringLiteral("tile-name"));
    new TapFilter(_name, [this, s] { showProfile(this, *s, _message.senderId); });
    flow->addWidget(_name);
    if (_nameStyle) flow->addWidget(new RankBadge(*_nameStyle, _header));
    for (const MemberBadge& badge : std::as_const(_badges))
        flow->addWidget(new BadgeMark(badge, 15, _header));
    if (!_headerKey.topic.isEmpty()) flow->addWidget(new TopicPill(message.topic, _header));
    _time = dimLabel(QString(), false, _header);
    _time->setObjectName(QStringLiteral("tile-time"));
    flow->addWidget(_time);
    if (_headerKey.edited) flow->addWidget(dimLabel(QStringLiteral("(edited)"), true, _header));
    if (_headerKey.starred) {
        auto* pin = new Icon(QStringLiteral("push_pin"), 14, rgba(palette::gold), _header);
        pin->setObjectName(QStringLiteral("tile-pin"));
        flow->addWidget(pin);
    }
    _column->insertWidget(0, _header);
    // Put into a shown tile, a new part would show only after this turn of
    // the event loop, and a height asked before then would leave it out.
    _header->show();
}

MessageTile::~MessageTile() = default;

bool MessageTile::personChanged() const {
    const qint64 sender = _message.senderId;
    const auto style = _state.nameStyles.constFind(sender);
    const auto role = _state.staffRoles.constFind(sender);
    return (style == _state.nameStyles.cend() ? std::optional<NameStyle>()
                                              : std::optional(*style)) != _nameStyle ||
           _state.badges.value(sender) != _badges ||
           (role == _state.staffRoles.cend() ? std::optional<QString>() : std::optional(*role)) !=
               _staffRole;
}

void MessageTile::watch(QWidget* w) {
    for (QWidget* child : w->findChildren<QWidget*>()) child->installEventFilter(this);
    w->installEventFilter(this);
}

int MessageTile::heightAt(int width) const {
    if (width != _hfwWidth) {
        _hfwWidth = width;
        if (_html) _html->expectWidth(width - textLeft - textRight);
        _hfwHeight = layout()->totalHeightForWidth(width);
    }
    return _hfwHeight;
}

int MessageTile::heightForWidth(int width) const {
    return heightAt(width);
}

void MessageTile::openActions() {
    _hold.reset();
    if (contextHook && contextHook(QCursor::pos())) return;
    showMessageActions(this, _state, _message);
}

bool MessageTile::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::ContextMenu:
            openActions();
            return true;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                _pressAt = e->globalPosition().toPoint();
                QPointer<MessageTile> self(this);
                _hold = _state.clock.singleShot(PressArea::longPressMs, [self] {
                    if (!self) return;
                    self->_hold.reset();
                    self->showMessageActionsNow();
                });
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (_hold &&
                (e->globalPosition().toPoint() - _pressAt).manhattanLength() > PressArea::slop)
                _hold.reset();
            break;
        }
        case QEvent::MouseButtonRelease:
            _hold.reset();
            break;
        default:
            break;
    }
    return false;
}

void MessageTile::showMessageActionsNow() {
    showMessageActions(this, _state, _message);
}

void MessageTile::contextMenuEvent(QContextMenuEvent* event) {
    if (_actions) openActions();
    event->accept();
}

void MessageTile::hideEvent(QHideEvent* event) {
    // A press held on a tile that scrolled away opens nothing.
    _hold.reset();
    QWidget::hideEvent(event);
}

void MessageTile::paintEvent(QPaintEvent*) {
    if (_message.mentionsMe()) QPainter(this).fillRect(rect(), themeColor(palette::gold, 0.07));
}

}  // namespace zendrel
