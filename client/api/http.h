#pragma once

#include "data/clock.h"
#include "data/errors.h"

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

// The most an answer may bring, by what it is: every request names its own, so
// no announced length makes the client set aside more than that.
// Manifests and small answers (a sign-in, an upload's address).
inline constexpr qint64 kSmallAnswerBytes = qint64(1) << 20;
// Pictures: the screens' avatars and the overlay's.
inline constexpr qint64 kPictureBytes = 5 * 1024 * 1024;
// Answers of the services: pages of messages, lists.
inline constexpr qint64 kServiceAnswerBytes = qint64(32) << 20;
// The chat state of a large realm, the longest answer there is. A network of
// 20,000 people, 2,000 channels and 50,000 unread answers 12.8 MB with every
// channel's subscribers (11.2 MB with a part of the large ones'): five times
// that leaves room for a larger one.
inline constexpr qint64 kRegisterAnswerBytes = qint64(64) << 20;
// The events of one poll. At its busiest (50 messages a second) that network's
// queue fills by about 29 KB a second, 17 MB in the 10 minutes a server keeps
// a queue nobody polls: about twice that.
inline constexpr qint64 kEventsAnswerBytes = qint64(32) << 20;

// An answer longer than its request takes: refused before it is read.
class AnswerTooLong : public FormatError {
public:
    using FormatError::FormatError;
};

// Waits for the whole answer of a started request and takes the reply over (it is
// deleted when done). timeoutMs > 0 bounds the wait on the clock: the late request
// is aborted and TimeoutError thrown. A transport failure throws NetworkError; an
// HTTP error status is an answer, not a failure. A body longer than maxBytes,
// announced or arriving, aborts the request and throws AnswerTooLong; at most
// maxBytes are set aside for it ahead. arriving, when given, hears the announced
// length and the bytes in so far: once as the headers come, then after each
// piece, while a length was announced.
QCoro::Task<HttpResponse> awaitReply(
    Clock& clock, QNetworkReply* reply, qint64 timeoutMs, qint64 maxBytes,
    std::function<void(qint64 received, qint64 length)> arriving = {});

}  // namespace zendrel
