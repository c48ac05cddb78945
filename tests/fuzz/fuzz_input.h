#pragma once

// What every fuzz target shares: the input as Qt bytes, and the failures a
// reader may answer cleanly. Anything else (a crash, a sanitizer report, an
// exception of another type) is a finding.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace zendrel::fuzz {

inline QByteArray bytesOf(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The replay program of the test build holds every target, found by name.
using Entry = int (*)(const uint8_t* data, size_t size);
bool addTarget(const char* name, Entry entry);

}  // namespace zendrel::fuzz

// A target's entry: libFuzzer's in a fuzzing build; in the test build, one
// entry of the replay program, so the targets share one program.
#ifdef ZENDREL_FUZZ_REPLAY
#define ZENDREL_FUZZ_TARGET(name)                                  \
    static int fuzzEntry_##name(const uint8_t* data, size_t size); \
    [[maybe_unused]] static const bool fuzzAdded_##name =          \
        zendrel::fuzz::addTarget(#name, fuzzEntry_##name);         \
    static int fuzzEntry_##name(const uint8_t* data, size_t size)
#else
#define ZENDREL_FUZZ_TARGET(name) \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif
