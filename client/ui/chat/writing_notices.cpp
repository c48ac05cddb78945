#include "ui/chat/writing_notices.h"

#include "ui/chat/composer.h"
#include "ui/common/home_routes.h"
#include "ui/kit/frame.h"
#include "ui/kit/toast_host.h"

namespace zendrel {

QString _writingNotice(WritingFailure what, const QString& title, const QString& error) {
    switch (what) {
        case WritingFailure::send:
            return QStringLiteral("Not sent to ") + title + QStringLiteral(": ") + error +
                   QStringLiteral(" Your text is back in its draft.");
        case WritingFailure::save:
            return QStringLiteral("Your edit in ") + title + QStringLiteral(" wasn't saved: ") +
                   error + QStringLiteral(" It is still open there.");
        case WritingFailure::saveEnded:
            return QStringLiteral("Your edit in ") + title + QStringLiteral(" wasn't saved: ") +
                   error;
        case WritingFailure::saveOfDeleted:
            return QStringLiteral("Your edit in ") + title + QStringLiteral(" wasn't saved: ") +
                   error +
                   QStringLiteral(" Its message was deleted; your text is in the draft there.");
        case WritingFailure::upload:
            return QStringLiteral("Upload to ") + title + QStringLiteral(" failed: ") + error;
    }
    return error;
}

WritingNotices::WritingNotices(AppState& state, QWidget* home)
    : QObject(home), _state(state), _home(home) {
    setObjectName(QStringLiteral("writing-notices"));
    connect(&state, &AppState::writingFailed, this, &WritingNotices::failed);
    connect(&state, &AppState::sendTakenBack, this, &WritingNotices::takenBack);
}

void WritingNotices::takenBack(const Narrow& where, const QString& error) {
    // A notice of a send found delivered after all goes, on screen or waiting.
    // The latest of them: an earlier refusal there may still stand.
    const QString k = where.key();
    for (qsizetype i = _told.size() - 1; i >= 0; --i) {
        if (_told[i].key != k || _told[i].error != error) continue;
        const quint64 id = _told.takeAt(i).id;
        if (ToastHost* host = _home ? ToastHost::of(_home) : nullptr) host->dismiss(id);
        return;
    }
}

void WritingNotices::failed(const Narrow& where, WritingFailure what, const QString& error) {
    // Once the screens settled: a composer on screen for the conversation
    // takes the failure itself (also in a window hidden in the tray, which
    // shows it on return).
    afterFrame(this, [this, where, what, error] {
        if (!_home) return;
        const QString k = where.key();
        const QHash<QString, QString>& waiting =
            what == WritingFailure::upload ? _state.uploadErrors : _state.sendErrors;
        // Taken already (the composer that sent it shows it), or replaced by
        // a later send or upload from there.
        if (waiting.value(k) != error) return;
        if (Composer::takingFailures(_home->window(), where)) return;
        ToastHost* host = ToastHost::of(_home);
        if (!host) return;
        QString title = _state.titleOf(where).value_or(QString());
        if (where.isChannel()) title.prepend(u'#');
        const QString text = _writingNotice(what, title, error);
        const QPointer<WritingNotices> self(this);
        const quint64 id = host->show(text, ToastAction{QStringLiteral("Open"), [self, where] {
                                                            if (self) self->open(where);
                                                        }});
        if (what == WritingFailure::send) {
            // Kept while it may still be taken back: the state keeps as many.
            _told.append(Told{k, error, id});
            while (_told.size() > 20) _told.removeFirst();
        }
        Q_EMIT told(text);
    });
}

void WritingNotices::open(const Narrow& where) {
    if (!_home) return;
    if (where.isDm()) {
        _state.selectDms();
    } else if (const std::optional<ServerDef> server =
                   _state.serverOfStream(where.channel()->streamName)) {
        _state.selectServer(server->slug);
    }
    // Over whatever the member has open, as a notification's click: Back
    // returns there, and no page written in closes.
    HomeNavigation::openChatOverAll(_home, where);
}

}  // namespace zendrel
