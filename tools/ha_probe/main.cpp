// ha_probe: connects the Home Assistant client to a server, loads the states,
// follows the state changes and prints a summary.
//
//   ha_probe --url <u> --token <t> [--seconds <s>]
//
// Prints one line per state change ("<entity id> <state>"), and at the end
// (after the given seconds, default 10, or on Ctrl-C) "states=<n> events=<m> areas=<k>".
// A failure prints the client's error text and exits non-zero.

#include "services/home_assistant_service.h"
#include "utils/app_error.h"
#include "utils/logging.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

using namespace quillane;

namespace {

std::atomic<bool> interrupted{false};

void onSignal(int)
{
    interrupted = true;
}

void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

struct ProbeResult
{
    int states = 0;
    int areas = 0;
};

// Follows the connection status from the first moment on.
struct StatusWatch
{
    std::optional<bool> last;
    bool lost = false; // a false after the server had accepted the token
};

QCoro::Task<ProbeResult> probe(HomeAssistantService &client, HomeAssistantConfig config, const StatusWatch &watch)
{
    co_await client.connect(config);
    const QList<EntityPtr> states = co_await client.getStates(config);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!watch.last.has_value() && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (!client.isConnected())
        throw AppError::exception(QStringLiteral("The server did not accept the connection"));
    const QHash<QString, QString> areaMap = co_await client.getEntityAreaMap();
    const QList<QString> areaNames = areaMap.values();
    co_return ProbeResult{int(states.size()), int(QSet<QString>(areaNames.begin(), areaNames.end()).size())};
}

QCoro::Task<int> run(const QString &url, const QString &token, int seconds)
{
    HomeAssistantService client;
    int events = 0;
    QObject::connect(&client, &HomeAssistantService::stateUpdates, &client, [&events](const EntityPtr &entity) {
        ++events;
        printLine(entity->entityId() + QLatin1Char(' ') + entity->state());
    });
    StatusWatch watch;
    QObject::connect(&client, &HomeAssistantService::connectionStatus, &client, [&watch](bool connected) {
        if (!connected && watch.last == true)
            watch.lost = true;
        watch.last = connected;
    });
    ProbeResult result;
    try {
        const HomeAssistantConfig config{url, token};
        result = co_await probe(client, config, watch);
    } catch (...) {
        std::fprintf(stderr, "%s\n", errorText(std::current_exception()).toUtf8().constData());
        co_return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!interrupted && !watch.lost && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    client.disconnect();
    printLine(QStringLiteral("states=%1 events=%2 areas=%3").arg(result.states).arg(events).arg(result.areas));
    if (watch.lost) {
        std::fprintf(stderr, "The connection to Home Assistant was lost\n");
        co_return 1;
    }
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ha_probe"));
    logging::install();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Connects to a Home Assistant server and follows its states."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("url"), QStringLiteral("Server address, e.g. http://127.0.0.1:8123"), QStringLiteral("url")});
    parser.addOption({QStringLiteral("token"), QStringLiteral("Long-lived access token"), QStringLiteral("token")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("How long to follow state changes"), QStringLiteral("s"),
                      QStringLiteral("10")});
    parser.process(app);
    bool secondsOk = false;
    const int seconds = parser.value(QStringLiteral("seconds")).toInt(&secondsOk);
    if (!parser.isSet(QStringLiteral("url")) || !parser.isSet(QStringLiteral("token")) || !secondsOk || seconds < 0) {
        std::fprintf(stderr, "usage: ha_probe --url <u> --token <t> [--seconds <s>]\n");
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    int exitCode = 1;
    QTimer::singleShot(0, &app, [&]() {
        [](QString url, QString token, int seconds, int *exitCode) -> QCoro::Task<> {
            *exitCode = co_await run(url, token, seconds);
            QCoreApplication::exit(*exitCode);
        }(parser.value(QStringLiteral("url")), parser.value(QStringLiteral("token")), seconds, &exitCode);
    });
    app.exec();
    return exitCode;
}
