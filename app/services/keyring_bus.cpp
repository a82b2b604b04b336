#include "keyring_bus.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QMap>

namespace quillane::keyring_bus {
namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
// The names a keyring answers under: the Secret Service, and the KWallet
// daemons that QtKeychain prefers on a Plasma desktop.
const QStringList keyringNames
    = { secretsName, QStringLiteral("org.kde.kwalletd6"), QStringLiteral("org.kde.kwalletd5") };
// A question to the bus daemon or the keyring answers at once; this bound only
// keeps a stuck peer from holding a removal for D-Bus's default 25 s.
constexpr int callTimeoutMs = 5000;

QDBusMessage busDaemonCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
}

} // namespace

QCoro::Task<StoredItems> findItems(QString service, QString entry)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return StoredItems();
    static const QMetaType attributesType = qDBusRegisterMetaType<QMap<QString, QString>>(); // a{ss}
    Q_UNUSED(attributesType);
    // The attributes QtKeychain's Secret Service backend gives its items.
    const QMap<QString, QString> attributes {
        { QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain") },
        { QStringLiteral("server"), service },
        { QStringLiteral("user"), entry },
    };
    QDBusMessage search = QDBusMessage::createMethodCall(secretsName, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);
    // No auto-start: a Secret Service that is not running holds nothing to find.
    search.setAutoStartService(false);
    const QDBusPendingCall call = bus.asyncCall(search, callTimeoutMs);
    co_await call;
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = call;
    if (reply.isError())
        co_return StoredItems();
    co_return StoredItems { true, int(reply.argumentAt<0>().size()), int(reply.argumentAt<1>().size()) };
}

QCoro::Task<bool> hasKeyringService()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    // Running names, then those the bus would start.
    static const QStringList methods = { QStringLiteral("ListNames"), QStringLiteral("ListActivatableNames") };
    for (const QString &method : methods) {
        const QDBusPendingCall call = bus.asyncCall(busDaemonCall(method), callTimeoutMs);
        co_await call;
        const QDBusPendingReply<QStringList> names = call;
        if (names.isError())
            co_return true; // the bus cannot say: do not claim there is no keyring
        for (const QString &name : keyringNames) {
            if (names.value().contains(name))
                co_return true;
        }
    }
    co_return false;
}

} // namespace quillane::keyring_bus
