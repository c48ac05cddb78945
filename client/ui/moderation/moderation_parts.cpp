// Pieces the console's queue and review pages have in common.
#include "ui/moderation/moderation_parts.h"

#include "data/models.h"
#include "state/app_state.h"
#include "ui/common/mod_sheets.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"
#include "ui/moderation/mod_actions.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zendrel {

namespace {}  // namespace

// The path is built inside the coroutine, so what idSegment throws is kept in the task and comes
// out at the caller's co_await. Strings, method and body are taken by value because they must live
// on in the coroutine while the call is pending; state is only a reference and has to outlive the
// task.
QCoro::Task<QJsonObject> callOnEntry(AppState& state, QByteArray method, QString base, QString id,
                                     QString tail, std::optional<QJsonObject> body) {
    const QString path = base + QLatin1Char('/') + idSegment(id) + tail;
    co_return co_await state.biCall(method, path, body);
}

// The owner must not have a layout yet, since Qt refuses a second one. Callers fill the answered
// column, which sits on the inner content widget and not on owner itself.
QVBoxLayout* scrollingColumn(QWidget* owner, const QString& key, int spacing,
                             RefreshGesture::Reload reload) {
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setObjectName(key);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(spacing);
    QScrollArea* scroll = clearScrollArea(content, owner);
    if (reload) new RefreshGesture(scroll, owner, std::move(reload));
    outer->addWidget(scroll);
    return column;
}

QWidget* plainColumn(QVBoxLayout** box, int spacing, QWidget* parent) {
    auto* w = new QWidget(parent);
    *box = new QVBoxLayout(w);
    (*box)->setContentsMargins(0, 0, 0, 0);
    (*box)->setSpacing(spacing);
    return w;
}

QWidget* progressLine(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("progress"));
    // Equal bounds of 0 put the bar in Qt's busy state, as there is no share of work to report.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

QLabel* errorLine(QWidget* parent) {
    QLabel* label = sheetText(QString(), parent, palette::red);
    label->setObjectName(QStringLiteral("mod-load-error"));
    return label;
}

QLabel* monoLine(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Markup in the text is shown as typed instead of being detected and rendered.
    label->setTextFormat(Qt::PlainText);
    monoStyle(12.5, rgba(palette::text)).applyTo(label);
    return label;
}

// The caller's own pointer is updated through slot, and a null fresh just empties it. With slot at
// index 2 of 5, removal leaves 4 items and fresh goes in at 2. A slot widget that is not in this
// layout gives -1, so fresh goes to the end.
void replaceIn(QBoxLayout* layout, QWidget*& slot, QWidget* fresh) {
    const int at = slot ? layout->indexOf(slot) : -1;
    // Without this return, passing the current widget again would schedule it for deletion while
    // it is still in use.
    if (slot == fresh) return;
    if (slot) {
        // Late: the old one may be the sender of what caused this.
        slot->hide();
        layout->removeWidget(slot);
        slot->deleteLater();
    }
    slot = fresh;
    if (fresh) layout->insertWidget(at < 0 ? layout->count() : at, fresh);
}

bool closeOwnPage(QWidget* page) {
    PageNavigator* nav = PageNavigator::of(page);
    if (!nav) return false;
    QWidget* route = nav->pageHolding(page);
    return route && nav->removeRoute(route);
}

// The order of the two addWidget calls matters: the progress and failure page is index 0, which a
// stacked widget shows first, and the content is index 1. showFailure and showContent switch by
// these numbers.
ReviewBody::ReviewBody(QWidget* content, QWidget* parent) : QStackedWidget(parent) {
    auto* middle = new QWidget;
    auto* box = new QVBoxLayout(middle);
    box->setContentsMargins(24, 24, 24, 24);
    box->addStretch();
    _progress = progressLine(middle);
    box->addWidget(_progress);
    _failure = errorLine(middle);
    _failure->setAlignment(Qt::AlignCenter);
    _failure->hide();
    box->addWidget(_failure);
    box->addStretch();
    addWidget(middle);
    addWidget(clearScrollArea(content, this));
}

void ReviewBody::showFailure(const QString& text) {
    setCurrentIndex(0);
    _progress->hide();
    _failure->setText(text);
    _failure->show();
}

void ReviewBody::showContent() {
    setCurrentIndex(1);
}

QueueCard::QueueCard(const QString& key, const QString& idText, const QString& title,
                     QWidget* parent)
    : QFrame(parent) {
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    // The "--" stands for "::" in a style sheet's class names. Naming the class keeps the border
    // off the labels inside, which are frames too.
    setStyleSheet(
        QStringLiteral("zendrel--QueueCard { background: %1; border: 1px solid %2;"
                       " border-radius: 10px; }"
                       "zendrel--QueueCard:hover { border-color: rgba(61, 255, 160, 90); }")
            .arg(rgba(palette::surface).name(), rgba(0xFF1B2E24).name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(10);
    _column = new QVBoxLayout;
    _column->setSpacing(4);
    _title = new QLabel(this);
    _title->setTextFormat(Qt::RichText);
    _title->setObjectName(QStringLiteral("card-title"));
    _title->setFont(faceFont(outfitFamilies, 15, QFont::DemiBold));
    _column->addWidget(_title);
    row->addLayout(_column, 1);
    setTitle(idText, title);
    // Presses on a label have to reach the card for a tap to count. This covers only the labels
    // made so far, so addLine and addChevron set the same attribute themselves.
    for (QLabel* l : findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// No separator is put between the two parts, so idText must bring its own. Both are escaped
// because the label renders rich text, and the single arg call with four values leaves a "%1"
// inside a title untouched.
void QueueCard::setTitle(const QString& idText, const QString& title) {
    _plainTitle = idText + title;
    _title->setText(QStringLiteral("<span style=\"color:%1\">%2</span>"
                                   "<span style=\"color:%3\">%4</span>")
                        .arg(rgba(palette::muted).name(), idText.toHtmlEscaped(),
                             rgba(palette::text).name(), title.toHtmlEscaped()));
}

QLabel* QueueCard::addLine(const QString& text, int maxLines) {
    auto* label = new ElidedLines(text, maxLines, this);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    _column->addWidget(label);
    return label;
}

void QueueCard::addChevron() {
    auto* chevron = new QLabel(QStringLiteral("›"), this);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    TextStyle{faceFont(outfitFamilies, 22), rgba(palette::dim)}.applyTo(chevron);
    // The cast relies on the constructor having installed a QHBoxLayout. The text column has the
    // stretch, which keeps the chevron at the right edge.
    static_cast<QHBoxLayout*>(layout())->addWidget(chevron);
}

void QueueCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _pressed = true;
    QFrame::mousePressEvent(event);
}

// Releasing outside the card cancels the tap. Any button's release clears _pressed, so left down,
// right up, left up gives no tap.
void QueueCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = _pressed && event->button() == Qt::LeftButton && rect().contains(event->pos());
    _pressed = false;
    QFrame::mouseReleaseEvent(event);
    if (tap) Q_EMIT tapped();
}

ElidedLines::ElidedLines(const QString& text, int maxLines, QWidget* parent)
    : QLabel(parent), _maxLines(maxLines) {
    setTextFormat(Qt::PlainText);
    setWordWrap(maxLines > 1);
    // The width hint is ignored so that a long text cannot widen the card; the layout sets the
    // width and shownText cuts to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TextStyle{faceFont(outfitFamilies, 13), rgba(palette::muted)}.applyTo(this);
    setMaximumHeight(fontMetrics().lineSpacing() * maxLines + 2);
    setText(text);
}

QColor ElidedLines::colour() const {
    return palette().color(QPalette::WindowText);
}

QString ElidedLines::shownText() const {
    // About maxLines lines' worth of the text, cut with an ellipsis.
    const int w = contentsRect().width();
    // Wrapped lines rarely fill their width, so a quarter of one line is held back. At width 200,
    // three lines give 600 - 50 = 550, while one line gets the full 200.
    const int room = std::max(0, w * _maxLines - (_maxLines > 1 ? w / 4 : 0));
    return fontMetrics().elidedText(QString(text()).replace(u'\n', u' '), Qt::ElideRight, room);
}

// The height cap comes from the font, so it is worked out again: a line spacing of 16 with two
// lines gives 34.
void ElidedLines::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        setMaximumHeight(fontMetrics().lineSpacing() * _maxLines + 2);
}

// QLabel's own painting is replaced, so text() keeps the full string and only the drawn copy is
// cut.
void ElidedLines::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter p(this);
    p.setFont(font());
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    int flags = int(alignment());
    if (_maxLines > 1) flags |= Qt::TextWordWrap;
    p.drawText(contentsRect(), flags, shownText());
}

}  // namespace zendrel
