#pragma once

// A secure store that keeps nothing, for benchmarks that fill the state by hand.

#include "api/backend.h"

namespace zendrel::bench {

class NoStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
};

}  // namespace zendrel::bench
