#pragma once
// Test windows with the properties a program would set (title, process,
// type, owner, iconic start, a child painting the bottom half), on an X
// connection of the test's own.
#include "x_display.h"

#include <QDeadlineTimer>
#include <QPoint>
#include <QRect>
#include <QThread>

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zendrel::test {

// The display the windows go on; main sets it.
inline XDisplay* windowsDisplay = nullptr;

// The pixel of a colour (0xRRGGBB) on a screen of 10 bits a channel, each
// channel widened as the server widens 8 bits.
inline uint32_t tenBitPixel(uint32_t rgb) {
    const auto ten = [](uint32_t v) { return (v << 2) | (v >> 6); };
    return ten((rgb >> 16) & 0xff) << 20 | ten((rgb >> 8) & 0xff) << 10 | ten(rgb & 0xff);
}

// Test windows with the properties a program would set, on a connection of the test's own
// (to the windows' display unless another is given).
class Windows {
public:
    explicit Windows(const XDisplay* display = windowsDisplay)
        : _c(xcb_connect(display->name().toLocal8Bit().constData(), nullptr)) {
        _screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
    }
    ~Windows() {
        for (const xcb_window_t w : _made) xcb_destroy_window(_c, w);
        xcb_flush(_c);
        xcb_disconnect(_c);
    }

    struct Look {
        QByteArray title = "Notes";
        uint32_t rgb = 0x00ff00;
        int width = 200, height = 150;
        uint32_t pid = 4242;
        QByteArray type;  // a _NET_WM_WINDOW_TYPE_ name, or none
        xcb_window_t owner = 0;
        bool iconic = false;
        uint32_t bottomRgb = 0;  // a child painting the bottom half, when not 0
        bool mapped = true;
    };

    xcb_window_t make(const Look& s) {
        const xcb_window_t w = xcb_generate_id(_c);
        const uint32_t values[] = {s.rgb};
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, w, _screen->root, 0, 0, uint16_t(s.width),
                          uint16_t(s.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          _screen->root_visual, XCB_CW_BACK_PIXEL, values);
        if (!s.title.isEmpty()) {
            xcb_change_property(_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"),
                                atom("UTF8_STRING"), 8, uint32_t(s.title.size()),
                                s.title.constData());
        }
        xcb_change_property(_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                            32, 1, &s.pid);
        if (!s.type.isEmpty()) {
            const xcb_atom_t type = atom(s.type.constData());
            xcb_change_property(_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"),
                                XCB_ATOM_ATOM, 32, 1, &type);
        }
        if (s.owner) {
            xcb_change_property(_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR,
                                XCB_ATOM_WINDOW, 32, 1, &s.owner);
        }
        if (s.iconic) {
            // WM_HINTS: flags StateHint, initial state IconicState.
            const uint32_t hints[9] = {2, 0, 3, 0, 0, 0, 0, 0, 0};
            xcb_change_property(_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
                                32, 9, hints);
        }
        if (s.bottomRgb) {
            const xcb_window_t child = xcb_generate_id(_c);
            const uint32_t childValues[] = {s.bottomRgb};
            xcb_create_window(_c, XCB_COPY_FROM_PARENT, child, w, 0, int16_t(s.height / 2),
                              uint16_t(s.width), uint16_t(s.height - s.height / 2), 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, _screen->root_visual,
                              XCB_CW_BACK_PIXEL, childValues);
            xcb_map_window(_c, child);
        }
        if (s.mapped) xcb_map_window(_c, w);
        xcb_flush(_c);
        _made.push_back(w);
        return w;
    }

    // Waits until the window manager lists the window (and, when asked, shows it).
    bool managed(xcb_window_t w, bool viewable) {
        const QDeadlineTimer guard(kXGuardMs);
        while (!guard.hasExpired()) {
            if (listed(w) && (!viewable || isViewable(w))) return true;
            QThread::msleep(5);
        }
        return false;
    }

    // Waits until the window manager manages no window: it is done with
    // those of earlier tests, whose ids a new connection may be given again.
    bool noneManaged() {
        const QDeadlineTimer guard(kXGuardMs);
        while (!guard.hasExpired()) {
            auto* reply = xcb_get_property_reply(
                _c,
                xcb_get_property(_c, 0, _screen->root, atom("_NET_CLIENT_LIST_STACKING"),
                                 XCB_ATOM_WINDOW, 0, 4096),
                nullptr);
            const bool none = reply && xcb_get_property_value_length(reply) == 0;
            std::free(reply);
            if (none) return true;
            QThread::msleep(5);
        }
        return false;
    }

    bool listed(xcb_window_t w) {
        auto* reply = xcb_get_property_reply(
            _c,
            xcb_get_property(_c, 0, _screen->root, atom("_NET_CLIENT_LIST_STACKING"),
                             XCB_ATOM_WINDOW, 0, 4096),
            nullptr);
        bool found = false;
        if (reply) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
            const int n = xcb_get_property_value_length(reply) / 4;
            found = std::find(ids, ids + n, w) != ids + n;
            std::free(reply);
        }
        return found;
    }

    bool isViewable(xcb_window_t w) {
        auto* reply =
            xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, w), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    QPoint rootPosition(xcb_window_t w) {
        auto* reply = xcb_translate_coordinates_reply(
            _c, xcb_translate_coordinates(_c, w, _screen->root, 0, 0), nullptr);
        const QPoint at = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
        std::free(reply);
        return at;
    }

    // A window the manager leaves alone, above everything. rgb is the
    // server's pixel: the colour itself on a screen of 8 bits a channel.
    xcb_window_t cover(const QRect& at, uint32_t rgb) {
        const xcb_window_t w = xcb_generate_id(_c);
        const uint32_t values[] = {rgb, 1};
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, w, _screen->root, int16_t(at.x()),
                          int16_t(at.y()), uint16_t(at.width()), uint16_t(at.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, _screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(_c, w);
        xcb_flush(_c);
        _made.push_back(w);
        return w;
    }

    void destroy(xcb_window_t w) {
        xcb_destroy_window(_c, w);
        _made.erase(std::remove(_made.begin(), _made.end(), w), _made.end());
        sync();
    }

    void sync() { std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr)); }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            _c, xcb_intern_atom(_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }

    xcb_connection_t* connection() const { return _c; }
    xcb_window_t root() const { return _screen->root; }
    int depth() const { return _screen->root_depth; }

private:
    xcb_connection_t* _c;
    const xcb_screen_t* _screen;
    std::vector<xcb_window_t> _made;
};

// A monitor of the test's own over part of the screen (a RandR 1.5 monitor
// without outputs), gone with remove(), as one unplugged, or at the end.
class VirtualMonitor {
public:
    VirtualMonitor(const char* name, const QRect& at)
        : _c(xcb_connect(windowsDisplay->name().toLocal8Bit().constData(), nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        std::free(xcb_randr_query_version_reply(_c, xcb_randr_query_version(_c, 1, 5), nullptr));
        auto* atom = xcb_intern_atom_reply(
            _c, xcb_intern_atom(_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (!atom) return;
        const xcb_atom_t named = atom->atom;
        std::free(atom);
        // Sent as bytes: the server never shows the monitor that libxcb's
        // own SetMonitor request describes.
        struct {
            uint8_t major = 0, minor = 0;
            uint16_t length = 0;
            xcb_window_t window = 0;
            xcb_randr_monitor_info_t info{};
        } request;
        request.window = root;
        request.info.name = named;
        request.info.x = int16_t(at.x());
        request.info.y = int16_t(at.y());
        request.info.width = uint16_t(at.width());
        request.info.height = uint16_t(at.height());
        request.info.width_in_millimeters = uint32_t(at.width()) * 254 / 960;
        request.info.height_in_millimeters = uint32_t(at.height()) * 254 / 960;
        static const xcb_protocol_request_t kind = {1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        iovec parts[4] = {};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        const unsigned sequence = xcb_send_request(_c, XCB_REQUEST_CHECKED, parts + 2, &kind);
        xcb_generic_error_t* error = xcb_request_check(_c, xcb_void_cookie_t{sequence});
        if (error) {
            std::free(error);
            return;
        }
        _name = named;
    }
    ~VirtualMonitor() {
        remove();
        xcb_disconnect(_c);
    }
    VirtualMonitor(const VirtualMonitor&) = delete;
    VirtualMonitor& operator=(const VirtualMonitor&) = delete;

    bool ok() const { return _name != 0; }
    // Its name's atom: the handle of its share source.
    uint32_t handle() const { return _name; }
    void remove() {
        if (!_name) return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        std::free(xcb_request_check(_c, xcb_randr_delete_monitor_checked(_c, root, _name)));
        _name = 0;
    }

private:
    xcb_connection_t* _c;
    xcb_atom_t _name = 0;
};

}  // namespace zendrel::test
