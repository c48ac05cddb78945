#include "ui/stand_ins.h"

#include "ui/kit/toast_host.h"
#include "ui/root.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zendrel {

DesktopState::DesktopState(AppState& state, WindowsShell* shell, QObject* parent)
    : QObject(parent), state(state), shell(shell) {
    state.desktop = true;
}

QCoro::Task<> DesktopState::load() {
    co_return;
}

DesktopScope::DesktopScope(DesktopState& desktop, QWidget* child, QWidget* parent)
    : QWidget(parent), _desktop(desktop) {
    setObjectName(QStringLiteral("desktop-scope"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

DesktopState* DesktopScope::maybeOf(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* scope = qobject_cast<const DesktopScope*>(w)) return &scope->_desktop;
    }
    return nullptr;
}

_PassThrough::_PassThrough(const QString& key, QWidget* child, QWidget* parent)
    : QWidget(parent), _child(child) {
    setObjectName(key);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

CallWatcher::CallWatcher(AppState& state, QWidget* child, QWidget* parent)
    : _PassThrough(QStringLiteral("call-watcher"), child, parent) {
    connect(&state.notices(), &TextBroadcast::text, this,
            [this](const QString& text) { _toast(this, text); });
}

HomeScreen::HomeScreen(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    setObjectName(QStringLiteral("home-screen"));
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    _who = new QLabel(this);
    _who->setObjectName(QStringLiteral("home-who"));
    _who->setAlignment(Qt::AlignCenter);
    serifStyle(1.2, 22).applyTo(_who);
    column->addWidget(_who);
    auto* signOut = new QPushButton(QStringLiteral("Sign out"), this);
    signOut->setObjectName(QStringLiteral("home-sign-out"));
    signOut->setProperty("kind", QStringLiteral("text"));
    connect(signOut, &QPushButton::clicked, this, [this] { _state.signOut(); });
    column->addWidget(signOut, 0, Qt::AlignHCenter);
    column->addStretch();
    rebuildNow();
}

void HomeScreen::rebuild() {
    _who->setText(_state.snapshot ? QStringLiteral("Signed in as ") + _state.snapshot->me.fullName
                                  : QString());
}

}  // namespace zendrel
