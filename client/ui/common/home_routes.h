#pragma once

// Where the home screen's shortcuts and buttons lead, one function per
// target, so that each screen plugs in here when it is built. Until then a
// target opens a page with only that screen's title. Declared here, below
// every screen, and defined by the home screen's folder, which includes the
// screens: a screen opens another without including it.

#include "data/models.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

namespace zendrel {

class AppState;

// The ways every screen moves the home screen; HomeScreen has them as its
// own (home_screen.cpp defines them).
class HomeNavigation {
public:
    // Opens a conversation in the layout in use: in the wide one it becomes
    // the chat area's (completes when shown); in the narrow one it is pushed as
    // the page "chat" (completes when that page has gone), which opens it while
    // it is the topmost conversation page. A conversation already on top stays.
    static QCoro::Task<> openChat(QWidget* context, Narrow narrow);
    // Like openChat, but in the narrow layout the page goes on top of the
    // pages already open, so that Back returns to where the user was.
    static QCoro::Task<> openChatOnTop(QWidget* context, Narrow narrow);
    // For a conversation asked for from outside the window (a notification's
    // click): it comes on top of every page open and closes none the member
    // may have written in; in the wide layout, as a page of the main column
    // while that has pages. Back returns to where the member was.
    static QCoro::Task<> openChatOverAll(QWidget* context, Narrow narrow);
    // Selects a server of the rail; in the wide layout, when it was not the
    // one shown, its last view comes back.
    static QCoro::Task<> openServer(QWidget* context, QString slug);
    // Selects the direct-message home, likewise.
    static QCoro::Task<> openHome(QWidget* context);
    // Whether the page of a route (pushed under that name) is about
    // conversations: one, its members or pins, the call. Such a page holds
    // nothing of its own, what is written in it being its conversation's in
    // the state, so an opening may replace it.
    static bool aboutConversations(const QWidget* page, const QString& routeName);
};

// The settings screen on its "account" entry.
QCoro::Task<> openSettingsScreen(QWidget* context);
// The page on which the member sets their chat status.
QCoro::Task<> openStatusPage(QWidget* context);
// The friends screen on a tab: 0 Online, 1 All, 2 Pending, 3 Blocked, 4 Add Friend.
QCoro::Task<> openFriendsScreen(QWidget* context, int tab);
// A page titled "Game Servers" with the list of the network's game servers.
QCoro::Task<> openGameServers(QWidget* context);
QCoro::Task<> openAchievementsScreen(QWidget* context);
QCoro::Task<> openRewardsScreen(QWidget* context);
// The play-together screen (route "lfg") on a tab (0 sessions, 1 open to
// play, 2 game requests), with a session's details when one is given.
QCoro::Task<> openLfg(QWidget* context, std::optional<qint64> session = std::nullopt, int tab = 0);
// For a link into the play-together screen ("/lfg..."): its session, the
// number in the query parameter s (0 when missing or not a number); none for
// any other link.
std::optional<qint64> lfgLinkTarget(const QString& link);
// The welcome tour for a first start; completes when it has closed.
QCoro::Task<> showWelcome(QWidget* context);

}  // namespace zendrel
