// Per-person call volumes and mutes, device choices, and the stored voice
// preferences.
#include "state/app_state.h"

#include "data/app_log.h"
#include "data/errors.h"
#include "data/text_util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace zendrel {

namespace {

// Keeps the listener's own sound settings for calls: how loud each person and shared screen plays,
// who is muted locally, and which devices are used. A change goes into memory first, is then
// written to the preference store in the background where it should last, and finally reaches the
// running call if there is one. Voice settings are filed under a key for the person rather than
// the call identity, so they hold from one call to the next. Coroutines here check after a wait
// that the state still exists before touching it.
const QString volumesTag = QStringLiteral("voice");
const QString volumesPref = QStringLiteral("voice_volumes");
const QString devicePrefix = QStringLiteral("device_");
const QString videoInput = QStringLiteral("videoinput");
const QStringList deviceKinds = {QStringLiteral("audioinput"), QStringLiteral("audiooutput"),
                                 videoInput};

// Callers start this without awaiting it, so name and value are taken by value and live in the
// coroutine's own frame. The backend is only referenced and must outlive the write. A value of
// none is what chooseAutomatic passes to drop a stored device.
QCoro::Task<> keepPref(RealBackend& backend, QString name, std::optional<QString> value) {
    try {
        co_await backend.setPref(name, value);
    } catch (...) {
        // The choice in memory stands for this run.
    }
}

// The stored volumes could not be read; the rest of the preferences wait for
// the next connection.
struct MalformedVolumes {};

// "voice_volumes" as stored: {"volume": {key: percent}, "muted": [key, ...]}.
// None when the text holds JSON that is not an object.
std::optional<std::pair<QHash<QString, double>, QSet<QString>>> readVolumes(const QString& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) throw MalformedVolumes();
    // Valid JSON of another shape, such as [], gives none, and the loader then leaves the volumes
    // in memory as they are.
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();

    QHash<QString, double> volumes;
    const QJsonValue volume = o.value(QStringLiteral("volume"));
    if (!volume.isUndefined() && !volume.isNull()) {
        // A missing or null "volume" counts as empty, but a wrong type here or in one entry
        // rejects the whole text, so a half-read table never replaces the one in memory.
        if (!volume.isObject()) throw MalformedVolumes();
        const QJsonObject byKey = volume.toObject();
        for (auto it = byKey.begin(); it != byKey.end(); ++it) {
            if (!it.value().isDouble()) throw MalformedVolumes();
            volumes.insert(it.key(), it.value().toDouble());
        }
    }
    QSet<QString> muted;
    // More lenient than the volumes: toArray gives an empty array when "muted" is missing or not
    // an array, and entries that aren't strings are skipped.
    for (const QJsonValue& key : o.value(QStringLiteral("muted")).toArray()) {
        if (key.isString()) muted.insert(key.toString());
    }
    return std::pair{volumes, muted};
}

}  // namespace

// Prefers the email from the snapshot and falls back to the call name when the user is unknown or
// has no email. Both are trimmed and lower-cased, so differences in case or outer spaces don't
// split one person's settings. Peers without an email who share a name share one setting.
QString AppState::peerKey(const CallPeer& peer) const {
    if (peer.userId && snapshot) {
        const auto it = snapshot->users.constFind(*peer.userId);
        if (it != snapshot->users.constEnd()) {
            const QString email = lower(trimWhite(it->email));
            if (!email.isEmpty()) return email;
        }
    }
    return lower(trimWhite(peer.name));
}

double AppState::volumeOf(const CallPeer& peer) const {
    return peerVolumes.value(peerKey(peer), 100.0);
}

bool AppState::mutedForMe(const CallPeer& peer) const {
    return mutedPeers.contains(peerKey(peer));
}

// NaN has to be stopped here because std::clamp would let it through, and JSON has no number for
// it: it would be written as null, which readVolumes rejects along with the whole table.
void AppState::setPeerVolume(const CallPeer& peer, double percent) {
    // A slider never gives NaN; should anything else, the old volume stays.
    if (std::isnan(percent)) return;
    const double clamped = std::clamp(percent, 0.0, 200.0);
    // Rounds to four decimals: 33.333333 becomes 333333.33, then 333333, and is kept as 33.3333.
    peerVolumes.insert(peerKey(peer), std::round(clamped * 10000.0) / 10000.0);
    _saveVoicePrefs();
    if (call) _applyVolumes(*call);
    notify(aspect::call);
}

void AppState::togglePeerMutedForMe(const CallPeer& peer) {
    const QString key = peerKey(peer);
    // remove returns false when the key wasn't there, which is the case for muting. The volume
    // entry is left alone, so unmuting brings back the earlier level.
    if (!mutedPeers.remove(key)) mutedPeers.insert(key);
    _saveVoicePrefs();
    if (call) _applyVolumes(*call);
    notify(aspect::call);
}

// Filed under the call identity, not the person's key, and not part of what _saveVoicePrefs
// writes. The range ends at 100, while voices may go to 200.
void AppState::setScreenVolume(const QString& identity, int percent) {
    screenVolumes.insert(identity, std::clamp(percent, 0, 100));
    if (call) _applyVolumes(*call);
    notify(aspect::call);
}

// Writes both tables as one text, so either change stores the two together, for example
// {"muted":["b"],"volume":{"a":150}}.
void AppState::_saveVoicePrefs() {
    QJsonObject volume;
    for (auto it = peerVolumes.constBegin(); it != peerVolumes.constEnd(); ++it) {
        volume.insert(it.key(), it.value());
    }
    QStringList keys(mutedPeers.begin(), mutedPeers.end());
    // A QSet has no fixed order; sorting makes the same mutes give the same text.
    keys.sort();
    const QJsonObject stored{{QStringLiteral("volume"), volume},
                             {QStringLiteral("muted"), QJsonArray::fromStringList(keys)}};
    const QString text = QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact));
    keepPref(backend, volumesPref, text);
}

// Turns percentages into the engine's factors for everyone but the local peer; people without an
// entry play at 100 percent, a factor of 1.0. It sets every level anew, so it can be repeated
// after any change.
void AppState::_applyVolumes(VoiceCall& target) {
    VoiceEngine& engine = *target.engine;
    // Collected first: the engine may report a change while it is told.
    QList<std::pair<QString, QString>> others;  // identity, peer key
    for (const CallPeer& peer : engine.peers) {
        if (!peer.isLocal) others.append({peer.identity, peerKey(peer)});
    }
    for (const auto& [identity, key] : others) {
        // Deafening silences voice and screen alike, while a personal mute silences only the
        // voice. A stored 150 gives 1.5.
        const double voice = target.deafened || mutedPeers.contains(key)
                                 ? 0.0
                                 : peerVolumes.value(key, 100.0) / 100.0;
        const double screen = target.deafened ? 0.0 : screenVolumes.value(identity, 100) / 100.0;
        // Volumes read from the store aren't limited on loading, so this is where they are: a
        // stored 900 gives 9.0 and is held to 2.0.
        engine.setVolume(identity, std::clamp(voice, 0.0, 2.0));
        engine.setScreenVolume(identity, std::clamp(screen, 0.0, 1.0));
    }
}

// Maps each kind to a device id, taking the member's choice if it is connected and otherwise the
// automatic one. A kind missing from the result means neither was found, or that it is the camera,
// for which no automatic device is asked.
QCoro::Task<QHash<QString, QString>> AppState::devicesFor(VoiceEngine& engine) {
    QPointer<AppState> self(this);
    QPointer<VoiceEngine> alive(&engine);
    QHash<QString, QString> out;
    for (const QString& kind : deviceKinds) {
        const QString chosen = chosenDevices.value(kind);
        if (!chosen.isEmpty()) {
            bool connected = true;
            try {
                const QString listed = kind;
                const QList<MediaOption> options = co_await engine.devices(listed);
                connected = std::any_of(options.begin(), options.end(),
                                        [&](const MediaOption& o) { return o.id() == chosen; });
            } catch (...) {
                // Without a list the choice is trusted.
            }
            // Either object may have gone during the wait; what was gathered so far is returned
            // without touching them again.
            if (!self || !alive) co_return out;
            if (connected) {
                out.insert(kind, chosen);
                continue;
            }
            logInfo(volumesTag, QStringLiteral("the ") + kind +
                                    QStringLiteral(" chosen in Settings is not connected: using "
                                                   "the automatic one"));
        }
        if (!autoDeviceFor || kind == videoInput) continue;
        try {
            const QString asked = kind;
            const std::optional<QString> automatic = co_await autoDeviceFor(engine, asked);
            if (automatic && !automatic->isEmpty()) out.insert(kind, *automatic);
        } catch (...) {
            logWarn(volumesTag, QStringLiteral("could not find the automatic ") + kind +
                                    QStringLiteral(": ") + failureText(std::current_exception()));
        }
        // Checked after the catch as well, since a failed request also waited, and the next round
        // reads chosenDevices.
        if (!self || !alive) co_return out;
    }
    co_return out;
}

// The choice is remembered and stored before the engine is asked, so it holds for later calls even
// without a call now or when switching fails.
QCoro::Task<bool> AppState::chooseDevice(MediaOption option) {
    QPointer<AppState> self(this);
    chosenDevices.insert(option.kind(), option.id());
    notify(aspect::call);
    keepPref(backend, devicePrefix + option.kind(), option.id());
    // This copy keeps the call alive across the wait, even if the member leaves it or joins
    // another meanwhile.
    const std::shared_ptr<VoiceCall> c = call;
    if (!c) co_return true;
    try {
        const bool used = co_await c->engine->useDevice(option);
        if (self && used) _retryMicOn(c, option.kind());
        co_return used;
    } catch (...) {
        logWarn(volumesTag, QStringLiteral("could not switch to ") + option.label() +
                                QStringLiteral(": ") + failureText(std::current_exception()));
    }
    co_return true;
}

// Does something only for a microphone, and only if the call that was switched is still the
// current one and its microphone had failed.
void AppState::_retryMicOn(const std::shared_ptr<VoiceCall>& c, const QString& kind) {
    // The member was told to choose another microphone after one didn't start.
    if (kind != QLatin1String("audioinput") || call != c || !c->micFailed) return;
    // Cleared before the new attempt, so a second device change doesn't start another one on the
    // strength of the old failure.
    c->micFailed = false;
    notify(aspect::call);
    _bringMic(c);
}

QCoro::Task<bool> AppState::chooseAutomatic(QString kind) {
    QPointer<AppState> self(this);
    // Must come before devicesFor, which would otherwise find the old choice and return it instead
    // of the automatic device.
    chosenDevices.remove(kind);
    notify(aspect::call);
    keepPref(backend, devicePrefix + kind, std::nullopt);
    const std::shared_ptr<VoiceCall> c = call;
    if (!c) co_return true;
    const QHash<QString, QString> devices = co_await devicesFor(*c->engine);
    if (!self) co_return true;
    // With no entry for a microphone or speaker the answer is false: no automatic device could be
    // found.
    const auto it = devices.constFind(kind);
    // No automatic camera is needed: the engine keeps its own.
    if (it == devices.constEnd()) co_return kind == videoInput;
    try {
        const MediaOption automatic(*it, QString(), kind);
        const bool used = co_await c->engine->useDevice(automatic);
        if (self && used) _retryMicOn(c, kind);
        co_return used;
    } catch (...) {
    }
    co_return true;
}

// Reads volumes, then speakerphone, then devices, each applied as it arrives, so a failure midway
// keeps what was already read.
QCoro::Task<> AppState::_loadVoicePrefs() {
    QPointer<AppState> self(this);
    try {
        const std::optional<QString> volumes = co_await backend.pref(volumesPref);
        if (!self) co_return;
        if (volumes && !volumes->isEmpty()) {
            if (auto read = readVolumes(*volumes)) {
                peerVolumes = std::move(read->first);
                mutedPeers = std::move(read->second);
                touch(aspect::call);
            }
        }

        const std::optional<QString> speaker =
            co_await backend.pref(QStringLiteral("speakerphone"));
        if (!self) co_return;
        // A preference that was never stored compares unequal to "1", so speakerphone is then off.
        speakerphone = speaker == QStringLiteral("1");
        touch(aspect::call);

        for (const QString& kind : deviceKinds) {
            const std::optional<QString> id = co_await backend.pref(devicePrefix + kind);
            if (!self) co_return;
            // An absent or empty id leaves the choice in memory untouched instead of clearing it.
            if (id && !id->isEmpty()) {
                chosenDevices.insert(kind, *id);
                touch(aspect::call);
            }
        }
    } catch (...) {
        // A store that cannot be read, or volumes that cannot be: the rest
        // keeps its defaults until the next connection.
        if (!self) co_return;
        _logFailed(QStringLiteral("prefs"), QStringLiteral("reading the voice preferences"));
    }
    notify(aspect::call);
}

}  // namespace zendrel
