/*
 * Connects the client, which talks over a method channel, to the desktop: window, tray,
 * notifications, push-to-talk, overlay, sound, clipboard and the call page. Requests arrive in
 * DispatchMethod, which answers at once or hands the result to a method that answers later. In the
 * other direction PostEvent queues events and sends a bare wake, and the client collects them with
 * "pending". Quitting passes through RequestQuit, which gives the client time, and FinalQuit,
 * which tears the window down on a later turn of the event loop.
 */
#include "host_shell.h"

#include "drop_target.h"
#include "host_entry.h"
#include "main_window.h"
#include "toasts.h"
#include "tray_icon.h"
#include "win32_window.h"

#include "data/heap.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

namespace zendrel {

namespace {

// This key ends a capture without a choice, so it can't be captured itself.
constexpr int kEscape = 27;

bool isMouseCode(int code) {
    return code >= 4 && code <= 6;
}

// Base64 holds no quotes or backslashes, so the text needs no JSON escaping. The bytes "abc" with
// loop set give {"cmd":"sound","loop":true,"wav":"YWJj"}.
QString soundCommand(const QByteArray& wav, bool loop) {
    return QStringLiteral("{\"cmd\":\"sound\",\"loop\":%1,\"wav\":\"%2\"}")
        .arg(loop ? QStringLiteral("true") : QStringLiteral("false"),
             QString::fromLatin1(wav.toBase64()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Argument readers

std::optional<QVariant> FindArgument(const QVariant& arguments, const QString& key) {
    // Arguments that are not a map count as a map without the key. A key that is present with a
    // null value still gives a value, which the typed readers then turn down by its type.
    if (arguments.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = arguments.toMap();
    const auto it = map.constFind(key);
    if (it == map.constEnd()) return std::nullopt;
    return *it;
}

// Nothing is converted: the number 1 or the text "true" reads as false, like a missing key.
bool ReadBoolArgument(const QVariant& arguments, const QString& key) {
    const auto value = FindArgument(arguments, key);
    return value && value->typeId() == QMetaType::Bool && value->toBool();
}

int64_t ReadIntArgument(const QVariant& arguments, const QString& key) {
    const auto value = FindArgument(arguments, key);
    if (!value) return 0;
    // Both widths are taken, since a small number may arrive as either. Doubles and texts give 0,
    // the same as a missing key, so callers that must tell these apart use FindArgument.
    if (value->typeId() == QMetaType::Int || value->typeId() == QMetaType::LongLong) {
        return value->toLongLong();
    }
    return 0;
}

int32_t ReadInt32Argument(const QVariant& arguments, const QString& key) {
    // Keeps the low 32 bits instead of clamping: 4294967295 becomes -1 and 4294967297 becomes 1.
    return int32_t(uint32_t(uint64_t(ReadIntArgument(arguments, key))));
}

QString ReadStringArgument(const QVariant& arguments, const QString& key) {
    const auto value = FindArgument(arguments, key);
    if (!value || value->typeId() != QMetaType::QString) return QString();
    return value->toString();
}

// Unlike the string reader this tells a missing value from an empty one: playSound ignores the
// first and stops the sound on the second.
std::optional<QByteArray> ReadBytesArgument(const QVariant& arguments, const QString& key) {
    const auto value = FindArgument(arguments, key);
    if (!value || value->typeId() != QMetaType::QByteArray) return std::nullopt;
    return value->toByteArray();
}

std::optional<QList<qint32>> ReadInt32ListArgument(const QVariant& arguments, const QString& key) {
    const auto value = FindArgument(arguments, key);
    // The type must be exactly a list of 32-bit integers; a QVariantList that holds integers is
    // turned down.
    if (!value || value->typeId() != qMetaTypeId<QList<qint32>>()) return std::nullopt;
    return value->value<QList<qint32>>();
}

// Reads the height and the button rectangles as a flat list of numbers. "fromRight" wins over
// "buttons" whenever it is a valid list, even an empty one, and the flag tells the caption which
// of the two was given.
TitleBarLayout ReadTitleBarArguments(const QVariant& arguments) {
    TitleBarLayout layout;
    // A negative height becomes 0, as does a missing one.
    layout.height = std::max(ReadInt32Argument(arguments, QStringLiteral("height")), 0);
    std::optional<QList<qint32>> numbers =
        ReadInt32ListArgument(arguments, QStringLiteral("fromRight"));
    layout.fromRight = numbers.has_value();
    if (!numbers) numbers = ReadInt32ListArgument(arguments, QStringLiteral("buttons"));
    if (!numbers) return layout;
    // Four numbers make one button and an incomplete group at the end is dropped: ten numbers give
    // two buttons and leave two unused.
    for (qsizetype i = 0; i + 4 <= numbers->size(); i += 4) {
        layout.buttons.append(
            {numbers->at(i), numbers->at(i + 1), numbers->at(i + 2), numbers->at(i + 3)});
    }
    return layout;
}

// The mouse codes come first, so a system name can't replace theirs. Code 65 without a system name
// gives "Key 65".
QString KeyDisplayName(int code, const QString& systemName) {
    switch (code) {
        case 4:
            return QStringLiteral("Middle mouse button");
        case 5:
            return QStringLiteral("Mouse button 4");
        case 6:
            return QStringLiteral("Mouse button 5");
        default:
            break;
    }
    if (!systemName.isEmpty()) return systemName;
    return QStringLiteral("Key ") + QString::number(code);
}

double OverlayScale() {
    // The screen at the desktop's origin is preferred, as for the window's first place. Without
    // any screen, or with a ratio that is not positive, the scale is 1.
    QScreen* screen = QGuiApplication::screenAt(QPoint(0, 0));
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return 1.0;
    const double ratio = screen->devicePixelRatio();
    return ratio > 0 ? ratio : 1.0;
}

// ---------------------------------------------------------------------------

HostShell::HostShell(BinaryMessenger& messenger, Win32Window* window, TextureRegistrar* textures,
                     HostShellSetup setup)
    : _window(window),
      _clock(setup.clock),
      _sessionBus(setup.sessionBus),
      _systemBus(setup.systemBus),
      _dataPath(setup.dataPath),
      _caption(setup.caption),
      _parts(std::move(setup.parts)) {
    // A clock from the setup stays owned by the caller; the one made here belongs to this object.
    // The timers for quitting, capturing and trimming all run on it.
    if (!_clock) {
        _ownClock = std::make_unique<RealClock>();
        _clock = _ownClock.get();
    }

    // Made before the channel exists. An event the media sends this early is queued without a
    // wake, because PostEvent checks the channel.
    if (_parts.callMedia) {
        _callMedia = _parts.callMedia(
            textures, [this](const QString& event) { PostEvent(QStringLiteral("call"), event); });
    }

    _channel = std::make_unique<MethodChannel>(messenger, QLatin1String(kNativeChannel));
    _channel->setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            DispatchMethod(call, std::move(result));
        });

    // Without this part _hooks stays null: push-to-talk then reports nothing and a key capture
    // ends at once with no key.
    if (_parts.inputHooks) {
        _hooks = _parts.inputHooks(
            [this](int code, bool down, uint32_t info) { ReportInput(code, down, info); });
    }
    if (_parts.sound) _soundPlayer = _parts.sound();

    _programIcon = ProgramIcon(_dataPath);
    _tray = std::make_unique<TrayIcon>(_programIcon, _sessionBus);
    _tray->SetTooltip(QString());
    _tray->Add();
    connect(_tray.get(), &TrayIcon::openRequested, this, &HostShell::ShowMainWindow);
    connect(_tray.get(), &TrayIcon::quitRequested, this, &HostShell::RequestQuit);
    // The icon can come and go while the program runs, for example when the desktop's panel
    // restarts. HandleClose asks for its presence at each close, so these log lines describe what
    // the next close will do if closing to the tray is on.
    connect(_tray.get(), &TrayIcon::presenceChanged, this, [this](bool present) {
        if (present) {
            PostEvent(QStringLiteral("log"), QStringLiteral("tray icon back: closing hides"));
            return;
        }
        PostEvent(QStringLiteral("log"), QStringLiteral("no tray icon: closing quits"));
        // A window hidden in the tray that went would have no way back.
        if (_window && !_window->isVisible() && _window->IsOpen() && !_quitting) {
            ShowMainWindow();
        }
    });
    // Clicks bring the window up before the target is posted, so the client opens it in a window
    // that has been asked to show.
    connect(_tray.get(), &TrayIcon::balloonClicked, this, [this] {
        ShowMainWindow();
        // The target stays for a later click of the same balloon.
        if (!_balloonTarget.isEmpty()) PostEvent(QStringLiteral("open"), _balloonTarget);
    });

    _toasts = std::make_unique<Toasts>(
        _sessionBus, _dataPath + QStringLiteral("/assets/images/zendrel_logo.svg"));
    // Connected before Init, so an outcome that is reported during Init is heard too.
    connect(_toasts.get(), &Toasts::initialised, this, [this](bool available) {
        PostEvent(QStringLiteral("log"),
                  available ? QStringLiteral("notifications: ") + _toasts->NotificationSettingText()
                            : QStringLiteral("notifications: the tray's (") +
                                  _toasts->lastFailure() + QLatin1Char(')'));
    });
    connect(_toasts.get(), &Toasts::activated, this, [this](const QString& target) {
        ShowMainWindow();
        if (!target.isEmpty()) PostEvent(QStringLiteral("open"), target);
    });
    _toasts->Init();

    // The presence handler is connected after Add, so an icon missing from the start is reported
    // here.
    if (!_tray->present())
        PostEvent(QStringLiteral("log"), QStringLiteral("no tray icon: closing quits"));

    if (_window) _window->installEventFilter(this);
    if (_window) {
        // Qt runs the filter installed last first, so the drop target sees the window's events
        // before this object does. It passes on everything but the drag events.
        _dropTarget =
            std::make_unique<DropTarget>(_window.data(), [this](const QStringList& paths) {
                // To the front, like the window the files came from was.
                if (_window) {
                    _window->raise();
                    _window->activateWindow();
                }
                QVariantList list;
                for (const QString& path : paths) list.append(path);
                PostEvent(QStringLiteral("drop"), list);
            });
    }
    // The system's login service sends this signal with true before sleep and with false after it;
    // onPrepareForSleep acts on the second.
    if (_systemBus.isConnected()) {
        _systemBus.connect(QStringLiteral("org.freedesktop.login1"),
                           QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"),
                           QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    }
}

// Takes things down by hand because the parts call back into this object. The event sources and
// the media go first and the channel last, since answers and events still use it on the way.
HostShell::~HostShell() {
    if (_window) _window->removeEventFilter(this);
    if (_systemBus.isConnected()) {
        _systemBus.disconnect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(onPrepareForSleep(bool)));
    }
    _toasts.reset();

    // The media goes before the page it is bound to. The page's sinks test _callMedia, so a late
    // line or a stop notice from the page finds null and does nothing.
    _callMedia.reset();
    _callHost.reset();
    // A capture still waiting is answered as one that got no key, so the client is not left
    // without a reply.
    if (_captureAnswer) std::exchange(_captureAnswer, nullptr)->success();
    _captureTimer.reset();
    _quitTimer.reset();
    _trimTimer.reset();
    // With all of this cleared, UpdateInputHooks works out that neither keyboard nor mouse is
    // needed and stops the watching before the hooks go.
    _capturing = false;
    _captured = 0;
    _pttKey = 0;
    _pttHeld = false;
    UpdateInputHooks();
    _hooks.reset();
    // Only the local player: the call page went with the call window.
    if (_soundPlayer) _soundPlayer->Stop();
    // The player goes before the bytes, which it may read until it is stopped.
    _soundPlayer.reset();
    _sound.clear();
    HideOverlay();
    _dropTarget.reset();
    _tray.reset();
    _overlay.reset();
    _pending.clear();
    _channel.reset();
}

// Runs fn on the window on a later turn of the event loop, after the channel call or timer that
// asked for it has returned. Nothing is queued without a window, and the captured QPointer is
// tested again when the call runs.
template <typename Fn>
void HostShell::postToWindow(Fn fn) {
    if (!_window) return;
    QMetaObject::invokeMethod(
        _window.data(),
        [window = _window, fn = std::move(fn)] {
            if (window) fn(window.data());
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Events

void HostShell::PostEvent(const QString& name, const QVariant& value) {
    // Each event is a map of "method" and "args", queued in the order posted. Beyond the limit the
    // oldest are dropped, so a client that does not fetch can't make the queue grow without end.
    QVariantMap event;
    event.insert(QStringLiteral("method"), name);
    event.insert(QStringLiteral("args"), value);
    _pending.append(event);
    while (_pending.size() > kPendingEventLimit) _pending.removeFirst();
    // Not awaited: the client fetches with "pending" when it can.
    if (_channel) _channel->invokeMethod(QStringLiteral("wake"));
}

void HostShell::SendWindowEvent() {
    // Sends the remembered values, so callers update them first. Both go out together even when
    // one has changed.
    PostEvent(QStringLiteral("window"), QVariantMap{{QStringLiteral("maximized"), _lastMaximized},
                                                    {QStringLiteral("active"), _lastActive}});
}

QVariantMap HostShell::StatusMap() const {
    QVariantMap status;
    status.insert(QStringLiteral("appId"), QLatin1String(kAppId));
    status.insert(QStringLiteral("preview"), false);
    status.insert(QStringLiteral("version"), QLatin1String(kVersionText));
    status.insert(QStringLiteral("exe"), QCoreApplication::applicationFilePath());
    // Notifications read as "tray" until the desktop's service is known to be available, which
    // matches where Notify falls back to.
    status.insert(QStringLiteral("notifications"), _toasts && _toasts->available()
                                                       ? _toasts->NotificationSettingText()
                                                       : QStringLiteral("tray"));
    status.insert(QStringLiteral("tray"), _tray && _tray->present());
    return status;
}

// ---------------------------------------------------------------------------
// The window

bool HostShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window.data()) {
        switch (event->type()) {
            case QEvent::Close:
                // Returning true keeps the close event from the window, which therefore stays
                // alive, hidden or waiting for the client to finish. While quitting the event goes
                // through.
                if (HandleClose()) {
                    event->ignore();
                    return true;
                }
                break;
            case QEvent::WindowStateChange:
                WindowStateMaybeChanged();
                break;
            case QEvent::ActivationChange:
                ActiveMaybeChanged();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Decides what a close does: let it through while quitting, hide the window when closing to the
// tray is on and an icon is there, and otherwise begin to quit. Returns true when the window must
// not close by itself.
bool HostShell::HandleClose() {
    // While quitting, closing destroys the window at once.
    if (_quitting) return false;
    // Both are needed: without an icon a hidden window could not be brought back from the tray.
    if (_closeToTray && _tray->present()) {
        _window->hide();
        PostEvent(QStringLiteral("log"), QStringLiteral("closed: hidden in the tray"));
        return true;
    }
    // The window stays open meanwhile; FinalQuit removes it. A second close during that wait finds
    // _quitting set and destroys the window straight away.
    RequestQuit();
    return true;
}

// Called for each state change but posts only when the maximised state differs from the last one
// sent. Maximised, minimised and restored to maximised therefore sends one event, not three.
void HostShell::WindowStateMaybeChanged() {
    const Qt::WindowStates state = _window->windowState();
    // Minimising leaves the last maximised state as it was.
    if (state & Qt::WindowMinimized) return;
    const bool maximized = state.testFlag(Qt::WindowMaximized);
    if (maximized == _lastMaximized) return;
    _lastMaximized = maximized;
    SendWindowEvent();
}

void HostShell::ActiveMaybeChanged() {
    const bool active = _window->isActiveWindow();
    // Activation can be signalled without a change for this window, and the client hears only real
    // changes.
    if (active == _lastActive) return;
    _lastActive = active;
    SendWindowEvent();
}

// Used for clicks on the tray and on notifications, for a second copy of the program and for the
// client's own request. It works on a hidden, minimised or covered window.
void HostShell::ShowMainWindow() {
    if (!_window) return;
    // Restored from the taskbar as it was: maximised stays maximised.
    if (_window->windowState() & Qt::WindowMinimized) {
        // Clears just the minimised bit, which leaves the maximised one in place.
        _window->setWindowState(_window->windowState() & ~Qt::WindowMinimized);
    }
    _window->show();
    _window->raise();
    _window->activateWindow();
}

// Runs when a second copy of the program has handed over. The log line tells from the window's
// real state whether showing it worked.
void HostShell::HandleShowMessage() {
    ShowMainWindow();
    PostEvent(QStringLiteral("log"),
              _window && _window->isVisible()
                  ? QStringLiteral("shown: another copy was started")
                  : QStringLiteral("another copy was started, but the window stayed hidden"));
}

void HostShell::HandleResume() {
    PostEvent(QStringLiteral("resume"));
}

void HostShell::onPrepareForSleep(bool starting) {
    if (!starting) HandleResume();
}

// ---------------------------------------------------------------------------
// Quitting

void HostShell::RequestQuit() {
    // Further requests change nothing, so the client gets one "quit" event and the wait is not
    // started anew.
    if (_quitting) return;
    _quitting = true;
    PostEvent(QStringLiteral("quit"));
    // The client normally answers the event with its own "quit" call, which leads to FinalQuit; if
    // it does not, the timer gets there after kQuitWaitMs.
    _quitTimer = _clock->singleShot(kQuitWaitMs, [this] { FinalQuit(); });
}

// Reached from the client's "quit" call or from the end of the wait. The client may call it
// without any RequestQuit before, so the quitting state is set here as well.
void HostShell::FinalQuit() {
    _quitTimer.reset();
    _closeToTray = false;
    // Set before the tray icon goes: the presence handler would otherwise bring a hidden window
    // back while the program ends.
    _quitting = true;
    HideOverlay();
    _tray->Remove();
    // Destroying the window deletes this object: not while a channel call or
    // a timer of ours is still on the stack.
    postToWindow([](Win32Window* window) { window->Teardown(); });
}

// ---------------------------------------------------------------------------
// The channel

void HostShell::DispatchMethod(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    using Result = std::unique_ptr<MethodResult>;
    using Handler = void (*)(HostShell & shell, const QVariant& args, Result& result);
    // Built once and shared by all shells, so the handlers capture nothing and get the shell as a
    // parameter. The result comes by reference: a handler either answers it before it returns or
    // moves it on to whatever answers later.
    static const QHash<QString, Handler> table{
        {QStringLiteral("pending"),
         [](HostShell& s, const QVariant&, Result& r) {
             // Emptying the queue while reading it delivers each event once and in order. Events
             // posted after this wait for the next fetch.
             const QVariantList events = std::exchange(s._pending, {});
             r->success(events);
         }},
        {QStringLiteral("status"),
         [](HostShell& s, const QVariant&, Result& r) { r->success(s.StatusMap()); }},
        {QStringLiteral("notify"),
         [](HostShell& s, const QVariant& a, Result& r) {
             // The result moves on, since showing a notification is answered by a callback.
             s.Notify(ReadStringArgument(a, QStringLiteral("title")),
                      ReadStringArgument(a, QStringLiteral("body")),
                      ReadStringArgument(a, QStringLiteral("target")),
                      ReadStringArgument(a, QStringLiteral("id")), std::move(r));
         }},
        {QStringLiteral("setBadge"),
         [](HostShell& s, const QVariant& a, Result& r) {
             s.SetBadge(ReadInt32Argument(a, QStringLiteral("count")),
                        ReadBytesArgument(a, QStringLiteral("rgba")),
                        ReadInt32Argument(a, QStringLiteral("size")));
             r->success();
         }},
        {QStringLiteral("flash"),
         [](HostShell& s, const QVariant&, Result& r) {
             s.Flash();
             r->success();
         }},
        {QStringLiteral("setTray"),
         [](HostShell& s, const QVariant& a, Result& r) {
             s._tray->SetTooltip(ReadStringArgument(a, QStringLiteral("tooltip")));
             r->success();
         }},
        {QStringLiteral("setCloseToTray"),
         [](HostShell& s, const QVariant& a, Result& r) {
             // A missing or wrongly typed "on" turns closing to the tray off.
             s._closeToTray = ReadBoolArgument(a, QStringLiteral("on"));
             r->success();
         }},
        {QStringLiteral("showWindow"),
         [](HostShell& s, const QVariant&, Result& r) {
             s.ShowMainWindow();
             r->success();
         }},
        {QStringLiteral("frame"),
         [](HostShell& s, const QVariant&, Result& r) {
             // Read from the window itself, not from the remembered values, so the client can set
             // up its frame before any window event has been sent.
             const bool maximized = s._window && s._window->isMaximized();
             const bool active = s._window && s._window->isActiveWindow();
             r->success(QVariantMap{{QStringLiteral("custom"), UseCustomTitleBar()},
                                    {QStringLiteral("maximized"), maximized},
                                    {QStringLiteral("active"), active}});
         }},
        {QStringLiteral("titleBar"),
         [](HostShell& s, const QVariant& a, Result& r) {
             TitleBarLayout layout = ReadTitleBarArguments(a);
             if (s._caption) {
                 s._caption->SetTitleBarLayout(layout.height, std::move(layout.buttons),
                                               layout.fromRight);
             }
             r->success();
         }},
        {QStringLiteral("windowMinimize"),
         [](HostShell& s, const QVariant&, Result& r) {
             // Posted, so the window changes after this call has been answered and has left the
             // stack.
             s.postToWindow([](Win32Window* w) { w->showMinimized(); });
             r->success();
         }},
        {QStringLiteral("windowMaximize"),
         [](HostShell& s, const QVariant&, Result& r) {
             s.postToWindow([](Win32Window* w) {
                 // Tested when the posted call runs, so two quick requests toggle twice.
                 if (w->isMaximized()) {
                     w->showNormal();
                 } else {
                     w->showMaximized();
                 }
             });
             r->success();
         }},
        {QStringLiteral("windowClose"),
         [](HostShell& s, const QVariant&, Result& r) {
             // The same path as the window manager's close button.
             s.postToWindow([](Win32Window* w) { w->close(); });
             r->success();
         }},
        {QStringLiteral("quit"),
         [](HostShell& s, const QVariant&, Result& r) {
             // Answered first, while the channel is sure to exist; the teardown that ends it is
             // only queued by FinalQuit.
             r->success();
             s.FinalQuit();
         }},
        {QStringLiteral("overlay"),
         [](HostShell& s, const QVariant& a, Result& r) {
             // Missing bytes are passed on as such and hide the overlay, so one method serves for
             // showing and hiding.
             s.ShowOverlay(ReadBytesArgument(a, QStringLiteral("rgba")),
                           ReadInt32Argument(a, QStringLiteral("width")),
                           ReadInt32Argument(a, QStringLiteral("height")));
             r->success();
         }},
        {QStringLiteral("overlayScale"),
         [](HostShell&, const QVariant&, Result& r) { r->success(OverlayScale()); }},
        {QStringLiteral("setPushToTalk"),
         [](HostShell& s, const QVariant& a, Result& r) {
             // A missing "vk" reads as 0, which switches push-to-talk off.
             s.SetPushToTalk(ReadInt32Argument(a, QStringLiteral("vk")));
             r->success();
         }},
        {QStringLiteral("captureKey"),
         [](HostShell& s, const QVariant&, Result& r) { s.CaptureKey(std::move(r)); }},
        {QStringLiteral("audioEndpoints"),
         [](HostShell& s, const QVariant&, Result& r) {
             if (!s._parts.audioEndpoints) {
                 r->success(QVariantMap());
                 return;
             }
             // std::function needs a copyable callable, which a captured unique_ptr would prevent,
             // so the result moves into a shared_ptr. The callback holds the answer alone and does
             // not touch the shell, which may be gone when it runs.
             std::shared_ptr<MethodResult> answer(std::move(r));
             s._parts.audioEndpoints([answer](const QVariantMap& map) { answer->success(map); });
         }},
        {QStringLiteral("playSound"),
         [](HostShell& s, const QVariant& a, Result& r) {
             // Without bytes the call leaves a playing sound alone, whereas empty bytes reach
             // PlaySound and stop it.
             if (const auto wav = ReadBytesArgument(a, QStringLiteral("wav"))) {
                 s.PlaySound(*wav, ReadBoolArgument(a, QStringLiteral("loop")));
             }
             r->success();
         }},
        {QStringLiteral("stopSound"),
         [](HostShell& s, const QVariant&, Result& r) {
             s.StopSound();
             r->success();
         }},
        {QStringLiteral("clipboard"),
         [](HostShell& s, const QVariant&, Result& r) { r->success(s.ReadClipboard()); }},
        {QStringLiteral("callOpen"),
         [](HostShell& s, const QVariant&, Result& r) { s.CallOpen(std::move(r)); }},
        {QStringLiteral("callPost"),
         [](HostShell& s, const QVariant& a, Result& r) {
             // Text sent while there is no call page is dropped, and the client still gets
             // success.
             if (s._callHost) s._callHost->Post(ReadStringArgument(a, QStringLiteral("json")));
             r->success();
         }},
        {QStringLiteral("callClose"),
         [](HostShell& s, const QVariant&, Result& r) {
             s.CallClose();
             r->success();
         }},
        {QStringLiteral("videoOpen"),
         [](HostShell& s, const QVariant&, Result& r) {
             // The cast settles the type sent to the client as a 64-bit integer; -1 means that no
             // texture was made.
             r->success(qint64(s._callMedia ? s._callMedia->OpenVideo() : -1));
         }},
        {QStringLiteral("videoClose"),
         [](HostShell& s, const QVariant& a, Result& r) {
             // Only a given id: a missing one must not close texture 0.
             const auto id = FindArgument(a, QStringLiteral("id"));
             const bool integer =
                 id && (id->typeId() == QMetaType::Int || id->typeId() == QMetaType::LongLong);
             if (s._callMedia && integer) s._callMedia->CloseVideo(id->toLongLong());
             r->success();
         }},
        {QStringLiteral("shareSources"),
         [](HostShell& s, const QVariant&, Result& r) { s.ShareSources(std::move(r)); }},
        {QStringLiteral("shareStart"),
         [](HostShell& s, const QVariant& a, Result& r) {
             if (!s._callMedia) {
                 r->error(QStringLiteral("share"), QStringLiteral("the call isn't running"));
                 return;
             }
             // An empty text means the share has started; anything else goes to the client as the
             // error's message.
             const QString failure =
                 s._callMedia->StartShare(ReadStringArgument(a, QStringLiteral("id")),
                                          ReadBoolArgument(a, QStringLiteral("audio")),
                                          ReadInt32Argument(a, QStringLiteral("height")),
                                          ReadInt32Argument(a, QStringLiteral("fps")));
             if (failure.isEmpty()) {
                 r->success();
             } else {
                 r->error(QStringLiteral("share"), failure);
             }
         }},
        {QStringLiteral("shareStop"),
         [](HostShell& s, const QVariant&, Result& r) {
             if (s._callMedia) s._callMedia->StopShare();
             r->success();
         }},
    };
    const auto it = table.constFind(call.method);
    // An unknown name gets the channel's own reply for missing methods, which the client can tell
    // from a failure.
    if (it == table.constEnd()) {
        result->notImplemented();
        return;
    }
    (*it)(*this, call.arguments, result);
}

// ---------------------------------------------------------------------------
// Tray, badge, flash, notifications

void HostShell::Notify(const QString& title, const QString& body, const QString& target,
                       const QString& id, std::unique_ptr<MethodResult> result) {
    // Shared so that the copyable callback can hold it. The reply is a success even when neither a
    // toast nor the tray showed anything; what happened is in the log events.
    std::shared_ptr<MethodResult> answer(std::move(result));
    // The toasts belong to this object, so the callback never outlives it.
    _toasts->Show(
        title, body, id, target, [this, answer, title, body, target](bool shown, bool available) {
            if (shown) {
                PostEvent(QStringLiteral("log"), QStringLiteral("toast shown"));
            } else {
                PostEvent(QStringLiteral("log"),
                          available ? QStringLiteral("toast failed (") + _toasts->lastFailure() +
                                          QStringLiteral("): the tray's message instead")
                                    : QStringLiteral("toasts unavailable: the tray's message"));
                if (_tray->present()) {
                    // Kept for balloonClicked, as the click brings no target with it. A newer
                    // message replaces the target, and an empty one makes a click only show the
                    // window.
                    _balloonTarget = target;
                    _tray->ShowBalloon(title, body);
                }
            }
            answer->success();
        });
}

void HostShell::SetBadge(int count, const std::optional<QByteArray>& rgba, int size) {
    // The picture is square, so one size serves for both sides. Without bytes the badge is null,
    // which takes it off the tray icon.
    const QImage badge = rgba ? ImageFromRgba(*rgba, size, size) : QImage();
    _badgeDescription = BadgeDescription(count);
    _tray->SetBadge(badge);
    // The launcher's number follows the picture: a count of 5 that comes without a picture
    // publishes 0, so the two places don't disagree.
    PublishLauncherCount(_sessionBus, badge.isNull() ? 0 : count);
}

void HostShell::Flash() {
    // Until the window comes to the front; nothing when it is there already.
    if (_window && !_window->isActiveWindow()) QApplication::alert(_window.data(), 0);
}

// ---------------------------------------------------------------------------
// Push-to-talk and key capture

void HostShell::SetPushToTalk(int code) {
    const bool changed = code != _pttKey;
    if (changed && _pttHeld) {
        // The old key's release would no longer match _pttKey and so would go unreported, leaving
        // the client talking. The end is therefore posted before the key changes.
        _pttHeld = false;
        PostEvent(QStringLiteral("ptt"), false);
    }
    _pttKey = code;
    // The hooks must already watch the new key before its state is asked, or a release in between
    // could be missed.
    UpdateInputHooks();
    // A key already held when it is armed talks at once: its press came before
    // anything watched it. Not the press that captured it, which counts as up
    // until the key is pressed again.
    if (changed && _pttKey != 0 && _pttKey != _captured && !_capturing && _hooks &&
        _hooks->IsDown(_pttKey)) {
        _pttHeld = true;
        PostEvent(QStringLiteral("ptt"), true);
    }
}

// Works out afresh which devices must be watched, so it has to run after each change to
// _capturing, _captured or _pttKey. Key 65 alone needs the keyboard, code 5 alone the mouse, and a
// running capture both.
void HostShell::UpdateInputHooks() {
    if (!_hooks) return;
    // With no key set the code is 0, which is not a mouse code, so the mouse is not watched for
    // it.
    const bool mouseKey = isMouseCode(_pttKey);
    // A captured key is watched until it is let go.
    const bool capturedKey = _captured != 0 && !isMouseCode(_captured);
    const bool capturedButton = _captured != 0 && isMouseCode(_captured);
    _hooks->Watch(_capturing || capturedKey || (_pttKey != 0 && !mouseKey),
                  _capturing || capturedButton || mouseKey);
}

void HostShell::CaptureKey(std::unique_ptr<MethodResult> result) {
    // One capture runs at a time: a new request ends the earlier one with an empty answer before
    // its own result takes the place.
    if (_captureAnswer) std::exchange(_captureAnswer, nullptr)->success();
    if (!_hooks) {
        // Nothing can watch the keys: the capture ends as one that got none.
        result->success();
        return;
    }
    _captureAnswer = std::move(result);
    _capturing = true;
    UpdateInputHooks();
    // Code 0 stands for no key, so a wait that runs out ends like a press of Escape. Starting the
    // timer again for a new capture replaces the earlier handle.
    _captureTimer = _clock->singleShot(kCaptureWaitMs, [this] { FinishKeyCapture(0, 0); });
}

// Ends a capture, either with the pressed key or with code 0 when time ran out. State and hooks
// are settled before the client is answered, so a request it makes in reply meets a finished
// capture.
void HostShell::FinishKeyCapture(int code, uint32_t info) {
    _captureTimer.reset();
    _capturing = false;
    // Remembered before the hooks are updated, so the key's device stays watched until the release
    // arrives in ReportInput.
    if (code != 0 && code != kEscape && _captureAnswer) _captured = code;
    UpdateInputHooks();
    if (!_captureAnswer) return;
    // Moved out of the member first, so the same result can't be answered a second time.
    std::unique_ptr<MethodResult> answer = std::move(_captureAnswer);
    if (code == 0 || code == kEscape) {
        answer->success();
        return;
    }
    // Code 65 with the system name "A" answers {"vk": 65, "name": "A"}; for mouse codes the system
    // name is passed but not used.
    const QString name = KeyDisplayName(code, _hooks ? _hooks->KeyName(code, info) : QString());
    answer->success(QVariantMap{{QStringLiteral("vk"), code}, {QStringLiteral("name"), name}});
}

// Takes each report from the hooks: first it lets go of a captured key, then it serves a running
// capture, and last it compares with the push-to-talk key.
void HostShell::ReportInput(int code, bool down, uint32_t info) {
    // The release ends the extra watching that the capture needed. The test against 0 keeps the
    // "none" value from matching a report.
    if (!down && code == _captured && _captured != 0) {
        _captured = 0;
        UpdateInputHooks();
    }
    if (_capturing) {
        // Only a press chooses a key. Releases are passed over, such as that of a key that was
        // already down when the capture began.
        if (down) FinishKeyCapture(code, info);
        return;
    }
    if (_pttKey == 0 || code != _pttKey) return;
    // Auto-repeat downs of a held key say nothing.
    if (down && !_pttHeld) {
        _pttHeld = true;
        PostEvent(QStringLiteral("ptt"), true);
    } else if (!down && _pttHeld) {
        // Posted only when a start was posted before, so the release of the press that chose the
        // key sends no stray end.
        _pttHeld = false;
        PostEvent(QStringLiteral("ptt"), false);
    }
}

// ---------------------------------------------------------------------------
// Overlay, sound, clipboard

void HostShell::ShowOverlay(const std::optional<QByteArray>& rgba, int width, int height) {
    // Counted in 64 bits: no width and height can wrap the check.
    if (!rgba || width <= 0 || height <= 0 ||
        quint64(rgba->size()) < quint64(width) * quint64(height) * 4u) {
        // A picture that can't be shown hides the last one, so no old picture stays on screen. A
        // 2x2 picture needs 16 bytes; surplus bytes are accepted.
        HideOverlay();
        return;
    }
    // Made on the first valid picture and then kept; HideOverlay only hides it. Where the program
    // has no overlay the pointer stays null and the request does nothing.
    if (!_overlay && _parts.overlay) _overlay = _parts.overlay();
    if (_overlay) _overlay->Show(*rgba, width, height);
}

void HostShell::HideOverlay() {
    if (_overlay) _overlay->Hide();
}

void HostShell::PlaySound(const QByteArray& wav, bool loop) {
    // Stops the old sound before its bytes are replaced, because the player may read them until
    // Stop.
    StopSound();
    // Kept in a member since Play needs the bytes to stay valid after this method has returned.
    _sound = wav;
    if (_sound.isEmpty()) return;
    // A share that carries the computer's sound would record ours too: the
    // page plays it into the call instead.
    if (_callMedia && _callMedia->ShareHasSound() && _callHost && _callHost->Loaded()) {
        // The page gets its own copy inside the text, so it does not depend on _sound. StopSound
        // reaches it through the page's "stopSound" command.
        _callHost->Post(soundCommand(_sound, loop));
        return;
    }
    // A sound that cannot be played is not heard; the call still succeeds.
    if (_soundPlayer) _soundPlayer->Play(_sound, loop);
}

void HostShell::StopSound() {
    // Both places are told, as a share may have started or ended since the sound began and nothing
    // records which of them is playing it.
    if (_soundPlayer) _soundPlayer->Stop();
    if (_callHost && _callHost->Loaded())
        _callHost->Post(QStringLiteral("{\"cmd\":\"stopSound\"}"));
}

// Describes the clipboard for the client: whether there is text, which files it lists, and at most
// one picture, as "png" or as "dib". Keys for files and pictures are left out when there are none.
QVariantMap HostShell::ReadClipboard() const {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data) return {};
    QVariantMap content;
    // Not hasText(), which counts addresses as text too.
    const QStringList formats = data->formats();
    // Says only that there is text, not what it is. The prefix also matches forms with a parameter
    // such as "text/plain;charset=utf-8".
    content.insert(QStringLiteral("text"),
                   std::any_of(formats.cbegin(), formats.cend(), [](const QString& f) {
                       return f.startsWith(QLatin1String("text/plain"));
                   }));
    QVariantList files;
    for (const QString& path : DroppedPaths(data)) files.append(path);
    if (!files.isEmpty()) content.insert(QStringLiteral("files"), files);
    // PNG bytes go first because they can be passed on as they are, without decoding and encoding.
    const QByteArray png = data->data(QStringLiteral("image/png"));
    if (!png.isEmpty()) {
        content.insert(QStringLiteral("png"), png);
        return content;
    }
    // A bitmap file is the bitmap after its 14-byte file header.
    const QByteArray bmp = data->data(QStringLiteral("image/bmp"));
    // The "BM" mark and a length above 14 make sure there is a header to cut off and something
    // behind it: 1078 bytes give a "dib" of 1064.
    if (bmp.size() > 14 && bmp.startsWith("BM")) {
        content.insert(QStringLiteral("dib"), bmp.mid(14));
        return content;
    }
    // The last resort lets Qt decode whatever picture format it knows and encodes it as PNG. If
    // any step fails the picture is left out and the rest is still returned.
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        QByteArray encoded;
        QBuffer buffer(&encoded);
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") &&
            !encoded.isEmpty()) {
            content.insert(QStringLiteral("png"), encoded);
        }
    }
    return content;
}

// ---------------------------------------------------------------------------
// The call

void HostShell::CallOpen(std::unique_ptr<MethodResult> result) {
    // The page's host is made once and kept, so a later call goes straight to Open and joins an
    // opening under way or finds the page loaded.
    if (!_callHost) {
        if (_parts.callHost) {
            const QString data =
                QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
            // An empty user data folder is passed when the system names no place for it, rather
            // than a path that would begin at the root.
            _callHost = _parts.callHost(
                _dataPath + QStringLiteral("/assets/call"),
                data.isEmpty() ? QString() : data + QStringLiteral("/Zendrel/CallPage"),
                [this](const QString& message) { PostEvent(QStringLiteral("call"), message); });
        }
        // Covers both a missing part and one that returned nothing. The pointer stays null, so the
        // next "callOpen" tries again.
        if (!_callHost) {
            result->error(QStringLiteral("call"),
                          QStringLiteral("could not make the call's window"));
            return;
        }
        // Both sinks are set before Open, so nothing the page sends while loading is lost. They
        // look at _callMedia at each call instead of keeping a pointer of their own.
        _callHost->SetControlSink([this](const QString& line) {
            if (_callMedia) _callMedia->HandleControlLine(line);
        });
        // A page that stops running takes its buffers with it: the media lets
        // go of it until a page loads again.
        _callHost->SetPageSink([this](bool running) {
            if (_callMedia) _callMedia->AttachHost(running ? _callHost.get() : nullptr);
        });
        // Bound before the page opens; the sink above unbinds and binds again as the page stops
        // and loads.
        if (_callMedia) _callMedia->AttachHost(_callHost.get());
    }
    std::shared_ptr<MethodResult> answer(std::move(result));
    _callHost->Open([this, answer](bool ok, const QString& failure) {
        if (ok) {
            answer->success();
            // Starting the page and joining leave freed pages behind, on top
            // of whatever the heap held free before the call.
            TrimHeapLater();
        } else {
            answer->error(QStringLiteral("call"), failure);
        }
    });
}

// Also fine to call without a call: the media is unbound from nothing and the reset of a null
// pointer does nothing.
void HostShell::CallClose() {
    // Unbound first, because the media would otherwise keep a pointer to a host that the next line
    // destroys.
    if (_callMedia) _callMedia->AttachHost(nullptr);
    _callHost.reset();
    // The page's browser program ends with it; what the call held here (its
    // buffers, its media) stays in the heap's freed pages.
    TrimHeapLater();
}

// Shared by the opening and the closing of a call. One timer handle is kept, so a new request
// takes the place of the earlier one. The callback captures nothing and doesn't depend on this
// object.
void HostShell::TrimHeapLater() {
    // Freed pages stay with the program unless the heap is asked to hand them
    // back, which takes a while on a large heap: not on this thread.
    _trimTimer = _clock->singleShot(kTrimAfterCallMs, [] { trimHeapInBackground(); });
}

void HostShell::ShareSources(std::unique_ptr<MethodResult> result) {
    if (!_callMedia) {
        // No media reads as no sources: an empty list, not an error, unlike shareStart.
        result->success(QVariantList());
        return;
    }
    std::shared_ptr<MethodResult> answer(std::move(result));
    // The listing answers later, so the callback holds the shared result and nothing of the shell.
    _callMedia->StartSourceListing(
        [answer](const QVariantList& sources) { answer->success(sources); });
}

}  // namespace zendrel
