#include "ui/chat/reactions_row.h"

#include "state/app_state.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/composer.h"
#include "ui/chat/message_html_view.h"
#include "ui/common/avatar.h"
#include "ui/common/emoji_picker.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/person_views.h"
#include "ui/common/util.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/frame.h"
#include "ui/kit/hover_tint.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/people/profile_card.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>
namespace zendrel {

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

QAccessibleInterface* rowAccessible(const QString& key, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (key == QLatin1String(ReactionsRow::staticMetaObject.className()))
        return new RowAccessible(static_cast<ReactionsRow*>(object));
    return nullptr;
}

// Registers once how screen readers see the chips of recycled rows.
void installRowAccessible() {
    static const bool installed = (QAccessible::installFactory(rowAccessible), true);
    Q_UNUSED(installed);
}

}  // namespace

ReactionsRow::ReactionsRow(const Message& message, AppState& state, QWidget* parent)
    : QWidget(parent), _state(state) {
    installRowAccessible();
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
        // A button's focus as the app style gives it: by Tab, not by a click.
        chip->setFocusPolicy(Qt::TabFocus);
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
            // A refusal is told on the row, else the window when the row went.
            [](AskedFrom asked, AppState* s, Message message,
               ReactionGroup group) -> QCoro::Task<> {
                const std::optional<QString> error =
                    co_await s->toggleReaction(message, group.name, group.code, group.type);
                if (!error) co_return;
                if (QWidget* at = asked.get()) _toast(at, *error);
            }(AskedFrom(this), s, message, group);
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

}  // namespace zendrel
