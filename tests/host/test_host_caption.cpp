// The client-drawn caption: the variable that turns it off, the hit test as
// tables, and under a private Xvfb with a window manager (openbox) a
// frameless window that the drawn caption moves, maximises and resizes, with
// real pointer input; and the flash as the window manager's urgency.
#include "host_rig.h"
#include "x_display.h"

#include "native/desktop_shell.h"
#include "shell/caption.h"
#include "shell/win32_window.h"
#include "support/test_main.h"
#include "ui/settings/desktop_frame.h"

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <climits>
#include <cstdio>
#include <functional>

namespace test_host_caption {

using namespace zendrel;
using namespace zendrel::test;

namespace {

XDisplay* display = nullptr;

// The pointer through XTest, each step taken once Qt has seen it where Qt
// can see it.
class Pointer {
public:
    explicit Pointer(XConnection& x) : _x(x) {}

    void moveTo(QPoint p) {
        _x.movePointer(p.x(), p.y());
        QGuiApplication::sync();
    }
    bool press() {
        _x.button(1, true);
        return QTest::qWaitFor(
            [] { return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); });
    }
    bool release() {
        _x.button(1, false);
        return QTest::qWaitFor([] { return QGuiApplication::mouseButtons() == Qt::NoButton; });
    }
    // While the window manager holds the pointer, Qt sees nothing.
    void releaseUnseen() { _x.button(1, false); }
    bool click(QPoint p) {
        moveTo(p);
        return press() && release();
    }

private:
    XConnection& _x;
};

// Presses at from and walks toward to, one step per turn, until taken()
// holds (the window manager took the pointer over and the server shows it
// before Qt does); past to it keeps wiggling there, so a window manager that
// starts late still gets motion. Then the rest of the way, and lets go (where
// Qt cannot see it). False when the press was not seen or nothing took over.
bool dragUntil(Pointer& pointer, QPoint from, QPoint to, const std::function<bool()>& taken) {
    constexpr int kSteps = 30;
    pointer.moveTo(from);
    if (!pointer.press()) return false;
    int at = 0;
    const bool moved = QTest::qWaitFor(
        [&] {
            ++at;
            pointer.moveTo(at <= kSteps ? from + (to - from) * at / kSteps
                                        : to + QPoint(at % 2, 0));
            return taken();
        },
        30000);
    pointer.moveTo(to);
    pointer.releaseUnseen();
    return moved;
}

// A frameless window with a caption layout of 32 pixels and a button at
// 700..750 of it, and a button below the caption.
struct CaptionWindow {
    CaptionWindow() {
        window.setWindowFlag(Qt::FramelessWindowHint, true);
        window.setWindowTitle(QStringLiteral("caption test"));
        window.setGeometry(200, 200, 800, 600);
        captionButton = new QPushButton(QStringLiteral("x"), &window);
        captionButton->setGeometry(700, 0, 50, 32);
        bodyButton = new QPushButton(QStringLiteral("body"), &window);
        bodyButton->setGeometry(100, 300, 200, 40);
        window.winId();
        caption = new ClientCaption(&window);
        caption->SetTitleBarLayout(32, {{700, 0, 750, 32}}, false);
        window.show();
    }
    // Shown, active, and a first plain click on the client area taken: what
    // Qt remembers of an earlier window manager's move ends with it.
    bool ready(Pointer& pointer) {
        return QTest::qWaitForWindowExposed(&window) && QTest::qWaitForWindowActive(&window) &&
               pointer.click(global(500, 500));
    }
    // Qt knows where the window manager put the window.
    bool settled(XConnection& x) {
        const auto id = uint32_t(window.winId());
        return QTest::qWaitFor([&] {
            return x.rootPosition(id) == window.mapToGlobal(QPoint(0, 0)) &&
                   x.sizeOf(id) == window.size();
        });
    }
    QPoint global(int x, int y) const { return window.mapToGlobal(QPoint(x, y)); }

    QWidget window;
    QPushButton* captionButton = nullptr;
    QPushButton* bodyButton = nullptr;
    ClientCaption* caption = nullptr;
};

// The program's caption end to end: the client's own title bar as the view
// of a window framed by the host's resize bands, its report carried over the
// channel to the host's caption.
struct ClientFramed {
    ClientFramed() {
        window.setWindowFlag(Qt::FramelessWindowHint, true);
        window.setGeometry(200, 200, 800, 600);
        window.winId();
        caption = new ClientCaption(&window);
        HostShellSetup setup;
        setup.clock = &clock;
        setup.caption = caption;
        host = std::make_unique<HostShell>(pair.host(), &window, nullptr, std::move(setup));
        client = std::make_unique<WindowsShell>(pair.client());
        auto* view = new QWidget;
        auto* column = new QVBoxLayout(view);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        bar = new TitleBar(client.get(), QStringLiteral("caption test"), view);
        column->addWidget(bar);
        column->addStretch(1);
        window.AttachContent(view);
        window.show();
    }
    ~ClientFramed() {
        window.hide();
        host.reset();
        client.reset();
        settle();
    }
    // The host holds the bar's last report, whatever it measured from.
    bool reported() {
        return QTest::qWaitFor([&] {
            // "height left,top,right,bottom width"
            const QStringList parts = bar->lastReport().split(QRegularExpression("[ ,]"));
            if (parts.size() != 6 || caption->layout().buttons.size() != 1) return false;
            const int width = parts[5].toInt();
            const CaptionRect sent{width - parts[1].toInt(), parts[2].toInt(),
                                   width - parts[3].toInt(), parts[4].toInt()};
            return caption->layout().fromRight && caption->layout().buttons.first() == sent &&
                   caption->layout().height == parts[0].toInt();
        });
    }

    MessengerPair pair;
    TestClock clock;
    Win32Window window;
    ClientCaption* caption = nullptr;
    std::unique_ptr<HostShell> host;
    std::unique_ptr<WindowsShell> client;
    TitleBar* bar = nullptr;
};

}  // namespace

class TestHostCaption : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void variable_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("custom");
        QTest::newRow("unset") << QVariant() << true;
        QTest::newRow("1: the window manager's caption") << QVariant(QByteArray("1")) << false;
        QTest::newRow("true") << QVariant(QByteArray("true")) << true;
        QTest::newRow("0") << QVariant(QByteArray("0")) << true;
        QTest::newRow("blank before") << QVariant(QByteArray(" 1")) << true;
        QTest::newRow("blank after") << QVariant(QByteArray("1 ")) << true;
        QTest::newRow("empty") << QVariant(QByteArray("")) << true;
        QTest::newRow("8 characters") << QVariant(QByteArray("11111111")) << true;
    }
    void variable() {
        QFETCH(QVariant, value);
        QFETCH(bool, custom);
        const std::optional<QByteArray> given =
            value.isValid() ? std::optional<QByteArray>(value.toByteArray()) : std::nullopt;
        QCOMPARE(CustomTitleBarFor(given), custom);
    }

    void hitTest_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<QList<CaptionRect>>("buttons");
        QTest::addColumn<bool>("fromRight");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<HitCode>("code");
        const QList<CaptionRect> none;
        const QList<CaptionRect> close{{138, 0, 0, 32}};
        const QList<CaptionRect> left{{10, 4, 40, 28}};
        // Before any layout: client everywhere but the band along the top.
        QTest::newRow("no layout")
            << 0 << none << false << QPoint(400, 10) << 800 << false << 96 << HitClient;
        QTest::newRow("no layout, band")
            << 0 << none << false << QPoint(400, 4) << 800 << false << 96 << HitTop;
        QTest::newRow("top-left corner")
            << 32 << none << false << QPoint(15, 0) << 800 << false << 96 << HitTopLeft;
        QTest::newRow("top, just past the corner")
            << 32 << none << false << QPoint(16, 0) << 800 << false << 96 << HitTop;
        QTest::newRow("top-right corner")
            << 32 << none << false << QPoint(784, 2) << 800 << false << 96 << HitTopRight;
        QTest::newRow("just below the band")
            << 32 << none << false << QPoint(400, 5) << 800 << false << 96 << HitCaption;
        QTest::newRow("caption") << 32 << none << false << QPoint(400, 31) << 800 << false << 96
                                 << HitCaption;
        QTest::newRow("below the caption")
            << 32 << none << false << QPoint(400, 32) << 800 << false << 96 << HitClient;
        QTest::newRow("maximised: no band, origin is caption")
            << 32 << none << false << QPoint(0, 0) << 800 << true << 96 << HitCaption;
        QTest::newRow("144 dpi: band of 8")
            << 32 << none << false << QPoint(400, 7) << 800 << false << 144 << HitTop;
        QTest::newRow("144 dpi: below the band")
            << 32 << none << false << QPoint(400, 8) << 800 << false << 144 << HitCaption;
        QTest::newRow("144 dpi: corner of 24")
            << 32 << none << false << QPoint(23, 1) << 800 << false << 144 << HitTopLeft;
        QTest::newRow("144 dpi: past the corner")
            << 32 << none << false << QPoint(24, 1) << 800 << false << 144 << HitTop;
        QTest::newRow("dpi read as 0 is 96")
            << 32 << none << false << QPoint(400, 4) << 800 << false << 0 << HitTop;
        QTest::newRow("button from the left")
            << 32 << left << false << QPoint(10, 10) << 800 << false << 96 << HitClient;
        QTest::newRow("right edge is outside")
            << 32 << left << false << QPoint(40, 10) << 800 << false << 96 << HitCaption;
        QTest::newRow("bottom edge is outside")
            << 32 << left << false << QPoint(20, 28) << 800 << false << 96 << HitCaption;
        QTest::newRow("from the right, 800 wide")
            << 32 << close << true << QPoint(662, 10) << 800 << false << 96 << HitClient;
        QTest::newRow("from the right, left of it")
            << 32 << close << true << QPoint(661, 10) << 800 << false << 96 << HitCaption;
        QTest::newRow("from the right, 1200 wide")
            << 32 << close << true << QPoint(1199, 10) << 1200 << false << 96 << HitClient;
        QTest::newRow("from the right, where it was at 800")
            << 32 << close << true << QPoint(700, 10) << 1200 << false << 96 << HitCaption;
        // Values far outside the window cannot wrap into it.
        QTest::newRow("extreme rectangle")
            << 32 << QList<CaptionRect>{{INT_MIN, 0, INT_MAX, 32}} << true << QPoint(400, 10) << 800
            << false << 96 << HitCaption;
    }
    void hitTest() {
        QFETCH(int, height);
        QFETCH(QList<CaptionRect>, buttons);
        QFETCH(bool, fromRight);
        QFETCH(QPoint, point);
        QFETCH(int, width);
        QFETCH(bool, maximized);
        QFETCH(int, dpi);
        QFETCH(HitCode, code);
        const TitleBarLayout layout{height, buttons, fromRight};
        QCOMPARE(TitleBarHitTest(layout, point, width, maximized, dpi), code);
    }

    void frameBands_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<HitCode>("code");
        QTest::newRow("inside") << QPoint(400, 300) << false << HitClient;
        QTest::newRow("left") << QPoint(4, 300) << false << HitLeft;
        QTest::newRow("right") << QPoint(795, 300) << false << HitRight;
        QTest::newRow("bottom") << QPoint(400, 595) << false << HitBottom;
        QTest::newRow("bottom-left") << QPoint(15, 599) << false << HitBottomLeft;
        QTest::newRow("bottom-right") << QPoint(784, 599) << false << HitBottomRight;
        QTest::newRow("maximised: none") << QPoint(4, 300) << true << HitClient;
    }
    void frameBands() {
        QFETCH(QPoint, point);
        QFETCH(bool, maximized);
        QFETCH(HitCode, code);
        QCOMPARE(FrameHitTest(point, QSize(800, 600), maximized, 96), code);
    }

    // ---------------------------------------------------------------- X11

    void dragOnTheCaptionMovesTheWindow() {
        CaptionWindow w;
        XConnection x(display->name());
        QVERIFY(x.ok());
        Pointer pointer(x);
        QVERIFY(w.ready(pointer));
        const QPoint start = w.window.pos();
        const QPoint grip = w.global(300, 15);
        const auto window = uint32_t(w.window.winId());
        const QPoint serverStart = x.rootPosition(window);
        QVERIFY(dragUntil(pointer, grip, grip + QPoint(150, 90),
                          [&] { return x.rootPosition(window).x() > serverStart.x(); }));
        QTRY_VERIFY(w.window.pos().x() > start.x() + 100);
        QVERIFY(w.window.pos().y() > start.y() + 50);
        QVERIFY(w.settled(x));
        QCOMPARE(w.captionButton->isDown(), false);
    }

    void buttonsOnTheCaptionAndBelowItStayClickable() {
        CaptionWindow w;
        XConnection x(display->name());
        Pointer pointer(x);
        QVERIFY(w.ready(pointer));
        const QPoint start = w.window.pos();
        int captionClicks = 0;
        int bodyClicks = 0;
        connect(w.captionButton, &QPushButton::clicked, this, [&] { ++captionClicks; });
        connect(w.bodyButton, &QPushButton::clicked, this, [&] { ++bodyClicks; });
        QVERIFY(pointer.click(w.global(720, 15)));
        QTRY_COMPARE(captionClicks, 1);
        QVERIFY(pointer.click(w.global(150, 320)));
        QTRY_COMPARE(bodyClicks, 1);
        QCOMPARE(w.window.pos(), start);
    }

    void doubleClickMaximisesAndRestores() {
        CaptionWindow w;
        XConnection x(display->name());
        Pointer pointer(x);
        QVERIFY(w.ready(pointer));
        const auto doubleClick = [&](QPoint p) { return pointer.click(p) && pointer.click(p); };
        QVERIFY(doubleClick(w.global(300, 15)));
        QTRY_VERIFY(w.window.isMaximized());
        // The state comes before the new size; click where the caption is then.
        QTRY_VERIFY(w.window.width() > 800);
        QVERIFY(w.settled(x));
        // Maximised, the caption runs along the screen's top; a little apart
        // from the last click, so that click and the next make no pair.
        QVERIFY(doubleClick(w.global(330, 15)));
        QTRY_VERIFY(!w.window.isMaximized());
    }

    void theBandsResizeTheWindow() {
        CaptionWindow w;
        XConnection x(display->name());
        Pointer pointer(x);
        QVERIFY(w.ready(pointer));
        const QSize start = w.window.size();
        const QPoint corner = w.global(797, 597);
        const auto window = uint32_t(w.window.winId());
        QVERIFY(dragUntil(pointer, corner, corner + QPoint(120, 80),
                          [&] { return x.sizeOf(window).width() > start.width(); }));
        QTRY_VERIFY(w.window.width() > start.width() + 60);
        QVERIFY(w.window.height() > start.height() + 40);
        QVERIFY(w.settled(x));
    }

    // The resize bands are the window's own edge: the contents lie inside
    // them (and fill the window when maximised), the pointer over a band
    // shows its resize cursor, and a press just inside reaches the contents.
    void theBandsLieOutsideTheContents_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("shape");
        QTest::newRow("left") << QPoint(2, 300) << int(Qt::SizeHorCursor);
        QTest::newRow("right") << QPoint(797, 300) << int(Qt::SizeHorCursor);
        QTest::newRow("top") << QPoint(400, 2) << int(Qt::SizeVerCursor);
        QTest::newRow("bottom") << QPoint(400, 597) << int(Qt::SizeVerCursor);
        QTest::newRow("top left") << QPoint(3, 2) << int(Qt::SizeFDiagCursor);
        QTest::newRow("bottom right") << QPoint(797, 597) << int(Qt::SizeFDiagCursor);
        QTest::newRow("top right") << QPoint(797, 2) << int(Qt::SizeBDiagCursor);
        QTest::newRow("bottom left") << QPoint(3, 597) << int(Qt::SizeBDiagCursor);
        QTest::newRow("caption") << QPoint(300, 15) << int(Qt::ArrowCursor);
        QTest::newRow("contents by the edge") << QPoint(794, 300) << int(Qt::ArrowCursor);
    }
    void theBandsLieOutsideTheContents() {
        QFETCH(QPoint, point);
        QFETCH(int, shape);
        Win32Window window;
        window.setWindowFlag(Qt::FramelessWindowHint, true);
        window.setGeometry(200, 200, 800, 600);
        window.winId();
        auto* caption = new ClientCaption(&window);
        caption->SetTitleBarLayout(32, {}, false);
        auto* contents = new QPushButton(QStringLiteral("contents"));
        int presses = 0;
        connect(contents, &QPushButton::pressed, this, [&] { ++presses; });
        window.AttachContent(contents);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(contents->geometry(), QRect(5, 5, 790, 590));
        // The caption's layout counts from the contents' corner.
        QCOMPARE(caption->HitTest(QPointF(300, 15)), HitCaption);
        QCOMPARE(caption->HitTest(QPointF(300, 40)), HitClient);

        XConnection x(display->name());
        Pointer pointer(x);
        const QPoint global = window.mapToGlobal(point);
        // From the middle, so the pointer moves onto the point within the window.
        pointer.moveTo(window.mapToGlobal(QPoint(400, 300)));
        QTRY_COMPARE(int(window.cursor().shape()), int(Qt::ArrowCursor));
        pointer.moveTo(global);
        QTRY_COMPARE(int(window.cursor().shape()), shape);
        if (shape == Qt::ArrowCursor && point.y() > 32) {
            const QSize size = window.size();
            QVERIFY(pointer.press() && pointer.release());
            QTRY_COMPARE(presses, 1);
            QCOMPARE(window.size(), size);
        }
        pointer.moveTo(window.mapToGlobal(QPoint(400, 300)));
        QTRY_COMPARE(int(window.cursor().shape()), int(Qt::ArrowCursor));

        window.showMaximized();
        QTRY_VERIFY(window.isMaximized());
        QTRY_COMPARE(contents->geometry(), window.rect());
    }

    // Every pixel of the client's buttons is the client's: a press on the
    // last ones reaches the button, framed or maximised.
    void lastPixelsOfTheClientsButtons_data() {
        QTest::addColumn<bool>("maximized");
        QTest::newRow("framed") << false;
        QTest::newRow("maximised") << true;
    }
    void lastPixelsOfTheClientsButtons() {
        QFETCH(bool, maximized);
        ClientFramed w;
        XConnection x(display->name());
        Pointer pointer(x);
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        if (maximized) {
            w.window.showMaximized();
            QTRY_VERIFY(w.window.isMaximized());
            QTRY_VERIFY(w.window.width() > 800);
        }
        QTRY_COMPARE(w.window.contentsMargins().left(), maximized ? 0 : 5);
        QVERIFY(w.reported());
        const QSize size = w.window.size();
        for (const char* key : {"window-minimize", "window-maximize", "window-close"}) {
            auto* button = w.bar->findChild<_CaptionButton*>(QLatin1String(key));
            QVERIFY(button);
            const QPoint corners[] = {QPoint(button->width() - 1, button->height() - 1),
                                      QPoint(button->width() - 1, 0),
                                      QPoint(0, button->height() - 1)};
            for (const QPoint corner : corners) {
                pointer.moveTo(button->mapToGlobal(corner));
                QVERIFY(pointer.press());
                QTRY_VERIFY2(button->pressed(), key);
                // Let go away from it: a cancelled press does nothing.
                pointer.moveTo(w.window.mapToGlobal(QPoint(400, 300)));
                QVERIFY(pointer.release());
                QTRY_VERIFY(!button->pressed());
            }
        }
        QCOMPARE(w.window.isMaximized(), maximized);
        QCOMPARE(w.window.size(), size);
    }

    void flashAsksForAttentionOnlyFromBehind() {
        HostRig rig;
        rig.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&rig.window));
        XConnection x(display->name());
        const uint32_t attention = x.intern("_NET_WM_STATE_DEMANDS_ATTENTION");
        const auto demands = [&] {
            const auto atoms = x.atoms(uint32_t(rig.window.winId()), "_NET_WM_STATE");
            return std::find(atoms.begin(), atoms.end(), attention) != atoms.end();
        };
        // In front: nothing.
        rig.call(QStringLiteral("flash"));
        QGuiApplication::sync();
        QVERIFY(!demands());

        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.setGeometry(900, 500, 200, 200);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_VERIFY(!rig.window.isActiveWindow());
        // The window manager turns down attention for the window it still
        // counts as active, which under load it may a moment after Qt has moved on.
        const auto wmActive = [&] {
            const std::vector<uint32_t> ids = x.atoms(x.root(), "_NET_ACTIVE_WINDOW");
            return ids.empty() ? 0u : ids.front();
        };
        QTRY_COMPARE(wmActive(), uint32_t(other.winId()));
        rig.call(QStringLiteral("flash"));
        QTRY_VERIFY(demands());
        // Coming to the front ends it.
        rig.call(QStringLiteral("showWindow"));
        QTRY_VERIFY(rig.window.isActiveWindow());
        QTRY_VERIFY(!demands());
    }
};

int runTest(int argc, char** argv) {
    XDisplay x;
    if (!x.start() || !x.startWindowManager()) {
        std::fprintf(stderr, "no X server with a window manager for the caption's tests\n");
        return 1;
    }
    display = &x;
    x.useInThisProcess();
    QApplication app(argc, argv);
    // Generous, for a loaded machine; pairs of clicks are kept apart by place.
    QApplication::setDoubleClickInterval(3000);
    TestHostCaption test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_host_caption

#include "test_host_caption.moc"
