// Message HTML as the chat server sends it: read into the render model and
// into plain text.

#include "fuzz_input.h"

#include "ui/chat/message_html.h"

#include <QString>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(message_html) {
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto absolute = [](const QString& path) {
        return QStringLiteral("https://chat.zendrel.test") + path;
    };
    MessageDoc::build(html, absolute);
    plainText(html);
    return 0;
}
