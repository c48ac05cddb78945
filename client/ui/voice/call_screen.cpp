/*
 * Draws the round call buttons, offers the device menu and runs the narrow layout's full-screen
 * call, all on one shared AppState. A click asks the state or the call's engine to act; the
 * button's look follows when rebuild reads the state again. The device menu waits for the device
 * list, then for the answer, and gives the choice to the state. Joining leads on to opening the
 * call, which goes to the panel in the wide layout and pushes the full screen in the narrow one.
 * Widgets may be destroyed during a wait, so code that needs one afterwards checks a guard first.
 */
#include "ui/voice/call_screen.h"

#include "ui/voice/mic_look.h"

#include "desktop/desktop_scope.h"
#include "desktop/desktop_state.h"
#include "ui/common/app_scope.h"
#include "ui/common/home_routes.h"
#include "ui/common/pages.h"
#include "ui/common/popover.h"
#include "ui/common/titled_page.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/load.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/people/profile_card.h"
#include "ui/voice/call_panel.h"
#include "ui/voice/call_stage.h"
#include "ui/voice/devices_page.h"
#include "ui/voice/mic_look.h"
#include "ui/voice/ringing.h"
#include "ui/voice/share_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace zendrel {

// ---- _CallButton ----------------------------------------------------------------------

_CallButton::_CallButton(const QString& key, qreal diameter, qreal iconSize, QWidget* parent)
    : QAbstractButton(parent), _diameter(diameter), _iconSize(iconSize) {
    // CallControls::button finds a button by this name and rebuild uses the result at once, so a
    // key has to be spelled the same where it is added and where it is looked up.
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    // sizeHint reads _diameter, which the initialiser list has already set.
    setFixedSize(sizeHint());
}

// CallControls calls this for its buttons on every rebuild that finds a call, so unchanged values
// return early and cost no repaint. The widget's own tooltip and enabled flag serve as the
// remembered copies of those two values.
void _CallButton::set(const QString& icon, const QString& tooltip, Look look, bool enabled) {
    if (icon == _icon && tooltip == toolTip() && look == _look && enabled == isEnabled()) return;
    _icon = icon;
    _look = look;
    setToolTip(tooltip);
    // The button draws only an icon and has no text, so this is the name a screen reader gets.
    setAccessibleName(tooltip);
    setEnabled(enabled);
    update();
}

QSize _CallButton::sizeHint() const {
    // Rounded up so that a fractional diameter is not cut off: 25.5 would give 26.
    const int d = int(std::ceil(_diameter));
    return {d, d};
}

void _CallButton::enterEvent(QEnterEvent* e) {
    _hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void _CallButton::leaveEvent(QEvent* e) {
    _hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

// The look picks a fill and an icon colour, the disabled and hover states then adjust them, and
// the circle and its centred glyph are drawn with the result.
void _CallButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill;
    QColor icon;
    switch (_look) {
        case Look::danger:
            fill = QColor::fromRgba(0xFFD94A4A);
            icon = Qt::white;
            break;
        case Look::off:
            fill = themeColor(palette::red, 0.25);
            icon = QColor::fromRgba(0xFFFF9A9A);
            break;
        case Look::normal:
            fill = QColor::fromRgba(palette::bar);
            icon = QColor::fromRgba(palette::text);
            break;
        case Look::plain:
            fill = _hover ? themeColor(palette::text, 0.08) : QColor(Qt::transparent);
            icon = QColor::fromRgba(palette::muted);
            break;
        case Look::quiet:
            fill = QColor::fromRgba(palette::bar);
            icon = QColor::fromRgba(palette::muted);
            break;
        case Look::failed:
            fill = themeColor(palette::gold, 0.25);
            icon = QColor::fromRgba(palette::gold);
            break;
    }
    // Comes after the switch so that it overrides the icon colour of whichever look was chosen;
    // the fill stays.
    if (!isEnabled()) icon = QColor::fromRgba(palette::dim);
    // lighter keeps the alpha, so a transparent fill would stay invisible. That is why plain picks
    // its own hover fill in the switch and is left out here. A disabled button does not brighten.
    if (_hover && _look != Look::plain && isEnabled()) fill = fill.lighter(125);
    p.setPen(_look == Look::normal ? QPen(QColor::fromRgba(palette::divider), 1) : Qt::NoPen);
    p.setBrush(fill);
    // Half a pixel inwards, so the one-pixel outline lies wholly inside the widget: a button 52
    // wide gets a circle from 0.5 to 51.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawEllipse(box);
    const QPixmap glyph = Icon::pixmap(_icon, _iconSize, icon, devicePixelRatioF());
    // A pixmap's size counts device pixels while the painter works in logical ones: a glyph of 48
    // pixels at ratio 2 takes up 24. Without the division it would sit off centre on a scaled
    // screen.
    const QSizeF g = QSizeF(glyph.size()) / glyph.devicePixelRatio();
    p.drawPixmap(QPointF(box.center().x() - g.width() / 2, box.center().y() - g.height() / 2),
                 glyph);
}

// ---- CallControls ------------------------------------------------------------------------

namespace {

// These strings are the kinds handed to the engine and the state, and also the middle of the arrow
// buttons' keys. The click handlers below spell those keys out in full, so a change here has to be
// made there too.
const QString inputKind = QStringLiteral("audioinput");
const QString outputKind = QStringLiteral("audiooutput");

}  // namespace

// Creates the buttons once, in the order they stand in the row. Later rebuilds change only looks,
// enabling and visibility, so the connections made here last as long as the row.
CallControls::CallControls(bool compact, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _compact(compact),
      _state(AppScope::read(parent)) {
    reads(aspect::call);
    setObjectName(QStringLiteral("call-controls"));
    // The push-to-talk key named on the microphone.
    DesktopScope::maybeOf(this, [this] { requestRebuild(); });
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    // This stretch and the equal one at the end keep the buttons in the middle of a wider row.
    _row->addStretch(1);
    const qreal d = compact ? 42 : 52;
    const qreal icon = compact ? 20 : 24;
    const int pad = compact ? 5 : 6;
    // Adds one button and its gaps. At full size, two large buttons in succession stand 12 apart,
    // 6 from each; an arrow stands 6 after its button, which is that button's own right gap.
    const auto add = [&](const QString& key, bool small) {
        auto* b = small ? new _CallButton(key, 26, 18, this) : new _CallButton(key, d, icon, this);
        _buttons.append(b);
        // Each button has its gap on both sides; a device arrow sits right after its button.
        if (small) {
            _row->addWidget(b, 0, Qt::AlignVCenter);
            _row->addSpacing(pad);
        } else {
            _row->addSpacing(pad);
            _row->addWidget(b, 0, Qt::AlignVCenter);
            _row->addSpacing(pad);
        }
        return b;
    };
    // Capturing this reference by reference binds the handlers to the AppState itself, not to the
    // local name, so they stay valid after the constructor returns. The state has to outlive the
    // row.
    AppState& state = _state;
    connect(add(QStringLiteral("call-mic"), false), &QAbstractButton::clicked, this,
            [&state] { state.toggleMute(); });
    connect(add(QStringLiteral("call-") + inputKind + QStringLiteral("-devices"), true),
            &QAbstractButton::clicked, this, [this] {
                // The arrow, not the row, is passed as context, so the menu is anchored to the
                // arrow and guarded by its lifetime.
                showDeviceMenu(button(QStringLiteral("call-audioinput-devices")), _state,
                               inputKind);
            });
    connect(add(QStringLiteral("call-deafen"), false), &QAbstractButton::clicked, this,
            [&state] { state.toggleDeafen(); });
    connect(add(QStringLiteral("call-") + outputKind + QStringLiteral("-devices"), true),
            &QAbstractButton::clicked, this, [this] {
                showDeviceMenu(button(QStringLiteral("call-audiooutput-devices")), _state,
                               outputKind);
            });
    // The returned task is dropped here; a QCoro coroutine still runs on to its end without it.
    connect(add(QStringLiteral("call-camera"), false), &QAbstractButton::clicked, this,
            [this] { camera(); });
    connect(add(QStringLiteral("call-flip"), false), &QAbstractButton::clicked, this, [&state] {
        // Checked again at the click, because the call may have changed since the last rebuild
        // showed this button.
        if (state.call && state.call->engine) state.call->engine->flipCamera();
    });
    connect(add(QStringLiteral("call-share"), false), &QAbstractButton::clicked, this, [this] {
        DesktopState* desktop = DesktopScope::maybeOf(this);
        if (desktop && _state.call && !_state.call->connecting)
            shareScreenFlow(this, _state, *desktop);
    });
    connect(add(QStringLiteral("call-leave"), false), &QAbstractButton::clicked, this,
            [&state] { state.leaveVoice(); });
    _row->addStretch(1);
    DesktopScope::maybeOf(this, [this] { requestRebuild(); });
    // Has to come after the last add, since rebuild looks the buttons up by key and uses them
    // without a null check.
    rebuildNow();
}

// Returns null for a key that was never added.
_CallButton* CallControls::button(const QString& key) const {
    for (_CallButton* b : _buttons) {
        if (b->objectName() == key) return b;
    }
    return nullptr;
}

QStringList CallControls::shownKeys() const {
    QStringList out;
    for (_CallButton* b : _buttons) {
        // isHidden tells only whether the button itself was hidden. isVisible would also be false
        // while the window is not shown, and the list would come out empty.
        if (!b->isHidden()) out << b->objectName();
    }
    return out;
}

// The toggle may finish after the row is gone, so self is taken before the wait and checked before
// the toast. An empty result means there is nothing to report.
QCoro::Task<> CallControls::camera() {
    QPointer<CallControls> self(this);
    const std::optional<QString> error = co_await _state.toggleCamera();
    if (error && stillOpen(self)) _toast(self, *error);
}

void CallControls::rebuild() {
    // The copy keeps the call object alive to the end of this method, even if the state lets go of
    // it.
    const std::shared_ptr<VoiceCall> call = _state.call;
    // Without a call the buttons keep their last looks under the fold; the next rebuild that finds
    // a call sets them afresh.
    _fold(this, !call);
    if (!call) return;
    const VoiceEngine* engine = call->engine.get();
    const MicLook mic = micLook(_state, DesktopScope::maybeOf(this));
    // A call may have no engine; the camera and the sharing then count as off.
    const bool cam = engine && engine->cameraOn();
    const bool desktop = DesktopScope::maybeOf(this) != nullptr;
    const bool sharing = engine && _state.sharingScreen();
    using Look = _CallButton::Look;

    // A tone other than these three gives the normal look.
    const Look micTone = mic.tone == MicLook::Tone::off      ? Look::off
                         : mic.tone == MicLook::Tone::quiet  ? Look::quiet
                         : mic.tone == MicLook::Tone::failed ? Look::failed
                                                             : Look::normal;
    button(QStringLiteral("call-mic"))->set(mic.icon, mic.tooltip, micTone);
    button(QStringLiteral("call-deafen"))
        ->set(call->deafened ? QStringLiteral("headset_off") : QStringLiteral("headset"),
              call->deafened ? QStringLiteral("Undeafen") : QStringLiteral("Deafen"),
              call->deafened ? Look::off : Look::normal);
    for (const QString& kind : {inputKind, outputKind}) {
        _CallButton* b = button(QStringLiteral("call-") + kind + QStringLiteral("-devices"));
        b->set(QStringLiteral("keyboard_arrow_up"),
               kind == inputKind ? QStringLiteral("Input device") : QStringLiteral("Output device"),
               Look::plain);
        b->setVisible(desktop);
    }
    // While connecting there is no call to show the camera in: drawn dim, as Share.
    button(QStringLiteral("call-camera"))
        ->set(cam ? QStringLiteral("videocam") : QStringLiteral("videocam_off"),
              cam ? QStringLiteral("Turn camera off") : QStringLiteral("Turn camera on"),
              cam ? Look::normal : Look::off, !call->connecting);
    _CallButton* flip = button(QStringLiteral("call-flip"));
    flip->set(QStringLiteral("cameraswitch"), QStringLiteral("Switch camera"), Look::normal);
    // Switching cameras is offered only without the desktop layer and with the camera on, while
    // the arrows and Share need that layer. So with no desktop layer and the camera on, shownKeys
    // gives call-mic, call-deafen, call-camera, call-flip, call-leave.
    flip->setVisible(cam && !desktop);
    _CallButton* share = button(QStringLiteral("call-share"));
    share->set(sharing ? QStringLiteral("stop_screen_share") : QStringLiteral("screen_share"),
               sharing ? QStringLiteral("Stop sharing") : QStringLiteral("Share your screen"),
               Look::normal, !call->connecting);
    share->setVisible(desktop);
    // Left enabled while connecting, unlike the camera and Share, so the member can leave before
    // the call is up.
    button(QStringLiteral("call-leave"))
        ->set(QStringLiteral("call_end"), QStringLiteral("Disconnect"), Look::danger);
}

// ---- _ControlsFooter ----------------------------------------------------------------------

_ControlsFooter::_ControlsFooter(bool compact, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("call-controls-footer"));
    auto* box = new QVBoxLayout(this);
    const int pad = compact ? 8 : 14;
    box->setContentsMargins(0, pad, 0, pad);
    box->addWidget(new CallControls(compact, this));
}

void _ControlsFooter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(palette::surface));
    // The rule lies within the top margin of 8 or 14, so it never touches the buttons.
    p.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(palette::divider));
}

// ---- showDeviceMenu ------------------------------------------------------------------------

const QString& deviceMenuSettingsValue() {
    // Built from a QChar because a C string would end at the NUL; QString stores its length, so
    // the value has 9 characters. Read as a C string it would come out empty, which in this menu
    // means Automatic. Static, so the returned reference stays valid.
    static const QString value = QString(QChar(u'\0')) + QStringLiteral("settings");
    return value;
}

namespace {

// One line of the device menu: a check mark when it is the device in use.
class MenuRow : public QAbstractButton {
public:
    MenuRow(const QString& key, const QString& text, bool checked, QVariant value, QWidget* parent)
        : QAbstractButton(parent), _value(std::move(value)) {
        setObjectName(key);
        setText(text);
        setCheckable(true);
        setChecked(checked);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(36);
        // The row closes the menu with its own value, which showDeviceMenu receives as picked.
        connect(this, &QAbstractButton::clicked, this,
                [this] { OverlayRoute::closeFrom(this, _value); });
    }
    QVariant value() const { return _value; }

protected:
    void enterEvent(QEnterEvent*) override {
        _hover = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        _hover = false;
        update();
    }
    // A checkable button normally flips its mark when clicked. The mark here shows the device in
    // use, so a click must not move it.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (_hover) p.fillRect(rect(), QColor::fromRgba(palette::bar));
        if (isChecked()) {
            p.drawPixmap(QPointF(12, (height() - 16) / 2.0),
                         Icon::pixmap(QStringLiteral("check"), 16,
                                      QColor::fromRgba(palette::accent), devicePixelRatioF()));
        }
        const QFont f = faceFont(outfitFamilies, 13.5);
        p.setFont(f);
        p.setPen(QColor::fromRgba(palette::text));
        // The text starts at 36 with or without a mark, which takes up 12 to 28, so the names line
        // up. A row 280 wide leaves 232 for the name before it is elided.
        const QRect box = rect().adjusted(36, 0, -12, 0);
        p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
    }

private:
    QVariant _value;
    bool _hover = false;
};

}  // namespace

// Reads the system's devices, loads the engine's list, shows the menu, then applies the answer
// through the state. kind is taken by value because the coroutine can outlive the caller's string;
// state is a reference and has to live until the end.
QCoro::Task<> showDeviceMenu(QWidget* context, AppState& state, QString kind) {
    if (!state.call || !state.call->engine || !context) co_return;
    QPointer<QWidget> guard(context);
    // guard follows the button that asked and is needed until the menu opens. asked is for
    // afterwards, to find a widget for the outcome.
    const AskedFrom asked(context);
    // The call can end during a wait and take its engine along; the QPointer then turns null
    // instead of dangling.
    QPointer<VoiceEngine> engine(state.call->engine.get());
    // Which device the sound server uses by default, so "Automatic" can say.
    if (QPointer<DesktopState> desk = DesktopScope::maybeOf(guard.data())) {
        co_await desk->readSystemDevices();
        // Both may have gone during the wait, and both are used in the next step.
        if (!stillOpen(guard) || !engine) co_return;
    }
    const auto list = co_await loadFor(context, engine->devices(kind));
    // The engine is not needed from here on, so only the button is checked.
    if (!stillOpen(guard)) co_return;
    if (list.failed()) {
        _toast(guard, QStringLiteral("Couldn't list the devices: ") + list.error());
        co_return;
    }
    // A kind with no stored choice reads as an empty string, which means Automatic here and in the
    // menu's answer alike.
    const QString remembered = state.chosenDevices.value(kind);
    const std::optional<QString> chosen =
        remembered.isEmpty() ? std::nullopt : std::optional<QString>(remembered);
    // Looked up afresh, since the desktop state found before the waits may be gone by now.
    const DesktopState* desk = DesktopScope::maybeOf(guard.data());
    const DeviceChoices choices =
        deviceChoices(*list, automaticDeviceId(desk, kind), chosen, systemDeviceName(desk, kind));

    std::optional<QRectF> anchor = anchorOf(guard);
    // Shrinks the anchor to the button's top edge, an arrow of 26 by 26 becoming 26 by 0, so that
    // "below" counts from the top of the button and not from its foot.
    if (anchor) anchor = QRectF(anchor->topLeft(), QSizeF(anchor->width(), 0));
    // Captures copies, so building the menu does not depend on the locals of this coroutine.
    const auto build = [kind, choices, remembered](QWidget* card) -> QWidget* {
        auto* column = new QWidget(card);
        column->setObjectName(QStringLiteral("device-menu-") + kind);
        auto* box = new QVBoxLayout(column);
        box->setContentsMargins(0, 6, 0, 6);
        box->setSpacing(0);
        auto* heading = new QLabel(
            kind == inputKind ? QStringLiteral("INPUT DEVICE") : QStringLiteral("OUTPUT DEVICE"),
            column);
        heading->setContentsMargins(12, 6, 12, 6);
        monoStyle(10.5, QColor::fromRgba(palette::dim), 1.6).applyTo(heading);
        box->addWidget(heading);
        const QString prefix = QStringLiteral("device-menu-") + kind;
        // An empty QString still makes a valid QVariant. Picking Automatic can therefore be told
        // from dismissing the menu, which gives an invalid one and changes nothing.
        box->addWidget(new MenuRow(prefix + QStringLiteral("-auto"),
                                   choices.automaticLabel
                                       ? QStringLiteral("Automatic: ") + *choices.automaticLabel
                                       : QStringLiteral("Automatic"),
                                   choices.automaticInUse, QString(), column));
        for (const MediaOption& o : choices.options) {
            box->addWidget(new MenuRow(prefix + u'-' + o.id(), withoutSystemPrefix(o.label()),
                                       !remembered.isEmpty() && o.id() == remembered, o.id(),
                                       column));
        }
        auto* rule = new QWidget(column);
        rule->setFixedHeight(1);
        rule->setStyleSheet(QStringLiteral("background: rgba(78,128,99,0.22);"));
        box->addSpacing(4);
        box->addWidget(rule);
        box->addSpacing(4);
        box->addWidget(new MenuRow(prefix + QStringLiteral("-settings"),
                                   QStringLiteral("Audio & video settings"), false,
                                   deviceMenuSettingsValue(), column));
        return column;
    };
    const QVariant picked = co_await showPopover(guard, anchor, build, QStringLiteral("Dismiss"),
                                                 280, PopoverPlace::below);
    // A choice goes through the state, whatever became of the button that asked.
    if (!picked.isValid()) co_return;
    // Compared whole: the value begins with NUL, so no C-string view of it may be taken.
    const QString value = picked.toString();
    if (value == deviceMenuSettingsValue()) {
        if (QWidget* at = asked.get()) co_await openPage(at, new DevicesPage(at));
        co_return;
    }
    // False when the state saved the choice but the running call did not take it over; that leads
    // to the toast at the end.
    bool followed = true;
    if (value.isEmpty()) {
        followed = co_await state.chooseAutomatic(kind);
    } else {
        std::optional<MediaOption> option;
        // The menu returns only an id, while chooseDevice wants the whole option, so it is found
        // again in the list loaded before the menu opened. An id that is not in the list ends here
        // with nothing changed.
        for (const MediaOption& o : *list) {
            if (o.id() == value) option = o;
        }
        if (!option) co_return;
        followed = co_await state.chooseDevice(*option);
    }
    // Asked for only now, after the last wait, since the widget may have gone meanwhile. Without
    // one the choice still stands, only the toast is left out.
    QWidget* at = asked.get();
    if (!followed && at) {
        _toast(at, QStringLiteral("Saved. Your call keeps its current device: leave and "
                                  "rejoin to use this one."));
    }
}

// ---- VoiceCallScreen --------------------------------------------------------------------------

VoiceCallScreen::VoiceCallScreen(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::call | aspect::people | aspect::voiceRooms);
    setObjectName(QStringLiteral("call-screen"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    // autoFillBackground paints with the Window role, so the screen's colour goes there.
    pal.setColor(QPalette::Window, QColor::fromRgba(palette::background));
    setPalette(pal);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    rebuildNow();
}

// The page is built at the first rebuild that finds a call and then kept, as its parts are state
// screens or hold one. The first rebuild without a call swaps it for the closing line; _ended
// keeps that from happening twice.
void VoiceCallScreen::rebuild() {
    const bool hasCall = bool(_state.call);
    if (hasCall && !_content) {
        auto* page = new TitledPage(QString(), nullptr, this);
        page->setObjectName(QStringLiteral("call-screen-page"));
        page->setTitleWidget(new _CallHeading(false, page));
        auto* chat = new IconButton(QStringLiteral("chat_bubble_outline"), 22,
                                    QColor::fromRgba(palette::text),
                                    QStringLiteral("The call's chat"), page);
        chat->setObjectName(QStringLiteral("call-chat"));
        connect(chat, &QAbstractButton::clicked, this, [this] {
            if (!_state.callGroup) return;
            openDm(this, _state, *_state.callGroup);
        });
        page->addAction(chat);
        auto* invite =
            new IconButton(QStringLiteral("person_add"), 22, QColor::fromRgba(palette::text),
                           QStringLiteral("Invite people"), page);
        invite->setObjectName(QStringLiteral("call-invite"));
        connect(invite, &QAbstractButton::clicked, this, [this] { inviteToCall(this, _state); });
        page->addAction(invite);
        auto* body = new QWidget(page);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new _ServerMutedBanner(body));
        column->addWidget(new CallStage(false, body), 1);
        column->addWidget(new _ControlsFooter(false, body));
        page->setBody(body);
        _content = page;
        layout()->addWidget(page);
    }
    if (_content) {
        // Finds the button by the name given above. Done on every rebuild while the page stands,
        // because the call's group may come or go; without one the button would have no
        // conversation to open.
        if (QWidget* chat = _content->findChild<QWidget*>(QStringLiteral("call-chat")))
            chat->setVisible(_state.callGroup.has_value());
    }
    if (hasCall || _ended) return;
    // The call is over: say so for this frame, then leave the route.
    _ended = true;
    // Deleting a widget also takes it out of its layout, which leaves the room to the label. The
    // pointer is cleared so that no later rebuild searches a deleted page.
    delete _content;
    _content = nullptr;
    auto* ended = new QLabel(QStringLiteral("The call ended."), this);
    ended->setObjectName(QStringLiteral("call-ended"));
    ended->setAlignment(Qt::AlignCenter);
    TextStyle{faceFont(outfitFamilies, 15), QColor::fromRgba(palette::muted)}.applyTo(ended);
    layout()->addWidget(ended);
    // Put off because popping here could destroy the screen while its own rebuild, or even its
    // constructor, is still running. It pops only if this screen is the current page; otherwise it
    // would close whatever was opened on top.
    afterFrame(this, [this] {
        PageNavigator* nav = PageNavigator::of(this);
        if (nav && nav->canPop() && PageNavigator::isCurrent(this)) nav->pop();
    });
}

// ---- Opening a call -----------------------------------------------------------------------------

QCoro::Task<> openCallScreen(QWidget* context) {
    if (!context) co_return;
    // Read before closePages, since context may stand on one of the pages being closed. It is not
    // used after that.
    AppState& state = AppScope::read(context);
    if (wideLayout(context)) {
        closePages();
        co_await state.goToCall();
        co_return;
    }
    PageNavigator* nav = PageNavigator::of(context);
    if (!nav) co_return;
    // Pushed without asking whether there is a call: with none, the screen shows its closing line
    // and leaves again.
    co_await nav->push(new VoiceCallScreen(nav), RouteSettings(QStringLiteral("call")));
}

QCoro::Task<> joinAndOpen(QWidget* context, AppState& state, QString room) {
    // The outcome shows where the member is: where it was asked, or the window.
    const AskedFrom asked(context);
    // The join can take a while, so the widget is asked for only afterwards. If none is left,
    // neither a toast nor the call is shown, but a join that worked still stands.
    const std::optional<QString> error = co_await state.joinVoice(room);
    QWidget* at = asked.get();
    if (!at) co_return;
    if (error) {
        _toast(at, *error);
        co_return;
    }
    co_await openCallScreen(at);
}

}  // namespace zendrel
