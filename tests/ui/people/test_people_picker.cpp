// The people picker over the real state: who it lists in which order, how
// people are picked (tap, checkbox, Enter), the confirm step with its busy
// guard and errors, and the two conversation flows that use it.
#include "support/test_main.h"
#include "ui/home_world.h"
#include "ui/people/people_picker.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

namespace test_people_picker {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Besides the seeded people: Zara, a friend in the app, and Abe, whose
// e-mail address has nothing of his name.
enum : qint64 { zara = 6, abe = 7 };

// A home screen with a cast whose presence and friendships differ, plus helpers that act on the
// picker in view. The helpers that reach into the picker expect one to be open; picker() itself
// may be asked at any time.
struct PickerWorld : HomeWorld {
    explicit PickerWorld(int width = 420) : HomeWorld(width, 720) {
        Snapshot& s = *f.state->snapshot;
        s.users.insert(zara, UserInfo{zara, QStringLiteral("zara"), std::nullopt,
                                      QStringLiteral("zara@zendrel.test"), false});
        s.users.insert(abe, UserInfo{abe, QStringLiteral("Abe Quill"), std::nullopt,
                                     QStringLiteral("aq@play.test"), false});
        // Brisko and Zara active, Mira idle, Tomas and Abe offline.
        s.presences.clear();
        // Being live in the app is enough to count as active: neither of the two has a presence
        // entry after the clearing above.
        state().liveInApp = {brisko, zara};
        // No first time and a second one 5 s old make Mira idle rather than active.
        s.presences.insert(mira, Presence{0, f.clock.nowMs() / 1000 - 5});
        state().friends.friends = {Friend{mira, {}}, Friend{tomas, {}}, Friend{zara, {}}};
        // The state was changed directly after the home screen was built, so the widgets have to
        // be told.
        notify();
    }

    // Looks for a visible picker and answers null when there is none, which is how the tests check
    // that one has closed.
    PeoplePickerScreen* picker() const {
        for (auto* p : app->findChildren<PeoplePickerScreen*>()) {
            if (p->isVisible()) return p;
        }
        return nullptr;
    }
    // Pushes a picker with those inputs on the root navigator.
    PeoplePickerScreen* push(PeoplePickerScreen::Inputs in) {
        auto* p = new PeoplePickerScreen(state(), std::move(in));
        root()->push(p);
        drain();
        return p;
    }
    QLineEdit* search() const { return picker()->findChild<QLineEdit*>("picker-search"); }
    // Adds to what the field already holds, so tests that type a second search clear the first one
    // beforehand.
    void type(const QString& text) {
        QTest::keyClicks(search(), text);
        drain();
    }
    void enter() {
        QTest::keyClick(search(), Qt::Key_Return);
        drain();
    }
    void tap(qint64 id) { click(QStringLiteral("pick-") + QString::number(id)); }
    QPushButton* confirm() const { return picker()->findChild<QPushButton*>("picker-confirm"); }
    // The label exists without an error too and is merely hidden, so its text counts just while it
    // is visible.
    QString errorText() const {
        auto* l = picker()->findChild<QLabel*>("picker-error");
        return l->isVisible() ? l->text() : QString();
    }
};

// Inputs for tests that are about the picker itself and not a conversation flow. The step decides
// the ending: an answered text is shown as an error and keeps the picker open, while nullopt
// closes it.
PeoplePickerScreen::Inputs plainInputs(PeoplePickerScreen::ConfirmStep step) {
    PeoplePickerScreen::Inputs in;
    in.title = QStringLiteral("Invite people");
    in.subtitle = QStringLiteral("Lounge");
    in.confirmLabel = [](int n) { return QStringLiteral("Invite %1").arg(n); };
    in.alreadyInTag = QStringLiteral("in call");
    in.onConfirm = std::move(step);
    return in;
}

}  // namespace

// Each test starts from a fresh PickerWorld and works the picker through widgets found by name:
// rows are "pick-" and the id, chips "picked-" and the id. Where a disabled widget would swallow
// the attempt, tests also call the picker's own methods, to prove that the guard is not in the
// button alone.
class TestPeoplePicker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    // Friendship outranks presence: Brisko is active and still comes after Tomas, a friend who is
    // offline.
    void candidates_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QList<qint64>>("ids");
        // Friends (active, idle, offline), then the others by presence, then by name.
        QTest::newRow("everyone") << QString() << QList<qint64>{zara, mira, tomas, brisko, abe};
        QTest::newRow("trimmed and case-blind") << QStringLiteral("  MIRA ") << QList<qint64>{mira};
        QTest::newRow("by e-mail alone") << QStringLiteral("play.") << QList<qint64>{abe};
        QTest::newRow("a fragment in several")
            << QStringLiteral("r") << QList<qint64>{zara, mira, tomas, brisko};
        QTest::newRow("never me") << QStringLiteral("ada") << QList<qint64>{};
        QTest::newRow("never bots") << QStringLiteral("bot") << QList<qint64>{};
        QTest::newRow("no one") << QStringLiteral("xyz") << QList<qint64>{};
    }
    void candidates() {
        QFETCH(QString, search);
        QFETCH(QList<qint64>, ids);
        PickerWorld w;
        QList<qint64> got;
        // The function is tried first, without a widget. Then the same text, spaces and all, is
        // typed into the real picker, so the two cannot drift apart.
        for (const UserInfo& u : pickerCandidates(w.state(), search)) got.append(u.userId);
        QCOMPARE(got, ids);
        // The screen lists the same.
        newDirectMessage(w.home(), w.state());
        w.drain();
        w.type(search);
        QCOMPARE(w.picker()->listed(), ids);
    }

    void theEmptyTexts() {
        PickerWorld w;
        newDirectMessage(w.home(), w.state());
        w.drain();
        auto* empty = w.picker()->findChild<QLabel*>("picker-empty");
        // The spaces are typed but must not show up in the message, which quotes the trimmed
        // search.
        w.type(QStringLiteral(" xyz "));
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("No one matches \"xyz\"."));
        // Without a chat snapshot there is no one, and nothing can be confirmed.
        w.search()->clear();
        // Taken away while the picker is open, so its refresh has to cope with a missing snapshot,
        // and the message must change from "no match" to "no one".
        w.state().snapshot.reset();
        w.notify();
        QCOMPARE(empty->text(), QStringLiteral("No one to show."));
        // With no one listed and nothing picked, Enter has neither a person to pick nor anything
        // to confirm, and must do nothing.
        w.enter();
        QVERIFY(w.picker()->picked().isEmpty());
        QVERIFY(!w.confirm()->isEnabled());
    }

    void confirmLabels_data() {
        QTest::addColumn<bool>("adding");
        QTest::addColumn<QList<qint64>>("picks");
        QTest::addColumn<QString>("label");
        QTest::newRow("new, none") << false << QList<qint64>{} << "Start conversation";
        // One pick keeps the plain label; the count appears for a group, as with the three in the
        // next row.
        QTest::newRow("new, one") << false << QList<qint64>{brisko} << "Start conversation";
        QTest::newRow("new, three")
            << false << QList<qint64>{brisko, zara, abe} << "Start group with 3";
        QTest::newRow("add, one") << true << QList<qint64>{brisko} << "Add 1 person";
        QTest::newRow("add, two") << true << QList<qint64>{brisko, zara} << "Add 2 people";
    }
    void confirmLabels() {
        QFETCH(bool, adding);
        QFETCH(QList<qint64>, picks);
        QFETCH(QString, label);
        PickerWorld w;
        if (adding)
            addPeopleToDm(w.home(), w.state(), DmNarrow({mira}));
        else
            newDirectMessage(w.home(), w.state());
        w.drain();
        for (qint64 id : picks) w.tap(id);
        // Taps add up in the order they were made, and the button comes alive with the first of
        // them.
        QCOMPARE(w.picker()->picked(), picks);
        QCOMPARE(w.confirm()->text(), label);
        QCOMPARE(w.confirm()->isEnabled(), !picks.isEmpty());
        for (qint64 id : picks) QVERIFY(w.shown(QStringLiteral("picked-") + QString::number(id)));
    }

    void enterPicksTheNextMatchThenConfirms() {
        PickerWorld w;
        newDirectMessage(w.home(), w.state());
        w.drain();
        // Picked before the search, so that the first match for "m" is someone Enter has to step
        // over.
        w.tap(mira);
        // "m" finds Mira first, who is picked already, then Tomas.
        w.type(QStringLiteral("m"));
        QCOMPARE(w.picker()->listed(), (QList<qint64>{mira, tomas}));
        // Enter looks for the first match that is not picked yet. Picking Mira again would un-pick
        // her; instead Tomas is added and the search is emptied for the next name.
        w.enter();
        QCOMPARE(w.picker()->picked(), (QList<qint64>{mira, tomas}));
        QVERIFY(w.search()->text().isEmpty());
        // A chip's delete mark un-picks, and picks survive a search that hides them.
        w.type(QStringLiteral("abe"));
        // Mira's chip, id 3. Her row is hidden by the search for "abe" now, so the chip is the way
        // left to un-pick her.
        QWidget* chip = w.shown(QStringLiteral("picked-3"));
        QVERIFY(chip);
        QTest::mouseClick(chip->findChild<QWidget*>("picked-remove"), Qt::LeftButton);
        w.drain();
        QCOMPARE(w.picker()->picked(), (QList<qint64>{tomas}));
        w.search()->clear();
        w.drain();
        w.tap(mira);
        QVERIFY(w.save(QStringLiteral("people_picker_new_dm")));
        // With nothing left to pick, Enter confirms: the picker closes and the conversation opens.
        w.search()->clear();
        w.type(QStringLiteral("xyz"));
        w.enter();
        // Confirming runs as a task and opens the conversation a little later, so the test waits
        // for it.
        QVERIFY(waitFor([&] { return w.state().narrow.has_value(); }, w.f.clock));
        w.drain();
        // Mira was picked again after Tomas, which makes the picks 4, 3. The key lists ids in
        // ascending order, so the order of picking makes no difference to which conversation
        // opens.
        QCOMPARE(w.state().narrow->key(), QStringLiteral("d:3,4"));
        QCOMPARE(w.root()->currentName(), QStringLiteral("chat"));
        QVERIFY(!w.picker());
    }

    void thoseAlreadyInCannotBePicked() {
        PickerWorld w;
        addPeopleToDm(w.home(), w.state(), DmNarrow({mira, tomas}));
        w.drain();
        PeoplePickerScreen* p = w.picker();
        QCOMPARE(p->findChild<QLabel*>("picker-subtitle")->text(),
                 QStringLiteral("Mira Chen, Tomas Varga"));
        QVERIFY(w.shown(QStringLiteral("picker-hint")));
        QWidget* row = w.shown(QStringLiteral("pick-3"));
        // The row of someone already in stays listed, but disabled, with a tag where the checkbox
        // would be.
        QVERIFY(row && !row->isEnabled());
        QCOMPARE(row->findChild<QLabel*>("pick-tag")->text(), QStringLiteral("ALREADY HERE"));
        QVERIFY(!row->findChild<QCheckBox*>("pick-check")->isVisible());
        // Friends already in are not marked as friends.
        QVERIFY(!row->findChild<QLabel*>("pick-friend")->isVisible());
        w.tap(mira);
        // Goes round the disabled row to the method behind it. Together with the tap above and
        // Enter below that makes three ways to pick Mira, and all of them must be refused.
        p->_toggle(mira);
        w.type(QStringLiteral("mira"));
        w.enter();
        QVERIFY(p->picked().isEmpty());
        // Still open: Enter found no one it could pick, but without picks it must not confirm
        // either.
        QVERIFY(w.picker());

        // The checkbox picks too; confirming opens the old members plus the picks.
        w.search()->clear();
        w.drain();
        w.shown(QStringLiteral("pick-2"))->findChild<QCheckBox*>("pick-check")->click();
        w.tap(abe);
        QCOMPARE(p->picked(), (QList<qint64>{brisko, abe}));
        QVERIFY(w.save(QStringLiteral("people_picker_add_people")));
        w.click(QStringLiteral("picker-confirm"));
        QVERIFY(waitFor([&] { return w.state().narrow.has_value(); }, w.f.clock));
        w.drain();
        // The two who were in, 3 and 4, joined with the picks 2 and 7. Opening the picks alone
        // would give "d:2,7".
        QCOMPARE(w.state().narrow->key(), QStringLiteral("d:2,3,4,7"));
        QCOMPARE(w.root()->currentName(), QStringLiteral("chat"));
    }

    void aFailingConfirmKeepsThePicks_data() {
        QTest::addColumn<bool>("throws");
        QTest::newRow("answers an error") << false;
        QTest::newRow("throws") << true;
    }
    void aFailingConfirmKeepsThePicks() {
        QFETCH(bool, throws);
        PickerWorld w(1100);
        int calls = 0;
        // Fails in either of two ways. The co_return makes this a coroutine in both cases, so the
        // exception comes out of the awaited task and not out of the call that starts it.
        const auto step = [&calls, throws](QList<qint64>,
                                           QString) -> QCoro::Task<std::optional<QString>> {
            ++calls;
            if (throws) throw std::runtime_error("socket gone");
            co_return QStringLiteral("They are busy.");
        };
        PeoplePickerScreen* p = w.push(plainInputs(step));
        w.tap(zara);
        w.tap(brisko);
        w.click(QStringLiteral("picker-confirm"));
        // Worked out with the same function and the same exception, so the test does not break
        // when the wording changes.
        const QString expected =
            throws ? friendlyError(std::make_exception_ptr(std::runtime_error("socket gone")))
                   : QStringLiteral("They are busy.");
        QCOMPARE(w.errorText(), expected);
        // In the order of the taps, 6 before 2, and untouched by the failure, so the user can try
        // again at once.
        QCOMPARE(p->picked(), (QList<qint64>{zara, brisko}));
        QVERIFY(!p->busy());
        QCOMPARE(w.confirm()->text(), QStringLiteral("Invite 2"));
        QVERIFY(w.confirm()->isEnabled());
        QCOMPARE(w.picker(), p);
        if (!throws) QVERIFY(w.save(QStringLiteral("people_picker_error")));
        // Confirming again clears the error while it runs.
        w.click(QStringLiteral("picker-confirm"));
        // A second run proves that the busy guard was lifted after the failure, on the path with
        // the exception as well.
        QCOMPARE(calls, 2);
    }

    void confirmingTwiceRunsItOnce() {
        PickerWorld w;
        int calls = 0;
        TestClock& clock = w.f.clock;
        // A lambda's captures live in the lambda and not in the coroutine's frame, so a step that
        // sleeps needs its lambda alive until it ends. Here it is a local that outlasts the
        // clock's advance.
        const auto step = [&calls, &clock](QList<qint64>,
                                           QString) -> QCoro::Task<std::optional<QString>> {
            ++calls;
            // Sleeps on the test clock, so the step stays unfinished until the test moves the time
            // on.
            co_await clock.sleep(1000);
            co_return std::nullopt;
        };
        PeoplePickerScreen* p = w.push(plainInputs(step));
        QPointer<PeoplePickerScreen> guard(p);
        w.tap(mira);
        w.click(QStringLiteral("picker-confirm"));
        QVERIFY(p->busy());
        QCOMPARE(w.confirm()->text(), QStringLiteral("Working…"));
        QVERIFY(!w.confirm()->isEnabled());
        // Called directly because the disabled button would ignore a click. The Enter below, with
        // no match and a person picked, is the other way to confirm.
        p->_confirm();
        w.type(QStringLiteral("xyz"));
        w.enter();
        QCOMPARE(calls, 1);
        clock.advance(1000);
        w.drain();
        // The step answered nullopt, so the picker is destroyed and not just hidden, and a depth
        // of 1 leaves nothing stacked on the first page.
        QVERIFY(!guard);
        QCOMPARE(w.root()->depth(), 1);
    }

    void aPickerClosedWhileConfirmingDropsTheAnswer() {
        PickerWorld w;
        TestClock& clock = w.f.clock;
        const auto step = [&clock](QList<qint64>, QString) -> QCoro::Task<std::optional<QString>> {
            co_await clock.sleep(1000);
            co_return QStringLiteral("Too late.");
        };
        PeoplePickerScreen* p = w.push(plainInputs(step));
        QPointer<PeoplePickerScreen> guard(p);
        w.tap(mira);
        w.click(QStringLiteral("picker-confirm"));
        // The picker goes while its step still sleeps. When the clock moves on, the answer arrives
        // with no picker left to show it, and must be dropped without touching the dead widget.
        w.root()->pop();
        clock.advance(1000);
        w.drain();
        QVERIFY(!guard);
        QCOMPARE(w.root()->depth(), 1);
    }

    void theNote_data() {
        QTest::addColumn<bool>("withNote");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("passed");
        QTest::newRow("trimmed") << true << QStringLiteral("  see you there  ")
                                 << QStringLiteral("see you there");
        // 150 letters go in and 140 must come out. The row before it has spaces at both ends,
        // which must not reach the step.
        QTest::newRow("at most 140") << true << QString(150, u'x') << QString(140, u'x');
        QTest::newRow("without a note field") << false << QString() << QString();
    }
    void theNote() {
        QFETCH(bool, withNote);
        QFETCH(QString, typed);
        QFETCH(QString, passed);
        PickerWorld w;
        // Not empty, because the last row expects an empty note: had the step not run, "unset"
        // would give it away.
        QString got = QStringLiteral("unset");
        const auto step = [&got](QList<qint64>,
                                 QString note) -> QCoro::Task<std::optional<QString>> {
            got = note;
            co_return QStringLiteral("keep open");
        };
        PeoplePickerScreen::Inputs in = plainInputs(step);
        in.withNote = withNote;
        PeoplePickerScreen* p = w.push(in);
        auto* note = p->findChild<QLineEdit*>("picker-note");
        // The field exists in both cases and is just hidden without a note, so it can be looked up
        // before asking whether it shows.
        QCOMPARE(note->isVisible(), withNote);
        if (withNote) QTest::keyClicks(note, typed);
        w.tap(mira);
        w.click(QStringLiteral("picker-confirm"));
        QCOMPARE(got, passed);
    }

    void inASheetTheBarLeadsWithClose() {
        PickerWorld w(1100);
        // The step is empty, which does no harm here as nothing is confirmed.
        auto* p = new PeoplePickerScreen(w.state(), plainInputs({}));
        p->resize(500, 600);
        Answer answer = showSheet(w.home(), p, true);
        w.drain();
        // On a sheet there is no page to go back to, so the bar swaps its back button for one that
        // closes. The search has the focus from the start, so typing needs no click.
        QVERIFY(w.shown(QStringLiteral("picker-close")));
        QVERIFY(!p->findChild<QWidget*>("page-back")->isVisible());
        QVERIFY(p->findChild<QLineEdit*>("picker-search")->hasFocus());
        w.click(QStringLiteral("picker-close"));
        QVERIFY(!w.topOverlay());
    }
};

ZENDREL_TEST_MAIN(TestPeoplePicker)

}  // namespace test_people_picker

#include "test_people_picker.moc"
