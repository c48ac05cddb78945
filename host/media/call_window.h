#pragma once

#include "call_browser.h"
#include "shell/host_parts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace zendrel {

class BufferSocket;

// The call page in a browser that nothing shows. Texts go both ways: the
// client's JSON commands to the page (held back, at most 100, until it has
// loaded), the page's texts back to the client, its "#" lines to the media.
// Texts to the page go by the buffer socket, in order with the buffers.
// The page counts as loaded once it has loaded, connected its buffer socket
// and said it is ready. A page whose renderer or browser dies is gone: the
// "crashed" event goes to the client, the media are told, and the next Open
// starts a new page in a new browser.
class WebCallHost final : public QObject, public CallHost {
    Q_OBJECT
public:
    static constexpr int kQueueLimit = 100;
    static constexpr int kStartLimitMs = 30000;

    // browsers: makes each page's browser; messages: every page text that
    // does not start with "#", and the host's "crashed" event.
    WebCallHost(CallBrowserMaker browsers, std::function<void(const QString& message)> messages);
    ~WebCallHost() override;

    void Open(OpenAnswer answer) override;
    void Post(const QString& text) override;
    bool Loaded() const override { return _loaded; }
    void SetControlSink(std::function<void(const QString& line)> sink) override;
    void SetPageSink(std::function<void(bool running)> sink) override;
    std::shared_ptr<SharedBuffer> CreateSharedBuffer(uint64_t size) override;
    bool PostSharedBuffer(const std::shared_ptr<SharedBuffer>& buffer,
                          const QString& json) override;

    // Ends everything; waiting opens hear "closed".
    void Close();
    // The current page's browser process, 0 without a page.
    uint32_t BrowserProcessId() const override;
    bool Starting() const { return _starting; }
    int QueuedPosts() const { return int(_queued.size()); }
    // The current page's browser, while there is one.
    CallBrowser* browser() const { return _browser.data(); }
    QString BufferAddress() const;

private:
    void onLoaded(const QString& failure);
    void onPageText(const QString& text);
    void onRendererGone();
    void maybeLoaded();
    void finish(bool ok, const QString& text);
    void tearDown();

    CallBrowserMaker _browsers;
    std::function<void(const QString&)> _messages;
    std::function<void(const QString&)> _control;
    std::function<void(bool)> _pageSink;

    QPointer<CallBrowser> _browser;
    BufferSocket* _socket = nullptr;
    QTimer _startTimer;

    bool _starting = false;
    bool _loaded = false;
    bool _pageDone = false;
    bool _pageReady = false;
    bool _closing = false;
    std::vector<OpenAnswer> _waiting;
    std::deque<QString> _queued;
};

}  // namespace zendrel
