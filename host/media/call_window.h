#pragma once

#include "shell/host_parts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;

namespace zendrel {

class BufferSocket;
class CallFolderHandler;
class CallPage;
class PageBridge;

// The call page in a browser that nothing shows. Texts go both ways: the
// client's JSON commands to the page (held back, at most 100, until it has
// loaded), the page's texts back to the client, its "#" lines to the media.
// Texts to the page go by the buffer socket, in order with the buffers.
// The page counts as loaded once it has loaded, connected its buffer socket
// and said it is ready. A page whose renderer dies is gone: the "crashed" event goes to the
// client, the media are told, and the next Open starts a new page.
class WebCallHost final : public QObject, public CallHost {
    Q_OBJECT
public:
    static constexpr int kQueueLimit = 100;
    static constexpr int kStartLimitMs = 30000;

    // pageFolder: the folder served as the page's origin; userDataFolder: where
    // the browser keeps its data (none when empty); messages: every page text
    // that does not start with "#", and the host's "crashed" event.
    WebCallHost(QString pageFolder, QString userDataFolder,
                std::function<void(const QString& message)> messages);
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
    // The browser runs in this process.
    uint32_t BrowserProcessId() const override;
    // The renderer's process id, 0 without one.
    qint64 RendererProcessId() const;
    bool Starting() const { return _starting; }
    int QueuedPosts() const { return int(_queued.size()); }
    // For tests: the page while there is one.
    QWebEnginePage* page() const;
    QString BufferAddress() const;

private:
    void onLoading(const QWebEngineLoadingInfo& info);
    void onPageText(const QString& text);
    void onRendererGone();
    void maybeLoaded();
    void finish(bool ok, const QString& text);
    void tearDown();

    QString _pageFolder;
    QString _userDataFolder;
    std::function<void(const QString&)> _messages;
    std::function<void(const QString&)> _control;
    std::function<void(bool)> _pageSink;

    QWebEngineProfile* _profile = nullptr;
    CallFolderHandler* _handler = nullptr;
    QPointer<CallPage> _page;
    QPointer<QWebChannel> _channel;
    QPointer<PageBridge> _bridge;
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
