// Feeds a home of many entities and bursts of "state_changed" events from the
// simulated home (on its own thread) through the Home Assistant client into the
// application state, and counts what the state tells its listeners.
//
//   bench_appstate [--entities <n>] [--burst <b>] [--bursts <k>]
//
// Prints "events_per_s=<x> notify_per_event=<y>" for the best burst, the
// entities listed, then what the state spends on one change of a favourite
// and of another entity, applied directly (favorite_change_us,
// other_change_us: the best of five rounds).

#include "plugin_api/account_auth_plugin.h"
#include "providers/app_state.h"
#include "services/firebase_service.h"
#include "services/home_assistant_service.h"
#include "services/preferences_store.h"
#include "threaded_home.h"
#include "utils/allocator_policy.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace quillane;

namespace {

// A signed-in account without an account service behind it: the state only
// asks who is signed in.
class SignedInAccount : public AccountAuthPlugin {
public:
    AuthState currentUser() const override { return AuthUser { QStringLiteral("bench"), QStringLiteral("b@x.test") }; }
    std::unique_ptr<AuthStateStream> authStateChanges() override { return AuthStateStream::single(currentUser()); }
    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString, QString) override { co_return UserCredential(); }
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString, QString) override
    {
        co_return UserCredential();
    }
    QCoro::Task<> sendPasswordResetEmail(QString) override { co_return; }
    QCoro::Task<> signOut() override { co_return; }
    QCoro::Task<QString> getIdToken(bool) override { co_return QString(); }
};

// Microseconds one change of this entity costs the state: the best of five rounds.
double changeCost(AppState &state, const EntityPtr &entity)
{
    constexpr int changes = 2000;
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < changes; ++i)
            state.applyStateUpdate(entity);
        best = std::min(best, double(timer.nsecsElapsed()) / 1e3 / changes);
        QCoreApplication::processEvents(); // what the changes queued
    }
    return best;
}

QCoro::Task<int> run(ThreadedHome *home, BurstOptions options)
{
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(QStringLiteral("preferences.json")));
    FirebaseService firebase(std::make_shared<SignedInAccount>());
    AppState::Dependencies deps;
    deps.firebase = &firebase;
    deps.preferences = &preferences;
    deps.customerServiceUrl = QStringLiteral("http://127.0.0.1:9");
    deps.startUp = false;
    AppState state(std::move(deps));
    const HomeAssistantConfig config { home->baseUrl().toString(), home->token() };
    state.setSettingsForTesting(AppSettings(
        AppSettings::Fields { .homeAssistantConfig = config, .dashboardConfig = DashboardConfig::emptyConfig() }));

    qint64 notifications = 0;
    QObject::connect(&state, &AppState::changed, &state, [&notifications]() { ++notifications; });
    qint64 received = 0;
    QObject::connect(&state.haService(), &HomeAssistantService::stateUpdates, &state,
        [&received](const EntityPtr &) { ++received; });

    co_await state.haService().connect(config);
    state.setEntitiesForTesting(EntityList::withoutExcludedDomains(co_await state.haService().getStates(config)));
    if (!co_await waitFor([&]() { return state.isConnected(); }, 5000)) {
        std::fprintf(stderr, "the state did not connect to the simulated home\n");
        co_return 1;
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(300)); // subscription, area map and notifications settled
    const qsizetype listed = state.entities().size();

    double best = 0;
    double notifyPerEvent = 0;
    for (int b = 0; b < options.bursts; ++b) {
        const qint64 notificationsBefore = notifications;
        const std::optional<double> rate = co_await timeBurst(home, options.burst, &received);
        if (!rate)
            co_return 1;
        if (*rate > best) {
            best = *rate;
            notifyPerEvent = double(notifications - notificationsBefore) / options.burst;
        }
    }
    state.haService().disconnect();

    const EntityPtr favorite = state.entities().first();
    const EntityPtr other = state.entities().last();
    state.setSettingsForTesting(state.settings()->copyWith(
        DashboardConfig::emptyConfig().copyWith({ .favoriteEntityIds = QStringList { favorite->entityId() } })));
    const double favoriteUs = changeCost(state, favorite);
    const double otherUs = changeCost(state, other);
    std::printf("events_per_s=%.0f notify_per_event=%.2f entities=%lld favorite_change_us=%.2f other_change_us=%.2f\n",
        best, notifyPerEvent, static_cast<long long>(listed), favoriteUs, otherUs);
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
    parser.process(app);
    const BurstOptions options = BurstOptions::from(parser);

    ThreadedHome home(options.entities);
    if (!home.isListening()) {
        std::fprintf(stderr, "the simulated home could not listen\n");
        return 1;
    }
    return runBenchmark(app, [&home, options]() { return run(&home, options); });
}
