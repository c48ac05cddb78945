/*
 * Drives page navigation, overlays, state-driven screens and keyed lists on real widgets, within
 * one Qt test class. Each test builds its own window, so nothing carries over to the next. A push,
 * sheet or dialog hands back an Answer; a test mostly wraps it in a task, closes the route and
 * then reads the result, where an invalid QVariant stands for closing with no value. Effects that
 * come later are waited for by draining the UI or by the QTRY macros before counts are compared.
 */
#include "data/errors.h"
#include "support/await.h"
#include "support/test_main.h"
#include "ui/drain.h"
#include "ui/kit/frame.h"
#include "ui/kit/keyed_list.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/state_screen.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace test_kit_navigation {

using namespace zendrel;

namespace {

// Turns an Answer into a task that test::await can run to its end and that can be asked whether it
// is ready. The parameter is taken by value, so the suspended coroutine holds its own Answer and
// needs nothing from the caller.
QCoro::Task<QVariant> awaitAnswer(Answer a) {
    co_return co_await a;
}

// Content that counts how often its route said it is on screen.
class ToldWhenShown : public QLabel, public RouteShownListener {
public:
    // Counts calls instead of setting a flag, so a route that tells its content twice is caught as
    // well as one that never does.
    int told = 0;
    void routeShown() override { ++told; }
};

// A page that refuses a polite pop while it holds unsaved input.
class GuardedPage : public QWidget, public PageGuard {
public:
    // Starts out true, so a fresh page refuses until a test clears it.
    bool dirty = true;
    // The tests expect maybePop to ask this, while pop and popUntilPage go ahead without asking.
    bool allowPop() override { return !dirty; }
};

// The state behind RowsScreen. Writing rows tells nobody: a test emits changed itself, which lets
// it set the rows once and signal twice.
class Model : public QObject {
    Q_OBJECT
public:
    // Each entry is a key and a text split by a colon: "b:Bob" has the key b and shows Bob.
    QStringList rows;
Q_SIGNALS:
    // A StateScreen needs this signal on its state; aStateWithoutChangedSignalIsRefused passes an
    // object that lacks it.
    void changed();
};

// Shows the model's rows as line edits, one per key. All of its content is made or refreshed in
// rebuild, so the tests can compare the number of rebuilds with the number of widgets made.
class RowsScreen : public StateScreen {
public:
    // The model goes to the base class as the state to watch, and is kept here under its own type
    // so that rebuild can read the rows.
    explicit RowsScreen(Model* m)
        : StateScreen(m), model(m), list(new KeyedList(Qt::Vertical, this)) {
        (new QVBoxLayout(this))->addWidget(list);
    }
    Model* model;
    KeyedList* list;
    // Goes up only when a row gets a new widget, so a reused row leaves it alone: three first rows
    // give 3, and one new key later gives 4.
    int made = 0;

protected:
    // Hands sync the rows and three functions: one reads a row's key, one makes the widget for a
    // new key, and one refreshes the widget of a key already there.
    void rebuild() override {
        list->sync(
            model->rows, [](const QString& r) { return r.section(':', 0, 0); },
            [this](const QString& r) {
                ++made;
                // Takes everything after the first colon, so a text may hold colons of its own:
                // "a:1:2" shows 1:2.
                auto* e = new QLineEdit(r.section(':', 1));
                e->setObjectName(r.section(':', 0, 0));
                return e;
            },
            [](QWidget* w, const QString& r) {
                // The cast holds because the function above makes nothing but QLineEdit. Writing
                // into the same widget is what lets a focused row survive a new text.
                static_cast<QLineEdit*>(w)->setText(r.section(':', 1));
            });
    }
};

}  // namespace

// Each private slot is a test, and a slot ending in _data fills the table for the one named
// without it. As Q_OBJECT stands in a .cpp here, the moc output has to be included at the end.
class TestKitNavigation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pushAnswersWhatThePageIsPoppedWith() {
        QWidget window;
        // The page given here is the first route, so depth starts at 1 and a single push makes it
        // 2.
        auto* nav = new PageNavigator(new QWidget, {QStringLiteral("home")}, &window);
        window.show();
        // Set up before the push, so it records true when there is something to pop and false when
        // only the first route is left.
        QSignalSpy canPop(nav, &PageNavigator::canPopChanged);

        auto* page = new QWidget;
        // The task starts at once and is already waiting when pop delivers the value.
        auto answer = awaitAnswer(nav->push(page, {QStringLiteral("lfg")}));
        QCOMPARE(nav->depth(), 2);
        QCOMPARE(nav->currentPage(), page);
        QCOMPARE(nav->currentName(), QStringLiteral("lfg"));
        QVERIFY(page->isVisible());

        QVERIFY(nav->pop(42));
        QCOMPARE(test::await(answer).toInt(), 42);
        QCOMPARE(nav->depth(), 1);
        QVERIFY(!nav->pop());  // the first route stays
        // Two signals for one push and two pops: the refused second pop changes nothing and so
        // must not signal.
        QCOMPARE(canPop.size(), 2);
        QCOMPARE(canPop.at(0).at(0).toBool(), true);
        QCOMPARE(canPop.at(1).at(0).toBool(), false);
    }

    // Closes routes in bulk, first down to a named one and then down to the first, and checks that
    // each closed route ends its own answer without a value.
    void poppingWithoutValueAnswersNone() {
        QWidget window;
        auto* nav = new PageNavigator(new QWidget, {}, &window);
        auto first = awaitAnswer(nav->push(new QWidget, {QStringLiteral("a")}));
        auto second = awaitAnswer(nav->push(new QWidget, {QStringLiteral("chat")}));
        auto third = awaitAnswer(nav->push(new QWidget, {QStringLiteral("b")}));

        // The named route itself stays. Of a, chat and b only b closes, so first and second are
        // still waiting after this.
        nav->popUntilNamed(QStringLiteral("chat"));
        // The leading entry is the first route, which was made without a name.
        QCOMPARE(nav->routeNames(), (QStringList{QString(), "a", "chat"}));
        QVERIFY(!test::await(third).isValid());

        // Closes chat and a in one call; both waiting tasks have to end, not just that of the top
        // route.
        nav->popUntilFirst();
        QCOMPARE(nav->depth(), 1);
        QVERIFY(!test::await(first).isValid());
        QVERIFY(!test::await(second).isValid());
    }

    void poppingUntilAPageKeepsItAndWhatIsBelow() {
        QWidget window;
        auto* first = new QWidget;
        auto* nav = new PageNavigator(first, {}, &window);
        auto* kept = new QWidget;
        auto keptAnswer = awaitAnswer(nav->push(kept, {QStringLiteral("chat")}));
        // Its dirty flag is still true, and it lies between kept and the top, so the pop has to
        // get past a page that would refuse a polite one.
        auto above = awaitAnswer(nav->push(new GuardedPage, {QStringLiteral("pins")}));
        auto top = awaitAnswer(nav->push(new QWidget, {QStringLiteral("call")}));
        // Made after the three pushes so as not to count them. Closing two routes at once then has
        // to give one signal, not two.
        QSignalSpy changed(nav, &PageNavigator::routesChanged);

        nav->popUntilPage(kept);
        QCOMPARE(nav->routeNames(), (QStringList{QString(), "chat"}));
        QCOMPARE(nav->currentPage(), kept);
        QCOMPARE(changed.size(), 1);
        // A guarded page is not asked, as with the other pops to a place.
        QVERIFY(!test::await(above).isValid());
        QVERIFY(!test::await(top).isValid());
        // kept is still open, so its answer has to be pending while the two above it have ended.
        QVERIFY(!keptAnswer.isReady());

        // Already on top, or not in the stack: nothing happens.
        QWidget stranger;
        nav->popUntilPage(kept);
        nav->popUntilPage(&stranger);
        // Null is treated like any page that is not in the stack.
        nav->popUntilPage(nullptr);
        QCOMPARE(nav->depth(), 2);
        QCOMPARE(changed.size(), 1);
        // first lies under all pushed routes, so this closes kept, and its answer ends at last.
        nav->popUntilPage(first);
        QCOMPARE(nav->depth(), 1);
        QVERIFY(!test::await(keptAnswer).isValid());
    }

    void aGuardedPageRefusesOnlyThePolitePop() {
        QWidget window;
        auto* nav = new PageNavigator(new QWidget, {}, &window);
        auto* page = new GuardedPage;
        nav->push(page);
        QVERIFY(!nav->maybePop());
        QCOMPARE(nav->depth(), 2);
        page->dirty = false;
        QVERIFY(nav->maybePop());
        QCOMPARE(nav->depth(), 1);

        // A new page is dirty again, so maybePop would refuse here and only the forced pop gets
        // through.
        nav->push(new GuardedPage);
        QVERIFY(nav->pop());  // a forced pop does not ask
    }

    void focusReturnsToWhereItWasWhenThePageAboveCloses() {
        QWidget window;
        auto* first = new QWidget;
        auto* edit = new QLineEdit(first);
        auto* nav = new PageNavigator(first, {}, &window);
        window.resize(300, 200);
        window.show();
        window.activateWindow();
        // QApplication::focusWidget gives null while no window of the application is active, so
        // the checks below need an active one.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        QCOMPARE(QApplication::focusWidget(), edit);

        // The pushed page can take focus itself, so it competes with edit for it.
        auto* page = new QLineEdit;
        nav->push(page);
        // Covering the first page hides it, and Qt takes focus from a hidden widget. The pop
        // therefore has to put focus back on edit itself, not just show the page again.
        QVERIFY(!edit->isVisible());
        nav->pop();
        QCOMPARE(QApplication::focusWidget(), edit);
    }

    void removingARouteBelowTheTopKeepsTheTop() {
        QWidget window;
        auto* nav = new PageNavigator(new QWidget, {}, &window);
        auto* ring = new QWidget;
        auto ringAnswer = awaitAnswer(nav->push(ring, {QStringLiteral("ring")}));
        auto* top = new QWidget;
        nav->push(top);
        // Closes a route that is covered by another. Its answer gets the given value, while top
        // stays the current page.
        QVERIFY(nav->removeRoute(ring, QStringLiteral("ended")));
        QCOMPARE(nav->currentPage(), top);
        QVERIFY(!nav->hasRoute(QStringLiteral("ring")));
        QCOMPARE(test::await(ringAnswer).toString(), QStringLiteral("ended"));
    }

    void aNavigatorThatGoesAwayAnswersItsOpenRoutes() {
        auto* window = new QWidget;
        auto* nav = new PageNavigator(new QWidget, {}, window);
        // Lives outside the window, so it can still be asked after the window is deleted whether
        // it has let go of its navigator.
        NavigatorKey key(QStringLiteral("k"));
        auto* keyed = new PageNavigator(new QWidget, {}, window, &key);
        QCOMPARE(key.navigator(), keyed);
        auto answer = awaitAnswer(nav->push(new QWidget));
        // Deletes both navigators as children of the window. The open route's answer must still
        // end, or a coroutine awaiting it would stay suspended.
        delete window;
        QVERIFY(!test::await(answer).isValid());
        QCOMPARE(key.navigator(), nullptr);
    }

    void insideASheetTheNearestNavigatorIsTheRoot() {
        QWidget window;
        auto* root = new PageNavigator(new QWidget, {}, &window);
        auto* home = new QWidget;
        // Nests the navigators: inner sits on home, and home is about to become a page of root.
        auto* inner = new PageNavigator(new QWidget, {}, home);
        root->push(home);
        window.resize(400, 300);
        window.show();

        // Looking up from this widget, the nearest navigator is inner and the outermost is root,
        // so of and rootOf have to differ.
        auto* child = new QWidget(inner->currentPage());
        QCOMPARE(PageNavigator::of(child), inner);
        QCOMPARE(PageNavigator::rootOf(child), root);
        QVERIFY(PageNavigator::isCurrent(child));

        auto* content = new QLineEdit;
        // Opened from a widget under inner, yet the sheet belongs to root, which is why the
        // nearest navigator of its content is root.
        auto answer = awaitAnswer(showSheet(child, content));
        QCOMPARE(PageNavigator::of(content), root);
        // A sheet above: the page below is no longer the current route.
        QVERIFY(!PageNavigator::isCurrent(child));
        QVERIFY(PageNavigator::isCurrent(content));

        // Finds the route from the content it holds and hands the value to the answer. With the
        // sheet gone, child is on the current route again.
        QVERIFY(OverlayRoute::closeFrom(content, QStringLiteral("Report")));
        QCOMPARE(test::await(answer).toString(), QStringLiteral("Report"));
        QVERIFY(PageNavigator::isCurrent(child));
    }

    // The host's window holds the client's view beside parts of its own:
    // overlays opened in the view cover its layer and go when it goes.
    void overlaysOpenOnTheLayerNotOnTheWindowAroundIt() {
        QWidget window;
        auto* hostPart = new QWidget(&window);
        hostPart->setGeometry(0, 0, 600, 40);
        auto* root = new PageNavigator(new QWidget);
        auto* layer = new OverlayLayer(root, &window);
        // Starts at y 40, right under hostPart, and fills the remaining 460 of the window's 500,
        // so an overlay sized to the window would be told apart from one sized to the layer.
        layer->setGeometry(0, 40, 600, 460);
        window.resize(600, 500);
        window.show();
        auto* page = new QWidget(root->currentPage());

        auto* content = new QLineEdit;
        auto answer = awaitAnswer(showDialog(page, content));
        auto* route = OverlayRoute::holding(content);
        // The geometry is relative to the layer, so a route that covers it starts at 0, 0 and not
        // at 0, 40.
        QCOMPARE(route->parentWidget(), layer);
        QCOMPARE(route->geometry(), layer->rect());
        QCOMPARE(OverlayRoute::topOf(page), route);
        QVERIFY(!PageNavigator::isCurrent(page));
        QCOMPARE(PageNavigator::of(content), root);
        // From outside the layer, in the same window: still the layer.
        QCOMPARE(OverlayLayer::of(hostPart), layer);
        QCOMPARE(OverlayRoute::topOf(hostPart), route);
        QCOMPARE(PageNavigator::rootOf(hostPart), root);
        // A navigator inside the dialog is not the root.
        auto* inDialog = new PageNavigator(new QWidget, {}, content);
        QCOMPARE(PageNavigator::rootOf(inDialog), root);

        // An open route has to follow its layer, so its geometry becomes 600 by 300 as well.
        layer->resize(600, 300);
        QCOMPARE(route->geometry(), layer->rect());

        // route dangles once the layer is gone; the QPointer turns null instead and can be
        // checked.
        QPointer<OverlayRoute> open(route);
        delete layer;
        QVERIFY(!open);
        QVERIFY(!OverlayRoute::topOf(hostPart));
        QVERIFY(!test::await(answer).isValid());
    }

    // Crosses both kinds of overlay with both ways out. The four rows share one body because each
    // has to end with no value and leave no overlay behind.
    void overlaysCloseWithNoValueOnTheBarrierOrEscape_data() {
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<bool>("escape");
        QTest::newRow("sheet, barrier") << false << false;
        QTest::newRow("sheet, escape") << false << true;
        QTest::newRow("dialog, barrier") << true << false;
        QTest::newRow("dialog, escape") << true << true;
    }
    void overlaysCloseWithNoValueOnTheBarrierOrEscape() {
        QFETCH(bool, dialog);
        QFETCH(bool, escape);
        QWidget window;
        window.resize(600, 500);
        window.show();
        auto* content = new QLabel(QStringLiteral("Are you sure?"));
        content->setMinimumSize(200, 100);
        // There is no navigator or layer in this window, so the overlay is opened from the window
        // itself and has to cover all of it.
        Answer a = dialog ? showDialog(&window, content, QStringLiteral("Close"))
                          : showSheet(&window, content);
        auto answer = awaitAnswer(a);
        auto* route = OverlayRoute::topOf(&window);
        QVERIFY(route);
        QCOMPARE(route->geometry(), window.rect());
        const QRect box = route->content()->geometry();
        if (dialog) {
            // Compared as QRectF because QRect::center rounds: a box from 200 to 399 has its
            // middle at 300 as QRectF, but at 299 as QRect.
            QCOMPARE(QRectF(box).center().x(), window.width() / 2.0);
        } else {
            // QRect::bottom is the last row inside the box, so a box at the foot of a window 500
            // high ends at 499.
            QCOMPARE(box.bottom(), window.height() - 1);  // at the foot
        }

        if (escape) {
            QTest::keyClick(route, Qt::Key_Escape);
        } else {
            // A point in the corner, away from the content, so that the barrier gets the click.
            QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
        }
        QVERIFY(!test::await(answer).isValid());
        QVERIFY(!OverlayRoute::topOf(&window));
    }

    void aClickInsideTheContentDoesNotClose() {
        QWidget window;
        window.resize(600, 500);
        window.show();
        auto* content = new QLabel(QStringLiteral("Body"));
        content->setMinimumSize(200, 100);
        Answer a = showDialog(&window, content);
        // With no position given, the click lands in the middle of the content.
        QTest::mouseClick(content, Qt::LeftButton);
        QVERIFY(!a.isDone());
        // The answer is finished within this call, so its value can be read on the next line
        // without waiting.
        OverlayRoute::closeFrom(content, true);
        QCOMPARE(a.value().toBool(), true);
    }

    void keyedListKeepsAFocusedRowAcrossAnUpdate() {
        Model model;
        model.rows = {"a:Alice", "b:Bob", "c:Cleo"};
        RowsScreen screen(&model);
        screen.resize(300, 300);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QCOMPARE(screen.made, 3);
        // Kept to compare by address: after the update the very same widget has to serve key b.
        auto* bob = static_cast<QLineEdit*>(screen.list->widgetFor("b"));
        screen.activateWindow();
        bob->setFocus();
        bob->setCursorPosition(1);

        // Reordered, one renamed, one gone, one new: a single rebuild follows.
        model.rows = {"d:Dan", "b:Bobby", "a:Alice"};
        // Both signals come before the event loop runs again, so one rebuild can serve them: the
        // count goes from 1 to 2.
        Q_EMIT model.changed();
        Q_EMIT model.changed();
        QTRY_COMPARE(screen.rebuildCount(), 2);
        QCOMPARE(screen.list->widgetFor("b"), bob);
        QCOMPARE(bob->text(), QStringLiteral("Bobby"));
        QVERIFY(bob->hasFocus());
        QCOMPARE(screen.list->keys(), (QStringList{"d", "b", "a"}));
        // The layout has to follow the new order as well as the keys: d at 0, b at 1, a at 2.
        QCOMPARE(screen.list->boxLayout()->indexOf(bob), 1);
        QCOMPARE(screen.list->widgetFor("c"), nullptr);
        // The three first rows plus one for d. Rows b and a are reused, and dropping c makes
        // nothing.
        QCOMPARE(screen.made, 4);
    }

    void keyedListTakesTheFirstOfEqualKeys() {
        KeyedList list;
        QStringList made;
        // The key is the first character, so x1 and x2 share the key x.
        auto key = [](const QString& s) { return s.left(1); };
        auto make = [&](const QString& s) {
            made << s;
            return new QLabel(s);
        };
        // The second x is dropped before a widget is made for it, so make runs for x1 and y only.
        list.sync(QStringList{"x1", "x2", "y"}, key, make, [](QWidget*, const QString&) {});
        QCOMPARE(made, (QStringList{"x1", "y"}));
        QCOMPARE(list.count(), 2);
    }

    void aHiddenScreenRebuildsWhenShownAgain() {
        Model model;
        RowsScreen screen(&model);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QCOMPARE(screen.rebuildCount(), 1);
        screen.hide();
        model.rows = {"a:A"};
        Q_EMIT model.changed();
        // Lets queued work run, so that an unchanged count means the rebuild was held back and is
        // not merely late.
        test::drainUi();
        QCOMPARE(screen.rebuildCount(), 1);
        QVERIFY(screen.rebuildDue());
        screen.show();
        // Read without waiting: the overdue rebuild has to run as part of being shown.
        QCOMPARE(screen.rebuildCount(), 2);
        QCOMPARE(screen.list->count(), 1);
    }

    void aStateWithoutChangedSignalIsRefused() {
        QObject plain;
        // The cast gets an object without a changed signal past the parameter type. The
        // constructor has to throw before any rebuild could read rows from something that is no
        // Model.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, RowsScreen(reinterpret_cast<Model*>(&plain)));
    }

    void afterFrameSkipsAnOwnerThatIsGone() {
        int ran = 0;
        auto* owner = new QObject;
        afterFrame(owner, [&] { ++ran; });
        QObject keeper;
        // Adds 10 where the other callback adds 1, so the total tells them apart: 10 means only
        // this one ran, 11 means both did.
        afterFrame(&keeper, [&] { ran += 10; });
        QCOMPARE(ran, 0);  // not at once
        // Deleted after its callback was registered but before the event loop turns, so the
        // callback has to be dropped.
        delete owner;
        QTRY_COMPARE(ran, 10);

        QPointer<QWidget> gone(new QWidget);
        delete gone;
        // The QPointer turned null with the delete, and null counts as closed.
        QVERIFY(!stillOpen(gone));
    }

    // A screen is open until its route closes or it is deleted; being drawn,
    // under another page or in a window hidden in the tray says nothing.
    void aScreenIsOpenUntilItsRouteCloses_data() {
        // where says how the screen is put up, then what happens to it next, and open what
        // stillOpen has to say afterwards. An empty then leaves the screen alone.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("open");
        QTest::newRow("a page on top") << "page"
                                       << "" << true;
        QTest::newRow("a page, window hidden") << "page"
                                               << "hide window" << true;
        QTest::newRow("a page under another") << "page"
                                              << "push another" << true;
        // The widget may still exist at this point, so a pointer that is not null is no proof: the
        // route has to be asked.
        QTest::newRow("a page popped, not yet deleted") << "page"
                                                        << "pop" << false;
        QTest::newRow("the first page") << "first"
                                        << "hide window" << true;
        QTest::newRow("a sheet") << "sheet"
                                 << "" << true;
        QTest::newRow("a sheet, window hidden") << "sheet"
                                                << "hide window" << true;
        QTest::newRow("a sheet closed, not yet deleted") << "sheet"
                                                         << "close" << false;
        QTest::newRow("a page inside a sheet, popped") << "sheet page"
                                                       << "pop" << false;
        QTest::newRow("a page deleted") << "page"
                                        << "delete" << false;
    }
    void aScreenIsOpenUntilItsRouteCloses() {
        QFETCH(QString, where);
        QFETCH(QString, then);
        QFETCH(bool, open);
        QWidget window;
        window.resize(400, 300);
        auto* first = new QWidget;
        auto* nav = new PageNavigator(first, {}, nullptr);
        auto* layer = new OverlayLayer(nav, &window);
        (new QVBoxLayout(&window))->addWidget(layer);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The navigator that holds the screen and that a pop goes to: nav, or the inner one for a
        // page inside a sheet.
        PageNavigator* holder = nav;
        auto* screen = new QLineEdit;
        if (where == "first") {
            // The window is already shown, and Qt keeps a child added to a visible parent hidden
            // until it is shown. The screen has to count as open even so.
            screen->setParent(first);
        } else if (where == "page") {
            nav->push(screen);
        } else if (where == "sheet") {
            showSheet(first, screen);
        } else {
            // The sheet holds a navigator of its own, and the screen is a page pushed in that one.
            auto* inner = new PageNavigator(new QWidget);
            showSheet(first, inner);
            inner->push(screen);
            holder = inner;
        }
        // In the row that deletes the screen the raw pointer dangles, while this one turns null.
        QPointer<QLineEdit> guard(screen);
        QVERIFY(stillOpen(guard));
        if (then == "hide window") window.hide();
        if (then == "push another") nav->push(new QWidget);
        if (then == "pop") holder->pop();
        if (then == "close") QVERIFY(OverlayRoute::closeFrom(screen));
        if (then == "delete") delete screen;
        // Being open and being drawn part ways here: with the window hidden or another page on
        // top, the screen is open but not drawn. Only rows with an empty then expect both.
        QCOMPARE(stillOpen(guard), open);
        // What is drawn is another question.
        QCOMPARE(drawnNow(guard), then.isEmpty());
    }

    // Content shown through a zoomed view is drawn while that view's window is.
    void zoomedContentIsDrawnWhileItsViewIs() {
        QWidget window;
        window.resize(400, 300);
        auto* view = new QGraphicsView(&window);
        auto* scene = new QGraphicsScene(view);
        view->setScene(scene);
        auto* content = new QWidget;
        auto* field = new QLineEdit(content);
        // The scene embeds the widget through a proxy, so content has no parent widget in the
        // window.
        scene->addWidget(content);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(drawnNow(field));
        window.hide();
        // Still true with the window hidden, so isVisible alone cannot tell whether the field is
        // drawn; the window of the view has to be looked at.
        QVERIFY(field->isVisible());
        QVERIFY(!drawnNow(field));
        QVERIFY(stillOpen(field));
    }

    // The route tells its content each time it comes on screen: presented,
    // the window back from the tray (also through a zoomed view, where the
    // content hears nothing of its window), moved into a zoomed view; never
    // while hidden, never once closed.
    void aRouteTellsItsContentWhenItIsShown_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("in the window") << "window";
        QTest::newRow("through a zoomed view") << "zoomed";
        QTest::newRow("moved into a zoomed view") << "moved";
    }
    void aRouteTellsItsContentWhenItIsShown() {
        QFETCH(QString, where);
        QWidget window;
        window.resize(400, 300);
        auto* view = new QGraphicsView(&window);
        view->resize(400, 300);
        auto* scene = new QGraphicsScene(view);
        view->setScene(scene);
        // The zoomed content: an overlay layer over the screens.
        auto* screens = new QWidget;
        // Has no parent yet, since the row decides whether it goes into the window or into the
        // scene.
        auto* root = new OverlayLayer(screens);
        root->resize(400, 300);
        // As the zoom does it: out of the window, into the view's scene.
        const auto zoom = [&] {
            // A scene takes top-level widgets only, so the layer has to leave its parent before it
            // is added.
            root->setParent(nullptr);
            scene->addWidget(root);
        };
        if (where == "zoomed") {
            zoom();
        } else {
            root->setParent(&window);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* first = new ToldWhenShown;
        // A second listener in the same box, to see that the route tells each of them and not just
        // the first it finds.
        auto* inner = new ToldWhenShown;
        auto* box = new QWidget;
        (new QVBoxLayout(box))->addWidget(first);
        box->layout()->addWidget(inner);
        showDialog(screens, box);
        test::drainUi();
        QCOMPARE(first->told, 1);
        QCOMPARE(inner->told, 1);
        QVERIFY(OverlayRoute::holding(first)->drawn());
        // What first should have been told so far. The moved row adds one, so it enters the hidden
        // phase at 2 and the other rows at 1.
        int expected = 1;
        if (where == "moved") {
            // The window stays shown throughout; the move alone has to count as coming on screen
            // again.
            zoom();
            test::drainUi();
            QCOMPARE(first->told, ++expected);
        }

        window.hide();
        test::drainUi();
        QVERIFY(!OverlayRoute::holding(first)->drawn());
        // Presented while the window is away: told on its return.
        auto* later = new ToldWhenShown;
        showDialog(screens, later);
        test::drainUi();
        QCOMPARE(first->told, expected);
        QCOMPARE(later->told, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        test::drainUi();
        // first is told although the later dialog lies above it: it reaches 3 in the moved row and
        // 2 in the others.
        QCOMPARE(first->told, ++expected);
        QCOMPARE(inner->told, expected);
        QCOMPARE(later->told, 1);
        QVERIFY(OverlayRoute::holding(later)->drawn());

        // A closed route tells nothing more.
        QPointer<ToldWhenShown> closed(later);
        // Closed while the window is shown; the hide and show that follow would tell it again if
        // the route still listened.
        QVERIFY(OverlayRoute::closeFrom(later));
        window.hide();
        test::drainUi();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        test::drainUi();
        // The content may be deleted by now or still be waiting for it. Both are fine, as long as
        // it was not told again.
        QVERIFY(!closed || closed->told == 1);
        QCOMPARE(first->told, ++expected);
    }
};

ZENDREL_TEST_MAIN(TestKitNavigation)

}  // namespace test_kit_navigation

#include "test_kit_navigation.moc"
