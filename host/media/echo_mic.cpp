/*
 * Records the microphone and the speakers' monitor from the sound server, and passes on the
 * microphone with the speakers' echo taken out. Start connects on a new sound thread; there the
 * run lists the devices, opens two record streams and, once both are ready, builds the canceller
 * and reports success through a queue. From then on microphone data or a timer triggers passes
 * that drain both streams and deliver cleaned chunks. Stop ends the thread, and a generation count
 * makes answers from earlier starts void.
 */
#include "echo_mic.h"

#include "audio_endpoints.h"
#include "echo_loop.h"
#include "shell/pulse_lock.h"

#include <pulse/pulseaudio.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zendrel {

namespace {

// Covers the whole way from Start to its answer: connecting, listing the devices and opening both
// streams.
constexpr qint64 kAnswerLimitMs = 8000;
constexpr uint32_t kRate = 48000;
// The loop runs at least this often, whether the microphone delivers or not.
constexpr pa_usec_t kWakeUsec = 20 * PA_USEC_PER_MSEC;
// The server keeps up to 100 ms for us and hands it on in 10 ms pieces, so
// the loop sees both streams about as often as it cuts chunks.
constexpr uint32_t kBufferMs = 100;
constexpr uint32_t kFragmentMs = 10;

const QString kMicrophone = QStringLiteral("the microphone");
const QString kSpeakers = QStringLiteral("the speakers' sound");

QString cText(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

// The sound server's own words where another system would give a code.
QString code(int error) {
    return QStringLiteral(" (") + cText(pa_strerror(error)) + QLatin1Char(')');
}

// The same clock as the wake timer's; it doesn't jump when the system time is changed, which
// EchoLoop's waiting rule depends on.
int64_t monotonicMs() {
    return int64_t(pa_rtclock_now() / PA_USEC_PER_MSEC);
}

}  // namespace

// One run: everything lives on the sound library's thread, which calls back
// with its lock held; the UI thread takes the lock only to stop it.
struct EchoMic::Run {
    // The library's callbacks get a pointer to this struct, so it must not move while its stream
    // is open. It is a member of Run, which stays at one heap address.
    struct Stream {
        Run* run = nullptr;
        pa_stream* stream = nullptr;
        QString name;  // "the microphone" or "the speakers' sound"
        int channels = 1;
        bool ready = false;
        bool lost = false;
    };

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    QString captureName, renderName;
    bool communications = false;
    Samples onSamples;
    Lost onLost;
    std::function<void(const QString&)> answer;
    // The start's result has been told, good or bad. Later losses go to onLost instead.
    bool answered = false;
    // Set by Stop under the lock. Callbacks that still run before the thread ends see it and tell
    // nothing.
    bool stopped = false;
    // The run is over, by a failed start or a loss; no more samples are stored or delivered.
    bool ended = false;
    bool endScheduled = false;
    bool passScheduled = false;

    AudioDevices devices;
    // Both maps are keyed by the device's id and kept beside the device list, for opening the
    // monitor of the sink that gets chosen.
    std::map<QString, std::pair<int, pa_channel_map>> sinkMaps;
    std::map<QString, std::string> sinkMonitors;
    // Answers still due from the server; the choice is made when it reaches 0.
    int listings = 0;

    Stream mic, render;
    std::unique_ptr<EchoLoop> echoLoop;
    std::unique_ptr<EchoCanceller> canceller;
    std::vector<float> output = std::vector<float>(EchoLoop::kChunk, 0.0f);
    pa_time_event* wake = nullptr;

    void tell(const QString& failure) {
        // Several things can fail during one start, such as both streams. The first result counts
        // and the rest are dropped.
        if (answered) return;
        answered = true;
        // A failed start leaves nothing behind; the UI thread stops the rest.
        if (!failure.isEmpty()) ended = true;
        answer(failure);
    }

    void contextChanged() {
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                if (!answered) list();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                if (!answered) {
                    tell(QStringLiteral("the sound server isn't there") +
                         code(pa_context_errno(context)));
                } else {
                    // Both streams went with it.
                    mic.lost = render.lost = true;
                    scheduleEnd();
                }
                break;
            default:
                break;
        }
    }

    // The server's defaults, sinks and sources, then the choice.
    void list() {
        // Set before the requests go out. Their callbacks come on this same thread, so none can
        // count down before this method returns.
        listings = 3;
        auto failed = [this] {
            tell(QStringLiteral("the sound server isn't there") + code(pa_context_errno(context)));
        };
        pa_operation* o = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* self) {
                auto* run = static_cast<Run*>(self);
                // The server gives no info when the request fails. The answer is counted all the
                // same, or the choice would never be made.
                if (info) {
                    run->devices.defaultSink = cText(info->default_sink_name);
                    run->devices.defaultSource = cText(info->default_source_name);
                }
                run->listed();
            },
            this);
        if (!o) return failed();
        pa_operation_unref(o);
        o = pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* self) {
                auto* run = static_cast<Run*>(self);
                // eol is positive at the end of the list and negative on an error; both finish
                // this listing.
                if (eol) return run->listed();
                if (!info) return;
                AudioDevice d = DeviceFrom(info);
                run->sinkMaps[d.id] = {int(info->sample_spec.channels), info->channel_map};
                if (info->monitor_source_name) run->sinkMonitors[d.id] = info->monitor_source_name;
                run->devices.sinks.push_back(std::move(d));
            },
            this);
        if (!o) return failed();
        pa_operation_unref(o);
        o = pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* self) {
                auto* run = static_cast<Run*>(self);
                if (eol) return run->listed();
                // A monitor is no microphone.
                if (info && info->monitor_of_sink == PA_INVALID_INDEX)
                    run->devices.sources.push_back(DeviceFrom(info));
            },
            this);
        if (!o) return failed();
        pa_operation_unref(o);
    }

    void listed() {
        // If one request couldn't be made, the start has already failed, and the answers of the
        // others end here.
        if (--listings > 0 || answered) return;
        devices.read = true;
        // The microphone is looked for first, so when both are missing its absence is the one
        // told.
        const auto source =
            SelectAudioEndpoint(devices, AudioFlow::Capture, captureName, communications);
        if (!source) return tell(QStringLiteral("there's no microphone"));
        const auto sink =
            SelectAudioEndpoint(devices, AudioFlow::Render, renderName, communications);
        if (!sink) return tell(QStringLiteral("there are no speakers"));
        const auto monitor = sinkMonitors.find(sink->id);
        const auto map = sinkMaps.find(sink->id);
        if (monitor == sinkMonitors.end() || map == sinkMaps.end())
            return tell(QStringLiteral("the device has no format") + code(PA_ERR_NOENTITY));

        // One channel is asked for whatever the source has; the server mixes down to it.
        pa_channel_map micMap;
        pa_channel_map_init(&micMap);
        micMap.channels = 1;
        micMap.map[0] = PA_CHANNEL_POSITION_FRONT_CENTER;
        QString failure = open(mic, kMicrophone, source->id.toStdString(), 1, micMap, false);
        if (failure.isEmpty()) {
            const RenderLayout layout = RenderLayoutFor(map->second.first, map->second.second);
            failure = open(render, kSpeakers, monitor->second, layout.channels, layout.map,
                           layout.byIndex);
        }
        // Success isn't told here: the streams are still connecting, and streamChanged calls
        // started when the second is ready.
        if (!failure.isEmpty()) tell(failure);
    }

    // Returns an empty string once the connection is under way. On failure a stream already made
    // stays in s, and Stop closes it.
    QString open(Stream& s, const QString& name, const std::string& device, int channels,
                 const pa_channel_map& map, bool byIndex) {
        s.run = this;
        s.name = name;
        s.channels = channels;
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, uint8_t(channels)};
        s.stream = pa_stream_new(context, name.toUtf8().constData(), &spec, &map);
        if (!s.stream)
            return QStringLiteral("the device wouldn't open") + code(pa_context_errno(context));
        pa_stream_set_state_callback(
            s.stream,
            [](pa_stream*, void* data) {
                static_cast<Stream*>(data)->run->streamChanged(*static_cast<Stream*>(data));
            },
            &s);
        pa_stream_set_read_callback(
            s.stream,
            [](pa_stream*, size_t, void* data) {
                static_cast<Stream*>(data)->run->readable(*static_cast<Stream*>(data));
            },
            &s);
        const uint32_t frameBytes = uint32_t(channels) * sizeof(float);
        pa_buffer_attr attributes;
        // For one channel of 4-byte floats this is 48000 * 100 / 1000 * 4 = 19200 bytes, and
        // fragsize below is 1920, or 480 frames.
        attributes.maxlength = kRate * kBufferMs / 1000 * frameBytes;
        // This and the next two matter to playback streams; -1 leaves them to the server.
        attributes.tlength = uint32_t(-1);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = kRate * kFragmentMs / 1000 * frameBytes;
        // A device that goes away ends the run; the server must not move us
        // to another one behind the member's back.
        int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE;
        // The channels then have auxiliary positions, which the server couldn't match to the
        // sink's; they are passed on in order.
        if (byIndex) flags |= PA_STREAM_NO_REMIX_CHANNELS;
        if (pa_stream_connect_record(s.stream, device.c_str(), &attributes,
                                     pa_stream_flags_t(flags)) < 0)
            return name + QStringLiteral(" didn't open") + code(pa_context_errno(context));
        return {};
    }

    void streamChanged(Stream& s) {
        switch (pa_stream_get_state(s.stream)) {
            case PA_STREAM_READY:
                s.ready = true;
                if (!answered && mic.ready && render.ready) started();
                break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                if (!answered) {
                    tell(s.name + QStringLiteral(" didn't start") +
                         code(pa_context_errno(context)));
                } else {
                    s.lost = true;
                    scheduleEnd();
                }
                break;
            default:
                break;
        }
    }

    void started() {
        // Made before echoLoop, because pass takes an existing echoLoop as the sign that the
        // canceller is there too. Until then drain returns at once and the sound stays in the
        // streams.
        canceller = EchoCanceller::Create(render.channels);
        if (!canceller) return tell(QStringLiteral("the echo canceller didn't start"));
        echoLoop = std::make_unique<EchoLoop>(render.channels);
        wake = pa_context_rttime_new(
            context, pa_rtclock_now() + kWakeUsec,
            [](pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* self) {
                auto* run = static_cast<Run*>(self);
                run->pass();
                // The timer fires once per setting, so it is set again after each pass, unless the
                // run has given it up.
                if (run->wake == e)
                    pa_context_rttime_restart(run->context, e, pa_rtclock_now() + kWakeUsec);
            },
            this);
        tell(QString());
    }

    void readable(Stream& s) {
        // Speaker sound is stored at once but starts no pass; the microphone sets the pace, with
        // the timer as a fallback.
        if (&s == &render) return drain(render);
        // The speakers' sound of the same moment is often the server's next
        // message, read right after this one: the pass waits for that.
        if (passScheduled) return;
        passScheduled = true;
        // Runs the pass in a later turn of the loop, after the callbacks now being handled.
        // Further microphone data before then joins the same pass.
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(loop),
            [](pa_mainloop_api*, void* self) {
                auto* run = static_cast<Run*>(self);
                run->passScheduled = false;
                run->pass();
            },
            this);
    }

    // Everything the stream has now into its store.
    void drain(Stream& s) {
        if (!s.stream || !echoLoop || ended) return;
        const int64_t now = monotonicMs();
        while (pa_stream_readable_size(s.stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            // Null data with a size is a hole, and it must be dropped like real data. A size of 0
            // means there is nothing to read, and then there must be no drop.
            if (pa_stream_peek(s.stream, &data, &bytes) < 0 || bytes == 0) break;
            // For two channels, 3840 bytes are 3840 / (4 * 2) = 480 frames.
            const size_t frames = bytes / (sizeof(float) * size_t(s.channels));
            // A hole in the stream is silence.
            const auto* samples = static_cast<const float*>(data);
            if (&s == &mic)
                echoLoop->AddMic(samples, frames);
            else
                echoLoop->AddRender(samples, frames, now);
            // Peek gives the same piece until it is dropped. The loop's store has its own copy by
            // now.
            pa_stream_drop(s.stream);
        }
    }

    void pass() {
        // Stop releases the lock before the thread ends, so a pass already scheduled can still
        // arrive here.
        if (!echoLoop || ended || stopped) return;
        // Speakers first, so that the chunks cut for the microphone find the newest speaker sound
        // beside them.
        drain(render);
        drain(mic);
        // The output buffer is used again for the next chunk, so onSamples must take what it needs
        // during the call. It runs on the sound thread with the lock held and must not call Stop,
        // which takes that lock and waits for the thread.
        echoLoop->Pass(monotonicMs(), [this](float* const* reference, const float* input) {
            canceller->Process(reference, input, output.data());
            onSamples(output.data(), EchoLoop::kChunk);
        });
    }

    // After the events now being handled, so that when both streams go at
    // once the microphone's loss is the one told.
    void scheduleEnd() {
        if (endScheduled || ended) return;
        endScheduled = true;
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(loop),
            [](pa_mainloop_api*, void* self) { static_cast<Run*>(self)->end(); }, this);
    }

    void end() {
        if (ended) return;
        ended = true;
        if (wake) {
            pa_threaded_mainloop_get_api(loop)->time_free(wake);
            wake = nullptr;
        }
        close(mic);
        close(render);
        // The UI thread asked for this end, so it isn't a loss.
        if (stopped) return;
        onLost(mic.lost ? QString::fromLatin1(EchoMic::micGone)
                        : QStringLiteral("the speakers went away"));
    }

    // The callbacks come off first, since disconnecting changes the stream's state and would
    // otherwise be taken for a loss. A second call finds no stream and does nothing.
    static void close(Stream& s) {
        if (!s.stream) return;
        pa_stream_set_read_callback(s.stream, nullptr, nullptr);
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_disconnect(s.stream);
        pa_stream_unref(s.stream);
        s.stream = nullptr;
    }
};

EchoMic::EchoMic(Clock& clock) : _clock(clock) {}

EchoMic::~EchoMic() {
    // Stop ends the thread that posts to the queue, so it can add nothing more by the time Drain
    // runs.
    Stop();
    _queue.Drain();
}

bool EchoMic::running() const {
    return _run != nullptr;
}

void EchoMic::Start(const QString& captureName, const QString& renderName, bool communications,
                    Samples onSamples, Lost onLost,
                    std::function<void(const QString& failure)> answered) {
    Stop();
    const int generation = *_generation;
    // An answer can come after this object is gone. The count dies with the object, so finish
    // checks it through a weak pointer before touching any member.
    std::weak_ptr<int> current = _generation;
    auto finish = std::make_shared<std::function<void(const QString&)>>(
        [this, generation, current, answered = std::move(answered)](const QString& failure) {
            const auto live = current.lock();
            if (!live || *live != generation) return;
            _answerTimer.reset();
            // Stops before answering, so that the receiver may call Start again. It also raises
            // the generation, so if the time limit struck first, a late answer of the run is
            // ignored.
            if (!failure.isEmpty()) Stop();
            answered(failure);
        });
    // Carries the result from the sound thread to the queue. Failures found in Start itself take
    // the same way.
    auto post = [this, finish](const QString& failure) {
        _queue.Post([finish, failure] {
            // Held here: the answer may drop the run and the timer, the other holders.
            const auto keep = finish;
            (*keep)(failure);
        });
    };
    // The server may take the connection and never answer.
    _answerTimer = _clock.singleShot(kAnswerLimitMs, [finish] {
        const auto keep = finish;
        (*keep)(QStringLiteral("the sound devices didn't answer"));
    });

    auto run = std::make_unique<Run>();
    run->captureName = captureName;
    run->renderName = renderName;
    run->communications = communications;
    run->onSamples = std::move(onSamples);
    run->onLost = std::move(onLost);
    run->answer = post;
    // Until the loop runs there is nothing for Stop to end, so these two failures return without
    // setting _run, and the run is freed here.
    run->loop = pa_threaded_mainloop_new();
    if (!run->loop) {
        post(QStringLiteral("the sound server isn't there") + code(PA_ERR_INTERNAL));
        return;
    }
    pa_threaded_mainloop_set_name(run->loop, "zendrel-echo-mic");
    if (pa_threaded_mainloop_start(run->loop) < 0) {
        pa_threaded_mainloop_free(run->loop);
        post(QStringLiteral("the sound server isn't there") + code(PA_ERR_INTERNAL));
        return;
    }
    Run* r = run.get();
    // Stored before connecting, so that a failure's Stop finds the run. The callbacks hold the
    // plain pointer, which the move leaves valid.
    _run = std::move(run);
    // The loop's thread is already running, so the context may be touched only under its lock.
    // Callbacks wait until Start returns and lets go of it.
    PulseLock lock(r->loop);
    r->context = pa_context_new(pa_threaded_mainloop_get_api(r->loop), "Zendrel");
    if (!r->context) {
        r->tell(QStringLiteral("the sound server isn't there") + code(PA_ERR_INTERNAL));
        return;
    }
    pa_context_set_state_callback(
        r->context, [](pa_context*, void* self) { static_cast<Run*>(self)->contextChanged(); }, r);
    // Without a running server this fails instead of starting one. The state callback may tell of
    // the same failure; tell lets one of them through.
    if (pa_context_connect(r->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        r->tell(QStringLiteral("the sound server isn't there") +
                code(pa_context_errno(r->context)));
}

void EchoMic::Stop() {
    // Raised even when nothing runs, which voids an answer still in the queue.
    ++*_generation;
    _answerTimer.reset();
    if (!_run) return;
    std::unique_ptr<Run> r = std::move(_run);
    {
        // Taking the lock waits for a pass in progress, so no samples are delivered after Stop
        // returns.
        PulseLock lock(r->loop);
        r->stopped = true;
        if (r->wake) {
            pa_threaded_mainloop_get_api(r->loop)->time_free(r->wake);
            r->wake = nullptr;
        }
        Run::close(r->mic);
        Run::close(r->render);
        CloseContext(r->context);
    }
    // Must come after the lock is released: it waits for the thread to end, and the thread needs
    // the lock to get there.
    pa_threaded_mainloop_stop(r->loop);
    pa_threaded_mainloop_free(r->loop);
}

}  // namespace zendrel
