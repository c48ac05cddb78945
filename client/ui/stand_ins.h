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

// ---- Around the call -----------------------------------------------------------------

// Picks a screen or window to share in the current call, or stops sharing;
// for now it only stops a running share.
QCoro::Task<> shareScreenFlow(QWidget* context, AppState& state, DesktopState& desktop);

// ---- Screens of other families, as the settings screen opens them --------------------

// The desktop layer's key bindings page (key "keybinds-page"): for now its title alone.
QWidget* keybindsPage(QWidget* parent);

// A section the desktop layer adds to a settings page: "voice", "notify-status",
// "notification-sound", "window", "updates". None until the desktop layer builds it.
QWidget* desktopSection(const QString& which, DesktopState& desktop, QWidget* parent);

}  // namespace zendrel
