#include "desktop/updater.h"

#include "api/http.h"
#include "config.h"
#include "data/app_log.h"
#include "data/clock.h"
#include "data/errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>

#include <QCoroFuture>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace zendrel {

namespace {

const QString _tag = QStringLiteral("update");

// A failure of a check, shown as it stands.
class UpdateFailure : public Failure {
public:
    using Failure::Failure;
};

QString stalledText() {
    return QStringLiteral("the download stalled for %1 s")
        .arg(WindowsUpdater::downloadIdleMs / 1000);
}

QString _errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A JSON value in its text form: texts as they stand, others as JSON.
QString _textForm(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Undefined:
        case QJsonValue::Null:
            return {};
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const double d = v.toDouble();
            if (d == std::trunc(d) && std::abs(d) < 1e15) return QString::number(qint64(d));
            return QString::number(d);
        }
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

// The folder for installers: ours alone, never a link, mode 0700.
void _prepareFolder(const QString& folder) {
    const QFileInfo info(folder);
    QDir().mkpath(info.absolutePath());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        throw UpdateFailure(QStringLiteral("couldn't make the update folder: ") + _errnoText());
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        throw UpdateFailure(QStringLiteral("the update folder isn't ours: ") + folder);
    }
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        throw UpdateFailure(QStringLiteral("couldn't protect the update folder: ") + _errnoText());
    }
}

void _remove(const QString& path) {
    ::unlink(QFile::encodeName(path).constData());
}

// A file opened by descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0) ::close(_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    int get() const { return _fd; }
    bool ok() const { return _fd >= 0; }
    void reset() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }

private:
    int _fd;
};

bool _writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Feeds the first size bytes of the file open as fd to digest, on a pooled
// thread: an installer of many megabytes takes a while. Answers how many it
// read: size, or less when the file could not be read so far.
QCoro::Task<qint64> _hashPart(int fd, qint64 size, std::shared_ptr<QCryptographicHash> digest) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) co_return 0;
    auto promise = std::make_shared<QPromise<qint64>>();
    QFuture<qint64> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, own, size, digest] {
        const Fd file(own);
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        qint64 at = 0;
        while (at < size) {
            const ssize_t n =
                ::pread(file.get(), buffer.data(),
                        size_t(std::min<qint64>(buffer.size(), size - at)), off_t(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            digest->addData(QByteArrayView(buffer.constData(), n));
            at += n;
        }
        promise->addResult(at);
        promise->finish();
    });
    co_return co_await future;
}

}  // namespace

// ---- Updater -------------------------------------------------------------------------------

QCoro::Task<> Updater::check(QString, bool, bool) {
    co_return;
}

// ---- Rules -----------------------------------------------------------------------------------

QString installerFileName(const QString& versionName) {
    QString kept;
    for (const QChar c : versionName) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
            u == '.') {
            kept.append(c);
        }
    }
    // A name of dots alone would still be a plain file name after the prefix.
    return QStringLiteral("Zendrel-Setup-") + kept + QStringLiteral(".run");
}

std::optional<QString> spawnDetached(const QString& program, const QStringList& arguments,
                                     int descriptor) {
    std::vector<QByteArray> texts{QFile::encodeName(program)};
    for (const QString& a : arguments) texts.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // A descriptor given onto itself loses close-on-exec in the child only.
    if (descriptor >= 0) ::posix_spawn_file_actions_adddup2(&actions, descriptor, descriptor);
    // Its own session, no signal blocked or ignored as ours may be.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int failed =
        ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return QString::fromLocal8Bit(std::strerror(failed));
    // Waited for aside, so that an ended installer does not linger unreaped.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

bool updateUrlAllowed(const QUrl& url, const QString& domain) {
    if (!url.isValid() || url.scheme() != QLatin1String("https") || domain.isEmpty()) return false;
    const QString host = url.host().toLower();
    const QString d = domain.toLower();
    return host == d || host.endsWith(u'.' + d);
}

std::optional<ContentRange> readContentRange(const QByteArray& header) {
    // "bytes first-last/total", total "*" when unknown.
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*bytes\s+([0-9]{1,15})-([0-9]{1,15})/([0-9]{1,15}|\*)\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(header));
    if (!m.hasMatch()) return std::nullopt;
    ContentRange range;
    range.first = m.captured(1).toLongLong();
    range.last = m.captured(2).toLongLong();
    range.total = m.captured(3) == u"*" ? -1 : m.captured(3).toLongLong();
    if (range.last < range.first || (range.total >= 0 && range.total <= range.last))
        return std::nullopt;
    return range;
}

std::optional<qint64> readUnsatisfiedRange(const QByteArray& header) {
    static const QRegularExpression form(QStringLiteral(R"(^\s*bytes\s+\*/([0-9]{1,15})\s*$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(header));
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toLongLong();
}

std::optional<double> nextProgress(double current, qint64 received, qint64 expected) {
    if (expected < 1) return std::nullopt;
    const double p = double(received) / double(expected);
    if (p - current >= 0.01 || p >= 1) {
        const double clamped = std::clamp(p, 0.0, 1.0);
        if (clamped == current) return std::nullopt;
        return clamped;
    }
    return std::nullopt;
}

UpdaterOptions UpdaterOptions::defaults() {
    UpdaterOptions o;
    o.feedUrl = siteBase + QStringLiteral("/app/linux/latest.json");
    o.siteDomain = QUrl(siteBase).host();
    o.folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
               QStringLiteral("/zendrel-update");
    return o;
}

// ---- WindowsUpdater --------------------------------------------------------------------------

WindowsUpdater::WindowsUpdater(Clock& clock, UpdaterOptions options, QObject* parent)
    : Updater(parent),
      buildNumber(appBuild),
      _clock(clock),
      _options(std::move(options)),
      _http(new QNetworkAccessManager(this)) {
    if (!_options.detached) _options.detached = spawnDetached;
}

WindowsUpdater::~WindowsUpdater() {
    dispose();
}

void WindowsUpdater::dispose() {
    _startTimer.reset();
    _interval.reset();
    _retry.reset();
}

void WindowsUpdater::_timedCheck(const QString& reason) {
    check(reason);
}

void WindowsUpdater::start() {
    if (!enabled) {
        state = UpdateState::off;
        Q_EMIT changed();
        return;
    }
    _startTimer =
        _clock.singleShot(startDelayMs, [this] { _timedCheck(QStringLiteral("startup")); });
    _interval = _clock.repeating(intervalMs, [this] { _timedCheck(QStringLiteral("interval")); });
}

void WindowsUpdater::resumed() {
    if (!enabled) return;
    _startTimer =
        _clock.singleShot(resumeDelayMs, [this] { _timedCheck(QStringLiteral("resume")); });
}

void WindowsUpdater::repair() {
    check(QStringLiteral("repair"), true, true);
}

QNetworkRequest WindowsUpdater::_request(const QUrl& url) const {
    QUrl target = url;
    const QString host = url.host();
    std::optional<QString> address;
    if (_options.resolve) address = _options.resolve(host);
    if (address) target.setHost(*address);
    QNetworkRequest request = makeRequest(target);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (address) {
        // Connect to the mapped address but speak to, and check, the named host.
        request.setPeerVerifyName(host);
        request.setRawHeader("Host", url.authority(QUrl::FullyEncoded).toUtf8());
    }
    if (!_options.trusted.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(_options.trusted);
        request.setSslConfiguration(ssl);
    }
    return request;
}

void WindowsUpdater::_fail(const QString& reason, const QString& text) {
    logWarn(_tag, QStringLiteral("check failed (%1): %2").arg(reason, text));
    state = UpdateState::failed;
    error = text;
    Q_EMIT changed();
    _retry = _clock.singleShot(retryMs, [this] { _timedCheck(QStringLiteral("retry")); });
}

UpdateFeed readUpdateFeed(const QByteArray& body, qint64 buildNumber) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Qt reads only objects and arrays at the top; a lone value is
        // still JSON, just not a manifest.
        QJsonParseError wrappedError{};
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]", &wrappedError);
        if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1) {
            throw UpdateFailure(QStringLiteral("the update feed is not JSON"));
        }
        throw UpdateFailure(parseError.errorString());
    }
    if (!doc.isObject()) throw UpdateFailure(QStringLiteral("the update feed is not JSON"));
    UpdateFeed feed;
    feed.manifest = doc.object();
    const QJsonValue codeValue = feed.manifest.value(QStringLiteral("versionCode"));
    if (codeValue.isDouble()) {
        const double d = codeValue.toDouble();
        feed.versionCode =
            std::abs(d) < 9e15 ? qint64(std::trunc(d)) : (d < 0 ? -1 : buildNumber + 1LL);
    } else if (!codeValue.isUndefined() && !codeValue.isNull()) {
        throw UpdateFailure(QStringLiteral("the update feed's versionCode is not a number"));
    }
    feed.versionName = _textForm(feed.manifest.value(QStringLiteral("versionName")));
    feed.notes = _textForm(feed.manifest.value(QStringLiteral("notes")));
    return feed;
}

UpdateDownload readUpdateDownload(const QJsonObject& manifest, const QString& siteDomain) {
    const QString urlText = manifest.value(QStringLiteral("url")).toString();
    UpdateDownload d;
    d.url = QUrl(urlText, QUrl::StrictMode);
    if (!updateUrlAllowed(d.url, siteDomain)) {
        throw UpdateFailure(QStringLiteral("the update is not on our site: ") + urlText);
    }
    d.sha256 = manifest.value(QStringLiteral("sha256")).toString().toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex.match(d.sha256).hasMatch())
        throw UpdateFailure(QStringLiteral("the update has no checksum"));
    return d;
}

QCoro::Task<> WindowsUpdater::check(QString reason, bool manual, bool again) {
    // 1, 2.
    if (!enabled || state == UpdateState::downloading || state == UpdateState::ready) co_return;
    const qint64 now = _clock.monotonicMs();
    if (!manual && _lastCheck && now - *_lastCheck < throttleMs) co_return;
    // 3.
    _lastCheck = now;
    _retry.reset();
    state = UpdateState::checking;
    error.reset();
    Q_EMIT changed();

    QPointer<WindowsUpdater> self(this);
    const std::weak_ptr<const void> clockLife = _clock.lifetime();
    QString failure;
    try {
        // 4.
        QNetworkReply* reply = _http->get(_request(QUrl(_options.feedUrl)));
        const HttpResponse response =
            co_await awaitReply(_clock, reply, feedTimeoutMs, kSmallAnswerBytes);
        if (!self || clockLife.expired()) co_return;
        if (response.status != 200) {
            throw UpdateFailure(QStringLiteral("the update feed answered %1").arg(response.status));
        }
        // 5, 6.
        const UpdateFeed feed = readUpdateFeed(response.body, buildNumber);
        const qint64 code = feed.versionCode;
        const QJsonObject& manifest = feed.manifest;
        versionName = feed.versionName;
        notes = feed.notes;
        // 7.
        if (code < buildNumber || (code == buildNumber && !again)) {
            logInfo(_tag, QStringLiteral("checked (%1): %2 is current").arg(reason, *versionName));
            state = UpdateState::current;
            Q_EMIT changed();
            co_return;
        }
        // 8.
        logInfo(_tag, QStringLiteral("checked (%1): %2 is out").arg(reason, *versionName));
        co_await _download(manifest);
        co_return;
    } catch (const UpdateFailure& e) {
        failure = e.message();
    } catch (const Failure& e) {
        failure = e.text();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // 9.
    if (!self || clockLife.expired()) co_return;
    _fail(reason, failure);
}

QCoro::Task<> WindowsUpdater::_download(QJsonObject manifest) {
    QPointer<WindowsUpdater> self(this);
    const std::weak_ptr<const void> clockLife = _clock.lifetime();
    const auto gone = [&] { return !self || clockLife.expired(); };
    // 1, 2: nothing is fetched for an address or checksum that breaks the rules.
    const UpdateDownload download = readUpdateDownload(manifest, _options.siteDomain);
    const QUrl& url = download.url;
    const QString& sha = download.sha256;
    // 3.
    state = UpdateState::downloading;
    progress = 0;
    Q_EMIT changed();
    // 4. The file is written under a name that cannot be run and gets its
    // real name, executable, only once its digest matched. The part is named
    // after the checksum it is meant to have: only a part of the very same
    // installer is taken up again; any other is let go.
    _prepareFolder(_options.folder);
    const QDir folder(_options.folder);
    const QString finalPath =
        folder.absoluteFilePath(installerFileName(versionName.value_or(QString())));
    const QString partName = QFileInfo(finalPath).fileName() + u'.' + sha + QStringLiteral(".part");
    const QString partPath = folder.absoluteFilePath(partName);
    const QStringList parts =
        folder.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& other : parts) {
        if (other != partName) _remove(folder.absoluteFilePath(other));
    }
    // The manifest says how long the installer is; the download brings no
    // more than that (nor than the answer's own length). However slow, it
    // goes on while bytes come, and a later try takes up where it stopped.
    const double said = manifest.value(QStringLiteral("size")).toDouble();
    const qint64 manifestSize = said >= 1 && said < 9e15 ? qint64(said) : 0;
    const auto tooLongText = [](qint64 limit) {
        return QStringLiteral("the download is longer than the update's %1 bytes").arg(limit);
    };

    // 7 (what an earlier try left). A part of our own is read again into the
    // digest, away from the window; anything odd about it starts afresh.
    Fd file(::open(QFile::encodeName(partPath).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    auto digest = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    qint64 have = 0;
    if (file.ok()) {
        struct stat st {};
        const bool ours =
            ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            (manifestSize == 0 || st.st_size <= manifestSize) && st.st_size <= largestInstaller;
        if (ours && st.st_size > 0) {
            have = co_await _hashPart(file.get(), st.st_size, digest);
            if (gone()) co_return;
            if (have != st.st_size) have = 0;
        }
        if (have <= 0) {
            file.reset();
            _remove(partPath);
            digest->reset();
            have = 0;
        }
    }
    if (!file.ok()) {
        file = Fd(::open(QFile::encodeName(partPath).constData(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.ok())
            throw UpdateFailure(QStringLiteral("couldn't save the update: ") + _errnoText());
    }
    // A part with something in it stays for the next try, unless what went
    // wrong was the part itself.
    bool keepPart = true;
    const auto dropPart = [&] {
        struct stat st {};
        if (!keepPart || ::fstat(file.get(), &st) != 0 || st.st_size == 0) _remove(partPath);
    };
    const auto startOver = [&] {
        digest->reset();
        have = 0;
        if (::ftruncate(file.get(), 0) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) {
            keepPart = false;
            throw UpdateFailure(QStringLiteral("couldn't save the update: ") + _errnoText());
        }
    };
    if (::lseek(file.get(), have, SEEK_SET) != have) startOver();

    // 5. Asked from where the part ends; an answer that does not take up
    // exactly there is the whole installer again, or is asked for whole.
    QPointer<QNetworkReply> r;
    const auto endReply = [&r] {
        if (!r) return;
        r->abort();
        r->deleteLater();
        r.clear();
    };
    // However this ends, a reply still running is stopped and let go.
    const std::shared_ptr<void> endLast(nullptr, [&endReply](void*) { endReply(); });
    qint64 total = 0;    // the whole installer's length as answered; 0 when not said
    bool whole = false;  // the part is the whole installer already
    try {
        for (;;) {
            QNetworkRequest request = _request(url);
            if (have > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(have) + '-');
            r = _http->get(request);
            QVariant status;
            for (;;) {
                status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (status.isValid()) break;
                if (r->isFinished()) throw NetworkError(r->errorString());
                ReplyWait news(r.data(), ReplyWait::Until::News, _clock, downloadIdleMs);
                const bool stalled = co_await news;
                if (gone()) co_return;
                if (!r) throw NetworkError(QStringLiteral("the download was cancelled"));
                if (stalled) throw TimeoutError(stalledText());
            }
            const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
            const qint64 answered = length.isValid() ? length.toLongLong() : 0;
            if (have > 0 && status.toInt() == 206) {
                const std::optional<ContentRange> range =
                    readContentRange(r->rawHeader("Content-Range"));
                if (range && range->first == have &&
                    (answered <= 0 || answered == range->last - range->first + 1) &&
                    (range->total < 0 || range->total == range->last + 1)) {
                    total = range->total > 0 ? range->total : 0;
                    break;
                }
                // Some other part of it: asked for whole.
                endReply();
                startOver();
                continue;
            }
            if (have > 0 && status.toInt() == 416) {
                const std::optional<qint64> size =
                    readUnsatisfiedRange(r->rawHeader("Content-Range"));
                endReply();
                // Nothing was left to fetch: the part is checked as it is.
                if (size == have) {
                    whole = true;
                    total = have;
                    break;
                }
                // The part is no part of what the site has now.
                startOver();
                continue;
            }
            if (status.toInt() != 200) {
                throw UpdateFailure(QStringLiteral("the download answered %1").arg(status.toInt()));
            }
            // The whole installer, whatever was asked.
            if (have > 0) startOver();
            total = answered > 0 ? answered : 0;
            break;
        }
    } catch (...) {
        dropPart();
        throw;
    }
    // 6.
    const qint64 expected = total > 0 ? total : manifestSize;
    const qint64 limit = manifestSize > 0 ? manifestSize
                         : total > 0      ? std::min(total, largestInstaller)
                                          : largestInstaller;
    const auto tooLong = [&] {
        keepPart = false;
        return UpdateFailure(tooLongText(limit));
    };
    qint64 received = have;
    try {
        if (total > limit) throw tooLong();
        if (const auto next = nextProgress(progress, received, expected)) {
            progress = *next;
            Q_EMIT changed();
        }
        // 7.
        while (!whole) {
            // One byte past the limit is enough to tell.
            const qint64 want = std::min(r->bytesAvailable(), limit - received + 1);
            const QByteArray chunk = want > 0 ? r->read(want) : QByteArray();
            if (received + chunk.size() > limit) throw tooLong();
            if (!chunk.isEmpty()) {
                if (!_writeAll(file.get(), chunk)) {
                    keepPart = false;
                    throw UpdateFailure(QStringLiteral("couldn't save the update: ") +
                                        _errnoText());
                }
                digest->addData(chunk);
                received += chunk.size();
                if (const auto next = nextProgress(progress, received, expected)) {
                    progress = *next;
                    Q_EMIT changed();
                }
            }
            if (r->isFinished() && r->bytesAvailable() == 0) break;
            ReplyWait news(r.data(), ReplyWait::Until::News, _clock, downloadIdleMs);
            const bool stalled = co_await news;
            // What came so far stays for the next start.
            if (gone()) co_return;
            if (!r) throw NetworkError(QStringLiteral("the download was cancelled"));
            if (stalled) throw TimeoutError(stalledText());
        }
        // 8. The part stays, to be taken up by the next try.
        const int transport = r ? int(r->error()) : 0;
        if (transport > 0 && transport < 100) throw NetworkError(r->errorString());
    } catch (...) {
        dropPart();
        throw;
    }
    // 9. Over the whole file, the bytes of earlier tries too.
    const QString got = QString::fromLatin1(digest->result().toHex());
    if (got != sha) {
        // 11.
        keepPart = false;
        dropPart();
        throw UpdateFailure(QStringLiteral("the download didn't match its checksum"));
    }
    // 10.
    if (::fchmod(file.get(), 0700) != 0 ||
        ::rename(QFile::encodeName(partPath).constData(),
                 QFile::encodeName(finalPath).constData()) != 0) {
        const QString why = _errnoText();
        keepPart = false;
        dropPart();
        throw UpdateFailure(QStringLiteral("couldn't save the update: ") + why);
    }
    installerPath = finalPath;
    _digest = sha;
    state = UpdateState::ready;
    progress = 1;
    logInfo(_tag, QStringLiteral("%1 downloaded and checked").arg(versionName.value_or(QString())));
    Q_EMIT changed();
}

QCoro::Task<bool> WindowsUpdater::install(bool relaunch) {
    // 1.
    if (!installerPath) co_return false;
    const QString path = *installerPath;
    const QByteArray native = QFile::encodeName(path);
    Fd file(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.ok() && errno == ENOENT) co_return false;
    // The installer may have waited hours since it was checked: it must still
    // be our own regular file with the digest it was downloaded with.
    bool intact = false;
    struct stat st {};
    if (file.ok() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::getuid()) {
        QCryptographicHash digest(QCryptographicHash::Sha256);
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        bool readOk = true;
        for (;;) {
            const ssize_t n = ::read(file.get(), buffer.data(), size_t(buffer.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                readOk = false;
                break;
            }
            if (n == 0) break;
            digest.addData(QByteArrayView(buffer.constData(), n));
        }
        intact = readOk && QString::fromLatin1(digest.result().toHex()) == _digest;
    }
    if (!intact) {
        logWarn(_tag, QStringLiteral("refused the installer: it changed after it was checked"));
        _remove(path);
        installerPath.reset();
        _fail(QStringLiteral("install"),
              QStringLiteral("the downloaded installer changed on disk"));
        co_return false;
    }
    // 2. The very file that was hashed is started, through the descriptor
    // still open on it: a file put in its place meanwhile is never run. The
    // installer alone gets the descriptor (an interpreter of a script opens
    // the same name again in the new process); here it stays close-on-exec,
    // so nothing else started meanwhile holds the file. See docs/installer.md.
    QStringList arguments{QStringLiteral("--silent"), QStringLiteral("--updated")};
    if (relaunch) arguments << QStringLiteral("--relaunch");
    const QString program = QStringLiteral("/proc/self/fd/%1").arg(file.get());
    const std::optional<QString> failed = _options.detached(program, arguments, file.get());
    file.reset();
    // 4.
    if (failed) {
        logWarn(_tag, QStringLiteral("could not start the installer: ") + *failed);
        co_return false;
    }
    // 3.
    const QString name = versionName.value_or(QString());
    logInfo(_tag, relaunch ? QStringLiteral("installing %1 and restarting").arg(name)
                           : QStringLiteral("installing %1 on quit").arg(name));
    installerPath.reset();
    Q_EMIT changed();
    co_return true;
}

}  // namespace zendrel
