// Push-to-talk and key capture on a real X server (a private Xvfb with
// openbox): keys and buttons are typed through XTest while a window of
// another client has the focus, and the host sees them through XInput2's
// raw events. Also the tables that turn X's keys into the stored codes and
// names.
#include "host_rig.h"
#include "x_display.h"

#include "shell/input_hooks.h"
#include "support/test_main.h"

#include <QApplication>

#include <cstdio>

namespace test_host_input {

using namespace zendrel;
using namespace zendrel::test;
using Kind = MethodResponse::Kind;

namespace {

XDisplay* display = nullptr;

QVariant args(std::initializer_list<std::pair<const char*, QVariant>> pairs) {
    QVariantMap map;
    for (const auto& [key, value] : pairs) map.insert(QString::fromLatin1(key), value);
    return map;
}

// Key symbols of keysymdef.h used here.
constexpr uint32_t XK_space = 0x20, XK_a = 0x61, XK_Escape = 0xff1b, XK_F5 = 0xffc2,
                   XK_Shift_R = 0xffe2, XK_KP_1 = 0xffb1, XK_KP_End = 0xff9c, XK_Return = 0xff0d;

// A host whose input hooks are the real ones, and a window of the test's own
// (another program, for the server) that has the focus.
struct World {
    World() {
        HostShellSetup setup;
        setup.parts.inputHooks = [this](InputHooks::Report report) {
            std::unique_ptr<X11InputHooks> made = X11InputHooks::Create(std::move(report));
            hooks = made.get();
            return made;
        };
        rig = std::make_unique<HostRig>(std::move(setup));
        rig->drainStart();
        other = x.createWindow(QRect(300, 300, 200, 200), 0x336699, true);
        focused = x.focusWhenShown(other);
    }

    // Types a key through XTest, by its symbol.
    void key(uint32_t keysym, bool press) {
        const int code = x.keycodeFor(keysym);
        QVERIFY(code != 0);
        x.key(code, press);
    }

    // Sends a call and waits until the server has the new selection.
    void arm(int vk) { rig->call(QStringLiteral("setPushToTalk"), args({{"vk", vk}})); }

    // The arguments of the next n events, which must all be "ptt": nothing
    // else goes to the client, whatever keys were typed.
    QVariantList pttEvents(int n) {
        QVariantList got;
        waitFor([&] {
            for (const QVariant& e : rig->pending()) {
                const QVariantMap map = e.toMap();
                got.append(map.value(QStringLiteral("method")) == QStringLiteral("ptt")
                               ? map.value(QStringLiteral("args"))
                               : QVariant(map));
            }
            return got.size() >= n;
        });
        return got;
    }

    XConnection x{display->name()};
    X11InputHooks* hooks = nullptr;
    std::unique_ptr<HostRig> rig;
    uint32_t other = 0;
    bool focused = false;
};

}  // namespace

class TestHostInput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---------------------------------------------------------------- tables

    void virtualKeys_data() {
        QTest::addColumn<QVector<uint32_t>>("symbols");
        QTest::addColumn<int>("keycode");
        QTest::addColumn<int>("vk");
        QTest::newRow("a") << QVector<uint32_t>{0x61, 0x41} << 38 << 0x41;
        QTest::newRow("A upper first") << QVector<uint32_t>{0x41} << 38 << 0x41;
        QTest::newRow("7") << QVector<uint32_t>{0x37, 0x26} << 16 << 0x37;
        QTest::newRow("space") << QVector<uint32_t>{0x20} << 65 << 0x20;
        QTest::newRow("F1") << QVector<uint32_t>{0xffbe} << 67 << 0x70;
        QTest::newRow("F12") << QVector<uint32_t>{0xffc9} << 96 << 0x7B;
        QTest::newRow("left shift") << QVector<uint32_t>{0xffe1} << 50 << 0xA0;
        QTest::newRow("right ctrl") << QVector<uint32_t>{0xffe4} << 105 << 0xA3;
        QTest::newRow("AltGr") << QVector<uint32_t>{0xfe03} << 108 << 0xA5;
        QTest::newRow("escape") << QVector<uint32_t>{0xff1b} << 9 << 0x1B;
        QTest::newRow("keypad 1, Num Lock off first")
            << QVector<uint32_t>{0xff9c, 0xffb1} << 87 << 0x61;
        QTest::newRow("keypad enter") << QVector<uint32_t>{0xff8d} << 104 << 0x0D;
        QTest::newRow("semicolon") << QVector<uint32_t>{0x3b, 0x3a} << 47 << 0xBA;
        QTest::newRow("Cyrillic ef on A's place") << QVector<uint32_t>{0x6c6, 0x6e6} << 38 << 0x41;
        QTest::newRow("Cyrillic on 1's place") << QVector<uint32_t>{0x6a3} << 10 << 0x31;
        QTest::newRow("unknown symbol elsewhere") << QVector<uint32_t>{0x6c6} << 200 << 0;
        QTest::newRow("no symbols, no place") << QVector<uint32_t>{} << 250 << 0;
        QTest::newRow("mute") << QVector<uint32_t>{0x1008ff12} << 121 << 0xAD;
    }
    void virtualKeys() {
        QFETCH(QVector<uint32_t>, symbols);
        QFETCH(int, keycode);
        QFETCH(int, vk);
        QCOMPARE(virtualKeyFor(symbols, keycode), vk);
    }

    void keyInformation_data() {
        QTest::addColumn<int>("keycode");
        QTest::addColumn<uint>("info");
        QTest::newRow("escape") << 9 << 0x010000u;
        QTest::newRow("space") << 65 << 0x390000u;
        QTest::newRow("num lock is extended") << 77 << 0x1450000u;
        QTest::newRow("right ctrl") << 105 << 0x11D0000u;
        QTest::newRow("keypad enter") << 104 << 0x11C0000u;
        QTest::newRow("up") << 111 << 0x1480000u;
        QTest::newRow("F12") << 96 << 0x580000u;
        QTest::newRow("pause") << 127 << 0x450000u;
        QTest::newRow("no scan code") << 250 << 0u;
    }
    void keyInformation() {
        QFETCH(int, keycode);
        QFETCH(uint, info);
        QCOMPARE(KeyInfoFor(keycode), uint32_t(info));
    }

    void mouseCodes_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("code");
        QTest::newRow("left") << 1 << 0;
        QTest::newRow("middle") << 2 << 4;
        QTest::newRow("right") << 3 << 0;
        QTest::newRow("wheel up") << 4 << 0;
        QTest::newRow("wheel down") << 5 << 0;
        QTest::newRow("first extra") << 8 << 5;
        QTest::newRow("second extra") << 9 << 6;
    }
    void mouseCodes() {
        QFETCH(int, button);
        QFETCH(int, code);
        QCOMPARE(MouseCodeFor(button), code);
    }

    // The names as "captureKey" answers them: the system's name through the
    // mouse names and the "Key <code>" fallback.
    void keyDisplayNames_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<uint>("info");
        QTest::addColumn<QString>("name");
        QTest::newRow("space") << 0x20 << 0x390000u << "Space";
        QTest::newRow("letter") << 0x51 << 0x100000u << "Q";
        QTest::newRow("digit") << 0x30 << 0x0B0000u << "0";
        QTest::newRow("F5") << 0x74 << 0x3F0000u << "F5";
        QTest::newRow("F24") << 0x87 << 0u << "F24";
        QTest::newRow("left shift") << 0xA0 << 0x2A0000u << "Shift";
        QTest::newRow("right shift") << 0xA1 << 0x360000u << "Right Shift";
        QTest::newRow("right alt") << 0xA5 << 0x1380000u << "Right Alt";
        QTest::newRow("enter") << 0x0D << 0x1C0000u << "Enter";
        QTest::newRow("keypad enter") << 0x0D << 0x11C0000u << "Num Enter";
        QTest::newRow("keypad 1") << 0x61 << 0x4F0000u << "Num 1";
        QTest::newRow("escape") << 0x1B << 0x10000u << "Esc";
        QTest::newRow("page down") << 0x22 << 0x1510000u << "Page Down";
        QTest::newRow("grave") << 0xC0 << 0x290000u << "`";
        QTest::newRow("middle button") << 4 << 0u << "Middle mouse button";
        QTest::newRow("first extra button") << 5 << 0u << "Mouse button 4";
        QTest::newRow("second extra button") << 6 << 0u << "Mouse button 5";
        QTest::newRow("no name: mute") << 0xAD << 0u << "Key 173";
        QTest::newRow("no name: 200") << 200 << 0u << "Key 200";
    }
    void keyDisplayNames() {
        QFETCH(int, code);
        QFETCH(uint, info);
        QFETCH(QString, name);
        QCOMPARE(KeyDisplayName(code, VirtualKeyName(code, info)), name);
    }

    // ---------------------------------------------------------------- on the X server

    void pushToTalkFollowsTheKeyWhileAnotherWindowHasTheFocus() {
        World w;
        QVERIFY(w.hooks);
        w.arm(0x20);
        QVERIFY(w.hooks->watchingKeyboard());
        QVERIFY(!w.hooks->watchingMouse());
        QVERIFY(w.focused);
        QCOMPARE(w.x.focusedWindow(), w.other);
        // Other keys say nothing; a second press (as auto-repeat) neither.
        w.key(XK_a, true);
        w.key(XK_a, false);
        w.key(XK_space, true);
        w.key(XK_space, true);
        w.key(XK_a, true);
        w.key(XK_a, false);
        w.key(XK_space, false);
        QCOMPARE(w.pttEvents(2), (QVariantList{true, false}));
    }

    void pushToTalkOnAMouseButton_data() {
        QTest::addColumn<int>("vk");
        QTest::addColumn<int>("button");
        QTest::newRow("middle") << 4 << 2;
        QTest::newRow("first extra") << 5 << 8;
        QTest::newRow("second extra") << 6 << 9;
    }
    void pushToTalkOnAMouseButton() {
        QFETCH(int, vk);
        QFETCH(int, button);
        World w;
        w.arm(vk);
        QVERIFY(w.hooks->watchingMouse());
        QVERIFY(!w.hooks->watchingKeyboard());
        // Keys and other buttons are not even watched.
        w.key(XK_space, true);
        w.key(XK_space, false);
        w.x.button(button == 2 ? 9 : 2, true);
        w.x.button(button == 2 ? 9 : 2, false);
        w.x.button(button, true);
        w.x.button(button, false);
        QCOMPARE(w.pttEvents(2), (QVariantList{true, false}));
    }

    void pushToTalkOffStopsWatching() {
        World w;
        w.arm(0x20);
        QVERIFY(w.hooks->watchingKeyboard());
        w.arm(0);
        QVERIFY(!w.hooks->watchingKeyboard());
        QVERIFY(!w.hooks->watchingMouse());
        w.key(XK_space, true);
        w.key(XK_space, false);
        // Armed again: only what comes from now on counts.
        w.arm(0x20);
        w.key(XK_space, true);
        QCOMPARE(w.pttEvents(1), (QVariantList{true}));
        w.key(XK_space, false);
        QCOMPARE(w.pttEvents(1), (QVariantList{false}));
    }

    // Armed while the key is already held (a move to another call, a new key
    // chosen): the key talks at once and its release is heard; disarmed while
    // held, the host lets it go.
    void aKeyHeldWhenArmedTalksAtOnce() {
        World w;
        w.key(XK_space, true);
        w.arm(0x20);
        QCOMPARE(w.pttEvents(1), (QVariantList{true}));
        w.arm(0);
        QCOMPARE(w.pttEvents(1), (QVariantList{false}));
        w.arm(0x20);
        QCOMPARE(w.pttEvents(1), (QVariantList{true}));
        w.key(XK_space, false);
        QCOMPARE(w.pttEvents(1), (QVariantList{false}));
        // Another key held does not count.
        w.arm(0);
        w.key(XK_a, true);
        w.arm(0x20);
        w.key(XK_space, true);
        QCOMPARE(w.pttEvents(1), (QVariantList{true}));
        w.key(XK_space, false);
        w.key(XK_a, false);
        QCOMPARE(w.pttEvents(1), (QVariantList{false}));
    }

    void captureTakesTheNextPress_data() {
        QTest::addColumn<uint>("keysym");
        QTest::addColumn<int>("button");
        QTest::addColumn<QVariant>("answer");
        const auto key = [](int vk, const char* name) {
            return QVariant(QVariantMap{{"vk", vk}, {"name", QString::fromUtf8(name)}});
        };
        QTest::newRow("F5") << uint(XK_F5) << 0 << key(0x74, "F5");
        QTest::newRow("a") << uint(XK_a) << 0 << key(0x41, "A");
        QTest::newRow("space") << uint(XK_space) << 0 << key(0x20, "Space");
        QTest::newRow("right shift") << uint(XK_Shift_R) << 0 << key(0xA1, "Right Shift");
        QTest::newRow("enter") << uint(XK_Return) << 0 << key(0x0D, "Enter");
        QTest::newRow("escape") << uint(XK_Escape) << 0 << QVariant();
        QTest::newRow("middle button") << 0u << 2 << key(4, "Middle mouse button");
        QTest::newRow("extra button") << 0u << 9 << key(6, "Mouse button 5");
    }
    void captureTakesTheNextPress() {
        QFETCH(uint, keysym);
        QFETCH(int, button);
        QFETCH(QVariant, answer);
        World w;
        const PendingCall response = w.rig->begin(QStringLiteral("captureKey"));
        QVERIFY(waitFor([&] { return w.rig->shell->capturing(); }));
        QVERIFY(w.hooks->watchingKeyboard() && w.hooks->watchingMouse());
        // The left and right buttons are no keys; the capture waits on.
        w.x.movePointer(350, 350);
        w.x.button(1, true);
        w.x.button(1, false);
        w.x.button(3, true);
        w.x.button(3, false);
        if (button != 0) {
            w.x.button(button, true);
            w.x.button(button, false);
        } else {
            w.key(keysym, true);
            w.key(keysym, false);
        }
        QVERIFY(waitFor([&] { return response.answered(); }));
        QCOMPARE(response->kind, Kind::Success);
        QCOMPARE(response->value, answer);
        // Watched until the captured key is let go, then not at all.
        QVERIFY(waitFor([&] { return !w.hooks->watchingKeyboard() && !w.hooks->watchingMouse(); }));
        // Nothing of the capture reached the event queue.
        QCOMPARE(w.rig->pending(), QVariantList());
    }

    void theKeypadIsCapturedByPlace() {
        World w;
        // Xvfb's keypad key has KP_End first and KP_1 on its second level.
        const int keycode = w.x.keycodeFor(XK_KP_1);
        QVERIFY(keycode != 0);
        QCOMPARE(w.x.keycodeFor(XK_KP_End), keycode);
        const PendingCall response = w.rig->begin(QStringLiteral("captureKey"));
        QVERIFY(waitFor([&] { return w.rig->shell->capturing(); }));
        w.x.key(keycode, true);
        w.x.key(keycode, false);
        QVERIFY(waitFor([&] { return response.answered(); }));
        QCOMPARE(response->value, QVariant(QVariantMap{{"vk", 0x61}, {"name", "Num 1"}}));
    }

    // The press that chose the key never talks: armed under it (the client
    // arms the new key at once), the key counts as up until it is pressed again.
    void aJustCapturedKeyIsUpUntilPressedAgain_data() {
        QTest::addColumn<uint>("keysym");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("vk");
        QTest::newRow("space") << uint(XK_space) << 0 << 0x20;
        QTest::newRow("mouse button 4") << 0u << 8 << 5;
    }
    void aJustCapturedKeyIsUpUntilPressedAgain() {
        QFETCH(uint, keysym);
        QFETCH(int, button);
        QFETCH(int, vk);
        World w;
        w.x.movePointer(350, 350);
        const auto press = [&](bool down) {
            if (button != 0) {
                w.x.button(button, down);
            } else {
                w.key(keysym, down);
            }
        };
        const PendingCall response = w.rig->begin(QStringLiteral("captureKey"));
        QVERIFY(waitFor([&] { return w.rig->shell->capturing(); }));
        press(true);
        QVERIFY(waitFor([&] { return response.answered(); }));
        QCOMPARE(response->value.toMap().value("vk"), QVariant(vk));
        // Still held when armed: no talk.
        w.arm(vk);
        QVERIFY(!w.rig->shell->pushToTalkHeld());
        QCOMPARE(w.rig->pending(), QVariantList());
        press(false);
        press(true);
        QCOMPARE(w.pttEvents(1), (QVariantList{true}));
        press(false);
        QCOMPARE(w.pttEvents(1), (QVariantList{false}));
        // Once let go, a later arming under the held key talks as before.
        w.arm(0);
        press(true);
        w.arm(vk);
        QCOMPARE(w.pttEvents(1), (QVariantList{true}));
        press(false);
        QCOMPARE(w.pttEvents(1), (QVariantList{false}));
    }

    // A side button held when the watcher is armed talks at once, as a key does.
    void aSideButtonHeldWhenArmedTalksAtOnce_data() {
        QTest::addColumn<int>("vk");
        QTest::addColumn<int>("button");
        QTest::newRow("middle") << 4 << 2;
        QTest::newRow("first extra") << 5 << 8;
        QTest::newRow("second extra") << 6 << 9;
    }
    void aSideButtonHeldWhenArmedTalksAtOnce() {
        QFETCH(int, vk);
        QFETCH(int, button);
        World w;
        w.x.movePointer(350, 350);
        w.x.button(button, true);
        QVERIFY(w.hooks->IsDown(vk));
        w.arm(vk);
        QCOMPARE(w.pttEvents(1), (QVariantList{true}));
        w.x.button(button, false);
        QCOMPARE(w.pttEvents(1), (QVariantList{false}));
        QVERIFY(!w.hooks->IsDown(vk));
    }

    void theArmedKeyComesBackAfterACapture() {
        World w;
        w.arm(0x20);
        const PendingCall response = w.rig->begin(QStringLiteral("captureKey"));
        QVERIFY(waitFor([&] { return w.rig->shell->capturing(); }));
        w.key(XK_space, true);
        w.key(XK_space, false);
        QVERIFY(waitFor([&] { return response.answered(); }));
        QCOMPARE(response->value.toMap().value("vk"), QVariant(0x20));
        QVERIFY(w.hooks->watchingKeyboard());
        QVERIFY(!w.hooks->watchingMouse());
        // The capture's release said nothing; the key works as before.
        w.key(XK_space, true);
        w.key(XK_space, false);
        QCOMPARE(w.pttEvents(2), (QVariantList{true, false}));
    }
};

int runTest(int argc, char** argv) {
    XDisplay x;
    if (!x.start() || !x.startWindowManager()) {
        std::fprintf(stderr, "no X server with a window manager for the input tests\n");
        return 1;
    }
    display = &x;
    x.useInThisProcess();
    QApplication app(argc, argv);
    TestHostInput test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_host_input

#include "test_host_input.moc"
