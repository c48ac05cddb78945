// The typed operations of ZendrelApi: one per endpoint of the account and
// community service and of the voice service.

#include "api/zendrel_api.h"
#include "api/zendrel_api_text.h"

#include "config.h"
#include "data/text_util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

namespace zendrel {

using namespace account;

namespace {

const QString okKey = QStringLiteral("ok");
const QString errorKey = QStringLiteral("error");

// A missing key gives an undefined value, not null, so callers test the result or supply their own
// default.
QJsonValue field(const QJsonObject& o, const char* key) {
    return o.value(QLatin1StringView(key));
}

// A text from the service or the member as one path segment: nothing in it can
// reach another path or add a query. "." and ".." would still be read as steps
// up the path (they stay dots when encoded), so no operation takes them.
QString segment(const QString& text) {
    // The check has to come before the encoding, which leaves dots as they are. Other separators
    // are encoded: "a/b?c" becomes "a%2Fb%3Fc" and stays one segment.
    if (text == QLatin1StringView(".") || text == QLatin1StringView("..")) {
        throw ArgumentError(QStringLiteral("not a name: \"%1\"").arg(text));
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A query value as an HTML form writes it: blanks as "+".
QString queryValue(const QString& text) {
    // Blanks are left alone by the encoding and replaced afterwards, when a "+" of the text is
    // already "%2B": "red + blue" becomes "red+%2B+blue".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, " ").replace(' ', '+'));
}

// Present or not, as the caller gave it: none goes as JSON null.
QJsonValue orNull(const std::optional<QString>& text) {
    // Used where the key must be present in the body even without a value. Optional keys that
    // should be left out are inserted conditionally instead.
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// The objects of a list read by T::fromJson; other items are skipped.
template <class T>
QList<T> objectsOf(const QJsonValue& list) {
    QList<T> out;
    for (const QJsonValue& item : _l(list)) {
        if (item.isObject()) out.append(T::fromJson(item.toObject()));
    }
    return out;
}

// Chat user id keys as text; a key that is not an integer is skipped.
template <class T, class Read>
QHash<qint64, T> byUserId(const QJsonValue& map, Read read) {
    // `read` turns one entry into an optional T, and an entry it gives none for is left out. With
    // {"12": ..., "abc": ...} only user 12 can appear. Anything but an object gives an empty
    // table.
    QHash<qint64, T> out;
    if (!map.isObject()) return out;
    const QJsonObject o = map.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const std::optional<qint64> id = parseInteger(it.key());
        if (!id) continue;
        if (std::optional<T> value = read(it.value())) out.insert(*id, std::move(*value));
    }
    return out;
}

// Items that are no objects or have no "key" text are skipped. When none remain the result is
// none, not an empty list, so byUserId leaves the user out and a user found in the table has at
// least one badge.
std::optional<QList<MemberBadge>> badgeList(const QJsonValue& v) {
    if (!v.isArray()) return std::nullopt;
    QList<MemberBadge> badges;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isObject() || _str(item.toObject().value(QStringLiteral("key"))).isEmpty()) {
            continue;
        }
        badges.append(MemberBadge::fromJson(item.toObject()));
    }
    if (badges.isEmpty()) return std::nullopt;
    return badges;
}

// A body that is not JSON at all fails like the request families' own reads.
QJsonValue decodedOrThrow(const HttpResponse& r) {
    // Null is a valid JSON value and passes; only a body that cannot be decoded throws, with the
    // status attached.
    std::optional<QJsonValue> value = decodeJsonValue(r.body);
    if (!value) throw ZendrelApiException(answeredStatus(r.status), r.status);
    return *value;
}

// Decoded with no fallback: a body that is not JSON fails with the reader's own error.
QJsonValue decodedStrict(const QByteArray& body) {
    if (std::optional<QJsonValue> value = decodeJsonValue(body)) return *value;
    // The body is parsed a second time merely to learn the reason and offset. If this parser finds
    // no error although decodeJsonValue refused the body, the fixed text stands in for the missing
    // reason.
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    const QString reason = error.error == QJsonParseError::NoError
                               ? QStringLiteral("not one JSON value")
                               : error.errorString();
    throw FormatError(QStringLiteral("%1 at offset %2").arg(reason).arg(error.offset));
}

// The counterpart of ZendrelApi::_prepare for the static operations, which have no client object
// to ask.
QNetworkRequest plainRequest(const QUrl& url) {
    QNetworkRequest request = makeRequest(url);
    // Without a session: no cookie of Qt's own goes out or is kept.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return request;
}

QString signupFailed(int status) {
    return QStringLiteral("Sign-up failed (HTTP %1). Please try again.").arg(status);
}

// Lets a code be typed with separators: "123 456" and "123-456" both become "123456". Digits of
// other scripts are dropped too, as only "0" to "9" pass.
QString digitsOf(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') out.append(c);
    }
    return out;
}

// The verb's part of an Idempotency-Key: Jenkins' one-at-a-time hash over the
// UTF-16 units, kept to the low 30 bits, 0 becoming 1.
quint32 verbHash(const QString& verb) {
    // Arithmetic is unsigned and wraps at 32 bits, which the hash relies on. The verb "a" gives
    // 170824770; an empty verb stays 0 through all steps and comes out as 1.
    quint32 hash = 0;
    for (const QChar c : verb) {
        hash += c.unicode();
        hash += hash << 10;
        hash ^= hash >> 6;
    }
    hash += hash << 3;
    hash ^= hash >> 11;
    hash += hash << 15;
    hash &= (1u << 30) - 1;
    return hash == 0 ? 1 : hash;
}

}  // namespace

// ---------------------------------------------------------------------------
// Account and community service.

QCoro::Task<std::pair<QList<Notice>, qint64>> ZendrelApi::notices() {
    const QJsonObject a = co_await get(_apiBase + QStringLiteral("/api/me/notices"));
    // The unread count is the service's own figure, not the length of the list, and reads as 0
    // when absent.
    co_return std::pair{objectsOf<Notice>(field(a, "notices")),
                        optionalInt(field(a, "unread"), "unread").value_or(0)};
}

QCoro::Task<qint64> ZendrelApi::readNotices() {
    // The empty object makes the request carry "{}" as its body; leaving the argument out would
    // send no body at all.
    const QJsonObject a =
        co_await send("POST", _apiBase + QStringLiteral("/api/me/notices/read"), QJsonObject());
    co_return optionalInt(field(a, "unread"), "unread").value_or(0);
}

QCoro::Task<FriendLists> ZendrelApi::friends() {
    co_return FriendLists::fromJson(co_await get(_apiBase + QStringLiteral("/api/friends")));
}

// Items of "friends" that are not objects are dropped, so the result can be shorter than the
// service's list.
QCoro::Task<QList<FriendPlaying>> ZendrelApi::friendsPlaying() {
    const QJsonObject a = co_await get(_apiBase + QStringLiteral("/api/community/game-presence"));
    co_return objectsOf<FriendPlaying>(field(a, "friends"));
}

QCoro::Task<> ZendrelApi::friendAction(QString action, std::optional<QString> email,
                                       std::optional<qint64> userId) {
    // The action becomes a segment of the path and is not compared with a list of known actions;
    // the service decides about an unknown one.
    const QString url = _apiBase + QStringLiteral("/api/friends/") + segment(action);
    QJsonObject body;
    // Each key is sent only when given. With neither, the body is "{}"; with both, the service
    // receives both.
    if (email) body.insert(QStringLiteral("email"), *email);
    if (userId) body.insert(QStringLiteral("user_id"), *userId);
    // The answer's content is not needed, but awaiting it is what brings a refusal to the caller
    // as an exception.
    co_await send("POST", url, body);
}

QCoro::Task<RulesState> ZendrelApi::rules() {
    co_return RulesState::fromJson(co_await get(_apiBase + QStringLiteral("/api/app/rules")));
}

// Posts without a body and reads the rules state from the answer, so no separate rules() call is
// needed afterwards.
QCoro::Task<RulesState> ZendrelApi::acceptRules() {
    co_return RulesState::fromJson(
        co_await send("POST", _apiBase + QStringLiteral("/api/app/rules/accept")));
}

// Builds three separate tables from one answer, each keyed by user id. A user may be in one and
// missing from another, so look each up on its own.
QCoro::Task<Cosmetics> ZendrelApi::cosmetics() {
    const QJsonObject a = co_await get(_apiBase + QStringLiteral("/api/app/cosmetics"));
    Cosmetics c;
    // A member whose entry is not an object is left out instead of getting a default style.
    c.styles = byUserId<NameStyle>(field(a, "members"), [](const QJsonValue& v) {
        return v.isObject() ? std::optional(NameStyle::fromJson(v.toObject())) : std::nullopt;
    });
    c.badges = byUserId<QList<MemberBadge>>(field(a, "badges"), badgeList);
    c.showcase = byUserId<QList<MemberBadge>>(field(a, "showcase"), badgeList);
    co_return c;
}

QCoro::Task<MyCosmetics> ZendrelApi::myCosmetics() {
    co_return MyCosmetics::fromJson(
        co_await get(_apiBase + QStringLiteral("/api/app/me/cosmetics")));
}

QCoro::Task<> ZendrelApi::setMyCosmetics(std::optional<QString> nameColor,
                                         std::optional<QString> nameEffect) {
    // Both keys are always sent, with none as null. A caller who wants to change one value must
    // therefore pass the current other one along.
    const QJsonObject body{{QStringLiteral("name_color"), orNull(nameColor)},
                           {QStringLiteral("name_effect"), orNull(nameEffect)}};
    co_await send("PUT", _apiBase + QStringLiteral("/api/app/me/cosmetics"), body);
}

QCoro::Task<QHash<qint64, QString>> ZendrelApi::staff() {
    const QJsonObject a = co_await get(_apiBase + QStringLiteral("/api/app/staff"));
    QHash<qint64, QString> roles;
    for (const QJsonValue& item : _l(field(a, "staff"))) {
        if (!item.isObject()) continue;
        const QJsonObject entry = item.toObject();
        // insert() replaces, so a user listed twice keeps the role of the later entry.
        roles.insert(requiredInt(field(entry, "user_id"), "user_id"), _str(field(entry, "role")));
    }
    co_return roles;
}

QCoro::Task<ChannelLayout> ZendrelApi::layout(QString serverSlug) {
    // The slug is encoded by segment(), so a slug of ".." fails before a request is built.
    const QString url = _apiBase + QStringLiteral("/api/app/servers/") + segment(serverSlug) +
                        QStringLiteral("/layout");
    co_return ChannelLayout::fromJson(co_await get(url));
}

// Translates one change object into a method, a path and a body, sends it through bi() and reads
// the new layout from the answer. A bad slug, a bad id or an unknown "op" throws before anything
// is sent.
QCoro::Task<ChannelLayout> ZendrelApi::editLayout(QString serverSlug, QJsonObject change) {
    const QString base = QStringLiteral("/api/app/servers/") + segment(serverSlug);
    const QString op = _str(change.value(QStringLiteral("op")));
    // Missing keys are turned into null because inserting an undefined value into a QJsonObject
    // removes the key instead of adding it.
    const auto valueOf = [&change](const char* key) {
        const QJsonValue v = change.value(QLatin1StringView(key));
        return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
    };
    // The id comes from the caller's change object, so it passes through segment() like any other
    // text that enters a path.
    const auto idPart = [&change] {
        return QStringLiteral("/") + segment(textForm(change.value(QStringLiteral("id"))));
    };

    QByteArray method;
    QString path;
    QJsonObject body;
    if (op == QLatin1StringView("createCategory")) {
        method = "POST";
        path = base + QStringLiteral("/categories");
        body.insert(QStringLiteral("name"), valueOf("name"));
    } else if (op == QLatin1StringView("renameCategory")) {
        method = "PATCH";
        path = base + QStringLiteral("/categories") + idPart();
        body.insert(QStringLiteral("name"), valueOf("name"));
    } else if (op == QLatin1StringView("deleteCategory")) {
        method = "DELETE";
        // The body stays empty for deletions, and _raw then sends it as "{}".
        path = base + QStringLiteral("/categories") + idPart();
    } else if (op == QLatin1StringView("createChannel")) {
        method = "POST";
        path = base + QStringLiteral("/text-channels");
        // A new channel always states both keys, with null for what the caller left out.
        body.insert(QStringLiteral("topic"), valueOf("topic"));
        body.insert(QStringLiteral("category_id"), valueOf("category_id"));
    } else if (op == QLatin1StringView("editChannel")) {
        method = "PATCH";
        path = base + QStringLiteral("/text-channels") + idPart();
        // An edit sends just the keys present in the change. {"topic": null} is passed on as null,
        // while an absent "category_id" is not mentioned, which keeps "clear this" apart from
        // "leave this as it is".
        for (const char* key : {"topic", "category_id"}) {
            if (change.contains(QLatin1StringView(key))) {
                body.insert(QLatin1StringView(key), valueOf(key));
            }
        }
    } else if (op == QLatin1StringView("deleteChannel")) {
        method = "DELETE";
        path = base + QStringLiteral("/text-channels") + idPart();
    } else if (op == QLatin1StringView("move")) {
        method = "POST";
        path = base + QStringLiteral("/move");
        // A move forwards the whole change, so keys added by a caller reach the service without a
        // change here. Only "op" is taken out, as the path already expresses it.
        body = change;
        body.remove(QStringLiteral("op"));
    } else {
        throw ZendrelApiException(QStringLiteral("Unknown layout change."));
    }

    // bi() throws for a status of 400 or more but does not look at "ok", so that test follows
    // here. An answer that is no object arrives wrapped as "data" and fails the test as well.
    const QJsonObject a = co_await bi(method, path, body);
    if (!isTrue(a.value(okKey))) {
        throw ZendrelApiException(
            errorOf(a).value_or(QStringLiteral("The layout was not changed.")));
    }
    co_return ChannelLayout::fromJson(a);
}

QCoro::Task<AchievementBoard> ZendrelApi::achievements() {
    co_return AchievementBoard::fromJson(
        co_await get(_apiBase + QStringLiteral("/api/community/achievements")));
}

QCoro::Task<QList<QString>> ZendrelApi::setShowcase(QList<QString> badgeKeys) {
    const QJsonObject body{{QStringLiteral("keys"), QJsonArray::fromStringList(badgeKeys)}};
    const QJsonObject a =
        co_await send("PUT", _apiBase + QStringLiteral("/api/community/badges/showcase"), body);
    QList<QString> showcase;
    // Returns the list from the answer, not the one sent, so callers should show this result. Keys
    // that are not strings are converted by textOf() instead of being skipped.
    for (const QJsonValue& key : _l(field(a, "showcase"))) showcase.append(textOf(key));
    co_return showcase;
}

QCoro::Task<Rewards> ZendrelApi::rewards() {
    co_return Rewards::fromJson(co_await get(_apiBase + QStringLiteral("/api/community/rewards")));
}

QCoro::Task<CrateOpening> ZendrelApi::openCrate(int tier, QString rollId) {
    // The roll id is the caller's and is part of the stored request, so when _request sends again
    // after a refused session, the same id goes out.
    const QJsonObject body{{QStringLiteral("tier"), tier}, {QStringLiteral("roll_id"), rollId}};
    co_return CrateOpening::fromJson(
        co_await send("POST", _apiBase + QStringLiteral("/api/community/crates/open"), body));
}

QCoro::Task<QString> ZendrelApi::giftVoucher(QString voucherId, qint64 toUserId) {
    const QString url = _apiBase + QStringLiteral("/api/community/crates/vouchers/") +
                        segment(voucherId) + QStringLiteral("/gift");
    // The voucher is named by the path and the recipient by the body, so only the voucher id needs
    // encoding.
    const QJsonObject body{{QStringLiteral("to_user_id"), toUserId}};
    const QJsonObject a = co_await send("POST", url, body);
    co_return _str(field(a, "to"));
}

QCoro::Task<QString> ZendrelApi::redeemVoucher(QString voucherId) {
    const QString url = _apiBase + QStringLiteral("/api/community/crates/vouchers/") +
                        segment(voucherId) + QStringLiteral("/redeem");
    // Unlike the gift, a redemption needs no details, and the body is "{}".
    const QJsonObject a = co_await send("POST", url, QJsonObject());
    co_return _str(field(a, "rank"));
}

QCoro::Task<QList<GiftRecipient>> ZendrelApi::giftRecipients(QString query) {
    const QString url =
        _apiBase + QStringLiteral("/api/community/crates/recipients?q=") + queryValue(query);
    const QJsonObject a = co_await get(url);
    co_return objectsOf<GiftRecipient>(field(a, "members"));
}

QCoro::Task<QList<GameServer>> ZendrelApi::gameServers() {
    // getAny() is needed because the answer may be a bare list, which get() would reject. Both
    // [..] and {"servers": [..]} are read.
    const QJsonValue a = co_await getAny(_apiBase + QStringLiteral("/api/gaming/servers"));
    if (a.isArray()) co_return objectsOf<GameServer>(a);
    if (a.isObject())
        co_return objectsOf<GameServer>(a.toObject().value(QStringLiteral("servers")));
    // A number, text, boolean or null holds no servers and gives an empty list, not a failure.
    co_return QList<GameServer>();
}

// Returns the full address with the account service's base, so it belongs in get(), send() or an
// Outgoing and not in bi(), which would add the base again. `rest` must bring its own leading "/".
QString ZendrelApi::_gamePath(qint64 serverId, const QString& rest) const {
    return _apiBase + QStringLiteral("/api/gaming/servers/") + QString::number(serverId) + rest;
}

QCoro::Task<QString> ZendrelApi::wake(qint64 serverId) {
    const QJsonObject a =
        co_await send("POST", _gamePath(serverId, QStringLiteral("/wake")), QJsonObject());
    const QJsonValue state = field(a, "power_state");
    // An accepted wake without a "power_state" is reported as "starting".
    co_return isNone(state) ? QStringLiteral("starting") : textOf(state);
}

QCoro::Task<QJsonObject> ZendrelApi::isle(qint64 serverId) {
    co_return co_await get(_gamePath(serverId, QStringLiteral("/isle/manage")));
}

// Builds its own Outgoing because it needs an extra header and no second attempt, neither of which
// send() offers.
QCoro::Task<QJsonObject> ZendrelApi::isleCommand(qint64 serverId, QString verb,
                                                 std::optional<QString> skin,
                                                 std::optional<qint64> slot) {
    QJsonObject body{{QStringLiteral("verb"), verb}};
    // "slot" and "skin" are left out when not given, not sent as null.
    if (slot) body.insert(QStringLiteral("slot"), *slot);
    if (skin) body.insert(QStringLiteral("skin"), *skin);
    // Microseconds from a millisecond clock: commands within one millisecond
    // still get keys of their own, or the service would drop one as a repeat.
    const qint64 micros = std::max(_clock.nowMs() * 1000, _lastCommandMicros + 1);
    _lastCommandMicros = micros;
    // For the verb "a" at 1000000 the key reads "1000000-170824770".
    const QByteArray key = QByteArray::number(micros) + '-' + QByteArray::number(verbHash(verb));
    Outgoing out{"POST",
                 QUrl(_gamePath(serverId, QStringLiteral("/isle/commands"))),
                 jsonText(body),
                 {{QByteArray("Idempotency-Key"), key}}};
    // With `false`, a refused session comes back as an ordinary answer and the cookie stays
    // stored. The command then fails below, and the next request that allows a retry renews the
    // session.
    const HttpResponse r = co_await _request(std::move(out), false);
    const QJsonValue value = decodedOrThrow(r);
    // As in send(), a missing "ok" counts as success and only an explicit false is a refusal.
    if (r.status < 400 && value.isObject() && !isFalse(value.toObject().value(okKey))) {
        co_return value.toObject();
    }
    throw ZendrelApiException(errorOf(value).value_or(httpStatus(r.status)));
}

QCoro::Task<QJsonObject> ZendrelApi::dayz(qint64 serverId) {
    co_return co_await get(_gamePath(serverId, QStringLiteral("/dayz/manage")));
}

QCoro::Task<QJsonObject> ZendrelApi::dayzWardrobe(qint64 serverId, QString group,
                                                  std::optional<QString> item) {
    const QJsonObject body{{QStringLiteral("group"), group},
                           {QStringLiteral("item"), orNull(item)}};
    co_return co_await send("POST", _gamePath(serverId, QStringLiteral("/dayz/wardrobe")), body);
}

QCoro::Task<QJsonObject> ZendrelApi::profile() {
    co_return co_await get(_apiBase + QStringLiteral("/api/community/profile"));
}

QCoro::Task<QJsonObject> ZendrelApi::identity() {
    const QJsonValue a = co_await getAny(_apiBase + QStringLiteral("/api/auth/community/profile"));
    // getAny() accepts other JSON values too; callers of identity() get an empty object for those.
    co_return a.isObject() ? a.toObject() : QJsonObject();
}

// Goes through _request and not send(), because send() would throw on a 422 and lose the "errors"
// the caller has to show.
QCoro::Task<QJsonObject> ZendrelApi::saveIdentity(QJsonObject platforms) {
    Outgoing out{"PUT",
                 QUrl(_apiBase + QStringLiteral("/api/auth/community/profile")),
                 jsonText(QJsonObject{{QStringLiteral("platforms"), platforms}}),
                 {}};
    const HttpResponse r = co_await _request(std::move(out));
    const QJsonValue value = decodedOrThrow(r);
    if (value.isObject() && (r.status < 400 || r.status == 422)) {
        const QJsonObject a = value.toObject();
        const QJsonValue errors = a.value(QStringLiteral("errors"));
        // A 422 carries the service's complaints about the accounts entered: an
        // answer. A refusal that names no account is a failure, not a save.
        const bool refused = r.status == 422 || isFalse(a.value(okKey));
        // A 200 without "ok": false is returned as it is. A 422, or "ok": false, is returned only
        // with a non-empty "errors" object such as {"errors": {"x": "unknown"}}; with {"errors":
        // {}} it falls through to the exception.
        if (!refused || (errors.isObject() && !errors.toObject().isEmpty())) co_return a;
    }
    throw ZendrelApiException(errorOf(value).value_or(httpStatus(r.status)), r.status);
}

QCoro::Task<std::pair<QString, qint64>> ZendrelApi::bugReport(QString description, QString log,
                                                              QString platform) {
    const QJsonObject body{{QStringLiteral("description"), description},
                           {QStringLiteral("log"), log},
                           {QStringLiteral("app_version"), appVersion},
                           {QStringLiteral("platform"), platform}};
    const QJsonObject a =
        co_await send("POST", _apiBase + QStringLiteral("/api/app/bug-report"), body);
    // A missing retention time is reported as 30 days.
    co_return std::pair{_str(field(a, "ref")),
                        optionalInt(field(a, "retention_days"), "retention_days").value_or(30)};
}

QCoro::Task<LivekitToken> ZendrelApi::livekitToken(QString room) {
    const QJsonObject body{{QStringLiteral("room"), room}};
    // _raw is used because the status itself matters: the typed calls built on _json would throw
    // for 403 and 503.
    const RawAnswer raw =
        co_await _raw("POST", _apiBase + QStringLiteral("/api/app/livekit/token"), body);
    // A JSON value that is not an object is read as an empty one, so the lookups below simply find
    // nothing.
    const QJsonObject a =
        raw.value && raw.value->isObject() ? raw.value->toObject() : QJsonObject();
    LivekitToken t;
    if (raw.status == 503) co_return t;
    if (raw.status == 403) {
        // `available` together with `denied` tells a refusal for this channel from the 503 above,
        // where neither is set here.
        t.available = true;
        t.denied = errorOf(a).value_or(QStringLiteral("You can't join this voice channel."));
        co_return t;
    }
    const QJsonValue token = field(a, "token");
    const QJsonValue url = field(a, "url");
    // A success needs all of it: a status below 400, "ok" true, and both a token and an address. A
    // 200 lacking the token ends in the exception, so callers do not receive half a result.
    if (raw.status < 400 && isTrue(a.value(okKey)) && !isNone(token) && !isNone(url)) {
        t.available = true;
        t.url = textOf(url);
        t.token = textOf(token);
        // This `room` is the service's answer and hides the parameter of the same name. t.room is
        // set only when the service names a room.
        if (const QJsonValue room = field(a, "room"); !isNone(room)) t.room = textOf(room);
        // Any other text, another type or a missing "voice" gives false.
        t.livekit = field(a, "voice") == QJsonValue(QStringLiteral("livekit"));
        t.serverMuted = isTrue(field(a, "server_muted"));
        co_return t;
    }
    throw ZendrelApiException(errorOf(a).value_or(httpStatus(raw.status)), raw.status);
}

QCoro::Task<> ZendrelApi::voiceAct(qint64 userId, QString action, std::optional<QString> room) {
    QJsonObject body{{QStringLiteral("user_id"), userId}, {QStringLiteral("action"), action}};
    // Without a room the key is left out, and the service sees only the user and the action.
    if (room) body.insert(QStringLiteral("room"), *room);
    co_await _ok("POST", _apiBase + QStringLiteral("/api/app/voice/act"), body);
}

// ---------------------------------------------------------------------------
// Voice service.

QCoro::Task<std::pair<QList<VoiceRoom>, QList<AdHocRoom>>> ZendrelApi::voiceRooms() {
    // voice() judges by the status and does not test "ok", so an absent list leads to an empty
    // result here, not to an exception.
    const QJsonObject a = co_await voice("GET", QStringLiteral("/api/auth/zulip-call/rooms"));
    co_return std::pair{objectsOf<VoiceRoom>(field(a, "rooms")),
                        objectsOf<AdHocRoom>(field(a, "ad_hoc"))};
}

QCoro::Task<> ZendrelApi::voiceLeave() {
    // Completes when the service has answered with a status below 400; the answer itself is
    // dropped.
    co_await voice("POST", QStringLiteral("/api/auth/zulip-call/leave"), QJsonObject());
}

QCoro::Task<> ZendrelApi::voiceHeartbeat(QString room) {
    // The name goes through lower() here, while the room operations below pass it on as the caller
    // wrote it.
    const QJsonObject body{{QStringLiteral("room"), lower(room)}};
    co_await voice("POST", QStringLiteral("/api/auth/zulip-call/heartbeat"), body);
}

QCoro::Task<> ZendrelApi::createVoiceRoom(QString name, QString title, QString serverSlug,
                                          std::optional<QString> category) {
    // `category` is always present, as null when the room belongs to none.
    const QJsonObject body{{QStringLiteral("name"), name},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("server_slug"), serverSlug},
                           {QStringLiteral("category"), orNull(category)}};
    // _ok takes a full address, unlike voice(), so the voice service's base is added here. It is
    // chosen over voice() because these changes must be confirmed by "ok": true.
    co_await _ok("POST", _voiceBase + QStringLiteral("/api/auth/zulip-call/rooms/create"), body);
}

QCoro::Task<> ZendrelApi::editVoiceRoom(QString room, QJsonObject changes) {
    // The changes are sent exactly as given, so a key the caller leaves out is not mentioned to
    // the service.
    co_await _ok("PATCH",
                 _voiceBase + QStringLiteral("/api/auth/zulip-call/rooms/") + segment(room),
                 changes);
}

QCoro::Task<> ZendrelApi::deleteVoiceRoom(QString room) {
    // The room is identified by the path alone; the empty object matches what _raw would send
    // without a body.
    co_await _ok("DELETE",
                 _voiceBase + QStringLiteral("/api/auth/zulip-call/rooms/") + segment(room),
                 QJsonObject());
}

QCoro::Task<> ZendrelApi::setVoiceStatus(QString room, QString status) {
    const QJsonObject body{{QStringLiteral("status"), status}};
    // The status text travels in the body and needs no encoding; the room name is part of the path
    // and does.
    co_await _ok("POST",
                 _voiceBase + QStringLiteral("/api/auth/zulip-call/rooms/") + segment(room) +
                     QStringLiteral("/status"),
                 body);
}

// ---------------------------------------------------------------------------
// Without a session.

QCoro::Task<SignupResult> ZendrelApi::signUp(QNetworkAccessManager& http, Clock& clock,
                                             QString apiBase, std::optional<QString> code,
                                             QString email, QString fullName, QString invite,
                                             QString password,
                                             std::optional<QString> verificationId) {
    // Kept in a variable because it is also the address reported back when the answer names none.
    const QString sentEmail = lower(trimWhite(email));
    QJsonObject body{{QStringLiteral("email"), sentEmail},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("full_name"), trimWhite(fullName)},
                     {QStringLiteral("invite"), trimWhite(invite)},
                     {QStringLiteral("game_accounts"), QJsonObject()}};
    // These two belong to a second call: the first may return a verification id, which the caller
    // passes in again together with the code the member typed.
    if (verificationId) body.insert(QStringLiteral("verification_id"), *verificationId);
    if (code) body.insert(QStringLiteral("code"), digitsOf(*code));

    // The password goes to this address only: a redirect is an answer, never followed.
    QNetworkRequest request = plainRequest(QUrl(apiBase + QStringLiteral("/api/auth/signup")));
    request.setRawHeader("Content-Type", "application/json");
    const HttpResponse r =
        co_await awaitReply(clock, http.sendCustomRequest(request, "POST", jsonText(body)),
                            requestTimeoutMs, kSmallAnswerBytes);

    const std::optional<QJsonValue> value = decodeJsonValue(r.body);
    if (!value || !value->isObject()) throw ZendrelApiException(signupFailed(r.status), r.status);
    const QJsonObject a = value->toObject();
    const QJsonValue answeredEmail = field(a, "email");
    const QString resultEmail = isNone(answeredEmail) ? sentEmail : textOf(answeredEmail);
    // A result without a verification id means the sign-up is complete.
    if (r.status <= 399 && isTrue(a.value(okKey)))
        co_return SignupResult{std::nullopt, resultEmail, {}};

    const QString message = errorOf(a).value_or(signupFailed(r.status));
    const QJsonValue answeredId = field(a, "verification_id");
    // Without "ok", the answer is either a request for a code or a failure. "verify": true or a
    // "verification_id" marks the former; with neither, the service's message is thrown.
    if (!isTrue(field(a, "verify")) && isNone(answeredId)) {
        throw ZendrelApiException(message, r.status);
    }
    // A new id from the service wins. If it only answers "verify": true, as it may after a wrong
    // code, the id the caller passed in stays in use.
    const QString id =
        !isNone(answeredId) ? textOf(answeredId) : verificationId.value_or(QString());
    // Without an id there is nothing a code could be sent back with, so the sign-up cannot go on.
    if (id.isEmpty()) throw ZendrelApiException(message, r.status);
    // The message is returned too, so the caller can show the service's words while asking for the
    // code.
    co_return SignupResult{id, resultEmail, message};
}

QCoro::Task<SignupInfo> ZendrelApi::signupInfo(QNetworkAccessManager& http, Clock& clock,
                                               QString apiBase) {
    // Covers a timeout or a broken connection, which arrive as a Failure. Answers that are merely
    // unusable return the same default value from inside the block.
    try {
        const QNetworkRequest request =
            plainRequest(QUrl(apiBase + QStringLiteral("/api/auth/signup/platforms")));
        const HttpResponse r =
            co_await awaitReply(clock, http.get(request), requestTimeoutMs, kSmallAnswerBytes);
        if (r.status != 200) co_return SignupInfo{};
        const std::optional<QJsonValue> value = decodeJsonValue(r.body);
        if (!value || !value->isObject()) co_return SignupInfo{};
        const QJsonObject a = value->toObject();
        // Each flag needs an exact true; a missing or differently typed one reads as false.
        co_return SignupInfo{isTrue(field(a, "enabled")), isTrue(field(a, "invite_required"))};
    } catch (const Failure&) {
        // Sign-up then simply shows as closed.
        co_return SignupInfo{};
    }
}

QCoro::Task<bool> ZendrelApi::deleteBugReport(QNetworkAccessManager& http, Clock& clock,
                                              QString apiBase, QString reference) {
    // The reference comes from outside and is encoded as one segment, so "." or ".." throws before
    // the request starts.
    const QNetworkRequest request =
        plainRequest(QUrl(apiBase + QStringLiteral("/api/app/bug-report/") + segment(reference)));
    const HttpResponse r = co_await awaitReply(
        clock, http.sendCustomRequest(request, "DELETE", static_cast<QIODevice*>(nullptr)),
        requestTimeoutMs, kSmallAnswerBytes);
    const QJsonValue value = decodedStrict(r.body);
    if (r.status < 400 && value.isObject() && isTrue(value.toObject().value(okKey))) {
        // False means the service accepted the request but did not confirm a deletion. A request
        // it rejected throws below instead.
        co_return isTrue(value.toObject().value(QStringLiteral("deleted")));
    }
    throw ZendrelApiException(errorOf(value).value_or(httpStatus(r.status)));
}

}  // namespace zendrel
