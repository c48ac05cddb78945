#include "api/backend.h"

#include "voice/livekit_engine.h"

#include "config.h"
#include "data/app_log.h"
#include "data/probe_mark.h"
#include "data/time_limit.h"

#include <QUrl>

#include <vector>

namespace zendrel {

namespace {

QCoro::Task<> waitFor(Latch latch) {
    co_await latch;
}

const QString emailKey = QStringLiteral("email");
const QString apiKeyKey = QStringLiteral("api_key");
const QString seenVersionKey = QStringLiteral("seen_version");

// Removes one key; when it ends after a later sign-in stored its keys, that
// sign-in's value is written again, so no earlier sign-out takes it away.
QCoro::Task<> removeKey(std::shared_ptr<SecureStore> store, std::shared_ptr<StoredSignIn> kept,
                        QString key, quint64 signIns) {
    std::exception_ptr failure;
    try {
        co_await store->remove(key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (kept->stored && kept->signIns != signIns) {
        const QString value = key == emailKey ? kept->email : kept->apiKey;
        try {
            co_await store->write(key, value);
        } catch (...) {
        }
    }
    if (failure) std::rethrow_exception(failure);
}

QString prefKey(const QString& name) {
    return QStringLiteral("pref_") + name;
}

int effectivePort(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https")  ? 443
                    : url.scheme() == QLatin1String("http") ? 80
                                                            : -1);
}

// Same scheme, host and port, and a path at or below the base's path: a
// prefix test on the text would also match "chat.example.net.evil.org" or
// "chat.example.net@evil.org".
bool sameOrigin(const QUrl& url, const QUrl& base) {
    if (!url.isValid() || url.scheme().compare(base.scheme(), Qt::CaseInsensitive) != 0)
        return false;
    if (url.host().compare(base.host(), Qt::CaseInsensitive) != 0) return false;
    if (effectivePort(url) != effectivePort(base)) return false;
    QString basePath = base.path();
    if (basePath.endsWith(u'/')) basePath.chop(1);
    if (basePath.isEmpty()) return true;
    const QString path = url.path();
    return path == basePath || path.startsWith(basePath + u'/');
}

}  // namespace

QString zulipUrl(const QString& text, const QString& zulipBase) {
    return text.startsWith(u'/') ? zulipBase + text : text;
}

VoiceEngineFactory RealBackend::engineFactory;

RealBackend::RealBackend(std::unique_ptr<SecureStore> store, Clock& clock, BackendConfig config)
    : _store(std::move(store)), _clock(clock), _config(std::move(config)) {
    _removed.open();
}

RealBackend::~RealBackend() = default;

std::shared_ptr<ZulipClient> RealBackend::_zulipOrFail() const {
    if (!_zulip) throw ZulipException(QStringLiteral("Not signed in"));
    return _zulip;
}

std::shared_ptr<ZendrelApi> RealBackend::_apiOrFail() const {
    if (!_api) throw ZulipException(QStringLiteral("Not signed in"));
    return _api;
}

void RealBackend::_use(const QString& email, const QString& apiKey) {
    _zulip = std::make_shared<ZulipClient>(_config.zulipBase, email, apiKey, _clock);
    _api = std::make_shared<ZendrelApi>(email, apiKey, _config.voiceBase, _config.apiBase, _clock);
}

// --- session and store ---------------------------------------------------------

QCoro::Task<bool> RealBackend::restore() {
    const std::optional<QString> email = co_await _store->read(emailKey);
    const std::optional<QString> apiKey = co_await _store->read(apiKeyKey);
    if (!email || !apiKey || email->isEmpty() || apiKey->isEmpty()) co_return false;
    _remember(*email, *apiKey);
    _use(*email, *apiKey);
    co_return true;
}

QCoro::Task<bool> RealBackend::signIn(QString email, QString password) {
    const ApiKeyAnswer answer =
        co_await ZulipClient::fetchApiKey(_config.zulipBase, _clock, email, password);
    probeMark("signin-key-answered");
    // A removal of the last sign-out that landed after these writes would
    // take this sign-in away: they end first. One still running past the
    // keyring's limit finds this sign-in remembered, and puts back its key.
    if (!_removed.isOpen()) {
        const Latch removed = _removed;
        co_await endsWithin(_clock, waitFor(removed), keyringWaitMs);
    }
    _remember(answer.email, answer.apiKey);
    bool remembered = true;
    try {
        co_await _store->write(emailKey, answer.email);
        co_await _store->write(apiKeyKey, answer.apiKey);
    } catch (const SecureStoreError& e) {
        // Without a secret service nothing is kept, but this session still works.
        logWarn(QStringLiteral("app"), QStringLiteral("sign-in not remembered: ") + e.message());
        remembered = false;
        _kept->stored = false;
    }
    probeMark("signin-key-stored");
    _use(answer.email, answer.apiKey);
    co_return remembered;
}

QCoro::Task<> RealBackend::signOut() {
    // Built outside the co_await: g++ 12 cannot build an initializer list inside one.
    const QStringList keys{emailKey, apiKeyKey};
    co_await _forget(keys);
}

QCoro::Task<> RealBackend::forgetApiKey() {
    const QStringList keys{apiKeyKey};
    co_await _forget(keys);
}

QCoro::Task<> RealBackend::_forget(QStringList keys) {
    std::exception_ptr failure;
    try {
        // A keyring that never answers must not hold the sign-out: past the
        // limit the member is signed out all the same.
        _kept->stored = false;
        const Latch removed;
        _removed = removed;
        const bool ended =
            co_await endsWithin(_clock, _remove(_store, _kept, keys, removed), keyringWaitMs);
        if (!ended) {
            throw SecureStoreError(
                QStringLiteral("the keyring didn't answer within %1 s").arg(keyringWaitMs / 1000));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A store that fails must not keep the member signed in.
    _zulip.reset();
    _api.reset();
    if (failure) std::rethrow_exception(failure);
}

void RealBackend::_remember(const QString& email, const QString& apiKey) {
    ++_kept->signIns;
    _kept->stored = true;
    _kept->email = email;
    _kept->apiKey = apiKey;
}

QCoro::Task<> RealBackend::_remove(std::shared_ptr<SecureStore> store,
                                   std::shared_ptr<StoredSignIn> kept, QStringList keys,
                                   Latch removed) {
    // All begun at once: a keyring that hangs on one key still removes the
    // others (the API key above all).
    std::vector<QCoro::Task<>> removals;
    for (const QString& key : std::as_const(keys))
        removals.push_back(removeKey(store, kept, key, kept->signIns));
    std::exception_ptr failure;
    for (QCoro::Task<>& removal : removals) {
        try {
            co_await std::move(removal);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    removed.open();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QString>> RealBackend::pref(QString name) {
    co_return co_await _store->read(prefKey(name));
}

QCoro::Task<> RealBackend::setPref(QString name, std::optional<QString> value) {
    if (value) {
        co_await _store->write(prefKey(name), *value);
    } else {
        co_await _store->remove(prefKey(name));
    }
}

QCoro::Task<std::optional<QString>> RealBackend::seenVersion() {
    co_return co_await _store->read(seenVersionKey);
}

QCoro::Task<> RealBackend::markSeen(QString version) {
    co_await _store->write(seenVersionKey, version);
}

// --- synchronous -----------------------------------------------------------------

std::unique_ptr<VoiceEngine> RealBackend::voiceEngine() const {
    if (engineFactory) {
        if (auto engine = engineFactory()) return engine;
    }
    if (mediaRooms) return std::make_unique<LiveKitVoiceEngine>(_clock, mediaRooms);
    return nullptr;
}

QMap<QByteArray, QByteArray> RealBackend::imageHeaders(const QString& url) const {
    if (!_zulip) return {};
    if (!sameOrigin(QUrl(absolute(url)), QUrl(_config.zulipBase))) return {};
    return _zulip->authHeaders();
}

// --- chat server: forwarded; the client is held until the call ends ------------

QCoro::Task<Snapshot> RealBackend::start() {
    const auto z = _zulipOrFail();
    co_return co_await z->register_();
}

QCoro::Task<ZendrelEvents> RealBackend::events(std::shared_ptr<Snapshot> snapshot) {
    const auto z = _zulipOrFail();
    co_return co_await z->events(std::move(snapshot));
}

QCoro::Task<QList<Message>> RealBackend::messages(Narrow narrow, std::optional<qint64> before) {
    const auto z = _zulipOrFail();
    co_return co_await z->messages(std::move(narrow), before);
}

QCoro::Task<QList<Message>> RealBackend::find(std::optional<Narrow> narrow,
                                              std::optional<QString> query, bool starred) {
    const auto z = _zulipOrFail();
    co_return co_await z->find(std::move(narrow), std::move(query), starred);
}

QCoro::Task<qint64> RealBackend::send(Narrow narrow, QString content, QString queueId,
                                      QString localId) {
    const auto z = _zulipOrFail();
    co_return co_await z->send(std::move(narrow), std::move(content), std::move(queueId),
                               std::move(localId));
}

QCoro::Task<QJsonObject> RealBackend::edit(qint64 messageId, QString content) {
    const auto z = _zulipOrFail();
    co_return co_await z->edit(messageId, std::move(content));
}

QCoro::Task<QJsonObject> RealBackend::delete_(qint64 messageId) {
    const auto z = _zulipOrFail();
    co_return co_await z->delete_(messageId);
}

QCoro::Task<QString> RealBackend::rawContent(qint64 messageId) {
    const auto z = _zulipOrFail();
    co_return co_await z->rawContent(messageId);
}

QCoro::Task<> RealBackend::react(qint64 messageId, QString emojiName, QString emojiCode, bool add,
                                 QString reactionType) {
    const auto z = _zulipOrFail();
    co_await z->react(messageId, std::move(emojiName), std::move(emojiCode), add,
                      std::move(reactionType));
}

QCoro::Task<QJsonObject> RealBackend::star(qint64 messageId, bool on) {
    const auto z = _zulipOrFail();
    co_return co_await z->star(messageId, on);
}

QCoro::Task<> RealBackend::markRead(QList<qint64> messageIds) {
    const auto z = _zulipOrFail();
    co_await z->markRead(std::move(messageIds));
}

QCoro::Task<> RealBackend::typing(Narrow narrow, bool start) {
    const auto z = _zulipOrFail();
    co_await z->typing(std::move(narrow), start);
}

QCoro::Task<> RealBackend::editTyping(qint64 messageId, bool start) {
    const auto z = _zulipOrFail();
    co_await z->editTyping(messageId, start);
}

bool RealBackend::hasEditTyping() const {
    return _zulip && _zulip->hasEditTyping();
}

QCoro::Task<QString> RealBackend::upload(QString fileName, std::unique_ptr<QIODevice> content,
                                         QPointer<UploadProgress> progress) {
    const auto z = _zulipOrFail();
    co_return co_await z->upload(std::move(fileName), std::move(content), progress);
}

QCoro::Task<QStringList> RealBackend::streamTopics(qint64 streamId) {
    const auto z = _zulipOrFail();
    co_return co_await z->streamTopics(streamId);
}

QCoro::Task<QList<qint64>> RealBackend::streamMembers(qint64 streamId) {
    const auto z = _zulipOrFail();
    co_return co_await z->streamMembers(streamId);
}

QCoro::Task<> RealBackend::deleteTopic(qint64 streamId, QString topic) {
    const auto z = _zulipOrFail();
    co_await z->deleteTopic(streamId, std::move(topic));
}

QCoro::Task<> RealBackend::renameTopic(qint64 streamId, QString oldTopic, QString newTopic) {
    const auto z = _zulipOrFail();
    co_await z->renameTopic(streamId, std::move(oldTopic), std::move(newTopic));
}

QCoro::Task<> RealBackend::setTopicVisibility(qint64 streamId, QString topic,
                                              TopicVisibility visibility) {
    const auto z = _zulipOrFail();
    co_await z->setTopicVisibility(streamId, std::move(topic), visibility);
}

QCoro::Task<> RealBackend::setNotifyLevel(qint64 streamId, QString level) {
    const auto z = _zulipOrFail();
    co_await z->setNotifyLevel(streamId, std::move(level));
}

QCoro::Task<QJsonObject> RealBackend::setStatus(std::optional<bool> away, QString emojiCode,
                                                QString emojiName, QString text,
                                                QString reactionType) {
    const auto z = _zulipOrFail();
    co_return co_await z->setStatus(away, std::move(emojiCode), std::move(emojiName),
                                    std::move(text), std::move(reactionType));
}

QCoro::Task<QJsonObject> RealBackend::pingPresence(bool active, bool newUserInput,
                                                   std::optional<qint64> lastUpdateId) {
    const auto z = _zulipOrFail();
    co_return co_await z->pingPresence(active, newUserInput, lastUpdateId);
}

// --- account and voice services: forwarded ---------------------------------------

QCoro::Task<std::pair<QList<Notice>, qint64>> RealBackend::notices() {
    const auto a = _apiOrFail();
    co_return co_await a->notices();
}

QCoro::Task<qint64> RealBackend::readNotices() {
    const auto a = _apiOrFail();
    co_return co_await a->readNotices();
}

QCoro::Task<std::pair<QList<VoiceRoom>, QList<AdHocRoom>>> RealBackend::voiceRooms() {
    const auto a = _apiOrFail();
    co_return co_await a->voiceRooms();
}

QCoro::Task<> RealBackend::createVoiceRoom(QString name, QString title, QString serverSlug,
                                           std::optional<QString> category) {
    const auto a = _apiOrFail();
    co_await a->createVoiceRoom(std::move(name), std::move(title), std::move(serverSlug),
                                std::move(category));
}

QCoro::Task<> RealBackend::editVoiceRoom(QString room, QJsonObject changes) {
    const auto a = _apiOrFail();
    co_await a->editVoiceRoom(std::move(room), std::move(changes));
}

QCoro::Task<> RealBackend::deleteVoiceRoom(QString room) {
    const auto a = _apiOrFail();
    co_await a->deleteVoiceRoom(std::move(room));
}

QCoro::Task<> RealBackend::setVoiceStatus(QString room, QString status) {
    const auto a = _apiOrFail();
    co_await a->setVoiceStatus(std::move(room), std::move(status));
}

QCoro::Task<> RealBackend::voiceAct(qint64 userId, QString action, std::optional<QString> room) {
    const auto a = _apiOrFail();
    co_await a->voiceAct(userId, std::move(action), std::move(room));
}

QCoro::Task<> RealBackend::voiceHeartbeat(QString room) {
    const auto a = _apiOrFail();
    co_await a->voiceHeartbeat(std::move(room));
}

QCoro::Task<> RealBackend::voiceLeave() {
    const auto a = _apiOrFail();
    co_await a->voiceLeave();
}

QCoro::Task<LivekitToken> RealBackend::livekitToken(QString room) {
    const auto a = _apiOrFail();
    co_return co_await a->livekitToken(std::move(room));
}

QCoro::Task<FriendLists> RealBackend::friends() {
    const auto a = _apiOrFail();
    co_return co_await a->friends();
}

QCoro::Task<QList<FriendPlaying>> RealBackend::friendsPlaying() {
    const auto a = _apiOrFail();
    co_return co_await a->friendsPlaying();
}

QCoro::Task<> RealBackend::friendAction(QString action, std::optional<QString> email,
                                        std::optional<qint64> userId) {
    const auto a = _apiOrFail();
    co_await a->friendAction(std::move(action), std::move(email), userId);
}

QCoro::Task<RulesState> RealBackend::rules() {
    const auto a = _apiOrFail();
    co_return co_await a->rules();
}

QCoro::Task<RulesState> RealBackend::acceptRules() {
    const auto a = _apiOrFail();
    co_return co_await a->acceptRules();
}

QCoro::Task<MyCosmetics> RealBackend::myCosmetics() {
    const auto a = _apiOrFail();
    co_return co_await a->myCosmetics();
}

QCoro::Task<> RealBackend::setMyCosmetics(std::optional<QString> nameColor,
                                          std::optional<QString> nameEffect) {
    const auto a = _apiOrFail();
    co_await a->setMyCosmetics(std::move(nameColor), std::move(nameEffect));
}

QCoro::Task<ChannelLayout> RealBackend::editLayout(QString serverSlug, QJsonObject change) {
    const auto a = _apiOrFail();
    co_return co_await a->editLayout(std::move(serverSlug), std::move(change));
}

QCoro::Task<AchievementBoard> RealBackend::achievements() {
    const auto a = _apiOrFail();
    co_return co_await a->achievements();
}

QCoro::Task<QList<QString>> RealBackend::setShowcase(QList<QString> badgeKeys) {
    const auto a = _apiOrFail();
    co_return co_await a->setShowcase(std::move(badgeKeys));
}

QCoro::Task<Rewards> RealBackend::rewards() {
    const auto a = _apiOrFail();
    co_return co_await a->rewards();
}

QCoro::Task<CrateOpening> RealBackend::openCrate(int tier, QString rollId) {
    const auto a = _apiOrFail();
    co_return co_await a->openCrate(tier, std::move(rollId));
}

QCoro::Task<QString> RealBackend::giftVoucher(QString voucherId, qint64 toUserId) {
    const auto a = _apiOrFail();
    co_return co_await a->giftVoucher(std::move(voucherId), toUserId);
}

QCoro::Task<QString> RealBackend::redeemVoucher(QString voucherId) {
    const auto a = _apiOrFail();
    co_return co_await a->redeemVoucher(std::move(voucherId));
}

QCoro::Task<QList<GiftRecipient>> RealBackend::giftRecipients(QString query) {
    const auto a = _apiOrFail();
    co_return co_await a->giftRecipients(std::move(query));
}

QCoro::Task<QList<GameServer>> RealBackend::gameServers() {
    const auto a = _apiOrFail();
    co_return co_await a->gameServers();
}

QCoro::Task<QString> RealBackend::wake(qint64 serverId) {
    const auto a = _apiOrFail();
    co_return co_await a->wake(serverId);
}

QCoro::Task<QJsonObject> RealBackend::isle(qint64 serverId) {
    const auto a = _apiOrFail();
    co_return co_await a->isle(serverId);
}

QCoro::Task<QJsonObject> RealBackend::isleCommand(qint64 serverId, QString verb,
                                                  std::optional<QString> skin,
                                                  std::optional<qint64> slot) {
    const auto a = _apiOrFail();
    co_return co_await a->isleCommand(serverId, std::move(verb), std::move(skin), slot);
}

QCoro::Task<QJsonObject> RealBackend::dayz(qint64 serverId) {
    const auto a = _apiOrFail();
    co_return co_await a->dayz(serverId);
}

QCoro::Task<QJsonObject> RealBackend::dayzWardrobe(qint64 serverId, QString group,
                                                   std::optional<QString> item) {
    const auto a = _apiOrFail();
    co_return co_await a->dayzWardrobe(serverId, std::move(group), std::move(item));
}

QCoro::Task<QJsonObject> RealBackend::profile() {
    const auto a = _apiOrFail();
    co_return co_await a->profile();
}

QCoro::Task<QJsonObject> RealBackend::identity() {
    const auto a = _apiOrFail();
    co_return co_await a->identity();
}

QCoro::Task<QJsonObject> RealBackend::saveIdentity(QJsonObject platforms) {
    const auto a = _apiOrFail();
    co_return co_await a->saveIdentity(std::move(platforms));
}

// --- account calls with rules of their own ----------------------------------------

QCoro::Task<QJsonObject> RealBackend::biCall(QByteArray method, QString path,
                                             std::optional<QJsonObject> body) {
    const auto a = _apiOrFail();
    co_return co_await a->bi(std::move(method), std::move(path), std::move(body));
}

QCoro::Task<std::pair<QString, qint64>> RealBackend::bugReport(QString description, QString log) {
    const auto a = _apiOrFail();
    co_return co_await a->bugReport(std::move(description), std::move(log),
                                    QStringLiteral("linux"));
}

QCoro::Task<std::optional<ChannelLayout>> RealBackend::layout(const ServerDef& server) {
    if (!_api) co_return std::nullopt;
    const auto a = _api;
    const QString slug = server.slug;
    try {
        co_return co_await a->layout(slug);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<Cosmetics> RealBackend::cosmetics() {
    if (!_api) co_return Cosmetics{};
    const auto a = _api;
    co_return co_await a->cosmetics();
}

QCoro::Task<QHash<qint64, QString>> RealBackend::staff() {
    if (!_api) co_return QHash<qint64, QString>{};
    const auto a = _api;
    co_return co_await a->staff();
}

QCoro::AsyncGenerator<RealtimeEvent> RealBackend::realtime() {
    if (!_api) co_return;
    // Unlike a call, the stream does not keep the client: signing out drops
    // it, which ends the stream and closes its connection at once.
    ZendrelApi* const a = _api.get();
    QCORO_FOREACH(RealtimeEvent & event, a->realtime()) {
        co_yield event;
    }
}

}  // namespace zendrel
