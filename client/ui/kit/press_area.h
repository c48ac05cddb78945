#pragma once

#include "data/clock.h"

#include <QPoint>
#include <QWidget>

#include <memory>

namespace zendrel {

// A widget that tells three presses apart: a tap (a left click released over
// it), a long press (the left button held for longPressMs without moving
// away) and a secondary (right) click. A long press is not also a tap. The
// hold is timed on the given clock. Subclasses paint; hovered() and down()
// say what to show.
class PressArea : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 longPressMs = 500;
    // How far the pointer may move during a hold before it is no press at all.
    static constexpr int slop = 18;

    explicit PressArea(Clock& clock, QWidget* parent = nullptr);
    ~PressArea() override;

    bool hovered() const { return _hovered; }
    bool down() const { return _down; }

Q_SIGNALS:
    void tapped();
    void longPressed();
    void secondaryClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Clock& _clock;
    std::unique_ptr<Timer> _hold;
    QPoint _pressAt;
    bool _down = false;
    bool _hovered = false;

    void cancel();
};

}  // namespace zendrel
