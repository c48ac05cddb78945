/*
 * Finds the desktop state for a view by climbing its logical parents to the nearest scope widget,
 * which refers to a state it does not own.
 */
#include "desktop/desktop_scope.h"

#include "desktop/desktop_state.h"
#include "ui/kit/frame.h"

#include <QVBoxLayout>
#include <QVariant>

namespace zendrel {

DesktopScope::DesktopScope(DesktopState& desktop, QWidget* child, QWidget* parent)
    : QWidget(parent), _desktop(desktop) {
    setObjectName(QStringLiteral("desktop-scope"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

DesktopState* DesktopScope::read(const QWidget* context) {
    for (const QWidget* w = context; w; w = logicalParent(w)) {
        if (auto* scope = qobject_cast<const DesktopScope*>(w)) return &scope->_desktop;
    }
    return nullptr;
}

DesktopState* DesktopScope::maybeOf(QWidget* view, std::function<void()> rebuild) {
    DesktopState* desktop = read(view);
    static const char bound[] = "_desktopScopeBound";
    // The mark stays on the view, so calling this from each rebuild still makes one connection,
    // and the callbacks of later calls are dropped. Without a scope no mark is set, so a later
    // call can still connect.
    if (desktop && !view->property(bound).toBool()) {
        view->setProperty(bound, true);
        QObject::connect(desktop, &DesktopState::changed, view, std::move(rebuild));
    }
    return desktop;
}

}  // namespace zendrel
