#pragma once

#include "services/credential_store.h"
#include "utils/app_error.h"
#include "utils/completion.h"

#include <QHash>

// A credential store in memory, for tests where the keyring is not the point.
// Reads, writes or removals fail on demand with an AppError.
class MemoryCredentialStore : public quillane::CredentialStore {
public:
    QHash<QString, QString> secrets;
    bool failReads = false;
    bool failWrites = false;
    bool failRemovals = false;
    // While set, a write waits (before it stores anything) until the hold is
    // completed; heldWrites counts the writes waiting.
    std::optional<quillane::Completion<bool>> writeHold;
    int heldWrites = 0;

    QCoro::Task<std::optional<QString>> readSecret(QString entry) override
    {
        if (failReads)
            throw quillane::AppError::exception(QStringLiteral("The keyring is locked"));
        co_return secrets.contains(entry) ? std::optional<QString>(secrets.value(entry)) : std::nullopt;
    }

    QCoro::Task<> writeSecret(QString entry, QString secret) override
    {
        if (writeHold) {
            quillane::Completion<bool> hold = *writeHold;
            ++heldWrites;
            co_await hold;
            --heldWrites;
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
};
