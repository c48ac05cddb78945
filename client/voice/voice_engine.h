#pragma once

#include "native/share_source.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace zendrel {

// One participant of the current call as the engine reports it. Screens read
// it during one build and never keep it.
struct CallPeer {
    CallPeer() = default;
    // A newcomer: muted, no screen, no camera until the room says otherwise.
    // The identity stands in for a missing name.
    CallPeer(QString identity, const QString& name, bool isLocal);

    // The identity in the media room; the key of every per-person command.
    QString identity;
    // The chat user behind an identity of the form "zulip-<id>".
    std::optional<qint64> userId;
    QString name;
    bool isLocal = false;
    bool muted = true;
    bool screen = false;
    bool camera = false;

    // The chat user id of an identity "zulip-" followed by decimal digits
    // (case-sensitive, whole text); none for anything else or digits that
    // do not fit.
    static std::optional<qint64> userIdOf(const QString& identity);

    friend bool operator==(const CallPeer&, const CallPeer&) = default;
};

// Everyone in a call by identity, in the order the engine first saw them
// (the voice screens list people in that order). Look-ups are by hash; the
// identity of a stored peer must not be changed through find().
class PeerMap {
public:
    using const_iterator = std::vector<CallPeer>::const_iterator;

    qsizetype size() const { return qsizetype(_peers.size()); }
    bool isEmpty() const { return _peers.empty(); }
    bool contains(const QString& identity) const { return _index.contains(identity); }

    CallPeer* find(const QString& identity);
    const CallPeer* find(const QString& identity) const;

    // Adds the peer at the end, or replaces the one of the same identity where
    // it stands.
    CallPeer& insert(CallPeer peer);
    bool remove(const QString& identity);
    // Drops every peer for which drop answers true, in one pass; answers how
    // many went.
    qsizetype removeIf(const std::function<bool(const CallPeer&)>& drop);
    void clear();

    QList<QString> keys() const;
    const_iterator begin() const { return _peers.begin(); }
    const_iterator end() const { return _peers.end(); }

private:
    void _reindexFrom(qsizetype from);

    std::vector<CallPeer> _peers;
    QHash<QString, qsizetype> _index;
};

// One selectable media device. The kind is "audioinput", "audiooutput" or
// "videoinput"; the id is what commands carry.
class MediaOption {
public:
    MediaOption(QString id, QString label, QString kind)
        : _id(std::move(id)), _label(std::move(label)), _kind(std::move(kind)) {}

    const QString& id() const { return _id; }
    const QString& label() const { return _label; }
    const QString& kind() const { return _kind; }

    friend bool operator==(const MediaOption&, const MediaOption&) = default;

private:
    QString _id;
    QString _label;
    QString _kind;
};

// A call engine: one connection to a call room on the media server. The owner
// (the current call, or a settings page that only lists devices) makes it
// through the factory, sets the hooks, and disposes of it when done.
//
// Everything runs on the UI thread. connect and shareScreen fail with an error
// the owner shows; devices and shareSources fail when the media layer is out of
// reach; every other operation logs under "voice" and answers false or nothing.
// Coroutine arguments are taken by value so that they outlive the caller's.
// connect and disconnect hide QObject's: inside an engine, write QObject::connect.
// Code that awaits an engine checks a QPointer to it afterwards.
class VoiceEngine : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~VoiceEngine() override = default;

    // Set by the owner. onChanged follows every change a screen may show;
    // onEnded carries the text to show when the call ends without the user
    // leaving.
    std::function<void()> onChanged;
    std::function<void(const QString&)> onEnded;
    // A share asked to carry its sound goes on without it: the sound could
    // not start, or stopped while the share runs.
    std::function<void()> onShareSilent;
    // The picture of a running share stopped (what is shared can't be read
    // any more): the others see its last frame. Told once a share.
    std::function<void()> onSharePictureStopped;
    // The user talks with push-to-talk; the owner keeps this in step.
    bool pushToTalk = false;
    // Everyone in the call, the user included; kept by the engine.
    PeerMap peers;

    // The devices of one kind that the call can use now; works without a call.
    virtual QCoro::Task<QList<MediaOption>> devices(QString kind) = 0;
    // Devices to use when connecting; none means the system's device.
    virtual QCoro::Task<> prepareDevices(std::optional<QString> camera, std::optional<QString> mic,
                                         std::optional<QString> output) = 0;
    // Joins the room with the microphone closed; peers hold the room afterwards.
    virtual QCoro::Task<> connect(QString url, QString token) = 0;
    // Answers whether the microphone is live afterwards (false when not connected).
    virtual QCoro::Task<bool> setMic(bool on) = 0;
    virtual QCoro::Task<> setSpeakerphone(bool on) = 0;
    // Playback gain of one person's voice, 0 to 2, for this user only.
    virtual void setVolume(const QString& identity, double gain) = 0;
    // Playback gain of one person's shared sound, 0 to 1.
    virtual void setScreenVolume(const QString& identity, double gain) = 0;

    virtual bool micOn() const = 0;
    virtual bool cameraOn() const = 0;
    virtual bool sharing() const = 0;

    // Answers whether the camera is on afterwards (false when not connected).
    virtual QCoro::Task<bool> setCamera(bool on) = 0;
    virtual QCoro::Task<> flipCamera() = 0;
    // False: the running call keeps its device until the user rejoins.
    virtual QCoro::Task<bool> useDevice(MediaOption option) = 0;

    virtual QCoro::Task<QList<ShareSource>> shareSources() = 0;
    // height none: the source's own size.
    virtual QCoro::Task<> shareScreen(QString sourceId, bool audio, int fps,
                                      std::optional<int> height) = 0;
    virtual QCoro::Task<> stopScreenShare() = 0;

    // Identities speaking now.
    virtual QSet<QString> speaking() const = 0;
    // Sound level per identity, 0 to 1.
    virtual QHash<QString, double> levels() const = 0;
    // A new view of that person's "camera" or "screen", owned by the caller;
    // null when the engine cannot show it.
    virtual std::unique_ptr<QWidget> video(const QString& identity, const QString& kind) = 0;

    // Leaves the room; never fails; the engine may connect again afterwards.
    virtual QCoro::Task<> disconnect() = 0;
    // Releases the engine for good; pending requests fail.
    virtual void dispose() = 0;
};

// Makes a new engine for one owner; null when it has none to give.
using VoiceEngineFactory = std::function<std::unique_ptr<VoiceEngine>()>;

// A device menu: the label under which "Automatic" is offered (none when no
// option is the automatic device) and the entries to list.
struct DeviceChoices {
    std::optional<QString> automaticLabel;
    QList<MediaOption> options;
    // What the call uses: the automatic device when nothing was chosen or
    // the chosen one is not connected (a call falls back to it then).
    bool automaticInUse = true;
    bool chosenGone = false;

    friend bool operator==(const DeviceChoices&, const DeviceChoices&) = default;
};

// The menu of one kind's options. The system's pseudo-devices "default" and
// "communications" are left out unless one of them is the user's choice.
// systemName: the sound server's name for the device that the automatic id
// stands for, which names it where the browser's entry for it does not.
DeviceChoices deviceChoices(const QList<MediaOption>& options,
                            const std::optional<QString>& automaticId,
                            const std::optional<QString>& chosenId,
                            const std::optional<QString>& systemName = std::nullopt);

// The bit rate of a screen share at that height (none: the source's own) and
// frame rate.
int shareBitrate(std::optional<int> height, int fps);

// The log line of the devices chosen for a call (none: the system's).
void logCallDevices(const std::optional<QString>& mic, const std::optional<QString>& output);

// A label without one leading "Default - " or "Communications - ".
QString withoutSystemPrefix(const QString& label);

}  // namespace zendrel
