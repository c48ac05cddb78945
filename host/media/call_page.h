#pragma once

// The call page in Qt WebEngine in this process: what the call browser
// program runs, and what tests that look into the page use.
#include "call_browser.h"

#include <QPointer>
#include <QString>

class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;

namespace zendrel {

class CallFolderHandler;
class CallPage;
class PageBridge;

// The browser's profile for the call pages, made on the first page: nothing
// of the pages mixes with anything else. Its pages go before it.
class CallPageProfile : public QObject {
public:
    // pageFolder: the folder served as the page's origin; userDataFolder:
    // where the browser keeps its data (none when empty).
    CallPageProfile(QString pageFolder, QString userDataFolder, QObject* parent = nullptr);
    ~CallPageProfile() override;

    QWebEngineProfile* profile();

private:
    QString _pageFolder;
    QString _userDataFolder;
    QWebEngineProfile* _profile = nullptr;
    CallFolderHandler* _handler = nullptr;
};

// One page of the profile's.
class WebCallPage final : public CallBrowser {
public:
    explicit WebCallPage(CallPageProfile* profile);
    ~WebCallPage() override;

    void Start(const QString& bufferAddress, Events events) override;
    void Post(const QString& text) override;
    // The browser runs in this process.
    uint32_t ProcessId() const override;

    QWebEnginePage* page() const;
    // The renderer's process id, 0 without one.
    qint64 RendererProcessId() const;

private:
    void onLoading(const QWebEngineLoadingInfo& info);

    CallPageProfile* _profile;
    Events _events;
    QPointer<CallPage> _page;
    QPointer<PageBridge> _bridge;
};

// Pages in this process, all of one profile made on the first.
CallBrowserMaker InProcessCallBrowsers(const QString& pageFolder, const QString& userDataFolder);

}  // namespace zendrel
