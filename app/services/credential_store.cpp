#include "credential_store.h"

#include "services/keyring_bus.h"
#include "utils/app_error.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <QScopedPointer>

namespace quillane {
namespace {

// A job is deleted only after the coroutine that awaited it has read its
// results: QtKeychain's own auto-delete could run before a queued resume.
template <typename JobType> using JobOwner = QScopedPointer<JobType, QScopedPointerDeleteLater>;

template <typename JobType> JobType *makeJob(const QString &service, const QString &entry)
{
    auto *job = new JobType(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(entry);
    return job;
}

QCoro::Task<> run(QKeychain::Job *job)
{
    // Listen before starting, so a job that finishes at once is not missed.
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

[[noreturn]] void fail(QLatin1String action, const QString &entry, const QString &reason)
{
    throw AppError::exception(QStringLiteral("Failed to ") + action + QStringLiteral(" credential \"") + entry
        + QStringLiteral("\": ") + reason);
}

// A job that failed: without any keyring on the bus that is a NoKeyringError,
// otherwise the keyring's own words.
QCoro::Task<> failJob(QLatin1String action, QString entry, QString reason, QKeychain::Error error)
{
    // (No co_await inside a condition: GCC 12 miscompiles it there.)
    bool keyring = error != QKeychain::NoBackendAvailable;
    if (keyring)
        keyring = co_await keyring_bus::hasKeyringService();
    if (!keyring)
        throw NoKeyringError();
    fail(action, entry, reason);
}

} // namespace

NoKeyringError::NoKeyringError() = default;

const char *NoKeyringError::what() const noexcept
{
    return "No system keyring is available";
}

bool NoKeyringError::matches(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const NoKeyringError &) {
        return true;
    } catch (...) {
    }
    return false;
}

KeychainCredentialStore::KeychainCredentialStore(QString service)
    : _service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::readSecret(QString entry)
{
    const JobOwner<QKeychain::ReadPasswordJob> job(makeJob<QKeychain::ReadPasswordJob>(_service, entry));
    co_await run(job.data());
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    if (job->error() != QKeychain::EntryNotFound)
        co_await failJob(QLatin1String("read"), entry, job->errorString(), job->error());
    // "Not found" is also the answer when the entry sits in a locked collection.
    const keyring_bus::StoredItems left = co_await keyring_bus::findItems(_service, entry);
    if (left.locked > 0)
        fail(QLatin1String("read"), entry, QStringLiteral("the keyring is locked"));
    co_return std::nullopt;
}

QCoro::Task<> KeychainCredentialStore::writeSecret(QString entry, QString secret)
{
    const JobOwner<QKeychain::WritePasswordJob> job(makeJob<QKeychain::WritePasswordJob>(_service, entry));
    job->setTextData(secret);
    co_await run(job.data());
    if (job->error() != QKeychain::NoError)
        co_await failJob(QLatin1String("write"), entry, job->errorString(), job->error());
}

QCoro::Task<> KeychainCredentialStore::removeSecret(QString entry)
{
    const JobOwner<QKeychain::DeletePasswordJob> job(makeJob<QKeychain::DeletePasswordJob>(_service, entry));
    co_await run(job.data());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        co_await failJob(QLatin1String("remove"), entry, job->errorString(), job->error());
    // A removal is only believed once the entry is gone.
    const keyring_bus::StoredItems left = co_await keyring_bus::findItems(_service, entry);
    if (left.locked > 0)
        fail(QLatin1String("remove"), entry, QStringLiteral("the keyring is locked"));
    if (left.unlocked > 0)
        fail(QLatin1String("remove"), entry, QStringLiteral("the entry is still in the keyring"));
}

} // namespace quillane
