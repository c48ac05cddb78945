// The client's root view as the program runs it: a child of the host's own
// top-level window, torn down by the engine (the view first, then the
// textures it shows) while the host's window lives on. Sheets, dialogs and
// popovers opened in the client belong to the view, not to that window.
#include "api/backend.h"
#include "desktop/desktop_scope.h"
#include "desktop/desktop_state.h"
#include "engine/texture_registrar.h"
#include "engine/texture_view.h"
#include "shell/win32_window.h"
#include "state/app_state.h"
#include "support/await.h"
#include "support/memory_store.h"
#include "support/screens.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "ui/common/pages.h"
#include "ui/common/popover.h"
#include "ui/drain.h"
#include "ui/home/root.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

namespace test_ui_hosted {

using namespace zendrel;
using namespace zendrel::test;

namespace {

enum class Kind { sheet, dialog, popover };

// The host's window and the engine's part in it: the client's view attached
// as the host attaches it, and the table of the textures the view shows.
struct Hosted {
    Win32Window host;
    std::unique_ptr<TextureTable> textures = std::make_unique<TextureTable>();
    QPointer<ZendrelApp> app;
    TestClock* clock = nullptr;
    AppState* state = nullptr;
    DesktopState* desktop = nullptr;

    Hosted() {
        // The client's objects belong to its view, as the client's entry makes them.
        ClientParts parts;
        auto owned = std::make_unique<TestClock>();
        clock = owned.get();
        parts.clock = std::move(owned);
        // Nothing listens here: no request of these tests may reach a service.
        parts.backend = std::make_unique<RealBackend>(
            std::make_unique<MemoryStore>(), *clock,
            BackendConfig{"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"});
        parts.state = std::make_unique<AppState>(*parts.backend, nullptr, *clock);
        parts.desktop = std::make_unique<DesktopState>(*parts.state, nullptr);
        state = parts.state.get();
        desktop = parts.desktop.get();
        auto* view = new ZendrelApp(std::move(parts));
        app = view;
        host.Open(ZendrelApp::title, QPoint(0, 0), QSize(1000, 700));
        host.AttachContent(view);
        host.Present();
    }
    ~Hosted() { engineTeardown(); }

    // As the engine goes: the view first, while the textures it shows live.
    void engineTeardown() {
        delete app.data();
        textures.reset();
    }
    QWidget* page() const { return app->root()->page(); }
};

// Opens content in an overlay of that kind from context; the answer comes as a task.
QCoro::Task<QVariant> open(Kind kind, QWidget* context, QWidget* content) {
    switch (kind) {
        case Kind::sheet:
            co_return co_await showSheet(context, content);
        case Kind::dialog:
            co_return co_await showDialog(context, content, QStringLiteral("Close"));
        case Kind::popover:
            co_return co_await showPopover(
                context, anchorOf(context), [content](QWidget*) { return content; },
                QStringLiteral("Close profile"), 300);
    }
    co_return QVariant();
}

// A green frame, always the same.
class SolidTexture {
public:
    SolidTexture() : _pixels(16 * 16 * 4, 0) {
        for (size_t i = 0; i < _pixels.size(); i += 4) {
            _pixels[i + 1] = 0xC0;
            _pixels[i + 3] = 0xFF;
        }
        _buffer.buffer = _pixels.data();
        _buffer.width = 16;
        _buffer.height = 16;
    }
    PixelBufferTexture texture{[this](size_t, size_t) { return &_buffer; }};

private:
    std::vector<uint8_t> _pixels;
    PixelBuffer _buffer;
};

// What overlay content last read of the state on its way out.
Phase seenOnTheWayOut = Phase::starting;

// Overlay content as a call preview would be: it reads the application state
// when it paints and when it goes, and shows a texture.
class StatePreview : public QWidget {
public:
    StatePreview(AppState& state, TextureAccess& textures, int64_t texture) : _state(state) {
        setMinimumSize(280, 160);
        auto* box = new QVBoxLayout(this);
        box->addWidget(new TextureView(textures, texture));
    }
    ~StatePreview() override { seenOnTheWayOut = _state.phase; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawText(rect(), _state.error.value_or(QStringLiteral("no error")));
    }

private:
    AppState& _state;
};

}  // namespace

class TestUiHosted : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS));
        zendrelTheme().apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }

    void anOverlayReachesTheClientsToastHostAndScopes_data() {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("sheet") << Kind::sheet;
        QTest::newRow("dialog") << Kind::dialog;
        QTest::newRow("popover") << Kind::popover;
    }
    void anOverlayReachesTheClientsToastHostAndScopes() {
        QFETCH(Kind, kind);
        Hosted h;
        QVERIFY(QTest::qWaitForWindowExposed(&h.host));
        QCOMPARE(h.app->parentWidget(), &h.host);
        auto* content = new QLabel(QStringLiteral("Report to moderators"));
        content->setMinimumSize(280, 120);
        auto answer = open(kind, h.page(), content);

        const auto handle = _toast(content, QStringLiteral("Report sent"));
        QVERIFY(handle);
        auto* toasts = h.app->findChild<ToastHost*>();
        QCOMPARE(handle->host.data(), toasts);
        QCOMPARE(toasts->currentText(), QStringLiteral("Report sent"));
        // On top of the overlay's barrier, where it is seen.
        auto* bar = toasts->findChild<QLabel*>(QStringLiteral("toast"));
        const QImage shot = h.host.grab().toImage();
        const QPoint inBar = bar->mapTo(&h.host, QPoint(6, bar->height() / 2));
        QCOMPARE(shot.pixelColor(inBar).rgb(), QColor::fromRgba(palette::text).rgb());
        if (kind == Kind::sheet) {
            QVERIFY(shot.save(test::screenFile(QStringLiteral(ZENDREL_TEST_OUT),
                                               QStringLiteral("hosted_sheet_toast"))));
        }

        auto* route = OverlayRoute::holding(content);
        QVERIFY(route);
        QVERIFY(h.app->isAncestorOf(route));
        QCOMPARE(OverlayRoute::topOf(h.page()), route);
        QCOMPARE(&AppScope::read(content), h.state);
        QCOMPARE(DesktopScope::maybeOf(content), h.desktop);
        QCOMPARE(PageNavigator::of(content), h.app->navigator());

        QVERIFY(OverlayRoute::closeFrom(content, QStringLiteral("sent")));
        QCOMPARE(await(answer).toString(), QStringLiteral("sent"));
        QVERIFY(!OverlayRoute::topOf(h.page()));
        h.clock->advance(ToastHost::displayMs);
        QCOMPARE(toasts->currentText(), QString());
    }

    void theEngineTearsTheViewDownWithAnOverlayOpen_data() {
        anOverlayReachesTheClientsToastHostAndScopes_data();
    }
    void theEngineTearsTheViewDownWithAnOverlayOpen() {
        QFETCH(Kind, kind);
        SolidTexture source;  // outlives the engine's table, as a registered texture must
        Hosted h;
        QVERIFY(QTest::qWaitForWindowExposed(&h.host));
        const int64_t texture = h.textures->registerTexture(&source.texture);
        seenOnTheWayOut = Phase::offline;
        auto* content = new StatePreview(*h.state, *h.textures, texture);
        QPointer<QWidget> preview(content);
        auto answer = open(kind, h.page(), content);
        h.textures->markTextureFrameAvailable(texture);
        drainUi(h.clock);
        QVERIFY(preview->isVisible());

        h.engineTeardown();
        // The overlay went with the view, before the state and the textures.
        QVERIFY(!preview);
        QCOMPARE(seenOnTheWayOut, Phase::starting);
        QVERIFY(h.host.findChildren<OverlayRoute*>().isEmpty());
        QVERIFY(h.host.findChildren<QWidget*>().isEmpty());
        // The host's window paints and resizes on, with nothing of the client left.
        h.host.grab();
        h.host.resize(800, 600);
        drainUi();
        // Whoever waited is told the overlay closed with no value.
        QVERIFY(!await(answer).isValid());
    }
};

ZENDREL_TEST_MAIN(TestUiHosted)

}  // namespace test_ui_hosted

#include "test_ui_hosted.moc"
