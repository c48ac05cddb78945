#pragma once

// The frame every settings page is built on, wherever it is shown: the page
// with its list, the pane marker of the settings screen's wide layout, the
// rows, headings and texts of a page, the on/off switch and its row, and the
// base of the pages that follow the application state.

#include "state/app_state.h"
#include "ui/common/titled_page.h"
#include "ui/kit/state_screen.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace zendrel {

class DesktopState;

// ---- The page frame --------------------------------------------------------------------

// Placed by the settings screen around its wide pane; pages look it up to
// widen their margins. It never asks them to rebuild. Tab stays inside it.
class _SettingsPane : public QWidget {
    Q_OBJECT

public:
    explicit _SettingsPane(QWidget* child, QWidget* parent = nullptr);
    // Whether context is inside the wide pane.
    static bool of(const QWidget* context);

protected:
    bool focusNextPrevChild(bool next) override;
};

// A settings page: a title bar over a scrolling list of elements, inset 40
// left and right, 4 on top and 32 below inside the pane (whose bars are flat,
// 76 high, with the title in the serif face), 16 all round elsewhere.
class _Page : public TitledPage {
    Q_OBJECT

public:
    explicit _Page(const QString& title, QWidget* parent = nullptr);

    // Replaces the list's elements. One given again stays, and so does one that
    // looks the same as the new one at its place (the new one is dropped); the
    // others before are deleted.
    void setElements(const QList<QWidget*>& elements);
    QWidget* listArea() const { return _content; }
    bool inPane() const { return _inPane; }
    QMargins listMargins() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _content;
    QVBoxLayout* _list;
    bool _inPane = false;
    bool _placed = false;

    void place();
};

// A read-only setting: the label in small capitals, the value on the right.
QWidget* _row(const QString& label, const QString& value, QWidget* parent = nullptr);
// A section heading.
QWidget* _sub(const QString& text, QWidget* parent = nullptr);
// A fixed gap in a page's list.
QWidget* _gap(int height, QWidget* parent = nullptr);
// A wrapped text of a page, at size in the colour.
QLabel* _text(const QString& text, qreal size, QRgb color, QWidget* parent = nullptr);

// An on/off switch.
class Switch : public QAbstractButton {
    Q_OBJECT
    Q_CLASSINFO("look", "properties")

public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A row with a title, a muted subtitle and a switch at its end; a click
// anywhere on it flips the switch. The key goes on the switch.
QWidget* _switchRow(const QString& key, const QString& title, const QString& subtitle, bool on,
                    std::function<void(bool)> onToggle, QWidget* parent = nullptr);

// The pane's look for a page shown in it: a flat bar 76 high on the
// background colour with the title in the serif face.
void paneTheme(TitledPage* page);
// The look of a page outside the pane, given back when it leaves the pane.
void pageTheme(TitledPage* page);

// ---- Pages that follow the state ----------------------------------------------------------

// Base of the settings pages that follow the application state: a _Page
// whose elements are made anew on each change.
class _StatePage : public StateScreen {
    Q_OBJECT

public:
    _StatePage(const QString& key, const QString& title, QWidget* context);
    _Page* page() const { return _page; }

protected:
    AppState& _state;
    DesktopState* desktop() const;
    _Page* _page;
};

}  // namespace zendrel
