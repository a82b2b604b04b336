// Start-up of quillane_desktop: the time from starting the program to its
// first frame on screen, and its resident memory then and once the start has
// settled, with stored settings that point at a loopback home of many entities.
//
//   bench_startup [--entities 5000] [--settle-ms 3000]
//
// Prints "first_frame_ms=<x> rss_mb=<y> settled_rss_mb=<z>". The program runs
// on the offscreen platform with fresh preferences; nobody is signed in, so
// the stored home waits for its owner (the figures are those of the start).
#include "simhome/simhome.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption entities(QStringLiteral("entities"), QStringLiteral("Entities of the home."),
        QStringLiteral("n"), QStringLiteral("5000"));
    const QCommandLineOption settle(QStringLiteral("settle-ms"), QStringLiteral("Time after the first frame."),
        QStringLiteral("ms"), QStringLiteral("3000"));
    parser.addOptions({ entities, settle });
    parser.process(app);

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
        { QStringLiteral("themePreference"), QStringLiteral("light") } };
    preferences.write(QJsonDocument(QJsonObject { { QStringLiteral("app_settings"),
                                        QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)) } })
                          .toJson());
    preferences.close();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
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
    double firstFrameMs = -1;
    double firstRss = -1;
    while (clock.elapsed() < 60000 && program.state() == QProcess::Running && firstFrameMs < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        program.waitForReadyRead(5);
        output += QString::fromUtf8(program.readAllStandardError());
        if (output.contains(QStringLiteral("[Host] first frame"))) {
            firstFrameMs = double(clock.elapsed());
            firstRss = rssMb(program.processId());
        }
    }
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
    std::printf("first_frame_ms=%.0f rss_mb=%.1f settled_rss_mb=%.1f\n", firstFrameMs, firstRss, settledRss);
    return firstFrameMs < 0 ? 1 : 0;
}
