#include "x_display.h"

#include "support/child_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zendrel::test {

XDisplay::XDisplay() = default;

XDisplay::~XDisplay() {
    for (auto it = _children.rbegin(); it != _children.rend(); ++it) {
        (*it)->terminate();
        if (!(*it)->waitForFinished(kXGuardMs)) {
            (*it)->kill();
            (*it)->waitForFinished(kXGuardMs);
        }
    }
    _children.clear();
    if (_xvfb.state() != QProcess::NotRunning) {
        _xvfb.terminate();
        _xvfb.waitForFinished(kXGuardMs);
    }
}

bool XDisplay::start(const QString& screen) {
    const std::optional<QByteArray> number = startAndReadFirstLine(
        _xvfb, QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
         QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
         QStringLiteral("-noreset")},
        kXGuardMs);
    if (!number) return false;
    bool ok = false;
    const int display = number->toInt(&ok);
    if (!ok) return false;
    _name = QStringLiteral(":%1").arg(display);
    return true;
}

QProcessEnvironment XDisplay::environment(const QString& runtimeFolder,
                                          const QString& platform) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

void XDisplay::useInThisProcess() const {
    qputenv("DISPLAY", _name.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
}

bool XDisplay::startChild(const QString& program, const QStringList& arguments,
                          const QByteArray& selection) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = environment(_home.path());
    // Their settings and caches go to a scratch home.
    env.insert(QStringLiteral("HOME"), _home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->setStandardOutputFile(QProcess::nullDevice());
    child->start(program, arguments);
    if (!child->waitForStarted(kXGuardMs)) return false;
    QProcess* started = child.get();
    _children.push_back(std::move(child));

    XConnection x(_name);
    if (!x.ok()) return false;
    const QDeadlineTimer guard(kXGuardMs);
    while (!guard.hasExpired()) {
        if (x.selectionOwner(selection.constData()) != 0) return true;
        if (started->state() == QProcess::NotRunning) return false;
        QThread::msleep(20);
    }
    return false;
}

bool XDisplay::startWindowManager() {
    if (!startChild(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, "WM_S0"))
        return false;
    // The manager owns its selection early in its start, and a window mapped
    // in the first moments after may never be framed (seen under load: the
    // request sat unanswered while the manager idled). Tests begin once a
    // window of our own is framed, asked again each second.
    const QDeadlineTimer guard(kXGuardMs);
    uint32_t probe = 0;
    {
        XConnection x(_name);
        if (!x.ok()) return false;
        probe = x.createWindow(QRect(0, 0, 16, 16), 0x000000, false);
        QDeadlineTimer again(1000);
        while (!guard.hasExpired()) {
            const uint32_t parent = x.parentOf(probe);
            if (parent != 0 && parent != x.root() && x.viewable(probe)) break;
            if (again.hasExpired()) {
                x.map(probe);
                again.setRemainingTime(1000);
            }
            QThread::msleep(20);
        }
        if (guard.hasExpired()) return false;
    }
    // Gone with its connection; the tests start with no window managed.
    XConnection x(_name);
    while (!guard.hasExpired()) {
        const QByteArray listed = x.property(x.root(), "_NET_CLIENT_LIST");
        const auto* ids = reinterpret_cast<const uint32_t*>(listed.constData());
        const auto* end = ids + listed.size() / 4;
        if (std::find(ids, end, probe) == end) return true;
        QThread::msleep(20);
    }
    return false;
}

bool XDisplay::startTray() {
    const std::size_t before = _children.size();
    const bool ok =
        startChild(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--SetDockType"),
                    QStringLiteral("false"), QStringLiteral("--height"), QStringLiteral("32")},
                   "_NET_SYSTEM_TRAY_S0");
    if (_children.size() > before) _tray = _children.back().get();
    return ok;
}

bool XDisplay::stopTray() {
    if (!_tray) return false;
    _tray->terminate();
    if (!_tray->waitForFinished(kXGuardMs)) {
        _tray->kill();
        _tray->waitForFinished(kXGuardMs);
    }
    for (auto it = _children.begin(); it != _children.end(); ++it) {
        if (it->get() == _tray) {
            _children.erase(it);
            break;
        }
    }
    _tray = nullptr;
    XConnection x(_name);
    const QDeadlineTimer guard(kXGuardMs);
    while (!guard.hasExpired()) {
        if (x.selectionOwner("_NET_SYSTEM_TRAY_S0") == 0) return true;
        QThread::msleep(20);
    }
    return false;
}

// ---------------------------------------------------------------------------

XConnection::XConnection(const QString& display) {
    _c = xcb_connect(display.toLatin1().constData(), nullptr);
}

XConnection::~XConnection() {
    if (_c) xcb_disconnect(_c);
}

bool XConnection::ok() const {
    return _c && !xcb_connection_has_error(_c);
}

uint32_t XConnection::intern(const char* name) {
    auto* reply =
        xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

QByteArray XConnection::property(uint32_t window, const char* name) {
    auto* reply = xcb_get_property_reply(
        _c, xcb_get_property(_c, 0, window, intern(name), XCB_ATOM_ANY, 0, 1024), nullptr);
    QByteArray value;
    if (reply) {
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return value;
}

std::vector<uint32_t> XConnection::atoms(uint32_t window, const char* name) {
    const QByteArray raw = property(window, name);
    std::vector<uint32_t> out(size_t(raw.size()) / 4);
    if (!out.empty()) std::memcpy(out.data(), raw.constData(), out.size() * 4);
    return out;
}

uint32_t XConnection::selectionOwner(const char* selection) {
    auto* reply =
        xcb_get_selection_owner_reply(_c, xcb_get_selection_owner(_c, intern(selection)), nullptr);
    const uint32_t owner = reply ? reply->owner : 0;
    std::free(reply);
    return owner;
}

uint32_t XConnection::parentOf(uint32_t window) {
    auto* tree = xcb_query_tree_reply(_c, xcb_query_tree(_c, window), nullptr);
    const uint32_t parent = tree ? tree->parent : 0;
    std::free(tree);
    return parent;
}

QPoint XConnection::rootPosition(uint32_t window) {
    auto* reply = xcb_translate_coordinates_reply(
        _c, xcb_translate_coordinates(_c, window, root(), 0, 0), nullptr);
    const QPoint at = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
    std::free(reply);
    return at;
}

QSize XConnection::sizeOf(uint32_t window) {
    auto* reply = xcb_get_geometry_reply(_c, xcb_get_geometry(_c, window), nullptr);
    const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
    std::free(reply);
    return size;
}

bool XConnection::viewable(uint32_t window) {
    auto* attributes =
        xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, window), nullptr);
    const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return shown;
}

uint32_t XConnection::root() {
    return xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
}

int XConnection::viewableWindowsNamed(const QByteArray& name) {
    auto* tree = xcb_query_tree_reply(_c, xcb_query_tree(_c, root()), nullptr);
    if (!tree) return 0;
    int found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (viewable(children[i]) && property(children[i], "WM_NAME") == name) ++found;
    }
    std::free(tree);
    return found;
}

void XConnection::movePointer(int x, int y) {
    xcb_test_fake_input(_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), int16_t(x), int16_t(y),
                        0);
    flush();
}

void XConnection::button(int number, bool press) {
    xcb_test_fake_input(_c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, uint8_t(number),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    flush();
}

void XConnection::key(int keycode, bool press) {
    xcb_test_fake_input(_c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, uint8_t(keycode),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    flush();
}

int XConnection::keycodeFor(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(_c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        _c, xcb_get_keyboard_mapping(_c, setup->min_keycode, uint8_t(count)), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    int found = 0;
    for (int i = 0; i < length && !found; ++i) {
        if (symbols[i] == keysym) found = setup->min_keycode + i / reply->keysyms_per_keycode;
    }
    std::free(reply);
    return found;
}

uint32_t XConnection::createWindow(const QRect& at, uint32_t rgb, bool overrideRedirect) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
    const xcb_window_t window = xcb_generate_id(_c);
    // A 24-bit true colour screen: the pixel is the colour.
    const uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u};
    xcb_create_window(_c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(at.x()),
                      int16_t(at.y()), uint16_t(at.width()), uint16_t(at.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(_c, window);
    flush();
    return window;
}

void XConnection::map(uint32_t window) {
    xcb_map_window(_c, window);
    flush();
}

void XConnection::focus(uint32_t window) {
    xcb_set_input_focus(_c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    flush();
}

bool XConnection::focusWhenShown(uint32_t window) {
    const QDeadlineTimer guard(kXGuardMs);
    while (!guard.hasExpired()) {
        QCoreApplication::processEvents();
        if (viewable(window)) {
            if (focusedWindow() == window) return true;
            focus(window);
        }
        QThread::msleep(5);
    }
    return false;
}

uint32_t XConnection::focusedWindow() {
    auto* reply = xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr);
    const uint32_t window = reply ? reply->focus : 0;
    std::free(reply);
    return window;
}

uint32_t XConnection::pixelAt(int x, int y) {
    auto* reply = xcb_get_image_reply(
        _c, xcb_get_image(_c, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), int16_t(x), int16_t(y), 1, 1, ~0u),
        nullptr);
    uint32_t pixel = 0;
    if (reply && xcb_get_image_data_length(reply) >= 4) {
        std::memcpy(&pixel, xcb_get_image_data(reply), 4);
    }
    std::free(reply);
    return pixel & 0xffffff;
}

void XConnection::flush() {
    xcb_flush(_c);
    // A round trip, so the server has taken everything sent so far.
    std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
}

}  // namespace zendrel::test
