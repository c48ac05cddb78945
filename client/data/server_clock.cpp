#include "data/server_clock.h"

#include "data/app_log.h"

#include <QRegularExpression>

#include <array>
#include <cstdlib>

namespace zendrel {

namespace {

qint64 offsetMs = 0;

}  // namespace

std::optional<QDateTime> parseHttpDate(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(
            R"(^\s*\w{3},\s*(\d{1,2})\s+(\w{3})\s+(\d{4})\s+(\d{2}):(\d{2}):(\d{2})\s+GMT\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    static constexpr std::array<const char*, 12> months = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.isEmpty()) return std::nullopt;
    const auto m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QString monthName = m.captured(2).toLower();
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (monthName == QLatin1StringView(months[i])) month = i + 1;
    }
    if (month == 0) return std::nullopt;
    const int day = m.captured(1).toInt();
    const int year = m.captured(3).toInt();
    // Out-of-range fields roll over (day 31 of February is early March).
    const QDate date = QDate(year, month, 1).addDays(day - 1);
    // No such day at all (the year 0000): no instant, rather than one that
    // would set the offset to about minus now.
    if (!date.isValid()) return std::nullopt;
    const qint64 secs =
        m.captured(4).toInt() * 3600LL + m.captured(5).toInt() * 60LL + m.captured(6).toInt();
    const QDateTime instant = QDateTime(date, QTime(0, 0), Qt::UTC).addSecs(secs);
    if (!instant.isValid()) return std::nullopt;
    return instant;
}

void heardServerDate(const Clock& clock, const QString& header) {
    const auto instant = parseHttpDate(header);
    if (!instant) return;
    qint64 diff = instant->toMSecsSinceEpoch() - clock.nowMs();
    if (std::llabs(diff) < 2000) diff = 0;
    if (std::llabs(diff) >= 30000 && std::llabs(diff - offsetMs) >= 5000) {
        const qint64 size = std::llabs(diff) / 1000;
        logWarn(
            QStringLiteral("clock"),
            QStringLiteral("this device's clock is %1 min %2 s %3: the app goes by the server's")
                .arg(size / 60)
                .arg(size % 60)
                .arg(diff <= 0 ? QStringLiteral("fast") : QStringLiteral("slow")));
    }
    offsetMs = diff;
}

qint64 serverNowMs(const Clock& clock) {
    return clock.nowMs() + offsetMs;
}

qint64 serverNowSeconds(const Clock& clock) {
    // Whole part, towards zero.
    return serverNowMs(clock) / 1000;
}

qint64 serverClockOffsetMs() {
    return offsetMs;
}

}  // namespace zendrel
