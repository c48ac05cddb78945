// The doubles themselves: a broken double would make every later test lie.
#include "support/chat_server_double.h"
#include "support/http_double.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

namespace test_doubles {

using namespace zendrel;
using namespace zendrel::test;

class TestDoubles : public QObject {
    Q_OBJECT

    QNetworkAccessManager nam;

    QNetworkReply* get(HttpDouble& d, const QString& path) {
        return nam.get(QNetworkRequest(QUrl(d.base() + path)));
    }

    static void waitDone(QNetworkReply* r) {
        if (!r->isFinished()) QVERIFY(QSignalSpy(r, &QNetworkReply::finished).wait(5000));
    }

private Q_SLOTS:
    void clockFiresInOrderAndRepeats() {
        TestClock clock;
        QStringList seen;
        auto a =
            clock.singleShot(300, [&] { seen << QStringLiteral("a@%1").arg(clock.monotonicMs()); });
        auto b =
            clock.repeating(100, [&] { seen << QStringLiteral("b@%1").arg(clock.monotonicMs()); });
        clock.advance(250);
        QCOMPARE(seen, (QStringList{"b@100", "b@200"}));
        b.reset();  // cancels
        clock.advance(1000);
        QCOMPARE(seen, (QStringList{"b@100", "b@200", "a@300"}));
        QCOMPARE(clock.monotonicMs(), 1250);
        QCOMPARE(clock.pending(), 0);
    }

    void clockTimerMayDropItselfAndStartOthers() {
        TestClock clock;
        std::unique_ptr<Timer> t;
        int fired = 0;
        t = clock.singleShot(10, [&] {
            ++fired;
            t = clock.singleShot(5, [&] { ++fired; });  // replaces the handle running this
        });
        clock.advance(15);
        QCOMPARE(fired, 2);
    }

    void doubleAnswersAndRecords() {
        HttpDouble d;
        d.on("GET", "/x",
             HttpAnswer::json(QJsonObject{{"ok", true}})
                 .with("Date", "Thu, 01 Jan 2026 00:00:00 GMT"));
        d.enqueue("GET", "/x", HttpAnswer::text("first", 500));
        QNetworkRequest req(QUrl(d.base() + "/x?a=1&b=two%20words"));
        req.setRawHeader("X-Test", "yes");
        auto* r1 = nam.get(req);
        waitDone(r1);
        QCOMPARE(r1->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
        QCOMPARE(r1->readAll(), QByteArray("first"));
        auto* r2 = get(d, "/x");
        waitDone(r2);
        QCOMPARE(r2->readAll(), QByteArray(R"({"ok":true})"));
        QCOMPARE(r2->rawHeader("date"), QByteArray("Thu, 01 Jan 2026 00:00:00 GMT"));
        auto* r3 = get(d, "/missing");
        waitDone(r3);
        QCOMPARE(r3->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

        QCOMPARE(d.requests().size(), 3);
        const HttpRecord& first = d.requests().first();
        QCOMPARE(first.header("x-test"), QByteArray("yes"));
        QCOMPARE(first.query.queryItemValue("b"), QStringLiteral("two words"));
        r1->deleteLater();
        r2->deleteLater();
        r3->deleteLater();
    }

    void doubleRecordsBodyAndHolds() {
        HttpDouble d;
        d.on("POST", "/f", HttpAnswer::text("done"));
        d.hold("POST", "/f");
        QNetworkRequest req(QUrl(d.base() + "/f"));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        auto* r = nam.post(req, QByteArray("name=a+b&x=%C3%A9"));
        QTRY_COMPARE(d.held("POST", "/f"), 1);
        QVERIFY(!r->isFinished());
        QCOMPARE(d.requests().first().form().queryItemValue("name"), QStringLiteral("a b"));
        QCOMPARE(d.requests().first().form().queryItemValue("x", QUrl::FullyDecoded),
                 QStringLiteral("é"));
        d.release("POST", "/f");
        waitDone(r);
        QCOMPARE(r->readAll(), QByteArray("done"));
        r->deleteLater();
    }

    void doubleStreams() {
        HttpDouble d;
        ExchangePtr open;
        d.handle("GET", "/s", [&](const ExchangePtr& ex) {
            ex->beginStream(200, {{"Content-Type", "text/event-stream"}});
            open = ex;
        });
        auto* r = get(d, "/s");
        QTRY_VERIFY(open);
        open->write("data: 1\n\n");
        QTRY_COMPARE(r->bytesAvailable(), 9);
        QCOMPARE(r->readAll(), QByteArray("data: 1\n\n"));
        open->close();
        waitDone(r);
        QCOMPARE(r->error(), QNetworkReply::NoError);
        r->deleteLater();
    }

    // A large channel's part of its subscribers is the same cut while nobody's
    // activity changed, and a new one once someone became active.
    void partialCutFollowsWhoIsActive() {
        TestClock clock;
        ChatServerDouble chat;
        chat.useClock(&clock);
        chat.setPartialFrom(3);
        for (qint64 id = 1; id <= 4; ++id) {
            chat.addUser(id, QStringLiteral("P%1").arg(id), QStringLiteral("p%1@x.test").arg(id),
                         id == 4);
        }
        chat.addSubscription(7, QStringLiteral("big"), {1, 2, 3, 4});
        const qint64 now = clock.nowMs() / 1000;
        chat.setPresence(1, now, now);
        const QJsonArray subscriptions = chat.registerAnswer().value("subscriptions").toArray();
        const auto partOf = [&] {
            const QJsonObject big = chat.partialSubscriptions(subscriptions).at(0).toObject();
            QList<qint64> ids;
            for (const QJsonValue& id : big.value("partial_subscribers").toArray())
                ids.append(id.toInteger());
            return ids;
        };

        // Those active lately and the bots.
        QCOMPARE(partOf(), (QList<qint64>{1, 4}));
        QCOMPARE(partOf(), (QList<qint64>{1, 4}));
        chat.setPresence(3, now, now);
        QCOMPARE(partOf(), (QList<qint64>{1, 3, 4}));
        chat.setPartialFrom(5);
        QCOMPARE(chat.partialSubscriptions(subscriptions).at(0).toObject().value("subscribers"),
                 QJsonArray({1, 2, 3, 4}));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestDoubles)

}  // namespace test_doubles

#include "test_doubles.moc"
