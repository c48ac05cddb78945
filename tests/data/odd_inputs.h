#pragma once

// The table test the answer models share: an odd input reads as the defaults
// the screens show, and each field read so is named in one logged warning.

#include "data/app_log.h"
#include "support/json_fixture.h"

#include <QJsonObject>
#include <QStringList>
#include <QTest>

#include <functional>

namespace zendrel::test {

using Check = std::function<void(const QJsonObject&)>;

// Reads json with check, then holds the log to warning of exactly the fields in
// warned (none: a silent log), in one line at most.
inline void checkOddInput(const QString& json, const Check& check, const QStringList& warned) {
    AppLog::instance().clear();
    check(obj(json));
    if (QTest::currentTestFailed()) return;
    const QString log = AppLog::instance().text();
    if (warned.isEmpty()) QCOMPARE(log, QString());
    for (const QString& field : std::as_const(warned))
        QVERIFY2(log.contains(field), qPrintable(log));
    // One line per answer read.
    QVERIFY(AppLog::instance().size() <= 1);
}

}  // namespace zendrel::test
