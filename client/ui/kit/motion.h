#pragma once

// The kit's short animations (pages coming and going, popovers fading) on
// Qt's animation framework, and the desktop's wish for less motion. An
// animation only shows a change: what it shows has already happened when it
// starts, so a second change during it starts from what is on screen and
// lands where the state is.

#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace zendrel {

namespace motion {

// How long pages take to come and go, popovers to fade, and a card's
// elevation or colour to change.
constexpr int pageMs = 200;
constexpr int fadeMs = 150;
constexpr int elevationMs = 200;

}  // namespace motion

// Whether the desktop asks for reduced motion, as far as Qt and the desktop
// say: the application style's widget animation time is 0, or GTK's
// gtk-enable-animations is false in settings.ini of gtk-4.0 or gtk-3.0 under
// the config folder (what GNOME's and most desktops' animation switches
// write). Read anew at each use, so a change applies to the next animation.
bool reducedMotion();
// The same GTK setting read from configHome (the XDG config folder).
bool reducedMotionIn(const QString& configHome);

// A picture of what a widget showed, fading from fromOpacity to nothing over
// ms while it travels by travel, above its parent's other children; it then
// deletes itself. It takes no input: the widgets under it are live.
class Afterimage : public QWidget {
    Q_OBJECT

public:
    Afterimage(QWidget* parent, const QRect& at, QPixmap picture, qreal fromOpacity, int ms,
               QPoint travel = {});

    QVariantAnimation* animation() const { return _animation; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _picture;
    qreal _from;
    QPoint _travel;
    QVariantAnimation* _animation;
};

// Fades w in from transparent over ms; the effect goes when it ends. Answers
// the animation (none when w was shown at once). fadeOpacity(w) tells how far
// the fade has come (1 without one).
QVariantAnimation* fadeIn(QWidget* w, int ms);
qreal fadeOpacity(const QWidget* w);
// Ends a running fade of w at once, leaving w opaque and without an effect.
void stopFade(QWidget* w);

}  // namespace zendrel
