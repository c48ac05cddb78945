#include "call_window.h"

#include "buffer_socket.h"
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

WebCallHost::WebCallHost(QString pageFolder, QString userDataFolder,
                         std::function<void(const QString& message)> messages)
    : _pageFolder(std::move(pageFolder)),
      _userDataFolder(std::move(userDataFolder)),
      _messages(std::move(messages)) {
    PrepareCallBrowser();
    _startTimer.setSingleShot(true);
    connect(&_startTimer, &QTimer::timeout, this, [this] {
        if (_starting && !_loaded) finish(false, QStringLiteral("the call page didn't start"));
    });
}

WebCallHost::~WebCallHost() {
    _closing = true;
    _pageSink = nullptr;
    Close();
    // Pages let go earlier may still wait for deletion; none may outlive the profile.
    qDeleteAll(findChildren<CallPage*>(Qt::FindDirectChildrenOnly));
    delete _profile;
}

void WebCallHost::SetControlSink(std::function<void(const QString& line)> sink) {
    _control = std::move(sink);
}

void WebCallHost::SetPageSink(std::function<void(bool running)> sink) {
    _pageSink = std::move(sink);
}

QWebEnginePage* WebCallHost::page() const {
    return _page.data();
}

QString WebCallHost::BufferAddress() const {
    return _socket ? _socket->Address() : QString();
}

uint32_t WebCallHost::BrowserProcessId() const {
    return uint32_t(getpid());
}

qint64 WebCallHost::RendererProcessId() const {
    return _page ? _page->renderProcessPid() : 0;
}

void WebCallHost::Open(OpenAnswer answer) {
    if (_loaded) {
        answer(true, QString());
        return;
    }
    _waiting.push_back(std::move(answer));
    if (_starting) return;
    _starting = true;
    _pageDone = false;
    _pageReady = false;

    if (!CallBrowserMayStart()) {
        finish(false, QStringLiteral("the call page's browser doesn't run as root unless "
                                     "QTWEBENGINE_DISABLE_SANDBOX=1 is set"));
        return;
    }
    if (!_profile) {
        // A profile of its own: nothing of the page mixes with anything else.
        _profile = _userDataFolder.isEmpty() ? new QWebEngineProfile()
                                             : new QWebEngineProfile(QStringLiteral("ZendrelCall"));
        if (!_userDataFolder.isEmpty()) {
            _profile->setPersistentStoragePath(_userDataFolder);
            _profile->setCachePath(_userDataFolder + QStringLiteral("/cache"));
        }
        _profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        _profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        _handler = new CallFolderHandler(_pageFolder, _profile);
        _profile->installUrlSchemeHandler(kCallScheme, _handler);
        const QString channelJs = webChannelScript();
        if (!channelJs.isEmpty()) {
            QWebEngineScript script;
            script.setName(QStringLiteral("qwebchannel"));
            script.setSourceCode(channelJs);
            script.setInjectionPoint(QWebEngineScript::DocumentCreation);
            script.setWorldId(QWebEngineScript::MainWorld);
            script.setRunsOnSubFrames(false);
            _profile->scripts()->insert(script);
        }
    }

    _socket = new BufferSocket(this);
    if (!_socket->Listen()) {
        finish(false, QStringLiteral("could not open the call's media socket"));
        return;
    }
    connect(_socket, &BufferSocket::connected, this, &WebCallHost::maybeLoaded);
    connect(_socket, &BufferSocket::lineReceived, this, &WebCallHost::onPageText);
    connect(_socket, &BufferSocket::disconnected, this, [this] {
        // The page's buffers went with it.
        if (_loaded) onRendererGone();
    });

    _page = new CallPage(_profile, this);
    QWebEngineSettings* settings = _page->settings();
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

    _bridge = new PageBridge(
        _socket->Address(), [this](const QString& text) { onPageText(text); },
        [this] {
            _pageReady = true;
            maybeLoaded();
        },
        _page);
    _channel = new QWebChannel(_page);
    _channel->registerObject(QStringLiteral("host"), _bridge);
    _page->setWebChannel(_channel);

    connect(_page, &QWebEnginePage::loadingChanged, this, &WebCallHost::onLoading);
    connect(_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) { onRendererGone(); });
    _page->setVisible(true);
    _startTimer.start(kStartLimitMs);
    _page->load(CallPageUrl());
}

void WebCallHost::onLoading(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        _pageDone = true;
        maybeLoaded();
    } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
        if (_loaded) {
            // A page that failed to load again is of no use any more.
            onRendererGone();
            return;
        }
        finish(false, QStringLiteral("the call page didn't load (%1)").arg(info.errorCode()));
    }
}

void WebCallHost::maybeLoaded() {
    if (_loaded || !_starting || !_pageDone || !_pageReady || !_socket || !_socket->Connected())
        return;
    _loaded = true;
    _startTimer.stop();
    std::deque<QString> queued;
    queued.swap(_queued);
    for (const QString& text : queued) Post(text);
    if (_pageSink) _pageSink(true);
    finish(true, QString());
}

void WebCallHost::Post(const QString& text) {
    const bool line = text.startsWith(QLatin1Char('#'));
    if (_loaded && _bridge) {
        // Everything travels with the buffers' bytes, so it arrives after the
        // buffers made before it: a command that follows a share's start
        // finds the share's buffers there.
        if (_socket && _socket->SendLine(text)) return;
        Q_EMIT _bridge->message(text);
        return;
    }
    // A line belongs to the page that was running: a later page must not get it.
    if (line) return;
    _queued.push_back(text);
    while (int(_queued.size()) > kQueueLimit) _queued.pop_front();
}

void WebCallHost::onPageText(const QString& text) {
    if (text.startsWith(QLatin1Char('#'))) {
        if (_control && text.size() <= BufferSocket::kLongestLine) _control(text);
        return;
    }
    if (_messages) _messages(text);
}

void WebCallHost::onRendererGone() {
    if (!_page) return;
    const bool wasLoaded = _loaded;
    _starting = false;
    _loaded = false;
    tearDown();
    if (_messages) _messages(QStringLiteral("{\"ev\":\"crashed\",\"kind\":1}"));
    if (wasLoaded && _pageSink) _pageSink(false);
    // An open under way hears of it at once.
    std::vector<OpenAnswer> waiting;
    waiting.swap(_waiting);
    for (OpenAnswer& answer : waiting) answer(false, QStringLiteral("the call page stopped"));
}

std::shared_ptr<SharedBuffer> WebCallHost::CreateSharedBuffer(uint64_t size) {
    if (!_loaded || !_socket) return nullptr;
    return _socket->Make(size);
}

bool WebCallHost::PostSharedBuffer(const std::shared_ptr<SharedBuffer>& buffer,
                                   const QString& json) {
    if (!_loaded || !_socket || !buffer) return false;
    return _socket->Hand(buffer, json);
}

void WebCallHost::finish(bool ok, const QString& text) {
    if (!ok) {
        _starting = false;
        _loaded = false;
        tearDown();
    }
    std::vector<OpenAnswer> waiting;
    waiting.swap(_waiting);
    for (OpenAnswer& answer : waiting) answer(ok, text);
}

void WebCallHost::Close() {
    const bool wasLoaded = _loaded;
    _starting = false;
    _loaded = false;
    _queued.clear();
    tearDown();
    if (wasLoaded && _pageSink) _pageSink(false);
    std::vector<OpenAnswer> waiting;
    waiting.swap(_waiting);
    for (OpenAnswer& answer : waiting) answer(false, QStringLiteral("closed"));
}

void WebCallHost::tearDown() {
    _startTimer.stop();
    _pageDone = false;
    _pageReady = false;
    if (_socket) {
        _socket->disconnect(this);
        _socket->Stop();
        // Not from inside one of its own signals.
        _socket->deleteLater();
        _socket = nullptr;
    }
    if (_page) {
        CallPage* page = _page;
        _page = nullptr;
        page->disconnect(this);
        page->setWebChannel(nullptr);
        if (_closing) {
            delete page;
        } else {
            page->deleteLater();
        }
    }
}

}  // namespace zendrel

#include "call_window.moc"
