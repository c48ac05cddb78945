#include "engine/engine.h"
#include "engine/texture_registrar.h"
#include "engine/texture_view.h"
#include "support/await.h"
#include "support/test_main.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

namespace test_texture_registrar {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A pixel-buffer texture as the call media make them: the frame is locked from
// the copy until the engine releases it.
class SolidTexture {
public:
    SolidTexture(int width, int height, QRgb colour)
        : texture([this](size_t, size_t) { return copy(); }) {
        setFrame(width, height, colour);
    }

    void setFrame(int width, int height, QRgb colour) {
        std::lock_guard<std::mutex> guard(lock);
        pixels.clear();
        for (int i = 0; i < width * height; ++i) {
            pixels.push_back(uint8_t(qRed(colour)));
            pixels.push_back(uint8_t(qGreen(colour)));
            pixels.push_back(uint8_t(qBlue(colour)));
            pixels.push_back(uint8_t(qAlpha(colour)));
        }
        buffer = {pixels.data(), size_t(width), size_t(height), &SolidTexture::release, this};
    }

    const PixelBuffer* copy() {
        ++copies;
        lock.lock();
        if (empty) {
            lock.unlock();
            return nullptr;
        }
        return &buffer;
    }
    static void release(void* context) {
        auto* self = static_cast<SolidTexture*>(context);
        ++self->releases;
        self->lock.unlock();
    }

    std::mutex lock;
    std::vector<uint8_t> pixels;
    PixelBuffer buffer;
    bool empty = false;
    int copies = 0;
    int releases = 0;
    PixelBufferTexture texture;
};

}  // namespace

class TestTextureRegistrar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void idsAreNeverZeroAndNeverReused() {
        TextureTable table;
        SolidTexture t(1, 1, qRgb(1, 2, 3));
        QVERIFY(table.registerTexture(nullptr) < 0);
        std::vector<int64_t> ids;
        for (int i = 0; i < 5; ++i) {
            const int64_t id = table.registerTexture(&t.texture);
            QVERIFY(id > 0);
            for (int64_t other : ids) QVERIFY(other != id);
            ids.push_back(id);
            table.unregisterTexture(id, {});
        }
    }

    void copyTakesTheFrameAndReleasesIt() {
        TextureTable table;
        SolidTexture t(2, 3, qRgba(10, 20, 30, 255));
        const int64_t id = table.registerTexture(&t.texture);
        const QImage frame = table.copyFrame(id, QSize(100, 100));
        QCOMPARE(frame.size(), QSize(2, 3));
        QCOMPARE(frame.pixel(1, 2), qRgba(10, 20, 30, 255));
        QCOMPARE(t.copies, 1);
        QCOMPARE(t.releases, 1);
        QVERIFY(t.lock.try_lock());  // released: the frame can be replaced again
        t.lock.unlock();

        t.empty = true;
        QVERIFY(table.copyFrame(id, {}).isNull());
        QCOMPARE(t.releases, 1);  // nothing handed out, nothing to release

        QVERIFY(table.copyFrame(id + 100, {}).isNull());
    }

    void brokenDescriptorGivesNoFrameButIsReleased() {
        TextureTable table;
        SolidTexture t(1, 1, qRgb(0, 0, 0));
        t.buffer.width = 0;
        const int64_t id = table.registerTexture(&t.texture);
        QVERIFY(table.copyFrame(id, {}).isNull());
        QCOMPARE(t.releases, 1);
    }

    void framesNotifySubscribersOncePerTurn() {
        TextureTable table;
        SolidTexture a(1, 1, qRgb(0, 0, 0));
        SolidTexture b(1, 1, qRgb(0, 0, 0));
        const int64_t idA = table.registerTexture(&a.texture);
        const int64_t idB = table.registerTexture(&b.texture);
        int seenA = 0, seenB = 0;
        table.subscribe(idA, [&] { ++seenA; });
        const quint64 tokenB = table.subscribe(idB, [&] { ++seenB; });
        QVERIFY(tokenB != 0);

        QVERIFY(table.markTextureFrameAvailable(idA));
        QVERIFY(table.markTextureFrameAvailable(idA));
        QVERIFY(table.markTextureFrameAvailable(idA));
        QCOMPARE(seenA, 0);  // never from inside the mark
        settle();
        QCOMPARE(seenA, 1);
        QCOMPARE(seenB, 0);

        table.unsubscribe(tokenB);
        table.markTextureFrameAvailable(idB);
        settle();
        QCOMPARE(seenB, 0);

        QVERIFY(!table.markTextureFrameAvailable(idA + idB + 1));
    }

    void markFromAnotherThreadArrivesOnTheUiThread() {
        TextureTable table;
        SolidTexture t(1, 1, qRgb(0, 0, 0));
        const int64_t id = table.registerTexture(&t.texture);
        QThread* notifiedOn = nullptr;
        table.subscribe(id, [&] { notifiedOn = QThread::currentThread(); });
        std::unique_ptr<QThread> worker(
            QThread::create([&] { table.markTextureFrameAvailable(id); }));
        worker->start();
        worker->wait();
        settle();
        QCOMPARE(notifiedOn, QThread::currentThread());
    }

    // A producer thread does not know when the texture went: its mark then
    // does nothing, whether the texture was unregistered or the table is gone.
    void marksFromAnotherThreadAfterTheTextureWent_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("unregistered, through a registrar") << "registrar";
        QTest::newRow("unregistered, straight on the table") << "table";
        QTest::newRow("table gone, through a registrar") << "gone";
    }
    void marksFromAnotherThreadAfterTheTextureWent() {
        QFETCH(QString, how);
        auto table = std::make_unique<TextureTable>();
        std::unique_ptr<TextureRegistrar> registrar = table->registrar();
        SolidTexture t(1, 1, qRgb(0, 0, 0));
        const int64_t id = registrar->registerTexture(&t.texture);
        QVERIFY(id > 0);
        int frames = 0;
        if (how == "gone") {
            table.reset();
        } else {
            bool done = false;
            registrar->unregisterTexture(id, [&] { done = true; });
            settle();
            QVERIFY(done);
            table->subscribe(id, [&] { ++frames; });
        }
        TextureRegistrar& marker = how == "table" ? *table : *registrar;
        std::optional<bool> marked;
        std::unique_ptr<QThread> worker(
            QThread::create([&] { marked = marker.markTextureFrameAvailable(id); }));
        worker->start();
        worker->wait();
        settle();
        QCOMPARE(marked, std::optional<bool>(false));
        QCOMPARE(frames, 0);
    }

    // Frames keep coming from a producer thread while the engine goes: every
    // mark is either taken or refused, and once refused never taken again.
    void producerThreadMarksWhileTheEngineGoes() {
        for (int round = 0; round < 20; ++round) {
            auto engine =
                std::make_unique<Engine>(EngineProject{QStringLiteral("/nonexistent"), {}});
            std::unique_ptr<TextureRegistrar> registrar =
                engine->textureRegistrarForPlugin(QStringLiteral("ZendrelCallVideo"));
            SolidTexture t(1, 1, qRgb(0, 0, 0));
            const int64_t id = registrar->registerTexture(&t.texture);
            std::atomic<int> taken{0};
            std::atomic<int> refused{0};
            std::atomic<bool> takenAfterRefusal{false};
            std::atomic<bool> stop{false};
            std::unique_ptr<QThread> producer(QThread::create([&] {
                while (!stop) {
                    if (registrar->markTextureFrameAvailable(id)) {
                        ++taken;
                        if (refused > 0) takenAfterRefusal = true;
                    } else {
                        ++refused;
                    }
                }
            }));
            producer->start();
            QVERIFY(waitFor([&] { return taken > 10; }));
            engine.reset();
            QVERIFY(waitFor([&] { return refused > 10; }));
            stop = true;
            producer->wait();
            settle();
            QVERIFY(!takenAfterRefusal);
        }
    }

    void unregisterCompletesLaterAndOnce() {
        TextureTable table;
        SolidTexture t(1, 1, qRgb(0, 0, 0));
        const int64_t id = table.registerTexture(&t.texture);
        int frames = 0;
        table.subscribe(id, [&] { ++frames; });
        table.markTextureFrameAvailable(id);

        int completed = 0;
        table.unregisterTexture(id, [&] { ++completed; });
        QCOMPARE(completed, 0);
        QVERIFY(table.copyFrame(id, {}).isNull());
        QVERIFY(!table.markTextureFrameAvailable(id));
        settle();
        QCOMPARE(completed, 1);
        QCOMPARE(frames, 0);  // a frame marked before the unregistration is not announced

        table.unregisterTexture(id, [&] { ++completed; });  // unknown now: still completes
        settle();
        QCOMPARE(completed, 2);
    }

    void completionsStillDueRunWhenTheTableGoes() {
        auto holder = std::make_shared<int>(0);
        std::weak_ptr<int> watch = holder;
        int completed = 0;
        {
            TextureTable table;
            SolidTexture t(1, 1, qRgb(0, 0, 0));
            const int64_t id = table.registerTexture(&t.texture);
            table.unregisterTexture(id, [&completed, keep = std::move(holder)] { ++completed; });
        }
        QCOMPARE(completed, 1);
        QVERIFY(watch.expired());
    }

    void registrarOutlivingTheEngineRefuses() {
        std::unique_ptr<TextureRegistrar> registrar;
        {
            Engine engine(EngineProject{QStringLiteral("/nonexistent"), {}});
            registrar = engine.textureRegistrarForPlugin(QStringLiteral("ZendrelCallVideo"));
            SolidTexture t(1, 1, qRgb(0, 0, 0));
            const int64_t id = registrar->registerTexture(&t.texture);
            QVERIFY(id > 0);
            bool done = false;
            registrar->unregisterTexture(id, [&] { done = true; });
            settle();
            QVERIFY(done);
        }
        SolidTexture t(1, 1, qRgb(0, 0, 0));
        QVERIFY(registrar->registerTexture(&t.texture) < 0);
        QVERIFY(!registrar->markTextureFrameAvailable(1));
        bool done = false;
        registrar->unregisterTexture(1, [&] { done = true; });
        QVERIFY(done);
    }

    void viewShowsTheNewestFrameAndKeepsTheLast() {
        TextureTable table;
        SolidTexture t(4, 4, qRgb(255, 0, 0));
        const int64_t id = table.registerTexture(&t.texture);
        TextureView view(table, id);
        view.resize(8, 8);
        QCOMPARE(view.textureId(), id);
        QCOMPARE(view.grab().toImage().pixel(4, 4), qRgb(255, 0, 0));

        t.setFrame(2, 2, qRgb(0, 0, 255));
        QCOMPARE(view.grab().toImage().pixel(4, 4), qRgb(255, 0, 0));  // not yet announced
        table.markTextureFrameAvailable(id);
        settle();
        QCOMPARE(view.grab().toImage().pixel(4, 4), qRgb(0, 0, 255));
        const int copies = t.copies;

        // Painting again without a new frame copies nothing.
        view.grab();
        QCOMPARE(t.copies, copies);

        table.unregisterTexture(id, {});
        settle();
        QCOMPARE(view.grab().toImage().pixel(4, 4), qRgb(0, 0, 255));
    }
};

ZENDREL_TEST_MAIN(TestTextureRegistrar)

}  // namespace test_texture_registrar

#include "test_texture_registrar.moc"
