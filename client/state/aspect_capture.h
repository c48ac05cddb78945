#pragma once

#include "state/aspects.h"

#include <memory>

namespace zendrel {

class AppState;

// Every field of the state that a screen may read belongs to one aspect, and
// aspect_capture.cpp is where each is placed (scripts/check-layout fails on a
// field of AppState or Snapshot that it does not name). A capture copies the
// fields by aspect; the copies share their data with the fields, so taking one
// costs little. Two captures tell which aspects changed in between: tests hold
// each operation to naming in changed() every aspect whose fields it wrote.
class AspectCapture {
public:
    explicit AspectCapture(const AppState& state);
    ~AspectCapture();
    AspectCapture(const AspectCapture&) = delete;
    AspectCapture& operator=(const AspectCapture&) = delete;
    AspectCapture(AspectCapture&&) noexcept;
    AspectCapture& operator=(AspectCapture&&) noexcept;

    // The aspects whose fields differ between the two captures.
    Aspects changedSince(const AspectCapture& before) const;

private:
    struct Copies;
    std::unique_ptr<Copies> _copies;
};

}  // namespace zendrel
