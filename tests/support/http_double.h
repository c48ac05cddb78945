#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHttpServerRequest>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zendrel::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body.
struct FormPart {
    QString name;
    QString fileName;
    QByteArray contentType;
    QByteArray bytes;
};

// One request as the double received it.
struct HttpRecord {
    QByteArray method;
    QString path;
    QUrlQuery query;  // as it came: a "+" is still a "+"
    HeaderList headers;
    QByteArray body;

    // The first header of that name, compared without regard to case; null when absent.
    QByteArray header(const QByteArray& name) const;
    // The form fields of a url-encoded or a multipart/form-data body, read
    // alike as a server reads them (the file parts of a multipart body too).
    QUrlQuery form() const;
    // The query's parameters as a server reads them: a "+" is a blank, as in
    // a url-encoded body.
    QUrlQuery params() const;
    // The parts of a multipart/form-data body, in order; none for another body.
    std::optional<QList<FormPart>> multipart() const;
    QJsonValue json() const;
};

struct HttpAnswer {
    int status = 200;
    HeaderList headers;
    QByteArray body;

    static HttpAnswer json(const QJsonValue& value, int status = 200);
    static HttpAnswer text(const QByteArray& body, int status = 200,
                           const QByteArray& contentType = "text/plain; charset=utf-8");
    HttpAnswer& with(const QByteArray& name, const QByteArray& value) {
        headers.append({name, value});
        return *this;
    }
};

// An open request: answered later, or streamed to in pieces (server-sent events).
class HttpExchange {
public:
    HttpExchange(HttpRecord record, QTcpSocket* socket)
        : _record(std::move(record)), _socket(socket) {}

    const HttpRecord& request() const { return _record; }
    void respond(const HttpAnswer& answer);
    // A body without a length, ended by close().
    void beginStream(int status, const HeaderList& headers);
    void write(const QByteArray& chunk);
    void close();
    // False once answered, closed, or the client went away.
    bool isOpen() const { return _socket && !_done; }
    // The answer, when it comes, is cut off: its head and half its body, then
    // the connection is dropped.
    void cutShort() { _cut = true; }
    // The answer, when it comes, is kept until deliver().
    void keepAnswer() { _keep = true; }
    // Sends the kept answer; one that has not come yet goes out when it comes.
    void deliver();

private:
    HttpRecord _record;
    QPointer<QTcpSocket> _socket;
    bool _done = false;
    bool _streaming = false;
    bool _cut = false;
    bool _keep = false;
    std::optional<HttpAnswer> _kept;
};

// What a test makes of one request instead of its answer.
enum class HttpFault {
    none,
    serverError,  // 503 with an error body
    cut,          // the answer breaks off halfway and the connection drops
    stall,        // never answered; the client's time-out has to end it
    late,         // answered as things stand now, but sent only at deliverLate()
};

using ExchangePtr = std::shared_ptr<HttpExchange>;

// A scripted HTTP server on 127.0.0.1 with a port of its own. Routes are
// matched by method and exact path; an unknown route answers 404. Every
// request is recorded with its headers and body.
class HttpDouble : public QAbstractHttpServer {
    Q_OBJECT
public:
    // Port 0 takes any free port; with a port of its own, port() is 0 when it was taken.
    explicit HttpDouble(QObject* parent = nullptr, quint16 port = 0);
    // Speaks HTTPS with that certificate and key, on any free port.
    HttpDouble(const QSslConfiguration& tls, QObject* parent = nullptr);

    quint16 port() const { return _port; }

    QUrl baseUrl() const;
    QString base() const { return baseUrl().toString(); }

    // The answer every time, unless answers were queued for the route.
    void on(const QByteArray& method, const QString& path, const HttpAnswer& answer);
    // Answers used once each, in order, before the standing one.
    void enqueue(const QByteArray& method, const QString& path, const HttpAnswer& answer);
    // A handler that answers, streams or keeps the exchange for later.
    void handle(const QByteArray& method, const QString& path,
                std::function<void(const ExchangePtr&)> handler);
    // Answers every request that no route matches (instead of the 404), for
    // paths with ids in them. The handler must answer, stream or keep the exchange.
    void fallback(std::function<void(const ExchangePtr&)> handler) {
        _fallback = std::move(handler);
    }
    // Requests to the route wait until released.
    void hold(const QByteArray& method, const QString& path);
    void release(const QByteArray& method, const QString& path);
    int held(const QByteArray& method, const QString& path) const;
    // The requests held there lose their answers: each breaks off halfway
    // and its connection drops, as when the network between goes. The route
    // holds on.
    void drop(const QByteArray& method, const QString& path);

    // Asked for every request before it is routed (none: no faults).
    void injectFaults(std::function<HttpFault(const HttpRecord&)> chooser) {
        _faults = std::move(chooser);
    }
    // Shown every exchange before it is routed (after a fault's choice), to
    // keep its answer back (keepAnswer) and deliver it later.
    void watchExchanges(std::function<void(const ExchangePtr&)> watcher) {
        _watcher = std::move(watcher);
    }
    // Stalled exchanges are dropped (their connections closed) here.
    void dropStalled();
    // The answers kept back by HttpFault::late go out now, in order.
    void deliverLate();

    const QList<HttpRecord>& requests() const { return _requests; }
    QList<HttpRecord> requestsTo(const QByteArray& method, const QString& path) const;
    void clearRequests() { _requests.clear(); }

Q_SIGNALS:
    void received(const QByteArray& method, const QString& path);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Route {
        std::deque<HttpAnswer> queued;
        std::optional<HttpAnswer> standing;
        std::function<void(const ExchangePtr&)> handler;
        bool holding = false;
        std::deque<ExchangePtr> waiting;
    };
    using Key = std::pair<QByteArray, QString>;

    quint16 _port = 0;
    std::map<Key, Route> _routes;
    std::function<void(const ExchangePtr&)> _fallback;
    std::function<HttpFault(const HttpRecord&)> _faults;
    std::function<void(const ExchangePtr&)> _watcher;
    QList<ExchangePtr> _stalled;
    QList<ExchangePtr> _late;
    QList<HttpRecord> _requests;

    void answer(Route& route, const ExchangePtr& ex);
};

}  // namespace zendrel::test
