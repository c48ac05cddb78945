#pragma once

#include "voice/media_room.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QWebEnginePage>

#include <coroutine>
#include <exception>
#include <memory>

class QWebChannel;
class QWebEngineProfile;

namespace zendrel {

class BufferSocket;
class TextureAccess;
class TextureTable;
class VideoFeeds;

// A media room run by livekit-client in a hidden page of the client (the
// call page's packages, bundled as room.js), reached over a web channel.
// Requests wait for the page; the room's events arrive after the new list of
// participants they changed. Videos come the call page's way: the page writes
// frames into buffers of a buffer socket of the room's, and the room copies
// them into textures of its own, which its video views show.
class WebMediaRoom : public QObject, public MediaRoom {
    Q_OBJECT
    Q_PROPERTY(QString bufferAddress READ bufferAddress CONSTANT)

public:
    // folder: where room.js is (the call page's folder).
    explicit WebMediaRoom(const QString& folder, QObject* parent = nullptr);
    ~WebMediaRoom() override;

    // A maker for the backend: each room loads its own page.
    static MediaRoomFactory factory(const QString& folder);
    // What the page may have, for its own origin only: the microphone and the
    // camera; the screen only for a share the member started, while it is
    // being set up, once, and with its sound only when that was asked for.
    // A share with its sound may still fall back to the screen alone once.
    // Nothing else is granted.
    bool grants(const QUrl& origin, QWebEnginePage::Feature feature);
    // For tests: the page, while there is one.
    QWebEnginePage* page() const { return _page; }
    // Where the page reaches the buffer socket; empty without one.
    QString bufferAddress() const;

    // For the video views: a texture that the page feeds with a person's
    // video of a source once asked (-1 when none can be made), at most w x h.
    int64_t openVideo();
    void watchVideo(int64_t key, const QString& identity, const QString& source, QSize size);
    void closeVideo(int64_t key);
    TextureAccess& textures();

    QCoro::Task<> connect(QString url, QString token) override;
    QCoro::Task<> disconnect() override;
    QList<MediaParticipant> participants() const override { return _people; }
    QCoro::Task<bool> setMicrophone(bool on, std::optional<MicCapture> options) override;
    QCoro::Task<bool> setCamera(bool on, std::optional<CameraCapture> options) override;
    QCoro::Task<> switchCamera(bool front) override;
    QCoro::Task<> switchActiveDevice(QString kind, QString id) override;
    QCoro::Task<> setOutput(QString id) override;
    QCoro::Task<QList<MediaOption>> devices(QString kind) override;
    void setPlaybackVolume(const QString& identity, const QString& source, double gain) override;
    QCoro::Task<QList<ShareSource>> shareSources() override;
    QCoro::Task<> publishScreen(ScreenCapture capture) override;
    QCoro::Task<> stopScreenShare() override;
    QCoro::Task<std::optional<QJsonArray>> screenSenderStats() override;
    QCoro::Task<bool> scaleScreenDown(double factor) override;
    // The person's video of that source, filling (cover) or whole, mirrored
    // or not; shown while the view is.
    std::unique_ptr<QWidget> videoView(const QString& identity, const QString& source, bool cover,
                                       bool mirrored) override;

Q_SIGNALS:
    // To the page.
    void command(const QString& json);

public Q_SLOTS:
    // From the page.
    void reply(const QString& json);

private:
    struct _Slot {
        QJsonObject answer;
        std::exception_ptr failure;
        std::coroutine_handle<> waiter;
        bool done = false;
    };
    struct _Awaiter {
        // Not owning: the coroutine holds the slot (a temporary awaiter owning
        // it would be destroyed twice by g++ 12).
        _Slot* slot;
        bool await_ready() const noexcept { return slot->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
        void await_resume() const noexcept {}
    };

    // The page's answer; fails with its error text.
    QCoro::Task<QJsonObject> _request(QJsonObject request);
    void _send(const QString& text);
    void _failAll(const QString& text);
    void _onLine(const QString& line);
    static void _finish(const std::shared_ptr<_Slot>& slot);

    QWebEngineProfile* _profile = nullptr;
    QWebEnginePage* _page = nullptr;
    QWebChannel* _channel = nullptr;
    bool _ready = false;
    QString _broken;
    QStringList _queued;
    qint64 _counter = 0;
    QHash<qint64, std::shared_ptr<_Slot>> _pending;
    // The screen captures the page may still be given for the share being
    // set up: none outside one.
    QList<QWebEnginePage::Feature> _shareGrants;
    QList<MediaParticipant> _people;
    BufferSocket* _socket = nullptr;
    // The feeds go before the textures they register in.
    std::unique_ptr<TextureTable> _textures;
    std::unique_ptr<VideoFeeds> _videos;
};

}  // namespace zendrel
