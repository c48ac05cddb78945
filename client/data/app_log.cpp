#include "data/app_log.h"

#include "data/text_util.h"

#include <QRegularExpression>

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

QString scrubSecrets(const QString& text) {
    static const QString hidden = QStringLiteral("[hidden]");
    // Names whose values are secrets; "session" and "cookie" cover session cookies.
    static const QString name = QStringLiteral(
        R"([A-Za-z0-9_.\-]*(?:api[_\-]?key|apikey|password|passwd|secret|token|session|cookie)[A-Za-z0-9_.\-]*)");
    static const QRegularExpression header(
        QStringLiteral(
            R"(\b(authorization|proxy-authorization|set-cookie|cookie)(\s*[:=]\s*)[^\r\n]*)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression quoted(
        QStringLiteral(R"((["']?)()") + name +
            QStringLiteral(R"()\1(\s*[:=]\s*)(["'])(?:\\.|(?!\4).)*\4)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(
        QStringLiteral(R"((?<![A-Za-z0-9_])()") + name +
            QStringLiteral(R"()(\s*[:=]\s*)(?!["'\s]|\[hidden\])[^\s,;&"'}\]]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(
        QStringLiteral(R"(\beyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)"));
    static const QRegularExpression bearer(
        QStringLiteral(R"(\b(Bearer|Basic)\s+[A-Za-z0-9+/=._\-]{8,})"),
        QRegularExpression::CaseInsensitiveOption);
    // user:password@ in a URL.
    static const QRegularExpression userInfo(QStringLiteral(R"(://[^/\s:@]+:[^/\s@]+@)"));
    // Addresses, and in them a path segment of many hexadecimal digits: the
    // call's buffer socket keeps its secret there. The segment ends at
    // anything but a letter or digit: an address in a sentence is followed by
    // its punctuation (".", ")", ":", ","), which the address takes in.
    static const QRegularExpression address(QStringLiteral(R"((?:wss?|https?)://[^\s'"<>]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression hexSegment(
        QStringLiteral(R"((?<=/)[0-9A-Fa-f]{32,}(?![0-9A-Za-z_]))"));
    QString out = replaceLoneSurrogates(text);
    out.replace(userInfo, QStringLiteral("://") + hidden + u'@');
    QString kept;
    qsizetype at = 0;
    for (auto it = address.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        kept += out.mid(at, m.capturedStart() - at);
        kept += m.captured().replace(hexSegment, hidden);
        at = m.capturedEnd();
    }
    if (at > 0) out = kept + out.mid(at);
    out.replace(header, QStringLiteral("\\1\\2") + hidden);
    out.replace(quoted, QStringLiteral("\\1\\2\\1\\3\\4") + hidden + QStringLiteral("\\4"));
    out.replace(plain, QStringLiteral("\\1\\2") + hidden);
    out.replace(jwt, hidden);
    out.replace(bearer, QStringLiteral("\\1 ") + hidden);
    return out;
}

void logInfo(const QString& tag, const QString& message) {
    AppLog::instance().info(tag, message);
}
void logWarn(const QString& tag, const QString& message) {
    AppLog::instance().warn(tag, message);
}

}  // namespace zendrel
