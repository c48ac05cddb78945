/*
 * Turns the client's requests into named messages to the host and reads the host's loosely typed
 * answers back into plain values. Requests pack their arguments into a QVariantMap and await
 * invoke or invokeOrThrow from ChannelShell. In the other direction, events arrive through news():
 * "window" updates the stored look and "call" goes to the call page listeners. Map entries are
 * mostly checked by exact type before use, so a missing or odd one becomes a default or none
 * instead of being converted.
 */
#include "native/desktop_shell.h"

#include "data/errors.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zendrel {

namespace {

// The type is tested first because QVariant::toBool also converts numbers and strings, so 1 or
// "true" would pass. A value that is not a bool fails both this and _isFalse, which lets a caller
// choose what a missing entry means.
bool _isTrue(const QVariant& v) {
    return v.typeId() == QMetaType::Bool && v.toBool();
}

bool _isFalse(const QVariant& v) {
    return v.typeId() == QMetaType::Bool && !v.toBool();
}

// A pixel coordinate as a 32-bit integer; out-of-range values stick to the
// ends instead of wrapping.
qint32 _toInt32(double v) {
    // NaN compares false with both bounds below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(v)) return 0;
    // The bounds are tested before the cast, since converting a double outside the target's range
    // is undefined in C++.
    if (v <= double(std::numeric_limits<qint32>::min())) return std::numeric_limits<qint32>::min();
    if (v >= double(std::numeric_limits<qint32>::max())) return std::numeric_limits<qint32>::max();
    return qint32(v);
}

// Takes differences worked out in 64 bits: a width of 100 less a left edge of -2147483648 is
// 2147483748, which becomes 2147483647 here.
qint32 _toInt32(qint64 v) {
    return qint32(std::clamp<qint64>(v, std::numeric_limits<qint32>::min(),
                                     std::numeric_limits<qint32>::max()));
}

// Reads a captured key from the host's map. The code may come as an integer or a double; any other
// type, or no map at all, gives none.
std::optional<PttKey> _readPttKey(const QVariant& answer) {
    if (answer.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = answer.toMap();
    const QVariant vk = map.value(QStringLiteral("vk"));
    qint64 code = 0;
    switch (vk.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            code = vk.toLongLong();
            break;
        case QMetaType::Double: {
            const double d = vk.toDouble();
            // Tested before the conversion to an integer, which is undefined for infinity, NaN and
            // huge values. A fraction is cut off, so 65.9 becomes 65.
            if (!std::isfinite(d) || std::abs(d) >= 2147483648.0) return std::nullopt;
            code = qint64(std::trunc(d));
            break;
        }
        default:
            return std::nullopt;
    }
    // 0 is how the host says the capture was cancelled; a code past the int
    // range names no key.
    if (code == 0 || code != qint64(int(code))) return std::nullopt;
    const QVariant name = map.value(QStringLiteral("name"));
    // A key without a name still gets a label from its code: 65 becomes "Key 65".
    return PttKey(int(code), noValue(name) ? QStringLiteral("Key %1").arg(code) : hostText(name));
}

// The id is required, so an entry without one gives none, while a missing name only leaves the
// name empty.
std::optional<AudioEndpoint> _readEndpoint(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = value.toMap();
    const QVariant id = map.value(QStringLiteral("id"));
    if (noValue(id)) return std::nullopt;
    const QVariant name = map.value(QStringLiteral("name"));
    return AudioEndpoint(hostText(id), noValue(name) ? QString() : hostText(name));
}

// Only a real byte array counts, because toByteArray would also turn text into bytes. An empty
// array is still a value, distinct from none.
std::optional<QByteArray> _bytes(const QVariant& v) {
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
}

}  // namespace

WindowsShell::WindowsShell(BinaryMessenger& messenger, QObject* parent)
    : ChannelShell(messenger, parent) {
    // The listener captures this, so it must not be called once the shell is gone; _windowEvents
    // keeps its subscription with the shell.
    _windowEvents = news().listen([this](const HostEvent& event) {
        if (event.method == QLatin1String("window")) _setLook(event.args);
    });
}

WindowsShell::~WindowsShell() = default;

// Shared by the "window" events and the answer in customFrame. Anything but a map leaves the last
// look as it was; an empty map reads as not maximized and active.
void WindowsShell::_setLook(const QVariant& args) {
    if (args.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap map = args.toMap();
    // A missing "active" reads as active.
    const WindowLook look(_isTrue(map.value(QStringLiteral("maximized"))),
                          !_isFalse(map.value(QStringLiteral("active"))));
    // An unchanged look emits nothing, so repeated reports from the host do not disturb the
    // listeners.
    if (look == _look) return;
    // Stored before the signal, so that a directly connected slot already finds the new look in
    // the shell.
    _look = look;
    Q_EMIT lookChanged(_look);
}

// Each call adds a listener of its own, and the caller gets the Subscription for it. This is the
// way back for what postToCallPage sends out.
Subscription WindowsShell::callPageMessages(std::function<void(const QString& message)> listener) {
    return news().listen([listener = std::move(listener)](const HostEvent& event) {
        if (event.method == QLatin1String("call")) listener(hostText(event.args));
    });
}

// Answers at once, without asking the host.
QCoro::Task<bool> WindowsShell::cleanMic() {
    co_return false;
}

QCoro::Task<QVariantMap> WindowsShell::status() {
    const std::optional<QVariantMap> answer =
        co_await invoke<QVariantMap>(QStringLiteral("status"));
    co_return answer.value_or(QVariantMap());
}

QCoro::Task<bool> WindowsShell::customFrame() {
    // The shell may be deleted while this waits for the host, and then this would dangle. After
    // the wait only the guarded pointer and the local answer are used.
    const QPointer<WindowsShell> self(this);
    const std::optional<QVariantMap> answer = co_await invoke<QVariantMap>(QStringLiteral("frame"));
    if (!answer) co_return false;
    // The same answer carries the window's look, so it is known without waiting for a "window"
    // event, and lookChanged goes out before the caller resumes.
    if (self) self->_setLook(QVariant(*answer));
    co_return _isTrue(answer->value(QStringLiteral("custom")));
}

// Sends the button areas as flat lists, four numbers to a button. With width 800, a button from
// 700.4 to 745.6 across and 0 to 32 down gives 700, 0, 746, 32 from the left and 100, 0, 54, 32
// from the right.
QCoro::Task<> WindowsShell::setTitleBar(int height, QList<QRectF> buttons, int width) {
    QList<qint32> fromLeft;
    QList<qint32> fromRight;
    fromLeft.reserve(buttons.size() * 4);
    fromRight.reserve(buttons.size() * 4);
    for (const QRectF& r : buttons) {
        // Rounded outwards, left and top down, right and bottom up, so that pixels a button covers
        // only in part belong to it.
        const qint32 left = _toInt32(std::floor(r.left()));
        const qint32 top = _toInt32(std::floor(r.top()));
        const qint32 right = _toInt32(std::ceil(r.right()));
        const qint32 bottom = _toInt32(std::ceil(r.bottom()));
        fromLeft << left << top << right << bottom;
        // Measured from the right edge, so the host keeps them right when the
        // window is resized before the next report.
        fromRight << _toInt32(qint64(width) - left) << top << _toInt32(qint64(width) - right)
                  << bottom;
    }
    QVariantMap args;
    args.insert(QStringLiteral("height"), height);
    args.insert(QStringLiteral("buttons"), QVariant::fromValue(fromLeft));
    args.insert(QStringLiteral("fromRight"), QVariant::fromValue(fromRight));
    co_await invoke(QStringLiteral("titleBar"), args);
}

QCoro::Task<> WindowsShell::minimize() {
    co_await invoke(QStringLiteral("windowMinimize"));
}

QCoro::Task<> WindowsShell::toggleMaximize() {
    co_await invoke(QStringLiteral("windowMaximize"));
}

QCoro::Task<> WindowsShell::closeWindow() {
    co_await invoke(QStringLiteral("windowClose"));
}

QCoro::Task<> WindowsShell::setCloseToTray(bool on) {
    QVariantMap args;
    args.insert(QStringLiteral("on"), on);
    co_await invoke(QStringLiteral("setCloseToTray"), args);
}

QCoro::Task<> WindowsShell::setTrayTooltip(QString tooltip) {
    QVariantMap args;
    args.insert(QStringLiteral("tooltip"), tooltip);
    co_await invoke(QStringLiteral("setTray"), args);
}

QCoro::Task<> WindowsShell::notify(QString id, QString title, QString body, QString target) {
    QVariantMap args;
    args.insert(QStringLiteral("id"), id);
    args.insert(QStringLiteral("title"), title);
    args.insert(QStringLiteral("body"), body);
    args.insert(QStringLiteral("target"), target);
    co_await invoke(QStringLiteral("notify"), args);
}

QCoro::Task<> WindowsShell::flash() {
    co_await invoke(QStringLiteral("flash"));
}

QCoro::Task<> WindowsShell::setBadge(int count, QByteArray rgba) {
    QVariantMap args;
    args.insert(QStringLiteral("count"), count);
    args.insert(QStringLiteral("rgba"), rgba);
    // The bytes carry no dimensions and are not measured here, so the caller has to draw the badge
    // for this fixed size.
    args.insert(QStringLiteral("size"), 32);
    co_await invoke(QStringLiteral("setBadge"), args);
}

QCoro::Task<> WindowsShell::playSound(QByteArray wav, bool loop) {
    QVariantMap args;
    args.insert(QStringLiteral("wav"), wav);
    args.insert(QStringLiteral("loop"), loop);
    co_await invoke(QStringLiteral("playSound"), args);
}

QCoro::Task<> WindowsShell::stopSound() {
    co_await invoke(QStringLiteral("stopSound"));
}

// Uses the same host method as hideOverlay; the presence of the picture's bytes tells the two
// apart. Width and height must match the bytes, as nothing here compares them.
QCoro::Task<> WindowsShell::showOverlay(QByteArray rgba, int width, int height) {
    QVariantMap args;
    args.insert(QStringLiteral("rgba"), rgba);
    args.insert(QStringLiteral("width"), width);
    args.insert(QStringLiteral("height"), height);
    co_await invoke(QStringLiteral("overlay"), args);
}

QCoro::Task<> WindowsShell::hideOverlay() {
    // An empty map, not none: the host hides the overlay for a picture without bytes.
    const QVariant args = QVariantMap();
    co_await invoke(QStringLiteral("overlay"), args);
}

QCoro::Task<double> WindowsShell::overlayScale() {
    const std::optional<double> scale = co_await invoke<double>(QStringLiteral("overlayScale"));
    // Without an answer the scale is 1, which leaves sizes unchanged for a caller that multiplies
    // by it.
    co_return scale.value_or(1.0);
}

QCoro::Task<std::optional<PttKey>> WindowsShell::captureKey() {
    const QVariant answer = co_await invoke(QStringLiteral("captureKey"));
    // A cancelled capture and an unreadable answer both come out as none, so the caller cannot
    // tell them apart.
    co_return _readPttKey(answer);
}

QCoro::Task<> WindowsShell::setPushToTalk(int vk) {
    QVariantMap args;
    args.insert(QStringLiteral("vk"), vk);
    co_await invoke(QStringLiteral("setPushToTalk"), args);
}

QCoro::Task<AudioEndpoints> WindowsShell::audioEndpoints() {
    // No answer becomes an empty map, from which all four endpoints read as none. Each is read on
    // its own, so one bad entry does not cost the others.
    const QVariantMap map =
        (co_await invoke<QVariantMap>(QStringLiteral("audioEndpoints"))).value_or(QVariantMap());
    co_return AudioEndpoints(_readEndpoint(map.value(QStringLiteral("inputComms"))),
                             _readEndpoint(map.value(QStringLiteral("inputDefault"))),
                             _readEndpoint(map.value(QStringLiteral("outputComms"))),
                             _readEndpoint(map.value(QStringLiteral("outputDefault"))));
}

QCoro::Task<ClipboardContent> WindowsShell::clipboard() {
    const QVariantMap map =
        (co_await invoke<QVariantMap>(QStringLiteral("clipboard"))).value_or(QVariantMap());
    QStringList files;
    const QVariant rawFiles = map.value(QStringLiteral("files"));
    // No "files" entry is ordinary and leaves the list empty, but an entry of another type throws
    // to the caller instead of passing for an empty clipboard.
    if (!noValue(rawFiles)) {
        if (rawFiles.typeId() != QMetaType::QVariantList) {
            throw FormatError(QStringLiteral("the clipboard's files are not a list"));
        }
        const QVariantList list = rawFiles.toList();
        files.reserve(list.size());
        for (const QVariant& path : list) files.append(hostText(path));
    }
    co_return ClipboardContent(_isTrue(map.value(QStringLiteral("text"))), files,
                               _bytes(map.value(QStringLiteral("png"))),
                               _bytes(map.value(QStringLiteral("dib"))));
}

QCoro::Task<QList<ShareSource>> WindowsShell::shareSources() {
    const std::optional<QVariantList> list =
        co_await invokeOrThrow<QVariantList>(QStringLiteral("shareSources"));
    QList<ShareSource> sources;
    if (!list) co_return sources;
    sources.reserve(list->size());
    for (const QVariant& element : *list) {
        // An element that is not a map is skipped, so the result can be shorter than the host's
        // list; the order stays.
        if (element.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap map = element.toMap();
        const QVariant name = map.value(QStringLiteral("name"));
        sources.append(ShareSource(hostText(map.value(QStringLiteral("id"))),
                                   noValue(name) ? QString() : hostText(name),
                                   _isTrue(map.value(QStringLiteral("screen"))),
                                   _bytes(map.value(QStringLiteral("thumbnail")))));
    }
    co_return sources;
}

QCoro::Task<> WindowsShell::startShareCapture(QString id, bool audio, int fps,
                                              std::optional<int> height) {
    QVariantMap args;
    args.insert(QStringLiteral("id"), id);
    args.insert(QStringLiteral("audio"), audio);
    // 0: the source's own size.
    args.insert(QStringLiteral("height"), height.value_or(0));
    args.insert(QStringLiteral("fps"), fps);
    co_await invokeOrThrow(QStringLiteral("shareStart"), args);
}

QCoro::Task<> WindowsShell::stopShareCapture() {
    co_await invoke(QStringLiteral("shareStop"));
}

QCoro::Task<> WindowsShell::openCallPage() {
    co_await invokeOrThrow(QStringLiteral("callOpen"));
}

QCoro::Task<> WindowsShell::closeCallPage() {
    co_await invoke(QStringLiteral("callClose"));
}

QCoro::Task<> WindowsShell::postToCallPage(QString json) {
    QVariantMap args;
    args.insert(QStringLiteral("json"), json);
    co_await invoke(QStringLiteral("callPost"), args);
}

QCoro::Task<std::optional<qint64>> WindowsShell::openVideoTexture() {
    const std::optional<qint64> id = co_await invoke<qint64>(QStringLiteral("videoOpen"));
    // 0 is a valid id, so only a negative one counts as no texture: -1 gives none, 0 is passed on.
    if (!id || *id < 0) co_return std::nullopt;
    co_return id;
}

QCoro::Task<> WindowsShell::closeVideoTexture(qint64 id) {
    QVariantMap args;
    args.insert(QStringLiteral("id"), id);
    co_await invoke(QStringLiteral("videoClose"), args);
}

QCoro::Task<> WindowsShell::quit() {
    co_await invoke(QStringLiteral("quit"));
}

}  // namespace zendrel
