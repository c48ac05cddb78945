#include "ui/common/home_routes.h"

#include "data/app_log.h"
#include "ui/common/app_scope.h"
#include "ui/common/pages.h"
#include "ui/community/achievements_screen.h"
#include "ui/community/games_screen.h"
#include "ui/community/lfg_screen.h"
#include "ui/community/rewards_screen.h"
#include "ui/kit/page_navigator.h"
#include "ui/people/friends_screen.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/status_pages.h"
#include "ui/settings/welcome.h"

#include <QUrl>
#include <QUrlQuery>

namespace zendrel {

QCoro::Task<> openSettingsScreen(QWidget* context) {
    co_await openPage(context, new SettingsScreen(QStringLiteral("account"), context));
}

QCoro::Task<> openStatusPage(QWidget* context) {
    co_await openPage(context, new StatusPage(context));
}

QCoro::Task<> openFriendsScreen(QWidget* context, int tab) {
    co_await openPage(context, new FriendsScreen(tab, context));
}

QCoro::Task<> openGameServers(QWidget* context) {
    co_await openPage(context, gameServersPage(AppScope::read(context)));
}

QCoro::Task<> openAchievementsScreen(QWidget* context) {
    co_await openPage(context, new AchievementsScreen(AppScope::read(context)));
}

QCoro::Task<> openRewardsScreen(QWidget* context) {
    co_await openPage(context, new RewardsScreen(context));
}

QCoro::Task<> openLfg(QWidget* context, std::optional<qint64> session, int tab) {
    QWidget* page = new LfgScreen(tab, session, context);
    co_await openPage(context, page, RouteSettings(QStringLiteral("lfg")));
}

std::optional<qint64> lfgLinkTarget(const QString& link) {
    if (!link.startsWith(QLatin1String("/lfg"))) return std::nullopt;
    bool ok = false;
    const qint64 session =
        QUrlQuery(QUrl(link).query()).queryItemValue(QStringLiteral("s")).toLongLong(&ok);
    return ok ? session : 0;
}

QCoro::Task<> showWelcome(QWidget* context) {
    co_await showWelcomeTour(context);
}

}  // namespace zendrel
