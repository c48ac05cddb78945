/*
 * Drives the message action sheet through real widgets and checks what each choice leaves behind.
 * A typical test builds an ActionsWorld, prepares state, selection and server replies, opens the
 * sheet, clicks a row or dismisses, then awaits the returned task while the fake clock runs. Only
 * then does it look at the recorded requests, the clipboard, the toast or the composer state,
 * because the choice is complete only when the task is. The text selection and the clipboard are
 * shared by the whole process and outlive a single world. The report helpers are tested directly
 * on a message, without a window.
 */
#include "ui/chat/chat_view.h"
#include "ui/chat/message_actions.h"

#include "support/test_main.h"
#include "ui/home_world.h"
#include "ui/sheet_world.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace test_message_actions {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Appears in the request paths and also in the expected link, "#narrow/near/42", so changing it
// means changing that string too.
constexpr qint64 messageId = 42;

// The content is HTML with a nested tag, so the copy tests can tell plain text ("See you at
// eight") from markup.
Message channelMessage(qint64 sender, const QString& name) {
    Message m;
    m.id = messageId;
    m.senderId = sender;
    m.senderName = name;
    m.timestamp = 1'700'000'000;
    m.content = QStringLiteral("<p>See you at <strong>eight</strong></p>");
    m.streamId = networkStream;
    m.topic = QStringLiteral("general");
    return m;
}

// Starts from the channel message and takes the channel parts away again: stream 0, empty topic,
// and the participants in dmIds. Id, time and content stay the same, so a row that differs between
// the two kinds differs because of the kind.
Message dmMessage(qint64 sender, const QString& name) {
    Message m = channelMessage(sender, name);
    m.isDm = true;
    m.streamId = 0;
    m.topic.clear();
    m.dmIds = {ada, sender};
    return m;
}

// The sheet over a window whose state is the seeded network, with Ada as the member.
struct ActionsWorld : SheetWorld {
    // Owned by the window through Qt's parent link. A test may delete it early, and must not touch
    // this pointer afterwards.
    QWidget* tile;
    ActionsWorld() {
        seedNetwork(f);
        tile = new QWidget(&window);
        // A child added to a window that is already visible stays hidden until it is shown itself,
        // hence the explicit show() below.
        tile->setGeometry(0, 0, 400, 60);
        tile->show();
    }
    // A failed QVERIFY or QCOMPARE returns from the test at once and can leave the sheet open, so
    // the world closes what is left. The limit of three keeps an overlay that refuses to close
    // from hanging the run.
    ~ActionsWorld() {
        for (int i = 0; i < 3 && overlayOpen(); ++i) dismiss();
        drainUi(&f.clock);
    }
    // Starts the sheet and drains the event loop so its rows exist when this returns. The task is
    // still waiting for a choice at that point: the caller keeps it, clicks or dismisses, and then
    // awaits it. Some callers pass a temporary message that is gone before the click, so nothing
    // may depend on this reference after the call.
    QCoro::Task<> open(const Message& m) {
        QCoro::Task<> task = showMessageActions(tile, state(), m);
        drainUi(&f.clock);
        return task;
    }
    // The titles of the sheet's action rows, top to bottom.
    QStringList rowTitles() const {
        QStringList out;
        QWidget* sheet = top();
        if (!sheet) return out;
        // Takes every push button in the sheet, not only known rows, so any additional QPushButton
        // would show up in the titles and fail the exact comparison in rows().
        QList<QPushButton*> rows = sheet->findChildren<QPushButton*>();
        // findChildren follows the object tree, not the screen. Mapping each button's origin into
        // the sheet puts buttons with different parents on one scale, where y() alone would be
        // relative to each parent.
        std::sort(rows.begin(), rows.end(), [sheet](QPushButton* a, QPushButton* b) {
            return a->mapTo(sheet, QPoint()).y() < b->mapTo(sheet, QPoint()).y();
        });
        for (QPushButton* row : rows) out << row->text();
        return out;
    }
};

// The leading rows for someone else's unstarred message with nothing selected. Cases that insert
// or rename a row among these five spell out the full list instead.
const QStringList base = {"Reply", "Pin message", "Copy text", "Copy message link", "View profile"};

}  // namespace

// Qt Test runs each slot once per row of its _data partner, and the values must be streamed in the
// order the columns were added.
class TestMessageActions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useHomeTheme(); }
    // Runs after every data row, failed ones included. A selection left behind would add a "Copy
    // selection" row to the next sheet.
    void cleanup() { chatSelection().set(QString()); }

    void rows_data() {
        QTest::addColumn<bool>("dm");
        QTest::addColumn<qint64>("sender");
        QTest::addColumn<bool>("starred");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("inviteOnly");
        QTest::addColumn<QStringList>("titles");
        // The column holds a plain int, and rows() casts it back to PostRole.
        const int member = int(PostRole::everyone);
        const int moderator = int(PostRole::moderator);
        const int admin = int(PostRole::admin);
        // A plain member can edit and delete their own message, and is not offered to report it.
        QTest::newRow("own message")
            << false << qint64(ada) << false << QString() << member << false
            << QStringList{"Reply",         "Edit message",      "Pin message",
                           "Copy text",     "Copy message link", "View profile",
                           "Report a bug…", "Delete message"};
        QTest::newRow("another's message, no edit or delete right")
            << false << qint64(brisko) << false << QString() << member << false
            << base + QStringList{"Report message", "Report a bug…"};
        QTest::newRow("starred") << false << qint64(brisko) << true << QString() << member << false
                                 << QStringList{"Reply",        "Unpin message",
                                                "Copy text",    "Copy message link",
                                                "View profile", "Report message",
                                                "Report a bug…"};
        // "Copy selection" sits above "Copy text", in the middle of the usual rows, so base cannot
        // be reused here.
        QTest::newRow("with a selection")
            << false << qint64(brisko) << false << QStringLiteral("eight") << member << false
            << QStringList{"Reply",          "Pin message",       "Copy selection",
                           "Copy text",      "Copy message link", "View profile",
                           "Report message", "Report a bug…"};
        // Space, newline and no-break space count as no selection, so the list equals the one
        // without any.
        QTest::newRow("selection of blanks only")
            << false << qint64(brisko) << false << QStringLiteral(" \n\u00A0") << member << false
            << base + QStringList{"Report message", "Report a bug…"};
        // The next case differs from this one only in the invite-only flag, which alone takes
        // "Delete message" away.
        QTest::newRow("moderator, public channel")
            << false << qint64(brisko) << false << QString() << moderator << false
            << base + QStringList{"Report message", "Report a bug…", "Delete message"};
        QTest::newRow("moderator, invite-only channel")
            << false << qint64(brisko) << false << QString() << moderator << true
            << base + QStringList{"Report message", "Report a bug…"};
        // Even an admin gets no delete row for another's direct message, while deleteAsksFirst
        // shows the same role deleting another's channel message.
        QTest::newRow("admin, another's direct message")
            << true << qint64(brisko) << false << QString() << admin << false
            << base + QStringList{"Report message", "Report a bug…"};
        QTest::newRow("own direct message")
            << true << qint64(ada) << false << QString() << member << false
            << QStringList{"Reply",         "Edit message",      "Pin message",
                           "Copy text",     "Copy message link", "View profile",
                           "Report a bug…", "Delete message"};
    }
    void rows() {
        QFETCH(bool, dm);
        QFETCH(qint64, sender);
        QFETCH(bool, starred);
        QFETCH(QString, selection);
        QFETCH(int, role);
        QFETCH(bool, inviteOnly);
        QFETCH(QStringList, titles);
        ActionsWorld w;
        // Role, invite-only flag, selection and star are all in place before open(), since the
        // rows are checked as they stand right after it.
        w.state().snapshot->me.role = PostRole(role);
        if (inviteOnly) w.state().snapshot->inviteOnly.insert(networkStream);
        chatSelection().set(selection);
        const QString name =
            sender == ada ? QStringLiteral("Ada Lovelace") : QStringLiteral("Brisko");
        Message m = dm ? dmMessage(sender, name) : channelMessage(sender, name);
        if (starred) m.flags.insert(QStringLiteral("starred"));

        QCoro::Task<> task = w.open(m);
        QCOMPARE(w.rowTitles(), titles);
        // Every row but the link's is reachable by its key.
        for (const MessageActionRow& row :
             messageActionRows(w.state(), m, chatSelection().value())) {
            if (row.key.isEmpty()) {
                QCOMPARE(row.title, QStringLiteral("Copy message link"));
                continue;
            }
            QVERIFY2(w.find(row.key), qPrintable(row.key));
        }
        // Nothing is chosen here, so dismissing is what lets the task finish.
        w.dismiss();
        await(task, w.f.clock);
        QVERIFY(!w.overlayOpen());
    }

    // A quick reaction the member already gave is drawn filled and taken back;
    // another one is added.
    void quickReactionToggles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("given before") << QStringLiteral("fire") << QByteArray("DELETE");
        QTest::newRow("new") << QStringLiteral("joy") << QByteArray("POST");
    }
    void quickReactionToggles() {
        QFETCH(QString, name);
        QFETCH(QByteArray, method);
        ActionsWorld w;
        const QString path = QStringLiteral("/messages/%1/reactions").arg(messageId);
        // Both methods are answered, so a toggle in the wrong direction is recorded as a request
        // and caught by the last check.
        w.f.chat.on("POST", path, ChatServerDouble::success());
        w.f.chat.on("DELETE", path, ChatServerDouble::success());
        Message m = channelMessage(brisko, QStringLiteral("Brisko"));
        // "fire" comes from the member and "joy" from Brisko. Both are on the message, but only
        // the member's own may be drawn as given: clicking "fire" sends DELETE, clicking "joy"
        // sends POST.
        m.reactions.append(Reaction{ada, QStringLiteral("fire"), QStringLiteral("1f525"),
                                    QStringLiteral("unicode_emoji")});
        m.reactions.append(Reaction{brisko, QStringLiteral("joy"), QStringLiteral("1f602"),
                                    QStringLiteral("unicode_emoji")});

        QCoro::Task<> task = w.open(m);
        for (const QuickReaction& quick : quickReactions()) {
            QWidget* button = w.find(QStringLiteral("quick-") + quick.name);
            QVERIFY(button);
            QCOMPARE(button->property("reacted").toBool(), quick.name == QLatin1String("fire"));
        }
        w.click(QStringLiteral("quick-") + name);
        await(task, w.f.clock);

        const QList<HttpRecord> sent = w.f.chat.requestsTo(method, path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].form().queryItemValue(QStringLiteral("emoji_name")), name);
        const QByteArray other = method == "DELETE" ? "POST" : "DELETE";
        QVERIFY(w.f.chat.requestsTo(other, path).isEmpty());
    }

    void copies_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("toast");
        QTest::newRow("text") << QStringLiteral("act-copy") << QStringLiteral("See you at eight")
                              << QStringLiteral("Copied");
        QTest::newRow("selection") << QStringLiteral("act-copy-selection")
                                   << QStringLiteral("you at") << QStringLiteral("Copied");
        // An empty key stands for the link row, which copies() has to find by its title.
        QTest::newRow("link") << QString() << QStringLiteral("#narrow/near/42")
                              << QStringLiteral("Link copied");
    }
    void copies() {
        QFETCH(QString, key);
        QFETCH(QString, clipboard);
        QFETCH(QString, toast);
        ActionsWorld w;
        // Set for all three cases, so the "text" case also proves that "Copy text" takes the whole
        // message and ignores the selection.
        chatSelection().set(QStringLiteral("you at"));
        // Replaces whatever an earlier case copied, so a click that copies nothing cannot pass on
        // old text.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QCoro::Task<> task = w.open(channelMessage(brisko, QStringLiteral("Brisko")));
        if (key.isEmpty()) {
            QPushButton* link = nullptr;
            for (QPushButton* b : w.top()->findChildren<QPushButton*>()) {
                if (b->text() == QLatin1String("Copy message link")) link = b;
            }
            QVERIFY(link);
            QTest::mouseClick(link, Qt::LeftButton);
        } else {
            w.click(key);
        }
        await(task, w.f.clock);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        QCOMPARE(w.toast(), toast);
    }

    // The message's tile went away while the sheet was open: the choice still
    // runs, and says so from the window.
    void choiceRunsWhenTheTileIsGone() {
        ActionsWorld w;
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QCoro::Task<> task = w.open(channelMessage(brisko, QStringLiteral("Brisko")));
        // Deleting the widget also removes it from its parent, so the window will not delete it a
        // second time.
        delete w.tile;
        w.click(QStringLiteral("act-copy"));
        await(task, w.f.clock);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("See you at eight"));
        QCOMPARE(w.toast(), QStringLiteral("Copied"));
    }

    void deleteAsksFirst_data() {
        QTest::addColumn<qint64>("sender");
        QTest::addColumn<QString>("answer");  // the dialog's key to press, or none: dismissed
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("own, confirmed") << qint64(ada) << QStringLiteral("confirm-delete")
                                        << QStringLiteral("Delete this message?") << true;
        QTest::newRow("another's, confirmed") << qint64(brisko) << QStringLiteral("confirm-delete")
                                              << QStringLiteral("Delete Brisko's message?") << true;
        // "Cancel" is the button's visible text rather than a key, which is why deleteAsksFirst()
        // searches for it by title.
        QTest::newRow("cancelled") << qint64(ada) << QStringLiteral("Cancel")
                                   << QStringLiteral("Delete this message?") << false;
        QTest::newRow("dismissed")
            << qint64(ada) << QString() << QStringLiteral("Delete this message?") << false;
    }
    void deleteAsksFirst() {
        QFETCH(qint64, sender);
        QFETCH(QString, answer);
        QFETCH(QString, prompt);
        QFETCH(bool, deleted);
        ActionsWorld w;
        // Needed for the case with another's message, where a plain member would have no delete
        // row to click.
        w.state().snapshot->me.role = PostRole::admin;
        const QString path = QStringLiteral("/messages/%1").arg(messageId);
        w.f.chat.on("DELETE", path, ChatServerDouble::success());
        QCoro::Task<> task = w.open(channelMessage(
            sender, sender == ada ? QStringLiteral("Ada Lovelace") : QStringLiteral("Brisko")));
        w.click(QStringLiteral("act-delete"));
        // Lets the confirmation appear before it is searched for. The task is still running and
        // waits for the second answer.
        drainUi(&w.f.clock);
        auto* text = w.find<QLabel>(QStringLiteral("confirm-text"));
        QVERIFY(text);
        QCOMPARE(text->text(), prompt);
        QVERIFY(w.find(QStringLiteral("confirm-delete")));
        if (answer.isEmpty()) {
            w.dismiss();
        } else if (answer == QLatin1String("Cancel")) {
            for (QPushButton* b : w.top()->findChildren<QPushButton*>()) {
                if (b->text() == answer) QTest::mouseClick(b, Qt::LeftButton);
            }
        } else {
            w.click(answer);
        }
        await(task, w.f.clock);
        // The route answers in every case, so zero requests means that declining really sent
        // nothing.
        QCOMPARE(w.f.chat.requestsTo("DELETE", path).size(), deleted ? 1 : 0);
    }

    // Reply and edit hand the message to the conversation's composer state;
    // a failed fetch of the raw text leaves edit mode off and says why.
    void replyAndEdit_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("status");
        QTest::newRow("reply") << QStringLiteral("act-reply") << 200;
        QTest::newRow("edit") << QStringLiteral("act-edit") << 200;
        QTest::newRow("edit, fetch fails") << QStringLiteral("act-edit") << 500;
    }
    void replyAndEdit() {
        QFETCH(QString, key);
        QFETCH(int, status);
        ActionsWorld w;
        const Narrow open = networkChannel("general");
        // Set before opening because both results are filed under the open conversation: replyTo
        // by its key, and the edit through editIn(open).
        w.state().narrow = open;
        const QString path = QStringLiteral("/messages/%1").arg(messageId);
        w.f.chat.on("GET", path,
                    status == 200
                        ? ChatServerDouble::success({{"raw_content", "See you at **eight**"}})
                        : ChatServerDouble::error(500, QStringLiteral("Internal server error")));
        // The message is the member's own, since the edit row is needed for two of the three
        // cases.
        const Message mine = channelMessage(ada, QStringLiteral("Ada Lovelace"));
        QCoro::Task<> task = w.open(mine);
        w.click(key);
        await(task, w.f.clock);
        if (key == QLatin1String("act-reply")) {
            QCOMPARE(w.state().replyTo.value(open.key()).id, messageId);
            QVERIFY(w.state().edits.isEmpty());
        } else if (status == 200) {
            QVERIFY(w.state().editIn(open));
            QCOMPARE(w.state().editIn(open)->text, QStringLiteral("See you at **eight**"));
        } else {
            // The failed fetch must leave no half-started edit. The toast only has to say
            // something; its wording is not fixed here.
            QVERIFY(w.state().edits.isEmpty());
            QVERIFY(!w.toast().isEmpty());
        }
    }

    void reportPlaceAndBody_data() {
        QTest::addColumn<bool>("dm");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("place");  // "-" for none
        QTest::addColumn<QString>("body");
        const QString long2500(2500, u'a');
        // A pair whose high half is unit 2000 would be cut in two at 2000.
        const QString straddling = QString(1999, u'b') + QStringLiteral("\U0001F600") + u'c';
        QTest::newRow("direct, short") << true << QString() << QStringLiteral("hi")
                                       << QStringLiteral("Direct message") << QStringLiteral("hi");
        QTest::newRow("channel, 2500 characters")
            << false << QStringLiteral("general") << long2500 << QStringLiteral("#general")
            << long2500.left(2000);
        QTest::newRow("surrogate pair at the cut")
            << false << QStringLiteral("general") << straddling << QStringLiteral("#general")
            << straddling.left(1999);
        // Without a topic a channel message has no place at all, which differs from an empty
        // string; "-" marks that in the table.
        QTest::newRow("channel without topic") << false << QString() << QStringLiteral("hi")
                                               << QStringLiteral("-") << QStringLiteral("hi");
    }
    void reportPlaceAndBody() {
        QFETCH(bool, dm);
        QFETCH(QString, topic);
        QFETCH(QString, text);
        QFETCH(QString, place);
        QFETCH(QString, body);
        Message m = dm ? dmMessage(brisko, QStringLiteral("Brisko"))
                       : channelMessage(brisko, QStringLiteral("Brisko"));
        m.topic = topic;
        // Escaping keeps characters such as "<" as text inside the paragraph, so the body should
        // come back exactly as written in the table, apart from the cut.
        m.content = QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
        QCOMPARE(reportPlace(m).value_or(QStringLiteral("-")), place);
        QCOMPARE(reportBody(m), body);
    }

    // Combines a selection, a star, an own reaction and the moderator role, so the picture shows
    // the optional "Copy selection", "Unpin message" and "Delete message" rows together. Only the
    // success of saving is checked, not the image itself.
    void screenshot() {
        ActionsWorld w;
        chatSelection().set(QStringLiteral("eight"));
        Message m = channelMessage(brisko, QStringLiteral("Brisko"));
        m.flags.insert(QStringLiteral("starred"));
        m.reactions.append(Reaction{ada, QStringLiteral("red_heart"), QStringLiteral("2764"),
                                    QStringLiteral("unicode_emoji")});
        w.state().snapshot->me.role = PostRole::moderator;
        QCoro::Task<> task = w.open(m);
        QVERIFY(w.save(QStringLiteral("message_actions")));
        w.dismiss();
        await(task, w.f.clock);
    }
};

// The Q_OBJECT class is defined in this source file rather than a header, so its moc output has to
// be included below, after the full definition.
ZENDREL_TEST_MAIN(TestMessageActions)

}  // namespace test_message_actions

#include "test_message_actions.moc"
