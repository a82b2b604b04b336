#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A D-Bus session bus of the test program's own, started before anything in
// the program uses the session bus, and optionally a gnome-keyring on it
// (unlocked, with its own folders). The bus starts no services by itself, so
// no keyring prompt can appear. Locking the keyring here touches no other test.
class PrivateKeyring {
public:
    enum class Keyring { none, gnomeKeyring };

    // Starts the bus (and the keyring) and points this program's session bus at it.
    explicit PrivateKeyring(Keyring keyring);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    // Empty when everything started; else what failed.
    const QString &failure() const { return _failure; }

    // Locks or unlocks the keyring's default collection ("login") through the
    // Secret Service, as the desktop does; true when it is in that state then.
    bool lock();
    bool unlock();
    bool isLocked() const;

private:
    QString _failure;
    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _bus;
    std::unique_ptr<QProcess> _keyring;
};
