#pragma once

// The page that chooses the microphone, the speakers or headset and the
// camera calls use; it lists the devices through the call's engine, or
// through an engine of its own that lives only until the listing is over.

#include "ui/common/settings_page.h"
#include "voice/voice_engine.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace zendrel {

// The device groups in order: kind, heading, icon.
struct DeviceGroup {
    QString kind;
    QString heading;
    QString icon;
};
const QList<DeviceGroup>& deviceGroups();

// What the automatic row of a kind reads. communications: the desktop
// setting that "Automatic" means the communications device.
QString _automatic(const QString& kind, bool desktop, bool communications = false);

class DevicesPage : public _StatePage {
    Q_OBJECT

public:
    explicit DevicesPage(QWidget* context);

    // The lists that arrived so far, by kind.
    const QHash<QString, QList<MediaOption>>& devices() const { return _devices; }
    const std::optional<QString>& error() const { return _error; }
    bool listing() const { return _listing; }

    QCoro::Task<> _load();
    QCoro::Task<> _choose(MediaOption option);
    QCoro::Task<> _chooseAutomatic(QString kind);
    void _nextCallNote(bool switched);

protected:
    void rebuild() override;

private:
    QHash<QString, QList<MediaOption>> _devices;
    std::optional<QString> _error;
    bool _listing = true;

    QWidget* group(const DeviceGroup& g, bool desktop);
};

}  // namespace zendrel
