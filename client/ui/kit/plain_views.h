#pragma once

#include <QLabel>
#include <QString>

class QFrame;
class QScrollArea;
class QWidget;

namespace zendrel {

// A one-pixel rule in the dividers' colour.
QFrame* hairline(QWidget* parent);

// A frameless area that scrolls content up and down (never sideways) and
// lets what is behind it show through: panels keep their own colour.
QScrollArea* clearScrollArea(QWidget* content, QWidget* parent);

// A label of one line that cuts its text with an ellipsis at its width.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent, const QString& text = {});
    void setFull(const QString& text);
    const QString& full() const { return _full; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString _full;
    void fit();
};

}  // namespace zendrel
