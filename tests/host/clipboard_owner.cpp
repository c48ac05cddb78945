// Another program that copies something: owns the X clipboard with what its
// argument names, says "ready" once it does, and keeps it until it is ended.
//   files: two paths and no text; text: text only; shot: a PNG and the same
//   picture as a bitmap file; bitmap: a bitmap file only.
#include "clipboard_picture.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString kind = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto* data = new QMimeData;
    if (kind == QLatin1String("files")) {
        data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")),
                       QUrl::fromLocalFile(QStringLiteral("/tmp/shots"))});
    } else if (kind == QLatin1String("text")) {
        data->setText(QStringLiteral("hello"));
    } else if (kind == QLatin1String("shot")) {
        data->setData(QStringLiteral("image/png"), clipboardPicture("PNG"));
        data->setData(QStringLiteral("image/bmp"), clipboardPicture("BMP"));
    } else if (kind == QLatin1String("bitmap")) {
        data->setData(QStringLiteral("image/bmp"), clipboardPicture("BMP"));
    }
    // So the test can tell this owner's offer from the one before.
    data->setData(QStringLiteral("application/x-zendrel-test-") + kind, "1");
    QGuiApplication::clipboard()->setMimeData(data);
    // Ready once the server has made this program the owner.
    auto* check = new QTimer(&app);
    QObject::connect(check, &QTimer::timeout, [check] {
        if (!QGuiApplication::clipboard()->ownsClipboard()) return;
        check->stop();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    check->start(10);
    return QApplication::exec();
}
