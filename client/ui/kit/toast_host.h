#pragma once

#include "data/clock.h"

#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace zendrel {

class ToastHost;

// A toast that was asked for; close() takes it off screen or out of the queue.
struct ToastHandle {
    QPointer<ToastHost> host;
    quint64 id = 0;
    void close() const;
};

// A button beside a toast's text ("Open"): run once when pressed, and the toast goes.
struct ToastAction {
    QString label;
    std::function<void()> run;
};

// The one line of text at the foot of an area through which screens report
// results and errors. Toasts queue and show one after another, each for
// displayMs by the injected clock, counted while the area can be seen: while
// its window is hidden in the tray (or minimised) the toast on screen waits
// there, and its time starts again when the window comes back, so a result
// that landed meanwhile is read on return. Attach one to the client's root
// view, which holds the overlay layer: every widget in the view, sheets,
// dialogs and popovers included, finds it with of() and the toast shows above them.
class ToastHost : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 displayMs = 4000;

    ToastHost(QWidget* area, Clock& clock);
    ~ToastHost() override;

    // The nearest host attached to context or to a widget above it.
    static ToastHost* of(const QWidget* context);
    // The toasts of the host above control show above it while it is on
    // screen at the foot of the area, so they cover none of its controls
    // (a composer's field and Send). Call once it is in its place.
    static void keepClear(QWidget* control);
    // The lowest y in within (an area under this host) that a message at the
    // foot between left and left + width may reach without covering a
    // control kept clear; within's height when none is there.
    int footAbove(const QWidget* within, int left, int width) const;

    quint64 show(const QString& text, std::optional<ToastAction> action = std::nullopt);
    void dismiss(quint64 id);

    // The text on screen, empty when none.
    QString currentText() const;
    // The texts asked for and not yet gone: the one on screen, then those waiting.
    QStringList texts() const;
    // Toasts waiting behind the one on screen.
    int waiting() const { return int(_queue.size()); }
    // The button of the toast on screen (shown only with an action). It is
    // the only part of a toast that takes presses: one beside it, on the bar,
    // reaches what lies under the bar.
    QPushButton* actionButton() const { return _action; }

Q_SIGNALS:
    void shown(const QString& text);
    // A control kept clear moved, changed size, showed or hid.
    void footChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        quint64 id;
        QString text;
        std::optional<ToastAction> action;
    };

    QPointer<QWidget> _area;
    Clock& _clock;
    QWidget* _box;
    QLabel* _label;
    // The room the button takes in the bar's row; the button lies over it.
    QWidget* _actionSlot;
    QPointer<QPushButton> _action;
    std::deque<Entry> _queue;
    QList<QPointer<QWidget>> _clear;
    std::optional<Entry> _current;
    std::unique_ptr<Timer> _timer;
    quint64 _nextId = 1;
    // The area was hidden after it had been shown.
    bool _waiting = false;

    void next();
    void countDown();
    void place();
};

// Shows text as a toast from context's nearest host; nothing (and no handle)
// when there is no host above context.
std::optional<ToastHandle> _toast(const QWidget* context, const QString& text);

}  // namespace zendrel
