#pragma once

// A named moment for the program's probe (host/shell/probe.h), which writes it
// as "<t> mark <what>". Nothing happens unless ZENDREL_PROBE is set. It goes
// as a change of a property of the application, which the probe's event filter
// sees, so nothing here knows of the host. Only on the UI thread.

#include <QCoreApplication>
#include <QVariant>

namespace zendrel {

inline void probeMark(const char* what) {
    static const bool on = qEnvironmentVariableIsSet("ZENDREL_PROBE");
    if (!on || !QCoreApplication::instance()) return;
    QCoreApplication* app = QCoreApplication::instance();
    app->setProperty("zendrel-probe-mark", QByteArray(what));
    // Taken away again, so that the same mark later is a change too.
    app->setProperty("zendrel-probe-mark", QVariant());
}

}  // namespace zendrel
