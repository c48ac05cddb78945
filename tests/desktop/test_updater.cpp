// The self-updater against a loopback HTTPS double that plays the website:
// the feed and the installer are served under zendrel.test names, which only
// the updater's own resolver maps to 127.0.0.1, with a certificate only this
// test trusts. The "installer" is a small script that records its arguments.

#include "data/app_log.h"
#include "desktop/updater.h"
#include "support/await.h"
#include "support/http_double.h"
#include "support/log_lines.h"
#include "support/test_certificate.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include <memory>

namespace test_updater {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The feed address, the resolver and the certificate all build on this name. The certificate made
// in initTestCase must cover every host the resolver maps, or the TLS handshake with the double
// fails before a test reaches what it is about.
const QString domain = QStringLiteral("zendrel.test");
const QString feedPath = QStringLiteral("/app/linux/latest.json");

// printf repeats its format for each argument, so the record holds one argument per line:
// `--silent --updated` becomes "--silent\n--updated\n". The shell creates the record before printf
// fills it, so the file can exist while still empty. The path stands between single quotes and so
// must not contain one.
QByteArray installerScript(const QString& record) {
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n";
}

// Lowercase hex, 64 digits. The tests use the same text as the manifest's sha256 and inside the
// name of the part file, so both have to come from the same bytes.
QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One website, one updater, one clock.
struct UpdateWorld {
    // Members are destroyed in reverse order, so the updater goes before the site, the folder and
    // the clock it works with. Keep the updater declared after them.
    TestClock clock;
    QTemporaryDir dir;
    std::unique_ptr<HttpDouble> site;
    std::unique_ptr<WindowsUpdater> updater;
    // manifest() hashes these bytes and serveInstaller() hands them out as they are at the moment
    // of the call. A test that pads the installer must do so before calling either, or the
    // checksum and the served bytes differ.
    QByteArray installer;
    QString record;
    // Successive different values of the updater's progress. A change signal that leaves the
    // progress as it was adds nothing, so repeated states do not show up as steps of zero.
    QList<double> progressSeen;

    // The order matters: the site must exist before base() can ask it for its port, and the
    // record's path must be set before the installer script is built around it.
    explicit UpdateWorld(const TestCertificate& cert) {
        site = std::make_unique<HttpDouble>(cert.serverConfiguration());
        record = dir.filePath(QStringLiteral("ran.txt"));
        installer = installerScript(record);
        UpdaterOptions o;
        o.feedUrl = base(domain) + feedPath;
        o.siteDomain = domain;
        o.folder = dir.filePath(QStringLiteral("cache/zendrel-update"));
        o.trusted = {cert.certificate};
        // evilzendrel.test is resolved on purpose, and the certificate covers it too: when an
        // address there is refused, neither a failed lookup nor an untrusted certificate can be
        // the reason. Any host outside these names gets no address from here.
        o.resolve = [](const QString& host) -> std::optional<QString> {
            if (host == domain || host.endsWith(u'.' + domain) ||
                host == QLatin1String("evilzendrel.test")) {
                return QStringLiteral("127.0.0.1");
            }
            return std::nullopt;
        };
        updater = std::make_unique<WindowsUpdater>(clock, o);
        // The connection belongs to this updater object and ends with it. A test that puts another
        // updater in its place to change the options records no progress unless it connects again.
        QObject::connect(updater.get(), &Updater::changed, [this] {
            if (progressSeen.isEmpty() || progressSeen.last() != updater->progress) {
                progressSeen << updater->progress;
            }
        });
        // The log is one instance for the whole process. Clearing it here lets a test read the
        // first or last "update" line as its own and not as one of an earlier test.
        AppLog::instance().clear();
    }

    // The port is known only once the double runs, so addresses are put together on demand and not
    // kept as constants.
    QString base(const QString& host) const {
        return QStringLiteral("https://%1:%2").arg(host).arg(site->port());
    }
    QString installerUrl(const QString& host = domain) const {
        return base(host) + QStringLiteral("/files/setup.run");
    }
    // A manifest offering build 29 of the installer, with changes on top.
    QJsonObject manifest(const QJsonObject& changes = {}) const {
        // The address and checksum are worked out on each call from the site's port and the
        // current installer bytes. Build 29 is one above the build 28 that manifestRules expects
        // to count as the same build.
        QJsonObject m{{"versionCode", 29},
                      {"versionName", "0.2.69"},
                      {"notes", "Faster calls."},
                      {"url", installerUrl()},
                      {"sha256", sha(installer)}};
        // A change replaces the field of that name or adds it, as with "size". The text "<gone>"
        // takes the field out altogether, which differs from a JSON null: a null stays in the
        // manifest as a field with no value, and the tests cover both.
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value() == QJsonValue(QStringLiteral("<gone>"))) {
                m.remove(it.key());
            } else {
                m.insert(it.key(), it.value());
            }
        }
        return m;
    }
    void serveFeed(const QJsonObject& m) { site->on("GET", feedPath, HttpAnswer::json(m)); }
    void serveInstaller() {
        site->on("GET", QStringLiteral("/files/setup.run"), HttpAnswer::text(installer));
    }
    // Counts all GET requests to the path since this world was made, so a test that checks several
    // times compares running totals: 1 after the first check, 2 after the next.
    int requestsTo(const QString& path) const { return int(site->requestsTo("GET", path).size()); }

    // A check, run until it has ended.
    void check(const QString& reason, bool manual = false, bool again = false) {
        // The outcome is not returned; tests read it from the updater's state, error and
        // installerPath afterwards.
        auto task = updater->check(reason, manual, again);
        await(task, clock);
    }
    // Runs what the clock's timers set going until the updater is no longer busy.
    void advance(qint64 ms) {
        // Moving the clock only fires the timers; the requests they start still travel over real
        // sockets, so the state has to settle before a test looks at it. A test that wants to see
        // a download halfway must use clock.advance() and drain() directly, as this waits until
        // checking and downloading are over.
        clock.advance(ms);
        QVERIFY(waitFor(
            [this] {
                return updater->state != UpdateState::checking &&
                       updater->state != UpdateState::downloading;
            },
            clock));
        drain(&clock);
    }
    // Part files are listed along with finished installers. QDir::System adds links that lead
    // nowhere and special files, which QDir::Files alone leaves out; subfolders are not listed. A
    // folder that was never made gives an empty list as well.
    QStringList folderFiles() const {
        return QDir(updater->options().folder).entryList(QDir::Files | QDir::System);
    }
};

}  // namespace

// The tests share nothing but the certificate: each one that needs the updater builds its own
// UpdateWorld, with a new temporary folder, clock and site. A function ending in _data supplies
// the rows for the test of the same name, which Qt Test runs once per row.
class TestUpdater : public QObject {
    Q_OBJECT

    TestCertificate cert;

private Q_SLOTS:
    // Qt Test runs this once before the tests and runs none of them if it fails. The wildcard
    // covers one label in front of the domain, such as a.zendrel.test, but not evilzendrel.test,
    // which therefore needs its own entry.
    void initTestCase() {
        cert = TestCertificate::make(
            {domain, QStringLiteral("*.zendrel.test"), QStringLiteral("evilzendrel.test")});
        QVERIFY2(!cert.isNull(), "openssl made no certificate");
    }

    // Blanks and slashes are dropped while dots and letters stay: "../../bin/x" loses its three
    // slashes and becomes "....binx". Without a slash the name cannot lead out of the update
    // folder, whatever the feed calls the version.
    void fileName_data() {
        QTest::addColumn<QString>("versionName");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "0.2.69"
                               << "Zendrel-Setup-0.2.69.run";
        QTest::newRow("blank and slash") << "0.2.69 beta/2"
                                         << "Zendrel-Setup-0.2.69beta2.run";
        QTest::newRow("climbing out") << "../../bin/x"
                                      << "Zendrel-Setup-....binx.run";
        QTest::newRow("empty") << ""
                               << "Zendrel-Setup-.run";
    }
    void fileName() {
        QFETCH(QString, versionName);
        QFETCH(QString, file);
        QCOMPARE(installerFileName(versionName), file);
    }

    // A step is reported once it reaches a hundredth: 10 of 1000 bytes is 0.01 and counts, 9 of
    // 1000 is 0.009 and does not. Completion is the exception, as 0.995 to 1.0 is only 0.005 and
    // is still reported. 2000 of 1000 would be 2.0 and is held at 1.0, and an expected length of 0
    // gives no ratio at all.
    void progressSteps_data() {
        QTest::addColumn<double>("current");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<double>("next");  // -1: none
        QTest::newRow("first percent") << 0.0 << qint64(10) << qint64(1000) << 0.01;
        QTest::newRow("below a percent") << 0.0 << qint64(9) << qint64(1000) << -1.0;
        QTest::newRow("a percent on") << 0.5 << qint64(510) << qint64(1000) << 0.51;
        QTest::newRow("complete") << 0.995 << qint64(1000) << qint64(1000) << 1.0;
        QTest::newRow("more than said") << 0.5 << qint64(2000) << qint64(1000) << 1.0;
        QTest::newRow("already complete") << 1.0 << qint64(2000) << qint64(1000) << -1.0;
        QTest::newRow("no length") << 0.0 << qint64(2000) << qint64(0) << -1.0;
    }
    void progressSteps() {
        QFETCH(double, current);
        QFETCH(qint64, received);
        QFETCH(qint64, expected);
        QFETCH(double, next);
        const std::optional<double> got = nextProgress(current, received, expected);
        if (next < 0) {
            QVERIFY(!got);
        } else {
            QVERIFY(got);
            // QCOMPARE allows doubles a tiny relative difference, so a quotient such as 510 / 1000
            // need not match the literal to the last bit.
            QCOMPARE(*got, next);
        }
    }

    // What a check makes of the feed's manifest.
    void manifestRules_data() {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("again");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("downloads");
        // A marker that manifest() turns into a removed field; it never reaches the feed.
        const QJsonValue gone = QStringLiteral("<gone>");
        QTest::newRow("newer") << QJsonObject{} << "startup" << false << "ready"
                               << "" << true;
        // Build 28 is no newer than the running one, so none of these reasons leads to a download
        // or an error. Only a check with "again" set fetches the same build once more, and even
        // that does not take the older build 27.
        for (const char* reason : {"startup", "interval", "resume", "retry", "manual"}) {
            QTest::addRow("same build, %s", reason)
                << QJsonObject{{"versionCode", 28}} << reason << false << "current"
                << "" << false;
        }
        QTest::newRow("same build, repair")
            << QJsonObject{{"versionCode", 28}} << "repair" << true << "ready"
            << "" << true;
        QTest::newRow("older build, repair")
            << QJsonObject{{"versionCode", 27}} << "repair" << true << "current"
            << "" << false;
        // A missing or null build number counts as nothing new and ends without an error. A value
        // of the wrong type, text or a flag, is a failure with a message of its own, even if the
        // text reads "29".
        QTest::newRow("no versionCode")
            << QJsonObject{{"versionCode", gone}} << "startup" << false << "current"
            << "" << false;
        QTest::newRow("null versionCode")
            << QJsonObject{{"versionCode", QJsonValue::Null}} << "startup" << false << "current"
            << "" << false;
        // 28.9 does not count as newer than 28: the fraction brings no update.
        QTest::newRow("fractional versionCode")
            << QJsonObject{{"versionCode", 28.9}} << "startup" << false << "current"
            << "" << false;
        QTest::newRow("versionCode as text")
            << QJsonObject{{"versionCode", "29"}} << "startup" << false << "failed"
            << "the update feed's versionCode is not a number" << false;
        QTest::newRow("versionCode as flag")
            << QJsonObject{{"versionCode", true}} << "startup" << false << "failed"
            << "the update feed's versionCode is not a number" << false;
        QTest::newRow("numeric versionName")
            << QJsonObject{{"versionName", 3}} << "startup" << false << "ready"
            << "" << true;
        QTest::newRow("http")
            << QJsonObject{{"url", "http://zendrel.test/files/setup.run"}} << "startup" << false
            << "failed"
            << "the update is not on our site: http://zendrel.test/files/setup.run" << false;
        QTest::newRow("other domain")
            << QJsonObject{{"url", "https://example.com/setup.run"}} << "startup" << false
            << "failed"
            << "the update is not on our site: https://example.com/setup.run" << false;
        // The name ends with "zendrel.test" but not with ".zendrel.test". A comparison of endings
        // that left out the dot would accept this host.
        QTest::newRow("domain without a dot")
            << QJsonObject{{"url", "https://evilzendrel.test/setup.run"}} << "startup" << false
            << "failed"
            << "the update is not on our site: "
               "https://evilzendrel.test/setup.run"
            << false;
        // A null address is treated like an empty one, so the message ends right after the colon
        // and the blank.
        QTest::newRow("no url") << QJsonObject{{"url", QJsonValue::Null}} << "startup" << false
                                << "failed"
                                << "the update is not on our site: " << false;
        // A checksum must be text of 64 hex digits: 63 digits, 64 letters outside the hex range
        // and a plain number are each refused before anything is downloaded.
        QTest::newRow("checksum of 63")
            << QJsonObject{{"sha256", QString(63, u'a')}} << "startup" << false << "failed"
            << "the update has no checksum" << false;
        QTest::newRow("checksum not hex")
            << QJsonObject{{"sha256", QString(64, u'g')}} << "startup" << false << "failed"
            << "the update has no checksum" << false;
        QTest::newRow("checksum a number")
            << QJsonObject{{"sha256", 12}} << "startup" << false << "failed"
            << "the update has no checksum" << false;
        // The checksum has the right form, so the installer is fetched and only then found not to
        // match. It is the one failing row here that expects a download.
        QTest::newRow("wrong checksum")
            << QJsonObject{{"sha256", QString(64, u'0')}} << "startup" << false << "failed"
            << "the download didn't match its checksum" << true;
    }
    void manifestRules() {
        QFETCH(QJsonObject, changes);
        QFETCH(QString, reason);
        QFETCH(bool, again);
        QFETCH(QString, state);
        QFETCH(QString, error);
        QFETCH(bool, downloads);
        UpdateWorld w(cert);
        w.serveFeed(w.manifest(changes));
        w.serveInstaller();
        // Both flags come from the same column: the repair rows set manual and again together, the
        // other rows set neither.
        w.check(reason, again, again);
        const QMap<QString, UpdateState> states{{"ready", UpdateState::ready},
                                                {"current", UpdateState::current},
                                                {"failed", UpdateState::failed}};
        QCOMPARE(w.updater->state, states.value(state));
        QCOMPARE(w.updater->error.value_or(QString()), error);
        // The count shows where a check stopped. A refused address or a malformed checksum must
        // leave it at 0, as the manifest is judged before the first byte of the installer is asked
        // for.
        QCOMPARE(w.requestsTo(QStringLiteral("/files/setup.run")), downloads ? 1 : 0);
        if (state == QLatin1String("ready")) {
            QVERIFY(w.updater->ready());
            QCOMPARE(w.updater->progress, 1.0);
            const QString path = *w.updater->installerPath;
            QCOMPARE(QFileInfo(path).fileName(),
                     installerFileName(w.updater->versionName.value_or(QString())));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), w.installer);
            // The file and its folder are open to their owner only, 0700 for both. The file needs
            // the execute bit to be started, and with no rights for others on the folder, other
            // ordinary users cannot swap the file between the check and the install.
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0700));
            QCOMPARE(::stat(QFile::encodeName(w.updater->options().folder).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0700));
        } else {
            // Nothing runnable, nor any part of a download, stays behind.
            QVERIFY(!w.updater->installerPath);
            QCOMPARE(w.folderFiles(), QStringList());
        }
        if (state == QLatin1String("failed")) {
            // The log line names the reason the check was started with, followed by the same text
            // as in the updater's error, so the two must stay in step.
            QCOMPARE(logLines("update").last(),
                     QStringLiteral("check failed (%1): %2").arg(reason, error));
            QVERIFY(w.updater->retryPending());
        }
    }

    // Answers of the website other than a manifest.
    void feedAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // The body is valid JSON, so the failure comes from the status alone, which is judged
        // before the content.
        QTest::newRow("missing") << 404 << QByteArray("{}") << "the update feed answered 404";
        QTest::newRow("moved") << 302 << QByteArray() << "the update feed answered 302";
        // A list and a bare number are valid JSON texts too, yet a manifest has to be an object;
        // both get the same message as text that cannot be parsed.
        QTest::newRow("a list") << 200 << QByteArray("[1,2]") << "the update feed is not JSON";
        QTest::newRow("a number") << 200 << QByteArray("29") << "the update feed is not JSON";
        // 1 << 20 is 1048576 bytes, the longest answer accepted. This body has one byte more, and
        // the error names the limit, not the length that came.
        QTest::newRow("longer than a manifest")
            << 200 << QByteArray((1 << 20) + 1, ' ')
            << "FormatException: the answer is longer than 1048576 bytes";
    }
    void feedAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        UpdateWorld w(cert);
        HttpAnswer a = HttpAnswer::text(body, status, "application/json");
        // A redirect would lead off the site; it is never followed.
        if (status == 302) a.with("Location", "https://example.com/latest.json");
        w.site->on("GET", feedPath, a);
        w.check(QStringLiteral("manual"), true);
        QCOMPARE(w.updater->state, UpdateState::failed);
        QCOMPARE(*w.updater->error, error);
    }

    // Only the presence of an error is checked for a body that cannot be parsed, not its wording.
    void feedNotJson() {
        UpdateWorld w(cert);
        w.site->on("GET", feedPath, HttpAnswer::text("<html>", 200));
        w.check(QStringLiteral("manual"), true);
        QCOMPARE(w.updater->state, UpdateState::failed);
        QVERIFY(!w.updater->error->isEmpty());
    }

    // The manifest is good and its address is on the site, but the site sends the download
    // elsewhere. A redirect counts as a failed answer, since following it would get round the
    // check of the address made on the manifest.
    void downloadRedirectIsRefused() {
        UpdateWorld w(cert);
        w.serveFeed(w.manifest());
        w.site->on("GET", QStringLiteral("/files/setup.run"),
                   HttpAnswer::text("", 302).with("Location", "https://example.com/evil.run"));
        w.check(QStringLiteral("manual"), true);
        QCOMPARE(w.updater->state, UpdateState::failed);
        QCOMPARE(*w.updater->error, QStringLiteral("the download answered 302"));
        QCOMPARE(w.folderFiles(), QStringList());
    }

    // Progress moves in steps of at least a hundredth and ends at 1; without
    // any length it stays at 0 until the installer is checked.
    void downloadProgress_data() {
        // The expected length can come from the answer's Content-Length or from the manifest's
        // "size". Each row offers one of the two or neither, so each source has to work without
        // the other.
        QTest::addColumn<bool>("length");
        QTest::addColumn<bool>("size");
        QTest::newRow("answer's length") << true << false;
        QTest::newRow("manifest's size") << false << true;
        QTest::newRow("no length") << false << false;
    }
    void downloadProgress() {
        QFETCH(bool, length);
        QFETCH(bool, size);
        // The padding has to go in before manifest() is called and the body is copied, so that the
        // checksum covers it. The "# " makes it a comment to the shell, and the script still runs
        // as before.
        UpdateWorld w(cert);
        // A big installer: the script, then padding in a comment.
        w.installer += "# " + QByteArray(300000, 'x') + "\n";
        QJsonObject m = w.manifest();
        if (size) m.insert("size", double(w.installer.size()));
        w.serveFeed(m);
        const QByteArray body = w.installer;
        w.site->handle("GET", QStringLiteral("/files/setup.run"),
                       [body, length](const ExchangePtr& ex) {
                           HeaderList headers;
                           if (length)
                               headers.append({"Content-Length", QByteArray::number(body.size())});
                           ex->beginStream(200, headers);
                           // A thousand bytes are about a third of a hundredth of this installer.
                           // Even three pieces, 3000 of a little over 300000 bytes, stay below the
                           // step, so reporting every piece that arrives would break the check
                           // further down.
                           for (qsizetype at = 0; at < body.size(); at += 1000) {
                               ex->write(body.mid(at, 1000));
                           }
                           ex->close();
                       });
        w.check(QStringLiteral("startup"));
        QCOMPARE(w.updater->state, UpdateState::ready);
        QVERIFY(!w.progressSeen.isEmpty());
        QCOMPARE(w.progressSeen.last(), 1.0);
        if (!length && !size) {
            // The first change is recorded while the progress is still 0, and the next different
            // value comes with the finished installer. An estimate in between would appear here as
            // a third entry.
            QCOMPARE(w.progressSeen, QList<double>({0.0, 1.0}));
            return;
        }
        // The small allowance covers the rounding of subtracting two doubles, where 0.51 - 0.50
        // can come out just under 0.01. The step to 1.0 is let through at any size, as the end is
        // reported however near the last value was.
        for (qsizetype i = 1; i < w.progressSeen.size(); ++i) {
            const double step = w.progressSeen[i] - w.progressSeen[i - 1];
            QVERIFY2(step >= 0.01 - 1e-12 || w.progressSeen[i] == 1.0,
                     qPrintable(QStringLiteral("step %1").arg(step)));
        }
    }

    // The script records exactly the arguments it was given, which shows that only a restart adds
    // --relaunch; the other two arguments are passed in both cases.
    void installStartsTheInstaller_data() {
        QTest::addColumn<bool>("relaunch");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("on quit") << false << "--silent\n--updated\n"
                                 << "installing 0.2.69 on quit";
        QTest::newRow("restart") << true << "--silent\n--updated\n--relaunch\n"
                                 << "installing 0.2.69 and restarting";
    }
    void installStartsTheInstaller() {
        QFETCH(bool, relaunch);
        QFETCH(QString, arguments);
        QFETCH(QString, logLine);
        UpdateWorld w(cert);
        w.serveFeed(w.manifest());
        w.serveInstaller();
        w.check(QStringLiteral("startup"));
        QVERIFY(w.updater->ready());
        auto task = w.updater->install(relaunch);
        QVERIFY(await(task, w.clock));
        QCOMPARE(logLines("update").last(), logLine);
        // Once started, the installer is given up: its path is gone, and ready() is false although
        // the state still says ready. ready() therefore tells more than the state, and code that
        // wants to install has to ask ready().
        QVERIFY(!w.updater->installerPath);
        QCOMPARE(w.updater->state, UpdateState::ready);
        QVERIFY(!w.updater->ready());
        // The script runs on its own; wait for what it wrote.
        QVERIFY(waitFor([&] {
            QFile f(w.record);
            return f.open(QIODevice::ReadOnly) && f.readAll() == arguments.toUtf8();
        }));
        QFile f(w.record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), arguments);
    }

    // What starts is the file that was hashed, not whatever has its name by
    // then: a script put in its place just before the start never runs.
    void installStartsTheFileThatWasHashed() {
        // The start is replaced by a function that swaps the file and then starts the installer
        // for real. The options are taken by the updater when it is made, so a new one is built
        // with the changed copy. The function runs only during install(), when w.updater is
        // already the new one.
        UpdateWorld w(cert);
        const QString other = w.dir.filePath(QStringLiteral("other.txt"));
        UpdaterOptions o = w.updater->options();
        QString started;
        o.detached = [&](const QString& program, const QStringList& arguments,
                         int descriptor) -> std::optional<QString> {
            started = program;
            const QString path = QDir(w.updater->options().folder)
                                     .absoluteFilePath(installerFileName(QStringLiteral("0.2.69")));
            // The other script is written under a second name and renamed over the installer. The
            // rename gives the name to a different file and leaves the one already opened and
            // hashed as it was; writing into the path itself would have changed the hashed file, a
            // different case from the one tested here.
            const QString swap = path + QStringLiteral(".swap");
            QFile f(swap);
            if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("no swap");
            f.write(installerScript(other));
            f.close();
            // The other script is made executable so that it could really run. Without that its
            // record would be missing for want of a permission, and the test would prove nothing.
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            if (::rename(QFile::encodeName(swap).constData(), QFile::encodeName(path).constData()))
                return QStringLiteral("no rename");
            return spawnDetached(program, arguments, descriptor);
        };
        w.updater = std::make_unique<WindowsUpdater>(w.clock, o);
        w.serveFeed(w.manifest());
        w.serveInstaller();
        w.check(QStringLiteral("startup"));
        QVERIFY(w.updater->ready());
        auto task = w.updater->install(false);
        QVERIFY(await(task, w.clock));
        // The program is named through the open descriptor and not by its path, so the later
        // rename cannot change what is started. The record written by the first script and the
        // missing one of the other confirm it.
        QVERIFY2(started.startsWith(QStringLiteral("/proc/self/fd/")), qPrintable(started));
        QVERIFY(waitFor([&] { return QFile::exists(w.record); }));
        QFile f(w.record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("--silent\n--updated\n"));
        QVERIFY(!QFile::exists(other));
    }

    // The installer's descriptor goes to the installer alone: while it starts,
    // the descriptor is still closed on exec here, so nothing else this
    // process starts meanwhile holds the file; the installer runs through it.
    void installGivesTheDescriptorToTheInstallerAlone() {
        // The replaced start notes the descriptor and its flags at the moment of the handover,
        // then passes everything on to the real spawnDetached. The flags must be read here, since
        // by the time install() has ended the descriptor is closed.
        UpdateWorld w(cert);
        UpdaterOptions o = w.updater->options();
        int given = -1;
        int flags = -1;
        QString started;
        o.detached = [&](const QString& program, const QStringList& arguments,
                         int descriptor) -> std::optional<QString> {
            given = descriptor;
            started = program;
            flags = ::fcntl(descriptor, F_GETFD);
            return spawnDetached(program, arguments, descriptor);
        };
        w.updater = std::make_unique<WindowsUpdater>(w.clock, o);
        w.serveFeed(w.manifest());
        w.serveInstaller();
        w.check(QStringLiteral("startup"));
        auto task = w.updater->install(false);
        QVERIFY(await(task, w.clock));
        QVERIFY(given >= 0);
        // The number in the program's path must be that of the descriptor handed over, or the new
        // process would open something else or nothing.
        QCOMPARE(started, QStringLiteral("/proc/self/fd/%1").arg(given));
        QVERIFY(flags >= 0);
        QVERIFY(flags & FD_CLOEXEC);
        QVERIFY(waitFor([&] {
            QFile f(w.record);
            return f.open(QIODevice::ReadOnly) && f.readAll() == "--silent\n--updated\n";
        }));
        // Closed here once started.
        QCOMPARE(::fcntl(given, F_GETFD), -1);
    }

    // The download brings no more than the manifest says the installer is.
    void aDownloadLongerThanTheManifestSaysIsRefused_data() {
        // A size one byte too small in the manifest must fail whether or not the answer gives its
        // length: once the length can be compared at the start, once only the bytes can be counted
        // as they come. A size 10 bytes too large is accepted, as the checksum still matches the
        // whole file.
        QTest::addColumn<int>("sizeOff");  // the manifest's size against the file's
        QTest::addColumn<bool>("told");    // the answer gives its length
        QTest::addColumn<bool>("ready");
        QTest::newRow("as the manifest says") << 0 << true << true;
        QTest::newRow("longer, told") << -1 << true << false;
        QTest::newRow("longer, not told") << -1 << false << false;
        QTest::newRow("shorter than said") << 10 << false << true;
    }
    void aDownloadLongerThanTheManifestSaysIsRefused() {
        QFETCH(int, sizeOff);
        QFETCH(bool, told);
        QFETCH(bool, ready);
        UpdateWorld w(cert);
        w.installer += "# " + QByteArray(100000, 'x') + "\n";
        // Taken after the padding was added, so that an offset of 0 means exactly the length
        // served.
        const qint64 size = w.installer.size() + sizeOff;
        w.serveFeed(w.manifest({{"size", double(size)}}));
        const QByteArray body = w.installer;
        w.site->handle("GET", QStringLiteral("/files/setup.run"),
                       [body, told](const ExchangePtr& ex) {
                           HeaderList headers;
                           if (told)
                               headers.append({"Content-Length", QByteArray::number(body.size())});
                           ex->beginStream(200, headers);
                           for (qsizetype at = 0; at < body.size(); at += 4096) {
                               ex->write(body.mid(at, 4096));
                           }
                           ex->close();
                       });
        w.check(QStringLiteral("startup"));
        if (ready) {
            QCOMPARE(w.updater->state, UpdateState::ready);
            return;
        }
        QCOMPARE(w.updater->state, UpdateState::failed);
        // The message names the manifest's size, not the length of the answer. Nothing stays in
        // the folder, unlike after a stall, where the part is kept for the retry.
        QCOMPARE(*w.updater->error,
                 QStringLiteral("the download is longer than the update's %1 bytes").arg(size));
        QCOMPARE(w.folderFiles(), QStringList());
    }

    // A download that keeps trickling in, never stalling, goes on however
    // long it takes: here a byte every 50 s, past an hour and more.
    void aTricklingDownloadGoesOnToItsEnd() {
        UpdateWorld w(cert);
        // The body needs more than 72 bytes: at 50 s a byte, 72 bytes make 3600 s, exactly the
        // hour that the check after the loop wants exceeded. It is still short enough to be sent
        // byte by byte.
        w.installer += "# " + QByteArray(40, 'x') + "\n";
        w.serveFeed(w.manifest());
        const QByteArray body = w.installer;
        // The exchange is kept outside the handler so that the test can go on writing to it after
        // the handler has returned.
        ExchangePtr open;
        w.site->handle("GET", QStringLiteral("/files/setup.run"), [&](const ExchangePtr& ex) {
            ex->beginStream(200, {{"Content-Length", QByteArray::number(body.size())}});
            open = ex;
        });
        auto task = w.updater->check(QStringLiteral("startup"));
        QVERIFY(
            waitFor([&] { return open && w.updater->state == UpdateState::downloading; }, w.clock));
        // A part is named after the installer, the checksum of the whole and ".part". The checksum
        // ties it to one particular installer, so a part of other bytes under the same version
        // name is not mistaken for it.
        const QString part = QDir(w.updater->options().folder)
                                 .absoluteFilePath(installerFileName(QStringLiteral("0.2.69")) +
                                                   u'.' + sha(body) + QStringLiteral(".part"));
        // Ten seconds short of the idle limit. Each wait alone stays within it while together they
        // go far beyond it, so only a limit that starts anew with each byte lets the download end.
        const qint64 step = WindowsUpdater::downloadIdleMs - 10000;
        qint64 sent = 0;
        while (sent < body.size()) {
            open->write(body.mid(sent, 1));
            ++sent;
            // After the last byte the download may finish and the part give way to the installer,
            // so there is no size to wait for any more.
            if (sent == body.size()) break;
            // The byte must have reached the disk before the clock moves. Otherwise two steps
            // could pass between two bytes as the updater sees them, 100 s in all, and the
            // download would count as stalled.
            QVERIFY(waitFor([&] { return QFileInfo(part).size() == sent; }, w.clock));
            QCOMPARE(w.updater->state, UpdateState::downloading);
            w.clock.advance(step);
            drain(&w.clock);
        }
        QVERIFY(sent * step > 60 * 60 * 1000);
        open->close();
        await(task, w.clock);
        QCOMPARE(w.updater->state, UpdateState::ready);
        QFile f(*w.updater->installerPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), body);
    }

    // A download that stops bringing anything is given up after the idle
    // time, before its head or in its body; what came stays, and the retry
    // asks for the rest.
    void aStalledDownloadIsGivenUp_data() {
        QTest::addColumn<bool>("inBody");
        QTest::newRow("before the answer") << false;
        QTest::newRow("in the body") << true;
    }
    // The first request is left hanging, either without any answer or after 10 bytes. From the
    // second on, the whole installer is sent even if only the rest was asked for.
    void aStalledDownloadIsGivenUp() {
        QFETCH(bool, inBody);
        UpdateWorld w(cert);
        w.serveFeed(w.manifest());
        const QString path = QStringLiteral("/files/setup.run");
        const QByteArray body = w.installer;
        ExchangePtr open;
        int asked = 0;
        w.site->handle("GET", path, [&](const ExchangePtr& ex) {
            if (++asked > 1) {
                ex->respond(HttpAnswer::text(body));
                return;
            }
            open = ex;
            if (!inBody) return;
            ex->beginStream(200, {{"Content-Length", QByteArray::number(body.size())}});
            ex->write(body.left(10));
        });
        auto task = w.updater->check(QStringLiteral("startup"));
        // Before the clock moves, the stall has to have begun: the request has arrived and, in the
        // body case, the 10 bytes have been counted. They show as progress because they are more
        // than a hundredth of the short script.
        QVERIFY(waitFor([&] { return open && (!inBody || w.updater->progress > 0); }, w.clock));
        // One millisecond before the limit the download must still be running, and the next one
        // ends it. The two steps pin the limit from both sides.
        w.clock.advance(WindowsUpdater::downloadIdleMs - 1);
        drain(&w.clock);
        QCOMPARE(w.updater->state, UpdateState::downloading);
        w.clock.advance(1);
        await(task, w.clock);
        QCOMPARE(w.updater->state, UpdateState::failed);
        QVERIFY2(w.updater->error->contains(QStringLiteral("stalled")),
                 qPrintable(*w.updater->error));
        const QString partName = installerFileName(QStringLiteral("0.2.69")) + u'.' + sha(body) +
                                 QStringLiteral(".part");
        // A part stays only if something came. With no answer there is nothing to take up, and the
        // retry then asks without a Range header.
        QCOMPARE(w.folderFiles(), inBody ? QStringList{partName} : QStringList());
        QVERIFY(w.updater->retryPending());
        w.advance(WindowsUpdater::retryMs);
        QCOMPARE(w.updater->state, UpdateState::ready);
        QCOMPARE(asked, 2);
        const QList<HttpRecord> gets = w.site->requestsTo("GET", path);
        // "bytes=10-" asks from offset 10 to the end. Offsets count from 0, so the 10 bytes kept
        // are 0 to 9 and the next one missing is number 10.
        QCOMPARE(gets.last().header("Range"), inBody ? QByteArray("bytes=10-") : QByteArray());
        QCOMPARE(w.folderFiles(), QStringList{installerFileName(QStringLiteral("0.2.69"))});
    }

    // The retry takes up where a try stopped when the site answers with just
    // the rest; any other answer, or a part that is not what it seems, is
    // the whole installer again. The installer is checked whole either way.
    // "sent" is what the site sent of the installer, try after try.
    void aDownloadIsTakenUpWhereItStopped_data() {
        QTest::addColumn<int>("kept");        // what the first try left of the installer
        QTest::addColumn<QString>("answer");  // the site's answer to the asked rest
        QTest::addColumn<bool>("spoilPart");  // the part on disk changed meanwhile
        QTest::addColumn<QString>("error");   // of the try that takes it up
        QTest::addColumn<QList<int>>("sent");
        // Must equal the length the test pads its installer to, as the expected amounts are worked
        // out from it: 10 kept and 99990 for the rest.
        const int n = 100000;
        QTest::newRow("the rest") << 10 << "206" << false << "" << QList<int>{10, n - 10};
        QTest::newRow("the rest, its total not said")
            << 10 << "206 of *" << false << "" << QList<int>{10, n - 10};
        QTest::newRow("the whole again") << 10 << "200" << false << "" << QList<int>{10, n};
        // A 0 stands for an answer whose bytes cannot be used. The updater then asks once more
        // without a range in the same try, which gives 10, 0 and the full 100000 with no error to
        // show for it.
        QTest::newRow("another part") << 10 << "206 from 0" << false << "" << QList<int>{10, 0, n};
        QTest::newRow("a part without its range")
            << 10 << "206 unsaid" << false << "" << QList<int>{10, 0, n};
        QTest::newRow("not satisfiable") << 10 << "416" << false << "" << QList<int>{10, 0, n};
        // Nothing is left to send: the part is the installer.
        QTest::newRow("whole already, not satisfiable")
            << n << "416" << false << "" << QList<int>{n, 0};
        // The answer says nothing is left, so the part is checked as it is and fails. The failure
        // drops it, and only the retry after that fetches the whole, which is why the last amount
        // belongs to a third try.
        QTest::newRow("whole already, spoilt on disk")
            << n << "416" << true << "the download didn't match its checksum"
            << QList<int>{n, 0, n};
        QTest::newRow("a part changed on disk")
            << 10 << "206" << true << "the download didn't match its checksum"
            << QList<int>{10, n - 10, n};
    }
    void aDownloadIsTakenUpWhereItStopped() {
        QFETCH(int, kept);
        QFETCH(QString, answer);
        QFETCH(bool, spoilPart);
        QFETCH(QString, error);
        QFETCH(QList<int>, sent);
        UpdateWorld w(cert);
        // The 3 are the "# " before the padding and the line break after it. A script of L bytes
        // then gives L + 2 + (100000 - L - 3) + 1 = 100000.
        w.installer += "# " + QByteArray(100000 - w.installer.size() - 3, 'x') + "\n";
        const QByteArray body = w.installer;
        QCOMPARE(body.size(), 100000);
        w.serveFeed(w.manifest({{"size", double(body.size())}}));
        const QString path = QStringLiteral("/files/setup.run");
        // One entry for each request answered, in order. Being empty also marks the first request,
        // so every branch of the handler has to add its entry or later requests are taken for the
        // first.
        QList<int> given;
        w.site->handle("GET", path, [&](const ExchangePtr& ex) {
            const QByteArray range = ex->request().header("Range");
            if (given.isEmpty()) {
                // The first try: what it keeps, then nothing more. Its length
                // is said when it is not all.
                test::HeaderList headers;
                // When all the bytes are sent, a stated length would complete the answer and the
                // first try would succeed. Without it, and with the stream never closed, the
                // updater has everything but cannot know that the answer is over, so the try
                // stalls as it does in the other rows.
                if (kept < body.size())
                    headers.append({"Content-Length", QByteArray::number(body.size())});
                ex->beginStream(200, headers);
                ex->write(body.left(kept));
                given << kept;
                return;
            }
            if (range.isEmpty()) {
                ex->respond(HttpAnswer::text(body));
                given << int(body.size());
                return;
            }
            QCOMPARE(range, "bytes=" + QByteArray::number(kept) + '-');
            const QByteArray total = QByteArray::number(body.size());
            const QByteArray rest = body.mid(kept);
            if (answer == u"200") {
                ex->respond(HttpAnswer::text(body));
                given << int(body.size());
            } else if (answer == u"416") {
                ex->respond(HttpAnswer::text("", 416).with("Content-Range", "bytes */" + total));
                given << 0;
            } else if (answer == u"206 from 0") {
                ex->respond(HttpAnswer::text(body.left(50), 206)
                                .with("Content-Range", "bytes 0-49/" + total));
                given << 0;
            } else if (answer == u"206 unsaid") {
                ex->respond(HttpAnswer::text(rest, 206));
                given << 0;
            } else {
                const QByteArray of = answer == u"206 of *" ? QByteArray("*") : total;
                ex->respond(HttpAnswer::text(rest, 206).with(
                    "Content-Range", "bytes " + QByteArray::number(kept) + '-' +
                                         QByteArray::number(body.size() - 1) + '/' + of));
                given << int(rest.size());
            }
        });
        const QString part = QDir(w.updater->options().folder)
                                 .absoluteFilePath(installerFileName(QStringLiteral("0.2.69")) +
                                                   u'.' + sha(body) + QStringLiteral(".part"));
        auto task = w.updater->check(QStringLiteral("startup"));
        // The clock moves only once exactly the kept bytes are on disk; moved earlier, it would
        // leave a smaller part, and the Range asked for later would not match.
        QVERIFY(waitFor([&] { return QFileInfo(part).size() == kept; }, w.clock));
        w.clock.advance(WindowsUpdater::downloadIdleMs);
        await(task, w.clock);
        QCOMPARE(w.updater->state, UpdateState::failed);
        QCOMPARE(QFileInfo(part).size(), kept);
        // Opening for reading and writing does not cut the file, so these nine bytes replace the
        // first nine and leave the length alone. "sh" becomes "ba" in the first line: a part of
        // the right size with the wrong content, which only the checksum over the whole can tell.
        if (spoilPart) {
            QFile f(part);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.write("#!/bin/ba");
        }
        w.advance(WindowsUpdater::retryMs);
        // The failed check removes the part. If it stayed, each further retry would take up the
        // same spoilt bytes and fail again; with nothing left, the next one asks for the whole.
        if (!error.isEmpty()) {
            QCOMPARE(w.updater->state, UpdateState::failed);
            QCOMPARE(*w.updater->error, error);
            QCOMPARE(w.folderFiles(), QStringList());
            w.advance(WindowsUpdater::retryMs);
        }
        QCOMPARE(w.updater->state, UpdateState::ready);
        QCOMPARE(w.updater->progress, 1.0);
        QCOMPARE(given, sent);
        QFile f(*w.updater->installerPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), body);
        QCOMPARE(w.folderFiles(), QStringList{installerFileName(QStringLiteral("0.2.69"))});
        // The installer that runs is the one that was checked.
        auto install = w.updater->install(false);
        QVERIFY(await(install, w.clock));
    }

    // Stale parts (of another build) go when a download starts; the part of
    // the same installer is taken up by the next start of the program.
    void aPartIsTakenUpByTheNextStart() {
        UpdateWorld w(cert);
        w.installer += "# " + QByteArray(5000, 'x') + "\n";
        const QByteArray whole = w.installer;
        // The folder is made by hand because the parts must lie there before the updater first
        // runs. It gets the same owner-only mode that manifestRules expects of the updater's own
        // folder.
        QDir().mkpath(w.updater->options().folder);
        QVERIFY(QFile::setPermissions(w.updater->options().folder, QFileDevice::ReadOwner |
                                                                       QFileDevice::WriteOwner |
                                                                       QFileDevice::ExeOwner));
        const QDir dir(w.updater->options().folder);
        // The name has to be the one the updater would choose itself, with the checksum of the
        // whole installer and not of the 1000 bytes that are there. The second part differs in
        // both version and checksum.
        const QString ours = installerFileName(QStringLiteral("0.2.69")) + u'.' + sha(whole) +
                             QStringLiteral(".part");
        const QString stale = installerFileName(QStringLiteral("0.2.68")) + u'.' +
                              QString(64, u'0') + QStringLiteral(".part");
        for (const auto& [name, bytes] :
             {std::pair{ours, whole.left(1000)}, std::pair{stale, QByteArray("old")}}) {
            QFile f(dir.absoluteFilePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        w.serveFeed(w.manifest());
        QByteArray asked;
        w.site->handle("GET", QStringLiteral("/files/setup.run"), [&](const ExchangePtr& ex) {
            asked = ex->request().header("Range");
            const QByteArray last = QByteArray::number(whole.size() - 1);
            ex->respond(HttpAnswer::text(whole.mid(1000), 206)
                            .with("Content-Range", "bytes 1000-" + last + "/*"));
        });
        w.check(QStringLiteral("startup"));
        QCOMPARE(w.updater->state, UpdateState::ready);
        QCOMPARE(asked, QByteArray("bytes=1000-"));
        // Three things in one comparison: the installer is there under its final name, its part is
        // gone, and so is the one of the other build.
        QCOMPARE(w.folderFiles(), QStringList{installerFileName(QStringLiteral("0.2.69"))});
        QFile f(*w.updater->installerPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), whole);
    }

    // A range is taken only as the answer's header says it, whole.
    void contentRanges_data() {
        // Positions start at 0 and the last one is included, so 10-99 of 100 is valid and ends the
        // file, while 10-100 reaches one past it. A total of -1 in the result means that the
        // header said "*".
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("first");  // -1: refused
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("total");
        QTest::newRow("a part") << QByteArray("bytes 10-99/100") << qint64(10) << qint64(99)
                                << qint64(100);
        QTest::newRow("total not said")
            << QByteArray("bytes 10-99/*") << qint64(10) << qint64(99) << qint64(-1);
        QTest::newRow("any case, blanks around")
            << QByteArray(" Bytes 0-0/1 ") << qint64(0) << qint64(0) << qint64(1);
        QTest::newRow("past its total")
            << QByteArray("bytes 10-100/100") << qint64(-1) << qint64(0) << qint64(0);
        QTest::newRow("backwards")
            << QByteArray("bytes 99-10/100") << qint64(-1) << qint64(0) << qint64(0);
        QTest::newRow("unsatisfied")
            << QByteArray("bytes */100") << qint64(-1) << qint64(0) << qint64(0);
        QTest::newRow("other unit")
            << QByteArray("items 10-99/100") << qint64(-1) << qint64(0) << qint64(0);
        QTest::newRow("negative") << QByteArray("bytes -10-99/100") << qint64(-1) << qint64(0)
                                  << qint64(0);
        // The 19 nines are more than a qint64 holds, whose largest value is 9223372036854775807.
        // The header must be refused and not read as some wrapped number.
        QTest::newRow("too many digits")
            << QByteArray("bytes 1-9999999999999999999/*") << qint64(-1) << qint64(0) << qint64(0);
        QTest::newRow("empty") << QByteArray() << qint64(-1) << qint64(0) << qint64(0);
    }
    // Only "bytes */total" says there is nothing left, and how long the whole is.
    void unsatisfiedRanges_data() {
        // The counterpart of readContentRange: the form with "*" in place of a range is accepted
        // here and refused there, and a real part the other way round. A total of 0 is a valid
        // answer, so none has to be told apart as -1.
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("total");  // -1: none
        QTest::newRow("nothing left") << QByteArray("bytes */100") << qint64(100);
        QTest::newRow("any case, blanks around") << QByteArray(" Bytes */0 ") << qint64(0);
        QTest::newRow("a part") << QByteArray("bytes 10-99/100") << qint64(-1);
        QTest::newRow("no total") << QByteArray("bytes */*") << qint64(-1);
        QTest::newRow("negative") << QByteArray("bytes */-1") << qint64(-1);
        QTest::newRow("too many digits") << QByteArray("bytes */9999999999999999999") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
    }
    void unsatisfiedRanges() {
        QFETCH(QByteArray, header);
        QFETCH(qint64, total);
        QCOMPARE(readUnsatisfiedRange(header).value_or(-1), total);
    }

    void contentRanges() {
        QFETCH(QByteArray, header);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(qint64, total);
        const std::optional<ContentRange> range = readContentRange(header);
        // A first position of -1 in the row stands for a refused header; the other two columns
        // then mean nothing and are not compared.
        QCOMPARE(range.has_value(), first >= 0);
        if (!range) return;
        QCOMPARE(range->first, first);
        QCOMPARE(range->last, last);
        QCOMPARE(range->total, total);
    }

    // The installer waits for the quit; whatever changed it meanwhile is refused.
    void tamperedInstallerIsRefused_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("other bytes") << "bytes";
        QTest::newRow("a link to a copy") << "link";
        QTest::newRow("a folder") << "folder";
    }
    // Each row changes the path after a successful check. install() has to look at the file again
    // and cannot rely on the result from the time of the download.
    void tamperedInstallerIsRefused() {
        QFETCH(QString, how);
        UpdateWorld w(cert);
        w.serveFeed(w.manifest());
        w.serveInstaller();
        w.check(QStringLiteral("startup"));
        QVERIFY(w.updater->ready());
        const QString path = *w.updater->installerPath;
        const QByteArray p = QFile::encodeName(path);
        if (how == QLatin1String("bytes")) {
            // The line is appended, so the file is still a script that would start and write its
            // record. That makes the missing record further down a sign that it was not run.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
            f.write("touch /tmp/owned\n");
        } else if (how == QLatin1String("link")) {
            // The copy has the very bytes that were checked, so its hash would match. It is
            // refused because a link now stands where the file was, and what a link leads to can
            // change at any time.
            const QString copy = w.dir.filePath(QStringLiteral("copy.run"));
            QVERIFY(QFile::copy(path, copy));
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(copy, path));
        } else {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkdir(path));
        }
        auto task = w.updater->install(true);
        QVERIFY(!await(task, w.clock));
        QCOMPARE(logLines("update").first(), QStringLiteral("checked (startup): 0.2.69 is out"));
        // The refusal is logged, the path dropped and the state set to failed, which sets a retry
        // going. Without that the updater would stay ready with nothing it can install.
        QVERIFY(logLines("update").contains(
            QStringLiteral("refused the installer: it changed after it was checked")));
        QVERIFY(!QFile::exists(w.record));
        QVERIFY(!w.updater->installerPath);
        // Fetched again on the retry.
        QCOMPARE(w.updater->state, UpdateState::failed);
        QVERIFY(w.updater->retryPending());
        // A file cannot take the name of an existing folder, so the test clears the folder before
        // the retry. The changed file and the link are left for the retry to replace.
        if (how == QLatin1String("folder")) QDir(path).removeRecursively();
        w.advance(WindowsUpdater::retryMs);
        QCOMPARE(w.updater->state, UpdateState::ready);
    }

    // An installer that has vanished makes install() return false without a word in the log,
    // unlike one that was changed. The log is cleared after the check so that only lines of
    // install() could appear.
    void installWithoutTheFile() {
        UpdateWorld w(cert);
        w.serveFeed(w.manifest());
        w.serveInstaller();
        w.check(QStringLiteral("startup"));
        QVERIFY(QFile::remove(*w.updater->installerPath));
        AppLog::instance().clear();
        auto task = w.updater->install(false);
        QVERIFY(!await(task, w.clock));
        QCOMPARE(logLines("update"), QStringList());
    }

    void installerThatCannotStart() {
        UpdateWorld w(cert);
        UpdaterOptions o = w.updater->options();
        // The text returned is the reason the start failed; an empty optional would mean that it
        // worked.
        o.detached = [](const QString&, const QStringList&, int) -> std::optional<QString> {
            return QStringLiteral("no such program");
        };
        w.updater = std::make_unique<WindowsUpdater>(w.clock, o);
        w.serveFeed(w.manifest());
        w.serveInstaller();
        w.check(QStringLiteral("startup"));
        auto task = w.updater->install(false);
        QVERIFY(!await(task, w.clock));
        QCOMPARE(logLines("update").last(),
                 QStringLiteral("could not start the installer: no such program"));
        // The file itself was good and nothing ran, so its path is kept, unlike after a refusal.
        QVERIFY(w.updater->installerPath);
    }

    // The timers on the test clock: first check after 8 s, wakes within 300 s
    // of the last check do nothing, a manual check always runs, a failure is
    // tried again 900 s later.
    void throttleAndRetry() {
        UpdateWorld w(cert);
        // The feed offers the same build, so each check ends at "current" without a download, and
        // the number of feed requests alone tells how often a check ran.
        w.serveFeed(w.manifest({{"versionCode", 28}}));
        w.updater->start();
        w.advance(WindowsUpdater::startDelayMs - 1);
        QCOMPARE(w.requestsTo(feedPath), 0);
        w.advance(1);
        QCOMPARE(w.requestsTo(feedPath), 1);
        QCOMPARE(w.updater->state, UpdateState::current);
        // Each wake starts its check only after the resume delay. Both come within the throttle
        // time of the first check, so the count stays at 1; the manual check that follows is not
        // held back.
        w.updater->resumed();
        w.advance(WindowsUpdater::resumeDelayMs);
        w.updater->resumed();
        w.advance(WindowsUpdater::resumeDelayMs);
        QCOMPARE(w.requestsTo(feedPath), 1);
        w.check(QStringLiteral("manual"), true);
        QCOMPARE(w.requestsTo(feedPath), 2);
        // 300 s after the manual check a wake checks again, and fails.
        w.site->on("GET", feedPath, HttpAnswer::text("down", 503));
        // The throttle is measured from the manual check, the latest one. With the resume delay on
        // top, the wake's check falls after its end and reaches the site, which now answers 503.
        w.advance(WindowsUpdater::throttleMs);
        w.updater->resumed();
        w.advance(WindowsUpdater::resumeDelayMs);
        QCOMPARE(w.requestsTo(feedPath), 3);
        QCOMPARE(w.updater->state, UpdateState::failed);
        QCOMPARE(logLines("update").last(),
                 QStringLiteral("check failed (resume): the update feed answered 503"));
        w.serveFeed(w.manifest({{"versionCode", 28}}));
        // The count stays at 3 one millisecond before the retry is due and becomes 4 at the full
        // time. The good feed is put back beforehand so that the retry succeeds.
        w.advance(WindowsUpdater::retryMs - 1);
        QCOMPARE(w.requestsTo(feedPath), 3);
        w.advance(1);
        QCOMPARE(w.requestsTo(feedPath), 4);
        QCOMPARE(logLines("update").last(), QStringLiteral("checked (retry): 0.2.69 is current"));
        QCOMPARE(w.updater->state, UpdateState::current);
    }

    void feedTimesOut() {
        UpdateWorld w(cert);
        w.site->hold("GET", feedPath);
        auto task = w.updater->check(QStringLiteral("manual"), true);
        // The request must have reached the site before the clock moves, so that the timeout is
        // measured with the feed's answer really outstanding. One millisecond before the limit the
        // state is still checking.
        QVERIFY(waitFor([&] { return w.site->held("GET", feedPath) == 1; }, w.clock));
        w.clock.advance(WindowsUpdater::feedTimeoutMs - 1);
        drain(&w.clock);
        QCOMPARE(w.updater->state, UpdateState::checking);
        w.clock.advance(1);
        await(task, w.clock);
        QCOMPARE(w.updater->state, UpdateState::failed);
        QVERIFY(w.updater->error->contains(QStringLiteral("30")));
    }

    // The flag is cleared before start(). After that neither the first timed check nor a manual
    // one may reach the site, even though no feed is served here that could answer it.
    void disabledIsOff() {
        UpdateWorld w(cert);
        w.updater->enabled = false;
        w.updater->start();
        QCOMPARE(w.updater->state, UpdateState::off);
        w.advance(WindowsUpdater::startDelayMs);
        w.check(QStringLiteral("manual"), true);
        QCOMPARE(w.requestsTo(feedPath), 0);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestUpdater)

}  // namespace test_updater

#include "test_updater.moc"
