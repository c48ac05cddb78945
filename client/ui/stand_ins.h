#pragma once

// Minimal stand-ins for views that come with their own screens; each is
// replaced by the real one (and taken out of here) then.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QObject>
#include <QWidget>

#include <functional>

class QLabel;

namespace zendrel {

class DesktopState;
class TitledPage;
class ToastHost;

// A view that only shows its child.
class _PassThrough : public QWidget {
    Q_OBJECT

public:
    _PassThrough(const QString& key, QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return _child; }

private:
    QWidget* _child;
};

// Around the signed-in home screen: shows the state's information texts as toasts.
class CallWatcher : public _PassThrough {
    Q_OBJECT

public:
    CallWatcher(AppState& state, QWidget* child, QWidget* parent = nullptr);
};

// A voice channel's row in the channel list: for now its label and how many
// people are in it, without call controls. Key "voice-" + room id.
class VoiceRoomTile : public QWidget {
    Q_OBJECT

public:
    VoiceRoomTile(const ServerDef& server, const VoiceRoom& room, QWidget* parent = nullptr);
    void setRoom(const VoiceRoom& room);
    const VoiceRoom& room() const { return _room; }
    // The people count shown; 0 shows none.
    qint64 people() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ServerDef _server;
    VoiceRoom _room;
};

// ---- Around the conversation view ------------------------------------------------------

// The banner of a conversation's looking-for-group post; for now it renders nothing.
class LfgBanner : public QWidget {
    Q_OBJECT

public:
    LfgBanner(const QString& stream, const QString& topic, QWidget* parent = nullptr);
};

// ---- Around the call -----------------------------------------------------------------

// The sheet of one person in a call or voice channel: for now a page titled
// with the name (key "voice-sheet-" + user id, or the name without one).
QCoro::Task<> showVoicePersonSheet(QWidget* context, AppState& state, QString name,
                                   std::optional<CallPeer> peer, std::optional<VoiceRoom> room,
                                   bool serverMuted, std::optional<qint64> userId);
// Lets me pick people to invite to the current call; for now a titled page
// (key "call-invite-picker"). Ends when it closes.
QCoro::Task<> inviteToCall(QWidget* context, AppState& state);

// ---- Around the chat header --------------------------------------------------------------

// Starts or joins the direct conversation's call; an error is toasted.
QCoro::Task<> callDm(QWidget* context, AppState& state, DmNarrow dm);

// ---- Screens of other families, as the settings screen opens them --------------------

// The member's linked game accounts (key "linked-accounts"): for now its title alone.
QWidget* linkedAccountsScreen(QWidget* parent);

}  // namespace zendrel
