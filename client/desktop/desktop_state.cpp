/*
 * Holds the desktop settings and ties the app state to the native shell and the updater. The
 * constructor hooks into all three; load() then reads the stored settings, asks the host for its
 * status and hands the results on before it starts the updater. The setters update their field,
 * store it without waiting for the write and emit changed. Coroutines that use the object after a
 * wait keep a QPointer to it and leave when it is gone. The shell may be null, and the steps that
 * need a host are then skipped.
 */
#include "desktop/desktop_state.h"

#include "config.h"
#include "data/app_log.h"
#include "desktop/sounds.h"
#include "desktop/talk_key_filter.h"
#include "state/app_state.h"

#include <QMetaMethod>
#include <QNetworkAccessManager>

namespace zendrel {

namespace {

const QString _storePrefix = QStringLiteral("desk_");
const QString _comms = QStringLiteral("communications");
const QString _default = QStringLiteral("default");

// Without an updater of its own, one that stays off and fetches nothing.
Updater& _offUpdater(Clock& clock, QObject* parent) {
    UpdaterOptions none;
    none.detached = [](const QString&, const QStringList&, int) -> std::optional<QString> {
        return QStringLiteral("no installer here");
    };
    auto* off = new WindowsUpdater(clock, std::move(none), parent);
    // Switched off before the reference is handed out, so load() can call start() without asking
    // which updater it has.
    off->enabled = false;
    return *off;
}

}  // namespace

DesktopState::DesktopState(AppState& state, WindowsShell* shell, Updater* updater, QObject* parent)
    : QObject(parent),
      state(state),
      shell(shell),
      updater(updater ? *updater : _offUpdater(state.clock, this)),
      _http(new QNetworkAccessManager(this)),
      _talkFilter(new TalkKeyFilter(this)) {
    state.desktop = true;
    // This callback and the next capture this, so dispose() must clear both before the object
    // goes.
    state.onAlert = [this](const QString& kind) { _alert(kind); };
    state.autoDeviceFor = [this](VoiceEngine& engine, QString kind) {
        return autoDeviceFor(engine, std::move(kind));
    };
    // The badge, the tray's tip, the call toast, push-to-talk and the overlay
    // follow these; the overlay's roster is drawn on its own timer.
    connect(&state, &AppState::changed, this, [this](Aspects changed) {
        constexpr Aspects shown = aspect::session | aspect::unread | aspect::channels |
                                  aspect::ringing | aspect::call | aspect::voiceRooms |
                                  aspect::community | aspect::moderation | aspect::desktop;
        // A change with none of these bits causes no _sync().
        if (changed & shown) _sync();
    });
    // The bare name is the constructor's pointer, which may be null; this-> reaches the member,
    // which refers to the updater really in use.
    connect(&this->updater, &Updater::changed, this, &DesktopState::changed);
    if (shell) {
        _news = shell->news().listen(
            [this](const HostEvent& event) { _onNews(event.method, event.args); });
    }
    // Without a shell there is nothing to wait for, so this runs to its end inside the
    // constructor, before the creator can connect to changed.
    _askFrame();
}

DesktopState::~DesktopState() {
    dispose();
}

void DesktopState::dispose() {
    // The destructor calls this again after an explicit call, and the flag turns the second run
    // into nothing. The app state and the updater must still exist here, since both are
    // disconnected.
    if (_disposed) return;
    _disposed = true;
    _overlayTimer.reset();
    _talkFilter->arm(0);
    _talkFilter->capture(false);
    _news.cancel();
    disconnect(&state, nullptr, this, nullptr);
    disconnect(&updater, nullptr, this, nullptr);
    state.onAlert = nullptr;
    state.autoDeviceFor = nullptr;
}

QCoro::Task<> DesktopState::_askFrame() {
    QPointer<DesktopState> self(this);
    // No host draws no frame for the client either.
    const bool custom = shell ? co_await shell->customFrame() : false;
    // An unchanged answer ends here, so changed is emitted, and the warning logged, only when the
    // frame really differs from what was assumed.
    if (!self || custom == customFrame) co_return;
    customFrame = custom;
    if (!custom)
        logWarn(QStringLiteral("linux"),
                QStringLiteral("zendrel draws the window manager's own title bar"));
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> DesktopState::_readPref(QString name) {
    try {
        const QString key = _storePrefix + name;
        co_return co_await state.backend.pref(key);
    } catch (...) {
        // A failed read counts as missing.
        co_return std::nullopt;
    }
}

// The lambda captures nothing and takes its texts by value: captures would die with the lambda at
// the end of the statement, while parameters live in the coroutine's frame until the write ends.
// The backend is held by reference and has to outlive a pending write.
void DesktopState::_storePref(const QString& name, const QString& value) {
    // Fire and forget: a store that fails keeps the new value for this run.
    [](RealBackend& backend, QString key, QString text) -> QCoro::Task<> {
        try {
            co_await backend.setPref(key, text);
        } catch (...) {
        }
    }(state.backend, _storePrefix + name, value);
}

// With nothing stored, the settings end as: close to tray, communications device and clean
// microphone on; overlay and push-to-talk off; speaker mode "auto", quality 720p30, key 32 and
// zoom 1.0.
QCoro::Task<> DesktopState::load() {
    QPointer<DesktopState> self(this);
    // 1. The stored settings, one after the other.
    std::optional<QString> v = co_await _readPref(QStringLiteral("close_to_tray"));
    // The object may have been deleted during the wait, so this check has to come before any
    // member is written. The same holds after each wait below.
    if (!self) co_return;
    closeToTray = readFlagDefaultOn(v);
    v = co_await _readPref(QStringLiteral("overlay"));
    if (!self) co_return;
    overlayEnabled = readFlagDefaultOff(v);
    v = co_await _readPref(QStringLiteral("comms"));
    if (!self) co_return;
    useCommsDevice = readFlagDefaultOn(v);
    v = co_await _readPref(QStringLiteral("clean_mic"));
    if (!self) co_return;
    cleanMic = readFlagDefaultOn(v);
    // The copy in callPageChoices has to stay equal to the field; setCleanMic() also writes both.
    callPageChoices.cleanMic = cleanMic;
    v = co_await _readPref(QStringLiteral("speaker_mode"));
    if (!self) co_return;
    speakerMode = readSpeakerMode(v);
    callPageChoices.speakerMode = speakerMode;
    v = co_await _readPref(QStringLiteral("stream_quality"));
    if (!self) co_return;
    streamQuality = StreamQuality::of(v);
    v = co_await _readPref(QStringLiteral("ptt"));
    if (!self) co_return;
    pushToTalk = readFlagDefaultOff(v);
    v = co_await _readPref(QStringLiteral("ptt_key"));
    if (!self) co_return;
    pttKey = readPttKey(v);
    v = co_await _readPref(QStringLiteral("zoom"));
    if (!self) co_return;
    zoom = readZoom(v);

    // 2, 3. The host's status: preview, title and a half-installed update.
    try {
        // Not in a conditional expression: g++ 12 destroys its temporary twice.
        QVariantMap status;
        if (shell) status = co_await shell->status();
        if (!self) co_return;
        const QVariant previewValue = status.value(QStringLiteral("preview"));
        // Only an explicit boolean false means no preview. A missing value or one of another type
        // counts as a preview, and so does running without a shell, where the map stays empty. If
        // status() throws, preview keeps its earlier value.
        preview = !(previewValue.typeId() == QMetaType::Bool && !previewValue.toBool());
        title = preview ? QStringLiteral("Zendrel (preview)") : QStringLiteral("Zendrel");
        const QVariant versionValue = status.value(QStringLiteral("version"));
        const QString version = noValue(versionValue) ? QString() : hostText(versionValue);
        const QString own = appFullVersion();
        // A host that reports no version is not taken for a mismatch.
        if (!version.isEmpty() && version != own) {
            halfUpdatedVersion = version;
            logWarn(QStringLiteral("update"),
                    QStringLiteral("the app is %1 but zendrel is %2: the last update was only "
                                   "half installed")
                        .arg(own, version));
        }
    } catch (const std::exception& e) {
        logWarn(QStringLiteral("update"),
                QStringLiteral("no status from zendrel: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;

    // 4, 5.
    if (shell) {
        co_await shell->setCloseToTray(closeToTray);
        if (!self) co_return;
    }
    // Goes straight to the app state, because this class's own setter would store the value that
    // was just read and emit changed too early.
    co_await state.setPushToTalk(pushToTalk);
    if (!self) co_return;

    // 6 to 8. The updater; a preview never updates itself.
    if (preview) updater.enabled = false;
    updater.start();
    if (halfUpdatedVersion) updater.repair();

    _sync();
    // load() itself signals once, here, after the fields were filled one by one; a view that read
    // them earlier may have seen a mix of old and new values.
    Q_EMIT changed();
}

QCoro::Task<> DesktopState::setCloseToTray(bool on) {
    closeToTray = on;
    _storePref(QStringLiteral("close_to_tray"), flagText(on));
    Q_EMIT changed();
    // Nothing of this object is used after the wait, so no QPointer is needed.
    if (shell) co_await shell->setCloseToTray(on);
}

void DesktopState::setOverlayEnabled(bool on) {
    overlayEnabled = on;
    _storePref(QStringLiteral("overlay"), flagText(on));
    // The next drawing is sent even when nothing else changed.
    _overlayKey.clear();
    _sync();
    Q_EMIT changed();
}

void DesktopState::setUseCommsDevice(bool on) {
    useCommsDevice = on;
    _storePref(QStringLiteral("comms"), flagText(on));
    Q_EMIT changed();
}

QCoro::Task<> DesktopState::setCleanMic(bool on) {
    QPointer<DesktopState> self(this);
    cleanMic = on;
    callPageChoices.cleanMic = on;
    _storePref(QStringLiteral("clean_mic"), flagText(on));
    if (state.call) {
        // Only an engine with the call page's controls can be told during a call. For any other
        // engine the cast gives null and the choice is just kept in callPageChoices.
        if (auto* engine = dynamic_cast<CallPageControls*>(state.call->engine.get())) {
            co_await engine->setCleanMic(on);
            if (!self) co_return;
        }
    }
    Q_EMIT changed();
}

QCoro::Task<> DesktopState::setSpeakerMode(QString mode) {
    // An unknown mode is refused before anything changes; once stored, it would be read back as
    // "auto".
    if (!isSpeakerMode(mode)) co_return;
    QPointer<DesktopState> self(this);
    speakerMode = mode;
    callPageChoices.speakerMode = mode;
    _storePref(QStringLiteral("speaker_mode"), mode);
    if (state.call) {
        if (auto* engine = dynamic_cast<CallPageControls*>(state.call->engine.get())) {
            co_await engine->setSpeakerMode(mode);
            if (!self) co_return;
        }
    }
    Q_EMIT changed();
}

void DesktopState::setStreamQuality(StreamQuality quality) {
    streamQuality = quality;
    _storePref(QStringLiteral("stream_quality"), quality.key());
    Q_EMIT changed();
}

QCoro::Task<> DesktopState::setPushToTalk(bool on) {
    QPointer<DesktopState> self(this);
    pushToTalk = on;
    _storePref(QStringLiteral("ptt"), flagText(on));
    // The app state takes the new mode first, so _sync() runs with both sides agreeing.
    co_await state.setPushToTalk(on);
    if (!self) co_return;
    _sync();
    Q_EMIT changed();
}

void DesktopState::setZoom(double value) {
    zoom = snapZoom(value);
    // The snapped value is stored, so the text's single fraction digit loses nothing: 1.26 leaves
    // 1.3 in the field and "1.3" in the store.
    _storePref(QStringLiteral("zoom"), zoomText(zoom));
    Q_EMIT changed();
}

// Gives true when the host delivered a key. With no key, or no shell to ask, pttKey and its stored
// text stay as they were.
QCoro::Task<bool> DesktopState::choosePttKey() {
    QPointer<DesktopState> self(this);
    capturingKey = true;
    Q_EMIT changed();
    // The armed key must not fire while a new one is pressed.
    if (_lastPtt != 0) {
        co_await _armPtt(0);
        if (!self) co_return false;
    }
    std::optional<PttKey> key;
    // The press that chooses is the host's to see, not the controls'.
    _talkFilter->capture(true);
    if (shell) key = co_await shell->captureKey();
    // When the object died during the wait, dispose() has already ended the filter's capture.
    if (!self) co_return false;
    _talkFilter->capture(false);
    capturingKey = false;
    if (key) {
        pttKey = *key;
        _storePref(QStringLiteral("ptt_key"), pttKeyText(pttKey));
    }
    _sync();
    Q_EMIT changed();
    co_return key.has_value();
}

void DesktopState::testSound() {
    if (shell) shell->playSound(pingWav(), false);
}

QCoro::Task<std::optional<QString>> DesktopState::autoDeviceFor(VoiceEngine& engine, QString kind) {
    if (kind != QLatin1String("audioinput") && kind != QLatin1String("audiooutput")) {
        co_return std::nullopt;
    }
    const bool comms = useCommsDevice && kSeparateCommsDevice;
    // The call page resolves these ids itself.
    if (dynamic_cast<CallPageControls*>(&engine)) co_return comms ? _comms : _default;
    QPointer<VoiceEngine> guard(&engine);
    try {
        AudioEndpoints all;
        if (shell) all = co_await shell->audioEndpoints();
        const bool input = kind == QLatin1String("audioinput");
        const std::optional<AudioEndpoint>& endpoint =
            input ? (comms ? all.inputComms() : all.inputDefault())
                  : (comms ? all.outputComms() : all.outputDefault());
        // The engine can go away while the host is asked, so it is checked before its devices are
        // requested. After that second wait only local copies are read.
        if (!endpoint || !guard) co_return std::nullopt;
        const AudioEndpoint wanted = *endpoint;
        const QList<MediaOption> options = co_await guard->devices(kind);
        // All ids are compared before any name, so a matching id late in the list wins over a
        // matching label early in it. The label has to match exactly, letter case included.
        for (const MediaOption& o : options) {
            if (o.id().compare(wanted.id(), Qt::CaseInsensitive) == 0) co_return o.id();
        }
        if (!wanted.name().isEmpty()) {
            for (const MediaOption& o : options) {
                if (o.label() == wanted.name()) co_return o.id();
            }
        }
        co_return std::nullopt;
    } catch (const std::exception& e) {
        logWarn(QStringLiteral("voice"), QStringLiteral("couldn't find PulseAudio's ") +
                                             (comms ? _comms : _default) + u' ' + kind +
                                             QStringLiteral(": ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

bool DesktopState::_hasListenerForDrops() const {
    // isSignalConnected() is protected in QObject, so the question has to be asked from inside the
    // class.
    return isSignalConnected(QMetaMethod::fromSignal(&DesktopState::dropped));
}

QCoro::Task<> DesktopState::readSystemDevices() {
    if (!shell) co_return;
    QPointer<DesktopState> self(this);
    try {
        const AudioEndpoints read = co_await shell->audioEndpoints();
        // A failed request leaves the devices of the last successful one in place.
        if (self) systemDevices = read;
    } catch (const std::exception& e) {
        logWarn(QStringLiteral("voice"), QStringLiteral("couldn't ask for the default devices: ") +
                                             QString::fromUtf8(e.what()));
    }
}

QString automaticDeviceId(const DesktopState* desktop, const QString& kind) {
    // Without a desktop state the answer is "default", and so it is for cameras whatever the
    // setting says.
    if (kind == QLatin1String("videoinput") || !desktop || !desktop->useCommsDevice ||
        !kSeparateCommsDevice) {
        return _default;
    }
    return _comms;
}

std::optional<QString> systemDeviceName(const DesktopState* desktop, const QString& kind) {
    if (!desktop) return std::nullopt;
    const AudioEndpoints& all = desktop->systemDevices;
    // Any other kind, such as "videoinput", gives an empty optional. The mixed branches make a
    // temporary, which the const reference keeps alive to the end of the function.
    const std::optional<AudioEndpoint>& endpoint =
        kind == QLatin1String("audioinput")    ? all.inputDefault()
        : kind == QLatin1String("audiooutput") ? all.outputDefault()
                                               : std::nullopt;
    // A device without a name counts as unknown, so callers get either no value or a text that is
    // not empty.
    if (!endpoint || endpoint->name().isEmpty()) return std::nullopt;
    return endpoint->name();
}

}  // namespace zendrel
