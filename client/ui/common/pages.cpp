#include "ui/common/pages.h"

#include "data/app_log.h"
#include "ui/kit/overlay_route.h"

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
        // From outside the column a new page replaces the open one.
        if (nearest != main && !onTop) main->popUntilFirst();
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
