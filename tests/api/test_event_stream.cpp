/*
 * Checks how EventStreamParser turns the bytes of an event stream into RealtimeEvent values. The
 * table tests push a body through parseAll, which feeds the chunks in order, asks for a fault
 * after each and closes the stream at the end, so a broken stream shows up as a thrown
 * FormatError. Two tests drive a parser directly, because there it matters which call hands over
 * an event or raises the fault. Failed comparisons of event lists print through describe, reached
 * by the toString overload in the zendrel namespace.
 */
#include "api/event_stream.h"
#include "data/errors.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace test_event_stream {

using namespace zendrel;

using Events = std::vector<RealtimeEvent>;

namespace {

RealtimeEvent ev(const QString& name, const QJsonValue& value) {
    return {name, value};
}

// Events gathered so far are lost when check() or finish() throws, since the list is local; a test
// that wants the events before a fault has to use a parser of its own.
Events parseAll(const QList<QByteArray>& chunks) {
    EventStreamParser parser;
    Events out;
    for (const QByteArray& chunk : chunks) {
        for (auto& e : parser.feed(chunk)) out.push_back(std::move(e));
        // feed() returns the events completed before a fault instead of throwing on that call, so
        // the fault has to be asked for here.
        parser.check();
    }
    // A chunk may end inside a character that the next one completes, so just the end of the
    // stream can show that the rest is not coming.
    parser.finish();
    return out;
}

QString describe(const Events& events) {
    QStringList parts;
    for (const auto& e : events) {
        // QJsonDocument takes an object or an array at the top, so the value is wrapped in a
        // one-element array. The number 42 prints as message=[42] and the text as message=["42"],
        // which keeps the two apart in a failure message.
        parts << e.name + QStringLiteral("=") +
                     QString::fromUtf8(
                         QJsonDocument(QJsonArray{e.value}).toJson(QJsonDocument::Compact));
    }
    return parts.join(QStringLiteral(" | "));
}

}  // namespace

}  // namespace test_event_stream

namespace zendrel {
// Found by QCOMPARE through argument-dependent lookup.
char* toString(const std::vector<RealtimeEvent>& events) {
    // Qt Test frees the returned text with delete[], which matches the new[] in qstrdup.
    return qstrdup(test_event_stream::describe(events).toUtf8().constData());
}
}  // namespace zendrel

namespace test_event_stream {

class TestEventStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lines_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Events>("expected");
        const QJsonObject a1{{"a", 1}};
        QTest::newRow("named json event")
            << QByteArray("event: rooms\ndata: {\"a\":1}\n\n") << Events{ev("rooms", a1)};
        QTest::newRow("unnamed text")
            << QByteArray("data: hello\n\n") << Events{ev("message", "hello")};
        QTest::newRow("number") << QByteArray("data: 42\n\n") << Events{ev("message", 42)};
        // Data that parses as JSON arrives as that value: the quotes of "hi" are gone and null is
        // a JSON null, not the text. Data that does not parse, like hello above, stays text.
        QTest::newRow("json text, flag, null")
            << QByteArray("data: \"hi\"\n\ndata: true\n\ndata: null\n\n")
            << Events{ev("message", "hi"), ev("message", true), ev("message", QJsonValue::Null)};
        QTest::newRow("list") << QByteArray("data: [1,2]\n\n")
                              << Events{ev("message", QJsonArray{1, 2})};
        QTest::newRow("two data lines joined by LF")
            << QByteArray("data: a\ndata: b\n\n") << Events{ev("message", "a\nb")};
        QTest::newRow("json over two lines")
            << QByteArray("data: {\"a\":\ndata: 1}\n\n") << Events{ev("message", a1)};
        // The value is x and not LF x: a data line that is empty while nothing has been gathered
        // leaves no separator behind.
        QTest::newRow("empty data first adds nothing")
            << QByteArray("data:\ndata: x\n\n") << Events{ev("message", "x")};
        QTest::newRow("lone empty data delivers nothing") << QByteArray("data:\n\n") << Events{};
        QTest::newRow("empty line alone delivers nothing") << QByteArray("\n\n\n") << Events{};
        QTest::newRow("several leading blanks")
            << QByteArray("data:    {\"x\":1}\n\n") << Events{ev("message", QJsonObject{{"x", 1}})};
        // The bytes after the tab are U+00A0 and U+3000, so stripping ASCII blanks alone would not
        // pass.
        QTest::newRow("leading white of the wider set")
            << QByteArray("data:\t\xc2\xa0\xe3\x80\x80x\n\n") << Events{ev("message", "x")};
        QTest::newRow("trailing blanks of data kept")
            << QByteArray("data: a  \n\n") << Events{ev("message", "a  ")};
        QTest::newRow("comment keeps the name")
            << QByteArray("event: rooms\n: keep-alive\ndata: 1\n\n") << Events{ev("rooms", 1)};
        QTest::newRow("comment between events")
            << QByteArray(": keep-alive\n\n: again\ndata: 2\n\n") << Events{ev("message", 2)};
        QTest::newRow("name does not carry over")
            << QByteArray("event: rooms\ndata: 1\n\ndata: 2\n\n")
            << Events{ev("rooms", 1), ev("message", 2)};
        QTest::newRow("name without data does not carry over")
            << QByteArray("event: rooms\n\ndata: 2\n\n") << Events{ev("message", 2)};
        QTest::newRow("name trimmed, last one wins")
            << QByteArray("event: first\nevent:\t presence \ndata: 3\n\n")
            << Events{ev("presence", 3)};
        QTest::newRow("empty name") << QByteArray("event:\ndata: 3\n\n") << Events{ev("", 3)};
        QTest::newRow("id, retry and unknown fields ignored")
            << QByteArray("id: 7\nretry: 100\nfoo: bar\ndata: 4\n\n") << Events{ev("message", 4)};
        QTest::newRow("field names are case-sensitive")
            << QByteArray("Data: 1\nEVENT: x\ndata: 5\n\n") << Events{ev("message", 5)};
        QTest::newRow("no blank after the colon")
            << QByteArray("event:rooms\ndata:{\"a\":1}\n\n") << Events{ev("rooms", a1)};
        QTest::newRow("CR line ends") << QByteArray("event: rooms\rdata: 1\r\rdata: 2\r\r")
                                      << Events{ev("rooms", 1), ev("message", 2)};
        QTest::newRow("CRLF line ends")
            << QByteArray("event: rooms\r\ndata: 1\r\n\r\n") << Events{ev("rooms", 1)};
        // The end of this body, LF CR LF, reads as the LF that ends the third data line and then a
        // CRLF that forms the empty line.
        QTest::newRow("mixed line ends")
            << QByteArray("data: a\r\ndata: b\rdata: c\n\r\n") << Events{ev("message", "a\nb\nc")};
        QTest::newRow("CR CR is two line ends")
            << QByteArray("data: 1\r\rdata: 2\n\n") << Events{ev("message", 1), ev("message", 2)};
        QTest::newRow("unterminated last event dropped")
            << QByteArray("data: 1\n\nevent: rooms\ndata: 2\n") << Events{ev("message", 1)};
        QTest::newRow("unterminated last line dropped")
            << QByteArray("data: 1\n\ndata: 2") << Events{ev("message", 1)};
        QTest::newRow("byte order mark is data")
            << QByteArray("data: \xef\xbb\xbfx\n\n") << Events{ev("message", "x")};
        QTest::newRow("multi-byte text")
            << QByteArray("event: caf\xc3\xa9\ndata: \xf0\x9f\x8e\xae \xe2\x82\xac\n\n")
            << Events{ev(QStringLiteral("caf\u00e9"), QStringLiteral("\U0001F3AE \u20AC"))};
    }
    void lines() {
        QFETCH(QByteArray, body);
        QFETCH(Events, expected);
        QCOMPARE(parseAll({body}), expected);
    }

    // One stream with every kind of line end, comments, names, several data
    // lines and two-, three- and four-byte characters, cut at every byte.
    void splitAnywhereGivesTheSameEvents() {
        // The blocks use different line ends so that cuts fall inside a CRLF pair, between two
        // line ends and inside characters of each length. The last block has no empty line after
        // it and must stay undelivered however the body is cut.
        const QByteArray body =
            ": hello\r\n"
            "event: rooms\r\n"
            "data: {\"name\":\"caf\xc3\xa9 \xf0\x9f\x8e\xae\"}\r\n"
            "\r\n"
            "data: line \xe2\x82\xac one\r"
            "data: two\r"
            "\r"
            "event: presence\n"
            "id: 1\n"
            "data: 7\n"
            "\n"
            "data:\r\n"
            "data: \xf0\x9f\x98\x80\n"
            "\r\n"
            "event: lost\n"
            "data: 1\n";
        const Events expected{
            ev("rooms", QJsonObject{{"name", QStringLiteral("caf\u00e9 \U0001F3AE")}}),
            ev("message", QStringLiteral("line \u20AC one\ntwo")),
            ev("presence", 7),
            ev("message", QStringLiteral("\U0001F600")),
        };
        QCOMPARE(parseAll({body}), expected);
        // Both limits are included, so the parser also gets an empty first chunk at 0 and an empty
        // last one at body.size().
        for (qsizetype i = 0; i <= body.size(); ++i) {
            const Events got = parseAll({body.first(i), body.sliced(i)});
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("split at %1: %2").arg(i).arg(describe(got))));
        }
        QList<QByteArray> bytes;
        for (char c : body) bytes << QByteArray(1, c);
        QCOMPARE(parseAll(bytes), expected);
    }

    void eventsArriveAsSoonAsTheirEmptyLineDoes() {
        EventStreamParser parser;
        QVERIFY(parser.feed("data: 1\n").empty());
        // A CR that ends an empty line delivers at once, without waiting to see whether an LF
        // follows. The parser therefore has to remember it across calls, which the next step
        // checks.
        QCOMPARE(parser.feed("\r").size(), size_t(1));
        // The LF after that CR belongs to it: no second empty line.
        QVERIFY(parser.feed("\ndata: 2\n").empty());
        QCOMPARE(parser.feed("\n"), (Events{ev("message", 2)}));
    }

    void malformedUtf8Fails_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::newRow("stray continuation byte") << QList<QByteArray>{"data: \x80\n\n"};
        QTest::newRow("invalid lead byte") << QList<QByteArray>{"data: \xff\n\n"};
        QTest::newRow("overlong form") << QList<QByteArray>{"data: \xc0\xaf\n\n"};
        // The first chunk holds two of the three bytes of a character and is acceptable so far;
        // the x in the second chunk is what proves it broken.
        QTest::newRow("cut character then text") << QList<QByteArray>{"data: \xe2\x82", "x\n\n"};
        QTest::newRow("body ends inside a character") << QList<QByteArray>{"data: 1\n\n\xf0\x9f"};
    }
    void malformedUtf8Fails() {
        QFETCH(QList<QByteArray>, chunks);
        QVERIFY_THROWS_EXCEPTION(FormatError, parseAll(chunks));
    }

    // A line or an event that never ends must not take all memory: past the
    // bound the stream counts as broken.
    void overlongLinesAndEventsFail_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<qsizetype>("delivered");  // the one event's data length; -1: fails
        const qsizetype most = EventStreamParser::maxLength;
        const QByteArray piece(64 * 1024, 'x');
        // The loop below counts this short first chunk as a piece. With a bound that is a multiple
        // of 64 KiB the x pieces alone come to exactly the bound, and the prefix, or the colon of
        // the comment row, takes the line past it.
        QList<QByteArray> endless{"data: "};
        while (endless.size() * piece.size() <= most) endless << piece;
        QTest::newRow("a data line that never ends") << endless << qsizetype(-1);
        QList<QByteArray> endlessComment{":"};
        endlessComment << endless.mid(1);
        QTest::newRow("a comment that never ends") << endlessComment << qsizetype(-1);
        QTest::newRow("one long line in one piece")
            << QList<QByteArray>{"data: " + QByteArray(most, 'x') + "\n\n"} << qsizetype(-1);
        // A single line has about half the bound, so no line is too long by itself; the data
        // gathered for the event is.
        const QByteArray half = "data: " + QByteArray(most / 2, 'x') + "\n";
        QTest::newRow("data lines of one event add up past the bound")
            << QList<QByteArray>{half, half, half} << qsizetype(-1);
        QTest::newRow("a line of the bound itself")
            << QList<QByteArray>{"data:" + QByteArray(most - 5, 'x') + "\n\n"} << most - 5;
        // The joining LF counts as data: with a bound of 10 the parts would be 5 + 1 + 4 = 10,
        // just allowed.
        QTest::newRow("data of the bound itself")
            << QList<QByteArray>{"data:" + QByteArray(most / 2, 'x') + "\n",
                                 "data:" + QByteArray(most - most / 2 - 1, 'x') + "\n\n"}
            << most;
    }
    void overlongLinesAndEventsFail() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(qsizetype, delivered);
        if (delivered < 0) {
            QVERIFY_THROWS_EXCEPTION(FormatError, parseAll(chunks));
            return;
        }
        const Events events = parseAll(chunks);
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events.front().value.toString().size(), delivered);
    }

    // The events a chunk completes before its fault still arrive; the fault
    // follows them, and the parser takes nothing more.
    void eventsBeforeAFaultInTheSameChunkArrive_data() {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("a line past the bound")
            << "data: " + QByteArray(EventStreamParser::maxLength + 1, 'x');
        QTest::newRow("bytes that are not UTF-8") << QByteArray("data: \xff\n\n");
        QTest::newRow("a surrogate written as UTF-8") << QByteArray("data: \xed\xa0\x80\n\n");
    }
    void eventsBeforeAFaultInTheSameChunkArrive() {
        QFETCH(QByteArray, fault);
        EventStreamParser parser;
        const QByteArray chunk = "data: 1\n\ndata: 2\n\n" + fault;
        // The fault is already in this chunk, yet feed() must return normally with both events;
        // throwing here would lose them.
        const auto events = parser.feed(chunk);
        QCOMPARE(events.size(), size_t(2));
        QCOMPARE(events.back().value, QJsonValue(2));
        QVERIFY_THROWS_EXCEPTION(FormatError, parser.check());
        // The fault is lasting: after it even well-formed input makes feed() itself throw.
        QVERIFY_THROWS_EXCEPTION(FormatError, parser.feed("data: 3\n\n"));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestEventStream)

}  // namespace test_event_stream

#include "test_event_stream.moc"
