#pragma once

#include <QFlags>
#include <QString>

namespace zendrel {

// Which kinds of data a change of the application state touched. Screens wake
// only for the kinds they show, so a typing notice or a call's sound levels
// leave the rest of the window alone.
namespace aspect {

enum Aspect : unsigned {
    // Phase, error, generation, the snapshot's own user and realm, foreground.
    session = 1u << 0,
    // Which server or direct-message view, the open conversation, side search,
    // the member list shown, the last views.
    navigation = 1u << 1,
    // Layouts, topics, subscriptions and their settings, collapsed categories.
    channels = 1u << 2,
    // Cached conversations, their loading, the direct-message list, reactions.
    messages = 1u << 3,
    // Reply targets, the message being edited, a mention to insert.
    composer = 1u << 4,
    typing = 1u << 5,
    unread = 1u << 6,
    // Users, presence, statuses, subscribers, who plays what.
    people = 1u << 7,
    // The current call: joining, peers, mute, camera, share, the call panel,
    // volumes and devices.
    call = 1u << 8,
    // Who speaks and how loud, updated many times a second during a call.
    callMedia = 1u << 9,
    voiceRooms = 1u << 10,
    ringing = 1u << 11,
    // Staff roles, name styles, badges, rules, notices, friends, play-together.
    community = 1u << 12,
    moderation = 1u << 13,
    // What the desktop layer shows: attention, alerts.
    desktop = 1u << 14,

    all = (1u << 15) - 1,
};

Q_DECLARE_FLAGS(Aspects, Aspect)
Q_DECLARE_OPERATORS_FOR_FLAGS(Aspects)

// The names joined by "|" ("none" for none), for test failures and logs.
QString namesOf(Aspects aspects);

}  // namespace aspect

using Aspects = aspect::Aspects;

}  // namespace zendrel
