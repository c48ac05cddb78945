/*
 * Records chosen programs' sound through PulseAudio and mixes it into one stereo stream. Start
 * spins up a threaded main loop and a context; once the context is ready, a scan lists the sinks,
 * then the sink inputs, picks inputs by process tree, and opens one monitor stream for each. Every
 * stream queues its samples, and the mixer hands on the frames the streams have in common. Sink
 * input events, lost streams and a changed target each cause a new scan. Capture state belongs to
 * the loop's thread, so the UI thread touches it under the loop's lock, and outcomes return
 * through the UI queue.
 */
#include "loopback_audio.h"

#include "shell/pulse_lock.h"

#include <QDir>
#include <QFile>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <map>
#include <vector>

namespace zendrel {

namespace {

constexpr qint64 kFinderMs = 3000;
constexpr qint64 kLoopAnswerLimitMs = 8000;
constexpr uint32_t kLoopRate = 48000;
constexpr int kChannels = 2;
// A program that stops playing (paused, corked) sends nothing: the others
// wait for it at most this long and then go on with silence in its place.
constexpr size_t kStallFrames = kLoopRate / 10;
// Each monitor stream delivers about every 10 ms.
constexpr uint32_t kFragmentBytes = kLoopRate / 100 * kChannels * sizeof(float);
const QByteArray kAudioServiceMarker = "--utility-sub-type=audio.mojom.AudioService";

// (pid, parent) of every process /proc lists now, by ascending pid.
std::vector<std::pair<uint32_t, uint32_t>> processes() {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    // Numeric directory names are processes; others, such as "self", fail the number conversion
    // below and are skipped.
    const QStringList names =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        const uint32_t pid = name.toUInt(&ok);
        if (!ok || pid == 0) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may exit between the listing and this read; it is then left out and the rest
        // still count.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // The name in parentheses may hold blanks and parentheses itself:
        // the fields go on after the last ')'.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) continue;
        // For "41 (a) b) S 7 ..." the text after the last ')' splits into "S", "7", ..., so field
        // 0 is the state and field 1 the parent, 7.
        const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
        if (fields.size() < 2) continue;
        const uint32_t parent = fields[1].toUInt(&ok);
        if (ok) list.emplace_back(pid, parent);
    }
    // The directory listing need not be in numeric order ("10" sorts before "9" as text); sorting
    // by number makes FindAudioServiceProcess settle on the lowest matching pid.
    std::sort(list.begin(), list.end());
    return list;
}

// The sound server's error number where the system's code would stand.
QString notStarted(int error) {
    // Eight hex digits, padded with zeros: error 6 reads 0x00000006.
    return QStringLiteral("the sound capture didn't start (0x%1)")
        .arg(QString::number(uint32_t(error), 16).toUpper().rightJustified(8, QLatin1Char('0')));
}

}  // namespace

// Takes one snapshot of /proc, indexes it by parent and walks down from pid. Processes started
// afterwards are missing, so each scan builds the tree anew.
std::set<uint32_t> ProcessTree(uint32_t pid) {
    std::set<uint32_t> tree;
    if (pid == 0) return tree;
    const auto list = processes();
    std::multimap<uint32_t, uint32_t> children;
    bool exists = false;
    for (const auto& [p, parent] : list) {
        children.emplace(parent, p);
        exists = exists || p == pid;
    }
    if (!exists) return tree;
    std::vector<uint32_t> todo{pid};
    while (!todo.empty()) {
        const uint32_t p = todo.back();
        todo.pop_back();
        // A pid already in the tree isn't expanded again, so the walk ends even if entries read at
        // slightly different moments form a loop.
        if (!tree.insert(p).second) continue;
        const auto [from, to] = children.equal_range(p);
        for (auto it = from; it != to; ++it) todo.push_back(it->second);
    }
    return tree;
}

// The kernel separates the arguments with NUL bytes and ends the last one with another: "a\0b\0"
// loses its tail and becomes "a b".
QString ProcessCommandLine(uint32_t pid) {
    if (pid == 0) return {};
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    while (bytes.endsWith('\0')) bytes.chop(1);
    bytes.replace('\0', ' ');
    return QString::fromUtf8(bytes);
}

uint32_t FindAudioServiceProcess(uint32_t browserPid) {
    if (browserPid == 0) return 0;
    for (const auto& [pid, parent] : processes()) {
        // Grandchildren don't count, nor would an entry that names itself as its parent.
        if (parent != browserPid || pid == browserPid) continue;
        if (ProcessCommandLine(pid).contains(QLatin1String(kAudioServiceMarker))) return pid;
    }
    return 0;
}

// ---------------------------------------------------------------------------

struct LoopbackAudio::Capture {
    // One recording of one sink input. The PulseAudio callbacks hold its raw address, which stays
    // the same when its unique_ptr moves into the map.
    struct Stream {
        Capture* capture = nullptr;
        pa_stream* stream = nullptr;
        // The sink whose monitor was opened; reconcile compares it with the input's present sink
        // to notice a move.
        uint32_t sink = PA_INVALID_INDEX;
        // Set by the state callback, which leaves the closing to reconcile; until then the mixer
        // skips the stream.
        bool dead = false;
        std::vector<float> pending;  // interleaved frames not yet mixed
        void read();
    };

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Atomic because the UI thread reads it through target() without the loop's lock while
    // findBetterTarget writes it on the loop's thread.
    std::atomic<uint32_t> target{0};
    bool include = false;
    Frames onFrames;
    Finder finder;
    // Called once, on the capture's thread, with the start's outcome.
    std::function<void(const QString&)> answer;
    bool answered = false;

    // True from the start of a scan until scanDone. Every way out of a scan must reach scanDone,
    // or later calls of rescan would do no more than set scanAgain.
    bool scanning = false;
    bool scanAgain = false;
    std::set<uint32_t> tree;
    std::map<uint32_t, std::string> monitors;             // sink -> its monitor source
    std::map<uint32_t, uint32_t> chosen;                  // sink input -> its sink
    std::map<uint32_t, std::unique_ptr<Stream>> streams;  // by sink input
    std::vector<float> mix;

    // The first outcome wins. Each finished scan comes through here with the empty text, and all
    // but the first are dropped.
    void tell(const QString& text) {
        if (answered) return;
        answered = true;
        answer(text);
    }

    void contextChanged() {
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                pa_context_set_subscribe_callback(
                    context,
                    [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
                        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) ==
                            PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
                            static_cast<Capture*>(self)->rescan();
                        }
                    },
                    this);
                // Subscribed before the first look, so a program that starts playing during that
                // look still causes another one.
                if (pa_operation* o = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT,
                                                           nullptr, nullptr))
                    pa_operation_unref(o);
                rescan();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                tell(notStarted(pa_context_errno(context)));
                break;
            default:
                break;
        }
    }

    // Which programs play now, and to which sink: reads the sinks, then the
    // sink inputs, then opens and closes monitor streams to match.
    void rescan() {
        // Before the connection stands there is nothing to look at (and no
        // answer to give): its readiness starts the first look.
        if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) return;
        // The replies arrive piece by piece into monitors and chosen; a second scan would clear
        // them halfway. However many requests come meanwhile, they add up to one more scan.
        if (scanning) {
            scanAgain = true;
            return;
        }
        scanning = true;
        tree = ProcessTree(target.load());
        monitors.clear();
        chosen.clear();
        pa_operation* o = pa_context_get_sink_info_list(
            context,
            [](pa_context* c, const pa_sink_info* info, int eol, void* self) {
                auto* capture = static_cast<Capture*>(self);
                // Called once per sink with eol 0, then once more with eol above 0 at the end of
                // the list, or below 0 on an error.
                if (!eol && info) {
                    if (info->monitor_source_name)
                        capture->monitors[info->index] = info->monitor_source_name;
                    return;
                }
                // After an error the open streams stay as they are; the scan just ends.
                if (eol < 0) {
                    capture->scanDone();
                    return;
                }
                // Asked for only when the sinks are complete, because open looks up each input's
                // monitor source by sink.
                pa_operation* inputs = pa_context_get_sink_input_info_list(
                    c,
                    [](pa_context*, const pa_sink_input_info* info, int eol, void* self) {
                        auto* capture = static_cast<Capture*>(self);
                        if (eol) {
                            // Only a complete list may be acted on: after a partial one, reconcile
                            // would close the streams of programs that simply weren't listed.
                            if (eol > 0) capture->reconcile();
                            capture->scanDone();
                            return;
                        }
                        if (info) capture->consider(info);
                    },
                    capture);
                if (inputs)
                    pa_operation_unref(inputs);
                else
                    capture->scanDone();
            },
            this);
        if (o)
            pa_operation_unref(o);
        else
            scanDone();
    }

    // Notes a sink input as wanted by the process id its client reports. With a tree of {100,
    // 120}, an input of 120 is taken in include mode and left out in exclude mode. An input
    // without a readable id counts as outside the tree, so exclude mode takes it.
    void consider(const pa_sink_input_info* info) {
        const char* pidText = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        bool ok = false;
        const uint32_t pid = pidText ? QByteArray(pidText).toUInt(&ok) : 0;
        const bool inTree = ok && tree.count(pid) > 0;
        if (include ? inTree : !inTree) chosen[info->index] = info->sink;
    }

    void scanDone() {
        scanning = false;
        // The capture runs from its first look at the programs, whether any
        // of them plays yet or not.
        tell(QString());
        if (scanAgain) {
            // Cleared first, so that requests arriving during the new scan are noted afresh.
            scanAgain = false;
            rescan();
        }
    }

    // Closes before it opens: a stream that died or whose program moved to another sink is erased
    // in the first pass, and the second pass finds its input missing and opens it on the right
    // monitor. Streams that still fit go on undisturbed with their pending frames.
    void reconcile() {
        for (auto it = streams.begin(); it != streams.end();) {
            const auto want = chosen.find(it->first);
            if (want == chosen.end() || want->second != it->second->sink || it->second->dead) {
                close(*it->second);
                it = streams.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [input, sink] : chosen) {
            if (!streams.count(input)) open(input, sink);
        }
        // A stream just closed may have been the one the others waited for; what they hold can go
        // out now.
        mixOut();
    }

    void open(uint32_t input, uint32_t sink) {
        const auto monitor = monitors.find(sink);
        // The sink wasn't in this scan's list; nothing is recorded for the input until a later
        // scan finds it.
        if (monitor == monitors.end()) return;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kLoopRate, kChannels};
        auto s = std::make_unique<Stream>();
        s->capture = this;
        s->sink = sink;
        s->stream = pa_stream_new(context, "Zendrel shared sound", &spec, nullptr);
        if (!s->stream) return;
        // Narrows the recording from everything the sink plays to this one input; it has to be set
        // before the stream is connected.
        pa_stream_set_monitor_stream(s->stream, input);
        pa_stream_set_read_callback(
            s->stream, [](pa_stream*, size_t, void* data) { static_cast<Stream*>(data)->read(); },
            s.get());
        pa_stream_set_state_callback(
            s->stream,
            [](pa_stream* stream, void* data) {
                auto* st = static_cast<Stream*>(data);
                const pa_stream_state_t state = pa_stream_get_state(stream);
                // Its program went or moved: the next look at the programs
                // replaces it.
                if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
                    st->dead = true;
                    st->pending.clear();
                    st->capture->rescan();
                }
            },
            s.get());
        pa_buffer_attr attributes;
        // The value -1 leaves a field to the server; fragsize alone is chosen here, 480 frames of
        // 8 bytes, or 3840 bytes.
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(-1);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = kFragmentBytes;
        if (pa_stream_connect_record(
                s->stream, monitor->second.c_str(), &attributes,
                pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
            close(*s);
            return;
        }
        streams.emplace(input, std::move(s));
    }

    // The callbacks go first, so that disconnecting can't mark the stream dead and start another
    // scan. A second call finds no stream and does nothing.
    static void close(Stream& s) {
        if (!s.stream) return;
        pa_stream_set_read_callback(s.stream, nullptr, nullptr);
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_disconnect(s.stream);
        pa_stream_unref(s.stream);
        s.stream = nullptr;
    }

    // Sums what every live stream has, as far as all of them have it.
    void mixOut() {
        size_t least = SIZE_MAX, most = 0;
        for (const auto& [input, s] : streams) {
            if (s->dead) continue;
            const size_t frames = s->pending.size() / kChannels;
            least = std::min(least, frames);
            most = std::max(most, frames);
        }
        if (most == 0) return;
        // With 960 and 480 frames pending, 480 go out and the first stream keeps 480. If the
        // second sends nothing, the first grows by 480 at a time to 5280, passes the limit of
        // 4800, and all 5280 go out with silence for the second. A single stream passes straight
        // through, as least and most are equal.
        const size_t n = most > kStallFrames ? most : least;
        if (n == 0) return;
        mix.assign(n * kChannels, 0.0f);
        for (const auto& [input, s] : streams) {
            if (s->dead) continue;
            const size_t take = std::min(n * kChannels, s->pending.size());
            for (size_t i = 0; i < take; ++i) mix[i] += s->pending[i];
            s->pending.erase(s->pending.begin(), s->pending.begin() + qsizetype(take));
        }
        // Runs inside the loop's own thread, so the receiver must not call Stop, which waits for
        // that thread to end.
        onFrames(mix.data(), uint32_t(n));
    }

    void findBetterTarget() {
        // A beat queued before Stop may run after the connection is closed.
        if (!finder || !context) return;
        // The finder is called on the capture's thread, not the UI thread, and must be fit for
        // that. A result of 0 keeps the present target.
        const uint32_t pid = finder();
        if (pid == 0 || pid == target.load()) return;
        target = pid;
        rescan();
    }
};

void LoopbackAudio::Capture::Stream::read() {
    while (stream && pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes means that the buffer is empty; a hole has a length but no data.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        const size_t count = bytes / sizeof(float);
        if (data) {
            const auto* samples = static_cast<const float*>(data);
            pending.insert(pending.end(), samples, samples + count);
        } else {
            // A hole in the stream is silence.
            pending.insert(pending.end(), count, 0.0f);
        }
        // Each peek needs its drop, or the next peek would return the same fragment again.
        pa_stream_drop(stream);
    }
    capture->mixOut();
}

LoopbackAudio::LoopbackAudio(Clock& clock) : _clock(clock) {}

LoopbackAudio::~LoopbackAudio() {
    // The capture's thread posts to the queue, so it is ended before the queue is drained.
    Stop();
    _queue.Drain();
}

uint32_t LoopbackAudio::target() const {
    return _capture ? _capture->target.load() : 0;
}

void LoopbackAudio::Start(uint32_t pid, bool includeTree, Frames onFrames, Finder findProcess,
                          std::function<void(const QString& failure)> answered) {
    Stop();
    // Stop has just raised the number. Say it is now 5: an answer counts while it is still 5, and
    // the first one makes it 6, so a time limit that comes later finds a mismatch and does
    // nothing.
    const int generation = *_generation;
    // Weak, so that an answer outliving this object finds the number gone and touches no member.
    std::weak_ptr<int> current = _generation;
    // Runs on the UI thread, once: the capture's answer or the time limit.
    auto finish = std::make_shared<std::function<void(const QString&)>>(
        [this, generation, current, answered = std::move(answered)](const QString& text) {
            const auto live = current.lock();
            if (!live || *live != generation) return;
            ++*_generation;
            _answerTimer.reset();
            // A failed start leaves nothing running.
            if (!text.isEmpty()) Stop();
            // Comes last, with the timer and any failed capture already cleared away, so the
            // receiver may call Start again from here.
            answered(text);
        });
    auto post = [this, finish](const QString& text) {
        _queue.Post([finish, text] {
            // Held here: the answer drops the timer, the other holder.
            const auto keep = finish;
            (*keep)(text);
        });
    };
    // A server that takes the connection and never answers gets this long,
    // counted on the program's clock.
    _answerTimer = _clock.singleShot(kLoopAnswerLimitMs, [finish] {
        const auto keep = finish;
        (*keep)(QStringLiteral("the sound capture didn't answer"));
    });
    auto capture = std::make_unique<Capture>();
    // The fields are filled in before the loop's thread starts and therefore need no lock.
    capture->target = pid;
    capture->include = includeTree;
    capture->onFrames = std::move(onFrames);
    capture->finder = includeTree ? Finder() : std::move(findProcess);
    capture->answer = post;
    capture->loop = pa_threaded_mainloop_new();
    if (!capture->loop) {
        post(notStarted(PA_ERR_INTERNAL));
        return;
    }
    pa_threaded_mainloop_set_name(capture->loop, "zendrel-loopback");
    if (pa_threaded_mainloop_start(capture->loop) < 0) {
        pa_threaded_mainloop_free(capture->loop);
        post(notStarted(PA_ERR_INTERNAL));
        return;
    }
    Capture* c = capture.get();
    // Owned by the object before the connection is tried: a failure reported from here on is
    // cleaned up by the Stop in the answer.
    _capture = std::move(capture);
    {
        // The loop's thread is already running, so the context is made and connected under its
        // lock.
        PulseLock lock(c->loop);
        c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), "Zendrel");
        if (!c->context) {
            c->tell(notStarted(PA_ERR_INTERNAL));
            return;
        }
        // Set before connecting, so that no change of state is missed.
        pa_context_set_state_callback(
            c->context,
            [](pa_context*, void* self) { static_cast<Capture*>(self)->contextChanged(); }, c);
        if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            c->tell(notStarted(pa_context_errno(c->context)));
    }
    if (c->finder) {
        _finderTimer = _clock.repeating(kFinderMs, [this] {
            if (!_capture) return;
            PulseLock lock(_capture->loop);
            // On the capture's thread, as everything that speaks to the server.
            pa_mainloop_api_once(
                pa_threaded_mainloop_get_api(_capture->loop),
                [](pa_mainloop_api*, void* self) {
                    static_cast<Capture*>(self)->findBetterTarget();
                },
                _capture.get());
        });
    }
}

// Raises the generation first, so answers already queued are dropped, then closes streams and
// connection under the lock, and ends the thread last.
void LoopbackAudio::Stop() {
    ++*_generation;
    _answerTimer.reset();
    _finderTimer.reset();
    if (!_capture) return;
    std::unique_ptr<Capture> c = std::move(_capture);
    {
        PulseLock lock(c->loop);
        for (auto& [input, s] : c->streams) Capture::close(*s);
        c->streams.clear();
        CloseContext(c->context);
    }
    // Called without the lock: it waits for the loop's thread, which needs the lock to finish.
    // Once it returns no callback can run, and the capture the callbacks pointed to may be
    // destroyed.
    pa_threaded_mainloop_stop(c->loop);
    pa_threaded_mainloop_free(c->loop);
}

}  // namespace zendrel
