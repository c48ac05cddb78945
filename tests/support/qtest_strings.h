#pragma once

// How QCOMPARE prints values the tests of several files compare. Explicit
// specialisations, so they live once, here, for every test.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <optional>

namespace QTest {

template <>
inline char* toString(const std::optional<QString>& text) {
    return qstrdup(text ? ('"' + text->toUtf8() + '"').constData() : "none");
}

template <>
inline char* toString(const std::optional<QList<qint64>>& ids) {
    if (!ids) return qstrdup("none");
    QStringList parts;
    for (qint64 id : *ids) parts << QString::number(id);
    return qstrdup(('{' + parts.join(',') + '}').toUtf8().constData());
}

}  // namespace QTest
