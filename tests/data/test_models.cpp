#include "data/errors.h"
#include "data/models.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

namespace test_models {

using namespace zendrel;

namespace {

// One JSON value from its text; "undefined" for a missing key.
QJsonValue js(const char* text) {
    if (QByteArray(text) == "undefined") return QJsonValue::Undefined;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    return doc.array().at(0);
}

QJsonObject obj(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

using Ids = QList<qint64>;

}  // namespace

class TestModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readers_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("asInt");
        QTest::addColumn<std::optional<qint64>>("asI");
        QTest::addColumn<double>("asN");
        QTest::addColumn<QString>("asStr");
        using O = std::optional<qint64>;
        QTest::newRow("integer") << "7" << 7LL << O(7) << 7.0 << "7";
        QTest::newRow("fraction truncates") << "7.9" << 7LL << O(7) << 7.9 << "7.9";
        QTest::newRow("negative fraction toward zero") << "-7.9" << -7LL << O(-7) << -7.9 << "-7.9";
        QTest::newRow("text of an integer") << "\"7\"" << 7LL << O(7) << 7.0 << "7";
        QTest::newRow("signed text") << "\"+12\"" << 12LL << O(12) << 12.0 << "+12";
        QTest::newRow("text of a fraction") << "\"7.5\"" << 0LL << O() << 7.5 << "7.5";
        QTest::newRow("other text") << "\"x\"" << 0LL << O() << 0.0 << "x";
        QTest::newRow("empty text") << "\"\"" << 0LL << O() << 0.0 << "";
        QTest::newRow("null") << "null" << 0LL << O() << 0.0 << "";
        QTest::newRow("missing") << "undefined" << 0LL << O() << 0.0 << "";
        QTest::newRow("true") << "true" << 0LL << O() << 0.0 << "true";
        QTest::newRow("object") << "{\"a\":1}" << 0LL << O() << 0.0 << "{\"a\":1}";
        QTest::newRow("big id exact")
            << "9007199254740993" << 9007199254740993LL << O(9007199254740993LL)
            << 9007199254740992.0 << "9007199254740993";
        QTest::newRow("text beyond 64 bits")
            << "\"99999999999999999999\"" << 0LL << O() << 1e20 << "99999999999999999999";
    }
    void readers() {
        QFETCH(QString, json);
        const QJsonValue v = js(json.toUtf8().constData());
        QTEST(_int(v), "asInt");
        QTEST(_i(v), "asI");
        QTEST(_n(v), "asN");
        QTEST(_str(v), "asStr");
    }

    void textFormWritesValues() {
        QCOMPARE(textForm(js("5")), QStringLiteral("5"));
        QCOMPARE(textForm(js("2.5")), QStringLiteral("2.5"));
        QCOMPARE(textForm(js("true")), QStringLiteral("true"));
        QCOMPARE(textForm(js("null")), QStringLiteral("null"));
        QCOMPARE(textForm(js("\"a b\"")), QStringLiteral("a b"));
    }

    void mapAndListReaders() {
        QCOMPARE(_m(js("{\"a\":1}")).value("a").toInt(), 1);
        QVERIFY(_m(js("[1]")).isEmpty());
        QVERIFY(_m(js("undefined")).isEmpty());
        QCOMPARE(_l(js("[1,2]")).size(), 2);
        QVERIFY(_l(js("{\"a\":1}")).isEmpty());
        QVERIFY(_l(js("\"[1]\"")).isEmpty());
        QVERIFY(flag(js("true")));
        QVERIFY(!flag(js("\"true\"")));
        QVERIFY(!flag(js("1")));
        QVERIFY(!flag(js("undefined")));
    }

    void hexColor_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<std::optional<quint32>>("expected");
        using O = std::optional<quint32>;
        QTest::newRow("with #") << "\"#3dffa0\"" << O(0xFF3DFFA0u);
        QTest::newRow("upper case without #") << "\"3DFFA0\"" << O(0xFF3DFFA0u);
        QTest::newRow("black stays opaque") << "\"#000000\"" << O(0xFF000000u);
        QTest::newRow("three digits") << "\"#fff\"" << O();
        QTest::newRow("eight digits") << "\"#ff3dffa0\"" << O();
        QTest::newRow("empty") << "\"\"" << O();
        QTest::newRow("null") << "null" << O();
        QTest::newRow("missing") << "undefined" << O();
        QTest::newRow("not hex") << "\"#3dffag\"" << O();
        QTest::newRow("signed") << "\"-3dffa\"" << O();
        QTest::newRow("number of six digits") << "123456" << O(0xFF123456u);
    }
    void hexColor() {
        QFETCH(QString, json);
        QTEST(zendrel::hexColor(js(json.toUtf8().constData())), "expected");
    }

    void requiredReadersRefuseOtherKinds() {
        QCOMPARE(requiredInt(js("4.7"), "n"), 4);
        QVERIFY_THROWS_EXCEPTION(FormatError, requiredInt(js("\"4\""), "n"));
        QVERIFY_THROWS_EXCEPTION(FormatError, requiredInt(js("undefined"), "n"));
        QVERIFY_THROWS_EXCEPTION(FormatError, requiredList(js("null"), "l"));
        QVERIFY_THROWS_EXCEPTION(FormatError, requiredText(js("3"), "t"));
        QVERIFY_THROWS_EXCEPTION(FormatError, requiredIntList(js("[1,\"2\"]"), "l"));
        QCOMPARE(optionalInt(js("null"), "o"), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(FormatError, optionalInt(js("\"3\""), "o"));
    }

    void streamMessageReadsLeniently() {
        const Message m = Message::fromJson(obj(R"({
            "id": 101, "sender_id": "5", "sender_full_name": "Ana", "sender_email": "ana@x",
            "avatar_url": null, "timestamp": 1767225600.9, "content": "<p>hi</p>",
            "type": "stream", "stream_id": 12, "topic": "Raid Night",
            "display_recipient": "general",
            "reactions": [{"user_id": 4, "emoji_name": "+1", "emoji_code": "1f44d",
                           "reaction_type": "unicode_emoji"}, "junk",
                          {"user": {"id": 6}, "emoji_name": "heart"}]
        })"));
        QCOMPARE(m.id, 101);
        QCOMPARE(m.senderId, 5);
        QCOMPARE(m.senderName, QStringLiteral("Ana"));
        QCOMPARE(m.avatarUrl, std::nullopt);
        QCOMPARE(m.timestamp, 1767225600);
        QVERIFY(!m.isDm);
        QCOMPARE(m.topic, QStringLiteral("Raid Night"));
        QVERIFY(m.flags.isEmpty());
        QVERIFY(m.dmIds.isEmpty());
        QCOMPARE(m.reactions.size(), 2);
        QCOMPARE(m.reactions[1], (Reaction{6, "heart", "", ""}));
        QCOMPARE(m.lastEdit, std::nullopt);

        const Narrow n = m.narrowFor(5, {{12, QStringLiteral("general")}});
        QVERIFY(n.isChannel());
        QCOMPARE(n.channel()->streamName, QStringLiteral("general"));
        QCOMPARE(n.key(), QStringLiteral("s:12:raid night"));
        QCOMPARE(m.narrowFor(5, {}).channel()->streamName, QString());
        // Ids at the ends of their range, as lenient readers can hand them over.
        QCOMPARE((ChannelNarrow{0, {}, QStringLiteral("T")}.key()), QStringLiteral("s:0:t"));
        QCOMPARE((ChannelNarrow{std::numeric_limits<qint64>::min(), {}, {}}.key()),
                 QStringLiteral("s:-9223372036854775808:"));
        QCOMPARE(dmKey({-1, std::numeric_limits<qint64>::max()}),
                 QStringLiteral("d:-1,9223372036854775807"));
    }

    void subjectWinsOverTopic() {
        const Message m =
            Message::fromJson(obj(R"({"subject": "A", "topic": "B", "type": "stream"})"));
        QCOMPARE(m.topic, QStringLiteral("A"));
    }

    void directMessageLeavesMeOutOfItsNarrow() {
        const Message m = Message::fromJson(obj(R"({
            "id": 7, "type": "private", "flags": ["read", "mentioned", null],
            "display_recipient": [{"id": 9, "full_name": "C"}, {"id": 1, "full_name": "Me"},
                                  {"id": 3, "full_name": "B"}],
            "last_edit_timestamp": 1767225700
        })"));
        QVERIFY(m.isDm);
        QCOMPARE(m.dmIds, (Ids{9, 1, 3}));
        QVERIFY(m.mentionsMe());
        QVERIFY(!m.starred());
        QVERIFY(m.flags.contains(QString()));
        QCOMPARE(m.lastEdit, 1767225700);
        const Narrow n = m.narrowFor(1, {});
        QVERIFY(n.isDm());
        QCOMPARE(n.dm()->userIds(), (Ids{3, 9}));
        QCOMPARE(n.key(), QStringLiteral("d:3,9"));

        // A note to oneself: the empty narrow.
        const Message note =
            Message::fromJson(obj(R"({"type": "direct", "display_recipient": [{"id": 1}]})"));
        QCOMPARE(note.narrowFor(1, {}).key(), QStringLiteral("d:"));
    }

    void flagsAndReactionsMustBeLists_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("fails");
        QTest::newRow("flags text") << R"({"flags": "read"})" << true;
        QTest::newRow("flags object") << R"({"flags": {}})" << true;
        QTest::newRow("flags null") << R"({"flags": null})" << false;
        QTest::newRow("reactions text") << R"({"reactions": "x"})" << true;
        QTest::newRow("reactions null") << R"({"reactions": null})" << false;
        QTest::newRow("wildcard mention")
            << R"({"flags": ["wildcard_mentioned", "starred"]})" << false;
    }
    void flagsAndReactionsMustBeLists() {
        QFETCH(QString, json);
        QFETCH(bool, fails);
        const QJsonObject o = obj(json.toUtf8().constData());
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(FormatError, Message::fromJson(o));
        } else {
            const Message m = Message::fromJson(o);
            QCOMPARE(m.mentionsMe(), m.flags.contains("wildcard_mentioned"));
            QCOMPARE(m.starred(), m.flags.contains("starred"));
        }
    }

    void narrowsCompareByKey() {
        const ChannelNarrow a{5, QStringLiteral("general"), QStringLiteral("Hello")};
        const ChannelNarrow b{5, QString(), QStringLiteral("HELLO")};
        const ChannelNarrow c{6, QStringLiteral("general"), QStringLiteral("Hello")};
        QVERIFY(a == b);
        QVERIFY(!(a == c));
        QCOMPARE(qHash(Narrow(a)), qHash(Narrow(b)));
        QVERIFY(Narrow(a) == Narrow(b));
        // Unicode lower case, not only ASCII.
        QCOMPARE((ChannelNarrow{1, {}, QStringLiteral("ÜBER Straße")}.key()),
                 QStringLiteral("s:1:über straße"));

        const DmNarrow d(Ids{9, 3, 9});
        QCOMPARE(d.userIds(), (Ids{3, 9}));
        QCOMPARE(d.key(), QStringLiteral("d:3,9"));
        QCOMPARE(DmNarrow().key(), QStringLiteral("d:"));
        QVERIFY(Narrow(d) == Narrow(DmNarrow(Ids{3, 9})));
        // A channel and a conversation never compare equal.
        QVERIFY(!(Narrow(DmNarrow()) == Narrow(ChannelNarrow{})));

        QSet<Narrow> set{Narrow(a), Narrow(b), Narrow(d)};
        QCOMPARE(set.size(), 2);
    }

    // One group per emoji as the server tells them apart, by type and code:
    // the organisation's "+1" is not the built-in one, and one emoji under
    // two names (an older name) is one group.
    void groupReactionsKeepsFirstSeenOrder() {
        const QList<Reaction> reactions{
            {4, "+1", "1f44d", "unicode_emoji"},   {4, "+1", "other", "realm_emoji"},
            {5, "heart", "2764", "unicode_emoji"}, {6, "thumbs_up", "1f44d", "unicode_emoji"},
            {7, "+1", "other", "realm_emoji"},
        };
        const QList<ReactionGroup> groups = groupReactions(reactions);
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups[0], (ReactionGroup{"+1", "1f44d", "unicode_emoji", {4, 6}}));
        QCOMPARE(groups[1], (ReactionGroup{"+1", "other", "realm_emoji", {4, 7}}));
        QCOMPARE(groups[2], (ReactionGroup{"heart", "2764", "unicode_emoji", {5}}));
        QVERIFY(groupReactions({}).isEmpty());
    }

    void meTakesTheHighestRole_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("role");
        QTest::newRow("owner and admin")
            << R"({"is_owner": true, "is_admin": true})" << int(PostRole::owner);
        QTest::newRow("admin") << R"({"is_admin": true, "is_moderator": true})"
                               << int(PostRole::admin);
        QTest::newRow("moderator") << R"({"is_moderator": true})" << int(PostRole::moderator);
        QTest::newRow("flag as text") << R"({"is_admin": "true"})" << int(PostRole::everyone);
        QTest::newRow("nothing") << R"({})" << int(PostRole::everyone);
    }
    void meTakesTheHighestRole() {
        QFETCH(QString, json);
        QFETCH(int, role);
        QCOMPARE(int(Me::fromJson(obj(json.toUtf8().constData())).role), role);
    }

    void statusIsEmptyIgnoresTheEmojiCode() {
        QVERIFY((UserStatus{}.isEmpty()));
        QVERIFY((UserStatus{"", "", "1f600", false}.isEmpty()));
        QVERIFY(!(UserStatus{"", "", "", true}.isEmpty()));
        QVERIFY(!(UserStatus{"busy", "", "", false}.isEmpty()));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestModels)

}  // namespace test_models

#include "test_models.moc"
