#include "api/http.h"

#include "data/errors.h"
#include "data/heap.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace zendrel {

namespace {

// A body announced this large has its room mapped ahead of its bytes, this
// much first; smaller ones come from memory the heap already holds.
constexpr qint64 kFirstMappedStep = qint64(1) << 20;
// A body this large is taken into large pages.
constexpr qint64 kLargeBody = qint64(4) << 20;

// The coroutine waiting on a ReplyWait; resumed once at most.
struct Resumer {
    std::coroutine_handle<> handle;
    bool over = false;

    void resume() {
        if (over) return;
        over = true;
        handle.resume();
    }
};

}  // namespace

struct ReplyWait::State {
    QPointer<QNetworkReply> reply;
    Until until;
    Clock& clock;
    qint64 timeoutMs;
    std::shared_ptr<Resumer> resumer;
    std::vector<QMetaObject::Connection> connections;
    std::unique_ptr<Timer> timer;
    bool expired = false;

    State(QNetworkReply* r, Until u, Clock& c, qint64 ms)
        : reply(r), until(u), clock(c), timeoutMs(ms) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Dropped while waiting (its coroutine was destroyed): a resume still
    // queued must find nothing to resume.
    ~State() { release(); }

    void resumeLater() {
        const std::weak_ptr<Resumer> weak = resumer;
        QMetaObject::invokeMethod(
            reply.data(),
            [weak] {
                if (const auto r = weak.lock()) r->resume();
            },
            Qt::QueuedConnection);
    }

    void release() {
        for (const auto& c : connections) QObject::disconnect(c);
        connections.clear();
        timer.reset();
        if (resumer) resumer->over = true;
    }
};

ReplyWait::ReplyWait(QNetworkReply* reply, Until until, Clock& clock, qint64 timeoutMs)
    : _state(std::make_shared<State>(reply, until, clock, timeoutMs)) {}

bool ReplyWait::await_ready() const {
    const QNetworkReply* reply = _state->reply.data();
    if (!reply || reply->isFinished()) return true;
    return _state->until == Until::News && reply->bytesAvailable() > 0;
}

void ReplyWait::await_suspend(std::coroutine_handle<> h) {
    State* const s = _state.get();
    s->resumer = std::make_shared<Resumer>(Resumer{h});
    QNetworkReply* const reply = s->reply.data();
    const auto later = [s] { s->resumeLater(); };
    s->connections.push_back(QObject::connect(reply, &QNetworkReply::finished, reply, later));
    if (s->until == Until::News) {
        s->connections.push_back(
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, later));
        s->connections.push_back(QObject::connect(reply, &QIODevice::readyRead, reply, later));
    }
    s->connections.push_back(QObject::connect(reply, &QObject::destroyed,
                                              [resumer = s->resumer] { resumer->resume(); }));
    if (s->timeoutMs > 0) {
        s->timer = s->clock.singleShot(s->timeoutMs, [s] {
            if (s->resumer->over || !s->reply || s->reply->isFinished()) return;
            s->expired = true;
            s->resumeLater();
        });
    }
}

bool ReplyWait::await_resume() {
    State& s = *_state;
    // News that came after the time ran out, but before the waiting code went
    // on, is news: a keep-alive read by then is no silence.
    if (s.expired && s.reply &&
        (s.reply->isFinished() || (s.until == Until::News && s.reply->bytesAvailable() > 0)))
        s.expired = false;
    s.release();
    return s.expired;
}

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

QCoro::Task<HttpResponse> awaitReply(Clock& clock, QNetworkReply* reply, qint64 timeoutMs,
                                     qint64 maxBytes,
                                     std::function<void(qint64 received, qint64 length)> arriving) {
    QPointer<QNetworkReply> guard(reply);
    // The body is taken as it comes, into room for all of it once its length
    // is known: copying a large answer in one go after its end, into fresh
    // memory, held the window for as long as the download took.
    struct Taking {
        QByteArray body;
        // Over the body's room; taken back before the room goes (declared
        // after the body, so also when the body goes with this).
        LargePageAdvice largePages;
        qint64 length = 0;  // announced; 0 when not
        qint64 mapped = 0;  // how much of the room for it is mapped
        bool tooLong = false;
        std::function<void(qint64, qint64)> arriving;
    };
    auto t = std::make_shared<Taking>();
    t->arriving = std::move(arriving);
    // Called from the reply's own signals: abort() only reports the end, and
    // the wait resumes on a later turn.
    const auto refuse = [reply, t] {
        t->tooLong = true;
        reply->abort();
    };
    const auto take = [reply, t, maxBytes, refuse] {
        if (t->tooLong) return;
        const qint64 waiting = reply->bytesAvailable();
        if (waiting <= 0) return;
        const qsizetype at = t->body.size();
        if (at + waiting > maxBytes) return refuse();
        // A body that outgrows its room moves, and the old room is freed.
        if (waiting >= t->body.data_ptr().freeSpaceAtEnd()) t->largePages.release();
        try {
            t->body.resize(at + waiting);
        } catch (const std::bad_alloc&) {
            return refuse();
        }
        // The room's pages are mapped ahead of the bytes, in steps that double:
        // bytes taken into fresh pages faulted them in one at a time, which
        // took longer than the taking.
        const qint64 room = t->body.size() + t->body.data_ptr().freeSpaceAtEnd();
        if (t->length >= kFirstMappedStep && at + waiting > t->mapped && t->mapped < room) {
            const qint64 upTo =
                std::min(room, std::max({at + waiting, 2 * t->mapped, kFirstMappedStep}));
            if (t->mapped == 0 && room >= kLargeBody)
                t->largePages = preferLargePages(t->body.data(), size_t(room));
            mapPagesNow(t->body.data() + t->mapped, size_t(upTo - t->mapped));
            t->mapped = upTo;
        }
        const qint64 got = reply->read(t->body.data() + at, waiting);
        t->body.resize(at + std::max<qint64>(got, 0));
        if (t->length > 0 && t->arriving) t->arriving(t->body.size(), t->length);
    };
    const QMetaObject::Connection sized = QObject::connect(
        reply, &QNetworkReply::metaDataChanged, reply, [reply, t, maxBytes, refuse] {
            if (t->length > 0 || t->tooLong) return;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (length <= 0) return;
            if (length > maxBytes) return refuse();
            t->length = length;
            // Only room: a length that no bytes follow costs address space, not memory.
            // Where even that is short, the body grows as it comes.
            try {
                if (t->body.capacity() < length + kBodySlack) t->body.reserve(length + kBodySlack);
            } catch (const std::bad_alloc&) {
            }
            if (t->arriving) t->arriving(t->body.size(), length);
        });
    const QMetaObject::Connection taking =
        QObject::connect(reply, &QIODevice::readyRead, reply, take);
    const bool timedOut = co_await ReplyWait(reply, ReplyWait::Until::Finished, clock, timeoutMs);
    QObject::disconnect(sized);
    QObject::disconnect(taking);
    if (!guard) throw NetworkError(QStringLiteral("the request was cancelled"));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        guard.data(), [](QNetworkReply* r) { r->deleteLater(); });
    if (timedOut) {
        // Ended here, on a turn of its own and with nobody listening: abort()
        // reports the end at once, and the caller may drop the manager after.
        reply->abort();
        throw TimeoutError(QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000.0));
    }
    const auto tooLong = [&] {
        return AnswerTooLong(QStringLiteral("the answer is longer than %1 bytes").arg(maxBytes));
    };
    if (t->tooLong) throw tooLong();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP answer at all (refused, unknown host), or the connection broke
    // mid-answer. Error codes from 100 up are HTTP statuses and proxies: answers.
    const int error = reply->error();
    if (!status.isValid() || (error > 0 && error < 100)) {
        throw NetworkError(reply->errorString());
    }
    HttpResponse response;
    response.status = status.toInt();
    take();
    if (t->tooLong) throw tooLong();
    // Its pages are all mapped by now: the advice has done its work, and the
    // body goes where this cannot see it freed.
    t->largePages.release();
    response.body = std::move(t->body);
    response.headers = reply->rawHeaderPairs();
    co_return response;
}

}  // namespace zendrel
