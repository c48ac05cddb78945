#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace zendrel::test {

// Where QDesktopServices sends addresses of a scheme in tests (register it
// with setUrlHandler(scheme, recorder, "open")): no browser is started.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace zendrel::test
