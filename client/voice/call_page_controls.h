#pragma once

// What the desktop settings change on a running call-page engine; the engine
// that drives the call page implements it.

#include <QCoroTask>
#include <QString>

namespace zendrel {

class CallPageControls {
public:
    virtual ~CallPageControls() = default;
    virtual QCoro::Task<> setCleanMic(bool on) = 0;
    // mode: "auto", "on" or "off".
    virtual QCoro::Task<> setSpeakerMode(QString mode) = 0;
};

// The choices a call-page engine connects with.
struct CallPageChoices {
    bool cleanMic = true;
    QString speakerMode = QStringLiteral("auto");
};

}  // namespace zendrel
