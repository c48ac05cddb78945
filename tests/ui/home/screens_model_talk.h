#pragma once
// The screens model's push-to-talk steps: the member joins the lounge with
// push-to-talk on (Space, or the first side button), opens what holds the
// focus or lies under the pointer (a message's action sheet, a voice room's
// menu, the call's device menu, Settings closed again), and talks: the host
// says the key is down, the program gets the key (its press, an auto-repeat
// and its release on whatever has the focus) or the button (pressed and
// released over whatever is on top), and the host says it is up. A talk
// changes nothing but the microphone: no request, no page or sheet gone, no
// setting, no call left, nothing toggled; a focused text field types it.
//
// Included by the model after its world, its steps and checkAll.

#include "desktop/desktop_state.h"
#include "ui/call_world.h"
#include "ui/chat/message_tile.h"
#include "ui/voice/voice_rooms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QWindow>

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <map>
#include <ostream>
#include <vector>

namespace test_screens_model {
namespace {

using namespace zendrel;
using namespace zendrel::test;

const QString& loungeRoom() {
    static const QString room = QStringLiteral("zendrel-gaming-network-lounge");
    return room;
}

constexpr int kSpace = 0x20;
constexpr int kSideButton = 5;

// The key the host's watcher is armed with now: the one that talks.
int talkArmed(Sut& s) {
    return s.w->desktop ? s.w->desktop->lastPttKeySent() : 0;
}

// The requests that change something (not reads, not the call's heartbeat).
QStringList changingRequests(Sut& s) {
    QStringList out;
    for (HttpDouble* http : {static_cast<HttpDouble*>(&s.w->f.chat.http()),
                             static_cast<HttpDouble*>(&s.w->f.account)}) {
        for (const HttpRecord& r : http->requests()) {
            // A text field with the focus types the key, and says so.
            // The call's own plumbing (its token, its heartbeat), the
            // service session's renewal and the read marks of a conversation
            // an earlier step opened are no change.
            if (r.method == "GET" || r.path.endsWith(QLatin1String("/heartbeat")) ||
                (r.path.endsWith(QLatin1String("/messages/flags")) &&
                 r.form().queryItemValue(QStringLiteral("flag")) == QLatin1String("read")) ||
                r.path.endsWith(QLatin1String("/livekit/token")) ||
                r.path.endsWith(QLatin1String("/auth/zulip-call/login")) ||
                r.path.endsWith(QLatin1String("/typing")))
                continue;
            out << QString::fromLatin1(r.method) + u' ' + r.path;
        }
    }
    return out;
}

// All but the microphone: what a talk must leave as it was.
struct Standing {
    QStringList requests;
    std::vector<QWidget*> pages;
    QWidget* overlay = nullptr;
    const void* call = nullptr;
    QString room;
    bool pushToTalk = false;
    int key = 0;
    std::map<QString, bool> checked;
    QWidget* focus = nullptr;
    QString focusText;

    bool operator==(const Standing&) const = default;
};

QString textOf(QWidget* w) {
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return plain->toPlainText();
    return QString();
}

Standing standing(Sut& s) {
    Standing out;
    out.requests = changingRequests(s);
    for (PageNavigator* nav : {s.w->root(), s.w->mainNav()}) {
        if (!nav) continue;
        for (int i = 0; i < nav->depth(); ++i) out.pages.push_back(nav->pageAt(i));
    }
    out.overlay = s.w->topOverlay();
    out.call = s.state().call.get();
    out.room = s.state().call ? s.state().call->room : QString();
    out.pushToTalk = s.w->desktop->pushToTalk;
    out.key = s.w->desktop->pttKey.vk();
    for (QAbstractButton* b : s.w->app->findChildren<QAbstractButton*>()) {
        if (b->isCheckable() && b->isVisible() && !b->objectName().isEmpty())
            out.checked[b->objectName()] = b->isChecked();
    }
    out.focus = QApplication::focusWidget();
    out.focusText = textOf(out.focus);
    return out;
}

std::string describe(const Standing& a, const Standing& b) {
    std::string out;
    if (a.requests != b.requests)
        out += "requests were sent: " + b.requests.mid(a.requests.size()).join(", ").toStdString() +
               "; ";
    if (a.pages != b.pages) out += "the pages changed; ";
    if (a.overlay != b.overlay) out += "the sheet or menu closed; ";
    if (a.call != b.call || a.room != b.room) out += "the call changed; ";
    if (a.pushToTalk != b.pushToTalk || a.key != b.key) out += "a setting changed; ";
    if (a.checked != b.checked) out += "something toggled; ";
    if (a.focus != b.focus) out += "the focus moved; ";
    if (a.focusText != b.focusText) out += "the focused field's text changed; ";
    return out;
}

// Joins the lounge (unless in a call) with push-to-talk on the key.
struct JoinTalking : Command {
    bool side = *rc::gen::arbitrary<bool>();
    JoinTalking() = default;
    explicit JoinTalking(bool sd) : side(sd) {}
    void run(const Model&, Sut& s) const override {
        DesktopState& d = *s.w->desktop;
        const int key = side ? kSideButton : kSpace;
        d.pttKey = side ? PttKey(kSideButton, QStringLiteral("Mouse button 4")) : defaultPttKey();
        if (!d.pushToTalk) {
            await(d.setPushToTalk(true), s.w->f.clock);
        } else {
            d._sync();
        }
        if (!s.state().call) {
            const std::optional<QString> error =
                await(s.state().joinVoice(loungeRoom()), s.w->f.clock);
            RC_ASSERT(!error);
        }
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return talkArmed(s) == key && s.state().call && !s.state().call->connecting;
            },
            s.w->f.clock));
        checkAll(s);
    }
    void show(std::ostream& os) const override {
        os << "the lounge joined with push-to-talk on " << (side ? "mouse button 4" : "Space");
    }
};

// A message's action sheet, its 👍 focused.
struct MessageSheet : Command {
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        MessageTile* tile = nullptr;
        for (MessageTile* t : s.w->app->findChildren<MessageTile*>()) {
            if (t->isVisible() && t->objectName().startsWith(QLatin1String("msg-")) &&
                PageNavigator::isCurrent(t))
                tile = t;
        }
        if (!tile) return;
        // A right click on it, as a member opens it.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, tile->rect().center(),
                               tile->mapToGlobal(tile->rect().center()));
        QApplication::sendEvent(tile, &menu);
        s.w->drain();
        RC_ASSERT(dialogOf(s) != nullptr);
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "a message's action sheet opened"; }
};

// The other server's lounge's menu, "Join Voice" focused.
struct RoomMenu : Command {
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        const QString slug = QStringLiteral("brisko-industries");
        for (const VoiceRoom& room : s.state().voiceRooms) {
            if (room.serverSlug != slug) continue;
            showVoiceRoomMenu(s.w->home(), s.state(), AdminFixture::server(slug), room);
            break;
        }
        s.w->drain();
        RC_ASSERT(dialogOf(s) != nullptr);
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "a voice room's menu opened"; }
};

// The call's speaker menu, "Automatic" focused, when the call's controls show it.
struct DeviceMenu : Command {
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s) || !s.state().call) return;
        QWidget* button = s.w->shown(QStringLiteral("call-audiooutput-devices"));
        if (!button || !PageNavigator::isCurrent(button)) return;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        RC_ASSERT(waitFor(
            [&] {
                s.w->drain();
                return dialogOf(s) != nullptr;
            },
            s.w->f.clock));
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "the call's speaker menu opened"; }
};

// Settings from the user panel, closed again.
struct SettingsClosed : Command {
    void run(const Model&, Sut& s) const override {
        if (dialogOf(s)) return;
        QWidget* entry = s.w->shown(QStringLiteral("user-panel-settings"));
        if (!entry || !PageNavigator::isCurrent(entry)) return;
        // The gear stacks Settings over the member's pages (conversations on
        // top may make way); checkAll sees that none of the member's goes.
        s.w->click(QStringLiteral("user-panel-settings"));
        const QPointer<QWidget> opened = s.pages()->currentPage();
        QWidget* close = s.w->shown(QStringLiteral("settings-close"));
        if (close) {
            QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        } else {
            s.pages()->pop();
        }
        s.w->drain();
        RC_ASSERT(!opened || s.pages()->currentPage() != opened.data());
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "Settings opened and closed"; }
};

// What the side button lands on: the deepest widget at the middle of the
// sheet or menu on top, else of the top page, else of the window.
QWidget* onTop(Sut& s) {
    QWidget* top = s.w->topOverlay();
    if (!top) {
        PageNavigator* nav = s.pages();
        top = nav && nav->depth() > 1 ? nav->currentPage() : s.w->app.get();
    }
    const QPoint middle = top->mapTo(s.w->app.get(), top->rect().center());
    QWidget* at = s.w->app->childAt(middle);
    return at ? at : s.w->app.get();
}

// A talk: the host's word, the key or button as the program gets it, the
// host's word again. Changes nothing but the microphone.
struct Talk : Command {
    void run(const Model&, Sut& s) const override {
        const int key = talkArmed(s);
        if (key == 0) return;
        const Standing before = standing(s);
        DesktopState& d = *s.w->desktop;
        await(d._onNews(QStringLiteral("ptt"), true), s.w->f.clock);
        int typed = 0;
        if (key == kSideButton) {
            // Through the window, as the system hands the program a press.
            QWidget* at = onTop(s);
            QWindow* window = s.w->app->windowHandle();
            const QPoint middle = at->mapTo(s.w->app.get(), at->rect().center());
            QTest::mousePress(window, Qt::BackButton, {}, middle);
            QTest::mouseRelease(window, Qt::BackButton, {}, middle);
        } else {
            QWidget* focus = QApplication::focusWidget();
            if (!focus) focus = s.w->app.get();
            const QPointer<QWidget> to(focus);
            QTest::keyPress(focus, Qt::Key_Space);
            if (to) {
                QKeyEvent again(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier,
                                QStringLiteral(" "), true);
                QApplication::sendEvent(to, &again);
            }
            if (to) QTest::keyRelease(to, Qt::Key_Space);
            // A focused text field types it: the press and the repeat.
            if (to && to == before.focus &&
                (qobject_cast<QLineEdit*>(to) || qobject_cast<QPlainTextEdit*>(to)) &&
                !to->property("readOnly").toBool())
                typed = 2;
        }
        await(d._onNews(QStringLiteral("ptt"), false), s.w->f.clock);
        s.w->drain();
        Standing expected = before;
        if (typed > 0) {
            expected.focusText += QString(typed, u' ');
            for (Typed& t : s.typed) {
                if (t.holder && !t.field.isEmpty() &&
                    t.holder->findChild<QWidget*>(t.field) == before.focus)
                    t.text += QString(typed, u' ');
            }
        }
        const Standing after = standing(s);
        if (!(after == expected)) RC_FAIL("a talk changed " + describe(expected, after));
        checkAll(s);
    }
    void show(std::ostream& os) const override { os << "a talk (key or button down and up)"; }
};

// Sequences the talk property shrank to with the filter's key or button part
// taken out, and the doors the issue named, as rows.
std::vector<FoundSequence<Command>> foundTalking() {
    const bool space = false, side = true, problems = false;
    return {
        {"Space on what took the focus when the window narrowed",
         500,
         {step<JoinTalking>(space), step<Cross>(), step<Talk>()}},
        {"Space on what took the focus when the window widened",
         1100,
         {step<Cross>(), step<JoinTalking>(space), step<Cross>(), step<Talk>()}},
        {"the side button over Settings' Problems with a report typed",
         1100,
         {step<SettingsPane>(problems), step<JoinTalking>(side), step<Talk>()}},
        {"the side button over the narrow home", 500, {step<JoinTalking>(side), step<Talk>()}},
        {"Space with a message's sheet open",
         1100,
         {step<JoinTalking>(space), step<MessageSheet>(), step<Talk>()}},
        {"Space with a voice room's menu open",
         1100,
         {step<JoinTalking>(space), step<RoomMenu>(), step<Talk>()}},
        {"Space with the call's speaker menu open",
         1100,
         {step<JoinTalking>(space), step<DeviceMenu>(), step<Talk>()}},
        {"Space after Settings closed",
         1100,
         {step<JoinTalking>(space), step<SettingsClosed>(), step<Talk>()}},
        {"the side button over a problem report's page",
         1100,
         {step<JoinTalking>(side), step<WritePage>(problems), step<Talk>()}},
        {"the gear over Settings' Problems with a report typed, its Settings closed",
         1100,
         {step<SettingsPane>(problems), step<SettingsClosed>()}},
        {"a talk while Play together's Message renews the session and marks its reads",
         500,
         {step<SettingsPane>(true), step<ModConsoleOpens>(true, false), step<JoinTalking>(space),
          step<SettingsClosed>(), step<LfgMessage>(), step<Talk>(), step<ToTrayAndBack>()}},
        {"Space typed into the game asked for, then Ask",
         1100,
         {step<AskDialog>(), step<JoinTalking>(space), step<Talk>(), step<PressAsk>()}},
        {"the gear over a notification's conversation, Settings closed",
         1100,
         {step<AddPeople>(), step<Cross>(), step<Notification>(general), step<Cross>(),
          step<SettingsClosed>()}},
        {"Space in a problem report's page types it",
         500,
         {step<JoinTalking>(space), step<WritePage>(problems), step<Talk>()}},
    };
}

}  // namespace
}  // namespace test_screens_model
