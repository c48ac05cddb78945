#include "ui/kit/member_input.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace zendrel {

namespace {

bool holdsOwn(const QWidget* w) {
    if (const auto* input = dynamic_cast<const MemberInput*>(w); input && input->holdsMemberInput())
        return true;
    // Typed: a field the member changed that is not empty. A field a page
    // filled itself (setText) is not the member's.
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) {
        if (line->isReadOnly() || !line->isModified() || line->text().isEmpty()) return false;
        // A spin box's field is its value, not text the member wrote.
        return !qobject_cast<const QAbstractSpinBox*>(line->parentWidget());
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) {
        return !plain->isReadOnly() && plain->document()->isModified() &&
               !plain->document()->isEmpty();
    }
    if (const auto* rich = qobject_cast<const QTextEdit*>(w)) {
        return !rich->isReadOnly() && rich->document()->isModified() &&
               !rich->document()->isEmpty();
    }
    return false;
}

}  // namespace

bool holdsMemberInput(const QWidget* page) {
    if (!page) return false;
    if (holdsOwn(page)) return true;
    for (const QWidget* w : page->findChildren<QWidget*>()) {
        if (holdsOwn(w)) return true;
    }
    return false;
}

}  // namespace zendrel
