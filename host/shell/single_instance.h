#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace zendrel {

// One running copy per user. The first copy holds a lock file and listens on a
// local socket, both in the user's private runtime folder and named from the
// application identifier; a later copy finds the lock taken and asks the
// running copy, over the socket, to show its window.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // folder: where the lock and the socket live (the user's runtime folder).
    SingleInstance(const QString& appId, const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this is the running copy; it then listens for later copies.
    // Also true when the folder cannot be used at all: better a second copy
    // than none.
    bool acquire();

    // For a later copy: asks the running copy to show its window. False when
    // the running copy does not listen yet (it is still starting).
    bool askToShow();

    QString lockPath() const;
    QString socketPath() const;
    // The bytes a later copy sends.
    QByteArray showMessage() const;

Q_SIGNALS:
    void showRequested();

private:
    void acceptConnections();

    QString _appId;
    QString _folder;
    int _lockFd = -1;
    QLocalServer* _server = nullptr;
};

}  // namespace zendrel
