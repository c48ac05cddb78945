/*
 * Supplies the parts settings screens are built from: a titled page with a scrolling list, rows
 * and texts to put in it, a painted switch, and a base page tied to the application state. A page
 * finds out from its parent chain whether it stands in a settings pane and takes its bar, margins
 * and back button from that. It checks when built and again at each show, since its place may have
 * changed in between. The row builders return plain widgets owned by the parent they are given.
 */
#include "ui/common/settings_page.h"

#include "desktop/desktop_scope.h"
#include "desktop/desktop_state.h"
#include "ui/common/app_scope.h"
#include "ui/common/kept_part.h"
#include "ui/kit/frame.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zendrel {

namespace {

// The holder must not have a layout yet, as Qt does not install a second one. The child becomes
// the holder's.
void fill(QWidget* holder, QWidget* child) {
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(child);
}

}  // namespace

void paneTheme(TitledPage* page) {
    page->setBarStyle(76, serifStyle(1.0, 22).font, themeColor(palette::gold),
                      themeColor(palette::background));
}

void pageTheme(TitledPage* page) {
    page->setBarStyle(56, faceFont(outfitFamilies, 20, QFont::Medium), themeColor(palette::text),
                      themeColor(palette::bar));
}

// ---- _SettingsPane ----------------------------------------------------------------------

_SettingsPane::_SettingsPane(QWidget* child, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-pane"));
    fill(this, child);
}

// The walk starts at context itself, so a pane counts as inside itself; null answers false.
bool _SettingsPane::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (qobject_cast<const _SettingsPane*>(w)) return true;
    }
    return false;
}

// Qt brings Tab and Shift+Tab here. QWidget's own version would pass the request up to the window;
// the pane answers it through moveFocusWithin instead.
bool _SettingsPane::focusNextPrevChild(bool next) {
    return moveFocusWithin(this, next);
}

// ---- _Page ----------------------------------------------------------------------------------

_Page::_Page(const QString& title, QWidget* parent) : TitledPage(title, nullptr, parent) {
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("settings-page-list"));
    _list = new QVBoxLayout(_content);
    _list->setSpacing(0);
    _list->addStretch(1);
    QScrollArea* scroll = clearScrollArea(_content, this);
    setBody(scroll);
    place();
}

QMargins _Page::listMargins() const {
    return _list->contentsMargins();
}

void _Page::setElements(const QList<QWidget*>& elements) {
    keepOrReplaceAll(_list, _content, elements);
    // Added after the elements, so the spare height gathers below them and a short list stays at
    // the top.
    _list->addStretch(1);
}

void _Page::showEvent(QShowEvent* event) {
    // Done before the first paint, so a page that was built outside its final parent does not
    // appear with the wrong bar or margins.
    place();
    TitledPage::showEvent(event);
}

void _Page::place() {
    const bool inPane = _SettingsPane::of(this);
    // The depth is looked up on every call, before the early return, because it can change while
    // the page stays in the same kind of place. In a pane depth 2 shows no back button and 3 does;
    // elsewhere 1 shows none and 2 does.
    PageNavigator* nav = PageNavigator::of(this);
    // A pane's first route is its empty ground, the entry's page the second.
    setBackVisible(nav && nav->depth() > (inPane ? 2 : 1));
    if (_placed && inPane == _inPane) return;
    const bool leftPane = _placed && _inPane;
    _placed = true;
    _inPane = inPane;
    if (inPane) {
        _list->setContentsMargins(40, 4, 40, 32);
        paneTheme(this);
    } else {
        _list->setContentsMargins(16, 16, 16, 16);
        // Applied only on the way out of a pane, to undo paneTheme. A page that was never in one
        // keeps the bar style it already has.
        if (leftPane) pageTheme(this);
    }
}

QWidget* _row(const QString& label, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    // "Account ID" gives "row-account-id".
    row->setObjectName(QStringLiteral("row-") + label.toLower().replace(u' ', u'-'));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 12, 0, 12);
    line->setSpacing(16);
    auto* name = new QLabel(label.toUpper(), row);
    monoStyle(10, themeColor(palette::muted), 2.0).applyTo(name);
    line->addWidget(name);
    auto* shown = new QLabel(row);
    shown->setObjectName(QStringLiteral("row-value"));
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignored keeps a long value from widening the row: the label takes whatever width is left
    // beside the name, and the text is cut to that.
    shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const QFont font = faceFont(outfitFamilies, 13.5);
    TextStyle{font, themeColor(palette::text)}.applyTo(shown);
    shown->setText(value);
    shown->setToolTip(value);
    line->addWidget(shown, 1);
    column->addLayout(line);
    column->addWidget(hairline(row));
    // One line with an ellipsis: cut to the width the label gets.
    struct Elider : QObject {
        QLabel* label;
        QString full;
        // A child of the label, so it goes when the label does. It keeps the full text because the
        // label's own is overwritten by each cut, and a wider label must get the lost characters
        // back. A text set on the label from elsewhere lasts only until the next resize.
        Elider(QLabel* l, QString f) : QObject(l), label(l), full(std::move(f)) {
            l->installEventFilter(this);
        }
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize) {
                label->setText(
                    label->fontMetrics().elidedText(full, Qt::ElideRight, label->width()));
            }
            // The label still has to handle the resize itself.
            return false;
        }
    };
    new Elider(shown, value);
    return row;
}

QWidget* _sub(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text.toUpper(), parent);
    label->setObjectName(QStringLiteral("sub"));
    monoStyle(11, themeColor(palette::dim), 2.2).applyTo(label);
    label->setContentsMargins(0, 0, 0, 6);
    return label;
}

QWidget* _gap(int height, QWidget* parent) {
    auto* gap = new QWidget(parent);
    gap->setFixedHeight(height);
    return gap;
}

QLabel* _text(const QString& text, qreal size, QRgb color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, size), themeColor(color)}.applyTo(label);
    return label;
}

// ---- Switch ---------------------------------------------------------------------------------

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    // Makes QAbstractButton flip the state on a click and emit toggled, which _switchRow listens
    // to.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Holds the switch at its hint of 40 x 24, the size the fixed track in paintEvent is drawn
    // for.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const {
    return QSize(40, 24);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(1, 4, 38, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? themeColor(palette::accent, 0.5) : themeColor(palette::dim, 0.6));
    p.drawRoundedRect(track, 8, 8);
    // The knob has radius 10 and its centre 12 from the side: at width 40 it spans 2 to 22 when
    // off and 18 to 38 when on.
    const qreal x = isChecked() ? width() - 12 : 12;
    p.setBrush(isChecked() ? themeColor(palette::accent) : themeColor(palette::muted));
    p.drawEllipse(QPointF(x, height() / 2.0), 10, 10);
}

QWidget* _switchRow(const QString& key, const QString& title, const QString& subtitle, bool on,
                    std::function<void(bool)> onToggle, QWidget* parent) {
    struct Row : QWidget {
        Switch* toggle = nullptr;
        using QWidget::QWidget;
        // A click on the texts reaches the row, as plain labels ignore the mouse, and is passed to
        // the switch. The switch accepts its own clicks, so they do not arrive here and toggle
        // twice. Releasing outside the row does nothing.
        void mouseReleaseEvent(QMouseEvent* e) override {
            if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
                toggle->click();
        }
    };
    auto* row = new Row(parent);
    row->setObjectName(key + QStringLiteral("-row"));
    row->setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = _text(title, 14.5, palette::text, row);
    texts->addWidget(name);
    if (!subtitle.isEmpty()) texts->addWidget(_text(subtitle, 12.5, palette::muted, row));
    line->addLayout(texts, 1);
    row->toggle = new Switch(row);
    row->toggle->setObjectName(key);
    // Set before the connection below, so the starting state does not call onToggle. Any later
    // change does, whether by click or by setChecked.
    row->toggle->setChecked(on);
    QObject::connect(row->toggle, &Switch::toggled, row,
                     [onToggle = std::move(onToggle)](bool value) {
                         if (onToggle) onToggle(value);
                     });
    line->addWidget(row->toggle);
    return row;
}

// ---- _StatePage ------------------------------------------------------------------------------

_StatePage::_StatePage(const QString& key, const QString& title, QWidget* context)
    : StateScreen(&AppScope::read(context), context), _state(AppScope::read(context)) {
    setObjectName(key);
    _page = new _Page(title, this);
    fill(this, _page);
    // The desktop state is optional: without one in scope the page watches only what its base was
    // given.
    if (DesktopState* d = DesktopScope::maybeOf(context)) watch(d);
}

// Looked up from the page on each call, not kept; null when there is none, so callers must check.
DesktopState* _StatePage::desktop() const {
    return DesktopScope::maybeOf(this);
}

}  // namespace zendrel
