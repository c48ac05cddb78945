/*
 * Turns the answers of the chat server's event queue into typed ZendrelEvents. ZulipClient::events
 * sends one poll and hands the answer to eventsFromAnswer, whose readEvents goes through the
 * listed events, moves the last event id and picks a reader by each event's type. Message, flag
 * and presence events are read from the JSON view itself, the rest as Qt objects through eventFrom
 * and the per-type readers. A reader answers nullopt for an event that changes nothing here; a
 * FormatError is logged by readEvents and costs that one event, not the batch. The last event id
 * must survive from poll to poll, as the next request sends it back.
 */
#include "api/zulip_events.h"

#include "api/answer_reader.h"
#include "api/zulip.h"
#include "api/zulip_snapshot.h"
#include "data/app_log.h"
#include "data/errors.h"
#include "data/json_view.h"

#include <QJsonArray>
#include <QPointer>

#include <algorithm>

namespace zendrel {

namespace {

// A missing key gives an Undefined value, which is not the same as a JSON null; statusEvent relies
// on the difference.
QJsonValue at(const QJsonObject& o, const char* key) {
    return o.value(QLatin1StringView(key));
}

// False for a missing value or one of another type too, so callers compare without checking the
// type first.
bool is(const QJsonValue& v, const char* text) {
    return v.isString() && v.toString() == QLatin1StringView(text);
}

// A list that may be missing; present, it must be a list of numbers.
QList<qint64> idsOrEmpty(const QJsonValue& v, const char* field) {
    if (isNone(v)) return {};
    return requiredIntList(v, field);
}

// A JSON null, a number or any other non-string counts as absent here, just as a missing key does.
std::optional<QString> textOrNone(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

QString textOr(const QJsonValue& v, const QString& fallback) {
    return isNone(v) ? fallback : textForm(v);
}

// A "message" event from its "message", "flags" and "local_message_id".
template <class J>
std::optional<ZendrelEvent> messageEvent(const J& inner, const J& flags, const J& localId) {
    // Without a message body there is nothing to build. In a batch the throw ends in readEvents'
    // catch, after the event's id has been counted.
    if (!inner.isObject()) throw FormatError(QStringLiteral("\"message\" is not an object"));
    // The event's own flags are the user's current ones; the copy inside may lag.
    return NewMessage{jv::message(inner, flags.isArray() ? &flags : nullptr),
                      localId.isString() ? localId.sharedString() : QString()};
}

// The messages of a "remove read" event, placed by its "message_details"
// where the server sent them.
MessagesUnread unreadEvent(const QJsonObject& e) {
    const QJsonValue detailsValue = at(e, "message_details");
    const QJsonObject details = detailsValue.isObject() ? detailsValue.toObject() : QJsonObject();
    MessagesUnread out;
    for (qint64 id : idsOrEmpty(at(e, "messages"), "messages")) {
        UnreadMessage m;
        m.id = id;
        // The details are keyed by the message id in decimal text: the entry of message 42 is
        // under "42".
        const QJsonValue d = details.value(QString::number(id));
        if (d.isObject()) {
            const QJsonObject o = d.toObject();
            m.mentioned = flag(at(o, "mentioned"));
            if (is(at(o, "type"), "stream")) {
                const auto stream = optionalInt(at(o, "stream_id"), "stream_id");
                // A channel message whose entry lacks the stream id cannot be placed, so known is
                // not set for it; its mention flag, read above, is kept.
                if (stream) {
                    m.known = true;
                    m.streamId = *stream;
                    m.topic = textOr(at(o, "topic"), QString());
                }
            } else if (is(at(o, "type"), "private")) {
                m.known = true;
                m.isDm = true;
                m.userIds = idsOrEmpty(at(o, "user_ids"), "user_ids");
            }
        }
        // Appended with or without details, so the result has one entry for each id in "messages";
        // known tells which of them could be placed in a conversation.
        out.messages.append(std::move(m));
    }
    return out;
}

std::optional<ZendrelEvent> flagsEvent(const QJsonObject& e) {
    QJsonValue op = at(e, "op");
    // The operation may come under either name; "op" wins when both are there.
    if (isNone(op)) op = at(e, "operation");
    const bool add = is(op, "add");
    const QJsonValue flag = at(e, "flag");
    if (is(flag, "read")) {
        // Whatever is not "add", a missing operation included, is taken as a removal of the read
        // mark.
        if (!add) return unreadEvent(e);
        // Qualified because the local variable flag hides the function of that name.
        return MessagesRead{idsOrEmpty(at(e, "messages"), "messages"), zendrel::flag(at(e, "all"))};
    }
    if (is(flag, "starred")) {
        return FlagChanged{idsOrEmpty(at(e, "messages"), "messages"), QStringLiteral("starred"),
                           add};
    }
    // Changes of flags other than "read" and "starred" are dropped without a log line.
    return std::nullopt;
}

// One event can bring new content, a move to another topic or channel, or both. The two parts are
// read independently, and an event with neither is dropped.
std::optional<ZendrelEvent> editEvent(const QJsonObject& e) {
    MessageEdited edit;
    edit.messageId = requiredInt(at(e, "message_id"), "message_id");
    const QJsonValue content = at(e, "rendered_content");
    if (content.isString()) edit.renderedContent = content.toString();
    edit.editTimestamp = optionalInt(at(e, "edit_timestamp"), "edit_timestamp");
    edit.renderingOnly = flag(at(e, "rendering_only"));

    // A move names the topic the messages left; the new topic and channel only
    // when they changed.
    const QJsonValue fromTopic = at(e, "orig_subject");
    const auto toStream = optionalInt(at(e, "new_stream_id"), "new_stream_id");
    const QJsonValue toTopic = at(e, "subject");
    const auto fromStream = optionalInt(at(e, "stream_id"), "stream_id");
    // A move needs the old channel, the old topic and at least one new place; whichever half is
    // missing stays as it was. From channel 5, topic "a": a "subject" of "b" alone gives channel
    // 5, topic "b"; a "new_stream_id" of 7 alone gives channel 7, topic "a".
    if (fromStream && fromTopic.isString() && (toStream || toTopic.isString())) {
        edit.movedIds = idsOrEmpty(at(e, "message_ids"), "message_ids");
        // A non-empty movedIds is what marks the edit as a move in the check below, so a move that
        // lists no ids must at least name the edited message itself.
        if (edit.movedIds.isEmpty()) edit.movedIds.append(edit.messageId);
        edit.fromStreamId = *fromStream;
        edit.fromTopic = fromTopic.toString();
        edit.toStreamId = toStream.value_or(*fromStream);
        edit.toTopic = toTopic.isString() ? toTopic.toString() : edit.fromTopic;
        edit.propagateMode = _str(at(e, "propagate_mode"));
    }
    if (!edit.renderedContent && edit.movedIds.isEmpty()) return std::nullopt;
    // Only with new content can a mention come or go.
    const QJsonValue flags = at(e, "flags");
    if (edit.renderedContent && !edit.renderingOnly && flags.isArray()) {
        QStringList names;
        for (const QJsonValue& f : flags.toArray()) names.append(_str(f));
        edit.flags = names;
    }
    return edit;
}

// The simplified form: the modern presence of each user who changed, in id order.
std::optional<ZendrelEvent> simplifiedPresenceEvent(const QJsonObject& e) {
    const QHash<qint64, Presence> read = presencesFrom(e);
    if (read.isEmpty()) return std::nullopt;
    PresenceChanged changed;
    changed.presences.reserve(read.size());
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        changed.presences.append({it.key(), *it});
    // The entries come out of a QHash, whose order is unspecified and can differ between runs;
    // sorting by user id makes the result repeatable.
    std::sort(changed.presences.begin(), changed.presences.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return changed;
}

// The presence of "presences" tells the two forms apart. The older form names one user and holds
// an entry for each of their clients, which are folded into one active and one idle time.
// presenceEventOf does the same over a view, so a change to the folding belongs in both.
std::optional<ZendrelEvent> presenceEvent(const QJsonObject& e) {
    if (e.contains(QLatin1StringView("presences"))) return simplifiedPresenceEvent(e);
    const auto userId = optionalInt(at(e, "user_id"), "user_id");
    if (!userId) return std::nullopt;
    Presence presence;
    const QJsonValue byClient = at(e, "presence");
    if (byClient.isObject()) {
        const QJsonObject clients = byClient.toObject();
        for (auto it = clients.constBegin(); it != clients.constEnd(); ++it) {
            if (!it.value().isObject()) continue;
            const QJsonObject p = it.value().toObject();
            const qint64 time = optionalInt(at(p, "timestamp"), "timestamp").value_or(0);
            // Any status but "active" counts towards the idle time, and the newest time wins in
            // each slot. Clients active at 100, active at 90 and idle at 130 give an active time
            // of 100 and an idle time of 130.
            qint64& slot =
                is(at(p, "status"), "active") ? presence.activeTimestamp : presence.idleTimestamp;
            slot = std::max(slot, time);
        }
    }
    return PresenceChanged{*userId, presence};
}

std::optional<ZendrelEvent> statusEvent(const QJsonObject& e) {
    StatusChanged changed;
    changed.userId = requiredInt(at(e, "user_id"), "user_id");
    // A missing key answers none, meaning unchanged, while an empty text is a value of its own and
    // overwrites the stored one in StatusChanged::over.
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QJsonValue v = at(e, key);
        if (v.isUndefined()) return std::nullopt;
        return _str(v);
    };
    changed.text = text("status_text");
    changed.emojiName = text("emoji_name");
    changed.emojiCode = text("emoji_code");
    changed.reactionType = text("reaction_type");
    const QJsonValue away = at(e, "away");
    if (!away.isUndefined()) changed.away = flag(away);
    return changed;
}

// Covers a person added, removed or updated. An event with another operation, without a "person"
// object or without a numeric user id is dropped quietly rather than reported as unreadable.
std::optional<ZendrelEvent> userEvent(const QJsonObject& e) {
    const QJsonValue op = at(e, "op");
    const bool added = is(op, "add");
    const bool removed = is(op, "remove");
    if (!added && !removed && !is(op, "update")) return std::nullopt;
    const QJsonValue personValue = at(e, "person");
    if (!personValue.isObject()) return std::nullopt;
    const QJsonObject person = personValue.toObject();
    const QJsonValue userId = at(person, "user_id");
    if (!userId.isDouble()) return std::nullopt;
    // Older servers remove a deactivated user; newer ones, and any server for
    // someone a guest can no longer see, say so with "is_active" or "remove".
    if (removed) {
        // Just the id and the inactive state are filled in: whatever else a removal says about the
        // person is not passed on.
        UserChanged gone;
        gone.userId = requiredInt(userId, "user_id");
        gone.isActive = false;
        return gone;
    }
    const QJsonValue bot = at(person, "is_bot");
    // An address change names the new address "new_email".
    std::optional<QString> email = textOrNone(at(person, "new_email"));
    if (!email) email = textOrNone(at(person, "email"));
    // An update passes "is_active" on as it stands. For an added person just false is passed on,
    // so true and a missing field look the same to the receiver, which has the added mark to go
    // by.
    const QJsonValue active = at(person, "is_active");
    UserChanged changed{requiredInt(userId, "user_id"), textOrNone(at(person, "full_name")),
                        textOrNone(at(person, "avatar_url")), std::move(email),
                        bot.isBool() ? std::optional<bool>(bot.toBool()) : std::nullopt, added,
                        // A new user is active unless the event says otherwise.
                        active.isBool() && (!added || !active.toBool())
                            ? std::optional<bool>(active.toBool())
                            : std::nullopt};
    return changed;
}

// The "stream_id" of each object of a list of streams that may be missing.
QList<qint64> streamIdsOf(const QJsonObject& e, const char* field) {
    QList<qint64> ids;
    const QJsonValue listed = at(e, field);
    if (isNone(listed)) return ids;
    // Items that are not objects are passed over, but an object has to carry its "stream_id".
    for (const QJsonValue& item : requiredList(listed, field)) {
        if (item.isObject()) ids.append(requiredInt(at(item.toObject(), "stream_id"), "stream_id"));
    }
    return ids;
}

std::optional<ZendrelEvent> subscriptionEvent(const QJsonObject& e) {
    const QJsonValue op = at(e, "op");
    // These two tell of subscribers joining or leaving channels, not of the member's own list, and
    // so carry ids alone; the operations below change the member's own subscriptions.
    if (is(op, "peer_add") || is(op, "peer_remove")) {
        return SubscribersChanged{idsOrEmpty(at(e, "stream_ids"), "stream_ids"),
                                  idsOrEmpty(at(e, "user_ids"), "user_ids"), is(op, "peer_add")};
    }
    if (is(op, "add")) {
        SubscriptionsAdded added;
        const QJsonValue listed = at(e, "subscriptions");
        if (!isNone(listed)) {
            for (const QJsonValue& item : requiredList(listed, "subscriptions")) {
                if (item.isObject()) added.subscriptions.append(subscriptionFrom(item.toObject()));
            }
        }
        return added;
    }
    if (is(op, "remove")) return SubscriptionsRemoved{streamIdsOf(e, "subscriptions")};
    if (is(op, "update")) {
        // The value goes on as raw JSON, because its type depends on the property named beside it.
        return SubscriptionChanged{requiredInt(at(e, "stream_id"), "stream_id"),
                                   _str(at(e, "property")), at(e, "value")};
    }
    return std::nullopt;
}

std::optional<ZendrelEvent> streamEvent(const QJsonObject& e) {
    const QJsonValue op = at(e, "op");
    // A deleted channel is reported as a removed subscription, so receivers have a single case for
    // a channel that goes away.
    if (is(op, "delete")) {
        // Newer servers list the ids; older ones only the streams.
        const QJsonValue ids = at(e, "stream_ids");
        if (ids.isArray()) return SubscriptionsRemoved{requiredIntList(ids, "stream_ids")};
        return SubscriptionsRemoved{streamIdsOf(e, "streams")};
    }
    if (is(op, "update")) {
        return StreamChanged{requiredInt(at(e, "stream_id"), "stream_id"), _str(at(e, "property")),
                             at(e, "value")};
    }
    // A new stream is not the member's until a subscription says so.
    return std::nullopt;
}

std::optional<ZendrelEvent> userTopicEvent(const QJsonObject& e) {
    // The range is checked before the cast to TopicVisibility, since the cast itself checks
    // nothing. A policy of 4 is dropped; 0 to 3 go through.
    const qint64 policy = requiredInt(at(e, "visibility_policy"), "visibility_policy");
    // A policy of a newer server than this client knows changes nothing here.
    if (policy < 0 || policy > 3) return std::nullopt;
    return TopicVisibilityChanged{requiredInt(at(e, "stream_id"), "stream_id"),
                                  textForm(at(e, "topic_name")), TopicVisibility(policy)};
}

std::optional<ZendrelEvent> reactionEvent(const QJsonObject& e) {
    QJsonValue userId = at(e, "user_id");
    // The reacting user is named by "user_id" or inside a "user" object. With no such object
    // either, the id becomes 0 and the reaction is still passed on.
    if (isNone(userId)) {
        const QJsonValue user = at(e, "user");
        userId = user.isObject() ? at(user.toObject(), "user_id") : QJsonValue(0);
    }
    Reaction reaction;
    reaction.userId = requiredInt(userId, "user_id");
    reaction.emojiName = textForm(at(e, "emoji_name"));
    reaction.emojiCode = textOr(at(e, "emoji_code"), QString());
    reaction.reactionType = textOr(at(e, "reaction_type"), QStringLiteral("unicode_emoji"));
    return ReactionChanged{requiredInt(at(e, "message_id"), "message_id"), std::move(reaction),
                           is(at(e, "op"), "add")};
}

std::optional<ZendrelEvent> typingEvent(const QJsonObject& e) {
    const QJsonValue sender = at(e, "sender");
    // The sender is either an object with a "user_id" or a bare "sender_id"; one of the two has to
    // be there, or the event cannot be read.
    const qint64 userId = sender.isObject()
                              ? requiredInt(at(sender.toObject(), "user_id"), "sender.user_id")
                              : requiredInt(at(e, "sender_id"), "sender_id");
    // Direct is the default, and the result below treats every type but "stream" as direct, so
    // "private" and "direct" come out alike. Without a channel the stream id is 0 and the topic
    // empty.
    const QString type = textOr(at(e, "message_type"), QStringLiteral("direct"));
    QList<qint64> recipients;
    const QJsonValue listed = at(e, "recipients");
    if (!isNone(listed)) {
        const QJsonArray items = requiredList(listed, "recipients");
        recipients.reserve(items.size());
        for (const QJsonValue& item : items) {
            // Recipients may be listed as objects or as plain ids; both end up as ids, in the
            // order given.
            recipients.append(item.isObject()
                                  ? requiredInt(at(item.toObject(), "user_id"), "recipients")
                                  : requiredInt(item, "recipients"));
        }
    }
    return TypingChanged{userId,
                         is(at(e, "op"), "start"),
                         type != QLatin1StringView("stream"),
                         optionalInt(at(e, "stream_id"), "stream_id").value_or(0),
                         textOr(at(e, "topic"), QString()),
                         std::move(recipients)};
}

// A missing "muted_topics" still gives an event, with an empty list, rather than none.
std::optional<ZendrelEvent> mutedTopicsEvent(const QJsonObject& e) {
    MutedTopicsChanged changed;
    const QJsonValue listed = at(e, "muted_topics");
    if (!isNone(listed)) {
        for (const QJsonValue& item : requiredList(listed, "muted_topics")) {
            if (!item.isArray()) continue;
            const QJsonArray pair = item.toArray();
            // The first two elements are read as texts and further ones ignored; a shorter item
            // has no topic to name and is skipped.
            if (pair.size() < 2) continue;
            changed.topics.append({textForm(pair.at(0)), textForm(pair.at(1))});
        }
    }
    return changed;
}

std::optional<ZendrelEvent> deleteEvent(const QJsonObject& e) {
    const QJsonValue many = at(e, "message_ids");
    // A bulk deletion lists "message_ids", a single one names "message_id"; both give a list, so
    // receivers need not tell them apart.
    if (many.isArray()) return MessagesDeleted{requiredIntList(many, "message_ids")};
    return MessagesDeleted{{requiredInt(at(e, "message_id"), "message_id")}};
}

// Enough to find the event again on the server side; never its content.
QString describe(const QJsonObject& e) {
    const QJsonValue id = at(e, "id");
    // Gives, for example, "reaction" event 17. Both texts go into one arg() call, which fills the
    // places in a single pass: a type that itself contains "%2" is not expanded again.
    return QStringLiteral("\"%1\" event %2")
        .arg(isNone(at(e, "type")) ? QStringLiteral("untyped") : textForm(at(e, "type")),
             isNone(id) ? QStringLiteral("without id") : textForm(id));
}

}  // namespace

// Works on its own copy and returns the merged status, so the caller has to store the result. A
// change that carries just a text keeps the stored emoji and away state.
UserStatus StatusChanged::over(UserStatus stored) const {
    if (text) stored.text = *text;
    if (emojiName) stored.emojiName = *emojiName;
    if (emojiCode) stored.emojiCode = *emojiCode;
    if (reactionType) stored.reactionType = *reactionType;
    if (away) stored.away = *away;
    return stored;
}

std::optional<ZendrelEvent> eventFrom(const QJsonObject& event) {
    const QString type = _str(at(event, "type"));
    if (type == QLatin1StringView("message")) {
        // Wrapped in the Qt view so that messages go through the same template here as in a batch.
        const QtJsonView e(event);
        return messageEvent(e.at("message"), e.at("flags"), e.at("local_message_id"));
    }
    // readEvents handles message, flag and presence events before it would come here, so these
    // branches serve direct calls of eventFrom. flagsEvent and flagsEventOf must be changed
    // together, or the same event would read differently by its route.
    if (type == QLatin1StringView("update_message_flags")) return flagsEvent(event);
    if (type == QLatin1StringView("update_message")) return editEvent(event);
    if (type == QLatin1StringView("presence")) return presenceEvent(event);
    if (type == QLatin1StringView("user_status")) return statusEvent(event);
    if (type == QLatin1StringView("realm_user")) return userEvent(event);
    if (type == QLatin1StringView("subscription")) return subscriptionEvent(event);
    if (type == QLatin1StringView("stream")) return streamEvent(event);
    if (type == QLatin1StringView("user_topic")) return userTopicEvent(event);
    if (type == QLatin1StringView("reaction")) return reactionEvent(event);
    if (type == QLatin1StringView("typing")) return typingEvent(event);
    if (type == QLatin1StringView("muted_topics")) return mutedTopicsEvent(event);
    if (type == QLatin1StringView("delete_message")) return deleteEvent(event);
    if (type == QLatin1StringView("realm_emoji") && is(at(event, "op"), "update")) {
        const QJsonValue all = at(event, "realm_emoji");
        if (!all.isObject()) return std::nullopt;
        return RealmEmojiChanged{realmEmojiFrom(all.toObject())};
    }
    if (type == QLatin1StringView("user_settings") && is(at(event, "op"), "update")) {
        const QJsonValue property = at(event, "property");
        if (!property.isString()) return std::nullopt;
        return UserSettingChanged{property.toString(), at(event, "value")};
    }
    // A type not named above is no error: it gives no event and no log line.
    return std::nullopt;
}

namespace {

template <class J>
bool isText(const J& v, const char* text) {
    return v.isText(QLatin1StringView(text));
}

template <class J>
QList<qint64> idsOrEmptyOf(const J& v, const char* field) {
    if (v.isNone()) return {};
    return jv::requiredIntList(v, field);
}

// flagsEvent over either view: read marks are most of a busy batch's rest.
template <class J>
std::optional<ZendrelEvent> flagsEventOf(const J& e) {
    // The names bound on the next line take their values in the order of these keys, so the two
    // lists have to be changed together.
    static constexpr JsonKeys keys{"op", "operation", "flag", "messages", "all"};
    const auto [op, operation, flag, messages, all] = e.members(keys);
    const bool add = isText(op.isNone() ? operation : op, "add");
    if (isText(flag, "read")) {
        // unreadEvent looks up "message_details" in a Qt object, so this form is converted first;
        // the added marks below are read without that conversion.
        if (!add) return unreadEvent(e.object());
        return MessagesRead{idsOrEmptyOf(messages, "messages"), jv::flag(all)};
    }
    if (isText(flag, "starred")) {
        return FlagChanged{idsOrEmptyOf(messages, "messages"), QStringLiteral("starred"), add};
    }
    return std::nullopt;
}

// presenceEvent over either view.
template <class J>
std::optional<ZendrelEvent> presenceEventOf(const J& e) {
    // The simplified form is small and rare: read through Qt's object.
    if (!e.at("presences").isNone()) return presenceEvent(e.object());
    const auto userId = jv::optionalInt(e.at("user_id"), "user_id");
    if (!userId) return std::nullopt;
    Presence presence;
    const J byClient = e.at("presence");
    if (byClient.isObject()) {
        // Qt's reader keeps the last of a repeated client, never having seen
        // the first: repeats are found before any entry is read.
        if (byClient.repeatsKey()) byClient.ambiguous();
        byClient.forEachValue([&](const J& p) {
            if (!p.isObject()) return;
            const qint64 time = jv::optionalInt(p.at("timestamp"), "timestamp").value_or(0);
            qint64& slot = isText(p.at("status"), "active") ? presence.activeTimestamp
                                                            : presence.idleTimestamp;
            slot = std::max(slot, time);
        });
    }
    // Sent even when no client entry could be read, as long as the user is known.
    return PresenceChanged{*userId, presence};
}

// Message events, the bulk of a busy batch, are read from the view itself;
// the small rest through Qt's object.
template <class J>
ZendrelEvents readEvents(const J& answer, qint64& lastEventId) {
    // An answer without "events" is an empty batch and leaves the id where it was.
    const J listed = answer.at("events");
    if (listed.isNone()) return {};
    ZendrelEvents batch;
    batch.reserve(listed.size());
    jv::requiredItems(listed, "events", [&](const J& event) {
        if (!event.isObject()) return;
        try {
            // Every event moves the id, also those the client skips (heartbeats)
            // and those it cannot read: the server keeps what is not acknowledged.
            static constexpr JsonKeys keys{"id", "type", "message", "flags", "local_message_id"};
            const auto [idField, type, message, flags, localId] = event.members(keys);
            const qint64 id = jv::optionalInt(idField, "id").value_or(lastEventId);
            // The id moves before the event is read, so a FormatError from a reader below finds it
            // already counted; otherwise an unreadable event would come back with every poll. It
            // moves forward only: from 17, ids 18 and 19 give 19, and a stray 12 changes nothing.
            // An event without an id keeps the current one.
            if (id > lastEventId) lastEventId = id;
            // The three types with readers over the view come first, so the conversion to a Qt
            // object is paid for just by the types left over.
            auto typed =
                type.isText(QLatin1StringView("message")) ? messageEvent(message, flags, localId)
                : type.isText(QLatin1StringView("update_message_flags")) ? flagsEventOf(event)
                : type.isText(QLatin1StringView("presence"))             ? presenceEventOf(event)
                                                             : eventFrom(event.object());
            if (typed) batch.append(std::move(*typed));
        } catch (const FormatError& e) {
            // One bad event must not hide the good ones around it.
            logWarn(QStringLiteral("zulip"),
                    QStringLiteral("skipped %1: %2").arg(describe(event.object()), e.message()));
        }
    });
    return batch;
}

}  // namespace

// For an answer already decoded by Qt. lastEventId goes in as the current position and comes back
// moved past the events read.
ZendrelEvents eventsFrom(const QJsonObject& answer, qint64& lastEventId) {
    return readEvents(QtJsonView(answer), lastEventId);
}

ZendrelEvents eventsFromAnswer(const HttpResponse& response, qint64& lastEventId,
                               JsonParser& parser) {
    // The id moves only with a read that counts: a fast read given up for Qt's starts again.
    return readAnswer(response, parser, [&lastEventId](const auto& root) {
        // Counts on a copy: started from 10 and given up at 20, the read begins again from 10. An
        // exception on the way skips the assignment below, so the caller's id is untouched as
        // well.
        qint64 last = lastEventId;
        ZendrelEvents batch = readEvents(root, last);
        lastEventId = last;
        return batch;
    });
}

// Sends one poll and reads its answer. A snapshot with a long-poll time of 90 seconds is waited on
// for (90 + 10) * 1000 = 100000 ms, one without such a time for pollTimeoutMs.
QCoro::Task<ZendrelEvents> ZulipClient::events(std::shared_ptr<Snapshot> snapshot) {
    if (!snapshot) throw ArgumentError(QStringLiteral("no event queue to poll"));
    // The position is taken from the snapshot here and moved after the answer is read, so the next
    // poll has to wait for this one to finish, or it would ask from the same id again.
    const ZulipParams params{
        {QStringLiteral("queue_id"), snapshot->queueId},
        {QStringLiteral("last_event_id"), QString::number(snapshot->lastEventId)},
    };
    // Waits a little longer than the server holds the poll, so its heartbeat wins.
    const qint64 timeoutMs = snapshot->longpollTimeoutSeconds
                                 ? (*snapshot->longpollTimeoutSeconds + 10) * 1000
                                 : pollTimeoutMs;
    // The client can be destroyed while the poll is suspended. The QPointer turns null then, so
    // after the co_await members are reached through self and not through this.
    QPointer<ZulipClient> self(this);
    HttpResponse answer;
    try {
        // Failures other than AnswerTooLong pass straight to the caller before any event is read,
        // so the same poll can be repeated without losing events.
        answer = co_await _fetch(QStringLiteral("GET"), QStringLiteral("/events"), params,
                                 timeoutMs, kEventsAnswerBytes);
    } catch (const AnswerTooLong& e) {
        // Asked again, the queue would answer the same: it is as good as gone,
        // and a new one (with the state as it is now) misses nothing.
        logWarn(QStringLiteral("zulip"),
                QStringLiteral("refused the events: %1; the queue is given up").arg(e.message()));
        // The shift by 20 turns bytes into whole MiB: 67108864 gives 64. The status stays none
        // because the client refuses here, not the server, and the code lets callers handle this
        // like an expired queue.
        throw QueueOverflow(QStringLiteral("The chat server sent more changes at once than "
                                           "Zendrel takes (%1 MiB).")
                                .arg(kEventsAnswerBytes >> 20),
                            std::nullopt, QStringLiteral("BAD_EVENT_QUEUE_ID"));
    }
    // The snapshot is shared, so it is still there even when its owner moved on;
    // the client may not be.
    JsonParser spare;
    // The client's own parser is used while the client lives, the local one after that, so an
    // answer that arrives late is still read and the snapshot still moves on.
    co_return eventsFromAnswer(answer, snapshot->lastEventId, self ? *self->_parser : spare);
}

}  // namespace zendrel
