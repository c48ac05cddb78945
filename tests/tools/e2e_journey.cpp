// The program's start as main.cpp runs it, with the real client library, and a
// journey through its window as a member walks it (E2E_JOURNEY names which).
// What the window shows is checked on the way: every message tile in view holds
// its parts (none outside its tile, no tile on another, none shorter than its
// parts laid out afresh). One JSON object a line on standard output: "step"
// after each step, "typed" and "edited" with what went to the local network
// (the test reads it back there), "fault" with what was wrong, "stuck" with the
// step that never finished, and "exit".
//   wide    sign in, open "general", scroll it to its oldest message and back,
//           make the window narrow and wide again
//   narrow  sign in in a narrow window, open "general" and scroll it; open a
//           direct conversation on top of Members and of Pinned, come back and
//           send; start an edit, open a conversation on top, come back, save it;
//           type a draft, open a direct conversation from a card, send and edit
//           there, come back: the draft is in the field, not the edit
//   call    join the Lounge, mute, be moved to Workbench by a moderator (the
//           test acts as one), still muted; unmute, deafen, push-to-talk on in
//           Settings, undeafen with no key held: still closed; the key held
//           opens it, released closes it; held again, deafen while holding,
//           the key let go, undeafen: still closed. Waits for "go" on
//           standard input where the test checks the sound server (the test
//           holds and lets go of the key; with ZENDREL_PROBE set, the driver
//           sees when the call took it); then push-to-talk on Space over a
//           message's sheet and the speaker menu, and on the side button
//           over a page with a report typed (e2e_journey_talk.h)
#include "e2e_report.h"
#include "media/leak_check.h"
#include "shell/host_entry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QDynamicPropertyChangeEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <unistd.h>

using namespace zendrel;

namespace {

// A shown control with that key, in the window or in a window above it.
template <typename T = QWidget>
T* shown(const QString& key) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (top->objectName() == key)
            if (auto* t = qobject_cast<T*>(top)) return t;
        for (T* w : top->findChildren<T*>(key)) {
            if (w->isVisible()) return w;
        }
    }
    return nullptr;
}

// The shown control whose key starts with prefix.
QWidget* shownStarting(QWidget* root, const QString& prefix) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->objectName().startsWith(prefix) && w->isVisible()) return w;
    }
    return nullptr;
}

void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Clicks the shown control with that key; false while there is none.
bool clickShown(const QString& key) {
    QWidget* w = shown(key);
    if (w) click(w);
    return w != nullptr;
}

// The message list of the conversation shown.
QWidget* messageList() {
    return shown(QStringLiteral("messages"));
}

// The tiles in view, oldest first.
QList<QWidget*> tilesInView(QWidget* list) {
    QWidget* viewport = list->findChild<QWidget*>(QStringLiteral("messages-viewport"));
    QList<QWidget*> tiles;
    for (QObject* o : viewport->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->isVisible() && w->objectName().startsWith(QLatin1String("msg-")) &&
            w->geometry().intersects(viewport->rect()))
            tiles.append(w);
    }
    std::sort(tiles.begin(), tiles.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return tiles;
}

// The keys of the tiles in view, newest last.
QStringList tileKeys(QWidget* list) {
    QStringList keys;
    for (QWidget* t : tilesInView(list)) keys.append(t->objectName());
    return keys;
}

// Opens the actions of the newest message in view; false while there is none.
bool openNewestActions() {
    QWidget* list = messageList();
    const QStringList keys = list ? tileKeys(list) : QStringList();
    QWidget* tile = keys.isEmpty() ? nullptr : shown(keys.last());
    if (!tile) return false;
    QContextMenuEvent menu(QContextMenuEvent::Mouse, tile->rect().center(),
                           tile->mapToGlobal(tile->rect().center()));
    QApplication::sendEvent(tile, &menu);
    return true;
}

// Empty when every tile in view holds what it shows; else what is wrong.
QString tilesWhole(QWidget* list) {
    const QList<QWidget*> tiles = tilesInView(list);
    if (tiles.isEmpty()) return QStringLiteral("no tile in view");
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        QWidget* tile = tiles[i];
        const QString key = tile->objectName();
        if (i > 0 && tile->y() < tiles[i - 1]->geometry().bottom() + 1)
            return key + QStringLiteral(" lies on ") + tiles[i - 1]->objectName();
        // Laid out afresh: every size its parts keep is forgotten first.
        for (QWidget* part : tile->findChildren<QWidget*>()) part->updateGeometry();
        for (QLayout* l : tile->findChildren<QLayout*>()) l->invalidate();
        if (QLayout* l = tile->layout()) {
            l->invalidate();
            const int need = l->totalHeightForWidth(tile->width());
            if (tile->height() < need)
                return QStringLiteral("%1 is %2 high at %3 wide; its parts need %4")
                    .arg(key)
                    .arg(tile->height())
                    .arg(tile->width())
                    .arg(need);
        }
        for (QWidget* part : tile->findChildren<QWidget*>()) {
            // Chips left over from a message with more reactions wait far out of the row.
            if (!part->isVisibleTo(tile) || part->mapTo(tile, QPoint(0, 0)).x() < -100000) continue;
            const QRect r(part->mapTo(tile, QPoint(0, 0)), part->size());
            if (!tile->rect().contains(r)) {
                const QString name = part->objectName().isEmpty()
                                         ? QString::fromLatin1(part->metaObject()->className())
                                         : part->objectName();
                return QStringLiteral("%1: %2 at %3,%4 (%5x%6) is outside its %7x%8 tile")
                    .arg(key, name)
                    .arg(r.x())
                    .arg(r.y())
                    .arg(r.width())
                    .arg(r.height())
                    .arg(tile->width())
                    .arg(tile->height());
            }
        }
    }
    return {};
}

// A step is polled until it answers true; it may report a fault instead.
struct Step {
    QString name;
    std::function<bool()> run;
};

class Journey {
public:
    explicit Journey(MainWindow* window) : _window(window) {}

    void add(const QString& name, std::function<bool()> run) {
        _steps.push_back({name, std::move(run)});
    }
    // A check that may take a moment to hold (a picture arriving, a tile placed
    // again): it fails only when it still does not after a few seconds.
    void settle(const QString& name, std::function<QString()> check) {
        add(name, [this, check, ticks = 0, first = true]() mutable {
            // Two turns first, so what the last step caused is under way.
            if (++ticks < 3) return false;
            const QString why = check();
            if (why.isEmpty()) return true;
            if (first) {
                first = false;
                _firstWhy = why;
            }
            if (ticks > 80) fault(why);
            return false;
        });
    }
    void fault(const QString& why) {
        report({{"event", "fault"}, {"step", _steps[_at].name}, {"what", why}});
        _failed = true;
        finish();
    }
    void start() {
        QObject::connect(&_tick, &QTimer::timeout, _window, [this] { tick(); });
        _tick.start(50);
    }
    bool finished() const { return _at >= _steps.size(); }
    bool failed() const { return _failed; }
    QString stuckAt() const { return _at < _steps.size() ? _steps[_at].name : QString(); }

private:
    MainWindow* _window;
    std::vector<Step> _steps;
    size_t _at = 0;
    QTimer _tick;
    bool _failed = false;
    QString _firstWhy;

    void tick() {
        if (_at >= _steps.size()) return;
        if (!_steps[_at].run()) return;
        if (_failed) return;
        report({{"event", "step"}, {"name", _steps[_at].name}});
        ++_at;
        if (_at >= _steps.size()) finish();
    }
    void finish() {
        _tick.stop();
        _window->close();
    }
};

// Types text into the shown composer and sends it with Enter.
bool typeAndSend(const QString& text) {
    auto* field = shown<QPlainTextEdit>(QStringLiteral("composer"));
    if (!field) return false;
    field->setFocus();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    return true;
}

// A direct conversation's view is shown (its key is its narrow's, "d:…").
bool dmShown() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && shownStarting(top, QStringLiteral("d:"))) return true;
    }
    return false;
}

// The page-back button of the page on top.
bool back() {
    QWidget* button = shown(QStringLiteral("page-back"));
    if (!button) return false;
    click(button);
    return true;
}

// The tooltip of the shown control with that key; empty while there is none.
QString tipOf(const QString& key) {
    QWidget* w = shown(key);
    return w ? w->toolTip() : QString();
}

// The microphone on the voice bar says the member's own mute first.
bool micSays(const char* word) {
    const QString tip = tipOf(QStringLiteral("bar-mic"));
    return tip == QLatin1String(word) ||
           tip.startsWith(QLatin1String(word) + QStringLiteral(" · "));
}

// The microphone on the voice bar is drawn live (the engine said so).
bool micDrawnLive() {
    QWidget* mic = shown(QStringLiteral("bar-mic"));
    return mic && mic->property("color").value<QColor>().rgba() == 0xFFD6E6DD;
}

// The voice bar shows that text (its status, or the call's whole name).
bool barShows(const QString& text) {
    QWidget* bar = shown(QStringLiteral("voice-bar-strip"));
    // Folded away (kept, at no height) without a call.
    if (!bar || bar->property("folded").toBool()) return false;
    for (QLabel* l : bar->findChildren<QLabel*>()) {
        if (l->isVisible() && (l->text() == text || l->property("fullText").toString() == text))
            return true;
    }
    return false;
}

// The moments the client names for the probe (client/data/probe_mark.h), as
// they happen: each is a change of a property of the application.
class ProbeMarks : public QObject {
public:
    QStringList seen;

    // Whether what came after the last mark said so.
    bool after(const QString& mark, const QString& what) const {
        const qsizetype from = seen.lastIndexOf(mark);
        return from >= 0 && seen.indexOf(what, from) > from;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() &&
            event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() ==
                "zendrel-probe-mark") {
            const QByteArray what = watched->property("zendrel-probe-mark").toByteArray();
            if (!what.isEmpty()) seen << QString::fromUtf8(what);
        }
        return false;
    }
};

}  // namespace

#include "e2e_journey_talk.h"

namespace {

// The call's steps, with a word from the test between them.
void callJourney(Journey& j, QStringList& told, ProbeMarks& marks) {
    const auto say = [&j](const QString& name, const QString& what) {
        j.add(name, [what] {
            report({{"event", "call"}, {"what", what}});
            return true;
        });
    };
    const auto waitGo = [&j, &told](const QString& name) {
        j.add(name, [&told] { return told.removeOne(QStringLiteral("go")); });
    };
    j.add(QStringLiteral("call: the network's server"),
          [] { return clickShown(QStringLiteral("rail-zendrel-gaming-network")); });
    j.add(QStringLiteral("call: join the Lounge"),
          [] { return clickShown(QStringLiteral("voice-zendrel-gaming-network-lounge")); });
    j.add(QStringLiteral("call: in the Lounge"), [] {
        return barShows(QStringLiteral("Voice Connected")) && barShows(QStringLiteral("Lounge")) &&
               tipOf(QStringLiteral("bar-mic")) == QLatin1String("Mute");
    });
    say(QStringLiteral("call: open"), QStringLiteral("open"));
    waitGo(QStringLiteral("call: heard open"));
    j.add(QStringLiteral("call: mute"), [] { return clickShown(QStringLiteral("bar-mic")); });
    j.add(QStringLiteral("call: muted"),
          [] { return tipOf(QStringLiteral("bar-mic")) == QLatin1String("Unmute"); });
    say(QStringLiteral("call: say muted"), QStringLiteral("muted"));
    j.add(QStringLiteral("call: moved to Workbench"), [&j] {
        if (!barShows(QStringLiteral("Workbench")) || !barShows(QStringLiteral("Voice Connected")))
            return false;
        if (tipOf(QStringLiteral("bar-mic")) != QLatin1String("Unmute"))
            j.fault(QStringLiteral("moved, the microphone shows open"));
        return true;
    });
    say(QStringLiteral("call: say moved"), QStringLiteral("moved"));
    waitGo(QStringLiteral("call: heard moved"));

    // Unmuted in Workbench, deafened, push-to-talk switched on in Settings
    // during the call, undeafened: with no key held it stays closed.
    j.add(QStringLiteral("ptt: unmute"), [&marks] {
        marks.seen << QStringLiteral("unmute clicked");
        return clickShown(QStringLiteral("bar-mic"));
    });
    j.add(QStringLiteral("ptt: unmuted"),
          [] { return tipOf(QStringLiteral("bar-mic")) == QLatin1String("Mute"); });
    say(QStringLiteral("ptt: say unmuted"), QStringLiteral("unmuted"));
    waitGo(QStringLiteral("ptt: heard unmuted"));
    // Deafened once the call page has said the microphone is open, as a member
    // who talked for a while does (the room hears them by then).
    j.add(QStringLiteral("ptt: deafen"), [&marks] {
        return marks.after(QStringLiteral("unmute clicked"), QStringLiteral("call-mic-on")) &&
               tipOf(QStringLiteral("bar-deafen")) == QLatin1String("Deafen") &&
               clickShown(QStringLiteral("bar-deafen"));
    });
    // Deafened, not muted by the member: the microphone says Mute, drawn quiet.
    j.add(QStringLiteral("ptt: deafened"), [] {
        return tipOf(QStringLiteral("bar-deafen")) == QLatin1String("Undeafen") &&
               micSays("Mute") && !micDrawnLive();
    });
    say(QStringLiteral("ptt: say deafened"), QStringLiteral("deafened"));
    waitGo(QStringLiteral("ptt: heard deafened"));
    j.add(QStringLiteral("ptt: settings"),
          [] { return clickShown(QStringLiteral("user-panel-settings")); });
    j.add(QStringLiteral("ptt: voice page"),
          [] { return clickShown(QStringLiteral("settings-voice")); });
    // Clicked as a member clicks it: the switch must not take the key.
    j.add(QStringLiteral("ptt: switch on"), [] {
        auto* on = shown<QAbstractButton>(QStringLiteral("desk-ptt"));
        if (!on) return false;
        if (!on->isChecked()) click(on);
        return on->isChecked();
    });
    j.add(QStringLiteral("ptt: back to the call"),
          [] { return clickShown(QStringLiteral("voice-bar")); });
    j.add(QStringLiteral("ptt: the call shown"), [] {
        return shown(QStringLiteral("call-panel")) && !shown(QStringLiteral("settings-screen"));
    });
    j.add(QStringLiteral("ptt: undeafen"), [] {
        return tipOf(QStringLiteral("bar-deafen")) == QLatin1String("Undeafen") &&
               clickShown(QStringLiteral("bar-deafen"));
    });
    j.add(QStringLiteral("ptt: undeafened"), [&j] {
        if (tipOf(QStringLiteral("bar-deafen")) != QLatin1String("Deafen")) return false;
        if (!micSays("Mute") || micDrawnLive())
            j.fault(QStringLiteral("undeafened with no key held, the microphone shows open"));
        return true;
    });
    say(QStringLiteral("ptt: say undeafened"), QStringLiteral("undeafened"));
    waitGo(QStringLiteral("ptt: heard undeafened"));
    // The test holds the key, then lets it go.
    j.add(QStringLiteral("ptt: key held"), [] { return micSays("Mute") && micDrawnLive(); });
    say(QStringLiteral("ptt: say talking"), QStringLiteral("talking"));
    j.add(QStringLiteral("ptt: key let go"), [] { return micSays("Mute") && !micDrawnLive(); });
    say(QStringLiteral("ptt: say quiet"), QStringLiteral("quiet"));
    waitGo(QStringLiteral("ptt: heard quiet"));

    // The key held again, Deafen clicked while holding it, the key let go,
    // Undeafen: with no key held it stays closed.
    j.add(QStringLiteral("hold: key held"), [] { return micSays("Mute") && micDrawnLive(); });
    say(QStringLiteral("hold: say holding"), QStringLiteral("holding"));
    waitGo(QStringLiteral("hold: heard holding"));
    j.add(QStringLiteral("hold: deafen"), [&marks] {
        if (!marks.after(QStringLiteral("ptt-down"), QStringLiteral("call-mic-on")) ||
            tipOf(QStringLiteral("bar-deafen")) != QLatin1String("Deafen"))
            return false;
        // The key is down: what the call takes from here on is the release.
        marks.seen.clear();
        return clickShown(QStringLiteral("bar-deafen"));
    });
    j.add(QStringLiteral("hold: deafened"), [] {
        return tipOf(QStringLiteral("bar-deafen")) == QLatin1String("Undeafen") &&
               micSays("Mute") && !micDrawnLive();
    });
    say(QStringLiteral("hold: say deafened"), QStringLiteral("deafened holding"));
    // The test lets the key go; nothing shows it while deafened, so the call's
    // own mark says when it took it.
    j.add(QStringLiteral("hold: key let go"),
          [&marks] { return marks.seen.contains(QStringLiteral("ptt-up")); });
    j.add(QStringLiteral("hold: undeafen"), [] {
        return tipOf(QStringLiteral("bar-deafen")) == QLatin1String("Undeafen") &&
               clickShown(QStringLiteral("bar-deafen"));
    });
    j.add(QStringLiteral("hold: undeafened"), [&j] {
        if (tipOf(QStringLiteral("bar-deafen")) != QLatin1String("Deafen")) return false;
        if (!micSays("Mute") || micDrawnLive())
            j.fault(
                QStringLiteral("undeafened after the key was let go, the microphone shows open"));
        return true;
    });
    say(QStringLiteral("hold: say undeafened"), QStringLiteral("undeafened released"));
    waitGo(QStringLiteral("hold: heard undeafened"));

    // Push-to-talk and the member's own Mute: the key talks only when unmuted.
    j.add(QStringLiteral("own: mute"), [] { return clickShown(QStringLiteral("bar-mic")); });
    j.add(QStringLiteral("own: muted"), [] { return micSays("Unmute"); });
    say(QStringLiteral("own: say muted"), QStringLiteral("muted with push-to-talk"));
    waitGo(QStringLiteral("own: heard muted"));
    j.add(QStringLiteral("own: unmute"), [] { return clickShown(QStringLiteral("bar-mic")); });
    j.add(QStringLiteral("own: unmuted"), [] { return micSays("Mute") && !micDrawnLive(); });
    say(QStringLiteral("own: say unmuted"), QStringLiteral("unmuted with push-to-talk"));
    waitGo(QStringLiteral("own: heard unmuted"));

    // The key held while a moderator moves the member, let go meanwhile.
    say(QStringLiteral("move: say hold"), QStringLiteral("hold for the move"));
    j.add(QStringLiteral("move: in the Lounge"), [] {
        return barShows(QStringLiteral("Lounge")) && barShows(QStringLiteral("Voice Connected"));
    });
    say(QStringLiteral("move: say moved"), QStringLiteral("moved holding"));
    waitGo(QStringLiteral("move: heard moved"));

    // Push-to-talk switched off in Settings leaves the member muted; unmuted,
    // then switched on again with a click, the key is tried with Settings open.
    j.add(QStringLiteral("switch: settings"),
          [] { return clickShown(QStringLiteral("user-panel-settings")); });
    j.add(QStringLiteral("switch: voice page"),
          [] { return clickShown(QStringLiteral("settings-voice")); });
    j.add(QStringLiteral("switch: off"), [] {
        auto* on = shown<QAbstractButton>(QStringLiteral("desk-ptt"));
        if (!on || !on->isChecked()) return false;
        click(on);
        return !on->isChecked();
    });
    j.add(QStringLiteral("switch: muted"), [] { return micSays("Unmute"); });
    say(QStringLiteral("switch: say off"), QStringLiteral("switched off"));
    waitGo(QStringLiteral("switch: heard off"));
    j.add(QStringLiteral("switch: unmute"), [] { return clickShown(QStringLiteral("bar-mic")); });
    j.add(QStringLiteral("switch: open"), [] { return micSays("Mute") && micDrawnLive(); });
    say(QStringLiteral("switch: say open"), QStringLiteral("open mic"));
    waitGo(QStringLiteral("switch: heard open"));
    j.add(QStringLiteral("switch: on"), [] {
        auto* on = shown<QAbstractButton>(QStringLiteral("desk-ptt"));
        if (!on || on->isChecked()) return false;
        click(on);
        return on->isChecked();
    });
    j.add(QStringLiteral("switch: closed"), [] { return micSays("Mute") && !micDrawnLive(); });
    say(QStringLiteral("switch: say on"), QStringLiteral("switched on"));
    waitGo(QStringLiteral("switch: heard tried"));
    j.add(QStringLiteral("switch: still on"), [&j] {
        auto* on = shown<QAbstractButton>(QStringLiteral("desk-ptt"));
        if (!on) return false;
        if (!on->isChecked()) j.fault(QStringLiteral("trying the key switched push-to-talk off"));
        return true;
    });

    // Open mic, server-muted, Mute pressed: the moderator's unmute opens nothing.
    j.add(QStringLiteral("server: push-to-talk off"), [] {
        auto* on = shown<QAbstractButton>(QStringLiteral("desk-ptt"));
        if (!on || !on->isChecked()) return false;
        click(on);
        return !on->isChecked();
    });
    j.add(QStringLiteral("server: left muted"), [] { return micSays("Unmute"); });
    j.add(QStringLiteral("server: unmute"), [] { return clickShown(QStringLiteral("bar-mic")); });
    j.add(QStringLiteral("server: open"), [] { return micSays("Mute") && micDrawnLive(); });
    j.add(QStringLiteral("server: back to the call"),
          [] { return clickShown(QStringLiteral("voice-bar")); });
    j.add(QStringLiteral("server: the call shown"), [] {
        return shown(QStringLiteral("call-panel")) && !shown(QStringLiteral("settings-screen"));
    });
    say(QStringLiteral("server: say open"), QStringLiteral("open for the server mute"));
    // The banner is folded away (kept, at no height) while not server-muted.
    const auto serverMuted = [] {
        QWidget* banner = shown(QStringLiteral("call-server-muted"));
        return banner && !banner->property("folded").toBool();
    };
    j.add(QStringLiteral("server: muted by the moderator"),
          [serverMuted] { return serverMuted() && !micDrawnLive(); });
    j.add(QStringLiteral("server: mute"), [] { return clickShown(QStringLiteral("bar-mic")); });
    j.add(QStringLiteral("server: muted"), [] { return micSays("Unmute"); });
    say(QStringLiteral("server: say muted"), QStringLiteral("muted under the server mute"));
    j.add(QStringLiteral("server: lifted"), [&j, serverMuted] {
        if (serverMuted()) return false;
        if (!micSays("Unmute") || micDrawnLive())
            j.fault(QStringLiteral("the server mute lifted, the microphone shows open"));
        return true;
    });
    say(QStringLiteral("server: say lifted"), QStringLiteral("server mute lifted"));
    waitGo(QStringLiteral("server: heard lifted"));
    talkJourney(j, told);
    j.add(QStringLiteral("call: leave"), [] { return clickShown(QStringLiteral("bar-leave")); });
    j.add(QStringLiteral("call: left"), [] {
        QWidget* bar = shown(QStringLiteral("voice-bar-strip"));
        return !bar || bar->property("folded").toBool();
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString journeyName = qEnvironmentVariable("E2E_JOURNEY");
    const QString email = qEnvironmentVariable("E2E_EMAIL");
    const QString password = qEnvironmentVariable("E2E_PASSWORD");
    HostEntry entry(QStringLiteral(PROBE_DATA), ClientArguments(argc, argv),
                    QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    if (const auto code = entry.start()) {
        report({{"event", "exit"}, {"code", *code}});
        return *code;
    }
    MainWindow* window = entry.mainWindow();
    Journey j(window);
    // What the steps share; they run after this function has set them up.
    QSet<QString> before;
    QString edited;
    QStringList told;
    QByteArray typedIn;
    ProbeMarks marks;

    // ---- Signing in and opening "general" ----
    j.add(QStringLiteral("shown"),
          [&] { return window->isVisible() && window->windowHandle()->isExposed(); });
    j.add(QStringLiteral("sign in"), [&] {
        auto* emailField = shown(QStringLiteral("email"));
        auto* passwordField = shown(QStringLiteral("password"));
        auto* button = shown<QAbstractButton>(QStringLiteral("signin"));
        if (!emailField || !passwordField || !button || !button->isEnabled()) return false;
        QTest::keyClicks(emailField, email);
        QTest::keyClicks(passwordField, password);
        click(button);
        return true;
    });
    j.add(QStringLiteral("home"), [&] {
        QWidget* list = shown(QStringLiteral("channel-list"));
        return list && shown(QStringLiteral("channel-general"));
    });
    j.add(QStringLiteral("open general"), [&] {
        click(shown(QStringLiteral("channel-general")));
        return true;
    });
    j.add(QStringLiteral("messages"), [&] {
        QWidget* list = messageList();
        return list && !tileKeys(list).isEmpty();
    });
    j.settle(QStringLiteral("opened whole"), [&] { return tilesWhole(messageList()); });

    // ---- Scrolling the conversation to its oldest message and back ----
    // Page Up until the list stays at its top with nothing older to fetch, then
    // Page Down to the newest; after each key every tile in view is whole.
    const auto scrollThrough = [&](const QString& name) {
        j.add(name, [&, down = false, wait = 0, pages = 0]() mutable {
            QWidget* list = messageList();
            if (!list) return false;
            auto* bar = list->findChild<QScrollBar*>(QStringLiteral("messages-bar"));
            if (wait > 0) {
                // Two turns first, so what the key caused is under way; a tile
                // may take a moment to be whole (a picture arriving).
                if (++wait < 3) return false;
                const QString why = tilesWhole(list);
                if (!why.isEmpty()) {
                    if (wait > 80) j.fault(QStringLiteral("page %1: %2").arg(pages).arg(why));
                    return false;
                }
                wait = 0;
                // Progress, so the test's guard against a silent program holds
                // however slow the machine.
                report({{"event", "page"}, {"pages", pages}, {"down", down}});
            }
            if (!down) {
                const QWidget* older = list->findChild<QWidget*>(QStringLiteral("older"));
                const bool top = (!bar || !bar->isVisible() || bar->value() == bar->minimum()) &&
                                 !(older && older->isVisible());
                if (!top && pages < 150) {
                    list->setFocus(Qt::OtherFocusReason);
                    QTest::keyClick(list, Qt::Key_PageUp);
                    ++pages;
                    wait = 1;
                    return false;
                }
                report({{"event", "oldest"}, {"pages", pages}});
                down = true;
                pages = 0;
            }
            const bool bottom = !bar || !bar->isVisible() || bar->value() == bar->maximum();
            if (bottom || pages >= 150) return true;
            QTest::keyClick(list, Qt::Key_PageDown);
            ++pages;
            wait = 1;
            return false;
        });
    };

    if (journeyName == QLatin1String("wide")) {
        scrollThrough(QStringLiteral("scroll"));
        // Narrow and wide again: the window manager resizes the window.
        j.add(QStringLiteral("narrow"), [&, asked = false]() mutable {
            if (!asked) {
                window->showNormal();
                window->resize(800, 700);
                asked = true;
            }
            return window->width() == 800 && !shown(QStringLiteral("chat-area"));
        });
        j.add(QStringLiteral("wide again"), [&, asked = false]() mutable {
            if (!asked) {
                window->resize(1240, 760);
                asked = true;
            }
            return window->width() == 1240 && shown(QStringLiteral("chat-area"));
        });
        j.add(QStringLiteral("general again"), [&] {
            if (QWidget* list = messageList(); list && !tileKeys(list).isEmpty()) return true;
            if (QWidget* general = shown(QStringLiteral("channel-general"))) click(general);
            return false;
        });
        j.settle(QStringLiteral("wide again whole"), [&] { return tilesWhole(messageList()); });
    } else if (journeyName == QLatin1String("narrow")) {
        scrollThrough(QStringLiteral("scroll"));
        // A direct conversation opened on top of a page that itself sits above
        // the conversation: back on the conversation, what is typed is sent there.
        const auto onTopOf = [&](const QString& name, const QString& opener,
                                 std::function<QWidget*()> person, const QString& text) {
            j.add(name + QStringLiteral(": open"), [&, opener] {
                QWidget* button = shown(opener);
                if (!button) return false;
                click(button);
                return true;
            });
            j.add(name + QStringLiteral(": person"), [person] {
                QWidget* who = person();
                if (!who) return false;
                click(who);
                return true;
            });
            j.add(name + QStringLiteral(": send message"), [] {
                QWidget* button = shown(QStringLiteral("profile-message"));
                if (!button) return false;
                click(button);
                return true;
            });
            j.add(name + QStringLiteral(": conversation on top"),
                  [] { return dmShown() && back(); });
            j.add(name + QStringLiteral(": back again"), [] {
                // The page between (Members, Pinned) is on top: Back once more.
                if (dmShown()) return false;
                return back();
            });
            j.add(name + QStringLiteral(": type"), [&, text] {
                QWidget* list = messageList();
                if (!list || shown(QStringLiteral("members-screen")) ||
                    shown(QStringLiteral("pins-screen")))
                    return false;
                before.clear();
                for (const QString& k : tileKeys(list)) before.insert(k);
                if (!typeAndSend(text)) return false;
                report({{"event", "typed"}, {"text", text}});
                return true;
            });
            j.add(name + QStringLiteral(": sent"), [&] {
                auto* field = shown<QPlainTextEdit>(QStringLiteral("composer"));
                QWidget* list = messageList();
                if (!field || !list || !field->toPlainText().isEmpty()) return false;
                for (const QString& k : tileKeys(list)) {
                    if (!before.contains(k)) return true;
                }
                return false;
            });
        };
        onTopOf(
            QStringLiteral("members"), QStringLiteral("open-members"),
            [] { return shown(QStringLiteral("member-7")); },
            QStringLiteral("back from the members"));
        onTopOf(
            QStringLiteral("pinned"), QStringLiteral("open-pins"),
            [] {
                QWidget* pins = shown(QStringLiteral("pins-list"));
                return pins ? shownStarting(pins, QStringLiteral("avatar-")) : nullptr;
            },
            QStringLiteral("back from the pins"));

        // Steps that open a direct conversation from a member's card, over Members.
        const auto directFromCard = [&j](const QString& part) {
            j.add(part + QStringLiteral(": members"),
                  [] { return clickShown(QStringLiteral("open-members")); });
            j.add(part + QStringLiteral(": person"),
                  [] { return clickShown(QStringLiteral("member-7")); });
            j.add(part + QStringLiteral(": send message"),
                  [] { return clickShown(QStringLiteral("profile-message")); });
        };
        // Back from that conversation, then from Members below it.
        const auto backOverMembers = [&j](const QString& part) {
            j.add(part + QStringLiteral(": back"), [] { return dmShown() && back(); });
            j.add(part + QStringLiteral(": back again"), [] { return !dmShown() && back(); });
        };

        // An edit under way survives a conversation opened on top.
        j.add(QStringLiteral("edit: actions"), [] { return openNewestActions(); });
        j.add(QStringLiteral("edit: start"), [] { return clickShown(QStringLiteral("act-edit")); });
        j.add(QStringLiteral("edit: type"), [&] {
            auto* field = shown<QPlainTextEdit>(QStringLiteral("composer"));
            if (!field || !shown(QStringLiteral("editing-bar")) || field->toPlainText().isEmpty())
                return false;
            field->setFocus();
            field->moveCursor(QTextCursor::End);
            QTest::keyClicks(field, QStringLiteral(" (fixed)"));
            edited = field->toPlainText();
            return true;
        });
        directFromCard(QStringLiteral("edit"));
        backOverMembers(QStringLiteral("edit"));
        j.add(QStringLiteral("edit: still there"), [&] {
            auto* field = shown<QPlainTextEdit>(QStringLiteral("composer"));
            if (!field || shown(QStringLiteral("members-screen"))) return false;
            if (field->toPlainText() != edited || !shown(QStringLiteral("editing-bar"))) {
                j.fault(QStringLiteral("the composer holds \"%1\"%2")
                            .arg(field->toPlainText(), shown(QStringLiteral("editing-bar"))
                                                           ? QString()
                                                           : QStringLiteral(", not editing")));
                return false;
            }
            QTest::keyClick(field, Qt::Key_Return);
            report({{"event", "edited"}, {"text", edited}});
            return true;
        });
        j.add(QStringLiteral("edit: saved"), [] {
            auto* field = shown<QPlainTextEdit>(QStringLiteral("composer"));
            return field && field->toPlainText().isEmpty() && !shown(QStringLiteral("editing-bar"));
        });

        // A draft stays in its conversation's field while an edit is under way
        // in a direct conversation opened on top of it.
        const QString draft = QStringLiteral("a draft for general");
        j.add(QStringLiteral("draft: type"), [draft] {
            auto* field = shown<QPlainTextEdit>(QStringLiteral("composer"));
            if (!field || !field->toPlainText().isEmpty()) return false;
            field->setFocus();
            QTest::keyClicks(field, draft);
            return true;
        });
        directFromCard(QStringLiteral("draft"));
        j.add(QStringLiteral("draft: write in the direct conversation"), [&] {
            if (!dmShown()) return false;
            auto* field = shown<QPlainTextEdit>(QStringLiteral("composer"));
            if (!field || !field->toPlainText().isEmpty()) return false;
            before.clear();
            if (QWidget* list = messageList()) {
                for (const QString& k : tileKeys(list)) before.insert(k);
            }
            const QString text = QStringLiteral("hello from the card");
            if (!typeAndSend(text)) return false;
            report({{"event", "typed"}, {"text", text}});
            return true;
        });
        j.add(QStringLiteral("draft: its message shown"), [&] {
            QWidget* list = messageList();
            if (!list || !dmShown()) return false;
            for (const QString& k : tileKeys(list)) {
                if (!before.contains(k)) return true;
            }
            return false;
        });
        j.add(QStringLiteral("draft: edit it"), [] { return openNewestActions(); });
        j.add(QStringLiteral("draft: start the edit"),
              [] { return clickShown(QStringLiteral("act-edit")); });
        j.add(QStringLiteral("draft: change the edit"), [] {
            auto* field = shown<QPlainTextEdit>(QStringLiteral("composer"));
            if (!field || !shown(QStringLiteral("editing-bar")) || field->toPlainText().isEmpty())
                return false;
            field->moveCursor(QTextCursor::End);
            QTest::keyClicks(field, QStringLiteral(" (changed)"));
            return true;
        });
        backOverMembers(QStringLiteral("draft"));
        j.add(QStringLiteral("draft: still in its field"), [&, draft] {
            auto* field = shown<QPlainTextEdit>(QStringLiteral("composer"));
            if (!field || dmShown() || shown(QStringLiteral("members-screen"))) return false;
            if (field->toPlainText() != draft || shown(QStringLiteral("editing-bar"))) {
                j.fault(QStringLiteral("the field of general holds \"%1\"%2")
                            .arg(field->toPlainText(), shown(QStringLiteral("editing-bar"))
                                                           ? QStringLiteral(", editing")
                                                           : QString()));
                return false;
            }
            QTest::keyClick(field, Qt::Key_Return);
            report({{"event", "typed"}, {"text", draft}});
            return true;
        });
        j.add(QStringLiteral("draft: sent"), [] {
            auto* field = shown<QPlainTextEdit>(QStringLiteral("composer"));
            return field && field->toPlainText().isEmpty();
        });
    } else if (journeyName == QLatin1String("call")) {
        // The test's words, a line each on standard input.
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, window);
        QObject::connect(input, &QSocketNotifier::activated, window, [&told, &typedIn, input] {
            char chunk[256];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                input->setEnabled(false);
                return;
            }
            typedIn.append(chunk, n);
            for (qsizetype end; (end = typedIn.indexOf('\n')) >= 0; typedIn.remove(0, end + 1))
                told << QString::fromUtf8(typedIn.left(end).trimmed());
        });
        app.installEventFilter(&marks);
        callJourney(j, told, marks);
    } else {
        report({{"event", "fault"}, {"step", "start"}, {"what", "no such journey"}});
        return 2;
    }

    j.start();
    const int code = entry.exec();
    if (!j.finished() && !j.failed()) report({{"event", "stuck"}, {"step", j.stuckAt()}});
    report({{"event", "exit"}, {"code", code}});
    return j.failed() ? 3 : code;
}
