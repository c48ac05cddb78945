// The frames the call browser program sends the program on their channel.

#include "fuzz_input.h"

#include "media/call_browser.h"

#include <cstdlib>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(call_channel) {
    QByteArray buffer = fuzz::bytesOf(data, size);
    qsizetype taken = 0;
    const bool ok = call_channel::TakeFrames(
        buffer, call_channel::kLongestBrowserFrame, [&](call_channel::Kind, const QString& text) {
            // Nothing longer than a frame may hold.
            if (text.size() > qsizetype(call_channel::kLongestPageText)) std::abort();
            ++taken;
        });
    // What stays is less than a whole frame, or a frame refused.
    if (ok && buffer.size() >= 4) {
        quint32 length = 0;
        for (int i = 0; i < 4; ++i) length |= quint32(uchar(buffer[i])) << (8 * i);
        if (qsizetype(length) <= buffer.size() - 4) std::abort();
    }
    return 0;
}
