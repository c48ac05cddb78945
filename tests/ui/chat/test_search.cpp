/*
 * Drives the search page, the side search panel and the pins list against a fake chat server, and
 * checks both the requests they send and the widgets they show. Message builders make the server's
 * JSON, FindServer records each search or pins request and answers or holds it, and the tests
 * decode the recorded filters. Tests of a lone page or list run in PageWorld, while those that
 * need the header, panels or navigation run in HomeWorld. The reply has to be set up before the
 * action that triggers the request. After that action a test waits for the request or its outcome,
 * drains pending work, and only then reads the widgets.
 */
#include "ui/chat/chat_screen.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/find_screens.h"

#include "support/test_main.h"
#include "ui/home_world.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace test_search {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Start of the message times, in seconds. Each message is placed id minutes after it, so id 10 is
// at base + 600 and id 20 at base + 1200: a higher id is always the newer message.
const qint64 base = 1'765'000'000;

// Builds one channel message as the server would send it. The stream id and stream name are fixed,
// so "general" and "clips" differ only by topic. The mail name is the first word of the full name
// in lower case: "Mira Chen" gives "mira".
QJsonObject channelJson(qint64 id, qint64 sender, const QString& name, const QString& topic,
                        const QString& html, bool starred = false) {
    // A message always counts as read here; "starred" is added for the messages that stand for
    // pinned ones.
    QJsonArray flags{"read"};
    if (starred) flags.append("starred");
    return {{"id", id},
            {"sender_id", sender},
            {"sender_full_name", name},
            {"sender_email", name.section(u' ', 0, 0).toLower() + "@zendrel.test"},
            {"timestamp", base + id * 60},
            {"content", html},
            {"type", "stream"},
            {"stream_id", networkStream},
            {"display_recipient", "zendrel-gaming-network"},
            {"subject", topic},
            {"flags", flags},
            {"reactions", QJsonArray()}};
}

// Builds a direct message by taking a channel message and replacing the parts that differ. The
// people list must hold all participants, ada included, because it becomes the recipient list as
// it stands.
QJsonObject dmJson(qint64 id, qint64 sender, const QString& name, const QList<qint64>& people,
                   const QString& html) {
    // An id that is not in this table yields an empty name and an empty mail name without any
    // error, so a new participant has to be added here first.
    static const QHash<qint64, QString> names{
        {ada, "Ada Lovelace"}, {brisko, "Brisko"}, {mira, "Mira Chen"}, {tomas, "Tomas Varga"}};
    QJsonArray recipients;
    for (qint64 p : people) {
        recipients.append(
            QJsonObject{{"id", p},
                        {"full_name", names.value(p)},
                        {"email", names.value(p).section(u' ', 0, 0).toLower() + "@zendrel.test"}});
    }
    // The empty topic passed here never reaches the client, since the subject is removed below
    // along with the stream id.
    QJsonObject m = channelJson(id, sender, name, QString(), html);
    m["type"] = "private";
    m.remove("stream_id");
    m.remove("subject");
    m["display_recipient"] = recipients;
    return m;
}

// Wraps messages as a complete answer: both ends of the history are marked as reached, which tells
// the client that there is nothing older or newer left to fetch. An empty array is a valid answer
// meaning no matches.
HttpAnswer found(const QJsonArray& messages) {
    return ChatServerDouble::success({{"messages", messages},
                                      {"found_oldest", true},
                                      {"found_newest", true},
                                      {"found_anchor", false}});
}

// Answers those messages with status 200, else fails with that status.
std::function<HttpAnswer(const HttpRecord&)> answering(int status, const QJsonArray& messages) {
    // Both values are captured by copy, because the returned function is called long after this
    // one has returned.
    return [status, messages](const HttpRecord&) {
        return status == 200 ? found(messages)
                             : ChatServerDouble::error(status, QStringLiteral("Server error"));
    };
}

// The texts of the labels under w.
QStringList labelsIn(const QWidget* w) {
    // The search goes through all levels below w and includes hidden labels, so a text in this
    // list is present but not necessarily visible.
    QStringList out;
    for (const QLabel* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
}

// The narrow filter of a "/messages" request, as operator to operand.
QHash<QString, QJsonValue> filtersOf(const HttpRecord& r) {
    // The narrow travels as a JSON array inside the query string, so it is percent-decoded before
    // parsing. For example [{"operator":"search","operand":"dragons"}] becomes search to
    // "dragons". A missing or malformed narrow gives an empty hash, and an operator that occurs
    // twice keeps its last operand.
    QHash<QString, QJsonValue> out;
    const QJsonArray narrow =
        QJsonDocument::fromJson(r.query.queryItemValue("narrow", QUrl::FullyDecoded).toUtf8())
            .array();
    for (const QJsonValue& item : narrow) out.insert(item["operator"].toString(), item["operand"]);
    return out;
}

// Searches and pins reach "/messages" with a "search" or "is" filter; the
// test decides when and what each answers. Conversations load empty at once.
struct FindServer {
    // Requests held open, in order of arrival. A test can answer them in another order, which is
    // how a late reply is produced.
    QList<ExchangePtr> finds;
    // Grows with each search or pins request, answered or held, so its size is the count that the
    // tests compare.
    QList<HttpRecord> findRequests;
    std::function<HttpAnswer(const HttpRecord&)> answer;  // none: kept in finds

    // Installs the handler, which keeps a pointer to this object; do not move or copy it elsewhere
    // after attaching. The answer is looked up on each request, so a test may still replace it
    // later, up to the moment the request arrives.
    void attach(ChatServerDouble& chat) {
        chat.http().handle("GET", QStringLiteral("/api/v1/messages"),
                           [this](const ExchangePtr& ex) {
                               const auto filters = filtersOf(ex->request());
                               // Ordinary conversation loads are answered here and not recorded,
                               // so they can't disturb the request counts.
                               if (!filters.contains("search") && !filters.contains("is")) {
                                   ex->respond(found({}));
                                   return;
                               }
                               // Recorded before the reply, so a test can inspect the filters even
                               // while the request is still held open.
                               findRequests.append(ex->request());
                               if (answer) {
                                   ex->respond(answer(ex->request()));
                               } else {
                                   finds.append(ex);
                               }
                           });
    }
};

// A search page of the general channel under the application state's scope.
struct PageWorld {
    AdminFixture f;
    FindServer server;
    // The page lives in this window's widget tree and is deleted with it, so nothing deletes
    // screen separately.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    SearchScreen* screen;
    // Stays empty until the page asks to open a conversation, then holds the latest one asked for.
    std::optional<Narrow> opened;

    PageWorld() {
        seedNetwork(f);
        // An empty result is the default, so a test that only looks at requests need not set an
        // answer. The handler is attached before the page exists, so no request can slip past it.
        server.answer = [](const HttpRecord&) { return found({}); };
        server.attach(f.chat);
        screen =
            new SearchScreen(*f.state, networkChannel("general"), [this](Narrow n) { opened = n; });
        auto* scope = new AppScope(*f.state, screen, window.get());
        scope->resize(480, 640);
        window->resize(480, 640);
        window->show();
        drainUi(&f.clock);
    }
    // The window goes first because its page refers to the state inside the fixture. The drain
    // then runs while the fixture and its clock still exist, which would no longer be so once the
    // members are destroyed.
    ~PageWorld() {
        window.reset();
        drainUi(&f.clock);
    }
    // Returns null when nothing has that object name. Hidden widgets are found as well, so a match
    // does not prove that the widget is on show.
    template <typename T = QWidget>
    T* find(const QString& key) const {
        return window->findChild<T*>(key);
    }
    QString scopeText() const { return find<QLabel>("search-scope-label")->text(); }
    void settle() { drain(f.clock); }
    // Succeeds on n or more requests, so callers compare the exact size afterwards to catch a
    // surplus one.
    bool waitFinds(int n) {
        return waitFor([this, n] { return server.findRequests.size() >= n; }, f.clock);
    }
    // Until the page's search has its answer.
    bool waitAnswered() {
        // There is no request object before the first search, hence the null check. A failed
        // request ends the wait too, so the status has to be checked by the caller.
        return waitFor(
            [this] {
                return screen->results() &&
                       screen->results()->status() != MessageRequest::Status::pending;
            },
            f.clock);
    }
};

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies rows to the one of the
// same name, which runs once per row with a fresh world, so no row sees the requests or widgets of
// another.
class TestSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    // Flipping the scope searches again at once, but only with a query.
    void scopeSwitch_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("empty field") << QString();
        QTest::newRow("blank field") << QStringLiteral("   ");
        QTest::newRow("with a query") << QStringLiteral("dragons");
    }
    void scopeSwitch() {
        QFETCH(QString, query);
        PageWorld w;
        QCOMPARE(w.scopeText(), QStringLiteral("In general only"));
        QVERIFY(w.screen->onlyHere());
        w.find<QLineEdit>("search-box")->setText(query);

        // The page starts limited to its channel, so the first click widens it and the second,
        // further down, narrows it again.
        QTest::mouseClick(w.find("search-scope"), Qt::LeftButton);
        w.settle();
        QVERIFY(!w.screen->onlyHere());
        QCOMPARE(w.scopeText(), QStringLiteral("Everywhere"));
        // Three spaces trim to nothing, so the blank row expects 0 requests after both clicks,
        // just like the empty row. "dragons" expects 1 after the first click and 2 after the
        // second.
        const bool searches = !query.trimmed().isEmpty();
        // A blank query starts nothing at all; a search reaches the server.
        QCOMPARE(w.screen->results() != nullptr, searches);
        // Settling alone is not relied on for the request to have arrived at the server, so wait
        // for it before counting and before indexing the list.
        if (searches) QVERIFY(w.waitFinds(1));
        QCOMPARE(w.server.findRequests.size(), searches ? 1 : 0);
        if (searches) {
            const auto filters = filtersOf(w.server.findRequests[0]);
            QCOMPARE(filters.value("search").toString(), query);
            // A channel filter can be spelled either way in the server's API, so both names must
            // be absent for the search to be truly unlimited.
            QVERIFY(!filters.contains("channel") && !filters.contains("stream"));
            QVERIFY(!filters.contains("topic"));
        }

        QTest::mouseClick(w.find("search-scope"), Qt::LeftButton);
        w.settle();
        QCOMPARE(w.scopeText(), QStringLiteral("In general only"));
        if (searches) QVERIFY(w.waitFinds(2));
        QCOMPARE(w.server.findRequests.size(), searches ? 2 : 0);
        if (searches) {
            // Requests are appended as they arrive, so index 1 is the search started by the second
            // click. Its topic filter shows that the limit is back.
            const auto filters = filtersOf(w.server.findRequests[1]);
            QCOMPARE(filters.value("topic").toString(), QStringLiteral("general"));
        }
        // Before any search the hint stays.
        if (!searches) QVERIFY(w.find("search-hint"));
    }

    // A result opens the conversation it belongs to; oneself is left out of a direct one.
    void resultOpensItsConversation_data() {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("narrowKey");
        // The message names ada, mira and tomas, while the expected key is built from mira and
        // tomas only, because ada is the signed-in user.
        QTest::newRow("group conversation")
            << dmJson(301, mira, "Mira Chen", {ada, mira, tomas}, "<p>dragons at dawn</p>")
            << QStringLiteral("Direct message") << DmNarrow({mira, tomas}).key();
        QTest::newRow("channel") << channelJson(302, brisko, "Brisko", "clips",
                                                "<p>dragons clip</p>")
                                 << QStringLiteral("# clips") << networkChannel("clips").key();
    }
    void resultOpensItsConversation() {
        QFETCH(QJsonObject, message);
        QFETCH(QString, caption);
        QFETCH(QString, narrowKey);
        PageWorld w;
        // Replaces the empty default before the search is submitted; the message is captured by
        // copy so that the reply does not depend on this function's locals.
        w.server.answer = [message](const HttpRecord&) { return found({message}); };
        w.find<QLineEdit>("search-box")->setText("dragons");
        QTest::keyClick(w.find<QLineEdit>("search-box"), Qt::Key_Return);
        QVERIFY(w.waitAnswered());
        w.settle();
        // Entries are named after the message id, so message 301 is looked up as "result-301".
        const QString key = QStringLiteral("result-") + QString::number(message["id"].toInteger());
        QWidget* entry = w.find(key);
        QVERIFY(entry);
        QCOMPARE(entry->findChild<QLabel*>("result-caption")->text(), caption);
        // Clicks 4 pixels in from the entry's top left corner instead of at its centre, the
        // default for QTest.
        QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(4, 4));
        w.settle();
        QVERIFY(w.opened);
        QCOMPARE(w.opened->key(), narrowKey);
        // Only the channel row gets in here; a direct conversation has no channel to compare.
        if (w.opened->channel()) {
            QCOMPARE(w.opened->channel()->streamName, QStringLiteral("zendrel-gaming-network"));
        }
    }

    void resultStates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonArray>("messages");
        QTest::addColumn<QString>("text");  // shown in place of a list; empty: the list
        QTest::addColumn<QStringList>("order");
        QTest::newRow("none found")
            << 200 << QJsonArray() << QStringLiteral("No messages found.") << QStringList();
        // The asterisk means that the expected text is whatever error the request itself reports,
        // so the wording is not fixed in this table.
        QTest::newRow("failure") << 502 << QJsonArray() << QStringLiteral("*") << QStringList();
        // The server sends the older message first, 10 then 20, and the page has to show them the
        // other way round.
        QTest::newRow("newest first")
            << 200
            << QJsonArray{channelJson(10, brisko, "Brisko", "general", "<p>old dragons</p>"),
                          channelJson(20, mira, "Mira Chen", "general", "<p>new dragons</p>")}
            << QString() << QStringList{"result-20", "result-10"};
    }
    void resultStates() {
        QFETCH(int, status);
        QFETCH(QJsonArray, messages);
        QFETCH(QString, text);
        QFETCH(QStringList, order);
        PageWorld w;
        w.server.answer = answering(status, messages);
        w.find<QLineEdit>("search-box")->setText("dragons");
        QTest::mouseClick(w.find("search-go"), Qt::LeftButton);
        QVERIFY(w.waitAnswered());
        w.settle();
        // The wait accepts any finished request, so this is where success and failure are told
        // apart.
        QCOMPARE(w.screen->results()->status(),
                 status == 200 ? MessageRequest::Status::done : MessageRequest::Status::failed);
        if (order.isEmpty()) {
            QVERIFY(!w.find("search-results"));
            const QStringList shown = labelsIn(w.find("search-results-view"));
            const QString expected = text == "*" ? w.screen->results()->error() : text;
            // Without this check a failure that carries no text could pass by matching an empty
            // label.
            QVERIFY(!expected.isEmpty());
            QVERIFY2(shown.contains(expected), qPrintable(shown.join('|')));
        } else {
            QWidget* list = w.find("search-results");
            QVERIFY(list);
            QStringList keys;
            QList<QWidget*> entries;
            // The captions inside the entries share the "result-" prefix and must be skipped, or
            // they would be counted as results.
            for (QWidget* e : list->findChildren<QWidget*>()) {
                if (e->objectName().startsWith("result-") && e->objectName() != "result-caption")
                    entries << e;
            }
            // Child order need not be the order on screen, so sort by vertical position. The y
            // values are relative to the parent, so the comparison holds as long as the entries
            // are siblings.
            std::sort(entries.begin(), entries.end(),
                      [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
            for (QWidget* e : entries) keys << e->objectName();
            QCOMPARE(keys, order);
        }
    }

    // The answer of an earlier search that arrives after a later one is dropped.
    void staleAnswerDropped() {
        // Leaves the server's answer unset, so both searches stay open and the test can reply to
        // the second before the first.
        HomeWorld w;
        FindServer server;
        server.attach(w.f.chat);
        w.state().openSideSearch(QStringLiteral("first"), std::nullopt);
        w.drain();
        // The first request must have arrived before the second search starts; otherwise index 0
        // might not belong to "first".
        QVERIFY(waitFor([&] { return server.finds.size() == 1; }));
        w.state().openSideSearch(QStringLiteral("second"), std::nullopt);
        w.drain();
        QVERIFY(waitFor([&] { return server.finds.size() == 2; }));
        auto* panel = w.shown<SearchPanel>(QStringLiteral("search-panel"));
        QVERIFY(panel);

        // The newer search is answered first and its result awaited, so the late reply finds a
        // finished list that it could wrongly overwrite.
        server.finds[1]->respond(
            found({channelJson(402, brisko, "Brisko", "general", "<p>second</p>")}));
        QVERIFY(waitFor([&] { return w.shown(QStringLiteral("result-402")) != nullptr; }));
        server.finds[0]->respond(
            found({channelJson(401, brisko, "Brisko", "general", "<p>first</p>")}));
        // The first request's reply has been read once the client has it; nothing may show it.
        drain(w.f.clock);
        // An absence can't be waited for, so the drain above gives the late reply its chance to
        // appear. The checks that follow make sure that the newer result was not removed either.
        QVERIFY(!w.find(QStringLiteral("result-401")));
        QVERIFY(w.shown(QStringLiteral("result-402")));
        QCOMPARE(panel->signature(), SearchPanel::signatureOf("second", std::nullopt));
    }

    // The panel searches once per query-and-scope; "Everywhere" widens the
    // same query and then goes away.
    void panelScope() {
        HomeWorld w;
        FindServer server;
        server.answer = [](const HttpRecord&) { return found({}); };
        server.attach(w.f.chat);
        const Narrow general = networkChannel("general");
        w.state().openSideSearch(QStringLiteral("dragons"), general);
        drain(w.f.clock);
        auto* panel = w.shown<SearchPanel>(QStringLiteral("search-panel"));
        QVERIFY(panel);
        QVERIFY(waitFor([&] { return server.findRequests.size() == 1; }, w.f.clock));
        // Kept to compare by address: the same pointer after a state change means that the panel
        // did not start a new request.
        MessageRequest* first = panel->results();
        QCOMPARE(panel->width(), 340);
        QCOMPARE(panel->heading(), QStringLiteral("“dragons” in general"));
        QVERIFY(w.shown(QStringLiteral("search-everywhere")));
        QCOMPARE(server.findRequests.size(), 1);
        QCOMPARE(filtersOf(server.findRequests[0]).value("topic").toString(),
                 QStringLiteral("general"));

        // A change elsewhere in the state does not search again.
        w.notify();
        drain(w.f.clock);
        QCOMPARE(panel->results(), first);
        QCOMPARE(server.findRequests.size(), 1);

        w.click(QStringLiteral("search-everywhere"));
        drain(w.f.clock);
        // Widening clears only the scope and leaves the query in the state, which is why the
        // second request searches for the same word without a topic.
        QVERIFY(!w.state().sideSearchWithin);
        QCOMPARE(w.state().sideSearch, std::optional<QString>(QStringLiteral("dragons")));
        QVERIFY(waitFor([&] { return server.findRequests.size() == 2; }, w.f.clock));
        const auto filters = filtersOf(server.findRequests[1]);
        QCOMPARE(filters.value("search").toString(), QStringLiteral("dragons"));
        QVERIFY(!filters.contains("topic"));
        // With no scope left there is nothing to widen, so the button must be gone.
        QVERIFY(!w.shown(QStringLiteral("search-everywhere")));
        QCOMPARE(panel->heading(), QStringLiteral("“dragons” everywhere"));
    }

    // Submitting the header's field opens the side search there; closing the
    // panel empties the field.
    void headerClearedWhenTheSearchCloses() {
        HomeWorld w;
        FindServer server;
        server.answer = [](const HttpRecord&) { return found({}); };
        server.attach(w.f.chat);
        auto* field = w.shown<QLineEdit>(QStringLiteral("header-search"));
        QVERIFY(field);
        QCOMPARE(field->size(), QSize(200, 32));
        // Copied before the search, because the side search is expected to be limited to the
        // conversation that was open at the time of submitting.
        const std::optional<Narrow> open = w.state().narrow;
        QVERIFY(open);
        QTest::keyClicks(field, QStringLiteral("  dragons "));
        QTest::keyClick(field, Qt::Key_Return);
        drain(w.f.clock);
        // The state receives the trimmed query, "dragons", while the field keeps the spaces as
        // typed.
        QCOMPARE(w.state().sideSearch, std::optional<QString>(QStringLiteral("dragons")));
        QCOMPARE(w.state().sideSearchWithin, open);
        QCOMPARE(field->text(), QStringLiteral("  dragons "));

        w.click(QStringLiteral("search-close"));
        drain(w.f.clock);
        QVERIFY(!w.state().sideSearch);
        // Looked up again, since the earlier pointer would dangle if closing the panel rebuilt the
        // header.
        field = w.shown<QLineEdit>(QStringLiteral("header-search"));
        QVERIFY(field);
        QCOMPARE(field->text(), QString());
    }

    // The wide layout's header where the chat area is too narrow for a side
    // panel (a window of 840 to about 1050): the search and the members open
    // as pages, as in the narrow layout, rather than switch on a panel that
    // cannot show. Wider, they open the side panels.
    void headerControlsShowWhatTheyDo_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("panels");
        QTest::newRow("840") << 840 << false;
        QTest::newRow("1000") << 1000 << false;
        QTest::newRow("1100") << 1100 << true;
    }
    void headerControlsShowWhatTheyDo() {
        QFETCH(int, width);
        QFETCH(bool, panels);
        HomeWorld w(width);
        FindServer server;
        server.answer = [](const HttpRecord&) {
            return found({channelJson(21, brisko, "Brisko", "clips", "<p>dragons</p>")});
        };
        server.attach(w.f.chat);
        QVERIFY(w.state().narrow);
        auto* body = w.find<_ChatBody>(QStringLiteral("chat-body"));
        QVERIFY(body);
        // Ties the rows to the real threshold: the limit applies to the chat area, which is
        // narrower than the window. If the layout changes, this fails here rather than in a
        // confusing later step.
        QCOMPARE(body->width() >= sidePanelMinWidth, panels);
        // The search field and the search button exclude each other: the field where side panels
        // fit, the button where they don't.
        QCOMPARE(w.shown(QStringLiteral("header-search")) != nullptr, panels);
        QCOMPARE(w.shown(QStringLiteral("open-search")) != nullptr, !panels);
        QVERIFY(w.save(QStringLiteral("chat-header-%1").arg(width)));

        // Members: the side panel, or the members as a page.
        const bool before = w.state().showMembers;
        w.click(QStringLiteral("open-members"));
        // With panels the button is a toggle, so the panel may already be open or may be closing.
        // Either sign ends the wait, and the exact outcome is checked after the drain.
        QVERIFY(waitFor(
            [&] {
                return panels ? w.shown(QStringLiteral("member-panel")) != nullptr ||
                                    w.state().showMembers != before
                              : w.shown(QStringLiteral("members-screen")) != nullptr;
            },
            w.f.clock));
        w.drain();
        if (panels) {
            QCOMPARE(w.state().showMembers, !before);
            QCOMPARE(body->panel(), w.state().showMembers ? SidePanel::members : SidePanel::none);
            // The remaining steps concern pages, so the wide row ends here.
            return;
        }
        // Opening the members as a page must leave the panel's setting alone, or a panel would
        // turn up once the window is widened.
        QCOMPARE(w.state().showMembers, before);
        QVERIFY(w.save(QStringLiteral("chat-header-%1-members").arg(width)));
        // Leaves the members page so that the header with the search button can be clicked again.
        w.mainNav()->popUntilFirst();
        w.drain();

        // Search: a page whose chosen result opens in the chat area.
        w.click(QStringLiteral("open-search"));
        auto* box = w.shown<QLineEdit>(QStringLiteral("search-box"));
        QVERIFY(box);
        box->setText(QStringLiteral("dragons"));
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(
            waitFor([&] { return w.shown(QStringLiteral("result-21")) != nullptr; }, w.f.clock));
        QVERIFY(w.save(QStringLiteral("chat-header-%1-search").arg(width)));
        QTest::mouseClick(w.shown(QStringLiteral("result-21")), Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(waitFor(
            [&] { return w.state().narrow == std::optional<Narrow>(networkChannel("clips")); },
            w.f.clock));
        QVERIFY(waitFor([&] { return !w.shown(QStringLiteral("search-screen")); }, w.f.clock));
        QVERIFY(waitFor(
            [&] { return w.shown(QStringLiteral("chat-") + networkChannel("clips").key()); },
            w.f.clock));
        // A search made on the page must not also set the side search in the state.
        QVERIFY(!w.state().sideSearch);
    }

    void pinsStates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonArray>("messages");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing pinned")
            << 200 << QJsonArray() << QStringLiteral("Nothing pinned here yet.");
        QTest::newRow("failure") << 500 << QJsonArray() << QStringLiteral("*");
        QTest::newRow("two pinned")
            << 200
            << QJsonArray{channelJson(11, brisko, "Brisko", "general", "<p>rules</p>", true),
                          channelJson(12, mira, "Mira Chen", "general", "<p>map</p>", true)}
            << QString();
    }
    void pinsStates() {
        QFETCH(int, status);
        QFETCH(QJsonArray, messages);
        QFETCH(QString, text);
        PageWorld w;
        w.server.answer = answering(status, messages);
        // The search page is only a host here and never searches, so the single request counted
        // below is the list's own.
        auto* pins = new PinsList(*w.f.state, networkChannel("general"), true, w.screen);
        pins->show();
        QVERIFY(
            waitFor([pins] { return pins->request()->status() != MessageRequest::Status::pending; },
                    w.f.clock));
        w.settle();
        QCOMPARE(w.server.findRequests.size(), 1);
        const auto filters = filtersOf(w.server.findRequests[0]);
        // Pinned messages are fetched as starred ones, limited to the topic of the conversation.
        QCOMPARE(filters.value("is").toString(), QStringLiteral("starred"));
        QCOMPARE(filters.value("topic").toString(), QStringLiteral("general"));
        // An empty text marks the row that expects messages instead of a notice.
        if (text.isEmpty()) {
            QList<MessageTile*> tiles = pins->findChildren<MessageTile*>();
            std::sort(tiles.begin(), tiles.end(),
                      [](MessageTile* a, MessageTile* b) { return a->y() < b->y(); });
            QCOMPARE(tiles.size(), 2);
            // The server sends 11 before 12, so the newest pin must have been moved to the top.
            QCOMPARE(tiles[0]->message().id, 12);
            QCOMPARE(tiles[1]->message().id, 11);
        } else {
            const QStringList shown = labelsIn(pins);
            const QString expected = text == "*" ? pins->request()->error() : text;
            QVERIFY(!expected.isEmpty());
            QVERIFY2(shown.contains(expected), qPrintable(shown.join('|')));
        }
        // The list does not ask again while it stays open.
        Q_EMIT w.f.state->changed();
        w.settle();
        QCOMPARE(w.server.findRequests.size(), 1);
    }

    // Wide windows show the pins in a popover below the button, narrow ones on a page.
    void pinsWhere_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1100;
        QTest::newRow("narrow") << 600;
    }
    void pinsWhere() {
        QFETCH(int, width);
        HomeWorld w(width);
        FindServer server;
        server.answer = [](const HttpRecord&) {
            return found({channelJson(11, tomas, "Tomas Varga", "general",
                                      "<p>Pinned the rules for the event.</p>", true),
                          channelJson(12, mira, "Mira Chen", "general",
                                      "<p>Server map: spawn is at 0, 64, 0.</p>", true)});
        };
        server.attach(w.f.chat);
        const bool wide = width >= 840;
        // In the narrow layout the conversation is a page of its own, so it has to be opened
        // before its pins button can be clicked.
        if (!wide) {
            HomeScreen::openChat(w.home(), networkChannel("general"));
            w.drain();
        }
        w.click(QStringLiteral("open-pins"));
        QVERIFY(waitFor(
            [&] {
                // Searched from the application's root, so the same wait serves both the popover
                // and the page. The list may not exist yet, hence the null check.
                auto* list = w.app->findChild<PinsList*>(QStringLiteral("pins-list"));
                return list && list->request()->status() == MessageRequest::Status::done;
            },
            w.f.clock));
        drain(w.f.clock);
        QCOMPARE(server.findRequests.size(), 1);
        if (wide) {
            QWidget* top = w.topOverlay();
            QVERIFY(top);
            QVERIFY(top->findChild<QWidget*>(QStringLiteral("pins-popover")));
            QCOMPARE(top->width(), 440);
            QVERIFY(top->height() <= 520 + 2);
            QCOMPARE(OverlayRoute::topOf(w.app.get())->barrierLabel(),
                     QStringLiteral("Close pinned messages"));
            QVERIFY(w.save(QStringLiteral("pins-popover")));
        } else {
            QVERIFY(!w.topOverlay());
            QVERIFY(w.shown(QStringLiteral("pins-screen")));
            QVERIFY(w.save(QStringLiteral("pins-page")));
        }
    }

    // Saves images of the side panel and of the search page before and after a search. The
    // separate blocks destroy the first world before the second is built.
    void screenshots() {
        {
            HomeWorld w;
            FindServer server;
            server.answer = [](const HttpRecord&) {
                return found({channelJson(21, brisko, "Brisko", "general",
                                          "<p>Who wants to hunt the <strong>ender dragon</strong> "
                                          "tonight?</p>"),
                              dmJson(22, mira, "Mira Chen", {ada, mira},
                                     "<p>The dragon drop was a head, not an egg.</p>")});
            };
            server.attach(w.f.chat);
            w.state().openSideSearch(QStringLiteral("dragon"), std::nullopt);
            QVERIFY(waitFor([&] { return w.shown(QStringLiteral("result-22")) != nullptr; },
                            w.f.clock));
            QVERIFY(w.save(QStringLiteral("search-panel")));
        }
        {
            HomeWorld w(600);
            FindServer server;
            server.answer = [](const HttpRecord&) {
                return found({channelJson(21, brisko, "Brisko", "clips",
                                          "<p>Who wants to hunt the ender dragon tonight?</p>")});
            };
            server.attach(w.f.chat);
            HomeScreen::openChat(w.home(), networkChannel("general"));
            w.drain();
            w.click(QStringLiteral("open-search"));
            auto* box = w.shown<QLineEdit>(QStringLiteral("search-box"));
            QVERIFY(box);
            // Saved before anything is typed, so the image shows the page as it first opens.
            QVERIFY(w.save(QStringLiteral("search-screen-empty")));
            box->setText(QStringLiteral("dragon"));
            QTest::keyClick(box, Qt::Key_Return);
            QVERIFY(waitFor([&] { return w.shown(QStringLiteral("result-21")) != nullptr; },
                            w.f.clock));
            QVERIFY(w.save(QStringLiteral("search-screen-results")));
            // The chosen result's conversation takes the place of the one searched from.
            QTest::mouseClick(w.shown(QStringLiteral("result-21")), Qt::LeftButton, {},
                              QPoint(4, 4));
            QVERIFY(waitFor(
                [&] { return w.state().narrow == std::optional<Narrow>(networkChannel("clips")); },
                w.f.clock));
            QVERIFY(waitFor([&] { return !w.shown(QStringLiteral("search-screen")); }, w.f.clock));
            // Its chat page is the one on show.
            QVERIFY(waitFor([&] { return w.root()->currentName() == QLatin1String("chat"); },
                            w.f.clock));
            w.drain();
            // The cast gives null for any other kind of page, which the next check turns into a
            // failure.
            auto* page = qobject_cast<ChatScreen*>(w.root()->currentPage());
            QVERIFY(page);
            // The test started in "general", so finding "clips" inside the current page proves
            // that the conversation was really replaced, not merely that some chat page is on top.
            QVERIFY(page->findChild<QWidget*>(Narrow(networkChannel("clips")).key()));
            QVERIFY(w.shown(Narrow(networkChannel("clips")).key()));
        }
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in a source file and
// not in a header; without it the class's meta-object code would be missing.
ZENDREL_TEST_MAIN(TestSearch)

}  // namespace test_search

#include "test_search.moc"
