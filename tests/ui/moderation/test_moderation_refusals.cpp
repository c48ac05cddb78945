// Writes the moderation screens do not get done: the service refuses them, or
// the screen refuses them before sending. Each tells why in its message, and
// nothing on screen reads as done: no success toast, the page stays open with
// what was typed, and nothing is reloaded as if it had changed.
#include "support/test_main.h"
#include "ui/console_world.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/moderation.h"
#include "ui/moderation/moderation_ip.h"
#include "ui/moderation/moderation_people.h"

#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>

namespace test_moderation_refusals {

using namespace zendrel;
using namespace zendrel::test;

namespace {

using Body = QJsonObject;
using List = QJsonArray;

// The numbers have to agree across the file: 7 and 42 are also the ids handed to the screens and
// the ones in the bodies below. In the table-driven test, a load from an unregistered path gets
// the refusing fallback instead of a body.
const QString reportPath = QStringLiteral("/api/mod/reports/7");
const QString personPath = QStringLiteral("/api/mod/users/42");
const QString ipPath = QStringLiteral("/api/mod/ip-restrictions");
// Served as the error text and expected as the toast, so a match shows that the service's own
// words reach the user unchanged.
const QString refusal = QStringLiteral("Not while the review is open.");

// Granted to the signed-in role in both tests, so what stops a write is the service's answer or
// the screen's own check, not a missing permission.
const QStringList everything{"reports.view", "reports.assign", "reports.dismiss",   "history.view",
                             "action.warn",  "action.revoke",  "evasion.associate", "ip.restrict"};

HttpAnswer refused() {
    return HttpAnswer::json(Body{{"ok", false}, {"error", refusal}}, 409);
}

Body report() {
    // The open status is what the later "OPEN · " check rests on: it has to read the same after a
    // refused Dismiss or Take it.
    return Body{{"report", Body{{"id", 7},
                                {"category", "harassment"},
                                {"status", "open"},
                                {"created_at", 1767225600000LL},
                                {"target_user_id", 42},
                                {"target_name", "Vex"}}}};
}

Body person() {
    return Body{{"member", Body{{"full_name", "Vex"}}},
                {"role", "member"},
                {"network_banned", true},
                {"associations", List{Body{{"id", 9},
                                           {"platform", "minecraft"},
                                           {"input", "old_alt"},
                                           {"evidence", "same name"}}}}};
}

// Every write the account service was asked for, the sign-in aside.
QStringList writes(const ConsoleWorld& w) {
    QStringList out;
    // Anything but a GET counts, kept in request order as method and path, for example "POST
    // /api/mod/reports/7/dismiss". The sign-in is a POST too, so without the path check it would
    // show up in every comparison.
    for (const HttpRecord& r : w.f.account.requests()) {
        if (r.method != "GET" && r.path != AccountServiceDouble::loginPath)
            out << QString::fromLatin1(r.method) + u' ' + r.path;
    }
    return out;
}

// Looks a button up by its label and returns the first match, or null, which callers have to
// check. isVisibleTo asks about visibility relative to the page, so a button hidden inside the
// page is passed over.
QPushButton* buttonIn(QWidget* page, const QString& text) {
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        if (b->text() == text && b->isVisibleTo(page)) return b;
    }
    return nullptr;
}

}  // namespace

class TestModerationRefusals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the theme is in place before any screen is
    // built.
    void initTestCase() { useTheme(); }

    void refusedWritesShowNothingDone_data() {
        // The part of act before the first dash picks the screen. Some values, such as
        // report-dismiss and ip-add, are also the key of the button to click, so renaming a row's
        // act can break the click.
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("sent");     // the one write asked for; empty: none
        QTest::addColumn<QString>("message");  // the one toast; empty: none
        QTest::newRow("report: an action refused") << "report-act"
                                                   << "POST /api/mod/actions" << refusal;
        QTest::newRow("report: Dismiss refused") << "report-dismiss"
                                                 << "POST /api/mod/reports/7/dismiss" << refusal;
        QTest::newRow("report: Take it refused") << "report-assign"
                                                 << "POST /api/mod/reports/7/assign" << refusal;
        QTest::newRow("evasion: a link refused") << "evasion-link"
                                                 << "POST /api/mod/evasion/associate" << refusal;
        QTest::newRow("evasion: a removal refused") << "evasion-unlink"
                                                    << "DELETE /api/mod/evasion/9" << refusal;
        // The one row that expects complete silence: no write and no toast.
        QTest::newRow("evasion: an empty account sends nothing") << "evasion-no-account"
                                                                 << ""
                                                                 << "";
        QTest::newRow("evasion: missing evidence only reminds")
            << "evasion-no-evidence"
            << ""
            << "Say what shows these are the same person. It goes in the record.";
        QTest::newRow("ip: an add refused") << "ip-add"
                                            << "POST " + ipPath << refusal;
        QTest::newRow("ip: a lift refused") << "ip-lift"
                                            << "DELETE " + ipPath + "/12" << refusal;
        // The only row where a load fails rather than a write, hence a message with nothing sent.
        QTest::newRow("ip: the load refused") << "ip-load"
                                              << "" << refusal;
    }
    void refusedWritesShowNothingDone() {
        QFETCH(QString, act);
        QFETCH(QString, sent);
        QFETCH(QString, message);
        ConsoleWorld w;
        w.staff(QStringLiteral("head_moderator"), everything);
        // Every write is refused; the loads answer.
        w.f.account.fallback([](const ExchangePtr& ex) { ex->respond(refused()); });
        w.f.account.on("GET", reportPath, HttpAnswer::json(report()));
        w.f.account.on("GET", QStringLiteral("/api/mod/templates"),
                       HttpAnswer::json(Body{{"templates", List{}}}));
        w.f.account.on("GET", QStringLiteral("/api/mod/roles"), HttpAnswer::json(Body{}));
        w.f.account.on("GET", personPath, HttpAnswer::json(person()));
        // Id 12 ties the list to the keys ip-12 and ip-lift-12 and to the expected DELETE path.
        // For ip-load the same GET is refused instead.
        w.f.account.on("GET", ipPath,
                       act == "ip-load"
                           ? refused()
                           : HttpAnswer::json(Body{
                                 {"restrictions", List{Body{{"id", 12}, {"ip", "203.0.113.9"}}}}}));
        // Connected before the screen is pushed, because the ip-load toast arrives while the page
        // is still loading.
        QStringList toasts;
        connect(w.toasts, &ToastHost::shown, w.toasts,
                [&toasts](const QString& text) { toasts.append(text); });
        // For example, "evasion-no-account" gives "evasion".
        const QString screen = act.section(u'-', 0, 0);
        // A page underneath, so that a screen wrongly closing itself would uncover this one and
        // fail the currentPage check.
        auto* first = w.show(new QWidget);
        QWidget* page = nullptr;
        if (screen == "report") {
            auto* review = new ReportDetailScreen(w.state(), 7);
            page = review;
            w.nav->push(review);
            QVERIFY(waitFor([&] { return review->loaded(); }, w.f.clock));
        } else if (screen == "evasion") {
            auto* person = new PersonScreen(w.state(), 42);
            page = person;
            w.nav->push(person);
            QVERIFY(waitFor([&] { return person->loaded(); }, w.f.clock));
        } else {
            auto* view = new IpRestrictionsView(w.state());
            page = view;
            w.nav->push(view);
            // The refused load has told by the time its answer is in.
            QVERIFY(waitFor([&] { return act == "ip-load" ? !toasts.isEmpty() : view->loaded(); },
                            w.f.clock));
        }
        drainUi(&w.f.clock);
        // Counted once the page has settled, as the baseline for spotting a reload. Writes are
        // subtracted here and again at the end, so a refused write does not shift it: 5 requests
        // before and 6 after one Dismiss still give 5, while an extra GET would give 6.
        const qsizetype loads = w.f.account.requests().size() - writes(w).size();

        // QVERIFY2 returns from the lambda only: a missing field marks the row failed, but the
        // steps after the call still run.
        const auto setText = [&](const QString& key, const QString& text) {
            auto* field = w.find<QLineEdit>(key);
            QVERIFY2(field, qPrintable(key));
            field->setText(text);
        };
        if (screen == "report") {
            w.type(QStringLiteral("report-reason"), QStringLiteral("Kept at it"));
            // The action button has its own key; for the other two rows act is the key.
            w.click(act == "report-act" ? QStringLiteral("act-WARNING") : act);
        } else if (act == "evasion-unlink") {
            QPushButton* remove = buttonIn(page, QStringLiteral("Remove"));
            QVERIFY(remove);
            QTest::mouseClick(remove, Qt::LeftButton);
            // Removing asks for a reason first, and the field exists only after the click, so it
            // is waited for.
            auto* why = w.waitKey<QLineEdit>(QStringLiteral("ask-text"));
            QVERIFY(why);
            why->setText(QStringLiteral("not the same person"));
            w.click(QStringLiteral("ask-ok"));
        } else if (screen == "evasion") {
            // Two spaces rather than nothing, so the row also covers an account that is blank but
            // not empty. The same two spaces must still be there at the end.
            setText(QStringLiteral("evasion-value"),
                    act == "evasion-no-account" ? QStringLiteral("  ") : QStringLiteral("alt_two"));
            setText(QStringLiteral("evasion-evidence"),
                    act == "evasion-no-evidence" ? QString() : QStringLiteral("same address"));
            w.click(QStringLiteral("evasion-add"));
        } else if (act == "ip-add") {
            setText(QStringLiteral("ip-address"), QStringLiteral("198.51.100.7"));
            setText(QStringLiteral("ip-reason"), QStringLiteral("raids"));
            w.click(QStringLiteral("ip-add"));
        } else if (act == "ip-lift") {
            w.click(QStringLiteral("ip-lift-12"));
            w.click(w.waitKey(QStringLiteral("confirm-yes"))->objectName());
        }
        // A row with a message waits for its toast. For the silent row sent is empty, so the
        // second wait passes at once and the draining below does the work.
        if (!message.isEmpty())
            QVERIFY(waitFor([&] { return !toasts.isEmpty(); }, w.f.clock));
        else
            QVERIFY(waitFor([&] { return !writes(w).isEmpty() || sent.isEmpty(); }, w.f.clock));
        // Lets late work finish before comparing, so a second toast, a repeated write or a reload
        // has its chance to be recorded.
        drain(w.f.clock);
        drainUi(&w.f.clock);

        // The message, and only it; the one write, or none.
        QCOMPARE(toasts, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(writes(w), sent.isEmpty() ? QStringList() : QStringList{sent});
        // Nothing reloaded as if it had changed, the page still open and free, the
        // fields as typed.
        QCOMPARE(w.f.account.requests().size() - writes(w).size(), loads);
        QCOMPARE(w.nav->currentPage(), page);
        QVERIFY(w.nav->currentPage() != first);
        if (screen == "report") {
            auto* review = static_cast<ReportDetailScreen*>(page);
            // A screen left busy after a refusal would keep the moderator from trying again.
            QVERIFY(!review->busy());
            QCOMPARE(w.find<QPlainTextEdit>("report-reason")->toPlainText(), "Kept at it");
            QVERIFY(w.find<QLabel>("report-status")->text().startsWith("OPEN · "));
            QVERIFY(w.find<QWidget>("report-assign"));
            QVERIFY(w.find<QWidget>("act-WARNING")->isEnabled());
        } else if (screen == "evasion") {
            QVERIFY(buttonIn(page, QStringLiteral("Remove")));
            QVERIFY(w.find<QWidget>("evasion-add")->isEnabled());
            // The removal row never types into this field, so there is nothing to compare.
            if (act != "evasion-unlink") {
                QCOMPARE(w.find<QLineEdit>("evasion-value")->text(),
                         act == "evasion-no-account" ? "  " : "alt_two");
            }
        } else {
            auto* view = static_cast<IpRestrictionsView*>(page);
            QVERIFY(!view->busy());
            // A refused load must not count as loaded: the page keeps its loading text rather than
            // passing for an empty list.
            QCOMPARE(view->loaded(), act != "ip-load");
            if (act == "ip-load") QVERIFY(w.shows(view, "Loading…"));
            // The restriction that was not lifted still has its row.
            if (act == "ip-lift") QVERIFY(w.find<QWidget>("ip-12"));
            if (act == "ip-add") {
                QCOMPARE(w.find<QLineEdit>("ip-address")->text(), "198.51.100.7");
                QCOMPARE(w.find<QLineEdit>("ip-reason")->text(), "raids");
            }
        }
    }

    // The review closed while its Dismiss or Take it is on its way: the
    // refusal is told in the window all the same.
    void refusedAfterTheReviewWentIsToldInTheWindow_data() {
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("path");
        QTest::newRow("Dismiss") << "report-dismiss"
                                 << "/api/mod/reports/7/dismiss";
        QTest::newRow("Take it") << "report-assign"
                                 << "/api/mod/reports/7/assign";
    }
    void refusedAfterTheReviewWentIsToldInTheWindow() {
        QFETCH(QString, act);
        QFETCH(QString, path);
        ConsoleWorld w;
        w.staff(QStringLiteral("head_moderator"), everything);
        w.f.account.on("GET", reportPath, HttpAnswer::json(report()));
        w.f.account.on("GET", QStringLiteral("/api/mod/templates"),
                       HttpAnswer::json(Body{{"templates", List{}}}));
        // The handler keeps the exchange without answering, which lets the test choose the moment
        // the refusal arrives.
        QList<ExchangePtr> waiting;
        w.f.account.handle("POST", path, [&waiting](const ExchangePtr& e) { waiting.append(e); });
        QStringList toasts;
        connect(w.toasts, &ToastHost::shown, w.toasts,
                [&toasts](const QString& text) { toasts.append(text); });
        w.show(new QWidget);
        auto* review = new ReportDetailScreen(w.state(), 7);
        w.nav->push(review);
        QVERIFY(waitFor([&] { return review->loaded(); }, w.f.clock));
        drainUi(&w.f.clock);
        w.click(act);
        QVERIFY(waitFor([&] { return waiting.size() == 1; }, w.f.clock));
        // The order matters: the request has reached the service, then the page is closed, and
        // only then is the answer given. The review pointer must not be used from here on.
        w.nav->pop();
        drainUi(&w.f.clock);
        waiting.first()->respond(refused());
        QVERIFY(waitFor([&] { return !toasts.isEmpty(); }, w.f.clock));
        // Exactly one toast: the refusal is neither lost with the page nor told twice.
        QCOMPARE(toasts, QStringList{refusal});
    }
};

ZENDREL_TEST_MAIN(TestModerationRefusals)

}  // namespace test_moderation_refusals

#include "test_moderation_refusals.moc"
