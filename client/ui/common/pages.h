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
// when none). In the wide layout the page goes into the main column: from
// outside the column it replaces whatever page was open there, from inside it
// stacks. Otherwise it goes on the nearest navigator above context.
QCoro::Task<QVariant> openPage(QWidget* context, QWidget* page, RouteSettings settings = {});
// Like openPage, but the page goes on top of every page open, in either
// layout: for what the member asked for from outside the window (a
// notification, the tray), which must close nothing they were writing in.
QCoro::Task<QVariant> openPageOnTop(QWidget* context, QWidget* page, RouteSettings settings = {});

// Pops the main column's navigator back to its first route; nothing when
// there is none.
void closePages();

// The rectangle context occupies in the coordinates of its overlay layer,
// where popovers are placed; none when it is not laid out on screen.
std::optional<QRectF> anchorOf(const QWidget* context);

}  // namespace zendrel
