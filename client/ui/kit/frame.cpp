#include "ui/kit/frame.h"

#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"

namespace zendrel {

AskedFrom::AskedFrom(QWidget* widget) : _widget(widget), _layer(OverlayLayer::of(widget)) {}

QWidget* AskedFrom::get() const {
    if (stillOpen(_widget)) return _widget;
    if (!_layer) return nullptr;
    if (PageNavigator* root = PageNavigator::rootOf(_layer))
        return root->currentPage() ? root->currentPage() : root;
    return _layer;
}

bool stillOpen(const QWidget* w) {
    if (!w) return false;
    // Visibility is not asked: a closed route is hidden at once and deleted
    // later, but so is every page under the top one, and everything while the
    // window is in the tray.
    for (const QWidget* at = w; at; at = logicalParent(at)) {
        if (const auto* route = qobject_cast<const OverlayRoute*>(at); route && route->closed())
            return false;
        if (const auto* nav = qobject_cast<const PageNavigator*>(at->parentWidget());
            nav && !nav->holds(at)) {
            // A child of a navigator that no route holds: a popped page that
            // lingers until it is deleted. (The navigator's own transition
            // pictures hold no screens.)
            return false;
        }
    }
    return true;
}

}  // namespace zendrel
