// A page lives as long as its route, not as long as the layout column that
// shows it: crossing the layout width moves the pages open, with what is typed
// in them and the answers on their way; a notification or a page asked for
// from the tray opens over them and closes none.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/find_screens.h"
#include "ui/chat/message_tile.h"
#include "ui/common/home_routes.h"
#include "ui/home_world.h"
#include "ui/settings/notices_page.h"
#include "ui/settings/problems_page.h"
#include "ui/settings/status_pages.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

namespace test_pages_across_layouts {

using namespace zendrel;
using namespace zendrel::test;

namespace {

const QString bugReport = QStringLiteral("/api/app/bug-report");

// The navigator that holds the pages in the layout in use.
PageNavigator* pagesOf(HomeWorld& w) {
    return w.home()->wide() ? w.mainNav() : w.root();
}

// A page with a field of its own, the field's key, and what it holds.
struct FieldPage {
    QWidget* page;
    QString field;
};

FieldPage makePage(HomeWorld& w, const QString& kind) {
    if (kind == "problems") return {new ProblemsPage(w.home()), QStringLiteral("report-text")};
    return {new StatusPage(w.home()), QStringLiteral("status-text")};
}

QString fieldText(QWidget* page, const QString& key) {
    if (auto* plain = page->findChild<QPlainTextEdit*>(key)) return plain->toPlainText();
    if (auto* line = page->findChild<QLineEdit*>(key)) return line->text();
    return QStringLiteral("<no field>");
}

void typeInto(QWidget* page, const QString& key, const QString& text) {
    QWidget* field = page->findChild<QWidget*>(key);
    QVERIFY(field);
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, text);
}

}  // namespace

class TestPagesAcrossLayouts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    // Both ways, starting in either layout: the page stays on top with its
    // text and its focus, and the wide layout's pages are the main column's.
    void aPageCrossesTheLayoutsWithWhatIsTypedInIt_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("startWide");
        QTest::newRow("problems, from wide") << "problems" << true;
        QTest::newRow("problems, from narrow") << "problems" << false;
        QTest::newRow("status, from wide") << "status" << true;
        QTest::newRow("status, from narrow") << "status" << false;
    }
    void aPageCrossesTheLayoutsWithWhatIsTypedInIt() {
        QFETCH(QString, kind);
        QFETCH(bool, startWide);
        HomeWorld w(startWide ? 1100 : 500);
        const FieldPage made = makePage(w, kind);
        QPointer<QWidget> page(made.page);
        openPage(w.home(), page);
        w.drain();
        typeInto(page, made.field, QStringLiteral("sound cuts out"));

        for (int width : {startWide ? 500 : 1100, startWide ? 1100 : 500}) {
            w.resize(width);
            QVERIFY(page);
            QCOMPARE(pagesOf(w)->currentPage(), page.data());
            QVERIFY(page->isVisible());
            QCOMPARE(fieldText(page, made.field), QStringLiteral("sound cuts out"));
            QCOMPARE(QApplication::focusWidget(), page->findChild<QWidget*>(made.field));
            if (w.home()->wide()) QCOMPARE(w.root()->depth(), 1);
        }
        // Back ends the route, in whichever layout.
        QVERIFY(pagesOf(w)->pop());
        w.drain();
        QVERIFY(!page);
    }

    // A report sent from the wide layout lands in its page after the window
    // narrowed while it was on its way.
    void anAnswerOnItsWayLandsInThePageAfterACrossing() {
        HomeWorld w(1100);
        w.f.account.on("POST", bugReport,
                       HttpAnswer::json(QJsonObject{{"ok", true}, {"ref", "BR-9"}}));
        w.f.account.hold("POST", bugReport);
        auto* page = new ProblemsPage(w.home());
        openPage(w.home(), page);
        w.drain();
        typeInto(page, QStringLiteral("report-text"), QStringLiteral("The call dropped."));
        w.click(QStringLiteral("report-send"));
        QVERIFY(waitFor([&] { return w.f.account.held("POST", bugReport) == 1; }, w.f.clock));
        w.resize(500);
        w.f.account.release("POST", bugReport);
        QVERIFY(
            waitFor([&] { return w.shown(QStringLiteral("report-ref")) != nullptr; }, w.f.clock));
        QCOMPARE(w.root()->currentPage(), static_cast<QWidget*>(page));
        QCOMPARE(w.f.account.requestsTo("POST", bugReport).size(), 1);
    }

    // Opened from the narrow layout's conversation page, the search outlives
    // that page when the window widens, and a result chosen then opens.
    void aSearchFromTheNarrowLayoutOpensItsResultAfterWidening() {
        HomeWorld w(500);
        const Narrow general = networkChannel(QStringLiteral("general"));
        HomeScreen::openChat(w.home(), general);
        w.drain();
        auto* chat = qobject_cast<ChatScreen*>(w.root()->currentPage());
        QVERIFY(chat);
        const Narrow clips = networkChannel(QStringLiteral("clips"));
        // A search finds one message in #clips; conversations load empty.
        w.f.chat.http().handle(
            "GET", QStringLiteral("/api/v1/messages"), [](const ExchangePtr& ex) {
                QJsonArray messages;
                if (ex->request()
                        .query.queryItemValue("narrow", QUrl::FullyDecoded)
                        .contains("search"))
                    messages.append(QJsonObject{{"id", 21},
                                                {"sender_id", mira},
                                                {"sender_full_name", "Mira Chen"},
                                                {"sender_email", "mira@zendrel.test"},
                                                {"timestamp", 1'765'000'000},
                                                {"content", "<p>the clip</p>"},
                                                {"type", "stream"},
                                                {"stream_id", networkStream},
                                                {"display_recipient", "zendrel-gaming-network"},
                                                {"subject", "clips"},
                                                {"flags", QJsonArray{"read"}},
                                                {"reactions", QJsonArray()}});
                ex->respond(ChatServerDouble::success({{"messages", messages},
                                                       {"found_oldest", true},
                                                       {"found_newest", true},
                                                       {"found_anchor", false}}));
            });
        w.click(QStringLiteral("open-search"));
        auto* search = w.shown<SearchScreen>(QStringLiteral("search-screen"));
        QVERIFY(search);
        w.resize(1100);
        QCOMPARE(w.mainNav()->currentPage(), static_cast<QWidget*>(search));
        QCOMPARE(w.root()->depth(), 1);
        auto* box = search->findChild<QLineEdit*>(QStringLiteral("search-box"));
        QVERIFY(box);
        box->setText(QStringLiteral("clip"));
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(
            waitFor([&] { return w.shown(QStringLiteral("result-21")) != nullptr; }, w.f.clock));
        QTest::mouseClick(w.shown(QStringLiteral("result-21")), Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(waitFor(
            [&] {
                w.drain();
                return w.state().narrow == std::optional<Narrow>(clips);
            },
            w.f.clock));
        QCOMPARE(w.mainNav()->depth(), 1);
    }

    // What the member asked for from outside the window comes on top of the
    // page they were writing in, which is there again after Back; the
    // conversation asked for is the one on screen, and so the one read.
    void aNotificationOrTheTrayOpensOverAPageWithText_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("asked");
        QTest::newRow("wide, a conversation") << 1100 << "conversation";
        QTest::newRow("narrow, a conversation") << 500 << "conversation";
        QTest::newRow("wide, the notices") << 1100 << "notices";
        QTest::newRow("narrow, the notices") << 500 << "notices";
    }
    void aNotificationOrTheTrayOpensOverAPageWithText() {
        QFETCH(int, width);
        QFETCH(QString, asked);
        HomeWorld w(width, 720, true, true);
        auto* page = new ProblemsPage(w.home());
        openPage(w.home(), page);
        w.drain();
        typeInto(page, QStringLiteral("report-text"), QStringLiteral("half a sentence"));
        const Narrow dm = DmNarrow({mira});
        if (asked == "conversation") {
            Q_EMIT w.state().openAsked(dm);
        } else {
            w.desktop->pendingPage = QStringLiteral("notices");
            Q_EMIT w.desktop->changed();
        }
        QVERIFY(waitFor(
            [&] {
                w.drain();
                return pagesOf(w)->currentPage() != page;
            },
            w.f.clock));
        PageNavigator* nav = pagesOf(w);
        QCOMPARE(nav->pageAt(nav->depth() - 2), static_cast<QWidget*>(page));
        if (asked == "conversation") {
            auto* shown = qobject_cast<ChatScreen*>(nav->currentPage());
            QVERIFY(shown);
            QCOMPARE(shown->narrow(), dm);
            QVERIFY(shown->isVisible());
            QCOMPARE(w.state().narrow, std::optional<Narrow>(dm));
        } else {
            QCOMPARE(nav->currentPage()->objectName(), QStringLiteral("notices-page"));
        }
        QVERIFY(nav->pop());
        w.drain();
        QCOMPARE(nav->currentPage(), static_cast<QWidget*>(page));
        QCOMPARE(fieldText(page, QStringLiteral("report-text")), QStringLiteral("half a sentence"));
    }

    // A conversation opened over a page of the wide layout stays open across
    // both crossings, on top, the page under it.
    void aConversationOverAPageCrossesBothWays() {
        HomeWorld w(1100);
        auto* page = new ProblemsPage(w.home());
        openPage(w.home(), page);
        w.drain();
        const Narrow dm = DmNarrow({mira});
        Q_EMIT w.state().openAsked(dm);
        w.drain();
        for (int width : {500, 1100}) {
            w.resize(width);
            PageNavigator* nav = pagesOf(w);
            QCOMPARE(nav->depth(), 3);
            QCOMPARE(nav->pageAt(1), static_cast<QWidget*>(page));
            auto* chat = qobject_cast<ChatScreen*>(nav->currentPage());
            QVERIFY(chat);
            QCOMPARE(chat->narrow(), dm);
            QCOMPARE(w.state().narrow, std::optional<Narrow>(dm));
            if (width == 1100) QVERIFY(w.save(QStringLiteral("home_conversation_over_a_page")));
        }
    }
};

ZENDREL_TEST_MAIN(TestPagesAcrossLayouts)

}  // namespace test_pages_across_layouts

#include "test_pages_across_layouts.moc"
