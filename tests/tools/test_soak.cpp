// The signed-in client against the local network while the network misbehaves:
// answers fail, break off or never come, the event queue expires, bad events
// sit between good ones, and the live stream stays quiet. Meanwhile a second
// member sends, edits and deletes messages in the conversations the client has
// open and cached. Once the faults stop and the client has caught up, what it
// shows must be what the server holds: every message once, every edit and
// deletion applied, the same unread messages, and nothing asked of any other
// origin.

#include "api/backend.h"
#include "config.h"
#include "data/app_log.h"
#include "dev_network.h"
#include "state/app_state.h"
#include "support/await.h"
#include "support/http_double.h"
#include "support/memory_store.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <map>

namespace test_soak {

using namespace zendrel;
using namespace zendrel::test;

namespace {

constexpr qint64 ada = 1;
constexpr qint64 mira = 3;
const QString miraEmail = QStringLiteral("mira@zendrel.test");

// The conversations of the run: a topic of the main stream, open; the direct
// conversation with the sender, cached before the topic was opened.
const ChannelNarrow soakTopic{12, QStringLiteral("zendrel-gaming-network"), QStringLiteral("soak")};
const DmNarrow withMira(QList<qint64>{ada, mira});

bool inNarrow(const dev::DevNetwork::Msg& m, const Narrow& where) {
    if (const ChannelNarrow* c = where.channel()) {
        return m.isStream && m.streamId == c->streamId &&
               m.topic.compare(c->topic, Qt::CaseInsensitive) == 0;
    }
    return !m.isStream && m.members == std::get<DmNarrow>(where).userIds();
}

struct Figures {
    int sent = 0, edited = 0, deleted = 0;
    std::map<HttpFault, int> faults;
    int expiries = 0, badEvents = 0, latePages = 0;
    int lost = 0, duplicated = 0, stale = 0;
};

}  // namespace

class TestSoak : public QObject {
    Q_OBJECT

    // What the client shows of a conversation against the server's store:
    // answers the first difference, or empty when they agree. Counts what is
    // missing, doubled or out of date into the figures.
    static QString compare(const AppState& state, const dev::DevNetwork& net, const Narrow& where,
                           Figures* figures) {
        const auto cached = state.messages.constFind(where.key());
        if (cached == state.messages.constEnd()) return {};  // not cached: nothing shown
        const QList<Message>& shown = *cached;
        QString first;
        const auto note = [&](const QString& what) {
            if (first.isEmpty()) first = what;
        };
        QSet<qint64> seen;
        qint64 previous = 0;
        for (const Message& m : shown) {
            if (seen.contains(m.id)) {
                note(QStringLiteral("message %1 shown twice").arg(m.id));
                if (figures) ++figures->duplicated;
            }
            seen.insert(m.id);
            if (m.id <= previous) note(QStringLiteral("message %1 out of order").arg(m.id));
            previous = m.id;
            const auto it = net.messages().find(m.id);
            if (it == net.messages().end()) {
                note(QStringLiteral("deleted message %1 still shown").arg(m.id));
                if (figures) ++figures->stale;
            } else if (it->second.rendered != m.content) {
                note(QStringLiteral("message %1 shows an old text").arg(m.id));
                if (figures) ++figures->stale;
            }
        }
        const qint64 oldestShown = shown.isEmpty() ? 0 : shown.first().id;
        for (const auto& [id, m] : net.messages()) {
            if (id < oldestShown || !inNarrow(m, where) || seen.contains(id)) continue;
            note(QStringLiteral("message %1 missing").arg(id));
            if (figures) ++figures->lost;
        }
        return first;
    }

    static QString describe(const QSet<qint64>& ids) {
        QList<qint64> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        QStringList out;
        for (qint64 id : sorted) out << QString::number(id);
        return out.isEmpty() ? QStringLiteral("none") : out.join(u',');
    }

    static QSet<qint64> unreadOf(const Snapshot& s) {
        QSet<qint64> out;
        for (const IdSet& ids : s.unread) out.unite(QSet<qint64>(ids.begin(), ids.end()));
        return out;
    }

private Q_SLOTS:
    // Against the oldest server the client supports and the newest the network speaks.
    void nothingLostUnderFaults_data() {
        QTest::addColumn<int>("level");
        QTest::newRow("oldest server") << ChatServerDouble::oldestLevel;
        QTest::newRow("newest server") << ChatServerDouble::newestLevel;
    }
    void nothingLostUnderFaults() {
        QFETCH(int, level);
        TestClock clock;
        dev::DevNetwork net(clock);
        QVERIFY(net.listening());
        net.chat().setFeatureLevel(level);
        AppLog::instance().clear();

        // Anything for another origin goes to this proxy, which only records it
        // (loopback addresses are never proxied).
        HttpDouble elsewhere;
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), elsewhere.port()));
        const auto noProxy = qScopeGuard([] { QNetworkProxy::setApplicationProxy({}); });

        // The sender, whose own requests are never broken.
        RealBackend sender(std::make_unique<MemoryStore>(), clock,
                           BackendConfig{net.origin(), net.origin(), net.origin()});
        QVERIFY(await(sender.signIn(miraEmail, dev::DevNetwork::password)));
        // Registered, it sends in the forms of the server's level.
        await(sender.start());
        const QByteArray senderAuth =
            "Basic " + (miraEmail + u':' + net.userByEmail(miraEmail)->apiKey).toUtf8().toBase64();

        // The client, signed in, with the direct conversation cached and the topic open.
        RealBackend backend(std::make_unique<MemoryStore>(), clock,
                            BackendConfig{net.origin(), net.origin(), net.origin()});
        AppState state(backend, nullptr, clock);
        {
            auto signIn = state.signIn(dev::DevNetwork::memberEmail, dev::DevNetwork::password);
            await(signIn);
        }
        QCOMPARE(state.phase, Phase::ready);
        {
            auto opening = state.load(Narrow(withMira));
            await(opening);
            auto open = state.openNarrow(Narrow(soakTopic));
            await(open);
        }
        QVERIFY(state.messages.contains(Narrow(withMira).key()));

        // Lets the client work: its answers arrive, then the virtual time moves
        // on so its waits and time-outs run out.
        const auto pump = [&](qint64 ms) {
            QDeadlineTimer slice(30);
            while (!slice.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            clock.advance(ms);
        };

        Figures figures;
        // The network forgets its records every minute; the live stream's
        // openings and the polls are counted as they come.
        int streamOpenings = 0, polls = 0;
        connect(&net.http(), &HttpDouble::received, this,
                [&](const QByteArray& method, const QString& path) {
                    if (method != "GET") return;
                    if (path == AccountServiceDouble::streamPath) ++streamOpenings;
                    if (path == QLatin1String("/api/v1/events")) ++polls;
                });
        QRandomGenerator random(20261215);
        bool faulty = true;
        // While a case is set up by hand: no faults, and the client's next page
        // of messages is read at once but arrives late.
        bool staging = false;
        bool latePage = false;
        net.http().injectFaults([&](const HttpRecord& r) {
            if (latePage && r.method == "GET" && r.path == QLatin1String("/api/v1/messages") &&
                r.header("Authorization") != senderAuth) {
                latePage = false;
                return HttpFault::late;
            }
            if (staging || !faulty || r.header("Authorization") == senderAuth)
                return HttpFault::none;
            if (random.bounded(100) >= 12) return HttpFault::none;
            const int roll = random.bounded(10);
            const HttpFault f = roll < 4   ? HttpFault::serverError
                                : roll < 7 ? HttpFault::cut
                                           : HttpFault::stall;
            ++figures.faults[f];
            return f;
        });

        constexpr int actions = 300;
        QList<qint64> mine;  // the sender's messages still there
        for (int i = 0; i < actions; ++i) {
            const int roll = random.bounded(100);
            if (roll < 70 || mine.size() < 3) {
                const bool direct = roll % 4 == 0;
                const Narrow to = direct ? Narrow(withMira) : Narrow(soakTopic);
                auto sending = sender.send(to, QStringLiteral("message %1").arg(i));
                mine.append(await(sending));
                ++figures.sent;
            } else if (roll < 88) {
                const qint64 id = mine[random.bounded(int(mine.size()))];
                auto editing = sender.edit(id, QStringLiteral("edited %1 at %2").arg(id).arg(i));
                await(editing);
                ++figures.edited;
            } else {
                const qint64 id = mine.takeAt(random.bounded(int(mine.size())));
                auto deleting = sender.delete_(id);
                await(deleting);
                ++figures.deleted;
            }
            if (i % 40 == 39) {
                net.chat().expireQueue(net.queueOf(ada));
                ++figures.expiries;
            } else if (i % 40 == 19) {
                // A page of the open topic is read, then the queue expires and a message
                // is sent before the client registers again; the page arrives after that.
                staging = true;
                // The poll held now may have come with a fault, its answer to be
                // cut: a heartbeat ends it, and the client's next poll comes
                // without one, once its waits run out (a poll stalled earlier
                // times out and is followed by the longest back-off).
                const int pollsBefore = polls;
                if (const QString queue = net.queueOf(ada); !queue.isEmpty())
                    net.chat().pushEvents(QJsonArray{QJsonObject{{"type", "heartbeat"}}}, queue);
                const auto polling = [&] {
                    return net.chat().heldPolls() > 0 && polls > pollsBefore;
                };
                for (int n = 0; n < 300 && !polling(); ++n) pump(1000);
                QVERIFY2(polling(), "the client stopped polling");
                latePage = true;
                state.load(Narrow(soakTopic));
                // (No page is asked for while one is still on its way.)
                if (QTest::qWaitFor([&] { return !latePage; })) {
                    const QString registerPath = QStringLiteral("/api/v1/register");
                    const QString expired = net.queueOf(ada);
                    net.http().hold("POST", registerPath);
                    net.chat().expireQueue(expired);
                    ++figures.expiries;
                    auto between =
                        sender.send(Narrow(soakTopic), QStringLiteral("between %1").arg(i));
                    mine.append(await(between));
                    ++figures.sent;
                    // Generous guards: a loaded machine takes seconds to get there.
                    QVERIFY(QTest::qWaitFor(
                        [&] { return net.http().held("POST", registerPath) > 0; }, 60000));
                    net.http().release("POST", registerPath);
                    QVERIFY(QTest::qWaitFor(
                        [&] { return state.snapshot && state.snapshot->queueId != expired; },
                        60000));
                    net.http().deliverLate();
                    ++figures.latePages;
                }
                latePage = false;
                staging = false;
            }
            if (i % 15 == 7) {
                const QString queue = net.queueOf(ada);
                if (!queue.isEmpty()) {
                    net.chat().pushEvents(
                        QJsonArray{QJsonObject{{"type", "message"}, {"message", 7}},
                                   QStringLiteral("junk"),
                                   QJsonObject{{"type", "update_message"}, {"message_id", "x"}},
                                   QJsonObject{{"type", "delete_message"}}},
                        queue);
                    figures.badEvents += 4;
                }
            }
            pump(random.bounded(500, 4000));
        }

        // The faults stop; what was left hanging is dropped; the client catches up.
        faulty = false;
        net.http().dropStalled();
        const Narrow open(soakTopic), cachedDm(withMira);
        QString difference = QStringLiteral("not yet compared");
        for (int round = 0; round < 400 && !difference.isEmpty(); ++round) {
            pump(round < 50 ? 1000 : 5000);
            if (state.phase != Phase::ready || !state.snapshot) {
                difference = QStringLiteral("not connected");
                continue;
            }
            difference = compare(state, net, open, nullptr);
            if (difference.isEmpty()) difference = compare(state, net, cachedDm, nullptr);
        }
        // Read marks that met a fault go again after a wait: let them.
        for (int i = 0; i < 3; ++i) pump(15000);
        compare(state, net, open, &figures);
        compare(state, net, cachedDm, &figures);

        // The server's unread messages, from a registration of its own.
        RealBackend probe(std::make_unique<MemoryStore>(), clock,
                          BackendConfig{net.origin(), net.origin(), net.origin()});
        QVERIFY(await(probe.signIn(dev::DevNetwork::memberEmail, dev::DevNetwork::password)));
        auto registering = probe.start();
        const Snapshot truth = await(registering);
        const QSet<qint64> unreadHere = unreadOf(*state.snapshot);
        const QSet<qint64> unreadThere = unreadOf(truth);

        qInfo().noquote()
            << QStringLiteral(
                   "soak: %1 sent, %2 edited, %3 deleted; faults: %4 server errors, "
                   "%5 cut answers, %6 stalls, %7 queue expiries (%15 with a page on its way), "
                   "%8 bad events; "
                   "%9 lost, %10 duplicated, %11 out of date, %12 unread differ, "
                   "%13 requests elsewhere; the quiet live stream was opened %14 times")
                   .arg(figures.sent)
                   .arg(figures.edited)
                   .arg(figures.deleted)
                   .arg(figures.faults[HttpFault::serverError])
                   .arg(figures.faults[HttpFault::cut])
                   .arg(figures.faults[HttpFault::stall])
                   .arg(figures.expiries)
                   .arg(figures.badEvents)
                   .arg(figures.lost)
                   .arg(figures.duplicated)
                   .arg(figures.stale)
                   .arg((unreadHere - unreadThere).size() + (unreadThere - unreadHere).size())
                   .arg(elsewhere.requests().size())
                   .arg(streamOpenings)
                   .arg(figures.latePages);

        // Signed out, the loops end at their next turn; waits still pending
        // would keep their coroutines for ever.
        {
            auto leaving = state.signOut();
            await(leaving);
        }
        for (int i = 0; i < 20 && clock.pendingOnce() > 0; ++i) pump(60000);

        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY2(unreadHere == unreadThere,
                 qPrintable(QStringLiteral("unread only here: %1; only on the server: %2")
                                .arg(describe(unreadHere - unreadThere),
                                     describe(unreadThere - unreadHere))));
        QVERIFY(elsewhere.requests().isEmpty());
        QVERIFY(figures.faults[HttpFault::serverError] > 0 && figures.faults[HttpFault::cut] > 0 &&
                figures.faults[HttpFault::stall] > 0);
        QVERIFY(figures.latePages > 0);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestSoak)

}  // namespace test_soak

#include "test_soak.moc"
