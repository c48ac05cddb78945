#include "input_hooks.h"

#include "media/x_conn.h"

#include <QHash>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace zendrel {

namespace {

// X key symbols (keysymdef.h) of the keys that Windows gives their own codes.
const QHash<uint32_t, int>& symbolCodes() {
    static const QHash<uint32_t, int> table{
        {0xff08, 0x08},      // BackSpace
        {0xff09, 0x09},      // Tab
        {0xfe20, 0x09},      // ISO_Left_Tab
        {0xff0d, 0x0D},      // Return
        {0xff8d, 0x0D},      // KP_Enter
        {0xff13, 0x13},      // Pause
        {0xff6b, 0x13},      // Break
        {0xff14, 0x91},      // Scroll_Lock
        {0xff15, 0x2C},      // Sys_Req
        {0xff61, 0x2C},      // Print
        {0xff1b, 0x1B},      // Escape
        {0xff50, 0x24},      // Home
        {0xff51, 0x25},      // Left
        {0xff52, 0x26},      // Up
        {0xff53, 0x27},      // Right
        {0xff54, 0x28},      // Down
        {0xff55, 0x21},      // Prior
        {0xff56, 0x22},      // Next
        {0xff57, 0x23},      // End
        {0xff63, 0x2D},      // Insert
        {0xffff, 0x2E},      // Delete
        {0xff67, 0x5D},      // Menu
        {0xff7f, 0x90},      // Num_Lock
        {0xffaa, 0x6A},      // KP_Multiply
        {0xffab, 0x6B},      // KP_Add
        {0xffac, 0x6C},      // KP_Separator
        {0xffad, 0x6D},      // KP_Subtract
        {0xffae, 0x6E},      // KP_Decimal
        {0xffaf, 0x6F},      // KP_Divide
        {0xffe1, 0xA0},      // Shift_L
        {0xffe2, 0xA1},      // Shift_R
        {0xffe3, 0xA2},      // Control_L
        {0xffe4, 0xA3},      // Control_R
        {0xffe5, 0x14},      // Caps_Lock
        {0xffe9, 0xA4},      // Alt_L
        {0xffe7, 0xA4},      // Meta_L
        {0xffea, 0xA5},      // Alt_R
        {0xffe8, 0xA5},      // Meta_R
        {0xfe03, 0xA5},      // ISO_Level3_Shift (AltGr)
        {0xffeb, 0x5B},      // Super_L
        {0xffec, 0x5C},      // Super_R
        {0x0020, 0x20},      // space
        {0x003b, 0xBA},      // semicolon
        {0x003d, 0xBB},      // equal
        {0x002c, 0xBC},      // comma
        {0x002d, 0xBD},      // minus
        {0x002e, 0xBE},      // period
        {0x002f, 0xBF},      // slash
        {0x0060, 0xC0},      // grave
        {0x005b, 0xDB},      // bracketleft
        {0x005c, 0xDC},      // backslash
        {0x005d, 0xDD},      // bracketright
        {0x0027, 0xDE},      // apostrophe
        {0x003c, 0xE2},      // less, on the key beside the left Shift
        {0x1008ff12, 0xAD},  // XF86AudioMute
        {0x1008ff11, 0xAE},  // XF86AudioLowerVolume
        {0x1008ff13, 0xAF},  // XF86AudioRaiseVolume
        {0x1008ff17, 0xB0},  // XF86AudioNext
        {0x1008ff16, 0xB1},  // XF86AudioPrev
        {0x1008ff15, 0xB2},  // XF86AudioStop
        {0x1008ff14, 0xB3},  // XF86AudioPlay
    };
    return table;
}

// Letters and digits by their place on a PC keyboard (Linux key codes), for
// layouts whose symbols are not Latin; Windows keeps these codes there too.
int codeByPlace(int linuxCode) {
    static const char row1[] = "QWERTYUIOP";  // 16..25
    static const char row2[] = "ASDFGHJKL";   // 30..38
    static const char row3[] = "ZXCVBNM";     // 44..50
    if (linuxCode >= 2 && linuxCode <= 10) return '1' + (linuxCode - 2);
    if (linuxCode == 11) return '0';
    if (linuxCode >= 16 && linuxCode <= 25) return row1[linuxCode - 16];
    if (linuxCode >= 30 && linuxCode <= 38) return row2[linuxCode - 30];
    if (linuxCode >= 44 && linuxCode <= 50) return row3[linuxCode - 44];
    return 0;
}

// X's key codes are the Linux key codes moved up by 8.
constexpr int kXKeycodeOffset = 8;

}  // namespace

int VirtualKeyFor(const QVector<uint32_t>& symbols, int keycode) {
    // The keypad: its digit keys carry the digit on their second level.
    for (const uint32_t symbol : symbols) {
        if (symbol >= 0xffb0 && symbol <= 0xffb9) return 0x60 + int(symbol - 0xffb0);
    }
    for (const uint32_t symbol : symbols) {
        if (symbol == 0) continue;
        if (symbol >= 'a' && symbol <= 'z') return int(symbol - 'a' + 'A');
        if ((symbol >= 'A' && symbol <= 'Z') || (symbol >= '0' && symbol <= '9'))
            return int(symbol);
        if (symbol >= 0xffbe && symbol <= 0xffd5) return 0x70 + int(symbol - 0xffbe);  // F1..F24
        const auto it = symbolCodes().constFind(symbol);
        if (it != symbolCodes().constEnd()) return *it;
        // The first symbol names the key; the others are its shifted levels.
        break;
    }
    return codeByPlace(keycode - kXKeycodeOffset);
}

uint32_t KeyInfoFor(int keycode) {
    const int code = keycode - kXKeycodeOffset;
    uint32_t scan = 0;
    bool extended = false;
    if (code >= 1 && code <= 83) {
        // Up to the keypad's full stop the Linux codes are the PC's scan codes.
        scan = uint32_t(code);
        extended = code == 69;  // Num Lock
    } else {
        static const QHash<int, std::pair<uint32_t, bool>> table{
            {86, {0x56, false}}, {87, {0x57, false}}, {88, {0x58, false}},  {96, {0x1C, true}},
            {97, {0x1D, true}},  {98, {0x35, true}},  {99, {0x37, true}},   {100, {0x38, true}},
            {102, {0x47, true}}, {103, {0x48, true}}, {104, {0x49, true}},  {105, {0x4B, true}},
            {106, {0x4D, true}}, {107, {0x4F, true}}, {108, {0x50, true}},  {109, {0x51, true}},
            {110, {0x52, true}}, {111, {0x53, true}}, {119, {0x45, false}}, {125, {0x5B, true}},
            {126, {0x5C, true}}, {127, {0x5D, true}},
        };
        const auto it = table.constFind(code);
        if (it == table.constEnd()) return 0;
        scan = it->first;
        extended = it->second;
    }
    return (extended ? 1u << 24 : 0u) | (scan << 16);
}

int MouseCodeFor(int button) {
    switch (button) {
        case 2:
            return 4;
        case 8:
            return 5;
        case 9:
            return 6;
        default:
            return 0;
    }
}

QString VirtualKeyName(int code, uint32_t info) {
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return QString(QChar(code));
    if (code >= 0x70 && code <= 0x87) return QStringLiteral("F%1").arg(code - 0x6F);
    if (code >= 0x60 && code <= 0x69) return QStringLiteral("Num %1").arg(code - 0x60);
    const bool extended = info & (1u << 24);
    static const QHash<int, QString> names{
        {0x08, QStringLiteral("Backspace")},   {0x09, QStringLiteral("Tab")},
        {0x0D, QStringLiteral("Enter")},       {0x10, QStringLiteral("Shift")},
        {0x11, QStringLiteral("Ctrl")},        {0x12, QStringLiteral("Alt")},
        {0x13, QStringLiteral("Pause")},       {0x14, QStringLiteral("Caps Lock")},
        {0x1B, QStringLiteral("Esc")},         {0x20, QStringLiteral("Space")},
        {0x21, QStringLiteral("Page Up")},     {0x22, QStringLiteral("Page Down")},
        {0x23, QStringLiteral("End")},         {0x24, QStringLiteral("Home")},
        {0x25, QStringLiteral("Left")},        {0x26, QStringLiteral("Up")},
        {0x27, QStringLiteral("Right")},       {0x28, QStringLiteral("Down")},
        {0x2C, QStringLiteral("Prnt Scrn")},   {0x2D, QStringLiteral("Insert")},
        {0x2E, QStringLiteral("Delete")},      {0x5B, QStringLiteral("Left Super")},
        {0x5C, QStringLiteral("Right Super")}, {0x5D, QStringLiteral("Application")},
        {0x6A, QStringLiteral("Num *")},       {0x6B, QStringLiteral("Num +")},
        {0x6D, QStringLiteral("Num -")},       {0x6E, QStringLiteral("Num Del")},
        {0x6F, QStringLiteral("Num /")},       {0x90, QStringLiteral("Num Lock")},
        {0x91, QStringLiteral("Scroll Lock")}, {0xA0, QStringLiteral("Shift")},
        {0xA1, QStringLiteral("Right Shift")}, {0xA2, QStringLiteral("Ctrl")},
        {0xA3, QStringLiteral("Right Ctrl")},  {0xA4, QStringLiteral("Alt")},
        {0xA5, QStringLiteral("Right Alt")},   {0xBA, QStringLiteral(";")},
        {0xBB, QStringLiteral("=")},           {0xBC, QStringLiteral(",")},
        {0xBD, QStringLiteral("-")},           {0xBE, QStringLiteral(".")},
        {0xBF, QStringLiteral("/")},           {0xC0, QStringLiteral("`")},
        {0xDB, QStringLiteral("[")},           {0xDC, QStringLiteral("\\")},
        {0xDD, QStringLiteral("]")},           {0xDE, QStringLiteral("'")},
        {0xE2, QStringLiteral("\\")},
    };
    if (code == 0x0D && extended) return QStringLiteral("Num Enter");
    return names.value(code);
}

// ---------------------------------------------------------------------------

std::unique_ptr<X11InputHooks> X11InputHooks::Create(Report report) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    if (!HasRawInput(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    const uint8_t opcode = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
    return std::unique_ptr<X11InputHooks>(new X11InputHooks(c, opcode, std::move(report)));
}

X11InputHooks::X11InputHooks(xcb_connection_t* connection, uint8_t opcode, Report report)
    : _c(connection), _opcode(opcode), _report(std::move(report)) {
    _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
    readKeyboardMapping();
    _notifier =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(_c), QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(),
                     [this] { readEvents(); });
}

X11InputHooks::~X11InputHooks() {
    _notifier.reset();
    xcb_disconnect(_c);
}

void X11InputHooks::Watch(bool keyboard, bool mouse) {
    if (keyboard == _keyboard && mouse == _mouse) return;
    _keyboard = keyboard;
    _mouse = mouse;
    uint32_t bits = 0;
    if (keyboard)
        bits |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
    if (mouse) {
        bits |=
            XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
    }
    // An empty mask stops the events.
    SelectRawInput(_c, _root, bits);
    // A round trip, so that what follows this call is watched.
    std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    // The round trip may have queued events that the socket will not signal;
    // read later, not from inside a report that changed what is watched.
    QMetaObject::invokeMethod(
        _notifier.get(), [this] { readEvents(); }, Qt::QueuedConnection);
}

QString X11InputHooks::KeyName(int code, uint32_t info) {
    return VirtualKeyName(code, info);
}

int X11InputHooks::codeOfKey(int keycode) const {
    QVector<uint32_t> symbols;
    const int index = keycode - _firstKeycode;
    if (index >= 0 && _symbolsPerCode > 0 && (index + 1) * _symbolsPerCode <= _symbols.size())
        symbols = _symbols.mid(index * _symbolsPerCode, _symbolsPerCode);
    return VirtualKeyFor(symbols, keycode);
}

bool X11InputHooks::IsDown(int code) {
    if (code == 0) return false;
    int button = 0;
    for (int b : {2, 8, 9}) {
        if (MouseCodeFor(b) == code) button = b;
    }
    if (button != 0) {
        // The core pointer's state knows only buttons 1 to 5; XInput's knows them all.
        auto* reply = xcb_input_xi_query_pointer_reply(
            _c, xcb_input_xi_query_pointer(_c, _root, XCB_INPUT_DEVICE_ALL_MASTER), nullptr);
        if (!reply) return false;
        const uint32_t* mask = xcb_input_xi_query_pointer_buttons(reply);
        const int words = xcb_input_xi_query_pointer_buttons_length(reply);
        const bool down = button / 32 < words && (mask[button / 32] & (1u << (button % 32)));
        std::free(reply);
        return down;
    }
    auto* reply = xcb_query_keymap_reply(_c, xcb_query_keymap(_c), nullptr);
    if (!reply) return false;
    bool down = false;
    for (int keycode = 8; keycode < 256 && !down; ++keycode) {
        if (reply->keys[keycode / 8] & (1u << (keycode % 8))) down = codeOfKey(keycode) == code;
    }
    std::free(reply);
    return down;
}

void X11InputHooks::readKeyboardMapping() {
    const xcb_setup_t* setup = xcb_get_setup(_c);
    _firstKeycode = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        _c, xcb_get_keyboard_mapping(_c, setup->min_keycode, uint8_t(count)), nullptr);
    _symbols.clear();
    _symbolsPerCode = 0;
    if (!reply) return;
    _symbolsPerCode = reply->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    _symbols = QVector<uint32_t>(symbols, symbols + length);
    std::free(reply);
}

void X11InputHooks::readEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(_c)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            readKeyboardMapping();
        } else if (type == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (generic->extension == _opcode) {
                const uint16_t kind = generic->event_type;
                if ((kind == XCB_INPUT_RAW_KEY_PRESS || kind == XCB_INPUT_RAW_KEY_RELEASE) &&
                    _keyboard) {
                    const auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
                    const int keycode = int(raw->detail);
                    const int code = codeOfKey(keycode);
                    if (code != 0) {
                        _report(code, kind == XCB_INPUT_RAW_KEY_PRESS, KeyInfoFor(keycode));
                    }
                } else if ((kind == XCB_INPUT_RAW_BUTTON_PRESS ||
                            kind == XCB_INPUT_RAW_BUTTON_RELEASE) &&
                           _mouse) {
                    const auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
                    const int code = MouseCodeFor(int(raw->detail));
                    if (code != 0) _report(code, kind == XCB_INPUT_RAW_BUTTON_PRESS, 0);
                }
            }
        }
        std::free(event);
    }
    if (xcb_connection_has_error(_c)) _notifier->setEnabled(false);
}

}  // namespace zendrel
