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

// Around every page on desktop.
class DesktopFrame : public _PassThrough {
    Q_OBJECT

public:
    explicit DesktopFrame(QWidget* child, QWidget* parent = nullptr)
        : _PassThrough(QStringLiteral("desktop-frame"), child, parent) {}
};

// Around the home screen on desktop.
class DesktopWatcher : public _PassThrough {
    Q_OBJECT

public:
    explicit DesktopWatcher(QWidget* child, QWidget* parent = nullptr)
        : _PassThrough(QStringLiteral("desktop-watcher"), child, parent) {}
};

// Around the signed-in home screen: shows the state's information texts as toasts.
class CallWatcher : public _PassThrough {
    Q_OBJECT

public:
    CallWatcher(AppState& state, QWidget* child, QWidget* parent = nullptr);
};

// The call panel of the current call at the top of the main column: for now
// the call's name alone. onDrag gets the grip's vertical movement, onDragEnd
// its release.
class CallPanel : public QWidget {
    Q_OBJECT

public:
    CallPanel(bool narrowOpen, std::function<void(qreal)> onDrag, std::function<void()> onDragEnd,
              QWidget* parent = nullptr);
    void setNarrowOpen(bool open) { _narrowOpen = open; }
    bool narrowOpen() const { return _narrowOpen; }
    void setLabel(const QString& label);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _narrowOpen;
    std::function<void(qreal)> _onDrag;
    std::function<void()> _onDragEnd;
    QLabel* _label;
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

// The composer of a conversation: for now a disabled field. Key "composer-" + narrow key.
class Composer : public QWidget {
    Q_OBJECT

public:
    explicit Composer(Narrow narrow, QWidget* parent = nullptr);
    const Narrow& narrow() const { return _narrow; }

private:
    Narrow _narrow;
};

// The action sheet of a message; completes when the chosen action has finished.
// For now a toast naming the message.
QCoro::Task<> showMessageActions(QWidget* context, AppState& state, Message message);

// The line that stands for a call invite in a conversation.
class CallLine : public QWidget {
    Q_OBJECT

public:
    CallLine(const QString& room, const QString& senderName, const QString& note,
             QWidget* parent = nullptr);
    const QString& room() const { return _room; }

private:
    QString _room;
};

// Joins the voice room of a call link; a failure is toasted.
QCoro::Task<> joinAndOpen(QWidget* context, AppState& state, QString room);

// Banners above a conversation's messages; for now they render nothing.
class OngoingCallBanner : public QWidget {
    Q_OBJECT

public:
    explicit OngoingCallBanner(Narrow narrow, QWidget* parent = nullptr);
};
class LfgBanner : public QWidget {
    Q_OBJECT

public:
    LfgBanner(const QString& stream, const QString& topic, QWidget* parent = nullptr);
};

// ---- Around the chat header --------------------------------------------------------------

// Starts or joins the direct conversation's call; an error is toasted.
QCoro::Task<> callDm(QWidget* context, AppState& state, DmNarrow dm);
// The people picker that adds people to a direct conversation; for now a titled page.
QCoro::Task<> addPeopleToDm(QWidget* context, AppState& state, DmNarrow dm);
// The pinned messages of a conversation; for now a toast.
QCoro::Task<> showPins(QWidget* context, Narrow narrow);
// The narrow layout's search page; answers the conversation of the chosen
// result, none when closed without one. For now a titled page.
QCoro::Task<std::optional<Narrow>> openSearchScreen(QWidget* context, Narrow narrow);

// The wide header's search field: for now a field whose Return opens the side search.
class HeaderSearch : public QWidget {
    Q_OBJECT

public:
    explicit HeaderSearch(Narrow narrow, QWidget* parent = nullptr);
};

// The side search beside the messages: for now the query alone.
class SearchPanel : public StateScreen {
    Q_OBJECT

public:
    explicit SearchPanel(std::function<void(Narrow)> onOpen, QWidget* parent);

protected:
    void rebuild() override;

private:
    std::function<void(Narrow)> _onOpen;
    QLabel* _label;
};


// The profile card of a chat user: for now a page titled with the user's
// name (key "profile-card"). Completes when it has closed.
QCoro::Task<> showProfile(QWidget* context, AppState& state, qint64 userId);

// Opens the direct conversation with one user, in either layout.
QCoro::Task<> openDmWith(QWidget* context, AppState& state, qint64 userId);

// ---- Screens of other families, as the settings screen opens them --------------------

// The desktop layer's key bindings page (key "keybinds-page"): for now its title alone.
QWidget* keybindsPage(QWidget* parent);
// The member's linked game accounts (key "linked-accounts"): for now its title alone.
QWidget* linkedAccountsScreen(QWidget* parent);

// A section the desktop layer adds to a settings page: "voice", "notify-status",
// "notification-sound", "window", "updates". None until the desktop layer builds it.
QWidget* desktopSection(const QString& which, DesktopState& desktop, QWidget* parent);

}  // namespace zendrel
