#pragma once

#include "call_media.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_sink_info;
struct pa_source_info;

namespace zendrel {

enum class AudioFlow { Capture, Render };

// One sink (render) or source (capture) of the sound server.
struct AudioDevice {
    QString id;             // the server's name of the device
    QString name;           // its description, as the call page lists it
    QString formFactor;     // "device.form_factor", empty when unset
    QString portName;       // the active port's name, empty without ports
    uint32_t portType = 0;  // the active port's pa_device_port_type
    // False when the active port is unplugged.
    bool active = true;
};

// What the sound server has: its devices and its one default per flow,
// which stands for both roles.
struct AudioDevices {
    bool read = false;  // the server answered
    std::vector<AudioDevice> sinks;
    std::vector<AudioDevice> sources;  // monitors of sinks are left out
    QString defaultSink;
    QString defaultSource;
};

// A device as the sound server describes it.
AudioDevice DeviceFrom(const pa_sink_info* info);
AudioDevice DeviceFrom(const pa_source_info* info);

// A name from the call page to a device: "" and the "Default - " and
// "Communications - " labels want the default; otherwise the first active
// device whose name is exactly the name, else the default. None without one.
std::optional<AudioDevice> SelectAudioEndpoint(const AudioDevices& devices, AudioFlow flow,
                                               const QString& name, bool communications);
// Headphones, headsets and handsets, by the device's form factor or, when it
// has none, by its active port.
bool HeadphoneLike(const AudioDevice& device);
// False only for a headphone-like output; true when it cannot be told.
bool PlaysToSpeakers(const AudioDevices& devices, const QString& renderName, bool communications);
// "inputComms", "inputDefault", "outputComms", "outputDefault": {"id", "name"}
// of the defaults there are; empty when the server didn't answer.
QVariantMap GetDefaultAudioEndpoints(const AudioDevices& devices);

// Reads the server's devices on the sound library's own thread; answers come
// back on the UI thread. The server is reached once, and again when it went
// away.
class AudioDeviceReader {
public:
    AudioDeviceReader();
    ~AudioDeviceReader();
    AudioDeviceReader(const AudioDeviceReader&) = delete;
    AudioDeviceReader& operator=(const AudioDeviceReader&) = delete;

    // done runs on the UI thread, with devices.read false when the server
    // can't be reached or doesn't answer in time. Never when the reader went
    // first.
    void Read(std::function<void(AudioDevices)> done);

private:
    struct Query;
    void connectContext();
    void startQuery();
    void ask();
    void finish(bool read);
    static void contextStateChanged(pa_context* context, void* self);

    pa_threaded_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
    std::vector<std::function<void(AudioDevices)>> _waiting;
    std::unique_ptr<Query> _query;
    UiQueue _queue;
};

}  // namespace zendrel
