/*
 * Checks how a ZulipClient turns the JSON of a server's event queue into typed events, and how it
 * polls that queue. The table tests at the top feed single JSON objects to eventFrom and compare
 * the outcome with one line of text made by the show helpers, so an expectation covers the whole
 * event. The later tests run a client against a ChatServerDouble on a virtual clock, sharing one
 * registered Snapshot whose queueId and lastEventId steer the poll. Events pushed into the double
 * get ids from 0 upwards in their queue, and the tests read lastEventId to see how far the client
 * has gone. A time-dependent test waits until the poll is held before it moves the clock.
 */
#include "api/zulip.h"
#include "data/app_log.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTest>

#include <memory>

namespace test_zulip_events {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The account and the client are both made with these two, and the Basic header expected in
// pollAsksForEventsAfterTheLastOne is a literal that depends on them, so a change here needs a
// change there.
const QString kEmail = QStringLiteral("ana@x.example");
const QString kKey = QStringLiteral("KEY");

// Parses a JSON object written in a test. A document that is valid but holds a list would give an
// empty object, since that is what QJsonDocument::object() returns for it.
QJsonObject obj(const char* json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    // Stops the whole program on a typing error in the JSON. Otherwise the row would go on with an
    // empty object, and one that expects "none" could pass for the wrong reason.
    if (error.error != QJsonParseError::NoError) qFatal("bad test JSON: %s", json);
    return doc.object();
}

// Writes ids in the order they are held, as "[4,5]", and an empty list as "[]", so the order of
// ids is part of what a row checks.
QString ids(const QList<qint64>& list) {
    QStringList parts;
    for (qint64 id : list) parts << QString::number(id);
    return u'[' + parts.join(u',') + u']';
}

// The quotes keep an empty text, shown as "", apart from a missing one, shown as none. Rows on
// cleared statuses and emptied messages depend on that difference.
QString opt(const std::optional<QString>& v) {
    return v ? u'"' + *v + u'"' : QStringLiteral("none");
}

QString tf(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Numbers need no quotes: a missing one reads none, and 0 reads 0.
QString opt(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : QStringLiteral("none");
}

// Joins the lambdas into one object with all their call operators, so std::visit picks one by the
// type of the alternative held. An alternative that no lambda accepts stops the build, which
// reminds whoever adds an event type to show it here.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the compiler work out F from the lambdas in the braces, whose types have no names that
// could be written.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Every field of an event in one line, so a table can say what it expects.
QString show(const ZendrelEvent& event) {
    // The event is cast to its variant part at the end of the call, and std::visit hands the
    // alternative in it to the matching lambda. The lambdas must all return the same type, here
    // QString.
    return std::visit(
        Overloaded{
            [](const NewMessage& e) {
                const Message& m = e.message;
                QStringList flags(m.flags.begin(), m.flags.end());
                // Sorted so that the text doesn't depend on the order in which the message holds
                // its flags.
                flags.sort();
                // Each single arg() fills the lowest marker left, so the three numbers take %1 to
                // %3. The texts then go in with one call, which fills %4 to %6 in a single pass
                // and leaves a "%1" inside a topic as it stands.
                return QStringLiteral("NewMessage(%1 from %2 in %3 \"%4\" flags [%5] mentions %6)")
                           .arg(m.id)
                           .arg(m.senderId)
                           .arg(m.streamId)
                           .arg(m.topic, flags.join(u','), tf(m.mentionsMe())) +
                       (e.localId.isEmpty() ? QString() : QStringLiteral(" local ") + e.localId);
            },
            [](const MessagesRead& e) {
                // The " all" mark keeps "everything is read" apart from an event that merely lists
                // no ids: both have an empty list.
                return QStringLiteral("MessagesRead(%1%2)")
                    .arg(ids(e.ids), e.all ? QStringLiteral(" all") : QString());
            },
            [](const MessagesUnread& e) {
                QStringList parts;
                for (const UnreadMessage& m : e.messages) {
                    // Whether anything is known comes first, because the other fields say nothing
                    // about an unknown message. A known one then shows either the members of its
                    // direct conversation or its stream and topic.
                    QString where =
                        !m.known ? QStringLiteral("unknown")
                        : m.isDm ? QStringLiteral("dm ") + ids(m.userIds)
                                 : QStringLiteral("stream %1 \"%2\"").arg(m.streamId).arg(m.topic);
                    // The place and the mention mark go in together, so a percent sign in a topic
                    // isn't taken for a marker.
                    parts << QStringLiteral("%1 %2%3").arg(m.id).arg(
                        where, m.mentioned ? QStringLiteral(" mentioned") : QString());
                }
                return QStringLiteral("MessagesUnread(%1)").arg(parts.join(QStringLiteral("; ")));
            },
            [](const FlagChanged& e) {
                return QStringLiteral("FlagChanged(%1 %2 %3)").arg(ids(e.ids), e.flag, tf(e.add));
            },
            [](const MessageEdited& e) {
                // Content and time are always shown, even as none. The parts below are added only
                // when set, so a plain edit stays short and an unexpected extra part makes the
                // comparison fail.
                QString text = QStringLiteral("MessageEdited(%1 %2 %3")
                                   .arg(e.messageId)
                                   .arg(opt(e.renderedContent), opt(e.editTimestamp));
                if (e.renderingOnly) text += QStringLiteral(" rendering only");
                // The list of moved ids tells a move from a plain edit. Without any, the from and
                // to fields are left out of the text.
                if (!e.movedIds.isEmpty()) {
                    text += QStringLiteral(" moved %1 from %2 \"%3\" to %4 \"%5\"")
                                .arg(ids(e.movedIds))
                                .arg(e.fromStreamId)
                                .arg(e.fromTopic)
                                .arg(e.toStreamId)
                                .arg(e.toTopic);
                }
                if (!e.propagateMode.isEmpty()) text += u' ' + e.propagateMode;
                // An empty list would show as "flags []" and a missing one as nothing, which the
                // link preview rows rely on. The order is kept as it is, unlike that of a new
                // message's flags.
                if (e.flags) text += QStringLiteral(" flags [%1]").arg(e.flags->join(u','));
                return text + u')';
            },
            [](const MessagesDeleted& e) {
                return QStringLiteral("MessagesDeleted(%1)").arg(ids(e.ids));
            },
            [](const ReactionChanged& e) {
                const Reaction& r = e.reaction;
                return QStringLiteral("ReactionChanged(%1 by %2 \"%3\" \"%4\" \"%5\" %6)")
                    .arg(e.messageId)
                    .arg(r.userId)
                    .arg(r.emojiName, r.emojiCode, r.reactionType, tf(e.added));
            },
            [](const TypingChanged& e) {
                return QStringLiteral("TypingChanged(%1 started %2 dm %3 stream %4 \"%5\" %6)")
                    .arg(e.userId)
                    .arg(tf(e.started), tf(e.isDm))
                    .arg(e.streamId)
                    .arg(e.topic, ids(e.recipients));
            },
            [](const PresenceChanged& e) {
                QStringList each;
                // Printed in the order the container gives, without sorting, so the row with
                // several members checks their order too.
                for (const auto& [id, p] : e.presences) {
                    each.append(QStringLiteral("%1 active %2 idle %3")
                                    .arg(id)
                                    .arg(p.activeTimestamp)
                                    .arg(p.idleTimestamp));
                }
                return QStringLiteral("PresenceChanged(%1)").arg(each.join(QStringLiteral("; ")));
            },
            [](const StatusChanged& e) {
                // Away has three states: true, false and none when the event didn't speak of it.
                // The reaction type is added only when present, so a cleared status ends in type
                // "" while one without the field ends after the away value.
                return QStringLiteral("StatusChanged(%1 %2 %3 %4 away %5%6)")
                    .arg(e.userId)
                    .arg(opt(e.text), opt(e.emojiName), opt(e.emojiCode),
                         e.away ? tf(*e.away) : QStringLiteral("none"),
                         e.reactionType ? QStringLiteral(" type ") + opt(e.reactionType)
                                        : QString());
            },
            [](const SubscribersChanged& e) {
                return QStringLiteral("SubscribersChanged(%1 %2 %3)")
                    .arg(ids(e.streamIds), ids(e.userIds), tf(e.added));
            },
            [](const UserChanged& e) {
                QString text =
                    QStringLiteral("UserChanged(%1 %2 %3 %4 bot %5 added %6")
                        .arg(e.userId)
                        .arg(opt(e.fullName), opt(e.avatarUrl), opt(e.email),
                             e.isBot ? tf(*e.isBot) : QStringLiteral("none"), tf(e.added));
                // Shown only when the event says something of it, so that "active false" in a row
                // proves that a deactivation was told.
                if (e.isActive) text += QStringLiteral(" active ") + tf(*e.isActive);
                return text + u')';
            },
            [](const MutedTopicsChanged& e) {
                QStringList pairs;
                for (const auto& [stream, topic] : e.topics) pairs << stream + u'/' + topic;
                return QStringLiteral("MutedTopicsChanged(%1)").arg(pairs.join(u','));
            },
            [](const TopicVisibilityChanged& e) {
                // The visibility is printed as its number, which in the rows is the same as the
                // visibility_policy of the JSON: 3 goes in and 3 comes out.
                return QStringLiteral("TopicVisibilityChanged(%1 \"%2\" %3)")
                    .arg(e.streamId)
                    .arg(e.topic)
                    .arg(int(e.visibility));
            },
            [](const SubscriptionsAdded& e) {
                QStringList subs;
                for (const SubscriptionInfo& s : e.subscriptions) {
                    const SubscriptionSettings& o = s.settings;
                    // Keeps a setting that was not given apart from one switched off: a null
                    // push_notifications shows none, while a desktop_notifications of false shows
                    // false.
                    const auto optional = [](const std::optional<bool>& b) {
                        return b ? tf(*b) : QStringLiteral("none");
                    };
                    // The stream id fills %1 and the eight texts fill %2 to %9 in one pass. An
                    // empty colour leaves two spaces before "pinned", as the Lobby stream of the
                    // "joined" row expects.
                    subs << QStringLiteral(
                                "%1 \"%2\" invite only %3 subscribers %4 muted %5 "
                                "desktop %6 push %7 colour %8 pinned %9")
                                .arg(s.streamId)
                                .arg(s.name, tf(s.inviteOnly),
                                     s.subscribers ? ids(*s.subscribers) : QStringLiteral("none"),
                                     tf(o.isMuted), optional(o.desktopNotifications),
                                     optional(o.pushNotifications), o.color, tf(o.pinToTop));
                }
                return QStringLiteral("SubscriptionsAdded(%1)")
                    .arg(subs.join(QStringLiteral("; ")));
            },
            [](const SubscriptionsRemoved& e) {
                return QStringLiteral("SubscriptionsRemoved(%1)").arg(ids(e.streamIds));
            },
            [](const SubscriptionChanged& e) {
                // The value can be of any JSON kind, but a QJsonDocument holds just a list or an
                // object at its top. It is therefore wrapped in a list, and true shows as [true].
                // The stream and user setting lambdas below do the same.
                return QStringLiteral("SubscriptionChanged(%1 %2 %3)")
                    .arg(e.streamId)
                    .arg(e.property,
                         QString::fromUtf8(
                             QJsonDocument(QJsonArray{e.value}).toJson(QJsonDocument::Compact)));
            },
            [](const StreamChanged& e) {
                return QStringLiteral("StreamChanged(%1 %2 %3)")
                    .arg(e.streamId)
                    .arg(e.property,
                         QString::fromUtf8(
                             QJsonDocument(QJsonArray{e.value}).toJson(QJsonDocument::Compact)));
            },
            [](const UserSettingChanged& e) {
                return QStringLiteral("UserSettingChanged(%1 %2)")
                    .arg(e.property,
                         QString::fromUtf8(
                             QJsonDocument(QJsonArray{e.value}).toJson(QJsonDocument::Compact)));
            },
            [](const RealmEmojiChanged& e) {
                QStringList parts;
                for (const RealmEmoji& r : e.emoji) {
                    parts.append(r.id + u' ' + r.name + u' ' + r.sourceUrl +
                                 (r.deactivated ? QStringLiteral(" off") : QString()));
                }
                // Sorted, so the order of the emoji is not part of what the rows check.
                parts.sort();
                return QStringLiteral("RealmEmojiChanged(%1)")
                    .arg(parts.join(QStringLiteral(", ")));
            },
        },
        static_cast<const ZendrelEvent::variant&>(event));
}

// Gives "none" where eventFrom made no event, which is what rows for ignored input expect. Input
// that is refused throws instead and never gets here.
QString show(const std::optional<ZendrelEvent>& event) {
    return event ? show(*event) : QStringLiteral("none");
}

// One line for each event in the order of the batch, so comparing the lists checks the number and
// order of events as well as their content.
QStringList show(const ZendrelEvents& events) {
    QStringList out;
    for (const ZendrelEvent& e : events) out << show(e);
    return out;
}

}  // namespace

// Qt Test runs init and cleanup around each test function, and around each row of one that has a
// _data partner. A test may therefore replace or drop the snapshot, queue odd answers or expire
// the queue without touching its neighbours.
class TestZulipEvents : public QObject {
    Q_OBJECT

    // Made afresh for every test function, so no time-out of one fires in the next.
    std::unique_ptr<TestClock> clock;
    // Given a plain pointer to the clock in init, so the clock must outlive it.
    std::unique_ptr<ChatServerDouble> server;
    // Built on the server's address and the same clock, so moving that clock drives the time-outs
    // of the client as well as the heartbeats of the server.
    std::unique_ptr<ZulipClient> client;
    // Shared with the polls: events() takes the pointer and moves lastEventId forward in it, and
    // the tests read the result here.
    std::shared_ptr<Snapshot> snapshot;

    // The events of the queue as the server tells them, before the client reads them.
    QJsonArray rawEvents() {
        const QString get = QStringLiteral("GET");
        const QString path = QStringLiteral("/events");
        // Goes through call() and not events(), so the snapshot's lastEventId doesn't move and a
        // later events() still gets the same events. The -1 asks from the very start of the queue,
        // as event ids begin at 0.
        const QJsonObject raw = await(
            client->call(get, path,
                         ZulipParams{{QStringLiteral("queue_id"), snapshot->queueId},
                                     {QStringLiteral("last_event_id"), QStringLiteral("-1")}}));
        // An answer without a list gives an empty array here, so callers should expect the number
        // of events they pushed.
        return raw.value("events").toArray();
    }

private Q_SLOTS:
    // The clock comes first because both server and client are given it. The account must exist
    // before the client registers, and every test then starts with a live queue and nothing read
    // from it.
    void init() {
        clock = std::make_unique<TestClock>();
        server = std::make_unique<ChatServerDouble>();
        server->useClock(clock.get());
        server->addAccount(kEmail, QStringLiteral("pw"), kKey);
        // Member 8 is the client's own user. The tests below that send, subscribe or name
        // recipients count on that id.
        server->setMe(8, QStringLiteral("Ana"), kEmail);
        client = std::make_unique<ZulipClient>(server->base(), kEmail, kKey, *clock);
        snapshot = std::make_shared<Snapshot>(await(client->register_()));
        // Done last, so whatever registering may have logged is gone: badEventIsSkippedAndLogged
        // counts the lines exactly.
        AppLog::instance().clear();
    }
    // Undoes init in reverse: the client goes before the server it talks to, and the clock last,
    // since both were given it. A test that has already dropped the snapshot does no harm, as
    // resetting an empty pointer does nothing.
    void cleanup() {
        snapshot.reset();
        client.reset();
        server.reset();
        clock.reset();
    }

    // --- one raw event to one typed event ---

    void eventFrom_data() {
        // Each row pairs the JSON of one event with the text show() must give for it, or with
        // "none" if it must be passed over without an error. Input that must be refused belongs in
        // requiredValues_data.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");

        // Flags stand both beside the message and inside it. The outer ["mentioned"] replaces the
        // inner ["read","starred"] rather than being merged with it, and so the message counts as
        // mentioning the member.
        QTest::newRow("message: the event's flags win")
            << QByteArray(R"({"type":"message","flags":["mentioned"],"message":{"id":5,)"
                          R"("sender_id":3,"type":"stream","stream_id":12,"subject":"Hi",)"
                          R"("flags":["read","starred"]}})")
            << "NewMessage(5 from 3 in 12 \"Hi\" flags [mentioned] mentions true)";
        QTest::newRow("message: its local id, on the sender's queue")
            << QByteArray(R"({"type":"message","local_message_id":"17","message":{"id":5,)"
                          R"("sender_id":8,"type":"stream","stream_id":12,"subject":"Hi"}})")
            << "NewMessage(5 from 8 in 12 \"Hi\" flags [] mentions false) local 17";
        // A number in place of the text is dropped and the message still arrives. Missing the
        // local id costs less than missing the message, unlike the fields in requiredValues_data.
        QTest::newRow("message: a local id that is no text is none")
            << QByteArray(R"({"type":"message","local_message_id":17,"message":{"id":5,)"
                          R"("sender_id":8,"type":"stream","stream_id":12,"subject":"Hi"}})")
            << "NewMessage(5 from 8 in 12 \"Hi\" flags [] mentions false)";
        // The outer flags are no list, so the inner ["read"] is used. The missing stream and topic
        // read as 0 and an empty text.
        QTest::newRow("message: inner flags without the event's")
            << QByteArray(R"({"type":"message","flags":"no list","message":{"id":6,)"
                          R"("sender_id":3,"flags":["read"]}})")
            << "NewMessage(6 from 3 in 0 \"\" flags [read] mentions false)";

        QTest::newRow("flags: read added")
            << QByteArray(R"({"type":"update_message_flags","op":"add","flag":"read",)"
                          R"("messages":[1,2]})")
            << "MessagesRead([1,2])";
        // The empty list must not make this event look like nothing happened: the "all" field
        // alone carries the news.
        QTest::newRow("flags: all read")
            << QByteArray(R"({"type":"update_message_flags","op":"add","flag":"read",)"
                          R"("messages":[],"all":true})")
            << "MessagesRead([] all)";
        // Without details the id is still reported, marked unknown, so whoever handles the event
        // learns that it can't tell where the message belongs.
        QTest::newRow("flags: read removed, nothing said of where")
            << QByteArray(R"({"type":"update_message_flags","op":"remove","flag":"read",)"
                          R"("messages":[1]})")
            << "MessagesUnread(1 unknown)";
        // Details are looked up by the message id as text. Message 1 has a stream, 2 a direct
        // conversation, and the "junk" kept for 3 is treated like missing details.
        QTest::newRow("flags: read removed with details")
            << QByteArray(R"({"type":"update_message_flags","op":"remove","flag":"read",)"
                          R"("messages":[1,2,3],"message_details":{)"
                          R"("1":{"type":"stream","stream_id":12,"topic":"Hi","mentioned":true},)"
                          R"("2":{"type":"private","user_ids":[4,5]},"3":"junk"}})")
            << "MessagesUnread(1 stream 12 \"Hi\" mentioned; 2 dm [4,5]; 3 unknown)";
        QTest::newRow("flags: starred removed")
            << QByteArray(R"({"type":"update_message_flags","op":"remove","flag":"starred",)"
                          R"("messages":[4]})")
            << "FlagChanged([4] starred false)";
        // With no "op" the value of "operation" is used, and a missing list of messages reads as
        // empty.
        QTest::newRow("flags: older servers' operation")
            << QByteArray(R"({"type":"update_message_flags","operation":"add",)"
                          R"("flag":"starred"})")
            << "FlagChanged([] starred true)";
        // This flag yields no event, and the bad id "x" is not even complained of. Under "read" an
        // id given as text is refused, as requiredValues shows.
        QTest::newRow("flags: other flag")
            << QByteArray(R"({"type":"update_message_flags","op":"add","flag":"mentioned",)"
                          R"("messages":["x"]})")
            << "none";

        QTest::newRow("edit with content")
            << QByteArray(R"({"type":"update_message","message_id":7,)"
                          R"("rendered_content":"<p>new</p>","edit_timestamp":1700000100})")
            << "MessageEdited(7 \"<p>new</p>\" 1700000100)";
        // An empty content is still content and must show as "", not as none, which means that the
        // event did not give any.
        QTest::newRow("edit without time")
            << QByteArray(R"({"type":"update_message","message_id":7,"rendered_content":""})")
            << "MessageEdited(7 \"\" none)";
        QTest::newRow("edit that mentions the member")
            << QByteArray(R"({"type":"update_message","message_id":7,)"
                          R"("rendered_content":"<p>@Ana</p>","flags":["mentioned"]})")
            << "MessageEdited(7 \"<p>@Ana</p>\" none flags [mentioned])";
        // The list is passed on although it holds no "mentioned": that very absence tells that an
        // earlier mention is gone.
        QTest::newRow("edit that no longer mentions the member")
            << QByteArray(R"({"type":"update_message","message_id":7,)"
                          R"("rendered_content":"<p>hi</p>","flags":["read"]})")
            << "MessageEdited(7 \"<p>hi</p>\" none flags [read])";
        // The event carries an empty list of flags, but no "flags []" may show. Passing it on
        // would read as the message having lost its flags, when just its rendering changed.
        QTest::newRow("link preview keeps the flags")
            << QByteArray(R"({"type":"update_message","message_id":7,"rendering_only":true,)"
                          R"("rendered_content":"<p>x</p>","flags":[]})")
            << "MessageEdited(7 \"<p>x</p>\" none rendering only)";
        QTest::newRow("link preview")
            << QByteArray(R"({"type":"update_message","message_id":7,"rendering_only":true,)"
                          R"("rendered_content":"<p>x</p><div>preview</div>"})")
            << "MessageEdited(7 \"<p>x</p><div>preview</div>\" none rendering only)";
        // With no new_stream_id the target stream is the one the messages were in, so 12 stands on
        // both sides and just the topic differs.
        QTest::newRow("topic move")
            << QByteArray(R"({"type":"update_message","message_id":7,"message_ids":[7,8],)"
                          R"("stream_id":12,"orig_subject":"Old","subject":"New"})")
            << "MessageEdited(7 none none moved [7,8] from 12 \"Old\" to 12 \"New\")";
        // Three fallbacks meet here: with no message_ids the moved list is [7], with no subject
        // the topic stays "Old", and the content comes along in the same event.
        QTest::newRow("channel move keeping the topic, with new content")
            << QByteArray(
                   R"({"type":"update_message","message_id":7,"stream_id":12,)"
                   R"("new_stream_id":30,"orig_subject":"Old","rendered_content":"<p>b</p>"})")
            << "MessageEdited(7 \"<p>b</p>\" none moved [7] from 12 \"Old\" to 30 \"Old\")";
        QTest::newRow("whole topic moved")
            << QByteArray(R"({"type":"update_message","message_id":7,"message_ids":[7,8],)"
                          R"("stream_id":12,"orig_subject":"Old","subject":"New",)"
                          R"("propagate_mode":"change_all"})")
            << "MessageEdited(7 none none moved [7,8] from 12 \"Old\" to 12 \"New\" change_all)";
        // There is neither content nor an origin to move from, so nothing is left to report.
        QTest::newRow("topic named without where it came from")
            << QByteArray(R"({"type":"update_message","message_id":7,"subject":"Moved"})")
            << "none";

        // The active time is the larger of 100 and 90, and the idle time is 130 from the one idle
        // client. The entry with another status and the one that is no object are skipped.
        QTest::newRow("presence: largest time per kind")
            << QByteArray(R"({"type":"presence","user_id":4,"presence":{)"
                          R"("website":{"status":"active","timestamp":100},)"
                          R"("ZulipMobile":{"status":"idle","timestamp":130},)"
                          R"("desktop":{"status":"active","timestamp":90},)"
                          R"("odd":{"status":"away"},"junk":5}})")
            << "PresenceChanged(4 active 100 idle 130)";
        // A missing user makes no event, while a user id given as text is refused in
        // requiredValues.
        QTest::newRow("presence without user")
            << QByteArray(R"({"type":"presence","presence":{}})") << "none";
        // A known user with no clients does make an event, with 0 for both times.
        QTest::newRow("presence without clients")
            << QByteArray(R"({"type":"presence","user_id":4})")
            << "PresenceChanged(4 active 0 idle 0)";
        // The keys are the user ids, and a time that is not given reads 0. Member 9 is written
        // first in the JSON but has to come out second.
        QTest::newRow("presences, simplified: several, in id order")
            << QByteArray(R"({"type":"presence","presences":{)"
                          R"("9":{"active_timestamp":100,"idle_timestamp":130},)"
                          R"("4":{"idle_timestamp":90}}})")
            << "PresenceChanged(4 active 0 idle 90; 9 active 100 idle 130)";
        // An empty map names nobody, so there is no event at all.
        QTest::newRow("presences, simplified: none")
            << QByteArray(R"({"type":"presence","presences":{}})") << "none";
        QTest::newRow("presences, simplified: not an object")
            << QByteArray(R"({"type":"presence","presences":[1]})") << "none";

        // Parts that were left out stay none, which is not the same as the empty texts of the
        // "cleared" row: none means unchanged, empty means taken away.
        QTest::newRow("status: omitted parts read empty")
            << QByteArray(R"({"type":"user_status","user_id":9,"away":true})")
            << "StatusChanged(9 none none none away true)";
        // Here "away" is present but no boolean. It reads as false and not as none, so a present
        // value of the wrong kind differs from a missing one.
        QTest::newRow("status: full")
            << QByteArray(R"({"type":"user_status","user_id":9,"status_text":"lunch",)"
                          R"("emoji_name":"pizza","emoji_code":"1f355","away":"yes"})")
            << "StatusChanged(9 \"lunch\" \"pizza\" \"1f355\" away false)";
        QTest::newRow("status: cleared")
            << QByteArray(R"({"type":"user_status","user_id":9,"status_text":"",)"
                          R"("emoji_name":"","emoji_code":"","reaction_type":""})")
            << "StatusChanged(9 \"\" \"\" \"\" away none type \"\")";
        QTest::newRow("status: the organisation's emoji")
            << QByteArray(R"({"type":"user_status","user_id":9,"emoji_name":"gg",)"
                          R"("emoji_code":"2","reaction_type":"realm_emoji"})")
            << "StatusChanged(9 none \"gg\" \"2\" away none type \"realm_emoji\")";

        // The deactivated emoji is kept and marked "off" instead of being dropped from the list.
        QTest::newRow("realm emoji: all of them, deactivated too")
            << QByteArray(
                   R"({"type":"realm_emoji","op":"update","realm_emoji":{)"
                   R"("1":{"id":"1","name":"zendrel","source_url":"/e/1.png",)"
                   R"("deactivated":false,"author_id":1},)"
                   R"("7":{"id":"7","name":"old","source_url":"/e/7.gif","deactivated":true}}})")
            << "RealmEmojiChanged(1 zendrel /e/1.png, 7 old /e/7.gif off)";
        // Entry 3 has no id of its own and takes its key. Entry 4 lacks the address, 5 is no
        // object and 6 lacks a name, so those three are left out without spoiling the rest.
        QTest::newRow("realm emoji: the key stands in for a missing id; broken entries skipped")
            << QByteArray(R"({"type":"realm_emoji","op":"update","realm_emoji":{)"
                          R"("3":{"name":"x","source_url":"/e/3.png"},"4":{"name":"nourl"},)"
                          R"("5":"junk","6":{"id":"6","source_url":"/e/6.png"}}})")
            << "RealmEmojiChanged(3 x /e/3.png)";
        // An empty map is news, namely that no emoji are left, and makes an event. A missing map,
        // as in the next row, says nothing and makes none.
        QTest::newRow("realm emoji: none left")
            << QByteArray(R"({"type":"realm_emoji","op":"update","realm_emoji":{}})")
            << "RealmEmojiChanged()";
        QTest::newRow("realm emoji: without the list")
            << QByteArray(R"({"type":"realm_emoji","op":"update"})") << "none";

        QTest::newRow("user added")
            << QByteArray(
                   R"({"type":"realm_user","op":"add","person":{"user_id":11,)"
                   R"("full_name":"Bo","avatar_url":"/a.png","email":"bo@x","is_bot":true}})")
            << "UserChanged(11 \"Bo\" \"/a.png\" \"bo@x\" bot true added true)";
        // A null address and a name of the wrong kind both read as not told. The event still comes
        // out, with the user id and nothing to change.
        QTest::newRow("user update: only what changed")
            << QByteArray(R"({"type":"realm_user","op":"update","person":{"user_id":11,)"
                          R"("avatar_url":null,"full_name":5}})")
            << "UserChanged(11 none none none bot none added false)";
        // A removal is told as a deactivation: active turns false, and the name that came with it
        // is not passed on.
        QTest::newRow("user removed (deactivated, older servers)")
            << QByteArray(R"({"type":"realm_user","op":"remove","person":{"user_id":11,)"
                          R"("full_name":"Bo"}})")
            << "UserChanged(11 none none none bot none added false active false)";
        QTest::newRow("user deactivated")
            << QByteArray(R"({"type":"realm_user","op":"update","person":{"user_id":11,)"
                          R"("is_active":false}})")
            << "UserChanged(11 none none none bot none added false active false)";
        QTest::newRow("user reactivated")
            << QByteArray(R"({"type":"realm_user","op":"update","person":{"user_id":11,)"
                          R"("is_active":true}})")
            << "UserChanged(11 none none none bot none added false active true)";
        // The address comes under "new_email" here, where an added user has it under "email". Both
        // end up in the same field.
        QTest::newRow("user's address changed")
            << QByteArray(R"({"type":"realm_user","op":"update","person":{"user_id":11,)"
                          R"("new_email":"bo@new.example"}})")
            << "UserChanged(11 none none \"bo@new.example\" bot none added false)";
        // An id given as text makes no event here instead of an error, unlike the presence row in
        // requiredValues_data.
        QTest::newRow("user id of another kind")
            << QByteArray(R"({"type":"realm_user","op":"add","person":{"user_id":"11"}})")
            << "none";

        QTest::newRow("subscribers added")
            << QByteArray(R"({"type":"subscription","op":"peer_add","stream_ids":[12,13],)"
                          R"("user_ids":[4]})")
            << "SubscribersChanged([12,13] [4] true)";
        // A missing list of streams reads as empty, whereas a list of the wrong kind is refused.
        QTest::newRow("subscribers removed")
            << QByteArray(R"({"type":"subscription","op":"peer_remove","user_ids":[4]})")
            << "SubscribersChanged([] [4] false)";
        QTest::newRow("joined, nothing listed")
            << QByteArray(R"({"type":"subscription","op":"add","subscriptions":[]})")
            << "SubscriptionsAdded()";
        // Raids gives is_muted itself, so that counts. Lobby has just in_home_view, whose opposite
        // is taken: false means muted true. A null push setting reads none, and the "junk" between
        // the two streams is skipped.
        QTest::newRow("joined")
            << QByteArray(R"({"type":"subscription","op":"add","subscriptions":[{"stream_id":40,)"
                          R"("name":"Raids","invite_only":true,"subscribers":[8,9],)"
                          R"("is_muted":false,"in_home_view":true,"desktop_notifications":false,)"
                          R"("push_notifications":null,)"
                          "\"color\":\"#c2c2c2\","  // (a "#" in a raw string trips moc)
                          R"("pin_to_top":true},)"
                          R"("junk",{"stream_id":41,"name":"Lobby","in_home_view":false}]})")
            << "SubscriptionsAdded(40 \"Raids\" invite only true subscribers [8,9] muted false "
               "desktop false push none colour #c2c2c2 pinned true; 41 \"Lobby\" invite only "
               "false subscribers none muted true desktop none push none colour  pinned false)";
        QTest::newRow("left")
            << QByteArray(R"({"type":"subscription","op":"remove","subscriptions":)"
                          R"([{"name":"Raids","stream_id":40},{"name":"Lobby","stream_id":41}]})")
            << "SubscriptionsRemoved([40,41])";
        QTest::newRow("own setting changed")
            << QByteArray(R"({"type":"subscription","op":"update","stream_id":40,)"
                          R"("property":"is_muted","value":true})")
            << "SubscriptionChanged(40 is_muted [true])";
        QTest::newRow("own colour changed")
            << QByteArray(R"({"type":"subscription","op":"update","stream_id":40,)"
                          R"("property":"color","value":)"
                          "\"#e79ab5\"}")
            << "SubscriptionChanged(40 color [\"#e79ab5\"])";

        // Stream 40 is named in both lists but must come out once.
        QTest::newRow("stream archived")
            << QByteArray(R"({"type":"stream","op":"delete","streams":[{"stream_id":40}],)"
                          R"("stream_ids":[40]})")
            << "SubscriptionsRemoved([40])";
        // Without "stream_ids" the ids are read from the stream objects, and the bare 7 among them
        // is skipped.
        QTest::newRow("stream archived, older servers")
            << QByteArray(R"({"type":"stream","op":"delete","streams":[{"stream_id":40,)"
                          R"("name":"Raids"},7]})")
            << "SubscriptionsRemoved([40])";
        // The "name" field still holds the old name. The new one is in "value", and that is what
        // the event has to carry.
        QTest::newRow("stream renamed")
            << QByteArray(R"({"type":"stream","op":"update","stream_id":40,"name":"Raids",)"
                          R"("property":"name","value":"Raid Hall"})")
            << "StreamChanged(40 name [\"Raid Hall\"])";
        QTest::newRow("user_settings: a typing setting")
            << QByteArray(R"({"type":"user_settings","op":"update",)"
                          R"("property":"send_private_typing_notifications","value":false})")
            << "UserSettingChanged(send_private_typing_notifications [false])";
        QTest::newRow("stream created")
            << QByteArray(R"({"type":"stream","op":"create","streams":[{"stream_id":42}]})")
            << "none";

        QTest::newRow("topic followed")
            << QByteArray(R"({"type":"user_topic","stream_id":40,"topic_name":"Boss",)"
                          R"("last_updated":1700000000,"visibility_policy":3})")
            << "TopicVisibilityChanged(40 \"Boss\" 3)";
        // Policy 0 is a value of its own and must give an event. A missing policy is refused in
        // requiredValues.
        QTest::newRow("topic back to its stream's setting")
            << QByteArray(R"({"type":"user_topic","stream_id":40,"topic_name":"Boss",)"
                          R"("visibility_policy":0})")
            << "TopicVisibilityChanged(40 \"Boss\" 0)";
        // A number the client doesn't know is passed over rather than refused, so a server that
        // adds policies doesn't cause errors.
        QTest::newRow("topic policy of a newer server")
            << QByteArray(R"({"type":"user_topic","stream_id":40,"topic_name":"Boss",)"
                          R"("visibility_policy":7})")
            << "none";

        QTest::newRow("reaction added")
            << QByteArray(R"({"type":"reaction","op":"add","message_id":5,"user_id":4,)"
                          R"("emoji_name":"heart","emoji_code":"2764",)"
                          R"("reaction_type":"unicode_emoji"})")
            << "ReactionChanged(5 by 4 \"heart\" \"2764\" \"unicode_emoji\" true)";
        // The user id is taken from the nested object when there is none beside it. A missing type
        // becomes "unicode_emoji" and a missing code an empty text.
        QTest::newRow("reaction: user object, default type")
            << QByteArray(R"({"type":"reaction","op":"remove","message_id":5,)"
                          R"("user":{"user_id":6,"full_name":"Cy"},"emoji_name":"zulip"})")
            << "ReactionChanged(5 by 6 \"zulip\" \"\" \"unicode_emoji\" false)";
        // With no user at all the id reads 0 and the event is kept. A user object that lacks its
        // id is refused instead.
        QTest::newRow("reaction without any user")
            << QByteArray(R"({"type":"reaction","op":"add","message_id":5,"emoji_name":"ok"})")
            << "ReactionChanged(5 by 0 \"ok\" \"\" \"unicode_emoji\" true)";

        // No message_type is given, and it is taken as direct. The sender's id comes from the
        // nested object here and from "sender_id" in the next two rows.
        QTest::newRow("typing: direct without message type")
            << QByteArray(R"({"type":"typing","op":"start","sender":{"user_id":4,)"
                          R"("email":"cy@x"},"recipients":[{"user_id":4},{"user_id":8}]})")
            << "TypingChanged(4 started true dm true stream 0 \"\" [4,8])";
        QTest::newRow("typing: stream")
            << QByteArray(R"({"type":"typing","op":"stop","message_type":"stream",)"
                          R"("sender_id":4,"stream_id":12,"topic":"Hi"})")
            << "TypingChanged(4 started false dm false stream 12 \"Hi\" [])";
        // Recipients may be bare ids as well as objects, and keep the order in which they came.
        QTest::newRow("typing: plain recipient ids")
            << QByteArray(R"({"type":"typing","op":"start","message_type":"direct",)"
                          R"("sender_id":4,"recipients":[8,4]})")
            << "TypingChanged(4 started true dm true stream 0 \"\" [8,4])";

        // The third item of an entry is ignored. An entry needs at least a stream and a topic, so
        // ["Short"] falls out along with "junk", while the topic 5 is turned into text.
        QTest::newRow("muted topics: the whole list")
            << QByteArray(R"({"type":"muted_topics","muted_topics":[["General","Hi",17],)"
                          R"(["Short"],"junk",["Games",5]]})")
            << "MutedTopicsChanged(General/Hi,Games/5)";
        // A missing list means that no topics are muted and still makes an event, the opposite of
        // realm emoji without their list.
        QTest::newRow("muted topics: none left")
            << QByteArray(R"({"type":"muted_topics"})") << "MutedTopicsChanged()";

        // The list wins over the single id: 1 must not appear in the result.
        QTest::newRow("delete: many")
            << QByteArray(R"({"type":"delete_message","message_ids":[8,9],"message_id":1})")
            << "MessagesDeleted([8,9])";
        QTest::newRow("delete: one")
            << QByteArray(R"({"type":"delete_message","message_id":8})") << "MessagesDeleted([8])";

        // Yields no event, yet its id still counts for the poll, which lastEventId checks.
        QTest::newRow("heartbeat") << QByteArray(R"({"type":"heartbeat","id":12})") << "none";
        QTest::newRow("unfollowed type")
            << QByteArray(R"({"type":"realm_linkifiers","realm_linkifiers":[]})") << "none";
        QTest::newRow("no type") << QByteArray(R"({"id":3})") << "none";
    }
    // Runs once for each row above.
    void eventFrom() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        // The qualifier is needed: inside this class the bare name means the test slot, not the
        // function under test.
        QCOMPARE(show(zendrel::eventFrom(obj(json.constData()))), expected);
    }

    // Values an event can't do without, each missing or of the wrong kind. The rows have no
    // expected text because the outcome is the same for them all: a FormatError.
    void requiredValues_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("message not an object") << QByteArray(R"({"type":"message","message":5})");
        // There are no flags beside the message to use instead, so its own must be a list. Broken
        // outer flags, by contrast, are passed over in eventFrom_data.
        QTest::newRow("message flags not a list")
            << QByteArray(R"({"type":"message","message":{"id":1,"flags":"read"}})");
        QTest::newRow("flag id not a number")
            << QByteArray(R"({"type":"update_message_flags","op":"add","flag":"read",)"
                          R"("messages":["1"]})");
        QTest::newRow("edit without id")
            << QByteArray(R"({"type":"update_message","rendered_content":"x"})");
        QTest::newRow("presence id as text") << QByteArray(R"({"type":"presence","user_id":"4"})");
        QTest::newRow("status without user") << QByteArray(R"({"type":"user_status"})");
        QTest::newRow("reaction without message")
            << QByteArray(R"({"type":"reaction","op":"add","user_id":4})");
        // Leaving out the user altogether gives id 0 in eventFrom_data, but an object that is
        // there has to name one.
        QTest::newRow("reaction user object without id")
            << QByteArray(R"({"type":"reaction","message_id":1,"user":{}})");
        QTest::newRow("typing without sender") << QByteArray(R"({"type":"typing","op":"start"})");
        QTest::newRow("typing recipient without id")
            << QByteArray(R"({"type":"typing","sender_id":4,"recipients":[{}]})");
        QTest::newRow("subscribers not a list")
            << QByteArray(R"({"type":"subscription","op":"peer_add","user_ids":4})");
        QTest::newRow("delete without ids") << QByteArray(R"({"type":"delete_message"})");
        QTest::newRow("setting change without its stream")
            << QByteArray(R"({"type":"subscription","op":"update","property":"is_muted"})");
        // An item that is no object is skipped in the "joined" row. An object without its id is
        // refused, and the whole event with it.
        QTest::newRow("joined stream without id")
            << QByteArray(R"({"type":"subscription","op":"add","subscriptions":[{"name":"x"}]})");
        QTest::newRow("archived stream without id")
            << QByteArray(R"({"type":"stream","op":"delete","streams":[{}]})");
        // Compare the policy 7 in eventFrom_data: an unknown number is ignored, a missing one is
        // an error.
        QTest::newRow("topic setting without its policy")
            << QByteArray(R"({"type":"user_topic","stream_id":40,"topic_name":"Boss"})");
    }
    void requiredValues() {
        QFETCH(QByteArray, json);
        // Another type of exception, or none at all, fails the row.
        QVERIFY_THROWS_EXCEPTION(FormatError, zendrel::eventFrom(obj(json.constData())));
    }

    // --- the poll ---

    void pollAsksForEventsAfterTheLastOne() {
        // Pushed before the poll starts, so the poll is answered at once and isn't held.
        server->pushEvent(obj(R"({"type":"delete_message","message_id":8})"));
        const ZendrelEvents events = await(client->events(snapshot));
        QCOMPARE(show(events), QStringList{"MessagesDeleted([8])"});
        // The first event of a queue has id 0, so the snapshot moves from the -1 it sent to 0.
        QCOMPARE(snapshot->lastEventId, 0);

        const HttpRecord r = server->requestsTo("GET", "/events").first();
        // Compared in decoded form, because the id may have been escaped on its way into the
        // address.
        QCOMPARE(r.query.queryItemValue("queue_id", QUrl::FullyDecoded), snapshot->queueId);
        QCOMPARE(r.query.queryItemValue("last_event_id"), QStringLiteral("-1"));
        // Written out as the literal header for kEmail and kKey, so the encoding done by the
        // client is checked too.
        QCOMPARE(r.header("authorization"), QByteArray("Basic YW5hQHguZXhhbXBsZTpLRVk="));
    }

    // Each row gives the id before the poll, a raw list of events, what the client should return
    // and the id afterwards. The rule behind the rows is that the id becomes the largest number
    // seen and never goes down.
    void lastEventId_data() {
        QTest::addColumn<qint64>("before");
        QTest::addColumn<QByteArray>("events");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<qint64>("after");
        QTest::newRow("skipped heartbeat still advances")
            << qint64(11) << QByteArray(R"([{"type":"heartbeat","id":12}])") << QStringList()
            << qint64(12);
        // Starting from 2, the ids 4 and 3 lead to 4, though 3 came last. The events themselves
        // are not put in order of their ids.
        QTest::newRow("out of order: highest wins, order kept")
            << qint64(2)
            << QByteArray(R"([{"type":"delete_message","message_id":40,"id":4},)"
                          R"({"type":"delete_message","message_id":30,"id":3}])")
            << QStringList{"MessagesDeleted([40])", "MessagesDeleted([30])"} << qint64(4);
        QTest::newRow("event without id keeps the id")
            << qint64(5) << QByteArray(R"([{"type":"delete_message","message_id":1}])")
            << QStringList{"MessagesDeleted([1])"} << qint64(5);
        // The 99 sits in a nested list, which is no event, so it must not be taken for an id and
        // the 5 stays.
        QTest::newRow("items that are not events")
            << qint64(5) << QByteArray(R"([7,"x",null,[{"id":99}]])") << QStringList() << qint64(5);
        // Id 3 is below 5, and the event is delivered all the same. The id stays at 5, because
        // going back would make the server send events again.
        QTest::newRow("old ids are not filtered")
            << qint64(5) << QByteArray(R"([{"type":"delete_message","message_id":1,"id":3}])")
            << QStringList{"MessagesDeleted([1])"} << qint64(5);
        // The text "9" drops the first event and does not count as a number. The second event of
        // the batch still gets through and takes the id to 6.
        QTest::newRow("id of another kind: skipped alone")
            << qint64(5)
            << QByteArray(R"([{"type":"delete_message","message_id":1,"id":"9"},)"
                          R"({"type":"delete_message","message_id":2,"id":6}])")
            << QStringList{"MessagesDeleted([2])"} << qint64(6);
    }
    void lastEventId() {
        QFETCH(qint64, before);
        QFETCH(QByteArray, events);
        QFETCH(QStringList, expected);
        QFETCH(qint64, after);
        snapshot->lastEventId = before;
        // A prepared answer is used because the double numbers pushed events by itself, and these
        // rows need ids that are odd, missing or out of order.
        server->enqueue(
            "GET", "/events",
            ChatServerDouble::success({{"events", QJsonDocument::fromJson(events).array()}}));
        QCOMPARE(show(await(client->events(snapshot))), expected);
        QCOMPARE(snapshot->lastEventId, after);
    }

    void heldPollIsAnsweredByPushedEvents() {
        auto task = client->events(snapshot);
        // Waits until the request has reached the server and is held there. If the events were
        // pushed earlier, the poll would be answered straight away and the waiting would go
        // untested.
        QTRY_COMPARE(server->heldPolls(), 1);
        // Whoever owned the snapshot may drop it while the poll waits.
        std::weak_ptr<Snapshot> watched = snapshot;
        // Lets go of the test's own share while the poll is waiting. The weak pointer above can
        // see the snapshot without keeping it alive.
        snapshot.reset();
        // The three get the ids 0, 1 and 2. The heartbeat between them gives no event but takes a
        // number, so the final id is 2 with two events returned.
        server->pushEvents(QJsonArray{
            obj(R"({"type":"typing","op":"start","sender_id":4,"recipients":[4,8]})"),
            obj(R"({"type":"heartbeat"})"),
            obj(R"({"type":"user_status","user_id":4,"status_text":"afk","away":true})"),
        });
        QCOMPARE(show(await(task)),
                 (QStringList{"TypingChanged(4 started true dm true stream 0 \"\" [4,8])",
                              "StatusChanged(4 \"afk\" none none away true)"}));
        // The poll kept it alive and advanced it all the same.
        QCOMPARE(watched.lock()->lastEventId, 2);
    }

    // A message sent with the queue's id and a local id comes back on that
    // queue with the local id, and on the sender's other queues without it,
    // in a batch as alone.
    void ownMessageNamesItsLocalIdOnItsQueue() {
        // A second queue for the same member, standing for another client they have open.
        const auto other = std::make_shared<Snapshot>(await(client->register_()));
        server->on("POST", QStringLiteral("/messages"), ChatServerDouble::success({{"id", 31}}));
        QCOMPARE(await(client->send(ChannelNarrow{12, QString(), QStringLiteral("Hi")},
                                    QStringLiteral("hi"), snapshot->queueId, QStringLiteral("7"))),
                 31);
        // The double builds the event from the recorded request, so the queue id and local id
        // really travelled through send() and weren't written in by the test.
        server->echoSent(server->requestsTo("POST", QStringLiteral("/messages")).last(), 31);
        // Ends before the closing bracket, because show() puts the local id after it. The two
        // comparisons below add their own endings.
        const QString shown =
            QStringLiteral("NewMessage(31 from 8 in 12 \"Hi\" flags [read] mentions false");
        QCOMPARE(show(await(client->events(snapshot))),
                 QStringList{shown + QStringLiteral(") local 7")});
        QCOMPARE(show(await(client->events(other))), QStringList{shown + u')'});
    }

    // One bad event must neither hide the good ones of its batch nor come back.
    void badEventIsSkippedAndLogged() {
        // These get the ids 0 to 3. The message at 1 has flags that are no list, and the reaction
        // at 2 has a user id given as text.
        server->pushEvents(QJsonArray{
            obj(R"({"type":"delete_message","message_id":1})"),
            obj(R"({"type":"message","message":{"id":2,"content":"<p>private words</p>",)"
                R"("flags":"read"}})"),
            obj(R"({"type":"reaction","op":"add","user_id":"4","message_id":2,"emoji_name":"x"})"),
            obj(R"({"type":"delete_message","message_id":3})"),
        });
        const ZendrelEvents events = await(client->events(snapshot));
        QCOMPARE(show(events), (QStringList{"MessagesDeleted([1])", "MessagesDeleted([3])"}));
        // The id goes past the bad events as well. Stopping before them would bring them back with
        // each poll.
        QCOMPARE(snapshot->lastEventId, 3);

        const QString log = AppLog::instance().text();
        const QStringList lines = log.split(u'\n');
        // One line for each event skipped, and none for the good ones.
        QCOMPARE(lines.size(), 2);
        // The line names the type and the id of the event, which is enough to find it without
        // printing its content.
        QVERIFY2(lines[0].contains(QStringLiteral(" warn [zulip] skipped \"message\" event 1: ")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].contains(QStringLiteral(" warn [zulip] skipped \"reaction\" event 2: ")),
                 qPrintable(lines[1]));
        // The content of the broken message must not get into the log.
        QVERIFY(!log.contains(QStringLiteral("private words")));

        // The server saw the bad events acknowledged: the next poll holds fresh ones only.
        auto next = client->events(snapshot);
        // Being held is the proof: had the server still had events after id 3, it would have
        // answered at once.
        QTRY_COMPARE(server->heldPolls(), 1);
        server->pushEvent(obj(R"({"type":"delete_message","message_id":4})"));
        QCOMPARE(show(await(next)), QStringList{"MessagesDeleted([4])"});
        QCOMPARE(server->requestsTo("GET", "/events").last().query.queryItemValue("last_event_id"),
                 QStringLiteral("3"));
    }

    // A list of the wrong kind makes the whole poll fail and leaves the id alone, so the same
    // events can be asked for again. An answer with no "events" at all counts as an empty batch.
    void eventsThatAreNoListFailThePoll() {
        snapshot->lastEventId = 4;
        server->enqueue("GET", "/events", ChatServerDouble::success({{"events", "none"}}));
        QVERIFY_THROWS_EXCEPTION(FormatError, await(client->events(snapshot)));
        QCOMPARE(snapshot->lastEventId, 4);
        server->enqueue("GET", "/events", ChatServerDouble::success());
        QCOMPARE(await(client->events(snapshot)).size(), 0);
    }

    void expiredQueueIsRefused() {
        snapshot->lastEventId = 6;
        auto task = client->events(snapshot);
        QTRY_COMPARE(server->heldPolls(), 1);
        // Expiring the queue ends the held poll with an error, which the catch below examines.
        server->expireQueue();
        try {
            await(task);
            // Reached only if await() returns normally, so a poll that succeeds by mistake can't
            // pass the test.
            QFAIL("an expired queue answered");
        } catch (const ZulipException& e) {
            QCOMPARE(e.code(), QStringLiteral("BAD_EVENT_QUEUE_ID"));
            QCOMPARE(e.status(), 400);
        }
        // A refused poll must not move the id.
        QCOMPARE(snapshot->lastEventId, 6);
        // Polling it again is refused at once; a new registration has a live queue.
        QVERIFY_THROWS_EXCEPTION(ZulipException, await(client->events(snapshot)));
        auto fresh = std::make_shared<Snapshot>(await(client->register_()));
        // The old queue is not revived: the client gets another id and has to poll with the new
        // snapshot.
        QVERIFY(fresh->queueId != snapshot->queueId);
        server->pushEvent(obj(R"({"type":"delete_message","message_id":1})"));
        QCOMPARE(await(client->events(fresh)).size(), 1);
    }

    // --- what the server sends a queue ---

    // Only the types the client registered for reach it, in the shapes its
    // capabilities ask for: the events the state follows arrive because the
    // client asked for them.
    void queueCarriesWhatItsClientAskedFor() {
        // Eight events go in and six come out. The linkifiers are a type the client didn't
        // register for. The muted_topics event is held back although its type is registered, as
        // the client takes user_topic too; the older client below still gets it.
        server->pushEvents(QJsonArray{
            obj(R"({"type":"realm_linkifiers","realm_linkifiers":[]})"),
            obj(R"({"type":"realm_emoji","op":"update","realm_emoji":{}})"),
            obj(R"({"type":"delete_message","message_type":"stream","message_ids":[3,4]})"),
            obj(R"({"type":"typing","op":"start","message_type":"stream","sender_id":4,)"
                R"("stream_id":12,"topic":"Hi"})"),
            obj(R"({"type":"muted_topics","muted_topics":[["General","Hi",17]]})"),
            obj(R"({"type":"user_topic","stream_id":12,"topic_name":"Hi","visibility_policy":1})"),
            obj(R"({"type":"stream","op":"delete","stream_ids":[12]})"),
            obj(R"({"type":"subscription","op":"update","stream_id":13,"property":"pin_to_top",)"
                R"("value":true})"),
        });
        QCOMPARE(show(await(client->events(snapshot))),
                 (QStringList{"RealmEmojiChanged()", "MessagesDeleted([3,4])",
                              "TypingChanged(4 started true dm false stream 12 \"Hi\" [])",
                              "TopicVisibilityChanged(12 \"Hi\" 1)", "SubscriptionsRemoved([12])",
                              "SubscriptionChanged(13 pin_to_top [true])"}));
        // Compared exactly, order included, so a type that the client starts or stops registering
        // for has to be changed here as well.
        QCOMPARE(server->eventTypesOf(snapshot->queueId),
                 (QStringList{"delete_message", "message", "muted_topics", "presence", "reaction",
                              "realm_emoji", "realm_user", "stream", "subscription", "typing",
                              "update_message", "update_message_flags", "user_settings",
                              "user_status", "user_topic"}));
    }

    // A client of bulk deletions hears of them by "message_ids" alone, as a
    // real server tells it, whatever shape the event was pushed in.
    void bulkDeletionCarriesTheListOnly() {
        // The first event has both fields and must lose the single id. The second has just the
        // single id 5 and must arrive as the list [5].
        server->pushEvents(QJsonArray{
            obj(R"({"type":"delete_message","message_type":"stream","message_ids":[3,4],)"
                R"("message_id":3})"),
            obj(R"({"type":"delete_message","message_type":"stream","message_id":5})"),
        });
        QList<QJsonObject> events;
        // Read raw on purpose: the typed event looks the same whichever field the ids came from.
        for (const QJsonValue& e : rawEvents()) events.append(e.toObject());
        QCOMPARE(events.size(), 2);
        for (const QJsonObject& e : events) QVERIFY(!e.contains("message_id"));
        QCOMPARE(events[0].value("message_ids").toArray(), (QJsonArray{3, 4}));
        QCOMPARE(events[1].value("message_ids").toArray(), QJsonArray{5});
    }

    // A client of a server that tells presences in the modern form hears
    // them so, and hears them out whichever form comes.
    void presencesInEitherForm_data() {
        // The rows stand on either side of the limit, one level below it and exactly on it, so a
        // comparison that is off by one shows up.
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("simplified");
        QTest::newRow("older form") << ZulipClient::simplifiedPresenceLevel - 1 << false;
        QTest::newRow("simplified") << ZulipClient::simplifiedPresenceLevel << true;
    }
    void presencesInEitherForm() {
        QFETCH(int, level);
        QFETCH(bool, simplified);
        // Set before registering again, since init has already made a queue at the double's usual
        // level. The new snapshot replaces that one.
        server->setFeatureLevel(level);
        snapshot = std::make_shared<Snapshot>(await(client->register_()));
        // The clock counts milliseconds and presences are in seconds.
        const qint64 now = clock->nowMs() / 1000;
        server->setPresence(4, now - 50, now - 50);
        // Ben comes back: the server tells Ana's queue.
        HttpRecord ping;
        // A request built by hand, as if member 4's own client had reported itself active. It is
        // given to the double directly and doesn't pass through the client under test.
        ping.method = "POST";
        ping.path = QStringLiteral("/api/v1/users/me/presence");
        ping.body = "status=active";
        ping.headers.append(
            QPair<QByteArray, QByteArray>("Content-Type", "application/x-www-form-urlencoded"));
        // Moved before the report, so the new time, now + 200, can't be mistaken for the earlier
        // now - 50.
        clock->advance(200 * 1000);
        server->updatePresence(ping, 4);
        // Pushed in the modern form in both rows. The typed result must be the same, whichever
        // form the server itself uses.
        server->pushEvents(QJsonArray{obj(R"({"type":"presence","presences":{)"
                                          R"("5":{"active_timestamp":7,"idle_timestamp":9},)"
                                          R"("6":{"idle_timestamp":8}}})")});
        // The report came before the pushed event, so it is first in the queue.
        const QJsonObject told = rawEvents().first().toObject();
        QCOMPARE(told.contains("presences"), simplified);
        QCOMPARE(told.contains("user_id"), !simplified);
        // For the older form the report is a single active client, which leaves the idle time at
        // 0. The modern form gives both times, and both are now + 200.
        const qint64 later = now + 200;
        // The older form tells the one client that changed; the modern one all of Ben.
        QCOMPARE(show(await(client->events(snapshot))),
                 (QStringList{QStringLiteral("PresenceChanged(4 active %1 idle %2)")
                                  .arg(later)
                                  .arg(simplified ? later : 0),
                              "PresenceChanged(5 active 7 idle 9; 6 active 0 idle 8)"}));
    }

    // A client that asks for less, and says it can do less, gets less.
    void queueOfAnOlderClient() {
        const QString post = QStringLiteral("POST");
        const QString path = QStringLiteral("/register");
        // Registers by a plain call in place of register_(), with three types and no word of what
        // the client can handle.
        const ZulipParams params{{QStringLiteral("event_types"),
                                  QStringLiteral(R"(["delete_message","typing","muted_topics"])")}};
        const QJsonObject registered = await(client->call(post, path, params));
        // Filled by hand with the queue id alone. The other fields keep their defaults, and
        // events() needs no more than that here.
        auto older = std::make_shared<Snapshot>();
        older->queueId = registered.value("queue_id").toString();
        // Sent to this queue alone, as the last argument says, so the one made in init gets
        // nothing.
        server->pushEvents(
            QJsonArray{
                obj(R"({"type":"delete_message","message_type":"stream","message_ids":[3,4]})"),
                obj(R"({"type":"typing","op":"start","message_type":"stream","sender_id":4,)"
                    R"("stream_id":12,"topic":"Hi"})"),
                obj(R"({"type":"muted_topics","muted_topics":[["General","Hi",17]]})"),
                obj(R"({"type":"user_topic","stream_id":12,"topic_name":"Hi",)"
                    R"("visibility_policy":1})"),
            },
            older->queueId);
        // The bulk deletion is split into one event for each message. Typing in a stream is not
        // told although "typing" was asked for, and user_topic was never asked for.
        QCOMPARE(show(await(client->events(older))),
                 (QStringList{"MessagesDeleted([3])", "MessagesDeleted([4])",
                              "MutedTopicsChanged(General/Hi)"}));
        // The three events that reached the queue took the ids 0 to 2. What was held back used up
        // no numbers.
        QCOMPARE(older->lastEventId, 2);
    }

    // A poll nobody sends events to is answered by a heartbeat after a
    // minute; a queue nobody polls is gone after ten.
    void heartbeatsAndExpiry() {
        // Starts from before the first event, so that the heartbeat's id 0 is seen to move it.
        snapshot->lastEventId = -1;
        auto idle = client->events(snapshot);
        QTRY_COMPARE(server->heldPolls(), 1);
        // Goes to one millisecond before the heartbeat is due, then to the exact moment, which
        // checks the limit from both sides.
        clock->advance(ChatServerDouble::heartbeatMs - 1);
        QVERIFY(!idle.isReady());
        clock->advance(1);
        // The heartbeat ends the poll with an empty list, but its id is taken over: the next line
        // expects 0.
        QCOMPARE(await(idle).size(), 0);
        QCOMPARE(snapshot->lastEventId, 0);

        // Polled again before the ten minutes are up, the queue lives on.
        clock->advance(ChatServerDouble::queueLifetimeMs - 1);
        // Pushed before the poll so that the poll is answered at once. Holding it would need the
        // clock to move again, past the end of the queue's life.
        server->pushEvent(obj(R"({"type":"delete_message","message_type":"private",)"
                              R"("message_id":5})"));
        QCOMPARE(show(await(client->events(snapshot))), QStringList{"MessagesDeleted([5])"});
        QVERIFY(!server->expired());

        // The last poll started the count anew, so a full lifetime has to pass from there before
        // the queue is gone.
        clock->advance(ChatServerDouble::queueLifetimeMs);
        QVERIFY(server->expired());
        try {
            await(client->events(snapshot));
            QFAIL("an expired queue answered");
        } catch (const ZulipException& e) {
            QCOMPARE(e.code(), QStringLiteral("BAD_EVENT_QUEUE_ID"));
        }
    }

    // What the member changes is kept and told to their queues, and the next
    // registration starts from it.
    void topicAndSubscriptionSettingsAreToldAndKept() {
        // The subscription has to exist before the new registration, which then starts a queue for
        // a member who is already in the stream.
        server->addSubscription(12, QStringLiteral("General"), {8});
        snapshot = std::make_shared<Snapshot>(await(client->register_()));
        await(client->setTopicVisibility(12, QStringLiteral("Boss"), TopicVisibility::followed));
        await(client->setNotifyLevel(12, QStringLiteral("muted")));
        // The events follow the order of the two calls. Muting is told twice, as is_muted true and
        // as its opposite in_home_view false, so one call makes two events.
        QCOMPARE(show(await(client->events(snapshot))),
                 (QStringList{"TopicVisibilityChanged(12 \"Boss\" 3)",
                              "SubscriptionChanged(12 is_muted [true])",
                              "SubscriptionChanged(12 in_home_view [false])"}));
        const Snapshot again = await(client->register_());
        // The topic was set as "Boss" and is looked up as "boss": the keys must agree whatever the
        // case of the letters.
        const QSet<QString> followed{ChannelNarrow{12, {}, QStringLiteral("boss")}.key()};
        QCOMPARE(again.followedTopics, followed);
        QCOMPARE(again.levels.value(12), QStringLiteral("muted"));
    }

    // The limit is the server's hold plus ten seconds, so 90 s gives 100000 ms and 20 s gives
    // 30000 ms. When the server doesn't say, the client's own pollTimeoutMs applies.
    void pollTimeOutFollowsTheServersHold_data() {
        QTest::addColumn<std::optional<qint64>>("hold");
        QTest::addColumn<qint64>("limitMs");
        QTest::newRow("not said") << std::optional<qint64>() << ZulipClient::pollTimeoutMs;
        QTest::newRow("90 s held") << std::optional<qint64>(90) << qint64(100000);
        QTest::newRow("20 s held") << std::optional<qint64>(20) << qint64(30000);
    }
    void pollTimeOutFollowsTheServersHold() {
        QFETCH(std::optional<qint64>, hold);
        QFETCH(qint64, limitMs);
        // A server that has gone silent: not even a heartbeat comes.
        server->setHeartbeat(std::nullopt);
        snapshot->lastEventId = 6;
        // Written straight into the snapshot, where the poll looks for it, so the server needn't
        // announce it.
        snapshot->longpollTimeoutSeconds = hold;
        auto task = client->events(snapshot);
        // The request must be under way before the clock moves, or the time might pass before the
        // client has begun to count it.
        QTRY_COMPARE(server->heldPolls(), 1);
        // One millisecond short of the limit the poll must still be waiting, and the next one must
        // end it.
        clock->advance(limitMs - 1);
        QVERIFY(!task.isReady());
        clock->advance(1);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(task));
        // The id stays, so the next poll asks from the same place and nothing is lost.
        QCOMPARE(snapshot->lastEventId, 6);
        // Giving up must also close the request, so the server stops holding it. The check waits
        // because the server notices this a little later than the client.
        QTRY_COMPARE(server->heldPolls(), 0);
    }
};

// Q_OBJECT is used in a .cpp file, so moc's output for the class is included at the very end,
// after the class is complete and outside the namespace.
ZENDREL_TEST_GUILESS_MAIN(TestZulipEvents)

}  // namespace test_zulip_events

#include "test_zulip_events.moc"
