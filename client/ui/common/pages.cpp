#include "ui/common/pages.h"

#include "data/app_log.h"
#include "ui/common/home_routes.h"
#include "ui/kit/member_input.h"
#include "ui/kit/overlay_route.h"

#include <QList>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace zendrel {

bool wideLayout(qreal windowWidth) {
    return std::isfinite(windowWidth) && windowWidth >= wideLayoutMinWidth;
}

bool wideLayout(const QWidget* context) {
    if (!context) return false;
    return wideLayout(qreal(context->window()->width()));
}

NavigatorKey& mainColumnNav() {
    static NavigatorKey key(QStringLiteral("main column"));
    return key;
}

namespace {

QCoro::Task<QVariant> pushPage(QWidget* context, QWidget* page, RouteSettings settings,
                               bool onTop) {
    PageNavigator* nearest = PageNavigator::of(context);
    PageNavigator* main = mainColumnNav().navigator();
    PageNavigator* target = nearest;
    if (main && wideLayout(context)) {
        target = main;
        // From outside the column a new page replaces the conversations on
        // top; the member's own pages stay under it. From a page of the
        // column, a pane inside one included, it stacks.
        if (!onTop && !main->holds(context)) dropConversationPagesOnTop(main);
    } else if (onTop) {
        // The narrow layout's pages all stack on the home's navigator.
        if (PageNavigator* root = PageNavigator::rootOf(context)) target = root;
    }
    if (!target) {
        logWarn(QStringLiteral("ui"), QStringLiteral("no navigator to open a page on"));
        delete page;
        co_return QVariant();
    }
    Answer answer = target->push(page, std::move(settings));
    co_return co_await answer;
}

}  // namespace

QCoro::Task<QVariant> openPage(QWidget* context, QWidget* page, RouteSettings settings) {
    co_return co_await pushPage(context, page, std::move(settings), false);
}

QCoro::Task<QVariant> openPageOnTop(QWidget* context, QWidget* page, RouteSettings settings) {
    co_return co_await pushPage(context, page, std::move(settings), true);
}

void closePages() {
    if (auto* main = mainColumnNav().navigator()) main->popUntilFirst();
}

namespace {

// Removes those routes' pages, collected from the top down (a removal
// renumbers the routes above it), the lowest first: the conversation on top
// stays the open one until its own page goes, so no removal on the way opens
// another conversation, which would close the pages left.
void removeAll(PageNavigator* nav, const QList<QPointer<QWidget>>& topDown) {
    for (auto it = topDown.crbegin(); it != topDown.crend(); ++it) {
        if (*it) nav->removeRoute(*it);
    }
}

}  // namespace

void dropConversationPagesOnTop(PageNavigator* nav) {
    if (!nav) return;
    QList<QPointer<QWidget>> going;
    for (int i = nav->depth() - 1; i > 0; --i) {
        if (!HomeNavigation::aboutConversations(nav->pageAt(i), nav->nameAt(i))) break;
        going.append(nav->pageAt(i));
    }
    removeAll(nav, going);
}

void closeUnwrittenPages(PageNavigator* nav, int above) {
    if (!nav) return;
    QList<QPointer<QWidget>> going;
    for (int i = nav->depth() - 1; i > std::max(above, 0); --i) {
        QWidget* page = nav->pageAt(i);
        if (!HomeNavigation::aboutConversations(page, nav->nameAt(i)) && holdsMemberInput(page))
            continue;
        going.append(page);
    }
    removeAll(nav, going);
}

std::optional<QRectF> anchorOf(const QWidget* context) {
    if (!context || !context->isVisible()) return std::nullopt;
    // Where the popover is placed: the overlay layer, not the host's window.
    const QWidget* layer = OverlayLayer::of(context);
    const QWidget* window = context->window();
    const QPoint inWindow = context->mapTo(window, QPoint(0, 0));
    const QPoint topLeft = layer == window ? inWindow : layer->mapFrom(window, inWindow);
    return QRectF(topLeft, context->size());
}

}  // namespace zendrel
