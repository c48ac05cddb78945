#include "voice_web/web_media_room.h"

#include "data/app_log.h"
#include "data/errors.h"
#include "engine/texture_registrar.h"
#include "media/buffer_socket.h"
#include "media/shared_buffer.h"
#include "media/video_feeds.h"
#include "voice/web_view_engine.h"

#include <QFile>
#include <QJsonDocument>
#include <QPainter>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWidget>

namespace zendrel {

namespace {

// The page's origin: https, so that it is a secure context for the devices.
const QUrl _origin(QStringLiteral("https://media-room.zendrel.invalid/"));

QString _encode(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString _readScript(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Inside a script element, a closing tag in the text would end it.
    return QString::fromUtf8(file.readAll())
        .replace(QLatin1String("</script"), QLatin1String("<\\/script"));
}

// The page stays what it was given: its own content is loaded once and no
// navigation leaves it (its origin serves nothing else), and it opens no
// windows. Its console goes to the app log with secrets scrubbed: the media
// client names the room token in the addresses it reports.
class _Page : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

    void load(const QString& html) {
        _ownLoad = true;
        setHtml(html, _origin);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        // The content given to setHtml arrives as a data address.
        const bool own =
            _ownLoad && type == NavigationTypeTyped && url.scheme() == QLatin1String("data");
        _ownLoad = false;
        return own;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int,
                                  const QString&) override {
        if (level == ErrorMessageLevel) logWarn(QStringLiteral("voice"), scrubSecrets(message));
    }

private:
    bool _ownLoad = false;
};

MediaParticipant _participant(const QJsonObject& o) {
    MediaParticipant p;
    p.identity = o.value(QLatin1String("identity")).toString();
    p.name = o.value(QLatin1String("name")).toString();
    p.local = o.value(QLatin1String("local")).toBool();
    p.micEnabled = o.value(QLatin1String("micEnabled")).toBool();
    p.cameraEnabled = o.value(QLatin1String("cameraEnabled")).toBool();
    p.screenEnabled = o.value(QLatin1String("screenEnabled")).toBool();
    p.speaking = o.value(QLatin1String("speaking")).toBool();
    p.audioLevel = o.value(QLatin1String("audioLevel")).toDouble();
    for (const QJsonValue& v : o.value(QLatin1String("publications")).toArray()) {
        const QJsonObject m = v.toObject();
        p.publications.append(MediaPublication{
            m.value(QLatin1String("source")).toString(), m.value(QLatin1String("audio")).toBool(),
            m.value(QLatin1String("hasTrack")).toBool(), m.value(QLatin1String("muted")).toBool()});
    }
    return p;
}

std::optional<MediaRoomEvent::Kind> _kind(const QString& name) {
    using K = MediaRoomEvent::Kind;
    static const QHash<QString, K> kinds{
        {QStringLiteral("participantConnected"), K::participantConnected},
        {QStringLiteral("participantDisconnected"), K::participantDisconnected},
        {QStringLiteral("trackSubscribed"), K::trackSubscribed},
        {QStringLiteral("trackUnsubscribed"), K::trackUnsubscribed},
        {QStringLiteral("trackMuted"), K::trackMuted},
        {QStringLiteral("trackUnmuted"), K::trackUnmuted},
        {QStringLiteral("localTrackPublished"), K::localTrackPublished},
        {QStringLiteral("localTrackUnpublished"), K::localTrackUnpublished},
        {QStringLiteral("activeSpeakersChanged"), K::activeSpeakersChanged},
        {QStringLiteral("disconnected"), K::disconnected},
    };
    const auto it = kinds.constFind(name);
    if (it == kinds.constEnd()) return std::nullopt;
    return *it;
}

QJsonValue _orNull(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// One person's camera or screen, painted from the room's texture for it,
// asked of the page at the size it is shown (in steps of 64 pixels).
class _RoomVideo : public QWidget {
public:
    _RoomVideo(WebMediaRoom& room, QString identity, QString source, bool cover, bool mirrored)
        : _room(&room),
          _identity(std::move(identity)),
          _source(std::move(source)),
          _cover(cover),
          _mirrored(mirrored) {
        setObjectName(QStringLiteral("video-") + _source + u'-' + _identity);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    ~_RoomVideo() override {
        if (!_room || _key < 0) return;
        _room->textures().unsubscribe(_frames);
        _room->closeVideo(_key);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (_key >= 0 || !_room) return;
        _key = _room->openVideo();
        if (_key < 0) return;
        _frames = _room->textures().subscribe(_key, [this] { update(); });
        _size();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        _size();
    }
    void paintEvent(QPaintEvent*) override {
        if (!_room || _key < 0) return;
        const QImage frame = _room->textures().copyFrame(_key, QSize());
        if (frame.isNull()) return;
        QPainter p(this);
        paintVideoFrame(p, size(), frame, QSizeF(frame.size()), _cover, _mirrored);
    }

private:
    void _size() {
        if (!_room || _key < 0) return;
        const double ratio = devicePixelRatioF();
        const std::optional<QSize> wanted =
            WebViewVoiceEngine::watchSize(width() * ratio, height() * ratio);
        if (!wanted || *wanted == _asked) return;
        _asked = *wanted;
        _room->watchVideo(_key, _identity, _source, _asked);
    }

    QPointer<WebMediaRoom> _room;
    QString _identity;
    QString _source;
    bool _cover;
    bool _mirrored;
    int64_t _key = -1;
    quint64 _frames = 0;
    QSize _asked;
};

}  // namespace

WebMediaRoom::WebMediaRoom(const QString& folder, QObject* parent)
    : QObject(parent),
      _textures(std::make_unique<TextureTable>()),
      _videos(std::make_unique<VideoFeeds>(_textures.get(), nullptr)) {
    _socket = new BufferSocket(this);
    // Without a socket the room runs without video.
    if (_socket->Listen()) {
        QObject::connect(_socket, &BufferSocket::lineReceived, this, &WebMediaRoom::_onLine);
        QObject::connect(_socket, &BufferSocket::disconnected, this,
                         [this] { _videos->DropBuffers(); });
    }
    const QString room = _readScript(folder + QStringLiteral("/room.js"));
    const QString channel = _readScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (room.isEmpty() || channel.isEmpty()) {
        _broken = QStringLiteral("The call's media page is missing.");
        return;
    }
    _profile = new QWebEngineProfile(this);
    _page = new _Page(_profile, this);
    _page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // The call plays in a page that is never shown, so never touched.
    _page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // A share takes the screen through the page (the browser's own capture).
    _page->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    _channel = new QWebChannel(this);
    _channel->registerObject(QStringLiteral("room"), this);
    _page->setWebChannel(_channel);
    QObject::connect(_page, &QWebEnginePage::featurePermissionRequested, this,
                     [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                         _page->setFeaturePermission(origin, feature,
                                                     grants(origin, feature)
                                                         ? QWebEnginePage::PermissionGrantedByUser
                                                         : QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok && !_ready) {
            _broken = QStringLiteral("The call's media page did not load.");
            _failAll(_broken);
        }
    });
    QObject::connect(_page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        _ready = false;
        _broken = QStringLiteral("The call's media page stopped.");
        _failAll(_broken);
        _people.clear();
        if (listener)
            listener(MediaRoomEvent{
                MediaRoomEvent::Kind::disconnected, {}, {}, false, QStringLiteral("crashed")});
    });
    const QString html = QStringLiteral("<!doctype html><meta charset=\"utf-8\"><script>") +
                         channel + QStringLiteral("</script><script>") + room +
                         QStringLiteral("</script>");
    static_cast<_Page*>(_page)->load(html);
}

bool WebMediaRoom::grants(const QUrl& origin, QWebEnginePage::Feature feature) {
    const bool ours = origin.scheme() == _origin.scheme() && origin.host() == _origin.host() &&
                      origin.port() == _origin.port();
    if (!ours) return false;
    if (feature == QWebEnginePage::MediaAudioCapture ||
        feature == QWebEnginePage::MediaVideoCapture ||
        feature == QWebEnginePage::MediaAudioVideoCapture) {
        return true;
    }
    if (feature != QWebEnginePage::DesktopVideoCapture &&
        feature != QWebEnginePage::DesktopAudioVideoCapture) {
        return false;
    }
    // The screen alone ends what the share may take; with its sound, the
    // screen alone is still left for the page's fallback.
    if (!_shareGrants.contains(feature)) return false;
    if (feature == QWebEnginePage::DesktopVideoCapture) {
        _shareGrants.clear();
    } else {
        _shareGrants.removeAll(feature);
    }
    return true;
}

WebMediaRoom::~WebMediaRoom() {
    listener = nullptr;
    _failAll(QStringLiteral("closed"));
    // The page before its profile.
    delete _page;
    _page = nullptr;
}

QString WebMediaRoom::bufferAddress() const {
    return _socket->Address();
}

TextureAccess& WebMediaRoom::textures() {
    return *_textures;
}

int64_t WebMediaRoom::openVideo() {
    return _videos->Open();
}

void WebMediaRoom::watchVideo(int64_t key, const QString& identity, const QString& source,
                              QSize size) {
    // Told, not asked: the page answers nothing.
    _send(_encode(QJsonObject{{QStringLiteral("op"), QStringLiteral("watch")},
                              {QStringLiteral("key"), qint64(key)},
                              {QStringLiteral("identity"), identity},
                              {QStringLiteral("source"), source},
                              {QStringLiteral("w"), size.width()},
                              {QStringLiteral("h"), size.height()},
                              {QStringLiteral("fps"), 30}}));
}

void WebMediaRoom::closeVideo(int64_t key) {
    _send(_encode(QJsonObject{{QStringLiteral("op"), QStringLiteral("unwatch")},
                              {QStringLiteral("key"), qint64(key)}}));
    _videos->Close(key);
}

void WebMediaRoom::_onLine(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::optional<VideoLine> line =
        ParseVideoLine(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!line) return;
    if (line->frame) {
        _videos->TakeFrame(*line);
        return;
    }
    const VideoFeeds::Page page{[this](uint64_t size) { return _socket->Make(size); },
                                [this](const std::shared_ptr<SharedBuffer>& buffer,
                                       const QString& json) { _socket->Hand(buffer, json); }};
    _videos->MakeBuffer(line->key, line->size, &page);
}

}  // namespace zendrel

// The library's entry, which the client's main.cpp loads it for.
extern "C" Q_DECL_EXPORT zendrel::MediaRoom* zendrel_make_media_room(const QString& folder) {
    return new zendrel::WebMediaRoom(folder);
}

namespace zendrel {

MediaRoomFactory WebMediaRoom::factory(const QString& folder) {
    return
        [folder]() -> std::unique_ptr<MediaRoom> { return std::make_unique<WebMediaRoom>(folder); };
}

void WebMediaRoom::_finish(const std::shared_ptr<_Slot>& slot) {
    std::shared_ptr<_Slot> keep = slot;
    keep->done = true;
    if (auto waiter = std::exchange(keep->waiter, {})) waiter.resume();
}

void WebMediaRoom::_failAll(const QString& text) {
    const auto pending = std::exchange(_pending, {});
    for (const auto& slot : pending) {
        if (slot->done) continue;
        slot->failure = std::make_exception_ptr(StateError(text));
        _finish(slot);
    }
}

void WebMediaRoom::_send(const QString& text) {
    if (_ready) {
        Q_EMIT command(text);
    } else {
        _queued.append(text);
    }
}

QCoro::Task<QJsonObject> WebMediaRoom::_request(QJsonObject request) {
    if (!_broken.isEmpty()) throw StateError(_broken);
    const qint64 id = ++_counter;
    auto slot = std::make_shared<_Slot>();
    _pending.insert(id, slot);
    request.insert(QStringLiteral("id"), id);
    _send(_encode(request));
    if (!slot->done) co_await _Awaiter{slot.get()};
    if (slot->failure) std::rethrow_exception(slot->failure);
    if (slot->answer.value(QLatin1String("ok")).toBool()) co_return slot->answer;
    const QString error = slot->answer.value(QLatin1String("error")).toString();
    throw StateError(error.isEmpty() ? QStringLiteral("The call's media page said no.") : error);
}

void WebMediaRoom::reply(const QString& json) {
    const QJsonObject message = QJsonDocument::fromJson(json.toUtf8()).object();
    const QString ev = message.value(QLatin1String("ev")).toString();
    if (ev == u"ready") {
        _ready = true;
        for (const QString& text : std::exchange(_queued, {})) Q_EMIT command(text);
    } else if (ev == u"participants") {
        QList<MediaParticipant> people;
        for (const QJsonValue& v : message.value(QLatin1String("list")).toArray())
            people.append(_participant(v.toObject()));
        _people = std::move(people);
    } else if (ev == u"room") {
        const auto kind = _kind(message.value(QLatin1String("kind")).toString());
        if (!kind || !listener) return;
        MediaRoomEvent event{*kind, message.value(QLatin1String("participant")).toString(),
                             message.value(QLatin1String("name")).toString(),
                             message.value(QLatin1String("audio")).toBool(),
                             message.value(QLatin1String("reason")).toString()};
        listener(event);
    } else if (message.contains(QLatin1String("id"))) {
        const auto slot = _pending.take(message.value(QLatin1String("id")).toInteger());
        if (!slot || slot->done) return;
        slot->answer = message;
        _finish(slot);
    }
}

QCoro::Task<> WebMediaRoom::connect(QString url, QString token) {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("connect")},
                              {QStringLiteral("url"), url},
                              {QStringLiteral("token"), token}};
    co_await _request(request);
}

QCoro::Task<> WebMediaRoom::disconnect() {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("disconnect")}};
    co_await _request(request);
}

QCoro::Task<bool> WebMediaRoom::setMicrophone(bool on, std::optional<MicCapture> options) {
    QJsonObject request{{QStringLiteral("op"), QStringLiteral("mic")}, {QStringLiteral("on"), on}};
    if (options) {
        request.insert(QStringLiteral("options"),
                       QJsonObject{{QStringLiteral("device"), _orNull(options->device)},
                                   {QStringLiteral("noiseSuppression"), options->noiseSuppression},
                                   {QStringLiteral("echoCancellation"), options->echoCancellation},
                                   {QStringLiteral("autoGain"), options->autoGain}});
    }
    const QJsonObject answer = co_await _request(request);
    co_return answer.value(QLatin1String("value")).toBool();
}

QCoro::Task<bool> WebMediaRoom::setCamera(bool on, std::optional<CameraCapture> options) {
    QJsonObject request{{QStringLiteral("op"), QStringLiteral("camera")},
                        {QStringLiteral("on"), on}};
    if (options) {
        request.insert(QStringLiteral("options"),
                       QJsonObject{{QStringLiteral("device"), _orNull(options->device)},
                                   {QStringLiteral("front"), options->front},
                                   {QStringLiteral("width"), options->width},
                                   {QStringLiteral("height"), options->height},
                                   {QStringLiteral("fps"), options->fps},
                                   {QStringLiteral("maxBitrate"), options->maxBitrate}});
    }
    const QJsonObject answer = co_await _request(request);
    co_return answer.value(QLatin1String("value")).toBool();
}

QCoro::Task<> WebMediaRoom::switchCamera(bool front) {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("switchCamera")},
                              {QStringLiteral("front"), front}};
    co_await _request(request);
}

QCoro::Task<> WebMediaRoom::switchActiveDevice(QString kind, QString id) {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("switchDevice")},
                              {QStringLiteral("kind"), kind},
                              {QStringLiteral("device"), id}};
    co_await _request(request);
}

QCoro::Task<> WebMediaRoom::setOutput(QString id) {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("output")},
                              {QStringLiteral("device"), id}};
    co_await _request(request);
}

QCoro::Task<QList<MediaOption>> WebMediaRoom::devices(QString kind) {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("devices")},
                              {QStringLiteral("kind"), kind}};
    const QJsonObject answer = co_await _request(request);
    QList<MediaOption> out;
    for (const QJsonValue& v : answer.value(QLatin1String("value")).toArray()) {
        const QJsonObject d = v.toObject();
        const QString id = d.value(QLatin1String("id")).toString();
        const QString label = d.value(QLatin1String("label")).toString();
        out.append(MediaOption(id, label.isEmpty() ? id : label, kind));
    }
    co_return out;
}

void WebMediaRoom::setPlaybackVolume(const QString& identity, const QString& source, double gain) {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("volume")},
                              {QStringLiteral("identity"), identity},
                              {QStringLiteral("source"), source},
                              {QStringLiteral("gain"), gain}};
    [](QCoro::Task<QJsonObject> task) -> QCoro::Task<> {
        try {
            co_await task;
        } catch (const std::exception&) {
        }
    }(_request(request));
}

QCoro::Task<QList<ShareSource>> WebMediaRoom::shareSources() {
    // The browser shares the screen: the whole of its first one, the only
    // source it can be given here.
    co_return QList<ShareSource>{
        ShareSource(QStringLiteral("screen"), QStringLiteral("Screen"), true, std::nullopt)};
}

QCoro::Task<> WebMediaRoom::publishScreen(ScreenCapture capture) {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("publishScreen")},
                              {QStringLiteral("source"), capture.sourceId},
                              {QStringLiteral("fps"), capture.fps},
                              {QStringLiteral("audio"), capture.audio},
                              {QStringLiteral("bitrate"), capture.bitrate}};
    // The browser asks for the screen while the page sets the share up; a
    // share asked again starts from what it asks.
    _shareGrants = {QWebEnginePage::DesktopVideoCapture};
    if (capture.audio) _shareGrants.append(QWebEnginePage::DesktopAudioVideoCapture);
    QPointer<WebMediaRoom> self(this);
    std::exception_ptr failure;
    try {
        co_await _request(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever the page did, the share is set up or given up: no more screens.
    if (self) self->_shareGrants.clear();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> WebMediaRoom::stopScreenShare() {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("stopScreen")}};
    co_await _request(request);
}

QCoro::Task<std::optional<QJsonArray>> WebMediaRoom::screenSenderStats() {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("stats")}};
    const QJsonObject answer = co_await _request(request);
    const QJsonValue value = answer.value(QLatin1String("value"));
    if (!value.isArray()) co_return std::nullopt;
    co_return value.toArray();
}

QCoro::Task<bool> WebMediaRoom::scaleScreenDown(double factor) {
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("scale")},
                              {QStringLiteral("factor"), factor}};
    const QJsonObject answer = co_await _request(request);
    co_return answer.value(QLatin1String("value")).toBool();
}

std::unique_ptr<QWidget> WebMediaRoom::videoView(const QString& identity, const QString& source,
                                                 bool cover, bool mirrored) {
    return std::make_unique<_RoomVideo>(*this, identity, source, cover, mirrored);
}

}  // namespace zendrel
