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

bool XConn::bgrx(uint8_t depth) const {
    const xcb_setup_t* setup = xcb_get_setup(_c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth) return it.data->bits_per_pixel == 32;
    }
    return false;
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
