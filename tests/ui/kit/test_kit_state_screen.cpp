// A state screen wakes only for the aspects it reads, and never rebuilds while
// the user holds something in it: the rebuild waits for the release, so the
// click completes and an open drop-down stays open.
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "ui/drain.h"
#include "ui/kit/press_area.h"
#include "ui/kit/state_screen.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

namespace test_kit_state_screen {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A state whose changes say what they touched.
class Model : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed(zendrel::Aspects aspects = zendrel::aspect::all);
};

// The worst case: every rebuild deletes its widgets and makes new ones.
class FreshScreen : public StateScreen {
public:
    // The clock is kept by reference. The tests declare it before the screen, so it is still there
    // when the press area made with it is destroyed.
    FreshScreen(Model* model, TestClock& clock, Aspects readsThese)
        : StateScreen(model), _clock(clock) {
        reads(readsThese);
        // rebuild() uses layout() unchecked, so the layout must exist before the first one. It is
        // no widget, so the loop that deletes the children leaves it alone.
        new QVBoxLayout(this);
    }
    // These turn null when their widget is deleted, which lets a test tell a widget that stayed
    // from one that was replaced.
    QPointer<QPushButton> button;
    QPointer<QComboBox> combo;
    QPointer<QSlider> slider;
    QPointer<PressArea> area;
    // Shared by the button and the press area: a test row presses just one of them, so 1 means
    // that one completed its click.
    int clicks = 0;

protected:
    void rebuild() override {
        // Direct children only, as each takes its own children with it; a list of all descendants
        // would lead the loop to widgets already freed. Deleting on the spot, not with
        // deleteLater, makes a rebuild during a hold show at once as a null pointer.
        for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
        button = new QPushButton(QStringLiteral("Go"), this);
        connect(button, &QPushButton::clicked, this, [this] { ++clicks; });
        combo = new QComboBox(this);
        combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
        slider = new QSlider(Qt::Horizontal, this);
        area = new PressArea(_clock, this);
        area->setMinimumHeight(30);
        connect(area, &PressArea::tapped, this, [this] { ++clicks; });
        for (QWidget* w : std::initializer_list<QWidget*>{button, combo, slider, area}) {
            layout()->addWidget(w);
        }
    }

private:
    TestClock& _clock;
};

enum class Hold { button, dropDown, slider, pressArea };

}  // namespace

class TestKitStateScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyWhatItReadsWakesIt() {
        TestClock clock;
        Model model;
        FreshScreen screen(&model, clock, aspect::call | aspect::session);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // The first build is counted too, so the one rebuild further down brings the count to 2.
        QCOMPARE(screen.rebuildCount(), 1);
        for (int i = 0; i < 50; ++i) Q_EMIT model.changed(aspect::typing | aspect::people);
        drainUi();
        // A rebuild merely put off would leave the count at 1 as well, so the due flag is checked
        // beside it.
        QVERIFY(!screen.rebuildDue());
        QCOMPARE(screen.rebuildCount(), 1);
        Q_EMIT model.changed(aspect::people | aspect::call);
        drainUi();
        QCOMPARE(screen.rebuildCount(), 2);
    }

    void holdsSurviveChanges_data() {
        QTest::addColumn<Hold>("hold");
        QTest::newRow("mouse held on a button") << Hold::button;
        QTest::newRow("drop-down open") << Hold::dropDown;
        QTest::newRow("slider held") << Hold::slider;
        QTest::newRow("press area held") << Hold::pressArea;
    }

    void holdsSurviveChanges() {
        QFETCH(Hold, hold);
        TestClock clock;
        Model model;
        FreshScreen screen(&model, clock, aspect::call);
        screen.resize(300, 300);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Copies of the pointers as they are before the hold. A rebuild sets the screen's own
        // pointers to the new widgets, so only these copies show whether the old ones survived.
        const QPointer<QPushButton> button = screen.button;
        const QPointer<QComboBox> combo = screen.combo;
        const QPointer<QSlider> slider = screen.slider;
        const QPointer<PressArea> area = screen.area;
        const int rebuilt = screen.rebuildCount();

        switch (hold) {
            case Hold::button:
                QTest::mousePress(button, Qt::LeftButton);
                QVERIFY(button->isDown());
                break;
            case Hold::dropDown:
                combo->showPopup();
                QVERIFY(combo->view()->isVisible());
                break;
            case Hold::slider:
                // Marked as held directly, without a press, so the place of the handle in the
                // current style does not matter.
                slider->setSliderDown(true);
                break;
            case Hold::pressArea:
                QTest::mousePress(area, Qt::LeftButton, {}, QPoint(5, 5));
                QVERIFY(area->down());
                break;
        }

        // Changes the screen reads, a call's media among them.
        for (int i = 0; i < 50; ++i) {
            // Odd rounds send call alone, even ones call with callMedia. Each includes call, the
            // aspect this screen reads, so any of the fifty would cause a rebuild if nothing were
            // held.
            Q_EMIT model.changed(i % 2 ? aspect::call : aspect::call | aspect::callMedia);
            drainUi();
        }
        QCOMPARE(screen.rebuildCount(), rebuilt);
        QVERIFY(screen.rebuildDue());
        QVERIFY(button && combo && slider && area);

        switch (hold) {
            case Hold::button:
                QVERIFY(button->isDown());
                QTest::mouseRelease(button, Qt::LeftButton);
                // Read straight after the release, before events are drained, so the click came
                // from the very button that was pressed.
                QCOMPARE(screen.clicks, 1);
                break;
            case Hold::dropDown:
                QVERIFY(combo->view()->isVisible());
                combo->hidePopup();
                break;
            case Hold::slider:
                QVERIFY(slider->isSliderDown());
                slider->setSliderDown(false);
                // A slider let go by code sends no release: the next change finds it free.
                Q_EMIT model.changed(aspect::call);
                break;
            case Hold::pressArea:
                QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(5, 5));
                QCOMPARE(screen.clicks, 1);
                break;
        }
        // Once let go, the waiting rebuild runs.
        QTRY_COMPARE(screen.rebuildCount(), rebuilt + 1);
        // Fifty changes end in one rebuild, with nothing left waiting behind it.
        QVERIFY(!screen.rebuildDue());
    }

    // A button held deep inside counts; one in a part that is hidden does not.
    void heldOnlyWhereShown_data() {
        QTest::addColumn<bool>("pageHidden");
        QTest::addColumn<bool>("held");
        QTest::newRow("nested, shown") << false << true;
        QTest::newRow("nested, page hidden") << true << false;
    }

    void heldOnlyWhereShown() {
        QFETCH(bool, pageHidden);
        QFETCH(bool, held);
        // Plain widgets and no StateScreen: userHolds() is asked directly about a tree where the
        // button lies three levels down.
        QWidget root;
        auto* page = new QWidget(&root);
        auto* inner = new QWidget(page);
        auto* button = new QPushButton(QStringLiteral("Go"), inner);
        (new QVBoxLayout(&root))->addWidget(page);
        (new QVBoxLayout(page))->addWidget(inner);
        (new QVBoxLayout(inner))->addWidget(button);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QVERIFY(!userHolds(&root));
        button->setDown(true);
        // Hiding the page leaves the button's down flag set, so the answer turns on visibility
        // alone.
        page->setVisible(!pageHidden);
        QCOMPARE(userHolds(&root), held);
        page->show();
        QVERIFY(userHolds(&root));
        button->setDown(false);
        QVERIFY(!userHolds(&root));
    }
};

ZENDREL_TEST_MAIN(TestKitStateScreen)

}  // namespace test_kit_state_screen

#include "test_kit_state_screen.moc"
