// The pointer's picture as an X server sends it: the fixed part of the reply,
// its sides among them, and the pixels it carries.

#include "fuzz_input.h"

#include "media/screen_capture.h"

#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(cursor_image) {
    constexpr size_t fixed = sizeof(xcb_xfixes_get_cursor_image_reply_t);
    if (size < fixed) return 0;
    // As xcb hands it over: its length (in 4-byte words past the fixed part)
    // is what it read, whatever the sides say.
    const size_t words = (size - fixed) / 4;
    std::vector<uint32_t> memory(fixed / 4 + words);
    std::memcpy(memory.data(), data, fixed + words * 4);
    auto* reply = reinterpret_cast<xcb_xfixes_get_cursor_image_reply_t*>(memory.data());
    reply->length = uint32_t(words);
    const std::optional<CursorPicture> picture = ReadCursorImage(*reply);
    if (picture) {
        const size_t pixels = size_t(picture->width) * size_t(picture->height);
        if (picture->argb.size() != pixels || pixels > words) std::abort();
        if (pixels && std::memcmp(picture->argb.data(), memory.data() + fixed / 4, pixels * 4))
            std::abort();
    }
    return 0;
}
