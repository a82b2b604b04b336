// Starts of the real program (quillane_desktop, offscreen): one copy per user,
// data folders for the owner only, test switches that name this machine only.
#include "support/warnings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One run of the program, its console output collected.
class Desktop {
public:
    explicit Desktop(const QProcessEnvironment &environment)
    {
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.setProcessEnvironment(environment);
        _process.start(QStringLiteral(QUILLANE_DESKTOP), {});
    }
    ~Desktop() { kill(); }

    // Ends the program as a crash would: nothing of its own runs any more.
    void kill()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    // Waits for a line that begins with `start`; false when the program ended
    // without it or the bound passed.
    bool waitForLine(const QString &start, int timeoutMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            _output += QString::fromUtf8(_process.readAll());
            for (const QString &line : _output.split(QLatin1Char('\n'))) {
                if (line.startsWith(start))
                    return true;
            }
            if (_process.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
                return false;
            _process.waitForReadyRead(int(qMax<qint64>(1, timeoutMs - clock.elapsed())));
        }
    }

    // Waits for the program to end; its exit code, -1 when it did not end.
    int waitForExit(int timeoutMs = 60000)
    {
        if (!_process.waitForFinished(timeoutMs))
            return -1;
        _output += QString::fromUtf8(_process.readAll());
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    }

    const QString &output() const { return _output; }

private:
    QProcess _process;
    QString _output;
};

QFile::Permissions permissionsOf(const QString &path)
{
    // The User bits repeat the Owner bits for the running user: compare the rest.
    return QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

} // namespace

class TestDesktopStart : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;

    // The program's folders inside this test's own folder; the data folder's
    // parents do not exist yet. Its services point at a closed loopback port.
    QProcessEnvironment environment() const
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        const QString runtime = _home->filePath(QStringLiteral("runtime"));
        QDir().mkdir(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _home->filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), _home->filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("QUILLANE_CUSTOMER_API_URL"), nowhere);
        environment.insert(QStringLiteral("QUILLANE_BACKGROUND_IMAGE_URL"), nowhere);
        environment.remove(QStringLiteral("QUILLANE_AUTH_EMULATOR"));
        return environment;
    }

    QString dataHome() const { return _home->filePath(QStringLiteral("user/share")); }

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings();
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
    }

    void cleanup() { _home.reset(); }

    // A second start asks the running copy to show its window and leaves with 0.
    void aSecondStartShowsTheFirstAndLeaves()
    {
        const QProcessEnvironment env = environment();
        Desktop first(env);
        // Logged after the copy has claimed its place and listens.
        QVERIFY2(first.waitForLine(QStringLiteral("main: calling runApp")), qPrintable(first.output()));

        Desktop second(env);
        QCOMPARE(second.waitForExit(), 0);
        QVERIFY2(second.output().contains(QStringLiteral("[Host] Quillane is already running: its window was shown")),
            qPrintable(second.output()));
        QVERIFY2(!second.output().contains(QStringLiteral("main: calling runApp")), qPrintable(second.output()));
        QVERIFY2(first.waitForLine(QStringLiteral("[Host] Another start asked for the window: showing it")),
            qPrintable(first.output()));

        // When the first copy crashes, its lock and socket stay behind; the next
        // start runs as the first copy and answers the start after it.
        first.kill();
        Desktop next(env);
        QVERIFY2(next.waitForLine(QStringLiteral("main: calling runApp")), qPrintable(next.output()));
        Desktop after(env);
        QCOMPARE(after.waitForExit(), 0);
        QVERIFY2(next.waitForLine(QStringLiteral("[Host] Another start asked for the window: showing it")),
            qPrintable(next.output()));
    }

    // The data folder and the parents the program makes are for the owner only.
    void theDataFoldersAreTheOwnersOnly()
    {
        Desktop desktop(environment());
        QVERIFY2(desktop.waitForLine(QStringLiteral("main: calling runApp")), qPrintable(desktop.output()));
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        const QString user = _home->filePath(QStringLiteral("user"));
        for (const QString &folder : QStringList { user, dataHome(), dataHome() + QStringLiteral("/Quillane"),
                 dataHome() + QStringLiteral("/Quillane/Quillane") }) {
            QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
            QCOMPARE(permissionsOf(folder), ownerOnly);
        }
    }

    // A test switch that names another machine (which would receive the
    // user's ID token or password) stops the start with one line.
    void aSwitchToAnotherMachineIsRefused_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::newRow("customer service elsewhere")
            << QStringLiteral("QUILLANE_CUSTOMER_API_URL") << QStringLiteral("https://customers.example.com/api");
        QTest::newRow("customer service on the LAN")
            << QStringLiteral("QUILLANE_CUSTOMER_API_URL") << QStringLiteral("http://192.168.1.10:8124");
        QTest::newRow("emulator behind a loopback user part")
            << QStringLiteral("QUILLANE_AUTH_EMULATOR") << QStringLiteral("127.0.0.1:9099@auth.example.com");
        QTest::newRow("emulator elsewhere")
            << QStringLiteral("QUILLANE_AUTH_EMULATOR") << QStringLiteral("auth.example.com:9099");
    }

    void aSwitchToAnotherMachineIsRefused()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QProcessEnvironment env = environment();
        env.insert(variable, value);
        Desktop desktop(env);
        QCOMPARE(desktop.waitForExit(), 1);
        QVERIFY2(desktop.output().contains(variable + QStringLiteral(" must be a loopback address")),
            qPrintable(desktop.output()));
    }
};

QTEST_GUILESS_MAIN(TestDesktopStart)
#include "test_desktop_start.moc"
