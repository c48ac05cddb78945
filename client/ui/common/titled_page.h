#pragma once

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace zendrel {

class IconButton;

// A page of a navigator: a title bar (56 high, in the bars colour) with a
// back control that pops the page, the title on one line and room for actions
// at its end, over the page's body.
class TitledPage : public QWidget {
    Q_OBJECT

public:
    explicit TitledPage(const QString& title, QWidget* body = nullptr, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    // A view of its own in place of the title text (the page takes it).
    void setTitleWidget(QWidget* title);
    QWidget* body() const { return _body; }
    void setBody(QWidget* body);
    // A control at the end of the title bar, after the ones added before.
    void addAction(QWidget* action);
    // The bar's height and the title's look, for pages shown in a pane with its own style.
    void setBarStyle(int height, const QFont& titleFont, const QColor& titleColor,
                     const QColor& background);
    // Whether the back control shows (a first page has nothing to go back to).
    void setBackVisible(bool visible);
    QWidget* bar() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    IconButton* _back;
    QLabel* _title;
    QHBoxLayout* _bar;
    QVBoxLayout* _column;
    QWidget* _body = nullptr;
    // Set by setBarStyle; applied again when shown, after the style's polish.
    std::optional<QFont> _titleFont;
    QColor _titleColor;

    void applyTitleStyle();
};

}  // namespace zendrel
