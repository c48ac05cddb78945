/*
 * Checks the two sounds as finished WAV bytes: header fields first, then the 16-bit samples behind
 * them. u32At and u16At read the header, and sample reads the data from byte 44 on, so the sample
 * loops rely on the header layout the first test pins down. The last tests feed wavOf and _render
 * directly, with small inputs whose results can be worked out by hand.
 */
#include "desktop/sounds.h"
#include "support/test_main.h"

#include <QTest>
#include <QtEndian>

#include <cmath>

namespace test_sounds {

using namespace zendrel;

namespace {

quint32 u32At(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 u16At(const QByteArray& b, int at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
qint16 sample(const QByteArray& wav, qsizetype i) {
    // The index counts samples, not bytes: two bytes each, one channel, after the 44 header bytes.
    return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i);
}

}  // namespace

class TestSounds : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pingHasItsSizeAndHeader() {
        const QByteArray& wav = pingWav();
        // 0.4 s at 44100 Hz is 17640 samples, 35280 bytes, plus the 44 of the header.
        QCOMPARE(wav.size(), 35324);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        // The RIFF size leaves out the first 8 bytes: 35324 - 8.
        QCOMPARE(u32At(wav, 4), 35316u);
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(u32At(wav, 16), 16u);
        QCOMPARE(u16At(wav, 20), 1);
        QCOMPARE(u16At(wav, 22), 1);
        QCOMPARE(u32At(wav, 24), 44100u);
        QCOMPARE(u32At(wav, 28), 88200u);
        QCOMPARE(u16At(wav, 32), 2);
        QCOMPARE(u16At(wav, 34), 16);
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(u32At(wav, 40), 35280u);
    }

    void ringHasItsSize() {
        const QByteArray& wav = ringWav();
        QCOMPARE(wav.size(), 282284);
        // 141120 samples of two bytes, 3.2 s.
        QCOMPARE(u32At(wav, 40), 282240u);
    }

    void pingStartsLowAndNeverClips() {
        const QByteArray& wav = pingWav();
        // The triangle starts at its lowest, the sine at 0, under a quiet envelope.
        QCOMPARE(sample(wav, 0), qint16(-3));
        QCOMPARE(sample(wav, 1), qint16(-3));
        int peak = 0;
        for (qsizetype i = 0; i < 17640; ++i) peak = std::max(peak, std::abs(int(sample(wav, i))));
        QVERIFY2(peak < 30000, qPrintable(QString::number(peak)));
        // The lower bound catches a ping that is nearly silent.
        QVERIFY(peak > 10000);
    }

    void silenceAfterTheLastNote() {
        // The ping's last voice ends at 0.085 + 0.26 s; the ring's at 0.62 x 2 + 0.2 + 0.24 s.
        const QByteArray& ping = pingWav();
        const auto end = [](double seconds) { return qsizetype(std::round(seconds * 44100)); };
        // One sample before the end must still sound, so a note cut early fails too.
        QVERIFY(sample(ping, end(0.085 + 0.26) - 1) != 0);
        for (qsizetype i = end(0.085 + 0.26); i < 17640; ++i) QCOMPARE(sample(ping, i), qint16(0));
        const QByteArray& ring = ringWav();
        for (qsizetype i = end(0.62 * 2 + 0.2 + 0.24); i < 141120; ++i) {
            QCOMPARE(sample(ring, i), qint16(0));
        }
        // The notes themselves sound.
        QVERIFY(sample(ring, qRound(1.3 * 44100)) != 0);
    }

    void samplesAreClampedAndRounded_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("written");
        QTest::newRow("1.7") << 1.7 << 32767;
        // The scale is 32767 on both sides, so clamping to -1 gives -32767, not -32768.
        QTest::newRow("-1.2") << -1.2 << -32767;
        QTest::newRow("nan counts as 1") << std::nan("") << 32767;
        // 0.5 x 32767 is 16383.5, which goes up to 16384.
        QTest::newRow("0.5 rounds half away") << 0.5 << 16384;
        QTest::newRow("-0.5") << -0.5 << -16384;
        QTest::newRow("0") << 0.0 << 0;
    }
    void samplesAreClampedAndRounded() {
        QFETCH(double, value);
        QFETCH(int, written);
        const QByteArray wav = wavOf({value});
        QCOMPARE(wav.size(), 46);
        QCOMPARE(int(sample(wav, 0)), written);
    }

    void renderLengthAndVoices() {
        // A note past the end of the buffer is cut, not written beyond it.
        const std::vector<double> b = _render({{440, 1.0, 0.5, 0.05}}, 0.1);
        QCOMPARE(b.size(), size_t(4410));
        QCOMPARE(b[0], 0.0);
        // The note starts at 0.05 s, sample 2205, so 2300 lies inside it, while sample 0 is still
        // before it.
        QVERIFY(b[2300] != 0.0);
        // The same notes give the same bytes.
        QCOMPARE(wavOf(_render({{660, 0.13, 0.55, 0}, {990, 0.26, 0.55, 0.085}}, 0.4)), pingWav());
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestSounds)

}  // namespace test_sounds

#include "test_sounds.moc"
