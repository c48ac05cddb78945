#include "voice/call_links.h"

#include "config.h"
#include "data/text_util.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace zendrel {

namespace {

// The white space the client trims everywhere (see text_util.h), as the inside
// of a regular-expression class. \s would be ASCII only here.
const QString _white = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");

QString _linkStart() {
    return QStringLiteral("https?://") + QRegularExpression::escape(voiceHost) + u'/';
}

struct InvitePatterns {
    QRegularExpression invite{_linkStart() + QStringLiteral("([A-Za-z0-9_-]+)")};
    // The chat server shows an emoji as a span named after its code points,
    // with ":name:" as its text.
    QRegularExpression emojiSpan{QStringLiteral(
        "<span\\b[^>]*?\\bclass=\"(?:[^\"]*\\s)?emoji-([0-9a-f]+(?:-[0-9a-f]+)*)(?=[\\s\"])"
        "[^\"]*\"[^>]*>[^<]*</span>")};
    QRegularExpression tag{QStringLiteral("<[^>]+>")};
    QRegularExpression markdownLink{QStringLiteral("\\[([^\\]]*)\\]\\([%1]*").arg(_white) +
                                    _linkStart() + QStringLiteral("[^)%1]*[%1]*\\)").arg(_white)};
    QRegularExpression bareLink{_linkStart() + QStringLiteral("[A-Za-z0-9_/-]*")};
    QRegularExpression entity{
        QStringLiteral("&(nbsp|amp|lt|gt|quot|apos|#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6});")};
    QRegularExpression whiteRun{QStringLiteral("[%1]+").arg(_white)};
    QRegularExpression phone{QStringLiteral("^[%1]*\\x{1F4DE}[%1]*").arg(_white)};
    QRegularExpression joinWords{QStringLiteral("join voice call"),
                                 QRegularExpression::CaseInsensitiveOption};
    QRegularExpression leadingPunct{QStringLiteral("^[%1:;,.!?\\x{2013}\\x{2014}-]+").arg(_white)};
    QRegularExpression trailingPunct{QStringLiteral("[%1:;,.!?\\x{2013}\\x{2014}-]+$").arg(_white)};
};

const InvitePatterns& _patterns() {
    static const InvitePatterns patterns;
    return patterns;
}

std::optional<QString> _character(uint cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    const char32_t c = cp;
    return QString::fromUcs4(&c, 1);
}

// Replaces every match of re by what fn gives for it (none keeps the match).
template <class Fn>
QString _replaceEach(const QString& text, const QRegularExpression& re, Fn fn) {
    QString out;
    qsizetype last = 0;
    bool changed = false;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const std::optional<QString> with = fn(match);
        if (!with) continue;
        out.append(QStringView(text).mid(last, match.capturedStart(0) - last));
        out.append(*with);
        last = match.capturedEnd(0);
        changed = true;
    }
    if (!changed) return text;
    out.append(QStringView(text).mid(last));
    return out;
}

// The characters of an emoji span's code points; none keeps the span as it is.
std::optional<QString> _emojiText(const QRegularExpressionMatch& match) {
    QString out;
    for (QStringView hex : match.capturedView(1).split(u'-')) {
        bool ok = false;
        const std::optional<QString> c = _character(hex.toUInt(&ok, 16));
        if (!ok || !c) return std::nullopt;
        out += *c;
    }
    return out;
}

std::optional<QString> _entityText(const QRegularExpressionMatch& match) {
    const QStringView name = match.capturedView(1);
    if (name == u"nbsp") return QStringLiteral(" ");
    if (name == u"amp") return QStringLiteral("&");
    if (name == u"lt") return QStringLiteral("<");
    if (name == u"gt") return QStringLiteral(">");
    if (name == u"quot") return QStringLiteral("\"");
    if (name == u"apos") return QStringLiteral("'");
    const bool hex = name.startsWith(u"#x") || name.startsWith(u"#X");
    const QStringView digits = name.mid(hex ? 2 : 1);
    bool ok = false;
    const uint cp = digits.toUInt(&ok, hex ? 16 : 10);
    if (!ok) return std::nullopt;
    return _character(cp);
}

}  // namespace

QString callUrl(const QString& slug) {
    return QStringLiteral("https://") + voiceHost + u'/' + slug;
}

QString callInviteMarkdown(const QString& slug, const QString& note) {
    QString text = QStringLiteral("\U0001F4DE [Join voice call](") + callUrl(slug) + u')';
    const QString trimmed = trimWhite(note);
    if (!trimmed.isEmpty()) text += QStringLiteral(" \u2014 ") + trimmed;
    return text;
}

QString randomCallSlug() {
    QString slug = QStringLiteral("call-");
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < 4; ++i) {
        const quint32 byte = random->bounded(256u);
        slug += QString::number(byte, 16).rightJustified(2, u'0');
    }
    return slug;
}

std::optional<CallInvite> parseCallInvite(const QString& text) {
    // Most messages do not name the voice host at all.
    if (text.isEmpty() || !text.contains(voiceHost)) return std::nullopt;
    const QString content = replaceLoneSurrogates(text);
    const InvitePatterns& p = _patterns();
    const auto invite = p.invite.match(content);
    if (!invite.hasMatch()) return std::nullopt;

    // Emoji spans become their characters first, so the leading telephone is
    // recognised and emoji in the note stay emoji rather than ":name:".
    QString note = _replaceEach(content, p.emojiSpan, _emojiText);
    note.replace(p.tag, QStringLiteral(" "));
    note.replace(p.markdownLink, QStringLiteral("\\1"));
    note.replace(p.bareLink, QStringLiteral(" "));
    // The chat server escapes "&", "<" and ">" of what people type.
    note = _replaceEach(note, p.entity, _entityText);
    note.replace(p.whiteRun, QStringLiteral(" "));
    note.remove(p.phone);
    const auto words = p.joinWords.match(note);
    if (words.hasMatch()) note.remove(words.capturedStart(0), words.capturedLength(0));
    note.remove(p.leadingPunct);
    note.remove(p.trailingPunct);
    return CallInvite{trimWhite(note), invite.captured(1)};
}

QList<qint64> groupOf(const QList<qint64>& ids, qint64 me) {
    QList<qint64> out;
    out.reserve(ids.size());
    for (qint64 id : ids) {
        if (id > 0 && id != me) out.append(id);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

template <class Room>
qint64 peopleIn(const Room& room) {
    return room.liveCount ? *room.liveCount : room.presenceCount;
}

}  // namespace

qint64 liveIn(const QString& slug, const QList<VoiceRoom>& rooms,
              const QList<AdHocRoom>& adHocRooms) {
    for (const VoiceRoom& room : rooms) {
        if (room.room == slug) return peopleIn(room);
    }
    for (const AdHocRoom& room : adHocRooms) {
        if (room.room == slug) return peopleIn(room);
    }
    return 0;
}

namespace {

// The newest invite whose room has people in it, each room judged by its
// newest invite; slugOf gives a message's invited room, if any.
template <class SlugOf>
std::optional<LiveCall> newestLive(const QList<Message>& messages, const QList<VoiceRoom>& rooms,
                                   const QList<AdHocRoom>& adHocRooms,
                                   const std::optional<QString>& skip, SlugOf slugOf) {
    QSet<QString> seen;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        const std::optional<QString> slug = slugOf(*it);
        if (!slug || seen.contains(*slug)) continue;
        seen.insert(*slug);
        if (skip && *skip == *slug) continue;
        const qint64 count = liveIn(*slug, rooms, adHocRooms);
        if (count > 0) return LiveCall{count, *slug};
    }
    return std::nullopt;
}

std::optional<QString> invitedRoom(const QString& content) {
    std::optional<CallInvite> invite = parseCallInvite(content);
    return invite ? std::optional(std::move(invite->slug)) : std::nullopt;
}

// The same text, shared: a string changed since was copied first, so its data moved.
bool sameData(const QString& a, const QString& b) {
    return a.size() == b.size() && a.constData() == b.constData();
}

}  // namespace

std::optional<LiveCall> liveCallIn(const QList<Message>& messages, const QList<VoiceRoom>& rooms,
                                   const QList<AdHocRoom>& adHocRooms,
                                   const std::optional<QString>& skip) {
    return newestLive(messages, rooms, adHocRooms, skip,
                      [](const Message& m) { return invitedRoom(m.content); });
}

std::optional<LiveCall> LiveCallFinder::find(const QList<Message>& messages,
                                             const QList<VoiceRoom>& rooms,
                                             const QList<AdHocRoom>& adHocRooms,
                                             const std::optional<QString>& skip) {
    // Messages that left the conversation (a cache dropped, another one shown)
    // are let go once they outnumber those in it.
    if (_read.size() > 2 * messages.size() + 64) {
        QHash<qint64, Read> kept;
        kept.reserve(messages.size());
        for (const Message& m : messages) {
            const auto it = _read.constFind(m.id);
            if (it != _read.cend()) kept.insert(m.id, *it);
        }
        _read = std::move(kept);
    }
    return newestLive(messages, rooms, adHocRooms, skip, [this](const Message& m) {
        const auto it = _read.find(m.id);
        if (it != _read.end()) {
            if (sameData(it->content, m.content)) return it->slug;
            // The same text fetched again: kept in the new copy, so the next look is quick.
            if (it->content == m.content) {
                it->content = m.content;
                return it->slug;
            }
        }
        ++_reads;
        std::optional<QString> slug = invitedRoom(m.content);
        _read.insert(m.id, Read{m.content, slug});
        return slug;
    });
}

}  // namespace zendrel
