#include "support/memory_store.h"

namespace zendrel::test {

void MemoryStore::check() const {
    if (unavailable) throw SecureStoreError(QStringLiteral("no secret service"));
}

QCoro::Task<std::optional<QString>> MemoryStore::read(QString key) {
    calls << QStringLiteral("read:") + key;
    check();
    const auto it = values.constFind(key);
    if (it == values.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemoryStore::write(QString key, QString value) {
    calls << QStringLiteral("write:") + key;
    check();
    values.insert(key, value);
    co_return;
}

QCoro::Task<> MemoryStore::remove(QString key) {
    calls << QStringLiteral("remove:") + key;
    check();
    values.remove(key);
    co_return;
}

}  // namespace zendrel::test
