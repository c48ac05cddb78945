// The update feed as the website answers it, then the download it names.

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
    return 0;
}
