#pragma once

// A window with a toast area over the real application state, signed in to
// the loopback chat server and account service: sheets, menus and dialogs
// open in it and are driven through their widgets by key.

#include "state/admin_state_fixture.h"
#include "ui/drain.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include "support/screens.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>

namespace zendrel::test {

// Fonts and the theme, once per test program.
inline void useTheme() {
    loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS));
    zendrelTheme().apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

// The screenshot tour's folder: <build>/screens.
inline QString screenPath(const QString& name) {
    return screenFile(QStringLiteral(ZENDREL_TEST_OUT), name);
}

struct SheetWorld {
    AdminFixture f;
    QWidget window;
    ToastHost* toasts;

    explicit SheetWorld(QSize size = QSize(900, 720)) {
        window.setObjectName(QStringLiteral("window"));
        window.setAutoFillBackground(true);
        window.resize(size);
        toasts = new ToastHost(&window, f.clock);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The member standing that the sheets refresh after acting.
        f.account.on("GET", QStringLiteral("/api/mod/members"),
                     HttpAnswer::json(QJsonObject{{"members", QJsonArray{}}}));
    }

    AppState& state() { return *f.state; }

    // A moderator profile of that role holding those capabilities.
    void staff(const QString& role, const QStringList& capabilities, qint64 me = 1) {
        ModMe m;
        m.userId = me;
        m.role = role;
        for (const QString& c : capabilities) m.capabilities.insert(c);
        f.state->modMe = m;
    }

    // In the sheet or dialog on top first: a closed one lingers until it is deleted.
    template <typename T = QWidget>
    T* find(const QString& key) const {
        if (QWidget* on = top()) {
            if (T* found = on->findChild<T*>(key)) return found;
        }
        return window.findChild<T*>(key);
    }
    // The content of the sheet or dialog on top, or none.
    QWidget* top() const {
        OverlayRoute* route = OverlayRoute::topOf(&window);
        return route ? route->content() : nullptr;
    }
    bool overlayOpen() const { return OverlayRoute::topOf(&window) != nullptr; }
    void click(const QString& key) const {
        auto* w = find<QWidget>(key);
        QVERIFY2(w, qPrintable(QStringLiteral("no control ") + key));
        QVERIFY2(w->isEnabled(), qPrintable(key + QStringLiteral(" is disabled")));
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // Closes the overlay on top as a click beside it does.
    void dismiss() const {
        if (OverlayRoute* route = OverlayRoute::topOf(&window)) {
            QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(4, 4));
        }
    }
    QString toast() const { return toasts->currentText(); }

    // The bodies posted to path, in order.
    QList<QJsonObject> posted(const QString& path) const {
        QList<QJsonObject> out;
        for (const HttpRecord& r : f.account.requestsTo("POST", path))
            out.append(r.json().toObject());
        return out;
    }

    bool save(const QString& name) {
        // Sheets place themselves anew a few turns of the loop after their content changed.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        settleAnimations(&window);
        return window.grab().save(screenPath(name));
    }
};

}  // namespace zendrel::test
