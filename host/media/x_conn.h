#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendrel {

// The layouts of pictures that capture and thumbnails read: 32 bits a pixel,
// low byte first, blue in the lowest bits and the top ones unused, with 8 or
// 10 bits a channel. Any other (16 bits a pixel, red lowest, ...) is
// unreadable.
enum class PixelLayout { Unreadable, Bgrx8, Bgrx10 };
PixelLayout LayoutOf(bool lowByteFirst, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                     uint32_t blueMask);
// Pixels of the 10-bit layout, in place, into the 8-bit one.
void ToBgrx8(uint8_t* pixels, size_t count);

// A connection of the caller's own to the display named by DISPLAY, so that
// listing and capture threads never share Qt's.
class XConn {
public:
    XConn();
    ~XConn();
    XConn(const XConn&) = delete;
    XConn& operator=(const XConn&) = delete;

    bool ok() const { return _c != nullptr; }
    xcb_connection_t* get() const { return _c; }
    xcb_window_t root() const { return _root; }
    const xcb_screen_t* screen() const { return _screen; }
    xcb_atom_t atom(const char* name);
    // A property's bytes (at most 1 MiB); empty when absent or of another type
    // (type 0 takes any).
    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);
    std::vector<uint32_t> words(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);
    // How the pictures of a window of this visual come (the root's for a
    // screen); a visual the server doesn't list is unreadable.
    PixelLayout layout(xcb_visualid_t visual) const;

private:
    xcb_connection_t* _c = nullptr;
    const xcb_screen_t* _screen = nullptr;
    xcb_window_t _root = 0;
};

// Whether the server sends XInput raw events whatever grabs are active (from
// version 2.1 on); announces this client's version first, as XInput 2 wants.
bool HasRawInput(xcb_connection_t* c);
// Raw events of the master devices, on the root: XInput event mask bits (0:
// none).
void SelectRawInput(xcb_connection_t* c, xcb_window_t root, uint32_t bits);

}  // namespace zendrel
