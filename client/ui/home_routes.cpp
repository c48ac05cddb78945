/*
 * Opens secondary pages, one coroutine per destination. Most functions build a TitledPage or
 * FriendsScreen and await openPage with it, while the direct message picker is pushed straight
 * onto the navigator found from the context. The welcome function only writes a log line. Nothing
 * is kept here between calls: what a page needs travels as constructor arguments or dynamic
 * properties.
 */
#include "ui/home_routes.h"

#include "data/app_log.h"
#include "ui/friends_screen.h"
#include "ui/kit/page_navigator.h"
#include "ui/pages.h"
#include "ui/titled_page.h"

namespace zendrel {

namespace {

QWidget* titled(const QString& key, const QString& title) {
    auto* page = new TitledPage(title);
    page->setObjectName(key);
    return page;
}

}  // namespace

QCoro::Task<> openSettingsScreen(QWidget* context) {
    co_await openPage(context,
                      titled(QStringLiteral("settings-screen"), QStringLiteral("Settings")));
}

QCoro::Task<> openStatusPage(QWidget* context) {
    co_await openPage(context, titled(QStringLiteral("status-page"), QStringLiteral("Status")));
}

QCoro::Task<> openFriendsScreen(QWidget* context, int tab) {
    co_await openPage(context, new FriendsScreen(tab, context));
}

QCoro::Task<> openGameServers(QWidget* context) {
    co_await openPage(context,
                      titled(QStringLiteral("game-servers-page"), QStringLiteral("Game Servers")));
}

QCoro::Task<> openAchievementsScreen(QWidget* context) {
    co_await openPage(
        context, titled(QStringLiteral("achievements-screen"), QStringLiteral("Achievements")));
}

QCoro::Task<> openRewardsScreen(QWidget* context) {
    co_await openPage(context, titled(QStringLiteral("rewards-screen"), QStringLiteral("Rewards")));
}

QCoro::Task<> openLfg(QWidget* context, std::optional<qint64> session, int tab) {
    QWidget* page = titled(QStringLiteral("lfg-screen"), QStringLiteral("Play together"));
    page->setProperty("tab", tab);
    // Set only when given, so reading the property on a page opened without a session yields an
    // invalid QVariant, not 0.
    if (session) page->setProperty("session", *session);
    co_await openPage(context, page, RouteSettings(QStringLiteral("lfg")));
}

QCoro::Task<> newDirectMessage(QWidget* context, AppState&) {
    PageNavigator* nav = PageNavigator::of(context);
    // Checked before the page is built: it is created without a parent, so with no navigator to
    // take it, it would leak.
    if (!nav) co_return;
    co_await nav->push(
        titled(QStringLiteral("new-dm-picker"), QStringLiteral("New direct message")));
}

QCoro::Task<> showWelcome(QWidget*) {
    logInfo(QStringLiteral("ui"), QStringLiteral("first start: the welcome tour is not built yet"));
    co_return;
}

}  // namespace zendrel
