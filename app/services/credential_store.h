#pragma once

#include <QCoroTask>
#include <QLatin1String>
#include <QString>

#include <exception>
#include <optional>

namespace quillane {

// Thrown by a credential store when there is no keyring at all that could
// keep a secret (no Secret Service or KWallet on the session bus, or no
// session bus), as opposed to a keyring that refused one operation.
class NoKeyringError : public std::exception {
public:
    NoKeyringError();
    const char *what() const noexcept override;
    // Whether this failure is a NoKeyringError.
    static bool matches(std::exception_ptr failure);
};

// Secrets kept by name in a credential store.
class CredentialStore {
public:
    // The entry that holds the Home Assistant access token.
    static constexpr QLatin1String homeAssistantTokenEntry { "homeAssistantToken" };

    virtual ~CredentialStore() = default;

    // The secret stored under this name; none when there is no such entry.
    virtual QCoro::Task<std::optional<QString>> readSecret(QString entry) = 0;
    // Stores the secret under this name, replacing an earlier one.
    virtual QCoro::Task<> writeSecret(QString entry, QString secret) = 0;
    // Removes the entry; an entry that is not there is not a failure.
    virtual QCoro::Task<> removeSecret(QString entry) = 0;
};

// The operating system's credential store (Secret Service, Keychain, Credential
// Manager) through QtKeychain, never with its insecure plain-file fallback.
// Failures other than a missing entry throw an AppError with the store's text,
// or a NoKeyringError when the session bus has no keyring.
//
// A locked Secret Service collection (gnome-keyring's "login" before the user
// unlocks it) answers a removal with success and removes nothing, and a read
// with "not found"; so after each removal, and after a read that found
// nothing, the Secret Service is asked whether the entry is still there. One
// left in a locked collection makes the operation fail ("the keyring is locked").
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Quillane"));

    const QString &service() const { return _service; }

    QCoro::Task<std::optional<QString>> readSecret(QString entry) override;
    QCoro::Task<> writeSecret(QString entry, QString secret) override;
    QCoro::Task<> removeSecret(QString entry) override;

private:
    QString _service;
};

} // namespace quillane
