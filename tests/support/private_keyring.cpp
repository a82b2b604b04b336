/*
 * Starts a private dbus-daemon from a config written into a temporary folder, reads the address it
 * prints and points this process's session bus at it. Optionally it then starts
 * gnome-keyring-daemon on that bus, with its own XDG folders, unlocked with a fixed password fed
 * on stdin, and waits for the Secret Service name to appear. Lock state is read and changed by
 * Secret Service calls on the login collection. The destructor stops both daemons.
 */
#include "private_keyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString loginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
// The password is written to the daemon's stdin at start and sent again by unlock().
const QByteArray password = QByteArrayLiteral("quillane-private");

// A session bus without service directories: nothing is started on demand.
const char busConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Every call goes to the Secret Service's well-known name; only the object path, interface and
// method vary.
QDBusMessage secretCall(const QString &path, const QString &interface, const QString &method)
{
    return QDBusMessage::createMethodCall(secretsName, path, interface, method);
}

// The secret in the Secret Service's form (session, parameters, value, content type).
struct PlainSecret {
    QDBusObjectPath session;
    QByteArray value;
};

// Marshals the structure in the Secret Service's field order, with empty parameters (the plain
// session needs none) and a fixed content type.
QDBusArgument &operator<<(QDBusArgument &argument, const PlainSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << QByteArray() << secret.value << QStringLiteral("text/plain");
    argument.endStructure();
    return argument;
}

// Parameters and content type are read only to keep the structure in step, then dropped.
const QDBusArgument &operator>>(const QDBusArgument &argument, PlainSecret &secret)
{
    QByteArray parameters;
    QString contentType;
    argument.beginStructure();
    argument >> secret.session >> parameters >> secret.value >> contentType;
    argument.endStructure();
    return argument;
}

} // namespace

// Lets PlainSecret travel inside a QVariant, as the unlock call's arguments need.
Q_DECLARE_METATYPE(PlainSecret)

PrivateKeyring::PrivateKeyring(Keyring keyring)
{
    QFile config(_dir.filePath(QStringLiteral("bus.conf")));
    // Each failure stores a message in _failure and returns at once, so nothing after it starts;
    // callers check failure().
    if (!_dir.isValid() || !config.open(QIODevice::WriteOnly)) {
        _failure = QStringLiteral("no folder for the private bus");
        return;
    }
    // The temporary folder fills %1 and so becomes the folder of the bus's socket.
    config.write(QString::fromUtf8(busConfig).arg(_dir.path()).toUtf8());
    config.close();

    _bus = std::make_unique<QProcess>();
    // --nofork keeps the daemon a child that the destructor can stop; --print-address=1 writes the
    // bus address to stdout.
    _bus->start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
            QStringLiteral("--config-file=") + config.fileName() });
    if (!_bus->waitForStarted(10000)) {
        _failure = QStringLiteral("dbus-daemon did not start: ") + _bus->errorString();
        return;
    }
    QByteArray address;
    const QDeadlineTimer deadline(10000);
    // Reads until a whole line has arrived, within one 10 s deadline shared by every wait; an
    // address split over several reads is joined.
    while (!address.contains('\n') && !deadline.hasExpired() && _bus->waitForReadyRead(int(deadline.remainingTime())))
        address += _bus->readAllStandardOutput();
    address = address.trimmed();
    if (address.isEmpty()) {
        _failure = QStringLiteral("dbus-daemon gave no address");
        return;
    }
    // Set here, before the program's first session-bus connection, so that connection goes to the
    // private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    if (keyring == Keyring::none)
        return;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
    // Its own folders: the keyring files and the control socket of no other daemon.
    for (const char *name : { "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME" }) {
        const QString folder = _dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        environment.insert(QString::fromLatin1(name), folder);
    }
    // Removed so the daemon does not use the control socket of a keyring already running for the
    // user.
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    _keyring = std::make_unique<QProcess>();
    _keyring->setProcessEnvironment(environment);
    // --unlock makes the daemon read the password from stdin; only the secrets component starts.
    _keyring->start(QStringLiteral("gnome-keyring-daemon"),
        { QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets") });
    if (!_keyring->waitForStarted(10000)) {
        _failure = QStringLiteral("gnome-keyring-daemon did not start: ") + _keyring->errorString();
        return;
    }
    _keyring->write(password);
    // Closing stdin marks the end of the password.
    _keyring->closeWriteChannel();
    // Polls the private bus for up to 15 s, since the daemon registers the name some time after
    // starting.
    const bool registered = QTest::qWaitFor(
        [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(secretsName).value(); }, 15000);
    if (!registered)
        _failure = QStringLiteral("the Secret Service did not appear on the private bus");
}

PrivateKeyring::~PrivateKeyring()
{
    // The keyring stops first, while its bus still exists; each process gets 5 s after terminate,
    // then a kill.
    for (QProcess *process : { _keyring.get(), _bus.get() }) {
        if (!process)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

bool PrivateKeyring::isLocked() const
{
    QDBusMessage get
        = secretCall(loginCollection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    // A failed call reads as not locked, so lock() then returns false.
    return reply.type() == QDBusMessage::ReplyMessage
        && reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

bool PrivateKeyring::lock()
{
    QDBusMessage lock = secretCall(QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath> { QDBusObjectPath(loginCollection) });
    // The reply is ignored; the state is read back, and that is what the result reports.
    QDBusConnection::sessionBus().call(lock);
    return isLocked();
}

bool PrivateKeyring::unlock()
{
    // As the desktop does at login: the keyring's own password, through
    // gnome-keyring's interface for that (the Secret Service's Unlock would
    // ask for it in a prompt).
    qDBusRegisterMetaType<PlainSecret>();
    QDBusMessage open = secretCall(QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
    // A plain session sends the secret unencrypted, so no key exchange is needed; the session path
    // is the reply's second argument.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = QDBusConnection::sessionBus().call(open);
    if (opened.type() != QDBusMessage::ReplyMessage)
        return false;
    const QDBusObjectPath session = opened.arguments().value(1).value<QDBusObjectPath>();
    QDBusMessage unlock = secretCall(QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    // The secret goes under the session just opened, with the same password the daemon was started
    // with.
    unlock << QVariant::fromValue(QDBusObjectPath(loginCollection))
           << QVariant::fromValue(PlainSecret { session, password });
    QDBusConnection::sessionBus().call(unlock);
    // Success is judged by the state read back, not by the call's reply.
    return !isLocked();
}
