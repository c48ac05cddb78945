/*
 * Checks a WAV image held in memory and plays it through one PulseAudio context, at most one sound
 * at a time. A sound passes from ParseWav into _playing, then into a stream as soon as the context
 * is ready, and the stream's write callback pulls the samples from there. The context, the stream
 * and _playing are shared between the caller's thread and the library's thread, so the public
 * methods take the loop's lock before touching them. Callbacks run on the library's thread with
 * that lock already held and must not take it through PulseLock. A sound ends by draining, by
 * Stop, by the next Play or by a failure.
 */
#include "sound_player.h"

#include "shell/pulse_lock.h"

#include <pulse/pulseaudio.h>

#include <cstring>

namespace zendrel {

namespace {

// Little-endian whatever the machine's own order: 44 AC 00 00 gives 0xAC44, which is 44100. The
// bytes are read as unsigned and widened before the shift, so a high byte neither turns negative
// nor overflows an int.
uint32_t u32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t u16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(b[0] | b[1] << 8);
}

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
constexpr uint16_t kExtensible = 0xFFFE;
constexpr int kMaxChannels = 8;
constexpr int kMaxRate = 384000;
// The sound is in memory, so the buffer fills at once whatever its length; a
// quarter of a second keeps a loop whole on a busy machine. A stop drops the
// buffer.
constexpr pa_usec_t kLatencyUsec = 250000;

// WAV samples are little-endian, so the LE formats are named outright rather than the machine's
// native ones.
pa_sample_format_t sampleFormat(WavSound::Sample sample) {
    switch (sample) {
        case WavSound::Sample::U8:
            return PA_SAMPLE_U8;
        case WavSound::Sample::S16:
            return PA_SAMPLE_S16LE;
        case WavSound::Sample::S24:
            return PA_SAMPLE_S24LE;
        case WavSound::Sample::S32:
            return PA_SAMPLE_S32LE;
        case WavSound::Sample::F32:
            return PA_SAMPLE_FLOAT32LE;
    }
    return PA_SAMPLE_INVALID;
}

}  // namespace

// Walks the chunks until the first "data" chunk and stops there; a "fmt " chunk must come before
// it. The result is gathered in a local and copied out only on success, so a failure leaves the
// caller's struct as it was.
QString ParseWav(const QByteArray& wav, WavSound* sound) {
    const qsizetype size = wav.size();
    const char* bytes = wav.constData();
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return QStringLiteral("not a WAV sound");
    // The sizes are the image's word only: every one is checked against the
    // bytes there are, in 64 bits so that none can wrap.
    bool haveFormat = false;
    WavSound found;
    int64_t at = 12;
    // Eight bytes are a chunk's id and size, so a header is read only when it fits whole. Each
    // pass moves on by at least those eight, so a chunk of size zero cannot hold the loop in
    // place.
    while (at + 8 <= size) {
        const char* id = bytes + at;
        const int64_t chunk = u32(bytes + at + 4);
        const int64_t body = at + 8;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (chunk < 16 || body + chunk > size)
                return QStringLiteral("the WAV format is damaged");
            const char* f = bytes + body;
            uint16_t tag = u16(f);
            const int channels = u16(f + 2);
            const int64_t rate = u32(f + 4);
            const int blockAlign = u16(f + 12);
            const int bits = u16(f + 14);
            if (tag == kExtensible) {
                // The sub-format lies at offset 24 of the chunk and 16 bytes long, hence at least
                // 40 bytes.
                if (chunk < 40) return QStringLiteral("the WAV format is damaged");
                // The sub-format GUID starts with the plain format's tag.
                tag = u16(f + 24);
            }
            if (tag != kPcm && tag != kFloat)
                return QStringLiteral("the WAV format isn't supported");
            // These limits also keep the later narrowing harmless: the rate fits an int, and the
            // channel count fits the eight bits startStream gives it.
            if (channels < 1 || channels > kMaxChannels || rate < 1 || rate > kMaxRate)
                return QStringLiteral("the WAV format isn't supported");
            if (tag == kFloat && bits == 32) {
                found.sample = WavSound::Sample::F32;
            } else if (tag == kPcm && bits == 8) {
                found.sample = WavSound::Sample::U8;
            } else if (tag == kPcm && bits == 16) {
                found.sample = WavSound::Sample::S16;
            } else if (tag == kPcm && bits == 24) {
                found.sample = WavSound::Sample::S24;
            } else if (tag == kPcm && bits == 32) {
                found.sample = WavSound::Sample::S32;
            } else {
                return QStringLiteral("the WAV format isn't supported");
            }
            // Two channels of 24 bits must give 6 bytes a frame. Past this check the frame size is
            // at least 1, so the remainder taken for the data chunk never divides by zero.
            if (blockAlign != channels * bits / 8)
                return QStringLiteral("the WAV format is damaged");
            found.channels = channels;
            found.rate = int(rate);
            found.frameBytes = blockAlign;
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFormat) return QStringLiteral("the WAV sound has no format");
            if (body + chunk > size) return QStringLiteral("the WAV sound is cut short");
            // Whole frames only: 10 bytes of 4-byte frames would leave 2 over and shift the
            // channels when a loop starts again.
            if (chunk % found.frameBytes != 0) return QStringLiteral("the WAV sound is cut short");
            if (chunk == 0) return QStringLiteral("the WAV sound is empty");
            found.dataOffset = qsizetype(body);
            found.dataLength = qsizetype(chunk);
            *sound = found;
            return {};
        }
        // Chunks are padded to an even length.
        at = body + chunk + (chunk & 1);
    }
    // The image ran out before any "data" chunk; the text tells whether a format had been found by
    // then.
    return haveFormat ? QStringLiteral("the WAV sound is cut short")
                      : QStringLiteral("the WAV sound has no format");
}

// ---------------------------------------------------------------------------

PulseSoundPlayer::PulseSoundPlayer() {
    // When the loop cannot be made or started, _loop stays null, and the public methods check for
    // that before they lock.
    _loop = pa_threaded_mainloop_new();
    if (!_loop) return;
    pa_threaded_mainloop_set_name(_loop, "zendrel-sound");
    if (pa_threaded_mainloop_start(_loop) < 0) {
        pa_threaded_mainloop_free(_loop);
        _loop = nullptr;
        return;
    }
    // The loop's thread is already running, so even this first use of the context needs the lock.
    PulseLock lock(_loop);
    connectContext();
}

PulseSoundPlayer::~PulseSoundPlayer() {
    if (!_loop) return;
    {
        PulseLock lock(_loop);
        dropStream();
        if (_context) {
            pa_context_set_state_callback(_context, nullptr, nullptr);
            pa_context_disconnect(_context);
            pa_context_unref(_context);
            _context = nullptr;
        }
    }
    // The lock has to be released by now: stopping waits for the loop's thread, which needs the
    // lock to finish.
    pa_threaded_mainloop_stop(_loop);
    pa_threaded_mainloop_free(_loop);
}

// The image is parsed before anything is dropped, so a bad one leaves the current sound playing.
// An empty return means the sound was accepted; a refusal by the server later on only ends it
// silently.
QString PulseSoundPlayer::Play(const QByteArray& wav, bool loop) {
    WavSound format;
    const QString failure = ParseWav(wav, &format);
    if (!failure.isEmpty()) return failure;
    if (!_loop) return QStringLiteral("the sound system isn't available");
    PulseLock lock(_loop);
    dropStream();
    auto playing = std::make_unique<Playing>();
    // A copy of the samples alone, so the caller may let go of the image while the sound plays.
    playing->pcm = wav.mid(format.dataOffset, format.dataLength);
    playing->loop = loop;
    playing->format = format;
    _playing = std::move(playing);
    // No context counts as a failed one, so both cases connect anew here. _playing is set before
    // that, because contextStateChanged starts whatever it finds there.
    const pa_context_state_t state = _context ? pa_context_get_state(_context) : PA_CONTEXT_FAILED;
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) connectContext();
    // Otherwise it starts once the server has answered.
    if (_context && pa_context_get_state(_context) == PA_CONTEXT_READY) startStream();
    return {};
}

void PulseSoundPlayer::Stop() {
    if (!_loop) return;
    PulseLock lock(_loop);
    dropStream();
}

// True from the moment Play accepts a sound, even while the server has yet to answer, until the
// last sample is drained or the sound is dropped.
bool PulseSoundPlayer::playing() const {
    if (!_loop) return false;
    PulseLock lock(_loop);
    return _playing != nullptr;
}

void PulseSoundPlayer::connectContext() {
    if (_context) {
        pa_context_set_state_callback(_context, nullptr, nullptr);
        pa_context_disconnect(_context);
        pa_context_unref(_context);
    }
    _context = pa_context_new(pa_threaded_mainloop_get_api(_loop), "Zendrel");
    if (!_context) return;
    // Set before connecting, so that no change of state is missed.
    pa_context_set_state_callback(_context, &PulseSoundPlayer::contextStateChanged, this);
    // Never start a sound server of our own.
    pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

void PulseSoundPlayer::startStream() {
    // Both Play and contextStateChanged come here; the check on _stream keeps a sound from getting
    // two streams.
    if (!_playing || _stream) return;
    const WavSound& format = _playing->format;
    pa_sample_spec spec;
    spec.format = sampleFormat(format.sample);
    spec.rate = uint32_t(format.rate);
    spec.channels = uint8_t(format.channels);
    pa_channel_map map;
    // Assigns the speakers in the channel order WAV files use.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
    _stream = pa_stream_new(_context, "Zendrel sound", &spec, &map);
    if (!_stream) {
        _playing.reset();
        return;
    }
    pa_stream_set_write_callback(_stream, &PulseSoundPlayer::streamWritable, this);
    pa_stream_set_state_callback(_stream, &PulseSoundPlayer::streamStateChanged, this);
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    // For 44100 Hz, stereo, 16 bits, a quarter second is 11025 frames of 4 bytes, so 44100 bytes.
    // The fields set to -1 are left to the server.
    attributes.tlength = uint32_t(pa_usec_to_bytes(kLatencyUsec, &spec));
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(-1);
    if (pa_stream_connect_playback(_stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0) {
        dropStream();
    }
}

// Ends the current sound, if there is one. The callbacks go before the disconnect, which would
// otherwise report the ended state to streamStateChanged and come back in here.
void PulseSoundPlayer::dropStream() {
    _playing.reset();
    if (!_stream) return;
    pa_stream_set_write_callback(_stream, nullptr, nullptr);
    pa_stream_set_state_callback(_stream, nullptr, nullptr);
    pa_stream_disconnect(_stream);
    pa_stream_unref(_stream);
    _stream = nullptr;
}

void PulseSoundPlayer::write(pa_stream* stream, size_t bytes) {
    if (stream != _stream || !_playing) return;
    Playing& p = *_playing;
    // Fills the whole request, going round as often as a short loop needs: for 2500 bytes from a
    // looped sound of 1000 it writes 1000, 1000 and 500, and the position ends at 500. ParseWav
    // refuses empty data, so each pass makes progress.
    while (bytes > 0 && p.position < p.pcm.size()) {
        const size_t chunk = std::min(bytes, size_t(p.pcm.size() - p.position));
        // With no free callback given, the library copies the bytes, so the samples may be dropped
        // at any time after.
        if (pa_stream_write(stream, p.pcm.constData() + p.position, chunk, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0) {
            return;
        }
        p.position += qsizetype(chunk);
        bytes -= chunk;
        if (p.position == p.pcm.size() && p.loop) p.position = 0;
    }
    // The write callback is removed first, so that a further request cannot ask for a second
    // drain.
    if (p.position == p.pcm.size() && !p.loop) {
        // All written: once it has been heard, the stream goes.
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        if (pa_operation* o = pa_stream_drain(stream, &PulseSoundPlayer::streamDrained, this))
            pa_operation_unref(o);
    }
}

void PulseSoundPlayer::contextStateChanged(pa_context* context, void* self) {
    auto* player = static_cast<PulseSoundPlayer*>(self);
    if (context != player->_context) return;
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            player->startStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // The server went: the stream with it; the next sound reconnects.
            player->_playing.reset();
            // The stream is only released, not disconnected, as its connection has already ended.
            // _context stays, and its failed state is what makes the next Play reconnect.
            if (player->_stream) {
                pa_stream_set_write_callback(player->_stream, nullptr, nullptr);
                pa_stream_set_state_callback(player->_stream, nullptr, nullptr);
                pa_stream_unref(player->_stream);
                player->_stream = nullptr;
            }
            break;
        default:
            break;
    }
}

void PulseSoundPlayer::streamStateChanged(pa_stream* stream, void* self) {
    auto* player = static_cast<PulseSoundPlayer*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // Refused by the server (no output, a format it cannot take): nothing plays.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && stream == player->_stream)
        player->dropStream();
}

void PulseSoundPlayer::streamWritable(pa_stream* stream, size_t bytes, void* self) {
    static_cast<PulseSoundPlayer*>(self)->write(stream, bytes);
}

// The comparison keeps a late answer for an earlier stream from ending a newer sound. The stream
// goes whether or not the drain succeeded.
void PulseSoundPlayer::streamDrained(pa_stream* stream, int, void* self) {
    auto* player = static_cast<PulseSoundPlayer*>(self);
    if (stream == player->_stream) player->dropStream();
}

}  // namespace zendrel
