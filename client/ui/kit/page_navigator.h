#pragma once

#include "ui/kit/answer.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QStackedLayout;

namespace zendrel {

class PageNavigator;

// What a route is pushed with: a name that others look it up by ("chat",
// "call", "lfg") and optional arguments.
struct RouteSettings {
    RouteSettings(QString name = {}, QVariant arguments = {})
        : name(std::move(name)), arguments(std::move(arguments)) {}
    QString name;
    QVariant arguments;
};

// A page that may refuse a polite pop (maybePop), say while it has unsaved
// input. pop() and popUntilFirst() do not ask.
class PageGuard {
public:
    virtual ~PageGuard() = default;
    virtual bool allowPop() = 0;
};

// A handle through which code finds one particular navigator while it exists.
// It holds nothing while no navigator has been made with it.
class NavigatorKey {
public:
    explicit NavigatorKey(QString label) : _label(std::move(label)) {}
    PageNavigator* navigator() const { return _navigator; }
    const QString& label() const { return _label; }

private:
    friend class PageNavigator;
    QString _label;
    QPointer<PageNavigator> _navigator;
};

// A stack of pages, only the top one shown. Pages below keep their widgets,
// so their scroll positions and input survive; focus returns to where it was
// when a page above is popped. The navigator owns its pages. A change of the
// top page is shown by the page transition: a picture of what was on screen
// fades out over the new top page (sliding down when it was popped), unless
// the desktop asks for reduced motion. The change itself is done at once.
class PageNavigator : public QWidget {
    Q_OBJECT

public:
    // One open page: what it was pushed with, the answer its opener waits
    // for and where focus was before it came up.
    struct Route {
        QPointer<QWidget> page;
        RouteSettings settings;
        Answer answer;
        QPointer<QWidget> focusBefore;
    };

    PageNavigator(QWidget* first, RouteSettings firstSettings = {}, QWidget* parent = nullptr,
                  NavigatorKey* key = nullptr);
    // Routes still open answer with no value.
    ~PageNavigator() override;

    // The nearest navigator above context. Inside a sheet, dialog or popover
    // that is the root navigator, since those float above all pages.
    static PageNavigator* of(const QWidget* context);
    // The outermost navigator of context's overlay layer (OverlayLayer::of),
    // which holds the sheets, dialogs and popovers.
    static PageNavigator* rootOf(const QWidget* context);
    // Whether the page holding context is on top of its navigator, every
    // navigator around it is showing it, and no sheet or dialog lies above.
    static bool isCurrent(const QWidget* context);

    // Shows page on top; the answer is the value it is popped with.
    Answer push(QWidget* page, RouteSettings settings = {});
    // Closes the top page with result; false (and nothing happens) on the first page.
    bool pop(QVariant result = {});
    // Like pop, but the top page may refuse (PageGuard). True when it was popped.
    bool maybePop(QVariant result = {});
    void popUntilFirst();
    // Pops until the top route has that name, or down to the first route.
    void popUntilNamed(const QString& name);
    // Pops the routes above page's, so that page is on top; nothing when no
    // route of the stack shows it.
    void popUntilPage(const QWidget* page);
    // Closes the route of page wherever it sits in the stack (never the first).
    bool removeRoute(QWidget* page, QVariant result = {});

    bool canPop() const { return _routes.size() > 1; }
    int depth() const { return int(_routes.size()); }
    QWidget* currentPage() const;
    // The page of the route at that depth (0 the first); none outside the stack.
    QWidget* pageAt(int index) const;
    QString currentName() const;
    // The name of the route at that depth; empty outside the stack.
    QString nameAt(int index) const;
    bool hasRoute(const QString& name) const;
    QStringList routeNames() const;
    // The page (a direct child of this navigator) that holds w, or none.
    QWidget* pageHolding(const QWidget* w) const;
    // Whether a route of the stack holds w (a popped page lingers until deleted).
    bool holds(const QWidget* w) const;

    // Hands routes over to another navigator, as when the layout that showed
    // them makes way for another: the routes (never the first) whose page
    // passes take leave this stack in their order, unanswered, their pages
    // alive with all they hold.
    std::vector<Route> takeRoutes(const std::function<bool(const QWidget* page)>& take);
    // Stacks routes taken from another navigator on top, in their order, or
    // right above the route of below when it is in the stack.
    void adoptRoutes(std::vector<Route> routes, const QWidget* below = nullptr);
    // Brings the route of page to the top, leaving the routes above it open
    // under it; false when no route (but the first) shows page.
    bool raiseRoute(const QWidget* page);

Q_SIGNALS:
    // After every push, pop or removal.
    void routesChanged();
    void canPopChanged(bool canPop);

private:
    std::vector<Route> _routes;
    QStackedLayout* _stack;
    NavigatorKey* _key;

    void closeRoute(size_t index, QVariant result);
    void changed(bool couldPop);
    // What is on screen now, for the transition; null when nothing would show it.
    QPixmap shownPicture() const;
    // Shows the change from before (of which picture is the picture) to the top page now.
    void transition(const QWidget* before, const QPixmap& picture, bool back);
};

}  // namespace zendrel
