// Files dropped on the main window, on a real X server (a private Xvfb with
// openbox): a drag is started from another window with the mouse held down
// through XTest, carried over the main window and let go there. Only local
// files are taken; the client hears one "drop" with their paths.
#include "host_rig.h"
#include "x_display.h"

#include "shell/drop_target.h"
#include "support/test_main.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <functional>

namespace test_host_drop {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Set by runTest() before the tests run, and points at a local there; World opens its own
// connection by this display's name.
XDisplay* display = nullptr;

// Where the drags start: pressing the mouse on it starts one with its data.
class Source : public QWidget {
public:
    // Without the window manager's placing or frame the window stays where setGeometry puts it, x
    // 1000 to 1199 and y 100 to 299.
    Source() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setGeometry(1000, 100, 200, 200);
    }
    std::function<QMimeData*()> data;
    std::function<void()> started;
    Qt::DropAction result = Qt::IgnoreAction;
    bool done = false;

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        drag->setMimeData(data());
        // Must come before exec(), which blocks in an event loop of its own until the mouse is let
        // go: what started() queues is run by that loop.
        started();
        // Copy, move and link are all offered, so result shows which one the target took;
        // Qt::IgnoreAction means it took none.
        result = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
        done = true;
    }
};

// Sees the drag events that reach the main window, before the host does.
class DragWatch : public QObject {
public:
    int enters = 0;
    int leaves = 0;

protected:
    // Only counts; returning false lets the event go on to the window, so the host handles it as
    // it would without the filter.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::DragEnter) ++enters;
        if (event->type() == QEvent::DragLeave) ++leaves;
        return false;
    }
};

QMimeData* files(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls.append(QUrl::fromLocalFile(p));
    data->setUrls(urls);
    return data;
}

// The member order matters: x is opened first, as the constructor's waits use it, and closed last,
// after the source window and the rig are gone.
struct World {
    World() {
        rig = std::make_unique<HostRig>();
        rig->drainStart();
        rig->window.show();
        waitFor([&] { return x.viewable(uint32_t(rig->window.winId())); }, kXGuardMs);
        source.show();
        waitFor([&] { return x.viewable(uint32_t(source.winId())); }, kXGuardMs);
        rig->window.installEventFilter(&watch);
        // Read only after the wait for the window to be viewable, since the window manager may
        // place it elsewhere when it is mapped.
        target = rig->window.mapToGlobal(rig->window.rect().center());
    }

    // Drags data from the source over the main window; drops it there, or
    // (leaveFirst) carries it away again first and lets go outside.
    void drag(std::function<QMimeData*()> data, bool leaveFirst = false) {
        source.data = std::move(data);
        // Runs inside the mouse press, before the drag's loop has begun, so the moves are queued;
        // made at once, they would wait for a drag that has not started.
        source.started = [this, leaveFirst] {
            // Inside the drag's own loop: over the window, until it has seen
            // the drag come in.
            QMetaObject::invokeMethod(
                &source,
                [this, leaveFirst] {
                    x.movePointer(target.x() - 5, target.y());
                    x.movePointer(target.x(), target.y());
                    waitFor([&] { return watch.enters > 0; }, kXGuardMs);
                    if (leaveFirst) {
                        x.movePointer(1100, 700);
                        x.movePointer(1105, 705);
                        waitFor([&] { return watch.leaves > 0; }, kXGuardMs);
                    }
                    x.button(1, false);
                },
                Qt::QueuedConnection);
        };
        // The centre of a 200 by 200 rect is (99, 99) in Qt's whole numbers, so the press lands at
        // (1099, 199).
        const QPoint from = source.mapToGlobal(source.rect().center());
        x.movePointer(from.x(), from.y());
        x.button(1, true);
        // A failed QVERIFY returns from drag() alone, not from the test that called it, whose own
        // checks still run.
        QVERIFY(waitFor([&] { return source.done; }, kXGuardMs));
        settle();
    }

    XConnection x{display->name()};
    std::unique_ptr<HostRig> rig;
    Source source;
    DragWatch watch;
    QPoint target;
};

}  // namespace

class TestHostDrop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void droppedPaths_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("files in order")
            << QList<QUrl>{QUrl::fromLocalFile("/tmp/b.png"), QUrl::fromLocalFile("/tmp/a b.txt")}
            << QStringList{"/tmp/b.png", "/tmp/a b.txt"};
        QTest::newRow("a folder") << QList<QUrl>{QUrl::fromLocalFile("/home/ada/shots")}
                                  << QStringList{"/home/ada/shots"};
        // The web address comes first, so the row also shows that a skipped entry does not end the
        // reading.
        QTest::newRow("web addresses left out")
            << QList<QUrl>{QUrl("https://example.com/a.png"), QUrl::fromLocalFile("/tmp/c")}
            << QStringList{"/tmp/c"};
        QTest::newRow("only web addresses")
            << QList<QUrl>{QUrl("https://example.com/a.png")} << QStringList{};
        QTest::newRow("names beyond ASCII")
            << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/Ünïcode ✓.txt"))}
            << QStringList{QStringLiteral("/tmp/Ünïcode ✓.txt")};
    }
    void droppedPaths() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QStringList, paths);
        QMimeData data;
        data.setUrls(urls);
        QCOMPARE(DroppedPaths(&data), paths);
    }

    void droppedFilesReachTheClientOnce() {
        QTemporaryDir dir;
        // Only names: the two files are not created, so their paths must come through without the
        // files being there.
        const QStringList paths{dir.filePath("one.png"), dir.filePath("two words.txt"), dir.path()};
        World w;
        w.drag([&] { return files(paths); });
        QCOMPARE(w.source.result, Qt::CopyAction);
        // One event whose argument is a list of all three paths; one event per file would give
        // three entries and fail.
        QCOMPARE(w.rig->events(QStringLiteral("drop")),
                 QVariantList{QVariant(QVariantList(paths.cbegin(), paths.cend()))});
        QVERIFY(!w.rig->shell->dropTarget()->accepting());
    }

    void otherDataIsRefused_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("text") << 0;
        QTest::newRow("a picture") << 1;
        QTest::newRow("a web address") << 2;
    }
    void otherDataIsRefused() {
        QFETCH(int, kind);
        World w;
        w.drag([kind] {
            auto* data = new QMimeData;
            if (kind == 0) data->setText(QStringLiteral("hello"));
            if (kind == 1) data->setImageData(QImage(8, 8, QImage::Format_ARGB32));
            if (kind == 2) data->setUrls({QUrl("https://example.com/a.png")});
            return data;
        });
        // result also starts as Qt::IgnoreAction, so this alone would pass if the drag missed the
        // window; the count of enters below rules that out.
        QCOMPARE(w.source.result, Qt::IgnoreAction);
        QVERIFY(w.watch.enters > 0);
        QCOMPARE(w.rig->pending(), QVariantList());
    }

    void aDragThatLeavesDropsNothing() {
        World w;
        w.drag([] { return files({QStringLiteral("/tmp/x.txt")}); }, true);
        QVERIFY(!w.rig->shell->dropTarget()->accepting());
        QCOMPARE(w.rig->events(QStringLiteral("drop")), QVariantList());
        // A later drag starts afresh.
        w.watch.enters = 0;
        // done is still true from the first drag; left so, the second drag() would stop waiting
        // before its drop was made. The count of leaves may stay, as this drag does not wait for
        // one.
        w.source.done = false;
        w.drag([] { return files({QStringLiteral("/tmp/y.txt")}); });
        QCOMPARE(w.rig->events(QStringLiteral("drop")),
                 QVariantList{QVariant(QVariantList{QStringLiteral("/tmp/y.txt")})});
    }
};

int runTest(int argc, char** argv) {
    XDisplay x;
    if (!x.start() || !x.startWindowManager()) {
        std::fprintf(stderr, "no X server with a window manager for the drop tests\n");
        return 1;
    }
    display = &x;
    // Must come before QApplication, which connects to its X server as it is constructed.
    x.useInThisProcess();
    QApplication app(argc, argv);
    TestHostDrop test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_host_drop

#include "test_host_drop.moc"
