#pragma once

// Minimal stand-ins for views and the desktop state that come with their own
// screens; each is replaced by the real one (and taken out of here) then.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QObject>
#include <QWidget>

#include <functional>

class QLabel;

namespace zendrel {

class TitledPage;
class ToastHost;

// The desktop layer: attaches itself to the application state.
class DesktopState : public QObject {
    Q_OBJECT

public:
    DesktopState(AppState& state, WindowsShell* shell, QObject* parent = nullptr);
    QCoro::Task<> load();

    AppState& state;
    WindowsShell* const shell;

Q_SIGNALS:
    void changed();
};

// The scope through which views find the desktop state.
class DesktopScope : public QWidget {
    Q_OBJECT

public:
    DesktopScope(DesktopState& desktop, QWidget* child, QWidget* parent = nullptr);
    // None where no desktop layer is above context.
    static DesktopState* maybeOf(const QWidget* context);
    static DesktopState* read(const QWidget* context) { return maybeOf(context); }

private:
    DesktopState& _desktop;
};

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

// The chat area of the wide layout: for now the open conversation's title
// alone (key "chat-" + narrow key), nothing while none is open.
class _ChatArea : public StateScreen {
    Q_OBJECT

public:
    explicit _ChatArea(QWidget* parent);

protected:
    void rebuild() override;

private:
    AppState& _state;
    QWidget* _column;
    QLabel* _title;
};

// The conversation page of the narrow layout: for now a page titled with the
// conversation's title.
class ChatScreen : public StateScreen {
    Q_OBJECT

public:
    ChatScreen(Narrow narrow, QWidget* parent);
    const Narrow& narrow() const { return _narrow; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    Narrow _narrow;
    TitledPage* _page;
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

// ---- Screens of other families, as the settings screen opens them --------------------

// The moderation console (key "moderation-screen"): for now its title alone.
QWidget* moderationScreen(QWidget* parent);
// The desktop layer's key bindings page (key "keybinds-page"): for now its title alone.
QWidget* keybindsPage(QWidget* parent);
// The member's linked game accounts (key "linked-accounts"): for now its title alone.
QWidget* linkedAccountsScreen(QWidget* parent);

// A section the desktop layer adds to a settings page: "voice", "notify-status",
// "notification-sound", "window", "updates". None until the desktop layer builds it.
QWidget* desktopSection(const QString& which, DesktopState& desktop, QWidget* parent);

}  // namespace zendrel
