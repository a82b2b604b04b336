// The one-copy guard across processes: this program also runs as the other
// copy ("--claim <folder> <name>"), which claims, prints its outcome and, as
// the first copy, prints "show requested" for every request until it is killed.
#include "support/expected_warning.h"
#include "support/warnings.h"
#include "utils/single_instance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace quillane;

namespace {

QByteArray outcomeName(SingleInstance::Outcome outcome)
{
    switch (outcome) {
    case SingleInstance::Outcome::First:
        return "First";
    case SingleInstance::Outcome::AnotherShown:
        return "AnotherShown";
    case SingleInstance::Outcome::AnotherSilent:
        return "AnotherSilent";
    case SingleInstance::Outcome::Unguarded:
        return "Unguarded";
    }
    return {};
}

void say(const QByteArray &line)
{
    std::fputs(QByteArray(line + '\n').constData(), stdout);
    std::fflush(stdout);
}

int runOtherCopy(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    SingleInstance instance(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    const SingleInstance::Outcome outcome = instance.claim();
    say(outcomeName(outcome));
    if (outcome != SingleInstance::Outcome::First)
        return 0;
    QObject::connect(&instance, &SingleInstance::showRequested, [] { say("show requested"); });
    return application.exec();
}

// The other copy, in a process of its own.
struct OtherCopy {
    QProcess process;

    OtherCopy(const QString &folder, const QString &name)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--claim"), folder, name });
    }
    ~OtherCopy()
    {
        process.kill();
        process.waitForFinished();
    }

    // Waits, with the event loop running, for this line of its output.
    bool waitForLine(const QByteArray &line)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            if (_output.contains(QByteArray(line + '\n')))
                return true;
            if (process.state() == QProcess::NotRunning && process.bytesAvailable() == 0)
                return false;
            process.waitForReadyRead(20); // also lets this process's own guard answer
            QCoreApplication::processEvents();
            _output += process.readAllStandardOutput();
        }
        return false;
    }

    QByteArray output() const { return _output; }

private:
    QByteArray _output;
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings();
        _folder = std::make_unique<QTemporaryDir>();
        QVERIFY(_folder->isValid());
    }

    void namesDependOnTheDataFolder()
    {
        const QString name = SingleInstance::nameFor(QStringLiteral("quillane"), QStringLiteral("/home/a/.local/q"));
        QCOMPARE(name, SingleInstance::nameFor(QStringLiteral("quillane"), QStringLiteral("/home/a/.local/q")));
        QVERIFY(name != SingleInstance::nameFor(QStringLiteral("quillane"), QStringLiteral("/home/b/.local/q")));
        QVERIFY(name.startsWith(QStringLiteral("quillane-")));
    }

    // This process is the first copy; a later one in another process asks it
    // to show its window and leaves with 0.
    void aLaterCopyShowsTheFirstAndLeaves()
    {
        SingleInstance first(_folder->path(), name());
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QCOMPARE(first.claim(), SingleInstance::Outcome::First);

        OtherCopy later(_folder->path(), name());
        QVERIFY2(later.waitForLine("AnotherShown"), later.output().constData());
        QTRY_VERIFY_WITH_TIMEOUT(later.process.state() == QProcess::NotRunning, 30000);
        QCOMPARE(later.process.exitCode(), 0);
        QCOMPARE(shown.count(), 1);
    }

    // The first copy runs in another process; this one is the later start.
    void theFirstCopyElsewhereIsAskedToShow()
    {
        OtherCopy first(_folder->path(), name());
        QVERIFY2(first.waitForLine("First"), first.output().constData());

        SingleInstance later(_folder->path(), name());
        QCOMPARE(later.claim(), SingleInstance::Outcome::AnotherShown);
        QVERIFY2(first.waitForLine("show requested"), first.output().constData());
    }

    // A copy that crashed left its lock and its socket behind: the next start
    // takes both over and answers the start after it.
    void aCrashedCopyDoesNotBlockAStart()
    {
        {
            OtherCopy crashed(_folder->path(), name());
            QVERIFY2(crashed.waitForLine("First"), crashed.output().constData());
            crashed.process.kill();
            QVERIFY(crashed.process.waitForFinished());
        }
        SingleInstance next(_folder->path(), name());
        QVERIFY(QFile::exists(next.lockPath()));
        QVERIFY(QFile::exists(next.socketPath()));

        QSignalSpy shown(&next, &SingleInstance::showRequested);
        QCOMPARE(next.claim(), SingleInstance::Outcome::First);
        OtherCopy later(_folder->path(), name());
        QVERIFY2(later.waitForLine("AnotherShown"), later.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
    }

    // Copies of other data folders (other users, other test runs) do not meet.
    void otherNamesDoNotMeet()
    {
        SingleInstance one(_folder->path(), name());
        SingleInstance other(_folder->path(), name() + QStringLiteral("-other"));
        QCOMPARE(one.claim(), SingleInstance::Outcome::First);
        QCOMPARE(other.claim(), SingleInstance::Outcome::First);
    }

    // A holder of the lock that does not answer (here: this very thread,
    // which cannot answer while it waits) ends the wait after the limit.
    void aHolderThatDoesNotAnswer()
    {
        SingleInstance first(_folder->path(), name());
        QCOMPARE(first.claim(), SingleInstance::Outcome::First);
        SingleInstance::Limits limits;
        limits.answerMs = 300;
        SingleInstance later(_folder->path(), name(), limits);
        expectWarning(QStringLiteral("[SingleInstance] Another copy (process %1) holds ")
                          .arg(QCoreApplication::applicationPid()));
        QCOMPARE(later.claim(), SingleInstance::Outcome::AnotherSilent);
    }

    void withoutARuntimeFolderThereIsNoGuard()
    {
        SingleInstance instance(QString(), name());
        expectWarning(QStringLiteral("[SingleInstance] No runtime folder"));
        QCOMPARE(instance.claim(), SingleInstance::Outcome::Unguarded);
    }

    void aConnectionThatAsksNothingIsDropped_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("requestMs");
        QTest::newRow("nothing, until the limit") << QByteArray() << 100;
        QTest::newRow("another request") << QByteArray("raise\n") << 600000;
        QTest::newRow("a line longer than a request") << QByteArray(200, 'x') << 600000;
    }

    void aConnectionThatAsksNothingIsDropped()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, requestMs);
        SingleInstance::Limits limits;
        limits.requestMs = requestMs;
        SingleInstance first(_folder->path(), name(), limits);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QCOMPARE(first.claim(), SingleInstance::Outcome::First);

        QLocalSocket socket;
        QSignalSpy disconnected(&socket, &QLocalSocket::disconnected);
        socket.connectToServer(first.socketPath());
        QVERIFY(socket.waitForConnected(10000));
        socket.write(sent);
        QVERIFY(disconnected.wait(30000));
        QCOMPARE(shown.count(), 0);
        QVERIFY(socket.readAll().isEmpty());
    }

private:
    QString name() const { return QStringLiteral("quillane-test"); }

    std::unique_ptr<QTemporaryDir> _folder;
};

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--claim") == 0)
        return runOtherCopy(argc, argv);
    QCoreApplication application(argc, argv);
    TestSingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_single_instance.moc"
