#pragma once

// Pieces the console's queue and review pages have in common; not for use
// outside the console.

#include "ui/common/kept_part.h"
#include "ui/kit/refresh_gesture.h"

#include <QColor>
#include <QCoroTask>
#include <QFrame>
#include <QJsonObject>
#include <QLabel>
#include <QStackedWidget>
#include <QString>

#include <optional>

class QBoxLayout;
class QVBoxLayout;

namespace zendrel {

class AppState;

// The service's answer to method on base + "/" + the id as one segment + tail.
// A bad id (ArgumentError) fails the request rather than its caller.
QCoro::Task<QJsonObject> callOnEntry(AppState& state, QByteArray method, QString base, QString id,
                                     QString tail = {},
                                     std::optional<QJsonObject> body = std::nullopt);

// The thin bar that runs while a queue or page loads (key "progress").
QWidget* progressLine(QWidget* parent = nullptr);
// A red line for a failure text (key "mod-load-error").
QLabel* errorLine(QWidget* parent = nullptr);
// A wrapping line in the monospaced face.
QLabel* monoLine(const QString& text, QWidget* parent = nullptr);
// Puts fresh where slot's widget sat in layout (at the end when slot is
// none); the old widget is hidden at once and deleted later, since it may be
// the sender of what made the caller replace it.
void replaceIn(QBoxLayout* layout, QWidget*& slot, QWidget* fresh);
// Fills owner with one frameless column that scrolls, its content keyed key,
// with the console views' margins; answers the column. With reload, the
// refresh gesture over the column runs it.
QVBoxLayout* scrollingColumn(QWidget* owner, const QString& key, int spacing,
                             RefreshGesture::Reload reload = {});
// A widget holding a bare column (no margins), the column answered through box.
QWidget* plainColumn(QVBoxLayout** box, int spacing, QWidget* parent = nullptr);
// Closes the page that holds page on its navigator; false when it is on none.
bool closeOwnPage(QWidget* page);

// Up to maxLines lines of a text, cut with an ellipsis to what fits. The cut
// is made when painting, so the text, the colour and maxLines are its whole
// look and a part made anew with the same ones compares alike.
class ElidedLines : public QLabel {
    Q_OBJECT
    Q_CLASSINFO("look", "properties")
    Q_PROPERTY(int maxLines READ maxLines CONSTANT)
    Q_PROPERTY(QColor colour READ colour)

public:
    ElidedLines(const QString& text, int maxLines, QWidget* parent = nullptr);
    QString fullText() const { return text(); }
    void setFullText(const QString& text) { setText(text); }
    int maxLines() const { return _maxLines; }
    QColor colour() const;
    // The text as it fits the label's width now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int _maxLines;
};

// The body of a review page: a progress bar in the middle until the entry
// has loaded, or the load's failure there in red; then the content, scrolling.
class ReviewBody : public QStackedWidget {
    Q_OBJECT

public:
    explicit ReviewBody(QWidget* content, QWidget* parent = nullptr);
    void showFailure(const QString& text);
    void showContent();

private:
    QWidget* _progress;
    QLabel* _failure;
};

// One entry of a queue: a card with a muted id in front of its title, lines
// under it, and a tap that opens the entry. Its look is its title, its key and
// its lines', so a list made anew keeps the cards that did not change.
class QueueCard : public QFrame {
    Q_OBJECT
    Q_CLASSINFO("look", "properties")
    Q_PROPERTY(QString titleText READ titleText)

public:
    QueueCard(const QString& key, const QString& idText, const QString& title,
              QWidget* parent = nullptr);
    void setTitle(const QString& idText, const QString& title);
    // The title as plain text, id included.
    const QString& titleText() const { return _plainTitle; }
    QLabel* addLine(const QString& text, int maxLines = 1);
    void addChevron();

Q_SIGNALS:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QVBoxLayout* _column;
    QLabel* _title;
    QString _plainTitle;
    bool _pressed = false;
};

}  // namespace zendrel
