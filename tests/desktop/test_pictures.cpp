/*
 * Checks the drawn overlay and badge pictures, and the reading of device-independent bitmaps into
 * images and PNG. A drawn picture goes from raw bytes to a QImage, is saved by keepForTour, then
 * compared by differs with the picture that reference loads; single pixels are also checked in the
 * raw bytes. For bitmaps, dibHeader and hand-written pixel bytes are joined and handed to readDib
 * and pngFromDib. initTestCase has to load the fonts before anything is drawn, since names and
 * counts are text.
 */
#include "desktop/dib_reader.h"
#include "desktop/pictures.h"
#include "support/screens.h"
#include "support/test_main.h"
#include "ui/kit/theme.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QtEndian>

#include <cstdlib>

namespace test_pictures {

using namespace zendrel;

namespace {

// A bitmap information header (40 bytes) with the fields the reader looks at.
QByteArray dibHeader(quint32 headerSize, qint32 width, qint32 height, quint16 bits,
                     qint32 compression) {
    // The header takes 40 bytes whatever headerSize claims, which lets a row state a size its data
    // does not have. The fields are little-endian at fixed offsets: size at 0, width at 4, height
    // at 8, planes at 12, bits at 14, compression at 16. The rest stays zero.
    QByteArray h(40, '\0');
    qToLittleEndian<quint32>(headerSize, h.data());
    qToLittleEndian<qint32>(width, h.data() + 4);
    qToLittleEndian<qint32>(height, h.data() + 8);
    qToLittleEndian<quint16>(1, h.data() + 12);
    qToLittleEndian<quint16>(bits, h.data() + 14);
    qToLittleEndian<qint32>(compression, h.data() + 16);
    return h;
}

// A reference picture of the fixtures, or the one this run drew when
// ZENDREL_WRITE_FIXTURES is set (then written there for review).
QImage reference(const QString& name, const QImage& drawn) {
    const QString path = QStringLiteral(ZENDREL_TEST_FIXTURES "/") + name + QStringLiteral(".png");
    // With the variable set, the picture is loaded again right after it is written, so the run
    // compares each drawing with its own saved copy and says nothing about the earlier references.
    if (qEnvironmentVariableIsSet("ZENDREL_WRITE_FIXTURES")) drawn.save(path);
    // A missing file gives a null image, which differs reports as a mismatch.
    return QImage(path);
}

// Antialiased edges and text vary by a few levels between font rasterisers,
// so channels may differ by up to 24 and at most 2% of pixels by more.
// Anything misplaced (a ring, a dot, a name in another colour) differs on far more.
QString differs(const QImage& want, const QImage& got) {
    if (want.isNull()) return QStringLiteral("no reference picture");
    if (want.size() != got.size()) return QStringLiteral("sizes differ");
    // Both sides need the same byte order and straight alpha before channels are compared: overlay
    // pictures arrive premultiplied, badges do not.
    const QImage a = want.convertToFormat(QImage::Format_RGBA8888);
    const QImage b = got.convertToFormat(QImage::Format_RGBA8888);
    int far = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; i += 4) {
            int d = 0;
            // The worst of the four channels decides, so a pixel counts once at most: a difference
            // of 24 passes, 25 counts.
            for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(pa[i + c] - pb[i + c]));
            if (d > 24) ++far;
        }
    }
    // One fiftieth is 2%, rounded down: a 32 x 32 badge has 1024 pixels, so 20 may differ.
    const int allowed = a.width() * a.height() / 50;
    if (far > allowed) return QStringLiteral("%1 pixels differ (at most %2)").arg(far).arg(allowed);
    return {};
}

// A QImage built on outside memory only refers to it; the copy lets the result outlive the
// picture's bytes. Rows are packed, width x 4 bytes each.
QImage overlayImage(const HostPicture& p) {
    return QImage(reinterpret_cast<const uchar*>(p.rgba.constData()), p.width, p.height,
                  p.width * 4, QImage::Format_RGBA8888_Premultiplied)
        .copy();
}

// Reads exactly 32 x 32 x 4 bytes without looking at the length, so badge checks the size before
// calling it. The format is straight alpha, unlike the overlay's.
QImage badgeImage(const QByteArray& rgba) {
    return QImage(reinterpret_cast<const uchar*>(rgba.constData()), 32, 32, 32 * 4,
                  QImage::Format_RGBA8888)
        .copy();
}

QImage checkerAvatar() {
    QImage a(40, 20, QImage::Format_ARGB32);
    a.fill(QColor(200, 120, 40));
    QPainter p(&a);
    p.fillRect(0, 0, 20, 20, QColor(40, 80, 220));
    return a;
}

void keepForTour(const QString& name, const QImage& image) {
    image.save(test::screenFile(QStringLiteral(ZENDREL_TEST_OUT), name));
}

}  // namespace

class TestPictures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the other tests and skips them if it fails.
    void initTestCase() { QVERIFY(loadFonts(QStringLiteral(ZENDREL_TEST_ASSETS)) > 0); }

    void overlaySizes_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QSize>("size");
        QTest::newRow("0") << 0 << QSize(220, 16);
        QTest::newRow("1") << 1 << QSize(220, 42);
        // Height is 16 + 26 per row: 15 rows give 406. Sixteen would give 432, but the height
        // stops at 420.
        QTest::newRow("15") << 15 << QSize(220, 406);
        QTest::newRow("16") << 16 << QSize(220, 420);
        QTest::newRow("40") << 40 << QSize(220, 420);
    }
    void overlaySizes() {
        QFETCH(int, rows);
        QFETCH(QSize, size);
        QCOMPARE(overlaySize(rows), size);
    }

    void overlayPixelSizeFollowsTheScale_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("1") << 1.0 << QSize(220, 42);
        QTest::newRow("1.5") << 1.5 << QSize(330, 63);
        // 42 x 1.25 is 52.5, which becomes 53 whole pixels.
        QTest::newRow("1.25") << 1.25 << QSize(275, 53);
    }
    void overlayPixelSizeFollowsTheScale() {
        QFETCH(double, scale);
        QFETCH(QSize, pixels);
        const HostPicture p =
            drawOverlay({OverlayPeer{QStringLiteral("Ana"), {}, false, false}}, scale);
        QCOMPARE(QSize(p.width, p.height), pixels);
        QCOMPARE(p.rgba.size(), qsizetype(pixels.width()) * pixels.height() * 4);
    }

    void overlayMatchesItsReference() {
        const QList<OverlayPeer> peers{
            {QStringLiteral("Ana Speaking"), {}, true, false},
            {QStringLiteral("bob muted"), {}, false, true},
            {QStringLiteral("Cleo with a picture"), checkerAvatar(), false, false},
            {QStringLiteral("   "), {}, false, false},
            {QString(), {}, false, false},
            {QStringLiteral("A name far too long to fit in the overlay's row at all"),
             {},
             false,
             false},
        };
        const HostPicture p = drawOverlay(peers, 1.0);
        const QImage got = overlayImage(p);
        // Saved before the comparison, so the picture is there to look at when the comparison
        // fails.
        keepForTour(QStringLiteral("overlay_six_rows"), got);
        const QString diff = differs(reference(QStringLiteral("overlay"), got), got);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        // Premultiplied bytes in R, G, B, A order: the speaking ring's accent
        // green between the avatar and the ring's edge (12 right of the avatar's
        // centre at 19, 20), and nothing drawn at the far right corner.
        const auto at = [&](int x, int y) {
            const uchar* px =
                reinterpret_cast<const uchar*>(p.rgba.constData()) + (y * p.width + x) * 4;
            return QList<int>{px[0], px[1], px[2], px[3]};
        };
        const QList<int> ring = at(31, 20);
        const QList<int> accent{0x3D, 0xFF, 0xA0, 0xFF};
        // Eight levels of slack for blending at the ring; the colour is opaque, so premultiplying
        // leaves it unchanged.
        for (int c = 0; c < 4; ++c)
            QVERIFY2(std::abs(ring[c] - accent[c]) <= 8, qPrintable(QString::number(ring[c])));
        QCOMPARE(at(p.width - 1, 0)[3], 0);
    }

    void overlayDrawsAtMostFifteenRows() {
        QList<OverlayPeer> peers;
        for (int i = 0; i < 16; ++i) peers.append({QStringLiteral("P%1").arg(i), {}, false, true});
        const HostPicture p = drawOverlay(peers, 1.0);
        QCOMPARE(p.height, 420);
        const QImage image = overlayImage(p);
        // Row 15 would have its ring centre at 8 + 26 * 15 + 12 = 410.
        QCOMPARE(qAlpha(image.pixel(19 + 12, 410)), 0);
        // Row 14 is the last one drawn: its centre is at 8 + 26 * 14 + 12 = 384.
        QVERIFY(qAlpha(image.pixel(19 + 12, 384)) > 0);
    }

    // An empty fixture name stands for no badge at all. A count above 0 wins over the flag, as 42
    // shows, and 100 and 150 share one picture.
    void badge_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<QString>("fixture");
        QTest::newRow("0 without flag: none") << qint64(0) << false << QString();
        QTest::newRow("-3 without flag: none") << qint64(-3) << false << QString();
        QTest::newRow("0 with flag: dot") << qint64(0) << true << "badge_dot";
        QTest::newRow("9: size 17") << qint64(9) << false << "badge_9";
        QTest::newRow("42") << qint64(42) << true << "badge_42";
        QTest::newRow("100: 99+ at 13") << qint64(100) << true << "badge_99plus";
        QTest::newRow("150: 99+") << qint64(150) << false << "badge_99plus";
    }
    void badge() {
        QFETCH(qint64, count);
        QFETCH(bool, flag);
        QFETCH(QString, fixture);
        const std::optional<QByteArray> rgba = drawBadge(count, flag);
        if (fixture.isEmpty()) {
            QVERIFY(!rgba);
            return;
        }
        QVERIFY(rgba);
        QCOMPARE(rgba->size(), 4096);
        const QImage got = badgeImage(*rgba);
        // The row's name up to the colon becomes the file name, with spaces as underscores: "100:
        // 99+ at 13" is saved as badge_100.
        keepForTour(QStringLiteral("badge_") + QString::fromLatin1(QTest::currentDataTag())
                                                   .section(u':', 0, 0)
                                                   .replace(u' ', u'_'),
                    got);
        const QString diff = differs(reference(fixture, got), got);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void badgeIsStraightRgba() {
        const QByteArray rgba = *drawBadge(0, true);
        // The dot's centre at (24, 24) is the opaque red E85A5A; the top left is empty.
        const uchar* centre = reinterpret_cast<const uchar*>(rgba.constData()) + (24 * 32 + 24) * 4;
        QCOMPARE(QList<int>({centre[0], centre[1], centre[2], centre[3]}),
                 QList<int>({0xE8, 0x5A, 0x5A, 0xFF}));
        QCOMPARE(int(rgba[3]), 0);
        // Just outside the fill, the outline's outer half alone: 0xE6020805.
        const QByteArray big = *drawBadge(5, false);
        const uchar* edge = reinterpret_cast<const uchar*>(big.constData()) + (1 * 32 + 16) * 4;
        QVERIFY2(std::abs(edge[3] - 0xE6) <= 12, qPrintable(QString::number(edge[3])));
        QVERIFY(std::abs(edge[0] - 2) <= 1 && std::abs(edge[1] - 8) <= 1 &&
                std::abs(edge[2] - 5) <= 1);
    }

    void dibReader_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("readable");
        // Three pixels take 9 bytes, filled up to 12 because bitmap rows end on a multiple of 4.
        const QByteArray px24(12 * 2, '\x10');  // 3 x 2 at 24 bits: rows of 12 bytes
        QTest::newRow("fewer than 40 bytes") << QByteArray(39, '\0') << false;
        QTest::newRow("24-bit 3x2") << dibHeader(40, 3, 2, 24, 0) + px24 << true;
        QTest::newRow("one byte short") << dibHeader(40, 3, 2, 24, 0) + px24.chopped(1) << false;
        // Rows of 8 bytes would fit in these 24, so it is the depth that is refused, not the
        // length.
        QTest::newRow("16 bits") << dibHeader(40, 3, 2, 16, 0) + px24 << false;
        QTest::newRow("RLE8") << dibHeader(40, 3, 2, 24, 1) + px24 << false;
        QTest::newRow("width 0") << dibHeader(40, 0, 2, 24, 0) + px24 << false;
        QTest::newRow("height 0") << dibHeader(40, 3, 0, 24, 0) + px24 << false;
        // Only the width: a negative height is valid and means top-down rows, as
        // dibRowsAndChannels shows.
        QTest::newRow("negative width") << dibHeader(40, -3, 2, 24, 0) + px24 << false;
        // Hostile headers: sizes and offsets that would read outside the data.
        QTest::newRow("header size below 40") << dibHeader(12, 3, 2, 24, 0) + px24 << false;
        QTest::newRow("header size 0") << dibHeader(0, 3, 2, 24, 0) + px24 << false;
        QTest::newRow("header size beyond the data")
            << dibHeader(4000, 3, 2, 24, 0) + px24 << false;
        QTest::newRow("header size 0xFFFFFFFF")
            << dibHeader(0xFFFFFFFFu, 3, 2, 24, 0) + px24 << false;
        // A row would take 2147483647 x 4 = 8589934588 bytes, which wraps to -4 in a signed 32-bit
        // number and would pass a plain length check.
        QTest::newRow("huge width overflows 32 bits")
            << dibHeader(40, 0x7FFFFFFF, 1, 32, 0) + QByteArray(64, '\0') << false;
        QTest::newRow("huge height")
            << dibHeader(40, 1, 0x7FFFFFFF, 32, 0) + QByteArray(64, '\0') << false;
        // This height's positive counterpart, 2147483648, does not fit in a signed 32-bit number.
        QTest::newRow("height INT_MIN")
            << dibHeader(40, 1, qint32(0x80000000), 32, 0) + QByteArray(64, '\0') << false;
        // Compression 3 puts three 4-byte masks before the pixels; that leaves 12 of the 24 bytes
        // the rows need.
        QTest::newRow("bitfields without room for masks")
            << dibHeader(40, 3, 2, 24, 3) + px24 << false;
        QTest::newRow("bitfields with masks")
            << dibHeader(40, 3, 2, 24, 3) + QByteArray(12, '\xFF') + px24 << true;
        // 40 + 84 = 124: pixels start after the stated header size, not after byte 40.
        QTest::newRow("larger header (V5)")
            << dibHeader(124, 3, 2, 24, 0) + QByteArray(84, '\0') + px24 << true;
        // All 80000 pixel bytes are present, so only the width can cause the refusal.
        QTest::newRow("side beyond the cap")
            << dibHeader(40, 20000, 1, 32, 0) + QByteArray(20000 * 4, '\0') << false;
    }
    void dibReader() {
        QFETCH(QByteArray, data);
        QFETCH(bool, readable);
        QCOMPARE(readDib(data).has_value(), readable);
        QCOMPARE(pngFromDib(data).has_value(), readable);
    }

    void dibRowsAndChannels() {
        // 3 x 2, 24 bits, bottom-up: the first output row is the last source row.
        QByteArray px;
        // Pixels are stored blue first, so 0000ff is red; fromHex passes over the spaces.
        px += QByteArray::fromHex(
            "0000ff 00ff00 ff0000 000000");  // source row 0: red green blue, pad
        px += QByteArray::fromHex("010203 040506 070809 000000");  // source row 1
        const std::optional<QImage> up = readDib(dibHeader(40, 3, 2, 24, 0) + px);
        QVERIFY(up);
        QCOMPARE(up->size(), QSize(3, 2));
        // Bytes 01 02 03 are blue, green, red, hence 3, 2, 1, and they come from source row 1.
        QCOMPARE(up->pixel(0, 0), qRgba(3, 2, 1, 255));
        QCOMPARE(up->pixel(0, 1), qRgba(255, 0, 0, 255));
        QCOMPARE(up->pixel(2, 1), qRgba(0, 0, 255, 255));
        // Top-down with a negative height.
        const std::optional<QImage> down = readDib(dibHeader(40, 3, -2, 24, 0) + px);
        QCOMPARE(down->pixel(0, 0), qRgba(255, 0, 0, 255));
    }

    void dibAlpha() {
        // 32 bits, alphas all 0: opaque.
        const QByteArray none = QByteArray::fromHex("10203000 40506000");
        const std::optional<QImage> opaque = readDib(dibHeader(40, 2, 1, 32, 0) + none);
        QCOMPARE(opaque->pixel(0, 0), qRgba(0x30, 0x20, 0x10, 255));
        QCOMPARE(qAlpha(opaque->pixel(1, 0)), 255);
        // Any alpha: kept as it is, also the 0.
        const QByteArray some = QByteArray::fromHex("10203080 40506000");
        const std::optional<QImage> kept = readDib(dibHeader(40, 2, 1, 32, 0) + some);
        QCOMPARE(qAlpha(kept->pixel(0, 0)), 0x80);
        QCOMPARE(qAlpha(kept->pixel(1, 0)), 0);
    }

    void pngFromDibDecodes() {
        // Red with alpha 0, then green with alpha 0xff. The height of -1 below makes it a single
        // row.
        const QByteArray px = QByteArray::fromHex("0000ff00 00ff00ff");
        const std::optional<QByteArray> png = pngFromDib(dibHeader(40, 2, -1, 32, 0) + px);
        QVERIFY(png);
        QVERIFY(png->startsWith("\x89PNG"));
        const QImage back = QImage::fromData(*png, "PNG");
        QCOMPARE(back.size(), QSize(2, 1));
        // The second pixel's alpha is 0xff; the first's 0 is kept.
        QCOMPARE(back.pixel(1, 0), qRgba(0, 255, 0, 255));
        QCOMPARE(qAlpha(back.pixel(0, 0)), 0);
    }
};

ZENDREL_TEST_MAIN(TestPictures)

}  // namespace test_pictures

#include "test_pictures.moc"
