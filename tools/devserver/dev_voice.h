#pragma once

#include "data/clock.h"
#include "support/http_double.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zendrel::dev {

// The voice service of the local network: the servers' voice channels with
// the people sitting in them, their names, limits and statuses as members
// edit them, who joins, beats and leaves (those whose heartbeat stops are
// dropped), and calls that ring: a seeded person posts a call invite into
// their direct conversation with the member. Joining answers a token for the
// loopback call room when there is one, else "unavailable". Kept in memory.
class DevVoice {
public:
    struct Hooks {
        // A chat user's full name; empty for none.
        std::function<QString(qint64 userId)> nameOf;
        // Posts markdown from a user into the direct conversation of members
        // (every participant, the sender included), as the chat server does.
        std::function<void(qint64 from, QList<qint64> members, QString markdown)> postDirect;
        // "127.0.0.1:8787": where the client expects call links to point.
        std::function<QString()> voiceHost;
        // The call room's address; empty when there is none.
        std::function<QString()> callRoom;
        // Sends a live event to the open live streams of a user.
        std::function<void(qint64 userId, QString event, QJsonObject data)> tell;
    };

    // Someone whose heartbeat (every 60 s) stopped this long ago has left.
    static constexpr qint64 silentMs = 150000;

    DevVoice(Clock& clock, Hooks hooks);
    ~DevVoice();

    // A request of the voice service from userId, who manages channels when
    // manager is true; none when the path is not the voice service's.
    std::optional<test::HttpAnswer> route(qint64 userId, bool manager, const test::HttpRecord& r);

    // A moderator's action on a person in a voice channel ("server_mute",
    // "server_unmute", "move" to a room of the same server, "disconnect"),
    // told to that person as a "voice_action" live event. Only staff may act.
    test::HttpAnswer act(qint64 userId, bool staff, const QJsonObject& body);

    // The rooms as the service lists them to userId.
    QJsonArray rooms(qint64 userId, bool manager) const;

    // from rings to: a call invite with the note in their direct conversation.
    // Answers the call's room.
    QString ring(qint64 from, qint64 to, const QString& note);

    // A direct message that someone sent: "ring me" to one other person makes
    // that person ring back a moment later, so ringing can be tried by hand.
    void heard(qint64 from, const QList<qint64>& members, const QString& text);

private:
    struct Room {
        QString slug;
        QString title;
        QString serverSlug;
        QString category;
        qint64 userLimit = 0;
        QString status;
        QList<qint64> people;
        QList<qint64> serverMuted;
        qint64 owner = 0;  // who made it; 0 for the network's own
    };

    // Someone in a call: the room and when they last joined or beat.
    struct Live {
        QString room;
        qint64 seenMs = 0;
    };

    Clock& _clock;
    Hooks _hooks;
    QList<Room> _rooms;
    // By user id; one room each, as the client joins one at a time.
    mutable QHash<qint64, Live> _live;
    std::vector<std::unique_ptr<Timer>> _ringBacks;

    void seed();
    Room* room(const QString& slug);
    // The room userId is in now: a seeded seat or a joined call; null for none.
    Room* roomOf(qint64 userId);
    // Who is in a call there now: the seeded people, then those who joined.
    QList<qint64> peopleIn(const Room& room) const;
    // Drops whoever has not beaten for longer than the service waits.
    void dropSilent() const;
    test::HttpAnswer token(qint64 userId, const QJsonObject& body);
    QJsonObject roomJson(const Room& room, qint64 userId, bool manager) const;
};

}  // namespace zendrel::dev
