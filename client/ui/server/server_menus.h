#pragma once

// The server, category and channel menus of the channel panel, and the one
// name sheet through which every channel, category and voice channel is named.
// Every change goes through an operation of the application state.

#include "state/app_state.h"
#include "ui/common/mod_sheets.h"
#include "ui/common/util.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace zendrel {

// ---- The name sheet ------------------------------------------------------------------

struct NameSheetOptions {
    std::optional<QString> subtitle;
    QString initial;
    QString placeholder;
    int maxLength = 60;
    // Channel names: lower case, blanks as "-", no leading "#".
    bool slugify = false;
    bool allowEmpty = false;
    // With a list, a "Category" choice: "No category" (the empty text), then these.
    std::optional<QStringList> categories;
    QString initialCategory;
};

// Takes the cleaned name and the chosen category (empty for none); answers
// none on success (the sheet closes) or the error text to show in the sheet.
using NameSubmit =
    std::function<QCoro::Task<std::optional<QString>>(QString name, QString category)>;

// Opens the name sheet; completes when it has closed.
QCoro::Task<> showNameDialog(QWidget* context, QString fieldLabel, NameSubmit submit,
                             QString submitText, QString title, NameSheetOptions options = {});

// A channel name as it is typed: lower case, every run of blanks one "-",
// the "#" characters at the very start gone.
QString _clean(const QString& text);

// ---- Menus ---------------------------------------------------------------------------

// Each shows its menu and completes when it closed and the chosen entry's
// work is done. The channel menu opens nothing while the state holds no
// stream for the channel.
QCoro::Task<> showServerMenu(QWidget* context, AppState& state, ServerDef server);
QCoro::Task<> showCategoryMenu(QWidget* context, AppState& state, ServerDef server,
                               ViewCategory category);
QCoro::Task<> showChannelMenu(QWidget* context, AppState& state, ServerDef server,
                              ViewChannel channel, std::optional<ViewCategory> category);

// The entries each menu offers now, in order (labels read the state once).
QList<MenuAction> serverMenuEntries(QWidget* context, AppState& state, const ServerDef& server);
QList<MenuAction> categoryMenuEntries(QWidget* context, AppState& state, const ServerDef& server,
                                      const ViewCategory& category);
QList<MenuAction> channelMenuEntries(QWidget* context, AppState& state, const ServerDef& server,
                                     const ChannelNarrow& narrow, const ViewChannel& channel,
                                     const std::optional<ViewCategory>& category);

// ---- Naming steps ---------------------------------------------------------------------

// category: the category to start in; the empty text for none.
QCoro::Task<> createTextChannel(QWidget* context, AppState& state, ServerDef server,
                                QString category);
QCoro::Task<> createCategory(QWidget* context, AppState& state, ServerDef server);
// The voice screens' "Create Voice Channel" as well.
QCoro::Task<> createVoiceChannel(QWidget* context, AppState& state, ServerDef server,
                                 QString category);

// The names of the server's categories in the channel view's order.
QStringList _categoryNames(const AppState& state, const ServerDef& server);

// Opens the server's settings screen as a page above context.
QCoro::Task<> openServerSettings(QWidget* context, AppState& state, ServerDef server);

}  // namespace zendrel
