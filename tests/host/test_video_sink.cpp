// Call video textures: the double buffer, the engine's copy under the lock,
// and an unregistration that keeps the sink alive until the engine confirms.
#include "engine/texture_registrar.h"
#include "media/video_sink.h"
#include "support/await.h"
#include "support/test_main.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace test_video_sink {

using namespace zendrel;

namespace {

// Four bytes a pixel: r in the first, 255 in the last, 0 between. A test can tell frames apart by
// their first byte. The cast makes the whole product a size_t, not an int.
std::vector<uint8_t> frameOf(int w, int h, uint8_t r) {
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 3] = 255;
    }
    return pixels;
}

// Counts what the engine is asked, and refuses on request.
class CountingRegistrar : public TextureRegistrar {
public:
    // Ids count from 1, so the first texture gets 1. A refusal gives -1 and records nothing.
    int64_t registerTexture(PixelBufferTexture* texture) override {
        if (refuse) return -1;
        textures.push_back(texture);
        return int64_t(textures.size());
    }
    bool markTextureFrameAvailable(int64_t) override {
        ++marks;
        return true;
    }
    // The completion is stored and not called. The test thus decides when the engine is done with
    // the texture.
    void unregisterTexture(int64_t id, std::function<void()> completion) override {
        unregistered.push_back(id);
        completions.push_back(std::move(completion));
    }
    bool refuse = false;
    int marks = 0;
    // Plain pointers that keep nothing alive: they are good for as long as the sink behind them
    // is.
    std::vector<PixelBufferTexture*> textures;
    std::vector<int64_t> unregistered;
    std::vector<std::function<void()>> completions;
};

}  // namespace

class TestVideoSink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void framesReportSizeChanges();
    void emptyFramesAreNotTaken();
    void noFrameNoPixels();
    void registersOnceAndRefusals();
    void unregistersOnceAndLivesUntilTheEngineConfirms();
    void aFrameWaitsWhileTheEngineCopies();
};

void TestVideoSink::framesReportSizeChanges() {
    TextureTable table;
    auto sink = VideoSink::Make(&table);
    const int64_t id = sink->Register();
    QVERIFY(id > 0);
    const auto small = frameOf(640, 360, 10);
    // The result tells whether the size changed, not whether the frame was taken: true for the
    // first 640 x 360, false for the same size again, true for 1280 x 720.
    QVERIFY(sink->SetFrame(small.data(), 640, 360));
    QVERIFY(!sink->SetFrame(small.data(), 640, 360));
    const auto large = frameOf(1280, 720, 200);
    QVERIFY(sink->SetFrame(large.data(), 1280, 720));
    const QImage frame = table.copyFrame(id, QSize());
    QCOMPARE(frame.size(), QSize(1280, 720));
    // The last pixel of the larger frame, which shows that the copy reaches its end.
    QCOMPARE(qRed(frame.pixel(1279, 719)), 200);
    sink->Unregister();
}

void TestVideoSink::emptyFramesAreNotTaken() {
    TextureTable table;
    auto sink = VideoSink::Make(&table);
    const int64_t id = sink->Register();
    const auto pixels = frameOf(4, 4, 50);
    QVERIFY(sink->SetFrame(pixels.data(), 4, 4));
    QVERIFY(!sink->SetFrame(pixels.data(), 4, 0));
    QVERIFY(!sink->SetFrame(pixels.data(), -1, 4));
    QVERIFY(!sink->SetFrame(nullptr, 4, 4));
    // A false result alone would prove little, since a good frame of the same size gives it too.
    // That the 4 x 4 frame is still there shows the bad ones changed nothing.
    QCOMPARE(table.copyFrame(id, QSize()).size(), QSize(4, 4));
    sink->Unregister();
}

void TestVideoSink::noFrameNoPixels() {
    CountingRegistrar registrar;
    auto sink = VideoSink::Make(&registrar);
    sink->Register();
    // With null returned there is no release callback to call, so the sink has to unlock by
    // itself. If it didn't, the SetFrame below would hang.
    QCOMPARE(registrar.textures.front()->copyPixelBuffer(64, 64), nullptr);
    // The lock was given back: a frame still goes in.
    const auto pixels = frameOf(2, 2, 1);
    QVERIFY(sink->SetFrame(pixels.data(), 2, 2));
    QCOMPARE(registrar.marks, 1);
}

void TestVideoSink::registersOnceAndRefusals() {
    CountingRegistrar registrar;
    auto sink = VideoSink::Make(&registrar);
    QCOMPARE(sink->Register(), int64_t(1));
    // A second call returns the id it already has and doesn't reach the registrar.
    QCOMPARE(sink->Register(), int64_t(1));
    QCOMPARE(registrar.textures.size(), size_t(1));
    CountingRegistrar refusing;
    refusing.refuse = true;
    auto refused = VideoSink::Make(&refusing);
    QVERIFY(refused->Register() < 0);
    auto bare = VideoSink::Make(nullptr);
    QCOMPARE(bare->Register(), int64_t(-1));
    // Without a registration nothing is marked.
    const auto pixels = frameOf(2, 2, 1);
    // There is no registrar behind this sink, so both calls must get by without one.
    bare->SetFrame(pixels.data(), 2, 2);
    bare->Unregister();
}

void TestVideoSink::unregistersOnceAndLivesUntilTheEngineConfirms() {
    CountingRegistrar registrar;
    std::weak_ptr<VideoSink> watch;
    {
        auto sink = VideoSink::Make(&registrar);
        // A weak pointer, so that watching the sink doesn't keep it alive.
        watch = sink;
        sink->Register();
        const auto pixels = frameOf(2, 2, 77);
        sink->SetFrame(pixels.data(), 2, 2);
        sink->Unregister();
        // The second call must not reach the registrar: the list checked below holds id 1 once.
        sink->Unregister();
        QCOMPARE(sink->textureId(), int64_t(-1));
    }
    QCOMPARE(registrar.unregistered, std::vector<int64_t>{1});
    // The engine may still copy until it confirms: the sink is alive.
    QVERIFY(!watch.expired());
    // The plain pointer is still good because the stored completion holds the sink, though the
    // test's own pointer went with the block.
    const PixelBuffer* copied = registrar.textures.front()->copyPixelBuffer(0, 0);
    QVERIFY(copied);
    QCOMPARE(copied->buffer[0], uint8_t(77));
    // Gives the lock back. It has to come before the completions go, since the sink and its lock
    // are destroyed with them.
    copied->releaseCallback(copied->releaseContext);
    // Dropping the completion uncalled is enough: it held the last reference to the sink.
    registrar.completions.clear();
    QVERIFY(watch.expired());
}

void TestVideoSink::aFrameWaitsWhileTheEngineCopies() {
    CountingRegistrar registrar;
    auto sink = VideoSink::Make(&registrar);
    sink->Register();
    const auto first = frameOf(8, 8, 1);
    sink->SetFrame(first.data(), 8, 8);
    // A successful copy keeps the sink locked until its release callback runs, so the writer below
    // has to wait in SetFrame.
    const PixelBuffer* copying = registrar.textures.front()->copyPixelBuffer(8, 8);
    QVERIFY(copying);
    std::atomic<bool> done{false};
    const auto second = frameOf(8, 8, 2);
    std::thread writer([&] {
        sink->SetFrame(second.data(), 8, 8);
        done = true;
    });
    // The copy still sees the first frame, whatever the writer does meanwhile.
    for (int i = 0; i < 1000 && !done; ++i) QCOMPARE(copying->buffer[0], uint8_t(1));
    QVERIFY(!done);
    // Must come before join(): the writer waits for this lock, and joining first would deadlock.
    copying->releaseCallback(copying->releaseContext);
    writer.join();
    QVERIFY(done);
    // The waiting frame wasn't lost: the next copy shows 2. This copy locks again and needs its
    // own release before the sink is used further.
    const PixelBuffer* next = registrar.textures.front()->copyPixelBuffer(8, 8);
    QCOMPARE(next->buffer[0], uint8_t(2));
    next->releaseCallback(next->releaseContext);
    sink->Unregister();
}

ZENDREL_TEST_GUILESS_MAIN(TestVideoSink)

}  // namespace test_video_sink

#include "test_video_sink.moc"
