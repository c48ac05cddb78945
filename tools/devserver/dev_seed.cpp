// What the local network holds at start: the seeded few people, streams and
// conversations every test and README knows, and on demand a large network
// around them (thousands of people and channels, tens of thousands of unread
// messages, a long conversation and a steady stream of new messages).
#include "dev_network.h"

#include "config.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace zendrel::dev {

namespace {

using Role = ChatServerDouble::Role;

// A small generator of our own: the same numbers on every machine and library.
struct SplitMix {
    quint64 state;
    quint64 next() {
        quint64 z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 0 ? 0 : int(next() % quint64(n)); }
};

const QStringList kChatter = {
    QStringLiteral("Anyone seen the new spawn build?"),
    QStringLiteral("Server restart in ten, save your stuff."),
    QStringLiteral("That boss fight took us **four** tries."),
    QStringLiteral("Queue is long tonight, give it a minute."),
    QStringLiteral("Who has spare iron? Trading for wool."),
    QStringLiteral("Patch notes are up, see [the wiki](https://zendrel.test/wiki/patch)."),
    QStringLiteral("gg everyone, that raid was clean"),
    QStringLiteral("Lag spike on EU-2 again, anyone else?"),
    QStringLiteral("Run `/home set base` before you log off."),
    QStringLiteral("I'll stream the event on Saturday."),
    QStringLiteral("Map seed for the new world is on the board."),
    QStringLiteral("Lost my horse to a creeper. Again."),
};

}  // namespace

void DevNetwork::seed() {
    addUser(QStringLiteral("Ada Lovelace"), memberEmail, Role::member);
    addUser(QStringLiteral("Brisko"), QStringLiteral("brisko@zendrel.test"), Role::owner);
    addUser(QStringLiteral("Mira Chen"), QStringLiteral("mira@zendrel.test"), Role::moderator);
    addUser(QStringLiteral("Tomas Varga"), QStringLiteral("tomas@zendrel.test"), Role::admin);
    addUser(QStringLiteral("Zendrel Bot"), QStringLiteral("bot@zendrel.test"), Role::member, true);
    addUser(QStringLiteral("Quinn Hale"), QStringLiteral("quinn@zendrel.test"), Role::member);
    addUser(QStringLiteral("Rosa Diaz"), QStringLiteral("rosa@zendrel.test"), Role::member);
    addUser(QStringLiteral("Sol Reyes"), QStringLiteral("sol@zendrel.test"), Role::member);
    addUser(QStringLiteral("Kai Moreno"), QStringLiteral("kai@zendrel.test"), Role::member);

    QList<qint64> everyone;
    for (const User& u : _users) everyone.append(u.id);
    // The streams of the built-in servers (the first server keeps "staff" apart).
    _streams = {{10, servers[0].stream, everyone},
                {11, QStringLiteral("staff"), {2, 3}},
                {12, servers[1].stream, everyone}};
    indexStreams();
    for (const Stream& s : _streams) addChatChannel(s);

    const qint64 now = nowSeconds();
    // Ada, Brisko and Tomas active, Mira idle, the bot never seen.
    _chat->setPresence(1, now - 30, now - 30);
    // Rosa active; Quinn, Sol and Kai not seen lately (Quinn plays all the same).
    _seededPresence = {
        {2, {60, 60}}, {3, {900, 60}}, {4, {120, 120}}, {7, {40, 40}}, {9, {7200, 7200}}};
    refreshSeededPresences();

    // Ada's friends: Mira (idle), Tomas (playing) and Quinn (only on a game
    // server); Rosa asks Ada, Ada asked Sol, Ada blocked Kai.
    for (qint64 id : {3, 4, 6}) _friendships.insert({1, id});
    _requests.insert({7, 1});
    _requests.insert({1, 8});
    _blocks.insert({1, 9});
    _games.insert(4, QStringLiteral("DayZ"));
    _games.insert(6, QStringLiteral("The Isle"));
    _onServers.insert(4, {QStringLiteral("dayz-eu-1"), QStringLiteral("DayZ EU #1")});
    _onServers.insert(6, {QStringLiteral("isle-1"), QStringLiteral("The Isle #1")});

    // Made out of order, stored oldest first: ids grow with time, as on a real server.
    std::vector<std::pair<Msg, bool>> seeds;
    const auto post = [&](qint64 sender, qint64 streamId, const QString& topic, const QString& text,
                          qint64 minutesAgo, bool readByAll) {
        Msg m;
        m.senderId = sender;
        m.timestamp = now - minutesAgo * 60;
        m.raw = text;
        m.streamId = streamId;
        m.topic = topic;
        seeds.emplace_back(m, readByAll);
    };
    post(2, 10, QStringLiteral("announcements"),
         QStringLiteral("Welcome to **Brisko Industries** on the local network."), 600, true);
    post(3, 10, QStringLiteral("general"), QStringLiteral("Morning all. Builds are green."), 240,
         true);
    post(4, 10, QStringLiteral("general"), QStringLiteral("Nice. Anyone up for a test round?"), 230,
         false);
    post(2, 11, QStringLiteral("staff"), QStringLiteral("Staff sync at eight."), 120, true);
    post(2, 12, QStringLiteral("announcements"),
         QStringLiteral("Season three starts on Friday. Read the rules before you join."), 900,
         true);
    seeds.back().first.starredBy.insert(1);
    post(3, 12, QStringLiteral("general"), QStringLiteral("Hello, Zendrel!"), 180, true);
    post(4, 12, QStringLiteral("general"),
         QStringLiteral("@**Ada Lovelace** are you joining tonight?"), 45, false);
    post(4, 12, QStringLiteral("looking-for-group"),
         QStringLiteral("Two more for a DayZ run, EU evening."), 90, false);
    post(3, 12, QStringLiteral("smp-chat"), QStringLiteral("The nether hub is finished."), 300,
         true);
    post(5, 12, QStringLiteral("clips"), QStringLiteral("New clip of the week is up."), 30, false);
    post(3, 12, QStringLiteral("skyblock-chat"),
         QStringLiteral("Island reset is done, everyone starts fresh."), 70, false);
    post(4, 12, QStringLiteral("skyblock-chat"), QStringLiteral("Already lost my first tree."), 65,
         false);
    post(2, 12, QStringLiteral("minigames-parties"),
         QStringLiteral("Party games every Saturday at nine."), 400, true);
    // A topic outside the layout: listed before the categories.
    post(2, 12, QStringLiteral("patch-notes"), QStringLiteral("Server patch 1.4 is live."), 500,
         true);
    post(3, 10, QStringLiteral("general"), QStringLiteral("Release checklist is in the wiki."), 50,
         false);

    // A long conversation to page through: several hundred messages, from
    // two days to eight hours ago, with reactions, edits, code, pictures and
    // (below, once ids are known) replies.
    const QStringList& chatter = kChatter;
    const qint64 historySenders[] = {2, 3, 4, 1, 3, 4, 5, 2};
    constexpr int historySize = 420;
    const qint64 historyStart = now - 2 * 24 * 3600;
    for (int i = 0; i < historySize; ++i) {
        Msg m;
        m.senderId = historySenders[(i / 2) % 8];
        m.timestamp = historyStart + i * 6 * 60 + (i % 3) * 20;
        m.streamId = 12;
        m.topic = QStringLiteral("general");
        m.raw = chatter[i % chatter.size()];
        if (i % 17 == 5) {
            m.raw +=
                QStringLiteral("\n```\nspawn-protection=16\nview-distance=%1\nmax-players=%2\n```")
                    .arg(8 + i % 6)
                    .arg(40 + i % 20);
        }
        if (i % 29 == 11) {
            m.raw = QStringLiteral(
                        "Screenshot from last night:\n![screenshot](/user_uploads/dev/%1.bmp)")
                        .arg(i % 2 ? QStringLiteral("sunset") : QStringLiteral("map"));
        }
        const auto react = [&](const char* name, const char* code, qint64 user,
                               const char* type = "unicode_emoji") {
            m.reactions.append(QJsonObject{{"emoji_name", QLatin1String(name)},
                                           {"emoji_code", QLatin1String(code)},
                                           {"reaction_type", QLatin1String(type)},
                                           {"user_id", user}});
        };
        if (i % 5 == 0) react("thumbs_up", "1f44d", 3);
        if (i % 5 == 0 && i % 2 == 0) react("thumbs_up", "1f44d", 4);
        if (i % 7 == 0) react("fire", "1f525", 2);
        if (i % 13 == 0) react("joy", "1f602", 1);
        // The organisation's own emoji, served by the chat double.
        if (i % 11 == 3) react("zendrel", "1", 2, "realm_emoji");
        if (i % 11 == 3 && i % 2 == 1) react("gg", "2", 3, "realm_emoji");
        if (i % 9 == 4) m.editedAt = m.timestamp + 90;
        // A few of them pinned by the member, for the pinned messages list.
        if (i % 120 == 10) m.starredBy.insert(1);
        seeds.emplace_back(m, true);
    }

    const auto dm = [&](qint64 sender, QList<qint64> members, const QString& text,
                        qint64 minutesAgo, bool read) {
        Msg m;
        m.isStream = false;
        m.senderId = sender;
        m.timestamp = now - minutesAgo * 60;
        m.raw = text;
        std::sort(members.begin(), members.end());
        m.members = members;
        seeds.emplace_back(m, read);
    };
    dm(3, {1, 3}, QStringLiteral("Hi Ada, welcome aboard."), 200, true);
    dm(1, {1, 3}, QStringLiteral("Thanks Mira!"), 190, true);
    dm(3, {1, 3}, QStringLiteral("Ping me if anything looks off."), 20, false);
    dm(4, {1, 3, 4}, QStringLiteral("Squad tonight? Mira's in."), 150, true);
    dm(3, {1, 3, 4}, QStringLiteral("I'll bring snacks."), 40, false);
    dm(2, {1, 2}, QStringLiteral("Thanks for testing the new build."), 1000, true);

    std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) {
        return a.first.timestamp < b.first.timestamp;
    });
    QList<qint64> history;
    for (const auto& [m, read] : seeds) {
        const qint64 id = store(m);
        if (read) {
            for (qint64 u : recipientsOf(_messages[id])) _messages[id].readBy.insert(u);
        }
        if (m.streamId == 12 && m.topic == QLatin1String("general") &&
            m.timestamp >= historyStart && m.timestamp < historyStart + historySize * 6 * 60)
            history.append(id);
    }
    // Some of the history answers a message a little above it, as the client quotes.
    for (int k = 22; k < history.size(); k += 23) {
        const Msg& target = _messages[history[k - 5]];
        Msg& reply = _messages[history[k]];
        QString name;
        if (const User* u = userById(target.senderId)) name = u->name;
        reply.raw = QStringLiteral("> [\u2B8C %1](/#narrow/near/%2): %3\n\n")
                        .arg(name)
                        .arg(target.id)
                        .arg(target.raw.section(u'\n', 0, 0)) +
                    QStringLiteral("Agreed, same here.");
        reply.rendered = render(reply.raw, _users);
    }
}

void DevNetwork::seedLarge(const Size& size) {
    if (size.people <= 0 && size.channels <= 0 && size.unread <= 0 && size.history <= 0 &&
        size.rate <= 0)
        return;
    SplitMix rng{62};
    const qint64 now = nowSeconds();
    constexpr qint64 member = 1;

    // People: unique names out of a few lists, every one in the main stream,
    // a quarter of them seen in the last ten minutes.
    static const char* const firsts[] = {
        "Alex", "Bea",   "Cato", "Dana", "Eli",   "Fern", "Gus",   "Hana", "Ivo",  "Jade",
        "Kit",  "Lena",  "Milo", "Nia",  "Oren",  "Pia",  "Rafe",  "Sana", "Theo", "Uma",
        "Vik",  "Wren",  "Xavi", "Yara", "Zeno",  "Ari",  "Bo",    "Cleo", "Dex",  "Eva",
        "Finn", "Greta", "Hugo", "Isla", "Jonas", "Kira", "Lucas", "Maya", "Nils", "Olga"};
    static const char* const lasts[] = {
        "Novak",  "Berg",   "Costa", "Dorn",   "Engel", "Falk",  "Grau",   "Hale",   "Iver",
        "Jansen", "Kraus",  "Lind",  "Moreau", "Nagy",  "Ortiz", "Petrov", "Quint",  "Rossi",
        "Sato",   "Tanaka", "Ueda",  "Vidal",  "Weber", "Xu",    "Young",  "Zeller", "Abe",
        "Blanc",  "Cruz",   "Dahl",  "Eriks",  "Fuchs", "Gomez", "Holm",   "Ilic",   "Jovic",
        "Kovac",  "Lund",   "Meyer", "Nord",   "Olsen", "Park",  "Rask",   "Stein",  "Toth",
        "Urban",  "Varga",  "Wolf",  "Yilmaz", "Zorn"};
    constexpr int nFirst = std::size(firsts), nLast = std::size(lasts);
    // The seeded few (but the member and the bot) talk in every channel too.
    QList<qint64> seeded;
    for (const User& u : std::as_const(_users)) {
        if (u.id != member && !u.bot) seeded.append(u.id);
    }
    QList<qint64> people;
    people.reserve(size.people);
    QHash<qint64, std::pair<qint64, qint64>> seen;
    for (int i = 0; i < size.people; ++i) {
        const QString name = QStringLiteral("%1 %2. %3")
                                 .arg(QLatin1String(firsts[i % nFirst]))
                                 .arg(QChar(u'A' + (i / (nFirst * nLast)) % 26))
                                 .arg(QLatin1String(lasts[(i / nFirst) % nLast]));
        const User& u = addUser(name, QStringLiteral("player%1@zendrel.test").arg(i + 1),
                                Role::member, i % 1000 == 999);
        people.append(u.id);
        if (i % 4 == 0) {
            const qint64 ago = rng.below(600);
            seen.insert(u.id, {now - ago, now - ago});
        }
    }
    _chat->setPresences(seen);
    // Everyone is on the network; one in four also joined the private server,
    // whose member list is then too long to come whole with a registration.
    for (Stream& s : _streams) {
        if (s.id == 12) s.subscribers.append(people);
        if (s.id == 10) {
            for (qsizetype i = 1; i < people.size(); i += 4) s.subscribers.append(people.at(i));
        }
    }

    // Channels the member is in, each with a slice of the people.
    static const char* const games[] = {"dayz", "isle",   "rust",     "valheim",      "minecraft",
                                        "ark",  "tarkov", "palworld", "satisfactory", "factorio"};
    static const char* const kinds[] = {"general", "trading", "lfg",      "clips", "help",
                                        "events",  "builds",  "offtopic", "voice", "mods"};
    static const char* const topics[] = {"general", "tonight", "patch", "questions", "memes"};
    constexpr int nTopics = std::size(topics);
    const auto someone = [&](const Stream& s) {
        // Anyone but the member, who only reads here.
        const qint64 id = s.subscribers.at(rng.below(int(s.subscribers.size())));
        return id == member ? s.subscribers.last() : id;
    };
    const qsizetype firstLarge = _streams.size();
    for (int k = 0; k < size.channels; ++k) {
        Stream s;
        s.id = 1000 + k;
        s.name = QStringLiteral("%1-%2-%3")
                     .arg(QLatin1String(games[k % std::size(games)]))
                     .arg(QLatin1String(kinds[(k / std::size(games)) % std::size(kinds)]))
                     .arg(k / (std::size(games) * std::size(kinds)) + 1);
        s.subscribers = {member};
        s.subscribers.append(seeded.at(k % seeded.size()));
        if (!people.isEmpty()) {
            const int count = std::min<int>(10 + rng.below(490), int(people.size()));
            const int from = rng.below(int(people.size()));
            for (int j = 0; j < count; ++j)
                s.subscribers.append(people.at((from + j) % people.size()));
        }
        _streams.append(s);
        _trafficStreams.append(s.id);
    }
    indexStreams();
    for (qsizetype i = firstLarge; i < _streams.size(); ++i) {
        addChatChannel(_streams[i]);
    }

    // Each text is rendered once and shared by every message that says it.
    QHash<QString, QString> rendered;
    const auto storeText = [&](Msg m) {
        auto it = rendered.constFind(m.raw);
        if (it == rendered.constEnd()) it = rendered.insert(m.raw, render(m.raw, _users));
        m.rendered = *it;
        return store(std::move(m));
    };
    const auto reaction = [](const char* name, const char* code, qint64 user) {
        return QJsonObject{{"emoji_name", QLatin1String(name)},
                           {"emoji_code", QLatin1String(code)},
                           {"reaction_type", "unicode_emoji"},
                           {"user_id", user}};
    };
    const QJsonArray thumbs{reaction("thumbs_up", "1f44d", 3), reaction("thumbs_up", "1f44d", 4)};
    const QJsonArray fire{reaction("fire", "1f525", 2), reaction("joy", "1f602", member)};

    // The long conversation, read: a month of the main stream's talk with
    // code, pictures and reactions, by the seeded people and the first few hundred others.
    const Stream* main = streamById(12);
    QList<qint64> talkers = seeded;
    talkers.append(member);
    for (int i = 0; i < std::min<int>(300, int(people.size())); ++i) talkers.append(people.at(i));
    const qint64 historyStart = now - 30 * 24 * 3600;
    for (int i = 0; main && i < size.history; ++i) {
        Msg m;
        m.senderId = talkers.at((i / 3 + i % 2) % talkers.size());
        m.timestamp =
            historyStart + qint64(i) * (30LL * 24 * 3600 - 7200) / std::max(1, size.history);
        m.streamId = 12;
        m.topic = longTopic;
        m.raw = kChatter.at(i % kChatter.size());
        if (i % 17 == 5) {
            m.raw += QStringLiteral("\n```\nview-distance=%1\nmax-players=%2\n```")
                         .arg(8 + i % 6)
                         .arg(40 + i % 20);
        }
        if (i % 29 == 11) {
            m.raw = QStringLiteral("Screenshot:\n![screenshot](/user_uploads/dev/%1.bmp)")
                        .arg(i % 2 ? QStringLiteral("sunset") : QStringLiteral("map"));
        }
        if (i % 5 == 0) m.reactions = thumbs;
        if (i % 7 == 0) m.reactions = fire;
        if (i % 9 == 4) m.editedAt = m.timestamp + 90;
        const qint64 id = storeText(m);
        _messages[id].readBy.insert(member);
    }

    // The unread messages, spread over the channels' topics, over the last few
    // hours; one in five hundred mentions the member.
    const int channels = int(_streams.size() - firstLarge);
    for (int k = 0; channels > 0 && k < size.unread; ++k) {
        const Stream& s = _streams.at(firstLarge + k % channels);
        Msg m;
        m.senderId = someone(s);
        m.timestamp = now - (size.unread - k) / 10;
        m.streamId = s.id;
        m.topic = QLatin1String(topics[(k / channels) % nTopics]);
        m.raw = k % 500 == 7 ? QStringLiteral("@**Ada Lovelace** have a look at this one.")
                             : kChatter.at(k % kChatter.size());
        if (k % 11 == 3) m.reactions = thumbs;
        storeText(m);
    }

    // Others keep talking in the channels, at the rate asked for.
    if (size.rate > 0 && channels > 0) {
        _trafficSeed = 6200;
        const double perTick = size.rate / 10.0;
        auto owed = std::make_shared<double>(0);
        _traffic = _clock.repeating(100, [this, perTick, owed] {
            *owed += perTick;
            const int count = int(*owed);
            *owed -= count;
            postTraffic(count);
        });
    }
}

void DevNetwork::postTraffic(int count) {
    SplitMix rng{_trafficSeed};
    static const char* const topics[] = {"general", "tonight", "patch", "questions", "memes"};
    for (int i = 0; i < count && !_trafficStreams.isEmpty(); ++i) {
        const Stream* s = streamById(_trafficStreams.at(rng.below(int(_trafficStreams.size()))));
        if (!s || s->subscribers.isEmpty()) continue;
        Msg m;
        m.senderId = s->subscribers.at(rng.below(int(s->subscribers.size())));
        if (m.senderId == 1) m.senderId = s->subscribers.last();
        m.timestamp = nowSeconds();
        m.streamId = s->id;
        m.topic = QLatin1String(topics[rng.below(int(std::size(topics)))]);
        m.raw = kChatter.at(rng.below(int(kChatter.size())));
        deliver(_messages[store(m)]);
    }
    _trafficSeed = rng.state;
}

}  // namespace zendrel::dev
