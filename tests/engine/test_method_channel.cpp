/*
 * Drives MethodChannel over a MessengerPair, whose host and client ends stand for the two sides of
 * a connection. A call made at one end is queued, reaches the handler registered under the same
 * channel name at the other end when settle() runs, and its answer comes back the same way to the
 * caller's callback. The tests therefore invoke, settle and only then look at the recorded
 * responses. They also cover calls that nobody answers, answers given late or twice, bytes that do
 * not decode, values the codec refuses, and ends that are destroyed with work outstanding.
 */
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "support/await.h"
#include "support/test_main.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

namespace test_method_channel {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Keeps the responses in arrival order rather than just the last one, so a test can tell one
// answer from none or from two.
struct Recorder {
    std::vector<MethodResponse> responses;
    // The callback captures this, so the Recorder must stay alive and in place until the call has
    // been answered.
    MethodResponseCallback callback() {
        return [this](const MethodResponse& r) { responses.push_back(r); };
    }
};

const QString kChannel = QStringLiteral("zendrel/native");

}  // namespace

// Every test builds its own MessengerPair, so no handler or queued message carries over from one
// test to the next.
class TestMethodChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripBothWays() {
        MessengerPair pair;
        MethodChannel host(pair.host(), kChannel);
        MethodChannel client(pair.client(), kChannel);
        std::vector<MethodCall> hostCalls;
        // The arguments go back wrapped in a map under "echo", so one comparison at the caller
        // shows that they survived both directions.
        host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
            hostCalls.push_back(call);
            r->success(QVariantMap{{"echo", call.arguments}});
        });
        bool woke = false;
        client.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
            woke = call.method == QStringLiteral("wake");
            r->success();
        });

        Recorder fromHost;
        // 1 << 40 does not fit in 32 bits, so it must cross as a 64-bit integer. The JSON is an
        // ordinary string here and has to arrive with its quotes intact.
        const QVariantMap args{{"json", QStringLiteral("{\"cmd\":\"x\"}")},
                               {"n", qlonglong(1) << 40}};
        client.invokeMethod(QStringLiteral("callPost"), args, fromHost.callback());
        // Never answered from inside the call.
        QVERIFY(hostCalls.empty());
        QVERIFY(fromHost.responses.empty());
        settle();
        QCOMPARE(hostCalls.size(), size_t(1));
        QCOMPARE(hostCalls[0].method, QStringLiteral("callPost"));
        QCOMPARE(hostCalls[0].arguments, QVariant(args));
        QCOMPARE(fromHost.responses.size(), size_t(1));
        QCOMPARE(fromHost.responses[0].kind, MethodResponse::Kind::Success);
        QCOMPARE(fromHost.responses[0].value, QVariant(QVariantMap{{"echo", args}}));

        // The same pair of channels now carries a call from host to client, which shows that
        // neither end is tied to the role of caller.
        Recorder fromClient;
        host.invokeMethod(QStringLiteral("wake"), {}, fromClient.callback());
        settle();
        QVERIFY(woke);
        QCOMPARE(fromClient.responses.size(), size_t(1));
        QCOMPARE(fromClient.responses[0].kind, MethodResponse::Kind::Success);
        // success() without a value arrives as an invalid QVariant, with the kind still Success.
        QVERIFY(!fromClient.responses[0].value.isValid());
    }

    void errorAndLaterAnswers() {
        MessengerPair pair;
        MethodChannel host(pair.host(), kChannel);
        MethodChannel client(pair.client(), kChannel);
        // The handler owns the result it is given, so moving it out here keeps the call open after
        // the handler has returned.
        std::unique_ptr<MethodResult> held;
        host.setMethodCallHandler(
            [&](const MethodCall&, std::unique_ptr<MethodResult> r) { held = std::move(r); });
        Recorder rec;
        client.invokeMethod(QStringLiteral("callOpen"), {}, rec.callback());
        settle();
        QVERIFY(held);
        QVERIFY(rec.responses.empty());  // answered only when the host is ready

        held->error(QStringLiteral("call"), QStringLiteral("the page did not load"), 3);
        held->success(1);  // a second answer does not count
        // Dropping a result that was never used counts as an answer of its own (see
        // unansweredCalls). After error() it must add nothing, so the three steps together still
        // give one response.
        held.reset();
        settle();
        QCOMPARE(rec.responses.size(), size_t(1));
        QCOMPARE(rec.responses[0].kind, MethodResponse::Kind::Error);
        QCOMPARE(rec.responses[0].errorCode, QStringLiteral("call"));
        QCOMPARE(*rec.responses[0].errorMessage, QStringLiteral("the page did not load"));
        QCOMPARE(rec.responses[0].errorDetails, QVariant(3));
    }

    // Each way a call can find nobody to answer it: the caller still hears,
    // once, and it reads as "not implemented".
    void unansweredCalls_data() {
        // The number picks the branches in the test body: 0 skips installing a handler, 1 to 3 act
        // inside it, 4 and 5 act after it was installed.
        QTest::addColumn<int>("how");
        QTest::newRow("no handler") << 0;
        QTest::newRow("not implemented") << 1;
        QTest::newRow("result dropped unused") << 2;
        QTest::newRow("handler throws") << 3;
        QTest::newRow("handler removed") << 4;
        QTest::newRow("channel object gone") << 5;
    }
    void unansweredCalls() {
        QFETCH(int, how);
        MessengerPair pair;
        auto host = std::make_unique<MethodChannel>(pair.host(), kChannel);
        MethodChannel client(pair.client(), kChannel);
        int handled = 0;
        if (how != 0) {
            // Row 2 does nothing with r, so it is destroyed unanswered on return. In row 3 the
            // exception destroys it on the way out and must not escape from settle().
            host->setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
                ++handled;
                if (how == 1) r->notImplemented();
                if (how == 3) throw std::runtime_error("broken handler");
            });
        }
        // An empty function takes the handler away again. Row 5 instead destroys the channel
        // object while its messenger lives on.
        if (how == 4) host->setMethodCallHandler({});
        if (how == 5) host.reset();

        Recorder rec;
        client.invokeMethod(QStringLiteral("status"), {}, rec.callback());
        settle();
        QCOMPARE(rec.responses.size(), size_t(1));
        QCOMPARE(rec.responses[0].kind, MethodResponse::Kind::NotImplemented);
        // Only rows 1 to 3 get as far as the handler. In rows 0, 4 and 5 the answer has to come
        // without it.
        QCOMPARE(handled, (how >= 1 && how <= 3) ? 1 : 0);
    }

    void bytesThatAreNoCallAreNotHandled() {
        MessengerPair pair;
        MethodChannel host(pair.host(), kChannel);
        int handled = 0;
        host.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
            ++handled;
            r->success();
        });
        std::vector<QByteArray> replies;
        // Read by the layout the codec tests expect, the second buffer is an int32 cut short, and
        // the third is the string "a", a null and one byte too many.
        for (const QByteArray& junk :
             {QByteArray(), QByteArray("\x03\x01", 2), QByteArray("\x07\x01\x61\x00\x00", 5)}) {
            // Sends through the messenger directly, because a client channel would only produce
            // well-formed calls.
            pair.client().send(kChannel, junk,
                               [&](const QByteArray& reply) { replies.push_back(reply); });
        }
        settle();
        QCOMPARE(handled, 0);
        // An empty reply is how the raw messenger shows that a call was not handled, and each of
        // the three sends must get one.
        QCOMPARE(replies, std::vector<QByteArray>(3, QByteArray()));
    }

    void corruptAnswerIsReported() {
        MessengerPair pair;
        // A raw message handler takes the place of a host channel, so that it can reply with a
        // byte that is no valid answer. The client has to report this as Corrupt, apart from Error
        // and NotImplemented.
        pair.host().setMessageHandler(kChannel, [](const QByteArray&, const BinaryReply& reply) {
            reply(QByteArray("\x09", 1));
        });
        MethodChannel client(pair.client(), kChannel);
        Recorder rec;
        client.invokeMethod(QStringLiteral("status"), {}, rec.callback());
        settle();
        QCOMPARE(rec.responses.size(), size_t(1));
        QCOMPARE(rec.responses[0].kind, MethodResponse::Kind::Corrupt);
    }

    // Both channels sit on the same host messenger and differ only by name. A call routed wrongly
    // would show up as "a:m" in seen and as the value 1.
    void channelsAreSeparate() {
        MessengerPair pair;
        MethodChannel a(pair.host(), QStringLiteral("a"));
        MethodChannel b(pair.host(), QStringLiteral("b"));
        QStringList seen;
        a.setMethodCallHandler([&](const MethodCall& c, std::unique_ptr<MethodResult> r) {
            seen << QStringLiteral("a:") + c.method;
            r->success(1);
        });
        b.setMethodCallHandler([&](const MethodCall& c, std::unique_ptr<MethodResult> r) {
            seen << QStringLiteral("b:") + c.method;
            r->success(2);
        });
        MethodChannel toB(pair.client(), QStringLiteral("b"));
        Recorder rec;
        toB.invokeMethod(QStringLiteral("m"), {}, rec.callback());
        settle();
        QCOMPARE(seen, QStringList{QStringLiteral("b:m")});
        QCOMPARE(rec.responses.at(0).value, QVariant(2));
    }

    // The caller's end goes away while its call is out: the late answer is
    // dropped without touching anything.
    void answerAfterTheCallerIsGone() {
        // Declared outside the block so that the result outlives the pair and both channels.
        std::unique_ptr<MethodResult> held;
        bool called = false;
        {
            auto pair = std::make_unique<MessengerPair>();
            MethodChannel host(pair->host(), kChannel);
            host.setMethodCallHandler(
                [&](const MethodCall&, std::unique_ptr<MethodResult> r) { held = std::move(r); });
            MethodChannel client(pair->client(), kChannel);
            client.invokeMethod(QStringLiteral("x"), {},
                                [&](const MethodResponse&) { called = true; });
            settle();
            QVERIFY(held);
            // Without this reset the pair, declared first, would be destroyed last. Here the
            // messengers go while both channels still exist, so the channel destructors also run
            // without them.
            pair.reset();
        }
        held->success(QStringLiteral("late"));
        held.reset();
        // Gives anything the late answer may have queued a chance to run before called is checked.
        settle();
        QVERIFY(!called);
    }

    // The ends go while a call and its answers are still queued: settling
    // delivers them, and the call they lead to, without the event loop.
    void settlingDeliversWhatIsQueued() {
        auto pair = std::make_unique<MessengerPair>();
        MethodChannel host(pair->host(), kChannel);
        host.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> r) {
            r->success(call.method + QStringLiteral("!"));
        });
        MethodChannel client(pair->client(), kChannel);
        QStringList heard;
        client.invokeMethod(QStringLiteral("first"), {}, [&](const MethodResponse& r) {
            heard.append(r.value.toString());
            client.invokeMethod(QStringLiteral("second"), {}, [&](const MethodResponse& r2) {
                heard.append(r2.value.toString());
            });
        });
        // This is the pair's own settle(), not the free function. It must go on while callbacks
        // add work: "first" is answered with "first!", whose callback sends "second", and that is
        // answered within the same run.
        pair->settle();
        QCOMPARE(heard, (QStringList{QStringLiteral("first!"), QStringLiteral("second!")}));
        // Nothing is delivered twice once the loop runs.
        settle();
        QCOMPARE(heard.size(), 2);
    }

    // An answer the codec refuses reaches the caller as an error, and nothing
    // is thrown at the answerer: a late answer runs from the event loop.
    void unencodableAnswersArriveAsErrors_data() {
        QTest::addColumn<bool>("later");
        QTest::addColumn<bool>("asError");
        QTest::newRow("success at once") << false << false;
        QTest::newRow("success later") << true << false;
        QTest::newRow("error details at once") << false << true;
        QTest::newRow("error details later") << true << true;
    }
    void unencodableAnswersArriveAsErrors() {
        QFETCH(bool, later);
        QFETCH(bool, asError);
        MessengerPair pair;
        MethodChannel host(pair.host(), kChannel);
        MethodChannel client(pair.client(), kChannel);
        const QVariant unencodable(QDate(2020, 1, 1));
        bool threw = false;
        // Catches here because an exception leaving the handler would turn into a NotImplemented
        // response, as in the "handler throws" row, and hide that the answer itself threw.
        const auto answer = [&](MethodResult& r) {
            try {
                if (asError) {
                    r.error(QStringLiteral("call"), QStringLiteral("no page"), unencodable);
                } else {
                    r.success(unencodable);
                }
            } catch (...) {
                threw = true;
            }
        };
        std::unique_ptr<MethodResult> held;
        host.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
            if (later) {
                held = std::move(r);
            } else {
                answer(*r);
            }
        });
        Recorder rec;
        client.invokeMethod(QStringLiteral("status"), {}, rec.callback());
        settle();
        if (later) {
            QVERIFY(held);
            answer(*held);
            held.reset();
            settle();
        }
        QVERIFY(!threw);
        QCOMPARE(rec.responses.size(), size_t(1));
        const MethodResponse& r = rec.responses[0];
        QCOMPARE(r.kind, MethodResponse::Kind::Error);
        if (asError) {
            QCOMPARE(r.errorCode, QStringLiteral("call"));
            QCOMPARE(r.errorMessage, std::optional<QString>(QStringLiteral("no page")));
            // Only the details are lost; the handler's own code and message still reach the
            // caller.
            QVERIFY(!r.errorDetails.isValid());
        } else {
            // A refused success value leaves no code to pass on, so the channel supplies "error"
            // and a message that gives the reason.
            QCOMPARE(r.errorCode, QStringLiteral("error"));
            QVERIFY(r.errorMessage &&
                    r.errorMessage->contains(QStringLiteral("cannot be encoded")));
        }
    }

    // No host and no settle() are needed: the arguments are refused inside invokeMethod, so the
    // exception reaches the caller directly.
    void unencodableArgumentsThrowAtTheCaller() {
        MessengerPair pair;
        MethodChannel client(pair.client(), kChannel);
        QVERIFY_THROWS_EXCEPTION(
            CodecError, client.invokeMethod(QStringLiteral("x"), QVariant(QDate(2020, 1, 1))));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestMethodChannel)

}  // namespace test_method_channel

#include "test_method_channel.moc"
