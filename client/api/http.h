#pragma once

#include "data/clock.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QCoroTask>

namespace zendrel {

// A complete HTTP answer, whatever its status.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // The first header of that name, any case; null when absent.
    QByteArray header(const QByteArray& name) const;
};

// A request that never follows a redirect and has no transfer time-out of Qt's own.
QNetworkRequest makeRequest(const QUrl& url);

// Waits for the whole answer of a started request and takes the reply over (it is
// deleted when done). timeoutMs > 0 bounds the wait on the clock: the late request
// is aborted and TimeoutError thrown. A transport failure throws NetworkError; an
// HTTP error status is an answer, not a failure.
QCoro::Task<HttpResponse> awaitReply(Clock& clock, QNetworkReply* reply, qint64 timeoutMs);

}  // namespace zendrel
