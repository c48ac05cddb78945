#pragma once

// The signed-in home screen: the server rail and the channel panel in both
// layouts and, in the wide layout, the main column; the three ways of moving
// between servers, the direct-message home and conversations; the one-shot
// "What's new" dialog and the release notes it shows.

#include "state/app_state.h"
#include "ui/common/home_routes.h"
#include "ui/kit/state_screen.h"
#include "ui/settings/release_notes.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>

class QHBoxLayout;
class QLabel;

namespace zendrel {

class ChannelPanel;
class PageNavigator;
class ServerRail;
class _MainColumn;

// ---- What's new ------------------------------------------------------------------------

// The body of the "What's new" dialog (key "whats-new"): a bullet paragraph
// per note of the running version, and "Got it", which closes it.
QWidget* whatsNewDialog();

// ---- Wrappers ------------------------------------------------------------------------------

// Around the home screen: Escape in the wide layout, while the home screen's
// page is the current one, pops the main column's top page or else closes the
// side search. Any other key, and Escape otherwise, is left to others.
class _EscapeKeys : public QWidget {
    Q_OBJECT

public:
    _EscapeKeys(AppState& state, QWidget* home, QWidget* child, QWidget* parent = nullptr);
    ~_EscapeKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppState& _state;
    QPointer<QWidget> _home;
};

// The text announcing an unlocked achievement: the notice's title without a
// leading "Achievement: ".
QString unlockedText(const Notice& notice);

// Around the home screen's content: announces each newly unlocked achievement
// with a message that stays until dismissed (key "unlocked-" + notice id),
// whose "View" opens the achievements.
class _UnlockWatcher : public QWidget {
    Q_OBJECT

public:
    _UnlockWatcher(AppState& state, QWidget* child, QWidget* parent = nullptr);
    // The message on screen, or none.
    QWidget* message() const { return _message; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<AppState> _state;
    QWidget* _child;
    QPointer<QWidget> _message;
    std::deque<Notice> _waiting;

    void noticeChanged();
    void showNext();
    void dismiss();
    void place();
};

// ---- The screen ---------------------------------------------------------------------------

// openChat, openServer and openHome come from HomeNavigation.
class HomeScreen : public StateScreen, public HomeNavigation {
    Q_OBJECT

public:
    explicit HomeScreen(QWidget* parent);

    bool wide() const { return _wide; }
    ServerRail* rail() const { return _rail; }
    ChannelPanel* panel() const { return _panel; }
    // None in the narrow layout.
    _MainColumn* mainColumn() const { return _main; }

protected:
    void rebuild() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    AppState& _state;
    QWidget* _row;
    QHBoxLayout* _box;
    ServerRail* _rail;
    ChannelPanel* _panel;
    _MainColumn* _main = nullptr;
    bool _wide = false;
    QPointer<QWidget> _watchedWindow;
    // Told by the state; shown at the next rebuild, which waits for the screen to show.
    bool _whatsNewDue = false;
    bool _welcomeDue = false;

    QPointer<PageNavigator> _pages;
    // While the pages of the narrow layout make way for the wide one: what
    // is open is decided once they have gone.
    bool _arranging = false;

    void applyLayout();
    // Crossing the layout width moves the pages open, with all they hold:
    // the main column's over the narrow home, and back.
    void movePagesToNarrow();
    void movePagesToWide();
    void watchWindow();
    // Which conversation is open, decided here alone: the topmost
    // conversation page of the layout's pages (the navigator the home is on,
    // or in the wide layout the main column's); without one, in the wide
    // layout the chat area's, in the narrow layout none.
    void watchPages();
    void decideOpen();
    // With no other page open, the narrow layout's pages about conversations
    // (the conversations, their members and pins, the call) go when the
    // layout turns wide, which shows the topmost of them its own way.
    void showPagedInWide();
    // Two pages that came to show one conversation (one of them followed a
    // move into the other's): the topmost stays.
    void dropTwinPages();
    QCoro::Task<> showWhatsNew();
};

}  // namespace zendrel
