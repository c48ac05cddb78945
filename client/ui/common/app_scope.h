#pragma once

// What every screen reaches: the scope through which it finds the one
// AppState, and the spinner it shows while something is under way (kit).

#include "state/app_state.h"
#include "ui/kit/spinner.h"

#include <QWidget>

#include <functional>

namespace zendrel {

// The scope above every screen through which they reach the one AppState.
// It holds no data of its own.
class AppScope : public QWidget {
    Q_OBJECT

public:
    AppScope(AppState& state, QWidget* child, QWidget* parent = nullptr);

    // The state of the nearest scope above context; view's rebuild then runs on
    // every change of it that touches one of the aspects it reads (registered
    // once per view). Throws StateError below no scope.
    static AppState& of(QWidget* view, Aspects reads, std::function<void()> rebuild);
    // The same without registering (for event handlers). Throws StateError below no scope.
    static AppState& read(const QWidget* context);

private:
    AppState& _state;
};

}  // namespace zendrel
