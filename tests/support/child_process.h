#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <optional>

namespace zendrel::test {

// Starts a helper program (a server, a daemon) that announces itself with a
// first line on its standard output, and answers that line without its end;
// none when it does not start or says nothing within guardMs (a guard against
// a hung child, not a timing check).
inline std::optional<QByteArray> startAndReadFirstLine(QProcess& process, const QString& program,
                                                       const QStringList& arguments, int guardMs) {
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(guardMs)) return std::nullopt;
    QByteArray out;
    while (!out.contains('\n')) {
        if (!process.waitForReadyRead(guardMs)) return std::nullopt;
        out += process.readAllStandardOutput();
    }
    return out.left(out.indexOf('\n')).trimmed();
}

}  // namespace zendrel::test
