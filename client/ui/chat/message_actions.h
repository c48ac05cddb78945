#pragma once

// The action sheet of one message: quick reactions, any other emoji, and the
// actions that apply to the message. The sheet only answers which entry was
// chosen; the action runs once it has closed, and only while the control it
// was opened from is still on screen.

#include "data/models.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace zendrel {

class AppState;

// The six reactions offered first; code is the code points in hexadecimal joined by "-".
struct QuickReaction {
    QString name;
    QString code;
};
const QList<QuickReaction>& quickReactions();

// One action row of the sheet. key is empty for the row that has none.
struct MessageActionRow {
    QString choice;  // what the sheet closes with
    QString key;
    QString title;
    QString icon;
    bool danger = false;
};

// The rows offered for message, in order. selection is the text selected in
// the message list.
QList<MessageActionRow> messageActionRows(const AppState& state, const Message& message,
                                          const QString& selection);

// The question of the delete dialog.
QString deletePrompt(const AppState& state, const Message& message);
// Where a reported message was written: "Direct message", "#topic", or none.
std::optional<QString> reportPlace(const Message& message);
// The reported text: the message's plain text, its first 2000 UTF-16 units at most.
QString reportBody(const Message& message);

// Opens the sheet for message; completes when the chosen action has finished
// (at once when the sheet was dismissed).
QCoro::Task<> showMessageActions(QWidget* context, AppState& state, Message message);

}  // namespace zendrel
