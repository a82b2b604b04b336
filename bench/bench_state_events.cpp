// Feeds bursts of "state_changed" events from the simulated home (on its own
// thread, so the client's event loop does only the client's work) through the
// Home Assistant client and counts the decoded entities it delivers. Then it
// takes one more burst's frames as they arrive and times the client's
// decoding of them alone, each frame decoded and put into an entity map (as
// v8_events.mjs does with JSON.parse).
//
//   bench_state_events [--entities <n>] [--burst <b>] [--bursts <k>] [--frames-out <file>]
//
// Prints "events_per_s=<x> decode_us_per_frame=<y> frames=<n>": the best
// burst and the best of several decoding runs. --frames-out writes that
// burst's frames to a file, one per line.

#include "models/entity_text_decoder.h"
#include "services/home_assistant_service.h"
#include "threaded_home.h"
#include "utils/allocator_policy.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <limits>

using namespace quillane;

namespace {

struct Options : BurstOptions {
    QString framesOut;
};

// One burst's event frames, as a plain subscriber receives them.
QCoro::Task<QStringList> captureBurst(ThreadedHome *home, QUrl webSocketUrl, QString token, int count)
{
    QWebSocket socket;
    QStringList frames;
    bool authRequired = false;
    bool authenticated = false;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString &text) {
        if (text.contains(QLatin1String("\"type\":\"event\"")))
            frames << text;
        else if (text.contains(QLatin1String("auth_required")))
            authRequired = true;
        else if (text.contains(QLatin1String("auth_ok")))
            authenticated = true;
    });
    socket.open(webSocketUrl);
    if (!co_await waitFor([&] { return authRequired; }, 10000))
        co_return {};
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(
        QJsonObject { { QStringLiteral("type"), QStringLiteral("auth") }, { QStringLiteral("access_token"), token } })
                                                 .toJson(QJsonDocument::Compact)));
    if (!co_await waitFor([&] { return authenticated; }, 10000))
        co_return {};
    socket.sendTextMessage(QStringLiteral("{\"id\":1,\"type\":\"subscribe_events\",\"event_type\":\"state_changed\"}"));
    co_await QCoro::sleepFor(std::chrono::milliseconds(200)); // the subscription is in place
    home->pushBurst(count);
    co_await waitFor([&] { return frames.size() >= count; }, 120000);
    socket.close();
    co_return frames;
}

// The best time per frame of decoding every frame and keeping an entity map.
double decodeMicrosecondsPerFrame(const QStringList &frames)
{
    double best = std::numeric_limits<double>::max();
    EntityTextDecoder decoder;
    for (int run = 0; run < 7; ++run) {
        QHash<QString, EntityPtr> entities;
        QElapsedTimer timer;
        timer.start();
        for (const QString &frame : frames) {
            EntityPtr entity;
            decoder.decodeFrame(frame, true, entity);
            if (entity)
                entities.insert(entity->entityId(), std::move(entity));
        }
        best = std::min(best, double(timer.nsecsElapsed()) / 1e3 / double(frames.size()));
    }
    return best;
}

QCoro::Task<int> run(ThreadedHome *home, Options options)
{
    const QUrl baseUrl = home->baseUrl();
    const QString token = home->token();
    HomeAssistantService client;
    qint64 received = 0;
    QObject::connect(
        &client, &HomeAssistantService::stateUpdates, &client, [&received](const EntityPtr &) { ++received; });
    const HomeAssistantConfig config { baseUrl.toString(), token };
    co_await client.connect(config);
    if (!co_await waitFor([&]() { return client.isConnected(); }, 5000)) {
        std::fprintf(stderr, "the client did not connect to the simulated home\n");
        co_return 1;
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(200)); // the subscription is in place
    double best = 0;
    for (int b = 0; b < options.bursts; ++b) {
        const std::optional<double> rate = co_await timeBurst(home, options.burst, &received);
        if (!rate)
            co_return 1;
        best = std::max(best, *rate);
    }
    client.disconnect();

    QUrl webSocketUrl = baseUrl;
    webSocketUrl.setScheme(QStringLiteral("ws"));
    webSocketUrl.setPath(QStringLiteral("/api/websocket"));
    const QStringList frames = co_await captureBurst(home, webSocketUrl, token, options.burst);
    if (frames.size() < options.burst) {
        std::fprintf(
            stderr, "only %lld of %d frames were captured\n", static_cast<long long>(frames.size()), options.burst);
        co_return 1;
    }
    if (!options.framesOut.isEmpty()) {
        QFile file(options.framesOut);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(options.framesOut));
            co_return 1;
        }
        for (const QString &frame : frames)
            file.write(frame.toUtf8() + '\n');
    }
    std::printf("events_per_s=%.0f decode_us_per_frame=%.2f frames=%lld\n", best, decodeMicrosecondsPerFrame(frames),
        static_cast<long long>(frames.size()));
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    quillane::applyAllocatorPolicy(); // first, as the program does
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    BurstOptions::addTo(parser);
    parser.addOption({ QStringLiteral("frames-out"), QStringLiteral("Write the decoded burst's frames, one per line"),
        QStringLiteral("file") });
    parser.process(app);
    Options options;
    static_cast<BurstOptions &>(options) = BurstOptions::from(parser);
    options.framesOut = parser.value(QStringLiteral("frames-out"));

    ThreadedHome home(options.entities);
    if (!home.isListening()) {
        std::fprintf(stderr, "the simulated home could not listen\n");
        return 1;
    }
    return runBenchmark(app, [&home, options]() { return run(&home, options); });
}
