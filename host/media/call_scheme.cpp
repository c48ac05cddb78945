/*
 * Gives the call page an origin of its own and answers its requests from one folder on disk.
 * PrepareCallBrowser does its work once per process, before a browser exists; after that the
 * handler takes each request, turns its address into a file with FileFor and replies with the open
 * file and a type chosen by suffix.
 */
#include "call_scheme.h"

#include "call_browser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace zendrel {

QString CallPageOrigin() {
    return QLatin1String(kCallScheme) + QStringLiteral("://") + QLatin1String(kCallHostName) +
           QLatin1Char('/');
}

QUrl CallPageUrl() {
    return QUrl(CallPageOrigin() + QStringLiteral("call.html"));
}

void PrepareCallBrowser() {
    static bool done = false;
    if (done) return;
    done = true;

    QWebEngineUrlScheme scheme(kCallScheme);
    // Host syntax gives the addresses a host but no port or user, and FileFor relies on that host
    // being parsed.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);

    PrepareCallBrowserEnvironment();
}

CallFolderHandler::CallFolderHandler(QString folder, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), _folder(std::move(folder)) {}

QString CallFolderHandler::FileFor(const QString& folder, const QUrl& url) {
    if (url.scheme() != QLatin1String(kCallScheme) || url.host() != QLatin1String(kCallHostName))
        return QString();
    // Decoded first, so an escaped ".." is seen as ".." by cleanPath below.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return QString();
    const QString root = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath is empty for a folder that doesn't exist. An empty root would turn the
    // prefix test below into "starts with /", which any absolute path passes.
    if (root.isEmpty()) return QString();
    // The prefix is compared with a slash at its end: for a root "/d/call", the file
    // "/d/call2/a.js" must not match.
    const QString file = QFileInfo(root + QDir::cleanPath(path)).canonicalFilePath();
    // Links and ".." must not lead out of the folder.
    if (file.isEmpty() || !file.startsWith(root + QLatin1Char('/')) || !QFileInfo(file).isFile())
        return QString();
    return file;
}

void CallFolderHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = FileFor(_folder, job->requestUrl());
    if (path.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the file, so it stays open while the browser reads the reply and goes when the
    // job does.
    auto* file = new QFile(path, job);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    QByteArray type = "application/octet-stream";
    if (suffix == QLatin1String("html"))
        type = "text/html";
    else if (suffix == QLatin1String("js"))
        type = "text/javascript";
    else if (suffix == QLatin1String("css"))
        type = "text/css";
    else if (suffix == QLatin1String("json"))
        type = "application/json";
    else if (suffix == QLatin1String("wav"))
        type = "audio/wav";
    else if (suffix == QLatin1String("png"))
        type = "image/png";
    else if (suffix == QLatin1String("svg"))
        type = "image/svg+xml";
    job->reply(type, file);
}

}  // namespace zendrel
