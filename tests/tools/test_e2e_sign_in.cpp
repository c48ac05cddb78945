// End to end: the local network and the program's start with the real client
// library under a private Xvfb; signing in through the screen reaches the
// signed-in home screen with the local network's servers and channels, and a
// message typed into the composer arrives in the conversation. A second run
// with a wrong password first and a sign-out at the end leaves no secret in any
// file the program wrote, nor in what it printed.
#include "e2e_child.h"
#include "support/test_main.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace test_e2e_sign_in {

using namespace zendrel::e2e;

class TestE2eSignIn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        const auto display = startXvfb(_xvfb, QStringLiteral("1920x1080"));
        QVERIFY2(display, "Xvfb did not start");
        _display = *display;
    }
    void cleanupTestCase() { _xvfb.reset(); }

    void signsInThroughTheScreen() {
        Child network(QStringLiteral(DEVSERVER), {"--port", "0"});
        const auto started = networkOrigin(network);
        QVERIFY2(started, network.process.readAllStandardError().constData());
        const QString origin = *started;

        QTemporaryDir scratch;
        QProcessEnvironment env = programEnvironment(scratch, origin);
        const QString typed = QStringLiteral("Hello from the composer \u2014 gg");
        env.insert("E2E_MESSAGE", typed);
        Child program(QStringLiteral(PROBE), {}, env);

        // Its standard error is read once, at the end or on a failure.
        const auto fail = [&](const char* what) {
            QFAIL(qPrintable(QString::fromLatin1(what) + u'\n' +
                             QString::fromLocal8Bit(program.process.readAllStandardError())));
        };
        if (!program.event("shown")) return fail("no window");
        if (!program.event("submitted")) return fail("no sign-in screen");
        const auto signedIn = program.event("signed-in");
        if (!signedIn) return fail("not signed in");
        QCOMPARE(signedIn->value("who").toString(), QStringLiteral("Ada Lovelace"));
        // The rail holds both servers of the local network, and the channel list
        // the selected one's categories, channels and voice room.
        const auto home = program.event("home");
        if (!home) return fail("no channel list");
        QStringList rail;
        for (const QJsonValue& v : home->value("rail").toArray()) rail << v.toString();
        rail.sort();
        QCOMPARE(rail, (QStringList{"rail-brisko-industries", "rail-dms",
                                    "rail-zendrel-gaming-network"}));
        QStringList rows;
        for (const QJsonValue& v : home->value("rows").toArray()) rows << v.toString();
        for (const char* row :
             {"category-Text Channels", "channel-general", "channel-clips",
              "channel-looking-for-group", "category-Vanilla SMP", "channel-smp-chat",
              "channel-patch-notes", "category-Voice", "voice-zendrel-gaming-network-lounge"}) {
            QVERIFY2(rows.contains(QLatin1String(row)), qPrintable(rows.join(", ")));
        }
        // Opening a channel of the local network shows its messages.
        const auto chat = program.event("chat");
        if (!chat) return fail("no messages");
        QVERIFY(chat->value("tiles").toArray().size() >= 3);
        // A message typed into the composer reaches the local network and comes
        // back into the conversation as a new tile.
        if (!program.event("typed")) return fail("no composer");
        const auto sent = program.event("sent");
        if (!sent) return fail("the message did not come back");
        const auto received =
            network.line([](const QByteArray& l) { return l.startsWith("message "); });
        QVERIFY(received);
        QVERIFY2(received->endsWith(" from ada@zendrel.test: " + typed.toUtf8()),
                 received->constData());
        QCOMPARE(sent->value("tile").toString(),
                 "msg-" + QString::fromUtf8(received->mid(8, received->indexOf(' ', 8) - 8)));
        const auto exit = program.event("exit");
        QVERIFY(exit);
        QCOMPARE(exit->value("code").toInt(), 0);
        // The program said where it was going, and that it was not the real network.
        const QString err = QString::fromLocal8Bit(program.process.readAllStandardError());
        QVERIFY2(err.contains("every service at " + origin), qPrintable(err));
    }

    void keepsNoSecretOnDisk() {
        Child network(QStringLiteral(DEVSERVER), {"--port", "0"});
        const auto started = networkOrigin(network);
        QVERIFY2(started, network.process.readAllStandardError().constData());
        const QString origin = *started;

        QTemporaryDir scratch;
        QProcessEnvironment env = programEnvironment(scratch, origin);
        const QString wrong = QStringLiteral("wrong-horse-battery-42");
        env.insert("E2E_WRONG_PASSWORD", wrong);
        env.insert("E2E_SIGN_OUT", "1");
        env.insert("E2E_MESSAGE", "secrets run");
        Child program(QStringLiteral(PROBE), {}, env);
        const auto fail = [&](const char* what) {
            QFAIL(qPrintable(QString::fromLatin1(what) + u'\n' +
                             QString::fromLocal8Bit(program.process.readAllStandardError())));
        };
        if (!program.event("refused")) return fail("the wrong password was not refused");
        if (!program.event("signed-in")) return fail("not signed in");
        if (!program.event("sent")) return fail("the message did not come back");
        if (!program.event("signed-out")) return fail("not signed out");
        const auto exit = program.event("exit");
        QVERIFY(exit);
        QVERIFY(program.process.waitForFinished(kGuardMs));

        // The local network's keys are fixed; its session cookies are numbered.
        const QByteArray key = "dev-key-1";
        const QList<QByteArray> secrets{"zendrel-dev", wrong.toUtf8(), key,
                                        ("ada@zendrel.test:" + key).toBase64(), "dev-session-"};
        QByteArray printed = program.buffer + program.process.readAllStandardOutput() +
                             program.process.readAllStandardError();
        QStringList written;
        QDirIterator files(scratch.path(), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QByteArray bytes = f.readAll();
            written.append(QDir(scratch.path()).relativeFilePath(path));
            for (const QByteArray& secret : secrets) {
                QVERIFY2(
                    !bytes.contains(secret),
                    qPrintable(
                        QStringLiteral("%1 holds \"%2\"").arg(path, QString::fromUtf8(secret))));
                // Also as UTF-16, as some stores keep text.
                const QString text = QString::fromUtf8(secret);
                const QByteArray wide(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
                QVERIFY2(!bytes.contains(wide), qPrintable(path));
            }
        }
        for (const QByteArray& secret : secrets) {
            QVERIFY2(
                !printed.contains(secret),
                qPrintable(
                    QStringLiteral("the program printed \"%1\"").arg(QString::fromUtf8(secret))));
        }
        qInfo().noquote() << "files the program wrote:" << written.join(QStringLiteral(", "));
    }

private:
    QProcessEnvironment programEnvironment(const QTemporaryDir& scratch, const QString& origin) {
        return zendrel::e2e::programEnvironment(scratch, _display, origin);
    }

    std::optional<Child> _xvfb;
    QString _display;
};

ZENDREL_TEST_GUILESS_MAIN(TestE2eSignIn)

}  // namespace test_e2e_sign_in

#include "test_e2e_sign_in.moc"
