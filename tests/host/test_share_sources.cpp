// The screens and windows offered for sharing: identifiers read as a table,
// the monitor order and names, the window filter, the BMP thumbnails' bytes
// and sizes, a real listing under Xvfb with openbox, whose windows paint
// known colours (one of them covered by another window), and the pictures of
// a screen of 10 bits a channel.
#include "engine/texture_registrar.h"
#include "media/call_media.h"
#include "media/screen_capture.h"
#include "media/share_sources.h"
#include "support/test_main.h"
#include "x_display.h"
#include "x_windows.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace test_share_sources {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Builds the identifier in the form the listing uses, the word window, a colon and the decimal
// handle, and searches for that. The result points into the list, so it holds only while the list
// lives unchanged; nullptr means the window was not offered.
const ShareSourceInfo* findId(const std::vector<ShareSourceInfo>& list, xcb_window_t w) {
    const QString id = QStringLiteral("window:%1").arg(w);
    for (const ShareSourceInfo& s : list) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Decodes with Qt's own BMP reader, so the checks on pixels and sizes do not lean on the encoder
// under test. Bytes it cannot read give a null image, whose size matches none of the expected
// ones.
QImage bmp(const QByteArray& bytes) {
    return QImage::fromData(bytes, "BMP");
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. A failed check returns from its slot at once, so later lines may rely on
// the earlier checks.
class TestShareSources : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseSourceId_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("screen");
        QTest::addColumn<quint64>("handle");
        QTest::newRow("screen") << "screen:65537" << true << true << quint64(65537);
        QTest::newRow("window") << "window:12" << true << false << quint64(12);
        // This is 2^64 - 1, the last value a 64-bit handle can hold. The next row is one higher
        // and must be refused, not clamped to this one.
        QTest::newRow("largest handle")
            << "window:18446744073709551615" << true << false << quint64(UINT64_MAX);
        QTest::newRow("beyond 64 bits")
            << "window:18446744073709551616" << false << false << quint64(0);
        QTest::newRow("zero") << "screen:0" << false << false << quint64(0);
        QTest::newRow("zeros") << "window:000" << false << false << quint64(0);
        QTest::newRow("capitals") << "Screen:5" << false << false << quint64(0);
        QTest::newRow("no digits") << "window:" << false << false << quint64(0);
        QTest::newRow("letter among digits") << "window:12a4" << false << false << quint64(0);
        QTest::newRow("sign") << "window:+4" << false << false << quint64(0);
        QTest::newRow("other kind") << "tab:4" << false << false << quint64(0);
        QTest::newRow("no colon") << "screen5" << false << false << quint64(0);
        QTest::newRow("empty") << "" << false << false << quint64(0);
        QTest::newRow("second colon") << "window:4:5" << false << false << quint64(0);
        // U+0661 counts as a digit in Unicode, so a parser that asks only whether a character is a
        // digit would let it through. Only 0 to 9 may pass.
        QTest::newRow("arabic-indic digit")
            << QStringLiteral("window:4\u0661") << false << false << quint64(0);
    }
    void parseSourceId() {
        QFETCH(QString, id);
        QFETCH(bool, ok);
        const std::optional<SourceId> parsed = ParseSourceId(id);
        QCOMPARE(parsed.has_value(), ok);
        // A refused identifier leaves nothing to read, so the other two columns of those rows are
        // mere placeholders.
        if (!ok) return;
        QTEST(parsed->screen, "screen");
        QTEST(quint64(parsed->handle), "handle");
    }

    void monitorsOrderAndSizes() {
        // The primary on the right comes first; the others by left, then top edge.
        std::vector<MonitorEntry> m{{7, 1920, 0, 3840, 1080, true},
                                    {8, 0, 500, 1280, 1524, false},
                                    {9, 0, 0, 2560, 1440, false}};
        // Entries are handle, left, top, right, bottom and the primary flag. Monitors 8 and 9 both
        // start at left 0, so their tops, 500 and 0, decide, and the order becomes 7, 9, 8.
        SortMonitors(m);
        QCOMPARE(m[0].handle, uint64_t(7));
        QCOMPARE(m[1].handle, uint64_t(9));
        QCOMPARE(m[2].handle, uint64_t(8));
        // The arguments are the position counted from 1, the number of monitors and the primary
        // flag. With a single monitor both the number and the mark for the main one disappear.
        QCOMPARE(MonitorName(1, 3, m[0].primary), QStringLiteral("Screen 1 (main)"));
        QCOMPARE(MonitorName(2, 3, m[1].primary), QStringLiteral("Screen 2"));
        QCOMPARE(MonitorName(1, 1, true), QStringLiteral("Your screen"));
        QCOMPARE(MonitorName(1, 1, false), QStringLiteral("Your screen"));

        // Sizes come from the edges: 1280 - 0 wide and 1524 - 500 = 1024 high.
        QCOMPARE(SourceSize("screen:8", m).width, 1280);
        QCOMPARE(SourceSize("screen:8", m).height, 1024);
        // A window, an unknown monitor or a bad identifier: the largest monitor.
        for (const char* id : {"window:5", "screen:99", "nonsense"}) {
            // Monitor 9 wins by area, 2560 x 1440 against 1920 x 1080 for the primary, so being
            // first in the list is not enough.
            QCOMPARE(SourceSize(QString::fromLatin1(id), m).width, 2560);
            QCOMPARE(SourceSize(QString::fromLatin1(id), m).height, 1440);
        }
        // Equal areas: the first in list order, the primary.
        std::vector<MonitorEntry> same{{1, 0, 0, 1920, 1080, true},
                                       {2, 1920, 0, 3000, 2000, false}};
        // The second monitor becomes 1080 x 1920, the same area as the first but turned on its
        // side, so the width alone tells which one was chosen.
        same[1].right = 1920 + 1080;
        same[1].bottom = 1920;
        QCOMPARE(SourceSize("window:1", same).width, 1920);
        // With no monitors at all the answer falls back to 1920 x 1080 instead of a zero size.
        QCOMPARE(SourceSize("window:1", {}).width, 1920);
        QCOMPARE(SourceSize("window:1", {}).height, 1080);
    }

    void shareableWindow_data() {
        QTest::addColumn<WindowFacts>("facts");
        QTest::addColumn<bool>("shareable");
        WindowFacts good;
        good.viewable = true;
        good.pid = 300;
        good.title = "Notes";
        good.width = 40;
        good.height = 40;
        QTest::newRow("40 x 40") << good << true;
        // Changes a copy of the acceptable window, so each row differs from it only in the facts
        // it names and a failure points at one rule.
        auto with = [&](auto change) {
            WindowFacts f = good;
            change(f);
            return f;
        };
        QTest::newRow("hidden") << with([](WindowFacts& f) { f.viewable = false; }) << false;
        QTest::newRow("minimised") << with([](WindowFacts& f) { f.minimised = true; }) << false;
        QTest::newRow("owned") << with([](WindowFacts& f) { f.owned = true; }) << false;
        QTest::newRow("tool") << with([](WindowFacts& f) { f.tool = true; }) << false;
        // 100 is the process id that the test passes as its own; the acceptable window carries
        // 300.
        QTest::newRow("own process") << with([](WindowFacts& f) { f.pid = 100; }) << false;
        // A window that states no process id cannot be matched to our own process, so it stays on
        // offer.
        QTest::newRow("no pid given") << with([](WindowFacts& f) { f.pid = 0; }) << true;
        QTest::newRow("untitled") << with([](WindowFacts& f) { f.title.clear(); }) << false;
        QTest::newRow("desktop or dock")
            << with([](WindowFacts& f) { f.desktopOrDock = true; }) << false;
        // The minimum of 40 holds for each side by itself: 39 x 600 has far more area than 40 x 40
        // and is still refused.
        QTest::newRow("39 x 600") << with([](WindowFacts& f) {
            f.width = 39;
            f.height = 600;
        }) << false;
        QTest::newRow("600 x 39") << with([](WindowFacts& f) {
            f.width = 600;
            f.height = 39;
        }) << false;
    }
    void shareableWindow() {
        QFETCH(WindowFacts, facts);
        QTEST(IsShareableWindow(facts, 100), "shareable");
    }

    void bmpBytes() {
        // One pixel: header, then one row of blue, green, red and a zero byte.
        const uint8_t one[4] = {0x11, 0x22, 0x33, 0xff};
        // The input has four bytes a pixel, in the order blue, green, red and one that is ignored;
        // the 0xff here must not reach the output.
        const QByteArray b = EncodeBmp24(one, 1, 1);
        // 54 bytes of headers, then a row of 3 bytes padded to a multiple of 4: 54 + 4 = 58.
        QCOMPARE(b.size(), 58);
        const QByteArray header = QByteArray::fromHex(
            "424d3a000000000000003600000028000000010000000100000001001800000000000400000000000000"
            "0000000000000000000000001122330"
            "0");
        QCOMPARE(b.toHex(), header.toHex());
        // Two rows of two: stored bottom row first, each row padded to 8 bytes.
        const uint8_t four[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
        const QByteArray b4 = EncodeBmp24(four, 2, 2);
        QCOMPARE(b4.size(), 54 + 16);
        // A row of 2 pixels takes 6 bytes and 2 of padding. The input's second row, 7 to 12, must
        // come out first.
        QCOMPARE(b4.mid(54).toHex(), QByteArray("0708090a0b0c00000102030405060000"));
        // Qt reads it back as the same picture.
        const QImage back = bmp(b4);
        QCOMPARE(back.size(), QSize(2, 2));
        // The first input pixel is blue 1, green 2, red 3, so it reads back as qRgb(3, 2, 1).
        // Finding it at the top left shows that the rows were not left upside down.
        QCOMPARE(back.pixel(0, 0), qRgb(3, 2, 1));
        QCOMPARE(back.pixel(1, 1), qRgb(12, 11, 10));
        QVERIFY(EncodeBmp24(one, 0, 1).isEmpty());
    }

    void thumbnailSizes_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("thumbnail");
        QTest::addColumn<int>("bytes");
        // 320 pixels take 960 bytes, already a multiple of 4, so the file has 54 + 960 x 180 =
        // 172854 bytes.
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QSize(320, 180) << 172854;
        // The height is the limit here: 1080 x 180 / 1920 = 101.25, cut to 101. A row of 303 bytes
        // is padded to 304.
        QTest::newRow("1080 x 1920") << QSize(1080, 1920) << QSize(101, 180) << 54 + 304 * 180;
        // A picture that already fits the box is not enlarged.
        QTest::newRow("300 x 100 stays") << QSize(300, 100) << QSize(300, 100) << 54 + 900 * 100;
        QTest::newRow("1 x 1") << QSize(1, 1) << QSize(1, 1) << 58;
        // Scaled by 320 / 10000 the height would be 0.064 of a pixel; it is held at 1 so that the
        // picture does not vanish.
        QTest::newRow("a sliver keeps a pixel") << QSize(10000, 2) << QSize(320, 1) << 54 + 960;
    }
    void thumbnailSizes() {
        QFETCH(QSize, source);
        QImage picture(source, QImage::Format_RGB32);
        picture.fill(qRgb(200, 40, 90));
        // The picture has one colour throughout, so scaling has nothing to blend and the colour
        // must come back exactly.
        const QByteArray bytes = ScaleThumbnail(picture, picture.rect(), 320, 180);
        QTEST(int(bytes.size()), "bytes");
        const QImage back = bmp(bytes);
        QTEST(back.size(), "thumbnail");
        QCOMPARE(back.pixel(0, 0), qRgb(200, 40, 90));
    }

    void listingUnderAWindowManager() {
        Windows w;
        Windows::Look notes;
        notes.title = "Notes \xc3\xa9";  // UTF-8 as given
        notes.rgb = 0x00ff00;
        notes.bottomRgb = 0x0000ff;
        const xcb_window_t shown = w.make(notes);
        // The looks below are copied one from another, so a field set here carries on into the
        // later ones until it is reset. Changing one look can therefore alter the reason why a
        // later window is refused.
        Windows::Look small = notes;
        small.title = "Tiny";
        small.width = 40;
        small.height = 40;
        small.bottomRgb = 0;
        const xcb_window_t tiny = w.make(small);
        Windows::Look thin = small;
        thin.title = "Thin";
        thin.width = 39;
        thin.height = 600;
        const xcb_window_t narrow = w.make(thin);
        Windows::Look tool = small;
        tool.title = "Palette";
        tool.width = 100;
        tool.type = "_NET_WM_WINDOW_TYPE_UTILITY";
        const xcb_window_t palette = w.make(tool);
        Windows::Look owned = tool;
        owned.title = "Owned";
        // The inherited type is cleared so that having an owner is the only ground left for
        // refusing this window.
        owned.type.clear();
        owned.owner = shown;
        const xcb_window_t dialog = w.make(owned);
        Windows::Look untitled = owned;
        untitled.title.clear();
        // The owner goes too, leaving the empty title as the only ground. The three looks copied
        // from this one each set a title again.
        untitled.owner = 0;
        const xcb_window_t nameless = w.make(untitled);
        Windows::Look ours = untitled;
        ours.title = "Ours";
        ours.pid = uint32_t(getpid());
        const xcb_window_t own = w.make(ours);
        Windows::Look badText = untitled;
        badText.title = "Bad \xed\xa0\x80";  // an encoded lone surrogate
        const xcb_window_t bad = w.make(badText);
        Windows::Look iconic = untitled;
        iconic.title = "Asleep";
        iconic.iconic = true;
        const xcb_window_t asleep = w.make(iconic);
        // These checks come before the listing: a window that was not yet managed could be absent
        // for that reason, and the refusals checked below would prove nothing.
        for (const xcb_window_t x : {shown, tiny, narrow, palette, dialog, nameless, own, bad}) {
            QVERIFY(w.managed(x, true));
        }
        QVERIFY(w.managed(asleep, false));
        // Another window covers the patterned one wholly.
        const QPoint at = w.rootPosition(shown);
        w.cover(QRect(at, QSize(200, 150)), 0xff0000);
        w.sync();

        // The process id is that of this test, which the window titled Ours also claims.
        const std::vector<ShareSourceInfo> list =
            ListShareSources(kThumbnailWidth, kThumbnailHeight, uint32_t(getpid()));
        // Stops the test on an empty list before its first entry is read.
        QVERIFY(!list.empty());
        QCOMPARE(list[0].name, QStringLiteral("Your screen"));
        QVERIFY(list[0].screen);
        QVERIFY(list[0].id.startsWith(QLatin1String("screen:")));
        QCOMPARE(list[0].thumbnail.size(), 172854);
        QCOMPARE(bmp(list[0].thumbnail).size(), QSize(320, 180));
        // There is one monitor, so one screen entry leads the list and the rest must be windows.
        for (size_t i = 1; i < list.size(); ++i) QVERIFY(!list[i].screen);

        const ShareSourceInfo* notesEntry = findId(list, shown);
        QVERIFY(notesEntry);
        QCOMPARE(notesEntry->name, QStringLiteral("Notes \u00e9"));
        // The covered window shows its own colours: green above, blue below.
        const QImage picture = bmp(notesEntry->thumbnail);
        // 200 x 150 fits within the thumbnail's box, so the picture is not scaled and its
        // coordinates are the window's own. The colours meet at half the height, 75, between the
        // rows 70 and 80 tested here. Red anywhere would mean that the cover was captured instead.
        QCOMPARE(picture.size(), QSize(200, 150));
        QCOMPARE(picture.pixel(5, 5), qRgb(0, 255, 0));
        QCOMPARE(picture.pixel(195, 70), qRgb(0, 255, 0));
        QCOMPARE(picture.pixel(5, 80), qRgb(0, 0, 255));
        QCOMPARE(picture.pixel(195, 145), qRgb(0, 0, 255));

        QVERIFY(findId(list, tiny));
        const ShareSourceInfo* badEntry = findId(list, bad);
        QVERIFY(badEntry);
        // The title has bytes, so the window passes the filter that refuses untitled ones, but
        // they are not valid UTF-8 and the name comes out empty. Whoever shows the list must cope
        // with an empty name.
        QCOMPARE(badEntry->name, QString());
        // Each is refused on a different ground: 39 pixels wide, a utility window, owned,
        // untitled, of our own process, and minimised.
        for (const xcb_window_t x : {narrow, palette, dialog, nameless, own, asleep}) {
            QVERIFY2(!findId(list, x), qPrintable(QString::number(x)));
        }
        // The channel's answer: the picture's key only where there is one.
        const QVariantList answer = ShareSourcesAnswer(list);
        QCOMPARE(answer.size(), qsizetype(list.size()));
        const QVariantMap first = answer[0].toMap();
        QCOMPARE(first.value("name"), QVariant(QStringLiteral("Your screen")));
        QCOMPARE(first.value("screen"), QVariant(true));
        QCOMPARE(first.value("thumbnail").toByteArray(), list[0].thumbnail);
        // An entry without a picture leaves the key out altogether rather than sending empty
        // bytes.
        ShareSourceInfo bare{QStringLiteral("window:3"), QStringLiteral("Gone"), false, {}};
        QVERIFY(!ShareSourcesAnswer({bare})[0].toMap().contains("thumbnail"));
    }

    // On a screen of 10 bits a channel, the pictures of the screen and of a
    // window keep their colours.
    void aDeepScreensPicturesKeepTheirColours() {
        XDisplay deep;
        if (!deep.start(QStringLiteral("640x480x30")))
            QSKIP("this X server offers no screen of depth 30");
        const QByteArray display = qgetenv("DISPLAY");
        // The functions under test are given no display, so the environment has to point them at
        // the deep one.
        qputenv("DISPLAY", deep.name().toLocal8Bit());
        // Runs on every way out, including a skip or a failed check, so later tests get the first
        // display back. Being declared after the deep display, it also acts before that one is
        // torn down.
        const auto restore = qScopeGuard([&] { qputenv("DISPLAY", display); });
        Windows w(&deep);
        // A server that started may still have chosen another depth, and the colours below would
        // then prove nothing about 10 bits.
        if (w.depth() != 30) QSKIP("this X server offers no screen of depth 30");
        const QRgb colour = qRgb(0xc8, 0x80, 0x40);
        // qRgb sets the alpha byte, which the mask removes before the conversion; the comparisons
        // below keep it because pixels read from a QImage carry it too.
        const xcb_window_t whole = w.cover(QRect(0, 0, 640, 480), tenBitPixel(colour & 0xffffff));
        w.sync();
        const std::vector<ShareSourceInfo> list =
            ListShareSources(kThumbnailWidth, kThumbnailHeight, 0);
        QVERIFY(!list.empty());
        QVERIFY(list[0].screen);
        const QImage screen = bmp(list[0].thumbnail);
        // The height limits the scale: 180 / 480 = 0.375, and 640 x 0.375 = 240.
        QCOMPARE(screen.size(), QSize(240, 180));
        QCOMPARE(screen.pixel(10, 10), colour);
        QCOMPARE(screen.pixel(230, 170), colour);
        const QImage window = bmp(WindowThumbnail(whole, kThumbnailWidth, kThumbnailHeight));
        QCOMPARE(window.size(), QSize(240, 180));
        QCOMPARE(window.pixel(10, 10), colour);
    }

    void goneWindowHasNoPicture() {
        Windows w;
        const xcb_window_t x = w.make({});
        QVERIFY(w.managed(x, true));
        // Shows that the window had a picture while it lived, so the empty one after destroy can
        // be put down to its going.
        QVERIFY(!WindowThumbnail(x, 320, 180).isEmpty());
        QCOMPARE(SourceProcessId(QStringLiteral("window:%1").arg(x)), 4242u);
        w.destroy(x);
        QVERIFY(WindowThumbnail(x, 320, 180).isEmpty());
        QCOMPARE(SourceProcessId(QStringLiteral("window:%1").arg(x)), 0u);
        QCOMPARE(SourceProcessId(QStringLiteral("screen:%1").arg(x)), 0u);
    }

    void bridgeAnswersOnTheUiThread() {
        TextureTable textures;
        // Takes a pointer to the texture table, which is declared first and so outlives it.
        CallMediaBridge media(&textures, [](const QString&) {});
        // An optional tells a request not yet answered from one answered with an empty list.
        std::optional<QVariantList> first, second;
        media.StartSourceListing([&](const QVariantList& l) { first = l; });
        // A second request waits for the first listing; both are answered in turn.
        media.StartSourceListing([&](const QVariantList& l) { second = l; });
        // This wait runs the event loop of this thread, through which the answers arrive; blocking
        // here instead would hold them back.
        QTRY_VERIFY_WITH_TIMEOUT(first && second, kXGuardMs);
        QVERIFY(!first->isEmpty());
        QCOMPARE(first->at(0).toMap().value("screen"), QVariant(true));
        // A request still running when the media go is dropped unanswered.
        bool late = false;
        {
            // Destroyed at the end of this block, right after its request was made. The flag lives
            // outside the block so that an answer coming too late could still be seen.
            CallMediaBridge gone(&textures, [](const QString&) {});
            gone.StartSourceListing([&](const QVariantList&) { late = true; });
        }
        // Delivers anything already queued for this thread; without it the flag would stay false
        // even if an answer had been posted.
        QCoreApplication::processEvents();
        QVERIFY(!late);
    }
};

// The order matters: QGuiApplication connects to the display when it is constructed, so the server
// must be running and chosen for this process before that. Locals are destroyed in reverse, so the
// application goes before the server it is connected to.
int runTest(int argc, char** argv) {
    XDisplay x;
    // Without a server and window manager the run fails instead of skipping, so a broken setup
    // cannot pass for success.
    if (!x.start() || !x.startWindowManager()) {
        std::fprintf(stderr, "no X server with a window manager for the share source tests\n");
        return 1;
    }
    // Points at a local variable, so it may be used only while this function runs.
    windowsDisplay = &x;
    x.useInThisProcess();
    QGuiApplication app(argc, argv);
    TestShareSources test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_share_sources

#include "test_share_sources.moc"
