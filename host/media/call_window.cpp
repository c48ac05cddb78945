/*
 * Runs the call page's life, from the first Open to its end. Open makes the socket and the
 * browser, then three signs arrive in no fixed order: page loaded, page ready, socket connected.
 * Each leads to maybeLoaded, which acts once they are all in: it sends the held texts, tells the
 * page sink and answers the waiting opens. A failed start, a dead page and Close all pass through
 * tearDown, which leaves the object ready for another Open.
 */
#include "call_window.h"

#include "buffer_socket.h"

namespace zendrel {

WebCallHost::WebCallHost(CallBrowserMaker browsers,
                         std::function<void(const QString& message)> messages)
    : _browsers(std::move(browsers)), _messages(std::move(messages)) {
    _startTimer.setSingleShot(true);
    connect(&_startTimer, &QTimer::timeout, this, [this] {
        if (_starting && !_loaded) finish(false, QStringLiteral("the call page didn't start"));
    });
}

WebCallHost::~WebCallHost() {
    // _closing makes tearDown delete the browser at once instead of leaving it to the event loop.
    // The page sink is dropped first, so it isn't called during destruction; opens still waiting
    // do hear "closed".
    _closing = true;
    _pageSink = nullptr;
    Close();
}

void WebCallHost::SetControlSink(std::function<void(const QString& line)> sink) {
    _control = std::move(sink);
}

void WebCallHost::SetPageSink(std::function<void(bool running)> sink) {
    _pageSink = std::move(sink);
}

QString WebCallHost::BufferAddress() const {
    return _socket ? _socket->Address() : QString();
}

uint32_t WebCallHost::BrowserProcessId() const {
    return _browser ? _browser->ProcessId() : 0;
}

void WebCallHost::Open(OpenAnswer answer) {
    if (_loaded) {
        answer(true, QString());
        return;
    }
    // Opens that come during a start share it: their answers wait here and get the same result. An
    // early failure below answers before Open returns.
    _waiting.push_back(std::move(answer));
    if (_starting) return;
    _starting = true;
    _pageDone = false;
    _pageReady = false;

    if (!CallBrowserMayStart()) {
        finish(false, QStringLiteral("the call page's browser doesn't run as root unless "
                                     "QTWEBENGINE_DISABLE_SANDBOX=1 is set"));
        return;
    }
    // The socket must listen before the browser starts, since Start is given its address.
    _socket = new BufferSocket(this);
    if (!_socket->Listen()) {
        finish(false, QStringLiteral("could not open the call's media socket"));
        return;
    }
    connect(_socket, &BufferSocket::connected, this, &WebCallHost::maybeLoaded);
    connect(_socket, &BufferSocket::lineReceived, this, &WebCallHost::onPageText);
    connect(_socket, &BufferSocket::disconnected, this, [this] {
        // The page's buffers went with it.
        if (_loaded) onRendererGone();
    });

    _browser = _browsers();
    if (!_browser) {
        finish(false, QStringLiteral("the call page's browser didn't start"));
        return;
    }
    // A browser let go of may still be heard from until it is deleted.
    CallBrowser* browser = _browser;
    CallBrowser::Events events;
    events.loaded = [this, browser](const QString& failure) {
        if (_browser == browser) onLoaded(failure);
    };
    events.ready = [this, browser] {
        if (_browser != browser) return;
        _pageReady = true;
        maybeLoaded();
    };
    events.text = [this, browser](const QString& text) {
        if (_browser == browser) onPageText(text);
    };
    events.gone = [this, browser] {
        if (_browser == browser) onRendererGone();
    };
    // Set before Start, so that an attempt that ends from inside Start also stops the timer, in
    // tearDown.
    _startTimer.start(kStartLimitMs);
    _browser->Start(_socket->Address(), std::move(events));
}

void WebCallHost::onLoaded(const QString& failure) {
    if (failure.isEmpty()) {
        _pageDone = true;
        maybeLoaded();
        return;
    }
    if (_loaded) {
        // A page that failed to load again is of no use any more.
        onRendererGone();
        return;
    }
    finish(false, failure);
}

void WebCallHost::maybeLoaded() {
    if (_loaded || !_starting || !_pageDone || !_pageReady || !_socket || !_socket->Connected())
        return;
    // Set before the queue is sent, because Post would otherwise put each text back in the queue.
    // The page sink hears before the opens are answered, so the media know of the page by then.
    _loaded = true;
    _startTimer.stop();
    std::deque<QString> queued;
    queued.swap(_queued);
    for (const QString& text : queued) Post(text);
    if (_pageSink) _pageSink(true);
    finish(true, QString());
}

void WebCallHost::Post(const QString& text) {
    const bool line = text.startsWith(QLatin1Char('#'));
    if (_loaded && _browser) {
        // Everything travels with the buffers' bytes, so it arrives after the
        // buffers made before it: a command that follows a share's start
        // finds the share's buffers there.
        if (_socket && _socket->SendLine(text)) return;
        _browser->Post(text);
        return;
    }
    // A line belongs to the page that was running: a later page must not get it.
    if (line) return;
    // The oldest text gives way: the 101st pushes out the first.
    _queued.push_back(text);
    while (int(_queued.size()) > kQueueLimit) _queued.pop_front();
}

void WebCallHost::onPageText(const QString& text) {
    if (text.startsWith(QLatin1Char('#'))) {
        if (_control && text.size() <= BufferSocket::kLongestLine) _control(text);
        return;
    }
    if (_messages) _messages(text);
}

void WebCallHost::onRendererGone() {
    // One death can be reported twice, by the socket and by the browser. The first report clears
    // _browser in tearDown, so the second stops here.
    if (!_browser) return;
    const bool wasLoaded = _loaded;
    _starting = false;
    _loaded = false;
    tearDown();
    if (_messages) _messages(QStringLiteral("{\"ev\":\"crashed\",\"kind\":1}"));
    if (wasLoaded && _pageSink) _pageSink(false);
    // An open under way hears of it at once.
    std::vector<OpenAnswer> waiting;
    waiting.swap(_waiting);
    for (OpenAnswer& answer : waiting) answer(false, QStringLiteral("the call page stopped"));
}

std::shared_ptr<SharedBuffer> WebCallHost::CreateSharedBuffer(uint64_t size) {
    if (!_loaded || !_socket) return nullptr;
    return _socket->Make(size);
}

bool WebCallHost::PostSharedBuffer(const std::shared_ptr<SharedBuffer>& buffer,
                                   const QString& json) {
    if (!_loaded || !_socket || !buffer) return false;
    return _socket->Hand(buffer, json);
}

void WebCallHost::finish(bool ok, const QString& text) {
    if (!ok) {
        _starting = false;
        _loaded = false;
        tearDown();
    }
    // Swapped out before the calls: after a failure an answer may call Open again, and that new
    // answer must wait for its own start.
    std::vector<OpenAnswer> waiting;
    waiting.swap(_waiting);
    for (OpenAnswer& answer : waiting) answer(ok, text);
}

void WebCallHost::Close() {
    const bool wasLoaded = _loaded;
    _starting = false;
    _loaded = false;
    // Held texts are dropped here, whereas a failed start or a dead page leaves them queued for
    // the next page.
    _queued.clear();
    tearDown();
    if (wasLoaded && _pageSink) _pageSink(false);
    std::vector<OpenAnswer> waiting;
    waiting.swap(_waiting);
    for (OpenAnswer& answer : waiting) answer(false, QStringLiteral("closed"));
}

void WebCallHost::tearDown() {
    _startTimer.stop();
    _pageDone = false;
    _pageReady = false;
    if (_socket) {
        // Disconnected before Stop, so that stopping can't come back as a "disconnected" signal
        // and run onRendererGone in the middle of this.
        _socket->disconnect(this);
        _socket->Stop();
        // Not from inside one of its own signals.
        _socket->deleteLater();
        _socket = nullptr;
    }
    if (_browser) {
        // Its page goes with it, though maybe not from inside its own event.
        CallBrowser* browser = _browser;
        // Cleared before the browser is let go: the event functions made in Open compare against
        // it, so late events of this browser are ignored.
        _browser = nullptr;
        browser->disconnect(this);
        if (_closing) {
            delete browser;
        } else {
            browser->deleteLater();
        }
    }
}

}  // namespace zendrel
