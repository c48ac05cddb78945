/*
 * Spins a strip of cards past a fixed marker to an index chosen beforehand, and hosts that reel in
 * a modal dialog which then shows the result and lets the member redeem it. CrateReel starts once
 * it has a width and its route is drawn; from then on a repeating frame() moves the spin, tick and
 * landing animations on by the clock, and painting reads its positions from them. Landing calls
 * back into CrateOpenDialog, whose render() picks the buttons and text from a few state flags.
 * _redeem() changes those flags around an awaited backend call and renders again on both sides of
 * it.
 */
#include "ui/community/crate_reel.h"

#include "data/app_log.h"
#include "state/app_state.h"
#include "ui/common/mod_sheets.h"
#include "ui/community/rewards_screen.h"
#include "ui/kit/blur.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/motion.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/theme.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zendrel {

namespace {

// Alpha is the top byte: 0x38 is 56 of 255, about 22%. Read it with QColor::fromRgba, since the
// plain QColor(QRgb) constructor drops alpha.
constexpr QRgb neutralOutline = 0x384E8063;

// Scales the alpha the colour already has instead of replacing it: 0.5 faded by 0.5 gives 0.25.
QColor fadedBy(QColor c, qreal alpha) {
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// x or y of the curve with control points a and b at parameter t.
qreal bezier(qreal a, qreal b, qreal t) {
    // The curve's ends are fixed at 0 and 1, so the first term drops out and the last is just t
    // cubed. With a = 0.08, b = 0.12, t = 0.5: 0.03 + 0.045 + 0.125 = 0.2.
    const qreal u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

// The derivative of bezier() by t, which crateSpinEase() needs for its Newton steps.
qreal bezierSlope(qreal a, qreal b, qreal t) {
    const qreal u = 1 - t;
    return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
}

// Up to two lines of text in width, the second cut with an ellipsis when
// more would follow.
QStringList twoLines(const QString& text, const QFont& font, qreal width) {
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The second line takes all the text that is left, not just what the layout would fit, so
        // that elidedText() can see whether an ellipsis is needed. simplified() turns line breaks
        // into spaces first.
        if (lines.size() == 1) {
            const QString rest = text.mid(line.textStart());
            lines.append(QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

}  // namespace

// ---- Maths -------------------------------------------------------------------------------

qreal crateSpinEase(qreal x) {
    // Time runs along x and progress along y, so t must first be solved from x and then put into
    // the y curve. For x = 0.2 the solution is t = 0.5, which gives y = 0.77: a fifth of the time
    // covers over three quarters of the way.
    constexpr qreal x1 = 0.08, y1 = 0.72, x2 = 0.12, y2 = 1.0;
    // Written as a negation so that NaN also ends here and never reaches the solver.
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    // x(t) rises monotonically: Newton from t = x, bisection when it strays.
    qreal t = x;
    for (int i = 0; i < 8; ++i) {
        const qreal err = bezier(x1, x2, t) - x;
        if (std::abs(err) < 1e-9) return bezier(y1, y2, t);
        const qreal slope = bezierSlope(x1, x2, t);
        // A nearly flat slope would throw the next t far away; bisection takes over instead, as it
        // does when t leaves 0..1 or eight steps are not enough.
        if (std::abs(slope) < 1e-6) break;
        t -= err / slope;
        if (t < 0 || t > 1) break;
    }
    // The wanted t stays between lo and hi, because x(t) rises: a midpoint whose x is too small
    // becomes lo, otherwise hi.
    qreal lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        t = (lo + hi) / 2;
        const qreal at = bezier(x1, x2, t);
        if (std::abs(at - x) < 1e-10) break;
        (at < x ? lo : hi) = t;
    }
    return bezier(y1, y2, t);
}

// Swings around 1 with a period of 0.4 while the swing shrinks: 1.25 at t = 0.2, 0.9375 at t =
// 0.4. The ends are returned as they are, since at t = 1 the formula would still be 1/1024 too
// high and the card would not settle at its exact size.
qreal elasticOut(qreal t) {
    if (t == 0 || t == 1) return t;
    return std::pow(2.0, -10 * t) * std::sin((t - 0.1) * 2 * std::numbers::pi / 0.4) + 1;
}

// Fast at first, then slowing: halfway through the time it has reached 0.875.
qreal easeOutCubic(qreal t) {
    const qreal u = 1 - t;
    return 1 - u * u * u;
}

qreal landingJitter(qint64 seed) {
    // |INT64_MIN| does not exist; its last three digits are what count.
    const qint64 lastDigits = seed < 0 ? -(seed % 1000) : seed % 1000;
    // Runs from -0.5 up to 0.499 of jitterSpan. A seed of 250 or of -250 gives -0.25 of it.
    return (qreal(lastDigits) / 1000 - 0.5) * reel::jitterSpan;
}

// The offset is the strip's x at the widget's left edge, so half the width is taken off to bring
// the won card under the marker in the middle. markerSlot() turns this back into wonIndex as long
// as the jitter keeps the marker within that card's pitch.
qreal landingOffset(qint64 wonIndex, qreal width, qint64 seed) {
    return qreal(wonIndex) * reel::pitch + reel::halfCard - width / 2 + landingJitter(seed);
}

// Floor, not a plain cast, which would round towards zero and count a position just left of the
// strip as slot 0.
qint64 markerSlot(qreal offset, qreal width) {
    return qint64(std::floor((offset + width / 2) / reel::pitch));
}

qint64 crateSeed(const QString& voucherId) {
    // The common 31-multiplier string hash over UTF-16 units, as a signed 32-bit value.
    quint32 h = 0;
    // Unsigned, so that overflow wraps by definition. "ab" gives 31 * 97 + 98 = 3105.
    for (QChar c : voucherId) h = 31 * h + c.unicode();
    // Hashes from 2^31 up turn negative here, which is why landingJitter() handles both signs. The
    // same voucher always gives the same landing point and the same burst.
    return qint32(h);
}

// ---- Painters ------------------------------------------------------------------------------

void _MarkerPainter::paint(QPainter& p, const QSizeF& size) const {
    const qreal a = size.width() / 2;
    const qreal h = size.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The line reaches 2 px into each 10 px triangle, so no gap shows at their tips.
    if (line) p.fillRect(QRectF(a - 1, 8, 2, h - 16), fadedBy(colour, 0.9));
    p.setBrush(colour);
    const QPointF down[] = {{a - 7, 0}, {a + 7, 0}, {a, 10}};
    p.drawPolygon(down, 3);
    const QPointF up[] = {{a - 7, h}, {a + 7, h}, {a, h - 10}};
    p.drawPolygon(up, 3);
    p.restore();
}

// Works out the burst afresh for each frame and keeps no particles in between. The generator
// restarts from the same seed, so particle i gets the same angle, reach and size every time, and
// progress alone moves and fades it.
QList<_BurstPainter::Particle> _BurstPainter::particles(const QSizeF& size) const {
    QList<Particle> out;
    if (!(progress > 0) || progress >= 1) return out;
    QRandomGenerator random(quint32(quint64(seed) ^ (quint64(seed) >> 32)));
    const qreal e = easeOutCubic(progress);
    const qreal alpha = (1 - progress) * 0.9;
    const qreal cx = size.width() / 2;
    const qreal cy = size.height() / 2;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Three draws per particle, in a fixed order. Adding, dropping or swapping one changes the
        // pattern for every seed.
        const qreal u1 = random.generateDouble();
        const qreal u2 = random.generateDouble();
        const qreal angle = u1 * 2 * std::numbers::pi;
        // At progress 0.5 the ease is 0.875, so a particle with u2 = 0.5 is 105 px out sideways,
        // or 63 px if it flies straight up or down, as the height is flattened to 0.6.
        const qreal distance = (60 + 120 * u2) * e;
        const QPointF centre(cx + std::cos(angle) * distance,
                             cy + std::sin(angle) * distance * 0.6);
        const QColor c = fadedBy(i % 2 ? QColor(Qt::white) : colour, alpha);
        const qreal u3 = random.generateDouble();
        out.append(Particle{centre, 2 + 2.5 * u3, c});
    }
    return out;
}

void _BurstPainter::paint(QPainter& p, const QSizeF& size) const {
    const QList<Particle> all = particles(size);
    if (all.isEmpty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const Particle& particle : all) {
        p.setBrush(particle.colour);
        p.drawEllipse(particle.centre, particle.radius, particle.radius);
    }
    p.restore();
}

void _CrateCard::paint(QPainter& p) const {
    const QColor c = rankColour(item.key);
    const QRectF box(0, 0, reel::cardWidth, reel::cardHeight);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Multiplied into the painter's own opacity, so a card drawn by a faded painter stays faded.
    p.setOpacity(p.opacity() * opacity());
    // Moves the origin to the centre for the scaling and back again, so the card grows in place
    // and not away from its top left corner.
    p.translate(box.center());
    p.scale(scale(), scale());
    p.translate(-box.center());

    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    if (highlighted) {
        // The glow goes down first, so the card covers its middle. The area is 64 px larger on
        // each side to leave the blur room to spread.
        paintBlurred(p, box.adjusted(-64, -64, 64, 64), sigmaForBlurRadius(24), QPointF(),
                     [&](QPainter& g) {
                         g.setRenderHint(QPainter::Antialiasing);
                         g.setPen(Qt::NoPen);
                         g.setBrush(fadedBy(c, 0.55));
                         g.drawRoundedRect(box.adjusted(-2, -2, 2, 2), 12, 12);
                     });
    }
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, QColor::fromRgba(0xFF0D1712));
    fill.setColorAt(1, fadedBy(c, 0.28));
    p.fillPath(shape, fill);
    // The clip cuts the bottom bar to the rounded corners; the inner restore lifts it again so
    // that the outline below is not cut.
    p.save();
    p.setClipPath(shape);
    p.fillRect(QRectF(0, box.bottom() - 5, box.width(), 5), c);
    p.restore();
    if (highlighted) {
        // A stroke lies half on each side of its path, so the path moves in by half the pen: 1 px
        // for this one, 0.5 px for the thinner one. The corner radius shrinks by the same amount.
        p.setPen(QPen(c, 2));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 9, 9);
    } else {
        p.setPen(QPen(fadedBy(c, 0.35), 1));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    }

    // The medal (a trophy for the top rank), the label and "RANK", centred as a block.
    const QFont labelFont = faceFont(outfitFamilies, 13, QFont::Bold);
    QFont rankFont = faceFont(monoFamilies, 9, QFont::DemiBold);
    rankFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    const QStringList lines = twoLines(item.label, labelFont, box.width() - 14);
    const qreal lineHeight = QFontMetricsF(labelFont).height();
    const qreal rankHeight = QFontMetricsF(rankFont).height();
    constexpr qreal iconSize = 38;
    // Depends on how many lines the label took, so the lines must be broken before the block can
    // be placed.
    const qreal blockHeight = iconSize + 6 + lines.size() * lineHeight + 2 + rankHeight;
    // The 5 px bar at the bottom is left out of the height, so the block is centred in the space
    // above it.
    qreal y = (box.height() - 5 - blockHeight) / 2;
    const QString icon = item.key == QLatin1String("king_queen") ? QStringLiteral("emoji_events")
                                                                 : QStringLiteral("military_tech");
    p.setFont(Icon::font(icon, iconSize));
    p.setPen(c);
    p.drawText(QRectF(0, y, box.width(), iconSize), Qt::AlignCenter, Icon::glyphText(icon));
    y += iconSize + 6;
    p.setFont(labelFont);
    p.setPen(Qt::white);
    for (const QString& line : lines) {
        p.drawText(QRectF(0, y, box.width(), lineHeight), Qt::AlignCenter, line);
        y += lineHeight;
    }
    y += 2;
    p.setFont(rankFont);
    p.setPen(c);
    p.drawText(QRectF(0, y, box.width(), rankHeight), Qt::AlignCenter, QStringLiteral("RANK"));
    p.restore();
}

// ---- Animations and the desktop ---------------------------------------------------------------

qreal ReelAnimation::value(qint64 nowMs) const {
    // Without a start time the animation rests at one of its ends, as _atEnd says. While it runs,
    // 75 ms into a duration of 300 gives 0.25, and a late frame is held at 1.
    if (!_startedAt) return _atEnd ? 1 : 0;
    if (_duration <= 0) return 1;
    return std::clamp(qreal(nowMs - *_startedAt) / qreal(_duration), 0.0, 1.0);
}

bool ReelPlatform::reducedMotionIn(const QString& configHome) {
    // The qualified name reaches the free function; without it the member would call itself
    // without end.
    return zendrel::reducedMotionIn(configHome);
}

ReelPlatform ReelPlatform::desktop() {
    // Sets reducedMotion and leaves the haptic callback at its default, so the reel tests that
    // callback before each call.
    ReelPlatform p;
    p.reducedMotion =
        reducedMotionIn(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return p;
}

// ---- The reel ----------------------------------------------------------------------------

CrateReel::CrateReel(Clock& clock, QList<CrateItem> strip, qint64 wonIndex,
                     std::function<void()> landed, qint64 seed, qint64 spinMs,
                     ReelPlatform platform, QWidget* parent)
    : QWidget(parent),
      _clock(clock),
      _strip(std::move(strip)),
      _wonIndex(wonIndex),
      _landedCallback(std::move(landed)),
      _seed(seed),
      _platform(std::move(platform)),
      _spin(spinMs),
      _land(reel::landMs),
      _tick(reel::tickMs) {
    // Nothing spins yet. The landing offset depends on the real width, so the start waits for
    // resizeEvent() or routeShown().
    setObjectName(QStringLiteral("crate-reel"));
    setFixedHeight(int(reel::height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CrateReel::~CrateReel() {
    // The frame callback uses this object, so it goes first, while the other members still exist.
    _frames.reset();
}

QSize CrateReel::sizeHint() const {
    return QSize(600, int(reel::height));
}

QSize CrateReel::minimumSizeHint() const {
    // A width of 0 lets the layout make the reel narrower than the 600 px of its size hint.
    return QSize(0, int(reel::height));
}

qreal CrateReel::spinValue() const {
    return crateSpinEase(_spin.value(_clock.monotonicMs()));
}

qreal CrateReel::landValue() const {
    return _land.value(_clock.monotonicMs());
}

qreal CrateReel::tickValue() const {
    return _tick.value(_clock.monotonicMs());
}

// The fallback covers a won index outside the strip, where there is no card to take a colour from.
QColor CrateReel::wonColour(QColor otherwise) const {
    return validIndex() ? rankColour(_strip.at(_wonIndex).key) : otherwise;
}

_MarkerPainter CrateReel::marker() const {
    return _MarkerPainter{
        _landed ? wonColour(QColor::fromRgba(palette::gold)) : QColor::fromRgba(palette::gold),
        !_landed};
}

qreal CrateReel::markerStretch() const {
    // A new slot restarts the tick, which widens the marker to 1.35 and lets it shrink back: 1.175
    // when the tick is half done.
    return _landed ? 1.0 : 1 + 0.35 * (1 - tickValue());
}

std::optional<_BurstPainter> CrateReel::burst() const {
    // Only ranks with a rarity above 4 get a burst, and only while the landing animation is
    // between its ends.
    if (!_landed || !validIndex() || rankRarity(_strip.at(_wonIndex).key) <= 4) return std::nullopt;
    const qreal t = landValue();
    if (!(t > 0) || t >= 1) return std::nullopt;
    return _BurstPainter{t, wonColour(QColor()), _seed};
}

_CrateCard CrateReel::card(qint64 index) const {
    _CrateCard c;
    if (index >= 0 && index < _strip.size()) c.item = _strip.at(index);
    // With an invalid won index no card counts as won, so after landing the whole strip is dimmed.
    const bool won = validIndex() && index == _wonIndex;
    c.highlighted = _landed && won;
    c.dimmed = _landed && !won;
    c.pop = c.highlighted ? elasticOut(std::clamp(landValue(), 0.0, 1.0)) : 0;
    return c;
}

void CrateReel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A change of height alone must not ask for another start.
    if (qreal(width()) == _width) return;
    _width = width();
    // Started once: a later width is kept but does not move the landing point.
    startWhenDrawn();
}

void CrateReel::routeShown() {
    // A start asked for while the route was out of sight has come to nothing, so it is asked for
    // again here.
    if (!_started) startWhenDrawn();
}

void CrateReel::startWhenDrawn() {
    // After that frame, while its route is on screen; the route tells it again
    // when it comes back.
    afterFrame(this, [this] {
        // Checked when the frame is done and not when the start was requested, since the route may
        // have changed in between. Several requests can be waiting at once; _start() lets just one
        // through.
        const OverlayRoute* route = OverlayRoute::holding(this);
        if (route && route->drawn() && isVisibleTo(route)) _start();
    });
}

void CrateReel::_start() {
    if (_started || !(_width > 0)) return;
    _started = true;
    if (!validIndex()) {
        // There is no card to stop at, so the spin counts as over, but landing still runs and the
        // owner still gets its callback.
        _spin.finish();
        _landNow();
        return;
    }
    // Fixed here for the whole spin, and needed before the first use of offset() below.
    _landingOffset = landingOffset(_wonIndex, _width, _seed);
    // Reduced motion skips the spin alone; the landing and its callback follow at once.
    if (_platform.reducedMotion) {
        _spin.finish();
        _landNow();
        return;
    }
    _spin.start(_clock.monotonicMs());
    _onSpin();
    runFrames();
}

void CrateReel::_onSpin() {
    // Compares slots once per frame, so a fast spin that goes from slot 12 to 15 between two
    // frames gives one tick and one click, not three.
    const qint64 slot = markerSlot(offset(), _width);
    if (slot == _lastSlot) return;
    _lastSlot = slot;
    _tick.start(_clock.monotonicMs());
    runFrames();
    if (_platform.haptic) _platform.haptic(Haptic::selectionClick);
}

void CrateReel::_landNow() {
    // Also while the window is hidden in the tray: the dialog then shows the
    // result and its buttons when the member comes back.
    if (_landed || !stillOpen(this)) return;
    // Set before anything else, so that a second call returns early. The callback comes last, when
    // the reel's own state is complete, because it runs the owner's code.
    _landed = true;
    if (_platform.haptic) _platform.haptic(Haptic::mediumImpact);
    _land.start(_clock.monotonicMs());
    runFrames();
    update();
    if (_landedCallback) _landedCallback();
}

void CrateReel::runFrames() {
    // One timer serves spin, tick and landing, so asking again while it runs changes nothing.
    if (_frames) return;
    _frames = _clock.repeating(reel::frameMs, [this] { frame(); });
}

void CrateReel::frame() {
    const qint64 now = _clock.monotonicMs();
    if (_tick.running() && _tick.value(now) >= 1) _tick.finish();
    if (_land.running() && _land.value(now) >= 1) _land.finish();
    if (_spin.running()) {
        // Kept in a variable because finish() ends the running state. The order matters: finish
        // the spin, let _onSpin() see the final slot, then land.
        const bool done = _spin.value(now) >= 1;
        if (done) _spin.finish();
        _onSpin();
        if (done) _landNow();
    }
    update();
    // Tested last, since _onSpin() and _landNow() may have started a tick or the landing in this
    // very frame. When all three rest, the timer stops and the reel costs nothing.
    if (!_spin.running() && !_land.running() && !_tick.running()) _frames.reset();
}

void CrateReel::paintEvent(QPaintEvent*) {
    const qreal w = width();
    const qreal h = height();
    if (w <= 0 || h <= 0) return;
    QPainter p(this);
    const qreal dpr = devicePixelRatioF();

    // The strip on a layer of its own, so the edge fade takes only it.
    QImage layer(QSize(qCeil(w * dpr), qCeil(h * dpr)), QImage::Format_ARGB32_Premultiplied);
    // The image has physical pixels but is painted in logical ones: 600 px at a ratio of 1.5 is
    // 900 px wide and still addressed as 600.
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        const qreal moved = offset();
        const qreal top = (h - reel::cardHeight) / 2;
        // Paints the cards in view plus a spare one at each side, for glow or scaling that reaches
        // past a card's own box. For an empty strip last is -1 and the loop does not run.
        const qint64 first = std::max<qint64>(0, qint64(std::floor(moved / reel::pitch)) - 1);
        const qint64 last =
            std::min<qint64>(_strip.size() - 1, qint64(std::ceil((moved + w) / reel::pitch)) + 1);
        for (qint64 i = first; i <= last; ++i) {
            lp.save();
            lp.translate(qreal(i) * reel::pitch - moved, top);
            card(i).paint(lp);
            lp.restore();
        }
        QLinearGradient fade(0, 0, w, 0);
        fade.setColorAt(0, Qt::transparent);
        fade.setColorAt(0.14, Qt::black);
        fade.setColorAt(0.86, Qt::black);
        fade.setColorAt(1, Qt::transparent);
        // Multiplies what is already in the layer by the gradient's alpha; its black is never
        // seen. At a width of 600 the cards fade over the outer 84 px on each side.
        lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        lp.fillRect(QRectF(0, 0, w, h), fade);
    }
    p.drawImage(QPointF(0, 0), layer);

    // The burst and the marker go straight onto the widget, after the layer, so the edge fade
    // leaves them alone.
    if (const auto b = burst()) b->paint(p, QSizeF(w, reel::height));

    const _MarkerPainter m = marker();
    p.save();
    // Stretches the marker sideways about its own middle, so it stays centred while it ticks.
    p.translate(w / 2, 0);
    p.scale(markerStretch(), 1);
    p.translate(-reel::markerWidth / 2, 0);
    m.paint(p, QSizeF(reel::markerWidth, reel::height));
    p.restore();
}

// ---- The dialog ---------------------------------------------------------------------------

namespace {

// A centred modal that neither a click beside it nor Escape closes.
class _LockedDialogRoute : public OverlayRoute {
public:
    _LockedDialogRoute(QWidget* layer, QWidget* content)
        : OverlayRoute(layer, content, QStringLiteral("Crate opening")) {
        // Creating the route already shows it, so no separate call is needed.
        present();
    }

protected:
    QRect placeContent(const QSize& area) const override {
        // Leaves at least 24 px at each side: an area 500 wide gives 452, a wide one stops at 660.
        // The height is what the dialog needs at that width, cut to the area less 48 px.
        const int w = std::max(0, std::min(660, area.width() - 48));
        const int h = std::clamp(content()->heightForWidth(w), 0, std::max(0, area.height() - 48));
        return QRect((area.width() - w) / 2, (area.height() - h) / 2, w, h);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        OverlayRoute::keyPressEvent(event);
    }
};

QLabel* textLine(const QString& text, const QFont& font, QColor colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Labels and error messages arrive from elsewhere; as plain text, any markup in them is shown
    // literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    TextStyle{font, colour}.applyTo(label);
    return label;
}

}  // namespace

CrateOpenDialog::CrateOpenDialog(AppState& state, int tier, CrateOpening opening, bool preview,
                                 ReelPlatform platform, QWidget* parent)
    : QWidget(parent), _state(state), _tier(tier), _opening(std::move(opening)), _preview(preview) {
    setObjectName(QStringLiteral("crate-open"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(14);

    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(new Icon(QStringLiteral("vpn_key"), 20, tierColour(tier), this));
    auto* name = new QLabel(tierName(tier), this);
    name->setObjectName(QStringLiteral("crate-title"));
    TextStyle{faceFont(outfitFamilies, 17, QFont::Bold), QColor::fromRgba(palette::text)}.applyTo(
        name);
    title->addWidget(name);
    if (_preview) {
        auto* tag = new QLabel(QStringLiteral("PREVIEW"), this);
        tag->setObjectName(QStringLiteral("crate-preview-tag"));
        monoStyle(10, QColor::fromRgba(palette::muted), 1.2, QFont::DemiBold).applyTo(tag);
        tag->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid rgba(138, 161, 148, 120);"
                           " border-radius: 4px; padding: 1px 6px; }"));
        title->addWidget(tag);
    }
    title->addStretch();
    column->addLayout(title);

    const qint64 at = _opening.at;
    if (_opening.strip.isEmpty() || at < 0 || at >= _opening.strip.size()) {
        // The service's answer cannot be animated: the result stands on its own.
        logWarn(QStringLiteral("rewards"),
                QStringLiteral("crate opening with won index %1 outside a strip of %2; shown "
                               "without the reel")
                    .arg(at)
                    .arg(_opening.strip.size()));
        // With this set and no reel made, the render() at the end of the constructor goes straight
        // to the result.
        _landed = true;
    } else {
        // The callback holds a guarded pointer and checks it, so a dialog that is closing or gone
        // is not rendered again.
        QPointer<CrateOpenDialog> self(this);
        _reel = new CrateReel(
            state.clock, _opening.strip, at,
            [self] {
                if (!stillOpen(self)) return;
                self->_landed = true;
                self->render();
            },
            crateSeed(_opening.voucher.id), reel::spinMs, std::move(platform), this);
        column->addWidget(_reel);
    }

    _result = new QWidget(this);
    _result->setObjectName(QStringLiteral("crate-result"));
    _result->setMinimumHeight(52);
    auto* resultBox = new QVBoxLayout(_result);
    resultBox->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_result);

    _buttons = new QHBoxLayout;
    _buttons->setSpacing(8);
    _buttons->addStretch();
    // All three buttons are built once and render() shows or hides them. It finds them by object
    // name, so a name changed here must change there too.
    auto* keep =
        sheetButton(QStringLiteral("crate-keep"), QStringLiteral("Keep for later"), "text", this);
    connect(keep, &QPushButton::clicked, this, [this] { OverlayRoute::closeFrom(this); });
    auto* redeem = filledBusyButton(QStringLiteral("crate-redeem"), QStringLiteral("Redeem now"),
                                    this, QStringLiteral("Redeeming…"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // being awaited.
    connect(redeem, &QPushButton::clicked, this, [this] { _redeem(); });
    auto* done = sheetButton(QStringLiteral("crate-done"), QStringLiteral("Close"), "filled", this);
    connect(done, &QPushButton::clicked, this, [this] { OverlayRoute::closeFrom(this); });
    _buttons->addWidget(keep);
    _buttons->addWidget(redeem);
    _buttons->addWidget(done);
    column->addLayout(_buttons);
    render();
}

QColor CrateOpenDialog::outline() const {
    // Neutral until the landing, so the border does not give the rank away while the reel still
    // spins.
    return _landed ? fadedBy(rankColour(_opening.voucher.rankKey), 0.7)
                   : QColor::fromRgba(neutralOutline);
}

int CrateOpenDialog::heightForWidth(int width) const {
    // Wrapped text makes the height depend on the width; the route asks for it when it places the
    // dialog.
    return layout()->totalHeightForWidth(width);
}

QSize CrateOpenDialog::sizeHint() const {
    return QSize(660, heightForWidth(660));
}

void CrateOpenDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(outline(), 1));
    p.setBrush(QColor::fromRgba(palette::surface));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

// Brings buttons and text in line with the state flags and may be called at any time. No button
// shows before landing. After it, a preview has Close, a real win has Keep and Redeem, and a
// redeemed one has Done.
void CrateOpenDialog::render() {
    auto* keep = findChild<QPushButton*>(QStringLiteral("crate-keep"));
    auto* redeem = findChild<BusyButton*>(QStringLiteral("crate-redeem"));
    auto* done = findChild<QPushButton*>(QStringLiteral("crate-done"));
    const bool real = !_preview;
    keep->setVisible(_landed && real && !_redeemedRank);
    redeem->setVisible(_landed && real && !_redeemedRank);
    redeem->setBusy(_redeeming);
    done->setVisible(_landed && (_preview || _redeemedRank));
    done->setText(_preview ? QStringLiteral("Close") : QStringLiteral("Done"));

    const QColor muted = QColor::fromRgba(palette::muted);
    if (!_landed) {
        // _shownState names the content on display, so rendering again for the same state neither
        // rebuilds it nor restarts the fade.
        if (_shownState != QLatin1String("rolling")) {
            auto* rolling =
                textLine(QStringLiteral("Rolling…"), faceFont(outfitFamilies, 15), muted, nullptr);
            rolling->setObjectName(QStringLiteral("rolling"));
            rolling->setFixedHeight(52);
            rolling->setAlignment(Qt::AlignCenter);
            showResult(rolling, QStringLiteral("rolling"));
        }
    } else if (_redeemedRank) {
        if (_shownState != QLatin1String("redeemed")) {
            auto* text = textLine(
                QStringLiteral("Redeemed. You are now ") + *_redeemedRank + QLatin1Char('.'),
                faceFont(outfitFamilies, 16, QFont::DemiBold), QColor::fromRgba(palette::text),
                nullptr);
            text->setObjectName(QStringLiteral("crate-redeemed"));
            text->setMinimumHeight(52);
            text->setAlignment(Qt::AlignCenter);
            showResult(text, QStringLiteral("redeemed"));
        }
    } else {
        // The error text is part of the name, so a new error replaces the content, and clearing it
        // for another try brings back the plain result.
        const QString state = QStringLiteral("won|") + _error.value_or(QString());
        if (_shownState != state) {
            auto* won = new QWidget;
            won->setObjectName(QStringLiteral("crate-won"));
            auto* box = new QVBoxLayout(won);
            box->setContentsMargins(0, 0, 0, 0);
            box->setSpacing(4);
            box->addWidget(textLine(
                _preview ? QStringLiteral("This roll landed on") : QStringLiteral("You won"),
                faceFont(outfitFamilies, 13), muted, won));
            auto* label =
                textLine(_opening.voucher.label, faceFont(outfitFamilies, 26, QFont::Bold),
                         rankColour(_opening.voucher.rankKey), won);
            label->setObjectName(QStringLiteral("crate-won-label"));
            box->addWidget(label);
            box->addWidget(textLine(
                _preview ? QStringLiteral("A preview: no key was used and nothing was won.")
                         : QStringLiteral("rank voucher · redeem it now, keep it, or give it to "
                                          "someone from Rewards"),
                faceFont(outfitFamilies, 13), muted, won));
            if (_error) {
                auto* error = textLine(*_error, faceFont(outfitFamilies, 13),
                                       QColor::fromRgba(palette::red), won);
                error->setObjectName(QStringLiteral("crate-error"));
                box->addWidget(error);
            }
            showResult(won, state);
        }
    }
    update();
}

void CrateOpenDialog::showResult(QWidget* content, const QString& state) {
    // Relies on the constructor having given _result a QVBoxLayout.
    auto* box = static_cast<QVBoxLayout*>(_result->layout());
    if (_resultContent) {
        // Hidden at once so that it takes no room beside the new content; the deletion itself
        // waits for the event loop.
        _resultContent->hide();
        _resultContent->deleteLater();
    }
    _resultContent = content;
    content->setParent(_result);
    box->addWidget(content);
    content->show();
    const bool first = _shownState.isEmpty();
    _shownState = state;
    // Through the zoom's view a graphics effect draws nothing at all: there
    // the new content shows at once.
    if (first || window()->graphicsProxyWidget()) return;
    // The new content fades in over 300 ms; the effect is there only meanwhile.
    if (!_fade) {
        _fade = new QGraphicsOpacityEffect(_result);
        _result->setGraphicsEffect(_fade);
    }
    // A change in the middle of a fade reuses the effect and the timer and starts again from
    // transparent.
    _fade->setOpacity(0);
    _fadeIn.start(_state.clock.monotonicMs());
    if (!_fadeFrames) _fadeFrames = _state.clock.repeating(reel::frameMs, [this] { fadeFrame(); });
}

void CrateOpenDialog::fadeFrame() {
    const qreal t = _fadeIn.value(_state.clock.monotonicMs());
    if (_fade) _fade->setOpacity(t);
    if (t >= 1) {
        _fadeIn.finish();
        _fadeFrames.reset();
        // Deletes the effect.
        _result->setGraphicsEffect(nullptr);
        // Cleared so that the next showResult() makes a new effect instead of using the deleted
        // one.
        _fade = nullptr;
    }
}

QCoro::Task<> CrateOpenDialog::_redeem() {
    // Repeated clicks, previews, an unfinished roll and a voucher already redeemed all stop here.
    if (_preview || _redeeming || !_landed || _redeemedRank) co_return;
    _redeeming = true;
    _error.reset();
    // Shows the button as busy and removes the last error before the wait begins.
    render();
    const QString label = _opening.voucher.label;
    auto got = co_await loadFor(this, _state.backend.redeemVoucher(_opening.voucher.id));
    // A dialog closed meanwhile is only waiting to go.
    if (got.gone() || !stillOpen(this)) co_return;
    // An empty answer still counts as success; the voucher's own label then stands in for the
    // rank's name. A failure leaves _redeemedRank unset, so Keep and Redeem stay and the member
    // can try again.
    if (got)
        _redeemedRank = got->isEmpty() ? label : *got;
    else
        _error = got.error();
    _redeeming = false;
    render();
}

QCoro::Task<> showCrateOpening(QWidget* context, CrateOpenDialog* dialog) {
    // The dialog is handed over to this function, so with nothing to show it on it must be deleted
    // here.
    if (!context) {
        delete dialog;
        co_return;
    }
    Answer answer = (new _LockedDialogRoute(OverlayLayer::of(context), dialog))->answer();
    // Resumes once the route has its answer, so the caller can wait for the dialog to end.
    co_await answer;
}

}  // namespace zendrel
