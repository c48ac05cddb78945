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
    // Over the same tables the groups change with time only when someone's
    // last presence grows too old: until then they stay as they are.
    const qint64 second = serverNowSeconds(clock);
    const QString key = server.slug + u'\n' + stream.value_or(QString());
    if (const auto hit = _groupsCache.constFind(key); hit != _groupsCache.cend()) {
        if (hit->times.holds(second) && hit->offlineSeconds == s.presenceOfflineSeconds &&
            hit->members.isSharedWith(members) && hit->presences.isSharedWith(s.presences) &&
            hit->liveInApp == liveInApp && hit->liveGames.isSharedWith(liveGames) &&
            hit->staffRoles.isSharedWith(staffRoles)) {
            return hit->groups;
        }
    }
    MemberGroups groups;
    groups.members = members;
    _PresenceTimes times{second};
    for (qsizetype i = 0; i < members.size(); ++i) {
        const qint64 id = members.at(i).userId;
        const std::optional<qint64> until = _aroundUntil(id, second);
        if (!until) {
            groups.offline.append(i);
            continue;
        }
        times.until = std::min(times.until, *until);
        ++groups.around;
        groups.aroundByRole[staffRoles.value(id)].append(i);
    }
    _groupsCache.insert(key, _GroupsOf{members, s.presences, liveInApp, liveGames, staffRoles,
                                       s.presenceOfflineSeconds, times, groups});
    return groups;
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
            std::vector<qint64>& leaving = hit->offlineFrom;
            while (!leaving.empty() && leaving.front() <= second) {
                std::pop_heap(leaving.begin(), leaving.end(), std::greater<>());
                leaving.pop_back();
                --hit->counts.around;
            }
            hit->second = second;
            return hit->counts;
        }
    }
    MemberCounts counts;
    std::vector<qint64> leaving;
    for (qint64 id : _memberIds(server, std::nullopt)) {
        const auto it = s.users.constFind(id);
        if (it == s.users.constEnd() || it->isBot) continue;
        ++counts.members;
        const std::optional<qint64> until = _aroundUntil(id, second);
        if (!until) continue;
        ++counts.around;
        if (*until != _never) leaving.push_back(*until);
    }
    std::make_heap(leaving.begin(), leaving.end(), std::greater<>());
    _countsCache.insert(server.slug,
                        _CountsOf{snapshot, s.users, s.subscribers, s.streamIds, s.presences,
                                  liveInApp, liveGames, second, std::move(leaving), counts});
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
