#pragma once

// How the end-to-end drivers inside the program speak to their test: one JSON
// object a line on standard output.

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

inline void report(const QJsonObject& object) {
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}
