// Streams 720p JPEG frames at 15 fps from the simulated home (on its own
// thread) into a camera view shown offscreen, and measures what the client
// side costs.
//
//   bench_mjpeg [--seconds <s>] [--width <w>] [--height <h>] [--fps <f>]
//
// Prints "cpu_pct=<x> lag_ms=<y> rss_mb=<z> max_ui_block_ms=<b>" and then the
// frame counts: cpu_pct is the process's CPU time less the server thread's,
// in percent of one core; lag_ms the longest time from a picture's arrival to
// the end of its decode in the last half of the run (it stays bounded when the view
// keeps up); rss_mb the resident memory at the end; max_ui_block_ms the UI
// thread's longest uninterrupted stretch once the first picture is shown, the largest gap
// between the ticks of a 1 ms timer on it; max_ui_busy_ms the most CPU time
// the UI thread spent between two ticks (on a busy machine the gaps also hold
// the time the thread waited for a core, which the CPU time leaves out).

#include "process_figures.h"
#include "simhome/simhome.h"
#include "ui/dialogs/mjpeg_view.h"
#include "utils/allocator_policy.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

using namespace quillane;

namespace {

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    quillane::applyAllocatorPolicy(); // first, as the program does
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        { QStringLiteral("seconds"), QStringLiteral("Length of the run"), QStringLiteral("s"), QStringLiteral("60") });
    parser.addOption(
        { QStringLiteral("width"), QStringLiteral("Frame width"), QStringLiteral("w"), QStringLiteral("1280") });
    parser.addOption(
        { QStringLiteral("height"), QStringLiteral("Frame height"), QStringLiteral("h"), QStringLiteral("720") });
    parser.addOption(
        { QStringLiteral("fps"), QStringLiteral("Frames per second"), QStringLiteral("f"), QStringLiteral("15") });
    parser.process(app);
    const int seconds = std::max(1, parser.value(QStringLiteral("seconds")).toInt());
    const QSize frameSize(std::max(16, parser.value(QStringLiteral("width")).toInt()),
        std::max(16, parser.value(QStringLiteral("height")).toInt()));
    const int fps = std::clamp(parser.value(QStringLiteral("fps")).toInt(), 1, 120);

    QThread serverThread;
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    serverThread.start();
    simhome::SimHome *home = nullptr;
    QUrl baseUrl;
    QString token;
    double serverCpuStart = 0;
    QMetaObject::invokeMethod(
        &serverContext,
        [&]() {
            home = new simhome::SimHome;
            home->setMjpegFrameSize(frameSize);
            home->setMjpegInterval(1000 / fps);
            if (home->listen())
                baseUrl = home->baseUrl();
            token = home->token();
            serverCpuStart = threadCpuSeconds();
        },
        Qt::BlockingQueuedConnection);
    const auto stopServer = [&]() {
        double serverCpu = 0;
        QMetaObject::invokeMethod(
            &serverContext,
            [&]() {
                serverCpu = threadCpuSeconds() - serverCpuStart;
                delete home;
            },
            Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
        return serverCpu;
    };
    if (baseUrl.isEmpty()) {
        std::fprintf(stderr, "the simulated home could not listen\n");
        stopServer();
        return 1;
    }

    const QUrl stream(baseUrl.toString() + QStringLiteral("/api/camera_proxy_stream/camera.front_door"));
    MjpegView view(stream, { { "Authorization", "Bearer " + token.toUtf8() } }, nullptr);
    view.resize(622, 350);
    qint64 maxLagMs = 0;
    QElapsedTimer clock;
    QObject::connect(&view, &MjpegView::pictureShown, &view, [&] {
        if (clock.elapsed() > seconds * 500)
            maxLagMs = std::max(maxLagMs, view.lastLagMs());
    });

    // The UI thread's longest stretch without returning to its event loop.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QElapsedTimer sinceTick;
    qint64 maxBlockNs = 0;
    double lastTickCpu = 0;
    double maxBusySeconds = 0;
    QObject::connect(&ticker, &QTimer::timeout, &view, [&] {
        const double cpu = threadCpuSeconds();
        // From the first picture on: the opening of the stream and the first
        // layout of the view are no part of the streaming.
        if (view.decodedPictures() > 0) {
            maxBlockNs = std::max(maxBlockNs, sinceTick.nsecsElapsed());
            maxBusySeconds = std::max(maxBusySeconds, cpu - lastTickCpu);
        }
        sinceTick.start();
        lastTickCpu = cpu;
    });

    // The encoding of the frames happens once, before the measured run.
    const double cpuStart = processCpuSeconds();
    clock.start();
    view.show();
    sinceTick.start();
    lastTickCpu = threadCpuSeconds();
    ticker.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    ticker.stop();
    const double wall = double(clock.elapsed()) / 1000.0;
    const double processCpu = processCpuSeconds() - cpuStart;
    const int received = view.receivedPictures();
    const int decoded = view.decodedPictures();
    const bool failed = view.status() == MjpegView::Status::failed;
    view.hide();
    const double rss = rssMb();
    const double serverCpu = stopServer();
    const double clientCpu = std::max(0.0, processCpu - serverCpu);

    std::printf("cpu_pct=%.1f lag_ms=%lld rss_mb=%.1f max_ui_block_ms=%.1f max_ui_busy_ms=%.1f\n",
        100.0 * clientCpu / wall, static_cast<long long>(maxLagMs), rss, double(maxBlockNs) / 1e6,
        maxBusySeconds * 1e3);
    std::printf("frames_received=%d frames_decoded=%d seconds=%.1f size=%dx%d\n", received, decoded, wall,
        frameSize.width(), frameSize.height());
    if (failed || decoded == 0) {
        std::fprintf(stderr, "the camera view showed no picture\n");
        return 1;
    }
    return 0;
}
