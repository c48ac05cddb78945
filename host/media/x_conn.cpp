#include "media/x_conn.h"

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
        _c, xcb_get_property(_c, 0, window, name, type ? type : xcb_atom_t(XCB_GET_PROPERTY_TYPE_ANY), 0,
                             1 << 18),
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

}  // namespace zendrel
