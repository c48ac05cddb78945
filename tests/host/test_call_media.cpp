// The media bridge's side of the call page: the "#" lines read as a table of
// good and hostile lines, the buffers it makes and their slot rules, and the
// video frames it takes into textures, with a page stand-in that records.
#include "engine/texture_registrar.h"
#include "media/call_media.h"
#include "media/shared_buffer.h"
#include "support/await.h"
#include "support/test_main.h"

#include <QGuiApplication>
#include <QTest>

#include <cstring>
#include <memory>

namespace test_call_media {

using namespace zendrel;

namespace {

// A loaded page whose buffers are the host's own memory.
class PageStandIn : public CallHost {
public:
    void Open(OpenAnswer answer) override { answer(true, QString()); }
    void Post(const QString& text) override { posts.append(text); }
    bool Loaded() const override { return loaded; }
    void SetControlSink(std::function<void(const QString&)>) override {}
    // The size is noted before the refusal is decided, so a test can read what was asked for even
    // when it got null.
    std::shared_ptr<SharedBuffer> CreateSharedBuffer(uint64_t size) override {
        sizes.append(size);
        if (!loaded || refuseBuffers) return nullptr;
        // The largest buffer is only asked for: its pages are never touched.
        return SharedBuffer::Make(nextId++, size);
    }
    // Keeps its own reference to the buffer, which lets a test look at Closed() and the flag words
    // after the bridge has let go of it. The JSON is noted whether or not the page counts as
    // loaded.
    bool PostSharedBuffer(const std::shared_ptr<SharedBuffer>& buffer,
                          const QString& json) override {
        handed.append(json);
        last = buffer;
        return loaded;
    }

    bool loaded = true;
    bool refuseBuffers = false;
    uint32_t nextId = 1;
    QStringList posts;
    QStringList handed;
    QList<uint64_t> sizes;
    std::shared_ptr<SharedBuffer> last;
};

// The bridge is held by pointer and declared last: it works with raw pointers to the textures and
// the page and with a callback into the event list, and members are destroyed in reverse order, so
// it goes before what it points to.
struct Rig {
    TextureTable textures;
    QStringList events;
    PageStandIn page;
    std::unique_ptr<CallMediaBridge> media;
    Rig() {
        media = std::make_unique<CallMediaBridge>(&textures,
                                                  [this](const QString& e) { events.append(e); });
        media->AttachHost(&page);
    }
    void line(const QString& text) { media->HandleControlLine(text); }

    // Writes a frame of one colour into a slot as the page does: pixels, then the flag.
    void pageWrites(const std::shared_ptr<SharedBuffer>& buffer, uint64_t slotSize, int slot, int w,
                    int h, QRgb colour) {
        // The pixels go straight into the host's memory. The slot must be 0 or 1 and w * h * 4
        // must not exceed slotSize, as nothing here checks it; 4 x 4 pixels fill a slot of 64
        // bytes exactly.
        uint8_t* at = buffer->Data() + SlotOffset(slot, slotSize);
        for (int i = 0; i < w * h; ++i) {
            // Red comes first here, for a call's video; the shared screen's slots hold blue first.
            at[4 * i] = uint8_t(qRed(colour));
            at[4 * i + 1] = uint8_t(qGreen(colour));
            at[4 * i + 2] = uint8_t(qBlue(colour));
            at[4 * i + 3] = 255;
        }
        // The flag goes in last and through ApplyPageWrite, the way a page's own write arrives.
        // Slot n's flag is the header word at byte 4 * n, so slot 1 sets bytes 4 to 7.
        uint32_t one = 1;
        buffer->ApplyPageWrite(uint64_t(slot) * 4,
                               QByteArrayView(reinterpret_cast<const char*>(&one), 4));
    }
};

}  // namespace

class TestCallMedia : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsLines_data();
    void readsLines();
    void frameFitsWithoutOverflow_data();
    void frameFitsWithoutOverflow();
    void layoutsAndRings();
    void bufferRules_data();
    void bufferRules();
    void largestBufferIsTwoSlotsAndAHeader();
    void secondBufferReplacesTheFirstWithTheNextGeneration();
    void framesFollowTheSlotRules_data();
    void framesFollowTheSlotRules();
    void sizeIsReportedOncePerSize();
    void detachingDropsBuffersButKeepsTextures();
    void pageWritesTouchHeaderWordsWhole_data();
    void pageWritesTouchHeaderWordsWhole();
    void shareNeedsARunningPage();
    void videosAreSeparate();
    void uiQueueDropsWhatItHasNotRun();
    void linesAreSplitNoFurtherThanTheirFields();
};

// A line of a hundred thousand tokens is split no further than its fields.
void TestCallMedia::linesAreSplitNoFurtherThanTheirFields() {
    // The six wanted tokens come first and a hundred thousand follow. The sixth must be "360" by
    // itself: the rest of the line is dropped, not joined on to the last token.
    std::string line = "#f 7 2 1 640 360";
    for (int i = 0; i < 100000; ++i) line += " x";
    const std::vector<std::string_view> tokens = LineTokens(line, 6);
    QCOMPARE(tokens.size(), size_t(6));
    QCOMPARE(tokens.back(), std::string_view("360"));
    const std::optional<ControlLine> parsed = ParseControlLine(line);
    QVERIFY(parsed);
    QCOMPARE(parsed->height, 360);
    // Blanks at the ends and in runs make no empty tokens, so this gives two although five are
    // allowed; the next line has seven tokens and is cut at five.
    QCOMPARE(LineTokens("  #mic   off  ", 5).size(), size_t(2));
    QCOMPARE(LineTokens("#mic on 0 a b c d", 5).size(), size_t(5));
}

// In the rows with read false the columns after it are only fillers, because readsLines returns
// before it fetches them. An empty frame list means that the four frame fields are not compared.
void TestCallMedia::readsLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("key");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QList<int>>("frame");  // gen, slot, w, h

    const QList<int> none;
    QTest::newRow("buf") << "#buf 7 1024" << true << int(ControlLine::Buffer) << 7ll << 1024ull
                         << none;
    QTest::newRow("buf signed key, runs of blanks")
        << "#buf\t-3   +5\r\n"
        << true << int(ControlLine::Buffer) << -3ll << 5ull << none;
    QTest::newRow("buf extra tokens ignored")
        << "#buf 7 64 junk more" << true << int(ControlLine::Buffer) << 7ll << 64ull << none;
    // 2^64 - 1 is still read as a number. Whether a buffer of that size may be made is decided
    // later, by the bridge, as the "huge" row of bufferRules shows.
    QTest::newRow("buf largest size")
        << "#buf 1 18446744073709551615" << true << int(ControlLine::Buffer) << 1ll
        << 18446744073709551615ull << none;
    QTest::newRow("buf size past 64 bits")
        << "#buf 1 18446744073709551616" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("buf negative size") << "#buf 1 -1" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("buf missing size") << "#buf 7" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("buf text size") << "#buf 7 big" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("buf hex") << "#buf 0x10 64" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("buf half number") << "#buf 7 64k" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("buf double sign") << "#buf +-7 64" << false << 0 << 0ll << 0ull << none;
    // The key is a signed 64-bit number: 2^63 is one more than it holds, and the line is refused
    // instead of wrapping to a negative key.
    QTest::newRow("buf key past 64 bits")
        << "#buf 9223372036854775808 64" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("f") << "#f 7 2 1 640 360" << true << int(ControlLine::Frame) << 7ll << 0ull
                       << QList<int>{2, 1, 640, 360};
    // Reading a line does not judge the slot. A negative one comes through as written and is
    // turned away when the bridge handles the frame.
    QTest::newRow("f negative slot") << "#f 7 2 -1 4 4" << true << int(ControlLine::Frame) << 7ll
                                     << 0ull << QList<int>{2, -1, 4, 4};
    QTest::newRow("f width past 32 bits")
        << "#f 7 2 0 2147483648 1" << false << 0 << 0ll << 0ull << none;
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would read as generation 1 and could match a live
    // buffer, so the line must fail as a whole.
    QTest::newRow("f gen past 32 bits")
        << "#f 7 4294967297 0 1 1" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("f one short") << "#f 7 2 0 640" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("f fraction") << "#f 7 2 0 6.5 4" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("mic off") << "#mic off" << true << int(ControlLine::MicOff) << 0ll << 0ull
                             << none;
    QTest::newRow("mic start") << "#mic auto 1 Head%20set -" << true << int(ControlLine::MicStart)
                               << 0ll << 0ull << none;
    // Four tokens, where a start needs five: the word, the mode, the communications flag and two
    // device names. "#mic off" is the form that does with two.
    QTest::newRow("mic short") << "#mic on 1 -" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("mic alone") << "#mic" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("unknown") << "#zap 1 2" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("case matters") << "#BUF 1 2" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("empty") << "" << false << 0 << 0ll << 0ull << none;
    QTest::newRow("blanks") << "  \t " << false << 0 << 0ll << 0ull << none;
}

void TestCallMedia::readsLines() {
    QFETCH(QString, line);
    QFETCH(bool, read);
    // The view handed to the parser points into these bytes, so they are kept in a named variable
    // and not in a temporary.
    const QByteArray utf8 = line.toUtf8();
    const auto parsed = ParseControlLine(std::string_view(utf8.constData(), size_t(utf8.size())));
    QCOMPARE(parsed.has_value(), read);
    if (!read) return;
    QFETCH(int, kind);
    QFETCH(qint64, key);
    QFETCH(quint64, size);
    QFETCH(QList<int>, frame);
    QCOMPARE(int(parsed->kind), kind);
    QCOMPARE(qint64(parsed->key), key);
    QCOMPARE(quint64(parsed->size), size);
    if (!frame.isEmpty()) {
        QCOMPARE((QList<int>{parsed->gen, parsed->slot, parsed->width, parsed->height}), frame);
    }
    // The one start row carries an encoded name and a dash: "Head%20set" is decoded after the line
    // is split at blanks, and "-" comes back as an empty name.
    if (parsed->kind == ControlLine::MicStart) {
        QCOMPARE(parsed->mode, QStringLiteral("auto"));
        QVERIFY(parsed->communications);
        QCOMPARE(parsed->capture, QStringLiteral("Head set"));
        QCOMPARE(parsed->render, QString());
    }
}

// A frame fits when both sides are positive and w * h * 4 is at most the slot's size. 640 x 360
// needs 921600 bytes, which is allowed when the slot has just that many.
void TestCallMedia::frameFitsWithoutOverflow_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<quint64>("slot");
    QTest::addColumn<bool>("fits");
    QTest::newRow("exact") << 640 << 360 << quint64(640 * 360 * 4) << true;
    QTest::newRow("one row over") << 640 << 361 << quint64(640 * 360 * 4) << false;
    QTest::newRow("zero width") << 0 << 10 << quint64(1024) << false;
    // The product of two negative sides is positive: -4 * -4 * 4 is 64, well below 1024. The signs
    // have to be tested apart from the product.
    QTest::newRow("negative") << -4 << -4 << quint64(1024) << false;
    // w x h x 4 wraps 32 bits to 0 and 64 bits is not enough for the largest.
    QTest::newRow("wraps 32 bits") << 65536 << 16384 << quint64(100663296) << false;
    QTest::newRow("largest sides") << 2147483647 << 2147483647 << quint64(100663296) << false;
    // 4096 * 6144 * 4 is 100663296, or 96 MiB, the largest slot the bridge accepts; the limit
    // itself still fits.
    QTest::newRow("largest slot") << 4096 << 6144 << quint64(100663296) << true;
}

void TestCallMedia::frameFitsWithoutOverflow() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(quint64, slot);
    QFETCH(bool, fits);
    QCOMPARE(FrameFits(w, h, slot), fits);
}

void TestCallMedia::layoutsAndRings() {
    // Both rings hold 48000 frames behind a 64-byte header. The microphone has one 4-byte sample a
    // frame, 64 + 192000; the share's sound has two, 64 + 384000.
    QCOMPARE(kMicBufferSize, uint64_t(192064));
    QCOMPARE(kSoundBufferSize, uint64_t(384064));
    QCOMPARE(VideoBufferSize(1024), uint64_t(64 + 2048));
    QCOMPARE(ScreenSlotSize(1920, 1080), uint64_t(1920 * 1080 * 4));
    QCOMPARE(SlotOffset(0, 100), uint64_t(64));
    QCOMPARE(SlotOffset(1, 100), uint64_t(164));
    // Totals wrap at 2^32; what lies between them is still right.
    QCOMPARE(RingUnread(4294966296u, 704u), uint32_t(1704));
    // A total counts on past the ring's length and the index is its remainder by 48000, so frame
    // 48000 lies at the start again.
    QCOMPARE(RingIndex(48000u), uint32_t(0));
    QCOMPARE(RingIndex(48001u), uint32_t(1));
}

// %1 stands for the key of the video that bufferRules opens; the row without it names a key that
// was not opened.
void TestCallMedia::bufferRules_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("made");
    QTest::newRow("open texture") << "#buf %1 4096" << true;
    QTest::newRow("texture never opened") << "#buf 999 4096" << false;
    QTest::newRow("size 0") << "#buf %1 0" << false;
    QTest::newRow("one over 96 MiB") << "#buf %1 100663297" << false;
    // Two slots of this size and the header would wrap 64 bits to a total of 62, so the size has
    // to be judged before the total is worked out.
    QTest::newRow("huge") << "#buf %1 18446744073709551615" << false;
}

void TestCallMedia::bufferRules() {
    QFETCH(QString, line);
    QFETCH(bool, made);
    Rig rig;
    const int64_t key = rig.media->OpenVideo();
    // Without a %1 in the line arg() would have nothing to replace and would print a warning, so
    // such a line goes in as it is.
    rig.line(line.contains(QLatin1String("%1")) ? line.arg(key) : line);
    QCOMPARE(rig.media->video(key)->buffered, made);
    QCOMPARE(rig.page.handed.size(), made ? 1 : 0);
    if (made) {
        // The page is asked for the whole buffer, 64 + 2 * 4096 = 8256 bytes, but the JSON tells
        // it the size of one slot. Its first generation is 1.
        QCOMPARE(rig.page.sizes, QList<uint64_t>{64 + 2 * 4096});
        QCOMPARE(
            rig.page.handed.first(),
            QStringLiteral("{\"kind\":\"video\",\"key\":%1,\"gen\":1,\"slot\":4096}").arg(key));
    }
}

void TestCallMedia::largestBufferIsTwoSlotsAndAHeader() {
    Rig rig;
    const int64_t key = rig.media->OpenVideo();
    rig.line(QStringLiteral("#buf %1 100663296").arg(key));
    // The upper limit is for one slot, so the buffer itself may be twice that and a header:
    // 201326656 bytes.
    QCOMPARE(rig.page.sizes, QList<uint64_t>{2ull * 100663296 + 64});
    QCOMPARE(rig.media->video(key)->slot, uint64_t(100663296));
    // A page that cannot make one hears nothing.
    Rig refused;
    refused.page.refuseBuffers = true;
    const int64_t other = refused.media->OpenVideo();
    refused.line(QStringLiteral("#buf %1 64").arg(other));
    QVERIFY(!refused.media->video(other)->buffered);
    QVERIFY(refused.page.handed.isEmpty());
}

void TestCallMedia::secondBufferReplacesTheFirstWithTheNextGeneration() {
    Rig rig;
    const int64_t key = rig.media->OpenVideo();
    rig.line(QStringLiteral("#buf %1 64").arg(key));
    const std::shared_ptr<SharedBuffer> first = rig.page.last;
    rig.line(QStringLiteral("#buf %1 128").arg(key));
    QVERIFY(first->Closed());
    QCOMPARE(rig.media->video(key)->generation, 2);
    QCOMPARE(rig.page.handed.last(),
             QStringLiteral("{\"kind\":\"video\",\"key\":%1,\"gen\":2,\"slot\":128}").arg(key));
    // A frame of the old generation is not taken and its flag stays.
    const std::shared_ptr<SharedBuffer> second = rig.page.last;
    // The slot is filled and flagged before either line is sent, so the generation is the only
    // thing that differs between the refused line and the accepted one.
    rig.pageWrites(second, 128, 0, 4, 4, qRgb(1, 2, 3));
    rig.line(QStringLiteral("#f %1 1 0 4 4").arg(key));
    QCOMPARE(second->LoadWord(0), 1u);
    QVERIFY(rig.events.isEmpty());
    rig.line(QStringLiteral("#f %1 2 0 4 4").arg(key));
    QCOMPARE(second->LoadWord(0), 0u);
    // The one event is the report of the video's size. The refused line made none, which the check
    // before it has shown.
    QCOMPARE(rig.events.size(), 1);
}

// A bad size in a real slot still clears the flag, which gives the slot back to the page. A slot
// number outside 0 and 1 has no flag of its own, and the flags that exist must stay as they are.
void TestCallMedia::framesFollowTheSlotRules_data() {
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("flagCleared");
    QTest::newRow("slot 0") << 0 << 8 << 8 << true << true;
    QTest::newRow("slot 1") << 1 << 8 << 8 << true << true;
    QTest::newRow("slot 2") << 2 << 8 << 8 << false << false;
    QTest::newRow("slot -1") << -1 << 8 << 8 << false << false;
    // The slot holds 8 * 8 * 4 = 256 bytes, and one row more needs 288.
    QTest::newRow("larger than the slot") << 0 << 8 << 9 << false << true;
    QTest::newRow("products wrap 32 bits") << 0 << 65536 << 16384 << false << true;
    QTest::newRow("zero height") << 1 << 8 << 0 << false << true;
}

void TestCallMedia::framesFollowTheSlotRules() {
    QFETCH(int, slot);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(bool, taken);
    QFETCH(bool, flagCleared);
    Rig rig;
    const int64_t key = rig.media->OpenVideo();
    rig.line(QStringLiteral("#buf %1 %2").arg(key).arg(8 * 8 * 4));
    const std::shared_ptr<SharedBuffer> buffer = rig.page.last;
    // For slot 2 the pixels go into slot 1, and for -1 into slot 0. A bridge that clamped the
    // number would take that frame and clear its flag, and both checks below would notice.
    const int written = qBound(0, slot, 1);
    rig.pageWrites(buffer, 256, written, 8, 8, qRgb(200, 100, 50));
    rig.line(QStringLiteral("#f %1 1 %2 %3 %4").arg(key).arg(slot).arg(w).arg(h));
    // The texture is new for each row, so it has no image until a frame is taken and a null copy
    // means that the frame was refused.
    const QImage frame = rig.textures.copyFrame(key, QSize());
    QCOMPARE(!frame.isNull(), taken);
    if (taken) {
        QCOMPARE(frame.size(), QSize(8, 8));
        QCOMPARE(QColor(frame.pixel(3, 5)), QColor(200, 100, 50));
    }
    QCOMPARE(buffer->LoadWord(written) == 0, flagCleared);
}

void TestCallMedia::sizeIsReportedOncePerSize() {
    Rig rig;
    const int64_t key = rig.media->OpenVideo();
    rig.line(QStringLiteral("#buf %1 %2").arg(key).arg(16 * 16 * 4));
    const auto buffer = rig.page.last;
    // Slot 0 can be used for all four frames because taking a frame clears its flag. The sizes
    // stay within the 1024-byte slot: 576 bytes for 16 x 9 and 256 for 8 x 8.
    auto frame = [&](int w, int h) {
        rig.pageWrites(buffer, 16 * 16 * 4, 0, w, h, qRgb(9, 9, 9));
        rig.line(QStringLiteral("#f %1 1 0 %2 %3").arg(key).arg(w).arg(h));
    };
    frame(16, 9);
    frame(16, 9);
    frame(8, 8);
    frame(8, 8);
    QCOMPARE(rig.events,
             (QStringList{
                 QStringLiteral("{\"ev\":\"videoSize\",\"key\":%1,\"w\":16,\"h\":9}").arg(key),
                 QStringLiteral("{\"ev\":\"videoSize\",\"key\":%1,\"w\":8,\"h\":8}").arg(key)}));
}

void TestCallMedia::detachingDropsBuffersButKeepsTextures() {
    Rig rig;
    const int64_t key = rig.media->OpenVideo();
    rig.line(QStringLiteral("#buf %1 64").arg(key));
    const auto buffer = rig.page.last;
    rig.pageWrites(buffer, 64, 0, 4, 4, qRgb(0, 255, 0));
    rig.line(QStringLiteral("#f %1 1 0 4 4").arg(key));
    rig.media->AttachHost(nullptr);
    QVERIFY(buffer->Closed());
    QVERIFY(!rig.media->video(key)->buffered);
    // The generation outlives the buffer. If it began again at 1, a frame line meant for the old
    // buffer could be taken for the new one.
    QCOMPARE(rig.media->video(key)->generation, 1);
    // The view keeps its last frame; lines for the old page do nothing.
    QCOMPARE(QColor(rig.textures.copyFrame(key, QSize()).pixel(0, 0)), QColor(0, 255, 0));
    rig.line(QStringLiteral("#buf %1 64").arg(key));
    QVERIFY(!rig.media->video(key)->buffered);
    // Bound again, the next buffer goes on from the generation it had.
    rig.media->AttachHost(&rig.page);
    rig.line(QStringLiteral("#buf %1 64").arg(key));
    QCOMPARE(rig.media->video(key)->generation, 2);
}

// The first 64 bytes are read and written as 4-byte words, so a write that begins there has to
// start on a word, and end on one unless it runs on into the slot data: 60 + 40 does, 0 + 6
// doesn't.
void TestCallMedia::pageWritesTouchHeaderWordsWhole_data() {
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("applied");
    QTest::newRow("one word") << 4ull << 4 << true;
    QTest::newRow("slot data") << 64ull << 100 << true;
    QTest::newRow("header into data") << 60ull << 40 << true;
    QTest::newRow("half a word") << 2ull << 4 << false;
    QTest::newRow("word and a bit") << 0ull << 6 << false;
    QTest::newRow("to the very end") << 1000ull << 24 << true;
    QTest::newRow("past the end") << 1000ull << 25 << false;
    // In 32 bits this offset plus 1 would wrap to 0 and look as if it were inside the buffer.
    QTest::newRow("far past") << 4294967295ull << 1 << false;
}

void TestCallMedia::pageWritesTouchHeaderWordsWhole() {
    QFETCH(quint64, offset);
    QFETCH(int, length);
    QFETCH(bool, applied);
    const auto buffer = SharedBuffer::Make(1, 1024);
    const QByteArray bytes(length, '\x7f');
    QCOMPARE(buffer->ApplyPageWrite(offset, bytes), applied);
    if (applied) QCOMPARE(buffer->Data()[offset], uint8_t(0x7f));
    if (!applied) {
        // A refused write must leave no part of itself behind, so the whole buffer is read and not
        // just the bytes it aimed at.
        for (int i = 0; i < 1024; ++i) QCOMPARE(buffer->Data()[i], uint8_t(0));
    }
}

void TestCallMedia::shareNeedsARunningPage() {
    Rig rig;
    rig.page.loaded = false;
    // A page that is there but not loaded and no page at all get the same answer, and it comes as
    // the returned text; an empty string would mean that the share has started.
    QCOMPARE(rig.media->StartShare(QStringLiteral("screen:1"), true, 720, 30),
             QStringLiteral("the call isn't running"));
    rig.media->AttachHost(nullptr);
    QCOMPARE(rig.media->StartShare(QStringLiteral("screen:1"), true, 720, 30),
             QStringLiteral("the call isn't running"));
    QVERIFY(!rig.media->ShareHasSound());
}

void TestCallMedia::videosAreSeparate() {
    Rig rig;
    const int64_t a = rig.media->OpenVideo();
    const int64_t b = rig.media->OpenVideo();
    QVERIFY(a >= 0 && b >= 0 && a != b);
    rig.line(QStringLiteral("#buf %1 64").arg(b));
    const auto buffer = rig.page.last;
    rig.media->CloseVideo(a);
    // Closing the same video a second time must change nothing, and above all must not reach the
    // buffer of the other video.
    rig.media->CloseVideo(a);
    QVERIFY(!rig.media->video(a));
    rig.pageWrites(buffer, 64, 1, 4, 4, qRgb(7, 8, 9));
    rig.line(QStringLiteral("#f %1 1 1 4 4").arg(b));
    QCOMPARE(QColor(rig.textures.copyFrame(b, QSize()).pixel(1, 1)), QColor(7, 8, 9));
    // Without a registrar no texture is made.
    CallMediaBridge bare(nullptr, nullptr);
    // -1 is the answer for no texture, which is why the real keys above are checked to be 0 or
    // more.
    QCOMPARE(bare.OpenVideo(), int64_t(-1));
}

void TestCallMedia::uiQueueDropsWhatItHasNotRun() {
    // Declared outside the queue's block, as the posted functions refer to it and the check at the
    // end reads it after the queue has gone.
    int ran = 0;
    {
        UiQueue queue;
        QVERIFY(queue.Post([&] { ++ran; }));
        zendrel::test::settle();
        QCOMPARE(ran, 1);
        QVERIFY(queue.Post([&] { ++ran; }));
        std::thread other([&] { queue.Post([&] { ++ran; }); });
        // Joined before Drain, so that the other thread's work is surely in the queue when it is
        // emptied and not posted after it.
        other.join();
        queue.Drain();
        // After Drain a post is turned away with false, where earlier ones gave true. The two
        // functions that were waiting are dropped, so the count stays at 1 even after the event
        // loop runs once more.
        QVERIFY(!queue.Post([&] { ++ran; }));
    }
    zendrel::test::drain();
    QCOMPARE(ran, 1);
}

ZENDREL_TEST_GUILESS_MAIN(TestCallMedia)

}  // namespace test_call_media

#include "test_call_media.moc"
