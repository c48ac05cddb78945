#pragma once

#include <QString>

#include <exception>

namespace zendrel {

// Base of every failure the client throws. Screens turn one into text with
// friendlyError, which tells the kinds apart by type.
class Failure : public std::exception {
public:
    explicit Failure(QString message) : _message(std::move(message)), _what(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    // The failure's text form, as shown when nothing friendlier applies.
    virtual QString text() const { return _message; }
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

// An operation asked of the client in a state where it cannot run.
class StateError : public Failure {
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("Bad state: ") + message(); }
};

// No complete answer in time.
class TimeoutError : public Failure {
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("TimeoutException: ") + message(); }
};

// The transport failed: no connection, unknown host, reset, cancelled.
class NetworkError : public Failure {
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("ClientException: ") + message(); }
};

// Input that does not have the expected form (an answer that is not JSON, say).
class FormatError : public Failure {
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("FormatException: ") + message(); }
};

// A caller passed a value the operation does not take.
class ArgumentError : public Failure {
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("Invalid argument(s): ") + message(); }
};

// The text form of any failure, for log lines.
inline QString failureText(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const Failure& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown failure");
}

}  // namespace zendrel
