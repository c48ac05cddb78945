#include "data/virtual_keys.h"

#include <QHash>

namespace zendrel {

namespace {

// X's key codes are the Linux key codes moved up by 8.
constexpr int kXKeycodeOffset = 8;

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

// The keypad's keys without Num Lock, by the digit at their place.
const QHash<uint32_t, int>& keypadPlaces() {
    static const QHash<uint32_t, int> table{
        {0xff9e, 0x60},  // KP_Insert
        {0xff9c, 0x61},  // KP_End
        {0xff99, 0x62},  // KP_Down
        {0xff9b, 0x63},  // KP_Next
        {0xff96, 0x64},  // KP_Left
        {0xff9d, 0x65},  // KP_Begin
        {0xff98, 0x66},  // KP_Right
        {0xff95, 0x67},  // KP_Home
        {0xff97, 0x68},  // KP_Up
        {0xff9a, 0x69},  // KP_Prior
        {0xff9f, 0x6E},  // KP_Delete
    };
    return table;
}

// The toolkit's keys that have a code of their own; the shifted symbols of a
// US keyboard count as their keys.
const QHash<int, int>& qtKeyCodes() {
    static const QHash<int, int> table{
        {Qt::Key_Space, 0x20},
        {Qt::Key_Backspace, 0x08},
        {Qt::Key_Tab, 0x09},
        {Qt::Key_Backtab, 0x09},
        {Qt::Key_Return, 0x0D},
        {Qt::Key_Enter, 0x0D},
        {Qt::Key_Pause, 0x13},
        {Qt::Key_ScrollLock, 0x91},
        {Qt::Key_Print, 0x2C},
        {Qt::Key_SysReq, 0x2C},
        {Qt::Key_Escape, 0x1B},
        {Qt::Key_Home, 0x24},
        {Qt::Key_Left, 0x25},
        {Qt::Key_Up, 0x26},
        {Qt::Key_Right, 0x27},
        {Qt::Key_Down, 0x28},
        {Qt::Key_PageUp, 0x21},
        {Qt::Key_PageDown, 0x22},
        {Qt::Key_End, 0x23},
        {Qt::Key_Insert, 0x2D},
        {Qt::Key_Delete, 0x2E},
        {Qt::Key_Menu, 0x5D},
        {Qt::Key_NumLock, 0x90},
        {Qt::Key_Shift, 0xA0},
        {Qt::Key_Control, 0xA2},
        {Qt::Key_CapsLock, 0x14},
        {Qt::Key_Alt, 0xA4},
        {Qt::Key_AltGr, 0xA5},
        {Qt::Key_Meta, 0x5B},
        {Qt::Key_Super_L, 0x5B},
        {Qt::Key_Super_R, 0x5C},
        {Qt::Key_Semicolon, 0xBA},
        {Qt::Key_Colon, 0xBA},
        {Qt::Key_Equal, 0xBB},
        {Qt::Key_Plus, 0xBB},
        {Qt::Key_Comma, 0xBC},
        {Qt::Key_Less, 0xBC},
        {Qt::Key_Minus, 0xBD},
        {Qt::Key_Underscore, 0xBD},
        {Qt::Key_Period, 0xBE},
        {Qt::Key_Greater, 0xBE},
        {Qt::Key_Slash, 0xBF},
        {Qt::Key_Question, 0xBF},
        {Qt::Key_QuoteLeft, 0xC0},
        {Qt::Key_AsciiTilde, 0xC0},
        {Qt::Key_BracketLeft, 0xDB},
        {Qt::Key_BraceLeft, 0xDB},
        {Qt::Key_Backslash, 0xDC},
        {Qt::Key_Bar, 0xDC},
        {Qt::Key_BracketRight, 0xDD},
        {Qt::Key_BraceRight, 0xDD},
        {Qt::Key_Apostrophe, 0xDE},
        {Qt::Key_QuoteDbl, 0xDE},
        {Qt::Key_Exclam, '1'},
        {Qt::Key_At, '2'},
        {Qt::Key_NumberSign, '3'},
        {Qt::Key_Dollar, '4'},
        {Qt::Key_Percent, '5'},
        {Qt::Key_AsciiCircum, '6'},
        {Qt::Key_Ampersand, '7'},
        {Qt::Key_Asterisk, '8'},
        {Qt::Key_ParenLeft, '9'},
        {Qt::Key_ParenRight, '0'},
        {Qt::Key_VolumeMute, 0xAD},
        {Qt::Key_VolumeDown, 0xAE},
        {Qt::Key_VolumeUp, 0xAF},
        {Qt::Key_MediaNext, 0xB0},
        {Qt::Key_MediaPrevious, 0xB1},
        {Qt::Key_MediaStop, 0xB2},
        {Qt::Key_MediaPlay, 0xB3},
        {Qt::Key_MediaTogglePlayPause, 0xB3},
    };
    return table;
}

// The keypad's keys as the toolkit names them, with or without Num Lock.
const QHash<int, int>& qtKeypadCodes() {
    static const QHash<int, int> table{
        {Qt::Key_Insert, 0x60},   {Qt::Key_End, 0x61},      {Qt::Key_Down, 0x62},
        {Qt::Key_PageDown, 0x63}, {Qt::Key_Left, 0x64},     {Qt::Key_Clear, 0x65},
        {Qt::Key_Right, 0x66},    {Qt::Key_Home, 0x67},     {Qt::Key_Up, 0x68},
        {Qt::Key_PageUp, 0x69},   {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B},
        {Qt::Key_Minus, 0x6D},    {Qt::Key_Period, 0x6E},   {Qt::Key_Delete, 0x6E},
        {Qt::Key_Comma, 0x6C},    {Qt::Key_Slash, 0x6F},    {Qt::Key_Enter, 0x0D},
    };
    return table;
}

}  // namespace

int virtualKeyFor(const QVector<uint32_t>& symbols, int keycode) {
    // The keypad: its digit keys carry the digit on their second level.
    for (const uint32_t symbol : symbols) {
        if (symbol >= 0xffb0 && symbol <= 0xffb9) return 0x60 + int(symbol - 0xffb0);
    }
    // Without Num Lock the program hears the first level alone; the key is
    // still the keypad's digit at that place.
    if (symbols.size() == 1) {
        const auto it = keypadPlaces().constFind(symbols.first());
        if (it != keypadPlaces().constEnd()) return *it;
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

int virtualKeyOfQtKey(int key, bool keypad) {
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0x60 + (key - Qt::Key_0);
        return qtKeypadCodes().value(key, 0);
    }
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
    return qtKeyCodes().value(key, 0);
}

Qt::MouseButton mouseButtonOfCode(int code) {
    switch (code) {
        case kMiddleButtonCode:
            return Qt::MiddleButton;
        case kFirstSideButtonCode:
            return Qt::BackButton;
        case kSecondSideButtonCode:
            return Qt::ForwardButton;
        default:
            return Qt::NoButton;
    }
}

}  // namespace zendrel
