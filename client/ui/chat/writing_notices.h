#pragma once

// Where the member is told of a send, a save or an upload that failed while
// they were elsewhere: the failure waits for its conversation's composer, and
// when no composer on screen shows it, a notice names the conversation, says
// where the text is, and opens it on request.

#include "data/models.h"
#include "state/app_state.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace zendrel {

// The notice's text for a failure in the conversation titled so ("#general",
// "Mira Chen").
QString _writingNotice(WritingFailure what, const QString& title, const QString& error);

class WritingNotices : public QObject {
    Q_OBJECT

public:
    // home: the widget the home's pages and composers live in; the notices
    // show in the toast host above it and Open opens over it.
    WritingNotices(AppState& state, QWidget* home);

Q_SIGNALS:
    // A notice was asked for, with its text.
    void told(const QString& text);

private:
    AppState& _state;
    QPointer<QWidget> _home;
    // Notices of refused sends, oldest first, by conversation and error.
    struct Told {
        QString key;
        QString error;
        quint64 id;
    };
    QList<Told> _told;

    void failed(const Narrow& where, WritingFailure what, const QString& error);
    void takenBack(const Narrow& where, const QString& error);
    void open(const Narrow& where);
};

}  // namespace zendrel
