#include "support/test_main.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace zendrel::test {

namespace {

std::map<std::string, TestRun>& _tests() {
    static std::map<std::string, TestRun> tests;
    return tests;
}

std::string _nameOf(const char* file) {
    std::string name(file);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace

bool registerTest(const char* file, TestRun run) {
    _tests().emplace(_nameOf(file), run);
    return true;
}

}  // namespace zendrel::test

// `program test_foo [Qt Test arguments]` runs test_foo. A program of one test
// also runs it when the first argument is Qt Test's own (a function's name).
int main(int argc, char** argv) {
    // Started by hand from a shell with a display, a test still draws off screen as the
    // suite runs it; tests of real X11 set their own display and platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto& tests = zendrel::test::_tests();
    if (argc > 1) {
        if (const auto it = tests.find(argv[1]); it != tests.end()) {
            // The test takes its own name for the program's (Qt names the application, and
            // so its settings and data folders, after it), as when it was built alone.
            std::string self(argv[0]);
            const auto slash = self.find_last_of('/');
            const std::string path =
                (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) +
                it->first;
            argv[1] = const_cast<char*>(path.c_str());
            return it->second(argc - 1, argv + 1);
        }
    }
    if (tests.size() == 1) return tests.begin()->second(argc, argv);
    std::fprintf(stderr, "usage: %s TEST [Qt Test arguments]; tests here:\n", argv[0]);
    for (const auto& [name, run] : tests) std::fprintf(stderr, "  %s\n", name.c_str());
    return 2;
}
