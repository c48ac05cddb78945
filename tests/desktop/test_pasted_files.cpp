// Files from the clipboard and from drops: which paths are read, the size
// limit at its exact boundary, and what a paste gives for each kind of
// clipboard content, including a bitmap from another program.
#include "desktop/pasted_files.h"

#include "desktop_world.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace test_pasted_files {

using namespace zendrel;
using namespace zendrel::test;

namespace {

// Gives an empty path when the file can't be opened. The QFile closes as it goes out of scope, so
// the bytes are on disk by the time the caller has the path.
QString makeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return path;
}

// A file of that length with no data written: the size costs no disk.
QString makeSparse(const QTemporaryDir& dir, const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile f(path);
    // Either step failing gives an empty path.
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) return {};
    return path;
}

// Builds a 40-byte bitmap header and always the 16 pixel bytes a 2 x 2 picture at 32 bits needs,
// whatever the arguments claim. The paste rows use this to state sizes the data does not back.
QByteArray dib(quint32 headerSize, qint32 width, qint32 height) {
    QByteArray h(40, '\0');
    qToLittleEndian<quint32>(headerSize, h.data());
    qToLittleEndian<qint32>(width, h.data() + 4);
    qToLittleEndian<qint32>(height, h.data() + 8);
    qToLittleEndian<quint16>(1, h.data() + 12);
    qToLittleEndian<quint16>(32, h.data() + 14);
    return h + QByteArray(qint64(4) * 2 * 2, '\x40');
}

QStringList namesOf(const QList<FileToSend>& files) {
    QStringList out;
    for (const FileToSend& f : files) out << f.name;
    return out;
}

}  // namespace

// The tests reach the code in two ways: filesAt directly, with a callback for notices, or through
// a DeskWorld's desk, whose results are awaited and whose notices come as a signal. The _data
// methods supply the rows for the test of the same name.
class TestPastedFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nameOfPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("unix") << "/home/ada/shot.png"
                              << "shot.png";
        QTest::newRow("windows") << "C:\\Users\\ada\\shot.png"
                                 << "shot.png";
        // Either separator may come last, so the cut is made at the last one of both kinds.
        QTest::newRow("mixed") << "C:\\Users/ada\\notes.txt"
                               << "notes.txt";
        QTest::newRow("bare") << "notes.txt"
                              << "notes.txt";
    }
    void nameOfPath() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(fileNameOf(path), name);
    }

    void firstTenPathsOnly() {
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 1; i <= 12; ++i) {
            paths << makeFile(dir, QStringLiteral("f%1.txt").arg(i), QByteArray::number(i));
        }
        QFile::remove(paths[3]);  // gone since it was copied
        QStringList told;
        const QList<FileToSend> files = filesAt(paths, [&](const QString& t) { told << t; });
        // The missing f4.txt still uses one of the ten places: f11.txt does not move up, and nine
        // files remain.
        QCOMPARE(namesOf(files), (QStringList{"f1.txt", "f2.txt", "f3.txt", "f5.txt", "f6.txt",
                                              "f7.txt", "f8.txt", "f9.txt", "f10.txt"}));
        QVERIFY(told.isEmpty());
        // What an upload reads is the file's own bytes.
        const std::unique_ptr<QIODevice> content = files[3].open();
        // Index 3 is f5.txt, since f4.txt dropped out.
        QCOMPARE(content->readAll(), QByteArray("5"));
    }

    // Folders among the paths are passed over without a word, and a link
    // to a folder too; the files around them are read.
    void foldersAreSkipped() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("photos")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("photos")),
                            dir.filePath(QStringLiteral("link"))));
        const QStringList paths{
            makeFile(dir, QStringLiteral("a.txt"), "a"), dir.filePath(QStringLiteral("photos")),
            dir.filePath(QStringLiteral("link")), makeFile(dir, QStringLiteral("b.txt"), "b")};
        DeskWorld w;
        QStringList told;
        // Connected before the read starts, so that no notice is missed.
        connect(&w.state->notices(), &TextBroadcast::text, this,
                [&](const QString& t) { told << t; });
        const QList<FileToSend> files = await(w.desk->readFiles(paths));
        QCOMPARE(namesOf(files), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(told, QStringList());
    }

    void sizeLimit_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("taken");
        // 100 x 1024 x 1024 bytes; the limit itself is still allowed.
        QTest::newRow("exactly 100 MiB") << qint64(104857600) << true;
        QTest::newRow("one byte more") << qint64(104857601) << false;
    }
    void sizeLimit() {
        QFETCH(qint64, size);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const QString big = makeSparse(dir, QStringLiteral("video.mkv"), size);
        // Without this, a file that could not be made would show up later as a wrong list of
        // names.
        QVERIFY(!big.isEmpty());
        const QString small = makeFile(dir, QStringLiteral("after.txt"), "x");
        DeskWorld w;
        QStringList told;
        connect(&w.state->notices(), &TextBroadcast::text, this,
                [&](const QString& t) { told << t; });
        // The large file comes first, so the small one proves that a refusal does not end the
        // reading.
        const QList<FileToSend> files = await(w.desk->readFiles({big, small}));
        const QStringList expected =
            taken ? QStringList{"video.mkv", "after.txt"} : QStringList{"after.txt"};
        QCOMPARE(namesOf(files), expected);
        QCOMPARE(told, taken ? QStringList() : QStringList{"video.mkv is too big to send."});
    }

    void unreadableFileFails() {
        QTemporaryDir dir;
        const QString locked = makeFile(dir, QStringLiteral("locked.txt"), "secret");
        // No permission flags at all, so the owner loses the right to read as well.
        QFile::setPermissions(locked, QFileDevice::Permissions());
        QFile probe(locked);
        // A user such as root reads the file regardless of its permissions, and the test would
        // then prove nothing.
        if (probe.open(QIODevice::ReadOnly)) QSKIP("running with the right to read any file");
        try {
            filesAt({locked}, {});
            QFAIL("read a file it may not read");
        } catch (const Failure& e) {
            QVERIFY2(e.message().startsWith("Couldn't read locked.txt"), qPrintable(e.message()));
        }
    }

    void fileGoneBeforeUpload() {
        QTemporaryDir dir;
        const QString path = makeFile(dir, QStringLiteral("clip.mp4"), "data");
        const QList<FileToSend> files = filesAt({path}, {});
        // filesAt succeeded while the file was there; open goes back to the disk, so the loss
        // shows only then.
        QCOMPARE(files.size(), 1);
        QFile::remove(path);
        try {
            files[0].open();
            QFAIL("opened a file that is gone");
        } catch (const Failure& e) {
            QCOMPARE(e.message(), QStringLiteral("Couldn't read clip.mp4: the file is gone."));
        }
    }

    void paste_data() {
        // The map is the host's answer to "clipboard": text is a flag, png and dib hold bytes,
        // files holds paths.
        QTest::addColumn<QVariantMap>("clipboard");
        QTest::addColumn<QStringList>("names");
        // Only the signature is real, which is enough because a PNG is passed on unchanged.
        const QByteArray png = QByteArray("\x89PNG fake", 9);
        const QString pasted = QStringLiteral("pasted-2026-12-13T15-04-42.png");
        QTest::newRow("nothing") << QVariantMap{} << QStringList();
        // Text beats a picture, while files beat both, as the last rows show.
        QTest::newRow("text and a picture")
            << QVariantMap{{"text", true}, {"png", png}} << QStringList();
        QTest::newRow("a picture")
            << QVariantMap{{"text", false}, {"png", png}} << QStringList{pasted};
        QTest::newRow("a bitmap") << QVariantMap{{"dib", dib(40, 2, 2)}} << QStringList{pasted};
        // The data is 56 bytes long, far less than the header size claims; the paste gives no file
        // rather than failing.
        QTest::newRow("a bitmap whose header overruns")
            << QVariantMap{{"dib", dib(0xFFFFFFFFu, 2, 2)}} << QStringList();
        QTest::newRow("a bitmap too large to allocate")
            << QVariantMap{{"dib", dib(40, 0x7FFFFFFF, 0x7FFFFFFF)}} << QStringList();
        QTest::newRow("files and a picture")
            << QVariantMap{{"files", QVariantList{"@a.txt", "@b.txt"}}, {"png", png}}
            << QStringList{"a.txt", "b.txt"};
        QTest::newRow("files and text")
            << QVariantMap{{"files", QVariantList{"@a.txt"}}, {"text", true}}
            << QStringList{"a.txt"};
    }
    void paste() {
        QFETCH(QVariantMap, clipboard);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        makeFile(dir, QStringLiteral("a.txt"), "a");
        makeFile(dir, QStringLiteral("b.txt"), "b");
        // An @ marks a name to be turned into a path in this test's folder, known only now; mid(1)
        // drops the mark.
        if (clipboard.contains("files")) {
            QVariantList files;
            for (const QVariant& f : clipboard.value("files").toList())
                files << dir.filePath(f.toString().mid(1));
            clipboard.insert("files", files);
        }
        DeskWorld w;
        // Local time, set before the paste because the file name is made from it; the 345 ms do
        // not appear in the name.
        w.clock.setNowMs(QDateTime(QDate(2026, 12, 13), QTime(15, 4, 42, 345)).toMSecsSinceEpoch());
        w.host.answer(QStringLiteral("clipboard"), clipboard);
        const QList<FileToSend> files = await(w.desk->pastedFiles());
        QCOMPARE(namesOf(files), names);
        for (const FileToSend& f : files) {
            if (!f.name.startsWith("pasted-")) continue;
            const QByteArray bytes = f.open()->readAll();
            QVERIFY(bytes.startsWith("\x89PNG"));
            // A PNG from the clipboard must come through byte for byte; a bitmap only has to come
            // out as some PNG.
            if (clipboard.contains("png")) QCOMPARE(bytes, clipboard.value("png").toByteArray());
        }
    }
};

ZENDREL_TEST_MAIN(TestPastedFiles)

}  // namespace test_pasted_files

#include "test_pasted_files.moc"
