#include "media/share_sources.h"

#include "media/screen_capture.h"
#include "media/x_conn.h"

#include <QStringDecoder>

#include <xcb/composite.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zendrel {

namespace {

// The pixels of a drawable's rectangle as a picture of its own; the layout is
// that of the window's visual (the root's for a screen).
QImage _grab(XConn& x, PixelLayout layout, xcb_drawable_t drawable, int left, int top, int width,
             int height) {
    if (layout == PixelLayout::Unreadable) return {};
    auto* reply = xcb_get_image_reply(
        x.get(),
        xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(left), int16_t(top),
                      uint16_t(width), uint16_t(height), ~0u),
        nullptr);
    if (!reply) return {};
    QImage image;
    const int length = xcb_get_image_data_length(reply);
    if (int64_t(length) == int64_t(width) * height * 4) {
        image = QImage(width, height, QImage::Format_RGB32);
        const uint8_t* data = xcb_get_image_data(reply);
        for (int row = 0; row < height; ++row) {
            std::memcpy(image.scanLine(row), data + size_t(row) * width * 4, size_t(width) * 4);
            if (layout == PixelLayout::Bgrx10) ToBgrx8(image.scanLine(row), size_t(width));
        }
    }
    std::free(reply);
    return image;
}

// A title as the window gives it, cut at its first zero.
QByteArray _title(XConn& x, xcb_window_t window) {
    QByteArray bytes = x.property(window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"));
    if (bytes.isEmpty()) {
        // The old property is Latin-1.
        bytes = QString::fromLatin1(x.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)).toUtf8();
    }
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    return bytes;
}

// A title that isn't UTF-8 gives the empty name.
QString _name(const QByteArray& title) {
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(title);
    return decode.hasError() ? QString() : text;
}

bool _hasAny(const std::vector<uint32_t>& atoms, const std::vector<xcb_atom_t>& wanted) {
    return std::any_of(atoms.begin(), atoms.end(), [&](uint32_t a) {
        return a != XCB_ATOM_NONE && std::find(wanted.begin(), wanted.end(), a) != wanted.end();
    });
}

struct Atoms {
    xcb_atom_t state, hidden, skipTaskbar, type, pid, wmState;
    std::vector<xcb_atom_t> toolTypes, shellTypes;
    explicit Atoms(XConn& x)
        : state(x.atom("_NET_WM_STATE")),
          hidden(x.atom("_NET_WM_STATE_HIDDEN")),
          skipTaskbar(x.atom("_NET_WM_STATE_SKIP_TASKBAR")),
          type(x.atom("_NET_WM_WINDOW_TYPE")),
          pid(x.atom("_NET_WM_PID")),
          wmState(x.atom("WM_STATE")) {
        for (const char* name :
             {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
              "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_SPLASH",
              "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
              "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
              "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"}) {
            toolTypes.push_back(x.atom(name));
        }
        shellTypes = {x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"), x.atom("_NET_WM_WINDOW_TYPE_DOCK")};
    }
};

WindowFacts _facts(XConn& x, const Atoms& a, xcb_window_t window) {
    WindowFacts f;
    auto* attributes = xcb_get_window_attributes_reply(
        x.get(), xcb_get_window_attributes(x.get(), window), nullptr);
    if (!attributes) return f;  // gone
    f.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    const std::vector<uint32_t> state = x.words(window, a.state, XCB_ATOM_ATOM);
    const std::vector<uint32_t> wmState = x.words(window, a.wmState, a.wmState);
    f.minimised = _hasAny(state, {a.hidden}) || (!wmState.empty() && wmState.front() == 3);
    const std::vector<uint32_t> owner = x.words(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    f.owned = !owner.empty() && owner.front() != XCB_WINDOW_NONE;
    const std::vector<uint32_t> types = x.words(window, a.type, XCB_ATOM_ATOM);
    f.tool = _hasAny(types, a.toolTypes) || _hasAny(state, {a.skipTaskbar});
    f.desktopOrDock = _hasAny(types, a.shellTypes);
    const std::vector<uint32_t> pid = x.words(window, a.pid, XCB_ATOM_CARDINAL);
    f.pid = pid.empty() ? 0 : pid.front();
    f.title = _title(x, window);
    auto* geometry = xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), window), nullptr);
    if (geometry) {
        f.width = geometry->width;
        f.height = geometry->height;
        std::free(geometry);
    }
    return f;
}

// Client windows front to back: the window manager's stacking list read
// backwards, or the root's children when no manager keeps one.
std::vector<xcb_window_t> _topLevels(XConn& x) {
    std::vector<uint32_t> stack =
        x.words(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (stack.empty()) {
        auto* tree = xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr);
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            stack.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
    }
    return {stack.rbegin(), stack.rend()};
}

QByteArray _windowThumbnail(XConn& x, bool composite, xcb_window_t window, int boxWidth,
                            int boxHeight) {
    const xcb_get_geometry_cookie_t askedGeometry = xcb_get_geometry(x.get(), window);
    const xcb_get_window_attributes_cookie_t askedVisual =
        xcb_get_window_attributes(x.get(), window);
    auto* geometry = xcb_get_geometry_reply(x.get(), askedGeometry, nullptr);
    auto* attributes = xcb_get_window_attributes_reply(x.get(), askedVisual, nullptr);
    const bool there = geometry && attributes;
    const int width = geometry ? geometry->width : 0, height = geometry ? geometry->height : 0;
    const PixelLayout layout = attributes ? x.layout(attributes->visual) : PixelLayout::Unreadable;
    std::free(geometry);
    std::free(attributes);
    if (!there || layout == PixelLayout::Unreadable) return {};
    if (width <= 0 || height <= 0 || width > kLargestSource || height > kLargestSource) return {};
    QImage picture;
    if (composite) {
        // The window's own pixmap holds its covered parts too. Redirection
        // made here ends with this connection.
        xcb_composite_redirect_window(x.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        const xcb_pixmap_t pixmap = xcb_generate_id(x.get());
        xcb_void_cookie_t named = xcb_composite_name_window_pixmap_checked(x.get(), window, pixmap);
        if (xcb_generic_error_t* error = xcb_request_check(x.get(), named)) {
            std::free(error);
        } else {
            picture = _grab(x, layout, pixmap, 0, 0, width, height);
            xcb_free_pixmap(x.get(), pixmap);
        }
        xcb_composite_unredirect_window(x.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    } else {
        picture = _grab(x, layout, window, 0, 0, width, height);
    }
    if (picture.isNull()) return {};
    return ScaleThumbnail(picture, picture.rect(), boxWidth, boxHeight);
}

bool _hasComposite(XConn& x) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.get(), &xcb_composite_id);
    if (!ext || !ext->present) return false;
    auto* version = xcb_composite_query_version_reply(
        x.get(), xcb_composite_query_version(x.get(), 0, 4), nullptr);
    const bool ok = version && (version->major_version > 0 || version->minor_version >= 2);
    std::free(version);
    return ok;
}

}  // namespace

bool IsShareableWindow(const WindowFacts& w, uint32_t ownPid) {
    if (!w.viewable || w.minimised || w.owned || w.tool) return false;
    if (ownPid != 0 && w.pid == ownPid) return false;
    if (w.title.isEmpty() || w.desktopOrDock) return false;
    return w.width >= 40 && w.height >= 40;
}

QString MonitorName(int place, int count, bool primary) {
    if (count == 1) return QStringLiteral("Your screen");
    QString name = QStringLiteral("Screen %1").arg(place);
    if (primary) name += QStringLiteral(" (main)");
    return name;
}

QByteArray EncodeBmp24(const uint8_t* pixels, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const uint32_t row = (uint32_t(width) * 3 + 3) & ~3u;
    const uint32_t data = row * uint32_t(height);
    QByteArray out(qsizetype(54 + data), '\0');
    auto* b = reinterpret_cast<uint8_t*>(out.data());
    auto put32 = [b](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54 + data);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    b[26] = 1;
    b[28] = 24;
    put32(34, data);
    for (int k = 0; k < height; ++k) {
        const uint8_t* from = pixels + size_t(height - 1 - k) * size_t(width) * 4;
        uint8_t* to = b + 54 + size_t(k) * row;
        for (int i = 0; i < width; ++i) {
            to[3 * i] = from[4 * i];
            to[3 * i + 1] = from[4 * i + 1];
            to[3 * i + 2] = from[4 * i + 2];
        }
    }
    return out;
}

QByteArray ScaleThumbnail(const QImage& source, const QRect& rect, int boxWidth, int boxHeight) {
    const QRect part = rect.intersected(source.rect());
    if (part.isEmpty() || boxWidth <= 0 || boxHeight <= 0) return {};
    const double f =
        std::min({double(boxWidth) / part.width(), double(boxHeight) / part.height(), 1.0});
    const int width = std::max(1, int(part.width() * f));
    const int height = std::max(1, int(part.height() * f));
    QImage picture = source.copy(part);
    if (picture.size() != QSize(width, height)) {
        picture = picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Little-endian 0xAARRGGBB is the BGRA the encoder reads; 32-bit rows have no gaps.
    picture = picture.convertToFormat(QImage::Format_RGB32);
    if (picture.isNull()) return {};
    return EncodeBmp24(picture.constBits(), picture.width(), picture.height());
}

QByteArray WindowThumbnail(uint64_t window, int boxWidth, int boxHeight) {
    if (window == 0 || window > UINT32_MAX) return {};
    XConn x;
    if (!x.ok()) return {};
    return _windowThumbnail(x, _hasComposite(x), xcb_window_t(window), boxWidth, boxHeight);
}

std::vector<ShareSourceInfo> ListShareSources(int boxWidth, int boxHeight, uint32_t ownPid) {
    std::vector<ShareSourceInfo> out;
    const std::vector<MonitorEntry> monitors = ListMonitors();
    XConn x;
    if (!x.ok()) return out;
    const int count = int(monitors.size());
    const PixelLayout screenLayout = x.layout(x.screen()->root_visual);
    for (int i = 0; i < count; ++i) {
        const MonitorEntry& m = monitors[size_t(i)];
        ShareSourceInfo info;
        info.id = QStringLiteral("screen:%1").arg(m.handle);
        info.name = MonitorName(i + 1, count, m.primary);
        info.screen = true;
        const QImage picture =
            _grab(x, screenLayout, x.root(), m.left, m.top, m.width(), m.height());
        if (!picture.isNull()) {
            info.thumbnail = ScaleThumbnail(picture, picture.rect(), boxWidth, boxHeight);
        }
        out.push_back(std::move(info));
    }
    const bool composite = _hasComposite(x);
    const Atoms atoms(x);
    std::vector<std::pair<xcb_window_t, QByteArray>> windows;
    for (const xcb_window_t w : _topLevels(x)) {
        const WindowFacts facts = _facts(x, atoms, w);
        if (IsShareableWindow(facts, ownPid)) windows.emplace_back(w, facts.title);
    }
    for (const auto& [w, title] : windows) {
        ShareSourceInfo info;
        info.id = QStringLiteral("window:%1").arg(w);
        info.name = _name(title);
        info.thumbnail = _windowThumbnail(x, composite, w, boxWidth, boxHeight);
        out.push_back(std::move(info));
    }
    return out;
}

QVariantList ShareSourcesAnswer(const std::vector<ShareSourceInfo>& sources) {
    QVariantList out;
    out.reserve(qsizetype(sources.size()));
    for (const ShareSourceInfo& s : sources) {
        QVariantMap map{{QStringLiteral("id"), s.id},
                        {QStringLiteral("name"), s.name},
                        {QStringLiteral("screen"), s.screen}};
        if (!s.thumbnail.isEmpty()) map.insert(QStringLiteral("thumbnail"), s.thumbnail);
        out.append(map);
    }
    return out;
}

}  // namespace zendrel
