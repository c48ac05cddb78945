#pragma once

// The friends page: who is online, all friends, requests both ways, blocked
// people and a search that sends friend requests. It shows the state's friend
// lists and changes them only through the state's friend operations, which
// reload the lists; while it is open it reloads them every 20 s as well.

#include "data/clock.h"
#include "data/community_models.h"
#include "data/models.h"
#include "ui/kit/press_area.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;

namespace zendrel {

class AppState;
class CountBadge;
class KeyedList;
class PersonAvatar;
class SpanLabel;
class StyledName;
class TitledPage;

// ---- Rules -----------------------------------------------------------------------------

// Friends whose presence is "active" or who play on a game server now, in
// the friends list's order. Idle alone is not online here.
QList<Friend> onlineFriends(const AppState& state);

// What a friend row says under the name, and in which colour.
struct FriendDoing {
    QString text;
    QRgb color = 0;
    bool operator==(const FriendDoing&) const = default;
};
// "Playing on <label>" (green), the status text, "Online", "Idle" (grey), else
// "Offline" (dark grey).
FriendDoing _doing(const AppState& state, qint64 userId);

// The Add Friend matches for a query (trimmed, lower-cased): users who are no
// bots, not the member, whose lower-cased full name contains it, by
// lower-cased full name; at most limit of them. None for an empty query.
// One pass over the users, keeping only the best limit: typing stays quick
// on a network of tens of thousands.
QList<UserInfo> addFriendMatches(const AppState& state, const QString& query, int limit = 8);

// ---- The screen ------------------------------------------------------------------------

// Key "friends-screen".
class FriendsScreen : public StateScreen {
    Q_OBJECT

public:
    enum Tab { online = 0, all = 1, pending = 2, blocked = 3, add = 4 };
    static constexpr qint64 reloadMs = 20000;
    static constexpr int maxMatches = 8;

    struct Result {
        bool ok = false;
        QString text;
    };

    FriendsScreen(int initialTab, QWidget* parent);
    ~FriendsScreen() override;

    int currentTab() const { return _tab; }
    void selectTab(int tab);
    QLineEdit* searchField() const { return _search; }
    bool sending() const { return _sending; }
    const std::optional<Result>& result() const { return _result; }
    // The keys of the rows and headings the tab lists now.
    QStringList listedKeys(int tab) const;

protected:
    void rebuild() override;

private:
    AppState& _state;
    TitledPage* _page;
    int _tab = 0;
    QList<QAbstractButton*> _tabButtons;
    QScrollArea* _tabScroll;
    CountBadge* _pendingBadge;
    QLabel* _error;
    QStackedWidget* _stack;
    KeyedList* _lists[4] = {};
    // Add Friend.
    QLineEdit* _search;
    QLabel* _noMatch;
    KeyedList* _matches;
    QLabel* _resultLine;
    bool _sending = false;
    std::optional<Result> _result;
    std::unique_ptr<Timer> _reload;

    void syncTab(int tab);
    void syncAdd();
    QCoro::Task<> sendRequest(qint64 userId);
};

// A row of a friends tab: avatar, styled name, an optional subtitle and the
// tab's controls at its end. Key "friend-<user id>".
class _FriendRow : public PressArea {
    Q_OBJECT

public:
    _FriendRow(qint64 userId, const QString& name, AppState& state, QWidget* trailing,
               QWidget* parent = nullptr);
    void refresh(const QString& name, const std::optional<FriendDoing>& subtitle);
    qint64 userId() const { return _userId; }
    // The subtitle shown, or none.
    std::optional<FriendDoing> subtitle() const { return _sub; }

private:
    qint64 _userId;
    PersonAvatar* _avatar;
    StyledName* _name;
    SpanLabel* _subtitle;
    std::optional<FriendDoing> _sub;
};

}  // namespace zendrel
