#pragma once

// The answer rule of every chat-server request, over either JSON view, and
// the fast way of reading a large answer with Qt's reader as the fallback.

#include "api/http.h"
#include "api/simd_json.h"
#include "api/zulip.h"

namespace zendrel {

// A body with its announced length is read in place by the fast parser.
static_assert(kBodySlack >= qsizetype(simdjson::SIMDJSON_PADDING));
// The parser takes every answer a request takes.
static_assert(kRegisterAnswerBytes <= qint64(JsonParser::kLargestDocument) &&
              kEventsAnswerBytes <= qint64(JsonParser::kLargestDocument) &&
              kServiceAnswerBytes <= qint64(JsonParser::kLargestDocument));

// Throws the server's refusal; a successful answer passes.
template <class J>
void checkAnswer(const J& body, int status) {
    const J result = body.at("result");
    const bool refused = result.isString() && result.string() == QLatin1StringView("error");
    if (status <= 399 && !refused) return;
    const J msg = body.at("msg");
    const J code = body.at("code");
    throw ZulipException(msg.isNone() ? QStringLiteral("HTTP %1").arg(status) : jv::textForm(msg),
                         status,
                         code.isString() ? std::optional<QString>(code.string()) : std::nullopt);
}

// read(root view) over the answer's bytes: the fast parser first; Qt's parser
// when the fast one refuses the bytes or meets what only Qt settles, so an
// answer reads, or fails, as Qt's reader has it.
template <class F>
auto readAnswer(const HttpResponse& response, JsonParser& parser, F&& read) {
    // A refusal's details (a rate limit's wait among them) are read by Qt's
    // reader, which has the whole answer at hand.
    const std::optional<SimdJsonView> parsed =
        response.status <= 399 ? parser.parse(response.body) : std::nullopt;
    if (parsed) {
        const SimdJsonView root = *parsed;
        if (root.isObject()) {
            try {
                checkAnswer(root, response.status);
                return read(root);
            } catch (const ReadWithQt&) {
            }
        }
    }
    const QtJsonView root(ZulipClient::_decode(response));
    return read(root);
}

}  // namespace zendrel
