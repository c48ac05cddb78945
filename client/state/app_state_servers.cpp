#include "state/app_state.h"

#include "data/server_clock.h"
#include "data/text_util.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace zendrel {

namespace {

// After every room that has a position.
constexpr qint64 unpositioned = qint64(1) << 30;

const QString collapsedPref = QStringLiteral("collapsed");

QString collapsedKey(const ServerDef& server, const ViewCategory& category) {
    return server.slug + u':' + category.key();
}

bool sameName(const QString& a, const QString& b) {
    return lower(a) == lower(b);
}

// The channel names of a server in the order its table lists them: the
// default channels, then each group's.
QStringList tableOrder(const ServerDef& server) {
    QStringList names = server.channels;
    for (const ChannelGroupDef& group : server.groups) names += group.channels;
    return names;
}

}  // namespace

std::optional<qint64> AppState::_streamId(const QString& name) const {
    if (!snapshot) return std::nullopt;
    const auto it = snapshot->streamIds.constFind(lower(name));
    if (it == snapshot->streamIds.constEnd()) return std::nullopt;
    return *it;
}

bool AppState::_subscribed(const QString& streamName) const {
    return snapshot && snapshot->streamIds.contains(lower(streamName));
}

bool AppState::_skipChannel(const ServerDef& server, const QString& channel) const {
    if (server.hides(channel)) return true;
    const std::optional<QString> stream = server.streamFor(channel);
    return stream && !_subscribed(*stream);
}

QList<ServerDef> AppState::visibleServers() const {
    QList<ServerDef> out;
    if (!snapshot) return out;
    for (const ServerDef& s : servers) {
        bool member = _subscribed(s.stream);
        for (auto it = s.streams.cbegin(); !member && it != s.streams.cend(); ++it) {
            member = _subscribed(it.value());
        }
        if (member) out.append(s);
    }
    return out;
}

std::optional<ServerDef> AppState::server() const {
    const QList<ServerDef> visible = visibleServers();
    for (const ServerDef& s : visible) {
        if (s.slug == serverSlug) return s;
    }
    if (visible.isEmpty()) return std::nullopt;
    return visible.first();
}

bool AppState::inServerStream(const ServerDef& server) const {
    return _subscribed(server.stream);
}

ChannelView AppState::viewOf(const ServerDef& server) const {
    ChannelView view;

    if (!inServerStream(server)) {
        // Only the channels that live in streams of their own. The map has no
        // order of its own: table order first, any others by name.
        QStringList keys;
        for (const QString& name : tableOrder(server)) {
            const QString key = lower(trimWhite(name));
            if (server.streams.contains(key) && !keys.contains(key)) keys.append(key);
        }
        QStringList rest;
        for (auto it = server.streams.cbegin(); it != server.streams.cend(); ++it) {
            if (!keys.contains(it.key())) rest.append(it.key());
        }
        std::sort(rest.begin(), rest.end());
        keys += rest;
        for (const QString& key : std::as_const(keys)) {
            if (_subscribed(server.streams.value(key))) view.channels.append(ViewChannel{key});
        }
        _addRooms(view, server);
        return view;
    }

    const std::optional<qint64> mainId = _streamId(server.stream);
    const QStringList streamTopics = mainId ? topics.value(*mainId) : QStringList();
    QSet<QString> seen;

    const auto layoutIt = layouts.constFind(server.slug);
    const ChannelLayout* layout =
        layoutIt != layouts.constEnd() && layoutIt->has_value() ? &**layoutIt : nullptr;
    const bool hasLayout = layout && (!layout->categories.isEmpty() || !layout->channels.isEmpty());

    if (hasLayout) {
        QList<ChannelCategory> categories = layout->categories;
        QList<TextChannel> channels = layout->channels;
        std::sort(categories.begin(), categories.end(), [](const auto& a, const auto& b) {
            return std::pair(a.position, a.id) < std::pair(b.position, b.id);
        });
        std::sort(channels.begin(), channels.end(), [](const auto& a, const auto& b) {
            return std::pair(a.position, a.id) < std::pair(b.position, b.id);
        });
        QSet<qint64> categoryIds;
        for (const ChannelCategory& c : std::as_const(categories)) categoryIds.insert(c.id);

        QHash<qint64, QList<ViewChannel>> byCategory;
        for (const TextChannel& ch : std::as_const(channels)) {
            seen.insert(lower(ch.topic));
            if (_skipChannel(server, ch.topic)) continue;
            if (ch.categoryId && categoryIds.contains(*ch.categoryId)) {
                byCategory[*ch.categoryId].append(ViewChannel{ch.topic});
            } else {
                view.channels.append(ViewChannel{ch.topic});
            }
        }
        for (const ChannelCategory& c : std::as_const(categories)) {
            view.categories.append(ViewCategory{c.name, byCategory.value(c.id), {}, false});
        }
        for (const QString& topic : streamTopics) {
            const QString key = lower(topic);
            if (seen.contains(key) || server.hides(topic)) continue;
            seen.insert(key);
            view.channels.append(ViewChannel{topic});
        }
    } else {
        for (const ChannelGroupDef& group : server.groups) {
            ViewCategory category{group.name, {}, {}, false};
            for (const QString& name : group.channels) {
                if (!_skipChannel(server, name)) category.channels.append(ViewChannel{name});
            }
            view.categories.append(category);
            for (const QString& name : group.channels) seen.insert(lower(name));
        }
        for (const QString& name : server.channels) {
            const QString key = lower(name);
            if (seen.contains(key)) continue;
            seen.insert(key);
            if (_skipChannel(server, name)) continue;
            view.channels.append(ViewChannel{name});
        }
        // Lower-cased group members and prefixes, looked up once per topic.
        QList<QSet<QString>> groupNames;
        QStringList groupPrefixes;
        for (const ChannelGroupDef& group : server.groups) {
            QSet<QString> names;
            for (const QString& name : group.channels) names.insert(lower(name));
            groupNames.append(names);
            groupPrefixes.append(lower(group.prefix));
        }
        for (const QString& topic : streamTopics) {
            const QString key = lower(topic);
            if (seen.contains(key) || server.hides(topic)) continue;
            seen.insert(key);
            qsizetype found = -1;
            for (qsizetype i = 0; i < server.groups.size() && found < 0; ++i) {
                if (groupNames[i].contains(key) ||
                    (!groupPrefixes[i].isEmpty() && key.startsWith(groupPrefixes[i]))) {
                    found = i;
                }
            }
            ViewCategory* target = nullptr;
            if (found >= 0) {
                for (ViewCategory& c : view.categories) {
                    if (c.name == server.groups[found].name) {
                        target = &c;
                        break;
                    }
                }
            }
            if (target) {
                target->channels.append(ViewChannel{topic});
            } else {
                view.channels.append(ViewChannel{topic});
            }
        }
    }

    _addRooms(view, server);
    return view;
}

void AppState::_addRooms(ChannelView& view, const ServerDef& server) const {
    QHash<QString, qsizetype> existing;  // lower-cased name to first category
    for (qsizetype i = view.categories.size() - 1; i >= 0; --i) {
        existing.insert(lower(view.categories[i].name), i);
    }
    QList<ViewCategory> added;
    QHash<QString, qsizetype> addedIndex;
    for (const VoiceRoom& room : voiceRoomsOf(server)) {
        QString name = room.category ? trimWhite(*room.category) : QString();
        if (name.isEmpty()) name = QStringLiteral("General");
        const QString key = lower(name);
        if (const auto it = existing.constFind(key); it != existing.constEnd()) {
            view.categories[*it].rooms.append(room);
        } else if (const auto at = addedIndex.constFind(key); at != addedIndex.constEnd()) {
            added[*at].rooms.append(room);
        } else {
            addedIndex.insert(key, added.size());
            added.append(ViewCategory{name, {}, {room}, true});
        }
    }
    view.categories += added;
}

QList<VoiceRoom> AppState::voiceRoomsOf(const ServerDef& server) const {
    QList<VoiceRoom> rooms;
    for (const VoiceRoom& room : voiceRooms) {
        if (room.serverSlug && *room.serverSlug == server.slug) rooms.append(room);
    }
    std::stable_sort(rooms.begin(), rooms.end(), [](const VoiceRoom& a, const VoiceRoom& b) {
        return std::pair(a.position.value_or(unpositioned), a.createdAt) <
               std::pair(b.position.value_or(unpositioned), b.createdAt);
    });
    return rooms;
}

QList<ChannelRow> AppState::rowsFor(const ServerDef& server) const {
    const ChannelView view = viewOf(server);
    QList<ChannelRow> rows;
    for (const ViewChannel& channel : view.channels) rows.append(ChannelRow{channel, {}, {}});
    for (const ViewCategory& category : view.categories) {
        rows.append(ChannelRow{{}, {}, category});
        if (isCollapsed(server, category)) continue;
        for (const ViewChannel& channel : category.channels) {
            rows.append(ChannelRow{channel, {}, category});
        }
        for (const VoiceRoom& room : category.rooms) rows.append(ChannelRow{{}, room, category});
    }
    return rows;
}

bool AppState::isCollapsed(const ServerDef& server, const ViewCategory& category) const {
    return collapsed.contains(collapsedKey(server, category));
}

void AppState::toggleCollapsed(const ServerDef& server, const ViewCategory& category) {
    const QString key = collapsedKey(server, category);
    if (!collapsed.remove(key)) collapsed.insert(key);
    notify(aspect::channels);
    _storeCollapsed();
}

void AppState::collapseAll(const ServerDef& server) {
    for (const ViewCategory& category : viewOf(server).categories) {
        collapsed.insert(collapsedKey(server, category));
    }
    notify(aspect::channels);
    _storeCollapsed();
}

QCoro::Task<> AppState::_storeCollapsed() {
    QStringList keys(collapsed.cbegin(), collapsed.cend());
    keys.sort();
    const QString name = collapsedPref;
    const std::optional<QString> value = keys.join(u'\n');
    try {
        co_await backend.setPref(name, value);
    } catch (...) {
        // The set in memory stands; it is stored again with the next change.
    }
}

QCoro::Task<> AppState::_loadCollapsed() {
    const Guard guard(*this);
    std::optional<QString> stored;
    try {
        stored = co_await backend.pref(collapsedPref);
    } catch (...) {
        _logFailed(QStringLiteral("prefs"), QStringLiteral("reading the collapsed categories"));
        co_return;
    }
    if (!guard.current() || !stored || stored->isEmpty()) co_return;
    for (const QString& line : stored->split(u'\n')) {
        if (!line.isEmpty()) collapsed.insert(line);
    }
    notify(aspect::channels);
}

std::optional<ServerDef> AppState::serverOfStream(const QString& streamName) const {
    for (const ServerDef& s : servers) {
        if (sameName(s.stream, streamName)) return s;
        for (auto it = s.streams.cbegin(); it != s.streams.cend(); ++it) {
            if (sameName(it.value(), streamName)) return s;
        }
    }
    return std::nullopt;
}

QList<UserInfo> AppState::membersOf(const ServerDef& server,
                                    const std::optional<QString>& stream) const {
    if (!snapshot) return {};
    // Several screens ask on each of their rebuilds; the sort runs again only
    // after the people or streams it was made from changed. The cache holds
    // shallow copies of those tables, so any change to them detaches the
    // snapshot's own and shows here.
    const QString key = server.slug + u'\n' + stream.value_or(QString());
    if (const auto hit = _membersCache.constFind(key); hit != _membersCache.cend()) {
        const Snapshot& s = *snapshot;
        if (hit->of.lock() == snapshot && hit->users.isSharedWith(s.users) &&
            hit->subscribers.isSharedWith(s.subscribers) &&
            hit->streamIds.isSharedWith(s.streamIds)) {
            return hit->members;
        }
    }
    _MembersOf made{snapshot, snapshot->users, snapshot->subscribers, snapshot->streamIds,
                    _sortedMembers(server, stream)};
    QList<UserInfo> members = made.members;
    _membersCache.insert(key, std::move(made));
    return members;
}

AppState::MemberGroups AppState::memberGroupsOf(const ServerDef& server,
                                                const std::optional<QString>& stream) const {
    if (!snapshot) return {};
    const QList<UserInfo> members = membersOf(server, stream);
    const Snapshot& s = *snapshot;
    // Over the same tables the groups change with time only as someone's last
    // presence grows too old: that one moves to the offline.
    const qint64 second = serverNowSeconds(clock);
    const QString key = server.slug + u'\n' + stream.value_or(QString());
    if (const auto hit = _groupsCache.find(key); hit != _groupsCache.end()) {
        if (second >= hit->second && hit->offlineSeconds == s.presenceOfflineSeconds &&
            hit->members.isSharedWith(members) && hit->presences.isSharedWith(s.presences) &&
            hit->liveInApp == liveInApp && hit->liveGames.isSharedWith(liveGames) &&
            hit->staffRoles.isSharedWith(staffRoles)) {
            _groupsFollowClock(*hit, second);
            hit->groups.nextLeaving = hit->leaving.next();
            return hit->groups;
        }
    }
    _GroupsOf made{members, s.presences, liveInApp, liveGames, staffRoles, s.presenceOfflineSeconds,
                   second,  {},          {}};
    MemberGroups& groups = made.groups;
    groups.members = members;
    made.placeOf.reserve(members.size());
    for (qsizetype i = 0; i < members.size(); ++i) {
        const qint64 id = members.at(i).userId;
        made.placeOf.insert(id, i);
        const std::optional<qint64> until = _aroundUntil(id, second);
        if (!until) {
            groups.offline.append(i);
            continue;
        }
        if (*until != _never) made.leaving.heap.emplace_back(*until, id);
        ++groups.around;
        groups.aroundByRole[staffRoles.value(id)].append(i);
    }
    std::make_heap(made.leaving.heap.begin(), made.leaving.heap.end(), std::greater<>());
    groups.nextLeaving = made.leaving.next();
    const MemberGroups out = groups;
    _groupsCache.insert(key, std::move(made));
    return out;
}

AppState::MemberCounts AppState::memberCountsOf(const ServerDef& server) const {
    if (!snapshot) return {};
    const Snapshot& s = *snapshot;
    const qint64 second = serverNowSeconds(clock);
    if (const auto hit = _countsCache.find(server.slug); hit != _countsCache.end()) {
        if (hit->of.lock() == snapshot && second >= hit->second &&
            hit->users.isSharedWith(s.users) && hit->subscribers.isSharedWith(s.subscribers) &&
            hit->streamIds.isSharedWith(s.streamIds) && hit->presences.isSharedWith(s.presences) &&
            hit->liveInApp == liveInApp && hit->liveGames.isSharedWith(liveGames)) {
            // Only time moved: those whose last presence grew too old since leave.
            _countsFollowClock(*hit, second);
            return hit->counts;
        }
    }
    _CountsOf made{snapshot,  s.users,   s.subscribers,          s.streamIds,       s.presences,
                   liveInApp, liveGames, memberStreamOf(server), server.allMembers, second,
                   {},        {}};
    for (qint64 id : _memberIds(server, std::nullopt)) {
        const auto it = s.users.constFind(id);
        if (it == s.users.constEnd() || it->isBot) continue;
        ++made.counts.members;
        const std::optional<qint64> until = _aroundUntil(id, second);
        if (!until) continue;
        ++made.counts.around;
        if (*until != _never) made.leaving.heap.emplace_back(*until, id);
    }
    std::make_heap(made.leaving.heap.begin(), made.leaving.heap.end(), std::greater<>());
    const MemberCounts counts = made.counts;
    _countsCache.insert(server.slug, std::move(made));
    return counts;
}

std::optional<qint64> AppState::_aroundUntil(qint64 userId, qint64 second) const {
    if (liveInApp.contains(userId) || liveGames.contains(userId)) return _never;
    const auto it = snapshot->presences.constFind(userId);
    if (it == snapshot->presences.constEnd()) return std::nullopt;
    const qint64 newest = std::max(it->activeTimestamp, it->idleTimestamp);
    if (newest == 0) return std::nullopt;
    // Offline once the newest is more than the threshold ago.
    const qint64 offlineFrom = newest + snapshot->presenceOfflineSeconds + 1;
    if (second >= offlineFrom) return std::nullopt;
    return offlineFrom;
}

void AppState::_Leaving::add(qint64 second, qint64 userId) {
    heap.emplace_back(second, userId);
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
}

void AppState::_Leaving::remove(qint64 second, qint64 userId) {
    const auto it = std::find(heap.begin(), heap.end(), std::pair(second, userId));
    if (it == heap.end()) return;
    *it = heap.back();
    heap.pop_back();
    std::make_heap(heap.begin(), heap.end(), std::greater<>());
}

std::optional<qint64> AppState::_Leaving::next() const {
    if (heap.empty()) return std::nullopt;
    return heap.front().first;
}

std::optional<qint64> AppState::_Leaving::pop(qint64 second) {
    if (heap.empty() || heap.front().first > second) return std::nullopt;
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const qint64 id = heap.back().second;
    heap.pop_back();
    return id;
}

void AppState::_regroup(_GroupsOf& made, const QList<qint64>& userIds, bool around) {
    // The places that move, in the members' order.
    QList<qsizetype> moving;
    QList<qsizetype>& offline = made.groups.offline;
    for (qint64 id : userIds) {
        const auto at = made.placeOf.constFind(id);
        if (at == made.placeOf.cend()) continue;
        if (std::binary_search(offline.cbegin(), offline.cend(), *at) == around) moving.append(*at);
    }
    if (moving.isEmpty()) return;
    std::sort(moving.begin(), moving.end());
    moving.erase(std::unique(moving.begin(), moving.end()), moving.end());
    const auto merged = [](const QList<qsizetype>& a, const QList<qsizetype>& b) {
        QList<qsizetype> out;
        out.reserve(a.size() + b.size());
        std::merge(a.cbegin(), a.cend(), b.cbegin(), b.cend(), std::back_inserter(out));
        return out;
    };
    const auto without = [](const QList<qsizetype>& a, const QList<qsizetype>& b) {
        QList<qsizetype> out;
        out.reserve(a.size());
        std::set_difference(a.cbegin(), a.cend(), b.cbegin(), b.cend(), std::back_inserter(out));
        return out;
    };
    QHash<QString, QList<qsizetype>>& byRole = made.groups.aroundByRole;
    if (around) {
        offline = without(offline, moving);
        QHash<QString, QList<qsizetype>> joining;
        for (qsizetype at : std::as_const(moving))
            joining[made.staffRoles.value(made.groups.members.at(at).userId)].append(at);
        for (auto it = joining.cbegin(); it != joining.cend(); ++it)
            byRole[it.key()] = merged(byRole.value(it.key()), it.value());
        made.groups.around += moving.size();
        return;
    }
    for (auto it = byRole.begin(); it != byRole.end();) {
        *it = without(*it, moving);
        // As a grouping from scratch has it: no role without someone in it.
        it = it->isEmpty() ? byRole.erase(it) : std::next(it);
    }
    offline = merged(offline, moving);
    made.groups.around -= moving.size();
}

void AppState::_groupsFollowClock(_GroupsOf& made, qint64 second) {
    QList<qint64> gone;
    while (const std::optional<qint64> id = made.leaving.pop(second)) gone.append(*id);
    _regroup(made, gone, false);
    made.second = second;
}

bool AppState::_CountsOf::counted(qint64 userId) const {
    const auto user = users.constFind(userId);
    if (user == users.cend() || user->isBot) return false;
    if (memberStream) return subscribers.value(*memberStream).contains(userId);
    return allMembers;
}

void AppState::_countsFollowClock(_CountsOf& made, qint64 second) {
    while (made.leaving.pop(second)) --made.counts.around;
    made.second = second;
}

void AppState::_changeWhoIsAround(QList<qint64> userIds, const std::function<void()>& write) {
    if (!snapshot) {
        write();
        return;
    }
    Snapshot& s = *snapshot;
    const qint64 second = serverNowSeconds(clock);
    std::sort(userIds.begin(), userIds.end());
    userIds.erase(std::unique(userIds.begin(), userIds.end()), userIds.end());
    // Only those made from the tables as they are can follow the change. Past
    // a few people, moving each costs as much as the next ask grouping anew.
    constexpr qsizetype movedAtMost = 64;
    const bool few = userIds.size() <= movedAtMost;
    QList<_GroupsOf*> groups;
    for (_GroupsOf& made : _groupsCache) {
        if (!few || !made.presences.isSharedWith(s.presences) || made.liveInApp != liveInApp ||
            !made.liveGames.isSharedWith(liveGames) || second < made.second)
            continue;
        _groupsFollowClock(made, second);
        groups.append(&made);
    }
    QList<_CountsOf*> counts;
    for (_CountsOf& made : _countsCache) {
        if (!few || !made.presences.isSharedWith(s.presences) || made.liveInApp != liveInApp ||
            !made.liveGames.isSharedWith(liveGames) || second < made.second)
            continue;
        _countsFollowClock(made, second);
        counts.append(&made);
    }
    QList<std::optional<qint64>> before;
    before.reserve(userIds.size());
    for (qint64 id : std::as_const(userIds)) before.append(_aroundUntil(id, second));
    write();
    QList<qint64> came, went;
    for (qsizetype i = 0; i < userIds.size(); ++i) {
        const qint64 id = userIds.at(i);
        const std::optional<qint64>& was = before.at(i);
        const std::optional<qint64> now = _aroundUntil(id, second);
        if (was == now) continue;
        if (was.has_value() != now.has_value()) (now ? came : went).append(id);
        const auto follow = [&](_Leaving& leaving) {
            if (was && *was != _never) leaving.remove(*was, id);
            if (now && *now != _never) leaving.add(*now, id);
        };
        for (_GroupsOf* made : std::as_const(groups)) {
            if (made->placeOf.contains(id)) follow(made->leaving);
        }
        for (_CountsOf* made : std::as_const(counts)) {
            if (!made->counted(id)) continue;
            follow(made->leaving);
            made->counts.around += qsizetype(now.has_value()) - qsizetype(was.has_value());
        }
    }
    for (_GroupsOf* made : std::as_const(groups)) {
        _regroup(*made, came, true);
        _regroup(*made, went, false);
        made->presences = s.presences;
        made->liveInApp = liveInApp;
        made->liveGames = liveGames;
    }
    for (_CountsOf* made : std::as_const(counts)) {
        made->presences = s.presences;
        made->liveInApp = liveInApp;
        made->liveGames = liveGames;
    }
}

void AppState::_writePresences(const QList<std::pair<qint64, Presence>>& changes) {
    QList<qint64> ids;
    ids.reserve(changes.size());
    for (const auto& change : changes) ids.append(change.first);
    _changeWhoIsAround(ids, [&] {
        for (const auto& [id, presence] : changes) snapshot->presences.insert(id, presence);
    });
}

std::optional<qint64> AppState::memberStreamOf(const ServerDef& server,
                                               const std::optional<QString>& stream) const {
    if (!snapshot) return std::nullopt;
    if (stream && !sameName(*stream, server.stream)) {
        for (auto it = server.streams.cbegin(); it != server.streams.cend(); ++it) {
            if (sameName(it.value(), *stream)) {
                if (const std::optional<qint64> mapped = _streamId(*stream)) return mapped;
            }
        }
    }
    if (server.allMembers) return std::nullopt;
    return _streamId(server.stream);
}

std::optional<qint64> AppState::partialMembersOf(const ServerDef& server,
                                                 const std::optional<QString>& stream) const {
    const std::optional<qint64> id = memberStreamOf(server, stream);
    if (!id || !snapshot->partialSubscribers.contains(*id)) return std::nullopt;
    return id;
}

QList<qint64> AppState::_memberIds(const ServerDef& server,
                                   const std::optional<QString>& stream) const {
    if (const std::optional<qint64> id = memberStreamOf(server, stream))
        return snapshot->subscribers.value(*id).ids();
    if (server.allMembers) return snapshot->users.keys();
    return {};
}

QCoro::Task<> AppState::fetchMembers(qint64 streamId) {
    if (!snapshot || !snapshot->partialSubscribers.contains(streamId) ||
        fetchingMembers.contains(streamId)) {
        co_return;
    }
    const Guard guard(*this);
    const std::shared_ptr<Snapshot> of = snapshot;
    const quint64 id = ++_memberFetchCount;
    _memberFetches.insert(streamId, _MembersFetch{id, {}});
    fetchingMembers.insert(streamId);
    membersFailed.remove(streamId);
    notify(aspect::people);
    std::optional<QList<qint64>> ids;
    QString failure;
    try {
        ids = co_await backend.streamMembers(streamId);
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    if (!guard.alive()) co_return;
    // Cleared with the account meanwhile, and maybe asked again since.
    const auto mine = _memberFetches.constFind(streamId);
    if (mine == _memberFetches.cend() || mine->id != id) co_return;
    const QList<std::pair<qint64, bool>> heard = mine->heard;
    _memberFetches.erase(mine);
    fetchingMembers.remove(streamId);
    // A registration since brought its own part, which the screens ask to fill
    // anew; a channel left since has no list to fill.
    if (snapshot != of || !snapshot->partialSubscribers.contains(streamId)) {
        notify(aspect::people);
        co_return;
    }
    if (!ids) {
        membersFailed.insert(streamId, failure);
        _memberRetries.insert_or_assign(streamId,
                                        clock.singleShot(_membersRetryMs, [this, streamId] {
                                            // The timer (and this callable) lives until the end of
                                            // this call.
                                            AppState& self = *this;
                                            const qint64 stream = streamId;
                                            const auto done = self._memberRetries.extract(stream);
                                            self.fetchMembers(stream);
                                        }));
        notify(aspect::people);
        co_return;
    }
    IdSet all = IdSet::fromUnsorted(*ids);
    for (const auto& [user, added] : heard) {
        if (added) {
            all.insert(user);
        } else {
            all.remove(user);
        }
    }
    snapshot->subscribers.insert(streamId, std::move(all));
    snapshot->partialSubscribers.remove(streamId);
    notify(aspect::people);
}

void AppState::_heardMember(qint64 streamId, qint64 userId, bool added) {
    const auto fetch = _memberFetches.find(streamId);
    if (fetch != _memberFetches.end()) fetch->heard.append({userId, added});
}

QList<UserInfo> AppState::_sortedMembers(const ServerDef& server,
                                         const std::optional<QString>& stream) const {
    const QList<qint64> candidates = _memberIds(server, stream);
    // Lower-cased once per member, not once per comparison.
    QList<std::pair<QString, UserInfo>> keyed;
    keyed.reserve(candidates.size());
    for (qint64 id : std::as_const(candidates)) {
        const auto it = snapshot->users.constFind(id);
        if (it == snapshot->users.constEnd() || it->isBot) continue;
        keyed.append({lower(it->fullName), *it});
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first, a.second.userId) < std::pair(b.first, b.second.userId);
    });
    QList<UserInfo> out;
    out.reserve(keyed.size());
    for (const auto& entry : std::as_const(keyed)) out.append(entry.second);
    return out;
}

std::optional<VoiceRoom> AppState::voiceRoom(const QString& roomId) const {
    for (const VoiceRoom& room : voiceRooms) {
        if (room.room == roomId) return room;
    }
    return std::nullopt;
}

QString AppState::voiceLabel(const QString& roomId) const {
    if (const std::optional<VoiceRoom> room = voiceRoom(roomId)) return room->label();
    if (roomId.startsWith(QLatin1String("call-"))) return QStringLiteral("Call");
    return roomId;
}

}  // namespace zendrel
