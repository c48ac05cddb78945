#pragma once

// Opening a crate: the modal dialog with the reel of rank cards that spins,
// slows down and lands on the card the service chose, and the little maths
// behind it. The reel only animates towards the service's answer; nothing it
// does changes what was won.
//
// The reel is painted as one widget (strip, burst and marker), so a frame of
// the spin costs one translation of the strip and no layout. Its animations
// run on the injected clock: a frame timer while one of them runs, values
// computed from the clock's time, so tests step the spin by advancing time.

#include "data/achievements.h"
#include "data/clock.h"
#include "ui/kit/overlay_route.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QPainter;
class QStackedWidget;

namespace zendrel {

class AppState;
class BusyButton;

// ---- Geometry and maths ----------------------------------------------------------------

namespace reel {
constexpr qreal height = 152;
constexpr qreal cardWidth = 116;
constexpr qreal cardHeight = 136;
constexpr qreal pitch = 124;  // a card and the gap after it
constexpr qreal halfCard = 58;
constexpr qreal jitterSpan = 116 * 0.55;
constexpr qreal markerWidth = 16;
constexpr qint64 spinMs = 6500;
constexpr qint64 landMs = 1400;
constexpr qint64 tickMs = 160;
constexpr qint64 frameMs = 16;
constexpr qint64 fadeMs = 300;
}  // namespace reel

// CSS cubic-bezier(0.08, 0.72, 0.12, 1) at progress x in 0..1.
qreal crateSpinEase(qreal x);
// Elastic out: t itself at 0 and 1, else 2^(-10t) sin((t - 0.1) 2pi / 0.4) + 1.
qreal elasticOut(qreal t);
qreal easeOutCubic(qreal t);
// The seed's shift of the landing point: ((|seed| mod 1000) / 1000 - 0.5) x 116 x 0.55.
qreal landingJitter(qint64 seed);
// How far the strip moves left to bring card wonIndex's centre under the
// marker of a reel that wide, shifted by the seed's jitter.
qreal landingOffset(qint64 wonIndex, qreal width, qint64 seed);
// The slot under the marker when the strip has moved by offset.
qint64 markerSlot(qreal offset, qreal width);
// A voucher id's seed: the same id always gives the same one.
qint64 crateSeed(const QString& voucherId);

// ---- Painters --------------------------------------------------------------------------

// The marker over the reel's centre: a line (before the landing) and two
// triangles pointing at the strip.
struct _MarkerPainter {
    QColor colour;
    bool line = true;

    void paint(QPainter& p, const QSizeF& size) const;
    bool shouldRepaint(const _MarkerPainter& old) const {
        return colour != old.colour || line != old.line;
    }
};

// The burst of 28 particles after a rare landing. Particles are drawn from
// the seed afresh on every paint, never stored.
struct _BurstPainter {
    struct Particle {
        QPointF centre;
        qreal radius = 0;
        QColor colour;
        bool operator==(const Particle&) const = default;
    };
    static constexpr int count = 28;

    qreal progress = 0;
    QColor colour;
    qint64 seed = 0;

    // What one frame draws; none while progress is outside (0, 1).
    QList<Particle> particles(const QSizeF& size) const;
    void paint(QPainter& p, const QSizeF& size) const;
    bool shouldRepaint(const _BurstPainter& old) const { return progress != old.progress; }
};

// One card of the strip, 116 x 136, in the rank's colour.
struct _CrateCard {
    CrateItem item;
    bool highlighted = false;
    bool dimmed = false;
    qreal pop = 0;

    qreal scale() const { return 1 + 0.1 * pop; }
    qreal opacity() const { return dimmed ? 0.32 : 1.0; }
    // Paints the card with its top left corner at the painter's origin.
    void paint(QPainter& p) const;
};

// ---- Animations on the clock ----------------------------------------------------------

// A value running from 0 to 1 over a duration, read from the clock's time.
class ReelAnimation {
public:
    explicit ReelAnimation(qint64 durationMs) : _duration(durationMs) {}
    void start(qint64 nowMs) {
        _startedAt = nowMs;
        _atEnd = false;
    }
    // Jumps to the end and stops.
    void finish() {
        _startedAt.reset();
        _atEnd = true;
    }
    void stop() { _startedAt.reset(); }
    bool running() const { return _startedAt.has_value(); }
    // The linear progress now; 0 before it started, 1 once it has finished.
    qreal value(qint64 nowMs) const;
    qint64 duration() const { return _duration; }

private:
    qint64 _duration;
    std::optional<qint64> _startedAt;
    bool _atEnd = false;
};

// What the reel asks of the desktop.
enum class Haptic { selectionClick, mediumImpact };
struct ReelPlatform {
    bool reducedMotion = false;
    // Linux desktops have no haptic feedback; none does nothing.
    std::function<void(Haptic)> haptic;

    // The desktop's choice: GTK's gtk-enable-animations=false in settings.ini
    // of gtk-4.0 or gtk-3.0 under the config folder asks for reduced motion.
    static ReelPlatform desktop();
    // The same read from configHome (the XDG config folder).
    static bool reducedMotionIn(const QString& configHome);
};

// ---- The reel --------------------------------------------------------------------------

// The spin is there to be watched: it starts once the reel has a width and
// its route is on screen, as the route tells it (shown, back from the tray,
// moved by a zoom).
class CrateReel : public QWidget, public RouteShownListener {
    Q_OBJECT

public:
    // wonIndex outside the strip (or an empty strip) never indexes it: such a
    // reel lands at once, without a highlighted card.
    CrateReel(Clock& clock, QList<CrateItem> strip, qint64 wonIndex, std::function<void()> landed,
              qint64 seed, qint64 spinMs = reel::spinMs, ReelPlatform platform = {},
              QWidget* parent = nullptr);
    ~CrateReel() override;

    bool started() const { return _started; }
    bool landed() const { return _landed; }
    qreal reelWidth() const { return _width; }
    qreal landingOffsetValue() const { return _landingOffset; }
    qint64 lastSlot() const { return _lastSlot; }
    qreal spinValue() const;
    qreal landValue() const;
    qreal tickValue() const;
    // _offset: how far the strip has moved left now.
    qreal offset() const { return spinValue() * _landingOffset; }
    bool validIndex() const { return _wonIndex >= 0 && _wonIndex < _strip.size(); }

    // What a frame draws now.
    _MarkerPainter marker() const;
    qreal markerStretch() const;
    // None when no burst shows now.
    std::optional<_BurstPainter> burst() const;
    _CrateCard card(qint64 index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void routeShown() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Clock& _clock;
    QList<CrateItem> _strip;
    qint64 _wonIndex;
    std::function<void()> _landedCallback;
    qint64 _seed;
    ReelPlatform _platform;
    qreal _width = 0;
    qreal _landingOffset = 0;
    bool _landed = false;
    bool _started = false;
    qint64 _lastSlot = -1;
    ReelAnimation _spin;
    ReelAnimation _land;
    ReelAnimation _tick;
    std::unique_ptr<Timer> _frames;

    void _start();
    void startWhenDrawn();
    void _onSpin();
    void _landNow();
    void frame();
    void runFrames();
    QColor wonColour(QColor otherwise) const;
};

// ---- The dialog ------------------------------------------------------------------------

class CrateOpenDialog : public QWidget {
    Q_OBJECT

public:
    CrateOpenDialog(AppState& state, int tier, CrateOpening opening, bool preview,
                    ReelPlatform platform = ReelPlatform::desktop(), QWidget* parent = nullptr);

    bool landed() const { return _landed; }
    bool redeeming() const { return _redeeming; }
    const std::optional<QString>& redeemedRank() const { return _redeemedRank; }
    const std::optional<QString>& errorText() const { return _error; }
    // None when the opening's strip could not be shown.
    CrateReel* reelView() const { return _reel; }
    QColor outline() const;

    QCoro::Task<> _redeem();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& _state;
    int _tier;
    CrateOpening _opening;
    bool _preview;
    bool _landed = false;
    bool _redeeming = false;
    std::optional<QString> _redeemedRank;
    std::optional<QString> _error;

    CrateReel* _reel = nullptr;
    QWidget* _result;
    QWidget* _resultContent = nullptr;
    QGraphicsOpacityEffect* _fade = nullptr;
    ReelAnimation _fadeIn{reel::fadeMs};
    std::unique_ptr<Timer> _fadeFrames;
    QHBoxLayout* _buttons;
    QString _shownState;

    void render();
    void showResult(QWidget* content, const QString& state);
    void fadeFrame();
};

// Shows the dialog as a modal that only its own buttons close (neither a
// click beside it nor Escape); completes when it has closed.
QCoro::Task<> showCrateOpening(QWidget* context, CrateOpenDialog* dialog);

}  // namespace zendrel
