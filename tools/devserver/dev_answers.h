#pragma once

// The account service's answer shapes and the seeded people's numbers, shared
// by the local network's service areas.

#include "support/http_double.h"

#include <QJsonObject>

namespace zendrel::dev {

// The seeded people, as DevNetwork numbers them: Ada (1) and Tomas (4) are
// members, Brisko (2) the owner, Mira (3) a moderator.
constexpr qint64 ada = 1;
constexpr qint64 brisko = 2;
constexpr qint64 mira = 3;
constexpr qint64 tomas = 4;

constexpr qint64 hourMs = 3600000;
constexpr qint64 dayMs = 24 * hourMs;

inline test::HttpAnswer accountOk(QJsonObject fields = {}) {
    fields.insert(QStringLiteral("ok"), true);
    return test::HttpAnswer::json(fields);
}

inline test::HttpAnswer accountError(const QString& error, int status) {
    return test::HttpAnswer::json(QJsonObject{{"ok", false}, {"error", error}}, status);
}

}  // namespace zendrel::dev
