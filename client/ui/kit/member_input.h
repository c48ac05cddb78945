#pragma once

class QWidget;

namespace zendrel {

// A page or part that holds something the member put in it beyond typed
// text: a pick not yet saved, a chosen file.
class MemberInput {
public:
    virtual ~MemberInput() = default;
    virtual bool holdsMemberInput() const = 0;
};

// Whether page, or a page or part inside it (one in a pane's navigator
// too), holds the member's input: text typed in a field that still shows it,
// or a pick or chosen file it reports (MemberInput). Such a page goes only
// by the member's own Back or close.
bool holdsMemberInput(const QWidget* page);

}  // namespace zendrel
