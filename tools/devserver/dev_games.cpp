/*
 * Answers the games requests of the local network out of memory: route() picks a handler by path
 * and method. Nothing runs on a timer. A wake or a command only notes the clock time it was sent
 * at, and a later read compares that time with the clock and moves the state on, in servers() for
 * the sleeping server and in settle() for panel commands. The server list and the wake time are
 * shared by all members, while panels, showcase and linked accounts are kept by user id. The other
 * pages are fixed sample data.
 */
#include "dev_games.h"

#include "dev_answers.h"

#include <QRegularExpression>
#include <QSet>

namespace zendrel::dev {

using test::HttpAnswer;
using test::HttpRecord;

namespace {

// The ids of the two servers that have a panel. seed() gives them to the server entries and
// route() compares the id in the path with them, so the two stay in step through these constants.
constexpr qint64 isleId = 7;
constexpr qint64 dayzId = 8;
// Both delays are in milliseconds and count as over once exactly that much time has passed:
// servers() applies the first, settle() the second.
constexpr qint64 wakeMs = 20000;
constexpr qint64 commandMs = 4000;

// A null color leaves the key out of the object altogether instead of sending an empty one, so a
// reader has to cope with a badge that has no color.
QJsonObject badge(const char* key, const char* label, const char* color, const char* description) {
    QJsonObject b{{"key", key}, {"label", label}, {"description", description}};
    if (color) b.insert("color", color);
    return b;
}

// Builds only the part that all achievements share. The caller adds earned_at, progress, badge or
// retired afterwards where they apply. The percent is passed in as it is and not worked out from
// earnedBy.
QJsonObject achievement(const char* key, const char* title, const char* description,
                        QJsonObject reward, qint64 earnedBy, double percent) {
    return QJsonObject{{"key", key},       {"title", title},        {"description", description},
                       {"reward", reward}, {"earned_by", earnedBy}, {"percent", percent}};
}

// A reward of rank keys: rank(2) gives one of tier 2, rank(3, 2) gives two of tier 3.
QJsonObject rank(int tier, int amount = 1) {
    return QJsonObject{{"kind", "rank"}, {"tier", tier}, {"amount", amount}};
}

}  // namespace

// The clock is kept by reference, so it has to outlive this object. All delays and dates below are
// measured against it.
DevGames::DevGames(Clock& clock) : _clock(clock) {
    seed();
}

// The entries leave out different keys, so a reader of the list meets servers without player_max,
// without any player count, without a description or without an address. The on-demand server
// starts with no connect or player fields, which servers() adds once it runs.
void DevGames::seed() {
    _servers = {
        QJsonObject{{"id", 1},
                    {"name", "Vanilla SMP"},
                    {"slug", "smp"},
                    {"game", "minecraft"},
                    {"status", "online"},
                    {"description", "Survival with friends. No resets, no pay-to-win."},
                    {"connect", "play.zendrel.net"},
                    {"player_count", 23},
                    {"player_max", 100}},
        QJsonObject{{"id", 12},
                    {"name", "Minigames"},
                    {"slug", "minigames"},
                    {"game", "minecraft"},
                    {"status", "degraded"},
                    {"description", "Bed wars, sky wars and parkour."},
                    {"connect", "mini.zendrel.net"},
                    {"player_count", 8}},
        QJsonObject{{"id", 14},
                    {"name", "Skyblock"},
                    {"slug", "skyblock"},
                    {"game", "minecraft"},
                    {"status", "maintenance"},
                    {"connect", "sky.zendrel.net"}},
        QJsonObject{{"id", isleId},
                    {"name", "The Isle: Evrima"},
                    {"slug", "isle"},
                    {"game", "isle"},
                    {"status", "online"},
                    {"description", "Realism server. Sleeps when nobody plays."},
                    {"on_demand", true},
                    {"can_wake", true},
                    {"power_state", "stopped"}},
        QJsonObject{{"id", dayzId},
                    {"name", "DayZ Chernarus"},
                    {"slug", "dayz"},
                    {"game", "dayz"},
                    {"status", "online"},
                    {"connect", "dayz.zendrel.net:2302"},
                    {"player_count", 31},
                    {"player_max", 60}},
        QJsonObject{{"id", 30},
                    {"name", "Staging"},
                    {"slug", "staging"},
                    {"game", "minecraft"},
                    {"status", "offline"},
                    {"hidden", true}},
    };
}

// Returns a pointer into _servers, so a change made through it shows in the next listing. It holds
// only as long as the list itself is not added to or rebuilt. An unknown id gives null.
QJsonObject* DevGames::server(qint64 id) {
    for (QJsonObject& s : _servers) {
        if (s.value("id").toInteger() == id) return &s;
    }
    return nullptr;
}

// Finishes a pending wake before listing. A wake noted at 1,000,000 ms turns into "running" on the
// first listing at or after 1,020,000 ms. The switch is made only here, so the panel, which reads
// the same power_state, sees it after a listing has been asked for.
QJsonArray DevGames::servers() {
    if (_wokenAt && _clock.nowMs() - *_wokenAt >= wakeMs) {
        if (QJsonObject* isle = server(isleId)) {
            isle->insert("power_state", "running");
            isle->insert("connect", "isle.zendrel.net:7777");
            isle->insert("player_count", 1);
            isle->insert("player_max", 80);
        }
        // Clearing the time makes the switch happen once; otherwise each later listing would write
        // the same fields again.
        _wokenAt.reset();
    }
    QJsonArray out;
    for (const QJsonObject& s : _servers) out.append(s);
    return out;
}

// Paths outside the server pattern are compared whole, together with their method. Handlers get
// the user id from the caller and don't check it themselves.
std::optional<HttpAnswer> DevGames::route(qint64 userId, const HttpRecord& r) {
    const QString& path = r.path;
    const bool get = r.method == "GET";
    if (path == QLatin1String("/api/gaming/servers") && get)
        return accountOk({{"servers", servers()}});
    // Splits "/api/gaming/servers/7/wake" into the id 7 and the rest "/wake". The slash after the
    // id is required, so a path that ends with the id doesn't match and falls through to the
    // comparisons below.
    static const QRegularExpression game(QStringLiteral("^/api/gaming/servers/(\\d+)(/.*)$"));
    if (const auto m = game.match(path); m.hasMatch()) {
        // A number too large for 64 bits comes out as 0, which no seeded server uses, so it ends
        // in the same 404 as an unknown id.
        const qint64 id = m.captured(1).toLongLong();
        const QString rest = m.captured(2);
        if (!server(id)) return accountError(QStringLiteral("No such server."), 404);
        if (rest == QLatin1String("/wake") && r.method == "POST") {
            QJsonObject* s = server(id);
            // An entry without the can_wake key reads as false here, so only servers that state it
            // can be woken.
            if (!s->value("can_wake").toBool())
                return accountError(QStringLiteral("This server can't be woken."), 409);
            // Waking a server that already runs changes nothing and just reports its state, so the
            // request can be repeated.
            if (s->value("power_state").toString() != QLatin1String("running")) {
                s->insert("power_state", "starting");
                // Only the first request sets the time. If a repeat set it again, pressing wake
                // over and over would keep pushing the start 20 seconds further away.
                if (!_wokenAt) _wokenAt = _clock.nowMs();
            }
            return accountOk({{"power_state", s->value("power_state")}});
        }
        // The path names the game as well as the id, and both have to fit: "/8/isle/manage" passes
        // none of these tests and ends in the 404 below.
        if (rest == QLatin1String("/isle/manage") && get && id == isleId) return isleManage(userId);
        if (rest == QLatin1String("/isle/commands") && r.method == "POST" && id == isleId)
            return isleCommand(userId, r);
        if (rest == QLatin1String("/dayz/manage") && get && id == dayzId) return dayzManage(userId);
        if (rest == QLatin1String("/dayz/wardrobe") && r.method == "POST" && id == dayzId) {
            const QJsonObject body = r.json().toObject();
            // The item is stored as sent, with one choice for each group and the latest one
            // winning. A JSON null is kept as an entry of its own, and dayzManage() then leaves
            // the group's choice out.
            _dayz[userId].chosen.insert(body.value("group").toString(), body.value("item"));
            return accountOk();
        }
        // A path below a known server is answered here even when nothing matched it, so it never
        // reaches the "not the games'" result at the end.
        return accountError(QStringLiteral("Not on this server."), 404);
    }
    if (path == QLatin1String("/api/community/achievements") && get) return achievements(userId);
    if (path == QLatin1String("/api/community/badges/showcase") && r.method == "PUT")
        return setShowcase(userId, r);
    if (path == QLatin1String("/api/community/profile") && get) return profile();
    if (path == QLatin1String("/api/auth/community/profile") && get) return identity(userId);
    if (path == QLatin1String("/api/auth/community/profile") && r.method == "PUT")
        return saveIdentity(userId, r);
    // A known path with an unexpected method also lands here, such as a POST to the achievements,
    // since the method is part of each comparison above.
    return std::nullopt;
}

// --- The Isle ------------------------------------------------------------------------

void DevGames::settle(Isle& isle) {
    // Carries out the commands that are due. isleManage() calls it before it reads the panel, so a
    // command sent at 10,000 ms stays queued until the panel is read at 14,000 ms or later. A
    // failed or finished command is no longer "queued" and is passed over, so its effect is
    // applied once.
    const qint64 now = _clock.nowMs();
    for (Command& c : isle.commands) {
        if (c.state != QLatin1String("queued") || now - c.at < commandMs) continue;
        c.state = QStringLiteral("succeeded");
        // A verb without a branch here, prime.now, succeeds without changing anything else on the
        // panel.
        if (c.verb == QLatin1String("food.drop")) {
            // The cooldown runs from the moment the drop is settled, not from when it was sent:
            // settled at 14,000 ms, the next one is allowed at 1,814,000 ms.
            isle.foodNextAt = now + 30 * 60000;
        } else if (c.verb == QLatin1String("cosmetic.skin")) {
            isle.skin = c.skin;
        } else if (c.verb == QLatin1String("dino.store") ||
                   c.verb == QLatin1String("dino.redeem")) {
            for (QJsonValueRef v : isle.slots) {
                // toObject() gives a copy, so the changes reach the panel only through the
                // assignment back to v at the end of the loop.
                QJsonObject slot = v.toObject();
                if (slot.value("slot").toInteger() != c.slot) continue;
                if (c.verb == QLatin1String("dino.store")) {
                    slot.insert("state", "stored");
                    slot.insert("dinosaur",
                                QJsonObject{{"species", "Pachycephalosaurus"}, {"growth", 0.62}});
                } else {
                    // You become the stored one; the one you played takes its slot.
                    slot.insert("state", "stored");
                    // Whatever the slot held before, a redeem ends with this fixed animal in it.
                    slot.insert("dinosaur",
                                QJsonObject{{"species", "Utahraptor"}, {"growth", 1.0}});
                }
                v = slot;
            }
        }
    }
}

// Builds the whole panel for one member. The first call fills in the sample slots, and later calls
// keep what the commands have made of them.
HttpAnswer DevGames::isleManage(qint64 userId) {
    if (!_isle.contains(userId)) {
        Isle isle;
        // The slots cover the cases a panel has to show: a growing animal, a full-grown one, an
        // empty slot with no state or animal, and one that is occupied beyond the limit of 3 sent
        // below.
        isle.slots = QJsonArray{
            QJsonObject{{"slot", 1},
                        {"state", "stored"},
                        {"dinosaur", QJsonObject{{"species", "Carnotaurus"}, {"growth", 0.756}}}},
            QJsonObject{{"slot", 2},
                        {"state", "stored"},
                        {"dinosaur", QJsonObject{{"species", "Tenontosaurus"}, {"growth", 1}}}},
            QJsonObject{{"slot", 3}},
            QJsonObject{{"slot", 4},
                        {"over_limit", true},
                        {"state", "stored"},
                        {"dinosaur", QJsonObject{{"species", "Dryosaurus"}, {"growth", 0.4}}}},
        };
        _isle.insert(userId, isle);
    }
    Isle& isle = _isle[userId];
    // This has to come before slots, skin and food time are read, or the answer would show the
    // state from before the commands that have just become due.
    settle(isle);
    QJsonArray commands;
    for (const Command& c : isle.commands) {
        commands.append(QJsonObject{{"state", c.state}, {"verb", c.verb}, {"error", c.error}});
    }
    // The pointer is used without a null check, which relies on seed() having put this server in
    // the list and on nothing removing it.
    const bool running =
        server(isleId)->value("power_state").toString() == QLatin1String("running");
    // The skins are the same for all members. Two are available; one is not, but names the rank
    // that unlocks it and an offer to buy it; the last is not available and gives no way to get
    // it. Its third swatch entry is not a color, so the reader has to cope with that too.
    const QJsonArray skins{
        QJsonObject{{"key", "ember"},
                    {"label", "Ember"},
                    {"tier", "common"},
                    {"tier_label", "Common"},
                    {"swatch", QJsonArray{"#6b3a1f", "#c2632b", "#f0b35a"}},
                    {"available", true}},
        QJsonObject{{"key", "glacier"},
                    {"label", "Glacier"},
                    {"tier", "rare"},
                    {"tier_label", "Rare"},
                    {"swatch", QJsonArray{"#dfefff", "#7fb2e5", "#2f5b8a"}},
                    {"available", true}},
        QJsonObject{
            {"key", "aurora"},
            {"label", "Aurora"},
            {"tier", "legendary"},
            {"tier_label", "Legendary"},
            {"swatch", QJsonArray{"#1a3b2f", "#3dffa0", "#b48cff"}},
            {"glow", true},
            {"unlock_rank", "Apex"},
            {"buy", QJsonObject{{"server_id", isleId}, {"sku", "skin:aurora"}, {"price", "4.99"}}}},
        QJsonObject{{"key", "obsidian"},
                    {"label", "Obsidian"},
                    {"tier", "mythic"},
                    {"tier_label", "Mythic"},
                    {"swatch", QJsonArray{"#111111", "#3a3a46", "nothex"}}},
    };
    // Whether the adapter is available follows the server's power state, while the capabilities
    // are always on. The 30 minutes repeat the cooldown that settle() applies, so the two numbers
    // have to be changed together.
    return accountOk(
        {{"linked", true},
         {"adapter", QJsonObject{{"available", running},
                                 {"capabilities", QJsonObject{{"prime.auto", true},
                                                              {"food.drops", true},
                                                              {"garage.store", true},
                                                              {"garage.redeem", true},
                                                              {"cosmetic.skin", true}}}}},
         {"perks", QJsonObject{{"food_next_at", isle.foodNextAt}, {"food_cooldown_minutes", 30}}},
         {"rank", QJsonObject{{"display_name", "Elder"}, {"key", "elder"}}},
         {"slot_limit", 3},
         {"slots", isle.slots},
         {"skins", skins},
         {"equipped_skin", isle.skin},
         {"commands", commands}});
}

// Takes a command and answers at once; its effect comes later, through settle(). The checks run in
// order: a missing key, then a repeated key, then an unknown verb. A command refused with 400 is
// not stored, so its key can be used again.
HttpAnswer DevGames::isleCommand(qint64 userId, const HttpRecord& r) {
    // Called only for its side effect of filling in the sample slots. Without it the next line
    // would create an empty panel, and isleManage() would then find an entry and never seed it.
    if (!_isle.contains(userId)) isleManage(userId);
    Isle& isle = _isle[userId];
    const QString key = QString::fromLatin1(r.header("Idempotency-Key"));
    if (key.isEmpty()) return accountError(QStringLiteral("Idempotency-Key is required."), 400);
    // Compared before the body is read, so a repeat gets the state of the first command even if it
    // carries a different body. Nothing is queued a second time.
    for (const Command& c : isle.commands) {
        // A repeat of a command already taken.
        if (c.key == key) return accountOk({{"state", c.state}});
    }
    const QJsonObject body = r.json().toObject();
    Command c;
    c.key = key;
    c.verb = body.value("verb").toString();
    c.skin = body.value("skin").toString();
    // A missing slot reads as 0. The sample slots are numbered from 1, so such a command touches
    // none of them.
    c.slot = body.value("slot").toInteger();
    c.at = _clock.nowMs();
    static const QSet<QString> verbs{"prime.now", "food.drop", "dino.store", "dino.redeem",
                                     "cosmetic.skin"};
    if (!verbs.contains(c.verb)) return accountError(QStringLiteral("Unknown command."), 400);
    // A drop that comes too early is still answered with ok and stored, with the state "failed".
    // The reason is shown in the panel's command list, and a repeat of the key gets "failed"
    // again. At exactly foodNextAt the drop is allowed.
    if (c.verb == QLatin1String("food.drop") && isle.foodNextAt > _clock.nowMs()) {
        c.state = QStringLiteral("failed");
        c.error = QStringLiteral("Your food drop is still cooling down.");
    }
    // Marks the slot as busy right away, before the command is carried out. settle() later
    // replaces "storing" or "redeeming" with "stored".
    if (c.verb == QLatin1String("dino.store") || c.verb == QLatin1String("dino.redeem")) {
        for (QJsonValueRef v : isle.slots) {
            QJsonObject slot = v.toObject();
            if (slot.value("slot").toInteger() != c.slot) continue;
            slot.insert("state", c.verb == QLatin1String("dino.store") ? "storing" : "redeeming");
            v = slot;
        }
    }
    // Goes to the front because the list is kept newest first, and the panel sends it in that
    // order.
    isle.commands.prepend(c);
    return accountOk({{"state", c.state}});
}

// --- DayZ --------------------------------------------------------------------------------

HttpAnswer DevGames::dayzManage(qint64 userId) {
    // Looking the member up creates an empty entry if there is none, so a member who has chosen
    // nothing gets a wardrobe without any "chosen" key.
    const Dayz& d = _dayz[userId];
    // One step of a ladder. With keys at 0 the rank_keys object is left out, so only the upper
    // steps of the first ladder carry one.
    const auto tier = [](bool unlocked, const char* title, const char* rarity,
                         const char* rarityLabel, int shown, const char* label,
                         const char* description, int keys) {
        QJsonObject t{{"unlocked", unlocked},        {"title", title}, {"rarity", rarity},
                      {"rarity_label", rarityLabel}, {"shown", shown}, {"label", label},
                      {"description", description}};
        if (keys > 0) t.insert("rank_keys", QJsonObject{{"amount", keys}});
        return t;
    };
    // The numbers are written by hand and have to agree: 412 is past the marks of 100 and 250, so
    // those two steps are unlocked, and short of 1,000 and 5,000, so the others are not. The
    // second ladder is finished, with a progress of 1.
    const QJsonArray ladders{
        QJsonObject{{"key", "zombies"},
                    {"title", "Infected cleared"},
                    {"label", "Killed"},
                    {"shown", 412},
                    {"unit", "zombies"},
                    {"progress", 0.12},
                    {"tiers", QJsonArray{tier(true, "Survivor", "common", "Common", 100,
                                              "Canned beans", "Kill 100 infected.", 0),
                                         tier(true, "Exterminator", "rare", "Rare", 250,
                                              "Ghillie hood", "Kill 250 infected.", 0),
                                         tier(false, "Plague doctor", "legendary", "Legendary",
                                              1000, "Plague mask", "Kill 1,000 infected.", 1),
                                         tier(false, "Patient zero", "mythic", "Mythic", 5000,
                                              "Biohazard suit", "Kill 5,000 infected.", 3)}}},
        QJsonObject{{"key", "distance"},
                    {"title", "Long walk"},
                    {"label", "Walked"},
                    {"shown", 1},
                    {"unit", "km"},
                    {"progress", 1},
                    {"tiers", QJsonArray{tier(true, "First steps", "common", "Common", 1,
                                              "Running shoes", "Walk 1 km.", 0)}}},
    };
    QJsonArray wardrobe;
    // Appends one clothing group to the wardrobe, so the order of the calls is the order in the
    // answer. "wearing" is fixed sample data and doesn't follow the choice; a saved choice is sent
    // beside it as "chosen".
    const auto group = [&](const char* id, const char* label, const char* wearing,
                           QJsonArray options) {
        QJsonObject g{{"group", id}, {"label", label}, {"wearing", wearing}, {"options", options}};
        if (d.chosen.contains(id) && !d.chosen.value(id).isNull())
            g.insert("chosen", d.chosen.value(id));
        wardrobe.append(g);
    };
    group("head", "Head", "plague_mask",
          QJsonArray{QJsonObject{{"item", "ghillie_hood"},
                                 {"label", "Ghillie hood"},
                                 {"rarity", "rare"},
                                 {"rarity_label", "Rare"}},
                     QJsonObject{{"item", "plague_mask"},
                                 {"label", "Plague mask"},
                                 {"rarity", "legendary"},
                                 {"rarity_label", "Legendary"}},
                     QJsonObject{{"item", "beret"},
                                 {"label", "Zendrel beret"},
                                 {"rarity", "rank"},
                                 {"rarity_label", "Rank"}}});
    group("feet", "Feet", "",
          QJsonArray{QJsonObject{{"item", "running_shoes"},
                                 {"label", "Running shoes"},
                                 {"rarity", "common"},
                                 {"rarity_label", "Common"}}});
    return accountOk({{"linked", true}, {"ladders", ladders}, {"wardrobe", wardrobe}});
}

// --- Achievements, profile, identity --------------------------------------------------------

HttpAnswer DevGames::achievements(qint64 userId) {
    // The 64-bit type matters for the products below: 40 days are 3,456,000,000 ms, more than a
    // 32-bit int can hold.
    const qint64 day = 86400000;
    const qint64 now = _clock.nowMs();
    QJsonObject first = achievement("first_join", "First steps", "Join any Zendrel server.",
                                    QJsonObject{{"kind", "supply"}, {"amount", 1}}, 1820, 92.4);
    first.insert("earned_at", now - 40 * day);
    QJsonObject builder = achievement("builder", "Master builder",
                                      "Place 10,000 blocks on the SMP.", rank(2), 41, 2.1);
    // Progress is sent as a raw value and goal, here 6240 of 10000, and the share is left for the
    // reader to work out.
    builder.insert("progress", QJsonObject{{"value", 6240}, {"goal", 10000}, {"unit", "blocks"}});
    builder.insert(
        "badge", badge("builder", "Master Builder", "#4FA3FF", "Placed 10,000 blocks on the SMP."));
    QJsonObject night = achievement("night_owl", "Night owl",
                                    "Play between 2 and 4 in the morning.", rank(1), 3, 0.2);
    night.insert("earned_at", now - 3 * day);
    night.insert("badge",
                 badge("night_owl", "Night Owl", "#A77BFF", "Played through the small hours."));
    // Covers the zero case: nobody has earned it, and its progress stands at 0 of 100.
    QJsonObject legend =
        achievement("legend", "Living legend", "Win 100 games of bed wars.", rank(3, 2), 0, 0);
    legend.insert("progress", QJsonObject{{"value", 0}, {"goal", 100}, {"unit", "wins"}});
    QJsonObject old =
        achievement("old_world", "Old world", "Play on the first map before it closed.",
                    QJsonObject{{"kind", "none"}}, 120, 6.5);
    old.insert("retired", true);
    old.insert("earned_at", now - 400 * day);
    // Carries neither earned_at nor progress, and its badge has no color.
    QJsonObject apex =
        achievement("apex", "Apex predator", "Reach full growth as a carnivore.", rank(3), 12, 0.6);
    apex.insert("badge", badge("apex", "Apex", nullptr, "Grew a carnivore to full size."));
    // The counts are typed in, not computed from the items. A new achievement has to be added to
    // its group's total and to the overall total at the end, where 3 + 2 + 1 gives 6.
    const QJsonArray groups{
        QJsonObject{{"key", "network"},
                    {"name", "Network"},
                    {"earned", 2},
                    {"total", 3},
                    {"items", QJsonArray{first, night, old}}},
        QJsonObject{{"key", "minecraft"},
                    {"name", "Minecraft"},
                    {"earned", 0},
                    {"total", 2},
                    {"items", QJsonArray{builder, legend}}},
        QJsonObject{{"key", "isle"},
                    {"name", "The Isle"},
                    {"earned", 0},
                    {"total", 1},
                    {"items", QJsonArray{apex}}},
    };
    const QJsonArray owned{
        badge("alpha_tester", "Alpha Tester", "#3DFFA0", "Helped test the first builds."),
        badge("night_owl", "Night Owl", "#A77BFF", "Played through the small hours."),
        badge("founder", "Founder", "#D3B15A", "Here from the start."),
        badge("streak_30", "30-Day Streak", "#FF9F43", "Signed in 30 days in a row."),
        badge("helper", "Helper", nullptr, "Answered 50 questions.")};
    // Tests for an entry and not for an empty list, so a member who has saved an empty showcase
    // keeps it empty and doesn't get the two default badges back.
    if (!_showcase.contains(userId))
        _showcase.insert(userId, {QStringLiteral("night_owl"), QStringLiteral("founder")});
    QJsonArray showcase;
    for (const QString& k : _showcase.value(userId)) showcase.append(k);
    return accountOk(
        {{"earned", 3},
         {"total", 6},
         {"streak", QJsonObject{{"streak", 6}, {"best", 14}, {"alive", true}}},
         {"groups", groups},
         {"badges", QJsonObject{{"owned", owned}, {"showcase", showcase}, {"max", 3}}}});
}

// Replaces the whole showcase with the keys sent, in their order. A body without keys therefore
// clears it.
HttpAnswer DevGames::setShowcase(qint64 userId, const HttpRecord& r) {
    QStringList keys;
    for (const QJsonValue& v : r.json().toObject().value("keys").toArray()) {
        const QString key = v.toString();
        // These keys are dropped without an error, so the saved list can be shorter than the one
        // sent. The answer returns what was kept.
        if (key == QLatin1String("alpha_tester") || keys.contains(key)) continue;
        keys << key;
    }
    // Counted after the dropping: four keys of which two are equal leave three and are accepted.
    // Over the limit, the showcase saved before stays as it was.
    if (keys.size() > 3)
        return accountError(QStringLiteral("Your profile shows up to 3 badges."), 400);
    _showcase.insert(userId, keys);
    QJsonArray saved;
    for (const QString& k : keys) saved.append(k);
    return accountOk({{"showcase", saved}});
}

// Takes no user id: the page is the same for all members and doesn't follow what they change in
// the game panels.
HttpAnswer DevGames::profile() const {
    const qint64 now = _clock.nowMs();
    // The first game's 3 of 5 is the sum over its ladders: 2 of 4 steps and 1 of 1. A finished
    // ladder sends an empty "next" object. Further down, one mode has only a "game" key in place
    // of a label and rank, and the last entry is marked hidden.
    const QJsonArray games{
        QJsonObject{{"slug", "dayz"},
                    {"name", "DayZ"},
                    {"earned", 3},
                    {"total", 5},
                    {"ladders",
                     QJsonArray{QJsonObject{{"title", "Infected cleared"},
                                            {"label", "Killed"},
                                            {"shown", 412},
                                            {"unit", "zombies"},
                                            {"progress", 0.12},
                                            {"total", 4},
                                            {"next", QJsonObject{{"title", "Plague doctor"},
                                                                 {"rarity", "legendary"},
                                                                 {"rarity_label", "Legendary"}}}},
                                QJsonObject{{"title", "Long walk"},
                                            {"label", "Walked"},
                                            {"shown", 1},
                                            {"unit", "km"},
                                            {"progress", 1},
                                            {"total", 1},
                                            {"next", QJsonObject{}}}}}},
        QJsonObject{
            {"slug", "isle"},
            {"name", "The Isle"},
            {"slot_limit", 3},
            {"stored", QJsonArray{QJsonObject{{"species", "Carnotaurus"}, {"growth", 0.756}},
                                  QJsonObject{{"species", "Tenontosaurus"}, {"growth", 1}}}},
            {"skin", QJsonObject{{"label", "Glacier"}, {"tier", "rare"}}}},
        QJsonObject{
            {"slug", "minigames"},
            {"name", "Minigames"},
            {"wins", 14},
            {"kills", 230},
            {"games", QJsonArray{QJsonObject{{"label", "Bed wars"}, {"wins", 9}, {"wins_rank", 12}},
                                 QJsonObject{{"game", "skywars"}, {"wins", 5}}}}},
        QJsonObject{{"slug", "rust"}, {"name", "Rust (soon)"}, {"hidden", true}},
    };
    // The last highlight has no time, so a reader can't count on "at" being there.
    const QJsonArray highlights{
        QJsonObject{
            {"name", "Mira Chen"}, {"title", "Master builder"}, {"at", now - 2 * 86400000LL}},
        QJsonObject{
            {"name", "Tomas Varga"}, {"title", "Plague doctor"}, {"at", now - 5 * 86400000LL}},
        QJsonObject{{"name", "Brisko"}, {"title", "First steps"}},
    };
    return accountOk({{"games", games}, {"highlights", highlights}});
}

// The catalogue of platforms is the same for all members; only the linked accounts beside it
// depend on the user id.
HttpAnswer DevGames::identity(qint64 userId) const {
    const QJsonArray catalogue{
        QJsonObject{{"key", "steam"},
                    {"label", "Steam"},
                    {"hint", "Your profile link or SteamID64. DayZ and The Isle check it."},
                    {"placeholder", "https://steamcommunity.com/id/…"}},
        QJsonObject{{"key", "minecraft"},
                    {"label", "Minecraft"},
                    {"hint", "Your Java or Bedrock name."},
                    {"placeholder", "Name"}},
        QJsonObject{{"key", "epic"},
                    {"label", "Epic Games"},
                    {"hint", ""},
                    {"placeholder", "Display name"}},
    };
    return accountOk({{"platform_catalogue", catalogue}, {"platforms", platformsOf(userId)}});
}

// The sample accounts are returned but not stored, so they last until the member's first save.
// After that the saved object counts, even when it is empty. An empty "resolved" stands for a name
// that has not been checked yet.
QJsonObject DevGames::platformsOf(qint64 userId) const {
    if (_identities.contains(userId)) return _identities.value(userId);
    return QJsonObject{
        {"steam", QJsonObject{{"input", "ada_lovelace"}, {"resolved", "76561198000000001"}}},
        {"minecraft", QJsonObject{{"input", "AdaL"}, {"resolved", ""}}}};
}

// Changes only the platforms named in the request and leaves the others as they are. Each one is
// judged by itself, so a single save can store one account, remove another and refuse a third.
HttpAnswer DevGames::saveIdentity(qint64 userId, const HttpRecord& r) {
    QJsonObject platforms = platformsOf(userId);
    QJsonObject errors;
    const QJsonObject changes = r.json().toObject().value("platforms").toObject();
    static const QRegularExpression steamId(QStringLiteral("^\\d{17}$"));
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        const QString text = it.value().toString().trimmed();
        // Blank text unlinks the account. A null or any other value that isn't a string reads as
        // empty text as well and does the same.
        if (text.isEmpty()) {
            platforms.remove(it.key());
            continue;
        }
        // A name of 2 or 17 characters or one with a space inside is refused, and the account
        // linked before stays. Outer spaces are already trimmed off.
        if (it.key() == QLatin1String("minecraft") &&
            (text.size() < 3 || text.size() > 16 || text.contains(u' '))) {
            errors.insert(it.key(),
                          QStringLiteral("A Minecraft name has 3 to 16 letters, digits or _."));
            continue;
        }
        // Steam ids resolve; anything else waits to be checked.
        platforms.insert(it.key(), QJsonObject{{"input", text},
                                               {"resolved", it.key() == QLatin1String("steam") &&
                                                                    steamId.match(text).hasMatch()
                                                                ? text
                                                                : QString()}});
    }
    // Stored before the errors are looked at, so the accepted changes are kept even when the
    // answer is 422.
    _identities.insert(userId, platforms);
    QJsonObject answer{{"platforms", platforms}};
    // Built without accountOk(), which would set "ok" to true. The error answer still carries the
    // platforms as they now stand, next to one message for each refused key.
    if (!errors.isEmpty()) {
        answer.insert("errors", errors);
        answer.insert("ok", false);
        return HttpAnswer::json(answer, 422);
    }
    return accountOk(answer);
}

}  // namespace zendrel::dev
