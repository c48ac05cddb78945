#pragma once

// The settings screen: in a wide window a sidebar of entries beside a pane
// that shows the chosen page, in a narrow one a list of entries that each
// open their page on top; the account, voice, notification and appearance
// pages with the about block. The frame every settings page is built on
// (_Page, _row, _sub, the pane marker) is in ui/common/settings_page.h.

#include "state/app_state.h"
#include "ui/common/settings_page.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/state_screen.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace zendrel {

class DesktopState;
class KeyedList;

// ---- The screen ------------------------------------------------------------------------

// One entry of the settings screen; page makes its page under parent.
struct SettingsEntry {
    qint64 badge = 0;
    QString key;
    QString label;
    std::function<QWidget*(QWidget* parent)> page;
};

// A count for a badge: "99+" from 100.
QString _badgeText(qint64 count);

// A sidebar entry: its label, the badge after it, a pale accent when
// selected, the panel colour under the pointer.
class _SideItem : public QWidget {
    Q_OBJECT

public:
    _SideItem(const QString& label, bool selected, std::function<void()> onTap,
              QWidget* trailing = nullptr, QWidget* parent = nullptr);
    void set(const QString& label, bool selected, qint64 badge);
    bool hovered() const { return _hovered; }
    bool selected() const { return _selected; }
    QColor background() const;
    QString label() const;
    // The badge's text, empty when none is shown.
    QString badge() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* _label;
    QLabel* _badge;
    bool _selected;
    bool _hovered = false;
    std::function<void()> _onTap;

    void restyle();
};

class SettingsScreen : public StateScreen {
    Q_OBJECT

public:
    // Windows at least this wide show the sidebar.
    static constexpr int sidebarMinWidth = 860;

    // context: where the screen will be shown, for the scopes above it.
    SettingsScreen(const QString& initialKey, QWidget* context);

    // The entries for the state, in order; desktop: a desktop layer is present.
    static QList<SettingsEntry> _entries(const AppState& state, bool desktop);

    const QString& currentKey() const { return _current; }
    // The key whose page the pane shows; empty in the narrow list.
    QString shownKey() const { return _shownKey; }
    bool sidebarShown() const { return _wide; }
    PageNavigator* paneNavigator() const;

protected:
    void rebuild() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    AppState& _state;
    QPointer<DesktopState> _desktop;
    QString _current;
    QString _shownKey;
    bool _wide = false;
    bool _built = false;
    // Whether the member chose the pane's entry (in the sidebar, or in the
    // narrow list before a crossing), rather than the screen opening on it.
    bool _paneChosen = false;
    QVBoxLayout* _outer;
    QWidget* _body = nullptr;
    KeyedList* _items = nullptr;
    QWidget* _paneArea = nullptr;
    QPointer<PageNavigator> _paneNav;
    QPointer<QWidget> _watchedWindow;

    void _phone(const QList<SettingsEntry>& entries);
    // moved: the routes of an entry's page and the pages opened from it,
    // moved in from the narrow list; the pane shows them.
    void _sidebar(const QList<SettingsEntry>& entries,
                  std::vector<PageNavigator::Route> moved = {});
    // Makes the form of that width; the open entry's page, with the pages
    // opened from it, moves from the one form to the other as routes.
    void cross(bool wide);
    std::vector<PageNavigator::Route> takePaneRoutes();
    void select(const QString& key);
    void watchWindow();
};

// ---- Pages -------------------------------------------------------------------------------

class AccountPage : public _StatePage {
    Q_OBJECT

public:
    explicit AccountPage(QWidget* context);

protected:
    void rebuild() override;

private:
    // The card made anew only when what it shows changes (its avatar loads).
    QPointer<QWidget> _card;
    QString _cardShows;
};

// "Member", "Moderator", "Administrator", "Owner".
QString roleName(PostRole role);
// The card's status line: "Away" and the text joined by " · "; empty for a
// status of an emoji alone; none when there is no status.
std::optional<QString> statusLine(const std::optional<UserStatus>& status);

class VoiceSettingsPage : public _StatePage {
    Q_OBJECT

public:
    explicit VoiceSettingsPage(QWidget* context);

protected:
    void rebuild() override;

private:
    // The desktop's sections follow the desktop state themselves: made once.
    QList<QPointer<QWidget>> _desktopParts;
};

// One server's row of the notifications page.
struct NotifyRow {
    QString slug;
    QString name;
    qint64 streamId = 0;
    QString level;  // "all", "mentions" or "muted"
};
// The visible servers whose stream id is known, with their levels.
QList<NotifyRow> notifyRows(const AppState& state);

class NotificationsPage : public _StatePage {
    Q_OBJECT

public:
    explicit NotificationsPage(QWidget* context);

protected:
    void rebuild() override;

private:
    // The desktop's sections follow the desktop state themselves: made once.
    QList<QPointer<QWidget>> _desktopParts;
};

class AppearancePage : public _StatePage {
    Q_OBJECT

public:
    explicit AppearancePage(QWidget* context);

protected:
    void rebuild() override;

private:
    // The desktop's sections follow the desktop state themselves: made once.
    QList<QPointer<QWidget>> _desktopParts;
};

// The about block that closes the problems page (key "about-section").
class AboutSection : public QWidget {
    Q_OBJECT

public:
    explicit AboutSection(QWidget* context, QWidget* parent = nullptr);
};

}  // namespace zendrel
