#pragma once

#include "api/http.h"
#include "api/zulip_snapshot.h"
#include "data/clock.h"
#include "data/errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace zendrel {

// A refusal of the chat server (or of the backend facade on its behalf).
class ZulipException : public Failure {
public:
    explicit ZulipException(QString message, std::optional<int> status = std::nullopt,
                            std::optional<QString> code = std::nullopt)
        : Failure(std::move(message)), _status(status), _code(std::move(code)) {}

    // The HTTP status of the answer that failed; none when the client refused by itself.
    const std::optional<int>& status() const { return _status; }
    // The server's machine-readable code, such as "BAD_EVENT_QUEUE_ID".
    const std::optional<QString>& code() const { return _code; }

private:
    std::optional<int> _status;
    std::optional<QString> _code;
};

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
class ZulipClient : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 defaultTimeoutMs = 30 * 1000;

    // baseUrl: an origin without a trailing "/". Without an HTTP client of the
    // caller's, the client makes its own. No request is made here.
    ZulipClient(QString baseUrl, QString email, QString apiKey, Clock& clock,
                QNetworkAccessManager* http = nullptr, QObject* parent = nullptr);

    const QString& baseUrl() const { return _baseUrl; }
    const QString& email() const { return _email; }
    const QString& apiKey() const { return _apiKey; }
    QNetworkAccessManager* http() const { return _http; }
    // One's own chat user id, known from the first successful registration on.
    std::optional<qint64> myId() const { return _myId; }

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

    // Trades the sign-in screen's e-mail address and password for the API key.
    // Needs no client: it uses an HTTP client of its own for this one request.
    static QCoro::Task<ApiKeyAnswer> fetchApiKey(QString baseUrl, Clock& clock, QString email,
                                                 QString password);

    // Registers an event queue and reads the starting chat state; sets myId.
    // (The trailing underscore only because "register" is a C++ keyword.)
    QCoro::Task<Snapshot> register_();

private:
    QString _baseUrl;
    QString _email;
    QString _apiKey;
    Clock& _clock;
    QNetworkAccessManager* _http;
    std::optional<qint64> _myId;
};

}  // namespace zendrel
