// Direct calls: starting and joining them from a conversation, inviting
// people, answering and declining the ringing call; the call panel's state.
#include "state/app_state.h"

#include "data/app_log.h"
#include "data/errors.h"
#include "voice/call_links.h"

#include <QPointer>

namespace zendrel {

namespace {

const QString voicePanel = QStringLiteral("voice:");

// Fire and forget: a lost decline message changes nothing for the caller's ringing.
QCoro::Task<> sendQuietly(RealBackend& backend, Narrow where, QString text) {
    try {
        co_await backend.send(std::move(where), std::move(text));
    } catch (...) {
    }
}

}  // namespace

QCoro::Task<std::optional<QString>> AppState::callIn(DmNarrow dm) {
    // A renewed chat connection does not end the call; a sign-out does.
    const Guard guard(*this);
    const QList<qint64> group = dm.userIds();
    // Only while the join's room is still mine: a newer join, a leave or a
    // sign-out may have taken over meanwhile.
    const auto inRoom = [&](const QString& room) {
        return guard.sameAccount() && call && call->room == room;
    };

    std::optional<QString> skip;
    if (call) skip = call->room;
    const std::optional<LiveCall> running =
        liveCallIn(messages.value(dm.key()), voiceRooms, adHocRooms, skip);
    if (running) {
        const QString room = running->slug;
        const std::optional<QString> joined = co_await joinVoice(room);
        if (!joined && inRoom(room)) {
            callGroup = group;
            notify(aspect::call);
        }
        co_return joined;
    }

    const QString room = randomCallSlug();
    const std::optional<QString> joined = co_await joinVoice(room);
    if (joined) co_return joined;
    // A newer join or a leave took over: that one is the member's call now.
    if (!inRoom(room)) co_return std::nullopt;

    std::exception_ptr failure;
    try {
        const Narrow where = dm;
        const QString invite = callInviteMarkdown(room);
        co_await backend.send(where, invite);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.alive()) co_return std::nullopt;
    if (failure) {
        // Nobody was told of the room: leave it rather than wait there alone.
        if (inRoom(room)) co_await leaveVoice();
        co_return QStringLiteral("Couldn't start the call: ") + friendlyError(failure);
    }
    if (!inRoom(room)) co_return std::nullopt;
    callGroup = group;
    notify(aspect::call);
    co_return std::nullopt;
}

QCoro::Task<> AppState::goToCall() {
    if (!call) co_return;
    callPanelMinimised = false;

    if (callGroup && !callGroup->isEmpty()) {
        const DmNarrow dm(*callGroup);
        showingDms = true;
        callPanelHome = dm.key();
        const Narrow where = dm;
        if (narrow && *narrow == where) {
            notify(aspect::navigation | aspect::call);
            co_return;
        }
        // Told with the opening's notifications.
        touch(aspect::navigation | aspect::call);
        co_await openNarrow(where);
        co_return;
    }

    const std::optional<VoiceRoom> room = voiceRoom(call->room);
    if (room && room->serverSlug) {
        serverSlug = *room->serverSlug;
        showingDms = false;
    } else {
        showingDms = true;
    }
    _closeOpen();
    const QString place = showingDms ? QString() : serverSlug;
    callPanelHome = voicePanel + place;
    lastViews.insert(place, LastView::call());
    callChatHidden = false;
    notify(aspect::navigation | aspect::call);
}

bool AppState::callPanelVisible() const {
    if (!call) return false;
    if (callPanelHome && callPanelHome->startsWith(voicePanel)) {
        if (narrow) return false;
        return *callPanelHome == voicePanel + (showingDms ? QString() : serverSlug);
    }
    if (callPanelHome && *callPanelHome == (narrow ? narrow->key() : QString())) return true;
    if (!callGroup || callGroup->isEmpty() || !narrow) return false;
    const DmNarrow* dm = narrow->dm();
    return dm && *dm == DmNarrow(*callGroup);
}

QCoro::Task<DmNarrow> AppState::inviteToCall(QList<qint64> userIds, QString note) {
    if (!call) throw StateError(QStringLiteral("You're not in a call."));
    QPointer<AppState> self(this);
    const std::shared_ptr<VoiceCall> current = call;
    const QString room = current->room;
    const qint64 me = snapshot ? snapshot->me.userId : 0;
    const bool serverRoom = voiceRoom(room).has_value();

    QList<qint64> base;
    if (!serverRoom) {
        QList<qint64> ids = callGroup.value_or(QList<qint64>());
        for (const CallPeer& peer : current->engine->peers) {
            if (!peer.isLocal && peer.userId) ids.append(*peer.userId);
        }
        base = groupOf(ids, me);
    }
    const QList<qint64> recipients = groupOf(base + userIds, me);
    if (recipients.isEmpty()) throw StateError(QStringLiteral("Pick at least one person."));

    const DmNarrow to(recipients);
    const Narrow where = to;
    const QString invite = callInviteMarkdown(room, note);
    co_await backend.send(where, invite);

    // The call moves to the bigger group's conversation, unless it has ended meanwhile.
    if (self && !serverRoom && call == current) {
        callGroup = recipients;
        notify(aspect::call);
    }
    co_return to;
}

QCoro::Task<std::optional<QString>> AppState::answerCall() {
    if (!ringing) co_return std::nullopt;
    const Guard guard(*this);
    const IncomingCall answered = *ringing;
    declineCall(false);

    const QString room = answered.room;
    const std::optional<QString> joined = co_await joinVoice(room);
    if (!guard.sameAccount()) co_return joined;
    if (!joined && call && call->room == room && !answered.members.isEmpty()) {
        const qint64 me = snapshot ? snapshot->me.userId : 0;
        callGroup = groupOf(answered.members, me);
    }
    notify(aspect::call | aspect::ringing);
    co_return joined;
}

void AppState::declineCall(bool tell) {
    _ringTimer.reset();
    const std::optional<IncomingCall> declined = std::exchange(ringing, std::nullopt);
    notify(aspect::ringing);
    if (!declined || !tell) return;
    const QList<qint64> to =
        declined->members.isEmpty() ? QList<qint64>{declined->fromId} : declined->members;
    const Narrow where = DmNarrow(to);
    const QString text = QStringLiteral("Declined the call.");
    sendQuietly(backend, where, text);
}

void AppState::_answeredElsewhere() {
    if (!ringing || !snapshot) return;
    const QString room = ringing->room;
    if (call && call->room == room) return;
    const qint64 me = snapshot->me.userId;
    if (me == 0) return;
    const auto hasMe = [me](const QList<VoiceParticipant>& people) {
        for (const VoiceParticipant& p : people) {
            if (p.userId == me) return true;
        }
        return false;
    };
    bool mine = false;
    for (const AdHocRoom& r : std::as_const(adHocRooms)) {
        if (r.room == room && hasMe(r.participants)) mine = true;
    }
    for (const VoiceRoom& r : std::as_const(voiceRooms)) {
        if (r.room == room && hasMe(r.participants)) mine = true;
    }
    if (!mine) return;
    _ringTimer.reset();
    const QString caller = ringing->fromName;
    ringing.reset();
    logInfo(QStringLiteral("voice"), QStringLiteral("the call from ") + caller +
                                         QStringLiteral(" was answered on another device"));
}

void AppState::setCallChatHidden(bool hidden) {
    callChatHidden = hidden;
    if (hidden) callPanelMinimised = false;
    notify(aspect::call);
}

void AppState::setCallPanelMinimised(bool minimised) {
    callPanelMinimised = minimised;
    if (minimised) callChatHidden = false;
    notify(aspect::call);
}

void AppState::hideCallPanel() {
    callPanelHome.reset();
    callChatHidden = false;
    notify(aspect::call);
}

void AppState::setCallPanelHeight(double height) {
    callPanelHeight = height;
    notify(aspect::call);
}

}  // namespace zendrel
