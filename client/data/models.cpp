#include "data/models.h"

#include "data/errors.h"
#include "data/json_view.h"
#include "data/text_util.h"

#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zendrel {

namespace {

constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// A JSON number as an integer, truncated toward zero. Integers arrive exact
// (Qt keeps 64-bit integers as such); only fractions go through the double.
qint64 truncated(const QJsonValue& v) {
    const qint64 exact = v.toInteger(kMin);
    if (exact != kMin) return exact;
    return saturatedWhole(v.toDouble());
}

[[noreturn]] void wrongKind(const char* field, const char* kind) {
    throw FormatError(QStringLiteral("\"%1\" is not %2")
                          .arg(QString::fromLatin1(field), QString::fromLatin1(kind)));
}

// Of a QStringView or a QLatin1StringView.
template <class View>
std::optional<qint64> parseDecimal(View text) {
    const auto at = [&](qsizetype i) { return QChar(text[i]).unicode(); };
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (at(i) == u'+' || at(i) == u'-')) {
        negative = at(i) == u'-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate negatively so the most negative value parses too.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = at(i);
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace

std::optional<qint64> parseInteger(QStringView text) {
    return parseDecimal(text);
}

std::optional<qint64> parseInteger(QLatin1StringView text) {
    return parseDecimal(text);
}

QString textForm(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const QVariant n = v.toVariant();
            if (n.typeId() == QMetaType::LongLong) return QString::number(n.toLongLong());
            return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        }
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
    }
    return QStringLiteral("null");
}

qint64 saturatedWhole(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return kMax;
    if (d <= -9.2233720368547758e18) return kMin;
    return qint64(std::trunc(d));
}

qint64 _int(const QJsonValue& v) {
    if (v.isDouble()) return truncated(v);
    return parseInteger(textForm(v)).value_or(0);
}

QString _str(const QJsonValue& v) {
    if (isNone(v)) return {};
    return textForm(v);
}

std::optional<qint64> _i(const QJsonValue& v) {
    if (v.isDouble()) return truncated(v);
    return parseInteger(textForm(v));
}

double _n(const QJsonValue& v) {
    if (v.isDouble()) return v.toDouble();
    bool ok = false;
    const double d = QLocale::c().toDouble(textForm(v), &ok);
    return ok ? d : 0;
}

QJsonObject _m(const QJsonValue& v) {
    return v.isObject() ? v.toObject() : QJsonObject();
}

QJsonArray _l(const QJsonValue& v) {
    return v.isArray() ? v.toArray() : QJsonArray();
}

std::optional<quint32> hexColor(const QJsonValue& v) {
    QString s = isNone(v) ? QString() : textForm(v);
    const qsizetype hash = s.indexOf(u'#');
    if (hash >= 0) s.remove(hash, 1);
    if (s.size() != 6) return std::nullopt;
    quint32 value = 0;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9') {
            digit = u - u'0';
        } else if (u >= u'a' && u <= u'f') {
            digit = u - u'a' + 10;
        } else if (u >= u'A' && u <= u'F') {
            digit = u - u'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + quint32(digit);
    }
    return value | 0xFF000000u;
}

qint64 requiredInt(const QJsonValue& v, const char* field) {
    if (!v.isDouble()) wrongKind(field, "a number");
    return truncated(v);
}

QJsonArray requiredList(const QJsonValue& v, const char* field) {
    if (!v.isArray()) wrongKind(field, "a list");
    return v.toArray();
}

QString requiredText(const QJsonValue& v, const char* field) {
    if (!v.isString()) wrongKind(field, "a text");
    return v.toString();
}

QList<qint64> requiredIntList(const QJsonValue& v, const char* field) {
    const QJsonArray items = requiredList(v, field);
    QList<qint64> out;
    out.reserve(items.size());
    for (const QJsonValue& item : items) out.append(requiredInt(item, field));
    return out;
}

std::optional<qint64> optionalInt(const QJsonValue& v, const char* field) {
    if (isNone(v)) return std::nullopt;
    return requiredInt(v, field);
}

// --- narrows ---------------------------------------------------------------

namespace {

// Appends n in decimal without a temporary string: keys are built for every
// unread conversation of a large register answer.
void appendNumber(QString& out, qint64 n) {
    char16_t digits[24];
    int i = 24;
    const bool negative = n < 0;
    quint64 v = negative ? 0 - quint64(n) : quint64(n);
    do {
        digits[--i] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) digits[--i] = u'-';
    out.append(reinterpret_cast<const QChar*>(digits + i), 24 - i);
}

template <class Topic>
QString channelKeyOf(qint64 streamId, const Topic& topic) {
    QString key;
    key.reserve(24 + topic.size());
    key.append(u"s:");
    appendNumber(key, streamId);
    key.append(u':');
    appendLower(key, topic);
    return key;
}

}  // namespace

QString ChannelNarrow::key() const {
    return channelKeyOf(streamId, topic);
}

QString channelKey(qint64 streamId, QUtf8StringView topic) {
    return channelKeyOf(streamId, topic);
}

DmNarrow::DmNarrow(QList<qint64> ids) : _userIds(std::move(ids)) {
    std::sort(_userIds.begin(), _userIds.end());
    _userIds.erase(std::unique(_userIds.begin(), _userIds.end()), _userIds.end());
}

QString DmNarrow::key() const {
    return dmKey(_userIds);
}

QString dmKey(const QList<qint64>& sortedIds) {
    QString key;
    key.reserve(2 + 21 * sortedIds.size());
    key.append(u"d:");
    for (qsizetype i = 0; i < sortedIds.size(); ++i) {
        if (i) key.append(u',');
        appendNumber(key, sortedIds[i]);
    }
    return key;
}

QString Narrow::key() const {
    return std::visit([](const auto& n) { return n.key(); },
                      static_cast<const std::variant<ChannelNarrow, DmNarrow>&>(*this));
}

// --- chat data ---------------------------------------------------------------

Reaction Reaction::fromJson(const QJsonObject& o) {
    return jv::reaction(QtJsonView(o));
}

QList<ReactionGroup> groupReactions(const QList<Reaction>& reactions) {
    QList<ReactionGroup> groups;
    QHash<QString, qsizetype> byEmoji;
    for (const Reaction& r : reactions) {
        const QString key = r.emojiKey();
        auto it = byEmoji.constFind(key);
        if (it == byEmoji.constEnd()) {
            it = byEmoji.insert(key, groups.size());
            groups.append(ReactionGroup{r.emojiName, r.emojiCode, r.reactionType, {}});
        }
        groups[*it].userIds.append(r.userId);
    }
    return groups;
}

const QLatin1StringView jv::KnownFlags::texts[jv::KnownFlags::kCount] = {
    QLatin1StringView("read"),
    QLatin1StringView("mentioned"),
    QLatin1StringView("starred"),
    QLatin1StringView("has_alert_word"),
    QLatin1StringView("wildcard_mentioned"),
    QLatin1StringView("collapsed")};

const QSet<QString>& jv::KnownFlags::set(unsigned mask) {
    // Every set, made once: a page of messages shares a handful of them.
    static const auto sets = [] {
        std::array<QSet<QString>, 1u << kCount> all;
        for (unsigned m = 1; m < all.size(); ++m) {
            for (int k = 0; k < kCount; ++k) {
                if (m & (1u << k)) all[m].insert(QString(texts[k]));
            }
        }
        return all;
    }();
    return sets[mask];
}

Message Message::fromJson(const QJsonObject& o) {
    return jv::message(QtJsonView(o));
}

bool Message::mentionsMe() const {
    return flags.contains(QStringLiteral("mentioned")) ||
           flags.contains(QStringLiteral("wildcard_mentioned"));
}

bool Message::starred() const {
    return flags.contains(QStringLiteral("starred"));
}

Narrow Message::narrowFor(qint64 myUserId, const QHash<qint64, QString>& streamNames) const {
    if (isDm) {
        QList<qint64> others;
        others.reserve(dmIds.size());
        for (qint64 id : dmIds) {
            if (id != myUserId) others.append(id);
        }
        return DmNarrow(std::move(others));
    }
    return ChannelNarrow{streamId, streamNames.value(streamId), topic};
}

Me Me::fromJson(const QJsonObject& o) {
    return jv::me(QtJsonView(o));
}

}  // namespace zendrel
