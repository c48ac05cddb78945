#pragma once

#include "data/secure_store.h"

#include <QMap>

namespace zendrel::test {

// A secure store in memory. With `unavailable` set every call fails as when no
// secret service runs.
class MemoryStore : public SecureStore {
public:
    QMap<QString, QString> values;
    bool unavailable = false;
    QStringList calls;  // "read:key", "write:key", "remove:key", in order

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    void check() const;
};

}  // namespace zendrel::test
