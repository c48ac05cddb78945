// Every write of the screens that wait on the account service, answered while
// the window is hidden in the tray and read after it comes back: the outcome
// is on screen (closed with its result, or the refusal with what was typed),
// exactly one request went, and nothing offers to send it again as if it had
// not gone. Each write runs once taken and once refused.
#include "support/test_main.h"
#include "ui/common/mod_sheets.h"
#include "ui/community/crate_reel.h"
#include "ui/community/lfg_tabs.h"
#include "ui/community/linked_accounts.h"
#include "ui/console_world.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/mod_actions.h"
#include "ui/moderation/moderation.h"
#include "ui/moderation/moderation_people.h"
#include "ui/moderation/report_sheet.h"
#include "ui/server/server_menus.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>

namespace test_answers_while_hidden {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

// sheetOutcome and pageOutcome compare against this exact text, so a write judged by them has to
// keep the default refusalText.
const QString refusal = QStringLiteral("Not now: the service is busy.");
// nameSheet uses this for the fake service but spells the same name out in its request path.
// Change both together, or the held path no longer matches the request.
const QString network = QStringLiteral("zendrel-gaming-network");
const QString personPath = QStringLiteral("/api/mod/users/42");
// Built from personPath while the globals are initialised. Within one source file that runs from
// top to bottom, so this has to stay below personPath.
const QString addressesPath = personPath + QStringLiteral("/addresses");
const QString proposalsPath = QStringLiteral("/api/proposals");

// Handed to staff() by every HiddenWorld, so all writes run under the same rights and no row sets
// up its own.
const QStringList everything{"reports.view",      "reports.assign",     "reports.dismiss",
                             "appeals.view",      "appeals.decide",     "history.view",
                             "audit.view",        "ip.restrict",        "action.warn",
                             "action.mute",       "action.kick",        "action.restrict",
                             "action.revoke",     "action.network_ban", "evasion.associate",
                             "identities.manage", "roles.grant"};

// One world per data row. It adds to ConsoleWorld a log of what was toasted, the page under test,
// and lookups that give the same answer whether the window is shown or hidden, so an outcome can
// be read in both states.
struct HiddenWorld : ConsoleWorld {
    // Toast texts in the order they were shown, including those from opening a screen. The test
    // notes the length before the answer comes and looks at what follows.
    QStringList told;
    // Null until push() fills it. Finding it on top again is how pageOutcome knows that the
    // reviewed page closed.
    QWidget* first = nullptr;
    // A QPointer because a page may close and be destroyed while the outcome is still being
    // polled. It then reads null instead of dangling.
    QPointer<QWidget> page;

    HiddenWorld() {
        staff(QStringLiteral("administrator"), everything);
        // The lambda keeps a pointer to this world, so a HiddenWorld must stay where it was built.
        QObject::connect(toasts, &ToastHost::shown, toasts,
                         [this](const QString& text) { told.append(text); });
    }
    // page on top of a first page, as the console opens one.
    template <typename W>
    W* push(W* p) {
        // Goes in before the page, so there is something to return to when the page closes itself.
        first = show(new QWidget);
        nav->push(p);
        page = p;
        drainUi(&f.clock);
        return p;
    }
    template <typename W>
    W* alone(W* p) {
        // With no page beneath, first stays null. Screens shown this way need an outcome of their
        // own, since pageOutcome looks for first on top.
        page = show(p);
        return p;
    }
    // Shown as far as the window goes: on screen whenever the window is.
    bool seen(const QString& key) const {
        // isVisibleTo asks whether the widget would show if the window did. Plain isVisible() is
        // false for everything inside a hidden window, so the wait in the tray could not succeed.
        auto* w = find<QWidget>(key);
        return w && w->isVisibleTo(&window);
    }
    bool free(const QString& key) const {
        auto* w = find<QWidget>(key);
        // isEnabled is also false when a parent is disabled, so a button inside a form that is
        // locked as a whole does not count as free.
        return w && w->isVisibleTo(&window) && w->isEnabled();
    }
    QString text(const QString& key) const {
        // Tries the widget types in turn, so one call reads a typed field, an error label or a
        // button's caption.
        if (auto* e = find<QLineEdit>(key)) return e->text();
        if (auto* e = find<QPlainTextEdit>(key)) return e->toPlainText();
        if (auto* l = find<QLabel>(key)) return l->text();
        if (auto* b = find<QPushButton>(key)) return b->text();
        // A missing widget gives a marker such as "<no evasion-value>", not an empty string.
        // Otherwise a field that is gone would pass where evasionLink expects an emptied one.
        return QStringLiteral("<no ") + key + u'>';
    }
    // Compares pointers, and is false when there is no nav at all.
    bool onTop(const QWidget* p) const { return nav && nav->currentPage() == p; }
    void setText(const QString& key, const QString& text) {
        auto* e = find<QLineEdit>(key);
        // On failure this returns from the helper, not from the test. The test looks at
        // currentTestFailed() after send for that reason.
        QVERIFY2(e, qPrintable(QStringLiteral("no field ") + key));
        e->setText(text);
    }
    // The unkeyed button of that text under the page.
    QPushButton* button(const QString& label) const {
        // The page may already be destroyed when an outcome asks, and then there is no button to
        // find.
        if (!page) return nullptr;
        for (QPushButton* b : page->findChildren<QPushButton*>()) {
            // The first visible match wins, so the label has to be unique on the page.
            // addressRestriction serves a single address to keep one "Restrict" there.
            if (b->text() == label && b->isVisibleTo(&window)) return b;
        }
        return nullptr;
    }
    void answerWhy(const QString& why) {
        // The question opens in response to an earlier click, so its field is waited for, not
        // looked up at once.
        auto* field = waitKey<QLineEdit>(QStringLiteral("ask-text"));
        QVERIFY(field);
        field->setText(why);
        click(QStringLiteral("ask-ok"));
    }
};

// Collects what is missing of an outcome.
struct Missing {
    // Empty means the whole outcome is there, which is what the test polls for.
    QStringList out;
    void need(bool holds, const QString& what) {
        // Goes on after a miss, so that one failed run names all that is absent and not just the
        // first thing.
        if (!holds) out << what;
    }
    template <typename T>
    void same(const T& got, const T& want, const QString& what) {
        // Keeps the label but not the two values. Both arguments must have the same type T, which
        // is why callers pass QString and not plain literals.
        if (got != want) out << what;
    }
    QString text() const { return out.join(QStringLiteral("; ")); }
};

// One row of the table, as a recipe the test plays in order: hold the path, run send, set the
// answer from taken or a refusal, hide the window, release, then poll outcome. The functions get
// the world as an argument and keep no state, so the same Write serves both the taken and the
// refused run.
struct Write {
    // Together with path this names the request that is held, answered and counted. A load from
    // the same path with another method goes through untouched, as in linkedAccounts and
    // askForAGame.
    QByteArray method;
    QString path;
    // Opens the screen, types and presses the button that sends.
    std::function<void(HiddenWorld&)> send;
    // The service's answer when it takes the write.
    std::function<HttpAnswer(HiddenWorld&)> taken = [](HiddenWorld&) {
        // Enough where the screen needs nothing from the reply. Writes whose result is built from
        // it, such as the report's number, replace this.
        return HttpAnswer::json(Body{{"ok", true}});
    };
    // What is missing of the outcome now; empty once it is all there. Pages
    // that follow the state draw anew only once they are back on screen.
    std::function<QString(HiddenWorld&, bool refused, bool back)> outcome;
    // Compared word for word. Leaving it empty is a check too: a toast after a taken write then
    // fails the row.
    QString doneToast;            // toasted when taken; none when empty
    // When false, a refused write must bring no toast, since the words are expected inside the
    // screen.
    bool refusalToasted = false;  // a refusal told by a toast, else inside the screen
    // Sent as the error in the refusal and, if refusalToasted, also expected as the toast.
    QString refusalText = refusal;
};

HttpAnswer refusedWith(const QString& text) {
    // The general shape of a refusal: status 409 with the words under "error". The linked accounts
    // write is the exception and gets per-field errors from the test itself.
    return HttpAnswer::json(Body{{"ok", false}, {"error", text}}, 409);
}

// ---- The moderation sheets -------------------------------------------------------------

// A sheet that acts: closed once taken; refused, open with the error, what was
// typed and its button free.
QString sheetOutcome(HiddenWorld& w, bool refused, const QString& confirm, const QString& field,
                     const QString& typed) {
    Missing m;
    if (!refused) {
        // Closing is the sign that it was taken. The words of the toast are left to the end of the
        // test.
        m.need(!w.overlayOpen(), QStringLiteral("the sheet is still open"));
        return m.text();
    }
    m.need(w.overlayOpen(), QStringLiteral("the sheet closed"));
    m.need(w.seen(QStringLiteral("mod-error")), QStringLiteral("no error box"));
    m.same(w.text(QStringLiteral("mod-error")), refusal, QStringLiteral("the error"));
    // Sheets with nothing to type, such as removeTimeout and revokeBan, pass an empty field name
    // and skip this.
    if (!field.isEmpty()) m.same(w.text(field), typed, QStringLiteral("what was typed"));
    m.need(w.free(confirm), confirm + QStringLiteral(" is not free"));
    return m.text();
}

// One recipe for three dialogs that share the keys mod-reason and mod-confirm and the same path.
// They differ in the function that opens them and in the toast.
Write actionSheet(const QString& kind, const QString& done) {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/mod/actions");
    // kind is captured by value because the lambda is kept in the table and runs long after
    // actionSheet has returned.
    c.send = [kind](HiddenWorld& w) {
        AppState& s = w.state();
        const QString vex = QStringLiteral("Vex");
        if (kind == "timeout") showTimeoutDialog(&w.window, s, 7, vex);
        if (kind == "kick") showKickDialog(&w.window, s, 7, vex);
        if (kind == "ban") showBanDialog(&w.window, s, 7, vex);
        w.type(QStringLiteral("mod-reason"), QStringLiteral("spamming"));
        w.click(QStringLiteral("mod-confirm"));
    };
    // back is ignored, so the sheet must reach its full outcome while the window is still hidden.
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        return sheetOutcome(w, refused, QStringLiteral("mod-confirm"), QStringLiteral("mod-reason"),
                            QStringLiteral("spamming"));
    };
    c.doneToast = done;
    return c;
}

Write removeTimeout() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/mod/actions/77/revoke");
    c.send = [](HiddenWorld& w) {
        // The dialog is given the user 7 and not the id of the timeout. The 77 in this answer is
        // what leads to the revoke path above, so the two numbers have to agree.
        w.f.account.on(
            "GET", QStringLiteral("/api/mod/users/7"),
            HttpAnswer::json(Body{{"active", List{Body{{"id", 77}, {"action", "MUTE"}}}}}));
        showRemoveTimeoutDialog(&w.window, w.state(), 7, QStringLiteral("Vex"));
        w.click(QStringLiteral("mod-confirm"));
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        // No field is named, so a refusal is judged by the error box and the free button alone.
        return sheetOutcome(w, refused, QStringLiteral("mod-confirm"), QString(), QString());
    };
    c.doneToast = QStringLiteral("Vex's timeout was removed.");
    return c;
}

Write revokeBan() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/mod/actions/55/revoke");
    c.send = [](HiddenWorld& w) {
        // The ban's id, 55, is passed straight in and reappears in the path, so no lookup has to
        // be served here, unlike in removeTimeout.
        showRevokeBanDialog(&w.window, w.state(), 55, QStringLiteral("Vex"), QStringLiteral("Alt"),
                            QStringLiteral("permanently, by Ana"));
        w.click(QStringLiteral("revoke-ban"));
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        return sheetOutcome(w, refused, QStringLiteral("revoke-ban"), QString(), QString());
    };
    c.doneToast = QStringLiteral("Vex's ban was revoked.");
    return c;
}

Write reportSheet() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/reports");
    c.send = [](HiddenWorld& w) {
        // Must be set before the dialog opens, because the category buttons are made from this
        // answer.
        w.f.account.on("GET", QStringLiteral("/api/reports/categories"),
                       HttpAnswer::json(Body{{"categories", List{"harassment", "spam"}}}));
        showReportDialog(&w.window, w.state(), QStringLiteral("Vex"), 7, QStringLiteral("Profile"));
        // The buttons appear once the categories have arrived, so the click has to wait for them.
        QVERIFY(w.waitKey(QStringLiteral("category-harassment")));
        w.click(QStringLiteral("category-harassment"));
        w.type(QStringLiteral("report-explanation"), QStringLiteral("Kept at it after a warning."));
        w.click(QStringLiteral("report-send"));
    };
    // The number shows up again in the toast: report_id 31 becomes "Reference #31."
    c.taken = [](HiddenWorld&) { return HttpAnswer::json(Body{{"report_id", 31}}); };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        Missing m;
        const QString sheet = sheetOutcome(w, refused, QStringLiteral("report-send"),
                                           QStringLiteral("report-explanation"),
                                           QStringLiteral("Kept at it after a warning."));
        // The shared sheet check returns one joined text. It is added as a single entry so the
        // check on Cancel can follow it.
        m.need(sheet.isEmpty(), sheet);
        // Cancel comes back with the answer.
        if (refused) m.need(w.free(QStringLiteral("report-cancel")), "Cancel is not free");
        return m.text();
    };
    c.doneToast = QStringLiteral("Report sent. Reference #31.");
    return c;
}

Write rolePicker() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/mod/roles");
    c.send = [](HiddenWorld& w) {
        showRolePicker(&w.window, w.state(), 7, QStringLiteral("Vex"));
        // Picking a role sends at once; there is no separate confirm button to press.
        w.click(QStringLiteral("role-moderator"));
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        Missing m;
        // Expected in both runs: the picker does not stay open for a refusal, so the toast alone
        // tells the two apart.
        m.need(!w.overlayOpen(), QStringLiteral("the picker is open"));
        // Keeps the wait going until the answer has been told. A closed picker by itself would not
        // show that the answer arrived. Which words were told is compared at the end of the test.
        m.need(!w.told.isEmpty(), QStringLiteral("nothing told"));
        (void)refused;
        return m.text();
    };
    c.doneToast = QStringLiteral("Vex is now Moderator.");
    c.refusalToasted = true;
    return c;
}

Write nameSheet() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/app/servers/zendrel-gaming-network/categories");
    c.send = [](HiddenWorld& w) {
        // A server whose layout is made already: the sheet's request is the only one.
        const qint64 events = w.f.service.addCategory(network, QStringLiteral("Events"));
        w.f.service.addChannel(network, QStringLiteral("tournaments"), events);
        w.f.loadLayout(network, true);
        createCategory(&w.window, w.state(), AdminFixture::server(network));
        w.setText(QStringLiteral("name-field"), QStringLiteral("Raid Night"));
        w.click(QStringLiteral("name-submit"));
    };
    // Runs while the request is held and in the taken run only. The category is added first so
    // that the layout sent back already contains "Raid Night", as a real reply would.
    c.taken = [](HiddenWorld& w) {
        w.f.service.addCategory(network, QStringLiteral("Raid Night"));
        return HttpAnswer::json(w.f.service.json(network));
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        return sheetOutcome(w, refused, QStringLiteral("name-submit"), QStringLiteral("name-field"),
                            QStringLiteral("Raid Night"));
    };
    // No doneToast is set: the sheet closes without a word, and a toast here would fail the row.
    return c;
}

// ---- The review pages -------------------------------------------------------------------

void openReport(HiddenWorld& w) {
    // The answers are in place before the page is built, because it starts to load them on its
    // own.
    w.f.account.on("GET", QStringLiteral("/api/mod/reports/7"),
                   HttpAnswer::json(Body{{"report", Body{{"id", 7},
                                                         {"category", "harassment"},
                                                         {"status", "open"},
                                                         {"created_at", 1767225600000LL},
                                                         {"target_user_id", 42},
                                                         {"target_name", "Vex"}}}}));
    w.f.account.on("GET", QStringLiteral("/api/mod/templates"),
                   HttpAnswer::json(Body{{"templates", List{}}}));
    auto* page = w.push(new ReportDetailScreen(w.state(), 7));
    // Typing needs the loaded page. If this fails, only openReport returns and the caller still
    // clicks; the test stops once send is done.
    QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
    drainUi(&w.f.clock);
    // pageOutcome looks for this same text after a refusal, so both report writes pass "Kept at
    // it" again.
    w.type(QStringLiteral("report-reason"), QStringLiteral("Kept at it"));
}

// A review page: closed once taken; refused, still there with what was typed
// and its button free.
QString pageOutcome(HiddenWorld& w, bool refused, const QString& button, const QString& field,
                    const QString& typed) {
    Missing m;
    if (!refused) {
        // With the reviewed page gone, the page that push() put beneath it is on top again.
        m.need(w.onTop(w.first), QStringLiteral("the page is still open"));
        return m.text();
    }
    m.need(w.onTop(w.page), QStringLiteral("the page closed"));
    m.same(w.text(field), typed, QStringLiteral("what was typed"));
    m.need(w.free(button), button + QStringLiteral(" is not free"));
    // Review pages tell a refusal by toast and not in an error box, so writes that use this helper
    // set refusalToasted.
    m.need(w.told.contains(refusal), QStringLiteral("the refusal not told"));
    return m.text();
}

Write reportAction() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/mod/actions");
    c.send = [](HiddenWorld& w) {
        openReport(w);
        w.click(QStringLiteral("act-WARNING"));
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        // The button is named so that a refusal can be checked to leave it pressable, with the
        // reason still in its field.
        return pageOutcome(w, refused, QStringLiteral("act-WARNING"),
                           QStringLiteral("report-reason"), QStringLiteral("Kept at it"));
    };
    c.doneToast = QStringLiteral("Done. They have been told, and so has the reporter.");
    c.refusalToasted = true;
    return c;
}

Write reportDismiss() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/mod/reports/7/dismiss");
    c.send = [](HiddenWorld& w) {
        openReport(w);
        w.click(QStringLiteral("report-dismiss"));
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        return pageOutcome(w, refused, QStringLiteral("report-dismiss"),
                           QStringLiteral("report-reason"), QStringLiteral("Kept at it"));
    };
    // No doneToast: a dismissal that is taken closes the page silently, while a refusal is told.
    c.refusalToasted = true;
    return c;
}

Write appealDecision() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/mod/appeals/3/decide");
    c.send = [](HiddenWorld& w) {
        // The appeal is open and can_decide is true, so that the page offers a decision to press.
        w.f.account.on(
            "GET", QStringLiteral("/api/mod/appeals/3"),
            HttpAnswer::json(Body{
                {"appeal", Body{{"status", "open"}, {"zulip_user_id", 42}, {"body", "Sorry."}}},
                {"action", Body{{"id", 100}, {"action", "MUTE"}, {"created_at", 1}}},
                {"member", Body{{"full_name", "Vex"}}},
                {"can_decide", true}}));
        auto* page = w.push(new AppealDetailScreen(w.state(), 3));
        QVERIFY(waitFor([&] { return page->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        w.type(QStringLiteral("appeal-response"), QStringLiteral("It stands."));
        w.click(QStringLiteral("appeal-deny"));
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        return pageOutcome(w, refused, QStringLiteral("appeal-deny"),
                           QStringLiteral("appeal-response"), QStringLiteral("It stands."));
    };
    // As with the dismissal, a taken decision is shown by the closed page alone.
    c.refusalToasted = true;
    return c;
}

// ---- The person page's sections ---------------------------------------------------------

Body person(const QString& minecraft, const List& links) {
    // Rows vary just the minecraft name and the links. The rest stays the same between loads, so a
    // difference on the page comes from one of those two.
    return Body{{"member", Body{{"full_name", "Vex"}}},
                {"role", "helper"},
                {"identities", List{Body{{"platform", "minecraft"}, {"input", minecraft}}}},
                {"network_banned", true},
                {"associations", links}};
}

Body link(qint64 id, const QString& input) {
    return Body{{"id", id}, {"platform", "minecraft"}, {"input", input}, {"evidence", "same name"}};
}

// The person page as first loaded; later loads answer "after".
PersonScreen* openPerson(HiddenWorld& w, const Body& after) {
    w.f.account.on("GET", QStringLiteral("/api/mod/roles"), HttpAnswer::json(Body{}));
    // Queued for the first load, ahead of the standing answer set below. It holds the old name and
    // one link, so new values on the page can only come from typing or from a later load.
    w.f.account.enqueue(
        "GET", personPath,
        HttpAnswer::json(person(QStringLiteral("VexOld"), List{link(9, "old_alt")})));
    w.f.account.on("GET", personPath, HttpAnswer::json(after));
    auto* page = w.push(new PersonScreen(w.state(), 42));
    // Only warns, because QVERIFY does a bare return and cannot be used in a function that returns
    // a value. A page that did not load shows up as a failure in the steps that follow.
    if (!waitFor([&] { return page->loaded(); }, w.f.clock)) qWarning("the person never loaded");
    drainUi(&w.f.clock);
    return page;
}

Write evasionLink() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/mod/evasion/associate");
    c.send = [](HiddenWorld& w) {
        // The reload lists link 10, "alt_two", next to the old one, as the service would after
        // taking the write.
        openPerson(w,
                   person(QStringLiteral("VexOld"), List{link(9, "old_alt"), link(10, "alt_two")}));
        w.setText(QStringLiteral("evasion-value"), QStringLiteral("alt_two"));
        w.setText(QStringLiteral("evasion-evidence"), QStringLiteral("same address"));
        w.click(QStringLiteral("evasion-add"));
    };
    c.taken = [](HiddenWorld&) {
        return HttpAnswer::json(Body{{"association", Body{{"input", "alt_two"}}}});
    };
    c.outcome = [](HiddenWorld& w, bool refused, bool back) {
        Missing m;
        // Expected in both runs: once the answer is in, the form can be used again.
        m.need(w.free(QStringLiteral("evasion-add")), QStringLiteral("Link is not free"));
        m.need(w.onTop(w.page), QStringLiteral("the page closed"));
        if (refused) {
            m.same(w.text(QStringLiteral("evasion-value")), QStringLiteral("alt_two"),
                   QStringLiteral("the account typed"));
            m.same(w.text(QStringLiteral("evasion-evidence")), QStringLiteral("same address"),
                   QStringLiteral("the evidence typed"));
            m.need(w.told.contains(refusal), QStringLiteral("the refusal not told"));
        } else {
            // The form is empty and the new link listed, so nothing asks for it again.
            m.same(w.text(QStringLiteral("evasion-value")), QString(),
                   QStringLiteral("the account still typed"));
            // The first load is one GET and the reload after the write is the second.
            m.need(w.count("GET", personPath) == 2, QStringLiteral("the page did not reload"));
            if (back) {
                // Joined with line breaks, so that the name has to stand in one widget and cannot
                // be pieced together from two neighbours.
                m.need(ConsoleWorld::texts(w.page).join(u'\n').contains(QStringLiteral("alt_two")),
                       QStringLiteral("the new link is not listed"));
            }
        }
        return m.text();
    };
    c.doneToast = QStringLiteral("Linked. alt_two is now on the ban list.");
    c.refusalToasted = true;
    return c;
}

Write addressRestriction() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/mod/ip-restrictions");
    c.send = [](HiddenWorld& w) {
        // The same address in both answers, with only the restricted flag changed, so the flag
        // alone decides whether the button is offered.
        const auto address = [](bool restricted) {
            return HttpAnswer::json(Body{{"addresses", List{Body{{"ip", "203.0.113.9"},
                                                                 {"sign_ins", 2},
                                                                 {"last_seen", "2026-01-02"},
                                                                 {"restricted", restricted}}}}});
        };
        // The first listing says not restricted and later ones say restricted, which lets the
        // taken run prove that the list was fetched again.
        w.f.account.enqueue("GET", addressesPath, address(false));
        w.f.account.on("GET", addressesPath, address(true));
        openPerson(w, person(QStringLiteral("VexOld"), List{link(9, "old_alt")}));
        w.click(QStringLiteral("addresses-show"));
        // The button has no key, so it is found by its caption once the addresses have arrived.
        QVERIFY(waitFor([&] { return w.button(QStringLiteral("Restrict")); }, w.f.clock));
        QTest::mouseClick(w.button(QStringLiteral("Restrict")), Qt::LeftButton);
        // The press on Restrict only opens a question; the request goes out after the reason is
        // confirmed.
        w.answerWhy(QStringLiteral("ban evasion"));
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        Missing m;
        m.need(w.onTop(w.page), QStringLiteral("the page closed"));
        // Looked up afresh on each poll, since a reload may replace the row and its button.
        QPushButton* restrict = w.button(QStringLiteral("Restrict"));
        if (refused) {
            m.need(restrict&& restrict->isEnabled(), QStringLiteral("Restrict is not free"));
            m.need(w.told.contains(refusal), QStringLiteral("the refusal not told"));
        } else {
            // Restricted now: nothing offers to restrict it again.
            m.need(!restrict, QStringLiteral("Restrict is still offered"));
            // One GET from opening the list and one after the restriction was taken.
            m.need(w.count("GET", addressesPath) == 2,
                   QStringLiteral("the addresses did not reload"));
        }
        return m.text();
    };
    c.doneToast = QStringLiteral("203.0.113.9 restricted for 30 days.");
    c.refusalToasted = true;
    return c;
}

Write personIdentity() {
    Write c;
    c.method = "POST";
    c.path = personPath + QStringLiteral("/identity");
    c.send = [](HiddenWorld& w) {
        // The reload brings the same name that is typed below, so the field has to read "VexNew"
        // before and after it.
        openPerson(w, person(QStringLiteral("VexNew"), List{link(9, "old_alt")}));
        w.setText(QStringLiteral("person-id-minecraft"), QStringLiteral("VexNew"));
        w.setText(QStringLiteral("person-id-reason"), QStringLiteral("typo"));
        w.click(QStringLiteral("person-id-save-minecraft"));
    };
    c.taken = [](HiddenWorld&) {
        return HttpAnswer::json(
            Body{{"identity", Body{{"platform", "minecraft"}, {"input", "VexNew"}}}});
    };
    c.outcome = [](HiddenWorld& w, bool refused, bool back) {
        Missing m;
        // The cast holds because this write's send pushes a PersonScreen and nothing else. The
        // null check below covers a page that is gone.
        auto* page = static_cast<PersonScreen*>(w.page.data());
        // The field reads "VexNew" from the moment it is typed, so it cannot show that the answer
        // arrived. This check, with the toast or the second GET, makes the wait last until then.
        m.need(page && !page->busy(), QStringLiteral("the page is busy"));
        // Asked only after the return, because the button belongs to what the page draws anew when
        // it is back on screen.
        if (back) m.need(w.free(QStringLiteral("person-id-save-minecraft")), "Save is not free");
        // Typed, or stored once taken: either way the field reads the new name.
        m.same(w.text(QStringLiteral("person-id-minecraft")), QStringLiteral("VexNew"),
               QStringLiteral("the field"));
        if (refused) {
            m.need(w.told.contains(refusal), QStringLiteral("the refusal not told"));
        } else {
            m.need(w.count("GET", personPath) == 2, QStringLiteral("the page did not reload"));
        }
        return m.text();
    };
    c.doneToast = QStringLiteral("Linked minecraft: VexNew");
    c.refusalToasted = true;
    return c;
}

// ---- Linked accounts, the crate, play together ------------------------------------------

Write linkedAccounts() {
    Write c;
    c.method = "PUT";
    c.path = QStringLiteral("/api/auth/community/profile");
    c.send = [](HiddenWorld& w) {
        // The page loads from the same path that it saves to. Only the PUT is held, so this GET is
        // answered normally.
        w.f.account.on(
            "GET", QStringLiteral("/api/auth/community/profile"),
            HttpAnswer::json(
                Body{{"ok", true},
                     {"platform_catalogue", List{Body{{"key", "minecraft"}, {"label", "Minecraft"}},
                                                 Body{{"key", "epic"}, {"label", "Epic Games"}}}},
                     {"platforms",
                      Body{{"minecraft", Body{{"input", "AdaL"}, {"resolved", "AdaL"}}}}}}));
        auto* page = w.alone(new LinkedAccountsScreen(w.state()));
        QVERIFY(waitFor([&] { return !page->loading(); }, w.f.clock));
        drainUi(&w.f.clock);
        // Epic starts out unlinked, which makes this the one change to save. Minecraft stays as
        // loaded.
        w.setText(QStringLiteral("linked-epic"), QStringLiteral("AdaEpic"));
        w.click(QStringLiteral("linked-save"));
    };
    // The empty "resolved" for epic is what the UNVERIFIED badge is checked against; minecraft
    // comes back resolved.
    c.taken = [](HiddenWorld&) {
        return HttpAnswer::json(
            Body{{"ok", true},
                 {"platforms", Body{{"minecraft", Body{{"input", "AdaL"}, {"resolved", "AdaL"}}},
                                    {"epic", Body{{"input", "AdaEpic"}, {"resolved", ""}}}}}});
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        Missing m;
        // The same in both runs: a refusal keeps what was typed, and a taken save stores it.
        m.same(w.text(QStringLiteral("linked-epic")), QStringLiteral("AdaEpic"),
               QStringLiteral("the field"));
        if (refused) {
            // The words come from "errors" under the key epic, so they must stand at that field
            // and not in a general error.
            m.need(w.seen(QStringLiteral("linked-error-epic")), QStringLiteral("no field error"));
            m.same(w.text(QStringLiteral("linked-error-epic")), refusal,
                   QStringLiteral("the field error"));
            m.need(!w.seen(QStringLiteral("linked-saved")), QStringLiteral("it says Saved."));
            m.need(w.free(QStringLiteral("linked-save")), QStringLiteral("Save is not free"));
        } else {
            m.need(w.seen(QStringLiteral("linked-saved")),
                   QStringLiteral("it does not say Saved."));
            // With everything stored there is nothing left to save, so an enabled button would
            // invite a second request.
            m.need(!w.find<QWidget>(QStringLiteral("linked-save"))->isEnabled(),
                   QStringLiteral("Save is still offered"));
            m.same(w.text(QStringLiteral("linked-badge-epic")), QStringLiteral("UNVERIFIED"),
                   QStringLiteral("the badge"));
        }
        return m.text();
    };
    // Neither toast is set, so both runs must stay silent and show their result on the page
    // itself.
    return c;
}

Write crateRedeem() {
    Write c;
    c.method = "POST";
    c.path = QStringLiteral("/api/community/crates/vouchers/v-9/redeem");
    c.send = [](HiddenWorld& w) {
        CrateOpening o;
        // Forty items, all iron but the one at index 34. o.at points to that index and the voucher
        // names the same rank, so the strip and the prize agree.
        for (int i = 0; i < 40; ++i)
            o.strip.append(CrateItem{QStringLiteral("iron"), QStringLiteral("Iron")});
        o.strip[34] = CrateItem{QStringLiteral("diamond"), QStringLiteral("Diamond")};
        o.at = 34;
        o.voucher.id = QStringLiteral("v-9");
        o.voucher.rankKey = QStringLiteral("diamond");
        o.voucher.label = QStringLiteral("Diamond");
        o.voucher.tier = 2;
        ReelPlatform still;
        still.reducedMotion = true;
        auto* dialog = new CrateOpenDialog(w.state(), 2, o, false, still);
        // Set by hand, since this dialog goes through showCrateOpening and not through push() or
        // alone().
        w.page = dialog;
        showCrateOpening(&w.window, dialog);
        drainUi(&w.f.clock);
        // With reduced motion the reel has to be at rest after a single drain. Redeem is pressed
        // only once that holds.
        QVERIFY(dialog->landed());
        w.click(QStringLiteral("crate-redeem"));
    };
    c.taken = [](HiddenWorld&) {
        return HttpAnswer::json(Body{{"ok", true}, {"rank", "Diamond"}});
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        Missing m;
        // The dialog stays open in both runs, so its text and buttons carry the result.
        m.need(w.overlayOpen(), QStringLiteral("the crate closed"));
        if (refused) {
            m.same(w.text(QStringLiteral("crate-error")), refusal, QStringLiteral("the error"));
            m.need(w.free(QStringLiteral("crate-redeem")), QStringLiteral("Redeem is not free"));
        } else {
            // The rank in this sentence matches the "Diamond" in the reply above.
            m.same(w.text(QStringLiteral("crate-redeemed")),
                   QStringLiteral("Redeemed. You are now Diamond."), QStringLiteral("the result"));
            m.need(w.free(QStringLiteral("crate-done")), QStringLiteral("no Done"));
            m.need(!w.seen(QStringLiteral("crate-redeem")), QStringLiteral("Redeem still offered"));
        }
        return m.text();
    };
    return c;
}

void serveLfg(HiddenWorld& w) {
    // Empty lists are enough: both tabs only need to load before their dialogs are opened.
    w.f.account.on("GET", QStringLiteral("/api/lfg"),
                   HttpAnswer::json(Body{{"ok", true}, {"sessions", List{}}, {"open", List{}}}));
    w.f.account.on(
        "GET", proposalsPath,
        HttpAnswer::json(Body{{"ok", true}, {"proposals", List{}}, {"statuses", List{}}}));
}

// A play-together dialog: closed once taken; refused, still up with the
// service's words, what was typed and its button free.
QString dialogOutcome(HiddenWorld& w, bool refused, const QString& key, const QString& send,
                      const QList<std::pair<QString, QString>>& typed) {
    Missing m;
    if (!refused) {
        // As with the sheets, a closed dialog stands for a taken write.
        m.need(!w.overlayOpen(), QStringLiteral("the dialog is still up"));
        return m.text();
    }
    m.need(w.seen(key), QStringLiteral("the dialog closed"));
    // The error label's key is made from the dialog's key, as in "lfg-request-dialog-error".
    m.need(w.seen(key + QStringLiteral("-error")), QStringLiteral("no error"));
    // Spelled out here and as refusalText in the two writes that use this helper. The three have
    // to change together.
    m.same(w.text(key + QStringLiteral("-error")), QStringLiteral("Say which game."),
           QStringLiteral("the error"));
    // The send button may be listed among the fields, which checks that its caption is back to
    // normal after a refusal. The key itself is the message when one differs.
    for (const auto& [field, text] : typed) m.same(w.text(field), text, field);
    m.need(w.free(send), send + QStringLiteral(" is not free"));
    return m.text();
}

Write askForAGame() {
    Write c;
    c.method = "POST";
    c.path = proposalsPath;
    c.send = [](HiddenWorld& w) {
        serveLfg(w);
        w.alone(new _RequestsTab(w.state()));
        // Waits for the tab's first load, so that the second GET counted later can only be the
        // reload after the write.
        QVERIFY(waitFor([&] { return w.count("GET", proposalsPath) == 1; }, w.f.clock));
        drainUi(&w.f.clock);
        w.click(QStringLiteral("lfg-request-new"));
        w.setText(QStringLiteral("lfg-request-game"), QStringLiteral("Valheim"));
        w.type(QStringLiteral("lfg-request-about"), QStringLiteral("A slow, cosy run."));
        w.click(QStringLiteral("lfg-request-pvp-pve"));
        w.click(QStringLiteral("lfg-request-send"));
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        Missing m;
        const QString dialog = dialogOutcome(w, refused, QStringLiteral("lfg-request-dialog"),
                                             QStringLiteral("lfg-request-send"),
                                             {{"lfg-request-game", "Valheim"},
                                              {"lfg-request-about", "A slow, cosy run."},
                                              {"lfg-request-send", "Ask"}});
        m.need(dialog.isEmpty(), dialog);
        if (refused) {
            // A checked button has no text to compare, so the choice is looked at separately from
            // the typed fields.
            auto* pve = w.find<QPushButton>(QStringLiteral("lfg-request-pvp-pve"));
            m.need(pve && pve->isChecked(), QStringLiteral("the choice was lost"));
        } else {
            m.need(w.count("GET", proposalsPath) == 2, QStringLiteral("the list did not reload"));
        }
        return m.text();
    };
    c.doneToast =
        QStringLiteral("Asked. It is in the list, and one line went in the general channel.");
    // refusalToasted stays false, so these words are expected in the dialog and must not be
    // toasted as well.
    c.refusalText = QStringLiteral("Say which game.");
    return c;
}

Write openToPlay() {
    Write c;
    c.method = "PUT";
    c.path = QStringLiteral("/api/lfg/open");
    c.send = [](HiddenWorld& w) {
        serveLfg(w);
        w.alone(new _OpenToPlayTab(w.state()));
        w.click(QStringLiteral("lfg-open-add"));
        w.setText(QStringLiteral("lfg-pick-other"), QStringLiteral("Apex Legends"));
        w.click(QStringLiteral("lfg-pick-ok"));
        // The dialog with the note comes up after a game has been picked, so its field is waited
        // for.
        QVERIFY(w.waitKey(QStringLiteral("lfg-open-note")));
        w.setText(QStringLiteral("lfg-open-note"), QStringLiteral("ranked, after 8"));
        w.click(QStringLiteral("lfg-open-hours-8"));
        w.click(QStringLiteral("lfg-open-save"));
    };
    c.outcome = [](HiddenWorld& w, bool refused, [[maybe_unused]] bool back) {
        Missing m;
        const QString dialog = dialogOutcome(
            w, refused, QStringLiteral("lfg-open-dialog"), QStringLiteral("lfg-open-save"),
            {{"lfg-open-note", "ranked, after 8"}, {"lfg-open-save", "I'm open to it"}});
        m.need(dialog.isEmpty(), dialog);
        if (refused) {
            auto* hours = w.find<QPushButton>(QStringLiteral("lfg-open-hours-8"));
            m.need(hours && hours->isChecked(), QStringLiteral("the hours were lost"));
        }
        auto* tab = w.find<_OpenToPlayTab>(QStringLiteral("lfg-open-tab"));
        // Asked in both runs. A tab still busy after the answer would mean that it is waiting for
        // something that has already come.
        m.need(tab && !tab->busy(), QStringLiteral("the tab is busy"));
        return m.text();
    };
    c.refusalText = QStringLiteral("Say which game.");
    return c;
}

// The data function stores positions in this list and the test reads them back, so both must use
// the same one. The names become row labels and should stay unique.
const QList<std::pair<QString, Write>>& writes() {
    // Built on the first call and kept until the program ends, so the reference that the test
    // takes into it stays valid.
    static const QList<std::pair<QString, Write>> all{
        {QStringLiteral("timeout sheet"),
         actionSheet(QStringLiteral("timeout"), QStringLiteral("Vex was timed out for 5 mins."))},
        {QStringLiteral("kick sheet"),
         actionSheet(QStringLiteral("kick"), QStringLiteral("Vex was kicked."))},
        {QStringLiteral("ban sheet"),
         actionSheet(QStringLiteral("ban"), QStringLiteral("Vex was banned."))},
        {QStringLiteral("remove-timeout sheet"), removeTimeout()},
        {QStringLiteral("revoke-ban sheet"), revokeBan()},
        {QStringLiteral("report sheet"), reportSheet()},
        {QStringLiteral("role picker"), rolePicker()},
        {QStringLiteral("name sheet"), nameSheet()},
        {QStringLiteral("report review action"), reportAction()},
        {QStringLiteral("report review dismissal"), reportDismiss()},
        {QStringLiteral("appeal decision"), appealDecision()},
        {QStringLiteral("evasion link"), evasionLink()},
        {QStringLiteral("address restriction"), addressRestriction()},
        {QStringLiteral("person's linked account"), personIdentity()},
        {QStringLiteral("linked gaming accounts"), linkedAccounts()},
        {QStringLiteral("crate redemption"), crateRedeem()},
        {QStringLiteral("ask for a game"), askForAGame()},
        {QStringLiteral("open to play"), openToPlay()},
    };
    return all;
}

}  // namespace

// Plays the table of writes: one row per write and answer, each in a world of its own. The window
// is hidden between sending and answering, and the outcome is read twice, in the tray and after
// the return.
class TestAnswersWhileHidden : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }
    // A dialog still open when its window went resumes its opener from the loop.
    void cleanup() { drainUi(); }

    void theOutcomeIsThereOnReturn_data() {
        QTest::addColumn<int>("write");
        QTest::addColumn<bool>("refused");
        for (qsizetype i = 0; i < writes().size(); ++i) {
            const QString& name = writes()[i].first;
            // Two rows per write, so the 18 entries make 36 rows.
            QTest::newRow(qPrintable(name + QStringLiteral(", taken"))) << int(i) << false;
            QTest::newRow(qPrintable(name + QStringLiteral(", refused"))) << int(i) << true;
        }
    }
    void theOutcomeIsThereOnReturn() {
        QFETCH(int, write);
        QFETCH(bool, refused);
        const Write& c = writes()[write].second;
        HiddenWorld w;
        // Has to come before send, or the answer could arrive while the window is still visible.
        w.f.account.hold(c.method, c.path);
        c.send(w);
        // A QVERIFY that failed inside send left only that function. Going on would wait for a
        // request that may not have been sent.
        if (QTest::currentTestFailed()) return;
        // Exactly one held request shows that the press sent something, and that it is still
        // unanswered when the window goes.
        QVERIFY(waitFor([&] { return w.f.account.held(c.method, c.path) == 1; }, w.f.clock));
        // Toasts from opening the screen are left out of the comparison at the end.
        const QStringList toldBefore = w.told;
        // The answer is decided now, while the request is held, and is delivered by release()
        // below.
        if (!refused) {
            w.f.account.on(c.method, c.path, c.taken(w));
        } else if (c.method == "PUT" && c.path.endsWith("community/profile")) {
            // The service's words about the one account it would not take.
            w.f.account.on(
                c.method, c.path,
                HttpAnswer::json(
                    Body{{"ok", false},
                         {"errors", Body{{"epic", refusal}}},
                         {"platforms",
                          Body{{"minecraft", Body{{"input", "AdaL"}, {"resolved", "AdaL"}}}}}},
                    422));
        } else {
            // The words differ per write: the play-together ones send "Say which game." and the
            // others the general refusal.
            w.f.account.on(c.method, c.path, refusedWith(c.refusalText));
        }

        // Away in the tray while the answer comes, and for a while after.
        w.window.hide();
        w.f.account.release(c.method, c.path);
        // Polled with back set to false, which leaves out what a page draws only when it is on
        // screen again. Everything else has to be there while still hidden.
        QVERIFY2(waitFor([&] { return c.outcome(w, refused, false).isEmpty(); }, w.f.clock),
                 qPrintable(c.outcome(w, refused, false)));
        drain(w.f.clock);
        // Moves the test's clock on without real waiting. A toast that ran out unseen, or a second
        // send on a timer, would show up in the checks below.
        w.f.clock.advance(10000);
        drainUi(&w.f.clock);
        w.window.show();
        // show() returns before the window is on screen, so the reading waits until it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        drainUi(&w.f.clock);

        // Asked again with back set to true, which adds the checks on redrawn parts and shows that
        // the rest outlived the return.
        const QString missing = c.outcome(w, refused, true);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // Counted over the whole run, so a repeat sent while hidden or on coming back fails here.
        QCOMPARE(w.f.account.requestsTo(c.method, c.path).size(), 1);
        // A taken write expects doneToast. A refused one expects refusalText if it is toasted, and
        // otherwise nothing.
        const QString said = refused ? (c.refusalToasted ? c.refusalText : QString()) : c.doneToast;
        // If one toast came before the answer, mid(1) leaves the later ones, which must be exactly
        // the expected one, or none. Telling the same thing twice fails too.
        QCOMPARE(w.told.mid(toldBefore.size()), said.isEmpty() ? QStringList() : QStringList{said});
        // Still up for the one who comes back.
        QCOMPARE(w.toast(), said);
        // Reading the text is not enough, since the host could hold it while hidden. Now that the
        // window is back, it has to be visible.
        if (!said.isEmpty()) QVERIFY(w.toasts->isVisible());
    }
};

ZENDREL_TEST_MAIN(TestAnswersWhileHidden)

}  // namespace test_answers_while_hidden

#include "test_answers_while_hidden.moc"
