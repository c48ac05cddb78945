#include "api/backend.h"
#include "config.h"
#include "support/account_service_double.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/fake_voice_engine.h"
#include "support/memory_store.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "voice/livekit_engine.h"

#include <QTest>

namespace test_backend {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A keyring whose removal of the keys named takes that long on the clock, and
// whose writes of the keys in writeMs take as long as said there.
class SlowRemovals : public MemoryStore {
public:
    SlowRemovals(Clock& clock, QStringList slow, qint64 removalMs)
        : _clock(clock), _slow(std::move(slow)), _removalMs(removalMs) {}
    QMap<QString, qint64> writeMs;

    QCoro::Task<> remove(QString key) override {
        if (_slow.contains(key)) co_await _clock.sleep(_removalMs);
        co_await MemoryStore::remove(key);
    }
    QCoro::Task<> write(QString key, QString value) override {
        if (writeMs.contains(key)) co_await _clock.sleep(writeMs.value(key));
        co_await MemoryStore::write(key, value);
    }

private:
    Clock& _clock;
    QStringList _slow;
    qint64 _removalMs;
};

// Sets result and then done once task has ended.
QCoro::Task<> noteEnd(QCoro::Task<bool>& task, bool& result, bool& done) {
    result = co_await task;
    done = true;
}

}  // namespace

class TestBackend : public QObject {
    Q_OBJECT

    // Made afresh for every test function, so no time-out of one fires in the next.
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<ChatServerDouble> chat;
    std::unique_ptr<AccountServiceDouble> account;
    MemoryStore* store = nullptr;
    std::unique_ptr<RealBackend> backend;

    void expectNotSignedIn(const std::function<void()>& call) {
        try {
            call();
            QFAIL("the call did not fail");
        } catch (const ZulipException& e) {
            QCOMPARE(e.message(), QStringLiteral("Not signed in"));
            QVERIFY(!e.status());
            QVERIFY(!e.code());
        }
    }

private Q_SLOTS:
    void init() {
        clock = std::make_unique<TestClock>();
        chat = std::make_unique<ChatServerDouble>();
        chat->addAccount(QStringLiteral("ana@example.net"), QStringLiteral(" pw "),
                         QStringLiteral("KEY1"));
        chat->setMe(7, QStringLiteral("Ana"), QStringLiteral("ana@example.net"));
        account = std::make_unique<AccountServiceDouble>();
        auto s = std::make_unique<MemoryStore>();
        store = s.get();
        backend = std::make_unique<RealBackend>(
            std::move(s), *clock, BackendConfig{chat->base(), account->base(), account->base()});
    }
    void cleanup() {
        RealBackend::engineFactory = nullptr;
        backend.reset();
        account.reset();
        chat.reset();
        clock.reset();
    }

    void restore_data() {
        QTest::addColumn<QStringList>("stored");  // key=value
        QTest::addColumn<bool>("restored");
        QTest::newRow("nothing stored") << QStringList{} << false;
        QTest::newRow("e-mail only") << QStringList{"email=ana@example.net"} << false;
        QTest::newRow("empty key") << QStringList{"email=ana@example.net", "api_key="} << false;
        QTest::newRow("empty e-mail") << QStringList{"email=", "api_key=KEY1"} << false;
        QTest::newRow("both") << QStringList{"email=ana@example.net", "api_key=KEY1"} << true;
    }
    void restore() {
        QFETCH(QStringList, stored);
        QFETCH(bool, restored);
        for (const QString& kv : stored)
            store->values.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        QCOMPARE(await(backend->restore()), restored);
        QCOMPARE(backend->signedIn(), restored);
        if (restored) QCOMPARE(await(backend->start()).me.userId, 7);
    }

    void signInStoresThenUses() {
        QVERIFY(
            await(backend->signIn(QStringLiteral("  ana@example.net "), QStringLiteral(" pw "))));
        QCOMPARE(store->calls, (QStringList{"write:email", "write:api_key"}));
        QCOMPARE(store->values.value("email"), QStringLiteral("ana@example.net"));
        QCOMPARE(store->values.value("api_key"), QStringLiteral("KEY1"));
        QVERIFY(backend->signedIn());
        QCOMPARE(await(backend->start()).me.userId, 7);
    }

    void signInWithoutSecretServiceStillWorks() {
        store->unavailable = true;
        QVERIFY(!await(backend->signIn(QStringLiteral("ana@example.net"), QStringLiteral(" pw "))));
        QVERIFY(backend->signedIn());
        QVERIFY(store->values.isEmpty());
        QCOMPARE(await(backend->start()).me.userId, 7);
    }

    void failedSignInWritesNothing() {
        QVERIFY_THROWS_EXCEPTION(
            ZulipException,
            await(backend->signIn(QStringLiteral("ana@example.net"), QStringLiteral("wrong"))));
        QVERIFY(store->calls.isEmpty());
        QVERIFY(!backend->signedIn());
    }

    void signedOutCalls() {
        await(backend->signIn(QStringLiteral("ana@example.net"), QStringLiteral(" pw ")));
        store->values.insert(QStringLiteral("pref_collapsed"), QStringLiteral("x"));
        store->calls.clear();
        await(backend->signOut());
        QCOMPARE(store->calls, (QStringList{"remove:email", "remove:api_key"}));
        QCOMPARE(store->values.keys(), QStringList{"pref_collapsed"});
        QVERIFY(!backend->signedIn());

        const int before = int(chat->http().requests().size() + account->requests().size());
        expectNotSignedIn([&] { await(backend->start()); });
        expectNotSignedIn([&] {
            await(backend->messages(ChannelNarrow(1, QStringLiteral("s"), QStringLiteral("t"))));
        });
        expectNotSignedIn([&] { await(backend->markRead({1, 2})); });
        expectNotSignedIn([&] { await(backend->friends()); });
        expectNotSignedIn([&] { await(backend->biCall("GET", QStringLiteral("/api/mod/me"))); });
        expectNotSignedIn(
            [&] { await(backend->bugReport(QStringLiteral("d"), QStringLiteral("log"))); });
        QCOMPARE(await(backend->layout(servers[0])), std::nullopt);
        QVERIFY(await(backend->cosmetics()).styles.isEmpty());
        QVERIFY(await(backend->staff()).isEmpty());
        int delivered = 0;
        auto drain = [&]() -> QCoro::Task<> {
            QCORO_FOREACH(RealtimeEvent & e, backend->realtime()) {
                Q_UNUSED(e);
                ++delivered;
            }
        };
        await(drain());
        QCOMPARE(delivered, 0);
        QCOMPARE(int(chat->http().requests().size() + account->requests().size()), before);
        QVERIFY(backend->imageHeaders(QStringLiteral("/user_uploads/1/a.png")).isEmpty());
    }

    void failingStoreStillSignsOut() {
        await(backend->signIn(QStringLiteral("ana@example.net"), QStringLiteral(" pw ")));
        store->unavailable = true;
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(backend->signOut()));
        QVERIFY(!backend->signedIn());
    }

    // A keyring slow to remove keys: the sign-out ends at the limit, saying
    // so; a key it could reach is gone at once, and the removals that end
    // late never take the keys of a sign-in that came meanwhile.
    // A new sign-in waits for the removals, and one that outlasts even that
    // wait still leaves the new keys; the key's write may itself be slow, so
    // that the address's removal lands between the two writes.
    void lateRemovalsOfASignOut_data() {
        QTest::addColumn<QStringList>("slow");
        QTest::addColumn<qint64>("removalMs");
        QTest::addColumn<bool>("signInAgain");
        QTest::addColumn<qint64>("keyWriteMs");  // the new sign-in's write of the key
        QTest::newRow("both keys, signed in again")
            << QStringList{"email", "api_key"} << qint64(60000) << true << qint64(0);
        QTest::newRow("the address, signed in again")
            << QStringList{"email"} << qint64(60000) << true << qint64(0);
        QTest::newRow("the address, landing while the key is written")
            << QStringList{"email"} << qint64(15000) << true << qint64(20000);
        QTest::newRow("the address, landing past the wait while the key is written")
            << QStringList{"email"} << qint64(60000) << true << qint64(90000);
        QTest::newRow("the address only")
            << QStringList{"email"} << qint64(60000) << false << qint64(0);
        QTest::newRow("the key only")
            << QStringList{"api_key"} << qint64(60000) << false << qint64(0);
    }
    void lateRemovalsOfASignOut() {
        QFETCH(QStringList, slow);
        QFETCH(qint64, removalMs);
        QFETCH(bool, signInAgain);
        QFETCH(qint64, keyWriteMs);
        auto s = std::make_unique<SlowRemovals>(*clock, slow, removalMs);
        SlowRemovals* keyring = s.get();
        store = s.get();
        backend = std::make_unique<RealBackend>(
            std::move(s), *clock, BackendConfig{chat->base(), account->base(), account->base()});
        QVERIFY(await(backend->signIn(QStringLiteral("ana@example.net"), QStringLiteral(" pw "))));
        auto out = backend->signOut();
        clock->advance(RealBackend::keyringWaitMs);
        try {
            await(out);
            QFAIL("the sign-out said nothing");
        } catch (const SecureStoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("the keyring didn't answer within 10 s"));
        }
        QVERIFY(!backend->signedIn());
        // What the keyring could reach is gone already.
        QCOMPARE(store->values.contains("api_key"), slow.contains("api_key"));
        QCOMPARE(store->values.contains("email"), slow.contains("email"));
        if (signInAgain) {
            if (keyWriteMs > 0) keyring->writeMs.insert(QStringLiteral("api_key"), keyWriteMs);
            auto in = backend->signIn(QStringLiteral("ana@example.net"), QStringLiteral(" pw "));
            // A second at a time, each once what it set going has run.
            bool done = false;
            bool remembered = false;
            const auto watch = noteEnd(in, remembered, done);
            for (int second = 0; second < 200 && !done; ++second) {
                drain(clock.get());
                clock->advance(1000);
            }
            QVERIFY(done);
            QVERIFY(remembered);
        }
        clock->advance(120000);
        drain(clock.get());
        if (signInAgain) {
            QCOMPARE(store->values.value("email"), QStringLiteral("ana@example.net"));
            QCOMPARE(store->values.value("api_key"), QStringLiteral("KEY1"));
            QVERIFY(await(backend->restore()));
        } else {
            QVERIFY(store->values.isEmpty());
            QVERIFY(!await(backend->restore()));
        }
    }

    void callInFlightKeepsItsClient() {
        await(backend->signIn(QStringLiteral("ana@example.net"), QStringLiteral(" pw ")));
        chat->on("GET", QStringLiteral("/users/me/5/topics"),
                 ChatServerDouble::success(
                     {{"topics", QJsonArray{QJsonObject{{"name", "raid"}, {"max_id", 3}}}}}));
        chat->http().hold("GET", QStringLiteral("/api/v1/users/me/5/topics"));
        auto topics = backend->streamTopics(5);
        QTRY_COMPARE(chat->http().held("GET", QStringLiteral("/api/v1/users/me/5/topics")), 1);
        await(backend->signOut());
        chat->http().release("GET", QStringLiteral("/api/v1/users/me/5/topics"));
        QCOMPARE(await(topics), QStringList{"raid"});
    }

    void signOutEndsTheLiveStream() {
        await(backend->signIn(QStringLiteral("ana@example.net"), QStringLiteral(" pw ")));
        int delivered = 0;
        bool ended = false;
        auto listen = [&]() -> QCoro::Task<> {
            try {
                QCORO_FOREACH(RealtimeEvent & e, backend->realtime()) {
                    Q_UNUSED(e);
                    ++delivered;
                }
            } catch (const Failure&) {
            }
            ended = true;
        };
        auto listening = listen();
        QTRY_VERIFY(account->streamOpen());
        account->feed("event: hello\ndata: {}\n\n");
        QTRY_COMPARE(delivered, 1);
        await(backend->signOut());
        QTRY_VERIFY(ended);
        QTRY_VERIFY(!account->streamOpen());
    }

    void preferences() {
        QCOMPARE(await(backend->pref(QStringLiteral("collapsed"))), std::nullopt);
        await(backend->setPref(QStringLiteral("collapsed"), QStringLiteral("a\nb")));
        QCOMPARE(store->values.value("pref_collapsed"), QStringLiteral("a\nb"));
        QCOMPARE(await(backend->pref(QStringLiteral("collapsed"))), QStringLiteral("a\nb"));
        await(backend->setPref(QStringLiteral("collapsed"), std::nullopt));
        QVERIFY(!store->values.contains("pref_collapsed"));
        QCOMPARE(store->calls.last(), QStringLiteral("remove:pref_collapsed"));

        QCOMPARE(await(backend->seenVersion()), std::nullopt);
        await(backend->markSeen(appVersion));
        QCOMPARE(await(backend->seenVersion()), QStringLiteral("0.2.68"));
        QCOMPARE(store->values.value("seen_version"), QStringLiteral("0.2.68"));
    }

    void imageHeaders_data() {
        QTest::addColumn<QString>("url");  // {base} stands for the chat server's base
        QTest::addColumn<bool>("auth");
        QTest::newRow("server-relative path") << "/user_uploads/1/a.png" << true;
        QTest::newRow("same origin") << "{base}/user_avatars/2.png" << true;
        QTest::newRow("host in other case") << "{BASE}/x.png" << true;
        QTest::newRow("look-alike host") << "{base}.evil.org/x.png" << false;
        QTest::newRow("user-info trick") << "{base}@evil.org/x.png" << false;
        QTest::newRow("other port") << "{otherport}/x.png" << false;
        QTest::newRow("other scheme") << "{https}/x.png" << false;
        QTest::newRow("other host") << "https://cdn.example.org/x.png" << false;
        QTest::newRow("not a URL") << "user_uploads/1/a.png" << false;
    }
    void imageHeaders() {
        QFETCH(QString, url);
        QFETCH(bool, auth);
        await(backend->signIn(QStringLiteral("ana@example.net"), QStringLiteral(" pw ")));
        const QUrl base(chat->base());
        url.replace(QStringLiteral("{base}"), chat->base());
        url.replace(QStringLiteral("{BASE}"),
                    QStringLiteral("HTTP://127.0.0.1:%1").arg(base.port()));
        url.replace(QStringLiteral("{otherport}"),
                    QStringLiteral("http://127.0.0.1:%1").arg(base.port() + 1));
        url.replace(QStringLiteral("{https}"),
                    QStringLiteral("https://127.0.0.1:%1").arg(base.port()));
        const auto headers = backend->imageHeaders(url);
        QCOMPARE(!headers.isEmpty(), auth);
        if (auth) QVERIFY(headers.value("Authorization").startsWith("Basic "));
    }

    void zulipUrls() {
        QCOMPARE(zulipUrl(QStringLiteral("/a"), QStringLiteral("https://c.net")),
                 QStringLiteral("https://c.net/a"));
        QCOMPARE(zulipUrl(QStringLiteral("https://x/a"), QStringLiteral("https://c.net")),
                 QStringLiteral("https://x/a"));
        QCOMPARE(backend->absolute(QStringLiteral("/u/1.png")),
                 chat->base() + QStringLiteral("/u/1.png"));
    }

    void voiceEngines() {
        QVERIFY(!backend->voiceEngine());
        int made = 0;
        RealBackend::engineFactory = [&]() -> std::unique_ptr<VoiceEngine> {
            ++made;
            return std::make_unique<FakeVoiceEngine>(*clock);
        };
        auto a = backend->voiceEngine();
        auto b = backend->voiceEngine();
        QVERIFY(a && b && a != b);
        QCOMPARE(made, 2);
        // A factory that gives none: the engine inside the client, where it has rooms.
        RealBackend::engineFactory = [] { return std::unique_ptr<VoiceEngine>(); };
        QVERIFY(!backend->voiceEngine());
        int rooms = 0;
        backend->mediaRooms = [&rooms] {
            ++rooms;
            return std::unique_ptr<MediaRoom>();
        };
        auto c = backend->voiceEngine();
        auto d = backend->voiceEngine();
        QVERIFY(dynamic_cast<LiveKitVoiceEngine*>(c.get()) &&
                dynamic_cast<LiveKitVoiceEngine*>(d.get()));
        QVERIFY(c != d);
        // Rooms are made when a call needs one, not with the engine.
        QCOMPARE(rooms, 0);
    }

    void accountCallsUseTheSession() {
        await(backend->signIn(QStringLiteral("ana@example.net"), QStringLiteral(" pw ")));
        account->on("GET", QStringLiteral("/api/mod/me"),
                    HttpAnswer::json(QJsonObject{{"ok", true}, {"id", 3}}));
        const QJsonObject me = await(backend->biCall("GET", QStringLiteral("/api/mod/me")));
        QCOMPARE(me.value("id").toInt(), 3);
        QCOMPARE(account->logins(), 1);
        QCOMPARE(account->requestsTo("GET", QStringLiteral("/api/mod/me")).first().header("cookie"),
                 account->cookie());
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestBackend)

}  // namespace test_backend

#include "test_backend.moc"
