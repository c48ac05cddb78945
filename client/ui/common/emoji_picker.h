#pragma once

// The app's one emoji chooser: a search field over either the results of a
// search or one tab per category of the built-in table. The picker only
// chooses; each caller decides what the choice does. Also the organisation's
// own emoji as the screens use them: their picture's address, and their
// entries for the picker.

#include "data/emoji_data.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QImage>
#include <QWidget>

#include <optional>

class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QTabBar;

namespace zendrel {

class AppState;

inline const QString& realmEmojiType() {
    static const QString type = QStringLiteral("realm_emoji");
    return type;
}

// The absolute address of the picture of the organisation's emoji with that
// id (a reaction's or status's "emoji_code"); empty when the state knows none.
QString customEmojiUrl(const AppState& state, const QString& id);

// The picture at url once it has loaded; null until then (it is asked for,
// and AvatarImages::arrived tells when it comes).
QImage customEmojiPicture(AppState& state, const QString& url);

// The active emoji of the organisation, by name, as picker entries.
QList<EmojiInfo> customEmojiEntries(const AppState& state);

// Those whose name contains the trimmed, lower-cased query.
QList<EmojiInfo> searchCustomEmoji(const AppState& state, const QString& query);

// One cell of an emoji grid: the emoji at 26, its name as the tooltip. An
// organisation's emoji draws its picture once the state has it.
class _EmojiCell : public QAbstractButton {
    Q_OBJECT

public:
    _EmojiCell(const EmojiInfo& emoji, AppState* state, QWidget* parent);
    const QString& name() const { return _name; }
    // What a choice answers: the name, or "realm_emoji:<id>" for the organisation's own.
    const QString& key() const { return _key; }
    const QString& pictureUrl() const { return _url; }
    bool showsPicture() const { return !_picture.isNull(); }
    void setPicture(const QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString _name;
    QString _key;
    QString _char;
    QString _url;
    QImage _picture;
    bool _hovered = false;
};

// Square cells of at most 46, as many to a row as fit, no spacing, an inset of 8.
class _EmojiGrid : public QWidget {
    Q_OBJECT

public:
    explicit _EmojiGrid(AppState* state = nullptr, QWidget* parent = nullptr);
    // Replaces the cells.
    void setEmoji(const QList<EmojiInfo>& emoji);
    QStringList names() const;
    const QList<_EmojiCell*>& cells() const { return _cells; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // The cell's key.
    void picked(const QString& key);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState* _state;
    QList<_EmojiCell*> _cells;
    void place();
};

// With a state whose organisation has emoji of its own, they come first, in
// a tab of their own and in the search results.
class EmojiPicker : public QWidget {
    Q_OBJECT

public:
    explicit EmojiPicker(QWidget* parent = nullptr, AppState* state = nullptr);

    QString query() const { return _query; }
    // Whether the search results show (the query is not blank) instead of the tabs.
    bool searching() const;
    int currentTab() const;
    QStringList resultNames() const;

    // 60 % of the window's height.
    QSize sizeHint() const override;

Q_SIGNALS:
    // A cell was chosen; the sheet around the picker closes with its key.
    void picked(const QString& key);

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppState* _state;
    QList<EmojiInfo> _custom;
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
// chosen entry, or none when the sheet is dismissed. With a state, its
// organisation's emoji can be chosen too.
QCoro::Task<std::optional<EmojiInfo>> pickEmoji(QWidget* context, AppState* state = nullptr);

}  // namespace zendrel
