/*
 * Turns a DesktopState into settings widgets and sends clicks back to it. Most sections make a
 * fresh list of parts in rebuild() and hand it to place(), which swaps in what differs; the
 * notification sound and notification status sections build their one row once and then leave or
 * edit it. Handlers go through a QPointer to the state and call its setters, so a new value shows
 * once a rebuild reads it back. Each section's constructor runs the first rebuild itself. The
 * status texts are plain functions of their arguments, and desktopSection() and keybindsPage() are
 * the ways in for the settings pages.
 */
#include "ui/settings/desktop_sections.h"

#include "desktop/desktop_scope.h"
#include "desktop/desktop_state.h"
#include "native/desktop_shell.h"
#include "ui/common/kept_part.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/settings/settings_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace zendrel {

namespace {

// For small print under a row. Dim unless the caller gives a colour, as the overlay warning does
// with gold.
QLabel* _note(const QString& text, QRgb color = palette::dim) {
    return _text(text, 12, color);
}

// The key becomes the object name, so the button can be found by it. Colours are written into the
// style sheet when the button is made and don't follow a later change. The :disabled rule greys
// the button with no work by the caller, who may also append rules to the sheet, as the
// push-to-talk key does.
QPushButton* _outlined(const QString& key, const QString& text, QWidget* parent = nullptr) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(key);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                       " border-radius: 8px; padding: 6px 14px; }"
                       "QPushButton:disabled { color: %3; }")
            .arg(cssColor(themeColor(palette::accent)), cssColor(themeColor(palette::accent, 0.5)),
                 cssColor(themeColor(palette::dim))));
    return b;
}

// There is no :disabled rule here, so a disabled button would look the same as a live one. Its one
// caller makes the button only when it can be used.
QPushButton* _filled(const QString& key, const QString& text, QWidget* parent = nullptr) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(key);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                       " border-radius: 8px; padding: 7px 16px; font-weight: 600; }")
            .arg(cssColor(themeColor(palette::accent)), cssColor(themeColor(palette::onAccent))));
    return b;
}

// A title with its description under it, and a control at the end.
QWidget* _controlRow(const QString& title, const QString& description, QWidget* control) {
    // Made without a parent: the row belongs to nobody until a layout takes it, so the caller has
    // to place it. A null control leaves a row of texts only, and an empty description leaves out
    // its label and its spacing.
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(_text(title, 14.5, palette::text, row));
    if (!description.isEmpty()) texts->addWidget(_text(description, 12.5, palette::muted, row));
    // The stretch of 1 gives all spare width to the texts, which pushes the control to the right
    // edge whatever the length of the title.
    line->addLayout(texts, 1);
    if (control) line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

// The texts match those of _controlRow, for a control that goes below rather than beside them. The
// description is added even when empty, unlike there.
QWidget* _heading(const QString& title, const QString& description) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 6);
    column->setSpacing(2);
    column->addWidget(_text(title, 14.5, palette::text, box));
    column->addWidget(_text(description, 12.5, palette::muted, box));
    return box;
}

// Buttons side by side, the chosen one filled with a pale accent.
QWidget* _choices(const QString& key, const QList<std::pair<QString, QString>>& options,
                  const QString& current, bool joined, std::function<void(QString)> choose) {
    // Shows current as it was when built; a value that matches none of the options leaves no
    // button lit. The "value" property lets the choice be read from the control without going
    // through its buttons.
    auto* control = new QWidget;
    control->setObjectName(key);
    control->setProperty("value", current);
    // Chips wrap onto more lines in a narrow page; a joined choice stays one piece.
    QLayout* line = joined ? static_cast<QLayout*>(new QHBoxLayout(control))
                           : static_cast<QLayout*>(new FlowLayout(control, 8, 8));
    line->setContentsMargins(0, 4, 0, 4);
    // With no gap the borders of neighbouring buttons touch, which makes a joined choice read as
    // one piece.
    if (joined) line->setSpacing(0);
    for (qsizetype i = 0; i < options.size(); ++i) {
        const auto& [value, label] = options[i];
        auto* button = new QPushButton(label, control);
        // A joined choice gets a dash put in, so "desk-speaker-mode" and "auto" give
        // "desk-speaker-mode-auto". For chips the caller's key has to end in its own dash, as
        // "desk-quality-" does.
        button->setObjectName(joined ? key + u'-' + value : key + value);
        button->setCursor(Qt::PointingHandCursor);
        button->setCheckable(true);
        // The colours below follow this flag and not a :checked rule, so a click alone doesn't
        // recolour anything; that takes a rebuild with the new current value.
        const bool on = value == current;
        button->setChecked(on);
        QString radius = QStringLiteral("border-radius: 14px;");
        if (joined) {
            // Only the outer corners are rounded. Of Auto, On and Off, the first is round on the
            // left, the last on the right, and the middle one gets an empty string and stays
            // square.
            radius = i == 0 ? QStringLiteral(
                                  "border-top-left-radius: 14px; "
                                  "border-bottom-left-radius: 14px;")
                     : i == options.size() - 1 ? QStringLiteral(
                                                     "border-top-right-radius: 14px; "
                                                     "border-bottom-right-radius: 14px;")
                                               : QString();
        }
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; %2"
                           " padding: 6px 16px; background: %3; color: %4; }")
                .arg(cssColor(on ? themeColor(palette::accent, 0.6) : themeColor(palette::divider)),
                     radius,
                     on ? cssColor(themeColor(palette::accent, 0.18))
                        : QStringLiteral("transparent"),
                     cssColor(on ? themeColor(palette::accent) : themeColor(palette::muted))));
        // The value is copied into the handler because it refers into options, which may be gone
        // by the time of the click. With control as the context, the connection ends with it.
        QObject::connect(button, &QPushButton::clicked, control,
                         [choose, value = value] { choose(value); });
        line->addWidget(button);
    }
    // Keeps joined buttons packed to the left instead of spread over the row. The cast gives null
    // for a FlowLayout, which has no stretch to add.
    if (auto* box = qobject_cast<QHBoxLayout*>(line)) box->addStretch(1);
    return control;
}

}  // namespace

// ---- Texts -------------------------------------------------------------------------------------

QString notifyStatusText(const QString& value) {
    // Values are matched exactly, with case and spaces. A new value needs its own branch only for
    // a better sentence, since the last line shows an unknown one as it is.
    if (value == QLatin1String("enabled")) {
        return QStringLiteral(
            "The desktop's notification service shows the Zendrel's "
            "notifications.");
    }
    if (value == QLatin1String("off for this app")) {
        return QStringLiteral(
            "The desktop has the Zendrel's notifications turned off. Turn them on in the "
            "desktop's notification settings.");
    }
    if (value == QLatin1String("off")) {
        return QStringLiteral("Notifications are off in the desktop's settings.");
    }
    if (value == QLatin1String("off by policy")) {
        return QStringLiteral("A policy on this computer turns notifications off.");
    }
    if (value == QLatin1String("tray")) {
        return QStringLiteral("Notifications show as the tray icon's messages on this computer.");
    }
    // Empty stands for no usable answer: none has come yet, or the one that came has no string
    // under "notifications". It has to be tested before the last line, which would otherwise end
    // in a bare full stop.
    if (value.isEmpty()) return QStringLiteral("Checking") + u'…';
    return QStringLiteral("The notification service says: ") + value + u'.';
}

QString updateStatusText(const DesktopState& desktop) {
    // The switch has no default, so a compiler that checks enum switches can point out a state
    // added later without a text.
    const Updater& u = desktop.updater;
    // A missing version name becomes an empty string. Only the up-to-date text leaves out its
    // place for the name in that case; the downloading and ready texts put it in as it is.
    const QString name = u.versionName.value_or(QString());
    switch (u.state) {
        case UpdateState::off:
            return desktop.preview ? QStringLiteral(
                                         "The preview doesn't update itself: it isn't the Zendrel "
                                         "app yet.")
                                   : QStringLiteral("Updates are off in this copy.");
        case UpdateState::idle:
            // The times here and in the failed text are plain words, not read from the updater, so
            // they have to be changed by hand along with its timing.
            return QStringLiteral(
                "Looks for updates a few seconds after starting, then every 6 "
                "hours.");
        case UpdateState::checking:
            return QStringLiteral("Looking for an update") + u'…';
        case UpdateState::current:
            // With the name "1.4" this reads "You're up to date (1.4)."; with none, the brackets
            // go too and it reads "You're up to date."
            return QStringLiteral("You're up to date") +
                   (name.isEmpty() ? QString() : QStringLiteral(" (") + name + u')') + u'.';
        case UpdateState::downloading:
            // Progress is a fraction of 1: 0.426 gives 42.6, which rounds to 43%.
            return QStringLiteral("Downloading ") + name + QStringLiteral(": ") +
                   QString::number(qRound(u.progress * 100)) + u'%';
        case UpdateState::ready:
            return name + QStringLiteral(" is ready. It installs when you quit, or now.");
        case UpdateState::failed:
            return QStringLiteral("Couldn't check for updates: ") + u.error.value_or(QString()) +
                   QStringLiteral(". Trying again in 15 minutes.");
    }
    // Reached only for a value outside the cases above; the status line is then blank.
    return {};
}

QString halfUpdatedText(const QString& hostVersion) {
    // For "2.3.1+45" the plus is at index 5, so the first five characters, "2.3.1", are shown.
    // Without a plus, indexOf gives -1 and the whole string is used.
    const qsizetype plus = hostVersion.indexOf(u'+');
    const QString shown = plus < 0 ? hostVersion : hostVersion.left(plus);
    return QStringLiteral("The last update didn't finish installing (zendrel is still ") + shown +
           QStringLiteral("), so calls won't work until it's repaired.");
}

QString zoomPercentText(double zoom) {
    // Rounds rather than truncates, because a fraction times 100 can land just under a whole
    // number: 1.15 * 100 is 114.99... in floating point and still reads 115%.
    return QString::number(qRound(zoom * 100)) + u'%';
}

QList<Keybind> keybindRows(const DesktopState* desktop) {
    // The pointer is tested first, so a null state never gets its key read. This is the only row
    // that depends on the state; the others are fixed text, so a shortcut changed where it is
    // handled has to be changed here as well.
    const QString ptt =
        desktop && desktop->pushToTalk ? desktop->pttKey.name() : QStringLiteral("Off");
    return {
        {QStringLiteral("Enter"), QStringLiteral("Send the message")},
        {QStringLiteral("Shift+Enter"), QStringLiteral("New line")},
        {QStringLiteral("Esc"), QStringLiteral("Close the suggestions, cancel an edit or a reply")},
        {QStringLiteral("Tab"), QStringLiteral("Take the first @mention or :emoji: suggestion")},
        {QStringLiteral("@"), QStringLiteral("Mention someone")},
        {QStringLiteral("Ctrl+V"), QStringLiteral("Paste text, a picture or copied files")},
        {QStringLiteral("Ctrl + / -"), QStringLiteral("Zoom in or out (Ctrl+0: back to 100%)")},
        {QStringLiteral("Right-click"),
         QStringLiteral("A message, channel, category or person: its menu")},
        {ptt, QStringLiteral("Push to talk (Settings > Voice & Push-to-Talk)")},
    };
}

// ---- _DesktopSection ---------------------------------------------------------------------------

_DesktopSection::_DesktopSection(const QString& key, DesktopState& desktop, QWidget* parent)
    : StateScreen(&desktop, parent), _desktop(desktop) {
    // Doesn't build any content: while this constructor runs, a virtual call can't reach the
    // derived class's rebuild(). Each derived constructor calls rebuildNow() for that reason.
    setObjectName(key);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
}

// Parts come in display order and without a parent, so one that is made but not passed on here
// would leak. As a part that looks the same stays, its click handlers can date from an earlier
// rebuild: they have to read the state when clicked and not capture values from the rebuild that
// made them.
void _DesktopSection::place(const QList<QWidget*>& parts) {
    keepOrReplaceAll(_column, this, parts);
}

// ---- DesktopVoiceSection -----------------------------------------------------------------------

DesktopVoiceSection::DesktopVoiceSection(DesktopState& desktop, QWidget* parent)
    : _DesktopSection(QStringLiteral("desk-voice"), desktop, parent) {
    rebuildNow();
}

void DesktopVoiceSection::rebuild() {
    QList<QWidget*> parts;
    // The handlers below test this pointer because a click could come after the state is gone. The
    // rebuild itself reads through the _desktop reference, which has no such guard, so the state
    // has to be alive whenever a rebuild runs.
    QPointer<DesktopState> d(&_desktop);
    const auto add = [&parts](QWidget* w) { parts.append(w); };
    // Overlay.
    add(_switchRow(QStringLiteral("desk-overlay"), QStringLiteral("In-game overlay"),
                   QStringLiteral("Shows who's in the call and lights up whoever is talking, "
                                  "floating above your game."),
                   _desktop.overlayEnabled, [d](bool on) {
                       if (d) d->setOverlayEnabled(on);
                   }));
    add(_note(QStringLiteral("Works with borderless-windowed and windowed games. True exclusive "
                             "fullscreen can't be drawn over: set the game to borderless if "
                             "nothing appears."),
              palette::gold));
    add(_gap(8));
    add(hairline(nullptr));
    // Clean microphone and speaker mode.
    add(_switchRow(QStringLiteral("desk-clean-mic"), QStringLiteral("Clean up my microphone"),
                   QStringLiteral("Cuts hum and rumble, doesn't send the room around you while "
                                  "you're not talking, and holds shouting or screaming down so "
                                  "it's barely louder than your normal voice. Turn it off for "
                                  "music."),
                   _desktop.cleanMic, [d](bool on) {
                       if (d) d->setCleanMic(on);
                   }));
    add(_heading(QStringLiteral("Speaker mode (echo cancelling)"),
                 QStringLiteral("On speakers, your microphone hears everything they play: the "
                                "game, music, the call itself. Speaker mode takes all of it out "
                                "of your microphone, surround sound included. Auto turns it on "
                                "when calls play through speakers and leaves it off for "
                                "headphones and headsets.")));
    // The first string of each pair does two jobs: it is compared with speakerMode to light a
    // button, and it is passed unchanged to setSpeakerMode. Only the second can be reworded
    // freely.
    add(_choices(QStringLiteral("desk-speaker-mode"),
                 {{QStringLiteral("auto"), QStringLiteral("Auto")},
                  {QStringLiteral("on"), QStringLiteral("On")},
                  {QStringLiteral("off"), QStringLiteral("Off")}},
                 _desktop.speakerMode, true, [d](QString mode) {
                     if (d) d->setSpeakerMode(mode);
                 }));
    add(_gap(8));
    add(hairline(nullptr));
    // Communications device.
    add(_switchRow(QStringLiteral("desk-comms"), QStringLiteral("Use the communications device"),
                   QStringLiteral("Some systems keep a separate device for voice apps, usually a "
                                  "headset. The sound server here (PulseAudio or PipeWire) keeps "
                                  "one default device for everything, so calls use that default "
                                  "with this on or off; choose a device in Audio & Video Devices "
                                  "to use another."),
                   _desktop.useCommsDevice, [d](bool on) {
                       if (d) d->setUseCommsDevice(on);
                   }));
    add(
        _note(QStringLiteral("A device you choose in Audio & Video Devices always wins over this. "
                             "A change made during a call is used from the next call.")));
    add(_gap(8));
    add(hairline(nullptr));
    // Stream quality.
    add(_heading(QStringLiteral("Stream quality"),
                 QStringLiteral("Resolution and frame rate for your screen share. Higher "
                                "settings need more upload.")));
    // The options come from StreamQuality::values(), so a quality added there gets a chip without
    // a change here. The chip carries only its key, and the handler turns that back with
    // StreamQuality::of(), so key() and of() have to agree.
    QList<std::pair<QString, QString>> qualities;
    for (const StreamQuality q : StreamQuality::values()) qualities.append({q.key(), q.label()});
    add(_choices(QStringLiteral("desk-quality-"), qualities, _desktop.streamQuality.key(), false,
                 [d](QString key) {
                     if (d) d->setStreamQuality(StreamQuality::of(key));
                 }));
    add(_note(QStringLiteral("Applies to the next share.")));
    add(_gap(8));
    add(hairline(nullptr));
    // Push-to-talk.
    add(_switchRow(QStringLiteral("desk-ptt"), QStringLiteral("Push-to-talk"),
                   QStringLiteral("Muted in calls; talk only while holding the key below."),
                   _desktop.pushToTalk, [d](bool on) {
                       if (d) d->setPushToTalk(on);
                   }));
    // While a key is being captured the button carries the prompt instead of the key's name. The
    // click handler only calls choosePttKey(); the prompt appears when a rebuild finds
    // capturingKey set.
    const bool capturing = _desktop.capturingKey;
    auto* key =
        _outlined(QStringLiteral("desk-ptt-key"), capturing ? QStringLiteral("Press a key") + u'…' +
                                                                  QStringLiteral(" (Esc to cancel)")
                                                            : _desktop.pttKey.name());
    if (capturing) {
        // Disabled so that a second click can't ask for another capture while one is under way.
        key->setEnabled(false);
        // Appended after the sheet from _outlined, which already has a :disabled colour. Of two
        // equally specific rules the later wins, so the prompt is gold and not dim; put in front,
        // it would have no effect.
        key->setStyleSheet(key->styleSheet() + QStringLiteral("QPushButton:disabled { color: %1; }")
                                                   .arg(cssColor(themeColor(palette::gold))));
    }
    connect(key, &QPushButton::clicked, this, [d] {
        if (d) d->choosePttKey();
    });
    add(_controlRow(QStringLiteral("Push-to-talk key"),
                    QStringLiteral("Works with your game in front, not only in the app. A key or a "
                                   "mouse side button."),
                    key));
    place(parts);
}

// ---- DesktopWindowSettings ---------------------------------------------------------------------

DesktopWindowSettings::DesktopWindowSettings(DesktopState& desktop, QWidget* parent)
    : _DesktopSection(QStringLiteral("desk-window"), desktop, parent) {
    rebuildNow();
}

void DesktopWindowSettings::rebuild() {
    QList<QWidget*> parts;
    // Guards the click handlers against a state that has gone, as in the voice section.
    QPointer<DesktopState> d(&_desktop);
    parts.append(_switchRow(
        QStringLiteral("desk-tray"), QStringLiteral("Close to the tray"),
        QStringLiteral("The close button hides the window; calls and notifications carry on. Quit "
                       "from the tray icon (right-click it)."),
        _desktop.closeToTray, [d](bool on) {
            if (d) d->setCloseToTray(on);
        }));
    parts.append(hairline(nullptr));
    // The two buttons and the percentage are wrapped in one widget because _controlRow takes a
    // single control.
    auto* zoom = new QWidget;
    auto* line = new QHBoxLayout(zoom);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto* out = _outlined(QStringLiteral("desk-zoom-out"), QStringLiteral("−"));
    auto* in = _outlined(QStringLiteral("desk-zoom-in"), QStringLiteral("+"));
    auto* value = new QLabel(zoomPercentText(_desktop.zoom));
    value->setObjectName(QStringLiteral("desk-zoom-value"));
    // A fixed width keeps the buttons still when the text goes from "90%" to "100%".
    value->setFixedWidth(52);
    value->setAlignment(Qt::AlignCenter);
    TextStyle{faceFont(outfitFamilies, 14), themeColor(palette::text)}.applyTo(value);
    connect(out, &QPushButton::clicked, this, [d] {
        // Starts from the zoom at the time of the click, not from the one shown when the row was
        // built, so a zoom changed by other means is stepped from correctly. No limit is applied
        // here; the sum goes to setZoom as it is.
        if (d) d->setZoom(d->zoom - 0.1);
    });
    connect(in, &QPushButton::clicked, this, [d] {
        if (d) d->setZoom(d->zoom + 0.1);
    });
    line->addWidget(out);
    line->addWidget(value);
    line->addWidget(in);
    parts.append(_controlRow(QStringLiteral("Zoom"),
                             QStringLiteral("Ctrl and + or - anywhere; Ctrl+0 resets it."), zoom));
    place(parts);
}

// ---- DesktopNotificationSound ------------------------------------------------------------------

DesktopNotificationSound::DesktopNotificationSound(DesktopState& desktop, QWidget* parent)
    : _DesktopSection(QStringLiteral("desk-notification-sound"), desktop, parent) {
    rebuildNow();
}

void DesktopNotificationSound::rebuild() {
    // Nothing in this row depends on the state, so the first call fills the column and later ones
    // stop here. Without the test each rebuild would add another row, since this section adds to
    // the column directly and not through place().
    if (_column->count() > 0) return;
    QPointer<DesktopState> d(&_desktop);
    auto* test = _outlined(QStringLiteral("desk-test-sound"), QStringLiteral("Test sound"));
    connect(test, &QPushButton::clicked, this, [d] {
        if (d) d->testSound();
    });
    _column->addWidget(_controlRow(QStringLiteral("Notification sound"),
                                   QStringLiteral("Plays on DMs and @-mentions."), test));
}

// ---- DesktopNotifyStatus -----------------------------------------------------------------------

DesktopNotifyStatus::DesktopNotifyStatus(DesktopState& desktop, QWidget* parent)
    : _DesktopSection(QStringLiteral("desk-notify-status-section"), desktop, parent) {
    rebuildNow();
}

void DesktopNotifyStatus::showEvent(QShowEvent* event) {
    // The host is asked at the first show and not in the constructor, so a section that is never
    // shown costs no request. Later shows keep the answer already held.
    if (!_asked) _ask();
    _DesktopSection::showEvent(event);
}

void DesktopNotifyStatus::_ask() {
    // Set before the request goes out, so a show that comes while the answer is still awaited
    // doesn't send a second one.
    _asked = true;
    if (!_desktop.shell) return;
    // The lambda captures nothing on purpose: its closure is gone at the end of this statement
    // while the coroutine may still be waiting, and captures would go with it. Parameters are
    // copied into the coroutine's own frame and stay valid across the co_await.
    [](DesktopNotifyStatus* self, WindowsShell* shell) -> QCoro::Task<> {
        auto got = co_await loadFor(self, shell->status());
        // Without a result it stops before self is touched, so the status and the text stay as
        // they were.
        if (!got) co_return;
        self->_status = *got;
        // Goes through the usual rebuild, which finds the label already there and changes only its
        // text.
        self->requestRebuild();
    }(this, _desktop.shell);
}

void DesktopNotifyStatus::rebuild() {
    const QVariant value = _status.value(QStringLiteral("notifications"));
    // Only a real string is used. A missing value or one of another type counts as empty;
    // toString() alone would turn a boolean into "true" and show that as the service's answer.
    const QString text =
        notifyStatusText(value.typeId() == QMetaType::QString ? value.toString() : QString());
    // The label is looked up by the name given to it below. The two names have to stay equal, or
    // each rebuild would miss the old label and add another. The section's own name has "-section"
    // at the end and is a different one.
    if (auto* label = findChild<QLabel*>(QStringLiteral("desk-notify-status"))) {
        label->setText(text);
        return;
    }
    QLabel* label = _text(text, 12.5, palette::muted);
    label->setObjectName(QStringLiteral("desk-notify-status"));
    _column->addWidget(label);
}

// ---- DesktopUpdates ----------------------------------------------------------------------------

DesktopUpdates::DesktopUpdates(DesktopState& desktop, QWidget* parent)
    : _DesktopSection(QStringLiteral("desk-updates"), desktop, parent) {
    rebuildNow();
}

void DesktopUpdates::rebuild() {
    QList<QWidget*> parts;
    const Updater& u = _desktop.updater;
    QPointer<DesktopState> d(&_desktop);
    _column->setSpacing(6);
    _column->setContentsMargins(0, 8, 0, 8);
    // 1.
    if (_desktop.halfUpdatedVersion) {
        // Shown whatever the updater's state is, above the status line, because an unfinished
        // install can stand beside any of them.
        QLabel* half = _text(halfUpdatedText(*_desktop.halfUpdatedVersion), 12.5, palette::gold);
        half->setObjectName(QStringLiteral("desk-half-updated"));
        parts.append(half);
    }
    // 2.
    QLabel* status = _text(updateStatusText(_desktop), 12.5, palette::muted);
    status->setObjectName(QStringLiteral("desk-update-status"));
    parts.append(status);
    // 3.
    if (u.state == UpdateState::downloading) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("desk-update-progress"));
        // Counts in thousandths so that the bar moves in finer steps than the percentage in the
        // text: progress 0.4267 sets 427 here, while the status line says 43%.
        bar->setRange(0, 1000);
        bar->setValue(int(std::round(u.progress * 1000)));
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; }"
                                          "QProgressBar::chunk { background: %2; }")
                               .arg(cssColor(themeColor(palette::dim, 0.4)),
                                    cssColor(themeColor(palette::accent))));
        parts.append(bar);
    }
    // 4.
    auto* buttons = new QWidget;
    auto* line = new QHBoxLayout(buttons);
    line->setContentsMargins(0, 4, 0, 0);
    line->setSpacing(10);
    // With updates off the button is left out altogether; during a check or a download it stays in
    // place but is disabled, so the row doesn't jump.
    if (u.state != UpdateState::off) {
        auto* check =
            _outlined(QStringLiteral("check-update"), QStringLiteral("Check for updates"));
        check->setIcon(Icon::pixmap(QStringLiteral("system_update"), 16,
                                    themeColor(palette::accent), devicePixelRatioF()));
        check->setEnabled(u.state != UpdateState::checking && u.state != UpdateState::downloading);
        connect(check, &QPushButton::clicked, this, [d] {
            // Reaches the updater through d and not through u, which refers into the state and
            // would dangle once that is gone.
            if (d) d->updater.check(QStringLiteral("manual"), true);
        });
        line->addWidget(check);
    }
    if (u.ready()) {
        // The label alone depends on the half-finished update; both wordings run the same
        // restartToUpdate(). This button can stand next to the check button, which stays enabled
        // in the ready state.
        auto* restart = _filled(QStringLiteral("about-restart"),
                                _desktop.halfUpdatedVersion ? QStringLiteral("Repair now")
                                                            : QStringLiteral("Restart now"));
        connect(restart, &QPushButton::clicked, this, [d] {
            if (d) d->restartToUpdate();
        });
        line->addWidget(restart);
    }
    // Keeps the buttons at the left. The row is placed even when it holds no button.
    line->addStretch(1);
    parts.append(buttons);
    // 5.
    const QString notes = u.notes.value_or(QString());
    // Notes are shown only with an update that is on its way or ready to install. In other states
    // they stay hidden even if the updater still holds some, and missing or empty notes add no
    // label.
    if ((u.state == UpdateState::downloading || u.state == UpdateState::ready) &&
        !notes.isEmpty()) {
        QLabel* n = _text(notes, 12.5, palette::muted);
        n->setObjectName(QStringLiteral("desk-update-notes"));
        parts.append(n);
    }
    place(parts);
}

// ---- KeybindsPage ------------------------------------------------------------------------------

KeybindsPage::KeybindsPage(QWidget* context)
    : TitledPage(QStringLiteral("Keybinds"), nullptr, context),
      _desktop(DesktopScope::maybeOf(context)) {
    setObjectName(QStringLiteral("keybinds-page"));
    auto* body = new QWidget;
    _rows = new QVBoxLayout(body);
    _rows->setContentsMargins(24, 16, 24, 24);
    _rows->setSpacing(10);
    // The column has to exist before _fill() runs, which puts its rows into it and takes its
    // parent widget as theirs.
    setBody(clearScrollArea(body, nullptr));
    // Without a state there is nothing to follow; the page still gets its rows, with "Off" for
    // push-to-talk.
    if (_desktop) connect(_desktop, &DesktopState::changed, this, [this] { _fill(); });
    _fill();
}

void KeybindsPage::showEvent(QShowEvent* event) {
    // Looks again from the page itself, as it may by now sit under a scope that couldn't be
    // reached from context at construction. The comparison with _desktop keeps repeated shows from
    // connecting, and so filling, more than once for the same state.
    if (DesktopState* d = DesktopScope::maybeOf(this); d && d != _desktop) {
        _desktop = d;
        connect(d, &DesktopState::changed, this, [this] { _fill(); });
        _fill();
    }
    TitledPage::showEvent(event);
}

void KeybindsPage::_fill() {
    QList<QWidget*> rows;
    int i = 0;
    for (const Keybind& k : keybindRows(_desktop)) {
        auto* row = new QWidget;
        // Named by position, from keybind-0 up; push-to-talk is the ninth and last row, so it is
        // keybind-8. A row put in before it shifts that number. The key chips all share one name
        // and have to be looked for inside their row.
        row->setObjectName(QStringLiteral("keybind-%1").arg(i++));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto* chip = new QLabel(k.key, row);
        chip->setObjectName(QStringLiteral("keybind-key"));
        chip->setFont(faceFont(monoFamilies, 12));
        chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid "
                                           "%3; border-radius: 5px; padding: 3px 8px; }")
                                .arg(cssColor(QColor::fromRgba(palette::bar)),
                                     cssColor(QColor::fromRgba(palette::text)),
                                     cssColor(QColor::fromRgba(0xFF1A2A22))));
        // Short keys such as "@" get the same width as longer ones, so the descriptions line up. A
        // key too long for 110 widens its own chip and moves only its own description.
        chip->setMinimumWidth(110);
        chip->setAlignment(Qt::AlignCenter);
        line->addWidget(chip);
        line->addWidget(_text(k.description, 13.5, palette::muted, row), 1);
        rows.append(row);
    }
    // Rows that read the same stay.
    keepOrReplaceAll(_rows, _rows->parentWidget(), rows);
    _rows->addStretch(1);
}

QWidget* keybindsPage(QWidget* parent) {
    // The parent also serves as the context in which the page first looks for the desktop state.
    return new KeybindsPage(parent);
}

// The section keeps a reference to desktop, so the state has to outlive it. The content is built
// before this returns, apart from the host's answer for "notify-status", which is asked for at the
// first show.
QWidget* desktopSection(const QString& which, DesktopState& desktop, QWidget* parent) {
    if (which == QLatin1String("voice")) return new DesktopVoiceSection(desktop, parent);
    if (which == QLatin1String("notify-status")) return new DesktopNotifyStatus(desktop, parent);
    if (which == QLatin1String("notification-sound"))
        return new DesktopNotificationSound(desktop, parent);
    if (which == QLatin1String("window")) return new DesktopWindowSettings(desktop, parent);
    if (which == QLatin1String("updates")) return new DesktopUpdates(desktop, parent);
    return nullptr;
}

}  // namespace zendrel
