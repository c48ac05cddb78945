#pragma once

// What the desktop state needs of the self-updater; the updater itself comes
// separately and implements this.

#include <QCoroTask>
#include <QObject>

namespace zendrel {

class Updater : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~Updater() override = default;

    // Off for a preview copy, which never updates itself.
    bool enabled = true;

    virtual void start() = 0;
    // The computer woke from sleep.
    virtual void resumed() = 0;
    // A check that fetches the current version again after a half-done install.
    virtual void repair() = 0;
    // An installer has been downloaded and checked.
    virtual bool ready() const = 0;
    // Answers whether the installer was started.
    virtual QCoro::Task<bool> install(bool relaunch) = 0;

Q_SIGNALS:
    void changed();
};

// An updater that never finds anything.
class NullUpdater : public Updater {
    Q_OBJECT

public:
    using Updater::Updater;
    void start() override {}
    void resumed() override {}
    void repair() override {}
    bool ready() const override { return false; }
    QCoro::Task<bool> install(bool relaunch) override;
};

}  // namespace zendrel
