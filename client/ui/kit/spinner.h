#pragma once

// The one spinner of every screen: a small turning arc for what is under way.

#include <QColor>
#include <QWidget>

namespace zendrel {

// A small turning arc, size wide and high.
QWidget* makeSpinner(int size, QColor color, QWidget* parent = nullptr);

}  // namespace zendrel
