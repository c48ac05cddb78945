#pragma once
// Sequences a property of the home screen shrank to when a rule was broken in
// one place or another, kept as plain rows: each must hold as it stands.

#include <QTest>

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zendrel::test {

template <typename Command>
struct FoundSequence {
    const char* what;
    int width;  // the window's, which picks the layout
    rc::state::Commands<Command> steps;
};

// One step of a kept sequence.
template <typename C, typename... Args>
std::shared_ptr<const typename C::CommandType> step(Args... args) {
    return std::make_shared<const C>(args...);
}

// A row per sequence, named after it, for a test's data function.
template <typename Command>
void addFoundRows(const std::vector<FoundSequence<Command>>& found) {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < found.size(); ++i) QTest::newRow(found[i].what) << int(i);
}

// Runs a sequence in a world of its width (made by worldOf) from the model
// of that layout; what failed, if anything did.
template <typename Model, typename Command, typename MakeWorld>
std::optional<std::string> failureOf(const FoundSequence<Command>& found, MakeWorld worldOf) {
    auto sut = worldOf(found.width);
    Model model;
    model.wide = sut.wide();
    try {
        rc::state::runAll(found.steps, model, sut);
    } catch (const rc::detail::CaseResult& result) {
        return result.description;
    }
    return std::nullopt;
}

}  // namespace zendrel::test
