// Runs a fuzz target without libFuzzer, for the test suite: `fuzz_replay
// <target> <corpus folder>...` runs every file of the corpus folders, then a
// fixed number of mutations of each (bit flips, cuts, repeated and spliced
// pieces) from a fixed seed, so a run is the same every time and an input that
// once crashed a reader stays checked. `fuzz_replay --dict <file>...` reads
// each dictionary as libFuzzer's -dict does and fails at its first bad line.

#include "fuzz_input.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::map<std::string, zendrel::fuzz::Entry>& targets() {
    static std::map<std::string, zendrel::fuzz::Entry> all;
    return all;
}

zendrel::fuzz::Entry target = nullptr;

void run(const Bytes& b) {
    // A copy of exactly its size, so a read past the end is caught.
    std::vector<uint8_t> exact(b);
    target(exact.empty() ? nullptr : exact.data(), exact.size());
}

Bytes mutate(const Bytes& in, const Bytes& other, std::mt19937& rng) {
    Bytes b = in;
    const auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    switch (rng() % 6) {
        case 0:  // flip bits
            for (int k = 0; k < 3 && !b.empty(); ++k)
                b[pick(b.size())] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:  // cut
            b.resize(pick(b.size() + 1));
            break;
        case 2:  // a byte that often matters to readers
            if (!b.empty()) {
                static const uint8_t special[] = {0,   0xff, '"',  '\\', '{',  '[',  ':', ',',
                                                  '<', '>',  '\n', '#',  0x80, 0xed, '-', '9'};
                b[pick(b.size())] = special[rng() % sizeof special];
            }
            break;
        case 3: {  // repeat a piece
            if (b.empty()) break;
            const size_t from = pick(b.size()),
                         len = 1 + pick(std::min<size_t>(64, b.size() - from));
            const Bytes piece(b.begin() + long(from), b.begin() + long(from + len));
            b.insert(b.begin() + long(pick(b.size() + 1)), piece.begin(), piece.end());
            break;
        }
        case 4: {  // splice with another input
            const size_t a = pick(b.size() + 1), o = pick(other.size() + 1);
            b.resize(a);
            b.insert(b.end(), other.begin() + long(o), other.end());
            break;
        }
        default:  // remove a piece
            if (!b.empty()) {
                const size_t from = pick(b.size()), len = 1 + pick(b.size() - from);
                b.erase(b.begin() + long(from), b.begin() + long(from + len));
            }
    }
    return b;
}

// One entry of a dictionary: an optional name, then a quoted value in which
// a backslash starts only \\, \" or \xNN, and every byte is printable or a blank.
bool dictEntry(const std::string& line) {
    size_t from = 0;
    size_t to = line.size();
    while (from < to && std::isspace(static_cast<unsigned char>(line[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(line[to - 1]))) --to;
    // At least one byte between the quotes.
    if (to - from < 3 || line[to - 1] != '"') return false;
    --to;
    while (from < to && line[from] != '"') ++from;
    if (from >= to) return false;
    for (size_t i = from + 1; i < to; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (!std::isprint(c) && !std::isspace(c)) return false;
        if (c != '\\') continue;
        if (i + 1 < to && (line[i + 1] == '\\' || line[i + 1] == '"')) {
            ++i;
        } else if (i + 3 < to && line[i + 1] == 'x' &&
                   std::isxdigit(static_cast<unsigned char>(line[i + 2])) &&
                   std::isxdigit(static_cast<unsigned char>(line[i + 3]))) {
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Blank lines and lines starting with '#' are skipped; an empty file is refused.
int checkDictionaries(int count, char** files) {
    int status = 0;
    for (int f = 0; f < count; ++f) {
        std::ifstream in(files[f], std::ios::binary);
        std::string line;
        int number = 0;
        int entries = 0;
        while (std::getline(in, line)) {
            ++number;
            const size_t first = line.find_first_not_of(" \t\n\v\f\r");
            if (first == std::string::npos || line[first] == '#') continue;
            if (!dictEntry(line)) {
                std::fprintf(stderr, "%s:%d: not a dictionary entry: %s\n", files[f], number,
                             line.c_str());
                status = 1;
                break;
            }
            ++entries;
        }
        if (entries == 0) {
            std::fprintf(stderr, "%s: no entries\n", files[f]);
            status = 1;
        } else if (status == 0) {
            std::printf("%s: %d entries\n", files[f], entries);
        }
    }
    return status;
}

}  // namespace

bool zendrel::fuzz::addTarget(const char* name, Entry entry) {
    return targets().emplace(name, entry).second;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--dict") return checkDictionaries(argc - 2, argv + 2);
    const auto found = argc > 1 ? targets().find(argv[1]) : targets().end();
    if (found == targets().end()) {
        std::fprintf(stderr, "usage: %s <target> <corpus folder>...; targets:", argv[0]);
        for (const auto& [name, entry] : targets()) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    target = found->second;
    std::vector<Bytes> corpus;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path dir(argv[i]);
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());  // the same order on every machine
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
        }
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "no corpus files\n");
        return 1;
    }
    for (const Bytes& b : corpus) run(b);
    run({});
    std::mt19937 rng(20261215);
    constexpr int mutationsPerInput = 300;
    long runs = long(corpus.size()) + 1;
    for (size_t i = 0; i < corpus.size(); ++i) {
        for (int k = 0; k < mutationsPerInput; ++k) {
            run(mutate(corpus[i], corpus[rng() % corpus.size()], rng));
            ++runs;
        }
    }
    std::printf("%zu corpus inputs, %ld runs, no crash\n", corpus.size(), runs);
    return 0;
}
