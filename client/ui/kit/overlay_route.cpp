#include "ui/kit/overlay_route.h"

#include "ui/kit/frame.h"
#include "ui/kit/motion.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zendrel {

namespace {

// The barrier of modal routes: black at 54 %.
const QColor barrierColor(0, 0, 0, 138);

}  // namespace

QList<QWidget*> focusChain(QWidget* root) {
    QList<QWidget*> chain;
    for (auto* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (root->isAncestorOf(w) && w->isVisibleTo(root) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            chain << w;
        }
    }
    return chain;
}

bool moveFocusWithin(QWidget* root, bool next) {
    auto chain = focusChain(root);
    if (chain.isEmpty()) return true;
    qsizetype at = chain.indexOf(QApplication::focusWidget());
    qsizetype n = chain.size();
    qsizetype to = at < 0 ? 0 : (at + (next ? 1 : n - 1)) % n;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

RouteShownListener::~RouteShownListener() = default;

OverlayLayer::OverlayLayer(QWidget* child, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("overlay-layer"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    if (child) box->addWidget(child);
}

QWidget* OverlayLayer::of(const QWidget* context) {
    if (!context) return nullptr;
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* layer = qobject_cast<OverlayLayer*>(const_cast<QWidget*>(w))) return layer;
    }
    // Above the layer but in the client's view (its frame, the root view itself).
    QWidget* window = context->window();
    if (auto* layer = window->findChild<OverlayLayer*>()) return layer;
    return window;
}

OverlayRoute::OverlayRoute(QWidget* layer, QWidget* content, const QString& barrierLabel)
    : QWidget(layer), _layer(layer), _content(content) {
    setAccessibleName(barrierLabel);
    setFocusPolicy(Qt::StrongFocus);
    _content->setParent(this);
    // Content that grows or shrinks (an error line, a result) is placed anew.
    _content->installEventFilter(this);
    _focusBefore = QApplication::focusWidget();
    layer->installEventFilter(this);
}

OverlayRoute::~OverlayRoute() {
    _answer.complete();
}

void OverlayRoute::present() {
    setGeometry(_layer->rect());
    relayout();
    show();
    raise();
    if (_fades && !reducedMotion()) fadeIn(this, motion::fadeMs);
    auto chain = focusChain(this);
    if (!chain.isEmpty()) {
        chain.first()->setFocus(Qt::PopupFocusReason);
    } else {
        setFocus(Qt::PopupFocusReason);
    }
}

void OverlayRoute::relayout() {
    _content->setGeometry(placeContent(size()));
}

void OverlayRoute::close(QVariant result) {
    if (_closed) return;
    _closed = true;
    if (_layer) _layer->removeEventFilter(this);
    if (_fades && _layer && isVisible() && !reducedMotion()) {
        // Fades out from as far as it had faded in.
        const qreal shown = fadeOpacity(this);
        stopFade(this);
        new Afterimage(_layer, geometry(), grab(), shown, qRound(motion::fadeMs * shown));
    } else {
        stopFade(this);
    }
    hide();
    if (_focusBefore && _focusBefore->isVisible()) _focusBefore->setFocus(Qt::PopupFocusReason);
    _answer.complete(std::move(result));
    deleteLater();
}

bool OverlayRoute::drawn() const {
    return !_closed && drawnNow(this);
}

void OverlayRoute::checkShownSoon() {
    if (_checkDue || _closed) return;
    _checkDue = true;
    // After the step that showed it and the layout that followed, so the
    // content is told at the size it is drawn at.
    afterFrame(this, [this] {
        _checkDue = false;
        checkShown();
    });
}

void OverlayRoute::checkShown() {
    if (_closed) return;
    // Moved into or out of a zoomed view, it is shown anew.
    const bool moved = watchViews();
    const bool now = drawn();
    const bool tell = now && (!_toldShown || moved);
    _toldShown = now;
    if (!tell) return;
    QList<QPointer<QWidget>> listeners;
    if (dynamic_cast<RouteShownListener*>(_content)) listeners.append(_content);
    for (QWidget* w : _content->findChildren<QWidget*>()) {
        if (dynamic_cast<RouteShownListener*>(w)) listeners.append(w);
    }
    for (const QPointer<QWidget>& w : listeners) {
        // A listener may close the route or delete what follows it.
        if (_closed) return;
        if (auto* listener = dynamic_cast<RouteShownListener*>(w.data())) listener->routeShown();
    }
}

QList<QPointer<QWidget>> OverlayRoute::viewsAbove() const {
    // The views that show the route through a graphics proxy, innermost
    // first: the route is drawn only while each of them is.
    QList<QPointer<QWidget>> views;
    for (const QWidget* w = this; w;) {
        const QWidget* window = w->window();
        if (!window->graphicsProxyWidget()) break;
        QWidget* view = logicalParent(window);
        if (!view) break;
        views.append(view);
        w = view;
    }
    return views;
}

bool OverlayRoute::watchViews() {
    QList<QPointer<QWidget>> views = viewsAbove();
    if (views == _views) return false;
    for (const QPointer<QWidget>& v : std::as_const(_views)) {
        if (v && !views.contains(v)) v->removeEventFilter(this);
    }
    for (const QPointer<QWidget>& v : std::as_const(views)) {
        if (!_views.contains(v)) v->installEventFilter(this);
    }
    _views = std::move(views);
    return true;
}

bool OverlayRoute::closeFrom(const QWidget* w, QVariant result) {
    auto* route = holding(w);
    if (!route) return false;
    route->close(std::move(result));
    return true;
}

OverlayRoute* OverlayRoute::holding(const QWidget* w) {
    for (; w; w = w->parentWidget()) {
        if (auto* route = qobject_cast<OverlayRoute*>(const_cast<QWidget*>(w))) return route;
    }
    return nullptr;
}

OverlayRoute* OverlayRoute::topOf(const QWidget* w) {
    QWidget* layer = OverlayLayer::of(w);
    if (!layer) return nullptr;
    // Children are kept in stacking order, so the last open one is on top.
    const auto children = layer->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* route = qobject_cast<OverlayRoute*>(*it);
        if (route && !route->_closed) return route;
    }
    return nullptr;
}

bool OverlayRoute::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _layer && event->type() == QEvent::Resize) {
        setGeometry(_layer->rect());
        relayout();
    } else if (watched == _content && event->type() == QEvent::LayoutRequest) {
        relayout();
    } else if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        for (const QPointer<QWidget>& v : std::as_const(_views)) {
            if (v != watched) continue;
            // Hidden, the content is told again when it is back.
            if (event->type() == QEvent::Hide) _toldShown = false;
            checkShownSoon();
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayRoute::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // What changed while the window was hidden was measured without being
    // laid out; back on screen the content takes its present size.
    relayout();
    checkShownSoon();
}

void OverlayRoute::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _toldShown = false;
    checkShownSoon();
}

void OverlayRoute::paintEvent(QPaintEvent*) {
    // A paint while the content was last told nothing, or through other
    // views than before: whatever way the route came on screen, a paint is
    // proof of it.
    if (!_toldShown || viewsAbove() != _views) checkShownSoon();
    QPainter p(this);
    p.fillRect(rect(), barrierColor);
}

void OverlayRoute::mousePressEvent(QMouseEvent* event) {
    // Presses the content ignores bubble up here too; only the barrier closes.
    event->accept();
    if (!_content->geometry().contains(event->position().toPoint())) close();
}

void OverlayRoute::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OverlayRoute::focusNextPrevChild(bool next) {
    return moveFocusWithin(this, next);
}

namespace {

QWidget* framed(QWidget* content, const QString& name, const QString& radius) {
    auto* frame = new QWidget;
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3; }")
                             .arg(name, QColor::fromRgba(palette::surface).name(), radius));
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(content);
    // A content that asks for a width of its own keeps it in the frame.
    frame->setMinimumWidth(content->minimumWidth());
    return frame;
}

int heightFor(const QWidget* w, int width) {
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

class SheetRoute : public OverlayRoute {
public:
    SheetRoute(QWidget* layer, QWidget* content, bool scrollControlled)
        : OverlayRoute(layer,
                       framed(content, QStringLiteral("sheet"), QStringLiteral("28px 28px 0 0")),
                       QStringLiteral("Dismiss")),
          _scrollControlled(scrollControlled) {
        present();
    }

protected:
    QRect placeContent(const QSize& area) const override {
        int w = std::min(area.width(), 640);
        int cap = _scrollControlled ? area.height() : area.height() * 9 / 16;
        int h = std::clamp(heightFor(content(), w), 0, cap);
        return QRect((area.width() - w) / 2, area.height() - h, w, h);
    }

private:
    bool _scrollControlled;
};

class DialogRoute : public OverlayRoute {
public:
    DialogRoute(QWidget* layer, QWidget* content, const QString& label)
        : OverlayRoute(layer, framed(content, QStringLiteral("dialog"), QStringLiteral("28px")),
                       label.isEmpty() ? QStringLiteral("Dismiss") : label) {
        present();
    }

protected:
    QRect placeContent(const QSize& area) const override {
        // Content that needs more than the usual width gets it, within the area.
        const int room = std::max(0, area.width() - 80);
        int maxW = std::max(std::min(560, room), std::min(content()->minimumWidth(), room));
        int w = std::clamp(content()->sizeHint().width(), std::min(280, maxW), maxW);
        int h = std::clamp(heightFor(content(), w), 0, std::max(0, area.height() - 48));
        return QRect((area.width() - w) / 2, (area.height() - h) / 2, w, h);
    }
};

}  // namespace

Answer showSheet(QWidget* context, QWidget* content, bool scrollControlled) {
    if (!context) {
        delete content;
        Answer none;
        none.complete();
        return none;
    }
    return (new SheetRoute(OverlayLayer::of(context), content, scrollControlled))->answer();
}

Answer showDialog(QWidget* context, QWidget* content, const QString& barrierLabel) {
    if (!context) {
        delete content;
        Answer none;
        none.complete();
        return none;
    }
    return (new DialogRoute(OverlayLayer::of(context), content, barrierLabel))->answer();
}

}  // namespace zendrel
