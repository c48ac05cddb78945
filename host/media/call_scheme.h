#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace zendrel {

// The call page's own origin: a secure custom scheme (so that media capture
// works) whose one host serves the call folder.
inline constexpr char kCallScheme[] = "zendrel-call";
inline constexpr char kCallHostName[] = "call";
// Addresses of the page's origin begin with this, letter case included.
QString CallPageOrigin();
QUrl CallPageUrl();

// Registers the scheme and sets the browser's switches
// (PrepareCallBrowserEnvironment). Must run before the browser's first object
// exists (it is harmless to call again).
void PrepareCallBrowser();

// Serves the files of one folder under the call scheme; nothing outside it.
class CallFolderHandler : public QWebEngineUrlSchemeHandler {
public:
    CallFolderHandler(QString folder, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // The file that a request's address names; empty when it names nothing
    // inside the folder.
    static QString FileFor(const QString& folder, const QUrl& url);

private:
    QString _folder;
};

}  // namespace zendrel
