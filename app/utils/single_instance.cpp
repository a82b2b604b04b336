#include "single_instance.h"

#include "utils/logging.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace quillane {
namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray shownAnswer = QByteArrayLiteral("shown\n");
// A request is one short line; more without a line end is not one.
constexpr qint64 longestLine = 64;

void logProblem(const QString &line)
{
    logging::warning(lcCore, QStringLiteral("[SingleInstance] ") + line);
}

int msLeft(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

} // namespace

QString SingleInstance::runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::nameFor(const QString &program, const QString &dataFolder)
{
    const QByteArray hash = QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return program + QLatin1Char('-') + QString::fromLatin1(hash.left(16));
}

SingleInstance::SingleInstance(QString folder, QString name, QObject *parent)
    : SingleInstance(std::move(folder), std::move(name), Limits(), parent)
{
}

SingleInstance::SingleInstance(QString folder, QString name, Limits limits, QObject *parent)
    : QObject(parent)
    , _folder(std::move(folder))
    , _name(std::move(name))
    , _limits(limits)
    , _lock(lockPath())
{
    // Only a lock whose holder is gone is stale, however long it has been held.
    _lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: a copy that takes the lock next makes
    // its own socket, which this one's closing must not remove.
    delete _server;
}

QString SingleInstance::lockPath() const
{
    return _folder + QLatin1Char('/') + _name + QStringLiteral(".lock");
}

QString SingleInstance::socketPath() const
{
    return _folder + QLatin1Char('/') + _name + QStringLiteral(".socket");
}

SingleInstance::Outcome SingleInstance::claim()
{
    if (_folder.isEmpty()) {
        logProblem(QStringLiteral("No runtime folder: running without the one-copy guard"));
        return Outcome::Unguarded;
    }
    const QDeadlineTimer deadline(_limits.answerMs);
    for (;;) {
        // A stale lock (its holder is gone) is removed and taken here.
        if (_lock.tryLock(_limits.lockWaitMs))
            return listen() ? Outcome::First : Outcome::Unguarded;
        if (_lock.error() != QLockFile::LockFailedError) {
            logProblem(
                QStringLiteral("Cannot lock ") + lockPath() + QStringLiteral(": running without the one-copy guard"));
            return Outcome::Unguarded;
        }
        // The holder may not be listening yet: ask again until the time is up.
        if (askToShow(deadline))
            return Outcome::AnotherShown;
        if (deadline.hasExpired()) {
            qint64 pid = 0;
            QString host;
            QString program;
            _lock.getLockInfo(&pid, &host, &program);
            logProblem(
                QStringLiteral("Another copy (process %1) holds %2 and does not answer").arg(pid).arg(lockPath()));
            return Outcome::AnotherSilent;
        }
    }
}

bool SingleInstance::listen()
{
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a copy that ended without closing it; the lock is ours.
    // (Listening with access options also replaces it.)
    QLocalServer::removeServer(socketPath());
    if (!_server->listen(socketPath())) {
        logProblem(QStringLiteral("Cannot listen on ") + socketPath() + QStringLiteral(": ") + _server->errorString()
            + QStringLiteral("; running without the one-copy guard"));
        delete _server;
        _server = nullptr;
        _lock.unlock();
        return false;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server->nextPendingConnection())
            answer(socket);
    });
    return true;
}

bool SingleInstance::askToShow(const QDeadlineTimer &deadline)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(msLeft(deadline)))
        return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(msLeft(deadline)))
        return false;
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > longestLine || !socket.waitForReadyRead(msLeft(deadline)))
            return false;
    }
    return socket.readLine(longestLine) == shownAnswer;
}

void SingleInstance::answer(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A connection that sends no request in time is dropped.
    QTimer::singleShot(_limits.requestMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    const auto read = [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > longestLine)
                socket->abort();
            return;
        }
        if (socket->readLine(longestLine + 1) == showRequest) {
            Q_EMIT showRequested();
            socket->write(shownAnswer);
        }
        socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, socket, read);
    if (socket->bytesAvailable() > 0)
        read();
}

} // namespace quillane
