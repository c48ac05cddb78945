#pragma once

// The main column of the wide layout: the call panel of the current call on
// top and, below it, the main column's page navigator, whose first page is
// the chat area. Pages opened with openPage stack there and cover the whole
// column, call panel included, until they are closed.

#include "state/app_state.h"
#include "ui/kit/state_screen.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <optional>

namespace zendrel {

class CallPanel;
class PageNavigator;

// ---- The call panel's height ---------------------------------------------------------

// The panel is never dragged below this, and never above callPanelCap.
constexpr qreal callPanelMinHeight = 230;
// A minimised panel shows its header alone.
constexpr qreal callPanelHeaderHeight = 44;

// The tallest the panel may be in a column of that height: 200 less than the
// column, never below callPanelMinHeight.
qreal callPanelCap(qreal available);

// What the panel's height depends on.
struct CallPanelSizing {
    qreal available = 0;  // the column's height
    bool visible = false;
    bool narrowOpen = false;
    bool chatHidden = false;
    bool minimised = false;
    std::optional<qreal> dragged;  // while the grip is being dragged
    std::optional<qreal> saved;    // AppState.callPanelHeight
};

// 0 when not visible; the whole column when no conversation is under it or its
// chat is hidden; the header alone when minimised; otherwise the dragged, the
// saved or 0.55 of the column, kept between the minimum and the cap.
qreal callPanelHeight(const CallPanelSizing& sizing);

// ---- Pages of the main column ----------------------------------------------------------

// A flag that tells its listeners when it changes.
class PagesFlag : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    bool value() const { return _value; }
    void set(bool value);

Q_SIGNALS:
    void valueChanged(bool value);

private:
    bool _value = false;
};

// Whether a page is stacked above the chat area in the main column. The main
// column and its navigator's observer keep it current; the call panel is
// hidden while it is set. Lives for the whole run.
PagesFlag& mainColumnPages();

// Whether the main column's navigator exists and has a page above its first.
bool pageOpen();

// Keeps mainColumnPages equal to whether the navigator it observes can pop,
// once the step that changed its routes has ended.
class MainColumnPages : public QObject {
    Q_OBJECT

public:
    explicit MainColumnPages(QObject* parent = nullptr);
    void observe(PageNavigator* navigator);

private:
    QPointer<PageNavigator> _navigator;
};

// ---- The column ---------------------------------------------------------------------------

class _MainColumn : public StateScreen {
    Q_OBJECT

public:
    explicit _MainColumn(QWidget* parent);
    ~_MainColumn() override;

    PageNavigator* navigator() const { return _navigator; }
    // The layer of the navigator (key "main-column-pages").
    QWidget* pageLayer() const { return _pages; }
    // None while the call panel is not visible.
    CallPanel* callPanel() const { return _panel; }
    qreal panelHeight() const { return _panelHeight; }
    bool restoring() const { return _restoring; }

    // The call panel's grip: moved by dy, and let go.
    void dragBy(qreal dy);
    void dragEnd();

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppState& _state;
    std::optional<qreal> _drag;
    std::optional<QString> _lastNarrowKey;
    bool _restoring = false;
    MainColumnPages* _observer;
    CallPanel* _panel = nullptr;
    QWidget* _pages;
    PageNavigator* _navigator;
    qreal _panelHeight = 0;

    void place();
    // Whether the topmost conversation page of the column shows that key.
    bool shownOnPage(const QString& key) const;
    QCoro::Task<> restore();
};

}  // namespace zendrel
