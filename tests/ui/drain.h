#pragma once

#include "support/virtual_clock.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace zendrel::test {

// Runs what is due now, round after round, each round running what the one
// before caused: posted events and queued calls, deferred deletions,
// zero-time timers and, given a clock, its timers due at the present virtual
// time. Counted in rounds, not time, so a check after it that something did
// NOT happen cannot pass just because the machine was slow.
inline void drainUi(TestClock* clock = nullptr, int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
        if (clock) clock->advance(0);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Ends every animation under root as it would end (pages coming, popovers
// fading, a card's elevation): the screenshot tour pictures screens at rest.
inline void settleAnimations(QWidget* root) {
    for (int round = 0; round < 3; ++round) {
        for (QAbstractAnimation* a : root->findChildren<QAbstractAnimation*>()) {
            if (a->state() == QAbstractAnimation::Running) a->setCurrentTime(a->totalDuration());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace zendrel::test
