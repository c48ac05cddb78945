/*
 * Tests the part of AppState that loads, opens, writes to, sends to and uploads into
 * conversations, against a server double that records requests and answers as told. A test queues
 * answers, calls the state, and where timing matters holds a request at the server, applies events
 * or changes the state meanwhile, then releases it. The outcome is read from three places: the
 * state's own maps, the requests the double recorded and the number of changed signals. Init
 * builds a new fixture before each data row and cleanup drops it, so no state passes from one test
 * to the next. Delays run on the fixture's clock, which the tests advance by hand.
 */
#include "api/zulip.h"
#include "chat_state_fixture.h"
#include "data/errors.h"
#include "server_levels.h"
#include "support/await.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

namespace test_app_state_conversations {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The path as the double's on, enqueue and requestsTo take it, without the /api/v1 prefix; the
// constant below is the full route that hold, held and release take. Mixing the two up would name
// a request that does not exist.
const QString messagesPath = QStringLiteral("/messages");
const QString messagesRoute = QStringLiteral("/api/v1/messages");

// Reads one field of a posted form with percent escapes decoded, so that a value such as [2,3]
// compares as written. A field that was not sent reads as an empty string, not as an error.
QString param(const HttpRecord& r, const QString& name) {
    return r.form().queryItemValue(name, QUrl::FullyDecoded);
}

// The same for the query of a GET, where the page requests carry their anchor and narrow.
QString queryParam(const HttpRecord& r, const QString& name) {
    return r.query.queryItemValue(name, QUrl::FullyDecoded);
}

// One channel message as the server's JSON. The content is made from the id, and a test that gives
// no stream or topic gets the general channel.
QJsonObject messageJson(qint64 id, qint64 streamId = general,
                        const QString& topic = QStringLiteral("general")) {
    return QJsonObject{{"id", id},
                       {"sender_id", ben},
                       {"sender_full_name", "Ben"},
                       {"timestamp", 1767225600},
                       {"content", QStringLiteral("<p>m%1</p>").arg(id)},
                       {"type", "stream"},
                       {"stream_id", streamId},
                       {"subject", topic},
                       {"flags", QJsonArray{"read"}}};
}

// A page answer with the messages first..last (ascending), as the server sends them.
HttpAnswer page(qint64 first, qint64 last) {
    // Both ends are included, and a first greater than last gives an empty page: page(1001, 1000)
    // has no messages. The answer says nothing about older messages, so the state has to tell that
    // from the number of messages it got.
    QJsonArray items;
    for (qint64 id = first; id <= last; ++id) items.append(messageJson(id));
    return ChatServerDouble::success({{"messages", items}});
}

// Keeps order and duplicates, so one comparison with range() shows missing, doubled and misplaced
// messages alike.
QList<qint64> idsOf(const QList<Message>& list) {
    QList<qint64> ids;
    for (const Message& m : list) ids.append(m.id);
    return ids;
}

// The ids first..last, both included, as the expected counterpart of page(); range(1001, 1000) is
// empty too.
QList<qint64> range(qint64 first, qint64 last) {
    QList<qint64> ids;
    for (qint64 id = first; id <= last; ++id) ids.append(id);
    return ids;
}

// The conversation most tests work in: topic general of the stream with the id general. It is
// built anew for each call, so a test may change its copy.
ChannelNarrow generalChannel() {
    return ChannelNarrow{general, QStringLiteral("zendrel-gaming-network"),
                         QStringLiteral("general")};
}

const QString shrug = QStringLiteral("\u00AF\\\\_(\u30C4)_/\u00AF");

const QString networkSlug = QStringLiteral("zendrel-gaming-network");
const QString makersSlug = QStringLiteral("brisko-industries");

// Returns a reference into the servers table, not a copy, so it stays good for as long as the
// table does.
const ServerDef& serverOf(const QString& slug) {
    for (const ServerDef& s : servers) {
        if (s.slug == slug) return s;
    }
    // Ends the test program, as a slug that is not in the table is a mistake in the test itself;
    // there is no server to return.
    qFatal("no such server");
}

// The text of an answer that may be none.
QString shown(const std::optional<QString>& text) {
    // Gives a comparison that fails a readable text, and keeps no answer apart from an answer with
    // an empty text.
    return text.value_or(QStringLiteral("<none>"));
}

// An empty function, to send without a quote. Calling it would throw std::bad_function_call; tests
// that have a reply target and still pass this one therefore also show that send gets along
// without a quote function.
const std::function<QString(const Message&)> noQuote;

// Wraps ready files in a task, the form in which upload asks for them. The list is taken by value,
// so the coroutine's frame owns it and the caller's temporary may go.
QCoro::Task<QList<AppState::FileToUpload>> given(QList<AppState::FileToUpload> files) {
    co_return files;
}

// A file of those bytes to upload under that name.
AppState::FileToUpload bytesToUpload(const QString& name, const QByteArray& bytes) {
    // The second member is a function that makes the device, so nothing is created until the
    // file's turn comes. It captures the bytes by value, and each call gives a new device that the
    // caller owns.
    return AppState::FileToUpload{name, [bytes] {
                                      auto buffer = std::make_unique<QBuffer>();
                                      // The bytes go in while the buffer is still closed:
                                      // QBuffer::setData does nothing on an open one.
                                      buffer->setData(bytes);
                                      return std::unique_ptr<QIODevice>(std::move(buffer));
                                  }};
}

// What the member wrote in one conversation: a draft, an edit under way (its
// message and text) and a reply target; 0 for no message.
struct Written {
    // The rows fill these by position, so the order of the fields matters: Written{"gg", 0, "",
    // 40} is the draft gg, no edit and a reply to message 40. editText counts only where edit is
    // not 0.
    QString draft;
    qint64 edit = 0;
    QString editText;
    qint64 reply = 0;
};

}  // namespace

// Qt Test runs the private slots as tests and pairs each with the slot of the same name ending in
// _data, which supplies its rows. The helpers before the slots section are plain members and are
// not run.
class TestAppStateConversations : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatFixture> f;

    // Good only between init and cleanup, as it reaches through the fixture. It gives the state by
    // reference, and tests write straight into its maps to set up a situation without requests or
    // signals.
    AppState& state() { return *f->state; }

    // Holds the page requests, starts a load and waits until it is at the server.
    void holdPages() { f->chat.http().hold("GET", messagesRoute); }
    // Counts the page requests that have reached the server and wait there. Tests wait for this
    // number before they go on, because a load that has been started need not have sent its
    // request yet.
    int heldPages() const { return f->chat.http().held("GET", messagesRoute); }
    // Answers the waiting page requests and ends the hold: pages asked for later are answered
    // without another release.
    void releasePages() { f->chat.http().release("GET", messagesRoute); }

private Q_SLOTS:
    // Fills the global data table. Qt Test then runs each test once for each of its rows,
    // multiplied by the test's own rows; the columns are read with QFETCH_GLOBAL, such as level
    // here and dmOperator or directType in tests whose requests differ between server levels.
    void initTestCase_data() { serverLevels(); }
    void init() {
        QFETCH_GLOBAL(int, level);
        f = std::make_unique<ChatFixture>(level);
        // Gives the state a fresh snapshot, with the members and streams the tests name. Some
        // tests call it again to change that snapshot or to start over with a new one.
        f->fixture();
    }
    // Qt Test calls this after a failed test as well, so a test that stops in the middle leaves
    // nothing behind for the next.
    void cleanup() { f.reset(); }

    // ---- Slash commands and reply quotes -------------------------------------------------

    void expandSlash_data() {
        // Where sends is false, expandSlash must give no text at all, and the expected column is
        // not compared.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QString>("expected");

        // With no argument the command has a text of its own, where others, such as /spoiler, give
        // nothing to send.
        QTest::newRow("me alone") << "/me" << true << "*does something*";
        QTest::newRow("capitals with argument") << "/ME waves" << true << "*waves*";
        // A command ends at a blank or at the end of the text. In "/me!" neither follows the name,
        // so the text stays as typed.
        QTest::newRow("no blank before the bang") << "/me!" << true << "/me!";
        QTest::newRow("argument trimmed") << "/me   waves \t" << true << "*waves*";
        // U+00A0 ends the command name and U+3000 is trimmed from the end of the argument: blanks
        // here are the Unicode ones, not just space and tab.
        QTest::newRow("no-break space separates")
            << QStringLiteral("/me\u00A0waves\u3000") << true << "*waves*";
        // The first line break ends the command and is dropped; the second belongs to the
        // argument. Only the first line gets the quote mark.
        QTest::newRow("line break separates, argument keeps its lines")
            << "/quote\nline one\nline two" << true << "> line one\nline two";
        QTest::newRow("non-ASCII argument") << QStringLiteral("/me \u00E9t\u00E9 \U0001F389")
                                            << true << QStringLiteral("*\u00E9t\u00E9 \U0001F389*");
        QTest::newRow("non-ASCII command is no command")
            << QStringLiteral("/caf\u00E9 au lait") << true << QStringLiteral("/caf\u00E9 au lait");
        QTest::newRow("shrug alone") << "/shrug" << true << shrug;
        QTest::newRow("shrug with argument") << "/shrug oh well" << true << "oh well " + shrug;
        QTest::newRow("tableflip")
            << "/tableflip" << true
            << QStringLiteral("(\u256F\u00B0\u25A1\u00B0)\u256F\uFE35 \u253B\u2501\u253B");
        QTest::newRow("unflip with argument")
            << "/unflip calm" << true
            << QStringLiteral("calm \u252C\u2500\u252C \u30CE( \u309C-\u309C\u30CE)");
        QTest::newRow("spoiler") << "/spoiler the end" << true << "||the end||";
        // Markers around nothing would be sent as a visible but pointless message, so commands
        // that wrap their argument give no text without one. That is not the same as an unknown
        // command, which is sent as typed.
        QTest::newRow("spoiler alone sends nothing") << "/spoiler" << false << "";
        QTest::newRow("spoiler with blanks only sends nothing") << "/spoiler   " << false << "";
        QTest::newRow("code") << "/code x = 1" << true << "`x = 1`";
        QTest::newRow("code alone sends nothing") << "/code" << false << "";
        // The fences stand on lines of their own, so "a\nb" becomes four lines.
        QTest::newRow("codeblock") << "/codeblock a\nb" << true << "```\na\nb\n```";
        QTest::newRow("codeblock alone sends nothing") << "/codeblock" << false << "";
        QTest::newRow("quote") << "/Quote wise words" << true << "> wise words";
        QTest::newRow("quote alone sends nothing") << "/quote" << false << "";
        // Without a name the command falls back to "someone"; the row below shows the name taking
        // that place.
        QTest::newRow("silence alone") << "/silence" << true << "@_**someone**";
        QTest::newRow("silence with a name")
            << QStringLiteral("/silence Zo\u00EB") << true << QStringLiteral("@_**Zo\u00EB**");
        QTest::newRow("unknown command as typed") << "/dance with me" << true << "/dance with me";
        QTest::newRow("slash alone") << "/" << true << "/";
        QTest::newRow("slash not first") << "hello /me" << true << "hello /me";
    }

    void expandSlash() {
        QFETCH(QString, text);
        QFETCH(bool, sends);
        QFETCH(QString, expected);
        // The shrug's arm is two backslashes, so markdown shows one.
        QCOMPARE(shrug.count(u'\\'), 2);
        // Called on the class, without a state: the result depends on the text alone.
        const std::optional<QString> out = AppState::expandSlash(text);
        QCOMPARE(out.has_value(), sends);
        // The check above does not stand in for this one, since a row that sends nothing has an
        // empty optional, which must not be dereferenced.
        if (sends) QCOMPARE(*out, expected);
    }

    void replyLine_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("quote");
        QTest::addColumn<QString>("expectedQuote");

        // The longest quote that is kept whole. The rows around it go one character over, and put
        // a character of two code units on and across the cut.
        const QString x120(120, u'x');
        QTest::newRow("three lines become one") << "Ben"
                                                << "one\ntwo\nthree"
                                                << "one two three";
        // Four break characters in a row, of both kinds, give a single blank, not one each.
        QTest::newRow("a run of breaks is one blank") << "Ben"
                                                      << "a\n\r\n\nb"
                                                      << "a b";
        QTest::newRow("300 characters keep 120")
            << "Ben" << QString(300, u'q') << QString(120, u'q');
        QTest::newRow("120 characters stay whole") << "Ben" << x120 << x120;
        QTest::newRow("121 characters keep 120") << "Ben" << x120 + "y" << x120;
        // The emoji takes two UTF-16 units. After 118 x it fills units 119 and 120, so it ends
        // exactly at the limit and stays, while "tail" goes.
        QTest::newRow("emoji ending at 120 stays")
            << "Ben" << QString(118, u'x') + QStringLiteral("\U0001F600") + "tail"
            << QString(118, u'x') + QStringLiteral("\U0001F600");
        // After 119 x the cut at 120 would fall between the two halves of the emoji. Half a
        // surrogate pair is no character, so both halves go and 119 remain.
        QTest::newRow("emoji across the cut goes whole")
            << "Ben" << QString(119, u'x') + QStringLiteral("\U0001F600") << QString(119, u'x');
        QTest::newRow("non-ASCII name and quote")
            << QStringLiteral("Zo\u00EB \u00C5ngstr\u00F6m")
            << QStringLiteral("h\u00E9llo\nw\u00F6rld") << QStringLiteral("h\u00E9llo w\u00F6rld");
        // Shows the order of the steps: breaks are joined first, then the text is cut. 60 a, one
        // blank and 59 b make 120; cutting before joining would count three breaks and keep only
        // 57 b.
        QTest::newRow("breaks count after joining")
            << "Ben" << QString(60, u'a') + "\n\n\n" + QString(100, u'b')
            << QString(60, u'a') + " " + QString(59, u'b');
        QTest::newRow("empty quote") << "Ben"
                                     << ""
                                     << "";
    }

    void replyLine() {
        QFETCH(QString, sender);
        QFETCH(QString, quote);
        QFETCH(QString, expectedQuote);
        // The id 77 has to come back in the link, and the sender's name is set by hand as the
        // fixture's message brings its own.
        Message m = f->channelMessage(77, ben, general, QStringLiteral("general"));
        m.senderName = sender;
        // The two line breaks at the end matter: markdown ends a quote at the empty line, so what
        // the member writes next is not read as part of it.
        QCOMPARE(AppState::replyLine(m, quote), QStringLiteral("> [\u2B8C ") + sender +
                                                    "](/#narrow/near/77): " + expectedQuote +
                                                    "\n\n");
    }

    // ---- Loading ---------------------------------------------------------------------------

    void loadKeepsFlagsAndAsksOnce_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("older");
        QTest::addColumn<bool>("dm");
        // 50 messages are a full page, after which there may be older ones. With 49 the start of
        // the conversation has been reached, and hasOlder must stay unset.
        QTest::newRow("full page") << 50 << true << false;
        QTest::newRow("short page") << 49 << false << false;
        QTest::newRow("empty conversation") << 0 << false << false;
        QTest::newRow("direct conversation") << 50 << true << true;
    }

    // Follows one load from start to end: the marks while it is on its way, a second call
    // meanwhile, the request it sent and the cache it left.
    void loadKeepsFlagsAndAsksOnce() {
        QFETCH(int, count);
        QFETCH(bool, older);
        QFETCH(bool, dm);
        const Narrow where = dm ? Narrow(DmNarrow({cy, ben})) : Narrow(generalChannel());
        const QString k = where.key();
        // A mark left by an earlier failure, so the test can see that starting a load clears it.
        state().failed.insert(k);
        // Ends at 1000 whatever the count: 50 gives 951..1000, 49 gives 952..1000 and 0 gives
        // page(1001, 1000), which is empty.
        f->chat.on("GET", messagesPath, page(1000 - count + 1, 1000));
        QSignalSpy changed(&state(), &AppState::changed);
        holdPages();

        auto first = state().load(where);
        // From here until the release the load is surely on its way, so the marks checked next are
        // those of a load under way and not of one already finished.
        QVERIFY(waitFor([&] { return heldPages() == 1; }));
        QVERIFY(state().loading.contains(k));
        QVERIFY(!state().failed.contains(k));
        // One signal for the start of the load; the other comes when the page has landed.
        QCOMPARE(changed.size(), 1);

        // A second load of the same conversation waits for the first.
        await(state().load(where));
        // Released only now, after the second load has returned. It ended while the page was still
        // held, and the count of requests below shows that it sent none of its own.
        releasePages();
        await(first);

        QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 1);
        const HttpRecord r = f->chat.requestsTo("GET", messagesPath).first();
        QCOMPARE(queryParam(r, "anchor"), QStringLiteral("newest"));
        QFETCH_GLOBAL(QString, dmOperator);
        // The narrow travels as a JSON array in one query field. How the operator for a direct
        // conversation is spelt depends on the server's level, so it comes from the global row.
        const QJsonArray narrow = QJsonDocument::fromJson(queryParam(r, "narrow").toUtf8()).array();
        QCOMPARE(narrow.first().toObject().value("operator").toString(),
                 dm ? dmOperator : QStringLiteral("stream"));
        QVERIFY(!state().loading.contains(k));
        // Asked apart from the ids, as value() gives an empty list for a missing key too. With a
        // count of 0 only this line tells a loaded, empty conversation from one that was never
        // stored.
        QVERIFY(state().messages.contains(k));
        QCOMPARE(idsOf(state().messages.value(k)), range(1000 - count + 1, 1000));
        QCOMPARE(state().hasOlder.contains(k), older);
        // Still two, so the second load, which had nothing to do, emitted no signal.
        QCOMPARE(changed.size(), 2);
    }

    // A message sent after the server read the page, but before the page
    // arrived, is not lost.
    void loadKeepsMessagesThatArriveMeanwhile() {
        // The page holds 991..1000. While it is on its way, 1002 arrives, which the page lacks,
        // and 1000, which it has; the first must be added at the end and the second must not be
        // doubled.
        const Narrow where = generalChannel();
        const QString k = where.key();
        f->chat.on("GET", messagesPath, page(991, 1000));
        holdPages();
        auto loading = state().load(where);
        QVERIFY(waitFor([&] { return heldPages() == 1; }));
        state().apply(ZendrelEvent(
            NewMessage{f->channelMessage(1002, ben, general, QStringLiteral("general"))}));
        state().apply(ZendrelEvent(
            NewMessage{f->channelMessage(1000, ben, general, QStringLiteral("general"))}));
        releasePages();
        await(loading);
        // Ten messages from the page and the one from the event, in the order of their ids.
        QList<qint64> expected = range(991, 1000);
        expected.append(1002);
        QCOMPARE(idsOf(state().messages.value(k)), expected);

        // Nothing is kept for a conversation that is not loading.
        state().apply(
            ZendrelEvent(NewMessage{f->channelMessage(1003, ben, games, QStringLiteral("lobby"))}));
        const Narrow lobby = ChannelNarrow{games, QStringLiteral("games"), QStringLiteral("lobby")};
        // The page's messages name the general stream, yet they land under the lobby's key: load
        // files a page under the narrow it asked for and not by what each message says.
        f->chat.on("GET", messagesPath, page(1, 3));
        await(state().load(lobby));
        // 1003 is not among them. It came while no load of the lobby was under way, so nothing
        // held it back for this page.
        QCOMPARE(idsOf(state().messages.value(lobby.key())), range(1, 3));
    }

    void loadFailureMarksFailedUntilRetried() {
        const Narrow where = generalChannel();
        const QString k = where.key();
        // An answer given with enqueue serves one request, in the order queued; one given with on,
        // as for the retry below, stands for as many requests as come.
        f->chat.enqueue("GET", messagesPath,
                        ChatServerDouble::error(400, QStringLiteral("Invalid narrow")));
        // The failure does not reach the caller as an exception: load ends normally and leaves its
        // outcome in failed and error.
        await(state().load(where));
        QVERIFY(state().failed.contains(k));
        QVERIFY(!state().loading.contains(k));
        // No empty list may be stored here, since that would read as a conversation without
        // messages and not as one still to be loaded.
        QVERIFY(!state().messages.contains(k));
        QCOMPARE(shown(state().error), QStringLiteral("Invalid narrow"));

        // The retry clears the mark as it starts, and the page replaces nothing lost.
        f->chat.on("GET", messagesPath, page(1, 3));
        holdPages();
        auto retry = state().load(where);
        QVERIFY(waitFor([&] { return heldPages() == 1; }));
        // Asked while the page is still held, so it is the start of the retry that clears the
        // mark, not its success.
        QVERIFY(!state().failed.contains(k));
        releasePages();
        await(retry);
        QCOMPARE(idsOf(state().messages.value(k)), range(1, 3));
        QVERIFY(!state().failed.contains(k));
    }

    void loadFailureOfTheTransportReadsAsUnreachable() {
        // A server that answers nothing readable.
        f->chat.on("GET", messagesPath, HttpAnswer::text("<html>", 502, "text/html"));
        await(state().load(Narrow(generalChannel())));
        QVERIFY(state().failed.contains(generalChannel().key()));
        QVERIFY(state().error.has_value());
        // Pins only that there is some text to show; its wording is left open, as the server gave
        // none that could be read.
        QVERIFY(!state().error->isEmpty());
    }

    void loadOlderPutsNewIdsInFront() {
        // The first page is full, so hasOlder is set, which loadOlder needs before it asks for
        // anything.
        const Narrow where = generalChannel();
        const QString k = where.key();
        f->chat.enqueue("GET", messagesPath, page(51, 100));
        await(state().load(where));
        QVERIFY(state().hasOlder.contains(k));

        // 49 messages, the last of them already cached.
        f->chat.enqueue("GET", messagesPath, page(3, 51));
        // The older page has the 49 messages 3..51. 51 is in the cache already and must not appear
        // twice.
        holdPages();
        QSignalSpy changed(&state(), &AppState::changed);
        auto older = state().loadOlder(where);
        QVERIFY(waitFor([&] { return heldPages() == 1; }));
        QVERIFY(state().loadingOlder.contains(k));
        QCOMPARE(changed.size(), 1);
        // A second one during the first does nothing.
        await(state().loadOlder(where));
        // The second call has returned by now with the page still held, so it sent nothing and did
        // not wait for the first.
        releasePages();
        await(older);

        const QList<HttpRecord> asked = f->chat.requestsTo("GET", messagesPath);
        QCOMPARE(asked.size(), 2);
        // The anchor is the first cached message, 51 here, and it is left out of the answer as it
        // is already known.
        QCOMPARE(queryParam(asked[1], "anchor"), QStringLiteral("51"));
        QCOMPARE(queryParam(asked[1], "include_anchor"), QStringLiteral("false"));
        // 3..50 from the new page joined to 51..100 from the cache, with 51 once.
        QCOMPARE(idsOf(state().messages.value(k)), range(3, 100));
        // 49 messages are less than a full page of 50, so the start has been reached. This is what
        // stops the next loadOlder below from asking.
        QVERIFY(!state().hasOlder.contains(k));
        QVERIFY(!state().loadingOlder.contains(k));
        QCOMPARE(changed.size(), 2);

        // Nothing older to fetch now.
        await(state().loadOlder(where));
        QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 2);
    }

    // The counterpart to the short page: 50 older messages are a full page, so there may be more
    // and hasOlder stays set.
    void loadOlderFullPageKeepsOlder() {
        const Narrow where = generalChannel();
        const QString k = where.key();
        f->chat.enqueue("GET", messagesPath, page(101, 150));
        await(state().load(where));
        f->chat.enqueue("GET", messagesPath, page(51, 100));
        await(state().loadOlder(where));
        QCOMPARE(idsOf(state().messages.value(k)), range(51, 150));
        QVERIFY(state().hasOlder.contains(k));
    }

    // Older pages join in front of the cached messages in place: those already
    // there are not copied for each page. Now and then the list grows and
    // moves them; most pages find room in front.
    void loadOlderKeepsTheCachedMessagesInPlace() {
        // Loads 13 older pages of 50 in front of 951..1000 and looks each time whether the newest
        // message still lies at the same address in memory.
        const Narrow where = generalChannel();
        const QString k = where.key();
        f->chat.enqueue("GET", messagesPath, page(951, 1000));
        await(state().load(where));
        int pages = 0;
        int inPlace = 0;
        // Runs from 901 down to 301 in steps of 50; the next value, 251, ends it. That is 13 pages
        // and 700 messages in all.
        for (qint64 first = 901; first > 300; first -= 50) {
            // Taken through constFind and constLast so that looking does not detach the list. A
            // copy of the list held across loadOlder would share its data and force the very move
            // this test counts. The pointer is only compared later, not read through.
            const Message* newest = &state().messages.constFind(k)->constLast();
            f->chat.enqueue("GET", messagesPath, page(first, first + 49));
            await(state().loadOlder(where));
            ++pages;
            // The comparison counts as 1 or 0, so this adds one for each page that left the
            // message where it was.
            inPlace += &state().messages.constFind(k)->constLast() == newest;
        }
        // More than half must stay in place: with 13 pages at least 7. A list that copied its
        // messages for each page would score close to 0.
        QVERIFY2(2 * inPlace > pages,
                 qPrintable(
                     QStringLiteral("%1 of %2 pages kept them in place").arg(inPlace).arg(pages)));
        QCOMPARE(idsOf(state().messages.value(k)), range(301, 1000));
    }

    // The newest page read again while an older one is on its way: the older
    // one was asked for before a cache that is no longer there, and joined to
    // the new one it would hide what lies between them (51 here).
    void aNewFirstPageDropsTheOlderOneOnItsWay() {
        // The cache holds 51..100 when two requests go out: one for the newest page, 52..101, and
        // one for what comes before 51.
        const Narrow where = generalChannel();
        const QString k = where.key();
        f->chat.enqueue("GET", messagesPath, page(51, 100));
        await(state().load(where));
        f->chat.enqueue("GET", messagesPath, page(52, 101));
        f->chat.enqueue("GET", messagesPath, page(1, 50));
        holdPages();
        // The order of these two calls counts. Answers are queued in the order asked, so load gets
        // 52..101 and loadOlder gets 1..50.
        auto first = state().load(where);
        auto older = state().loadOlder(where);
        // Both have to be at the server together, otherwise one would have landed before the other
        // was asked for and there would be no overlap to test.
        QVERIFY(waitFor([&] { return heldPages() == 2; }));
        releasePages();
        await(first);
        await(older);
        // Only the new page. Joined to it, 1..50 would leave a hole at 51 that no later request
        // would fill, since older pages are asked for from the first cached message on.
        QCOMPARE(idsOf(state().messages.value(k)), range(52, 101));
        // 52..101 is a full page, so this comes from the new page; dropping the older one must not
        // clear it.
        QVERIFY(state().hasOlder.contains(k));
        QVERIFY(state().loadingOlder.isEmpty());
        // The next older page joins the new one.
        f->chat.enqueue("GET", messagesPath, page(2, 51));
        // Asked from 52 on, the anchor of the new cache, and 2..51 closes up to it without a gap.
        await(state().loadOlder(where));
        QCOMPARE(idsOf(state().messages.value(k)), range(2, 101));
    }

    // A failed older page must leave everything as it was: the cache, and hasOlder, without which
    // the member could not try again.
    void loadOlderFailureKeepsOlder() {
        const Narrow where = generalChannel();
        const QString k = where.key();
        f->chat.enqueue("GET", messagesPath, page(51, 100));
        await(state().load(where));
        f->chat.enqueue("GET", messagesPath,
                        ChatServerDouble::error(500, QStringLiteral("Internal server error")));
        await(state().loadOlder(where));
        QCOMPARE(shown(state().error), QStringLiteral("Internal server error"));
        QVERIFY(state().hasOlder.contains(k));
        QVERIFY(!state().loadingOlder.contains(k));
        QCOMPARE(idsOf(state().messages.value(k)), range(51, 100));
        // This mark is for conversations whose first page failed. Set here, it would hide a cache
        // that is still good.
        QVERIFY(!state().failed.contains(k));
    }

    // loadOlder asks from the first cached message on, so it needs one to ask from and the mark
    // that there is more. Each case below lacks one of these.
    void loadOlderNeedsACachedFullPage() {
        const Narrow where = generalChannel();
        const QString k = where.key();
        // Nothing cached.
        state().hasOlder.insert(k);
        await(state().loadOlder(where));
        // Cached but empty.
        state().messages.insert(k, {});
        // An empty list has no first message to use as the anchor, though both the key and
        // hasOlder are there.
        await(state().loadOlder(where));
        // Cached without older ones.
        state().messages.insert(k, {f->channelMessage(5, ben, general, "general")});
        // Now there is a message to ask from, but the mark is missing, so the start of the
        // conversation counts as reached.
        state().hasOlder.remove(k);
        await(state().loadOlder(where));
        // The count covers all three calls; the messages were put in by hand, so there is no
        // request of a load in it either.
        QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 0);
        QVERIFY(state().loadingOlder.isEmpty());
    }

    // A cache with older pages left without any of its messages would show
    // nothing for good (older pages are asked for before its first message):
    // the open one is read again, another when it is next opened.
    void anEmptiedCacheWithOlderPagesIsReadAgain_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("open");
        QTest::newRow("its messages deleted") << "deleted" << false;
        QTest::newRow("the open one's messages deleted") << "deleted" << true;
        QTest::newRow("its messages moved with the later ones") << "moved" << false;
        QTest::newRow("its messages deleted while the page came") << "deleted meanwhile" << true;
    }
    // Each row takes all of 51..100 out of the conversation, by deletion or by moving, before or
    // after the page has come. The second queued page, 1..50, is what is left on the server.
    void anEmptiedCacheWithOlderPagesIsReadAgain() {
        QFETCH(QString, how);
        QFETCH(bool, open);
        const Narrow where = generalChannel();
        const QString k = where.key();
        // Set directly and not through openNarrow, which would load the conversation itself and
        // use up the first queued page.
        if (open) state().narrow = where;
        f->chat.enqueue("GET", messagesPath, page(51, 100));
        f->chat.enqueue("GET", messagesPath, page(1, 50));
        QList<qint64> flood = range(51, 100);
        if (how == QLatin1String("deleted meanwhile")) {
            holdPages();
            auto loading = state().load(where);
            QVERIFY(waitFor([&] { return heldPages() == 1; }));
            // There is no cache yet for the deletion to act on, but the page still on its way
            // holds these messages. The load has to remember the deletion and leave them out when
            // the page lands.
            state().apply(ZendrelEvent(MessagesDeleted{flood}));
            releasePages();
            await(loading);
        } else {
            await(state().load(where));
            QVERIFY(state().hasOlder.contains(k));
            if (how == QLatin1String("deleted")) {
                state().apply(ZendrelEvent(MessagesDeleted{flood}));
            } else {
                // Moves message 51 and those after it to another topic of the same stream. With
                // all fifty gone, this must end like a deletion.
                MessageEdited move;
                move.messageId = 51;
                move.movedIds = flood;
                move.fromStreamId = general;
                move.fromTopic = QStringLiteral("general");
                move.toStreamId = general;
                move.toTopic = QStringLiteral("spam");
                move.propagateMode = QStringLiteral("change_later");
                state().apply(ZendrelEvent(move));
            }
        }
        // Not on screen, so nothing is fetched now. The key goes from messages altogether, so the
        // next opening finds no cache and loads; an empty list left behind would count as a cached
        // conversation.
        if (!open) {
            QVERIFY(!state().messages.contains(k));
            QVERIFY(!state().hasOlder.contains(k));
            QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 1);
            return;
        }
        // The state starts this second load by itself and gives the test no task to await, so the
        // test watches the cache and the loading mark.
        QVERIFY(waitFor([&] { return state().messages.contains(k) && state().loading.isEmpty(); }));
        QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 2);
        // None of the messages taken out comes back, and 1..50 is again a full page, so hasOlder
        // is set by it.
        QCOMPARE(idsOf(state().messages.value(k)), range(1, 50));
        QVERIFY(state().hasOlder.contains(k));
    }

    // A page of the previous account never fills the next one's state.
    void lateAnswersAfterSignOutAreDropped() {
        // Two requests are on their way at sign-out: an older page and a list of topics. Both
        // answers arrive afterwards and must leave no trace.
        const Narrow where = generalChannel();
        f->chat.enqueue("GET", messagesPath, page(51, 100));
        await(state().load(where));
        f->chat.on("GET", messagesPath, page(1, 50));
        f->chat.on("GET", QStringLiteral("/users/me/%1/topics").arg(general),
                   ChatServerDouble::success({{"topics", QJsonArray{QJsonObject{{"name", "t"}}}}}));
        holdPages();
        f->chat.http().hold("GET", QStringLiteral("/api/v1/users/me/%1/topics").arg(general));

        auto older = state().loadOlder(where);
        auto topics = state().loadTopics(serverOf(networkSlug));
        QVERIFY(waitFor([&] {
            return heldPages() == 1 &&
                   f->chat.http().held(
                       "GET", QStringLiteral("/api/v1/users/me/%1/topics").arg(general)) == 1;
        }));
        // Completes while both requests are held, so signing out does not wait for them.
        await(state().signOut());
        // Made after the sign-out, whose own signals would otherwise be counted.
        QSignalSpy changed(&state(), &AppState::changed);
        releasePages();
        f->chat.http().release("GET", QStringLiteral("/api/v1/users/me/%1/topics").arg(general));
        // The tasks still come to an end after the sign-out. One that never ended would hang the
        // test here.
        await(older);
        await(topics);

        // Empty altogether, so the late answers neither stored anything nor brought back the page
        // loaded before the sign-out.
        QVERIFY(state().messages.isEmpty());
        QVERIFY(state().topics.isEmpty());
        QVERIFY(state().loadingOlder.isEmpty());
        QVERIFY(!state().error.has_value());
        QCOMPARE(changed.size(), 0);
    }

    // After a reconnect the old load neither blocks the new one nor overwrites it.
    void loadOfAnOlderConnectionGivesWay() {
        const Narrow where = generalChannel();
        const QString k = where.key();
        // The first answer, 1..3, goes to the load of the old connection and the second, 7..9, to
        // that of the new one.
        f->chat.enqueue("GET", messagesPath, page(1, 3));
        f->chat.enqueue("GET", messagesPath, page(7, 9));
        holdPages();
        auto stale = state().load(where);
        QVERIFY(waitFor([&] { return heldPages() == 1; }));

        // Stands in for a reconnect: what was started under an earlier generation no longer
        // counts.
        ++state().generation;
        auto fresh = state().load(where);
        // The second request goes out although the first has not been answered. Within one
        // generation the loading mark would have held it back.
        QVERIFY(waitFor([&] { return heldPages() == 2; }));
        releasePages();
        await(stale);
        await(fresh);

        QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 2);
        QCOMPARE(idsOf(state().messages.value(k)), range(7, 9));
        // The old load must not leave its mark behind, as the conversation would then seem to be
        // loading for good.
        QVERIFY(state().loading.isEmpty());
    }

    // Topics are a help for choosing and not the conversation itself, so a list that fails to load
    // is passed over in silence and the one already there stays.
    void loadTopicsStoresNamesAndIgnoresFailures() {
        const QString path = QStringLiteral("/users/me/%1/topics").arg(general);
        f->chat.enqueue(
            "GET", path,
            ChatServerDouble::success(
                {{"topics", QJsonArray{QJsonObject{{"name", "newest"}, {"max_id", 9}},
                                       QJsonObject{{"name", "older"}, {"max_id", 3}}}}}));
        await(state().loadTopics(serverOf(networkSlug)));
        QCOMPARE(state().topics.value(general),
                 QStringList({QStringLiteral("newest"), QStringLiteral("older")}));

        f->chat.enqueue("GET", path, ChatServerDouble::error(500, QStringLiteral("down")));
        await(state().loadTopics(serverOf(networkSlug)));
        // Still the two names of the first answer: a failure does not empty the list.
        QCOMPARE(state().topics.value(general).size(), 2);
        QVERIFY(!state().error.has_value());

        // No stream known: nothing asked.
        state().snapshot->streamIds.remove(QStringLiteral("zendrel-gaming-network"));
        await(state().loadTopics(serverOf(networkSlug)));
        // The first two calls made these requests; the third had no stream id to ask with and
        // added none.
        QCOMPARE(f->chat.requestsTo("GET", path).size(), 2);
    }

    // The list may predate what the events told while it was on its way: a
    // topic added or named again stays, one moved away whole goes.
    void topicListKeepsWhatWasToldMeanwhile_data() {
        // The list known before is raid, lounge. answered is what the server sends, as it was
        // before the event, and listed is what must be there in the end, newest first.
        QTest::addColumn<QStringList>("answered");
        QTest::addColumn<QString>("event");  // message <topic>, or moved
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("a topic added") << QStringList{"lounge", "raid"} << "message quest"
                                       << QStringList{"quest", "lounge", "raid"};
        // The answer lacks raid, which had no messages when it was read. The message that came
        // meanwhile names it again, so it is put in front.
        QTest::newRow("a topic emptied when the list was read, then named again")
            << QStringList{"lounge"} << "message raid" << QStringList{"raid", "lounge"};
        // The answer still names raid, because it was read before the move. The event moved the
        // whole topic into lounge, so raid goes.
        QTest::newRow("a whole topic moved away")
            << QStringList{"lounge", "raid"} << "moved" << QStringList{"lounge"};
    }
    // Holds the request for the topics, applies one event and lets the older answer land on top of
    // it.
    void topicListKeepsWhatWasToldMeanwhile() {
        QFETCH(QStringList, answered);
        QFETCH(QString, event);
        QFETCH(QStringList, listed);
        const QString path = QStringLiteral("/users/me/%1/topics").arg(general);
        QJsonArray list;
        for (const QString& name : answered) list.append(QJsonObject{{"name", name}});
        f->chat.on("GET", path, ChatServerDouble::success({{"topics", list}}));
        // The list before the request. Comparing with it is how a change made by the event can be
        // told from a difference in the answer.
        state().topics.insert(general, {QStringLiteral("raid"), QStringLiteral("lounge")});
        f->chat.http().hold("GET", QStringLiteral("/api/v1") + path);
        auto loading = state().loadTopics(serverOf(networkSlug));
        QVERIFY(waitFor([&] { return f->chat.http().held("GET", "/api/v1" + path) == 1; }));
        if (event == QLatin1String("moved")) {
            MessageEdited move;
            move.messageId = 7;
            move.movedIds = {7};
            move.fromStreamId = general;
            move.fromTopic = QStringLiteral("raid");
            move.toStreamId = general;
            move.toTopic = QStringLiteral("lounge");
            move.propagateMode = QStringLiteral("change_all");
            state().apply(ZendrelEvent(move));
        } else {
            // The part after the first blank: "message quest" gives the topic quest.
            const QString topic = event.section(u' ', 1);
            state().apply(ZendrelEvent(NewMessage{f->channelMessage(7, ben, general, topic)}));
        }
        f->chat.http().release("GET", QStringLiteral("/api/v1") + path);
        await(loading);
        QCOMPARE(state().topics.value(general), listed);
    }

    // Two lists of one stream on their way at once: the older one would read
    // to the newer one as topics taken away meanwhile. Only the last asked lands.
    void onlyTheLastTopicListAskedLands() {
        // Two requests for one stream are answered together, the first with lounge alone and the
        // second with raid and lounge.
        const QString path = QStringLiteral("/users/me/%1/topics").arg(general);
        const auto listOf = [](const QStringList& names) {
            QJsonArray list;
            for (const QString& name : names) list.append(QJsonObject{{"name", name}});
            return ChatServerDouble::success({{"topics", list}});
        };
        f->chat.enqueue("GET", path, listOf({"lounge"}));
        f->chat.enqueue("GET", path, listOf({"raid", "lounge"}));
        // If the first answer landed, it would take raid out of this list. The second would then
        // find raid gone since it was asked, take that for a move told by an event and drop it,
        // though the server names it.
        state().topics.insert(general, {QStringLiteral("raid"), QStringLiteral("lounge")});
        f->chat.http().hold("GET", QStringLiteral("/api/v1") + path);
        auto older = state().loadTopics(serverOf(networkSlug));
        auto newer = state().loadTopics(serverOf(networkSlug));
        // Both are at the server before either is answered, so neither call was swallowed because
        // the other was under way.
        QVERIFY(waitFor([&] { return f->chat.http().held("GET", "/api/v1" + path) == 2; }));
        f->chat.http().release("GET", QStringLiteral("/api/v1") + path);
        await(older);
        await(newer);
        QCOMPARE(state().topics.value(general),
                 (QStringList{QStringLiteral("raid"), QStringLiteral("lounge")}));
    }

    // ---- Opening and restoring views ------------------------------------------------------

    void openNarrowLoadsThenMarksRead() {
        // Opening loads the page first and marks as read afterwards, since a message that is not
        // shown yet has not been read.
        const Narrow where = generalChannel();
        state().snapshot->unread.insert(where.key(), {5, 6});
        f->chat.on("GET", messagesPath, page(1, 6));
        QSignalSpy changed(&state(), &AppState::changed);
        await(state().openNarrow(where));
        QCOMPARE(state().narrow, std::optional<Narrow>(where));
        QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 1);
        // The marks go out without being part of the awaited task, so the test waits for their
        // request.
        QVERIFY(waitFor([&] { return f->readRequests().size() == 1; }));
        QCOMPARE(f->readRequests().first(), QList<qint64>({5, 6}));
        // A lower bound only: opening, loading and marking each change what is shown, and the
        // exact number of signals is left open.
        QVERIFY(changed.size() >= 3);
        QVERIFY(state().lastViews.value(networkSlug).narrow == std::optional<Narrow>(where));
    }

    // Nothing is marked read that was not shown: not a conversation whose
    // page failed (nor what arrives there then) until a page of it lands, nor
    // one left before its page came.
    void openNarrowMarksOnlyWhatItShows_data() {
        QTest::addColumn<bool>("failed");
        QTest::newRow("its page failed") << true;
        QTest::newRow("left before its page came") << false;
    }
    // The same unread messages, 5 and 6, in two situations in which the member cannot have seen
    // them.
    void openNarrowMarksOnlyWhatItShows() {
        QFETCH(bool, failed);
        const Narrow where = generalChannel();
        const Narrow withBen = DmNarrow({ben});
        // An empty list counts as cached, so opening this conversation later asks for no page. The
        // number of held pages therefore stays that of the first conversation.
        state().messages.insert(withBen.key(), {});
        state().snapshot->unread.insert(where.key(), {5, 6});
        if (failed) {
            f->chat.enqueue("GET", messagesPath, ChatServerDouble::error(500, "down"));
            await(state().openNarrow(where));
            QVERIFY(state().failed.contains(where.key()));
            // The conversation is open but shows no page, so a message that arrives in it is added
            // to the unread ones.
            state().apply(ZendrelEvent(NewMessage{f->channelMessage(7, ben, general, "general")}));
        } else {
            f->chat.on("GET", messagesPath, page(1, 6));
            holdPages();
            auto opening = state().openNarrow(where);
            QVERIFY(waitFor([&] { return heldPages() == 1; }));
            // The member goes elsewhere while the first page is held. That page still fills its
            // cache when it comes, but its conversation is no longer the open one.
            await(state().openNarrow(withBen));
            releasePages();
            await(opening);
            QCOMPARE(idsOf(state().messages.value(where.key())), range(1, 6));
        }
        // Makes sure that nothing else, such as a window in the background, is the reason why no
        // marks are sent.
        QVERIFY(state().foreground);
        // Lets everything that is ready run. Without it, a count of 0 might only mean that the
        // request had not gone out yet.
        drain(f->clock);
        QCOMPARE(f->readRequests().size(), 0);
        QCOMPARE(state().snapshot->unread.value(where.key()),
                 (failed ? IdSet{5, 6, 7} : IdSet{5, 6}));
        if (!failed) return;
        // Tried again, it shows: read.
        f->chat.on("GET", messagesPath, page(1, 7));
        // A plain load of the open conversation, not another opening: the page that lands is what
        // sets off the marking.
        await(state().load(where));
        QTRY_COMPARE(f->readRequests(), (QList<QList<qint64>>{{5, 6, 7}}));
        // The key itself is gone, not merely left with an empty set.
        QVERIFY(!state().snapshot->unread.contains(where.key()));
    }

    // A cached conversation is shown as it is, so the marks can go at once; with no page asked
    // for, nothing has to be waited for first.
    void openNarrowOnACachedConversationDoesNotFetch() {
        const Narrow where = DmNarrow({ben});
        state().messages.insert(where.key(), {f->directMessage(8, ben, {me, ben})});
        state().snapshot->unread.insert(where.key(), {8});
        await(state().openNarrow(where));
        QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 0);
        QVERIFY(waitFor([&] { return f->readRequests().size() == 1; }));
        QCOMPARE(f->readRequests().first(), QList<qint64>({8}));
        QVERIFY(state().lastViews.value(QString()).narrow == std::optional<Narrow>(where));
    }

    // Read marks the server did not take (no answer, a server error) go again,
    // with the next marks or after a wait; a refusal is not repeated.
    void readMarksThatFailedAreSentAgain() {
        // Runs through both kinds of failure in turn: 503, which is worth another try, and 400,
        // which would only be refused again.
        const QString flags = QStringLiteral("/messages/flags");
        const Narrow where = DmNarrow({ben});
        state().messages.insert(
            where.key(), {f->directMessage(8, ben, {me, ben}), f->directMessage(9, ben, {me, ben}),
                          f->directMessage(10, ben, {me, ben})});
        state().snapshot->unread.insert(where.key(), {8});
        // Covers the first request only; the next one gets the double's usual answer and succeeds.
        f->chat.enqueue("POST", flags, ChatServerDouble::error(503, "Try again later"));
        await(state().openNarrow(where));
        QVERIFY(waitFor([&] { return f->readRequests().size() == 1; }));
        // Moves the clock on by a second at each look, so the test finds the retry without fixing
        // when it comes.
        QVERIFY(waitFor([&] {
            f->clock.advance(1000);
            return f->readRequests().size() == 2;
        }));
        QCOMPARE(f->readRequests().at(1), QList<qint64>({8}));

        // Refused: not asked again, however long one waits.
        state().snapshot->unread.insert(where.key(), {9});
        // Queued before markOpenRead sends the marks for 9, so that request is the one refused.
        f->chat.enqueue("POST", flags, ChatServerDouble::error(400, "Invalid message(s)"));
        state().markOpenRead();
        QVERIFY(waitFor([&] { return f->readRequests().size() == 3; }));
        // Much longer than the wait before a retry, so one that was planned for 9 would be due by
        // now.
        f->clock.advance(60 * 1000);
        state().snapshot->unread.insert(where.key(), {10});
        state().markOpenRead();
        QVERIFY(waitFor([&] { return f->readRequests().size() == 4; }));
        // The fourth request names 10 alone. Had 9 been kept for another try, it would have gone
        // along with these next marks.
        QCOMPARE(f->readRequests().at(3), QList<qint64>({10}));
    }

    // A mark still to send again is overruled by the member marking the
    // message unread elsewhere meanwhile: the member's later word stands,
    // whether the unread is heard while the mark is on its way (and then
    // refused) or while the failed mark waits for its retry.
    void unreadElsewhereOverrulesAMarkStillToSend_data() {
        QTest::addColumn<bool>("onItsWay");
        QTest::newRow("on its way, then refused") << true;
        QTest::newRow("waiting for its retry") << false;
    }
    // Opening marks 8 and 9 as read, the server does not take it, and meanwhile 9 is marked unread
    // elsewhere. The retry must carry 8 alone.
    void unreadElsewhereOverrulesAMarkStillToSend() {
        QFETCH(bool, onItsWay);
        const QString flags = QStringLiteral("/messages/flags");
        const QString path = QStringLiteral("/api/v1") + flags;
        const Narrow where = DmNarrow({ben});
        state().messages.insert(where.key(), {f->directMessage(8, ben, {me, ben}),
                                              f->directMessage(9, ben, {me, ben})});
        state().snapshot->unread.insert(where.key(), {8, 9});
        f->chat.enqueue("POST", flags, ChatServerDouble::error(503, "Try again later"));
        // Held, the first marks are still on their way when the unread is heard; otherwise they
        // have failed already and wait for the retry.
        if (onItsWay) f->chat.http().hold("POST", path);
        await(state().openNarrow(where));
        if (onItsWay) {
            QVERIFY(waitFor([&] { return f->chat.http().held("POST", path) == 1; }));
        } else {
            QVERIFY(waitFor([&] { return f->readRequests().size() == 1; }));
            // Once the failure is in, the retry is set.
            QVERIFY(waitFor([&] { return f->clock.nextOnceIn() == 10 * 1000; }, f->clock));
        }
        // Keeps the state from marking 9 as read afresh because its conversation is open, which
        // would hide what happens to the old mark.
        state().foreground = false;
        state().apply(MessagesUnread{{UnreadMessage{9, true, true, 0, {}, {ben}, false}}});
        // 9 is unread again and 8 is not, although the server has not yet taken the mark for
        // either.
        QCOMPARE(state().snapshot->unread.value(where.key()), IdSet{9});
        if (onItsWay) {
            f->chat.http().release("POST", path);
            // The failure arrives only now, after the unread. A retry of 10 seconds from here
            // shows that it was planned for what is left.
            QVERIFY(waitFor([&] { return f->clock.nextOnceIn() == 10 * 1000; }, f->clock));
        }
        // Nothing was sent in answer to the unread itself; the one request so far is the first,
        // with both messages.
        QCOMPARE(f->readRequests().size(), 1);
        QCOMPARE(f->readRequests().at(0), QList<qint64>({8, 9}));
        QVERIFY(waitFor([&] {
            f->clock.advance(1000);
            return f->readRequests().size() == 2;
        }));
        // Without 9: repeating its mark would undo what the member did elsewhere.
        QCOMPARE(f->readRequests().at(1), QList<qint64>({8}));
        // Six times the wait for a retry, to show that the second request was taken and nothing is
        // left to send.
        f->clock.advance(60 * 1000);
        drain(f->clock);
        QCOMPARE(f->readRequests().size(), 2);
        QCOMPARE(state().snapshot->unread.value(where.key()), IdSet{9});
    }

    // Marks that failed, or were on their way, when the connection was
    // renewed go with the new one.
    void readMarksOutliveARenewedConnection_data() {
        QTest::addColumn<bool>("onItsWay");
        QTest::newRow("waiting to be sent again") << false;
        QTest::newRow("on its way") << true;
    }
    // The connection is renewed either while the marks are at the server or while they wait for
    // their retry. In both cases 8 has to be sent again under the new one.
    void readMarksOutliveARenewedConnection() {
        QFETCH(bool, onItsWay);
        const QString flags = QStringLiteral("/messages/flags");
        const Narrow where = DmNarrow({ben});
        state().messages.insert(
            where.key(), {f->directMessage(8, ben, {me, ben}), f->directMessage(9, ben, {me, ben}),
                          f->directMessage(10, ben, {me, ben})});
        state().snapshot->unread.insert(where.key(), {8});
        f->chat.enqueue("POST", flags, ChatServerDouble::error(503, "Try again later"));
        if (onItsWay) f->chat.http().hold("POST", QStringLiteral("/api/v1") + flags);
        await(state().openNarrow(where));
        if (onItsWay) {
            QVERIFY(waitFor([&] { return f->chat.http().held("POST", "/api/v1" + flags) == 1; }));
            // Raised before the failure comes in, so the answer belongs to a connection that is
            // over. Other late answers are dropped then, but the marks in this one must not be
            // lost.
            ++state().generation;
            f->chat.http().release("POST", QStringLiteral("/api/v1") + flags);
        } else {
            QVERIFY(waitFor([&] { return f->readRequests().size() == 1; }));
            // Once the failure is in, the retry is set.
            QVERIFY(waitFor([&] { return f->clock.nextOnceIn() == 10 * 1000; }, f->clock));
            ++state().generation;
        }
        QVERIFY(waitFor([&] {
            f->clock.advance(1000);
            return f->readRequests().size() == 2;
        }));
        // The same message as before, taken over and not made up anew from what is unread.
        QCOMPARE(f->readRequests().at(1), QList<qint64>({8}));
    }

    // Each row names a stream and the server under which opening it has to be remembered.
    void rememberedViewGoesToTheServerOfItsStream_data() {
        QTest::addColumn<qint64>("streamId");
        QTest::addColumn<QString>("streamName");
        QTest::addColumn<QString>("slug");
        QTest::newRow("main stream") << general << "zendrel-gaming-network" << networkSlug;
        QTest::newRow("mapped stream") << staff << "staff" << makersSlug;
        // The stream's name differs from the server's own only in capitals and must still find it.
        QTest::newRow("stream named in capitals")
            << makersMain << "Brisko-Industries" << makersSlug;
        // The name is not needed: the id alone leads to the server.
        QTest::newRow("stream known by id only") << staff << "" << makersSlug;
        QTest::newRow("stream of no server") << games << "games"
                                             << "";
    }

    void rememberedViewGoesToTheServerOfItsStream() {
        QFETCH(qint64, streamId);
        QFETCH(QString, streamName);
        QFETCH(QString, slug);
        const Narrow where = ChannelNarrow{streamId, streamName, QStringLiteral("chat")};
        // An empty cache spares the test a page request, since only the remembered view is of
        // interest.
        state().messages.insert(where.key(), {});
        await(state().openNarrow(where));
        if (slug.isEmpty()) {
            QVERIFY(state().lastViews.isEmpty());
        } else {
            // One entry in all, so the view was not also remembered under another server.
            QCOMPARE(state().lastViews.size(), 1);
            QVERIFY(state().lastViews.value(slug).narrow == std::optional<Narrow>(where));
        }
    }

    // With nothing to go back to, the conversation of the view left behind must not stay on
    // screen, so the open one is closed, with one signal.
    void restoreViewOfDmsWithNothingRememberedCloses() {
        state().narrow = Narrow(generalChannel());
        QSignalSpy changed(&state(), &AppState::changed);
        await(state().restoreView(QString()));
        QVERIFY(!state().narrow);
        QCOMPARE(changed.size(), 1);
    }

    // The remembered conversation is opened as if chosen by hand: it becomes the open one and its
    // page is loaded.
    void restoreViewOpensTheRememberedConversation() {
        const Narrow dm = DmNarrow({ben, cy});
        state().lastViews.insert(QString(), LastView{dm});
        f->chat.on("GET", messagesPath, page(1, 2));
        await(state().restoreView(QString()));
        QCOMPARE(state().narrow, std::optional<Narrow>(dm));
        QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 1);
    }

    // With nothing remembered, the first text channel whose stream is in the snapshot is opened.
    // The second row leaves only a mapped stream, so the server's main one has to be passed over.
    void restoreViewOpensTheFirstTextChannel_data() {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<qint64>("streamId");
        QTest::addColumn<QString>("topic");
        QTest::newRow("main stream")
            << networkSlug << QStringList{"zendrel-gaming-network"} << general << "general";
        QTest::newRow("only a mapped stream")
            << makersSlug << QStringList{"staff"} << staff << "staff";
    }

    void restoreViewOpensTheFirstTextChannel() {
        QFETCH(QString, slug);
        QFETCH(QStringList, streams);
        QFETCH(qint64, streamId);
        QFETCH(QString, topic);
        Snapshot& s = *state().snapshot;
        // Takes out the streams the row does not name. erase gives the next position; stepping on
        // from an erased one would not be valid, so the two ways forward are kept apart.
        for (auto it = s.streamIds.begin(); it != s.streamIds.end();) {
            it = streams.contains(it.key()) ? std::next(it) : s.streamIds.erase(it);
        }
        f->chat.on("GET", messagesPath, page(1, 2));
        await(state().restoreView(slug));
        QVERIFY(state().narrow.has_value());
        QVERIFY(state().narrow->isChannel());
        QCOMPARE(state().narrow->channel()->streamId, streamId);
        QCOMPARE(state().narrow->channel()->topic, topic);
        // A channel chosen for want of a memory is itself remembered, so the next restore goes
        // back to it.
        QVERIFY(state().lastViews.value(slug).narrow == state().narrow);
    }

    // Both streams of this server are missing from the snapshot, so it has no channel to open. The
    // open conversation must stay, not close as it does for direct conversations.
    void restoreViewOfAServerNotShownChangesNothing() {
        state().snapshot->streamIds.remove(QStringLiteral("brisko-industries"));
        state().snapshot->streamIds.remove(QStringLiteral("staff"));
        const Narrow open = DmNarrow({ben});
        state().narrow = open;
        await(state().restoreView(makersSlug));
        // A slug that is in no table is treated the same way and ends without an error.
        await(state().restoreView(QStringLiteral("no-such-server")));
        QCOMPARE(state().narrow, std::optional<Narrow>(open));
        QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 0);
    }

    // "call" remembered: the call is shown only for a server call of that server.
    void restoreViewOfARememberedCall_data() {
        // The call is shown in one row alone. The others each change one thing about it: no call,
        // a room of another server, a room that is not known, or a direct call.
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<QString>("roomServer");  // "-" for a room not known
        QTest::addColumn<bool>("direct");
        QTest::addColumn<bool>("showsCall");
        QTest::newRow("call in this server") << true << networkSlug << false << true;
        QTest::newRow("no call") << false << networkSlug << false << false;
        QTest::newRow("call in another server") << true << makersSlug << false << false;
        QTest::newRow("room not known") << true << "-" << false << false;
        QTest::newRow("direct call") << true << networkSlug << true << false;
    }

    void restoreViewOfARememberedCall() {
        QFETCH(bool, inCall);
        QFETCH(QString, roomServer);
        QFETCH(bool, direct);
        QFETCH(bool, showsCall);
        // What is remembered here is not a conversation but that the call was on screen.
        state().lastViews.insert(networkSlug, LastView::call());
        if (inCall) {
            // Built by hand, as only its room and its finished connecting matter to the view;
            // nothing is connected.
            state().call = std::make_shared<VoiceCall>();
            state().call->room = QStringLiteral("lounge");
            state().call->connecting = false;
        }
        // The call itself knows only the name of its room. The list of voice rooms says which
        // server the room belongs to, so without an entry the server cannot be told.
        if (roomServer != "-") {
            VoiceRoom room;
            room.room = QStringLiteral("lounge");
            room.serverSlug = roomServer;
            state().voiceRooms.append(room);
        }
        // A call with a group is a direct one and belongs to no server, even if its room is listed
        // under one.
        if (direct) state().callGroup = QList<qint64>{ben};
        const Narrow open = DmNarrow({ben});
        state().narrow = open;
        f->chat.on("GET", messagesPath, page(1, 2));

        await(state().restoreView(networkSlug));
        if (showsCall) {
            // The call is shown in place of a conversation; none is opened.
            QVERIFY(!state().narrow);
            // Tells where the panel of the call is shown: "voice:" and the slug of the server.
            QCOMPARE(state().callPanelHome, std::optional<QString>("voice:" + networkSlug));
            QCOMPARE(f->chat.requestsTo("GET", messagesPath).size(), 0);
        } else {
            QVERIFY(state().narrow.has_value());
            // Where the call cannot be shown, restoring goes on as if nothing were remembered and
            // opens the first text channel; the conversation open before does not stay.
            QCOMPARE(state().narrow->key(), generalChannel().key());
        }
    }

    // ---- Names and titles -----------------------------------------------------------------

    void channelAndTitles() {
        // A server has one main stream and may have channels mapped to streams of their own.
        // looking-for-group is a topic of the main stream, while Staff leads to the stream staff.
        const ServerDef& net = serverOf(networkSlug);
        const ServerDef& mk = serverOf(makersSlug);
        const std::optional<ChannelNarrow> lfg = state().channel(net, "looking-for-group");
        QVERIFY(lfg);
        QCOMPARE(lfg->streamId, general);
        QCOMPARE(lfg->streamName, net.stream);
        QCOMPARE(lfg->topic, QStringLiteral("looking-for-group"));
        const std::optional<ChannelNarrow> staffRoom = state().channel(mk, "Staff");
        QVERIFY(staffRoom);
        QCOMPARE(staffRoom->streamId, staff);
        QCOMPARE(staffRoom->streamName, QStringLiteral("staff"));
        // The topic keeps the spelling it was asked for with, though the stream was found without
        // regard to capitals.
        QCOMPARE(staffRoom->topic, QStringLiteral("Staff"));
        state().snapshot->streamIds.remove(QStringLiteral("staff"));
        // A mapped channel whose stream is missing is no channel at all; it does not fall back to
        // a topic in the main stream, which is still there, as the next line shows.
        QVERIFY(!state().channel(mk, "staff"));
        QCOMPARE(state().streamIdOf(mk), std::optional<qint64>(makersMain));

        QCOMPARE(state().titleOf(Narrow(generalChannel())), QStringLiteral("general"));
        // The narrow is given as Cy, Ben and the title comes out in a fixed order, so one group
        // has one title.
        QCOMPARE(state().titleOf(Narrow(DmNarrow({cy, ben}))), QStringLiteral("Ben, Cy"));
        // The member's own name is left out, and 99, who is not among the users, is called
        // Someone.
        QCOMPARE(state().titleOf(Narrow(DmNarrow({me, 99}))), QStringLiteral("Someone"));
        QCOMPARE(state().titleOf(Narrow(DmNarrow())), QStringLiteral("Notes to self"));
        // A conversation with oneself may be written with or without one's own id; both mean the
        // same one.
        QCOMPARE(state().titleOf(Narrow(DmNarrow({me}))), QStringLiteral("Notes to self"));
        QVERIFY(!state().titleOf(std::nullopt));

        // Without a snapshot, before registration or after signing out, these must answer with
        // nothing and not reach into a missing one.
        state().snapshot.reset();
        QVERIFY(!state().channel(net, "general"));
        QVERIFY(state().streamNames().isEmpty());
    }

    // The names are the snapshot's table turned round, from id to name. The test changes that
    // table in place, so the answer must not be a stale copy.
    void streamNamesFollowTheSnapshot() {
        QHash<qint64, QString> names = state().streamNames();
        QCOMPARE(names.value(staff), QStringLiteral("staff"));
        QCOMPARE(names.size(), 4);
        // One stream added and one removed leave the number at 4, so a kept table that only
        // compared sizes would miss the change.
        state().snapshot->streamIds.insert(QStringLiteral("clips"), 40);
        state().snapshot->streamIds.remove(QStringLiteral("games"));
        names = state().streamNames();
        QCOMPARE(names.value(40), QStringLiteral("clips"));
        QVERIFY(!names.contains(games));
        // A new registration brings its own table.
        f->fixture();
        // games is back and 40 is gone, so nothing of the former snapshot's names is carried over.
        QCOMPARE(state().streamNames().value(games), QStringLiteral("games"));
        QVERIFY(!state().streamNames().contains(40));
    }

    // ---- Sending ---------------------------------------------------------------------------

    void sendPostsToTheOpenConversation_data() {
        // The content is what must arrive at the server after trimming and after a slash command
        // has been expanded.
        QTest::addColumn<bool>("dm");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("content");
        QTest::newRow("channel, trimmed") << false << "  hello there \n"
                                          << "hello there";
        QTest::newRow("channel, slash command") << false << "/me waves"
                                                << "*waves*";
        QTest::newRow("group, non-ASCII")
            << true << QStringLiteral("gr\u00FC\u00DF dich \U0001F44B")
            << QStringLiteral("gr\u00FC\u00DF dich \U0001F44B");
    }

    // One path for both kinds of conversation: the text is the same, but the fields that say where
    // it goes differ.
    void sendPostsToTheOpenConversation() {
        QFETCH(bool, dm);
        QFETCH(QString, text);
        QFETCH(QString, content);
        f->chat.on("POST", messagesPath, ChatServerDouble::success({{"id", 500}}));
        state().narrow = dm ? Narrow(DmNarrow({cy, ben})) : Narrow(generalChannel());
        // Pretends that a typing notice is out, so the test can see that a successful send clears
        // it.
        state().lastTypingSent = 0;
        const std::optional<QString> answer = await(state().send(text, noQuote));
        QVERIFY(!answer);
        const QList<HttpRecord> sent = f->chat.requestsTo("POST", messagesPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(param(sent[0], "content"), content);
        if (dm) {
            QFETCH_GLOBAL(QString, directType);
            QCOMPARE(param(sent[0], "type"), directType);
            // The ids in ascending order, although the narrow was given as cy, ben; the name of
            // the type depends on the server's level.
            QCOMPARE(param(sent[0], "to"), QStringLiteral("[2,3]"));
        } else {
            QCOMPARE(param(sent[0], "type"), QStringLiteral("stream"));
            QCOMPARE(param(sent[0], "to"), QString::number(general));
            QCOMPARE(param(sent[0], "topic"), QStringLiteral("general"));
        }
        // Others see the message now, so the notice is over.
        QVERIFY(!state().lastTypingSent);
    }

    // Others stop seeing "typing" when the draft goes out or is emptied, not
    // when their notice runs out; the stop goes where the notice went.
    void typingStopsWithTheDraft_data() {
        QTest::addColumn<QString>("ending");  // sent, edited, cleared
        QTest::addColumn<bool>("dm");
        QTest::addColumn<bool>("typed");
        QTest::newRow("sent to a channel") << "sent" << false << true;
        QTest::newRow("sent to a group") << "sent" << true << true;
        QTest::newRow("edit saved") << "edited" << false << true;
        QTest::newRow("draft cleared") << "cleared" << true << true;
        QTest::newRow("cleared without typing") << "cleared" << true << false;
        QTest::newRow("its message came before the answer") << "arrived" << false << true;
    }
    // A start notice goes out in one conversation, then the member moves to another, and one of
    // four endings follows. The stop must carry the target of the start, not that of the
    // conversation open by then.
    void typingStopsWithTheDraft() {
        QFETCH(QString, ending);
        QFETCH(bool, dm);
        QFETCH(bool, typed);
        f->fixture();
        f->chat.on("POST", messagesPath, ChatServerDouble::success({{"id", 500}}));
        f->chat.on("PATCH", QStringLiteral("/messages/42"), ChatServerDouble::success());
        const Narrow where = dm ? Narrow(DmNarrow({cy, ben})) : Narrow(generalChannel());
        state().narrow = where;
        if (typed) state().noteTyping();
        // The member moved on while the notice was out: the stop still goes where it went.
        state().narrow = Narrow(DmNarrow({dee}));
        // The edit is put under the conversation open now, so the send below saves it with a PATCH
        // in place of posting.
        if (ending == "edited")
            state().edits.insert(state().narrow->key(),
                                 {f->channelMessage(42, me, general, "general"), QString()});
        const QString typing = QStringLiteral("/typing");
        if (ending == "cleared") {
            state().stopTyping();
        } else if (ending == "arrived") {
            // The message comes back through the queue while the answer is held.
            const QString post = QStringLiteral("/api/v1/messages");
            f->chat.http().hold("POST", post);
            auto sending = state().send(QStringLiteral("done"), noQuote);
            QVERIFY(waitFor([&] { return f->chat.http().held("POST", post) == 1; }));
            // The local id sent with the message is how the state knows its own message when it
            // comes back through the event queue, so it is read from the request and given to the
            // event.
            const QString localId = f->chat.requestsTo("POST", messagesPath)
                                        .last()
                                        .form()
                                        .queryItemValue(QStringLiteral("local_id"));
            {
                // Lives for this block only, so it has ended before the checks that follow.
                AppState::Hold hold(state());
                state().apply(NewMessage{f->channelMessage(500, me, general, "general"), localId});
            }
            // The second notice is the stop, and it goes out while the answer to the send is still
            // held: the arrived message alone is proof that the draft is gone.
            QTRY_COMPARE(f->chat.requestsTo("POST", typing).size(), 2);
            QVERIFY(!state().lastTypingSent);
            f->chat.http().release("POST", post);
            QVERIFY(!await(std::move(sending)));
        } else {
            QVERIFY(!await(state().send(QStringLiteral("done"), noQuote)));
        }
        // Notices are sent without being awaited, so the count is polled. Without typing there was
        // no start, and a stop on its own must not appear.
        QTRY_COMPARE(f->chat.requestsTo("POST", typing).size(), typed ? 2 : 0);
        QVERIFY(!state().lastTypingSent);
        if (!typed) return;
        const QList<HttpRecord> notices = f->chat.requestsTo("POST", typing);
        QCOMPARE(param(notices[0], "op"), QStringLiteral("start"));
        QCOMPARE(param(notices[1], "op"), QStringLiteral("stop"));
        // Compares the two notices with each other, so it holds for each way of naming the target.
        // A field that was sent in neither reads the same in both.
        for (const char* name : {"type", "to", "stream_id", "topic"}) {
            QCOMPARE(param(notices[1], name), param(notices[0], name));
        }
        QFETCH_GLOBAL(QString, directType);
        QCOMPARE(param(notices[1], "type"), dm ? directType : QStringLiteral("stream"));
        // Stopped once: nothing more to stop.
        state().stopTyping();
        // Gives a surplus stop the chance to go out before the count is taken.
        drain(f->clock);
        QCOMPARE(f->chat.requestsTo("POST", typing).size(), 2);
    }

    // A member who turned typing notices off (here or elsewhere) sends none,
    // for direct conversations and channels apart.
    void typingFollowsTheMembersSettings_data() {
        QTest::addColumn<bool>("dm");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("sent");
        const QString direct = QStringLiteral("send_private_typing_notifications");
        const QString channel = QStringLiteral("send_stream_typing_notifications");
        QTest::newRow("direct, on") << true << direct << true << true;
        QTest::newRow("direct, turned off") << true << direct << false << false;
        QTest::newRow("direct, channels turned off") << true << channel << false << true;
        QTest::newRow("channel, turned off") << false << channel << false << false;
        QTest::newRow("channel, direct turned off") << false << direct << false << true;
    }
    // The setting reaches the state as an event, as it would when changed on another device. Each
    // of the two settings governs one kind of conversation, so the last and third rows turn off
    // the other one and still expect a notice.
    void typingFollowsTheMembersSettings() {
        QFETCH(bool, dm);
        QFETCH(QString, setting);
        QFETCH(bool, on);
        QFETCH(bool, sent);
        f->fixture();
        state().narrow = dm ? Narrow(DmNarrow({cy})) : Narrow(generalChannel());
        state().apply(UserSettingChanged{setting, on});
        state().noteTyping();
        if (sent) {
            QTRY_COMPARE(f->chat.requestsTo("POST", QStringLiteral("/typing")).size(), 1);
        } else {
            // That nothing is sent cannot be waited for, so all that is pending is run first and
            // the count taken after it.
            drain(f->clock);
            QCOMPARE(f->chat.requestsTo("POST", QStringLiteral("/typing")).size(), 0);
        }
    }

    // A pause as long as the server says ends the notice; keystrokes within
    // it keep it going, repeated as often as the server asks.
    void typingStopsAfterAPause() {
        // Sets both waits: a stop follows 4 s after the last keystroke, and the start is repeated
        // at most every 9 s while typing goes on.
        Snapshot& s = f->fixture();
        s.typingStoppedWaitMs = 4000;
        s.typingStartedWaitMs = 9000;
        state().narrow = Narrow(generalChannel());
        const QString typing = QStringLiteral("/typing");
        const auto ops = [&] {
            QStringList out;
            for (const HttpRecord& r : f->chat.requestsTo("POST", typing)) out << param(r, "op");
            return out;
        };
        state().noteTyping();
        // Keystrokes at 3, 6 and 9 s after the first. Each comes within 4 s of the one before, so
        // no stop is due; those at 3 and 6 s are too early for another start.
        for (int i = 0; i < 3; ++i) {
            f->clock.advance(3000);
            state().noteTyping();
        }
        // 9 s in: one start, and one more at 9 s.
        QTRY_COMPARE(ops(), (QStringList{"start", "start"}));
        // Counted from the last keystroke at 9 s, not from the last but one: at 12.999 s there is
        // still no stop.
        f->clock.advance(3999);
        drain(f->clock);
        QCOMPARE(ops(), (QStringList{"start", "start"}));
        // The full 4 s are reached at 13 s, and the stop is sent.
        f->clock.advance(1);
        QTRY_COMPARE(ops(), (QStringList{"start", "start", "stop"}));
        QVERIFY(!state().lastTypingSent);
    }

    // Typing in another conversation, or leaving this one, ends the notice
    // here at once; the new conversation hears of it at once, whatever was
    // sent elsewhere a moment ago.
    void typingMovesWithTheConversation() {
        // Types in the channel, then in a direct conversation, then closes that one, and expects a
        // start and a stop for each.
        f->fixture();
        const QString typing = QStringLiteral("/typing");
        state().narrow = Narrow(generalChannel());
        state().noteTyping();
        // Far less than the time between two starts. The start for the new conversation must go
        // out all the same, as the wait counts for one conversation only.
        f->clock.advance(1000);
        state().narrow = Narrow(DmNarrow({cy}));
        state().noteTyping();
        // (Notices sent together may arrive in either order.)
        QFETCH_GLOBAL(QString, directType);
        QFETCH_GLOBAL(QString, typingChannelBy);
        const auto notices = [&] {
            QStringList out;
            for (const HttpRecord& r : f->chat.requestsTo("POST", typing)) {
                const QString type = param(r, "type");
                // The field that names the channel differs between server levels, so it comes from
                // the global row; a direct conversation is named in "to".
                out << param(r, "op") + u' ' + type + u' ' +
                           param(r, type == QLatin1String("stream") ? typingChannelBy : "to");
            }
            // Sorted, so the expected list does not depend on which request came in first.
            out.sort();
            return out;
        };
        const QString dm = directType + QStringLiteral(" [3]");
        // The channel by its id, or as the one item of a list.
        const QString channel =
            QStringLiteral("stream ") + (typingChannelBy == QLatin1String("to") ? "[10]" : "10");
        QTRY_COMPARE(notices().size(), 3);
        QCOMPARE(notices(), (QStringList{"start " + dm, "start " + channel, "stop " + channel}));
        // Leaving without opening another is enough to end the notice.
        state().closeNarrow();
        QTRY_COMPARE(notices().size(), 4);
        QCOMPARE(notices(),
                 (QStringList{"start " + dm, "start " + channel, "stop " + dm, "stop " + channel}));
    }

    // Typing in a message being edited is no new message: it is told as an
    // edit where the server has such notices, and not at all before.
    void typingWhileEditing_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("told");
        QTest::newRow("newest server") << ChatServerDouble::newestLevel << true;
        QTest::newRow("first with edit typing") << ZulipClient::editTypingLevel << true;
        QTest::newRow("older server") << ZulipClient::editTypingLevel - 1 << false;
    }
    // The level set here replaces the one from the global row, as the test is about the border at
    // which edit notices begin: one row exactly at it and one just below.
    void typingWhileEditing() {
        QFETCH(int, level);
        QFETCH(bool, told);
        f->chat.setFeatureLevel(level);
        f->chat.on("POST", QStringLiteral("/messages/42/typing"), ChatServerDouble::success());
        // A client new to the server, which learns its level afresh: one that
        // registered before takes the level it saw then.
        await(f->backend->restore());
        // The new registration gives a new snapshot. It has to be in place before typing starts,
        // or the state would still go by the former one.
        state().snapshot = std::make_shared<Snapshot>(await(f->backend->start()));
        state().narrow = Narrow(generalChannel());
        // With an edit under way, what is typed belongs to message 42 and not to a new message in
        // the channel.
        state().edits.insert(state().narrow->key(),
                             {f->channelMessage(42, me, general, "general"), QString()});
        state().noteTyping();
        // Giving up the edit is what sends the stop, the second of the two requests.
        state().cancelEdit();
        const QString edit = QStringLiteral("/messages/42/typing");
        if (told) QTRY_COMPARE(f->chat.requestsTo("POST", edit).size(), 2);
        drain(f->clock);
        // Zero at both levels: an older server is told nothing, and certainly not that a new
        // message is being written.
        QCOMPARE(f->chat.requestsTo("POST", QStringLiteral("/typing")).size(), 0);
        const QList<HttpRecord> edits = f->chat.requestsTo("POST", edit);
        QCOMPARE(edits.size(), told ? 2 : 0);
        if (!told) return;
        // (Sent together, they may arrive in either order.)
        QStringList ops{param(edits[0], "op"), param(edits[1], "op")};
        ops.sort();
        QCOMPARE(ops, (QStringList{"start", "stop"}));
    }

    void sendOfNothingSendsNothing_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("text");
        QTest::newRow("no conversation") << false << "hello";
        QTest::newRow("blank text") << true << QStringLiteral(" \n\t\u00A0\u3000");
        QTest::newRow("empty spoiler") << true << "/spoiler";
    }

    // In each row the send ends before any request: there is no conversation, or nothing is left
    // of the text after trimming or expanding.
    void sendOfNothingSendsNothing() {
        QFETCH(bool, open);
        QFETCH(QString, text);
        if (open) state().narrow = Narrow(generalChannel());
        state().lastTypingSent = 0;
        // No answer means no error here, not that something was sent; the count of requests tells
        // the two apart.
        QVERIFY(!await(state().send(text, noQuote)));
        QCOMPARE(f->chat.requestsTo("POST", messagesPath).size(), 0);
        // The notice stays, unlike after a real send: the draft has not gone out.
        QVERIFY(state().lastTypingSent.has_value());
    }

    // The quote is put in front after the slash command has been expanded. The other way round,
    // the command would no longer stand first and would be sent as typed.
    void sendPutsTheReplyQuoteFirst() {
        f->chat.on("POST", messagesPath, ChatServerDouble::success({{"id", 500}}));
        const Narrow where = generalChannel();
        state().narrow = where;
        const Message target = f->channelMessage(42, cy, general, "general");
        state().setReply(target);
        QSignalSpy changed(&state(), &AppState::changed);
        // Two lines on purpose, so the joining into one line shows in the sent content; the id
        // shows that the quote was made from the reply target.
        const auto quoteOf = [](const Message& m) {
            return QStringLiteral("first line\nsecond of %1").arg(m.id);
        };
        QVERIFY(!await(state().send("/shrug sure", quoteOf)));
        const QList<HttpRecord> sent = f->chat.requestsTo("POST", messagesPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(param(sent[0], "content"),
                 QStringLiteral("> [\u2B8C Cy](/#narrow/near/42): first line second of 42\n\n") +
                     "sure " + shrug);
        QVERIFY(!state().replyTo.contains(where.key()));
        // One signal, as the reply target is taken away; setting the reply came before the spy.
        QCOMPARE(changed.size(), 1);
    }

    // After a refusal the member will try again, so neither the target of the reply nor the typing
    // notice may be gone.
    void sendFailureKeepsTheReplyTarget() {
        f->chat.on("POST", messagesPath,
                   ChatServerDouble::error(400, QStringLiteral("Not allowed to post")));
        const Narrow where = generalChannel();
        state().narrow = where;
        state().setReply(f->channelMessage(42, cy, general, "general"));
        state().lastTypingSent = 0;
        QCOMPARE(shown(await(state().send("hi", noQuote))), QStringLiteral("Not allowed to post"));
        QVERIFY(state().replyTo.contains(where.key()));
        QVERIFY(state().lastTypingSent.has_value());
    }

    // A save is a PATCH with the text as written: it is trimmed, but slash commands and reply
    // quotes belong to new messages and are left out.
    void sendInEditModeEditsAsTyped() {
        const qint64 id = 42;
        // The answer carries the raw text in both places, at the top and within the message, so
        // the test holds whichever of them is read.
        f->chat.on("GET", QStringLiteral("/messages/%1").arg(id),
                   ChatServerDouble::success(
                       {{"raw_content", "old *text*"},
                        {"message", QJsonObject{{"id", id}, {"content", "old *text*"}}}}));
        f->chat.on("PATCH", QStringLiteral("/messages/%1").arg(id), ChatServerDouble::success());
        const Narrow where = generalChannel();
        state().narrow = where;
        const Message mine = f->channelMessage(id, me, general, "general");
        state().setReply(f->channelMessage(7, cy, general, "general"));

        QCOMPARE(await(state().startEdit(mine)), QStringLiteral("old *text*"));
        QCOMPARE(state().editIn(where)->message.id, id);
        QCOMPARE(state().editIn(where)->text, QStringLiteral("old *text*"));
        // While an edit is under way, the conversation's draft is the text of the edit.
        QCOMPARE(state().draftOf(where), QStringLiteral("old *text*"));
        // Starting the edit took the reply target away, as a saved edit cannot answer anything.
        QVERIFY(!state().replyTo.contains(where.key()));

        QVERIFY(!await(state().send(" /me waves ", noQuote)));
        const QList<HttpRecord> edits =
            f->chat.requestsTo("PATCH", QStringLiteral("/messages/%1").arg(id));
        QCOMPARE(edits.size(), 1);
        // "/me waves" and not "*waves*": the blanks around it are gone, but the command is not
        // expanded.
        QCOMPARE(param(edits[0], "content"), QStringLiteral("/me waves"));
        QCOMPARE(f->chat.requestsTo("POST", messagesPath).size(), 0);
        QVERIFY(state().edits.isEmpty());
    }

    // An edit stays with the conversation it was started in, whatever is
    // opened or closed meanwhile: another conversation neither shows nor saves it.
    void anEditStaysWithItsConversation_data() {
        QTest::addColumn<QString>("leave");
        QTest::addColumn<bool>("whileLoading");
        QTest::newRow("another opened") << "other" << false;
        QTest::newRow("closed") << "close" << false;
        QTest::newRow("the same opened again") << "same" << false;
        QTest::newRow("another opened while the text loads") << "other" << true;
        QTest::newRow("closed while the text loads") << "close" << true;
    }
    // The edit is started in one conversation, which is then left before or after its text has
    // loaded. Then each conversation sends once: the other one must post and this one must patch.
    void anEditStaysWithItsConversation() {
        QFETCH(QString, leave);
        QFETCH(bool, whileLoading);
        const qint64 id = 42;
        f->chat.on(
            "GET", QStringLiteral("/messages/%1").arg(id),
            ChatServerDouble::success({{"raw_content", "old"},
                                       {"message", QJsonObject{{"id", id}, {"content", "old"}}}}));
        f->chat.on("GET", messagesPath,
                   ChatServerDouble::success({{"messages", QJsonArray()},
                                              {"found_oldest", true},
                                              {"found_newest", true},
                                              {"found_anchor", false}}));
        f->chat.on("POST", messagesPath, ChatServerDouble::success({{"id", 77}}));
        f->chat.on("PATCH", QStringLiteral("/messages/%1").arg(id), ChatServerDouble::success());
        const Narrow here = generalChannel();
        state().narrow = here;
        const Narrow other = DmNarrow({ben});
        const auto goAway = [&] {
            if (leave == QLatin1String("other")) {
                state().openNarrow(other);
            } else if (leave == QLatin1String("close")) {
                state().closeNarrow();
            } else {
                state().openNarrow(here);
            }
        };
        auto edit = state().startEdit(f->channelMessage(id, me, general, "general"));
        // Leaves while the text is still on its way, so it has to be filed under the conversation
        // where the edit began and not under the one open when it arrives.
        if (whileLoading) goAway();
        await(std::move(edit));
        if (!whileLoading) goAway();
        QVERIFY(state().editIn(here));
        QCOMPARE(state().editIn(here)->message.id, id);
        QVERIFY(!state().editIn(other));
        // What is written in another conversation is a new message there.
        QVERIFY(!await(state().send(other, "new text", noQuote)));
        QCOMPARE(f->chat.requestsTo("PATCH", QStringLiteral("/messages/%1").arg(id)).size(), 0);
        QCOMPARE(f->chat.requestsTo("POST", messagesPath).size(), 1);
        QVERIFY(state().editIn(here));
        // Saved from its own conversation, open or not, it patches the message.
        state().setDraft(here, QStringLiteral("changed"));
        // The target is named, so it need not be the open conversation: in most rows it is not.
        QVERIFY(!await(state().send(here, "changed", noQuote)));
        QCOMPARE(f->chat.requestsTo("PATCH", QStringLiteral("/messages/%1").arg(id)).size(), 1);
        QCOMPARE(f->chat.requestsTo("POST", messagesPath).size(), 1);
        QVERIFY(!state().editIn(here));
    }

    // A topic moved whole into one where the member writes too: nothing typed
    // in either goes. Drafts join, the moved one on a new line; an edit or a
    // reply target moves where the other has none, and the moved edit's text
    // joins the draft where the other has an edit.
    void writingJoinsOnAMerge_data() {
        QTest::addColumn<Written>("moved");
        QTest::addColumn<Written>("there");
        QTest::addColumn<Written>("after");
        QTest::newRow("two drafts")
            << Written{"gg all"} << Written{"see you at 8"} << Written{"see you at 8\ngg all"};
        QTest::newRow("a draft into none") << Written{"gg all"} << Written{} << Written{"gg all"};
        QTest::newRow("nothing into a draft")
            << Written{} << Written{"see you at 8"} << Written{"see you at 8"};
        QTest::newRow("an edit into a draft") << Written{"", 40, "fixed"} << Written{"see you at 8"}
                                              << Written{"see you at 8", 40, "fixed"};
        // The edit of 41 stays, as there can be one edit in a conversation. Of the moved writing,
        // the draft comes first and the text of the edit after it, each on its own line: later,
        // then fixed.
        QTest::newRow("an edit and a draft into an edit")
            << Written{"later", 40, "fixed"} << Written{"", 41, "mine"}
            << Written{"later\nfixed", 41, "mine"};
        QTest::newRow("an edit into an edit and a draft")
            << Written{"", 40, "fixed"} << Written{"see you at 8", 41, "mine"}
            << Written{"see you at 8\nfixed", 41, "mine"};
        QTest::newRow("a reply into none")
            << Written{"gg", 0, "", 40} << Written{"x"} << Written{"x\ngg", 0, "", 40};
        // Both have a target and only one can stay: the one already there, 41.
        QTest::newRow("a reply into a reply")
            << Written{"gg", 0, "", 40} << Written{"", 0, "", 41} << Written{"gg", 0, "", 41};
        QTest::newRow("a reply into an edit")
            << Written{"", 0, "", 40} << Written{"", 41, "mine"} << Written{"", 41, "mine", 40};
    }
    // Writes both sets straight into the state's maps, merges one topic into the other and
    // compares what the remaining one holds.
    void writingJoinsOnAMerge() {
        QFETCH(Written, moved);
        QFETCH(Written, there);
        QFETCH(Written, after);
        const ChannelNarrow night{games, QStringLiteral("games"), QStringLiteral("raid-night")};
        const ChannelNarrow raid{games, QStringLiteral("games"), QStringLiteral("raid")};
        // Puts in only what the row names, so a missing entry is really missing and not an empty
        // one.
        const auto write = [&](const Narrow& where, const Written& w) {
            if (!w.draft.isEmpty()) state().drafts.insert(where.key(), w.draft);
            if (w.edit) {
                state().edits.insert(
                    where.key(),
                    AppState::Edit{f->channelMessage(w.edit, me, games, "raid-night"), w.editText});
            }
            if (w.reply)
                state().replyTo.insert(where.key(),
                                       f->channelMessage(w.reply, ben, games, "raid-night"));
        };
        write(night, moved);
        write(raid, there);
        state().narrow = Narrow(night);
        MessageEdited merge;
        merge.messageId = 40;
        // Both ids that the rows use for messages in the moved topic, and change_all, so the topic
        // is left empty and its writing goes along.
        merge.movedIds = {40, 41};
        merge.fromStreamId = games;
        merge.fromTopic = night.topic;
        merge.toStreamId = games;
        merge.toTopic = raid.topic;
        merge.propagateMode = QStringLiteral("change_all");
        {
            AppState::Hold hold(state());
            state().apply(merge);
        }
        // The open conversation follows its messages to the new topic.
        QCOMPARE(state().narrow->key(), raid.key());
        QVERIFY(!state().drafts.contains(night.key()));
        QVERIFY(!state().editIn(night));
        QVERIFY(!state().replyTo.contains(night.key()));
        QCOMPARE(state().drafts.value(raid.key()), after.draft);
        const AppState::Edit* edit = state().editIn(raid);
        QCOMPARE(edit ? edit->message.id : 0, after.edit);
        QCOMPARE(edit ? edit->text : QString(), after.editText);
        // A missing target reads as a default message, and its id has to be 0 to match a row
        // without a reply.
        QCOMPARE(state().replyTo.value(raid.key()).id, after.reply);
    }

    // A draft is kept by its conversation: a send takes what it sends out of
    // it as it goes, and leaves what is typed while it goes.
    void aDraftBelongsToItsConversation() {
        // The conversation written in is never the open one here, so nothing in this test can work
        // by way of what is on screen.
        f->chat.on("POST", messagesPath, ChatServerDouble::success({{"id", 77}}));
        const Narrow here = generalChannel();
        const Narrow other = DmNarrow({ben});
        state().narrow = other;
        QSignalSpy changed(&state(), &AppState::changed);
        state().setDraft(here, QStringLiteral("hello"));
        state().setDraft(here, QStringLiteral("hello"));
        // Setting the same text again changes nothing, so it emits nothing.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(state().draftOf(here), QStringLiteral("hello"));
        QCOMPARE(state().draftOf(other), QString());
        QVERIFY(!await(state().send(here, "hello", noQuote)));
        QCOMPARE(param(f->chat.requestsTo("POST", messagesPath).last(), "to"),
                 QString::number(general));
        // The sent draft leaves no empty entry behind.
        QVERIFY(!state().drafts.contains(here.key()));

        // What is sent leaves the draft as it goes; what is written then,
        // even the same words again, is the next message's.
        state().setDraft(here, QStringLiteral("one"));
        auto sending = state().send(here, "one", noQuote);
        // Asked right after the call and before awaiting it: the text is taken out when the send
        // starts, not when the answer comes.
        QCOMPARE(state().draftOf(here), QString());
        state().setDraft(here, QStringLiteral("one two"));
        QVERIFY(!await(std::move(sending)));
        // The whole text stays, though it begins with the word that was sent. Cutting the sent
        // text off the front on success would leave only " two".
        QCOMPARE(state().draftOf(here), QStringLiteral("one two"));
        state().setDraft(here, QString());
        QVERIFY(state().drafts.isEmpty());
    }

    // A refused save must leave the edit open with the new text, as closing it would lose what the
    // member wrote.
    void editFailureKeepsEditMode() {
        const qint64 id = 42;
        f->chat.on("PATCH", QStringLiteral("/messages/%1").arg(id),
                   ChatServerDouble::error(400, QStringLiteral("Your organization has turned off "
                                                               "message editing")));
        const Narrow where = generalChannel();
        state().narrow = where;
        state().edits.insert(
            where.key(), {f->channelMessage(id, me, general, "general"), QStringLiteral("new")});
        QCOMPARE(shown(await(state().send("new", noQuote))),
                 QStringLiteral("Your organization has turned off message editing"));
        QCOMPARE(state().editIn(where)->message.id, id);
        QCOMPARE(state().editIn(where)->text, QStringLiteral("new"));
    }

    // Unlike a send, which answers with the text of its failure, startEdit answers with the
    // message's text and so can only report a failure by throwing.
    void startEditFailureReachesTheCaller() {
        f->chat.on("GET", QStringLiteral("/messages/9"),
                   ChatServerDouble::error(400, QStringLiteral("Invalid message(s)")));
        const Narrow where = generalChannel();
        state().narrow = where;
        state().setReply(f->channelMessage(7, cy, general, "general"));
        bool threw = false;
        try {
            await(state().startEdit(f->channelMessage(9, me, general, "general")));
        } catch (const ZulipException& e) {
            // Noted apart from the comparison of the text, so the test also fails if nothing is
            // thrown at all.
            threw = true;
            QCOMPARE(e.message(), QStringLiteral("Invalid message(s)"));
        }
        QVERIFY(threw);
        QVERIFY(state().edits.isEmpty());
        // The reply is given up only once the edit has really begun.
        QVERIFY(state().replyTo.contains(where.key()));
    }

    // A composer is either answering a message or changing one. Starting a reply drops the edit,
    // as starting an edit drops the reply.
    void replyAndEditModeExcludeEachOther() {
        const Narrow where = generalChannel();
        // Without an open conversation there is nothing to reply in.
        state().setReply(f->channelMessage(7, cy, general, "general"));
        QVERIFY(state().replyTo.isEmpty());

        state().narrow = where;
        state().edits.insert(where.key(), {f->channelMessage(9, me, general, "general"), "x"});
        QSignalSpy changed(&state(), &AppState::changed);
        state().setReply(f->channelMessage(7, cy, general, "general"));
        QVERIFY(state().edits.isEmpty());
        QCOMPARE(state().replyTo.value(where.key()).id, 7);
        state().clearReply();
        state().clearReply();
        QVERIFY(state().replyTo.isEmpty());
        // One for the reply and one for the first clearing; the second clearing found nothing to
        // clear.
        QCOMPARE(changed.size(), 2);
    }

    // ---- Message actions -------------------------------------------------------------------

    void messageActionsSendTheirRequests() {
        f->chat.on("POST", QStringLiteral("/messages/5/reactions"), ChatServerDouble::success());
        f->chat.on("DELETE", QStringLiteral("/messages/5/reactions"), ChatServerDouble::success());
        f->chat.on("DELETE", QStringLiteral("/messages/5"), ChatServerDouble::success());
        // A message that only the test holds. The actions decide by what it says, so the test
        // changes its reactions and flags by hand, as events would.
        Message m = f->channelMessage(5, ben, general, "general");
        m.reactions.append(Reaction{ben, "tada", "1f389", "unicode_emoji"});

        // Ben's reaction is there but the member's own is not, so this adds one.
        QVERIFY(!await(state().toggleReaction(m, "tada", "1f389")));
        m.reactions.append(Reaction{me, "tada", "1f389", "unicode_emoji"});
        QVERIFY(state().reactedWith(m, "tada", "1f389"));
        QVERIFY(!state().reactedWith(m, "heart", "2764"));
        // Now the member's own is among them, so the same call takes it away.
        QVERIFY(!await(state().toggleReaction(m, "tada", "1f389")));
        const QList<HttpRecord> added =
            f->chat.requestsTo("POST", QStringLiteral("/messages/5/reactions"));
        const QList<HttpRecord> removed =
            f->chat.requestsTo("DELETE", QStringLiteral("/messages/5/reactions"));
        QCOMPARE(added.size(), 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(param(added[0], "emoji_name"), QStringLiteral("tada"));
        QCOMPARE(param(added[0], "emoji_code"), QStringLiteral("1f389"));
        QCOMPARE(param(added[0], "reaction_type"), QStringLiteral("unicode_emoji"));

        // The first call finds no star and adds one; after the flag has been set by hand, the
        // second removes it.
        QVERIFY(!await(state().toggleStar(m)));
        m.flags.insert(QStringLiteral("starred"));
        QVERIFY(!await(state().toggleStar(m)));
        QList<HttpRecord> flags = f->chat.requestsTo("POST", QStringLiteral("/messages/flags"));
        QCOMPARE(flags.size(), 2);
        QCOMPARE(param(flags[0], "op"), QStringLiteral("add"));
        QCOMPARE(param(flags[1], "op"), QStringLiteral("remove"));
        QCOMPARE(param(flags[1], "flag"), QStringLiteral("starred"));
        QCOMPARE(param(flags[1], "messages"), QStringLiteral("[5]"));

        QVERIFY(!await(state().deleteMessage(m)));
        QCOMPARE(f->chat.requestsTo("DELETE", QStringLiteral("/messages/5")).size(), 1);

        // The organisation's emoji of the same name is another emoji: reacting
        // with it adds, and says its type and code.
        QVERIFY(!state().reactedWith(m, "tada", "7", "realm_emoji"));
        QVERIFY(!await(state().toggleReaction(m, "tada", "7", "realm_emoji")));
        const QList<HttpRecord> custom =
            f->chat.requestsTo("POST", QStringLiteral("/messages/5/reactions"));
        QCOMPARE(custom.size(), 2);
        QCOMPARE(param(custom[1], "emoji_code"), QStringLiteral("7"));
        QCOMPARE(param(custom[1], "reaction_type"), QStringLiteral("realm_emoji"));
        // A copy, so that the count of reactions on m, checked at the end, stays at the two put in
        // by the test.
        Message withCustom = m;
        withCustom.reactions.append(Reaction{me, "tada", "7", "realm_emoji"});
        QVERIFY(state().reactedWith(withCustom, "tada", "7", "realm_emoji"));
        QVERIFY(!await(state().toggleReaction(withCustom, "tada", "7", "realm_emoji")));
        const QList<HttpRecord> taken =
            f->chat.requestsTo("DELETE", QStringLiteral("/messages/5/reactions"));
        QCOMPARE(taken.size(), 2);
        QCOMPARE(param(taken[1], "reaction_type"), QStringLiteral("realm_emoji"));

        // Nothing changes here: the event queue brings the change.
        QCOMPARE(m.reactions.size(), 2);
        QVERIFY(state().messages.isEmpty());

        // Without a snapshot the state does not know who the member is, so no reaction can be the
        // member's own.
        state().snapshot.reset();
        QVERIFY(!state().reactedWith(m, "tada", "1f389"));
    }

    // These actions do not throw: the caller gets the server's words back, ready to be shown, and
    // no answer when all went well.
    void messageActionFailuresAnswerTheirText() {
        f->chat.on("DELETE", QStringLiteral("/messages/5"),
                   ChatServerDouble::error(400, QStringLiteral("You don't have permission")));
        f->chat.on("POST", QStringLiteral("/messages/5/reactions"),
                   ChatServerDouble::error(400, QStringLiteral("Invalid emoji name")));
        const Message m = f->channelMessage(5, ben, general, "general");
        QCOMPARE(shown(await(state().deleteMessage(m))),
                 QStringLiteral("You don't have permission"));
        QCOMPARE(shown(await(state().toggleReaction(m, "nope", ""))),
                 QStringLiteral("Invalid emoji name"));
    }

    // Pins and searches are page requests with a narrow of their own; their messages go to the
    // caller.
    void pinsAndSearchAskForTheirNarrow() {
        f->chat.on("GET", messagesPath, page(1, 2));
        const QList<Message> pinned = await(state().pins(Narrow(generalChannel())));
        QCOMPARE(idsOf(pinned), range(1, 2));
        await(state().search(QStringLiteral("  boss fight "), std::nullopt));
        await(state().search(QStringLiteral("loot"), Narrow(DmNarrow({ben}))));
        const QList<HttpRecord> asked = f->chat.requestsTo("GET", messagesPath);
        QCOMPARE(asked.size(), 3);
        const auto narrowOf = [&](int i) {
            return QJsonDocument::fromJson(queryParam(asked[i], "narrow").toUtf8()).array();
        };
        // Pins are the starred messages of one conversation, so the narrow holds both the star and
        // the channel.
        QVERIFY(narrowOf(0).contains(QJsonObject{{"operator", "is"}, {"operand", "starred"}}));
        // Either name of the operator will do, as it depends on the server's level. The operand is
        // the stream's id as a number.
        QVERIFY(narrowOf(0).contains(QJsonObject{{"operator", "stream"}, {"operand", general}}) ||
                narrowOf(0).contains(QJsonObject{{"operator", "channel"}, {"operand", general}}));
        QCOMPARE(narrowOf(1),
                 QJsonArray({QJsonObject{{"operator", "search"}, {"operand", "boss fight"}}}));
        QVERIFY(narrowOf(2).contains(QJsonObject{{"operator", "search"}, {"operand", "loot"}}));
        // The words and the conversation and nothing more, where the search without a conversation
        // has the words alone.
        QCOMPARE(narrowOf(2).size(), 2);

        // Takes the place of the standing answer, so the next search fails; it throws, as its
        // result is a list that has no room for an error.
        f->chat.on("GET", messagesPath, ChatServerDouble::error(400, QStringLiteral("Bad query")));
        bool threw = false;
        try {
            await(state().search(QStringLiteral("x"), std::nullopt));
        } catch (const ZulipException&) {
            threw = true;
        }
        QVERIFY(threw);
    }

    // ---- Uploads ---------------------------------------------------------------------------

    void uploadStreamsAFileAndLinksIt() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath("shot.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length of 8 is given for the first part. The rest makes the file some 70,000 bytes
        // long, so that it is not read in a single small piece.
        const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(70000, '\x07');
        file.write(bytes);
        // Closing writes out what is still buffered, before the file is opened anew for the
        // upload.
        file.close();

        auto content = std::make_unique<QFile>(dir.filePath("shot.png"));
        // As a pointer to the base class it matches the form of uploadFile that takes a device;
        // the tests below pass a QByteArray.
        std::unique_ptr<QIODevice> device = std::move(content);
        const QString link =
            await(state().uploadFile(QStringLiteral("shot [final].png"), std::move(device)));
        // Square brackets would end the label of a markdown link too early, so they become round
        // ones there. The address keeps the name as the server gave it.
        QCOMPARE(link, QStringLiteral("[shot (final).png](/user_uploads/2/1/shot [final].png)"));
        QCOMPARE(f->chat.uploads().size(), 1);
        QCOMPARE(f->chat.uploads()[0].bytes, bytes);
    }

    void uploadOfBytesLinksTheLabel_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << "notes.txt"
                               << "notes.txt";
        // Brackets that do not pair up are replaced one by one: "]odd[ [name].txt" becomes ")odd(
        // (name).txt".
        QTest::newRow("brackets both ways") << "]odd[ [name].txt"
                                            << ")odd( (name).txt";
        QTest::newRow("non-ASCII") << QStringLiteral("r\u00E9sum\u00E9 \u65E5\u672C.pdf")
                                   << QStringLiteral("r\u00E9sum\u00E9 \u65E5\u672C.pdf");
    }

    // The name goes to the server unchanged; only the label in the link is altered.
    void uploadOfBytesLinksTheLabel() {
        QFETCH(QString, name);
        QFETCH(QString, label);
        const QString link = await(state().uploadFile(name, QByteArray("data")));
        QCOMPARE(link, "[" + label + "](/user_uploads/2/1/" + name + ")");
        QCOMPARE(f->chat.uploads().first().fileName, name);
        QCOMPARE(f->chat.uploads().first().bytes, QByteArray("data"));
    }

    void uploadFailureReachesTheCaller() {
        f->chat.on("POST", QStringLiteral("/user_uploads"),
                   ChatServerDouble::error(400, QStringLiteral("File is larger than allowed")));
        bool threw = false;
        try {
            await(state().uploadFile(QStringLiteral("big.bin"), QByteArray("x")));
        } catch (const ZulipException& e) {
            threw = true;
            QCOMPARE(e.message(), QStringLiteral("File is larger than allowed"));
        }
        QVERIFY(threw);

        // A file that cannot be read fails before anything is sent.
        threw = false;
        // The path does not exist, so the device cannot be opened. The error is of another kind
        // than the server's refusal, as nothing was asked of it.
        std::unique_ptr<QIODevice> missing = std::make_unique<QFile>("/nonexistent/zendrel.bin");
        try {
            await(state().uploadFile(QStringLiteral("zendrel.bin"), std::move(missing)));
        } catch (const ArgumentError&) {
            threw = true;
        }
        QVERIFY(threw);
    }

    // An upload run belongs to its conversation, not to the screen that
    // started it: each link joins the draft where the conversation is when
    // the link lands (moved or merged meanwhile, or with an edit under way
    // there, which keeps its own text), and a failure is kept for the
    // conversation's composer. A sign-out stops it.
    void anUploadRunLinksIntoItsConversation_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("refused");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("the topic moved") << "move" << false;
        QTest::newRow("the topic merged into one with a draft") << "merge" << false;
        QTest::newRow("an edit begun there") << "edit" << false;
        QTest::newRow("refused") << "" << true;
        QTest::newRow("refused after a move") << "move" << true;
        QTest::newRow("signed out") << "sign-out" << false;
    }
    // Two files are sent from one conversation. The first is held at the server while the row's
    // change happens, then both must end up where the conversation is by then.
    void anUploadRunLinksIntoItsConversation() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, refused);
        const QString route = QStringLiteral("/api/v1/user_uploads");
        const ChannelNarrow night{games, QStringLiteral("games"), QStringLiteral("raid-night")};
        const ChannelNarrow raid{games, QStringLiteral("games"), QStringLiteral("raid")};
        state().setDraft(night, QStringLiteral("look"));
        if (meanwhile == "merge") state().setDraft(raid, QStringLiteral("there"));
        f->chat.http().hold("POST", route);
        const std::function<QCoro::Task<QList<AppState::FileToUpload>>()> produce = [] {
            return given(QList<AppState::FileToUpload>{bytesToUpload("a.txt", "first"),
                                                       bytesToUpload("b.txt", "second")});
        };
        auto run = state().upload(night, produce);
        QVERIFY(waitFor([&] { return f->chat.http().held("POST", route) == 1; }));
        QVERIFY(state().uploadingIn(night));
        // Only a.txt is listed, so the files go one after the other and the second has not been
        // started.
        QCOMPARE(state().uploads.value(night.key()).size(), 1);
        QCOMPARE(state().uploads.value(night.key()).first().name, QStringLiteral("a.txt"));
        QVERIFY(state().uploads.value(night.key()).first().progress);

        if (meanwhile == "move" || meanwhile == "merge") {
            MessageEdited move;
            move.messageId = 40;
            move.movedIds = {40};
            move.fromStreamId = games;
            move.fromTopic = night.topic;
            move.toStreamId = games;
            move.toTopic = raid.topic;
            move.propagateMode = QStringLiteral("change_all");
            AppState::Hold hold(state());
            state().apply(move);
        } else if (meanwhile == "edit") {
            // Put in while the upload runs. The draft "look" stays beneath it, and it is there
            // that the links must go.
            state().edits.insert(night.key(),
                                 AppState::Edit{f->channelMessage(40, me, games, "raid-night"),
                                                QStringLiteral("fixed")});
        } else if (meanwhile == "sign-out") {
            await(state().signOut());
            // The run ends here although its request is still held: signing out does not leave it
            // waiting for an answer.
            await(run);
            QVERIFY(state().uploads.isEmpty() && state().uploadErrors.isEmpty());
            QVERIFY(state().drafts.isEmpty());
            return;
        }
        const Narrow where = meanwhile == "move" || meanwhile == "merge" ? Narrow(raid) : night;
        QVERIFY(state().uploadingIn(where));
        if (refused) {
            // Queued after the request has reached the server and still meant for it: the double
            // picks the answer when the request is released.
            f->chat.enqueue("POST", QStringLiteral("/user_uploads"),
                            ChatServerDouble::error(400, QStringLiteral("File is too large")));
        }
        f->chat.http().release("POST", route);
        await(run);

        QVERIFY(!state().uploadingIn(where));
        QVERIFY(state().uploads.isEmpty());
        // What the draft is without any links. After the merge the text already there comes first
        // and the moved one follows on a new line.
        QString draft =
            meanwhile == "merge" ? QStringLiteral("there\nlook") : QStringLiteral("look");
        if (refused) {
            QCOMPARE(state().uploadErrors.value(where.key()), QStringLiteral("File is too large"));
            // Taking the error removes it, so it is shown once; the second call finds none.
            QCOMPARE(state().takeUploadError(where),
                     std::optional<QString>(QStringLiteral("File is too large")));
            QCOMPARE(state().takeUploadError(where), std::nullopt);
            // The later file was not sent.
            QCOMPARE(f->chat.requestsTo("POST", QStringLiteral("/user_uploads")).size(), 1);
        } else {
            QVERIFY(state().uploadErrors.isEmpty());
            // The first link starts on a new line after the draft and each link ends with a line
            // break, so the member can go on writing below. The files keep the order in which they
            // were given.
            draft += QStringLiteral(
                "\n[a.txt](/user_uploads/2/1/a.txt)\n"
                "[b.txt](/user_uploads/2/2/b.txt)\n");
        }
        QCOMPARE(state().drafts.value(where.key()), draft);
        // One entry in all, so nothing was left or written under the topic that was moved away.
        QCOMPARE(state().drafts.size(), 1);
        // The composer still shows the text of the edit, while the draft with the links waits
        // beneath it.
        if (meanwhile == "edit") QCOMPARE(state().draftOf(where), QStringLiteral("fixed"));
    }

    // Stopped, the run ends with the links it made and no failure; a file
    // still being read is never sent.
    void anUploadRunCanBeStopped() {
        // The stop comes while the first file is at the server, with the second still to be sent.
        const QString route = QStringLiteral("/api/v1/user_uploads");
        const Narrow here = generalChannel();
        f->chat.http().hold("POST", route);
        const std::function<QCoro::Task<QList<AppState::FileToUpload>>()> produce = [] {
            return given(QList<AppState::FileToUpload>{bytesToUpload("a.txt", "first"),
                                                       bytesToUpload("b.txt", "second")});
        };
        auto run = state().upload(here, produce);
        QVERIFY(waitFor([&] { return f->chat.http().held("POST", route) == 1; }));
        state().cancelUploads(here);
        // Ends without the answer, which is released only afterwards and then has no run to land
        // in.
        await(run);
        f->chat.http().release("POST", route);
        QVERIFY(state().uploads.isEmpty() && state().uploadErrors.isEmpty());
        QVERIFY(state().drafts.isEmpty());
        // The one request that was already out. The second file never became one.
        QCOMPARE(f->chat.requestsTo("POST", QStringLiteral("/user_uploads")).size(), 1);
    }

    // A send or a save lands where its conversation is by then. What is sent
    // leaves the draft as it goes; refused, it comes back in front of what
    // was written meanwhile, and its failure waits for a composer there.
    void aSendLandsWhereItsConversationIs_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("draft");  // what the conversation's draft is after it landed
        QTest::addColumn<bool>("editStays");
        QTest::newRow("a send, nothing") << "" << false << false << "" << false;
        QTest::newRow("a send, typed on") << "type" << false << false << " too" << false;
        QTest::newRow("a send, the topic moved") << "move" << false << false << "" << false;
        QTest::newRow("a send, typed on and moved")
            << "type move" << false << false << " too" << false;
        // Nothing of the sent text is in the draft when the topics merge, so the other topic's
        // draft stays as it was.
        QTest::newRow("a send, merged into a draft")
            << "merge" << false << false << "there" << false;
        // What was sent is "gg all" and what is written next begins the same way. It is a new
        // message, so all of "gg allstar" stays.
        QTest::newRow("a send that starts the draft again")
            << "retype" << false << false << "gg allstar" << false;
        QTest::newRow("a save, nothing") << "" << true << false << "" << false;
        // The text of the edit is no longer what was saved, so the edit stays open with the newer
        // text.
        QTest::newRow("a save, typed on") << "type" << true << false << "" << true;
        QTest::newRow("a save, the topic moved") << "move" << true << false << "" << false;
        QTest::newRow("a save, typed on and moved") << "type move" << true << false << "" << true;
        QTest::newRow("a send refused") << "" << false << true << "gg all" << false;
        // The refused text comes back first, then a line break, then what was typed meanwhile,
        // with its leading blank.
        QTest::newRow("a send refused, typed on")
            << "type" << false << true << "gg all\n too" << false;
        QTest::newRow("a send refused, the topic moved")
            << "move" << false << true << "gg all" << false;
        QTest::newRow("a send refused, merged into a draft")
            << "merge" << false << true << "gg all\nthere" << false;
        QTest::newRow("a save refused, typed on") << "type" << true << true << "" << true;
    }
    // One send or one save is held at the server while the row's change happens, then it is let
    // land or refused. Draft, edit and error are all looked for where the conversation is by then.
    void aSendLandsWhereItsConversationIs() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, save);
        QFETCH(bool, refused);
        QFETCH(QString, draft);
        QFETCH(bool, editStays);
        const ChannelNarrow night{games, QStringLiteral("games"), QStringLiteral("raid-night")};
        const ChannelNarrow raid{games, QStringLiteral("games"), QStringLiteral("raid")};
        const QString post = QStringLiteral("/api/v1/messages");
        const QString patch = QStringLiteral("/api/v1/messages/40");
        const QString refusal = QStringLiteral("Not allowed to post");
        if (refused) {
            f->chat.on("POST", messagesPath, ChatServerDouble::error(400, refusal));
            f->chat.on("PATCH", QStringLiteral("/messages/40"),
                       ChatServerDouble::error(400, refusal));
        } else {
            f->chat.on("POST", messagesPath, ChatServerDouble::success({{"id", 77}}));
            f->chat.on("PATCH", QStringLiteral("/messages/40"), ChatServerDouble::success());
        }
        f->chat.http().hold("POST", post);
        f->chat.http().hold("PATCH", patch);
        if (save) {
            state().edits.insert(night.key(),
                                 AppState::Edit{f->channelMessage(40, me, games, "raid-night"),
                                                QStringLiteral("fixed")});
        } else {
            state().setDraft(night, QStringLiteral("gg all"));
        }
        if (meanwhile == "merge") state().setDraft(raid, QStringLiteral("there"));
        // For a save this is the text of the edit, otherwise the draft, so the send is given what
        // the composer would show.
        const QString text = state().draftOf(night);
        auto sending = state().send(night, text, noQuote);
        QVERIFY(state().sendingIn(night));
        // What is sent is out of the draft at once; a save's text stays until saved.
        QCOMPARE(state().draftOf(night), save ? text : QString());
        // The sum is 1 whichever of the two was sent, and would show it if both were.
        QVERIFY(waitFor([&] {
            return f->chat.http().held("POST", post) + f->chat.http().held("PATCH", patch) == 1;
        }));
        Narrow where = night;
        // "retype" contains "type" as well and passes through here too, but its own step below
        // then replaces the draft with "gg allstar".
        if (meanwhile.contains("type"))
            state().setDraft(night, state().draftOf(night) + QStringLiteral(" too"));
        // The member writes the sent text again, and on: none of it is taken.
        if (meanwhile == "retype") state().setDraft(night, text + QStringLiteral("star"));
        if (meanwhile.contains("move") || meanwhile == "merge") {
            MessageEdited move;
            move.messageId = 40;
            move.movedIds = {40};
            move.fromStreamId = games;
            move.fromTopic = night.topic;
            move.toStreamId = games;
            move.toTopic = raid.topic;
            move.propagateMode = QStringLiteral("change_all");
            AppState::Hold hold(state());
            state().apply(move);
            where = raid;
        }
        // The mark has moved along, so the composer of the new topic knows that a send is still on
        // its way.
        QVERIFY(state().sendingIn(where));
        f->chat.http().release("POST", post);
        f->chat.http().release("PATCH", patch);
        // The caller gets the server's words, or nothing on success, even if the conversation has
        // moved on since the call.
        QCOMPARE(await(std::move(sending)), refused ? std::optional(refusal) : std::nullopt);
        QVERIFY(!state().sendingIn(where));
        QCOMPARE(state().drafts.value(where.key()), draft);
        QCOMPARE(bool(state().editIn(where)), editStays);
        if (editStays) QCOMPARE(state().editIn(where)->text, QStringLiteral("fixed too"));
        // After a move no draft may be left under the former topic; where nothing moved, the two
        // are the same conversation.
        QVERIFY(!state().drafts.contains(night.key()) || where == Narrow(night));
        QCOMPARE(state().sendErrors.value(where.key()), refused ? refusal : QString());
        if (refused) {
            // Taken once, the error is gone, so the composer shows it a single time.
            QCOMPARE(state().takeSendError(where), std::optional(refusal));
            QVERIFY(state().sendErrors.isEmpty());
        }
    }

    // A send goes with the queue's id and a local id; its own message coming
    // back with that local id lands it, answered or not: no failure waits and
    // the text does not come back, also when the answer was lost before.
    void aSendWhoseMessageArrivedLanded_data() {
        QTest::addColumn<QString>("order");  // the answer and the message, in turn
        QTest::addColumn<bool>("typedOn");
        QTest::addColumn<bool>("mine");  // the message is the member's own
        QTest::newRow("it arrives, then the answer is lost") << "arrive lose" << false << true;
        QTest::newRow("it arrives, then the answer comes") << "arrive answer" << false << true;
        QTest::newRow("the answer is lost, then it arrives") << "lose arrive" << false << true;
        QTest::newRow("the answer is lost, typed on, then it arrives")
            << "lose arrive" << true << true;
        QTest::newRow("someone else's message with that local id")
            << "arrive lose" << false << false;
    }
    // Plays the answer and the message in the order the row gives. Either of them may settle the
    // send, and whichever comes second must not undo that.
    void aSendWhoseMessageArrivedLanded() {
        QFETCH(QString, order);
        QFETCH(bool, typedOn);
        QFETCH(bool, mine);
        const ChannelNarrow night{games, QStringLiteral("games"), QStringLiteral("raid-night")};
        const QString post = QStringLiteral("/api/v1/messages");
        f->chat.on("POST", messagesPath, ChatServerDouble::success({{"id", 77}}));
        f->chat.http().hold("POST", post);
        state().setDraft(night, QStringLiteral("gg all"));
        state().replyTo.insert(night.key(), f->channelMessage(40, ben, games, "raid-night"));
        // The queue's id held by the snapshot alone, so a copy of it let go
        // once too often in the send frees it under the snapshot.
        const QString queueId = state().snapshot->queueId;
        // This constructor copies the characters, so the new string shares no data with queueId,
        // which stays as the value to compare with at the end.
        state().snapshot->queueId = QString(queueId.constData(), queueId.size());
        auto sending = state().send(night, QStringLiteral("gg all"), noQuote);
        QVERIFY(waitFor([&] { return f->chat.http().held("POST", post) == 1; }));
        const QUrlQuery form = f->chat.requestsTo("POST", messagesPath).last().form();
        QCOMPARE(form.queryItemValue(QStringLiteral("queue_id")), state().snapshot->queueId);
        // Without a local id the event could not be matched to this send, so an empty one would
        // make the rest of the test meaningless.
        const QString localId = form.queryItemValue(QStringLiteral("local_id"));
        QVERIFY(!localId.isEmpty());
        // The draft was emptied when the send started, so this is all that has been written since.
        if (typedOn) state().setDraft(night, QStringLiteral(" too"));
        bool answered = false;
        for (const QString& step : order.split(u' ')) {
            if (step == "arrive") {
                // The sender is the point of the last row: the local id matches, but the message
                // is not the member's own and so proves nothing about this send.
                Message m = f->channelMessage(77, mine ? me : ben, games, "raid-night");
                AppState::Hold hold(state());
                state().apply(NewMessage{m, localId});
            } else {
                if (step == "lose") {
                    // Ends the request without any answer, so the state cannot know whether the
                    // message was posted.
                    f->chat.http().drop("POST", post);
                } else {
                    f->chat.http().release("POST", post);
                }
                answered = true;
                // Moved from, so the task can be awaited only once; each row has just one step
                // that answers.
                const std::optional<QString> answer = await(std::move(sending));
                // Lost before its message came, it was refused for now.
                const bool refusedForNow = step == "lose" && (!order.startsWith("arrive") || !mine);
                QCOMPARE(answer.has_value(), refusedForNow);
                if (refusedForNow) {
                    QCOMPARE(state().sendErrors.value(night.key()), *answer);
                    // The text is back in the draft for another try, in front of what was typed
                    // meanwhile. If the message then arrives after all, the checks at the end want
                    // that text gone again.
                    QCOMPARE(state().drafts.value(night.key()),
                             typedOn ? QStringLiteral("gg all\n too") : QStringLiteral("gg all"));
                }
            }
            // Its message arrived: the send is over at once.
            if (step == "arrive" && mine && !answered) {
                // Asked before any answer has come: the arrived message alone ends the send and
                // clears the reply target.
                QVERIFY(!state().sendingIn(night));
                QVERIFY(!state().replyTo.contains(night.key()));
            }
        }
        // Guards the rows: an order without an answer would leave the send unfinished and its
        // outcome untested.
        QVERIFY(answered);
        QVERIFY(!state().sendingIn(night));
        // The next poll still asks with it.
        QCOMPARE(state().snapshot->queueId, queueId);
        if (mine) {
            QVERIFY(!state().sendErrors.contains(night.key()));
            // Only what was typed after the send. In the row that lost its answer first, the draft
            // goes from "gg all\n too" back to " too".
            QCOMPARE(state().drafts.value(night.key()),
                     typedOn ? QStringLiteral(" too") : QString());
        } else {
            // Somebody else's message settles nothing, so the lost answer counts as a failure and
            // the text stays with its error.
            QVERIFY(state().sendErrors.contains(night.key()));
            QCOMPARE(state().drafts.value(night.key()), QStringLiteral("gg all"));
        }
    }

    // ---- View switches ---------------------------------------------------------------------

    void viewSwitches() {
        // Counts the signals of a row of plain switches, each of which must tell the view once.
        QSignalSpy changed(&state(), &AppState::changed);
        state().selectDms();
        QVERIFY(state().showingDms);
        // Written directly, so it adds no signal. It is there to show that choosing a server
        // leaves the open conversation alone.
        state().narrow = Narrow(generalChannel());
        state().selectServer(makersSlug);
        QCOMPARE(state().serverSlug, makersSlug);
        QVERIFY(!state().showingDms);
        QVERIFY(state().narrow);
        state().closeNarrow();
        QVERIFY(!state().narrow);
        state().toggleMemberList();
        QVERIFY(!state().showMembers);
        state().toggleMemberList();
        QVERIFY(state().showMembers);
        // One each for the direct conversations, the server and the closing, and two for the
        // member list; the assignment in between gave none.
        QCOMPARE(changed.size(), 5);
    }

    // The search beside the conversation and the mentions waiting for a composer. Both are kept in
    // the state until they are closed or taken.
    void sideSearchAndMentions() {
        QSignalSpy changed(&state(), &AppState::changed);
        state().openSideSearch(QStringLiteral(" \u3000 "));
        state().closeSideSearch();
        QVERIFY(!state().sideSearch);
        // A search for blanks alone does not open, and closing what is not open is no change, so
        // neither is told.
        QCOMPARE(changed.size(), 0);

        const Narrow within = DmNarrow({ben});
        state().openSideSearch(QStringLiteral("  raid night\n"), within);
        QCOMPARE(shown(state().sideSearch), QStringLiteral("raid night"));
        QCOMPARE(state().sideSearchWithin, std::optional<Narrow>(within));
        state().openSideSearch(QStringLiteral("raid night"));
        // A search without a conversation is one over everything; the narrow of the search before
        // must not linger.
        QVERIFY(!state().sideSearchWithin);
        state().closeSideSearch();
        QVERIFY(!state().sideSearch);
        QCOMPARE(changed.size(), 3);

        // A mention is kept for the open conversation until its composer
        // takes it, once; with none open there is nowhere to put it.
        state().snapshot->users[cy].fullName = QStringLiteral("C\u00E9line \U0001F3AE");
        state().mention(cy);
        // Nothing was kept and nothing told, as no conversation was open to put it in.
        QVERIFY(state().pendingMentions.isEmpty());
        QCOMPARE(changed.size(), 3);
        state().narrow = within;
        state().mention(cy);
        // No such user, so the name falls back to Someone. It is added to the first mention and
        // does not replace it.
        state().mention(404);
        QCOMPARE(changed.size(), 5);
        // Asking for another conversation gives nothing and leaves the waiting mentions where they
        // are.
        QCOMPARE(state().takeMention(generalChannel()), std::nullopt);
        // Both in the order they were made, each followed by a blank so the member can write on
        // directly.
        QCOMPARE(
            state().takeMention(within),
            std::optional<QString>(QStringLiteral("@**C\u00E9line \U0001F3AE** @**Someone** ")));
        QCOMPARE(state().takeMention(within), std::nullopt);
    }
};

// Starts the class as a test program without a graphical interface, which is enough as only the
// state is tested and no window is shown.
ZENDREL_TEST_GUILESS_MAIN(TestAppStateConversations)

}  // namespace test_app_state_conversations

// Lets the rows of writingJoinsOnAMerge carry Written values. The macro specializes a template of
// Qt's and so has to stand outside the namespace, with the full name of the type.
Q_DECLARE_METATYPE(test_app_state_conversations::Written)

#include "test_app_state_conversations.moc"
