// An event batch of the queue, read from its bytes, with one warm parser: the
// last event id may only move forward.

#include "fuzz_input.h"

#include "api/simd_json.h"
#include "api/zulip.h"
#include "api/zulip_events.h"

#include <cstdlib>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(events) {
    static JsonParser parser;
    HttpResponse response;
    response.status = 200;
    response.body = fuzz::bytesOf(data, size);
    qint64 lastEventId = 5;
    try {
        eventsFromAnswer(response, lastEventId, parser);
    } catch (const Failure&) {
    }
    if (lastEventId < 5) std::abort();
    return 0;
}
