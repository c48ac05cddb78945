#include "support/account_service_double.h"

#include <QJsonObject>

namespace zendrel::test {

AccountServiceDouble::AccountServiceDouble(QObject* parent, quint16 port)
    : HttpDouble(parent, port) {
    _cookieHeaders = {"bi_voice_session={session}; Path=/; HttpOnly"};
    handle("POST", loginPath, [this](const ExchangePtr& ex) {
        if (_refuseLoginStatus) {
            ex->respond(HttpAnswer::json(QJsonObject{{"ok", false}}, _refuseLoginStatus));
            return;
        }
        _session = "session-" + QByteArray::number(++_counter);
        HttpAnswer answer = HttpAnswer::text("", 302).with("Location", "/");
        for (QByteArray header : _cookieHeaders) {
            answer.with("Set-Cookie", header.replace("{session}", _session));
        }
        ex->respond(answer);
    });
    handle("GET", streamPath, [this](const ExchangePtr& ex) {
        if (_streamRefusals > 0) {
            --_streamRefusals;
            HttpAnswer answer =
                HttpAnswer::json(QJsonObject{{"error", "not signed in"}}, _streamRefusalStatus);
            // A redirect points at the login page, as a lapsed session's would.
            if (_streamRefusalStatus / 100 == 3) answer.with("Location", "/login");
            ex->respond(answer);
            return;
        }
        ex->beginStream(200,
                        {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
        adoptStream(ex);
        if (_greeting) ex->write(_greeting());
    });
}

bool AccountServiceDouble::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    _targets.append(
        request.url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded));
    return HttpDouble::handleRequest(request, socket);
}

void AccountServiceDouble::refuseLogins(int status) {
    _refuseLoginStatus = status;
}

void AccountServiceDouble::acceptLogins() {
    _refuseLoginStatus = 0;
}

void AccountServiceDouble::refuseStreams(int count, int status) {
    _streamRefusals = count;
    _streamRefusalStatus = status;
}

void AccountServiceDouble::feed(const QByteArray& bytes) {
    if (_streams.isEmpty() || bytes.isEmpty()) return;
    Stream& last = _streams.last();
    last.ex->write(bytes);
    last.midLine = !bytes.endsWith('\n') && !bytes.endsWith('\r');
}

void AccountServiceDouble::adoptStream(const ExchangePtr& ex) {
    // Those closed since are let go; the last stays for lastStream().
    for (qsizetype i = _streams.size() - 1; i >= 0; --i) {
        if (!_streams.at(i).ex->isOpen()) _streams.removeAt(i);
    }
    _streams.append(Stream{ex});
}

void AccountServiceDouble::useClock(Clock* clock) {
    _startTimer = nullptr;
    if (clock) {
        _startTimer = [clock](qint64 ms, std::function<void()> fn) {
            return clock->repeating(ms, std::move(fn));
        };
    }
    _restartKeepAlive();
}

void AccountServiceDouble::useClock(TestClock* clock) {
    _startTimer = nullptr;
    if (clock) {
        _startTimer = [clock](qint64 ms, std::function<void()> fn) {
            return clock->startAside(ms, std::move(fn), true);
        };
    }
    _restartKeepAlive();
}

void AccountServiceDouble::setKeepAlive(std::optional<qint64> ms) {
    _keepAliveMs = ms;
    _restartKeepAlive();
}

void AccountServiceDouble::_restartKeepAlive() {
    _keepAlive.reset();
    if (_startTimer && _keepAliveMs) {
        _keepAlive = _startTimer(*_keepAliveMs, [this] { _sendKeepAlives(); });
    }
}

void AccountServiceDouble::_sendKeepAlives() {
    for (const Stream& s : std::as_const(_streams)) {
        if (!s.ex->isOpen() || s.midLine) continue;
        s.ex->write(": keep-alive\n");
        ++_keepAlives;
    }
}

void AccountServiceDouble::closeStream() {
    if (const ExchangePtr ex = lastStream()) ex->close();
}

}  // namespace zendrel::test
