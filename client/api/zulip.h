#pragma once

#include "api/http.h"
#include "api/zulip_events.h"
#include "api/zulip_snapshot.h"
#include "data/clock.h"
#include "data/errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace zendrel {

// A refusal of the chat server (or of the backend facade on its behalf).
class ZulipException : public Failure {
public:
    explicit ZulipException(QString message, std::optional<int> status = std::nullopt,
                            std::optional<QString> code = std::nullopt,
                            std::optional<qint64> retryAfterMs = std::nullopt)
        : Failure(std::move(message)),
          _status(status),
          _code(std::move(code)),
          _retryAfterMs(retryAfterMs) {}

    // The HTTP status of the answer that failed; none when the client refused by itself.
    const std::optional<int>& status() const { return _status; }
    // The server's machine-readable code, such as "BAD_EVENT_QUEUE_ID".
    const std::optional<QString>& code() const { return _code; }
    // How long the server asks to be left alone before the next request (a
    // rate limit's "Retry-After"); none when it did not say.
    const std::optional<qint64>& retryAfterMs() const { return _retryAfterMs; }
    // Too many requests: the same request is welcome again after the wait.
    bool rateLimited() const { return _status == 429; }

private:
    std::optional<int> _status;
    std::optional<QString> _code;
    std::optional<qint64> _retryAfterMs;
};

// A queue the client gave up because one answer of it was longer than it
// takes (kEventsAnswerBytes): gone as an expired queue is (the code
// "BAD_EVENT_QUEUE_ID"), but a new queue may well answer as long again, so a
// new one is asked for only after a wait.
class QueueOverflow : public ZulipException {
public:
    using ZulipException::ZulipException;
};

// The chat server refused the credentials (401, or 403 from older servers).
bool refusesCredentials(const std::exception_ptr& failure);

// Request parameters, sent in this order. Values are always texts: numbers in
// decimal, flags as "true"/"false", lists and objects as compact JSON.
using ZulipParams = QList<std::pair<QString, QString>>;

// What signing in with a password answers.
struct ApiKeyAnswer {
    QString apiKey;
    QString email;
};

// The client's connection to the chat server (the Zulip REST API, version 1):
// Basic authentication with the e-mail address and API key on every request.
// One upload as it goes: how much of its body has gone out, and a way to
// stop it. The upload it is given to reports here while it runs; stopped, it
// fails with UploadCancelled.
class UploadProgress : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    qint64 sent() const { return _sent; }
    // 0 until the size of the body is known.
    qint64 total() const { return _total; }
    bool cancelled() const { return _cancelled; }

    void report(qint64 sent, qint64 total) {
        if (sent == _sent && total == _total) return;
        _sent = sent;
        _total = total;
        Q_EMIT progressed();
    }
    void cancel() {
        if (_cancelled) return;
        _cancelled = true;
        Q_EMIT cancelRequested();
    }

Q_SIGNALS:
    void progressed();
    void cancelRequested();

private:
    qint64 _sent = 0;
    qint64 _total = 0;
    bool _cancelled = false;
};

// The member stopped an upload.
class UploadCancelled : public Failure {
public:
    UploadCancelled() : Failure(QStringLiteral("the upload was cancelled")) {}
};

class ZulipClient : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 defaultTimeoutMs = 30 * 1000;
    // A long poll of the event queue; the server answers within about a minute.
    static constexpr qint64 pollTimeoutMs = 120 * 1000;
    static constexpr qint64 uploadTimeoutMs = 300 * 1000;
    // Bound on the delete requests of one deleteTopic.
    static constexpr int deleteTopicAttempts = 50;
    // The longest wait a rate limit is taken at its word for.
    static constexpr qint64 longestRetryAfterMs = 10 * 60 * 1000;
    // Feature levels: per-topic visibility (POST /user_topics) and the
    // "user_topic" event.
    static constexpr int userTopicsLevel = 170;
    static constexpr int userTopicEventLevel = 134;
    // The oldest server the client works with (Zulip 5.0): the member's own
    // settings, their typing settings among them, come with registration.
    static constexpr int oldestLevel = 122;
    // "direct" in place of "private" for direct messages (sending, typing);
    // the "dm" narrow in place of "pm-with"; channel typing by "stream_id" in
    // place of a one-item "to" (when "private" stopped being taken for typing);
    // typing while editing a message; presence changes since the last ones heard.
    static constexpr int directLevel = 174;
    static constexpr int dmNarrowLevel = 177;
    static constexpr int typingStreamIdLevel = 215;
    static constexpr int presenceUpdateIdLevel = 263;
    static constexpr int editTypingLevel = 361;
    // Registration may carry only part of a large channel's subscribers
    // ("include_subscribers=partial"); the rest are asked for per channel.
    static constexpr int partialSubscribersLevel = 412;
    // Presence events in the modern form ("simplified_presence_events"),
    // several people in one.
    static constexpr int simplifiedPresenceLevel = 419;

    // baseUrl: an origin without a trailing "/". Without an HTTP client of the
    // caller's, the client makes its own. No request is made here.
    ZulipClient(QString baseUrl, QString email, QString apiKey, Clock& clock,
                QNetworkAccessManager* http = nullptr, QObject* parent = nullptr);
    ~ZulipClient() override;

    const QString& baseUrl() const { return _baseUrl; }
    const QString& email() const { return _email; }
    const QString& apiKey() const { return _apiKey; }
    QNetworkAccessManager* http() const { return _http; }
    // One's own chat user id, known from the first successful registration on.
    std::optional<qint64> myId() const { return _myId; }
    // The server's API feature level, from the last successful registration; 0 before.
    int featureLevel() const { return _featureLevel; }

    // "Authorization": "Basic " + Base64 of the UTF-8 of email ":" apiKey, untrimmed.
    QMap<QByteArray, QByteArray> authHeaders() const;

    // One request to path (relative to "/api/v1"); answers the decoded object.
    // GET sends params as the query (replacing any in path); POST, PATCH and
    // DELETE as a form body. Throws ArgumentError for another method before
    // sending, TimeoutError after timeoutMs (the request is aborted),
    // NetworkError when the transport fails, ZulipException when the server refuses.
    QCoro::Task<QJsonObject> call(QString method, QString path,
                                  std::optional<ZulipParams> params = std::nullopt,
                                  qint64 timeoutMs = defaultTimeoutMs);

    // The answer rule of every chat-server request: the JSON object of a
    // successful answer, else a ZulipException.
    static QJsonObject _decode(const HttpResponse& response);
    // The wait a refusal asks for: the body's "retry-after" seconds, else the
    // "Retry-After" header (seconds, or a date measured from the answer's own
    // "Date"); at most longestRetryAfterMs, none when neither says.
    static std::optional<qint64> _retryAfterMs(const HttpResponse& response,
                                               const QJsonValue& field);
    // The same request as call(), answering the raw response for readers of
    // large answers (see answer_reader.h); maxBytes and arriving as for awaitReply().
    QCoro::Task<HttpResponse> _fetch(
        QString method, QString path, std::optional<ZulipParams> params = std::nullopt,
        qint64 timeoutMs = defaultTimeoutMs, qint64 maxBytes = kServiceAnswerBytes,
        std::function<void(qint64 received, qint64 length)> arriving = {});

    // Trades the sign-in screen's e-mail address and password for the API key.
    // Needs no client: it uses an HTTP client of its own for this one request.
    // TimeoutError after defaultTimeoutMs without an answer.
    static QCoro::Task<ApiKeyAnswer> fetchApiKey(QString baseUrl, Clock& clock, QString email,
                                                 QString password);

    // Registers an event queue and reads the starting chat state; sets myId.
    // A server older than oldestLevel fails with a ZulipException that says so,
    // as does an answer longer than kRegisterAnswerBytes.
    // Before every registration the server's level is asked for (GET
    // /server_settings), so a server that can leave out most of a large
    // channel's subscribers is asked to, and one that tells presences in the
    // modern form is asked for that; without an answer the level of the last
    // registration holds (at first: the full lists and the older form).
    // (The trailing underscore only because "register" is a C++ keyword.)
    QCoro::Task<Snapshot> register_();

    // One long poll of the snapshot's queue: the typed events after its
    // lastEventId, in the server's order, and lastEventId advanced past every
    // event of the answer. Shared, so a snapshot its owner has dropped
    // meanwhile is still safe to advance. A vanished queue fails with the
    // ZulipException code "BAD_EVENT_QUEUE_ID", and so does an answer longer
    // than kEventsAnswerBytes (the queue would only answer it again), as a
    // QueueOverflow; a time-out or a transport failure leaves lastEventId as
    // it was.
    QCoro::Task<ZendrelEvents> events(std::shared_ptr<Snapshot> snapshot);

    // --- chat operations -----------------------------------------------------

    // The 50 messages before `before` (the newest 50 without it), in the server's order.
    QCoro::Task<QList<Message>> messages(Narrow narrow,
                                         std::optional<qint64> before = std::nullopt);
    // The newest 50 matches; with neither narrow, query nor starred, of everything.
    QCoro::Task<QList<Message>> find(std::optional<Narrow> narrow,
                                     std::optional<QString> query = std::nullopt,
                                     bool starred = false);
    // Answers the new message's id, 0 when the server does not say. With a
    // queue id and a local id, the server names the local id
    // ("local_message_id") in the message's event to that queue, so the
    // client knows its message arrived even when this answer is lost.
    QCoro::Task<qint64> send(Narrow narrow, QString content, QString queueId = {},
                             QString localId = {});
    QCoro::Task<QJsonObject> edit(qint64 messageId, QString content);
    // (The trailing underscore only because "delete" is a C++ keyword.)
    QCoro::Task<QJsonObject> delete_(qint64 messageId);
    // The markdown source of a message, for editing.
    QCoro::Task<QString> rawContent(qint64 messageId);
    QCoro::Task<> react(qint64 messageId, QString emojiName, QString emojiCode, bool add,
                        QString reactionType);
    QCoro::Task<QJsonObject> star(qint64 messageId, bool on);
    // Nothing is sent for an empty list.
    QCoro::Task<> markRead(QList<qint64> messageIds);
    QCoro::Task<QStringList> streamTopics(qint64 streamId);
    // Every subscriber of a channel, for one whose list registration gave in part.
    QCoro::Task<QList<qint64>> streamMembers(qint64 streamId);
    // The legacy muting of a topic, for servers without per-topic visibility.
    QCoro::Task<> muteTopic(qint64 streamId, QString topic, bool mute);
    // A topic's visibility through POST /user_topics where the server has it,
    // else through the legacy muting (muted, or not).
    QCoro::Task<> setTopicVisibility(qint64 streamId, QString topic, TopicVisibility visibility);
    // level: "muted", "mentions", anything else meaning "all".
    QCoro::Task<> setNotifyLevel(qint64 streamId, QString level);
    // Deletes every message of the topic, asking again while the server reports
    // it unfinished; fails after deleteTopicAttempts unfinished requests.
    QCoro::Task<> deleteTopic(qint64 streamId, QString topic);
    // Moves the whole topic, silently, to its new name.
    QCoro::Task<> renameTopic(qint64 streamId, QString oldTopic, QString newTopic);
    // A "start" or a "stop" notice in the form the server's level takes; never fails.
    QCoro::Task<> typing(Narrow narrow, bool start = true);
    // The same while editing a message; nothing where the server has no such notice.
    QCoro::Task<> editTyping(qint64 messageId, bool start = true);
    bool hasEditTyping() const { return _atLeast(editTypingLevel); }
    // away none: not sent, so the server keeps the member's presence sharing
    // as it is (it reads "away" as presence sharing off).
    QCoro::Task<QJsonObject> setStatus(std::optional<bool> away, QString emojiCode,
                                       QString emojiName, QString text,
                                       QString reactionType = QStringLiteral("unicode_emoji"));
    // The member's presence: active, or idle (away from the keyboard or the
    // window); newUserInput only after real input since the last ping. With
    // the last change heard (servers of presenceUpdateIdLevel on), the answer
    // lists only the presences changed since, and the newest change's id.
    QCoro::Task<QJsonObject> pingPresence(bool active = true, bool newUserInput = true,
                                          std::optional<qint64> lastUpdateId = std::nullopt);

    // Uploads content as the file fileName and answers its path on the server
    // (base URL removed). The content is streamed, not read into memory first:
    // pass a QFile to send a file from disk. A device that is not open is
    // opened for reading; one that cannot be throws ArgumentError.
    // progress, when given, follows it and can stop it.
    QCoro::Task<QString> upload(QString fileName, std::unique_ptr<QIODevice> content,
                                QPointer<UploadProgress> progress = {});
    QCoro::Task<QString> upload(QString fileName, QByteArray bytes);

    // The server's narrow of a conversation, as "narrow" parameters carry it.
    QJsonArray narrowSpec(const Narrow& narrow) const;
    // A direct conversation's addressees: its ids, or for one's own notes one's own id.
    QList<qint64> dmIds(const DmNarrow& narrow) const;

private:
    // Whether the server takes the forms of that level. Before any
    // registration the level is unknown: the current forms go.
    bool _atLeast(int level) const { return _featureLevel == 0 || _featureLevel >= level; }
    // The server's level from GET /server_settings; 0 when it does not say.
    QCoro::Task<int> _askFeatureLevel();
    // The newest message's id in a topic; none when the topic is empty.
    QCoro::Task<std::optional<qint64>> _newestIn(qint64 streamId, QString topic);

    QString _baseUrl;
    QString _email;
    QString _apiKey;
    Clock& _clock;
    QNetworkAccessManager* _http;
    std::optional<qint64> _myId;
    int _featureLevel = 0;
    // Reads the large answers; kept warm between them.
    std::unique_ptr<JsonParser> _parser;
};

// The messages of a "/messages" answer's bytes, oldest first as the server
// lists them, with the answer rule of every request.
QList<Message> messagesFromAnswer(const HttpResponse& response, JsonParser& parser);

}  // namespace zendrel
