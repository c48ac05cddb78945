#pragma once

// Ringing and inviting: the watcher around the signed-in home screen that
// shows an incoming call (a card over the wide window, a page of its own in
// the narrow one), the state's notices as toasts and the conversation a
// notification click asked for; the two faces of an incoming call; and the
// picker that invites people into the running call.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace zendrel {

class IncomingCallCard;

// The card's line: "Incoming call…", or "Incoming call with 3 more…".
QString incomingCardLine(const IncomingCall& call);
// The page's line: "is calling you", or "is calling you and 3 more".
QString incomingScreenLine(const IncomingCall& call);

// Around the signed-in home screen (key "call-watcher"). Unlike the screens
// it follows the state while pages cover it: a call rings over them too.
class CallWatcher : public QWidget {
    Q_OBJECT

public:
    CallWatcher(AppState& state, QWidget* child, QWidget* parent = nullptr);

    // Brings the ringing views in line with the state.
    void rebuild();

    QWidget* child() const { return _child; }
    // What it holds, when it was made without: a screen can then be made
    // inside it rather than moved in.
    void setChild(QWidget* child);
    IncomingCallCard* card() const { return _card; }
    // Centres the card over the window, as tall as its content.
    void placeCard();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    QWidget* _child;
    bool _due = false;
    IncomingCallCard* _card;
    // The ringing call the ringing page was last pushed for.
    std::optional<IncomingCall> _routed;

    // Changes are gathered and handled once, from the event loop.
    void rebuildLater();
    // A conversation the host asked for, after the frame.
    void _open(const Narrow& narrow);
};

// The incoming call as a card (key "ringing"); empty without one.
class IncomingCallCard : public StateScreen {
    Q_OBJECT

public:
    explicit IncomingCallCard(AppState& state, QWidget* parent = nullptr);

protected:
    void rebuild() override;

private:
    AppState& _state;
    std::optional<IncomingCall> _shown;
};

// The incoming call as a full page (key "ringing"); once nothing rings it
// takes its own route away.
class IncomingCallScreen : public StateScreen {
    Q_OBJECT

public:
    explicit IncomingCallScreen(AppState& state, QWidget* parent = nullptr);

protected:
    void rebuild() override;

private:
    AppState& _state;
    std::optional<IncomingCall> _shown;
    bool _leaving = false;
};

// ---- Inviting --------------------------------------------------------------------------

// What the invite picker offers for the current call.
struct InvitePlan {
    bool voiceRoom = false;  // a server's voice channel, not a direct call
    QList<qint64> inCall;    // the people in the call but me, with a user id
    QList<qint64> group;     // the direct call's group chat, without me
    QString subtitle;
    QString hint;
};
// None without a call.
std::optional<InvitePlan> invitePlan(const AppState& state);
// The confirm button's label for that many picked people.
QString inviteConfirmLabel(int picked, qsizetype groupSize);

// Lets me pick people and sends them the current call's invite; completes
// when the picker has closed. Nothing without a call.
QCoro::Task<> inviteToCall(QWidget* context, AppState& state);

}  // namespace zendrel
