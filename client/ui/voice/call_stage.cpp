/*
 * Lays out a running call's people and videos by hand: without videos, a centred grid of person
 * tiles; with them, a video grid or one spotlit video above a strip of person tiles. A repeating
 * timer calls tick(), where engineMoved() compares the engine with what the last rebuild()
 * recorded; a resize or show rebuilds at once. rebuild() takes peers and speakers from the engine,
 * drops tiles whose key is gone, picks a layout and reuses the tiles kept in _people and _videos.
 * Taps on tiles return as signals that open a person's sheet or toggle the spotlight.
 */
#include "ui/voice/call_stage.h"

#include "data/clock.h"
#include "ui/common/app_scope.h"
#include "ui/common/avatar.h"
#include "ui/kit/icon.h"
#include "ui/kit/theme.h"
#include "ui/voice/voice_rooms.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace zendrel {

// ---- Rules --------------------------------------------------------------------------

QSizeF _fitTiles(int count, qreal W, qreal H, qreal g, qreal min, qreal max, qreal a) {
    // This also guards the divisions below; the fallback size is not rounded down as the normal
    // result is.
    if (count <= 0 || W <= 0 || H <= 0) return {min, min / a};
    qreal best = 0;
    // Tries each column count c with k = ceil(count / c) rows and keeps the widest tile that fits
    // both ways. Five tiles in 1000 x 600 with gap 12 and aspect 1.45: two columns allow 278.4
    // (height decides), three allow 325.3 (width decides), four allow 241, so the answer is 325 x
    // 224.
    for (int c = 1; c <= count; ++c) {
        const int k = (count + c - 1) / c;
        const qreal byColumns = (W - (c - 1) * g) / c;
        const qreal byRows = ((H - (k - 1) * g) / k) * a;
        best = std::max(best, std::min(byColumns, byRows));
    }
    // The order of the limits matters: min beats max, and W beats both, so a very narrow stage
    // gets tiles below min. When min is what wins, the rows may need more height than H, and the
    // caller's scroll area takes the rest.
    best = std::min(best, max);
    best = std::max(best, min);
    best = std::min(best, W);
    return {std::floor(best), std::floor(best / a)};
}

// Shares W evenly, counting a gap at both ends, then holds the width between 1.05 and 1.45 times
// the height. With W 1000, g 12 and b 96, four people would get 235 and are held to 139.2, eight
// get 111.5, and twelve would get 70.3 but are held at 100.8, which makes the strip scroll.
qreal _stripTileWidth(int n, qreal W, qreal g, qreal b) {
    const int count = std::max(n, 1);
    return std::clamp((W - (count + 1) * g) / count, 1.05 * b, 1.45 * b);
}

bool _speakingNow(const CallPeer& peer, const QSet<QString>& speaking,
                  QHash<QString, qint64>& lastHeard, qint64 now) {
    // Checked before the engine's report, so muting ends the ring at once instead of after the
    // hold, and nothing is remembered for a muted person.
    if (peer.muted) return false;
    if (speaking.contains(peer.identity)) {
        lastHeard.insert(peer.identity, now);
        return true;
    }
    // The hold bridges short pauses in speech: last heard at 1000, a person still counts at 1449
    // but not at 1450. Someone never heard reads as heard at time 0.
    return now - lastHeard.value(peer.identity, 0) < speakingHoldMs;
}

QList<CallPeer> _stagePeople(const PeerMap& peers) {
    QList<CallPeer> out(peers.begin(), peers.end());
    // The sort is stable, so people whose lower-cased names are equal keep the order of the map
    // and don't swap places between rebuilds.
    std::stable_sort(out.begin(), out.end(), [](const CallPeer& a, const CallPeer& b) {
        if (a.isLocal != b.isLocal) return a.isLocal;
        return a.name.toLower() < b.name.toLower();
    });
    return out;
}

namespace {

// n tiles need n * w + (n - 1) * gap, which is the same as n * (w + gap) <= width + gap. Width
// 1000, tile 325 and gap 12 give 1012 / 337, so 3. At least 1 is answered even if the tile is too
// wide, because callers divide by the result and step their loops by it.
int tilesPerRow(QSizeF tile, qreal width, qreal gap) {
    return std::max(1, int(std::floor((width + gap) / (tile.width() + gap))));
}

// The height that flowTiles gives n tiles.
qreal flowHeight(int n, QSizeF tile, qreal width, qreal gap) {
    if (n <= 0) return 0;
    const int perRow = tilesPerRow(tile, width, gap);
    const int rows = (n + perRow - 1) / perRow;
    return rows * tile.height() + (rows - 1) * gap;
}

// Lays out tiles of one size in wrapping rows, centred, gap apart, inside
// width (padding already taken off); answers the height used.
qreal flowTiles(const QList<QWidget*>& tiles, QSizeF tile, qreal left, qreal top, qreal width,
                qreal gap) {
    if (tiles.isEmpty()) return 0;
    const int perRow = tilesPerRow(tile, width, gap);
    const int n = int(tiles.size());
    qreal y = top;
    for (int start = 0; start < n; start += perRow) {
        // The last row may be shorter and is centred by its own width: two tiles of 325 with gap
        // 12 in a width of 1000 start 169 from the left.
        const int inRow = std::min(perRow, n - start);
        const qreal rowWidth = inRow * tile.width() + (inRow - 1) * gap;
        qreal x = left + (width - rowWidth) / 2;
        for (int i = start; i < start + inRow; ++i) {
            tiles[i]->setGeometry(QRectF(x, y, tile.width(), tile.height()).toRect());
            tiles[i]->show();
            x += tile.width() + gap;
        }
        y += tile.height() + gap;
    }
    // The loop adds a gap after the last row too; it is taken off here so that the result agrees
    // with flowHeight.
    return y - gap - top;
}

// The strip scrolls sideways when its people do not fit; the wheel moves it.
class StripArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // Follows whichever axis turned further, so a plain vertical wheel also moves the strip. A
    // usual notch of 120 scrolls 60 pixels, and the scroll bar keeps the value within its range.
    // Accepting the event keeps it from reaching the widgets behind.
    void wheelEvent(QWheelEvent* e) override {
        const QPoint d = e->angleDelta();
        const int delta = qAbs(d.x()) > qAbs(d.y()) ? d.x() : d.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta / 2);
        e->accept();
    }
};

// Wraps content in a transparent, frameless scroll area that takes ownership of it. The content is
// not resized with the area, so rebuild() must size it, and that size decides how far it scrolls.
QScrollArea* stageScroll(const QString& key, QWidget* content, QWidget* parent,
                         bool sideways = false) {
    QScrollArea* area = sideways ? new StripArea(parent) : new QScrollArea(parent);
    if (sideways) area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setObjectName(key);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(false);
    // This only hides the bar; its range still exists, which is what StripArea moves.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->setWidget(content);
    // Must come after setWidget, which turns the content's background filling on.
    content->setAutoFillBackground(false);
    return area;
}

}  // namespace

// ---- _TileLabel -------------------------------------------------------------------------

_TileLabel::_TileLabel(QWidget* parent) : QWidget(parent) {
    // Clicks fall through to the tile, which decides what a tap means.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void _TileLabel::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    updateGeometry();
    update();
}

QSize _TileLabel::sizeHint() const {
    // Measured on this widget: the font's size is in points, so its pixels follow the screen.
    const QFontMetricsF fm(_font, const_cast<_TileLabel*>(this));
    // The width covers the 7 pixels of padding on both sides that paintEvent takes off, plus one
    // spare so that rounding doesn't cut a text that fits.
    return {int(std::ceil(fm.horizontalAdvance(_text))) + 15, int(std::ceil(fm.height())) + 6};
}

void _TileLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    p.setPen(Qt::white);
    p.setFont(_font);
    const QRect text = rect().adjusted(7, 0, -7, 0);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(_text, Qt::ElideRight, text.width()));
}

// ---- _PersonTile ----------------------------------------------------------------------

_PersonTile::_PersonTile(AppState& state, const CallPeer& peer, QWidget* parent)
    : QWidget(parent), _state(state), _peer(peer) {
    setObjectName(QStringLiteral("call-peer-") + peer.identity);
    setCursor(Qt::PointingHandCursor);
    // The size here is only a start: place() swaps the avatar for one of the right diameter once
    // present() has worked it out.
    _avatar = new Avatar(peer.name, std::nullopt, state, 28, this);
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _label = new _TileLabel(this);
    _sign = new Icon(QString(), 14, QColor::fromRgba(palette::red), this);
    _sign->hide();
}

// Low tiles give the avatar a larger share of their height: 96 high gives 53.8, 224 high gives
// 103. The limit of half the width is applied last, so a narrow tile can go below 28.
qreal _PersonTile::avatarSizeFor(qreal w, qreal h) {
    const qreal size = h < 110 ? 0.56 * h : 0.46 * h;
    return std::min(std::clamp(size, 28.0, 120.0), w / 2);
}

QString _PersonTile::sign() const {
    // A server mute hides the person's own mute, since it is the one they can't lift by themselves
    // being unmuted.
    if (_serverMuted) return QStringLiteral("block");
    if (_peer.muted) return QStringLiteral("mic_off");
    return {};
}

void _PersonTile::present(const CallPeer& peer, const QString& label, bool speaking,
                          bool serverMuted, qreal width, qreal height) {
    // The stage presents every tile five times a second: the tile paints
    // again only when its ring comes or goes (a new size repaints by itself,
    // and the label, avatar and sign repaint themselves when they change).
    const bool ringChanged = _speaking != speaking;
    _peer = peer;
    _speaking = speaking;
    _serverMuted = serverMuted;
    // Label, sign and avatar size are set before the geometry is worked out, because place() reads
    // all three.
    _label->setText(label);
    _name = peer.name;
    _url.reset();
    // The avatar prefers the name and picture from the snapshot when the peer maps to a known
    // user; the text on the label stays what the stage passed in.
    if (peer.userId && _state.snapshot) {
        const auto it = _state.snapshot->users.constFind(*peer.userId);
        if (it != _state.snapshot->users.constEnd()) {
            _name = it->fullName;
            _url = it->avatarUrl;
        }
    }
    _avatar->setPerson(_name, _url);
    const QString icon = sign();
    _sign->setVisible(!icon.isEmpty());
    if (!icon.isEmpty()) {
        _sign->setName(icon);
        _sign->setToolTip(_serverMuted ? QStringLiteral("Server muted") : QStringLiteral("Muted"));
    }
    _avatarSize = avatarSizeFor(width, height);
    resize(int(width), int(height));
    // Called even though resizeEvent also does it: with an unchanged size no resize event comes,
    // yet a new label or sign still moves things.
    place();
    if (ringChanged) QWidget::update();
}

void _PersonTile::place() {
    const qreal s = _avatarSize;
    const qreal h = height();
    // Low tiles lift the avatar to leave room for the label.
    const qreal free = h - s;
    // For a tile 96 high with an avatar of 53.8, the free 42.2 would put the top at 21.1; the
    // factor 0.55 lifts it to 11.6.
    const qreal top = h < 110 ? free / 2 * (1 - 0.45) : free / 2;
    _avatar->setGeometry(QRectF((width() - s) / 2, top, s, s).toRect());
    // An avatar keeps its diameter; a new one is made only when the size changes.
    if (std::abs(_avatar->diameter() - s) > 0.5) {
        auto* fresh = new Avatar(_name, _url, _state, s, this);
        fresh->setAttribute(Qt::WA_TransparentForMouseEvents);
        fresh->setGeometry(_avatar->geometry());
        fresh->show();
        delete _avatar;
        _avatar = fresh;
        // The new avatar was added last and so lies on top of its siblings; label and sign have to
        // be brought back above it.
        _label->raise();
        _sign->raise();
    }
    // The 18 pixels are the 14 of the icon and a gap of 4. The label gives them up from its own
    // width, so a long name is cut short and the sign stays inside the tile.
    const int signWidth = _sign->isVisible() ? 18 : 0;
    const QSize hint = _label->sizeHint();
    const int labelWidth = std::min(hint.width(), width() - 12 - signWidth);
    _label->setGeometry(6, height() - 6 - hint.height(), std::max(0, labelWidth), hint.height());
    if (_sign->isVisible())
        _sign->setGeometry(6 + labelWidth + 4,
                           height() - 6 - hint.height() + (hint.height() - 14) / 2, 14, 14);
}

void _PersonTile::resizeEvent(QResizeEvent*) {
    place();
}

void _PersonTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by a pixel so that the outline isn't cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setBrush(QColor::fromRgba(palette::surface));
    if (_speaking)
        p.setPen(QPen(themeColor(palette::accent, 0.75), 1.5));
    else
        p.setPen(QPen(QColor::fromRgba(palette::divider), 1));
    p.drawRoundedRect(box, 12, 12);
    if (!_speaking) return;
    // The ring around the avatar, with a soft glow.
    const QRectF avatar = QRectF(_avatar->geometry());
    const QPointF c = avatar.center();
    // The accent disc reaches 3 pixels past the avatar, a child that is painted over it, so only a
    // ring shows. The glow reaches 15 further: an avatar 54 wide gives r = 30 and a glow of radius
    // 45 that starts to fade at 30 / 45 of the way out.
    const qreal r = avatar.width() / 2 + 3;
    QRadialGradient glow(c, r + 15);
    glow.setColorAt(r / (r + 15), themeColor(palette::accent, 0.45));
    glow.setColorAt(1, themeColor(palette::accent, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, r + 15, r + 15);
    p.setBrush(QColor::fromRgba(palette::accent));
    p.drawEllipse(c, r, r);
}

void _PersonTile::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the tile cancels the tap, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

// ---- _VideoTile --------------------------------------------------------------------------

_VideoTile::_VideoTile(std::unique_ptr<QWidget> view, QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    // The tile becomes the view's owner through Qt's parent link, so the view goes when the tile
    // is deleted. The view may be null, and then the tile is just black with a label.
    _view = view.release();
    if (_view) {
        _view->setParent(this);
        _view->setObjectName(QStringLiteral("video-view"));
        _view->show();
    }
    _label = new _TileLabel(this);
}

void _VideoTile::resizeEvent(QResizeEvent*) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    const QRegion clip(path.toFillPolygon().toPolygon());
    // The view is a child with square corners that would paint over a rounded background, so the
    // whole tile is masked; a mask clips children too.
    setMask(clip);
    if (_view) _view->setGeometry(rect());
    const QSize hint = _label->sizeHint();
    _label->setGeometry(8, height() - 8 - hint.height(), std::min(hint.width(), width() - 16),
                        hint.height());
    // The view shares the tile's whole area, so the label must be kept above it.
    _label->raise();
}

void _VideoTile::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::black);
}

void _VideoTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

// ---- CallStage ------------------------------------------------------------------------------

CallStage::CallStage(bool compact, QWidget* parent)
    : StateScreen(&AppScope::read(parent), parent),
      _compact(compact),
      _state(AppScope::read(parent)) {
    reads(aspect::call | aspect::callMedia | aspect::voiceRooms | aspect::people);
    setObjectName(QStringLiteral("call-stage"));
    _peopleGrid = new QWidget;
    _peopleGrid->setObjectName(QStringLiteral("call-people-grid"));
    _peopleArea = stageScroll(QStringLiteral("call-people"), _peopleGrid, this);
    _videoGrid = new QWidget;
    _videoGrid->setObjectName(QStringLiteral("call-videos"));
    _videoArea = stageScroll(QStringLiteral("call-video-grid"), _videoGrid, this);
    _strip = new QWidget;
    _strip->setObjectName(QStringLiteral("call-strip"));
    _stripArea = stageScroll(QStringLiteral("call-strip-area"), _strip, this, true);
    _spotRow = new QWidget(this);
    _spotRow->setObjectName(QStringLiteral("screen-volume-row"));
    auto* row = new QHBoxLayout(_spotRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(
        new Icon(QStringLiteral("volume_up"), 18, QColor::fromRgba(palette::muted), _spotRow));
    _volume = new QSlider(Qt::Horizontal, _spotRow);
    _volume->setObjectName(QStringLiteral("screen-volume"));
    _volume->setRange(0, 100);
    row->addWidget(_volume, 1);
    connect(_volume, &QSlider::valueChanged, this, [this](int value) {
        // An empty _volumeFor means that no one's screen is under the slider, and the value is
        // then not stored.
        if (!_volumeFor.isEmpty()) _state.setScreenVolume(_volumeFor, value);
    });
    _peopleArea->hide();
    _videoArea->hide();
    _stripArea->hide();
    _spotRow->hide();
    _repaint = _state.clock.repeating(stageRepaintMs, [this] { tick(); });
}

CallStage::~CallStage() {
    // The timer's callback holds a bare this, so it goes before the members that it reads.
    _repaint.reset();
}

void CallStage::tick() {
    // Nothing is built while hidden; showEvent makes up for what was missed.
    if (isVisible() && engineMoved()) rebuild();
}

bool CallStage::engineMoved() const {
    const VoiceEngine* engine = _state.call ? _state.call->engine.get() : nullptr;
    // Only the address is compared, and _builtEngine is never followed, since that engine may be
    // gone by now.
    if (engine != _builtEngine) return true;
    if (!engine) return false;
    // A ring held after its speaker went quiet goes when its time is up.
    const qint64 now = _state.clock.nowMs();
    // The extra repaint interval makes sure that one tick falls after the hold has ended. Last
    // heard at 1000 with ticks at 1400 and 1600: the second is 600 later, over the 450 of the hold
    // but under 650, so it builds and takes the ring away.
    for (const qint64 heard : _lastHeard) {
        if (now - heard < speakingHoldMs + stageRepaintMs) return true;
    }
    if (engine->speaking() != _builtSpeaking) return true;
    // With both ends given, a different number of peers counts as a change too.
    return !std::equal(engine->peers.begin(), engine->peers.end(), _builtPeers.begin(),
                       _builtPeers.end());
}

void CallStage::resizeEvent(QResizeEvent* event) {
    StateScreen::resizeEvent(event);
    rebuild();
}

void CallStage::showEvent(QShowEvent* event) {
    StateScreen::showEvent(event);
    rebuild();
}

// The user's own mute comes from the app state; for others the participant list of the room is
// searched by user id. Without a room, an id or a match the answer is no.
bool CallStage::serverMutedOf(const CallPeer& peer, const std::optional<VoiceRoom>& room) const {
    if (peer.isLocal) return _state.serverMuted;
    if (!room || !peer.userId) return false;
    for (const VoiceParticipant& p : room->participants) {
        if (p.userId == *peer.userId) return p.serverMuted;
    }
    return false;
}

_PersonTile* CallStage::personTileFor(const CallPeer& peer) {
    // The entry is made if it is missing, and the QPointer turns null if the tile was deleted
    // elsewhere, so both cases lead to a new tile.
    QPointer<_PersonTile>& tile = _people[peer.identity];
    if (!tile) {
        tile = new _PersonTile(_state, peer, this);
        const QString identity = peer.identity;
        // The lambda keeps the identity, not the peer, and looks the tile up on the tap, so the
        // sheet opens with what was last presented and not with the state at creation.
        connect(tile, &_PersonTile::tapped, this, [this, identity] {
            const QPointer<_PersonTile> t = _people.value(identity);
            if (t) openPerson(t->peer(), t->serverMuted());
        });
    }
    return tile;
}

_VideoTile* CallStage::videoTileFor(VoiceEngine& engine, const Video& video) {
    const QString key = video.key();
    QPointer<_VideoTile>& tile = _videos[key];
    if (!tile) {
        // The engine is asked for a view only when no tile exists for this key; later rebuilds
        // move the same tile and refresh its label.
        tile = new _VideoTile(engine.video(video.peer.identity, video.kind), this);
        tile->setObjectName(QStringLiteral("stage-") + video.kind + u'-' + video.peer.identity);
        connect(tile, &_VideoTile::tapped, this, [this, key] { toggleSpotlight(key); });
    }
    const QString who = video.peer.isLocal ? QStringLiteral("You") : video.peer.name;
    tile->setLabel(video.kind == QLatin1String("screen") ? who + QStringLiteral(" · screen") : who);
    return tile;
}

void CallStage::toggleSpotlight(const QString& key) {
    if (_spotlight == key)
        _spotlight.reset();
    else
        _spotlight = key;
    rebuild();
}

void CallStage::openPerson(const CallPeer& peer, bool serverMuted) {
    QString name = peer.name;
    if (peer.isLocal && _state.snapshot && !_state.snapshot->me.fullName.isEmpty())
        name = _state.snapshot->me.fullName;
    const std::optional<VoiceRoom> room =
        _state.call ? _state.voiceRoom(_state.call->room) : std::nullopt;
    showVoicePersonSheet(this, _state, name, peer, room, serverMuted, peer.userId);
}

void CallStage::rebuild() {
    // This copy keeps the call, and with it the engine pointer taken below, from going away in the
    // middle of a build.
    const std::shared_ptr<VoiceCall> call = _state.call;
    VoiceEngine* engine = call ? call->engine.get() : nullptr;
    QList<CallPeer> people;
    QList<Video> videos;
    QSet<QString> speaking;
    ++_builds;
    // The engine, its peers and its speakers are recorded here for engineMoved(); anything else
    // from the engine that the stage comes to show must be compared there as well.
    _builtEngine = engine;
    _builtPeers.clear();
    if (engine) {
        speaking = engine->speaking();
        _builtPeers.assign(engine->peers.begin(), engine->peers.end());
        people = _stagePeople(engine->peers);
        for (const CallPeer& peer : people) {
            // Someone sharing both gives two videos with different keys, the screen first.
            if (peer.screen) videos.append({QStringLiteral("screen"), peer});
            if (peer.camera) videos.append({QStringLiteral("camera"), peer});
        }
    }
    _builtSpeaking = speaking;
    const qint64 now = _state.clock.nowMs();
    const std::optional<VoiceRoom> room = call ? _state.voiceRoom(call->room) : std::nullopt;

    // Tiles of people and videos that are gone go with them.
    QSet<QString> peopleKeys;
    for (const CallPeer& p : people) peopleKeys.insert(p.identity);
    // Erasing answers the next entry, so the iterator moves on only when one is kept. Deleting a
    // tile also takes it out of its parent, and deleting a null one does nothing.
    for (auto it = _people.begin(); it != _people.end();) {
        if (!peopleKeys.contains(it.key()) || !it.value()) {
            delete it.value().data();
            it = _people.erase(it);
        } else {
            ++it;
        }
    }
    QSet<QString> videoKeys;
    for (const Video& v : videos) videoKeys.insert(v.key());
    for (auto it = _videos.begin(); it != _videos.end();) {
        if (!videoKeys.contains(it.key()) || !it.value()) {
            delete it.value().data();
            it = _videos.erase(it);
        } else {
            ++it;
        }
    }

    const qreal W = width();
    qreal H = height();
    if (H <= 0 && screen()) H = 0.6 * screen()->size().height();
    const qreal g = gap();

    const auto updatePerson = [&](_PersonTile* tile, const CallPeer& peer, qreal w, qreal h) {
        // Asking also records the time in _lastHeard, so both layouts must come through here for
        // the hold to work.
        const bool talking = _speakingNow(peer, speaking, _lastHeard, now);
        tile->present(peer, peer.isLocal ? QStringLiteral("You") : peer.name, talking,
                      serverMutedOf(peer, room), w, h);
    };

    std::optional<Video> spot;
    // A spotlight whose video has ended matches nothing and the grid is shown; the key is kept, so
    // the video is large again if it returns.
    if (_spotlight) {
        for (const Video& v : videos) {
            if (v.key() == *_spotlight) {
                spot = v;
                break;
            }
        }
    }

    if (videos.isEmpty()) {
        _videoArea->hide();
        _stripArea->hide();
        _spotRow->hide();
        _volumeFor.clear();
        const QSizeF tile =
            _fitTiles(int(people.size()), W - 2 * g, H - 2 * g, g, 120, maxPersonWidth(), 1.45);
        QList<QWidget*> tiles;
        for (const CallPeer& peer : people) {
            _PersonTile* t = personTileFor(peer);
            // Reparenting hides a widget, so it is done only on a change of layout; flowTiles
            // shows the tile again.
            if (t->parent() != _peopleGrid) t->setParent(_peopleGrid);
            updatePerson(t, peer, tile.width(), tile.height());
            tiles.append(t);
        }
        _peopleArea->setGeometry(0, 0, int(W), int(H));
        // For five people in 1000 x 600 with gap 12, inner is 576 and the tiles are 317 x 218 in
        // two rows, 448 high together, so they are shifted down by 64.
        const qreal inner = std::max(0.0, H - 2 * g);
        // Rows that fit are centred in the area's height; more scroll. Each
        // tile is placed once: a tile moved away and back is painted again,
        // five times a second.
        const qreal shift =
            std::max(0.0, (inner - flowHeight(int(tiles.size()), tile, W - 2 * g, g)) / 2);
        const qreal used = flowTiles(tiles, tile, g, g + int(shift), W - 2 * g, g);
        // At least as high as the area, so that the grid scrolls only when the rows need more.
        _peopleGrid->resize(int(W), int(std::max(used, inner) + 2 * g));
        _peopleArea->show();
        return;
    }

    _peopleArea->hide();
    const qreal b = stripHeight();
    // The strip: one row of person tiles, centred, at the bottom.
    const qreal stripWidth = _stripTileWidth(int(people.size()), W, g, b);
    _stripArea->setGeometry(0, int(H - g - b), int(W), int(b));
    {
        const int n = int(people.size());
        const qreal rowWidth = n * stripWidth + std::max(0, n - 1) * g;
        // Twelve tiles of 100.8 with gaps of 12 take 1341.6, so in a width of 1000 the strip
        // becomes 1366 wide and scrolls, starting at g. A row that fits is centred and the strip
        // is just W wide.
        _strip->resize(int(std::ceil(std::max(W, rowWidth + 2 * g))), int(b));
        qreal x = std::max(g, (W - rowWidth) / 2);
        for (const CallPeer& peer : people) {
            _PersonTile* t = personTileFor(peer);
            if (t->parent() != _strip) t->setParent(_strip);
            updatePerson(t, peer, stripWidth, b);
            // present() sets the tile's size but not its place, so the strip does that itself.
            t->move(int(x), 0);
            t->show();
            x += stripWidth + g;
        }
    }
    _stripArea->show();

    // The video area: from g to the strip's top less g.
    const QRectF area(g, g, W - 2 * g, std::max(0.0, H - b - 3 * g));
    if (!spot) {
        _spotRow->hide();
        _volumeFor.clear();
        // The three gaps lie above the videos, between them and the strip, and below the strip: a
        // height of 600 with b 96 and g 12 leaves 468. At least 60 is assumed so that tiles keep a
        // usable size on a very low stage.
        const qreal h = std::max(60.0, H - b - 3 * g);
        const QSizeF tile = _fitTiles(int(videos.size()), W - 2 * g, h, g, 100, 4000, 16.0 / 9.0);
        QList<QWidget*> tiles;
        for (const Video& v : videos) {
            _VideoTile* t = videoTileFor(*engine, v);
            if (t->parent() != _videoGrid) t->setParent(_videoGrid);
            tiles.append(t);
        }
        _videoArea->setGeometry(area.toRect());
        const qreal shift = std::max(
            0.0, (area.height() - flowHeight(int(tiles.size()), tile, area.width(), g)) / 2);
        // Left is 0 here because the area itself is already set in by g, while the people's area
        // spans the stage and pads inside.
        const qreal used = flowTiles(tiles, tile, 0, int(shift), area.width(), g);
        _videoGrid->resize(int(area.width()), int(std::max(used, area.height())));
        _videoArea->show();
        return;
    }

    // The spotlight: one video as large as it can be, the screen's sound under it.
    _videoArea->hide();
    // Hiding the video area doesn't hide a tile that is a child of the stage itself, so the others
    // are hidden one by one.
    for (const Video& v : videos) {
        if (v.key() != spot->key()) {
            if (QPointer<_VideoTile> t = _videos.value(v.key())) t->hide();
        }
    }
    // Only someone else's screen gets a volume slider, not a camera or the user's own screen.
    const bool slider = spot->kind == QLatin1String("screen") && !spot->peer.isLocal;
    const qreal sliderHeight = slider ? 32 : 0;
    const qreal spaceH = std::max(0.0, area.height() - sliderHeight);
    qreal vw = area.width();
    qreal vh = vw * 9.0 / 16.0;
    // Takes the full width at 16:9 unless that is too high. In 976 x 468 with the slider, 436 is
    // left: 976 would need 549, so the video becomes 775 x 436, and the slider's 4 + 28 pixels end
    // at the area's bottom.
    if (vh > spaceH) {
        vh = spaceH;
        vw = vh * 16.0 / 9.0;
    }
    const qreal top = area.top() + (area.height() - vh - sliderHeight) / 2;
    _VideoTile* t = videoTileFor(*engine, *spot);
    // The spotlit tile sits directly on the stage, outside the scrolling grid.
    if (t->parent() != this) t->setParent(this);
    t->setGeometry(QRectF(area.left() + (area.width() - vw) / 2, top, vw, vh).toRect());
    t->show();
    if (slider) {
        // The slider is shared by whoever is in the spotlight. With the name cleared and signals
        // blocked, putting in the stored value (100 if there is none) can't be saved as if the
        // user had moved it, least of all for the person shown before.
        _volumeFor.clear();
        const QSignalBlocker block(_volume);
        _volume->setValue(_state.screenVolumes.value(spot->peer.identity, 100));
        _volumeFor = spot->peer.identity;
        _spotRow->setGeometry(QRectF(area.left() + (area.width() - std::min(vw, 320.0)) / 2,
                                     top + vh + 4, std::min(vw, 320.0), 28)
                                  .toRect());
        _spotRow->show();
        _spotRow->raise();
    } else {
        _volumeFor.clear();
        _spotRow->hide();
    }
}

}  // namespace zendrel
