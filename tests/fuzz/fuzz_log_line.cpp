// A line from outside (the call page's console, a server's words) on its way
// into a bug report.

#include "fuzz_input.h"

#include "data/app_log.h"

#include <QRegularExpression>

#include <cstdlib>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(log_line) {
    const QString line = QString::fromUtf8(fuzz::bytesOf(data, size));
    const QString scrubbed = scrubSecrets(line);
    // No buffer socket's secret is left in it, whatever follows it (the end
    // of the address, or a sentence's mark: ".", ")", ":", ",").
    static const QRegularExpression secret(
        QStringLiteral(R"(ws://127\.0\.0\.1:[0-9]+/[0-9A-Fa-f]{32,}(?![0-9A-Za-z_]))"));
    if (scrubbed.contains(secret)) std::abort();
    return 0;
}
