// The moderation action sheets and the role picker, driven through their
// controls over the real state against the loopback account service.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/common/mod_sheets.h"
#include "ui/moderation/mod_actions.h"
#include "ui/sheet_world.h"

#include <QComboBox>
#include <QLabel>
#include <QList>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

namespace test_mod_actions {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// These paths are matched exactly against what the sheets send: the same constant registers an
// answer on the loopback service and later filters its recorded requests.
const QString actionsPath = QStringLiteral("/api/mod/actions");
const QString rolesPath = QStringLiteral("/api/mod/roles");
const QString membersPath = QStringLiteral("/api/mod/members");
const QString userPath = QStringLiteral("/api/mod/users/7");
// Kicks treat this slug differently from the one below: the network-wide server gets the same
// wording as the direct messages, while the other is named in the sheet.
const QString network = QStringLiteral("zendrel-gaming-network");
const QString makers = QStringLiteral("brisko-industries");
// Tests that are not about permissions hand out this full set, so that no control is disabled or
// absent for lack of a capability.
const QStringList allCapabilities{"action.mute",        "action.mute_long", "action.kick",
                                  "action.network_ban", "action.revoke",    "roles.grant",
                                  "history.view"};
using Body = QJsonObject;

// Whether the member standing was asked for after the request to path.
bool standingAfter(const AdminFixture& f, const QString& path) {
    // A fetch of the standing counts only once the path has been seen, so one made earlier, for
    // example while a sheet opened, does not satisfy the check.
    bool seen = false;
    for (const HttpRecord& r : f.account.requests()) {
        if (r.path == path) seen = true;
        // The flag is set earlier in the same pass, so a path equal to membersPath would match
        // itself. Pass the path of the action, role, user or revoke request instead.
        if (seen && r.method == "GET" && r.path == membersPath) return true;
    }
    return false;
}

// The place "dms" turns on the direct message view and leaves serverSlug as it was. Every other
// value turns that view off and becomes the slug. Call it before opening a kick sheet, whose title
// and text depend on it.
void placeKick(AppState& state, const QString& place) {
    state.showingDms = place == QLatin1String("dms");
    if (place != QLatin1String("dms")) state.serverSlug = place;
}

}  // namespace

// Each sheet's task ends in one of three ways, which the tests tell apart: true when the action
// went through, false when the sheet was closed with its button, and an empty optional when it was
// dismissed. Data-driven tests take their rows from the function of the same name ending in _data.
class TestModActions : public QObject {
    Q_OBJECT

    // Opens the sheet of that kind for member 7, "Vex".
    static QCoro::Task<std::optional<bool>> open(const QString& kind, SheetWorld& w) {
        // The task is returned without being awaited, and callers click controls straight after.
        // This relies on the sheet being up before the dialog function first suspends.
        AppState& s = w.state();
        if (kind == "timeout") return showTimeoutDialog(&w.window, s, 7, QStringLiteral("Vex"));
        if (kind == "untimeout")
            return showRemoveTimeoutDialog(&w.window, s, 7, QStringLiteral("Vex"));
        if (kind == "kick") return showKickDialog(&w.window, s, 7, QStringLiteral("Vex"));
        if (kind == "ban") return showBanDialog(&w.window, s, 7, QStringLiteral("Vex"));
        // Every kind not matched above lands here, "revoke" included. The 55 is the id of the ban
        // to revoke, not a member id, and ends up in the path /api/mod/actions/55/revoke.
        return showRevokeBanDialog(&w.window, s, 55, QStringLiteral("Vex"), QStringLiteral("Alt"),
                                   QStringLiteral("permanently, by Ana"));
    }

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    // An empty chip or reason means that control is left alone, and an empty place stands for the
    // network-wide server. The history and length columns are combo box indexes that only the ban
    // rows use. The sent column is the whole request body, so an extra key fails a row as surely
    // as a missing one.
    void actionRequests_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("history");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QJsonObject>("sent");
        QTest::addColumn<QString>("toast");

        const Body none;
        // No chip is clicked, so the preselected one is sent: 300000 ms / 60000 = 5 minutes.
        QTest::newRow("timeout as it opens")
            << "timeout"
            << "" << 0 << 0 << ""
            << "" << none << Body{{"zulip_user_id", 7}, {"action", "MUTE"}, {"duration_ms", 300000}}
            << "Vex was timed out for 5 mins.";
        // The reason is sent trimmed: the two leading blanks, the trailing blank and the line
        // break are gone from the body. 3600000 ms is 60 x 60 x 1000, one hour.
        QTest::newRow("timeout of an hour with a reason")
            << "timeout"
            << "timeout-3600000" << 0 << 0 << "  spamming the lfg channel \n"
            << "" << none
            << Body{{"zulip_user_id", 7},
                    {"action", "MUTE"},
                    {"duration_ms", 3600000},
                    {"reason", "spamming the lfg channel"}}
            << "Vex was timed out for 1 hour.";
        // A reason that trims to nothing is left out of the body altogether rather than sent as an
        // empty string.
        QTest::newRow("timeout with a reason of blanks")
            << "timeout"
            << "timeout-60000" << 0 << 0 << "   \n  "
            << "" << none << Body{{"zulip_user_id", 7}, {"action", "MUTE"}, {"duration_ms", 60000}}
            << "Vex was timed out for 60 secs.";
        // 7 x 24 x 3600 x 1000 = 604800000 ms, the longest timeout on offer.
        QTest::newRow("timeout of a week")
            << "timeout"
            << "timeout-604800000" << 0 << 0 << ""
            << "" << none
            << Body{{"zulip_user_id", 7}, {"action", "MUTE"}, {"duration_ms", 604800000}}
            << "Vex was timed out for 1 week.";
        // Index 0 in both boxes means a permanent ban that deletes no messages. The body then
        // carries the permanent flag, with neither duration_ms nor delete_message_seconds.
        QTest::newRow("ban with the defaults")
            << "ban"
            << "" << 0 << 0 << ""
            << "" << none
            << Body{{"zulip_user_id", 7}, {"action", "NETWORK_BAN"}, {"permanent", true}}
            << "Vex was banned.";
        // Length index 3 is 7 days, 7 x 86400000 = 604800000 ms, and history index 1 is one hour.
        // The length is sent in milliseconds but the history in seconds, so one hour is 3600 here
        // and not 3600000. A ban with a duration does not carry the permanent flag.
        QTest::newRow("ban of 7 days deleting the previous hour")
            << "ban"
            << "" << 1 << 3 << "alt account"
            << "" << none
            << Body{{"zulip_user_id", 7},
                    {"action", "NETWORK_BAN"},
                    {"reason", "alt account"},
                    {"duration_ms", 604800000},
                    {"delete_message_seconds", 3600}}
            << "Vex was banned for 7 days.";
        // 30 x 86400000 = 2592000000 ms is more than a 32-bit int can hold, so the duration has to
        // stay 64-bit all the way into the JSON. History index 6 is 7 x 86400 = 604800 seconds.
        QTest::newRow("ban of 30 days, 7 days deleted") << "ban"
                                                        << "" << 6 << 4 << ""
                                                        << "" << none
                                                        << Body{{"zulip_user_id", 7},
                                                                {"action", "NETWORK_BAN"},
                                                                {"duration_ms", 2592000000LL},
                                                                {"delete_message_seconds", 604800}}
                                                        << "Vex was banned for 30 days.";
        // Deleting messages is independent of the ban's length: history index 5 adds 3 x 86400 =
        // 259200 seconds to an otherwise permanent ban.
        QTest::newRow("permanent ban deleting 3 days") << "ban"
                                                       << "" << 5 << 0 << ""
                                                       << "" << none
                                                       << Body{{"zulip_user_id", 7},
                                                               {"action", "NETWORK_BAN"},
                                                               {"permanent", true},
                                                               {"delete_message_seconds", 259200}}
                                                       << "Vex was banned.";
        // A kick from the direct messages belongs to no server, so the body has no app_server key.
        QTest::newRow("kick from the direct messages")
            << "kick"
            << "" << 0 << 0 << ""
            << "dms" << none << Body{{"zulip_user_id", 7}, {"action", "KICK"}} << "Vex was kicked.";
        // The toast says "from the network" because the answer has removed_from_network set. The
        // next row gets false in that field and the shorter toast.
        QTest::newRow("kick on the network-wide server")
            << "kick"
            << "" << 0 << 0 << "raiding" << network << Body{{"removed_from_network", true}}
            << Body{{"zulip_user_id", 7},
                    {"action", "KICK"},
                    {"reason", "raiding"},
                    {"app_server", network}}
            << "Vex was kicked from the network.";
        QTest::newRow("kick on another server")
            << "kick"
            << "" << 0 << 0 << "" << makers << Body{{"removed_from_network", false}}
            << Body{{"zulip_user_id", 7}, {"action", "KICK"}, {"app_server", makers}}
            << "Vex was kicked.";
        // The service accepted the kick but reports a chat error beside it. That text replaces the
        // usual toast, even though removed_from_network is true, and the sheet still closes with
        // true.
        QTest::newRow("kick whose chat step failed")
            << "kick"
            << "" << 0 << 0 << "" << makers
            << Body{{"chat_error", "Chat refused to remove them."}, {"removed_from_network", true}}
            << Body{{"zulip_user_id", 7}, {"action", "KICK"}, {"app_server", makers}}
            << "Chat refused to remove them.";
    }
    void actionRequests() {
        QFETCH(QString, kind);
        QFETCH(QString, chip);
        QFETCH(int, history);
        QFETCH(int, length);
        QFETCH(QString, reason);
        QFETCH(QString, place);
        QFETCH(QJsonObject, answer);
        QFETCH(QJsonObject, sent);
        QFETCH(QString, toast);
        SheetWorld w;
        w.staff(QStringLiteral("administrator"), allCapabilities);
        // The answer is registered before the sheet opens, so it is in place by the time the
        // confirm button sends the request.
        w.f.account.on("POST", actionsPath, HttpAnswer::json(answer));
        // Timeouts and bans run with the network-wide server selected too. As their expected
        // bodies have no app_server, these rows also show that only a kick names the server.
        placeKick(w.state(), place.isEmpty() ? network : place);

        auto sheet = open(kind, w);
        if (!chip.isEmpty()) w.click(chip);
        if (kind == "ban") {
            // Both indexes are set in every ban row, zeros included, so the expected bodies rest
            // on the order of the entries. Inserting an entry in either box shifts the rows'
            // meaning.
            w.find<QComboBox>("ban-delete")->setCurrentIndex(history);
            w.find<QComboBox>("ban-length")->setCurrentIndex(length);
        }
        if (!reason.isEmpty()) {
            auto* edit = w.find<QPlainTextEdit>("mod-reason");
            // Typed where it can be; line breaks as pasted.
            if (reason.contains(u'\n')) {
                edit->insertPlainText(reason);
            } else {
                QTest::keyClicks(edit, reason);
            }
        }
        w.click(QStringLiteral("mod-confirm"));

        QCOMPARE(await(sheet), std::optional<bool>(true));
        // Comparing against a list of one body checks the count as well: a second post from the
        // same click would fail here.
        QCOMPARE(w.posted(actionsPath), QList<QJsonObject>{sent});
        // There is no waiting here, so the refresh of the standing must already have been
        // requested when the sheet's task ends.
        QVERIFY(standingAfter(w.f, actionsPath));
        QCOMPARE(w.toast(), toast);
        QVERIFY(!w.overlayOpen());
    }

    // The direct messages and the network-wide server must give the same wide wording, which warns
    // of an account reset. Any other server gets the milder text and is shown by its display name,
    // not its slug.
    void kickSaysWhereItApplies_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        const QString wide =
            "Are you sure you want to kick Vex from the network? It resets their "
            "account: they're signed out, taken out of chat, voice and every game "
            "server, and their linked games, roles and badges are cleared. Their "
            "moderation record stays, and an admin can let them back in.";
        QTest::newRow("direct messages")
            << "dms"
            << "Kick 'Vex' from the network" << wide << "Kick from network";
        QTest::newRow("network-wide server")
            << network << "Kick 'Vex' from the network" << wide << "Kick from network";
        QTest::newRow("another server")
            << makers << "Kick 'Vex' from Brisko Industries"
            << "Are you sure you want to kick Vex? They're removed from Brisko Industries's "
               "channels and disconnected from the game servers, and can come back by opening it "
               "again."
            << "Kick";
    }
    void kickSaysWhereItApplies() {
        QFETCH(QString, place);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, button);
        SheetWorld w;
        w.staff(QStringLiteral("administrator"), allCapabilities);
        placeKick(w.state(), place);
        auto sheet = open(QStringLiteral("kick"), w);
        QCOMPARE(w.find<QLabel>("sheet-title")->text(), title);
        QStringList texts;
        // The body text is searched for among all labels of the top sheet, and a failure prints
        // every text found, which makes a changed wording easy to spot.
        for (auto* l : w.top()->findChildren<QLabel*>()) texts << l->text();
        QVERIFY2(texts.contains(text), qPrintable(texts.join('\n')));
        QCOMPARE(w.find<QPushButton>("mod-confirm")->text(), button);
        w.click(QStringLiteral("mod-cancel"));
        QCOMPARE(await(sheet), std::optional<bool>(false));
        // Opening and cancelling must leave no trace at the service, whichever wording was shown.
        QVERIFY(w.posted(actionsPath).isEmpty());
    }

    // The capability action.mute covers timeouts up to and including an hour, and action.mute_long
    // adds the day and the week.
    void timeoutChipsFollowTheCapability_data() {
        QTest::addColumn<bool>("mayGoLong");
        QTest::newRow("up to an hour") << false;
        QTest::newRow("longer") << true;
    }
    void timeoutChipsFollowTheCapability() {
        QFETCH(bool, mayGoLong);
        SheetWorld w;
        QStringList caps{"action.mute"};
        if (mayGoLong) caps << "action.mute_long";
        w.staff(QStringLiteral("moderator"), caps);
        auto sheet = open(QStringLiteral("timeout"), w);
        QCOMPARE(w.find<QLabel>("sheet-title")->text(), QStringLiteral("Timeout Vex"));
        const QList<QPair<QString, QString>> chips{{"60000", "60 secs"},  {"300000", "5 mins"},
                                                   {"600000", "10 mins"}, {"3600000", "1 hour"},
                                                   {"86400000", "1 day"}, {"604800000", "1 week"}};
        // The chip values are milliseconds and double as the suffix of the object name, for
        // example "timeout-600000" for 10 minutes.
        for (const auto& [value, label] : chips) {
            auto* chip = w.find<QPushButton>("timeout-" + value);
            QVERIFY(chip);
            QCOMPARE(chip->text(), label);
            // Exactly one chip, 5 minutes, starts checked, with or without the longer capability.
            QCOMPARE(chip->isChecked(), value == "300000");
            // The comparison is strict, so the hour itself, 3600000, is not long and stays enabled
            // for everyone here, while the day, 86400000, needs the extra capability.
            const bool long_ = value.toLongLong() > 3600000;
            QCOMPARE(chip->isEnabled(), !long_ || mayGoLong);
            // The tooltip explains a disabled chip only. Chips that can be used must have none.
            QCOMPARE(chip->toolTip(),
                     long_ && !mayGoLong
                         ? QStringLiteral("Your role can time out for up to an hour.")
                         : QString());
        }
        // Tapping the selected chip keeps it selected.
        w.click(QStringLiteral("timeout-300000"));
        QVERIFY(w.find<QPushButton>("timeout-300000")->isChecked());
        // Dismissing gives an empty optional, unlike the cancel button, which gives false.
        w.dismiss();
        QCOMPARE(await(sheet), std::optional<bool>());
    }

    void aFailureStaysInTheSheetWithWhatWasEntered() {
        SheetWorld w;
        w.staff(QStringLiteral("administrator"), allCapabilities);
        // The queued refusal answers the first confirm only. The answer registered below it then
        // serves the retry, so the same sheet first fails and then succeeds.
        w.f.account.enqueue("POST", actionsPath,
                            HttpAnswer::json(Body{{"error", "They outrank you."}}, 403));
        w.f.account.on("POST", actionsPath, HttpAnswer::json(Body{{"ok", true}}));
        auto sheet = open(QStringLiteral("timeout"), w);
        w.click(QStringLiteral("timeout-600000"));
        QTest::keyClicks(w.find<QPlainTextEdit>("mod-reason"), QStringLiteral("flooding"));
        w.click(QStringLiteral("mod-confirm"));
        // The error arrives asynchronously, so the test waits for the box to show before reading
        // the label in it.
        QVERIFY(waitFor([&] { return w.find("mod-error-box")->isVisible(); }));
        QCOMPARE(w.find<QLabel>("mod-error")->text(), QStringLiteral("They outrank you."));
        // The button must be back from its working state, in both text and enabled flag, or the
        // moderator could not try again.
        QCOMPARE(w.find<QPushButton>("mod-confirm")->text(), QStringLiteral("Timeout"));
        QVERIFY(w.find<QPushButton>("mod-confirm")->isEnabled());
        QVERIFY(w.find<QPushButton>("timeout-600000")->isChecked());
        QCOMPARE(w.find<QPlainTextEdit>("mod-reason")->toPlainText(), QStringLiteral("flooding"));
        // A failure is told inside the sheet and not in a toast, unlike in the role picker.
        QVERIFY(w.toast().isEmpty());
        // The standing is only refreshed after an action went through.
        QVERIFY(!standingAfter(w.f, actionsPath));

        w.click(QStringLiteral("mod-confirm"));
        QCOMPARE(await(sheet), std::optional<bool>(true));
        const QList<QJsonObject> bodies = w.posted(actionsPath);
        QCOMPARE(bodies.size(), 2);
        // Equal bodies prove that the retry sends the chosen 10 minutes and the typed reason again
        // without anything being entered anew.
        QCOMPARE(bodies[0], bodies[1]);
        QCOMPARE(w.toast(), QStringLiteral("Vex was timed out for 10 mins."));
    }

    void aSheetClosedWhileWorkingShowsNothingMore() {
        SheetWorld w;
        w.staff(QStringLiteral("administrator"), allCapabilities);
        w.f.account.on("POST", actionsPath, HttpAnswer::json(Body{{"ok", true}}));
        // Holding the answer keeps the sheet in its working state for as long as the checks need
        // it.
        w.f.account.hold("POST", actionsPath);
        auto sheet = open(QStringLiteral("ban"), w);
        w.click(QStringLiteral("mod-confirm"));
        // Waiting until the service holds the request makes sure it really left before the sheet
        // is closed. Cancelling any earlier would test a different case.
        QVERIFY(waitFor([&] { return w.f.account.held("POST", actionsPath) == 1; }));
        auto* confirm = w.find<QPushButton>("mod-confirm");
        QCOMPARE(confirm->text(), QStringLiteral("Working…"));
        QVERIFY(!confirm->isEnabled());
        // Cancel stays usable while the sheet works.
        w.click(QStringLiteral("mod-cancel"));
        // The answer is false although the ban may still take effect: it tells how the sheet was
        // closed, not what the service did.
        QCOMPARE(await(sheet), std::optional<bool>(false));
        w.f.account.release("POST", actionsPath);
        // The request is not cancelled: the standing still follows it.
        QVERIFY(waitFor([&] { return standingAfter(w.f, actionsPath); }));
        // This is checked only after the refresh has been seen. Before the answer was released, an
        // empty toast would have proved nothing.
        QVERIFY(w.toast().isEmpty());
        QCOMPARE(w.posted(actionsPath).size(), 1);
    }

    void cancelAndDismissAnswerNothingDone_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dismiss");
        // Five kinds, each cancelled and dismissed, make ten rows. Tags such as "kick dismissed"
        // name the failing pair.
        for (const char* kind : {"timeout", "untimeout", "kick", "ban", "revoke"}) {
            QTest::addRow("%s cancelled", kind) << QString(kind) << false;
            QTest::addRow("%s dismissed", kind) << QString(kind) << true;
        }
    }
    void cancelAndDismissAnswerNothingDone() {
        QFETCH(QString, kind);
        QFETCH(bool, dismiss);
        SheetWorld w;
        w.staff(QStringLiteral("administrator"), allCapabilities);
        auto sheet = open(kind, w);
        if (dismiss) {
            w.dismiss();
        } else {
            // The revoke sheet has its own closing button, revoke-done, in place of mod-cancel.
            w.click(kind == "revoke" ? QStringLiteral("revoke-done")
                                     : QStringLiteral("mod-cancel"));
        }
        QCOMPARE(await(sheet), dismiss ? std::optional<bool>() : std::optional<bool>(false));
        // Opening a sheet sends nothing either. For removing a timeout this means the member's
        // record is fetched only on confirm.
        QVERIFY(w.f.sent().isEmpty());
    }

    void removeTimeoutLiftsTheRunningOnes_data() {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QStringList>("revoked");  // as sent on the wire
        QTest::addColumn<QString>("error");
        // Only entry 11 qualifies: 12 already has a revoked_at, 13 is a kick, and the string and
        // the number are not objects and must be skipped without an error.
        QTest::newRow("one running, one lifted, other kinds")
            << Body{{"active", QJsonArray{Body{{"id", 11}, {"action", "MUTE"}},
                                          Body{{"id", 12}, {"action", "MUTE"}, {"revoked_at", 5}},
                                          Body{{"id", 13}, {"action", "KICK"}}, "junk", 4}}}
            << QStringList{"/api/mod/actions/11/revoke"} << "";
        // A revoked_at of null counts as still running. An id can also be a string, and its slash
        // and question mark are escaped so that "a/b?c" stays one path segment, a%2Fb%3Fc.
        QTest::newRow("two running, in order, ids as one segment")
            << Body{{"active",
                     QJsonArray{Body{{"id", 21}, {"action", "MUTE"}, {"revoked_at", QJsonValue()}},
                                Body{{"id", "a/b?c"}, {"action", "MUTE"}}}}}
            << QStringList{"/api/mod/actions/21/revoke", "/api/mod/actions/a%2Fb%3Fc/revoke"} << "";
        QTest::newRow("no running timeout")
            << Body{{"active", QJsonArray{Body{{"id", 12}, {"action", "MUTE"}, {"revoked_at", 5}}}}}
            << QStringList{} << "Vex has no active timeout.";
        // An "active" that is not a list is treated like an empty one.
        QTest::newRow("no active list")
            << Body{{"active", "none"}} << QStringList{} << "Vex has no active timeout.";
    }
    void removeTimeoutLiftsTheRunningOnes() {
        QFETCH(QJsonObject, record);
        QFETCH(QStringList, revoked);
        QFETCH(QString, error);
        SheetWorld w;
        w.staff(QStringLiteral("moderator"), allCapabilities);
        w.f.account.on("GET", userPath, HttpAnswer::json(record));
        // The fallback answers every request that has no answer of its own, so the revoke posts
        // succeed whatever ids the row uses.
        w.f.account.fallback([](const ExchangePtr& ex) {
            ex->respond(HttpAnswer::json(Body{{"ok", true}}));
        });
        auto sheet = open(QStringLiteral("untimeout"), w);
        QCOMPARE(w.find<QLabel>("sheet-title")->text(), QStringLiteral("Remove Timeout for Vex"));
        w.click(QStringLiteral("mod-confirm"));
        if (error.isEmpty()) {
            QCOMPARE(await(sheet), std::optional<bool>(true));
            QCOMPARE(w.toast(), QStringLiteral("Vex's timeout was removed."));
        } else {
            // Nothing was lifted: the moderator is told so and the sheet stays.
            QVERIFY(waitFor([&] { return w.find("mod-error-box")->isVisible(); }));
            QCOMPARE(w.find<QLabel>("mod-error")->text(), error);
            QVERIFY(w.toast().isEmpty());
            QVERIFY(w.find("mod-confirm")->isEnabled());
        }
        // The raw targets are compared because they keep the percent-escapes. The list keeps the
        // order of sending, so lifting the timeouts in another order fails too.
        QStringList sent;
        for (const QString& t : w.f.account.targets()) {
            if (t.endsWith(QLatin1String("/revoke"))) sent << t;
        }
        QCOMPARE(sent, revoked);
        // Each revoke carries the same fixed reason, as this sheet is never given one to send.
        for (const HttpRecord& r : w.f.account.requests()) {
            if (r.path.endsWith(QLatin1String("/revoke")))
                QCOMPARE(r.json().toObject(), (Body{{"reason", "Timeout removed"}}));
        }
        // The standing is fetched again even when no running timeout was found, since the picture
        // the moderator acted on was out of date.
        QVERIFY(standingAfter(w.f, userPath));
        // The error left the sheet open, so it is closed here to let its task finish before the
        // world it runs in is destroyed.
        if (!error.isEmpty()) {
            w.click(QStringLiteral("mod-cancel"));
            QCOMPARE(await(sheet), std::optional<bool>(false));
        }
    }

    // Timeouts are lifted one after another, not all at once: the first succeeds, the second
    // fails, and the third must never be requested. The first stays lifted.
    void removeTimeoutStopsAtTheFirstFailure() {
        SheetWorld w;
        w.staff(QStringLiteral("moderator"), allCapabilities);
        w.f.account.on(
            "GET", userPath,
            HttpAnswer::json(Body{{"active", QJsonArray{Body{{"id", 1}, {"action", "MUTE"}},
                                                        Body{{"id", 2}, {"action", "MUTE"}},
                                                        Body{{"id", 3}, {"action", "MUTE"}}}}}));
        w.f.account.on("POST", "/api/mod/actions/1/revoke", HttpAnswer::json(Body{{"ok", true}}));
        // The body has no error text, so the sheet falls back to showing the status, "HTTP 502".
        w.f.account.on("POST", "/api/mod/actions/2/revoke", HttpAnswer::json(Body{}, 502));
        auto sheet = open(QStringLiteral("untimeout"), w);
        w.click(QStringLiteral("mod-confirm"));
        QVERIFY(waitFor([&] { return w.find("mod-error-box")->isVisible(); }));
        QCOMPARE(w.find<QLabel>("mod-error")->text(), QStringLiteral("HTTP 502"));
        QCOMPARE(w.f.account.requestsTo("POST", "/api/mod/actions/3/revoke").size(), 0);
        // A failure part of the way through skips the refresh, unlike the case where nothing was
        // found to lift.
        QVERIFY(!standingAfter(w.f, userPath));
        w.dismiss();
        // The result is not checked. Awaiting lets the sheet's task end while the objects it uses
        // still exist.
        await(sheet);
    }

    // A missing reason and an empty one must read the same in the sheet. The "-" marker is needed
    // because a QString column cannot hold an absent value.
    void revokeBan_data() {
        QTest::addColumn<bool>("mayRevoke");
        QTest::addColumn<QString>("reason");  // "-" for none
        QTest::addColumn<QString>("shown");
        QTest::newRow("with the capability") << true << "Alt account"
                                             << "Alt account";
        QTest::newRow("without it") << false << "Alt account"
                                    << "Alt account";
        QTest::newRow("no reason") << true << "-"
                                   << "No reason given.";
        QTest::newRow("an empty reason") << false << ""
                                         << "No reason given.";
    }
    void revokeBan() {
        QFETCH(bool, mayRevoke);
        QFETCH(QString, reason);
        QFETCH(QString, shown);
        SheetWorld w;
        // The role is administrator in both cases, so it is the capability alone that decides
        // whether the revoke button appears.
        w.staff(QStringLiteral("administrator"),
                mayRevoke ? QStringList{"action.revoke"} : QStringList{"action.kick"});
        w.f.account.on("POST", "/api/mod/actions/55/revoke", HttpAnswer::json(Body{{"ok", true}}));
        // The dialog is called directly because the shared opener passes a fixed reason and ban
        // text.
        auto sheet =
            showRevokeBanDialog(&w.window, w.state(), 55, QStringLiteral("Vex"),
                                reason == "-" ? std::nullopt : std::optional<QString>(reason),
                                QStringLiteral("until 7 Mar, 14:30, by Ana"));
        QCOMPARE(w.find<QLabel>("sheet-title")->text(), QStringLiteral("'Vex'"));
        QCOMPARE(w.find<QLabel>("revoke-reason")->text(), shown);
        // The sheet builds this sentence around the text it was given, adding "Banned " before it
        // and a full stop after it.
        QCOMPARE(w.find<QLabel>("revoke-banned")->text(),
                 QStringLiteral("Banned until 7 Mar, 14:30, by Ana."));
        // Without the capability the button does not exist at all. This differs from the long
        // timeout chips, which are shown but disabled.
        QCOMPARE(w.find("revoke-ban") != nullptr, mayRevoke);
        if (!mayRevoke) {
            w.click(QStringLiteral("revoke-done"));
            QCOMPARE(await(sheet), std::optional<bool>(false));
            return;
        }
        QCOMPARE(w.find<QPushButton>("revoke-ban")->text(), QStringLiteral("Revoke Ban"));
        w.click(QStringLiteral("revoke-ban"));
        QCOMPARE(await(sheet), std::optional<bool>(true));
        // The reason sent is fixed and has nothing to do with the ban's own reason shown above.
        // The outer parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(w.posted("/api/mod/actions/55/revoke"),
                 (QList<QJsonObject>{Body{{"reason", "Ban revoked from Server Settings"}}}));
        QVERIFY(standingAfter(w.f, "/api/mod/actions/55/revoke"));
        QCOMPARE(w.toast(), QStringLiteral("Vex's ban was revoked."));
    }

    // Ranks run from 0 to 6 along the ladder, with three special cases at the end of the table.
    void roleTable_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("rank");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("member") << "member" << 0 << "Member" << QRgb(0xFF8A9A92);
        QTest::newRow("helper") << "helper" << 1 << "Helper" << QRgb(0xFF3DFFA0);
        QTest::newRow("moderator") << "moderator" << 2 << "Moderator" << QRgb(0xFF4FA3FF);
        QTest::newRow("head_moderator")
            << "head_moderator" << 3 << "Head Moderator" << QRgb(0xFFA77BFF);
        QTest::newRow("administrator")
            << "administrator" << 4 << "Administrator" << QRgb(0xFFFF9F43);
        QTest::newRow("head_administrator")
            << "head_administrator" << 5 << "Head Administrator" << QRgb(0xFFFF5A5A);
        QTest::newRow("owner") << "owner" << 6 << "Owner" << QRgb(0xFFD3B15A);
        // This role borrows the Head Moderator label but has rank 0 and the member colour, so its
        // label must not be taken as a sign of its rank.
        QTest::newRow("senior_moderator")
            << "senior_moderator" << 0 << "Head Moderator" << QRgb(0xFF8A9A92);
        // Rank 99 puts this role above the owner, whose colour it shares.
        QTest::newRow("infrastructure_operator")
            << "infrastructure_operator" << 99 << "Infrastructure" << QRgb(0xFFD3B15A);
        // An unknown role gets the lowest rank and the member colour, and its raw name serves as
        // the label.
        QTest::newRow("unknown") << "quartermaster" << 0 << "quartermaster" << QRgb(0xFF8A9A92);
    }
    void roleTable() {
        QFETCH(QString, role);
        QFETCH(int, rank);
        QFETCH(QString, label);
        QFETCH(QRgb, colour);
        QCOMPARE(AppState::rankOf(role), rank);
        QCOMPARE(modRoleLabel(role), label);
        QCOMPARE(modRoleColor(role).rgba(), colour);
    }

    // The picker offers only roles ranked strictly below the viewer's own, highest first.
    void rolePickerRows_data() {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("ticked");
        // The order matters: the rows below cut the list with mid(), which works only while it
        // runs from the highest rank to the lowest.
        const QStringList ladder{"owner",          "head_administrator", "administrator",
                                 "head_moderator", "moderator",          "helper",
                                 "member"};
        QTest::newRow("rank 0 sees no rows") << "member"
                                             << "member" << QStringList{} << "";
        QTest::newRow("moderator") << "moderator"
                                   << "helper" << QStringList{"helper", "member"} << "helper";
        // The owner has rank 6, so mid(1) drops just the owner's own role and leaves six rows.
        QTest::newRow("owner") << "owner"
                               << "member" << ladder.mid(1) << "member";
        // With rank 99 the viewer stands above the owner too, so all seven roles are offered.
        QTest::newRow("infrastructure operator") << "infrastructure_operator"
                                                 << "owner" << ladder << "owner";
        // An administrator has rank 4, so mid(3) starts at head_moderator, rank 3. The member's
        // current role has no row of its own, and the row with the same label must not be ticked
        // in its place.
        QTest::newRow("a senior moderator has no tick")
            << "administrator"
            << "senior_moderator" << ladder.mid(3) << "";
    }
    void rolePickerRows() {
        QFETCH(QString, viewer);
        QFETCH(QString, current);
        QFETCH(QStringList, rows);
        QFETCH(QString, ticked);
        SheetWorld w;
        w.staff(viewer, {"roles.grant"});
        // The picker learns the current role from this cached standing, which is why no request is
        // needed to open it.
        w.state().memberStanding.insert(7, Body{{"zulip_user_id", 7}, {"role", current}});
        auto picker = showRolePicker(&w.window, w.state(), 7, QStringLiteral("Vex"));
        QWidget* sheet = w.top();
        // The sheet opens even for a viewer of rank 0, only without rows.
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<QLabel*>("sheet-title")->text(), QStringLiteral("Roles for Vex"));
        QStringList shown;
        QString tick;
        // Every button in the sheet is taken to be a role row, so adding any other button to the
        // picker breaks this loop.
        for (auto* row : sheet->findChildren<QPushButton*>()) {
            // The first five characters are the "role-" prefix: "role-helper" gives "helper".
            const QString role = row->objectName().mid(5);
            shown << role;
            QCOMPARE(row->text(), modRoleLabel(role));
            if (row->property("current").toBool()) tick = role;
        }
        QCOMPARE(shown, rows);
        QCOMPARE(tick, ticked);
        // The list function has to agree with the rows actually shown, in content and order.
        QCOMPARE(pickableRoles(viewer), rows);
        w.dismiss();
        await(picker);
        QVERIFY(w.f.sent().isEmpty());
    }

    // The changed column counts calls of the callback handed to the picker. It is 1 only when the
    // service accepted a new role.
    void rolePickerChanges_data() {
        QTest::addColumn<QString>("choice");  // empty: dismissed
        QTest::addColumn<HttpAnswer>("answer");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("changed");
        const HttpAnswer ok = HttpAnswer::json(Body{{"ok", true}});
        QTest::newRow("to moderator")
            << "role-moderator" << ok << true << "Vex is now Moderator." << 1;
        QTest::newRow("to member") << "role-member" << ok << true << "Vex is now a member." << 1;
        // Choosing the role the member already has closes the picker without a request, a toast or
        // a callback.
        QTest::newRow("the current role") << "role-helper" << ok << false << "" << 0;
        QTest::newRow("dismissed") << "" << ok << false << "" << 0;
        // A refusal is told in a toast, as the picker does not stay open to show it, and the
        // callback is not run.
        QTest::newRow("refused") << "role-moderator"
                                 << HttpAnswer::json(Body{{"error", "Not allowed."}}, 403) << true
                                 << "Not allowed." << 0;
    }
    void rolePickerChanges() {
        QFETCH(QString, choice);
        QFETCH(HttpAnswer, answer);
        QFETCH(bool, sent);
        QFETCH(QString, toast);
        QFETCH(int, changed);
        SheetWorld w;
        w.staff(QStringLiteral("head_administrator"), {"roles.grant"});
        w.state().memberStanding.insert(7, Body{{"zulip_user_id", 7}, {"role", "helper"}});
        w.f.account.on("POST", rolesPath, answer);
        int changes = 0;
        auto picker = showRolePicker(&w.window, w.state(), 7, QStringLiteral("Vex"),
                                     [&changes] { ++changes; });
        if (choice.isEmpty()) {
            w.dismiss();
        } else {
            w.click(choice);
        }
        await(picker);
        QCOMPARE(w.posted(rolesPath).size(), sent ? 1 : 0);
        if (sent) {
            // The chosen button's name gives the expected role: "role-moderator" without its
            // five-character prefix is "moderator".
            QCOMPARE(w.posted(rolesPath).first(),
                     (Body{{"zulip_user_id", 7}, {"role", choice.mid(5)}}));
        }
        // The standing is refreshed only after an accepted change. A refused one was sent but must
        // not cause a refresh.
        QCOMPARE(standingAfter(w.f, rolesPath), sent && changed == 1);
        QCOMPARE(w.toast(), toast);
        QCOMPARE(changes, changed);
    }

    // The page that asked closes while the change is on its way: the change
    // goes through all the same and its outcome, a refusal included, is told
    // in the window; nothing is reloaded for the page that went.
    void rolePickerTellsTheOutcomeAfterItsPageWent_data() {
        QTest::addColumn<HttpAnswer>("answer");
        QTest::addColumn<QString>("toast");
        QTest::newRow("refused") << HttpAnswer::json(Body{{"error", "Not allowed."}}, 403)
                                 << "Not allowed.";
        QTest::newRow("done") << HttpAnswer::json(Body{{"ok", true}}) << "Vex is now Moderator.";
    }
    void rolePickerTellsTheOutcomeAfterItsPageWent() {
        QFETCH(HttpAnswer, answer);
        QFETCH(QString, toast);
        SheetWorld w;
        w.staff(QStringLiteral("head_administrator"), {"roles.grant"});
        w.state().memberStanding.insert(7, Body{{"zulip_user_id", 7}, {"role", "helper"}});
        // The exchanges are kept unanswered here, so the test decides when the answer comes.
        QList<ExchangePtr> waiting;
        w.f.account.handle("POST", rolesPath,
                           [&waiting](const ExchangePtr& e) { waiting.append(e); });
        // The picker gets this page as its parent instead of the window, so the page can be
        // destroyed while the window lives on to show the toast.
        auto* page = new QWidget(&w.window);
        page->setGeometry(w.window.rect());
        page->show();
        int changes = 0;
        auto picker =
            showRolePicker(page, w.state(), 7, QStringLiteral("Vex"), [&changes] { ++changes; });
        w.click(QStringLiteral("role-moderator"));
        QVERIFY(waitFor([&] { return waiting.size() == 1; }, w.f.clock));
        // The page goes after the request has arrived and before it is answered. In any other
        // order the picker would not have to outlive its page with a change on its way.
        delete page;
        waiting.first()->respond(answer);
        await(picker);
        QCOMPARE(w.toast(), toast);
        // The callback belongs to the page that went, so it must not run even when the change was
        // accepted.
        QCOMPARE(changes, 0);
    }

    // No staff member is set up here, so there is no profile. The picker then ends without showing
    // a sheet, unlike for a viewer of rank 0, who gets an empty one.
    void rolePickerWithoutAProfileDoesNothing() {
        SheetWorld w;
        auto picker = showRolePicker(&w.window, w.state(), 7, QStringLiteral("Vex"));
        QVERIFY(!w.overlayOpen());
        await(picker);
    }

    // An empty segment column marks an id that must be refused with an exception. The others are
    // compared with their escaped form.
    void anIdThatWouldStepUpThePathIsRefused_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        QTest::newRow("number") << "42"
                                << "42";
        // Each of these characters would otherwise end the segment: a slash starts a new one, a
        // question mark the query and a hash the fragment.
        QTest::newRow("slash and query") << "a/b?c#d"
                                         << "a%2Fb%3Fc%23d";
        // Escaping cannot help with "." and "..", as dots are left unescaped and both have a
        // meaning of their own in a path. They are refused instead.
        QTest::newRow("dot") << "."
                             << "";
        QTest::newRow("dots") << ".."
                              << "";
        // An empty id would leave two slashes in a row and address something other than a single
        // action.
        QTest::newRow("empty") << ""
                               << "";
    }
    void anIdThatWouldStepUpThePathIsRefused() {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        if (segment.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(ArgumentError, idSegment(id));
        } else {
            QCOMPARE(idSegment(id), segment);
        }
    }

    void screenshots() {
        SheetWorld w(QSize(900, 760));
        // The set leaves out action.mute_long, so the timeout picture shows the day and week chips
        // disabled.
        w.staff(QStringLiteral("moderator"), {"action.mute", "action.kick", "action.network_ban",
                                              "roles.grant", "action.revoke"});
        w.state().memberStanding.insert(7, Body{{"zulip_user_id", 7}, {"role", "helper"}});
        // Each sheet is dismissed and its task awaited before the next one opens, so no picture
        // has an earlier sheet in it.
        const auto shot = [&](const QString& kind, const QString& name) {
            auto sheet = open(kind, w);
            QVERIFY(w.save(name));
            w.dismiss();
            await(sheet);
        };
        shot(QStringLiteral("timeout"), QStringLiteral("mod_timeout_sheet"));
        shot(QStringLiteral("untimeout"), QStringLiteral("mod_remove_timeout_sheet"));
        // The place must be set before the kick sheet opens, since its wording follows from it.
        // The two kick pictures differ only in this.
        placeKick(w.state(), makers);
        shot(QStringLiteral("kick"), QStringLiteral("mod_kick_sheet_server"));
        placeKick(w.state(), QStringLiteral("dms"));
        shot(QStringLiteral("kick"), QStringLiteral("mod_kick_sheet_network"));
        shot(QStringLiteral("ban"), QStringLiteral("mod_ban_sheet"));
        shot(QStringLiteral("revoke"), QStringLiteral("mod_revoke_ban_sheet"));

        // The viewer becomes a head administrator, rank 5, so the picker shows five rows, from
        // administrator down to member, with helper ticked from the standing set above.
        w.staff(QStringLiteral("head_administrator"), {"roles.grant"});
        auto picker = showRolePicker(&w.window, w.state(), 7, QStringLiteral("Vex"));
        QVERIFY(w.save(QStringLiteral("mod_role_picker")));
        w.dismiss();
        await(picker);
    }
};

ZENDREL_TEST_MAIN(TestModActions)

}  // namespace test_mod_actions

#include "test_mod_actions.moc"
