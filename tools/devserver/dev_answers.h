#pragma once

// The account service's answer shapes, shared by the local network's service areas.

#include "support/http_double.h"

#include <QJsonObject>

namespace zendrel::dev {

inline test::HttpAnswer accountOk(QJsonObject fields = {}) {
    fields.insert(QStringLiteral("ok"), true);
    return test::HttpAnswer::json(fields);
}

inline test::HttpAnswer accountError(const QString& error, int status) {
    return test::HttpAnswer::json(QJsonObject{{"ok", false}, {"error", error}}, status);
}

}  // namespace zendrel::dev
