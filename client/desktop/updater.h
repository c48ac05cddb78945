#pragma once

// The self-updater: reads the website's manifest, downloads a newer installer
// while hashing it, and starts it when the user quits or asks to restart.
// The desktop state and its screens see it through Updater, so tests can put a
// recording one in its place.

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;
class QUrl;

namespace zendrel {

class Clock;
class Timer;

enum class UpdateState { off, idle, checking, current, downloading, ready, failed };

class Updater : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~Updater() override = default;

    UpdateState state = UpdateState::idle;
    // 0 to 1, while downloading.
    double progress = 0;
    // The text of the last failed check.
    std::optional<QString> error;
    // The manifest's version name and notes of the last check.
    std::optional<QString> versionName;
    std::optional<QString> notes;
    // The downloaded and verified installer, until it is started.
    std::optional<QString> installerPath;
    // Off for a preview copy, which never updates itself.
    bool enabled = true;

    virtual void start() = 0;
    // The computer woke from sleep.
    virtual void resumed() = 0;
    // A check that fetches the current version again after a half-done install.
    virtual void repair() = 0;
    // Outcomes are in the fields. manual skips the throttle; again downloads
    // the offered build even when it is the running one.
    virtual QCoro::Task<> check(QString reason, bool manual = false, bool again = false);
    // An installer has been downloaded and checked and waits to be started.
    virtual bool ready() const { return state == UpdateState::ready && installerPath.has_value(); }
    // Answers whether the installer was started.
    virtual QCoro::Task<bool> install(bool relaunch) = 0;

Q_SIGNALS:
    void changed();
};

// Where and how the updater reaches the website. The defaults are the build's
// site; tests point it at a loopback double.
struct UpdaterOptions {
    QString feedUrl;
    // Installers come only from this host or a subdomain of it, over https.
    QString siteDomain;
    // The per-user folder that keeps the installer (made with mode 0700).
    QString folder;
    // Maps a host name to the address to connect to; none: the system's
    // resolver. Certificates are still checked against the host name.
    std::function<std::optional<QString>(const QString& host)> resolve;
    // Certificate authorities trusted besides the system's.
    QList<QSslCertificate> trusted;
    // Starts a program detached, giving it the open descriptor under the same
    // number (no other program started meanwhile gets it); answers an error
    // text when it could not.
    std::function<std::optional<QString>(const QString& program, const QStringList& arguments,
                                         int descriptor)>
        detached;

    static UpdaterOptions defaults();
};

class WindowsUpdater : public Updater {
    Q_OBJECT

public:
    explicit WindowsUpdater(Clock& clock, UpdaterOptions options = UpdaterOptions::defaults(),
                            QObject* parent = nullptr);
    ~WindowsUpdater() override;

    // The client's own build number.
    int buildNumber;

    void start() override;
    void resumed() override;
    void repair() override;
    QCoro::Task<> check(QString reason, bool manual = false, bool again = false) override;
    QCoro::Task<bool> install(bool relaunch) override;
    // Cancels the timers.
    void dispose();

    const UpdaterOptions& options() const { return _options; }
    // Monotonic ms when the last check began; none before the first.
    std::optional<qint64> lastCheck() const { return _lastCheck; }
    bool retryPending() const { return bool(_retry); }

    static constexpr qint64 startDelayMs = 8000;
    static constexpr qint64 resumeDelayMs = 20000;
    static constexpr qint64 intervalMs = 21600000;
    static constexpr qint64 throttleMs = 300000;
    static constexpr qint64 feedTimeoutMs = 30000;
    // A download that brings nothing for this long is given up, so that a
    // stalled one does not hold back every later check; however slowly it
    // comes, it goes on, and the next try takes up where one stopped.
    static constexpr qint64 downloadIdleMs = 60000;
    // The longest installer taken when neither the manifest nor the answer
    // gives a length.
    static constexpr qint64 largestInstaller = qint64(1) << 30;
    static constexpr qint64 retryMs = 900000;

private:
    QCoro::Task<> _download(QJsonObject manifest);
    QNetworkRequest _request(const QUrl& url) const;
    void _fail(const QString& reason, const QString& error);
    void _timedCheck(const QString& reason);

    Clock& _clock;
    UpdaterOptions _options;
    QNetworkAccessManager* _http;
    std::unique_ptr<Timer> _startTimer;
    std::unique_ptr<Timer> _interval;
    std::unique_ptr<Timer> _retry;
    std::optional<qint64> _lastCheck;
    // The checksum the ready installer was verified against.
    QString _digest;
};

// What the update feed says. Throws a Failure with the reason for a feed that
// is not a JSON object or whose "versionCode" is there but not a number.
struct UpdateFeed {
    QJsonObject manifest;
    qint64 versionCode = 0;  // missing or null: 0; too large to be exact: newer than us
    QString versionName, notes;
};
UpdateFeed readUpdateFeed(const QByteArray& body, qint64 buildNumber);
// Where to fetch the installer and its checksum; throws a Failure unless the
// address is on the site and the checksum is 64 hexadecimal digits.
struct UpdateDownload {
    QUrl url;
    QString sha256;  // lower case
};
UpdateDownload readUpdateDownload(const QJsonObject& manifest, const QString& siteDomain);

// The installer's file name for a version name: "Zendrel-Setup-", the name
// with everything but 0-9, A-Z, a-z and "." removed, ".run".
QString installerFileName(const QString& versionName);
// Starts program detached (in a session of its own, reaped when it ends) with
// descriptor open in it under the same number; answers an error text when it
// could not start.
std::optional<QString> spawnDetached(const QString& program, const QStringList& arguments,
                                     int descriptor);
// The part of a whole that an answer brings, from its "Content-Range"
// header: bytes first to last (both included) of total (-1 when not said).
// None for any other form, or a range that does not fit its total.
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1;
};
std::optional<ContentRange> readContentRange(const QByteArray& header);
// The whole's length from the "Content-Range" header of an answer that has
// no part to send ("bytes */total", with 416); none for any other form.
std::optional<qint64> readUnsatisfiedRange(const QByteArray& header);
// Whether an installer address is https on the domain or a subdomain of it.
bool updateUrlAllowed(const QUrl& url, const QString& domain);
// The next progress to show after received of expected bytes: none while the
// step from current is below 0.01 (and not complete) or nothing is expected.
std::optional<double> nextProgress(double current, qint64 received, qint64 expected);

}  // namespace zendrel
