#pragma once

#include "api/event_stream.h"
#include "api/http.h"
#include "data/achievements.h"
#include "data/clock.h"
#include "data/community_models.h"
#include "data/errors.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace zendrel {

// The failure of an account- or voice-service call. Its text is the message alone.
class ZendrelApiException : public Failure {
public:
    explicit ZendrelApiException(QString message, std::optional<int> status = std::nullopt)
        : Failure(std::move(message)), _status(status) {}
    // The HTTP status of the answer, where the failing step had one.
    std::optional<int> status() const { return _status; }

private:
    std::optional<int> _status;
};

// The answer of a _raw request: its status and its decoded JSON value, none for
// an empty body.
struct RawAnswer {
    int status = 0;
    std::optional<QJsonValue> value;
};

// Client of the account and community service and of the voice service. Both
// share one cookie session, opened with the chat account's e-mail and API key
// on the first request that needs it and renewed once when a request is refused.
//
// Every operation is a coroutine on the UI thread. Dropping the ZendrelApi while
// operations or the live stream are running is allowed: they fail with NetworkError.
class ZendrelApi : public QObject {
    Q_OBJECT
public:
    // Bound on every request and on the login.
    static constexpr qint64 requestTimeoutMs = 30000;
    // The live stream ends as broken when no byte came for this long: a
    // half-open connection would otherwise hold it silent for ever. The
    // service names no keep-alive interval, but proxies commonly close a
    // connection idle for 60 s, so a working stream carries something (an
    // event or a keep-alive comment) more often than that; 90 s leaves a margin.
    static constexpr qint64 streamIdleMs = 90000;

    ZendrelApi(QString email, QString apiKey, QString voiceBase, QString apiBase, Clock& clock,
               QObject* parent = nullptr);
    ~ZendrelApi() override;

    const QString& email() const { return _email; }
    const QString& apiKey() const { return _apiKey; }
    const QString& voiceBase() const { return _voiceBase; }
    const QString& apiBase() const { return _apiBase; }
    // "bi_voice_session=<value>"; none before the first login and after a refusal.
    const std::optional<QString>& cookie() const { return _cookie; }

    // GET: an object answer whose "ok" is exactly true.
    QCoro::Task<QJsonObject> get(QString url);
    // Any method, with a JSON body when one is given: an object answer whose
    // "ok" is not exactly false.
    QCoro::Task<QJsonObject> send(QByteArray method, QString url,
                                  std::optional<QJsonObject> body = std::nullopt);
    // GET: any JSON value, unless it is an object whose "ok" is exactly false.
    QCoro::Task<QJsonValue> getAny(QString url);
    // _json on the voice service's base followed by path. A path that does
    // not start with "/" fails with ArgumentError before anything is sent.
    QCoro::Task<QJsonObject> voice(QByteArray method, QString path,
                                   std::optional<QJsonObject> body = std::nullopt);
    // _json on the account service's base followed by path: the generic call
    // through which other parts of the client reach paths of their own. A
    // path that does not start with "/" fails as in voice().
    QCoro::Task<QJsonObject> bi(QByteArray method, QString path,
                                std::optional<QJsonObject> body = std::nullopt);

    // The live events of one connection to "/api/rt/stream", in order, until the
    // body ends. Nothing is sent before the first co_await of begin(). Destroying
    // the generator (leaving the loop) releases the connection. A stream silent
    // for streamIdleMs fails with TimeoutError.
    QCoro::AsyncGenerator<RealtimeEvent> realtime();

    // ---- Typed operations of the account and community service (zendrel_api_ops.cpp).
    // Texts that go into a path are percent-encoded as one segment; "." and ".."
    // fail with ArgumentError, as no request may be steered to another path.

    // The notices and the unread count.
    QCoro::Task<std::pair<QList<Notice>, qint64>> notices();
    // The unread count afterwards.
    QCoro::Task<qint64> readNotices();
    QCoro::Task<FriendLists> friends();
    QCoro::Task<QList<FriendPlaying>> friendsPlaying();
    // "request", "accept", "remove", "block", "unblock".
    QCoro::Task<> friendAction(QString action, std::optional<QString> email,
                               std::optional<qint64> userId);
    QCoro::Task<RulesState> rules();
    QCoro::Task<RulesState> acceptRules();
    QCoro::Task<Cosmetics> cosmetics();
    QCoro::Task<MyCosmetics> myCosmetics();
    QCoro::Task<> setMyCosmetics(std::optional<QString> nameColor,
                                 std::optional<QString> nameEffect);
    // Role by chat user id.
    QCoro::Task<QHash<qint64, QString>> staff();
    QCoro::Task<ChannelLayout> layout(QString serverSlug);
    // One change chosen by its "op"; answers the new layout.
    QCoro::Task<ChannelLayout> editLayout(QString serverSlug, QJsonObject change);
    QCoro::Task<AchievementBoard> achievements();
    // The showcase as the service keeps it.
    QCoro::Task<QList<QString>> setShowcase(QList<QString> badgeKeys);
    QCoro::Task<Rewards> rewards();
    QCoro::Task<CrateOpening> openCrate(int tier, QString rollId);
    // The recipient's name.
    QCoro::Task<QString> giftVoucher(QString voucherId, qint64 toUserId);
    // The rank it gave.
    QCoro::Task<QString> redeemVoucher(QString voucherId);
    QCoro::Task<QList<GiftRecipient>> giftRecipients(QString query);
    QCoro::Task<QList<GameServer>> gameServers();
    // The power state afterwards.
    QCoro::Task<QString> wake(qint64 serverId);
    QCoro::Task<QJsonObject> isle(qint64 serverId);
    // Sent once, with a fresh Idempotency-Key, and never retried.
    QCoro::Task<QJsonObject> isleCommand(qint64 serverId, QString verb, std::optional<QString> skin,
                                         std::optional<qint64> slot);
    QCoro::Task<QJsonObject> dayz(qint64 serverId);
    // item none: the automatic choice.
    QCoro::Task<QJsonObject> dayzWardrobe(qint64 serverId, QString group,
                                          std::optional<QString> item);
    QCoro::Task<QJsonObject> profile();
    QCoro::Task<QJsonObject> identity();
    // A 422 answer (the service's complaints about the accounts) is answered, not thrown.
    QCoro::Task<QJsonObject> saveIdentity(QJsonObject platforms);
    // The report's reference and how many days the service keeps it.
    QCoro::Task<std::pair<QString, qint64>> bugReport(QString description, QString log,
                                                      QString platform);
    // 503 (voice unavailable) and 403 (refused) are answers, not failures.
    QCoro::Task<LivekitToken> livekitToken(QString room);
    QCoro::Task<> voiceAct(qint64 userId, QString action, std::optional<QString> room);

    // ---- Voice service.
    QCoro::Task<std::pair<QList<VoiceRoom>, QList<AdHocRoom>>> voiceRooms();
    QCoro::Task<> voiceLeave();
    QCoro::Task<> voiceHeartbeat(QString room);
    QCoro::Task<> createVoiceRoom(QString name, QString title, QString serverSlug,
                                  std::optional<QString> category);
    QCoro::Task<> editVoiceRoom(QString room, QJsonObject changes);
    QCoro::Task<> deleteVoiceRoom(QString room);
    QCoro::Task<> setVoiceStatus(QString room, QString status);

    // ---- Without a session: no cookie, no retry, redirects never followed (the
    // sign-up carries a password). `http` must outlive the call.
    static QCoro::Task<SignupResult> signUp(QNetworkAccessManager& http, Clock& clock,
                                            QString apiBase, std::optional<QString> code,
                                            QString email, QString fullName, QString invite,
                                            QString password,
                                            std::optional<QString> verificationId);
    // Never fails: no usable answer reads as sign-up closed.
    static QCoro::Task<SignupInfo> signupInfo(QNetworkAccessManager& http, Clock& clock,
                                              QString apiBase);
    static QCoro::Task<bool> deleteBugReport(QNetworkAccessManager& http, Clock& clock,
                                             QString apiBase, QString reference);

protected:
    // A request as the typed operations build it.
    struct Outgoing {
        QByteArray method;
        QUrl url;
        std::optional<QByteArray> jsonBody;            // sent with Content-Type "application/json"
        QList<QPair<QByteArray, QByteArray>> headers;  // beyond the Cookie
    };

    // Every status with its decoded value; GET sends no body, other methods the
    // body or "{}".
    QCoro::Task<RawAnswer> _raw(QByteArray method, QString url,
                                std::optional<QJsonObject> body = std::nullopt);
    // A status below 400; an object answer unchanged, any other value as {"data": value}.
    QCoro::Task<QJsonObject> _json(QByteArray method, QString url,
                                   std::optional<QJsonObject> body = std::nullopt);
    // As _json, and the answer's "ok" must be exactly true.
    QCoro::Task<QJsonObject> _ok(QByteArray method, QString url,
                                 std::optional<QJsonObject> body = std::nullopt);

    // Sends the request with the session's cookie, after waiting for the session.
    // A URL off the two services' origins fails with ArgumentError, unsent.
    // With retryOnRefusal, a refused answer drops the cookie and the request is
    // sent once more after a new login. The answer comes back whatever its status.
    // Pass a named Outgoing, not a braced one: g++ 12 destroys a braced temporary
    // argument of a coroutine twice.
    QCoro::Task<HttpResponse> _request(Outgoing out, bool retryOnRefusal = true);

    // Completes when a cookie is set, logging in (once for all waiting callers)
    // when none is. Fails with the login's failure.
    QCoro::Task<> _session();
    // The headers that carry the session: {"Cookie": cookie}.
    QList<QPair<QByteArray, QByteArray>> _auth() const;
    // Whether the answer means the session was refused: 401, or a redirect to the login page.
    static bool _refused(const HttpResponse& response);

    // The text form of a JSON value, as failures show it.
    static QString textOf(const QJsonValue& value);
    // The "error" of an object answer as text; none when it has none.
    static std::optional<QString> errorOf(const QJsonValue& value);

private:
    struct LoginWait;
    class LoginAwaiter;

    QString _email;
    QString _apiKey;
    QString _voiceBase;
    QString _apiBase;
    Clock& _clock;
    QNetworkAccessManager* _client;
    std::optional<QString> _cookie;
    std::shared_ptr<LoginWait> _loggingIn;
    qint64 _lastCommandMicros = 0;  // keeps each Idempotency-Key unique

    QString _gamePath(qint64 serverId, const QString& rest) const;

    QCoro::Task<> _login(std::shared_ptr<LoginWait> wait);
    QNetworkReply* _start(const Outgoing& out, bool withCookie);
    QNetworkRequest _prepare(const QUrl& url) const;

    static QCoro::AsyncGenerator<RealtimeEvent> _stream(QPointer<ZendrelApi> self);
};

}  // namespace zendrel
