#include "data/app_log.h"
#include "data/errors.h"
#include "native/shell.h"
#include "support/await.h"
#include "support/fake_host.h"
#include "support/test_main.h"

#include <QTest>

#include <memory>
#include <stdexcept>

namespace test_channel_shell {

using namespace zendrel;
using zendrel::test::FakeHost;
using zendrel::test::settleChannel;

namespace {

struct Collector {
    QList<HostEvent> events;
    Subscription subscription;

    void attach(ChannelShell& shell) {
        subscription = shell.news().listen([this](const HostEvent& e) { events.append(e); });
    }
    QStringList methods() const {
        QStringList out;
        for (const HostEvent& e : events) out.append(e.method);
        return out;
    }
    QVariantList args() const {
        QVariantList out;
        for (const HostEvent& e : events) out.append(e.args);
        return out;
    }
};

enum class HostReply { Value, Error, ErrorWithoutMessage, NotImplemented };

QString reinstall() {
    return QStringLiteral(
        "Zendrel's last update didn't finish installing. Reinstall it from zendrel.net/download "
        "to fix this.");
}

}  // namespace

class TestChannelShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eventsQueuedBeforeTheClientComeWithTheFirstDrain() {
        MessengerPair pair;
        FakeHost host(pair.host());
        // The host's start-up lines, and more than its queue holds.
        for (int i = 0; i < FakeHost::queueLimit + 5; ++i) {
            host.queueEvent(QStringLiteral("log"), QStringLiteral("line %1").arg(i));
        }
        settleChannel();  // the wakes find no client yet

        ChannelShell shell(pair.client());
        Collector listener;
        listener.attach(shell);  // after construction, before the first answer
        settleChannel();

        QCOMPARE(host.callsTo("pending").size(), 1);
        QCOMPARE(listener.events.size(), FakeHost::queueLimit);
        QCOMPARE(listener.events.first().args, QVariant(QStringLiteral("line 5")));
        QCOMPARE(listener.events.last().args, QVariant(QStringLiteral("line 204")));
        QVERIFY(!host.lastArguments("pending").isValid());
    }

    void wakeDrainsAndIsAnsweredOnlyAfterItsDrain() {
        MessengerPair pair;
        FakeHost host(pair.host());
        ChannelShell shell(pair.client());
        Collector listener;
        listener.attach(shell);
        settleChannel();

        host.hold("pending");
        host.queueEvent(QStringLiteral("open"), QStringLiteral("dm:3,9"));
        settleChannel();
        QCOMPARE(host.heldCount("pending"), 1);
        QCOMPARE(host.wakesAnswered(), 0);
        QVERIFY(listener.events.isEmpty());

        host.release("pending");
        settleChannel();
        QCOMPARE(host.wakesAnswered(), 1);
        QCOMPARE(listener.methods(), QStringList{"open"});
        QCOMPARE(listener.events[0].args, QVariant(QStringLiteral("dm:3,9")));
    }

    void overlappingDrainsPublishEveryEventOnceInOrder() {
        MessengerPair pair;
        FakeHost host(pair.host());
        host.hold("pending");
        ChannelShell shell(pair.client());
        Collector first;
        Collector second;
        first.attach(shell);
        second.attach(shell);
        settleChannel();

        // Each "wake" starts a drain while the earlier ones still wait.
        host.queueEvent(QStringLiteral("log"), QStringLiteral("a"));
        settleChannel();
        host.queueEvent(QStringLiteral("ptt"), true);
        host.queueEvent(QStringLiteral("ptt"), false);
        host.queueEvent(QStringLiteral("quit"));
        settleChannel();
        QCOMPARE(host.heldCount("pending"), 5);  // the first drain and one per wake
        QVERIFY(first.events.isEmpty());

        host.release("pending");
        settleChannel();
        const QStringList expected{"log", "ptt", "ptt", "quit"};
        QCOMPARE(first.methods(), expected);
        QCOMPARE(second.methods(), expected);
        QCOMPARE(first.args(), (QVariantList{QStringLiteral("a"), true, false, QVariant()}));
        QCOMPARE(host.wakesAnswered(), 4);

        // Later wakes still work once the overlap is over.
        host.queueEvent(QStringLiteral("resume"));
        settleChannel();
        QCOMPARE(first.methods().last(), QStringLiteral("resume"));
        QCOMPARE(first.events.size(), 5);
    }

    void malformedQueueElementsAreSkippedOrRead() {
        MessengerPair pair;
        FakeHost host(pair.host());
        const QVariantList answer{
            QVariantMap{{"method", 5}},
            QVariantList{QStringLiteral("log"), QStringLiteral("x")},
            QStringLiteral("log"),
            QVariant(),
            QVariantMap{{"method", QStringLiteral("call")}, {"args", QStringLiteral("{}")}},
            QVariantMap{{"args", 1}},
            QVariantMap{{"method", true}, {"args", QVariantList{1, 2}}},
            QVariantMap{{"method", 2.5}},
        };
        host.answer("pending", answer);
        ChannelShell shell(pair.client());
        Collector listener;
        listener.attach(shell);
        settleChannel();

        QCOMPARE(listener.methods(), (QStringList{"5", "call", "null", "true", "2.5"}));
        QCOMPARE(listener.args(), (QVariantList{QVariant(), QStringLiteral("{}"), 1,
                                                QVariantList{1, 2}, QVariant()}));
    }

    void unreadablePendingAnswersPublishNothing_data() {
        QTest::addColumn<HostReply>("reply");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("none") << HostReply::Value << QVariant();
        QTest::newRow("a map") << HostReply::Value
                               << QVariant(QVariantMap{{"method", QStringLiteral("quit")}});
        QTest::newRow("a text") << HostReply::Value << QVariant(QStringLiteral("quit"));
        QTest::newRow("a list of integers")
            << HostReply::Value << QVariant::fromValue(QList<qint32>{1, 2});
        QTest::newRow("an error") << HostReply::Error << QVariant();
        QTest::newRow("not implemented") << HostReply::NotImplemented << QVariant();
    }

    void unreadablePendingAnswersPublishNothing() {
        QFETCH(HostReply, reply);
        QFETCH(QVariant, value);
        MessengerPair pair;
        FakeHost host(pair.host());
        if (reply == HostReply::Value) host.answer("pending", value);
        if (reply == HostReply::Error) host.fail("pending", "pending", QStringLiteral("broken"));
        if (reply == HostReply::NotImplemented) host.refuse("pending");
        ChannelShell shell(pair.client());
        Collector listener;
        listener.attach(shell);
        host.queueEvent(QStringLiteral("quit"));
        settleChannel();
        QVERIFY(listener.events.isEmpty());
        QCOMPARE(host.wakesAnswered(), 1);

        // The next good answer is published as usual.
        host.restore("pending");
        host.queueEvent(QStringLiteral("resume"));
        settleChannel();
        QCOMPARE(listener.methods(), (QStringList{"quit", "resume"}));
    }

    void aFailingListenerCostsNoOtherListenerAnyEvent() {
        AppLog::instance().clear();
        MessengerPair pair;
        FakeHost host(pair.host());
        host.queueEvent(QStringLiteral("log"), QStringLiteral("notifications: tray"));
        host.queueEvent(QStringLiteral("open"), QStringLiteral("stream:7:raids"));
        host.queueEvent(QStringLiteral("quit"));
        settleChannel();

        ChannelShell shell(pair.client());
        Collector before;
        before.attach(shell);
        int thrown = 0;
        Subscription throwing = shell.news().listen([&](const HostEvent& e) {
            ++thrown;
            if (e.method == QLatin1String("log")) throw std::runtime_error("boom");
            if (e.method == QLatin1String("open")) throw StateError(QStringLiteral("no chat"));
            if (e.method == QLatin1String("quit")) throw 42;
        });
        Collector after;
        after.attach(shell);
        settleChannel();

        const QStringList all{"log", "open", "quit"};
        QCOMPARE(before.methods(), all);
        QCOMPARE(after.methods(), all);
        QCOMPARE(thrown, 3);
        const QString log = AppLog::instance().text();
        QVERIFY2(log.contains(QStringLiteral(
                     "warn [linux] a listener of the host event \"log\" failed: boom")),
                 qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("\"open\" failed: no chat")));
        QVERIFY(log.contains(QStringLiteral("\"quit\" failed: unknown failure")));
    }

    void listenersMayComeAndGoWhileEventsAreHandedOut() {
        HostEventStream stream;
        QStringList seen;
        Subscription late;
        Subscription second;
        Subscription self;
        Subscription first = stream.listen([&](const HostEvent& e) {
            seen << "first " + e.method;
            if (e.method == QLatin1String("a")) {
                second.cancel();  // before its turn: it misses this event
                late = stream.listen([&](const HostEvent& e2) { seen << "late " + e2.method; });
            }
        });
        second = stream.listen([&](const HostEvent& e) { seen << "second " + e.method; });
        self = stream.listen([&](const HostEvent& e) {
            seen << "self " + e.method;
            self.cancel();  // drops its own slot while it runs
            seen << "self still here";
        });
        QCOMPARE(stream.listenerCount(), 3);

        stream.publish(HostEvent{QStringLiteral("a"), {}});
        stream.publish(HostEvent{QStringLiteral("b"), {}});
        QCOMPARE(seen, (QStringList{"first a", "self a", "self still here", "first b", "late b"}));
        QCOMPARE(stream.listenerCount(), 2);
        QVERIFY(!second.isActive());
        QVERIFY(late.isActive());
    }

    void aListenerMayDropTheShellMidBatch() {
        MessengerPair pair;
        FakeHost host(pair.host());
        host.queueEvent(QStringLiteral("log"), QStringLiteral("x"));
        host.queueEvent(QStringLiteral("quit"));
        host.queueEvent(QStringLiteral("log"), QStringLiteral("y"));
        settleChannel();

        auto shell = std::make_unique<ChannelShell>(pair.client());
        QStringList seen;
        Subscription dropper = shell->news().listen([&](const HostEvent& e) {
            seen << e.method;
            if (e.method == QLatin1String("quit")) shell.reset();
        });
        Subscription other = shell->news().listen([&](const HostEvent& e) { seen << "other"; });
        settleChannel();
        // Nothing after the shell is gone, and nothing touches it.
        QCOMPARE(seen, (QStringList{"log", "other", "quit"}));
        QVERIFY(!dropper.isActive());
    }

    void aShellDroppedWhileItsDrainWaitsIsNotTouched() {
        MessengerPair pair;
        FakeHost host(pair.host());
        host.hold("pending");
        auto shell = std::make_unique<ChannelShell>(pair.client());
        Collector listener;
        listener.attach(*shell);
        host.queueEvent(QStringLiteral("quit"));
        settleChannel();
        QCOMPARE(host.heldCount("pending"), 2);

        shell.reset();
        host.release("pending");
        settleChannel();
        QVERIFY(listener.events.isEmpty());
        // The host's call is still answered.
        QCOMPARE(host.wakesAnswered(), 1);
    }

    void otherHostCallsAreAnsweredWithNothing() {
        MessengerPair pair;
        FakeHost host(pair.host());
        ChannelShell shell(pair.client());
        settleChannel();
        host.callClient(QStringLiteral("showWindow"));
        host.callClient(QStringLiteral("Wake"));
        settleChannel();
        QCOMPARE(host.clientAnswers().size(), 2);
        for (const MethodResponse& r : host.clientAnswers()) {
            QCOMPARE(r.kind, MethodResponse::Kind::Success);
            QVERIFY(!r.value.isValid());
        }
        QCOMPARE(host.callsTo("pending").size(), 1);  // only the first drain
    }

    void invokeAnswersNoneOnAnyFailure_data() {
        QTest::addColumn<HostReply>("reply");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        const QVariant map = QVariantMap{{"tray", true}};
        QTest::newRow("a value") << HostReply::Value << map << map;
        QTest::newRow("none") << HostReply::Value << QVariant() << QVariant();
        QTest::newRow("an error") << HostReply::Error << QVariant() << QVariant();
        QTest::newRow("not implemented") << HostReply::NotImplemented << QVariant() << QVariant();
    }

    void invokeAnswersNoneOnAnyFailure() {
        QFETCH(HostReply, reply);
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        MessengerPair pair;
        FakeHost host(pair.host());
        switch (reply) {
            case HostReply::Value:
                host.answer("status", value);
                break;
            case HostReply::Error:
            case HostReply::ErrorWithoutMessage:
                host.fail("status", "status", QStringLiteral("no"));
                break;
            case HostReply::NotImplemented:
                host.refuse("status");
                break;
        }
        ChannelShell shell(pair.client());
        const QVariant args = QVariantMap{{"k", 1}};
        const QVariant answer = test::await(shell.invoke(QStringLiteral("status"), args));
        QCOMPARE(answer, expected);
        QCOMPARE(host.lastArguments("status"), args);
    }

    void invokeChecksTheKindOfTheAnswer() {
        MessengerPair pair;
        FakeHost host(pair.host());
        ChannelShell shell(pair.client());
        host.answer("videoOpen", 7);
        QCOMPARE(test::await(shell.invoke<qint64>(QStringLiteral("videoOpen"))), qint64(7));
        host.answer("videoOpen", qlonglong(1) << 40);
        QCOMPARE(test::await(shell.invoke<qint64>(QStringLiteral("videoOpen"))), qint64(1) << 40);
        host.answer("videoOpen", 7.0);
        QCOMPARE(test::await(shell.invoke<qint64>(QStringLiteral("videoOpen"))), std::nullopt);
        host.answer("status", QVariantList{});
        QCOMPARE(test::await(shell.invoke<QVariantMap>(QStringLiteral("status"))), std::nullopt);
        // An unknown name is "not implemented" on the host.
        QVERIFY(!test::await(shell.invoke(QStringLiteral("noSuchMethod"))).isValid());
    }

    void invokeOrThrowTellsWhy_data() {
        QTest::addColumn<HostReply>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("host error")
            << HostReply::Error << QStringLiteral("could not make the call's window");
        QTest::newRow("host error without a message")
            << HostReply::ErrorWithoutMessage << QStringLiteral("call");
        QTest::newRow("no host end") << HostReply::NotImplemented << reinstall();
    }

    void invokeOrThrowTellsWhy() {
        QFETCH(HostReply, reply);
        QFETCH(QString, message);
        MessengerPair pair;
        FakeHost host(pair.host());
        if (reply == HostReply::Error) host.fail("callOpen", "call", message);
        if (reply == HostReply::ErrorWithoutMessage) host.fail("callOpen", "call");
        if (reply == HostReply::NotImplemented) host.refuse("callOpen");
        ChannelShell shell(pair.client());
        try {
            test::await(shell.invokeOrThrow(QStringLiteral("callOpen")));
            QFAIL("no failure");
        } catch (const StateError& e) {
            QCOMPARE(e.message(), message);
        }
    }

    void invokeOrThrowAnswersValuesAndRefusesOtherKinds() {
        MessengerPair pair;
        FakeHost host(pair.host());
        ChannelShell shell(pair.client());
        QCOMPARE(test::await(shell.invokeOrThrow<QVariantList>(QStringLiteral("shareSources"))),
                 QVariantList());
        host.answer("shareSources", QVariant());
        QCOMPARE(test::await(shell.invokeOrThrow<QVariantList>(QStringLiteral("shareSources"))),
                 std::nullopt);
        host.answer("shareSources", QVariantMap());
        QVERIFY_THROWS_EXCEPTION(
            FormatError,
            test::await(shell.invokeOrThrow<QVariantList>(QStringLiteral("shareSources"))));
    }

    void withoutAHostNothingArrivesAndEveryCallAnswersNone() {
        MessengerPair pair;
        ChannelShell shell(pair.client());
        Collector listener;
        listener.attach(shell);
        settleChannel();
        QVERIFY(listener.events.isEmpty());
        QVERIFY(!test::await(shell.invoke(QStringLiteral("status"))).isValid());
        try {
            test::await(shell.invokeOrThrow(QStringLiteral("shareStart")));
            QFAIL("no failure");
        } catch (const StateError& e) {
            QCOMPARE(e.message(), reinstall());
            QCOMPARE(e.text(), "Bad state: " + reinstall());
        }
    }

    void anUnreadableAnswerIsNoneOrAFormatError() {
        MessengerPair pair;
        // A host end that answers bytes that are no envelope.
        pair.host().setMessageHandler(ChannelShell::channelName,
                                      [](const QByteArray&, const BinaryReply& reply) {
                                          reply(QByteArray("\x07\x05garbage", 9));
                                      });
        ChannelShell shell(pair.client());
        Collector listener;
        listener.attach(shell);
        QVERIFY(!test::await(shell.invoke(QStringLiteral("status"))).isValid());
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 test::await(shell.invokeOrThrow(QStringLiteral("callOpen"))));
        QVERIFY(listener.events.isEmpty());
    }

    void hostTextOfValues_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QVariant() << "null";
        QTest::newRow("text") << QVariant(QStringLiteral("{\"ev\":1}")) << "{\"ev\":1}";
        QTest::newRow("int") << QVariant(-5) << "-5";
        QTest::newRow("int64") << QVariant(qlonglong(1) << 40) << "1099511627776";
        QTest::newRow("double") << QVariant(0.1) << "0.1";
        QTest::newRow("flag") << QVariant(false) << "false";
        QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("a"), QVariant()})
                              << "[1, a, null]";
        QTest::newRow("map") << QVariant(QVariantMap{{"a", 1}, {"b", QVariantList{}}})
                             << "{a: 1, b: []}";
        QTest::newRow("bytes") << QVariant(QByteArray("\x01\xff", 2)) << "[1, 255]";
        QTest::newRow("int list") << QVariant::fromValue(QList<qint32>{3, 4}) << "[3, 4]";
    }

    void hostTextOfValues() {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(hostText(value), text);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestChannelShell)

}  // namespace test_channel_shell

#include "test_channel_shell.moc"
