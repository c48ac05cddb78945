// The page transition and the fading overlays: the change they show is done
// at once, the picture of what was shown goes within the transition's time,
// a second change during one lands where the last one leads, and the desktop's
// wish for reduced motion turns them off. Animations run on the test clock.
#include "support/animation_clock.h"
#include "support/test_main.h"
#include "ui/kit/motion.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace test_kit_motion {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The desktop's setting for the life of the object: GTK's settings.ini in a
// config folder of its own.
struct Desktop {
    QTemporaryDir home;
    QByteArray before = qgetenv("XDG_CONFIG_HOME");
    explicit Desktop(bool animations) {
        QDir(home.path()).mkpath(QStringLiteral("gtk-3.0"));
        QFile ini(home.filePath(QStringLiteral("gtk-3.0/settings.ini")));
        if (ini.open(QIODevice::WriteOnly)) {
            ini.write(QByteArray("[Settings]\ngtk-enable-animations=") +
                      (animations ? "true" : "false") + "\n");
        }
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    }
    ~Desktop() {
        if (before.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", before);
    }
};

QLabel* page(const QString& name) {
    auto* l = new QLabel(name);
    l->setObjectName(name);
    return l;
}

struct Stack {
    QWidget window;
    PageNavigator* nav;
    Stack() {
        window.resize(400, 300);
        nav = new PageNavigator(page(QStringLiteral("first")), {}, &window);
        (new QVBoxLayout(&window))->addWidget(nav);
        window.show();
    }
    QList<Afterimage*> pictures() const {
        return nav->findChildren<Afterimage*>(Qt::FindDirectChildrenOnly);
    }
};

class Card : public OverlayRoute {
public:
    Card(QWidget* layer, QWidget* content) : OverlayRoute(layer, content, QStringLiteral("Close")) {
        setFades(true);
        present();
    }

protected:
    QRect placeContent(const QSize& area) const override {
        return QRect(area.width() / 4, area.height() / 4, area.width() / 2, area.height() / 2);
    }
};

}  // namespace

class TestKitMotion : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The new top page is there at once; the picture of the page before fades
    // out over it within the transition's time, and sinks when it was popped.
    void pagesComeAndGoUnderAPictureOfThePageBefore() {
        Desktop desktop(true);
        TestClock clock;
        AnimationClock animations(clock);
        Stack s;
        s.nav->push(page(QStringLiteral("second")));
        QCOMPARE(s.nav->currentPage()->objectName(), QStringLiteral("second"));
        QCOMPARE(s.pictures().size(), 1);
        animations.step(motion::pageMs / 2);
        const qreal halfway = s.pictures().first()->animation()->currentValue().toReal();
        QVERIFY(halfway > 0 && halfway < 1);
        animations.step(motion::pageMs / 2);
        QVERIFY(s.pictures().isEmpty());

        s.nav->pop();
        QCOMPARE(s.nav->currentPage()->objectName(), QStringLiteral("first"));
        QVERIFY(!s.nav->findChild<QLabel*>(QStringLiteral("second")) ||
                !s.nav->findChild<QLabel*>(QStringLiteral("second"))->isVisible());
        QCOMPARE(s.pictures().size(), 1);
        const QPoint top = s.pictures().first()->geometry().topLeft();
        animations.step(motion::pageMs + 1);
        QVERIFY(s.pictures().isEmpty());
        QCOMPARE(top, QPoint(0, 0));
    }

    // A push or a pop during a transition starts from what is on screen and
    // lands on the last page, with nothing left over it.
    void aChangeDuringATransitionLandsOnTheLastPage_data() {
        QTest::addColumn<bool>("popAgain");
        QTest::newRow("push, push") << false;
        QTest::newRow("push, pop") << true;
    }
    void aChangeDuringATransitionLandsOnTheLastPage() {
        QFETCH(bool, popAgain);
        Desktop desktop(true);
        TestClock clock;
        AnimationClock animations(clock);
        Stack s;
        s.nav->push(page(QStringLiteral("second")));
        animations.step(motion::pageMs / 2);
        if (popAgain)
            s.nav->pop();
        else
            s.nav->push(page(QStringLiteral("third")));
        QCOMPARE(s.pictures().size(), 1);
        animations.step(motion::pageMs + 1);
        QVERIFY(s.pictures().isEmpty());
        QCOMPARE(s.nav->currentPage()->objectName(),
                 popAgain ? QStringLiteral("first") : QStringLiteral("third"));
        QVERIFY(s.nav->currentPage()->isVisible());
    }

    // A fading overlay fades in, is closed at once (its answer given, no
    // longer on top) and leaves a picture fading from as far as it had come.
    void anOverlayFadesInAndOutFromWhereItIs() {
        Desktop desktop(true);
        TestClock clock;
        AnimationClock animations(clock);
        QWidget window;
        window.resize(400, 300);
        window.show();
        auto* route = new Card(&window, new QLabel(QStringLiteral("card")));
        QCOMPARE(fadeOpacity(route), 0.0);
        animations.step(motion::fadeMs / 3);
        const qreal shown = fadeOpacity(route);
        QVERIFY(shown > 0 && shown < 1);
        QVERIFY(route->graphicsEffect());

        // Closed a third of the way in: gone from the top at once.
        Answer answer = route->answer();
        route->close(7);
        QVERIFY(!OverlayRoute::topOf(&window));
        QVERIFY(answer.isDone());
        const auto pictures = window.findChildren<Afterimage*>();
        QCOMPARE(pictures.size(), 1);
        // The picture fades out in the time the fade in had taken.
        animations.step(qRound(motion::fadeMs * shown) + 1);
        QVERIFY(window.findChildren<Afterimage*>().isEmpty());

        // Opened again: it ends opaque, drawn without an effect.
        auto* again = new Card(&window, new QLabel(QStringLiteral("again")));
        animations.step(motion::fadeMs + 1);
        QCOMPARE(OverlayRoute::topOf(&window), again);
        QCOMPARE(fadeOpacity(again), 1.0);
        QVERIFY(!again->graphicsEffect());
    }

    // With reduced motion asked for, nothing moves: no pictures, no fades.
    void reducedMotionShowsChangesAtOnce() {
        Desktop desktop(false);
        QVERIFY(reducedMotion());
        TestClock clock;
        AnimationClock animations(clock);
        Stack s;
        s.nav->push(page(QStringLiteral("second")));
        QVERIFY(s.pictures().isEmpty());
        auto* route = new Card(&s.window, new QLabel(QStringLiteral("card")));
        QCOMPARE(fadeOpacity(route), 1.0);
        QVERIFY(!route->graphicsEffect());
        route->close();
        QVERIFY(s.window.findChildren<Afterimage*>().isEmpty());
    }

    void reducedMotionIsReadFromGtkSettings_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("reduced");
        QTest::newRow("false") << QByteArray("[Settings]\ngtk-enable-animations=false\n") << true;
        QTest::newRow("0") << QByteArray("[Settings]\ngtk-enable-animations=0\n") << true;
        QTest::newRow("true") << QByteArray("[Settings]\ngtk-enable-animations=true\n") << false;
        QTest::newRow("not said") << QByteArray("[Settings]\ngtk-theme-name=Adwaita\n") << false;
    }
    void reducedMotionIsReadFromGtkSettings() {
        QFETCH(QByteArray, ini);
        QFETCH(bool, reduced);
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("gtk-4.0"));
        QFile file(home.filePath(QStringLiteral("gtk-4.0/settings.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        QCOMPARE(reducedMotionIn(home.path()), reduced);
        QVERIFY(!reducedMotionIn(QString()));
    }
};

ZENDREL_TEST_MAIN(TestKitMotion)

}  // namespace test_kit_motion

#include "test_kit_motion.moc"
