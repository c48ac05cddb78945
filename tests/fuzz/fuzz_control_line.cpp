// The call page's "#" lines to the host.

#include "fuzz_input.h"

#include "media/call_media.h"

#include <string_view>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(control_line) {
    ParseControlLine(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
