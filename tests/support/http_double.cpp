/*
 * Answers HTTP requests on the loopback address from scripts a test sets up, and keeps a record of
 * what was asked. A request is recorded, announced through received(), given to the fault chooser
 * and the watcher, then matched by method and path to a route that answers it or holds it until
 * release() or drop(). The exchange writes status line, headers and body straight to the socket,
 * so it can also break an answer off halfway, keep it for later or stream it. Parsing helpers let
 * a test read forms, query parameters and JSON back from a record.
 */
#include "support/http_double.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zendrel::test {

namespace {

// The text becomes half of the route key, so scripts must use these exact uppercase spellings to
// match.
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

// The reason phrase is the same word for each code; clients go by the number.
QByteArray statusLine(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
}

// Keeps order and duplicates as given. The blank line that ends the head is left to the caller,
// which may still add fields of its own.
QByteArray headerBlock(const HeaderList& headers) {
    QByteArray out;
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    return out;
}

// Fields url-encoded as a form writes them: blanks as '+', which QUrlQuery
// leaves alone.
QUrlQuery formFields(QByteArray encoded) {
    // Must run before the parsing: a real plus arrives as %2B and is untouched here, so "a+b%2Bc"
    // becomes "a%20b%2Bc" and reads as "a b+c".
    encoded.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(encoded));
}

// QUrl::path() decodes percent escapes and leaves out the query, so a request for "/a%20b?x=1" is
// recorded, and routed, as "/a b".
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

// The first match wins, whatever its case. A missing header and an empty one both give an empty
// array.
QByteArray HttpRecord::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return {};
}

// Gives one view of both encodings. Multipart names and values are percent-encoded again first,
// because QUrlQuery takes encoded text and a raw '&', '=' or '%' in a value would be misread. File
// parts are included too, their bytes read as UTF-8.
QUrlQuery HttpRecord::form() const {
    if (const auto parts = multipart()) {
        QUrlQuery out;
        for (const FormPart& part : *parts) {
            out.addQueryItem(
                QString::fromUtf8(QUrl::toPercentEncoding(part.name)),
                QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(part.bytes))));
        }
        return out;
    }
    return formFields(body);
}

// Starts from the fully encoded query, so that an escaped plus is still distinct from a plus that
// stands for a blank.
QUrlQuery HttpRecord::params() const {
    return formFields(query.query(QUrl::FullyEncoded).toUtf8());
}

// Answers nullopt when the content type is not multipart or names no boundary. A multipart body
// that is malformed gives the parts read before the fault, possibly none.
std::optional<QList<FormPart>> HttpRecord::multipart() const {
    const QByteArray type = header("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (!type.trimmed().toLower().startsWith("multipart/form-data") || at < 0) return std::nullopt;
    // Skips the 9 characters of "boundary=", then cuts off later parameters and the optional
    // quotes.
    QByteArray boundary = type.mid(at + 9);
    if (const qsizetype end = boundary.indexOf(';'); end >= 0) boundary.truncate(end);
    boundary = boundary.trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"')) boundary = boundary.mid(1).chopped(1);
    const QByteArray delimiter = "--" + boundary;

    QList<FormPart> parts;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        // With boundary B and the body "--B", CRLF, a 40-character header line, an empty line,
        // "hi", CRLF, "--B--": pos goes to 3, then 5, headersEnd is 45 and next is 51, so the
        // bytes are the 51 - 45 - 4 = 2 characters at 49.
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--") break;  // the closing delimiter
        pos += 2;                             // CRLF after the delimiter
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
        // The CRLF before a delimiter belongs to the delimiter, so it is searched for together
        // with it and stays out of the part's bytes.
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        // A part without a header end, or without a delimiter after it, stops the parsing; the
        // parts before it are kept.
        if (headersEnd < 0 || next < 0 || headersEnd > next) break;
        FormPart part;
        for (const QByteArray& line : body.mid(pos, headersEnd - pos).split('\n')) {
            const QByteArray field = line.trimmed();
            const qsizetype colon = field.indexOf(':');
            if (colon < 0) continue;
            const QByteArray name = field.left(colon).trimmed().toLower();
            const QByteArray value = field.mid(colon + 1).trimmed();
            if (name == "content-type") part.contentType = value;
            if (name != "content-disposition") continue;
            for (const char* key : {"name=\"", "filename=\""}) {
                const qsizetype start = value.indexOf(key);
                // The text name=" also occurs inside filename=", where the character before it is
                // an 'e'. Asking for a blank or semicolon there keeps a file name from being taken
                // as the field name.
                if (start < 0 ||
                    (start > 0 && value.at(start - 1) != ' ' && value.at(start - 1) != ';')) {
                    continue;
                }
                const qsizetype from = start + qstrlen(key);
                const QString text =
                    QString::fromUtf8(value.mid(from, value.indexOf('"', from) - from));
                (qstrcmp(key, "name=\"") == 0 ? part.name : part.fileName) = text;
            }
        }
        part.bytes = body.mid(headersEnd + 4, next - headersEnd - 4);
        parts.append(part);
        // Steps over the CRLF only, so pos stands on the next delimiter as the loop expects.
        pos = next + 2;
    }
    return parts;
}

// Undefined stands for a body that does not parse, an empty one included.
QJsonValue HttpRecord::json() const {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) return doc.object();
    if (doc.isArray()) return doc.array();
    return QJsonValue::Undefined;
}

namespace {

// Compact JSON, as QJsonDocument writes it but several times quicker: a large
// realm's register answer runs to many megabytes. Written into a buffer that
// doubles as it fills, numbers without temporaries; the text is cut to its
// length once at the end.
class JsonWriter {
public:
    // Written into a buffer kept from answer to answer: growing a fresh one to
    // many megabytes, copy after copy into new pages, cost more than the writing.
    JsonWriter() : _out(scratch()) {}
    // Tests the buffer's size, not the length of the text. Doubling from 4096 reaches 64 MiB
    // exactly, which is kept; the next step, 128 MiB, is given up.
    ~JsonWriter() {
        // A rare huge answer does not keep its memory.
        if (_out.size() > 64 * 1024 * 1024) _out = QByteArray();
    }

    // A deep copy, so the answer stays intact when the next writer on this thread reuses the
    // buffer.
    QByteArray text() const { return QByteArray(_out.constData(), _at); }

    void value(const QJsonValue& v) {
        switch (v.type()) {
            case QJsonValue::Null:
            case QJsonValue::Undefined:
                put("null", 4);
                break;
            case QJsonValue::Bool:
                v.toBool() ? put("true", 4) : put("false", 5);
                break;
            case QJsonValue::Double: {
                // Whole numbers as integers, the rest as the shortest form that reads back.
                constexpr qint64 none = std::numeric_limits<qint64>::min();
                // The smallest qint64 marks "not a whole number": 3.0 gives 3 and is written as an
                // integer, 2.5 gives the marker and goes on as a double. The smallest qint64
                // itself also takes the double path.
                const qint64 whole = v.toInteger(none);
                if (whole != none) {
                    // Room for any qint64: at most 19 digits and a sign.
                    char* to = room(24);
                    _at = std::to_chars(to, to + 24, whole).ptr - _out.data();
                } else if (std::isfinite(v.toDouble())) {
                    const QByteArray text =
                        QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
                    put(text.constData(), text.size());
                } else {
                    // JSON has no spelling for infinity or NaN.
                    put("null", 4);
                }
                break;
            }
            case QJsonValue::String:
                string(v.toString());
                break;
            case QJsonValue::Array: {
                put('[');
                bool first = true;
                for (const QJsonValue& item : v.toArray()) {
                    if (!first) put(',');
                    first = false;
                    value(item);
                }
                put(']');
                break;
            }
            case QJsonValue::Object: {
                put('{');
                const QJsonObject o = v.toObject();
                for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
                    if (it != o.constBegin()) put(',');
                    string(it.key());
                    put(':');
                    value(it.value());
                }
                put('}');
                break;
            }
        }
    }

private:
    // Shared by the writers of one thread, so only one may be in use at a time; a second would
    // write over the first one's text.
    QByteArray& _out;
    // The length of the text so far. The size of _out only tells how much room there is, and bytes
    // past _at are leftovers.
    qsizetype _at = 0;

    static QByteArray& scratch() {
        static thread_local QByteArray buffer;
        return buffer;
    }

    // n bytes free at the end; the pointer to them.
    char* room(qsizetype n) {
        // Growing may move the buffer, so a pointer from an earlier call is invalid after this
        // one. A full buffer of 4096 bytes grows to 8192, or to _at + n if that is more.
        if (_at + n > _out.size())
            _out.resize(std::max({_out.size() * 2, _at + n, qsizetype(4096)}));
        return _out.data() + _at;
    }
    void put(char c) { *room(1) = c, ++_at; }
    void put(const char* text, qsizetype n) {
        std::memcpy(room(n), text, size_t(n));
        _at += n;
    }

    void string(const QString& s) {
        const QChar* chars = s.constData();
        const qsizetype n = s.size();
        // The common case, printable ASCII: one byte each.
        char* to = room(n + 2);
        *to++ = '"';
        qsizetype i = 0;
        for (; i < n; ++i) {
            const char16_t c = chars[i].unicode();
            if (c < 0x20 || c >= 0x80 || c == u'"' || c == u'\\') break;
            to[i] = char(c);
        }
        // _at has not moved during the loop, so a string that breaks off leaves nothing to undo:
        // the slow path writes over the bytes already copied.
        if (i == n) {
            to[n] = '"';
            _at += n + 2;
            return;
        }
        // Keeps the opening quote already written and starts the text again. For a"b the loop
        // stops at index 1, and a, the escaped quote and b are then put one by one.
        ++_at;
        for (const char c : s.toUtf8()) {
            switch (c) {
                case '"':
                    put("\\\"", 2);
                    break;
                case '\\':
                    put("\\\\", 2);
                    break;
                case '\n':
                    put("\\n", 2);
                    break;
                case '\r':
                    put("\\r", 2);
                    break;
                case '\t':
                    put("\\t", 2);
                    break;
                default:
                    // The cast matters where char is signed: bytes of multi-byte UTF-8 would be
                    // negative, and be escaped here instead of passing through unchanged.
                    if (uchar(c) < 0x20) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uchar(c)));
                        put(escaped, 6);
                    } else {
                        put(c);
                    }
            }
        }
        put('"');
    }
};

}  // namespace

HttpAnswer HttpAnswer::json(const QJsonValue& value, int status) {
    HttpAnswer a;
    a.status = status;
    JsonWriter writer;
    writer.value(value);
    a.body = writer.text();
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

// Does one of three things: keeps the answer for deliver(), sends half of it and breaks off, or
// sends it whole and closes.
void HttpExchange::respond(const HttpAnswer& answer) {
    if (!isOpen()) return;
    // Taking the flag down keeps just this answer. _done stays unset, since nothing has been sent
    // yet.
    if (std::exchange(_keep, false)) {
        _kept = answer;
        return;
    }
    _done = true;
    if (_cut) {
        // Announces the full length but sends half the body, so for 10 bytes the client gets 5 and
        // can tell that the answer is incomplete.
        _socket->write(statusLine(answer.status) + headerBlock(answer.headers) +
                       "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" +
                       answer.body.left(answer.body.size() / 2));
        // abort() discards what is still buffered, so the half must be handed to the system first.
        _socket->flush();
        _socket->abort();
        return;
    }
    _socket->write(statusLine(answer.status) + headerBlock(answer.headers) + "Content-Length: " +
                   QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n");
    // On its own: the socket keeps a shared copy of a body of many megabytes
    // instead of a joined one.
    _socket->write(answer.body);
    // Unlike abort(), this waits until the pending bytes are written.
    _socket->disconnectFromHost();
}

// The flag goes down first, or respond() would keep the answer again. If no answer was made yet, a
// later respond() goes straight out.
void HttpExchange::deliver() {
    _keep = false;
    if (const std::optional<HttpAnswer> kept = std::exchange(_kept, std::nullopt)) respond(*kept);
}

// Sends the head without a Content-Length, so the end of the connection marks the end of the body.
// A second call is ignored. A cut exchange breaks off right after the head, and keepAnswer() does
// not hold a stream back.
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

// Needs beginStream() first; otherwise the chunk is dropped. The flush sends each chunk on its own
// account instead of waiting for the event loop.
void HttpExchange::write(const QByteArray& chunk) {
    if (!isOpen() || !_streaming) return;
    _socket->write(chunk);
    _socket->flush();
}

// Ends a stream normally; before any answer, it closes the connection with nothing sent.
void HttpExchange::close() {
    if (!isOpen()) return;
    _done = true;
    _socket->disconnectFromHost();
}

HttpDouble::HttpDouble(QObject* parent, quint16 port) : QAbstractHttpServer(parent) {
    // Port 0 lets the system pick a free one, and listen() returns the port it got, or 0 when it
    // failed.
    _port = listen(QHostAddress::LocalHost, port);
}

HttpDouble::HttpDouble(const QSslConfiguration& tls, QObject* parent)
    : QAbstractHttpServer(parent) {
    // Has to come before listen(), which decides then whether the server speaks TLS.
    sslSetup(tls);
    _port = listen(QHostAddress::LocalHost, 0);
}

QUrl HttpDouble::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port));
}

// Replaces an earlier standing answer. It is used whenever the route has no handler and its queue
// is empty.
void HttpDouble::on(const QByteArray& method, const QString& path, const HttpAnswer& answer) {
    _routes[{method, path}].standing = answer;
}

// Queued answers serve one request each and go before the standing one: with A and B queued and C
// standing, requests get A, B, C, C.
void HttpDouble::enqueue(const QByteArray& method, const QString& path, const HttpAnswer& answer) {
    _routes[{method, path}].queued.push_back(answer);
}

// A handler takes over the route: queued and standing answers are not used while it is set.
void HttpDouble::handle(const QByteArray& method, const QString& path,
                        std::function<void(const ExchangePtr&)> handler) {
    _routes[{method, path}].handler = std::move(handler);
}

// Creates the route if there is none, so a path that is only held no longer reaches the fallback;
// unless something is scripted by then, its release answers 404.
void HttpDouble::hold(const QByteArray& method, const QString& path) {
    _routes[{method, path}].holding = true;
}

void HttpDouble::release(const QByteArray& method, const QString& path) {
    Route& route = _routes[{method, path}];
    route.holding = false;
    // The list is taken out before answering, so a handler that causes new waiting requests does
    // not change the list being walked.
    auto waiting = std::move(route.waiting);
    route.waiting.clear();
    for (const auto& ex : waiting) answer(route, ex);
}

// Answers the waiting requests as scripted, but cut short. Holding is not lifted, so later
// requests on a held route wait again.
void HttpDouble::drop(const QByteArray& method, const QString& path) {
    Route& route = _routes[{method, path}];
    const auto waiting = std::move(route.waiting);
    route.waiting.clear();
    // Broken off halfway: closed before any answer, the client would send
    // the request again.
    for (const auto& ex : waiting) {
        ex->cutShort();
        answer(route, ex);
    }
}

int HttpDouble::held(const QByteArray& method, const QString& path) const {
    // Looks up with find() because indexing would create a route, and an existing route keeps
    // requests from the fallback.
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
    // Recorded before a fault is chosen, so requestsTo() also counts requests that are stalled or
    // refused.
    _requests.append(record);
    const Key key{record.method, record.path};
    auto ex = std::make_shared<HttpExchange>(std::move(record), socket);
    // Comes before the route lookup, so a directly connected slot can still script the answer to
    // this very request.
    Q_EMIT received(key.first, key.second);
    // A server error or a stall returns early: the watcher does not see it and no queued answer is
    // used up. A cut or late request goes on through its route, and only the sending of its answer
    // changes.
    switch (_faults ? _faults(ex->request()) : HttpFault::none) {
        case HttpFault::none:
            break;
        case HttpFault::serverError:
            ex->respond(HttpAnswer::json(
                QJsonObject{{"result", "error"}, {"msg", "Service unavailable"}}, 503));
            return true;
        case HttpFault::stall:
            // The list keeps the exchange until dropStalled(), and the client waits meanwhile.
            _stalled.append(ex);
            return true;
        case HttpFault::cut:
            ex->cutShort();
            break;
        case HttpFault::late:
            ex->keepAnswer();
            _late.append(ex);
            break;
    }
    if (_watcher) _watcher(ex);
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

// The clients see their connection end without an answer.
void HttpDouble::dropStalled() {
    for (const ExchangePtr& ex : std::as_const(_stalled)) ex->close();
    _stalled.clear();
}

void HttpDouble::deliverLate() {
    // Emptied before delivering, so requests that turn late meanwhile wait for the next call.
    const QList<ExchangePtr> late = std::exchange(_late, {});
    for (const ExchangePtr& ex : late) ex->deliver();
}

// Closes without an answer. handleRequest() returns true on each path, answering unknown routes
// itself.
void HttpDouble::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    socket->disconnectFromHost();
}

}  // namespace zendrel::test
