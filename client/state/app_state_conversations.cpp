// What is shown and the operations on conversations: opening and remembering
// views, loading pages, sending with reply quotes, slash commands and edits,
// reactions, stars, deletion, uploads, pins and search.
#include "state/app_state.h"

#include "data/text_util.h"

#include <QBuffer>
#include <QIODevice>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <utility>

namespace zendrel {

namespace {

// The server's page size: a full page means there may be more before it.
constexpr qsizetype pageSize = 50;
constexpr qsizetype quoteLength = 120;

const QString starredFlag = QStringLiteral("starred");

// A whole slash command: the command word, then an optional argument after
// white space. Commands are ASCII words; the white space is the wider Unicode set
// (no-break and ideographic spaces, line and paragraph separators) that
// composers and pasted text bring.
const QRegularExpression& slashPattern() {
    static const QRegularExpression pattern(QStringLiteral(
        "\\A/(\\w+)(?:[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
        "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]+([\\s\\S]*))?\\z"));
    return pattern;
}

const QRegularExpression& lineBreaks() {
    static const QRegularExpression pattern(QStringLiteral("[\\r\\n]+"));
    return pattern;
}

// A refused send's text back in the draft, in front of what was written
// while it went (typed, a link that landed, a topic merged in).
QString withRefused(const QString& draft, const QString& refused) {
    if (draft.isEmpty()) return refused;
    return refused + u'\n' + draft;
}

}  // namespace

// ---- What is shown --------------------------------------------------------------------

void AppState::selectServer(const QString& slug) {
    serverSlug = slug;
    showingDms = false;
    notify(aspect::navigation);
}

void AppState::selectDms() {
    showingDms = true;
    notify(aspect::navigation);
}

void AppState::closeNarrow() {
    _closeOpen();
    notify(aspect::navigation);
}

void AppState::_closeOpen() {
    stopTyping();
    narrow.reset();
    touch(aspect::navigation);
}

QCoro::Task<> AppState::openNarrow(Narrow where) {
    // Typing there is over; another conversation starts afresh.
    if (narrow != where) stopTyping();
    narrow = where;
    _rememberView(where);
    notify(aspect::navigation);
    if (messages.contains(where.key())) {
        markOpenRead();
    } else {
        // Read as its first page lands, if it is still open then.
        co_await load(where);
    }
}

void AppState::_moveWriting(const Narrow& from, const Narrow& to) {
    const QString was = from.key();
    const QString now = to.key();
    if (was == now) return;
    // Into a conversation that holds writing of its own (a topic merged into
    // another, a rename onto a name in use) both are kept: the moved draft
    // goes after the one there, on a new line; an edit or a reply target
    // moves where there is none, and otherwise the one there stays and the
    // moved edit's text joins the draft, so nothing typed is lost.
    const auto join = [&](const QString& text) {
        if (text.isEmpty()) return;
        QString& draft = drafts[now];
        draft = draft.isEmpty() ? text : draft + u'\n' + text;
    };
    if (drafts.contains(was)) {
        join(drafts.take(was));
        touch(aspect::composer);
    }
    if (edits.contains(was)) {
        const Edit moved = edits.take(was);
        if (edits.contains(now)) {
            join(moved.text);
        } else {
            edits.insert(now, moved);
        }
        touch(aspect::composer);
    }
    if (replyTo.contains(was)) {
        const Message moved = replyTo.take(was);
        if (!replyTo.contains(now)) replyTo.insert(now, moved);
        touch(aspect::composer);
    }
    // What is on its way there, and what waits for its composer, goes along.
    if (uploads.contains(was)) {
        const QList<Upload> moved = uploads.take(was);
        uploads[now].append(moved);
        touch(aspect::composer);
    }
    for (QHash<QString, QString>* errors : {&uploadErrors, &sendErrors}) {
        if (!errors->contains(was)) continue;
        const QString moved = errors->take(was);
        if (!errors->contains(now)) errors->insert(now, moved);
        touch(aspect::composer);
    }
    if (pendingMentions.contains(was)) {
        const QString moved = pendingMentions.take(was);
        pendingMentions[now] += moved;
        touch(aspect::composer);
    }
    for (QString& key : _writingUnderWay) {
        if (key == was) key = now;
    }
    for (LastView& view : lastViews) {
        if (view.narrow && view.narrow->key() == was) {
            view.narrow = to;
            touch(aspect::navigation);
        }
    }
}

void AppState::_rememberView(const Narrow& where) {
    if (const ChannelNarrow* c = where.channel()) {
        QString stream = c->streamName;
        // A narrow made without the stream table names its stream by id only.
        if (stream.isEmpty()) stream = streamNames().value(c->streamId);
        const std::optional<ServerDef> s = serverOfStream(stream);
        if (!s) return;
        lastViews.insert(s->slug, LastView{where});
        return;
    }
    lastViews.insert(QString(), LastView{where});
}

QCoro::Task<> AppState::restoreView(QString slug) {
    const auto remembered = lastViews.constFind(slug);
    const bool hasRemembered = remembered != lastViews.constEnd();

    // A join replacing the call brings it back; nothing else is opened meanwhile.
    if (hasRemembered && remembered->isCall() && !call && callsReplacing > 0) co_return;
    if (hasRemembered && remembered->isCall() && call && (!callGroup || callGroup->isEmpty())) {
        const std::optional<VoiceRoom> room = voiceRoom(call->room);
        const QString roomServer = room ? room->serverSlug.value_or(QString()) : QString();
        if (roomServer == slug) {
            co_await goToCall();
            co_return;
        }
    }
    if (hasRemembered && !remembered->isCall()) {
        const Narrow where = *remembered->narrow;
        co_await openNarrow(where);
        co_return;
    }
    if (!slug.isEmpty()) {
        for (const ServerDef& s : visibleServers()) {
            if (s.slug != slug) continue;
            for (const ChannelRow& row : rowsFor(s)) {
                if (!row.channel) continue;
                const std::optional<ChannelNarrow> first = channel(s, row.channel->topic);
                if (first) {
                    const Narrow where = *first;
                    co_await openNarrow(where);
                }
                co_return;
            }
            co_return;
        }
        co_return;
    }
    _closeOpen();
    notify(aspect::navigation);
}

std::optional<ChannelNarrow> AppState::channel(const ServerDef& server, const QString& name) const {
    if (const std::optional<QString> stream = server.streamFor(name)) {
        const std::optional<qint64> id = _streamId(*stream);
        if (!id) return std::nullopt;
        return ChannelNarrow{*id, *stream, name};
    }
    const std::optional<qint64> id = streamIdOf(server);
    if (!id) return std::nullopt;
    return ChannelNarrow{*id, server.stream, name};
}

std::optional<QString> AppState::titleOf(const std::optional<Narrow>& where) const {
    if (!where) return std::nullopt;
    if (const ChannelNarrow* c = where->channel()) return c->topic;
    const qint64 me = snapshot ? snapshot->me.userId : 0;
    QStringList names;
    for (qint64 id : where->dm()->userIds()) {
        if (id != me) names.append(nameOf(id));
    }
    if (names.isEmpty()) return QStringLiteral("Notes to self");
    return names.join(QStringLiteral(", "));
}

QHash<qint64, QString> AppState::streamNames() const {
    if (!snapshot) return {};
    // Any change to the snapshot's table detaches it from the copy kept here.
    if (!snapshot->streamIds.isSharedWith(_streamNamesFrom)) {
        _streamNamesFrom = snapshot->streamIds;
        _streamNames.clear();
        _streamNames.reserve(_streamNamesFrom.size());
        for (auto it = _streamNamesFrom.cbegin(); it != _streamNamesFrom.cend(); ++it) {
            _streamNames.insert(it.value(), lower(it.key()));
        }
    }
    return _streamNames;
}

std::optional<qint64> AppState::streamIdOf(const ServerDef& server) const {
    return _streamId(server.stream);
}

// ---- Loading --------------------------------------------------------------------------

QCoro::Task<> AppState::loadTopics(ServerDef server) {
    const std::optional<qint64> streamId = streamIdOf(server);
    if (!streamId) co_return;
    const Guard guard(*this);
    // What messages and moves add, name or take away while the request is
    // out, the answer may predate.
    const QStringList before = topics.value(*streamId);
    const quint64 asked = _topicsHeard;
    const quint64 mine = ++_topicListsAsked[*streamId];
    QStringList names;
    try {
        names = co_await backend.streamTopics(*streamId);
    } catch (...) {
        // Topics fill in as messages arrive; the next connect asks again.
        _logFailed(QStringLiteral("zulip"), QStringLiteral("loading the topics of ") + server.slug);
        co_return;
    }
    // A list asked for since is newer: it lands instead (one landing before
    // it would read to it as changes heard meanwhile).
    if (!guard.current() || _topicListsAsked.value(*streamId) != mine) co_return;
    const QStringList now = topics.value(*streamId);
    const auto folded = [](const QStringList& list) {
        QSet<QString> set;
        set.reserve(list.size());
        for (const QString& t : list) set.insert(t.toCaseFolded());
        return set;
    };
    const QSet<QString> was = folded(before), is = folded(now);
    names.removeIf([&](const QString& t) {
        const QString f = t.toCaseFolded();
        return was.contains(f) && !is.contains(f);
    });
    QSet<QString> answered = folded(names);
    // Newest first: those added or named meanwhile are the newest.
    const QHash<QString, quint64> heard = _topicsHeardAt.value(*streamId);
    QStringList added;
    for (const QString& t : now) {
        const QString f = t.toCaseFolded();
        if ((!was.contains(f) || heard.value(f) > asked) && !answered.contains(f)) {
            answered.insert(f);
            added.append(t);
        }
    }
    names = added + names;
    topics.insert(*streamId, names);
    notify(aspect::channels);
}

namespace {

QString keyOf(const Message& m, qint64 me) {
    return m.narrowFor(me, {}).key();
}

// A page of conversation k with what the events heard while it was on its way
// said of its messages, in the order heard. The page was read at some moment
// among them: each event sets what it says (a content, a flag, a reaction, a
// place) or adds or takes away one message, so applying all of them again
// gives what the last said. Answers false when messages moved into the
// conversation within the page's range that the page does not have: only a
// page read again has them. `from` is the id below which the page holds
// nothing (its first message's, or none when the page reaches the oldest),
// `below` the id it ends before (an older page's anchor).
bool landWith(QList<Message>& page, const QString& k, const QList<ZendrelEvent>& heard, qint64 me,
              qint64 nowSeconds, bool reachesOldest, qint64 below) {
    const auto find = [&](qint64 id) {
        return std::find_if(page.begin(), page.end(),
                            [id](const Message& m) { return m.id == id; });
    };
    const auto insert = [&](const Message& m) {
        const auto at = std::lower_bound(page.begin(), page.end(), m.id,
                                         [](const Message& c, qint64 id) { return c.id < id; });
        if (at == page.end() || at->id != m.id) page.insert(at, m);
    };
    const qint64 from =
        reachesOldest || page.isEmpty() ? std::numeric_limits<qint64>::min() : page.constFirst().id;
    bool whole = true;
    QSet<qint64> away;
    for (const ZendrelEvent& event : heard) {
        if (const auto* e = std::get_if<NewMessage>(&event)) {
            const Message& m = e->message;
            if (m.id < below && keyOf(m, me) == k) insert(m);
        } else if (const auto* e = std::get_if<MessagesDeleted>(&event)) {
            const QSet<qint64> gone(e->ids.cbegin(), e->ids.cend());
            page.removeIf([&](const Message& m) { return gone.contains(m.id); });
        } else if (const auto* e = std::get_if<FlagChanged>(&event)) {
            for (qint64 id : e->ids) {
                const auto m = find(id);
                if (m == page.end()) continue;
                if (e->add) {
                    m->flags.insert(e->flag);
                } else {
                    m->flags.remove(e->flag);
                }
            }
        } else if (const auto* e = std::get_if<ReactionChanged>(&event)) {
            const auto m = find(e->messageId);
            if (m == page.end()) continue;
            const Reaction& r = e->reaction;
            m->reactions.removeIf([&](const Reaction& o) {
                return o.userId == r.userId && o.emojiKey() == r.emojiKey();
            });
            if (e->added) m->reactions.append(r);
        } else if (const auto* e = std::get_if<MessageEdited>(&event)) {
            const auto m = find(e->messageId);
            if (m != page.end() && e->renderedContent) {
                m->content = *e->renderedContent;
                if (!e->renderingOnly) {
                    if (e->editTimestamp) {
                        m->lastEdit = e->editTimestamp;
                    } else if (!m->lastEdit) {
                        m->lastEdit = nowSeconds;
                    }
                }
            }
            if (m != page.end() && e->flags)
                m->flags = QSet<QString>(e->flags->cbegin(), e->flags->cend());
            if (e->movedIds.isEmpty()) continue;
            const QString to = ChannelNarrow{e->toStreamId, QString(), e->toTopic}.key();
            for (qint64 id : e->movedIds) {
                const auto moved = find(id);
                if (moved != page.end()) {
                    moved->streamId = e->toStreamId;
                    moved->topic = e->toTopic;
                    if (to == k) {
                        away.remove(id);
                    } else {
                        away.insert(id);
                    }
                } else if (to == k && id >= from && id < below) {
                    whole = false;
                }
            }
        }
    }
    // Messages moved away meanwhile.
    if (!away.isEmpty()) page.removeIf([&](const Message& m) { return away.contains(m.id); });
    return whole;
}

}  // namespace

void AppState::_hearForPages(const ZendrelEvent& event) {
    if (_firstPages.isEmpty() && _olderPages.isEmpty()) return;
    if (!std::holds_alternative<NewMessage>(event) &&
        !std::holds_alternative<MessagesDeleted>(event) &&
        !std::holds_alternative<FlagChanged>(event) &&
        !std::holds_alternative<ReactionChanged>(event) &&
        !std::holds_alternative<MessageEdited>(event)) {
        return;
    }
    for (_PageOnItsWay& page : _firstPages) page.heard.append(event);
    for (_PageOnItsWay& page : _olderPages) page.heard.append(event);
}

QCoro::Task<> AppState::load(Narrow where) {
    const QString k = where.key();
    // A load left over from an older connection does not count as loading.
    if (const auto on = _firstPages.constFind(k);
        on != _firstPages.cend() && on->generation == generation) {
        co_return;
    }
    const Guard guard(*this);
    const int g = guard.generation();
    const quint64 id = ++_pageRequests;
    _firstPages.insert(k, _PageOnItsWay{g, id, {}});
    loading.insert(k);
    failed.remove(k);
    notify(aspect::messages);

    for (;;) {
        QList<Message> page;
        std::exception_ptr failure;
        try {
            page = co_await backend.messages(where);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard.alive()) co_return;
        // A later load took over, or the caches were dropped since: what this
        // one read may lack what came before the new registration.
        const auto on = _firstPages.find(k);
        if (on == _firstPages.end() || on->id != id) co_return;
        if (generation != g) {
            // The answer belongs to another connection: only the mark goes.
            _firstPages.erase(on);
            loading.remove(k);
            notify(aspect::messages);
            co_return;
        }
        if (failure) {
            _firstPages.erase(on);
            loading.remove(k);
            failed.insert(k);
            error = friendlyError(failure);
            notify(aspect::messages | aspect::session);
            co_return;
        }
        const QList<ZendrelEvent> heard = std::exchange(on->heard, {});
        const bool full = page.size() >= pageSize;
        const qint64 me = snapshot ? snapshot->me.userId : 0;
        if (!landWith(page, k, heard, me, clock.nowMs() / 1000, !full,
                      std::numeric_limits<qint64>::max())) {
            // Messages moved in that the page was read without: read it again.
            continue;
        }
        // A full page all of whose messages went meanwhile says nothing of
        // the older ones, which no older page could reach: read it again.
        if (full && page.isEmpty()) continue;
        _firstPages.erase(on);
        messages.insert(k, std::move(page));
        // An older page asked for before the cache it was to join: joined to
        // this one it would hide the gap between them.
        _olderPages.remove(k);
        loadingOlder.remove(k);
        if (full) {
            hasOlder.insert(k);
        } else {
            hasOlder.remove(k);
        }
        loading.remove(k);
        const Hold hold(*this);
        touch(aspect::messages);
        // The open conversation is read once it shows: not before its page
        // came, nor when the page failed.
        if (narrow && narrow->key() == k) markOpenRead();
        co_return;
    }
}

QCoro::Task<> AppState::loadOlder(Narrow where) {
    const QString k = where.key();
    const auto cached = messages.constFind(k);
    if (cached == messages.constEnd() || cached->isEmpty() || !hasOlder.contains(k)) co_return;
    if (const auto on = _olderPages.constFind(k);
        on != _olderPages.cend() && on->generation == generation) {
        co_return;
    }
    const Guard guard(*this);
    const int g = guard.generation();
    const qint64 anchor = cached->first().id;
    const int dropped = _cachesDropped;
    const quint64 id = ++_pageRequests;
    _olderPages.insert(k, _PageOnItsWay{g, id, {}});
    loadingOlder.insert(k);
    notify(aspect::messages);

    for (;;) {
        QList<Message> page;
        std::exception_ptr failure;
        try {
            page = co_await backend.messages(where, anchor);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard.alive()) co_return;
        const auto on = _olderPages.find(k);
        if (on == _olderPages.end() || on->id != id) co_return;
        const QList<ZendrelEvent> heard = std::exchange(on->heard, {});
        const bool full = page.size() >= pageSize;
        const qint64 me = snapshot ? snapshot->me.userId : 0;
        // Older than a cache that was dropped since: joined to a new first page it
        // would hide the gap between the two.
        const bool current = generation == g && _cachesDropped == dropped;
        if (current && !failure &&
            !landWith(page, k, heard, me, clock.nowMs() / 1000, !full, anchor)) {
            continue;
        }
        _olderPages.erase(on);
        loadingOlder.remove(k);
        if (!current) {
            notify(aspect::messages);
            co_return;
        }
        if (failure) {
            error = friendlyError(failure);
            notify(aspect::messages | aspect::session);
            co_return;
        }
        const auto list = messages.find(k);
        // A cache emptied meanwhile is loaded afresh; older pages alone would
        // read as the newest.
        if (list != messages.end()) {
            // The list is in id order: what is older than its first message is
            // new to it. It joins in front, in place, so the cached messages
            // (a long conversation's thousands) are neither copied nor moved
            // for each page.
            const qint64 first =
                list->isEmpty() ? std::numeric_limits<qint64>::max() : list->constFirst().id;
            for (auto m = page.rbegin(); m != page.rend(); ++m) {
                if (m->id < first) list->prepend(std::move(*m));
            }
        }
        if (!full) hasOlder.remove(k);
        notify(aspect::messages);
        co_return;
    }
}

void AppState::_dropCaches() {
    ++_cachesDropped;
    messages.clear();
    loading.clear();
    _firstPages.clear();
    loadingOlder.clear();
    _olderPages.clear();
    hasOlder.clear();
}

// ---- Sending --------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AppState::send(QString text,
                                                   std::function<QString(const Message&)> quoteOf) {
    if (!narrow) co_return std::nullopt;
    co_return co_await send(*narrow, std::move(text), std::move(quoteOf));
}

QCoro::Task<std::optional<QString>> AppState::send(Narrow where, QString text,
                                                   std::function<QString(const Message&)> quoteOf) {
    const QString written = trimWhite(text);
    if (written.isEmpty()) co_return std::nullopt;
    // Edit mode and reply targets outlive a renewed connection: so does the
    // end of a send. A sign-out cleared them.
    const Guard guard(*this);
    const QString k = where.key();
    // On its way until it lands; the conversation may move meanwhile.
    _WritingUnderWay underWay(*this, k);

    if (const Edit* edit = editIn(where)) {
        const qint64 edited = edit->message.id;
        const QString saving = edit->text;
        sendErrors.remove(k);
        touch(aspect::composer);
        _savesUnderWay.insert(edited, false);
        std::exception_ptr failure;
        try {
            co_await backend.edit(edited, written);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard.sameAccount()) co_return std::nullopt;
        const QString at = underWay.end();
        const bool deleted = _savesUnderWay.take(edited);
        if (failure) {
            const QString error = friendlyError(failure);
            sendErrors.insert(at, error);
            notify(aspect::composer);
            // Told as what became of the edit meanwhile.
            const auto now = edits.constFind(at);
            const WritingFailure what = now != edits.cend() && now->message.id == edited
                                            ? WritingFailure::save
                                        : deleted ? WritingFailure::saveOfDeleted
                                                  : WritingFailure::saveEnded;
            if (!at.isEmpty()) Q_EMIT writingFailed(_narrowOfKey(at, where), what, error);
            co_return error;
        }
        stopTyping();
        // A later edit started meanwhile stays, and so does this one when the
        // member typed on while it was saved.
        const auto now = edits.find(at);
        if (now != edits.end() && now->message.id == edited && now->text == saving)
            edits.erase(now);
        notify(aspect::composer);
        co_return std::nullopt;
    }

    const std::optional<QString> expanded = expandSlash(written);
    if (!expanded) co_return std::nullopt;
    QString content = *expanded;
    const auto target = replyTo.constFind(k);
    std::optional<qint64> quoted;
    if (target != replyTo.constEnd()) {
        quoted = target->id;
        content = replyLine(*target, quoteOf ? quoteOf(*target) : QString()) + content;
    }

    // What is sent leaves the draft as it goes: whatever is written from now
    // on is the member's next message, never taken for this one.
    bool taken = false;
    if (const auto draft = drafts.find(k); draft != drafts.end() && draft->startsWith(text)) {
        taken = true;
        if (draft->size() == text.size()) {
            drafts.erase(draft);
        } else {
            *draft = draft->mid(text.size());
        }
    }
    // The composers follow what left the draft at once.
    if (sendErrors.remove(k) > 0 || taken) {
        notify(aspect::composer);
    } else {
        touch(aspect::composer);
    }
    // Its message comes back through the event queue named by this local id,
    // also when the answer is lost on the way (Zulip's local echo).
    const QString localId = QString::number(++_localIds);
    _SentMessage sentNow;
    sentNow.underWay = underWay.id();
    sentNow.quoted = quoted;
    if (taken) sentNow.text = text;
    _sentMessages.insert(localId, sentNow);
    // Named, not a conditional inside the co_await: GCC 12 destroys such a
    // temporary twice, and the queue's id would be freed under the snapshot.
    const QString queueId = snapshot ? snapshot->queueId : QString();
    std::exception_ptr failure;
    try {
        co_await backend.send(where, content, queueId, localId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.sameAccount()) co_return std::nullopt;
    const QString at = underWay.end();
    const auto sent = _sentMessages.find(localId);
    if (sent == _sentMessages.end()) co_return std::nullopt;
    if (sent->arrived) {
        // It landed as its message arrived: whatever the answer says, the
        // server holds it.
        _sentMessages.erase(sent);
        co_return std::nullopt;
    }
    if (failure) {
        // Refused: the text comes back, wherever its conversation is now.
        if (taken) drafts.insert(at, withRefused(drafts.value(at), text));
        const QString error = friendlyError(failure);
        sendErrors.insert(at, error);
        // Its message may still arrive (the answer was lost, not the send).
        sent->refusedIn = at;
        sent->error = error;
        _refusedSends.append(localId);
        while (_refusedSends.size() > 20) _sentMessages.remove(_refusedSends.takeFirst());
        notify(aspect::composer);
        if (!at.isEmpty())
            Q_EMIT writingFailed(_narrowOfKey(at, where), WritingFailure::send, error);
        co_return error;
    }
    _sentMessages.erase(sent);
    // Others stop seeing "typing" now rather than when their notice runs out.
    stopTyping();
    // Only the target that was quoted: one chosen while sending stays.
    const auto now = replyTo.find(at);
    if (quoted && now != replyTo.end() && now->id == *quoted) replyTo.erase(now);
    notify(aspect::composer);
    co_return std::nullopt;
}

void AppState::_sentMessageArrived(const QString& localId, const QString& at) {
    const auto sent = _sentMessages.find(localId);
    if (sent == _sentMessages.end() || sent->arrived) return;
    if (sent->refusedIn) {
        // Refused, yet the server holds it: the text offered back is taken
        // out again where it still stands first, and so is its failure.
        const QString key =
            *sent->refusedIn == at || !drafts.contains(*sent->refusedIn) ? at : *sent->refusedIn;
        if (!sent->text.isEmpty()) {
            const auto draft = drafts.find(key);
            if (draft != drafts.end() && *draft == sent->text) {
                drafts.erase(draft);
            } else if (draft != drafts.end() && draft->startsWith(sent->text + u'\n')) {
                *draft = draft->mid(sent->text.size() + 1);
            }
        }
        // The target it quoted was answered, as by a send that landed.
        const auto target = replyTo.find(key);
        if (sent->quoted && target != replyTo.end() && target->id == *sent->quoted)
            replyTo.erase(target);
        const QString told = sent->error;
        _refusedSends.removeAll(localId);
        _sentMessages.erase(sent);
        touch(aspect::composer);
        // While another refused send of it stands, the failure there holds.
        const bool later =
            std::any_of(_refusedSends.cbegin(), _refusedSends.cend(), [&](const QString& other) {
                const auto refused = _sentMessages.constFind(other);
                return refused != _sentMessages.cend() && refused->refusedIn == key;
            });
        if (later) return;
        const auto error = sendErrors.find(key);
        if (error != sendErrors.end() && *error == told) sendErrors.erase(error);
        // Also where the failure was taken already: a composer's line, a notice.
        Q_EMIT sendTakenBack(_narrowOfKey(key, Narrow(DmNarrow())), told);
        return;
    }
    // Still unanswered: it landed. The answer, when it comes, changes nothing.
    sent->arrived = true;
    const QString key = _writingUnderWay.take(sent->underWay);
    const auto target = replyTo.find(key);
    if (sent->quoted && target != replyTo.end() && target->id == *sent->quoted)
        replyTo.erase(target);
    // The send is over, so is the notice, as when the answer comes first.
    stopTyping();
    touch(aspect::composer);
}

void AppState::setDraft(const Narrow& where, const QString& text) {
    const QString k = where.key();
    if (const auto edit = edits.find(k); edit != edits.end()) {
        if (edit->text == text) return;
        edit->text = text;
    } else if (text.isEmpty()) {
        if (drafts.remove(k) == 0) return;
    } else {
        const auto it = drafts.find(k);
        if (it != drafts.end() && *it == text) return;
        drafts.insert(k, text);
    }
    notify(aspect::composer);
}

QString AppState::draftOf(const Narrow& where) const {
    const QString k = where.key();
    if (const auto edit = edits.constFind(k); edit != edits.cend()) return edit->text;
    return drafts.value(k);
}

const AppState::Edit* AppState::editIn(const Narrow& where) const {
    const auto it = edits.constFind(where.key());
    return it == edits.cend() ? nullptr : &*it;
}

std::optional<QString> AppState::expandSlash(const QString& text) {
    const QRegularExpressionMatch match = slashPattern().match(replaceLoneSurrogates(text));
    if (!match.hasMatch()) return text;
    const QString command = lower(match.captured(1));
    const QString argument = trimWhite(match.captured(2));

    QString out;
    if (command == QLatin1String("me")) {
        out = QLatin1Char('*') +
              (argument.isEmpty() ? QStringLiteral("does something") : argument) + QLatin1Char('*');
    } else if (command == QLatin1String("shrug")) {
        out = trimWhite(argument + QStringLiteral(" \u00AF\\\\_(\u30C4)_/\u00AF"));
    } else if (command == QLatin1String("tableflip")) {
        out = trimWhite(argument + QStringLiteral(" (\u256F\u00B0\u25A1\u00B0)\u256F\uFE35 "
                                                  "\u253B\u2501\u253B"));
    } else if (command == QLatin1String("unflip")) {
        out = trimWhite(argument +
                        QStringLiteral(" \u252C\u2500\u252C \u30CE( \u309C-\u309C\u30CE)"));
    } else if (command == QLatin1String("spoiler")) {
        if (!argument.isEmpty()) out = QStringLiteral("||") + argument + QStringLiteral("||");
    } else if (command == QLatin1String("code")) {
        if (!argument.isEmpty()) out = QLatin1Char('`') + argument + QLatin1Char('`');
    } else if (command == QLatin1String("codeblock")) {
        if (!argument.isEmpty()) out = QStringLiteral("```\n") + argument + QStringLiteral("\n```");
    } else if (command == QLatin1String("quote")) {
        if (!argument.isEmpty()) out = QStringLiteral("> ") + argument;
    } else if (command == QLatin1String("silence")) {
        out = QStringLiteral("@_**") + (argument.isEmpty() ? QStringLiteral("someone") : argument) +
              QStringLiteral("**");
    } else {
        return text;
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
}

QString AppState::replyLine(const Message& message, const QString& quote) {
    QString oneLine = replaceLoneSurrogates(quote);
    oneLine.replace(lineBreaks(), QStringLiteral(" "));
    if (oneLine.size() > quoteLength) oneLine = cutUtf16(oneLine, quoteLength);
    return QStringLiteral("> [\u2B8C ") + message.senderName + QStringLiteral("](/#narrow/near/") +
           QString::number(message.id) + QStringLiteral("): ") + oneLine + QStringLiteral("\n\n");
}

// ---- Reply and edit mode --------------------------------------------------------------

void AppState::setReply(const Message& message) {
    if (!narrow) return;
    // A reply is chosen over an edit under way there.
    edits.remove(narrow->key());
    replyTo.insert(narrow->key(), message);
    notify(aspect::composer);
}

void AppState::clearReply() {
    if (narrow) clearReply(*narrow);
}

void AppState::clearReply(const Narrow& where) {
    if (replyTo.remove(where.key()) > 0) notify(aspect::composer);
}

QCoro::Task<QString> AppState::startEdit(Message message) {
    const Guard guard(*this);
    const std::optional<Narrow> where = narrow;
    QString raw = co_await backend.rawContent(message.id);
    if (!guard.sameAccount() || !where) co_return raw;
    // The edit belongs to the conversation it was asked in, open or not by now.
    edits.insert(where->key(), Edit{message, raw});
    replyTo.remove(where->key());
    notify(aspect::composer);
    co_return raw;
}

void AppState::cancelEdit() {
    if (narrow) {
        cancelEdit(*narrow);
        return;
    }
    stopTyping();
    notify(aspect::composer);
}

void AppState::cancelEdit(const Narrow& where) {
    stopTyping();
    edits.remove(where.key());
    notify(aspect::composer);
}

// ---- Message actions ------------------------------------------------------------------

bool AppState::reactedWith(const Message& message, const QString& emojiName,
                           const QString& emojiCode, const QString& reactionType) const {
    if (!snapshot) return false;
    const qint64 me = snapshot->me.userId;
    const QString key = Reaction::emojiKeyOf(reactionType, emojiCode, emojiName);
    for (const Reaction& r : message.reactions) {
        if (r.userId == me && r.emojiKey() == key) return true;
    }
    return false;
}

QCoro::Task<std::optional<QString>> AppState::toggleReaction(Message message, QString emojiName,
                                                             QString emojiCode,
                                                             QString reactionType) {
    const bool add = !reactedWith(message, emojiName, emojiCode, reactionType);
    try {
        co_await backend.react(message.id, emojiName, emojiCode, add, reactionType);
    } catch (...) {
        co_return friendlyError(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppState::deleteMessage(Message message) {
    try {
        co_await backend.delete_(message.id);
    } catch (...) {
        co_return friendlyError(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppState::toggleStar(Message message) {
    const bool on = !message.flags.contains(starredFlag);
    try {
        co_await backend.star(message.id, on);
    } catch (...) {
        co_return friendlyError(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<QString> AppState::uploadFile(QString fileName, std::unique_ptr<QIODevice> content,
                                          QPointer<UploadProgress> progress) {
    // Square brackets would end the link's label early.
    QString label = fileName;
    label.replace(QLatin1Char('['), QLatin1Char('(')).replace(QLatin1Char(']'), QLatin1Char(')'));
    const QString path = co_await backend.upload(fileName, std::move(content), progress);
    co_return QLatin1Char('[') + label + QStringLiteral("](") + path + QLatin1Char(')');
}

QCoro::Task<QString> AppState::uploadFile(QString fileName, QByteArray bytes) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    std::unique_ptr<QIODevice> content = std::move(buffer);
    co_return co_await uploadFile(std::move(fileName), std::move(content));
}

QCoro::Task<QList<Message>> AppState::pins(Narrow where) {
    const std::optional<Narrow> within = where;
    const std::optional<QString> noQuery;
    co_return co_await backend.find(within, noQuery, true);
}

QCoro::Task<QList<Message>> AppState::search(QString query, std::optional<Narrow> within) {
    const std::optional<QString> words = query;
    co_return co_await backend.find(within, words, false);
}

// ---- View switches --------------------------------------------------------------------

void AppState::openSideSearch(const QString& query, const std::optional<Narrow>& within) {
    const QString words = trimWhite(query);
    if (words.isEmpty()) return;
    sideSearch = words;
    sideSearchWithin = within;
    notify(aspect::navigation);
}

void AppState::closeSideSearch() {
    if (!sideSearch) return;
    sideSearch.reset();
    sideSearchWithin.reset();
    notify(aspect::navigation);
}

void AppState::toggleMemberList() {
    showMembers = !showMembers;
    notify(aspect::navigation);
}

}  // namespace zendrel
