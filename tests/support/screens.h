#pragma once

#include <QDir>
#include <QString>

namespace zendrel::test {

// Where the screenshot tour's PNGs go: <build>/screens, made when missing.
// testOut is the tests' output folder (<build>/tests).
inline QString screensDir(const QString& testOut) {
    const QString dir = QDir::cleanPath(testOut + QStringLiteral("/../screens"));
    QDir().mkpath(dir);
    return dir;
}

// The tour's file for a screen and state: <build>/screens/<name>.png.
inline QString screenFile(const QString& testOut, const QString& name) {
    return QDir(screensDir(testOut)).absoluteFilePath(name + QStringLiteral(".png"));
}

}  // namespace zendrel::test
