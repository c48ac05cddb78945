#pragma once

// The app's one emoji chooser: a search field over either the results of a
// search or one tab per category of the built-in table. The picker only
// chooses; each caller decides what the choice does.

#include "data/emoji_data.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QWidget>

#include <optional>

class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QTabBar;

namespace zendrel {

// One cell of an emoji grid: the emoji at 26, its name as the tooltip.
class _EmojiCell : public QAbstractButton {
    Q_OBJECT

public:
    _EmojiCell(const EmojiInfo& emoji, QWidget* parent);
    const QString& name() const { return _name; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString _name;
    QString _char;
    bool _hovered = false;
};

// Square cells of at most 46, as many to a row as fit, no spacing, an inset of 8.
class _EmojiGrid : public QWidget {
    Q_OBJECT

public:
    explicit _EmojiGrid(QWidget* parent = nullptr);
    // Replaces the cells.
    void setEmoji(const QList<EmojiInfo>& emoji);
    QStringList names() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void picked(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<_EmojiCell*> _cells;
    void place();
};

class EmojiPicker : public QWidget {
    Q_OBJECT

public:
    explicit EmojiPicker(QWidget* parent = nullptr);

    QString query() const { return _query; }
    // Whether the search results show (the query is not blank) instead of the tabs.
    bool searching() const;
    int currentTab() const;
    QStringList resultNames() const;

    // 60 % of the window's height.
    QSize sizeHint() const override;

Q_SIGNALS:
    // A cell was chosen; the sheet around the picker closes with its name.
    void picked(const QString& name);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString _query;
    QLineEdit* _search;
    QTabBar* _tabs;
    QStackedWidget* _pages;
    QList<_EmojiGrid*> _categoryGrids;  // filled when their tab first shows
    _EmojiGrid* _results;

    void setQuery(const QString& text);
    void showTab(int index);
    QScrollArea* scrolling(_EmojiGrid* grid);
    void choose(const QString& name);
};

// Opens the picker in a modal bottom sheet over context's window; answers the
// chosen entry, or none when the sheet is dismissed.
QCoro::Task<std::optional<EmojiInfo>> pickEmoji(QWidget* context);

}  // namespace zendrel
