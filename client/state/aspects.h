#pragma once

#include <QFlags>
#include <QString>

namespace zendrel {

// What a change of AppState touched, by the members it wrote. A screen says
// which of these it reads and is woken for those only: a typing notice or the
// call's levels then leave the other screens asleep.
namespace aspect {

enum Aspect : unsigned {
    // phase, error, signingOut, generation, snapshot->me and realm, foreground.
    session = 1u << 0,
    // showingDms, narrow, sideSearch, showMembers, lastViews.
    navigation = 1u << 1,
    // layouts, topics, the snapshot's subscriptions and their settings, collapsed.
    channels = 1u << 2,
    // messages (reactions too), loading, failed, hasOlder, loadingOlder; the list of
    // direct conversations.
    messages = 1u << 3,
    // replyTo, editing, editText.
    composer = 1u << 4,
    typing = 1u << 5,
    unread = 1u << 6,
    // The snapshot's users, presences, statuses and subscribers; liveInApp, liveGames.
    people = 1u << 7,
    // call (joining, peers, mute, camera, share), the call panel's members,
    // peerVolumes, mutedPeers, screenVolumes, chosenDevices.
    call = 1u << 8,
    // The call's speaking levels, which change several times a second.
    callMedia = 1u << 9,
    voiceRooms = 1u << 10,
    ringing = 1u << 11,
    // staffRoles, nameStyles, badges, rules, notices, friends, the lfg lists.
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
