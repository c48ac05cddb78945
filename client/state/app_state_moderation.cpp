// The signed-in member's moderator profile, the members' standing and the
// queue counters, and the generic account-service call the moderation and
// play-together screens go through.
#include "state/app_state.h"

#include "data/app_log.h"
#include "data/errors.h"

#include <QJsonArray>

namespace zendrel {

namespace {

constexpr qint64 queueRefreshMs = 90 * 1000;

const QString mePath = QStringLiteral("/api/mod/me");
const QString queuePath = QStringLiteral("/api/mod/queue");
const QString standingPath = QStringLiteral("/api/mod/members?all=1");
const QString modTag = QStringLiteral("mod");

// A count as the service sends it: a number, truncated; anything else 0.
qint64 countOf(const QJsonValue& v) {
    return v.isDouble() ? _int(v) : 0;
}

}  // namespace

QCoro::Task<QJsonObject> AppState::biCall(QByteArray method, QString path,
                                          std::optional<QJsonObject> body) {
    co_return co_await backend.biCall(std::move(method), std::move(path), std::move(body));
}

QCoro::Task<> AppState::loadModerator(int g) {
    const Guard guard(*this, g);
    const QByteArray get = "GET";
    const QString path = mePath;
    std::optional<ModMe> profile;
    try {
        profile = ModMe::fromJson(co_await biCall(get, path));
    } catch (...) {
        // No profile this time: whatever an earlier connection stored stays.
        _logFailed(modTag, QStringLiteral("loading the moderator profile"));
        co_return;
    }
    if (!guard.current()) co_return;
    modMe = profile;
    notify(aspect::moderation);

    if (can(QStringLiteral("history.view"))) {
        co_await refreshStanding();
        if (!guard.current()) co_return;
    }
    if (can(QStringLiteral("reports.view"))) {
        co_await refreshQueue();
        if (!guard.current()) co_return;
        _modQueueTimer = clock.repeating(queueRefreshMs, [this, g] {
            // In the background the timer keeps ticking but asks nothing.
            if (generation == g && foreground) refreshQueue();
        });
    }
}

QCoro::Task<> AppState::refreshQueue() {
    const Guard guard(*this);
    const QByteArray get = "GET";
    const QString path = queuePath;
    QJsonObject answer;
    try {
        answer = co_await biCall(get, path);
    } catch (...) {
        _logFailed(modTag, QStringLiteral("refreshing the queue counters"));
        co_return;
    }
    if (!guard.current()) co_return;
    reportsOpen = countOf(answer.value(QLatin1StringView("reports_open")));
    appealsPending = countOf(answer.value(QLatin1StringView("appeals_pending")));
    modQueueLoaded = true;
    notify(aspect::moderation);
}

QCoro::Task<> AppState::refreshStanding() {
    const Guard guard(*this);
    const QByteArray get = "GET";
    const QString path = standingPath;
    QJsonObject answer;
    try {
        answer = co_await biCall(get, path);
    } catch (...) {
        _logFailed(modTag, QStringLiteral("refreshing the members' standing"));
        co_return;
    }
    if (!guard.current()) co_return;

    QHash<qint64, QJsonObject> table;
    const QJsonArray members = _l(answer.value(QLatin1StringView("members")));
    table.reserve(members.size());
    for (const QJsonValue& item : members) {
        const QJsonObject entry = _m(item);
        const QJsonValue id = entry.value(QLatin1StringView("zulip_user_id"));
        // One entry that cannot be placed makes the whole answer suspect.
        if (!id.isDouble()) {
            logWarn(modTag, QStringLiteral("a standing entry has no member id; keeping the table"));
            co_return;
        }
        table.insert(_int(id), entry);
    }
    memberStanding = std::move(table);
    notify(aspect::moderation);
}

}  // namespace zendrel
