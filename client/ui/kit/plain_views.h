#pragma once

class QFrame;
class QScrollArea;
class QWidget;

namespace zendrel {

// A one-pixel rule in the dividers' colour.
QFrame* hairline(QWidget* parent);

// A frameless area that scrolls content up and down (never sideways) and
// lets what is behind it show through: panels keep their own colour.
QScrollArea* clearScrollArea(QWidget* content, QWidget* parent);

}  // namespace zendrel
