#include "credential_store.h"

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

[[noreturn]] void fail(QLatin1String action, const QString &entry, const QKeychain::Job &job)
{
    throw AppError::exception(QStringLiteral("Failed to ") + action + QStringLiteral(" credential \"") + entry
        + QStringLiteral("\": ") + job.errorString());
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service)
    : _service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::readSecret(QString entry)
{
    const JobOwner<QKeychain::ReadPasswordJob> job(makeJob<QKeychain::ReadPasswordJob>(_service, entry));
    co_await run(job.data());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        fail(QLatin1String("read"), entry, *job);
    }
}

QCoro::Task<> KeychainCredentialStore::writeSecret(QString entry, QString secret)
{
    const JobOwner<QKeychain::WritePasswordJob> job(makeJob<QKeychain::WritePasswordJob>(_service, entry));
    job->setTextData(secret);
    co_await run(job.data());
    if (job->error() != QKeychain::NoError)
        fail(QLatin1String("write"), entry, *job);
}

QCoro::Task<> KeychainCredentialStore::removeSecret(QString entry)
{
    const JobOwner<QKeychain::DeletePasswordJob> job(makeJob<QKeychain::DeletePasswordJob>(_service, entry));
    co_await run(job.data());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(QLatin1String("remove"), entry, *job);
}

} // namespace quillane
