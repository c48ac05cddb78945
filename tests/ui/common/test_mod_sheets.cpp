// The sheet frame, the yes-or-no dialog, the action menu and the two shared
// controls of the moderation sheets, in a real window under the offscreen platform.
#include "support/await.h"
#include "support/test_main.h"
#include "ui/common/mod_sheets.h"
#include "ui/sheet_world.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace test_mod_sheets {

using namespace zendrel;
using namespace zendrel::test;

namespace {

QColor middleLeft(QWidget* w) {
    const QImage image = w->grab().toImage();
    return image.pixelColor(int(6 * image.devicePixelRatio()), image.height() / 2);
}

}  // namespace

class TestModSheets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTheme(); }

    void askConfirmAnswers_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("result");
        QTest::newRow("confirm button") << "confirm" << true;
        QTest::newRow("cancel button") << "cancel" << false;
        QTest::newRow("a click beside it") << "outside" << false;
        QTest::newRow("Escape") << "escape" << false;
    }
    void askConfirmAnswers() {
        QFETCH(QString, how);
        QFETCH(bool, result);
        SheetWorld w;
        auto asked = askConfirm(&w.window, QStringLiteral("Delete Channel"),
                                QStringLiteral("Are you sure?"));
        QVERIFY(w.overlayOpen());
        auto* yes = w.find<QPushButton>("confirm-yes");
        QVERIFY(yes);
        QCOMPARE(yes->text(), QStringLiteral("Confirm"));
        QPushButton* no = nullptr;
        for (auto* b : w.top()->findChildren<QPushButton*>()) {
            if (b->text() == QLatin1String("Cancel")) no = b;
        }
        QVERIFY(no);
        QVERIFY(no->objectName().isEmpty());
        if (how == "confirm") QTest::mouseClick(yes, Qt::LeftButton);
        if (how == "cancel") QTest::mouseClick(no, Qt::LeftButton);
        if (how == "outside") w.dismiss();
        if (how == "escape") QTest::keyClick(OverlayRoute::topOf(&w.window), Qt::Key_Escape);
        QCOMPARE(await(asked), result);
        QVERIFY(!w.overlayOpen());
    }

    void askConfirmDangerPaintsOnlyTheConfirmButton_data() {
        QTest::addColumn<bool>("danger");
        QTest::newRow("danger") << true;
        QTest::newRow("plain") << false;
    }
    void askConfirmDangerPaintsOnlyTheConfirmButton() {
        QFETCH(bool, danger);
        SheetWorld w;
        auto asked = askConfirm(&w.window, QStringLiteral("Sign out?"),
                                QStringLiteral("Sign out of the Zendrel on this device?"),
                                ConfirmOptions{.confirm = QStringLiteral("Sign out"),
                                               .cancel = QStringLiteral("Stay"),
                                               .danger = danger});
        auto* yes = w.find<QPushButton>("confirm-yes");
        QCOMPARE(yes->text(), QStringLiteral("Sign out"));
        QPushButton* no = nullptr;
        for (auto* b : w.top()->findChildren<QPushButton*>()) {
            if (b->text() == QLatin1String("Stay")) no = b;
        }
        QVERIFY(no);
        const QColor fill = middleLeft(yes);
        const QColor red = QColor::fromRgba(dangerFill);
        if (danger) {
            QCOMPARE(fill.name(), red.name());
        } else {
            QVERIFY(fill.name() != red.name());
        }
        QVERIFY(middleLeft(no).name() != red.name());
        w.dismiss();
        QCOMPARE(await(asked), false);
    }

    void aLongConfirmationScrollsInsideTheWindow() {
        SheetWorld w(QSize(700, 400));
        auto asked = askConfirm(&w.window, QStringLiteral("Rules"),
                                QStringLiteral("A long paragraph. ").repeated(400));
        QWidget* dialog = w.top();
        QVERIFY(dialog->height() <= w.window.height());
        QVERIFY(w.find<QPushButton>("confirm-yes")->isVisible());
        w.dismiss();
        await(asked);
    }

    // Names come from the network: markup in them is shown as typed, never
    // rendered, so a name cannot restyle or hide the text around it.
    void namesShowAsPlainText_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("confirmation title") << "confirm-title";
        QTest::newRow("confirmation text") << "confirm-text";
        QTest::newRow("action menu title") << "menu-title";
        QTest::newRow("action menu entry") << "menu-entry";
        QTest::newRow("toast") << "toast";
    }
    void namesShowAsPlainText() {
        QFETCH(QString, where);
        SheetWorld w;
        const QString name =
            QStringLiteral("<b>Mira</b><span style=\"font-size:1px;color:#000\">x</span>");
        std::optional<QCoro::Task<bool>> asked;
        std::optional<QCoro::Task<>> menu;
        if (where == "confirm-title") {
            asked = askConfirm(&w.window, QStringLiteral("Network ban ") + name + " (#7)?",
                               QStringLiteral("Sure?"));
        } else if (where == "confirm-text") {
            asked = askConfirm(&w.window, QStringLiteral("Sure?"), name);
        } else if (where == "menu-title") {
            menu = showActions(&w.window, name, {});
        } else if (where == "menu-entry") {
            menu = showActions(&w.window, QStringLiteral("Menu"),
                               {MenuAction{QStringLiteral("a"), QStringLiteral("edit"), name}});
        } else {
            w.toasts->show(name);
        }
        int seen = 0;
        for (QLabel* label : w.window.findChildren<QLabel*>()) {
            if (!label->isVisible() || !label->text().contains(QStringLiteral("<b>"))) continue;
            ++seen;
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
        }
        for (QPushButton* button : w.window.findChildren<QPushButton*>()) {
            if (button->isVisible() && button->text().contains(QStringLiteral("<b>"))) ++seen;
        }
        QVERIFY(seen > 0);
        if (asked || menu) w.dismiss();
        if (asked) await(std::move(*asked));
        if (menu) await(std::move(*menu));
    }

    void dismissingTheMenuRunsNothing() {
        SheetWorld w;
        int runs = 0;
        QList<MenuAction> entries{{QStringLiteral("a"), QStringLiteral("add"), QStringLiteral("A"),
                                   false, [&runs]() -> QCoro::Task<> {
                                       ++runs;
                                       co_return;
                                   }}};
        auto menu = showActions(&w.window, QStringLiteral("Menu"), entries);
        QVERIFY(w.find("a"));
        w.dismiss();
        await(menu);
        QCOMPARE(runs, 0);
        QVERIFY(!w.overlayOpen());
    }

    void aChosenEntryRunsAfterTheMenuClosed() {
        SheetWorld w;
        bool menuWasOpen = true;
        QString ran;
        const auto make = [&](const QString& key) {
            return MenuAction{key, QStringLiteral("edit"), key.toUpper(), false,
                              [&, key]() -> QCoro::Task<> {
                                  menuWasOpen = w.overlayOpen();
                                  ran = key;
                                  co_return;
                              }};
        };
        auto menu = showActions(&w.window, QStringLiteral("Menu"),
                                {make(QStringLiteral("first")), make(QStringLiteral("second"))});
        w.click(QStringLiteral("second"));
        await(menu);
        QCOMPARE(ran, QStringLiteral("second"));
        QVERIFY(!menuWasOpen);
    }

    void theMenuWaitsForTheChosenAction() {
        SheetWorld w;
        // The action opens a dialog of its own, which the menu's future waits for.
        bool answered = false;
        QList<MenuAction> entries{{QStringLiteral("ask"), QStringLiteral("delete"),
                                   QStringLiteral("Delete"), true, [&]() -> QCoro::Task<> {
                                       const QString sure = QStringLiteral("Sure?");
                                       answered = co_await askConfirm(&w.window, sure, sure);
                                   }}};
        auto menu = showActions(&w.window, QStringLiteral("Menu"), entries);
        w.click(QStringLiteral("ask"));
        QVERIFY(waitFor([&] { return w.find("confirm-yes") != nullptr; }));
        w.click(QStringLiteral("confirm-yes"));
        await(menu);
        QVERIFY(answered);
    }

    void menuRowsInOrderWithTheirColours() {
        SheetWorld w;
        QList<MenuAction> entries{
            {QStringLiteral("plain"), QStringLiteral("edit"), QStringLiteral("Edit"), false, {}},
            {QStringLiteral("bad"), QStringLiteral("delete"), QStringLiteral("Delete"), true, {}}};
        auto menu =
            showActions(&w.window, QStringLiteral("A very long title ").repeated(20), entries);
        QWidget* sheet = w.top();
        QStringList order;
        for (auto* b : sheet->findChildren<QPushButton*>()) order << b->objectName();
        QCOMPARE(order, (QStringList{"plain", "bad"}));
        auto* title = sheet->findChild<QLabel*>("action-menu-title");
        QVERIFY(title->text().endsWith(QStringLiteral("…")));
        QVERIFY(title->height() < 2 * title->fontMetrics().lineSpacing());
        QVERIFY(w.find("bad")->styleSheet().contains(QColor::fromRgba(0xFFE85A5A).name()) ||
                w.find("bad")->styleSheet().contains("rgba(232, 90, 90, 255)"));
        QVERIFY(!w.find("plain")->styleSheet().contains("rgba(232, 90, 90, 255)"));
        w.click(QStringLiteral("plain"));  // an entry without an action: nothing runs
        await(menu);
    }

    void anEmptyMenuShowsItsTitleAlone() {
        SheetWorld w;
        auto menu = showActions(&w.window, QStringLiteral("Nothing here"), {});
        QWidget* sheet = w.top();
        QVERIFY(sheet->findChildren<QPushButton*>().isEmpty());
        QCOMPARE(sheet->findChild<QLabel*>("action-menu-title")->text(),
                 QStringLiteral("Nothing here"));
        w.dismiss();
        await(menu);
    }

    void theErrorBoxSitsBetweenBodyAndButtonsAndGoes() {
        SheetWorld w;
        auto* body = new QLabel(QStringLiteral("Body"));
        auto* button = sheetButton(QStringLiteral("go"), QStringLiteral("Go"), "filled");
        auto* sheet = new ModSheet(QStringLiteral("Title"), {body}, {button}, std::nullopt);
        auto opened = openSheet(&w.window, sheet);
        auto* box = w.find("mod-error-box");
        QVERIFY(!box->isVisible());
        const int before = w.top()->height();

        sheet->setError(QStringLiteral("That went wrong. ").repeated(12));
        QCOMPARE(w.find<QLabel>("mod-error")->text(), sheet->error().value());
        QVERIFY(box->isVisible());
        const auto y = [&](QWidget* c) { return c->mapTo(sheet, QPoint(0, 0)).y(); };
        QVERIFY(y(body) < y(box));
        QVERIFY(y(box) < y(button));
        // The sheet grows to show the box and the buttons under it.
        QVERIFY(waitFor([&] { return w.top()->height() > before; }));
        QVERIFY(button->visibleRegion().boundingRect().height() == button->height());

        sheet->setError(std::nullopt);
        QVERIFY(!box->isVisible());
        QVERIFY(waitFor([&] { return w.top()->height() == before; }));
        w.dismiss();
        QVERIFY(!await(opened).isValid());
    }

    void aBusyDangerButtonReadsWorkingAndCannotBePressed() {
        SheetWorld w;
        int presses = 0;
        auto* sheet = new ModSheet(QStringLiteral("Ban"));
        sheet->addAction(dangerButton(QStringLiteral("Ban"), [&] { ++presses; }));
        auto opened = openSheet(&w.window, sheet);
        auto* confirm = w.find<BusyButton>("mod-confirm");
        QCOMPARE(confirm->text(), QStringLiteral("Ban"));
        QCOMPARE(middleLeft(confirm).name(), QColor::fromRgba(dangerFill).name());
        sheet->setBusy(true);
        QCOMPARE(confirm->text(), QStringLiteral("Working…"));
        QVERIFY(!confirm->isEnabled());
        QTest::mouseClick(confirm, Qt::LeftButton);
        confirm->click();
        QCOMPARE(presses, 0);
        sheet->setBusy(false);
        w.click(QStringLiteral("mod-confirm"));
        QCOMPARE(presses, 1);
        w.dismiss();
        await(opened);
    }

    void theReasonFieldTakesFiveHundredCharacters() {
        SheetWorld w;
        auto* sheet = new ModSheet(QStringLiteral("Timeout"));
        TextArea* reason = reasonField();
        sheet->addBody(reason, 10);
        auto opened = openSheet(&w.window, sheet);
        auto* edit = w.find<QPlainTextEdit>("mod-reason");
        QVERIFY(edit);
        QCOMPARE(w.find<QLabel>("mod-reason-label")->text(),
                 QStringLiteral("Reason (optional, shown to them)"));
        QTest::keyClicks(edit, QString(498, QLatin1Char('a')));
        QTest::keyClicks(edit, QStringLiteral("bcdef"));
        QCOMPARE(reason->text().size(), 500);
        QVERIFY(reason->text().endsWith(QStringLiteral("bc")));
        QCOMPARE(w.find<QLabel>("mod-reason-counter")->text(), QStringLiteral("500/500"));
        // Pasted text is cut too, and a surrogate pair is never split.
        edit->clear();
        edit->insertPlainText(QString(499, QLatin1Char('x')) + QStringLiteral("😀z"));
        QCOMPARE(reason->text(), QString(499, QLatin1Char('x')));
        // Between two and four lines high.
        const int line = edit->fontMetrics().lineSpacing();
        QVERIFY(edit->height() >= 2 * line && edit->height() < 5 * line + 40);
        w.dismiss();
        await(opened);
    }

    void blankTextsAreLeftOut_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("nothing") << "" << QJsonObject{};
        QTest::newRow("blanks only") << " \n\t \u00a0" << QJsonObject{};
        QTest::newRow("trimmed") << "  spam bot \n" << QJsonObject{{"reason", "spam bot"}};
    }
    void blankTextsAreLeftOut() {
        QFETCH(QString, typed);
        QFETCH(QJsonObject, body);
        QJsonObject out;
        putText(out, QStringLiteral("reason"), typed);
        QCOMPARE(out, body);
    }

    void aSheetWithoutAWindowClosesAtOnce() {
        auto opened = openSheet(nullptr, new ModSheet(QStringLiteral("Lost")));
        QVERIFY(!await(opened).isValid());
        QCOMPARE(await(askConfirm(nullptr, "a", "b")), false);
    }

    void screenshots() {
        SheetWorld w(QSize(900, 640));
        auto asked =
            askConfirm(&w.window, QStringLiteral("Delete Channel"),
                       QStringLiteral("Are you sure you want to delete #general? Its "
                                      "messages are deleted too. This cannot be undone."),
                       ConfirmOptions{.confirm = QStringLiteral("Delete channel"), .danger = true});
        QVERIFY(w.save(QStringLiteral("confirm_dialog_danger")));
        w.dismiss();
        await(asked);

        auto* sheet = new ModSheet(QStringLiteral("Timeout Vex"));
        sheet->addBody(sheetText(QStringLiteral("A body paragraph of the sheet.")), 12);
        sheet->addBody(reasonField(), 10);
        sheet->addAction(
            sheetButton(QStringLiteral("mod-cancel"), QStringLiteral("Cancel"), "text"));
        sheet->addAction(dangerButton(QStringLiteral("Timeout"), [] {}));
        sheet->setError(
            QStringLiteral("Couldn't reach the Zendrel. Check your connection and try "
                           "again."));
        auto opened = openSheet(&w.window, sheet);
        QVERIFY(waitFor([&] {
            return w.find("mod-confirm")->visibleRegion().boundingRect().height() ==
                   w.find("mod-confirm")->height();
        }));
        QVERIFY(w.save(QStringLiteral("mod_sheet_error")));
        sheet->setBusy(true);
        QVERIFY(w.save(QStringLiteral("mod_sheet_busy")));
        w.dismiss();
        await(opened);
    }
};

ZENDREL_TEST_MAIN(TestModSheets)

}  // namespace test_mod_sheets

#include "test_mod_sheets.moc"
