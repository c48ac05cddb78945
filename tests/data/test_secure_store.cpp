#include "data/secure_store.h"
#include "support/await.h"
#include "support/test_main.h"

#include <QTest>

namespace test_secure_store {

using namespace zendrel;
using namespace zendrel::test;

class TestSecureStore : public QObject {
    Q_OBJECT

    static bool noService() { return qEnvironmentVariableIsSet("ZENDREL_NO_SECRET_SERVICE"); }

private Q_SLOTS:
    void roundTrip() {
        if (noService()) QSKIP("runs with a keyring");
        KeychainStore store(QStringLiteral("zendrel-test"));
        QCOMPARE(await(store.read(QStringLiteral("email"))), std::nullopt);
        await(store.write(QStringLiteral("email"), QStringLiteral("ana@example.net")));
        await(store.write(QStringLiteral("api_key"), QStringLiteral("k€y with ünïcode")));
        QCOMPARE(await(store.read(QStringLiteral("email"))), QStringLiteral("ana@example.net"));
        QCOMPARE(await(store.read(QStringLiteral("api_key"))), QStringLiteral("k€y with ünïcode"));

        await(store.write(QStringLiteral("email"), QStringLiteral("bo@example.net")));
        QCOMPARE(await(store.read(QStringLiteral("email"))), QStringLiteral("bo@example.net"));

        await(store.remove(QStringLiteral("email")));
        QCOMPARE(await(store.read(QStringLiteral("email"))), std::nullopt);
        await(store.remove(QStringLiteral("email")));  // already gone: fine
        QCOMPARE(await(store.read(QStringLiteral("api_key"))), QStringLiteral("k€y with ünïcode"));
    }

    void servicesAreApart() {
        if (noService()) QSKIP("runs with a keyring");
        KeychainStore a(QStringLiteral("zendrel-test-a"));
        KeychainStore b(QStringLiteral("zendrel-test-b"));
        await(a.write(QStringLiteral("k"), QStringLiteral("a")));
        QCOMPARE(await(b.read(QStringLiteral("k"))), std::nullopt);
    }

    void noSecretService() {
        if (!noService()) QSKIP("runs without a session bus");
        KeychainStore store(QStringLiteral("zendrel-test"));
        try {
            await(store.write(QStringLiteral("api_key"), QStringLiteral("secret")));
            QFAIL("a write without a secret service succeeded");
        } catch (const SecureStoreError& e) {
            QVERIFY(!e.message().contains(QStringLiteral("secret")));
        }
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(store.read(QStringLiteral("api_key"))));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestSecureStore)

}  // namespace test_secure_store

#include "test_secure_store.moc"
