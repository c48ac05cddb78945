/*
 * Builds a message's action sheet and carries out the entry picked from it. Each button closes the
 * sheet with a short choice string; showMessageActions waits for that string and hands it to
 * runChoice, which compares it with the known choices. The strings are thus the contract between
 * the code that builds the sheet and the code that acts on it. The work runs in coroutines that
 * outlive the click, so they hold the app state through a QPointer and the asking widget through
 * AskedFrom, and look at them again after a wait. Failures come back as text and end in
 * toastIfOpen.
 */
#include "ui/chat/message_actions.h"

#include "data/emoji_data.h"
#include "data/text_util.h"
#include "state/app_state.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/message_html.h"
#include "ui/common/emoji_picker.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/pages.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/load.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/report_sheet.h"
#include "ui/people/profile_card.h"
#include "ui/settings/problems_page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace zendrel {

namespace {

constexpr qsizetype reportLimit = 2000;
constexpr QRgb reactedFill = 0xFF1F7C52;
constexpr QRgb quickFill = 0xFF04120B;

// Without a snapshot nobody counts as the author: the report row is then offered and the delete
// question names the sender.
bool isMine(const AppState& state, const Message& message) {
    return state.snapshot && state.snapshot->me.userId == message.senderId;
}

// One quick reaction: its emoji in a circle, filled brighter when the member gave it.
class QuickButton : public QAbstractButton {
public:
    // The fill is settled here and not updated later, so a button shows the reaction as it stood
    // when the sheet was built.
    QuickButton(const QuickReaction& reaction, bool reacted, QWidget* parent)
        : QAbstractButton(parent), _glyph(EmojiInfo{reaction.name, reaction.code, {}}.char_()) {
        setObjectName(QStringLiteral("quick-") + reaction.name);
        setProperty("reacted", reacted);
        setToolTip(reaction.name);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(44, 44);
        _fill = reacted ? reactedFill : quickFill;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The ring appears on keyboard focus or hover; at rest the circle has no outline.
        p.setPen(hasFocus() || underMouse() ? QPen(QColor::fromRgba(palette::divider), 1)
                                            : Qt::NoPen);
        p.setBrush(QColor::fromRgba(_fill));
        // Half a pixel in on each side keeps the one-pixel ring, which straddles the ellipse's
        // edge, inside the 44 by 44 widget.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        QFont font = p.font();
        font.setPixelSize(22);
        p.setFont(font);
        // The pen must be set again: the one left from the circle may be Qt::NoPen, and the glyph
        // would not be drawn with it.
        p.setPen(QColor::fromRgba(palette::text));
        p.drawText(rect(), Qt::AlignCenter, _glyph);
    }

private:
    QString _glyph;
    QRgb _fill;
};

// The sheet's content: the quick reactions, a divider and the action rows.
QWidget* actionsSheet(const AppState& state, const Message& message) {
    auto* sheet = new SheetColumn;
    sheet->setObjectName(QStringLiteral("message-actions"));
    sheet->column()->setContentsMargins(0, 14, 0, 10);
    sheet->column()->setSpacing(0);

    auto* quick = new QWidget(sheet->inner());
    auto* row = new QHBoxLayout(quick);
    row->setContentsMargins(16, 0, 16, 12);
    // Equal stretches before, between and after the buttons spread them evenly over the sheet's
    // width.
    row->addStretch(1);
    for (const QuickReaction& reaction : quickReactions()) {
        auto* button = new QuickButton(
            reaction, state.reactedWith(message, reaction.name, reaction.code), quick);
        // Packs the reaction into one string, such as "react:joy:1f602". runChoice splits it at
        // the colons, so neither name nor code may contain one.
        const QString choice = QStringLiteral("react:") + reaction.name + u':' + reaction.code;
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [button, choice] { closeSheet(button, choice); });
        row->addWidget(button);
        row->addStretch(1);
    }
    auto* more =
        new IconButton(QStringLiteral("add_reaction_outlined"), 24,
                       QColor::fromRgba(palette::muted), QStringLiteral("More emoji"), quick);
    more->setObjectName(QStringLiteral("react-more"));
    QObject::connect(more, &QAbstractButton::clicked, more,
                     [more] { closeSheet(more, QStringLiteral("pick")); });
    row->addWidget(more);
    row->addStretch(1);
    sheet->column()->addWidget(quick);
    sheet->column()->addWidget(hairline(sheet->inner()));
    sheet->column()->addSpacing(6);

    // The rows depend on the selection as it is while the sheet is being built; a later change of
    // selection does not add or remove a row.
    for (const MessageActionRow& action :
         messageActionRows(state, message, chatSelection().value())) {
        const MenuAction entry{action.key, action.icon, action.title, action.danger, {}};
        QPushButton* button = menuRow(entry, sheet->inner());
        // The closure needs its own copy, since the list of rows is a temporary that is gone once
        // the loop ends.
        const QString choice = action.choice;
        QObject::connect(button, &QPushButton::clicked, button,
                         [button, choice] { closeSheet(button, choice); });
        sheet->column()->addWidget(button);
    }
    return sheet;
}

// A failure is told where the member is: where it was asked, or the window.
void toastIfOpen(const AskedFrom& context, const std::optional<QString>& error) {
    // No value means success, so callers can pass on a result without testing it first.
    if (!error) return;
    if (QWidget* at = context.get()) _toast(at, *error);
}

// The parameters are taken by value because the coroutine's frame keeps them across the wait,
// where a reference could dangle. The default type serves the quick reactions; the picker's emoji
// bring their own.
QCoro::Task<> react(AskedFrom context, QPointer<AppState> state, Message message, QString name,
                    QString code, QString type = QStringLiteral("unicode_emoji")) {
    if (!state) co_return;
    const std::optional<QString> error = co_await state->toggleReaction(message, name, code, type);
    toastIfOpen(context, error);
}

// The deletion goes out once confirmed, whatever became of the tile that asked.
QCoro::Task<> confirmDelete(AskedFrom context, QPointer<AppState> state, Message message) {
    ConfirmOptions options;
    options.confirm = QStringLiteral("Delete");
    options.danger = true;
    options.confirmKey = QStringLiteral("confirm-delete");
    const QString title = QStringLiteral("Delete message");
    // Reads the state without a test, so it must be alive on entry. runChoice calls this with no
    // wait in between.
    const QString body = deletePrompt(*state, message);
    QWidget* at = context.get();
    if (!at) co_return;
    const bool yes = co_await askConfirm(at, title, body, options);
    // The state may have gone while the dialog was open, so it is tested again. The widget is not:
    // it matters just for the toast, and toastIfOpen looks it up afresh.
    if (!yes || !state) co_return;
    const std::optional<QString> error = co_await state->deleteMessage(message);
    toastIfOpen(context, error);
}

// Runs what the sheet answered; context and state are known to be there.
QCoro::Task<> runChoice(AskedFrom asked, QPointer<AppState> state, Message message,
                        QString choice) {
    // This reference and the plain context pointer below are good up to the first wait in a
    // branch. Whatever follows a wait goes through state, held or asked instead.
    AppState& s = *state;
    // Where what the choice opens goes: the tile that asked, else the window.
    QWidget* context = asked.get();
    if (!context) co_return;
    const QString copied = QStringLiteral("Copied");
    if (choice.startsWith(QLatin1String("react:"))) {
        // "react:fire:1f525" gives "react", "fire" and "1f525"; a string with fewer than three
        // parts is dropped before parts[2] is read.
        const QStringList parts = choice.split(u':');
        if (parts.size() < 3) co_return;
        co_await react(asked, state, message, parts[1], parts[2]);
    } else if (choice == QLatin1String("pick")) {
        const std::optional<EmojiInfo> picked = co_await pickEmoji(context, state);
        // Nothing picked and a state gone meanwhile both end here. From this point asked is passed
        // on, as context may have been destroyed while the picker was open.
        if (!picked || !state) co_return;
        co_await react(asked, state, message, picked->name, picked->code, picked->type);
    } else if (choice == QLatin1String("reply")) {
        s.setReply(message);
    } else if (choice == QLatin1String("edit")) {
        const QPointer<AppState> held(&s);
        std::optional<QString> failed;
        // startEdit reports failure by throwing, unlike the calls that return an optional error.
        // The text has to be made inside the handler, because std::current_exception() is null
        // once it has been left.
        try {
            co_await s.startEdit(message);
        } catch (...) {
            failed = friendlyError(std::current_exception());
        }
        if (held) toastIfOpen(asked, failed);
    } else if (choice == QLatin1String("pin")) {
        // One choice serves both pinning and unpinning, as the call toggles the star.
        const std::optional<QString> error = co_await s.toggleStar(message);
        toastIfOpen(asked, error);
    } else if (choice == QLatin1String("copy")) {
        const QString text = plainText(message.content);
        co_await copyText(context, text, copied);
    } else if (choice == QLatin1String("copy-selection")) {
        // The selection is read anew rather than carried in the choice, so what is copied is the
        // text selected at this moment.
        const QString text = chatSelection().value();
        co_await copyText(context, text, copied);
    } else if (choice == QLatin1String("link")) {
        // The link is a fragment without a host: message 42 gives "#narrow/near/42".
        const QString link = QStringLiteral("#narrow/near/") + QString::number(message.id);
        const QString linkCopied = QStringLiteral("Link copied");
        co_await copyText(context, link, linkCopied);
    } else if (choice == QLatin1String("profile")) {
        co_await showProfile(context, s, message.senderId);
    } else if (choice == QLatin1String("report")) {
        const std::optional<QString> place = reportPlace(message);
        // The place may be missing, but the body is always set, if perhaps to an empty string.
        const std::optional<QString> body = reportBody(message);
        co_await showReportDialog(context, s, message.senderName, message.senderId, place, body);
    } else if (choice == QLatin1String("bug")) {
        QWidget* page = new ProblemsPage(context);
        co_await openPage(context, page);
    } else if (choice == QLatin1String("delete")) {
        co_await confirmDelete(asked, state, message);
    }
}

}  // namespace

const QList<QuickReaction>& quickReactions() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order here is the order on the sheet.
    static const QList<QuickReaction> table = {
        {QStringLiteral("thumbs_up"), QStringLiteral("1f44d")},
        {QStringLiteral("red_heart"), QStringLiteral("2764")},
        {QStringLiteral("joy"), QStringLiteral("1f602")},
        {QStringLiteral("open_mouth"), QStringLiteral("1f62e")},
        {QStringLiteral("cry"), QStringLiteral("1f622")},
        {QStringLiteral("fire"), QStringLiteral("1f525")},
    };
    return table;
}

QList<MessageActionRow> messageActionRows(const AppState& state, const Message& message,
                                          const QString& selection) {
    // Each row's first field must match a branch in runChoice; a row with an unknown choice would
    // close the sheet and do nothing. The order of the appends is the order shown.
    QList<MessageActionRow> rows;
    rows.append({QStringLiteral("reply"), QStringLiteral("act-reply"), QStringLiteral("Reply"),
                 QStringLiteral("reply")});
    if (state.canEdit(message)) {
        rows.append({QStringLiteral("edit"), QStringLiteral("act-edit"),
                     QStringLiteral("Edit message"), QStringLiteral("edit_outlined")});
    }
    // Title and icon follow the current star, while the choice stays "pin" either way.
    const bool starred = message.starred();
    rows.append({QStringLiteral("pin"), QStringLiteral("act-pin"),
                 starred ? QStringLiteral("Unpin message") : QStringLiteral("Pin message"),
                 starred ? QStringLiteral("push_pin") : QStringLiteral("push_pin_outlined")});
    // A selection of nothing but white space gets no row.
    if (!isBlank(trimWhite(selection))) {
        rows.append({QStringLiteral("copy-selection"), QStringLiteral("act-copy-selection"),
                     QStringLiteral("Copy selection"), QStringLiteral("select_all")});
    }
    rows.append({QStringLiteral("copy"), QStringLiteral("act-copy"), QStringLiteral("Copy text"),
                 QStringLiteral("content_copy_outlined")});
    rows.append({QStringLiteral("link"), QString(), QStringLiteral("Copy message link"),
                 QStringLiteral("link")});
    rows.append({QStringLiteral("profile"), QStringLiteral("act-profile"),
                 QStringLiteral("View profile"), QStringLiteral("person_outline")});
    // Own messages cannot be reported from here. The trailing true marks the row as dangerous, as
    // for delete below.
    if (!isMine(state, message)) {
        rows.append({QStringLiteral("report"), QStringLiteral("act-report"),
                     QStringLiteral("Report message"), QStringLiteral("flag_outlined"), true});
    }
    rows.append({QStringLiteral("bug"), QStringLiteral("act-bug"), QStringLiteral("Report a bug…"),
                 QStringLiteral("bug_report_outlined")});
    if (state.canDelete(message)) {
        rows.append({QStringLiteral("delete"), QStringLiteral("act-delete"),
                     QStringLiteral("Delete message"), QStringLiteral("delete_outline"), true});
    }
    return rows;
}

QString deletePrompt(const AppState& state, const Message& message) {
    if (isMine(state, message)) return QStringLiteral("Delete this message?");
    return QStringLiteral("Delete ") + message.senderName + QStringLiteral("'s message?");
}

std::optional<QString> reportPlace(const Message& message) {
    // Direct messages are tested first, so a topic set on one is ignored. A message that is not
    // direct and has an empty topic yields no place.
    if (message.isDm) return QStringLiteral("Direct message");
    if (!message.topic.isEmpty()) return QStringLiteral("#") + message.topic;
    return std::nullopt;
}

QString reportBody(const Message& message) {
    // The cut is made after the conversion to plain text, so markup does not use up the limit:
    // 2500 units of plain text become 2000.
    return cutUtf16(plainText(message.content), reportLimit);
}

// The message is a copy, so the action works on it as it was when the sheet was asked for, even if
// the caller's own object is gone by then.
QCoro::Task<> showMessageActions(QWidget* context, AppState& state, Message message) {
    const AskedFrom caller(context);
    // Taken before the first wait, while the reference is known to be good; after it, self tells
    // whether the state still exists.
    QPointer<AppState> self(&state);
    QWidget* sheet = actionsSheet(state, message);
    const QVariant chosen = co_await openSheet(context, sheet);
    // An invalid variant means the sheet was dismissed without a choice. Together with the state
    // test this gives runChoice the live state it dereferences at once.
    if (!chosen.isValid() || !self) co_return;
    const QString choice = chosen.toString();
    co_await runChoice(caller, self, message, choice);
}

}  // namespace zendrel
