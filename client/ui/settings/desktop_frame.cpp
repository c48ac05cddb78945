/*
 * Puts the desktop window's own parts around the app's content: a title bar, an update banner and
 * a zoom box, plus a watcher that opens pages asked for elsewhere. DesktopFrame and DesktopWatcher
 * look up the shared DesktopState once they have a place in the widget tree, and hand over a
 * callback that brings them in line with it. Zoom shortcuts write to that state and the caption
 * buttons call the shell, rather than changing the widgets directly. Work that needs a finished
 * layout, or that would move widgets in the middle of an event, is put off with afterFrame.
 */
#include "ui/settings/desktop_frame.h"

#include "desktop/desktop_scope.h"
#include "desktop/desktop_state.h"
#include "native/desktop_shell.h"
#include "ui/common/app_scope.h"
#include "ui/common/pages.h"
#include "ui/common/util.h"
#include "ui/kit/frame.h"
#include "ui/kit/icon.h"
#include "ui/kit/theme.h"
#include "ui/moderation/moderation.h"
#include "ui/settings/notices_page.h"
#include "ui/settings/problems_page.h"

#include <QContextMenuEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace zendrel {

namespace {

// The route of a page asked for from outside the window or its menu: a page
// of the home's, never of a pane it opens over.
const QString desktopPageRoute = QStringLiteral("desktop");

// Shared start of the repair texts used while no installer is ready; the ready case has its own
// wording.
const QString _broken =
    QStringLiteral("The last update didn't finish installing, so calls won't work.");

// Text on at most maxLines lines, the last one cut with an ellipsis.
class _ClampedText : public QWidget {
public:
    _ClampedText(const QString& text, const QFont& font, QColor color, int maxLines,
                 QWidget* parent = nullptr)
        : QWidget(parent), _text(text), _font(font), _color(color), _maxLines(maxLines) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    const QString& text() const { return _text; }
    void setText(const QString& text) {
        if (text == _text) return;
        _text = text;
        // A new text may wrap to another number of lines, so the layout has to ask for the height
        // again; a new colour needs a repaint alone.
        updateGeometry();
        update();
    }
    void setColor(QColor color) {
        if (color == _color) return;
        _color = color;
        update();
    }
    QSize sizeHint() const override {
        // The width asked for is that of the whole text on one line, plus 1 because the cast to
        // int drops the fraction. Before the first layout the width is 0, so 400 stands in to
        // estimate the number of lines.
        const QFontMetricsF m(_font);
        const int lines = std::max(1, std::min(_maxLines, lineCount(width() > 0 ? width() : 400)));
        return QSize(int(m.horizontalAdvance(_text)) + 1, int(std::ceil(m.height() * lines)));
    }
    // Makes the layout call heightForWidth, so that a narrow window gives the text a second line
    // instead of cutting it off.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        const QFontMetricsF m(_font);
        return int(std::ceil(m.height() * std::max(1, std::min(_maxLines, lineCount(w)))));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(_font);
        p.setPen(_color);
        const QFontMetricsF m(_font);
        QTextLayout layout(_text, _font);
        layout.beginLayout();
        qreal y = 0;
        // Centres the block of lines vertically: in a height of 40 with two lines of 16, the first
        // starts at (40 - 32) / 2 = 4.
        const qreal top = (height() - m.height() * std::min(_maxLines, lineCount(width()))) / 2;
        for (int i = 0; i < _maxLines; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width());
            const bool last = i == _maxLines - 1;
            // On the last permitted line everything still left is elided, not just the words that
            // fit this line. With two lines allowed and text for three, the second line shows its
            // words and then the ellipsis.
            const QString rest = _text.mid(line.textStart());
            if (last && line.textStart() + line.textLength() < _text.size()) {
                p.drawText(QPointF(0, top + y + m.ascent()),
                           m.elidedText(rest, Qt::ElideRight, width()));
                break;
            }
            p.drawText(QPointF(0, top + y + m.ascent()),
                       _text.mid(line.textStart(), line.textLength()));
            y += m.height();
        }
        layout.endLayout();
    }

private:
    // Wraps the text at width w and counts the lines without stopping at _maxLines; the callers
    // cap the result. The width is held to at least 1, as a widget not yet laid out may have none.
    int lineCount(int w) const {
        QTextLayout layout(_text, _font);
        layout.beginLayout();
        int n = 0;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(std::max(1, w));
            ++n;
        }
        layout.endLayout();
        return n;
    }

    QString _text;
    QFont _font;
    QColor _color;
    int _maxLines;
};

// Builds the banner row from its description. A description without a buttonKey gets no button,
// and act is then dropped unused.
QWidget* _makeBanner(const UpdateBanner& b, QWidget* parent, std::function<void()> act) {
    auto* banner = new QWidget(parent);
    banner->setObjectName(b.key);
    // A plain child widget does not paint its background by itself; the Window colour set below
    // shows because of this.
    banner->setAutoFillBackground(true);
    QPalette pal = banner->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(palette::surface));
    banner->setPalette(pal);
    auto* line = new QHBoxLayout(banner);
    line->setContentsMargins(16, 8, 12, 8);
    line->setSpacing(10);
    line->addWidget(new Icon(b.repair ? QStringLiteral("build") : QStringLiteral("system_update"),
                             18, QColor::fromRgba(b.repair ? palette::gold : palette::accent),
                             banner));
    auto* text = new _ClampedText(b.text, faceFont(outfitFamilies, 13),
                                  QColor::fromRgba(palette::text), 2, banner);
    text->setObjectName(b.key + QStringLiteral("-text"));
    line->addWidget(text, 1);
    if (!b.buttonKey.isEmpty()) {
        auto* button = new QPushButton(b.buttonText, banner);
        button->setObjectName(b.buttonKey);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                           " border-radius: 8px; padding: 6px 14px; font-weight: 600; }")
                .arg(cssColor(QColor::fromRgba(b.repair ? palette::gold : palette::accent)),
                     cssColor(QColor::fromRgba(palette::onAccent))));
        // With the banner as context object, the connection and the callback held in it go away
        // together with the banner.
        QObject::connect(button, &QPushButton::clicked, banner, std::move(act));
        line->addWidget(button);
    }
    return banner;
}

// Draws in a 10 by 10 box placed at origin. The straight glyphs use half coordinates: a pen 1 wide
// centred on 5.5 covers exactly 5 to 6, one sharp row of pixels. The cross is diagonal, so it
// alone is antialiased.
void _drawGlyph(QPainter& p, _Glyph glyph, QColor color, QPointF origin) {
    p.save();
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing, glyph == _Glyph::close);
    QPen pen(color, 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
        case _Glyph::minimize:
            p.drawLine(QPointF(0, 5.5), QPointF(10, 5.5));
            break;
        case _Glyph::maximize:
            p.drawRect(QRectF(QPointF(0.5, 0.5), QPointF(9.5, 9.5)));
            break;
        case _Glyph::restore: {
            p.drawRect(QRectF(QPointF(0.5, 2.5), QPointF(7.5, 9.5)));
            // The window behind: just the edges that stick out, from the front square's top edge
            // up, across, down and back to its right side at 7.5. A full rectangle would show
            // through the unfilled front one.
            QPainterPath path(QPointF(2.5, 2.5));
            path.lineTo(2.5, 0.5);
            path.lineTo(9.5, 0.5);
            path.lineTo(9.5, 7.5);
            path.lineTo(7.5, 7.5);
            p.drawPath(path);
            break;
        }
        case _Glyph::close:
            p.drawLine(QPointF(0, 0), QPointF(10, 10));
            p.drawLine(QPointF(10, 0), QPointF(0, 10));
            break;
    }
    p.restore();
}

}  // namespace

// ---- Update banner ------------------------------------------------------------------------

std::optional<UpdateBanner> updateBannerFor(const DesktopState& desktop) {
    const Updater& u = desktop.updater;
    UpdateBanner b;
    // A half finished update comes before everything else and returns from this block, so the
    // ordinary "is ready" banner never covers it. The updater's state picks the way out: install
    // again, wait without a button, or fetch it from the download page.
    if (desktop.halfUpdatedVersion) {
        b.key = QStringLiteral("repair-needed");
        b.repair = true;
        if (u.ready()) {
            b.text = QStringLiteral(
                "The last update didn't finish installing, so calls won't "
                "work. Repair installs it again.");
            b.buttonKey = QStringLiteral("repair-now");
            b.buttonText = QStringLiteral("Repair now");
            b.action = UpdateBanner::Action::restartToUpdate;
        } else if (u.state == UpdateState::checking) {
            b.text = _broken + QStringLiteral(" Getting the installer to repair it") + u'…';
        } else if (u.state == UpdateState::downloading) {
            // The progress is a fraction: 0.42 is shown as 42%. Each new percent changes the text,
            // which makes DesktopFrame build a new banner.
            b.text = _broken + QStringLiteral(" Getting the installer to repair it") +
                     QStringLiteral(": %1%").arg(qRound(u.progress * 100));
        } else {
            b.text =
                _broken + QStringLiteral(" Quit ") + desktop.title +
                QStringLiteral(" from the tray, then install it again from the download page.");
            b.buttonKey = QStringLiteral("repair-download");
            b.buttonText = QStringLiteral("Download page");
            b.action = UpdateBanner::Action::downloadPage;
        }
        return b;
    }
    // Without a broken install, checking and downloading stay silent; the banner appears once the
    // update can be installed.
    if (u.ready()) {
        b.key = QStringLiteral("update-ready");
        b.text = desktop.title + u' ' + u.versionName.value_or(QString()) +
                 QStringLiteral(" is ready. It installs when you quit, or now.");
        b.buttonKey = QStringLiteral("restart-to-update");
        b.buttonText = QStringLiteral("Restart now");
        b.action = UpdateBanner::Action::restartToUpdate;
        return b;
    }
    return std::nullopt;
}

// ---- _CaptionButton -----------------------------------------------------------------------

_CaptionButton::_CaptionButton(const QString& key, const QString& label, _Glyph glyph, bool isClose,
                               QWidget* parent)
    : QWidget(parent), _glyph(glyph), _isClose(isClose) {
    setObjectName(key);
    setAccessibleName(label);
    setToolTip(label);
    setFixedSize(46, 30);
    // A click must not take the keyboard focus away from the field the user is typing in.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void _CaptionButton::setGlyph(_Glyph glyph, const QString& label) {
    // Name and tooltip are set before the early return, so a new label takes effect even when the
    // glyph stays the same.
    setAccessibleName(label);
    setToolTip(label);
    if (glyph == _glyph) return;
    _glyph = glyph;
    update();
}

void _CaptionButton::setActive(bool active) {
    if (active == _active) return;
    _active = active;
    update();
}

QColor _CaptionButton::glyphColor() const {
    // The close button turns red under the pointer, and the glyph goes white on it whether or not
    // the window is active.
    if (_isClose && (_hovered || _pressed)) return Qt::white;
    return QColor::fromRgba(_active ? palette::text : palette::dim);
}

QColor _CaptionButton::background() const {
    if (_isClose) {
        // Pressed is tested before hovered, since both are true during a click. For the other
        // buttons the colours are white with alpha first: 0x33 is 51 of 255, about 20%, and 0x1A
        // about 10%.
        if (_pressed) return QColor::fromRgba(0xFFF1707A);
        if (_hovered) return QColor::fromRgba(0xFFE81123);
        return Qt::transparent;
    }
    if (_pressed) return QColor::fromRgba(0x33FFFFFF);
    if (_hovered) return QColor::fromRgba(0x1AFFFFFF);
    return Qt::transparent;
}

void _CaptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background());
    // At the fixed size of 46 by 30 this gives (18, 10). Whole numbers matter here, as a
    // fractional origin would blur the glyph's half-pixel lines.
    _drawGlyph(p, _glyph, glyphColor(), QPointF((width() - 10) / 2.0, (height() - 10) / 2.0));
}

void _CaptionButton::enterEvent(QEnterEvent*) {
    _hovered = true;
    update();
}

void _CaptionButton::leaveEvent(QEvent*) {
    _hovered = false;
    _pressed = false;
    update();
}

void _CaptionButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    _pressed = true;
    update();
}

void _CaptionButton::mouseReleaseEvent(QMouseEvent* event) {
    // A release counts only after a left press on this button; a press begun elsewhere leaves
    // _pressed false and cannot trigger it.
    if (event->button() != Qt::LeftButton || !_pressed) return QWidget::mouseReleaseEvent(event);
    _pressed = false;
    update();
    // Released elsewhere: a cancelled press.
    if (rect().contains(event->position().toPoint())) Q_EMIT tapped();
}

void _CaptionButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
        Q_EMIT tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Title bar ----------------------------------------------------------------------------

QString TitleBarReport::text() const {
    // Doubles as the identity of a report: TitleBar::_report compares this string with the last
    // one sent, so a value left out here would not cause a new report when it changes.
    return QStringLiteral("%1 %2,%3,%4,%5 %6")
        .arg(height)
        .arg(buttons.left())
        .arg(buttons.top())
        .arg(buttons.right())
        .arg(buttons.bottom())
        .arg(width);
}

TitleBarReport titleBarReport(qreal groupLeft, qreal groupWidth, qreal viewWidth,
                              qreal pixelRatio) {
    // Turns the logical sizes into physical pixels. The group is rounded outwards so that no part
    // of a button falls outside: a group at 662, 138 wide, in a view of 800 at ratio 1.25 gives
    // left 827 (from 827.5), right 1000 and width 1000.
    TitleBarReport r;
    r.height = qRound(TitleBar::barHeight * pixelRatio);
    r.width = qRound(viewWidth * pixelRatio);
    // Kept as the host reads them: right and bottom just outside.
    const int left = int(std::floor(groupLeft * pixelRatio));
    const int right = int(std::ceil((groupLeft + groupWidth) * pixelRatio));
    // QRect made from two points hands the same numbers back from right() and bottom(), but its
    // width() is one more than right minus left. Read the corners, not the size.
    r.buttons = QRect(QPoint(left, 0), QPoint(right, r.height));
    return r;
}

namespace {

// The title on one line, elided at the right. Text and colour are plain fields, so whoever sets
// them has to call update() as well.
class _TitleText : public QWidget {
public:
    explicit _TitleText(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("title-bar-title"));
        _font = faceFont(outfitFamilies, 12, QFont::DemiBold);
        _font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(TitleBar::barHeight);
        // Mouse events pass through to the bar beneath, as if the title were not a widget of its
        // own.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QString text;
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(_font);
        p.setPen(color);
        const QFontMetrics m(_font);
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                   m.elidedText(text, Qt::ElideRight, width()));
    }

private:
    QFont _font;
};

}  // namespace

TitleBar::TitleBar(WindowsShell* shell, const QString& title, QWidget* parent)
    : QWidget(parent), _shell(shell) {
    setObjectName(QStringLiteral("title-bar"));
    setFixedHeight(barHeight);
    _mark = new QSvgRenderer(QStringLiteral("assets:images/zendrel_logo.svg"), this);
    auto* line = new QHBoxLayout(this);
    // Leaves room for the logo, which is no widget but painted in paintEvent: 12 before it, 16 for
    // it and 8 after, so the title starts at 36.
    line->setContentsMargins(12 + 16 + 8, 0, 0, 0);
    line->setSpacing(0);
    auto* text = new _TitleText(this);
    text->text = title;
    line->addWidget(text, 1);
    _group = new QWidget(this);
    _group->setObjectName(QStringLiteral("title-bar-buttons"));
    auto* buttons = new QHBoxLayout(_group);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    _min = new _CaptionButton(QStringLiteral("window-minimize"), QStringLiteral("Minimise"),
                              _Glyph::minimize, false, _group);
    _max = new _CaptionButton(QStringLiteral("window-maximize"), QStringLiteral("Maximise"),
                              _Glyph::maximize, false, _group);
    _close = new _CaptionButton(QStringLiteral("window-close"), QStringLiteral("Close"),
                                _Glyph::close, true, _group);
    buttons->addWidget(_min);
    buttons->addWidget(_max);
    buttons->addWidget(_close);
    line->addWidget(_group);
    // Calls the given WindowsShell method, or does nothing when the bar was made without a shell.
    const auto send = [this](auto op) {
        if (_shell) ((*_shell).*op)();
    };
    connect(_min, &_CaptionButton::tapped, this, [send] { send(&WindowsShell::minimize); });
    connect(_max, &_CaptionButton::tapped, this, [send] { send(&WindowsShell::toggleMaximize); });
    connect(_close, &_CaptionButton::tapped, this, [send] { send(&WindowsShell::closeWindow); });
    if (_shell) {
        connect(_shell, &WindowsShell::lookChanged, this, [this] { _applyLook(); });
    }
    // Comes last, because it sets the title and all three buttons and so needs them to exist. It
    // also asks for the first report.
    _applyLook();
}

TitleBar::~TitleBar() = default;

void TitleBar::setTitle(const QString& title) {
    auto* text = findChild<_TitleText*>();
    if (text->text == title) return;
    text->text = title;
    text->update();
    _scheduleReport();
}

QString TitleBar::title() const {
    return findChild<_TitleText*>()->text;
}

void TitleBar::_applyLook() {
    const WindowLook look = _shell ? _shell->look() : WindowLook();
    const bool active = look.active();
    _min->setActive(active);
    _max->setActive(active);
    _close->setActive(active);
    // The middle button follows the shell's look and not its own clicks, so it is also right when
    // the window was maximised in another way.
    _max->setGlyph(look.maximized() ? _Glyph::restore : _Glyph::maximize,
                   look.maximized() ? QStringLiteral("Restore") : QStringLiteral("Maximise"));
    auto* text = findChild<_TitleText*>();
    text->color = QColor::fromRgba(active ? palette::muted : palette::dim);
    text->update();
    update();
    _scheduleReport();
}

void TitleBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(palette::background));
    const bool active = _shell ? _shell->look().active() : true;
    // Set after the background is filled, so that an inactive window fades the logo alone.
    p.setOpacity(active ? 1.0 : 0.5);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (_mark->isValid()) _mark->render(&p, QRectF(12, (height() - 16) / 2.0, 16, 16));
}

bool TitleBar::event(QEvent* event) {
    switch (event->type()) {
        // Each of these can shift the buttons, change the pixel ratio or make the bar visible
        // without a resize. Asking too often costs little, since requests are merged and equal
        // reports are not sent.
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::LayoutRequest:
        case QEvent::ScreenChangeInternal:
        case QEvent::WindowStateChange:
            _scheduleReport();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void TitleBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _scheduleReport();
}

void TitleBar::_scheduleReport() {
    // Requests made before the pending report has run are merged into it; dragging a window edge
    // would otherwise send one for each step.
    if (_reportDue) return;
    _reportDue = true;
    // After the frame: the group has its place by then.
    afterFrame(this, [this] {
        // Cleared before the report runs, so that a change arising during it can schedule the next
        // one.
        _reportDue = false;
        _report();
    });
}

void TitleBar::_report() {
    // A hidden bar sends nothing and leaves _lastReport as it was; the Show event asks again
    // later.
    if (!isVisible() || !_shell) return;
    // In the client's own view, which the bar spans from its top-left
    // corner: the host may frame the view (its resize bands), and reads the
    // report relative to the view.
    const QPoint at = _group->mapTo(this, QPoint(0, 0));
    const TitleBarReport r = titleBarReport(at.x(), _group->width(), width(), devicePixelRatioF());
    const QString text = r.text();
    if (text == _lastReport) return;
    _lastReport = text;
    // Built from the corners, since QRect's own width counts one more: from 827 to 1000 this is
    // 173 wide, while r.buttons.width() says 174.
    const QRectF rect(QPointF(r.buttons.left(), r.buttons.top()),
                      QPointF(r.buttons.right(), r.buttons.bottom()));
    _shell->setTitleBar(r.height, {rect}, r.width);
}

// ---- _ZoomBox -----------------------------------------------------------------------------

_ZoomBox::_ZoomBox(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
    setObjectName(QStringLiteral("desktop-zoom"));
    // The box takes the child over; without one, setZoom just keeps the number.
    if (_child) _child->setParent(this);
}

// The size the child is laid out at before scaling: a box 1000 wide at zoom 1.25 gives it 800,
// which the view then enlarges to fill the 1000.
QSize _ZoomBox::childSize() const {
    return QSize(int(std::round(width() / _zoom)), int(std::round(height() / _zoom)));
}

void _ZoomBox::setZoom(double zoom) {
    // Zero or less is refused because childSize divides by the zoom.
    if (zoom <= 0 || zoom == _zoom) return;
    _zoom = zoom;
    if (!_child) return;
    // Steps of 0.1 can miss 1 by a hair: 0.7 plus three of them is 0.9999999999999999. Within the
    // tolerance the child is shown directly, without the graphics view.
    const bool scaled = std::abs(zoom - 1.0) > 1e-9;
    if (scaled && !_view) {
        // Read before the child is moved, as changing its parent drops the focus; it is given back
        // once the proxy holds the child.
        QWidget* focus = _child->focusWidget();
        _scene = new QGraphicsScene(this);
        _view = new QGraphicsView(_scene, this);
        _view->setObjectName(QStringLiteral("desktop-zoom-view"));
        _view->setFrameShape(QFrame::NoFrame);
        _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _view->setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
        _view->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                              QPainter::SmoothPixmapTransform);
        _view->setBackgroundBrush(QColor::fromRgba(palette::background));
        // A graphics scene accepts only a widget without a parent. From addWidget on, the proxy
        // owns the child.
        _child->setParent(nullptr);
        _proxy = _scene->addWidget(_child);
        _view->show();
        if (focus) focus->setFocus();
    } else if (!scaled && _view) {
        // Takes the child back from the proxy first; deleting the scene deletes the proxy, and a
        // child still inside would go with it. Changing the parent hides a widget, hence the
        // show().
        _proxy->setWidget(nullptr);
        _child->setParent(this);
        _child->show();
        delete _view;
        _view = nullptr;
        delete _scene;
        _scene = nullptr;
        // Already deleted along with the scene, so the pointer is just cleared.
        _proxy = nullptr;
    }
    // Reached for a change between two scaled values too, such as 1.1 to 1.2, where the existing
    // view stays and gets a new transform.
    _place();
}

void _ZoomBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _place();
}

void _ZoomBox::_place() {
    if (!_child) return;
    if (!_view) {
        _child->setGeometry(rect());
        return;
    }
    const QSize inner = childSize();
    _view->setGeometry(rect());
    // Proxy and scene have the unscaled size and the transform enlarges them: in a box of 1000 by
    // 600 at 1.25 the child is 800 by 480 and still fills the box.
    _proxy->setGeometry(QRectF(QPointF(0, 0), QSizeF(inner)));
    _scene->setSceneRect(QRectF(QPointF(0, 0), QSizeF(inner)));
    _view->setTransform(QTransform::fromScale(_zoom, _zoom));
}

// ---- DesktopFrame -------------------------------------------------------------------------

DesktopFrame::DesktopFrame(QWidget* child, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktop-frame"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Only the content is zoomed. The title bar and the banner are put above this box by _rebuild
    // and keep their size.
    _zoom = new _ZoomBox(child, this);
    column->addWidget(_zoom, 1);

    // Anywhere in the window, repeats included.
    const auto keys = [this](std::initializer_list<QKeyCombination> combos,
                             std::function<void()> act) {
        for (const QKeyCombination combo : combos) {
            auto* shortcut = new QShortcut(QKeySequence(combo), this);
            shortcut->setContext(Qt::WindowShortcut);
            shortcut->setAutoRepeat(true);
            connect(shortcut, &QShortcut::activated, this, act);
        }
    };
    // Plus is typed with or without Shift depending on the keyboard layout, and the number pad
    // adds a modifier of its own, so each form needs its own shortcut.
    keys({Qt::CTRL | Qt::Key_Equal,
          QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Equal),
          QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Plus),
          Qt::CTRL | Qt::Key_Plus,
          QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus)},
         [this] { _zoomBy(0.1); });
    keys({Qt::CTRL | Qt::Key_Minus,
          QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus)},
         [this] { _zoomBy(-0.1); });
    keys({Qt::CTRL | Qt::Key_0,
          QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_0)},
         [this] { _zoomReset(); });
}

bool DesktopFrame::event(QEvent* event) {
    // Tried again on these events until a DesktopState is found, as the frame may be created
    // before it has its place under the scope. After that _bound prevents a second lookup.
    if (!_bound && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show ||
                    event->type() == QEvent::Polish)) {
        _bind();
    }
    return QWidget::event(event);
}

void DesktopFrame::_bind() {
    DesktopState* desktop = DesktopScope::maybeOf(this, [this] { _rebuild(); });
    if (!desktop) return;
    _bound = true;
    // Set before _rebuild, which returns at once without it.
    _desktop = desktop;
    _rebuild();
}

void DesktopFrame::_zoomBy(double step) {
    // Changes the state only; the box takes the new value over in _rebuild.
    if (_desktop) _desktop->setZoom(_desktop->zoom + step);
}

void DesktopFrame::_zoomReset() {
    if (_desktop) _desktop->setZoom(1.0);
}

void DesktopFrame::_rebuild() {
    if (!_desktop) return;
    DesktopState& d = *_desktop;
    auto* column = static_cast<QVBoxLayout*>(layout());
    // 3. The title bar on top.
    if (d.customFrame && !_titleBar) {
        _titleBar = new TitleBar(d.shell, d.title, this);
        column->insertWidget(0, _titleBar);
    } else if (!d.customFrame && _titleBar) {
        // Hidden right away, because deleteLater leaves it in place until control is back in the
        // event loop. The cleared pointer also gives the banner its right position below.
        _titleBar->hide();
        _titleBar->deleteLater();
        _titleBar = nullptr;
    }
    if (_titleBar) _titleBar->setTitle(d.title);
    // 2. The banner under it.
    const std::optional<UpdateBanner> b = updateBannerFor(d);
    // Stands for what the banner shows, so that a rebuild for another reason, such as a zoom step,
    // leaves it alone. The action need not be part of it, since each buttonKey goes with one
    // action.
    const QString shown = b ? b->key + u'\n' + b->text + u'\n' + b->buttonKey : QString();
    if (shown != _bannerShown) {
        _bannerShown = shown;
        // Later: its own button may be what led here (installing notifies).
        if (_banner) {
            _banner->hide();
            _banner->deleteLater();
        }
        _banner = nullptr;
        if (b) {
            QPointer<DesktopFrame> self(this);
            const UpdateBanner::Action action = b->action;
            _banner = _makeBanner(*b, this, [self, action] {
                if (!self || !self->_desktop) return;
                if (action == UpdateBanner::Action::restartToUpdate) {
                    self->_desktop->restartToUpdate();
                } else if (action == UpdateBanner::Action::downloadPage) {
                    openSite(self, QStringLiteral("/download/"));
                }
            });
            // Relies on the title bar having been dealt with above: index 1 is just under it, and
            // 0 is the top when there is none.
            column->insertWidget(_titleBar ? 1 : 0, _banner);
        }
    }
    // 1. The zoom, after the event that changed it: moving the content in or
    // out of the zoomed view under a control that is being clicked is not safe.
    if (d.zoom != _zoom->zoom()) {
        QPointer<DesktopFrame> self(this);
        afterFrame(this, [self] {
            // Reads the zoom when it runs, not when it was scheduled. After several quick steps
            // the first call applies the latest value and the rest find nothing to change.
            if (self && self->_desktop) self->_zoom->setZoom(self->_desktop->zoom);
        });
    }
}

// ---- DesktopWatcher -----------------------------------------------------------------------

DesktopWatcher::DesktopWatcher(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
    setObjectName(QStringLiteral("desktop-watcher"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

void DesktopWatcher::setChild(QWidget* child) {
    _child = child;
    layout()->addWidget(child);
}

bool DesktopWatcher::event(QEvent* event) {
    // Looks for the state until it has one; _desktop itself serves as the mark that it was found.
    if (!_desktop && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        _bind();
    }
    return QWidget::event(event);
}

void DesktopWatcher::_bind() {
    DesktopState* desktop = DesktopScope::maybeOf(this, [this] { _check(); });
    if (!desktop) return;
    _desktop = desktop;
    // Picks up a page that was asked for before the watcher was bound.
    _check();
}

void DesktopWatcher::_check() {
    if (!_desktop || !_desktop->pendingPage) return;
    // Copied first, as the reset destroys the original. The request is used up before anything
    // opens, so a further call of _check does not open the page twice; an unknown name is used up
    // as well and opens nothing.
    const QString page = *_desktop->pendingPage;
    _desktop->pendingPage.reset();
    if (page != QLatin1String("notices") && page != QLatin1String("moderation")) return;
    QPointer<DesktopWatcher> self(this);
    afterFrame(this, [self, page] {
        // The watcher may have gone away between the request and this call.
        if (!stillOpen(self)) return;
        QWidget* opened = nullptr;
        if (page == QLatin1String("notices")) {
            opened = new NoticesPage(self);
        } else {
            opened = new ModerationScreen(AppScope::read(self), self);
        }
        // Asked for from the tray or a notification: over whatever is open,
        // named so that it stays the home's page whatever opens under it.
        openPageOnTop(self, opened, RouteSettings(desktopPageRoute));
    });
}

void DesktopWatcher::contextMenuEvent(QContextMenuEvent* event) {
    // Before a state is bound there is no menu of its own, and the event takes the default way.
    if (!_desktop) return QWidget::contextMenuEvent(event);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("desktop-menu"));
    // popup() returns at once, so the menu cannot live on the stack; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* report = menu->addAction(QStringLiteral("Report a problem…"));
    report->setObjectName(QStringLiteral("menu-report-problem"));
    QPointer<DesktopWatcher> self(this);
    connect(report, &QAction::triggered, this, [self] {
        if (self) openPage(self, new ProblemsPage(self), RouteSettings(desktopPageRoute));
    });
    menu->popup(event->globalPos());
    event->accept();
}

}  // namespace zendrel
