#pragma once

#include <QList>
#include <QString>

namespace zendrel {

// One emoji of the built-in table. name and code are what reactions send as
// "emoji_name" and "emoji_code", so they follow the chat server's names.
struct EmojiInfo {
    QString name;      // lower case with "_"
    QString code;      // lower-case hex code points joined by "-"
    QString keywords;  // search words separated by single blanks
    // The organisation's own emoji are "realm_emoji", their id as the code and
    // a picture (maybe relative to the chat server) in place of characters.
    QString type = QStringLiteral("unicode_emoji");
    QString pictureUrl;

    // The emoji itself, made of the code points.
    QString char_() const;
};

// One tab of the picker.
struct EmojiCategory {
    QString key;
    QString label;
    QString icon;
    QList<EmojiInfo> emoji;
};

const QList<EmojiCategory>& emojiCategories();
// Every entry, in category and then table order; built once.
const QList<EmojiInfo>& allEmoji();
// The first entry with exactly that name, or null.
const EmojiInfo* emojiByName(const QString& name);
// Entries whose name or keywords contain the trimmed, lower-cased query; at most 60.
QList<EmojiInfo> searchEmoji(const QString& query);

}  // namespace zendrel
