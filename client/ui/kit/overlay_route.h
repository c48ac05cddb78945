#pragma once

#include "ui/kit/answer.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace zendrel {

// Where sheets, dialogs and popovers open: a widget that shows one child (the
// root navigator) and keeps every overlay opened from inside it above that
// child, as its own children. The host places the client's root view inside a
// window of its own; overlays on that window would be out of reach of the
// client's scopes and toast host, and would outlive the root view.
class OverlayLayer : public QWidget {
    Q_OBJECT

public:
    explicit OverlayLayer(QWidget* child, QWidget* parent = nullptr);

    // Where an overlay opened from context goes: the nearest layer above
    // context, else the layer in context's window, else (the kit in a window
    // of its own) that window. None without a context.
    static QWidget* of(const QWidget* context);
};

// Content that starts something only where it can be seen (an animation)
// learns from its route when that is: the route calls routeShown() on every
// widget of its content that implements this, each time the route comes on
// screen after a time it was not: presented, the window back from the tray,
// the zoom moving the content into or out of its view. (Content shown through
// a graphics proxy gets no show event of its own when its window returns.)
class RouteShownListener {
public:
    virtual ~RouteShownListener();
    virtual void routeShown() = 0;
};

// A modal route over the whole of its overlay layer: a dimmed barrier with one piece of
// content (a sheet, a dialog or a popover card). A click on the barrier or
// Escape closes it with no value; the content closes it with a value through
// closeFrom(). Tab moves focus only among the content's controls.
class OverlayRoute : public QWidget {
    Q_OBJECT

public:
    ~OverlayRoute() override;

    // Closes the route with result and removes it, at once: a fading route
    // leaves only a picture of itself fading out. Later calls do nothing.
    void close(QVariant result = {});
    // Whether close() ran: the route then only waits to be deleted.
    bool closed() const { return _closed; }
    Answer answer() const { return _answer; }
    QWidget* content() const { return _content; }
    QString barrierLabel() const { return accessibleName(); }
    // Whether the route is on screen now: shown in a shown window, through
    // whatever view shows it.
    bool drawn() const;

    // Closes the overlay that holds w; false when w is in none.
    static bool closeFrom(const QWidget* w, QVariant result = {});
    // The overlay that holds w, or none.
    static OverlayRoute* holding(const QWidget* w);
    // The topmost open overlay of w's overlay layer, or none.
    static OverlayRoute* topOf(const QWidget* w);

protected:
    // Made over layer (see OverlayLayer::of). Subclasses place content in placeContent().
    OverlayRoute(QWidget* layer, QWidget* content, const QString& barrierLabel);
    // Where the content goes in an overlay of the given size.
    virtual QRect placeContent(const QSize& area) const = 0;
    // Shows the route; call from the subclass's constructor once it is set up.
    void present();
    // The route fades in when presented and out when closed (before present()).
    void setFades(bool fades) { _fades = fades; }
    void relayout();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QPointer<QWidget> _layer;
    QWidget* _content;
    Answer _answer;
    QPointer<QWidget> _focusBefore;
    bool _closed = false;
    bool _fades = false;
    // Whether the content was last told it is on screen, and the views above
    // that show the route through a graphics proxy (their showing and hiding
    // is the route's, though the route hears nothing of it).
    bool _toldShown = false;
    bool _checkDue = false;
    QList<QPointer<QWidget>> _views;

    void checkShownSoon();
    void checkShown();
    QList<QPointer<QWidget>> viewsAbove() const;
    // Watches the views above; answers whether they changed.
    bool watchViews();
};

// The controls under root that Tab reaches, in focus order.
QList<QWidget*> focusChain(QWidget* root);
// Moves the focus to the next (or previous) control under root, wrapping at
// the ends, so that Tab never leaves root. Answers true, as focusNextPrevChild does.
bool moveFocusWithin(QWidget* root, bool next);

// A modal bottom sheet holding content (the sheet takes ownership). When
// scrollControlled it may grow to the layer's full height, else to 9/16 of it.
// Without a context to show from, the answer is at once "no value".
Answer showSheet(QWidget* context, QWidget* content, bool scrollControlled = false);

// A modal dialog, centred, holding content.
Answer showDialog(QWidget* context, QWidget* content, const QString& barrierLabel = {});

}  // namespace zendrel
