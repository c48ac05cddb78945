/*
 * Builds small passive widgets: a divider line, a see-through scroll area and a label that cuts
 * its text to fit.
 */
#include "ui/kit/plain_views.h"

#include "ui/kit/theme.h"

#include <QFrame>
#include <QResizeEvent>
#include <QScrollArea>

#include <algorithm>

namespace zendrel {

QFrame* hairline(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;")
                            .arg(QColor::fromRgba(palette::divider).name(QColor::HexArgb)));
    return line;
}

QScrollArea* clearScrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // setWidget has the content fill its background; it is to show through.
    content->setAutoFillBackground(false);
    return scroll;
}

ElidedLabel::ElidedLabel(QWidget* parent, const QString& text) : QLabel(parent), _full(text) {
    setTextFormat(Qt::PlainText);
    // The width of the text is ignored, so a layout can make the label narrower than its text and
    // the cut text does not in turn set the label's width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fit();
}

void ElidedLabel::setFull(const QString& text) {
    _full = text;
    fit();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::fit() {
    // The cut starts from _full each time, not from the shown text, so widening the label brings
    // back what was cut.
    setText(fontMetrics().elidedText(_full, Qt::ElideRight, std::max(0, width())));
}

}  // namespace zendrel
