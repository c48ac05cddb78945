#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace zendrel::test {

// JSON written with single quotes, to keep the fixtures readable.
inline QJsonObject obj(QString text) {
    text.replace(u'\'', u'"');
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) qFatal("bad fixture: %s", qPrintable(text));
    return doc.object();
}

}  // namespace zendrel::test
