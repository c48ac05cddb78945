#include "media/x_conn.h"

#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>

namespace zendrel {

XConn::XConn() {
    int number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &number);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return;
    }
    _c = c;
    _screen = it.data;
    _root = it.data->root;
}

XConn::~XConn() {
    if (_c) xcb_disconnect(_c);
}

xcb_atom_t XConn::atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        _c, xcb_intern_atom(_c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

QByteArray XConn::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(
        _c,
        xcb_get_property(_c, 0, window, name, type ? type : xcb_atom_t(XCB_GET_PROPERTY_TYPE_ANY),
                         0, 1 << 18),
        nullptr);
    QByteArray bytes;
    if (reply && reply->type != XCB_ATOM_NONE && (!type || reply->type == type)) {
        const int length = xcb_get_property_value_length(reply);
        bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
    }
    std::free(reply);
    return bytes;
}

std::vector<uint32_t> XConn::words(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    const QByteArray bytes = property(window, name, type);
    std::vector<uint32_t> out(size_t(bytes.size()) / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.constData(), out.size() * 4);
    return out;
}

PixelLayout LayoutOf(bool lowByteFirst, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                     uint32_t blueMask) {
    if (!lowByteFirst || bitsPerPixel != 32) return PixelLayout::Unreadable;
    if (redMask == 0xff0000 && greenMask == 0xff00 && blueMask == 0xff) return PixelLayout::Bgrx8;
    if (redMask == 0x3ff00000 && greenMask == 0xffc00 && blueMask == 0x3ff)
        return PixelLayout::Bgrx10;
    return PixelLayout::Unreadable;
}

void ToBgrx8(uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t p;
        std::memcpy(&p, pixels + i * 4, 4);
        // The top 8 of each channel's 10 bits.
        p = ((p >> 6) & 0xff0000) | ((p >> 4) & 0xff00) | ((p >> 2) & 0xff);
        std::memcpy(pixels + i * 4, &p, 4);
    }
}

PixelLayout XConn::layout(xcb_visualid_t visual) const {
    const xcb_setup_t* setup = xcb_get_setup(_c);
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem;
             xcb_depth_next(&depths)) {
            for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != visual) continue;
                int bits = 0;
                for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem;
                     xcb_format_next(&f)) {
                    if (f.data->depth == depths.data->depth) bits = f.data->bits_per_pixel;
                }
                return LayoutOf(setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST, bits,
                                v.data->red_mask, v.data->green_mask, v.data->blue_mask);
            }
        }
    }
    return PixelLayout::Unreadable;
}

bool HasRawInput(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (!extension || !extension->present) return false;
    auto* version =
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    const bool raw = version && (version->major_version > 2 ||
                                 (version->major_version == 2 && version->minor_version >= 1));
    std::free(version);
    return raw;
}

void SelectRawInput(xcb_connection_t* c, xcb_window_t root, uint32_t bits) {
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = bits;
    xcb_input_xi_select_events(c, root, 1, &mask.head);
}

}  // namespace zendrel
