// A page of messages, read from its bytes, with one warm parser.

#include "fuzz_input.h"

#include "api/simd_json.h"
#include "api/zulip.h"

using namespace zendrel;

ZENDREL_FUZZ_TARGET(messages) {
    static JsonParser parser;
    HttpResponse response;
    response.status = 200;
    response.body = fuzz::bytesOf(data, size);
    try {
        messagesFromAnswer(response, parser);
    } catch (const Failure&) {
    }
    return 0;
}
