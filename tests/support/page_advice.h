#pragma once

// What the kernel says of this process's memory: which ranges carry the
// advice to use large pages, and how much is in memory.

#include <QFile>
#include <QList>
#include <QPair>

#include <cstdint>

#include <unistd.h>

namespace zendrel::test {

// The ranges [start, end) that carry the advice to use large pages.
inline QList<QPair<uintptr_t, uintptr_t>> largePageRanges() {
    QList<QPair<uintptr_t, uintptr_t>> ranges;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return ranges;
    uintptr_t start = 0;
    uintptr_t end = 0;
    // The system makes the file as it is read: its size says nothing.
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("VmFlags:")) {
            if (line.simplified().split(' ').contains("hg")) ranges.append({start, end});
            continue;
        }
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash <= 0 || space <= dash) continue;
        bool okStart = false;
        bool okEnd = false;
        const uintptr_t s = line.left(dash).toULongLong(&okStart, 16);
        const uintptr_t e = line.mid(dash + 1, space - dash - 1).toULongLong(&okEnd, 16);
        if (okStart && okEnd) {
            start = s;
            end = e;
        }
    }
    return ranges;
}

inline uintptr_t largePageBytes() {
    uintptr_t bytes = 0;
    for (const auto& [start, end] : largePageRanges()) bytes += end - start;
    return bytes;
}

// Whether any byte of [at, at + size) carries the advice to use large pages.
inline bool advisedLarge(const void* at, size_t size) {
    const uintptr_t from = uintptr_t(at);
    for (const auto& [start, end] : largePageRanges()) {
        if (start < from + size && from < end) return true;
    }
    return false;
}

// The bytes of this process in memory.
inline qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2) return 0;
    return fields[1].toLongLong() * qint64(sysconf(_SC_PAGESIZE));
}

}  // namespace zendrel::test
