// Runs the dashboard offscreen on a home of many entities while the simulated
// home (on its own thread) pushes "state_changed" events at a steady rate over
// a real WebSocket, and measures what the UI thread spends on it.
//
//   bench_dashboard [--entities <n>] [--rate <changes per s>] [--seconds <s>]
//
// Prints "ui_busy_pct=<x> max_frame_ms=<y> rss_mb=<z>": the UI thread's CPU
// time over the wall time of the run, the longest window repaint, and the
// resident memory at the end; then the UI thread's CPU time in that longest
// repaint (max_frame_cpu_ms: on a busy machine the wall time also holds the
// time the thread waited for a core), the average of 20 paints of the whole
// grid before the run (grid_paint_ms), the entities and the grid's rows.

#include "process_figures.h"
#include "providers/app_state.h"
#include "screens/dashboard/dashboard_screen.h"
#include "services/home_assistant_service.h"
#include "services/preferences_store.h"
#include "services/user_preferences_service.h"
#include "simhome/simhome.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/grid/entity_grid_view.h"
#include "ui/kit/app_theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace quillane;

namespace {

struct Options {
    int entities = 5000;
    double rate = 200;
    int seconds = 10;
};

// Nobody is signed in: the dashboard needs no account.
class SignedOut final : public AccountAuthPlugin {
public:
    AuthState currentUser() const override { return std::nullopt; }
    std::unique_ptr<AuthStateStream> authStateChanges() override { return std::make_unique<AuthStateStream>(); }
    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString, QString) override { co_return {}; }
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString, QString) override { co_return {}; }
    QCoro::Task<> sendPasswordResetEmail(QString) override { co_return; }
    QCoro::Task<> signOut() override { co_return; }
    QCoro::Task<QString> getIdToken(bool) override { co_return QString(); }
};

// Times what the application does with each event: the longest repaint of a window.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    double maxFrameMs = 0;
    double maxFrameCpuMs = 0;
    bool measuring = false;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!measuring || event->type() != QEvent::UpdateRequest)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuSeconds();
        const bool result = QApplication::notify(receiver, event);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (ms > maxFrameMs) {
            maxFrameMs = ms;
            maxFrameCpuMs = (threadCpuSeconds() - cpuStart) * 1000;
        }
        return result;
    }
};

QCoro::Task<int> run(TimedApplication &app, simhome::SimHome *home, HomeAssistantConfig config, Options options)
{
    QTemporaryDir folder;
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    UserPreferencesService userPreferences(&preferences);
    AppState::Dependencies deps;
    deps.auth = std::make_shared<SignedOut>();
    deps.preferences = &preferences;
    deps.startUp = false;
    AppState state(std::move(deps));

    HomeAssistantService client;
    QList<EntityPtr> states = co_await client.getStates(config);
    state.setSettingsForTesting(AppSettings(AppSettings::Fields { .homeAssistantConfig = config,
        .systemId = QStringLiteral("bench"),
        .dashboardConfig = DashboardConfig::defaultConfig() }));
    state.setEntitiesForTesting(EntityList::withoutExcludedDomains(states));
    QObject::connect(&client, &HomeAssistantService::stateUpdates, &state,
        [&state](const EntityPtr &entity) { state.applyStateUpdate(entity); });
    co_await client.connect(config);
    for (int i = 0; i < 500 && !client.isConnected(); ++i)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    if (!client.isConnected()) {
        std::fprintf(stderr, "the client did not connect to the simulated home\n");
        co_return 1;
    }

    DashboardScreen screen(state, nullptr, &userPreferences);
    screen.resize(1280, 720);
    screen.show();
    screen.setTab(QStringLiteral("all"));
    co_await QCoro::sleepFor(std::chrono::milliseconds(500)); // laid out, painted, subscribed

    // The whole grid painted at once, as after a scroll or a theme change.
    QWidget *viewport = screen.grid()->viewport();
    QElapsedTimer paintTimer;
    paintTimer.start();
    constexpr int paints = 20;
    for (int i = 0; i < paints; ++i)
        viewport->repaint();
    const double gridPaintMs = paintTimer.nsecsElapsed() / 1e6 / paints;

    const qint64 before = state.entities().size();
    QMetaObject::invokeMethod(
        home, [home, rate = options.rate]() { home->startChanges(rate); }, Qt::QueuedConnection);
    app.measuring = true;
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuSeconds();
    co_await QCoro::sleepFor(std::chrono::seconds(options.seconds));
    const double cpu = threadCpuSeconds() - cpuStart;
    const double seconds = wall.nsecsElapsed() / 1e9;
    app.measuring = false;
    QMetaObject::invokeMethod(
        home, [home]() { home->stopChanges(); }, Qt::BlockingQueuedConnection);
    client.disconnect();
    std::printf("ui_busy_pct=%.1f max_frame_ms=%.1f rss_mb=%.0f max_frame_cpu_ms=%.1f grid_paint_ms=%.1f "
                "entities=%lld rows=%d\n",
        100.0 * cpu / seconds, app.maxFrameMs, rssMb(), app.maxFrameCpuMs, gridPaintMs, static_cast<long long>(before),
        screen.model()->rowCount());
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("entities"), QStringLiteral("Entities in the home"), QStringLiteral("n"),
        QStringLiteral("5000") });
    parser.addOption({ QStringLiteral("rate"), QStringLiteral("State changes a second"), QStringLiteral("r"),
        QStringLiteral("200") });
    parser.addOption(
        { QStringLiteral("seconds"), QStringLiteral("Length of the run"), QStringLiteral("s"), QStringLiteral("10") });
    parser.process(app);
    Options options;
    options.entities = std::max(1, parser.value(QStringLiteral("entities")).toInt());
    options.rate = std::max(1.0, parser.value(QStringLiteral("rate")).toDouble());
    options.seconds = std::clamp(parser.value(QStringLiteral("seconds")).toInt(), 1, 600);
    ui::ThemeController::instance().apply(ui::AppTheme::light());

    // The home is made, run and destroyed on its own thread.
    QThread serverThread;
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    serverThread.start();
    simhome::SimHome *home = nullptr;
    HomeAssistantConfig config;
    QMetaObject::invokeMethod(
        &serverContext,
        [&]() {
            home = new simhome::SimHome;
            home->generateEntities(options.entities);
            if (home->listen())
                config = HomeAssistantConfig { home->baseUrl().toString(), home->token() };
        },
        Qt::BlockingQueuedConnection);
    const auto stopServer = [&]() {
        QMetaObject::invokeMethod(
            &serverContext, [&]() { delete home; }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    };
    if (config.url.isEmpty()) {
        std::fprintf(stderr, "the simulated home could not listen\n");
        stopServer();
        return 1;
    }
    int exitCode = 1;
    QTimer::singleShot(0, &app, [&]() {
        [](TimedApplication *app, simhome::SimHome *home, HomeAssistantConfig config, Options options,
            int *exitCode) -> QCoro::Task<> {
            *exitCode = co_await run(*app, home, config, options);
            QCoreApplication::quit();
        }(&app, home, config, options, &exitCode);
    });
    app.exec();
    stopServer();
    return exitCode;
}
