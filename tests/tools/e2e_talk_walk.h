#pragma once
// The test's half of the call journey's push-to-talk walk
// (e2e_journey_talk.h): where the walk says, it holds and lets go of Space or
// the first side button (X's button 8) through xdotool and checks on the
// sound server that the microphone opened and closed with it.

#include "e2e_child.h"

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

namespace zendrel::e2e {

inline bool xdotool(const QString& display, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(kGuardMs) && p.exitCode() == 0;
}

struct TalkTools {
    QString display;
    // The microphone recorded by n streams, within the guard.
    std::function<bool(int)> capturing;
    // Closed, and nothing started since.
    std::function<bool()> closed;
    // Closed for a while, with no capture started meanwhile.
    std::function<bool()> staysClosed;
    std::function<void()> go;
};

// Does the walk's step the program names in o; false for another step.
inline bool talkWalk(const QJsonObject& o, const TalkTools& t) {
    const QString what = o.value("what").toString();
    const auto x = [&t](QStringList args) { return xdotool(t.display, args); };
    if (what == QLatin1String("talk over the sheet") ||
        what == QLatin1String("talk over the device menu")) {
        [&] {
            QVERIFY(x({"keydown", "space"}));
            QVERIFY2(t.capturing(1), qPrintable(what + ": the key held records nothing"));
            QVERIFY(x({"keyup", "space"}));
            QVERIFY2(t.closed(), qPrintable(what + ": the key let go, the tone is recorded"));
        }();
        t.go();
        return true;
    }
    if (what == QLatin1String("choose the side button")) {
        // Held through the choice: the press that chose it talks not.
        [&] {
            QVERIFY(x({"mousedown", "8"}));
            QVERIFY2(t.staysClosed(), "the press that chose the side button records the tone");
            QVERIFY(x({"mouseup", "8"}));
        }();
        return true;
    }
    if (what == QLatin1String("side button over a page")) {
        [&] {
            QVERIFY(x({"mousemove", QString::number(o.value("x").toInt()),
                       QString::number(o.value("y").toInt())}));
            QVERIFY(x({"mousedown", "8"}));
            QVERIFY2(t.capturing(1), "the side button held records nothing");
            QVERIFY(x({"mouseup", "8"}));
            QVERIFY2(t.closed(), "the side button let go, the tone is still recorded");
        }();
        t.go();
        return true;
    }
    return false;
}

}  // namespace zendrel::e2e
