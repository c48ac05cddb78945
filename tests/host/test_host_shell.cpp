// The host's end of "zendrel/native" over the engine's messenger pair: the
// dispatch of every method, the lenient reading of arguments, the event
// queue, the window, the quit handshake on the test clock, key capture and
// push-to-talk, and the dispatch to the call, overlay and sound facilities.
#include "fake_host_parts.h"
#include "host_rig.h"

#include "shell/caption.h"
#include "shell/tray_icon.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace test_host_shell {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Kind = MethodResponse::Kind;

// Keeps the numbers as a variant holding QList<qint32>, a different type from QVariantList. The
// title bar rows depend on that difference: such a list is read as rectangles, while a
// QVariantList with the same numbers counts as no list.
QVariant int32s(QList<qint32> values) {
    return QVariant::fromValue(values);
}

// Lets a test write its argument map in braces. The pairs have const keys because that is the
// element type of std::map, and QMap can be built from a std::map.
QVariantMap args(std::initializer_list<std::pair<const QString, QVariant>> pairs) {
    return QVariantMap(pairs);
}

}  // namespace

// Each test builds a HostRig, sends methods to the host through it and checks the answer, the
// queued events or the calls recorded in a PartsLog. Functions ending in _data fill the rows for
// the test of the same name, which Qt Test runs once per row. Waits use the rig's own clock, so a
// test moves time forward itself, then lets the event loop turn with settle() or a QTRY check. The
// class has Q_OBJECT inside a .cpp file, so the generated .moc has to be included at the end.
class TestHostShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---------------------------------------------------------------- dispatch

    void everyMethodAnswers_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("errorMessage");
        // An invalid variant stands both for "no arguments" and for "answers with no value".
        const QVariant none;
        // Code and message default to empty, so rows that expect no error can leave them out.
        const auto row = [](const char* name, const QString& method, const QVariant& arguments,
                            Kind kind, const QVariant& value, const QString& code = {},
                            const QString& message = {}) {
            QTest::newRow(name) << method << arguments << kind << value << code << message;
        };
        row("setBadge", "setBadge", args({{"count", 3}}), Kind::Success, none);
        row("flash", "flash", none, Kind::Success, none);
        row("setTray", "setTray", args({{"tooltip", "3 unread"}}), Kind::Success, none);
        row("setCloseToTray", "setCloseToTray", args({{"on", false}}), Kind::Success, none);
        row("showWindow", "showWindow", none, Kind::Success, none);
        row("titleBar", "titleBar", args({{"height", 32}}), Kind::Success, none);
        row("windowMinimize", "windowMinimize", none, Kind::Success, none);
        row("windowMaximize", "windowMaximize", none, Kind::Success, none);
        row("windowClose", "windowClose", none, Kind::Success, none);
        row("quit", "quit", none, Kind::Success, none);
        row("overlay", "overlay", QVariantMap(), Kind::Success, none);
        // The expected 1.0 is a double on purpose: the test compares the type of the value as
        // well, so an integer 1 would fail.
        row("overlayScale", "overlayScale", none, Kind::Success, 1.0);
        row("setPushToTalk", "setPushToTalk", args({{"vk", 32}}), Kind::Success, none);
        // Nothing watches the keys here: the capture ends at once with none.
        row("captureKey", "captureKey", none, Kind::Success, none);
        // An empty map is still a valid value, so this row differs from those that expect none.
        row("audioEndpoints", "audioEndpoints", none, Kind::Success, QVariantMap());
        row("playSound", "playSound", args({{"wav", QByteArray("RIFF")}}), Kind::Success, none);
        row("stopSound", "stopSound", none, Kind::Success, none);
        row("notify", "notify", args({{"title", "Ada"}, {"body", "hi"}}), Kind::Success, none);
        // This rig has no parts for a call, so opening fails with an error, while posting to and
        // closing the absent call below still succeed quietly.
        row("callOpen without a call window", "callOpen", none, Kind::Error, none, "call",
            "could not make the call's window");
        row("callPost", "callPost", args({{"json", "{}"}}), Kind::Success, none);
        row("callClose", "callClose", none, Kind::Success, none);
        // Without media the answer is the number -1, not an error, so a client has to check the id
        // it gets.
        row("videoOpen without call media", "videoOpen", none, Kind::Success, qlonglong(-1));
        row("videoClose", "videoClose", args({{"id", qlonglong(3)}}), Kind::Success, none);
        row("shareSources without call media", "shareSources", none, Kind::Success, QVariantList());
        row("shareStart without call media", "shareStart", args({{"id", "screen:1"}}), Kind::Error,
            none, "share", "the call isn't running");
        row("shareStop", "shareStop", none, Kind::Success, none);
        // Method names must match exactly: neither letter case nor surrounding blanks are
        // forgiven, and anything unmatched is answered as not implemented.
        row("letter case differs", "Status", none, Kind::NotImplemented, none);
        row("trailing blank", "status ", none, Kind::NotImplemented, none);
        row("the client's own method", "wake", none, Kind::NotImplemented, none);
        row("empty name", "", none, Kind::NotImplemented, none);
        row("unknown", "drop", none, Kind::NotImplemented, none);
    }
    void everyMethodAnswers() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(Kind, kind);
        QFETCH(QVariant, value);
        QFETCH(QString, errorCode);
        QFETCH(QString, errorMessage);
        HostRig rig;
        const MethodResponse response = rig.call(method, arguments);
        // Checked apart from the response, because an answer that never came must not pass as a
        // success without a value.
        QVERIFY(rig.answered);
        QCOMPARE(response.kind, kind);
        // Validity is compared first, so a missing value is told apart from an empty or zero one
        // before types and contents are looked at.
        QCOMPARE(response.value.isValid(), value.isValid());
        if (value.isValid()) {
            // QVariant's own comparison converts between number types, so an int 1 would equal the
            // double 1.0. The type ids catch that difference, which a client decoding the message
            // would see.
            QCOMPARE(response.value.typeId(), value.typeId());
            QCOMPARE(response.value, value);
        }
        QCOMPARE(response.errorCode, errorCode);
        // The message is optional and is compared only for errors; a missing one counts as empty
        // text here.
        if (kind == Kind::Error) QCOMPARE(response.errorMessage.value_or(QString()), errorMessage);
    }

    // Checks the two methods that answer with a map: the fixed facts about the program, and the
    // present look of the window.
    void statusAndFrame() {
        HostRig rig;
        const QVariantMap status = rig.call(QStringLiteral("status")).value.toMap();
        QCOMPARE(status.value("appId"), QVariant(QStringLiteral("com.brisko-industries.kvx")));
        QCOMPARE(status.value("preview"), QVariant(false));
        QCOMPARE(status.value("version"), QVariant(QStringLiteral("0.2.68+28")));
        QCOMPARE(status.value("exe"), QVariant(QCoreApplication::applicationFilePath()));
        // No notification service and no tray here.
        QCOMPARE(status.value("notifications"), QVariant(QStringLiteral("tray")));
        QCOMPARE(status.value("tray"), QVariant(false));
        // The six keys checked above are the whole answer, so adding a key to the status makes
        // this line fail until the test covers it.
        QCOMPARE(status.size(), 6);

        rig.window.showMaximized();
        // Maximised and active are states the window system grants later, so the test waits for
        // them before asking for the frame.
        QVERIFY(QTest::qWaitForWindowActive(&rig.window));
        const QVariantMap frame = rig.call(QStringLiteral("frame")).value.toMap();
        // Compared with the function and not with a constant, so the expectation follows whatever
        // the build decides about its title bar.
        QCOMPARE(frame.value("custom"), QVariant(UseCustomTitleBar()));
        QCOMPARE(frame.value("maximized"), QVariant(true));
        QCOMPARE(frame.value("active"), QVariant(true));
    }

    // ---------------------------------------------------------------- arguments

    void argumentReaders_data() {
        // Every row states what all five readers return for the same argument. A reader that meets
        // a type it doesn't accept gives its default: false, 0, an empty text or no bytes.
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<qint64>("integer");
        QTest::addColumn<qint32>("int32");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasBytes");
        const auto row = [](const char* name, const QVariant& value, bool flag, qint64 integer,
                            qint32 int32, const QString& text, bool hasBytes) {
            // The value under test always sits under the key "k". The rows further down that need
            // another shape build their arguments themselves.
            QTest::newRow(name) << QVariant(QVariantMap{{"k", value}}) << flag << integer << int32
                                << text << hasBytes;
        };
        row("true", true, true, 0, 0, "", false);
        row("false", false, false, 0, 0, "", false);
        // Numbers aren't turned into flags, so 1 reads as false although both integer readers
        // return 1.
        row("1 is no flag", 1, false, 1, 1, "", false);
        row("int32", -5, false, -5, -5, "", false);
        // 0x100000020 is 2^32 + 32. The 64-bit reader returns it whole, while the 32-bit one keeps
        // the low half, 0x20, which is 32. The value is cut, not clamped or refused.
        row("int64 cut to its low 32 bits", qlonglong(0x100000020LL), false, 0x100000020LL, 32, "",
            false);
        // 0xFFFFFFFF is 4294967295 as a 64-bit integer. Its low 32 bits are all ones, which as a
        // signed 32-bit number is -1.
        row("int64 with the sign bit low", qlonglong(0xFFFFFFFFLL), false, 0xFFFFFFFFLL, -1, "",
            false);
        // Even a whole number sent as a double isn't accepted as an integer; later rows for the
        // share and the overlay depend on this.
        row("double reads as 0", 32.0, false, 0, 0, "", false);
        row("text", QStringLiteral("1"), false, 0, 0, "1", false);
        row("bytes", QByteArray("ab"), false, 0, 0, "", true);
        // A present but empty byte array has to differ from an absent one, which is why the reader
        // returns an optional and the test asks has_value().
        row("empty bytes are bytes", QByteArray(""), false, 0, 0, "", true);
        row("null", QVariant(), false, 0, 0, "", false);
        // A missing key reads just like a null value.
        QTest::newRow("missing key") << QVariant(QVariantMap{{"other", true}}) << false << qint64(0)
                                     << qint32(0) << QString() << false;
        // The map is inside a list here; readers look only at a map passed directly and don't
        // search within other containers.
        QTest::newRow("arguments a list") << QVariant(QVariantList{QVariantMap{{"k", true}}})
                                          << false << qint64(0) << qint32(0) << QString() << false;
        QTest::newRow("arguments a text") << QVariant(QStringLiteral("k")) << false << qint64(0)
                                          << qint32(0) << QString() << false;
        QTest::newRow("no arguments")
            << QVariant() << false << qint64(0) << qint32(0) << QString() << false;
    }
    void argumentReaders() {
        QFETCH(QVariant, arguments);
        QFETCH(bool, flag);
        QFETCH(qint64, integer);
        QFETCH(qint32, int32);
        QFETCH(QString, text);
        QFETCH(bool, hasBytes);
        const QString key = QStringLiteral("k");
        QCOMPARE(ReadBoolArgument(arguments, key), flag);
        QCOMPARE(ReadIntArgument(arguments, key), integer);
        QCOMPARE(ReadInt32Argument(arguments, key), int32);
        QCOMPARE(ReadStringArgument(arguments, key), text);
        QCOMPARE(ReadBytesArgument(arguments, key).has_value(), hasBytes);
    }

    void titleBarArguments_data() {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("fromRight");
        QTest::addColumn<QList<int>>("numbers");
        // Both lists are given. The one measured from the right is taken, the other is ignored,
        // and the flag records which edge the numbers count from.
        QTest::newRow("from the right wins")
            << QVariant(args({{"height", 32},
                              {"buttons", int32s({10, 0, 50, 32})},
                              {"fromRight", int32s({138, 0, 0, 32})}}))
            << 32 << true << QList<int>{138, 0, 0, 32};
        QTest::newRow("buttons from the left")
            << QVariant(args({{"height", 40}, {"buttons", int32s({10, 0, 50, 32, 60, 0, 90, 32})}}))
            << 40 << false << QList<int>{10, 0, 50, 32, 60, 0, 90, 32};
        // Four integers make one rectangle: 1, 2, 3, 4 are used, and the incomplete rest 5, 6, 7
        // is dropped without failing the call.
        QTest::newRow("seven integers make one rectangle")
            << QVariant(args({{"height", 32}, {"buttons", int32s({1, 2, 3, 4, 5, 6, 7})}})) << 32
            << false << QList<int>{1, 2, 3, 4};
        // A list of the wrong element type counts as absent, so the reader falls back to "buttons"
        // and leaves fromRight false.
        QTest::newRow("fromRight of 64-bit integers is no list")
            << QVariant(args({{"height", 32},
                              {"fromRight", QVariant::fromValue(QList<qint64>{1, 2, 3, 4})},
                              {"buttons", int32s({5, 6, 7, 8})}}))
            << 32 << false << QList<int>{5, 6, 7, 8};
        // The numbers would be right, but the container is a QVariantList, so no rectangle is
        // made; the height is still taken.
        QTest::newRow("a plain list is none")
            << QVariant(args({{"height", 32}, {"buttons", QVariantList{1, 2, 3, 4}}})) << 32
            << false << QList<int>{};
        QTest::newRow("negative height is 0")
            << QVariant(args({{"height", -3}})) << 0 << false << QList<int>{};
        QTest::newRow("not a map") << QVariant(QStringLiteral("x")) << 0 << false << QList<int>{};
    }
    void titleBarArguments() {
        QFETCH(QVariant, arguments);
        QFETCH(int, height);
        QFETCH(bool, fromRight);
        QFETCH(QList<int>, numbers);
        const TitleBarLayout layout = ReadTitleBarArguments(arguments);
        QCOMPARE(layout.height, height);
        QCOMPARE(layout.fromRight, fromRight);
        QList<int> flat;
        // Flattens the rectangles to left, top, right, bottom, so that a row can give its
        // expectation as one plain list of numbers.
        for (const CaptionRect& r : layout.buttons) flat << r.left << r.top << r.right << r.bottom;
        QCOMPARE(flat, numbers);
    }

    void titleBarReachesTheCaption() {
        HostRig rig({}, true);
        rig.call(QStringLiteral("titleBar"),
                 args({{"height", 32}, {"fromRight", int32s({138, 0, 0, 32, 9})}}));
        // Five integers were sent: the first four make the rectangle, the spare 9 is dropped, and
        // the layout arrives at the caption by the time the call has been answered.
        QCOMPARE(rig.caption->layout(), (TitleBarLayout{32, {{138, 0, 0, 32}}, true}));
        // The list is replaced as a whole.
        rig.call(QStringLiteral("titleBar"), args({{"height", 28}}));
        QCOMPARE(rig.caption->layout(), (TitleBarLayout{28, {}, false}));
    }

    void lenientArgumentsReachTheHost_data() {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<bool>("closeToTray");
        QTest::newRow("not a map turns it off") << QVariant(QVariantList{true}) << false;
        QTest::newRow("1 is not on") << QVariant(args({{"on", 1}})) << false;
        QTest::newRow("text is not on") << QVariant(args({{"on", "true"}})) << false;
        QTest::newRow("on") << QVariant(args({{"on", true}})) << true;
    }
    void lenientArgumentsReachTheHost() {
        QFETCH(QVariant, arguments);
        QFETCH(bool, closeToTray);
        HostRig rig;
        // Close-to-tray is on from the start, before the client has said anything.
        QVERIFY(rig.shell->closeToTray());
        // Switched off first, so that a true at the end comes from the call under test and not
        // from the starting value.
        rig.call(QStringLiteral("setCloseToTray"), args({{"on", false}}));
        rig.call(QStringLiteral("setCloseToTray"), arguments);
        QCOMPARE(rig.shell->closeToTray(), closeToTray);
    }

    void trayTooltip_data() {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("text") << QVariant(args({{"tooltip", "3 unread"}}))
                              << QStringLiteral("3 unread");
        // An empty tooltip isn't shown as such: the tray falls back to its default text, as it
        // does when the arguments aren't a map.
        QTest::newRow("empty") << QVariant(args({{"tooltip", ""}})) << QStringLiteral("Zendrel");
        QTest::newRow("not a map") << QVariant(QStringLiteral("x")) << QStringLiteral("Zendrel");
        // The text is cut to 127 UTF-16 units. In the row after this one, 126 letters are followed
        // by a surrogate pair in units 127 and 128; the cut would fall between its halves, so both
        // go and 126 letters remain.
        QTest::newRow("200 characters")
            << QVariant(args({{"tooltip", QString(200, u'a')}})) << QString(127, u'a');
        // A pair that would be split by the cut goes whole.
        QTest::newRow("surrogate pair at the cut")
            << QVariant(args({{"tooltip", QString(126, u'a') + QStringLiteral("\U0001F600b")}}))
            << QString(126, u'a');
    }
    void trayTooltip() {
        QFETCH(QVariant, arguments);
        QFETCH(QString, tooltip);
        HostRig rig;
        // Sets another text first, so the rows that expect the default prove that an old tooltip
        // is replaced.
        rig.call(QStringLiteral("setTray"), args({{"tooltip", "something"}}));
        rig.call(QStringLiteral("setTray"), arguments);
        QCOMPARE(rig.shell->tray()->tooltip(), tooltip);
    }

    // ---------------------------------------------------------------- queue

    void queueKeepsTheNewest200() {
        // The texts "0" to "200" make 201 events for a queue that holds 200, so the oldest, "0",
        // is dropped: the batch starts at "1" and ends with "200".
        HostRig rig;
        // Starting the host queues log lines of its own. They have to be gone before events are
        // counted.
        rig.drainStart();
        // The start may have woken the client already, so only the difference is compared later.
        const int wakesBefore = rig.wakes;
        for (int i = 0; i < 201; ++i)
            rig.shell->PostEvent(QStringLiteral("log"), QString::number(i));
        // Each event wakes the client; the host does not wait for it.
        QCOMPARE(rig.shell->pendingEvents().size(), 200);
        const QVariantList batch = rig.pending();
        QCOMPARE(batch.size(), 200);
        QCOMPARE(batch.first().toMap().value("args"), QVariant(QStringLiteral("1")));
        QCOMPARE(batch.last().toMap().value("args"), QVariant(QStringLiteral("200")));
        QCOMPARE(batch.first().toMap().value("method"), QVariant(QStringLiteral("log")));
        // Wakes reach the client through the event loop, hence the retrying check. There are 201
        // although 200 events remain: an event that pushes out an older one still wakes the
        // client.
        QTRY_COMPARE(rig.wakes - wakesBefore, 201);
        // Fetched is gone.
        QCOMPARE(rig.pending(), QVariantList());
    }

    // An event that carries nothing still has its "args" key, so every event the client reads has
    // the same shape.
    void eventWithoutArgumentsCarriesNull() {
        HostRig rig;
        rig.drainStart();
        rig.shell->HandleResume();
        const QVariantList batch = rig.pending();
        QCOMPARE(batch.size(), 1);
        const QVariantMap event = batch.first().toMap();
        QCOMPARE(event.value("method"), QVariant(QStringLiteral("resume")));
        // value() returns an invalid variant for a missing key too, so the next check alone
        // couldn't tell a null argument from no key at all.
        QVERIFY(event.contains("args"));
        QVERIFY(!event.value("args").isValid());
    }

    void startLinesWithoutTrayAndNotifications() {
        HostRig rig;
        // The line about notifications can be written only once it's known which way they will go,
        // so the test waits for that before reading the log.
        QTRY_VERIFY(rig.shell->toasts()->ready());
        settle();
        const QVariantList logs = rig.events(QStringLiteral("log"));
        // The whole list is compared, so the order of the two lines and the absence of any further
        // log line are checked too.
        QCOMPARE(logs,
                 (QVariantList{QStringLiteral("no tray icon: closing quits"),
                               QStringLiteral("notifications: the tray's (no session bus)")}));
    }

    // ---------------------------------------------------------------- window

    void windowEventsFollowTheState() {
        HostRig rig;
        rig.window.show();
        // Drains after show(), so events from first showing the window don't mix with those from
        // maximising it.
        rig.drainStart();
        rig.window.showMaximized();
        settle();
        QVariantList looks = rig.events(QStringLiteral("window"));
        // Changing the state may send more than one event on the way. Only the last one has to
        // carry the final state.
        QVERIFY(!looks.isEmpty());
        QCOMPARE(looks.last().toMap().value("maximized"), QVariant(true));
        // Minimising keeps the last maximised state: no event about it.
        rig.window.showMinimized();
        settle();
        // Whatever arrives while minimising must still say maximised. The loop also passes when
        // nothing arrives, which is equally correct.
        for (const QVariant& look : rig.events(QStringLiteral("window"))) {
            QCOMPARE(look.toMap().value("maximized"), QVariant(true));
        }
        rig.window.showNormal();
        settle();
        looks = rig.events(QStringLiteral("window"));
        QVERIFY(!looks.isEmpty());
        QCOMPARE(looks.last().toMap().value("maximized"), QVariant(false));
    }

    void windowButtonsArePosted() {
        HostRig rig;
        rig.window.show();
        // The same method toggles: the first call maximises, the second restores. The call may be
        // answered before the window has changed, so each result is awaited with QTRY_VERIFY.
        rig.call(QStringLiteral("windowMaximize"));
        QTRY_VERIFY(rig.window.isMaximized());
        rig.call(QStringLiteral("windowMaximize"));
        QTRY_VERIFY(!rig.window.isMaximized());
        rig.call(QStringLiteral("windowMinimize"));
        QTRY_VERIFY(rig.window.isMinimized());
        // Shown again as it was.
        rig.call(QStringLiteral("showWindow"));
        // No waiting here: unlike the buttons above, showWindow has taken effect by the time its
        // call is answered.
        QVERIFY(!rig.window.isMinimized());
        QVERIFY(rig.window.isVisible());
    }

    void showMessageShowsTheHiddenWindow() {
        HostRig rig;
        rig.drainStart();
        // The rig's window starts hidden. Without this check the test could pass with nothing
        // having been shown.
        QVERIFY(!rig.window.isVisible());
        rig.shell->HandleShowMessage();
        QVERIFY(rig.window.isVisible());
        QCOMPARE(rig.events(QStringLiteral("log")),
                 QVariantList{QStringLiteral("shown: another copy was started")});
    }

    // ---------------------------------------------------------------- quitting

    void closingWithoutTrayAsksTheClientThenQuitsAfter3000ms() {
        // With no tray, a close request is held back: the window stays, the client gets one "quit"
        // event and has 3000 ms to finish before the window goes anyway.
        HostRig rig;
        rig.window.show();
        rig.drainStart();
        // Close-to-tray is on, but there is no tray to hide in.
        QVERIFY(rig.shell->closeToTray());
        rig.window.close();
        QVERIFY(rig.window.IsOpen());
        QVERIFY(rig.shell->quitting());
        QCOMPARE(rig.events(QStringLiteral("quit")).size(), 1);
        rig.clock.advance(kQuitWaitMs - 1);
        // Because the window would go one turn after the timer, the loop has to run here;
        // otherwise a timer firing 1 ms early would go unnoticed.
        settle();
        QVERIFY(rig.window.IsOpen());
        rig.clock.advance(1);
        // The window goes on the next turn of the event loop, not inside the timer.
        QVERIFY(rig.window.IsOpen());
        settle();
        QVERIFY(!rig.window.IsOpen());
        // Once the quit is through, close-to-tray is off as well, though it was on when the window
        // was closed.
        QVERIFY(!rig.shell->closeToTray());
    }

    // Repeating the request must neither ask the client twice nor prolong the wait.
    void aSecondRequestDoesNothing() {
        HostRig rig;
        rig.drainStart();
        rig.shell->RequestQuit();
        // 2000 ms here and 1000 ms below make 3000 ms from the first request. Had the second
        // request restarted the wait, 2000 ms would still be left and the window would stay open.
        rig.clock.advance(2000);
        rig.shell->RequestQuit();
        QCOMPARE(rig.events(QStringLiteral("quit")).size(), 1);
        // One timer is pending, so the second request didn't start another beside the first.
        QCOMPARE(rig.clock.pending(), 1);
        // Still the first request's 3000 ms.
        rig.clock.advance(1000);
        settle();
        QVERIFY(!rig.window.IsOpen());
    }

    void theClientsQuitEndsItEarlier() {
        HostRig rig;
        rig.drainStart();
        rig.shell->RequestQuit();
        rig.clock.advance(100);
        bool openWhenAnswered = false;
        std::optional<MethodResponse> answer;
        // Called on the messenger directly and not through rig.call, because the window's state
        // has to be recorded at the very moment the answer arrives.
        rig.client.invokeMethod(QStringLiteral("quit"), {}, [&](const MethodResponse& r) {
            answer = r;
            openWhenAnswered = rig.window.IsOpen();
        });
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(answer->kind, Kind::Success);
        // Answered first, then the window went.
        QVERIFY(openWhenAnswered);
        QTRY_VERIFY(!rig.window.IsOpen());
        // The client answered after 100 ms, so the 3000 ms timer must be cancelled and not left to
        // fire on a window that is gone.
        QCOMPARE(rig.clock.pending(), 0);
    }

    // The client may also end the program by itself: its "quit" works when the host hasn't asked
    // for one.
    void quitWithoutARequest() {
        HostRig rig;
        rig.drainStart();
        QCOMPARE(rig.call(QStringLiteral("quit")).kind, Kind::Success);
        QTRY_VERIFY(!rig.window.IsOpen());
        // No "quit" was asked of the client.
        QCOMPARE(rig.events(QStringLiteral("quit")).size(), 0);
    }

    // The second close isn't held back. The clock isn't advanced and the loop isn't run, so the
    // window must go inside close() itself, which gives the user a way out when the client hangs.
    void closingAgainWhileQuittingDestroysAtOnce() {
        HostRig rig;
        rig.window.show();
        rig.drainStart();
        rig.window.close();
        QVERIFY(rig.window.IsOpen());
        rig.window.close();
        QVERIFY(!rig.window.IsOpen());
    }

    void windowCloseTakesTheClosePath() {
        HostRig rig;
        rig.window.show();
        rig.drainStart();
        rig.call(QStringLiteral("windowClose"));
        // The close happens after the call is answered, so the loop has to run before the "quit"
        // event can be counted.
        settle();
        QCOMPARE(rig.events(QStringLiteral("quit")).size(), 1);
        QVERIFY(rig.window.IsOpen());
    }

    // ---------------------------------------------------------------- key capture, push-to-talk

    void captureKey_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<uint>("info");
        QTest::addColumn<QVariant>("answer");
        // Builds the answer for a chosen key: its code and a name to show. Rows that expect no key
        // use an invalid variant instead.
        const auto key = [](int vk, const char* name) {
            return QVariant(QVariantMap{{"vk", vk}, {"name", QString::fromUtf8(name)}});
        };
        QTest::newRow("space") << 32 << 0x390000u << key(32, "Space");
        QTest::newRow("middle button") << 4 << 0u << key(4, "Middle mouse button");
        // The number in the name is one below the key code: code 5 is called "Mouse button 4",
        // code 6 "Mouse button 5".
        QTest::newRow("first extra button") << 5 << 0u << key(5, "Mouse button 4");
        QTest::newRow("second extra button") << 6 << 0u << key(6, "Mouse button 5");
        // The fake system knows no name for 200, so the host makes one from the code.
        QTest::newRow("no system name") << 200 << 0u << key(200, "Key 200");
        // Escape cancels: the call succeeds with no value, just as it does after a timeout.
        QTest::newRow("escape") << 27 << 0x10000u << QVariant();
    }
    void captureKey() {
        QFETCH(int, code);
        QFETCH(uint, info);
        QFETCH(QVariant, answer);
        PartsLog log;
        // Only 32 gets a system name. The mouse buttons don't need one, as the host names them
        // itself.
        log.keyNames.insert(32, QStringLiteral("Space"));
        HostRig rig(withParts(log));
        // Started with begin and not call, because the answer comes only after a key press, which
        // the test has yet to report.
        const PendingCall response = rig.begin(QStringLiteral("captureKey"));
        QTRY_VERIFY(rig.shell->capturing());
        // The letters after "watch" stand for keyboard and mouse, a dash for one that isn't
        // watched. A capture needs both, as any key or button may be chosen.
        QCOMPARE(log.calls.last(), QStringLiteral("watch km"));
        QVERIFY(!response.answered());
        // Releases and the left button say nothing; the next press answers.
        log.report(code, false, info);
        settle();
        QVERIFY(!response.answered());
        log.report(code, true, info);
        QTRY_VERIFY(response.answered());
        QCOMPARE(response->kind, Kind::Success);
        QCOMPARE(response->value, answer);
        QVERIFY(!rig.shell->capturing());
        if (answer.isValid()) {
            // The chosen key is watched until it is let go, so the press that
            // chose it never counts as held.
            const bool button = code >= 4 && code <= 6;
            QCOMPARE(log.calls.filter("watch").last(),
                     button ? QStringLiteral("watch -m") : QStringLiteral("watch k-"));
            log.report(code, false, info);
        }
        QTRY_COMPARE(log.calls.filter("watch").last(), QStringLiteral("watch --"));
        // The timer that limits the capture is gone once a key has been chosen or the capture
        // cancelled.
        QCOMPARE(rig.clock.pending(), 0);
    }

    void captureEndsAfter15sOrWithTheNextCapture() {
        PartsLog log;
        HostRig rig(withParts(log));
        const PendingCall first = rig.begin(QStringLiteral("captureKey"));
        QTRY_VERIFY(rig.shell->capturing());
        // 10 s of the first capture's 15 s have passed when the second begins. If the second
        // shared the old timer it would end 5 s later, but it must still wait at 14999 ms and end
        // at 15000.
        rig.clock.advance(10000);
        const PendingCall second = rig.begin(QStringLiteral("captureKey"));
        // The first answers none at once; the second waits a fresh 15 s.
        QTRY_VERIFY(first.answered());
        QCOMPARE(first->kind, Kind::Success);
        QVERIFY(!first->value.isValid());
        rig.clock.advance(kCaptureWaitMs - 1);
        settle();
        QVERIFY(!second.answered());
        rig.clock.advance(1);
        QTRY_VERIFY(second.answered());
        QVERIFY(!second->value.isValid());
        QVERIFY(!rig.shell->capturing());
    }

    // Destroying the host during a capture has to answer the open call, or the client would wait
    // for it for good, and has to remove the key watching too.
    void pendingCaptureIsAnsweredWhenTheHostGoes() {
        PartsLog log;
        HostRig rig(withParts(log));
        const PendingCall response = rig.begin(QStringLiteral("captureKey"));
        QTRY_VERIFY(rig.shell->capturing());
        rig.shell.reset();
        QTRY_VERIFY(response.answered());
        QCOMPARE(response->kind, Kind::Success);
        QVERIFY(!response->value.isValid());
        // The hooks were removed.
        QVERIFY(log.calls.contains(QStringLiteral("watch --")));
    }

    // Push-to-talk watches only the device its key is on: codes 4 to 6 are mouse buttons, 0 turns
    // it off, and other codes are on the keyboard.
    void pushToTalkWatchesWhatTheKeyNeeds_data() {
        QTest::addColumn<int>("vk");
        QTest::addColumn<QString>("watch");
        QTest::newRow("space: keyboard only") << 32 << "watch k-";
        QTest::newRow("middle button: mouse only") << 4 << "watch -m";
        QTest::newRow("extra button: mouse only") << 5 << "watch -m";
        QTest::newRow("second extra button: mouse only") << 6 << "watch -m";
        QTest::newRow("off: nothing") << 0 << "watch --";
        // 7 is the first code above the mouse buttons, so it checks the upper end of that range.
        QTest::newRow("key 7: keyboard") << 7 << "watch k-";
    }
    void pushToTalkWatchesWhatTheKeyNeeds() {
        QFETCH(int, vk);
        QFETCH(QString, watch);
        PartsLog log;
        HostRig rig(withParts(log));
        rig.call(QStringLiteral("setPushToTalk"), args({{"vk", vk}}));
        QCOMPARE(log.calls.last(), watch);
        QCOMPARE(rig.shell->pushToTalkKey(), vk);
    }

    // The input reports of one armed key (space) in order, as "+32" for a
    // press and "-32" for a release, and the "ptt" events that follow.
    void reportInput_data() {
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QVariantList>("ptt");
        QTest::newRow("press") << QStringList{"+32"} << QVariantList{true};
        QTest::newRow("press, release") << QStringList{"+32", "-32"} << QVariantList{true, false};
        // A held key reports presses again and again. Three presses and one release give a single
        // true and a single false.
        QTest::newRow("auto-repeat")
            << QStringList{"+32", "+32", "+32", "-32"} << QVariantList{true, false};
        // A release without a press before it changes nothing, so no false is sent.
        QTest::newRow("release alone") << QStringList{"-32"} << QVariantList{};
        QTest::newRow("double release")
            << QStringList{"+32", "-32", "-32"} << QVariantList{true, false};
        QTest::newRow("other keys")
            << QStringList{"+65", "-65", "+4", "-4", "+33"} << QVariantList{};
        QTest::newRow("other keys while held")
            << QStringList{"+32", "+65", "-65", "-32"} << QVariantList{true, false};
        QTest::newRow("twice") << QStringList{"+32", "-32", "+32", "-32"}
                               << QVariantList{true, false, true, false};
    }
    void reportInput() {
        QFETCH(QStringList, reports);
        QFETCH(QVariantList, ptt);
        PartsLog log;
        HostRig rig(withParts(log));
        rig.drainStart();
        rig.call(QStringLiteral("setPushToTalk"), args({{"vk", 32}}));
        // Splits a report such as "+32": the text after the sign is the key code, and a plus means
        // pressed.
        for (const QString& r : reports) log.report(r.mid(1).toInt(), r.startsWith('+'), 0);
        // Nothing but "ptt" reaches the client.
        QVariantList got;
        // Reads the raw queue and not just the "ptt" events, so any other event caused by a key
        // report makes the test fail.
        for (const QVariant& e : rig.pending()) {
            const QVariantMap map = e.toMap();
            QCOMPARE(map.value("method"), QVariant("ptt"));
            got.append(map.value("args"));
        }
        QCOMPARE(got, ptt);
    }

    void pushToTalkEvents() {
        PartsLog log;
        HostRig rig(withParts(log));
        rig.drainStart();
        rig.call(QStringLiteral("setPushToTalk"), args({{"vk", 32}}));
        // Auto-repeat: one true, then one false on release; other keys nothing.
        log.report(32, true, 0);
        log.report(32, true, 0);
        log.report(33, true, 0);
        log.report(32, false, 0);
        log.report(32, false, 0);
        QCOMPARE(rig.events(QStringLiteral("ptt")), (QVariantList{true, false}));
        // Changing the key while the old one is held lets go at once.
        log.report(32, true, 0);
        // The armed key goes from 32 to 5 while 32 is down. The release of 32 would no longer be
        // watched, so the false has to be sent now or the client would go on talking.
        rig.call(QStringLiteral("setPushToTalk"), args({{"vk", 5}}));
        QCOMPARE(rig.events(QStringLiteral("ptt")), (QVariantList{true, false}));
        log.report(32, false, 0);
        // The late release of the old key adds nothing, as its false has already been sent.
        QCOMPARE(rig.events(QStringLiteral("ptt")), QVariantList());
    }

    // While a capture runs, a press belongs to the capture, even of the armed key. It becomes the
    // answer and sends no "ptt", so choosing the same key again doesn't open the microphone.
    void theArmedKeyIsCapturedLikeAnyOther() {
        PartsLog log;
        HostRig rig(withParts(log));
        rig.drainStart();
        rig.call(QStringLiteral("setPushToTalk"), args({{"vk", 32}}));
        const PendingCall response = rig.begin(QStringLiteral("captureKey"));
        QTRY_VERIFY(rig.shell->capturing());
        log.report(32, true, 0);
        QTRY_VERIFY(response.answered());
        QCOMPARE(response->value.toMap().value("vk"), QVariant(32));
        QCOMPARE(rig.events(QStringLiteral("ptt")), QVariantList());
        // Armed again afterwards: keyboard only.
        QCOMPARE(log.calls.filter("watch").last(), QStringLiteral("watch k-"));
    }

    // ---------------------------------------------------------------- call, video, share

    void callOpenMakesOneCallWindow() {
        PartsLog log;
        HostShellSetup setup;
        setup.parts = fakeParts(log);
        setup.dataPath = QStringLiteral("/opt/zendrel/data");
        HostRig rig(std::move(setup));
        const PendingCall first = rig.begin(QStringLiteral("callOpen"));
        // The fake keeps the callback of the open request, so the test decides when and how the
        // page's loading ends.
        QTRY_VERIFY(log.openAnswer);
        // The media are attached to the call's window before its page is opened, so nothing the
        // page sends early is missed.
        QCOMPARE(log.calls.mid(0, 3), (QStringList{"made assets/call", "attach", "open"}));
        // Answered only once the page has loaded.
        settle();
        QVERIFY(!first.answered());
        // Clears the stored callback while calling it. The next wait on log.openAnswer then waits
        // for a new request and can't be satisfied by this used one.
        std::exchange(log.openAnswer, nullptr)(true, QString());
        QTRY_VERIFY(first.answered());
        QCOMPARE(first->kind, Kind::Success);

        // A second open uses the same window; a failure is the error "call".
        const PendingCall second = rig.begin(QStringLiteral("callOpen"));
        QTRY_VERIFY(log.openAnswer);
        std::exchange(log.openAnswer, nullptr)(false, QStringLiteral("the page didn't load"));
        QTRY_VERIFY(second.answered());
        QCOMPARE(second->kind, Kind::Error);
        QCOMPARE(second->errorCode, QStringLiteral("call"));
        QCOMPARE(second->errorMessage,
                 std::optional<QString>(QStringLiteral("the page didn't load")));
        // Still one after two opens and one failure: a page that failed to load doesn't cause a
        // second window to be made.
        QCOMPARE(log.callHostsMade, 1);

        // Page texts come back as "call" events, "#" lines go to the media.
        rig.drainStart();
        log.pageMessages(QStringLiteral("{\"ev\":\"joined\"}"));
        log.mediaEvents(QStringLiteral("{\"ev\":\"videoSize\"}"));
        log.controlSink(QStringLiteral("#f 1 0"));
        // Texts from the page and from the media arrive under the same event name in the order
        // they were sent. The control line isn't among them; it went to the media.
        QCOMPARE(rig.events(QStringLiteral("call")),
                 (QVariantList{QStringLiteral("{\"ev\":\"joined\"}"),
                               QStringLiteral("{\"ev\":\"videoSize\"}")}));
        QVERIFY(log.calls.contains(QStringLiteral("line #f 1 0")));

        rig.call(QStringLiteral("callPost"), args({{"json", "{\"cmd\":\"leave\"}"}}));
        QCOMPARE(log.calls.last(), QStringLiteral("post {\"cmd\":\"leave\"}"));
        rig.call(QStringLiteral("callClose"));
        // The media let go of the window before it is destroyed, so they are never left attached
        // to one that is gone.
        QCOMPARE(log.calls.mid(log.calls.size() - 2), (QStringList{"detach", "host gone"}));
        // Dropped without a call window.
        rig.call(QStringLiteral("callPost"), args({{"json", "{}"}}));
        QCOMPARE(log.calls.last(), QStringLiteral("host gone"));
    }

    // A page that stops running (its renderer died) is let go of by the media,
    // so their lines stop; a page that loads again is bound again.
    void aStoppedPageIsLetGoOfByTheMedia() {
        PartsLog log;
        // Lets rig.call wait for callOpen to finish, as nobody answers the open request by hand
        // here.
        log.answerAtOnce = true;
        HostShellSetup setup;
        setup.parts = fakeParts(log);
        HostRig rig(std::move(setup));
        QCOMPARE(rig.call(QStringLiteral("callOpen")).kind, Kind::Success);
        QVERIFY(log.pageSink);
        // Forgets the calls made while opening, so the list compared below holds just the two
        // reactions to the page's state.
        log.calls.clear();
        log.pageSink(false);
        log.pageSink(true);
        QCOMPARE(log.calls, (QStringList{"detach", "attach"}));
    }

    void videoAndShare_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("shareFailure");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<Kind>("kind");
        // "recorded" is the last call the fakes logged. An empty text means the request must not
        // have reached them at all.
        QTest::addColumn<QVariant>("value");
        QTest::newRow("videoOpen") << "videoOpen" << QVariant() << ""
                                   << "videoOpen" << Kind::Success << QVariant(qlonglong(7));
        QTest::newRow("videoClose") << "videoClose" << QVariant(args({{"id", qlonglong(7)}})) << ""
                                    << "videoClose 7" << Kind::Success << QVariant();
        QTest::newRow("videoClose with an int32 id")
            << "videoClose" << QVariant(args({{"id", 9}})) << ""
            << "videoClose 9" << Kind::Success << QVariant();
        // Without an id nothing is closed: not texture 0.
        QTest::newRow("videoClose without an id") << "videoClose" << QVariant(QVariantMap()) << ""
                                                  << "" << Kind::Success << QVariant();
        // The text "7" isn't converted to a number, so the request is dropped as if it had no id,
        // yet still answered as a success.
        QTest::newRow("videoClose with a text id")
            << "videoClose" << QVariant(args({{"id", "7"}})) << ""
            << "" << Kind::Success << QVariant();
        QTest::newRow("shareStart")
            << "shareStart"
            << QVariant(args({{"id", "screen:1"}, {"audio", true}, {"height", 720}, {"fps", 30}}))
            << ""
            << "shareStart screen:1 audio 720 30" << Kind::Success << QVariant();
        // Each argument falls back by itself: the missing id becomes an empty text, which leaves
        // two blanks in the record, audio 1 isn't true and so is silent, and 720.0 is a double and
        // so reads as 0.
        QTest::newRow("shareStart read leniently")
            << "shareStart" << QVariant(args({{"audio", 1}, {"height", 720.0}})) << ""
            << "shareStart  silent 0 0" << Kind::Success << QVariant();
        QTest::newRow("shareStart failing")
            << "shareStart" << QVariant(args({{"id", "window:5"}})) << "the window is gone"
            << "shareStart window:5 silent 0 0" << Kind::Error << QVariant();
        QTest::newRow("shareStop") << "shareStop" << QVariant() << ""
                                   << "shareStop" << Kind::Success << QVariant();
    }
    void videoAndShare() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(QString, shareFailure);
        QFETCH(QString, recorded);
        QFETCH(Kind, kind);
        QFETCH(QVariant, value);
        PartsLog log;
        // An empty text lets the share start. Any other text is the reason for failing and must
        // come back unchanged as the error message.
        log.shareFailure = shareFailure;
        HostRig rig(withParts(log));
        const MethodResponse response = rig.call(method, arguments);
        QCOMPARE(response.kind, kind);
        QCOMPARE(response.value, value);
        if (kind == Kind::Error) {
            QCOMPARE(response.errorCode, QStringLiteral("share"));
            QCOMPARE(response.errorMessage, std::optional<QString>(shareFailure));
        }
        // last() must not be called on an empty list, so an empty log is turned into the empty
        // text that the rows expect.
        QCOMPARE(log.calls.isEmpty() ? QString() : log.calls.last(), recorded);
    }

    // The list of sources arrives through a callback, so the call stays open meanwhile and is
    // answered with exactly the list that was handed over.
    void shareSourcesAnswerLater() {
        PartsLog log;
        HostRig rig(withParts(log));
        const PendingCall response = rig.begin(QStringLiteral("shareSources"));
        QTRY_VERIFY(log.sourcesAnswer);
        settle();
        QVERIFY(!response.answered());
        const QVariantList sources{
            QVariantMap{{"id", "screen:1"}, {"name", "Screen 1"}, {"screen", true}}};
        log.sourcesAnswer(sources);
        QTRY_VERIFY(response.answered());
        QCOMPARE(response->value, QVariant(sources));
    }

    void callMediaGoesBeforeTheCallWindow() {
        PartsLog log;
        HostRig rig(withParts(log));
        rig.send(QStringLiteral("callOpen"));
        // The open request is left unanswered, so the host is destroyed while the page is still
        // loading.
        QVERIFY(log.openAnswer);
        log.calls.clear();
        rig.shell.reset();
        // The media are attached to the call's window, so they have to be destroyed first. The
        // other order would leave them with a window that no longer exists.
        QCOMPARE(log.calls.mid(0, 2), (QStringList{"media gone", "host gone"}));
    }

    // ---------------------------------------------------------------- overlay, sound, endpoints

    void overlay_data() {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("recorded");
        // A picture needs width x height x 4 bytes: 200 x 100 x 4 is exactly 80000. The next row
        // has one byte less and hides the overlay instead of reading past the end.
        QTest::newRow("shown")
            << QVariant(args({{"rgba", QByteArray(80000, 'x')}, {"width", 200}, {"height", 100}}))
            << "overlay 200x100 80000";
        QTest::newRow("one byte short hides")
            << QVariant(args({{"rgba", QByteArray(79999, 'x')}, {"width", 200}, {"height", 100}}))
            << "overlay hide";
        QTest::newRow("empty map hides") << QVariant(QVariantMap()) << "overlay hide";
        QTest::newRow("not a map hides") << QVariant(QStringLiteral("x")) << "overlay hide";
        // The width as a double reads as 0, so the bytes are right but the size isn't, and the
        // overlay hides.
        QTest::newRow("width as a double hides")
            << QVariant(args({{"rgba", QByteArray(80000, 'x')}, {"width", 200.0}, {"height", 100}}))
            << "overlay hide";
        // 65536 x 65536 x 4 is 2^34: a 32-bit count would wrap to 0 and pass.
        QTest::newRow("a size that wraps 32 bits hides")
            << QVariant(args({{"rgba", QByteArray(16, 'x')}, {"width", 65536}, {"height", 65536}}))
            << "overlay hide";
        // (2^31 - 1)^2 x 4 is 2^64 - 17179869180, too large even for a signed 64-bit count.
        // Wrapped, it would be negative, and 16 bytes would seem enough, so the sides need a bound
        // before they are multiplied.
        QTest::newRow("the largest sides hide")
            << QVariant(args(
                   {{"rgba", QByteArray(16, 'x')}, {"width", 0x7FFFFFFF}, {"height", 0x7FFFFFFF}}))
            << "overlay hide";
    }
    void overlay() {
        QFETCH(QVariant, arguments);
        QFETCH(QString, recorded);
        PartsLog log;
        HostRig rig(withParts(log));
        // A first picture makes the window; later ones update or hide it.
        rig.call(QStringLiteral("overlay"),
                 args({{"rgba", QByteArray(16, 'x')}, {"width", 2}, {"height", 2}}));
        rig.call(QStringLiteral("overlay"), arguments);
        QCOMPARE(log.calls.last(), recorded);
    }

    // While a share sends sound, the host hands its sounds to the call's page; otherwise it plays
    // them itself. Either way, whatever is still sounding is stopped first.
    void soundPlaysHereOrOnTheSharingPage_data() {
        QTest::addColumn<bool>("shareSound");
        QTest::addColumn<bool>("pageLoaded");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("no share") << false << true
                                  << QStringList{"stop", "post {\"cmd\":\"stopSound\"}",
                                                 "play RIFF loop"};
        // The page gets the sound inside JSON, which can't hold raw bytes, so they go as base64:
        // "RIFF" becomes "UklGRg==".
        QTest::newRow("share with sound")
            << true << true
            << QStringList{"stop", "post {\"cmd\":\"stopSound\"}",
                           "post {\"cmd\":\"sound\",\"loop\":true,\"wav\":\"UklGRg==\"}"};
        // A page that hasn't loaded can't play anything, so the host plays the sound itself and
        // posts nothing to the page.
        QTest::newRow("share with sound, page not loaded")
            << true << false << QStringList{"stop", "play RIFF loop"};
    }
    void soundPlaysHereOrOnTheSharingPage() {
        QFETCH(bool, shareSound);
        QFETCH(bool, pageLoaded);
        QFETCH(QStringList, calls);
        PartsLog log;
        log.shareSound = shareSound;
        log.pageLoads = pageLoaded;
        HostRig rig(withParts(log));
        rig.send(QStringLiteral("callOpen"));
        QVERIFY(log.openAnswer);
        log.calls.clear();
        rig.call(QStringLiteral("playSound"), args({{"wav", QByteArray("RIFF")}, {"loop", true}}));
        QCOMPARE(log.calls, calls);
        // Without "wav" nothing is stopped or played.
        log.calls.clear();
        // The sound is passed as text and not as bytes, so it counts as missing. The check comes
        // before the stopping, so a bad call doesn't silence what is playing.
        rig.call(QStringLiteral("playSound"), args({{"wav", "RIFF"}, {"loop", true}}));
        QCOMPARE(log.calls, QStringList());
    }

    void audioEndpointsComeFromTheFacility() {
        PartsLog log;
        HostRig rig(withParts(log));
        const QVariantMap endpoints = rig.call(QStringLiteral("audioEndpoints")).value.toMap();
        QCOMPARE(endpoints.value("outputDefault").toMap().value("name"),
                 QVariant(QStringLiteral("Speakers")));
    }

    // ---------------------------------------------------------------- badge

    void badgeBytes_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("picture");
        // 32 x 32 x 4 is 4096 bytes, just enough. More bytes are accepted in the next row, one
        // byte fewer is refused in the one after.
        QTest::newRow("32 with 4096 bytes") << 32 << 4096 << true;
        QTest::newRow("32 with more bytes") << 32 << 5000 << true;
        QTest::newRow("32 with 4095 bytes") << 32 << 4095 << false;
        // Size 0 would need 0 bytes and any array would be long enough, so it has to be refused by
        // itself.
        QTest::newRow("size 0") << 0 << 4096 << false;
        // -32 x -32 x 4 is 4096 again, so the byte count alone would let a negative size through.
        QTest::newRow("negative size") << -32 << 4096 << false;
        // 32768 x 32768 x 4 is 2^32: counted in 32 bits it would be 0.
        QTest::newRow("a size that wraps 32 bits") << 32768 << 16 << false;
        QTest::newRow("the largest size") << 0x7FFFFFFF << 16 << false;
    }
    void badgeBytes() {
        QFETCH(int, size);
        QFETCH(int, bytes);
        QFETCH(bool, picture);
        // Asks the conversion directly first; the call below succeeds either way, so its answer
        // alone wouldn't show whether a picture was made.
        QCOMPARE(!ImageFromRgba(QByteArray(bytes, '\x7f'), size, size).isNull(), picture);
        HostRig rig;
        QCOMPARE(
            rig.call(QStringLiteral("setBadge"),
                     args({{"count", 12}, {"rgba", QByteArray(bytes, '\x7f')}, {"size", size}}))
                .kind,
            Kind::Success);
    }

    void badgePicture() {
        QByteArray rgba;
        // Four pixels of four bytes each, in the order red, green, blue, alpha, fill a 2 x 2
        // picture. The alpha byte 0x80 is 128.
        for (int i = 0; i < 4; ++i) rgba += QByteArray::fromHex("ff000080");
        const QImage image = ImageFromRgba(rgba, 2, 2);
        QCOMPARE(image.size(), QSize(2, 2));
        // Straight alpha, as given.
        QCOMPARE(image.pixelColor(1, 1), QColor(255, 0, 0, 128));
    }

    void badgeDescription_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("description");
        // Zero and negative counts get a text without a number, so a badge never reads "0 unread"
        // or "-4 unread".
        QTest::newRow("0") << 0 << "Unread messages";
        QTest::newRow("negative") << -4 << "Unread messages";
        QTest::newRow("3") << 3 << "3 unread";
        QTest::newRow("12") << 12 << "12 unread";
    }
    void badgeDescription() {
        QFETCH(int, count);
        QFETCH(QString, description);
        // Checks the wording by itself first, then that setBadge with a usable 32 x 32 picture
        // leaves the same text in the host.
        QCOMPARE(BadgeDescription(count), description);
        HostRig rig;
        rig.call(QStringLiteral("setBadge"),
                 args({{"count", count}, {"rgba", QByteArray(4096, 'x')}, {"size", 32}}));
        QCOMPARE(rig.shell->badgeDescription(), description);
    }

    // ---------------------------------------------------------------- clipboard

    void clipboard_data() {
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<QVariantMap>("expected");
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n....", 12);
        // "BM" and 12 zero bytes make the 14-byte header of a bitmap file, which the host must cut
        // off. The zeros are built by count, since a plain literal would end at the first of them.
        const QByteArray bmp = QByteArray("BM") + QByteArray(12, '\0') + QByteArray("DIBDATA");
        QTest::newRow("text") << QStringList{"text"} << QVariantMap{{"text", true}};
        QTest::newRow("files and text")
            << QStringList{"text", "files"}
            << QVariantMap{{"text", true},
                           {"files", QVariantList{QStringLiteral("/home/ada/a b.txt"),
                                                  QStringLiteral("/tmp/x.png")}}};
        // When both pictures are offered only the PNG is returned, so the answer has no "dib" key
        // at all.
        QTest::newRow("png and bitmap: png only")
            << QStringList{"png", "bmp"} << QVariantMap{{"text", false}, {"png", png}};
        QTest::newRow("bitmap: without its file header")
            << QStringList{"bmp"} << QVariantMap{{"text", false}, {"dib", QByteArray("DIBDATA")}};
        // Only local files are listed. A web address gives no "files" key, not even one with an
        // empty list.
        QTest::newRow("a web address is no file")
            << QStringList{"web"} << QVariantMap{{"text", false}};
        QTest::newRow("empty") << QStringList{} << QVariantMap{{"text", false}};
    }
    void clipboard() {
        QFETCH(QStringList, formats);
        QFETCH(QVariantMap, expected);
        // Not deleted here: the clipboard takes ownership in setMimeData below.
        auto* data = new QMimeData;
        if (formats.contains("text")) data->setText(QStringLiteral("hello"));
        if (formats.contains("files")) {
            data->setUrls({QUrl::fromLocalFile(QStringLiteral("/home/ada/a b.txt")),
                           QUrl::fromLocalFile(QStringLiteral("/tmp/x.png"))});
        }
        if (formats.contains("web")) data->setUrls({QUrl(QStringLiteral("https://zendrel.test/"))});
        if (formats.contains("png")) {
            data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n....", 12));
        }
        if (formats.contains("bmp")) {
            data->setData(QStringLiteral("image/bmp"),
                          QByteArray("BM") + QByteArray(12, '\0') + QByteArray("DIBDATA"));
        }
        QGuiApplication::clipboard()->setMimeData(data);
        HostRig rig;
        // Compares the whole map, so a key that shouldn't be there fails the row just as a missing
        // one does.
        QCOMPARE(rig.call(QStringLiteral("clipboard")).value.toMap(), expected);
        // The clipboard is shared by the whole process, so it is emptied before the next row or
        // test runs.
        QGuiApplication::clipboard()->clear();
    }

    void clipboardPictureWithoutPngIsEncoded() {
        // Width and height differ, so swapped sides would be noticed in the decoded size.
        QImage picture(3, 2, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // setImage stores a picture, not PNG bytes, so the host has to encode it before it can
        // answer with "png".
        QGuiApplication::clipboard()->setImage(picture);
        HostRig rig;
        const QVariantMap content = rig.call(QStringLiteral("clipboard")).value.toMap();
        QImage decoded;
        // Decodes the bytes and doesn't compare them, because an encoder may write the same
        // picture in different ways. Naming the format makes any other kind of picture fail.
        QVERIFY(decoded.loadFromData(content.value("png").toByteArray(), "PNG"));
        QCOMPARE(decoded.size(), QSize(3, 2));
        QGuiApplication::clipboard()->clear();
    }
};

ZENDREL_TEST_MAIN(TestHostShell)

}  // namespace test_host_shell

#include "test_host_shell.moc"
