/*
 * Checks the chat view from its small pure helpers up to whole screens: when messages join, how
 * times, typing and reactions read, which side panel fits, and how the message list makes, binds,
 * parks and reuses its tiles. List and tile tests build a bare scope around seeded state, give a
 * list or tile some messages, then drain the event loop on a scripted clock before looking at
 * widgets. Tests that need navigation, server requests or real widths run on the full home screen.
 * The order of set, drain and check matters throughout, because much of the work under test
 * happens in later turns of the loop.
 */
#include "ui/chat/chat_screen.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/message_html_view.h"
#include "ui/common/person_views.h"
#include "ui/common/util.h"
#include "ui/kit/hover_tint.h"

#include "support/scoped_environment.h"
#include "support/screens.h"
#include "support/test_main.h"
#include "ui/home_world.h"

#include <QAccessible>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>

#include <time.h>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>

namespace test_chat_view {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Leaves edit time, reactions and flags at their defaults, so a test sets just the part it is
// about. Every message lands in the seeded stream under the topic "general"; a test wanting
// another topic overwrites it afterwards.
Message message(qint64 id, qint64 sender, const QString& name, qint64 ts, const QString& html) {
    Message m;
    m.id = id;
    m.senderId = sender;
    m.senderName = name;
    m.timestamp = ts;
    m.content = html;
    m.streamId = networkStream;
    m.topic = QStringLiteral("general");
    return m;
}

// A sender a message: every tile has a header of its own.
QList<Message> senderEach(int count) {
    // The messages are a minute apart, well inside the 300 seconds within which one sender's
    // messages join, so it is the change of sender alone that forces a header on each. Ids start
    // at 5000 and senders at 100, clear of the small ids other fixtures use.
    QList<Message> all;
    for (int i = 0; i < count; ++i) {
        all.append(message(5000 + i, 100 + i, QStringLiteral("Member %1").arg(i),
                           1767225000 + i * 60,
                           QStringLiteral("<p>Message number %1</p>").arg(5000 + i)));
    }
    return all;
}

// A conversation of n messages from a few people, a minute apart, some long.
QList<Message> history(int n, qint64 firstId, qint64 start) {
    static const QStringList names = {QStringLiteral("Brisko"), QStringLiteral("Mira Chen"),
                                      QStringLiteral("Tomas Varga")};
    QList<Message> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Senders change after runs of three: i = 0 to 2 gives 0, 3 to 5 gives 1, 6 to 8 gives 2,
        // and 9 starts again at 0. With a minute between messages, the first of a run gets a
        // header and the next two continue it, so both kinds of tile occur in any longer stretch.
        // The sender ids are therefore 2, 3 and 4.
        const int who = (i / 3) % 3;
        QString html = QStringLiteral("<p>Message number %1</p>").arg(firstId + i);
        // Every seventh message wraps, so tile heights differ and a position worked out from one
        // fixed height would show up as wrong. Seven and three share no factor, so the long ones
        // fall on headed tiles (0) and continued ones (7, 8 places into the runs) alike.
        if (i % 7 == 0)
            html += QStringLiteral(
                "<p>A longer line that wraps across the width of the view, "
                "with <strong>bold</strong> and <code>code</code>.</p>");
        out.append(message(firstId + i, 2 + who, names[who], start + i * 60, html));
    }
    return out;
}

// The keys of the chips a tile shows; chips left over from a message with more
// reactions wait unnamed out of the row.
QStringList shownChips(const MessageTile* tile) {
    // The row is what knows which chips are in use, so the tile must have a ReactionsRow even when
    // its message has no reactions. The chips come back in child order, which callers compare with
    // the order they expect on screen.
    const auto* row = tile->findChild<ReactionsRow*>();
    QStringList out;
    for (auto* chip : tile->findChildren<QAbstractButton*>()) {
        if (!row->idle(chip)) out << chip->objectName();
    }
    return out;
}

// Whether a tile in view holds what it shows: as tall as a tile made afresh for
// its message at its width, and every part inside it.
QString tileMisfit(MessageTile* tile, AppState& state, QWidget* holder) {
    const int w = tile->width();
    // The comparison tile takes the same message and the same continued flag, since a header
    // changes the height. It lives on the stack under the holder and is gone when this returns, so
    // it never joins the tiles of the list being checked.
    MessageTile fresh(tile->message(), tile->continued(), state, true, false, holder);
    const int want = fresh.heightAt(w);
    // Only a tile that is too short counts as a misfit here, because its content would be cut off.
    // Callers that need the exact height compare it with heightAt themselves. An empty string
    // means the tile fits; otherwise the first problem found is described for the failure output.
    if (tile->height() < want)
        return QStringLiteral("msg %1: %2 high, a fresh tile %3")
            .arg(tile->message().id)
            .arg(tile->height())
            .arg(want);
    for (QWidget* part : tile->findChildren<QWidget*>()) {
        // isVisibleTo asks about visibility inside the tile, so the check also works while the
        // window itself is not shown. Unused chips are kept far to the left rather than hidden,
        // which is why a position must be tested as well.
        if (!part->isVisibleTo(tile) || part->x() < -100000) continue;  // parked chips
        // Parts may be nested several widgets deep, so their corner is mapped into the tile's own
        // coordinates before it is held against the tile's rectangle.
        const QRect r(part->mapTo(tile, QPoint(0, 0)), part->size());
        if (!tile->rect().contains(r))
            return QStringLiteral("msg %1: %2 at %3,%4 %5x%6 outside %7 high")
                .arg(tile->message().id)
                .arg(part->objectName().isEmpty() ? part->metaObject()->className()
                                                  : part->objectName())
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height())
                .arg(tile->height());
    }
    return {};
}

// The application state under a scope, without the home screen.
// Whether the double's custom emoji picture (its own green) is drawn in w.
bool showsPictureOf(QWidget* w) {
    // The widget is rendered into an image and scanned, so this answers whether the picture was
    // really painted and not merely loaded. One matching pixel is enough and ends the scan.
    const QImage drawn = w->grab().toImage();
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            // A hue of 92 to 102 passes, which leaves room for scaling and blending at the edges.
            // Greys have a hue of -1 in Qt, 98 away from 97, so they fail; the saturation limit
            // turns away pale tints of a similar hue.
            if (std::abs(c.hsvHue() - 97) < 6 && c.hsvSaturation() > 150) return true;
        }
    }
    return false;
}

// Gives list and tile tests real state and a scope to find it through, with nothing else on screen
// that could send requests or take focus. Widgets under test are made as children of holder, and
// the window starts hidden, so a test that needs painting, focus or clicks has to show it first.
struct ViewWorld {
    AdminFixture f;
    std::unique_ptr<QWidget> top = std::make_unique<QWidget>();
    QWidget* holder;
    ViewWorld() {
        seedNetwork(f);
        holder = new QWidget;
        auto* scope = new AppScope(*f.state, holder, top.get());
        scope->resize(600, 500);
        top->resize(600, 500);
    }
    ~ViewWorld() {
        // The widgets go first, while the state and clock they refer to still exist; the drain
        // then lets work they left queued run out. The fixture is a member, so it is destroyed
        // only after this body has finished.
        top.reset();
        drainUi(&f.clock);
    }
    AppState& state() { return *f.state; }
    // A shown message list of the general channel.
    MessageList* list(int width = 600, int height = 400) {
        // A child added to a window that is already visible stays hidden until it is shown itself,
        // hence the second show below. The size is set before that, so the first layout already
        // has the final width, on which the tile heights depend.
        top->show();
        auto* made = new MessageList(*f.state, networkChannel("general"), holder);
        made->resize(width, height);
        made->show();
        return made;
    }
};

}  // namespace

// Each private slot is run by Qt Test as a test of its own, and a slot ending in _data fills the
// table that the slot of the same name reads with QFETCH, one run per row. The tests keep no state
// in this class, so each builds its own world.
class TestChatView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Labels are formatted in local time and several tests build local QDateTime values, so
        // the zone has to be fixed before any of them runs. tzset makes the C library read the
        // variable again. The one test that changes the zone must put it back, as this runs only
        // once.
        qputenv("TZ", "UTC");
        tzset();
        useHomeTheme();
    }

    void continuation_data() {
        QTest::addColumn<qint64>("olderAt");
        QTest::addColumn<qint64>("newerAt");
        QTest::addColumn<bool>("sameSender");
        QTest::addColumn<bool>("continued");
        // The limit is exclusive: 1299 - 1000 = 299 seconds still continues, 300 starts a new
        // header.
        QTest::newRow("299 s, same sender") << qint64(1000) << qint64(1299) << true << true;
        QTest::newRow("300 s, same sender") << qint64(1000) << qint64(1300) << true << false;
        QTest::newRow("1 s, another sender") << qint64(1000) << qint64(1001) << false << false;
        // Times a server may send that no difference of two holds.
        const qint64 least = std::numeric_limits<qint64>::min();
        const qint64 most = std::numeric_limits<qint64>::max();
        // Plain subtraction of these two would wrap to -1, which is below 300 and would join
        // messages that lie an eternity apart. The expected false therefore pins down that the gap
        // is compared without overflow.
        QTest::newRow("the latest after the earliest") << least << most << true << false;
        // A newer message with an earlier time counts as continued, since there is no lower limit
        // on the gap. Here wrapping subtraction would give 1 and pass by luck, so the row above is
        // the one that catches an overflow.
        QTest::newRow("the earliest after the latest") << most << least << true << true;
    }
    void continuation() {
        QFETCH(qint64, olderAt);
        QFETCH(qint64, newerAt);
        QFETCH(bool, sameSender);
        QFETCH(bool, continued);
        // Only sender and time vary between the rows. The newer message has a different name even
        // for the same sender, so the decision has to rest on the sender's id.
        const Message older = message(1, 2, QStringLiteral("Brisko"), olderAt, QString());
        const Message newer =
            message(2, sameSender ? 2 : 3, QStringLiteral("x"), newerAt, QString());
        QCOMPARE(continuesFrom(newer, &older), continued);
        // The oldest message in a list has nothing before it, which is passed as null, and it must
        // get a header whatever its time and sender.
        QVERIFY(!continuesFrom(newer, nullptr));
    }

    void typing_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("line");
        QTest::newRow("nobody") << QStringList() << QString();
        QTest::newRow("one") << QStringList{"Ann"} << QStringLiteral("Ann is typing…");
        QTest::newRow("two") << QStringList{"Ann", "Bob"} << QStringLiteral("Ann, Bob are typing…");
        // After three names the line stops: Di and Ed are neither named nor counted. The verb
        // still goes by there being more than one person.
        QTest::newRow("five") << QStringList{"Ann", "Bob", "Cy", "Di", "Ed"}
                              << QStringLiteral("Ann, Bob, Cy are typing…");
    }
    void typing() {
        QFETCH(QStringList, names);
        QFETCH(QString, line);
        QCOMPARE(typingLine(names), line);
    }

    // The typing line of the view follows the state's typers.
    void typingLineShown() {
        ViewWorld w;
        const ChannelNarrow general = networkChannel("general");
        // An entry for the channel, even an empty one, tells the view that the messages have
        // arrived; without it the view would still be in its loading body, as bodies() shows.
        w.state().messages.insert(general.key(), {});
        auto* view = new ChatView(general, w.holder);
        QVERIFY(view->typingLabel()->isHidden());
        // Typers carry an expiry on the monotonic clock, not the wall clock. Both lie 15 seconds
        // ahead and the clock is not advanced, so neither can run out before the check.
        const qint64 now = w.f.clock.monotonicMs();
        w.state().typing.insert(general.key(),
                                {Typer{brisko, now + 15000}, Typer{mira, now + 15000}});
        Q_EMIT w.state().changed();
        // Rebuilding at once keeps the check from depending on when the change signal would have
        // led to a rebuild. The typers hold ids alone, so the names in the line must come from the
        // seeded people.
        view->rebuildNow();
        QCOMPARE(view->typingLabel()->text(), QStringLiteral("Brisko, Mira Chen are typing…"));
        QVERIFY(!view->typingLabel()->isHidden());
    }

    // The label grows with distance: the time alone for today, day and month within the year, and
    // the year as well before that.
    void timeLabels_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("label");
        // Now is 2026-06-10 12:00 UTC.
        QTest::newRow("today") << "2026-06-10T09:05:00Z"
                               << "09:05";
        QTest::newRow("this year") << "2026-03-04T18:40:00Z"
                                   << "4 Mar, 18:40";
        QTest::newRow("last year") << "2025-12-31T23:59:00Z"
                                   << "31 Dec 2025, 23:59";
        // This is just 12 hours and a second before now, yet it names the day: what counts is the
        // calendar day and not the last 24 hours. The 59 seconds are dropped and not rounded up to
        // midnight.
        QTest::newRow("yesterday late") << "2026-06-09T23:59:59Z"
                                        << "9 Jun, 23:59";
    }
    void timeLabels() {
        QFETCH(QString, at);
        QFETCH(QString, label);
        TestClock clock;
        clock.setNowMs(
            QDateTime::fromString("2026-06-10T12:00:00Z", Qt::ISODate).toMSecsSinceEpoch());
        // The two arguments differ in unit: message times are in seconds as the server sends them,
        // while the clock gives milliseconds. Swapping or converting either would move the label
        // by decades.
        const qint64 seconds = QDateTime::fromString(at, Qt::ISODate).toSecsSinceEpoch();
        QCOMPARE(timeLabel(seconds, clock.nowMs()), label);
    }

    // A time past what the calendar holds has no day nor month to name.
    void impossibleTimeLabels_data() {
        QTest::addColumn<qint64>("seconds");
        // A hundred million days on either side of 1970 is 8,640,000,000,000 seconds. In
        // milliseconds that still fits 64 bits, whereas 10^16 seconds times 1000 does not. The
        // rows therefore cover both the limit itself, one second beyond at each end, and values
        // whose conversion would overflow.
        const qint64 lastDay = 100'000'000LL * 86'400;
        QTest::newRow("a server's 10^16") << qint64(10'000'000'000'000'000);
        QTest::newRow("as far back") << qint64(-10'000'000'000'000'000);
        QTest::newRow("a second past the last day") << lastDay + 1;
        QTest::newRow("a second before the first") << -lastDay - 1;
        QTest::newRow("the largest") << std::numeric_limits<qint64>::max();
        QTest::newRow("the smallest") << std::numeric_limits<qint64>::min();
    }
    void impossibleTimeLabels() {
        QFETCH(qint64, seconds);
        TestClock clock;
        clock.setNowMs(
            QDateTime::fromString("2026-06-10T12:00:00Z", Qt::ISODate).toMSecsSinceEpoch());
        // The same fixed text is expected for every row, so a far-off time gives neither an empty
        // label nor a made-up date, and nothing in the conversion may trap on the extreme values.
        QCOMPARE(timeLabel(seconds, clock.nowMs()), unknownDateText);
    }

    void glyphs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("glyph");
        QTest::newRow("unicode code") << "thumbs_up"
                                      << "1f44d"
                                      << "unicode_emoji" << QString::fromUcs4(U"\U0001F44D", 1);
        // Emoji made of several code points have them in hex joined by hyphens; here two regional
        // indicators have to end up side by side in one string to show as a single flag.
        QTest::newRow("two code points")
            << "flag_de"
            << "1f1e9-1f1ea"
            << "unicode_emoji" << QString::fromUcs4(U"\U0001F1E9\U0001F1EA", 2);
        // "zz" is no hex number, so the code gives nothing and the name is looked up instead. The
        // expected glyph equals that of the first row, which has the proper code.
        QTest::newRow("bad code, known name")
            << "thumbs_up"
            << "zz"
            << "unicode_emoji" << QString::fromUcs4(U"\U0001F44D", 1);
        // A custom emoji's code is an id and not a code point: read as hex, 123 would yield an
        // unrelated letter. With no glyph known for the name, the text falls back to the name
        // between colons.
        QTest::newRow("custom, unknown name") << "partyparrot"
                                              << "123"
                                              << "realm_emoji"
                                              << ":partyparrot:";
    }
    void glyphs() {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(QString, type);
        QFETCH(QString, glyph);
        QCOMPARE(reactionGlyph(ReactionGroup{name, code, type, {1}}), glyph);
    }

    void sidePanel_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("search");
        QTest::addColumn<bool>("members");
        QTest::addColumn<bool>("dm");
        QTest::addColumn<int>("panel");
        // The panels travel through the table as plain ints, and both sides of the final
        // comparison are converted the same way.
        const int none = int(SidePanel::none), search = int(SidePanel::search),
                  members = int(SidePanel::members);
        // The two widths sit on either side of the limit, and the three loops run through all
        // eight settings of the flags, giving 16 rows. Adding a flag doubles them, and the row
        // name must then mention it, or rows would share a name.
        for (qreal width : {719.0, 720.0}) {
            for (bool s : {false, true}) {
                for (bool m : {false, true}) {
                    for (bool dm : {false, true}) {
                        int want = none;
                        // Spells out the expected priority: too narrow means no panel at all, an
                        // open search beats the member list, and the member list never shows in a
                        // direct message. Search does show there: at 720 with search and dm set,
                        // the answer is search.
                        if (width >= 720) want = s ? search : (m && !dm ? members : none);
                        QTest::addRow("w%d search=%d members=%d dm=%d", int(width), s, m, dm)
                            << width << s << m << dm << want;
                    }
                }
            }
        }
    }
    void sidePanel() {
        QFETCH(qreal, width);
        QFETCH(bool, search);
        QFETCH(bool, members);
        QFETCH(bool, dm);
        QFETCH(int, panel);
        // The last argument asks the opposite of the dm column, whether this is a channel, hence
        // the negation.
        QCOMPARE(int(sidePanelFor(width, search, members, !dm)), panel);
    }

    // The chat area picks its panel from its own width, without a state change.
    void sidePanelFollowsWidth() {
        HomeWorld w(1400, 720);
        const ChannelNarrow general = networkChannel("general");
        // The conversation is put into the cache first, so the area has a body with messages and
        // nothing has to be loaded before its panel can be looked at.
        w.state().messages.insert(general.key(), history(5, 1000, 1767225000));
        w.notify();
        auto* area = w.find<_ChatArea>(QStringLiteral("chat-area"));
        QVERIFY(area && area->body());
        QCOMPARE(area->body()->panel(), SidePanel::members);
        QVERIFY(w.shown(QStringLiteral("member-panel")));
        // Search takes the place of the member list without changing the wish for it, so closing
        // the search further down brings the members back by itself.
        w.state().openSideSearch(QStringLiteral("hello"));
        w.drain();
        QCOMPARE(area->body()->panel(), SidePanel::search);
        w.state().closeSideSearch();
        w.drain();
        QCOMPARE(area->body()->panel(), SidePanel::members);
        w.resize(1000);  // the area is now under 720 wide
        QVERIFY(area->body()->width() < 720);
        QCOMPARE(area->body()->panel(), SidePanel::none);
        w.resize(1400);
        // The wish for the member list outlived the narrow spell. Only the width changed between
        // these checks, with no notification of the state, so the area must work out its panel
        // again when it is resized.
        QCOMPARE(area->body()->panel(), SidePanel::members);
    }

    void bodies() {
        ViewWorld w;
        const ChannelNarrow general = networkChannel("general");
        const QString key = general.key();
        // Nothing is known about the channel yet: no messages, no failure and no loading flag.
        // That reads as loading, so a conversation just opened does not flash as empty before its
        // first request.
        auto* view = new ChatView(general, w.holder);
        QCOMPARE(view->body(), ChatView::Body::loading);
        w.state().failed.insert(key);
        Q_EMIT w.state().changed();
        view->rebuildNow();
        QCOMPARE(view->body(), ChatView::Body::failed);
        // The failure mark is cleared before the messages are entered, so the next step tests an
        // empty conversation by itself and not which of the two marks would win.
        w.state().failed.remove(key);
        w.state().messages.insert(key, {});
        Q_EMIT w.state().changed();
        view->rebuildNow();
        QCOMPARE(view->body(), ChatView::Body::empty);
        // The channel now has an entry that is empty and is loading as well. Loading wins, because
        // an empty answer in the cache may be about to be replaced and saying "empty" would be
        // premature.
        w.state().loading.insert(key);
        Q_EMIT w.state().changed();
        view->rebuildNow();
        QCOMPARE(view->body(), ChatView::Body::loading);
        w.state().loading.remove(key);
        w.state().messages.insert(key, history(3, 10, 1767225000));
        Q_EMIT w.state().changed();
        view->rebuildNow();
        QCOMPARE(view->body(), ChatView::Body::list);
        QCOMPARE(view->list()->count(), 3);
    }

    // A failing older page is asked for once, then again only when the member scrolls.
    void olderDoesNotLoopAfterFailure() {
        HomeWorld w;
        QVERIFY(w.state().narrow);
        const Narrow general = *w.state().narrow;
        // From here on every page request fails on the server's side, so the list keeps its
        // "older" item, the very condition under which a careless retry would run forever.
        w.f.chat.on("GET", QStringLiteral("/messages"),
                    ChatServerDouble::error(500, QStringLiteral("down")));
        const auto asked = [&] {
            return w.f.chat.requestsTo("GET", QStringLiteral("/messages")).size();
        };
        // Opening the home screen may already have asked for messages, so the later checks count
        // from this number and not from zero.
        const qsizetype before = asked();
        // Three short messages leave the "older" item close to the view from the start, so the
        // first request comes without anyone scrolling.
        w.state().messages.insert(general.key(), history(3, 1000, 1767225000));
        w.state().hasOlder.insert(general.key());
        w.notify();
        auto* list = w.find<MessageList>(QStringLiteral("messages"));
        QVERIFY(list && list->olderItem());
        // Both halves are needed: the request has reached the server, and the loading mark is
        // gone, meaning the failure was dealt with. Looking while the request is still under way
        // would prove nothing, as no second one could be expected then.
        QVERIFY(waitFor([&] {
            return asked() == before + 1 && !w.state().loadingOlder.contains(general.key());
        }));
        // Two and a half minutes pass on the scripted clock, with the loop drained after each 30
        // seconds, so a retry on a timer or on a rebuild would have its chance to show in the
        // count.
        for (int i = 0; i < 5; ++i) {
            w.f.clock.advance(30000);
            w.drain();
        }
        QVERIFY(list->olderItem());
        QCOMPARE(asked(), before + 1);
        // A movement by the member is what permits another try. The count must then rise by
        // exactly one, since this try fails too and must not start a loop either.
        list->scrollBy(40);
        QVERIFY(waitFor([&] {
            return asked() == before + 2 && !w.state().loadingOlder.contains(general.key());
        }));
        w.drain();
        QCOMPARE(asked(), before + 2);
    }

    // Ten thousand messages build only what is near the view; the position
    // stays when older pages join and when new messages arrive above the fold.
    void lazyList() {
        ViewWorld w;
        const ChannelNarrow general = networkChannel("general");
        const QString key = general.key();
        // Ids run from 100000 to 109999, and the state first holds the later half only, from
        // 105000 on. The earlier half joins further down as one very large older page.
        QList<Message> all = history(10000, 100000, 1700000000);
        w.state().messages.insert(key, all.mid(5000));
        w.state().hasOlder.insert(key);
        auto* list = new MessageList(w.state(), general, w.holder);
        w.top->show();
        list->resize(600, 500);
        list->show();
        list->setMessages(w.state().messages.value(key), true);
        QVERIFY(list->atNewest());
        // The lower limit shows that the view was filled, the upper one that the 5000 messages did
        // not each get a tile. The exact number depends on fonts and heights, so it is left open.
        const int built = list->tiles().size();
        QVERIFY2(built > 3 && built < 80, qPrintable(QString::number(built)));
        QCOMPARE(list->tiles().first()->message().id, all.last().id);

        // Scrolled up, a tile keeps its place when an older page joins.
        list->scrollBy(3000);
        QVERIFY(!list->atNewest());
        // Picks the tile that crosses the middle of the 500 high list. Being in the middle, it is
        // in view both before and after the changes, whatever is added at the two ends.
        MessageTile* seen = nullptr;
        for (MessageTile* t : list->tiles()) {
            if (t->y() <= 250 && t->geometry().bottom() >= 250) seen = t;
        }
        QVERIFY(seen);
        const qint64 seenId = seen->message().id;
        const int seenY = seen->y();
        // 5000 messages arrive above the tile, so its index in the list jumps while its place on
        // screen must not move by a single pixel. The lookup goes by id, since another widget may
        // be showing the message afterwards.
        list->setMessages(all, true);
        QVERIFY(list->tileFor(seenId));
        QCOMPARE(list->tileFor(seenId)->y(), seenY);
        // And when a new message arrives.
        QList<Message> more = all;
        more.append(message(200000, brisko, QStringLiteral("Brisko"), 1800000000,
                            QStringLiteral("<p>new</p>")));
        list->setMessages(more, true);
        QCOMPARE(list->tileFor(seenId)->y(), seenY);
        // After both joins the number of tiles is still tied to the view. The limit is looser than
        // at the start, because a view in mid-history also has tiles above and below it.
        QVERIFY(list->tiles().size() < 120);
        // At the newest, a new message shows at the bottom.
        list->scrollToNewest();
        more.append(message(200001, mira, QStringLiteral("Mira Chen"), 1800000100,
                            QStringLiteral("<p>newer</p>")));
        list->setMessages(more, true);
        QVERIFY(list->atNewest());
        MessageTile* newest = list->tileFor(200001);
        QVERIFY(newest);
        // QRect's bottom is the last row inside the rectangle, so one is added to get the edge.
        // The newest tile thus ends exactly one padding above the lower end of the list.
        QCOMPARE(newest->geometry().bottom() + 1, list->height() - MessageList::pad);
    }

    // Tiles go back and forth between messages as the view scrolls: each tile
    // in view shows its own message (text, key, header, marks, reactions), the
    // tiles meet edge to edge, and a message changed while out of view is
    // measured again when it comes back.
    void recycledTiles() {
        ViewWorld w;
        QList<Message> all = history(300, 1000, 1767225000);
        // The two patterns overlap now and then, as at i = 6, where 6 % 5 = 1 and 6 % 4 = 2. Tiles
        // therefore pass between messages with an edit mark, with a reaction, with both and with
        // neither, so anything left over from the message before shows up.
        for (int i = 0; i < all.size(); ++i) {
            if (i % 5 == 1) all[i].lastEdit = all[i].timestamp + 5;
            if (i % 4 == 2) all[i].reactions = {Reaction{ada, "fire", "1f525", "unicode_emoji"}};
        }
        // One sender with a rank: a spare bound to another sender builds its
        // header anew, in a tile that is shown.
        w.state().nameStyles.insert(3, NameStyle{"elder", "Elder", "GREEN", {}, {}});
        auto* list = w.list(600, 500);
        list->setMessages(all, false);
        drainUi(&w.f.clock);
        // Holds every tile in view against the list it was given. The QVERIFY macros return from
        // this lambda alone, so after a failed check the scrolling goes on, while the test is
        // already marked as failed.
        const auto check = [&](const QList<Message>& shown) {
            const QList<MessageTile*> tiles = list->tiles();
            QVERIFY(tiles.size() > 3);
            for (int k = 0; k < tiles.size(); ++k) {
                MessageTile* tile = tiles[k];
                const Message& m = tile->message();
                // Looks the message up by id, since its position is needed to work out from its
                // older neighbour whether the tile should be a continued one. An id that is not
                // found yields the size of the list, which the next check turns into a failure.
                const int i = int(std::find_if(shown.cbegin(), shown.cend(),
                                               [&](const Message& x) { return x.id == m.id; }) -
                                  shown.cbegin());
                QVERIFY(i < shown.size());
                const QString id = QString::number(m.id);
                QCOMPARE(tile->objectName(), QStringLiteral("msg-") + id);
                QCOMPARE(m.content, shown[i].content);
                QCOMPARE(tile->continued(), continuesFrom(shown[i], i ? &shown[i - 1] : nullptr));
                const MessageLayout& layout = tile->html()->messageLayout();
                // The text is read from the layout the tile really paints, not from its message,
                // so a tile bound to the right message with an old layout would be caught.
                QVERIFY(layout.text(0, layout.textLength()).startsWith("Message number " + id));
                QCOMPARE(shownChips(tile),
                         shown[i].reactions.isEmpty()
                             ? QStringList()
                             : QStringList{QStringLiteral("reaction-%1-fire").arg(id)});
                bool edited = false;
                // A reused tile may keep an "(edited)" label it no longer needs, so the label
                // counts only if it would be visible within the tile.
                for (QLabel* l : tile->findChildren<QLabel*>())
                    edited |= l->text() == QStringLiteral("(edited)") && l->isVisibleTo(tile);
                QCOMPARE(edited, shown[i].lastEdit.has_value());
                if (!tile->continued()) {
                    QVERIFY(tile->findChild<QWidget*>(QStringLiteral("avatar-") + id));
                    auto* name = tile->findChild<StyledName*>(QStringLiteral("tile-name"));
                    QVERIFY(name);
                    QCOMPARE(name->userId(), m.senderId);
                }
                // Equality here, on top of the misfit check below, also catches a tile that stayed
                // too tall from the message it had before.
                QCOMPARE(tile->height(), tile->heightAt(tile->width()));
                const QString misfit = tileMisfit(tile, w.state(), w.holder);
                QVERIFY2(misfit.isEmpty(), qPrintable(misfit));
                // Newest first: each tile sits right on top of the newer one.
                if (k > 0) QCOMPARE(tile->geometry().bottom() + 1, tiles[k - 1]->y());
            }
        };
        // Eight steps of 900 exceed the 500 high view, so each replaces everything in it; the six
        // steps back of 400 leave some tiles in place beside others that are reused. Draining
        // after each step lets the work ahead run, so the next scroll meets tiles bound in
        // advance.
        for (int step = 0; step < 14; ++step) {
            list->scrollBy(step < 8 ? 900 : -400);
            drainUi(&w.f.clock);
            check(all);
        }
        // The newest messages, out of view now, grow; back at the newest they
        // show at their new heights.
        QList<Message> grown = all;
        // Changes just the last 12 messages, which the scrolling above has left out of view. Their
        // heights were measured before, so a height remembered by id alone would now be too small.
        for (int i = grown.size() - 12; i < grown.size(); ++i)
            grown[i].content += QStringLiteral("<p>One more line</p><p>And another</p>");
        list->setMessages(grown, false);
        list->scrollToNewest();
        drainUi(&w.f.clock);
        check(grown);
        QCOMPARE(list->tiles().first()->geometry().bottom() + 1, list->height() - MessageList::pad);
    }

    // A reaction added by someone else changes the message under a focused
    // chip: the keys stay with that reaction's chip, wherever it moves; the
    // keys leave a reaction only when it goes.
    void focusStaysWithTheReaction() {
        ViewWorld w;
        QList<Message> all = history(20, 1000, 1767225000);
        // This reference writes straight into the test's list, which setMessages may share for a
        // while. The drain after each setMessages matters: by then the list has its own copy, so
        // the change below is seen as a difference and not slipped into the old data as well.
        Message& last = all.last();
        last.reactions = {Reaction{ada, "fire", "1f525", "unicode_emoji"}};
        auto* list = w.list(600, 500);
        list->setMessages(all, false);
        drainUi(&w.f.clock);
        w.top->activateWindow();
        // Without an active window the application has no focus widget, and every check below
        // would fail for that reason alone.
        QVERIFY(QTest::qWaitForWindowActive(w.top.get()));
        const QString fireKey = QStringLiteral("reaction-%1-fire").arg(last.id);
        auto* fire = list->findChild<QAbstractButton*>(fireKey);
        QVERIFY(fire);
        fire->setFocus(Qt::TabFocusReason);

        // Another reaction first: the fire chip moves along the row.
        last.reactions.prepend(Reaction{mira, "joy", "1f602", "unicode_emoji"});
        list->setMessages(all, false);
        drainUi(&w.f.clock);
        // The check goes by the object name, which carries message and emoji, and not by the
        // widget: it is the reaction that must keep the focus, whichever button shows it now.
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), fireKey);
        // A second person on the same reaction.
        last.reactions.append(Reaction{brisko, "fire", "1f525", "unicode_emoji"});
        // The chip's count goes from 1 to 2 and its text may get wider, while the key stays the
        // same, so this must change the chip without taking the focus away. The misfit check
        // afterwards covers the new width.
        list->setMessages(all, false);
        drainUi(&w.f.clock);
        QCOMPARE(QApplication::focusWidget()->objectName(), fireKey);
        const QString misfit = tileMisfit(list->tileFor(last.id), w.state(), w.holder);
        QVERIFY2(misfit.isEmpty(), qPrintable(misfit));
    }

    // Tiles that stay in view name the day once midnight has passed.
    void timeLabelsFollowTheDate() {
        ViewWorld w;
        const QDateTime lateEvening(QDate(2026, 6, 10), QTime(23, 59, 0));
        w.f.clock.setNowMs(lateEvening.toMSecsSinceEpoch());
        // The message is from 23:40 and the clock stands at 23:59 on the same day, so at first the
        // time alone is right. Both are local times, which the fixed zone makes equal to UTC.
        const qint64 at = QDateTime(QDate(2026, 6, 10), QTime(23, 40)).toSecsSinceEpoch();
        QList<Message> shown = {message(1, brisko, QStringLiteral("Brisko"), at, "<p>late</p>")};
        auto* list = w.list(600, 500);
        list->setMessages(shown, false);
        drainUi(&w.f.clock);
        const auto label = [&] {
            return list->tileFor(1)->findChild<QLabel*>(QStringLiteral("tile-time"))->text();
        };
        QCOMPARE(label(), QStringLiteral("23:40"));
        // Two minutes take the clock from 23:59 to 00:01. The messages are not set again, so the
        // new label can only come from the list's own timer.
        w.f.clock.advance(2 * 60 * 1000);
        drainUi(&w.f.clock);
        QCOMPARE(label(), QStringLiteral("10 Jun, 23:40"));
        // The label grew from a bare time to day and time, so the header must have made room for
        // it within the tile.
        const QString misfit = tileMisfit(list->tileFor(1), w.state(), w.holder);
        QVERIFY2(misfit.isEmpty(), qPrintable(misfit));
    }

    // A tile whose time is past the calendar says so when bound and at each
    // midnight after.
    void anImpossibleTimeReadsAsUnknown() {
        ViewWorld w;
        w.f.clock.setNowMs(QDateTime(QDate(2026, 6, 10), QTime(23, 59, 0)).toMSecsSinceEpoch());
        // 10^16 seconds lies far past the last day a calendar can name, and turning it into
        // milliseconds would overflow. It takes the path through a tile that impossibleTimeLabels
        // checks on the function alone.
        const qint64 at = 10'000'000'000'000'000;
        auto* list = w.list(600, 500);
        list->setMessages({message(1, brisko, QStringLiteral("Brisko"), at, "<p>later</p>")},
                          false);
        drainUi(&w.f.clock);
        const auto label = [&] {
            return list->tileFor(1)->findChild<QLabel*>(QStringLiteral("tile-time"))->text();
        };
        QCOMPARE(label(), unknownDateText);
        // Crossing midnight makes the list go over its labels once more. For this message the day
        // never comes into it, so the text has to stay the same.
        w.f.clock.advance(2 * 60 * 1000);
        drainUi(&w.f.clock);
        QCOMPARE(label(), unknownDateText);
    }

    // The day's timer counts time awake: when the window comes back after a
    // suspend or a change of time zone, the labels are looked at again.
    void timeLabelsFollowTheDayOnActivation_data() {
        QTest::addColumn<QTime>("start");
        QTest::addColumn<qint64>("asleepMs");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("label");
        const qint64 hour = 60 * 60 * 1000;
        // 23:59 and eight hours asleep is 07:59 on the 11th, so the label must name the 10th. In
        // the next row 23:45 becomes 23:46, still the same day, and nothing may change.
        QTest::newRow("suspended past midnight")
            << QTime(23, 59) << 8 * hour << QByteArray() << QStringLiteral("10 Jun, 23:40");
        QTest::newRow("suspended within the day")
            << QTime(23, 45) << 60 * 1000LL << QByteArray() << QStringLiteral("23:40");
        // In the POSIX notation a plus means west of Greenwich, so WEST+3 is three hours behind
        // UTC. 23:40 becomes 20:40, and now, 20:45, is still the 10th there, so no day is named.
        QTest::newRow("moved three hours west")
            << QTime(23, 45) << 0LL << QByteArray("WEST+3") << QStringLiteral("20:40");
    }

    void timeLabelsFollowTheDayOnActivation() {
        QFETCH(QTime, start);
        QFETCH(qint64, asleepMs);
        QFETCH(QByteArray, zone);
        QFETCH(QString, label);
        std::optional<ScopedEnvironment> tz(std::in_place, "TZ", "UTC");
        tzset();
        // The guard also runs when a failed check returns early. The variable must be put back
        // before tzset is called, since tzset reads it at that moment; in the other order the
        // later tests would run in the wrong zone.
        const auto zoneBack = qScopeGuard([&] {
            tz.reset();
            tzset();
        });
        ViewWorld w;
        // These times are spelled out as UTC, so the moments stay the same whatever the local
        // zone; the zone change below then alters the label and not the instant.
        w.f.clock.setNowMs(QDateTime(QDate(2026, 6, 10), start, Qt::UTC).toMSecsSinceEpoch());
        const qint64 at = QDateTime(QDate(2026, 6, 10), QTime(23, 40), Qt::UTC).toSecsSinceEpoch();
        auto* list = w.list(600, 500);
        list->setMessages({message(1, brisko, QStringLiteral("Brisko"), at, "<p>late</p>")}, false);
        drainUi(&w.f.clock);
        const auto shown = [&] {
            return list->tileFor(1)->findChild<QLabel*>(QStringLiteral("tile-time"))->text();
        };
        QCOMPARE(shown(), QStringLiteral("23:40"));
        // Asleep: the wall clock moves, no timer runs.
        w.f.clock.setNowMs(w.f.clock.nowMs() + asleepMs);
        if (!zone.isEmpty()) {
            tz.reset();
            tz.emplace("TZ", zone);
            tzset();
        }
        // The event is sent to the list directly, so the test does not depend on a window manager.
        // Since no timer has run, this is the only thing that can lead to the new label.
        QEvent activated(QEvent::WindowActivate);
        QCoreApplication::sendEvent(list, &activated);
        drainUi(&w.f.clock);
        QCOMPARE(shown(), label);
        const QString misfit = tileMisfit(list->tileFor(1), w.state(), w.holder);
        QVERIFY2(misfit.isEmpty(), qPrintable(misfit));
    }

    // While idle, the messages a screen above the view are bound to spare tiles
    // (header and all) and stay bound: a scroll of a screen shows them in the
    // tiles made for them, with no header to build or name to lay out anew.
    void aScreenAboveIsBoundAhead() {
        ViewWorld w;
        const QList<Message> all = senderEach(300);
        auto* list = w.list(600, 500);
        list->setMessages(all, false);
        drainUi(&w.f.clock);
        auto* viewport = list->findChild<QWidget*>(QStringLiteral("messages-viewport"));
        QVERIFY(viewport);
        // A screen is the viewport without its padding at both ends, so one scroll of this size
        // brings up just the messages that came right above the earlier view.
        const qreal screen = viewport->height() - 2 * MessageList::pad;
        for (int step = 0; step < 3; ++step) {
            list->scrollBy(screen);
            drainUi(&w.f.clock);
            // Remembers which message each tile had before the scroll, the spares included,
            // because they too are children of the viewport.
            QHash<const MessageTile*, qint64> bound;
            for (const MessageTile* tile : viewport->findChildren<MessageTile*>())
                bound.insert(tile, tile->message().id);
            list->scrollBy(screen);
            const QList<MessageTile*> shown = list->tiles();
            QVERIFY(shown.size() > 3);
            int ahead = 0;
            // Counts the tiles now in view that already had their present message. A tile missing
            // from the map gives -1, which is no message's id, so a tile made during the scroll
            // counts as not ready. The next line wants all of them ready.
            for (const MessageTile* tile : shown)
                ahead += bound.value(tile, -1) == tile->message().id;
            QCOMPARE(ahead, int(shown.size()));
            drainUi(&w.f.clock);
        }
    }

    // A long scroll keeps a bounded number of message layouts, and the ones it
    // lets go are far from the view: scrolled back a few screens, the tiles
    // show the layouts they showed before.
    void keptLayoutsAreBounded() {
        ViewWorld w;
        // Three times as many messages as layouts may be kept, so a full scroll is bound to reach
        // the limit and has to let layouts go.
        const QList<Message> all = history(3 * MessageList::keptLayouts, 1000, 1767225000);
        auto* list = w.list(600, 400);
        list->setMessages(all, false);
        drainUi(&w.f.clock);
        auto* viewport = list->findChild<QWidget*>(QStringLiteral("messages-viewport"));
        QVERIFY(viewport);
        const qreal screen = viewport->height() - 2 * MessageList::pad;
        int most = 0;
        QHash<qint64, const MessageLayout*> seen;
        // Tiles are listed newest first, so the last one shows the oldest message in view. The
        // loop ends once that is the very first message of the conversation.
        while (list->tiles().constLast()->message().id > all.constFirst().id) {
            list->scrollBy(screen);
            drainUi(&w.f.clock);
            most = std::max(most, list->layoutsKept());
            QVERIFY2(list->layoutsKept() <= MessageList::keptLayouts,
                     qPrintable(QString::number(list->layoutsKept())));
            // Runs once, at the first stop past the middle of the conversation, when the limit has
            // had time to take effect. It notes the layouts in view, goes three screens up and
            // three back, and expects the same objects, compared by address.
            if (list->tiles().constLast()->message().id < all.at(all.size() / 2).id &&
                seen.isEmpty()) {
                for (MessageTile* tile : list->tiles())
                    seen.insert(tile->message().id, &tile->html()->messageLayout());
                for (int step = 0; step < 3; ++step) {
                    list->scrollBy(screen);
                    drainUi(&w.f.clock);
                }
                for (int step = 0; step < 3; ++step) {
                    list->scrollBy(-screen);
                    drainUi(&w.f.clock);
                }
                for (MessageTile* tile : list->tiles()) {
                    // Messages that were not in view when the layouts were noted give a null
                    // pointer and are passed over.
                    if (const MessageLayout* was = seen.value(tile->message().id))
                        QCOMPARE(&tile->html()->messageLayout(), was);
                }
            }
        }
        // The inner check sits behind a condition, so this makes sure that it ran at all. The line
        // after it wants the limit to be reached exactly: a list that kept far fewer layouts would
        // pass the upper bound but fail here.
        QVERIFY(!seen.isEmpty());
        QCOMPARE(most, MessageList::keptLayouts);
    }

    // The work ahead skips the turn of the loop a scroll's frame is painted in:
    // what the paint queued and input that came meanwhile go first. The turn
    // after, it binds the screen above.
    void workAheadWaitsForTheFramesTurn() {
        ViewWorld w;
        const QList<Message> all = senderEach(300);
        auto* list = w.list(600, 500);
        list->setMessages(all, false);
        drainUi(&w.f.clock);
        auto* viewport = list->findChild<QWidget*>(QStringLiteral("messages-viewport"));
        QVERIFY(viewport);
        // Tiles bound to messages above the oldest one in view.
        const auto boundAbove = [&] {
            // Tiles that scrolled away below hold newer messages with larger ids, so they do not
            // count. What is left are tiles bound to something older than the view.
            const qint64 oldest = list->tiles().constLast()->message().id;
            int n = 0;
            for (const MessageTile* tile : viewport->findChildren<MessageTile*>())
                n += tile->message().id < oldest;
            return n;
        };
        // Past what was bound ahead before.
        list->scrollBy(3 * viewport->height());
        QCOMPARE(boundAbove(), 0);
        // The frame, painted: the text in view needs no painting ahead.
        list->grab();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(boundAbove(), 0);
        // With the frame's turn over, letting the loop run on is enough for the screen above to be
        // bound; no further scroll is needed.
        drainUi(&w.f.clock);
        QVERIFY(boundAbove() > 0);
    }

    // A picture a screen above the view is fetched while idle: the scroll that
    // brings its message into view shows it at the picture's own shape, with
    // nothing to fetch or lay out again in that frame.
    void aPictureAboveIsFetchedAhead() {
        ViewWorld w;
        QList<Message> all = history(300, 1000, 1767225000);
        auto* list = w.list(600, 400);
        list->setMessages(all, false);
        drainUi(&w.f.clock);
        auto* viewport = list->findChild<QWidget*>(QStringLiteral("messages-viewport"));
        QVERIFY(viewport);
        // A message just above the view shows a square picture the chat server has.
        const qint64 id = list->tiles().constLast()->message().id - 3;
        const QString path = ChatServerDouble::customEmojiPath(1);
        all[int(id - 1000)].content =
            QStringLiteral(
                "<div class=\"message_inline_image\"><a href=\"%1\"><img src=\"%1\"></a></div>")
                .arg(path);
        // Laid out at the picture's shape, not as the wide stand-in of one not yet come.
        const auto pictureCame = [&](const MessageTile* tile) {
            // Gathers the areas of the layout that act as pictures. Exactly one must be there, and
            // as wide as it is high, which holds only once the real size of the square picture is
            // known.
            QList<QRectF> pictures;
            for (const auto& [rect, hit] : tile->html()->messageLayout().targets()) {
                if (hit.kind == MessageHit::Kind::image) pictures << rect;
            }
            return pictures.size() == 1 && pictures.front().width() == pictures.front().height();
        };
        // A tile bound ahead to the message, out of the view.
        const auto boundAhead = [&] {
            // Searches all tiles in the viewport and not just those in view, since the tile wanted
            // here is still a spare.
            const QList<MessageTile*> made = viewport->findChildren<MessageTile*>();
            return std::any_of(made.cbegin(), made.cend(), [&](const MessageTile* t) {
                return t->message().id == id && pictureCame(t);
            });
        };
        list->setMessages(all, false);
        // The fetch runs through the event loop, so this polls until the picture has come and the
        // layout has taken its shape. The checks after it make sure that the message is still out
        // of view and was fetched once.
        QTRY_VERIFY(boundAhead());
        drainUi(&w.f.clock);
        QVERIFY(!list->tileFor(id));
        QCOMPARE(w.f.chat.http().requestsTo("GET", path).size(), 1);

        // Steps of a quarter of the view stop soon after the message appears, so it cannot be
        // jumped over. Forty of them, ten views high, bound the loop if it never turns up.
        for (int step = 0; step < 40 && !list->tileFor(id); ++step)
            list->scrollBy(viewport->height() / 4.0);
        MessageTile* tile = list->tileFor(id);
        QVERIFY(tile);
        QVERIFY(pictureCame(tile));
        QCOMPARE(tile->height(), tile->heightAt(tile->width()));
        // Still one request: showing the message used the picture fetched ahead and did not ask
        // for it again.
        QCOMPARE(w.f.chat.http().requestsTo("GET", path).size(), 1);
    }

    // Tiles that scrolled away wait among the spares within no one's reach:
    // out of the view, under no message's keys, no Tab stop, hidden to screen
    // readers; a chip that had the keys gives them to the list. So do the
    // chips a tile keeps from a message with more reactions.
    void sparesAreOutOfReach() {
        ViewWorld w;
        QList<Message> all = history(300, 1000, 1767225000);
        // In turn no reaction, one, and two. A tile that goes from a message with two to one with
        // fewer has chips to spare, which the idle chip checks further down rely on.
        for (int i = 0; i < all.size(); ++i) {
            if (i % 3 > 0) all[i].reactions = {Reaction{ada, "fire", "1f525", "unicode_emoji"}};
            if (i % 3 > 1) all[i].reactions.append(Reaction{mira, "joy", "1f602", "unicode_emoji"});
        }
        auto* list = w.list(600, 500);
        list->setMessages(all, false);
        drainUi(&w.f.clock);
        w.top->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.top.get()));
        auto* viewport = list->findChild<QWidget*>(QStringLiteral("messages-viewport"));
        QVERIFY(viewport);
        const auto chipOf = [](MessageTile* tile) {
            return tile->findChild<QAbstractButton*>(
                QStringLiteral("reaction-%1-fire").arg(tile->message().id));
        };
        // Returns the first tile in view that has reactions, or null. Every message with reactions
        // here has "fire" among them, so chipOf finds a chip on whatever tile this gives.
        const auto withChips = [&] {
            for (MessageTile* tile : list->tiles()) {
                if (!tile->message().reactions.isEmpty()) return tile;
            }
            return static_cast<MessageTile*>(nullptr);
        };
        QVERIFY(withChips());
        QAbstractButton* focused = chipOf(withChips());
        QVERIFY(focused);
        // The keys are put on a chip that is about to scroll away. Left there, key presses would
        // act on a message no one can see.
        focused->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), focused);
        // The pointer over that tile tints it; moved away, it keeps no tint.
        auto* tint = withChips()->findChild<HoverTint*>();
        QVERIFY(tint);
        // An enter event made by hand, so the tint does not depend on where the real pointer is.
        // No leave event follows: the tile itself has to drop the tint when it is put aside.
        QEnterEvent entered(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QCoreApplication::sendEvent(tint, &entered);
        QVERIFY(tint->hovered());
        // 900 is more than the height of the view, so the tile with the focused and tinted chip
        // surely leaves it.
        list->scrollBy(900);
        drainUi(&w.f.clock);
        QCOMPARE(QApplication::focusWidget(), list);
        QVERIFY(!tint->hovered());

        // Four screens up and two short steps down mix tiles from both directions, so that there
        // are spares at hand and reused tiles with chips left over.
        for (int step = 0; step < 6; ++step) {
            list->scrollBy(step < 4 ? 900 : -300);
            drainUi(&w.f.clock);
        }
        const QList<MessageTile*> shown = list->tiles();
        // Climbs from a widget to the viewport and gives the tile it sits in if that tile is not
        // in view. Widgets outside the viewport and those in shown tiles give null.
        const auto parkedTile = [&](QWidget* widget) -> MessageTile* {
            for (QWidget* at = widget; at && at != viewport; at = at->parentWidget()) {
                if (auto* tile = qobject_cast<MessageTile*>(at))
                    return shown.contains(tile) ? nullptr : tile;
            }
            return nullptr;
        };
        const auto idleChip = [&](QWidget* widget) {
            auto* row = widget->parentWidget() ? qobject_cast<ReactionsRow*>(widget->parentWidget())
                                               : nullptr;
            return row && row->idle(widget);
        };
        int parked = 0;
        int idle = 0;
        // Direct children of the viewport are the tiles, shown and spare alike. Both kinds are
        // checked in one pass: idle chips in all of them, then what a screen reader finds,
        // depending on whether the tile is in view.
        for (auto* tile : viewport->findChildren<MessageTile*>(Qt::FindDirectChildrenOnly)) {
            auto* row = tile->findChild<ReactionsRow*>();
            for (auto* chip : row->findChildren<QAbstractButton*>()) {
                if (!row->idle(chip)) continue;
                ++idle;
                // An idle chip has no name, so no lookup by a message's key can find it, takes no
                // focus, and lies outside its row. It is not hidden, so these three together are
                // what keep it out of reach.
                QVERIFY(chip->objectName().isEmpty());
                QCOMPARE(chip->focusPolicy(), Qt::NoFocus);
                QVERIFY(!chip->geometry().intersects(row->rect()));
            }
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(tile);
            QVERIFY(read);
            if (shown.contains(tile)) {
                QVERIFY(!tile->parked());
                QVERIFY(!read->state().invisible);
                QVERIFY(read->childCount() > 0);
                // The row reads as the message's chips alone.
                QAccessibleInterface* readRow = QAccessible::queryAccessibleInterface(row);
                // What a screen reader is told about the row must match the chips shown, in the
                // same order; the widget children alone would include the idle ones.
                QStringList chips;
                for (int c = 0; c < readRow->childCount(); ++c)
                    chips << readRow->child(c)->object()->objectName();
                QCOMPARE(chips, shownChips(tile));
                continue;
            }
            QVERIFY(tile->parked());
            QVERIFY(!tile->findChild<HoverTint*>()->hovered());
            // A hidden tile is out of reach already. The checks below are about spares that stay
            // visible to Qt but lie beyond the viewport's edge, and just those are counted.
            if (tile->isHidden()) continue;
            ++parked;
            QVERIFY(!tile->geometry().intersects(viewport->rect()));
            QVERIFY(tile->objectName().isEmpty());
            // Parts inside a spare must not keep names made from a message id either, or a lookup
            // by message would find the spare and not the tile in view.
            for (QWidget* inside : tile->findChildren<QWidget*>()) {
                const QString key = inside->objectName();
                QVERIFY2(!key.startsWith(QLatin1String("msg-")) &&
                             !key.startsWith(QLatin1String("reaction-")) &&
                             !key.startsWith(QLatin1String("avatar-")),
                         qPrintable(key));
            }
            QVERIFY(read->state().invisible);
            QCOMPARE(read->childCount(), 0);
        }
        // The checks above sit behind conditions, so the two counts make sure that both a parked
        // tile and an idle chip were met. Without them the test could pass by finding nothing.
        QVERIFY(parked > 0);
        QVERIFY(idle > 0);

        // Tab goes round what the window offers and never into a parked tile.
        QAbstractButton* start = chipOf(withChips());
        QVERIFY(start);
        start->setFocus(Qt::TabFocusReason);
        int chipsInView = 0;
        // Presses Tab until the focus is back where it began. The limit of 400 ends the loop if
        // the focus gets caught somewhere, and the comparison after the loop then fails.
        for (int press = 0; press < 400; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            QVERIFY(now);
            QVERIFY2(!parkedTile(now) && !idleChip(now), qPrintable(now->objectName()));
            if (now == start) break;
            // Proves that the way round led through other chips in view; a Tab order without any
            // reactions would otherwise pass as well.
            if (now->objectName().startsWith(QLatin1String("reaction-"))) ++chipsInView;
        }
        QCOMPARE(QApplication::focusWidget(), start);
        QVERIFY(chipsInView > 0);
    }

    void tiles() {
        ViewWorld w;
        Message edited = message(1, brisko, QStringLiteral("Brisko"), 1767225000, "<p>one</p>");
        Message cont = message(2, brisko, QStringLiteral("Brisko"), 1767225010, "<p>two</p>");
        cont.lastEdit = 1767225020;
        cont.reactions = {Reaction{ada, "thumbs_up", "1f44d", "unicode_emoji"},
                          Reaction{mira, "thumbs_up", "1f44d", "unicode_emoji"}};
        edited.lastEdit = 1767225030;
        edited.flags.insert(QStringLiteral("starred"));
        // The topic differs from the usual "general" so that the pill with the topic has something
        // of its own to name.
        edited.topic = QStringLiteral("clips");
        // Here the actions are off and the topic is shown. A tile without actions gets no name, so
        // it cannot be taken for the same message in the open conversation.
        auto* full = new MessageTile(edited, false, w.state(), false, true, w.holder);
        QVERIFY(full->findChild<QWidget*>(QStringLiteral("tile-pin")));
        QVERIFY(full->findChild<TopicPill*>());
        QVERIFY(full->findChild<QWidget*>(QStringLiteral("avatar-1")));
        QVERIFY(full->objectName().isEmpty());  // no actions
        QStringList headerTexts;
        for (QLabel* l :
             full->findChild<QWidget*>(QStringLiteral("tile-header"))->findChildren<QLabel*>())
            headerTexts << l->text();
        QVERIFY(headerTexts.contains(QStringLiteral("(edited)")));

        // The same sender ten seconds later, so there is neither header nor avatar. The edit mark
        // usually stands in the header, and the check below wants it shown in a continued tile as
        // well.
        auto* continued = new MessageTile(cont, true, w.state(), true, false, w.holder);
        QCOMPARE(continued->objectName(), QStringLiteral("msg-2"));
        QVERIFY(!continued->findChild<QWidget*>(QStringLiteral("tile-header")));
        QVERIFY(!continued->findChild<QWidget*>(QStringLiteral("avatar-2")));
        bool editedShown = false;
        for (QLabel* l : continued->findChildren<QLabel*>())
            editedShown |= l->text() == QStringLiteral("(edited)");
        QVERIFY(editedShown);
        auto* chip = continued->findChild<QAbstractButton*>(QStringLiteral("reaction-2-thumbs_up"));
        QVERIFY(chip);
        // Two people gave the same emoji, so there is one chip with the count 2 and not two chips.
        QCOMPARE(chip->text(), QString::fromUcs4(U"\U0001F44D", 1) + QStringLiteral(" 2"));
    }

    // The organisation's emoji show as their pictures, fetched with the chat
    // server's sign-in; a chip is one emoji as the server tells them apart
    // (type and code, not name), and a tap on it sends its type and code.
    void customEmojiChips() {
        ViewWorld w;
        w.state().snapshot->realmEmoji.insert(
            "1", RealmEmoji{"1", "tada", ChatServerDouble::customEmojiPath(1), false});
        Message m = message(1, brisko, QStringLiteral("Brisko"), 1767225000, "<p>gg</p>");
        // All three reactions are called "tada", but the middle one is the ordinary emoji.
        // Grouping by name would give one chip with 3; type and code give two, in order of first
        // appearance: the custom one with 2 and the ordinary one with 1.
        m.reactions = {Reaction{mira, "tada", "1", "realm_emoji"},
                       Reaction{ada, "tada", "1f389", "unicode_emoji"},
                       Reaction{tomas, "tada", "1", "realm_emoji"}};
        w.top->show();
        auto* tile = new MessageTile(m, false, w.state(), true, false, w.holder);
        tile->resize(500, tile->heightAt(500));
        tile->show();
        QCOMPARE(shownChips(tile), (QStringList{"reaction-1-custom-1", "reaction-1-tada"}));
        auto* custom = tile->findChild<QAbstractButton*>(QStringLiteral("reaction-1-custom-1"));
        QVERIFY(custom->text().endsWith(QStringLiteral(" 2")));
        // The picture's own colour comes into the chip once it has loaded.
        QTRY_VERIFY(showsPictureOf(custom));
        // Two people's reactions and several paints need the picture, yet it is asked for once.
        QCOMPARE(w.f.chat.http().requestsTo("GET", ChatServerDouble::customEmojiPath(1)).size(), 1);
        QVERIFY(tile->grab().save(
            test::screenFile(QStringLiteral(ZENDREL_TEST_OUT), "chat_reactions_custom_emoji")));

        const QString path = QStringLiteral("/messages/1/reactions");
        w.f.chat.on("POST", path, ChatServerDouble::success());
        // The member here is Ada, who has not used the custom emoji, so the tap adds a reaction
        // and goes out as a POST. Her own reaction has the same name, so a match by name would
        // have tried to remove that one.
        QTest::mouseClick(custom, Qt::LeftButton);
        QTRY_COMPARE(w.f.chat.requestsTo("POST", path).size(), 1);
        const QUrlQuery form = w.f.chat.requestsTo("POST", path).first().form();
        QCOMPARE(form.queryItemValue("reaction_type"), QStringLiteral("realm_emoji"));
        QCOMPARE(form.queryItemValue("emoji_code"), QStringLiteral("1"));
        QCOMPARE(form.queryItemValue("emoji_name"), QStringLiteral("tada"));
        drainUi(&w.f.clock);
    }

    // An emoji of the organisation that becomes known after its chip was drawn
    // (added while the conversation is open) shows its picture, though the
    // message's reactions did not change.
    void customEmojiKnownLater() {
        ViewWorld w;
        // The message arrives with a code the organisation's list does not know yet, so the chip
        // has to make do with the name between colons.
        w.state().snapshot->realmEmoji.clear();
        Message m = message(1, brisko, QStringLiteral("Brisko"), 1767225000, "<p>gg</p>");
        m.reactions = {Reaction{mira, "zendrel", "1", "realm_emoji"}};
        w.top->show();
        auto* tile = new MessageTile(m, false, w.state(), true, false, w.holder);
        tile->resize(500, tile->heightAt(500));
        tile->show();
        auto* chip = tile->findChild<QAbstractButton*>(QStringLiteral("reaction-1-custom-1"));
        QVERIFY(chip);
        QVERIFY(chip->text().startsWith(QStringLiteral(":zendrel:")));
        // Nothing the member does not see wakes the row: another message's change.
        Q_EMIT w.state().changed(aspect::messages);
        QVERIFY(chip->text().startsWith(QStringLiteral(":zendrel:")));
        QVERIFY(!showsPictureOf(chip));

        w.state().snapshot->realmEmoji.insert(
            "1", RealmEmoji{"1", "zendrel", ChatServerDouble::customEmojiPath(1), false});
        Q_EMIT w.state().changed(aspect::messages);
        // The chip must be the same widget as before, changed in place, so focus or a press on it
        // would survive the picture's arrival.
        QCOMPARE(tile->findChild<QAbstractButton*>(QStringLiteral("reaction-1-custom-1")), chip);
        QTRY_VERIFY(showsPictureOf(chip));
        drainUi(&w.f.clock);
    }

    // A recycled tile shows the new message's chips in the widgets it has, and
    // a tap on one reacts to the message shown now, never the one before.
    void rebindReusesChips() {
        ViewWorld w;
        // The first message has two chips and the next has one, so after binding one button is
        // reused and the other goes idle.
        Message a = message(1, brisko, QStringLiteral("Brisko"), 1767225000, "<p>one</p>");
        a.reactions = {Reaction{mira, "fire", "1f525", "unicode_emoji"},
                       Reaction{mira, "joy", "1f602", "unicode_emoji"}};
        Message b = message(2, mira, QStringLiteral("Mira Chen"), 1767226000, "<p>two</p>");
        b.reactions = {Reaction{ada, "thumbs_up", "1f44d", "unicode_emoji"}};
        auto* tile = new MessageTile(a, false, w.state(), true, false, w.holder);
        auto* first = tile->findChild<QAbstractButton*>(QStringLiteral("reaction-1-fire"));
        QVERIFY(first);
        // Parked among the spares, it keeps its chips under no message's keys.
        tile->park();
        QCOMPARE(tile->findChildren<QAbstractButton*>().size(), 2);
        for (auto* chip : tile->findChildren<QAbstractButton*>())
            QVERIFY(chip->objectName().isEmpty());
        // The tile is handed a finished layout and does not build it. The function passed to the
        // document's build maps link paths, and here it leaves them as they are.
        tile->bind(b, std::make_shared<MessageLayout>(std::make_shared<const MessageDoc>(
                          MessageDoc::build(b.content, [](const QString& p) { return p; }))));
        drainUi(&w.f.clock);
        QCOMPARE(shownChips(tile), QStringList{QStringLiteral("reaction-2-thumbs_up")});
        auto* chip = tile->findChild<QAbstractButton*>(QStringLiteral("reaction-2-thumbs_up"));
        // The same button that said "fire" now stands for another message's thumbs up, so its
        // name, text and action must all have moved on together.
        QCOMPARE(chip, first);
        QCOMPARE(chip->text(), QString::fromUcs4(U"\U0001F44D", 1) + QStringLiteral(" 1"));
        // This asks for more than the header widget surviving: the header now names Mira, so it
        // does not do for the first message, even though a header without marks can be reused
        // between senders.
        QVERIFY(!tile->keepsHeader(a));
        QVERIFY(tile->keepsHeader(b));

        const QString path = QStringLiteral("/messages/2/reactions");
        w.f.chat.on("DELETE", path, ChatServerDouble::success());
        // The old message's path is answered too, so a tap that went to the wrong message would
        // show up as a counted request.
        w.f.chat.on("DELETE", QStringLiteral("/messages/1/reactions"), ChatServerDouble::success());
        w.top->show();
        tile->show();
        // The reaction is Ada's own, so the tap takes it back with a DELETE. The action must look
        // up the message when tapped; one remembered from when the button was made would go to
        // message 1.
        QTest::mouseClick(chip, Qt::LeftButton);
        QTRY_COMPARE(w.f.chat.requestsTo("DELETE", path).size(), 1);
        // Draining before the last check gives a stray second request the time to arrive, so that
        // zero means none was sent.
        drainUi(&w.f.clock);
        QCOMPARE(w.f.chat.requestsTo("DELETE", QStringLiteral("/messages/1/reactions")).size(), 0);
    }

    // A recycled tile shows the next sender in the header it has when the marks around the
    // name are the same; other marks make the header anew.
    void rebindKeepsAHeaderOfTheSameMarks_data() {
        QTest::addColumn<qint64>("sender");
        QTest::addColumn<bool>("ranked");  // the next sender has a rank chip
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("kept");
        // The tile starts on Brisko, who has no marks. A plain sender fits that header; a rank
        // chip, an edit mark or the member's own name need other parts, so the header is made
        // anew.
        QTest::newRow("another sender, no marks") << qint64(mira) << false << false << true;
        QTest::newRow("another sender with a rank") << qint64(mira) << true << false << false;
        QTest::newRow("another sender, edited") << qint64(mira) << false << true << false;
        QTest::newRow("oneself") << qint64(ada) << false << false << false;
    }
    void rebindKeepsAHeaderOfTheSameMarks() {
        QFETCH(qint64, sender);
        QFETCH(bool, ranked);
        QFETCH(bool, edited);
        QFETCH(bool, kept);
        ViewWorld w;
        // The rank belongs to the next sender and is set before the first tile is made, so it is
        // known when binding and has no part in the first header.
        if (ranked)
            w.state().nameStyles.insert(sender, NameStyle{"elder", "Elder", "GREEN", {}, {}});
        const Message a = message(1, brisko, QStringLiteral("Brisko"), 1767225000, "<p>one</p>");
        Message b = message(2, sender, QStringLiteral("Next One"), 1767226000, "<p>two</p>");
        if (edited) b.lastEdit = 1767226030;
        auto* tile = new MessageTile(a, false, w.state(), true, false, w.holder);
        // A guarded pointer turns null when the widget is deleted, so it tells reuse from
        // replacement without ever touching a dead header.
        const QPointer<QWidget> header = tile->findChild<QWidget*>(QStringLiteral("tile-header"));
        QVERIFY(header);
        tile->park();
        tile->bind(b, std::make_shared<MessageLayout>(std::make_shared<const MessageDoc>(
                          MessageDoc::build(b.content, [](const QString& p) { return p; }))));
        // A replaced header may be deleted in a later turn of the loop. Only after the drain can
        // the pointer be trusted to say whether it went, and just one header be expected in the
        // tile.
        drainUi(&w.f.clock);
        QCOMPARE(!header.isNull(), kept);
        const auto headers = tile->findChildren<QWidget*>(QStringLiteral("tile-header"));
        QCOMPARE(headers.size(), 1);
        auto* name = headers.first()->findChild<StyledName*>(QStringLiteral("tile-name"));
        QVERIFY(name);
        QCOMPARE(name->userId(), sender);
        QCOMPARE(name->span().text(), QStringLiteral("Next One"));
        QCOMPARE(headers.first()->findChild<RankBadge*>() != nullptr, ranked);
        QVERIFY(tile->keepsHeader(b));
    }

    // The dim labels of a header (time, "(edited)") keep their text shaped, and
    // paint and read as the plain labels they replace.
    void dimLabelsPaintAsLabels() {
        ViewWorld w;
        Message m = message(7, brisko, QStringLiteral("Brisko"), 1767225000, "<p>one</p>");
        m.lastEdit = 1767225030;
        auto* tile = new MessageTile(m, false, w.state(), true, false, w.holder);
        tile->resize(500, tile->heightAt(500));
        w.top->show();
        tile->show();
        drainUi(&w.f.clock);
        QList<QLabel*> labels;
        for (QLabel* l :
             tile->findChild<QWidget*>(QStringLiteral("tile-header"))->findChildren<QLabel*>())
            labels << l;
        QStringList texts;
        for (QLabel* l : labels) texts << l->text();
        // Fixes both the texts and their order, time first, so the comparisons below are known to
        // run on these two labels and not on an empty list.
        QCOMPARE(texts, (QStringList{timeLabel(m.timestamp, w.f.clock.nowMs()),
                                     QStringLiteral("(edited)")}));
        for (QLabel* label : std::as_const(labels)) {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
            QVERIFY(read);
            QCOMPARE(read->text(QAccessible::Name), label->text());
            // An ordinary QLabel with the same text, font and palette serves as the reference, so
            // the test needs no stored image and holds for whatever font the machine has.
            QLabel plain(label->text());
            plain.setTextFormat(Qt::PlainText);
            plain.setFont(label->font());
            plain.setPalette(label->palette());
            plain.resize(label->size() + QSize(0, 6));
            QVERIFY(!label->size().isEmpty());
            for (int pass = 0; pass < 2; ++pass) {
                // Once shaped, and again from what was kept; also taller than its text.
                label->resize(pass ? plain.size() : label->size());
                plain.resize(label->size());
                QImage kept(label->size(), QImage::Format_ARGB32_Premultiplied);
                QImage reference(label->size(), QImage::Format_ARGB32_Premultiplied);
                // A new QImage holds whatever was in memory, and only the text is drawn since the
                // background is left out. Both start out black so that equal text gives equal
                // pixels everywhere.
                kept.fill(Qt::black);
                reference.fill(Qt::black);
                label->render(&kept, QPoint(), QRegion(), QWidget::DrawChildren);
                plain.render(&reference, QPoint(), QRegion(), QWidget::DrawChildren);
                QVERIFY2(kept == reference, qPrintable(label->text()));
            }
        }
    }

    // The list shows its own copy of the messages after the turn that gave
    // them: the state's list stays the only holder of its data, so it grows and
    // changes in place, and each kind of change still reaches the view.
    void ownCopyTakesChanges() {
        // One kind of change to the conversation, under a name that failure messages carry. The
        // change works on the state's own list, and 0 in the last field means that no particular
        // tile is expected in view.
        struct Case {
            const char* name;
            std::function<void(QList<Message>&)> change;
            qint64 shows;  // a message whose tile shows after the change, or 0
        };
        const QList<Case> cases{
            {"new at the end",
             [](QList<Message>& l) {
                 l.append(message(5000, mira, QStringLiteral("Mira Chen"), 1800000000,
                                  QStringLiteral("<p>fresh</p>")));
             },
             5000},
            {"older page at the top",
             [](QList<Message>& l) {
                 // The page has ids 500 to 539, all below the 1000 the conversation starts at, so
                 // the order by id holds after joining. The view stays at the newest, so none of
                 // these has to show.
                 const QList<Message> page = history(40, 500, 1700000000);
                 l = page + l;
             },
             0},
            {"edited in the middle",
             [](QList<Message>& l) {
                 l[150].content = QStringLiteral("<p>changed</p>");
                 l[150].lastEdit = 1800000000;
             },
             0},
            {"reaction on the newest",
             [](QList<Message>& l) {
                 l.last().reactions.append(Reaction{ada, "fire", "1f525", "unicode_emoji"});
             },
             1299},
            {"deleted in the middle", [](QList<Message>& l) { l.remove(100, 3); }, 0},
            {"three in the middle become two",
             [](QList<Message>& l) {
                 // Ids 1200 to 1202 go, and 1200 and 1202 come back with another sender and text.
                 // The list gets one shorter while two ids remain, so neither size nor ids alone
                 // tell what changed.
                 l.remove(200, 3);
                 l.insert(200, message(1200, tomas, QStringLiteral("Tomas Varga"), 1767237000,
                                       QStringLiteral("<p>moved here</p>")));
                 l.insert(201, message(1202, tomas, QStringLiteral("Tomas Varga"), 1767237100,
                                       QStringLiteral("<p>and here</p>")));
             },
             0},
            {"nothing", [](QList<Message>&) {}, 1299},
        };
        for (const Case& c : cases) {
            ViewWorld w;
            const QString key = networkChannel("general").key();
            w.state().messages.insert(key, history(300, 1000, 1767225000));
            auto* list = w.list();
            list->setMessages(w.state().messages.value(key), false);
            drainUi(&w.f.clock);
            // A reference to the state's entry and not a copy, since a copy would itself share the
            // data and spoil the check. isDetached is true when no other list shares the data; if
            // the view still did, the next change would first copy the whole conversation.
            QList<Message>& held = w.state().messages[key];
            QVERIFY2(held.isDetached(), c.name);
            c.change(held);
            QVERIFY2(held.isDetached(), c.name);
            list->setMessages(held, false);
            drainUi(&w.f.clock);
            QVERIFY2(held.isDetached(), c.name);
            // Looks from the other side: the list's messages are its own storage and not a view of
            // the state's.
            QVERIFY2(!list->messages().isSharedWith(held), c.name);
            const QList<Message>& shown = list->messages();
            QCOMPARE(shown.size(), held.size());
            // Compares the fields that the cases change, message by message, so a change that was
            // applied at the wrong place or only in part is named with its position.
            for (qsizetype i = 0; i < held.size(); ++i) {
                const Message& a = shown.at(i);
                const Message& b = held.at(i);
                QVERIFY2(a.id == b.id && a.content == b.content && a.reactions == b.reactions &&
                             a.lastEdit == b.lastEdit && a.senderName == b.senderName,
                         qPrintable(QStringLiteral("%1: message %2").arg(c.name).arg(i)));
            }
            // The copy being right does not mean the tiles are. Each tile in view must belong to a
            // message that still exists and carry its present text and reactions.
            for (MessageTile* tile : list->tiles()) {
                const auto at = std::find_if(held.cbegin(), held.cend(), [&](const Message& m) {
                    return m.id == tile->message().id;
                });
                QVERIFY2(at != held.cend(), c.name);
                QVERIFY2(tile->message().content == at->content &&
                             tile->message().reactions == at->reactions,
                         c.name);
            }
            if (c.shows) QVERIFY2(list->tileFor(c.shows), c.name);
        }
    }

    // Reading its messages copies none: scrolled off the newest, given the same
    // messages again, or scrolled up to the "older" item, the list shows the
    // copy it kept rather than a second copy of the whole conversation.
    void readingCopiesNoMessages() {
        ViewWorld w;
        const QString key = networkChannel("general").key();
        w.state().messages.insert(key, history(300, 1000, 1767225000));
        w.state().hasOlder.insert(key);
        auto* list = w.list();
        list->setMessages(w.state().messages.value(key), true);
        drainUi(&w.f.clock);
        // The address of the first message stands for the storage: any new copy of the
        // conversation would have another. constData is used since data() could itself make a
        // copy.
        const Message* kept = list->messages().constData();
        QVERIFY(!list->messages().isSharedWith(w.state().messages.value(key)));
        list->scrollBy(40);
        QCOMPARE(list->messages().constData(), kept);
        // The state's list has other storage with the same content, so this also shows that equal
        // messages are not taken over again.
        list->setMessages(w.state().messages.value(key), true);
        QCOMPARE(list->messages().constData(), kept);
        // Far more than the conversation is high, so the view ends at the very top, where the
        // "older" item is made and a page is asked for.
        list->scrollBy(1e6);
        QVERIFY(list->olderItem() && list->olderAsks() > 0);
        QCOMPARE(list->messages().constData(), kept);
    }

    // An older page joins the list's own copy in front, in place: the messages
    // it holds are not copied for each page. Now and then the copy grows and
    // moves them; most pages find room in front.
    void olderPagesJoinTheOwnCopyInPlace() {
        ViewWorld w;
        const QString key = networkChannel("general").key();
        w.state().messages.insert(key, history(300, 5000, 1767225000));
        auto* list = w.list();
        list->setMessages(w.state().messages.value(key), true);
        drainUi(&w.f.clock);
        const int pages = 12;
        int inPlace = 0;
        for (int p = 1; p <= pages; ++p) {
            // The newest message is at the far end from where pages join. If its address is the
            // same afterwards, the existing messages were not moved, whatever was put before them.
            const Message* newest = &list->messages().constLast();
            QList<Message>& held = w.state().messages[key];
            // Each page holds the 40 messages right before those already there: for p = 1 ids 4960
            // to 4999, starting 2400 seconds earlier, which is 40 minutes for 40 messages.
            const QList<Message> page = history(40, 5000 - 40 * p, 1767225000 - 2400 * p);
            // Prepending one at a time turns the order round, so the page is walked from its
            // newest to its oldest message and ends up ascending.
            for (auto m = page.crbegin(); m != page.crend(); ++m) held.prepend(*m);
            list->setMessages(held, true);
            drainUi(&w.f.clock);
            QVERIFY(!list->messages().isSharedWith(held));
            inPlace += &list->messages().constLast() == newest;
        }
        QCOMPARE(list->messages().constFirst().id, 5000 - 40 * pages);
        QCOMPARE(list->count(), 300 + 40 * pages);
        // Room in front runs out at times and then everything moves once, so not every page can
        // stay in place. More than half must, which is at least 7 of the 12.
        QVERIFY2(2 * inPlace > pages,
                 qPrintable(
                     QStringLiteral("%1 of %2 pages kept them in place").arg(inPlace).arg(pages)));
    }

    // An older page is asked for while two screens of messages are still above
    // the view, before the "older" item comes near: the page is there, and
    // measured ahead, by the time the view reaches it.
    void olderPageIsAskedBeforeTheTop() {
        ViewWorld w;
        const QString key = networkChannel("general").key();
        w.state().messages.insert(key, history(300, 1000, 1767225000));
        w.state().hasOlder.insert(key);
        auto* list = w.list();
        list->setMessages(w.state().messages.value(key), true);
        drainUi(&w.f.clock);
        // 300 messages reach far more than two screens above the newest, so opening the
        // conversation must not ask for more by itself.
        QCOMPARE(list->olderAsks(), 0);
        auto* viewport = list->findChild<QWidget*>(QStringLiteral("messages-viewport"));
        QVERIFY(viewport);
        // Half a view at a time, so the point where the page is asked for is met closely and not
        // jumped over. The number of steps just keeps the loop finite.
        for (int step = 0; step < 300 && list->olderAsks() == 0; ++step) {
            list->scrollBy(viewport->height() / 2);
            drainUi(&w.f.clock);
        }
        QCOMPARE(list->olderAsks(), 1);
        // The request went out while the top was still some way off: the "older" item has not been
        // made, and the oldest message is not among the tiles in view.
        QVERIFY(!list->olderItem());
        QVERIFY(list->tiles().constLast()->message().id > 1000);
    }

    // The "older" item is there only while older messages may exist or are loading.
    void olderItem() {
        ViewWorld w;
        auto* list = w.list();
        list->setMessages(history(3, 10, 1767225000), false);
        QVERIFY(!list->olderItem());
        // The flag is turned on together with one more message, as when the state learns that
        // older ones may exist. The item must then stand wholly above the oldest tile.
        list->setMessages(history(4, 10, 1767225000), true);
        QVERIFY(list->olderItem());
        QVERIFY(list->olderItem()->geometry().bottom() < list->tileFor(10)->y());
    }

    // A tile shows the sender's rank once the name styles have come.
    void rankArrivesLater() {
        ViewWorld w;
        auto* list = w.list();
        const QList<Message> three = history(3, 10, 1767225000);
        list->setMessages(three, false);
        QVERIFY(!list->tileFor(10)->findChild<RankBadge*>());
        w.state().nameStyles.insert(brisko,
                                    NameStyle{"vip", "VIP", "GOLD", std::nullopt, std::nullopt});
        // The very same messages are given again, so a list that looked for differences in the
        // messages alone would do nothing. The sender's new style has to count as a change to the
        // tile.
        list->setMessages(three, false);
        drainUi(&w.f.clock);
        QVERIFY(list->tileFor(10)->findChild<RankBadge*>());
    }

    // A drag from one message into the next selects across both.
    void selectionAcrossMessages() {
        ViewWorld w;
        const ChannelNarrow general = networkChannel("general");
        QList<Message> two = {
            message(1, brisko, QStringLiteral("Brisko"), 1767225000, "<p>Hello there</p>"),
            message(2, mira, QStringLiteral("Mira Chen"), 1767225001, "<p>General Kenobi</p>")};
        auto* list = new MessageList(w.state(), general, w.holder);
        list->setSelectable(true);
        list->resize(600, 400);
        list->setMessages(two, false);
        list->show();
        w.top->show();
        drainUi(&w.f.clock);
        MessageHtml* first = list->tileFor(1)->html();
        MessageHtml* second = list->tileFor(2)->html();
        QVERIFY(first && second);
        // Builds the mouse events by hand. For a move the button that caused the event is none,
        // while the held buttons still include the left one; that is how Qt reports a drag.
        const auto send = [](QWidget* target, QEvent::Type type, QPoint at,
                             Qt::MouseButtons buttons) {
            QMouseEvent e(type, at, target->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(target, &e);
        };
        // From the start of "there" to past the end of the second message.
        const QPoint startAt(1, 8);
        // The press lands at the left edge of the first message, before "Hello", which is why the
        // whole of its text is in the expected selection.
        send(first, QEvent::MouseButtonPress, startAt, Qt::LeftButton);
        // Qt keeps sending a drag to the widget that was pressed, in that widget's coordinates.
        // The point in the second message is therefore mapped through global coordinates into the
        // first and lies below its lower edge.
        const QPoint inSecond = first->mapFromGlobal(
            second->mapToGlobal(QPoint(second->width() - 2, second->height() - 2)));
        send(first, QEvent::MouseMove, inSecond, Qt::LeftButton);
        send(first, QEvent::MouseButtonRelease, inSecond, Qt::NoButton);
        // The messages are joined by a line break, and the shared chat selection must hold the
        // same text as the list. Both tiles also have a part of their own to highlight.
        QCOMPARE(list->selectedText(), QStringLiteral("Hello there\nGeneral Kenobi"));
        QCOMPARE(chatSelection().value(), QStringLiteral("Hello there\nGeneral Kenobi"));
        QVERIFY(!first->selection().empty());
        QVERIFY(!second->selection().empty());
        // Positions inside both messages.
        list->select(1, 6, 2, 7);
        QCOMPARE(chatSelection().value(), QStringLiteral("there\nGeneral"));
        list->clearSelection();
        QCOMPARE(chatSelection().value(), QString());
    }

    void headerActions() {
        HomeWorld w;
        const auto keysOf = [](const QList<QWidget*>& actions) {
            QStringList keys;
            for (QWidget* a : actions) keys << a->objectName();
            return keys;
        };
        // The buttons made below have this local widget as their parent, so they go with it at the
        // end of the test. It is declared after the world, so it is destroyed while the state
        // still exists.
        QWidget parent;
        const QList<QWidget*> dm = chatActions(&parent, w.state(), DmNarrow({mira}), true);
        QCOMPARE(keysOf(dm), (QStringList{"dm-call", "dm-add-people", "open-pins", "header-search",
                                          "open-search"}));
        // In the narrow form there is no search field in the header, only the search button. The
        // direct message above was asked for in the wide form and has both, along with its call
        // and add-people buttons.
        const QList<QWidget*> channel =
            chatActions(&parent, w.state(), networkChannel("general"), false);
        QCOMPARE(keysOf(channel), (QStringList{"open-members", "open-pins", "open-search"}));
        w.state().showMembers = true;
        const QList<QWidget*> wide =
            chatActions(&parent, w.state(), networkChannel("general"), true);
        // The members button comes first in a wide channel header too, and its tip says what a
        // press would do now, so with the list showing it offers to hide it.
        QCOMPARE(wide.first()->toolTip(), QStringLiteral("Hide member list"));
    }

    void nothingOpen() {
        ViewWorld w;
        // With direct messages off, the screen offers a channel to open; further down, the same
        // widget must switch to the friends screen when this flag alone changes.
        w.state().showingDms = false;
        auto* nothing = new _NothingOpen(w.holder);
        nothing->resize(800, 600);
        w.top->resize(800, 600);
        w.top->show();
        drainUi(&w.f.clock);
        QVERIFY(nothing->findChild<QWidget*>(QStringLiteral("nothing-open")));
        auto* open = nothing->findChild<QPushButton*>(QStringLiteral("open-first-channel"));
        QVERIFY(open);
        QVERIFY(open->text().startsWith(QStringLiteral("Open #")));
        QVERIFY(nothing->grab().save(tourPath(QStringLiteral("chat-nothing-open"))));
        // The direct-message home shows the friends screen.
        w.state().showingDms = true;
        Q_EMIT w.state().changed();
        // Rebuilds at once so the new content can be looked for right after the signal, without
        // waiting for a later turn of the loop.
        nothing->rebuildNow();
        QVERIFY(nothing->findChild<QWidget*>(QStringLiteral("home-friends")));
    }

    void screenshots() {
        // One round at a desktop width and one at a phone's, each with a world of its own, so
        // nothing opened in the first affects the second.
        for (const bool wide : {true, false}) {
            HomeWorld w(wide ? 1200 : 420, wide ? 760 : 800);
            const ChannelNarrow general = networkChannel("general");

            // An hour before the clock's now, in seconds. The last message comes 1500 seconds
            // after it, so all the times lie in the past and the labels are the same on each run.
            const qint64 base = w.f.clock.nowMs() / 1000 - 3600;
            QList<Message> list;
            Message m = message(
                501, brisko, QStringLiteral("Brisko"), base,
                QStringLiteral("<p>Patch 1.4 is live on the SMP. Changelog in "
                               "<a href=\"https://zendrel.test/patch\">#patch-notes</a>.</p>"));
            // Two people with the same emoji and one with another, so the picture shows a chip
            // with a count of 2, one of them the member's own, beside a chip with 1.
            m.reactions = {Reaction{ada, "fire", "1f525", "unicode_emoji"},
                           Reaction{mira, "fire", "1f525", "unicode_emoji"},
                           Reaction{tomas, "thumbs_up", "1f44d", "unicode_emoji"}};
            list << m;
            // Forty seconds after the message before and from the same sender, so it appears as a
            // continued tile, and its edit mark shows outside a header. The next message is by
            // someone else and gets a header again.
            m = message(502, brisko, QStringLiteral("Brisko"), base + 40,
                        QStringLiteral("<p>Restart at 20:00 UTC.</p>"));
            m.lastEdit = base + 60;
            list << m;
            m = message(
                503, mira, QStringLiteral("Mira Chen"), base + 400,
                QStringLiteral(
                    "<p><span class=\"user-mention\" data-user-id=\"1\">@Ada Lovelace</span> "
                    "can you check the spawn chunk?</p>"));
            m.flags.insert(QStringLiteral("mentioned"));
            list << m;
            list << message(
                504, ada, QStringLiteral("Ada Lovelace"), base + 700,
                QStringLiteral("<p>On it. Current config:</p><div class=\"codehilite\"><pre>"
                               "spawn-protection=16\nview-distance=10</pre></div>"));
            m = message(505, tomas, QStringLiteral("Tomas Varga"), base + 1500,
                        QStringLiteral("<p>Pinned the rules for the event.</p>"));
            m.flags.insert(QStringLiteral("starred"));
            list << m;
            w.state().messages.insert(general.key(), list);
            const qint64 now = w.f.clock.monotonicMs();
            w.state().typing.insert(general.key(), {Typer{mira, now + 15000}});
            w.notify();
            // Cached already, so opening it loads nothing that could replace these.
            HomeScreen::openChat(w.home(), general);
            w.drain();
            QCOMPARE(w.state().narrow, std::optional<Narrow>(general));
            QVERIFY(!w.state().loading.contains(general.key()));
            // On a narrow window the conversation opens as a page of its own on top of the home
            // screen; on a wide one it stands beside the channel list, so there is no such page to
            // look for.
            if (!wide) QVERIFY(qobject_cast<ChatScreen*>(w.root()->currentPage()));
            // The newest message must be on screen before the picture is saved, so an image of a
            // blank or still loading conversation is not taken for a good one.
            QVERIFY(w.shown(QStringLiteral("msg-505")));
            QVERIFY(w.save(wide ? QStringLiteral("chat-wide") : QStringLiteral("chat-narrow")));
        }
    }
};

ZENDREL_TEST_MAIN(TestChatView)

}  // namespace test_chat_view

#include "test_chat_view.moc"
