#pragma once

// Readers of the chat server's hot answers are written once against a small
// JSON view, so Qt's values and the fast parser's document (api/simd_json.h)
// share one set of lenient rules. A view is cheap to copy; a missing value is
// a view of nothing.

#include "data/errors.h"
#include "data/models.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QSet>
#include <QString>

#include <array>

namespace zendrel {

// Keys a reader takes from one object, found in one walk of its members (see
// members()): each member's key is compared only with those of its length and
// first letter.
template <size_t N>
struct JsonKeys {
    static_assert(N <= 32);
    static constexpr size_t kLongest = 31;
    const char* keys[N];
    size_t lengths[N] = {};
    unsigned byLength[kLongest + 1] = {};
    // Each key padded with zeros to 32 bytes: compared eight bytes at a time.
    char padded[N][kLongest + 1] = {};

    template <class... K>
    consteval JsonKeys(const K&... k) : keys{k...} {
        for (size_t i = 0; i < N; ++i) {
            while (keys[i][lengths[i]]) ++lengths[i];
            if (lengths[i] > kLongest) throw "a key too long to look up";
            byLength[lengths[i]] |= 1u << i;
            for (size_t c = 0; c < lengths[i]; ++c) padded[i][c] = keys[i][c];
        }
    }
};
template <class... K>
JsonKeys(const K&...) -> JsonKeys<sizeof...(K)>;

class QtJsonView {
public:
    QtJsonView() = default;
    explicit QtJsonView(QJsonValue v) : _v(std::move(v)) {}

    bool isNone() const { return zendrel::isNone(_v); }
    bool isArray() const { return _v.isArray(); }
    bool isObject() const { return _v.isObject(); }
    bool isString() const { return _v.isString(); }
    bool isDouble() const { return _v.isDouble(); }
    bool isBool() const { return _v.isBool(); }
    bool boolean() const { return _v.toBool(); }
    QString string() const { return _v.toString(); }
    QString sharedString() const { return _v.toString(); }
    // Qt's texts are not kept as bytes: readers take string().
    std::optional<QUtf8StringView> utf8() const { return std::nullopt; }
    // A text, and this one (ASCII).
    bool isText(QLatin1StringView text) const { return _v.isString() && _v.toString() == text; }
    // The whole value as Qt's own.
    const QJsonValue& value() const { return _v; }
    QJsonObject object() const { return _v.toObject(); }

    // A member of an object; nothing when this is no object or lacks it.
    QtJsonView at(const char* key) const {
        return QtJsonView(_v.isObject() ? _v.toObject().value(QLatin1StringView(key))
                                        : QJsonValue(QJsonValue::Undefined));
    }
    template <size_t N>
    std::array<QtJsonView, N> members(const JsonKeys<N>& keys) const {
        std::array<QtJsonView, N> found;
        for (size_t i = 0; i < N; ++i) found[i] = at(keys.keys[i]);
        return found;
    }
    // Items of a list, members of an object; each nothing otherwise.
    qsizetype size() const {
        return _v.isArray() ? _v.toArray().size() : _v.isObject() ? _v.toObject().size() : 0;
    }
    template <class F>
    void forEachItem(F&& f) const {
        if (!_v.isArray()) return;
        const QJsonArray items = _v.toArray();
        for (const QJsonValue& item : items) f(QtJsonView(item));
    }
    // Every integer goes through Qt's value here.
    std::optional<qint64> exactInt() const { return std::nullopt; }
    bool exactInts(qint64*) const { return false; }
    // Qt's object holds each key once, in order: its reading is the reference.
    void ambiguous() const {}
    bool repeatsKey() const { return false; }
    template <class F>
    void forEachValue(F&& f) const {
        if (!_v.isObject()) return;
        const QJsonObject o = _v.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) f(QtJsonView(it.value()));
    }
    template <class F>
    void forEachMember(F&& f) const {
        if (!_v.isObject()) return;
        const QJsonObject o = _v.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it)
            f(it.key(), QtJsonView(it.value()));
    }
    // forEachMember() of an object keyed by ids: each key as parseInteger() reads it.
    template <class F>
    void forEachIdMember(F&& f) const {
        if (!_v.isObject()) return;
        const QJsonObject o = _v.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it)
            f(parseInteger(it.key()), QtJsonView(it.value()));
    }

private:
    QJsonValue _v = QJsonValue(QJsonValue::Undefined);
};

// The lenient readers of models.h over any view. Texts and numbers take the
// direct way; every other kind goes through Qt's value, so the rules are the
// same ones.
namespace jv {

template <class J>
QString textForm(const J& j) {
    if (j.isString()) return j.string();
    return zendrel::textForm(j.value());
}

template <class J>
QString str(const J& j) {
    if (j.isNone()) return {};
    return jv::textForm(j);
}

template <class J>
qint64 integer(const J& j) {
    if (const auto exact = j.exactInt()) return *exact;
    if (j.isString()) return parseInteger(j.string()).value_or(0);
    return _int(j.value());
}

// str() of a short text that many values repeat, like a topic or an emoji's
// name: the fast view shares one string among them. Not for texts that
// are seldom the same twice in a row (senders' names, in a busy stream): a
// shared string that is not used again costs more than a fresh one.
template <class J>
QString label(const J& j) {
    if (j.isString()) return j.sharedString();
    return jv::str(j);
}

template <class J>
bool flag(const J& j) {
    return j.isBool() && j.boolean();
}

template <class J>
qint64 requiredInt(const J& j, const char* field) {
    if (const auto exact = j.exactInt()) return *exact;
    if (!j.isDouble()) return zendrel::requiredInt(QJsonValue(QJsonValue::Undefined), field);
    return zendrel::requiredInt(j.value(), field);
}

template <class J>
std::optional<qint64> optionalInt(const J& j, const char* field) {
    if (j.isNone()) return std::nullopt;
    return jv::requiredInt(j, field);
}

template <class J>
QString requiredText(const J& j, const char* field) {
    if (!j.isString()) return zendrel::requiredText(QJsonValue(QJsonValue::Undefined), field);
    return j.string();
}

// A list that must be there; its items in turn.
template <class J, class F>
void requiredItems(const J& j, const char* field, F&& f) {
    if (!j.isArray()) zendrel::requiredList(QJsonValue(QJsonValue::Undefined), field);
    j.forEachItem(f);
}

// Flattened: the walk over thousands of ids takes in the calls of each item's reading.
template <class J>
[[gnu::flatten]] QList<qint64> requiredIntList(const J& j, const char* field) {
    // Sized once and filled in place: subscriber lists run to many thousands.
    QList<qint64> out(j.isArray() ? j.size() : 0);
    // The usual list, of integers written as such, in one tight walk.
    if (j.exactInts(out.data())) return out;
    // The fast parser counts no more than 2^24 - 1 items: a longer list grows as it is read.
    qsizetype n = 0;
    requiredItems(j, field, [&](const J& item) {
        const std::optional<qint64> exact = item.exactInt();
        const qint64 id = exact ? *exact : jv::requiredInt(item, field);
        if (n < out.size()) {
            out.data()[n] = id;
        } else {
            out.append(id);
        }
        ++n;
    });
    return out;
}

// ---- models -------------------------------------------------------------------------

template <class J>
Reaction reaction(const J& o) {
    Reaction r;
    const J userId = o.at("user_id");
    if (!userId.isNone()) {
        r.userId = integer(userId);
    } else {
        const J user = o.at("user");
        r.userId = user.isObject() ? integer(user.at("id")) : 0;
    }
    r.emojiName = label(o.at("emoji_name"));
    r.emojiCode = label(o.at("emoji_code"));
    r.reactionType = label(o.at("reaction_type"));
    return r;
}

// The message flags the server knows, each set of them made once and shared
// by every message that has it.
struct KnownFlags {
    static constexpr int kCount = 6;
    static const QLatin1StringView texts[kCount];
    // The set of the flags whose bits are in mask.
    static const QSet<QString>& set(unsigned mask);
};

// flags, when given, stands in for the message's own "flags".
template <class J>
Message message(const J& o, const J* flags = nullptr) {
    static constexpr JsonKeys keys{"display_recipient",
                                   "id",
                                   "sender_id",
                                   "sender_full_name",
                                   "sender_email",
                                   "avatar_url",
                                   "timestamp",
                                   "content",
                                   "type",
                                   "stream_id",
                                   "subject",
                                   "topic",
                                   "flags",
                                   "reactions",
                                   "last_edit_timestamp"};
    const auto [recipient, id, senderId, senderName, senderEmail, avatar, timestamp, content, type,
                streamId, subject, topic, listedFlags, reactions, edited] = o.members(keys);
    Message m;
    if (recipient.isArray()) {
        recipient.forEachItem([&](const J& item) {
            if (item.isObject()) m.dmIds.append(integer(item.at("id")));
        });
    }
    m.id = integer(id);
    m.senderId = integer(senderId);
    m.senderName = str(senderName);
    m.senderEmail = str(senderEmail);
    if (!avatar.isNone()) m.avatarUrl = str(avatar);
    m.timestamp = integer(timestamp);
    m.content = str(content);
    m.isDm = type.isText(QLatin1StringView("private")) || type.isText(QLatin1StringView("direct"));
    m.streamId = integer(streamId);
    m.topic = label(subject.isNone() ? topic : subject);

    const J ownFlags = flags ? *flags : listedFlags;
    if (!ownFlags.isNone()) {
        // Known flags gather in a mask; anything else makes a set of its own.
        unsigned known = 0;
        QList<QString> others;
        requiredItems(ownFlags, "flags", [&](const J& f) {
            if (f.isNone()) {
                others.append(QString());
                return;
            }
            for (int k = 0; k < KnownFlags::kCount; ++k) {
                if (f.isText(KnownFlags::texts[k])) {
                    known |= 1u << k;
                    return;
                }
            }
            others.append(jv::textForm(f));
        });
        m.flags = KnownFlags::set(known);
        for (const QString& other : std::as_const(others)) m.flags.insert(other);
    }
    if (!reactions.isNone()) {
        requiredItems(reactions, "reactions", [&](const J& r) {
            if (r.isObject()) m.reactions.append(reaction(r));
        });
    }
    if (!edited.isNone()) m.lastEdit = integer(edited);
    return m;
}

template <class J>
Me me(const J& o) {
    Me me;
    me.userId = integer(o.at("user_id"));
    me.fullName = str(o.at("full_name"));
    me.email = str(o.at("email"));
    if (flag(o.at("is_owner"))) {
        me.role = PostRole::owner;
    } else if (flag(o.at("is_admin"))) {
        me.role = PostRole::admin;
    } else if (flag(o.at("is_moderator"))) {
        me.role = PostRole::moderator;
    }
    return me;
}

}  // namespace jv

}  // namespace zendrel
