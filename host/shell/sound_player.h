#pragma once

#include "host_parts.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace zendrel {

// What a WAV image holds, as far as playing it needs.
struct WavSound {
    enum class Sample { U8, S16, S24, S32, F32 };
    Sample sample = Sample::S16;
    int channels = 0;
    int rate = 0;
    // Bytes of one frame (one sample of every channel).
    int frameBytes = 0;
    // The samples: offset and length inside the image, whole frames only.
    qsizetype dataOffset = 0;
    qsizetype dataLength = 0;
};

// Reads a WAV image (RIFF "WAVE" with a "fmt " and a "data" chunk): PCM of
// 8, 16, 24 or 32 bits or 32-bit float, also in the extensible form, 1 to 8
// channels. The empty text on success, else why it cannot be played; sizes
// that the image claims are checked against what it has.
QString ParseWav(const QByteArray& wav, WavSound* sound);

// Plays WAV images from memory through PulseAudio (or PipeWire's pulse
// layer) on the default output, on the library's own thread, so the UI thread
// never waits for the sound server. The server is reached once, and again
// when it went away.
class PulseSoundPlayer : public SoundPlayer {
public:
    PulseSoundPlayer();
    ~PulseSoundPlayer() override;

    QString Play(const QByteArray& wav, bool loop) override;
    void Stop() override;

    // A sound is under way (for tests).
    bool playing() const;

private:
    struct Playing {
        QByteArray pcm;
        qsizetype position = 0;
        bool loop = false;
        WavSound format;
    };

    // With the loop's lock held.
    void connectContext();
    void startStream();
    void dropStream();
    void write(pa_stream* stream, size_t bytes);
    static void contextStateChanged(pa_context* context, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamWritable(pa_stream* stream, size_t bytes, void* self);
    static void streamDrained(pa_stream* stream, int success, void* self);

    pa_threaded_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
    pa_stream* _stream = nullptr;
    std::unique_ptr<Playing> _playing;
};

}  // namespace zendrel
