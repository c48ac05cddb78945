#include "ui/chat/chat_view.h"

#include "data/emoji_data.h"
#include "data/heap.h"
#include "desktop/desktop_scope.h"
#include "state/app_state.h"
#include "ui/chat/composer.h"
#include "ui/chat/message_actions.h"
#include "ui/chat/message_html.h"
#include "ui/chat/message_html_view.h"
#include "ui/common/app_scope.h"
#include "ui/common/avatar.h"
#include "ui/common/badge_emblem.h"
#include "ui/common/emoji_picker.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/person_views.h"
#include "ui/common/util.h"
#include "ui/community/lfg_screen.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/hover_tint.h"
#include "ui/kit/icon.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/press_area.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/people/profile_card.h"
#include "ui/settings/problems_page.h"
#include "ui/voice/call_panel.h"
#include "ui/voice/call_screen.h"
#include "voice/call_links.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStaticText>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zendrel {

namespace {

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// ---- Rules ------------------------------------------------------------------------------

QString timeLabel(qint64 seconds, qint64 nowMs) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds);
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs).date();
    const QString clock = at.toString(QStringLiteral("HH:mm"));
    const QDate day = at.date();
    if (day == today) return clock;
    QString label = QString::number(day.day()) + u' ' + QLatin1String(months[day.month() - 1]);
    if (day.year() != today.year()) label += u' ' + QString::number(day.year());
    return label + QStringLiteral(", ") + clock;
}

QString timeLabel(qint64 seconds) {
    return timeLabel(seconds, QDateTime::currentMSecsSinceEpoch());
}

QString typingLine(const QStringList& names) {
    if (names.isEmpty()) return {};
    if (names.size() == 1) return names.first() + QStringLiteral(" is typing…");
    return names.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(" are typing…");
}

bool continuesFrom(const Message& message, const Message* older) {
    return older && older->senderId == message.senderId &&
           message.timestamp - older->timestamp < 300;
}

QString reactionGlyph(const ReactionGroup& group) {
    if (group.type == QLatin1String("unicode_emoji") && !group.code.isEmpty()) {
        QString glyph;
        bool ok = true;
        for (const QString& part : group.code.split(u'-')) {
            bool read = false;
            const uint cp = part.toUInt(&read, 16);
            if (!read || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                ok = false;
                break;
            }
            glyph += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        }
        if (ok) return glyph;
    }
    if (const EmojiInfo* emoji = emojiByName(group.name)) return emoji->char_();
    return u':' + group.name + u':';
}

void TextNotifier::set(const QString& value) {
    if (value == _value) return;
    _value = value;
    Q_EMIT valueChanged(_value);
}

TextNotifier& chatSelection() {
    static TextNotifier* notifier = new TextNotifier(QCoreApplication::instance());
    return *notifier;
}

// ---- Replied-message dialog -----------------------------------------------------------------

namespace {

class RepliedBody : public QWidget {
public:
    RepliedBody(AppState& state, const std::optional<Message>& found) {
        setObjectName(QStringLiteral("replied-dialog"));
        setMinimumWidth(360);
        setMaximumWidth(560);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, rgba(palette::surface));
        setPalette(pal);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(24, 22, 24, 16);
        box->setSpacing(12);
        auto* title = new QLabel(found ? found->senderName : QStringLiteral("Message"), this);
        title->setObjectName(QStringLiteral("replied-title"));
        title->setTextFormat(Qt::PlainText);
        title->setFont(faceFont(outfitFamilies, 18, QFont::Bold));
        box->addWidget(title);
        QWidget* content;
        if (found) {
            RealBackend* backend = &state.backend;
            content = new MessageHtml(
                found->content, [backend](const QString& p) { return backend->absolute(p); },
                [backend](const QString& u) { return backend->imageHeaders(u); });
        } else {
            auto* label = new QLabel(QStringLiteral("That message isn't loaded here."));
            label->setWordWrap(true);
            content = label;
        }
        content->setObjectName(QStringLiteral("replied-content"));
        box->addWidget(clearScrollArea(content, this), 1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* close = new QPushButton(QStringLiteral("Close"), this);
        close->setObjectName(QStringLiteral("replied-close"));
        close->setProperty("kind", "text");
        connect(close, &QPushButton::clicked, this, [this] { closeSheet(this); });
        row->addWidget(close);
        box->addLayout(row);
    }
};

}  // namespace

void showRepliedMessage(QWidget* context, AppState& state, qint64 messageId) {
    std::optional<Message> found;
    for (auto it = state.messages.cbegin(); it != state.messages.cend() && !found; ++it) {
        // Ids ascend within a conversation.
        const QList<Message>& list = it.value();
        const auto at = std::lower_bound(list.cbegin(), list.cend(), messageId,
                                         [](const Message& m, qint64 id) { return m.id < id; });
        if (at != list.cend() && at->id == messageId) found = *at;
    }
    showDialog(context, new RepliedBody(state, found));
}

// ---- Reactions ---------------------------------------------------------------------------

namespace {

// The glyph is drawn from its kept picture, the count as text: a colour
// emoji drawn as text is decoded again at every measure and paint.
class ReactionChip : public QAbstractButton {
public:
    static constexpr qreal glyphSize = 13;

    explicit ReactionChip(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFont(faceFont(outfitFamilies, glyphSize));
    }
    // The side of an organisation's emoji picture.
    static constexpr qreal pictureSide = 18;

    // A chip shown again for another group keeps the widget. pictureUrl is the
    // picture of an organisation's emoji, drawn in place of the glyph once it
    // has loaded.
    void setGroup(const QString& glyph, int count, bool mine, const QString& pictureUrl = {},
                  const QImage& picture = {}) {
        const QString counted = u' ' + QString::number(count);
        if (glyph != _glyph || counted != _count || pictureUrl != _url ||
            picture.isNull() != _picture.isNull()) {
            _glyph = glyph;
            _count = counted;
            _url = pictureUrl;
            _picture = picture;
            setText(glyph + counted);
            _width = -1;
            _drawn = QPixmap();
            updateGeometry();
        }
        if (mine != _mine) _drawn = QPixmap();
        _mine = mine;
        update();
    }
    const QString& pictureUrl() const { return _url; }
    void setPicture(const QImage& picture) {
        _picture = picture;
        _width = -1;
        _drawn = QPixmap();
        updateGeometry();
        update();
    }
    bool showsPicture() const { return !_picture.isNull(); }
    bool mine() const { return _mine; }
    QSize sizeHint() const override {
        if (_width < 0)
            _width =
                int(std::ceil(glyphWidth() + QFontMetricsF(font()).horizontalAdvance(_count))) + 16;
        return {_width, 26};
    }

    // Draws the chip at its size hint for the next paint, as a list does
    // while idle for tiles bound ahead.
    void paintAhead(qreal dpr) { drawAt(sizeHint(), dpr); }

protected:
    // Kept as a picture: the rounded box and the count's text cost far more
    // to draw than the picture, and a list draws every chip in view each frame it moves.
    void paintEvent(QPaintEvent*) override {
        drawAt(size(), devicePixelRatioF());
        QPainter(this).drawPixmap(QPointF(0, 0), _drawn);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
            event->type() == QEvent::FontChange)
            _drawn = QPixmap();
        QAbstractButton::changeEvent(event);
    }

private:
    QString _glyph;
    QString _count;
    QString _url;
    QImage _picture;
    QPixmap _drawn;

    qreal glyphWidth() const {
        return _picture.isNull() ? emojiPicture(_glyph, glyphSize).size.width() : pictureSide;
    }

    void drawAt(const QSize& side, qreal dpr) {
        if (side.isEmpty()) return;
        if (!_drawn.isNull() && _drawn.devicePixelRatio() == dpr &&
            _drawn.deviceIndependentSize().toSize() == side)
            return;
        _drawn = QPixmap((QSizeF(side) * dpr).toSize());
        _drawn.setDevicePixelRatio(dpr);
        _drawn.fill(Qt::transparent);
        QPainter p(&_drawn);
        draw(p, side);
    }

    void draw(QPainter& p, const QSize& side) const {
        const int width = side.width(), height = side.height();
        p.setFont(font());
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(QPointF(0, 0), QSizeF(side)).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(_mine ? rgba(palette::accent) : themeColor(palette::dim, 0.5), 1));
        p.setBrush(_mine ? themeColor(palette::deepGreen, 0.45) : rgba(palette::bar));
        p.drawRoundedRect(box, 12, 12);
        const qreal countWidth = QFontMetricsF(font()).horizontalAdvance(_count);
        const qreal glyphW = glyphWidth();
        const qreal left = (width - glyphW - countWidth) / 2;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!_picture.isNull()) {
            const QSizeF shown = QSizeF(_picture.size())
                                     .scaled(QSizeF(pictureSide, pictureSide), Qt::KeepAspectRatio);
            p.drawImage(
                QRectF(QPointF(left + (glyphW - shown.width()) / 2, (height - shown.height()) / 2),
                       shown),
                _picture);
        } else {
            const EmojiPicture& glyph = emojiPicture(_glyph, glyphSize);
            p.drawImage(QPointF(left, (height - glyph.size.height()) / 2), glyph.image);
        }
        p.setPen(rgba(palette::text));
        p.drawText(QRectF(left + glyphW, 0, countWidth + 1, height),
                   Qt::AlignLeft | Qt::AlignVCenter, _count);
    }

    bool _mine = false;
    mutable int _width = -1;
};

// Where chips left over wait, out of the row.
constexpr int parkedChipX = -(1 << 20);

// The row's chips for screen readers: those left over are no one's to read.
class RowAccessible : public QAccessibleWidget {
public:
    explicit RowAccessible(ReactionsRow* row) : QAccessibleWidget(row) {}
    int childCount() const override { return int(children().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> shown = children();
        return index >= 0 && index < shown.size()
                   ? QAccessible::queryAccessibleInterface(shown[index])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        return int(children().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    QList<QWidget*> children() const {
        const auto* row = static_cast<const ReactionsRow*>(widget());
        QList<QWidget*> out;
        for (QObject* o : row->QObject::children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && !w->isWindow() && !row->idle(w)) out.append(w);
        }
        return out;
    }
};

// Registers once how screen readers see recycled tiles and their chips.
void installRecycledAccessible();

}  // namespace

ReactionsRow::ReactionsRow(const Message& message, AppState& state, QWidget* parent)
    : QWidget(parent), _state(state) {
    installRecycledAccessible();
    new FlowLayout(this, 6, 4);
    connect(&AvatarImages::of(state), &AvatarImages::arrived, this, [this](const QString& url) {
        for (int i = 0; i < layout()->count(); ++i) {
            auto* chip = static_cast<ReactionChip*>(layout()->itemAt(i)->widget());
            if (chip && chip->pictureUrl() == url)
                chip->setPicture(AvatarImages::of(_state).image(url));
        }
    });
    // An emoji of the organisation added, renamed or given a new picture
    // after its chip was drawn: the chip draws it again.
    connect(&state, &AppState::changed, this, [this](Aspects changed) {
        if (!(changed & aspect::messages) || !_emojiDrawn) return;
        const QHash<QString, RealmEmoji> none;
        const auto& now = _state.snapshot ? _state.snapshot->realmEmoji : none;
        if (now == *_emojiDrawn) return;
        _id = -1;
        setMessage(Message(_bound));
    });
    setFixedHeight(0);
    _id = -1;
    setMessage(message);
}

void ReactionsRow::setMessage(const Message& message) {
    if (message.id == _id && message.reactions == _reactions) return;
    _id = message.id;
    _reactions = message.reactions;
    _bound = message;
    setObjectName(QStringLiteral("reactions-") + QString::number(message.id));
    const QList<ReactionGroup> groups = groupReactions(message.reactions);
    _emojiDrawn.reset();
    for (const ReactionGroup& group : groups) {
        if (group.type != realmEmojiType()) continue;
        _emojiDrawn = _state.snapshot ? _state.snapshot->realmEmoji : QHash<QString, RealmEmoji>();
        break;
    }
    // The reaction whose chip has the keys keeps them, wherever it moves.
    QString focused;
    for (int i = 0; i < layout()->count(); ++i) {
        if (QWidget* chip = layout()->itemAt(i)->widget(); chip && chip->hasFocus())
            focused = chip->objectName();
    }
    // Chips are kept and shown again for the new groups, so a recycled tile
    // makes no widgets. The ones left over wait out of the row, still shown:
    // showing a widget again asks the display where the pointer is.
    while (layout()->count() > groups.size()) {
        QLayoutItem* item = layout()->takeAt(layout()->count() - 1);
        if (auto* chip = static_cast<QAbstractButton*>(item->widget())) {
            if (chip->hasFocus()) chip->clearFocus();
            chip->setObjectName(QString());
            chip->setFocusPolicy(Qt::NoFocus);
            disconnect(chip, &QAbstractButton::clicked, this, nullptr);
            chip->move(parkedChipX, 0);
            _idle.push_back(chip);
        }
        delete item;
    }
    layout()->setContentsMargins(0, groups.isEmpty() ? 0 : 4, 0, 0);
    const qint64 me = _state.snapshot ? _state.snapshot->me.userId : 0;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const ReactionGroup& group = groups.at(i);
        auto* chip = i < layout()->count()
                         ? static_cast<ReactionChip*>(layout()->itemAt(int(i))->widget())
                         : nullptr;
        if (chip) {
            disconnect(chip, &QAbstractButton::clicked, this, nullptr);
        } else if (!_idle.empty()) {
            chip = static_cast<ReactionChip*>(_idle.back());
            _idle.pop_back();
            layout()->addWidget(chip);
        } else {
            chip = new ReactionChip(this);
            layout()->addWidget(chip);
            if (isVisible()) chip->show();
        }
        chip->setFocusPolicy(Qt::StrongFocus);
        const QString url =
            group.type == realmEmojiType() ? customEmojiUrl(_state, group.code) : QString();
        chip->setGroup(reactionGlyph(group), int(group.userIds.size()), group.userIds.contains(me),
                       url, customEmojiPicture(_state, url));
        // The organisation's emoji may share a name with a built-in one.
        chip->setObjectName(
            url.isEmpty() && group.type != realmEmojiType()
                ? QStringLiteral("reaction-%1-%2").arg(message.id).arg(group.name)
                : QStringLiteral("reaction-%1-custom-%2").arg(message.id).arg(group.code));
        AppState* s = &_state;
        connect(chip, &QAbstractButton::clicked, this, [this, s, message, group] {
            QPointer<ReactionsRow> self(this);
            [](QPointer<ReactionsRow> self, AppState* s, Message message,
               ReactionGroup group) -> QCoro::Task<> {
                const std::optional<QString> error =
                    co_await s->toggleReaction(message, group.name, group.code, group.type);
                if (error && self) _toast(self, *error);
            }(self, s, message, group);
        });
    }
    if (!focused.isEmpty()) {
        for (int i = 0; i < layout()->count(); ++i) {
            QWidget* chip = layout()->itemAt(i)->widget();
            if (chip && chip->objectName() == focused && !chip->hasFocus())
                chip->setFocus(Qt::OtherFocusReason);
        }
    }
    if (groups.isEmpty()) {
        setFixedHeight(0);
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    updateGeometry();
}

void ReactionsRow::paintAhead(qreal dpr) {
    for (int i = 0; i < layout()->count(); ++i) {
        if (auto* chip = static_cast<ReactionChip*>(layout()->itemAt(i)->widget()))
            chip->paintAhead(dpr);
    }
}

void ReactionsRow::park() {
    _id = -1;
    _reactions.clear();
    _bound = Message();
    _emojiDrawn.reset();
    setObjectName(QString());
    for (int i = 0; i < layout()->count(); ++i) {
        if (QWidget* chip = layout()->itemAt(i)->widget()) {
            chip->setObjectName(QString());
            chip->setFocusPolicy(Qt::NoFocus);
            disconnect(static_cast<QAbstractButton*>(chip), &QAbstractButton::clicked, this,
                       nullptr);
        }
    }
}

int ReactionsRow::heightForWidth(int width) const {
    return layout()->count() ? layout()->heightForWidth(width) : 0;
}

QSize ReactionsRow::sizeHint() const {
    return {0, heightForWidth(400)};
}

QSize ReactionsRow::minimumSizeHint() const {
    return {0, 0};
}

// ---- Message tile ------------------------------------------------------------------------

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

QAccessibleInterface* recycledAccessible(const QString& key, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (key == QLatin1String(MessageTile::staticMetaObject.className()))
        return new TileAccessible(static_cast<MessageTile*>(object));
    if (key == QLatin1String(ReactionsRow::staticMetaObject.className()))
        return new RowAccessible(static_cast<ReactionsRow*>(object));
    return nullptr;
}

void installRecycledAccessible() {
    static const bool installed = (QAccessible::installFactory(recycledAccessible), true);
    Q_UNUSED(installed);
}

// What a tile shows of a message, so an unchanged message keeps its tile.
bool sameShown(const Message& a, const Message& b) {
    return a.id == b.id && a.content == b.content && a.lastEdit == b.lastEdit &&
           a.flags == b.flags && a.reactions == b.reactions && a.senderName == b.senderName &&
           a.avatarUrl == b.avatarUrl;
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
    installRecycledAccessible();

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

// ---- Message list ----------------------------------------------------------------------

namespace {

// Where spares that were shown wait: far enough above the view that no
// height a message grows to reaches it.
constexpr int parkedY = -(1 << 20);

// The list's bar: only the thumb, where the style places it. The style's own
// bar cost more to paint than the messages in view, every frame it moved.
class ListBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent*) override {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect thumb = style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                    QStyle::SC_ScrollBarSlider, this);
        if (thumb.isEmpty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themeColor(palette::dim, isSliderDown() ? 0.85 : 0.55));
        p.drawRoundedRect(QRectF(thumb).adjusted(2, 1, -2, -1), 3, 3);
    }
};

bool sameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Equal in every field. A message copied from another shares its text and
// lists, which compare by their data first, so no text is read.
bool identical(const Message& a, const Message& b) {
    static_assert(sizeof(Message) == 240, "a field added to Message is compared here too");
    return a.id == b.id && a.senderId == b.senderId && a.timestamp == b.timestamp &&
           a.isDm == b.isDm && a.streamId == b.streamId && a.lastEdit == b.lastEdit &&
           sameText(a.content, b.content) && a.reactions == b.reactions && a.flags == b.flags &&
           sameText(a.senderName, b.senderName) && sameText(a.senderEmail, b.senderEmail) &&
           a.avatarUrl.has_value() == b.avatarUrl.has_value() &&
           (!a.avatarUrl || sameText(*a.avatarUrl, *b.avatarUrl)) && sameText(a.topic, b.topic) &&
           a.dmIds == b.dmIds;
}

// What a message's height follows: a kept height is good while this is unchanged.
size_t shownKey(const Message& m, bool continued) {
    size_t seed =
        qHashMulti(0, m.content, m.senderName, m.lastEdit.value_or(-1), m.starred(), continued);
    for (const Reaction& r : m.reactions) seed = qHashMulti(seed, r.emojiKey(), r.userId);
    return seed;
}

}  // namespace

MessageList::MessageList(AppState& state, Narrow narrow, QWidget* parent)
    : QWidget(parent), _state(state), _narrow(std::move(narrow)) {
    setObjectName(QStringLiteral("messages"));
    setFocusPolicy(Qt::ClickFocus);
    _viewport = new QWidget(this);
    _viewport->setObjectName(QStringLiteral("messages-viewport"));
    _bar = new ListBar(Qt::Vertical, this);
    _bar->setObjectName(QStringLiteral("messages-bar"));
    _bar->setFixedWidth(10);
    connect(_bar, &QScrollBar::valueChanged, this, &MessageList::barMoved);
    RealBackend* backend = &state.backend;
    _images =
        new MessageImages([backend](const QString& u) { return backend->imageHeaders(u); }, this);
    connect(_images, &MessageImages::changed, this, [this](const QString& url) {
        // A picture's size is known now: what shows it measures again. A kept
        // layout no tile holds is made anew when it is next needed.
        for (auto it = _layouts.begin(); it != _layouts.end();) {
            if (!it->layout->pictures().contains(url)) {
                ++it;
                continue;
            }
            _heights.remove(it.key());
            if (it->layout.use_count() == 1)
                it = _layouts.erase(it);
            else
                ++it;
        }
        // Laid out again before they are measured: each view's own answer to
        // the picture comes after this one.
        for (MessageTile* tile : std::as_const(_tiles)) {
            if (tile->html() && tile->html()->messageLayout().pictures().contains(url))
                tile->refit();
        }
        relayout();
    });
    watchDay();
}

MessageList::~MessageList() = default;

int MessageList::indexOf(qint64 id) const {
    const auto at = std::lower_bound(_messages.cbegin(), _messages.cend(), id,
                                     [](const Message& m, qint64 v) { return m.id < v; });
    return int(at - _messages.cbegin());
}

int MessageList::contentWidth() const {
    return std::max(1, _viewport->width());
}

qreal MessageList::estimate() const {
    return _knownCount ? qreal(_knownSum) / _knownCount : 64.0;
}

bool MessageList::continuedAt(int index) const {
    return continuesFrom(_messages.at(index), index > 0 ? &_messages.at(index - 1) : nullptr);
}

void MessageList::remember(qint64 id, int width, int height, size_t shown) {
    auto it = _heights.find(id);
    if (it != _heights.end()) {
        _knownSum -= it->height;
        --_knownCount;
    }
    _heights.insert(id, Height{width, height, shown});
    _knownSum += height;
    ++_knownCount;
}

std::shared_ptr<MessageLayout> MessageList::layoutFor(const Message& m) {
    const quint64 use = ++_layoutUses;
    if (auto it = _layouts.find(m.id); it != _layouts.end() && it->content == m.content) {
        it->used = use;
        return it->layout;
    }
    RealBackend* backend = &_state.backend;
    auto layout =
        std::make_shared<MessageLayout>(std::make_shared<const MessageDoc>(MessageDoc::build(
            m.content, [backend](const QString& p) { return backend->absolute(p); })));
    layout->setKeepPainted(true);
    // Those beyond the bound go while idle (dropLayouts): letting many go at
    // once costs a frame.
    _layouts.insert(m.id, KeptLayout{m.content, layout, use});
    return layout;
}

bool MessageList::dropLayouts(int keepFrom, int keepTo, const std::function<bool()>& spent) {
    if (_layouts.size() <= keptLayouts) return false;
    // The least recently used first; never one a tile holds or one near the view.
    std::vector<std::pair<quint64, qint64>> far;
    far.reserve(_layouts.size());
    for (auto it = _layouts.cbegin(); it != _layouts.cend(); ++it) {
        if (it->layout.use_count() > 1) continue;
        const int i = indexOf(it.key());
        if (i >= keepFrom && i <= keepTo) continue;
        far.emplace_back(it->used, it.key());
    }
    const size_t over = std::min(far.size(), size_t(_layouts.size() - keptLayouts));
    if (over == 0) return false;
    std::nth_element(far.begin(), far.begin() + qsizetype(over) - 1, far.end());
    std::sort(far.begin(), far.begin() + qsizetype(over));
    // What they held stays in the heap's freed pages unless it is asked to hand
    // them back, which takes a while on a large heap: once the scroll settled,
    // and not on this thread.
    _trimTimer = _state.clock.singleShot(trimAfterMs, [] { trimHeapInBackground(); });
    for (size_t k = 0; k < over; ++k) {
        _layouts.remove(far[k].second);
        if (spent()) return k + 1 < over;
    }
    return false;
}

void MessageList::notePainted(qint64 id) {
    _painted.push_back(id);
    if (int(_painted.size()) < 2 * keptPainted) return;
    // The most recent keptPainted keep their pictures, and those in view.
    QSet<qint64> keep;
    std::vector<qint64> order;
    for (auto it = _painted.rbegin(); it != _painted.rend(); ++it) {
        if (keep.size() >= keptPainted) {
            if (_tiles.contains(*it) && !keep.contains(*it)) {
                keep.insert(*it);
                order.push_back(*it);
            }
            continue;
        }
        if (!keep.contains(*it)) {
            keep.insert(*it);
            order.push_back(*it);
        }
    }
    for (const qint64 gone : _painted) {
        if (keep.contains(gone)) continue;
        if (const auto kept = _layouts.constFind(gone); kept != _layouts.cend())
            kept->layout->dropPainted();
    }
    _painted.assign(order.rbegin(), order.rend());
}

MessageTile* MessageList::makeTile(const Message& m, bool continued, int keepFrom, int keepTo) {
    std::vector<MessageTile*>& spare = _spare[continued];
    const auto kept = [&](const MessageTile* t) {
        const int i = indexOf(t->message().id);
        return i >= keepFrom && i <= keepTo && i < _messages.size() &&
               _messages.at(i).id == t->message().id;
    };
    if (!spare.empty() && spare.back()->canShow(m, continued)) {
        // The spare made ahead for this message, else one whose header fits (bound
        // without building one), else the one bound to the message farthest away:
        // those near the view were made ahead for the next scroll.
        auto pick = std::find_if(spare.begin(), spare.end(),
                                 [&](const MessageTile* t) { return t->message().id == m.id; });
        if (pick == spare.end() && !continued) {
            for (auto it = spare.rbegin(); it != spare.rend(); ++it) {
                if ((*it)->keepsHeader(m) && !kept(*it)) {
                    pick = std::prev(it.base());
                    break;
                }
            }
        }
        if (pick == spare.end()) {
            const int at = indexOf(m.id);
            int farthest = -1;
            for (auto it = spare.begin(); it != spare.end(); ++it) {
                const int away = std::abs(indexOf((*it)->message().id) - at);
                if (away > farthest && !kept(*it)) {
                    farthest = away;
                    pick = it;
                }
            }
        }
        if (pick != spare.end()) {
            MessageTile* tile = *pick;
            spare.erase(pick);
            tile->bind(m, layoutFor(m));
            return tile;
        }
    }
    auto* tile = new MessageTile(m, continued, _state, true, false, _viewport, _images,
                                 parseCallInvite(m.content) ? nullptr : layoutFor(m));
    tile->hide();
    QPointer<MessageTile> held(tile);
    tile->sizeChanged = [this, held] {
        if (!held || _laying || _tiles.value(held->message().id) != held) return;
        if (held->heightAt(contentWidth()) != held->height()) queueRefit();
    };
    if (_selectable) {
        if (MessageHtml* html = tile->html()) html->installEventFilter(this);
        QPointer<MessageList> self(this);
        tile->contextHook = [self](const QPoint& global) {
            return self && self->selectionMenu(global);
        };
    }
    return tile;
}

MessageTile* MessageList::tileAt(int index) {
    const Message& m = _messages.at(index);
    if (MessageTile* tile = _tiles.value(m.id)) return tile;
    MessageTile* tile = makeTile(m, continuedAt(index));
    _tiles.insert(m.id, tile);
    if (tile->html()) notePainted(m.id);
    if (_selFrom && _selTo) selectIn(tile);
    return tile;
}

void MessageList::release(MessageTile* tile) {
    std::vector<MessageTile*>& spare = _spare[tile->continued()];
    if (tile->html() && int(spare.size()) < spareTiles) {
        // A spare that was shown stays shown, far out of the view: hiding and
        // showing tiles each frame walks all their widgets and asks the display
        // where the pointer is for each. The keys go to the list as hiding
        // would have moved them.
        if (QWidget* focus = QApplication::focusWidget(); focus && tile->isAncestorOf(focus))
            setFocus(Qt::OtherFocusReason);
        tile->park();
        // A tile made ahead is shown here too: its first show (polish, the pointer's
        // check) costs the idle time and not the frame that brings it into the view.
        tile->move(0, parkedY);
        if (tile->isHidden()) tile->show();
        spare.push_back(tile);
    } else {
        tile->hide();
        tile->deleteLater();
    }
}

int MessageList::heightAt(int index, bool measure) {
    const Message& m = _messages.at(index);
    const int w = contentWidth();
    const size_t shown = shownKey(m, continuedAt(index));
    MessageTile* tile = _tiles.value(m.id);
    if (!tile) {
        const auto known = _heights.constFind(m.id);
        if (known != _heights.cend() && known->width == w && known->shown == shown)
            return known->height;
        if (!measure) return int(std::lround(estimate()));
        tile = tileAt(index);
    }
    const int h = tile->heightAt(w);
    const auto known = _heights.constFind(m.id);
    if (known == _heights.cend() || known->width != w || known->height != h ||
        known->shown != shown)
        remember(m.id, w, h, shown);
    return h;
}

void MessageList::setMessages(const QList<Message>& messages, bool older) {
    bool same = older == _older && messages.constData() == _messages.constData() &&
                messages.size() == _messages.size();
    // The same messages again (the giver's list changed elsewhere, or not at
    // all) while the own copy shows: it stays, nothing is shared. Newest first,
    // where a change is likeliest.
    if (!same && older == _older && _messages.constData() == _own.constData() &&
        messages.size() == _messages.size() && !messages.isEmpty() &&
        messages.last().id == _messages.constLast().id) {
        same = std::equal(messages.crbegin(), messages.crend(), _messages.crbegin(), identical);
    }
    if (!same) {
        // The list held before may be the last hold on a copy of every message
        // (a list given and let go since): let it go after the frame. Several
        // updates in one turn of the loop each leave theirs.
        if (_messages.constData() != messages.constData() &&
            _messages.constData() != _own.constData() && _messages.size() > 512) {
            if (_retired.isEmpty()) QTimer::singleShot(0, this, [this] { _retired.clear(); });
            _retired.append(std::move(_messages));
        }
        _messages = messages;
        if (!_ownQueued) {
            _ownQueued = true;
            QTimer::singleShot(0, this, [this] {
                _ownQueued = false;
                keepOwnCopy();
            });
        }
    }
    _older = older;
    // Keep each built tile whose message, continuation and sender's look are
    // unchanged; one whose message changed (a reaction, an edit) shows it in
    // place, so what the member holds in it (a focused chip) stays.
    bool dropped = false;
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        const int i = indexOf(it.key());
        MessageTile* tile = it.value();
        bool keep = i < _messages.size() && _messages.at(i).id == it.key() &&
                    !tile->personChanged() && continuedAt(i) == tile->continued();
        if (keep && !same && !sameShown(_messages.at(i), tile->message())) {
            const Message& now = _messages.at(i);
            keep = tile->canShow(now, tile->continued());
            if (keep) {
                tile->bind(now, layoutFor(now));
                dropped = true;
            }
        }
        if (keep) {
            ++it;
        } else {
            release(tile);
            it = _tiles.erase(it);
            dropped = true;
        }
    }
    if (same && !dropped) return;
    relayout();
}

// The own copy takes what changed from the list given and replaces it: the
// messages both ends agree on stay, and only those between are copied.
void MessageList::keepOwnCopy() {
    if (_messages.constData() == _own.constData() && _messages.size() == _own.size()) return;
    const QList<Message>& given = _messages;
    const qsizetype n = given.size();
    const qsizetype m = _own.size();
    qsizetype head = 0;
    while (head < n && head < m && identical(_own.at(head), given.at(head))) ++head;
    qsizetype tail = 0;
    while (tail < n - head && tail < m - head &&
           identical(_own.at(m - 1 - tail), given.at(n - 1 - tail)))
        ++tail;
    const qsizetype was = m - head - tail;
    const qsizetype now = n - head - tail;
    if (head == 0 && tail == 0) {
        _own = QList<Message>(given.cbegin(), given.cend());
    } else if (was == now) {
        for (qsizetype i = head; i < head + now; ++i) _own[i] = given.at(i);
    } else if (tail == 0) {
        // New messages at the end: the list grows in place.
        _own.resize(head);
        for (qsizetype i = head; i < n; ++i) _own.append(given.at(i));
    } else if (now == 0) {
        _own.remove(head, was);
    } else if (head == 0 && was == 0) {
        // An older page at the top: it joins in front, in place, and the
        // messages held stay where they are.
        for (qsizetype i = now - 1; i >= 0; --i) _own.prepend(given.at(i));
    } else {
        // Messages moved in: the kept ones move over to a list of the new size.
        QList<Message> joined;
        joined.reserve(n);
        for (qsizetype i = 0; i < head; ++i) joined.append(std::move(_own[i]));
        for (qsizetype i = head; i < head + now; ++i) joined.append(given.at(i));
        for (qsizetype i = m - tail; i < m; ++i) joined.append(std::move(_own[i]));
        _own = std::move(joined);
    }
    _messages = _own;
}

void MessageList::relayout() {
    if (_laying) return;
    _laying = true;
    fitViewport();
    const int vh = _viewport->height();
    const int w = contentWidth();
    const int n = int(_messages.size());
    QSet<qint64> shownIds;
    bool olderShown = false;
    bool nearOldest = false;
    qreal olderTop = 0;
    if (n > 0 && vh > 0) {
        // A screen either way is measured (kept heights or the estimate) so the
        // ends of the conversation are seen coming; only what shows is built.
        const qreal margin = vh;
        for (int pass = 0; pass < 4; ++pass) {
            shownIds.clear();
            int ai;
            qreal bottom;
            if (_stick) {
                ai = n - 1;
                bottom = vh - pad;
            } else {
                ai = std::min(indexOf(_anchorId), n - 1);
                bottom = _anchorBottom;
            }
            struct Placed {
                int index;
                qreal top;
                int h;
            };
            std::vector<Placed> placed;
            int h = heightAt(ai, bottom > 0);
            placed.push_back({ai, bottom - h, h});
            qreal top = bottom - h;
            int i = ai - 1;
            while (i >= 0 && top > -margin) {
                h = heightAt(i, top > 0);
                top -= h;
                placed.push_back({i, top, h});
                --i;
            }
            const bool reachedOldest = i < 0;
            qreal contentTop = top;
            if (reachedOldest) contentTop -= (_older ? olderHeight : 0) + pad;
            qreal y = bottom;
            int j = ai + 1;
            while (j < n && y < vh + margin) {
                h = heightAt(j, y < vh);
                placed.push_back({j, y, h});
                y += h;
                ++j;
            }
            const bool reachedNewest = j >= n;
            const qreal contentBottom = y + pad;
            qreal shift = 0;
            if (reachedNewest && contentBottom < vh)
                shift = vh - contentBottom;
            else if (reachedOldest && contentTop > 0) {
                shift = -contentTop;
                if (reachedNewest) shift = std::max(shift, vh - contentBottom);
            }
            if (std::abs(shift) >= 0.5 && pass < 3) {
                _stick = false;
                _anchorId = _messages.at(ai).id;
                _anchorBottom = bottom + shift;
                if (reachedNewest && std::abs(contentBottom + shift - vh) < 0.5) _stick = true;
                continue;
            }
            // What shows gets a tile; one that measures otherwise than the
            // height used (a guess, or the sender's look changed) is placed again.
            bool misfit = false;
            for (const Placed& p : placed) {
                if (p.top >= vh || p.top + p.h <= 0) continue;
                const Message& m = _messages.at(p.index);
                const int real = tileAt(p.index)->heightAt(w);
                if (real != p.h) {
                    remember(m.id, w, real, shownKey(m, continuedAt(p.index)));
                    misfit = true;
                }
                shownIds.insert(m.id);
            }
            if (misfit && pass < 3) continue;
            for (const Placed& p : placed) {
                const qint64 id = _messages.at(p.index).id;
                if (!shownIds.contains(id)) continue;
                MessageTile* tile = _tiles.value(id);
                const QRect r(0, int(std::lround(p.top)), w, p.h);
                if (tile->geometry() != r) tile->setGeometry(r);
                if (tile->isHidden()) tile->show();
                tile->unpark();
            }
            if (reachedOldest && _older) {
                olderShown = true;
                olderTop = contentTop + pad;
            }
            // Fewer than two screens of messages above what is placed.
            nearOldest = i < int(2 * vh / std::max<qreal>(estimate(), 16));
            _stick = reachedNewest && std::abs(contentBottom - vh) < 0.5;
            // The new anchor: the message across the viewport's lower edge.
            const Placed* anchor = &placed.front();
            for (const Placed& p : placed) {
                if (p.top < vh && p.top + p.h >= vh) {
                    anchor = &p;
                    break;
                }
                if (p.top + p.h <= vh && p.index > anchor->index) anchor = &p;
            }
            _anchorId = _messages.at(anchor->index).id;
            _anchorBottom = anchor->top + anchor->h;
            break;
        }
    }
    // Tiles out of view go back to the spares.
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        if (shownIds.contains(it.key())) {
            ++it;
            continue;
        }
        release(it.value());
        it = _tiles.erase(it);
    }
    if (olderShown) {
        if (!_olderItem) {
            _olderItem = new QWidget(_viewport);
            _olderItem->setObjectName(QStringLiteral("older"));
            auto* box = new QHBoxLayout(_olderItem);
            box->setContentsMargins(0, 8, 0, 8);
            box->addStretch(1);
            box->addWidget(makeSpinner(20, rgba(palette::muted), _olderItem));
            box->addStretch(1);
        }
        _olderItem->setGeometry(0, int(std::lround(olderTop)), w, olderHeight);
        _olderItem->show();
    } else if (_olderItem) {
        _olderItem->hide();
        _olderItem->deleteLater();
        _olderItem = nullptr;
    }
    syncBar();
    _laying = false;
    _nearOldest = nearOldest;
    maybeAskOlder();
    if (!_messages.isEmpty()) {
        _aheadWaits = true;
        queueAhead();
    }
}

namespace {
const QEvent::Type aheadEvent = QEvent::Type(QEvent::registerEventType());
const QEvent::Type olderEvent = QEvent::Type(QEvent::registerEventType());
}  // namespace

// Below the priority of the repaint the change asked for: the frame a key or
// wheel turn causes is painted first, and the work ahead fills the idle time after it.
void MessageList::queueAhead() {
    if (_aheadQueued) return;
    _aheadQueued = true;
    QCoreApplication::postEvent(this, new QEvent(aheadEvent), Qt::LowEventPriority - 1);
}

bool MessageList::event(QEvent* event) {
    if (event->type() == olderEvent) {
        _state.loadOlder(_narrow);
        return true;
    }
    if (event->type() == aheadEvent) {
        _aheadQueued = false;
        // After a relayout the work ahead skips the turn of the loop its frame
        // is painted in: run right after the paint, a slice held back whatever
        // the paint queued and the input that came meanwhile, by a slice's length
        // and more for a tile made for a message not seen before.
        if (std::exchange(_aheadWaits, false))
            queueAhead();
        else
            measureAhead();
        return true;
    }
    return QWidget::event(event);
}

// While idle, the messages a screen above and below the view are measured (and
// their layouts kept), so a scroll only places and paints them. A few at a
// time, so no turn of the event loop is held long.
void MessageList::measureAhead() {
    if (_tiles.isEmpty() || _laying) return;
    int first = int(_messages.size()), last = -1;
    for (auto it = _tiles.cbegin(); it != _tiles.cend(); ++it) {
        const int i = indexOf(it.key());
        first = std::min(first, i);
        last = std::max(last, i);
    }
    const int vh = _viewport->height();
    const int w = contentWidth();
    const qreal dpr = _viewport->devicePixelRatioF();
    int budget = 16;
    int paints = 16;
    int binds = 16;
    // A slice also ends after a few milliseconds, having done at least one thing: a key
    // or wheel turn that comes meanwhile waits for no more than that.
    QElapsedTimer slice;
    slice.start();
    bool cut = false;
    const auto spent = [&] {
        if (!cut && slice.nsecsElapsed() > sliceNs) cut = true;
        return cut;
    };
    // Its text painted into the layout's kept picture, so the frame it shows
    // in draws one picture.
    const auto paintAhead = [&](const Message& m) {
        if (paints <= 0) return;
        const auto kept = _layouts.constFind(m.id);
        if (kept == _layouts.cend() || kept->content != m.content) return;
        const MessageLayout& l = *kept->layout;
        if (l.width() <= 0) return;
        const QSize box(int(l.width()), int(std::ceil(l.height())));
        if (!l.paintAhead(box, dpr, _images)) return;
        --paints;
        notePainted(m.id);
        if (spent()) paints = 0;
    };
    // The tiles made here stay bound to their messages, header and all, until
    // the slice ends: each takes a spare of its own, so the next scroll shows
    // them as they are.
    std::vector<MessageTile*> made;
    // About the messages a screen above and below: their spares are not taken.
    const int reach = int(vh / std::max<qreal>(estimate(), 16)) + 2;
    const int keepFrom = first - reach, keepTo = last + reach;
    const auto boundAhead = [&](qint64 id) {
        for (const auto& spares : _spare) {
            for (const MessageTile* tile : spares) {
                if (tile->message().id == id) return true;
            }
        }
        return std::any_of(made.cbegin(), made.cend(),
                           [&](const MessageTile* t) { return t->message().id == id; });
    };
    // Its pictures are fetched and decoded before it shows: coming in the frame that
    // brings it into the view, they would lay the message out again there.
    const auto fetchAhead = [&](const Message& m) {
        const auto kept = _layouts.constFind(m.id);
        if (kept == _layouts.cend() || kept->content != m.content) return;
        for (const QString& url : kept->layout->pictures()) {
            if (_images->state(url) == MessageImages::State::none) _images->request(url);
        }
    };
    const auto measure = [&](int i) {
        const Message& m = _messages.at(i);
        const bool continued = continuedAt(i);
        const size_t shown = shownKey(m, continued);
        const auto known = _heights.constFind(m.id);
        if (known != _heights.cend() && known->width == w && known->shown == shown) {
            // Bound ahead within what is left of the slice; never a reason for another
            // slice, so a screen of more messages than spares costs no endless work.
            if (binds > 0 && !cut && slice.nsecsElapsed() <= sliceNs && !_tiles.contains(m.id) &&
                !boundAhead(m.id) && !parseCallInvite(m.content)) {
                --binds;
                made.push_back(makeTile(m, continued, keepFrom, keepTo));
                made.back()->paintAhead(dpr);
            }
            fetchAhead(m);
            paintAhead(m);
            return known->height;
        }
        if (budget <= 0 || cut || _tiles.contains(m.id) || parseCallInvite(m.content))
            return int(std::lround(estimate()));
        --budget;
        MessageTile* tile = makeTile(m, continued, keepFrom, keepTo);
        const int h = tile->heightAt(w);
        remember(m.id, w, h, shown);
        made.push_back(tile);
        tile->paintAhead(dpr);
        fetchAhead(m);
        paintAhead(m);
        if (spent()) budget = 0;
        return h;
    };
    for (auto it = _tiles.cbegin(); it != _tiles.cend(); ++it) {
        if (it.value()->html()) paintAhead(it.value()->message());
    }
    for (int i = first - 1, seen = 0; i >= 0 && seen < vh; --i) seen += measure(i);
    for (int j = last + 1, seen = 0; j < _messages.size() && seen < vh; ++j) seen += measure(j);
    for (MessageTile* tile : made) release(tile);
    // What the slice has left lets kept layouts beyond the bound go, those
    // a few screens away from the view.
    const bool more = !cut && dropLayouts(first - 3 * reach, last + 3 * reach, spent);
    if (budget <= 0 || cut || more) queueAhead();
}

void MessageList::watchDay() {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(_state.clock.nowMs());
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    // A little past it, so a timer that fires early still sees the new day.
    const qint64 wait = std::max<qint64>(now.msecsTo(midnight), 0) + 1000;
    _dayTimer = _state.clock.singleShot(wait, [this] {
        for (MessageTile* tile : std::as_const(_tiles)) tile->refreshTime();
        for (auto& spares : _spare) {
            for (MessageTile* tile : spares) tile->refreshTime();
        }
        // A label of another length may wrap a header: every kept height goes.
        _heights.clear();
        _knownSum = 0;
        _knownCount = 0;
        relayout();
        watchDay();
    });
}

void MessageList::queueRefit() {
    if (_refitQueued) return;
    _refitQueued = true;
    QTimer::singleShot(0, this, [this] {
        _refitQueued = false;
        relayout();
    });
}

void MessageList::maybeAskOlder() {
    if (!_older || !_nearOldest) {
        _wasNearOldest = false;
        return;
    }
    const QString key = _narrow.key();
    if (_state.loadingOlder.contains(key) || _messages.isEmpty()) {
        _wasNearOldest = true;
        return;
    }
    const qint64 oldest = _messages.constFirst().id;
    const bool ask = !_wasNearOldest || _askedAt != oldest || _scrolledSinceAsk;
    _wasNearOldest = true;
    if (!ask) return;
    _askedAt = oldest;
    _scrolledSinceAsk = false;
    ++_olderAsks;
    // At the repaint's priority, after it: the request takes a while to make, and the frame
    // the scroll asked for comes first.
    QCoreApplication::postEvent(this, new QEvent(olderEvent), Qt::LowEventPriority);
}

void MessageList::syncBar() {
    const int n = int(_messages.size());
    const int vh = _viewport->height();
    const qreal avg = estimate();
    const qreal total = n * avg + (_older ? olderHeight : 0) + 2 * pad;
    const int max = std::max(0, int(total - vh));
    qreal fromBottom = 0;
    if (!_stick && n > 0) {
        const int ai = std::min(indexOf(_anchorId), n - 1);
        fromBottom = (n - 1 - ai) * avg + (_anchorBottom - (vh - pad));
    }
    const QSignalBlocker block(_bar);
    _bar->setRange(0, max);
    _bar->setPageStep(std::max(1, vh));
    _bar->setSingleStep(48);
    if (!_bar->isSliderDown()) _bar->setValue(std::clamp(int(max - fromBottom), 0, max));
    _bar->setVisible(max > 0);
}

void MessageList::barMoved(int value) {
    const int n = int(_messages.size());
    if (n == 0) return;
    const qreal fromBottom = _bar->maximum() - value;
    _scrolledSinceAsk = true;
    if (fromBottom <= 0) {
        _stick = true;
    } else {
        const qreal avg = estimate();
        const int k = int(fromBottom / avg);
        const int ai = std::max(0, n - 1 - k);
        _stick = false;
        _anchorId = _messages.at(ai).id;
        _anchorBottom = _viewport->height() - pad + (fromBottom - (n - 1 - ai) * avg);
    }
    relayout();
}

void MessageList::scrollBy(qreal dy) {
    if (_messages.isEmpty()) return;
    _scrolledSinceAsk = true;
    if (_stick) {
        _anchorId = _messages.constLast().id;
        _anchorBottom = _viewport->height() - pad;
    }
    _stick = false;
    _anchorBottom += dy;
    relayout();
}

void MessageList::scrollToNewest() {
    _stick = true;
    relayout();
}

QList<MessageTile*> MessageList::tiles() const {
    QList<MessageTile*> out = _tiles.values();
    std::sort(out.begin(), out.end(), [](const MessageTile* a, const MessageTile* b) {
        return a->message().id > b->message().id;
    });
    return out;
}

void MessageList::fitViewport() {
    const int bw = _bar->width();
    const QRect want(0, 0, std::max(0, width() - bw), height());
    if (_viewport->geometry() != want) _viewport->setGeometry(want);
    _bar->setGeometry(width() - bw, 0, bw, height());
}

void MessageList::resizeEvent(QResizeEvent*) {
    relayout();
}

void MessageList::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    const qreal dy = !pixels.isNull() ? pixels.y() : event->angleDelta().y() / 120.0 * 60.0;
    if (dy != 0) scrollBy(dy);
    event->accept();
}

void MessageList::keyPressEvent(QKeyEvent* event) {
    const int page = int(_viewport->height() * 0.9);
    if (event->key() == Qt::Key_PageUp)
        scrollBy(page);
    else if (event->key() == Qt::Key_PageDown)
        scrollBy(-page);
    else if (event->key() == Qt::Key_End)
        scrollToNewest();
    else if (event->matches(QKeySequence::Copy) && !selectedText().isEmpty())
        QApplication::clipboard()->setText(selectedText());
    else
        QWidget::keyPressEvent(event);
}

// ---- Selection across messages -------------------------------------------------------

void MessageList::setSelectable(bool selectable) {
    _selectable = selectable;
}

std::optional<MessageList::Mark> MessageList::markAt(const QPoint& at) const {
    const MessageTile* best = nullptr;
    const MessageTile* top = nullptr;
    const MessageTile* bottom = nullptr;
    for (const MessageTile* tile : _tiles) {
        if (tile->isHidden()) continue;
        if (tile->geometry().contains(QPoint(0, at.y()))) best = tile;
        if (!top || tile->y() < top->y()) top = tile;
        if (!bottom || tile->y() > bottom->y()) bottom = tile;
    }
    if (!best) best = top && at.y() < top->y() ? top : bottom;
    if (!best) return std::nullopt;
    const MessageHtml* html = best->html();
    if (!html) return Mark{best->message().id, 0};
    const QPoint local = html->mapFrom(_viewport, at);
    if (local.y() < 0) return Mark{best->message().id, 0};
    if (local.y() >= html->height())
        return Mark{best->message().id, html->messageLayout().textLength()};
    return Mark{best->message().id, html->messageLayout().positionAt(local)};
}

void MessageList::select(qint64 fromId, int fromPos, qint64 toId, int toPos) {
    _selFrom = Mark{fromId, fromPos};
    _selTo = Mark{toId, toPos};
    applySelection();
}

void MessageList::clearSelection() {
    _selFrom.reset();
    _selTo.reset();
    applySelection();
}

namespace {

// The stretch of one message that a selection from a to b (a before b) covers.
TextRange rangeIn(qint64 id, int length, qint64 aId, int aPos, qint64 bId, int bPos) {
    if (id < aId || id > bId) return {};
    const int from = id == aId ? std::clamp(aPos, 0, length) : 0;
    const int to = id == bId ? std::clamp(bPos, 0, length) : length;
    return {from, std::max(from, to)};
}

}  // namespace

void MessageList::selectIn(MessageTile* tile) {
    MessageHtml* html = tile->html();
    if (!html) return;
    const auto [a, b] = orderedSelection();
    const int length = html->messageLayout().textLength();
    html->setSelection(rangeIn(tile->message().id, length, a.id, a.pos, b.id, b.pos));
}

std::pair<MessageList::Mark, MessageList::Mark> MessageList::orderedSelection() const {
    if (!_selFrom || !_selTo) return {Mark{0, 0}, Mark{-1, 0}};
    Mark a = *_selFrom, b = *_selTo;
    if (std::pair(b.id, b.pos) < std::pair(a.id, a.pos)) std::swap(a, b);
    return {a, b};
}

void MessageList::applySelection() {
    for (MessageTile* tile : std::as_const(_tiles)) selectIn(tile);
    if (_selectable) chatSelection().set(selectedText());
}

QString MessageList::selectedText() const {
    if (!_selFrom || !_selTo) return {};
    const auto [a, b] = orderedSelection();
    QStringList parts;
    for (int i = indexOf(a.id); i < _messages.size() && _messages.at(i).id <= b.id; ++i) {
        const Message& m = _messages.at(i);
        const MessageLayout* layout = nullptr;
        if (const MessageTile* tile = _tiles.value(m.id); tile && tile->html())
            layout = &tile->html()->messageLayout();
        else if (const auto kept = _layouts.constFind(m.id);
                 kept != _layouts.cend() && kept->content == m.content && kept->layout->width() > 0)
            layout = kept->layout.get();
        QString part;
        if (layout) {
            const TextRange r = rangeIn(m.id, layout->textLength(), a.id, a.pos, b.id, b.pos);
            part = layout->text(r.from, r.to);
        } else {
            part = plainText(m.content);
        }
        while (part.endsWith(u'\n')) part.chop(1);
        if (!part.isEmpty()) parts.append(part);
    }
    return parts.join(u'\n');
}

bool MessageList::selectionMenu(const QPoint& global) {
    if (chatSelection().value().isEmpty()) return false;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("selection-menu"));
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    connect(copy, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(selectedText()); });
    QAction* all = menu.addAction(QStringLiteral("Select all"));
    connect(all, &QAction::triggered, this, [this] {
        if (_messages.isEmpty()) return;
        select(_messages.constFirst().id, 0, _messages.constLast().id, INT_MAX);
    });
    QAction* report = menu.addAction(QStringLiteral("Report a problem…"));
    QPointer<MessageList> self(this);
    connect(report, &QAction::triggered, this, [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) openPage(self, new ProblemsPage(self));
        });
    });
    menu.exec(global);
    return true;
}

bool MessageList::eventFilter(QObject* watched, QEvent* event) {
    auto* html = qobject_cast<MessageHtml*>(watched);
    if (!html || !_selectable) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) return false;
            const QPoint at = html->mapTo(_viewport, e->position().toPoint());
            clearSelection();
            _selFrom = markAt(at);
            _selecting = true;
            _selPress = e->globalPosition().toPoint();
            return false;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!_selecting || !(e->buttons() & Qt::LeftButton)) return false;
            if ((e->globalPosition().toPoint() - _selPress).manhattanLength() <
                QApplication::startDragDistance())
                return true;
            const QPoint at = html->mapTo(_viewport, e->position().toPoint());
            if (const auto to = markAt(at)) {
                _selTo = to;
                applySelection();
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton || !_selecting) return false;
            _selecting = false;
            return _selTo.has_value();
        }
        default:
            return false;
    }
}

// ---- Chat view -------------------------------------------------------------------------

namespace {

// A wrapping text takes the whole width (it centres its own lines): held to
// its size hint, its height would not follow its width and cut the lines.
QWidget* centred(QWidget* content, QWidget* parent, Qt::Alignment align = Qt::AlignHCenter) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(content, 0, align);
    column->addStretch(1);
    return box;
}

QLabel* mutedText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 14), rgba(palette::muted)}.applyTo(label);
    return label;
}

}  // namespace

ChatView::ChatView(Narrow narrow, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _narrow(std::move(narrow)) {
    reads(aspect::messages | aspect::typing | aspect::navigation | aspect::community |
          aspect::session | aspect::channels | aspect::moderation);
    connect(&_state, &AppState::changed, this,
            [this](Aspects changed) { _changedSince |= changed; });
    setObjectName(QStringLiteral("chat-view"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new OngoingCallBanner(_narrow, this));
    if (const auto* channel = std::get_if<ChannelNarrow>(&_narrow))
        column->addWidget(new LfgBanner(channel->streamName, channel->topic, this));

    auto* body = new QWidget(this);
    _stack = new QStackedLayout(body);

    auto* failedBox = new QWidget;
    auto* failedColumn = new QVBoxLayout(failedBox);
    failedColumn->addWidget(mutedText(QStringLiteral("Couldn't load the messages."), failedBox));
    auto* retry = new QPushButton(QStringLiteral("Try again"), failedBox);
    retry->setObjectName(QStringLiteral("chat-retry"));
    retry->setProperty("kind", "text");
    connect(retry, &QPushButton::clicked, this, [this] { _state.load(_narrow); });
    failedColumn->addWidget(retry, 0, Qt::AlignHCenter);
    _failed = centred(failedBox, body);
    _failed->setObjectName(QStringLiteral("chat-failed"));
    _loading = centred(makeSpinner(28, rgba(palette::accent)), body);
    _loading->setObjectName(QStringLiteral("chat-loading"));
    _empty = centred(mutedText(QStringLiteral("No messages yet. Say hello!"), nullptr), body, {});
    _empty->setObjectName(QStringLiteral("chat-empty"));
    _list = new MessageList(_state, _narrow);
    QWidget* listHolder = _list;
    if (DesktopScope::maybeOf(parent)) {
        _list->setSelectable(true);
        listHolder = new QWidget;
        listHolder->setObjectName(QStringLiteral("messages-selectable"));
        auto* box = new QVBoxLayout(listHolder);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(_list);
    }
    _stack->addWidget(_failed);
    _stack->addWidget(_loading);
    _stack->addWidget(_empty);
    _stack->addWidget(listHolder);
    column->addWidget(body, 1);

    _typing = new QLabel(this);
    _typing->setObjectName(QStringLiteral("typing"));
    _typing->setTextFormat(Qt::PlainText);
    _typing->setContentsMargins(20, 2, 20, 2);
    TextStyle typingStyle{faceFont(outfitFamilies, 12), rgba(palette::muted)};
    typingStyle.font.setItalic(true);
    typingStyle.applyTo(_typing);
    _typing->hide();
    column->addWidget(_typing);
    column->addWidget(new Composer(_narrow, this));
    rebuildNow();
}

void ChatView::rebuild() {
    if (std::exchange(_changedSince, Aspects()) != Aspects(aspect::typing)) _showBody();
    const QString typing = typingLine(_state.typersIn(_narrow));
    _typing->setText(typing);
    _typing->setVisible(!typing.isEmpty());
}

void ChatView::_showBody() {
    const QString key = _narrow.key();
    const auto cached = _state.messages.constFind(key);
    const bool has = cached != _state.messages.cend();
    if (!has && _state.failed.contains(key)) {
        _body = Body::failed;
        _stack->setCurrentIndex(0);
    } else if (!has || (_state.loading.contains(key) && cached->isEmpty())) {
        _body = Body::loading;
        _stack->setCurrentIndex(1);
    } else if (cached->isEmpty()) {
        _body = Body::empty;
        _stack->setCurrentIndex(2);
    } else {
        _body = Body::list;
        _stack->setCurrentIndex(3);
        _list->setMessages(*cached,
                           _state.hasOlder.contains(key) || _state.loadingOlder.contains(key));
    }
}

}  // namespace zendrel
