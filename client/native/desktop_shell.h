#pragma once

#include "native/share_source.h"
#include "native/shell.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace zendrel {

// The main window as the host last reported it.
class WindowLook {
public:
    WindowLook() = default;
    WindowLook(bool maximized, bool active) : _maximized(maximized), _active(active) {}

    bool maximized() const { return _maximized; }
    bool active() const { return _active; }

    friend bool operator==(const WindowLook&, const WindowLook&) = default;

private:
    bool _maximized = false;
    bool _active = true;
};

inline size_t qHash(const WindowLook& look, size_t seed = 0) noexcept {
    return qHashMulti(seed, look.maximized(), look.active());
}

// A push-to-talk key: a Windows virtual-key code (mouse buttons included) and
// the name shown for it. Keys are the same key whatever they are called.
class PttKey {
public:
    PttKey(int vk, QString name) : _vk(vk), _name(std::move(name)) {}

    int vk() const { return _vk; }
    const QString& name() const { return _name; }

    friend bool operator==(const PttKey& a, const PttKey& b) { return a._vk == b._vk; }

private:
    int _vk = 0;
    QString _name;
};

inline size_t qHash(const PttKey& key, size_t seed = 0) noexcept {
    return size_t(key.vk()) ^ seed;
}

// A sound device as the host names it.
class AudioEndpoint {
public:
    AudioEndpoint(QString id, QString name) : _id(std::move(id)), _name(std::move(name)) {}

    const QString& id() const { return _id; }
    // May be empty when the host could not read it.
    const QString& name() const { return _name; }

    friend bool operator==(const AudioEndpoint&, const AudioEndpoint&) = default;

private:
    QString _id;
    QString _name;
};

// The system's default devices: for calls ("comms") and for everything else,
// for capture and for playback. Each is none when there is no such default.
class AudioEndpoints {
public:
    AudioEndpoints() = default;
    AudioEndpoints(std::optional<AudioEndpoint> inputComms,
                   std::optional<AudioEndpoint> inputDefault,
                   std::optional<AudioEndpoint> outputComms,
                   std::optional<AudioEndpoint> outputDefault)
        : _inputComms(std::move(inputComms)),
          _inputDefault(std::move(inputDefault)),
          _outputComms(std::move(outputComms)),
          _outputDefault(std::move(outputDefault)) {}

    const std::optional<AudioEndpoint>& inputComms() const { return _inputComms; }
    const std::optional<AudioEndpoint>& inputDefault() const { return _inputDefault; }
    const std::optional<AudioEndpoint>& outputComms() const { return _outputComms; }
    const std::optional<AudioEndpoint>& outputDefault() const { return _outputDefault; }

    friend bool operator==(const AudioEndpoints&, const AudioEndpoints&) = default;

private:
    std::optional<AudioEndpoint> _inputComms;
    std::optional<AudioEndpoint> _inputDefault;
    std::optional<AudioEndpoint> _outputComms;
    std::optional<AudioEndpoint> _outputDefault;
};

// What the clipboard offers. The text itself never crosses the channel.
class ClipboardContent {
public:
    ClipboardContent() = default;
    ClipboardContent(bool hasText, QStringList files, std::optional<QByteArray> png,
                     std::optional<QByteArray> dib)
        : _hasText(hasText), _files(std::move(files)), _png(std::move(png)), _dib(std::move(dib)) {}

    bool hasText() const { return _hasText; }
    const QStringList& files() const { return _files; }
    const std::optional<QByteArray>& png() const { return _png; }
    const std::optional<QByteArray>& dib() const { return _dib; }

    friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;

private:
    bool _hasText = false;
    QStringList _files;
    std::optional<QByteArray> _png;
    std::optional<QByteArray> _dib;
};

// The client's one object over the host channel: an operation per channel
// method, the window's look, and the call page's messages. Operations that
// answer nothing never fail; the others answer their empty value when the
// host is missing, except openCallPage, shareSources and startShareCapture,
// which fail with a text to show.
class WindowsShell : public ChannelShell {
    Q_OBJECT
public:
    explicit WindowsShell(BinaryMessenger& messenger, QObject* parent = nullptr);
    ~WindowsShell() override;

    // Starts as not maximized and active; follows "window" events and the
    // "frame" answer.
    const WindowLook& look() const { return _look; }

    // The text of every later "call" event ("null" for one without text),
    // until the subscription is dropped.
    [[nodiscard]] Subscription callPageMessages(
        std::function<void(const QString& message)> listener);

    // The echo-cancelled microphone is not offered here.
    QCoro::Task<bool> cleanMic();

    // The host's status map; empty without an answer.
    QCoro::Task<QVariantMap> status();
    // Whether the client draws the title bar; also takes the window's look
    // from the answer.
    QCoro::Task<bool> customFrame();
    // Caption height, button rectangles and window width, all in physical
    // pixels of the client area.
    QCoro::Task<> setTitleBar(int height, QList<QRectF> buttons, int width);
    QCoro::Task<> minimize();
    QCoro::Task<> toggleMaximize();
    QCoro::Task<> closeWindow();
    QCoro::Task<> setCloseToTray(bool on);
    QCoro::Task<> setTrayTooltip(QString tooltip);
    QCoro::Task<> notify(QString id, QString title, QString body, QString target);
    QCoro::Task<> flash();
    // rgba: a 32 x 32 RGBA picture.
    QCoro::Task<> setBadge(int count, QByteArray rgba);
    QCoro::Task<> playSound(QByteArray wav, bool loop = false);
    QCoro::Task<> stopSound();
    QCoro::Task<> showOverlay(QByteArray rgba, int width, int height);
    QCoro::Task<> hideOverlay();
    // The primary screen's scale; 1.0 without an answer.
    QCoro::Task<double> overlayScale();
    // The next key pressed anywhere; none when the capture was cancelled.
    QCoro::Task<std::optional<PttKey>> captureKey();
    // 0 turns push-to-talk off.
    QCoro::Task<> setPushToTalk(int vk);
    QCoro::Task<AudioEndpoints> audioEndpoints();
    // Fails with FormatError when the host's "files" is not a list.
    QCoro::Task<ClipboardContent> clipboard();
    QCoro::Task<QList<ShareSource>> shareSources();
    // height none: the source's own size.
    QCoro::Task<> startShareCapture(QString id, bool audio, int fps, std::optional<int> height);
    QCoro::Task<> stopShareCapture();
    // Completes once the call page has loaded.
    QCoro::Task<> openCallPage();
    // Closes the call window; the next openCallPage starts a new page.
    QCoro::Task<> closeCallPage();
    QCoro::Task<> postToCallPage(QString json);
    // A texture id (0 is one); none when there is none.
    QCoro::Task<std::optional<qint64>> openVideoTexture();
    QCoro::Task<> closeVideoTexture(qint64 id);
    // Completes when the host has answered.
    QCoro::Task<> quit();

Q_SIGNALS:
    // A different look was set.
    void lookChanged(const zendrel::WindowLook& look);

private:
    void _setLook(const QVariant& args);

    WindowLook _look;
    Subscription _windowEvents;
};

}  // namespace zendrel
