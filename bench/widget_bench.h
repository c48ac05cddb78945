#pragma once

// The frame of benchmarks that make widgets: the offscreen platform unless
// another is asked for, the program's fonts, then every benchmark asked for.

#include "bench_support.h"
#include "ui/kit/theme.h"

#include <QApplication>

#include <functional>

namespace zendrel::bench {

// Runs the benchmarks, then summary with their times; answers the exit code.
inline int runWidgetBenchmarks(int argc, char** argv,
                               const std::function<void(const Recorder&)>& summary) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadFonts(QCoreApplication::applicationDirPath() + QStringLiteral("/../data/assets"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    summary(recorder);
    return 0;
}

}  // namespace zendrel::bench
