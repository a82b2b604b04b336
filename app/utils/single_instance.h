#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QDeadlineTimer;
class QLocalServer;
class QLocalSocket;

namespace quillane {

// One running copy of a program per name. The first copy holds a lock file
// in the folder (the user's runtime folder) and listens on a local socket
// beside it; a later copy finds the lock held, asks the first copy through the
// socket to show its window and then leaves. A lock left by a copy that ended
// without removing it (a crash) is found stale and taken over.
//
//   SingleInstance instance(SingleInstance::runtimeFolder(), name);
//   switch (instance.claim()) { case SingleInstance::Outcome::AnotherShown: return 0; ... }
//   connect(&instance, &SingleInstance::showRequested, ...);
class SingleInstance : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int lockWaitMs = 100; // how long one attempt waits for the lock
        int answerMs = 5000; // how long a later copy waits for the first one to answer
        int requestMs = 5000; // how long the first copy keeps a connection that sends no request
    };

    enum class Outcome {
        First, // this copy holds the lock and answers later ones
        AnotherShown, // another copy runs and has shown its window: leave
        AnotherSilent, // another copy holds the lock but did not answer in time
        Unguarded, // the lock or the socket cannot be made here: run without the guard
    };

    // The user's runtime folder; empty when there is none.
    static QString runtimeFolder();
    // A name for the file names of one program and one data folder: copies
    // with other data folders (other users, test runs) do not meet.
    static QString nameFor(const QString &program, const QString &dataFolder);

    SingleInstance(QString folder, QString name, QObject *parent = nullptr);
    SingleInstance(QString folder, QString name, Limits limits, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens, or asks the copy that holds it to show its
    // window. Each failure is logged. Blocks for at most Limits::answerMs.
    Outcome claim();

    QString lockPath() const;
    QString socketPath() const;

Q_SIGNALS:
    // A later copy asked this one to show its window.
    void showRequested();

private:
    bool listen();
    bool askToShow(const QDeadlineTimer &deadline);
    void answer(QLocalSocket *socket);

    QString _folder;
    QString _name;
    Limits _limits;
    QLockFile _lock;
    QLocalServer *_server = nullptr;
};

} // namespace quillane
