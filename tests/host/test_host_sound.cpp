// Sounds from memory: the WAV reader with good and hostile images, and the
// player against a PulseAudio daemon of the test's own whose null sink is
// recorded back (parec), so what was heard is compared with what was sent.
#include "host_rig.h"

#include "shell/sound_player.h"
#include "support/pulse_daemon.h"
#include "support/test_main.h"

#include <QApplication>
#include <QtEndian>

#include <cstring>

namespace test_host_sound {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Only the low 16 bits are kept, so one helper serves unsigned fields and signed samples: 0xFFFE
// stays as it is, and -1000 becomes 0xFC18, stored as 18 FC.
QByteArray le16(int v) {
    QByteArray b(2, '\0');
    qToLittleEndian<quint16>(quint16(v), b.data());
    return b;
}

// The parameter is 64-bit so that sizes near 4 GB can be passed without overflowing an int. A
// negative value wraps: -1 is stored as 0xFFFFFFFF.
QByteArray le32(qint64 v) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(quint32(v), b.data());
    return b;
}

// The id must have at least four characters, since exactly four bytes are read from it. A
// non-negative claimed replaces the size field alone; body and padding still follow the real
// length. The pad byte is not counted: a 5-byte body gives size 5 and 14 bytes in all.
QByteArray chunk(const char* id, const QByteArray& body, qint64 claimed = -1) {
    QByteArray c = QByteArray(id, 4) + le32(claimed < 0 ? body.size() : claimed) + body;
    if (body.size() % 2) c += '\0';
    return c;
}

// Builds the 16 bytes of fixed format fields. Passing align lets the block size contradict
// channels and bits; otherwise 2 channels of 16 bits give 4, and 44100 Hz gives 176400 bytes per
// second. The product is taken in 64 bits so that high rates don't overflow an int.
QByteArray fmtBody(int tag, int channels, int rate, int bits, int align = -1) {
    const int blockAlign = align < 0 ? channels * bits / 8 : align;
    return le16(tag) + le16(channels) + le32(rate) + le32(qint64(rate) * blockAlign) +
           le16(blockAlign) + le16(bits);
}

// The size field counts "WAVE" and the chunks but not the eight bytes before them, so no chunks
// gives size 4 in a 12-byte image.
QByteArray riff(const QByteArray& chunks) {
    return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks;
}

// 16-bit stereo samples that are never silent, different for every seed.
QByteArray pattern(int frames, int seed) {
    QByteArray pcm;
    for (int i = 0; i < frames; ++i) {
        // The left sample lies in 1000..20999 and the right in -20999..-1000, so both fit 16 bits.
        // Frame 0 of seed 1 is 2013 and -1577. As 37 and 53 share no factor with 20000, the values
        // first repeat after 20000 frames, and a shorter pattern holds no repeat of itself.
        pcm += le16(1000 + (i * 37 + seed * 1013) % 20000);
        pcm += le16(-(1000 + (i * 53 + seed * 577) % 20000));
    }
    return pcm;
}

// The rate is the daemon's own, because a resampled stream would no longer match pcm byte for byte
// in the recording.
QByteArray stereoWav(const QByteArray& pcm) {
    return riff(chunk("fmt ", fmtBody(1, 2, PulseDaemon::kRate, 16)) + chunk("data", pcm));
}

// How often pcm stands in the recording.
int occurrences(const QByteArray& recording, const QByteArray& pcm) {
    int n = 0;
    // Each search resumes behind the whole match, so overlaps are not counted. pcm must not be
    // empty, or the position would never advance.
    for (qsizetype at = recording.indexOf(pcm); at >= 0;
         at = recording.indexOf(pcm, at + pcm.size()))
        ++n;
    return n;
}

// Empty input counts as silent, so a caller has to make sure that something was recorded before
// the answer means anything.
bool silent(const QByteArray& pcm) {
    return std::all_of(pcm.cbegin(), pcm.cend(), [](char c) { return c == 0; });
}

// One second of the recording, in bytes.
constexpr qsizetype kSecond = PulseDaemon::kRate * PulseDaemon::kChannels * 2;

// A daemon of this test function's own, recording, with the player's
// environment pointed at it.
struct Sound {
    // Declare a Sound before the player: the variable is then set when the player is built, and
    // the player is destroyed before the variable and the daemon go. A failed start only leaves ok
    // false, which each test checks first.
    Sound() {
        ok = daemon.start() && daemon.startRecording();
        qputenv("PULSE_SERVER", daemon.server().toLocal8Bit());
    }
    ~Sound() { qunsetenv("PULSE_SERVER"); }

    // Records until pcm has been heard (as often as asked). The monitor loses
    // the first milliseconds of a new stream (the sink renders them again
    // after it made room for the stream, and the monitor has passed on the
    // first rendering), and a machine under load may break a loop's
    // repeats apart the same way, so a sound is found by its last three
    // quarters.
    bool heard(const QByteArray& pcm, int times = 1) {
        // The whole recording is searched on every poll, so matches from before this call count
        // towards times as well.
        return waitFor([&] { return occurrences(daemon.recorded(), tail(pcm)) >= times; }, 30000);
    }
    // Skips the first quarter, rounded down to a whole 4-byte frame so that the tail starts on a
    // left sample. For 8820 bytes the quarter is 2205, and the tail starts at 2204.
    static QByteArray tail(const QByteArray& pcm) { return pcm.mid(pcm.size() / 4 / 4 * 4); }

    PulseDaemon daemon;
    bool ok = false;
};

}  // namespace

// Checks ParseWav against a table of images, then plays generated patterns and looks for their
// bytes in what the daemon recorded. Each test that listens builds its own Sound, so no recording
// carries over from one to the next.
class TestHostSound : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---------------------------------------------------------------- the WAV reader

    void parseWav_data() {
        // An empty failure marks an image that must parse; only then are the four numbers
        // compared.
        QTest::addColumn<QByteArray>("wav");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("frameBytes");
        QTest::addColumn<int>("dataLength");
        const QByteArray four = QByteArray(4, 'x');
        const QByteArray fmt16 = chunk("fmt ", fmtBody(1, 2, 44100, 16));

        QTest::newRow("16-bit stereo")
            << riff(fmt16 + chunk("data", four)) << "" << 2 << 44100 << 4 << 4;
        QTest::newRow("8-bit mono")
            << riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("data", QByteArray(3, 'x'))) << ""
            << 1 << 8000 << 1 << 3;
        QTest::newRow("24-bit") << riff(chunk("fmt ", fmtBody(1, 1, 48000, 24)) +
                                        chunk("data", QByteArray(6, 'x')))
                                << "" << 1 << 48000 << 3 << 6;
        QTest::newRow("float") << riff(chunk("fmt ", fmtBody(3, 2, 48000, 32)) +
                                       chunk("data", QByteArray(16, 'x')))
                               << "" << 2 << 48000 << 8 << 16;
        // The 16 fixed bytes are followed by the extension length 22, the valid bits, a channel
        // mask and a subformat that starts with tag 1, 40 bytes in all. The rest of the subformat
        // is zero, so the row expects acceptance by the leading tag.
        const QByteArray extensible = fmtBody(0xFFFE, 2, 48000, 16) + le16(22) + le16(16) +
                                      le32(3) + le16(1) + QByteArray(14, '\0');
        QTest::newRow("extensible PCM")
            << riff(chunk("fmt ", extensible) + chunk("data", four)) << "" << 2 << 48000 << 4 << 4;
        // The 5-byte body is followed by a pad byte, so the reader has to skip six bytes to land
        // on the format chunk.
        QTest::newRow("odd chunk before, padded")
            << riff(chunk("LIST", QByteArray(5, 'i')) + fmt16 + chunk("data", four)) << "" << 2
            << 44100 << 4 << 4;
        QTest::newRow("longer format chunk")
            << riff(chunk("fmt ", fmtBody(1, 2, 44100, 16) + le16(0)) + chunk("data", four)) << ""
            << 2 << 44100 << 4 << 4;
        QTest::newRow("bytes after the data")
            << riff(fmt16 + chunk("data", four) + "junk") << "" << 2 << 44100 << 4 << 4;

        const auto bad = [](const char* name, const QByteArray& wav, const char* why) {
            QTest::newRow(name) << wav << QString::fromLatin1(why) << 0 << 0 << 0 << 0;
        };
        bad("empty", QByteArray(), "not a WAV sound");
        bad("not RIFF", "RIFX" + le32(4) + "WAVE", "not a WAV sound");
        bad("not WAVE", "RIFF" + le32(4) + "AVI ", "not a WAV sound");
        bad("header only", riff({}), "the WAV sound has no format");
        bad("no data chunk", riff(fmt16), "the WAV sound is cut short");
        bad("data before the format", riff(chunk("data", four) + fmt16),
            "the WAV sound has no format");
        bad("data longer than the image", riff(fmt16 + chunk("data", four, 8)),
            "the WAV sound is cut short");
        bad("data size near 4 GB", riff(fmt16 + chunk("data", four, 0xFFFFFFFFLL)),
            "the WAV sound is cut short");
        // 0xFFFFFFF8 plus the 8 header bytes is exactly 2^32. In 32-bit arithmetic the step to the
        // next chunk would be 0; the expected failure requires the size to lead past the end
        // instead.
        bad("chunk size that would wrap 32 bits",
            riff(chunk("LIST", four, 0xFFFFFFF8LL) + fmt16 + chunk("data", four)),
            "the WAV sound has no format");
        // Six bytes are one and a half frames of 4 bytes.
        bad("half a frame", riff(fmt16 + chunk("data", QByteArray(6, 'x'))),
            "the WAV sound is cut short");
        bad("no samples", riff(fmt16 + chunk("data", {})), "the WAV sound is empty");
        bad("short format chunk", riff(chunk("fmt ", QByteArray(14, '\1')) + chunk("data", four)),
            "the WAV format is damaged");
        bad("format chunk past the end", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16), 400)),
            "the WAV format is damaged");
        bad("ADPCM", riff(chunk("fmt ", fmtBody(2, 2, 44100, 4, 2048)) + chunk("data", four)),
            "the WAV format isn't supported");
        // The block size is given because 12 / 8 would round down to 1. With 2 the bit depth is
        // the only thing to object to.
        bad("12-bit", riff(chunk("fmt ", fmtBody(1, 1, 44100, 12, 2)) + chunk("data", four)),
            "the WAV format isn't supported");
        bad("64-bit float", riff(chunk("fmt ", fmtBody(3, 1, 44100, 64)) + chunk("data", four)),
            "the WAV format isn't supported");
        bad("no channels", riff(chunk("fmt ", fmtBody(1, 0, 44100, 16, 4)) + chunk("data", four)),
            "the WAV format isn't supported");
        // The computed block size, 131070, would not fit its 16-bit field, so a plausible 4 is
        // passed and the channel count alone is wrong.
        bad("65535 channels",
            riff(chunk("fmt ", fmtBody(1, 65535, 44100, 16, 4)) + chunk("data", four)),
            "the WAV format isn't supported");
        bad("rate 0", riff(chunk("fmt ", fmtBody(1, 2, 0, 16)) + chunk("data", four)),
            "the WAV format isn't supported");
        // The -1 is stored as 4294967295, a rate that does not fit a signed 32-bit int.
        bad("rate 4 GHz", riff(chunk("fmt ", fmtBody(1, 2, -1, 16)) + chunk("data", four)),
            "the WAV format isn't supported");
        bad("block size that does not fit",
            riff(chunk("fmt ", fmtBody(1, 2, 44100, 16, 3)) + chunk("data", four)),
            "the WAV format is damaged");
        // The same two extra bytes are accepted after tag 1 above; here the extension is needed to
        // find the real format.
        bad("short extensible format",
            riff(chunk("fmt ", fmtBody(0xFFFE, 2, 44100, 16) + le16(0)) + chunk("data", four)),
            "the WAV format is damaged");
    }
    void parseWav() {
        QFETCH(QByteArray, wav);
        QFETCH(QString, failure);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, frameBytes);
        QFETCH(int, dataLength);
        WavSound sound;
        QCOMPARE(ParseWav(wav, &sound), failure);
        if (!failure.isEmpty()) return;
        QCOMPARE(sound.channels, channels);
        QCOMPARE(sound.rate, rate);
        QCOMPARE(sound.frameBytes, frameBytes);
        QCOMPARE(sound.dataLength, qsizetype(dataLength));
        // The 8-bit row has only three sample bytes, and a fourth would be the pad byte. Comparing
        // content shows that dataOffset points at the samples themselves.
        const int shown = std::min(dataLength, 4);
        QCOMPARE(wav.mid(sound.dataOffset, shown), QByteArray(shown, 'x'));
    }

    // ---------------------------------------------------------------- heard through PulseAudio

    void theChannelPlaysWhatItWasSent() {
        Sound s;
        QVERIFY(s.ok);
        HostShellSetup setup;
        // The rig gets a real player through this factory, so the sound takes the route of a
        // playSound call instead of a direct Play.
        setup.parts.sound = [] { return std::make_unique<PulseSoundPlayer>(); };
        HostRig rig(std::move(setup));
        const QByteArray pcm = pattern(PulseDaemon::kRate / 4, 1);
        rig.call(QStringLiteral("playSound"), QVariantMap{{"wav", stereoWav(pcm)}});
        QVERIFY(s.heard(pcm));
    }

    void aLoopRepeatsUntilStopped() {
        Sound s;
        QVERIFY(s.ok);
        PulseSoundPlayer player;
        const QByteArray pcm = pattern(PulseDaemon::kRate / 20, 2);
        QCOMPARE(player.Play(stereoWav(pcm), true), QString());
        QVERIFY(s.heard(pcm, 4));
        player.Stop();
        QVERIFY(!player.playing());
        // Once the stop is heard, silence stays.
        QVERIFY(waitFor([&] { return silent(s.daemon.recorded().right(kSecond / 10)); }, 30000));
        // Marked only after a silent tenth of a second, so sound still buffered at the stop lies
        // before the mark. The extra half second keeps the last check from passing on an empty
        // range.
        const qsizetype stopped = s.daemon.recorded().size();
        QVERIFY(s.daemon.recordMore(kSecond / 2));
        QVERIFY(silent(s.daemon.recorded().mid(stopped)));
    }

    void aNewSoundEndsTheLoop() {
        Sound s;
        QVERIFY(s.ok);
        PulseSoundPlayer player;
        const QByteArray ring = pattern(PulseDaemon::kRate / 20, 3);
        const QByteArray ping = pattern(PulseDaemon::kRate / 10, 4);
        QCOMPARE(player.Play(stereoWav(ring), true), QString());
        QVERIFY(s.heard(ring, 2));
        // There is no Stop before this call: Play itself has to end the loop.
        QCOMPARE(player.Play(stereoWav(ping), false), QString());
        QVERIFY(s.heard(ping));
        // The ping played once and its stream went; the ring did not come back.
        QVERIFY(waitFor([&] { return !player.playing(); }, 30000));
        const QByteArray heardPing = Sound::tail(ping);
        // heard() has already found this tail, so indexOf cannot return -1. Half a second would
        // hold ten repeats of the 50 ms ring, so a loop still running would show up after this
        // point.
        const qsizetype after = s.daemon.recorded().indexOf(heardPing) + heardPing.size();
        QVERIFY(s.daemon.recordMore(kSecond / 2));
        QVERIFY(silent(s.daemon.recorded().mid(after)));
    }

    void anUnreadableSoundPlaysNothing() {
        Sound s;
        QVERIFY(s.ok);
        PulseSoundPlayer player;
        const QByteArray ring = pattern(PulseDaemon::kRate / 20, 5);
        QCOMPARE(player.Play(stereoWav(ring), true), QString());
        QVERIFY(s.heard(ring));
        // Cut short: refused before anything is stopped or started.
        QByteArray cut = stereoWav(pattern(100, 6));
        // The data chunk still claims 400 bytes but 390 are left, so the header is valid and only
        // the length check can refuse the image.
        cut.chop(10);
        QCOMPARE(player.Play(cut, false), QStringLiteral("the WAV sound is cut short"));
        QVERIFY(player.playing());
        player.Stop();
        // With the loop stopped, this shows the other half: a refused image does not start a
        // stream either.
        QCOMPARE(player.Play(QByteArray("RIFF"), false), QStringLiteral("not a WAV sound"));
        QVERIFY(!player.playing());
    }

    void withoutASoundServerNothingPlays() {
        // A server address where nobody listens.
        qputenv("PULSE_SERVER", "unix:/nonexistent/zendrel-test-native");
        {
            PulseSoundPlayer player;
            // An empty result says only that the image was accepted. The missing server shows
            // later, when playing() turns false.
            QCOMPARE(player.Play(stereoWav(pattern(100, 7)), false), QString());
            QVERIFY(waitFor([&] { return !player.playing(); }, 30000));
        }
        qunsetenv("PULSE_SERVER");
    }
};

int runTest(int argc, char** argv) {
    // Built before the test object and destroyed after it, so the application exists for as long
    // as any test runs.
    QApplication app(argc, argv);
    TestHostSound test;
    return QTest::qExec(&test, argc, argv);
}

ZENDREL_TEST_OWN_MAIN(runTest)

}  // namespace test_host_sound

#include "test_host_sound.moc"
