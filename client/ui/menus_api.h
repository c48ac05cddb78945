#pragma once

// The menus and the sheet that the channel panel's header and rows open, in
// one place: the server, category and channel menus and the sheet that
// creates a text channel.

#include "config.h"
#include "data/community_models.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

namespace zendrel {

class AppState;

// The server's menu, opened by tapping the channel panel's header.
QCoro::Task<> showServerMenu(QWidget* context, AppState& state, ServerDef server);
// A category's menu, opened by a long press or a right click on its header.
QCoro::Task<> showCategoryMenu(QWidget* context, AppState& state, ServerDef server,
                               ViewCategory category);
// A text channel's menu; nothing opens while the channel has no conversation.
QCoro::Task<> showChannelMenu(QWidget* context, AppState& state, ServerDef server,
                              ViewChannel channel, std::optional<ViewCategory> category);
// The sheet that creates a text channel in the named category (empty: none).
QCoro::Task<> createTextChannel(QWidget* context, AppState& state, ServerDef server,
                                QString category);

}  // namespace zendrel
