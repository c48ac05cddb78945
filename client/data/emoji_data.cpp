#include "data/emoji_data.h"

#include "data/text_util.h"

namespace zendrel {

namespace {

struct Row {
    const char* name;
    const char* code;
    const char* keywords;
};

constexpr Row smileys[] = {
    {"grinning", "1f600", "happy smile"},
    {"smiley", "1f603", "happy"},
    {"smile", "1f604", "happy laugh"},
    {"grin", "1f601", ""},
    {"laughing", "1f606", "lol haha"},
    {"sweat_smile", "1f605", ""},
    {"rofl", "1f923", "rolling laughing"},
    {"joy", "1f602", "tears laughing crying"},
    {"slightly_smiling_face", "1f642", ""},
    {"upside_down_face", "1f643", ""},
    {"wink", "1f609", ""},
    {"blush", "1f60a", "happy shy"},
    {"innocent", "1f607", "angel halo"},
    {"heart_eyes", "1f60d", "love"},
    {"kissing_heart", "1f618", "kiss love"},
    {"yum", "1f60b", "tasty"},
    {"stuck_out_tongue", "1f61b", ""},
    {"stuck_out_tongue_winking_eye", "1f61c", ""},
    {"zany_face", "1f92a", "crazy"},
    {"sunglasses", "1f60e", "cool"},
    {"nerd_face", "1f913", "glasses"},
    {"thinking", "1f914", "hmm"},
    {"zipper_mouth_face", "1f910", "quiet"},
    {"neutral_face", "1f610", ""},
    {"expressionless", "1f611", ""},
    {"no_mouth", "1f636", ""},
    {"smirk", "1f60f", ""},
    {"unamused", "1f612", ""},
    {"roll_eyes", "1f644", ""},
    {"grimacing", "1f62c", ""},
    {"relieved", "1f60c", ""},
    {"pensive", "1f614", "sad"},
    {"sleepy", "1f62a", "tired"},
    {"sleeping", "1f634", "zzz"},
    {"mask", "1f637", "sick"},
    {"face_with_thermometer", "1f912", "sick ill"},
    {"dizzy_face", "1f635", ""},
    {"exploding_head", "1f92f", "mind blown"},
    {"cowboy", "1f920", ""},
    {"partying_face", "1f973", "party celebrate"},
    {"worried", "1f61f", ""},
    {"frowning", "1f626", ""},
    {"anguished", "1f627", ""},
    {"open_mouth", "1f62e", "wow surprise"},
    {"astonished", "1f632", "shocked"},
    {"flushed", "1f633", "embarrassed"},
    {"pleading_face", "1f97a", "puppy eyes"},
    {"cry", "1f622", "sad tear"},
    {"sob", "1f62d", "crying bawling"},
    {"scream", "1f631", "fear shock"},
    {"confounded", "1f616", ""},
    {"persevere", "1f623", ""},
    {"disappointed", "1f61e", "sad"},
    {"sweat", "1f613", ""},
    {"weary", "1f629", "tired"},
    {"tired_face", "1f62b", ""},
    {"triumph", "1f624", "angry steam"},
    {"rage", "1f621", "angry mad"},
    {"angry", "1f620", "mad"},
    {"face_with_symbols_on_mouth", "1f92c", "cursing swearing"},
    {"smiling_imp", "1f608", "devil"},
    {"imp", "1f47f", "devil"},
    {"skull", "1f480", "dead"},
    {"poop", "1f4a9", "poo"},
    {"clown", "1f921", ""},
    {"ghost", "1f47b", ""},
    {"alien", "1f47d", ""},
    {"robot", "1f916", "bot"},
    {"jack_o_lantern", "1f383", "pumpkin halloween"},
};

constexpr Row gestures[] = {
    {"wave", "1f44b", "hi hello bye"},
    {"raised_hand", "270b", "stop"},
    {"ok_hand", "1f44c", ""},
    {"pinching_hand", "1f90f", "small"},
    {"v", "270c", "peace victory"},
    {"crossed_fingers", "1f91e", "luck hope"},
    {"love_you_gesture", "1f91f", ""},
    {"metal", "1f918", "rock"},
    {"call_me_hand", "1f919", ""},
    {"point_left", "1f448", ""},
    {"point_right", "1f449", ""},
    {"point_up_2", "1f446", ""},
    {"point_down", "1f447", ""},
    {"point_up", "261d", ""},
    {"thumbs_up", "1f44d", "yes good like +1"},
    {"thumbs_down", "1f44e", "no bad dislike -1"},
    {"fist", "270a", "punch"},
    {"facepunch", "1f44a", "punch fist"},
    {"clap", "1f44f", "applause"},
    {"raised_hands", "1f64c", "praise celebrate"},
    {"open_hands", "1f450", ""},
    {"palms_up_together", "1f932", ""},
    {"handshake", "1f91d", "deal"},
    {"pray", "1f64f", "thanks please hope"},
    {"writing_hand", "270d", ""},
    {"nail_care", "1f485", "nails"},
    {"muscle", "1f4aa", "strong flex"},
};

constexpr Row hearts[] = {
    {"red_heart", "2764", "love"},
    {"orange_heart", "1f9e1", ""},
    {"yellow_heart", "1f49b", ""},
    {"green_heart", "1f49a", ""},
    {"blue_heart", "1f499", ""},
    {"purple_heart", "1f49c", ""},
    {"black_heart", "1f5a4", ""},
    {"white_heart", "1f90d", ""},
    {"brown_heart", "1f90e", ""},
    {"broken_heart", "1f494", "sad"},
    {"two_hearts", "1f495", ""},
    {"sparkling_heart", "1f496", ""},
    {"heartpulse", "1f497", ""},
    {"cupid", "1f498", ""},
    {"gift_heart", "1f49d", ""},
    {"heart_decoration", "1f49f", ""},
    {"100", "1f4af", "hundred perfect"},
    {"anger", "1f4a2", "mad"},
    {"boom", "1f4a5", "collision explode"},
    {"sweat_drops", "1f4a6", ""},
    {"dash", "1f4a8", "wind fast"},
    {"zzz", "1f4a4", "sleep"},
    {"fire", "1f525", "lit hot flame"},
    {"star", "2b50", ""},
    {"sparkles", "2728", "shiny"},
    {"tada", "1f389", "party celebrate hooray"},
    {"confetti_ball", "1f38a", ""},
    {"balloon", "1f388", ""},
};

constexpr Row animals[] = {
    {"dog", "1f436", ""},
    {"cat", "1f431", ""},
    {"mouse", "1f42d", ""},
    {"hamster", "1f439", ""},
    {"rabbit", "1f430", "bunny"},
    {"fox", "1f98a", ""},
    {"bear", "1f43b", ""},
    {"panda_face", "1f43c", ""},
    {"koala", "1f428", ""},
    {"tiger", "1f42f", ""},
    {"lion", "1f981", ""},
    {"cow", "1f42e", ""},
    {"pig", "1f437", ""},
    {"frog", "1f438", ""},
    {"monkey_face", "1f435", ""},
    {"chicken", "1f414", ""},
    {"penguin", "1f427", ""},
    {"bird", "1f426", ""},
    {"baby_chick", "1f424", ""},
    {"snake", "1f40d", ""},
    {"turtle", "1f422", ""},
    {"lizard", "1f98e", "reptile gecko"},
    {"dragon", "1f409", ""},
    {"t_rex", "1f996", "dinosaur"},
    {"whale", "1f433", ""},
    {"dolphin", "1f42c", ""},
    {"fish", "1f41f", ""},
    {"octopus", "1f419", ""},
    {"butterfly", "1f98b", ""},
    {"bug", "1f41b", ""},
    {"bee", "1f41d", ""},
    {"spider", "1f577", ""},
    {"blossom", "1f33c", ""},
    {"rose", "1f339", "flower"},
    {"sunflower", "1f33b", ""},
    {"four_leaf_clover", "1f340", "luck"},
    {"maple_leaf", "1f341", ""},
    {"mushroom", "1f344", ""},
    {"cactus", "1f335", ""},
    {"palm_tree", "1f334", ""},
    {"sun", "2600", "sunny weather"},
    {"cloud", "2601", "weather"},
    {"rainbow", "1f308", ""},
    {"snowflake", "2744", "cold winter"},
    {"zap", "26a1", "lightning electric"},
    {"droplet", "1f4a7", "water"},
    {"ocean", "1f30a", "wave water"},
};

constexpr Row food[] = {
    {"apple", "1f34e", ""},
    {"banana", "1f34c", ""},
    {"grapes", "1f347", ""},
    {"strawberry", "1f353", ""},
    {"watermelon", "1f349", ""},
    {"peach", "1f351", ""},
    {"cherries", "1f352", ""},
    {"pineapple", "1f34d", ""},
    {"avocado", "1f951", ""},
    {"tomato", "1f345", ""},
    {"corn", "1f33d", ""},
    {"hot_pepper", "1f336", "spicy"},
    {"bread", "1f35e", ""},
    {"cheese", "1f9c0", ""},
    {"hamburger", "1f354", "burger"},
    {"fries", "1f35f", ""},
    {"pizza", "1f355", ""},
    {"hotdog", "1f32d", ""},
    {"taco", "1f32e", ""},
    {"burrito", "1f32f", ""},
    {"ramen", "1f35c", "noodles"},
    {"spaghetti", "1f35d", "pasta"},
    {"sushi", "1f363", ""},
    {"rice", "1f35a", ""},
    {"curry", "1f35b", ""},
    {"egg", "1f95a", ""},
    {"bacon", "1f953", ""},
    {"doughnut", "1f369", "donut"},
    {"cookie", "1f36a", ""},
    {"birthday", "1f382", "cake"},
    {"cake", "1f370", ""},
    {"chocolate_bar", "1f36b", ""},
    {"candy", "1f36c", ""},
    {"lollipop", "1f36d", ""},
    {"ice_cream", "1f368", ""},
    {"coffee", "2615", "tea drink"},
    {"beer", "1f37a", ""},
    {"beers", "1f37b", "cheers"},
    {"wine_glass", "1f377", ""},
    {"cocktail", "1f378", "drink"},
    {"tropical_drink", "1f379", ""},
    {"champagne", "1f37e", "celebrate"},
};

constexpr Row activities[] = {
    {"soccer", "26bd", "football"},
    {"basketball", "1f3c0", ""},
    {"football", "1f3c8", ""},
    {"baseball", "26be", ""},
    {"tennis", "1f3be", ""},
    {"volleyball", "1f3d0", ""},
    {"rugby_football", "1f3c9", ""},
    {"8ball", "1f3b1", "pool"},
    {"ping_pong", "1f3d3", ""},
    {"badminton", "1f3f8", ""},
    {"goal_net", "1f945", ""},
    {"dart", "1f3af", "target bullseye"},
    {"bowling", "1f3b3", ""},
    {"video_game", "1f3ae", "gaming controller"},
    {"joystick", "1f579", ""},
    {"game_die", "1f3b2", "dice"},
    {"chess_pawn", "265f", ""},
    {"jigsaw", "1f9e9", "puzzle"},
    {"trophy", "1f3c6", "win champion"},
    {"medal", "1f3c5", ""},
    {"first_place", "1f947", "gold winner"},
    {"second_place", "1f948", "silver"},
    {"third_place", "1f949", "bronze"},
    {"musical_note", "1f3b5", "music"},
    {"notes", "1f3b6", "music"},
    {"microphone", "1f3a4", "sing"},
    {"headphones", "1f3a7", ""},
    {"guitar", "1f3b8", ""},
    {"art", "1f3a8", "paint"},
    {"clapper", "1f3ac", "movie film"},
};

constexpr Row objects[] = {
    {"watch", "231a", ""},
    {"iphone", "1f4f1", "phone mobile"},
    {"computer", "1f4bb", "laptop"},
    {"keyboard", "2328", ""},
    {"desktop_computer", "1f5a5", "pc"},
    {"printer", "1f5a8", ""},
    {"tv", "1f4fa", ""},
    {"camera", "1f4f7", ""},
    {"video_camera", "1f4f9", ""},
    {"battery", "1f50b", ""},
    {"electric_plug", "1f50c", ""},
    {"bulb", "1f4a1", "idea light"},
    {"flashlight", "1f526", ""},
    {"money_with_wings", "1f4b8", ""},
    {"dollar", "1f4b5", "money"},
    {"credit_card", "1f4b3", ""},
    {"gem", "1f48e", "diamond"},
    {"wrench", "1f527", "tool fix"},
    {"hammer", "1f528", "tool"},
    {"gear", "2699", "settings cog"},
    {"lock", "1f512", ""},
    {"key", "1f511", ""},
    {"link", "1f517", ""},
    {"paperclip", "1f4ce", "attach"},
    {"scissors", "2702", "cut"},
    {"pencil2", "270f", "write"},
    {"pushpin", "1f4cc", "pin"},
    {"round_pushpin", "1f4cd", "pin location"},
    {"mag", "1f50d", "search find"},
    {"bell", "1f514", "notification"},
    {"no_bell", "1f515", "mute"},
    {"loudspeaker", "1f4e2", "announce"},
    {"mega", "1f4e3", "announce shout"},
    {"hourglass", "231b", "time wait"},
    {"alarm_clock", "23f0", ""},
    {"package", "1f4e6", "box"},
    {"email", "1f4e7", "mail"},
    {"calendar", "1f4c5", "date"},
    {"clipboard", "1f4cb", ""},
    {"book", "1f4d6", "read"},
    {"books", "1f4da", "study"},
    {"newspaper", "1f4f0", "news"},
};

constexpr Row symbols[] = {
    {"check", "2705", "yes done complete tick"},
    {"white_check_mark", "2714", "tick done"},
    {"x", "274c", "no cross wrong"},
    {"negative_squared_cross_mark", "274e", ""},
    {"heavy_plus_sign", "2795", "add"},
    {"heavy_minus_sign", "2796", "subtract"},
    {"heavy_multiplication_x", "2716", ""},
    {"heavy_division_sign", "2797", ""},
    {"question", "2753", "help"},
    {"grey_question", "2754", ""},
    {"exclamation", "2757", "warning"},
    {"grey_exclamation", "2755", ""},
    {"warning", "26a0", "caution"},
    {"no_entry", "26d4", "stop forbidden"},
    {"no_entry_sign", "1f6ab", "ban prohibited"},
    {"white_circle", "26aa", ""},
    {"red_circle", "1f534", ""},
    {"large_blue_circle", "1f535", ""},
    {"green_circle", "1f7e2", ""},
    {"yellow_circle", "1f7e1", ""},
    {"orange_circle", "1f7e0", ""},
    {"purple_circle", "1f7e3", ""},
    {"arrow_up", "2b06", ""},
    {"arrow_down", "2b07", ""},
    {"arrow_left", "2b05", ""},
    {"arrow_right", "27a1", ""},
    {"recycle", "267b", ""},
    {"white_check", "2611", "checkbox done"},
    {"radio_button", "1f518", ""},
    {"infinity", "267e", ""},
    {"wavy_dash", "3030", ""},
    {"curly_loop", "27b0", ""},
    {"ok", "1f197", ""},
    {"new", "1f195", ""},
    {"free", "1f193", ""},
    {"cool", "1f192", ""},
    {"sos", "1f198", ""},
    {"up", "1f199", ""},
    {"100_symbol", "1f4af", "hundred perfect"},
};

QString fromCode(const QString& code) {
    QString text;
    for (const QString& part : code.split(u'-')) {
        bool ok = false;
        const char32_t cp = part.toUInt(&ok, 16);
        if (ok) text += QString::fromUcs4(&cp, 1);
    }
    return text;
}

template <std::size_t N>
EmojiCategory category(const char* key, const char* label, const char* icon, const Row (&rows)[N]) {
    EmojiCategory c{QString::fromLatin1(key),
                    QString::fromLatin1(label),
                    fromCode(QString::fromLatin1(icon)),
                    {}};
    c.emoji.reserve(N);
    for (const Row& r : rows) {
        c.emoji.append(EmojiInfo{QString::fromLatin1(r.name), QString::fromLatin1(r.code),
                                 QString::fromLatin1(r.keywords)});
    }
    return c;
}

}  // namespace

QString EmojiInfo::char_() const {
    return fromCode(code);
}

const QList<EmojiCategory>& emojiCategories() {
    static const QList<EmojiCategory> categories = {
        category("smileys", "Smileys & People", "1f600", smileys),
        category("gestures", "Gestures", "1f44d", gestures),
        category("hearts", "Hearts & Emotion", "2764-fe0f", hearts),
        category("animals", "Animals & Nature", "1f431", animals),
        category("food", "Food & Drink", "1f354", food),
        category("activities", "Activities", "26bd", activities),
        category("objects", "Objects", "1f4a1", objects),
        category("symbols", "Symbols", "2705", symbols),
    };
    return categories;
}

const QList<EmojiInfo>& allEmoji() {
    static const QList<EmojiInfo> all = [] {
        QList<EmojiInfo> list;
        for (const EmojiCategory& c : emojiCategories()) list += c.emoji;
        return list;
    }();
    return all;
}

const EmojiInfo* emojiByName(const QString& name) {
    for (const EmojiInfo& e : allEmoji()) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

QList<EmojiInfo> searchEmoji(const QString& query) {
    constexpr qsizetype limit = 60;
    const QString q = lower(trimWhite(query));
    QList<EmojiInfo> found;
    if (q.isEmpty()) return found;
    for (const EmojiInfo& e : allEmoji()) {
        if (e.name.contains(q) || e.keywords.contains(q)) {
            found.append(e);
            if (found.size() == limit) break;
        }
    }
    return found;
}

}  // namespace zendrel
