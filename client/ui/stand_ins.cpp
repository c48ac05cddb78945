#include "ui/stand_ins.h"

#include "ui/call_screen.h"
#include "ui/home_screen.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/toast_host.h"
#include "ui/pages.h"
#include "ui/root.h"
#include "ui/theme.h"
#include "ui/titled_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zendrel {

_PassThrough::_PassThrough(const QString& key, QWidget* child, QWidget* parent)
    : QWidget(parent), _child(child) {
    setObjectName(key);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

// ---- Around the call -----------------------------------------------------------------

QCoro::Task<> shareScreenFlow(QWidget*, AppState& state, DesktopState&) {
    if (state.call && state.call->engine && state.sharingScreen()) co_await state.stopScreenShare();
}

// ---- Screens of other families --------------------------------------------------------------

namespace {

QWidget* titledStandIn(const QString& key, const QString& title, QWidget* parent) {
    auto* page = new TitledPage(title, nullptr, parent);
    page->setObjectName(key);
    return page;
}

}  // namespace

QWidget* keybindsPage(QWidget* parent) {
    return titledStandIn(QStringLiteral("keybinds-page"), QStringLiteral("Keybinds"), parent);
}

QWidget* desktopSection(const QString&, DesktopState&, QWidget*) {
    return nullptr;
}

}  // namespace zendrel
