// Ringing and inviting: the call watcher's ringing page and card, the
// notices and notification clicks it handles, and the invite picker.

#include "support/await.h"
#include "support/fake_voice_engine.h"
#include "support/test_main.h"
#include "ui/call_world.h"
#include "ui/kit/toast_host.h"
#include "ui/people/people_picker.h"
#include "ui/voice/ringing.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace test_ringing {

using namespace zendrel;
using namespace zendrel::test;

namespace {

IncomingCall ring(const QString& room, QList<qint64> members, const QString& note = {}) {
    IncomingCall c;
    c.room = room;
    c.fromId = mira;
    c.fromName = QStringLiteral("Mira Chen");
    c.members = std::move(members);
    c.note = note;
    return c;
}

qsizetype ringRoutes(HomeWorld& w) {
    return w.root()->routeNames().count(QStringLiteral("ring"));
}

QString textOf(QWidget* in, const char* key) {
    auto* l = in->findChild<QLabel*>(QLatin1String(key));
    return l ? l->text() : QStringLiteral("<none>");
}

}  // namespace

class TestRinging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    void theLinesCountTheOthers_data() {
        QTest::addColumn<QList<qint64>>("members");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("screen");
        QTest::newRow("no group") << QList<qint64>{} << "Incoming call…"
                                  << "is calling you";
        QTest::newRow("two of us") << QList<qint64>{mira} << "Incoming call…"
                                   << "is calling you";
        QTest::newRow("a group of four")
            << QList<qint64>{brisko, mira, tomas} << "Incoming call with 2 more…"
            << "is calling you and 2 more";
        QTest::newRow("four besides me")
            << QList<qint64>{brisko, mira, tomas, 9} << "Incoming call with 3 more…"
            << "is calling you and 3 more";
    }
    void theLinesCountTheOthers() {
        QFETCH(QList<qint64>, members);
        QFETCH(QString, card);
        QFETCH(QString, screen);
        const IncomingCall c = ring(QStringLiteral("call-1"), members);
        QCOMPARE(incomingCardLine(c), card);
        QCOMPARE(incomingScreenLine(c), screen);
    }

    void theRingingPageIsPushedOncePerCall() {
        HomeWorld w(600);
        // A conversation's page covers the home screen; the call rings over it.
        HomeScreen::openChat(w.home(), DmNarrow({mira}));
        w.drain();
        QCOMPARE(w.root()->currentName(), QStringLiteral("chat"));
        w.state().ringing = ring(QStringLiteral("call-1"), {mira}, QStringLiteral("quick one?"));
        w.notify();
        QCOMPARE(ringRoutes(w), 1);
        QWidget* page = w.root()->currentPage();
        QCOMPARE(page->objectName(), QStringLiteral("ringing"));
        QCOMPARE(textOf(page, "ring-name"), QStringLiteral("Mira Chen"));
        QCOMPARE(textOf(page, "ring-line"), QStringLiteral("is calling you"));
        QCOMPARE(textOf(page, "ring-note"), QStringLiteral("\"quick one?\""));
        // More changes of the state while it rings push nothing more.
        w.notify();
        w.state().inform(QStringLiteral("hello"));
        w.notify();
        QCOMPARE(ringRoutes(w), 1);
        // A newer call takes the page over.
        w.state().ringing = ring(QStringLiteral("call-2"), {brisko, mira, tomas});
        w.notify();
        QCOMPARE(ringRoutes(w), 1);
        QCOMPARE(textOf(w.root()->currentPage(), "ring-line"),
                 QStringLiteral("is calling you and 2 more"));
        // Once it stops ringing the page takes itself away.
        w.state().ringing.reset();
        w.notify();
        QCOMPARE(ringRoutes(w), 0);
        // A call that rings again later rings anew.
        w.state().ringing = ring(QStringLiteral("call-2"), {mira});
        w.notify();
        QCOMPARE(ringRoutes(w), 1);
        w.state().declineCall(false);
        w.drain();
        QCOMPARE(ringRoutes(w), 0);
    }

    void wideShowsTheCardAndNarrowingPushesThePageOnce() {
        HomeWorld w(1100);
        w.state().ringing = ring(QStringLiteral("call-1"), {brisko, mira, tomas, 9});
        w.notify();
        QCOMPARE(ringRoutes(w), 0);
        auto* watcher = w.find<CallWatcher>(QStringLiteral("call-watcher"));
        QVERIFY(watcher->card()->isVisible());
        QCOMPARE(watcher->card()->width(), 260);
        QCOMPARE(watcher->card()->height(), watcher->card()->heightForWidth(260));
        QCOMPARE(watcher->card()->geometry().center(), watcher->rect().center());
        QCOMPARE(textOf(watcher->card(), "ring-line"),
                 QStringLiteral("Incoming call with 3 more…"));
        QVERIFY(textOf(watcher->card(), "ring-note") == QStringLiteral("<none>"));
        w.resize(600);
        w.drain();
        QCOMPARE(ringRoutes(w), 1);
        QVERIFY(!watcher->card()->isVisible());
        w.resize(700);
        w.notify();
        QCOMPARE(ringRoutes(w), 1);
        w.state().ringing.reset();
        w.notify();
        QCOMPARE(ringRoutes(w), 0);
    }

    void declineFromTheCard() {
        HomeWorld w(1100);
        w.f.chat.on("POST", QStringLiteral("/messages"), ChatServerDouble::success({{"id", 900}}));
        w.state().ringing = ring(QStringLiteral("call-1"), {mira});
        w.notify();
        w.click(QStringLiteral("ring-decline"));
        QVERIFY(!w.state().ringing);
        QVERIFY(!w.find<CallWatcher>(QStringLiteral("call-watcher"))->card()->isVisible());
    }

    void answeringOnThePageOpensTheGroupThenTheCall() {
        HomeWorld w(600);
        Joining joining(w);
        w.state().ringing = ring(QStringLiteral("call-7"), {mira, tomas});
        w.notify();
        QCOMPARE(ringRoutes(w), 1);
        w.click(QStringLiteral("ring-answer"));
        QVERIFY(waitFor([&] {
            w.drain();
            return w.root()->hasRoute(QStringLiteral("call"));
        }));
        QCOMPARE(w.root()->routeNames().mid(1),
                 (QStringList{QStringLiteral("chat"), QStringLiteral("call")}));
        QVERIFY(w.state().narrow && *w.state().narrow == Narrow(DmNarrow({mira, tomas})));
        QCOMPARE(w.state().callGroup, std::optional<QList<qint64>>(QList<qint64>{mira, tomas}));
        QCOMPARE(ringRoutes(w), 0);
        w.state().call.reset();
        w.notify();
    }

    void noticesAreToasted() {
        HomeWorld w;
        w.state().inform(QStringLiteral("Moved to Lounge."));
        w.drain();
        QCOMPARE(ToastHost::of(w.home())->currentText(), QStringLiteral("Moved to Lounge."));
    }

    void aNotificationClickOpensItsConversation_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dm");
        QTest::newRow("channel, wide") << 1100 << false;
        QTest::newRow("direct, wide") << 1100 << true;
        QTest::newRow("channel, narrow") << 600 << false;
    }
    void aNotificationClickOpensItsConversation() {
        QFETCH(int, width);
        QFETCH(bool, dm);
        HomeWorld w(width);
        const Narrow target = dm ? Narrow(DmNarrow({mira})) : Narrow(makersChannel("general"));
        w.state().pendingOpen = target;
        w.notify();
        QVERIFY(!w.state().pendingOpen);
        QVERIFY(waitFor([&] {
            w.drain();
            return w.state().narrow && *w.state().narrow == target;
        }));
        QCOMPARE(w.state().showingDms, dm);
        if (!dm) QCOMPARE(w.state().serverSlug, QStringLiteral("brisko-industries"));
        if (width < 840) QVERIFY(w.root()->hasRoute(QStringLiteral("chat")));
    }

    // ---- Inviting ----

    void thePlanOfAnInvite() {
        CallWorld w;
        // A server voice room: no group.
        w.startCall(QStringLiteral("zendrel-gaming-network-lounge"), CallWorld::crew());
        std::optional<InvitePlan> plan = invitePlan(w.state());
        QVERIFY(plan && plan->voiceRoom);
        QCOMPARE(plan->inCall, (QList<qint64>{mira, brisko, tomas}));
        QVERIFY(plan->group.isEmpty());
        QCOMPARE(plan->subtitle, QStringLiteral("Lounge"));
        QCOMPARE(plan->hint, QStringLiteral("Selecting more than one person starts a group chat "
                                            "with them and posts the call link there."));
        // A direct call: its group and everyone in the call, without me.
        w.startCall(QStringLiteral("call-abc"),
                    {person("zulip-1", "Ada Lovelace", true), person("zulip-4", "Tomas Varga"),
                     person("guest", "Guest")});
        w.state().callGroup = QList<qint64>{mira, ada};
        plan = invitePlan(w.state());
        QVERIFY(plan && !plan->voiceRoom);
        QCOMPARE(plan->inCall, (QList<qint64>{tomas}));
        QCOMPARE(plan->group, (QList<qint64>{mira, tomas}));
        QCOMPARE(plan->subtitle, QStringLiteral("Group chat with Mira Chen, Tomas Varga"));
        QVERIFY(plan->hint.startsWith("Everyone in the call and the people you pick share one"));
        w.state().call.reset();
        QVERIFY(!invitePlan(w.state()));
    }

    void theConfirmLabel_data() {
        QTest::addColumn<int>("picked");
        QTest::addColumn<int>("group");
        QTest::addColumn<QString>("label");
        QTest::newRow("voice room, one") << 1 << 0 << "Send invite";
        QTest::newRow("voice room, two") << 2 << 0 << "Invite to the group chat";
        QTest::newRow("direct call, first pick") << 1 << 1 << "Invite to the group chat";
        QTest::newRow("nobody yet") << 0 << 0 << "Send invite";
    }
    void theConfirmLabel() {
        QFETCH(int, picked);
        QFETCH(int, group);
        QFETCH(QString, label);
        QCOMPARE(inviteConfirmLabel(picked, group), label);
    }

    void thePickerInItsDialog() {
        CallWorld w;
        w.startCall(QStringLiteral("zendrel-gaming-network-lounge"),
                    {person("zulip-1", "Ada Lovelace", true), person("zulip-3", "Mira Chen")});
        auto invite = inviteToCall(w.home(), w.state());
        w.drain();
        auto* dialog = w.shown(QStringLiteral("invite-dialog"));
        QVERIFY(dialog);
        QVERIFY(dialog->width() <= 460 && dialog->height() <= 640);
        auto* picker = dialog->findChild<PeoplePickerScreen*>();
        QCOMPARE(picker->inputs().alreadyIn, (QList<qint64>{mira}));
        QCOMPARE(picker->inputs().alreadyInTag, QStringLiteral("in call"));
        QVERIFY(picker->inputs().withNote);
        // Mira is in the call and cannot be picked.
        picker->_toggle(mira);
        QVERIFY(picker->picked().isEmpty());
        picker->_toggle(brisko);
        QCOMPARE(picker->inputs().confirmLabel(1), QStringLiteral("Send invite"));
        QCOMPARE(picker->inputs().confirmLabel(2), QStringLiteral("Invite to the group chat"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        await(invite);
        QVERIFY(!w.shown(QStringLiteral("invite-dialog")));
    }

    // ---- The tour ----

    void screenshots() {
        {
            HomeWorld w(600, 760);
            w.state().ringing = ring(QStringLiteral("call-1"), {brisko, mira, tomas},
                                     QStringLiteral("raid in 5, hop on"));
            w.notify();
            QVERIFY(w.save(QStringLiteral("incoming_call_screen")));
            w.state().ringing.reset();
            w.notify();
        }
        {
            HomeWorld w(1100);
            w.state().ringing = ring(QStringLiteral("call-1"), {mira});
            w.notify();
            QVERIFY(w.save(QStringLiteral("incoming_call_card")));
            w.state().ringing.reset();
            w.notify();
        }
        {
            CallWorld w;
            w.startCall(QStringLiteral("call-abc"),
                        {person("zulip-1", "Ada Lovelace", true), person("zulip-3", "Mira Chen")});
            w.state().callGroup = QList<qint64>{mira};
            auto invite = inviteToCall(w.home(), w.state());
            w.drain();
            QVERIFY(w.save(QStringLiteral("invite_to_call_dialog")));
            QTest::keyClick(w.shown(QStringLiteral("invite-dialog")), Qt::Key_Escape);
            await(invite);
        }
    }
};

ZENDREL_TEST_MAIN(TestRinging)

}  // namespace test_ringing

#include "test_ringing.moc"
