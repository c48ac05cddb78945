/*
 * Runs a WindowsShell against a fake host over an in-memory messenger pair and checks both
 * directions of their traffic. Outgoing calls are recorded by the host and compared by method
 * name, arguments and value types. Answers, failures and events set on the host are read back
 * through the shell's return values, exceptions, signals and subscriptions. Queued events reach
 * the shell when settleChannel runs, so a test queues, settles and then compares. The last test
 * leaves the host end empty to fix what each kind of operation does when nobody answers.
 */
#include "data/errors.h"
#include "native/desktop_shell.h"
#include "support/await.h"
#include "support/fake_host.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <limits>

namespace test_windows_shell {

using namespace zendrel;
using zendrel::test::FakeHost;
using zendrel::test::settleChannel;

namespace {

using Operation = std::function<QCoro::Task<>(WindowsShell&)>;

// The text a StateError carries when nothing answers at the host end. The last test compares it in
// full, so a change of wording in the shell has to be made here too.
QString reinstall() {
    return QStringLiteral(
        "Zendrel's last update didn't finish installing. Reinstall it from zendrel.net/download "
        "to fix this.");
}

// A shell over a fake host, with the first drain done.
struct Fixture {
    // Member order matters: the host and the shell are each built from one end of the pair, so the
    // pair has to be constructed first. Destruction runs in reverse, so both are gone before the
    // pair is.
    MessengerPair pair;
    FakeHost host{pair.host()};
    WindowsShell shell{pair.client()};
    Fixture() { settleChannel(); }
};

// An invalid QVariant leaves its key out of the map, which lets a row tell a missing id or name
// from one of the wrong type. endpoint(5, 6) keeps both keys with integers in them.
QVariantMap endpoint(const QVariant& id, const QVariant& name) {
    QVariantMap m;
    if (id.isValid()) m.insert(QStringLiteral("id"), id);
    if (name.isValid()) m.insert(QStringLiteral("name"), name);
    return m;
}

}  // namespace

// Qt Test runs each private slot as a test and first calls the slot with the same name plus _data,
// whose rows the body reads with QFETCH. A QFETCH must use the name and type given to addColumn.
// Tests that need a shell build their own, so no look, preset answer or recorded call passes from
// one row to the next.
class TestWindowsShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void operationsSendTheirMethodAndArguments_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        const QByteArray bytes("\x01\x02\x03\x04", 4);
        // An invalid QVariant stands for a call sent with no arguments at all. It has a different
        // type id from the empty map that hideOverlay expects, and the test body relies on that
        // difference.
        const QVariant none;
        // Taking op as an Operation converts the lambda before it is streamed. A bare lambda
        // streamed into the row would have its own closure type and not match the column's type.
        auto row = [](const char* name, Operation op, const char* method, const QVariant& args) {
            QTest::newRow(name) << op << QString::fromLatin1(method) << args;
        };
        row(
            "minimize", [](WindowsShell& s) { return s.minimize(); }, "windowMinimize", none);
        row(
            "toggleMaximize", [](WindowsShell& s) { return s.toggleMaximize(); }, "windowMaximize",
            none);
        row(
            "closeWindow", [](WindowsShell& s) { return s.closeWindow(); }, "windowClose", none);
        row(
            "setCloseToTray", [](WindowsShell& s) { return s.setCloseToTray(true); },
            "setCloseToTray", QVariantMap{{"on", true}});
        row(
            "setTrayTooltip",
            [](WindowsShell& s) { return s.setTrayTooltip(QStringLiteral("Zendrel: 3 unread")); },
            "setTray", QVariantMap{{"tooltip", QStringLiteral("Zendrel: 3 unread")}});
        row(
            "notify",
            [](WindowsShell& s) {
                return s.notify(QStringLiteral("m42"), QStringLiteral("Ana"), QStringLiteral("hi"),
                                QStringLiteral("dm:3,9"));
            },
            "notify",
            QVariantMap{{"id", QStringLiteral("m42")},
                        {"title", QStringLiteral("Ana")},
                        {"body", QStringLiteral("hi")},
                        {"target", QStringLiteral("dm:3,9")}});
        row(
            "flash", [](WindowsShell& s) { return s.flash(); }, "flash", none);
        // The lambda captures bytes by value because it runs after this function has returned. The
        // caller gives the count and the bytes, and the shell adds the size of 32 itself. That
        // size isn't worked out from the data, since just four bytes are sent here.
        row(
            "setBadge", [bytes](WindowsShell& s) { return s.setBadge(3, bytes); }, "setBadge",
            QVariantMap{{"count", 3}, {"rgba", bytes}, {"size", 32}});
        // The loop argument is left to its default, yet the key is still expected on the wire as
        // false rather than missing.
        row(
            "playSound", [bytes](WindowsShell& s) { return s.playSound(bytes); }, "playSound",
            QVariantMap{{"wav", bytes}, {"loop", false}});
        row(
            "playSound looping", [bytes](WindowsShell& s) { return s.playSound(bytes, true); },
            "playSound", QVariantMap{{"wav", bytes}, {"loop", true}});
        row(
            "stopSound", [](WindowsShell& s) { return s.stopSound(); }, "stopSound", none);
        // Showing and hiding share the host method "overlay", told apart by the arguments: a map
        // with pixels and dimensions shows, an empty map hides. Four bytes are one RGBA pixel,
        // which fits the 1 by 1 size.
        row(
            "showOverlay", [bytes](WindowsShell& s) { return s.showOverlay(bytes, 1, 1); },
            "overlay", QVariantMap{{"rgba", bytes}, {"width", 1}, {"height", 1}});
        row(
            "hideOverlay", [](WindowsShell& s) { return s.hideOverlay(); }, "overlay",
            QVariantMap());
        row(
            "setPushToTalk off", [](WindowsShell& s) { return s.setPushToTalk(0); },
            "setPushToTalk", QVariantMap{{"vk", 0}});
        // An absent height is sent as 0 instead of being left out, so the host receives the same
        // four keys in both share rows. The call takes the frame rate before the height.
        row(
            "startShareCapture without height",
            [](WindowsShell& s) {
                return s.startShareCapture(QStringLiteral("screen:1"), true, 30, std::nullopt);
            },
            "shareStart",
            QVariantMap{
                {"id", QStringLiteral("screen:1")}, {"audio", true}, {"height", 0}, {"fps", 30}});
        row(
            "startShareCapture at 720",
            [](WindowsShell& s) {
                return s.startShareCapture(QStringLiteral("window:77"), false, 15, 720);
            },
            "shareStart",
            QVariantMap{{"id", QStringLiteral("window:77")},
                        {"audio", false},
                        {"height", 720},
                        {"fps", 15}});
        row(
            "stopShareCapture", [](WindowsShell& s) { return s.stopShareCapture(); }, "shareStop",
            none);
        row(
            "openCallPage", [](WindowsShell& s) { return s.openCallPage(); }, "callOpen", none);
        row(
            "closeCallPage", [](WindowsShell& s) { return s.closeCallPage(); }, "callClose", none);
        row(
            "postToCallPage",
            [](WindowsShell& s) { return s.postToCallPage(QStringLiteral("{\"cmd\":\"leave\"}")); },
            "callPost", QVariantMap{{"json", QStringLiteral("{\"cmd\":\"leave\"}")}});
        // 1 << 33 doesn't fit in 32 bits, and cutting it down would leave 0. The row therefore
        // fails if the id is narrowed anywhere between the call and the wire.
        row(
            "closeVideoTexture",
            [](WindowsShell& s) { return s.closeVideoTexture(qint64(1) << 33); }, "videoClose",
            QVariantMap{{"id", qlonglong(1) << 33}});
        row(
            "quit", [](WindowsShell& s) { return s.quit(); }, "quit", none);
    }

    void operationsSendTheirMethodAndArguments() {
        QFETCH(Operation, operation);
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        Fixture f;
        test::await(operation(f.shell));
        const QList<FakeHost::Call> calls = f.host.callsTo(method);
        // QCOMPARE leaves the function when it fails, so calls[0] below isn't reached with an
        // empty list. The count also catches an operation that sends its call twice.
        QCOMPARE(calls.size(), 1);
        // QVariant equality converts between number types, so an int 3 equals a qlonglong 3. This
        // comparison alone wouldn't notice a changed integer width, hence the type checks that
        // follow.
        QCOMPARE(calls[0].arguments, arguments);
        // Same kinds on the wire too: an empty map is not none, 32-bit stays 32-bit.
        QCOMPARE(calls[0].arguments.typeId(), arguments.typeId());
        const QVariantMap sent = calls[0].arguments.toMap();
        const QVariantMap wanted = arguments.toMap();
        // Walking the wanted keys is enough, as the comparison above has already ruled out extra
        // or missing ones. For calls without arguments both maps are empty and the loop does
        // nothing.
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            QVERIFY2(sent.value(it.key()).typeId() == it.value().typeId(), qPrintable(it.key()));
        }
    }

    // Each rectangle becomes four integers in one flat list: left, top, right, bottom. Left and
    // top round down, right and bottom round up, so the sent area covers the whole button. The
    // second list replaces each x by width minus x and keeps y. In the first row 10.5 becomes 10
    // and 100.2 becomes 101, so the distances from the right are 1000 - 10 = 990 and 1000 - 101 =
    // 899.
    void setTitleBarRoundsOutwardAndMeasuresFromTheRight_data() {
        QTest::addColumn<QList<QRectF>>("buttons");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<qint32>>("fromLeft");
        QTest::addColumn<QList<qint32>>("fromRight");
        QTest::newRow("fractions")
            << QList<QRectF>{QRectF(QPointF(10.5, 0), QPointF(100.2, 60))} << 1000
            << QList<qint32>{10, 0, 101, 60} << QList<qint32>{990, 0, 899, 60};
        QTest::newRow("two whole rectangles")
            << QList<QRectF>{QRectF(0, 0, 46, 30), QRectF(46, 0, 46, 30)} << 92
            << QList<qint32>{0, 0, 46, 30, 46, 0, 92, 30}
            << QList<qint32>{92, 0, 46, 30, 46, 0, 0, 30};
        // Negative values tell rounding down from cutting off the fraction: -0.5 has to become -1,
        // not 0. The distance from the right then exceeds the width, 10 - (-1) = 11.
        QTest::newRow("negative fractions")
            << QList<QRectF>{QRectF(QPointF(-0.5, -0.5), QPointF(3.0, 0.1))} << 10
            << QList<qint32>{-1, -1, 3, 1} << QList<qint32>{11, -1, 7, 1};
        QTest::newRow("none") << QList<QRectF>{} << 800 << QList<qint32>{} << QList<qint32>{};
        const qint32 max = std::numeric_limits<qint32>::max();
        // The right edge of 1e12 is held at the largest qint32 instead of wrapping. Its distance
        // from the right, 100 - 2147483647 = -2147483547, still fits in 32 bits.
        QTest::newRow("past the 32-bit range")
            << QList<QRectF>{QRectF(QPointF(0, 0), QPointF(1e12, 30))} << 100
            << QList<qint32>{0, 0, max, 30} << QList<qint32>{100, 0, 100 - max, 30};
    }

    void setTitleBarRoundsOutwardAndMeasuresFromTheRight() {
        QFETCH(QList<QRectF>, buttons);
        QFETCH(int, width);
        QFETCH(QList<qint32>, fromLeft);
        QFETCH(QList<qint32>, fromRight);
        Fixture f;
        test::await(f.shell.setTitleBar(60, buttons, width));
        const QVariantMap sent = f.host.lastArguments("titleBar").toMap();
        QCOMPARE(sent.value("height"), QVariant(60));
        // The type ids are checked first because value() gives an empty list for a missing key or
        // a type it can't convert. The "none" row expects empty lists, so without these two checks
        // it would pass even if nothing had been sent.
        QCOMPARE(sent.value("buttons").typeId(), qMetaTypeId<QList<qint32>>());
        QCOMPARE(sent.value("fromRight").typeId(), qMetaTypeId<QList<qint32>>());
        QCOMPARE(sent.value("buttons").value<QList<qint32>>(), fromLeft);
        QCOMPARE(sent.value("fromRight").value<QList<qint32>>(), fromRight);
    }

    // WindowLook takes maximized first and active second. Both window events and the answer to
    // customFrame feed the same look, and lookChanged is expected once per actual change, so the
    // running signal count shows which steps altered it.
    void lookFollowsWindowEventsAndTheFrameAnswer() {
        Fixture f;
        QSignalSpy changes(&f.shell, &WindowsShell::lookChanged);
        QCOMPARE(f.shell.look(), WindowLook(false, true));

        // The default frame answer {"custom": true, ...} keeps the starting look.
        QCOMPARE(test::await(f.shell.customFrame()), true);
        QCOMPARE(changes.size(), 0);

        f.host.queueEvent(QStringLiteral("window"), QVariantMap{{"maximized", true}});
        // The same state again must not emit a second signal, so two events give one change.
        // Neither event has an "active" key, and a missing one counts as active.
        f.host.queueEvent(QStringLiteral("window"), QVariantMap{{"maximized", true}});
        settleChannel();
        QCOMPARE(f.shell.look(), WindowLook(true, true));
        QCOMPARE(changes.size(), 1);

        // Not a map: nothing happens. Only exactly false is inactive.
        f.host.queueEvent(QStringLiteral("window"), QStringLiteral("maximized"));
        // Here 1 isn't exactly true, so maximized becomes false, while 0 isn't exactly false, so
        // active stays true. The look goes from (true, true) to (false, true), the second change.
        f.host.queueEvent(QStringLiteral("window"), QVariantMap{{"maximized", 1}, {"active", 0}});
        settleChannel();
        QCOMPARE(f.shell.look(), WindowLook(false, true));
        QCOMPARE(changes.size(), 2);

        // One answer does two jobs: "custom" becomes the return value, and the other two keys
        // replace the look before the awaited call is done.
        f.host.answer("frame",
                      QVariantMap{{"custom", false}, {"maximized", true}, {"active", false}});
        QCOMPARE(test::await(f.shell.customFrame()), false);
        QCOMPARE(f.shell.look(), WindowLook(true, false));
        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes.last().at(0).value<WindowLook>(), WindowLook(true, false));

        // No answer (or no map): false, and the look stays.
        f.host.answer("frame", QVariant());
        QCOMPARE(test::await(f.shell.customFrame()), false);
        f.host.answer("frame", QVariantList{true});
        QCOMPARE(test::await(f.shell.customFrame()), false);
        f.host.answer("frame", QVariantMap{{"custom", 1}});
        QCOMPARE(test::await(f.shell.customFrame()), false);  // only exactly true
        // The last answer was a map, so it did reach the look even though its "custom" was
        // refused. The missing keys read as not maximized and active, which moves the look from
        // (true, false) to (false, true).
        QCOMPARE(f.shell.look(), WindowLook(false, true));
    }

    void valueClassesCompareAsTheirUsersNeed() {
        // Keys are equal when their codes are, whatever the name says. The hash must leave the
        // name out as well, or equal keys could land in different buckets of a QHash or QSet.
        QCOMPARE(PttKey(32, QStringLiteral("Space")), PttKey(32, QStringLiteral("Key 32")));
        QCOMPARE(qHash(PttKey(32, QStringLiteral("Space"))), qHash(PttKey(32, QString())));
        QVERIFY(!(PttKey(32, QStringLiteral("Space")) == PttKey(33, QStringLiteral("Space"))));
        QVERIFY(WindowLook(true, false) != WindowLook(true, true));
        QCOMPARE(qHash(WindowLook(true, false)), qHash(WindowLook(true, false)));
        // Three looks go in and two remain, so a default-built look has to equal one of the other
        // two.
        QSet<WindowLook> looks{WindowLook(false, true), WindowLook(), WindowLook(true, true)};
        QCOMPARE(looks.size(), 2);
    }

    // A code must be a number that comes to a nonzero int, otherwise there is no key at all. The
    // name is secondary: when it is missing or null it is made from the code, and when it isn't
    // text it is converted.
    void captureKeyReadsTheAnswerLeniently_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<int>("vk");  // 0: none
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << QVariant() << 0 << QString();
        // Code 0 means no key, and the name that came with it is dropped.
        QTest::newRow("code 0 with a name")
            << QVariant(QVariantMap{{"vk", 0}, {"name", QStringLiteral("Escape")}}) << 0
            << QString();
        QTest::newRow("no code") << QVariant(QVariantMap{{"name", QStringLiteral("A")}}) << 0
                                 << QString();
        // Text isn't parsed into a code, although a numeric name is turned into text in the last
        // row. The leniency applies to the name, not to the code.
        QTest::newRow("code as text")
            << QVariant(QVariantMap{{"vk", QStringLiteral("65")}}) << 0 << QString();
        QTest::newRow("not a map") << QVariant(QVariantList{65}) << 0 << QString();
        QTest::newRow("no name") << QVariant(QVariantMap{{"vk", 65}}) << 65
                                 << QStringLiteral("Key 65");
        QTest::newRow("null name") << QVariant(QVariantMap{{"vk", 65}, {"name", QVariant()}}) << 65
                                   << QStringLiteral("Key 65");
        QTest::newRow("mouse button")
            << QVariant(QVariantMap{{"vk", qlonglong(4)},
                                    {"name", QStringLiteral("Middle mouse button")}})
            << 4 << QStringLiteral("Middle mouse button");
        // The fraction is cut off, not rounded, and the made-up name uses the result: 5.9 gives
        // code 5 and "Key 5". By the same rule the 0.5 in the next row becomes 0, which is no key.
        QTest::newRow("fractional code")
            << QVariant(QVariantMap{{"vk", 5.9}}) << 5 << QStringLiteral("Key 5");
        QTest::newRow("fraction below one") << QVariant(QVariantMap{{"vk", 0.5}}) << 0 << QString();
        QTest::newRow("code past int")
            << QVariant(QVariantMap{{"vk", qlonglong(1) << 40}}) << 0 << QString();
        QTest::newRow("name not text")
            << QVariant(QVariantMap{{"vk", 112}, {"name", 7}}) << 112 << QStringLiteral("7");
    }

    void captureKeyReadsTheAnswerLeniently() {
        QFETCH(QVariant, answer);
        QFETCH(int, vk);
        QFETCH(QString, name);
        Fixture f;
        f.host.answer("captureKey", answer);
        const std::optional<PttKey> key = test::await(f.shell.captureKey());
        // Rows with code 0 stop here, because the checks below read through the optional and it
        // has to hold a key for that.
        if (vk == 0) {
            QVERIFY(!key);
            return;
        }
        QVERIFY(key);
        QCOMPARE(key->vk(), vk);
        QCOMPARE(key->name(), name);
    }

    void audioEndpointsReadEachKeyOnItsOwn_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<AudioEndpoints>("expected");
        QTest::newRow("none") << QVariant() << AudioEndpoints();
        QTest::newRow("a list") << QVariant(QVariantList{}) << AudioEndpoints();
        const QString mic = QStringLiteral("alsa_input.usb-mic");
        const QString out = QStringLiteral("alsa_output.pci");
        QTest::newRow("all four")
            << QVariant(QVariantMap{{"inputComms", endpoint(mic, QStringLiteral("Headset"))},
                                    {"inputDefault", endpoint(mic, QStringLiteral("Headset"))},
                                    {"outputComms", endpoint(out, QStringLiteral("Speakers"))},
                                    {"outputDefault", endpoint(out, QStringLiteral("Speakers"))}})
            << AudioEndpoints(AudioEndpoint(mic, "Headset"), AudioEndpoint(mic, "Headset"),
                              AudioEndpoint(out, "Speakers"), AudioEndpoint(out, "Speakers"));
        // Each endpoint stands or falls alone. Without a name it is kept with an empty one,
        // without an id it is dropped even if named, and numbers become text. A value that isn't a
        // map gives no endpoint and leaves the other three untouched.
        QTest::newRow("lenient members")
            << QVariant(QVariantMap{{"inputComms", endpoint(mic, QVariant())},
                                    {"inputDefault", endpoint(QVariant(), QStringLiteral("x"))},
                                    {"outputComms", endpoint(5, 6)},
                                    {"outputDefault", QStringLiteral("not a map")}})
            << AudioEndpoints(AudioEndpoint(mic, QString()), std::nullopt, AudioEndpoint("5", "6"),
                              std::nullopt);
    }

    void audioEndpointsReadEachKeyOnItsOwn() {
        QFETCH(QVariant, answer);
        QFETCH(AudioEndpoints, expected);
        Fixture f;
        f.host.answer("audioEndpoints", answer);
        QVERIFY(test::await(f.shell.audioEndpoints()) == expected);
    }

    void clipboardReadsFlagsFilesAndPictures_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<ClipboardContent>("expected");
        // The explicit length keeps the picture at exactly four bytes. The shell is expected to
        // hand the bytes on as they are, so they don't have to form a real image.
        const QByteArray png("\x89PNG", 4);
        const QByteArray dib("BM", 2);
        QTest::newRow("none") << QVariant() << ClipboardContent();
        QTest::newRow("text only") << QVariant(QVariantMap{{"text", true}})
                                   << ClipboardContent(true, {}, std::nullopt, std::nullopt);
        QTest::newRow("a flag that is not exactly true")
            << QVariant(QVariantMap{{"text", 1}}) << ClipboardContent();
        // Entries that aren't text are converted rather than skipped, so 5 becomes "5" and the
        // list keeps its length. With no "text" key the flag is false.
        QTest::newRow("files and a picture")
            << QVariant(QVariantMap{{"files", QVariantList{QStringLiteral("/home/ana/a b.png"), 5}},
                                    {"png", png},
                                    {"dib", dib}})
            << ClipboardContent(false, {QStringLiteral("/home/ana/a b.png"), QStringLiteral("5")},
                                png, dib);
        // Null files count as no files, unlike a value of another kind, which fails the whole read
        // in the test after this one. A picture that isn't a byte array is treated as absent.
        QTest::newRow("null files, pictures of the wrong kind")
            << QVariant(
                   QVariantMap{{"files", QVariant()}, {"png", QStringLiteral("x")}, {"dib", 1}})
            << ClipboardContent();
    }

    void clipboardReadsFlagsFilesAndPictures() {
        QFETCH(QVariant, answer);
        QFETCH(ClipboardContent, expected);
        Fixture f;
        f.host.answer("clipboard", answer);
        QVERIFY(test::await(f.shell.clipboard()) == expected);
    }

    // Here the read throws instead of falling back to an empty list, and the valid text flag in
    // the same answer is lost with it.
    void clipboardFilesThatAreNoListFail() {
        Fixture f;
        f.host.answer("clipboard",
                      QVariantMap{{"text", true}, {"files", QStringLiteral("/tmp/a")}});
        QVERIFY_THROWS_EXCEPTION(FormatError, test::await(f.shell.clipboard()));
    }

    // Four entries go in and three come out: the plain string is dropped and the maps keep their
    // order. The id is converted to text, so 12 becomes "12" and a missing one becomes "null". A
    // screen value of 1 isn't exactly true, and a thumbnail that isn't bytes is left out.
    void shareSourcesKeepMapsInOrder() {
        Fixture f;
        const QByteArray thumb("\x89PNG", 4);
        f.host.answer(
            "shareSources",
            QVariantList{
                QVariantMap{{"id", QStringLiteral("screen:0")},
                            {"name", QStringLiteral("Screen 1")},
                            {"screen", true},
                            {"thumbnail", thumb}},
                QStringLiteral("window:9"),
                QVariantMap{{"id", 12}, {"screen", 1}, {"thumbnail", QStringLiteral("x")}},
                QVariantMap{{"name", QStringLiteral("Game")}},
            });
        const QList<ShareSource> sources = test::await(f.shell.shareSources());
        QCOMPARE(sources.size(), 3);
        QVERIFY(sources[0] == ShareSource("screen:0", "Screen 1", true, thumb));
        QVERIFY(sources[1] == ShareSource("12", QString(), false, std::nullopt));
        QVERIFY(sources[2] == ShareSource("null", "Game", false, std::nullopt));

        // A host that answers null gives an empty list. That differs from having no host, where
        // the same call throws, as the last test shows.
        f.host.answer("shareSources", QVariant());
        QVERIFY(test::await(f.shell.shareSources()).isEmpty());
    }

    void throwingOperationsCarryTheHostsText_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const Operation share = [](WindowsShell& s) {
            return s.startShareCapture(QStringLiteral("window:1"), false, 30, std::nullopt);
        };
        const Operation open = [](WindowsShell& s) { return s.openCallPage(); };
        // Operation returns a task without a value, so this coroutine awaits the sources and
        // throws the list away. An exception from shareSources still passes through the co_await
        // to the test.
        const Operation list = [](WindowsShell& s) -> QCoro::Task<> { co_await s.shareSources(); };
        QTest::newRow("share") << share << "shareStart"
                               << "share" << QStringLiteral("the call isn't running");
        // The null QString marks a failure raised with a code and no message. The body tests
        // isNull to choose which form of fail to call.
        QTest::newRow("share, code only") << share << "shareStart"
                                          << "share" << QString();
        QTest::newRow("call page") << open << "callOpen"
                                   << "call" << QStringLiteral("could not make the call's window");
        QTest::newRow("sources") << list << "shareSources"
                                 << "share" << QStringLiteral("busy");
    }

    void throwingOperationsCarryTheHostsText() {
        QFETCH(Operation, operation);
        QFETCH(QString, method);
        QFETCH(QString, code);
        QFETCH(QString, message);
        Fixture f;
        if (message.isNull()) {
            f.host.fail(method, code);
        } else {
            f.host.fail(method, code, message);
        }
        try {
            test::await(operation(f.shell));
            QFAIL("no failure");
        } catch (const StateError& e) {
            // The host's message comes through unchanged, with no prefix. If there is none, the
            // code takes its place, so this reads "share" in the code-only row.
            QCOMPARE(e.message(), message.isNull() ? code : message);
        }
    }

    void simpleReadersAnswerTheirDefaults() {
        Fixture f;
        // No answer has been set yet, so this one is the fake host's own preset. An answer that
        // isn't a map, like the list below, reads as an empty status.
        QCOMPARE(test::await(f.shell.status()).value("version"), QVariant("0.2.68+28"));
        f.host.answer("status", QVariantList{});
        QVERIFY(test::await(f.shell.status()).isEmpty());

        f.host.answer("overlayScale", 1.5);
        QCOMPARE(test::await(f.shell.overlayScale()), 1.5);
        f.host.answer("overlayScale", 2);  // not a double
        QCOMPARE(test::await(f.shell.overlayScale()), 1.0);

        // 0 is a valid texture id and must not be taken for none. Negative numbers and text give
        // no id, and 1 << 40 has to come through at full width.
        f.host.answer("videoOpen", 0);
        QCOMPARE(test::await(f.shell.openVideoTexture()), std::optional<qint64>(0));
        f.host.answer("videoOpen", qlonglong(-1));
        QCOMPARE(test::await(f.shell.openVideoTexture()), std::nullopt);
        f.host.answer("videoOpen", qlonglong(1) << 40);
        QCOMPARE(test::await(f.shell.openVideoTexture()), std::optional<qint64>(qint64(1) << 40));
        f.host.answer("videoOpen", QStringLiteral("5"));
        QCOMPARE(test::await(f.shell.openVideoTexture()), std::nullopt);
        // A host failure here turns into an empty optional, whereas shareSources, openCallPage and
        // startShareCapture throw. Callers can't tell a refusal from an unusable answer.
        f.host.fail("videoOpen", "video");
        QCOMPARE(test::await(f.shell.openVideoTexture()), std::nullopt);

        // The shell answers this one by itself: the result is false and no call reaches the host.
        QCOMPARE(test::await(f.shell.cleanMic()), false);
        QVERIFY(f.host.callsTo("cleanMic").isEmpty());
    }

    // Two subscribers each get their own delivery of an event. The lists are captured by reference
    // and declared before the subscriptions, so they outlive them.
    void callPageMessagesAreTheTextsOfCallEvents() {
        Fixture f;
        QStringList first;
        QStringList second;
        Subscription a = f.shell.callPageMessages([&](const QString& m) { first << m; });
        Subscription b = f.shell.callPageMessages([&](const QString& m) { second << m; });
        f.host.queueEvent(QStringLiteral("call"), QStringLiteral("{\"ev\":\"joined\"}"));
        f.host.queueEvent(QStringLiteral("log"), QStringLiteral("not a call"));
        // An event without a payload still counts as a message and arrives as the text "null". The
        // "log" event before it is ignored because of its name.
        f.host.queueEvent(QStringLiteral("call"));
        // Settling before the cancel lets the second subscriber receive what is already queued.
        // After it, the "left" event reaches the first list alone, giving three entries against
        // two.
        settleChannel();
        b.cancel();
        f.host.queueEvent(QStringLiteral("call"), QStringLiteral("{\"ev\":\"left\"}"));
        settleChannel();
        QCOMPARE(first, (QStringList{"{\"ev\":\"joined\"}", "null", "{\"ev\":\"left\"}"}));
        QCOMPARE(second, (QStringList{"{\"ev\":\"joined\"}", "null"}));
    }

    // Nothing is attached to the pair's host end, so each call goes unanswered. Readers fall back
    // to the same values they use for an unusable answer, and simple commands complete quietly.
    // The three operations at the end throw instead.
    void withoutAHostEveryOperationAnswersItsEmptyValue() {
        MessengerPair pair;
        WindowsShell shell(pair.client());
        settleChannel();
        QVERIFY(test::await(shell.status()).isEmpty());
        QCOMPARE(test::await(shell.customFrame()), false);
        QCOMPARE(shell.look(), WindowLook(false, true));
        QCOMPARE(test::await(shell.overlayScale()), 1.0);
        QVERIFY(!test::await(shell.captureKey()));
        QVERIFY(test::await(shell.audioEndpoints()) == AudioEndpoints());
        QVERIFY(test::await(shell.clipboard()) == ClipboardContent());
        QCOMPARE(test::await(shell.openVideoTexture()), std::nullopt);
        QCOMPARE(test::await(shell.cleanMic()), false);
        // The operations that answer nothing complete without failing.
        const QList<QRectF> buttons{QRectF(0, 0, 10, 10)};
        test::await(shell.setTitleBar(30, buttons, 100));
        test::await(shell.minimize());
        test::await(shell.setCloseToTray(true));
        test::await(shell.notify("m1", "t", "b", "dm:1"));
        test::await(shell.setBadge(0, QByteArray()));
        test::await(shell.playSound(QByteArray("RIFF"), true));
        test::await(shell.hideOverlay());
        test::await(shell.setPushToTalk(65));
        test::await(shell.postToCallPage("{}"));
        test::await(shell.closeVideoTexture(1));
        test::await(shell.stopShareCapture());
        test::await(shell.quit());

        // The three lambdas have different types, so the vector's element type is spelled out to
        // convert them all to Operation.
        const std::vector<Operation> throwing{
            [](WindowsShell& s) { return s.openCallPage(); },
            [](WindowsShell& s) -> QCoro::Task<> { co_await s.shareSources(); },
            [](WindowsShell& s) {
                return s.startShareCapture(QStringLiteral("screen:0"), true, 30, std::nullopt);
            },
        };
        for (const Operation& op : throwing) {
            try {
                test::await(op(shell));
                // QFAIL records the failure and returns from the test, so the first operation that
                // doesn't throw ends the loop and the rest aren't tried.
                QFAIL("no failure");
            } catch (const StateError& e) {
                QCOMPARE(e.message(), reinstall());
            }
        }
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestWindowsShell)

}  // namespace test_windows_shell

#include "test_windows_shell.moc"
