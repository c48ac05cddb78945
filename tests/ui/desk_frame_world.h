#pragma once

// The signed-in home screen in the client's root view with the desktop layer
// over a fake host: the frame, its title bar and the watcher are the real ones.

#include "desktop/desktop_world.h"
#include "ui/home_world.h"

namespace zendrel::test {

struct DeskFrameWorld {
    AdminFixture f;
    MessengerPair pair;
    FakeHost host{pair.host()};
    WindowsShell shell{pair.client()};
    RecordingUpdater updater;
    std::unique_ptr<DesktopState> desktop;
    std::unique_ptr<ZendrelApp> app;

    // prepare runs on the desktop state before the view is made.
    explicit DeskFrameWorld(int width = 1100, int height = 720,
                            const std::function<void(DesktopState&)>& prepare = {}) {
        f.chat.on("GET", QStringLiteral("/messages"),
                  ChatServerDouble::success({{"messages", QJsonArray()},
                                             {"found_oldest", true},
                                             {"found_newest", true},
                                             {"found_anchor", false}}));
        seedNetwork(f);
        desktop = std::make_unique<DesktopState>(*f.state, &shell, &updater);
        settle();
        if (prepare) prepare(*desktop);
        app = std::make_unique<ZendrelApp>(*f.state, desktop.get());
        app->resize(width, height);
        app->show();
        drain();
        if (_MainColumn* column = home() ? home()->mainColumn() : nullptr) {
            QVERIFY(waitFor([column] { return !column->restoring(); }));
        }
    }
    ~DeskFrameWorld() {
        app.reset();
        drain();
        desktop.reset();
        drainUi(&f.clock);
    }

    void settle() {
        settleChannel();
        drainUi(&f.clock);
        settleChannel();
    }
    void drain() { settle(); }
    // The desktop state changed, as its setters end.
    void changed() {
        Q_EMIT desktop->changed();
        drain();
    }

    template <typename T = QWidget>
    T* find(const QString& key) const {
        return app->findChild<T*>(key);
    }
    template <typename T = QWidget>
    T* shown(const QString& key) const {
        for (T* w : app->findChildren<T*>(key)) {
            if (w->isVisible()) return w;
        }
        return nullptr;
    }
    void click(const QString& key) {
        QWidget* w = shown(key);
        QVERIFY2(w, qPrintable(QStringLiteral("nothing on screen as ") + key));
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        drain();
    }
    HomeScreen* home() const { return find<HomeScreen>(QStringLiteral("home-screen")); }
    bool save(const QString& name) {
        drain();
        settleAnimations(app.get());
        return settleRail(app.get()) && app->grab().save(tourPath(name));
    }
};

}  // namespace zendrel::test
