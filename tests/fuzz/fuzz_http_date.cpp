// The "Date" header of an answer.

#include "fuzz_input.h"

#include "data/server_clock.h"

#include <QString>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(http_date) {
    parseHttpDate(QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
