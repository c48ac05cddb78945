#pragma once

#include "api/zendrel_api.h"
#include "api/zulip.h"
#include "data/clock.h"
#include "data/latch.h"
#include "data/secure_store.h"
#include "voice/media_room.h"
#include "voice/voice_engine.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QMap>

#include <memory>
#include <optional>

class QIODevice;

namespace zendrel {

struct ServerDef;

// The server-relative path with the chat server's base in front; anything else unchanged.
QString zulipUrl(const QString& text, const QString& zulipBase);

// What the last remembered sign-in keeps in the secure store; removals of an
// earlier sign-out that end late read it.
struct StoredSignIn {
    quint64 signIns = 0;
    bool stored = false;
    QString email;
    QString apiKey;
};

// Where the facade finds the services.
struct BackendConfig {
    QString zulipBase;
    QString apiBase;
    QString voiceBase;
};

// The one way the application state reaches the chat server, the account and
// voice services and the secure store. Both service clients exist while signed
// in and are dropped together at sign-out; a call needing one while signed out
// fails with the chat failure "Not signed in" before anything is sent. Calls in
// flight keep the client they started with.
class RealBackend {
public:
    RealBackend(std::unique_ptr<SecureStore> store, Clock& clock, BackendConfig config);
    ~RealBackend();

    // Makes voice engines; set once by the program's entry.
    static VoiceEngineFactory engineFactory;
    // The media rooms of the engine inside the client, used when the factory
    // gives none; set by the program's entry where the client has them.
    MediaRoomFactory mediaRooms;

    bool signedIn() const { return bool(_zulip); }
    const BackendConfig& config() const { return _config; }

    // --- session and store ---------------------------------------------------
    QCoro::Task<bool> restore();
    // Answers whether the sign-in will be remembered: false when the secure
    // store could not keep it (the session works all the same). The keys are
    // written once the last sign-out's removals have ended, or keyringWaitMs
    // have passed.
    QCoro::Task<bool> signIn(QString email, QString password);
    // Forgets the stored sign-in and drops both clients; a keyring that has
    // not answered within keyringWaitMs fails it, signed out all the same.
    // The keys are removed each on its own, and a removal that ends after a
    // later sign-in leaves that sign-in's keys stored.
    QCoro::Task<> signOut();
    static constexpr qint64 keyringWaitMs = 10000;
    // The chat server refused the stored key for good: it is deleted (the
    // e-mail address stays) and both service clients are dropped.
    QCoro::Task<> forgetApiKey();
    QCoro::Task<std::optional<QString>> pref(QString name);
    // None deletes the preference.
    QCoro::Task<> setPref(QString name, std::optional<QString> value);
    QCoro::Task<std::optional<QString>> seenVersion();
    QCoro::Task<> markSeen(QString version);

    // --- synchronous ---------------------------------------------------------
    // A new engine for each call; null when none can be made here.
    std::unique_ptr<VoiceEngine> voiceEngine() const;
    QString absolute(const QString& path) const { return zulipUrl(path, _config.zulipBase); }
    // The chat authentication headers for an image on the chat server itself.
    QMap<QByteArray, QByteArray> imageHeaders(const QString& url) const;

    // --- chat server ---------------------------------------------------------
    QCoro::Task<Snapshot> start();
    QCoro::Task<ZendrelEvents> events(std::shared_ptr<Snapshot> snapshot);
    QCoro::Task<QList<Message>> messages(Narrow narrow,
                                         std::optional<qint64> before = std::nullopt);
    QCoro::Task<QList<Message>> find(std::optional<Narrow> narrow,
                                     std::optional<QString> query = std::nullopt,
                                     bool starred = false);
    QCoro::Task<qint64> send(Narrow narrow, QString content, QString queueId = {},
                             QString localId = {});
    QCoro::Task<QJsonObject> edit(qint64 messageId, QString content);
    QCoro::Task<QJsonObject> delete_(qint64 messageId);
    QCoro::Task<QString> rawContent(qint64 messageId);
    QCoro::Task<> react(qint64 messageId, QString emojiName, QString emojiCode, bool add,
                        QString reactionType);
    QCoro::Task<QJsonObject> star(qint64 messageId, bool on);
    QCoro::Task<> markRead(QList<qint64> messageIds);
    QCoro::Task<> typing(Narrow narrow, bool start = true);
    // Typing while editing a message, where the server tells it (see hasEditTyping).
    QCoro::Task<> editTyping(qint64 messageId, bool start = true);
    bool hasEditTyping() const;
    QCoro::Task<QString> upload(QString fileName, std::unique_ptr<QIODevice> content,
                                QPointer<UploadProgress> progress = {});
    QCoro::Task<QStringList> streamTopics(qint64 streamId);
    QCoro::Task<QList<qint64>> streamMembers(qint64 streamId);
    QCoro::Task<> deleteTopic(qint64 streamId, QString topic);
    QCoro::Task<> renameTopic(qint64 streamId, QString oldTopic, QString newTopic);
    QCoro::Task<> setTopicVisibility(qint64 streamId, QString topic, TopicVisibility visibility);
    QCoro::Task<> setNotifyLevel(qint64 streamId, QString level);
    QCoro::Task<QJsonObject> setStatus(std::optional<bool> away, QString emojiCode,
                                       QString emojiName, QString text,
                                       QString reactionType = QStringLiteral("unicode_emoji"));
    QCoro::Task<QJsonObject> pingPresence(bool active = true, bool newUserInput = true,
                                          std::optional<qint64> lastUpdateId = std::nullopt);

    // --- account and voice services ------------------------------------------
    QCoro::Task<std::pair<QList<Notice>, qint64>> notices();
    QCoro::Task<qint64> readNotices();
    QCoro::Task<std::pair<QList<VoiceRoom>, QList<AdHocRoom>>> voiceRooms();
    QCoro::Task<> createVoiceRoom(QString name, QString title, QString serverSlug,
                                  std::optional<QString> category);
    QCoro::Task<> editVoiceRoom(QString room, QJsonObject changes);
    QCoro::Task<> deleteVoiceRoom(QString room);
    QCoro::Task<> setVoiceStatus(QString room, QString status);
    QCoro::Task<> voiceAct(qint64 userId, QString action, std::optional<QString> room);
    QCoro::Task<> voiceHeartbeat(QString room);
    QCoro::Task<> voiceLeave();
    QCoro::Task<LivekitToken> livekitToken(QString room);
    QCoro::Task<FriendLists> friends();
    QCoro::Task<QList<FriendPlaying>> friendsPlaying();
    QCoro::Task<> friendAction(QString action, std::optional<QString> email,
                               std::optional<qint64> userId);
    QCoro::Task<RulesState> rules();
    QCoro::Task<RulesState> acceptRules();
    QCoro::Task<MyCosmetics> myCosmetics();
    QCoro::Task<> setMyCosmetics(std::optional<QString> nameColor,
                                 std::optional<QString> nameEffect);
    QCoro::Task<ChannelLayout> editLayout(QString serverSlug, QJsonObject change);
    QCoro::Task<AchievementBoard> achievements();
    QCoro::Task<QList<QString>> setShowcase(QList<QString> badgeKeys);
    QCoro::Task<Rewards> rewards();
    QCoro::Task<CrateOpening> openCrate(int tier, QString rollId);
    QCoro::Task<QString> giftVoucher(QString voucherId, qint64 toUserId);
    QCoro::Task<QString> redeemVoucher(QString voucherId);
    QCoro::Task<QList<GiftRecipient>> giftRecipients(QString query);
    QCoro::Task<QList<GameServer>> gameServers();
    QCoro::Task<QString> wake(qint64 serverId);
    QCoro::Task<QJsonObject> isle(qint64 serverId);
    QCoro::Task<QJsonObject> isleCommand(qint64 serverId, QString verb, std::optional<QString> skin,
                                         std::optional<qint64> slot);
    QCoro::Task<QJsonObject> dayz(qint64 serverId);
    QCoro::Task<QJsonObject> dayzWardrobe(qint64 serverId, QString group,
                                          std::optional<QString> item);
    QCoro::Task<QJsonObject> profile();
    QCoro::Task<QJsonObject> identity();
    QCoro::Task<QJsonObject> saveIdentity(QJsonObject platforms);

    // Account calls with rules of their own.
    QCoro::Task<QJsonObject> biCall(QByteArray method, QString path,
                                    std::optional<QJsonObject> body = std::nullopt);
    QCoro::Task<std::pair<QString, qint64>> bugReport(QString description, QString log);
    // None while signed out and on any failure.
    QCoro::Task<std::optional<ChannelLayout>> layout(const ServerDef& server);
    // Empty while signed out; failures of the call pass through.
    QCoro::Task<Cosmetics> cosmetics();
    QCoro::Task<QHash<qint64, QString>> staff();
    // Ends at once while signed out.
    QCoro::AsyncGenerator<RealtimeEvent> realtime();

private:
    std::shared_ptr<ZulipClient> _zulipOrFail() const;
    std::shared_ptr<ZendrelApi> _apiOrFail() const;
    void _use(const QString& email, const QString& apiKey);
    // Deletes the stored keys and drops both service clients, whatever the store says.
    QCoro::Task<> _forget(QStringList keys);
    // Opens removed once every key's removal has ended.
    static QCoro::Task<> _remove(std::shared_ptr<SecureStore> store,
                                 std::shared_ptr<StoredSignIn> kept, QStringList keys,
                                 Latch removed);
    void _remember(const QString& email, const QString& apiKey);

    std::shared_ptr<SecureStore> _store;
    std::shared_ptr<StoredSignIn> _kept = std::make_shared<StoredSignIn>();
    // Open once the last sign-out's removals have all ended.
    Latch _removed;
    Clock& _clock;
    BackendConfig _config;
    std::shared_ptr<ZulipClient> _zulip;
    std::shared_ptr<ZendrelApi> _api;
};

}  // namespace zendrel
