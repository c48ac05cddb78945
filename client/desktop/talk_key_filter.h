#pragma once

// While push-to-talk is armed its key and mouse button belong to the
// microphone. One filter on the application, where every event passes, keeps
// them from the program's own controls however those came by the focus or
// the pointer: the key's press, auto-repeat and release reach no control but
// a focused text field (which types it), and the button's press, release and
// double click reach no widget at all. Nothing is grabbed: other programs get
// both as before, and the host's watcher still hears them.

#include <QObject>

class QKeyEvent;

namespace zendrel {

class TalkKeyFilter : public QObject {
public:
    explicit TalkKeyFilter(QObject* parent = nullptr);
    ~TalkKeyFilter() override;

    // Arms the filter with a virtual-key code or mouse code (0 disarms): it
    // sits on the application only while armed.
    void arm(int code);
    int armed() const { return _code; }
    // While a new key is being chosen every key and the buttons that can be
    // chosen (middle and side) are the choice's, not the controls'.
    void capture(bool on);
    bool capturing() const { return _capturing; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    int _code = 0;
    bool _capturing = false;
    bool _installed = false;
};

// The virtual-key code of a key event: the system's key where it says which
// (the X key symbol and key code), else the toolkit's key; 0 for none.
int virtualKeyOf(const QKeyEvent& event);

// Whether a widget is a text field that takes typed keys now (editable).
bool typesText(const QObject* receiver);

}  // namespace zendrel
