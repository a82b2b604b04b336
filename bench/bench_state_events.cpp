// Feeds bursts of "state_changed" events from the simulated home (on its own
// thread, so the client's event loop does only the client's work) through the
// Home Assistant client and counts the decoded entities it delivers.
//
//   bench_state_events [--entities <n>] [--burst <b>] [--bursts <k>]
//
// Prints "events_per_s=<x>" for the best burst.

#include "services/home_assistant_service.h"
#include "threaded_home.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

using namespace quillane;

namespace {

struct Options {
    int entities = 5000;
    int burst = 20000;
    int bursts = 5;
};

QCoro::Task<int> run(ThreadedHome *home, Options options)
{
    HomeAssistantService client;
    qint64 received = 0;
    QObject::connect(
        &client, &HomeAssistantService::stateUpdates, &client, [&received](const EntityPtr &) { ++received; });
    const HomeAssistantConfig config { home->baseUrl().toString(), home->token() };
    co_await client.connect(config);
    for (int i = 0; i < 500 && !client.isConnected(); ++i)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    if (!client.isConnected()) {
        std::fprintf(stderr, "the client did not connect to the simulated home\n");
        co_return 1;
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(200)); // the subscription is in place
    double best = 0;
    for (int b = 0; b < options.bursts; ++b) {
        const qint64 target = received + options.burst;
        QElapsedTimer timer;
        timer.start();
        home->pushBurst(options.burst);
        while (received < target && timer.elapsed() < 60000)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (received < target) {
            std::fprintf(stderr, "only %lld of %d events arrived\n",
                static_cast<long long>(received - target + options.burst), options.burst);
            co_return 1;
        }
        best = std::max(best, options.burst / (double(timer.nsecsElapsed()) / 1e9));
    }
    client.disconnect();
    std::printf("events_per_s=%.0f\n", best);
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("entities"), QStringLiteral("Entities in the home"), QStringLiteral("n"),
        QStringLiteral("5000") });
    parser.addOption(
        { QStringLiteral("burst"), QStringLiteral("Events per burst"), QStringLiteral("b"), QStringLiteral("20000") });
    parser.addOption({ QStringLiteral("bursts"), QStringLiteral("Bursts, the best counts"), QStringLiteral("k"),
        QStringLiteral("5") });
    parser.process(app);
    Options options;
    options.entities = std::max(1, parser.value(QStringLiteral("entities")).toInt());
    options.burst = std::max(1, parser.value(QStringLiteral("burst")).toInt());
    options.bursts = std::max(1, parser.value(QStringLiteral("bursts")).toInt());

    ThreadedHome home(options.entities);
    if (!home.isListening()) {
        std::fprintf(stderr, "the simulated home could not listen\n");
        return 1;
    }
    return runBenchmark(app, [&home, options]() { return run(&home, options); });
}
