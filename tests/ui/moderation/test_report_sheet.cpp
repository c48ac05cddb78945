// The report sheet over the real state against the loopback account service.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/moderation/report_sheet.h"
#include "ui/sheet_world.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

namespace test_report_sheet {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The same path string is used to script an answer, to hold or release it and to read back what
// was posted, so these uses have to stay on one constant.
const QString categoriesPath = QStringLiteral("/api/reports/categories");
const QString reportsPath = QStringLiteral("/api/reports");
using Body = QJsonObject;

// The keys come as a JSON array rather than a string list, so a row can also hand over something
// that is not a string, such as the number 5.
HttpAnswer categories(const QJsonArray& keys) {
    return HttpAnswer::json(Body{{"categories", keys}});
}

// What every report of member 7 under "spam" sends, with the other keys given.
QJsonObject sent(const QJsonObject& more) {
    Body body{{"target_user_id", 7},
              {"category", "spam"},
              {"source_service", "kvx"},
              {"evidence", QJsonArray{}}};
    // QJsonObject::insert replaces the value of a key that is already there. A row's "evidence"
    // therefore takes the place of the empty array above, while "context" and "explanation" are
    // added as new keys.
    for (auto it = more.begin(); it != more.end(); ++it) body.insert(it.key(), it.value());
    return body;
}

// The data columns hold plain strings, so a missing value is written "-" and becomes nullopt here.
// A message of blanks still arrives as a present string, which the row "a message of blanks"
// depends on.
std::optional<QString> given(const QString& text) {
    return text == QLatin1String("-") ? std::nullopt : std::optional<QString>(text);
}

QStringList chipKeys(QWidget* sheet) {
    QStringList out;
    // The names come out in the order findChildren walks the container, so comparing the result
    // with a list checks order as well as presence. The container has to exist even when it holds
    // no chips.
    for (auto* b : sheet->findChild<QWidget*>("report-categories")->findChildren<QPushButton*>())
        out << b->objectName();
    return out;
}

}  // namespace

// Every test that opens a sheet builds its own SheetWorld, scripts the categories answer before
// showReportDialog asks for it, and awaits the returned handle once the sheet has been closed or
// sent. Awaiting comes before the final checks, because the posts, the toast and the overlay are
// settled by then.
class TestReportSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this once before the test functions, so the theme is in place before the first
    // sheet is built.
    void initTestCase() { useTheme(); }

    void reportRequests_data() {
        QTest::addColumn<QString>("where");    // "-": none
        QTest::addColumn<QString>("message");  // "-": none
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<bool>("untick");
        QTest::addColumn<QJsonObject>("sent");

        // One character more than the 160 that quotedPreview keeps, so the row using it can tell
        // the whole message from its shortened quote.
        const QString longMessage = QString(161, QLatin1Char('m'));
        const auto message = [](const QString& text) {
            return QJsonArray{Body{{"kind", "message"}, {"body", text}}};
        };
        // The expected object has no "explanation" key. The comparison tells a missing key from an
        // empty string, so an empty explanation must be left out of the request, not sent as "".
        QTest::newRow("from a profile") << "Profile"
                                        << "-"
                                        << "" << false << sent({{"context", "Profile"}});
        // The explanation is typed with two blanks on either side and expected without them, while
        // the message is expected exactly as it was given.
        QTest::newRow("a message goes with it") << "Direct message"
                                                << "you're trash"
                                                << "  keeps doing this  " << false
                                                << sent({{"explanation", "keeps doing this"},
                                                         {"context", "Direct message"},
                                                         {"evidence", message("you're trash")}});
        // A message was offered but its box gets unticked, so the evidence stays the empty array
        // that sent() starts from.
        QTest::newRow("the message left out") << "#general"
                                              << "you're trash"
                                              << "" << true << sent({{"context", "#general"}});
        // After trimming, four blanks leave nothing, so the request carries just the four base
        // keys.
        QTest::newRow("no place, an explanation of blanks") << "-"
                                                            << "-"
                                                            << "    " << false << sent({});
        QTest::newRow("a long message goes whole")
            << "-" << longMessage << "" << false << sent({{"evidence", message(longMessage)}});
        // A blank message counts as no message: there is no box to tick and the evidence is empty.
        QTest::newRow("a message of blanks") << "Profile"
                                             << "   "
                                             << "" << false << sent({{"context", "Profile"}});
    }
    void reportRequests() {
        QFETCH(QString, where);
        QFETCH(QString, message);
        QFETCH(QString, explanation);
        QFETCH(bool, untick);
        // This local hides the helper function of the same name, so from here on the name means
        // the row's expected request.
        QFETCH(QJsonObject, sent);
        SheetWorld w;
        w.f.account.on("GET", categoriesPath, categories({"harassment", "spam"}));
        w.f.account.on("POST", reportsPath,
                       HttpAnswer::json(Body{{"ok", true}, {"report_id", 314}}));
        // The sheet opens while its categories are still loading, so the test waits for a chip
        // before touching the form.
        auto sheet = showReportDialog(&w.window, w.state(), QStringLiteral("Vex"), 7, given(where),
                                      given(message));
        QVERIFY(waitFor([&] { return w.find("category-spam") != nullptr; }));
        auto* send = w.find<QPushButton>("report-send");
        // The list has arrived by now, which shows that loading is not enough to enable sending: a
        // category has to be chosen first.
        QVERIFY(!send->isEnabled());
        // The box is expected just when there is a message with something in it: "you're trash"
        // gives one, while "-" and "   " give none.
        QCOMPARE(w.find("report-include") != nullptr,
                 message != "-" && !message.trimmed().isEmpty());
        w.click(QStringLiteral("category-spam"));
        QVERIFY(send->isEnabled());
        if (!explanation.isEmpty())
            QTest::keyClicks(w.find<QPlainTextEdit>("report-explanation"), explanation);
        if (untick) {
            // On the box itself: the row is wider than what a click toggles.
            auto* include = w.find<QCheckBox>("report-include");
            QTest::mouseClick(include, Qt::LeftButton, {}, QPoint(8, include->height() / 2));
            // Checking the box straight away makes a click that missed it fail here, not later as
            // a puzzling difference in the evidence.
            QVERIFY(!include->isChecked());
        }
        w.click(QStringLiteral("report-send"));
        await(sheet);
        // Comparing with a list of one whole object catches a second post and an unexpected key as
        // well as wrong values.
        QCOMPARE(w.posted(reportsPath), QList<QJsonObject>{sent});
        QCOMPARE(w.toast(), QStringLiteral("Report sent. Reference #314."));
        QVERIFY(!w.overlayOpen());
    }

    void theSheetNamesWhoAndWhere() {
        SheetWorld w;
        w.f.account.on("GET", categoriesPath, categories({}));
        // The name holds markup on purpose, to show that it is displayed as text. The message
        // argument is left out, so no include box is expected below.
        auto sheet = showReportDialog(&w.window, w.state(), QStringLiteral("Vex <b>"), 7,
                                      QStringLiteral("Profile"));
        QCOMPARE(w.find<QLabel>("sheet-title")->text(), QStringLiteral("Report to moderators"));
        auto* who = w.find<QLabel>("report-who");
        QTextDocument shown;
        // The label's text is rendered as HTML and read back as plain text, which is what the user
        // sees. An unescaped "<b>" would be taken as a tag and vanish from the result.
        shown.setHtml(who->text());
        QCOMPARE(shown.toPlainText(), QStringLiteral("Reporting Vex <b> · Profile"));
        QCOMPARE(w.find<QLabel>("report-note")->text(),
                 QStringLiteral("Only what is shown here is sent. Moderators cannot read your "
                                "other messages."));
        QVERIFY(!w.find("report-include"));
        w.click(QStringLiteral("report-cancel"));
        await(sheet);
        QVERIFY(!w.overlayOpen());
    }

    void categoriesAsTheServiceListsThem_data() {
        QTest::addColumn<HttpAnswer>("answer");
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("error");
        // A known key gets its own wording, and an unknown one has its underscores turned into
        // blanks. The button name keeps the raw key, so "sock_puppet_ring" is found as
        // "category-sock_puppet_ring". The number 5 is treated as the text "5".
        QTest::newRow("in order, unknown keys with blanks")
            << categories({"threats", "spam", "sock_puppet_ring", 5})
            << QStringList{"category-threats", "category-spam", "category-sock_puppet_ring",
                           "category-5"}
            << QStringList{"Threats of violence", "Spam", "sock puppet ring", "5"} << "";
        // An answer without a usable list gives no chips and no error. The error box is kept for a
        // refusal, as in the last row.
        QTest::newRow("no list") << HttpAnswer::json(Body{{"ok", true}}) << QStringList{}
                                 << QStringList{} << "";
        QTest::newRow("not a list") << HttpAnswer::json(Body{{"categories", "spam"}})
                                    << QStringList{} << QStringList{} << "";
        QTest::newRow("refused") << HttpAnswer::json(Body{{"error", "Reports are paused."}}, 503)
                                 << QStringList{} << QStringList{} << "Reports are paused.";
    }
    void categoriesAsTheServiceListsThem() {
        QFETCH(HttpAnswer, answer);
        QFETCH(QStringList, chips);
        QFETCH(QStringList, labels);
        QFETCH(QString, error);
        SheetWorld w;
        w.f.account.on("GET", categoriesPath, answer);
        auto sheet = showReportDialog(&w.window, w.state(), QStringLiteral("Vex"), 7, std::nullopt);
        // Three of the four rows produce no chips, so the wait is on the sheet's "loaded"
        // property, which is also set after a refusal.
        QVERIFY(waitFor([&] { return w.find("report-sheet")->property("loaded").toBool(); }));
        if (!error.isEmpty()) QCOMPARE(w.find<QLabel>("mod-error")->text(), error);
        QCOMPARE(w.find("mod-error-box")->isVisible(), !error.isEmpty());
        QCOMPARE(chipKeys(w.top()), chips);
        QStringList shown;
        // The names were compared first, and a failed QCOMPARE leaves the function, so a button
        // exists for each key looked up here.
        for (const QString& key : chips) shown << w.find<QPushButton>(key)->text();
        QCOMPARE(shown, labels);
        QVERIFY(!w.find("report-send")->isEnabled());
        w.click(QStringLiteral("report-cancel"));
        await(sheet);
        QVERIFY(w.posted(reportsPath).isEmpty());
    }

    void aFailedSendKeepsTheChoices() {
        SheetWorld w;
        w.f.account.on("GET", categoriesPath, categories({"harassment", "cheating"}));
        // The queued refusal answers the first post and the standing answer registered next takes
        // the second, so one test covers a failure and the retry.
        w.f.account.enqueue("POST", reportsPath,
                            HttpAnswer::json(Body{{"error", "Slow down."}}, 429));
        w.f.account.on("POST", reportsPath, HttpAnswer::json(Body{{"report_id", "R-9"}}));
        // Holding the answer keeps the sheet in its sending state long enough to be inspected.
        w.f.account.hold("POST", reportsPath);
        auto sheet = showReportDialog(&w.window, w.state(), QStringLiteral("Vex"), 7,
                                      QStringLiteral("Profile"), QStringLiteral("gg ez"));
        QVERIFY(waitFor([&] { return w.find("category-cheating") != nullptr; }));
        w.click(QStringLiteral("category-cheating"));
        // Tapping the chosen chip keeps it chosen.
        w.click(QStringLiteral("category-cheating"));
        QVERIFY(w.find<QPushButton>("category-cheating")->isChecked());
        QTest::keyClicks(w.find<QPlainTextEdit>("report-explanation"), QStringLiteral("aimbot"));
        w.click(QStringLiteral("report-send"));
        // Once the request is held at the service no answer can arrive, so the texts and enabled
        // states below cannot change between the checks.
        QVERIFY(waitFor([&] { return w.f.account.held("POST", reportsPath) == 1; }));
        auto* send = w.find<QPushButton>("report-send");
        QCOMPARE(send->text(), QStringLiteral("Sending…"));
        QVERIFY(!send->isEnabled());
        QVERIFY(!w.find("report-cancel")->isEnabled());
        w.f.account.release("POST", reportsPath);

        QVERIFY(waitFor([&] { return w.find("mod-error-box")->isVisible(); }));
        QCOMPARE(w.find<QLabel>("mod-error")->text(), QStringLiteral("Slow down."));
        // This is the pointer taken before the answer, so the sheet has to keep the same button
        // through a failed send instead of building a new one.
        QCOMPARE(send->text(), QStringLiteral("Send report"));
        QVERIFY(send->isEnabled());
        QVERIFY(w.find("report-cancel")->isEnabled());
        QVERIFY(w.find<QPushButton>("category-cheating")->isChecked());
        QCOMPARE(w.find<QPlainTextEdit>("report-explanation")->toPlainText(),
                 QStringLiteral("aimbot"));

        // Nothing is chosen or typed again before this click, so the second request shows what the
        // sheet itself kept.
        w.click(QStringLiteral("report-send"));
        await(sheet);
        const QList<QJsonObject> bodies = w.posted(reportsPath);
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(bodies[0], bodies[1]);
        // Two equal bodies could both be wrong, so the category is checked on its own as well.
        QCOMPARE(bodies[1].value("category").toString(), QStringLiteral("cheating"));
        // The reference may be a string as well as a number: "R-9" is shown as it came, just as
        // 314 is in the other test.
        QCOMPARE(w.toast(), QStringLiteral("Report sent. Reference #R-9."));
    }

    void aSheetClosedWhileLoadingStaysClosed() {
        SheetWorld w;
        w.f.account.on("GET", categoriesPath, categories({"spam"}));
        w.f.account.hold("GET", categoriesPath);
        auto sheet = showReportDialog(&w.window, w.state(), QStringLiteral("Vex"), 7, std::nullopt);
        // The sheet must be closed with its request already under way. Without this wait it might
        // be dismissed before it had asked for anything.
        QVERIFY(waitFor([&] { return w.f.account.held("GET", categoriesPath) == 1; }));
        w.dismiss();
        await(sheet);
        w.f.account.release("GET", categoriesPath);
        // The answer has to leave the service and then be processed by settle(), or the checks
        // that nothing reopened would pass simply because nothing had happened yet.
        QVERIFY(waitFor([&] { return w.f.account.held("GET", categoriesPath) == 0; }));
        settle();
        QVERIFY(!w.overlayOpen());
        QVERIFY(w.toast().isEmpty());
    }

    void theQuotedMessage_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("quoted");
        const QString a160(160, QLatin1Char('a'));
        QTest::newRow("160 whole") << a160 << a160;
        // The first 160 characters stay and the ellipsis is added after them, so the result is
        // again 161 long.
        QTest::newRow("161 cut") << a160 + "b" << a160 + QStringLiteral("…");
        // The emoji takes two UTF-16 units, at positions 160 and 161. Cutting after 160 would
        // leave half of it, so the whole emoji goes and 159 letters remain before the ellipsis.
        QTest::newRow("a pair across the cut")
            << QString(159, QLatin1Char('a')) + QStringLiteral("😀xyz")
            << QString(159, QLatin1Char('a')) + QStringLiteral("…");
        QTest::newRow("short") << "gg"
                               << "gg";
    }
    void theQuotedMessage() {
        QFETCH(QString, message);
        QFETCH(QString, quoted);
        QCOMPARE(quotedPreview(message), quoted);
    }

    void theSheetQuotesTheShortenedMessage() {
        SheetWorld w;
        w.f.account.on("GET", categoriesPath, categories({}));
        const QString message = QString(170, QLatin1Char('z'));
        auto sheet = showReportDialog(&w.window, w.state(), QStringLiteral("Vex"), 7,
                                      QStringLiteral("#general"), message);
        QCOMPARE(w.find<QCheckBox>("report-include")->text(),
                 QStringLiteral("Include the reported message"));
        // The box starts ticked, so the message goes along unless the user takes it out.
        QVERIFY(w.find<QCheckBox>("report-include")->isChecked());
        // Of the 170 letters 160 are shown, and the ellipsis sits inside the closing quotation
        // mark.
        QCOMPARE(w.find<QLabel>("report-quote")->text(),
                 u'"' + QString(160, QLatin1Char('z')) + QStringLiteral("…\""));
        w.dismiss();
        await(sheet);
    }

    void conductLabels_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("harassment") << "harassment"
                                    << "Harassment";
        QTest::newRow("threats") << "threats"
                                 << "Threats of violence";
        // The wording is not derived from the key here, whereas an unlisted key just gets blanks
        // for underscores and keeps its lower case, as the last row shows.
        QTest::newRow("hate_speech") << "hate_speech"
                                     << "Targeted hate";
        QTest::newRow("minors") << "sexual_content_involving_minors"
                                << "Sexual content involving minors";
        QTest::newRow("cheating") << "cheating"
                                  << "Cheating";
        QTest::newRow("exploitation") << "exploitation"
                                      << "Exploitation or scamming";
        QTest::newRow("spam") << "spam"
                              << "Spam";
        QTest::newRow("impersonation") << "impersonation"
                                       << "Impersonation";
        QTest::newRow("other") << "other"
                               << "Something else";
        QTest::newRow("unknown") << "ban_evasion_alt"
                                 << "ban evasion alt";
    }
    void conductLabels() {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(conductLabel(key), label);
    }

    void screenshots() {
        SheetWorld w(QSize(900, 760));
        w.f.account.on("GET", categoriesPath,
                       categories({"harassment", "threats", "hate_speech", "cheating",
                                   "exploitation", "spam", "impersonation", "other"}));
        // The sentence is 42 characters long with its trailing blank, so five of them make 210 and
        // the picture shows a shortened quote.
        auto sheet = showReportDialog(
            &w.window, w.state(), QStringLiteral("Vex"), 7, QStringLiteral("#looking-for-group"),
            QStringLiteral("Join my server or I'll leak your address. ").repeated(5));
        QVERIFY(waitFor([&] { return w.find("category-threats") != nullptr; }));
        w.click(QStringLiteral("category-threats"));
        QVERIFY(w.save(QStringLiteral("report_sheet")));
        auto* include = w.find<QCheckBox>("report-include");
        QTest::mouseClick(include, Qt::LeftButton, {}, QPoint(8, include->height() / 2));
        QVERIFY(w.save(QStringLiteral("report_sheet_message_left_out")));
        w.dismiss();
        await(sheet);

        // Registering the path again replaces the earlier answer. The first sheet is closed and
        // awaited before this, so the names looked up next belong to the second one.
        w.f.account.on("GET", categoriesPath,
                       HttpAnswer::json(Body{{"error", "Reports are paused."}}, 503));
        auto failed = showReportDialog(&w.window, w.state(), QStringLiteral("Vex"), 7,
                                       QStringLiteral("Profile"));
        QVERIFY(waitFor([&] { return w.find("mod-error-box")->isVisible(); }));
        QVERIFY(w.save(QStringLiteral("report_sheet_categories_failed")));
        w.dismiss();
        await(failed);
    }
};

ZENDREL_TEST_MAIN(TestReportSheet)

}  // namespace test_report_sheet

#include "test_report_sheet.moc"
