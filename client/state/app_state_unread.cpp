// Unread counts, badges and attention; marking read, muting and notification
// levels; desktop notifications of new messages and ringing.
#include "state/app_state.h"

#include "data/app_log.h"
#include "data/text_util.h"
#include "voice/call_links.h"

#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <string_view>

namespace zendrel {

namespace {

constexpr qint64 ringMs = 45 * 1000;
// How long read marks that did not reach the server wait before they are sent again.
constexpr qint64 readRetryMs = 10 * 1000;
constexpr qsizetype notificationBodyMax = 200;

const QString levelMuted = QStringLiteral("muted");
const QString levelMentions = QStringLiteral("mentions");

struct NamedEntity {
    std::string_view name;
    char32_t code;
};

// The named character references of HTML 4 plus "apos", sorted by name.
// clang-format off
constexpr NamedEntity namedEntities[] = {
    {"AElig", 0xC6}, {"Aacute", 0xC1}, {"Acirc", 0xC2}, {"Agrave", 0xC0}, {"Alpha", 0x391},
    {"Aring", 0xC5}, {"Atilde", 0xC3}, {"Auml", 0xC4}, {"Beta", 0x392}, {"Ccedil", 0xC7},
    {"Chi", 0x3A7}, {"Dagger", 0x2021}, {"Delta", 0x394}, {"ETH", 0xD0}, {"Eacute", 0xC9},
    {"Ecirc", 0xCA}, {"Egrave", 0xC8}, {"Epsilon", 0x395}, {"Eta", 0x397}, {"Euml", 0xCB},
    {"Gamma", 0x393}, {"Iacute", 0xCD}, {"Icirc", 0xCE}, {"Igrave", 0xCC}, {"Iota", 0x399},
    {"Iuml", 0xCF}, {"Kappa", 0x39A}, {"Lambda", 0x39B}, {"Mu", 0x39C}, {"Ntilde", 0xD1},
    {"Nu", 0x39D}, {"OElig", 0x152}, {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Ograve", 0xD2},
    {"Omega", 0x3A9}, {"Omicron", 0x39F}, {"Oslash", 0xD8}, {"Otilde", 0xD5}, {"Ouml", 0xD6},
    {"Phi", 0x3A6}, {"Pi", 0x3A0}, {"Prime", 0x2033}, {"Psi", 0x3A8}, {"Rho", 0x3A1},
    {"Scaron", 0x160}, {"Sigma", 0x3A3}, {"THORN", 0xDE}, {"Tau", 0x3A4}, {"Theta", 0x398},
    {"Uacute", 0xDA}, {"Ucirc", 0xDB}, {"Ugrave", 0xD9}, {"Upsilon", 0x3A5}, {"Uuml", 0xDC},
    {"Xi", 0x39E}, {"Yacute", 0xDD}, {"Yuml", 0x178}, {"Zeta", 0x396}, {"aacute", 0xE1},
    {"acirc", 0xE2}, {"acute", 0xB4}, {"aelig", 0xE6}, {"agrave", 0xE0}, {"alefsym", 0x2135},
    {"alpha", 0x3B1}, {"amp", 0x26}, {"and", 0x2227}, {"ang", 0x2220}, {"apos", 0x27},
    {"aring", 0xE5}, {"asymp", 0x2248}, {"atilde", 0xE3}, {"auml", 0xE4}, {"bdquo", 0x201E},
    {"beta", 0x3B2}, {"brvbar", 0xA6}, {"bull", 0x2022}, {"cap", 0x2229}, {"ccedil", 0xE7},
    {"cedil", 0xB8}, {"cent", 0xA2}, {"chi", 0x3C7}, {"circ", 0x2C6}, {"clubs", 0x2663},
    {"cong", 0x2245}, {"copy", 0xA9}, {"crarr", 0x21B5}, {"cup", 0x222A}, {"curren", 0xA4},
    {"dArr", 0x21D3}, {"dagger", 0x2020}, {"darr", 0x2193}, {"deg", 0xB0}, {"delta", 0x3B4},
    {"diams", 0x2666}, {"divide", 0xF7}, {"eacute", 0xE9}, {"ecirc", 0xEA}, {"egrave", 0xE8},
    {"empty", 0x2205}, {"emsp", 0x2003}, {"ensp", 0x2002}, {"epsilon", 0x3B5}, {"equiv", 0x2261},
    {"eta", 0x3B7}, {"eth", 0xF0}, {"euml", 0xEB}, {"euro", 0x20AC}, {"exist", 0x2203},
    {"fnof", 0x192}, {"forall", 0x2200}, {"frac12", 0xBD}, {"frac14", 0xBC}, {"frac34", 0xBE},
    {"frasl", 0x2044}, {"gamma", 0x3B3}, {"ge", 0x2265}, {"gt", 0x3E}, {"hArr", 0x21D4},
    {"harr", 0x2194}, {"hearts", 0x2665}, {"hellip", 0x2026}, {"iacute", 0xED}, {"icirc", 0xEE},
    {"iexcl", 0xA1}, {"igrave", 0xEC}, {"image", 0x2111}, {"infin", 0x221E}, {"int", 0x222B},
    {"iota", 0x3B9}, {"iquest", 0xBF}, {"isin", 0x2208}, {"iuml", 0xEF}, {"kappa", 0x3BA},
    {"lArr", 0x21D0}, {"lambda", 0x3BB}, {"lang", 0x2329}, {"laquo", 0xAB}, {"larr", 0x2190},
    {"lceil", 0x2308}, {"ldquo", 0x201C}, {"le", 0x2264}, {"lfloor", 0x230A}, {"lowast", 0x2217},
    {"loz", 0x25CA}, {"lrm", 0x200E}, {"lsaquo", 0x2039}, {"lsquo", 0x2018}, {"lt", 0x3C},
    {"macr", 0xAF}, {"mdash", 0x2014}, {"micro", 0xB5}, {"middot", 0xB7}, {"minus", 0x2212},
    {"mu", 0x3BC}, {"nabla", 0x2207}, {"nbsp", 0xA0}, {"ndash", 0x2013}, {"ne", 0x2260},
    {"ni", 0x220B}, {"not", 0xAC}, {"notin", 0x2209}, {"nsub", 0x2284}, {"ntilde", 0xF1},
    {"nu", 0x3BD}, {"oacute", 0xF3}, {"ocirc", 0xF4}, {"oelig", 0x153}, {"ograve", 0xF2},
    {"oline", 0x203E}, {"omega", 0x3C9}, {"omicron", 0x3BF}, {"oplus", 0x2295}, {"or", 0x2228},
    {"ordf", 0xAA}, {"ordm", 0xBA}, {"oslash", 0xF8}, {"otilde", 0xF5}, {"otimes", 0x2297},
    {"ouml", 0xF6}, {"para", 0xB6}, {"part", 0x2202}, {"permil", 0x2030}, {"perp", 0x22A5},
    {"phi", 0x3C6}, {"pi", 0x3C0}, {"piv", 0x3D6}, {"plusmn", 0xB1}, {"pound", 0xA3},
    {"prime", 0x2032}, {"prod", 0x220F}, {"prop", 0x221D}, {"psi", 0x3C8}, {"quot", 0x22},
    {"rArr", 0x21D2}, {"radic", 0x221A}, {"rang", 0x232A}, {"raquo", 0xBB}, {"rarr", 0x2192},
    {"rceil", 0x2309}, {"rdquo", 0x201D}, {"real", 0x211C}, {"reg", 0xAE}, {"rfloor", 0x230B},
    {"rho", 0x3C1}, {"rlm", 0x200F}, {"rsaquo", 0x203A}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
    {"scaron", 0x161}, {"sdot", 0x22C5}, {"sect", 0xA7}, {"shy", 0xAD}, {"sigma", 0x3C3},
    {"sigmaf", 0x3C2}, {"sim", 0x223C}, {"spades", 0x2660}, {"sub", 0x2282}, {"sube", 0x2286},
    {"sum", 0x2211}, {"sup", 0x2283}, {"sup1", 0xB9}, {"sup2", 0xB2}, {"sup3", 0xB3},
    {"supe", 0x2287}, {"szlig", 0xDF}, {"tau", 0x3C4}, {"there4", 0x2234}, {"theta", 0x3B8},
    {"thetasym", 0x3D1}, {"thinsp", 0x2009}, {"thorn", 0xFE}, {"tilde", 0x2DC}, {"times", 0xD7},
    {"trade", 0x2122}, {"uArr", 0x21D1}, {"uacute", 0xFA}, {"uarr", 0x2191}, {"ucirc", 0xFB},
    {"ugrave", 0xF9}, {"uml", 0xA8}, {"upsih", 0x3D2}, {"upsilon", 0x3C5}, {"uuml", 0xFC},
    {"weierp", 0x2118}, {"xi", 0x3BE}, {"yacute", 0xFD}, {"yen", 0xA5}, {"yuml", 0xFF},
    {"zeta", 0x3B6}, {"zwj", 0x200D}, {"zwnj", 0x200C},
};
// clang-format on

// What HTML makes of the numeric references 0x80 to 0x9F (the Windows-1252
// characters); 0 where the code stays as written.
constexpr char16_t windows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<char32_t> namedEntity(QStringView name) {
    if (name.size() > 8) return std::nullopt;
    char ascii[8];
    for (qsizetype i = 0; i < name.size(); ++i) ascii[i] = char(name[i].unicode());
    const std::string_view wanted(ascii, size_t(name.size()));
    const auto end = std::end(namedEntities);
    const auto it =
        std::lower_bound(std::begin(namedEntities), end, wanted,
                         [](const NamedEntity& e, std::string_view n) { return e.name < n; });
    if (it == end || it->name != wanted) return std::nullopt;
    return it->code;
}

char32_t numericEntity(qint64 code) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
    if (code >= 0x80 && code <= 0x9F && windows1252[code - 0x80]) return windows1252[code - 0x80];
    return char32_t(code);
}

bool isAsciiAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

int digitValue(QChar c, bool hex) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (!hex) return -1;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Character references as HTML reads them in text: decimal and hexadecimal
// ones (the closing ";" may be missing) and the named ones with their ";".
// Anything that is not a reference stays as written.
QString decodeEntities(const QString& s) {
    if (!s.contains(u'&')) return s;
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        if (s[i] != u'&') {
            out += s[i++];
            continue;
        }
        if (i + 1 < n && s[i + 1] == u'#') {
            qsizetype j = i + 2;
            const bool hex = j < n && (s[j] == u'x' || s[j] == u'X');
            if (hex) ++j;
            const qsizetype digits = j;
            qint64 code = 0;
            for (int d; j < n && (d = digitValue(s[j], hex)) >= 0; ++j) {
                // Past the last code point the value only needs to stay out of range.
                code = std::min<qint64>(code * (hex ? 16 : 10) + d, 0x110000);
            }
            if (j > digits) {
                if (j < n && s[j] == u';') ++j;
                const char32_t c = numericEntity(code);
                out += QStringView(QChar::fromUcs4(c));
                i = j;
                continue;
            }
        } else {
            qsizetype j = i + 1;
            while (j < n && j - i <= 8 && isAsciiAlnum(s[j])) ++j;
            if (j > i + 1 && j < n && s[j] == u';') {
                if (const auto c = namedEntity(QStringView(s).mid(i + 1, j - i - 1))) {
                    out += QStringView(QChar::fromUcs4(*c));
                    i = j + 1;
                    continue;
                }
            }
        }
        out += s[i++];
    }
    return out;
}

// The text of a message for a notification: tags become blanks, references
// are decoded, white space runs become one blank, trimmed, at most 200 units.
QString notificationBody(const QString& html) {
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QString text = html;
    text.replace(tag, QStringLiteral(" "));
    text = decodeEntities(text);
    QString out;
    out.reserve(text.size());
    bool gap = false;
    for (const QChar c : std::as_const(text)) {
        if (isWhite(c.unicode())) {
            gap = true;
            continue;
        }
        if (gap && !out.isEmpty()) out += u' ';
        gap = false;
        out += c;
    }
    return cutUtf16(out, notificationBodyMax);
}

const QString& levelOf(const Snapshot& s, qint64 streamId) {
    static const QString all = QStringLiteral("all");
    const auto it = s.levels.constFind(streamId);
    return it == s.levels.constEnd() ? all : *it;
}

// What a channel's unread messages count for, as the server counts them: a
// muted topic not at all, a followed one fully, and a topic unmuted inside a
// muted stream as the stream would be without its mute.
enum class Counts { nothing, mentions, everything };

Counts countsOf(const Snapshot& s, const QString& key, qint64 streamId) {
    const TopicVisibility visibility = s.visibilityOf(key);
    if (visibility == TopicVisibility::muted) return Counts::nothing;
    if (visibility == TopicVisibility::followed) return Counts::everything;
    const QString& level = levelOf(s, streamId);
    if (level == levelMuted) {
        return visibility == TopicVisibility::unmuted ? Counts::everything : Counts::nothing;
    }
    return level == levelMentions ? Counts::mentions : Counts::everything;
}

// Muted for the member: by its topic, or by its stream unless the topic was let through.
bool mutedFor(const Snapshot& s, const QString& key, qint64 streamId) {
    const TopicVisibility visibility = s.visibilityOf(key);
    if (visibility == TopicVisibility::muted) return true;
    if (visibility == TopicVisibility::unmuted || visibility == TopicVisibility::followed) {
        return false;
    }
    return levelOf(s, streamId) == levelMuted;
}

// How many of a conversation's unread ids are mentions, walking the smaller side.
qint64 shared(const IdSet& unread, const QSet<qint64>& mentions) {
    qint64 count = 0;
    if (unread.size() <= mentions.size()) {
        for (qint64 id : unread) count += mentions.contains(id) ? 1 : 0;
    } else {
        for (qint64 id : mentions) count += unread.contains(id) ? 1 : 0;
    }
    return count;
}

bool sharesAny(const IdSet& unread, const QSet<qint64>& mentions) {
    if (unread.size() <= mentions.size()) {
        return std::any_of(unread.begin(), unread.end(),
                           [&](qint64 id) { return mentions.contains(id); });
    }
    return std::any_of(mentions.cbegin(), mentions.cend(),
                       [&](qint64 id) { return unread.contains(id); });
}

// The stream id of a channel key "s:<id>:<topic>"; none when it is not a number.
std::optional<qint64> streamOfKey(const QString& key) {
    const qsizetype first = key.indexOf(u':');
    if (first < 0) return std::nullopt;
    qsizetype second = key.indexOf(u':', first + 1);
    if (second < 0) second = key.size();
    return parseInteger(QStringView(key).mid(first + 1, second - first - 1));
}

QString channelKey(qint64 streamId, const QString& lowerTopic) {
    return QStringLiteral("s:") + QString::number(streamId) + u':' + lowerTopic;
}

QHash<qint64, QString> unreadKeysOf(const QHash<QString, IdSet>& unread) {
    qsizetype count = 0;
    for (const IdSet& ids : unread) count += ids.size();
    QHash<qint64, QString> keys;
    keys.reserve(count);
    for (auto it = unread.cbegin(); it != unread.cend(); ++it) {
        for (qint64 id : it.value()) keys.insert(id, it.key());
    }
    return keys;
}

}  // namespace

// ---- Unread bookkeeping ------------------------------------------------------------

void AppState::_prepareUnreadIndex() {
    auto promise = std::make_shared<QPromise<QHash<qint64, QString>>>();
    _unreadIndexComing = _UnreadIndexComing{snapshot, snapshot->unread, promise->future()};
    promise->start();
    QThreadPool::globalInstance()->start([promise, unread = snapshot->unread]() mutable {
        QHash<qint64, QString> keys = unreadKeysOf(unread);
        // Let go of the table before the index is taken: the write that
        // follows must not copy it.
        unread = {};
        promise->addResult(std::move(keys));
        promise->finish();
    });
}

const QHash<qint64, QString>* AppState::_readyUnreadIndex() const {
    if (!snapshot) {
        _unreadKeys.clear();
        _unreadKeysOf.reset();
        _unreadIndexComing.reset();
        return &_unreadKeys;
    }
    if (_unreadKeysOf.lock() == snapshot) return &_unreadKeys;
    if (_unreadIndexComing && _unreadIndexComing->of.lock() == snapshot &&
        _unreadIndexComing->from.isSharedWith(snapshot->unread)) {
        if (!_unreadIndexComing->keys.isFinished()) return nullptr;
        _unreadKeys = _unreadIndexComing->keys.takeResult();
    } else {
        _unreadKeys = unreadKeysOf(snapshot->unread);
    }
    _unreadIndexComing.reset();
    _unreadKeysOf = snapshot;
    return &_unreadKeys;
}

const QHash<qint64, QString>& AppState::_unreadIndex() const {
    if (const QHash<qint64, QString>* ready = _readyUnreadIndex()) return *ready;
    // Needed before the pooled thread is done: made here rather than waited for.
    _unreadIndexComing.reset();
    return *_readyUnreadIndex();
}

void AppState::_countUnread(const QString& key, qint64 id) {
    if (!snapshot) return;
    _unreadIndex();
    const QStringList keys{key};
    const QList<_UnreadShare> before = _unreadWriteBegins(keys);
    snapshot->unread[key].insert(id);
    _unreadKeys.insert(id, key);
    _unreadWriteEnds(keys, before);
}

void AppState::_uncountUnread(const QList<qint64>& ids) {
    if (!snapshot) return;
    _unreadIndex();
    // Reading everything at once names thousands of conversations: each is listed once.
    QStringList keys;
    QSet<QString> listed;
    for (qint64 id : ids) {
        const auto at = _unreadKeys.constFind(id);
        if (at == _unreadKeys.cend() || listed.contains(*at)) continue;
        listed.insert(*at);
        keys.append(*at);
    }
    if (keys.isEmpty()) return;
    const QList<_UnreadShare> before = _unreadWriteBegins(keys);
    // Gathered per conversation and taken out at once: reading a long
    // conversation removes thousands of ids from one sorted array.
    QHash<QString, QList<qint64>> gone;
    for (qint64 id : ids) {
        const auto at = _unreadKeys.find(id);
        if (at == _unreadKeys.end()) continue;
        gone[*at].append(id);
        _unreadKeys.erase(at);
    }
    for (auto it = gone.begin(); it != gone.end(); ++it) {
        const auto set = snapshot->unread.find(it.key());
        if (set != snapshot->unread.end()) set->subtract(IdSet::fromUnsorted(std::move(*it)));
    }
    _unreadWriteEnds(keys, before);
}

void AppState::_clearUnread() {
    if (!snapshot) return;
    _unreadFrom.reset();
    _unreadTotals.clear();
    _attentionKept.reset();
    snapshot->unread.clear();
    _unreadKeys.clear();
    _unreadKeysOf = snapshot;
    _unreadIndexComing.reset();
}

std::optional<IdSet> AppState::_takeUnread(const QString& key) {
    if (!snapshot) return std::nullopt;
    _unreadIndex();
    if (!snapshot->unread.contains(key)) return std::nullopt;
    const QStringList keys{key};
    const QList<_UnreadShare> before = _unreadWriteBegins(keys);
    // Found only now that the totals let the table go: a find for writing would copy it.
    const auto it = snapshot->unread.find(key);
    IdSet ids = std::move(*it);
    snapshot->unread.erase(it);
    for (qint64 id : std::as_const(ids)) {
        const auto at = _unreadKeys.find(id);
        if (at != _unreadKeys.end() && *at == key) _unreadKeys.erase(at);
    }
    _unreadWriteEnds(keys, before);
    return ids;
}

QCoro::Task<> AppState::_sendRead(QList<qint64> ids) {
    // Marks outlive a renewed connection: what was read here stays read.
    const Guard guard(*this);
    if (clock.monotonicMs() < _readsHeldUntilMs) {
        // The server asked for a pause: these go with the refused ones after it.
        for (qint64 id : std::as_const(ids)) _unsentReads.insert(id);
        co_return;
    }
    for (qint64 id : std::as_const(_unsentReads)) ids.append(id);
    _unsentReads.clear();
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.isEmpty()) co_return;
    bool again = false;
    std::optional<qint64> pause;
    const quint64 heardBefore = _unreadHeard;
    ++_readsOnTheirWay;
    try {
        co_await backend.markRead(ids);
    } catch (const ZulipException& e) {
        // A refusal stays a refusal; a server in trouble, or one that asks
        // for a pause, is asked again.
        again = !e.status() || *e.status() >= 500 || e.rateLimited();
        // Never sooner than the usual retry, as the event loop waits: a
        // "Retry-After: 0" would otherwise be asked again at every round trip.
        if (e.rateLimited()) pause = std::max(readRetryMs, e.retryAfterMs().value_or(0));
    } catch (const Failure&) {
        again = true;  // no answer, or none in time
    } catch (...) {
    }
    if (!guard.alive()) co_return;
    if (again) {
        // Marked unread elsewhere since this went out: that word is the later one.
        ids.removeIf([&](qint64 id) { return _unreadHeardAt.value(id, 0) > heardBefore; });
    }
    if (--_readsOnTheirWay == 0) _unreadHeardAt.clear();
    if (!guard.sameAccount() || !again) co_return;
    for (qint64 id : std::as_const(ids)) _unsentReads.insert(id);
    if (pause) _readsHeldUntilMs = clock.monotonicMs() + *pause;
    _retryReadsIn(pause.value_or(readRetryMs));
}

void AppState::_retryReadsIn(qint64 ms) {
    const qint64 at = clock.monotonicMs() + ms;
    if (_readRetry && _readRetryAtMs >= at) return;
    _readRetryAtMs = at;
    // A sign-out stops the timer with the marks it would send.
    _readRetry = clock.singleShot(ms, [this] {
        _readRetry.reset();
        if (!_disposed && !_unsentReads.isEmpty()) _sendRead({});
    });
}

// ---- Counts --------------------------------------------------------------------------

qint64 AppState::_badge(const Snapshot& s, const QString& key, qint64 streamId) {
    const auto it = s.unread.constFind(key);
    if (it == s.unread.constEnd() || it->isEmpty()) return 0;
    switch (countsOf(s, key, streamId)) {
        case Counts::nothing:
            return 0;
        case Counts::mentions:
            return shared(*it, s.mentions);
        case Counts::everything:
            break;
    }
    return it->size();
}

qint64 AppState::badgeIn(const ChannelNarrow& channel) const {
    if (!snapshot) return 0;
    return _badge(*snapshot, channel.key(), channel.streamId);
}

bool AppState::mentionedIn(const ChannelNarrow& channel) const {
    if (!snapshot) return false;
    const auto it = snapshot->unread.constFind(channel.key());
    if (it == snapshot->unread.constEnd()) return false;
    return sharesAny(*it, snapshot->mentions);
}

bool AppState::isMuted(const ChannelNarrow& channel) const {
    return snapshot && snapshot->visibilityOf(channel.key()) == TopicVisibility::muted;
}

bool AppState::_UnreadFrom::same(const std::shared_ptr<Snapshot>& now) const {
    const Snapshot& s = *now;
    return of.lock() == now && unread.isSharedWith(s.unread) && mentions == s.mentions &&
           levels.isSharedWith(s.levels) && streamIds.isSharedWith(s.streamIds) &&
           muted == s.mutedTopics && unmuted == s.unmutedTopics && followed == s.followedTopics;
}

void AppState::_keepUnreadTotals() const {
    const Snapshot& s = *snapshot;
    if (_unreadFrom && _unreadFrom->same(snapshot)) return;
    _unreadFrom = _UnreadFrom{snapshot,    s.unread,      s.mentions,      s.levels,
                              s.streamIds, s.mutedTopics, s.unmutedTopics, s.followedTopics};
    _unreadTotals.clear();
    _attentionKept.reset();
}

AppState::_UnreadShare AppState::_unreadShare(const Snapshot& s, const QString& key) {
    const auto ids = s.unread.constFind(key);
    if (ids == s.unread.cend() || ids->isEmpty()) return {};
    if (key.startsWith(QLatin1StringView("d:"))) return {ids->size(), ids->size(), true};
    const std::optional<qint64> streamId = streamOfKey(key);
    if (!streamId) return {};
    _UnreadShare share;
    share.total = _badge(s, key, *streamId);
    // Channels count their mentions, when they count at all.
    const Counts counts = countsOf(s, key, *streamId);
    if (counts == Counts::nothing) return share;
    share.attention = shared(*ids, s.mentions);
    share.flags = share.attention > 0 || counts == Counts::everything;
    return share;
}

QList<AppState::_UnreadShare> AppState::_unreadWriteBegins(const QStringList& keys) {
    if (!_unreadFrom || !_unreadFrom->same(snapshot)) {
        _unreadFrom.reset();
        _unreadTotals.clear();
        _attentionKept.reset();
        return {};
    }
    // Let the table go so the write does not copy it.
    _unreadFrom->unread = {};
    QList<_UnreadShare> before;
    before.reserve(keys.size());
    for (const QString& key : keys) before.append(_unreadShare(*snapshot, key));
    return before;
}

void AppState::_unreadWriteEnds(const QStringList& keys, const QList<_UnreadShare>& before) {
    if (!_unreadFrom) return;
    const Snapshot& s = *snapshot;
    _unreadFrom->unread = s.unread;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString& key = keys.at(i);
        const _UnreadShare now = _unreadShare(s, key);
        const _UnreadShare& was = before.at(i);
        if (_attentionKept) {
            _attentionKept->count += now.attention - was.attention;
            if (_attentionKept->flagging >= 0) {
                _attentionKept->flagging += qint64(now.flags) - qint64(was.flags);
            } else if (was.flags && !now.flags) {
                // Whether another one still raises it is not known.
                _attentionKept.reset();
            }
        }
        const qint64 delta = now.total - was.total;
        if (delta == 0) continue;
        const bool direct = key.startsWith(QLatin1StringView("d:"));
        const std::optional<qint64> streamId = direct ? std::nullopt : streamOfKey(key);
        for (auto it = _unreadTotals.begin(); it != _unreadTotals.end(); ++it) {
            const bool counts = it.key().isEmpty()
                                    ? direct
                                    : !direct && ((streamId && it->mainStream == streamId) ||
                                                  it->keys.contains(key));
            if (counts) it->value += delta;
        }
    }
}

qint64 AppState::unreadInServer(const ServerDef& server) const {
    if (!snapshot) return 0;
    const Snapshot& s = *snapshot;
    _keepUnreadTotals();
    if (const auto hit = _unreadTotals.constFind(server.slug); hit != _unreadTotals.cend())
        return hit->value;
    _UnreadTotal total;
    const auto main = s.streamIds.constFind(lower(server.stream));
    const bool hasMain = main != s.streamIds.constEnd();
    if (hasMain) {
        total.mainStream = *main;
        const QString prefix = channelKey(*main, QString());
        for (auto it = s.unread.cbegin(); it != s.unread.cend(); ++it) {
            if (it.key().startsWith(prefix)) total.value += _badge(s, it.key(), *main);
        }
    }
    for (auto it = server.streams.cbegin(); it != server.streams.cend(); ++it) {
        const auto own = s.streamIds.constFind(lower(it.value()));
        if (own == s.streamIds.constEnd() || (hasMain && *own == *main)) continue;
        const QString key = channelKey(*own, lower(it.key()));
        total.keys.insert(key);
        if (s.unread.contains(key)) total.value += _badge(s, key, *own);
    }
    _unreadTotals.insert(server.slug, total);
    return total.value;
}

qint64 AppState::unreadDms() const {
    if (!snapshot) return 0;
    const Snapshot& s = *snapshot;
    _keepUnreadTotals();
    // Server slugs are never empty: the empty key holds the direct messages.
    if (const auto hit = _unreadTotals.constFind(QString()); hit != _unreadTotals.cend())
        return hit->value;
    _UnreadTotal total;
    for (auto it = s.unread.cbegin(); it != s.unread.cend(); ++it) {
        if (it.key().startsWith(QLatin1StringView("d:"))) total.value += it->size();
    }
    _unreadTotals.insert(QString(), total);
    return total.value;
}

Attention AppState::attention() const {
    Attention a;
    if (!snapshot) return a;
    const Snapshot& s = *snapshot;
    // Kept between changes and moved by the state's own writes of the unread table.
    _keepUnreadTotals();
    if (_attentionKept) return Attention{_attentionKept->count, _attentionKept->flagging != 0};
    // Unread mentions per conversation, from the mentions alone rather than
    // from every unread id; while the index is made, by a walk of the unread
    // sets that makes nothing.
    QHash<QString, qint64> mentioned;
    if (const QHash<qint64, QString>* index = _readyUnreadIndex()) {
        for (qint64 id : s.mentions) {
            const auto at = index->constFind(id);
            if (at != index->constEnd()) ++mentioned[*at];
        }
    } else {
        for (auto it = s.unread.cbegin(); it != s.unread.cend(); ++it) {
            if (const qint64 n = shared(*it, s.mentions)) mentioned.insert(it.key(), n);
        }
    }
    // Channels count their mentions, when they count at all.
    for (auto it = mentioned.cbegin(); it != mentioned.cend(); ++it) {
        const QString& key = it.key();
        if (key.startsWith(QLatin1StringView("d:"))) continue;
        const auto ids = s.unread.constFind(key);
        if (ids == s.unread.cend() || ids->isEmpty()) continue;
        const std::optional<qint64> streamId = streamOfKey(key);
        if (!streamId || countsOf(s, key, *streamId) == Counts::nothing) continue;
        a.flag = true;
        a.count += it.value();
    }
    // Direct conversations count every unread message (their kept total).
    const qint64 direct = unreadDms();
    a.count += direct;
    if (direct > 0) a.flag = true;
    // Thousands of channels are looked into only until one of them raises the flag.
    for (auto it = s.unread.cbegin(); !a.flag && it != s.unread.cend(); ++it) {
        if (it->isEmpty()) continue;
        const QString& key = it.key();
        if (key.startsWith(QLatin1StringView("d:")) || mentioned.contains(key)) continue;
        const std::optional<qint64> streamId = streamOfKey(key);
        if (streamId && countsOf(s, key, *streamId) == Counts::everything) a.flag = true;
    }
    _attentionKept = _AttentionKept{a.count, a.flag ? -1 : 0};
    return a;
}

// ---- Marking read, muting, levels ------------------------------------------------------

void AppState::markOpenRead() {
    if (!snapshot || !narrow || !foreground) return;
    const QString key = narrow->key();
    // Only what its page shows is read: nothing before the page came or after
    // it failed, nor a message the page came without (moved away, the move
    // still on its way here).
    const auto cached = messages.constFind(key);
    if (cached == messages.cend()) return;
    _unreadIndex();
    const auto entry = snapshot->unread.constFind(key);
    if (entry == snapshot->unread.cend()) return;
    // Older ones of a conversation cached in part are read with the rest of it.
    const qint64 below = hasOlder.contains(key) && !cached->isEmpty() ? cached->constFirst().id : 0;
    QList<qint64> shown;
    bool all = true;
    for (qint64 id : entry->ids()) {
        const auto at = std::lower_bound(cached->cbegin(), cached->cend(), id,
                                         [](const Message& m, qint64 id) { return m.id < id; });
        if (id < below || (at != cached->cend() && at->id == id)) {
            shown.append(id);
        } else {
            all = false;
        }
    }
    if (all) {
        // An empty entry taken away (read elsewhere, moved out) is told too.
        _takeUnread(key);
    } else {
        _uncountUnread(shown);
    }
    if (!shown.isEmpty()) {
        for (qint64 id : std::as_const(shown)) snapshot->mentions.remove(id);
        _sendRead(shown);
    }
    notify(aspect::unread);
}

QCoro::Task<> AppState::markReadIn(ChannelNarrow channel) {
    std::optional<IdSet> ids;
    if (snapshot) ids = _takeUnread(channel.key());
    notify(aspect::unread);
    if (!ids || ids->isEmpty()) co_return;
    co_await _sendRead(ids->ids());
}

QCoro::Task<std::optional<QString>> AppState::muteChannel(ChannelNarrow channel, bool mute) {
    const Guard guard(*this);
    // Unmuting a topic of a muted stream lets that one topic through; elsewhere
    // it takes away the topic's own setting.
    const bool streamMuted = snapshot && levelOf(*snapshot, channel.streamId) == levelMuted;
    const TopicVisibility visibility = mute          ? TopicVisibility::muted
                                       : streamMuted ? TopicVisibility::unmuted
                                                     : TopicVisibility::inherit;
    std::exception_ptr failure;
    try {
        co_await backend.setTopicVisibility(channel.streamId, channel.topic, visibility);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return friendlyError(failure);
    // A newer connection registered afresh and already knows.
    if (!guard.current()) co_return std::nullopt;
    if (snapshot) snapshot->setVisibility(channel.key(), visibility);
    notify(aspect::channels | aspect::unread);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppState::setNotifyLevel(qint64 streamId, QString level) {
    const Guard guard(*this);
    std::exception_ptr failure;
    try {
        co_await backend.setNotifyLevel(streamId, level);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return friendlyError(failure);
    if (!guard.current()) co_return std::nullopt;
    if (snapshot) {
        // The settings the request changed, so that later changes of other
        // settings keep the level.
        SubscriptionSettings& settings = snapshot->settings[streamId];
        if (level == levelMuted) {
            settings.isMuted = true;
        } else {
            const bool on = level != levelMentions;
            settings.isMuted = false;
            settings.desktopNotifications = on;
            settings.pushNotifications = on;
        }
        snapshot->levels.insert(streamId, level);
    }
    notify(aspect::channels | aspect::unread);
    co_return std::nullopt;
}

// ---- Notifications and ringing -----------------------------------------------------------

void AppState::_notifyOf(const Snapshot& s, const Message& message, const Narrow& where) {
    if (foreground && narrow && *narrow == where) return;
    if (message.isDm) {
        // An invite rings instead.
        if (parseCallInvite(message.content)) return;
    } else {
        if (!message.mentionsMe()) return;
        if (mutedFor(s, where.key(), message.streamId)) return;
    }

    const QString body = notificationBody(message.content);
    if (onAlert) onAlert(QStringLiteral("message"));

    QString title = message.senderName;
    QString target;
    if (const DmNarrow* dm = where.dm()) {
        QStringList ids;
        for (qint64 id : dm->userIds()) ids.append(QString::number(id));
        target = QStringLiteral("dm:") + ids.join(u',');
    } else {
        title += QStringLiteral(" in #") + message.topic;
        target =
            QStringLiteral("stream:") + QString::number(message.streamId) + u':' + message.topic;
    }
    const QString id = QStringLiteral("m") + QString::number(message.id);
    if (shell) shell->notify(id, title, body, target);
}

void AppState::_ring(const IncomingCall& incoming) {
    ringing = incoming;
    touch(aspect::ringing);
    _ringTimer = clock.singleShot(ringMs, [this, incoming] {
        if (!ringing || *ringing != incoming) return;
        ringing.reset();
        notify(aspect::ringing);
    });
    logInfo(QStringLiteral("voice"), incoming.fromName + QStringLiteral(" is calling"));
}

}  // namespace zendrel
