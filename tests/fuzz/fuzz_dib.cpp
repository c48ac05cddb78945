// A bitmap from the clipboard, as another program put it there.

#include "fuzz_input.h"

#include "desktop/dib_reader.h"

#include <cstdlib>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(dib) {
    const auto image = readDib(fuzz::bytesOf(data, size));
    if (image && (image->width() > dibMaxSide || image->height() > dibMaxSide)) std::abort();
    return 0;
}
