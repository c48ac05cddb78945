/*
 * Exercises page navigation, popovers, outgoing links and clipboard toasts on real widgets.
 * Opening a page or popover returns a future, which completes with the value the page or popover
 * is closed with, or with an invalid QVariant when there is none; test::await reads it. Toasts and
 * animations run on a test clock that the tests move by hand, so their states can be checked at
 * exact moments. The main column's navigator, the URL handlers, the clipboard and the environment
 * are shared by the whole process, so a test that changes one affects those that run after it.
 */
#include "config.h"
#include "support/animation_clock.h"
#include "support/await.h"
#include "support/test_main.h"
#include "support/virtual_clock.h"
#include "ui/common/pages.h"
#include "ui/common/popover.h"
#include "ui/common/util.h"
#include "ui/kit/motion.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/toast_host.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace test_ui_pages {

using namespace zendrel;

namespace {

// Stands in for the system browser.
class Browser : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they were handed over, so a test can check both how many were opened
    // and their exact form.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name, given as a string to setUrlHandler, so it has to
    // stay an invokable slot that takes a QUrl; renaming it would still compile.
    void open(const QUrl& url) { opened << url; }
};

// The desktop's wish about motion for the life of the object (GTK's
// settings.ini in a config folder of its own).
struct Motion {
    QTemporaryDir home;
    // Read while the members are initialised, before the constructor body replaces the variable.
    QByteArray before = qgetenv("XDG_CONFIG_HOME");
    explicit Motion(bool on) {
        QDir(home.path()).mkpath(QStringLiteral("gtk-3.0"));
        QFile ini(home.filePath(QStringLiteral("gtk-3.0/settings.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(QByteArray("[Settings]\ngtk-enable-animations=") + (on ? "1" : "0") + "\n");
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    }
    // The body runs before the members are destroyed, so the variable no longer names the
    // temporary folder when home deletes it. A variable that was set but empty comes back as
    // unset.
    ~Motion() {
        if (before.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", before);
    }
};

// The wide home screen: rail, channel panel and a main column with its own
// navigator, all on the root navigator's first page.
struct Home {
    QWidget window;
    PageNavigator* root;
    QWidget* rail;
    PageNavigator* main;
    QWidget* chat;

    explicit Home(int width) {
        auto* home = new QWidget;
        auto* row = new QHBoxLayout(home);
        rail = new QWidget;
        chat = new QWidget;
        // The chat is the column's first page, so an untouched column has depth 1. The last
        // argument ties this navigator to the shared mainColumnNav(), which is how widgets outside
        // the column, such as the rail, can reach it.
        main = new PageNavigator(chat, {QStringLiteral("chat")}, nullptr, &mainColumnNav());
        row->addWidget(rail);
        row->addWidget(main);
        root = new PageNavigator(home, {}, &window);
        window.resize(width, 600);
        // The window has no layout here, so the root navigator has to be given its size by hand.
        root->resize(window.size());
        window.show();
    }
};

}  // namespace

class TestUiPages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wideFrom840_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("840") << 840.0 << true;
        QTest::newRow("839.5") << 839.5 << false;
        QTest::newRow("1280") << 1280.0 << true;
        QTest::newRow("0") << 0.0 << false;
        // Every ordering comparison with NaN is false, so width >= 840 gives the narrow layout.
        // The same check turned round, !(width < 840), would answer wide.
        QTest::newRow("unknown") << std::numeric_limits<qreal>::quiet_NaN() << false;
    }
    void wideFrom840() {
        QFETCH(qreal, width);
        QFETCH(bool, wide);
        QCOMPARE(wideLayout(width), wide);
    }

    void wideLayoutReadsTheWindow() {
        QWidget window;
        // The child is never resized; the answer has to come from the width of its window, which
        // need not be shown yet. A null widget counts as narrow.
        auto* inner = new QWidget(&window);
        window.resize(840, 400);
        QVERIFY(wideLayout(inner));
        window.resize(839, 400);
        QVERIFY(!wideLayout(inner));
        QVERIFY(!wideLayout(static_cast<QWidget*>(nullptr)));
    }

    void closePagesWithoutAMainColumnDoesNothing() {
        // Slots run in the order they are declared, and no test before this one builds a Home, so
        // no navigator has been registered yet.
        QVERIFY(!mainColumnNav().navigator());
        closePages();
        QCOMPARE(mainColumnNav().label(), QStringLiteral("main column"));
    }

    // No opening closes a page the member opened: from outside the column a
    // page comes over the open ones, as from inside.
    void fromOutsideTheColumnAPageComesOverTheOpenOnes() {
        Home home(1000);
        auto* settings = new QWidget;
        // 1000 is wide, so the page goes to the main column although the rail lies outside it. The
        // root stays at depth 1, which keeps rail and column on screen.
        auto first = openPage(home.rail, settings, {QStringLiteral("settings")});
        QCOMPARE(home.main->depth(), 2);
        QCOMPARE(home.root->depth(), 1);

        auto second = openPage(home.rail, new QWidget, {QStringLiteral("lfg")});
        QCOMPARE(home.main->routeNames(), (QStringList{"chat", "settings", "lfg"}));

        // From inside the open page: stacks.
        auto* inner = new QWidget(home.main->currentPage());
        auto third = openPage(inner, new QWidget, {QStringLiteral("friends")});
        QCOMPARE(home.main->routeNames(), (QStringList{"chat", "settings", "lfg", "friends"}));
        // Pops only the top page, so only the third future completes; the other two stay open
        // until closePages.
        home.main->pop(QStringLiteral("done"));
        QCOMPARE(test::await(third).toString(), QStringLiteral("done"));

        // Goes back to the column's first page. Both pages closed on the way complete their
        // futures without a value, so nobody is left waiting on them.
        closePages();
        QCOMPARE(home.main->depth(), 1);
        QVERIFY(!test::await(second).isValid());
        QVERIFY(!test::await(first).isValid());
    }

    void theNarrowLayoutPushesOnTheCallersNavigator() {
        Home home(839);
        // One pixel under the limit, so the page covers the whole home screen: the rail's own
        // navigator is the root, and the main column is left as it was.
        auto page = openPage(home.rail, new QWidget, {QStringLiteral("chat")});
        QCOMPARE(home.root->depth(), 2);
        QCOMPARE(home.main->depth(), 1);
        home.root->pop(7);
        QCOMPARE(test::await(page).toInt(), 7);
    }

    void withoutANavigatorThePageIsDropped() {
        QWidget lonely;
        // The QPointer turns null when the page is deleted. openPage takes over the page even when
        // it finds nowhere to put it, and the future still completes, so a caller neither leaks
        // the page nor waits for ever.
        QPointer<QWidget> page(new QWidget);
        QVERIFY(!test::await(openPage(&lonely, page)).isValid());
        QVERIFY(!page);
    }

    void anchorOfMeasuresInWindowCoordinates() {
        QWidget window;
        auto* panel = new QWidget(&window);
        panel->setGeometry(100, 50, 300, 300);
        auto* button = new QWidget(panel);
        button->setGeometry(10, 20, 80, 30);
        window.resize(800, 600);
        QVERIFY(!anchorOf(button));  // not on screen yet
        window.show();
        // Offsets add up through the parents: 100 + 10 = 110 across and 50 + 20 = 70 down. Before
        // the window is shown, or once the button is hidden, there is no anchor.
        QCOMPARE(anchorOf(button), std::optional<QRectF>(QRectF(110, 70, 80, 30)));
        QVERIFY(!anchorOf(nullptr));
        button->hide();
        QVERIFY(!anchorOf(button));
    }

    // The host's window has a strip of its own above the client's view:
    // anchors are measured where the popover is placed, in the overlay layer.
    void anchorOfMeasuresInTheOverlayLayer() {
        QWidget window;
        auto* root = new PageNavigator(new QWidget);
        auto* layer = new OverlayLayer(root, &window);
        layer->setGeometry(0, 40, 900, 560);
        auto* button = new QWidget(root->currentPage());
        button->setGeometry(100, 100, 40, 20);
        window.resize(900, 600);
        window.show();
        // In window coordinates the button would be at y 140. The layer starts at 40, and that
        // offset must not be counted here, or the popover would be placed 40 too low.
        QCOMPARE(anchorOf(button), std::optional<QRectF>(QRectF(100, 100, 40, 20)));

        QWidget* content = nullptr;
        auto shown = showPopover(
            button, anchorOf(button), [&](QWidget*) { return content = new QWidget; },
            QStringLiteral("Close pinned messages"), 440, PopoverPlace::below);
        auto* route = OverlayRoute::holding(content);
        QCOMPARE(route->parentWidget(), layer);
        // In the layer, the button's right edge at 140 less 440 gives -300, which is moved in to
        // the margin of 12; its bottom at 120 plus a gap of 8 gives 128. The layer's own 40 is
        // added only when mapping to the window.
        QCOMPARE(route->content()->mapTo(&window, QPoint(0, 0)), QPoint(12, 40 + 128));
        OverlayRoute::closeFrom(content);
        QVERIFY(!test::await(shown).isValid());
    }

    void popoverPlacement_data() {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QRectF>("anchor");  // null: no anchor
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("below");
        QTest::addColumn<QSizeF>("card");  // height only is taken
        QTest::addColumn<QRectF>("expected");
        // The rows share two distances: 8 between anchor and card, and 12 kept free at the
        // window's edges. Beside, the card starts level with the anchor's top; below, their right
        // edges line up.
        const QSizeF win(1000, 700);
        QTest::newRow("beside, room on the right")
            << win << QRectF(100, 100, 50, 40) << 300.0 << false << QSizeF(0, 200)
            << QRectF(158, 100, 300, 200);
        // On the right the card would span 858 to 1158, past the limit of 988, so it goes to the
        // left: 800 - 8 - 300 = 492.
        QTest::newRow("beside, near the right edge opens left")
            << win << QRectF(800, 100, 50, 40) << 300.0 << false << QSizeF(0, 200)
            << QRectF(492, 100, 300, 200);
        // 660 + 8 + 320 = 988, exactly 12 from the edge, so the limit is inclusive.
        QTest::newRow("beside, just fits right")
            << win << QRectF(600, 100, 60, 40) << 320.0 << false << QSizeF(0, 200)
            << QRectF(668, 100, 320, 200);
        // The right side would end at 508 of 400 and the left would start at -158, so the card is
        // held at the left margin and covers the anchor.
        QTest::newRow("beside, fits neither side")
            << QSizeF(400, 700) << QRectF(150, 100, 50, 40) << 300.0 << false << QSizeF(0, 200)
            << QRectF(12, 100, 300, 200);
        QTest::newRow("below, right edges aligned")
            << win << QRectF(600, 40, 100, 30) << 440.0 << true << QSizeF(0, 300)
            << QRectF(260, 78, 440, 300);
        QTest::newRow("below, anchor near the left edge")
            << win << QRectF(20, 40, 100, 30) << 440.0 << true << QSizeF(0, 300)
            << QRectF(12, 78, 440, 300);
        // The centre (500, 350) acts as an anchor without size, so the card starts at 500 + 8.
        QTest::newRow("no anchor: beside the centre")
            << win << QRectF() << 300.0 << false << QSizeF(0, 200) << QRectF(508, 350, 300, 200);
        // Level with the anchor the card would end at 850; it moves up to 700 - 12 - 200 = 488.
        QTest::newRow("near the bottom: kept 12 above it")
            << win << QRectF(100, 650, 50, 40) << 300.0 << false << QSizeF(0, 200)
            << QRectF(158, 488, 300, 200);
        // The width gives way to the margins, 250 - 24 = 226, and the top moves from 10 to 12.
        QTest::newRow("narrow window shrinks the card")
            << QSizeF(250, 700) << QRectF(10, 10, 20, 20) << 300.0 << false << QSizeF(0, 100)
            << QRectF(12, 12, 226, 100);
        // 20 - 24 is negative, so the width stops at 0 instead of becoming an invalid size.
        QTest::newRow("window under 24 wide") << QSizeF(20, 700) << QRectF(0, 0, 5, 5) << 300.0
                                              << false << QSizeF(0, 100) << QRectF(12, 12, 0, 100);
    }
    void popoverPlacement() {
        QFETCH(QSizeF, window);
        QFETCH(QRectF, anchor);
        QFETCH(qreal, width);
        QFETCH(bool, below);
        QFETCH(QSizeF, card);
        QFETCH(QRectF, expected);
        std::optional<QRectF> a;
        // A null rectangle, one with no width and no height, stands for the missing anchor, since
        // the column itself holds a plain QRectF.
        if (!anchor.isNull()) a = anchor;
        _PopoverLayout layout(a, width, below ? PopoverPlace::below : PopoverPlace::beside);
        const auto bounds = layout.constraintsFor(window);
        // The width is fixed, not a range: the card gets the layout's width whatever its content
        // asks for, and only the height comes from the content, up to the maximum.
        QCOMPARE(bounds.minWidth, bounds.maxWidth);
        QCOMPARE(bounds.maxWidth, expected.width());
        const QSizeF size(bounds.maxWidth, std::min(card.height(), bounds.maxHeight));
        QCOMPARE(QRectF(layout.positionFor(window, size), size), expected);
    }

    void popoverHeightIsCappedAndNeverNegative() {
        _PopoverLayout layout(std::nullopt, 300, PopoverPlace::beside);
        // 500 less 12 at the top and bottom is 476. A window 10 high would give -14, which is held
        // at 0 so that the minimum never exceeds the maximum.
        QCOMPARE(layout.constraintsFor(QSizeF(800, 500)).maxHeight, 476.0);
        QCOMPARE(layout.constraintsFor(QSizeF(800, 10)).maxHeight, 0.0);
        QCOMPARE(layout.constraintsFor(QSizeF(800, 10)).minHeight, 0.0);
    }

    void popoverRelayoutOnlyWhenSomethingChanged() {
        const QRectF a(1, 2, 3, 4);
        _PopoverLayout base(a, 300, PopoverPlace::beside);
        // The older layout is the argument. Anchor, width and place each have to trigger a new
        // layout alone, and an anchor that is gone counts as a change too.
        QVERIFY(!_PopoverLayout(a, 300, PopoverPlace::beside).shouldRelayout(base));
        QVERIFY(_PopoverLayout(a, 301, PopoverPlace::beside).shouldRelayout(base));
        QVERIFY(_PopoverLayout(a, 300, PopoverPlace::below).shouldRelayout(base));
        QVERIFY(_PopoverLayout(std::nullopt, 300, PopoverPlace::beside).shouldRelayout(base));
    }

    void aPopoverClosesWithNoneOnTheBarrier() {
        QWidget window;
        window.resize(900, 600);
        window.show();
        QLabel* body = nullptr;
        auto shown = showPopover(
            &window, std::nullopt,
            [&](QWidget*) { return body = new QLabel(QStringLiteral("Profile")); },
            QStringLiteral("Close profile"), 300);
        auto* route = OverlayRoute::topOf(&window);
        QVERIFY(route);
        QCOMPARE(route->barrierLabel(), QStringLiteral("Close profile"));
        auto* card = route->content();
        QCOMPARE(card->objectName(), QStringLiteral("popover"));
        QVERIFY(card->isAncestorOf(body));
        QCOMPARE(card->width(), 300);
        // No anchor: placed beside the window's centre point.
        QCOMPARE(card->geometry().topLeft(), QPoint(458, 300));

        // (3, 3) lies outside the card, so the click lands on the barrier and closes the route
        // without an answer.
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(!test::await(shown).isValid());
    }

    // The popover fades in and out with its route; a second popover opened
    // while the first fades out ends alone on top, opaque.
    void aPopoverFadesInAndOut() {
        // Set up before the popover opens: with animations switched off there would be no
        // half-faded state to look at.
        Motion desktop(true);
        test::TestClock clock;
        test::AnimationClock animations(clock);
        QWidget window;
        window.resize(900, 600);
        window.show();
        auto first = showPopover(
            &window, std::nullopt, [](QWidget*) { return new QLabel(QStringLiteral("One")); },
            QStringLiteral("Close profile"), 300);
        OverlayRoute* route = OverlayRoute::topOf(&window);
        QCOMPARE(fadeOpacity(route), 0.0);
        animations.step(motion::fadeMs / 2);
        QVERIFY(fadeOpacity(route) > 0 && fadeOpacity(route) < 1);
        QTest::keyClick(route, Qt::Key_Escape);
        // The answer does not wait for the fade. The popover is already closed while an Afterimage
        // in the window goes on fading out what was drawn.
        QVERIFY(!test::await(first).isValid());
        QCOMPARE(window.findChildren<Afterimage*>().size(), 1);

        auto second = showPopover(
            &window, std::nullopt, [](QWidget*) { return new QLabel(QStringLiteral("Two")); },
            QStringLiteral("Close profile"), 300);
        // One step past the full length finishes both fades: the first popover's image is removed
        // and the second is fully opaque.
        animations.step(motion::fadeMs + 1);
        QVERIFY(window.findChildren<Afterimage*>().isEmpty());
        OverlayRoute* top = OverlayRoute::topOf(&window);
        QVERIFY(top && top->isVisible());
        QCOMPARE(fadeOpacity(top), 1.0);
        // At full opacity the effect is taken off, so the finished popover is painted directly.
        QVERIFY(!top->graphicsEffect());
        top->close();
    }

    // A change of the card's elevation or colour takes 200 ms from what is
    // drawn; with reduced motion it shows at once.
    void theCardsElevationAndColourChangeOver200Ms_data() {
        QTest::addColumn<bool>("animated");
        QTest::newRow("animated") << true;
        QTest::newRow("reduced motion") << false;
    }
    void theCardsElevationAndColourChangeOver200Ms() {
        QFETCH(bool, animated);
        Motion desktop(animated);
        test::TestClock clock;
        test::AnimationClock animations(clock);
        PopoverCard card;
        card.resize(300, 200);
        card.show();
        QCOMPARE(card.elevation(), PopoverCard::restingElevation);
        // The shadow follows the elevation: the blur is twice it, 32 at 16 and 8 at 4, and the
        // offset at rest is half of it, 8.
        QCOMPARE(card.shadow()->blurRadius(), 32.0);
        QCOMPARE(card.shadow()->offset(), QPointF(0, 8));
        const QColor surface = card.color();
        card.setElevation(4);
        card.setColor(QColor(0xFF, 0x00, 0x00));
        // elevation() gives the new target at once, while shownElevation() gives what is drawn and
        // lags behind it during the change.
        QCOMPARE(card.elevation(), 4.0);
        animations.step(100);
        if (animated) {
            QVERIFY(card.shownElevation() < 16 && card.shownElevation() > 4);
            QVERIFY(card.shadow()->blurRadius() < 32 && card.shadow()->blurRadius() > 8);
            QVERIFY(card.shownColor() != surface && card.shownColor() != QColor(0xFF, 0, 0));
            // Changed back halfway: it turns from where it is.
            const qreal halfway = card.shownElevation();
            card.setElevation(16);
            // One millisecond on, the value must still be close to where it turned. Restarting
            // from 4 would fall below halfway, and jumping to the target would reach 16; the 0.01
            // allows for rounding.
            animations.step(1);
            QVERIFY(card.shownElevation() >= halfway - 0.01 && card.shownElevation() < 16);
            animations.step(motion::elevationMs);
            QCOMPARE(card.shownElevation(), 16.0);
        } else {
            QCOMPARE(card.shownElevation(), 4.0);
            QCOMPARE(card.shadow()->blurRadius(), 8.0);
            QCOMPARE(card.shownColor(), QColor(0xFF, 0, 0));
        }
        // Turning the elevation back must not disturb the colour, which still runs to its own
        // target.
        animations.step(motion::elevationMs);
        QCOMPARE(card.shownColor(), QColor(0xFF, 0, 0));
    }

    void aPopoverAnswersWhatItsContentClosesWith() {
        QWidget window;
        window.resize(900, 600);
        auto* button = new QWidget(&window);
        button->setGeometry(100, 100, 40, 20);
        window.show();
        QWidget* content = nullptr;
        auto shown = showPopover(
            &window, anchorOf(button), [&](QWidget*) { return content = new QWidget; },
            QStringLiteral("Close pinned messages"), 440, PopoverPlace::below);
        auto* card = OverlayRoute::topOf(&window)->content();
        // Without an overlay layer the positions are those of the window: 140 - 440 is moved in to
        // 12, and 120 + 8 gives 128.
        QCOMPARE(card->geometry().topLeft(), QPoint(12, 128));
        // The route is found from a widget inside it, so content can close its popover without
        // holding the route; 99 becomes the future's value.
        OverlayRoute::closeFrom(content, 99);
        QCOMPARE(test::await(shown).toInt(), 99);
    }

    void linksOpenOnlyForWebAndMail_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.org/a?b=1" << true;
        QTest::newRow("http") << "http://example.org" << true;
        // QUrl stores the scheme in lower case, so a comparison with "https" also covers this
        // spelling.
        QTest::newRow("upper-case scheme") << "HTTPS://example.org" << true;
        QTest::newRow("mailto") << "mailto:mods@example.org" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom handler") << "steam://run/123" << false;
        QTest::newRow("ftp") << "ftp://example.org/x" << false;
        QTest::newRow("no scheme") << "example.org/page" << false;
        // An allowed scheme is not enough: a web link also needs a host, and a mail link an
        // address.
        QTest::newRow("https without host") << "https:///path" << false;
        QTest::newRow("empty mailto") << "mailto:" << false;
    }
    void linksOpenOnlyForWebAndMail() {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        Browser browser;
        for (auto scheme : {"http", "https", "mailto", "file", "ftp", "javascript", "steam"}) {
            // The refused schemes get a handler as well. If one were opened by mistake it would be
            // counted here instead of starting a program on the machine.
            QDesktopServices::setUrlHandler(scheme, &browser, "open");
        }
        test::TestClock clock;
        QWidget window;
        auto* host = new ToastHost(&window, clock);
        window.show();
        const QUrl url(link);
        QCOMPARE(openLink(&window, url), opened);
        QCOMPARE(browser.opened.size(), opened ? 1 : 0);
        // A refusal has to be visible, with the address in its encoded form; a link that opens
        // shows no toast.
        QCOMPARE(host->currentText(),
                 opened ? QString()
                        : QStringLiteral("Couldn't open ") + url.toString(QUrl::FullyEncoded));
        for (auto scheme : {"http", "https", "mailto", "file", "ftp", "javascript", "steam"}) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }

    // The mail program gets the address, the subject and the body, nothing else.
    void mailLinksKeepOnlyAddressSubjectAndBody_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("handed");
        QTest::newRow("plain") << "mailto:mods@example.org"
                               << "mailto:mods@example.org";
        // The query stays percent-encoded on its way through. Decoding %26 in the body would turn
        // it into a separator and cut the text off after "Hi".
        QTest::newRow("subject and body")
            << "mailto:mods@example.org?subject=Ban%20appeal&body=Hi%26bye"
            << "mailto:mods@example.org?subject=Ban%20appeal&body=Hi%26bye";
        QTest::newRow("attachment dropped")
            << "mailto:mods@example.org?attach=/home/ada/.ssh/id_rsa&subject=Hi"
            << "mailto:mods@example.org?subject=Hi";
        // When no key is left the question mark goes too.
        QTest::newRow("only others") << "mailto:a@example.org?cc=b@example.org&attachment=%2Fetc"
                                     << "mailto:a@example.org";
        // Keys are matched without regard to case but passed on as they were spelled, and in their
        // order.
        QTest::newRow("upper-case keys") << "MAILTO:a@example.org?Subject=x&BODY=y&X-Attach=z"
                                         << "mailto:a@example.org?Subject=x&BODY=y";
        QTest::newRow("web link as it is") << "https://example.org/?attach=1"
                                           << "https://example.org/?attach=1";
    }
    void mailLinksKeepOnlyAddressSubjectAndBody() {
        QFETCH(QString, link);
        QFETCH(QString, handed);
        Browser browser;
        QDesktopServices::setUrlHandler("mailto", &browser, "open");
        QDesktopServices::setUrlHandler("https", &browser, "open");
        QWidget window;
        window.show();
        QVERIFY(openLink(&window, QUrl(link)));
        QDesktopServices::unsetUrlHandler("mailto");
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().toString(QUrl::FullyEncoded), handed);
    }

    // A path is resolved against the website; what would leave it (a link
    // of a notice, say) is refused and toasted.
    void openSiteStaysOnTheWebsite_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("opened");  // empty: refused
        // The refused rows are built from siteBase so that each differs from the site in one part,
        // scheme, port or user, which shows that each of these is compared.
        const QUrl site(siteBase);
        QUrl http = site;
        http.setScheme(QStringLiteral("http"));
        QUrl otherPort = site;
        otherPort.setPort(8443);
        QTest::newRow("a page") << "/rules/" << siteBase + "/rules/";
        QTest::newRow("the site itself") << "" << siteBase;
        // The path is resolved, not appended: plain joining would turn the site's host into a user
        // name in front of evil.example, and in the next row would make it the start of a longer
        // host name.
        QTest::newRow("user part") << "@evil.example/x" << siteBase + "/@evil.example/x";
        QTest::newRow("longer host") << ".evil.example" << siteBase + "/.evil.example";
        QTest::newRow("backslash") << "\\@evil.example" << siteBase + "/%5C@evil.example";
        // Two leading slashes make an address with a host of its own, so resolving it leaves the
        // site and it is refused.
        QTest::newRow("another host") << "//evil.example/x"
                                      << "";
        QTest::newRow("a whole address") << "https://evil.example/"
                                         << "";
        QTest::newRow("plain http") << http.toString() + "/x"
                                    << "";
        QTest::newRow("another port") << otherPort.toString() + "/x"
                                      << "";
        QTest::newRow("with a user") << "//me@" + site.host() + "/x"
                                     << "";
    }
    void openSiteStaysOnTheWebsite() {
        QFETCH(QString, path);
        QFETCH(QString, opened);
        Browser browser;
        QDesktopServices::setUrlHandler("https", &browser, "open");
        // Plain http is caught too, so a wrongly opened address shows up in the list.
        QDesktopServices::setUrlHandler("http", &browser, "open");
        test::TestClock clock;
        QWidget window;
        auto* host = new ToastHost(&window, clock);
        window.show();
        test::await(openSite(&window, path));
        // Removed before the comparisons, since a failing QCOMPARE returns from the test at once
        // and would leave the handlers set.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        if (opened.isEmpty()) {
            QCOMPARE(browser.opened, QList<QUrl>());
            // A refused path is shown as it was given, not as the address it resolved to.
            QCOMPARE(host->currentText(), QStringLiteral("Couldn't open ") + path);
            return;
        }
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().toString(QUrl::FullyEncoded), opened);
    }

    void aBrowserThatCannotStartIsToasted() {
        // No handler and no program to start: the desktop cannot open it.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "/nonexistent");
        test::TestClock clock;
        QWidget window;
        auto* host = new ToastHost(&window, clock);
        window.show();
        test::await(openSite(&window, QStringLiteral("/privacy/")));
        // Put back before the comparison, which returns early when it fails; later tests in this
        // process need the real PATH.
        qputenv("PATH", path);
        // Here the path was accepted and only the start failed, so the toast names the full
        // address.
        QCOMPARE(host->currentText(), QStringLiteral("Couldn't open ") + siteBase + "/privacy/");
    }

    // Toasted while the screen is open, its window hidden in the tray or not;
    // a screen that is gone toasts nothing.
    void copyTextToastsWhileTheScreenIsOpen() {
        test::TestClock clock;
        QWidget window;
        auto* host = new ToastHost(&window, clock);
        auto* screen = new QWidget(&window);
        window.show();
        test::await(copyText(screen, QStringLiteral("zendrel-gaming-network"),
                             QStringLiteral("Server ID copied")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("zendrel-gaming-network"));
        QCOMPARE(host->currentText(), QStringLiteral("Server ID copied"));

        // Lets the first toast run out, so the next check sees only what the hidden window's copy
        // puts up.
        clock.advance(ToastHost::displayMs);
        window.hide();
        test::await(copyText(screen, QStringLiteral("x"), QStringLiteral("Copied")));
        QCOMPARE(host->currentText(), QStringLiteral("Copied"));

        window.show();
        clock.advance(ToastHost::displayMs);
        delete screen;
        // A null widget stands for the screen that is gone, which is what a guarded pointer to it
        // would read. The earlier toast has run out by now, so an empty text means that no new one
        // was shown.
        test::await(copyText(nullptr, QStringLiteral("y"), QStringLiteral("Copied again")));
        QCOMPARE(host->currentText(), QString());
    }
};

ZENDREL_TEST_MAIN(TestUiPages)

}  // namespace test_ui_pages

#include "test_ui_pages.moc"
