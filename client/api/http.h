#pragma once

#include "data/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <coroutine>
#include <functional>
#include <memory>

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

// co_await: waits for news of a reply, its end or (with Until::News) also its
// headers and each new piece of its body, for at most timeoutMs on the clock
// (none when 0); answers true when the time ran out first. The waiting code
// resumes on a later turn of the event loop, never inside one of the reply's
// own signals or its abort(): the code that runs on may drop the reply's
// manager and so delete the reply, which Qt does not allow from there. A
// reply destroyed under the wait (its manager went away) resumes it at once.
class ReplyWait {
public:
    enum class Until { Finished, News };

    ReplyWait(QNetworkReply* reply, Until until, Clock& clock, qint64 timeoutMs);

    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> h);
    bool await_resume();

private:
    // Shared by the copies the compiler may make of the awaiter; released
    // with the last one.
    struct State;
    std::shared_ptr<State> _state;
};

// Room an answer's body keeps after its end when its length was announced:
// allocated, not part of the body, of no set value. The fast JSON parser reads
// that far past the end and so reads such a body where it is, without a copy.
inline constexpr qsizetype kBodySlack = 64;

// Waits for the whole answer of a started request and takes the reply over (it is
// deleted when done). timeoutMs > 0 bounds the wait on the clock: the late request
// is aborted and TimeoutError thrown. A transport failure throws NetworkError; an
// HTTP error status is an answer, not a failure. announced, when given, hears the
// body's announced length as soon as the headers are in, once.
QCoro::Task<HttpResponse> awaitReply(Clock& clock, QNetworkReply* reply, qint64 timeoutMs,
                                     std::function<void(qint64 length)> announced = {});

}  // namespace zendrel
