#pragma once

#include "data/app_log.h"

#include <QString>
#include <QStringList>

namespace zendrel::test {

// The texts of the in-memory log's lines that carry the tag, oldest first.
inline QStringList logLines(const QString& tag) {
    QStringList out;
    const QString mark = QStringLiteral("[") + tag + QStringLiteral("] ");
    for (const QString& line : AppLog::instance().text().split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(mark);
        if (at >= 0) out << line.mid(at + mark.size());
    }
    return out;
}

}  // namespace zendrel::test
