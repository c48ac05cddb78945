// The chat event loop and the application of its events; who is typing,
// presence, status and names.
#include "state/app_state.h"

#include "api/zulip.h"
#include "data/app_log.h"
#include "data/server_clock.h"
#include "data/text_util.h"
#include "voice/call_links.h"

#include <algorithm>
#include <cstdlib>

namespace zendrel {

namespace {

constexpr qint64 firstWaitSeconds = 2;
constexpr qint64 longestWaitSeconds = 30;
constexpr qint64 inviteMaxAgeSeconds = 60;

const QString someone = QStringLiteral("Someone");
const QString expiredQueue = QStringLiteral("BAD_EVENT_QUEUE_ID");

qint64 nextWait(qint64 seconds) {
    return seconds >= longestWaitSeconds ? longestWaitSeconds : 2 * seconds;
}

// The failure's chat-server code; none for other failures, empty for a chat
// failure without one.
std::optional<QString> chatCode(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ZulipException& e) {
        return e.code().value_or(QString());
    } catch (...) {
        return std::nullopt;
    }
}

// Whether the failure is a queue given up for an answer longer than the client takes.
bool overflowed(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const QueueOverflow&) {
        return true;
    } catch (...) {
        return false;
    }
}

// How long to wait after a failure: the back-off, or longer where the server
// asked for a longer wait.
qint64 waitAfter(const std::exception_ptr& failure, qint64 backOffSeconds) {
    qint64 ms = backOffSeconds * 1000;
    try {
        std::rethrow_exception(failure);
    } catch (const ZulipException& e) {
        if (e.retryAfterMs()) ms = std::max(ms, *e.retryAfterMs());
    } catch (...) {
    }
    return ms;
}

void removeTopic(QStringList& topics, const QString& topic) {
    topics.removeIf([&](const QString& t) { return t.compare(topic, Qt::CaseInsensitive) == 0; });
}

// Does a built-in server show this stream, as its own or a mapped one?
bool showsStream(const ServerDef& server, const QString& streamName) {
    if (server.stream.compare(streamName, Qt::CaseInsensitive) == 0) return true;
    for (auto it = server.streams.cbegin(); it != server.streams.cend(); ++it) {
        if (it.value().compare(streamName, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

bool hasTopic(const QStringList& topics, const QString& topic) {
    return std::any_of(topics.cbegin(), topics.cend(), [&](const QString& t) {
        return t.compare(topic, Qt::CaseInsensitive) == 0;
    });
}

// The name of one stream by id, for a narrow's display: the state's names by
// id, kept while the table stays; for a snapshot no longer the state's, the
// map is turned around only for the stream asked for.
QHash<qint64, QString> nameOfStream(const AppState& state, const Snapshot& s, qint64 streamId) {
    if (&s == state.snapshot.get()) return state.streamNames();
    QHash<qint64, QString> names;
    for (auto it = s.streamIds.cbegin(); it != s.streamIds.cend(); ++it) {
        if (it.value() == streamId) {
            names.insert(streamId, it.key());
            break;
        }
    }
    return names;
}

}  // namespace

// ---- The follow loop ------------------------------------------------------------------

QCoro::Task<> AppState::_follow(int g) {
    const Guard guard(*this, g);
    qint64 wait = firstWaitSeconds;
    // The queue expired and no new one could be registered yet.
    bool registerAgain = false;
    while (guard.current()) {
        if (registerAgain) {
            logInfo(QStringLiteral("zulip"),
                    QStringLiteral("event queue expired: registering again"));
            std::shared_ptr<Snapshot> fresh;
            std::exception_ptr failure;
            try {
                fresh = std::make_shared<Snapshot>(co_await backend.start());
            } catch (...) {
                failure = std::current_exception();
            }
            if (!guard.current()) co_return;
            if (fresh) {
                registerAgain = false;
                snapshot = fresh;
                membersFailed.clear();
                // Events missed meanwhile are not replayed: the caches start afresh,
                // and pages asked for before are not kept.
                _dropCaches();
                // Told before the reload tells its own start, which names only the messages.
                notify(aspect::all);
                if (narrow) {
                    const Narrow open = *narrow;
                    load(open);
                }
                // Topics the expired queue would have told of are asked for again.
                for (const ServerDef& s : visibleServers()) loadTopics(s);
                continue;
            }
            if (refusesCredentials(failure)) {
                co_await _credentialsRefused(failure);
                co_return;
            }
            _logFailed(QStringLiteral("zulip"), QStringLiteral("registering again"));
            // A server that keeps refusing is asked less and less often.
            co_await clock.sleep(waitAfter(failure, wait));
            wait = nextWait(wait);
            continue;
        }

        const std::shared_ptr<Snapshot> polled = snapshot;
        ZendrelEvents batch;
        std::exception_ptr failure;
        try {
            batch = co_await backend.events(polled);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard.current()) co_return;

        if (!failure) {
            if (!batch.isEmpty()) {
                // Whatever the events start (a moved topic reopens) tells once, with the batch.
                const Hold hold(*this);
                for (const ZendrelEvent& event : std::as_const(batch)) apply(event);
            }
            wait = firstWaitSeconds;
            continue;
        }

        const std::optional<QString> code = chatCode(failure);
        if (code == expiredQueue) {
            registerAgain = true;
            // A queue given up for an answer too long may well be as long
            // again: its new one is asked for after the back-off of a failed
            // poll, which grows while no poll succeeds.
            if (overflowed(failure)) {
                co_await clock.sleep(waitAfter(failure, wait));
                wait = nextWait(wait);
            }
            continue;
        }
        // A regenerated key or a deactivated account never comes back by asking again.
        if (refusesCredentials(failure)) {
            co_await _credentialsRefused(failure);
            co_return;
        }

        const qint64 waitMs = waitAfter(failure, wait);
        if (!code) {
            logWarn(QStringLiteral("zulip"), QStringLiteral("events failed: %1; retrying in %2 s")
                                                 .arg(friendlyError(failure))
                                                 .arg(waitMs / 1000));
        }
        co_await clock.sleep(waitMs);
        wait = nextWait(wait);
    }
}

// ---- Applying events ------------------------------------------------------------------

// One visitor per event kind, with the state's private members at hand.
struct ChatEventApplier {
    AppState& state;
    Snapshot& snap;

    void operator()(const NewMessage& event) const {
        const Message& m = event.message;
        const qint64 me = snap.me.userId;
        if (!snap.users.contains(m.senderId) && !m.senderName.isEmpty()) {
            state.touch(aspect::people);
            snap.users.insert(
                m.senderId, UserInfo{m.senderId, m.senderName, m.avatarUrl, m.senderEmail, false});
        }
        const Narrow where = m.narrowFor(
            me, m.isDm ? QHash<qint64, QString>() : nameOfStream(state, snap, m.streamId));
        const QString key = where.key();
        // One of mine, sent from here: its send landed, answered or not.
        if (!event.localId.isEmpty() && m.senderId == me)
            state._sentMessageArrived(event.localId, key);

        if (!m.isDm) {
            heardTopic(m.streamId, m.topic);
            QStringList& names = state.topics[m.streamId];
            if (!hasTopic(names, m.topic)) {
                names.prepend(m.topic);
                // Busy streams no server shows get new topics all the time: only
                // a server's own stream lists them as channels.
                if (listsTopics(m.streamId)) state.touch(aspect::channels);
            }
        }
        forgetTyper(key, m.senderId);

        // A conversation nobody has open or cached changes nothing that is shown
        // of messages; its count is the unread aspect's.
        const auto cached = state.messages.find(key);
        if (cached != state.messages.end()) {
            // Ids ascend: one newer than the last is new without a pass over
            // a long conversation at every message.
            const bool known = !cached->isEmpty() && cached->last().id >= m.id &&
                               std::any_of(cached->cbegin(), cached->cend(),
                                           [&](const Message& c) { return c.id == m.id; });
            if (!known) {
                // One older than the last (the page that brought that one was
                // read after it was sent) takes its place in id order.
                const auto at =
                    std::lower_bound(cached->begin(), cached->end(), m.id,
                                     [](const Message& c, qint64 id) { return c.id < id; });
                cached->insert(at, m);
                state.touch(aspect::messages);
            }
        }

        if (m.isDm) {
            state.touch(aspect::messages);
            invite(m, me);
            moveDmToFront(*where.dm(), m.id);
        }

        if (m.senderId != me && !m.flags.contains(QStringLiteral("read"))) {
            state._notifyOf(snap, m, where);
            state._countUnread(key, m.id);
            if (m.mentionsMe()) snap.mentions.insert(m.id);
            state.touch(aspect::unread);
            // Read where it shows, once the events heard with it are applied
            // (a move in the same batch may take it away unseen); one whose
            // page is on its way is read as the page lands, one whose page
            // failed is not.
            if (state.narrow && *state.narrow == where && state.foreground) {
                state._readOpenHeld = true;
            }
        }
    }

    void heardTopic(qint64 streamId, const QString& topic) const {
        state._topicsHeardAt[streamId].insert(topic.toCaseFolded(), ++state._topicsHeard);
    }

    bool listsTopics(qint64 streamId) const {
        for (const ServerDef& server : servers) {
            if (state._streamId(server.stream) == streamId) return true;
        }
        return false;
    }

    void invite(const Message& m, qint64 me) const {
        const std::optional<CallInvite> found = parseCallInvite(m.content);
        if (!found) return;
        const QList<qint64> group = groupOf(m.dmIds, me);
        if (state.call && state.call->room == found->slug) {
            // A server voice room belongs to no direct-message group, so an invite
            // into it never moves the call.
            if (state.voiceRoom(found->slug)) return;
            if (!group.isEmpty() && (!state.callGroup || *state.callGroup != group)) {
                state.callGroup = group;
                state.touch(aspect::call);
            }
            return;
        }
        if (m.senderId == me) return;
        if (std::llabs(m.timestamp - serverNowSeconds(state.clock)) >= inviteMaxAgeSeconds) return;
        state._ring(IncomingCall{found->slug, m.senderId, m.senderName, group, found->note});
    }

    void moveDmToFront(const DmNarrow& dm, qint64 messageId) const {
        for (qsizetype i = 0; i < snap.dms.size(); ++i) {
            if (snap.dms[i].narrow == dm) {
                snap.dms.removeAt(i);
                break;
            }
        }
        snap.dms.prepend(DmConversation{dm, messageId});
    }

    void forgetTyper(const QString& key, qint64 userId) const {
        const auto it = state.typing.find(key);
        if (it == state.typing.end()) return;
        if (it->removeIf([userId](const Typer& t) { return t.userId == userId; }) > 0) {
            state.touch(aspect::typing);
        }
        if (it->isEmpty()) state.typing.erase(it);
    }

    void operator()(const MessagesRead& event) const {
        state.touch(aspect::unread);
        if (event.all) {
            state._clearUnread();
            snap.mentions.clear();
            return;
        }
        state._uncountUnread(event.ids);
        for (qint64 id : event.ids) snap.mentions.remove(id);
    }

    void operator()(const MessagesUnread& event) const {
        state.touch(aspect::unread);
        const qint64 me = snap.me.userId;
        for (const UnreadMessage& m : event.messages) {
            // Marked unread after a read mark of ours that has not reached the
            // server yet: the member's later word stands.
            state._unsentReads.remove(m.id);
            if (state._readsOnTheirWay > 0) state._unreadHeardAt.insert(m.id, ++state._unreadHeard);
            QString key;
            if (m.known && m.isDm) {
                QList<qint64> others;
                for (qint64 id : m.userIds) {
                    if (id != me) others.append(id);
                }
                key = DmNarrow(others).key();
            } else if (m.known) {
                key = ChannelNarrow{m.streamId, QString(), m.topic}.key();
            } else if (const Message* copy = cachedCopy(m.id)) {
                key = copy->narrowFor(me, {}).key();
            } else {
                continue;  // an older server that did not say where; the next sign-in counts it
            }
            state._countUnread(key, m.id);
            if (m.mentioned) snap.mentions.insert(m.id);
        }
    }

    const Message* cachedCopy(qint64 id) const {
        for (auto list = state.messages.cbegin(); list != state.messages.cend(); ++list) {
            for (const Message& m : *list) {
                if (m.id == id) return &m;
            }
        }
        return nullptr;
    }

    void operator()(const MessageEdited& event) const {
        state.touch(aspect::messages);
        if (event.renderedContent) {
            const qint64 nowSeconds = state.clock.nowMs() / 1000;
            state._copies(event.messageId, [&](Message& copy) {
                copy.content = *event.renderedContent;
                // A new rendering (a link preview) is nobody's edit.
                if (event.renderingOnly) return true;
                if (event.editTimestamp) {
                    copy.lastEdit = event.editTimestamp;
                } else if (!copy.lastEdit) {
                    copy.lastEdit = nowSeconds;
                }
                return true;
            });
        }
        if (!event.movedIds.isEmpty()) move(event);
        if (event.flags) mentionsAfterEdit(event.messageId, *event.flags);
    }

    // An edit that adds a mention of the member counts, draws attention and
    // notifies as a new message with it would; one that takes it away undoes that.
    void mentionsAfterEdit(qint64 id, const QStringList& flags) const {
        const QSet<QString> now(flags.cbegin(), flags.cend());
        std::optional<Message> copy;
        state._copies(id, [&](Message& m) {
            m.flags = now;
            if (!copy) copy = m;
            return true;
        });
        Message edited;
        edited.flags = now;
        const bool mentioned = edited.mentionsMe();
        const bool unread = !now.contains(QStringLiteral("read"));
        if (mentioned && unread && !snap.mentions.contains(id)) {
            snap.mentions.insert(id);
            state.touch(aspect::unread);
            if (copy && copy->senderId != snap.me.userId) {
                const Narrow where = copy->narrowFor(
                    snap.me.userId, copy->isDm ? QHash<qint64, QString>()
                                               : nameOfStream(state, snap, copy->streamId));
                state._notifyOf(snap, *copy, where);
            }
        } else if (!mentioned && snap.mentions.remove(id)) {
            state.touch(aspect::unread);
        }
    }

    // Messages moved to another topic or channel: their copies, their cached
    // conversations and their unread counts follow them.
    void move(const MessageEdited& event) const {
        const QSet<qint64> moved(event.movedIds.cbegin(), event.movedIds.cend());
        const QString from = ChannelNarrow{event.fromStreamId, QString(), event.fromTopic}.key();
        const QString to = ChannelNarrow{event.toStreamId, QString(), event.toTopic}.key();
        if (from == to && event.fromTopic == event.toTopic) return;
        const auto isMoved = [&](const Message& m) { return moved.contains(m.id); };
        // Every copy (search results too) learns its new place, in one pass.
        for (auto list = state.messages.begin(); list != state.messages.end(); ++list) {
            if (!std::any_of(list->cbegin(), list->cend(), isMoved)) continue;
            for (Message& m : *list) {
                if (!isMoved(m)) continue;
                m.streamId = event.toStreamId;
                m.topic = event.toTopic;
            }
        }
        if (from == to) {
            respell(event);
            return;
        }
        state.touch(aspect::channels | aspect::unread | aspect::composer | aspect::typing);

        QList<Message> leaving;
        const auto source = state.messages.find(from);
        if (source != state.messages.end()) {
            for (const Message& m : std::as_const(*source)) {
                if (isMoved(m)) leaving.append(m);
            }
            source->removeIf(isMoved);
        }
        const auto target = state.messages.find(to);
        bool targetLacks = false;
        if (target != state.messages.end()) {
            QSet<qint64> brought;
            // A conversation cached whole takes every moved message; one with
            // older pages only those inside its range: older ones come with those pages.
            const bool reachesOldest = !state.hasOlder.contains(to);
            for (Message m : std::as_const(leaving)) {
                brought.insert(m.id);
                if (!reachesOldest && !target->isEmpty() && m.id < target->first().id) continue;
                const auto at =
                    std::lower_bound(target->begin(), target->end(), m.id,
                                     [](const Message& c, qint64 id) { return c.id < id; });
                if (at != target->end() && at->id == m.id) continue;
                target->insert(at, std::move(m));
            }
            // Moved from where nothing was cached: the conversation is read again.
            for (qint64 id : event.movedIds) {
                if (brought.contains(id)) continue;
                if (!reachesOldest && !target->isEmpty() && id < target->first().id) continue;
                const bool there = std::any_of(target->cbegin(), target->cend(),
                                               [id](const Message& c) { return c.id == id; });
                if (!there) targetLacks = true;
            }
        }
        if (targetLacks) reread(to);
        heardTopic(event.toStreamId, event.toTopic);
        QStringList& names = state.topics[event.toStreamId];
        if (!hasTopic(names, event.toTopic)) names.prepend(event.toTopic);
        // The whole topic went: its name leaves the list.
        const bool wholeTopic = event.propagateMode == QLatin1StringView("change_all");
        if (wholeTopic) removeTopic(state.topics[event.fromStreamId], event.fromTopic);

        QList<qint64> unread;
        const QHash<qint64, QString>& index = state._unreadIndex();
        for (qint64 id : event.movedIds) {
            if (index.value(id) == from) unread.append(id);
        }
        state._uncountUnread(unread);
        for (qint64 id : unread) state._countUnread(to, id);
        // Moved into the conversation on screen: read there as it shows them,
        // once the events heard with the move are applied.
        if (!unread.isEmpty() && state.narrow && state.narrow->key() == to && state.foreground)
            state._readOpenHeld = true;

        // Someone reading the topic follows it to its new place when the rest
        // of it moved too, as the server's own app does.
        const bool rest = wholeTopic || event.propagateMode == QLatin1StringView("change_later");
        if (rest && from != to) {
            const ChannelNarrow was{
                event.fromStreamId,
                nameOfStream(state, snap, event.fromStreamId).value(event.fromStreamId),
                event.fromTopic};
            const ChannelNarrow now{
                event.toStreamId,
                nameOfStream(state, snap, event.toStreamId).value(event.toStreamId), event.toTopic};
            // What the member is writing there goes with the conversation,
            // open or not.
            state._moveWriting(was, now);
            if (state.narrow && state.narrow->key() == from) {
                state.typing.remove(from);
                if (wholeTopic) state.messages.remove(from);
                state.openNarrow(now);
            }
            Q_EMIT state.conversationMoved(was, now);
        }
        // What stayed behind may be none of a conversation with older pages.
        rereadIfEmptied(from);
    }

    // Renamed in letter case only: the conversation stays, under its new spelling.
    void respell(const MessageEdited& event) const {
        state.touch(aspect::channels);
        for (QString& name : state.topics[event.toStreamId]) {
            if (name.compare(event.toTopic, Qt::CaseInsensitive) == 0) name = event.toTopic;
        }
        if (event.propagateMode != QLatin1StringView("change_all") &&
            event.propagateMode != QLatin1StringView("change_later")) {
            return;
        }
        const auto respelled = [&](std::optional<Narrow>& where) {
            const ChannelNarrow* c = where ? where->channel() : nullptr;
            if (!c || c->streamId != event.toStreamId || c->topic == event.toTopic ||
                c->topic.compare(event.toTopic, Qt::CaseInsensitive) != 0) {
                return;
            }
            where = ChannelNarrow{c->streamId, c->streamName, event.toTopic};
            state.touch(aspect::navigation);
        };
        respelled(state.narrow);
        for (LastView& view : state.lastViews) respelled(view.narrow);
    }

    // A cache that no longer holds what it should goes; the open conversation
    // is read again, any other when it is next opened.
    void reread(const QString& key) const {
        state.touch(aspect::messages);
        state.messages.remove(key);
        state.hasOlder.remove(key);
        state.loadingOlder.remove(key);
        state._olderPages.remove(key);
        if (state.narrow && state.narrow->key() == key) state.load(*state.narrow);
    }

    // Older pages are asked for before the first cached message: a cache with
    // older pages left without any would show nothing for good.
    void rereadIfEmptied(const QString& key) const {
        const auto it = state.messages.constFind(key);
        if (it != state.messages.cend() && it->isEmpty() && state.hasOlder.contains(key)) {
            reread(key);
        }
    }

    void operator()(const MessagesDeleted& event) const {
        state.touch(aspect::messages | aspect::unread);
        const QSet<qint64> gone(event.ids.cbegin(), event.ids.cend());
        const auto isGone = [&](const Message& m) { return gone.contains(m.id); };
        QStringList emptied;
        for (auto it = state.messages.begin(); it != state.messages.end(); ++it) {
            // Only lists that hold one are touched, so shared copies stay shared.
            if (!std::any_of(it->cbegin(), it->cend(), isGone)) continue;
            it->removeIf(isGone);
            if (it->isEmpty()) emptied.append(it.key());
        }
        for (const QString& key : std::as_const(emptied)) rereadIfEmptied(key);
        state._uncountUnread(event.ids);
        // A save on its way for a deleted message is told so if it fails.
        for (auto it = state._savesUnderWay.begin(); it != state._savesUnderWay.end(); ++it) {
            if (gone.contains(it.key())) it.value() = true;
        }
        // An edit of a deleted message ends; what was typed for it joins the
        // draft, as a merged topic's edit does, so nothing typed is lost.
        for (auto it = state.edits.begin(); it != state.edits.end();) {
            if (!gone.contains(it->message.id)) {
                ++it;
                continue;
            }
            if (!it->text.isEmpty()) {
                QString& draft = state.drafts[it.key()];
                draft = draft.isEmpty() ? it->text : draft + u'\n' + it->text;
            }
            it = state.edits.erase(it);
            state.touch(aspect::composer);
        }
        if (state.replyTo.removeIf([&](const QHash<QString, Message>::iterator& it) {
                return gone.contains(it.value().id);
            }) > 0) {
            state.touch(aspect::composer);
        }
    }

    void operator()(const FlagChanged& event) const {
        state.touch(aspect::messages);
        const QString starred = QStringLiteral("starred");
        for (qint64 id : event.ids) {
            state._copies(id, [&](Message& copy) {
                if (event.add) {
                    copy.flags.insert(starred);
                } else {
                    copy.flags.remove(starred);
                }
                return true;
            });
        }
    }

    void operator()(const ReactionChanged& event) const {
        state.touch(aspect::messages);
        const Reaction& r = event.reaction;
        state._copies(event.messageId, [&](Message& copy) {
            copy.reactions.removeIf([&](const Reaction& o) {
                return o.userId == r.userId && o.emojiKey() == r.emojiKey();
            });
            if (event.added) copy.reactions.append(r);
            return true;
        });
    }

    void operator()(const SubscribersChanged& event) const {
        state.touch(aspect::people);
        for (qint64 streamId : event.streamIds) {
            IdSet& members = snap.subscribers[streamId];
            for (qint64 userId : event.userIds) {
                state._heardMember(streamId, userId, event.added);
                if (event.added) {
                    members.insert(userId);
                } else {
                    members.remove(userId);
                }
            }
        }
    }

    void operator()(const UserChanged& event) const {
        state.touch(aspect::people);
        if (event.isActive == false) {
            // Deactivated: out of every list of people, kept aside for a reactivation.
            if (const auto gone = snap.users.constFind(event.userId); gone != snap.users.cend()) {
                snap.inactiveUsers.insert(event.userId, *gone);
                snap.users.erase(gone);
            }
            for (auto it = snap.subscribers.begin(); it != snap.subscribers.end(); ++it) {
                it->remove(event.userId);
                state._heardMember(it.key(), event.userId, false);
            }
            return;
        }
        if (event.isActive == true || event.added) {
            if (const auto back = snap.inactiveUsers.constFind(event.userId);
                back != snap.inactiveUsers.cend()) {
                snap.users.insert(event.userId, *back);
                snap.inactiveUsers.erase(back);
            }
        }
        const auto old = snap.users.constFind(event.userId);
        const bool known = old != snap.users.constEnd();
        // An update of someone unknown that does not even name them says nothing useful.
        if (!known && !event.added && !event.fullName) return;
        UserInfo user;
        user.userId = event.userId;
        user.fullName = event.fullName ? *event.fullName : known ? old->fullName : someone;
        user.avatarUrl = event.avatarUrl ? event.avatarUrl : known ? old->avatarUrl : std::nullopt;
        user.email = event.email ? *event.email : known ? old->email : QString();
        user.isBot = event.isBot ? *event.isBot : known ? old->isBot : false;
        snap.users.insert(event.userId, user);
    }

    void operator()(const StatusChanged& event) const {
        state.touch(aspect::people);
        const UserStatus status = event.over(snap.statuses.value(event.userId));
        if (status.isEmpty()) {
            snap.statuses.remove(event.userId);
        } else {
            snap.statuses.insert(event.userId, status);
        }
    }

    void operator()(const PresenceChanged& event) const {
        state.touch(aspect::people);
        if (&snap == state.snapshot.get()) {
            state._writePresences(event.presences);
        } else {
            for (const auto& [id, presence] : event.presences) snap.presences.insert(id, presence);
        }
    }

    void operator()(const MutedTopicsChanged& event) const {
        state.touch(aspect::channels | aspect::unread);
        snap.mutedTopics.clear();
        for (const auto& [streamName, topic] : event.topics) {
            const auto id = snap.streamIds.constFind(lower(streamName));
            if (id == snap.streamIds.constEnd()) continue;
            snap.setVisibility(ChannelNarrow{*id, QString(), topic}.key(), TopicVisibility::muted);
        }
    }

    void operator()(const TopicVisibilityChanged& event) const {
        state.touch(aspect::channels | aspect::unread);
        snap.setVisibility(ChannelNarrow{event.streamId, QString(), event.topic}.key(),
                           event.visibility);
    }

    void operator()(const SubscriptionsAdded& event) const {
        state.touch(aspect::channels | aspect::unread | aspect::people);
        for (const SubscriptionInfo& sub : event.subscriptions) {
            snap.subscribe(sub);
            // A server shown because of the new stream needs its channels.
            for (const ServerDef& server : state.visibleServers()) {
                if (!showsStream(server, sub.name)) continue;
                if (!state.layouts.contains(server.slug)) {
                    state._loadLayout(server, state.generation);
                }
                state.loadTopics(server);
            }
        }
    }

    void operator()(const SubscriptionsRemoved& event) const {
        state.touch(aspect::channels | aspect::unread | aspect::people);
        for (qint64 streamId : event.streamIds) {
            snap.unsubscribe(streamId);
            // Nothing of a stream one is not in is counted, notified or listed.
            const QString prefix = ChannelNarrow{streamId, QString(), QString()}.key();
            QStringList keys;
            for (auto it = snap.unread.cbegin(); it != snap.unread.cend(); ++it) {
                if (it.key().startsWith(prefix)) keys.append(it.key());
            }
            for (const QString& key : std::as_const(keys)) {
                if (const auto ids = state._takeUnread(key)) {
                    for (qint64 id : *ids) snap.mentions.remove(id);
                }
            }
            state.topics.remove(streamId);
            state._topicsHeardAt.remove(streamId);
        }
    }

    void operator()(const SubscriptionChanged& event) const {
        state.touch(aspect::channels | aspect::unread);
        const auto it = snap.settings.find(event.streamId);
        if (it == snap.settings.end()) return;
        SubscriptionSettings& settings = *it;
        const QString& property = event.property;
        const auto optionalFlag = [](const QJsonValue& v) {
            return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
        };
        if (property == QLatin1StringView("is_muted")) {
            settings.isMuted = flag(event.value);
        } else if (property == QLatin1StringView("in_home_view")) {
            // The older name, with the opposite sense.
            settings.isMuted = event.value.isBool() && !event.value.toBool();
        } else if (property == QLatin1StringView("desktop_notifications")) {
            settings.desktopNotifications = optionalFlag(event.value);
        } else if (property == QLatin1StringView("push_notifications")) {
            settings.pushNotifications = optionalFlag(event.value);
        } else if (property == QLatin1StringView("color")) {
            settings.color = _str(event.value);
        } else if (property == QLatin1StringView("pin_to_top")) {
            settings.pinToTop = flag(event.value);
        } else {
            return;
        }
        snap.levels.insert(event.streamId, notifyLevelOf(settings));
    }

    void operator()(const RealmEmojiChanged& event) const {
        // Reaction chips, the picker and statuses draw them.
        state.touch(aspect::messages | aspect::people);
        snap.realmEmoji = event.emoji;
    }

    void operator()(const UserSettingChanged& event) const {
        // The typing settings are the account's own.
        state.touch(aspect::session);
        applyUserSetting(snap, event.property, event.value);
    }

    void operator()(const StreamChanged& event) const {
        state.touch(aspect::channels);
        if (!snap.settings.contains(event.streamId)) return;
        if (event.property == QLatin1StringView("name") && event.value.isString()) {
            snap.streamIds.removeIf([&](const QHash<QString, qint64>::iterator& it) {
                return it.value() == event.streamId;
            });
            snap.streamIds.insert(lower(event.value.toString()), event.streamId);
        } else if (event.property == QLatin1StringView("invite_only")) {
            if (flag(event.value)) {
                snap.inviteOnly.insert(event.streamId);
            } else {
                snap.inviteOnly.remove(event.streamId);
            }
        }
    }

    void operator()(const TypingChanged& event) const {
        const qint64 me = snap.me.userId;
        if (event.userId == me) return;
        QString key;
        if (event.isDm) {
            QList<qint64> others;
            for (qint64 id : event.recipients) {
                if (id != me) others.append(id);
            }
            key = DmNarrow(others).key();
        } else {
            key = ChannelNarrow{event.streamId, QString(), event.topic}.key();
        }
        if (!event.started) {
            forgetTyper(key, event.userId);
            return;
        }
        state.touch(aspect::typing);
        const qint64 expires = state.clock.monotonicMs() + snap.typingExpiryMs;
        QList<Typer>& typers = state.typing[key];
        const auto known = std::find_if(typers.begin(), typers.end(),
                                        [&](const Typer& t) { return t.userId == event.userId; });
        // A renewal keeps their place: the list is in the order people started.
        if (known != typers.end()) {
            known->expiresAtMs = expires;
        } else {
            typers.append(Typer{event.userId, expires});
        }
        state._armTypingExpiry();
    }
};

void AppState::apply(const ZendrelEvent& event) {
    if (!snapshot) return;
    // The snapshot stays alive for the whole event even if a hook replaces it.
    const std::shared_ptr<Snapshot> held = snapshot;
    const Hold hold(*this);
    _hearForPages(event);
    std::visit(ChatEventApplier{*this, *held}, static_cast<const ZendrelEvent::variant&>(event));
}

void AppState::_copies(qint64 messageId, const std::function<bool(Message&)>& visit) {
    for (auto list = messages.begin(); list != messages.end(); ++list) {
        const auto found =
            std::find_if(list->cbegin(), list->cend(),
                         [messageId](const Message& m) { return m.id == messageId; });
        if (found == list->cend()) continue;
        // Detaches only the lists that hold a copy.
        for (Message& m : *list) {
            if (m.id == messageId && !visit(m)) return;
        }
    }
}

// ---- Typing ---------------------------------------------------------------------------

QStringList AppState::typersIn(const Narrow& where) const {
    const auto it = typing.constFind(where.key());
    if (it == typing.cend()) return {};
    const qint64 now = clock.monotonicMs();
    QStringList names;
    names.reserve(it->size());
    for (const Typer& t : *it) {
        if (t.expiresAtMs >= now) names.append(nameOf(t.userId));
    }
    return names;
}

void AppState::_armTypingExpiry() {
    // Few conversations have someone typing at once, so a pass over them is cheap.
    std::optional<qint64> earliest;
    for (const QList<Typer>& typers : std::as_const(typing)) {
        for (const Typer& t : typers) {
            if (!earliest || t.expiresAtMs < *earliest) earliest = t.expiresAtMs;
        }
    }
    if (!earliest) {
        _typingExpiry.reset();
        return;
    }
    // Still shown at the moment of expiry, gone a moment later.
    const qint64 wait = std::max<qint64>(0, *earliest - clock.monotonicMs()) + 1;
    _typingExpiry = clock.singleShot(wait, [this] { _expireTypers(); });
}

void AppState::_expireTypers() {
    const qint64 now = clock.monotonicMs();
    bool gone = false;
    for (auto it = typing.begin(); it != typing.end();) {
        gone |= it->removeIf([now](const Typer& t) { return t.expiresAtMs < now; }) > 0;
        it = it->isEmpty() ? typing.erase(it) : std::next(it);
    }
    _armTypingExpiry();
    if (gone) notify(aspect::typing);
}

void AppState::noteInput() {
    _lastInputMs = clock.monotonicMs();
    _inputSincePing = true;
}

void AppState::noteTyping() {
    noteInput();
    if (!narrow || !snapshot) return;
    const Edit* edit = editIn(*narrow);
    const TypingTarget target{*narrow, edit ? std::optional(edit->message.id) : std::nullopt};
    // A draft begun elsewhere: the last conversation hears the stop at once.
    if (_typingIn && *_typingIn != target) stopTyping();
    const bool allowed = narrow->dm() ? snapshot->sendPrivateTyping : snapshot->sendStreamTyping;
    // An edit is not a new message: it is told as such where the server can, else not at all.
    if (!allowed || (target.editing && !backend.hasEditTyping())) return;
    const int g = generation;
    _typingPause = clock.singleShot(snapshot->typingStoppedWaitMs, [this, g] {
        if (generation == g) stopTyping();
    });
    const qint64 now = clock.monotonicMs();
    if (_typingIn && lastTypingSent && now - *lastTypingSent < snapshot->typingStartedWaitMs) {
        return;
    }
    lastTypingSent = now;
    _typingIn = target;
    _sendTyping(target, true);
}

void AppState::stopTyping() {
    lastTypingSent.reset();
    _typingPause.reset();
    if (!_typingIn) return;
    const TypingTarget target = *_typingIn;
    _typingIn.reset();
    _sendTyping(target, false);
}

QCoro::Task<> AppState::_sendTyping(TypingTarget target, bool start) {
    try {
        if (target.editing) {
            co_await backend.editTyping(*target.editing, start);
        } else {
            co_await backend.typing(std::move(target.where), start);
        }
    } catch (...) {
        // Typing notices are best effort.
    }
}

// ---- People ---------------------------------------------------------------------------

QString AppState::presenceOf(qint64 userId) const {
    const QString active = QStringLiteral("active");
    const QString offline = QStringLiteral("offline");
    if (liveInApp.contains(userId) || liveGames.contains(userId)) return active;
    if (!snapshot || !_aroundUntil(userId, serverNowSeconds(clock))) return offline;
    const Presence& presence = *snapshot->presences.constFind(userId);
    return presence.idleTimestamp > presence.activeTimestamp ? QStringLiteral("idle") : active;
}

std::optional<UserStatus> AppState::statusOf(qint64 userId) const {
    if (!snapshot) return std::nullopt;
    const auto it = snapshot->statuses.constFind(userId);
    if (it == snapshot->statuses.constEnd()) return std::nullopt;
    if (it->text.isEmpty() && it->emojiName.isEmpty() && !it->away) return std::nullopt;
    return *it;
}

QString AppState::nameOf(qint64 userId) const {
    if (!snapshot) return someone;
    const auto it = snapshot->users.constFind(userId);
    if (it == snapshot->users.constEnd() || it->fullName.isEmpty()) return someone;
    return it->fullName;
}

}  // namespace zendrel
