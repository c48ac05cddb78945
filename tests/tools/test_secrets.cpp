// No secret in the clear: a failed sign-in, a sign-in, a session that makes
// every kind of request (chat, account service, its live stream, voice), and a
// sign-out, with the program's log and every Qt message captured. No password,
// API key, session cookie or call token may appear in either.

#include "api/backend.h"
#include "config.h"
#include "data/app_log.h"
#include "dev_network.h"
#include "state/app_state.h"
#include "support/await.h"
#include "support/memory_store.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QJsonObject>
#include <QMutex>
#include <QScopeGuard>
#include <QTest>

namespace test_secrets {

using namespace zendrel;
using namespace zendrel::test;

namespace {

QMutex capturedLock;
QStringList captured;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker lock(&capturedLock);
        captured.append(message);
    }
    if (previous) previous(type, context, message);
}

}  // namespace

class TestSecrets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingSecretIsLogged() {
        TestClock clock;
        dev::DevNetwork net(clock);
        QVERIFY(net.listening());
        // A server that goes silent, so that polls time out and their failures are logged too.
        net.chat().setHeartbeat(std::nullopt);
        const QString wrongPassword = QStringLiteral("wrong-horse-battery-42");
        const QString apiKey = net.userByEmail(dev::DevNetwork::memberEmail)->apiKey;
        const QString basic =
            QString::fromLatin1((dev::DevNetwork::memberEmail + u':' + apiKey).toUtf8().toBase64());
        // A call token as the account service hands them out.
        const QString callToken = QStringLiteral(
            "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ6dWxpcC0xIiwidmlkZW8iOnt9fQ."
            "c2lnbmVkLWJ5LXRoZS1zZXJ2ZXI");
        net.http().on("POST", QStringLiteral("/api/app/livekit/token"),
                      HttpAnswer::json(QJsonObject{{"ok", true},
                                                   {"url", "wss://media.zendrel.test"},
                                                   {"token", callToken},
                                                   {"room", "lounge"}}));

        AppLog::instance().clear();
        previous = qInstallMessageHandler(capture);
        const auto restore = qScopeGuard([] {
            qInstallMessageHandler(previous);
            QMutexLocker lock(&capturedLock);
            captured.clear();
        });

        RealBackend backend(std::make_unique<MemoryStore>(), clock,
                            BackendConfig{net.origin(), net.origin(), net.origin()});
        AppState state(backend, nullptr, clock);
        {
            auto refused = state.signIn(dev::DevNetwork::memberEmail, wrongPassword);
            await(refused);
        }
        QCOMPARE(state.phase, Phase::signedOut);
        {
            auto signIn = state.signIn(dev::DevNetwork::memberEmail, dev::DevNetwork::password);
            await(signIn);
        }
        QCOMPARE(state.phase, Phase::ready);

        // Chat requests: a conversation's page, a message sent, read marks, the
        // queue's polls; account requests with the session cookie, and its live stream.
        const Narrow general(
            ChannelNarrow{12, QStringLiteral("zendrel-gaming-network"), QStringLiteral("general")});
        {
            auto open = state.openNarrow(general);
            await(open);
            auto sending = state.send(QStringLiteral("hello from the secrets run"),
                                      [](const Message&) { return QString(); });
            QVERIFY(!await(sending));
            auto friends = state.loadFriends();
            await(friends);
            auto notices = state.loadNotices();
            await(notices);
            auto token = backend.livekitToken(QStringLiteral("lounge"));
            QCOMPARE(await(token).token, callToken);
        }
        // The network forgets what it recorded after a while: the cookies first.
        const QStringList cookies = [&] {
            QStringList out;
            for (const HttpRecord& r : net.http().requests()) {
                const QByteArray cookie = r.header("Cookie");
                for (const QByteArray& part : cookie.split(';')) {
                    const QByteArray pair = part.trimmed();
                    const QByteArray value = pair.mid(pair.indexOf('=') + 1);
                    if (!value.isEmpty()) out.append(QString::fromLatin1(value));
                }
            }
            out.removeDuplicates();
            return out;
        }();
        // Let the polls, the live stream and their time-outs run a while.
        for (int i = 0; i < 20; ++i) {
            QDeadlineTimer slice(20);
            while (!slice.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(15000);
        }
        QVERIFY2(!cookies.isEmpty(), "the session cookie was never sent");
        {
            auto leaving = state.signOut();
            await(leaving);
        }
        QCOMPARE(state.phase, Phase::signedOut);
        // The loops end at their next turn; waits still pending would keep their coroutines.
        for (int i = 0; i < 20 && clock.pendingOnce() > 0; ++i) {
            QDeadlineTimer slice(20);
            while (!slice.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(60000);
        }

        QStringList secrets{dev::DevNetwork::password, wrongPassword, apiKey, basic, callToken};
        secrets += cookies;
        QString everything = AppLog::instance().text();
        {
            QMutexLocker lock(&capturedLock);
            everything += u'\n' + captured.join(u'\n');
        }
        QVERIFY2(AppLog::instance().size() >= 3, "the log was not captured");
        for (const QString& secret : secrets) {
            QVERIFY2(!everything.contains(secret),
                     qPrintable(QStringLiteral("\"%1\" is in the log").arg(secret)));
        }
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestSecrets)

}  // namespace test_secrets

#include "test_secrets.moc"
