// Start-up of quillane_desktop as its owner meets it: signed in, with stored
// settings that point at a loopback home of many entities. Measures the time
// from starting the program to the dashboard's first frame of entity cards
// (the home connected and its states shown), the resident memory then and
// once the start has settled.
//
//   bench_startup [--entities 5000] [--settle-ms 3000]
//
// Prints "first_frame_ms=<x> rss_mb=<y> settled_rss_mb=<z> window_frame_ms=<w>"
// (w: the window's first frame). Needs the Auth Emulator (QUILLANE_AUTH_EMULATOR,
// host:port) and the session's keyring: a new emulator account signs in through
// the program's own plugin, which stores the sign-in the program restores.
#include "plugins/firebase_auth_plugin.h"
#include "services/credential_store.h"
#include "simhome/simhome.h"
#include "utils/allocator_policy.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

double rssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(status.readAll());
    const auto match = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : -1;
}

QJsonArray allEntityIds(const simhome::SimHome &home)
{
    QJsonArray ids;
    for (const QJsonValue &state : home.states())
        ids.append(state.toObject().value(QStringLiteral("entity_id")));
    return ids;
}

// Signs a new emulator account in and leaves its sign-in in the keyring, as a
// sign-in in the program does; false with a message when that fails.
bool storeSignIn(const QString &emulator)
{
    auto keyring = std::make_shared<quillane::KeychainCredentialStore>();
    quillane::FirebaseAuthPlugin auth(keyring, quillane::FirebaseAuthConfig::emulator(emulator));
    const QString email = QStringLiteral("bench-startup-%1-%2@bench.quillane.test")
                              .arg(QCoreApplication::applicationPid())
                              .arg(QDateTime::currentMSecsSinceEpoch());
    try {
        QCoro::waitFor(auth.start(QStringLiteral("bench-key")));
        QCoro::waitFor(auth.createUserWithEmailAndPassword(email, QStringLiteral("bench-password")));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_startup: the sign-in failed: %s\n", error.what());
        return false;
    } catch (...) {
        std::fprintf(stderr, "bench_startup: the sign-in failed\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    quillane::applyAllocatorPolicy(); // first, as the program does
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption entities(QStringLiteral("entities"), QStringLiteral("Entities of the home."),
        QStringLiteral("n"), QStringLiteral("5000"));
    const QCommandLineOption settle(QStringLiteral("settle-ms"), QStringLiteral("Time after the first frame."),
        QStringLiteral("ms"), QStringLiteral("3000"));
    parser.addOptions({ entities, settle });
    parser.process(app);

    const QString emulator = qEnvironmentVariable("QUILLANE_AUTH_EMULATOR");
    if (!emulator.startsWith(QLatin1String("127.0.0.1:")) && !emulator.startsWith(QLatin1String("localhost:"))) {
        std::fprintf(stderr, "bench_startup: set QUILLANE_AUTH_EMULATOR to the loopback Auth Emulator\n");
        return 1;
    }
    if (!storeSignIn(emulator))
        return 1;

    simhome::SimHome home;
    home.generateEntities(parser.value(entities).toInt());
    if (!home.listen())
        return 1;

    QTemporaryDir dir;
    const QString dataDir = dir.filePath(QStringLiteral("data/Quillane/Quillane"));
    QDir().mkpath(dataDir);
    QFile preferences(dataDir + QStringLiteral("/preferences.json"));
    if (!preferences.open(QIODevice::WriteOnly))
        return 1;
    const QJsonObject record { { QStringLiteral("homeAssistantConfig"),
                                   QJsonObject { { QStringLiteral("url"), home.baseUrl().toString() },
                                       { QStringLiteral("token"), home.token() } } },
        { QStringLiteral("themePreference"), QStringLiteral("light") },
        // Every entity a favourite: the dashboard's first tab shows the whole home.
        { QStringLiteral("dashboard_config"),
            QJsonObject { { QStringLiteral("favoriteEntityIds"), allEntityIds(home) } } } };
    preferences.write(QJsonDocument(QJsonObject { { QStringLiteral("app_settings"),
                                        QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)) } })
                          .toJson());
    preferences.close();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUILLANE_AUTH_EMULATOR"), emulator);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QUILLANE_BACKGROUND_IMAGE_URL"), home.baseUrl().toString());
    program.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(QUILLANE_DESKTOP), {});
    if (!program.waitForStarted())
        return 1;

    // The home serves from this thread: keep its event loop turning while waiting.
    QString output;
    double windowFrameMs = -1;
    double firstFrameMs = -1;
    double firstRss = -1;
    while (clock.elapsed() < 90000 && program.state() == QProcess::Running && firstFrameMs < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        program.waitForReadyRead(5);
        output += QString::fromUtf8(program.readAllStandardError());
        if (windowFrameMs < 0 && output.contains(QStringLiteral("[Host] first frame")))
            windowFrameMs = double(clock.elapsed());
        if (output.contains(QStringLiteral("[Dashboard] first frame of "))) {
            firstFrameMs = double(clock.elapsed());
            firstRss = rssMb(program.processId());
        }
    }
    if (firstFrameMs < 0)
        std::fprintf(stderr, "bench_startup: no dashboard frame; the program said:\n%s\n", qPrintable(output));
    const int settleMs = parser.value(settle).toInt();
    QElapsedTimer settled;
    settled.start();
    while (settled.elapsed() < settleMs && program.state() == QProcess::Running) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        program.waitForReadyRead(5);
        program.readAllStandardError();
    }
    const double settledRss = rssMb(program.processId());
    program.terminate();
    if (!program.waitForFinished(5000))
        program.kill();
    // The next run starts from a keyring without this account's sign-in.
    auto keyring = std::make_shared<quillane::KeychainCredentialStore>();
    try {
        QCoro::waitFor(keyring->removeSecret(QString(quillane::FirebaseAuthPlugin::refreshTokenEntry)));
        QCoro::waitFor(keyring->removeSecret(QString(quillane::FirebaseAuthPlugin::userEntry)));
    } catch (...) {
    }
    std::printf("first_frame_ms=%.0f rss_mb=%.1f settled_rss_mb=%.1f window_frame_ms=%.0f\n", firstFrameMs, firstRss,
        settledRss, windowFrameMs);
    return firstFrameMs < 0 ? 1 : 0;
}
