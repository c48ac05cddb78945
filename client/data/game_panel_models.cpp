#include "data/game_panel_models.h"

namespace zendrel {

namespace {

Rarity rarityOf(const QJsonObject& o, AnswerReader& r, const char* key, const char* label) {
    return Rarity{r.mayText(o, key), r.mayText(o, label)};
}

// The objects of a list, each read by read.
template <class T, class F>
QList<T> each(const QList<QJsonObject>& items, F read) {
    QList<T> out;
    out.reserve(items.size());
    for (const QJsonObject& item : items) out << read(item);
    return out;
}

std::optional<double> growthOf(const QJsonObject& o, AnswerReader& r) {
    const QJsonValue v = fieldOf(o, "growth");
    if (v.isDouble()) return v.toDouble();
    if (!isNone(v)) r.note("growth", "not a number");
    return std::nullopt;
}

}  // namespace

QString _rankName(const QJsonValue& v) {
    if (v.isObject()) return _str(fieldOf(v.toObject(), "display_name"));
    return _str(v);
}

// ---- DayZ -------------------------------------------------------------------------------

std::optional<Amount> DayzTier::rankKeysOf(const QJsonValue& v, AnswerReader& r) {
    if (!isNone(v) && !v.isObject()) r.note("rank_keys", "not an object");
    const QJsonObject keys = _m(v);
    if (keys.isEmpty()) return std::nullopt;
    return r.amount(keys, "amount");
}

DayzTier DayzTier::fromJson(const QJsonObject& o, AnswerReader& r) {
    DayzTier t;
    t.unlocked = r.mayFlag(o, "unlocked");
    t.title = r.text(o, "title");
    t.rarity = rarityOf(o, r, "rarity", "rarity_label");
    t.label = r.mayText(o, "label");
    t.description = r.mayText(o, "description");
    t.shown = r.mayAmount(o, "shown");
    t.rankKeys = rankKeysOf(fieldOf(o, "rank_keys"), r);
    return t;
}

DayzLadder DayzLadder::fromJson(const QJsonObject& o, AnswerReader& r) {
    DayzLadder l;
    l.key = r.text(o, "key");
    l.title = r.text(o, "title");
    l.label = r.mayText(o, "label");
    l.unit = r.mayText(o, "unit");
    l.shown = r.mayAmount(o, "shown");
    l.progress = r.mayNumber(o, "progress");
    l.tiers = each<DayzTier>(r.mayObjects(o, "tiers"),
                             [&](const QJsonObject& t) { return DayzTier::fromJson(t, r); });
    return l;
}

const DayzTier* DayzLadder::next() const {
    for (const DayzTier& t : tiers) {
        if (!t.unlocked) return &t;
    }
    return nullptr;
}

int DayzLadder::earned() const {
    return int(
        std::count_if(tiers.begin(), tiers.end(), [](const DayzTier& t) { return t.unlocked; }));
}

WardrobeGroup WardrobeGroup::fromJson(const QJsonObject& o, AnswerReader& r) {
    WardrobeGroup g;
    g.group = r.text(o, "group");
    g.label = r.mayText(o, "label");
    g.wearing = r.mayText(o, "wearing");
    g.chosen = r.optText(o, "chosen");
    g.options = each<WardrobeOption>(r.mayObjects(o, "options"), [&](const QJsonObject& item) {
        return WardrobeOption{r.mayText(item, "item"), r.mayText(item, "label"),
                              rarityOf(item, r, "rarity", "rarity_label")};
    });
    return g;
}

WardrobeGroup WardrobeGroup::fromJson(const QJsonObject& o) {
    AnswerReader r("wardrobe group");
    return fromJson(o, r);
}

DayzAnswer DayzAnswer::fromJson(const QJsonObject& o) {
    AnswerReader r("dayz");
    DayzAnswer a;
    a.linked = r.flag(o, "linked");
    a.ladders = each<DayzLadder>(r.mayObjects(o, "ladders"),
                                 [&](const QJsonObject& l) { return DayzLadder::fromJson(l, r); });
    a.wardrobe = each<WardrobeGroup>(r.mayObjects(o, "wardrobe"), [&](const QJsonObject& g) {
        return WardrobeGroup::fromJson(g, r);
    });
    return a;
}

// ---- The Isle ---------------------------------------------------------------------------

quint32 swatchColor(const QJsonValue& entry) {
    QString text = _str(entry);
    if (text.startsWith(u'#')) text.remove(0, 1);
    bool ok = false;
    const uint rgb = text.toUInt(&ok, 16);
    if (text.isEmpty() || !ok || text.size() > 6) return 0xFF888888;
    return 0xFF000000 | rgb;
}

IsleBuy IsleBuy::fromJson(const QJsonObject& o, AnswerReader& r) {
    return IsleBuy{r.text(o, "server_id"), r.text(o, "sku"), r.optText(o, "price")};
}

IsleBuy IsleBuy::fromJson(const QJsonObject& o) {
    AnswerReader r("isle buy");
    return fromJson(o, r);
}

IsleAnswer IsleAnswer::fromJson(const QJsonObject& o) {
    AnswerReader r("isle");
    IsleAnswer a;
    a.linked = r.flag(o, "linked");
    const QJsonObject adapter = r.mayObject(o, "adapter");
    a.online = r.mayFlag(adapter, "available");
    const QJsonObject caps = r.mayObject(adapter, "capabilities");
    for (auto it = caps.constBegin(); it != caps.constEnd(); ++it) {
        if (flag(it.value())) a.capabilities.insert(it.key());
    }
    const QJsonObject perks = r.mayObject(o, "perks");
    a.foodNextAt = r.mayNumber(perks, "food_next_at");
    if (const QJsonValue cooldown = fieldOf(perks, "food_cooldown_minutes");
        !cooldown.isUndefined()) {
        a.foodCooldown = r.mayText(perks, "food_cooldown_minutes");
    }
    a.rank = _rankName(fieldOf(o, "rank"));
    a.slotLimit = r.mayText(o, "slot_limit");
    a.equippedSkin = r.mayText(o, "equipped_skin");
    a.commands = each<IsleCommand>(r.mayObjects(o, "commands"), [&](const QJsonObject& c) {
        return IsleCommand{r.text(c, "state"), r.mayText(c, "verb"), r.mayText(c, "error")};
    });
    a.slots = each<IsleSlot>(r.mayObjects(o, "slots"), [&](const QJsonObject& s) {
        IsleSlot slot;
        slot.slot = r.text(s, "slot");
        slot.number = saturatedWhole(r.number(s, "slot"));
        slot.state = r.mayText(s, "state");
        slot.overLimit = r.mayFlag(s, "over_limit");
        const QJsonObject dino = r.mayObject(s, "dinosaur");
        slot.species = r.mayText(dino, "species");
        slot.growth = growthOf(dino, r);
        return slot;
    });
    a.skins = each<IsleSkin>(r.mayObjects(o, "skins"), [&](const QJsonObject& s) {
        IsleSkin skin;
        skin.key = r.text(s, "key");
        skin.label = r.mayText(s, "label");
        skin.tier = rarityOf(s, r, "tier", "tier_label");
        skin.unlockRank = r.mayText(s, "unlock_rank");
        skin.available = r.mayFlag(s, "available");
        skin.glow = r.mayFlag(s, "glow");
        for (const QJsonValue& entry : r.mayList(s, "swatch")) skin.swatch << swatchColor(entry);
        const QJsonObject buy = r.mayObject(s, "buy");
        if (!buy.isEmpty()) skin.buy = IsleBuy::fromJson(buy, r);
        return skin;
    });
    return a;
}

bool IsleAnswer::moving() const {
    for (const IsleSlot& s : slots) {
        if (s.moving()) return true;
    }
    for (const IsleCommand& c : commands) {
        if (c.state == QLatin1String("queued") || c.state == QLatin1String("leased")) return true;
    }
    return false;
}

// ---- Progress ---------------------------------------------------------------------------

GameProgress GameProgress::fromJson(const QJsonObject& o, AnswerReader& r) {
    GameProgress g;
    g.slug = r.text(o, "slug");
    g.name = r.text(o, "name");
    g.hidden = r.mayFlag(o, "hidden");
    g.earned = r.mayAmount(o, "earned");
    g.total = r.mayAmount(o, "total");
    g.ladders = each<ProgressLadder>(r.mayObjects(o, "ladders"), [&](const QJsonObject& l) {
        ProgressLadder ladder;
        ladder.title = r.mayText(l, "title");
        ladder.label = r.mayText(l, "label");
        ladder.unit = r.mayText(l, "unit");
        ladder.shown = r.mayAmount(l, "shown");
        ladder.progress = r.mayNumber(l, "progress");
        ladder.total = r.mayText(l, "total");
        const QJsonObject next = r.mayObject(l, "next");
        if (!next.isEmpty()) {
            DayzTier t;
            t.title = r.mayText(next, "title");
            t.rarity = rarityOf(next, r, "rarity", "rarity_label");
            ladder.next = t;
        }
        return ladder;
    });
    g.stored = each<StoredDinosaur>(r.mayObjects(o, "stored"), [&](const QJsonObject& d) {
        return StoredDinosaur{r.mayText(d, "species"), growthOf(d, r)};
    });
    g.slotLimit = r.mayAmount(o, "slot_limit");
    const QJsonObject skin = r.mayObject(o, "skin");
    if (!skin.isEmpty()) g.skin = Rarity{r.mayText(skin, "tier"), r.mayText(skin, "label")};
    g.games = each<MinigameScore>(r.mayObjects(o, "games"), [&](const QJsonObject& m) {
        MinigameScore s;
        s.label =
            m.contains(QLatin1StringView("label")) ? r.mayText(m, "label") : r.mayText(m, "game");
        s.wins = r.mayAmount(m, "wins");
        s.winsRank = r.optText(m, "wins_rank");
        return s;
    });
    g.wins = r.mayAmount(o, "wins");
    g.kills = r.mayAmount(o, "kills");
    return g;
}

GameProgress GameProgress::fromJson(const QJsonObject& o) {
    AnswerReader r("game progress");
    return fromJson(o, r);
}

GamesProfile GamesProfile::fromJson(const QJsonObject& o) {
    AnswerReader r("profile");
    GamesProfile p;
    p.games = each<GameProgress>(r.mayObjects(o, "games"), [&](const QJsonObject& g) {
        return GameProgress::fromJson(g, r);
    });
    p.highlights = each<Highlight>(r.mayObjects(o, "highlights"), [&](const QJsonObject& h) {
        return Highlight{r.mayText(h, "name"), r.mayText(h, "title"), r.mayNumber(h, "at")};
    });
    return p;
}

// ---- Linked accounts --------------------------------------------------------------------

QList<LinkPlatform> LinkPlatform::listFromJson(const QJsonArray& a, AnswerReader& r) {
    QList<LinkPlatform> out;
    out.reserve(a.size());
    for (const QJsonValue& item : a) {
        if (!item.isObject()) r.note("platform_catalogue", "an item not an object");
        const QJsonObject p = _m(item);
        out << LinkPlatform{r.text(p, "key"), r.mayText(p, "label"), r.mayText(p, "hint"),
                            r.mayText(p, "placeholder")};
    }
    return out;
}

QHash<QString, LinkedAccount> LinkedAccount::mapFromJson(const QJsonObject& o, AnswerReader& r) {
    QHash<QString, LinkedAccount> out;
    out.reserve(o.size());
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        if (!isNone(it.value()) && !it.value().isObject()) r.note("platforms", "not an object");
        const QJsonObject p = _m(it.value());
        out.insert(it.key(), LinkedAccount{r.mayText(p, "input"), r.mayText(p, "resolved")});
    }
    return out;
}

LinkedIdentity LinkedIdentity::fromJson(const QJsonObject& o) {
    AnswerReader r("identity");
    LinkedIdentity id;
    id.catalogue = LinkPlatform::listFromJson(r.mayList(o, "platform_catalogue"), r);
    id.platforms = LinkedAccount::mapFromJson(r.mayObject(o, "platforms"), r);
    return id;
}

LinkedSaved LinkedSaved::fromJson(const QJsonObject& o) {
    AnswerReader r("identity saved");
    LinkedSaved s;
    const QJsonObject errors = r.mayObject(o, "errors");
    for (auto it = errors.constBegin(); it != errors.constEnd(); ++it)
        s.errors.insert(it.key(), _str(it.value()));
    s.platforms = LinkedAccount::mapFromJson(r.mayObject(o, "platforms"), r);
    return s;
}

}  // namespace zendrel
