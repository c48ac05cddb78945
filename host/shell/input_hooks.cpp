/*
 * Watches keys and some mouse buttons for the whole X display, whichever window has the focus, and
 * reports them as virtual key codes. Create opens a connection of its own, Watch selects which raw
 * events the root window delivers, and a socket notifier on the event loop runs readEvents, which
 * translates each event and calls the report callback. Key codes are resolved through a cached
 * copy of the keyboard mapping, reloaded when the server announces a change. IsDown does not rely
 * on the events seen: it asks the server for the present state.
 */
#include "input_hooks.h"

#include "media/x_conn.h"

#include <QHash>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace zendrel {

namespace {

// X's key codes are the Linux key codes moved up by 8.
constexpr int kXKeycodeOffset = 8;

}  // namespace

// Packs the scan code into bits 16 and up and the extended flag into bit 24. The flag separates
// keys that share a scan code: Enter (keycode 36) gives 0x001C0000, the keypad's Enter (keycode
// 104) gives 0x011C0000. A key outside both ranges gives 0, which does not stop readEvents from
// reporting it.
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

// Maps X button numbers to codes in the same number space as the keys. The left and right buttons
// and the wheel, which X also delivers as buttons, give 0 and so are never reported.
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

// Letters, digits, F1 to F24 (0x70 - 0x6F = 1) and the keypad digits are computed, the rest looked
// up. A code without a name, the mouse codes among them, gives an empty string.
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
    // Both Enter keys have code 0x0D, so only the extended bit from KeyInfoFor tells them apart;
    // this must come before the table, which knows one name per code.
    if (code == 0x0D && extended) return QStringLiteral("Num Enter");
    return names.value(code);
}

// ---------------------------------------------------------------------------

std::unique_ptr<X11InputHooks> X11InputHooks::Create(Report report) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // A failed xcb_connect still returns an object, which has to be released with xcb_disconnect.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    if (!HasRawInput(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    // Extension events carry this opcode, and readEvents compares it to pick out XInput's. The
    // extension data belongs to xcb and must not be freed.
    const uint8_t opcode = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
    return std::unique_ptr<X11InputHooks>(new X11InputHooks(c, opcode, std::move(report)));
}

// Takes over the connection, which the destructor closes. The mapping is loaded before the
// notifier exists, so the first key event already finds its symbols.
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
    // The notifier goes first because it watches the descriptor that xcb_disconnect closes. As the
    // context of the call queued by Watch, it also takes that call with it, so no late readEvents
    // runs on a dead object.
    _notifier.reset();
    xcb_disconnect(_c);
}

void X11InputHooks::Watch(bool keyboard, bool mouse) {
    if (keyboard == _keyboard && mouse == _mouse) return;
    // Set before the server is told, since readEvents tests these flags too: events still queued
    // from the earlier selection are then dropped.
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

// The cache is one flat list with a fixed number of symbols per key. With a first keycode of 8 and
// 7 symbols each, keycode 38 has index 30 and takes entries 210 to 216. A keycode outside the
// cache is passed on with no symbols.
int X11InputHooks::codeOfKey(int keycode) const {
    QVector<uint32_t> symbols;
    const int index = keycode - _firstKeycode;
    if (index >= 0 && _symbolsPerCode > 0 && (index + 1) * _symbolsPerCode <= _symbols.size())
        symbols = _symbols.mid(index * _symbolsPerCode, _symbolsPerCode);
    return virtualKeyFor(symbols, keycode);
}

bool X11InputHooks::IsDown(int code) {
    if (code == 0) return false;
    int button = 0;
    // Searches MouseCodeFor backwards, so the codes stay defined in one place; a button added
    // there must be added to this list as well.
    for (int b : {2, 8, 9}) {
        if (MouseCodeFor(b) == code) button = b;
    }
    if (button != 0) {
        // The core pointer's state knows only buttons 1 to 5; XInput's knows
        // them all, asked of a master pointer (the server refuses the
        // "all masters" id here).
        const int pointer = masterPointer();
        if (pointer == 0) return false;
        auto* reply = xcb_input_xi_query_pointer_reply(
            _c, xcb_input_xi_query_pointer(_c, _root, xcb_input_device_id_t(pointer)), nullptr);
        if (!reply) return false;
        const uint32_t* mask = xcb_input_xi_query_pointer_buttons(reply);
        const int words = xcb_input_xi_query_pointer_buttons_length(reply);
        // One bit per button in 32-bit words: button 9 is bit 9 of word 0. The reply may hold
        // fewer words than the button needs, hence the length test before the read.
        const bool down = button / 32 < words && (mask[button / 32] & (1u << (button % 32)));
        std::free(reply);
        return down;
    }
    auto* reply = xcb_query_keymap_reply(_c, xcb_query_keymap(_c), nullptr);
    if (!reply) return false;
    bool down = false;
    for (int keycode = 8; keycode < 256 && !down; ++keycode) {
        // The keymap has one bit per keycode, so keycode 38 is bit 6 of byte 4. Only pressed keys
        // are translated, and if several keys share the code, one of them being down is enough.
        if (reply->keys[keycode / 8] & (1u << (keycode % 8))) down = codeOfKey(keycode) == code;
    }
    std::free(reply);
    return down;
}

// Gives 0 when neither query yields a pointer, which IsDown takes as "not pressed".
int X11InputHooks::masterPointer() {
    // The pointer the server gives this connection, else its first master pointer.
    if (auto* reply = xcb_input_xi_get_client_pointer_reply(
            _c, xcb_input_xi_get_client_pointer(_c, XCB_NONE), nullptr)) {
        const int id = reply->set ? int(reply->deviceid) : 0;
        std::free(reply);
        if (id != 0) return id;
    }
    auto* reply = xcb_input_xi_query_device_reply(
        _c, xcb_input_xi_query_device(_c, XCB_INPUT_DEVICE_ALL_MASTER), nullptr);
    if (!reply) return 0;
    int id = 0;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem && id == 0;
         xcb_input_xi_device_info_next(&it)) {
        // The list of masters holds keyboards too, so the type has to be checked.
        if (it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER) id = int(it.data->deviceid);
    }
    std::free(reply);
    return id;
}

void X11InputHooks::readKeyboardMapping() {
    const xcb_setup_t* setup = xcb_get_setup(_c);
    _firstKeycode = setup->min_keycode;
    // Keycodes lie within 8 to 255, so the count is at most 248 and fits the request's 8-bit
    // field.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        _c, xcb_get_keyboard_mapping(_c, setup->min_keycode, uint8_t(count)), nullptr);
    // Emptied before the reply is looked at, so a failed request leaves no symbols of an old
    // layout behind.
    _symbols.clear();
    _symbolsPerCode = 0;
    if (!reply) return;
    _symbolsPerCode = reply->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    // Copied, because the symbols lie inside the reply that is freed next.
    _symbols = QVector<uint32_t>(symbols, symbols + length);
    std::free(reply);
}

// Empties the queue on each run, since one socket signal can stand for several events.
void X11InputHooks::readEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(_c)) {
        // The top bit only marks events sent by another client; without the mask those would not
        // match their type.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            // Handled in queue order, so key events after the change are already read with the new
            // mapping.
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
                        // The callback may call Watch: the flags are tested afresh for each event,
                        // and Watch queues its own read instead of re-entering this loop. It must
                        // not destroy this object, whose connection the loop goes on using.
                        _report(code, kind == XCB_INPUT_RAW_KEY_PRESS, KeyInfoFor(keycode));
                    }
                } else if ((kind == XCB_INPUT_RAW_BUTTON_PRESS ||
                            kind == XCB_INPUT_RAW_BUTTON_RELEASE) &&
                           _mouse) {
                    const auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
                    const int code = MouseCodeFor(int(raw->detail));
                    // Buttons have no scan code, so their info is 0.
                    if (code != 0) _report(code, kind == XCB_INPUT_RAW_BUTTON_PRESS, 0);
                }
            }
        }
        std::free(event);
    }
    // A broken connection can leave its socket readable for good, and the notifier would then fire
    // without end.
    if (xcb_connection_has_error(_c)) _notifier->setEnabled(false);
}

}  // namespace zendrel
