#pragma once

// The channel panel beside the server rail: the selected server's channels
// and voice rooms, or the direct-message home's shortcuts and conversations,
// with the user panel at its foot.

#include "state/app_state.h"
#include "ui/kit/press_area.h"
#include "ui/kit/state_screen.h"

#include <QHash>
#include <QPointer>

#include <optional>

class QLabel;
class QScrollArea;
class QStackedLayout;

namespace zendrel {

class CountBadge;
class IconButton;
class KeyedList;
class PersonAvatar;
class UserPanel;

// ---- What to show --------------------------------------------------------------------------

// The panel's header. home: the direct-message home is selected; server: the
// selected server, none when there is none; members and online: how many
// members the server has and how many of them are not offline; counting: the
// server's member list is still on its way (the numbers are of a part only).
struct PanelHeaderLook {
    QString title;  // as written, before upper-casing
    qreal letterSpacing = 0;
    QRgb color = 0;
    QString line;
    bool serverShown = false;  // a chevron, and a tap opens the server's menu
    bool newDm = false;        // the new-direct-message button

    bool operator==(const PanelHeaderLook&) const = default;
};
PanelHeaderLook panelHeaderLook(bool home, const std::optional<ServerDef>& server,
                                qsizetype members, qsizetype online, bool counting = false);

// A text channel's row. resolved: the channel has a conversation (its stream
// is known); without one it shows no count and cannot be opened.
struct ChannelTileLook {
    QRgb hashColor = 0;
    QRgb titleColor = 0;
    int weight = 0;
    bool mutedIcon = false;
    qint64 badge = 0;  // 0: no badge
    bool mention = false;
    bool tinted = false;
    bool opens = false;

    bool operator==(const ChannelTileLook&) const = default;
};
ChannelTileLook channelTileLook(bool resolved, qint64 count, bool muted, bool mentioned,
                                bool selected);

// The user panel's line under the name: the status text when there is one,
// else the presence as a word.
QString statusLine(const std::optional<UserStatus>& status, const QString& presence);
// The settings button's dot: unread notices, or moderation work waiting.
bool settingsDot(qint64 unreadNotices, qint64 reportsOpen, qint64 appealsPending);
// The friends screen's tab from the home list: Pending (2) while requests
// wait, else Online (0).
int friendsTab(qsizetype incomingRequests);
// The conversations of the home list: the recent ones, newest first, with the
// open direct conversation first when it is not among them.
QList<DmNarrow> dmListRows(const AppState& state);

// ---- The channel list ----------------------------------------------------------------------

// A category's header row (key "category-" + name): a chevron, the name in
// capitals and, for those who may manage the server, an add button. A tap
// collapses or expands it; a long press or a right click opens its menu.
class _CategoryRow : public PressArea {
    Q_OBJECT

public:
    _CategoryRow(const ServerDef& server, const ViewCategory& category, AppState& state,
                 QWidget* parent = nullptr);
    void set(const ServerDef& server, const ViewCategory& category, bool collapsed, bool canManage);
    bool collapsed() const { return _collapsed; }
    const ViewCategory& category() const { return _category; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    ServerDef _server;
    ViewCategory _category;
    bool _collapsed = false;
    IconButton* _add;
};

// A text channel's row (key "channel-" + name).
class _ChannelTile : public PressArea {
    Q_OBJECT

public:
    _ChannelTile(const ServerDef& server, const ViewChannel& channel,
                 const std::optional<ViewCategory>& category, AppState& state,
                 QWidget* parent = nullptr);
    void set(const ServerDef& server, const ViewChannel& channel,
             const std::optional<ViewCategory>& category);
    // Reads the channel's counts and selection again.
    void refresh();

    const ChannelTileLook& look() const { return _look; }
    const QString& title() const { return _channel.topic; }
    const std::optional<ChannelNarrow>& narrow() const { return _narrow; }
    // None while there is no count to show.
    CountBadge* badge() const { return _badge; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    ServerDef _server;
    ViewChannel _channel;
    std::optional<ViewCategory> _category;
    std::optional<ChannelNarrow> _narrow;
    ChannelTileLook _look;
    CountBadge* _badge = nullptr;

    void placeBadge();
};

// The rows of a server's channel list (key "channel-list"), kept in place as
// the state changes: a row whose key stays is updated, not made again.
class _ChannelList : public StateScreen {
    Q_OBJECT

public:
    _ChannelList(const ServerDef& server, QWidget* parent);
    const ServerDef& server() const { return _server; }
    KeyedList* rows() const { return _rows; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    ServerDef _server;
    QScrollArea* _scroll;
    KeyedList* _rows;
};

// ---- The direct-message home --------------------------------------------------------------

// A conversation's row in the home list (key "dm-" + narrow key).
class _DmRow : public PressArea {
    Q_OBJECT

public:
    _DmRow(const DmNarrow& narrow, AppState& state, QWidget* parent = nullptr);
    void refresh();
    const QString& title() const { return _title; }
    qint64 unread() const { return _unread; }
    bool selected() const { return _selected; }
    CountBadge* badge() const { return _badge; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    DmNarrow _narrow;
    QString _title;
    qint64 _unread = 0;
    bool _selected = false;
    PersonAvatar* _avatar = nullptr;
    CountBadge* _badge;

    void placeChildren();
};

// The home's list: five shortcuts, a divider and the conversations.
class _DmList : public StateScreen {
    Q_OBJECT

public:
    explicit _DmList(QWidget* parent);
    KeyedList* rows() const { return _rows; }

protected:
    void rebuild() override;

private:
    AppState& _state;
    QHash<QString, CountBadge*> _shortcutBadges;
    QLabel* _empty;
    KeyedList* _rows;
};

// Shown when the member is in no server at all.
class _NoServers : public QWidget {
    Q_OBJECT

public:
    explicit _NoServers(QWidget* parent = nullptr);
};

// ---- The user panel ---------------------------------------------------------------------------

// The signed-in member at the panel's foot (key "user-panel"): avatar, name
// and status, settings and sign-out. Empty until the member is known.
class UserPanel : public StateScreen {
    Q_OBJECT

public:
    explicit UserPanel(QWidget* parent);

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& _state;
    QWidget* _row;
    PersonAvatar* _avatar = nullptr;
    QWidget* _avatarArea;
    QLabel* _name;
    QLabel* _status;
    QWidget* _dot;
};

// ---- The panel ------------------------------------------------------------------------------

class ChannelPanel : public StateScreen {
    Q_OBJECT

public:
    static constexpr int wideWidth = 260;

    explicit ChannelPanel(QWidget* parent);

    const PanelHeaderLook& header() const { return _look; }
    // The body on show: the home list, the no-servers text or a channel list.
    QWidget* body() const;
    // The channel list of a server, when one has been shown.
    _ChannelList* channelList(const QString& slug) const { return _lists.value(slug); }

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& _state;
    PanelHeaderLook _look;
    std::optional<ServerDef> _server;
    PressArea* _header;
    QWidget* _title;
    QLabel* _line;
    QWidget* _chevron;
    IconButton* _newDm;
    QWidget* _voiceError;
    QLabel* _voiceErrorText;
    QStackedLayout* _body;
    _DmList* _dms = nullptr;
    _NoServers* _none = nullptr;
    QHash<QString, _ChannelList*> _lists;
};

}  // namespace zendrel
