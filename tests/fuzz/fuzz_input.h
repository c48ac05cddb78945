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

}  // namespace zendrel::fuzz
