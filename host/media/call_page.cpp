/*
 * Runs the call page in a Qt WebEngine page of this process and passes texts between it and the
 * host. The maker from InProcessCallBrowsers creates one CallPageProfile on its first call and a
 * WebCallPage on each call. Start then builds the engine page, its settings and a web channel
 * holding a PageBridge, and loads the page last. Texts from the page come through the bridge into
 * the Events callbacks, and Post sends texts the other way as a signal. The engine requires pages
 * to go before their profile, which the two destructors arrange between them.
 */
#include "call_page.h"

#include "call_scheme.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <unistd.h>

namespace zendrel {

// The page's one way to the host: texts both ways, and where its buffer
// socket is.
class PageBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString bufferAddress READ bufferAddress CONSTANT)
public:
    // Both callbacks are called without a check, so neither may be empty; Start passes lambdas
    // that test the Events members themselves.
    PageBridge(QString address, std::function<void(const QString&)> received,
               std::function<void()> ready, QObject* parent)
        : QObject(parent),
          _address(std::move(address)),
          _received(std::move(received)),
          _ready(std::move(ready)) {}
    QString bufferAddress() const { return _address; }
    Q_INVOKABLE void post(const QString& text) { _received(text); }
    // The page listens to both roads now.
    Q_INVOKABLE void ready() { _ready(); }

Q_SIGNALS:
    // Reaches only the script handlers already connected through the web channel; a text emitted
    // earlier isn't kept, hence ready().
    void message(const QString& text);

private:
    QString _address;
    std::function<void(const QString&)> _received;
    std::function<void()> _ready;
};

// Held to its origin: no other address, no new windows, the microphone and
// the camera for the origin only, and the page's console kept out of the
// program's output (its texts may hold a call's address).
class CallPage : public QWebEnginePage {
public:
    CallPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, Feature feature) {
                    // Any other feature, desktop capture included, is denied even to the page's
                    // own origin.
                    const bool media = feature == MediaAudioCapture ||
                                       feature == MediaVideoCapture ||
                                       feature == MediaAudioVideoCapture;
                    const bool ours = origin.scheme() == QLatin1String(kCallScheme) &&
                                      origin.host() == QLatin1String(kCallHostName);
                    setFeaturePermission(
                        origin, feature,
                        media && ours ? PermissionGrantedByUser : PermissionDeniedByUser);
                });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return url.toString(QUrl::FullyEncoded).startsWith(CallPageOrigin());
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
};

namespace {

QString webChannelScript() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

}  // namespace

CallPageProfile::CallPageProfile(QString pageFolder, QString userDataFolder, QObject* parent)
    : QObject(parent),
      _pageFolder(std::move(pageFolder)),
      _userDataFolder(std::move(userDataFolder)) {}

CallPageProfile::~CallPageProfile() {
    // Pages let go earlier may still wait for deletion; none may outlive the profile.
    const QObjectList kids = children();
    // Deleting a WebCallPage hands its engine page to this object as a new child, so the loop
    // walks a copy of the list and the engine pages are collected only afterwards.
    for (QObject* child : kids) {
        if (dynamic_cast<WebCallPage*>(child)) delete child;
    }
    // Deleting directly also cancels a pending deleteLater, so no page is deleted twice.
    qDeleteAll(findChildren<QWebEnginePage*>(Qt::FindDirectChildrenOnly));
    delete _profile;
}

QWebEngineProfile* CallPageProfile::profile() {
    if (_profile) return _profile;
    // A profile without a name is off the record and keeps its data in memory; a named one can
    // store data on disk, in the folder set below.
    _profile = _userDataFolder.isEmpty() ? new QWebEngineProfile()
                                         : new QWebEngineProfile(QStringLiteral("ZendrelCall"));
    if (!_userDataFolder.isEmpty()) {
        _profile->setPersistentStoragePath(_userDataFolder);
        _profile->setCachePath(_userDataFolder + QStringLiteral("/cache"));
    }
    // Even with a data folder, the HTTP cache and the cookies stay in memory.
    _profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    _profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    _handler = new CallFolderHandler(_pageFolder, _profile);
    _profile->installUrlSchemeHandler(kCallScheme, _handler);
    const QString channelJs = webChannelScript();
    if (!channelJs.isEmpty()) {
        QWebEngineScript script;
        script.setName(QStringLiteral("qwebchannel"));
        script.setSourceCode(channelJs);
        // Injected before the page's own scripts run, and into their world, so that they find
        // QWebChannel defined.
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        _profile->scripts()->insert(script);
    }
    return _profile;
}

WebCallPage::WebCallPage(CallPageProfile* profile) : CallBrowser(profile), _profile(profile) {}

WebCallPage::~WebCallPage() {
    // Null when Start never ran or the engine page has already gone.
    if (!_page) return;
    CallPage* page = _page;
    page->disconnect(this);
    // The bridge's callbacks hold this object, but the bridge lives as long as the page, so the
    // channel is taken away before the deferred deletion.
    page->setWebChannel(nullptr);
    // Not from inside one of its own signals; the profile deletes it if it
    // goes first.
    page->setParent(_profile);
    page->deleteLater();
}

QWebEnginePage* WebCallPage::page() const {
    return _page.data();
}

qint64 WebCallPage::RendererProcessId() const {
    return _page ? _page->renderProcessPid() : 0;
}

uint32_t WebCallPage::ProcessId() const {
    return uint32_t(getpid());
}

void WebCallPage::Start(const QString& bufferAddress, Events events) {
    _events = std::move(events);
    _page = new CallPage(_profile->profile(), this);
    QWebEngineSettings* settings = _page->settings();
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

    // Owned by the page, as is the channel, so both go with it.
    _bridge = new PageBridge(
        bufferAddress,
        [this](const QString& text) {
            if (_events.text) _events.text(text);
        },
        [this] {
            if (_events.ready) _events.ready();
        },
        _page);
    auto* channel = new QWebChannel(_page);
    // Registered before the channel is set and the page loads, so the script finds the object
    // under this name as soon as it connects.
    channel->registerObject(QStringLiteral("host"), _bridge);
    _page->setWebChannel(channel);

    connect(_page, &QWebEnginePage::loadingChanged, this, &WebCallPage::onLoading);
    connect(_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                if (_events.gone) _events.gone();
            });
    // No view is attached here to show the page, and the engine throttles hidden pages.
    _page->setVisible(true);
    _page->load(CallPageUrl());
}

void WebCallPage::Post(const QString& text) {
    // The pointer clears itself when the page goes; a text posted before Start or after that is
    // dropped.
    if (_bridge) Q_EMIT _bridge->message(text);
}

// Answers with an empty text on success and a message on failure, so error code -6 gives "the call
// page didn't load (-6)". The started and stopped states are passed over.
void WebCallPage::onLoading(const QWebEngineLoadingInfo& info) {
    if (!_events.loaded) return;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        _events.loaded(QString());
    } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
        _events.loaded(QStringLiteral("the call page didn't load (%1)").arg(info.errorCode()));
    }
}

CallBrowserMaker InProcessCallBrowsers(const QString& pageFolder, const QString& userDataFolder) {
    PrepareCallBrowser();
    // Runs once, when the maker is made, ahead of any profile or page.
    auto profile = std::make_shared<std::unique_ptr<CallPageProfile>>();
    // Copies of the maker share one profile slot, so they all use the same profile. It goes with
    // the last copy, and its destructor deletes the pages still among its children, so returned
    // pointers mustn't be used after that.
    return [profile, pageFolder, userDataFolder]() -> CallBrowser* {
        if (!*profile) *profile = std::make_unique<CallPageProfile>(pageFolder, userDataFolder);
        return new WebCallPage(profile->get());
    };
}

}  // namespace zendrel

#include "call_page.moc"
