/*
 * Stands in for the panel's menus: each of the four coroutines hands notYet a phrase naming what
 * was asked for, which becomes one log line, and then finishes without opening a widget.
 */
#include "ui/menus_api.h"

#include "data/app_log.h"

namespace zendrel {

// Until the menus are built, opening one only says so in the log.

namespace {

void notYet(const QString& what) {
    logInfo(QStringLiteral("ui"), what + QStringLiteral(" is not built yet"));
}

}  // namespace

QCoro::Task<> showServerMenu(QWidget*, AppState&, ServerDef server) {
    notYet(QStringLiteral("the menu of ") + server.slug);
    // A co_return is what makes this body a coroutine, so the compiler builds the Task that
    // callers await.
    co_return;
}

QCoro::Task<> showCategoryMenu(QWidget*, AppState&, ServerDef, ViewCategory category) {
    notYet(QStringLiteral("the menu of category ") + category.name);
    co_return;
}

QCoro::Task<> showChannelMenu(QWidget*, AppState&, ServerDef, ViewChannel channel,
                              std::optional<ViewCategory>) {
    notYet(QStringLiteral("the menu of channel ") + channel.topic);
    co_return;
}

QCoro::Task<> createTextChannel(QWidget*, AppState&, ServerDef, QString category) {
    notYet(QStringLiteral("creating a channel in ") + category);
    co_return;
}

}  // namespace zendrel
