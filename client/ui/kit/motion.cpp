#include "ui/kit/motion.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QVariantAnimation>

namespace zendrel {

bool reducedMotionIn(const QString& configHome) {
    if (configHome.isEmpty()) return false;
    for (const char* folder : {"gtk-4.0", "gtk-3.0"}) {
        const QString file =
            QDir(configHome).filePath(QLatin1String(folder) + QStringLiteral("/settings.ini"));
        if (!QFileInfo::exists(file)) continue;
        const QSettings ini(file, QSettings::IniFormat);
        const QVariant v = ini.value(QStringLiteral("Settings/gtk-enable-animations"));
        if (!v.isValid()) continue;
        const QString text = v.toString().trimmed().toLower();
        return text == QLatin1String("false") || text == QLatin1String("0");
    }
    return false;
}

bool reducedMotion() {
    if (const QStyle* style = QApplication::style()) {
        if (style->styleHint(QStyle::SH_Widget_Animation_Duration) == 0) return true;
    }
    return reducedMotionIn(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// ---- Afterimage ---------------------------------------------------------------------------

Afterimage::Afterimage(QWidget* parent, const QRect& at, QPixmap picture, qreal fromOpacity, int ms,
                       QPoint travel)
    : QWidget(parent),
      _picture(std::move(picture)),
      _from(fromOpacity),
      _travel(travel),
      _animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("afterimage"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(at);
    _animation->setDuration(std::max(1, ms));
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(_animation, &QVariantAnimation::finished, this, [this] {
        hide();
        deleteLater();
    });
    show();
    raise();
    _animation->start();
}

void Afterimage::paintEvent(QPaintEvent*) {
    const qreal t = _animation->currentValue().toReal();
    QPainter p(this);
    p.setOpacity(_from * (1 - t));
    p.drawPixmap(QPointF(_travel) * t, _picture);
}

// ---- Fading in ----------------------------------------------------------------------------

namespace {

// The fade is a child of its widget (not a property, which a kept part's
// comparison would read).
const QString fadeName = QStringLiteral("fade-in");

QVariantAnimation* fadeOf(const QWidget* w) {
    return w->findChild<QVariantAnimation*>(fadeName, Qt::FindDirectChildrenOnly);
}

}  // namespace

QVariantAnimation* fadeIn(QWidget* w, int ms) {
    stopFade(w);
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(0);
    w->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(w);
    animation->setObjectName(fadeName);
    animation->setDuration(std::max(1, ms));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& v) { effect->setOpacity(v.toReal()); });
    QObject::connect(animation, &QVariantAnimation::finished, w, [w] { stopFade(w); });
    animation->start();
    return animation;
}

qreal fadeOpacity(const QWidget* w) {
    const QVariantAnimation* animation = fadeOf(w);
    return animation ? animation->currentValue().toReal() : 1.0;
}

void stopFade(QWidget* w) {
    QVariantAnimation* animation = fadeOf(w);
    if (!animation) return;
    animation->setObjectName(QString());
    animation->disconnect(w);
    animation->stop();
    animation->deleteLater();
    // Drawn plainly again: an effect costs an off-screen picture each frame.
    w->setGraphicsEffect(nullptr);
}

}  // namespace zendrel
