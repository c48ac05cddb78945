/*
 * Turns the client's chat operations into Zulip REST requests and reads what comes back. Each
 * operation builds a list of form parameters, with conversations spelled by narrowSpec or dmIds
 * and several names chosen by the server's feature level. Most go through call, which yields a
 * JSON object; the two message listings use _fetch and hand the raw response to a parser, and
 * upload posts a multipart form of its own. All of them are coroutines, so arguments come by
 * value, and the client may be destroyed during a wait. Code that needs the client afterwards
 * therefore checks a QPointer taken before the wait.
 */
#include "api/zulip.h"

#include "api/answer_reader.h"
#include "data/json_view.h"

#include "data/models.h"
#include "data/text_util.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

namespace zendrel {

namespace {

// Lists travel inside a form parameter as JSON text, so they are written without line breaks or
// padding.
QString compact(const QJsonArray& a) {
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// The ids 5 and 7 become the text [5,7]; an empty list becomes [].
QString idList(const QList<qint64>& ids) {
    QJsonArray a;
    for (qint64 id : ids) a.append(id);
    return compact(a);
}

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString messagePath(qint64 id) {
    return QStringLiteral("/messages/") + QString::number(id);
}

// One filter of a narrow: op("topic", "lunch") gives an object with operator "topic" and operand
// "lunch".
QJsonObject op(const char* name, const QJsonValue& operand) {
    return {{QStringLiteral("operator"), QLatin1StringView(name)},
            {QStringLiteral("operand"), operand}};
}

// Both filters are needed, since a topic name is unique only within its channel.
QJsonArray topicSpec(qint64 streamId, const QString& topic) {
    return {op("stream", streamId), op("topic", topic)};
}

// A template, so the same reading code serves whichever root type the parser hands to the generic
// lambda in messagesFromAnswer.
template <class J>
QList<Message> readMessages(const J& answer) {
    const J listed = answer.at("messages");
    QList<Message> out;
    // An answer without a list counts as no messages. This has to come before the size and the
    // items are asked for.
    if (listed.isNone()) return out;
    out.reserve(listed.size());
    jv::requiredItems(listed, "messages", [&](const J& item) {
        // One entry of the wrong kind fails the whole listing, whereas streamTopics below passes
        // over such entries.
        if (!item.isObject()) throw FormatError(QStringLiteral("a message is not an object"));
        out.append(jv::message(item));
    });
    return out;
}

// The file name inside Content-Disposition, as browsers write it: UTF-8, with
// quote, CR and LF escaped so no name can end the header or add one of its own.
QByteArray dispositionName(const QString& fileName) {
    QByteArray out;
    for (const char c : fileName.toUtf8()) {
        // A name like a"b.txt goes out as a%22b.txt. The switch can work byte by byte because the
        // bytes of a multi-byte UTF-8 character are never equal to an ASCII character.
        switch (c) {
            case '"':
                out += "%22";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Takes the parser from the caller instead of using a member, so it also works once the client
// that asked is gone.
QList<Message> messagesFromAnswer(const HttpResponse& response, JsonParser& parser) {
    return readAnswer(response, parser, [](const auto& root) { return readMessages(root); });
}

// A channel narrow becomes two filters, stream and topic; a direct one becomes a single filter
// holding the ids. A narrow without a channel must have a dm part, as it is dereferenced
// unchecked.
QJsonArray ZulipClient::narrowSpec(const Narrow& narrow) const {
    if (const ChannelNarrow* channel = narrow.channel()) {
        return topicSpec(channel->streamId, channel->topic);
    }
    QJsonArray ids;
    for (qint64 id : dmIds(*narrow.dm())) ids.append(id);
    // The same filter under two names: servers below dmNarrowLevel are asked with the older
    // "pm-with".
    return {op(_atLeast(dmNarrowLevel) ? "dm" : "pm-with", ids)};
}

// An empty id list stands for the conversation with oneself, which the server needs spelled out:
// with own id 12 the result is [12]. While the own id is unknown, the list stays empty.
QList<qint64> ZulipClient::dmIds(const DmNarrow& narrow) const {
    if (!narrow.userIds().isEmpty()) return narrow.userIds();
    if (_myId) return {*_myId};
    return {};
}

// Fetches one page of at most 50 messages, the newest ones or those older than `before`. Passing
// the oldest id already held as `before` therefore steps back through the history.
QCoro::Task<QList<Message>> ZulipClient::messages(Narrow narrow, std::optional<qint64> before) {
    ZulipParams params{
        {QStringLiteral("anchor"), before ? QString::number(*before) : QStringLiteral("newest")},
        {QStringLiteral("num_before"), QStringLiteral("50")},
        {QStringLiteral("num_after"), QStringLiteral("0")},
    };
    // With `before` at 900 the anchor is message 900 itself. Leaving it out keeps it from arriving
    // a second time with the older page.
    if (before) params.append({QStringLiteral("include_anchor"), QStringLiteral("false")});
    params.append({QStringLiteral("narrow"), compact(narrowSpec(narrow))});
    params.append({QStringLiteral("apply_markdown"), QStringLiteral("true")});
    params.append({QStringLiteral("client_gravatar"), QStringLiteral("false")});
    // Taken before the wait, because it becomes null when the client is destroyed, which `this`
    // would not show.
    QPointer<ZulipClient> self(this);
    const HttpResponse answer =
        co_await _fetch(QStringLiteral("GET"), QStringLiteral("/messages"), params);
    JsonParser spare;  // the client may be gone by now
    co_return messagesFromAnswer(answer, self ? *self->_parser : spare);
}

// Each condition given adds filters to one list, and a message must match all of them. With none
// given the narrow is an empty list, which filters nothing. Only the newest 50 matches are
// fetched; there is no paging here.
QCoro::Task<QList<Message>> ZulipClient::find(std::optional<Narrow> narrow,
                                              std::optional<QString> query, bool starred) {
    QJsonArray filters;
    if (starred) filters.append(op("is", QStringLiteral("starred")));
    const QString words = query ? trimWhite(*query) : QString();
    // A query of nothing but white space adds no search filter, just like a missing query.
    if (!words.isEmpty()) filters.append(op("search", words));
    if (narrow) {
        // The entries are copied one by one, since the server expects a flat list of filters: a
        // starred search in a topic yields three entries, not a list within a list.
        for (const QJsonValue& entry : narrowSpec(*narrow)) filters.append(entry);
    }
    const ZulipParams params{
        {QStringLiteral("anchor"), QStringLiteral("newest")},
        {QStringLiteral("num_before"), QStringLiteral("50")},
        {QStringLiteral("num_after"), QStringLiteral("0")},
        {QStringLiteral("narrow"), compact(filters)},
        {QStringLiteral("apply_markdown"), QStringLiteral("true")},
        {QStringLiteral("client_gravatar"), QStringLiteral("false")},
    };
    QPointer<ZulipClient> self(this);
    const HttpResponse answer =
        co_await _fetch(QStringLiteral("GET"), QStringLiteral("/messages"), params);
    JsonParser spare;  // the client may be gone by now
    co_return messagesFromAnswer(answer, self ? *self->_parser : spare);
}

// Sends to a channel topic or a direct conversation and returns the id of the new message. The
// "to" field is a single stream id in the first case and a JSON list of user ids in the second.
QCoro::Task<qint64> ZulipClient::send(Narrow narrow, QString content, QString queueId,
                                      QString localId) {
    ZulipParams params;
    if (const ChannelNarrow* channel = narrow.channel()) {
        params = {
            {QStringLiteral("type"), QStringLiteral("stream")},
            {QStringLiteral("to"), QString::number(channel->streamId)},
            {QStringLiteral("topic"), channel->topic},
            {QStringLiteral("content"), content},
        };
    } else {
        params = {
            {QStringLiteral("type"),
             _atLeast(directLevel) ? QStringLiteral("direct") : QStringLiteral("private")},
            {QStringLiteral("to"), idList(dmIds(*narrow.dm()))},
            {QStringLiteral("content"), content},
        };
    }
    // The two belong together: the server hands the local id back only on the queue named here,
    // where it shows up as the localId of a NewMessage. With either one missing, neither is sent.
    if (!queueId.isEmpty() && !localId.isEmpty()) {
        params.append({QStringLiteral("queue_id"), queueId});
        params.append({QStringLiteral("local_id"), localId});
    }
    const QJsonObject answer =
        co_await call(QStringLiteral("POST"), QStringLiteral("/messages"), params);
    // Read leniently: the message is sent whatever shape its id came in.
    co_return _int(answer.value(QLatin1StringView("id")));
}

// Only the content is sent, so the message keeps its topic and channel.
QCoro::Task<QJsonObject> ZulipClient::edit(qint64 messageId, QString content) {
    const ZulipParams params{{QStringLiteral("content"), content}};
    co_return co_await call(QStringLiteral("PATCH"), messagePath(messageId), params);
}

// The trailing underscore is there because delete is a C++ keyword.
QCoro::Task<QJsonObject> ZulipClient::delete_(qint64 messageId) {
    co_return co_await call(QStringLiteral("DELETE"), messagePath(messageId));
}

// Fetches the Markdown source of a message, as needed for editing, rather than the rendered HTML.
QCoro::Task<QString> ZulipClient::rawContent(qint64 messageId) {
    const ZulipParams params{{QStringLiteral("apply_markdown"), QStringLiteral("false")}};
    const QJsonObject answer = co_await call(QStringLiteral("GET"), messagePath(messageId), params);
    const QJsonValue message = answer.value(QLatin1StringView("message"));
    if (message.isObject()) {
        const QJsonValue content = message.toObject().value(QLatin1StringView("content"));
        // Only a missing content falls through to "raw_content" below; an empty one is a valid
        // result and is returned as it is.
        if (!isNone(content)) co_return textForm(content);
    }
    co_return _str(answer.value(QLatin1StringView("raw_content")));
}

// Adding and removing send the same parameters and differ only in the HTTP method, so a removal
// also has to name the emoji and its type.
QCoro::Task<> ZulipClient::react(qint64 messageId, QString emojiName, QString emojiCode, bool add,
                                 QString reactionType) {
    ZulipParams params{{QStringLiteral("emoji_name"), emojiName}};
    // An empty code is left out altogether, so the server goes by the emoji name.
    if (!emojiCode.isEmpty()) params.append({QStringLiteral("emoji_code"), emojiCode});
    params.append({QStringLiteral("reaction_type"), reactionType});
    // Named before the co_await: GCC 12 destroys a conditional's temporary in it twice.
    const QString method = add ? QStringLiteral("POST") : QStringLiteral("DELETE");
    co_await call(method, messagePath(messageId) + QStringLiteral("/reactions"), params);
}

QCoro::Task<QJsonObject> ZulipClient::star(qint64 messageId, bool on) {
    // The flags endpoint takes a list of messages, so a single id is wrapped: 42 is sent as [42].
    const ZulipParams params{
        {QStringLiteral("messages"), idList({messageId})},
        {QStringLiteral("op"), on ? QStringLiteral("add") : QStringLiteral("remove")},
        {QStringLiteral("flag"), QStringLiteral("starred")},
    };
    co_return co_await call(QStringLiteral("POST"), QStringLiteral("/messages/flags"), params);
}

QCoro::Task<> ZulipClient::markRead(QList<qint64> messageIds) {
    // With nothing to mark, no request is made.
    if (messageIds.isEmpty()) co_return;
    const ZulipParams params{
        {QStringLiteral("messages"), idList(messageIds)},
        {QStringLiteral("op"), QStringLiteral("add")},
        {QStringLiteral("flag"), QStringLiteral("read")},
    };
    co_await call(QStringLiteral("POST"), QStringLiteral("/messages/flags"), params);
}

// Returns the topic names in the order the server lists them.
QCoro::Task<QStringList> ZulipClient::streamTopics(qint64 streamId) {
    const QJsonObject answer =
        co_await call(QStringLiteral("GET"),
                      QStringLiteral("/users/me/%1/topics").arg(QString::number(streamId)));
    QStringList names;
    const QJsonValue listed = answer.value(QLatin1StringView("topics"));
    // A missing list means no topics, while a value that is present goes through requiredList and
    // must be a list.
    const QJsonArray topics = isNone(listed) ? QJsonArray() : requiredList(listed, "topics");
    names.reserve(topics.size());
    for (const QJsonValue& item : topics) {
        // Entries that are not objects are skipped, so the result can be shorter than the list
        // received.
        if (item.isObject())
            names.append(textForm(item.toObject().value(QLatin1StringView("name"))));
    }
    co_return names;
}

QCoro::Task<QList<qint64>> ZulipClient::streamMembers(qint64 streamId) {
    const QJsonObject answer =
        co_await call(QStringLiteral("GET"),
                      QStringLiteral("/streams/%1/members").arg(QString::number(streamId)));
    co_return requiredIntList(answer.value(QLatin1StringView("subscribers")), "subscribers");
}

QCoro::Task<> ZulipClient::muteTopic(qint64 streamId, QString topic, bool mute) {
    const ZulipParams params{
        {QStringLiteral("stream_id"), QString::number(streamId)},
        {QStringLiteral("topic"), topic},
        {QStringLiteral("op"), mute ? QStringLiteral("add") : QStringLiteral("remove")},
    };
    co_await call(QStringLiteral("PATCH"), QStringLiteral("/users/me/subscriptions/muted_topics"),
                  params);
}

QCoro::Task<> ZulipClient::setTopicVisibility(qint64 streamId, QString topic,
                                              TopicVisibility visibility) {
    // On the older path every visibility other than muted is sent as an unmute, so the finer
    // distinctions are lost there.
    if (_featureLevel < userTopicsLevel) {
        // Older servers know only muted or not.
        co_await muteTopic(streamId, std::move(topic), visibility == TopicVisibility::muted);
        co_return;
    }
    // The enum's number goes out unchanged, so the values of TopicVisibility must stay equal to
    // the policy numbers of the Zulip API.
    const ZulipParams params{
        {QStringLiteral("stream_id"), QString::number(streamId)},
        {QStringLiteral("topic"), topic},
        {QStringLiteral("visibility_policy"), QString::number(int(visibility))},
    };
    co_await call(QStringLiteral("POST"), QStringLiteral("/user_topics"), params);
}

// Translates one level into the separate stream settings that Zulip keeps. Any text other than
// "muted" or "mentions" is taken as notifying about everything.
QCoro::Task<> ZulipClient::setNotifyLevel(qint64 streamId, QString level) {
    QList<std::pair<const char*, bool>> properties;
    if (level == QLatin1StringView("muted")) {
        // Only the mute itself is written; the stream's other notification settings keep their
        // values.
        properties = {{"is_muted", true}};
    } else if (level == QLatin1StringView("mentions")) {
        // The mute must be cleared too, or a stream that was muted before would stay so. The last
        // branch does the same, but leaves the wildcard setting alone.
        properties = {{"is_muted", false},
                      {"desktop_notifications", false},
                      {"push_notifications", false},
                      {"wildcard_mentions_notify", true}};
    } else {
        properties = {
            {"is_muted", false}, {"desktop_notifications", true}, {"push_notifications", true}};
    }
    // All the changes go in one request: "mentions" for stream 7 gives four entries, each with
    // stream_id 7.
    QJsonArray data;
    for (const auto& [name, value] : properties) {
        data.append(QJsonObject{{QStringLiteral("stream_id"), streamId},
                                {QStringLiteral("property"), QLatin1StringView(name)},
                                {QStringLiteral("value"), value}});
    }
    const ZulipParams params{{QStringLiteral("subscription_data"), compact(data)}};
    co_await call(QStringLiteral("POST"), QStringLiteral("/users/me/subscriptions/properties"),
                  params);
}

// Finds the id of the newest message in a topic, or none when the topic has no messages.
// deleteTopic uses it to see whether there is anything to delete, renameTopic as the message
// through which to move the topic.
QCoro::Task<std::optional<qint64>> ZulipClient::_newestIn(qint64 streamId, QString topic) {
    const ZulipParams params{
        {QStringLiteral("anchor"), QStringLiteral("newest")},
        {QStringLiteral("num_before"), QStringLiteral("1")},
        {QStringLiteral("num_after"), QStringLiteral("0")},
        {QStringLiteral("narrow"), compact(topicSpec(streamId, topic))},
    };
    const QJsonObject answer =
        co_await call(QStringLiteral("GET"), QStringLiteral("/messages"), params);
    const QJsonValue listed = answer.value(QLatin1StringView("messages"));
    if (isNone(listed)) co_return std::nullopt;
    const QJsonArray items = requiredList(listed, "messages");
    if (items.isEmpty()) co_return std::nullopt;
    const QJsonValue last = items.last();
    if (!last.isObject()) throw FormatError(QStringLiteral("a message is not an object"));
    co_return requiredInt(last.toObject().value(QLatin1StringView("id")), "id");
}

// Repeats the delete request until the server reports that nothing is left, because a large topic
// may take several rounds. A topic without messages ends it before the first request.
QCoro::Task<> ZulipClient::deleteTopic(qint64 streamId, QString topic) {
    QPointer<ZulipClient> self(this);
    const std::optional<qint64> newest = co_await _newestIn(streamId, topic);
    if (!newest) co_return;
    const QString path = QStringLiteral("/streams/%1/delete_topic").arg(streamId);
    const ZulipParams params{{QStringLiteral("topic_name"), topic}};
    for (int attempt = 0; attempt < deleteTopicAttempts; ++attempt) {
        // Signed out meanwhile: the client is gone, and so is the right to go on.
        if (!self) throw NetworkError(QStringLiteral("the request was cancelled"));
        const QJsonObject answer = co_await self->call(QStringLiteral("POST"), path, params);
        const QJsonValue complete = answer.value(QLatin1StringView("complete"));
        // Servers before "complete" said a deletion that ran out of time in
        // the result alone: more messages are left.
        const bool partly = answer.value(QLatin1StringView("result")).toString() ==
                            QLatin1StringView("partially_completed");
        // Another round follows for the result "partially_completed" or for complete set to false.
        // An answer with the result "success" and no "complete" at all counts as finished, so
        // older servers do not cause needless rounds.
        if (!partly && !(complete.isBool() && !complete.toBool())) co_return;
    }
    // Reached when every one of the deleteTopicAttempts rounds left messages over. What those
    // rounds deleted stays deleted, so calling again carries on from there.
    throw ZulipException(
        QStringLiteral("Zulip is still deleting this channel's messages. Try again in a moment."));
}

// Renames by editing the topic of one message and letting "change_all" carry the rest of the topic
// along. Any message of the topic would do as the handle; the newest is the one looked up.
QCoro::Task<> ZulipClient::renameTopic(qint64 streamId, QString oldTopic, QString newTopic) {
    QPointer<ZulipClient> self(this);
    const std::optional<qint64> newest = co_await _newestIn(streamId, oldTopic);
    if (!newest) co_return;
    // The lookup was a wait, so the client has to be checked before call is used on it.
    if (!self) throw NetworkError(QStringLiteral("the request was cancelled"));
    const ZulipParams params{
        {QStringLiteral("topic"), newTopic},
        {QStringLiteral("propagate_mode"), QStringLiteral("change_all")},
        {QStringLiteral("send_notification_to_old_thread"), QStringLiteral("false")},
        {QStringLiteral("send_notification_to_new_thread"), QStringLiteral("false")},
    };
    co_await self->call(QStringLiteral("PATCH"), messagePath(*newest), params);
}

// Tells the server that the user started or stopped typing. Failures are swallowed, so a caller
// can't learn whether the notice arrived.
QCoro::Task<> ZulipClient::typing(Narrow narrow, bool start) {
    // This local hides the helper function op for the rest of the method.
    const QString op = start ? QStringLiteral("start") : QStringLiteral("stop");
    ZulipParams params;
    if (const ChannelNarrow* channel = narrow.channel()) {
        params = {
            {QStringLiteral("op"), op},
            {QStringLiteral("type"), QStringLiteral("stream")},
        };
        // Below typingStreamIdLevel the channel goes in "to" instead, as a list of one: stream 7
        // is sent as [7].
        if (_atLeast(typingStreamIdLevel)) {
            params.append({QStringLiteral("stream_id"), QString::number(channel->streamId)});
        } else {
            params.append({QStringLiteral("to"), idList({channel->streamId})});
        }
        params.append({QStringLiteral("topic"), channel->topic});
    } else {
        // Uses the plain ids instead of dmIds on purpose of the check below: for a conversation
        // with oneself the list is empty, and no notice is sent.
        const QList<qint64>& ids = narrow.dm()->userIds();
        if (ids.isEmpty()) co_return;
        params = {
            {QStringLiteral("op"), op},
            {QStringLiteral("type"),
             _atLeast(directLevel) ? QStringLiteral("direct") : QStringLiteral("private")},
            {QStringLiteral("to"), idList(ids)},
        };
    }
    try {
        co_await call(QStringLiteral("POST"), QStringLiteral("/typing"), params);
    } catch (...) {
        // A lost typing notice is not worth telling anyone about.
    }
}

QCoro::Task<> ZulipClient::editTyping(qint64 messageId, bool start) {
    // Without support for it on the server, this ends quietly and sends nothing.
    if (!hasEditTyping()) co_return;
    const ZulipParams params{
        {QStringLiteral("op"), start ? QStringLiteral("start") : QStringLiteral("stop")}};
    try {
        co_await call(QStringLiteral("POST"), messagePath(messageId) + QStringLiteral("/typing"),
                      params);
    } catch (...) {
        // As a typing notice: best effort.
    }
}

// Text and emoji name are sent even when empty, which clears them on the server. The remaining
// fields are sent only when they have something to say.
QCoro::Task<QJsonObject> ZulipClient::setStatus(std::optional<bool> away, QString emojiCode,
                                                QString emojiName, QString text,
                                                QString reactionType) {
    ZulipParams params{
        {QStringLiteral("status_text"), text},
        {QStringLiteral("emoji_name"), emojiName},
    };
    if (!emojiCode.isEmpty()) params.append({QStringLiteral("emoji_code"), emojiCode});
    // A reaction type describes an emoji, so it goes along only when there is one; an empty type
    // then falls back to "unicode_emoji".
    if (!emojiName.isEmpty()) {
        params.append({QStringLiteral("reaction_type"),
                       reactionType.isEmpty() ? QStringLiteral("unicode_emoji") : reactionType});
    }
    // Not set differs from false: none leaves the field out of the request, false sends the text
    // "false".
    if (away) params.append({QStringLiteral("away"), boolText(*away)});
    co_return co_await call(QStringLiteral("POST"), QStringLiteral("/users/me/status"), params);
}

QCoro::Task<QJsonObject> ZulipClient::pingPresence(bool active, bool newUserInput,
                                                   std::optional<qint64> lastUpdateId) {
    ZulipParams params{
        {QStringLiteral("status"), active ? QStringLiteral("active") : QStringLiteral("idle")},
        {QStringLiteral("new_user_input"), boolText(newUserInput)},
    };
    // The update id needs both a value from the caller and a server that knows the parameter. In
    // every other case the request asks for the slim form instead.
    if (lastUpdateId && _atLeast(presenceUpdateIdLevel)) {
        params.append({QStringLiteral("last_update_id"), QString::number(*lastUpdateId)});
    } else {
        params.append({QStringLiteral("slim_presence"), QStringLiteral("true")});
    }
    co_return co_await call(QStringLiteral("POST"), QStringLiteral("/users/me/presence"), params);
}

QCoro::Task<QString> ZulipClient::upload(QString fileName, QByteArray bytes) {
    // The buffer is left closed here, as the other overload opens any device that is not open yet.
    // It holds the bytes itself, so it can outlive this call's arguments.
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    co_return co_await upload(std::move(fileName), std::move(buffer));
}

// Uploads the content of a device as a multipart form and returns the file's address, relative to
// the server where possible. It takes over the device and throws UploadCancelled when the upload
// is stopped through `progress`.
QCoro::Task<QString> ZulipClient::upload(QString fileName, std::unique_ptr<QIODevice> content,
                                         QPointer<UploadProgress> progress) {
    if (!content) throw ArgumentError(QStringLiteral("nothing to upload"));
    if (!content->isOpen() && !content->open(QIODevice::ReadOnly)) {
        throw ArgumentError(
            QStringLiteral("can't read %1: %2").arg(fileName, content->errorString()));
    }

    QNetworkRequest request = makeRequest(QUrl(_baseUrl + QStringLiteral("/api/v1/user_uploads")));
    // This request does not go through call, so the login headers have to be set by hand.
    const auto headers = authHeaders();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }

    // The form has no owner until the reply adopts it below, so leaving early in between must
    // delete it.
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"file\"; filename=\"" + dispositionName(fileName) + '"');
    part.setRawHeader("Content-Type", "application/octet-stream");
    // The part reads its body from the device as the request goes out.
    QIODevice* body = content.release();
    // The device belongs to the form, and later the form to the reply. Deleting the reply thus
    // frees all three, and the device stays alive for as long as the reply may read from it.
    body->setParent(form);
    part.setBodyDevice(body);
    form->append(part);

    // A cancellation from before the request exists has no reply to abort, so it is caught here
    // and nothing is sent.
    if (progress && progress->cancelled()) {
        delete form;
        throw UploadCancelled();
    }
    QNetworkReply* reply = _http->post(request, form);
    form->setParent(reply);
    if (progress) {
        // With `progress` as the context object, Qt drops the connection when it is destroyed, so
        // the raw pointer in the lambda is not used after that.
        connect(reply, &QNetworkReply::uploadProgress, progress.data(),
                [p = progress.data()](qint64 sent, qint64 total) { p->report(sent, total); });
        // Aborting makes the wait below fail with a NetworkError, which is then turned into
        // UploadCancelled.
        connect(progress.data(), &UploadProgress::cancelRequested, reply, &QNetworkReply::abort);
    }

    // Nothing of this object is touched after the wait: it may be gone by then.
    const QString base = _baseUrl;
    // A reference and not a copy, so the clock itself has to outlive the upload even if the client
    // does not.
    Clock& clock = _clock;
    // Unlike call, the answer's date is not handed to the server clock.
    HttpResponse response;
    try {
        response = co_await awaitReply(clock, reply, uploadTimeoutMs, kSmallAnswerBytes);
    } catch (const NetworkError&) {
        // An abort and a real network failure arrive as the same exception, and only the progress
        // object can tell them apart. It may be gone by now, hence the null check.
        if (progress && progress->cancelled()) throw UploadCancelled();
        throw;
    }
    const QJsonObject answer = _decode(response);
    // The address comes under either of two names; "uri" wins when both are present.
    QJsonValue uri = answer.value(QLatin1StringView("uri"));
    if (isNone(uri)) uri = answer.value(QLatin1StringView("url"));
    QString path = _str(uri);
    // An address that starts with the server's base is cut down to its path, such as
    // /user_uploads/2/a.png. One that is already relative passes unchanged.
    if (path.startsWith(base)) path.remove(0, base.size());
    // Without an address the file is nowhere a message could link to.
    if (path.isEmpty()) throw FormatError(QStringLiteral("the upload answer carries no address"));
    co_return path;
}

}  // namespace zendrel
