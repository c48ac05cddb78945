#pragma once

// Files the member sends by pasting or dropping them: named contents read
// from the clipboard or from disk, with a count and a size limit.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;

namespace zendrel {

// At most this many paths of a list are looked at.
constexpr int maxFilesToSend = 10;
// Larger files are not sent (100 MiB).
constexpr qint64 maxFileBytes = 104857600;

// A file to send: its name, and either its bytes (a pasted picture) or its
// path on disk, which is read only as the upload goes out.
struct FileToSend {
    QString name;
    QByteArray bytes;
    QString path;

    // The contents, open for reading. A file on disk is checked again here, as
    // it may have gone, changed or grown since it was chosen; a failure says
    // which file and why.
    std::unique_ptr<QIODevice> open() const;
};

// The last segment of a path split at every "\" and "/".
QString fileNameOf(const QString& path);
// "pasted-2026-12-13T15-04-42.png" for that local time.
QString pastedPictureName(const QDateTime& local);

// The files at the first maxFilesToSend paths, in order: a path with nothing
// at it, or a folder, is skipped; a file over maxFileBytes is skipped after telling
// tooBig "<name> is too big to send."; a file that cannot be opened for
// reading throws a Failure naming it. Nothing is read yet.
QList<FileToSend> filesAt(const QStringList& paths,
                          const std::function<void(const QString&)>& tooBig);

}  // namespace zendrel
