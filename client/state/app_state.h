#pragma once

#include "api/backend.h"
#include "api/zulip_snapshot.h"
#include "config.h"
#include "data/clock.h"
#include "data/community_models.h"
#include "data/latch.h"
#include "data/lfg_models.h"
#include "data/models.h"
#include "native/desktop_shell.h"
#include "state/change_kinds.h"
#include "voice/voice_engine.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Signals carry narrows; Qt's meta-type would order them through the variant,
// whose parts have no order.
template <>
struct QTypeTraits::has_operator_less_than<zendrel::Narrow> : std::false_type {};

namespace zendrel {

// The connection phase of the application state.
enum class Phase { starting, connecting, offline, signedOut, ready };

// "Phase.starting" and so on.
QString phaseText(Phase phase);

// A call ringing for the member.
struct IncomingCall {
    QString room;           // the voice room of the call
    qint64 fromId = 0;      // the caller's chat user id
    QString fromName;       // the caller's full name
    QList<qint64> members;  // the direct-message group without the member
    QString note;           // the invite's note

    friend bool operator==(const IncomingCall&, const IncomingCall&) = default;
};

// The member's current call: one object per join attempt, so its identity
// tells a late completion of an older join apart from the current one.
struct VoiceCall {
    QString room;
    std::unique_ptr<VoiceEngine> engine;
    bool connecting = true;
    bool deafened = false;
    // The member's own mute (Mute and Unmute), kept through a move to another room.
    bool selfMuted = false;
    // Whether the microphone is being brought to AppState::micMeant(), and
    // whether the engine's word on it may be behind the call page: an ask that
    // failed or timed out may still be done there later.
    bool bringingMic = false;
    bool micUnsure = false;
    // An ask to open the microphone is on its way.
    bool micOpening = false;
    // The last opening was refused or timed out, or the engine lost the
    // microphone the member meant open: it is not asked again until the
    // member presses the microphone control. micStopped: it was lost.
    bool micFailed = false;
    bool micStopped = false;
    // What the engine showed at its last change but who speaks and how loud:
    // a change that leaves it as it was is only the call's media.
    std::vector<CallPeer> seenPeers;
    std::array<bool, 3> seenMicCameraShare{};

    // The engine goes with deleteLater: the last holder may let go inside one
    // of the engine's own callbacks.
    ~VoiceCall();
};

// The last place shown in a server: a conversation, or its voice call.
struct LastView {
    std::optional<Narrow> narrow;  // none: the call

    static LastView call() { return {}; }
    bool isCall() const { return !narrow; }
};

// Someone typing in a conversation, until expiresAtMs (Clock::monotonicMs).
struct Typer {
    qint64 userId = 0;
    qint64 expiresAtMs = 0;
};

// What the taskbar and tray show: unread direct messages plus unread mentions
// of channels that show a badge, and whether anything at all wants attention.
struct Attention {
    qint64 count = 0;
    bool flag = false;

    friend bool operator==(const Attention&, const Attention&) = default;
};

// A broadcast of short texts for toasts; a text sent while nobody listens is lost.
class TextBroadcast : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void text(const QString& text);
};

// A value that screens listen to; set() tells them only when the value differs
// from the one held.
class NoticeValue : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::optional<Notice>& value() const { return _value; }
    void set(const std::optional<Notice>& value);
Q_SIGNALS:
    void valueChanged();

private:
    std::optional<Notice> _value;
};

// What failed where the member may no longer be (AppState::writingFailed).
// A save is told by what became of its edit meanwhile: still open, ended by
// the member (another edit, a reply, a cancel), or ended because its message
// was deleted, its text joined to the draft.
enum class WritingFailure { send, save, saveEnded, saveOfDeleted, upload };

// The text a screen shows for a failure, told apart by the failure's type.
QString friendlyError(const std::exception& failure);
QString friendlyError(const std::exception_ptr& failure);

// The client's one state object. Screens read its public fields and change
// them only through its operations (scripts/check-layout fails on a screen
// that assigns, resets or fills one); a one-shot happening (a conversation to
// open, a note due) is a signal, not a field a screen clears, unless it waits
// for a screen that may not be there yet (a mention to insert, an upload's
// failure to show): that is kept and taken once, through an operation. Values several screens
// derive (unread totals, member groups) are made here once per change. Every operation that changes
// something ends in one changed(aspects), naming the sections it touched (event batches and other
// synchronous runs of several operations gather theirs under a Hold). A new
// operation names its aspects; a new field belongs to one aspect, placed in
// change_capture.cpp. A write before an await is touched, so that whatever
// notification comes next names it. Listeners say which aspects they read and
// ignore the rest, so a typing notice or the call's levels wake nobody but the
// screens that show them.
// Operations a screen starts answer nothing, or an error text to show.
//
// Lifetime: every connect and sign-out raises `generation`; each loop, timer
// and late answer compares the generation it started with (after checking
// that the state still exists) and stops or drops its result when it changed.
class AppState : public QObject {
    Q_OBJECT
public:
    // shell may be null: the client then runs without a host.
    AppState(RealBackend& backend, WindowsShell* shell, Clock& clock, QObject* parent = nullptr);
    ~AppState() override;

    // ---- Collaborators -------------------------------------------------------
    RealBackend& backend;
    WindowsShell* const shell;
    Clock& clock;

    // ---- Session and connection ---------------------------------------------
    Phase phase = Phase::starting;
    // The last connection or loading error.
    std::optional<QString> error;
    // From the start of a sign-out until it is signed out.
    bool signingOut = false;
    int generation = 0;
    // The chat state from the last registration; shared with the event poll,
    // which advances its last event id.
    std::shared_ptr<Snapshot> snapshot;
    // Channel layout by server slug; none when the service had none to give.
    QHash<QString, std::optional<ChannelLayout>> layouts;
    QString serverSlug = QStringLiteral("zendrel-gaming-network");
    bool showingDms = false;
    std::optional<Narrow> narrow;
    bool foreground = true;
    // A desktop layer is attached.
    bool desktop = false;
    // Called with "message" before each desktop notification.
    std::function<void(const QString& kind)> onAlert;

    // ---- Conversations, by narrow key ----------------------------------------
    QHash<QString, QList<Message>> messages;  // oldest first
    QSet<QString> loading;
    QSet<QString> failed;
    QSet<QString> hasOlder;
    QSet<QString> loadingOlder;
    // In the order people started typing.
    QHash<QString, QList<Typer>> typing;
    // ---- What the member is writing, by narrow key ---------------------------
    // What the member writes belongs to the conversation it is written in and
    // is kept here, under that conversation's key, until it is sent or cleared:
    // the draft, the edit under way and the reply target. Opening, leaving or
    // closing a conversation changes none of it; a rename or a move of the
    // conversation takes it to the new key; nothing is read, shown or sent for
    // any other conversation than the one it is kept under. Which conversation
    // is open (narrow) is decided in one place: in the narrow layout by the
    // conversation page on top, in the wide layout by the chat area; the
    // composers, actions and notifications only read it.
    struct Edit {
        Message message;
        QString text;  // the field's text for it, the message's source at first
    };
    // The field's text outside an edit; an empty draft is not kept.
    QHash<QString, QString> drafts;
    QHash<QString, Edit> edits;
    QHash<QString, Message> replyTo;
    // An upload run under way: the file it sends now, none while it reads its
    // files (progress is the state's own, and can stop it).
    struct Upload {
        quint64 run = 0;
        QString name;
        QPointer<UploadProgress> progress;
        bool cancelled = false;
        bool operator==(const Upload& o) const {
            return run == o.run && name == o.name && progress == o.progress &&
                   cancelled == o.cancelled;
        }
    };
    // Upload runs under way, by the conversation their links go to; they
    // outlive the composer that started them, as the draft does.
    QHash<QString, QList<Upload>> uploads;
    // The failure of the last upload run there, until a composer shows it.
    QHash<QString, QString> uploadErrors;
    // The failure of the last send or save from there, until a composer shows
    // it: the composer that sent it may be gone by then.
    QHash<QString, QString> sendErrors;
    // Mentions asked for there, until the conversation's composer on screen
    // takes them.
    QHash<QString, QString> pendingMentions;
    // Clock::monotonicMs of the last own typing notice.
    std::optional<qint64> lastTypingSent;
    // Topic names by stream id, newest first.
    QHash<qint64, QStringList> topics;
    // Channels whose whole member list is on its way (registration gave a part
    // of it), and the text of the last failed fetch by channel until the next try.
    QSet<qint64> fetchingMembers;
    QHash<qint64, QString> membersFailed;
    // What the live stream says: chat users in the app, and what they play.
    QSet<qint64> liveInApp;
    QHash<qint64, QString> liveGames;
    // By server slug; the empty text for the direct-message view.
    QHash<QString, LastView> lastViews;
    bool showMembers = true;
    std::optional<QString> sideSearch;
    std::optional<Narrow> sideSearchWithin;

    // ---- Calls ---------------------------------------------------------------
    std::optional<IncomingCall> ringing;
    std::shared_ptr<VoiceCall> call;
    QList<VoiceRoom> voiceRooms;
    QList<AdHocRoom> adHocRooms;
    std::optional<QString> voiceError;
    bool serverMuted = false;
    // Counts the moderators' server mutes and unmutes heard on the live stream.
    int serverMuteWords = 0;
    // Joins under way that left a call to replace it (a move, another room):
    // the call stays the view of its server meanwhile.
    int callsReplacing = 0;
    bool pushToTalk = false;
    // The push-to-talk key (or mouse button) as its watcher last told: down
    // only while the watcher says so; whenever it is armed anew it starts up.
    bool pushToTalkHeld = false;
    bool speakerphone = false;
    // The direct-message group of the current call (distinct, ascending, without me).
    std::optional<QList<qint64>> callGroup;
    std::optional<QString> callPanelHome;
    bool callPanelMinimised = false;
    bool callChatHidden = false;
    std::optional<double> callPanelHeight;
    // Call volumes and devices.
    QHash<QString, double> peerVolumes;
    QSet<QString> mutedPeers;
    QHash<QString, int> screenVolumes;
    QHash<QString, QString> chosenDevices;
    // The device that "automatic" means for a kind; asks the host, so it answers later.
    std::function<QCoro::Task<std::optional<QString>>(VoiceEngine& engine, QString kind)>
        autoDeviceFor;

    // ---- Server view -----------------------------------------------------------
    // "<server slug>:<category key>"
    QSet<QString> collapsed;

    // ---- Community -------------------------------------------------------------
    QHash<qint64, QString> staffRoles;
    QHash<qint64, NameStyle> nameStyles;
    QHash<qint64, QList<MemberBadge>> badges;
    QHash<qint64, QList<MemberBadge>> showcases;
    std::optional<RulesState> rules;
    qint64 unreadNotices = 0;
    bool noticesLoaded = false;
    qint64 highestNoticeId = -1;
    // The newest achievement notice to pop up; screens listen to it and clear it.
    NoticeValue achievementNotice;
    FriendLists friends;
    QList<FriendPlaying> friendsPlaying;
    std::optional<QString> friendsError;
    QList<QJsonObject> lfgSessions;
    QList<QJsonObject> lfgOpenToPlay;
    QList<QJsonObject> lfgHosted;
    QList<QJsonObject> lfgOther;
    bool lfgLoaded = false;
    bool lfgOff = false;
    std::optional<QString> lfgError;

    // ---- Moderation --------------------------------------------------------------
    std::optional<ModMe> modMe;
    // Each member's moderation entry by chat user id.
    QHash<qint64, QJsonObject> memberStanding;
    qint64 reportsOpen = 0;
    qint64 appealsPending = 0;
    bool modQueueLoaded = false;

    // ---- Moderation operations ------------------------------------------------------------
    // The account service's answer as it comes; failures reach the caller.
    // path starts with "/" and has every segment made from a text percent-encoded.
    QCoro::Task<QJsonObject> biCall(QByteArray method, QString path,
                                    std::optional<QJsonObject> body = std::nullopt);
    // Failures are ignored: the counters and the table stay as they were.
    QCoro::Task<> refreshQueue();
    QCoro::Task<> refreshStanding();

    // ---- Session operations --------------------------------------------------------
    QCoro::Task<> boot();
    // The offline page's "Try again": a visible connect.
    QCoro::Task<bool> retry();
    // The outcome is in phase and error.
    QCoro::Task<> signIn(QString email, QString password);
    // A failure of the account service reaches the caller.
    QCoro::Task<SignupResult> signUp(std::optional<QString> code, QString email, QString fullName,
                                     QString invite, QString password,
                                     std::optional<QString> verificationId);
    // Says so in signingOut while it runs; a second one meanwhile does nothing.
    QCoro::Task<> signOut();
    // After the computer resumed.
    QCoro::Task<> wake();
    void setForeground(bool on);
    // Stops every timer and loop; the destructor does the same.
    void dispose();

    // ---- Information texts ------------------------------------------------------
    void inform(const QString& text);
    TextBroadcast& notices() { return _notices; }

    // ---- Server view model ----------------------------------------------------------
    // The built-in servers, in table order, that the member belongs to.
    QList<ServerDef> visibleServers() const;
    // The selected visible server, else the first visible one.
    std::optional<ServerDef> server() const;
    bool inServerStream(const ServerDef& server) const;
    ChannelView viewOf(const ServerDef& server) const;
    QList<VoiceRoom> voiceRoomsOf(const ServerDef& server) const;
    QList<ChannelRow> rowsFor(const ServerDef& server) const;
    bool isCollapsed(const ServerDef& server, const ViewCategory& category) const;
    void toggleCollapsed(const ServerDef& server, const ViewCategory& category);
    void collapseAll(const ServerDef& server);
    std::optional<ServerDef> serverOfStream(const QString& streamName) const;
    // Sorted by name, bots left out.
    QList<UserInfo> membersOf(const ServerDef& server,
                              const std::optional<QString>& stream = std::nullopt) const;
    // membersOf as the member list groups them: those around (not offline) by
    // staff role (the empty text for none), in order, and the offline ones, as
    // places in members (no one is copied). Made again only after the members,
    // their presence or roles changed, or the clock reached the second someone
    // around would go offline (or went back).
    struct MemberGroups {
        QList<UserInfo> members;
        QHash<QString, QList<qsizetype>> aroundByRole;
        QList<qsizetype> offline;
        qsizetype around = 0;
        // The second the next of those around goes offline by time alone (no
        // change is told then); none while nobody would.
        std::optional<qint64> nextLeaving;
    };
    MemberGroups memberGroupsOf(const ServerDef& server,
                                const std::optional<QString>& stream = std::nullopt) const;
    // How many membersOf has and how many of them are around, as memberGroupsOf
    // would count them, without sorting or copying anyone: for a header that
    // shows only the numbers. Counted again after the changes that make the
    // groups again; time passing only takes away those who went offline.
    struct MemberCounts {
        qsizetype members = 0;
        qsizetype around = 0;
        bool operator==(const MemberCounts&) const = default;
    };
    MemberCounts memberCountsOf(const ServerDef& server) const;
    // The channel whose subscribers membersOf lists; none where the server
    // lists everyone or its channel is unknown.
    std::optional<qint64> memberStreamOf(const ServerDef& server,
                                         const std::optional<QString>& stream = std::nullopt) const;
    // memberStreamOf, while registration's part of its list is all there is.
    std::optional<qint64> partialMembersOf(
        const ServerDef& server, const std::optional<QString>& stream = std::nullopt) const;
    // Fetches every member of a channel whose list registration gave in part
    // (snapshot's partialSubscribers); one request per channel at a time, so
    // a second caller meanwhile sends nothing. The outcome is in
    // fetchingMembers, membersFailed and the snapshot's subscribers; a
    // failed fetch is tried again later by itself.
    QCoro::Task<> fetchMembers(qint64 streamId);
    std::optional<VoiceRoom> voiceRoom(const QString& roomId) const;
    QString voiceLabel(const QString& roomId) const;

    // ---- Permissions and ranks --------------------------------------------------------
    bool can(const QString& capability) const;
    bool isStaff() const;
    static int rankOf(const QString& role);
    QString modRoleOf(qint64 userId) const;
    bool canActOn(qint64 userId) const;
    bool canEdit(const Message& message) const;
    bool canDelete(const Message& message) const;
    bool canPostIn(const Narrow& narrow) const;
    bool canManage(const ServerDef& server) const;
    bool canManageVoice(const VoiceRoom& room) const;

    // ---- Layout and channel administration -------------------------------------------
    // Ids in the server's stored layout, names compared ignoring case; none
    // while the server has no layout.
    std::optional<qint64> categoryIdFor(const ServerDef& server, const QString& name) const;
    std::optional<qint64> channelIdFor(const ServerDef& server, const QString& topic) const;
    // Each answers none on success or the error text to show.
    // change: "op" and the op's fields.
    QCoro::Task<std::optional<QString>> editLayout(ServerDef server, QJsonObject change);
    // Writes the built-in default into the service while the server has no layout.
    QCoro::Task<std::optional<QString>> ensureLayout(ServerDef server);
    QCoro::Task<std::optional<QString>> createCategory(ServerDef server, QString name);
    QCoro::Task<std::optional<QString>> renameCategory(ServerDef server, QString oldName,
                                                       QString newName);
    QCoro::Task<std::optional<QString>> deleteCategory(ServerDef server, QString name);
    QCoro::Task<std::optional<QString>> moveCategory(ServerDef server, QString name, bool up);
    // An empty category name: outside any category.
    QCoro::Task<std::optional<QString>> createTextChannel(ServerDef server, QString topic,
                                                          QString category);
    QCoro::Task<std::optional<QString>> editTextChannel(ServerDef server, QString oldTopic,
                                                        QString newTopic, QString category);
    QCoro::Task<std::optional<QString>> moveChannel(ServerDef server, QString topic, bool up);
    QCoro::Task<std::optional<QString>> deleteTextChannel(ServerDef server, QString topic);
    QCoro::Task<std::optional<QString>> createVoiceChannel(ServerDef server, QString name,
                                                           QString category);
    QCoro::Task<std::optional<QString>> editVoiceChannel(VoiceRoom room, QString title,
                                                         QString category, qint64 userLimit);
    QCoro::Task<std::optional<QString>> deleteVoiceChannel(VoiceRoom room);

    // ---- Chat events -------------------------------------------------------------------
    // One event of the queue; the caller notifies once per batch.
    void apply(const ZendrelEvent& event);
    // The names of the people typing there now. Expired notices are not
    // shown; a timer forgets them and notifies the typing aspect.
    QStringList typersIn(const Narrow& narrow) const;
    // The member typed in the open conversation (or in the message being
    // edited there): others are told, as often as the server asks, unless the
    // member's own settings say no. A pause as long as the server says, or
    // typing in another conversation, ends it.
    void noteTyping();
    // Tells the server I stopped (the draft was sent or cleared, the
    // conversation left), where a typing notice went and no stop followed yet.
    void stopTyping();
    // "active", "idle" or "offline".
    QString presenceOf(qint64 userId) const;
    // The member used the window (a key, a click, the wheel): present, not idle.
    void noteInput();
    // None when the user shows no status.
    std::optional<UserStatus> statusOf(qint64 userId) const;
    // The full name, or "Someone".
    QString nameOf(qint64 userId) const;

    // ---- Unread counts and notifications -------------------------------------------------
    QCoro::Task<> markReadIn(ChannelNarrow channel);
    bool mentionedIn(const ChannelNarrow& channel) const;
    bool isMuted(const ChannelNarrow& channel) const;
    qint64 badgeIn(const ChannelNarrow& channel) const;
    // The rail's totals. Several screens ask on each rebuild: each is counted
    // again only after the unread ids or what decides a badge changed.
    qint64 unreadInServer(const ServerDef& server) const;
    qint64 unreadDms() const;
    Attention attention() const;
    QCoro::Task<std::optional<QString>> muteChannel(ChannelNarrow channel, bool mute);
    QCoro::Task<std::optional<QString>> setNotifyLevel(qint64 streamId, QString level);

    // ---- Conversations ----------------------------------------------------------------
    // Which server or the direct-message view is shown; the open conversation stays.
    void selectServer(const QString& slug);
    void selectDms();
    // Opens the conversation, loading it when nothing is cached, then marks it read.
    QCoro::Task<> openNarrow(Narrow where);
    void closeNarrow();
    // Reopens what was last shown for a server slug ("" for the direct-message view).
    QCoro::Task<> restoreView(QString slug);
    // A built-in server's channel; none while its stream is unknown.
    std::optional<ChannelNarrow> channel(const ServerDef& server, const QString& name) const;
    // None for no conversation.
    std::optional<QString> titleOf(const std::optional<Narrow>& where) const;
    // Lower-cased stream name by id; empty before the first registration.
    QHash<qint64, QString> streamNames() const;
    std::optional<qint64> streamIdOf(const ServerDef& server) const;
    // Failures are ignored.
    QCoro::Task<> loadTopics(ServerDef server);
    // The newest page; the outcome is in messages, loading, failed and hasOlder.
    QCoro::Task<> load(Narrow where);
    // The page before the oldest cached message.
    QCoro::Task<> loadOlder(Narrow where);
    // Sends the composer's text to that conversation (or saves the edit under
    // way there). quoteOf gives the text quoted from a reply target. What is
    // sent leaves the draft as it goes, and comes back in front of whatever
    // was written meanwhile if it is refused (wherever the conversation moved
    // meanwhile); a saved edit ends once saved. A refusal is answered and also
    // kept in sendErrors.
    QCoro::Task<std::optional<QString>> send(Narrow where, QString text,
                                             std::function<QString(const Message&)> quoteOf);
    // The same for the open conversation.
    QCoro::Task<std::optional<QString>> send(QString text,
                                             std::function<QString(const Message&)> quoteOf);
    // The composer's text for the conversation: the edit's while one is under
    // way there, else the draft.
    void setDraft(const Narrow& where, const QString& text);
    QString draftOf(const Narrow& where) const;
    // The edit under way in the conversation; none when there is none.
    const Edit* editIn(const Narrow& where) const;
    // A send or a save is on its way from the conversation.
    bool sendingIn(const Narrow& where) const;
    // The text to send for a slash command; none when nothing is to be sent.
    static std::optional<QString> expandSlash(const QString& text);
    static QString replyLine(const Message& message, const QString& quote);
    // In the open conversation.
    void setReply(const Message& message);
    void clearReply();
    void clearReply(const Narrow& where);
    // An edit in the open conversation. Answers the message's markdown
    // source; a failure reaches the caller.
    QCoro::Task<QString> startEdit(Message message);
    void cancelEdit();
    void cancelEdit(const Narrow& where);
    QCoro::Task<std::optional<QString>> toggleReaction(
        Message message, QString emojiName, QString emojiCode,
        QString reactionType = QStringLiteral("unicode_emoji"));
    // Whether the member reacted with that emoji, told by type and code as the
    // server tells them; the name counts only where a reaction has no code.
    bool reactedWith(const Message& message, const QString& emojiName, const QString& emojiCode,
                     const QString& reactionType = QStringLiteral("unicode_emoji")) const;
    QCoro::Task<std::optional<QString>> deleteMessage(Message message);
    QCoro::Task<std::optional<QString>> toggleStar(Message message);
    // Answers a markdown link to the uploaded file; failures reach the caller.
    // The content is streamed (a QFile sends a file from disk without reading it first).
    // progress, when given, follows the upload and can stop it (UploadCancelled).
    QCoro::Task<QString> uploadFile(QString fileName, std::unique_ptr<QIODevice> content,
                                    QPointer<UploadProgress> progress = {});
    QCoro::Task<QString> uploadFile(QString fileName, QByteArray bytes);
    // One file to upload: its name, and its contents opened as it goes up (a
    // failure to open says which file and why).
    struct FileToUpload {
        QString name;
        std::function<std::unique_ptr<QIODevice>()> open;
    };
    // An upload run into the conversation: the files produce answers go up
    // one after the other, each link at the end of the conversation's draft
    // (where the conversation is by then, never into an edit under way), and
    // the first failure ends the run and is kept in uploadErrors. It belongs
    // to the conversation, not to a screen; a sign-out stops it.
    QCoro::Task<> upload(Narrow where, std::function<QCoro::Task<QList<FileToUpload>>()> produce);
    bool uploadingIn(const Narrow& where) const;
    // Stops the conversation's upload runs; the links already added stay.
    void cancelUploads(const Narrow& where);
    // The failure of an upload run there, taken once.
    std::optional<QString> takeUploadError(const Narrow& where);
    // The failure of a send or save from there, taken once.
    std::optional<QString> takeSendError(const Narrow& where);
    // The text after a link was appended to it.
    static QString withLink(const QString& text, const QString& link);
    // Failures reach the caller.
    QCoro::Task<QList<Message>> pins(Narrow where);
    QCoro::Task<QList<Message>> search(QString query, std::optional<Narrow> within);
    void openSideSearch(const QString& query, const std::optional<Narrow>& within = std::nullopt);
    void closeSideSearch();
    // A mention of the user for the open conversation's composer to insert.
    void mention(qint64 userId);
    // The mentions asked for in the conversation, taken once.
    std::optional<QString> takeMention(const Narrow& where);
    // An open the host asked for while nobody listened to openAsked (the home
    // was not made yet, as during a reconnection); taken once.
    std::optional<Narrow> takeUnansweredOpen() {
        return std::exchange(_unansweredOpen, std::nullopt);
    }
    void toggleMemberList();

    // ---- Community ---------------------------------------------------------------------
    // The account service's notices: refreshNotices runs on the 180 s timer and
    // pops up new achievements; loadNotices is the notices page (it marks them read).
    QCoro::Task<> refreshNotices();
    QCoro::Task<QList<Notice>> loadNotices();
    QCoro::Task<std::optional<QString>> acceptRules();
    QCoro::Task<> markWhatsNewSeen();
    // "accepted", "pending_in", "pending_out", "blocked", or none.
    std::optional<QString> friendStatusOf(qint64 userId) const;
    QCoro::Task<std::optional<QString>> requestFriend(qint64 userId);
    QCoro::Task<std::optional<QString>> friendAction(QString action,
                                                     std::optional<QString> email = std::nullopt,
                                                     std::optional<qint64> userId = std::nullopt);
    // A play-together change; on success the lists are reloaded before it answers.
    // Exactly one of the answer and the error text is set.
    QCoro::Task<std::pair<std::optional<QJsonObject>, std::optional<QString>>> lfgCall(
        QByteArray method, QString path, std::optional<QJsonObject> body = std::nullopt);
    // The first session whose "id" reads as that whole number (a number or a text).
    std::optional<QJsonObject> lfgSession(qint64 sessionId) const;
    // The play-together lists read as models, once for each answer: screens
    // rebuild on every change and resize, and read them here.
    const QList<LfgSession>& lfgSessionModels() const;
    const QList<LfgOpen>& lfgOpenToPlayModels() const;
    const QList<LfgGame>& lfgHostedModels() const;
    const QList<LfgGame>& lfgOtherModels() const;
    // lfgSession's entry as a model.
    std::optional<LfgSession> lfgSessionModel(qint64 sessionId) const;
    QCoro::Task<std::optional<QString>> setMyCosmetics(std::optional<QString> nameColor,
                                                       std::optional<QString> nameEffect);
    // A failure reaches the caller.
    QCoro::Task<MyCosmetics> myCosmetics();
    QCoro::Task<std::optional<QString>> setMyStatus(
        bool away = false, QString emojiCode = {}, QString emojiName = {}, QString text = {},
        QString reactionType = QStringLiteral("unicode_emoji"));
    void setMyShowcase(const QList<MemberBadge>& showcase);
    // The report's reference and how many days it is kept; a failure reaches the caller.
    QCoro::Task<std::pair<QString, qint64>> sendBugReport(QString description);
    QCoro::Task<bool> deleteBugReport(QString reference);

    // ---- Voice channels and calls ----------------------------------------------------
    // Each answers none, or the error text to show.
    QCoro::Task<std::optional<QString>> joinVoice(QString room);
    // Whether the microphone should be open: joined, not muted by the member,
    // not deafened, not server-muted, and with push-to-talk only while the key
    // is held. Every path changes these inputs; the engine is brought to this.
    bool micMeant() const;
    // What the engine confirmed: the microphone is live, or an opening is on its way.
    bool micLive() const;
    // What the microphone control shows: the member's own mute, a failed
    // opening, the engine's word, or none of these (push-to-talk with the key
    // up, deafened, server-muted, connecting).
    enum class MicShown { quiet, live, muted, failed };
    MicShown micShown() const;
    QCoro::Task<> toggleMute();
    QCoro::Task<> toggleDeafen();
    QCoro::Task<std::optional<QString>> toggleCamera();
    QCoro::Task<> setPushToTalk(bool on);
    // The desktop layer's push-to-talk key went down (true) or up.
    QCoro::Task<> pushToTalkKey(bool down);
    QCoro::Task<> setSpeakerphone(bool on);
    // height none: the source's own size.
    QCoro::Task<std::optional<QString>> shareScreen(QString sourceId, bool withSound,
                                                    std::optional<int> height, int fps);
    QCoro::Task<> stopScreenShare();
    bool sharingScreen() const;
    QCoro::Task<std::optional<QString>> voiceAct(qint64 userId, QString action,
                                                 std::optional<QString> room);
    QCoro::Task<std::optional<QString>> setVoiceStatus(VoiceRoom room, QString status);
    void clearVoiceError();

    // ---- Call volumes and devices -----------------------------------------------------
    // The key a person's volume and mute are kept under, across calls.
    QString peerKey(const CallPeer& peer) const;
    // Percent, 100 when none is set.
    double volumeOf(const CallPeer& peer) const;
    bool mutedForMe(const CallPeer& peer) const;
    void setPeerVolume(const CallPeer& peer, double percent);
    void togglePeerMutedForMe(const CallPeer& peer);
    void setScreenVolume(const QString& identity, int percent);
    // Device id by kind for a new call; a kind without an entry uses the system's.
    QCoro::Task<QHash<QString, QString>> devicesFor(VoiceEngine& engine);
    // Each answers whether the running call switched.
    QCoro::Task<bool> chooseDevice(MediaOption option);
    QCoro::Task<bool> chooseAutomatic(QString kind);

    // ---- Direct calls and the call panel ----------------------------------------------
    // Joins the call running in the conversation, else starts one there and posts its invite.
    QCoro::Task<std::optional<QString>> callIn(DmNarrow dm);
    // Whether the call panel belongs on the screen now.
    bool callPanelVisible() const;
    // Answers the conversation the invite went to. Fails with a StateError whose
    // message is the text to show, or with the failure of sending.
    QCoro::Task<DmNarrow> inviteToCall(QList<qint64> userIds, QString note);
    QCoro::Task<std::optional<QString>> answerCall();
    // tell: let the caller know with a message (failures ignored).
    void declineCall(bool tell = true);
    void setCallChatHidden(bool hidden);
    void setCallPanelMinimised(bool minimised);
    // The call goes on.
    void hideCallPanel();
    void setCallPanelHeight(double height);

    // ---- Live events ----------------------------------------------------------------------
    // One event of the account service's live stream; data that is not an object counts as {}.
    void onRealtime(const QString& name, const QJsonValue& data);
    // A moderator's action on my voice connection, from the live stream.
    QCoro::Task<> handleVoiceAction(QJsonObject data);

    // ---- Called from more than one concern --------------------------------------------
    // Unread counts.
    void markOpenRead();
    // Direct calls and the call panel.
    QCoro::Task<> goToCall();
    // Voice.
    QCoro::Task<> loadVoiceRooms();
    QCoro::Task<> leaveVoice(bool quiet = false);
    // Moderation.
    QCoro::Task<> loadModerator(int generation);
    // Community.
    QCoro::Task<> loadFriends();
    QCoro::Task<> loadLfg();

    // ---- Change notification ----------------------------------------------------------
    // Counts the changes that touched any of aspects: a listener that remembers
    // it knows later whether what it shows may have changed.
    quint64 revision(Aspects aspects) const;

    // While one is alive, notifications gather and go out as one when the
    // last ends (one per event batch). Only for work that does not await.
    class Hold {
    public:
        explicit Hold(AppState& state);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        AppState& _state;
    };

Q_SIGNALS:
    // One per operation, naming what it touched.
    void changed(zendrel::Aspects aspects = zendrel::aspect::all);

    // One-shot happenings, told once to whoever listens then; no field keeps them.
    // The host asked to open a conversation (the call watcher opens it).
    void openAsked(const zendrel::Narrow& narrow);
    // A send or save was refused, or an upload run failed, and its failure
    // now waits in sendErrors or uploadErrors for the conversation's composer;
    // the home tells the member where they are when no composer on screen
    // takes it.
    void writingFailed(const zendrel::Narrow& where, zendrel::WritingFailure what,
                       const QString& error);
    // A refused send's message arrived after all: its text left the draft
    // again and its failure (the error told) no longer holds, wherever it
    // shows.
    void sendTakenBack(const zendrel::Narrow& where, const QString& error);
    // A conversation is now found under another narrow (a channel renamed, a
    // topic moved with the rest of it): its pages follow it. Told after the
    // change, and after the reopening when it was the open one.
    void conversationMoved(const zendrel::Narrow& from, const zendrel::Narrow& to);
    // At a connection: the what's-new note is due (until markWhatsNewSeen), or
    // it is the first run on this machine and the welcome is due.
    void whatsNewDue();
    void welcomeDue();

protected:
    // Ends an operation: tells the listeners once, with these aspects and any
    // touched before, unless a Hold is alive.
    void notify(Aspects aspects);
    // Marks aspects as changed for the next notify.
    void touch(Aspects aspects) { _touched |= aspects; }

    // Taken before an await; afterwards it tells whether the work that took it
    // may still change the state.
    class Guard {
    public:
        explicit Guard(AppState& state) : Guard(state, state.generation) {}
        // For work of the given connection, which may be an older one.
        Guard(AppState& state, int generation)
            : _state(&state), _generation(generation), _account(state._account) {}
        // The state still exists.
        bool alive() const { return !_state.isNull(); }
        // ... and no connect, sign-out or disposal came since.
        bool current() const { return alive() && _state->generation == _generation; }
        // ... and the account's state was not cleared since; a renewed
        // connection keeps the account.
        bool sameAccount() const { return alive() && _state->_account == _account; }
        int generation() const { return _generation; }

    private:
        QPointer<AppState> _state;
        int _generation;
        int _account;
    };

    // Answers whether the connection was made. A quiet connect keeps the phase
    // unless the server refuses the credentials.
    QCoro::Task<bool> _connect(bool quiet = false);
    QCoro::Task<> _loadCollapsed();

    // The loops and loaders a connect starts, and the host's events.
    QCoro::Task<> _follow(int generation);                    // chat event queue
    QCoro::Task<> _loadVoicePrefs();                          // volumes and devices
    QCoro::Task<> _live(int generation);                      // live stream
    QCoro::Task<> _fromShell(QString method, QVariant args);  // host events
    QCoro::Task<> _loadCommunity(int generation);
    QCoro::Task<> _loadMine(int generation);
    QCoro::Task<> _checkWhatsNew();
    QCoro::Task<> _pingPresence();  // applies who is around
    void _answeredElsewhere();      // calls

    // Calls: without a notification of their own.
    void _resetCallPanel();
    // Brings the call's microphone to micMeant(), following its last value.
    QCoro::Task<> _bringMic(std::shared_ptr<VoiceCall> c);
    // After a microphone was chosen for the call: a failed opening is asked again.
    void _retryMicOn(const std::shared_ptr<VoiceCall>& c, const QString& kind);
    // The engine says the microphone is off while the rule wants it open and
    // no ask is on its way: it failed.
    void _checkMicHeld(const std::shared_ptr<VoiceCall>& c);
    // Shows and tells a failed microphone once.
    void _micFailed(VoiceCall& c, bool stopped);
    void _applyVolumes(VoiceCall& call);
    // Stores "voice_volumes" without waiting.
    void _saveVoicePrefs();

    // Cancelled by destruction; each tick also checks the generation.
    std::unique_ptr<Timer> _presenceTimer;
    std::unique_ptr<Timer> _voiceRoomTimer;
    std::unique_ptr<Timer> _ringTimer;
    std::unique_ptr<Timer> _heartbeatTimer;
    std::unique_ptr<Timer> _modQueueTimer;
    std::unique_ptr<Timer> _noticesTimer;
    // Fires when the earliest typing notice expires.
    std::unique_ptr<Timer> _typingExpiry;
    void _armTypingExpiry();
    void _expireTypers();

    // Every cached copy of a message, over all conversations, until visit answers false.
    void _copies(qint64 messageId, const std::function<bool(Message&)>& visit);
    static qint64 _badge(const Snapshot& snapshot, const QString& key, qint64 streamId);
    // Asks the host for a desktop notification when the message qualifies.
    void _notifyOf(const Snapshot& snapshot, const Message& message, const Narrow& where);
    void _ring(const IncomingCall& incoming);

    // For a background load that goes on without its answer: a warning under
    // the tag naming what failed, with the current failure's friendly text.
    static void _logFailed(const QString& tag, const QString& what);

    // The conversation key each unread id is counted under, so that reads and
    // deletions never walk every unread set. Built for one snapshot: a new
    // registration's is made on a pooled thread, and made here instead when a
    // write needs it before that is done.
    const QHash<qint64, QString>& _unreadIndex() const;
    // The index when it is there; none while the pooled thread makes it.
    const QHash<qint64, QString>* _readyUnreadIndex() const;
    // Starts making the new snapshot's index on a pooled thread. It is taken
    // while the table it was made from is still the snapshot's (a write asks
    // for the index first, and a table written to is a copy no longer shared).
    void _prepareUnreadIndex();

private:
    QCoro::Task<> _loadLayout(ServerDef server, int generation);
    // Ends everything of the signed-in account but its stored sign-in: raises
    // the generation, drops the call at once (the task ends once the engine is
    // disconnected and the service told), stops every timer and clears the
    // account's state.
    QCoro::Task<> _endAccount();
    QCoro::Task<> _storeCollapsed();
    void _stopTimers();
    void _clearAccount();
    // The id of a subscribed stream by name (any case).
    std::optional<qint64> _streamId(const QString& name) const;
    bool _subscribed(const QString& streamName) const;
    // Hidden, or in a mapped stream the member does not have.
    bool _skipChannel(const ServerDef& server, const QString& channel) const;
    void _addRooms(ChannelView& view, const ServerDef& server) const;
    QList<UserInfo> _sortedMembers(const ServerDef& server,
                                   const std::optional<QString>& stream) const;
    // The ids membersOf takes its members from, unknown ids and bots among them.
    QList<qint64> _memberIds(const ServerDef& server, const std::optional<QString>& stream) const;
    // membersOf's answers by server and stream, with the tables each was made from.
    struct _MembersOf {
        std::weak_ptr<Snapshot> of;
        QHash<qint64, UserInfo> users;
        QHash<qint64, IdSet> subscribers;
        QHash<QString, qint64> streamIds;
        QList<UserInfo> members;
    };
    mutable QHash<QString, _MembersOf> _membersCache;
    // The member fetches on their way by channel: which one (a fetch of an
    // account cleared since is not the current one) and the subscriber
    // changes heard meanwhile, which the answer may predate.
    struct _MembersFetch {
        quint64 id = 0;
        QList<std::pair<qint64, bool>> heard;  // user id, added
    };
    QHash<qint64, _MembersFetch> _memberFetches;
    quint64 _memberFetchCount = 0;
    // A failed member fetch is tried again this long after, by itself: the
    // counts that wait on it say only that they are coming meanwhile.
    static constexpr qint64 _membersRetryMs = 30 * 1000;
    std::map<qint64, std::unique_ptr<Timer>> _memberRetries;
    void _heardMember(qint64 streamId, qint64 userId, bool added);
    static constexpr qint64 _never = std::numeric_limits<qint64>::max();
    // None when someone is not around at that second (presenceOf says
    // "offline"); else the first second they would be offline by time alone
    // (_never for the live).
    std::optional<qint64> _aroundUntil(qint64 userId, qint64 second) const;
    // Those a grouping or count took as around who go offline by time, soonest
    // first: a min-heap of (second, user id), one entry a person.
    struct _Leaving {
        std::vector<std::pair<qint64, qint64>> heap;
        void add(qint64 second, qint64 userId);
        void remove(qint64 second, qint64 userId);
        // The next one gone by that second, taken out.
        std::optional<qint64> pop(qint64 second);
        // The second the soonest goes; none when nobody will.
        std::optional<qint64> next() const;
    };
    struct _GroupsOf {
        QList<UserInfo> members;
        QHash<qint64, Presence> presences;
        QSet<qint64> liveInApp;
        QHash<qint64, QString> liveGames;
        QHash<qint64, QString> staffRoles;
        qint64 offlineSeconds = 0;
        // The latest second grouped at; an earlier one groups anew (the clock
        // was set back).
        qint64 second = 0;
        _Leaving leaving;
        // Each member's place in members.
        QHash<qint64, qsizetype> placeOf;
        MemberGroups groups;
    };
    mutable QHash<QString, _GroupsOf> _groupsCache;
    // Moves members to the groups of those around (by role) or to the offline,
    // in one pass over the groups; they stay in the members' order.
    static void _regroup(_GroupsOf& made, const QList<qint64>& userIds, bool around);
    // Those whose presence grew too old by that second go offline.
    static void _groupsFollowClock(_GroupsOf& made, qint64 second);
    struct _CountsOf {
        std::weak_ptr<Snapshot> of;
        QHash<qint64, UserInfo> users;
        QHash<qint64, IdSet> subscribers;
        QHash<QString, qint64> streamIds;
        QHash<qint64, Presence> presences;
        QSet<qint64> liveInApp;
        QHash<qint64, QString> liveGames;
        // Whom it counts: a channel's subscribers, or every user.
        std::optional<qint64> memberStream;
        bool allMembers = false;
        // The second counted at; an earlier one counts anew (the clock was set back).
        qint64 second = 0;
        // The counts follow the clock without counting everyone again.
        _Leaving leaving;
        MemberCounts counts;
        bool counted(qint64 userId) const;
    };
    static void _countsFollowClock(_CountsOf& made, qint64 second);
    mutable QHash<QString, _CountsOf> _countsCache;
    // Around a change of whether these people are around (their presence, or
    // the live stream's word that they are in the app or playing): the groups
    // and counts made from the tables as they were move those people instead
    // of being made again from every member on the next ask.
    void _changeWhoIsAround(QList<qint64> userIds, const std::function<void()>& write);
    // Takes the live stream's word of who is in the app and who plays what, so.
    void _setLive(QSet<qint64> app, QHash<qint64, QString> games);
    // Writes presences into the snapshot, so.
    void _writePresences(const QList<std::pair<qint64, Presence>>& changes);
    // What the unread totals were counted from; compared by identity first,
    // since a change to any of the snapshot's tables detaches it from the copy.
    struct _UnreadFrom {
        std::weak_ptr<Snapshot> of;
        QHash<QString, IdSet> unread;
        QSet<qint64> mentions;
        QHash<qint64, QString> levels;
        QHash<QString, qint64> streamIds;
        QSet<QString> muted, unmuted, followed;
        bool same(const std::shared_ptr<Snapshot>& now) const;
    };
    mutable std::optional<_UnreadFrom> _unreadFrom;
    // A server's total counts its main stream's conversations and a few of other streams'.
    struct _UnreadTotal {
        qint64 value = 0;
        std::optional<qint64> mainStream;
        QSet<QString> keys;
    };
    mutable QHash<QString, _UnreadTotal> _unreadTotals;  // by server slug; "" the direct messages
    // The attention as worked out last, kept and moved like the totals; flagging is how many
    // conversations raise the flag, or -1 for some (the whole count stops at the first).
    struct _AttentionKept {
        qint64 count = 0;
        qint64 flagging = 0;
    };
    mutable std::optional<_AttentionKept> _attentionKept;
    // Forgets the totals when what they were counted from changed.
    void _keepUnreadTotals() const;
    // What one conversation adds to the totals it counts toward, and to the attention.
    struct _UnreadShare {
        qint64 total = 0;
        qint64 attention = 0;
        bool flags = false;
    };
    static _UnreadShare _unreadShare(const Snapshot& snapshot, const QString& key);
    // Around a write of the unread table by the state itself: the totals move by what the written
    // conversations count for before and after, so a message arriving neither recounts every
    // conversation nor copies the table (the totals' copy of it shares its data).
    QList<_UnreadShare> _unreadWriteBegins(const QStringList& keys);
    void _unreadWriteEnds(const QStringList& keys, const QList<_UnreadShare>& before);

    friend struct ChatEventApplier;
    void _countUnread(const QString& key, qint64 id);
    void _uncountUnread(const QList<qint64>& ids);
    void _clearUnread();
    std::optional<IdSet> _takeUnread(const QString& key);
    // Tells the server these messages were read. Marks that do not reach it
    // (no answer, a server error) are kept and sent again, with the next ones
    // or after a wait, across renewed connections, so a message read here is
    // not unread there for good.
    QCoro::Task<> _sendRead(QList<qint64> ids);
    // Sends the unsent read marks again after ms, or at the later time already set.
    void _retryReadsIn(qint64 ms);
    QSet<qint64> _unsentReads;
    // Messages heard marked unread elsewhere while read marks were on their
    // way, each with the count of such messages heard by then: a mark sent
    // before and failed is not sent again for them.
    QHash<qint64, quint64> _unreadHeardAt;
    quint64 _unreadHeard = 0;
    int _readsOnTheirWay = 0;
    // When events last named each topic (case-folded, by stream id): a topic
    // list asked for before keeps the topics named since, which it may predate.
    QHash<qint64, QHash<QString, quint64>> _topicsHeardAt;
    quint64 _topicsHeard = 0;
    // Topic lists asked for, by stream id: only the last one asked lands.
    QHash<qint64, quint64> _topicListsAsked;
    std::optional<Narrow> _unansweredOpen;
    void _askOpen(const Narrow& narrow);
    std::unique_ptr<Timer> _readRetry;
    // Clock::monotonicMs at which the pending retry goes out.
    qint64 _readRetryAtMs = 0;
    // Until then (Clock::monotonicMs) the server asked for no more marks: new
    // ones wait with the refused ones.
    qint64 _readsHeldUntilMs = 0;
    // Where a typing notice goes: a conversation, or a message edited in it.
    struct TypingTarget {
        Narrow where;
        std::optional<qint64> editing;
        bool operator==(const TypingTarget&) const = default;
    };
    QCoro::Task<> _sendTyping(TypingTarget target, bool start);
    // Where the last typing notice went, until a stop follows it.
    std::optional<TypingTarget> _typingIn;
    // Ends the notice after the server's pause without a keystroke.
    std::unique_ptr<Timer> _typingPause;
    // Clock::monotonicMs of the member's last input, and whether any came
    // since the last presence ping.
    qint64 _lastInputMs = 0;
    bool _inputSincePing = false;
    // The server refused the credentials, at a connect or while the account
    // was in use (a regenerated key, a deactivated account): everything of the
    // account stops, the sign-in shows why, and a key that can never work
    // again is forgotten.
    QCoro::Task<> _credentialsRefused(std::exception_ptr failure);
    mutable QHash<qint64, QString> _unreadKeys;
    mutable std::weak_ptr<Snapshot> _unreadKeysOf;
    // The index of a new registration while a pooled thread makes it.
    struct _UnreadIndexComing {
        std::weak_ptr<Snapshot> of;
        QHash<QString, IdSet> from;
        QFuture<QHash<qint64, QString>> keys;
    };
    mutable std::optional<_UnreadIndexComing> _unreadIndexComing;

    void _rememberView(const Narrow& where);
    // No conversation is open: typing there is over. Touches, no notification.
    void _closeOpen();
    // What the member is writing in a conversation goes to its new key.
    void _moveWriting(const Narrow& from, const Narrow& to);
    // Sends and saves on their way, by id: the key of their conversation now,
    // which _moveWriting keeps up to date.
    QHash<quint64, QString> _writingUnderWay;
    quint64 _writingIds = 0;
    // One send or save for as long as it lives; end() answers the key its
    // conversation has by then (none after a sign-out).
    class _WritingUnderWay {
    public:
        _WritingUnderWay(AppState& state, const QString& key);
        ~_WritingUnderWay();
        _WritingUnderWay(const _WritingUnderWay&) = delete;
        _WritingUnderWay& operator=(const _WritingUnderWay&) = delete;
        QString end();
        quint64 id() const { return _id; }

    private:
        QPointer<AppState> _state;
        quint64 _id;
    };
    // A send that went with a local id ("local_id"): its message may come back
    // through the event queue before its answer, or without one. By local id.
    struct _SentMessage {
        quint64 underWay = 0;  // its entry in _writingUnderWay until it ends
        std::optional<qint64> quoted;
        QString text;  // as the field had it
        // Its message arrived: the send landed, whatever its answer says.
        bool arrived = false;
        // Refused (the answer was lost, say) before its message arrived: the
        // text went back into the draft and the failure waits.
        std::optional<QString> refusedIn;  // the conversation's key then
        QString error;
    };
    QHash<QString, _SentMessage> _sentMessages;
    // Saves on their way, by the edited message's id: whether the message was
    // deleted meanwhile (its edit ended, the text joined to the draft).
    QHash<qint64, bool> _savesUnderWay;
    // Refused sends kept in case their message still arrives, oldest first.
    QStringList _refusedSends;
    quint64 _localIds = 0;
    // The own message sent with that local id arrived in the conversation
    // whose key is at: an unanswered send lands; a refused one is taken back
    // (its text out of the draft, its failure gone) where nothing changed it.
    void _sentMessageArrived(const QString& localId, const QString& at);
    // The conversation of a key: fallback when it is its key, else as the
    // topics and the messages known name it.
    Narrow _narrowOfKey(const QString& key, const Narrow& fallback) const;
    quint64 _uploadRuns = 0;
    // The run's entry in uploads and, in key, its conversation's key now.
    Upload* _uploadRun(quint64 run, QString* key = nullptr);
    // Every upload run stops and its failures are forgotten.
    void _stopUploads();
    // The pages on their way, first and older, by narrow key: which request is
    // the current one (one of an older connection, or one the caches were
    // dropped under, is not) and what the chat events said of messages
    // meanwhile. A page may have been read before any of those, so it lands
    // with them applied.
    struct _PageOnItsWay {
        int generation = 0;
        quint64 id = 0;
        QList<ZendrelEvent> heard;
    };
    QHash<QString, _PageOnItsWay> _firstPages;
    QHash<QString, _PageOnItsWay> _olderPages;
    quint64 _pageRequests = 0;
    // Keeps the events that change messages for the pages on their way.
    void _hearForPages(const ZendrelEvent& event);
    // Raised when a new registration drops the cached conversations: an older
    // page asked for before then is not joined to the new first page.
    int _cachesDropped = 0;
    // Drops every cached conversation and forgets the loads on their way.
    void _dropCaches();
    // streamNames, kept while the snapshot's stream table is the one it was made from.
    mutable QHash<QString, qint64> _streamNamesFrom;
    mutable QHash<qint64, QString> _streamNames;

    // The play-together load in flight (by generation) and one more asked for
    // meanwhile; who asked then waits for the gate of that further load.
    bool _lfgRunning = false;
    int _lfgRunningIn = 0;
    bool _lfgAgain = false;
    std::optional<Latch> _lfgRunningGate;
    std::optional<Latch> _lfgNextGate;
    void _openLfgGates();
    // The lfg lists' models, each kept while its list is the one read.
    mutable ReadOnce<LfgSession> _lfgSessionsRead;
    mutable ReadOnce<LfgOpen> _lfgOpenRead;
    mutable ReadOnce<LfgGame> _lfgHostedRead;
    mutable ReadOnce<LfgGame> _lfgOtherRead;
    // The index in lfgSessions of the session with that id.
    std::optional<qsizetype> _lfgSessionAt(qint64 sessionId) const;
    // friendStatusOf's index, kept while the friend lists are the ones it was made from.
    mutable FriendLists _friendIndexFrom;
    mutable QHash<qint64, QString> _friendIndex;
    mutable bool _friendIndexBuilt = false;

    Aspects _touched;
    int _holds = 0;
    // A message heard in the open conversation: read as the outermost hold
    // ends (a batch of events), if its page still shows it then.
    bool _readOpenHeld = false;
    std::array<quint64, 16> _revisions{};

    TextBroadcast _notices;
    Subscription _shellEvents;
    bool _disposed = false;
    // Raised whenever the account's state is cleared (sign-out, refused
    // credentials, disposal): joins and calls of an older one are dropped.
    int _account = 0;
};

}  // namespace zendrel
