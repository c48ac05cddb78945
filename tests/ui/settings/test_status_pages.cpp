// The status page (presets, the 60-unit text, saving and clearing) and the
// Name & Rank page (chips the rank unlocks, Save only for a changed pick).
#include "support/await.h"
#include "support/test_main.h"
#include "ui/common/home_routes.h"
#include "ui/home_world.h"
#include "ui/kit/toast_host.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/status_pages.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace test_status_pages {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Opens the status page with a server that accepts every save. A test that wants a refusal must
// register it after this call, or the success set here would replace it. A current status, on the
// other hand, has to be in the snapshot beforehand, because the page fills its fields only once.
StatusPage* openStatus(HomeWorld& w) {
    w.f.chat.on("POST", QStringLiteral("/users/me/status"), ChatServerDouble::success());
    openStatusPage(w.home());
    w.drain();
    return w.shown<StatusPage>(QStringLiteral("status-page"));
}

// Reads the newest status request as form fields. It is empty as long as nothing was sent, so a
// test can wait for it to fill.
QUrlQuery lastStatusForm(HomeWorld& w) {
    const QList<HttpRecord> sent = w.f.chat.requestsTo("POST", QStringLiteral("/users/me/status"));
    if (sent.isEmpty()) return {};
    return QUrlQuery(QString::fromUtf8(sent.last().body));
}

// Builds the cosmetics answer. The two lists are what the rank unlocks, while the current pick is
// fixed: GOLD and no effect. The tests count on that when they choose RED to get a change.
QJsonObject cosmetics(const QJsonArray& colours, const QJsonArray& effects, bool rank = true) {
    QJsonObject o{{"ok", true},
                  {"colors", colours},
                  {"effects", effects},
                  {"name_color", "GOLD"},
                  {"name_effect", QJsonValue()}};
    // A member without a rank gets no "rank" key at all, instead of a null one.
    if (rank) o.insert("rank", QJsonObject{{"key", "vip"}, {"label", "VIP"}, {"color", "GOLD"}});
    return o;
}

// The Name & Rank entry of the settings screen, once its cosmetics are in.
QWidget* openRank(HomeWorld& w, const QJsonObject& answer, int status = 200) {
    // Registered before the screen opens, because the page asks for its cosmetics as soon as it is
    // shown. The status can be set to let the same helper serve the load failure.
    w.f.account.on("GET", QStringLiteral("/api/app/me/cosmetics"),
                   HttpAnswer::json(answer, status));
    openSettingsScreen(w.home());
    w.drain();
    w.click(QStringLiteral("settings-rank"));
    auto* page = w.shown<NameRankPage>(QStringLiteral("rank-page"));
    // Gives null when the page did not appear, so that the caller's own check fails instead of the
    // wait below using a null pointer.
    if (!page) return nullptr;
    // Either outcome ends the wait, so a refused load does not have to run into the time limit.
    waitFor([&] { return page->cosmetics() || page->error(); }, w.f.clock);
    w.drain();
    return page;
}

}  // namespace

// The status tests open their page directly, the rank tests go through the settings screen, and
// both use doubles for the chat server and the account service. Pure rules such as the text limit,
// the chip labels and when Save is enabled are tested as plain functions; the other tests act
// through widgets and look at the requests that were sent and the state that remains.
class TestStatusPages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    // ---- status

    void limit_data() {
        // Lengths are counted in UTF-16 units, as QString::size() does, so an emoji outside the
        // basic plane counts as two.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::newRow("short") << QString(10, u'a') << 10;
        QTest::newRow("exactly 60") << QString(60, u'a') << 60;
        QTest::newRow("70") << QString(70, u'a') << 60;
        // An emoji (two units) that would be cut in half goes whole.
        QTest::newRow("pair across the limit") << QString(59, u'a') + QStringLiteral("🎮") << 59;
        // 58 letters and the two units of the emoji make exactly 60, so nothing is cut.
        QTest::newRow("pair inside the limit") << QString(58, u'a') + QStringLiteral("🎮") << 60;
        // The text has 60 units and is within the limit, yet it ends in the first half of a pair.
        // That half is dropped too, which leaves 59.
        QTest::newRow("half a pair left at the end") << QString(59, u'a') + QChar(0xD83C) << 59;
    }
    void limit() {
        QFETCH(QString, text);
        QFETCH(int, length);
        const QString cut = _limitStatus(text);
        QCOMPARE(cut.size(), length);
        // The empty check comes first because back() must not be called on an empty string.
        QVERIFY(!cut.isEmpty() && !cut.back().isHighSurrogate());
        // Cutting may only remove from the end; what remains has to be the untouched start of the
        // text.
        QVERIFY(text.startsWith(cut));
    }

    // Checks the limit in the real field for both ways of entering text, since typing adds one
    // character at a time and pasting brings everything at once.
    void fieldTakesAtMost60() {
        HomeWorld w(1100);
        StatusPage* page = openStatus(w);
        QVERIFY(page);
        QLineEdit* field = page->textField();
        // Types 70 characters; the last ten must have no effect.
        QTest::keyClicks(field, QString(70, u'x'));
        QCOMPARE(field->text(), QString(60, u'x'));
        QCOMPARE(w.shown<QLabel>(QStringLiteral("status-counter"))->text(),
                 QStringLiteral("60/60"));
        // Pasted text ending in half an emoji at the limit loses that half.
        field->clear();
        // 59 letters, the two units of the emoji and " more" make 66 units. A plain cut at 60
        // would keep the first half of the emoji, so 59 letters are expected.
        QApplication::clipboard()->setText(QString(59, u'y') + QStringLiteral("🎮 more"));
        field->setFocus();
        field->paste();
        QCOMPARE(field->text(), QString(59, u'y'));
    }

    // The status of the user is a starting value only. Later changes from the server must not
    // overwrite what is being typed.
    void fillsFromTheCurrentStatusOnce() {
        HomeWorld w(1100);
        // The four values are text, emoji name, emoji code and away, in the order in which they
        // are checked below.
        w.state().snapshot->statuses.insert(ada, UserStatus{"Raiding", "car", "1f697", true});
        StatusPage* page = openStatus(w);
        QCOMPARE(page->textField()->text(), QStringLiteral("Raiding"));
        QCOMPARE(page->emojiCode(), QStringLiteral("1f697"));
        QVERIFY(page->away());
        QVERIFY(w.shown<QAbstractButton>(QStringLiteral("status-away"))->isChecked());
        page->textField()->setText(QStringLiteral("typing"));
        // A different status arrives while the page is open, and notify() tells the interface
        // about it. The typed text has to survive this.
        w.state().snapshot->statuses.insert(ada, UserStatus{"Elsewhere", "", "", false});
        w.notify();
        QCOMPARE(page->textField()->text(), QStringLiteral("typing"));
    }

    // A status with the organisation's emoji shows its picture, and saving it
    // again says its type.
    void customEmojiStatus() {
        // An organisation's emoji is identified by its id, here "2", and not by a Unicode code.
        // The type "realm_emoji" has to travel with it, or the code could not be read correctly
        // when the status is saved again.
        HomeWorld w(1100);
        w.state().snapshot->realmEmoji.insert(
            "2", RealmEmoji{"2", "gg", ChatServerDouble::customEmojiPath(2), false});
        UserStatus status{"Won", "gg", "2", false, "realm_emoji"};
        w.state().snapshot->statuses.insert(ada, status);
        StatusPage* page = openStatus(w);
        auto* emoji = w.shown<QAbstractButton>(QStringLiteral("status-emoji"));
        // The picture is loaded after the page has opened, so this check is repeated until the
        // icon is there.
        QTRY_VERIFY(!emoji->icon().isNull());
        // The picture takes the place of the text on the button; both together would show the
        // emoji twice.
        QCOMPARE(emoji->text(), QString());
        QVERIFY(page->emojiCode() == QStringLiteral("2"));
        QVERIFY(w.save(QStringLiteral("status-page-custom-emoji")));
        w.click(QStringLiteral("status-save"));
        // The click only starts the save. The form can be read once the request has arrived.
        QVERIFY(waitFor(
            [&] {
                return !w.f.chat.requestsTo("POST", QStringLiteral("/users/me/status")).isEmpty();
            },
            w.f.clock));
        const QUrlQuery form = lastStatusForm(w);
        QCOMPARE(form.queryItemValue("emoji_code"), QStringLiteral("2"));
        QCOMPARE(form.queryItemValue("reaction_type"), QStringLiteral("realm_emoji"));
    }

    // A preset replaces the typed text and sets both the emoji's name and its code, but it sends
    // nothing until Save is pressed.
    void presetReplacesText() {
        HomeWorld w(1100);
        StatusPage* page = openStatus(w);
        page->textField()->setText(QStringLiteral("something typed"));
        w.click(QStringLiteral("preset-video_game"));
        QCOMPARE(page->textField()->text(), QStringLiteral("Gaming"));
        QCOMPARE(page->emojiName(), QStringLiteral("video_game"));
        QCOMPARE(page->emojiCode(), QStringLiteral("1f3ae"));
        // Nothing is sent yet.
        QVERIFY(w.f.chat.requestsTo("POST", QStringLiteral("/users/me/status")).isEmpty());
        QVERIFY(w.save(QStringLiteral("status-page")));
    }

    // Starts from a preset and then changes its text. The form must hold the trimmed new text
    // together with the preset's emoji.
    void saveSendsAndCloses() {
        HomeWorld w(1100);
        StatusPage* page = openStatus(w);
        w.click(QStringLiteral("preset-books"));
        page->textField()->setText(QStringLiteral("  Exams  "));
        // Without an earlier status away is off, so this click turns it on and "away" is sent as a
        // change.
        w.click(QStringLiteral("status-away"));
        // Taken while the status page is open, so one level less means that the page has closed.
        const int depth = w.mainNav()->depth();
        w.click(QStringLiteral("status-save"));
        QVERIFY(waitFor([&] { return w.mainNav()->depth() == depth - 1; }, w.f.clock));
        const QUrlQuery form = lastStatusForm(w);
        QCOMPARE(form.queryItemValue("status_text"), QStringLiteral("Exams"));
        QCOMPARE(form.queryItemValue("emoji_name"), QStringLiteral("books"));
        QCOMPARE(form.queryItemValue("emoji_code"), QStringLiteral("1f4da"));
        QCOMPARE(form.queryItemValue("away"), QStringLiteral("true"));
    }

    void emptySaveClearsLikeClear_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("away");  // empty: not sent, as it does not change
        // The earlier status was not away either, so "away" is missing from the form. Clearing a
        // status that was away has to send "false", as the next row expects.
        QTest::newRow("save empty") << "status-save"
                                    << "";
        QTest::newRow("clear") << "status-clear"
                               << "false";
    }
    // Saving an empty text and pressing Clear must end the same way: an empty text is sent, no
    // emoji goes with it, and the status disappears from the state.
    void emptySaveClearsLikeClear() {
        QFETCH(QString, button);
        QFETCH(QString, away);
        HomeWorld w(1100);
        // Saving starts from no status; clearing from one with everything set.
        if (button == QLatin1String("status-clear"))
            w.state().snapshot->statuses.insert(ada, UserStatus{"Raiding", "car", "1f697", true});
        else
            w.state().snapshot->statuses.insert(ada, UserStatus{"  ", "", "", false});
        openStatus(w);
        w.click(button);
        // An empty form means that no request has arrived yet, so this waits for the first one.
        QVERIFY(waitFor([&] { return !lastStatusForm(w).isEmpty(); }, w.f.clock));
        const QUrlQuery form = lastStatusForm(w);
        QCOMPARE(form.queryItemValue("status_text"), QString());
        // queryItemValue() gives an empty string for a missing item as well as for an empty one.
        // The presence of "away" is therefore checked separately from its value.
        QCOMPARE(form.hasQueryItem("away"), !away.isEmpty());
        QCOMPARE(form.queryItemValue("away"), away);
        QVERIFY(!form.hasQueryItem("emoji_code"));
        QVERIFY(!form.hasQueryItem("reaction_type"));
        // The local state changes after the server's answer, which is later than the request seen
        // above.
        QVERIFY(waitFor([&] { return !w.state().statusOf(ada); }, w.f.clock));
    }

    void saveFailureStays() {
        HomeWorld w(1100);
        StatusPage* page = openStatus(w);
        // Has to follow openStatus(), which registers a success for the same address.
        w.f.chat.on("POST", QStringLiteral("/users/me/status"),
                    HttpAnswer::json(QJsonObject{{"result", "error"}, {"msg", "Nope"}}, 400));
        page->textField()->setText(QStringLiteral("kept"));
        const int depth = w.mainNav()->depth();
        w.click(QStringLiteral("status-save"));
        ToastHost* toasts = ToastHost::of(w.home());
        // The toast marks the end of the failed save. Only after it does an unchanged depth prove
        // that the page stayed open.
        QVERIFY(waitFor([&] { return !toasts->currentText().isEmpty(); }, w.f.clock));
        QCOMPARE(w.mainNav()->depth(), depth);
        QCOMPARE(page->textField()->text(), QStringLiteral("kept"));
    }

    // ---- name & rank

    void chipLabels_data() {
        // Underscores become spaces and only the very first letter stays a capital, so DARK_AQUA
        // reads "Dark aqua".
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("DARK_AQUA") << "DARK_AQUA"
                                   << "Dark aqua";
        QTest::newRow("GOLD") << "GOLD"
                              << "Gold";
        QTest::newRow("LIGHT_PURPLE") << "LIGHT_PURPLE"
                                      << "Light purple";
        QTest::newRow("BOLD_ITALIC") << "BOLD_ITALIC"
                                     << "Bold italic";
    }
    void chipLabels() {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(chipLabel(key), label);
    }

    void saveRule_data() {
        // The rows compare a pick with the stored GOLD and no effect. Taking the colour away is a
        // change just like choosing another one, so only the first row leaves Save disabled.
        QTest::addColumn<QString>("colour");  // "" for none
        QTest::addColumn<QString>("effect");
        QTest::addColumn<bool>("enabled");
        // Chosen: GOLD and no effect.
        QTest::newRow("as chosen") << "GOLD"
                                   << "" << false;
        QTest::newRow("colour deselected") << ""
                                           << "" << true;
        QTest::newRow("other colour") << "RED"
                                      << "" << true;
        QTest::newRow("effect added") << "GOLD"
                                      << "BOLD" << true;
    }
    void saveRule() {
        QFETCH(QString, colour);
        QFETCH(QString, effect);
        QFETCH(bool, enabled);
        // The effect is not set, which stands for "none chosen".
        MyCosmetics c;
        c.nameColor = QStringLiteral("GOLD");
        // Turns the table's empty string into an absent value, because the rule tells "no pick"
        // from a pick by the optional being empty.
        const auto opt = [](const QString& s) {
            return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
        };
        QCOMPARE(rankSaveEnabled(c, opt(colour), opt(effect)), enabled);
    }

    // A double click on Save sends one save: the second press lands while
    // the first one's request is on its way.
    void doubleClickSavesOnce_data() {
        QTest::addColumn<bool>("status");
        QTest::newRow("Status") << true;
        QTest::newRow("Name & Rank") << false;
    }
    // One test for both pages. The request is held back by the double, so that both clicks surely
    // fall within the time in which the first save is under way.
    void doubleClickSavesOnce() {
        QFETCH(bool, status);
        HomeWorld w(1280, 800);
        // The chat double is used through its plain HTTP side here, so the path below is written
        // in full with "/api/v1"; the other status tests use the short path.
        HttpDouble& service = status ? w.f.chat.http() : w.f.account;
        const QByteArray method = status ? "POST" : "PUT";
        const QString path = status ? QStringLiteral("/api/v1/users/me/status")
                                    : QStringLiteral("/api/app/me/cosmetics");
        // Needed only by the rank row; the status row gets its answer from openStatus().
        w.f.account.on("PUT", QStringLiteral("/api/app/me/cosmetics"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        QString key = QStringLiteral("rank-save");
        if (status) {
            QVERIFY(openStatus(w));
            key = QStringLiteral("status-save");
            // Gives the page something to save.
            w.click(QStringLiteral("preset-books"));
        } else {
            QVERIFY(openRank(w, cosmetics({"GOLD", "RED"}, {"BOLD"})));
            // Save is enabled only for a pick that differs from the stored GOLD.
            w.click(QStringLiteral("color-RED"));
        }
        // The hold must be set before the first click, or that save could finish before the second
        // click and a repeated save would be allowed.
        service.hold(method, path);
        QWidget* save = w.shown(key);
        QVERIFY(save && save->isEnabled());
        const QPoint middle(save->width() / 2, save->height() / 2);
        QTest::mouseClick(save, Qt::LeftButton, {}, middle);
        QTest::mouseClick(save, Qt::LeftButton, {}, middle);
        // Waits for at least one request instead of exactly one, so that a second one does not
        // keep the wait going. The drain then gives a late second request time to arrive before
        // the exact count.
        QVERIFY(waitFor([&] { return service.held(method, path) >= 1; }, w.f.clock));
        w.drain();
        QCOMPARE(service.held(method, path), 1);
        // The button is looked up again by name, as the page may have been rebuilt since it was
        // clicked.
        QVERIFY(!w.shown(key)->isEnabled());
        QVERIFY(w.save(status ? QStringLiteral("status-page-saving")
                              : QStringLiteral("settings-rank-saving")));
        service.release(method, path);
        w.drain();
        QVERIFY(waitFor([&] { return service.held(method, path) == 0; }, w.f.clock));
        w.drain();
        // Counts over the whole test, so a second save sent after the release would be noticed
        // too.
        QCOMPARE(service.requestsTo(method, path).size(), 1);
    }

    // Goes through the page with a rank: which chips are usable, when Save is enabled, what one
    // save sends, and that the saved pick becomes the new starting point.
    void chipsFollowTheRank() {
        HomeWorld w(1280, 800);
        w.f.account.on("PUT", QStringLiteral("/api/app/me/cosmetics"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        QWidget* page = openRank(w, cosmetics({"GOLD", "RED", "AQUA"}, {"BOLD", "RAINBOW"}));
        QVERIFY(page);
        QVERIFY(w.save(QStringLiteral("settings-rank-with-rank")));
        QVERIFY(w.shown(QStringLiteral("color-GOLD"))->isEnabled());
        // A chip that the rank does not unlock is still shown, only disabled. Without a rank the
        // chips are missing altogether, as withoutRank() checks.
        QVERIFY(!w.shown(QStringLiteral("color-BLUE"))->isEnabled());
        QVERIFY(!w.shown(QStringLiteral("effect-OWNER"))->isEnabled());
        QVERIFY(w.shown(QStringLiteral("color-GOLD"))->property("selected").toBool());
        // Picking what is chosen changes nothing; deselecting it enables Save.
        QVERIFY(!w.shown(QStringLiteral("rank-save"))->isEnabled());
        // The first click takes the chosen colour away, which is a change. The second one picks it
        // again and brings back the stored state, so Save goes off.
        w.click(QStringLiteral("color-GOLD"));
        QVERIFY(w.shown(QStringLiteral("rank-save"))->isEnabled());
        w.click(QStringLiteral("color-GOLD"));
        QVERIFY(!w.shown(QStringLiteral("rank-save"))->isEnabled());
        // A disabled chip picks nothing.
        QTest::mouseClick(w.shown(QStringLiteral("color-BLUE")), Qt::LeftButton);
        // Lets a wrongly accepted click take effect before Save is checked.
        w.drain();
        QVERIFY(!w.shown(QStringLiteral("rank-save"))->isEnabled());
        // RED takes the place of GOLD, as only one colour can be picked. The effect is a separate
        // choice and is kept beside it.
        w.click(QStringLiteral("color-RED"));
        w.click(QStringLiteral("effect-RAINBOW"));
        w.click(QStringLiteral("rank-save"));
        ToastHost* toasts = ToastHost::of(w.home());
        QVERIFY(
            waitFor([&] { return toasts->currentText() == QLatin1String("Saved"); }, w.f.clock));
        const QList<HttpRecord> put =
            w.f.account.requestsTo("PUT", QStringLiteral("/api/app/me/cosmetics"));
        QCOMPARE(put.size(), 1);
        // The whole object is compared, so the request holds these two keys and nothing else.
        QCOMPARE(put[0].json().toObject(),
                 (QJsonObject{{"name_color", "RED"}, {"name_effect", "RAINBOW"}}));
        w.drain();
        // RED and RAINBOW now count as the stored pick, so there is nothing left to save.
        QVERIFY(!w.shown(QStringLiteral("rank-save"))->isEnabled());
    }

    // A rank that unlocks nothing still shows all the chips, every one disabled, and the heading
    // counts 0 and names the rank.
    void noColoursCountsZero() {
        HomeWorld w(1100);
        openRank(w, cosmetics({}, {}));
        for (const QString& key : colourKeys())
            QVERIFY(!w.shown(QStringLiteral("color-") + key)->isEnabled());
        bool found = false;
        // The heading is searched for by its text among the visible labels of the whole window, so
        // hidden labels do not count as a match.
        for (QLabel* l : w.app->findChildren<QLabel*>()) {
            found |= l->isVisible() && l->text() == QLatin1String("Name colour (0 with VIP)");
        }
        QVERIFY(found);
    }

    // Without a rank there is nothing to pick, so Save and the chips are missing, while the name
    // is still shown.
    void withoutRank() {
        HomeWorld w(1100);
        openRank(w, cosmetics({}, {}, false));
        QVERIFY(!w.shown(QStringLiteral("rank-save")));
        QVERIFY(!w.shown(QStringLiteral("color-GOLD")));
        QVERIFY(w.shown(QStringLiteral("rank-name")));
        QVERIFY(w.save(QStringLiteral("settings-rank-without-rank")));
    }

    void loadFailureShowsText() {
        HomeWorld w(1100);
        // openRank() returns either a NameRankPage or null, so the cast fits; null is caught by
        // the next check.
        auto* page = static_cast<NameRankPage*>(
            openRank(w, QJsonObject{{"ok", false}, {"error", "Cosmetics are resting."}}, 500));
        QVERIFY(page);
        // The page's own error and the label are both checked, which shows that the server's text
        // gets through to the screen.
        QCOMPARE(page->error().value_or(QString()), QStringLiteral("Cosmetics are resting."));
        QCOMPARE(w.shown<QLabel>(QStringLiteral("rank-error"))->text(),
                 QStringLiteral("Cosmetics are resting."));
        // With nothing loaded there is no stored pick to compare with, so no Save is offered.
        QVERIFY(!w.shown(QStringLiteral("rank-save")));
    }

    void saveFailureKeepsPicks() {
        HomeWorld w(1100);
        // A refused save has to leave the pick as it was, so that the user can press Save again
        // without choosing anew.
        w.f.account.on("PUT", QStringLiteral("/api/app/me/cosmetics"),
                       HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Not now."}}, 400));
        openRank(w, cosmetics({"GOLD", "RED"}, {}));
        w.click(QStringLiteral("color-RED"));
        w.click(QStringLiteral("rank-save"));
        ToastHost* toasts = ToastHost::of(w.home());
        QVERIFY(
            waitFor([&] { return toasts->currentText() == QLatin1String("Not now."); }, w.f.clock));
        // The toast comes with the answer; the drain lets the page finish updating, so that the
        // chip and the button are read in their final state.
        w.drain();
        QVERIFY(w.shown(QStringLiteral("rank-save"))->isEnabled());
        QVERIFY(w.shown(QStringLiteral("color-RED"))->property("selected").toBool());
    }
};

ZENDREL_TEST_MAIN(TestStatusPages)

}  // namespace test_status_pages

#include "test_status_pages.moc"
