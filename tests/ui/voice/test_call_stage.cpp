// The call stage: tile sizes, the people grid, videos with the strip, the
// spotlight with its volume slider, and the speaking rings on the test clock.

#include "support/test_main.h"
#include "ui/call_world.h"

#include <QSlider>
#include <QTest>

namespace test_call_stage {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A stage of exactly that size over the world's state, outside any screen.
struct LooseStage {
    // The scope is a value member and the stage is its child, so the scope deletes the stage and
    // nothing here may delete it by hand. The scope is built on the world's state, so a LooseStage
    // has to be declared after its CallWorld, to be destroyed first.
    AppScope scope;
    CallStage* stage;
    LooseStage(CallWorld& w, int width, int height, bool compact = false)
        : scope(w.state(), nullptr) {
        // Scope and stage get the same fixed size, so the pixel values in the tests follow from
        // width and height alone. The drain comes after show(), so the tests measure the stage
        // once the pending work has run.
        scope.resize(width, height);
        stage = new CallStage(compact, &scope);
        stage->setGeometry(0, 0, width, height);
        scope.show();
        w.drain();
    }
};

// Counts the paints a widget gets.
struct Paints : QObject {
    // Grows by one for each paint event since the filter was installed. Tests compare two readings
    // or start from a drained widget.
    int count = 0;
    explicit Paints(QWidget* w) { w->installEventFilter(this); }
    // Returning false passes every event on, so the watched widget still paints as usual while it
    // is counted.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
};

// Works on a copy and turns on the camera of the first people in list order. A count above the
// list's size just gives everyone a camera.
QList<CallPeer> withCameras(const QList<CallPeer>& people, int cameras) {
    QList<CallPeer> out = people;
    for (int i = 0; i < cameras && i < out.size(); ++i) out[i].camera = true;
    return out;
}

// The four of the crew plus one more. With four cameras, the fifth is the person who has a strip
// tile but no video.
QList<CallPeer> five() {
    QList<CallPeer> out = CallWorld::crew();
    out << person(QStringLiteral("zulip-5"), QStringLiteral("Zendrel Bot"));
    return out;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the rows for the slot
// of the same name. Every test that shows a stage makes its own CallWorld, so calls, clock and
// volumes don't carry over from one to the next.
class TestCallStage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    // W and H are the space left inside the margins: a stage of 800 by 600 with 12 on each side
    // leaves 776 by 576. Fitted sizes are cut down to whole pixels, not rounded: 120 / 1.45 is
    // 82.76 and gives 82.
    void fitTiles_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<qreal>("W");
        QTest::addColumn<qreal>("H");
        QTest::addColumn<qreal>("g");
        QTest::addColumn<qreal>("min");
        QTest::addColumn<qreal>("max");
        QTest::addColumn<qreal>("aspect");
        QTest::addColumn<QSizeF>("tile");
        QTest::newRow("one person, 800 by 600: the largest")
            << 1 << 776.0 << 576.0 << 12.0 << 120.0 << 380.0 << 1.45 << QSizeF(380, 262);
        // Two columns give (976 - 12) / 2 = 482 wide and 482 * 9 / 16 = 271 high. Two such rows
        // with their gap take 554 of the 568.
        QTest::newRow("four videos in 1000 by 700: two by two")
            << 4 << 976.0 << 568.0 << 12.0 << 100.0 << 4000.0 << 16.0 / 9.0 << QSizeF(482, 271);
        QTest::newRow("90 wide: the width beats the minimum")
            << 1 << 90.0 << 500.0 << 12.0 << 120.0 << 380.0 << 1.45 << QSizeF(90, 62);
        QTest::newRow("low space: the minimum")
            << 3 << 900.0 << 40.0 << 12.0 << 120.0 << 380.0 << 1.45 << QSizeF(120, 82);
        // With nobody to place, or no room in one direction, the result is the minimum width with
        // its exact height of 82.76. That sets these rows apart from the low space row, where the
        // height is cut to 82.
        QTest::newRow("nobody: min by min / a, unrounded")
            << 0 << 800.0 << 600.0 << 12.0 << 120.0 << 380.0 << 1.45 << QSizeF(120, 120 / 1.45);
        QTest::newRow("no width") << 2 << 0.0 << 600.0 << 8.0 << 120.0 << 300.0 << 1.45
                                  << QSizeF(120, 120 / 1.45);
        QTest::newRow("no height")
            << 2 << 600.0 << -4.0 << 8.0 << 120.0 << 300.0 << 1.45 << QSizeF(120, 120 / 1.45);
        // One column allows the full 300, since each row has (2000 - 6 * 8) / 7 = 278 of height
        // and the tile needs only 206. Two columns would leave (300 - 8) / 2 = 146.
        QTest::newRow("seven people, a tall column: one per row wins")
            << 7 << 300.0 << 2000.0 << 8.0 << 120.0 << 300.0 << 1.45 << QSizeF(300, 206);
    }
    void fitTiles() {
        QFETCH(int, count);
        QFETCH(qreal, W);
        QFETCH(qreal, H);
        QFETCH(qreal, g);
        QFETCH(qreal, min);
        QFETCH(qreal, max);
        QFETCH(qreal, aspect);
        QFETCH(QSizeF, tile);
        QCOMPARE(_fitTiles(count, W, H, g, min, max, aspect), tile);
    }

    // The space is shared after taking off one gap more than there are people, then held between
    // 1.05 and 1.45 times the height. Five in 1000 would get (1000 - 72) / 5 = 185.6 and are held
    // to 139.2.
    void stripTileWidth_data() {
        QTest::addColumn<int>("people");
        QTest::addColumn<qreal>("W");
        QTest::addColumn<qreal>("width");
        QTest::newRow("five in 1000: the widest") << 5 << 1000.0 << 1.45 * 96;
        QTest::newRow("nobody divides by one") << 0 << 1000.0 << 1.45 * 96;
        // The share would be (800 - 120) / 9 = 75.6, so the lower limit of 100.8 applies, and nine
        // such tiles are together wider than the 800 given.
        QTest::newRow("crowded: the narrowest") << 9 << 800.0 << 1.05 * 96;
        // (800 - 84) / 6 = 119.3 lies between the limits and is used as it is, without cutting to
        // whole pixels.
        QTest::newRow("in between") << 6 << 800.0 << (800.0 - 7 * 12) / 6;
    }
    void stripTileWidth() {
        QFETCH(int, people);
        QFETCH(qreal, W);
        QFETCH(qreal, width);
        QCOMPARE(_stripTileWidth(people, W, 12, 96), width);
    }

    // The factor depends on the height: 0.56 for a tile of 96, 0.46 from at least 110 on. The
    // result is then held between 28 and 120.
    void avatarSize_data() {
        QTest::addColumn<qreal>("w");
        QTest::addColumn<qreal>("h");
        QTest::addColumn<qreal>("size");
        QTest::newRow("strip tile: 0.56 of the height") << 139.2 << 96.0 << 0.56 * 96;
        QTest::newRow("tall tile: 0.46, at most 120") << 380.0 << 262.0 << 120.0;
        QTest::newRow("110 high: 0.46") << 200.0 << 110.0 << 0.46 * 110;
        QTest::newRow("very low: at least 28") << 300.0 << 40.0 << 28.0;
        // 0.56 * 62 would be 34.7, and half of 50 is 25. The width limit beats the lower limit of
        // 28, so an avatar can be smaller than 28 in a narrow tile.
        QTest::newRow("narrow: at most half the width") << 50.0 << 62.0 << 25.0;
    }
    void avatarSize() {
        QFETCH(qreal, w);
        QFETCH(qreal, h);
        QFETCH(qreal, size);
        QCOMPARE(_PersonTile::avatarSizeFor(w, h), size);
    }

    void peopleOnlyGridFillsTheStage() {
        CallWorld w;
        w.startCall(QStringLiteral("call-00000001"),
                    {person(QStringLiteral("zulip-1"), QStringLiteral("Ada Lovelace"), true)});
        LooseStage s(w, 800, 600);
        _PersonTile* me = s.stage->personTile(QStringLiteral("zulip-1"));
        QVERIFY(me);
        QCOMPARE(me->size(), QSize(380, 262));
        QCOMPARE(me->label(), QStringLiteral("You"));
        QCOMPARE(me->avatarSize(), 120.0);
        QVERIFY(s.stage->findChild<QWidget*>(QStringLiteral("call-people"))->isVisible());
        // Centred in both directions.
        const QRect r(me->mapTo(s.stage, QPoint()), me->size());
        // QRect::center() counts the last pixel as part of the rectangle. The tile starts at (800
        // - 380) / 2 = 210 and ends at 589, so its centre is 399.
        QCOMPARE(r.center().x(), 400 - 1);
        QVERIFY(qAbs(r.center().y() - 300) <= 1);
    }

    void peopleInOrderWithTheirSigns() {
        CallWorld w;
        QList<CallPeer> people = CallWorld::crew();
        people << person(QStringLiteral("guest-7"), QStringLiteral("anna"));
        w.startCall(QStringLiteral("zendrel-gaming-network-lounge"), people);
        // Mira is server-muted in the room's list; Brisko muted himself.
        auto room = std::find_if(
            w.state().voiceRooms.begin(), w.state().voiceRooms.end(), [](const VoiceRoom& r) {
                return r.room == QLatin1String("zendrel-gaming-network-lounge");
            });
        // The iterator is used on the next line, so the world must already list a room with the
        // call's name.
        QVERIFY(room != w.state().voiceRooms.end());
        room->participants = {VoiceParticipant{mira, QStringLiteral("Mira Chen"), true}};
        // The room was changed in place, so the stage has to be told before its signs are read.
        w.notify();
        // The lower case "anna" lands between Ada and Brisko, so case plays no part in the order.
        // A plain comparison would put her last.
        const QList<CallPeer> order = _stagePeople(w.engine->peers);
        QStringList names;
        for (const CallPeer& p : order) names << p.name;
        QCOMPARE(names,
                 QStringList({"Ada Lovelace", "anna", "Brisko", "Mira Chen", "Tomas Varga"}));
        CallStage* stage = w.stage();
        QVERIFY(stage);
        // The three cases of sign(): "block" for a server mute, "mic_off" for someone who muted
        // himself, and an empty string for neither.
        QCOMPARE(stage->personTile(QStringLiteral("zulip-3"))->sign(), QStringLiteral("block"));
        QCOMPARE(stage->personTile(QStringLiteral("zulip-2"))->sign(), QStringLiteral("mic_off"));
        QCOMPARE(stage->personTile(QStringLiteral("zulip-4"))->sign(), QString());
        // A guest without a chat account is never taken for a participant.
        QVERIFY(!stage->personTile(QStringLiteral("guest-7"))->serverMuted());
        // My own flag comes from the state.
        w.state().serverMuted = true;
        w.notify();
        QVERIFY(stage->personTile(QStringLiteral("zulip-1"))->serverMuted());
    }

    void speakingHoldsFor450ms() {
        CallWorld w;
        QList<CallPeer> people = CallWorld::crew();
        w.startCall(QStringLiteral("call-00000001"), people);
        CallStage* stage = w.stage();
        QVERIFY(stage);
        _PersonTile* mira = stage->personTile(QStringLiteral("zulip-3"));
        _PersonTile* brisko = stage->personTile(QStringLiteral("zulip-2"));
        QVERIFY(!mira->speaking());

        // Mira speaks once; Brisko is listed too but is muted.
        w.engine->speakingNow = {QStringLiteral("zulip-3"), QStringLiteral("zulip-2")};
        w.notify();
        QVERIFY(mira->speaking());
        QVERIFY(!brisko->speaking());
        // From here on the engine names nobody, so a ring that is still shown comes only from the
        // time Mira was last heard.
        w.engine->speakingNow.clear();

        // The 200 ms rebuilds keep the ring without any notification...
        w.advance(400);
        QVERIFY(mira->speaking());
        // 449 and 450 ms both fall between the rebuilds at 400 and 600, so notify() is needed to
        // make the stage look at the clock. The two checks pin the limit to the millisecond: held
        // at 449, gone at 450.
        w.advance(49);
        w.notify();
        QVERIFY(mira->speaking());
        // ...and drop it at 450 ms.
        w.advance(1);
        w.notify();
        QVERIFY(!mira->speaking());
        QVERIFY(!brisko->speaking());
    }

    void rebuildsFollowTheEngineWithoutNotifications() {
        CallWorld w;
        w.startCall(QStringLiteral("call-00000001"), CallWorld::crew());
        CallStage* stage = w.stage();
        QVERIFY(!stage->personTile(QStringLiteral("zulip-5")));
        // The engine's list is changed without notify(), so only the periodic rebuild can find the
        // new person.
        w.engine->peers.insert(person(QStringLiteral("zulip-5"), QStringLiteral("Zendrel Bot")));
        w.advance(stageRepaintMs);
        QVERIFY(stage->personTile(QStringLiteral("zulip-5")));
        w.engine->peers.remove(QStringLiteral("zulip-5"));
        w.advance(stageRepaintMs);
        QVERIFY(!stage->personTile(QStringLiteral("zulip-5")));
    }

    // A call at rest: the ticks that find nothing new build and paint nothing;
    // a ring that comes or goes is painted.
    void restingRebuildsPaintNothing() {
        CallWorld w;
        w.startCall(QStringLiteral("call-00000001"), CallWorld::crew());
        CallStage* stage = w.stage();
        QVERIFY(stage);
        _PersonTile* mira = stage->personTile(QStringLiteral("zulip-3"));
        QVERIFY(mira && mira->isVisible());
        // Paints still pending from the first show must be done before counting starts, or they
        // would be taken for paints of a resting call.
        w.drain();
        Paints paints(mira);
        const int builds = stage->builds();
        // Advancing one interval at a time lets each of the five rebuilds run on its own.
        for (int i = 0; i < 5; ++i) w.advance(stageRepaintMs);
        QCOMPARE(paints.count, 0);
        QCOMPARE(stage->builds(), builds);
        w.engine->speakingNow = {QStringLiteral("zulip-3")};
        w.advance(stageRepaintMs);
        QVERIFY(mira->speaking());
        QVERIFY(paints.count > 0);
        const int ringed = paints.count;
        w.engine->speakingNow.clear();
        // The hold has to run out and one more rebuild has to follow, because nobody calls
        // notify() here and the ring is dropped only by a rebuild.
        w.advance(speakingHoldMs + stageRepaintMs);
        QVERIFY(!mira->speaking());
        QVERIFY(paints.count > ringed);
    }

    void videosInAGridWithTheStripBelow() {
        CallWorld w;
        w.startCall(QStringLiteral("call-00000001"), withCameras(five(), 4));
        LooseStage s(w, 1000, 700);
        QList<_VideoTile*> tiles;
        for (const char* id : {"zulip-1", "zulip-2", "zulip-3", "zulip-4"}) {
            // A video tile's key is the kind, a colon and the identity, so one person can have
            // both a camera tile and a screen tile.
            _VideoTile* t = s.stage->videoTile(QStringLiteral("camera:") + QLatin1String(id));
            QVERIFY2(t, id);
            QVERIFY(t->isVisible());
            QCOMPARE(t->size(), QSize(482, 271));
            // The engine's view fills the tile.
            QVERIFY(t->view());
            QCOMPARE(t->view()->size(), t->size());
            tiles << t;
        }
        QVERIFY(!s.stage->videoTile(QStringLiteral("camera:zulip-5")));
        // Two rows of two.
        QCOMPARE(tiles[0]->y(), tiles[1]->y());
        // The tiles follow the order of names: Ada and Brisko on top, Mira and Tomas below, one
        // tile height and one gap further down.
        QCOMPARE(tiles[2]->y() - tiles[0]->y(), 271 + 12);
        // Five strip tiles of 1.45 x 96, at the foot.
        _PersonTile* me = s.stage->personTile(QStringLiteral("zulip-1"));
        // The strip width of 139.2 becomes 139 whole pixels.
        QCOMPARE(me->size(), QSize(139, 96));
        QCOMPARE(me->mapTo(s.stage, QPoint()).y(), 700 - 12 - 96);
        QVERIFY(!s.stage->findChild<QWidget*>(QStringLiteral("call-people"))->isVisible());
        // The views are kept across the 200 ms rebuilds.
        const int asked = w.engine->videoRequests;
        // A rebuild that asked the engine for its views again would raise videoRequests.
        w.advance(3 * stageRepaintMs);
        QCOMPARE(w.engine->videoRequests, asked);
    }

    void spotlightAndScreenVolume_data() {
        QTest::addColumn<QString>("sharer");
        QTest::addColumn<bool>("slider");
        QTest::newRow("someone else's screen") << QStringLiteral("zulip-3") << true;
        QTest::newRow("my own screen") << QStringLiteral("zulip-1") << false;
    }
    void spotlightAndScreenVolume() {
        QFETCH(QString, sharer);
        QFETCH(bool, slider);
        CallWorld w;
        QList<CallPeer> people = withCameras(CallWorld::crew(), 1);
        // Exactly one person shares, and the only camera belongs to zulip-1. In the second row
        // both videos therefore come from the same person.
        for (CallPeer& p : people) p.screen = p.identity == sharer;
        w.startCall(QStringLiteral("call-00000001"), people);
        // Stored before the stage is built, so the slider has to take its first value from the
        // state.
        w.state().screenVolumes.insert(sharer, 40);
        LooseStage s(w, 1000, 700);
        const QString key = QStringLiteral("screen:") + sharer;
        _VideoTile* screen = s.stage->videoTile(key);
        QVERIFY(screen);
        QTest::mouseClick(screen, Qt::LeftButton, {}, screen->rect().center());
        w.drain();
        QCOMPARE(s.stage->spotlight(), std::optional<QString>(key));
        // Only the spotlight video is shown, at 16:9.
        QVERIFY(screen->isVisible());
        QVERIFY(!s.stage->videoTile(QStringLiteral("camera:zulip-1"))->isVisible());
        // Whole pixels rarely hit 16:9 exactly, and one pixel of height changes the difference by
        // 16. A tile of 482 by 271 would give 4338 - 4336 = 2.
        QVERIFY(qAbs(screen->width() * 9 - screen->height() * 16) <= 16);
        // The slider exists even when it isn't shown, so the lookup works for both rows and only
        // its visibility differs.
        auto* volume = s.stage->findChild<QSlider*>(QStringLiteral("screen-volume"));
        QCOMPARE(volume->isVisible(), slider);
        if (slider) {
            QCOMPARE(volume->value(), 40);
            // Moving the slider writes straight back to the state, under the sharer's identity.
            volume->setValue(73);
            QCOMPARE(w.state().screenVolumes.value(sharer), 73);
        }
        // Clicking it again takes it out.
        QTest::mouseClick(screen, Qt::LeftButton, {}, screen->rect().center());
        w.drain();
        QVERIFY(!s.stage->spotlight());
        QVERIFY(s.stage->videoTile(QStringLiteral("camera:zulip-1"))->isVisible());
    }

    void spotlightOutlivesItsVideo() {
        CallWorld w;
        QList<CallPeer> people = CallWorld::crew();
        // The crew isn't listed in the order of its identities: index 1 is zulip-3.
        people[1].screen = true;
        people[0].camera = true;
        w.startCall(QStringLiteral("call-00000001"), people);
        LooseStage s(w, 1000, 700);
        _VideoTile* screen = s.stage->videoTile(QStringLiteral("screen:zulip-3"));
        QTest::mouseClick(screen, Qt::LeftButton, {}, screen->rect().center());
        w.drain();
        // The share ends: the grid comes back, the choice stays.
        w.engine->peers.find(QStringLiteral("zulip-3"))->screen = false;
        // The rebuild removes the screen's tile, so the pointer taken above must not be used any
        // more. The checks below look tiles up by key.
        w.advance(stageRepaintMs);
        QVERIFY(!s.stage->videoTile(QStringLiteral("screen:zulip-3")));
        QVERIFY(s.stage->videoTile(QStringLiteral("camera:zulip-1"))->isVisible());
        QVERIFY(!s.stage->findChild<QSlider*>(QStringLiteral("screen-volume"))->isVisible());
        QCOMPARE(s.stage->spotlight(), std::optional<QString>(QStringLiteral("screen:zulip-3")));
        // And the share is back in the spotlight when it starts again.
        w.engine->peers.find(QStringLiteral("zulip-3"))->screen = true;
        // No second click is made: the kept key matches the new tile, so the rebuild puts it in
        // the spotlight by itself.
        w.advance(stageRepaintMs);
        QVERIFY(s.stage->findChild<QSlider*>(QStringLiteral("screen-volume"))->isVisible());
        QVERIFY(!s.stage->videoTile(QStringLiteral("camera:zulip-1"))->isVisible());
    }

    void tappingAPersonOpensTheirSheet() {
        CallWorld w;
        w.startCall(QStringLiteral("call-00000001"), CallWorld::crew());
        _PersonTile* mira = w.stage()->personTile(QStringLiteral("zulip-3"));
        QTest::mouseClick(mira, Qt::LeftButton, {}, mira->rect().center());
        w.drain();
        // The sheet is named after the number in the identity, 3 for zulip-3, and is looked up
        // under the app, not in the stage.
        QVERIFY(w.app->findChild<QWidget*>(QStringLiteral("voice-sheet-3")));
    }

    void withoutACallTheStageIsEmpty() {
        CallWorld w;
        w.startCall(QStringLiteral("call-00000001"), withCameras(CallWorld::crew(), 2));
        LooseStage s(w, 800, 600);
        // zulip-1 has a person tile and a camera tile here, so both kinds can be seen to go when
        // the call does.
        QVERIFY(s.stage->personTile(QStringLiteral("zulip-1")));
        w.state().call.reset();
        w.notify();
        QVERIFY(!s.stage->personTile(QStringLiteral("zulip-1")));
        QVERIFY(!s.stage->videoTile(QStringLiteral("camera:zulip-1")));
    }

    // ---- the screenshot tour

    void tour_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("cameras");
        QTest::addColumn<QString>("screen");  // the sharer put in the spotlight
        QTest::newRow("people") << QStringLiteral("call-stage-people") << 0 << QString();
        QTest::newRow("video") << QStringLiteral("call-stage-video") << 3 << QString();
        QTest::newRow("spotlight")
            << QStringLiteral("call-stage-spotlight") << 1 << QStringLiteral("zulip-3");
    }
    void tour() {
        QFETCH(QString, name);
        QFETCH(int, cameras);
        QFETCH(QString, screen);
        CallWorld w;
        QList<CallPeer> people = withCameras(five(), cameras);
        for (CallPeer& p : people) p.screen = p.identity == screen;
        w.startCall(QStringLiteral("call-00000001"), people);
        // Set before the stage is built, so its first build already shows the ring and no notify()
        // is needed.
        w.engine->speakingNow = {QStringLiteral("zulip-4")};
        LooseStage s(w, 1000, 640);
        if (!screen.isEmpty()) {
            _VideoTile* t = s.stage->videoTile(QStringLiteral("screen:") + screen);
            QTest::mouseClick(t, Qt::LeftButton, {}, t->rect().center());
            w.drain();
        }
        QPixmap shot(s.scope.size());
        // DrawChildren alone leaves out the scope's own background, so the pixmap is filled with
        // the theme's colour first. Without that, the areas no child paints would be undefined.
        shot.fill(QColor::fromRgba(palette::background));
        s.scope.render(&shot, {}, {}, QWidget::DrawChildren);
        QVERIFY(shot.save(tourPath(name)));
    }
};

ZENDREL_TEST_MAIN(TestCallStage)

}  // namespace test_call_stage

#include "test_call_stage.moc"
