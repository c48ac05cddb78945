#include "call_media.h"

#include "audio_endpoints.h"
#include "data/clock.h"
#include "echo_mic.h"
#include "loopback_audio.h"
#include "screen_capture.h"
#include "share_sources.h"
#include "shared_buffer.h"
#include "shell/host_text.h"
#include "video_sink.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zendrel {

namespace {

QString logEvent(const char* level, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return QStringLiteral("{\"ev\":\"log\",\"level\":\"%1\",\"text\":\"%2\"}")
        .arg(QLatin1String(level), QString::fromStdString(JsonEscape(
                                       std::string_view(utf8.constData(), size_t(utf8.size())))));
}

QString encoded(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(
        PercentEncode(std::string_view(utf8.constData(), size_t(utf8.size()))));
}

// Sends the page the part of a ring written since `sent` (at most the whole
// ring), then the total's word.
void publishRing(SharedBuffer& buffer, uint32_t& sent, uint32_t total, uint64_t frameBytes) {
    uint32_t count = RingUnread(sent, total);
    if (count > kRingFrames) count = kRingFrames;
    uint32_t from = RingIndex(total - count);
    while (count > 0) {
        const uint32_t run = std::min(count, kRingFrames - from);
        buffer.Publish(kBufferHeader + uint64_t(from) * frameBytes, uint64_t(run) * frameBytes);
        count -= run;
        from = RingIndex(from + run);
    }
    sent = total;
    buffer.Publish(0, 4);
}

// Speaker mode's and the share's texts; the page's browser stands where the
// other system names its runtime.
const char* const kHeadphones = "the call plays to headphones or a headset";
const char* const kNoMicBuffer = "the call page's browser can't share memory";
const char* const kNoScreenBuffer = "the call page's browser can't share screens";
const char* const kNoAudioProcess =
    "sharing the screen's sound: the call page's audio process isn't running yet, so the "
    "call's sound is left out once it starts";

}  // namespace

ShareFrame ShareFrameSize(int sourceWidth, int sourceHeight, int height) {
    if (height <= 0) return {sourceWidth, sourceHeight};
    return {int(std::min<int64_t>(sourceWidth, int64_t(height) * 4)),
            std::min(sourceHeight, height)};
}

std::optional<ControlLine> ParseControlLine(std::string_view text) {
    ControlLine line;
    if (const std::optional<VideoLine> video = ParseVideoLine(text)) {
        line.kind = video->frame ? ControlLine::Frame : ControlLine::Buffer;
        line.key = video->key;
        line.size = video->size;
        line.gen = video->gen;
        line.slot = video->slot;
        line.width = video->width;
        line.height = video->height;
        return line;
    }
    // "#mic" and its four fields at most.
    const std::vector<std::string_view> t = LineTokens(text, 5);
    if (t.empty()) return std::nullopt;
    if (t[0] == "#mic") {
        if (t.size() < 2) return std::nullopt;
        if (t[1] == "off") {
            line.kind = ControlLine::MicOff;
            return line;
        }
        if (t.size() < 5) return std::nullopt;
        line.kind = ControlLine::MicStart;
        line.mode = QString::fromUtf8(t[1].data(), qsizetype(t[1].size()));
        line.communications = t[2] == "1";
        line.capture = PercentDecode(t[3]);
        line.render = PercentDecode(t[4]);
        return line;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

UiQueue::UiQueue() : _target(new QObject) {}

UiQueue::~UiQueue() {
    Drain();
}

bool UiQueue::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(_lock);
    if (!_target) return false;
    return QMetaObject::invokeMethod(_target, std::move(task), Qt::QueuedConnection);
}

void UiQueue::Drain() {
    QObject* target;
    {
        std::lock_guard<std::mutex> hold(_lock);
        target = std::exchange(_target, nullptr);
    }
    if (!target) return;
    // The queued calls die with their receiver, unrun.
    QCoreApplication::removePostedEvents(target);
    delete target;
}

// ---------------------------------------------------------------------------

CallMediaBridge::CallMediaBridge(TextureRegistrar* textures,
                                 std::function<void(const QString& event)> events, Clock* clock,
                                 MicMaker mic)
    : _events(std::move(events)),
      _clock(clock),
      _videos(textures,
              [this](int64_t key, int w, int h) {
                  event(QStringLiteral("{\"ev\":\"videoSize\",\"key\":%1,\"w\":%2,\"h\":%3}")
                            .arg(key)
                            .arg(w)
                            .arg(h));
              }),
      _makeMic(std::move(mic)) {
    _page.make = [this](uint64_t size) { return _host->CreateSharedBuffer(size); };
    _page.hand = [this](const std::shared_ptr<SharedBuffer>& buffer, const QString& json) {
        _host->PostSharedBuffer(buffer, json);
    };
    if (!_clock) {
        _ownClock = std::make_unique<RealClock>();
        _clock = _ownClock.get();
    }
    _capture = std::make_unique<ScreenCapture>();
    _loopback = std::make_unique<LoopbackAudio>(*_clock);
}

CallMediaBridge::~CallMediaBridge() {
    StopSpeakerMode();
    StopShare();
    // The videos' textures go with _videos.
    // A listing that ends after this has its answer dropped with the queue.
    _queue.Drain();
    if (_listing.joinable()) _listing.join();
    _events = nullptr;
}

void CallMediaBridge::event(const QString& text) {
    if (_events) _events(text);
}

void CallMediaBridge::AttachHost(CallHost* host) {
    if (host == _host) return;
    StopSpeakerMode();
    StopShare();
    // The buffers belong to the page that goes; the textures keep their last frame.
    _videos.DropBuffers();
    _host = host;
}

void CallMediaBridge::HandleControlLine(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::optional<ControlLine> line =
        ParseControlLine(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!line) return;
    switch (line->kind) {
        case ControlLine::Buffer:
            _videos.MakeBuffer(line->key, line->size, _host ? &_page : nullptr);
            break;
        case ControlLine::Frame:
            _videos.TakeFrame(
                VideoLine{true, line->key, 0, line->gen, line->slot, line->width, line->height});
            break;
        case ControlLine::MicOff:
            StopSpeakerMode();
            break;
        case ControlLine::MicStart:
            StartSpeakerMode(line->mode, line->communications, line->capture, line->render);
            break;
    }
}

int64_t CallMediaBridge::OpenVideo() {
    return _videos.Open();
}

void CallMediaBridge::CloseVideo(int64_t id) {
    _videos.Close(id);
}

// ---------------------------------------------------------------------------
// The share

QString CallMediaBridge::StartShare(const QString& sourceId, bool audio, int height, int fps) {
    StopShare();
    if (!_host || !_host->Loaded()) return QStringLiteral("the call isn't running");
    const SourceExtent source = SourceSize(sourceId);
    const ShareFrame size = ShareFrameSize(source.width, source.height, height);
    if (size.width < 16 || size.height < 16) return QStringLiteral("that can't be shared");
    const uint64_t slot = ScreenSlotSize(size.width, size.height);
    std::shared_ptr<SharedBuffer> buffer = _host->CreateSharedBuffer(VideoBufferSize(slot));
    if (!buffer) return QString::fromLatin1(kNoScreenBuffer);
    // The page only frees slots: their two flags are all it writes, and a
    // freed slot wakes a capture that waits for one.
    buffer->LimitPageWrites(2 * 4);
    buffer->onPageWrite = [this] { _capture->Wake(); };
    const int32_t gen = _shareGeneration.fetch_add(1) + 1;
    _screenBuffer = buffer;
    _screenMemory = buffer->Data();
    _screenSlot = slot;
    _host->PostSharedBuffer(
        buffer, QStringLiteral("{\"kind\":\"screen\",\"gen\":%1,\"slot\":%2}").arg(gen).arg(slot));
    const QString failure = _capture->Start(
        sourceId, size.width, size.height, fps, this,
        [this, gen] {
            _queue.Post([this, gen] {
                if (_shareGeneration.load() == gen)
                    event(QStringLiteral("{\"ev\":\"shareEnded\"}"));
            });
        },
        [this, gen] {
            // The page keeps showing the last frame: the client tells the member.
            _queue.Post([this, gen] {
                if (_shareGeneration.load() == gen)
                    event(QStringLiteral("{\"ev\":\"sharePictureStopped\"}"));
            });
        });
    if (!failure.isEmpty()) {
        StopShare();
        return failure;
    }
    if (audio) startSound(gen, sourceId);
    return QString();
}

void CallMediaBridge::startSound(int32_t gen, const QString& sourceId) {
    std::shared_ptr<SharedBuffer> buffer = _host->CreateSharedBuffer(kSoundBufferSize);
    // Without a ring the share goes on silent: the page, given none, sends none.
    if (!buffer) return;
    buffer->LimitPageWrites(0);  // the host's to write, the page's to read
    _soundBuffer = buffer;
    _soundMemory = buffer->Data();
    _soundRing = kRingFrames;
    _soundTotal = 0;
    _soundTold = 0;
    _soundSent = 0;
    _host->PostSharedBuffer(
        buffer,
        QStringLiteral("{\"kind\":\"sound\",\"gen\":%1,\"frames\":%2}").arg(gen).arg(kRingFrames));
    auto frames = [this](const float* samples, uint32_t count) { onSoundFrames(samples, count); };
    const bool screen = !sourceId.startsWith(QLatin1String("window:"));
    auto answered = [this, gen, screen](const QString& failure) {
        if (_shareGeneration.load() != gen) return;
        if (failure.isEmpty()) {
            // The screen's sound would take the host's own sounds along:
            // the page plays those while this holds, and its sound is left out.
            _screenSound = screen;
            return;
        }
        // Nothing of the capture runs any more.
        dropSoundBuffer();
        if (_host) _host->Post(QStringLiteral("#nosound %1").arg(gen));
        event(logEvent("warn", QStringLiteral("sharing without sound: ") + failure));
    };
    if (!screen) {
        _loopback->Start(SourceProcessId(sourceId), true, std::move(frames), {},
                         std::move(answered));
        return;
    }
    // Everything but the call's own sound. A browser program of its own plays
    // it from inside its tree; one in this process from its audio service (or,
    // before there is one, from this process).
    const uint32_t browser = _host->BrowserProcessId();
    if (browser != 0 && browser != uint32_t(getpid())) {
        _loopback->Start(browser, false, std::move(frames), {}, std::move(answered));
        return;
    }
    const uint32_t service = FindAudioServiceProcess(browser);
    if (service == 0) event(logEvent("warn", QString::fromLatin1(kNoAudioProcess)));
    const uint32_t left = service ? service : browser ? browser : uint32_t(getpid());
    _loopback->Start(
        left, false, std::move(frames), [browser] { return FindAudioServiceProcess(browser); },
        std::move(answered));
}

void CallMediaBridge::dropSoundBuffer() {
    if (_soundBuffer) _soundBuffer->Close();
    _soundBuffer.reset();
    _soundMemory = nullptr;
    _soundRing = 0;
}

void CallMediaBridge::StopShare() {
    _shareGeneration.fetch_add(1);
    // The buffers go only once no capture callback can run any more.
    _capture->Stop();
    _loopback->Stop();
    _screenSound = false;
    if (_screenBuffer) _screenBuffer->Close();
    _screenBuffer.reset();
    _screenMemory = nullptr;
    _screenSlot = 0;
    dropSoundBuffer();
}

std::optional<FrameSink::Place> CallMediaBridge::FreePlace(int width, int height) {
    if (!_screenMemory || !FrameFits(width, height, _screenSlot)) return std::nullopt;
    // Never wait for the page: without a free slot the frame waits.
    int slot = -1;
    if (_screenBuffer->LoadWord(0) == 0) {
        slot = 0;
    } else if (_screenBuffer->LoadWord(1) == 0) {
        slot = 1;
    } else {
        return std::nullopt;
    }
    return Place{slot, _screenMemory + SlotOffset(slot, _screenSlot)};
}

void CallMediaBridge::Filled(int slot, int width, int height, const RowSpans& changed) {
    if (!_screenMemory || slot < 0 || slot > 1) return;
    _screenBuffer->ExchangeWordUnsent(slot, 1);
    const int32_t gen = _shareGeneration.load();
    _queue.Post([this, gen, slot, width, height, changed] {
        if (_shareGeneration.load() != gen || !_host || !_screenBuffer) return;
        // The page's copy of the slot already holds the rest of the frame.
        const uint64_t row = uint64_t(width) * 4;
        for (const RowSpan& r : changed) {
            _screenBuffer->Publish(SlotOffset(slot, _screenSlot) + uint64_t(r.top) * row,
                                   uint64_t(r.bottom - r.top) * row);
        }
        _screenBuffer->Publish(uint64_t(slot) * 4, 4);
        _host->Post(QStringLiteral("#s %1 %2 %3 %4").arg(gen).arg(slot).arg(width).arg(height));
    });
}

void CallMediaBridge::onSoundFrames(const float* samples, uint32_t frames) {
    if (!_soundMemory || _soundRing == 0 || frames == 0) return;
    // Of more than the ring holds, the newest.
    if (frames > _soundRing) {
        samples += size_t(frames - _soundRing) * 2;
        frames = _soundRing;
    }
    auto* ring = reinterpret_cast<float*>(_soundMemory + kBufferHeader);
    uint32_t at = _soundTotal % _soundRing;
    uint32_t left = frames;
    while (left > 0) {
        const uint32_t run = std::min(left, _soundRing - at);
        std::memcpy(ring + size_t(at) * 2, samples, size_t(run) * 2 * sizeof(float));
        samples += size_t(run) * 2;
        left -= run;
        at = (at + run) % _soundRing;
    }
    _soundTotal += frames;
    _soundBuffer->ExchangeWordUnsent(0, _soundTotal);
    if (RingUnread(_soundTold, _soundTotal) < 960) return;
    _soundTold = _soundTotal;
    const int32_t gen = _shareGeneration.load();
    const uint32_t total = _soundTotal;
    _queue.Post([this, gen, total] {
        if (_shareGeneration.load() != gen || !_host || !_soundBuffer) return;
        publishRing(*_soundBuffer, _soundSent, total, 8);
        _host->Post(QStringLiteral("#a %1 %2").arg(gen).arg(total));
    });
}

void CallMediaBridge::StartSourceListing(std::function<void(const QVariantList& sources)> answer) {
    // One listing at a time: a new request waits for the one before to end.
    if (_listing.joinable()) _listing.join();
    const auto ownPid = uint32_t(getpid());
    _listing = std::thread([this, ownPid, answer = std::move(answer)]() mutable {
        auto sources = std::make_shared<std::vector<ShareSourceInfo>>(
            ListShareSources(kThumbnailWidth, kThumbnailHeight, ownPid));
        _queue.Post(
            [sources, answer = std::move(answer)] { answer(ShareSourcesAnswer(*sources)); });
    });
}

// ---------------------------------------------------------------------------
// Speaker mode

void CallMediaBridge::StartSpeakerMode(const QString& mode, bool communications,
                                       const QString& capture, const QString& render) {
    StopSpeakerMode();
    const int32_t gen = _micGeneration.fetch_add(1) + 1;
    if (!_host) return;
    if (mode != QLatin1String("auto")) {
        startMic(gen, capture, render, communications);
        return;
    }
    // Whether the call plays to headphones is the sound server's to say,
    // asked off the UI thread; a newer line or a stop meanwhile wins.
    if (!_devices) _devices = std::make_unique<AudioDeviceReader>();
    _devices->Read([this, gen, capture, render, communications](const AudioDevices& devices) {
        if (_micGeneration.load() != gen || !_host) return;
        if (!PlaysToSpeakers(devices, render, communications)) {
            _host->Post(QStringLiteral("#nomic %1 headphones %2")
                            .arg(gen)
                            .arg(encoded(QString::fromLatin1(kHeadphones))));
            return;
        }
        startMic(gen, capture, render, communications);
    });
}

void CallMediaBridge::startMic(int32_t gen, const QString& capture, const QString& render,
                               bool communications) {
    std::shared_ptr<SharedBuffer> buffer = _host->CreateSharedBuffer(kMicBufferSize);
    if (!buffer) {
        _host->Post(QStringLiteral("#nomic %1 nobuffer %2")
                        .arg(gen)
                        .arg(encoded(QString::fromLatin1(kNoMicBuffer))));
        return;
    }
    buffer->LimitPageWrites(0);  // the host's to write, the page's to read
    _micBuffer = buffer;
    _micMemory = buffer->Data();
    _micRing = kRingFrames;
    _micTotal = 0;
    _micSent = 0;
    _host->PostSharedBuffer(
        buffer,
        QStringLiteral("{\"kind\":\"mic\",\"gen\":%1,\"frames\":%2}").arg(gen).arg(kRingFrames));
    auto failed = [this, gen](const QString& failure) {
        if (_micGeneration.load() != gen) return;
        // Nothing of the microphone runs after a failed start.
        dropMicBuffer();
        if (_host) _host->Post(QStringLiteral("#nomic %1 fail %2").arg(gen).arg(encoded(failure)));
        event(logEvent("warn", QStringLiteral("Speaker mode didn't start: ") + failure));
    };
    if (!_mic && _makeMic) _mic = _makeMic(*_clock);
    if (!_mic) {
        failed(QStringLiteral("there is no echo-cancelled microphone"));
        return;
    }
    _mic->Start(
        capture, render, communications,
        [this](const float* samples, uint32_t count) { onMicSamples(samples, count); },
        [this, gen](const QString& failure) {
            _queue.Post([this, gen, failure] {
                if (_micGeneration.load() != gen || !_host) return;
                // "gone": the microphone itself went, so the page has none to go on with.
                const bool gone = failure == QLatin1String(EchoMic::micGone);
                _host->Post(QStringLiteral("#nomic %1 %2 %3")
                                .arg(gen)
                                .arg(gone ? QStringLiteral("gone") : QStringLiteral("lost"))
                                .arg(encoded(failure)));
                event(logEvent("warn", QStringLiteral("Speaker mode stopped: ") + failure));
            });
        },
        [this, gen, failed](const QString& failure) {
            if (_micGeneration.load() != gen) return;
            if (!failure.isEmpty()) {
                failed(failure);
                return;
            }
            event(logEvent(
                "info", QStringLiteral("Speaker mode: what the speakers play is cancelled out of "
                                       "the microphone")));
        });
}

void CallMediaBridge::dropMicBuffer() {
    if (_micBuffer) _micBuffer->Close();
    _micBuffer.reset();
    _micMemory = nullptr;
    _micRing = 0;
}

void CallMediaBridge::StopSpeakerMode() {
    _micGeneration.fetch_add(1);
    if (_mic) _mic->Stop();
    dropMicBuffer();
}

void CallMediaBridge::onMicSamples(const float* samples, uint32_t count) {
    if (!_micMemory || _micRing == 0) return;
    if (count == 0 || count > _micRing) return;
    auto* ring = reinterpret_cast<float*>(_micMemory + kBufferHeader);
    const uint32_t at = _micTotal % _micRing;
    const uint32_t first = std::min(count, _micRing - at);
    std::memcpy(ring + at, samples, size_t(first) * sizeof(float));
    std::memcpy(ring, samples + first, size_t(count - first) * sizeof(float));
    _micTotal += count;
    _micBuffer->ExchangeWordUnsent(0, _micTotal);
    const int32_t gen = _micGeneration.load();
    const uint32_t total = _micTotal;
    _queue.Post([this, gen, total] {
        if (_micGeneration.load() != gen || !_host || !_micBuffer) return;
        publishRing(*_micBuffer, _micSent, total, 4);
        _host->Post(QStringLiteral("#m %1 %2").arg(gen).arg(total));
    });
}

}  // namespace zendrel
