#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

// The Firebase Authentication emulator the tests run against (started by
// tools/auth-emulator/run.sh, which sets QUILLANE_AUTH_EMULATOR=host:port),
// and its administrative requests. Each test program works under an e-mail
// domain of its own, so programs that share the emulator never touch each
// other's accounts.
class AuthEmulator {
public:
    // host:port from QUILLANE_AUTH_EMULATOR; empty when it is not set or is
    // not a loopback address.
    static QString address();
    // Why address() is empty, for the failure message.
    static QString missingReason();

    explicit AuthEmulator(QString address);
    // The emulator of address() with this program's accounts deleted; null
    // when there is none (missingReason() says why).
    //   _emulator = AuthEmulator::withoutOwnAccounts();
    //   if (!_emulator) QFAIL(qPrintable(AuthEmulator::missingReason()));
    static std::unique_ptr<AuthEmulator> withoutOwnAccounts();

    const QString &hostAndPort() const { return _address; }
    // A new address under this program's domain: "<name>-<n>@<domain>".
    QString newEmail(const QString &name);

    // The accounts whose e-mail address ends in this program's domain are deleted.
    void deleteOwnAccounts();
    // Creates an account directly (no client involved); returns its uid.
    QString createAccount(const QString &email, const QString &password);
    void disableAccount(const QString &uid);
    // As a test table names it: "none" (no account), "existing" or "disabled".
    void prepareAccount(const QString &state, const QString &email, const QString &password);
    void deleteAccount(const QString &uid);
    // The password-reset codes the emulator holds for this address.
    int passwordResetCount(const QString &email);

    // One request to the emulator; the answer's JSON object (empty when the
    // answer is not one) and status.
    struct Answer {
        int status = 0;
        QJsonObject body;
    };
    Answer request(const QByteArray &verb, const QString &path, const QJsonObject &body, bool asOwner);

private:
    QString _address;
    QString _domain;
    int _next = 0;
};
