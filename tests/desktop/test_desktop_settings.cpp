/*
 * Checks how desktop settings turn from stored text into values and back, without a store, a host
 * or a desktop state. Small wrappers render what each reader returns as one line of text, so a
 * single table can hold flags, modes, qualities, keys and zooms side by side. Further slots cover
 * the written forms, the rounding of a zoom that is asked for, the order of the stream qualities
 * and the device id given without a state.
 */
#include "desktop/desktop_settings.h"
#include "desktop/desktop_state.h"
#include "support/test_main.h"

#include <QTest>

namespace test_desktop_settings {

using namespace zendrel;

namespace {

// How a reader shows what it read, so one table covers every stored form.
using Reader = QString (*)(const std::optional<QString>&);

QString asFlagOn(const std::optional<QString>& t) {
    return flagText(readFlagDefaultOn(t));
}
QString asFlagOff(const std::optional<QString>& t) {
    return flagText(readFlagDefaultOff(t));
}
QString asSpeaker(const std::optional<QString>& t) {
    return readSpeakerMode(t);
}
// Renders key, label, height and frame rate with blanks between, as in "720p60 720p 60fps 720 60".
// The height is optional and shows as "none" when there is no fixed one.
QString asQuality(const std::optional<QString>& t) {
    const StreamQuality q = StreamQuality::of(t);
    return q.key() + u' ' + q.label() + u' ' +
           (q.height() ? QString::number(*q.height()) : QStringLiteral("none")) + u' ' +
           QString::number(q.frameRate());
}
QString asPttKey(const std::optional<QString>& t) {
    const PttKey k = readPttKey(t);
    return QString::number(k.vk()) + QStringLiteral(" / ") + k.name();
}
// Ten significant digits show a value that was not rounded: 1.25 prints as "1.25", and 2.0 as "2",
// unlike zoomText(), which keeps the ".0".
QString asZoom(const std::optional<QString>& t) {
    return QString::number(readZoom(t), 'g', 10);
}

}  // namespace

class TestDesktopSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedFormsReadBack_data() {
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("read");
        const std::optional<QString> none;
        // Passing through typed parameters gives each value the exact type of its column. A
        // QStringLiteral streamed directly would be a QString and not fit the optional column.
        auto row = [](const char* name, Reader r, std::optional<QString> stored, const char* read) {
            QTest::newRow(name) << r << stored << QString::fromUtf8(read);
        };
        // Flags that default to on: off only for exactly "0".
        row("on: missing", asFlagOn, none, "1");
        row("on: 0", asFlagOn, QStringLiteral("0"), "0");
        row("on: false", asFlagOn, QStringLiteral("false"), "1");
        // A null QString inside the optional is still a stored value, unlike the missing one
        // above; both read as on.
        row("on: empty", asFlagOn, QString(), "1");
        row("on: ' 0'", asFlagOn, QStringLiteral(" 0"), "1");
        // Flags that default to off: on only for exactly "1".
        row("off: missing", asFlagOff, none, "0");
        row("off: 1", asFlagOff, QStringLiteral("1"), "1");
        row("off: true", asFlagOff, QStringLiteral("true"), "0");
        row("off: 01", asFlagOff, QStringLiteral("01"), "0");
        row("speaker: on", asSpeaker, QStringLiteral("on"), "on");
        row("speaker: off", asSpeaker, QStringLiteral("off"), "off");
        row("speaker: auto", asSpeaker, QStringLiteral("auto"), "auto");
        // The match is case sensitive, and any text that is not a known mode reads as "auto".
        row("speaker: ON", asSpeaker, QStringLiteral("ON"), "auto");
        row("speaker: missing", asSpeaker, none, "auto");
        // A key that is not on the list gives the same quality as a missing one.
        row("quality: 480p", asQuality, QStringLiteral("480p"), "720p30 720p 30fps 720 30");
        row("quality: missing", asQuality, none, "720p30 720p 30fps 720 30");
        row("quality: 720p60", asQuality, QStringLiteral("720p60"), "720p60 720p 60fps 720 60");
        row("quality: 1080p30", asQuality, QStringLiteral("1080p30"),
            "1080p30 1080p 30fps 1080 30");
        row("quality: 1080p60", asQuality, QStringLiteral("1080p60"),
            "1080p60 1080p 60fps 1080 60");
        row("quality: source", asQuality, QStringLiteral("source"), "source Source none 60");
        row("ptt: missing", asPttKey, none, "32 / Space");
        row("ptt: abc", asPttKey, QStringLiteral("abc"), "32 / Space");
        row("ptt: :Space", asPttKey, QStringLiteral(":Space"), "32 / Space");
        row("ptt: 160:Left Shift", asPttKey, QStringLiteral("160:Left Shift"), "160 / Left Shift");
        // The text splits at the first colon only: code 20, and the rest, "a:b", is the name.
        row("ptt: 20:a:b", asPttKey, QStringLiteral("20:a:b"), "20 / a:b");
        // One bad half discards both: code 5 is not kept with an empty name, the whole default
        // comes back.
        row("ptt: 5:", asPttKey, QStringLiteral("5:"), "32 / Space");
        row("ptt: -5:X", asPttKey, QStringLiteral("-5:X"), "32 / Space");
        // Only ASCII digits are a code; a name never spans a line break.
        row("ptt: arabic digits", asPttKey, QStringLiteral("\u0663\u0662:X"), "32 / Space");
        row("ptt: name then newline", asPttKey, QStringLiteral("32:Space\n"), "32 / Space");
        // The digits are well formed but the number does not fit 32 bits; it must give the
        // default, not a wrapped code.
        row("ptt: code too large", asPttKey, QStringLiteral("99999999999:X"), "32 / Space");
        row("zoom: missing", asZoom, none, "1");
        // Numbers outside 0.7 to 2 are pulled to the nearer end: 3 gives 2, and 0.1 below gives
        // 0.7.
        row("zoom: 3", asZoom, QStringLiteral("3"), "2");
        row("zoom: abc", asZoom, QStringLiteral("abc"), "1");
        row("zoom: 0.1", asZoom, QStringLiteral("0.1"), "0.7");
        // Reading limits the range but does not round to tenths; snapZoom() does that.
        row("zoom: 1.25 stays", asZoom, QStringLiteral("1.25"), "1.25");
        row("zoom: nan", asZoom, QStringLiteral("nan"), "1");
        // Qt parses "inf" as a number, yet it gives the default 1 and is not limited to 2.
        row("zoom: inf", asZoom, QStringLiteral("inf"), "1");
    }
    void storedFormsReadBack() {
        QFETCH(Reader, reader);
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, read);
        QCOMPARE(reader(stored), read);
    }

    void storedFormsAreWritten() {
        QCOMPARE(flagText(true), QStringLiteral("1"));
        QCOMPARE(flagText(false), QStringLiteral("0"));
        QCOMPARE(pttKeyText(PttKey(32, QStringLiteral("Space"))), QStringLiteral("32:Space"));
        QCOMPARE(pttKeyText(PttKey(20, QStringLiteral("a:b"))), QStringLiteral("20:a:b"));
        // One decimal is written even for a whole number.
        QCOMPARE(zoomText(1.0), QStringLiteral("1.0"));
        QCOMPARE(zoomText(0.7), QStringLiteral("0.7"));
        // Every written form reads back as itself.
        for (StreamQuality q : StreamQuality::values()) QCOMPARE(StreamQuality::of(q.key()), q);
        const PttKey key(160, QStringLiteral("Left Shift"));
        QCOMPARE(readPttKey(pttKeyText(key)).name(), key.name());
        QCOMPARE(readPttKey(pttKeyText(key)).vk(), 160);
    }

    void zoomSnapsToTenths_data() {
        QTest::addColumn<double>("asked");
        QTest::addColumn<QString>("stored");
        QTest::newRow("1.04") << 1.04 << "1.0";
        // Tenths alone would give 0.6; the lower limit makes it 0.7.
        QTest::newRow("0.64") << 0.64 << "0.7";
        // 1.25 is exact in binary, so this is a true tie: 12.5 tenths go up to 13. Rounding ties
        // to even would give 1.2.
        QTest::newRow("1.25 half away from zero") << 1.25 << "1.3";
        // Whichever way the tenths round, the upper limit holds the result at 2.0.
        QTest::newRow("2.05") << 2.05 << "2.0";
        QTest::newRow("0.75") << 0.75 << "0.8";
    }
    void zoomSnapsToTenths() {
        QFETCH(double, asked);
        QFETCH(QString, stored);
        QCOMPARE(zoomText(snapZoom(asked)), stored);
    }

    void streamQualitiesInOrder() {
        QStringList keys;
        for (StreamQuality q : StreamQuality::values()) keys << q.key();
        QCOMPARE(keys, QStringList({"720p30", "720p60", "1080p30", "1080p60", "source"}));
    }

    void automaticDeviceIdFollowsTheSetting() {
        // A null desktop state is a valid argument and gives "default" for microphones and cameras
        // alike.
        QCOMPARE(automaticDeviceId(nullptr, QStringLiteral("audioinput")),
                 QStringLiteral("default"));
        QCOMPARE(automaticDeviceId(nullptr, QStringLiteral("videoinput")),
                 QStringLiteral("default"));
    }
};

ZENDREL_TEST_GUILESS_MAIN(TestDesktopSettings)

}  // namespace test_desktop_settings

#include "test_desktop_settings.moc"
