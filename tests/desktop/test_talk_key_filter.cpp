// The push-to-talk key and button kept from the program's own controls by
// one filter on the application, armed with the host's watcher: what reaches
// a button, a text field, a page and a shortcut while armed and disarmed.
#include "data/virtual_keys.h"
#include "desktop/talk_key_filter.h"
#include "desktop_world.h"
#include "support/test_main.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

namespace test_talk_key_filter {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// A page that counts the presses, releases and double clicks it gets.
class Page : public QWidget {
public:
    using QWidget::QWidget;
    int mouse = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++mouse; }
    void mouseReleaseEvent(QMouseEvent*) override { ++mouse; }
    void mouseDoubleClickEvent(QMouseEvent*) override { ++mouse; }
};

// A window with a page holding a button, a text field, a read-only text and
// a shortcut on Space.
struct Window {
    Page page;
    QPushButton* button = new QPushButton(QStringLiteral("Join Voice"), &page);
    QLineEdit* field = new QLineEdit(&page);
    QPlainTextEdit* note = new QPlainTextEdit(&page);
    QPlainTextEdit* readOnly = new QPlainTextEdit(QStringLiteral("read"), &page);
    int clicks = 0;
    int shortcuts = 0;

    Window() {
        auto* layout = new QVBoxLayout(&page);
        for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(field),
                           static_cast<QWidget*>(note), static_cast<QWidget*>(readOnly)})
            layout->addWidget(w);
        readOnly->setReadOnly(true);
        // Strong focus, as a control that took it by a click would have.
        button->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F5), &page);
        QObject::connect(shortcut, &QShortcut::activated, [this] { ++shortcuts; });
        page.resize(300, 300);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.activateWindow();
    }

    QWidget* target(const QString& name) {
        if (name == u"button") return button;
        if (name == u"field") return field;
        if (name == u"note") return note;
        return readOnly;
    }
};

// Press, two auto-repeats and release of a key on a focused widget.
void talk(QWidget* to, Qt::Key key) {
    to->setFocus(Qt::OtherFocusReason);
    QTest::keyPress(to, key);
    for (int i = 0; i < 2; ++i) {
        QKeyEvent again(QEvent::KeyPress, key, Qt::NoModifier,
                        key == Qt::Key_Space ? QStringLiteral(" ") : QString(), true);
        QApplication::sendEvent(to, &again);
    }
    QTest::keyRelease(to, key);
}

}  // namespace

class TestTalkKeyFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keysByCode_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("keypad");
        QTest::addColumn<int>("vk");
        QTest::newRow("space") << int(Qt::Key_Space) << false << 0x20;
        QTest::newRow("a") << int(Qt::Key_A) << false << 0x41;
        QTest::newRow("7") << int(Qt::Key_7) << false << 0x37;
        QTest::newRow("F5") << int(Qt::Key_F5) << false << 0x74;
        QTest::newRow("keypad 1") << int(Qt::Key_1) << true << 0x61;
        QTest::newRow("keypad end") << int(Qt::Key_End) << true << 0x61;
        QTest::newRow("end") << int(Qt::Key_End) << false << 0x23;
        QTest::newRow("shift") << int(Qt::Key_Shift) << false << 0xA0;
        QTest::newRow("colon as its key") << int(Qt::Key_Colon) << false << 0xBA;
        QTest::newRow("unknown") << int(Qt::Key_Launch0) << false << 0;
    }
    void keysByCode() {
        QFETCH(int, key);
        QFETCH(bool, keypad);
        QFETCH(int, vk);
        QCOMPARE(virtualKeyOfQtKey(key, keypad), vk);
    }

    // On X the key event's symbol and place name the key, whatever the level.
    void nativeKeysByCode_data() {
        QTest::addColumn<uint>("keysym");
        QTest::addColumn<uint>("keycode");
        QTest::addColumn<int>("vk");
        QTest::newRow("space") << 0x20u << 65u << 0x20;
        QTest::newRow("shifted a") << uint('A') << 38u << 0x41;
        QTest::newRow("shifted 1") << uint('!') << 10u << 0x31;
        QTest::newRow("right shift") << 0xffe2u << 62u << 0xA1;
        QTest::newRow("keypad end without num lock") << 0xff9cu << 87u << 0x61;
        QTest::newRow("keypad 1") << 0xffb1u << 87u << 0x61;
    }
    void nativeKeysByCode() {
        QFETCH(uint, keysym);
        QFETCH(uint, keycode);
        QFETCH(int, vk);
        const QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, keycode, keysym,
                              0);
        QCOMPARE(virtualKeyOf(event), vk);
    }

    // The armed key reaches a focused text field only; any other key, and
    // every key when disarmed, reaches what has the focus.
    void keysWhileArmed_data() {
        QTest::addColumn<int>("armed");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QString>("typed");
        QTest::newRow("space to a button") << 0x20 << "button" << 0 << "";
        QTest::newRow("space to a text field") << 0x20 << "field" << 0 << "   ";
        QTest::newRow("space to a note") << 0x20 << "note" << 0 << "   ";
        QTest::newRow("space to read-only text") << 0x20 << "readOnly" << 0 << "read";
        QTest::newRow("another key armed: space to a button") << 0x41 << "button" << 1 << "";
        QTest::newRow("a side button armed: space to a button") << 5 << "button" << 1 << "";
        QTest::newRow("disarmed: space to a button") << 0 << "button" << 1 << "";
        QTest::newRow("disarmed: space to a text field") << 0 << "field" << 0 << "   ";
    }
    void keysWhileArmed() {
        QFETCH(int, armed);
        QFETCH(QString, target);
        QFETCH(int, clicks);
        QFETCH(QString, typed);
        Window w;
        TalkKeyFilter filter;
        filter.arm(armed);
        talk(w.target(target), Qt::Key_Space);
        QCOMPARE(w.clicks, clicks);
        if (target == u"field") QCOMPARE(w.field->text(), typed);
        if (target == u"note") QCOMPARE(w.note->toPlainText(), typed);
        if (target == u"readOnly") QCOMPARE(w.readOnly->toPlainText(), typed);
    }

    // No shortcut of the program fires on the armed key.
    void noShortcutOnTheArmedKey() {
        Window w;
        TalkKeyFilter filter;
        filter.arm(0x74);
        talk(w.button, Qt::Key_F5);
        QCOMPARE(w.shortcuts, 0);
        filter.arm(0);
        talk(w.button, Qt::Key_F5);
        QVERIFY(w.shortcuts > 0);
    }

    // The armed button reaches no widget at all; other buttons pass.
    void mouseButtonsWhileArmed_data() {
        QTest::addColumn<int>("armed");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("reaches");
        QTest::newRow("mouse button 4 to a page") << 5 << int(Qt::BackButton) << false;
        QTest::newRow("mouse button 5 to a page") << 6 << int(Qt::ForwardButton) << false;
        QTest::newRow("middle button to a page") << 4 << int(Qt::MiddleButton) << false;
        QTest::newRow("left button with button 4 armed") << 5 << int(Qt::LeftButton) << true;
        QTest::newRow("button 5 with button 4 armed") << 5 << int(Qt::ForwardButton) << true;
        QTest::newRow("button 4 with space armed") << 0x20 << int(Qt::BackButton) << true;
        QTest::newRow("disarmed") << 0 << int(Qt::BackButton) << true;
    }
    void mouseButtonsWhileArmed() {
        QFETCH(int, armed);
        QFETCH(int, button);
        QFETCH(bool, reaches);
        Window w;
        TalkKeyFilter filter;
        filter.arm(armed);
        const auto b = Qt::MouseButton(button);
        // Through the window, as the system hands the program a press: over
        // the text field, which would take the focus from the button.
        w.button->setFocus(Qt::OtherFocusReason);
        QWindow* window = w.page.windowHandle();
        const QPoint over = w.field->mapTo(&w.page, w.field->rect().center());
        const QPoint page(2, 2);
        for (const QPoint at : {over, page}) {
            QTest::mousePress(window, b, {}, at);
            QTest::mouseRelease(window, b, {}, at);
            QTest::mouseDClick(window, b, {}, at);
        }
        // A double click comes as press, release, double click and release.
        QCOMPARE(w.page.mouse > 0, reaches);
        if (!reaches) QCOMPARE(QApplication::focusWidget(), w.button);
    }

    // The middle button pastes nothing into a text field while it is armed.
    void noPasteWhileArmed() {
        Window w;
        QApplication::clipboard()->setText(QStringLiteral("pasted"), QClipboard::Selection);
        QApplication::clipboard()->setText(QStringLiteral("pasted"), QClipboard::Clipboard);
        TalkKeyFilter filter;
        filter.arm(4);
        w.field->setFocus(Qt::OtherFocusReason);
        QTest::mouseClick(w.field, Qt::MiddleButton, {}, w.field->rect().center());
        QCOMPARE(w.field->text(), QString());
        QTest::mouseClick(w.note->viewport(), Qt::MiddleButton, {},
                          w.note->viewport()->rect().center());
        QCOMPARE(w.note->toPlainText(), QString());
    }

    // While a new key is chosen, the press is the choice's: no key reaches a
    // control or a text field, no middle or side button a widget; the left
    // button still does.
    void aChoiceTakesEveryKeyAndSideButton() {
        Window w;
        TalkKeyFilter filter;
        filter.capture(true);
        talk(w.button, Qt::Key_Space);
        talk(w.field, Qt::Key_A);
        talk(w.button, Qt::Key_F5);
        QCOMPARE(w.clicks, 0);
        QCOMPARE(w.field->text(), QString());
        QCOMPARE(w.shortcuts, 0);
        for (Qt::MouseButton b : {Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton})
            QTest::mouseClick(&w.page, b, {}, QPoint(2, 2));
        QCOMPARE(w.page.mouse, 0);
        QTest::mouseClick(&w.page, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(w.page.mouse > 0);
        filter.capture(false);
        talk(w.field, Qt::Key_A);
        QVERIFY(!w.field->text().isEmpty());
    }

    // The desktop state arms the filter with the host's watcher: push-to-talk
    // on in a call, not while a key is captured, not after the call.
    void armedWithTheWatcher() {
        DeskWorld w;
        w.host.answer(QStringLiteral("captureKey"),
                      QVariantMap{{"vk", 5}, {"name", QStringLiteral("Mouse button 4")}});
        await(w.desk->setPushToTalk(true), w.clock);
        w.pump();
        QCOMPARE(w.desk->talkKeyKeptFromControls(), 0);
        w.startCall();
        w.change();
        QCOMPARE(w.desk->lastPttKeySent(), 32);
        QCOMPARE(w.desk->talkKeyKeptFromControls(), 32);
        w.host.hold(QStringLiteral("captureKey"));
        auto task = w.desk->choosePttKey();
        w.pump();
        QCOMPARE(w.desk->talkKeyKeptFromControls(), 0);
        QVERIFY(w.desk->choosingKeyFromControls());
        w.host.release(QStringLiteral("captureKey"));
        QVERIFY(await(task, w.clock));
        w.pump();
        QVERIFY(!w.desk->choosingKeyFromControls());
        QCOMPARE(w.desk->talkKeyKeptFromControls(), 5);
        w.state->call.reset();
        w.change();
        QCOMPARE(w.desk->talkKeyKeptFromControls(), 0);
        w.startCall();
        w.change();
        QCOMPARE(w.desk->talkKeyKeptFromControls(), 5);
        w.desk->dispose();
        QCOMPARE(w.desk->talkKeyKeptFromControls(), 0);
    }
};

ZENDREL_TEST_MAIN(TestTalkKeyFilter)

}  // namespace test_talk_key_filter

#include "test_talk_key_filter.moc"
