// The play-together rules: state labels, times and distances in a fixed
// time zone on the test clock, places, filters, the banner's line, the
// details screen's action matrix, the form's body and its places field, the
// game request lines, and ids from the service kept to one path segment.
#include "data/errors.h"
#include "state/admin_state_fixture.h"
#include "support/test_main.h"
#include "ui/community/lfg_parts.h"
#include "ui/community/lfg_session.h"
#include "ui/community/lfg_tabs.h"

#include <QApplication>
#include <QDateTime>
#include <QTest>

#include <ctime>
#include <limits>

namespace test_lfg_parts {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Milliseconds, like the starts and the test clock. The constants are qint64 so that a sum such as
// 29 * minute + 40000 is qint64 too: a test row has to push the very type its column was added
// with, which is also why plain numbers in such rows are wrapped in qint64().
constexpr qint64 minute = 60000;
constexpr qint64 hour = 60 * minute;

// A local moment in the test's time zone.
qint64 local(int y, int mo, int d, int h, int mi, int s = 0) {
    // Qt reads the date and time in the zone of the process, so the result depends on initTestCase
    // having set TZ. Qt Test runs that slot before the data slots, so rows built with local() are
    // in Berlin time as well.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toMSecsSinceEpoch();
}

// Keeps the names in the order of the list. A QJsonObject can't show that order, since it holds
// its keys sorted, so formBody checks the order here and the values in an object.
QStringList keysOf(const QList<QPair<QString, QJsonValue>>& fields) {
    QStringList keys;
    for (const auto& f : fields) keys.append(f.first);
    return keys;
}

}  // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data fills a table,
// and the slot of the same name then runs once for each row, taking its columns with QFETCH. The
// expected result stands in the row, so a changed rule means a changed row. Tests that depend on
// the time make their own TestClock and pass its nowMs() on, so the date of the machine has no
// part in the result.
class TestLfgParts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Summer time in Berlin: every local time below is read in it.
        qputenv("TZ", "Europe/Berlin");
        // qputenv changes the environment alone; tzset makes the C library read it again, in case
        // a zone had already been taken from the old value.
        tzset();
    }

    // The colors are QRgb values with the alpha in the top byte, so each starts with FF for
    // opaque. They are held as uint because QRgb is an unsigned int.
    void stateLabels_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<uint>("color");
        QTest::newRow("recruiting") << "recruiting"
                                    << "Playing now" << 0xFF3DFFA0u;
        QTest::newRow("in progress") << "in_progress"
                                     << "Under way" << 0xFF3DFFA0u;
        QTest::newRow("soon") << "starting_soon"
                              << "Starting soon" << 0xFFD3B15Au;
        QTest::newRow("scheduled") << "scheduled"
                                   << "Planned" << 0xFF8AA194u;
        QTest::newRow("full") << "full"
                              << "Full" << 0xFFD3B15Au;
        QTest::newRow("cancelled") << "cancelled"
                                   << "Cancelled" << 0xFFE85A5Au;
        // No state at all and a state that isn't known both end as "Over". The next row differs
        // from a known state only in its capital letter, so the match has to be exact in case.
        QTest::newRow("empty") << ""
                               << "Over" << 0xFF4F6259u;
        QTest::newRow("unknown") << "Recruiting"
                                 << "Over" << 0xFF4F6259u;
    }
    void stateLabels() {
        QFETCH(QString, state);
        QFETCH(QString, label);
        QFETCH(uint, color);
        // The outer parentheses are needed: the commas inside the braces would otherwise split the
        // value into further macro arguments.
        QCOMPARE(lfgState(state), (LfgStateLook{label, QRgb(color)}));
    }

    // Times are rounded to the nearest unit, halves upward: 30 s gives 1 min, 90 min gives 2 h and
    // 36 h gives 2 days. Minutes are rounded before the unit is chosen, so 59 min 40 s becomes 60
    // and reads "in 1 h". The change to days is different: 35 h 59 min rounds to 36 and still
    // reads "in 36 h", while a true 36 h is told in days.
    void away_data() {
        QTest::addColumn<qint64>("ahead");
        QTest::addColumn<QString>("text");
        QTest::newRow("past") << -5 * hour << "now";
        QTest::newRow("20 s") << qint64(20000) << "now";
        QTest::newRow("30 s rounds up") << qint64(30000) << "in 1 min";
        QTest::newRow("29 min 40 s") << 29 * minute + 40000 << "in 30 min";
        QTest::newRow("59 min 29 s") << 59 * minute + 29000 << "in 59 min";
        QTest::newRow("59 min 40 s") << 59 * minute + 40000 << "in 1 h";
        QTest::newRow("90 min") << 90 * minute << "in 2 h";
        QTest::newRow("35 h 59 min") << 35 * hour + 59 * minute << "in 36 h";
        QTest::newRow("36 h") << 36 * hour << "in 2 days";
        QTest::newRow("5 days") << 5 * 24 * hour << "in 5 days";
    }
    void away() {
        QFETCH(qint64, ahead);
        QFETCH(QString, text);
        TestClock clock(local(2026, 6, 13, 17, 0));
        QCOMPARE(lfgAway(clock.nowMs() + ahead, clock.nowMs()), text);
    }

    // Starts as far off as a number holds: no difference of them overflows.
    void awayOfFarStarts_data() {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("text");
        // Taking the current time from the smallest qint64 would leave the range, which is
        // undefined for signed numbers, so a start in the past has to be recognised without that
        // subtraction.
        QTest::newRow("the earliest") << std::numeric_limits<qint64>::min() << "now";
        // The largest qint64 is about 106751991167.3 days after 1970 and the test's now about
        // 20617.6 days, which leaves 106751970549.7, rounded up to the number here. Adding half a
        // day for the rounding before dividing must not overflow either.
        QTest::newRow("the latest") << std::numeric_limits<qint64>::max() << "in 106751970550 days";
    }
    void awayOfFarStarts() {
        QFETCH(qint64, start);
        QFETCH(QString, text);
        TestClock clock(local(2026, 6, 13, 17, 0));
        QCOMPARE(lfgAway(start, clock.nowMs()), text);
    }

    void when_data() {
        QTest::addColumn<QJsonValue>("start");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("text");
        // This has to be the same moment as the clock in when() below, because the rows give their
        // starts relative to it.
        const qint64 now = local(2026, 6, 14, 17, 0);
        QTest::newRow("on now") << QJsonValue() << ""
                                << "Playing now";
        QTest::newRow("on now, weekly") << QJsonValue() << "weekly"
                                        << "Playing now";
        QTest::newRow("in 3 h weekly") << QJsonValue(now + 3 * hour) << "weekly"
                                       << "Sun 14 Jun, 20:00 · in 3 h · every week";
        // Less than half a minute ahead, the distance would be "now", and the line then leaves
        // that part out instead of adding it after the time.
        QTest::newRow("20 s ahead") << QJsonValue(now + 20000) << ""
                                    << "Sun 14 Jun, 17:00";
        // A start may come as digits in a string; it is read like the number.
        QTest::newRow("start as text") << QJsonValue(QString::number(now + 3 * hour)) << ""
                                       << "Sun 14 Jun, 20:00 · in 3 h";
        // The distance is 203 days, 17 h and 5 min, counting the hour gained when summer time
        // ends, and so rounds to 204 days. The line shows neither the year nor the monthly repeat;
        // of the repeats tried here, weekly alone is named.
        QTest::newRow("next year") << QJsonValue(local(2027, 1, 4, 9, 5)) << "monthly"
                                   << "Mon 4 Jan, 09:05 · in 204 days";
    }
    void when() {
        QFETCH(QJsonValue, start);
        QFETCH(QString, repeat);
        QFETCH(QString, text);
        TestClock clock(local(2026, 6, 14, 17, 0));
        QJsonObject e{{"repeat", repeat}};
        // A row without a start leaves the key out here, and the second check puts an explicit
        // null in its place. Both have to mean "Playing now", whatever the row's repeat is.
        if (!start.isNull()) e.insert("starts_at", start);
        QCOMPARE(lfgWhen(e, clock.nowMs()), text);
        e.insert("starts_at", QJsonValue());
        QCOMPARE(lfgWhen(e, clock.nowMs()), QStringLiteral("Playing now"));
    }

    // The day in each row is the date whose 20:00 is expected. Until 19:39 it is the same day;
    // from 19:40, twenty minutes before the hour, it is the next one, so the offered start is
    // never just about to pass.
    void tonight_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("day");
        QTest::newRow("19:39") << 19 << 39 << 14;
        QTest::newRow("19:40") << 19 << 40 << 15;
        QTest::newRow("morning") << 8 << 0 << 14;
        QTest::newRow("late") << 23 << 59 << 15;
    }
    void tonight() {
        // These locals hide the constants hour and minute of the namespace: here they are the time
        // of day, not lengths in milliseconds.
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, day);
        TestClock clock(local(2026, 6, 14, hour, minute));
        QCOMPARE(lfgTonight(clock.nowMs()), local(2026, 6, day, 20, 0));
    }

    // A capacity that is missing, zero or negative means no limit, and the line then counts who is
    // playing without "of". Nobody interested is left out rather than shown as zero, while a
    // missing number of players counts as 0.
    void places_data() {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("text");
        QTest::newRow("no capacity") << QJsonObject{{"players", 3}} << "3 playing";
        QTest::newRow("zero") << QJsonObject{{"players", 3}, {"capacity", 0}, {"interested", 0}}
                              << "3 playing";
        QTest::newRow("negative") << QJsonObject{{"players", 1}, {"capacity", -1}} << "1 playing";
        QTest::newRow("limit") << QJsonObject{{"players", 2}, {"capacity", 4}, {"interested", 1}}
                               << "2 of 4 players · 1 interested";
        QTest::newRow("nothing") << QJsonObject{} << "0 playing";
    }
    void places() {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, text);
        QCOMPARE(_places(entry), text);
    }

    // The state decides along with the start. With a start set, "starting_soon" is listed under
    // both now and planned, "in_progress" under now only, and an entry without a state under
    // planned only. A start of 5 is long past, yet nothing turns on that: the filter gets no
    // clock.
    void filters_data() {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QStringList>("shownBy");
        QTest::newRow("on now") << QJsonObject{{"state", "recruiting"}}
                                << QStringList{"all", "now"};
        QTest::newRow("soon") << QJsonObject{{"starts_at", 5}, {"state", "starting_soon"}}
                              << QStringList{"all", "now", "planned"};
        QTest::newRow("under way")
            << QJsonObject{{"starts_at", 5}, {"state", "in_progress"}} << QStringList{"all", "now"};
        // A start that is no number still counts as a start, so the session is planned and not
        // taken for one that is on now.
        QTest::newRow("start not a number")
            << QJsonObject{{"starts_at", "soon"}, {"state", "scheduled"}}
            << QStringList{"all", "planned"};
        QTest::newRow("event, interested")
            << QJsonObject{{"starts_at", QJsonValue()}, {"kind", "event"}, {"mine", "interested"}}
            << QStringList{"all", "now", "events", "mine"};
        // A null "mine" has to count like a missing one, or sessions the member has nothing to do
        // with would turn up under that filter.
        QTest::newRow("mine null") << QJsonObject{{"starts_at", 9}, {"mine", QJsonValue()}}
                                   << QStringList{"all", "planned"};
    }
    void filters() {
        QFETCH(QJsonObject, entry);
        QFETCH(QStringList, shownBy);
        QStringList shown;
        // Every filter is asked for each row, so a row also proves which filters leave the entry
        // out. The order of this list is the order the rows have to use, since lists compare by
        // position.
        for (const char* f : {"all", "now", "planned", "events", "mine"}) {
            if (lfgFilterShows(QLatin1String(f), entry)) shown.append(QLatin1String(f));
        }
        QCOMPARE(shown, shownBy);
    }

    // The member's own entry doesn't count as someone open to playing: alone it gives the same
    // line as an empty list, and beside another it leaves "1 person". Once there are sessions the
    // line leads with their number, and the second part goes when nobody else is open.
    void bannerLine_data() {
        QTest::addColumn<int>("sessions");
        QTest::addColumn<QList<bool>>("open");  // "mine" of each entry
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing") << 0 << QList<bool>{}
                                 << "Nothing on yet: start a session and it shows here.";
        QTest::newRow("only mine")
            << 0 << QList<bool>{true} << "Nothing on yet: start a session and it shows here.";
        QTest::newRow("one other")
            << 0 << QList<bool>{true, false} << "1 person is open to playing";
        QTest::newRow("two others")
            << 0 << QList<bool>{false, false} << "2 people are open to playing";
        QTest::newRow("a session")
            << 1 << QList<bool>{false} << "1 session open · 1 open to playing";
        QTest::newRow("sessions") << 3 << QList<bool>{true} << "3 sessions open";
    }
    void bannerLine() {
        QFETCH(int, sessions);
        QFETCH(QList<bool>, open);
        QFETCH(QString, line);
        AdminFixture f;
        for (int i = 0; i < sessions; ++i) f.state->lfgSessions.append(QJsonObject{{"id", i}});
        for (bool mine : open) {
            QJsonObject e{{"game", "Valorant"}};
            // Entries of others go in without the key rather than with false, so the count has to
            // treat a missing "mine" as someone else's.
            if (mine) e.insert("mine", true);
            f.state->lfgOpenToPlay.append(e);
        }
        QCOMPARE(lfgBannerLine(*f.state), line);
    }

    // The first row also shows that capitals and blanks at the end of the topic don't matter. Each
    // other row breaks just one condition, the stream, the topic, the load or the switch, and that
    // one is enough to hide the banner.
    void bannerShown_data() {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("off");
        QTest::addColumn<bool>("shown");
        QTest::newRow("the channel") << "zendrel-gaming-network"
                                     << "Looking-For-Group  " << true << false << true;
        QTest::newRow("other stream") << "brisko-industries"
                                      << "looking-for-group" << true << false << false;
        QTest::newRow("other topic") << "zendrel-gaming-network"
                                     << "general" << true << false << false;
        QTest::newRow("before the load") << "zendrel-gaming-network"
                                         << "looking-for-group" << false << false << false;
        QTest::newRow("switched off") << "zendrel-gaming-network"
                                      << "looking-for-group" << true << true << false;
    }
    void bannerShown() {
        QFETCH(QString, stream);
        QFETCH(QString, topic);
        QFETCH(bool, loaded);
        QFETCH(bool, off);
        QFETCH(bool, shown);
        AdminFixture f;
        f.state->lfgLoaded = loaded;
        f.state->lfgOff = off;
        QCOMPARE(lfgBannerShown(stream, topic, *f.state), shown);
    }

    // The details screen's actions for each standing, host or not, full or not.
    void detailActions_data() {
        // The member is user 1 in these rows, so a host with id 1 is the member and id 2 somebody
        // else. The list is compared in order, which makes the order of the buttons part of the
        // rule.
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("callRoom");
        QTest::addColumn<QStringList>("actions");  // key=label, "!" before a disabled one
        const QJsonObject room{{"name", "net-lounge"}, {"title", "Lounge"}};
        QTest::newRow("stranger, open")
            << QJsonObject{{"host", QJsonObject{{"id", 2}}}, {"state", "recruiting"}} << false << ""
            << QStringList{"lfg-join=I'm in", "lfg-interested=Interested",
                           "lfg-channel=Talk in the channel"};
        QTest::newRow("stranger, full")
            << QJsonObject{{"host", QJsonObject{{"id", 2}}},
                           {"state", "full"},
                           {"visibility", "public"}}
            << false << ""
            << QStringList{"lfg-interested=Interested", "lfg-channel=Talk in the channel",
                           "lfg-copy-link=Copy link"};
        // Being interested isn't enough for the voice room or for inviting: the entry names a
        // room, yet neither button appears until the member has joined.
        QTest::newRow("interested, open")
            << QJsonObject{{"host", QJsonObject{{"id", 2}}},
                           {"mine", "interested"},
                           {"state", "recruiting"},
                           {"voice_room", room}}
            << false << ""
            << QStringList{"lfg-join=I'm in", "lfg-leave=Leave", "lfg-channel=Talk in the channel"};
        // With no place to take, the interest is shown as a disabled button that states the
        // standing, and Leave stays the way out of it.
        QTest::newRow("interested, full")
            << QJsonObject{{"host", QJsonObject{{"id", 2}}},
                           {"mine", "interested"},
                           {"state", "full"}}
            << false << ""
            << QStringList{"!lfg-interested=You're interested", "lfg-leave=Leave",
                           "lfg-channel=Talk in the channel"};
        // The room alone decides about the voice button: "voice" is false here and the button is
        // offered all the same.
        QTest::newRow("joined with room")
            << QJsonObject{{"host", QJsonObject{{"id", 2}}},
                           {"mine", "joined"},
                           {"state", "full"},
                           {"voice_room", room},
                           {"voice", false}}
            << false << ""
            << QStringList{"lfg-leave=Leave", "lfg-voice=Join voice: Lounge",
                           "lfg-invite=Invite friends", "lfg-channel=Talk in the channel"};
        // The call's room is matched by the room's name, "net-lounge", while the label shows its
        // title. When they match, the button stays as a disabled note instead of disappearing.
        QTest::newRow("joined, in the room")
            << QJsonObject{{"host", QJsonObject{{"id", 2}}},
                           {"mine", "joined"},
                           {"voice_room", room}}
            << false << "net-lounge"
            << QStringList{"lfg-leave=Leave", "!lfg-voice=In Lounge", "lfg-invite=Invite friends",
                           "lfg-channel=Talk in the channel"};
        QTest::newRow("host") << QJsonObject{{"host", QJsonObject{{"id", 1}}},
                                             {"mine", "joined"},
                                             {"state", "recruiting"}}
                              << false << ""
                              << QStringList{"lfg-invite=Invite friends",
                                             "lfg-channel=Talk in the channel"};
        // A host who hasn't joined can still join and invite, but isn't offered mere interest.
        // While a request runs, the buttons that would send another are disabled; the channel only
        // leads elsewhere and stays usable.
        QTest::newRow("host, busy")
            << QJsonObject{{"host", QJsonObject{{"id", 1}}}, {"state", "recruiting"}} << true << ""
            << QStringList{"!lfg-join=I'm in", "!lfg-invite=Invite friends",
                           "lfg-channel=Talk in the channel"};
        QTest::newRow("stranger, busy")
            << QJsonObject{{"host", QJsonObject{{"id", 2}}}, {"mine", "joined"}} << true << ""
            << QStringList{"!lfg-leave=Leave", "!lfg-invite=Invite friends",
                           "lfg-channel=Talk in the channel"};
    }
    void detailActions() {
        QFETCH(QJsonObject, entry);
        QFETCH(bool, busy);
        QFETCH(QString, callRoom);
        QFETCH(QStringList, actions);
        AdminFixture f;  // the member is user 1
        // An empty column stands for being in no call, which the function expects as an absent
        // value and not as an empty name.
        const std::optional<QString> room =
            callRoom.isEmpty() ? std::nullopt : std::optional(callRoom);
        QStringList shown;
        for (const LfgAction& a : lfgDetailActions(entry, lfgRoles(entry, *f.state), busy, room))
            shown.append((a.enabled ? QString() : QStringLiteral("!")) + a.key + u'=' + a.label);
        QCOMPARE(shown, actions);
    }

    // "can_edit" from the service opens these actions, not being the host: the first row is a host
    // without it and gets nothing. Marking a session complete is kept for the host, so someone
    // else who may edit gets edit and cancel.
    void manageActions_data() {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("no edit") << QJsonObject{{"host", QJsonObject{{"id", 1}}}} << QStringList{};
        QTest::newRow("host") << QJsonObject{{"host", QJsonObject{{"id", 1}}}, {"can_edit", true}}
                              << QStringList{"lfg-edit", "lfg-complete", "lfg-cancel"};
        QTest::newRow("moderator")
            << QJsonObject{{"host", QJsonObject{{"id", 9}}}, {"can_edit", true}}
            << QStringList{"lfg-edit", "lfg-cancel"};
    }
    void manageActions() {
        QFETCH(QJsonObject, entry);
        QFETCH(QStringList, keys);
        AdminFixture f;
        QStringList shown;
        for (const LfgAction& a : lfgManageActions(entry, lfgRoles(entry, *f.state), false))
            shown.append(a.key);
        QCOMPARE(shown, keys);
    }

    void formBody() {
        // Fields that aren't set below keep their defaults, and the expected body shows them: no
        // duration, beginners welcome, visible to members, and empty texts.
        LfgFormValues v;
        v.game = QStringLiteral("DayZ");
        v.serverSlug = QStringLiteral("dayz");
        v.title = QStringLiteral("  convoy  ");
        v.start = qint64(1781460000000);
        v.capacity = 4;
        v.voiceRoom = QStringLiteral("net-lounge");
        v.event = true;
        v.weekly = true;
        v.description = QStringLiteral(" plan ");
        const auto fields = lfgFormFields(v);
        QCOMPARE(keysOf(fields),
                 (QStringList{"game", "server_slug", "title", "starts_at", "duration_min",
                              "capacity", "voice_room", "voice", "beginners", "visibility", "kind",
                              "repeat", "description", "requirements", "join_info"}));
        QJsonObject body;
        for (const auto& [k, value] : fields) body.insert(k, value);
        // Comparing whole objects catches a field too many as well as one too few. The title and
        // the description lose their outer blanks, and "voice" is true because a room was named.
        QCOMPARE(body, (QJsonObject{{"game", "DayZ"},
                                    {"server_slug", "dayz"},
                                    {"title", "convoy"},
                                    {"starts_at", qint64(1781460000000)},
                                    {"duration_min", QJsonValue()},
                                    {"capacity", 4},
                                    {"voice_room", "net-lounge"},
                                    {"voice", true},
                                    {"beginners", true},
                                    {"visibility", "members"},
                                    {"kind", "event"},
                                    {"repeat", "weekly"},
                                    {"description", "plan"},
                                    {"requirements", ""},
                                    {"join_info", ""}}));
        // Weekly needs the event and a start.
        v.start.reset();
        // The event and weekly flags are still set, so an empty "repeat" can come only from the
        // missing start.
        QJsonObject noStart;
        for (const auto& [k, value] : lfgFormFields(v)) noStart.insert(k, value);
        QCOMPARE(noStart.value("repeat"), QJsonValue(""));
        // A missing key would give an undefined value, which differs from null, so this also
        // proves that the field is still sent.
        QCOMPARE(noStart.value("starts_at"), QJsonValue());
        v.serverSlug.reset();
        v.voiceRoom.clear();
        QJsonObject elsewhere;
        for (const auto& [k, value] : lfgFormFields(v)) elsewhere.insert(k, value);
        // No server is sent as an empty string and not as null, unlike the start above. Without a
        // room, "voice" turns false by itself.
        QCOMPARE(elsewhere.value("server_slug"), QJsonValue(""));
        QCOMPARE(elsewhere.value("voice"), QJsonValue(false));
    }

    // An empty field is a valid answer, 0, which the places line shows as no limit. Text that
    // isn't a whole number as it stands is refused, even when it begins with one.
    void capacity_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("value");  // -99: refused
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("blanks") << "   " << qint64(0);
        QTest::newRow("four") << " 4 " << qint64(4);
        QTest::newRow("word") << "four" << qint64(-99);
        QTest::newRow("decimal") << "4.5" << qint64(-99);
        QTest::newRow("digits and word") << "4 people" << qint64(-99);
    }
    void capacity() {
        QFETCH(QString, typed);
        QFETCH(qint64, value);
        QCOMPARE(lfgCapacity(typed).value_or(-99), value);
    }

    // Ids from the service stay one path segment wherever they go.
    void hostilePaths_data() {
        // The slashes of the id become %2F, and the marks that would begin a query or a fragment
        // become %3F and %23, so the action stays the last segment. The dots need no encoding
        // here, because without slashes of their own they climb nowhere.
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("number") << QJsonValue(12) << "/api/lfg/12/join";
        QTest::newRow("climbing") << QJsonValue("1/../../mod/actions")
                                  << "/api/lfg/1%2F..%2F..%2Fmod%2Factions/join";
        QTest::newRow("query") << QJsonValue("7?x=1#y") << "/api/lfg/7%3Fx%3D1%23y/join";
    }
    void hostilePaths() {
        QFETCH(QJsonValue, id);
        QFETCH(QString, path);
        QCOMPARE(lfgPath(id, QStringLiteral("join")), path);
        // The path is read back as QUrl understands it, and fully encoded on purpose: by default
        // QUrl would decode %2F into a slash, and the check would fail on an id that had been kept
        // in one piece.
        QVERIFY(!QUrl(QStringLiteral("http://x") + lfgPath(id))
                     .path(QUrl::FullyEncoded)
                     .contains(QLatin1String("/mod/")));
    }

    // A segment of dots alone would still climb, encoded or not: refused.
    void dotSegments_data() {
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<QString>("segment");  // empty: refused
        QTest::newRow("one dot") << QJsonValue(".") << "";
        QTest::newRow("two dots") << QJsonValue("..") << "";
        QTest::newRow("three dots") << QJsonValue("...") << "...";
        QTest::newRow("dots around") << QJsonValue(".x.") << ".x.";
        // The percent sign is encoded itself, giving %25, so decoding once yields the text
        // "%2E%2E" again and not two dots.
        QTest::newRow("encoded dots") << QJsonValue("%2E%2E") << "%252E%252E";
    }
    void dotSegments() {
        QFETCH(QJsonValue, id);
        QFETCH(QString, segment);
        if (segment.isEmpty()) {
            // The refusal is an exception and not an empty segment, so no path can be built by
            // accident. Checking lfgPath too shows that it passes the exception on to its caller.
            QVERIFY_THROWS_EXCEPTION(ArgumentError, pathSegment(id));
            QVERIFY_THROWS_EXCEPTION(ArgumentError, lfgPath(id, QStringLiteral("join")));
        } else {
            QCOMPARE(pathSegment(id), segment);
        }
    }

    // The line leaves out what tells nothing: "either" adds no part for mods or for PvP. A
    // proposer sent as plain text instead of an object with a name is left out too, rather than
    // breaking the line.
    void requestLine_data() {
        QTest::addColumn<QJsonObject>("proposal");
        QTest::addColumn<QString>("line");
        QTest::newRow("one") << QJsonObject{{"interested", 1},
                                            {"modded", "vanilla"},
                                            {"pvp", "pve"},
                                            {"proposer", QJsonObject{{"name", "Quinn"}}}}
                             << "1 person would play · vanilla · PvE · asked by Quinn";
        QTest::newRow("none, either")
            << QJsonObject{{"interested", 0}, {"modded", "either"}, {"pvp", "either"}}
            << "0 people would play";
        QTest::newRow("two, pvp") << QJsonObject{{"interested", 2},
                                                 {"modded", "either"},
                                                 {"pvp", "pvp"},
                                                 {"proposer", "Rosa"}}
                                  << "2 people would play · PvP";
    }
    void requestLine() {
        QFETCH(QJsonObject, proposal);
        QFETCH(QString, line);
        QCOMPARE(lfgRequestLine(proposal), line);
    }

    void statusLooks() {
        QCOMPARE(lfgStatus("gathering"), (LfgStatusLook{"Gathering interest", 0xFFD3B15A}));
        QCOMPARE(lfgStatus("available"), (LfgStatusLook{"Available", 0xFF3DFFA0}));
        QCOMPARE(lfgStatus("declined"), (LfgStatusLook{"Declined", 0xFFE85A5A}));
        // A status that isn't known is shown in its own word with the color of "gathering". That
        // differs from session states, where the unknown ones turn into "Over".
        QCOMPARE(lfgStatus("on_hold"), (LfgStatusLook{"on_hold", 0xFFD3B15A}));
    }

    // On a page with room to spare the sides grow so that the content keeps its width: 1000 - 2 *
    // 90 leaves 820 when narrow, and 1400 - 2 * 124 leaves 1152 when wide. At exactly 860 the
    // plain inset still holds, where centering 820 would give 20.
    void pagePadding_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<int>("inset");
        QTest::addColumn<int>("side");
        QTest::newRow("narrow") << 600.0 << false << 12 << 12;
        QTest::newRow("wide, 1100") << 1100.0 << true << 16 << 16;
        QTest::newRow("wide, 1400") << 1400.0 << true << 12 << 124;
        QTest::newRow("narrow, 1000") << 1000.0 << false << 12 << 90;
        QTest::newRow("exactly 860") << 860.0 << false << 12 << 12;
    }
    void pagePadding() {
        QFETCH(qreal, width);
        QFETCH(bool, wide);
        QFETCH(int, inset);
        QFETCH(int, side);
        QCOMPARE(_pagePadding(width, wide, inset), QMargins(side, inset, side, inset));
    }

    // Anything that can't be read as a number is null, the empty text too. The capacity field
    // differs there, since it takes an empty text as 0 and refuses a word.
    void players() {
        QCOMPARE(lfgPlayers(" 5 "), QJsonValue(5));
        QCOMPARE(lfgPlayers("five"), QJsonValue());
        QCOMPARE(lfgPlayers(""), QJsonValue());
    }

    // An own entry ends with who can see it, with "all members" when no visibility is given;
    // somebody else's says "friend" instead. A note leads the line when there is one, and an entry
    // without an expiry has no "until".
    void until_data() {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("line");
        const qint64 tomorrow = local(2026, 6, 15, 1, 30);
        const qint64 tonight = local(2026, 6, 14, 23, 0);
        QTest::newRow("tomorrow") << QJsonObject{{"expires_at", tomorrow},
                                                 {"mine", true},
                                                 {"visibility", "friends"}}
                                  << "until 01:30 tomorrow · friends only";
        QTest::newRow("tonight") << QJsonObject{{"expires_at", tonight},
                                                {"note", "ranked"},
                                                {"friend", true}}
                                 << "ranked · until 23:00 · friend";
        QTest::newRow("no expiry")
            << QJsonObject{{"note", "casual"}, {"mine", true}} << "casual · all members";
    }
    void until() {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, line);
        // The rows are built around this evening: 23:00 is still today, while 01:30 falls on the
        // next date and has to say "tomorrow" although it is under eight hours away.
        TestClock clock(local(2026, 6, 14, 18, 0));
        QCOMPARE(lfgOpenLine(entry, clock.nowMs()), line);
    }
};

ZENDREL_TEST_MAIN(TestLfgParts)

}  // namespace test_lfg_parts

#include "test_lfg_parts.moc"
