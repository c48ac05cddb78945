// Entry of the client library, called by the engine once data/libapp.so is loaded.
#include "api/backend.h"
#include "config.h"
#include "data/app_log.h"
#include "data/clock.h"
#include "data/secure_store.h"
#include "desktop/desktop_state.h"
#include "desktop/updater.h"
#include "engine/engine.h"
#include "native/desktop_shell.h"
#include "state/app_state.h"
#include "ui/home/root.h"
#include "ui/kit/theme.h"
#include "ui/settings/licences_page.h"
#include "voice/media_room.h"
#include "voice/web_view_engine.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QLocale>

#include <type_traits>

namespace {

using namespace zendrel;

// ZENDREL_SERVICE_ORIGIN, when set: every address of the network on that
// origin. Answers the store's service name, which keeps a local network's
// sign-in apart from the real one's.
QString _useServiceOrigin(const QString& storeService) {
    const QString setting = qEnvironmentVariable(serviceOriginSetting);
    if (setting.isEmpty()) return storeService;
    const ServiceOrigin origin = parseServiceOrigin(setting);
    if (!origin.error.isEmpty()) {
        logWarn(QStringLiteral("app"), origin.error);
        qWarning("%s", qPrintable(origin.error));
        return storeService;
    }
    useServiceOrigin(origin.origin);
    const QString line = QStringLiteral("every service at %1 (%2)")
                             .arg(origin.origin, QLatin1String(serviceOriginSetting));
    logWarn(QStringLiteral("app"), line);
    qWarning("%s", qPrintable(line));
    return storeService + u' ' + origin.origin;
}

// The engine inside the client runs its rooms in Qt WebEngine, which lives in
// a library of its own beside this one (voice_web/), loaded when the first
// room is made: a member whose calls run in the host's page never maps it.
MediaRoomFactory _loadedMediaRooms(const QString& dataPath, const QString& pageFolder) {
    using Maker = MediaRoom* (*)(const QString& folder);
    return [dataPath, pageFolder]() -> std::unique_ptr<MediaRoom> {
        // Resolved once; the library stays loaded until the program ends.
        static Maker maker = nullptr;
        if (!maker) {
            QLibrary library(dataPath + QStringLiteral("/libzendrel_voice_web.so"));
            if (library.load())
                maker = reinterpret_cast<Maker>(library.resolve("zendrel_make_media_room"));
            if (!maker) {
                // No room: the engine says calls can't run here.
                logWarn(QStringLiteral("voice"),
                        QStringLiteral("the media room's browser did not load: ") +
                            library.errorString());
                return nullptr;
            }
        }
        return std::unique_ptr<MediaRoom>(maker(pageFolder));
    };
}

}  // namespace

extern "C" Q_DECL_EXPORT QWidget* zendrel_app_main(const zendrel::AppStartup& startup) {
    using namespace zendrel;
    const QString assets = startup.dataPath + QStringLiteral("/assets");

    // 1. The toolkit: fonts, theme, locale, and where screens find the assets.
    loadFonts(assets);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        zendrelTheme().apply(*app);
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QDir::setSearchPaths(QStringLiteral("assets"), {assets});
    // The secure store's service, as KeychainStore names it by default.
    const QString storeService = _useServiceOrigin(QStringLiteral("com.brisko-industries.kvx"));

    // 2. Licences, read only when the licence page asks.
    _registerFontLicences(assets);
    _registerComponentLicences(assets);

    // 3 to 7. The objects of the client, in this order; the root view keeps them.
    ClientParts parts;
    parts.clock = std::make_unique<RealClock>();
    if (startup.messenger) parts.shell = std::make_unique<WindowsShell>(*startup.messenger);
    parts.backend =
        std::make_unique<RealBackend>(std::make_unique<KeychainStore>(storeService), *parts.clock,
                                      BackendConfig{zulipBase, apiBase, voiceBase});
    parts.state = std::make_unique<AppState>(*parts.backend, parts.shell.get(), *parts.clock);
    // Only set up here: the desktop state's load starts it.
    parts.updater = std::make_unique<WindowsUpdater>(*parts.clock);
    parts.desktop =
        std::make_unique<DesktopState>(*parts.state, parts.shell.get(), parts.updater.get());
    AppState& state = *parts.state;
    DesktopState& desktop = *parts.desktop;

    // 8. Calls run in the host's call page while the host answers; without
    // one the backend falls back to the engine inside the client.
    auto callPage = std::make_shared<CallPageShared>();
    callPage->choices = &desktop.callPageChoices;
    callPage->textures = startup.textures;
    RealBackend::engineFactory = callPageEngineFactory(parts.shell.get(), *parts.clock, callPage);
    parts.backend->mediaRooms =
        _loadedMediaRooms(startup.dataPath, assets + QStringLiteral("/call"));

    // 9. The application.
    auto* root = new ZendrelApp(std::move(parts));

    // 10, 11. Started, not awaited: they report through the state.
    state.boot();
    desktop.load();
    return root;
}

static_assert(std::is_same_v<decltype(&zendrel_app_main), zendrel::AppEntry>,
              "the entry must have the type the engine calls");
