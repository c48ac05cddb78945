#pragma once

#include "data/clock.h"
#include "support/http_double.h"
#include "support/virtual_clock.h"

#include <QList>

#include <memory>
#include <optional>

namespace zendrel::test {

// The account and voice services on 127.0.0.1, on one port: the session login
// (a new session value per login), scripted routes and recorded requests of
// HttpDouble, and the live stream, which a test feeds, closes or refuses. With
// a clock, open streams carry a keep-alive comment between events, as the
// service's do.
class AccountServiceDouble : public HttpDouble {
    Q_OBJECT
public:
    static inline const QString loginPath = QStringLiteral("/api/auth/zulip-call/login");
    static inline const QString streamPath = QStringLiteral("/api/rt/stream");

    explicit AccountServiceDouble(QObject* parent = nullptr, quint16 port = 0);

    // The value the last login handed out ("session-1", "session-2", ...) and
    // the Cookie header that carries it; empty before the first login.
    QByteArray session() const { return _session; }
    QByteArray cookie() const {
        return _session.isEmpty() ? QByteArray() : "bi_voice_session=" + _session;
    }
    // Login requests received so far.
    int logins() const { return int(requestsTo("POST", loginPath).size()); }

    // Further logins answer this status and set no cookie; acceptLogins restores them.
    void refuseLogins(int status = 403);
    void acceptLogins();
    // The Set-Cookie headers of a successful login, with {session} standing
    // for the new value. Default: one header "bi_voice_session={session}; Path=/; HttpOnly".
    void setLoginCookies(const QList<QByteArray>& headers) { _cookieHeaders = headers; }

    // The next count stream requests are answered with this status (a JSON
    // error body; a redirect goes to "/login") instead of a stream.
    void refuseStreams(int count, int status = 401);
    // Stream requests received so far, open or not.
    int streamRequests() const { return int(requestsTo("GET", streamPath).size()); }
    // The last stream that was opened, and whether it is still open.
    ExchangePtr lastStream() const { return _streams.isEmpty() ? nullptr : _streams.last().ex; }
    bool streamOpen() const { return lastStream() && lastStream()->isOpen(); }
    // Writes to, or ends, the last open stream.
    void feed(const QByteArray& bytes);
    void closeStream();
    // What every stream the double opens is sent first (a service's greeting);
    // none: nothing.
    void greetWith(std::function<QByteArray()> greeting) { _greeting = std::move(greeting); }
    // A stream begun by another handler (one origin for several services),
    // kept alive and counted as the double's own.
    void adoptStream(const ExchangePtr& ex);

    // The service writes a comment line to every open stream this often, so
    // that the client and the proxies between see a working connection.
    static constexpr qint64 keepAliveMs = 30 * 1000;
    // Keep-alives by that clock's time (none: no keep-alives, the default).
    // A test clock keeps the timer apart from the client's, which tests count.
    void useClock(Clock* clock);
    void useClock(TestClock* clock);
    // none: open streams stay silent between events (a stalled service).
    void setKeepAlive(std::optional<qint64> ms);
    // Keep-alive comments written so far, to every stream.
    int keepAlives() const { return _keepAlives; }

    // Every request's target as it came on the wire (path and query with their
    // percent-encoding kept), in arrival order.
    const QList<QString>& targets() const { return _targets; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    QByteArray _session;
    int _counter = 0;
    int _refuseLoginStatus = 0;
    QList<QByteArray> _cookieHeaders;
    int _streamRefusals = 0;
    int _streamRefusalStatus = 401;
    struct Stream {
        ExchangePtr ex;
        // The last bytes fed ended inside a line, which a comment must not split.
        bool midLine = false;
    };
    QList<Stream> _streams;
    QList<QString> _targets;
    std::function<QByteArray()> _greeting;
    std::function<std::unique_ptr<Timer>(qint64, std::function<void()>)> _startTimer;
    std::optional<qint64> _keepAliveMs = keepAliveMs;
    std::unique_ptr<Timer> _keepAlive;
    int _keepAlives = 0;
    void _restartKeepAlive();
    void _sendKeepAlives();
};

}  // namespace zendrel::test
