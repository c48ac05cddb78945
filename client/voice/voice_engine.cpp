/*
 * Keeps what a call needs whatever engine runs it: the people in it, the device menu and a share's
 * bit rate. PeerMap holds the people in a vector for their order and a hash from identity to
 * vector position for look-up, so each change to one must be matched in the other. The free
 * functions keep no state of a call: they turn their arguments into a menu, a number or a log
 * line.
 */
#include "voice/voice_engine.h"

#include "data/app_log.h"
#include "data/text_util.h"

#include <QRegularExpression>

#include <algorithm>

namespace zendrel {

CallPeer::CallPeer(QString identity, const QString& name, bool isLocal)
    : identity(std::move(identity)), isLocal(isLocal) {
    // The parameter has been moved from by now, so the id and the fallback name are read from the
    // member, which this-> picks over the parameter of the same name.
    userId = userIdOf(this->identity);
    this->name = name.isEmpty() ? this->identity : name;
}

std::optional<qint64> CallPeer::userIdOf(const QString& identity) {
    // \d without Unicode properties is 0-9 only, which is what toLongLong reads.
    static const QRegularExpression pattern(QStringLiteral("^zulip-(\\d+)\\z"));
    // The pattern ends in \z because $ would also match before a final line break, and "zulip-42"
    // followed by one must not count as user 42.
    const auto match = pattern.match(identity);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 id = match.capturedView(1).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}

CallPeer* PeerMap::find(const QString& identity) {
    const auto it = _index.constFind(identity);
    return it == _index.constEnd() ? nullptr : &_peers[size_t(*it)];
}

const CallPeer* PeerMap::find(const QString& identity) const {
    const auto it = _index.constFind(identity);
    return it == _index.constEnd() ? nullptr : &_peers[size_t(*it)];
}

CallPeer& PeerMap::insert(CallPeer peer) {
    // Replacing in place keeps the person's position, and with it the index entry, since the
    // identity is the same.
    if (CallPeer* existing = find(peer.identity)) {
        *existing = std::move(peer);
        return *existing;
    }
    // The size before the push is the position that the peer is about to take.
    _index.insert(peer.identity, size());
    _peers.push_back(std::move(peer));
    return _peers.back();
}

bool PeerMap::remove(const QString& identity) {
    const auto it = _index.constFind(identity);
    if (it == _index.constEnd()) return false;
    // Copied out first, because erasing the entry ends the iterator's life.
    const qsizetype at = *it;
    _index.erase(it);
    _peers.erase(_peers.begin() + at);
    // Those behind the gap moved up by one: with a, b, c and a removed, b goes from 1 to 0 and c
    // from 2 to 1.
    _reindexFrom(at);
    return true;
}

qsizetype PeerMap::removeIf(const std::function<bool(const CallPeer&)>& drop) {
    // Those kept move forward in their old order, so positions after the first dropped peer are
    // stale and the index is rebuilt whole.
    const auto firstGone = std::remove_if(_peers.begin(), _peers.end(), drop);
    const qsizetype gone = qsizetype(_peers.end() - firstGone);
    if (gone == 0) return 0;
    _peers.erase(firstGone, _peers.end());
    _index.clear();
    _reindexFrom(0);
    return gone;
}

void PeerMap::clear() {
    _peers.clear();
    _index.clear();
}

QList<QString> PeerMap::keys() const {
    QList<QString> out;
    out.reserve(size());
    for (const CallPeer& peer : _peers) out.append(peer.identity);
    return out;
}

void PeerMap::_reindexFrom(qsizetype from) {
    for (qsizetype i = from; i < size(); ++i) _index.insert(_peers[size_t(i)].identity, i);
}

DeviceChoices deviceChoices(const QList<MediaOption>& options,
                            const std::optional<QString>& automaticId,
                            const std::optional<QString>& chosenId,
                            const std::optional<QString>& systemName) {
    DeviceChoices out;
    if (automaticId) {
        for (const MediaOption& option : options) {
            if (option.id() == *automaticId) {
                out.automaticLabel = withoutSystemPrefix(option.label());
                break;
            }
        }
    }
    // A browser that lists the system's default under a bare name leaves the
    // device to the sound server's word, when one of the options is it.
    const bool named = out.automaticLabel && *out.automaticLabel != u"Default" &&
                       *out.automaticLabel != u"Communications";
    if (!named && systemName) {
        for (const MediaOption& option : options) {
            if (option.label() == *systemName) {
                out.automaticLabel = option.label();
                break;
            }
        }
    }
    out.options.reserve(options.size());
    for (const MediaOption& option : options) {
        const bool pseudo = option.id() == u"default" || option.id() == u"communications";
        // With nothing chosen, chosenId is none and differs from any id, so both pseudo-devices
        // are skipped.
        if (pseudo && option.id() != chosenId) continue;
        out.options.append(option);
    }
    if (chosenId) {
        // Asked of the full list, not the filtered one; an empty list therefore makes any chosen
        // device count as gone.
        out.chosenGone = std::none_of(options.begin(), options.end(),
                                      [&](const MediaOption& o) { return o.id() == *chosenId; });
        out.automaticInUse = out.chosenGone;
    }
    return out;
}

int shareBitrate(std::optional<int> height, int fps) {
    if (height == 720) return fps <= 30 ? 2500000 : 3500000;
    if (height == 1080) return fps <= 30 ? 4500000 : 6000000;
    // Heights other than 720 and 1080, and none, all end here whatever the frame rate.
    return 8000000;
}

void logCallDevices(const std::optional<QString>& mic, const std::optional<QString>& output) {
    logInfo(QStringLiteral("voice"), QStringLiteral("devices for the call: microphone ") +
                                         mic.value_or(QStringLiteral("the system's")) +
                                         QStringLiteral(", speakers ") +
                                         output.value_or(QStringLiteral("the system's")));
}

QString withoutSystemPrefix(const QString& label) {
    static const QRegularExpression prefix(QStringLiteral("^(Default|Communications) - "));
    const auto match = prefix.match(replaceLoneSurrogates(label));
    if (!match.hasMatch()) return label;
    // The prefix is plain ASCII, so its length fits the untouched label too: "Default - Headset"
    // loses 10 characters and leaves "Headset".
    return label.mid(match.capturedLength(0));
}

}  // namespace zendrel
