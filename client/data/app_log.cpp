#include "data/app_log.h"

namespace zendrel {

AppLog::AppLog(Now now) : _now(std::move(now)) {
    if (!_now) _now = [] { return QDateTime::currentDateTimeUtc(); };
}

AppLog& AppLog::instance() {
    static AppLog log;
    return log;
}

void AppLog::add(LogLevel level, const QString& tag, const QString& message) {
    const QString time = _now().toUTC().toString(Qt::ISODateWithMs);
    const QLatin1StringView levelText(level == LogLevel::warn ? "warn" : "info");
    _lines.push_back(QStringLiteral("%1 %2 [%3] %4").arg(time, levelText, tag, message));
    while (qsizetype(_lines.size()) > capacity) _lines.pop_front();
}

QString AppLog::text(qsizetype count) const {
    const qsizetype n = std::clamp<qsizetype>(count, 0, size());
    const auto first = _lines.end() - n;
    QString out;
    for (auto it = first; it != _lines.end(); ++it) {
        if (it != first) out += u'\n';
        out += *it;
    }
    return out;
}

void logInfo(const QString& tag, const QString& message) { AppLog::instance().info(tag, message); }
void logWarn(const QString& tag, const QString& message) { AppLog::instance().warn(tag, message); }

}  // namespace zendrel
