#include "support/http_double.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>
#include <cstdio>
#include <limits>

namespace zendrel::test {

namespace {

QByteArray methodName(QHttpServerRequest::Method m) {
    switch (m) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        case QHttpServerRequest::Method::Connect:
            return "CONNECT";
        case QHttpServerRequest::Method::Trace:
            return "TRACE";
        default:
            return "UNKNOWN";
    }
}

QByteArray statusLine(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
}

QByteArray headerBlock(const HeaderList& headers) {
    QByteArray out;
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    return out;
}

HttpRecord recordOf(const QHttpServerRequest& request) {
    HttpRecord r;
    r.method = methodName(request.method());
    r.path = request.url().path();
    r.query = request.query();
    r.headers = request.headers();
    r.body = request.body();
    return r;
}

}  // namespace

QByteArray HttpRecord::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return {};
}

QUrlQuery HttpRecord::form() const {
    // Form bodies encode blanks as '+', which QUrlQuery leaves alone.
    QByteArray b = body;
    b.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(b));
}

QJsonValue HttpRecord::json() const {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) return doc.object();
    if (doc.isArray()) return doc.array();
    return QJsonValue::Undefined;
}

namespace {

// Compact JSON, as QJsonDocument writes it but several times quicker: a large
// realm's register answer runs to many megabytes, and Qt's writer spent most
// of the answer's time on it.
void writeString(QByteArray& out, const QString& s) {
    out += '"';
    qsizetype plain = 0;
    const QChar* chars = s.constData();
    const qsizetype n = s.size();
    while (plain < n && chars[plain].unicode() >= 0x20 && chars[plain].unicode() < 0x80 &&
           chars[plain] != u'"' && chars[plain] != u'\\') {
        ++plain;
    }
    if (plain == n) {
        // The common case: printable ASCII, one byte each.
        const qsizetype at = out.size();
        out.resize(at + n);
        char* to = out.data() + at;
        for (qsizetype i = 0; i < n; ++i) to[i] = char(chars[i].unicode());
    } else {
        for (const char c : s.toUtf8()) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (uchar(c) < 0x20) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uchar(c)));
                        out += escaped;
                    } else {
                        out += c;
                    }
            }
        }
    }
    out += '"';
}

void writeJson(QByteArray& out, const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            out += "null";
            break;
        case QJsonValue::Bool:
            out += v.toBool() ? "true" : "false";
            break;
        case QJsonValue::Double: {
            // Whole numbers as integers, the rest as the shortest form that reads back.
            constexpr qint64 none = std::numeric_limits<qint64>::min();
            const qint64 whole = v.toInteger(none);
            if (whole != none) {
                out += QByteArray::number(whole);
            } else if (std::isfinite(v.toDouble())) {
                out += QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
            } else {
                out += "null";
            }
            break;
        }
        case QJsonValue::String:
            writeString(out, v.toString());
            break;
        case QJsonValue::Array: {
            out += '[';
            bool first = true;
            for (const QJsonValue& item : v.toArray()) {
                if (!first) out += ',';
                first = false;
                writeJson(out, item);
            }
            out += ']';
            break;
        }
        case QJsonValue::Object: {
            out += '{';
            const QJsonObject o = v.toObject();
            for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
                if (it != o.constBegin()) out += ',';
                writeString(out, it.key());
                out += ':';
                writeJson(out, it.value());
            }
            out += '}';
            break;
        }
    }
}

}  // namespace

HttpAnswer HttpAnswer::json(const QJsonValue& value, int status) {
    HttpAnswer a;
    a.status = status;
    writeJson(a.body, value);
    a.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    return a;
}

HttpAnswer HttpAnswer::text(const QByteArray& body, int status, const QByteArray& contentType) {
    HttpAnswer a;
    a.status = status;
    a.body = body;
    a.headers.append({QByteArray("Content-Type"), contentType});
    return a;
}

void HttpExchange::respond(const HttpAnswer& answer) {
    if (!isOpen()) return;
    _done = true;
    if (_cut) {
        _socket->write(statusLine(answer.status) + headerBlock(answer.headers) +
                       "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" +
                       answer.body.left(answer.body.size() / 2));
        _socket->flush();
        _socket->abort();
        return;
    }
    _socket->write(statusLine(answer.status) + headerBlock(answer.headers) +
                   "Content-Length: " + QByteArray::number(answer.body.size()) +
                   "\r\nConnection: close\r\n\r\n" + answer.body);
    _socket->disconnectFromHost();
}

void HttpExchange::beginStream(int status, const HeaderList& headers) {
    if (!isOpen() || _streaming) return;
    _streaming = true;
    _socket->write(statusLine(status) + headerBlock(headers) + "Connection: close\r\n\r\n");
    _socket->flush();
    if (_cut) {
        _done = true;
        _socket->abort();
    }
}

void HttpExchange::write(const QByteArray& chunk) {
    if (!isOpen() || !_streaming) return;
    _socket->write(chunk);
    _socket->flush();
}

void HttpExchange::close() {
    if (!isOpen()) return;
    _done = true;
    _socket->disconnectFromHost();
}

HttpDouble::HttpDouble(QObject* parent, quint16 port) : QAbstractHttpServer(parent) {
    _port = listen(QHostAddress::LocalHost, port);
}

HttpDouble::HttpDouble(const QSslConfiguration& tls, QObject* parent)
    : QAbstractHttpServer(parent) {
    sslSetup(tls);
    _port = listen(QHostAddress::LocalHost, 0);
}

QUrl HttpDouble::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port));
}

void HttpDouble::on(const QByteArray& method, const QString& path, const HttpAnswer& answer) {
    _routes[{method, path}].standing = answer;
}

void HttpDouble::enqueue(const QByteArray& method, const QString& path, const HttpAnswer& answer) {
    _routes[{method, path}].queued.push_back(answer);
}

void HttpDouble::handle(const QByteArray& method, const QString& path,
                        std::function<void(const ExchangePtr&)> handler) {
    _routes[{method, path}].handler = std::move(handler);
}

void HttpDouble::hold(const QByteArray& method, const QString& path) {
    _routes[{method, path}].holding = true;
}

void HttpDouble::release(const QByteArray& method, const QString& path) {
    Route& route = _routes[{method, path}];
    route.holding = false;
    auto waiting = std::move(route.waiting);
    route.waiting.clear();
    for (const auto& ex : waiting) answer(route, ex);
}

int HttpDouble::held(const QByteArray& method, const QString& path) const {
    const auto it = _routes.find({method, path});
    return it == _routes.end() ? 0 : int(it->second.waiting.size());
}

QList<HttpRecord> HttpDouble::requestsTo(const QByteArray& method, const QString& path) const {
    QList<HttpRecord> out;
    for (const auto& r : _requests) {
        if (r.method == method && r.path == path) out.append(r);
    }
    return out;
}

void HttpDouble::answer(Route& route, const ExchangePtr& ex) {
    if (route.handler) {
        route.handler(ex);
    } else if (!route.queued.empty()) {
        const HttpAnswer a = route.queued.front();
        route.queued.pop_front();
        ex->respond(a);
    } else if (route.standing) {
        ex->respond(*route.standing);
    } else {
        ex->respond(HttpAnswer::text("no answer scripted", 404));
    }
}

bool HttpDouble::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    HttpRecord record = recordOf(request);
    _requests.append(record);
    const Key key{record.method, record.path};
    auto ex = std::make_shared<HttpExchange>(std::move(record), socket);
    Q_EMIT received(key.first, key.second);
    switch (_faults ? _faults(ex->request()) : HttpFault::none) {
        case HttpFault::none:
            break;
        case HttpFault::serverError:
            ex->respond(HttpAnswer::json(
                QJsonObject{{"result", "error"}, {"msg", "Service unavailable"}}, 503));
            return true;
        case HttpFault::stall:
            _stalled.append(ex);
            return true;
        case HttpFault::cut:
            ex->cutShort();
            break;
    }
    auto it = _routes.find(key);
    if (it == _routes.end()) {
        if (_fallback) {
            _fallback(ex);
            return true;
        }
        ex->respond(HttpAnswer::text("not found", 404));
        return true;
    }
    if (it->second.holding) {
        it->second.waiting.push_back(ex);
    } else {
        answer(it->second, ex);
    }
    return true;
}

void HttpDouble::dropStalled() {
    for (const ExchangePtr& ex : std::as_const(_stalled)) ex->close();
    _stalled.clear();
}

void HttpDouble::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    socket->disconnectFromHost();
}

}  // namespace zendrel::test
