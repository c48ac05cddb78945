#include "ui/chat/chat_view.h"

#include "data/emoji_data.h"
#include "desktop/desktop_scope.h"
#include "state/app_state.h"
#include "ui/chat/composer.h"
#include "ui/chat/message_html_view.h"
#include "ui/common/app_scope.h"
#include "ui/common/emoji_picker.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/util.h"
#include "ui/community/lfg_screen.h"
#include "ui/kit/icon.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/voice/call_panel.h"
#include "voice/call_links.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>
namespace zendrel {

namespace {

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// ---- Rules ------------------------------------------------------------------------------

QString timeLabel(qint64 seconds, qint64 nowMs) {
    // A time no calendar holds (a server's garbage) has no day nor month.
    constexpr qint64 msPerSecond = 1000;
    if (seconds > std::numeric_limits<qint64>::max() / msPerSecond ||
        seconds < std::numeric_limits<qint64>::min() / msPerSecond ||
        !dateInRange(seconds * msPerSecond))
        return unknownDateText;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds);
    if (!at.isValid()) return unknownDateText;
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
    // Times are the server's: their difference may not fit a signed number,
    // but it does an unsigned one when the message is the later.
    return older && older->senderId == message.senderId &&
           (message.timestamp < older->timestamp ||
            quint64(message.timestamp) - quint64(older->timestamp) < 300);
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
