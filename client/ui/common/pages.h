#pragma once

#include "ui/kit/page_navigator.h"

#include <QCoroTask>
#include <QRectF>

#include <optional>

namespace zendrel {

// Windows at least this wide use the wide layout.
constexpr qreal wideLayoutMinWidth = 840;

// Whether a window of that logical width takes the wide layout.
bool wideLayout(qreal windowWidth);
// Whether context's window is wide; false without a window.
bool wideLayout(const QWidget* context);

// The key of the main column's navigator in the wide layout (label "main
// column"). The home screen makes that navigator with it; while none is on
// screen the key holds nothing.
NavigatorKey& mainColumnNav();

// Pushes page and answers the value it is popped with (an invalid QVariant
// when none). In the wide layout the page goes into the main column, over the
// pages open there: from outside the column (the rail, the channel panel, a
// dialog) it replaces the pages about conversations on top, never a page the
// member opened; from inside (a page, a pane of one) it stacks. Otherwise it
// goes on the nearest navigator above context.
QCoro::Task<QVariant> openPage(QWidget* context, QWidget* page, RouteSettings settings = {});
// Like openPage, but the page goes on top of every page open, in either
// layout: for what the member asked for from outside the window (a
// notification, the tray), which must close nothing they were writing in.
QCoro::Task<QVariant> openPageOnTop(QWidget* context, QWidget* page, RouteSettings settings = {});

// Pops the main column's navigator back to its first route; nothing when
// there is none. Only for what leaves every page (another server, another
// conversation chosen from the channel panel).
void closePages();

// Closes the routes about conversations on top of nav, down to the member's
// topmost own page or the first route: what an opening from outside them
// replaces.
void dropConversationPagesOnTop(PageNavigator* nav);

// Closes the routes of nav above depth `above` (the first route by default)
// but those whose pages hold the member's input (holdsMemberInput) and are
// not about conversations: for what leads the member from the pages open to
// the home (play-together's Message, a welcome topic). The pages they wrote
// in stay, in their order.
void closeUnwrittenPages(PageNavigator* nav, int above = 0);

// The rectangle context occupies in the coordinates of its overlay layer,
// where popovers are placed; none when it is not laid out on screen.
std::optional<QRectF> anchorOf(const QWidget* context);

}  // namespace zendrel
