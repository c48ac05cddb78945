#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace zendrel {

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
    // Whether pictures of this depth come as BGRX (32 bits a pixel, low byte
    // first): the one layout the capture and thumbnails read.
    bool bgrx(uint8_t depth) const;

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
