// The live stream's server-sent events: the same bytes fed whole and cut into
// pieces at places the input chooses must give the same events.

#include "fuzz_input.h"

#include "api/event_stream.h"
#include "data/errors.h"

#include <cstdio>
#include <cstdlib>

using namespace zendrel;

namespace {

// Events until the first fault; the fault ends the stream.
std::vector<RealtimeEvent> readAll(const QByteArray& bytes, const std::vector<qsizetype>& cuts,
                                   bool& failed) {
    EventStreamParser parser;
    std::vector<RealtimeEvent> out;
    failed = false;
    qsizetype from = 0;
    try {
        for (qsizetype to : cuts) {
            auto got = parser.feed(QByteArrayView(bytes).sliced(from, to - from));
            out.insert(out.end(), got.begin(), got.end());
            parser.check();
            from = to;
        }
        auto got = parser.feed(QByteArrayView(bytes).sliced(from));
        out.insert(out.end(), got.begin(), got.end());
        parser.check();
        parser.finish();
    } catch (const FormatError&) {
        failed = true;
    }
    return out;
}

}  // namespace

ZENDREL_FUZZ_TARGET(event_stream) {
    if (size < 1) return 0;
    // The first byte chooses the piece size.
    const qsizetype step = 1 + data[0] % 16;
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);
    std::vector<qsizetype> cuts;
    for (qsizetype at = step; at < bytes.size(); at += step) cuts.push_back(at);

    bool wholeFailed = false, piecesFailed = false;
    const auto whole = readAll(bytes, {}, wholeFailed);
    const auto pieces = readAll(bytes, cuts, piecesFailed);
    if (wholeFailed != piecesFailed || whole != pieces) {
        std::fprintf(stderr, "pieces of %d bytes: %zu events (%s) against %zu whole (%s)\n",
                     int(step), pieces.size(), piecesFailed ? "failed" : "ended", whole.size(),
                     wholeFailed ? "failed" : "ended");
        std::abort();
    }
    return 0;
}
