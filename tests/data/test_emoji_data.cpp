#include "data/emoji_data.h"
#include "support/test_main.h"

#include <QSet>
#include <QTest>

namespace test_emoji_data {

using namespace zendrel;

class TestEmojiData : public QObject {
    Q_OBJECT

    static QStringList names(const QList<EmojiInfo>& list) {
        QStringList out;
        for (const EmojiInfo& e : list) out << e.name;
        return out;
    }

private Q_SLOTS:
    void tableShape() {
        const QList<int> counts = {69, 27, 28, 47, 42, 30, 42, 39};
        QCOMPARE(emojiCategories().size(), counts.size());
        for (int i = 0; i < counts.size(); ++i)
            QCOMPARE(emojiCategories()[i].emoji.size(), counts[i]);
        QCOMPARE(allEmoji().size(), 324);
        QCOMPARE(allEmoji().first().name, QStringLiteral("grinning"));
        QCOMPARE(emojiCategories()[2].label, QStringLiteral("Hearts & Emotion"));
        for (const EmojiCategory& c : emojiCategories()) {
            QSet<QString> seen;
            for (const EmojiInfo& e : c.emoji) {
                QVERIFY2(!seen.contains(e.name), qPrintable(e.name));
                seen.insert(e.name);
                QVERIFY2(!e.char_().isEmpty(), qPrintable(e.name));
            }
        }
    }

    void byName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");  // empty: none
        QTest::newRow("100 is the hearts entry") << "100"
                                                 << "1f4af";
        QTest::newRow("case-sensitive") << "Smile"
                                        << "";
        QTest::newRow("check") << "check"
                               << "2705";
        QTest::newRow("white_check_mark") << "white_check_mark"
                                          << "2714";
        QTest::newRow("target") << "dart"
                                << "1f3af";
    }
    void byName() {
        QFETCH(QString, name);
        QFETCH(QString, code);
        const EmojiInfo* e = emojiByName(name);
        QCOMPARE(e ? e->code : QString(), code);
        if (name == QLatin1String("100")) QCOMPARE(e, &allEmoji()[69 + 27 + 16]);
    }

    void chars() {
        QCOMPARE(emojiByName(QStringLiteral("red_heart"))->char_(), QString(QChar(0x2764)));
        QCOMPARE(emojiCategories()[2].icon, QString::fromUtf16(u"\u2764\ufe0f"));
        QCOMPARE(emojiByName(QStringLiteral("grinning"))->char_(),
                 QString::fromUtf16(u"\U0001F600"));
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");  // first names, in order
        QTest::addColumn<int>("count");
        QTest::newRow("padded capitals")
            << " SMILE " << QStringList{"grinning", "smiley", "smile", "sweat_smile"} << 4;
        QTest::newRow("+1 by keyword") << "+1" << QStringList{"thumbs_up"} << 1;
        QTest::newRow("only blanks") << "  " << QStringList{} << 0;
        QTest::newRow("empty") << "" << QStringList{} << 0;
        QTest::newRow("unicode blank trimmed")
            << QString::fromUtf16(u"\u3000+1\u00a0") << QStringList{"thumbs_up"} << 1;
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QFETCH(int, count);
        const QStringList got = names(searchEmoji(query));
        QCOMPARE(got.size(), count);
        QCOMPARE(got.mid(0, expected.size()), expected);
    }

    void searchStopsAt60() {
        const QList<EmojiInfo> got = searchEmoji(QStringLiteral("a"));
        QCOMPARE(got.size(), 60);
        QCOMPARE(got.last().name, QStringLiteral("pray"));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestEmojiData)

}  // namespace test_emoji_data

#include "test_emoji_data.moc"
