// What the member writes, under generated sequences of what a member does on
// the home screen at both widths: opening conversations (from the list, a
// notification, a person's card over other pages), Back, typing, edits,
// replies, sends and saves (answered at once, or held by the server while the
// member goes on), files dropped on the window (uploaded at once, held or
// refused), mentions asked for, moves and merges of a topic and deletions from
// elsewhere, calls and resizes, input methods composing while something
// lands, the window in the tray, the event queue renewed.
// After every step: each send or saved edit reached the server for the
// conversation it was typed in, and each dropped file once; every composer
// shows exactly what was written in its own conversation, with the links of
// the files that went up into it and the mentions asked for there; an
// upload's progress and failure show in the composer on screen for its
// conversation; the open conversation is the one shown.
//
// scripts/test runs a fixed number of cases from a fixed seed; set
// ZENDREL_MODEL_CASES (as scripts/fuzz models does) for a longer run from a
// fresh seed, or RC_PARAMS for RapidCheck's own settings ("reproduce=..."
// among them). A failure prints the shrunk sequence of steps; the sequences it
// shrank to when the rule was broken in one place or another run as plain rows
// too. The steps a run draws from are listed once, in Steps.
#include "api/zulip_events.h"
#include "support/await.h"
#include "support/model_runs.h"
#include "support/test_main.h"
#include "ui/call_world.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/composer.h"
#include "ui/chat/find_screens.h"
#include "ui/chat/writing_notices.h"
#include "ui/common/home_routes.h"
#include "ui/home_model_rows.h"
#include "ui/home_world.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/toast_host.h"
#include "ui/moderation/mod_view.h"
#include "ui/people/people.h"
#include "ui/people/profile_card.h"
#include "ui/voice/call_screen.h"

#include <QFile>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>

// Texts and conversations as RapidCheck shows a failed assertion's sides.
inline void showValue(const QString& text, std::ostream& os) {
    os << '"' << text.toStdString() << '"';
}
namespace zendrel {
inline void showValue(const Narrow& narrow, std::ostream& os) {
    os << narrow.key().toStdString();
}
}  // namespace zendrel

namespace test_conversation_writing_model {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// The conversations of the runs: channels of the network (#clips can be moved
// to another topic or merged into another; #patch-notes is the one the wide
// layout opens first) and two direct ones.
enum Conv { general, clips, withMira, withBrisko, patchNotes };
constexpr int convCount = 5;
const char* const convNames[] = {"#general", "#clips", "dm mira", "dm brisko", "#patch-notes"};

// Each conversation holds two of the member's own messages.
qint64 messageId(int conv, int which) {
    return 1000 + conv * 10 + which;
}
QString rawOf(qint64 id) {
    return QStringLiteral("was ") + QString::number(id);
}

// How the server treats what reaches it: answers at once, holds it until a
// later step answers, or refuses it.
enum class Answer { now, held, refused };
const char* const answerNames[] = {"answered", "held", "refused"};
const QString refusedUpload = QStringLiteral("The file is too large.");
const QString refusedSend = QStringLiteral("This topic is closed.");

// The link an uploaded file's answer makes.
QString linkOf(const QString& file) {
    return u'[' + file + QStringLiteral("](/user_uploads/2/") + file + u')';
}

// What the member wrote in one conversation, as the member sees it.
struct Writing {
    QString draft;
    std::optional<std::pair<qint64, QString>> edit;  // message, its text as typed
    std::optional<qint64> reply;
    QString& shown() { return edit ? edit->second : draft; }
    QString shown() const { return edit ? edit->second : draft; }
};

// Text joined to a draft by a move or a deletion: after it, on a new line.
QString joined(const QString& draft, const QString& text) {
    if (text.isEmpty()) return draft;
    return draft.isEmpty() ? text : draft + u'\n' + text;
}

// The mention text the composer appends to what is shown.
QString withMentionModel(const QString& text, const QString& mention) {
    if (text.isEmpty() || text.back().isSpace()) return text + mention;
    return text + u' ' + mention;
}

// An upload run as the member started it: its conversation (which follows a
// merge), its files and the next of them to go up.
struct Run {
    int conv = 0;
    QStringList files;
    int next = 0;
};

// A send or a saved edit the server holds.
struct OnItsWay {
    int conv = 0;
    std::optional<qint64> edited;  // a save of that message, else a send
    QString text;                  // as the field had it, untrimmed
    std::optional<qint64> quoted;
    bool taken = false;   // a send took its text out of the draft as it went
    qsizetype post = -1;  // a send's request among those to /messages
    QString key;          // a send's conversation as it went
    int moves = 0;        // the moves of #clips done by then
};

// The server's end of uploads: the files it received, and those it holds,
// by name; shared with its route.
struct UploadDesk {
    Answer answer = Answer::now;
    int received = 0;
    std::map<QString, ExchangePtr> held;
};

// The world under test and what it should show and have sent.
struct Sut {
    std::unique_ptr<HomeWorld> w;
    QString clipsTopic = QStringLiteral("clips");  // the moved channel's topic now
    int moves = 0;
    std::array<Writing, convCount> writing;
    std::set<qint64> deleted;
    // What the server should have been told, in order.
    QList<std::pair<QString, QString>> posts;  // narrow key, content's end
    QList<std::tuple<QString, qint64, std::optional<qint64>>> postReplies;
    QList<std::pair<qint64, QString>> patches;
    // Mentions asked for in a conversation, not yet taken by its composer.
    std::array<QString, convCount> mentions;
    // A failed upload run not yet shown by its conversation's composer.
    std::array<bool, convCount> uploadFailed{};
    // A refused send or save not yet shown by its conversation's composer.
    std::array<bool, convCount> sendFailed{};
    // The server refuses the sends and saves it answers now.
    bool refusing = false;
    // Refused sends whose message may still arrive, oldest first; the client
    // keeps as many.
    QList<OnItsWay> refused;
    // An input method composes in a conversation's composer: the field keeps
    // the text it had as it began until it commits.
    std::optional<std::pair<int, QString>> composing;
    // Upload runs under way, and the files the server holds, oldest first.
    QList<Run> runs;
    QStringList heldFiles;
    int uploadRequests = 0;
    std::shared_ptr<UploadDesk> desk = std::make_shared<UploadDesk>();
    std::unique_ptr<QTemporaryDir> files = std::make_unique<QTemporaryDir>();
    int fileCount = 0;
    // Sends and saves the server holds (until AnswerSends), in order.
    bool holdingSends = false;
    QList<OnItsWay> onItsWay;
    // Failures that landed since the last check: the conversation, and what
    // failed (a send, a save, an upload); and the notices told meanwhile.
    QList<std::pair<int, WritingFailure>> failedNow;
    std::shared_ptr<QStringList> told = std::make_shared<QStringList>();
    // Messages the server told back through the event queue.
    int echoes = 0;

    Narrow narrowOf(int conv) const {
        switch (conv) {
            case general:
                return networkChannel(QStringLiteral("general"));
            case clips:
                return networkChannel(clipsTopic);
            case withMira:
                return DmNarrow({mira});
            case patchNotes:
                return networkChannel(QStringLiteral("patch-notes"));
            default:
                return DmNarrow({brisko});
        }
    }
    std::optional<int> convOf(const Narrow& narrow) const {
        for (int c = 0; c < convCount; ++c) {
            if (narrowOf(c) == narrow) return c;
        }
        return std::nullopt;
    }
    Message messageOf(int conv, int which) const {
        Message m;
        m.id = messageId(conv, which);
        m.senderId = ada;
        m.senderName = QStringLiteral("Ada Lovelace");
        const Narrow where = narrowOf(conv);
        if (const ChannelNarrow* c = where.channel()) {
            m.streamId = c->streamId;
            m.topic = c->topic;
        }
        m.content = QStringLiteral("<p>") + rawOf(m.id) + QStringLiteral("</p>");
        return m;
    }
    AppState& state() { return w->state(); }

    // The topmost conversation page of the root navigator.
    ChatScreen* topChatPage() const {
        PageNavigator* nav = w->root();
        for (int i = nav->depth() - 1; i > 0; --i) {
            if (auto* page = qobject_cast<ChatScreen*>(nav->pageAt(i))) return page;
        }
        return nullptr;
    }
    bool wide() const { return w->home()->wide(); }
    // The conversation of a composer on screen; one outside the runs' fails.
    int convShown(Composer* c) const {
        const std::optional<int> conv = convOf(c->narrow());
        if (!conv) RC_FAIL("a composer on screen for " + c->narrow().key().toStdString());
        return *conv;
    }

    // The run's next files go up, each as the server treats uploads now:
    // answered, its link joins the run's conversation's draft (never an
    // edit); refused, the run ends with its failure; held, it waits.
    // Answers whether the run ended.
    bool goOn(Run& run) {
        while (run.next < run.files.size()) {
            const QString file = run.files[run.next];
            ++uploadRequests;
            if (desk->answer == Answer::held) {
                heldFiles.append(file);
                return false;
            }
            if (desk->answer == Answer::refused) {
                uploadFailed[run.conv] = true;
                failedNow.append({run.conv, WritingFailure::upload});
                return true;
            }
            Writing& w = writing[run.conv];
            w.draft = AppState::withLink(w.draft, linkOf(file));
            ++run.next;
        }
        return true;
    }
    // Where the run whose file the server holds now is.
    qsizetype runHolding(const QString& file) const {
        for (qsizetype i = 0; i < runs.size(); ++i) {
            if (runs[i].next < runs[i].files.size() && runs[i].files[runs[i].next] == file)
                return i;
        }
        return -1;
    }
    // A send or save landed. A send's text left the draft as it went; refused,
    // it comes back in front of what was written meanwhile. A saved edit ends
    // unless typed on meanwhile; a refused one stays.
    void land(const OnItsWay& way) {
        Writing& w = writing[way.conv];
        if (refusing) {
            sendFailed[way.conv] = true;
            // A save is told by what became of its edit meanwhile.
            WritingFailure what = WritingFailure::send;
            if (way.edited) {
                what = w.edit && w.edit->first == *way.edited ? WritingFailure::save
                       : deleted.count(*way.edited)           ? WritingFailure::saveOfDeleted
                                                              : WritingFailure::saveEnded;
            }
            failedNow.append({way.conv, what});
            if (way.taken) w.draft = w.draft.isEmpty() ? way.text : way.text + u'\n' + w.draft;
            if (!way.edited) {
                refused.append(way);
                while (refused.size() > 20) refused.removeFirst();
            }
            return;
        }
        if (way.edited) {
            if (w.edit && w.edit->first == *way.edited && w.edit->second == way.text)
                w.edit.reset();
            return;
        }
        if (way.quoted && w.reply == way.quoted) w.reply.reset();
    }
};

struct Model {
    bool wide = false;
};

using Command = rc::state::Command<Model, Sut>;

// ---- Checks after every step ----------------------------------------------------------

QString keyOfPost(const HttpRecord& r) {
    const QUrlQuery form = r.form();
    const QString topic = form.queryItemValue(QStringLiteral("topic"), QUrl::FullyDecoded);
    const QString to = form.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded);
    if (!topic.isEmpty()) return ChannelNarrow{to.toLongLong(), QString(), topic}.key();
    QList<qint64> ids;
    for (const QJsonValue v : QJsonDocument::fromJson(to.toUtf8()).array()) {
        if (v.toInteger() != ada) ids.append(v.toInteger());
    }
    return DmNarrow(ids).key();
}

// Every upload run is done, or its file waits at the server.
bool uploadsSettled(Sut& s) {
    for (const QList<AppState::Upload>& runs : std::as_const(s.state().uploads)) {
        for (const AppState::Upload& u : runs) {
            if (!u.progress || !s.desk->held.count(u.name)) return false;
        }
    }
    return true;
}
// The pages of conversations; in their own block below.
void checkPages(Sut& s);
// Failures told where the member is; in their own block below.
void checkNotices(Sut& s);

void checkAll(Sut& s) {
    RC_ASSERT(waitFor([&] { return uploadsSettled(s); }, s.w->f.clock));
    s.w->drain();
    checkNotices(s);
    // In the tray, the composer the window shows took a refused send or a
    // failed upload of its conversation as it came back, whichever composer
    // started it; the rest waits for the window.
    if (!s.w->app->isVisible()) {
        for (Composer* c : s.w->app->findChildren<Composer*>()) {
            if (!c->isVisibleTo(s.w->app.get()) || !PageNavigator::isCurrent(c)) continue;
            const std::optional<int> conv = s.convOf(c->narrow());
            if (!conv) continue;
            if (s.sendFailed[*conv]) {
                RC_ASSERT(c->error() == std::optional<QString>(refusedSend));
            } else if (s.uploadFailed[*conv]) {
                RC_ASSERT(c->error() == std::optional<QString>(refusedUpload));
            }
            s.sendFailed[*conv] = false;
            s.uploadFailed[*conv] = false;
        }
    }
    // The composer on screen took what waited for its conversation: the
    // mentions asked for there, after what was written, and a failed upload.
    if (Composer* c = s.w->shownComposer()) {
        const int conv = s.convShown(c);
        // A mention waits for the end of a composition there.
        if (!s.mentions[conv].isEmpty() && !(s.composing && s.composing->first == conv)) {
            QString& shown = s.writing[conv].shown();
            shown = withMentionModel(shown, s.mentions[conv]);
            s.mentions[conv].clear();
        }
        // A send's failure is taken after an upload's, and shows.
        if (s.sendFailed[conv]) {
            RC_ASSERT(c->error() == std::optional<QString>(refusedSend));
        } else if (s.uploadFailed[conv]) {
            RC_ASSERT(c->error() == std::optional<QString>(refusedUpload));
        }
        s.sendFailed[conv] = false;
        s.uploadFailed[conv] = false;
    }

    // Sends and saved edits went where they were typed, and nothing else went.
    const QList<HttpRecord> posted = s.w->f.chat.requestsTo("POST", QStringLiteral("/messages"));
    RC_ASSERT(posted.size() == s.posts.size());
    for (qsizetype i = 0; i < posted.size(); ++i) {
        const QString content =
            posted[i].form().queryItemValue(QStringLiteral("content"), QUrl::FullyDecoded);
        RC_ASSERT(keyOfPost(posted[i]) == s.posts[i].first);
        RC_ASSERT(content.endsWith(s.posts[i].second));
        const std::optional<qint64> reply = std::get<2>(s.postReplies[i]);
        RC_ASSERT(content.contains(QStringLiteral("/#narrow/near/")) == reply.has_value());
        if (reply) {
            RC_ASSERT(content.contains(QStringLiteral("near/") + QString::number(*reply) +
                                       QStringLiteral(")")));
        }
    }
    QList<std::pair<qint64, QString>> patched;
    for (int c = 0; c < convCount; ++c) {
        for (int m = 0; m < 2; ++m) {
            const qint64 id = messageId(c, m);
            for (const HttpRecord& r :
                 s.w->f.chat.requestsTo("PATCH", QStringLiteral("/messages/%1").arg(id)))
                patched.append(
                    {id, r.form().queryItemValue(QStringLiteral("content"), QUrl::FullyDecoded)});
        }
    }
    QList<std::pair<qint64, QString>> expected = s.patches;
    std::sort(patched.begin(), patched.end());
    std::sort(expected.begin(), expected.end());
    RC_ASSERT(patched == expected);
    // Each dropped file went up once.
    RC_ASSERT(s.desk->received == s.uploadRequests);

    // Each composer shows what was written in its own conversation, and the
    // state keeps it under that conversation.
    for (Composer* c : s.w->app->findChildren<Composer*>()) {
        if (!c->isVisible()) continue;
        const std::optional<int> conv = s.convOf(c->narrow());
        if (!conv) continue;  // a page left on a name that moved: none is kept
        if (s.composing && s.composing->first == *conv) {
            // Under a composition the field keeps its text; the state moves on.
            RC_ASSERT(c->field()->text() == s.composing->second);
            continue;
        }
        RC_ASSERT(c->field()->text() == s.writing[*conv].shown());
    }
    for (int c = 0; c < convCount; ++c) {
        const Narrow n = s.narrowOf(c);
        RC_ASSERT(s.state().draftOf(n) == s.writing[c].shown());
        RC_ASSERT(s.state().drafts.value(n.key()) == s.writing[c].draft);
        const AppState::Edit* edit = s.state().editIn(n);
        RC_ASSERT(bool(edit) == s.writing[c].edit.has_value());
        if (edit) RC_ASSERT(edit->message.id == s.writing[c].edit->first);
        const auto reply = s.state().replyTo.constFind(n.key());
        RC_ASSERT((reply != s.state().replyTo.cend()) == s.writing[c].reply.has_value());
        if (s.writing[c].reply) RC_ASSERT(reply->id == *s.writing[c].reply);
        RC_ASSERT(s.state().pendingMentions.value(n.key()) == s.mentions[c]);
        RC_ASSERT(s.state().uploadErrors.contains(n.key()) == s.uploadFailed[c]);
        RC_ASSERT(s.state().sendErrors.contains(n.key()) == s.sendFailed[c]);
        qsizetype runs = 0;
        for (const Run& r : std::as_const(s.runs)) runs += r.conv == c;
        RC_ASSERT(s.state().uploads.value(n.key()).size() == runs);
    }

    // The composer on screen shows its conversation's uploads as they go.
    if (Composer* c = s.w->shownComposer()) {
        const int conv = s.convShown(c);
        QStringList going;
        for (const Run& r : std::as_const(s.runs)) {
            if (r.conv == conv) going.append(r.files[r.next]);
        }
        RC_ASSERT(c->uploading() == !going.isEmpty());
        RC_ASSERT(c->findChild<QWidget*>(QStringLiteral("upload-bar"))->isVisible() ==
                  !going.isEmpty());
        if (!going.isEmpty()) {
            const QString line = c->findChild<QLabel*>(QStringLiteral("upload-progress"))->text();
            const QString what =
                going.size() == 1 ? going.first() : QStringLiteral("%1 files").arg(going.size());
            RC_ASSERT(line.startsWith(QStringLiteral("Uploading ") + what + u'\u2026'));
        }
    }

    // The open conversation is the one shown: the topmost conversation page,
    // or else the wide layout's chat area; in the narrow home, none.
    const std::optional<Narrow>& open = s.state().narrow;
    if (ChatScreen* page = s.topChatPage()) {
        RC_ASSERT(open.has_value());
        RC_ASSERT(page->narrow() == *open);
    } else if (s.wide()) {
        // Only a chat area on screen shows something; under a page it waits.
        _ChatArea* area = s.w->find<_ChatArea>(QStringLiteral("chat-area"));
        RC_ASSERT(area != nullptr);
        if (area->isVisible()) {
            const QString shown = area->column() ? area->column()->objectName() : QString();
            const QString want = open ? QStringLiteral("chat-") + open->key() : QString();
            RC_ASSERT(shown.toStdString() == want.toStdString());
        }
    } else {
        RC_ASSERT(!open.has_value());
    }
    // A composer on screen is the open conversation's.
    if (Composer* c = s.w->shownComposer()) {
        RC_ASSERT(open.has_value());
        RC_ASSERT(c->narrow() == *open);
    }
    checkPages(s);
}

// ---- The member's steps -------------------------------------------------------------------

QWidget* context(Sut& s) {
    return s.wide() ? static_cast<QWidget*>(s.w->home()->panel()) : s.w->root()->currentPage();
}

// Each step takes its choices from the generator, or as given (the table of
// sequences found before).
struct OpenFromList : Command {
    int conv = *rc::gen::inRange(0, convCount);
    OpenFromList() = default;
    explicit OpenFromList(int c) : conv(c) {}
    void run(const Model&, Sut& s) const override {
        HomeScreen::openChat(s.w->home()->panel(), s.narrowOf(conv));
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "open " << convNames[conv] << " from the list";
    }
};

struct OpenFromNotification : Command {
    int conv = *rc::gen::inRange(0, convCount);
    OpenFromNotification() = default;
    explicit OpenFromNotification(int c) : conv(c) {}
    void run(const Model&, Sut& s) const override {
        Q_EMIT s.state().openAsked(s.narrowOf(conv));
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "open " << convNames[conv] << " from a notification";
    }
};

// A person's card, opened over a page about the conversation on screen (or
// over the conversation itself), and its "Send message".
struct MessageFromCard : Command {
    int over = *rc::gen::inRange(0, 5);  // none, members, pins, call, mod view
    int person = *rc::gen::inRange(0, 2);
    MessageFromCard() = default;
    MessageFromCard(int o, int p) : over(o), person(p) {}
    void run(const Model&, Sut& s) const override {
        static const char* const pages[] = {"", "members", "pins", "call", "mod-view"};
        QWidget* at = context(s);
        if (over > 0) {
            auto* page = new QWidget;
            page->setObjectName(QLatin1String(pages[over]));
            openPage(at, page, RouteSettings(QLatin1String(pages[over])));
            s.w->drain();
            at = s.wide() ? static_cast<QWidget*>(s.w->mainNav()->currentPage())
                          : s.w->root()->currentPage();
        }
        openDmWith(at, s.state(), person == 0 ? mira : brisko);
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        static const char* const pages[] = {"its conversation", "Members", "Pinned",
                                            "the call page", "Mod View"};
        os << "card of " << (person == 0 ? "Mira" : "Brisko") << " over " << pages[over]
           << ": Send message";
    }
};

struct Back : Command {
    void run(const Model&, Sut& s) const override {
        if (s.wide() && s.w->mainNav()->depth() > 1) {
            s.w->mainNav()->pop();
        } else if (s.w->root()->depth() > 1) {
            s.w->root()->pop();
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "Back"; }
};

struct SelectPlace : Command {
    bool dms = *rc::gen::arbitrary<bool>();
    SelectPlace() = default;
    explicit SelectPlace(bool d) : dms(d) {}
    void run(const Model&, Sut& s) const override {
        if (dms) {
            HomeScreen::openHome(s.w->home()->panel());
        } else {
            HomeScreen::openServer(s.w->home()->panel(), QStringLiteral("zendrel-gaming-network"));
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << (dms ? "the direct-message home" : "the network") << " from the rail";
    }
};

struct Type : Command {
    // The last word types again what is on its way from there, then more:
    // the same again while the first is sent.
    int word = *rc::gen::inRange(0, 5);
    Type() = default;
    explicit Type(int w) : word(w) {}
    QString text(const Sut* s, int conv) const {
        static const char* const words[] = {"hi", " gg", " wp 2", "  "};
        if (word < 4) return QLatin1String(words[word]);
        QString again = QStringLiteral("hi");
        if (s) {
            for (const OnItsWay& way : s->onItsWay) {
                // A new line would be Enter, a send.
                if (way.conv == conv && !way.edited) again = way.text.section(u'\n', 0, 0);
            }
        }
        return again + QStringLiteral("story");
    }
    void run(const Model&, Sut& s) const override {
        Composer* c = s.w->shownComposer();
        if (!c) return;
        const int conv = s.convShown(c);
        const QString typed = text(&s, conv);
        QTest::keyClicks(c->field(), typed);
        s.writing[conv].shown() += typed;
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        if (word < 4) {
            os << "type \"" << text(nullptr, 0).toStdString() << "\"";
        } else {
            os << "type what is on its way again, and \"story\"";
        }
    }
};

// The routes of sends and saves, held at the server while it holds them.
QStringList sendRoutes() {
    QStringList routes{QStringLiteral("POST /api/v1/messages")};
    for (int c = 0; c < convCount; ++c) {
        for (int m = 0; m < 2; ++m)
            routes << QStringLiteral("PATCH /api/v1/messages/%1").arg(messageId(c, m));
    }
    return routes;
}
int heldSends(Sut& s) {
    int held = 0;
    for (const QString& route : sendRoutes())
        held +=
            s.w->f.chat.http().held(route.section(u' ', 0, 0).toLatin1(), route.section(u' ', 1));
    return held;
}

// Send, or Save while editing: the send button of the composer on screen.
// Held, the server keeps it (and every later one) until AnswerSends.
struct Send : Command {
    bool held = *rc::gen::arbitrary<bool>();
    Send() = default;
    explicit Send(bool h) : held(h) {}
    void run(const Model&, Sut& s) const override {
        Composer* c = s.w->shownComposer();
        if (!c) return;
        const int conv = s.convShown(c);
        Writing& w = s.writing[conv];
        const QString text = c->field()->text();
        const QString written = text.trimmed();
        // One send at a time goes from a conversation, whichever composer shows it.
        const bool refused = c->sending();
        if (held && !s.holdingSends && !refused && !written.isEmpty()) {
            for (const QString& route : sendRoutes())
                s.w->f.chat.http().hold(route.section(u' ', 0, 0).toLatin1(),
                                        route.section(u' ', 1));
            s.holdingSends = true;
        }
        QWidget* send = c->findChild<QWidget*>(QStringLiteral("send"));
        QTest::mouseClick(send, Qt::LeftButton, {}, send->rect().center());
        if (!written.isEmpty() && !refused) {
            OnItsWay way{conv, std::nullopt, text, std::nullopt};
            s.sendFailed[conv] = false;
            if (w.edit) {
                way.edited = w.edit->first;
                s.patches.append({w.edit->first, written});
            } else {
                way.quoted = w.reply;
                way.post = s.posts.size();
                way.key = c->narrow().key();
                way.moves = s.moves;
                s.posts.append({c->narrow().key(), written});
                s.postReplies.append({c->narrow().key(), 0, w.reply});
                // Out of the draft as it goes.
                way.taken = w.draft.startsWith(text);
                if (way.taken) w.draft = w.draft.mid(text.size());
            }
            if (s.holdingSends) {
                const int before = int(s.onItsWay.size());
                RC_ASSERT(waitFor([&] { return heldSends(s) == before + 1; }, s.w->f.clock));
                s.onItsWay.append(way);
            } else {
                RC_ASSERT(waitFor([c] { return !c->sending(); }, s.w->f.clock));
                s.land(way);
            }
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << (held ? "send, held" : "send"); }
};

// The server answers the sends and saves it held.
struct AnswerSends : Command {
    void run(const Model&, Sut& s) const override {
        if (!s.holdingSends) return;
        for (const QString& route : sendRoutes())
            s.w->f.chat.http().release(route.section(u' ', 0, 0).toLatin1(),
                                       route.section(u' ', 1));
        s.holdingSends = false;
        RC_ASSERT(waitFor(
            [&] {
                for (int c = 0; c < convCount; ++c) {
                    if (s.state().sendingIn(s.narrowOf(c))) return false;
                }
                return true;
            },
            s.w->f.clock));
        for (const OnItsWay& way : std::as_const(s.onItsWay)) s.land(way);
        s.onItsWay.clear();
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "the server answers the sends"; }
};

// The message actions of a message of the conversation on screen: that
// conversation, unless none is shown or the message is gone.
std::optional<int> actionsOn(const Sut& s, int which) {
    Composer* c = s.w->shownComposer();
    if (!c) return std::nullopt;
    const int conv = s.convShown(c);
    if (s.deleted.count(messageId(conv, which))) return std::nullopt;
    return conv;
}

struct StartEdit : Command {
    int which = *rc::gen::inRange(0, 2);
    StartEdit() = default;
    explicit StartEdit(int w) : which(w) {}
    void run(const Model&, Sut& s) const override {
        const std::optional<int> conv = actionsOn(s, which);
        if (!conv) return;
        const qint64 id = messageId(*conv, which);
        auto task = s.state().startEdit(s.messageOf(*conv, which));
        await(task, s.w->f.clock);
        s.writing[*conv].edit = std::pair{id, rawOf(id)};
        s.writing[*conv].reply.reset();
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "edit message " << which; }
};

struct Reply : Command {
    int which = *rc::gen::inRange(0, 2);
    Reply() = default;
    explicit Reply(int w) : which(w) {}
    void run(const Model&, Sut& s) const override {
        const std::optional<int> conv = actionsOn(s, which);
        if (!conv) return;
        s.state().setReply(s.messageOf(*conv, which));
        s.writing[*conv].reply = messageId(*conv, which);
        s.writing[*conv].edit.reset();
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "reply to message " << which; }
};

// Someone else moves the whole of #clips: to a new topic, or into #general or
// #patch-notes, which may hold writing of their own. After a merge #clips is
// a new topic again, with nothing written in it.
struct MoveClips : Command {
    int into = *rc::gen::inRange(0, 3);  // a new topic, #general, #patch-notes
    MoveClips() = default;
    explicit MoveClips(int i) : into(i) {}
    int target() const { return into == 1 ? general : patchNotes; }
    void run(const Model&, Sut& s) const override {
        MessageEdited move;
        move.messageId = messageId(clips, 0);
        move.movedIds = {messageId(clips, 0), messageId(clips, 1)};
        move.fromStreamId = networkStream;
        move.fromTopic = s.clipsTopic;
        move.toStreamId = networkStream;
        const QString next = QStringLiteral("clips-") + QString::number(++s.moves);
        move.toTopic = into == 0 ? next : s.narrowOf(target()).channel()->topic;
        move.propagateMode = QStringLiteral("change_all");
        {
            AppState::Hold hold(s.state());
            s.state().apply(move);
        }
        s.clipsTopic = next;
        if (into > 0) merge(s, target());
        checkAll(s);
    }
    // Both are kept: the drafts joined, an edit or a reply moved where there
    // is none, else the moved edit's text joined to the draft; uploads,
    // sends, failures and mentions go along.
    static void merge(Sut& s, int to) {
        Writing& from = s.writing[clips];
        Writing& there = s.writing[to];
        const auto join = [&](const QString& text) {
            if (text.isEmpty()) return;
            there.draft = there.draft.isEmpty() ? text : there.draft + u'\n' + text;
        };
        join(from.draft);
        if (from.edit) {
            if (there.edit) {
                join(from.edit->second);
            } else {
                there.edit = from.edit;
            }
        }
        if (from.reply && !there.reply) there.reply = from.reply;
        from = Writing();
        s.mentions[to] += s.mentions[clips];
        s.mentions[clips].clear();
        s.uploadFailed[to] = s.uploadFailed[to] || s.uploadFailed[clips];
        s.uploadFailed[clips] = false;
        for (Run& r : s.runs) {
            if (r.conv == clips) r.conv = to;
        }
        for (OnItsWay& way : s.onItsWay) {
            if (way.conv == clips) way.conv = to;
        }
        s.sendFailed[to] = s.sendFailed[to] || s.sendFailed[clips];
        s.sendFailed[clips] = false;
        if (s.composing && s.composing->first == clips) s.composing.reset();
    }
    void show(std::ostream& os) const override {
        static const char* const targets[] = {"a new topic", "#general", "#patch-notes"};
        os << "#clips moved into " << targets[into] << " elsewhere";
    }
};

struct DeleteElsewhere : Command {
    int conv = *rc::gen::inRange(0, convCount);
    int which = *rc::gen::inRange(0, 2);
    DeleteElsewhere() = default;
    DeleteElsewhere(int c, int w) : conv(c), which(w) {}
    void run(const Model&, Sut& s) const override {
        const qint64 id = messageId(conv, which);
        {
            AppState::Hold hold(s.state());
            s.state().apply(MessagesDeleted{{id}});
        }
        s.deleted.insert(id);
        for (Writing& w : s.writing) {
            // The edit's text joins the draft.
            if (w.edit && w.edit->first == id) {
                w.draft = joined(w.draft, w.edit->second);
                w.edit.reset();
            }
            if (w.reply == id) w.reply.reset();
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "message " << which << " of " << convNames[conv] << " deleted elsewhere";
    }
};

// Files dropped on the window: they go to the open conversation, also under
// a page, when a composer of it is there, unless an edit is under way there.
// The server treats them (and later uploads) so.
struct Drop : Command {
    int count = *rc::gen::inRange(1, 3);
    int answer = *rc::gen::inRange(0, 3);
    Drop() = default;
    Drop(int n, Answer a) : count(n), answer(int(a)) {}
    void run(const Model&, Sut& s) const override {
        QStringList names;
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(++s.fileCount);
            QFile file(s.files->filePath(name));
            RC_ASSERT(file.open(QIODevice::WriteOnly));
            file.write(name.toUtf8());
            names << name;
            paths << file.fileName();
        }
        s.desk->answer = Answer(answer);
        std::optional<int> to;
        if (const std::optional<Narrow> open = s.state().narrow) {
            for (Composer* c : s.w->app->findChildren<Composer*>()) {
                if (c->narrow() == *open) to = s.convShown(c);
            }
        }
        Q_EMIT s.w->desktop->dropped(paths);
        if (to) {
            const int conv = *to;
            if (!s.writing[conv].edit) {
                s.uploadFailed[conv] = false;
                Run run{conv, names, 0};
                if (!s.goOn(run)) s.runs.append(run);
            }
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << count << (count == 1 ? " file" : " files") << " dropped, uploads "
           << answerNames[answer];
    }
};

// The server answers the oldest upload it holds, or refuses it.
struct AnswerUpload : Command {
    bool refuse = *rc::gen::arbitrary<bool>();
    AnswerUpload() = default;
    explicit AnswerUpload(bool r) : refuse(r) {}
    void run(const Model&, Sut& s) const override {
        if (s.heldFiles.isEmpty()) return;
        const QString file = s.heldFiles.takeFirst();
        const auto kept = s.desk->held.find(file);
        RC_ASSERT(kept != s.desk->held.end());
        const ExchangePtr ex = kept->second;
        s.desk->held.erase(kept);
        const qsizetype at = s.runHolding(file);
        RC_ASSERT(at >= 0);
        Run& run = s.runs[at];
        if (refuse) {
            ex->respond(ChatServerDouble::error(400, refusedUpload));
            s.uploadFailed[run.conv] = true;
            s.failedNow.append({run.conv, WritingFailure::upload});
            s.runs.removeAt(at);
        } else {
            ex->respond(HttpAnswer::json(QJsonObject{
                {"result", "success"}, {"msg", ""}, {"uri", "/user_uploads/2/" + file}}));
            Writing& w = s.writing[run.conv];
            w.draft = AppState::withLink(w.draft, linkOf(file));
            ++run.next;
            if (s.goOn(run)) s.runs.removeAt(at);
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "the server " << (refuse ? "refuses" : "answers") << " the upload it holds";
    }
};

// "Mention" on a person's card: kept for the open conversation until its
// composer is on screen.
struct Mention : Command {
    int person = *rc::gen::inRange(0, 2);
    Mention() = default;
    explicit Mention(int p) : person(p) {}
    void run(const Model&, Sut& s) const override {
        const std::optional<Narrow> open = s.state().narrow;
        s.state().mention(person == 0 ? mira : brisko);
        if (open) {
            const std::optional<int> conv = s.convOf(*open);
            RC_ASSERT(conv.has_value());
            s.mentions[*conv] +=
                person == 0 ? QStringLiteral("@**Mira Chen** ") : QStringLiteral("@**Brisko** ");
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "mention " << (person == 0 ? "Mira" : "Brisko");
    }
};

// Joins a voice room or a direct call with Mira, and shows it.
struct JoinCall : Command {
    bool direct = *rc::gen::arbitrary<bool>();
    JoinCall() = default;
    explicit JoinCall(bool d) : direct(d) {}
    void run(const Model&, Sut& s) const override {
        AppState& state = s.state();
        state.call = std::make_shared<VoiceCall>();
        state.call->connecting = false;
        if (direct) {
            state.call->room = QStringLiteral("call-0000abcd");
            state.callGroup = QList<qint64>{mira};
        } else {
            state.call->room = QStringLiteral("zendrel-gaming-network-lounge");
            state.callGroup.reset();
        }
        s.w->notify();
        openCallScreen(context(s));
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "join " << (direct ? "a direct call with Mira" : "the voice room");
    }
};

struct LeaveCall : Command {
    void run(const Model&, Sut& s) const override {
        AppState& state = s.state();
        if (!state.call) return;
        state.call.reset();
        state.callGroup.reset();
        state.callPanelHome.reset();
        s.w->notify();
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "leave the call"; }
};

struct Resize : Command {
    void apply(Model& m) const override { m.wide = !m.wide; }
    void run(const Model& m, Sut& s) const override {
        s.w->resize(m.wide ? 500 : 1100);
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "resize across the layouts"; }
};

// ---- Pages of conversations -------------------------------------------------------------
// The ways a conversation's page is opened over other pages (a call's chat,
// a card from Pinned, Mod View's "Message", answering a ring, a notification),
// the pages about a conversation (Members, Pinned, the call) when the window
// turns wide, and moves made elsewhere under open pages. After every step: a
// conversation has one page at most in a stack, and the wide layout shows no
// page of the narrow one about a conversation.

// A page about a conversation, as the narrow layout stacks them.
bool aboutAConversation(const QWidget* page) {
    return qobject_cast<const ChatScreen*>(page) || qobject_cast<const MembersScreen*>(page) ||
           qobject_cast<const PinsScreen*>(page) || qobject_cast<const VoiceCallScreen*>(page);
}

void checkPages(Sut& s) {
    for (PageNavigator* nav : {s.w->root(), s.w->mainNav()}) {
        if (!nav) continue;
        QSet<QString> paged;
        for (int i = 1; i < nav->depth(); ++i) {
            auto* page = qobject_cast<ChatScreen*>(nav->pageAt(i));
            if (!page) continue;
            const QString key = page->narrow().key();
            if (paged.contains(key)) RC_FAIL("two pages of " + key.toStdString());
            paged.insert(key);
        }
    }
    if (!s.wide()) return;
    PageNavigator* root = s.w->root();
    for (int i = 1; i < root->depth(); ++i) {
        if (aboutAConversation(root->pageAt(i)))
            RC_FAIL("the wide layout under the narrow one's " +
                    root->pageAt(i)->objectName().toStdString());
    }
}

qint64 personOf(int person) {
    return person == 0 ? mira : brisko;
}
const char* nameOf(int person) {
    return person == 0 ? "Mira" : "Brisko";
}

// Clicks the control with that key on screen, when there is one.
bool clickShown(Sut& s, const QString& key, QWidget* within = nullptr) {
    QWidget* target = nullptr;
    for (QWidget* w : (within ? within : s.w->app.get())->findChildren<QWidget*>(key)) {
        if (w->isVisible()) target = w;
    }
    if (!target) return false;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    s.w->drain();
    return true;
}

// The conversation page on top of the narrow layout, when one is.
ChatScreen* chatOnTop(Sut& s) {
    return s.wide() ? nullptr : qobject_cast<ChatScreen*>(s.w->root()->currentPage());
}

// The narrow layout's Members or Pinned over the conversation page on top.
struct OpenAboutPage : Command {
    bool pins = *rc::gen::arbitrary<bool>();
    OpenAboutPage() = default;
    explicit OpenAboutPage(bool p) : pins(p) {}
    void run(const Model&, Sut& s) const override {
        if (ChatScreen* page = chatOnTop(s))
            clickShown(s, pins ? QStringLiteral("open-pins") : QStringLiteral("open-members"),
                       page);
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "open " << (pins ? "Pinned" : "Members"); }
};

// Pinned over the conversation page on top, a person's card from it (as a
// pinned message's avatar opens it), and its "Send message".
struct MessageFromPinned : Command {
    int person = *rc::gen::inRange(0, 2);
    MessageFromPinned() = default;
    explicit MessageFromPinned(int p) : person(p) {}
    void run(const Model&, Sut& s) const override {
        if (ChatScreen* page = chatOnTop(s)) {
            clickShown(s, QStringLiteral("open-pins"), page);
            auto* pins = qobject_cast<PinsScreen*>(s.w->root()->currentPage());
            RC_ASSERT(pins != nullptr);
            showProfile(pins, s.state(), personOf(person));
            s.w->drain();
            RC_ASSERT(clickShown(s, QStringLiteral("profile-message")));
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "Pinned, " << nameOf(person) << "'s card: Send message";
    }
};

// A direct call with one person, its page, and there "The call's chat".
struct CallsChat : Command {
    int person = *rc::gen::inRange(0, 2);
    CallsChat() = default;
    explicit CallsChat(int p) : person(p) {}
    void run(const Model&, Sut& s) const override {
        AppState& state = s.state();
        state.call = std::make_shared<VoiceCall>();
        state.call->connecting = false;
        state.call->room = QStringLiteral("call-0000abcd");
        state.callGroup = QList<qint64>{personOf(person)};
        s.w->notify();
        openCallScreen(context(s));
        s.w->drain();
        if (!s.wide()) RC_ASSERT(clickShown(s, QStringLiteral("call-chat")));
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "a direct call with " << nameOf(person) << ": the call's chat";
    }
};

// Mod View of a person, over what is shown, and its "Message".
struct ModViewMessage : Command {
    int person = *rc::gen::inRange(0, 2);
    ModViewMessage() = default;
    explicit ModViewMessage(int p) : person(p) {}
    void run(const Model&, Sut& s) const override {
        openPage(context(s), new ModViewScreen(s.state(), personOf(person)));
        s.w->drain();
        // Under a page left from the narrow layout it cannot be reached.
        clickShown(s, QStringLiteral("mv-message"));
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "Mod View of " << nameOf(person) << ": Message";
    }
};

// A person rings (any call left first), and the member answers.
struct AnswerRing : Command {
    int person = *rc::gen::inRange(0, 2);
    AnswerRing() = default;
    explicit AnswerRing(int p) : person(p) {}
    void run(const Model&, Sut& s) const override {
        AppState& state = s.state();
        state.call.reset();
        state.callGroup.reset();
        state.callPanelHome.reset();
        s.w->notify();
        // The call page went: what is under it is on screen again.
        checkAll(s);
        const Joining joining(*s.w);
        IncomingCall ring;
        ring.room = QStringLiteral("call-ring");
        ring.fromId = personOf(person);
        ring.fromName = QLatin1String(nameOf(person));
        ring.members = {personOf(person)};
        state.ringing = ring;
        s.w->notify();
        // The wide layout's card lies under a page left from the narrow one.
        if (!clickShown(s, QStringLiteral("ring-answer"))) {
            state.declineCall(false);
            checkAll(s);
            return;
        }
        // Answered once the call is shown: on its page, or in the wide
        // layout's panel over the conversation.
        const QString group = DmNarrow({personOf(person)}).key();
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                if (!state.call || state.ringing || !state.callGroup) return false;
                return s.wide() ? state.callPanelHome == group
                                : s.w->root()->currentName() == QLatin1String("call");
            },
            s.w->f.clock));
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << nameOf(person) << " rings: answer"; }
};

// A page over what is shown with a field half filled in (a problem report,
// a status).
struct HalfWrittenPage : Command {
    void run(const Model&, Sut& s) const override {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("half-written"));
        auto* field = new QLineEdit(page);
        field->setText(QStringLiteral("back at 9"));
        openPage(context(s), page);
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "a page half written"; }
};

// #clips moved elsewhere while pages are open: no page goes, and what is
// written in them stays. Only a page of #clips merged into a conversation
// with a page of its own in the same stack makes way: a conversation has one
// page, the topmost, and what was written there is its conversation's.
struct MoveUnderPages : Command {
    // Where to: drawn as the move runs, unless a written row gives it.
    std::optional<int> into;
    MoveUnderPages() = default;
    explicit MoveUnderPages(int i) : into(i) {}
    void run(const Model& m, Sut& s) const override {
        struct Open {
            QPointer<QWidget> page;
            PageNavigator* nav;
            std::optional<int> conv;  // of a conversation page
        };
        QList<Open> pages;
        for (PageNavigator* nav : {s.w->root(), s.w->mainNav()}) {
            for (int i = 1; nav && i < nav->depth(); ++i) {
                auto* chat = qobject_cast<ChatScreen*>(nav->pageAt(i));
                pages.append(
                    {nav->pageAt(i), nav, chat ? s.convOf(chat->narrow()) : std::optional<int>()});
            }
        }
        const int to = into ? *into : *rc::gen::inRange(0, 3);
        const MoveClips move(to);
        move.run(m, s);
        const auto shownOn = [&s](PageNavigator* nav, int conv) {
            for (int i = 1; i < nav->depth(); ++i) {
                auto* chat = qobject_cast<ChatScreen*>(nav->pageAt(i));
                if (chat && chat->narrow() == s.narrowOf(conv)) return true;
            }
            return false;
        };
        for (const Open& open : pages) {
            if (!open.page) {
                const bool merged = open.conv == clips && to > 0;
                const std::optional<int> now = merged ? move.target() : open.conv;
                if (now && shownOn(open.nav, *now)) continue;
                RC_FAIL("a page went with the move");
            }
            PageNavigator* main = s.w->mainNav();
            RC_ASSERT(s.w->root()->holds(open.page) || (main && main->holds(open.page)));
            if (open.page->objectName() == QLatin1String("half-written"))
                RC_ASSERT(open.page->findChild<QLineEdit*>()->text() ==
                          QStringLiteral("back at 9"));
        }
    }
    void show(std::ostream& os) const override {
        static const char* const targets[] = {"", " into a new topic", " into #general",
                                              " into #patch-notes"};
        os << "#clips moved elsewhere" << targets[into ? *into + 1 : 0] << " under the pages";
    }
};

// ---- What lands while the member writes -------------------------------------------------
// Sends and saves the server refuses, an input method composing while an
// upload, a send, a merge, a mention or a deletion lands, the bar's and the
// upload line's cancel buttons, the upload button, and the window hidden
// while something lands.

// The server answers sends and saves as refusals from now on, or again as
// successes.
void refuseSends(Sut& s, bool refuse) {
    s.refusing = refuse;
    HomeWorld& w = *s.w;
    w.f.chat.on("POST", QStringLiteral("/messages"),
                refuse ? ChatServerDouble::error(400, refusedSend)
                       : ChatServerDouble::success({{"id", 5000}}));
    for (int c = 0; c < convCount; ++c) {
        for (int m = 0; m < 2; ++m) {
            w.f.chat.on(
                "PATCH", QStringLiteral("/messages/%1").arg(messageId(c, m)),
                refuse ? ChatServerDouble::error(400, refusedSend) : ChatServerDouble::success());
        }
    }
}

// Send or Save, refused at once (while the server holds sends, it answers later).
struct RefusedSend : Command {
    void run(const Model& m, Sut& s) const override {
        if (s.holdingSends) return;
        refuseSends(s, true);
        Send(false).run(m, s);
        refuseSends(s, false);
    }
    void show(std::ostream& os) const override { os << "send, refused"; }
};

// The server refuses the sends and saves it held.
struct RefuseSends : Command {
    void run(const Model& m, Sut& s) const override {
        if (!s.holdingSends) return;
        refuseSends(s, true);
        AnswerSends().run(m, s);
        refuseSends(s, false);
    }
    void show(std::ostream& os) const override { os << "the server refuses the sends"; }
};

// What may land while the member composes or the window is hidden.
enum Landing {
    linkLands,
    uploadRefused,
    sendsLand,
    sendsRefused,
    merged,
    mentioned,
    editDeleted,
    fileDropped,
    nothingLands,
    landings
};
const char* const landingNames[] = {
    "the held upload's link lands",  "the held upload is refused", "the held sends land",
    "the held sends are refused",    "#clips is merged into it",   "a mention is asked for",
    "the edited message is deleted", "a file is dropped",          "nothing lands"};

void land(const Model& m, Sut& s, int landing, int conv) {
    switch (landing) {
        case linkLands:
            AnswerUpload(false).run(m, s);
            break;
        case uploadRefused:
            AnswerUpload(true).run(m, s);
            break;
        case sendsLand:
            AnswerSends().run(m, s);
            break;
        case sendsRefused:
            RefuseSends().run(m, s);
            break;
        case merged:
            if (conv == general || conv == patchNotes) MoveClips(conv == general ? 1 : 2).run(m, s);
            break;
        case mentioned:
            Mention(0).run(m, s);
            break;
        case editDeleted:
            if (const auto& edit = s.writing[conv].edit)
                DeleteElsewhere(conv, int(edit->first - messageId(conv, 0))).run(m, s);
            break;
        case fileDropped:
            Drop(1, Answer::now).run(m, s);
            break;
        default:
            break;
    }
}

// An input method composes in the composer on screen ("ni" as its preedit),
// something lands, and it commits "你" (or the composition is cancelled).
// Meanwhile the field keeps its text and the state what landed; once it
// ends both hold both, the composed text after what landed.
struct Compose : Command {
    int landing = *rc::gen::inRange(0, int(landings));
    bool commit = *rc::gen::weightedElement<bool>({{3, true}, {1, false}});
    Compose() = default;
    Compose(int l, bool c) : landing(l), commit(c) {}
    void run(const Model& m, Sut& s) const override {
        const QPointer<Composer> c = s.w->shownComposer();
        if (!c) return;
        const int conv = s.convShown(c);
        // A move of the conversation composed in gives it another composer.
        if (conv == clips && landing == merged) return;
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        QApplication::sendEvent(c->field(), &preedit);
        s.composing = std::pair{conv, c->field()->text()};
        land(m, s, landing, conv);
        RC_ASSERT(c);
        RC_ASSERT(c->field()->composing());
        const QString text = commit ? QStringLiteral("你") : QString();
        QInputMethodEvent done;
        done.setCommitString(text);
        QApplication::sendEvent(c->field(), &done);
        s.composing.reset();
        s.writing[conv].shown() += text;
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "compose; " << landingNames[landing] << "; " << (commit ? "commit" : "cancel");
    }
};

// The window hidden (in the tray) while something lands, then shown again.
struct HiddenWhileLanding : Command {
    int landing = *rc::gen::inRange(0, int(landings));
    HiddenWhileLanding() = default;
    explicit HiddenWhileLanding(int l) : landing(l) {}
    void run(const Model& m, Sut& s) const override {
        // A composition ends as the window goes; it does not start hidden.
        Composer* c = s.w->shownComposer();
        const std::optional<int> conv = c ? std::optional(s.convShown(c)) : std::nullopt;
        s.w->app->hide();
        s.w->drain();
        if (landing != fileDropped && landing != editDeleted) land(m, s, landing, conv.value_or(0));
        s.w->app->show();
        s.w->drain();
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "the window hidden while " << landingNames[landing] << ", shown again";
    }
};

// The event queue expired and a new one was registered, as the follow loop
// does, then something lands: work of the old connection is void and the
// message caches start afresh. Sends, saves and uploads on their way belong
// to the account and go on; nothing written is touched.
struct Renew : Command {
    // What may be on its way as the connection renews.
    int landing = *rc::gen::element(int(linkLands), int(uploadRefused), int(sendsLand),
                                    int(sendsRefused), int(nothingLands));
    Renew() = default;
    explicit Renew(int l) : landing(l) {}
    void run(const Model& m, Sut& s) const override {
        Composer* c = s.w->shownComposer();
        const std::optional<int> conv = c ? std::optional(s.convShown(c)) : std::nullopt;
        AppState& state = s.state();
        ++state.generation;
        state.messages.clear();
        state.loading.clear();
        state.hasOlder.clear();
        s.w->notify();
        if (state.narrow) {
            auto reload = state.load(*state.narrow);
            await(reload, s.w->f.clock);
        }
        s.w->drain();
        land(m, s, landing, conv.value_or(0));
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "the event queue renewed; " << landingNames[landing];
    }
};

// The bar's cancel button: the edit, else the reply, ends.
struct CancelBar : Command {
    void run(const Model&, Sut& s) const override {
        Composer* c = s.w->shownComposer();
        if (!c) return;
        const int conv = s.convShown(c);
        auto* cancel = c->findChild<QWidget*>(QStringLiteral("cancel-bar"));
        if (!cancel || !cancel->isVisible()) return;
        QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
        s.w->drain();
        Writing& w = s.writing[conv];
        if (w.edit) {
            w.edit.reset();
        } else {
            w.reply.reset();
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "cancel the edit or the reply"; }
};

// The upload line's cancel button: the conversation's runs stop; the links
// already added stay, and nothing is said.
struct CancelUploads : Command {
    void run(const Model&, Sut& s) const override {
        Composer* c = s.w->shownComposer();
        if (!c) return;
        const int conv = s.convShown(c);
        auto* stop = c->findChild<QWidget*>(QStringLiteral("upload-cancel"));
        if (!stop || !stop->isVisible()) return;
        QTest::mouseClick(stop, Qt::LeftButton, {}, stop->rect().center());
        for (qsizetype i = s.runs.size() - 1; i >= 0; --i) {
            const Run& run = s.runs[i];
            if (run.conv != conv) continue;
            const QString file = run.files[run.next];
            s.heldFiles.removeAll(file);
            s.desk->held.erase(file);
            s.runs.removeAt(i);
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "cancel the uploads"; }
};

// The files the upload button's dialog answers with.
QCoro::Task<QList<FileToSend>> chosenFiles(QList<FileToSend> files) {
    co_return files;
}

// The upload button of the composer on screen: one file chosen in its dialog
// (the dialog itself is the platform's), the server treating it (and later
// uploads) so.
struct UploadButton : Command {
    int answer = *rc::gen::inRange(0, 3);
    UploadButton() = default;
    explicit UploadButton(Answer a) : answer(int(a)) {}
    void run(const Model&, Sut& s) const override {
        Composer* c = s.w->shownComposer();
        if (!c) return;
        const int conv = s.convShown(c);
        auto* attach = c->findChild<QWidget*>(QStringLiteral("attach"));
        if (!attach->isVisible() || !attach->isEnabled()) return;
        const QString name = QStringLiteral("f%1.txt").arg(++s.fileCount);
        QFile file(s.files->filePath(name));
        RC_ASSERT(file.open(QIODevice::WriteOnly));
        file.write(name.toUtf8());
        file.close();
        s.desk->answer = Answer(answer);
        const QList<FileToSend> files{FileToSend{name, {}, file.fileName()}};
        std::function<QCoro::Task<QList<FileToSend>>()> produce = [files] {
            return chosenFiles(files);
        };
        c->_upload(produce);
        s.uploadFailed[conv] = false;
        Run run{conv, {name}, 0};
        if (!s.goOn(run)) s.runs.append(run);
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "the upload button, a file, uploads " << answerNames[answer];
    }
};

// ---- Failures where the member isn't, answers lost, compositions in pieces ---------------
// A send, a save or an upload that fails while no composer the window shows
// is its conversation's is told as a notice naming the conversation; a send
// whose answer is lost while its message comes back through the event queue
// landed; an input method's commits reach the draft one by one, and a
// composition whose end never came ends at the next key that types.

// The conversation of the composer the window shows (also from the tray):
// the one that takes a failure of its conversation itself.
std::optional<int> windowsComposer(Sut& s) {
    for (Composer* c : s.w->app->findChildren<Composer*>()) {
        if (!c->isVisibleTo(s.w->app.get()) || !PageNavigator::isCurrent(c)) continue;
        if (!s.state().narrow || *s.state().narrow != c->narrow()) continue;
        return s.convOf(c->narrow());
    }
    return std::nullopt;
}

// How a notice of that failure there begins.
QString noticeOf(const Sut& s, int conv, WritingFailure what) {
    const Narrow n = s.narrowOf(conv);
    const QString title = n.isChannel()      ? u'#' + n.channel()->topic
                          : conv == withMira ? QStringLiteral("Mira Chen")
                                             : QStringLiteral("Brisko");
    switch (what) {
        case WritingFailure::send:
            return QStringLiteral("Not sent to ") + title + QStringLiteral(": ");
        case WritingFailure::save:
        case WritingFailure::saveEnded:
        case WritingFailure::saveOfDeleted:
            return QStringLiteral("Your edit in ") + title + QStringLiteral(" wasn't saved");
        case WritingFailure::upload:
            break;
    }
    return QStringLiteral("Upload to ") + title + QStringLiteral(" failed");
}

// How it ends: what is true of the text by then.
QString noticeEnd(WritingFailure what) {
    switch (what) {
        case WritingFailure::send:
            return QStringLiteral(" Your text is back in its draft.");
        case WritingFailure::save:
            return QStringLiteral(" It is still open there.");
        case WritingFailure::saveEnded:
            return QStringLiteral(": ") + refusedSend;
        case WritingFailure::saveOfDeleted:
            return QStringLiteral(" Its message was deleted; your text is in the draft there.");
        case WritingFailure::upload:
            break;
    }
    return QStringLiteral(": ") + refusedUpload;
}

void checkNotices(Sut& s) {
    const std::optional<int> shown = windowsComposer(s);
    QStringList told = std::exchange(*s.told, {});
    for (const auto& [conv, what] : std::exchange(s.failedNow, {})) {
        // The composer on screen for it shows it (checked below).
        if (shown == conv) continue;
        const QString start = noticeOf(s, conv, what);
        const QString end = noticeEnd(what);
        const auto it = std::find_if(told.begin(), told.end(), [&](const QString& t) {
            return t.startsWith(start) && t.endsWith(end);
        });
        if (it == told.end()) RC_FAIL("nobody was told: " + start.toStdString());
        told.erase(it);
    }
    // Nothing else is told.
    if (!told.isEmpty()) RC_FAIL("told: " + told.first().toStdString());
}

// The server takes the sends it holds and tells their messages back through
// the event queue (to this client's queue with their local ids), then the
// sends' answers are lost on the way; the saves it held are answered.
struct ArriveWhileHeld : Command {
    void run(const Model&, Sut& s) const override {
        if (!s.holdingSends) return;
        HomeWorld& w = *s.w;
        const QList<HttpRecord> posted = w.f.chat.requestsTo("POST", QStringLiteral("/messages"));
        const int held = w.f.chat.http().held("POST", QStringLiteral("/api/v1/messages"));
        RC_ASSERT(held <= posted.size());
        for (qsizetype i = posted.size() - held; i < posted.size(); ++i) {
            const QJsonObject event = w.f.chat.echoSent(posted[i], 7000 + ++s.echoes);
            const std::optional<ZendrelEvent> typed = eventFrom(event);
            RC_ASSERT(typed.has_value());
            AppState::Hold hold(s.state());
            s.state().apply(*typed);
        }
        w.drain();
        // Each send is over once its message is there, answered or not.
        for (const OnItsWay& way : std::as_const(s.onItsWay)) {
            const bool saving =
                std::any_of(s.onItsWay.cbegin(), s.onItsWay.cend(),
                            [&](const OnItsWay& o) { return o.conv == way.conv && o.edited; });
            if (!way.edited && !saving) RC_ASSERT(!s.state().sendingIn(s.narrowOf(way.conv)));
        }
        w.f.chat.http().drop("POST", QStringLiteral("/api/v1/messages"));
        for (const QString& route : sendRoutes())
            w.f.chat.http().release(route.section(u' ', 0, 0).toLatin1(), route.section(u' ', 1));
        s.holdingSends = false;
        RC_ASSERT(waitFor(
            [&] {
                for (int c = 0; c < convCount; ++c) {
                    if (s.state().sendingIn(s.narrowOf(c))) return false;
                }
                return true;
            },
            w.f.clock));
        for (const OnItsWay& way : std::as_const(s.onItsWay)) s.land(way);
        s.onItsWay.clear();
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "the held sends arrive through the event queue; their answers are lost";
    }
};

// The oldest refused send whose conversation kept its name is found held by
// the server after all: its message comes back through the event queue. Its
// text leaves the draft again where it still stands first, the target it
// quoted is answered, and unless another refused send of the conversation
// stands, its failure goes wherever it shows: waiting, on a composer's line,
// in a notice.
struct ArriveAfterRefusal : Command {
    void run(const Model&, Sut& s) const override {
        const auto found =
            std::find_if(s.refused.cbegin(), s.refused.cend(), [&](const OnItsWay& r) {
                // Nothing moved meanwhile: where its text and failure are is plain.
                return r.moves == s.moves && s.narrowOf(r.conv).key() == r.key;
            });
        if (found == s.refused.cend()) return;
        const OnItsWay way = *found;
        s.refused.erase(found);
        HomeWorld& w = *s.w;
        const QList<HttpRecord> posted = w.f.chat.requestsTo("POST", QStringLiteral("/messages"));
        RC_ASSERT(way.post < posted.size());
        const std::optional<ZendrelEvent> typed =
            eventFrom(w.f.chat.echoSent(posted[way.post], 7000 + ++s.echoes));
        RC_ASSERT(typed.has_value());
        {
            AppState::Hold hold(s.state());
            s.state().apply(*typed);
        }
        w.drain();
        Writing& writing = s.writing[way.conv];
        if (way.taken) {
            if (writing.draft == way.text) {
                writing.draft.clear();
            } else if (writing.draft.startsWith(way.text + u'\n')) {
                writing.draft = writing.draft.mid(way.text.size() + 1);
            }
        }
        if (way.quoted && writing.reply == way.quoted) writing.reply.reset();
        const bool stands = std::any_of(s.refused.cbegin(), s.refused.cend(),
                                        [&](const OnItsWay& r) { return r.conv == way.conv; });
        if (!stands) {
            s.sendFailed[way.conv] = false;
            for (Composer* c : w.app->findChildren<Composer*>()) {
                if (s.convOf(c->narrow()) == way.conv) RC_ASSERT(c->error() != refusedSend);
            }
            const QString notice = noticeOf(s, way.conv, WritingFailure::send);
            for (const QString& text : w.app->findChild<ToastHost*>()->texts())
                RC_ASSERT(!text.startsWith(notice));
        }
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "a refused send's message arrives after all";
    }
};

// The message whose save the server holds is deleted elsewhere: its edit
// ends, the text joining the draft.
struct DeleteSaving : Command {
    void run(const Model& m, Sut& s) const override {
        for (const OnItsWay& way : std::as_const(s.onItsWay)) {
            if (!way.edited || s.deleted.count(*way.edited)) continue;
            DeleteElsewhere(way.conv, int(*way.edited - messageId(way.conv, 0))).run(m, s);
            return;
        }
    }
    void show(std::ostream& os) const override {
        os << "the message whose save is on its way deleted elsewhere";
    }
};

// An input method commits in pieces in the composer on screen, each commit
// with the next preedit ("한" then "글", as Korean does syllable by
// syllable); between them the member opens another conversation or crosses
// the width and back, which may take the composer away with its preedit.
struct ComposeInPieces : Command {
    int between = *rc::gen::inRange(0, 4);  // nothing, the list, a notification, a crossing
    int other = *rc::gen::inRange(0, convCount);
    ComposeInPieces() = default;
    ComposeInPieces(int b, int o) : between(b), other(o) {}
    void run(const Model&, Sut& s) const override {
        const QPointer<Composer> c = s.w->shownComposer();
        if (!c) return;
        const int conv = s.convShown(c);
        const auto piece = [&](const QString& commit, const QString& preedit) {
            QInputMethodEvent e(preedit, {});
            e.setCommitString(commit);
            QApplication::sendEvent(c->field(), &e);
            s.w->drain();
        };
        piece({}, QStringLiteral("ㅎ"));
        piece(QStringLiteral("한"), QStringLiteral("ㄱ"));
        s.writing[conv].shown() += QStringLiteral("한");
        // Committed: the state holds it already, the field composes on.
        s.composing = std::pair{conv, c->field()->text()};
        RC_ASSERT(s.state().draftOf(s.narrowOf(conv)) == s.writing[conv].shown());
        if (between == 1) {
            HomeScreen::openChat(s.w->home()->panel(), s.narrowOf(other));
        } else if (between == 2) {
            Q_EMIT s.state().openAsked(s.narrowOf(other));
        } else if (between == 3) {
            const bool wide = s.wide();
            s.w->resize(wide ? 500 : 1100);
            s.w->resize(wide ? 1100 : 500);
        }
        s.w->drain();
        if (c && c == s.w->shownComposer()) {
            piece(QStringLiteral("글"), {});
            s.writing[conv].shown() += QStringLiteral("글");
        } else if (c) {
            // Out of sight, the input method gives its composition up.
            piece({}, {});
        }
        s.composing.reset();
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        static const char* const ways[] = {"nothing", "open %s from the list",
                                           "open %s from a notification",
                                           "cross the width and back"};
        std::string way = ways[between];
        if (const auto at = way.find("%s"); at != std::string::npos)
            way.replace(at, 2, convNames[other]);
        os << "commit \"한\" with the next preedit; " << way << "; commit \"글\"";
    }
};

// An input method shows a preedit, and the text control puts it away at a
// click beside it without the composition's end reaching the field; then
// the member types on at the end.
struct StaleComposition : Command {
    void run(const Model&, Sut& s) const override {
        Composer* c = s.w->shownComposer();
        if (!c) return;
        const int conv = s.convShown(c);
        c->field()->moveCursor(QTextCursor::End);
        QTest::keyClicks(c->field(), QStringLiteral("g"));
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        QApplication::sendEvent(c->field(), &preedit);
        // A click before the preedit: the text control puts it away itself.
        QTest::mouseClick(c->field()->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
        c->field()->moveCursor(QTextCursor::End);
        QTest::keyClicks(c->field(), QStringLiteral("g"));
        s.writing[conv].shown() += QStringLiteral("gg");
        RC_ASSERT(!c->field()->composing());
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "\"g\", a preedit put away unended, then \"g\" typed";
    }
};

// Every step a run draws from, in one place; one listed twice comes twice as often.
template <typename... S>
struct StepList {
    static auto generator() { return rc::state::gen::execOneOfWithArgs<S...>(); }
};
using Steps =
    StepList<OpenFromList, OpenFromNotification, MessageFromCard, Back, Back, SelectPlace, Type,
             Type, Type, Send, Send, AnswerSends, AnswerSends, StartEdit, Reply, MoveClips,
             DeleteElsewhere, Drop, AnswerUpload, Mention, JoinCall, LeaveCall, Resize,
             // Pages of conversations.
             OpenAboutPage, MessageFromPinned, CallsChat, ModViewMessage, AnswerRing,
             HalfWrittenPage, MoveUnderPages,
             // What lands while the member writes.
             RefusedSend, RefuseSends, Compose, Compose, HiddenWhileLanding, CancelBar,
             CancelUploads, UploadButton, Renew, Renew,
             // Failures where the member isn't, answers lost, compositions in pieces.
             ArriveWhileHeld, ComposeInPieces, StaleComposition,
             // Refused sends found delivered, saves of deleted messages.
             ArriveAfterRefusal, DeleteSaving>;

// The home screen at that width with the desktop layer above it, its server
// answering sends, edits and the source of every message of the runs, and
// uploads as the run's steps tell it.
Sut worldOf(int width) {
    Sut sut;
    sut.w = std::make_unique<HomeWorld>(width, 720, true, true);
    HomeWorld& w = *sut.w;
    auto* notices = w.app->findChild<WritingNotices*>();
    if (!notices) RC_FAIL("no notices of failed writing");
    QObject::connect(notices, &WritingNotices::told,
                     [told = sut.told](const QString& text) { told->append(text); });
    // The member the server tells sent messages back as.
    w.f.chat.setMe(ada, QStringLiteral("Ada Lovelace"), QStringLiteral("ada@zendrel.test"));
    w.f.chat.on("POST", QStringLiteral("/messages"), ChatServerDouble::success({{"id", 5000}}));
    for (int c = 0; c < convCount; ++c) {
        for (int m = 0; m < 2; ++m) {
            const qint64 id = messageId(c, m);
            const QString path = QStringLiteral("/messages/%1").arg(id);
            w.f.chat.on("PATCH", path, ChatServerDouble::success());
            w.f.chat.on("GET", path, ChatServerDouble::success({{"raw_content", rawOf(id)}}));
        }
    }
    const std::shared_ptr<UploadDesk> desk = sut.desk;
    w.f.chat.http().handle(
        "POST", QStringLiteral("/api/v1/user_uploads"), [desk](const ExchangePtr& ex) {
            ++desk->received;
            QString file;
            for (const FormPart& part : ex->request().multipart().value_or(QList<FormPart>()))
                if (part.name == QLatin1String("file")) file = part.fileName;
            if (desk->answer == Answer::held) {
                desk->held[file] = ex;
            } else if (desk->answer == Answer::refused) {
                ex->respond(ChatServerDouble::error(400, refusedUpload));
            } else {
                ex->respond(HttpAnswer::json(QJsonObject{
                    {"result", "success"}, {"msg", ""}, {"uri", "/user_uploads/2/" + file}}));
            }
        });
    return sut;
}

using Found = FoundSequence<Command>;

std::vector<Found> foundBefore() {
    // A card over the conversation shown, or over Members; Mira's card.
    const int overItself = 0, overMembers = 1, toMira = 0;
    return {
        {"an edit stays in the wide layout's conversation when another opens",
         1100,
         {step<StartEdit>(0), step<MessageFromCard>(overMembers, toMira)}},
        {"an edit stays in its conversation under a direct one opened from a card",
         500,
         {step<OpenFromNotification>(general), step<StartEdit>(0),
          step<MessageFromCard>(overItself, toMira), step<OpenFromNotification>(general)}},
        {"another conversation's edit is never taken as a draft",
         500,
         {step<MessageFromCard>(overItself, toMira), step<StartEdit>(0),
          step<OpenFromList>(general), step<Resize>(), step<MessageFromCard>(overMembers, toMira)}},
        {"a notification for the conversation on top keeps it open",
         500,
         {step<OpenFromNotification>(general), step<OpenFromNotification>(general)}},
        {"the page on top follows its conversation's move",
         500,
         {step<OpenFromList>(clips), step<MoveClips>(0)}},
        {"what is typed follows its conversation's move",
         500,
         {step<OpenFromList>(clips), step<Type>(0), step<MoveClips>(0)}},
        {"an edit outlives the voice room shown in the chat area",
         1100,
         {step<StartEdit>(0), step<JoinCall>(false)}},
        {"an edit outlives the direct-message home with nothing to show",
         1100,
         {step<StartEdit>(0), step<SelectPlace>(true)}},
        {"a conversation under the call page stays open under a card's conversation",
         500,
         {step<OpenFromList>(general), step<JoinCall>(false),
          step<MessageFromCard>(overItself, toMira), step<Back>()}},
        {"a conversation under Members stays open under a card's conversation",
         500,
         {step<MessageFromCard>(overItself, toMira), step<MessageFromCard>(overMembers, toMira),
          step<Back>()}},
        {"a mention waits for its conversation's composer on screen, not one shown in passing",
         500,
         {step<MessageFromCard>(overItself, toMira), step<JoinCall>(false), step<Mention>(0),
          step<OpenFromNotification>(general)}},
        {"a mention waits under the call page while a ring is answered",
         500,
         {step<MessageFromCard>(overItself, toMira), step<JoinCall>(false), step<Mention>(0),
          step<AnswerRing>(0)}},
        {"a mention waits under the call page while the caller rings again",
         500,
         {step<AnswerRing>(0), step<Mention>(0), step<AnswerRing>(0)}},
        {"an upload goes on when the wide layout opens another conversation",
         1100,
         {step<Drop>(1, Answer::held), step<OpenFromList>(general)}},
        {"a send held while its conversation moves under the pages leaves the draft",
         500,
         {step<OpenFromNotification>(clips), step<Type>(0), step<Send>(true),
          step<MoveUnderPages>(0), step<AnswerSends>()}},
        {"a topic merged into one with an edit of its own keeps the moved edit's text",
         500,
         {step<OpenFromList>(general), step<StartEdit>(0), step<OpenFromNotification>(clips),
          step<StartEdit>(0), step<MoveClips>(1)}},
        {"a file dropped on a page over a composer goes to its conversation underneath",
         500,
         {step<MessageFromCard>(overItself, toMira), step<HalfWrittenPage>(),
          step<Drop>(1, Answer::now)}},
        {"an edit begun again while its save is on its way stays open",
         1100,
         {step<StartEdit>(0), step<Type>(0), step<Send>(true), step<StartEdit>(0),
          step<AnswerSends>()}},
    };
}

// ---- What lands while the member writes: sequences found before ----------------------------

std::vector<Found> foundWhileWriting() {
    return {
        {"an upload's link lands while an input method composes",
         1100,
         {step<UploadButton>(Answer::held), step<Compose>(linkLands, true)}},
        {"a file dropped on a page over the conversation goes to it",
         500,
         {step<Resize>(), step<HalfWrittenPage>(), step<Drop>(1, Answer::now)}},
        {"a send refused while the window is hidden shows when it is back",
         500,
         {step<OpenFromList>(general), step<Drop>(1, Answer::now), step<Send>(true),
          step<HiddenWhileLanding>(sendsRefused)}},
        {"what is typed while a send goes keeps the sent text's start",
         500,
         {step<OpenFromList>(general), step<Type>(0), step<Send>(true), step<Type>(4),
          step<AnswerSends>()}},
        {"a mention asked for again while the first is sent stays",
         1100,
         {step<Mention>(0), step<Send>(true), step<Mention>(0), step<AnswerSends>()}},
        {"an upload's link lands after the event queue renewed",
         500,
         {step<CallsChat>(0), step<Drop>(1, Answer::held), step<Renew>(linkLands)}},
        {"the edited message deleted while an input method composes",
         500,
         {step<OpenFromNotification>(general), step<StartEdit>(0),
          step<Compose>(editDeleted, true)}},
        // Failures where the member isn't, answers lost, compositions in pieces.
        {"a send refused while the window is hidden over the voice room is told",
         1100,
         {step<StaleComposition>(), step<Send>(true), step<JoinCall>(false),
          step<HiddenWhileLanding>(sendsRefused)}},
        {"a send whose answer is lost while its message arrives is delivered",
         500,
         {step<Resize>(), step<Mention>(0), step<Send>(true), step<ArriveWhileHeld>()}},
        {"a commit that comes with the next preedit reaches the draft",
         500,
         {step<OpenFromNotification>(general), step<ComposeInPieces>(0, general)}},
        {"the pieces committed stay when the wide layout opens another conversation mid-way",
         1100,
         {step<Type>(0), step<ComposeInPieces>(1, withMira)}},
        {"a preedit put away unended ends at the next key that types",
         500,
         {step<OpenFromNotification>(general), step<StaleComposition>()}},
        // Failures taken by the composer the hidden window shows, taken back
        // when the message is found delivered, told as they are true.
        {"a send refused in the tray is taken by its conversation's composer opened since",
         500,
         {step<Resize>(), step<ModViewMessage>(0), step<Type>(0), step<Send>(true),
          step<MessageFromCard>(1, 0), step<HiddenWhileLanding>(sendsRefused)}},
        {"an upload refused in the tray is taken by the composer the window shows",
         500,
         {step<Resize>(), step<UploadButton>(Answer::held),
          step<HiddenWhileLanding>(uploadRefused)}},
        {"a refused reply found delivered takes its line and its target back",
         500,
         {step<OpenFromList>(general), step<Reply>(0), step<Type>(0), step<Send>(true),
          step<RefuseSends>(), step<ArriveAfterRefusal>()}},
        {"a refused send found delivered takes its notice back",
         1100,
         {step<Type>(0), step<Send>(true), step<OpenFromNotification>(withMira),
          step<RefuseSends>(), step<ArriveAfterRefusal>()}},
        {"an edit whose message was deleted while it was saved is told so",
         500,
         {step<OpenFromList>(general), step<StartEdit>(0), step<Type>(0), step<Send>(true),
          step<OpenFromNotification>(withMira), step<DeleteSaving>(), step<RefuseSends>()}},
        {"an edit ended by the member while it was saved is not told open",
         500,
         {step<OpenFromList>(general), step<StartEdit>(0), step<Type>(0), step<Send>(true),
          step<CancelBar>(), step<OpenFromNotification>(withMira), step<RefuseSends>()}},
    };
}

// ---- Pages of conversations: sequences found before ----------------------------------------

std::vector<Found> foundOverPages() {
    const int overItself = 0, toMira = 0;
    return {
        {"a call answered in the wide layout, then Mod View's Message to the caller",
         1100,
         {step<AnswerRing>(toMira), step<ModViewMessage>(toMira), step<JoinCall>(true)}},
        {"a call's chat opened over the caller's conversation comes back to its page",
         500,
         {step<MessageFromCard>(overItself, toMira), step<CallsChat>(toMira)}},
        {"Members opened in the narrow layout, then the window widened",
         500,
         {step<OpenFromList>(general), step<OpenAboutPage>(false), step<Resize>()}},
        {"a half-written page over a conversation of the wide layout that someone moves",
         500,
         {step<Resize>(), step<OpenFromNotification>(clips), step<HalfWrittenPage>(),
          step<MoveUnderPages>(0)}},
        {"two conversations from notifications, the top one merged into the other",
         500,
         {step<OpenFromNotification>(general), step<OpenFromNotification>(clips),
          step<MoveUnderPages>(1)}},
    };
}

}  // namespace

class TestConversationWriting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        useHomeTheme();
        useModelRuns(6, 20, 86);
    }

    void whatIsWrittenStaysWithItsConversation() {
        const bool passed = rc::check("what is written stays with its conversation", [] {
            // The window's width: the narrow layout or the wide one.
            const int width = *rc::gen::element(500, 1100);
            Sut sut = worldOf(width);
            Model model;
            model.wide = sut.wide();
            rc::state::check(model, sut, Steps::generator());
        });
        QVERIFY(passed);
    }

    void pageSequencesFoundBefore_data() { addFoundRows(foundOverPages()); }
    void pageSequencesFoundBefore() {
        QFETCH(int, row);
        if (const auto failed = failureOf<Model>(foundOverPages()[size_t(row)], worldOf))
            QFAIL(failed->c_str());
    }

    void sequencesFoundWhileWriting_data() { addFoundRows(foundWhileWriting()); }
    void sequencesFoundWhileWriting() {
        QFETCH(int, row);
        if (const auto failed = failureOf<Model>(foundWhileWriting()[size_t(row)], worldOf))
            QFAIL(failed->c_str());
    }

    // A notice of a send refused in one conversation shows while the narrow
    // composer of another is on screen: above the composer, so its Send is
    // pressed as ever (the notice stays); its Open takes its own press; both
    // of its lines are laid out whole.
    void aNoticeKeepsClearOfTheComposerAndTakesOnlyItsOwnPresses() {
        Sut sut = worldOf(500);
        HomeWorld& w = *sut.w;
        HomeScreen::openChat(w.home()->panel(), networkChannel(QStringLiteral("general")));
        w.drain();
        Composer* general = w.shownComposer();
        QVERIFY(general);
        QTest::keyClicks(general->field(), QStringLiteral("hi"));
        w.f.chat.http().hold("POST", QStringLiteral("/api/v1/messages"));
        auto* send = general->findChild<QWidget*>(QStringLiteral("send"));
        QTest::mouseClick(send, Qt::LeftButton, {}, send->rect().center());
        QVERIFY(waitFor(
            [&] { return w.f.chat.http().held("POST", QStringLiteral("/api/v1/messages")) == 1; },
            w.f.clock));
        Q_EMIT w.state().openAsked(DmNarrow({mira}));
        w.drain();
        Composer* dm = w.shownComposer();
        QVERIFY(dm && dm->narrow() == Narrow(DmNarrow({mira})));
        QTest::keyClicks(dm->field(), QStringLiteral("yo"));
        refuseSends(sut, true);
        w.f.chat.http().release("POST", QStringLiteral("/api/v1/messages"));
        QVERIFY(waitFor([&] { return !general->sending(); }, w.f.clock));
        w.drain();
        refuseSends(sut, false);
        auto* toasts = w.app->findChild<ToastHost*>();
        QVERIFY(toasts->currentText().startsWith(QStringLiteral("Not sent to #general: ")));
        QVERIFY(toasts->isVisible());
        QVERIFY(w.save(QStringLiteral("writing_notice_narrow")));

        // Its lines whole: the text's height at the bar's width fits its label.
        auto* line = toasts->findChild<QLabel*>(QStringLiteral("toast"));
        QVERIFY(line->heightForWidth(line->width()) <= line->height());
        QVERIFY(line->height() > QFontMetrics(line->font()).height() * 2);
        // Above the composer, which it covers no part of.
        const QRect composer(dm->mapTo(toasts->parentWidget(), QPoint()), dm->size());
        QCOMPARE(toasts->geometry().bottom(), composer.top() - 1);

        // A press on the DM's Send sends.
        QWidget* window = w.app->window();
        auto* dmSend = dm->findChild<QWidget*>(QStringLiteral("send"));
        const QPoint onSend = dmSend->mapTo(window, dmSend->rect().center());
        QWidget* hit = window->childAt(onSend);
        QVERIFY(hit == dmSend || dmSend->isAncestorOf(hit));
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onSend);
        QVERIFY(waitFor([&] { return !dm->sending(); }, w.f.clock));
        w.drain();
        const QList<HttpRecord> posted = w.f.chat.requestsTo("POST", QStringLiteral("/messages"));
        QCOMPARE(posted.size(), 2);
        QCOMPARE(keyOfPost(posted[1]), DmNarrow({mira}).key());
        QVERIFY(toasts->currentText().startsWith(QStringLiteral("Not sent to #general: ")));

        // Its Open takes its own press: the refused conversation opens.
        QPushButton* open = toasts->actionButton();
        QVERIFY(open && open->isVisible());
        const QPoint onOpen = open->mapTo(window, open->rect().center());
        QCOMPARE(window->childAt(onOpen), open);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onOpen);
        w.drain();
        QCOMPARE(w.state().narrow,
                 std::optional<Narrow>(networkChannel(QStringLiteral("general"))));
        QCOMPARE(w.shownComposer()->error(), std::optional<QString>(refusedSend));
        QVERIFY(toasts->currentText().isEmpty());
    }

    void sequencesFoundBefore_data() { addFoundRows(foundBefore()); }
    void sequencesFoundBefore() {
        QFETCH(int, row);
        if (const auto failed = failureOf<Model>(foundBefore()[size_t(row)], worldOf))
            QFAIL(failed->c_str());
    }
};

}  // namespace test_conversation_writing_model

ZENDREL_TEST_MAIN(test_conversation_writing_model::TestConversationWriting)
#include "test_conversation_writing_model.moc"
