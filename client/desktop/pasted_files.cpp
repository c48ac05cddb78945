/*
 * Collects the files a paste or a drop wants to send and opens them for the upload. A FileToSend
 * carries either a path or its bytes, and open picks the source by whether the path is empty.
 * Paths go through filesAt, which skips what cannot be sent and throws for what cannot be read,
 * while a pasted picture becomes a named PNG held in memory.
 */
#include "desktop/pasted_files.h"

#include "data/clock.h"
#include "data/errors.h"
#include "desktop/desktop_state.h"
#include "desktop/pictures.h"
#include "state/app_state.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace zendrel {

namespace {

QString tooBigText(const QString& name) {
    return name + QStringLiteral(" is too big to send.");
}

Failure unreadable(const QString& name, const QString& why) {
    return Failure(QStringLiteral("Couldn't read %1: %2").arg(name, why));
}

}  // namespace

QString fileNameOf(const QString& path) {
    // Splits at both kinds of slash; a path without one is returned whole.
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    return path.split(separators).constLast();
}

QString pastedPictureName(const QDateTime& local) {
    QString stamp = local.toString(Qt::ISODate).left(19);
    // A time of 14:05:09 becomes 14-05-09, as some file systems allow no colons in names.
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("pasted-") + stamp + QStringLiteral(".png");
}

std::unique_ptr<QIODevice> FileToSend::open() const {
    if (path.isEmpty()) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }
    // Checked again although filesAt did so, since the file may have changed or gone in between.
    const QFileInfo info(path);
    if (!info.exists()) throw unreadable(name, QStringLiteral("the file is gone."));
    if (!info.isFile()) throw unreadable(name, QStringLiteral("it is not a file."));
    if (info.size() > maxFileBytes) throw Failure(tooBigText(name));
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) throw unreadable(name, file->errorString());
    return file;
}

QList<FileToSend> filesAt(const QStringList& paths,
                          const std::function<void(const QString&)>& tooBig) {
    QList<FileToSend> out;
    // The limit counts paths, so skipped ones use up places too.
    for (const QString& path : paths.mid(0, maxFilesToSend)) {
        const QFileInfo info(path);
        // A folder is no file to send; the files beside it still go.
        if (!info.exists() || info.isDir()) continue;
        const QString name = fileNameOf(path);
        if (!info.isFile()) throw unreadable(name, QStringLiteral("it is not a file."));
        if (info.size() > maxFileBytes) {
            // Too big is told and passed over, while an unreadable file throws and ends the whole
            // list.
            if (tooBig) tooBig(tooBigText(name));
            continue;
        }
        // Opened once to find out now whether it can be read; the upload reads it.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) throw unreadable(name, probe.errorString());
        out.append(FileToSend{name, {}, path});
    }
    return out;
}

QCoro::Task<QList<FileToSend>> DesktopState::readFiles(QStringList paths) {
    AppState& s = state;
    co_return filesAt(paths, [&s](const QString& text) { s.inform(text); });
}

QCoro::Task<QList<FileToSend>> DesktopState::pastedFiles() {
    const QPointer<DesktopState> self(this);
    ClipboardContent content;
    if (shell) content = co_await shell->clipboard();
    // The window's state may be gone after the wait for the clipboard.
    if (!self) co_return {};
    if (!content.files().isEmpty()) {
        const QStringList paths = content.files();
        co_return co_await readFiles(paths);
    }
    if (content.hasText()) co_return {};
    std::optional<QByteArray> png = content.png();
    // A ready PNG is preferred; the bitmap is converted only without one.
    if (!png && content.dib()) png = pngFromDib(*content.dib());
    if (!png) co_return {};
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(state.clock.nowMs());
    co_return QList<FileToSend>{FileToSend{pastedPictureName(now), *png, {}}};
}

}  // namespace zendrel
