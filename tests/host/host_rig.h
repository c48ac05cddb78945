#pragma once

// The host's end of the channel in one process: a window, the host over the
// engine's messenger pair, and a bare client end that calls it and answers
// "wake". Each test function makes its own.
#include "shell/caption.h"
#include "shell/host_shell.h"
#include "shell/toasts.h"
#include "shell/win32_window.h"
#include "support/await.h"
#include "support/virtual_clock.h"

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

#include <QStringList>
#include <QTest>

#include <memory>
#include <optional>

namespace zendrel::test {

// A call whose answer comes later, once the host gives it.
class PendingCall {
public:
    PendingCall() : _slot(std::make_shared<std::optional<MethodResponse>>()) {}
    bool answered() const { return _slot->has_value(); }
    const MethodResponse* operator->() const { return &**_slot; }
    std::shared_ptr<std::optional<MethodResponse>> slot() const { return _slot; }

private:
    std::shared_ptr<std::optional<MethodResponse>> _slot;
};

class HostRig {
public:
    // withCaption: the window has a client-drawn caption, which the host gets.
    explicit HostRig(HostShellSetup setup = {}, bool withCaption = false) {
        client.setMethodCallHandler(
            [this](const MethodCall& call, std::unique_ptr<MethodResult> r) {
                if (call.method == QLatin1String("wake")) ++wakes;
                r->success();
            });
        window.Open(QStringLiteral("Zendrel"), QPoint(0, 0), QSize(800, 600));
        if (withCaption) {
            caption = new ClientCaption(&window);
            setup.caption = caption;
        }
        if (!setup.clock) setup.clock = &clock;
        shell = std::make_unique<HostShell>(pair.host(), &window, nullptr, std::move(setup));
    }
    ~HostRig() {
        shell.reset();
        settle();
    }

    // One call, answered or not once the channel is quiet (then NotImplemented
    // with no value: see answered).
    MethodResponse call(const QString& method, const QVariant& args = {}) {
        std::optional<MethodResponse> response;
        client.invokeMethod(method, args, [&](const MethodResponse& r) { response = r; });
        answered = QTest::qWaitFor([&] { return response.has_value(); }, 10000);
        return response.value_or(MethodResponse{});
    }

    // A call answered later: sent now, its answer kept when it comes.
    PendingCall begin(const QString& method, const QVariant& args = {}) {
        PendingCall pending;
        client.invokeMethod(method, args,
                            [slot = pending.slot()](const MethodResponse& r) { *slot = r; });
        return pending;
    }

    // A call whose answer comes later (or never): sent and delivered, not awaited.
    void send(const QString& method, const QVariant& args = {}) {
        client.invokeMethod(method, args);
        settle();
    }

    // Fetches the queue as the client does.
    QVariantList pending() { return call(QStringLiteral("pending")).value.toList(); }

    // The queued events of one kind, their arguments in order; the queue is
    // emptied.
    QVariantList events(const QString& method) {
        QVariantList out;
        for (const QVariant& e : pending()) {
            const QVariantMap map = e.toMap();
            if (map.value(QStringLiteral("method")).toString() == method) {
                out.append(map.value(QStringLiteral("args")));
            }
        }
        return out;
    }

    // The start-up lines: "no tray icon" at once, the notification state once
    // the bus has answered.
    void drainStart() {
        if (!QTest::qWaitFor([&] { return shell->toasts()->ready(); }, 10000)) return;
        settle();
        pending();
    }

    MessengerPair pair;
    TestClock clock;
    Win32Window window;
    MethodChannel client{pair.client(), QStringLiteral("zendrel/native")};
    ClientCaption* caption = nullptr;  // a child of the window
    std::unique_ptr<HostShell> shell;
    int wakes = 0;
    bool answered = false;
};

}  // namespace zendrel::test
