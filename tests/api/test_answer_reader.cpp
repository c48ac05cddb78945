// The large answers (register, a page of messages, an event batch) are read
// from their bytes by a fast parser. Qt's reader is the reference: for every
// answer, well-formed or hostile, both read the same or both fail the same.
#include "api/simd_json.h"
#include "api/zulip.h"
#include "api/zulip_events.h"
#include "api/zulip_snapshot.h"
#include "data/errors.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/held_pool.h"
#include "support/http_double.h"
#include "support/log_lines.h"
#include "support/page_advice.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QThreadPool>

#include <unistd.h>

#include <algorithm>
#include <functional>

namespace test_answer_reader {

using namespace zendrel;
using test::residentBytes;

namespace {

const QByteArray kRegister = R"({"result":"success","msg":"","queue_id":"q1","last_event_id":4,
 "event_queue_longpoll_timeout_seconds":90,
 "user_id":1,"full_name":"Ana","email":"ana@x.example","is_moderator":true,
 "realm_users":[
  {"user_id":1,"full_name":"Ana","email":"ana@x.example","avatar_url":"/a/1.png","is_bot":false},
  {"user_id":2,"full_name":"Bo \u00e9\ud83d\ude00","email":"bo@x.example","avatar_url":null},
  {"user_id":3,"full_name":"Cy","email":"cy@x.example","is_bot":true}],
 "subscriptions":[
  {"stream_id":10,"name":"General","invite_only":false,"subscribers":[1,2,3],
   "desktop_notifications":false,"push_notifications":false},
  {"stream_id":11,"name":"Raids","invite_only":true,"is_muted":true}],
 "presences":{"2":{"active_timestamp":1767225000,"idle_timestamp":1767224000},"3":{"idle_timestamp":5}},
 "user_status":{"2":{"status_text":"in a raid","emoji_name":"crossed_swords","emoji_code":"2694","away":true}},
 "unread_msgs":{"streams":[{"stream_id":10,"topic":"Loot","unread_message_ids":[100,101]}],
  "pms":[{"other_user_id":2,"unread_message_ids":[102]},{"sender_id":1,"unread_message_ids":[103]}],
  "huddles":[{"user_ids_string":"1,2,3","unread_message_ids":[104]}],
  "mentions":[101,104]},
 "muted_topics":[["General","Loot",1767000000],["Nowhere","x",1]],
 "recent_private_conversations":[{"max_message_id":102,"user_ids":[2]},{"max_message_id":104,"user_ids":[2,3]}]})";

// A stream message with every optional member the page reader is tested on, and a private one that
// leaves most of them out. The two reactions name their user in different ways, once as user_id
// and once as an id inside a user object, so both branches are walked.
const QByteArray kMessages = R"({"result":"success","msg":"","messages":[
 {"id":100,"sender_id":2,"sender_full_name":"Bo","sender_email":"bo@x.example","avatar_url":"/a/2.png",
  "timestamp":1767225000,"content":"<p>hi <b>all</b></p>","type":"stream","stream_id":10,"subject":"Loot",
  "flags":["read","mentioned"],"reactions":[{"user_id":1,"emoji_name":"tada","emoji_code":"1f389","reaction_type":"unicode_emoji"},
  {"user":{"id":3},"emoji_name":"tada","emoji_code":"1f389"}],"last_edit_timestamp":1767225100},
 {"id":101,"sender_id":1,"sender_full_name":"Ana","timestamp":1767225001,"content":"<p>x</p>","type":"private",
  "display_recipient":[{"id":1},{"id":2}],"flags":[]}]})";

// Six events with ids 5 to 10, of which four come out: the heartbeat and the message whose body is
// a text give nothing, yet their ids still count towards the last one seen. The message carries
// flags both beside it and inside it, and a test below settles which of them is used.
const QByteArray kEvents = R"({"result":"success","msg":"","events":[
 {"id":5,"type":"heartbeat"},
 {"id":6,"type":"message","flags":["read"],"message":{"id":105,"sender_id":2,"content":"<p>yo</p>","type":"stream",
  "stream_id":10,"subject":"Loot","flags":["mentioned"]}},
 {"id":7,"type":"reaction","op":"add","user_id":2,"message_id":105,"emoji_name":"tada","emoji_code":"1f389"},
 {"id":8,"type":"presence","user_id":3,"presence":{"web":{"status":"active","timestamp":9}}},
 {"id":9,"type":"message","message":"broken"},
 {"id":10,"type":"update_message","message_id":105,"rendered_content":"<p>yo!</p>","edit_timestamp":11}]})";

// Everything a snapshot holds, in one text that does not depend on hash order.
QString dump(const Snapshot& s) {
    // Each line of the text starts with a word for the member it came from, so two dumps that
    // differ show at once where. Both readers end in the same Snapshot type and share this
    // function, so comparing two dumps compares what was read and not how. A member that is not
    // written here can differ between the readers without any test failing.
    QStringList out;
    out << QStringLiteral("me %1 %2 %3 %4")
               .arg(s.me.userId)
               .arg(s.me.fullName, s.me.email)
               .arg(int(s.me.role));
    // An absent time-out is written as -1, so it does not look like a time-out of 0.
    out << QStringLiteral("queue %1 %2 %3")
               .arg(s.queueId)
               .arg(s.lastEventId)
               .arg(s.longpollTimeoutSeconds.value_or(-1));
    for (const UserInfo& u : s.users) {
        out << QStringLiteral("user %1 %2 %3 %4 %5")
                   .arg(u.userId)
                   .arg(u.fullName, u.avatarUrl.value_or(QStringLiteral("<none>")), u.email)
                   .arg(u.isBot);
    }
    for (auto it = s.streamIds.begin(); it != s.streamIds.end(); ++it)
        out << QStringLiteral("stream %1 %2").arg(it.key()).arg(*it);
    // Sets are walked in hash order, so their ids are sorted before they are joined: {101,100} and
    // {100,101} both give "100,101".
    const auto ids = [](const auto& set) {
        QList<qint64> list(set.begin(), set.end());
        std::sort(list.begin(), list.end());
        QStringList texts;
        for (qint64 id : list) texts << QString::number(id);
        return texts.join(u',');
    };
    for (auto it = s.unread.begin(); it != s.unread.end(); ++it)
        out << QStringLiteral("unread %1 %2").arg(it.key(), ids(*it));
    out << QStringLiteral("mentions %1").arg(ids(s.mentions));
    out << QStringLiteral("inviteOnly %1").arg(ids(s.inviteOnly));
    QStringList dms;
    // The conversations go into one line together, because the sort of the lines further down
    // would hide a wrong order if each had a line of its own.
    for (const DmConversation& c : s.dms)
        dms << c.narrow.key() + u'@' + QString::number(c.maxMessageId);
    out << QStringLiteral("dms %1").arg(dms.join(u' '));  // in order
    for (auto it = s.presences.begin(); it != s.presences.end(); ++it)
        out << QStringLiteral("presence %1 %2 %3")
                   .arg(it.key())
                   .arg(it->activeTimestamp)
                   .arg(it->idleTimestamp);
    for (auto it = s.statuses.begin(); it != s.statuses.end(); ++it)
        out << QStringLiteral("status %1 %2 %3 %4 %5")
                   .arg(it.key())
                   .arg(it->text, it->emojiName, it->emojiCode)
                   .arg(it->away);
    for (auto it = s.subscribers.begin(); it != s.subscribers.end(); ++it)
        out << QStringLiteral("subscribers %1 %2").arg(it.key()).arg(ids(*it));
    for (auto it = s.levels.begin(); it != s.levels.end(); ++it)
        out << QStringLiteral("level %1 %2").arg(it.key()).arg(*it);
    for (const QString& key : s.mutedTopics) out << QStringLiteral("muted ") + key;
    const QString first = out.takeFirst() + u'\n' + out.takeFirst() + u'\n' + out.takeLast();
    // The maps above are walked in hash order, so without this sort two equal snapshots could list
    // the same lines differently.
    std::sort(out.begin(), out.end());
    return first + u'\n' + out.join(u'\n');
}

// The flags are a set and get sorted, while reactions and dmIds are written in the order they were
// read, so a reader that reorders those fails the comparison. An absent last edit shows as -1.
QString dump(const Message& m) {
    QStringList flags(m.flags.begin(), m.flags.end());
    std::sort(flags.begin(), flags.end());
    QStringList reactions;
    for (const Reaction& r : m.reactions)
        reactions << QStringLiteral("%1/%2/%3/%4")
                         .arg(r.userId)
                         .arg(r.emojiName, r.emojiCode, r.reactionType);
    QStringList dm;
    for (qint64 id : m.dmIds) dm << QString::number(id);
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 [%10] [%11] [%12] %13")
        .arg(m.id)
        .arg(m.senderId)
        .arg(m.senderName, m.senderEmail, m.avatarUrl.value_or(QStringLiteral("<none>")))
        .arg(m.timestamp)
        .arg(m.content)
        .arg(m.isDm)
        .arg(m.streamId)
        .arg(m.topic, flags.join(u','), reactions.join(u','), dm.join(u','))
        .arg(m.lastEdit.value_or(-1));
}

// One line for each message in page order, so a message that is missing, added or moved changes
// the text. An empty page gives an empty text.
QString dump(const QList<Message>& messages) {
    QStringList out;
    for (const Message& m : messages) out << dump(m);
    return out.join(u'\n');
}

// New messages are written in full. Of the other kinds only the place in the variant goes in, so
// two events of one kind with different contents look the same here; flagsAndPresencesReadAlike
// compares the contents of read marks, flags and presences on its own.
QString dump(const ZendrelEvents& events) {
    QStringList out;
    for (const ZendrelEvent& e : events) {
        if (const auto* m = std::get_if<NewMessage>(&e)) {
            out << QStringLiteral("message ") + dump(m->message);
        } else {
            out << QStringLiteral("event kind %1").arg(e.index());
        }
    }
    return out.join(u'\n');
}

// Builds the response by hand, so both readers can be run on a body and a status without any
// request.
HttpResponse answer(const QByteArray& body, int status = 200) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

// What a read gave: its dump, or the kind and text of what it threw.
template <class F>
QString outcome(F&& read) {
    // Turning a failure into text lets one string comparison cover both results and errors, so the
    // two ways have to fail with the same kind, message, status and code. Types derived from
    // ZulipException are caught under that name too. Other exceptions pass through to the caller.
    // The tests tell a failure from a result by the words "ZulipException" and "FormatError" at
    // the start, so these must not change alone.
    try {
        return read();
    } catch (const ZulipException& e) {
        return QStringLiteral("ZulipException %1 %2 %3")
            .arg(e.message())
            .arg(e.status().value_or(-1))
            .arg(e.code().value_or(QString()));
    } catch (const FormatError& e) {
        return QStringLiteral("FormatError ") + e.message();
    }
}

// The three readers, Qt's way and the fast way, as outcomes of one body.
struct Readers {
    // Used only to say in a failure message which of the readers disagreed.
    QString name;
    // The reference takes no parser and keeps nothing between calls, so it can be asked before,
    // after or between fast reads and give the same text.
    std::function<QString(const HttpResponse&)> qt;
    // One parser goes through many answers, good and bad, as the client's does.
    std::function<QString(const HttpResponse&, JsonParser&)> fast;
};

// The order is part of the contract: 0 is register, 1 is messages, 2 is events. The tests pick a
// reader by that number, through a data column, an index into a list of fixtures, or first() for
// register, so a new reader belongs at the end.
QList<Readers> readers() {
    return {
        {QStringLiteral("register"),
         [](const HttpResponse& r) {
             // Decoding happens inside outcome as well, so an answer refused by _decode becomes a
             // text to compare, just like one that snapshotFrom cannot read.
             return outcome([&] { return dump(snapshotFrom(ZulipClient::_decode(r))); });
         },
         [](const HttpResponse& r, JsonParser& parser) {
             return outcome([&] { return dump(snapshotFromAnswer(r, parser)); });
         }},
        {QStringLiteral("messages"),
         [](const HttpResponse& r) {
             return outcome([&] {
                 // Only the decoding and the walk over the list are written out here; each item
                 // still goes through Message::fromJson, so the reference covers the item's own
                 // rules too.
                 const QJsonObject o = ZulipClient::_decode(r);
                 // Qt's way: the page's list read item by item, as before.
                 const QJsonValue listed = o.value(QLatin1StringView("messages"));
                 QList<Message> out;
                 // A page whose list counts as none gives no messages and no error. Any other
                 // value has to get through requiredList, and every item has to be an object, or
                 // the whole page fails with a FormatError rather than losing one message.
                 if (!isNone(listed)) {
                     for (const QJsonValue& item : requiredList(listed, "messages")) {
                         if (!item.isObject())
                             throw FormatError(QStringLiteral("a message is not an object"));
                         out.append(Message::fromJson(item.toObject()));
                     }
                 }
                 return dump(out);
             });
         },
         [](const HttpResponse& r, JsonParser& parser) {
             return outcome([&] { return dump(messagesFromAnswer(r, parser)); });
         }},
        {QStringLiteral("events"),
         [](const HttpResponse& r) {
             return outcome([&] {
                 // The last seen id goes in by reference and is moved by the reader, so its end
                 // value is made part of the outcome: for kEvents the text ends in "last 10". Both
                 // ways have to start from the same number or they would differ for that reason
                 // alone.
                 qint64 last = 3;
                 const ZendrelEvents events = eventsFrom(ZulipClient::_decode(r), last);
                 return dump(events) + QStringLiteral("\nlast %1").arg(last);
             });
         },
         [](const HttpResponse& r, JsonParser& parser) {
             return outcome([&] {
                 qint64 last = 3;
                 const ZendrelEvents events = eventsFromAnswer(r, last, parser);
                 return dump(events) + QStringLiteral("\nlast %1").arg(last);
             });
         }},
    };
}

// Every value in the tree, by path, replaced by each other kind of JSON value.
void mutations(const QJsonValue& v, const std::function<QJsonValue(const QJsonValue&)>& rebuild,
               QList<QByteArray>& out) {
    // At least one value of every JSON type, with the numbers given both whole and with a
    // fraction, since an id can be read from the first and not simply from the second.
    static const QList<QJsonValue> kinds{QJsonValue(),
                                         QJsonValue(true),
                                         QJsonValue(7),
                                         QJsonValue(2.5),
                                         QJsonValue(QStringLiteral("x")),
                                         QJsonArray{1, QStringLiteral("y")},
                                         QJsonObject{{QStringLiteral("k"), 1}}};
    for (const QJsonValue& kind : kinds) {
        // A value is never replaced by one of its own type. A number therefore gives five bodies,
        // as 7 and 2.5 are both skipped, and any other value gives six.
        if (kind.type() == v.type()) continue;
        // rebuild returns the whole answer with this one value exchanged. At the root itself there
        // is nothing around the value, and toObject() makes an empty object of a kind that is not
        // one, so those bodies are all "{}".
        out << QJsonDocument(rebuild(kind).toObject()).toJson(QJsonDocument::Compact);
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString key = it.key();
            // Each level wraps the rebuild of the level above: the inner value is put into a copy
            // of this object, and that copy is handed outward until the root is reached. For the
            // first user's id that means a new user object, then a new realm_users list, then a
            // new answer. The original tree is never changed, so each body differs from the
            // fixture in one place only.
            mutations(
                it.value(),
                [o, key, rebuild](const QJsonValue& inner) {
                    QJsonObject copy = o;
                    copy.insert(key, inner);
                    return rebuild(copy);
                },
                out);
        }
    } else if (v.isArray()) {
        const QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) {
            // The same for lists: the item is replaced in place, so the list keeps its length and
            // the other items their positions.
            mutations(
                a.at(i),
                [a, i, rebuild](const QJsonValue& inner) {
                    QJsonArray copy = a;
                    copy.replace(i, inner);
                    return rebuild(copy);
                },
                out);
        }
    }
}

// Gives balanced brackets, so nested(3) is "[[[]]]". The text itself is valid JSON at any depth,
// and a parser that refuses it does so for the depth alone.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

}  // namespace

// Nearly every test here runs one body through the qt and the fast member of a Readers entry and
// compares the two texts. As two readers can also agree on nothing, many tests check besides that
// the reference did not fail or that the result holds something. Qt Test calls each private slot
// by itself, and one whose name ends in _data first, to give the rows of its partner. Q_OBJECT in
// a source file is why the moc file is included at the end.
class TestAnswerReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wellFormedAnswersReadAlike() {
        const QList<Readers> all = readers();
        // Must stand in the order of readers(), since the same index picks the body and the
        // reader.
        const QByteArray bodies[] = {kRegister, kMessages, kEvents};
        JsonParser shared;
        for (qsizetype i = 0; i < 3; ++i) {
            const HttpResponse r = answer(bodies[i]);
            const QString qt = all[i].qt(r);
            // Two readers that both refuse the fixture would compare equal, so the reference has
            // to succeed first.
            QVERIFY2(!qt.startsWith(QLatin1StringView("FormatError")) &&
                         !qt.startsWith(QLatin1StringView("ZulipException")),
                     qPrintable(qt));
            QCOMPARE(all[i].fast(r, shared), qt);
        }
        // The fixture is read, not just read alike.
        JsonParser parser;
        const Snapshot s = snapshotFromAnswer(answer(kRegister), parser);
        QCOMPARE(s.users.value(2).fullName, QStringLiteral("Bo \u00e9\U0001F600"));
        // The group's unread ids were sent under "1,2,3". User 1 is the one who is signed in and
        // is left out of the key, which leaves "d:2,3".
        QCOMPARE(s.unread.value(QStringLiteral("d:2,3")), IdSet{104});
        QCOMPARE(s.longpollTimeoutSeconds, std::optional<qint64>(90));
        qint64 last = 3;
        const ZendrelEvents events = eventsFromAnswer(answer(kEvents), last, parser);
        QCOMPARE(last, 10);
        QCOMPARE(events.size(), 4);  // the heartbeat and the broken message read as nothing
        // The heartbeat before it gave nothing, so the message is the first event. Its flags are
        // those given beside it, "read", and not the "mentioned" that stands inside the message.
        QCOMPARE(std::get<NewMessage>(events[0]).message.flags,
                 QSet<QString>{QStringLiteral("read")});
    }

    void answersAfterAHugeOneReadAlike() {
        // A register answer of many megabytes, then small answers, then the huge
        // one again: the parser lets its grown buffers go in between.
        QJsonObject huge = QJsonDocument::fromJson(kRegister).object();
        // Six mebibytes in a member that no reader asks for, so the result is that of kRegister
        // while the parser's buffers still have to grow for the whole body.
        huge.insert(QStringLiteral("filler"), QString(6 * 1024 * 1024, u'x'));
        const QByteArray hugeBody = QJsonDocument(huge).toJson(QJsonDocument::Compact);
        const QList<Readers> all = readers();
        // The number is the reader's place in readers(). The last step reads the small register
        // answer right after the huge one, so nothing left in the grown buffers may show up in it.
        const std::pair<qsizetype, QByteArray> order[] = {
            {0, hugeBody}, {2, kEvents}, {1, kMessages}, {0, hugeBody}, {0, kRegister}};
        JsonParser shared;
        for (const auto& [reader, body] : order) {
            const HttpResponse r = answer(body);
            QCOMPARE(all[reader].fast(r, shared), all[reader].qt(r));
        }
    }

    // However the bytes are held (with room for the parser's padding after
    // them or without, or not owned at all) and whatever size the parser was
    // made ready for, an answer reads as Qt's reader has it; a body cut short
    // inside a larger room is not read past its end.
    void answersReadAlikeWhateverTheirRoom_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("room");      // bytes allocated after the body; -1: not owned
        QTest::addColumn<int>("prepared");  // the size the parser was made ready for; 0: none
        // Without its last byte the answer lacks only its closing brace, so everything before the
        // end is well-formed and the fault is found at the very end.
        const QByteArray cut = kRegister.chopped(1);
        QTest::newRow("no room") << kRegister << 0 << 0;
        QTest::newRow("less room than the padding") << kRegister << 10 << 0;
        QTest::newRow("room for the padding") << kRegister << int(kBodySlack) << 0;
        QTest::newRow("much room") << kRegister << 4096 << 0;
        QTest::newRow("not owned") << kRegister << -1 << 0;
        QTest::newRow("cut short, in room") << cut << int(kBodySlack) << 0;
        QTest::newRow("cut short, no room") << cut << 0 << 0;
        QTest::newRow("prepared for less") << kRegister << int(kBodySlack) << 16;
        QTest::newRow("prepared for its size")
            << kRegister << int(kBodySlack) << int(kRegister.size());
        QTest::newRow("prepared for more") << kRegister << 0 << (8 << 20);
    }
    void answersReadAlikeWhateverTheirRoom() {
        QFETCH(QByteArray, body);
        QFETCH(int, room);
        QFETCH(int, prepared);
        // What lay in the room before: the rest of the answer, which would
        // complete a cut one.
        const QByteArray past = kRegister.mid(body.size()) + QByteArray(4096, ' ');
        QByteArray held;
        if (room < 0) {
            // fromRawData makes an array that points into body without owning it. That holds only
            // because body lives until the test function returns.
            held = QByteArray::fromRawData(body.constData(), body.size());
        } else {
            // reserve settles the size of the allocation, append fills the spare room with other
            // bytes, and truncate takes the length back without giving memory up. The length of
            // 4096 spaces above is enough to fill the largest room among the rows.
            held.reserve(body.size() + room);
            held.append(body).append(past.left(room));
            held.truncate(body.size());
            // Each row stands for an exact amount of spare room. If the array had been allocated
            // anew with more, the row would pass without testing its own case.
            QCOMPARE(held.capacity(), body.size() + room);
        }
        QCOMPARE(held, body);
        JsonParser parser;
        if (prepared > 0) parser.prepare(size_t(prepared));
        const Readers reader = readers().first();
        const HttpResponse r = answer(held);
        // The reference reads the plain body and not the prepared copy, so the way the bytes are
        // held can affect the fast side alone.
        const QString qt = reader.qt(answer(body));
        QCOMPARE(reader.fast(r, parser), qt);
        // Both sides are yes or no: the whole answer must not end in a ZulipException, and the cut
        // one must. Without this the two readers could agree on the wrong one of the two.
        QCOMPARE(body == kRegister, !qt.startsWith(QLatin1StringView("ZulipException")));
        // And again with the buffers it kept.
        QCOMPARE(reader.fast(r, parser), qt);
    }

    // Room counts only after the bytes' end: room left in front by a removal does not.
    void paddingIsRoomAfterTheEnd() {
        const QByteArray body = kRegister.left(200);
        QByteArray endRoom;
        // Reserved before the append, so the 4096 spare bytes all lie behind the text.
        endRoom.reserve(body.size() + 4096);
        endRoom.append(body);
        // Filled to the brim with 4096 spaces and then the text. Removing the spaces moves the
        // start of the array forward instead of moving the text, so the free bytes end up in front
        // of it and none are left behind it.
        QByteArray frontRoom;
        frontRoom.reserve(body.size() + 4096);
        frontRoom.append(QByteArray(4096, ' ')).append(body);
        frontRoom.remove(0, 4096);
        QCOMPARE(frontRoom, body);
        // The capacity looks ample here although nothing is free after the text, so this shows
        // that paddedInPlace cannot go by capacity() alone.
        QVERIFY(frontRoom.capacity() >= body.size() + 4096);
        QVERIFY(paddedInPlace(endRoom));
        QVERIFY(!paddedInPlace(frontRoom));
        QVERIFY(!paddedInPlace(QByteArray::fromRawData(body.constData(), body.size())));
        QVERIFY(!paddedInPlace(QByteArray()));
        JsonParser parser;
        const Readers reader = readers().first();
        // An answer without room behind it must still be read, and read the same.
        QCOMPARE(reader.fast(answer(frontRoom), parser), reader.qt(answer(body)));
    }

    // The client reads its register answer on a pooled thread: the snapshot is
    // the one read on this thread, it waits for the pool (the event loop runs
    // meanwhile), and a client dropped during the read gets no harm from it.
    void registerIsReadOnThePoolAlike_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dropClient");
        QTest::newRow("kept") << kRegister << false;
        QTest::newRow("client dropped") << kRegister << true;
        QTest::newRow("unreadable")
            << QByteArray(R"({"result":"success","realm_users":7})") << false;
        QTest::newRow("refused") << QByteArray(R"({"result":"error","msg":"No","code":"X"})")
                                 << false;
    }
    void registerIsReadOnThePoolAlike() {
        QFETCH(QByteArray, body);
        QFETCH(bool, dropClient);
        test::TestClock clock;
        test::ChatServerDouble server;
        server.addAccount(QStringLiteral("ana@x.example"), QStringLiteral("pw"),
                          QStringLiteral("KEY"));
        // Only the refused row holds the word "error", so it alone is sent with status 400.
        const int status = body.contains("error") ? 400 : 200;
        server.enqueue("POST", "/register",
                       test::HttpAnswer::text(body, status, "application/json"));
        // Held by pointer so the test can destroy the client in the middle of a read.
        auto client = std::make_unique<ZulipClient>(server.base(), QStringLiteral("ana@x.example"),
                                                    QStringLiteral("KEY"), clock);
        // The pool has to be held before the request starts. Otherwise the read could be over
        // before the test has looked at it or dropped the client.
        test::HeldPool held;

        auto task = client->register_();
        // Answered once its time-out left the clock; the read waits for the held pool.
        QVERIFY(test::waitFor([&] {
            return server.requestsTo("POST", "/register").size() == 1 && clock.pendingOnce() == 0;
        }));
        // The answer has arrived and the task is still not done, which shows that the reading
        // waits for the pool and is not done on this thread.
        QVERIFY(!task.isReady());
        // Dropped while the read has yet to run. The comparison below holds for this row too, so
        // the task must still deliver the full snapshot after its client is gone.
        if (dropClient) client.reset();
        held.release();
        const QString read = outcome([&] { return dump(test::await(task)); });
        JsonParser parser;
        // The reference here is the fast reader called directly on this thread with the same body
        // and status, so the only thing that differs is where the reading is done.
        QCOMPARE(read,
                 outcome([&] { return dump(snapshotFromAnswer(answer(body, status), parser)); }));
        QVERIFY(!read.isEmpty());
        // An answer that could not be read must leave the client without a user id, while a good
        // one sets it to the user_id of the fixture, 1. Nothing is checked for a refused answer,
        // nor for a client that was dropped.
        if (!dropClient && read.startsWith(QLatin1StringView("FormatError"))) {
            QCOMPARE(client->myId(), std::nullopt);
        } else if (!dropClient && !read.startsWith(QLatin1StringView("ZulipException"))) {
            QCOMPARE(client->myId(), 1);
        }
    }

    // The memory for reading a register answer is made ready as its bytes
    // come, not for the length it claims: a claim of the largest prepared
    // size that a few bytes follow maps little, and the request still ends.
    void aClaimedLengthIsMadeReadyOnlyAsTheBytesCome() {
        test::TestClock clock;
        test::HttpDouble d;
        // Keeps the exchange after the handler has returned, so the answer stays open and
        // unfinished while the memory is measured.
        test::ExchangePtr open;
        d.handle("POST", QStringLiteral("/api/v1/register"), [&](const test::ExchangePtr& ex) {
            ex->beginStream(200, {{"Content-Length",
                                   QByteArray::number(qint64(JsonParser::kLargestPrepared))}});
            // 64 KiB arrive and then nothing more, so whatever the client maps beyond a small
            // amount can come only from the announced length.
            ex->write(QByteArray(64 * 1024, ' '));
            open = ex;
        });
        // The test brings its own manager because it finds the running reply among the manager's
        // children.
        QNetworkAccessManager http;
        ZulipClient client(d.base(), QStringLiteral("ana@x.example"), QStringLiteral("KEY"), clock,
                           &http);
        // Work left on the pool by an earlier test could take or return memory during the
        // measurement, so it is waited for before the first reading.
        QThreadPool::globalInstance()->waitForDone();
        const qint64 before = residentBytes();
        auto task = client.register_();
        // The answer's head is in (the reply is the manager's child) ...
        QVERIFY(test::waitFor([&] {
            const auto replies = http.findChildren<QNetworkReply*>();
            return !replies.isEmpty() &&
                   replies.first()->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        }));
        test::settle();
        // ... and what the pool was given to make ready is done.
        QThreadPool::globalInstance()->waitForDone();
        const qint64 grown = residentBytes() - before;
        // The limit is on the growth since the first reading, 24 MiB. The message shows the growth
        // in MiB, as the shift by 20 divides by 1048576.
        QVERIFY2(grown < (qint64(24) << 20), qPrintable(QString::number(grown >> 20) + " MiB"));
        // The rest of the body never comes, so only the time-out can end the request. Moving the
        // test's clock on by the default time-out brings it about at once, without real waiting.
        clock.advance(ZulipClient::defaultTimeoutMs);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, test::await(task));
    }

    // The register and events answers are as long as the largest realm's
    // need and no longer: one announced longer, or running past it, is
    // refused before it is read, with a text that says so; the queue whose
    // events were refused counts as lost, so the client registers again and
    // misses nothing.
    void answersLongerThanTakenAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("length");  // announced; 0: none, the bytes run on
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("code");
        const QString registerText =
            QStringLiteral("The chat server's answer is larger than Zendrel takes (64 MiB).");
        const QString eventsText = QStringLiteral(
            "The chat server sent more changes at once than Zendrel takes (32 MiB).");
        // One byte over the limit is the smallest announcement that has to be refused. The code
        // column is empty for register, because only a refused batch of events means the loss of a
        // queue.
        QTest::newRow("register, announced")
            << "/register" << kRegisterAnswerBytes + 1 << registerText << "";
        QTest::newRow("events, announced")
            << "/events" << kEventsAnswerBytes + 1 << eventsText << "BAD_EVENT_QUEUE_ID";
        QTest::newRow("events, running on")
            << "/events" << qint64(0) << eventsText << "BAD_EVENT_QUEUE_ID";
    }
    void answersLongerThanTakenAreRefused() {
        QFETCH(QString, path);
        QFETCH(qint64, length);
        QFETCH(QString, error);
        QFETCH(QString, code);
        // The texts name 64 and 32 MiB in words, so a changed limit has to fail here until the
        // texts are changed with it.
        QCOMPARE(kRegisterAnswerBytes, qint64(64) << 20);
        QCOMPARE(kEventsAnswerBytes, qint64(32) << 20);
        // The log is shared by the whole process. It is emptied so that the count at the end
        // covers this request only.
        AppLog::instance().clear();
        test::TestClock clock;
        test::HttpDouble d;
        // One handler answers every path. The server settings get a proper answer, so that only
        // the request under test meets the oversized one.
        d.fallback([&](const test::ExchangePtr& ex) {
            if (ex->request().path.endsWith(QLatin1String("/server_settings"))) {
                ex->respond(test::HttpAnswer::json(
                    QJsonObject{{"result", "success"}, {"zulip_feature_level", 300}}));
                return;
            }
            test::HeaderList headers{{"Content-Type", "application/json"}};
            if (length > 0) headers.append({"Content-Length", QByteArray::number(length)});
            ex->beginStream(200, headers);
            ex->write(R"({"result":"success","events":[)");
            // With a length announced, only the opening bytes are sent. The client then has
            // nothing but the header to refuse the answer by, and waiting for the body would never
            // end in the expected error.
            if (length > 0) return;
            // A megabyte at a time, until the client has had enough.
            const QByteArray event = R"({"type":"heartbeat","id":1},)";
            // Grown by whole events of 28 bytes until it reaches a mebibyte: 37450 of them make
            // 1048600 bytes. The text therefore always breaks off between two events.
            QByteArray piece;
            while (piece.size() < (1 << 20)) piece += event;
            // Goes on while the sum is not above the limit. With pieces of 1048600 bytes that
            // makes 32 writes, 33555200 bytes in all, just over the limit of 33554432.
            for (qint64 sent = 0; sent <= kEventsAnswerBytes; sent += piece.size())
                ex->write(piece);
        });
        ZulipClient client(d.base(), QStringLiteral("ana@x.example"), QStringLiteral("KEY"), clock);
        auto snapshot = std::make_shared<Snapshot>();
        // The place in the queue from which events are asked for. It is shared with the client, so
        // the test can see afterwards whether the client moved it.
        snapshot->queueId = QStringLiteral("q1");
        snapshot->lastEventId = 4;
        try {
            if (path == u"/register") {
                test::await(client.register_());
            } else {
                test::await(client.events(snapshot));
            }
            // Reached only when no exception came. QFAIL returns from the function, so the checks
            // after the catch are not run on an answer that was taken.
            QFAIL("the answer was taken");
        } catch (const ZulipException& e) {
            QCOMPARE(e.message(), error);
            QCOMPARE(e.code().value_or(QString()), code);
            // The server did answer with 200, but the refusal is the client's own, so the
            // exception carries no HTTP status that might be mistaken for a refusal by the server.
            QVERIFY(!e.status());
            // A queue given up so is told apart from one the server let go.
            QCOMPARE(dynamic_cast<const QueueOverflow*>(&e) != nullptr, path == u"/events");
        }
        // No event of the refused batch may count as seen, so the last id stays 4.
        QCOMPARE(snapshot->lastEventId, 4);
        if (path == u"/events") {
            // Exactly one line: giving up the queue has to be logged, and not once for every piece
            // that was received.
            QCOMPARE(test::logLines(QStringLiteral("zulip")).size(), 1);
            QVERIFY(test::logLines(QStringLiteral("zulip"))
                        .first()
                        .contains(QStringLiteral("the queue is given up")));
        }
    }

    // No reader takes bytes longer than the parser's room is for: refused as
    // such, not handed to Qt's reader, which would take as much again.
    void theParserTakesNoMoreThanItsRoom() {
        // Pins the limit, since the body below is built from the constant and would follow any
        // change of it unnoticed.
        QCOMPARE(JsonParser::kLargestDocument, size_t(64) << 20);
        // The long text alone fills the limit, and the members around it take the body over. The
        // answer is otherwise well-formed, so its length is the only reason to refuse it.
        const QByteArray body = QByteArray(R"({"result":"success","events":[],"x":")") +
                                QByteArray(qsizetype(JsonParser::kLargestDocument), 'x') + "\"}";
        JsonParser parser;
        qint64 last = 4;
        QVERIFY_THROWS_EXCEPTION(AnswerTooLong, eventsFromAnswer(answer(body), last, parser));
        // The refusal comes before any event is counted, so the caller's last id is as it was and
        // the caller can still ask again from there.
        QCOMPARE(last, 4);
        // The same limit holds for the parser itself, so a caller that does not go through one of
        // the readers meets it too.
        QVERIFY_THROWS_EXCEPTION(AnswerTooLong, parser.parse(body));
    }

    // Large pages are asked for over the parser's buffers and a large body
    // while they are read, and never left on memory they free: the heap hands
    // it out again.
    void largePagesAreNotLeftOnFreedMemory_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("prepared, then dropped") << "dropped";
        QTest::newRow("prepared, then a small answer") << "small";
        QTest::newRow("prepared, then grown") << "grown";
        QTest::newRow("a register answer read on the pool") << "register";
    }
    void largePagesAreNotLeftOnFreedMemory() {
        QFETCH(QString, how);
        // Buffers still in use on the pool would be counted in the first figure, and the
        // comparison at the end would fail when they are freed.
        QThreadPool::globalInstance()->waitForDone();
        const uintptr_t before = test::largePageBytes();
        const size_t size = size_t(8) << 20;
        if (how == u"register") {
            test::TestClock clock;
            test::ChatServerDouble server;
            server.addAccount(QStringLiteral("ana@x.example"), QStringLiteral("pw"),
                              QStringLiteral("KEY"));
            // A large realm's answer: the register fixture with much more to it.
            QByteArray body = kRegister;
            // Put in right after the opening brace, with a comma behind it, so the body stays
            // valid JSON and all the members of the fixture follow the 8 MiB of filler.
            body.insert(1, "\"extra\":\"" + QByteArray(qsizetype(size), 'x') + "\",");
            server.enqueue("POST", "/register",
                           test::HttpAnswer::text(body, 200, "application/json"));
            ZulipClient client(server.base(), QStringLiteral("ana@x.example"),
                               QStringLiteral("KEY"), clock);
            // The queue id stands after the filler, so getting it shows that the large answer was
            // read and not refused.
            QCOMPARE(test::await(client.register_()).queueId, QStringLiteral("q1"));
            // The snapshot can be delivered before the pooled job has let go of its memory, so the
            // pool is waited for before the last figure is taken.
            QThreadPool::globalInstance()->waitForDone();
        } else {
            // Lives in this block only. For the row "dropped" its destruction at the end of the
            // block is the whole test, and the other rows need it gone as well before the final
            // check.
            JsonParser parser;
            parser.prepare(size);
            // Shows that preparing 8 MiB does ask for large pages. If it did not, the checks that
            // they are gone again would pass without proving anything.
            QVERIFY(test::largePageBytes() > before);
            const Readers reader = readers().first();
            if (how == u"small") {
                QVERIFY(reader.fast(answer(kRegister), parser).contains(QLatin1StringView("q1")));
                // The parser is still alive here, so the large buffers must have been let go
                // because of the small answer and not through the destructor.
                QCOMPARE(test::largePageBytes(), before);
            } else if (how == u"grown") {
                // Growing to 32 MiB replaces the first buffers. The new ones may have large pages,
                // but the old ones must not keep theirs, which the last comparison brings to
                // light.
                parser.prepare(4 * size);
                QVERIFY(test::largePageBytes() > before);
            }
        }
        // Equality and not a bound: one large page left behind on memory that was freed is enough
        // to fail.
        QCOMPARE(test::largePageBytes(), before);
    }

    void refusalsReadAlike_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("error result")
            << QByteArray(R"({"result":"error","msg":"Bad queue","code":"BAD_EVENT_QUEUE_ID"})")
            << 400;
        QTest::newRow("error in a 200") << QByteArray(R"({"result":"error","msg":"No"})") << 200;
        // Here the body claims success and only the status says otherwise, so both readers have to
        // look at the status as well as at the result.
        QTest::newRow("500 without text") << QByteArray(R"({"result":"success"})") << 500;
        QTest::newRow("html") << QByteArray("<html>Bad gateway</html>") << 502;
        QTest::newRow("a list") << QByteArray("[1,2]") << 200;
        QTest::newRow("empty") << QByteArray() << 200;
        // Members of the wrong type in the refusal itself: the error must come out alike when
        // neither its text nor its code is a text.
        QTest::newRow("msg as a number")
            << QByteArray(R"({"result":"error","msg":12,"code":5})") << 400;
    }
    void refusalsReadAlike() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        JsonParser parser;
        // A refusal does not depend on what was asked for, so every body goes through all three
        // readers, and through one parser that has just failed on the body before.
        for (const Readers& r : readers()) {
            const HttpResponse response = answer(body, status);
            QCOMPARE(r.fast(response, parser), r.qt(response));
        }
    }

    // Every value of every fixture replaced by each other kind, every cut of
    // the bytes, and the hostile odds and ends: the fast reader agrees with Qt's.
    void hostileAnswersReadAlike() {
        const QList<Readers> all = readers();
        const QByteArray fixtures[] = {kRegister, kMessages, kEvents};
        int compared = 0;
        // Shared by all the bodies, so anything left over from a failed parse would show up as a
        // difference in a later one.
        JsonParser parser;
        for (qsizetype i = 0; i < 3; ++i) {
            QList<QByteArray> bodies;
            const QJsonObject root = QJsonDocument::fromJson(fixtures[i]).object();
            // The root has nothing around it, so its rebuild hands the value back as it is.
            mutations(
                root, [](const QJsonValue& v) { return v; }, bodies);
            // Written without spaces, so the exact byte patterns replaced further down are found.
            // The cuts are taken from this form as well.
            const QByteArray compact = QJsonDocument(root).toJson(QJsonDocument::Compact);
            // A cut at every seventh byte, beginning with the empty body. The loop stops short of
            // the full length, so each of these bodies is incomplete.
            for (qsizetype cut = 0; cut < compact.size(); cut += 7) bodies << compact.left(cut);
            // Without the closing brace, so that more members can be put at the end of the object.
            const QByteArray inner = compact.chopped(1);
            // Nesting below and far above the 1024 levels Qt's parser allows, then numbers just
            // out of range: 2^64, a value too large for a double, and one below the smallest
            // signed 64-bit number. After them come bytes that are not valid UTF-8, among them an
            // overlong form, and half of a surrogate pair. Then members the answer already has are
            // given again, and last there are two answers in one body.
            bodies << inner + R"(,"deep":)" + nested(500) + '}'
                   << inner + R"(,"deep":)" + nested(1100) + '}'
                   << inner + R"(,"deep":)" + nested(100000) + '}'
                   << inner + R"(,"big":18446744073709551616})" << inner + R"(,"big":1e400})"
                   << inner + R"(,"big":-9223372036854775809})" << inner + ",\"bad\":\"\xff\xfe\"}"
                   << inner + ",\"bad\":\"\xc0\xaf\"}" << inner + R"(,"bad":"\udc00 lone"})"
                   << inner + R"(,"result":"error"})"
                   << inner + R"(,"queue_id":"second","last_event_id":99,"user_id":2})"
                   << compact + compact;
            // Big numbers where they are read.
            QByteArray huge = compact;
            // Each of the three patterns occurs in one fixture only and leaves the other two
            // unchanged. 18446744073709551616 is 2^64, and 9223372036854775808 is 2^63, one more
            // than a qint64 can hold.
            huge.replace("\"user_id\":1,", "\"user_id\":18446744073709551616,");
            huge.replace("\"id\":100,", "\"id\":1e300,");
            huge.replace("\"id\":6,", "\"id\":9223372036854775808,");
            bodies << huge;
            // Numbers in texts: Qt spells a whole number as an integer, whatever its spelling.
            QByteArray spelled = compact;
            spelled.replace("\"full_name\":\"Cy\"", "\"full_name\":1e18");
            spelled.replace("\"subject\":\"Loot\"", "\"subject\":-0.0");
            spelled.replace("\"content\":\"<p>x</p>\"", "\"content\":4.0e2");
            bodies << spelled;
            for (const QByteArray& body : std::as_const(bodies)) {
                const HttpResponse r = answer(body);
                const QString qt = all[i].qt(r);
                const QString fast = all[i].fast(r, parser);
                // Not QCOMPARE, because with thousands of bytes in a dump the message has to say
                // which body it was. It shows the reader's name, the first 400 bytes of the body
                // and both outcomes.
                if (fast != qt) {
                    QFAIL(qPrintable(
                        QStringLiteral("%1 reads apart for\n%2\nQt:   %3\nfast: %4")
                            .arg(all[i].name, QString::fromUtf8(body.left(400)), qt, fast)));
                }
                ++compared;
            }
        }
        // Guards the loops themselves: if the fixtures stopped parsing or the mutations came out
        // empty, there would be little to compare and the test would pass for that reason.
        QVERIFY(compared > 300);
    }

    // Repeated keys: Qt keeps the last; members that name one user twice ("5"
    // and "05") are settled by Qt's order of keys.
    void repeatedKeysReadAsQtHasThem_data() {
        // All rows are register answers. They cover repeats at the top, inside a list item, and in
        // objects whose keys are user ids.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("top level") << QByteArray(
            R"({"result":"success","queue_id":"a","queue_id":"b","user_id":1,"user_id":2})");
        QTest::newRow("inside a user") << QByteArray(
            R"({"result":"success","realm_users":[{"user_id":3,"full_name":"A","full_name":"B"}]})");
        QTest::newRow("one presence twice")
            << QByteArray(R"({"result":"success","presences":{"5":{"active_timestamp":1},"5":3}})");
        QTest::newRow("one user in two spellings") << QByteArray(
            R"({"result":"success","user_status":{"5":{"status_text":"a"},"05":{"status_text":"b"},"+5":7}})");
        // The repeated member is the one that tells a refusal from a success. Keeping the last
        // makes this a success, while a reader that stops at the first would throw.
        QTest::newRow("result twice")
            << QByteArray(R"({"result":"error","msg":"x","result":"success"})");
    }
    void repeatedKeysReadAsQtHasThem() {
        QFETCH(QByteArray, body);
        const Readers r = readers().first();
        JsonParser parser;
        QCOMPARE(r.fast(answer(body), parser), r.qt(answer(body)));
    }

    // Topic keys are made from the document's bytes: texts beyond ASCII, and
    // topics that are no text, key alike.
    void topicKeysReadAlike_data() {
        QTest::addColumn<QByteArray>("body");
        // Left open after a comma, so each row adds its own members and closes the object.
        // Subscribing to stream 10 is what lets the topics be keyed under "s:10:".
        const QByteArray head =
            R"({"result":"success","subscriptions":[{"stream_id":10,"name":"General"}],)";
        // The second and third topics differ in letter case only, with Latin and Greek letters
        // beyond ASCII. The rest are a character outside the basic plane, an empty topic and a
        // number in place of a topic.
        QTest::newRow("unread") << head + R"("unread_msgs":{"streams":[
            {"stream_id":10,"topic":"Loot","unread_message_ids":[1]},
            {"stream_id":10,"topic":"\u00c4rger \u03a3\u039f\u03a3 LOOT","unread_message_ids":[2]},
            {"stream_id":10,"topic":"\u00e4rger \u03c3\u03bf\u03c3 loot","unread_message_ids":[3]},
            {"stream_id":10,"topic":"\ud83d\ude00 X","unread_message_ids":[4]},
            {"stream_id":10,"topic":"","unread_message_ids":[5]},
            {"stream_id":10,"topic":12,"unread_message_ids":[6]}]}})";
        // Both ways of muting: by stream name and topic, where "general" differs in case from the
        // subscribed name, and by stream id with a policy. U+0130 is a letter whose full
        // lower-case form is longer than itself, so key building cannot count on the length
        // staying the same.
        QTest::newRow("muted")
            << head + R"("muted_topics":[["General","\u00c9T\u00c9"],["general","Ab"]],
            "user_topics":[{"stream_id":10,"topic_name":"\u0130stanbul","visibility_policy":1},
            {"stream_id":10,"topic_name":"AB","visibility_policy":2},
            {"stream_id":10,"topic_name":null,"visibility_policy":1}]})";
    }
    void topicKeysReadAlike() {
        QFETCH(QByteArray, body);
        const Readers r = readers().first();
        JsonParser parser;
        const QString qt = r.qt(answer(body));
        // Without a key of stream 10 in the reference, both readers might have dropped the topics
        // and would still agree.
        QVERIFY2(qt.contains(QLatin1StringView("s:10:")), qPrintable(qt));
        QCOMPARE(r.fast(answer(body), parser), qt);
    }

    // Objects with many members are looked up through an index of their keys:
    // repeats found there, read in any order, between lookups in objects nested
    // inside, read as Qt has them too.
    void repeatedKeysInLargeObjects_data() {
        QTest::addColumn<int>("reader");
        QTest::addColumn<QByteArray>("body");
        // Twelve members that no reader asks for, written without braces or outer commas so they
        // can be set between any two members. They make an object large enough to be looked up
        // through the index.
        const QByteArray filler =
            R"("f1":1,"f2":2,"f3":3,"f4":4,"f5":5,"f6":6,"f7":7,"f8":8,"f9":9,"f10":10,"f11":11,"f12":12)";
        QTest::newRow("a user's name twice, last")
            << 0
            << R"({"result":"success","realm_users":[{"full_name":"A",)" + filler +
                   R"(,"user_id":3,"full_name":"B"}]})";
        // Here f1 is the repeated key, once in front and once in the filler. It makes the keys of
        // the object repeat although every member that is read occurs only once.
        QTest::newRow("a repeat nobody reads") << 0
                                               << R"({"result":"success","realm_users":[{"f1":0,)" +
                                                      filler + R"(,"user_id":3,"full_name":"B"}]})";
        QTest::newRow("no repeat, read out of order")
            << 0
            << R"({"result":"success","realm_users":[{"is_bot":true,"email":"e@x",)" + filler +
                   R"(,"full_name":"B","user_id":3}]})";
        QTest::newRow("a message's subject twice")
            << 1
            << R"({"result":"success","messages":[{"id":1,"subject":"a",)" + filler +
                   R"(,"type":"stream","subject":"b"}]})";
        // The message itself is large, and so is each of its five recipients. sender_id and
        // content stand after the recipients, so lookups in the message have to work again after
        // those in the nested objects. The last recipient has its id twice, 6 and then 7.
        QTest::newRow("recipients between a message's lookups")
            << 1
            << R"({"result":"success","messages":[{"id":1,"type":"private",)" + filler +
                   R"(,"display_recipient":[{"id":2,)" + filler + R"(},{"id":3,)" + filler +
                   R"(},{"id":4,)" + filler + R"(},{"id":5,)" + filler + R"(},{"id":6,)" + filler +
                   R"(,"id":7}],"sender_id":2,"content":"x"}]})";
        // No recipient repeats a key this time. The repeat is in the second message, so what was
        // found out about the objects of the first must not be carried over to it.
        QTest::newRow("recipients read alike")
            << 1
            << R"({"result":"success","messages":[{"id":1,"type":"private",)" + filler +
                   R"(,"display_recipient":[{"id":2,)" + filler + R"(},{"id":3,)" + filler +
                   R"(},{"id":4,)" + filler + R"(},{"id":5,)" + filler + R"(},{"id":6,)" + filler +
                   R"(}],"sender_id":2,"content":"x"},{"id":8,)" + filler +
                   R"(,"content":"y","id":8}]})";
        QTest::newRow("an event's message id twice")
            << 2
            << R"({"result":"success","events":[{"id":5,"type":"message","message":{"id":1,)" +
                   filler + R"(,"id":2}}]})";
    }
    // Read marks and presences are read from the view too; every shape of
    // them reads as Qt's reader has it.
    void flagsAndPresencesReadAlike_data() {
        QTest::addColumn<int>("reader");
        QTest::addColumn<QByteArray>("body");
        // Wraps a list of events into a whole answer, so the rows below show only what they are
        // about.
        const auto events = [](const QByteArray& list) {
            return QByteArray(R"({"result":"success","events":[)") + list + "]}";
        };
        // Both names of the operation, op and operation, adding and removing, all set to true,
        // details for messages that become unread, and flags other than read, one of them without
        // any list of messages.
        QTest::newRow("read marks")
            << 2
            << events(
                   R"({"id":4,"type":"update_message_flags","op":"add","flag":"read","messages":[1,2],"all":false},
                             {"id":5,"type":"update_message_flags","operation":"add","flag":"read","messages":[3],"all":true},
                             {"id":6,"type":"update_message_flags","op":"remove","flag":"read","messages":[4],
                              "message_details":{"4":{"type":"stream","stream_id":9,"topic":"t","mentioned":true}}},
                             {"id":7,"type":"update_message_flags","op":"add","flag":"starred","messages":[5]},
                             {"id":8,"type":"update_message_flags","op":"remove","flag":"starred"},
                             {"id":9,"type":"update_message_flags","op":"add","flag":"wildcard_mentioned","messages":[6]})");
        // One member of the wrong type in each event: the list itself, an item of the list, the
        // operation, the flag, and all as a text.
        QTest::newRow("broken read marks")
            << 2
            << events(
                   R"({"id":4,"type":"update_message_flags","op":"add","flag":"read","messages":"1"},
                             {"id":5,"type":"update_message_flags","op":"add","flag":"read","messages":[1,"2"]},
                             {"id":6,"type":"update_message_flags","op":7,"flag":"read","messages":[3]},
                             {"id":7,"type":"update_message_flags","op":"add","flag":["read"],"messages":[3]},
                             {"id":8,"type":"update_message_flags","op":"add","flag":"read","messages":null,"all":"yes"})");
        QTest::newRow("presences")
            << 2
            << events(
                   R"({"id":4,"type":"presence","user_id":3,"presence":{"web":{"status":"active","timestamp":9},"phone":{"status":"idle","timestamp":12}}},
                             {"id":5,"type":"presence","user_id":4,"presence":{"web":7,"phone":{"timestamp":2}}},
                             {"id":6,"type":"presence","presence":{}},
                             {"id":7,"type":"presence","user_id":"5","presence":[]},
                             {"id":8,"type":"presence","user_id":6,"presence":{"web":{"status":"active","timestamp":"9"}}})");
        // Qt's object holds only the last "web", so the broken first one never reaches the
        // reference. A fast reader that checks entries as it meets them must not fail or skip the
        // event over it.
        QTest::newRow("a client twice, the first broken")
            << 2
            << events(
                   R"({"id":4,"type":"presence","user_id":3,"presence":{"web":{"status":"active","timestamp":"x"},"web":{"status":"active","timestamp":9}}})");
        // The later entry has the smaller timestamp, 9 against 90. A reader that looks at both and
        // keeps the newest would come out with 90, which is no longer there for Qt.
        QTest::newRow("a client twice")
            << 2
            << events(
                   R"({"id":4,"type":"presence","user_id":3,"presence":{"web":{"status":"active","timestamp":90},"web":{"status":"active","timestamp":9}}})");
        // Many clients are checked for a repeat another way than a few.
        QByteArray many;
        // Twenty clients, c0 to c19, each with its own number as the timestamp. The row puts
        // another c7 with 90 in front of them, so the c7 with 7 is the one that counts.
        for (int c = 0; c < 20; ++c)
            many +=
                QStringLiteral(R"("c%1":{"status":"idle","timestamp":%2},)").arg(c).arg(c).toUtf8();
        QTest::newRow("many clients, one twice")
            << 2
            << events(
                   R"({"id":4,"type":"presence","user_id":3,"presence":{"c7":{"status":"active","timestamp":90},)" +
                   many + R"("web":{"status":"active","timestamp":9}}})");
        QTest::newRow("presences in the simplified form")
            << 2
            << events(
                   R"({"id":4,"type":"presence","presences":{"7":{"active_timestamp":90,"idle_timestamp":95},"3":{"idle_timestamp":9}}})");
        // The broken entry is replaced by a good one under the same key, so the answer as a whole
        // has to be read as if the first had never been there.
        QTest::newRow("a register presence twice, the first broken")
            << 0
            << QByteArray(
                   R"({"result":"success","presences":{"5":{"active_timestamp":"x"},"5":{"active_timestamp":1}}})");
        QTest::newRow("a register presence broken")
            << 0
            << QByteArray(
                   R"({"result":"success","presences":{"5":{"active_timestamp":1},"6":{"idle_timestamp":[]}}})");
        // "5" and "05" are different keys for JSON but the same user. Which of them wins depends
        // on Qt's order of keys, not on the order in the body.
        QTest::newRow("a register presence in two spellings")
            << 0
            << QByteArray(
                   R"({"result":"success","presences":{"5":{"active_timestamp":1},"6":{},"05":{"active_timestamp":2}}})");
        QTest::newRow("a register presence broken, then one left out twice")
            << 0
            << QByteArray(
                   R"({"result":"success","presences":{"4":{"active_timestamp":"x"},"6":{},"7":3,"+6":{}}})");
        // The good entry comes first in the body and the broken one second, under another
        // spelling, so the repeat cannot be settled by simply passing over the broken entry.
        QTest::newRow("a register presence broken after its user")
            << 0
            << QByteArray(
                   R"({"result":"success","presences":{"05":{"active_timestamp":1},"5":{"active_timestamp":"x"}}})");
    }
    void flagsAndPresencesReadAlike() {
        QFETCH(int, reader);
        QFETCH(QByteArray, body);
        const Readers r = readers().at(reader);
        JsonParser parser;
        QCOMPARE(r.fast(answer(body), parser), r.qt(answer(body)));
        // A register dump already writes its presences out. An events dump gives only the kind, so
        // the contents have to be compared separately.
        if (reader != 2) return;
        // What the marks and presences hold, too.
        const auto details = [](const ZendrelEvents& events) {
            QStringList out;
            const auto ids = [](const QList<qint64>& list) {
                QStringList texts;
                for (qint64 id : list) texts << QString::number(id);
                return texts.join(u',');
            };
            for (const ZendrelEvent& e : events) {
                if (const auto* read = std::get_if<MessagesRead>(&e)) {
                    out << QStringLiteral("read %1 %2").arg(ids(read->ids)).arg(read->all);
                } else if (const auto* changed = std::get_if<FlagChanged>(&e)) {
                    out << QStringLiteral("flag %1 %2 %3")
                               .arg(ids(changed->ids), changed->flag)
                               .arg(changed->add);
                } else if (const auto* presence = std::get_if<PresenceChanged>(&e)) {
                    for (const auto& [id, p] : presence->presences) {
                        out << QStringLiteral("presence %1 %2 %3")
                                   .arg(id)
                                   .arg(p.activeTimestamp)
                                   .arg(p.idleTimestamp);
                    }
                } else if (const auto* unread = std::get_if<MessagesUnread>(&e)) {
                    // Of messages that became unread only the number is written, so their details
                    // are not compared here.
                    out << QStringLiteral("unread %1").arg(unread->messages.size());
                }
            }
            return out.join(u'\n');
        };
        // Each way counts its own last id, so a reader that skips an event without moving the id
        // is found out.
        qint64 qtLast = 3, fastLast = 3;
        // Called outside outcome, so a thrown error ends the test here. The broken rows too must
        // therefore be readable, with the bad events left out and not the whole answer refused.
        const QString qt = details(eventsFrom(ZulipClient::_decode(answer(body)), qtLast));
        QCOMPARE(details(eventsFromAnswer(answer(body), fastLast, parser)), qt);
        QCOMPARE(fastLast, qtLast);
        // Every events row has at least one mark, flag or presence that is read, and this keeps
        // two empty lists from passing as agreement.
        QVERIFY(!qt.isEmpty());
    }

    // Texts are widened sixteen and eight bytes at a time and keys compared a
    // word at a time: texts of every length around those edges, with a letter
    // beyond ASCII in each part, and keys one letter off the ones read, read as
    // Qt has them.
    void textsAndKeysAtWordEdgesReadAlike_data() {
        QTest::addColumn<QByteArray>("body");
        QByteArray users;
        qint64 id = 1;
        for (int size = 0; size <= 40; ++size) {
            // -1 leaves the text plain ASCII. The other places are the first and last byte of the
            // blocks of eight and sixteen, and the last letter of the text, which falls into the
            // remainder after the full blocks. Places beyond the text are skipped.
            for (int at : {-1, 0, 7, 8, 15, 16, 23, 24, size - 1}) {
                if (at >= size) continue;
                QByteArray text(size, 'a');
                // The letter depends on both the place and the length, and as 7 and 26 share no
                // divisor, it repeats only after 26 places. A block copied to the wrong place
                // therefore changes the text. A length of 3 gives "DKR".
                for (int i = 0; i < size; ++i) text[i] = char('A' + (i * 7 + size) % 26);
                if (at >= 0) text.replace(at, 1, "\u00e9");
                users += QStringLiteral(R"({"user_id":%1,"full_name":"%2","email":"%2@x",)"
                                        R"("avatar_url":"/%2"},)")
                             .arg(id++)
                             .arg(QString::fromLatin1(text))
                             .toUtf8();
            }
        }
        // Each user was written with a comma behind it, and JSON does not allow one after the last
        // item.
        users.chop(1);
        QTest::newRow("texts") << R"({"result":"success","realm_users":[)" + users + "]}";
        // Keys one letter off those read, in their last letter or in one of
        // their second word, standing in for them: none is taken for them.
        QTest::newRow("keys") << QByteArray(
            R"({"result":"success","realm_users":[
              {"user_id":2,"full_namf":"X","avatar_urm":"/x","emaim":"x@x","is_boa":true},
              {"user_id":3,"full_nbme":"Y","avatar_xrl":"/y","u":1,"":2}],
             "presences":{"2":{"active_timestamq":5,"idle_timestamo":8},
               "3":{"active_timextamp":6,"idle_timesxamp":10},
               "4":{"active_timestamp":1,"idle_timestamp":2}},
             "subscriptions":[{"stream_id":10,"name":"General","subscriberz":[9],
               "desktop_notificationz":false,"push_notificationr":false}]})");
    }
    void textsAndKeysAtWordEdgesReadAlike() {
        QFETCH(QByteArray, body);
        const Readers r = readers().first();
        JsonParser parser;
        const QString qt = r.qt(answer(body));
        // A body that Qt's reader refuses would compare only two error texts and none of the texts
        // or keys.
        QVERIFY2(!qt.startsWith(QLatin1StringView("FormatError")), qPrintable(qt));
        QCOMPARE(r.fast(answer(body), parser), qt);
    }

    // The fast parser counts at most 2^24 - 1 items of a list: a longer list
    // of ids is read whole, not into room for that many.
    void aListLongerThanTheParserCountsIsReadWhole() {
        // That is 16777218 ids, three more than the largest count the parser keeps. The first 7 is
        // written without a comma, hence one fewer in the repeated part.
        constexpr qsizetype count = (qsizetype(1) << 24) + 2;
        const QByteArray body = "{\"ids\":[7" + QByteArray(",7").repeated(count - 1) + "]}";
        JsonParser parser;
        const std::optional<SimdJsonView> root = parser.parse(body);
        QVERIFY(root);
        const QList<qint64> ids = jv::requiredIntList(root->at("ids"), "ids");
        // A reader that trusted the parser's count would stop at 16777215 or write past the room
        // it had reserved.
        QCOMPARE(ids.size(), count);
        QCOMPARE(ids.last(), 7);
    }

    void repeatedKeysInLargeObjects() {
        QFETCH(int, reader);
        QFETCH(QByteArray, body);
        const Readers r = readers().at(reader);
        JsonParser parser;
        // All rows have to be readable, so that the values picked out of the repeats are compared
        // and not two refusals.
        const QString qt = r.qt(answer(body));
        QVERIFY2(!qt.startsWith(QLatin1StringView("FormatError")), qPrintable(qt));
        // Twice: the second read meets an index left from the first answer.
        QCOMPARE(r.fast(answer(body), parser), qt);
        QCOMPARE(r.fast(answer(body), parser), qt);
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestAnswerReader)

}  // namespace test_answer_reader

#include "test_answer_reader.moc"
