// The update feed as the website answers it, then the download it names; and
// the same bytes as the range a resumed download's answer says it brings.

#include "fuzz_input.h"

#include "data/errors.h"
#include "desktop/updater.h"

#include <cstdlib>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(update_feed) {
    try {
        const UpdateFeed feed = readUpdateFeed(fuzz::bytesOf(data, size), 28);
        const UpdateDownload download =
            readUpdateDownload(feed.manifest, QStringLiteral("zendrel.net"));
        // Only https on the site itself or below it is ever fetched.
        if (download.url.scheme() != QLatin1String("https") || download.sha256.size() != 64)
            std::abort();
    } catch (const Failure&) {
    }
    // A range is taken only whole and in order, within its total.
    if (const auto range = readContentRange(fuzz::bytesOf(data, size))) {
        if (range->first < 0 || range->last < range->first ||
            (range->total >= 0 && range->total <= range->last))
            std::abort();
    }
    return 0;
}
