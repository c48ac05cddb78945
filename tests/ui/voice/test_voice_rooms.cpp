// Voice channel tiles with their people, the volume curve, the person sheet,
// the room menu and the edit sheet, over the real state against the loopback
// services.

#include "data/text_util.h"
#include "support/await.h"
#include "support/test_main.h"
#include "ui/call_world.h"
#include "ui/kit/toast_host.h"
#include "ui/settings/settings_screen.h"
#include "ui/sheet_world.h"
#include "ui/voice/voice_rooms.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cmath>

namespace test_voice_rooms {

using namespace zendrel;
using namespace zendrel::test;

namespace {

const QString network = QStringLiteral("zendrel-gaming-network");
const QString lounge = QStringLiteral("zendrel-gaming-network-lounge");

VoiceParticipant participant(qint64 id, const QString& name, bool serverMuted = false) {
    VoiceParticipant p;
    p.userId = id;
    p.name = name;
    p.serverMuted = serverMuted;
    return p;
}

VoiceRoom room(const QString& slug, const QString& server, qint64 limit = 0,
               QList<VoiceParticipant> people = {}) {
    VoiceRoom r;
    r.room = slug;
    r.title = slug;
    r.serverSlug = server;
    r.userLimit = limit;
    r.participants = std::move(people);
    return r;
}

// The network's lounge in the seeded state, changed by edit.
void editLounge(HomeWorld& w, const std::function<void(VoiceRoom&)>& edit) {
    for (VoiceRoom& r : w.state().voiceRooms) {
        if (r.room == lounge) edit(r);
    }
    w.notify();
}

QStringList keysOf(const QList<MenuAction>& entries) {
    QStringList out;
    for (const MenuAction& e : entries) out << e.key;
    return out;
}

QStringList shownButtons(QWidget* sheet) {
    QStringList out;
    for (auto* b : sheet->findChildren<QPushButton*>()) {
        if (b->isVisibleTo(sheet)) out << b->objectName();
    }
    return out;
}

}  // namespace

class TestVoiceRooms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    // ---- Volume ----

    void sliderToVolume_data() {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << 0.0 << 0.0 << "0%";
        QTest::newRow("below 0.001") << 0.0009 << 0.0 << "0%";
        QTest::newRow("0.001") << 0.001 << 0.01 << "0.01%";
        QTest::newRow("0.5") << 0.5 << 4.6228 << "4.6%";
        QTest::newRow("0.7") << 0.7 << 54.07 << "54%";
        QTest::newRow("0.75") << 0.75 << 100.0 << "100%";
        QTest::newRow("0.875") << 0.875 << 150.0 << "150%";
        QTest::newRow("1") << 1.0 << 200.0 << "200%";
        QTest::newRow("beyond 1") << 1.2 << 200.0 << "200%";
    }
    void sliderToVolume() {
        QFETCH(double, position);
        QFETCH(double, volume);
        QFETCH(QString, label);
        const double v = zendrel::sliderToVolume(position);
        QVERIFY2(std::abs(v - volume) <= std::max(0.0001, volume * 0.001),
                 qPrintable(QString::number(v, 'g', 10)));
        QCOMPARE(zendrel::volumeLabel(v), label);
    }

    void volumeToSlider_data() {
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("position");
        QTest::newRow("negative") << -5.0 << 0.0;
        QTest::newRow("0") << 0.0 << 0.0;
        QTest::newRow("0.005 stops at the bottom of the curve") << 0.005 << 0.001;
        QTest::newRow("0.01") << 0.01 << 0.001;
        QTest::newRow("54.07") << 54.07 << 0.7;
        QTest::newRow("100") << 100.0 << 0.75;
        QTest::newRow("150") << 150.0 << 0.875;
        QTest::newRow("200") << 200.0 << 1.0;
        QTest::newRow("above 200") << 350.0 << 1.0;
    }
    void volumeToSlider() {
        QFETCH(double, volume);
        QFETCH(double, position);
        QVERIFY2(std::abs(zendrel::volumeToSlider(volume) - position) < 0.0001,
                 qPrintable(QString::number(zendrel::volumeToSlider(volume), 'g', 10)));
        // Each position the slider can stand at comes back where it was.
        if (position > 0) {
            QVERIFY(std::abs(zendrel::volumeToSlider(zendrel::sliderToVolume(position)) -
                             position) < 1e-9);
        }
    }

    void volumeLabel_data() {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("label");
        QTest::newRow("negative") << -1.0 << "0%";
        QTest::newRow("half") << 0.5 << "0.50%";
        QTest::newRow("one") << 1.0 << "1.0%";
        QTest::newRow("below ten") << 9.94 << "9.9%";
        QTest::newRow("ten") << 10.0 << "10%";
        QTest::newRow("a half rounds up") << 10.5 << "11%";
        QTest::newRow("below a half") << 149.49 << "149%";
    }
    void volumeLabel() {
        QFETCH(double, volume);
        QFETCH(QString, label);
        QCOMPARE(zendrel::volumeLabel(volume), label);
    }

    // ---- The tile ----

    void theLimitBadge_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("people");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("full");
        QTest::newRow("full") << qint64(5) << 5 << "5/5" << true;
        QTest::newRow("over") << qint64(2) << 3 << "3/2" << true;
        QTest::newRow("room left") << qint64(5) << 3 << "3/5" << false;
        QTest::newRow("no limit") << qint64(0) << 3 << "" << false;
    }
    void theLimitBadge() {
        QFETCH(qint64, limit);
        QFETCH(int, people);
        QFETCH(QString, text);
        QFETCH(bool, full);
        HomeWorld w;
        editLounge(w, [&](VoiceRoom& r) {
            r.userLimit = limit;
            for (int i = 0; i < people; ++i)
                r.participants.append(participant(10 + i, QStringLiteral("P%1").arg(i)));
        });
        const std::optional<VoiceLimitLook> look = voiceLimitLook(*w.state().voiceRoom(lounge));
        auto* badge = w.shown<QLabel>(QStringLiteral("voice-limit-") + lounge);
        if (text.isEmpty()) {
            QVERIFY(!look);
            QVERIFY(!badge);
            return;
        }
        QVERIFY(look);
        QCOMPARE(look->text, text);
        QCOMPARE(look->full, full);
        QVERIFY(badge);
        QCOMPARE(badge->text(), text);
    }

    void peopleOfTheServiceListUnderTheRoom() {
        HomeWorld w;
        editLounge(w, [](VoiceRoom& r) {
            r.participants = {participant(mira, QStringLiteral("Mira Chen")),
                              participant(tomas, QStringLiteral("Tomas Varga"), true)};
        });
        auto* tile = w.shown<VoiceRoomTile>(QStringLiteral("voice-tile-") + lounge);
        QVERIFY(tile);
        QCOMPARE(tile->entries().size(), 2);
        QWidget* miraRow = w.shown(QStringLiteral("voice-person-") + lounge + "-3");
        QWidget* tomasRow = w.shown(QStringLiteral("voice-person-") + lounge + "-4");
        QVERIFY(miraRow && tomasRow);
        QVERIFY(!miraRow->findChild<QLabel*>("voice-server-muted"));
        // Server-muted shows its own mark, never the microphone-off one as well.
        auto* mark = tomasRow->findChild<QLabel*>("voice-server-muted");
        QVERIFY(mark && mark->isVisible());
        QCOMPARE(mark->toolTip(), QStringLiteral("Server muted"));
        QVERIFY(!tomasRow->findChild<QLabel*>("voice-mic-off"));
        QVERIFY(!tile->entries()[0].peer);
        QVERIFY(!tile->entries()[0].speaking);
    }

    void inTheRoomItsPeopleComeFromTheCall() {
        CallWorld w;
        editLounge(w, [](VoiceRoom& r) {
            r.userLimit = 3;
            r.participants = {participant(brisko, QStringLiteral("Brisko")),
                              participant(mira, QStringLiteral("Mira Chen"))};
        });
        QList<CallPeer> people = CallWorld::crew();
        people[0].name = QStringLiteral("zulip-1");  // my own name comes from the snapshot
        people[0].muted = false;
        FakeVoiceEngine& engine = w.startCall(lounge, people);
        engine.speakingNow = {QStringLiteral("zulip-1"), QStringLiteral("zulip-2")};
        w.state().serverMuted = true;
        w.notify();
        auto* tile = w.shown<VoiceRoomTile>(QStringLiteral("voice-tile-") + lounge);
        QVERIFY(tile);
        const QList<VoicePersonEntry> e = tile->entries();
        QCOMPARE(e.size(), 4);
        QCOMPARE(e[0].name, QStringLiteral("Ada Lovelace"));
        QVERIFY(e[0].serverMuted);
        QVERIFY(e[0].speaking);
        QVERIFY(e[0].peer && e[0].peer->isLocal);
        QCOMPARE(e[1].name, QStringLiteral("Mira Chen"));
        QVERIFY(!e[1].serverMuted);
        // Brisko's microphone is off: no ring, whatever the engine says.
        QCOMPARE(e[2].name, QStringLiteral("Brisko"));
        QVERIFY(e[2].muted);
        QVERIFY(!e[2].speaking);
        QVERIFY(w.shown(QStringLiteral("voice-person-") + lounge + "-2")
                    ->findChild<QLabel*>("voice-mic-off"));
        // The badge still counts the service's list.
        QCOMPARE(w.shown<QLabel>(QStringLiteral("voice-limit-") + lounge)->text(),
                 QStringLiteral("2/3"));
        QVERIFY(!w.shown<QLabel>(QStringLiteral("voice-limit-") + lounge)->styleSheet().isEmpty());
    }

    void tappingTheRoomImInOpensTheCall_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1100;
        QTest::newRow("narrow") << 600;
    }
    void tappingTheRoomImInOpensTheCall() {
        QFETCH(int, width);
        CallWorld w(width);
        w.startCall(lounge, CallWorld::crew());
        w.state().hideCallPanel();
        w.drain();
        auto* tile = w.app->findChild<VoiceRoomTile*>(QStringLiteral("voice-tile-") + lounge);
        QVERIFY(tile);
        tile->tap();
        w.drain();
        QVERIFY(w.f.account.requestsTo("POST", QStringLiteral("/api/app/livekit/token")).isEmpty());
        if (width > 840) {
            QVERIFY(w.state().callPanelVisible());
        } else {
            QVERIFY(w.root()->hasRoute(QStringLiteral("call")));
        }
    }

    // Wide, a tap joins and opens the call; narrow it joins only, as "Join Voice" does.
    void tappingAnotherRoomJoinsIt_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("menu");
        QTest::newRow("wide") << 1100 << false;
        QTest::newRow("narrow") << 600 << false;
        QTest::newRow("the menu, wide") << 1100 << true;
    }
    void tappingAnotherRoomJoinsIt() {
        QFETCH(int, width);
        QFETCH(bool, menu);
        CallWorld w(width);
        Joining joining(w);
        auto* tile = w.app->findChild<VoiceRoomTile*>(QStringLiteral("voice-tile-") + lounge);
        QVERIFY(tile);
        if (menu) {
            auto shown = showVoiceRoomMenu(tile, w.state(), AdminFixture::server(network),
                                           *w.state().voiceRoom(lounge));
            w.drain();
            w.topOverlay()->findChild<QPushButton*>(QStringLiteral("vr-join"))->click();
            await(shown, w.f.clock);
        } else {
            tile->tap();
        }
        const bool opened = width > 840 && !menu;
        QVERIFY(waitFor([&] {
            w.drain();
            return w.state().call && !w.state().call->connecting &&
                   w.state().callPanelVisible() == opened;
        }));
        w.drain();
        QCOMPARE(w.state().call->room, lounge);
        QCOMPARE(w.state().callPanelVisible(), opened);
        QVERIFY(!w.root()->hasRoute(QStringLiteral("call")));
        QVERIFY(inVoiceRoom(w.state(), *w.state().voiceRoom(lounge)));
    }

    // ---- The person sheet ----

    void thePersonSheet_data() {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("moderator");
        QTest::addColumn<bool>("serverMuted");
        QTest::addColumn<bool>("volume");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("myself") << "zulip-1" << false << false << false
                                << QStringList{"vp-profile"};
        QTest::newRow("someone else")
            << "zulip-3" << false << false << true << QStringList{"vp-profile"};
        QTest::newRow("as a moderator")
            << "zulip-3" << true << false << true
            << QStringList{"vp-profile", "vp-server-mute", "vp-move-zendrel-gaming-network-squad",
                           "vp-disconnect"};
        QTest::newRow("a server-muted person")
            << "zulip-3" << true << true << true
            << QStringList{"vp-profile", "vp-server-unmute", "vp-move-zendrel-gaming-network-squad",
                           "vp-disconnect"};
    }
    void thePersonSheet() {
        QFETCH(QString, identity);
        QFETCH(bool, moderator);
        QFETCH(bool, serverMuted);
        QFETCH(bool, volume);
        QFETCH(QStringList, buttons);
        CallWorld w;
        // A second room of the network, and one of the other server that is never a target.
        w.state().voiceRooms.append(room(QStringLiteral("zendrel-gaming-network-squad"), network));
        w.state().voiceRooms.append(
            room(QStringLiteral("makers-bench"), QStringLiteral("brisko-industries")));
        if (moderator) {
            ModMe m;
            m.userId = ada;
            m.role = QStringLiteral("moderator");
            m.capabilities.insert(QStringLiteral("voice.manage"));
            w.state().modMe = m;
        }
        w.startCall(lounge, CallWorld::crew());
        const CallPeer peer = *w.engine->peers.find(identity);
        auto sheet = showVoicePersonSheet(w.home(), w.state(), peer.name, peer,
                                          w.state().voiceRoom(lounge), serverMuted, peer.userId);
        w.drain();
        QWidget* top = w.topOverlay();
        QVERIFY(top);
        QVERIFY(top->findChild<QWidget*>(QStringLiteral("voice-sheet-") +
                                         QString::number(*peer.userId)));
        QCOMPARE(shownButtons(top), buttons);
        auto* slider = top->findChild<QSlider*>(QStringLiteral("vp-volume"));
        QCOMPARE(slider->isVisibleTo(top), volume);
        QCOMPARE(top->findChild<Switch*>(QStringLiteral("vp-mute"))->isVisibleTo(top), volume);
        if (volume) {
            QCOMPARE(top->findChild<QLabel*>("vp-volume-label")->text(),
                     QStringLiteral("USER VOLUME  100%"));
            QCOMPARE(slider->value(), 750);
        }
        QTest::keyClick(top, Qt::Key_Escape);
        await(sheet);
    }

    void theSliderAndTheSwitchSetMyVolumeForThem() {
        CallWorld w;
        w.startCall(lounge, CallWorld::crew());
        const CallPeer mira = *w.engine->peers.find(QStringLiteral("zulip-3"));
        auto sheet = showVoicePersonSheet(w.home(), w.state(), mira.name, mira,
                                          w.state().voiceRoom(lounge), false, mira.userId);
        w.drain();
        QWidget* top = w.topOverlay();
        top->findChild<QSlider*>(QStringLiteral("vp-volume"))->setValue(875);
        w.drain();
        QCOMPARE(w.state().volumeOf(mira), 150.0);
        QCOMPARE(top->findChild<QLabel*>("vp-volume-label")->text(),
                 QStringLiteral("USER VOLUME  150%"));
        // A change from elsewhere moves the slider.
        w.state().setPeerVolume(mira, 0.01);
        w.drain();
        QCOMPARE(top->findChild<QSlider*>(QStringLiteral("vp-volume"))->value(), 1);
        auto* mute = top->findChild<Switch*>(QStringLiteral("vp-mute"));
        QVERIFY(!mute->isChecked());
        mute->click();
        w.drain();
        QVERIFY(w.state().mutedForMe(mira));
        QVERIFY(mute->isChecked());
        QTest::keyClick(top, Qt::Key_Escape);
        await(sheet);
    }

    void aVoiceActionClosesTheSheetAndToastsItsOutcome_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("toast");
        QTest::newRow("mute") << "vp-server-mute" << true << "server_mute"
                              << "Mira Chen is server-muted.";
        QTest::newRow("move") << "vp-move-zendrel-gaming-network-squad" << true << "move"
                              << "Moved Mira Chen to zendrel-gaming-network-squad.";
        QTest::newRow("disconnect") << "vp-disconnect" << true << "disconnect"
                                    << "Mira Chen was disconnected.";
        QTest::newRow("refused") << "vp-disconnect" << false << "disconnect"
                                 << "Not allowed";
    }
    void aVoiceActionClosesTheSheetAndToastsItsOutcome() {
        QFETCH(QString, key);
        QFETCH(bool, ok);
        QFETCH(QString, action);
        QFETCH(QString, toast);
        HomeWorld w;
        w.state().voiceRooms.append(room(QStringLiteral("zendrel-gaming-network-squad"), network));
        ModMe m;
        m.userId = ada;
        m.role = QStringLiteral("moderator");
        m.capabilities.insert(QStringLiteral("voice.manage"));
        w.state().modMe = m;
        w.f.account.on(
            "POST", QStringLiteral("/api/app/voice/act"),
            ok ? HttpAnswer::json(QJsonObject{{"ok", true}})
               : HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Not allowed"}}, 403));
        auto sheet = showVoicePersonSheet(w.home(), w.state(), QStringLiteral("Mira Chen"),
                                          std::nullopt, w.state().voiceRoom(lounge), false, mira);
        w.drain();
        QWidget* top = w.topOverlay();
        QVERIFY(!top->findChild<QSlider*>("vp-volume")->isVisibleTo(top));
        top->findChild<QPushButton*>(key)->click();
        QVERIFY(waitFor([&] {
            w.drain();
            return ToastHost::of(w.home())->currentText() == toast;
        }));
        await(sheet);
        QVERIFY(!w.topOverlay());
        const QList<HttpRecord> sent = w.f.account.requestsTo("POST", "/api/app/voice/act");
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = sent[0].json().toObject();
        QCOMPARE(body.value("action").toString(), action);
        QCOMPARE(body.value("user_id").toInteger(), qint64(mira));
        QCOMPARE(body.contains("room"), action == QLatin1String("move"));
    }

    void moveTargetsAreTheOtherRoomsOfTheSameServer() {
        SheetWorld w;
        VoiceRoom a = room("a", network), b = room("b", "makers"), c = room("c", network);
        VoiceRoom loose1 = room("d", {}), loose2 = room("e", {});
        loose1.serverSlug.reset();
        loose2.serverSlug.reset();
        w.state().voiceRooms = {a, b, c, loose1, loose2};
        QList<QString> slugs;
        for (const VoiceRoom& r : voiceMoveTargets(w.state(), a)) slugs << r.room;
        QCOMPARE(slugs, (QList<QString>{"c"}));
        slugs.clear();
        for (const VoiceRoom& r : voiceMoveTargets(w.state(), loose1)) slugs << r.room;
        QCOMPARE(slugs, (QList<QString>{"e"}));
        QVERIFY(voiceMoveTargets(w.state(), std::nullopt).isEmpty());
    }

    // ---- The room menu ----

    void theMenuOffersByCondition_data() {
        QTest::addColumn<bool>("in");
        QTest::addColumn<bool>("manage");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("outside") << false << false << false << QStringList{"vr-join", "vr-copy"};
        QTest::newRow("inside") << true << false << false
                                << QStringList{"vr-open", "vr-status", "vr-copy"};
        QTest::newRow("mine") << false << false << true
                              << QStringList{"vr-join", "vr-status", "vr-copy"};
        QTest::newRow("managed") << false << true << false
                                 << QStringList{"vr-join", "vr-status", "vr-copy", "vr-edit",
                                                "vr-delete"};
        QTest::newRow("managed, inside")
            << true << true << false
            << QStringList{"vr-open", "vr-status", "vr-copy", "vr-edit", "vr-delete"};
    }
    void theMenuOffersByCondition() {
        QFETCH(bool, in);
        QFETCH(bool, manage);
        QFETCH(bool, mine);
        QFETCH(QStringList, keys);
        SheetWorld w;
        VoiceRoom r = room(QStringLiteral("den"), network);
        r.title = QStringLiteral("The Den");
        r.canDelete = manage;
        r.isMine = mine;
        w.state().voiceRooms = {r};
        if (in) {
            auto call = std::make_shared<VoiceCall>();
            call->room = r.room;
            w.state().call = call;
        }
        const QList<MenuAction> entries =
            voiceRoomMenuEntries(&w.window, w.state(), AdminFixture::server(network), r);
        QCOMPARE(keysOf(entries), keys);
        for (const MenuAction& e : entries) QCOMPARE(e.danger, e.key == QLatin1String("vr-delete"));
        auto menu = showVoiceRoomMenu(&w.window, w.state(), AdminFixture::server(network), r);
        QCOMPARE(w.top()->findChild<QLabel*>("action-menu-title")->text(),
                 QStringLiteral("The Den"));
        w.dismiss();
        await(menu);
        w.state().call.reset();
    }

    void anEmptyStatusIsSent() {
        SheetWorld w;
        VoiceRoom r = room(QStringLiteral("den"), network);
        r.isMine = true;
        r.status = QStringLiteral("raiding");
        w.state().voiceRooms = {r};
        w.f.account.on("POST", QStringLiteral("/api/auth/zulip-call/rooms/den/status"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        w.f.account.on("PATCH", QStringLiteral("/api/auth/zulip-call/rooms/den"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        auto menu = showVoiceRoomMenu(&w.window, w.state(), AdminFixture::server(network), r);
        w.click(QStringLiteral("vr-status"));
        QVERIFY(waitFor([&] { return w.find<QLineEdit>("name-field") != nullptr; }));
        auto* field = w.find<QLineEdit>("name-field");
        QCOMPARE(field->text(), QStringLiteral("raiding"));
        field->clear();
        w.click(QStringLiteral("name-submit"));
        await(menu);
        QVERIFY(!w.overlayOpen());
        QCOMPARE(w.posted(QStringLiteral("/api/auth/zulip-call/rooms/den/status")),
                 (QList<QJsonObject>{QJsonObject{{"status", ""}}}));
    }

    void deletingAsksFirst_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("declined") << false;
        QTest::newRow("confirmed") << true;
    }
    void deletingAsksFirst() {
        QFETCH(bool, confirm);
        SheetWorld w;
        VoiceRoom r = room(QStringLiteral("den"), network);
        r.title = QStringLiteral("The Den");
        r.canDelete = true;
        w.state().voiceRooms = {r};
        w.f.account.on("DELETE", QStringLiteral("/api/auth/zulip-call/rooms/den"),
                       HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Busy"}}, 409));
        auto menu = showVoiceRoomMenu(&w.window, w.state(), AdminFixture::server(network), r);
        w.click(QStringLiteral("vr-delete"));
        QVERIFY(waitFor([&] { return w.find<QPushButton>("confirm-yes") != nullptr; }));
        QVERIFY(w.top()->findChildren<QLabel*>().size() > 0);
        bool body = false;
        for (auto* l : w.top()->findChildren<QLabel*>())
            body |=
                l->text() ==
                QLatin1String("Are you sure you want to delete The Den? This cannot be undone.");
        QVERIFY(body);
        QCOMPARE(w.find<QPushButton>("confirm-yes")->text(), QStringLiteral("Delete channel"));
        if (confirm)
            w.click(QStringLiteral("confirm-yes"));
        else
            w.dismiss();
        await(menu);
        QVERIFY(waitFor([&] { return !confirm || !w.toast().isEmpty(); }));
        QCOMPARE(w.f.account.requestsTo("DELETE", "/api/auth/zulip-call/rooms/den").size(),
                 confirm ? 1 : 0);
        if (confirm) QCOMPARE(w.toast(), QStringLiteral("Busy"));
    }

    // ---- The edit sheet ----

    void theEditSheetChecksBeforeSending_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QString>("error");
        const QString emoji = QStringLiteral("\U0001F3AE");
        QTest::newRow("empty name") << ""
                                    << "5"
                                    << "Give it a name.";
        QTest::newRow("only blanks") << "   "
                                     << "5"
                                     << "Give it a name.";
        QTest::newRow("80 characters") << QString(80, 'a') << "0"
                                       << "";
        QTest::newRow("81 characters") << QString(81, 'a') << "0"
                                       << "Keep it to 80 characters.";
        QTest::newRow("40 emoji are 80 units") << emoji.repeated(40) << "1"
                                               << "";
        QTest::newRow("41 emoji are 82 units") << emoji.repeated(41) << "1"
                                               << "Keep it to 80 characters.";
        QTest::newRow("empty limit") << "Den"
                                     << ""
                                     << "User limit is a whole number from 0 to 99.";
        QTest::newRow("limit 99") << "Den"
                                  << " 99 "
                                  << "";
        QTest::newRow("limit 100") << "Den"
                                   << "100"
                                   << "User limit is a whole number from 0 to 99.";
        QTest::newRow("limit -1") << "Den"
                                  << "-1"
                                  << "User limit is a whole number from 0 to 99.";
        QTest::newRow("limit 2.5") << "Den"
                                   << "2.5"
                                   << "User limit is a whole number from 0 to 99.";
        QTest::newRow("the name is checked first") << ""
                                                   << "x"
                                                   << "Give it a name.";
    }
    void theEditSheetChecksBeforeSending() {
        QFETCH(QString, name);
        QFETCH(QString, limit);
        QFETCH(QString, error);
        SheetWorld w;
        VoiceRoom r = room(QStringLiteral("den"), network, 4);
        r.title = QStringLiteral("The Den");
        r.category = QStringLiteral("Off the list");
        w.state().voiceRooms = {r};
        w.f.account.on("PATCH", QStringLiteral("/api/auth/zulip-call/rooms/den"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        auto* sheet = new _VoiceEditSheet(w.state(), AdminFixture::server(network), r);
        auto open = openSheet(&w.window, sheet);
        QCOMPARE(w.find<QLineEdit>("vr-name")->text(), QStringLiteral("The Den"));
        QCOMPARE(w.find<QLineEdit>("vr-limit")->text(), QStringLiteral("4"));
        QCOMPARE(w.find<QComboBox>("vr-category")->currentText(), QStringLiteral("Off the list"));
        QCOMPARE(sheet->category(), QStringLiteral("Off the list"));
        w.find<QLineEdit>("vr-name")->setText(name);
        w.find<QLineEdit>("vr-limit")->setText(limit);
        w.click(QStringLiteral("vr-save"));
        const auto patches = [&] {
            return w.f.account.requestsTo("PATCH", "/api/auth/zulip-call/rooms/den");
        };
        if (!error.isEmpty()) {
            QCOMPARE(w.find<QLabel>("mod-error")->text(), error);
            drainUi(&w.f.clock);
            QVERIFY(patches().isEmpty());
            QVERIFY(w.overlayOpen());
            w.dismiss();
            await(open);
            return;
        }
        await(open);
        QCOMPARE(patches().size(), 1);
        const QJsonObject body = patches()[0].json().toObject();
        QCOMPARE(body.value("title").toString(), trimWhite(name));
        QCOMPARE(body.value("category").toString(), QStringLiteral("Off the list"));
        QCOMPARE(body.value("user_limit").toInteger(), limit.trimmed().toLongLong());
    }

    void choosingNoCategorySendsNone() {
        SheetWorld w;
        const qint64 events = w.f.service.addCategory(network, QStringLiteral("Events"));
        Q_UNUSED(events);
        w.f.loadLayout(network, true);
        VoiceRoom r = room(QStringLiteral("den"), network);
        r.category = QStringLiteral("Events");
        w.state().voiceRooms = {r};
        w.f.account.on("PATCH", QStringLiteral("/api/auth/zulip-call/rooms/den"),
                       HttpAnswer::json(QJsonObject{{"ok", true}}));
        auto* sheet = new _VoiceEditSheet(w.state(), AdminFixture::server(network), r);
        auto open = openSheet(&w.window, sheet);
        auto* box = w.find<QComboBox>("vr-category");
        QCOMPARE(box->currentText(), QStringLiteral("Events"));
        box->setCurrentIndex(0);
        Q_EMIT box->activated(0);
        w.click(QStringLiteral("vr-save"));
        await(open);
        const auto sent = w.f.account.requestsTo("PATCH", "/api/auth/zulip-call/rooms/den");
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent[0].json().toObject().value("category").isNull());
    }

    void anAnsweredErrorKeepsTheSheetOpen() {
        SheetWorld w;
        VoiceRoom r = room(QStringLiteral("den"), network, 2);
        w.state().voiceRooms = {r};
        w.f.account.on("PATCH", QStringLiteral("/api/auth/zulip-call/rooms/den"),
                       HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Name taken"}}, 409));
        auto* sheet = new _VoiceEditSheet(w.state(), AdminFixture::server(network), r);
        auto open = openSheet(&w.window, sheet);
        w.find<QLineEdit>("vr-name")->setText(QStringLiteral("Lobby"));
        w.click(QStringLiteral("vr-save"));
        QVERIFY(waitFor([&] {
            return w.find<QLabel>("mod-error") && w.find<QLabel>("mod-error")->isVisible();
        }));
        QCOMPARE(w.find<QLabel>("mod-error")->text(), QStringLiteral("Name taken"));
        QCOMPARE(w.find<QPushButton>("vr-save")->text(), QStringLiteral("Save changes"));
        QCOMPARE(w.find<QLineEdit>("vr-name")->text(), QStringLiteral("Lobby"));
        w.dismiss();
        await(open);
    }

    // ---- The tour ----

    void screenshots() {
        {
            CallWorld w(1100, 980);
            VoiceRoom squad = room(QStringLiteral("zendrel-gaming-network-squad"), network, 4,
                                   {participant(brisko, QStringLiteral("Brisko")),
                                    participant(mira, QStringLiteral("Mira Chen"), true),
                                    participant(tomas, QStringLiteral("Tomas Varga")),
                                    participant(40, QStringLiteral("Kit Rowe"))});
            squad.title = QStringLiteral("Squad");
            squad.category = QStringLiteral("Voice");
            w.state().voiceRooms.append(squad);
            editLounge(w, [](VoiceRoom& r) {
                r.userLimit = 8;
                r.status = QStringLiteral("Ranked night, bring snacks");
                r.participants = {participant(ada, QStringLiteral("Ada Lovelace")),
                                  participant(mira, QStringLiteral("Mira Chen")),
                                  participant(brisko, QStringLiteral("Brisko"))};
            });
            QList<CallPeer> people = CallWorld::crew().mid(0, 3);
            w.startCall(lounge, people);
            w.engine->speakingNow = {QStringLiteral("zulip-3")};
            w.state().hideCallPanel();
            w.notify();
            QVERIFY(w.save(QStringLiteral("voice_channel_with_people")));

            ModMe m;
            m.userId = ada;
            m.role = QStringLiteral("moderator");
            m.capabilities.insert(QStringLiteral("voice.manage"));
            w.state().modMe = m;
            const CallPeer mira = *w.engine->peers.find(QStringLiteral("zulip-3"));
            w.state().setPeerVolume(mira, 54.07);
            auto sheet = showVoicePersonSheet(w.home(), w.state(), mira.name, mira,
                                              w.state().voiceRoom(lounge), false, mira.userId);
            w.drain();
            QVERIFY(w.save(QStringLiteral("voice_person_sheet_moderator")));
            QTest::keyClick(w.topOverlay(), Qt::Key_Escape);
            await(sheet);
        }
        {
            SheetWorld w;
            useHomeTheme();
            VoiceRoom r = room(QStringLiteral("den"), network, 100);
            r.title = QStringLiteral("The Den");
            w.state().voiceRooms = {r};
            auto* sheet = new _VoiceEditSheet(w.state(), AdminFixture::server(network), r);
            auto open = openSheet(&w.window, sheet);
            w.click(QStringLiteral("vr-save"));
            QVERIFY(w.save(QStringLiteral("voice_edit_sheet_error")));
            w.dismiss();
            await(open);
        }
    }
};

ZENDREL_TEST_MAIN(TestVoiceRooms)

}  // namespace test_voice_rooms

#include "test_voice_rooms.moc"
