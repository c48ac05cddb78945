#pragma once

// Minimal stand-ins for views and the desktop state that come with their own
// screens; each is replaced by the real one (and taken out of here) then.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QObject>
#include <QWidget>

class QLabel;

namespace zendrel {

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

// The signed-in home screen: who is signed in, and a way out.
class HomeScreen : public StateScreen {
    Q_OBJECT

public:
    explicit HomeScreen(QWidget* parent);

protected:
    void rebuild() override;

private:
    AppState& _state;
    QLabel* _who;
};

}  // namespace zendrel
