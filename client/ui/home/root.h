#pragma once

#include "state/app_state.h"
#include "ui/common/app_scope.h"
#include "ui/kit/state_screen.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace zendrel {

class DesktopState;
class Updater;
class PageNavigator;
class ToastHost;

// ---- The root view --------------------------------------------------------------------

// What the root shows for the state's phase.
struct RootPage {
    enum class Kind { signIn, home, offline, splash };
    Kind kind = Kind::splash;
    QString splashText;  // only for the splash

    bool operator==(const RootPage&) const = default;
};
RootPage rootPageFor(const AppState& state);

// The page while starting or connecting: a shield above a spinner and an optional text.
class _Splash : public QWidget {
    Q_OBJECT

public:
    explicit _Splash(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* _text;
};

// The page while the chat server cannot be reached.
class _Offline : public StateScreen {
    Q_OBJECT

public:
    explicit _Offline(AppState& state, QWidget* parent = nullptr);

protected:
    void rebuild() override;

private:
    AppState& _state;
    QLabel* _message;
};

// The home page of the application: the page the phase calls for, kept while
// the phase keeps calling for it. Whenever the phase is not ready it returns
// the navigator to its first route after the frame.
class _Root : public StateScreen {
    Q_OBJECT

public:
    explicit _Root(QWidget* parent);
    QWidget* page() const { return _page; }
    RootPage shown() const { return _shown; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    QWidget* _page = nullptr;
    // Kept from signing out until the session is ready or offline.
    QPointer<QWidget> _signIn;
    RootPage _shown;
    bool _first = true;

    void _drop(QWidget* page);
};

// What the entry makes and the root view keeps for the life of the client, in
// the order they are made (and destroyed in reverse).
struct ClientParts {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<WindowsShell> shell;
    std::unique_ptr<RealBackend> backend;
    std::unique_ptr<AppState> state;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<DesktopState> desktop;
    ClientParts();
    ClientParts(ClientParts&&) noexcept;
    ~ClientParts();
};

// The root view: the theme's application around the root navigator, whose
// first page is _Root, in the overlay layer of its sheets, dialogs and
// popovers, inside AppScope (and DesktopScope and DesktopFrame when a desktop
// state is present), with the toast host at its foot, above the overlays. It tells the
// state whether the application is in the foreground.
class ZendrelApp : public QWidget {
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("The Zendrel");

    ZendrelApp(AppState& state, DesktopState* desktop, QWidget* parent = nullptr);
    // Keeps the client's objects; they go after every page.
    ZendrelApp(ClientParts parts, QWidget* parent = nullptr);
    ~ZendrelApp() override;

    AppState& state() const { return _state; }
    DesktopState* desktop() const { return _desktop; }
    PageNavigator* navigator() const { return _navigator; }
    _Root* root() const { return _root; }

    // The lifecycle: only Qt::ApplicationActive counts as in the foreground.
    void lifecycleChanged(Qt::ApplicationState state);

protected:
    // A key, a click or the wheel anywhere in the program is the member's input.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<ClientParts> _parts;
    AppState& _state;
    DesktopState* _desktop;
    QWidget* _content = nullptr;
    PageNavigator* _navigator = nullptr;
    _Root* _root = nullptr;
    ToastHost* _toasts = nullptr;
};

}  // namespace zendrel
