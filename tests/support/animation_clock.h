#pragma once

// Qt's animations on a test clock: while an AnimationClock lives, animations
// move only when the test steps it, so a check halfway through an animation
// sees the same frame on every run.

#include "support/virtual_clock.h"

#include <QAbstractAnimation>
#include <QCoreApplication>

namespace zendrel::test {

class AnimationClock : public QAnimationDriver {
public:
    explicit AnimationClock(TestClock& clock) : _clock(clock), _start(clock.monotonicMs()) {
        install();
    }
    ~AnimationClock() override { uninstall(); }

    qint64 elapsed() const override { return _clock.monotonicMs() - _start; }

    // Moves the clock by ms, then the animations to that moment.
    void step(qint64 ms) {
        // Animations started since the last step join the timer first, at
        // the present moment (Qt does it in two queued calls).
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        advance();
        _clock.advance(ms);
        advance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    TestClock& _clock;
    qint64 _start;
};

}  // namespace zendrel::test
