#pragma once

// The notes of each release: what the settings' about block lists and the
// home screen's "What's new" dialog shows once after an update.

#include <QList>
#include <QString>
#include <QStringList>

namespace zendrel {

struct ReleaseNotes {
    QString version;
    QStringList notes;
};

// Newest version first.
const QList<ReleaseNotes>& releaseNotes();
// The notes of one version; empty for a version not in the table.
QStringList notesOf(const QString& version);

}  // namespace zendrel
