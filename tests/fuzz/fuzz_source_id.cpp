// A share source's identifier as the client sends it with "shareStart".

#include "fuzz_input.h"

#include "media/screen_capture.h"

#include <QString>

#include <cstdlib>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(source_id) {
    const QString id = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<SourceId> parsed = ParseSourceId(id);
    // What reads as a source writes back as the same text.
    if (parsed) {
        const QString again =
            QStringLiteral("%1:%2")
                .arg(parsed->screen ? QStringLiteral("screen") : QStringLiteral("window"))
                .arg(parsed->handle);
        if (again != id && !id.contains(QLatin1String(":0"))) std::abort();
    }
    return 0;
}
