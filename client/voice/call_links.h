#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <iterator>
#include <optional>
#include <type_traits>

namespace zendrel {

// A direct call lives in an ad-hoc voice room whose id the caller makes up,
// announced by a chat message that links to the room on the voice host.

// "https://<voice host>/<slug>".
QString callUrl(const QString& slug);

// The message text that announces a call; a note that is not blank follows
// after " — ", trimmed.
QString callInviteMarkdown(const QString& slug, const QString& note = QString());

// "call-" and 8 lower-case hexadecimal digits from the system's secure source.
QString randomCallSlug();

// An invite read back out of a message's rendered HTML.
struct CallInvite {
    // What the caller wrote besides the link; may be empty.
    QString note;
    // The room linked to first.
    QString slug;

    friend bool operator==(const CallInvite&, const CallInvite&) = default;
};

// The first link to the voice host in the content gives the room; the text
// around it, without the link and the invite's own words, gives the note.
std::optional<CallInvite> parseCallInvite(const QString& content);

// The members of a call group: the distinct ids above 0 other than mine, ascending.
QList<qint64> groupOf(const QList<qint64>& ids, qint64 me);

// A room with people in it: how many, and which.
struct LiveCall {
    qint64 count = 0;
    QString slug;

    friend bool operator==(const LiveCall&, const LiveCall&) = default;
};

namespace detail {

// The room lookups read the data model's rooms and messages through these, so
// they take the lists the application state holds as they are (values or
// pointers, fields or getters).
template <class T>
decltype(auto) deref(const T& v) {
    if constexpr (requires { v.operator->(); } || std::is_pointer_v<T>) {
        return *v;
    } else {
        return (v);
    }
}

template <class T>
QString roomIdOf(const T& item) {
    const auto& r = deref(item);
    if constexpr (requires { r.room(); }) {
        return r.room();
    } else {
        return r.room;
    }
}

template <class T>
qint64 liveCountOf(const T& item) {
    const auto& r = deref(item);
    const auto& live = [&]() -> decltype(auto) {
        if constexpr (requires { r.liveCount(); }) {
            return r.liveCount();
        } else {
            return (r.liveCount);
        }
    }();
    if (live) return qint64(*live);
    if constexpr (requires { r.presenceCount(); }) {
        return qint64(r.presenceCount());
    } else {
        return qint64(r.presenceCount);
    }
}

template <class T>
QString contentOf(const T& item) {
    const auto& m = deref(item);
    if constexpr (requires { m.content(); }) {
        return m.content();
    } else {
        return m.content;
    }
}

// The people count of every room, the first room of an id deciding, voice
// rooms before ad-hoc rooms.
template <class VoiceRooms, class AdHocRooms>
QHash<QString, qint64> liveCounts(const VoiceRooms& rooms, const AdHocRooms& adHocRooms) {
    QHash<QString, qint64> counts;
    const auto add = [&counts](const auto& room) {
        const QString id = roomIdOf(room);
        if (!counts.contains(id)) counts.insert(id, liveCountOf(room));
    };
    for (const auto& room : rooms) add(room);
    for (const auto& room : adHocRooms) add(room);
    return counts;
}

}  // namespace detail

// How many people are in the room now, by its id (compared exactly): the first
// voice room of that id, else the first ad-hoc room; its live count when it
// has one, else its presence count; 0 when neither list has it.
template <class VoiceRooms, class AdHocRooms>
qint64 liveIn(const QString& slug, const VoiceRooms& rooms, const AdHocRooms& adHocRooms) {
    for (const auto& room : rooms) {
        if (detail::roomIdOf(room) == slug) return detail::liveCountOf(room);
    }
    for (const auto& room : adHocRooms) {
        if (detail::roomIdOf(room) == slug) return detail::liveCountOf(room);
    }
    return 0;
}

// The newest invite of a conversation (messages oldest first) whose room has
// people in it now. Each room is judged by its newest invite only; skip is
// never answered.
template <class Messages, class VoiceRooms, class AdHocRooms>
std::optional<LiveCall> liveCallIn(const Messages& messages, const VoiceRooms& rooms,
                                   const AdHocRooms& adHocRooms,
                                   const std::optional<QString>& skip = std::nullopt) {
    QSet<QString> seen;
    // Built at the first invite, so a conversation without any costs no pass
    // over the rooms, and one with many costs one.
    std::optional<QHash<QString, qint64>> counts;
    for (auto it = std::rbegin(messages); it != std::rend(messages); ++it) {
        const std::optional<CallInvite> invite = parseCallInvite(detail::contentOf(*it));
        if (!invite) continue;
        if (seen.contains(invite->slug)) continue;
        seen.insert(invite->slug);
        if (skip && *skip == invite->slug) continue;
        if (!counts) counts = detail::liveCounts(rooms, adHocRooms);
        const qint64 count = counts->value(invite->slug, 0);
        if (count > 0) return LiveCall{count, invite->slug};
    }
    return std::nullopt;
}

}  // namespace zendrel
