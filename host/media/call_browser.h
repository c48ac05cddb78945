#pragma once

// The call page's browser is Qt WebEngine, which runs in a program of its own
// beside the client (data/zendrel-call-browser), started for each call page
// and ended with it: the program never maps the browser, and a member who
// left a call gets all of the browser's memory back. The program keeps the
// page's buffer socket; the child loads the page and carries the page's
// bridge texts over a socket pair that only the two of them hold.

#include "shell/host_parts.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include <unistd.h>

namespace zendrel {

inline constexpr char kCallBrowserProgram[] = "zendrel-call-browser";
// The child's end of the channel.
inline constexpr int kCallBrowserChannelFd = 3;

// How long the browser's audio service stays without a stream.
inline constexpr int kAudioServiceIdleMs = 10000;

// The browser's switches, read when it starts: a page that runs unseen, an
// audio service that ends when idle, and no OpenGL of Qt's (nothing draws
// with it; Mesa's software driver alone brings about 35 MB). Must run before
// the application exists, since the platform reads the OpenGL one; a setting
// of the user's own is kept. Calling it again adds nothing twice.
// browserProgram: for the browser program, which ends with its page and has
// nothing else to play: its audio service runs inside the browser's process,
// not in a process of its own, and with that no helper runs outside the
// sandbox, so the zygote for those is not started (the renderer's sandbox is
// the same); about 25 MB less in a call.
inline void PrepareCallBrowserEnvironment(bool browserProgram = false) {
    // The page runs at full speed although nothing shows it: media play
    // without a gesture and timers are not slowed in the background.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const auto add = [&flags](const QByteArray& flag) {
        if (flags.contains(flag)) return;
        if (!flags.isEmpty()) flags.append(' ');
        flags.append(flag);
    };
    for (const char* flag :
         {"--autoplay-policy=no-user-gesture-required", "--disable-background-timer-throttling",
          "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows"}) {
        add(flag);
    }
    // The browser takes one list of features to turn off and one to turn on:
    // ours join the user's.
    const auto features = [&flags, &add](const QByteArray& listSwitch, const QByteArrayList& ours) {
        const qsizetype at = flags.indexOf(listSwitch);
        if (at < 0) {
            add(listSwitch + ours.join(','));
            return;
        }
        const qsizetype from = at + listSwitch.size();
        qsizetype to = flags.indexOf(' ', from);
        if (to < 0) to = flags.size();
        const QByteArrayList have = flags.mid(from, to - from).split(',');
        for (const QByteArray& feature : ours) {
            if (have.contains(feature)) continue;
            flags.insert(to, ',' + feature);
            to += feature.size() + 1;
        }
    };
    QByteArrayList off{"HardwareMediaKeyHandling"};
    if (browserProgram) {
        off.append("AudioServiceOutOfProcess");
        add("--no-unsandboxed-zygote");
    }
    features("--disable-features=", off);
    // Every connection of a call that has carried sound runs two 25 ms timers
    // of its own for as long as it lives, muted or not, each a wake-up of two
    // threads; on the browser's metronome they wake together, a third fewer.
    features("--enable-features=", {"WebRtcMetronomeTaskQueue"});
    // Where the browser's audio service is a process of its own, it otherwise
    // stays for good once a call has played anything: it ends once no stream
    // has been open for this long, and starts again for the next sound.
    if (!flags.contains("--audio-service-quit-timeout-ms"))
        add("--audio-service-quit-timeout-ms=" + QByteArray::number(kAudioServiceIdleMs));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // Without Qt's OpenGL the page takes the browser's software path, as on a
    // machine without a GPU.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

// Chromium ends its whole process when it is started as root with its
// sandbox on; as root the page starts only once the sandbox is turned off.
inline bool CallBrowserMayStart() {
    if (geteuid() != 0) return true;
    const QByteArray off = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (!off.isEmpty() && off != "0") return true;
    return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox");
}

// One call page in a browser, for WebCallHost: it loads the page and carries
// the texts of the page's bridge. Deleting it ends the page. Its events come
// later, never from inside Start.
class CallBrowser : public QObject {
public:
    struct Events {
        // The page loaded (failure empty), or did not, and why.
        std::function<void(const QString& failure)> loaded;
        // The page said it is ready.
        std::function<void()> ready;
        // A text the page posted.
        std::function<void(const QString& text)> text;
        // The page stopped: its renderer or its browser ended.
        std::function<void()> gone;
    };

    using QObject::QObject;
    // Loads the page, which finds its buffer socket at bufferAddress.
    virtual void Start(const QString& bufferAddress, Events events) = 0;
    // A text for the page by its bridge.
    virtual void Post(const QString& text) = 0;
    // The browser's process, 0 when there is none.
    virtual uint32_t ProcessId() const = 0;
};

using CallBrowserMaker = std::function<CallBrowser*()>;

// Call pages, each in a child started from the program in programFolder.
CallBrowserMaker ChildCallBrowsers(const QString& programFolder, const QString& pageFolder,
                                   const QString& userDataFolder);

// The channel's frames: a 32-bit little-endian length, then a kind byte and
// UTF-8 text.
namespace call_channel {
enum Kind : char {
    kStart = 'S',   // to the child: the buffer socket's address
    kToPage = 'P',  // to the child: a text for the page
    kLoaded = 'L',  // from the child: the failure, empty when loaded
    kReady = 'R',   // from the child
    kText = 'T',    // from the child: a text of the page
    kGone = 'G',    // from the child
};
// The longest frame the program sends: a sound for the page among them.
inline constexpr quint32 kLongestFrame = 64 * 1024 * 1024;
// The longest text a page may post, in UTF-8 bytes: its largest event, the
// list of a call's people, stays far below it even with thousands of them.
inline constexpr quint32 kLongestPageText = 4 * 1024 * 1024;
// The longest frame the browser program sends: a text of the page, and its kind.
inline constexpr quint32 kLongestBrowserFrame = kLongestPageText + 1;

inline QByteArray Frame(Kind kind, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const quint32 size = quint32(bytes.size()) + 1;
    QByteArray frame;
    frame.reserve(4 + qsizetype(size));
    for (int shift = 0; shift < 32; shift += 8) frame.append(char((size >> shift) & 0xff));
    frame.append(char(kind));
    frame.append(bytes);
    return frame;
}

// What the browser program sends for a text of its page: the text; in place
// of one longer than the program takes (which would end the page), a warning
// for the call's log that says so.
inline QByteArray PageTextFrame(const QString& text) {
    QByteArray frame = Frame(kText, text);
    const qsizetype bytes = frame.size() - 5;
    if (bytes <= qsizetype(kLongestPageText)) return frame;
    return Frame(kText, QStringLiteral("{\"ev\":\"log\",\"level\":\"warn\",\"text\":\"the call "
                                       "page sent a text of %1 bytes, over the %2 MiB taken: "
                                       "dropped\"}")
                            .arg(bytes)
                            .arg(kLongestPageText >> 20));
}

// Takes whole frames off the front of buffer; false when it holds one longer
// than `longest` (the peer is not to be trusted any more).
inline bool TakeFrames(QByteArray& buffer, quint32 longest,
                       const std::function<void(Kind, const QString&)>& frame) {
    qsizetype at = 0;
    while (buffer.size() - at >= 4) {
        quint32 size = 0;
        for (int i = 0; i < 4; ++i) size |= quint32(uchar(buffer[at + i])) << (8 * i);
        if (size == 0 || size > longest) return false;
        if (buffer.size() - at - 4 < qsizetype(size)) break;
        const Kind kind = Kind(buffer[at + 4]);
        const QString text = QString::fromUtf8(buffer.constData() + at + 5, qsizetype(size) - 1);
        at += 4 + qsizetype(size);
        frame(kind, text);
    }
    buffer.remove(0, at);
    return true;
}
}  // namespace call_channel

}  // namespace zendrel
