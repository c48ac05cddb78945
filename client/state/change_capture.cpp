/*
 * Answers which aspects of an AppState differ between two moments, by comparing copies of its
 * fields. The Copies constructor sorts the fields into one tuple or value per aspect, and
 * changedSince runs same() over each pair of groups and sets a flag where they are unequal. same()
 * descends through tuples, optionals, lists and hashes until it meets one of the model overloads
 * or plain ==. A capture is fixed once built, so a caller takes one before an operation and
 * another after it, then asks the later one.
 */
#include "state/change_capture.h"

#include "state/app_state.h"

#include <tuple>
#include <utility>

namespace zendrel {

namespace {

// Equal values, for the types of the fields; a table shared with the copy is
// equal without a look inside.
template <typename T>
bool same(const T& a, const T& b);
// The containers nest, as in an optional of a QList inside a tuple, and a template body finds just
// the overloads declared above it. That is why these declarations and the model overloads below
// come before the bodies: with one of them missing, its type would fall to the generic version and
// need an == of its own.
template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b);
template <typename T>
bool same(const QList<T>& a, const QList<T>& b);
template <typename K, typename V>
bool same(const QHash<K, V>& a, const QHash<K, V>& b);
template <typename... T>
bool same(const std::tuple<T...>& a, const std::tuple<T...>& b);

// The models that need no equality elsewhere, by all their fields.
bool same(const Message& a, const Message& b) {
    // The tie holds references, so no message is copied to compare it. Its elements are compared
    // with their own ==, not with same(), and a field missing from this list could change without
    // being noticed.
    const auto tie = [](const Message& m) {
        return std::tie(m.id, m.senderId, m.senderName, m.senderEmail, m.avatarUrl, m.timestamp,
                        m.content, m.isDm, m.streamId, m.topic, m.flags, m.dmIds, m.reactions,
                        m.lastEdit);
    };
    return tie(a) == tie(b);
}
// A plain function wins over a template that matches equally well, so Me and the models below
// never reach the generic ==.
bool same(const Me& a, const Me& b) {
    return std::tie(a.userId, a.fullName, a.email, a.role) ==
           std::tie(b.userId, b.fullName, b.email, b.role);
}
bool same(const DmConversation& a, const DmConversation& b) {
    return a.narrow == b.narrow && a.maxMessageId == b.maxMessageId;
}
bool same(const SubscriptionSettings& a, const SubscriptionSettings& b) {
    return std::tie(a.isMuted, a.desktopNotifications, a.pushNotifications, a.color, a.pinToTop) ==
           std::tie(b.isMuted, b.desktopNotifications, b.pushNotifications, b.color, b.pinToTop);
}
// The narrow alone decides: whatever else a LastView holds can change without counting as a change
// of navigation.
bool same(const LastView& a, const LastView& b) {
    return a.narrow == b.narrow;
}
bool same(const AppState::Edit& a, const AppState::Edit& b) {
    return same(a.message, b.message) && a.text == b.text;
}
bool same(const Typer& a, const Typer& b) {
    return a.userId == b.userId && a.expiresAtMs == b.expiresAtMs;
}

// The last resort, for numbers, strings, sets and types with their own ==. Pointers land here too
// and are compared by address, not by what they point to.
template <typename T>
bool same(const T& a, const T& b) {
    return a == b;
}

// Two empty optionals are equal, and one empty against one filled is not. Once has_value() agrees,
// !a means both are empty, so neither is dereferenced without a value.
template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

template <typename T>
bool same(const QList<T>& a, const QList<T>& b) {
    if (a.size() != b.size()) return false;
    // The sizes are equal by now, so the same buffer means the same elements. A list that has been
    // detached but not altered goes through the loop and still comes out equal.
    if (a.constData() == b.constData()) return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
    }
    return true;
}

// Looking up the keys of one side is enough because the sizes match and a key occurs once. For {1:
// x, 2: y} against {1: x, 3: y} both sizes are 2, but key 2 is not found in b, so they differ.
template <typename K, typename V>
bool same(const QHash<K, V>& a, const QHash<K, V>& b) {
    if (a.size() != b.size()) return false;
    if (a.isSharedWith(b)) return true;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || !same(it.value(), other.value())) return false;
    }
    return true;
}

template <typename... T>
bool same(const std::tuple<T...>& a, const std::tuple<T...>& b) {
    // Expands to one same() call for each position, joined by &&, so the comparison stops at the
    // first unequal pair and each element gets the overload for its type.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (same(std::get<I>(a), std::get<I>(b)) && ...);
    }
    (std::index_sequence_for<T...>{});
}

}  // namespace

// Announced by no kind, since no screen draws them from the state's changes:
// the collaborators backend, shell and clock; what the client is wired with
// once (desktop, onAlert, autoDeviceFor); generation, the token late work
// compares; achievementNotice, which tells its listeners itself; the poll's
// place in the queue (queueId, lastEventId) and in the presence changes
// (presenceLastUpdateId); lastTypingSent, the typing notices' throttle;
// serverMuteWords, the count a join compares with what it heard before;
// callsReplacing, which only a view restored meanwhile reads; pushToTalkHeld,
// told with the call it opens or closes; a call's micOpening, set by an ask
// that the operation starting it has announced.
struct ChangeCapture::Copies {
    // The snapshot goes in as an address that is compared but never followed, so replacing the
    // snapshot object counts as a session change even when the fields copied from it are equal.
    std::tuple<Phase, std::optional<QString>, bool, const Snapshot*, Me, int, std::optional<qint64>,
               bool, bool>
        session;
    // The slots are filled by position from the lists in the constructor. A new field needs its
    // type here and its value at the same place there.
    std::tuple<QString, bool, std::optional<Narrow>, QHash<QString, LastView>, bool,
               std::optional<QString>, std::optional<Narrow>>
        navigation;
    std::tuple<QHash<QString, std::optional<ChannelLayout>>, QHash<qint64, QStringList>,
               QSet<QString>, QHash<QString, qint64>, QSet<qint64>, QHash<qint64, QString>,
               QSet<QString>, QSet<QString>, QSet<QString>, QHash<qint64, SubscriptionSettings>>
        channels;
    // The organisation's emoji go with the reactions that show them.
    std::tuple<QHash<QString, QList<Message>>, QSet<QString>, QSet<QString>, QSet<QString>,
               QSet<QString>, QList<DmConversation>, QHash<QString, RealmEmoji>>
        messages;
    std::tuple<QHash<QString, QString>, QHash<QString, AppState::Edit>, QHash<QString, Message>,
               QHash<QString, QList<AppState::Upload>>, QHash<QString, QString>,
               QHash<QString, QString>, QHash<QString, QString>>
        composer;
    std::tuple<QHash<QString, QList<Typer>>, qint64, qint64, qint64> typing;
    std::tuple<QHash<QString, IdSet>, QSet<qint64>> unread;
    // A channel's members with whether they are all there and their fetch.
    std::tuple<QHash<qint64, UserInfo>, QHash<qint64, Presence>, QHash<qint64, UserStatus>,
               QHash<qint64, IdSet>, QHash<qint64, UserInfo>, QSet<qint64>, QHash<qint64, QString>,
               qint64, qint64, QSet<qint64>, QSet<qint64>, QHash<qint64, QString>>
        people;
    // The call object, its flags and what its engine shows of me.
    std::tuple<const VoiceCall*, QString, bool, bool, bool, bool, bool, bool, bool, bool,
               std::optional<QString>, bool, bool, bool, std::optional<QList<qint64>>,
               std::optional<QString>, bool, bool, std::optional<double>, QHash<QString, double>,
               QSet<QString>, QHash<QString, int>, QHash<QString, QString>>
        call;
    std::tuple<QList<VoiceRoom>, QList<AdHocRoom>> voiceRooms;
    std::optional<IncomingCall> ringing;
    std::tuple<QHash<qint64, QString>, QHash<qint64, NameStyle>, QHash<qint64, QList<MemberBadge>>,
               QHash<qint64, QList<MemberBadge>>, std::optional<RulesState>, qint64, bool, qint64,
               FriendLists, QList<FriendPlaying>, std::optional<QString>, QList<QJsonObject>,
               QList<QJsonObject>, QList<QJsonObject>, QList<QJsonObject>, bool, bool,
               std::optional<QString>>
        community;
    std::tuple<std::optional<ModMe>, QHash<qint64, QJsonObject>, qint64, qint64, bool> moderation;
    // Whether the window is in front, which decides the desktop's alerts.
    bool desktop = false;

    // Without a snapshot, the snapshot's fields are read from a default one shared by all
    // captures. The address in session is still null then, so the arrival of a first snapshot
    // shows as a change even if it is empty.
    explicit Copies(const AppState& s) {
        static const Snapshot none;
        const Snapshot& snap = s.snapshot ? *s.snapshot : none;
        // The member's own typing settings go with the account.
        session = {s.phase,
                   s.error,
                   s.signingOut,
                   s.snapshot.get(),
                   snap.me,
                   snap.featureLevel,
                   snap.longpollTimeoutSeconds,
                   snap.sendPrivateTyping,
                   snap.sendStreamTyping};
        navigation = {s.serverSlug,  s.showingDms, s.narrow,          s.lastViews,
                      s.showMembers, s.sideSearch, s.sideSearchWithin};
        // Topics of streams no server shows are no channels: they change unannounced.
        QHash<qint64, QStringList> listed;
        // Goes from the servers to their stream ids, looked up by lower-cased name, and not over
        // s.topics itself. If s.topics holds id 7 but no server's stream maps to 7, a new topic
        // there leaves this group equal.
        for (const ServerDef& server : servers) {
            const auto id = snap.streamIds.constFind(server.stream.toLower());
            if (id == snap.streamIds.constEnd()) continue;
            // A stream whose topics are not loaded gets no entry, while one loaded with no topics
            // gets an empty list. The two differ, so the end of such a load is reported.
            if (const auto names = s.topics.constFind(*id); names != s.topics.constEnd())
                listed.insert(*id, *names);
        }
        channels = {s.layouts,           listed,       s.collapsed,      snap.streamIds,
                    snap.inviteOnly,     snap.levels,  snap.mutedTopics, snap.unmutedTopics,
                    snap.followedTopics, snap.settings};
        messages = {s.messages,     s.loading, s.failed,       s.hasOlder,
                    s.loadingOlder, snap.dms,  snap.realmEmoji};
        composer = {s.drafts,       s.edits,      s.replyTo,        s.uploads,
                    s.uploadErrors, s.sendErrors, s.pendingMentions};
        typing = {s.typing, snap.typingStartedWaitMs, snap.typingStoppedWaitMs,
                  snap.typingExpiryMs};
        unread = {snap.unread, snap.mentions};
        people = {snap.users,
                  snap.presences,
                  snap.statuses,
                  snap.subscribers,
                  snap.inactiveUsers,
                  s.liveInApp,
                  s.liveGames,
                  snap.presencePingSeconds,
                  snap.presenceOfflineSeconds,
                  snap.partialSubscribers,
                  s.fetchingMembers,
                  s.membersFailed};
        // Either pointer may be null: without a call the room is empty and the flags are false,
        // and a call without an engine still gives its own flags. The engine's answers are read
        // now, as plain values.
        const VoiceCall* c = s.call.get();
        const VoiceEngine* engine = c ? c->engine.get() : nullptr;
        call = {c,
                c ? c->room : QString(),
                c && c->connecting,
                c && c->deafened,
                c && c->selfMuted,
                c && c->micFailed,
                engine && engine->micOn(),
                engine && engine->cameraOn(),
                engine && engine->sharing(),
                engine && engine->pushToTalk,
                s.voiceError,
                s.serverMuted,
                s.pushToTalk,
                s.speakerphone,
                s.callGroup,
                s.callPanelHome,
                s.callPanelMinimised,
                s.callChatHidden,
                s.callPanelHeight,
                s.peerVolumes,
                s.mutedPeers,
                s.screenVolumes,
                s.chosenDevices};
        voiceRooms = {s.voiceRooms, s.adHocRooms};
        ringing = s.ringing;
        community = {s.staffRoles,    s.nameStyles,     s.badges,        s.showcases,
                     s.rules,         s.unreadNotices,  s.noticesLoaded, s.highestNoticeId,
                     s.friends,       s.friendsPlaying, s.friendsError,  s.lfgSessions,
                     s.lfgOpenToPlay, s.lfgHosted,      s.lfgOther,      s.lfgLoaded,
                     s.lfgOff,        s.lfgError};
        moderation = {s.modMe, s.memberStanding, s.reportsOpen, s.appealsPending, s.modQueueLoaded};
        desktop = s.foreground;
    }
};

ChangeCapture::ChangeCapture(const AppState& state) : _copies(std::make_unique<Copies>(state)) {}
// These are defaulted here and not in the header because unique_ptr can delete Copies only where
// the struct is complete. A capture that was moved from holds no copies and must not be given to
// changedSince.
ChangeCapture::~ChangeCapture() = default;
ChangeCapture::ChangeCapture(ChangeCapture&&) noexcept = default;
ChangeCapture& ChangeCapture::operator=(ChangeCapture&&) noexcept = default;

// Each group is judged on its own, so one operation can set several flags: sending away a typer
// and changing a draft gives typing | composer. Equal captures give no flags. The speaking levels
// have no group here, so callMedia is never in the result. A new group needs its member in Copies,
// its assignment in the constructor and its line below.
Aspects ChangeCapture::changedSince(const ChangeCapture& before) const {
    const Copies& a = *before._copies;
    const Copies& b = *_copies;
    Aspects changed;
    const auto differ = [&](bool different, aspect::Aspect which) {
        if (different) changed |= which;
    };
    differ(!same(a.session, b.session), aspect::session);
    differ(!same(a.navigation, b.navigation), aspect::navigation);
    differ(!same(a.channels, b.channels), aspect::channels);
    differ(!same(a.messages, b.messages), aspect::messages);
    differ(!same(a.composer, b.composer), aspect::composer);
    differ(!same(a.typing, b.typing), aspect::typing);
    differ(!same(a.unread, b.unread), aspect::unread);
    differ(!same(a.people, b.people), aspect::people);
    differ(!same(a.call, b.call), aspect::call);
    differ(!same(a.voiceRooms, b.voiceRooms), aspect::voiceRooms);
    differ(!same(a.ringing, b.ringing), aspect::ringing);
    differ(!same(a.community, b.community), aspect::community);
    differ(!same(a.moderation, b.moderation), aspect::moderation);
    differ(!same(a.desktop, b.desktop), aspect::desktop);
    return changed;
}

}  // namespace zendrel
