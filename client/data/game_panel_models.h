#pragma once

// What the account service answers for the games' pages: the DayZ and The
// Isle panels, the member's games progress and the linked game accounts.
// Each answer is read once, where it arrives, by its fromJson (see
// answer_reader.h for what a missing or mistyped field does).

#include "data/answer_reader.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <optional>

namespace zendrel {

// A rank as an object with "display_name", or as plain text.
QString _rankName(const QJsonValue& v);

// A rarity ("common" to "mythic", "rank") and the words that show it.
struct Rarity {
    QString key;
    QString label;

    bool operator==(const Rarity&) const = default;
};

// ---------------------------------------------------------------------------
// DayZ.

struct DayzTier {
    bool unlocked = false;
    QString title;
    Rarity rarity;
    QString label;  // the reward
    QString description;
    Amount shown;
    std::optional<Amount> rankKeys;  // none without rank keys

    static DayzTier fromJson(const QJsonObject& o, AnswerReader& r);
    // The amount of a tier's "rank_keys": none unless it is an object with members.
    static std::optional<Amount> rankKeysOf(const QJsonValue& v, AnswerReader& r);
    bool operator==(const DayzTier&) const = default;
};

struct DayzLadder {
    QString key;
    QString title;
    QString label;
    QString unit;
    Amount shown;
    double progress = 0;
    QList<DayzTier> tiers;

    static DayzLadder fromJson(const QJsonObject& o, AnswerReader& r);
    // The first tier not yet unlocked; none when every one is.
    const DayzTier* next() const;
    int earned() const;
    bool operator==(const DayzLadder&) const = default;
};

struct WardrobeOption {
    QString item;  // empty for "nothing"
    QString label;
    Rarity rarity;

    bool operator==(const WardrobeOption&) const = default;
};

struct WardrobeGroup {
    QString group;
    QString label;
    QString wearing;
    std::optional<QString> chosen;  // none for the automatic choice
    QList<WardrobeOption> options;

    static WardrobeGroup fromJson(const QJsonObject& o, AnswerReader& r);
    static WardrobeGroup fromJson(const QJsonObject& o);
    bool operator==(const WardrobeGroup&) const = default;
};

struct DayzAnswer {
    bool linked = false;
    QList<DayzLadder> ladders;
    QList<WardrobeGroup> wardrobe;

    static DayzAnswer fromJson(const QJsonObject& o);
    bool operator==(const DayzAnswer&) const = default;
};

// ---------------------------------------------------------------------------
// The Isle.

struct IsleCommand {
    QString state;
    QString verb;
    QString error;

    bool operator==(const IsleCommand&) const = default;
};

struct IsleSlot {
    QString slot;       // its number as sent, for keys and texts
    qint64 number = 0;  // what a command names
    QString state;
    bool overLimit = false;
    QString species;
    std::optional<double> growth;  // 0..1, when sent as a number

    bool stored() const { return state == QLatin1String("stored"); }
    bool moving() const {
        return state == QLatin1String("storing") || state == QLatin1String("redeeming");
    }
    bool operator==(const IsleSlot&) const = default;
};

// Where a skin that is not unlocked can be bought.
struct IsleBuy {
    QString serverId;
    QString sku;
    std::optional<QString> price;

    static IsleBuy fromJson(const QJsonObject& o, AnswerReader& r);
    static IsleBuy fromJson(const QJsonObject& o);
    bool operator==(const IsleBuy&) const = default;
};

struct IsleSkin {
    QString key;
    QString label;
    Rarity tier;
    QString unlockRank;
    bool available = false;
    bool glow = false;
    QList<quint32> swatch;  // opaque ARGB
    std::optional<IsleBuy> buy;

    bool operator==(const IsleSkin&) const = default;
};

// "#3dffa0" or "3dffa0" as an opaque colour; grey 0x888888 when unreadable.
quint32 swatchColor(const QJsonValue& entry);

struct IsleAnswer {
    bool linked = false;
    bool online = false;  // the game's adapter is available
    QSet<QString> capabilities;
    double foodNextAt = 0;
    QString foodCooldown = QStringLiteral("60");  // minutes, as sent
    QString rank;
    QString slotLimit;
    QString equippedSkin;
    QList<IsleCommand> commands;  // the newest first
    QList<IsleSlot> slots;
    QList<IsleSkin> skins;

    static IsleAnswer fromJson(const QJsonObject& o);
    // Whether the game is online and carries out the command.
    bool allows(const QString& capability) const {
        return online && capabilities.contains(capability);
    }
    // A slot or a command is still under way.
    bool moving() const;
    bool operator==(const IsleAnswer&) const = default;
};

// ---------------------------------------------------------------------------
// The member's progress in each game.

struct ProgressLadder {
    QString title;
    QString label;
    QString unit;
    Amount shown;
    double progress = 0;
    QString total;
    std::optional<DayzTier> next;  // title and rarity only

    bool operator==(const ProgressLadder&) const = default;
};

struct StoredDinosaur {
    QString species;
    std::optional<double> growth;

    bool operator==(const StoredDinosaur&) const = default;
};

struct MinigameScore {
    QString label;
    Amount wins;
    std::optional<QString> winsRank;

    bool operator==(const MinigameScore&) const = default;
};

struct GameProgress {
    QString slug;
    QString name;
    bool hidden = false;
    // DayZ.
    Amount earned;
    Amount total;
    QList<ProgressLadder> ladders;
    // The Isle.
    QList<StoredDinosaur> stored;
    Amount slotLimit;
    std::optional<Rarity> skin;  // the label and tier of the skin worn
    // Minigames.
    QList<MinigameScore> games;
    Amount wins;
    Amount kills;

    static GameProgress fromJson(const QJsonObject& o);
    static GameProgress fromJson(const QJsonObject& o, AnswerReader& r);
    bool operator==(const GameProgress&) const = default;
};

struct Highlight {
    QString name;
    QString title;
    double at = 0;

    bool operator==(const Highlight&) const = default;
};

struct GamesProfile {
    QList<GameProgress> games;
    QList<Highlight> highlights;

    static GamesProfile fromJson(const QJsonObject& o);
    bool operator==(const GamesProfile&) const = default;
};

// ---------------------------------------------------------------------------
// Linked game accounts.

struct LinkPlatform {
    QString key;
    QString label;
    QString hint;
    QString placeholder;

    static QList<LinkPlatform> listFromJson(const QJsonArray& a, AnswerReader& r);
    bool operator==(const LinkPlatform&) const = default;
};

struct LinkedAccount {
    QString input;
    QString resolved;

    // The member's entries by platform key.
    static QHash<QString, LinkedAccount> mapFromJson(const QJsonObject& o, AnswerReader& r);
    bool operator==(const LinkedAccount&) const = default;
};

struct LinkedIdentity {
    QList<LinkPlatform> catalogue;  // in order; a key may repeat
    QHash<QString, LinkedAccount> platforms;

    static LinkedIdentity fromJson(const QJsonObject& o);
    bool operator==(const LinkedIdentity&) const = default;
};

// The answer to saving linked accounts.
struct LinkedSaved {
    QHash<QString, QString> errors;  // by platform key
    QHash<QString, LinkedAccount> platforms;

    static LinkedSaved fromJson(const QJsonObject& o);
    bool operator==(const LinkedSaved&) const = default;
};

}  // namespace zendrel
