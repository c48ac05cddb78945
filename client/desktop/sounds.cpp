/*
 * Builds sounds from formulas: each note becomes two voices added onto one buffer of doubles, and
 * the finished mix is packed as WAV bytes. Overlapping voices may add up past 1 and are cut only
 * in the packing. The two ready sounds sit in function-local statics, so callers share one array
 * of each.
 */
#include "desktop/sounds.h"

#include <QtEndian>

#include <cmath>
#include <numbers>

namespace zendrel {

namespace {

// Halves away from zero, as std::round does.
qint64 _nearest(double x) {
    return qint64(std::round(x));
}

void _putU32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void _putU16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

}  // namespace

void _add(std::vector<double>& buffer, _Wave wave, double frequency, double gain, double start,
          double duration) {
    const qint64 first = _nearest(start * soundRate);
    const qint64 end =
        std::min<qint64>(_nearest((start + duration) * soundRate), qint64(buffer.size()));
    constexpr double attack = 0.008;
    constexpr double floor = 0.0001;
    for (qint64 i = std::max<qint64>(first, 0); i < end; ++i) {
        const double t = double(i - first) / soundRate;
        // An exponential curve cannot touch 0, so both ends use 0.0001. With gain 0.5 the level is
        // 0.0001 at t = 0, 0.5 at 8 ms and 0.0001 again at the end. The gain must be above 0, as
        // the fall divides by it.
        const double envelope =
            t < attack ? floor * std::pow(gain / floor, t / attack)
                       : gain * std::pow(floor / gain, (t - attack) / (duration - attack));
        double value;
        if (wave == _Wave::triangle) {
            const double p = std::fmod(frequency * t, 1.0);
            value = 1 - 4 * std::abs(p - 0.5);
        } else {
            value = std::sin(2 * std::numbers::pi * frequency * t);
        }
        buffer[size_t(i)] += envelope * value * 0.9;
    }
}

std::vector<double> _render(const QList<_Note>& notes, double length) {
    std::vector<double> buffer(size_t(std::max<qint64>(_nearest(length * soundRate), 0)), 0.0);
    for (const _Note& n : notes) {
        _add(buffer, _Wave::triangle, n.frequency, n.gain, n.start, n.duration);
        _add(buffer, _Wave::sine, n.frequency / 2, n.gain * 0.5, n.start, n.duration * 0.8);
    }
    return buffer;
}

QByteArray wavOf(const std::vector<double>& samples) {
    const quint32 n = quint32(samples.size());
    QByteArray out;
    out.reserve(44 + 2 * qsizetype(n));
    out.append("RIFF", 4);
    // Counts what follows this field: 17640 samples give 36 + 35280 = 35316.
    _putU32(out, 36 + 2 * n);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    _putU32(out, 16);
    _putU16(out, 1);
    _putU16(out, 1);
    _putU32(out, soundRate);
    _putU32(out, soundRate * 2);
    _putU16(out, 2);
    _putU16(out, 16);
    out.append("data", 4);
    _putU32(out, 2 * n);
    for (double s : samples) {
        // NaN would pass through the clamp, and converting it to an integer is undefined.
        const double v = std::isnan(s) ? 1.0 : std::clamp(s, -1.0, 1.0);
        _putU16(out, quint16(qint16(_nearest(v * 32767))));
    }
    return out;
}

const QByteArray& pingWav() {
    // The fields run frequency, duration, gain, start, unlike the parameters of _add. The second
    // note enters at 0.085, before the first ends at 0.13.
    static const QByteArray wav =
        wavOf(_render({{660, 0.13, 0.55, 0}, {990, 0.26, 0.55, 0.085}}, 0.4));
    return wav;
}

const QByteArray& ringWav() {
    static const QByteArray wav = [] {
        QList<_Note> notes;
        for (int i = 0; i < 3; ++i) {
            notes.append({620, 0.2, 0.5, 0.62 * i});
            notes.append({820, 0.24, 0.5, 0.62 * i + 0.2});
        }
        // The last note ends at 1.24 + 0.2 + 0.24 = 1.68 s; the rest is silence.
        return wavOf(_render(notes, 3.2));
    }();
    return wav;
}

}  // namespace zendrel
