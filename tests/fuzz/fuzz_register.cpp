// The register answer, read from its bytes by the fast reader (and through
// Qt's reader wherever the fast one hands over), with one warm parser as the
// chat client keeps.

#include "fuzz_input.h"

#include "api/simd_json.h"
#include "api/zulip.h"
#include "api/zulip_snapshot.h"

using namespace zendrel;

ZENDREL_FUZZ_TARGET(register) {
    static JsonParser parser;
    HttpResponse response;
    response.status = 200;
    response.body = fuzz::bytesOf(data, size);
    try {
        snapshotFromAnswer(response, parser);
    } catch (const Failure&) {
    }
    return 0;
}
