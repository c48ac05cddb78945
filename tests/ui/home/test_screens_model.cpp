// The pages and dialogs the member opens, under generated sequences of what
// moves them: crossing the layout width both ways, a notification's click, a
// page asked for from the tray, a search result opened from the conversation
// on screen, a channel picked from the channel panel, Back, the window to the
// tray and back. The member writes in
// pages (a problem report, a status; Settings' Problems & Bug Reports and
// Name & Rank opened through Settings' own entry) and in the "Ask for a game"
// dialog of the play-together page, and presses its button; picks people to
// add to a direct conversation and confirms, maybe after other steps.
// After every step: what was typed in a page or a dialog is on screen in it,
// or its route was closed by the member, or it was sent; every press of an
// enabled button sent one request or shows why not, or opened what it names;
// the wide layout shows no page over the home's own; and nothing was marked
// read that was not on screen.
//
// scripts/test runs a fixed number of cases from a fixed seed; set
// ZENDREL_MODEL_CASES (as scripts/fuzz models does) for a longer run from a
// fresh seed, or RC_PARAMS for RapidCheck's own settings. A failure prints
// the shrunk sequence of steps; the sequences it shrank to when a rule was
// broken run as plain rows too.
#include "support/await.h"
#include "support/model_runs.h"
#include "support/test_main.h"
#include "ui/call_world.h"
#include "ui/common/home_routes.h"
#include "ui/community/lfg_screen.h"
#include "ui/community/linked_accounts.h"
#include "ui/home_model_rows.h"
#include "ui/home_world.h"
#include "ui/kit/frame.h"
#include "ui/moderation/moderation.h"
#include "ui/people/people_picker.h"
#include "ui/settings/problems_page.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/status_pages.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <memory>
#include <ostream>
#include <set>
#include <vector>

namespace test_screens_model {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The conversations a notification opens, with their unread messages.
enum Conv { general, clips, withMira };
constexpr int convCount = 3;
const char* const convNames[] = {"#general", "#clips", "dm mira"};

Narrow narrowOf(int conv) {
    switch (conv) {
        case general:
            return networkChannel(QStringLiteral("general"));
        case clips:
            return networkChannel(QStringLiteral("clips"));
        default:
            return DmNarrow({mira});
    }
}

// The seeded unread messages (home_world.h) of each conversation, and of the
// one the wide layout shows first.
QList<qint64> unreadOf(const Narrow& narrow) {
    if (narrow == narrowOf(general)) return {101, 102};
    if (narrow == narrowOf(clips)) return {103};
    if (narrow == narrowOf(withMira)) return {201, 202};
    return {};
}

QJsonObject messageJson(qint64 id, const Narrow& narrow) {
    QJsonObject m{{"id", id},
                  {"sender_id", mira},
                  {"sender_full_name", "Mira Chen"},
                  {"sender_email", "mira@zendrel.test"},
                  {"timestamp", 1'765'000'000 + id},
                  {"content", QStringLiteral("<p>m%1</p>").arg(id)},
                  {"flags", QJsonArray()},
                  {"reactions", QJsonArray()}};
    if (const ChannelNarrow* c = narrow.channel()) {
        m.insert("type", "stream");
        m.insert("stream_id", c->streamId);
        m.insert("display_recipient", c->streamName);
        m.insert("subject", c->topic);
    } else {
        m.insert("type", "private");
        m.insert("display_recipient",
                 QJsonArray{QJsonObject{{"id", ada}, {"full_name", "Ada Lovelace"}},
                            QJsonObject{{"id", mira}, {"full_name", "Mira Chen"}}});
    }
    return m;
}

// The conversation a "/messages" request asks for.
std::optional<Narrow> askedFor(const HttpRecord& r) {
    const QJsonArray filters =
        QJsonDocument::fromJson(r.params().queryItemValue("narrow", QUrl::FullyDecoded).toUtf8())
            .array();
    std::optional<qint64> stream;
    QString topic;
    for (const QJsonValue& f : filters) {
        const QString op = f["operator"].toString();
        if (op == "stream" || op == "channel") stream = f["operand"].toInteger();
        if (op == "topic") topic = f["operand"].toString();
        if (op == "dm" || op == "pm-with") {
            QList<qint64> ids;
            for (const QJsonValue& id : f["operand"].toArray()) ids.append(id.toInteger());
            for (const QString& id : f["operand"].toString().split(u',', Qt::SkipEmptyParts))
                ids.append(id.toLongLong());
            ids.removeAll(ada);
            return DmNarrow(ids);
        }
    }
    if (!stream) return std::nullopt;
    for (int c = 0; c < convCount; ++c) {
        const Narrow narrow = narrowOf(c);
        const ChannelNarrow* ch = narrow.channel();
        if (ch && ch->streamId == *stream && ch->topic == topic) return narrow;
    }
    return std::nullopt;
}

// Whether a "/messages" request is a search.
bool isSearch(const HttpRecord& r) {
    const QJsonArray filters =
        QJsonDocument::fromJson(r.params().queryItemValue("narrow", QUrl::FullyDecoded).toUtf8())
            .array();
    for (const QJsonValue& f : filters) {
        if (f["operator"].toString() == QLatin1String("search")) return true;
    }
    return false;
}

// The message a search finds in a conversation.
qint64 foundId(int conv) {
    return 300 + conv;
}

// What the member typed into a page or a dialog (for Name & Rank, the
// colour picked, not saved).
struct Typed {
    QPointer<QWidget> holder;  // the page, or the dialog's content
    QString field;
    QString text;
    bool dialog = false;
};

// The people picked to add to a direct conversation, before the confirm.
struct Picking {
    QPointer<QWidget> picker;
    Narrow group;  // the conversation the confirm opens
};

// The world under test and what it should show and have sent.
struct Sut {
    std::unique_ptr<HomeWorld> w;
    std::vector<Typed> typed;
    int words = 0;
    // Asks the member sent (each press of an enabled Ask), and the games asked for.
    int presses = 0;
    QStringList asked;
    // What was on screen at the end of a step.
    std::set<qint64> seen;
    // The conversation whose message a search finds.
    std::shared_ptr<int> searchFinds = std::make_shared<int>(0);
    std::optional<Picking> picking;
    std::unique_ptr<Joining> joining;  // calls join for real, for the talk steps

    bool wide() const { return w->home()->wide(); }
    PageNavigator* pages() const { return wide() ? w->mainNav() : w->root(); }
    AppState& state() { return w->state(); }
};

struct Model {
    bool wide = false;
};

using Command = rc::state::Command<Model, Sut>;

QString fieldText(const Typed& t) {
    if (auto* rank = qobject_cast<NameRankPage*>(t.holder.data()))
        return rank->colour().value_or(QString());
    if (auto* plain = t.holder->findChild<QPlainTextEdit*>(t.field)) return plain->toPlainText();
    if (auto* line = t.holder->findChild<QLineEdit*>(t.field)) return line->text();
    return QStringLiteral("<no field>");
}

// The conversation on screen: the top page's, or the wide layout's chat
// area's while no page covers it.
std::optional<Narrow> onScreen(Sut& s) {
    if (s.wide()) {
        for (int i = 1; i < s.w->root()->depth(); ++i) {
            if (s.w->root()->nameAt(i) != QLatin1String("ring")) return std::nullopt;
        }
        PageNavigator* main = s.w->mainNav();
        if (main->depth() > 1) {
            auto* page = qobject_cast<ChatScreen*>(main->currentPage());
            return page ? std::optional<Narrow>(page->narrow()) : std::nullopt;
        }
        if (!s.state().narrow) return std::nullopt;
        if (!s.w->find(QStringLiteral("chat-") + s.state().narrow->key())) return std::nullopt;
        return s.state().narrow;
    }
    auto* page = qobject_cast<ChatScreen*>(s.w->root()->currentPage());
    return page ? std::optional<Narrow>(page->narrow()) : std::nullopt;
}

// The ids marked read so far.
std::set<qint64> markedRead(Sut& s) {
    std::set<qint64> out;
    for (const HttpRecord& r : s.w->f.chat.requestsTo("POST", QStringLiteral("/messages/flags"))) {
        const QUrlQuery form = r.form();
        if (form.queryItemValue("flag") != "read" || form.queryItemValue("op") != "add") continue;
        const QJsonArray ids =
            QJsonDocument::fromJson(form.queryItemValue("messages", QUrl::FullyDecoded).toUtf8())
                .array();
        for (const QJsonValue& id : ids) out.insert(id.toInteger());
    }
    return out;
}

// The dialog on screen, when there is one.
QWidget* dialogOf(Sut& s) {
    return s.w->topOverlay();
}

void checkAll(Sut& s) {
    s.w->drain();
    // What is typed is on screen in its page or dialog, which is still open.
    for (const Typed& t : s.typed) {
        if (!t.holder) RC_FAIL("what was typed went with its page: " + t.text.toStdString());
        if (t.dialog) {
            if (!stillOpen(t.holder))
                RC_FAIL("a dialog closed with what was typed: " + t.text.toStdString());
        } else {
            PageNavigator* main = s.w->mainNav();
            if (!s.w->root()->holds(t.holder) && !(main && main->holds(t.holder)))
                RC_FAIL("a page with what was typed left its stack: " + t.text.toStdString());
            // A page inside another's navigator (Settings' pane) is open there too.
            if (!stillOpen(t.holder))
                RC_FAIL("a page with what was typed was closed: " + t.text.toStdString());
        }
        RC_ASSERT(fieldText(t) == t.text);
    }
    // Each press sent its request (none is refused here).
    RC_ASSERT(int(s.w->f.account.requestsTo("POST", QStringLiteral("/api/proposals")).size()) ==
              s.presses);
    // The wide layout's pages are the main column's.
    if (s.wide()) {
        for (int i = 1; i < s.w->root()->depth(); ++i) {
            if (s.w->root()->nameAt(i) != QLatin1String("ring"))
                RC_FAIL("a page over the wide home: " +
                        s.w->root()->pageAt(i)->objectName().toStdString());
        }
    }
    // Read only what was on screen.
    if (const std::optional<Narrow> shown = onScreen(s)) {
        for (qint64 id : unreadOf(*shown)) s.seen.insert(id);
    }
    for (qint64 id : markedRead(s)) {
        if (!s.seen.count(id))
            RC_FAIL("message " + std::to_string(id) + " marked read, never on screen");
    }
}

// ---- Steps --------------------------------------------------------------------------------

struct Cross : Command {
    void apply(Model& m) const override { m.wide = !m.wide; }
    // The model as it was before the step: the width goes to the other layout.
    void run(const Model& m, Sut& s) const override {
        s.w->resize(m.wide ? 500 : 1100);
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "cross the layout width"; }
};

// A page opened from the channel panel: in the wide layout it comes over the
// main column's pages, which stay open under it.
void openFromPanel(Sut& s, QWidget* page, const QString& name = {}) {
    openPage(s.w->home()->panel(), page, RouteSettings(name));
}

// A page with a field, opened from the channel panel, and a word typed in it.
struct WritePage : Command {
    bool status = *rc::gen::arbitrary<bool>();
    WritePage() = default;
    explicit WritePage(bool st) : status(st) {}
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        QWidget* page = status ? static_cast<QWidget*>(new StatusPage(s.w->home()))
                               : new ProblemsPage(s.w->home());
        const QString field =
            status ? QStringLiteral("status-text") : QStringLiteral("report-text");
        openFromPanel(s, page);
        s.w->drain();
        const QString text = QStringLiteral("note %1").arg(++s.words);
        QWidget* input = page->findChild<QWidget*>(field);
        RC_ASSERT(input != nullptr);
        input->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(input, text);
        s.typed.push_back({page, field, text, false});
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << (status ? "Status" : "Problems") << " opened, a note typed";
    }
};

struct Notification : Command {
    int conv = *rc::gen::inRange(0, convCount);
    Notification() = default;
    explicit Notification(int c) : conv(c) {}
    void run(const Model&, Sut& s) const override {
        Q_EMIT s.state().openAsked(narrowOf(conv));
        s.w->drain();
        // Opened on top, so on screen.
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return onScreen(s) == std::optional<Narrow>(narrowOf(conv));
            },
            s.w->f.clock));
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "a notification's click for " << convNames[conv];
    }
};

struct TrayPage : Command {
    void run(const Model&, Sut& s) const override {
        s.w->desktop->pendingPage = QStringLiteral("notices");
        Q_EMIT s.w->desktop->changed();
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return s.pages()->currentPage()->objectName() == QLatin1String("notices-page");
            },
            s.w->f.clock));
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "the notices asked for from the tray"; }
};

// Back on the top page; its route ends, with what was typed in it.
struct Back : Command {
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        PageNavigator* nav = s.pages();
        if (nav->depth() < 2) return;
        QWidget* top = nav->currentPage();
        std::erase_if(s.typed, [top](const Typed& t) {
            return t.holder == top || top->isAncestorOf(t.holder);
        });
        nav->pop();
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "Back"; }
};

// Play together, Game requests, "Ask for a game", a game typed.
struct AskDialog : Command {
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        openFromPanel(s, new LfgScreen(2, std::nullopt, s.w->home()), QStringLiteral("lfg"));
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return s.w->shown(QStringLiteral("lfg-request-new")) != nullptr;
            },
            s.w->f.clock));
        s.w->click(QStringLiteral("lfg-request-new"));
        QWidget* dialog = dialogOf(s);
        RC_ASSERT(dialog != nullptr);
        const QString text = QStringLiteral("Game %1").arg(++s.words);
        auto* game = dialog->findChild<QLineEdit*>(QStringLiteral("lfg-request-game"));
        RC_ASSERT(game != nullptr);
        game->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(game, text);
        s.typed.push_back({dialog, QStringLiteral("lfg-request-game"), text, true});
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "Ask for a game, a game typed"; }
};

// The open dialog's Ask, when it is enabled: the ask goes out and the dialog
// closes with what it sent.
struct PressAsk : Command {
    void run(const Model&, Sut& s) const override {
        const QPointer<QWidget> dialog = dialogOf(s);
        auto* button =
            dialog ? dialog->findChild<QPushButton*>(QStringLiteral("lfg-request-send")) : nullptr;
        if (!button || !button->isEnabled() || !button->isVisible()) return;
        auto it = std::find_if(s.typed.begin(), s.typed.end(),
                               [&dialog](const Typed& t) { return t.holder == dialog; });
        const QString text = it != s.typed.end() ? it->text : QString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        ++s.presses;
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return int(s.w->f.account.requestsTo("POST", QStringLiteral("/api/proposals"))
                               .size()) == s.presses &&
                       !stillOpen(dialog);
            },
            s.w->f.clock));
        const QJsonObject body = s.w->f.account.requestsTo("POST", QStringLiteral("/api/proposals"))
                                     .constLast()
                                     .json()
                                     .toObject();
        // The game goes trimmed (a talk may have typed blanks into it).
        RC_ASSERT(body.value("game").toString() == text.trimmed());
        if (it != s.typed.end()) s.typed.erase(it);
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "Ask pressed"; }
};

// The window to the tray and back.
struct ToTrayAndBack : Command {
    void run(const Model&, Sut& s) const override {
        s.w->app->hide();
        s.w->drain();
        s.w->app->show();
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "the window to the tray and back"; }
};

// Settings through its entry on the channel panel, and there Problems & Bug
// Reports with a report typed, or Name & Rank with a colour picked.
struct SettingsPane : Command {
    bool rank = *rc::gen::arbitrary<bool>();
    SettingsPane() = default;
    explicit SettingsPane(bool r) : rank(r) {}
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        QWidget* entry = s.w->shown(QStringLiteral("user-panel-settings"));
        // In the narrow layout the panel is under the pages open.
        if (!entry || !PageNavigator::isCurrent(entry)) return;
        s.w->click(QStringLiteral("user-panel-settings"));
        RC_ASSERT(qobject_cast<SettingsScreen*>(s.pages()->currentPage()) != nullptr);
        const QString key =
            rank ? QStringLiteral("settings-rank") : QStringLiteral("settings-problems");
        RC_ASSERT(s.w->shown(key) != nullptr);
        s.w->click(key);
        const QString words = QStringLiteral("note %1").arg(++s.words);
        if (rank) {
            auto* page = s.w->shown<NameRankPage>(QStringLiteral("rank-page"));
            RC_ASSERT(page != nullptr);
            RC_ASSERT(waitFor(
                [&] {
                    s.w->drain();
                    return s.w->shown(QStringLiteral("color-RED")) != nullptr;
                },
                s.w->f.clock));
            s.w->click(QStringLiteral("color-RED"));
            RC_ASSERT(page->colour() == std::optional<QString>(QStringLiteral("RED")));
            s.typed.push_back({page, QString(), QStringLiteral("RED"), false});
        } else {
            auto* page = s.w->shown<ProblemsPage>(QStringLiteral("problems-page"));
            RC_ASSERT(page != nullptr);
            QWidget* input = page->findChild<QWidget*>(QStringLiteral("report-text"));
            RC_ASSERT(input != nullptr);
            input->setFocus(Qt::OtherFocusReason);
            QTest::keyClicks(input, words);
            s.typed.push_back({page, QStringLiteral("report-text"), words, false});
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "Settings, " << (rank ? "Name & Rank, a colour picked" : "Problems, a report typed");
    }
};

// A search from the conversation on screen, and its result in another
// conversation opened: from the conversation page's search, or in the wide
// layout's chat area from the header's.
struct SearchResult : Command {
    int conv = *rc::gen::inRange(0, convCount);
    SearchResult() = default;
    explicit SearchResult(int c) : conv(c) {}
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        const std::optional<Narrow> shown = onScreen(s);
        if (!shown || *shown == narrowOf(conv)) return;
        *s.searchFinds = conv;
        // The search of the conversation page on top; the wide layout's chat
        // area searches from its header into the side panel.
        PageNavigator* pages = s.pages();
        QWidget* page = pages->depth() > 1 ? pages->currentPage() : nullptr;
        QWidget* search = page ? page->findChild<QWidget*>(QStringLiteral("open-search")) : nullptr;
        if (search && search->isVisible()) {
            QTest::mouseClick(search, Qt::LeftButton, {}, search->rect().center());
            s.w->drain();
            auto* box = s.w->shown<QLineEdit>(QStringLiteral("search-box"));
            RC_ASSERT(box != nullptr);
            box->setFocus(Qt::OtherFocusReason);
            QTest::keyClicks(box, QStringLiteral("horse"));
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            RC_ASSERT(s.wide());
            s.state().openSideSearch(QStringLiteral("horse"));
        }
        const QString result = QStringLiteral("result-%1").arg(foundId(conv));
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return s.w->shown(result) != nullptr;
            },
            s.w->f.clock));
        QWidget* entry = s.w->shown(result);
        QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(4, 4));
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return onScreen(s) == std::optional<Narrow>(narrowOf(conv));
            },
            s.w->f.clock));
        if (s.wide()) s.state().closeSideSearch();
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "a search's result in " << convNames[conv] << " opened";
    }
};

// A channel picked from the channel panel, when the panel is on screen: in
// the wide layout the chat area shows it and the main column's pages close;
// in the narrow layout its page comes over the panel.
struct FromPanel : Command {
    int conv = *rc::gen::element(int(general), int(clips));
    FromPanel() = default;
    explicit FromPanel(int c) : conv(c) {}
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        const ChannelNarrow* channel = narrowOf(conv).channel();
        QWidget* tile = s.w->shown(QStringLiteral("channel-") + channel->topic);
        // In the narrow layout the panel is under the pages open.
        if (!tile || !PageNavigator::isCurrent(tile)) return;
        if (s.wide()) {
            PageNavigator* main = s.w->mainNav();
            std::erase_if(s.typed,
                          [main](const Typed& t) { return !t.dialog && main->holds(t.holder); });
        }
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(4, 4));
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return onScreen(s) == std::optional<Narrow>(narrowOf(conv));
            },
            s.w->f.clock));
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << convNames[conv] << " picked from the channel panel";
    }
};

// Mira's conversation (from a notification, unless it is on screen), Add
// people, Brisko and Tomas picked.
struct AddPeople : Command {
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        if (onScreen(s) != std::optional<Narrow>(narrowOf(withMira))) {
            Q_EMIT s.state().openAsked(narrowOf(withMira));
            RC_ASSERT(waitFor(
                [&] {
                    s.w->drain();
                    return onScreen(s) == std::optional<Narrow>(narrowOf(withMira));
                },
                s.w->f.clock));
            for (qint64 id : unreadOf(narrowOf(withMira))) s.seen.insert(id);
        }
        QWidget* add = s.w->shown(QStringLiteral("dm-add-people"));
        if (!add) return;
        QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
        s.w->drain();
        QWidget* picker = s.w->shown(QStringLiteral("add-people-picker"));
        RC_ASSERT(picker != nullptr);
        for (qint64 id : {brisko, tomas}) {
            QWidget* row = picker->findChild<QWidget*>(QStringLiteral("pick-%1").arg(id));
            RC_ASSERT(row != nullptr);
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, 4));
            s.w->drain();
        }
        s.picking = Picking{picker, DmNarrow({mira, brisko, tomas})};
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "Mira's conversation, Add people, Brisko and Tomas picked";
    }
};

// The picker's "Add 2 people", when it is on screen: the conversation with
// everyone opens.
struct ConfirmPicks : Command {
    void run(const Model&, Sut& s) const override {
        if (!s.picking || dialogOf(s)) return;
        QWidget* picker = s.picking->picker;
        if (!stillOpen(picker)) {
            s.picking.reset();
            return;
        }
        auto* confirm = picker->findChild<QPushButton*>(QStringLiteral("picker-confirm"));
        RC_ASSERT(confirm != nullptr);
        if (!confirm->isVisible() || !confirm->isEnabled()) return;
        const Narrow group = s.picking->group;
        s.picking.reset();
        QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
        if (!waitFor(
                [&] {
                    s.w->drain();
                    return onScreen(s) == std::optional<Narrow>(group);
                },
                s.w->f.clock))
            RC_FAIL("\"Add 2 people\" opened nothing");
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "Add 2 people pressed"; }
};

#include "ui/home/screens_model_openers.h"

}  // namespace
}  // namespace test_screens_model
// The push-to-talk steps, over the world and steps above.
#include "screens_model_talk.h"
namespace test_screens_model {
namespace {

template <typename... S>
struct StepList {
    static auto generator() { return rc::state::gen::execOneOfWithArgs<S...>(); }
};
using Steps =
    StepList<Cross, Cross, WritePage, Notification, TrayPage, Back, AskDialog, PressAsk,
             ToTrayAndBack, SettingsPane, SearchResult, FromPanel, AddPeople, ConfirmPicks,
             ConfirmPicks, GearLinkedAccounts, ModConsoleOpens, Escape, LfgMessage, JoinTalking,
             Talk, Talk, Talk, MessageSheet, RoomMenu, DeviceMenu, SettingsClosed>;

// The home screen at that width with the desktop layer above it; conversations
// load their unread messages, and the play-together service answers.
Sut worldOf(int width) {
    Sut sut;
    sut.w = std::make_unique<HomeWorld>(width, 720, true, true);
    HomeWorld& w = *sut.w;
    sut.joining = std::make_unique<Joining>(w);
    const std::shared_ptr<int> finds = sut.searchFinds;
    w.f.chat.http().handle(
        "GET", QStringLiteral("/api/v1/messages"), [finds](const ExchangePtr& ex) {
            QJsonArray messages;
            if (isSearch(ex->request())) {
                // One message found, already read, in the conversation the step asks for.
                QJsonObject found = messageJson(foundId(*finds), narrowOf(*finds));
                found.insert("flags", QJsonArray{"read"});
                messages.append(found);
            } else if (const std::optional<Narrow> narrow = askedFor(ex->request())) {
                for (qint64 id : unreadOf(*narrow)) messages.append(messageJson(id, *narrow));
            }
            ex->respond(ChatServerDouble::success({{"messages", messages},
                                                   {"found_oldest", true},
                                                   {"found_newest", true},
                                                   {"found_anchor", false}}));
        });
    w.f.account.on("GET", QStringLiteral("/api/lfg"),
                   HttpAnswer::json(QJsonObject{{"ok", true},
                                                {"sessions", QJsonArray()},
                                                {"open_to_play", openToPlay()},
                                                {"hosted", QJsonArray()},
                                                {"other", QJsonArray()}}));
    w.f.account.on("GET", QStringLiteral("/api/proposals"),
                   HttpAnswer::json(QJsonObject{{"ok", true},
                                                {"statuses", QJsonArray{"proposed", "gathering"}},
                                                {"proposals", QJsonArray()}}));
    w.f.account.on("POST", QStringLiteral("/api/proposals"),
                   HttpAnswer::json(QJsonObject{{"ok", true}}));
    w.f.account.on(
        "GET", QStringLiteral("/api/app/me/cosmetics"),
        HttpAnswer::json(QJsonObject{
            {"ok", true},
            {"colors", QJsonArray{"GOLD", "RED"}},
            {"effects", QJsonArray{"BOLD"}},
            {"name_color", "GOLD"},
            {"name_effect", QJsonValue()},
            {"rank", QJsonObject{{"key", "vip"}, {"label", "VIP"}, {"color", "GOLD"}}}}));
    serveOpeners(w);
    // What the wide layout showed first.
    if (const std::optional<Narrow> shown = onScreen(sut)) {
        for (qint64 id : unreadOf(*shown)) sut.seen.insert(id);
    }
    return sut;
}

using Found = FoundSequence<Command>;

std::vector<Found> foundBefore() {
    const bool problems = false;
    std::vector<Found> found{
        {"Ask for a game after the window narrowed under its dialog",
         1100,
         {step<WritePage>(problems), step<AskDialog>(), step<Cross>(), step<PressAsk>()}},
        {"a page with a note, the window narrowed",
         500,
         {step<Cross>(), step<WritePage>(problems), step<Cross>()}},
        {"a notification's conversation over a page with a note",
         1100,
         {step<WritePage>(problems), step<Notification>(general)}},
        {"the notices from the tray over a page with a note",
         1100,
         {step<WritePage>(problems), step<TrayPage>()}},
        {"the notices from the tray, then the window widened",
         500,
         {step<TrayPage>(), step<Cross>()}},
        {"a page with a note over the last view restored on widening",
         1100,
         {step<Cross>(), step<WritePage>(problems), step<Cross>()}},
        {"Settings' Problems with a report typed, the window narrowed",
         1100,
         {step<SettingsPane>(problems), step<Cross>()}},
        {"a search's result from a notification's conversation over Settings' Problems",
         1100,
         {step<SettingsPane>(problems), step<Notification>(clips), step<SearchResult>(general)}},
        {"a search's result from Mira's conversation over Settings' Problems, then Back",
         500,
         {step<SettingsPane>(problems), step<Notification>(withMira), step<SearchResult>(general),
          step<Back>()}},
        {"Add 2 people pressed after the window narrowed under the picker",
         1100,
         {step<AddPeople>(), step<Cross>(), step<ConfirmPicks>()}},
        {"Add 2 people pressed after a notification's conversation came over the picker",
         1100,
         {step<AddPeople>(), step<Notification>(general), step<Back>(), step<ConfirmPicks>()}},
    };
    for (Found& f : openersFoundBefore()) found.push_back(std::move(f));
    return found;
}

}  // namespace

class TestScreensModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        useHomeTheme();
        useModelRuns(8, 16, 101);
    }

    void pagesAndDialogsLiveAsLongAsTheirRoutes() {
        const bool passed = rc::check("pages and dialogs live as long as their routes", [] {
            const int width = *rc::gen::element(500, 1100);
            Sut sut = worldOf(width);
            Model model;
            model.wide = sut.wide();
            rc::state::check(model, sut, Steps::generator());
        });
        QVERIFY(passed);
    }

    void talkSequencesFoundBefore_data() { addFoundRows(foundTalking()); }
    void talkSequencesFoundBefore() {
        QFETCH(int, row);
        if (const auto failed = failureOf<Model>(foundTalking()[size_t(row)], worldOf))
            QFAIL(failed->c_str());
    }

    void sequencesFoundBefore_data() { addFoundRows(foundBefore()); }
    void sequencesFoundBefore() {
        QFETCH(int, row);
        if (const auto failed = failureOf<Model>(foundBefore()[size_t(row)], worldOf))
            QFAIL(failed->c_str());
    }
};

ZENDREL_TEST_MAIN(TestScreensModel)

}  // namespace test_screens_model

#include "test_screens_model.moc"
