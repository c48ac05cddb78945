#pragma once

// The signed-in home screen in the client's root view, over the real
// application state signed in to the loopback chat server and account
// service. The chat state is set directly: a small network with both built-in
// servers, unread messages, a mention, direct conversations and presences.

#include "desktop/desktop_state.h"
#include "state/admin_state_fixture.h"
#include "support/await.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/composer.h"
#include "ui/common/pages.h"
#include "ui/drain.h"
#include "ui/home/channel_panel.h"
#include "ui/home/home_screen.h"
#include "ui/home/main_column.h"
#include "ui/home/root.h"
#include "ui/home/server_rail.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/voice/call_panel.h"

#include "support/screens.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace zendrel::test {

inline void useHomeTheme() {
    loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS));
    zendrelTheme().apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    QDir::setSearchPaths(QStringLiteral("assets"), {QStringLiteral(ZENDREL_TEST_ASSETS)});
}

// The screenshot tour's folder: <build>/screens.
inline QString tourPath(const QString& name) {
    return screenFile(QStringLiteral(ZENDREL_TEST_OUT), name);
}

// Only for a picture: the rail's transitions (on the real clock) end first.
inline bool settleRail(QWidget* window) {
    return QTest::qWaitFor([window] {
        const auto buttons = window->findChildren<_RailButton*>();
        return std::none_of(buttons.begin(), buttons.end(),
                            [](const _RailButton* b) { return b->animating(); });
    });
}

inline ChannelNarrow networkChannel(const QString& topic) {
    return ChannelNarrow{networkStream, QStringLiteral("zendrel-gaming-network"), topic};
}
inline ChannelNarrow makersChannel(const QString& topic) {
    return ChannelNarrow{makersStream, QStringLiteral("brisko-industries"), topic};
}

// People of the seeded network; the member is Ada (1).
enum : qint64 { ada = 1, brisko = 2, mira = 3, tomas = 4, bot = 5 };

// The seeded chat state, for a test to change before the screen is made.
inline void seedNetwork(AdminFixture& f) {
    Snapshot& s = *f.state->snapshot;
    s.me.userId = ada;
    s.me.fullName = QStringLiteral("Ada Lovelace");
    s.me.email = QStringLiteral("ada@zendrel.test");
    const auto user = [&](qint64 id, const QString& name, bool isBot = false) {
        s.users.insert(
            id,
            UserInfo{id, name, std::nullopt,
                     name.section(u' ', 0, 0).toLower() + QStringLiteral("@zendrel.test"), isBot});
    };
    user(ada, QStringLiteral("Ada Lovelace"));
    user(brisko, QStringLiteral("Brisko"));
    user(mira, QStringLiteral("Mira Chen"));
    user(tomas, QStringLiteral("Tomas Varga"));
    user(bot, QStringLiteral("Zendrel Bot"), true);
    s.subscribers.insert(makersStream, {ada, brisko, mira});
    s.subscribers.insert(networkStream, {ada, brisko, mira, tomas, bot});
    const qint64 now = f.clock.nowMs() / 1000;
    s.presences.insert(brisko, Presence{now - 10, 0});
    s.presences.insert(mira, Presence{now - 300, now - 10});
    s.presences.insert(ada, Presence{now - 5, 0});

    s.unread.insert(networkChannel("general").key(), {101, 102});
    s.unread.insert(networkChannel("clips").key(), {103});
    s.unread.insert(networkChannel("smp-chat").key(), {104, 105, 106});
    s.mentions.insert(102);
    s.unread.insert(makersChannel("general").key(), {107});
    s.unread.insert(DmNarrow({mira}).key(), {201, 202});
    s.dms.append(DmConversation{DmNarrow({mira}), 202});
    s.dms.append(DmConversation{DmNarrow({mira, tomas}), 150});
    s.dms.append(DmConversation{DmNarrow({brisko}), 120});
    f.state->topics.insert(networkStream, {QStringLiteral("clips"), QStringLiteral("general"),
                                           QStringLiteral("patch-notes")});
    // The network's layout as its service keeps it; the other server has none
    // and shows its built-in channels.
    const QString slug = QStringLiteral("zendrel-gaming-network");
    const qint64 text = f.service.addCategory(slug, QStringLiteral("Text Channels"));
    for (const char* c : {"general", "announcements", "looking-for-group", "clips"})
        f.service.addChannel(slug, QLatin1String(c), text);
    const qint64 smp = f.service.addCategory(slug, QStringLiteral("Vanilla SMP"));
    for (const char* c : {"smp-chat", "smp-trading", "smp-builds"})
        f.service.addChannel(slug, QLatin1String(c), smp);
    const qint64 sky = f.service.addCategory(slug, QStringLiteral("Skyblock"));
    for (const char* c : {"skyblock-chat", "skyblock-trading"})
        f.service.addChannel(slug, QLatin1String(c), sky);
    f.loadLayout(slug, false);
    int position = 0;
    for (const ServerDef& server : servers) {
        VoiceRoom room;
        room.room = server.slug + QStringLiteral("-lounge");
        room.title = QStringLiteral("Lounge");
        room.serverSlug = server.slug;
        room.category = QStringLiteral("Voice");
        room.position = position++;
        room.presenceCount = server.slug == slug ? 2 : 0;
        f.state->voiceRooms.append(room);
    }
}

struct HomeWorld {
    AdminFixture f;
    // With withDesktop, the desktop layer above the screens.
    std::unique_ptr<DesktopState> desktop;
    std::unique_ptr<ZendrelApp> app;

    explicit HomeWorld(int width = 1100, int height = 720, bool seed = true,
                       bool withDesktop = false) {
        // Every conversation loads empty.
        f.chat.on("GET", QStringLiteral("/messages"),
                  ChatServerDouble::success({{"messages", QJsonArray()},
                                             {"found_oldest", true},
                                             {"found_newest", true},
                                             {"found_anchor", false}}));
        if (seed) seedNetwork(f);
        if (withDesktop) desktop = std::make_unique<DesktopState>(*f.state, nullptr);
        app = std::make_unique<ZendrelApp>(*f.state, desktop.get());
        app->resize(width, height);
        app->show();
        drain();
        // The wide layout opens the server's first channel at once; its first
        // page is loaded before the test begins.
        if (_MainColumn* column = home() ? home()->mainColumn() : nullptr) {
            QVERIFY(waitFor([column] { return !column->restoring(); }));
        }
    }
    ~HomeWorld() {
        app.reset();
        desktop.reset();
        drainUi(&f.clock);
    }

    AppState& state() { return *f.state; }
    void drain() { drainUi(&f.clock); }
    void notify() {
        Q_EMIT f.state->changed();
        drain();
    }
    void resize(int width, int height = 720) {
        app->resize(width, height);
        drain();
    }

    template <typename T = QWidget>
    T* find(const QString& key) const {
        return app->findChild<T*>(key);
    }
    // A control with that key that is on screen now.
    template <typename T = QWidget>
    T* shown(const QString& key) const {
        for (T* w : app->findChildren<T*>(key)) {
            if (w->isVisible()) return w;
        }
        return nullptr;
    }
    // The composer on screen now (a null key names any).
    Composer* shownComposer() const { return shown<Composer>(QString()); }
    HomeScreen* home() const { return find<HomeScreen>(QStringLiteral("home-screen")); }
    PageNavigator* root() const { return app->navigator(); }
    PageNavigator* mainNav() const { return mainColumnNav().navigator(); }
    QWidget* topOverlay() const {
        OverlayRoute* route = OverlayRoute::topOf(app.get());
        return route ? route->content() : nullptr;
    }
    void click(const QString& key, Qt::MouseButton button = Qt::LeftButton) {
        QWidget* w = shown(key);
        QVERIFY2(w, qPrintable(QStringLiteral("nothing on screen as ") + key));
        QTest::mouseClick(w, button, {}, QPoint(w->width() / 2, w->height() / 2));
        drain();
    }
    bool save(const QString& name) {
        drain();
        settleAnimations(app.get());
        return settleRail(app.get()) && app->grab().save(tourPath(name));
    }
};

}  // namespace zendrel::test
