#include "api/http.h"

#include "data/errors.h"

#include <QPointer>

#include <coroutine>
#include <memory>

namespace zendrel {

namespace {

// Resumes when the reply finishes or is destroyed under us (its manager went away).
class FinishedAwaiter {
public:
    explicit FinishedAwaiter(QNetworkReply* reply) : _reply(reply) {}
    bool await_ready() const { return !_reply || _reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> h) {
        auto resumed = std::make_shared<bool>(false);
        auto resume = [h, resumed] {
            if (*resumed) return;
            *resumed = true;
            h.resume();
        };
        _finished = QObject::connect(_reply, &QNetworkReply::finished, _reply, resume);
        _destroyed = QObject::connect(_reply, &QObject::destroyed, resume);
    }
    void await_resume() {
        QObject::disconnect(_finished);
        QObject::disconnect(_destroyed);
    }

private:
    QPointer<QNetworkReply> _reply;
    QMetaObject::Connection _finished;
    QMetaObject::Connection _destroyed;
};

}  // namespace

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return {};
}

QNetworkRequest makeRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0);
    return request;
}

QCoro::Task<HttpResponse> awaitReply(Clock& clock, QNetworkReply* reply, qint64 timeoutMs) {
    QPointer<QNetworkReply> guard(reply);
    bool timedOut = false;
    std::unique_ptr<Timer> timer;
    if (timeoutMs > 0) {
        timer = clock.singleShot(timeoutMs, [guard, &timedOut] {
            timedOut = true;
            if (guard) guard->abort();
        });
    }
    co_await FinishedAwaiter(reply);
    timer.reset();
    if (!guard) throw NetworkError(QStringLiteral("the request was cancelled"));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        guard.data(), [](QNetworkReply* r) { r->deleteLater(); });
    if (timedOut) {
        throw TimeoutError(QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000.0));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP answer at all (refused, unknown host), or the connection broke
    // mid-answer. Error codes from 100 up are HTTP statuses and proxies: answers.
    const int error = reply->error();
    if (!status.isValid() || (error > 0 && error < 100)) {
        throw NetworkError(reply->errorString());
    }
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    co_return response;
}

}  // namespace zendrel
