/*
 * Checks the call invite helpers as plain functions over text and lists: building an invite,
 * parsing one back, normalising a group of ids, counting who is in a room and finding the live
 * call of a conversation. The small builders at the top produce server-style HTML and room
 * records, which the data tables and the conversation tests share. Most tests are table driven,
 * with a data slot supplying inputs and expected results. The last ones compare the stateful
 * finder with the stateless search, and also count how many messages the finder reads.
 */
#include "config.h"
#include "data/models.h"
#include "support/test_main.h"
#include "voice/call_links.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace test_call_links {

using namespace zendrel;

namespace {

// The chat server's rendering of the parts of an invite.
QString emoji(const QString& hex, const QString& name) {
    // The three-argument arg() fills all places in one pass, so a percent sign inside a value is
    // not expanded again. The name is copied first because replace() changes its string:
    // telephone_receiver gives the title "telephone receiver" but the text ":telephone_receiver:".
    return QStringLiteral(
               "<span aria-label=\"%2\" class=\"emoji emoji-%1\" role=\"img\" title=\"%2\">"
               ":%3:</span>")
        .arg(hex, QString(name).replace(u'_', u' '), name);
}
QString phone() {
    return emoji(QStringLiteral("1f4de"), QStringLiteral("telephone_receiver"));
}
QString anchor(const QString& href, const QString& text) {
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(href, text);
}
// The fixtures take their address from callUrl, whose exact form linksAndMarkdown checks on its
// own.
QString link(const QString& slug) {
    return callUrl(slug);
}
// The second argument is inserted as raw HTML right behind the link, so entities and emoji markup
// in it reach the parser unchanged.
QString invitation(const QString& slug, const QString& after = QString()) {
    return QStringLiteral("<p>") + phone() + u' ' + anchor(link(slug), "Join voice call") + after +
           QStringLiteral("</p>");
}

// Works for both room types because they share these three field names. An empty live count means
// that none is known, which the tests keep apart from a count of 0.
template <class Room>
Room room(const QString& id, qint64 presence, std::optional<qint64> live) {
    Room r;
    r.room = id;
    r.presenceCount = presence;
    r.liveCount = live;
    return r;
}
// These are pointers to the two instantiations. Their parameter types are fixed, so a call can
// pass {} for an unknown live count.
const auto voice = room<VoiceRoom>;
const auto adHocRoom = room<AdHocRoom>;

}  // namespace

// Qt Test runs a slot named X_data once to fill the table, then X once for each row. A failed
// QVERIFY or QCOMPARE returns from the slot, so the later lines of X may rely on the earlier
// checks.
class TestCallLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linksAndMarkdown_data() {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("markdown");
        // The note read back has its own column because parsing strips closing punctuation:
        // "ranked tonight?" is sent with its question mark and comes back as "ranked tonight".
        QTest::addColumn<QString>("parsed");
        const QString base = QStringLiteral("📞 [Join voice call](https://") + voiceHost +
                             QStringLiteral("/call-0a1b2c3d)");
        QTest::newRow("no note") << QString() << base << QString();
        // The ideographic space U+3000 counts as white space too, so this note adds no dash to the
        // link.
        QTest::newRow("blank note") << QStringLiteral(" \t\u3000 ") << base << QString();
        QTest::newRow("trimmed note")
            << QStringLiteral("  ranked tonight?\n") << base + QStringLiteral(" — ranked tonight?")
            << QStringLiteral("ranked tonight");
    }
    void linksAndMarkdown() {
        QFETCH(QString, note);
        QFETCH(QString, markdown);
        QFETCH(QString, parsed);
        QCOMPARE(callUrl("call-0a1b2c3d"),
                 QStringLiteral("https://") + voiceHost + "/call-0a1b2c3d");
        QCOMPARE(callInviteMarkdown("call-0a1b2c3d", note), markdown);
        // What we send reads back as the same room and note.
        const auto invite = parseCallInvite(markdown);
        // Must come before the two comparisons, which dereference the optional.
        QVERIFY(invite);
        QCOMPARE(invite->slug, QStringLiteral("call-0a1b2c3d"));
        QCOMPARE(invite->note, parsed);
    }

    // With 32 random bits, 200 draws form 19,900 pairs, so even one collision has a chance of
    // roughly 5 in a million. The size check still lets one through: one duplicate leaves 199
    // distinct slugs, two leave 198 and fail.
    void randomSlugs() {
        static const QRegularExpression form(QStringLiteral("^call-[0-9a-f]{8}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString slug = randomCallSlug();
            QVERIFY2(form.match(slug).hasMatch(), qPrintable(slug));
            seen.insert(slug);
        }
        // 32 random bits: 200 draws colliding would point at a broken source.
        QVERIFY(seen.size() >= 199);
    }

    void parse_data() {
        QTest::addColumn<QString>("content");
        // An empty optional stands for text that is no invite. Each value streamed into a row must
        // have exactly the column's type, hence the explicitly typed optionals in the rows below.
        QTest::addColumn<std::optional<QString>>("slug");
        QTest::addColumn<QString>("note");
        const QString host = voiceHost;
        const std::optional<QString> none;
        const std::optional<QString> room = QStringLiteral("call-0a1b2c3d");

        QTest::newRow("empty") << QString() << none << QString();
        // The telephone sign alone does not make an invite; a link to the voice host is needed.
        QTest::newRow("no link") << QStringLiteral("<p>call me 📞</p>") << none << QString();
        QTest::newRow("as the server renders it") << invitation(*room) << room << QString();
        QTest::newRow("plain telephone and anchor")
            << QStringLiteral("<p>📞 ") + anchor(link(*room), "Join voice call") + "</p>" << room
            << QString();
        // Entities are decoded and the emoji markup comes back as the character itself, not as its
        // :name: text.
        QTest::newRow("note with entities and emoji")
            << invitation(*room, QStringLiteral(" — snacks &amp; drinks &lt;3 ") +
                                     emoji("1f3ae", "video_game"))
            << room << QStringLiteral("snacks & drinks <3 🎮");
        QTest::newRow("question mark dropped, inner punctuation kept")
            << invitation(*room, QStringLiteral(" — Tonight: ranked, then casual?")) << room
            << QStringLiteral("Tonight: ranked, then casual");
        // Dashes, colons and exclamation marks are stripped from both ends, in any mix with
        // spaces, until "GG" is left.
        QTest::newRow("dashes and colons around")
            << invitation(*room, QStringLiteral(" – :: GG!! —")) << room << QStringLiteral("GG");
        // The run of U+3000 and U+2003 between the words shrinks to one ordinary space.
        QTest::newRow("nbsp and unicode white space")
            << invitation(*room, QStringLiteral("&nbsp;—&nbsp;one\u3000\u2003two")) << room
            << QStringLiteral("one two");
        // The label is recognised in any letter case but removed only once, so the same words
        // later in the text survive as the note. The bare address shows that no anchor is needed.
        QTest::newRow("words in capitals, only the first time")
            << QStringLiteral("📞 JOIN VOICE CALL https://") + host +
                   QStringLiteral("/call-0a1b2c3d — join voice call later")
            << room << QStringLiteral("join voice call later");
        // Only the standard label is dropped. Other link text, here "come", belongs to the note,
        // and blanks inside the parentheses do not hide the address.
        QTest::newRow("markdown link keeps its label")
            << QStringLiteral("[come]( https://%1/call-0a1b2c3d ) now").arg(host) << room
            << QStringLiteral("come now");
        QTest::newRow("two links: the first decides")
            << QStringLiteral("<p>%1 and %2</p>")
                   .arg(anchor(link("call-11111111"), "this"),
                        anchor(link("call-22222222"), "that"))
            << std::optional<QString>(QStringLiteral("call-11111111"))
            << QStringLiteral("this and that");
        // Regular expressions refuse broken UTF-16 outright; the invite must still be seen.
        QTest::newRow("lone surrogate in the text")
            << invitation(*room, QStringLiteral(" — gg ") + QChar(0xDC00)) << room
            << QStringLiteral("gg \uFFFD");
        // The slug need not have the call- form: capitals, digits, underscores and hyphens are
        // accepted, and so is http.
        QTest::newRow("plain http")
            << QStringLiteral("http://%1/Room_7-x").arg(host)
            << std::optional<QString>(QStringLiteral("Room_7-x")) << QString();
        // The rest of the path, /abc, goes away with the link, while the query stays behind in the
        // note.
        QTest::newRow("other path: its first segment")
            << QStringLiteral("see https://%1/rooms/abc?x=1 here").arg(host)
            << std::optional<QString>(QStringLiteral("rooms")) << QStringLiteral("see ?x=1 here");
        // Without a path segment there is no room to name, with or without the closing slash.
        QTest::newRow("host alone")
            << QStringLiteral("https://%1/ and https://%1").arg(host) << none << QString();
        QTest::newRow("longer host")
            << QStringLiteral("https://%1.example.com/call-0a1b2c3d").arg(host) << none
            << QString();
        // Each dot of the host becomes an x here, which a pattern with unescaped dots would still
        // match.
        QTest::newRow("dots are dots")
            << QStringLiteral("https://%1/call-0a1b2c3d").arg(QString(host).replace(u'.', u'x'))
            << none << QString();
        QTest::newRow("host as a suffix")
            << QStringLiteral("https://my%1/call-0a1b2c3d").arg(host) << none << QString();
        // Before an @ the voice host is merely a user name and the real host is example.com, so
        // this is no invite.
        QTest::newRow("host as user name")
            << QStringLiteral("https://%1@example.com/call-0a1b2c3d").arg(host) << none
            << QString();
    }
    void parse() {
        QFETCH(QString, content);
        QFETCH(std::optional<QString>, slug);
        QFETCH(QString, note);
        const auto invite = parseCallInvite(content);
        QCOMPARE(invite.has_value(), slug.has_value());
        // Rows without an invite end here, so their note column is never compared.
        if (!invite) return;
        QCOMPARE(invite->slug, *slug);
        QCOMPARE(invite->note, note);
    }

    void groups_data() {
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<qint64>("me");
        QTest::addColumn<QList<qint64>>("group");
        // Traced: the second 5 is a duplicate, 0 and -2 are not positive, and 7 is the caller,
        // which leaves 3 and 5 in ascending order.
        QTest::newRow("sorted, distinct, positive, not me")
            << QList<qint64>{5, 3, 5, 0, -2, 7} << qint64(7) << QList<qint64>{3, 5};
        QTest::newRow("only me") << QList<qint64>{7, 7} << qint64(7) << QList<qint64>{};
        QTest::newRow("empty") << QList<qint64>{} << qint64(7) << QList<qint64>{};
        // 9,000,000,000 does not fit in 32 bits, so narrowing an id anywhere on the way would
        // change the result.
        QTest::newRow("large ids") << QList<qint64>{9000000000LL, 12, 9000000000LL} << qint64(1)
                                   << QList<qint64>{12, 9000000000LL};
    }
    void groups() {
        QFETCH(QList<qint64>, ids);
        QFETCH(qint64, me);
        QFETCH(QList<qint64>, group);
        QCOMPARE(groupOf(ids, me), group);
    }

    void liveCounts_data() {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<qint64>("count");
        // A string literal streams into a QString column as it is, but the numbers need the qint64
        // cast to match theirs.
        QTest::newRow("live count decides") << "a" << qint64(2);
        QTest::newRow("zero live count is empty despite presence") << "b" << qint64(0);
        QTest::newRow("presence without live count") << "c" << qint64(4);
        QTest::newRow("voice room before ad-hoc room") << "d" << qint64(1);
        QTest::newRow("first voice room of an id") << "e" << qint64(5);
        QTest::newRow("ad-hoc only") << "call-0000000f" << qint64(3);
        QTest::newRow("letter case differs") << "A" << qint64(0);
        QTest::newRow("unknown") << "zzz" << qint64(0);
    }
    void liveCounts() {
        QFETCH(QString, slug);
        QFETCH(qint64, count);
        // Arguments are id, presence and live count. Room d is in both lists with different
        // numbers, 1 here and 8 below, and e is here twice with 5 and 6, so the count returned
        // reveals which entry was used.
        const QList<VoiceRoom> rooms{voice("a", 9, 2),  voice("b", 3, 0),  voice("c", 4, {}),
                                     voice("d", 1, {}), voice("e", 5, {}), voice("e", 6, {})};
        const QList<AdHocRoom> adHoc{adHocRoom("d", 8, 8), adHocRoom("call-0000000f", 0, 3)};
        QCOMPARE(liveIn(slug, rooms, adHoc), count);
    }

    void liveCall_data() {
        QTest::addColumn<QStringList>("slugs");  // invites oldest first; "-" for other messages
        QTest::addColumn<std::optional<QString>>("skip");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("slug");
        const std::optional<QString> none;
        QTest::newRow("nothing") << QStringList{} << none << qint64(0) << QString();
        QTest::newRow("no invites") << QStringList{"-", "-"} << none << qint64(0) << QString();
        QTest::newRow("newest live")
            << QStringList{"live2", "live1"} << none << qint64(1) << "live1";
        // The search goes from the newest message back, passing over plain messages and rooms with
        // nobody in them until it meets a live one.
        QTest::newRow("newest empty, older live")
            << QStringList{"live2", "-", "empty"} << none << qint64(2) << "live2";
        QTest::newRow("a room is looked at once")
            << QStringList{"live2", "empty", "-", "empty"} << none << qint64(2) << "live2";
        // Skipping a room does not end the search: live1 is passed over and the older live2 is
        // found.
        QTest::newRow("skipped room") << QStringList{"live2", "live1"}
                                      << std::optional<QString>("live1") << qint64(2) << "live2";
        QTest::newRow("only the skipped room is live")
            << QStringList{"empty", "live1"} << std::optional<QString>("live1") << qint64(0)
            << QString();
        QTest::newRow("live count 0 over presence")
            << QStringList{"quiet"} << none << qint64(0) << QString();
        QTest::newRow("ad-hoc room")
            << QStringList{"call-0000abcd"} << none << qint64(3) << "call-0000abcd";
    }
    void liveCall() {
        QFETCH(QStringList, slugs);
        QFETCH(std::optional<QString>, skip);
        QFETCH(qint64, count);
        QFETCH(QString, slug);
        // live1 is live by its live count alone and live2 by presence alone. In quiet, the live
        // count of 0 overrules a presence of 3.
        const QList<VoiceRoom> rooms{voice("live1", 0, 1), voice("live2", 2, {}),
                                     voice("empty", 0, {}), voice("quiet", 3, 0)};
        const QList<AdHocRoom> adHoc{adHocRoom("call-0000abcd", 1, 3)};
        QList<Message> messages;
        for (const QString& s : slugs) {
            Message m;
            // Ids rise from 1 in list order, so the last message is the newest.
            m.id = messages.size() + 1;
            m.content = s == u"-" ? QStringLiteral("<p>hello</p>") : invitation(s);
            messages.append(m);
        }
        // The finder answers as liveCallIn does, asked once or again.
        LiveCallFinder finder;
        // The elements of a braced list are evaluated from left to right, so the first find()
        // meets a fresh finder and the second one meets whatever the first has remembered.
        for (const auto& live :
             {liveCallIn(messages, rooms, adHoc, skip), finder.find(messages, rooms, adHoc, skip),
              finder.find(messages, rooms, adHoc, skip)}) {
            // An empty slug in the row means that no live call is expected.
            QCOMPARE(live.has_value(), !slug.isEmpty());
            if (live) {
                QCOMPARE(live->count, count);
                QCOMPARE(live->slug, slug);
            }
        }
    }

    // Asked again after a change, the finder reads only the messages the change
    // brought and answers for the conversation as it is now.
    void finderFollowsChanges() {
        const QList<VoiceRoom> rooms{voice("live1", 0, 1), voice("live2", 2, {})};
        const auto said = [](qint64 id, const QString& content) {
            Message m;
            m.id = id;
            m.content = content;
            return m;
        };
        QList<Message> messages;
        // Ids start at 100 to leave room below for the older page that a later step puts in front.
        for (qint64 id = 100; id < 400; ++id)
            messages.append(said(id, QStringLiteral("<p>message %1</p>").arg(id)));
        LiveCallFinder finder;
        QVERIFY(!finder.find(messages, rooms, {}));
        // With no invite to stop at, the first search has to read all 300 messages.
        QCOMPARE(finder.reads(), 300);
        struct Step {
            const char* name;
            std::function<void(QList<Message>&)> change;
            qint64 reads;  // messages read for it
            QString slug;  // the live call after it; empty for none
        };
        // The steps build on each other: each changes the list the previous one left and asks the
        // same finder, so their order and the read counts belong together.
        const QList<Step> steps{
            {"nothing", [](QList<Message>&) {}, 0, {}},
            {"a new invite", [&](QList<Message>& l) { l.append(said(400, invitation("live1"))); },
             1, "live1"},
            {"an older page with a newer room's invite below it",
             [&](QList<Message>& l) {
                 // The page holds ids 50 to 99, with the invite to live2 at 60. Nothing of it is
                 // read yet, because the search stops at message 400, which is newer and still
                 // live.
                 QList<Message> page;
                 for (qint64 id = 50; id < 100; ++id)
                     page.append(said(id, id == 60 ? invitation("live2")
                                                   : QStringLiteral("<p>old %1</p>").arg(id)));
                 l = page + l;
             },
             0, "live1"},
            {"the newest invite edited away",
             [&](QList<Message>& l) { l.last().content = QStringLiteral("<p>never mind</p>"); },
             // It, and the page down to the older room's invite.
             41, "live2"},
            {"an old message edited into an invite",
             [&](QList<Message>& l) { l[200].content = invitation("live1"); }, 1, "live1"},
            {"the same messages fetched again",
             [&](QList<Message>& l) {
                 QList<Message> again;
                 // Building each string from its characters gives it a buffer of its own. Zero
                 // reads therefore requires that equal text counts as unchanged even when it no
                 // longer shares storage with the earlier copy.
                 for (const Message& m : std::as_const(l))
                     again.append(said(m.id, QString(m.content.constData(), m.content.size())));
                 l = again;
             },
             0, "live1"},
        };
        for (const Step& step : steps) {
            // reads() is a running total, so each step is judged by the difference from this
            // value.
            const qint64 before = finder.reads();
            step.change(messages);
            const std::optional<LiveCall> live = finder.find(messages, rooms, {});
            // The stateless search over the whole list is the reference; the expected slug below
            // guards against both being wrong in the same way.
            QVERIFY2(live == liveCallIn(messages, rooms, {}), step.name);
            // Passes when exactly one holds: a call was found, or the step expects none.
            QVERIFY2(live.has_value() != step.slug.isEmpty(), step.name);
            if (live) QVERIFY2(live->slug == step.slug, step.name);
            QVERIFY2(
                finder.reads() - before == step.reads,
                qPrintable(
                    QStringLiteral("%1: read %2").arg(step.name).arg(finder.reads() - before)));
        }
    }
};

// The test class is defined in a source file, so the moc output included at the end is needed for
// its slots to be found and run.
ZENDREL_TEST_GUILESS_MAIN(TestCallLinks)

}  // namespace test_call_links

#include "test_call_links.moc"
