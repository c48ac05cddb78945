#pragma once

// Small readers and texts shared by the account client's source files.

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace zendrel::account {

inline QByteArray jsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Only exactly true (or false) counts.
inline bool isTrue(const QJsonValue& v) {
    return v.isBool() && v.toBool();
}
inline bool isFalse(const QJsonValue& v) {
    return v.isBool() && !v.toBool();
}

inline QString httpStatus(int status) {
    return QStringLiteral("HTTP %1").arg(status);
}
inline QString answeredStatus(int status) {
    return QStringLiteral("The Zendrel answered HTTP %1").arg(status);
}

}  // namespace zendrel::account
