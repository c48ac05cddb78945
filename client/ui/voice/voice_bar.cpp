/*
 * Shows the strip for the current call: its phase, its name, and buttons for microphone, deafen,
 * sharing and leaving. The constructor builds one of two layouts, depending on whether a desktop
 * scope is found, and rebuild() then fills it from the app state and folds the strip away when
 * there is no call. The buttons act on the app state and do not restyle themselves; their look
 * comes from rebuild(). Clicks on the opener area and the shortening of the name to its width go
 * through eventFilter().
 */
#include "ui/voice/voice_bar.h"

#include "desktop/desktop_scope.h"
#include "ui/common/app_scope.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/theme.h"
#include "ui/voice/call_panel.h"
#include "ui/voice/call_screen.h"
#include "ui/voice/mic_look.h"
#include "ui/voice/share_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zendrel {

// The label of a known voice room wins, then the names of the call's group, and the state's own
// label for the room serves when there is no group.
QString _callTitle(const AppState& state, const QString& room) {
    if (const std::optional<VoiceRoom> voice = state.voiceRoom(room)) return voice->label();
    const QList<qint64> group = state.callGroup.value_or(QList<qint64>());
    if (group.isEmpty()) return state.voiceLabel(room);
    QStringList names;
    names.reserve(group.size());
    for (qint64 id : group) names << state.nameOf(id);
    // From four names on, the first two are named and the rest counted: five give "Call with A, B
    // and 3 others", three give "Call with A, B, C". Starting at four means the count is at least
    // 2, so the plural fits.
    if (names.size() >= 4) {
        return QStringLiteral("Call with ") + names[0] + QStringLiteral(", ") + names[1] +
               QStringLiteral(" and ") + QString::number(names.size() - 2) +
               QStringLiteral(" others");
    }
    return QStringLiteral("Call with ") + names.join(QStringLiteral(", "));
}

namespace {

constexpr QRgb dimButton = palette::dim;

}  // namespace

// Whether this is the desktop layout is settled here once and not revisited. The share button is
// created in that layout alone, so code that uses _share has to allow for its absence.
VoiceBar::VoiceBar(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _desktop(DesktopScope::maybeOf(parent) != nullptr) {
    // The people: a name of the call's group may arrive after the call began.
    reads(aspect::call | aspect::voiceRooms | aspect::people);
    setObjectName(QStringLiteral("voice-bar-strip"));
    // Called for its callback. rebuild() hands the desktop state to micLook(), so the microphone
    // button depends on more than the app state.
    DesktopScope::maybeOf(this, [this] { requestRebuild(); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, _desktop ? 6 : 4, 8, 6);
    column->setSpacing(4);

    _opener = new QWidget(this);
    _opener->setObjectName(QStringLiteral("voice-bar"));
    _opener->setCursor(Qt::PointingHandCursor);
    // The opener is a plain QWidget without a click signal, so its mouse releases and resizes are
    // caught in eventFilter().
    _opener->installEventFilter(this);
    auto* line = new QHBoxLayout(_opener);
    line->setContentsMargins(4, 2, 4, 2);
    line->setSpacing(8);
    _signal = new Icon(QStringLiteral("signal_cellular_alt"), 18, QColor::fromRgba(palette::accent),
                       _opener);
    line->addWidget(_signal, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    _status = new QLabel(_opener);
    _status->setObjectName(QStringLiteral("voice-bar-status"));
    TextStyle{faceFont(outfitFamilies, 13, QFont::DemiBold), QColor::fromRgba(palette::accent)}
        .applyTo(_status);
    _name = new QLabel(_opener);
    _name->setObjectName(QStringLiteral("voice-bar-name"));
    // QLabel would otherwise guess the format and could render a name that looks like markup as
    // rich text.
    _name->setTextFormat(Qt::PlainText);
    // Ignoring the text's width hint keeps a long name from widening the strip. The label takes
    // the room that is left and the text is shortened to it.
    _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TextStyle{faceFont(outfitFamilies, 11.5), QColor::fromRgba(palette::muted)}.applyTo(_name);
    texts->addWidget(_status);
    texts->addWidget(_name);
    line->addLayout(texts, 1);

    const QColor normal = QColor::fromRgba(palette::text);
    const auto button = [&](const QString& key, const QString& icon, QWidget* parent) {
        auto* b = new IconButton(icon, 20, normal, QString(), parent);
        b->setObjectName(key);
        return b;
    };
    // The lambdas below that capture this by reference are bound to the AppState itself, not to
    // the local name, so they stay valid after the constructor ends for as long as that object
    // lives.
    AppState& state = _state;
    if (_desktop) {
        _opener->setToolTip(QStringLiteral("Open the call's window"));
        line->addWidget(
            new Icon(QStringLiteral("open_in_full"), 16, QColor::fromRgba(palette::muted), _opener),
            0, Qt::AlignVCenter);
        column->addWidget(_opener);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(0);
        _mic = button(QStringLiteral("bar-mic"), QStringLiteral("mic"), this);
        _deafen = button(QStringLiteral("bar-deafen"), QStringLiteral("headset"), this);
        _share = button(QStringLiteral("bar-share"), QStringLiteral("screen_share"), this);
        _leave = button(QStringLiteral("bar-leave"), QStringLiteral("call_end"), this);
        for (IconButton* b : {_mic, _deafen, _share, _leave}) {
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            buttons->addWidget(b, 1);
        }
        column->addLayout(buttons);
        connect(_share, &QAbstractButton::clicked, this, [this] {
            // Desktop state and call are looked up at the click, so the action goes by the present
            // state and not by how the button was last drawn.
            DesktopState* desktop = DesktopScope::maybeOf(this);
            if (desktop && _state.call && !_state.call->connecting)
                shareScreenFlow(this, _state, *desktop);
        });
    } else {
        column->addWidget(_opener);
        _mic = button(QStringLiteral("bar-mic"), QStringLiteral("mic"), _opener);
        _deafen = button(QStringLiteral("bar-deafen"), QStringLiteral("headset"), _opener);
        _leave = button(QStringLiteral("bar-leave"), QStringLiteral("call_end"), _opener);
        for (IconButton* b : {_mic, _deafen, _leave}) line->addWidget(b, 0, Qt::AlignVCenter);
    }
    connect(_mic, &QAbstractButton::clicked, this, [&state] { state.toggleMute(); });
    connect(_deafen, &QAbstractButton::clicked, this, [&state] { state.toggleDeafen(); });
    _leave->setToolTip(QStringLiteral("Disconnect"));
    _leave->setColor(QColor::fromRgba(palette::red));
    connect(_leave, &QAbstractButton::clicked, this, [&state] { state.leaveVoice(); });
    // Has to come after the widgets are made, since rebuild() writes to them.
    rebuildNow();
}

QString VoiceBar::status() const {
    return _status->text();
}

// The label may hold a shortened text, so the full name is kept in a property of its own.
QString VoiceBar::callName() const {
    return _name->property("fullText").toString();
}

bool VoiceBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _opener && event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && _opener->rect().contains(e->position().toPoint())) {
            openCallScreen(this);
            return true;
        }
    }
    if (watched == _opener && event->type() == QEvent::Resize) {
        // Shortens from the full name, not from the text on display, so letters come back when the
        // strip grows. The minimum of 20 covers a label that has hardly any width yet.
        const QString full = callName();
        _name->setText(
            _name->fontMetrics().elidedText(full, Qt::ElideRight, std::max(20, _name->width())));
    }
    return StateScreen::eventFilter(watched, event);
}

void VoiceBar::rebuild() {
    // Holding a shared pointer keeps the call alive to the end of this method, even if the state
    // lets go of it.
    const std::shared_ptr<VoiceCall> call = _state.call;
    _fold(this, !call);
    // The widgets keep the texts of the last call while folded, so status() and callName() still
    // return those.
    if (!call) return;
    const bool connecting = call->connecting;
    const QColor phase = QColor::fromRgba(connecting ? palette::gold : palette::accent);
    _signal->setColor(phase);
    _status->setText(connecting ? QStringLiteral("Connecting…")
                                : QStringLiteral("Voice Connected"));
    // Starting from the label's own palette changes the text colour and leaves its other roles as
    // they were.
    QPalette pal = _status->palette();
    pal.setColor(QPalette::WindowText, phase);
    _status->setPalette(pal);
    const QString name = _desktop ? _callTitle(_state, call->room) : _state.voiceLabel(call->room);
    _name->setProperty("fullText", name);
    _name->setText(
        _name->fontMetrics().elidedText(name, Qt::ElideRight, std::max(20, _name->width())));

    const MicLook mic = micLook(_state, DesktopScope::maybeOf(this));
    _mic->setIconName(mic.icon);
    _mic->setToolTip(mic.tooltip);
    // The normal tone keeps this default; off turns red, quiet muted and failed gold.
    QRgb micColor = palette::text;
    switch (mic.tone) {
        case MicLook::Tone::normal:
            break;
        case MicLook::Tone::off:
            micColor = palette::red;
            break;
        case MicLook::Tone::quiet:
            micColor = palette::muted;
            break;
        case MicLook::Tone::failed:
            micColor = palette::gold;
            break;
    }
    _mic->setColor(QColor::fromRgba(micColor));
    // The icon shows the present state, while the tooltip names what a click will do: a deafened
    // call shows headset_off with "Undeafen".
    _deafen->setIconName(call->deafened ? QStringLiteral("headset_off")
                                        : QStringLiteral("headset"));
    _deafen->setToolTip(call->deafened ? QStringLiteral("Undeafen") : QStringLiteral("Deafen"));
    _deafen->setColor(QColor::fromRgba(call->deafened ? palette::red : palette::text));
    if (_share) {
        // The engine is tested first, so a call without one counts as not sharing.
        const bool sharing = call->engine && _state.sharingScreen();
        _share->setIconName(sharing ? QStringLiteral("stop_screen_share")
                                    : QStringLiteral("screen_share"));
        _share->setToolTip(sharing ? QStringLiteral("Stop sharing")
                                   : QStringLiteral("Share your screen"));
        // While connecting there is nothing to share into: no action, drawn dim.
        _share->setEnabled(!connecting);
        // Connecting is tested before sharing, so the dim colour wins and matches the disabled
        // button.
        _share->setColor(QColor::fromRgba(connecting ? dimButton
                                          : sharing  ? palette::accent
                                                     : palette::text));
    }
    // Runs last because it copies the tooltips set above; the buttons show icons without text.
    // _share is null outside the desktop layout, hence the test.
    for (IconButton* b : {_mic, _deafen, _share, _leave}) {
        if (b) b->setAccessibleName(b->toolTip());
    }
}

void VoiceBar::paintEvent(QPaintEvent*) {
    if (_folded(this)) return;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(palette::bar));
    // Drawn after the background, which would otherwise cover this 1 high line along the top edge.
    p.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(palette::divider));
}

}  // namespace zendrel
