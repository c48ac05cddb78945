#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cmath>

namespace zendrel::test {

// A WAV file's bytes: one channel of 16-bit PCM at rate.
inline QByteArray monoWav(const QByteArray& pcm, int rate = 48000) {
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    return "RIFF" + le32(36 + quint32(pcm.size())) + "WAVE" + "fmt " + le32(16) + le16(1) +
           le16(1) + le32(quint32(rate)) + le32(quint32(rate) * 2) + le16(2) + le16(16) + "data" +
           le32(quint32(pcm.size())) + pcm;
}

// A sine tone of that frequency and peak (of 32767), at 48 kHz.
inline QByteArray toneWav(double hz, int seconds, double peak = 8000) {
    const int frames = 48000 * seconds;
    QByteArray pcm(frames * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        const auto v = qint16(std::lround(peak * std::sin(2 * M_PI * hz * i / 48000)));
        qToLittleEndian<qint16>(v, pcm.data() + 2 * i);
    }
    return monoWav(pcm);
}

// Writes bytes to a file; false when they could not all be written.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace zendrel::test
