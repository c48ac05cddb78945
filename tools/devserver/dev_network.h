#pragma once

#include "data/clock.h"
#include "support/account_service_double.h"
#include "support/chat_server_double.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace zendrel::dev {

using namespace zendrel::test;

class DevGames;
class DevLfg;
class DevModeration;
class DevRewards;
class DevVoice;

// A small Zendrel network on one loopback origin, for running the client
// without the real services: the chat server under "/api/v1", the account and
// voice services under "/api", and the website's few pages. It is built from
// the loopback doubles of the tests and keeps everything in memory: a sent
// message is stored and comes back to every recipient through the event queue.
// Voice rooms list their people and seeded people can ring the member; joining
// a call answers "unavailable" until calls exist.
class DevNetwork : public QObject {
    Q_OBJECT

public:
    // The account every README and test signs in with; every seeded person has
    // the same password.
    static inline const QString memberEmail = QStringLiteral("ada@zendrel.test");
    static inline const QString password = QStringLiteral("zendrel-dev");

    // The size of a network beyond the seeded few, for trying the program at
    // the sizes users have: people, channels the member is in, unread
    // messages spread over them, a conversation of `history` messages (images,
    // reactions, code), and `rate` messages a second from others in those
    // channels. Made the same on every start; zero adds nothing.
    struct Size {
        int people = 0;
        int channels = 0;
        int unread = 0;
        int history = 0;
        double rate = 0;
        static Size large() { return {20000, 2000, 50000, 10000, 50}; }
    };
    // The topic of the long conversation, in the main stream.
    static inline const QString longTopic = QStringLiteral("long-conversation");

    // port 0: any free port.
    explicit DevNetwork(Clock& clock, quint16 port = 0, QObject* parent = nullptr)
        : DevNetwork(clock, port, Size{}, parent) {}
    DevNetwork(Clock& clock, quint16 port, const Size& size, QObject* parent = nullptr);
    ~DevNetwork() override;

    // False when the port could not be had.
    bool listening() const { return _http->port() != 0; }
    // "http://127.0.0.1:<port>".
    QString origin() const;

    // Others stop talking: no more messages at the size's rate.
    void stopTraffic() { _traffic.reset(); }

    // The answers to requests for path (the path alone, any method) go out ms
    // after their request came, made as things stood when it came: a slow
    // service, so that a late answer can be tried by hand. 0 sends them at once again.
    void holdAnswers(const QString& path, qint64 ms);

    // The media server the voice tokens point at ("ws://127.0.0.1:<port>", the
    // loopback call room with its test key); empty: voice is unavailable.
    void setCallRoom(const QString& url) { _callRoom = url; }

    // For tests: who has an account, and the message store.
    struct User {
        qint64 id = 0;
        QString name;
        QString email;
        QString password;
        QString apiKey;
        bool bot = false;
        ChatServerDouble::Role role = ChatServerDouble::Role::member;
    };
    struct Stream {
        qint64 id = 0;
        QString name;
        QList<qint64> subscribers;
        QSet<qint64> members;  // the subscribers, to look up
        bool has(qint64 userId) const { return members.contains(userId); }
    };
    struct Msg {
        qint64 id = 0;
        qint64 senderId = 0;
        qint64 timestamp = 0;
        QString raw;
        QString rendered;
        bool isStream = true;
        qint64 streamId = 0;
        QString topic;
        QList<qint64> members;  // direct: every participant, ascending
        QJsonArray reactions;
        QSet<qint64> readBy;
        QSet<qint64> starredBy;
        std::optional<qint64> editedAt;
    };
    const User* userByEmail(const QString& email) const;
    const std::map<qint64, Msg>& messages() const { return _messages; }
    // For tests that break the network on purpose: the one server behind
    // every service, the chat server's event queues, and a member's newest queue.
    HttpDouble& http() { return *_http; }
    ChatServerDouble& chat() { return *_chat; }
    QString queueOf(qint64 userId) const;
    // How long the member's register answer made at a large network's start
    // waits for their sign-in.
    static constexpr qint64 aheadForMs = 60 * 1000;

    // Text that is sent to the member's mailbox on a real network (sign-up codes).
    Q_SIGNAL void said(const QString& line);

    // The small Markdown the local chat server renders.
    static QString render(const QString& markdown, const QList<User>& users);
    // The seeded pictures of the history ("sunset", "map") as BMP files.
    static QByteArray picture(const QString& name);

private:
    Clock& _clock;
    std::unique_ptr<AccountServiceDouble> _http;
    std::unique_ptr<ChatServerDouble> _chat;
    std::unique_ptr<Timer> _forget;
    std::unique_ptr<DevModeration> _moderation;
    std::unique_ptr<DevGames> _gaming;
    std::unique_ptr<DevVoice> _voice;
    QString _callRoom;
    std::unique_ptr<DevLfg> _lfg;
    std::unique_ptr<DevRewards> _rewards;
    QHash<QString, qint64> _holds;  // path to the ms its answers wait
    std::map<quint64, std::unique_ptr<Timer>> _holding;
    quint64 _holdCounter = 0;
    void holdIfAsked(const ExchangePtr& ex);

    QList<User> _users;
    QList<Stream> _streams;
    // Where each user and stream is in the lists above, by id and by lower-case
    // e-mail or name.
    QHash<qint64, qsizetype> _userAt;
    QHash<QString, qsizetype> _userAtEmail;
    QHash<qint64, qsizetype> _streamAt;
    QHash<QString, qsizetype> _streamAtName;
    void indexStreams();
    // Each stream's subscribers as JSON, for register answers, by stream id;
    // subscribers are only ever added, so the missing tail is appended when asked.
    mutable QHash<qint64, QJsonArray> _subscriberIds;
    const QJsonArray& subscriberIds(const Stream& s) const;
    // The large network's people, channels and history; its steady stream of
    // messages from others.
    void seedLarge(const Size& size);
    std::unique_ptr<Timer> _traffic;
    QList<qint64> _trafficStreams;
    quint64 _trafficSeed = 0;
    void postTraffic(int count);
    std::map<qint64, Msg> _messages;
    qint64 _nextMessageId = 100;
    QHash<QString, qint64> _queueOwners;  // event queue id to user id
    QHash<QByteArray, qint64> _sessions;  // account session value to user id
    qint64 _sessionCounter = 0;
    struct Pending {
        QString email, name, password, code;
    };
    QHash<QString, Pending> _signups;  // verification id to what was sent
    qint64 _signupCounter = 0;
    // Friendships as (lower id, higher id); requests as (from, to); blocks as (by, whom).
    QSet<std::pair<qint64, qint64>> _friendships;
    QSet<std::pair<qint64, qint64>> _requests;
    QSet<std::pair<qint64, qint64>> _blocks;
    // What people play now: the game by user id, and the game server they are on.
    QHash<qint64, QString> _games;
    QHash<qint64, std::pair<QString, QString>> _onServers;  // user id to (server, label)
    // The name colour and effect each member chose (JSON null for none).
    QHash<qint64, std::pair<QJsonValue, QJsonValue>> _nameChoices;
    // Bug reports kept, by reference.
    QHash<QString, QString> _bugReports;
    qint64 _bugReportCounter = 0;

    qint64 nowSeconds() const { return _clock.nowMs() / 1000; }
    void seed();
    User& addUser(const QString& name, const QString& email, ChatServerDouble::Role role,
                  bool bot = false, const QString& secret = password);
    const User* userById(qint64 id) const;
    const User* chatUser(const HttpRecord& r) const;
    const User* sessionUser(const HttpRecord& r) const;
    const Stream* streamById(qint64 id) const;
    const Stream* streamByName(const QString& name) const;
    bool canSee(const Msg& m, qint64 userId) const;
    QList<qint64> recipientsOf(const Msg& m) const;
    QJsonObject messageJson(const Msg& m, qint64 forUser) const;
    QJsonArray flagsFor(const Msg& m, qint64 userId) const;
    qint64 store(Msg m);
    void pushTo(qint64 userId, const QJsonObject& event);
    void pushToAll(const QList<qint64>& userIds, const QJsonObject& event);

    void routeChat();
    void routeAccount();
    // The website's part: the update feed.
    void routeSite();
    void other(const ExchangePtr& ex);
    // Writes a live event to every open live stream of the user.
    void tellLive(qint64 userId, const QString& event, const QJsonObject& data);
    // The open live streams, by whose they are.
    QList<std::pair<qint64, std::weak_ptr<test::HttpExchange>>> _liveStreams;
    void answer(const ExchangePtr& ex, HttpAnswer a) const;

    HttpAnswer registerFor(const User& me, const HttpRecord& r);
    // A member's answer as register makes it, before the cut to the request;
    // it opens the member's event queue.
    QJsonObject answerFor(const User& me);
    // An answer made before the member asks, its queue open since: what
    // changes meanwhile comes to the queue, as a server's events after its
    // answer do. Taken by the member's next register while it is young.
    struct Ahead {
        QJsonObject answer;
        qint64 madeMs = 0;
    };
    QHash<qint64, Ahead> _ahead;
    void makeAhead(const User& me);
    std::optional<QJsonObject> takeAhead(qint64 userId, const HttpRecord& r);
    // The answer's members are written once and kept while the value they were
    // written from is the same (a shared copy compares at once): the people
    // are most of it and seldom change.
    struct Written {
        QJsonValue from;
        QByteArray text;
    };
    QHash<QString, Written> _written;
    HttpAnswer written(const QJsonObject& answer);
    QByteArray memberText(const QString& key, const QJsonValue& value);
    HttpAnswer pingPresence(const User& me, const HttpRecord& r);
    // The member's own subscriptions, a channel created by subscribing to a
    // new name, and a channel an administrator archives: each told to whom a
    // real server tells it.
    HttpAnswer subscribe(const User& me, const HttpRecord& r);
    HttpAnswer unsubscribe(const User& me, const HttpRecord& r);
    HttpAnswer archiveStream(const User& me, qint64 streamId);
    QJsonObject subscriptionFor(const Stream& s, qint64 userId) const;
    // A channel for the chat double to describe, its members answered from
    // the network's own lists (GET /streams/{id}/members), which grow.
    void addChatChannel(const Stream& s, const ChatServerDouble::Sub& settings = {});
    qint64 _nextStreamId = 5000;
    // Seeded people's clients would keep pinging: their presences stay as old
    // as they were at the start.
    void refreshSeededPresences();
    QHash<qint64, std::pair<qint64, qint64>> _seededPresence;  // seconds since active, idle
    // The methods each fixed chat path takes, for a real server's 405 on the others.
    QHash<QString, QStringList> _methods;
    HttpAnswer getMessages(const User& me, const HttpRecord& r) const;
    std::optional<QList<qint64>> peopleOf(const QJsonValue& operand) const;
    HttpAnswer sendMessage(const User& me, const HttpRecord& r);
    HttpAnswer changeFlags(const User& me, const HttpRecord& r);
    HttpAnswer typing(const User& me, const HttpRecord& r);
    HttpAnswer setStatus(const User& me, const HttpRecord& r);
    HttpAnswer messageRoute(const User& me, const HttpRecord& r, qint64 id, bool reactions);
    HttpAnswer topics(const User& me, qint64 streamId) const;
    HttpAnswer deleteTopic(const User& me, const HttpRecord& r, qint64 streamId);
    HttpAnswer signUp(const HttpRecord& r);
    HttpAnswer accountRoute(const User& me, const HttpRecord& r);
    HttpAnswer friendLists(const User& me) const;
    HttpAnswer friendAction(const User& me, const QString& action, const HttpRecord& r);
    QJsonArray friendsPlaying(const User& me) const;
    QJsonObject layoutOf(const QString& slug) const;
    // Sends a stored message to everyone who receives it.
    // To every recipient's queues; the sender's queue named senderQueue
    // also hears the local id the message was sent with ("local_message_id").
    void deliver(const Msg& m, const QString& senderQueue = {}, const QString& localId = {});
    // A direct message from a seeded person, as if their client sent it.
    void postDirect(qint64 from, const QList<qint64>& members, const QString& markdown);
};

}  // namespace zendrel::dev
