#pragma once

#include <QDateTime>
#include <QString>

#include <deque>
#include <functional>

namespace zendrel {

enum class LogLevel { info, warn };

// The client's only log: the newest lines in memory, sent with bug reports.
// Never add a secret (API key, cookie, password, voice token) to it.
class AppLog {
public:
    static constexpr qsizetype capacity = 400;

    using Now = std::function<QDateTime()>;
    explicit AppLog(Now now = {});

    // The log of the process, made at first use.
    static AppLog& instance();

    void add(LogLevel level, const QString& tag, const QString& message);
    void info(const QString& tag, const QString& message) { add(LogLevel::info, tag, message); }
    void warn(const QString& tag, const QString& message) { add(LogLevel::warn, tag, message); }

    // The last count lines, oldest first, joined by line feeds.
    QString text(qsizetype count = capacity) const;
    void clear() { _lines.clear(); }
    qsizetype size() const { return qsizetype(_lines.size()); }

private:
    Now _now;
    std::deque<QString> _lines;
};

// The log text with every secret it may still carry replaced by "[hidden]":
// the values of API keys, passwords, tokens, secrets, sessions and cookies
// (as name=value, name: value or JSON), authorization headers, and signed
// tokens (JWTs) anywhere, such as in a call URL. Applied to whatever of the
// log leaves the app or is shown.
QString scrubSecrets(const QString& text);

void logInfo(const QString& tag, const QString& message);
void logWarn(const QString& tag, const QString& message);

}  // namespace zendrel
