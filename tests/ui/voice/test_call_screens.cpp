// The call's screens around the stage: the call panel and its heading, the
// call controls and device menu, the narrow layout's call screen, the voice
// bar, and the signs of a call in a conversation.

#include "ui/call_world.h"
#include "ui/voice/call_panel.h"
#include "ui/voice/call_screen.h"
#include "ui/voice/ringing.h"
#include "ui/voice/voice_bar.h"
#include "voice/call_links.h"

#include "support/test_main.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/toast_host.h"

#include <QLabel>
#include <QTest>

namespace test_call_screens {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// An empty string means either that no toast is showing or that the home has no toast host, so a
// test that compares with an empty string cannot tell the two apart.
QString toastOf(HomeWorld& w) {
    ToastHost* host = ToastHost::of(w.home());
    return host ? host->currentText() : QString();
}

// Returns a pointer into the state's own list, so writing through it changes the state itself. It
// holds only until that list is altered, and an unknown id gives nullptr, so a caller that
// dereferences the result at once relies on the room having been seeded.
VoiceRoom* roomOf(AppState& state, const QString& id) {
    for (VoiceRoom& r : state.voiceRooms) {
        if (r.room == id) return &r;
    }
    return nullptr;
}

// Builds a direct message from Brisko to Ada whose text is the markdown of a call invite. The slug
// reaches the conversation only inside that text, so whatever finds calls in the messages has to
// read it back from there.
Message invite(qint64 id, const QString& slug, const QString& note = {}) {
    Message m;
    m.id = id;
    m.senderId = brisko;
    m.senderName = QStringLiteral("Brisko");
    m.isDm = true;
    m.dmIds = {ada, brisko};
    m.content = callInviteMarkdown(slug, note);
    return m;
}

const QString lounge = QStringLiteral("zendrel-gaming-network-lounge");
// The `call-` prefix matters: without a group such a room is titled plain "Call", while another
// unknown id, such as `elsewhere` in the title rows, is shown as it stands.
const QString adHoc = QStringLiteral("call-0000beef");

// As the call page lists them here: the sound server's default under a bare
// "Default", then every device by its own name; no communications device.
QList<MediaOption> devices() {
    // Holds three outputs and one input on purpose: the output menu must leave out `default` as a
    // pseudo-device and `in-1` as the wrong kind, which leaves `out-1` and `out-2`.
    return {MediaOption(QStringLiteral("default"), QStringLiteral("Default"),
                        QStringLiteral("audiooutput")),
            MediaOption(QStringLiteral("out-1"), QStringLiteral("USB Headset"),
                        QStringLiteral("audiooutput")),
            MediaOption(QStringLiteral("out-2"), QStringLiteral("Monitor speakers"),
                        QStringLiteral("audiooutput")),
            MediaOption(QStringLiteral("in-1"), QStringLiteral("Desk microphone"),
                        QStringLiteral("audioinput"))};
}

// The sound server's defaults as the host names them.
AudioEndpoints systemDevices() {
    // The fourth argument names the output default, and its label is what the output menu is
    // expected to show after "Automatic: ". It matches the label of `out-2`, so the automatic
    // entry and that device both read "Monitor speakers".
    return AudioEndpoints(
        std::nullopt, AudioEndpoint(QStringLiteral("desk"), QStringLiteral("Desk microphone")),
        std::nullopt, AudioEndpoint(QStringLiteral("monitor"), QStringLiteral("Monitor speakers")));
}

}  // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus `_data`. Tests that need a window build their own CallWorld on the stack, so no call, toast
// or flag passes from one test or row to the next. They change the state or the fake engine
// directly, let the widgets catch up, and then look widgets up by object name, so renaming an
// object in the interface breaks the lookups here.
class TestCallScreens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, before the first test, so the theme is in place for every widget
    // built later.
    void initTestCase() { useHomeTheme(); }

    // ---- names and lines

    void callTitle_data() {
        QTest::addColumn<QString>("room");
        QTest::addColumn<QList<qint64>>("group");  // {-1}: none
        QTest::addColumn<QString>("title");
        QTest::newRow("a server's voice room") << lounge << QList<qint64>{-1} << "Lounge";
        // The group is set here although the room is a loaded voice room, which proves the order
        // of the choice: the room's own name is looked at before the people.
        QTest::newRow("a loaded room wins over a group")
            << lounge << QList<qint64>{mira} << "Lounge";
        QTest::newRow("direct call without a group") << adHoc << QList<qint64>{-1} << "Call";
        QTest::newRow("empty group") << adHoc << QList<qint64>{} << "Call";
        QTest::newRow("unknown room without a group")
            << QStringLiteral("elsewhere") << QList<qint64>{} << "elsewhere";
        QTest::newRow("two people")
            << adHoc << QList<qint64>{brisko, mira} << "Call with Brisko, Mira Chen";
        // Up to three people are all named, so "and 1 others" cannot arise. Id 99 has no user in
        // the seeded network and becomes "Someone" but keeps its place in the list.
        QTest::newRow("three people, one unknown")
            << adHoc << QList<qint64>{brisko, mira, 99} << "Call with Brisko, Mira Chen, Someone";
        // From four people on, two are named and the rest counted: 4 - 2 gives "2 others".
        QTest::newRow("four people") << adHoc << QList<qint64>{brisko, mira, tomas, bot}
                                     << "Call with Brisko, Mira Chen and 2 others";
        // Here 5 - 2 gives "3 others". The unknown 99 falls among the counted, so no "Someone"
        // appears.
        QTest::newRow("five people") << adHoc << QList<qint64>{brisko, mira, tomas, bot, 99}
                                     << "Call with Brisko, Mira Chen and 3 others";
    }
    void callTitle() {
        QFETCH(QString, room);
        QFETCH(QList<qint64>, group);
        QFETCH(QString, title);
        AdminFixture f;
        seedNetwork(f);
        // The marker list leaves `callGroup` unset, which is a different state from an empty
        // group. The rows cover both, and for a direct call both must end in "Call".
        if (group != QList<qint64>{-1}) f.state->callGroup = group;
        QCOMPARE(_callTitle(*f.state, room), title);
    }

    void callLineSuffix_data() {
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<qint64>("people");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("empty room") << false << qint64(0) << QString();
        QTest::newRow("one") << false << qint64(1) << QStringLiteral(" — 1 person in call");
        QTest::newRow("two") << false << qint64(2) << QStringLiteral(" — 2 people in call");
        QTest::newRow("mine") << true << qint64(3) << QStringLiteral(" — you're in this call");
        // Being in the call is decided before the count is looked at, so a count of 0 still gives
        // the "you're in this call" text and not the empty suffix.
        QTest::newRow("mine, nobody listed")
            << true << qint64(0) << QStringLiteral(" — you're in this call");
    }
    void callLineSuffix() {
        QFETCH(bool, inCall);
        QFETCH(qint64, people);
        QFETCH(QString, suffix);
        // The namespace is needed: inside the class the plain name finds this test slot, which
        // hides the free function under test.
        QCOMPARE(zendrel::callLineSuffix(inCall, people), suffix);
    }

    void callLineFollowsTheRoom() {
        CallWorld w;
        // The room starts with a presence count of 2 and no live count, so the first text has to
        // fall back on presence.
        w.state().adHocRooms = {AdHocRoom{adHoc, {}, 2, std::nullopt}};
        CallLine line(w.state(), adHoc, QStringLiteral("Brisko"), QStringLiteral("ranked?"));
        line.show();
        w.drain();
        QCOMPARE(line.objectName(), QStringLiteral("call-line-") + adHoc);
        QCOMPARE(line.text(), QStringLiteral("Brisko started a call — 2 people in call · ranked?"));
        // A live count wins over the presence count.
        w.state().adHocRooms[0].liveCount = 0;
        // Writing a state field announces nothing by itself, so each direct change in these tests
        // is followed by a notification before a widget is read.
        w.notify();
        QCOMPARE(line.text(), QStringLiteral("Brisko started a call · ranked?"));
        w.startCall(adHoc, CallWorld::crew());
        QCOMPARE(line.text(),
                 QStringLiteral("Brisko started a call — you're in this call · ranked?"));
    }

    void ongoingBannerOffersOtherLiveCalls() {
        CallWorld w;
        const DmNarrow dm({brisko});
        // Two invites are in the conversation, and the later one points to the lounge. The banner
        // must therefore choose by who is in the room, not by the newest message.
        w.state().messages.insert(dm.key(), {invite(301, adHoc), invite(302, lounge)});
        // Empties the lounge, so that the ad hoc room with its one person is the only call left to
        // offer.
        roomOf(w.state(), lounge)->presenceCount = 0;
        w.state().adHocRooms = {AdHocRoom{adHoc, {}, 1, std::nullopt}};
        await(HomeScreen::openChat(w.home()->panel(), dm));
        w.drain();
        auto* banner = w.shown<OngoingCallBanner>(QStringLiteral("ongoing-call"));
        QVERIFY(banner);
        QVERIFY(!_folded(banner));
        QCOMPARE(banner->room(), adHoc);
        QCOMPARE(banner->findChild<QLabel*>(QStringLiteral("ongoing-call-text"))->text(),
                 QStringLiteral("Ongoing call — 1 person"));
        QVERIFY(w.shown(QStringLiteral("call-line-") + adHoc));
        // My own call is never offered.
        w.startCall(adHoc, CallWorld::crew());
        // The banner folds to height 0 instead of being destroyed, so the pointer taken above
        // stays usable through all the later steps.
        QVERIFY(_folded(banner));
        QCOMPARE(banner->height(), 0);
        // Only my own call is dropped; the ad hoc room is still listed, so the banner has to come
        // back by itself.
        w.state().call.reset();
        w.notify();
        QVERIFY(!_folded(banner));
        // The room empties: nothing to offer.
        w.state().adHocRooms.clear();
        w.notify();
        QVERIFY(_folded(banner));
    }

    // ---- the call panel

    void panelStates() {
        CallWorld w(1100, 720);
        w.startCall(lounge, CallWorld::crew());
        auto* panel = w.shown<CallPanel>(QStringLiteral("call-panel"));
        QVERIFY(panel);
        QVERIFY(panel->withChat());
        // Lists which of the seven parts are showing, in the fixed order of the names below and
        // not in layout order. Comparing the whole list also catches a part that shows when it
        // should not.
        const auto keys = [&] {
            QStringList out;
            for (const char* k : {"call-invite", "panel-chat", "panel-minimise", "panel-expand",
                                  "call-stage", "call-controls", "call-edge"}) {
                if (w.shown(QLatin1String(k))) out << QLatin1String(k);
            }
            return out;
        };
        QCOMPARE(keys(), QStringList({"call-invite", "panel-chat", "panel-minimise", "call-stage",
                                      "call-controls", "call-edge"}));
        QCOMPARE(w.shown(QStringLiteral("panel-chat"))->toolTip(), QStringLiteral("Hide chat"));

        // Minimising leaves only the heading row, 44 pixels high, and swaps the minimise button
        // for the expand button. The chat button goes too, so the chat cannot be hidden from the
        // minimised state.
        w.click(QStringLiteral("panel-minimise"));
        QVERIFY(w.state().callPanelMinimised);
        QCOMPARE(keys(), QStringList({"call-invite", "panel-expand"}));
        QCOMPARE(panel->height(), 44);

        w.click(QStringLiteral("panel-expand"));
        QVERIFY(!w.state().callPanelMinimised);
        QCOMPARE(keys(), QStringList({"call-invite", "panel-chat", "panel-minimise", "call-stage",
                                      "call-controls", "call-edge"}));

        // Hiding the chat: no minimise, no edge; the panel fills the column.
        w.click(QStringLiteral("panel-chat"));
        QVERIFY(w.state().callChatHidden);
        QCOMPARE(keys(), QStringList({"call-invite", "panel-chat", "call-stage", "call-controls"}));
        QCOMPARE(w.shown(QStringLiteral("panel-chat"))->toolTip(), QStringLiteral("Show chat"));
        // With the chat hidden the panel must take the full height of its parent, so the edge
        // would have nothing to resize against.
        QCOMPARE(panel->height(), panel->parentWidget()->height());
        // The same button brings the chat back. It has to stay visible while the chat is hidden,
        // or there would be no way back from the panel.
        w.click(QStringLiteral("panel-chat"));
        QVERIFY(!w.state().callChatHidden);

        // A double click on the edge hides the chat.
        QWidget* edge = w.shown(QStringLiteral("call-edge"));
        QTest::mouseDClick(edge, Qt::LeftButton, {}, edge->rect().center());
        w.drain();
        QVERIFY(w.state().callChatHidden);
    }

    void panelWithoutAConversation() {
        CallWorld w(1100, 720);
        w.startCall(lounge, CallWorld::crew());
        // The call's own place: no conversation under it.
        w.state().callPanelHome = QString();
        w.state().closeNarrow();
        w.drain();
        auto* panel = w.shown<CallPanel>(QStringLiteral("call-panel"));
        QVERIFY(panel);
        QVERIFY(!panel->withChat());
        // Flags left over from a conversation count for nothing here.
        w.state().callPanelMinimised = true;
        w.notify();
        QVERIFY(w.shown(QStringLiteral("call-stage")));
        for (const char* k : {"panel-chat", "panel-minimise", "panel-expand", "call-edge"})
            QVERIFY2(!w.shown(QLatin1String(k)), k);
    }

    void edgeDragsResizeThePanel() {
        CallWorld w(1100, 720);
        w.startCall(lounge, CallWorld::crew());
        auto* panel = w.shown<CallPanel>(QStringLiteral("call-panel"));
        const int before = panel->height();
        QWidget* edge = w.shown(QStringLiteral("call-edge"));
        const QPoint at = edge->rect().center();
        QTest::mousePress(edge, Qt::LeftButton, {}, at);
        // The move is built by hand so that it carries the held left button: `Qt::NoButton` says
        // that no button changed, and `Qt::LeftButton` that one is down. Local and global
        // positions both move by 40 pixels, so the drag reads the same from either.
        QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(0, 40)),
                         QPointF(edge->mapToGlobal(at + QPoint(0, 40))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        // `sendEvent` delivers at once and does not take ownership, which is why the event may
        // live on the stack.
        QCoreApplication::sendEvent(edge, &move);
        w.drain();
        // The drag has two stages. While the button is down the panel follows the pointer, 40
        // pixels down making it 40 pixels taller, but the state holds no height yet. Only the
        // release stores it.
        QCOMPARE(panel->height(), before + 40);
        QVERIFY(!w.state().callPanelHeight);
        QTest::mouseRelease(edge, Qt::LeftButton, {}, at + QPoint(0, 40));
        w.drain();
        QVERIFY(w.state().callPanelHeight);
        // The stored height is rounded before the comparison because the widget's height is a
        // whole number of pixels.
        QCOMPARE(qRound(*w.state().callPanelHeight), before + 40);
    }

    void headingCountsMeAndTheConnectingPhase() {
        CallWorld w(1100, 720);
        // Ada is the only person in the call and is marked as the local one. The last argument
        // starts the call in its connecting phase.
        FakeVoiceEngine& engine = w.startCall(
            lounge, {person(QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace"), true)},
            true);
        auto* heading = w.shown<_CallHeading>(QStringLiteral("call-heading"));
        QVERIFY(heading);
        // While connecting, the phase text takes the place of the count, although one person is
        // already listed.
        QCOMPARE(heading->headCount(), QStringLiteral("Connecting…"));
        QCOMPARE(heading->title(), QStringLiteral("Lounge"));
        w.state().call->connecting = false;
        w.notify();
        // The count includes me: alone in the room it reads 1, and Mira's arrival below makes it
        // 2. Here the label's own text is read, which shows that the update reached the screen and
        // not just the accessor.
        QCOMPARE(heading->findChild<QLabel*>(QStringLiteral("call-head-count"))->text(),
                 QStringLiteral("1 in the call"));
        engine.peers.insert(person(QStringLiteral("zulip-3"), QStringLiteral("Mira Chen")));
        w.notify();
        QCOMPARE(heading->headCount(), QStringLiteral("2 in the call"));
    }

    void serverMutedBanner() {
        CallWorld w(1100, 720);
        w.startCall(lounge, CallWorld::crew());
        // The banner is there from the start of the call and merely folded, so the same pointer
        // can be checked before and after the server mutes me.
        auto* banner = w.shown<_ServerMutedBanner>(QStringLiteral("call-server-muted"));
        QVERIFY(banner);
        QVERIFY(_folded(banner));
        w.state().serverMuted = true;
        w.notify();
        QVERIFY(!_folded(banner));
        QVERIFY(banner->height() > 0);
    }

    // ---- the call controls

    void controlsDependOnTheDesktopLayer_data() {
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("plain") << false << false
                               << QStringList{"call-mic", "call-deafen", "call-camera",
                                              "call-leave"};
        // Without the desktop layer there are no device menus and no share button, but a live
        // camera adds the flip button.
        QTest::newRow("plain, camera live")
            << false << true
            << QStringList{"call-mic", "call-deafen", "call-camera", "call-flip", "call-leave"};
        // The desktop layer adds a device menu after each of the microphone and deafen buttons,
        // and a share button. The flip button stays away even with the camera live.
        QTest::newRow("desktop, camera live")
            << true << true << QStringList{"call-mic",    "call-audioinput-devices",
                                           "call-deafen", "call-audiooutput-devices",
                                           "call-camera", "call-share",
                                           "call-leave"};
    }
    void controlsDependOnTheDesktopLayer() {
        QFETCH(bool, desktop);
        QFETCH(bool, camera);
        QFETCH(QStringList, keys);
        CallWorld w(1100, 720, desktop);
        FakeVoiceEngine& engine = w.startCall(lounge, CallWorld::crew());
        if (camera) {
            await(engine.setCamera(true), w.f.clock);
            // The camera was switched on in the engine directly and not through the button, so the
            // controls have to be told to read it again.
            w.notify();
        }
        auto* controls = w.shown<CallControls>(QStringLiteral("call-controls"));
        QVERIFY(controls);
        // Comparing lists checks the order of the buttons as well as their presence.
        QCOMPARE(controls->shownKeys(), keys);
        auto* cam = w.shown<_CallButton>(QStringLiteral("call-camera"));
        QCOMPARE(cam->toolTip(),
                 camera ? QStringLiteral("Turn camera off") : QStringLiteral("Turn camera on"));
        QCOMPARE(cam->look(), camera ? _CallButton::Look::normal : _CallButton::Look::off);
        QCOMPARE(w.shown<_CallButton>(QStringLiteral("call-leave"))->look(),
                 _CallButton::Look::danger);
    }

    // Share and the camera have no call to act in while it connects: drawn
    // dim and not pressable. The others keep the member's wish (mute, deafen,
    // a device) for the call, or leave it.
    void shareWaitsForTheConnection() {
        CallWorld w(1100, 720, true);
        w.startCall(lounge, CallWorld::crew(), true);
        const QStringList waiting{"call-share", "call-camera"};
        auto* controls = w.shown<CallControls>(QStringLiteral("call-controls"));
        QVERIFY(controls);
        // The inequality says that exactly one of the two holds: a button is enabled, or it is in
        // the waiting list. For `call-mic` that is true against false, for `call-share` false
        // against true.
        for (const QString& key : controls->shownKeys())
            QVERIFY2(w.shown<_CallButton>(key)->isEnabled() != waiting.contains(key),
                     qPrintable(key));
        // The voice bar has its own share button, which must follow the same rule as the one in
        // the call controls.
        auto* barShare = w.shown<IconButton>(QStringLiteral("bar-share"));
        QVERIFY(barShare);
        QVERIFY(!barShare->isEnabled());
        QCOMPARE(barShare->color(), QColor::fromRgba(palette::dim));
        w.state().call->connecting = false;
        w.notify();
        // The keys are read again after the change, and now no exception is left: every button
        // shown must be pressable.
        for (const QString& key : controls->shownKeys())
            QVERIFY2(w.shown<_CallButton>(key)->isEnabled(), qPrintable(key));
        QVERIFY(barShare->isEnabled());
    }

    void cameraThatDoesNotStartIsToasted() {
        CallWorld w(1100, 720);
        FakeVoiceEngine& engine = w.startCall(lounge, CallWorld::crew());
        engine.cameraWorks = false;
        w.click(QStringLiteral("call-camera"));
        // The click only starts the attempt, and the failure comes back later, so the test waits
        // for the toast before it looks at the button. The look must still be "off", or the button
        // would claim a camera that is not running.
        QVERIFY(waitFor([&] { return !toastOf(w).isEmpty(); }, w.f.clock));
        QCOMPARE(w.shown<_CallButton>(QStringLiteral("call-camera"))->look(),
                 _CallButton::Look::off);
    }

    // ---- the device menu

    void deviceMenuRemembersTheChoice() {
        CallWorld w(1100, 720, true);
        // "Automatic" is the sound server's default, whatever the communications setting.
        w.desktop->useCommsDevice = true;
        w.desktop->systemDevices = systemDevices();
        FakeVoiceEngine& engine = w.startCall(lounge, CallWorld::crew());
        // The list must be in the engine before the click, since opening the menu is what asks for
        // the devices.
        engine.options = devices();
        w.click(QStringLiteral("call-audiooutput-devices"));
        // The menu appears only after the device list has arrived, so its settings entry serves as
        // the sign that the entries can be read.
        QVERIFY(waitFor([&] { return w.shown(QStringLiteral("device-menu-audiooutput-settings")); },
                        w.f.clock));
        auto* automatic = w.shown<QAbstractButton>(QStringLiteral("device-menu-audiooutput-auto"));
        // Nothing has been chosen yet, and having no stored choice is what counts as automatic.
        QVERIFY(automatic->isChecked());
        // The name comes from the desktop's answer about the system default. The engine's own
        // entry says no more than "Default".
        QCOMPARE(automatic->text(), QStringLiteral("Automatic: Monitor speakers"));
        auto* headset = w.shown<QAbstractButton>(QStringLiteral("device-menu-audiooutput-out-1"));
        QCOMPARE(headset->text(), QStringLiteral("USB Headset"));
        QVERIFY(!headset->isChecked());
        QCOMPARE(w.shown<QAbstractButton>(QStringLiteral("device-menu-audiooutput-out-2"))->text(),
                 QStringLiteral("Monitor speakers"));
        // The system's pseudo-devices are left out, and so are other kinds.
        QVERIFY(!w.shown(QStringLiteral("device-menu-audiooutput-default")));
        QVERIFY(!w.shown(QStringLiteral("device-menu-audiooutput-communications")));
        QVERIFY(!w.shown(QStringLiteral("device-menu-audiooutput-in-1")));

        w.click(QStringLiteral("device-menu-audiooutput-out-1"));
        QVERIFY(waitFor([&] { return w.state().chosenDevices.value("audiooutput") == "out-1"; },
                        w.f.clock));
        // The engine's log entry holds the kind, the id and the label, so this shows that the
        // running call was switched as well as the choice stored.
        QVERIFY(engine.calls.contains(QStringLiteral("use audiooutput out-1 [USB Headset]")));
        w.drain();
        QVERIFY(!w.shown(QStringLiteral("device-menu-audiooutput-auto")));
        // A switch that works stays silent. Checking this now also ensures that the toast awaited
        // at the end belongs to the later, refused change.
        QCOMPARE(toastOf(w), QString());

        w.click(QStringLiteral("call-audiooutput-devices"));
        QVERIFY(waitFor([&] { return w.shown(QStringLiteral("device-menu-audiooutput-auto")); },
                        w.f.clock));
        QVERIFY(
            !w.shown<QAbstractButton>(QStringLiteral("device-menu-audiooutput-auto"))->isChecked());
        QVERIFY(
            w.shown<QAbstractButton>(QStringLiteral("device-menu-audiooutput-out-1"))->isChecked());
        // Back to automatic; the call cannot follow, so it says so.
        engine.useAnswer = false;
        w.click(QStringLiteral("device-menu-audiooutput-auto"));
        // Automatic is stored by removing the entry for this kind, not by saving an id such as
        // `default`. The removal goes through even though the call refuses the change, which is
        // why the toast begins with "Saved."
        QVERIFY(
            waitFor([&] { return !w.state().chosenDevices.contains("audiooutput"); }, w.f.clock));
        QVERIFY(waitFor(
            [&] {
                return toastOf(w) == QLatin1String(
                                         "Saved. Your call keeps its current device: "
                                         "leave and rejoin to use this one.");
            },
            w.f.clock));
    }

    void deviceMenuSettingsEntry() {
        const QString value = deviceMenuSettingsValue();
        // Nine is the leading NUL plus the eight letters of "settings". QString keeps its length
        // apart from its content, so the NUL counts as an ordinary character and does not end the
        // text.
        QCOMPARE(value.size(), 9);
        QCOMPARE(value.at(0), QChar(u'\0'));
        QVERIFY(value.endsWith(QStringLiteral("settings")));
        // No device id can be it, not even one that reads "settings" as a C string would.
        QVERIFY(value != QStringLiteral("settings"));
        // Code that read the value as a C string would stop at the NUL and see nothing, so this
        // guards against the length being lost on the way.
        QVERIFY(!value.isEmpty());

        CallWorld w(1100, 720, true);
        FakeVoiceEngine& engine = w.startCall(lounge, CallWorld::crew());
        engine.options = devices();
        w.click(QStringLiteral("call-audioinput-devices"));
        QVERIFY(waitFor([&] { return w.shown(QStringLiteral("device-menu-audioinput-settings")); },
                        w.f.clock));
        w.click(QStringLiteral("device-menu-audioinput-settings"));
        QVERIFY(waitFor([&] { return w.shown(QStringLiteral("devices-page")); }, w.f.clock));
        // The settings entry sits among the devices but is an action. Picking it must open the
        // page without being saved as the chosen microphone.
        QVERIFY(!w.state().chosenDevices.contains("audioinput"));
    }

    void deviceListFailureIsToasted() {
        CallWorld w(1100, 720, true);
        FakeVoiceEngine& engine = w.startCall(lounge, CallWorld::crew());
        engine.failDevices = QStringLiteral("media layer gone");
        w.click(QStringLiteral("call-audioinput-devices"));
        QVERIFY(waitFor([&] { return toastOf(w).startsWith("Couldn't list the devices: "); },
                        w.f.clock));
        // The menu must not open with an empty or partial list when the devices cannot be read;
        // the toast is the only result.
        QVERIFY(!w.shown(QStringLiteral("device-menu-audioinput-auto")));
    }

    // ---- the call screen

    void callScreenClosesAfterTheCallEnds() {
        CallWorld w(600, 800);
        w.startCall(adHoc, CallWorld::crew());
        w.state().callGroup = QList<qint64>{brisko, mira};
        // The task stays unfinished for as long as the page is open, so holding it lets the test
        // see when the screen has really gone.
        auto task = openCallScreen(w.home());
        w.drain();
        auto* screen = w.shown<VoiceCallScreen>(QStringLiteral("call-screen"));
        QVERIFY(screen);
        QVERIFY(PageNavigator::isCurrent(screen));
        QVERIFY(w.shown(QStringLiteral("call-stage")));
        QVERIFY(w.shown(QStringLiteral("call-controls")));
        QVERIFY(w.shown(QStringLiteral("call-chat")));
        QVERIFY(w.shown(QStringLiteral("call-invite")));
        QCOMPARE(w.shown<_CallHeading>(QStringLiteral("call-heading"))->title(),
                 QStringLiteral("Call with Brisko, Mira Chen"));

        // The call ends: one frame of "The call ended.", then the route goes.
        w.state().call.reset();
        // The change is announced and the screen rebuilt by hand to stop at the single frame
        // between the end of the call and the closing of the page. A drain at this point would run
        // on past that frame.
        Q_EMIT w.state().changed();
        screen->rebuildNow();
        QVERIFY(screen->findChild<QLabel*>(QStringLiteral("call-ended")));
        QVERIFY(PageNavigator::isCurrent(screen));
        QVERIFY(!task.isReady());
        // The drain lets the pending close happen. After it `screen` must not be used again, since
        // its page has been left.
        w.drain();
        QVERIFY(task.isReady());
        QVERIFY(!w.shown(QStringLiteral("call-screen")));
    }

    // The call's chat is a direct conversation: the home switches to them.
    void theCallsChatOpensTheDirectConversation() {
        CallWorld w(600, 800);
        w.startCall(adHoc, CallWorld::crew());
        w.state().callGroup = QList<qint64>{brisko, mira};
        // Moves the home away from direct messages first. Without this, the check of `showingDms`
        // at the end could pass although the button had done nothing.
        w.state().selectServer(QStringLiteral("zendrel-gaming-network"));
        QVERIFY(!w.state().showingDms);
        openCallScreen(w.home());
        w.drain();
        w.click(QStringLiteral("call-chat"));
        w.drain();
        QCOMPARE(w.state().narrow, std::optional<Narrow>(DmNarrow({brisko, mira})));
        QVERIFY(w.state().showingDms);
    }

    void callScreenWithoutGroupHasNoChat() {
        CallWorld w(600, 800);
        w.startCall(lounge, CallWorld::crew());
        auto task = openCallScreen(w.home());
        w.drain();
        QVERIFY(w.shown(QStringLiteral("call-screen")));
        // The lounge call has no group, so there is no direct conversation for a chat button to
        // open. Inviting does not depend on a group and stays.
        QVERIFY(!w.shown(QStringLiteral("call-chat")));
        QVERIFY(w.shown(QStringLiteral("call-invite")));
        w.click(QStringLiteral("call-leave"));
        // Leaving ends the call, and with it the page, so the task finishes without any separate
        // step to close the screen.
        QVERIFY(waitFor([&] { return task.isReady(); }, w.f.clock));
    }

    // Another room joined from a direct call is shown as its own call: the
    // direct call's conversation, chat, title and people stay with the call left.
    void anotherRoomJoinedFromADirectCall_data() {
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("title");
        QTest::newRow("wide, a voice room") << true << lounge << "Lounge";
        QTest::newRow("wide, a call link") << true << "call-0000cafe"
                                           << "Call";
        QTest::newRow("narrow, a voice room") << false << lounge << "Lounge";
        QTest::newRow("narrow, a call link") << false << "call-0000cafe"
                                             << "Call";
    }
    void anotherRoomJoinedFromADirectCall() {
        QFETCH(bool, wide);
        QFETCH(QString, room);
        QFETCH(QString, title);
        CallWorld w(wide ? 1100 : 600, wide ? 720 : 800);
        // Declared after the world, so it is destroyed before it, while the world it was given
        // still exists.
        Joining joining(w);
        const DmNarrow old({brisko, mira});
        w.state().messages.insert(old.key(), {});
        // In the narrow layout the task waits on the call's page.
        const auto joined = [&](const QString& id) {
            return waitFor(
                [&] {
                    w.drain();
                    // The room is compared too, because during the second join the first call may
                    // still be up and connected, and would otherwise end the wait too early.
                    return w.state().call && w.state().call->room == id &&
                           !w.state().call->connecting;
                },
                w.f.clock);
        };
        auto first = joinAndOpen(w.home(), w.state(), adHoc);
        QVERIFY(joined(adHoc));
        // The group is set only once the first call is up, which makes that call a direct one. The
        // second join is then expected to clear it.
        w.state().callGroup = old.userIds();
        auto opened = openCallScreen(w.home());
        QVERIFY(waitFor(
            [&] {
                // The two layouts show the direct call differently: the wide one opens the
                // conversation beside the panel, while the narrow one shows a chat button on the
                // call's page.
                w.drain();
                return wide ? w.state().narrow == std::optional<Narrow>(old)
                            : w.shown(QStringLiteral("call-chat")) != nullptr;
            },
            w.f.clock));
        // Proves that the old title was in force before the switch, so that the new title below is
        // a real change.
        QCOMPARE(_callTitle(w.state(), adHoc), QStringLiteral("Call with Brisko, Mira Chen"));

        auto second = joinAndOpen(w.home(), w.state(), room);
        QVERIFY(joined(room));
        // Only the wide layout's task can be awaited here; in the narrow one it would not finish
        // while the call's page is open.
        if (wide) QVERIFY(waitFor([&] { return second.isReady(); }, w.f.clock));
        w.drain();

        QCOMPARE(w.state().call->room, room);
        QVERIFY(!w.state().callGroup);
        QCOMPARE(_callTitle(w.state(), room), title);
        const std::optional<InvitePlan> plan = invitePlan(w.state());
        QVERIFY(plan);
        // An invite plan must still exist for the new call, but nobody from the old direct call
        // may be carried over into its group.
        QVERIFY(!plan->group.contains(brisko) && !plan->group.contains(mira));
        if (wide) {
            // The new call's panel, not over the old direct conversation.
            QVERIFY(!w.state().narrow);
            QVERIFY(w.state().callPanelVisible());
        } else {
            QVERIFY(!w.shown(QStringLiteral("call-chat")));
            auto* heading = w.shown<_CallHeading>(QStringLiteral("call-heading"));
            QVERIFY(heading);
            QCOMPARE(heading->title(), title);
        }
    }

    // ---- the voice bar

    void voiceBarLayouts_data() {
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("buttons");
        // The same group of two gives different names: the desktop layout spells the people out,
        // and the plain one keeps to "Call".
        QTest::newRow("desktop") << true << QStringLiteral("Call with Brisko, Mira Chen")
                                 << QStringList{"bar-mic", "bar-deafen", "bar-share", "bar-leave"};
        QTest::newRow("plain") << false << QStringLiteral("Call")
                               << QStringList{"bar-mic", "bar-deafen", "bar-leave"};
    }
    void voiceBarLayouts() {
        QFETCH(bool, desktop);
        QFETCH(QString, name);
        QFETCH(QStringList, buttons);
        CallWorld w(1100, 720, desktop);
        auto* bar = w.shown<VoiceBar>(QStringLiteral("voice-bar-strip"));
        QVERIFY(bar);
        // The bar exists before any call and is folded away, so one pointer serves for the whole
        // test.
        QVERIFY(_folded(bar));
        // The group is set before the call starts, so the name is already right when the bar first
        // unfolds in the connecting phase.
        w.state().callGroup = QList<qint64>{brisko, mira};
        w.startCall(adHoc, CallWorld::crew(), true);
        QVERIFY(!_folded(bar));
        QCOMPARE(bar->desktopLayout(), desktop);
        QCOMPARE(bar->status(), QStringLiteral("Connecting…"));
        QCOMPARE(bar->callName(), name);
        QStringList shown;
        for (const char* k : {"bar-mic", "bar-deafen", "bar-share", "bar-leave"}) {
            if (w.shown(QLatin1String(k))) shown << QLatin1String(k);
        }
        QCOMPARE(shown, buttons);
        w.state().call->connecting = false;
        w.notify();
        QCOMPARE(bar->status(), QStringLiteral("Voice Connected"));
        // Joined and not muted: the microphone is meant to be open.
        QCOMPARE(w.shown(QStringLiteral("bar-mic"))->toolTip(), QStringLiteral("Mute"));
        w.state().call->selfMuted = true;
        w.notify();
        QCOMPARE(w.shown(QStringLiteral("bar-mic"))->toolTip(), QStringLiteral("Unmute"));
        w.state().call.reset();
        w.notify();
        QVERIFY(_folded(bar));
        QCOMPARE(bar->height(), 0);
    }

    // A name of the call's group that arrives after the call began shows in
    // the bar and the heading at once, not "Someone" until the call changes.
    void lateNameReachesTheCallTitle() {
        CallWorld w(1100, 720, true);
        // Id 99 is in the group but not among the loaded users, so both titles begin with
        // "Someone".
        w.state().callGroup = QList<qint64>{brisko, 99};
        w.startCall(adHoc, CallWorld::crew());
        auto* bar = w.shown<VoiceBar>(QStringLiteral("voice-bar-strip"));
        auto* heading = w.shown<_CallHeading>(QStringLiteral("call-heading"));
        QVERIFY(bar && heading);
        auto* title = heading->findChild<QLabel*>(QStringLiteral("call-title"));
        QCOMPARE(bar->callName(), QStringLiteral("Call with Brisko, Someone"));
        QCOMPARE(title->toolTip(), QStringLiteral("Call with Brisko, Someone"));
        w.state().snapshot->users.insert(99, UserInfo{99, QStringLiteral("Nell"), std::nullopt,
                                                      QStringLiteral("nell@zendrel.test"), false});
        // Only a change of people is announced. A widget that refreshes its title on call changes
        // alone would keep "Someone", and a full notification would hide that mistake.
        Q_EMIT w.state().changed(aspect::people);
        w.drain();
        QCOMPARE(bar->callName(), QStringLiteral("Call with Brisko, Nell"));
        QCOMPARE(title->toolTip(), QStringLiteral("Call with Brisko, Nell"));
    }

    void voiceBarOpensTheCall() {
        CallWorld w(600, 800);
        w.startCall(lounge, CallWorld::crew());
        // In this narrow window a server is opened first, so that the voice bar is on screen to be
        // pressed. The press must then lead to the call screen.
        await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
        w.drain();
        w.click(QStringLiteral("voice-bar"));
        QVERIFY(w.shown(QStringLiteral("call-screen")));
    }

    // ---- the screenshot tour

    void tour() {
        {
            CallWorld w(1100, 720, true);
            w.startCall(lounge, CallWorld::crew());
            w.engine->speakingNow = {QStringLiteral("zulip-3")};
            w.notify();
            QVERIFY(w.save(QStringLiteral("call-panel")));
            w.state().setCallPanelMinimised(true);
            w.drain();
            QVERIFY(w.save(QStringLiteral("call-panel-minimised")));
        }
        {
            CallWorld w(1100, 720, true);
            // The list is a copy, so the changes below touch this picture alone. The crew must
            // have at least four people, since index 3 is written to.
            QList<CallPeer> people = CallWorld::crew();
            people[1].screen = true;
            people[3].camera = true;
            w.startCall(lounge, people);
            w.state().callPanelHome = QString();
            w.state().closeNarrow();
            w.state().serverMuted = true;
            w.notify();
            QVERIFY(w.save(QStringLiteral("call-panel-full")));
        }
        {
            CallWorld w(420, 820);
            // Three people besides me, the largest group whose names the call title still gives in
            // full.
            w.state().callGroup = QList<qint64>{brisko, mira, tomas};
            QList<CallPeer> people = CallWorld::crew();
            people[0].camera = true;
            FakeVoiceEngine& engine = w.startCall(adHoc, people);
            await(engine.setCamera(true), w.f.clock);
            auto task = openCallScreen(w.home());
            w.drain();
            QVERIFY(w.save(QStringLiteral("call-screen")));
            w.state().call.reset();
        }
        {
            // Push-to-talk with the key up: not muted, not heard.
            CallWorld w(1100, 720, true);
            FakeVoiceEngine& engine = w.startCall(lounge, CallWorld::crew());
            // The microphone is closed in the engine while `selfMuted` is left alone, which is
            // what sets a released talk key apart from a mute.
            await(engine.setMic(false), w.f.clock);
            w.state().pushToTalk = true;
            w.notify();
            QVERIFY(w.save(QStringLiteral("call-panel-push-to-talk")));
            // The microphone refused to start: shown apart from Mute, a press tries again.
            w.state().call->micFailed = true;
            w.notify();
            QVERIFY(w.save(QStringLiteral("call-panel-mic-failed")));
        }
        {
            CallWorld w(420, 820);
            // Kept in the connecting phase, because the picture is of the bar before the call is
            // up.
            w.startCall(lounge, CallWorld::crew(), true);
            await(HomeScreen::openServer(w.home(), QStringLiteral("zendrel-gaming-network")));
            w.drain();
            QVERIFY(w.save(QStringLiteral("voice-bar-connecting")));
        }
    }
};

ZENDREL_TEST_MAIN(TestCallScreens)

}  // namespace test_call_screens

#include "test_call_screens.moc"
