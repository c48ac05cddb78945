#pragma once

// Parts of a screen made anew from the state are put in place only when they
// look different from the ones shown, so a change that does not concern a part
// leaves it, and what the user holds in it, alone.

#include <QByteArray>
#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>

#include <functional>
#include <type_traits>

class QBoxLayout;
class QWidget;

namespace zendrel {

// Whether two widget trees look alike: the same kinds and keys in the same
// order, with the same texts, states, styles, fonts, colours, sizes and
// properties, and actions (connectPart) on the same signals. A class of the
// program matches only when it paints from its properties alone and says so
// with Q_CLASSINFO("look", "properties"). Fonts and colours are compared as
// resolved: widgets under different parents may differ in what they inherit.
bool sameLook(const QWidget* a, const QWidget* b);

// Shows fresh in slot's place in layout (at the end when slot is empty), unless
// the widget shown there looks the same: then fresh is dropped and the shown
// one stays, running from now on the actions (connectPart) fresh was made
// with. A replaced part goes later (it may be the sender of what caused
// this), and the focus it held moves to the fresh widget of the same key.
// Answers whether fresh was put in.
bool keepOrReplace(QBoxLayout* layout, QWidget*& slot, QWidget* fresh);
bool keepOrReplace(QBoxLayout* layout, QPointer<QWidget>& slot, QWidget* fresh);

// Lays out elements in box under parent, in order: an element given again
// stays, and so does the one before at its place that looks the same as the
// new one (which is dropped); the others before go later. Spacings and
// stretches in box go too.
void keepOrReplaceAll(QBoxLayout* box, QWidget* parent, const QList<QWidget*>& elements);

namespace kept {

// What a widget of a part does on one of its signals, held by the widget, so
// that a part kept in place of one made again can take the new one's actions.
class PartAction : public QObject {
public:
    PartAction(QWidget* part, QByteArray signal, QObject* context);
    const QByteArray& signal() const { return _signal; }
    // Takes other's action and context (other is of the same signal).
    virtual void takeFrom(PartAction& other) = 0;

protected:
    QPointer<QObject> _context;
    bool _hasContext;

    bool live() const { return !_hasContext || _context; }

private:
    QByteArray _signal;
};

template <typename... Args>
class PartActionOf : public PartAction {
public:
    PartActionOf(QWidget* part, QByteArray signal, QObject* context,
                 std::function<void(Args...)> run)
        : PartAction(part, std::move(signal), context), _run(std::move(run)) {}

    void takeFrom(PartAction& other) override {
        auto* same = dynamic_cast<PartActionOf*>(&other);
        if (!same) return;
        _run = std::move(same->_run);
        _context = same->_context;
        _hasContext = same->_hasContext;
    }

    void run(Args... args) {
        if (!live() || !_run) return;
        // A copy: the action may lead to this part being kept for another.
        const std::function<void(Args...)> action = _run;
        action(args...);
    }

private:
    std::function<void(Args...)> _run;
};

}  // namespace kept

// Connects signal of part, a widget of a part laid out with keepOrReplace or
// keepOrReplaceAll, to action (called with the signal's arguments or none),
// which runs while context exists (always without one). When the part is kept
// in place of one made again, the shown widget runs the fresh one's action, so
// an action may hold the values its part was made from. A plain connect stays
// with the widget it was made on.
template <typename Sender, typename Owner, typename... Args, typename Action>
void connectPart(Sender* part, void (Owner::*signal)(Args...), QObject* context, Action action) {
    static_assert(std::is_base_of_v<Owner, Sender> && std::is_base_of_v<QWidget, Sender>);
    std::function<void(Args...)> run;
    if constexpr (std::is_invocable_v<Action&, Args...>) {
        run = std::move(action);
    } else {
        static_assert(std::is_invocable_v<Action&>,
                      "the action takes the signal's arguments or none");
        run = [action = std::move(action)](Args...) mutable { action(); };
    }
    auto* holder = new kept::PartActionOf<Args...>(
        part, QMetaMethod::fromSignal(signal).methodSignature(), context, std::move(run));
    QObject::connect(part, signal, holder, [holder](Args... args) { holder->run(args...); });
}

}  // namespace zendrel
