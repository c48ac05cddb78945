#include "audio_endpoints.h"

#include "shell/pulse_lock.h"

#include <pulse/pulseaudio.h>

namespace zendrel {

namespace {

const QString kDefaultPrefix = QStringLiteral("Default - ");
const QString kCommunicationsPrefix = QStringLiteral("Communications - ");
// A server that accepted the connection but never answers must not keep a
// channel call waiting for ever.
constexpr pa_usec_t kAnswerLimitUsec = 5 * PA_USEC_PER_SEC;

QString text(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

const AudioDevice* findById(const std::vector<AudioDevice>& list, const QString& id) {
    for (const AudioDevice& d : list) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

template <typename Info>
AudioDevice deviceOf(const Info* info) {
    AudioDevice d;
    d.id = text(info->name);
    d.name = text(info->description);
    d.formFactor = text(pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR));
    if (info->active_port) {
        d.portName = text(info->active_port->name);
        d.portType = info->active_port->type;
        d.active = info->active_port->available != PA_PORT_AVAILABLE_NO;
    }
    return d;
}

}  // namespace

AudioDevice DeviceFrom(const pa_sink_info* info) {
    return deviceOf(info);
}

AudioDevice DeviceFrom(const pa_source_info* info) {
    return deviceOf(info);
}

namespace {

QVariantMap endpointEntry(const std::vector<AudioDevice>& list, const QString& id) {
    QVariantMap entry;
    entry.insert(QStringLiteral("id"), id);
    if (const AudioDevice* d = findById(list, id)) entry.insert(QStringLiteral("name"), d->name);
    return entry;
}

}  // namespace

std::optional<AudioDevice> SelectAudioEndpoint(const AudioDevices& devices, AudioFlow flow,
                                               const QString& name, bool communications) {
    // Both roles have the server's one default here; the flag only matters
    // where a system keeps two.
    Q_UNUSED(communications);
    const std::vector<AudioDevice>& list =
        flow == AudioFlow::Render ? devices.sinks : devices.sources;
    const bool wantDefault =
        name.isEmpty() || name.startsWith(kDefaultPrefix) || name.startsWith(kCommunicationsPrefix);
    if (!wantDefault) {
        for (const AudioDevice& d : list) {
            if (d.active && d.name == name) return d;
        }
    }
    const QString& fallback =
        flow == AudioFlow::Render ? devices.defaultSink : devices.defaultSource;
    if (fallback.isEmpty()) return std::nullopt;
    if (const AudioDevice* d = findById(list, fallback)) return *d;
    return std::nullopt;
}

bool HeadphoneLike(const AudioDevice& device) {
    if (!device.formFactor.isEmpty()) {
        return device.formFactor == QLatin1String("headphone") ||
               device.formFactor == QLatin1String("headset") ||
               device.formFactor == QLatin1String("handset");
    }
    switch (device.portType) {
        case PA_DEVICE_PORT_TYPE_HEADPHONES:
        case PA_DEVICE_PORT_TYPE_HEADSET:
        case PA_DEVICE_PORT_TYPE_HANDSET:
            return true;
        default:
            break;
    }
    // Older servers name the port but give no type.
    return device.portName.contains(QLatin1String("headphone"), Qt::CaseInsensitive) ||
           device.portName.contains(QLatin1String("headset"), Qt::CaseInsensitive);
}

bool PlaysToSpeakers(const AudioDevices& devices, const QString& renderName, bool communications) {
    if (!devices.read) return true;
    const auto device = SelectAudioEndpoint(devices, AudioFlow::Render, renderName, communications);
    return !device || !HeadphoneLike(*device);
}

QVariantMap GetDefaultAudioEndpoints(const AudioDevices& devices) {
    QVariantMap answer;
    if (!devices.read) return answer;
    if (!devices.defaultSource.isEmpty()) {
        const QVariantMap entry = endpointEntry(devices.sources, devices.defaultSource);
        answer.insert(QStringLiteral("inputComms"), entry);
        answer.insert(QStringLiteral("inputDefault"), entry);
    }
    if (!devices.defaultSink.isEmpty()) {
        const QVariantMap entry = endpointEntry(devices.sinks, devices.defaultSink);
        answer.insert(QStringLiteral("outputComms"), entry);
        answer.insert(QStringLiteral("outputDefault"), entry);
    }
    return answer;
}

// ---------------------------------------------------------------------------

// One reading of the server under way: three answers to wait for.
struct AudioDeviceReader::Query {
    AudioDeviceReader* reader = nullptr;
    AudioDevices devices;
    int outstanding = 3;
    std::vector<pa_operation*> operations;
    pa_time_event* guard = nullptr;

    void answered() {
        if (--outstanding == 0) reader->finish(true);
    }
};

AudioDeviceReader::AudioDeviceReader() = default;

AudioDeviceReader::~AudioDeviceReader() {
    if (_loop) {
        {
            PulseLock lock(_loop);
            finish(false);
            CloseContext(_context);
        }
        pa_threaded_mainloop_stop(_loop);
        pa_threaded_mainloop_free(_loop);
    }
    // Answers not yet run go unrun.
    _queue.Drain();
}

void AudioDeviceReader::Read(std::function<void(AudioDevices)> done) {
    if (!_loop) {
        // The thread starts with the first reading, not with the program.
        _loop = pa_threaded_mainloop_new();
        if (_loop) {
            pa_threaded_mainloop_set_name(_loop, "zendrel-devices");
            if (pa_threaded_mainloop_start(_loop) < 0) {
                pa_threaded_mainloop_free(_loop);
                _loop = nullptr;
            }
        }
        if (!_loop) {
            _queue.Post([done = std::move(done)] { done(AudioDevices()); });
            return;
        }
    }
    PulseLock lock(_loop);
    _waiting.push_back(std::move(done));
    if (_query) return;
    const pa_context_state_t state = _context ? pa_context_get_state(_context) : PA_CONTEXT_FAILED;
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) connectContext();
    if (!_context) {
        finish(false);
        return;
    }
    startQuery();
}

void AudioDeviceReader::connectContext() {
    CloseContext(_context);
    _context = pa_context_new(pa_threaded_mainloop_get_api(_loop), "Zendrel");
    if (!_context) return;
    pa_context_set_state_callback(_context, &AudioDeviceReader::contextStateChanged, this);
    if (pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_context_set_state_callback(_context, nullptr, nullptr);
        pa_context_unref(_context);
        _context = nullptr;
    }
}

void AudioDeviceReader::startQuery() {
    _query = std::make_unique<Query>();
    _query->reader = this;
    _query->guard = pa_context_rttime_new(
        _context, pa_rtclock_now() + kAnswerLimitUsec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            static_cast<AudioDeviceReader*>(self)->finish(false);
        },
        this);
    // Without a connection yet the questions wait for it.
    if (pa_context_get_state(_context) == PA_CONTEXT_READY) ask();
}

void AudioDeviceReader::ask() {
    Query* q = _query.get();
    auto keep = [q](pa_operation* o) {
        if (o)
            q->operations.push_back(o);
        else
            q->reader->finish(false);
        return o != nullptr;
    };
    if (!keep(pa_context_get_server_info(
            _context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* q = static_cast<Query*>(data);
                if (info) {
                    q->devices.defaultSink = text(info->default_sink_name);
                    q->devices.defaultSource = text(info->default_source_name);
                }
                q->answered();
            },
            q)))
        return;
    if (!keep(pa_context_get_sink_info_list(
            _context,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* q = static_cast<Query*>(data);
                if (eol) {
                    q->answered();
                } else if (info) {
                    q->devices.sinks.push_back(deviceOf(info));
                }
            },
            q)))
        return;
    keep(pa_context_get_source_info_list(
        _context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* q = static_cast<Query*>(data);
            if (eol) {
                q->answered();
            } else if (info && info->monitor_of_sink == PA_INVALID_INDEX) {
                q->devices.sources.push_back(deviceOf(info));
            }
        },
        q));
}

void AudioDeviceReader::finish(bool read) {
    std::unique_ptr<Query> query = std::move(_query);
    AudioDevices devices;
    if (query) {
        for (pa_operation* o : query->operations) {
            if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_operation_cancel(o);
            pa_operation_unref(o);
        }
        if (query->guard && _context) pa_threaded_mainloop_get_api(_loop)->time_free(query->guard);
        if (read) {
            devices = std::move(query->devices);
            devices.read = true;
        }
    }
    for (auto& done : std::exchange(_waiting, {})) {
        _queue.Post([done = std::move(done), devices] { done(devices); });
    }
}

void AudioDeviceReader::contextStateChanged(pa_context* context, void* self) {
    auto* reader = static_cast<AudioDeviceReader*>(self);
    if (context != reader->_context) return;
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            // Asked before the connection stood: ask now.
            if (reader->_query && reader->_query->operations.empty()) reader->ask();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            reader->finish(false);
            break;
        default:
            break;
    }
}

}  // namespace zendrel
