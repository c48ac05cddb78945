/*
 * Carries the life of the top-level window from Open through Present to Teardown, with _open
 * telling whether there is a window to show or take down. Open makes the native window without
 * showing it, and both closing and destruction end in Teardown. The attached content is refitted
 * on resize and margin changes, and gets the focus back when the window becomes active.
 */
#include "win32_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace zendrel {

Win32Window::Win32Window() = default;

Win32Window::~Win32Window() {
    Teardown();
}

bool Win32Window::Open(const QString& title, const QPoint& origin, const QSize& size) {
    // This runs WindowDestroyed even on a first Open, so an override must cope with nothing having
    // been created.
    Teardown();
    setWindowTitle(title);
    // Logical units: Qt scales them to the screen's pixels.
    setGeometry(QRect(origin, size));
    // Asking for the id makes Qt create the native window now, while it is still hidden;
    // ApplyDarkFrame needs it to set its property.
    if (!winId()) return false;
    _open = true;
    ApplyDarkFrame(this);
    return WindowCreated();
}

bool Win32Window::Present() {
    if (!_open) return false;
    showNormal();
    raise();
    activateWindow();
    return true;
}

void Win32Window::Teardown() {
    WindowDestroyed();
    if (!_open) return;
    // Cleared before the rest, so a Teardown that follows, as from the destructor after a close,
    // neither hides nor exits again.
    _open = false;
    hide();
    if (_quitWithWindow) QCoreApplication::exit(0);
}

void Win32Window::AttachContent(QWidget* content) {
    _content = content;
    if (!content) return;
    content->setParent(this);
    content->setGeometry(ContentRect());
    // setParent hides a widget, so it has to be shown again.
    content->show();
    content->setFocus();
}

void Win32Window::closeEvent(QCloseEvent* event) {
    event->accept();
    Teardown();
}

void Win32Window::resizeEvent(QResizeEvent* event) {
    if (_content) _content->setGeometry(ContentRect());
    QWidget::resizeEvent(event);
}

bool Win32Window::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && _content) _content->setFocus();
    if (event->type() == QEvent::ContentsRectChange && _content) {
        _content->setGeometry(ContentRect());
    }
    return QWidget::event(event);
}

void ApplyDarkFrame(QWidget* window) {
    // The GTK theme variant hint, which window managers that draw frames honour.
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    xcb_connection_t* connection = x11->connection();
    if (!connection) return;
    static constexpr char kName[] = "_GTK_THEME_VARIANT";
    static constexpr char kUtf8[] = "UTF8_STRING";
    // Both requests go out before either reply is awaited, which costs one round trip instead of
    // two. The lengths leave out the closing zero byte.
    const auto nameCookie = xcb_intern_atom(connection, 0, sizeof kName - 1, kName);
    const auto utf8Cookie = xcb_intern_atom(connection, 0, sizeof kUtf8 - 1, kUtf8);
    xcb_intern_atom_reply_t* name = xcb_intern_atom_reply(connection, nameCookie, nullptr);
    xcb_intern_atom_reply_t* utf8 = xcb_intern_atom_reply(connection, utf8Cookie, nullptr);
    if (name && utf8) {
        static constexpr char kDark[] = "dark";
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                            name->atom, utf8->atom, 8, sizeof kDark - 1, kDark);
        xcb_flush(connection);
    }
    free(name);
    free(utf8);
}

}  // namespace zendrel
