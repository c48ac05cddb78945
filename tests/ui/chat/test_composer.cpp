// The composer: the word before the caret, the append rules, the desktop's
// keys, suggestions, sending with its failures, edits, mentions, the rules
// card, and files pasted or dropped on the window reaching the loopback chat
// server as uploads. Also the composer's states in the screenshot tour.
#include "data/text_util.h"
#include "desktop/desktop_scope.h"
#include "engine/binary_messenger.h"
#include "native/desktop_shell.h"
#include "support/fake_host.h"
#include "ui/chat/composer.h"
#include "ui/common/emoji_picker.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/toast_host.h"

#include "support/test_main.h"
#include "ui/home_world.h"

#include <QFile>
#include <QFileDialog>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace test_composer {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The application state (and with desktop, a desktop state over a fake host)
// above a holder for composers; the open conversation is the network's general.
struct ComposerWorld {
    // Members are destroyed in reverse order, so the fixture, declared first, outlives everything
    // that refers to its state or its servers.
    AdminFixture f;
    // The two ends below are built from this pair, so it has to stay declared before both of them.
    MessengerPair pair;
    FakeHost host{pair.host()};
    WindowsShell shell{pair.client()};
    // Null when the world is made without a desktop. The tests use w.desktop to emit dropped, so
    // they need a world made with one.
    std::unique_ptr<DesktopState> desktop;
    std::unique_ptr<QWidget> top = std::make_unique<QWidget>();
    // Made without a parent and given to AppScope in the constructor. Its layout stacks the
    // composers from make() one under another, so several can be on screen at once.
    QWidget* holder = new QWidget;

    // With withDesktop false there is neither a DesktopState nor a DesktopScope above the
    // composers. That is how blankTextGating and uploadButtonUsesTheFileDialog reach the behaviour
    // outside the desktop.
    explicit ComposerWorld(bool withDesktop = true) {
        seedNetwork(f);
        f.state->narrow = networkChannel("general");
        // Default answers, enough for a plain send. A test that needs another outcome calls on
        // again for the same route before it sends, as failedSendKeepsTheDraft does first with an
        // error and later with a success.
        f.chat.on("POST", QStringLiteral("/messages"), ChatServerDouble::success({{"id", 900}}));
        f.chat.on("POST", QStringLiteral("/typing"), ChatServerDouble::success());
        settleChannel();
        if (withDesktop) desktop = std::make_unique<DesktopState>(*f.state, &shell);
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        // The tree is built from the inside out: holder inside AppScope, that inside DesktopScope
        // when there is a desktop, and the outermost one inside top. The composers sit below both
        // scopes.
        QWidget* content = new AppScope(*f.state, holder);
        if (desktop) content = new DesktopScope(*desktop, content);
        auto* box = new QVBoxLayout(top.get());
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(content);
        // The width matters: at 720 the whole hint fits the field's line, which desktopLook relies
        // on before it narrows the window to 330 and widens it again.
        top->resize(720, 420);
        top->show();
        drain();
    }
    // The order matters. The widgets go first, while the states they refer to still exist; then
    // the desktop state, which refers to the application state; the fixture goes last, as a
    // member. Each drain lets work left over from one step run before the next thing is taken
    // away.
    ~ComposerWorld() {
        top.reset();
        drain();
        settleChannel();
        desktop.reset();
        drain();
    }
    AppState& state() { return *f.state; }
    void drain() { drainUi(&f.clock); }
    // Tests put entries straight into maps such as edits and replyTo, which by itself tells
    // nobody. Emitting changed makes the composers look at the state again, and the drain lets
    // them finish before the test checks anything.
    void notify() {
        Q_EMIT f.state->changed();
        drain();
    }
    // The composer gets the holder as its parent, so the world's teardown deletes it and tests
    // keep a bare pointer. A test may also delete it earlier, as anUploadOutlivesItsComposer does.
    Composer* make(const Narrow& narrow = networkChannel("general")) {
        auto* c = new Composer(narrow, holder);
        holder->layout()->addWidget(c);
        // A child made under a parent that is already on screen starts hidden, so it is shown
        // here. Whether a composer is on screen decides if it takes files and mentions.
        c->show();
        drain();
        return c;
    }
    // Counts new messages. A saved edit goes out as a PATCH to the message's own path and is not
    // counted here.
    int sends() const { return int(f.chat.requestsTo("POST", QStringLiteral("/messages")).size()); }
    // The text of the i-th message sent, counted from 0. An index past the end gives an empty
    // request and so an empty text, which fails the caller's comparison instead of the access.
    // Full decoding turns the form's percent escapes back, so the result can be compared with what
    // was typed.
    QString sentContent(int i = 0) const {
        return f.chat.requestsTo("POST", QStringLiteral("/messages"))
            .value(i)
            .form()
            .queryItemValue(QStringLiteral("content"), QUrl::FullyDecoded);
    }
};

// Replaces the whole text. setPlainText leaves the caret at the start and clears the undo history,
// so the caret is moved to the end, where the word before it can open suggestions. Tests about
// undo or about typing into existing text use QTest::keyClicks instead.
void type(Composer* c, const QString& text) {
    c->field()->setFocus();
    c->field()->setPlainText(text);
    c->field()->moveCursor(QTextCursor::End);
}

// Sends a key press straight to the field, with no release after it. Building the event by hand
// lets a test set the auto-repeat flag, which the row for Enter held down needs.
void key(Composer* c, int k, Qt::KeyboardModifiers mods = {}, bool repeat = false) {
    // Return, Enter and Tab carry the text a real press brings, so a field that did not handle
    // them would insert something and the comparison of its text would show it. Other keys carry
    // none.
    const QString text = k == Qt::Key_Return || k == Qt::Key_Enter ? QStringLiteral("\r")
                         : k == Qt::Key_Tab                        ? QStringLiteral("\t")
                                                                   : QString();
    QKeyEvent press(QEvent::KeyPress, k, mods, text, repeat);
    QApplication::sendEvent(c->field(), &press);
}

QStringList labels(const Composer* c) {
    QStringList out;
    for (const _Suggestion& s : c->suggestions()) out << s.label;
    return out;
}

// Writes the bytes and returns the full path, or an empty string if the file cannot be opened. The
// QFile closes, and so flushes, as the function returns, so the contents are on disk before the
// caller uses the path. The directory must outlive the upload that reads the file.
QString makeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return f.fileName();
}

// Declared ahead because startEditing below builds its edit from it.
Message ownMessage(qint64 id);

// An edit under way in the conversation (#general unless told), its text as given.
void startEditing(AppState& state, qint64 id, const QString& text = {},
                  const Narrow& where = networkChannel("general")) {
    // Edits are kept by conversation key, so a second one for the same conversation replaces the
    // first. Nothing is emitted here: the caller follows with notify() to make the composer load
    // the text.
    state.edits.insert(where.key(), AppState::Edit{ownMessage(id), text});
}

// A message sent by the signed-in member, in #general. The content is the HTML form; an edit does
// not take its text from it but gets it separately in startEditing.
Message ownMessage(qint64 id) {
    Message m;
    m.id = id;
    m.senderId = ada;
    m.senderName = QStringLiteral("Ada Lovelace");
    m.streamId = networkStream;
    m.topic = QStringLiteral("general");
    m.content = QStringLiteral("<p>old text</p>");
    return m;
}

}  // namespace

class TestComposer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }

    void word_data() {
        // Positions count UTF-16 units, as the field's cursor does. start and end are the
        // selection's two ends and are equal for a plain caret. Where word is empty no result is
        // expected, and at is not compared.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("word");  // empty: no word
        QTest::addColumn<int>("at");
        // The text is 7 units long, so a caret at 7 stands at its end. Going back over "n" and "a"
        // reaches the sign at 4, which has a blank before it, so the word is "@an".
        QTest::newRow("after a blank") << "say @an" << 7 << 7 << "@an" << 4;
        QTest::newRow("at the start") << ":sm" << 3 << 3 << ":sm" << 0;
        QTest::newRow("the sign alone") << "@" << 1 << 1 << "@" << 0;
        // A sign right behind a letter starts no word, so a mail address being typed opens no
        // list.
        QTest::newRow("letter before the sign") << "say@an" << 6 << 6 << "" << 0;
        QTest::newRow("blank after the word") << "say @an " << 8 << 8 << "" << 0;
        // What follows the caret plays no part: " more" is left out of the word.
        QTest::newRow("caret inside the text") << "say @an more" << 7 << 7 << "@an" << 4;
        QTest::newRow("after a line break") << "hi\n@an" << 6 << 6 << "@an" << 3;
        QTest::newRow("line break after the word") << "@an\n" << 4 << 4 << "" << 0;
        // White space beyond the plain blank separates too. Here the no-break space is at 1, so
        // the sign at 2 starts a word.
        QTest::newRow("no-break space") << QString("a\u00A0@x") << 4 << 4 << "@x" << 2;
        QTest::newRow("ideographic space") << QString("a\u3000:ok") << 5 << 5 << ":ok" << 2;
        // Going back from 6, the nearest sign is the one at 3, and it follows the letter "n". The
        // search ends there with no word and does not go on to the first sign.
        QTest::newRow("second sign ends it") << "@an@bo" << 6 << 6 << "" << 0;
        // The emoji takes two units: four for "hey ", one for the sign and two for the emoji put
        // the caret at 7.
        QTest::newRow("emoji inside")
            << QString("hey @\U0001F600") << 7 << 7 << QString("@\U0001F600") << 4;
        // The two ends differ, 4 and 7, so there is no single caret to complete at, even though
        // the selected text is itself a word.
        QTest::newRow("a selection") << "say @an" << 4 << 7 << "" << 0;
        // A caret outside the text, here 9 in a text of 3 units, or the -1 in the next row, gives
        // no word and must not read past the text.
        QTest::newRow("caret past the end") << "@an" << 9 << 9 << "" << 0;
        QTest::newRow("no caret") << "@an" << -1 << -1 << "" << 0;
    }
    void word() {
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, word);
        QFETCH(int, at);
        const std::optional<_Word> got = _word(text, start, end);
        if (word.isEmpty()) {
            // On failure the message shows the word that was found where none was expected.
            QVERIFY2(!got, qPrintable(got ? got->text : QString()));
        } else {
            QVERIFY(got);
            QCOMPARE(got->text, word);
            QCOMPARE(got->start, at);
        }
    }

    void appendRules_data() {
        QTest::addColumn<bool>("link");  // else a mention
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("after");
        // A link stands on a line of its own. A break goes in front unless the text is empty or
        // already ends with one, and another break follows the link.
        QTest::newRow("link into empty") << true << ""
                                         << "[a](/u/a)\n";
        QTest::newRow("link after a line break") << true << "hi\n"
                                                 << "hi\n[a](/u/a)\n";
        QTest::newRow("link after a word") << true << "hi"
                                           << "hi\n[a](/u/a)\n";
        // A blank at the end is kept and does not count as a break: "hi " becomes "hi ", a break,
        // the link and a break.
        QTest::newRow("link after a blank") << true << "hi "
                                            << "hi \n[a](/u/a)\n";
        // A mention stays in the line and brings its own blank at the end. One blank goes in front
        // unless the text is empty or already ends in white space, so "hi" and "hi " give the same
        // result.
        QTest::newRow("mention after a word") << false << "hi"
                                              << "hi @**Mira Chen** ";
        QTest::newRow("mention after a blank") << false << "hi "
                                               << "hi @**Mira Chen** ";
        QTest::newRow("mention after a line break") << false << "hi\n"
                                                    << "hi\n@**Mira Chen** ";
        QTest::newRow("mention into empty") << false << ""
                                            << "@**Mira Chen** ";
    }
    void appendRules() {
        QFETCH(bool, link);
        QFETCH(QString, text);
        QFETCH(QString, after);
        // The link rule belongs to the state because a finished upload has to reach the draft even
        // when no composer is left to insert it. The mention rule belongs to the composer, which
        // puts mentions into its field.
        QCOMPARE(link ? AppState::withLink(text, QStringLiteral("[a](/u/a)"))
                      : _withMention(text, QStringLiteral("@**Mira Chen** ")),
                 after);
    }

    void keys_data() {
        // sends is the number of messages posted, and a row with one also has its content compared
        // with text. An after of "?" means that the field's text is not compared.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("after");
        const int none = 0;
        // What "hi @bri" becomes on completion: the typed word is replaced by the whole mention
        // and a blank, so typing can go on.
        const QString brisko = QStringLiteral("hi @**Brisko** ");
        QTest::newRow("Enter sends")
            << "hello" << int(Qt::Key_Return) << none << false << false << 1 << "";
        // The keypad's Enter arrives with the keypad modifier set. That one must not be taken for
        // a modifier that asks for a new line.
        QTest::newRow("keypad Enter sends") << "hello" << int(Qt::Key_Enter)
                                            << int(Qt::KeypadModifier) << false << false << 1 << "";
        // Shift, Ctrl and Alt each turn Enter into a line break at the caret, which type() has
        // left at the end, and nothing is sent.
        QTest::newRow("Shift+Enter") << "hello" << int(Qt::Key_Return) << int(Qt::ShiftModifier)
                                     << false << false << 0 << "hello\n";
        QTest::newRow("Ctrl+Enter") << "hello" << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                    << false << false << 0 << "hello\n";
        QTest::newRow("Alt+Enter") << "hello" << int(Qt::Key_Return) << int(Qt::AltModifier)
                                   << false << false << 0 << "hello\n";
        // A repeated Enter is swallowed: it neither sends nor adds a break. Without this, a key
        // held a moment too long would go on acting after the first press.
        QTest::newRow("Enter held down")
            << "hello" << int(Qt::Key_Return) << none << true << false << 0 << "hello";
        // While an input method composes, Enter belongs to the composition, so nothing may be
        // sent. The text it leaves is not part of this row.
        QTest::newRow("Enter while composing")
            << "hello" << int(Qt::Key_Return) << none << false << true << 0 << "?";
        // With nothing but white space there is nothing to send. The key is used up all the same,
        // so no further break is added and the blanks stay as they were.
        QTest::newRow("Enter on blanks")
            << "  \n " << int(Qt::Key_Return) << none << false << false << 0 << "  \n ";
        // With the list open, Enter takes the first suggestion and does not send. Sending needs
        // another press.
        QTest::newRow("Enter takes a suggestion")
            << "hi @bri" << int(Qt::Key_Return) << none << false << false << 0 << brisko;
        QTest::newRow("Tab takes a suggestion")
            << "hi @bri" << int(Qt::Key_Tab) << none << false << false << 0 << brisko;
        // Tab puts no tab character into the text, even with no list open to complete from.
        QTest::newRow("Tab without suggestions")
            << "hello" << int(Qt::Key_Tab) << none << false << false << 0 << "hello";
        QTest::newRow("Escape closes suggestions")
            << "hi @bri" << int(Qt::Key_Escape) << none << false << false << 0 << "hi @bri";
    }
    void keys() {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(bool, repeat);
        QFETCH(bool, composing);
        QFETCH(int, sends);
        QFETCH(QString, after);
        ComposerWorld w;
        Composer* c = w.make();
        type(c, text);
        w.drain();
        if (composing) {
            // A preedit with no commit text starts a composition without changing the field's
            // text().
            QInputMethodEvent preedit(QStringLiteral("ni"), {});
            QApplication::sendEvent(c->field(), &preedit);
            QVERIFY(c->field()->composing());
        }
        // The qualified name is needed here: the fetched column key is a local variable that hides
        // the function of the same name.
        test_composer::key(c, key, Qt::KeyboardModifiers(mods), repeat);
        // In the rows that send nothing, this condition already holds, so the wait ends at once.
        QVERIFY(waitFor([&] { return !c->sending(); }, w.f.clock));
        w.drain();
        QCOMPARE(w.sends(), sends);
        if (sends) QCOMPARE(w.sentContent(), text);
        if (after != QLatin1String("?")) QCOMPARE(c->field()->text(), after);
        // Whichever key was pressed, no list is left open. In the Escape row the word is still
        // there unfinished, so the list has to stay closed although its text has not changed.
        QVERIFY(c->suggestions().isEmpty());
        QVERIFY(!c->error());
    }

    // Three things are open at once: a reply to 40, an edit of 41 and a suggestion list. Each
    // Escape takes away one of them, the innermost first, so a member who wants to close the list
    // does not lose the edit or the reply.
    void escapeBacksOutStepByStep() {
        ComposerWorld w;
        Composer* c = w.make();
        w.state().replyTo.insert(networkChannel("general").key(), ownMessage(40));
        startEditing(w.state(), 41);
        w.notify();
        type(c, "fix @mi");
        w.drain();
        QCOMPARE(labels(c), QStringList{"Mira Chen"});
        test_composer::key(c, Qt::Key_Escape);
        QVERIFY(c->suggestions().isEmpty());
        QVERIFY(!w.state().edits.isEmpty());
        test_composer::key(c, Qt::Key_Escape);
        w.drain();
        QVERIFY(w.state().edits.isEmpty());
        // Leaving the edit does not touch the reply that was chosen before it. It takes a further
        // Escape to drop that one.
        QVERIFY(w.state().replyTo.contains(networkChannel("general").key()));
        test_composer::key(c, Qt::Key_Escape);
        w.drain();
        QVERIFY(w.state().replyTo.isEmpty());
        // Nothing left to back out of: the key goes on.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, {});
        // Called directly because its return value tells a key that was used from one that is
        // passed on to whatever else listens for Escape.
        QVERIFY(!c->_desktopKey(&esc));
    }

    void suggestions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // A sign alone matches everybody but the member. The list is sorted by name and cut at
        // six, so Mira Chen, Tomas Varga and Zendrel Bot fall off its end.
        QTest::newRow("@ alone: the first six others by name")
            << "@"
            << QStringList{"Ana Six", "Anton Ten", "Bo Seven", "Brisko", "Cy Eight", "Di Nine"};
        QTest::newRow("two letters in any case")
            << "hey @AN" << QStringList{"Ana Six", "Anton Ten"};
        // Ranks by where the letter matches. Tomas starts with it; in Anton Ten a later word does;
        // Cy Eight and Zendrel Bot merely contain it and come last, by name. Anton Ten also has a
        // "t" inside its first word but is listed once, at its better rank.
        QTest::newRow("name starts, then a word starts, then the rest")
            << "@t" << QStringList{"Tomas Varga", "Anton Ten", "Cy Eight", "Zendrel Bot"};
        QTest::newRow("a later word before a name that holds it")
            << "@bo" << QStringList{"Bo Seven", "Zendrel Bot"};
        // The member's own name is left out of the suggestions, so this finds nobody.
        QTest::newRow("not me") << "@ada" << QStringList();
        QTest::newRow("inside a word") << "mail@mi" << QStringList();
        // Emoji need two letters after the colon. With one there is no list; emojiSuggestions uses
        // two.
        QTest::newRow("colon and one letter") << ":s" << QStringList();
    }
    void suggestions() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        ComposerWorld w;
        // The users are added before the composer is made, so it needs no notify() to see them.
        Snapshot& s = *w.state().snapshot;
        // Deliberately not in alphabetical order: Anton Ten is added last, with id 10, yet is
        // expected second for a sign alone. The expected lists therefore show that the composer
        // sorts by name.
        const QStringList more = {"Ana Six", "Bo Seven", "Cy Eight", "Di Nine", "Anton Ten"};
        for (int i = 0; i < more.size(); ++i) {
            s.users.insert(6 + i, UserInfo{6 + i, more[i], std::nullopt, {}, false});
        }
        Composer* c = w.make();
        type(c, text);
        w.drain();
        QCOMPARE(labels(c), expected);
        // With no suggestions the whole list is hidden, not shown empty. The rows are found by an
        // object name made of "suggest-" and the label.
        QCOMPARE(bool(c->findChild<QWidget*>("suggestions")->isVisible()), !expected.isEmpty());
        if (!expected.isEmpty()) {
            QVERIFY(c->findChild<QWidget*>("suggest-" + expected.first())->isVisible());
        }
    }

    void emojiSuggestions() {
        ComposerWorld w;
        Composer* c = w.make();
        type(c, "nice :sm");
        w.drain();
        const QStringList got = labels(c);
        // Which emoji match depends on the emoji table, so the test fixes the limit of six and the
        // form of the labels, and then works with whichever comes first.
        QVERIFY(!got.isEmpty() && got.size() <= 6);
        for (const QString& l : got) QVERIFY(l.startsWith(':') && l.endsWith(':') && l.size() > 2);
        // Tapping a row completes with it.
        QWidget* row = c->findChild<QWidget*>("suggest-" + got.first());
        // The click replaces the typed ":sm" with the full label and a blank, the same completion
        // that Enter and Tab give for a mention.
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        w.drain();
        QCOMPARE(c->field()->text(), "nice " + got.first() + " ");
        QVERIFY(c->suggestions().isEmpty());
    }

    void blankTextGating_data() {
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        // On the desktop the button is off while there is nothing but white space, and the
        // ideographic space counts as such. Elsewhere it stays on whatever the text is, and a
        // click on blanks simply sends nothing.
        QTest::newRow("desktop, empty") << true << "" << false;
        QTest::newRow("desktop, blanks and breaks") << true << " \n\t\u3000" << false;
        QTest::newRow("desktop, a word") << true << " hi " << true;
        QTest::newRow("elsewhere, empty") << false << "" << true;
        QTest::newRow("elsewhere, blanks") << false << "   " << true;
    }
    void blankTextGating() {
        QFETCH(bool, desktop);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        ComposerWorld w(desktop);
        Composer* c = w.make();
        type(c, text);
        w.drain();
        QWidget* send = c->findChild<QWidget*>("send");
        QCOMPARE(send->isEnabled(), enabled);
        // The button's state and the function that decides it must agree, so both are compared
        // with the same column.
        QCOMPARE(_sendEnabled(desktop, false, text), enabled);
        if (enabled) {
            QTest::mouseClick(send, Qt::LeftButton, {}, send->rect().center());
            QVERIFY(waitFor([&] { return !c->sending(); }, w.f.clock));
            w.drain();
            // Only text is sent, as written.
            QCOMPARE(w.sends(), trimWhite(text).isEmpty() ? 0 : 1);
        }
    }

    void desktopLook() {
        ComposerWorld w;
        Composer* c = w.make();
        // The button's text tells the state: SEND, SAVE while an edit is open, and a lone ellipsis
        // while a request is under way, which typingWhileItGoesIsKept checks.
        auto* send = c->findChild<QPushButton*>("send");
        QCOMPARE(send->text(), QStringLiteral("SEND"));
        QVERIFY(send->height() >= 44);
        const QString hint =
            QStringLiteral("Message #general…  (Enter to send, Shift+Enter for new line)");
        QCOMPARE(c->field()->placeholderText(), hint);
        // In a narrow window the hint is cut to the field's one line, and whole again after.
        const auto oneLine = [c] {
            // Measured with the field's own font against the viewport, which is the room the text
            // really has inside the frame and the padding.
            const QString shown = c->field()->placeholderText();
            return c->field()->fontMetrics().horizontalAdvance(shown) <=
                   c->field()->viewport()->width();
        };
        w.top->resize(330, 420);
        w.drain();
        QVERIFY(c->field()->placeholderText().endsWith(u'…'));
        // Without its closing ellipsis, the shown text must be the beginning of the full hint, so
        // it was cut at the end and nowhere else.
        QVERIFY(hint.startsWith(c->field()->placeholderText().chopped(1)));
        QVERIFY(oneLine());
        w.top->resize(720, 420);
        w.drain();
        // The hint has to be cut anew from the full text at each resize. Cutting what is shown
        // would leave it short after the window has grown again.
        QCOMPARE(c->field()->placeholderText(), hint);
        startEditing(w.state(), 41);
        w.notify();
        QCOMPARE(send->text(), QStringLiteral("SAVE"));
        QCOMPARE(c->field()->placeholderText(), QStringLiteral("Edit message…  (Esc to cancel)"));
    }

    // ---- Input methods -------------------------------------------------------------------

    void reconciled_data() {
        // A merge of two changes to one text. base is what both started from, typed is the field
        // with what was composed in it, kept is the state's text after something landed there, and
        // joined must hold both changes.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("joined");
        const QString link = QStringLiteral("[a](/u/a)");
        // The state still has the base, so the field's text is the result as it stands. The next
        // row is the mirror case: the field is unchanged and the state's text wins.
        QTest::newRow("nothing landed") << "hi"
                                        << "hi看"
                                        << "hi"
                                        << "hi看";
        QTest::newRow("nothing composed") << "hi"
                                          << "hi"
                                          << "hi\n" + link + "\n"
                                          << "hi\n" + link + "\n";
        // Both sides added at the same place, the end. What landed goes first and the composed
        // text after it, so the caret can stay behind what the member has just written.
        QTest::newRow("a link after the text") << "look:"
                                               << "look:看"
                                               << "look:\n" + link + "\n"
                                               << "look:\n" + link + "\n看";
        QTest::newRow("a link into an empty field") << ""
                                                    << "看" << link + "\n"
                                                    << link + "\n看";
        // The state's change may also be a removal: "hi" has been sent and taken out, and what
        // remains is the composed character alone.
        QTest::newRow("the sent text taken out") << "hi"
                                                 << "hi看"
                                                 << ""
                                                 << "看";
        QTest::newRow("a refused send back in front") << "x"
                                                      << "x看"
                                                      << "hi\nx"
                                                      << "hi\nx看";
        // The changes are in different places, so each stays where it was made: the character
        // between "a" and "b", the merged draft after "b".
        QTest::newRow("composed in the middle, a draft merged at the end") << "ab"
                                                                           << "a看b"
                                                                           << "ab\nmerged"
                                                                           << "a看b\nmerged";
        QTest::newRow("composed before a change further on") << "ab cd"
                                                             << "看ab cd"
                                                             << "ab cd!"
                                                             << "看ab cd!";
        // Both sides replaced the same "b", one by "X" and the other by the composed character.
        // Neither is dropped: the state's comes first, then the composed one.
        QTest::newRow("composed over text the state changed") << "abc"
                                                              << "a看c"
                                                              << "aXc"
                                                              << "aX看c";
        QTest::newRow("after an emoji") << QString("\U0001F600") << QString("\U0001F600你")
                                        << QString("\U0001F600\n") + link + "\n"
                                        << QString("\U0001F600\n") + link + "\n你";
        // The emoji share their first surrogate and differ in the second. Comparing unit by unit
        // would find the texts equal up to the middle of a pair and cut there, leaving half a
        // character. The boundary has to fall back to the start of the emoji.
        QTest::newRow("between emoji sharing a surrogate")
            << QString("\U0001F600\U0001F601") << QString("\U0001F600你\U0001F601")
            << QString("\U0001F600\U0001F602") << QString("\U0001F600你\U0001F602");
    }
    void reconciled() {
        QFETCH(QString, base);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(QString, joined);
        QCOMPARE(_reconciled(base, typed, kept), joined);
    }

    // An input method composes in the field while something lands in the
    // state; once it commits, the field and the state's draft agree and hold
    // both. The field does not change under the composition.
    void compositionKeepsWhatLandedMeanwhile_data() {
        // landing chooses what happens during the composition, commit is the text the input method
        // ends with, and after is what both the field and the draft must then hold.
        QTest::addColumn<QString>("landing");
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("after");
        const QString link = QStringLiteral("[a.txt](/user_uploads/2/1/a.txt)");
        QTest::newRow("an upload's link") << "link"
                                          << "看这个"
                                          << "look:\n" + link + "\n看这个";
        // An empty commit is a cancelled composition. The link that landed meanwhile must still
        // come into the field.
        QTest::newRow("an upload's link, the composition cancelled") << "link"
                                                                     << ""
                                                                     << "look:\n" + link + "\n";
        // Unlike a link, the mention comes after the committed text: it is added to the field once
        // the composition is over, with a blank in front because the character before it is not
        // white space.
        QTest::newRow("a mention") << "mention"
                                   << "看"
                                   << "look:看 @**Mira Chen** ";
        // The refused text returns in front of what was written after it, on a line of its own, so
        // "hi" and "look:" do not run together.
        QTest::newRow("a send refused") << "refused"
                                        << "看"
                                        << "hi\nlook:看";
        // With its message gone the edit has nothing to save to. Its text joins the draft that had
        // been put aside, on a new line, and the committed character goes after it.
        QTest::newRow("a deleted message's edit") << "deleted"
                                                  << "看"
                                                  << "look:\nfix it看";
        QTest::newRow("nothing") << ""
                                 << "看"
                                 << "look:看";
    }
    void compositionKeepsWhatLandedMeanwhile() {
        QFETCH(QString, landing);
        QFETCH(QString, commit);
        QFETCH(QString, after);
        ComposerWorld w;
        const Narrow general = networkChannel("general");
        QTemporaryDir dir;
        Composer* c = w.make();
        if (landing == "deleted") {
            // The draft is set before the edit opens, so that there is a draft put aside for the
            // edit's text to join later.
            w.state().setDraft(general, QStringLiteral("look:"));
            startEditing(w.state(), 41, QStringLiteral("fix it"));
            w.notify();
        } else if (landing == "refused") {
            // Sent and held: the field starts again empty, and the member
            // writes the next message.
            w.f.chat.on("POST", QStringLiteral("/messages"),
                        ChatServerDouble::error(400, QStringLiteral("Topic is closed")));
            // The request reaches the server and stays unanswered until release. Calls on http()
            // take the whole path, with /api/v1 in front, while those on the chat double itself
            // take it without.
            w.f.chat.http().hold("POST", QStringLiteral("/api/v1/messages"));
            type(c, QStringLiteral("hi"));
            test_composer::key(c, Qt::Key_Return);
            QVERIFY(waitFor([&] { return w.f.chat.http().held("POST", "/api/v1/messages") == 1; },
                            w.f.clock));
            w.drain();
            QCOMPARE(c->field()->text(), QString());
            QTest::keyClicks(c->field(), QStringLiteral("look:"));
        } else {
            QTest::keyClicks(c->field(), QStringLiteral("look:"));
        }
        w.drain();
        // Kept so that the field can be checked for no change at all while the composition lasts,
        // whatever landed in the state.
        const QString before = c->field()->text();
        QInputMethodEvent preedit(QStringLiteral("kan"), {});
        QApplication::sendEvent(c->field(), &preedit);
        QVERIFY(c->field()->composing());
        // A composition that grows: the second preedit replaces the first and the field is still
        // composing. The landing therefore comes in the middle of it.
        QInputMethodEvent more(QStringLiteral("kanzhe"), {});
        QApplication::sendEvent(c->field(), &more);

        if (landing == "link") {
            Q_EMIT w.desktop->dropped({makeFile(dir, "a.txt", "a")});
            // Waits on the state rather than on the composer, since it is the state that keeps
            // track of a conversation's uploads.
            QVERIFY(waitFor([&] { return !w.state().uploadingIn(general); }, w.f.clock));
        } else if (landing == "mention") {
            w.state().mention(mira);
        } else if (landing == "refused") {
            w.f.chat.http().release("POST", QStringLiteral("/api/v1/messages"));
            QVERIFY(waitFor([&] { return !w.state().sendingIn(general); }, w.f.clock));
        } else if (landing == "deleted") {
            AppState::Hold hold(w.state());
            // Deletes message 41 while its edit is open in the composing field.
            w.state().apply(MessagesDeleted{{41}});
        }
        w.drain();
        // The field keeps the composition; the state keeps what landed.
        QCOMPARE(c->field()->text(), before);
        QVERIFY(c->field()->composing());
        // The link is in the draft already while the field does not show it yet. Merging the two
        // is what the commit has to do.
        if (landing == "link") QVERIFY(w.state().draftOf(general).contains("a.txt"));

        // This event has no preedit, so it ends the composition. Its commit text is the last thing
        // the input method puts in.
        QInputMethodEvent done;
        done.setCommitString(commit);
        QApplication::sendEvent(c->field(), &done);
        w.drain();
        QVERIFY(!c->field()->composing());
        QCOMPARE(c->field()->text(), after);
        QCOMPARE(w.state().draftOf(general), after);
        // The caret must stand behind the merged text, or the next key would go somewhere in the
        // middle of it.
        QCOMPARE(c->field()->textCursor().position(), int(after.size()));
        if (landing == "refused")
            QCOMPARE(c->error(), std::optional<QString>(QStringLiteral("Topic is closed")));
        // Typing on goes on from there.
        QTest::keyClicks(c->field(), QStringLiteral("!"));
        // One more key shows that the field and the draft go on together after the merge: a
        // composer still comparing with the old base would bring text back or add it twice.
        QCOMPARE(w.state().draftOf(general), after + u'!');
    }

    // An input method that commits in pieces, each commit with the next
    // preedit (a Korean syllable after another): every piece is the draft's
    // at once, so a composer that goes meanwhile takes none of them along.
    void commitsInPiecesReachTheDraft_data() {
        QTest::addColumn<bool>("goes");  // the composer goes after the second piece
        QTest::newRow("composed to the end") << false;
        QTest::newRow("the composer goes mid-way") << true;
    }
    void commitsInPiecesReachTheDraft() {
        QFETCH(bool, goes);
        ComposerWorld w;
        const Narrow general = networkChannel("general");
        // A QPointer because the test may delete the composer half-way and then assign a new one;
        // the lambda below reads it at each call.
        QPointer<Composer> c = w.make();
        QTest::keyClicks(c->field(), QStringLiteral("hi "));
        // One event can carry both parts: commit goes into the text for good and preedit becomes
        // the new composition. The first call commits nothing and so just starts composing; the
        // last has an empty preedit and so ends it.
        const auto send = [&](const QString& commit, const QString& preedit) {
            QInputMethodEvent e(preedit, {});
            e.setCommitString(commit);
            QApplication::sendEvent(c->field(), &e);
            w.drain();
        };
        send({}, QStringLiteral("ㅎ"));
        send(QStringLiteral("한"), QStringLiteral("ㄱ"));
        // The syllable is in the draft although the field is composing the next one. A draft
        // brought up to date only at the end of a composition would still read "hi " here.
        QCOMPARE(w.state().draftOf(general), QStringLiteral("hi 한"));
        QVERIFY(c->field()->composing());
        send(QStringLiteral("글"), QStringLiteral("ㅇ"));
        QCOMPARE(w.state().draftOf(general), QStringLiteral("hi 한글"));
        if (goes) {
            // Deleted while a preedit is open. That unfinished letter was not committed and is
            // gone; the two committed syllables are in the draft and must stay.
            delete c.data();
            w.drain();
            QCOMPARE(w.state().draftOf(general), QStringLiteral("hi 한글"));
            // A composer of it again shows what was committed.
            c = w.make();
            QCOMPARE(c->field()->text(), QStringLiteral("hi 한글"));
            return;
        }
        send(QStringLiteral("이"), {});
        QVERIFY(!c->field()->composing());
        QCOMPARE(c->field()->text(), QStringLiteral("hi 한글이"));
        QCOMPARE(w.state().draftOf(general), QStringLiteral("hi 한글이"));
    }

    // A composition whose end never reached the field (its preedit put away
    // by the text control at a click outside it): the next key that types there
    // is the member's, so the draft follows it, Enter sends, and the sent text
    // leaves the field.
    void aCompositionWhoseEndNeverCameEndsAtTheNextKey() {
        ComposerWorld w;
        const Narrow general = networkChannel("general");
        Composer* c = w.make();
        c->field()->setFocus();
        QTest::keyClicks(c->field(), QStringLiteral("gg"));
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        QApplication::sendEvent(c->field(), &preedit);
        QVERIFY(c->field()->composing());
        // A click before the preedit: the text control puts it away itself.
        QTest::mouseClick(c->field()->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
        // The click moved the caret to the front. It goes back to the end so that the keys typed
        // next land there.
        c->field()->moveCursor(QTextCursor::End);
        QTest::keyClicks(c->field(), QStringLiteral(" wp"));
        w.drain();
        QVERIFY(!c->field()->composing());
        // Both answers have to be back to false. If the field still counted as composing, it would
        // hold back changes from the state and leave Enter to an input method that has nothing
        // open.
        QVERIFY(!c->field()->inComposition());
        // The draft is compared with the field and not with a fixed text. What matters is that the
        // two agree and that the new keys are at the end.
        QCOMPARE(w.state().draftOf(general), c->field()->text());
        QVERIFY(c->field()->text().endsWith(QStringLiteral(" wp")));
        test_composer::key(c, Qt::Key_Return);
        QVERIFY(waitFor([&] { return !c->sending(); }, w.f.clock));
        w.drain();
        QCOMPARE(w.sends(), 1);
        QCOMPARE(c->field()->text(), QString());
        QCOMPARE(w.state().draftOf(general), QString());
    }

    void failedSendKeepsTheDraft() {
        ComposerWorld w;
        w.f.chat.on("POST", QStringLiteral("/messages"),
                    ChatServerDouble::error(400, QStringLiteral("Topic is closed")));
        Composer* c = w.make();
        type(c, "hello there");
        test_composer::key(c, Qt::Key_Return);
        QVERIFY(waitFor([&] { return !c->sending(); }, w.f.clock));
        w.drain();
        // The refused text is back exactly as typed. Nothing was written meanwhile, so no break is
        // added, unlike the refused case in compositionKeepsWhatLandedMeanwhile.
        QCOMPARE(c->field()->text(), QStringLiteral("hello there"));
        QCOMPARE(c->error(), std::optional<QString>(QStringLiteral("Topic is closed")));
        auto* line = c->findChild<QLabel*>("composer-error");
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), QStringLiteral("Topic is closed"));
        // The next send clears it.
        w.f.chat.on("POST", QStringLiteral("/messages"), ChatServerDouble::success({{"id", 901}}));
        // The text is still in the field, so pressing Enter once more is enough to send it again.
        test_composer::key(c, Qt::Key_Return);
        QVERIFY(waitFor([&] { return !c->sending(); }, w.f.clock));
        w.drain();
        QVERIFY(!c->error());
        QCOMPARE(c->field()->text(), QString());
    }

    void editLoadsOnceAndCancelEmpties() {
        ComposerWorld w;
        Composer* c = w.make();
        // A reply chosen before the edit. The test ends by checking that it has survived one edit
        // saved and another cancelled.
        w.state().replyTo.insert(networkChannel("general").key(), ownMessage(40));
        startEditing(w.state(), 41, QStringLiteral("old **text**"));
        w.notify();
        QCOMPARE(c->field()->text(), QStringLiteral("old **text**"));
        QVERIFY(c->findChild<QWidget*>("editing-bar")->isVisible());
        // Files cannot be attached to an edit. dropsIgnoredWhileEditing checks the same rule for
        // files dropped on the window.
        QVERIFY(!c->findChild<QWidget*>("attach")->isEnabled());
        // The text is taken once: a later change keeps what was typed.
        type(c, "new text");
        // The edit is still open and the state says it has changed. Loading the edit's text again
        // at this point would overwrite what was typed.
        w.notify();
        QCOMPARE(c->field()->text(), QStringLiteral("new text"));
        // Save sends the edit.
        w.f.chat.on("PATCH", QStringLiteral("/messages/41"), ChatServerDouble::success());
        test_composer::key(c, Qt::Key_Return);
        QVERIFY(waitFor([&] { return !c->sending(); }, w.f.clock));
        w.drain();
        // The edit went to its own message as a PATCH, once. Ending it also empties the field,
        // since there was no draft put aside to return to.
        QCOMPARE(w.f.chat.requestsTo("PATCH", QStringLiteral("/messages/41")).size(), 1);
        QVERIFY(w.state().edits.isEmpty());
        QCOMPARE(c->field()->text(), QString());
        // A new edit, cancelled from its bar, empties the field.
        startEditing(w.state(), 42, QStringLiteral("other"));
        w.notify();
        QCOMPARE(c->field()->text(), QStringLiteral("other"));
        // The bar's button ends the edit alone. The reply is untouched, so its bar comes back in
        // the same place.
        QTest::mouseClick(c->findChild<QWidget*>("cancel-bar"), Qt::LeftButton);
        w.drain();
        QCOMPARE(c->field()->text(), QString());
        QVERIFY(c->findChild<QWidget*>("reply-bar")->isVisible());
    }

    // A composer whose conversation is not the open one (its page left below
    // another that opened one) sends into its own, and an edit put aside while
    // another conversation is open keeps its text in the field until it is back.
    void aComposerWritesToItsOwnConversation() {
        ComposerWorld w;
        const Narrow general = networkChannel("general");
        Composer* c = w.make(general);
        startEditing(w.state(), 41, QStringLiteral("old"));
        w.notify();
        type(c, "old and new");
        // Opens another conversation while the composer of #general still exists, as it would on a
        // page further down.
        w.state().openNarrow(DmNarrow({mira}));
        w.drain();
        // Edits belong to a conversation. The one begun in #general must not show up in the direct
        // conversation, and it already holds the typed text and not the "old" it began with.
        QVERIFY(!w.state().editIn(DmNarrow({mira})));
        QCOMPARE(w.state().editIn(general)->text, QStringLiteral("old and new"));
        QCOMPARE(c->field()->text(), QStringLiteral("old and new"));
        w.state().openNarrow(general);
        w.drain();
        QCOMPARE(c->field()->text(), QStringLiteral("old and new"));
        QVERIFY(c->findChild<QWidget*>("editing-bar")->isVisible());
        w.f.chat.on("PATCH", QStringLiteral("/messages/41"), ChatServerDouble::success());
        // Saves after the conversation is back. The PATCH must carry the text typed before the
        // switch, which shows that it was not loaded anew on return.
        test_composer::key(c, Qt::Key_Return);
        QVERIFY(waitFor([&] { return !c->sending(); }, w.f.clock));
        w.drain();
        const auto saved = w.f.chat.requestsTo("PATCH", QStringLiteral("/messages/41"));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0].form().queryItemValue(QStringLiteral("content"), QUrl::FullyDecoded),
                 QStringLiteral("old and new"));

        // Nothing open at all: the message still goes where the member wrote it.
        w.state().closeNarrow();
        w.drain();
        type(c, "into general");
        test_composer::key(c, Qt::Key_Return);
        // The request is part of the condition, so a send that never starts fails here instead of
        // passing for one that is over.
        QVERIFY(waitFor([&] { return w.sends() == 1 && !c->sending(); }, w.f.clock));
        w.drain();
        QCOMPARE(w.sentContent(), QStringLiteral("into general"));
        // With no conversation open, the address can come from nowhere but the composer's own: the
        // id of the channel's stream.
        QCOMPARE(w.f.chat.requestsTo("POST", QStringLiteral("/messages"))
                     .value(0)
                     .form()
                     .queryItemValue(QStringLiteral("to")),
                 QString::number(networkStream));
        QCOMPARE(c->field()->text(), QString());
    }

    void replyBarCutsALongName() {
        ComposerWorld w;
        Composer* c = w.make();
        Message target = ownMessage(40);
        // 200 wide letters are far more than the bar can hold at this window width, so the name
        // has to be cut.
        target.senderName = QString(200, u'W');
        w.state().replyTo.insert(networkChannel("general").key(), target);
        w.notify();
        auto* bar = c->findChild<QWidget*>("reply-bar");
        QVERIFY(bar->isVisible());
        QLabel* line = nullptr;
        for (QLabel* l : bar->findChildren<QLabel*>()) {
            // The label is found by its tooltip, which keeps the whole name. Its visible text is
            // cut and could not be compared with the name.
            if (l->toolTip().startsWith("Replying to ")) line = l;
        }
        QVERIFY(line);
        QCOMPARE(line->toolTip(), "Replying to " + target.senderName);
        QVERIFY2(line->text().endsWith(QChar(0x2026)), qPrintable(line->text()));
        QVERIFY(line->fontMetrics().horizontalAdvance(line->text()) <= line->width());
    }

    void aMentionGoesToTheOpenConversation() {
        ComposerWorld w;
        // Both composers are on screen at once, but the world has #general open. A mention must go
        // by the open conversation and not by which composer was made or typed in last.
        Composer* other = w.make(networkChannel("clips"));
        Composer* open = w.make();
        type(open, "hi");
        type(other, "yo");
        w.state().mention(mira);
        w.drain();
        QCOMPARE(open->field()->text(), QStringLiteral("hi @**Mira Chen** "));
        QCOMPARE(other->field()->text(), QStringLiteral("yo"));
        // Inserted once: later changes leave the field as it is.
        w.notify();
        // The mention waits in the state until a composer takes it, and taking it removes it. If
        // it stayed, this second change would insert it again.
        QCOMPARE(open->field()->text(), QStringLiteral("hi @**Mira Chen** "));
    }

    void rulesGateAndPostingRight() {
        ComposerWorld w;
        // Queued for one request. The second click further down gets the answer queued just before
        // it.
        w.f.account.enqueue(
            "POST", "/api/app/rules/accept",
            HttpAnswer::json(QJsonObject{{"ok", false}, {"error", "Try later"}}, 503));
        // True means that the agreement is still pending, "3" is the rules' version, and the texts
        // follow. Set before the composer is made, so the card is there from the start.
        w.state().rules = RulesState{true, "3", {"Be kind.", "No spam."}};
        Composer* c = w.make();
        QVERIFY(c->findChild<QWidget*>("rules-gate")->isVisible());
        QVERIFY(!c->field()->isVisible());
        QStringList lines;
        for (QLabel* l : c->findChild<QWidget*>("rules-gate")->findChildren<QLabel*>())
            lines << l->text();
        // The heading comes first and then the rules in order, numbered from 1 by the card itself:
        // the texts in the state have no numbers.
        QCOMPARE(lines, (QStringList{"Agree to the Zendrel's rules to post", "1. Be kind.",
                                     "2. No spam."}));
        // A refused agreement is toasted and the card stays.
        QTest::mouseClick(c->findChild<QWidget*>("rules-agree"), Qt::LeftButton);
        // The agree button being enabled again is the sign that the refused attempt is over and
        // that the member can try once more.
        QVERIFY(
            waitFor([&] { return c->findChild<QWidget*>("rules-agree")->isEnabled(); }, w.f.clock));
        QVERIFY(w.state().rules->pending);
        QVERIFY(c->findChild<QWidget*>("rules-gate")->isVisible());
        // Accepted: the field returns.
        w.f.account.enqueue(
            "POST", "/api/app/rules/accept",
            HttpAnswer::json(QJsonObject{{"ok", true}, {"pending", false}, {"version", "3"}}));
        QTest::mouseClick(c->findChild<QWidget*>("rules-agree"), Qt::LeftButton);
        QVERIFY(waitFor([&] { return !w.state().rules->pending; }, w.f.clock));
        w.drain();
        QVERIFY(c->field()->isVisible());

        // Where only staff post, a line takes the field's place; direct
        // conversations always have it.
        Composer* staffOnly = w.make(makersChannel("announcements"));
        QVERIFY(staffOnly->findChild<QLabel*>("no-posting")->isVisible());
        QVERIFY(!staffOnly->field()->isVisible());
        // A direct conversation has no rule about who may post, so the field is there without
        // further conditions.
        Composer* dm = w.make(DmNarrow({mira}));
        QVERIFY(dm->field()->isVisible());
    }

    void droppedFilesAppendInOrder() {
        ComposerWorld w;
        Composer* c = w.make();
        Composer* elsewhere = w.make(networkChannel("clips"));
        QTemporaryDir dir;
        const QString a = makeFile(dir, "a.txt", "first");
        const QString b = makeFile(dir, "b b.png", "second");
        // The middle path does not exist. It is left out without an error, and the two real files
        // still go up in the order they were dropped.
        Q_EMIT w.desktop->dropped({a, dir.filePath("missing.txt"), b});
        // Checked before anything is drained: the upload counts as running from the moment the
        // files are dropped.
        QVERIFY(c->uploading());
        QVERIFY(waitFor([&] { return !c->uploading(); }, w.f.clock));
        w.drain();
        // Each link goes on its own line in the order of the drop, and the server's numbers 1 and
        // 2 follow that order too. The blank in the second name is kept as it is.
        QCOMPARE(c->field()->text(), QStringLiteral("[a.txt](/user_uploads/2/1/a.txt)\n"
                                                    "[b b.png](/user_uploads/2/2/b b.png)\n"));
        QCOMPARE(w.f.chat.uploads().size(), 2);
        QCOMPARE(w.f.chat.uploads()[1].bytes, QByteArray("second"));
        // Only the open conversation's composer took them.
        QCOMPARE(elsewhere->field()->text(), QString());
        QVERIFY(!c->error());
    }

    void uploadLine_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        // With a total of 0 there is nothing to divide by, so the line has no percentage.
        QTest::newRow("one, size unknown")
            << QStringList{"a.txt"} << 0LL << 0LL << "Uploading a.txt…";
        QTest::newRow("one, under way")
            << QStringList{"a.txt"} << 40LL << 100LL << "Uploading a.txt… 40%";
        // More than one file is shown as a count and not by name. The share is rounded down: 1 of
        // 3 gives 33%.
        QTest::newRow("two") << QStringList{"a.txt", "b.png"} << 1LL << 3LL
                             << "Uploading 2 files… 33%";
        // Multiplying 104857600 by 100 gives 10485760000, more than 32 bits hold, so the
        // percentage has to be worked out in 64 bits.
        QTest::newRow("a large file, all gone") << QStringList{"video.mkv"} << 104857600LL
                                                << 104857600LL << "Uploading video.mkv… 100%";
    }
    void uploadLine() {
        QFETCH(QStringList, names);
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(_uploadText(names, sent, total), text);
    }

    // Two uploads at once: uploading lasts until the last ends, the line
    // shows what goes up and how much has gone.
    void uploadingLastsUntilTheLastUploadEnds() {
        ComposerWorld w;
        Composer* c = w.make();
        QTemporaryDir dir;
        const QString big = makeFile(dir, "big.bin", QByteArray(200000, 'x'));
        const QString small = makeFile(dir, "small.txt", "s");
        const QString path = QStringLiteral("/api/v1/user_uploads");
        // Exchanges kept here are answered later by the test itself. This is how the big file
        // stays under way while the small one finishes.
        QList<ExchangePtr> kept;
        w.f.chat.http().handle("POST", path, [&](const ExchangePtr& ex) {
            // The file's name is part of the upload's body, which is how one handler for one path
            // tells the two requests apart.
            if (ex->request().body.contains("big.bin")) {
                kept << ex;
                return;
            }
            ex->respond(HttpAnswer::json(QJsonObject{
                {"result", "success"}, {"msg", ""}, {"uri", "/user_uploads/2/2/small.txt"}}));
        });
        Q_EMIT w.desktop->dropped({big});
        QVERIFY(waitFor([&] { return kept.size() == 1; }, w.f.clock));
        auto* line = c->findChild<QLabel*>("upload-progress");
        // 100% means that the bytes have gone, not that the upload is over: the server has not
        // answered yet, so the bar stays.
        QVERIFY(waitFor([&] { return line->text() == QStringLiteral("Uploading big.bin… 100%"); },
                        w.f.clock));
        QVERIFY(c->findChild<QWidget*>("upload-bar")->isVisible());
        Q_EMIT w.desktop->dropped({small});
        // The second upload does not wait for the first. Its link is in the field while the big
        // file's answer is still to come.
        QVERIFY(waitFor([&] { return c->field()->text().contains("small.txt"); }, w.f.clock));
        w.drain();
        QVERIFY(c->uploading());
        QVERIFY(c->findChild<QWidget*>("attach-progress")->isVisible());
        // The finished file no longer counts, so the line goes back from a count of files to the
        // name of the one that is left.
        QCOMPARE(line->text(), QStringLiteral("Uploading big.bin… 100%"));
        kept.first()->respond(HttpAnswer::json(
            QJsonObject{{"result", "success"}, {"msg", ""}, {"uri", "/user_uploads/2/1/big.bin"}}));
        QVERIFY(waitFor([&] { return !c->uploading(); }, w.f.clock));
        w.drain();
        QVERIFY(!c->findChild<QWidget*>("upload-bar")->isVisible());
        // The big file was dropped first but its link lands last, when its answer comes.
        QVERIFY(c->field()->text().contains("big.bin"));
        QVERIFY(!c->error());
    }

    // The member stops the uploads: nothing is linked, no error, and the
    // files after the stopped one in its batch are not sent.
    void uploadsCanBeCancelled() {
        ComposerWorld w;
        Composer* c = w.make();
        QTemporaryDir dir;
        const QString path = QStringLiteral("/api/v1/user_uploads");
        w.f.chat.http().hold("POST", path);
        // Both files belong to one drop. Files in a batch go one after another, which is why the
        // server holds one request and not two in the next line.
        Q_EMIT w.desktop->dropped({makeFile(dir, "a.txt", "a"), makeFile(dir, "b.txt", "b")});
        QVERIFY(waitFor([&] { return w.f.chat.http().held("POST", path) == 1; }, w.f.clock));
        w.drain();
        QVERIFY(c->findChild<QWidget*>("upload-bar")->isVisible());
        QTest::mouseClick(c->findChild<QWidget*>("upload-cancel"), Qt::LeftButton);
        QVERIFY(waitFor([&] { return !c->uploading(); }, w.f.clock));
        w.drain();
        QVERIFY(!c->error());
        QCOMPARE(c->field()->text(), QString());
        QVERIFY(!c->findChild<QWidget*>("upload-bar")->isVisible());
        // The answer is let go after the cancelling. Whatever becomes of it, the count below must
        // stay at one: b.txt, still waiting behind the stopped file, is not started.
        w.f.chat.http().release("POST", path);
        w.drain();
        QCOMPARE(int(w.f.chat.requestsTo("POST", QStringLiteral("/user_uploads")).size()), 1);
    }

    // An upload belongs to its conversation: the composer that started it
    // may go (Back, another conversation) and the file still lands, its link
    // in the conversation's draft, never in an edit begun meanwhile; the
    // composer showing the conversation then shows its progress and failure.
    void anUploadOutlivesItsComposer_data() {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("editMeanwhile");
        QTest::newRow("answered") << false << false;
        QTest::newRow("refused") << true << false;
        QTest::newRow("answered while an edit is under way") << false << true;
    }
    void anUploadOutlivesItsComposer() {
        QFETCH(bool, refused);
        QFETCH(bool, editMeanwhile);
        ComposerWorld w;
        const Narrow general = networkChannel("general");
        Composer* c = w.make();
        type(c, "look");
        QTemporaryDir dir;
        const QString route = QStringLiteral("/api/v1/user_uploads");
        w.f.chat.http().hold("POST", route);
        Q_EMIT w.desktop->dropped({makeFile(dir, "a.txt", "first")});
        QVERIFY(waitFor([&] { return w.f.chat.http().held("POST", route) == 1; }, w.f.clock));
        // The composer goes while its request is held at the server. The state must still count
        // the upload, since its conversation is what owns it.
        delete c;
        w.drain();
        QVERIFY(w.state().uploadingIn(general));

        // A new composer of the same conversation takes up an upload it did not start, with its
        // bar and its progress line.
        Composer* again = w.make();
        QVERIFY(again->uploading());
        QVERIFY(again->findChild<QWidget*>("upload-bar")->isVisible());
        // Just the beginning is compared, because the percentage depends on how much has been sent
        // by then.
        QVERIFY(again->findChild<QLabel*>("upload-progress")
                    ->text()
                    .startsWith(QStringLiteral("Uploading a.txt\u2026")));
        if (editMeanwhile) {
            startEditing(w.state(), 41, QStringLiteral("fixed"));
            w.notify();
        }
        if (refused) {
            // Queued before the release, so that the held upload gets this refusal as its answer
            // instead of the usual success.
            w.f.chat.enqueue("POST", QStringLiteral("/user_uploads"),
                             ChatServerDouble::error(400, QStringLiteral("File is too large")));
        }
        w.f.chat.http().release("POST", route);
        QVERIFY(waitFor([&] { return !again->uploading(); }, w.f.clock));
        w.drain();
        QVERIFY(!again->findChild<QWidget*>("upload-bar")->isVisible());
        const QString linked = QStringLiteral("look\n[a.txt](/user_uploads/2/1/a.txt)\n");
        if (refused) {
            QCOMPARE(again->error(), std::optional<QString>(QStringLiteral("File is too large")));
            QVERIFY(again->findChild<QLabel*>("composer-error")->isVisible());
            // The composer that shows the error has taken it out of the state, so it is not shown
            // again by the next composer of this conversation.
            QVERIFY(w.state().uploadErrors.isEmpty());
            QCOMPARE(again->field()->text(), QStringLiteral("look"));
        } else if (editMeanwhile) {
            QCOMPARE(again->field()->text(), QStringLiteral("fixed"));
            // Read from the drafts directly, because the field shows the edit. The link must be
            // with the draft that was put aside and not in the text of the message being edited.
            QCOMPARE(w.state().drafts.value(general.key()), linked);
            w.state().cancelEdit();
            w.drain();
            // Once the edit is gone the field shows the draft again, now with the link that came
            // while it was hidden.
            QCOMPARE(again->field()->text(), linked);
        } else {
            QCOMPARE(again->field()->text(), linked);
            QVERIFY(!again->error());
        }
    }

    // Two composers of one conversation on pages stacked in a navigator: only
    // the one on screen takes dropped files and a mention, once; the one
    // below shows the same text when it is back. A mention asked while no
    // composer of the conversation is on screen waits for one.
    void onlyTheComposerOnScreenTakesFilesAndMentions() {
        ComposerWorld w;
        const Narrow general = networkChannel("general");
        auto* first = new QWidget;
        auto* nav = new PageNavigator(first, RouteSettings(QStringLiteral("chat")), w.holder);
        w.holder->layout()->addWidget(nav);
        // This composer sits on the navigator's first page. The page pushed next hides it but
        // leaves it alive, so two composers of one conversation exist at the same time.
        auto* below = new Composer(general, first);
        (new QVBoxLayout(first))->addWidget(below);
        nav->show();
        w.drain();
        auto* second = new QWidget(nav);
        auto* onTop = new Composer(general, second);
        (new QVBoxLayout(second))->addWidget(onTop);
        nav->push(second, RouteSettings(QStringLiteral("chat")));
        w.drain();
        // Being visible is what separates the two composers: they have the same conversation, and
        // both could otherwise react to the same signal.
        QVERIFY(onTop->isVisible() && !below->isVisible());

        onTop->field()->setFocus();
        QTest::keyClicks(onTop->field(), QStringLiteral("hi"));
        QTemporaryDir dir;
        Q_EMIT w.desktop->dropped({makeFile(dir, "a.txt", "first")});
        QVERIFY(waitFor([&] { return !w.state().uploadingIn(general); }, w.f.clock));
        w.drain();
        // One drop gave one upload. Had both composers taken the file, there would be two, and two
        // links in the shared draft.
        QCOMPARE(w.f.chat.uploads().size(), 1);
        w.state().mention(mira);
        w.drain();
        // Three things in turn: the typed word, the link on its own line, and the mention. The
        // mention needs no blank in front because the line break before it is white space.
        const QString written =
            QStringLiteral("hi\n[a.txt](/user_uploads/2/1/a.txt)\n@**Mira Chen** ");
        QCOMPARE(onTop->field()->text(), written);
        QCOMPARE(w.state().draftOf(general), written);

        nav->pop();
        w.drain();
        // The composer below took neither the file nor the mention itself. It shows them because
        // its field follows the conversation's draft.
        QCOMPARE(below->field()->text(), written);

        // Under a page that is no conversation, the mention waits.
        auto* members = new QWidget(nav);
        nav->push(members, RouteSettings(QStringLiteral("members")));
        w.drain();
        w.state().mention(brisko);
        w.drain();
        // No composer of the conversation is on screen, so the mention stays in the state under
        // the conversation's key and the draft is left alone.
        QCOMPARE(w.state().pendingMentions.value(general.key()), QStringLiteral("@**Brisko** "));
        QCOMPARE(below->field()->text(), written);
        nav->pop();
        w.drain();
        // Back on screen, the composer takes the waiting mention and removes it from the state.
        // The text already ended with a blank, so none is added in front.
        QCOMPARE(below->field()->text(), written + QStringLiteral("@**Brisko** "));
        QVERIFY(w.state().pendingMentions.isEmpty());
    }

    // What is typed while a save or a send goes stays: a save typed on keeps
    // the edit open with the new text; a send takes only what it sent.
    void typingWhileItGoesIsKept_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("a save") << true;
        QTest::newRow("a send") << false;
    }
    void typingWhileItGoesIsKept() {
        QFETCH(bool, save);
        ComposerWorld w;
        w.f.chat.on("PATCH", QStringLiteral("/messages/41"), ChatServerDouble::success());
        const QByteArray method = save ? "PATCH" : "POST";
        // The paths are whole ones because they are given to hold and release on http(), which
        // take them with /api/v1.
        const QString route =
            save ? QStringLiteral("/api/v1/messages/41") : QStringLiteral("/api/v1/messages");
        Composer* c = w.make();
        if (save) {
            startEditing(w.state(), 41, QStringLiteral("old"));
            w.notify();
        } else {
            type(c, "old");
        }
        // The request stays open while the test types, so the keys below surely fall between the
        // request and its answer.
        w.f.chat.http().hold(method, route);
        test_composer::key(c, Qt::Key_Return);
        QVERIFY(waitFor([&] { return w.f.chat.http().held(method, route) == 1; }, w.f.clock));
        w.drain();
        QVERIFY(c->sending());
        QCOMPARE(c->findChild<QPushButton*>("send")->text(), QStringLiteral("\u2026"));
        // During a save the field still holds "old", so the new words go behind it. During a send
        // the field is already empty, and they stand alone.
        c->field()->moveCursor(QTextCursor::End);
        QTest::keyClicks(c->field(), QStringLiteral(" and more"));
        w.f.chat.http().release(method, route);
        QVERIFY(waitFor([&] { return !c->sending(); }, w.f.clock));
        w.drain();
        // The save leaves "old and more", which has not reached the server yet. The send has taken
        // out "old", which it delivered, and leaves " and more" for the next message.
        QCOMPARE(c->field()->text(),
                 save ? QStringLiteral("old and more") : QStringLiteral(" and more"));
        // An edit stays open when the field holds more than was saved; closing it would throw the
        // new words away. A send has no edit to keep.
        QCOMPARE(bool(w.state().editIn(c->narrow())), save);
        if (save) {
            // The first PATCH carries the text as it was when Enter was pressed, without the words
            // typed while it went.
            QCOMPARE(w.f.chat.requestsTo("PATCH", QStringLiteral("/messages/41"))
                         .first()
                         .form()
                         .queryItemValue(QStringLiteral("content")),
                     QStringLiteral("old"));
            // Saved again, the edit ends.
            test_composer::key(c, Qt::Key_Return);
            QVERIFY(waitFor([&] { return !c->sending(); }, w.f.clock));
            w.drain();
            QVERIFY(!w.state().editIn(c->narrow()));
            QCOMPARE(c->field()->text(), QString());
        } else {
            QCOMPARE(w.sentContent(), QStringLiteral("old"));
        }
    }

    void dropsIgnoredWhileEditing() {
        ComposerWorld w;
        Composer* c = w.make();
        startEditing(w.state(), 41);
        w.notify();
        QTemporaryDir dir;
        Q_EMIT w.desktop->dropped({makeFile(dir, "a.txt", "x")});
        w.drain();
        // The drop is ignored outright: no upload begins, so nothing is waiting to be linked once
        // the edit is over.
        QVERIFY(!c->uploading());
        QCOMPARE(w.f.chat.uploads().size(), 0);
    }

    void fileGoneBeforeUploadKeepsTheDraft() {
        ComposerWorld w;
        Composer* c = w.make();
        type(c, "look at this");
        QTemporaryDir dir;
        const QString kept = makeFile(dir, "kept.txt", "k");
        const QString gone = makeFile(dir, "gone.txt", "g");
        // The list is made while all the files exist, so the missing one is noticed at reading and
        // not when the list is put together. That is the difference from a path already missing at
        // the drop, which is left out silently.
        const QList<FileToSend> files = filesAt({kept, gone, kept}, {});
        QFile::remove(gone);
        // A coroutine lambda's captures live in the lambda object, not in the coroutine. given
        // therefore has to stay in scope until run has been awaited below.
        auto given = [files]() -> QCoro::Task<QList<FileToSend>> { co_return files; };
        auto run = c->_upload(given);
        await(run, w.f.clock);
        w.drain();
        QCOMPARE(c->field()->text(),
                 QStringLiteral("look at this\n[kept.txt](/user_uploads/2/1/kept.txt)\n"));
        // The batch ends at the file that cannot be read. The first file's link and the typed text
        // stay, the error names the missing file, and the third entry is not sent, so the server
        // has seen one upload.
        QCOMPARE(c->error(), std::optional<QString>("Couldn't read gone.txt: the file is gone."));
        QVERIFY(c->findChild<QLabel*>("composer-error")->isVisible());
        QCOMPARE(w.f.chat.uploads().size(), 1);
        QVERIFY(!c->uploading());
    }

    void uploadButtonUsesTheFileDialog() {
        // Made without a desktop, where the attach button opens a QFileDialog inside the window.
        ComposerWorld w(false);
        Composer* c = w.make();
        type(c, "notes");
        QTemporaryDir dir;
        const QString path = makeFile(dir, "report.pdf", "%PDF");
        QTest::mouseClick(c->findChild<QWidget*>("attach"), Qt::LeftButton);
        QFileDialog* dialog = nullptr;
        // The dialog opens some time after the click. The lambda assigns the pointer and returns
        // it, so the wait ends as soon as the dialog is found.
        QVERIFY(waitFor([&] { return (dialog = w.top->findChild<QFileDialog*>("upload-dialog")); },
                        w.f.clock));
        // The directory is set first because the file is then selected by its bare name, which is
        // looked up there.
        dialog->setDirectory(dir.path());
        dialog->selectFile(QStringLiteral("report.pdf"));
        // accept is not public in QFileDialog, so it is called through the meta-object, as the
        // dialog's own button would do it.
        QMetaObject::invokeMethod(dialog, "accept");
        QVERIFY(
            waitFor([&] { return w.f.chat.uploads().size() == 1 && !c->uploading(); }, w.f.clock));
        w.drain();
        QCOMPARE(c->field()->text(),
                 QStringLiteral("notes\n[report.pdf](/user_uploads/2/1/report.pdf)\n"));
        QCOMPARE(w.f.chat.uploads()[0].bytes, QByteArray("%PDF"));
        QCOMPARE(path, dir.filePath("report.pdf"));
    }

    void ctrlVUploadsClipboardFiles_data() {
        QTest::addColumn<int>("mods");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("uploads");
        QTest::newRow("Ctrl+V") << int(Qt::ControlModifier) << false << 1;
        QTest::newRow("Ctrl+Shift+V") << int(Qt::ControlModifier | Qt::ShiftModifier) << false << 1;
        // Ctrl with Alt is no paste. Windows reports AltGr as the same pair, so on some keyboards
        // this is ordinary typing.
        QTest::newRow("Ctrl+Alt+V") << int(Qt::ControlModifier | Qt::AltModifier) << false << 0;
        // The member is editing, and an edit takes no files, so the clipboard is not even asked
        // for.
        QTest::newRow("while editing") << int(Qt::ControlModifier) << true << 0;
    }
    void ctrlVUploadsClipboardFiles() {
        QFETCH(int, mods);
        QFETCH(bool, editing);
        QFETCH(int, uploads);
        ComposerWorld w;
        QTemporaryDir dir;
        // The fake host's answer to the clipboard call: a list with one file path, as when a file
        // was copied in the file manager.
        w.host.answer(QStringLiteral("clipboard"),
                      QVariantMap{{"files", QVariantList{makeFile(dir, "clip.txt", "c")}}});
        Composer* c = w.make();
        if (editing) {
            startEditing(w.state(), 41);
            w.notify();
        }
        test_composer::key(c, Qt::Key_V, Qt::KeyboardModifiers(mods));
        // The composer asks the host for the files and gets them back over the channel, so the
        // channel is settled at each turn. The number of clipboard calls must match as well: none
        // in the rows that upload nothing.
        QVERIFY(waitFor(
            [&] {
                settleChannel();
                return !c->uploading() && w.host.callsTo("clipboard").size() == uploads;
            },
            w.f.clock));
        w.drain();
        QCOMPARE(w.f.chat.uploads().size(), uploads);
        if (uploads)
            QCOMPARE(c->field()->text(),
                     QStringLiteral("[clip.txt](/user_uploads/2/1/clip.txt)\n"));
    }

    void emojiGoesInAtTheCaret() {
        ComposerWorld w;
        Composer* c = w.make();
        type(c, "good game");
        QTextCursor cursor = c->field()->textCursor();
        // "good " is 5 units long, so the caret stands right before "game".
        cursor.setPosition(5);
        c->field()->setTextCursor(cursor);
        // The task is kept because it goes on until the picker closes. It is awaited further down,
        // once the choice has been made.
        auto pick = c->_insertEmoji();
        QVERIFY(waitFor([&] { return w.top->findChild<EmojiPicker*>() != nullptr; }, w.f.clock));
        // Closes the picker's route with a name as its result, which is what choosing that emoji
        // gives to the waiting coroutine.
        OverlayRoute::closeFrom(w.top->findChild<EmojiPicker*>(), QStringLiteral("fire"));
        await(pick);
        QCOMPARE(c->field()->text(), QStringLiteral("good :fire: game"));
        // The insertion is ":fire:" and a blank, 7 units, so the caret moves from 5 to 12 and
        // stands before "game" again.
        QCOMPARE(c->field()->textCursor().position(), 12);
    }

    // A completion, an emoji or an uploaded file's link goes into the typing
    // as one step: Ctrl+Z takes back that step alone, and the typing before
    // it stays undoable.
    void insertionsUndoAsOneStep_data() {
        // how chooses the way something is inserted, typed is the text before it and after the
        // text with it. Undoing once must lead from after back to typed.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::newRow("completing a mention") << "complete"
                                              << "hi @mi"
                                              << "hi @**Mira Chen** ";
        // The emoji goes in right at the caret with no blank in front, unlike a mention, and with
        // one behind.
        QTest::newRow("an emoji at the caret") << "emoji"
                                               << "good game"
                                               << "good game:fire: ";
        QTest::newRow("a link appended") << "link"
                                         << "see"
                                         << "see\n[a.txt](/user_uploads/2/1/a.txt)\n";
        QTest::newRow("a mention asked for elsewhere") << "mention"
                                                       << "hi"
                                                       << "hi @**Mira Chen** ";
    }
    void insertionsUndoAsOneStep() {
        QFETCH(QString, how);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        ComposerWorld w;
        Composer* c = w.make();
        c->field()->setFocus();
        // Typed key by key and not with setPlainText, which would clear the undo history this test
        // is about.
        QTest::keyClicks(c->field(), typed);
        w.drain();
        QCOMPARE(c->field()->text(), typed);
        if (how == "complete") {
            QCOMPARE(labels(c), QStringList{"Mira Chen"});
            key(c, Qt::Key_Tab);
        } else if (how == "emoji") {
            auto pick = c->_insertEmoji();
            QVERIFY(
                waitFor([&] { return w.top->findChild<EmojiPicker*>() != nullptr; }, w.f.clock));
            OverlayRoute::closeFrom(w.top->findChild<EmojiPicker*>(), QStringLiteral("fire"));
            await(pick);
        } else if (how == "mention") {
            w.state().mention(mira);
        } else {
            QTemporaryDir dir;
            Q_EMIT w.desktop->dropped({makeFile(dir, "a.txt", "first")});
            // The wait has to be inside this block: the temporary directory removes the file when
            // the block ends, and the upload must have read it by then.
            QVERIFY(waitFor([&] { return !c->uploading(); }, w.f.clock));
        }
        w.drain();
        QCOMPARE(c->field()->text(), after);
        // The caret stands behind what was inserted, so typing goes on from there.
        QCOMPARE(c->field()->textCursor().position(), int(after.size()));
        QTest::keyClick(c->field(), Qt::Key_Z, Qt::ControlModifier);
        w.drain();
        // Checked after a drain, so the state has had its chance to react: the undone text must
        // not be put back into the field from the draft.
        QCOMPARE(c->field()->text(), typed);
        // There is still something to undo, namely the typing itself. Replacing the whole text
        // with setPlainText for the insertion would have emptied the history.
        QVERIFY(c->field()->document()->isUndoAvailable());
    }

    // A field never typed in is as high as its one line needs: the style's
    // padding and the font come after the field is made.
    void untouchedFieldFitsItsLine() {
        HomeWorld w(1100, 720, true, true);
        Composer* c = w.shownComposer();
        QVERIFY(c);
        // Taken before any text is set, so it is the height that the field found for itself.
        const int untouched = c->field()->height();
        QVERIFY(!c->field()->verticalScrollBar()->isVisible());
        // Setting a text and clearing it makes the field work out its height again, now with style
        // and font in place. The two heights must agree.
        c->field()->setPlainText(QStringLiteral("x"));
        c->field()->setPlainText({});
        w.drain();
        QCOMPARE(untouched, c->field()->height());
    }

    // One composer goes through its states in turn, so each picture has to be cleaned up after
    // before the next: the text emptied, the edit cancelled, the reply cleared, the rules reset.
    // Left over, it would show in the next picture.
    void screenshots() {
        HomeWorld w(1100, 720, true, true);
        Composer* c = w.shownComposer();
        QVERIFY(c);
        c->field()->setFocus();
        // A sign alone lists people without a letter to match, which fills the list for the
        // picture.
        c->field()->setPlainText(QStringLiteral("gg @"));
        c->field()->moveCursor(QTextCursor::End);
        QVERIFY(w.save(QStringLiteral("composer-suggestions")));

        c->field()->setPlainText({});
        // The composer's own conversation is passed on because the edit has to be stored under the
        // key that this composer looks at.
        startEditing(w.state(), 41, QStringLiteral("Patch notes are up, check #patch-notes"),
                     c->narrow());
        w.notify();
        QVERIFY(c->findChild<QWidget*>("editing-bar")->isVisible());
        QVERIFY(w.save(QStringLiteral("composer-editing")));
        w.state().cancelEdit();
        w.drain();

        w.f.chat.on(
            "POST", QStringLiteral("/messages"),
            ChatServerDouble::error(400, QStringLiteral("You are sending messages too fast.")));
        c->field()->setPlainText(QStringLiteral("one more thing"));
        w.state().replyTo.insert(c->narrow().key(), ownMessage(40));
        w.notify();
        // Sends directly and waits for the task itself, so the refusal is already shown when the
        // picture is taken.
        auto sent = c->_send();
        await(sent, w.f.clock);
        QVERIFY(w.save(QStringLiteral("composer-error")));

        w.state().replyTo.clear();
        w.state().rules = RulesState{
            true,
            "3",
            {"Be kind to everyone.", "No spam or ads.", "Keep it in the right channel."}};
        w.notify();
        QVERIFY(w.save(QStringLiteral("composer-rules-gate")));

        // Takes the card away again, as the upload bar needs the ordinary composer.
        w.state().rules.reset();
        w.notify();
        QTemporaryDir dir;
        const QString uploads = QStringLiteral("/api/v1/user_uploads");
        w.f.chat.http().hold("POST", uploads);
        Q_EMIT w.desktop->dropped({makeFile(dir, "patch-notes.pdf", QByteArray(50000, 'x'))});
        QVERIFY(waitFor([&] { return w.f.chat.http().held("POST", uploads) == 1; }, w.f.clock));
        // Waits until the bytes have gone, while the answer is still held. The picture then shows
        // 100% on each run and not a share that depends on timing.
        QVERIFY(waitFor(
            [&] {
                auto* line = c->findChild<QLabel*>("upload-progress");
                return line && line->text().endsWith(QStringLiteral("100%"));
            },
            w.f.clock));
        QVERIFY(w.save(QStringLiteral("composer-uploading")));
        // Stops the upload and then releases the held request, so that nothing is left under way
        // when the world is taken down.
        c->cancelUploads();
        QVERIFY(waitFor([&] { return !c->uploading(); }, w.f.clock));
        w.f.chat.http().release("POST", uploads);
        w.drain();
    }
};

ZENDREL_TEST_MAIN(TestComposer)

}  // namespace test_composer

#include "test_composer.moc"
