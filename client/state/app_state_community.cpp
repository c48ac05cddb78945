// What the account and community service knows about members beyond chat:
// staff, name styles and badges, rules and notices, friends, play-together,
// the member's own presentation, bug reports and the what's-new check.
#include "state/app_state.h"

#include "api/zendrel_api.h"
#include "data/app_log.h"
#include "data/errors.h"
#include "data/text_util.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QPointer>

#include <algorithm>

namespace zendrel {

namespace {

const QString achievementKind = QStringLiteral("achievement");
const QString noAccount = QStringLiteral("No account found for that member.");
const QString lfgPath = QStringLiteral("/api/lfg");
const QString communityTag = QStringLiteral("community");
const QString noticesTag = QStringLiteral("notices");
const QString friendsTag = QStringLiteral("friends");
constexpr qint64 noticesEveryMs = 180 * 1000;

// The objects of a play-together list; anything else reads as empty.
QList<QJsonObject> objectsUnder(const QJsonObject& answer, const QString& key) {
    QList<QJsonObject> out;
    const QJsonValue value = answer.value(key);
    if (!value.isArray()) return out;
    const QJsonArray items = value.toArray();
    out.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (item.isObject()) out.append(item.toObject());
    }
    return out;
}

bool isNotFound(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ZendrelApiException& e) {
        return e.status() == 404;
    } catch (...) {
        return false;
    }
}

bool sameLists(const FriendLists& a, const FriendLists& b) {
    return a.friends.isSharedWith(b.friends) && a.incoming.isSharedWith(b.incoming) &&
           a.outgoing.isSharedWith(b.outgoing) && a.blocked.isSharedWith(b.blocked);
}

}  // namespace

void NoticeValue::set(const std::optional<Notice>& value) {
    if (value == _value) return;
    _value = value;
    Q_EMIT valueChanged();
}

// ---- Connection loads --------------------------------------------------------------

QCoro::Task<> AppState::_loadCommunity(int g) {
    const Guard guard(*this, g);
    try {
        QHash<qint64, QString> roles = co_await backend.staff();
        // The same roles again keep the table, and the member groups made from it.
        if (guard.current() && roles != staffRoles) {
            staffRoles = std::move(roles);
            touch(aspect::community);
        }
    } catch (...) {
        // The next step still runs; the old roles stay.
        _logFailed(communityTag, QStringLiteral("loading the staff roles"));
    }
    if (!guard.current()) co_return;
    try {
        Cosmetics got = co_await backend.cosmetics();
        if (guard.current()) {
            nameStyles = std::move(got.styles);
            badges = std::move(got.badges);
            showcases = std::move(got.showcase);
        }
    } catch (...) {
        _logFailed(communityTag, QStringLiteral("loading the name styles and badges"));
    }
    if (!guard.current()) co_return;
    notify(aspect::community);
}

QCoro::Task<> AppState::_loadMine(int g) {
    const Guard guard(*this, g);
    try {
        RulesState got = co_await backend.rules();
        if (guard.current()) {
            rules = std::move(got);
            touch(aspect::community);
        }
    } catch (...) {
        _logFailed(noticesTag, QStringLiteral("loading the rules"));
    }
    if (!guard.current()) co_return;
    try {
        const std::pair<QList<Notice>, qint64> got = co_await backend.notices();
        if (guard.current()) {
            unreadNotices = got.second;
            noticesLoaded = true;
        }
    } catch (...) {
        _logFailed(noticesTag, QStringLiteral("loading the notices"));
    }
    if (!guard.current()) co_return;
    notify(aspect::community);
    // Only the current connection owns the timer: an older load finishing late
    // must not replace the newer connection's timer with one that never acts.
    _noticesTimer = clock.repeating(noticesEveryMs, [this, g] {
        if (generation == g) refreshNotices();
    });
}

// ---- Notices -----------------------------------------------------------------------

QCoro::Task<> AppState::refreshNotices() {
    const Guard guard(*this);
    std::pair<QList<Notice>, qint64> got;
    try {
        got = co_await backend.notices();
    } catch (...) {
        _logFailed(noticesTag, QStringLiteral("refreshing the notices"));
        co_return;
    }
    if (!guard.current()) co_return;
    const auto& [list, unread] = got;
    unreadNotices = unread;

    // The first refresh only takes note of what is there already.
    if (highestNoticeId != -1) {
        QList<Notice> fresh;
        for (const Notice& n : list) {
            if (n.id > highestNoticeId && n.kind == achievementKind && !n.readAt) fresh.append(n);
        }
        std::sort(fresh.begin(), fresh.end(),
                  [](const Notice& a, const Notice& b) { return a.id < b.id; });
        for (const Notice& n : fresh) {
            achievementNotice.set(n);
            if (!guard.current()) co_return;
        }
    }
    qint64 highest = 0;
    for (const Notice& n : list) highest = std::max(highest, n.id);
    highestNoticeId = std::max(highestNoticeId, highest);
    noticesLoaded = true;
    notify(aspect::community);
}

QCoro::Task<QList<Notice>> AppState::loadNotices() {
    const Guard guard(*this);
    const auto [list, unread] = co_await backend.notices();
    if (!guard.current()) co_return list;
    unreadNotices = unread;
    touch(aspect::community);
    if (unread > 0) {
        try {
            const qint64 after = co_await backend.readNotices();
            if (!guard.current()) co_return list;
            unreadNotices = after;
        } catch (...) {
            // The page still shows them; the count stays as it was.
            _logFailed(noticesTag, QStringLiteral("marking the notices read"));
        }
        if (!guard.current()) co_return list;
    }
    notify(aspect::community);
    co_return list;
}

QCoro::Task<std::optional<QString>> AppState::acceptRules() {
    const Guard guard(*this);
    RulesState got;
    try {
        got = co_await backend.acceptRules();
    } catch (...) {
        co_return friendlyError(std::current_exception());
    }
    if (!guard.current()) co_return std::nullopt;
    rules = got;
    logInfo(QStringLiteral("rules"), QStringLiteral("accepted version ") + got.version);
    notify(aspect::community);
    co_return std::nullopt;
}

// ---- What's new --------------------------------------------------------------------

QCoro::Task<> AppState::_checkWhatsNew() {
    const Guard guard(*this);
    std::optional<QString> seen;
    try {
        seen = co_await backend.seenVersion();
    } catch (...) {
        _logFailed(QStringLiteral("app"), QStringLiteral("reading the version seen last"));
        co_return;
    }
    if (!guard.current()) co_return;
    if (seen == appVersion) co_return;
    if (seen) {
        Q_EMIT whatsNewDue();
        co_return;
    }
    // First run on this machine. The welcome is told before the version is
    // stored, so a sign-out in between cannot lose it for good.
    Q_EMIT welcomeDue();
    try {
        co_await backend.markSeen(appVersion);
    } catch (...) {
        // Without a store the welcome shows again next time, which does no harm.
    }
}

QCoro::Task<> AppState::markWhatsNewSeen() {
    try {
        co_await backend.markSeen(appVersion);
    } catch (...) {
    }
}

// ---- Friends -----------------------------------------------------------------------

QCoro::Task<> AppState::loadFriends() {
    const Guard guard(*this);
    std::exception_ptr failure;
    try {
        FriendLists got = co_await backend.friends();
        if (guard.current()) {
            friends = std::move(got);
            friendsError.reset();
            touch(aspect::community);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.current()) co_return;
    if (failure) {
        friendsError = friendlyError(failure);
        touch(aspect::community);
    }
    try {
        QList<FriendPlaying> playing = co_await backend.friendsPlaying();
        if (guard.current()) friendsPlaying = std::move(playing);
    } catch (...) {
        _logFailed(friendsTag, QStringLiteral("loading what friends play"));
    }
    if (!guard.current()) co_return;
    notify(aspect::community);
}

std::optional<QString> AppState::friendStatusOf(qint64 userId) const {
    // Member lists ask this for every row: answer from an index, rebuilt only
    // when the lists have been replaced or changed.
    if (!_friendIndexBuilt || !sameLists(friends, _friendIndexFrom)) {
        _friendIndexFrom = friends;
        _friendIndex.clear();
        const std::pair<const QList<Friend>*, QString> order[] = {
            {&_friendIndexFrom.friends, QStringLiteral("accepted")},
            {&_friendIndexFrom.incoming, QStringLiteral("pending_in")},
            {&_friendIndexFrom.outgoing, QStringLiteral("pending_out")},
            {&_friendIndexFrom.blocked, QStringLiteral("blocked")}};
        for (const auto& [list, status] : order) {
            for (const Friend& f : *list) {
                if (!_friendIndex.contains(f.userId)) _friendIndex.insert(f.userId, status);
            }
        }
        _friendIndexBuilt = true;
    }
    const auto it = _friendIndex.constFind(userId);
    if (it == _friendIndex.cend()) return std::nullopt;
    return *it;
}

QCoro::Task<std::optional<QString>> AppState::requestFriend(qint64 userId) {
    QString email;
    if (snapshot) {
        const auto it = snapshot->users.constFind(userId);
        if (it != snapshot->users.cend()) email = lower(it->email);
    }
    if (email.isEmpty()) co_return noAccount;
    const QString action = QStringLiteral("request");
    const std::optional<QString> byEmail = email;
    const std::optional<qint64> noId;
    co_return co_await friendAction(action, byEmail, noId);
}

QCoro::Task<std::optional<QString>> AppState::friendAction(QString action,
                                                           std::optional<QString> email,
                                                           std::optional<qint64> userId) {
    QPointer<AppState> self(this);
    try {
        co_await backend.friendAction(action, email, userId);
    } catch (...) {
        co_return friendlyError(std::current_exception());
    }
    logInfo(friendsTag, action);
    if (!self) co_return std::nullopt;
    co_await loadFriends();
    co_return std::nullopt;
}

// ---- Play together -----------------------------------------------------------------

QCoro::Task<> AppState::loadLfg() {
    // One load at a time per connection. A call meanwhile asks for one more
    // and ends when that one has ended, so its caller sees lists fetched after
    // it asked. A load left over from an older connection does not hold up a
    // new one.
    if (_lfgRunning && _lfgRunningIn == generation) {
        _lfgAgain = true;
        if (!_lfgNextGate) _lfgNextGate.emplace();
        const Latch next = *_lfgNextGate;
        co_await next;
        co_return;
    }
    QPointer<AppState> self(this);
    const int g = generation;
    _lfgRunning = true;
    _lfgRunningIn = g;
    const Latch gate = _lfgNextGate ? *std::exchange(_lfgNextGate, std::nullopt) : Latch();
    _lfgRunningGate = gate;

    QJsonObject answer;
    std::exception_ptr failure;
    try {
        const QByteArray method("GET");
        const QString path = lfgPath;
        answer = co_await biCall(method, path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        gate.open();
        co_return;
    }
    if (generation != g) {
        // Nothing newer runs: whoever waits asked in an older connection.
        if (_lfgRunningIn == g) {
            _lfgRunning = false;
            _lfgAgain = false;
            _openLfgGates();
        }
        gate.open();
        co_return;
    }
    if (!failure) {
        lfgSessions = objectsUnder(answer, QStringLiteral("sessions"));
        lfgOpenToPlay = objectsUnder(answer, QStringLiteral("open_to_play"));
        lfgHosted = objectsUnder(answer, QStringLiteral("hosted"));
        lfgOther = objectsUnder(answer, QStringLiteral("other"));
        lfgOff = false;
        lfgError.reset();
    } else if (isNotFound(failure)) {
        lfgOff = true;
        lfgError.reset();
    } else {
        lfgError = friendlyError(failure);
    }
    _lfgRunning = false;
    _lfgRunningGate.reset();
    lfgLoaded = true;
    notify(aspect::community);
    // The further load starts before the waiters of this one go on, so a load
    // they ask for joins it rather than running beside it.
    std::optional<QCoro::Task<>> more;
    if (std::exchange(_lfgAgain, false)) more.emplace(loadLfg());
    gate.open();
    if (more) co_await *more;
}

void AppState::_openLfgGates() {
    if (std::optional<Latch> running = std::exchange(_lfgRunningGate, std::nullopt))
        running->open();
    if (std::optional<Latch> next = std::exchange(_lfgNextGate, std::nullopt)) next->open();
}

QCoro::Task<std::pair<std::optional<QJsonObject>, std::optional<QString>>> AppState::lfgCall(
    QByteArray method, QString path, std::optional<QJsonObject> body) {
    using Answer = std::pair<std::optional<QJsonObject>, std::optional<QString>>;
    QPointer<AppState> self(this);
    QJsonObject answer;
    try {
        answer = co_await biCall(method, path, body);
    } catch (...) {
        co_return Answer{std::nullopt, friendlyError(std::current_exception())};
    }
    logInfo(QStringLiteral("lfg"), QString::fromLatin1(method) + u' ' + path);
    // The screen sees fresh lists as soon as its request answers.
    if (self) co_await loadLfg();
    co_return Answer{answer, std::nullopt};
}

std::optional<qsizetype> AppState::_lfgSessionAt(qint64 sessionId) const {
    // Read as the cards read it, so the details find what a card showed.
    for (qsizetype i = 0; i < lfgSessions.size(); ++i) {
        if (_i(fieldOf(lfgSessions[i], "id")) == sessionId) return i;
    }
    return std::nullopt;
}

std::optional<QJsonObject> AppState::lfgSession(qint64 sessionId) const {
    if (const std::optional<qsizetype> at = _lfgSessionAt(sessionId)) return lfgSessions[*at];
    return std::nullopt;
}

std::optional<LfgSession> AppState::lfgSessionModel(qint64 sessionId) const {
    if (const std::optional<qsizetype> at = _lfgSessionAt(sessionId))
        return lfgSessionModels()[*at];
    return std::nullopt;
}

const QList<LfgSession>& AppState::lfgSessionModels() const {
    return _lfgSessionsRead.of(lfgSessions);
}

const QList<LfgOpen>& AppState::lfgOpenToPlayModels() const {
    return _lfgOpenRead.of(lfgOpenToPlay);
}

const QList<LfgGame>& AppState::lfgHostedModels() const {
    return _lfgHostedRead.of(lfgHosted);
}

const QList<LfgGame>& AppState::lfgOtherModels() const {
    return _lfgOtherRead.of(lfgOther);
}

// ---- My own presentation -----------------------------------------------------------

QCoro::Task<std::optional<QString>> AppState::setMyCosmetics(std::optional<QString> nameColor,
                                                             std::optional<QString> nameEffect) {
    const Guard guard(*this);
    try {
        co_await backend.setMyCosmetics(nameColor, nameEffect);
    } catch (...) {
        co_return friendlyError(std::current_exception());
    }
    if (!guard.current()) co_return std::nullopt;
    if (snapshot) {
        // Every screen shows the new look at once, before the next cosmetics load.
        const auto it = nameStyles.find(snapshot->me.userId);
        if (it != nameStyles.end()) {
            it->nameColor = nameColor;
            it->nameEffect = nameEffect;
        }
    }
    notify(aspect::community);
    co_return std::nullopt;
}

QCoro::Task<MyCosmetics> AppState::myCosmetics() {
    co_return co_await backend.myCosmetics();
}

QCoro::Task<std::optional<QString>> AppState::setMyStatus(bool away, QString emojiCode,
                                                          QString emojiName, QString text,
                                                          QString reactionType) {
    const Guard guard(*this);
    // The server reads "away" as presence sharing off: it goes only when it changes,
    // so a new status text leaves presence sharing as the member set it elsewhere.
    const bool wasAway = snapshot && snapshot->statuses.value(snapshot->me.userId).away;
    const std::optional<bool> awayChange =
        away != wasAway ? std::optional<bool>(away) : std::nullopt;
    try {
        co_await backend.setStatus(awayChange, emojiCode, emojiName, text, reactionType);
    } catch (...) {
        co_return friendlyError(std::current_exception());
    }
    if (!guard.current()) co_return std::nullopt;
    if (snapshot) {
        const qint64 me = snapshot->me.userId;
        // A cleared status is no status, not an empty one.
        if (text.isEmpty() && emojiName.isEmpty() && !away) {
            snapshot->statuses.remove(me);
        } else {
            snapshot->statuses.insert(me,
                                      UserStatus{text, emojiName, emojiCode, away,
                                                 emojiName.isEmpty() ? QString() : reactionType});
        }
    }
    notify(aspect::people);
    co_return std::nullopt;
}

void AppState::setMyShowcase(const QList<MemberBadge>& showcase) {
    if (!snapshot) return;
    showcases.insert(snapshot->me.userId, showcase);
    notify(aspect::community);
}

// ---- Bug reports -------------------------------------------------------------------

QCoro::Task<std::pair<QString, qint64>> AppState::sendBugReport(QString description) {
    // The log should hold no secret; whatever slipped in anyway does not leave the app.
    const QString log = scrubSecrets(AppLog::instance().text());
    co_return co_await backend.bugReport(description, log);
}

QCoro::Task<bool> AppState::deleteBugReport(QString reference) {
    // Held by this call, so it outlives the request even if the state goes.
    QNetworkAccessManager http;
    const QString base = backend.config().apiBase;
    co_return co_await ZendrelApi::deleteBugReport(http, clock, base, reference);
}

}  // namespace zendrel
