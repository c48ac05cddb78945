#pragma once
// The call journey's push-to-talk walk: with push-to-talk on Space, the key
// held and let go while a message's action sheet (its 👍 focused) and then
// the call's speaker menu ("Automatic" focused) are open; then with
// push-to-talk on the first side button, chosen by a click of it, the button
// clicked over Settings' Problems page with a report typed. Nothing but the
// microphone changes: the sheet and the menu stay open with nothing picked,
// the page stays with its text. The test holds and lets go of the key and
// the button (xdotool) where the walk says.
//
// Included by e2e_journey.cpp after its helpers.

#include <QJsonObject>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTest>

namespace {

// The reaction chips of a message tile.
int chipsOf(const QString& tileKey) {
    QWidget* tile = shown(tileKey);
    if (!tile) return -1;
    int n = 0;
    for (QWidget* w : tile->findChildren<QWidget*>()) {
        if (w->isVisible() && w->objectName().startsWith(QLatin1String("reaction-"))) ++n;
    }
    return n;
}

// Closes the sheet or menu on top with Escape, as a member does.
bool escapeFrom(const QString& key) {
    QWidget* w = shown(key);
    if (!w) return true;
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : w, Qt::Key_Escape);
    return false;
}

void talkJourney(Journey& j, QStringList& told) {
    const auto say = [&j](const QString& name, const QString& what,
                          std::function<QJsonObject()> more = {}) {
        j.add(name, [what, more] {
            QJsonObject o{{"event", "call"}, {"what", what}};
            if (more) {
                const QJsonObject extra = more();
                for (auto it = extra.begin(); it != extra.end(); ++it) o.insert(it.key(), *it);
            }
            report(o);
            return true;
        });
    };
    const auto waitGo = [&j, &told](const QString& name) {
        j.add(name, [&told] { return told.removeOne(QStringLiteral("go")); });
    };
    const auto pttSwitchOn = [] {
        auto* on = shown<QAbstractButton>(QStringLiteral("desk-ptt"));
        if (!on) return false;
        if (!on->isChecked()) click(on);
        return on->isChecked();
    };

    // Unmuted, push-to-talk on Space.
    j.add(QStringLiteral("talk: unmute"), [] {
        if (micSays("Unmute")) clickShown(QStringLiteral("bar-mic"));
        return micSays("Mute");
    });
    j.add(QStringLiteral("talk: settings"),
          [] { return clickShown(QStringLiteral("user-panel-settings")); });
    j.add(QStringLiteral("talk: voice page"),
          [] { return clickShown(QStringLiteral("settings-voice")); });
    j.add(QStringLiteral("talk: push-to-talk on"), pttSwitchOn);
    j.add(QStringLiteral("talk: back to the call"),
          [] { return clickShown(QStringLiteral("voice-bar")); });
    j.add(QStringLiteral("talk: the call shown"), [] {
        return shown(QStringLiteral("call-panel")) && !shown(QStringLiteral("settings-screen")) &&
               micSays("Mute") && !micDrawnLive();
    });

    // The message sheet of a message in "general", its first control focused.
    j.add(QStringLiteral("talk: general"),
          [] { return clickShown(QStringLiteral("channel-general")); });
    auto tile = std::make_shared<QString>();
    auto chips = std::make_shared<int>(0);
    j.add(QStringLiteral("talk: a message's sheet"), [tile, chips] {
        QWidget* list = messageList();
        const QStringList keys = list ? tileKeys(list) : QStringList();
        if (keys.isEmpty()) return false;
        *tile = keys.last();
        *chips = chipsOf(*tile);
        return openNewestActions();
    });
    j.add(QStringLiteral("talk: the sheet open"),
          [] { return shown(QStringLiteral("message-actions")) != nullptr; });
    say(QStringLiteral("talk: say sheet"), QStringLiteral("talk over the sheet"));
    waitGo(QStringLiteral("talk: heard sheet"));
    j.add(QStringLiteral("talk: the sheet untouched"), [&j, tile, chips] {
        if (!shown(QStringLiteral("message-actions")))
            j.fault(QStringLiteral("talking closed the message's sheet"));
        else if (chipsOf(*tile) != *chips)
            j.fault(QStringLiteral("talking over the sheet reacted to the message"));
        return true;
    });
    j.add(QStringLiteral("talk: sheet closed"),
          [] { return escapeFrom(QStringLiteral("message-actions")); });

    // The call's speaker menu, "Automatic" focused.
    j.add(QStringLiteral("talk: the call again"),
          [] { return clickShown(QStringLiteral("voice-bar")); });
    j.add(QStringLiteral("talk: speaker menu"),
          [] { return clickShown(QStringLiteral("call-audiooutput-devices")); });
    j.add(QStringLiteral("talk: the menu open"),
          [] { return shown(QStringLiteral("device-menu-audiooutput-auto")) != nullptr; });
    say(QStringLiteral("talk: say menu"), QStringLiteral("talk over the device menu"));
    waitGo(QStringLiteral("talk: heard menu"));
    j.add(QStringLiteral("talk: the menu untouched"), [&j] {
        if (!shown(QStringLiteral("device-menu-audiooutput-auto")))
            j.fault(QStringLiteral("talking picked from the speaker menu"));
        return true;
    });
    j.add(QStringLiteral("talk: menu closed"),
          [] { return escapeFrom(QStringLiteral("device-menu-audiooutput-auto")); });

    // The first side button chosen by a click of it.
    j.add(QStringLiteral("side: settings"),
          [] { return clickShown(QStringLiteral("user-panel-settings")); });
    j.add(QStringLiteral("side: voice page"),
          [] { return clickShown(QStringLiteral("settings-voice")); });
    j.add(QStringLiteral("side: choose the key"),
          [] { return clickShown(QStringLiteral("desk-ptt-key")); });
    j.add(QStringLiteral("side: waiting for the key"), [] {
        auto* b = shown<QAbstractButton>(QStringLiteral("desk-ptt-key"));
        return b && !b->isEnabled();
    });
    say(QStringLiteral("side: say choose"), QStringLiteral("choose the side button"));
    j.add(QStringLiteral("side: chosen"), [] {
        auto* b = shown<QAbstractButton>(QStringLiteral("desk-ptt-key"));
        return b && b->isEnabled() && b->text() == QLatin1String("Mouse button 4");
    });
    // The press that chose it talked not.
    j.add(QStringLiteral("side: quiet after the choice"),
          [] { return micSays("Mute") && !micDrawnLive(); });

    // Problems & Bug Reports with a report typed, the button over it.
    const QString report = QStringLiteral("the lounge echoes when two talk");
    j.add(QStringLiteral("side: problems page"),
          [] { return clickShown(QStringLiteral("settings-problems")); });
    j.add(QStringLiteral("side: report typed"), [report] {
        auto* field = shown<QPlainTextEdit>(QStringLiteral("report-text"));
        if (!field) return false;
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(field, report);
        return field->toPlainText() == report;
    });
    say(QStringLiteral("side: say over the page"), QStringLiteral("side button over a page"), [] {
        QWidget* page = shown(QStringLiteral("problems-page"));
        const QPoint at = page ? page->mapToGlobal(page->rect().center()) : QPoint();
        return QJsonObject{{"x", at.x()}, {"y", at.y()}};
    });
    waitGo(QStringLiteral("side: heard over the page"));
    j.add(QStringLiteral("side: the page untouched"), [&j, report] {
        auto* field = shown<QPlainTextEdit>(QStringLiteral("report-text"));
        if (!field)
            j.fault(QStringLiteral("the side button closed the page with the report"));
        else if (field->toPlainText() != report)
            j.fault(QStringLiteral("the side button changed the report: ") + field->toPlainText());
        return true;
    });
    // Push-to-talk off again, as the walk found it.
    j.add(QStringLiteral("side: voice page again"),
          [] { return clickShown(QStringLiteral("settings-voice")); });
    j.add(QStringLiteral("side: push-to-talk off"), [] {
        auto* on = shown<QAbstractButton>(QStringLiteral("desk-ptt"));
        if (!on) return false;
        if (on->isChecked()) click(on);
        return !on->isChecked();
    });
}

}  // namespace
