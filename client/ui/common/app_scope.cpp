/*
 * Lets a view find the one AppState by climbing from itself through its logical parents to the
 * nearest AppScope. A view that uses of() also has its rebuild run on later changes touching the
 * aspects it named, while read() only looks the state up.
 */
#include "ui/common/app_scope.h"

#include "data/errors.h"
#include "ui/kit/frame.h"

#include <QVBoxLayout>

namespace zendrel {

namespace {

AppScope* scopeAbove(const QWidget* context) {
    for (const QWidget* w = context; w; w = logicalParent(w)) {
        if (auto* scope = qobject_cast<AppScope*>(const_cast<QWidget*>(w))) return scope;
    }
    return nullptr;
}

}  // namespace

AppScope::AppScope(AppState& state, QWidget* child, QWidget* parent)
    : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("app-scope"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

AppState& AppScope::read(const QWidget* context) {
    AppScope* scope = scopeAbove(context);
    if (!scope) throw StateError(QStringLiteral("no AppScope above this view"));
    return scope->_state;
}

AppState& AppScope::of(QWidget* view, Aspects reads, std::function<void()> rebuild) {
    AppState& state = read(view);
    static const char bound[] = "_appScopeBound";
    // The mark on the view lets of() be called again from inside rebuild without stacking
    // connections. The first call's aspects and rebuild stay in force, and the connection ends
    // with the view.
    if (!view->property(bound).toBool()) {
        view->setProperty(bound, true);
        QObject::connect(&state, &AppState::changed, view,
                         [reads, rebuild = std::move(rebuild)](Aspects changed) {
                             if (changed & reads) rebuild();
                         });
    }
    return state;
}

}  // namespace zendrel
