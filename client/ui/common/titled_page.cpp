/*
 * Lays a page out as a column of two: a title bar of fixed height and, below it, the body, or a
 * stretch as long as there is none. The bar widget has no field of its own; bar(), setTitleWidget
 * and addAction reach it as the parent of the title label, so that label must stay in the bar even
 * when it is hidden. A look given through setBarStyle is stored and put on the title again at each
 * show.
 */
#include "ui/common/titled_page.h"

#include "ui/kit/icon_button.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zendrel {

namespace {

constexpr int barHeight = 56;

}  // namespace

TitledPage::TitledPage(const QString& title, QWidget* body, QWidget* parent) : QWidget(parent) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("page-bar"));
    bar->setFixedHeight(barHeight);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(palette::bar));
    bar->setPalette(pal);
    _bar = new QHBoxLayout(bar);
    _bar->setContentsMargins(4, 0, 12, 0);
    _bar->setSpacing(4);
    _back = new IconButton(QStringLiteral("arrow_back"), 22, QColor::fromRgba(palette::text),
                           QStringLiteral("Back"), bar);
    _back->setObjectName(QStringLiteral("page-back"));
    connect(_back, &IconButton::clicked, this, [this] {
        if (PageNavigator* nav = PageNavigator::of(this)) nav->maybePop();
    });
    _bar->addWidget(_back);
    _title = new QLabel(title, bar);
    _title->setObjectName(QStringLiteral("page-title"));
    TextStyle{faceFont(outfitFamilies, 20, QFont::Medium), QColor::fromRgba(palette::text)}.applyTo(
        _title);
    _title->setMinimumWidth(0);
    // Ignored takes the text's width out of the layout's sums, so a long title is cut at the space
    // left instead of holding the page wide.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _bar->addWidget(_title, 1);
    _column->addWidget(bar);
    if (body)
        setBody(body);
    else
        _column->addStretch(1);
}

QString TitledPage::title() const {
    return _title->text();
}

void TitledPage::setTitle(const QString& title) {
    _title->setText(title);
}

void TitledPage::setTitleWidget(QWidget* title) {
    title->setParent(_title->parentWidget());
    // Hidden, not deleted: title() still reads its text and bar() still finds the bar through it.
    _title->hide();
    _bar->insertWidget(_bar->indexOf(_title) + 1, title, 1);
}

void TitledPage::setBody(QWidget* body) {
    if (_body) {
        _column->removeWidget(_body);
        // Deleted from the event loop, so a body can be replaced from one of its own handlers. The
        // new body must be another widget than this one.
        _body->deleteLater();
    } else if (_column->count() > 1) {
        // Item 0 is the bar, so item 1 without a body is the constructor's stretch. takeAt hands
        // over ownership, hence the delete.
        delete _column->takeAt(1);
    }
    _body = body;
    _column->addWidget(body, 1);
}

void TitledPage::addAction(QWidget* action) {
    action->setParent(_title->parentWidget());
    _bar->addWidget(action);
}

void TitledPage::setBarStyle(int height, const QFont& titleFont, const QColor& titleColor,
                             const QColor& background) {
    QWidget* b = bar();
    b->setFixedHeight(height);
    QPalette pal = b->palette();
    pal.setColor(QPalette::Window, background);
    b->setPalette(pal);
    _titleFont = titleFont;
    _titleColor = titleColor;
    applyTitleStyle();
}

void TitledPage::applyTitleStyle() {
    if (_titleFont) TextStyle{*_titleFont, _titleColor}.applyTo(_title);
}

void TitledPage::showEvent(QShowEvent* event) {
    applyTitleStyle();
    QWidget::showEvent(event);
}

void TitledPage::setBackVisible(bool visible) {
    _back->setVisible(visible);
    // The title keeps its place at the bar's start without the control.
    _bar->setContentsMargins(visible ? 4 : 16, 0, 12, 0);
}

QWidget* TitledPage::bar() const {
    return _title->parentWidget();
}

void TitledPage::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor::fromRgba(palette::background));
}

}  // namespace zendrel
