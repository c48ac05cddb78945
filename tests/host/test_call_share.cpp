// Sharing a screen or window with its sound, and speaker mode's microphone,
// through the media bridge: real captures under Xvfb, real sound capture from
// a PulseAudio daemon of the test's own, and a microphone stand-in driven
// from a thread of the test as the microphone's thread would. The capture
// callbacks are also called from a test thread where the rule needs exact
// frames (slots, rings).
#include "media/buffer_socket.h"
#include "media/call_media.h"
#include "media/call_parts.h"
#include "media/screen_capture.h"
#include "media/share_sources.h"
#include "media/shared_buffer.h"
#include "shell/host_text.h"
#include "support/await.h"
#include "support/pulse_daemon.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "support/wav.h"
#include "x_display.h"
#include "x_windows.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace test_call_share {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The longest that a wait for the X server, the sound daemon or the socket may take before the
// test fails. It is wide for slow machines; a wait is over as soon as its condition holds.
constexpr int kGuardMs = 30000;

// A loaded page whose buffers are the host's own memory, or, given a buffer
// socket, memory that a page's mirror follows.
class PageStandIn : public CallHost {
public:
    void Open(OpenAnswer answer) override { answer(true, QString()); }
    void Post(const QString& text) override {
        posts.append(text);
        // Lines cross with the bytes, in order, as the call window sends them.
        if (socket && text.startsWith(QLatin1Char('#'))) socket->SendLine(text);
    }
    bool Loaded() const override { return true; }
    void SetControlSink(std::function<void(const QString&)>) override {}
    // A size in `refused` gets null, which lets a test turn down the sound's ring and still allow
    // the picture's buffer. The request is noted first, so refused ones count in `sizes` too.
    std::shared_ptr<SharedBuffer> CreateSharedBuffer(uint64_t size) override {
        sizes.append(size);
        if (refused.contains(size)) return nullptr;
        // With a socket the buffers come from it, because its writes have to cross to the mirror;
        // nextId numbers those made without one.
        auto buffer = socket ? socket->Make(size) : SharedBuffer::Make(nextId++, size);
        made.append(buffer);
        return buffer;
    }
    // Without a socket there is nobody to hand the buffer to, and true stands for a page that
    // received it.
    bool PostSharedBuffer(const std::shared_ptr<SharedBuffer>& buffer,
                          const QString& json) override {
        handed.append(json);
        return socket ? socket->Hand(buffer, json) : true;
    }
    uint32_t BrowserProcessId() const override { return browser; }

    BufferSocket* socket = nullptr;
    QList<uint64_t> refused;
    uint32_t browser = 0;
    uint32_t nextId = 1;
    QStringList posts;
    QStringList handed;
    QList<uint64_t> sizes;
    // Holds a reference to each buffer made, so a test can see one closed after the bridge has
    // dropped it.
    QList<std::shared_ptr<SharedBuffer>> made;

    // The page's lines that start with `prefix`.
    QStringList lines(const QString& prefix) const {
        QStringList out;
        for (const QString& p : posts)
            if (p.startsWith(prefix)) out.append(p);
        return out;
    }
};

// The page's end of the buffer socket: a mirror of each buffer, kept as the
// call page keeps it, and what crossed.
struct PageMirror {
    // One write that reached the page. The offset counts from the start of the buffer, header
    // included, so pixels begin at 64.
    struct Write {
        uint32_t id = 0, offset = 0, length = 0;
    };
    QWebSocket socket;
    std::map<uint32_t, QByteArray> buffers;
    QList<Write> writes;
    QStringList lines;
    // Each binary frame starts with three little-endian 32-bit words: what it is, the buffer's id,
    // and a third whose meaning depends on the first. For kOpen that is the buffer's size, for
    // kWrite the offset of the bytes that follow.
    explicit PageMirror(const QString& address) {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& f) {
            // Without its twelve bytes of head a frame can't be read at all, so it is passed over.
            if (f.size() < 12) return;
            const auto* head = reinterpret_cast<const uchar*>(f.constData());
            const uint32_t what = qFromLittleEndian<uint32_t>(head);
            const uint32_t id = qFromLittleEndian<uint32_t>(head + 4);
            const uint32_t third = qFromLittleEndian<uint32_t>(head + 8);
            // A new mirror is all zeros, so bytes that the host has not sent show up as a
            // difference when the two copies are compared.
            if (what == BufferSocket::kOpen) buffers[id] = QByteArray(qsizetype(third), '\0');
            if (what == BufferSocket::kWrite && buffers.count(id)) {
                // As many bytes are replaced as have arrived, so what lies behind them keeps its
                // offset.
                buffers[id].replace(qsizetype(third), f.size() - 12, f.sliced(12));
                writes.append({id, third, uint32_t(f.size() - 12)});
            }
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& l) { lines.append(l); });
        // Opened after both handlers are connected, so that the first messages find them in place.
        socket.open(QUrl(address));
    }
    // Takes the frame of a slot, as the page does: its flag back to 0.
    void free(uint32_t id, int slot) {
        // Twelve bytes of head and four of payload. The payload is left as the zeros of the fill,
        // and they are the message: the flag's new value. For slot 1 the offset is 4.
        QByteArray frame(16, '\0');
        qToLittleEndian<uint32_t>(BufferSocket::kWrite, frame.data());
        qToLittleEndian<uint32_t>(id, frame.data() + 4);
        qToLittleEndian<uint32_t>(uint32_t(slot) * 4, frame.data() + 8);
        socket.sendBinaryMessage(frame);
    }
};

// The microphone as the bridge sees it; the test answers for it and feeds it.
class MicStandIn : public SpeakerMic {
public:
    struct Seen {
        int starts = 0, stops = 0;
        QString capture, render;
        bool communications = false;
        Samples samples;
        Failure lost, answered;
    };
    explicit MicStandIn(std::shared_ptr<Seen> seen) : _seen(std::move(seen)) {}
    // Start keeps the callbacks and answers nothing itself. The test calls `answered`, `lost` or
    // the samples when it wants to, which is how late and repeated answers can be staged. A
    // further Start replaces the callbacks kept from the one before.
    void Start(const QString& captureName, const QString& renderName, bool communications,
               Samples onSamples, Failure onLost, Failure answered) override {
        ++_seen->starts;
        _seen->capture = captureName;
        _seen->render = renderName;
        _seen->communications = communications;
        _seen->samples = std::move(onSamples);
        _seen->lost = std::move(onLost);
        _seen->answered = std::move(answered);
    }
    void Stop() override { ++_seen->stops; }

private:
    std::shared_ptr<Seen> _seen;
};

struct Rig {
    TestClock clock;
    QStringList events;
    PageStandIn page;
    std::shared_ptr<MicStandIn::Seen> mic = std::make_shared<MicStandIn::Seen>();
    std::unique_ptr<CallMediaBridge> media;
    Rig() {
        media = std::make_unique<CallMediaBridge>(
            nullptr, [this](const QString& e) { events.append(e); }, &clock,
            [seen = mic](Clock&) { return std::make_unique<MicStandIn>(seen); });
        media->AttachHost(&page);
    }
    // The bridge is destroyed while the page, the clock and the event list that it refers to still
    // exist.
    ~Rig() { media.reset(); }
    void line(const QString& text) { media->HandleControlLine(text); }
    // Runs `work` on a thread of its own, as a capture thread, and waits for it.
    static void onThread(const std::function<void()>& work) {
        // The join means that the work has returned, not that the page has heard of it: lines go
        // out from the test's own thread, so callers run settle() before they look at the posts.
        std::thread t(work);
        t.join();
    }
};

// Gives 0 when there is no monitor; the tests count on the display that runTest sets up, with one
// screen of 1920 x 1080.
uint64_t onlyMonitor() {
    const std::vector<MonitorEntry> monitors = ListMonitors();
    return monitors.empty() ? 0 : monitors.front().handle;
}

QString screenId() {
    return QStringLiteral("screen:%1").arg(onlyMonitor());
}

// Frames of w x h BGRA pixels, each row followed by `pad` bytes of 0xEE.
std::vector<uint8_t> frame(int w, int h, int pad, uint8_t seed) {
    // The whole block starts as 0xEE and the loops overwrite only the pixels, so padding that was
    // copied by mistake would be seen. A row of 20 pixels with 12 bytes of padding takes 92 bytes.
    std::vector<uint8_t> out(size_t(h) * (size_t(w) * 4 + size_t(pad)), 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x)
            out[size_t(y) * (size_t(w) * 4 + size_t(pad)) + size_t(x)] = uint8_t(seed + y + x);
    return out;
}

// A frame of w x h pixels (rows `stride` bytes apart) written into the slot
// the bridge offers, as the capture scales one into it; nothing when it
// offers none.
void writeFrame(CallMediaBridge& media, const uint8_t* pixels, int stride, int width, int height) {
    // The bridge decides here whether there is room. With no free slot, or a size it doesn't
    // accept, the function returns before it touches `pixels`, so a caller may pass a size far
    // larger than its data.
    const std::optional<FrameSink::Place> place = media.FreePlace(width, height);
    if (!place) return;
    for (int y = 0; y < height; ++y) {
        std::memcpy(place->pixels + size_t(y) * size_t(width) * 4, pixels + size_t(y) * stride,
                    size_t(width) * 4);
    }
    // Reports rows 0 to height as changed, that is the whole frame, and so makes no use of sending
    // only a band.
    media.Filled(place->index, width, height, {{0, height}});
}

// The client hears once that the shared window or monitor has gone; the share
// goes on until it is stopped.
bool endedOnce(const Rig& rig, int32_t gen) {
    // Both halves matter: the event came exactly once, and the generation and buffer are still
    // those of the share. The end of the source is told to the client, but StopShare is left to
    // the client.
    const QString ended = QStringLiteral("{\"ev\":\"shareEnded\"}");
    return waitFor([&] { return rig.events.contains(ended); }, kGuardMs) &&
           rig.events.count(ended) == 1 && rig.media->shareGeneration() == gen &&
           rig.media->screenBuffer();
}

// The page frees a slot as it does after taking its frame.
void pageFrees(SharedBuffer& buffer, int slot) {
    // Takes the same path as a page's write, so whatever the bridge does when a slot comes free,
    // such as waking a waiting capture, happens here too.
    const uint32_t zero = 0;
    buffer.ApplyPageWrite(uint64_t(slot) * 4,
                          QByteArrayView(reinterpret_cast<const char*>(&zero), 4));
}

QString encode(const char* text) {
    return QString::fromStdString(PercentEncode(text));
}

// A PulseAudio daemon for this process and its players.
struct Sound {
    Sound() {
        ok = daemon.start();
        // Has to be set before a capture connects, so tests create Sound before they start a share
        // or a microphone. As it is declared before the rig, the daemon also outlives the bridge.
        qputenv("PULSE_SERVER", daemon.server().toLocal8Bit());
    }
    // The player is ended and waited for while its daemon still runs. The variable is taken back
    // so that later tests are not sent to a daemon that has gone.
    ~Sound() {
        if (player.state() != QProcess::NotRunning) {
            player.kill();
            player.waitForFinished();
        }
        qunsetenv("PULSE_SERVER");
    }
    bool pactl(const QStringList& args) { return daemon.pactl(args); }
    // A tone from a paplay child, until the test ends.
    bool play() {
        const QString path = dir.filePath("tone.wav");
        if (!writeFile(path, toneWav(440, 60))) return false;
        // The daemon's address is passed outright, so the player doesn't depend on the variable.
        // The call returns once the program has started, which is earlier than its first sound.
        player.start("paplay", {"--server=" + daemon.server(), path});
        return player.waitForStarted();
    }
    PulseDaemon daemon;
    QTemporaryDir dir;
    QProcess player;
    bool ok = false;
};

}  // namespace

class TestCallShare : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ------------------------------------------------------------ sizes and refusals

    void shareFrameSizes_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("share");
        // The height asked for caps the lines while the width keeps the source's value, as long as
        // it is no more than four times the height: 2560 is below 4 * 720 = 2880.
        QTest::newRow("1440p at 720") << QSize(2560, 1440) << 720 << QSize(2560, 720);
        QTest::newRow("1440p own height") << QSize(2560, 1440) << 0 << QSize(2560, 1440);
        QTest::newRow("negative is own") << QSize(2560, 1440) << -5 << QSize(2560, 1440);
        // Four times 200 is 800, less than the source's 1920, so here the width is cut.
        QTest::newRow("width at most 4 x height") << QSize(1920, 1080) << 200 << QSize(800, 200);
        QTest::newRow("taller than the source") << QSize(1920, 1080) << 5000 << QSize(1920, 1080);
        // Four times this height does not fit in 32 bits. The height has to be limited to the
        // source's 1080 before it is multiplied, or the product has to be wider.
        QTest::newRow("huge height") << QSize(1920, 1080) << 2147483647 << QSize(1920, 1080);
    }
    void shareFrameSizes() {
        QFETCH(QSize, source);
        QFETCH(int, height);
        QFETCH(QSize, share);
        const ShareFrame size = ShareFrameSize(source.width(), source.height(), height);
        QCOMPARE(QSize(size.width, size.height), share);
    }

    void slotAndBufferOfA1440pScreenAt720() {
        const ShareFrame size = ShareFrameSize(2560, 1440, 720);
        // One frame of 2560 x 720 takes 7372800 bytes; two slots and the header come to 14745664.
        QCOMPARE(ScreenSlotSize(size.width, size.height), uint64_t(2560) * 720 * 4);
        QCOMPARE(VideoBufferSize(ScreenSlotSize(size.width, size.height)),
                 uint64_t(2560) * 720 * 4 * 2 + 64);
        const ShareFrame own = ShareFrameSize(2560, 1440, 0);
        QCOMPARE(ScreenSlotSize(own.width, own.height), uint64_t(2560) * 1440 * 4);
    }

    void startRefusals() {
        Rig rig;
        // The test's screen is 1920 x 1080: at 720 lines the width stays.
        QCOMPARE(rig.media->StartShare(screenId(), false, 720, 30), QString());
        // 1920 stays because it is below 4 * 720. A slot is 5529600 bytes and the buffer 11059264,
        // and the JSON names the slot's size.
        QCOMPARE(rig.page.sizes.last(), uint64_t(64 + 2 * 1920 * 720 * 4));
        QCOMPARE(rig.page.handed.last(),
                 QStringLiteral("{\"kind\":\"screen\",\"gen\":%1,\"slot\":%2}")
                     .arg(rig.media->shareGeneration())
                     .arg(1920 * 720 * 4));
        QCOMPARE(rig.media->StartShare(screenId(), false, 0, 30), QString());
        QCOMPARE(rig.page.sizes.last(), uint64_t(64 + 2 * 1920 * 1080 * 4));
        const auto first = rig.page.made.last();

        // Taken after two good starts, to show that the refused height of 15 lines is turned down
        // before the page is asked for memory.
        const qsizetype asked = rig.page.sizes.size();
        QCOMPARE(rig.media->StartShare(screenId(), false, 15, 30),
                 QStringLiteral("that can't be shared"));
        // The running share ended first; nothing more was asked for.
        QVERIFY(first->Closed());
        QVERIFY(!rig.media->screenBuffer());
        QCOMPARE(rig.page.sizes.size(), asked);

        // This is the full-height buffer to the byte, 16588864, so the same share that worked a
        // few lines above now fails for want of memory.
        rig.page.refused = {64 + 2 * 1920 * 1080 * 4};
        QCOMPARE(rig.media->StartShare(screenId(), false, 0, 30),
                 QStringLiteral("the call page's browser can't share screens"));
        rig.page.refused.clear();

        // A start alone moves the generation by two, as framesFollowTheSlotRules sees. The stop
        // after this failed one adds the third.
        const int32_t before = rig.media->shareGeneration();
        QCOMPARE(rig.media->StartShare(QStringLiteral("window:4194303"), true, 0, 30),
                 QStringLiteral("that window has closed"));
        // Made, raised for it, then stopped again: no buffer stays.
        QCOMPARE(rig.media->shareGeneration(), before + 3);
        QVERIFY(rig.page.made.last()->Closed());
        QVERIFY(!rig.media->screenBuffer());
        QVERIFY(!rig.media->soundBuffer());

        rig.media->AttachHost(nullptr);
        QCOMPARE(rig.media->StartShare(screenId(), false, 0, 30),
                 QStringLiteral("the call isn't running"));
    }

    // ------------------------------------------------------------ screen frames

    void framesFollowTheSlotRules() {
        Rig rig;
        Windows w;
        Windows::Look look;
        look.mapped = false;  // it shows nothing: only the test's frames come
        const xcb_window_t hidden = w.make(look);
        w.sync();
        QCOMPARE(rig.media->StartShare(QStringLiteral("window:%1").arg(hidden), false, 0, 30),
                 QString());
        const int32_t gen = rig.media->shareGeneration();
        const auto buffer = rig.media->screenBuffer();
        QVERIFY(buffer);
        // The slot is sized for the full 1920 x 1080 screen although the window is smaller, so a
        // window that grows during the share still has room.
        const uint64_t slot = 1920 * 1080 * 4;

        // One frame has padded rows and one has none, so the copy is tried both with a stride
        // wider than the row and with one equal to it.
        const std::vector<uint8_t> a = frame(20, 10, 12, 1), b = frame(8, 4, 0, 50);
        Rig::onThread([&] { writeFrame(*rig.media, a.data(), 20 * 4 + 12, 20, 10); });
        Rig::onThread([&] { writeFrame(*rig.media, b.data(), 8 * 4, 8, 4); });
        // Both slots are the page's now: the next frame is dropped.
        Rig::onThread([&] { writeFrame(*rig.media, b.data(), 8 * 4, 8, 4); });
        settle();
        // Each line gives the generation, the slot, the width and the height. Two lines for three
        // frames: the page holds both slots, and the third frame is neither stored nor told.
        QCOMPARE(rig.page.lines("#s"), QStringList({QStringLiteral("#s %1 0 20 10").arg(gen),
                                                    QStringLiteral("#s %1 1 8 4").arg(gen)}));
        QCOMPARE(buffer->LoadWord(0), 1u);
        QCOMPARE(buffer->LoadWord(1), 1u);
        // Rows back to back, without the source's padding.
        for (int y = 0; y < 10; ++y) {
            // In the slot a row of 20 pixels takes 80 bytes, in the source 92, so row 3 is looked
            // for at 240 and at 276.
            QVERIFY(std::memcmp(buffer->Data() + 64 + size_t(y) * 80, a.data() + size_t(y) * 92,
                                80) == 0);
        }
        QVERIFY(std::memcmp(buffer->Data() + 64 + slot, b.data(), b.size()) == 0);

        pageFrees(*buffer, 0);
        const std::vector<uint8_t> c = frame(4, 4, 0, 90);
        Rig::onThread([&] {
            // Larger than the slot, or empty: dropped.
            writeFrame(*rig.media, c.data(), 16, 1921, 1081);
            // Of the four calls in this block only the 4 x 4 frame finds a place. 1921 x 1081
            // needs 8306404 bytes and a slot has 8294400; zero and negative sides are turned away
            // as well.
            writeFrame(*rig.media, c.data(), 16, 0, 4);
            writeFrame(*rig.media, c.data(), 16, 4, -1);
            writeFrame(*rig.media, c.data(), 16, 4, 4);
        });
        settle();
        QCOMPARE(rig.page.lines("#s").size(), 3);
        QCOMPARE(rig.page.lines("#s").last(), QStringLiteral("#s %1 0 4 4").arg(gen));
        QVERIFY(std::memcmp(buffer->Data() + 64, c.data(), c.size()) == 0);

        // A frame written before a new share starts is not told to the new one.
        pageFrees(*buffer, 0);
        // No settle() follows, and that is the point: the line for this frame is still waiting
        // when the next start changes the generation, and has to be dropped then.
        Rig::onThread([&] { writeFrame(*rig.media, c.data(), 16, 4, 4); });
        QCOMPARE(rig.media->StartShare(QStringLiteral("window:%1").arg(hidden), false, 0, 30),
                 QString());
        QVERIFY(buffer->Closed());
        settle();
        QCOMPARE(rig.page.lines("#s").size(), 3);
        // Two steps, one for the end of the old share and one for the new start, so a line of the
        // old share matches neither number.
        QCOMPARE(rig.media->shareGeneration(), gen + 2);
    }

    // The page holds both slots when the window takes a new size: the
    // capture waits, and the slot the page frees wakes it for the new size.
    void aFreedSlotWakesTheCapture() {
        Rig rig;
        Windows w;
        QVERIFY(w.noneManaged());
        // A mapped window this time, because the frames have to come from the real capture and not
        // from the test.
        const xcb_window_t shown = w.make({});
        QVERIFY(w.managed(shown, true));
        QCOMPARE(rig.media->StartShare(QStringLiteral("window:%1").arg(shown), false, 0, 30),
                 QString());
        const int32_t gen = rig.media->shareGeneration();
        const auto buffer = rig.media->screenBuffer();
        QVERIFY(waitFor([&] { return rig.page.lines("#s").size() == 1; }, kGuardMs));
        // A change: the second frame goes into the other slot.
        const xcb_window_t band = xcb_generate_id(w.connection());
        const uint32_t red = 0xff0000;
        xcb_create_window(w.connection(), XCB_COPY_FROM_PARENT, band, shown, 0, 60, 200, 20, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                          &red);
        xcb_map_window(w.connection(), band);
        w.sync();
        QVERIFY(waitFor([&] { return rig.page.lines("#s").size() == 2; }, kGuardMs));
        QCOMPARE(buffer->LoadWord(0), 1u);
        QCOMPARE(buffer->LoadWord(1), 1u);
        // The resize comes while both flags are 1, so the capture has nowhere to put the new
        // picture until pageFrees gives it slot 1.
        const uint32_t size[] = {120, 90};
        xcb_configure_window(w.connection(), shown,
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        w.sync();
        pageFrees(*buffer, 1);
        QVERIFY(waitFor(
            [&] {
                // Slot 1 is expected, as slot 0 is still held by the page, and the size is the new
                // one, 120 x 90.
                return rig.page.lines("#s").contains(QStringLiteral("#s %1 1 120 90").arg(gen));
            },
            kGuardMs));
    }

    // The page writes the screen's slot flags and nothing else of the
    // share's buffer, and nothing of the microphone's ring.
    void thePageWritesOnlyWhatItOwns_data() {
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<quint64>("offset");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("applied");
        QTest::newRow("screen: a slot's flag") << "screen" << 4ull << 4 << true;
        QTest::newRow("screen: both flags") << "screen" << 0ull << 8 << true;
        // The offset is a whole word inside the header and would pass the general rule for page
        // writes; it is refused because this buffer lets the page write its two flags only.
        QTest::newRow("screen: another header word") << "screen" << 8ull << 4 << false;
        QTest::newRow("screen: a slot's pixels") << "screen" << 64ull << 16 << false;
        QTest::newRow("microphone: its total") << "mic" << 0ull << 4 << false;
        QTest::newRow("microphone: its ring") << "mic" << 64ull << 16 << false;
    }
    void thePageWritesOnlyWhatItOwns() {
        QFETCH(QString, buffer);
        QFETCH(quint64, offset);
        QFETCH(int, length);
        QFETCH(bool, applied);
        Rig rig;
        std::shared_ptr<SharedBuffer> target;
        Windows w;
        if (buffer == QLatin1String("screen")) {
            Windows::Look look;
            look.mapped = false;
            const xcb_window_t hidden = w.make(look);
            w.sync();
            QCOMPARE(rig.media->StartShare(QStringLiteral("window:%1").arg(hidden), false, 0, 30),
                     QString());
            target = rig.media->screenBuffer();
        } else {
            rig.line(QStringLiteral("#mic on 0 - -"));
            target = rig.media->micBuffer();
        }
        QVERIFY(target);
        const QByteArray bytes(length, '\x01');
        QCOMPARE(target->ApplyPageWrite(offset, bytes), applied);
        // A refused write leaves the byte at 0. That can be told because the hidden window and the
        // unfed microphone put nothing into their buffers.
        QCOMPARE(target->Data()[offset], uint8_t(applied ? 1 : 0));
    }

    // A frame that changes a band of the window sends the page that band
    // alone, and the page's copy of the slot is the whole new frame.
    void onlyChangedRowsCrossToThePage() {
        BufferSocket socket;
        QVERIFY(socket.Listen());
        PageMirror page(socket.Address());
        // The page must be connected before the share starts, as its mirror is built from the
        // messages it receives.
        QVERIFY(waitFor([&] { return socket.Connected(); }, kGuardMs));
        Rig rig;
        // Set before StartShare, so that the share's buffer is made by the socket and its writes
        // are sent on.
        rig.page.socket = &socket;
        Windows w;
        Windows::Look look;
        look.rgb = 0x3080c0;
        const xcb_window_t shown = w.make(look);
        QVERIFY(w.managed(shown, true));
        QCOMPARE(rig.media->StartShare(QStringLiteral("window:%1").arg(shown), false, 0, 30),
                 QString());
        const int32_t gen = rig.media->shareGeneration();
        const auto buffer = rig.media->screenBuffer();
        const QString first = QStringLiteral("#s %1 0 200 150").arg(gen);
        QVERIFY(waitFor([&] { return page.lines.contains(first); }, kGuardMs));
        page.free(buffer->Id(), 0);
        // The freed flag travels back over the socket. If the window changed before it arrived,
        // the next frame would go into slot 1, which has no earlier picture to build on.
        QVERIFY(waitFor([&] { return buffer->LoadWord(0) == 0; }, kGuardMs));
        // Forgets the first frame, which crossed in full, so the sum below counts just what the
        // change caused.
        page.writes.clear();

        // Rows 60 to 80 of the window change.
        const xcb_window_t band = xcb_generate_id(w.connection());
        const uint32_t red = 0xff0000;
        xcb_create_window(w.connection(), XCB_COPY_FROM_PARENT, band, shown, 0, 60, 200, 20, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                          &red);
        xcb_map_window(w.connection(), band);
        w.sync();
        // The same text a second time means slot 0 again at the same size. Lines and bytes share
        // one socket in order, so the frame's bytes are in the mirror when its line is seen.
        QVERIFY(waitFor([&] { return page.lines.count(first) == 2; }, kGuardMs));
        uint64_t sent = 0;
        for (const PageMirror::Write& write : page.writes) {
            // Writes below offset 64 are flag words and not pixels, so they don't count.
            if (write.id != buffer->Id() || write.offset < 64) continue;
            // A row is 200 * 4 = 800 bytes, so rows 60 to 80 lie from 64 + 48000 to 64 + 64000.
            QVERIFY(write.offset >= 64 + 60 * 800 && write.offset + write.length <= 64 + 80 * 800);
            sent += write.length;
        }
        // Twenty rows make 16000 bytes. More would mean that unchanged or repeated rows were sent,
        // less that a part of the band was missing.
        QCOMPARE(sent, uint64_t(20 * 800));
        // Compares the whole slot, not just the band: the rows that were not sent again have to be
        // right from the first frame.
        const QByteArray mirrored = page.buffers[buffer->Id()].sliced(64, 200 * 150 * 4);
        QVERIFY(mirrored ==
                QByteArray(reinterpret_cast<const char*>(buffer->Data() + 64), 200 * 150 * 4));
        // Away from the pointer, which may lie in the middle.
        QCOMPARE(uchar(mirrored[70 * 800 + 150 * 4 + 2]), uchar(0xff));
        // Byte 2 of a pixel is red. Row 70 lies in the red band, and row 110 still has the
        // window's own 0x30.
        QCOMPARE(uchar(mirrored[110 * 800 + 150 * 4 + 2]), uchar(0x30));
    }

    void windowShareSendsItsPixelsAndItsEnd() {
        Rig rig;
        Windows w;
        Windows::Look look;
        look.rgb = 0x3080c0;
        const xcb_window_t shown = w.make(look);
        QVERIFY(w.managed(shown, true));
        w.sync();
        QCOMPARE(rig.media->StartShare(QStringLiteral("window:%1").arg(shown), false, 0, 30),
                 QString());
        const int32_t gen = rig.media->shareGeneration();
        const auto buffer = rig.media->screenBuffer();
        QVERIFY(waitFor([&] { return !rig.page.lines("#s").isEmpty(); }, kGuardMs));
        // The parts are "#s", the generation, the slot, the width and the height. The slot is read
        // from the line and not assumed, and then used to find the pixels.
        const QStringList t = rig.page.lines("#s").first().split(' ');
        QCOMPARE(t.size(), 5);
        QCOMPARE(t[1].toInt(), gen);
        const int slot = t[2].toInt(), width = t[3].toInt(), height = t[4].toInt();
        QCOMPARE(QSize(width, height), QSize(200, 150));
        QCOMPARE(buffer->LoadWord(slot), 1u);
        // Blue, green, red, alpha; the middle is clear of the cursor's corner.
        const uint8_t* px = buffer->Data() + SlotOffset(slot, 1920 * 1080 * 4) +
                            (size_t(75) * size_t(width) + 150) * 4;
        // The window's colour 0x3080c0 lies in memory from its lowest byte up: 0xc0, 0x80, 0x30.
        QCOMPARE(int(px[0]), 0xc0);
        QCOMPARE(int(px[1]), 0x80);
        QCOMPARE(int(px[2]), 0x30);

        // The window goes: the client hears it once; the share goes on.
        w.destroy(shown);
        w.sync();
        QVERIFY(endedOnce(rig, gen));
        // The window is gone, but the buffer is closed only by this stop.
        rig.media->StopShare();
        QVERIFY(buffer->Closed());
        QVERIFY(!rig.media->screenBuffer());
    }

    // A monitor that goes away ends the share as a closed window does.
    void monitorGoneEndsTheShare() {
        Rig rig;
        VirtualMonitor monitor("SHARED-2", QRect(0, 0, 960, 540));
        QVERIFY(monitor.ok());
        QCOMPARE(
            rig.media->StartShare(QStringLiteral("screen:%1").arg(monitor.handle()), false, 0, 30),
            QString());
        const int32_t gen = rig.media->shareGeneration();
        // A monitor's slot takes the monitor's own size, so the whole is 64 + 2 * 2073600 =
        // 4147264 bytes.
        QCOMPARE(rig.page.sizes.last(), uint64_t(64 + 2 * 960 * 540 * 4));
        QVERIFY(waitFor([&] { return !rig.page.lines("#s").isEmpty(); }, kGuardMs));
        QCOMPARE(rig.page.lines("#s").first(), QStringLiteral("#s %1 0 960 540").arg(gen));

        monitor.remove();
        QVERIFY(endedOnce(rig, gen));
        rig.media->StopShare();
        QVERIFY(!rig.media->screenBuffer());
    }

    // A share whose grabs keep failing (a monitor past the screen's edge)
    // tells the client, once, that its picture stopped; the share goes on.
    void aPictureThatStopsIsTold() {
        Rig rig;
        // The monitor runs from 1600 to 2560 on a screen 1920 wide. It can be listed and shared,
        // but grabbing its full area fails.
        VirtualMonitor monitor("PAST-EDGE-SHARED", QRect(1600, 0, 960, 1080));
        QVERIFY(monitor.ok());
        QCOMPARE(
            rig.media->StartShare(QStringLiteral("screen:%1").arg(monitor.handle()), false, 0, 30),
            QString());
        const int32_t gen = rig.media->shareGeneration();
        const QString stopped = QStringLiteral("{\"ev\":\"sharePictureStopped\"}");
        QVERIFY(waitFor([&] { return rig.events.contains(stopped); }, kGuardMs));
        settle();
        // The list must hold this event and nothing else: it is not repeated while the grabs go on
        // failing, and it is not mixed up with shareEnded.
        QCOMPARE(rig.events, QStringList{stopped});
        QVERIFY(rig.page.lines("#s").isEmpty());
        QCOMPARE(rig.media->shareGeneration(), gen);
        QVERIFY(rig.media->screenBuffer());
    }

    void secondShareDropsTheFirstsEnd() {
        Rig rig;
        Windows w;
        const xcb_window_t first = w.make(Windows::Look());
        Windows::Look other;
        other.rgb = 0xff0000;
        const xcb_window_t second = w.make(other);
        QVERIFY(w.managed(first, true) && w.managed(second, true));
        QCOMPARE(rig.media->StartShare(QStringLiteral("window:%1").arg(first), false, 0, 30),
                 QString());
        // The second start follows without running the event loop, so what the first capture has
        // posted by now is still undelivered and carries the older generation.
        QCOMPARE(rig.media->StartShare(QStringLiteral("window:%1").arg(second), false, 0, 30),
                 QString());
        const int32_t gen = rig.media->shareGeneration();
        // The first window goes after its share was replaced. Its end belongs to nobody now, and
        // the client must not take it for the end of the second share.
        w.destroy(first);
        w.sync();
        QVERIFY(
            waitFor([&] { return !rig.page.lines(QStringLiteral("#s %1 ").arg(gen)).isEmpty(); },
                    kGuardMs));
        // Every frame line since the second start is the second share's.
        for (const QString& line : rig.page.lines("#s"))
            QVERIFY2(line.startsWith(QStringLiteral("#s %1 ").arg(gen)), qPrintable(line));
        settle();
        QVERIFY(!rig.events.contains(QStringLiteral("{\"ev\":\"shareEnded\"}")));
    }

    void twoListingsAreBothAnswered() {
        Rig rig;
        Windows w;
        Windows::Look look;
        look.title = "Listed";
        QVERIFY(w.managed(w.make(look), true));
        QList<QVariantList> answers;
        // The second listing is asked for before the first can answer. Each caller gets a list of
        // its own; the later request doesn't cancel the earlier one.
        rig.media->StartSourceListing([&](const QVariantList& s) { answers.append(s); });
        rig.media->StartSourceListing([&](const QVariantList& s) { answers.append(s); });
        QVERIFY(waitFor([&] { return answers.size() == 2; }, kGuardMs));
        for (const QVariantList& sources : answers) {
            QVERIFY(!sources.isEmpty());
            // The entry for the screen comes first in the list, ahead of the windows.
            QCOMPARE(sources.first().toMap().value("name").toString(),
                     QStringLiteral("Your screen"));
            bool listed = false;
            for (const QVariant& s : sources) listed |= s.toMap().value("name") == "Listed";
            QVERIFY(listed);
        }
    }

    // ------------------------------------------------------------ the share's sound

    void soundRingKeepsTheNewestAndTellsEvery960() {
        Sound sound;
        QVERIFY(sound.ok);
        Rig rig;
        Windows w;
        Windows::Look look;
        look.mapped = false;
        // The capture of a window's sound follows the window's process. This test's own process
        // plays nothing, so the totals below come from onSoundFrames alone.
        look.pid = uint32_t(getpid());  // plays nothing: only the test's frames come
        const xcb_window_t hidden = w.make(look);
        w.sync();
        QCOMPARE(rig.media->StartShare(QStringLiteral("window:%1").arg(hidden), true, 0, 30),
                 QString());
        const int32_t gen = rig.media->shareGeneration();
        QCOMPARE(rig.page.handed.last(),
                 QStringLiteral("{\"kind\":\"sound\",\"gen\":%1,\"frames\":48000}").arg(gen));
        QCOMPARE(rig.page.sizes.last(), uint64_t(384064));
        const auto ring = rig.media->soundBuffer();
        QVERIFY(ring);

        std::vector<float> one(2 * 959, 0.5f);
        // One frame short of 960: the total in the ring moves on to 959, but the page is not told
        // yet.
        Rig::onThread([&] { rig.media->onSoundFrames(one.data(), 959); });
        settle();
        QVERIFY(rig.page.lines("#a").isEmpty());
        QCOMPARE(ring->LoadWord(0), 959u);
        Rig::onThread([&] {
            rig.media->onSoundFrames(one.data(), 1);
            // An empty call adds nothing and sends no second line.
            rig.media->onSoundFrames(one.data(), 0);
        });
        settle();
        QCOMPARE(rig.page.lines("#a"), QStringList{QStringLiteral("#a %1 960").arg(gen)});

        // 50000 frames: the newest 48000, from index 960 on, wrapping.
        std::vector<float> many(2 * 50000);
        // Left carries the frame's number and right its negative, so a look at the ring shows
        // which frame landed there and whether the two channels were swapped.
        for (size_t i = 0; i < 50000; ++i) {
            many[2 * i] = float(i);
            many[2 * i + 1] = -float(i);
        }
        Rig::onThread([&] { rig.media->onSoundFrames(many.data(), 50000); });
        settle();
        // The total goes up by the 48000 frames that were stored and not by the 50000 that were
        // handed in: 960 + 48000 = 48960.
        QCOMPARE(ring->LoadWord(0), 48960u);
        QCOMPARE(rig.page.lines("#a").last(), QStringLiteral("#a %1 48960").arg(gen));
        const auto* frames = reinterpret_cast<const float*>(ring->Data() + 64);
        // The first 2000 frames are skipped, so source frame 2000 lands at index 960, where the
        // ring stood.
        QCOMPARE(frames[2 * 960], 2000.0f);
        QCOMPARE(frames[2 * 960 + 1], -2000.0f);
        QCOMPARE(frames[2 * 47999], float(2000 + 47999 - 960));
        // Index 47999 holds frame 49039; the next frame, 49040, wraps to index 0, and the last,
        // 49999, ends at 959.
        QCOMPARE(frames[0], float(2000 + 48000 - 960));
        QCOMPARE(frames[2 * 959], 49999.0f);
        QVERIFY(!rig.media->ShareHasSound());
    }

    void screenSoundFlag() {
        Sound sound;
        QVERIFY(sound.ok);
        QVERIFY(sound.play());
        // A browser program of its own: the call's sound plays inside its
        // tree, which is left out whether its audio service runs apart or not.
        QProcess browser;
        browser.start("sleep", {"300"});
        QVERIFY(browser.waitForStarted());
        Rig rig;
        // Set before the start, as the share asks the page for its browser's process to know which
        // sound to leave out.
        rig.page.browser = uint32_t(browser.processId());
        QCOMPARE(rig.media->StartShare(screenId(), true, 360, 30), QString());
        const int32_t gen = rig.media->shareGeneration();
        // The capture starts on its own time after StartShare has returned, so the flag is waited
        // for and not read at once.
        QVERIFY(waitFor([&] { return rig.media->ShareHasSound(); }, kGuardMs));
        // Nothing to warn of.
        QCOMPARE(rig.events, QStringList());
        // The tone is no part of the browser: it is heard.
        QVERIFY(
            waitFor([&] { return !rig.page.lines(QStringLiteral("#a %1 ").arg(gen)).isEmpty(); },
                    kGuardMs));
        rig.media->StopShare();
        QVERIFY(!rig.media->ShareHasSound());
        QVERIFY(!rig.media->soundBuffer());

        // A window's sound is the window's program's alone: the flag stays off.
        Windows w;
        Windows::Look look;
        // Gives the window the process of the running paplay, so sharing this window picks up the
        // tone.
        look.pid = uint32_t(sound.player.processId());
        const xcb_window_t player = w.make(look);
        QVERIFY(w.managed(player, true));
        QCOMPARE(rig.media->StartShare(QStringLiteral("window:%1").arg(player), true, 0, 30),
                 QString());
        const int32_t windowGen = rig.media->shareGeneration();
        QVERIFY(waitFor(
            [&] { return !rig.page.lines(QStringLiteral("#a %1 ").arg(windowGen)).isEmpty(); },
            kGuardMs));
        // Sound does arrive, as the wait above proves, and yet the flag is off: it speaks of a
        // screen share's sound only.
        QVERIFY(!rig.media->ShareHasSound());
        browser.kill();
        browser.waitForFinished();
    }

    void soundThatFailsLeavesTheShareRunning() {
        QTemporaryDir dir;
        // Points at a socket in a fresh directory where no daemon listens, so the capture can't
        // connect.
        qputenv("PULSE_SERVER", ("unix:" + dir.filePath("none")).toLocal8Bit());
        Rig rig;
        rig.page.browser = uint32_t(getpid());
        QCOMPARE(rig.media->StartShare(screenId(), true, 360, 30), QString());
        const int32_t gen = rig.media->shareGeneration();
        const auto ring = rig.media->soundBuffer();
        // The ring exists at first, because the failure comes back after StartShare has already
        // reported success.
        QVERIFY(ring);
        QVERIFY(waitFor([&] { return !rig.page.lines("#nosound").isEmpty(); }, kGuardMs));
        // Kept until the failure has been told, so the capture can't reach some other daemon on
        // the machine in the meantime.
        qunsetenv("PULSE_SERVER");
        QCOMPARE(rig.page.lines("#nosound"), QStringList{QStringLiteral("#nosound %1").arg(gen)});
        // Compared by its beginning, since the error number that follows may differ.
        QVERIFY(rig.events.last().startsWith(
            QStringLiteral("{\"ev\":\"log\",\"level\":\"warn\",\"text\":\"sharing without sound: "
                           "the sound capture didn't start (0x")));
        QVERIFY(ring->Closed());
        QVERIFY(!rig.media->soundBuffer());
        QVERIFY(!rig.media->ShareHasSound());
        // The picture goes on.
        QVERIFY(rig.media->screenBuffer());
        QVERIFY(waitFor([&] { return !rig.page.lines("#s").isEmpty(); }, kGuardMs));

        // Without a ring the share is silent, and nothing is said about it.
        rig.page.refused = {384064};
        // Marks where the second share's lines begin; the "#nosound" of the first one is still in
        // the list.
        const qsizetype said = rig.page.posts.size();
        QCOMPARE(rig.media->StartShare(screenId(), true, 360, 30), QString());
        settle();
        QVERIFY(!rig.media->soundBuffer());
        // The last buffer handed over is the picture's, so the refusal of the ring cost the share
        // nothing but its sound.
        QVERIFY(!rig.page.handed.last().contains("sound"));
        for (const QString& p : rig.page.posts.mid(said)) QVERIFY(!p.startsWith("#nosound"));
    }

    // ------------------------------------------------------------ speaker mode

    void micOffOnlyRaisesTheGeneration() {
        Rig rig;
        const int32_t before = rig.media->micGeneration();
        rig.line(QStringLiteral("#mic off"));
        // Off moves the number by one even when no microphone runs, which is enough to make
        // answers under the old number stale.
        QCOMPARE(rig.media->micGeneration(), before + 1);
        settle();
        QVERIFY(rig.page.posts.isEmpty());
        QVERIFY(rig.page.sizes.isEmpty());
        QVERIFY(rig.events.isEmpty());
        QCOMPARE(rig.mic->starts, 0);
        // A short start line changes nothing.
        rig.line(QStringLiteral("#mic on 1"));
        // The line lacks its device names, so it isn't read as a start and the number stays where
        // it was.
        QCOMPARE(rig.media->micGeneration(), before + 1);
        // Without a page only the generation moves.
        rig.media->AttachHost(nullptr);
        // Read anew after the detach, so the count of two below belongs to the start line by
        // itself.
        const int32_t detached = rig.media->micGeneration();
        rig.line(QStringLiteral("#mic on 1 - -"));
        QCOMPARE(rig.media->micGeneration(), detached + 2);
        settle();
        QVERIFY(rig.page.posts.isEmpty());
        QCOMPARE(rig.mic->starts, 0);
    }

    void autoOnAHeadsetSaysHeadphones() {
        Sound sound;
        QVERIFY(sound.ok);
        // A sink without hardware whose form factor says headset. Made the default, it is what the
        // call would play to.
        QVERIFY(sound.pactl(
            {"load-module", "module-null-sink", "sink_name=set",
             "sink_properties='device.description=Headset device.form_factor=headset'"}));
        QVERIFY(sound.pactl({"set-default-sink", "set"}));
        Rig rig;
        rig.line(QStringLiteral("#mic auto 0 - -"));
        const int32_t gen = rig.media->micGeneration();
        QVERIFY(waitFor([&] { return !rig.page.posts.isEmpty(); }, kGuardMs));
        // The reason is percent-encoded so that its blanks don't split it into more fields; the
        // page decodes the fourth part.
        QCOMPARE(rig.page.posts,
                 QStringList{QStringLiteral("#nomic %1 headphones the%20call%20plays%20to%20"
                                            "headphones%20or%20a%20headset")
                                 .arg(gen)});
        // In "auto" the output is looked at before anything is made, so a headset costs neither a
        // buffer nor a start of the microphone.
        QVERIFY(rig.page.sizes.isEmpty());
        QCOMPARE(rig.mic->starts, 0);

        // Any other mode starts without asking, with the communications defaults.
        rig.line(QStringLiteral("#mic on 1 - -"));
        const int32_t on = rig.media->micGeneration();
        QCOMPARE(on, gen + 2);
        // Checked without waiting: for "on" the buffer is made and the microphone started while
        // the line is being handled.
        QCOMPARE(rig.page.sizes, QList<uint64_t>{192064});
        QCOMPARE(rig.page.handed.last(),
                 QStringLiteral("{\"kind\":\"mic\",\"gen\":%1,\"frames\":48000}").arg(on));
        QCOMPARE(rig.mic->starts, 1);
        QCOMPARE(rig.mic->capture, QString());
        QCOMPARE(rig.mic->render, QString());
        // The 1 in the line asks for the communications devices, and the two dashes arrive as
        // empty names.
        QVERIFY(rig.mic->communications);

        // An "auto" line whose answer comes after a newer line is dropped:
        // by the time the third line is answered, the second would have been.
        rig.line(QStringLiteral("#mic auto 0 - -"));
        rig.line(QStringLiteral("#mic off"));
        rig.line(QStringLiteral("#mic auto 0 - -"));
        const int32_t third = rig.media->micGeneration();
        QVERIFY(waitFor([&] { return rig.page.lines("#nomic").size() >= 2; }, kGuardMs));
        settle();
        // One line from the first "auto" and one from the third; the second has left no answer
        // behind.
        QCOMPARE(rig.page.lines("#nomic").size(), 2);
        QVERIFY(rig.page.lines("#nomic").last().startsWith(
            QStringLiteral("#nomic %1 headphones ").arg(third)));
        QCOMPARE(rig.mic->starts, 1);
    }

    void micSamplesFillTheRing() {
        Rig rig;
        rig.line(QStringLiteral("#mic on 0 Desk%20Mic Desk%20Speakers"));
        const int32_t gen = rig.media->micGeneration();
        QCOMPARE(rig.mic->starts, 1);
        QCOMPARE(rig.mic->capture, QStringLiteral("Desk Mic"));
        QCOMPARE(rig.mic->render, QStringLiteral("Desk Speakers"));
        QVERIFY(!rig.mic->communications);
        // An empty text means that the microphone has started. Any other text would be the reason
        // why it didn't.
        rig.mic->answered(QString());
        QCOMPARE(rig.events,
                 QStringList{QStringLiteral(
                     "{\"ev\":\"log\",\"level\":\"info\",\"text\":\"Speaker mode: what the "
                     "speakers play is cancelled out of the microphone\"}")});
        const auto ring = rig.media->micBuffer();
        QVERIFY(ring);

        // 100 chunks of 480 fill the ring once; one more wraps to the start.
        std::vector<float> chunk(480);
        Rig::onThread([&] {
            for (int c = 0; c < 101; ++c) {
                // The value of a sample is its place in the whole stream, so the ring's content
                // tells which chunk was written last at each index.
                for (int i = 0; i < 480; ++i) chunk[size_t(i)] = float(c * 480 + i);
                rig.media->onMicSamples(chunk.data(), 480);
            }
            // Nothing, or more than the ring: dropped.
            rig.media->onMicSamples(chunk.data(), 0);
            std::vector<float> big(48001);
            // One sample more than the ring holds. Unlike the share's sound, which keeps the
            // newest part, the microphone drops such a chunk whole.
            rig.media->onMicSamples(big.data(), 48001);
        });
        settle();
        const QStringList told = rig.page.lines("#m ");
        // Each chunk that was taken has its own line, 101 in all, and the two refused ones have
        // none. The last total is 101 * 480 = 48480.
        QCOMPARE(told.size(), 101);
        QCOMPARE(told.first(), QStringLiteral("#m %1 480").arg(gen));
        QCOMPARE(told.last(), QStringLiteral("#m %1 48480").arg(gen));
        QCOMPARE(ring->LoadWord(0), 48480u);
        const auto* samples = reinterpret_cast<const float*>(ring->Data() + 64);
        // Chunk 101 begins with sample 48000 and wraps to index 0. It ends at 479, so index 480
        // still has its value from the first round.
        QCOMPARE(samples[0], 48000.0f);
        QCOMPARE(samples[479], 48479.0f);
        QCOMPARE(samples[480], 480.0f);
        QCOMPARE(samples[47999], 47999.0f);

        // The microphone goes by itself: said once, buffer kept.
        Rig::onThread([&] { rig.mic->lost(QStringLiteral("the microphone went away")); });
        settle();
        QCOMPARE(
            rig.page.lines("#nomic"),
            QStringList{QStringLiteral("#nomic %1 gone the%20microphone%20went%20away").arg(gen)});
        QCOMPARE(rig.events.last(),
                 QStringLiteral("{\"ev\":\"log\",\"level\":\"warn\",\"text\":\"Speaker mode "
                                "stopped: the microphone went away\"}"));
        QVERIFY(!ring->Closed());

        // Told after the stop: dropped, as are chunks written before it.
        Rig::onThread([&] {
            rig.media->onMicSamples(chunk.data(), 480);
            rig.mic->lost(QStringLiteral("again"));
        });
        // Handled before the loop has run, so the chunk and the second loss are still waiting when
        // the generation changes, and neither is told.
        rig.line(QStringLiteral("#mic off"));
        QVERIFY(ring->Closed());
        QVERIFY(!rig.media->micBuffer());
        QCOMPARE(rig.mic->stops, 1);
        settle();
        QCOMPARE(rig.page.lines("#nomic").size(), 1);
        QCOMPARE(rig.page.lines("#m ").size(), 101);
        // After the stop the callbacks find no ring.
        Rig::onThread([&] { rig.media->onMicSamples(chunk.data(), 480); });
        settle();
        QCOMPARE(rig.page.lines("#m ").size(), 101);
    }

    // The program's own speaker mode: the echo-cancelled microphone on a
    // daemon of the test's own.
    void programsMicrophone() {
        Sound sound;
        QVERIFY(sound.ok);
        HostParts parts;
        AddCallParts(parts);
        QStringList events;
        std::unique_ptr<CallMedia> media =
            parts.callMedia(nullptr, [&](const QString& e) { events.append(e); });
        PageStandIn page;
        media->AttachHost(&page);

        // No microphone yet: said once the microphone's thread has answered.
        media->HandleControlLine(QStringLiteral("#mic on 1 - -"));
        QVERIFY(waitFor([&] { return !page.lines("#nomic").isEmpty(); }, kGuardMs));
        const QStringList t = page.lines("#nomic").first().split(' ');
        // The first two parts are "#nomic" and the generation; what remains is the kind of failure
        // and its encoded reason.
        QCOMPARE(t.mid(2), QStringList({"fail", encode("there's no microphone")}));
        QCOMPARE(events.last(),
                 QStringLiteral("{\"ev\":\"log\",\"level\":\"warn\",\"text\":"
                                "\"Speaker mode didn't start: there's no microphone\"}"));
        // The ring was made before the microphone could answer, so the failure has to close it
        // again.
        QVERIFY(page.made.last()->Closed());

        QVERIFY(sound.pactl(
            {"load-module", "module-null-source", "source_name=desk_mic", "description=Desk_Mic"}));
        QVERIFY(sound.pactl({"set-default-source", "desk_mic"}));
        // The device is asked for by its description, "Desk_Mic", and not by the source's name,
        // "desk_mic".
        media->HandleControlLine(QStringLiteral("#mic on 1 Desk_Mic -"));
        // The failed start's number is taken from its line, and the next start lies two above it.
        const int32_t gen = t[1].toInt() + 2;
        QVERIFY(waitFor([&] { return page.lines(QStringLiteral("#m %1 ").arg(gen)).size() >= 10; },
                        kGuardMs));
        QCOMPARE(page.lines("#m ").first(), QStringLiteral("#m %1 480").arg(gen));
        QCOMPARE(events.last(), QStringLiteral("{\"ev\":\"log\",\"level\":\"info\",\"text\":"
                                               "\"Speaker mode: what the speakers play is "
                                               "cancelled out of the microphone\"}"));
        const auto ring = page.made.last();
        media->HandleControlLine(QStringLiteral("#mic off"));
        QVERIFY(ring->Closed());
        // Counted right after the stop: chunks that were posted before it must not add a line when
        // the loop runs.
        const qsizetype told = page.lines("#m ").size();
        settle();
        QCOMPARE(page.lines("#m ").size(), told);
        // The page is declared after the bridge and so is destroyed before it; the bridge has to
        // let go of it first.
        media->AttachHost(nullptr);
    }

    void micStartFailures() {
        Rig rig;
        rig.line(QStringLiteral("#mic on 0 - -"));
        const int32_t gen = rig.media->micGeneration();
        const auto ring = rig.media->micBuffer();
        // Called on the test's own thread, so the line and the log entry are there at once and no
        // settle() is needed.
        rig.mic->answered(QStringLiteral("the microphone isn't there (0x80004005)"));
        QCOMPARE(rig.page.lines("#nomic"),
                 QStringList{QStringLiteral("#nomic %1 fail ").arg(gen) +
                             encode("the microphone isn't there (0x80004005)")});
        QCOMPARE(rig.events.last(),
                 QStringLiteral("{\"ev\":\"log\",\"level\":\"warn\",\"text\":\"Speaker mode didn't "
                                "start: the microphone isn't there (0x80004005)\"}"));
        QVERIFY(ring->Closed());
        QVERIFY(!rig.media->micBuffer());

        // An answer for a start that a newer line replaced is dropped.
        rig.line(QStringLiteral("#mic on 0 - -"));
        // A copy, because the next start overwrites the callback in the record and this one has to
        // be called after that.
        const auto late = rig.mic->answered;
        rig.line(QStringLiteral("#mic on 0 - -"));
        late(QStringLiteral("too late"));
        QCOMPARE(rig.page.lines("#nomic").size(), 1);
        // The late failure belongs to the replaced start and must not close the ring of the one
        // that runs now.
        QVERIFY(rig.media->micBuffer());

        // No buffer from the page.
        rig.page.refused = {192064};
        rig.line(QStringLiteral("#mic on 0 - -"));
        QCOMPARE(rig.page.lines("#nomic").last(),
                 QStringLiteral("#nomic %1 nobuffer ").arg(rig.media->micGeneration()) +
                     encode("the call page's browser can't share memory"));
        // Three of the four starts reached the microphone; the one without a buffer was given up
        // before it.
        QCOMPARE(rig.mic->starts, 3);
    }
};

int runTest(int argc, char** argv) {
    // Declared before the application and the tests, so the display is the last of them to go.
    XDisplay x;
    if (!x.start() || !x.startWindowManager()) {
        std::fprintf(stderr, "no X server with a window manager for the share tests\n");
        return 1;
    }
    // Set before the tests run, because their windows are made on the display that this points to.
    windowsDisplay = &x;
    // Comes before QGuiApplication, which chooses its platform and display while it is being
    // constructed.
    x.useInThisProcess();
    QGuiApplication app(argc, argv);
    TestCallShare test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_call_share

#include "test_call_share.moc"
