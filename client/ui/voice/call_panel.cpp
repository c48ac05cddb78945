/*
 * Shows the running call as a panel with a heading, stage, controls and a draggable edge, and
 * supplies the line and banner by which a conversation points at a call. The widgets based on
 * StateScreen name the aspects of the state they read, build their children once in the
 * constructor and finish with rebuildNow(); rebuild() then just shows, hides, recolours or
 * relabels those children. The panel's chat, minimise and expand buttons write to AppState and
 * leave the visible change to the next rebuild. Resizing takes another path, from _CallEdge out
 * through the callbacks given to CallPanel.
 */
#include "ui/voice/call_panel.h"

#include "ui/common/app_scope.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/theme.h"
#include "ui/voice/call_screen.h"
#include "ui/voice/call_stage.h"
#include "ui/voice/ringing.h"
#include "ui/voice/voice_bar.h"
#include "voice/call_links.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace zendrel {

namespace {

QColor phaseColor(bool connecting) {
    return QColor::fromRgba(connecting ? palette::gold : palette::accent);
}

// A small filled circle.
class Dot : public QWidget {
public:
    Dot(QColor color, QWidget* parent) : QWidget(parent), _color(color) { setFixedSize(8, 8); }
    // Called on each rebuild of the heading, so an unchanged colour returns without a repaint.
    void setColor(QColor color) {
        if (color == _color) return;
        _color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor _color;
};

}  // namespace

// ---- _CallHeading ----------------------------------------------------------------------

_CallHeading::_CallHeading(bool compact, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _compact(compact),
      _state(AppScope::read(parent)) {
    // The people: a name of the call's group may arrive after the call began.
    reads(aspect::call | aspect::voiceRooms | aspect::people);
    setObjectName(QStringLiteral("call-heading"));
    _dot = new Dot(QColor::fromRgba(palette::accent), this);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("call-title"));
    // The title can carry names, and plain text shows a "<" in one as a character instead of
    // reading it as markup.
    _title->setTextFormat(Qt::PlainText);
    _title->setMinimumWidth(20);
    // Ignored keeps the text's own width out of the layout. Otherwise a long title would push the
    // heading wider, and cutting it would in turn shrink the width it is cut to.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    serifStyle(compact ? 1.6 : 2.5, compact ? 14 : 16, QColor::fromRgba(palette::text))
        .applyTo(_title);
    _count = new QLabel(this);
    _count->setObjectName(QStringLiteral("call-head-count"));
    monoStyle(10.5, QColor::fromRgba(palette::dim)).applyTo(_count);
    if (compact) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(_dot, 0, Qt::AlignVCenter);
        row->addWidget(_title, 1);
        row->addWidget(_count, 0, Qt::AlignVCenter);
    } else {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(_dot, 0, Qt::AlignVCenter);
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        column->addWidget(_title);
        column->addWidget(_count);
        row->addLayout(column, 1);
    }
    // Comes last because rebuild() uses _dot, _title and _count without checking them.
    rebuildNow();
}

QString _CallHeading::title() const {
    return _state.call ? _callTitle(_state, _state.call->room) : QString();
}

// Empty without a call. A call that is past connecting but has no engine reads "0 in the call".
QString _CallHeading::headCount() const {
    const std::shared_ptr<VoiceCall> call = _state.call;
    if (!call) return {};
    if (call->connecting) return QStringLiteral("Connecting…");
    const qsizetype n = call->engine ? call->engine->peers.size() : 0;
    return QString::number(n) + QStringLiteral(" in the call");
}

void _CallHeading::rebuild() {
    const std::shared_ptr<VoiceCall> call = _state.call;
    // Called with either value before the early return, so the heading is folded when the call
    // ends and unfolded when the next one starts.
    _fold(this, !call);
    if (!call) return;
    // The cast holds because the constructor sets _dot to a Dot and nothing here replaces it.
    static_cast<Dot*>(_dot)->setColor(phaseColor(call->connecting));
    const QString text = title();
    _title->setToolTip(text);
    _title->setText(
        _title->fontMetrics().elidedText(text, Qt::ElideRight, std::max(20, _title->width())));
    // Keeps the whole title, as the label itself may hold a cut one. resizeEvent cuts from this
    // copy.
    _title->setProperty("fullText", text);
    _count->setText(headCount());
}

void _CallHeading::resizeEvent(QResizeEvent* event) {
    StateScreen::resizeEvent(event);
    // The title is cut to the width it is given, once the layout has given it.
    afterFrame(this, [this] {
        // Cutting the label's present text again could not bring back letters lost at a narrower
        // width, so each pass starts from the stored title.
        const QString text = _title->property("fullText").toString();
        _title->setText(
            _title->fontMetrics().elidedText(text, Qt::ElideRight, std::max(20, _title->width())));
    });
}

// ---- _ServerMutedBanner ---------------------------------------------------------------------

_ServerMutedBanner::_ServerMutedBanner(QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent), _state(AppScope::read(parent)) {
    reads(aspect::call);
    setObjectName(QStringLiteral("call-server-muted"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    auto* text = new QLabel(
        QStringLiteral("A moderator server-muted you: your microphone stays off."), this);
    text->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 12.5), QColor::fromRgba(0xFFFF9A9A)}.applyTo(text);
    row->addWidget(text, 1);
    rebuildNow();
}

void _ServerMutedBanner::rebuild() {
    // Follows the mute flag alone and does not ask whether there is a call. In the panel that is
    // settled by the body around it, which is hidden without one.
    _fold(this, !_state.serverMuted);
}

void _ServerMutedBanner::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), themeColor(palette::red, 0.16));
}

// ---- _CallEdge ---------------------------------------------------------------------------

_CallEdge::_CallEdge(std::function<void(qreal)> onResize, std::function<void()> onResizeEnd,
                     QWidget* parent)
    : QWidget(parent), _onResize(std::move(onResize)), _onResizeEnd(std::move(onResizeEnd)) {
    setObjectName(QStringLiteral("call-edge"));
    setFixedHeight(10);
    setCursor(Qt::SizeVerCursor);
    setToolTip(QStringLiteral("Drag to resize · double-click to hide the chat"));
    // The gestures take hits anywhere in the bar.
    auto* grip = new QWidget(this);
    grip->setObjectName(QStringLiteral("panel-grip"));
    // Without this the child, which covers the whole bar, would be the one hit by the mouse, and
    // the bar's size cursor and drag handling would depend on it passing events up.
    grip->setAttribute(Qt::WA_TransparentForMouseEvents);
    grip->setGeometry(0, 0, 0, 0);
}

// The grip is in no layout, so its geometry has to be set by hand on each resize. The event still
// goes on to QWidget, which dispatches it as usual.
bool _CallEdge::event(QEvent* e) {
    if (e->type() == QEvent::Resize) {
        if (auto* grip = findChild<QWidget*>(QStringLiteral("panel-grip")))
            grip->setGeometry(rect());
    }
    return QWidget::event(e);
}

void _CallEdge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(palette::surface));
    const QColor rule = QColor::fromRgba(palette::divider);
    p.fillRect(QRect(0, 0, width(), 1), rule);
    p.fillRect(QRect(0, height() - 1, width(), 1), rule);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(palette::dim));
    // The handle is 36 by 3 and centred: in a bar 400 wide and 10 high it starts at x 182 and y
    // 3.5.
    p.drawRoundedRect(QRectF(width() / 2.0 - 18, (height() - 3) / 2.0, 36, 3), 1.5, 1.5);
}

// A set _last means a drag is under way. The position is global because the bar moves as the panel
// is resized; a position within the bar would shift along with it and spoil the distance.
void _CallEdge::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) _last = e->globalPosition().y();
}

void _CallEdge::mouseMoveEvent(QMouseEvent* e) {
    if (!_last || !(e->buttons() & Qt::LeftButton)) return;
    const qreal y = e->globalPosition().y();
    const qreal dy = y - *_last;
    // Moved on with each event, so _onResize receives steps and not the total. A press at 500
    // followed by moves to 507 and 504 reports 7 and then -3.
    _last = y;
    if (dy != 0 && _onResize) _onResize(dy);
}

// A left click without movement also gets here and calls _onResizeEnd, so the callback must cope
// with a drag that reported no steps.
void _CallEdge::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !_last) return;
    _last.reset();
    if (_onResizeEnd) _onResizeEnd();
}

// Qt sends this in place of the second press. _last therefore stays unset, and the release that
// follows ends no drag.
void _CallEdge::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    AppScope::read(this).setCallChatHidden(true);
}

// ---- CallPanel ------------------------------------------------------------------------

CallPanel::CallPanel(bool withChat, std::function<void(qreal)> onResize,
                     std::function<void()> onResizeEnd, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _withChat(withChat),
      _state(AppScope::read(parent)) {
    reads(aspect::call | aspect::navigation);
    setObjectName(QStringLiteral("call-panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new QWidget(this);
    _header->setObjectName(QStringLiteral("call-panel-header"));
    _header->setFixedHeight(44);
    auto* row = new QHBoxLayout(_header);
    // The 1 at the bottom keeps the buttons off the divider, which paintEvent draws on the
    // header's last row.
    row->setContentsMargins(14, 0, 8, 1);
    row->setSpacing(4);
    row->addWidget(new _CallHeading(true, _header), 1);
    _sharing = new QLabel(QStringLiteral("SHARING"), _header);
    _sharing->setObjectName(QStringLiteral("call-sharing"));
    monoStyle(9, QColor::fromRgba(palette::onAccent), 1.6, QFont::Bold).applyTo(_sharing);
    _sharing->setContentsMargins(6, 2, 6, 2);
    // A label does not fill its own background by default; without this the accent colour set in
    // the palette below would not show.
    _sharing->setAutoFillBackground(true);
    QPalette chip = _sharing->palette();
    chip.setColor(QPalette::Window, QColor::fromRgba(palette::accent));
    _sharing->setPalette(chip);
    row->addWidget(_sharing, 0, Qt::AlignVCenter);
    const QColor icon = QColor::fromRgba(palette::muted);
    auto* invite = new IconButton(QStringLiteral("person_add"), 20, icon,
                                  QStringLiteral("Invite people"), _header);
    invite->setObjectName(QStringLiteral("call-invite"));
    connect(invite, &QAbstractButton::clicked, this, [this] { inviteToCall(this, _state); });
    row->addWidget(invite);
    // Made without a tooltip, since its tooltip, accessible name and icon all depend on whether
    // the chat is hidden. rebuild() sets them.
    _chat = new IconButton(QStringLiteral("chat_bubble_outline"), 20, icon, QString(), _header);
    _chat->setObjectName(QStringLiteral("panel-chat"));
    connect(_chat, &QAbstractButton::clicked, this,
            [this] { _state.setCallChatHidden(!_state.callChatHidden); });
    row->addWidget(_chat);
    // This button and _expand are separate widgets that share a place; rebuild() shows at most one
    // of them.
    _minimise = new IconButton(QStringLiteral("expand_less"), 20, icon,
                               QStringLiteral("Minimise call"), _header);
    _minimise->setObjectName(QStringLiteral("panel-minimise"));
    connect(_minimise, &QAbstractButton::clicked, this,
            [this] { _state.setCallPanelMinimised(true); });
    row->addWidget(_minimise);
    _expand = new IconButton(QStringLiteral("expand_more"), 20, icon, QStringLiteral("Expand call"),
                             _header);
    _expand->setObjectName(QStringLiteral("panel-expand"));
    connect(_expand, &QAbstractButton::clicked, this,
            [this] { _state.setCallPanelMinimised(false); });
    row->addWidget(_expand);
    column->addWidget(_header);

    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("call-panel-body"));
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(new _ServerMutedBanner(_body));
    body->addWidget(new CallStage(true, _body), 1);
    body->addWidget(new _ControlsFooter(true, _body));
    column->addWidget(_body, 1);
    _edge = new _CallEdge(std::move(onResize), std::move(onResizeEnd), this);
    column->addWidget(_edge);
    rebuildNow();
}

// _withChat is not part of the state, so no change of an aspect would bring the panel up to date;
// the rebuild has to be requested here.
void CallPanel::setWithChat(bool withChat) {
    if (withChat == _withChat) return;
    _withChat = withChat;
    requestRebuild();
}

// Without a chat both flags count as false, whatever the state holds. A hidden chat outranks a
// minimised panel: with both flags set, minimised comes out false, so the body shows, the chat
// button stays to bring the chat back, and the minimise and expand buttons and the edge are gone.
void CallPanel::rebuild() {
    const bool call = bool(_state.call);
    const bool chatHidden = _withChat && _state.callChatHidden;
    const bool minimised = _withChat && !chatHidden && _state.callPanelMinimised;
    _header->setVisible(call);
    // The order of the tests matters: call guards the pointer before its engine is looked at.
    _sharing->setVisible(call && _state.call->engine && _state.sharingScreen());
    _chat->setVisible(_withChat && !minimised);
    _chat->setToolTip(chatHidden ? QStringLiteral("Show chat") : QStringLiteral("Hide chat"));
    _chat->setAccessibleName(_chat->toolTip());
    _chat->setIconName(chatHidden ? QStringLiteral("chat_bubble_outline")
                                  : QStringLiteral("speaker_notes_off"));
    _minimise->setVisible(_withChat && !chatHidden && !minimised);
    _expand->setVisible(minimised);
    _body->setVisible(call && !minimised);
    // The edge needs both an open body and a visible chat, as it divides the height between the
    // two.
    _edge->setVisible(call && _withChat && !chatHidden && !minimised);
}

void CallPanel::paintEvent(QPaintEvent*) {
    // With no call the header and body are hidden, and the panel leaves its area unpainted too.
    if (!_state.call) return;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(palette::background));
    // 44 is the header's fixed height and 43 its last row, so these numbers must change along with
    // setFixedHeight in the constructor.
    p.fillRect(QRect(0, 0, width(), 44), QColor::fromRgba(palette::surface));
    p.fillRect(QRect(0, 43, width(), 1), QColor::fromRgba(palette::divider));
}

// ---- CallLine --------------------------------------------------------------------------------

QString callLineSuffix(bool inCall, qint64 people) {
    // Being in the call comes before any count. Otherwise 1 gives " — 1 person in call", 3 gives "
    // — 3 people in call", and 0 or less gives nothing. The leading space is part of the result,
    // so callers append it as it is.
    if (inCall) return QStringLiteral(" — you're in this call");
    if (people <= 0) return {};
    return QStringLiteral(" — ") + QString::number(people) + u' ' +
           (people == 1 ? QStringLiteral("person") : QStringLiteral("people")) +
           QStringLiteral(" in call");
}

CallLine::CallLine(AppState& state, const QString& room, const QString& senderName,
                   const QString& note, QWidget* parent)
    : StateScreen(&state, parent), _state(state), _room(room), _sender(senderName), _note(note) {
    reads(aspect::call | aspect::voiceRooms | aspect::people | aspect::messages);
    setObjectName(QStringLiteral("call-line-") + room);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(6);
    _icon = new Icon(QStringLiteral("call"), 16, QColor::fromRgba(palette::dim), this);
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("call-line-text"));
    // Rich text is needed to colour the suffix alone, which is why rebuild() has to escape the
    // parts it puts in.
    _label->setTextFormat(Qt::RichText);
    _label->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 13.5), QColor::fromRgba(palette::muted)}.applyTo(_label);
    row->addWidget(_label, 1);
    rebuildNow();
}

// Reads the plain copy that rebuild() stores, since the label's own text holds markup.
QString CallLine::text() const {
    return _label->property("plainText").toString();
}

void CallLine::rebuild() {
    const bool inCall = _state.call && _state.call->room == _room;
    const qint64 people = liveIn(_room, _state.voiceRooms, _state.adHocRooms);
    const QString suffix = callLineSuffix(inCall, people);
    // Accent under the same condition that makes the suffix non-empty, so icon and suffix light up
    // together.
    static_cast<Icon*>(_icon)->setColor(
        QColor::fromRgba(inCall || people > 0 ? palette::accent : palette::dim));
    const QString note = _note.isEmpty() ? QString() : QStringLiteral(" · ") + _note;
    // The same parts in the same order as the markup below; a change to the wording has to be made
    // in both.
    _label->setProperty("plainText", _sender + QStringLiteral(" started a call") + suffix + note);
    // The sender's name and the note are free text going into markup. Escaped, a name like "A<b>"
    // appears as written and does not turn the rest bold.
    QString html = _sender.toHtmlEscaped() + QStringLiteral(" started a call");
    if (!suffix.isEmpty()) {
        html += QStringLiteral("<span style=\"color:%1\">%2</span>")
                    .arg(QColor::fromRgba(palette::accent).name(), suffix.toHtmlEscaped());
    }
    html += note.toHtmlEscaped();
    _label->setText(html);
}

// ---- OngoingCallBanner ------------------------------------------------------------------------

OngoingCallBanner::OngoingCallBanner(Narrow narrow, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _narrow(std::move(narrow)) {
    reads(aspect::call | aspect::voiceRooms | aspect::messages);
    setObjectName(QStringLiteral("ongoing-call"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 12, 6);
    row->setSpacing(8);
    row->addWidget(new Dot(QColor::fromRgba(palette::accent), this), 0, Qt::AlignVCenter);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("ongoing-call-text"));
    TextStyle{faceFont(outfitFamilies, 13, QFont::Medium), QColor::fromRgba(palette::text)}.applyTo(
        _text);
    row->addWidget(_text, 1);
    auto* join = new QPushButton(QStringLiteral("JOIN"), this);
    join->setObjectName(QStringLiteral("ongoing-call-join"));
    join->setCursor(Qt::PointingHandCursor);
    join->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                       "border-radius: 6px; padding: 4px 14px; font-weight: 700; }")
                            .arg(QColor::fromRgba(palette::accent).name(),
                                 QColor::fromRgba(palette::onAccent).name()));
    // _room is read at the click, so the button joins the call found by the latest rebuild and not
    // one from when the banner was made. It is empty while there is no such call, and the click
    // then does nothing.
    connect(join, &QPushButton::clicked, this, [this] {
        if (!_room.isEmpty()) joinAndOpen(this, _state, _room);
    });
    row->addWidget(join);
    rebuildNow();
}

void OngoingCallBanner::rebuild() {
    // Lets messages refer to an empty list when the conversation has none loaded, so neither case
    // copies a list. The lookup by constFind adds no entry for a missing key.
    static const QList<Message> none;
    const auto it = _state.messages.constFind(_narrow.key());
    const QList<Message>& messages = it == _state.messages.cend() ? none : *it;
    const std::optional<QString> skip =
        _state.call ? std::optional<QString>(_state.call->room) : std::nullopt;
    const std::optional<LiveCall> live =
        _finder.find(messages, _state.voiceRooms, _state.adHocRooms, skip);
    // Set before the early return, so that a call which has ended does not stay behind as the room
    // JOIN would use.
    _room = live ? live->slug : QString();
    _fold(this, !live);
    if (!live) return;
    // A count of 1 reads "Ongoing call — 1 person" and 3 reads "Ongoing call — 3 people".
    _text->setText(QStringLiteral("Ongoing call — ") + QString::number(live->count) + u' ' +
                   (live->count == 1 ? QStringLiteral("person") : QStringLiteral("people")));
}

void OngoingCallBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Both fills are translucent, so they tint whatever background lies beneath; the bottom row is
    // covered twice and stands out as a rule.
    p.fillRect(rect(), themeColor(palette::accent, 0.10));
    p.fillRect(QRect(0, height() - 1, width(), 1), themeColor(palette::accent, 0.25));
}

}  // namespace zendrel
