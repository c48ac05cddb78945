/*
 * Shows a server's voice rooms as tiles and runs what can be done from them: joining, the sheet
 * for one person, the room menu and the edit sheet. A tile takes its people from the live call
 * when the member is in that room, else from the room's participant list, and writes them into
 * rows it reuses. Taps lead into coroutines that may wait on the state or on a dialog. While they
 * wait, widgets and state can go away, so they hold weak pointers and an AskedFrom, and look again
 * before they touch anything. Failed requests come back as a text to show.
 */
#include "ui/voice/voice_rooms.h"

#include "data/text_util.h"
#include "ui/common/app_scope.h"
#include "ui/common/pages.h"
#include "ui/common/person_views.h"
#include "ui/common/settings_page.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast_host.h"
#include "ui/people/profile_card.h"
#include "ui/server/server_menus.h"
#include "ui/voice/call_screen.h"
#include "voice/call_links.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zendrel {

namespace {

constexpr int rowInset = 8;  // as the channel list's other rows
// The height without a status line. A row with a status is 12 taller, but its title, icon and
// badge stay centred on this height, so they do not shift when a status comes or goes.
constexpr int rowHeight = 36;
constexpr int personHeight = 28;
constexpr QRgb serverMutedRed = 0xFFFF9A9A;
// The slider runs over whole steps; a thousand of them reach 0.001.
constexpr int sliderSteps = 1000;

// The widget is needed for its pixel ratio: the pixmap is asked for at the density of the screen
// the widget is on, while size and position stay in logical pixels.
void drawGlyph(QPainter& p, const QWidget* w, const QString& name, qreal size, QColor color,
               QPointF topLeft) {
    p.drawPixmap(topLeft, Icon::pixmap(name, size, color, w->devicePixelRatioF()));
}

// The same font goes to the painter and to the metrics; if they differed, the text would be cut at
// the wrong width. Text too long for the box ends in an ellipsis.
void drawLine(QPainter& p, const QRectF& box, const QString& text, const QFont& font,
              QColor color) {
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(text, Qt::ElideRight, int(box.width())));
}

}  // namespace

// ---- Volume ---------------------------------------------------------------------------------

double sliderToVolume(double x) {
    // Written as a negated comparison so that NaN also gives 0. The lowest volume above silence is
    // at x = 0.001: -80 dB, which is 0.01 percent.
    if (!(x >= 0.001)) return 0;
    // The lower three quarters are linear in decibels, from -80 to 0. For x = 0.3755, 0.3745 /
    // 0.749 * 80 - 80 = -40 dB, and 100 * 10^-2 gives 1 percent.
    if (x < 0.75) {
        const double g = (x - 0.001) / 0.749 * 80 - 80;
        return 100 * std::pow(10.0, g / 20);
    }
    // The last quarter is linear in percent and runs from 100 to 200, so 0.875 gives 150. Both
    // parts give 100 at 0.75, so the volume does not jump there; an x above 1 stays at 200.
    return 100 + (std::min(x, 1.0) - 0.75) / 0.25 * 100;
}

// The inverse of sliderToVolume; the constants of the two must change together. For 10 percent, 20
// * log10(0.1) = -20 dB, and 60 * 0.749 / 80 + 0.001 = 0.56275.
double volumeToSlider(double v) {
    if (!(v > 0)) return 0;
    // A volume over 200 percent is held at the right end of the slider.
    if (v >= 100) return std::min(1.0, (v - 100) / 100 * 0.25 + 0.75);
    // Anything under 0.01 percent is raised to -80 dB, so a tiny volume lands on 0.001 and stays
    // apart from 0, which means silence.
    const double g = std::max(-80.0, 20 * std::log10(v / 100));
    return (g + 80) * 0.749 / 80 + 0.001;
}

// Gives more decimals the smaller the volume, since the low end of the slider covers fractions of
// a percent: 0.01 reads "0.01%", 2.5 reads "2.5%" and 150.4 reads "150%". The format is picked
// before rounding, so 9.96 reads "10.0%".
QString volumeLabel(double v) {
    if (!(v > 0)) return QStringLiteral("0%");
    if (v < 1) return QString::number(v, 'f', 2) + u'%';
    if (v < 10) return QString::number(v, 'f', 1) + u'%';
    return QString::number(qint64(std::round(v))) + u'%';
}

// ---- Entries ----------------------------------------------------------------------------------

bool inVoiceRoom(const AppState& state, const VoiceRoom& room) {
    // Goes by this member's own call and not by the participant list, so it does not depend on
    // that list having caught up with a join or a leave.
    return state.call && state.call->room == room.room;
}

QList<VoicePersonEntry> voiceTileEntries(const AppState& state, const VoiceRoom& room) {
    QList<VoicePersonEntry> out;
    // In the room's own call the engine's peers replace the participant list, as they also carry
    // microphone and speaking state. A call that has no engine yet falls through to the list
    // below.
    if (inVoiceRoom(state, room) && state.call->engine) {
        const VoiceEngine& engine = *state.call->engine;
        const QSet<QString> speaking = engine.speaking();
        for (const CallPeer& peer : engine.peers) {
            VoicePersonEntry e;
            e.name = peer.name;
            if (peer.isLocal && state.snapshot && !state.snapshot->me.fullName.isEmpty())
                e.name = state.snapshot->me.fullName;
            e.muted = peer.muted;
            // For peers other than the member this stays false while in the call; the participant
            // list's serverMuted is not consulted on this path.
            e.serverMuted = peer.isLocal && state.serverMuted;
            // A muted peer is never shown as speaking, even if the engine still lists its
            // identity.
            e.speaking = !peer.muted && speaking.contains(peer.identity);
            e.userId = peer.userId;
            e.peer = peer;
            out.append(std::move(e));
        }
        return out;
    }
    // From outside the call just the name, the user id and the server mute are known. The entry
    // gets no peer, so a sheet opened from it has no volume controls.
    out.reserve(room.participants.size());
    for (const VoiceParticipant& p : room.participants) {
        VoicePersonEntry e;
        e.name = p.name;
        e.userId = p.userId;
        e.serverMuted = p.serverMuted;
        out.append(std::move(e));
    }
    return out;
}

// Names a person's row by user id, or by display name where there is no id. Two people without an
// id and with the same name in one room get the same key.
QString voicePersonKey(const VoiceRoom& room, const VoicePersonEntry& entry) {
    return QStringLiteral("voice-person-") + room.room + u'-' +
           (entry.userId ? QString::number(*entry.userId) : entry.name);
}

std::optional<VoiceLimitLook> voiceLimitLook(const VoiceRoom& room) {
    // No limit and a limit below 1 both mean unlimited, and no badge is shown. With a limit of 5
    // and five participants the text is "5/5" and the look is full; more than five also counts as
    // full.
    if (!room.userLimit || *room.userLimit < 1) return std::nullopt;
    const qint64 people = room.participants.size();
    return VoiceLimitLook{QString::number(people) + u'/' + QString::number(*room.userLimit),
                          people >= *room.userLimit};
}

// ---- The rows ----------------------------------------------------------------------------------

class _VoiceRoomRow : public PressArea {
public:
    _VoiceRoomRow(Clock& clock, QWidget* parent) : PressArea(clock, parent) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(rowHeight);
    }

    // Takes over what the row shows and repaints. It can be called on every rebuild of the tile,
    // because it returns early when nothing visible has changed.
    void set(const VoiceRoom& room, bool in) {
        const QString status = trimWhite(room.status.value_or(QString()));
        const std::optional<VoiceLimitLook> limit = voiceLimitLook(room);
        // The has_value comparison must come before the dereferences: once both sides are known to
        // agree, a set limit guarantees that _limit is set too.
        if (room.label() == _label && status == _status && in == _in &&
            limit.has_value() == _limit.has_value() &&
            (!limit || (limit->text == _limit->text && limit->full == _limit->full)))
            return;
        _label = room.label();
        _status = status;
        _in = in;
        _limit = limit;
        setFixedHeight(_status.isEmpty() ? rowHeight : rowHeight + 12);
        if (_limit) {
            if (!_badge) {
                _badge = new QLabel(this);
                // Lets presses on the badge through to the row, so that it does not become a dead
                // spot for tapping or for the menu.
                _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            }
            _badge->setObjectName(QStringLiteral("voice-limit-") + room.room);
            _badge->setText(_limit->text);
            // Red for both fill and text when the room is full; otherwise a dim fill with muted
            // text.
            const QRgb fill = _limit->full ? palette::red : palette::dim;
            _badge->setStyleSheet(
                QStringLiteral("QLabel { background: %1; color: %2;"
                               " border-radius: 8px; padding: 1px 6px; }")
                    .arg(themeColor(fill, 0.35).name(QColor::HexArgb),
                         rgba(_limit->full ? palette::red : palette::muted).name(QColor::HexArgb)));
            _badge->setFont(monoStyle(11).font);
            _badge->adjustSize();
            _badge->show();
            // Placed here as well as in resizeEvent, because a new text can change the badge's
            // width while the row keeps its size.
            placeBadge();
        } else if (_badge) {
            delete _badge;
            _badge = nullptr;
        }
        update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        PressArea::resizeEvent(event);
        placeBadge();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(rowInset, 1, -rowInset, -1);
        if (_in || hovered()) {
            QPainterPath path;
            path.addRoundedRect(box, 8, 8);
            p.fillPath(path,
                       _in ? themeColor(palette::accent, 0.25) : themeColor(palette::bar, 0.4));
        }
        // Measured from the top and not from the middle of the box: 1 + 17 = 18, whether the row
        // is 36 or 48 high. placeBadge uses the same 18.
        const qreal titleMid = box.top() + (rowHeight - 2) / 2.0;
        drawGlyph(p, this, QStringLiteral("volume_up"), 20,
                  rgba(_in ? palette::accent : palette::dim),
                  QPointF(box.left() + 10, titleMid - 10));
        qreal right = box.right() - 10;
        // The title ends 8 pixels before the badge. The status line below does not give way to it
        // and uses the full width.
        if (_badge) right = _badge->geometry().left() - 8;
        const QRectF text(box.left() + 38, titleMid - 10, right - box.left() - 38, 20);
        drawLine(p, text, _label, faceFont(outfitFamilies, 15, QFont::Medium),
                 rgba(_in ? palette::text : palette::muted));
        if (!_status.isEmpty()) {
            drawLine(p, QRectF(text.left(), text.bottom() - 1, box.right() - 10 - text.left(), 14),
                     _status, faceFont(outfitFamilies, 11.5), rgba(palette::dim));
        }
    }

private:
    QString _label;
    QString _status;
    bool _in = false;
    std::optional<VoiceLimitLook> _limit;
    QLabel* _badge = nullptr;

    void placeBadge() {
        if (!_badge) return;
        const QSize s = _badge->sizeHint();
        const int mid = 1 + (rowHeight - 2) / 2;
        _badge->setGeometry(width() - rowInset - 10 - s.width(), mid - s.height() / 2, s.width(),
                            s.height());
    }
};

// One person under a room's title. The rows are reused by position, so the same row may show
// different people over time; set() must therefore bring every part of it up to date.
class _VoicePersonRow : public PressArea {
public:
    _VoicePersonRow(AppState& state, QWidget* parent)
        : PressArea(state.clock, parent), _state(state) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(personHeight);
    }

    const VoicePersonEntry& entry() const { return _entry; }

    void set(const VoiceRoom& room, const VoicePersonEntry& entry) {
        // Done before the early return, since the key also depends on the room and is not covered
        // by comparing entries.
        setObjectName(voicePersonKey(room, entry));
        // _made is needed for the first call: an entry equal to a default one would otherwise be
        // taken as already shown.
        if (entry == _entry && _made) return;
        // The avatar depends on the user id alone, so a change in speaking or muting keeps it and
        // does not build a new one each time. Two entries without an id count as the same, which
        // is right because neither has an avatar.
        const bool samePerson = _made && entry.userId == _entry.userId;
        _entry = entry;
        _made = true;
        if (!samePerson) {
            delete _avatar;
            _avatar = nullptr;
            if (entry.userId) {
                _avatar = new PersonAvatar(*entry.userId, _state, 20, this);
                _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
                _avatar->move(avatarLeft, (personHeight - 20) / 2);
                _avatar->show();
            }
        }
        // Hidden first and shown again below if needed, so the label survives from one mute to the
        // next. When both mutes apply, the server's wins, in icon, colour and object name.
        if (_mark) _mark->hide();
        if (entry.serverMuted || entry.muted) {
            if (!_mark) {
                _mark = new QLabel(this);
            }
            const bool server = entry.serverMuted;
            _mark->setObjectName(server ? QStringLiteral("voice-server-muted")
                                        : QStringLiteral("voice-mic-off"));
            _mark->setPixmap(
                Icon::pixmap(server ? QStringLiteral("block") : QStringLiteral("mic_off"), 14,
                             rgba(server ? serverMutedRed : palette::dim), devicePixelRatioF()));
            // Unlike the avatar, the mark is not made transparent to the mouse; if it were, this
            // tooltip would never appear.
            _mark->setToolTip(server ? QStringLiteral("Server muted") : QString());
            _mark->setFixedSize(14, 14);
            _mark->show();
            placeMark();
        }
        update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        PressArea::resizeEvent(event);
        placeMark();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (hovered()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(rowInset + 30, 1, -rowInset, -1), 6, 6);
            p.fillPath(path, themeColor(palette::bar, 0.4));
        }
        const QRectF circle(avatarLeft, (personHeight - 20) / 2.0, 20, 20);
        // Stands in for the avatar of someone without a user id.
        if (!_entry.userId) {
            p.setPen(Qt::NoPen);
            p.setBrush(rgba(palette::dim));
            p.drawEllipse(circle);
        }
        if (_entry.speaking) {
            // The ring has to lie outside the avatar, a child widget that is painted over this
            // one. With radius 11 and a pen of 2 it covers 10 to 12, just beyond the avatar's 10.
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(rgba(palette::accent), 2));
            p.drawEllipse(circle.adjusted(-1, -1, 1, 1));
        }
        qreal right = width() - rowInset - 10;
        if (_mark && _mark->isVisible()) right = _mark->geometry().left() - 6;
        drawLine(p, QRectF(avatarLeft + 28, 0, right - avatarLeft - 28, height()), _entry.name,
                 faceFont(outfitFamilies, 13.5),
                 rgba(_entry.speaking ? palette::text : palette::muted));
    }

private:
    // Indented under the room's title.
    static constexpr int avatarLeft = rowInset + 38;
    AppState& _state;
    VoicePersonEntry _entry;
    bool _made = false;
    PersonAvatar* _avatar = nullptr;
    QLabel* _mark = nullptr;

    void placeMark() {
        if (_mark) _mark->move(width() - rowInset - 10 - 14, (personHeight - 14) / 2);
    }
};

// ---- The tile
// ------------------------------------------------------------------------------------

VoiceRoomTile::VoiceRoomTile(const ServerDef& server, const VoiceRoom& room, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _state(AppScope::read(parent)),
      _server(server),
      _room(room) {
    reads(aspect::voiceRooms | aspect::call | aspect::callMedia | aspect::people);
    setObjectName(QStringLiteral("voice-tile-") + room.room);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _row = new _VoiceRoomRow(_state.clock, this);
    _row->setObjectName(QStringLiteral("voice-") + room.room);
    column->addWidget(_row);
    _people = new QVBoxLayout;
    _people->setContentsMargins(0, 0, 0, 2);
    _people->setSpacing(0);
    column->addLayout(_people);
    connect(_row, &PressArea::tapped, this, [this] { tap(); });
    // Reads _room when the menu is asked for, not when the tile is built, so the menu gets the
    // room as last refreshed. A long press and a secondary click open the same menu.
    const auto menu = [this] { showVoiceRoomMenu(this, _state, _server, _room); };
    connect(_row, &PressArea::longPressed, this, menu);
    connect(_row, &PressArea::secondaryClicked, this, menu);
    // Must stay last: rebuild() writes into _row and _people, which have to exist by then.
    rebuildNow();
}

void VoiceRoomTile::setRoom(const VoiceRoom& room) {
    if (room == _room) return;
    _room = room;
    requestRebuild();
}

// What a tap does depends on where the member is: already in this room, it opens the call screen;
// otherwise it joins, and the call screen is opened along with it in the wide layout alone.
void VoiceRoomTile::tap() {
    if (inVoiceRoom(_state, _room)) {
        openCallScreen(this);
    } else if (wideLayout(this)) {
        joinAndOpen(this, _state, _room.room);
    } else {
        joinQuietly(this, _state, _room.room);
    }
}

void VoiceRoomTile::rebuild() {
    // The channel list may hand a newer copy of the room than the one it made the tile with.
    if (std::optional<VoiceRoom> fresh = _state.voiceRoom(_room.room)) _room = *fresh;
    _row->set(_room, inVoiceRoom(_state, _room));
    // Rows are matched to entries by index: surplus rows are dropped from the end, missing ones
    // added, and then all are refilled. If the first of three people leaves, the third row goes
    // and the other two change person.
    QList<VoicePersonEntry> entries = voiceTileEntries(_state, _room);
    while (_personRows.size() > entries.size()) delete _personRows.takeLast();
    while (_personRows.size() < entries.size()) {
        auto* row = new _VoicePersonRow(_state, this);
        connect(row, &PressArea::tapped, this, [this, row] {
            // Read at the time of the tap, because the row may have been given another person
            // since it was connected.
            const VoicePersonEntry e = row->entry();
            showVoicePersonSheet(this, _state, e.name, e.peer, _room, e.serverMuted, e.userId);
        });
        _people->addWidget(row);
        _personRows.append(row);
    }
    for (qsizetype i = 0; i < entries.size(); ++i) _personRows[i]->set(_room, entries[i]);
    _entries = std::move(entries);
}

// ---- Joining ------------------------------------------------------------------------------------

// The outcome shows where the member is: where it was asked, or the window.
QCoro::Task<> joinQuietly(QWidget* context, AppState& state, QString room) {
    // Taken before the wait, because the widget that asked may be destroyed by the time the join
    // is answered.
    const AskedFrom asked(context);
    QPointer<AppState> st(&state);
    const std::optional<QString> error = co_await state.joinVoice(room);
    // If the state is gone after the wait there is nothing left to report on, so this ends without
    // a toast.
    if (!st) co_return;
    if (error) {
        if (QWidget* at = asked.get()) _toast(at, *error);
        co_return;
    }
    // Joining this way leaves the member on the screen where they were, with the call panel
    // hidden.
    st->hideCallPanel();
}

// Starts a call with the people of a direct conversation and opens its screen. After the wait the
// state is not touched again, so the widget to show things on is all that has to be checked.
QCoro::Task<> callDm(QWidget* context, AppState& state, DmNarrow dm) {
    const AskedFrom asked(context);
    const std::optional<QString> error = co_await state.callIn(dm);
    QWidget* at = asked.get();
    if (!at) co_return;
    if (error) {
        _toast(at, *error);
        co_return;
    }
    co_await openCallScreen(at);
}

// ---- The person sheet ---------------------------------------------------------------------------

QList<VoiceRoom> voiceMoveTargets(const AppState& state, const std::optional<VoiceRoom>& room) {
    QList<VoiceRoom> out;
    if (!room) return out;
    for (const VoiceRoom& r : state.voiceRooms) {
        // A person can be moved within one server and not into the room they are already in.
        // Without a room the server is unknown, and the list stays empty.
        if (r.serverSlug == room->serverSlug && r.room != room->room) out.append(r);
    }
    return out;
}

namespace {

// The sheet for one person: volume and mute for this listener, the profile, and the moderator's
// actions. The person's details are copies from the time of opening; refresh() reads volumes,
// permissions and move targets anew from the state.
class _VoicePersonSheet : public SheetColumn {
public:
    _VoicePersonSheet(QWidget* context, AppState& state, QString name, std::optional<CallPeer> peer,
                      std::optional<VoiceRoom> room, bool serverMuted, std::optional<qint64> userId)
        : _asked(context),
          _state(state),
          _name(std::move(name)),
          _peer(std::move(peer)),
          _room(std::move(room)),
          _serverMuted(serverMuted),
          _userId(userId) {
        inner()->setObjectName(QStringLiteral("voice-sheet-") +
                               (_userId ? QString::number(*_userId) : _name));
        setObjectName(QStringLiteral("voice-person-sheet"));
        QVBoxLayout* col = column();
        col->setContentsMargins(0, 16, 0, 12);
        col->setSpacing(0);

        auto* header = new QHBoxLayout;
        header->setContentsMargins(20, 0, 20, 8);
        header->setSpacing(12);
        if (_userId) header->addWidget(new PersonAvatar(*_userId, _state, 40, inner()));
        auto* title = new QLabel(_name, inner());
        title->setObjectName(QStringLiteral("vp-name"));
        title->setTextFormat(Qt::PlainText);
        TextStyle{faceFont(outfitFamilies, 17, QFont::Bold), rgba(palette::text)}.applyTo(title);
        header->addWidget(title, 1);
        col->addLayout(header);

        _volumeBox = new QWidget(inner());
        auto* vol = new QVBoxLayout(_volumeBox);
        vol->setContentsMargins(20, 8, 20, 4);
        vol->setSpacing(6);
        _volumeText = new QLabel(_volumeBox);
        _volumeText->setObjectName(QStringLiteral("vp-volume-label"));
        monoStyle(11, rgba(palette::muted), 1.2).applyTo(_volumeText);
        vol->addWidget(_volumeText);
        _slider = new QSlider(Qt::Horizontal, _volumeBox);
        _slider->setObjectName(QStringLiteral("vp-volume"));
        _slider->setAccessibleName(QStringLiteral("User volume"));
        _slider->setRange(0, sliderSteps);
        vol->addWidget(_slider);
        // Fires for changes made by code too, so refresh() raises _syncing around its own. Without
        // that, 10 percent would be rounded to step 563 and written back to the state as about
        // 10.03 percent.
        connect(_slider, &QSlider::valueChanged, this, [this](int value) {
            if (_syncing || !_peer) return;
            _state.setPeerVolume(*_peer, sliderToVolume(double(value) / sliderSteps));
        });
        auto* muteRow = new QHBoxLayout;
        auto* muteText = new QLabel(QStringLiteral("Mute for me"), _volumeBox);
        TextStyle{faceFont(outfitFamilies, 14), rgba(palette::text)}.applyTo(muteText);
        muteRow->addWidget(muteText, 1);
        _mute = new Switch(_volumeBox);
        _mute->setObjectName(QStringLiteral("vp-mute"));
        _mute->setAccessibleName(QStringLiteral("Mute for me"));
        muteRow->addWidget(_mute);
        vol->addLayout(muteRow);
        // Uses clicked, which setChecked() does not emit, so refresh() can set the switch without
        // toggling the mute again. The refresh afterwards makes the switch show what the state
        // holds, whatever the click did to it.
        connect(_mute, &QAbstractButton::clicked, this, [this] {
            if (_peer) _state.togglePeerMutedForMe(*_peer);
            refresh();
        });
        col->addWidget(_volumeBox);

        if (_userId) {
            const AskedFrom ctx = _asked;
            AppState* st = &_state;
            const qint64 id = *_userId;
            auto* profile = menuRow(MenuAction{QStringLiteral("vp-profile"),
                                               QStringLiteral("person"),
                                               QStringLiteral("Profile"),
                                               false,
                                               {}},
                                    inner());
            // The sheet closes first, and the profile is then opened from the place that asked for
            // the sheet, or not at all if no widget is left.
            connect(profile, &QPushButton::clicked, this, [this, ctx, st, id] {
                closeSheet(this);
                if (QWidget* at = ctx.get()) showProfile(at, *st, id);
            });
            col->addWidget(profile);
        }

        _modBox = new QWidget(inner());
        _modColumn = new QVBoxLayout(_modBox);
        _modColumn->setContentsMargins(0, 0, 0, 0);
        _modColumn->setSpacing(0);
        col->addWidget(_modBox);

        connect(&_state, &AppState::changed, this, [this](Aspects changed) {
            if (changed &
                (aspect::call | aspect::voiceRooms | aspect::moderation | aspect::session)) {
                refresh();
            }
        });
        refresh();
    }

private:
    AskedFrom _asked;
    AppState& _state;
    QString _name;
    std::optional<CallPeer> _peer;
    std::optional<VoiceRoom> _room;
    // Fixed at opening; it decides whether the mute or the unmute row is built. Either action
    // closes the sheet, so it need not flip while the sheet is shown.
    bool _serverMuted;
    std::optional<qint64> _userId;

    QWidget* _volumeBox;
    QLabel* _volumeText;
    QSlider* _slider;
    Switch* _mute;
    QWidget* _modBox;
    QVBoxLayout* _modColumn;
    // The moderator rows shown, by the move targets they were made for.
    std::optional<QList<VoiceRoom>> _modFor;
    bool _syncing = false;

    void refresh() {
        // One's own volume cannot be set, and without a call or a peer there is nothing to set, so
        // the whole box is hidden in those cases.
        const bool volume = _peer && !_peer->isLocal && _state.call;
        _volumeBox->setVisible(volume);
        if (volume) {
            const double v = _state.volumeOf(*_peer);
            _volumeText->setText(QStringLiteral("USER VOLUME  ") + volumeLabel(v));
            // While the handle is held, the drag decides where it is; a refresh that arrives then
            // updates the label but does not pull the handle away.
            if (!_slider->isSliderDown()) {
                _syncing = true;
                _slider->setValue(int(std::lround(volumeToSlider(v) * sliderSteps)));
                _syncing = false;
            }
            _mute->setChecked(_state.mutedForMe(*_peer));
        }
        // Needs a user id, the right to manage voice, and permission to act on this very person.
        // This runs on each refresh, so the rows vanish when a right is lost while the sheet is
        // open.
        const bool mod =
            _userId && _state.can(QStringLiteral("voice.manage")) && _state.canActOn(*_userId);
        if (!mod) {
            if (_modFor) {
                // Direct children only: a deep search would also list the children of the rows,
                // which are deleted with their parents and would then be deleted twice.
                qDeleteAll(_modBox->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
                _modFor.reset();
            }
            _modBox->hide();
        } else {
            const QList<VoiceRoom> targets = voiceMoveTargets(_state, _room);
            // Rebuilt just when the targets differ, so other changes leave the rows alone. An
            // unset _modFor means no rows exist, which is not the same as rows built for an empty
            // list of targets.
            if (!_modFor || *_modFor != targets) buildModRows(targets);
            _modBox->show();
        }
        fitLater();
    }

    void buildModRows(const QList<VoiceRoom>& targets) {
        qDeleteAll(_modBox->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        _modFor = targets;
        auto* line = hairline(_modBox);
        _modColumn->addWidget(line);
        // Adds one row and ties it to its action. The click handler copies the strings, since the
        // references passed in here are gone long before the click.
        const auto add = [this](const QString& key, const QString& icon, const QString& label,
                                bool danger, const QString& action, const QString& done,
                                std::optional<QString> to) {
            auto* row = menuRow(MenuAction{key, icon, label, danger, {}}, _modBox);
            connect(row, &QPushButton::clicked, this,
                    [this, action, done, to] { act(action, done, to); });
            _modColumn->addWidget(row);
        };
        if (_serverMuted) {
            add(QStringLiteral("vp-server-unmute"), QStringLiteral("mic"),
                QStringLiteral("Server Unmute"), false, QStringLiteral("server_unmute"),
                _name + QStringLiteral(" can talk again."), std::nullopt);
        } else {
            add(QStringLiteral("vp-server-mute"), QStringLiteral("mic_off"),
                QStringLiteral("Server Mute"), true, QStringLiteral("server_mute"),
                _name + QStringLiteral(" is server-muted."), std::nullopt);
        }
        // One row for each room to move to. The target's key goes along as the destination; the
        // other actions pass none.
        for (const VoiceRoom& target : targets) {
            const QString label = target.label();
            add(QStringLiteral("vp-move-") + target.room, QStringLiteral("move_down"),
                QStringLiteral("Move to ") + label, false, QStringLiteral("move"),
                QStringLiteral("Moved ") + _name + QStringLiteral(" to ") + label + u'.',
                target.room);
        }
        add(QStringLiteral("vp-disconnect"), QStringLiteral("call_end"),
            QStringLiteral("Disconnect"), true, QStringLiteral("disconnect"),
            _name + QStringLiteral(" was disconnected."), std::nullopt);
    }

    // Closes the sheet first; the outcome is toasted on the screen that opened
    // it, else on the window.
    void act(const QString& action, const QString& done, std::optional<QString> to) {
        closeSheet(this);
        if (!_userId) return;
        _act(_asked, &_state, *_userId, action, done, std::move(to));
    }

    // Static, with its arguments by value, because the sheet is closed before the answer comes:
    // nothing here may go through the sheet. The state is held weakly for the same wait.
    static QCoro::Task<> _act(AskedFrom asked, QPointer<AppState> state, qint64 userId,
                              QString action, QString done, std::optional<QString> to) {
        if (!state) co_return;
        const std::optional<QString> error = co_await state->voiceAct(userId, action, to);
        // One toast for both outcomes: the error if there is one, else the sentence prepared for
        // success.
        if (QWidget* at = asked.get()) _toast(at, error.value_or(done));
    }
};

}  // namespace

QCoro::Task<> showVoicePersonSheet(QWidget* context, AppState& state, QString name,
                                   std::optional<CallPeer> peer, std::optional<VoiceRoom> room,
                                   bool serverMuted, std::optional<qint64> userId) {
    if (!context) co_return;
    auto* sheet = new _VoicePersonSheet(context, state, std::move(name), std::move(peer),
                                        std::move(room), serverMuted, userId);
    co_await openSheet(context, sheet);
}

// ---- The room menu
// -------------------------------------------------------------------------------

namespace {

// Returned as the error of the status dialog when the state has gone away while the dialog was
// open.
const QString signedOut = QStringLiteral("Not signed in");

// Asks for the room's status, starting from the present one. Empty text is allowed and is passed
// on, so a status can be taken away again; the row shows no status line for an empty one.
QCoro::Task<> setStatusStep(QWidget* context, AppState& state, VoiceRoom room) {
    QPointer<AppState> st(&state);
    NameSheetOptions options;
    options.subtitle = room.label();
    options.initial = room.status.value_or(QString());
    options.placeholder = QStringLiteral("What's happening in here?");
    options.maxLength = 100;
    options.allowEmpty = true;
    // A coroutine lambda reads its captures from the lambda object and not from its own frame.
    // Keeping it in a local of this suspended coroutine keeps st and room alive while a submit is
    // running.
    const NameSubmit submit = [st, room](QString text,
                                         QString) -> QCoro::Task<std::optional<QString>> {
        if (!st) co_return signedOut;
        co_return co_await st->setVoiceStatus(room, text);
    };
    const QString label = QStringLiteral("Status");
    const QString button = QStringLiteral("Save");
    const QString title = QStringLiteral("Set Channel Status");
    co_await showNameDialog(context, label, submit, button, title, options);
}

// Asks before deleting. Success is silent here; a failure is toasted.
QCoro::Task<> deleteStep(AskedFrom context, QPointer<AppState> state, VoiceRoom room) {
    QWidget* asker = context.get();
    if (!asker || !state) co_return;
    ConfirmOptions options;
    options.confirm = QStringLiteral("Delete channel");
    options.danger = true;
    const QString title = QStringLiteral("Delete Channel");
    const QString body = QStringLiteral("Are you sure you want to delete ") + room.label() +
                         QStringLiteral("? This cannot be undone.");
    const bool yes = co_await askConfirm(asker, title, body, options);
    // The state is checked again because the question can stay open for any length of time.
    if (!yes || !state) co_return;
    const std::optional<QString> error = co_await state->deleteVoiceChannel(room);
    if (!error) co_return;
    // Looked up anew: asker was found before two waits and may no longer exist.
    if (QWidget* at = context.get()) _toast(at, *error);
}

}  // namespace

// Builds the menu in display order. Membership and rights are judged once, when the menu is built;
// the entries later check just that their widget and, where they use it, the state still exist.
QList<MenuAction> voiceRoomMenuEntries(QWidget* context, AppState& state, const ServerDef& server,
                                       const VoiceRoom& room) {
    const bool in = inVoiceRoom(state, room);
    const bool manage = state.canManageVoice(room);
    // Each entry runs from the place the menu came from, else the window.
    const AskedFrom ctx(context);
    QPointer<AppState> st(&state);
    QList<MenuAction> out;
    if (in) {
        out.append(MenuAction{QStringLiteral("vr-open"), QStringLiteral("open_in_full"),
                              QStringLiteral("Open the call"), false, [ctx]() -> QCoro::Task<> {
                                  if (QWidget* at = ctx.get()) co_await openCallScreen(at);
                              }});
    } else {
        const QString slug = room.room;
        out.append(MenuAction{QStringLiteral("vr-join"), QStringLiteral("call"),
                              QStringLiteral("Join Voice"), false,
                              [ctx, st, slug]() -> QCoro::Task<> {
                                  QWidget* at = ctx.get();
                                  if (at && st) co_await joinQuietly(at, *st, slug);
                              }});
    }
    // Wider than the rights for editing and deleting: being in the call is enough, as is a room
    // marked isMine.
    if (in || manage || room.isMine) {
        out.append(MenuAction{QStringLiteral("vr-status"), QStringLiteral("edit_note"),
                              QStringLiteral("Set Channel Status"), false,
                              [ctx, st, room]() -> QCoro::Task<> {
                                  QWidget* at = ctx.get();
                                  if (at && st) co_await setStatusStep(at, *st, room);
                              }});
    }
    const QString url = callUrl(room.room);
    out.append(MenuAction{QStringLiteral("vr-copy"), QStringLiteral("link"),
                          QStringLiteral("Copy Link"), false, [ctx, url]() -> QCoro::Task<> {
                              QWidget* at = ctx.get();
                              if (!at) co_return;
                              const QString toast = QStringLiteral("Link copied");
                              co_await copyText(at, url, toast);
                          }});
    if (manage) {
        out.append(MenuAction{QStringLiteral("vr-edit"), QStringLiteral("edit"),
                              QStringLiteral("Edit Channel"), false,
                              [ctx, st, server, room]() -> QCoro::Task<> {
                                  QWidget* at = ctx.get();
                                  if (!at || !st) co_return;
                                  auto* sheet = new _VoiceEditSheet(*st, server, room);
                                  co_await openSheet(at, sheet);
                              }});
        out.append(MenuAction{
            QStringLiteral("vr-delete"), QStringLiteral("delete"), QStringLiteral("Delete Channel"),
            true, [ctx, st, room]() -> QCoro::Task<> { co_await deleteStep(ctx, st, room); }});
    }
    return out;
}

QCoro::Task<> showVoiceRoomMenu(QWidget* context, AppState& state, ServerDef server,
                                VoiceRoom room) {
    if (!context) co_return;
    // Lives in this coroutine's frame until showActions is done. The entries are coroutine
    // lambdas, so their captures are lost if the list and any copies of it go while one is still
    // running.
    QList<MenuAction> entries = voiceRoomMenuEntries(context, state, server, room);
    const QString title = room.label();
    co_await showActions(context, title, entries);
}

// ---- The edit sheet
// ------------------------------------------------------------------------------

std::optional<QString> voiceEditProblem(const QString& name, std::optional<qint64> limit) {
    if (name.isEmpty()) return QStringLiteral("Give it a name.");
    // Counts UTF-16 units, so a character outside the basic plane, such as most emoji, counts as
    // two.
    if (name.size() > 80) return QStringLiteral("Keep it to 80 characters.");
    // An unset limit stands for text that was not a whole number and gets the same message as one
    // out of range: "abc" and "100" are both refused, 0 and 99 pass.
    if (!limit || *limit < 0 || *limit > 99)
        return QStringLiteral("User limit is a whole number from 0 to 99.");
    return std::nullopt;
}

namespace {

QLabel* fieldLabel(const QString& text) {
    auto* label = new QLabel(text);
    TextStyle{faceFont(outfitFamilies, 12.5), rgba(palette::muted)}.applyTo(label);
    return label;
}

}  // namespace

_VoiceEditSheet::_VoiceEditSheet(AppState& state, ServerDef server, VoiceRoom room, QWidget* parent)
    : ModSheet(QStringLiteral("Edit Channel"), parent),
      _state(state),
      _server(std::move(server)),
      _room(std::move(room)) {
    setObjectName(QStringLiteral("voice-edit-sheet"));
    addBody(fieldLabel(QStringLiteral("Channel name")), 16);
    _name = new QLineEdit;
    _name->setObjectName(QStringLiteral("vr-name"));
    _name->setAccessibleName(QStringLiteral("Channel name"));
    _name->setText(_room.label());
    addBody(_name, 6);

    addBody(fieldLabel(QStringLiteral("Category")), 14);
    _categoryBox = new QComboBox;
    _categoryBox->setObjectName(QStringLiteral("vr-category"));
    _categoryBox->setAccessibleName(QStringLiteral("Category"));
    _categoryBox->addItem(QStringLiteral("No category"), QString());
    for (const QString& name : _categoryNames(_state, _server)) _categoryBox->addItem(name, name);
    // The room's category is kept apart from the box: if the list does not contain it, the box
    // shows "No category" while _category still holds the name, and saving does not clear it.
    _category = _room.category.value_or(QString());
    const int at = _categoryBox->findData(_category);
    _categoryBox->setCurrentIndex(at < 0 ? 0 : at);
    // Until something is chosen the room keeps its own category, listed or not.
    connect(_categoryBox, &QComboBox::activated, this, [this](int index) {
        _category = index < 0 ? QString() : _categoryBox->itemData(index).toString();
    });
    addBody(_categoryBox, 6);

    addBody(fieldLabel(QStringLiteral("User limit")), 14);
    _limit = new QLineEdit;
    _limit->setObjectName(QStringLiteral("vr-limit"));
    _limit->setAccessibleName(QStringLiteral("User limit"));
    // A hint for on-screen keyboards that does not stop other input, so _save() still parses and
    // checks the text.
    _limit->setInputMethodHints(Qt::ImhDigitsOnly);
    // A room without a limit shows 0, the same value that means no limit when it is saved.
    _limit->setText(QString::number(_room.userLimit.value_or(0)));
    addBody(_limit, 6);
    auto* explain =
        new QLabel(QStringLiteral("0 for no limit. Staff can always join a full channel."));
    explain->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, 12), rgba(palette::dim)}.applyTo(explain);
    addBody(explain, 4);

    auto* cancel = sheetButton(QStringLiteral("vr-cancel"), QStringLiteral("Cancel"), "text");
    connect(cancel, &QPushButton::clicked, this, [this] { closeSheet(this); });
    addAction(cancel);
    _saveButton = filledBusyButton(QStringLiteral("vr-save"), QStringLiteral("Save changes"));
    connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
    addAction(_saveButton);
}

// Checks the fields, sends the change, and closes on success. On failure the sheet stays open with
// what was typed, so it can be tried again. A second click during the request is ignored through
// busy().
QCoro::Task<> _VoiceEditSheet::_save() {
    if (busy()) co_return;
    const QString name = trimWhite(_name->text());
    // Tells a real 0 from text that failed to parse, as toLongLong() returns 0 for both. Empty
    // text and "3.5" leave ok false and give an unset limit, which voiceEditProblem() refuses;
    // past that check *limit is set.
    bool ok = false;
    const qint64 number = trimWhite(_limit->text()).toLongLong(&ok, 10);
    const std::optional<qint64> limit = ok ? std::optional<qint64>(number) : std::nullopt;
    if (const std::optional<QString> problem = voiceEditProblem(name, limit)) {
        setError(problem);
        co_return;
    }
    // The sheet can be closed during the request, so from the wait on it is reached through this
    // pointer and no member is used directly.
    QPointer<_VoiceEditSheet> self(this);
    setBusy(true);
    setError(std::nullopt);
    QPointer<AppState> st(&_state);
    const VoiceRoom room = _room;
    const QString category = _category;
    const std::optional<QString> error =
        co_await _state.editVoiceChannel(room, name, category, *limit);
    // Must come before any use of the sheet after the wait. If it was closed in the meantime, the
    // result is dropped without a message.
    if (!stillOpen(self)) co_return;
    if (!error) {
        closeSheet(self);
        co_return;
    }
    self->setBusy(false);
    self->setError(error);
}

}  // namespace zendrel
