// The "Date" header of an answer.

#include "fuzz_input.h"

#include "data/server_clock.h"

#include <QString>

using namespace zendrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    parseHttpDate(QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
