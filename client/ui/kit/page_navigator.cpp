/*
 * Keeps _routes as the order of the open pages and has the stacked layout show the page of the
 * last one. Pushing, popping, removing and raising share one order: take a picture of the old
 * view, change the stack, fade the picture out in transition, then send the signals in changed.
 * Pages close through closeRoute, which also answers the opener. takeRoutes and adoptRoutes move
 * routes between navigators without that animation.
 */
#include "ui/kit/page_navigator.h"

#include "ui/kit/motion.h"
#include "ui/kit/overlay_route.h"

#include <QApplication>
#include <QStackedLayout>

namespace zendrel {

PageNavigator::PageNavigator(QWidget* first, RouteSettings firstSettings, QWidget* parent,
                             NavigatorKey* key)
    : QWidget(parent), _stack(new QStackedLayout(this)), _key(key) {
    _stack->setContentsMargins(0, 0, 0, 0);
    // A page is put in even when none is given, so that _routes is never empty: currentPage and
    // currentName read its last entry unchecked, and the methods that close or take routes leave
    // the first one in place.
    if (!first) first = new QWidget;
    _stack->addWidget(first);
    _routes.push_back(Route{first, std::move(firstSettings), Answer{}, {}});
    if (_key) _key->_navigator = this;
}

PageNavigator::~PageNavigator() {
    for (auto& r : _routes) r.answer.complete();
}

PageNavigator* PageNavigator::of(const QWidget* context) {
    // The walk starts at the parent, so a navigator given as context finds the one around it, not
    // itself.
    for (auto* w = context ? context->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<PageNavigator*>(const_cast<QWidget*>(w))) return nav;
        if (qobject_cast<const OverlayRoute*>(w)) return rootOf(w);
    }
    return nullptr;
}

PageNavigator* PageNavigator::rootOf(const QWidget* context) {
    QWidget* layer = OverlayLayer::of(context);
    if (!layer) return nullptr;
    if (auto* self = qobject_cast<PageNavigator*>(layer)) return self;
    PageNavigator* best = nullptr;
    int bestDepth = 0;
    for (auto* nav : layer->findChildren<PageNavigator*>()) {
        // A navigator inside a sheet or dialog is never the root.
        if (OverlayRoute::holding(nav)) continue;
        int depth = 0;
        for (auto* w = nav->parentWidget(); w && w != layer; w = w->parentWidget()) ++depth;
        // The fewest parents below the layer wins; on a tie the first one found stays.
        if (!best || depth < bestDepth) {
            best = nav;
            bestDepth = depth;
        }
    }
    return best;
}

bool PageNavigator::isCurrent(const QWidget* context) {
    if (!context) return false;
    auto* top = OverlayRoute::topOf(context);
    auto* holder = OverlayRoute::holding(context);
    if (top && top != holder) return false;
    const QWidget* w = context;
    for (auto* p = context->parentWidget(); p; w = p, p = p->parentWidget()) {
        if (auto* nav = qobject_cast<const PageNavigator*>(p)) {
            // w trails p by one step, so here it is the navigator's direct child that holds
            // context, which is what currentPage can be compared with.
            if (nav->currentPage() != w) return false;
        }
    }
    return true;
}

Answer PageNavigator::push(QWidget* page, RouteSettings settings) {
    Answer answer;
    if (!page) {
        answer.complete();
        return answer;
    }
    bool couldPop = canPop();
    const QWidget* before = currentPage();
    // Taken before the stack changes, or it would show the new page. The focus widget is likewise
    // stored before setFocus moves it.
    const QPixmap picture = shownPicture();
    _routes.push_back(Route{page, std::move(settings), answer, QApplication::focusWidget()});
    _stack->addWidget(page);
    _stack->setCurrentWidget(page);
    if (isVisible()) page->setFocus(Qt::OtherFocusReason);
    transition(before, picture, false);
    changed(couldPop);
    return answer;
}

bool PageNavigator::pop(QVariant result) {
    if (!canPop()) return false;
    bool couldPop = canPop();
    const QWidget* before = currentPage();
    const QPixmap picture = shownPicture();
    closeRoute(_routes.size() - 1, std::move(result));
    transition(before, picture, true);
    changed(couldPop);
    return true;
}

bool PageNavigator::maybePop(QVariant result) {
    if (!canPop()) return false;
    if (auto* guard = dynamic_cast<PageGuard*>(currentPage())) {
        if (!guard->allowPop()) return false;
    }
    return pop(std::move(result));
}

// One picture and one call of changed cover the whole run, however many routes close. Each is
// answered with an empty value, from the top down.
void PageNavigator::popUntilFirst() {
    if (!canPop()) return;
    const QWidget* before = currentPage();
    const QPixmap picture = shownPicture();
    while (_routes.size() > 1) closeRoute(_routes.size() - 1, {});
    transition(before, picture, true);
    changed(true);
}

void PageNavigator::popUntilNamed(const QString& name) {
    if (!canPop() || currentName() == name) return;
    const QWidget* before = currentPage();
    const QPixmap picture = shownPicture();
    while (_routes.size() > 1 && _routes.back().settings.name != name) {
        closeRoute(_routes.size() - 1, {});
    }
    transition(before, picture, true);
    changed(true);
}

void PageNavigator::popUntilPage(const QWidget* page) {
    size_t index = _routes.size();
    for (size_t i = 0; i < _routes.size() && index == _routes.size(); ++i) {
        if (page && _routes[i].page == page) index = i;
    }
    // Covers both cases with nothing to close. With 4 routes, a page at index 3 gives 4 >= 4, and
    // one not found leaves index at 4, giving 5 >= 4. A page at index 1 gives 2, so the routes at
    // 3 and 2 are closed.
    if (index + 1 >= _routes.size()) return;
    const QWidget* before = currentPage();
    const QPixmap picture = shownPicture();
    while (_routes.size() > index + 1) closeRoute(_routes.size() - 1, {});
    transition(before, picture, true);
    changed(true);
}

bool PageNavigator::removeRoute(QWidget* page, QVariant result) {
    for (size_t i = 1; i < _routes.size(); ++i) {
        if (_routes[i].page == page) {
            bool couldPop = canPop();
            const bool top = i == _routes.size() - 1;
            const QWidget* before = currentPage();
            // Closing a covered route changes nothing on screen, so no picture is taken, and
            // transition returns at once on a null one.
            const QPixmap picture = top ? shownPicture() : QPixmap();
            closeRoute(i, std::move(result));
            transition(before, picture, true);
            changed(couldPop);
            return true;
        }
    }
    return false;
}

QWidget* PageNavigator::currentPage() const {
    return _routes.back().page;
}

QWidget* PageNavigator::pageAt(int index) const {
    if (index < 0 || size_t(index) >= _routes.size()) return nullptr;
    return _routes[size_t(index)].page;
}

QString PageNavigator::nameAt(int index) const {
    if (index < 0 || size_t(index) >= _routes.size()) return {};
    return _routes[size_t(index)].settings.name;
}

QString PageNavigator::currentName() const {
    return _routes.back().settings.name;
}

bool PageNavigator::hasRoute(const QString& name) const {
    for (const auto& r : _routes) {
        if (r.settings.name == name) return true;
    }
    return false;
}

QStringList PageNavigator::routeNames() const {
    QStringList names;
    for (const auto& r : _routes) names << r.settings.name;
    return names;
}

QWidget* PageNavigator::pageHolding(const QWidget* w) const {
    for (; w; w = w->parentWidget()) {
        if (w->parentWidget() == this) return const_cast<QWidget*>(w);
    }
    return nullptr;
}

bool PageNavigator::holds(const QWidget* w) const {
    const QWidget* page = pageHolding(w);
    if (!page) return false;
    for (const Route& r : _routes) {
        if (r.page == page) return true;
    }
    return false;
}

std::vector<PageNavigator::Route> PageNavigator::takeRoutes(
    const std::function<bool(const QWidget*)>& take) {
    std::vector<Route> taken;
    const QWidget* before = currentPage();
    const bool couldPop = canPop();
    // Erasing shifts the next route into position i, so i advances only past routes that stay.
    // Taking the routes at 1 and 2 happens with i at 1 both times.
    for (size_t i = 1; i < _routes.size();) {
        if (!_routes[i].page || !take(_routes[i].page)) {
            ++i;
            continue;
        }
        taken.push_back(_routes[i]);
        _routes.erase(_routes.begin() + qsizetype(i));
        // removeWidget leaves the page a child of this navigator, so it would be deleted along
        // with it until adoptRoutes gives it a new parent through addWidget.
        _stack->removeWidget(taken.back().page);
        taken.back().page->hide();
    }
    if (taken.empty()) return taken;
    if (currentPage() != before) _stack->setCurrentWidget(currentPage());
    changed(couldPop);
    return taken;
}

void PageNavigator::adoptRoutes(std::vector<Route> routes, const QWidget* below) {
    const bool couldPop = canPop();
    // New routes go on top unless below is found. With A, B, C in the stack and below being A, at
    // becomes 1, and adopting X, Y gives A, X, Y, B, C, as at moves on with each insert.
    size_t at = _routes.size();
    for (size_t i = 0; below && i < _routes.size(); ++i) {
        if (_routes[i].page == below) at = i + 1;
    }
    bool any = false;
    for (Route& route : routes) {
        if (!route.page) {
            route.answer.complete();
            continue;
        }
        _stack->addWidget(route.page);
        _routes.insert(_routes.begin() + qsizetype(at++), std::move(route));
        any = true;
    }
    if (!any) return;
    _stack->setCurrentWidget(currentPage());
    changed(couldPop);
}

bool PageNavigator::raiseRoute(const QWidget* page) {
    for (size_t i = 1; i < _routes.size(); ++i) {
        if (!page || _routes[i].page != page) continue;
        if (i == _routes.size() - 1) return true;
        const QWidget* before = currentPage();
        const QPixmap picture = shownPicture();
        Route route = _routes[i];
        _routes.erase(_routes.begin() + qsizetype(i));
        // Closing the page later returns focus to where it was at this raise, not at the first
        // push.
        route.focusBefore = QApplication::focusWidget();
        _routes.push_back(route);
        _stack->setCurrentWidget(route.page);
        if (isVisible()) route.page->setFocus(Qt::OtherFocusReason);
        transition(before, picture, false);
        changed(true);
        return true;
    }
    return false;
}

void PageNavigator::closeRoute(size_t index, QVariant result) {
    Route route = _routes[index];
    bool wasTop = index == _routes.size() - 1;
    _routes.erase(_routes.begin() + qsizetype(index));
    if (route.page) {
        _stack->removeWidget(route.page);
        route.page->hide();
        // Deletion waits for the event loop, since the call to close may come from a handler of a
        // widget inside this page.
        route.page->deleteLater();
    }
    if (wasTop) {
        // The layout's order can differ from that of _routes, because adoptRoutes appends to the
        // layout even when it inserts lower in the stack. The page to show is therefore set from
        // _routes.
        _stack->setCurrentWidget(currentPage());
        // Back to the control that had focus before this page came up.
        if (route.focusBefore && isAncestorOf(route.focusBefore) && isVisible()) {
            route.focusBefore->setFocus(Qt::OtherFocusReason);
        }
    }
    // Answered last, so that whoever reacts finds the route gone and the page below in place.
    route.answer.complete(std::move(result));
}

QPixmap PageNavigator::shownPicture() const {
    if (!isVisible() || width() <= 0 || height() <= 0 || reducedMotion()) return {};
    // The navigator as it looks, a transition still under way included.
    return const_cast<PageNavigator*>(this)->grab();
}

void PageNavigator::transition(const QWidget* before, const QPixmap& picture, bool back) {
    if (picture.isNull() || currentPage() == before || !isVisible()) return;
    // A transition under way is in the picture: it gives way to this one.
    for (Afterimage* old : findChildren<Afterimage*>(Qt::FindDirectChildrenOnly)) delete old;
    new Afterimage(this, rect(), picture, 1.0, motion::pageMs, back ? QPoint(0, 24) : QPoint(0, 0));
}

void PageNavigator::changed(bool couldPop) {
    // A slot of routesChanged may delete the navigator. canPopChanged follows only when the answer
    // of canPop differs: going from 1 to 2 routes sends true, from 2 to 1 false, from 2 to 3
    // nothing.
    QPointer<PageNavigator> self(this);
    Q_EMIT routesChanged();
    if (self && couldPop != canPop()) Q_EMIT canPopChanged(canPop());
}

}  // namespace zendrel
