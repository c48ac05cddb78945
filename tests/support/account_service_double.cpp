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
        _streams.append(ex);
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
    if (const ExchangePtr ex = lastStream()) ex->write(bytes);
}

void AccountServiceDouble::closeStream() {
    if (const ExchangePtr ex = lastStream()) ex->close();
}

}  // namespace zendrel::test
