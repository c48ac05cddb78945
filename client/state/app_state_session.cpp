#include "state/app_state.h"

#include "api/zendrel_api.h"
#include "api/zulip.h"
#include "data/app_log.h"
#include "data/probe_mark.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace zendrel {

namespace {

const QString notRemembered = QStringLiteral(
    "Signed in, but this computer can't remember you: no secure storage is available.");

// Why the chat server stopped taking the sign-in, and whether the stored key
// can still be of use: a deactivation may be undone, a changed key never works again.
struct Refusal {
    QString text;
    bool keepKey = false;
};

Refusal refusalOf(const ZulipException& e) {
    const QString code = e.code().value_or(QString());
    if (code == QLatin1StringView("USER_DEACTIVATED")) {
        return {QStringLiteral("Your account has been deactivated. Sign in again once it is "
                               "active again."),
                true};
    }
    if (code == QLatin1StringView("REALM_DEACTIVATED")) {
        return {QStringLiteral("The chat server's organisation has been deactivated."), true};
    }
    // Older servers said a deactivation with 403 and no code.
    if (e.status() == 403 && code.isEmpty()) {
        return {QStringLiteral("The chat server no longer lets this account in: ") + e.message(),
                true};
    }
    return {QStringLiteral("You were signed out: your sign-in key was changed or revoked on the "
                           "chat server. Sign in again."),
            false};
}

}  // namespace

QCoro::Task<> AppState::boot() {
    QPointer<AppState> self(this);
    bool restored = false;
    std::exception_ptr failure;
    try {
        restored = co_await backend.restore();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _disposed) co_return;
    if (restored) {
        co_await _connect(false);
        co_return;
    }
    if (failure) error = friendlyError(failure);
    phase = Phase::signedOut;
    notify(aspect::session);
}

QCoro::Task<bool> AppState::retry() {
    return _connect(false);
}

QCoro::Task<bool> AppState::_connect(bool quiet) {
    if (_disposed) co_return false;
    // A visible connect takes over at once. A quiet one lets the running loops
    // go on until its registration succeeds: a failed quiet attempt leaves the
    // member in a session that still works.
    if (!quiet) {
        ++generation;
        phase = Phase::connecting;
        notify(aspect::session);
    }
    const Guard guard(*this);

    std::shared_ptr<Snapshot> registered;
    std::exception_ptr failure;
    try {
        registered = std::make_shared<Snapshot>(co_await backend.start());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.current()) co_return false;

    if (failure) {
        const bool refused = refusesCredentials(failure);
        // A quiet attempt keeps the member where they are unless the key is refused.
        if (quiet && !refused) co_return false;
        if (refused) {
            // Told and forgotten as a refusal of a running session is: a changed
            // key is not sent again at every start.
            co_await _credentialsRefused(failure);
            co_return false;
        }
        error = friendlyError(failure);
        phase = Phase::offline;
        notify(aspect::session);
        // The offline page offers no call controls: the call ends.
        co_await leaveVoice();
        co_return false;
    }

    const int g = quiet ? ++generation : guard.generation();
    // Events missed since the last registration are not replayed: whatever was
    // cached from it is stale, so start afresh.
    const bool replacing = bool(snapshot);
    snapshot = registered;
    membersFailed.clear();
    // Pages on their way and what was held for them belong to the old registration too.
    if (replacing) _dropCaches();
    _prepareUnreadIndex();
    logInfo(QStringLiteral("zulip"), QStringLiteral("connected: queue %1, %2 streams")
                                         .arg(snapshot->queueId)
                                         .arg(snapshot->streamIds.size()));

    error.reset();
    phase = Phase::ready;
    const QList<ServerDef> visible = visibleServers();
    if (!visible.isEmpty()) {
        bool selectedVisible = false;
        for (const ServerDef& s : visible)
            selectedVisible = selectedVisible || s.slug == serverSlug;
        if (!selectedVisible) serverSlug = visible.first().slug;
    }
    notify(aspect::all);
    probeMark("connected-notified");
    // After the notification above: the reload's own names only the messages.
    if (replacing && narrow) load(*narrow);

    for (const ServerDef& s : visible) _loadLayout(s, g);
    for (const ServerDef& s : visible) loadTopics(s);

    loadModerator(g);
    loadVoiceRooms();
    _loadVoicePrefs();

    _voiceRoomTimer = clock.repeating(60 * 1000, [this, g] {
        if (generation == g && (foreground || desktop)) loadVoiceRooms();
    });

    _loadCollapsed();
    _follow(g);
    _loadCommunity(g);
    _loadMine(g);
    _checkWhatsNew();
    loadFriends();
    loadLfg();
    _live(g);

    _presenceTimer.reset();
    // Starting the program is no input: the member is there, but has done nothing yet.
    _lastInputMs = clock.monotonicMs();
    _inputSincePing = false;
    _pingPresence();
    _presenceTimer = clock.repeating(snapshot->presencePingSeconds * 1000, [this, g] {
        if (generation != g) return;
        if (foreground || desktop) _pingPresence();
        // Presence ages depend on the time.
        notify(aspect::people);
    });
    probeMark("connected-loads-started");
    co_return true;
}

QCoro::Task<> AppState::_credentialsRefused(std::exception_ptr failure) {
    QPointer<AppState> self(this);
    Refusal refusal;
    try {
        std::rethrow_exception(failure);
    } catch (const ZulipException& e) {
        refusal = refusalOf(e);
    } catch (...) {
        co_return;
    }
    logWarn(QStringLiteral("zulip"),
            QStringLiteral("the server refused the sign-in: ") + friendlyError(failure));
    // The account is shut like a sign-out, so nothing of it runs behind the
    // sign-in screen or reaches whoever signs in next.
    // It reads as a sign-out until the sign-in shows, which waits until the key
    // is forgotten: forgetting drops the backend's clients, so a sign-in made
    // meanwhile would lose its own.
    signingOut = true;
    QCoro::Task<> leaving = _endAccount();
    error = refusal.text;
    notify(aspect::all);
    co_await std::move(leaving);
    if (!self) co_return;
    if (!refusal.keepKey) {
        try {
            co_await backend.forgetApiKey();
        } catch (...) {
            _logFailed(QStringLiteral("app"), QStringLiteral("forgetting the refused key"));
        }
        if (!self) co_return;
    }
    signingOut = false;
    phase = Phase::signedOut;
    notify(aspect::all);
}

QCoro::Task<> AppState::_loadLayout(ServerDef server, int g) {
    const Guard guard(*this, g);
    std::optional<ChannelLayout> layout;
    try {
        layout = co_await backend.layout(server);
    } catch (...) {
        // The facade answers none for a failure; anything else is treated alike.
    }
    if (!guard.current()) co_return;
    // The service always has a layout to give (an empty one at worst), so none
    // means the read failed: a layout read earlier, with its manage right, stays.
    const auto stored = layouts.constFind(server.slug);
    if (layout || stored == layouts.constEnd() || !stored->has_value()) {
        layouts.insert(server.slug, layout);
    } else {
        logWarn(QStringLiteral("channels"), QStringLiteral("could not read the layout of ") +
                                                server.slug +
                                                QStringLiteral("; keeping the one read before"));
    }
    notify(aspect::channels);
}

QCoro::Task<> AppState::_pingPresence() {
    QPointer<AppState> self(this);
    const int g = generation;
    QJsonObject answer;
    // Idle: the window is away, or nothing was typed or clicked for as long as
    // the server takes to call someone offline.
    const qint64 idleAfterMs = (snapshot ? snapshot->presenceOfflineSeconds : 140) * 1000;
    const bool active = foreground && clock.monotonicMs() - _lastInputMs < idleAfterMs;
    const bool input = std::exchange(_inputSincePing, false);
    const std::optional<qint64> since =
        snapshot ? snapshot->presenceLastUpdateId : std::optional<qint64>();
    try {
        answer = co_await backend.pingPresence(active, input, since);
    } catch (...) {
        // Presence is best effort; the next tick tries again.
        co_return;
    }
    if (!self || generation != g || !snapshot) co_return;
    // The answer is where the server reports who is still around; events come
    // only for people coming back.
    // The answer lists everyone seen lately, most of them as they were a minute
    // ago: only those that changed are written, and the people told only then.
    const QHash<qint64, Presence> heard = presencesFrom(answer);
    // The next ping asks only for what changed after this answer.
    const QJsonValue heardUpTo = answer.value(QLatin1StringView("presence_last_update_id"));
    if (heardUpTo.isDouble()) {
        snapshot->presenceLastUpdateId =
            std::max(snapshot->presenceLastUpdateId.value_or(-1), heardUpTo.toInteger());
    }
    QList<std::pair<qint64, Presence>> changed;
    for (auto it = heard.cbegin(); it != heard.cend(); ++it) {
        const auto known = snapshot->presences.constFind(it.key());
        if (known != snapshot->presences.cend() && *known == it.value()) continue;
        changed.append({it.key(), it.value()});
    }
    if (changed.isEmpty()) co_return;
    _writePresences(changed);
    notify(aspect::people);
}

QCoro::Task<> AppState::signIn(QString email, QString password) {
    QPointer<AppState> self(this);
    error.reset();
    phase = Phase::connecting;
    notify(aspect::session);

    bool remembered = true;
    std::exception_ptr failure;
    try {
        remembered = co_await backend.signIn(email, password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _disposed) co_return;
    if (failure) {
        error = friendlyError(failure);
        phase = Phase::signedOut;
        notify(aspect::session);
        co_return;
    }
    co_await _connect(false);
    if (!self) co_return;
    if (!remembered) inform(notRemembered);
}

QCoro::Task<SignupResult> AppState::signUp(std::optional<QString> code, QString email,
                                           QString fullName, QString invite, QString password,
                                           std::optional<QString> verificationId) {
    QPointer<AppState> self(this);
    // Held by this call, so it outlives the request even if the state goes.
    QNetworkAccessManager http;
    const SignupResult result =
        co_await ZendrelApi::signUp(http, clock, backend.config().apiBase, code, email, fullName,
                                    invite, password, verificationId);
    if (self && !_disposed && result.complete()) {
        logInfo(QStringLiteral("signup"), QStringLiteral("account made; signing in"));
        co_await signIn(email, password);
    }
    co_return result;
}

QCoro::Task<> AppState::signOut() {
    if (signingOut) co_return;
    QPointer<AppState> self(this);
    signingOut = true;
    notify(aspect::session);
    // However it ends, it no longer says it is signing out.
    const std::shared_ptr<void> over(nullptr, [self](void*) {
        if (self && self->signingOut) {
            self->signingOut = false;
            self->notify(aspect::session);
        }
    });
    co_await _endAccount();
    if (!self) co_return;

    std::exception_ptr failure;
    try {
        co_await backend.signOut();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;

    // A connect started while this sign-out waited belongs to the account
    // that is going: void it and everything it started.
    ++generation;
    ++_account;
    _stopTimers();
    _clearAccount();

    if (failure) {
        logWarn(QStringLiteral("app"),
                QStringLiteral("stored sign-in not removed: ") + friendlyError(failure));
        error = QStringLiteral("Signed out, but this computer couldn't forget your sign-in: ") +
                friendlyError(failure);
    }
    phase = Phase::signedOut;
    signingOut = false;
    notify(aspect::all);
}

QCoro::Task<> AppState::_endAccount() {
    // Leaving drops the call before its first wait and tells the service
    // afterwards; begun before the generation moves on, so it reloads no rooms
    // for the account that is going.
    QCoro::Task<> leaving = leaveVoice();
    ++generation;
    ++_account;
    _stopTimers();
    _clearAccount();
    return leaving;
}

// Everything that belongs to the account being signed out, so the next one
// never sees its conversations, drafts or standing.
void AppState::_clearAccount() {
    _membersCache.clear();
    _groupsCache.clear();
    _countsCache.clear();
    _unreadFrom.reset();
    _unreadTotals.clear();
    _unsentReads.clear();
    _unreadHeardAt.clear();
    _readRetry.reset();
    _readsHeldUntilMs = 0;
    ringing.reset();
    callGroup.reset();
    callPanelHome.reset();
    callPanelMinimised = false;
    callChatHidden = false;
    voiceRooms.clear();
    adHocRooms.clear();
    voiceError.reset();
    serverMuted = false;

    modMe.reset();
    memberStanding.clear();
    reportsOpen = 0;
    appealsPending = 0;
    modQueueLoaded = false;
    unreadNotices = 0;
    noticesLoaded = false;
    highestNoticeId = -1;

    topics.clear();
    _topicsHeardAt.clear();
    _topicListsAsked.clear();
    liveInApp.clear();
    liveGames.clear();
    fetchingMembers.clear();
    membersFailed.clear();
    _memberFetches.clear();

    snapshot.reset();
    narrow.reset();
    showingDms = false;
    messages.clear();
    layouts.clear();

    friends = FriendLists();
    friendsPlaying.clear();
    friendsError.reset();
    lfgSessions.clear();
    lfgOpenToPlay.clear();
    lfgHosted.clear();
    lfgOther.clear();
    lfgLoaded = false;
    lfgOff = false;
    lfgError.reset();
    rules.reset();
    error.reset();

    // Per-conversation state and where the member last was.
    failed.clear();
    _dropCaches();
    typing.clear();
    drafts.clear();
    edits.clear();
    replyTo.clear();
    _stopUploads();
    pendingMentions.clear();
    _writingUnderWay.clear();
    lastTypingSent.reset();
    _typingIn.reset();
    _typingPause.reset();
    lastViews.clear();
    sideSearch.reset();
    sideSearchWithin.reset();
    serverSlug = QStringLiteral("zendrel-gaming-network");
}

QCoro::Task<> AppState::wake() {
    QPointer<AppState> self(this);
    if (phase == Phase::offline) {
        co_await _connect(false);
        co_return;
    }
    if (phase != Phase::ready) co_return;

    for (int n = 0; n < 4; ++n) {
        const bool connected = co_await _connect(true);
        if (!self || connected) co_return;
        const int mine = generation;
        co_await clock.sleep(3000LL << n);
        // Stop when the member signed out or another connect took over meanwhile.
        if (!self || _disposed || generation != mine || phase != Phase::ready) co_return;
    }
    co_await _connect(false);
}

void AppState::setForeground(bool on) {
    const Hold hold(*this);
    if (foreground != on) {
        foreground = on;
        touch(aspect::desktop);
    }
    if (on) markOpenRead();
}

}  // namespace zendrel
