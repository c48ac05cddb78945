// A link of the account service's (a notice's), opened on the website.

#include "fuzz_input.h"

#include "ui/common/util.h"

#include <QUrl>

#include <cstdlib>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(site_link) {
    const QString site = QStringLiteral("https://zendrel.net");
    const std::optional<QUrl> url = siteUrl(QString::fromUtf8(fuzz::bytesOf(data, size)), site);
    if (!url) return 0;
    // Whatever the link, what is opened is on the website itself.
    const QUrl handed(url->toString(QUrl::FullyEncoded), QUrl::StrictMode);
    if (handed.scheme() != QLatin1String("https") ||
        handed.host() != QLatin1String("zendrel.net") || handed.port(443) != 443 ||
        !handed.userInfo().isEmpty()) {
        std::abort();
    }
    return 0;
}
