// An event batch of the queue, read from its bytes, with one warm parser: the
// last event id may only move forward. A new message is then labelled as its
// tile labels it.

#include "fuzz_input.h"

#include "api/simd_json.h"
#include "api/zulip.h"
#include "api/zulip_events.h"
#include "ui/chat/chat_view.h"

#include <cstdlib>
#include <utility>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(events) {
    static JsonParser parser;
    HttpResponse response;
    response.status = 200;
    response.body = fuzz::bytesOf(data, size);
    qint64 lastEventId = 5;
    ZendrelEvents batch;
    try {
        batch = eventsFromAnswer(response, lastEventId, parser);
    } catch (const Failure&) {
    }
    if (lastEventId < 5) std::abort();
    // A fixed now: 2026-06-10 12:00 UTC.
    const qint64 nowMs = 1'781'092'800'000;
    const Message* older = nullptr;
    for (const ZendrelEvent& event : std::as_const(batch)) {
        const NewMessage* added = event.as<NewMessage>();
        if (!added) continue;
        timeLabel(added->message.timestamp, nowMs);
        continuesFrom(added->message, older);
        older = &added->message;
    }
    return 0;
}
