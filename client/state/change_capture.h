#pragma once

#include "state/change_kinds.h"

#include <memory>

namespace zendrel {

class AppState;

// Every field of the state that a screen may read belongs to one change kind,
// and change_capture.cpp is where each is placed (scripts/check-layout fails on
// a field of AppState or Snapshot that it does not name). A capture copies the
// fields by kind; the copies share their data with the fields, so taking one
// costs little. Two captures tell which kinds changed in between: tests hold
// each operation to naming in changed() every kind whose fields it wrote.
class ChangeCapture {
public:
    explicit ChangeCapture(const AppState& state);
    ~ChangeCapture();
    ChangeCapture(const ChangeCapture&) = delete;
    ChangeCapture& operator=(const ChangeCapture&) = delete;
    ChangeCapture(ChangeCapture&&) noexcept;
    ChangeCapture& operator=(ChangeCapture&&) noexcept;

    // The kinds whose fields differ between the two captures.
    Aspects changedSince(const ChangeCapture& before) const;

private:
    struct Copies;
    std::unique_ptr<Copies> _copies;
};

}  // namespace zendrel
