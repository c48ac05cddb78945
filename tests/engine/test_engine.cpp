/*
 * Runs the engine against small client libraries and checks what crosses the boundary between
 * them: startup values, errors, method calls, textures and redraws. Each test builds its own
 * engine on a data directory, and most start it with run() before using its view, messenger or
 * texture registrar. Answers and frames arrive through the event loop, so a test triggers
 * something, calls settle() and then looks at the outcome. Engines are locals, and two tests rely
 * on leaving their scope to check what is torn down with them.
 */
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/texture_view.h"
#include "support/await.h"
#include "support/test_main.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <vector>

namespace test_engine {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Makes an asynchronous call look synchronous: the callback fills a local while settle() runs. The
// answer has to arrive within that time, or the helper throws instead of returning an empty
// response.
MethodResponse call(Engine& engine, const QString& method, const QVariant& args = {}) {
    MethodChannel channel(engine.messenger(), QStringLiteral("fake/app"));
    std::optional<MethodResponse> response;
    channel.invokeMethod(method, args, [&](const MethodResponse& r) { response = r; });
    settle();
    if (!response) throw std::runtime_error("no answer");
    return *response;
}

// A one-pixel texture whose colour can be changed. The texture's callback hands out the address of
// buffer, and buffer points into pixels, so an instance has to stay where it was built for as long
// as the texture is registered.
class Solid {
public:
    explicit Solid(QRgb colour) : texture([this](size_t, size_t) { return &buffer; }) {
        set(colour);
    }
    // Assigning to the vector may move its storage, so buffer is pointed at the data again each
    // time. qRgb(0, 200, 0) becomes the bytes 0, 200, 0, 255.
    void set(QRgb colour) {
        pixels = {uint8_t(qRed(colour)), uint8_t(qGreen(colour)), uint8_t(qBlue(colour)), 255};
        buffer = {pixels.data(), 1, 1, nullptr, nullptr};
    }
    std::vector<uint8_t> pixels;
    PixelBuffer buffer;
    PixelBufferTexture texture;
};

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the one
// it is named after. The class sits in a source file, so the moc output is included at the end.
class TestEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void libraryThatCannotStart_data() {
        QTest::addColumn<QString>("dataPath");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("no entry") << QStringLiteral(NO_ENTRY_DATA) << QStringList()
                                  << QStringLiteral("has no entry zendrel_app_main");
        QTest::newRow("no view") << QStringLiteral(FAKE_DATA) << QStringList{"--no-view"}
                                 << QStringLiteral("the client library gave no view");
        // The text after the colon is what the client's exception carries, so this row also checks
        // that what() reaches the engine's error.
        QTest::newRow("entry throws")
            << QStringLiteral(FAKE_DATA) << QStringList{"--throw"}
            << QStringLiteral("the client library failed to start: no configuration");
    }
    void libraryThatCannotStart() {
        QFETCH(QString, dataPath);
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        Engine engine(EngineProject{dataPath, arguments});
        QVERIFY(!engine.run(QSize(100, 100)));
        QVERIFY2(engine.errorString().contains(error), qPrintable(engine.errorString()));
        QVERIFY(!engine.view());
    }

    void missingOrBrokenLibraryFile() {
        QTemporaryDir dir;
        Engine missing(EngineProject{dir.path(), {}});
        QVERIFY(!missing.run({}));
        QVERIFY(missing.errorString().contains(QStringLiteral("missing")));
        QVERIFY(missing.errorString().contains(dir.path() + QStringLiteral("/libapp.so")));

        // The path is the one just reported as missing. Now a file exists there but is no library,
        // which has to give a different error.
        QFile junk(dir.path() + QStringLiteral("/libapp.so"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a library");
        // Closing flushes the text to disk before the engine tries to load the file.
        junk.close();
        Engine broken(EngineProject{dir.path(), {}});
        QVERIFY(!broken.run({}));
        QVERIFY2(broken.errorString().startsWith(QStringLiteral("cannot load the client library")),
                 qPrintable(broken.errorString()));
    }

    void startHandsOverTheRootView() {
        // The second argument is outside ASCII, so a wrong text conversion on the way would show.
        const QStringList args{QStringLiteral("--one"), QStringLiteral("\u00fc")};
        // A QPointer turns null when its widget is destroyed, so it can still be checked after the
        // engine's scope has ended.
        QPointer<QWidget> view;
        {
            Engine engine(EngineProject{QStringLiteral(FAKE_DATA), args});
            QVERIFY2(engine.run(QSize(320, 200)), qPrintable(engine.errorString()));
            view = engine.view();
            QVERIFY(view);
            QCOMPARE(view->objectName(), QStringLiteral("fake-root"));
            QCOMPARE(view->size(), QSize(320, 200));
            QCOMPARE(view->property("arguments").toStringList(), args);
            QCOMPARE(view->property("dataPath").toString(), QStringLiteral(FAKE_DATA));
        }
        // The engine takes the client with it, before its messenger goes.
        QVERIFY(view.isNull());
    }

    void channelAcrossTheBoundary() {
        Engine engine(EngineProject{QStringLiteral(FAKE_DATA), {}});
        QVERIFY(engine.run({}));
        // Raw bytes, a typed integer list and a nested list of mixed types have to survive the
        // trip both ways.
        const QVariantMap args{{"rgba", QByteArray(16, '\x7f')},
                               {"ints", QVariant::fromValue(QList<qint32>{1, 2})},
                               {"nested", QVariantList{1.5, QStringLiteral("x")}}};
        const MethodResponse echo = call(engine, QStringLiteral("echo"), args);
        QCOMPARE(echo.kind, MethodResponse::Kind::Success);
        QCOMPARE(echo.value, QVariant(args));
        QCOMPARE(call(engine, QStringLiteral("unknown")).kind,
                 MethodResponse::Kind::NotImplemented);

        // The client calling a host without a handler hears "not implemented" ...
        QCOMPARE(call(engine, QStringLiteral("callHost"), QVariantMap{{"method", "status"}}).value,
                 QVariant(QStringLiteral("NotImplemented:")));
        // ... and the host's answer once it has one.
        MethodChannel native(engine.messenger(), QStringLiteral("zendrel/native"));
        // From here the same "status" call gets an answer, as long as this channel stays in scope
        // with its handler.
        native.setMethodCallHandler([](const MethodCall& c, std::unique_ptr<MethodResult> r) {
            r->success(QStringLiteral("answer to ") + c.method);
        });
        QCOMPARE(call(engine, QStringLiteral("callHost"), QVariantMap{{"method", "status"}}).value,
                 QVariant(QStringLiteral("Success:answer to status")));
    }

    void textureAcrossTheBoundary() {
        Engine engine(EngineProject{QStringLiteral(FAKE_DATA), {}});
        QVERIFY(engine.run(QSize(16, 16)));
        auto registrar = engine.textureRegistrarForPlugin(QStringLiteral("ZendrelCallVideo"));
        Solid solid(qRgb(0, 200, 0));
        const int64_t id = registrar->registerTexture(&solid.texture);
        QVERIFY(id > 0);
        QCOMPARE(
            call(engine, QStringLiteral("showTexture"), QVariantMap{{"id", qlonglong(id)}}).kind,
            MethodResponse::Kind::Success);
        auto* view = engine.view()->findChild<QWidget*>(QStringLiteral("fake-texture"));
        QVERIFY(view);
        // The view takes the root's 16 by 16 area, so (8, 8) lies well inside it, and the single
        // texture pixel has to be stretched to reach there.
        QCOMPARE(view->grab().toImage().pixel(8, 8), qRgb(0, 200, 0));

        // Changing the pixels is followed by marking a new frame, and settle() gives the view time
        // to take it up before the next grab.
        solid.set(qRgb(200, 0, 0));
        QVERIFY(registrar->markTextureFrameAvailable(id));
        settle();
        QCOMPARE(view->grab().toImage().pixel(8, 8), qRgb(200, 0, 0));
        bool done = false;
        // The test waits for this callback before solid goes out of scope, as the registrar was
        // given a bare pointer to its texture.
        registrar->unregisterTexture(id, [&] { done = true; });
        settle();
        QVERIFY(done);
    }

    void nextFrameComesAfterTheViewWasDrawn() {
        Engine engine(EngineProject{QStringLiteral(FAKE_DATA), {}});
        QVERIFY(engine.run(QSize(50, 50)));
        int frames = 0;
        engine.addNextFrameCallback([&] { ++frames; });
        engine.forceRedraw();
        engine.forceRedraw();
        // Still 0 here, so the callback does not run inside forceRedraw(). Two requests then give
        // one call, and a third redraw leaves the count at 1.
        QCOMPARE(frames, 0);
        settle();
        QCOMPARE(frames, 1);
        engine.forceRedraw();
        settle();
        QCOMPARE(frames, 1);  // once only
    }

    void pendingRedrawDiesWithTheEngine() {
        // Declared outside the engine's scope so that a callback arriving late would still have a
        // live counter to raise, and the test would see it.
        int frames = 0;
        {
            Engine engine(EngineProject{QStringLiteral(FAKE_DATA), {}});
            QVERIFY(engine.run({}));
            engine.addNextFrameCallback([&] { ++frames; });
            engine.forceRedraw();
        }
        settle();
        QCOMPARE(frames, 0);
    }
};

ZENDREL_TEST_MAIN(TestEngine)

}  // namespace test_engine

#include "test_engine.moc"
