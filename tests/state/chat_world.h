// The world a sequence of the cache's property runs in: a loopback chat
// server whose messages, channels and members a small model keeps, and the
// real state signed in to it. Settling delivers everything held and checks
// the client's copy against the server's.
#pragma once

#include "announcement_watch.h"
#include "api/backend.h"
#include "data/id_set.h"
#include "state/app_state.h"
#include "state/change_capture.h"
#include "support/await.h"
#include "support/chat_server_double.h"
#include "support/memory_store.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTest>

#include <memory>
#include <optional>

namespace test_app_state_model {

using namespace zendrel;
using namespace zendrel::test;

constexpr qint64 me = 1;
constexpr qint64 ben = 2;
constexpr qint64 cy = 3;
constexpr qint64 general = 10;  // zendrel-gaming-network
constexpr qint64 games = 30;
const QString email = QStringLiteral("ana@example.net");
const QString password = QStringLiteral("pw");

inline QString nameOf(qint64 userId) {
    return userId == me ? QStringLiteral("Ana") : userId == ben ? QStringLiteral("Ben") : "Cy";
}
inline QString emailOf(qint64 userId) {
    return nameOf(userId).toLower() + QStringLiteral("@example.net");
}

// The conversations sequences act in: three topics of two streams and the
// direct conversation with Ben; moves also go to "quest", and to two of them
// spelled in capitals (topics match whatever their letter case).
struct Place {
    bool dm = false;
    qint64 stream = 0;
    QString topic;
};
inline const QList<Place>& places() {
    static const QList<Place> all{{false, general, QStringLiteral("raid")},
                                  {false, general, QStringLiteral("lounge")},
                                  {false, games, QStringLiteral("lobby")},
                                  {true, 0, {}}};
    return all;
}
const QStringList topicsMovedTo{QStringLiteral("raid"),  QStringLiteral("lounge"),
                                QStringLiteral("lobby"), QStringLiteral("quest"),
                                QStringLiteral("Raid"),  QStringLiteral("Lobby")};
const QStringList emoji{QStringLiteral("1f44d"), QStringLiteral("1f389")};

inline QJsonArray idArray(const QList<qint64>& ids) {
    QJsonArray out;
    for (qint64 id : ids) out.append(id);
    return out;
}
inline QString idText(const QList<qint64>& ids) {
    QStringList out;
    for (qint64 id : ids) out << QString::number(id);
    return out.join(u',');
}

// A store whose removals take a second of the test clock, as a keyring may.
class SlowStore : public MemoryStore {
public:
    explicit SlowStore(Clock& clock) : _clock(clock) {}
    QCoro::Task<> remove(QString key) override {
        co_await _clock.sleep(1000);
        co_await MemoryStore::remove(key);
    }

private:
    Clock& _clock;
};

class ModelState : public AppState {
public:
    using AppState::AppState;
};

// What the server holds of one message.
struct ServerMessage {
    qint64 id = 0;
    qint64 sender = 0;
    bool dm = false;
    qint64 stream = 0;
    QString topic;
    QString content;
    qint64 timestamp = 0;
    std::optional<qint64> edited;
    QList<std::pair<qint64, QString>> reactions;  // user, emoji code
    bool starred = false;
    bool read = false;
};

// The server's messages and the client over them, for one sequence.
struct World {
    TestClock clock;
    ChatServerDouble chat;
    SlowStore* store = nullptr;
    std::unique_ptr<RealBackend> backend;
    std::unique_ptr<ModelState> state;

    QMap<qint64, ServerMessage> messages;
    QHash<qint64, QString> streamNames{{general, QStringLiteral("zendrel-gaming-network")},
                                       {games, QStringLiteral("games")}};
    // Who is in each channel; registration gives the network's stream in part.
    QMap<qint64, QList<qint64>> subscribers{{general, {me, ben, cy}}, {games, {me, ben}}};
    qint64 nextId = 100;
    int renames = 0;
    // Answers computed as the request came, sent when a step says so.
    struct Held {
        ExchangePtr exchange;
        HttpAnswer answer;
        QString what;
        int topicsRequest = 0;
    };
    QList<Held> held;
    bool networkDown = false;
    qint64 markers = 0;
    // The last answer of the network stream's topics the client got was the
    // list (a failed one leaves the topics to fill in as messages come).
    bool topicsListed = false;
    int topicsAsked = 0;
    bool eventsFlow = true;
    // What the client asked to mark read (the marks that failed too), and
    // the marks that failed and did not reach the server since, until its
    // account ended.
    QSet<qint64> askedRead;
    QSet<qint64> marksFailed;
    // Every message the client showed (held in the open conversation's cache
    // in the foreground), those the member marked read from a channel's menu,
    // and those marked read before the client showed them.
    QSet<qint64> everShown;
    QSet<qint64> markedFromMenu;
    QSet<qint64> readBeforeHeld;
    // The server refuses read marks (a 4xx), and the messages whose marks it
    // refused: the client keeps them read, as the server may not.
    bool refusingMarks = false;
    QSet<qint64> marksRefused;
    // Messages the member marked unread on another device: they may stay
    // unread on screen.
    QSet<qint64> unreadAgain;
    // Of those, the ones the client has not shown (nor the member marked read
    // from a menu) since, the ones of them it heard were unread again, and
    // the ones it marked read all the same.
    QSet<qint64> unreadUnseen;
    QSet<qint64> unreadHeard;
    QSet<qint64> markedAgain;

    std::optional<AnnouncementWatch> announced;

    World() {
        chat.useClock(&clock);
        chat.addAccount(email, password, QStringLiteral("KEY1"));
        chat.setMe(me, nameOf(me), emailOf(me));
        chat.addUser(ben, nameOf(ben), emailOf(ben));
        chat.addUser(cy, nameOf(cy), emailOf(cy));
        // The newest level, whose registration may give a channel's members in part.
        chat.setFeatureLevel(ChatServerDouble::newestLevel);
        chat.setPartialFrom(3);
        for (qint64 stream : {general, games}) {
            chat.serve("GET", QStringLiteral("/streams/%1/members").arg(stream),
                       [this, stream](const ExchangePtr& ex) {
                           held.append({ex,
                                        ChatServerDouble::success(
                                            {{"subscribers", idArray(subscribers.value(stream))}}),
                                        QStringLiteral("members")});
                       });
            // (After the route above: a route keeps its first handler.)
            chat.addSubscription(stream, streamNames.value(stream), subscribers.value(stream));
        }
        chat.on("POST", QStringLiteral("/typing"), ChatServerDouble::success());
        // A long conversation, for older pages.
        for (int i = 0; i < 55; ++i) add(ben, places()[1], true);
        chat.serve("GET", QStringLiteral("/messages"), [this](const ExchangePtr& ex) { page(ex); });
        for (qint64 stream : {general, games}) {
            chat.serve("GET", QStringLiteral("/users/me/%1/topics").arg(stream),
                       [this, stream](const ExchangePtr& ex) { topics(ex, stream); });
        }
        chat.serve("POST", QStringLiteral("/messages/flags"),
                   [this](const ExchangePtr& ex) { flags(ex); });
        chat.http().injectFaults([this](const HttpRecord& r) {
            if (r.path == QStringLiteral("/api/v1/messages/flags")) heardMarks(r);
            if (!networkDown) return HttpFault::none;
            if (r.path == QStringLiteral("/api/v1/users/me/%1/topics").arg(general)) {
                ++topicsAsked;
                topicsListed = false;
            }
            return HttpFault::serverError;
        });
        syncUnread();

        auto s = std::make_unique<SlowStore>(clock);
        s->values.insert(QStringLiteral("email"), email);
        s->values.insert(QStringLiteral("api_key"), QStringLiteral("KEY1"));
        store = s.get();
        backend = std::make_unique<RealBackend>(
            std::move(s), clock, BackendConfig{chat.base(), chat.base(), chat.base()});
        state = std::make_unique<ModelState>(*backend, nullptr, clock);
        announced.emplace(*state);
        QObject::connect(state.get(), &AppState::changed, state.get(), [this] {
            if (state->foreground && state->narrow) {
                for (const Message& m : state->messages.value(state->narrow->key())) {
                    everShown.insert(m.id);
                    unreadUnseen.remove(m.id);
                }
            }
            if (state->snapshot) {
                for (qint64 id : std::as_const(unreadUnseen)) {
                    for (const IdSet& ids : std::as_const(state->snapshot->unread)) {
                        if (ids.contains(id)) unreadHeard.insert(id);
                    }
                }
            }
            // Marks of an account that ended are not sent for the next one.
            if (state->signingOut || state->phase == Phase::signedOut) {
                askedRead.clear();
                marksFailed.clear();
            }
        });
        state->boot();
        waitFor(
            [&] {
                return state->phase == Phase::ready && chat.heldPolls() == 1 && held.size() == 1;
            },
            clock);
        quiet();
    }

    // Runs what was set going as far as it goes without the clock moving.
    // Requests reach the server from the network thread: the run ends only
    // once a few passes in a row saw none arrive.
    void quiet() {
        qsizetype seen = -1;
        for (int still = 0; still < 3;) {
            drain(clock);
            const qsizetype now = chat.http().requests().size();
            still = now == seen ? still + 1 : 0;
            seen = now;
            if (still < 3) QTest::qWait(2);
        }
    }

    ~World() {
        try {
            state.reset();
            // What still sleeps on the clock wakes, finds the state gone and ends.
            for (int i = 0; i < 8 && clock.pending() > 0; ++i) {
                clock.advance(130 * 1000);
                drain(clock);
            }
            backend.reset();
            drain(clock);
        } catch (...) {
        }
    }

    // ---- The server ---------------------------------------------------------------

    static QString keyOf(const ServerMessage& m) {
        if (m.dm) return DmNarrow(QList<qint64>{m.sender == me ? ben : m.sender}).key();
        return ChannelNarrow{m.stream, QString(), m.topic}.key();
    }
    static QString keyOf(const Place& p) {
        if (p.dm) return DmNarrow(QList<qint64>{ben}).key();
        return ChannelNarrow{p.stream, QString(), p.topic}.key();
    }
    Narrow narrowOf(const Place& p) const {
        if (p.dm) return DmNarrow(QList<qint64>{ben});
        return ChannelNarrow{p.stream, streamNames.value(p.stream), p.topic};
    }

    QJsonArray flagsOf(const ServerMessage& m) const {
        QJsonArray out;
        if (m.read) out.append("read");
        if (m.starred) out.append("starred");
        return out;
    }

    QJsonObject json(const ServerMessage& m) const {
        QJsonArray reactions;
        for (const auto& [user, code] : m.reactions) {
            reactions.append(QJsonObject{{"emoji_name", "e" + code},
                                         {"emoji_code", code},
                                         {"reaction_type", "unicode_emoji"},
                                         {"user_id", user}});
        }
        QJsonObject o{{"id", m.id},
                      {"sender_id", m.sender},
                      {"sender_full_name", nameOf(m.sender)},
                      {"sender_email", emailOf(m.sender)},
                      {"timestamp", m.timestamp},
                      {"content", m.content},
                      {"reactions", reactions},
                      {"flags", flagsOf(m)}};
        if (m.dm) {
            o.insert("type", "private");
            o.insert("display_recipient",
                     QJsonArray{QJsonObject{{"id", me}, {"full_name", nameOf(me)}},
                                QJsonObject{{"id", ben}, {"full_name", nameOf(ben)}}});
            o.insert("subject", "");
        } else {
            o.insert("type", "stream");
            o.insert("stream_id", m.stream);
            o.insert("display_recipient", streamNames.value(m.stream));
            o.insert("subject", m.topic);
        }
        if (m.edited) o.insert("last_edit_timestamp", *m.edited);
        return o;
    }

    // The read marks as they reach the server, answered or not: each is of a
    // message the client shows, or will once its page lands, of an older one
    // of a conversation cached in part (read with the rest of it), or of a
    // channel the member marked read from its menu; and, older ones aside,
    // none is of a message the client heard was marked unread elsewhere and
    // has not shown since.
    void heardMarks(const HttpRecord& r) {
        const QUrlQuery form = r.form();
        if (form.queryItemValue("flag") != "read" || form.queryItemValue("op") != "add") return;
        const QJsonArray ids =
            QJsonDocument::fromJson(form.queryItemValue("messages", QUrl::FullyDecoded).toUtf8())
                .array();
        for (const QJsonValue& v : ids) {
            const qint64 id = v.toInteger();
            askedRead.insert(id);
            if (networkDown) {
                marksFailed.insert(id);
            } else {
                marksFailed.remove(id);
            }
            const auto m = messages.constFind(id);
            if (m == messages.cend()) continue;
            const QString key = keyOf(*m);
            const auto cached = state->messages.constFind(key);
            if (cached != state->messages.cend() && state->hasOlder.contains(key) &&
                !cached->isEmpty() && id < cached->constFirst().id) {
                continue;
            }
            if (unreadUnseen.contains(id) && unreadHeard.contains(id)) markedAgain.insert(id);
            if (everShown.contains(id) || markedFromMenu.contains(id)) continue;
            readBeforeHeld.insert(id);
        }
    }

    qint64 add(qint64 sender, const Place& where, bool quiet = false) {
        ServerMessage m;
        m.id = nextId++;
        m.sender = where.dm && sender == cy ? ben : sender;
        m.dm = where.dm;
        m.stream = where.stream;
        m.topic = where.topic;
        m.content = QStringLiteral("<p>m%1</p>").arg(m.id);
        m.timestamp = clock.nowMs() / 1000;
        m.read = m.sender == me || quiet;
        messages.insert(m.id, m);
        if (!quiet) {
            QJsonObject message = json(m);
            message.remove("flags");
            tell(QJsonObject{{"type", "message"}, {"message", message}, {"flags", flagsOf(m)}});
        }
        syncUnread();
        return m.id;
    }

    void tell(const QJsonObject& event) { chat.pushToUser(event); }

    // What register says of the unread messages, as the server's flags have them.
    void syncUnread() {
        chat.clearUnread();
        QMap<QString, std::pair<ServerMessage, QList<qint64>>> byPlace;
        for (const ServerMessage& m : std::as_const(messages)) {
            if (m.read) continue;
            auto& entry = byPlace[keyOf(m)];
            entry.first = m;
            entry.second.append(m.id);
        }
        for (const auto& [m, ids] : std::as_const(byPlace)) {
            if (m.dm) {
                chat.addUnreadDm(ben, ids);
            } else {
                chat.addUnreadStream(m.stream, m.topic, ids);
            }
        }
    }

    // The message a step picks, if there is one of that kind: below 100 one
    // of the newer messages (the long conversation's old ones would take most
    // picks), from 100 on one of all of them, spread from the oldest to the newest.
    ServerMessage* pick(int n, bool channelOnly = false) {
        QList<qint64> ids;
        for (const ServerMessage& m : std::as_const(messages)) {
            if (n < 100 && m.id < 150) continue;
            if (!channelOnly || !m.dm) ids.append(m.id);
        }
        if (ids.isEmpty()) return nullptr;
        const qsizetype at = n < 100 ? n % ids.size() : (n - 100) % 100 * ids.size() / 100;
        return &messages[ids[at]];
    }

    // The messages of one conversation from the given one on, at most count.
    QList<qint64> runFrom(const ServerMessage& first, int count) const {
        QList<qint64> ids;
        const QString key = keyOf(first);
        for (auto m = messages.constFind(first.id); m != messages.cend() && ids.size() < count;
             ++m) {
            if (keyOf(*m) == key) ids.append(m->id);
        }
        return ids;
    }

    void page(const ExchangePtr& ex) {
        const HttpRecord& r = ex->request();
        const QUrlQuery q = r.query.isEmpty() ? r.form() : r.params();
        const QJsonArray narrow =
            QJsonDocument::fromJson(q.queryItemValue("narrow", QUrl::FullyDecoded).toUtf8())
                .array();
        std::optional<qint64> stream;
        std::optional<QString> topic;
        bool dm = false;
        for (const QJsonValue& v : narrow) {
            const QJsonObject o = v.toObject();
            const QString op = o.value("operator").toString();
            if (op == "stream" || op == "channel") stream = o.value("operand").toInteger();
            if (op == "topic") topic = o.value("operand").toString();
            if (op == "dm" || op == "pm-with") dm = true;
        }
        const QString anchor = q.queryItemValue("anchor");
        const qint64 before =
            anchor == "newest" ? std::numeric_limits<qint64>::max() : anchor.toLongLong();
        QList<const ServerMessage*> found;
        for (const ServerMessage& m : std::as_const(messages)) {
            if (m.id >= before) continue;
            if (dm ? !m.dm
                   : (m.dm || m.stream != stream ||
                      m.topic.compare(topic.value_or(QString()), Qt::CaseInsensitive) != 0)) {
                continue;
            }
            found.append(&m);
        }
        const bool oldest = found.size() <= 50;
        QJsonArray list;
        for (qsizetype i = std::max<qsizetype>(0, found.size() - 50); i < found.size(); ++i) {
            list.append(json(*found[i]));
        }
        held.append({ex,
                     ChatServerDouble::success({{"messages", list},
                                                {"found_oldest", oldest},
                                                {"found_newest", true},
                                                {"found_anchor", false}}),
                     QStringLiteral("page")});
    }

    void topics(const ExchangePtr& ex, qint64 stream) {
        // A topic whatever its letter case, named as its newest message has it.
        QMap<QString, std::pair<qint64, QString>> newest;
        for (const ServerMessage& m : std::as_const(messages)) {
            if (!m.dm && m.stream == stream) newest[m.topic.toLower()] = {m.id, m.topic};
        }
        QList<std::pair<qint64, QString>> order;
        for (auto it = newest.cbegin(); it != newest.cend(); ++it) order.append(it.value());
        std::sort(order.begin(), order.end(), std::greater<>());
        QJsonArray list;
        for (const auto& [id, name] : order)
            list.append(QJsonObject{{"name", name}, {"max_id", id}});
        held.append({ex, ChatServerDouble::success({{"topics", list}}),
                     stream == general ? QStringLiteral("topics") : QStringLiteral("other topics"),
                     stream == general ? ++topicsAsked : 0});
    }

    void flags(const ExchangePtr& ex) {
        const QUrlQuery form = ex->request().form();
        const QJsonArray ids =
            QJsonDocument::fromJson(form.queryItemValue("messages", QUrl::FullyDecoded).toUtf8())
                .array();
        const bool add = form.queryItemValue("op") == "add";
        const QString flag = form.queryItemValue("flag");
        if (refusingMarks && flag == "read" && add) {
            for (const QJsonValue& v : ids) marksRefused.insert(v.toInteger());
            chat.answer(ex, ChatServerDouble::error(400, "Invalid message(s)"));
            return;
        }
        QJsonArray changed;
        for (const QJsonValue& v : ids) {
            const auto m = messages.find(v.toInteger());
            if (m == messages.end()) continue;
            bool& on = flag == "read" ? m->read : m->starred;
            if (on == add) continue;
            on = add;
            changed.append(m->id);
        }
        syncUnread();
        if (!changed.isEmpty()) setFlag(changed, flag, add);
        chat.answer(ex, ChatServerDouble::success({{"messages", changed}}));
    }

    void setFlag(const QJsonArray& ids, const QString& flag, bool add) {
        tell(QJsonObject{{"type", "update_message_flags"},
                         {"op", add ? "add" : "remove"},
                         {"operation", add ? "add" : "remove"},
                         {"flag", flag},
                         {"messages", ids},
                         {"all", false}});
    }

    void deliver(const Held& h, bool fail) {
        // Only the newest request's answer counts: the client drops older ones.
        if (h.topicsRequest == topicsAsked && h.exchange->isOpen()) topicsListed = !fail;
        if (qEnvironmentVariableIsSet("ZENDREL_MODEL_TRACE"))
            qInfo("deliver %s #%d of %d fail=%d open=%d gen=%d", qPrintable(h.what),
                  h.topicsRequest, topicsAsked, fail, h.exchange->isOpen(), state->generation);
        chat.answer(h.exchange,
                    fail ? ChatServerDouble::error(500, "Internal server error") : h.answer);
    }

    // ---- Settling and the checks -----------------------------------------------------

    // What the open conversation shows in the foreground and the server has
    // unread (its mark refused, or marked unread elsewhere, aside).
    QList<qint64> shownUnread() const {
        const AppState& s = *state;
        QList<qint64> out;
        if (s.phase != Phase::ready || !s.foreground || !s.narrow) return out;
        for (const Message& m : s.messages.value(s.narrow->key())) {
            const auto there = messages.constFind(m.id);
            if (there != messages.cend() && !there->read && !marksRefused.contains(m.id) &&
                !unreadAgain.contains(m.id)) {
                out.append(m.id);
            }
        }
        return out;
    }

    // The same between steps, once the client has heard every event and its
    // marks can reach the server: a later step must not be what reads it.
    QStringList between;
    void checkBetween(const char* step) {
        if (!between.isEmpty() || networkDown || !marksFailed.isEmpty() || state->signingOut ||
            chat.heldPolls() < 1) {
            return;
        }
        const QList<qint64> ids = shownUnread();
        if (!ids.isEmpty()) {
            between << QStringLiteral("shown, still unread after a step %1: %2")
                           .arg(QLatin1String(step), idText(ids));
        }
    }

    // Every answer held goes out, the network works, and the clock runs on
    // until nothing is on its way and events reach the client again.
    QStringList settle() {
        networkDown = false;
        qint64 stamp = 0;
        // Two markers in a row: the second comes with a poll sent after the first.
        int heardMarkers = 0;
        for (int round = 0; round < 60; ++round) {
            while (!held.isEmpty()) {
                deliver(held.takeFirst(), false);
                quiet();
            }
            quiet();
            if (state->phase == Phase::offline) state->retry();
            const bool ready = state->phase == Phase::ready && state->snapshot;
            if (ready && stamp && state->snapshot->presences.value(cy).activeTimestamp == stamp) {
                ++heardMarkers;
                stamp = 0;
            }
            if (ready && !stamp && heardMarkers < 2) {
                stamp = 1700000000 + ++markers;
                tell(QJsonObject{
                    {"type", "presence"},
                    {"user_id", cy},
                    {"presence", QJsonObject{{"website", QJsonObject{{"status", "active"},
                                                                     {"timestamp", stamp}}}}}});
                quiet();
                continue;
            }
            const bool heard = state->phase == Phase::signedOut || (ready && heardMarkers >= 2);
            if (heard && held.isEmpty() && state->loading.isEmpty() &&
                state->loadingOlder.isEmpty() && state->fetchingMembers.isEmpty() &&
                marksFailed.isEmpty()) {
                break;
            }
            // A new registration has its own queue: the marker goes to it.
            if (ready && round % 4 == 3) stamp = 0;
            clock.advance(5000);
            quiet();
        }
        eventsFlow = state->phase != Phase::ready || heardMarkers >= 2;
        return check();
    }

    QStringList check() const {
        QStringList out;
        const AppState& s = *state;
        const auto describe = [](const Message& m) {
            QStringList reactions;
            for (const Reaction& r : m.reactions) {
                reactions << QStringLiteral("%1:%2").arg(r.userId).arg(r.emojiCode);
            }
            reactions.sort();
            return QStringLiteral("%1 %2/%3 %4 [%5]%6")
                .arg(m.id)
                .arg(m.isDm ? 0 : m.streamId)
                .arg(m.isDm ? QString() : m.topic, m.content, reactions.join(u','),
                     m.flags.contains(QStringLiteral("starred")) ? QStringLiteral(" starred")
                                                                 : QString());
        };
        const auto serverSide = [&](const ServerMessage& sm) {
            QStringList reactions;
            for (const auto& [user, code] : sm.reactions) {
                reactions << QStringLiteral("%1:%2").arg(user).arg(code);
            }
            reactions.sort();
            return QStringLiteral("%1 %2/%3 %4 [%5]%6")
                .arg(sm.id)
                .arg(sm.dm ? 0 : sm.stream)
                .arg(sm.dm ? QString() : sm.topic, sm.content, reactions.join(u','),
                     sm.starred ? QStringLiteral(" starred") : QString());
        };
        if (s.phase == Phase::ready) {
            if (!s.snapshot || !eventsFlow) {
                out << QStringLiteral("ready, but events no longer reach the client");
            }
        } else if (s.phase != Phase::signedOut) {
            out << QStringLiteral("left in phase %1").arg(phaseText(s.phase));
        }
        if (!s.loading.isEmpty() || !s.loadingOlder.isEmpty()) {
            out << QStringLiteral("still loading: %1 %2")
                       .arg(QStringList(s.loading.values()).join(u','),
                            QStringList(s.loadingOlder.values()).join(u','));
        }
        if (!held.isEmpty()) out << QStringLiteral("answers still held");
        if (!s.fetchingMembers.isEmpty()) out << QStringLiteral("members still being fetched");
        for (auto it = s.messages.cbegin(); it != s.messages.cend(); ++it) {
            QStringList server;
            for (const ServerMessage& sm : std::as_const(messages)) {
                if (keyOf(sm) == it.key()) server << serverSide(sm);
            }
            QStringList client;
            for (const Message& m : *it) client << describe(m);
            // The cache holds the newest messages from its first on; all of them
            // when the server has no older ones.
            if (!client.isEmpty() && s.hasOlder.contains(it.key())) {
                const qint64 first = it->constFirst().id;
                server.removeIf([&](const QString& line) {
                    return line.section(u' ', 0, 0).toLongLong() < first;
                });
            }
            if (client != server) {
                out << QStringLiteral("conversation %1:\n  client: %2\n  server: %3")
                           .arg(it.key(), client.join(QStringLiteral(" | ")),
                                server.join(QStringLiteral(" | ")));
            }
        }
        if (s.phase == Phase::ready && s.snapshot) {
            // A message whose read mark the server refused may count either way.
            QMap<QString, QList<qint64>> expected;
            for (const ServerMessage& sm : std::as_const(messages)) {
                if (!sm.read && !marksRefused.contains(sm.id)) expected[keyOf(sm)].append(sm.id);
            }
            QMap<QString, QList<qint64>> counted;
            for (auto it = s.snapshot->unread.cbegin(); it != s.snapshot->unread.cend(); ++it) {
                QList<qint64> ids(it->begin(), it->end());
                ids.removeIf([&](qint64 id) { return marksRefused.contains(id); });
                std::sort(ids.begin(), ids.end());
                if (!ids.isEmpty()) counted.insert(it.key(), ids);
            }
            if (counted != expected) {
                const auto text = [](const QMap<QString, QList<qint64>>& map) {
                    QStringList parts;
                    for (auto it = map.cbegin(); it != map.cend(); ++it) {
                        QStringList ids;
                        for (qint64 id : *it) ids << QString::number(id);
                        parts << it.key() + ":" + ids.join(u',');
                    }
                    return parts.join(QStringLiteral(" "));
                };
                out << QStringLiteral("unread:\n  client: %1\n  server: %2")
                           .arg(text(counted), text(expected));
            }
            // A channel counted whole has the server's members; one given in
            // part is shown as still counting.
            for (auto it = subscribers.cbegin(); it != subscribers.cend(); ++it) {
                if (s.snapshot->partialSubscribers.contains(it.key())) continue;
                const QList<qint64> there = s.snapshot->subscribers.value(it.key()).ids();
                if (there != *it) {
                    out << QStringLiteral("members of %1:\n  client: %2\n  server: %3")
                               .arg(it.key())
                               .arg(idText(there), idText(*it));
                }
            }
            // Every topic of the network's stream with messages is listed, once
            // the list came.
            const QStringList listed = s.topics.value(general);
            QSet<QString> missing;
            for (const ServerMessage& sm : std::as_const(messages)) {
                if (sm.dm || sm.stream != general) continue;
                const bool there =
                    std::any_of(listed.cbegin(), listed.cend(), [&](const QString& t) {
                        return t.compare(sm.topic, Qt::CaseInsensitive) == 0;
                    });
                if (!there) missing.insert(sm.topic);
            }
            if (!missing.isEmpty() && topicsListed) {
                out << QStringLiteral("topics missing from the channel list: %1")
                           .arg(QStringList(missing.values()).join(u','));
            }
        }
        // What the member read here is read there; nothing is read that was not shown.
        QList<qint64> stillUnread;
        for (qint64 id : askedRead) {
            const auto m = messages.constFind(id);
            if (m != messages.cend() && !m->read && !marksRefused.contains(id))
                stillUnread.append(id);
        }
        std::sort(stillUnread.begin(), stillUnread.end());
        if (!stillUnread.isEmpty()) {
            out << QStringLiteral("marked read, unread on the server: %1").arg(idText(stillUnread));
        }
        QList<qint64> unshown;
        for (qint64 id : readBeforeHeld) {
            if (messages.contains(id) && !everShown.contains(id)) unshown.append(id);
        }
        std::sort(unshown.begin(), unshown.end());
        if (!unshown.isEmpty()) {
            out << QStringLiteral("marked read, never shown: %1").arg(idText(unshown));
        }
        QList<qint64> overruled;
        for (qint64 id : markedAgain) {
            if (messages.contains(id) && unreadUnseen.contains(id)) overruled.append(id);
        }
        std::sort(overruled.begin(), overruled.end());
        if (!overruled.isEmpty()) {
            out << QStringLiteral("marked read after it was marked unread elsewhere, unseen: %1")
                       .arg(idText(overruled));
        }
        // What the open conversation shows in the foreground is read.
        const QList<qint64> onScreen = shownUnread();
        if (!onScreen.isEmpty())
            out << QStringLiteral("shown, still unread: %1").arg(idText(onScreen));
        out += between;
        out += announced->leftOut;
        const Aspects untold = announced->untold();
        if (untold)
            out << QStringLiteral("changed, never announced: %1").arg(aspect::namesOf(untold));
        return out;
    }
};

}  // namespace test_app_state_model
