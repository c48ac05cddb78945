#pragma once

// Figures of the running program for scripts/scale-trial, on only when
// ZENDREL_PROBE names a file (one line per mark, times in ms of the monotonic
// clock):
//   "<t> press <key>"    a click or Return on the control with that objectName
//   "<t> home"           the home screen painted for the first time
//   "<t> messages"       a message tile painted, first after a press
//   "<t> frame <ms>"     from a wheel turn or scrolling key to the end of the
//                        messages' repaint it caused
//   "<t> gaps <ms>,…"    the event loop's lateness, each 10 ms tick of a
//                        watchdog timer in the second before t
//   "<t> watchdog off"   the Pause key stopped that timer for good
//   "<t> pss <kB>"       the program's proportional set size, read after the frame
//                        that made the home or messages mark
//   "<t> mark <what>"    a moment the client names (client/data/probe_mark.h):
//                        the steps of signing in, a call joined, its microphone
//                        on or off after the join or a toggle, the push-to-talk
//                        key taken down or up by the call
//   "<t> place <key> <x> <y>"  where the centre of a control the trial clicks
//                        is on the screen, when it paints somewhere new (the sign-in
//                        fields and button, the rail, channel rows, the messages,
//                        the voice bar's microphone)
// It watches the application's events from outside; no screen knows of it.

#include <QFile>
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QTimer>

#include <chrono>
#include <memory>

namespace zendrel {

class Probe : public QObject {
public:
    // None unless the environment asks for one.
    static std::unique_ptr<Probe> fromEnvironment();
    explicit Probe(const QString& path);
    ~Probe() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFile _out;
    QTimer _tick;
    qint64 _lastTick = 0;
    QList<qint64> _gaps;
    qint64 _gapsFrom = 0;
    QHash<QString, QPoint> _placed;
    const QEvent* _lastInput = nullptr;
    quint64 _lastStamp = 0;
    bool _homeSeen = false;
    bool _messagesSeen = true;
    qint64 _inputAt = -1;
    bool _frameEnding = false;

    // CLOCK_MONOTONIC, as the trial script reads it.
    static qint64 now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void mark(const QString& what);
    void markPss();
    void readPss();
    bool firstSight(QEvent* event);
    void onTick();
};

}  // namespace zendrel
