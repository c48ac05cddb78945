#pragma once

#include <QFlags>
#include <QString>

namespace zendrel {

// Flags for what one state change wrote. Screens subscribe to the flags they
// draw from, so frequent small changes (typing, call levels) wake only the
// screens that draw them. Each field of the state belongs to one of them, as
// change_capture.cpp places it.
namespace aspect {

enum Aspect : unsigned {
    session = 1u << 0,     // sign-in phase, errors, generation, own account
    navigation = 1u << 1,  // what is open: server or direct view, narrow, side panels
    channels = 1u << 2,    // channel layouts, topics, subscriptions and their settings
    messages = 1u << 3,    // cached conversations, their loading, the direct list
    composer = 1u << 4,    // what the member writes: drafts, edits, replies, uploads, mentions
    typing = 1u << 5,
    unread = 1u << 6,
    people = 1u << 7,     // users, presence, statuses, subscribers, games played
    call = 1u << 8,       // the call itself, its members, volumes and devices
    callMedia = 1u << 9,  // speaking levels, several times a second
    voiceRooms = 1u << 10,
    ringing = 1u << 11,
    community = 1u << 12,  // roles, name styles, badges, rules, notices, friends, groups
    moderation = 1u << 13,
    desktop = 1u << 14,  // attention and alerts for the desktop layer

    all = (1u << 15) - 1,
};

Q_DECLARE_FLAGS(Aspects, Aspect)
Q_DECLARE_OPERATORS_FOR_FLAGS(Aspects)

// The names joined by "|" ("none" for none), for test failures and logs.
QString namesOf(Aspects aspects);

}  // namespace aspect

using Aspects = aspect::Aspects;

}  // namespace zendrel
