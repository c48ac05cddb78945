#pragma once

#include "data/errors.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace zendrel {

// A failure of the secure store, such as no secret service running: what was
// to be written is not remembered across runs.
class SecureStoreError : public Failure {
public:
    using Failure::Failure;
};

// Text values under text keys, kept safe by the platform. Secrets go here and
// nowhere else.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    // None when the key was never written (or was deleted).
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Deleting a key that is not there is not a failure.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The freedesktop Secret Service through qtkeychain. Never falls back to a
// plain file: without a secret service every call fails.
class KeychainStore : public SecureStore {
public:
    explicit KeychainStore(QString service = QStringLiteral("com.brisko-industries.kvx"))
        : _service(std::move(service)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString _service;
};

}  // namespace zendrel
