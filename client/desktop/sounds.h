#pragma once

// The client's two sounds, synthesised in memory and packed as WAV files for
// the host to play: no sound files ship with the program.

#include <QByteArray>
#include <QList>

#include <vector>

namespace zendrel {

// One note: frequency (Hz), duration (s), peak gain (0 to 1), start (s).
struct _Note {
    double frequency = 0;
    double duration = 0;
    double gain = 0;
    double start = 0;
};

enum class _Wave { triangle, sine };

constexpr int soundRate = 44100;

// Adds one voice of a note to the buffer: an 8 ms exponential rise, then an
// exponential fall to the voice's end.
void _add(std::vector<double>& buffer, _Wave wave, double frequency, double gain, double start,
          double duration);
// The notes mixed into a buffer of length seconds; each note sounds as a
// triangle plus a softer sine an octave below.
std::vector<double> _render(const QList<_Note>& notes, double length);
// 16-bit PCM, one channel, 44.1 kHz.
QByteArray wavOf(const std::vector<double>& samples);

// Made on first use and kept.
const QByteArray& pingWav();
const QByteArray& ringWav();

}  // namespace zendrel
