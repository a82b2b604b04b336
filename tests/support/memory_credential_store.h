#pragma once

#include "services/credential_store.h"
#include "utils/app_error.h"
#include "utils/completion.h"

#include <QHash>
#include <QList>

#include <utility>
#include <variant>

// A credential store in memory, for tests where the keyring is not the point.
// Reads, writes or removals fail on demand with an AppError; writes wait on
// demand, as the keyring's may, until the test lets them go on.
class MemoryCredentialStore : public quillane::CredentialStore {
public:
    QHash<QString, QString> secrets;
    bool failReads = false;
    bool failWrites = false;
    bool failRemovals = false;
    bool holdWrites = false;

    int heldWrites() const { return int(_held.size()); }
    // The held writes go on (from the event loop), and later ones at once.
    void releaseWrites()
    {
        holdWrites = false;
        for (quillane::Completion<std::monostate> &write : std::exchange(_held, {}))
            write.complete(std::monostate {});
    }

    QCoro::Task<std::optional<QString>> readSecret(QString entry) override
    {
        if (failReads)
            throw quillane::AppError::exception(QStringLiteral("The keyring is locked"));
        co_return secrets.contains(entry) ? std::optional<QString>(secrets.value(entry)) : std::nullopt;
    }

    QCoro::Task<> writeSecret(QString entry, QString secret) override
    {
        if (holdWrites) {
            quillane::Completion<std::monostate> released;
            _held << released;
            co_await released;
        }
        if (failWrites)
            throw quillane::AppError::exception(QStringLiteral("The keyring refused the write"));
        secrets.insert(entry, secret);
        co_return;
    }

    QCoro::Task<> removeSecret(QString entry) override
    {
        if (failRemovals)
            throw quillane::AppError::exception(QStringLiteral("The keyring refused the removal"));
        secrets.remove(entry);
        co_return;
    }

private:
    QList<quillane::Completion<std::monostate>> _held;
};
