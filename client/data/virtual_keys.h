#pragma once

// The push-to-talk key is stored as a Windows virtual-key code, whatever the
// system: the host turns X's keys into these codes, and the program turns its
// own key and mouse events into them to know the armed key when it comes.

#include <QVector>
#include <Qt>

#include <cstdint>

namespace zendrel {

// The codes of the mouse buttons that can be push-to-talk keys.
inline constexpr int kMiddleButtonCode = 4;
inline constexpr int kFirstSideButtonCode = 5;
inline constexpr int kSecondSideButtonCode = 6;

// Virtual-key codes (the codes the client stores) of the keys that X reports
// with these key symbols, the keys' places (X key codes) telling what the
// symbols cannot: the keypad, and letters and digits of layouts without Latin
// symbols. 0 for a key without a code.
int virtualKeyFor(const QVector<uint32_t>& symbols, int keycode);

// The code of a toolkit key where no native key came with it; keypad says
// the key is on the keypad. 0 for a key without a code.
int virtualKeyOfQtKey(int key, bool keypad);

// The toolkit's button for a mouse code (4 to 6); Qt::NoButton for others.
Qt::MouseButton mouseButtonOfCode(int code);

}  // namespace zendrel
