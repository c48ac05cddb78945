// A page of messages, read from its bytes, with one warm parser; each message
// then as its tile labels it.

#include "fuzz_input.h"

#include "api/simd_json.h"
#include "api/zulip.h"
#include "ui/chat/chat_view.h"

#include <QList>

using namespace zendrel;

ZENDREL_FUZZ_TARGET(messages) {
    static JsonParser parser;
    HttpResponse response;
    response.status = 200;
    response.body = fuzz::bytesOf(data, size);
    QList<Message> page;
    try {
        page = messagesFromAnswer(response, parser);
    } catch (const Failure&) {
    }
    // A fixed now: 2026-06-10 12:00 UTC.
    const qint64 nowMs = 1'781'092'800'000;
    for (qsizetype i = 0; i < page.size(); ++i) {
        timeLabel(page[i].timestamp, nowMs);
        continuesFrom(page[i], i > 0 ? &page[i - 1] : nullptr);
    }
    return 0;
}
