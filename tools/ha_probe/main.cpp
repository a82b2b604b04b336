// ha_probe: connects the Home Assistant client to a server, loads the states,
// follows the state changes and prints a summary.
//
//   ha_probe --url <u> --token <t> [--seconds <s>]
//   ha_probe --email <e> --password <p> [--customer-url <u>] [--auth-emulator <host:port>] [--seconds <s>]
//
// The second form runs the application state itself: it signs in to the
// Quillane account, fetches the account's systems from the customer service,
// configures the first one and connects to its Home Assistant server with the
// token the service hands out. Its settings live in a temporary folder and its
// tokens only in memory; no position is reported.
//
// Prints one line per state change ("<entity id> <state>"), and at the end
// (after the given seconds, default 10, or on Ctrl-C) "states=<n> events=<m> areas=<k>".
// A failure prints the client's error text and exits non-zero.

#include "plugin_api/plugin_registrar.h"
#include "plugins/firebase_auth_plugin.h"
#include "plugins/qt_geolocation_plugin.h"
#include "providers/app_state.h"
#include "services/auto_refresh_service.h"
#include "services/credential_store.h"
#include "services/firebase_service.h"
#include "services/home_assistant_service.h"
#include "services/location_service.h"
#include "services/preferences_store.h"
#include "services/quillane_api_service.h"
#include "utils/allocator_policy.h"
#include "utils/app_error.h"
#include "utils/device_info_helper.h"
#include "utils/logging.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

using namespace quillane;

namespace {

// Polled every 100 ms by the follow loops in runAccount and run, which end early once it is set.
std::atomic<bool> interrupted { false };

// Installed for SIGINT and SIGTERM in main; it only sets the flag, so the loop ends normally and
// the summary is still printed.
void onSignal(int)
{
    interrupted = true;
}

// Flushing after every line makes each state change reach a pipe at once rather than when the
// buffer fills.
void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Counts taken right after connecting in the direct form; events are counted separately because
// they keep arriving afterwards.
struct ProbeResult {
    int states = 0;
    int areas = 0;
};

// Follows the connection status from the first moment on.
struct StatusWatch {
    // Empty until the first connectionStatus signal; probe waits for it before judging whether the
    // server accepted the token.
    std::optional<bool> last;
    bool lost = false; // a false after the server had accepted the token
};

// Connects, loads the states, then waits up to 15 s in 20 ms steps for the first status report
// before checking isConnected. Any throw reaches run, which prints its text. Areas are the
// distinct names among the map's values, so {a: Kitchen, b: Kitchen, c: Hall} gives 2.
QCoro::Task<ProbeResult> probe(HomeAssistantService &client, HomeAssistantConfig config, const StatusWatch &watch)
{
    co_await client.connect(config);
    const QList<EntityPtr> states = co_await client.getStates(config);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!watch.last.has_value() && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    // If the deadline passes with no status report, isConnected still decides.
    if (!client.isConnected())
        throw AppError::exception(QStringLiteral("The server did not accept the connection"));
    const QHash<QString, QString> areaMap = co_await client.getEntityAreaMap();
    const QList<QString> areaNames = areaMap.values();
    co_return ProbeResult { int(states.size()), int(QSet<QString>(areaNames.begin(), areaNames.end()).size()) };
}

// Filled from the command line for both forms; a non-empty email makes run take the account path.
// customerUrl always has the built-in default when the option is absent.
struct AccountLogin {
    QString email;
    QString password;
    QString customerUrl;
    QString authEmulator;
};

// Secrets of this run only.
class RunCredentials : public CredentialStore {
public:
    // A missing entry gives nullopt rather than an empty string, so no secret and an empty secret
    // stay distinct.
    QCoro::Task<std::optional<QString>> readSecret(QString entry) override
    {
        co_return _secrets.contains(entry) ? std::optional<QString>(_secrets.value(entry)) : std::nullopt;
    }
    QCoro::Task<> writeSecret(QString entry, QString secret) override
    {
        _secrets.insert(entry, secret);
        co_return;
    }
    QCoro::Task<> removeSecret(QString entry) override
    {
        _secrets.remove(entry);
        co_return;
    }

private:
    // Held only in memory for the lifetime of this object.
    QHash<QString, QString> _secrets;
};

// Same distinct-name count as probe uses, applied to the application state's map.
int areaCount(const QHash<QString, QString> &areaMap)
{
    const QList<QString> names = areaMap.values();
    return int(QSet<QString>(names.begin(), names.end()).size());
}

void failWith(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

// Signs in, configures the account's first system through the application
// state and follows it like the direct form does.
QCoro::Task<int> runAccount(AccountLogin login, int seconds)
{
    // The sign-in is kept in the system keyring under a service of its own.
    auto signInStore = std::make_shared<KeychainCredentialStore>(QStringLiteral("Quillane ha_probe"));
    // An empty emulator address keeps the default configuration; otherwise the given host:port is
    // used.
    const FirebaseAuthConfig authConfig
        = login.authEmulator.isEmpty() ? FirebaseAuthConfig {} : FirebaseAuthConfig::emulator(login.authEmulator);
    auto auth = std::make_shared<FirebaseAuthPlugin>(signInStore, authConfig);
    try {
        // start must finish before the sign-in; a failure in either prints its error and returns 1
        // before any application state is built.
        co_await auth->start(QString::fromUtf8(build::firebaseApiKey));
        const UserCredential signedIn = co_await auth->signInWithEmailAndPassword(login.email, login.password);
        printLine(QStringLiteral("signed in as ") + signedIn.user.email);
    } catch (...) {
        failWith(errorText(std::current_exception()));
        co_return 1;
    }

    // QTemporaryDir removes the folder and the preferences file when the coroutine ends.
    QTemporaryDir folder;
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    RunCredentials credentials;
    FirebaseService firebase(auth);
    PluginRegistrar plugins;
    auto geolocation = std::make_shared<QtGeolocationPlugin>([](QObject *) { return nullptr; });
    plugins.registerPlugin(geolocation);
    // The permission plugin gets the same geolocation instance that was registered above.
    plugins.registerPlugin(std::make_shared<DesktopPermissionPlugin>(geolocation));
    DeviceInfoHelper deviceInfo;
    LocationService location(plugins, deviceInfo);
    AutoRefreshService autoRefresh;

    // The dependencies point at locals of this frame; state is declared after them, so it is
    // destroyed first.
    AppState::Dependencies deps;
    deps.firebase = &firebase;
    deps.customerServiceUrl = login.customerUrl;
    deps.preferences = &preferences;
    deps.credentials = &credentials;
    deps.location = &location;
    deps.autoRefresh = &autoRefresh;
    deps.startUp = false;
    AppState state(std::move(deps));

    int events = 0;
    // Ids the state no longer resolves are skipped and not counted as events.
    const auto printEntities = [&state, &events](const QStringList &ids) {
        for (const QString &id : ids) {
            if (const EntityPtr entity = state.entity(id)) {
                ++events;
                printLine(id + QLatin1Char(' ') + entity->state());
            }
        }
    };
    bool wasConnected = false;
    bool lost = false;
    // wasConnected latches on the first connection, so only a drop after it marks the run as lost:
    // false, true, false sets lost on the third report.
    QObject::connect(&state, &AppState::connectionChanged, &state, [&]() {
        if (wasConnected && !state.isConnected())
            lost = true;
        wasConnected = wasConnected || state.isConnected();
    });

    // The steps run in order: saved settings, the account's systems, then configuring one of them.
    co_await state.loadSettings();
    co_await state.fetchSystems();
    if (state.systems().isEmpty()) {
        failWith(state.errorMessage().value_or(QStringLiteral("The account has no home systems")));
        co_return 1;
    }
    // Only the first system is used, whatever the list holds.
    const SystemListItem system = state.systems().first();
    printLine(QStringLiteral("system %1 at %2").arg(system.systemId(), system.haUrl()));
    co_await state.configureSystem(system);
    // This deadline also bounds the area-map wait below, so both waits share 15 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Waiting stops on connection, a reported failure, any error message, or the deadline.
    while (!state.isConnected() && !state.connectionFailed() && state.errorMessage() == std::nullopt
        && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (!state.isConnected()) {
        failWith(state.errorMessage().value_or(QStringLiteral("The server did not accept the connection")));
        co_return 1;
    }
    // The area map comes with the authentication.
    while (state.entityAreaMap().isEmpty() && state.isConnected() && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    // Connected only now, so entity signals sent during configuration and the area wait are
    // neither printed nor counted.
    QObject::connect(&state, &AppState::entitiesChanged, &state, printEntities);
    QObject::connect(&state, &AppState::entitiesAdded, &state, printEntities);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // With --seconds 0 the loop is skipped and the summary follows at once.
    while (!interrupted && !lost && std::chrono::steady_clock::now() < end)
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    // Counts are read before disconnect and dispose.
    const int states = int(state.entities().size());
    const int areas = areaCount(state.entityAreaMap());
    state.haService().disconnect();
    state.dispose();
    printLine(QStringLiteral("states=%1 events=%2 areas=%3").arg(states).arg(events).arg(areas));
    if (lost) {
        failWith(QStringLiteral("The connection to Home Assistant was lost"));
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<int> run(QString url, QString token, AccountLogin login, int seconds)
{
    if (!login.email.isEmpty())
        co_return co_await runAccount(login, seconds);
    HomeAssistantService client;
    int events = 0;
    // Every pushed update is counted and printed from the moment of connecting, including those
    // during probe.
    QObject::connect(&client, &HomeAssistantService::stateUpdates, &client, [&events](const EntityPtr &entity) {
        ++events;
        printLine(entity->entityId() + QLatin1Char(' ') + entity->state());
    });
    StatusWatch watch;
    // Comparing the optional with true is false while it is empty, so reports before the first
    // true never mark a loss: false, true, false sets lost on the third.
    QObject::connect(&client, &HomeAssistantService::connectionStatus, &client, [&watch](bool connected) {
        if (!connected && watch.last == true)
            watch.lost = true;
        watch.last = connected;
    });
    ProbeResult result;
    try {
        const HomeAssistantConfig config { url, token };
        result = co_await probe(client, config, watch);
    } catch (...) {
        std::fprintf(stderr, "%s\n", errorText(std::current_exception()).toUtf8().constData());
        co_return 1;
    }
    // The follow time starts after probe, so connecting does not eat into it.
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
    quillane::applyAllocatorPolicy(); // first, as the program does
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ha_probe"));
    logging::install();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Connects to a Home Assistant server and follows its states."));
    parser.addHelpOption();
    parser.addOption(
        { QStringLiteral("url"), QStringLiteral("Server address, e.g. http://127.0.0.1:8123"), QStringLiteral("url") });
    parser.addOption({ QStringLiteral("token"), QStringLiteral("Long-lived access token"), QStringLiteral("token") });
    parser.addOption(
        { QStringLiteral("email"), QStringLiteral("Quillane account e-mail address"), QStringLiteral("e") });
    parser.addOption({ QStringLiteral("password"), QStringLiteral("Quillane account password"), QStringLiteral("p") });
    parser.addOption({ QStringLiteral("customer-url"), QStringLiteral("Customer service address"),
        QStringLiteral("url"), QString::fromUtf8(build::customerApiBaseUrl) });
    parser.addOption({ QStringLiteral("auth-emulator"), QStringLiteral("Firebase Auth Emulator host:port"),
        QStringLiteral("host:port") });
    parser.addOption({ QStringLiteral("seconds"), QStringLiteral("How long to follow state changes"),
        QStringLiteral("s"), QStringLiteral("10") });
    // process itself prints help or errors and exits on --help or an unknown option.
    parser.process(app);
    bool secondsOk = false;
    // toInt fails on text such as "abc"; secondsOk rejects that below.
    const int seconds = parser.value(QStringLiteral("seconds")).toInt(&secondsOk);
    const AccountLogin login { parser.value(QStringLiteral("email")), parser.value(QStringLiteral("password")),
        parser.value(QStringLiteral("customer-url")), parser.value(QStringLiteral("auth-emulator")) };
    logging::addSecret(login.password);
    // Each form needs both of its options. direct == account rejects both forms and neither, so
    // --url alone, or --email with --url and --token too, ends with usage and exit code 2.
    const bool direct = parser.isSet(QStringLiteral("url")) && parser.isSet(QStringLiteral("token"));
    const bool account = !login.email.isEmpty() && !login.password.isEmpty();
    if (direct == account || !secondsOk || seconds < 0) {
        std::fprintf(stderr,
            "usage: ha_probe --url <u> --token <t> [--seconds <s>]\n"
            "       ha_probe --email <e> --password <p> [--customer-url <u>] [--auth-emulator <host:port>] [--seconds "
            "<s>]\n");
        return 2;
    }
    // Handlers are installed only after the arguments pass.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Stays 1 if the event loop ends without run finishing.
    int exitCode = 1;
    // singleShot 0 defers the run until app.exec runs the event loop that sleepFor and the signals
    // need. The inner coroutine takes its arguments by value, so they live in its frame after the
    // outer lambda returns; exitCode points into main, which outlives exec.
    QTimer::singleShot(0, &app, [&]() {
        [](QString url, QString token, AccountLogin login, int seconds, int *exitCode) -> QCoro::Task<> {
            *exitCode = co_await run(url, token, login, seconds);
            // Ends exec, which then returns and main returns the stored code.
            QCoreApplication::exit(*exitCode);
        }(parser.value(QStringLiteral("url")), parser.value(QStringLiteral("token")), login, seconds, &exitCode);
    });
    app.exec();
    return exitCode;
}
