#pragma once

#include "host_parts.h"

#include "data/virtual_keys.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace zendrel {

// The key information for an X key code: the PC scan code in bits 16 to 23,
// the extended-key flag in bit 24; 0 when the key has no scan code.
uint32_t KeyInfoFor(int keycode);
// The mouse buttons that count: X's middle (2) and extra buttons (8, 9) as
// the codes 4, 5 and 6; 0 for the others.
int MouseCodeFor(int button);
// The English name of a key, as Windows names it (with the US layout); empty
// for a code without one.
QString VirtualKeyName(int code, uint32_t info);

// Watches every key and the mouse buttons 2, 8 and 9 system-wide through
// XInput2's raw events on the root window, which come whatever window has
// the focus, and hands each one to the report on the UI thread. The events
// pass on unchanged, nothing is kept or written anywhere: which of them
// matter is the report's business. A connection of its own, so the watching
// does not disturb the toolkit's.
class X11InputHooks : public InputHooks {
public:
    // None when there is no X server or it lacks XInput 2.
    static std::unique_ptr<X11InputHooks> Create(Report report);
    ~X11InputHooks() override;

    void Watch(bool keyboard, bool mouse) override;
    QString KeyName(int code, uint32_t info) override;
    bool IsDown(int code) override;

    bool watchingKeyboard() const { return _keyboard; }
    bool watchingMouse() const { return _mouse; }

private:
    X11InputHooks(xcb_connection_t* connection, uint8_t opcode, Report report);
    void readKeyboardMapping();
    // The virtual-key code of an X key code; 0 when it has none.
    int codeOfKey(int keycode) const;
    // The XInput device id of the master pointer whose buttons count; 0 without one.
    int masterPointer();
    void readEvents();

    xcb_connection_t* _c = nullptr;
    uint8_t _opcode = 0;
    uint32_t _root = 0;
    Report _report;
    std::unique_ptr<QSocketNotifier> _notifier;
    bool _keyboard = false;
    bool _mouse = false;
    // The key symbols of each key code, from the server's mapping.
    int _firstKeycode = 0;
    int _symbolsPerCode = 0;
    QVector<uint32_t> _symbols;
};

}  // namespace zendrel
