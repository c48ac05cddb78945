#pragma once

#include "support/http_double.h"

#include <QList>

namespace zendrel::test {

// The account and voice services on 127.0.0.1, on one port: the session login
// (a new session value per login), scripted routes and recorded requests of
// HttpDouble, and the live stream, which a test feeds, closes or refuses.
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
    ExchangePtr lastStream() const { return _streams.isEmpty() ? nullptr : _streams.last(); }
    bool streamOpen() const { return lastStream() && lastStream()->isOpen(); }
    // Writes to, or ends, the last open stream.
    void feed(const QByteArray& bytes);
    void closeStream();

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
    QList<ExchangePtr> _streams;
    QList<QString> _targets;
};

}  // namespace zendrel::test
