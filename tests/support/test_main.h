#pragma once

// The tests of one folder share one program, so the compiler emits Qt's, the
// standard library's and QCoro's inline code once per batch of test files
// rather than once per test. Each file registers its test object under its own
// file name (test_foo.cpp: "test_foo"); the program runs the test its first
// argument names, each run in a process of its own, as ctest starts them.
//
// A test file keeps its code inside a namespace named after the file, so the
// file-local helpers of two files in one batch never meet, and ends with
//     ZENDREL_TEST_MAIN(TestFoo)           // with a QApplication
//     ZENDREL_TEST_GUILESS_MAIN(TestFoo)   // with a QCoreApplication
//     ZENDREL_TEST_OWN_MAIN(runTest)       // int runTest(int, char**) sets up and runs
// inside that namespace, followed by its moc include outside it.

#include "support/qtest_strings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

namespace zendrel::test {

using TestRun = int (*)(int argc, char** argv);

// Returns true, to initialise the registering constant.
bool registerTest(const char* file, TestRun run);

}  // namespace zendrel::test

#define ZENDREL_TEST_RUN_(TestObject, App)                          \
    [](int argc, char** argv) -> int {                              \
        ::QTest::Internal::callInitMain<TestObject>();              \
        App app(argc, argv);                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                    \
        TestObject tc;                                              \
        ::QTest::setMainSourcePath(__FILE__, QT_TESTCASE_BUILDDIR); \
        return ::QTest::qExec(&tc, argc, argv);                     \
    }

#define ZENDREL_TEST_MAIN(TestObject)               \
    [[maybe_unused]] const bool zendrelRegistered = \
        ::zendrel::test::registerTest(__FILE__, ZENDREL_TEST_RUN_(TestObject, QApplication));

#define ZENDREL_TEST_GUILESS_MAIN(TestObject)       \
    [[maybe_unused]] const bool zendrelRegistered = \
        ::zendrel::test::registerTest(__FILE__, ZENDREL_TEST_RUN_(TestObject, QCoreApplication));

#define ZENDREL_TEST_OWN_MAIN(run) \
    [[maybe_unused]] const bool zendrelRegistered = ::zendrel::test::registerTest(__FILE__, run);
