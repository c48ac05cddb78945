#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace zendrel::test {

// How many cases the model-based properties (RapidCheck) run, and how long
// their sequences grow: a fixed number with a fixed seed in the suite, or
// ZENDREL_MODEL_CASES longer cases with a fresh seed (scripts/fuzz sets it).
// RC_PARAMS, when given, is taken as it is, to replay a seed that failed.
// Call before the first property runs.
inline void useModelRuns(int suiteCases = 25, int suiteSize = 12, int suiteSeed = 85) {
    if (qEnvironmentVariableIsSet("RC_PARAMS")) return;
    const QByteArray cases = qgetenv("ZENDREL_MODEL_CASES");
    const QByteArray params =
        cases.isEmpty() ? "max_success=" + QByteArray::number(suiteCases) +
                              " max_size=" + QByteArray::number(suiteSize) +
                              " seed=" + QByteArray::number(suiteSeed)
                        : "max_success=" + cases + " max_size=" + QByteArray::number(4 * suiteSize);
    qputenv("RC_PARAMS", params);
}

}  // namespace zendrel::test
