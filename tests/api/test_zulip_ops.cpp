/*
 * Drives a ZulipClient against a ChatServerDouble and checks both directions of the traffic: the
 * requests the double recorded, and the values or exceptions the client makes of scripted answers.
 * init() and cleanup() give every test a new clock, server and client, so a test scripts its
 * answers first, registers if the feature level or own id matters, awaits the operation, and then
 * reads the double's record. Tables of operations run through one shared body, which compares
 * parameters by name, order and value. Time-outs are reached by advancing the virtual clock, not
 * by waiting.
 */
#include "api/zulip.h"
#include "data/errors.h"
#include "data/server_clock.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/dead_port.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>

#include <functional>
#include <memory>

namespace test_zulip_ops {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Both go into the Basic authorization value, which encodes the email and the key joined by a
// colon. The literal headers in request() and uploadStreamsAFileFromDisk() have to change with
// either of them.
const QString kEmail = QStringLiteral("ana@x.example");
const QString kKey = QStringLiteral("KEY");

using Op = std::function<QCoro::Task<>(ZulipClient&)>;

// The table's operations build their arguments outside any co_await: g++ 12
// mishandles temporaries inside one.
template <typename T>
QCoro::Task<> done(QCoro::Task<T> task) {
    // The result is dropped, so operations returning lists, ids or strings all fit the one Op
    // type. An exception still passes through to the test that awaits it.
    co_await task;
}

// Text that does not parse gives an empty object without any error, so a typo in a literal shows
// up only as a field that is not there.
QJsonObject obj(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// JSON texts are compared as values: the order of keys inside an object means nothing.
bool sameValue(const QString& got, const QString& want) {
    // The expected text decides how to compare: "[7]" is parsed, while "50" or "newest" must match
    // character for character. The order inside arrays still counts, so [3,9] and [9,3] differ.
    if (want.startsWith(u'[') || want.startsWith(u'{')) {
        const QJsonDocument a = QJsonDocument::fromJson(got.toUtf8());
        // Two texts that both fail to parse would give equal null documents, hence the check that
        // the received one is not null.
        return !a.isNull() && a == QJsonDocument::fromJson(want.toUtf8());
    }
    return got == want;
}

// Names come in the order they were sent, with duplicates kept, so a repeated or misplaced
// parameter changes the list.
QStringList namesOf(const QUrlQuery& q) {
    QStringList out;
    for (const auto& [name, value] : q.queryItems(QUrl::FullyDecoded)) out << name;
    return out;
}

// Each expected entry is written "name=value". The names are compared first, as one list, so an
// extra, absent or reordered parameter fails before any value is looked at.
void compareParams(const QUrlQuery& got, const QStringList& expected) {
    QStringList names;
    for (const QString& p : expected) names << p.section(u'=', 0, 0);
    // A mismatch returns from this helper here, which keeps the loop below from indexing past the
    // received items. It does not return from the calling test, which goes on.
    QCOMPARE(namesOf(got), names);
    const auto items = got.queryItems(QUrl::FullyDecoded);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Takes everything after the first equals sign, later ones included: "content=a+b & c=d"
        // yields "a+b & c=d".
        const QString want = expected[i].section(u'=', 1);
        QVERIFY2(
            sameValue(items[i].second, want),
            qPrintable(QStringLiteral("%1: got %2, want %3").arg(names[i], items[i].second, want)));
    }
}

// GET operations carry their parameters in the URL; the other methods are read from the form body.
QUrlQuery paramsOf(const HttpRecord& r) {
    return r.method == "GET" ? r.query : r.form();
}

// The narrow expected for channel 12 and topic "Hello". The channel's name has no place in it,
// which is why rows may pass "general" or an empty name and expect the same text.
const char* kStreamHello =
    R"([{"operator":"stream","operand":12},{"operator":"topic","operand":"Hello"}])";

}  // namespace

// Qt Test fills a table by calling the slot with the _data suffix, then runs the slot of the same
// name once per row, with init() and cleanup() around every run. Rows therefore share no server
// state, and a test may script answers without undoing them. The members are declared in the order
// they depend on one another, the client last.
class TestZulipOps : public QObject {
    Q_OBJECT

    // Made afresh for every test function, so no time-out of one fires in the next.
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<ChatServerDouble> server;
    std::unique_ptr<ZulipClient> client;

    // Scripts plain successes for the endpoints the tables use, so that a row is judged by the
    // request it sent. Answers hold more than "success" only where a test or the client reads
    // them.
    void answerEverything() {
        const auto ok = ChatServerDouble::success();
        server->on("GET", "/messages", ChatServerDouble::success({{"messages", QJsonArray()}}));
        // ownNotesAddressOneselfOnceRegistered() expects this id back from send().
        server->on("POST", "/messages", ChatServerDouble::success({{"id", 42}}));
        for (const QByteArray m : {"GET", "PATCH", "DELETE"}) server->on(m, "/messages/7", ok);
        server->on("POST", "/messages/7/reactions", ok);
        server->on("DELETE", "/messages/7/reactions", ok);
        server->on("POST", "/messages/flags", ok);
        server->on("GET", "/users/me/12/topics", ok);
        server->on("PATCH", "/users/me/subscriptions/muted_topics", ok);
        server->on("POST", "/users/me/subscriptions/properties", ok);
        server->on("POST", "/typing", ok);
        server->on("POST", "/users/me/status", ok);
        server->on("POST", "/users/me/presence", ok);
        // The list has to be there: streamMembers() throws a FormatError for an answer without
        // subscribers, and the row would fail before its request was compared.
        server->on("GET", "/streams/12/members",
                   ChatServerDouble::success({{"subscribers", QJsonArray{8, 3}}}));
    }

    // Leaves out what register_() sends, so tests can count an operation's own requests whether or
    // not they registered first. The order is the one in which the server recorded them.
    QList<HttpRecord> apiRequests() const {
        QList<HttpRecord> out;
        for (const HttpRecord& r : server->http().requests()) {
            // Registration's own, the level asked first among them.
            if (r.path != QLatin1StringView("/api/v1/register") &&
                r.path != QLatin1StringView("/api/v1/server_settings")) {
                out << r;
            }
        }
        return out;
    }

private Q_SLOTS:
    // The clock comes first because both the server and the client are handed it, and the server
    // before the client because the client needs its base URL. The account's email and key are the
    // client's own, and id 8 is what the tests expect as the user's own id.
    void init() {
        clock = std::make_unique<TestClock>();
        server = std::make_unique<ChatServerDouble>();
        server->useClock(clock.get());
        server->addAccount(kEmail, QStringLiteral("pw"), kKey);
        server->setMe(8, QStringLiteral("Ana"), kEmail);
        client = std::make_unique<ZulipClient>(server->base(), kEmail, kKey, *clock);
    }
    // Undoes init() in reverse, so the client goes while the server and the clock it was given
    // still exist.
    void cleanup() {
        client.reset();
        server.reset();
        clock.reset();
    }

    // --- every operation's request ---

    void request_data() {
        // Paths are written without "/api/v1", which request() puts in front. Parameters are
        // listed in the exact order the client has to send them.
        QTest::addColumn<Op>("op");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("params");

        // Without an id the anchor is the word "newest" and include_anchor is left out. The name
        // "general" must not show up anywhere in the request.
        QTest::newRow("messages: newest of a topic")
            << Op([](ZulipClient& c) {
                   return done(c.messages(ChannelNarrow{12, "general", "Hello"}));
               })
            << QByteArray("GET") << "/messages"
            << QStringList{"anchor=newest",       "num_before=50",
                           "num_after=0",         QStringLiteral("narrow=") + kStreamHello,
                           "apply_markdown=true", "client_gravatar=false"};
        // With an id the anchor is that message, and include_anchor=false keeps message 900 itself
        // out of the answer, so a caller paging backwards does not get it twice.
        QTest::newRow("messages: before an id")
            << Op([](ZulipClient& c) {
                   return done(c.messages(ChannelNarrow{12, "", "Hello"}, 900));
               })
            << QByteArray("GET") << "/messages"
            << QStringList{"anchor=900",
                           "num_before=50",
                           "num_after=0",
                           "include_anchor=false",
                           QStringLiteral("narrow=") + kStreamHello,
                           "apply_markdown=true",
                           "client_gravatar=false"};
        // The ids 9, 3, 9 must arrive as [3,9], sorted and without the repeat. Since arrays are
        // compared in order, an unsorted list would fail.
        QTest::newRow("messages: direct conversation")
            << Op([](ZulipClient& c) {
                   return done(c.messages(DmNarrow(QList<qint64>{9, 3, 9})));
               })
            << QByteArray("GET") << "/messages"
            << QStringList{"anchor=newest",       "num_before=50",
                           "num_after=0",         R"(narrow=[{"operator":"dm","operand":[3,9]}])",
                           "apply_markdown=true", "client_gravatar=false"};
        // A space, a tab and a no-break space all count as blank, so no search term is added. With
        // no narrow given either, the narrow is still sent, as an empty list.
        QTest::newRow("find: blank query searches everything")
            << Op([](ZulipClient& c) {
                   return done(c.find(std::nullopt, QStringLiteral(" \t\u00a0")));
               })
            << QByteArray("GET") << "/messages"
            << QStringList{"anchor=newest", "num_before=50",       "num_after=0",
                           "narrow=[]",     "apply_markdown=true", "client_gravatar=false"};
        // The terms have a set order: starred, then the search, then the channel and topic. The
        // query is trimmed at its ends but keeps the space between its words.
        QTest::newRow("find: starred, query and narrow")
            << Op([](ZulipClient& c) {
                   return done(
                       c.find(ChannelNarrow{12, "", "Hello"}, QStringLiteral(" red fox "), true));
               })
            << QByteArray("GET") << "/messages"
            << QStringList{"anchor=newest",
                           "num_before=50",
                           "num_after=0",
                           R"(narrow=[{"operator":"is","operand":"starred"},)"
                           R"({"operator":"search","operand":"red fox"},)"
                           R"({"operator":"stream","operand":12},)"
                           R"({"operator":"topic","operand":"Hello"}])",
                           "apply_markdown=true",
                           "client_gravatar=false"};
        // The content holds characters that mean something in a form body. An ampersand sent as it
        // is would split the text into another parameter, and the list of names would no longer
        // match.
        QTest::newRow("send: topic")
            << Op([](ZulipClient& c) {
                   return done(c.send(ChannelNarrow{12, "", "Hello"}, "a+b & c=d"));
               })
            << QByteArray("POST") << "/messages"
            << QStringList{"type=stream", "to=12", "topic=Hello", "content=a+b & c=d"};
        // The recipients travel as a sorted JSON list of ids in "to", where a channel message has
        // the single channel id.
        QTest::newRow("send: direct") << Op([](ZulipClient& c) {
            return done(c.send(DmNarrow(QList<qint64>{9, 3}), "hi"));
        }) << QByteArray("POST") << "/messages"
                                      << QStringList{"type=direct", "to=[3,9]", "content=hi"};
        // Its message event on that queue names the local id back.
        QTest::newRow("send: with the queue and a local id") << Op([](ZulipClient& c) {
            return done(c.send(ChannelNarrow{12, "", "Hello"}, "hi", "q-1", "7"));
        }) << QByteArray("POST") << "/messages" << QStringList{"type=stream",  "to=12",
                                                               "topic=Hello",  "content=hi",
                                                               "queue_id=q-1", "local_id=7"};
        // The local id comes back through an event on the queue, so without a queue there is
        // nothing to match it to. Both parameters are dropped, and the message is still sent.
        QTest::newRow("send: a local id without a queue goes without either")
            << Op([](ZulipClient& c) {
                   return done(c.send(DmNarrow(QList<qint64>{9, 3}), "hi", "", "7"));
               })
            << QByteArray("POST") << "/messages"
            << QStringList{"type=direct", "to=[3,9]", "content=hi"};
        QTest::newRow("edit") << Op([](ZulipClient& c) { return done(c.edit(7, "fixed")); })
                              << QByteArray("PATCH") << "/messages/7"
                              << QStringList{"content=fixed"};
        // An empty list is a check of its own: request() then also demands that the body has no
        // bytes.
        QTest::newRow("delete") << Op([](ZulipClient& c) { return done(c.delete_(7)); })
                                << QByteArray("DELETE") << "/messages/7" << QStringList();
        // Turning Markdown rendering off makes the server return the source text of the message
        // instead of HTML.
        QTest::newRow("raw content")
            << Op([](ZulipClient& c) { return done(c.rawContent(7)); }) << QByteArray("GET")
            << "/messages/7" << QStringList{"apply_markdown=false"};
        // The boolean picks the method, POST to add and DELETE to remove, on the same path.
        QTest::newRow("react: add")
            << Op([](ZulipClient& c) {
                   return done(c.react(7, "heart", "2764", true, "unicode_emoji"));
               })
            << QByteArray("POST") << "/messages/7/reactions"
            << QStringList{"emoji_name=heart", "emoji_code=2764", "reaction_type=unicode_emoji"};
        // An empty emoji code is left out instead of being sent as an empty value. The parameters
        // of this DELETE are expected in the form body, not in the URL.
        QTest::newRow("react: remove without code")
            << Op([](ZulipClient& c) {
                   return done(c.react(7, "octopus", "", false, "realm_emoji"));
               })
            << QByteArray("DELETE") << "/messages/7/reactions"
            << QStringList{"emoji_name=octopus", "reaction_type=realm_emoji"};
        // Starring goes through the same flags endpoint as marking read, so a single message id is
        // wrapped in a list.
        QTest::newRow("star: on") << Op([](ZulipClient& c) { return done(c.star(7, true)); })
                                  << QByteArray("POST") << "/messages/flags"
                                  << QStringList{"messages=[7]", "op=add", "flag=starred"};
        QTest::newRow("star: off")
            << Op([](ZulipClient& c) { return done(c.star(7, false)); }) << QByteArray("POST")
            << "/messages/flags" << QStringList{"messages=[7]", "op=remove", "flag=starred"};
        // Message ids keep the caller's order, 5 before 3, unlike the ids of a direct
        // conversation, which are sorted.
        QTest::newRow("mark read") << Op([](ZulipClient& c) {
            return done(c.markRead(QList<qint64>{5, 3}));
        }) << QByteArray("POST") << "/messages/flags"
                                   << QStringList{"messages=[5,3]", "op=add", "flag=read"};
        QTest::newRow("stream topics")
            << Op([](ZulipClient& c) { return done(c.streamTopics(12)); }) << QByteArray("GET")
            << "/users/me/12/topics" << QStringList();
        // This call uses the older muting endpoint even on the newest server; setTopicVisibility()
        // is the one that chooses an endpoint by feature level.
        QTest::newRow("mute topic")
            << Op([](ZulipClient& c) { return done(c.muteTopic(12, "Hi", true)); })
            << QByteArray("PATCH") << "/users/me/subscriptions/muted_topics"
            << QStringList{"stream_id=12", "topic=Hi", "op=add"};
        QTest::newRow("unmute topic")
            << Op([](ZulipClient& c) { return done(c.muteTopic(12, "Hi", false)); })
            << QByteArray("PATCH") << "/users/me/subscriptions/muted_topics"
            << QStringList{"stream_id=12", "topic=Hi", "op=remove"};
        // Muting sends this one property and leaves the notification settings as they are on the
        // server.
        QTest::newRow("notify level: muted")
            << Op([](ZulipClient& c) { return done(c.setNotifyLevel(12, "muted")); })
            << QByteArray("POST") << "/users/me/subscriptions/properties"
            << QStringList{
                   R"(subscription_data=[{"stream_id":12,"property":"is_muted","value":true}])"};
        // Every other level first sends is_muted as false, so a channel that was muted before
        // becomes audible again. Here the general notifications go off and only wildcard mentions
        // stay on.
        QTest::newRow("notify level: mentions")
            << Op([](ZulipClient& c) { return done(c.setNotifyLevel(12, "mentions")); })
            << QByteArray("POST") << "/users/me/subscriptions/properties"
            << QStringList{
                   R"(subscription_data=[{"stream_id":12,"property":"is_muted","value":false},)"
                   R"({"stream_id":12,"property":"desktop_notifications","value":false},)"
                   R"({"stream_id":12,"property":"push_notifications","value":false},)"
                   R"({"stream_id":12,"property":"wildcard_mentions_notify","value":true}])"};
        // An unknown level such as "loud" is not an error: it unmutes the channel and turns
        // desktop and push notifications on. The wildcard property is not sent in this case.
        QTest::newRow("notify level: anything else is all")
            << Op([](ZulipClient& c) { return done(c.setNotifyLevel(12, "loud")); })
            << QByteArray("POST") << "/users/me/subscriptions/properties"
            << QStringList{
                   R"(subscription_data=[{"stream_id":12,"property":"is_muted","value":false},)"
                   R"({"stream_id":12,"property":"desktop_notifications","value":true},)"
                   R"({"stream_id":12,"property":"push_notifications","value":true}])"};
        // The newest form names the channel by a plain stream_id; requestToTheOldestServer_data()
        // has the older one, a list in "to".
        QTest::newRow("typing: topic")
            << Op([](ZulipClient& c) {
                   return done(c.typing(ChannelNarrow{12, "", "Hello"}));
               })
            << QByteArray("POST") << "/typing"
            << QStringList{"op=start", "type=stream", "stream_id=12", "topic=Hello"};
        QTest::newRow("typing: direct") << Op([](ZulipClient& c) {
            return done(c.typing(DmNarrow(QList<qint64>{9, 3})));
        }) << QByteArray("POST") << "/typing"
                                        << QStringList{"op=start", "type=direct", "to=[3,9]"};
        // The last argument switches op from start to stop. The address is sent again in full,
        // since the server has to know which conversation the stop belongs to.
        QTest::newRow("typing: stopped")
            << Op([](ZulipClient& c) {
                   return done(c.typing(ChannelNarrow{12, "", "Hello"}, false));
               })
            << QByteArray("POST") << "/typing"
            << QStringList{"op=stop", "type=stream", "stream_id=12", "topic=Hello"};
        QTest::newRow("typing: stopped, direct") << Op([](ZulipClient& c) {
            return done(c.typing(DmNarrow(QList<qint64>{9, 3}), false));
        }) << QByteArray("POST") << "/typing" << QStringList{"op=stop", "type=direct", "to=[3,9]"};
        // With nullopt the "away" parameter is absent, so that setting stays untouched. The empty
        // emoji name is still sent, but its code and type are not.
        QTest::newRow("status: text only, presence sharing left alone")
            << Op([](ZulipClient& c) {
                   return done(c.setStatus(std::nullopt, "", "", "in a raid"));
               })
            << QByteArray("POST") << "/users/me/status"
            << QStringList{"status_text=in a raid", "emoji_name="};
        // The arguments run away, code, name, text, while the request has the text first and the
        // emoji name before its code. A swapped pair would show up here.
        QTest::newRow("status: set")
            << Op([](ZulipClient& c) { return done(c.setStatus(true, "1f355", "pizza", "lunch")); })
            << QByteArray("POST") << "/users/me/status"
            << QStringList{"status_text=lunch", "emoji_name=pizza", "emoji_code=1f355",
                           "reaction_type=unicode_emoji", "away=true"};
        // False is not the same as nullopt: "away=false" is sent. The empty text and emoji name
        // have to be sent as well, because they are what clears the old status.
        QTest::newRow("status: cleared")
            << Op([](ZulipClient& c) { return done(c.setStatus(false, "", "", "")); })
            << QByteArray("POST") << "/users/me/status"
            << QStringList{"status_text=", "emoji_name=", "away=false"};
        // The message is named in the path, so op is the only parameter, and no conversation has
        // to be given.
        QTest::newRow("typing: editing a message")
            << Op([](ZulipClient& c) { return done(c.editTyping(7)); }) << QByteArray("POST")
            << "/messages/7/typing" << QStringList{"op=start"};
        QTest::newRow("typing: done editing")
            << Op([](ZulipClient& c) { return done(c.editTyping(7, false)); }) << QByteArray("POST")
            << "/messages/7/typing" << QStringList{"op=stop"};
        QTest::newRow("members of a channel")
            << Op([](ZulipClient& c) { return done(c.streamMembers(12)); }) << QByteArray("GET")
            << "/streams/12/members" << QStringList{};
        QTest::newRow("presence") << Op([](ZulipClient& c) { return done(c.pingPresence()); })
                                  << QByteArray("POST") << "/users/me/presence"
                                  << QStringList{"status=active", "new_user_input=true",
                                                 "slim_presence=true"};
    }
    // The order matters: the answers and the level must be in place before register_(), and the
    // client must be registered before the operation runs, because the level it learns there
    // decides the form of some requests.
    void request() {
        QFETCH(Op, op);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QStringList, params);
        answerEverything();
        // The forms of the newest server; the double refuses those it would not take.
        server->setFeatureLevel(ChatServerDouble::newestLevel);
        await(client->register_());
        await(op(*client));
        const QList<HttpRecord> sent = apiRequests();
        // Exactly one request: this catches an operation that sends nothing as well as one that
        // repeats itself, and it makes the call to first() below valid.
        QCOMPARE(sent.size(), 1);
        const HttpRecord& r = sent.first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, QStringLiteral("/api/v1") + path);
        QCOMPARE(r.header("authorization"), QByteArray("Basic YW5hQHguZXhhbXBsZTpLRVk="));
        compareParams(paramsOf(r), params);
        // An empty parameter list alone could hide a body that does not read as form fields, or a
        // body sent with a GET, so the raw bytes are checked too.
        if (params.isEmpty()) QVERIFY(r.body.isEmpty());
    }

    // The oldest server the client works with takes the older forms of the
    // same requests; what it has no form for is not sent.
    void requestToTheOldestServer_data() {
        // There is no method column here: paramsOf() looks at the method that was recorded, and
        // the test checks only the path and the parameters.
        QTest::addColumn<Op>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("params");  // empty path: nothing sent
        // The older operator for direct conversations is "pm-with" where the newest form has "dm";
        // the operand is the same sorted list.
        QTest::newRow("messages: direct conversation") << Op([](ZulipClient& c) {
            return done(c.messages(DmNarrow(QList<qint64>{9, 3})));
        }) << "/messages" << QStringList{"anchor=newest",
                                         "num_before=50",
                                         "num_after=0",
                                         R"(narrow=[{"operator":"pm-with","operand":[3,9]}])",
                                         "apply_markdown=true",
                                         "client_gravatar=false"};
        // The older type is "private" instead of "direct"; the rest of the request does not
        // change.
        QTest::newRow("send: direct") << Op([](ZulipClient& c) {
            return done(c.send(DmNarrow(QList<qint64>{9, 3}), "hi"));
        }) << "/messages" << QStringList{"type=private", "to=[3,9]", "content=hi"};
        // The channel id goes into "to" as a list of one, [12], in place of stream_id=12.
        QTest::newRow("typing: topic") << Op([](ZulipClient& c) {
            return done(c.typing(ChannelNarrow{12, "", "Hello"}));
        }) << "/typing" << QStringList{"op=start", "type=stream", "to=[12]", "topic=Hello"};
        QTest::newRow("typing: direct") << Op([](ZulipClient& c) {
            return done(c.typing(DmNarrow(QList<qint64>{9, 3})));
        }) << "/typing" << QStringList{"op=start", "type=private", "to=[3,9]"};
        // A null path marks an operation that has no older form. The test then expects no request
        // at all.
        QTest::newRow("typing: editing a message")
            << Op([](ZulipClient& c) { return done(c.editTyping(7)); }) << QString()
            << QStringList();
    }
    void requestToTheOldestServer() {
        QFETCH(Op, op);
        QFETCH(QString, path);
        QFETCH(QStringList, params);
        answerEverything();
        // Scripted although no row expects it: if the client did send this request it would get a
        // success, and the check for an empty record below would catch it.
        server->on("POST", "/messages/7/typing", ChatServerDouble::success());
        server->setFeatureLevel(ChatServerDouble::oldestLevel);
        server->addSubscription(12, QStringLiteral("games"), {8});
        await(client->register_());
        // Confirms that the double's oldest level and the client's are the same number and that
        // registration picked it up. Otherwise the rows below would be compared with forms meant
        // for another level.
        QCOMPARE(client->featureLevel(), ZulipClient::oldestLevel);
        await(op(*client));
        const QList<HttpRecord> sent = apiRequests();
        // Has to return here, since there is no first request for the checks below to look at.
        if (path.isEmpty()) {
            QVERIFY(sent.isEmpty());
            return;
        }
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().path, QStringLiteral("/api/v1") + path);
        // A server of that level takes it.
        QVERIFY(!server->checkRequest(sent.first()));
        compareParams(paramsOf(sent.first()), params);
    }

    // A server older than the oldest is told apart from a failure to connect.
    void olderServersAreRefused() {
        // One level below the limit is the nearest value that must be refused;
        // requestToTheOldestServer() shows that the limit itself is accepted.
        server->setFeatureLevel(ZulipClient::oldestLevel - 1);
        try {
            await(client->register_());
            QFAIL("registered with a server that is too old");
        } catch (const ZulipException& e) {
            QVERIFY(e.message().contains(QStringLiteral("older than 5.0")));
        }
        // A refused registration must not leave the user's own id behind, or the client would look
        // half registered.
        QCOMPARE(client->myId(), std::nullopt);
    }

    // Per-topic visibility on servers that have it; the legacy muting on older
    // ones, whose endpoint the newer ones keep only for old clients.
    void topicVisibility_data() {
        // The visibility is stored as an int and cast back in the test. The last column is what
        // the double must hold afterwards, with the same numbers as visibility_policy: 1 muted, 2
        // unmuted, 3 followed.
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("visibility");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<int>("stored");
        const QString topics = QStringLiteral("/user_topics");
        const QString legacy = QStringLiteral("/users/me/subscriptions/muted_topics");
        QTest::newRow("muted") << 278 << int(TopicVisibility::muted) << QByteArray("POST") << topics
                               << QStringList{"stream_id=12", "topic=Raid Night",
                                              "visibility_policy=1"}
                               << 1;
        QTest::newRow("unmuted in a muted stream")
            << 278 << int(TopicVisibility::unmuted) << QByteArray("POST") << topics
            << QStringList{"stream_id=12", "topic=Raid Night", "visibility_policy=2"} << 2;
        QTest::newRow("followed") << 278 << int(TopicVisibility::followed) << QByteArray("POST")
                                  << topics
                                  << QStringList{"stream_id=12", "topic=Raid Night",
                                                 "visibility_policy=3"}
                                  << 3;
        // This row and the next stand on both sides of the limit: at userTopicsLevel the new
        // endpoint is used, one level lower the legacy one.
        QTest::newRow("first server with the endpoint")
            << ZulipClient::userTopicsLevel << int(TopicVisibility::muted) << QByteArray("POST")
            << topics << QStringList{"stream_id=12", "topic=Raid Night", "visibility_policy=1"}
            << 1;
        // The legacy request knows only add and remove, so muting becomes op=add. The double must
        // still end up with 1, as it does for the new endpoint.
        QTest::newRow("older server: muted")
            << ZulipClient::userTopicsLevel - 1 << int(TopicVisibility::muted)
            << QByteArray("PATCH") << legacy
            << QStringList{"stream_id=12", "topic=Raid Night", "op=add"} << 1;
    }
    void topicVisibility() {
        QFETCH(int, level);
        QFETCH(int, visibility);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QStringList, params);
        QFETCH(int, stored);
        server->setFeatureLevel(level);
        server->addSubscription(12, QStringLiteral("games"), {8});
        await(client->register_());
        // The row means something only if the client works with the level it names, so this is
        // checked before anything is sent.
        QCOMPARE(client->featureLevel(), level);
        await(client->setTopicVisibility(12, QStringLiteral("Raid Night"),
                                         TopicVisibility(visibility)));
        const QList<HttpRecord> sent = apiRequests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, method);
        QCOMPARE(sent.first().path, QStringLiteral("/api/v1") + path);
        compareParams(sent.first().form(), params);
        // The server keeps it, whichever way it came.
        QCOMPARE(server->topicVisibility(12, QStringLiteral("raid night")), stored);
    }

    // An empty DmNarrow stands for a conversation with oneself. It can be resolved to an id only
    // once registration has told the client who it is; until then send() goes out with an empty
    // list.
    void ownNotesAddressOneselfOnceRegistered() {
        answerEverything();
        // Before any registration nobody is known to address.
        await(client->send(DmNarrow(), "note"));
        compareParams(server->requestsTo("POST", "/messages").first().form(),
                      {"type=direct", "to=[]", "content=note"});
        // Without this, first() below would return the request sent before registration, with
        // "to=[]".
        server->http().clearRequests();
        await(client->register_());
        QCOMPARE(client->dmIds(DmNarrow()), QList<qint64>{8});
        QCOMPARE(await(client->send(DmNarrow(), "note")), 42);
        compareParams(server->requestsTo("POST", "/messages").first().form(),
                      {"type=direct", "to=[8]", "content=note"});
        QCOMPARE(client->narrowSpec(DmNarrow()),
                 QJsonDocument::fromJson(R"([{"operator":"dm","operand":[8]}])").array());
        // Others' conversations are addressed as they are, oneself not added.
        QCOMPARE(client->dmIds(DmNarrow({4})), QList<qint64>{4});
    }

    // Without registration an empty DmNarrow has nobody to notify, so typing() stays silent, where
    // send() would still send its request. An empty list of ids makes markRead() return without
    // asking the server.
    void nothingToSendSendsNothing() {
        answerEverything();
        await(client->markRead({}));
        await(client->typing(DmNarrow()));
        // Gives a request that was started but not yet delivered the chance to reach the server,
        // so that a count of zero is not merely taken too early.
        QCoreApplication::processEvents();
        QCOMPARE(apiRequests().size(), 0);
    }

    // A typing notice is a courtesy, so its failure must not reach the caller. await() would throw
    // the exception of a failed task, which makes the bare awaits the assertions. Three failures
    // are tried in turn: an error answer, a server that cannot be reached and a time-out.
    void typingNeverFails() {
        server->on("POST", "/typing", ChatServerDouble::error(500, "Internal server error"));
        await(client->typing(ChannelNarrow{12, "", "Hello"}));

        const DeadPort dead;
        ZulipClient offline(dead.base(), kEmail, kKey, *clock);
        await(offline.typing(DmNarrow({3})));

        // The held request stays unanswered, which leaves the clock as the only way for the task
        // to end.
        server->http().hold("POST", "/api/v1/typing");
        auto late = client->typing(DmNarrow({3}));
        // The clock may move only after the request has arrived; the time limit then runs out on a
        // request that is really waiting for its answer.
        QTRY_COMPARE(server->http().held("POST", "/api/v1/typing"), 1);
        clock->advance(ZulipClient::defaultTimeoutMs);
        await(late);
    }

    void refusalsPassThrough() {
        // The text and the code of the server's error must reach the caller unchanged, since the
        // code lets a caller tell one refusal from another.
        server->on(
            "POST", "/messages",
            ChatServerDouble::error(400, "Stream 'x' does not exist", "STREAM_DOES_NOT_EXIST"));
        try {
            await(client->send(ChannelNarrow{99, "", "t"}, "hi"));
            QFAIL("the send succeeded");
        } catch (const ZulipException& e) {
            QCOMPARE(e.message(), QStringLiteral("Stream 'x' does not exist"));
            QCOMPARE(e.code(), QStringLiteral("STREAM_DOES_NOT_EXIST"));
        }
    }

    // --- reading the answers ---

    void messagesAreReadInTheServersOrder() {
        // Only the second message has the starred flag, yet both are returned: find() leaves the
        // filtering to the server and does not sift or reorder what it gets.
        server->on(
            "GET", "/messages",
            ChatServerDouble::success(
                {{"messages",
                  QJsonArray{
                      obj(R"({"id":3,"sender_id":4,"type":"stream","stream_id":12,"subject":"Hello"})"),
                      obj(R"({"id":5,"sender_id":8,"type":"stream","stream_id":12,"subject":"Hello",)"
                          R"("flags":["read","starred"]})"),
                  }}}));
        const QList<Message> found = await(client->find(std::nullopt, std::nullopt, true));
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].id, 3);
        QCOMPARE(found[1].id, 5);
        QVERIFY(found[1].starred());

        // An answer without "messages" is read as an empty list, in contrast to streamMembers(),
        // which rejects an answer without its list.
        server->on("GET", "/messages", ChatServerDouble::success());
        QCOMPARE(await(client->messages(DmNarrow({3}))).size(), 0);

        // A bare number among the messages makes the whole call fail with a FormatError, so the
        // caller does not get a list with silent gaps.
        server->on("GET", "/messages",
                   ChatServerDouble::success({{"messages", QJsonArray{obj(R"({"id":3})"), 4}}}));
        QVERIFY_THROWS_EXCEPTION(FormatError, await(client->messages(DmNarrow({3}))));
    }

    void answers_data() {
        // One body is served to three endpoints, so a row checks three readers at once, and each
        // of them must pick out its own field and ignore the others.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("rawContent");
        QTest::addColumn<qint64>("sentId");
        QTest::addColumn<QStringList>("topics");
        // The content inside "message" wins over raw_content. Of the topics, "junk" is skipped
        // because it is not an object, and the numeric name 12 is read as the text "12".
        QTest::newRow("full")
            << QByteArray(R"({"message":{"content":"**hi**"},"raw_content":"old","id":77,)"
                          R"("topics":[{"name":"Hello","max_id":5},"junk",{"name":12}]})")
            << "**hi**" << qint64(77) << QStringList{"Hello", "12"};
        // The message has no content here, so raw_content is used. The sent id is 0: the id inside
        // "message" does not count as the id of a sent message.
        QTest::newRow("older server: raw_content")
            << QByteArray(R"({"message":{"id":1},"raw_content":"old"})") << "old" << qint64(0)
            << QStringList();
        // Absent fields are no error for these three readers; they give an empty string, 0 and an
        // empty list.
        QTest::newRow("nothing") << QByteArray("{}") << "" << qint64(0) << QStringList();
        // A numeric string is accepted as the id, so "78" becomes 78. renameTopic() is stricter
        // with the ids of the messages it finds.
        QTest::newRow("id as text")
            << QByteArray(R"({"id":"78"})") << "" << qint64(78) << QStringList();
    }
    void answers() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, rawContent);
        QFETCH(qint64, sentId);
        QFETCH(QStringList, topics);
        QJsonObject body = QJsonDocument::fromJson(answer).object();
        server->on("GET", "/messages/7", ChatServerDouble::success(body));
        server->on("POST", "/messages", ChatServerDouble::success(body));
        server->on("GET", "/users/me/12/topics", ChatServerDouble::success(body));
        QCOMPARE(await(client->rawContent(7)), rawContent);
        QCOMPARE(await(client->send(DmNarrow({3}), "x")), sentId);
        QCOMPARE(await(client->streamTopics(12)), topics);
    }

    // The whole list of a channel, as the server keeps it; an answer without
    // one is no list of nobody.
    void streamMembersAnswerTheWholeList() {
        // Answered from the double's own subscriptions, not from a scripted body. The ids are
        // compared in order, so the client must neither sort the list nor cut it.
        server->addSubscription(12, QStringLiteral("games"), {8, 3, 5});
        QCOMPARE(await(client->streamMembers(12)), (QList<qint64>{8, 3, 5}));
        server->on("GET", "/streams/13/members", ChatServerDouble::success());
        QVERIFY_THROWS_EXCEPTION(FormatError, await(client->streamMembers(13)));
    }

    // --- topic operations ---

    void deleteTopic_data() {
        // A row lists the server's answers in the order they are given, beside the number of
        // delete requests the client should make for them.
        QTest::addColumn<QList<QJsonValue>>("completes");  // undefined: no "complete"
        QTest::addColumn<int>("deletes");
        // A string: the "result" of an answer without "complete", as servers
        // of feature levels 154 to 210 answer a deletion that ran out of time.
        QTest::newRow("done at once, no word on it")
            << QList<QJsonValue>{QJsonValue::Undefined} << 1;
        // The first two answers each call for another round and the third ends the run, which
        // makes three requests.
        QTest::newRow("partially completed, then done")
            << QList<QJsonValue>{"partially_completed", "partially_completed", "success"} << 3;
        QTest::newRow("done at once") << QList<QJsonValue>{true} << 1;
        // The other way a server reports unfinished work: "complete" is false twice and then true,
        // so again three requests are made.
        QTest::newRow("two unfinished rounds") << QList<QJsonValue>{false, false, true} << 3;
        // Null is not false, so the first answer already ends the run. The second one stays in the
        // queue, and the count is 1.
        QTest::newRow("only exactly false repeats")
            << QList<QJsonValue>{QJsonValue(QJsonValue::Null), 0} << 1;
    }
    void deleteTopic() {
        QFETCH(QList<QJsonValue>, completes);
        QFETCH(int, deletes);
        // The topic has to hold at least one message, because deleteTopic() looks first and leaves
        // an empty topic alone.
        server->on("GET", "/messages",
                   ChatServerDouble::success(
                       {{"messages", QJsonArray{obj(R"({"id":5})"), obj(R"({"id":9})")}}}));
        for (const QJsonValue& c : completes) {
            // A string takes the place of "result" itself. The answer is therefore built by hand,
            // not by success(), which would report an ordinary success.
            if (c.isString()) {
                server->enqueue("POST", "/streams/12/delete_topic",
                                HttpAnswer::json(QJsonObject{{"result", c}, {"msg", ""}}));
                continue;
            }
            QJsonObject fields;
            // An undefined value means that the answer has no "complete" field at all.
            if (!c.isUndefined()) fields.insert("complete", c);
            server->enqueue("POST", "/streams/12/delete_topic", ChatServerDouble::success(fields));
        }
        await(client->deleteTopic(12, "Old & gone"));

        // The look before the deletion asks for one message only, and without the rendering
        // parameters that messages() sends. The ampersand in the topic must come through whole.
        const HttpRecord find = server->requestsTo("GET", "/messages").first();
        compareParams(find.query, {"anchor=newest", "num_before=1", "num_after=0",
                                   R"(narrow=[{"operator":"stream","operand":12},)"
                                   R"({"operator":"topic","operand":"Old & gone"}])"});
        const QList<HttpRecord> sent = server->requestsTo("POST", "/streams/12/delete_topic");
        QCOMPARE(sent.size(), deletes);
        // A further round repeats the same request; nothing in it tells the server how far the
        // last one came.
        for (const HttpRecord& r : sent) compareParams(r.form(), {"topic_name=Old & gone"});
    }

    void deleteTopicStopsAtItsBound() {
        server->on("GET", "/messages",
                   ChatServerDouble::success({{"messages", QJsonArray{obj(R"({"id":5})")}}}));
        // Set with on() and not enqueue(), so the same unfinished answer meets every round and
        // only the client's own limit can end the loop.
        server->on("POST", "/streams/12/delete_topic",
                   ChatServerDouble::success({{"complete", false}}));
        try {
            await(client->deleteTopic(12, "Huge"));
            QFAIL("an unfinished delete succeeded");
        } catch (const ZulipException& e) {
            QCOMPARE(e.message(), QStringLiteral("Zulip is still deleting this channel's "
                                                 "messages. Try again in a moment."));
            // The error comes from the client and not from an answer of the server, so it has
            // neither an HTTP status nor a server code.
            QCOMPARE(e.status(), std::nullopt);
            QCOMPARE(e.code(), std::nullopt);
        }
        // After 50 unfinished rounds the client gives up and tells the user to try again.
        QCOMPARE(server->requestsTo("POST", "/streams/12/delete_topic").size(), 50);
    }

    void emptyTopicIsLeftAlone() {
        server->on("GET", "/messages", ChatServerDouble::success({{"messages", QJsonArray()}}));
        await(client->deleteTopic(12, "Nothing"));
        await(client->renameTopic(12, "Nothing", "Still nothing"));
        // One lookup for each of the two calls. That both are GETs shows that neither a delete nor
        // a move followed.
        QCOMPARE(apiRequests().size(), 2);
        for (const HttpRecord& r : apiRequests()) QCOMPARE(r.method, QByteArray("GET"));
    }

    void renameTopicMovesFromTheNewestMessage() {
        // Two messages come back although one was asked for, so the test can tell which is taken:
        // the last one, 8. Picking the first would send the PATCH to /messages/3.
        server->on("GET", "/messages",
                   ChatServerDouble::success(
                       {{"messages", QJsonArray{obj(R"({"id":3})"), obj(R"({"id":8})")}}}));
        server->on("PATCH", "/messages/8", ChatServerDouble::success());
        await(client->renameTopic(12, "Hello", "Hi there"));
        compareParams(server->requestsTo("GET", "/messages").first().query,
                      {"anchor=newest", "num_before=1", "num_after=0",
                       QStringLiteral("narrow=") + kStreamHello});
        const QList<HttpRecord> moved = server->requestsTo("PATCH", "/messages/8");
        QCOMPARE(moved.size(), 1);
        // The server moves a topic by way of one of its messages; change_all extends the move to
        // all messages of the topic. Both notices are switched off, so the rename leaves no extra
        // messages in either topic.
        compareParams(moved.first().form(), {"topic=Hi there", "propagate_mode=change_all",
                                             "send_notification_to_old_thread=false",
                                             "send_notification_to_new_thread=false"});

        // The id is now the text "8". Here it is a FormatError, where send() would read a numeric
        // string as a number.
        server->on("GET", "/messages",
                   ChatServerDouble::success({{"messages", QJsonArray{obj(R"({"id":"8"})")}}}));
        QVERIFY_THROWS_EXCEPTION(FormatError, await(client->renameTopic(12, "Hello", "Hi")));
    }

    // --- uploads ---

    void uploadStreamsAFileFromDisk() {
        QTemporaryFile file;
        QVERIFY(file.open());
        // The size, 4194311 bytes, is no multiple of a common block size, so the last piece read
        // from the file is a short one.
        QByteArray data(4 * 1024 * 1024 + 7, Qt::Uninitialized);
        // The pattern differs from one 4096-byte block to the next, so a lost or swapped neighbour
        // is noticed: byte 0 is 0, while byte 4096 is (28672 + 1) & 0xff = 1.
        for (qsizetype i = 0; i < data.size(); ++i) data[i] = char((i * 7 + i / 4096) & 0xff);
        QCOMPARE(file.write(data), data.size());
        // Closing writes out what is still buffered before the client reads the file through
        // another QFile. The QTemporaryFile object stays in scope, since its destructor removes
        // the file.
        file.close();
        // Kept to show at the end that an upload leaves the measured offset to the server's clock
        // as it was.
        const qint64 offset = serverClockOffsetMs();

        // The client takes ownership of the QFile, which is handed over unopened. The accents, the
        // space and the brackets in the name have to survive the trip.
        const QString path = await(client->upload(QStringLiteral("Déjà vu [final].bin"),
                                                  std::make_unique<QFile>(file.fileName())));
        QCOMPARE(path, QStringLiteral("/user_uploads/2/1/Déjà vu [final].bin"));
        QCOMPARE(server->uploads().size(), 1);
        const ChatServerDouble::Upload& got = server->uploads().first();
        QCOMPARE(got.field, QStringLiteral("file"));
        QCOMPARE(got.fileName, QStringLiteral("Déjà vu [final].bin"));
        QCOMPARE(got.contentType, QByteArray("application/octet-stream"));
        QVERIFY(got.bytes == data);

        const HttpRecord r = server->requestsTo("POST", "/user_uploads").first();
        QCOMPARE(r.header("authorization"), QByteArray("Basic YW5hQHguZXhhbXBsZTpLRVk="));
        QVERIFY(r.header("content-type").startsWith("multipart/form-data; boundary="));
        QCOMPARE(serverClockOffsetMs(), offset);
    }

    void uploadAnswer_data() {
        // An empty path stands for an answer that must make the upload fail. In the other rows the
        // server's own base URL is cut off, so that only the path remains.
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("path");
        // "BASE" stands for the server's base URL.
        QTest::newRow("full URL") << QJsonObject{{"uri", "BASE/user_uploads/2/ab/a.png"}}
                                  << "/user_uploads/2/ab/a.png";
        QTest::newRow("path") << QJsonObject{{"uri", "/user_uploads/2/ab/a.png"}}
                              << "/user_uploads/2/ab/a.png";
        QTest::newRow("newer servers' url")
            << QJsonObject{{"url", "BASE/user_uploads/2/ab/a.png"}} << "/user_uploads/2/ab/a.png";
        // With both fields present "uri" is taken, and "url" is read only when it gives nothing.
        QTest::newRow("uri wins") << QJsonObject{{"uri", "/u/1"}, {"url", "/u/2"}} << "/u/1";
        // Cutting off a foreign host would turn the address into a path on the chat server, so the
        // URL is returned as it came.
        QTest::newRow("another host stays whole")
            << QJsonObject{{"uri", "https://cdn.example/a.png"}} << "https://cdn.example/a.png";
        // Without an address the upload fails: a link to nowhere is no upload.
        QTest::newRow("neither") << QJsonObject() << "";
        QTest::newRow("empty uri") << QJsonObject{{"uri", ""}} << "";
        QTest::newRow("null uri, no url") << QJsonObject{{"uri", QJsonValue::Null}} << "";
        // Once the base is cut off nothing is left, which counts as no address, just like an empty
        // field.
        QTest::newRow("the base alone") << QJsonObject{{"url", "BASE"}} << "";
    }
    void uploadAnswer() {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, path);
        // The server's base URL exists only after init(), so the table cannot hold it and it is
        // filled in here. Values that are not strings are passed over, which keeps the null of one
        // row a null.
        for (auto it = answer.begin(); it != answer.end(); ++it) {
            if (it.value().isString())
                it.value() = it.value().toString().replace("BASE", server->base());
        }
        // The answer's Date lies 600000 ms, ten minutes, ahead of the test clock. If uploads took
        // part in measuring the server's clock, the comparison at the end would show it.
        server->enqueue("POST", "/user_uploads",
                        ChatServerDouble::success(answer).with(
                            "Date", ChatServerDouble::httpDate(clock->nowMs() + 600000)));
        const qint64 offset = serverClockOffsetMs();
        if (path.isEmpty()) {
            try {
                await(client->upload(QStringLiteral("a.png"), QByteArray("png")));
                QFAIL("an upload without an address succeeded");
            } catch (const FormatError& e) {
                QCOMPARE(e.message(), QStringLiteral("the upload answer carries no address"));
            }
        } else {
            QCOMPARE(await(client->upload(QStringLiteral("a.png"), QByteArray("png"))), path);
        }
        // Reached after a failed upload too, because the handler above falls through to it.
        QCOMPARE(serverClockOffsetMs(), offset);
    }

    // The quote and the line break are percent-encoded (%22, %0D, %0A), so the name can neither
    // end its quoted value nor start a header line. The rest of the text, colon and spaces
    // included, stays as it was.
    void uploadFileNameCannotAddHeaders() {
        await(client->upload(QStringLiteral("a\"b\r\nX-Evil: 1.txt"), QByteArray("x")));
        const ChatServerDouble::Upload& got = server->uploads().first();
        QCOMPARE(got.fileName, QStringLiteral("a%22b%0D%0AX-Evil: 1.txt"));
        QCOMPARE(got.contentType, QByteArray("application/octet-stream"));
        QCOMPARE(got.bytes, QByteArray("x"));
        // The decoded name alone does not show what was sent, so the raw body is searched for the
        // text at the start of a line.
        QVERIFY(!server->requestsTo("POST", "/user_uploads").first().body.contains("\r\nX-Evil"));
    }

    void uploadFailures() {
        // Queued for one request only; the server's wording and the status 400 must both arrive in
        // the exception.
        server->enqueue("POST", "/user_uploads",
                        ChatServerDouble::error(400,
                                                "File is larger than this server's configured "
                                                "maximum upload size (25 MiB)."));
        try {
            await(client->upload(QStringLiteral("big.bin"), QByteArray("x")));
            QFAIL("a refused upload succeeded");
        } catch (const ZulipException& e) {
            QCOMPARE(e.message(), QStringLiteral("File is larger than this server's configured "
                                                 "maximum upload size (25 MiB)."));
            QCOMPARE(e.status(), 400);
        }

        // A file that cannot be opened is the caller's mistake and is reported as an
        // ArgumentError, not as a failure of the server.
        QVERIFY_THROWS_EXCEPTION(
            ArgumentError, await(client->upload(
                               QStringLiteral("gone.txt"),
                               std::make_unique<QFile>(QStringLiteral("/nonexistent/gone.txt")))));
        QCoreApplication::processEvents();
        // The one request counted is the refused upload above; the unreadable file led to none.
        QCOMPARE(server->requestsTo("POST", "/user_uploads").size(), 1);
    }

    // Uploads have a time limit of their own. The clock stops one millisecond short of it, where
    // the task must still be pending, and then takes the last step.
    void uploadTimesOutAfter300Seconds() {
        server->http().hold("POST", "/api/v1/user_uploads");
        auto task = client->upload(QStringLiteral("a.txt"), QByteArray("abc"));
        // Waits for the request to arrive, so that the time advanced below counts against an
        // upload that is already under way.
        QTRY_COMPARE(server->http().held("POST", "/api/v1/user_uploads"), 1);
        clock->advance(ZulipClient::uploadTimeoutMs - 1);
        QVERIFY(!task.isReady());
        clock->advance(1);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(task));
        // Lets go of the held request, so that none is left waiting when cleanup() takes the
        // server down.
        server->http().release("POST", "/api/v1/user_uploads");
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included at the end of
// this one. Qt Test finds the private slots through it, and a new slot needs no other
// registration.
ZENDREL_TEST_GUILESS_MAIN(TestZulipOps)

}  // namespace test_zulip_ops

#include "test_zulip_ops.moc"
