#pragma once

// Changes of the application state that concern no screen a test holds:
// someone typing, a presence, a message in another conversation and the
// call's state, one every 250 ms unless told.

#include "api/zulip_events.h"
#include "state/admin_state_fixture.h"
#include "ui/drain.h"

#include <QWidget>

namespace zendrel::test {

inline Message messageIn(qint64 id, qint64 sender, const QString& topic,
                         qint64 stream = networkStream) {
    Message m;
    m.id = id;
    m.senderId = sender;
    m.senderName = QStringLiteral("Brisko");
    m.streamId = stream;
    m.topic = topic;
    m.content = QStringLiteral("<p>hi</p>");
    return m;
}

// One event batch, applied as the follow loop applies it.
inline void applyBatch(AppState& state, const ZendrelEvent& event) {
    const AppState::Hold hold(state);
    state.apply(event);
}

// n changes: typist typing in the network's smp-chat, someone present, sender
// posting in otherTopic and the call's state, in turn. The call's state also
// names woken, as an operation elsewhere touching those areas would, so the
// screens that read them rebuild too.
inline void unrelatedChanges(AdminFixture& f, int n, const QString& otherTopic, qint64 typist = 3,
                             qint64 present = 4, qint64 sender = 2, Aspects woken = {},
                             int stepMs = 250) {
    AppState& state = *f.state;
    for (int i = 0; i < n; ++i) {
        const qint64 now = f.clock.nowMs() / 1000;
        switch (i % 4) {
            case 0:
                applyBatch(state,
                           TypingChanged{
                               typist, true, false, networkStream, QStringLiteral("smp-chat"), {}});
                break;
            case 1:
                applyBatch(state, PresenceChanged{present, Presence{now, 0}});
                break;
            case 2:
                applyBatch(state, NewMessage{messageIn(5000 + i, sender, otherTopic)});
                break;
            case 3:
                Q_EMIT state.changed(aspect::call | aspect::callMedia | woken);
                break;
        }
        f.clock.advance(stepMs);
        drainUi(&f.clock);
    }
}

inline QPoint middle(const QWidget* w) {
    return QPoint(w->width() / 2, w->height() / 2);
}

}  // namespace zendrel::test
