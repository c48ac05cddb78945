// Call invites in message text. The input is taken as UTF-16 units as they
// came, so broken pairs reach the reader as a JSON answer can bring them.

#include "fuzz_input.h"

#include "voice/call_links.h"

#include <QString>

#include <cstring>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(call_invite) {
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    if (size >= 2) std::memcpy(text.data(), data, size / 2 * 2);  // the input need not be aligned
    parseCallInvite(text);
    parseCallInvite(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
