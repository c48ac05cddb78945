#include "data/secure_store.h"

#include <qt6keychain/keychain.h>
#include <QCoroSignal>

#include <memory>

namespace zendrel {

namespace {

struct LaterDelete {
    void operator()(QObject* o) const { o->deleteLater(); }
};

template <typename JobT>
using JobPtr = std::unique_ptr<JobT, LaterDelete>;

// Runs the job to its end; the caller reads the result, then the job goes.
template <typename JobT>
QCoro::Task<JobPtr<JobT>> finish(JobT* job) {
    JobPtr<JobT> owned(job);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(static_cast<QKeychain::Job*>(job), &QKeychain::Job::finished);
    co_return owned;
}

void throwIfFailed(const QKeychain::Job& job) {
    if (job.error() == QKeychain::NoError) return;
    throw SecureStoreError(QStringLiteral("the secure store failed: ") + job.errorString());
}

}  // namespace

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    const auto done = co_await finish(job);
    if (done->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    throwIfFailed(*done);
    co_return done->textData();
}

QCoro::Task<> KeychainStore::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(value);
    const auto done = co_await finish(job);
    throwIfFailed(*done);
}

QCoro::Task<> KeychainStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    const auto done = co_await finish(job);
    if (done->error() == QKeychain::EntryNotFound) co_return;
    throwIfFailed(*done);
}

}  // namespace zendrel
