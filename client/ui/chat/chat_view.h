#pragma once

// One conversation: its messages with the newest at the bottom, the typing
// line and the composer.
// The list and its recycling are in message_list.h, a message in message_tile.h.

#include "data/models.h"
#include "ui/chat/message_list.h"
#include "ui/kit/state_screen.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QLabel;
class QStackedLayout;

namespace zendrel {

class AppState;

// ---- Rules ------------------------------------------------------------------------------

// A message's time: "09:05" today, "4 Mar, 18:40" on another day of this
// year, "31 Dec 2025, 23:59" in another year; in local time, against nowMs.
// A time the calendar cannot hold reads "unknown date".
QString timeLabel(qint64 seconds, qint64 nowMs);
// The same against the system's time.
QString timeLabel(qint64 seconds);

// "Ann is typing…", "Ann, Bob are typing…"; at most three names; empty for none.
QString typingLine(const QStringList& names);

// A message continues its older neighbour (no header of its own) when the
// same sender wrote it less than 300 s later.
bool continuesFrom(const Message& message, const Message* older);

// A reaction's glyph: the code's code points for unicode emoji, else the emoji
// table's character for the name, else ":name:".
QString reactionGlyph(const ReactionGroup& group);

// The text selected in the desktop message list; empty when nothing is.
class TextNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    const QString& value() const { return _value; }
    void set(const QString& value);

Q_SIGNALS:
    void valueChanged(const QString& value);

private:
    QString _value;
};
TextNotifier& chatSelection();

// Shows the message with the id in a dialog, found among the cached messages
// of every conversation.
void showRepliedMessage(QWidget* context, AppState& state, qint64 messageId);

// The whole conversation column of a narrow.
class ChatView : public StateScreen {
    Q_OBJECT

public:
    enum class Body { failed, loading, empty, list };

    ChatView(Narrow narrow, QWidget* parent);

    const Narrow& narrow() const { return _narrow; }
    Body body() const { return _body; }
    MessageList* list() const { return _list; }
    // The typing line, hidden when nobody types.
    QLabel* typingLabel() const { return _typing; }

protected:
    void rebuild() override;

private:
    void _showBody();

    AppState& _state;
    Narrow _narrow;
    Body _body = Body::loading;
    QStackedLayout* _stack;
    QWidget* _failed;
    QWidget* _loading;
    QWidget* _empty;
    MessageList* _list;
    QLabel* _typing;
    // What changed since the last rebuild: a typing notice alone (someone
    // typing anywhere) changes only the line under the list.
    Aspects _changedSince = aspect::all;
};

}  // namespace zendrel
