// Runs the dashboard offscreen on a home of many entities while the simulated
// home (on its own thread) pushes "state_changed" events at a steady rate over
// a real WebSocket, and measures what the UI thread spends on it.
//
//   bench_dashboard [--entities <n>] [--rate <changes per s>] [--seconds <s>]
//   bench_dashboard --pictures <n>
//
// Prints "ui_busy_pct=<x> max_frame_ms=<y> rss_mb=<z>": the UI thread's CPU
// time over the wall time of the run, the longest window repaint, and the
// resident memory at the end; then the UI thread's CPU time in that longest
// repaint (max_frame_cpu_ms: on a busy machine the wall time also holds the
// time the thread waited for a core), the average of 20 paints of the whole
// grid before the run (grid_paint_ms), the entities and the grid's rows.
//
// With --pictures, the dashboard shows n picture cards instead, whose
// pictures the home serves: 4000x3000 JPEGs and 4300x4300 PNGs in turn. It
// prints "max_ui_block_ms=<x>": the UI thread's longest uninterrupted stretch
// from the cards' first paint, which asks for the pictures, until every
// picture has loaded and shows (as bench_mjpeg measures it); then the most CPU time in such a stretch (max_ui_busy_ms),
// the pictures loaded and the time that took.

#include "process_figures.h"
#include "providers/app_state.h"
#include "screens/dashboard/dashboard_screen.h"
#include "services/home_assistant_service.h"
#include "services/preferences_store.h"
#include "services/user_preferences_service.h"
#include "simhome/images.h"
#include "simhome/simhome.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/grid/entity_grid_view.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui/kit/app_theme.h"
#include "utils/allocator_policy.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QSet>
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
    int pictures = 0;
};

// The address of the home's i-th bench picture.
QString picturePath(int i)
{
    return i % 2 == 0 ? QStringLiteral("/local/bench/picture_%1_4000x3000.jpg").arg(i)
                      : QStringLiteral("/local/bench/picture_%1_4300x4300.png").arg(i);
}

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

// The UI thread's longest stretch without returning to its event loop: the
// largest gap between the ticks of a 1 ms timer on it, and the most CPU time
// the thread spent between two ticks (on a busy machine a gap also holds the
// time the thread waited for a core, which the CPU time leaves out).
class UiStretch {
public:
    UiStretch()
    {
        _ticker.setTimerType(Qt::PreciseTimer);
        _ticker.setInterval(1);
        QObject::connect(&_ticker, &QTimer::timeout, [this] {
            const double cpu = threadCpuSeconds();
            maxMs = std::max(maxMs, _sinceTick.nsecsElapsed() / 1e6);
            maxCpuMs = std::max(maxCpuMs, (cpu - _lastTickCpu) * 1000);
            _sinceTick.start();
            _lastTickCpu = cpu;
        });
        _sinceTick.start();
        _lastTickCpu = threadCpuSeconds();
        _ticker.start();
    }
    double maxMs = 0;
    double maxCpuMs = 0;

private:
    QTimer _ticker;
    QElapsedTimer _sinceTick;
    double _lastTickCpu = 0;
};

// A signed-out state on preferences of its own, as the dashboard's owner.
struct BenchState {
    QTemporaryDir folder;
    PreferencesStore preferences { folder.filePath(QStringLiteral("preferences.json")) };
    UserPreferencesService userPreferences { &preferences };
    AppState state { dependencies(preferences) };

    // The home at config, with the default dashboard.
    void configure(const HomeAssistantConfig &config)
    {
        state.setSettingsForTesting(AppSettings(AppSettings::Fields { .homeAssistantConfig = config,
            .systemId = QStringLiteral("bench"),
            .dashboardConfig = DashboardConfig::defaultConfig() }));
    }

private:
    static AppState::Dependencies dependencies(PreferencesStore &preferences)
    {
        AppState::Dependencies deps;
        deps.auth = std::make_shared<SignedOut>();
        deps.preferences = &preferences;
        deps.startUp = false;
        return deps;
    }
};

QCoro::Task<int> runPictures(HomeAssistantConfig config, int count)
{
    BenchState bench;
    AppState &state = bench.state;
    UserPreferencesService &userPreferences = bench.userPreferences;
    bench.configure(config);

    DashboardScreen screen(state, nullptr, &userPreferences);
    screen.resize(1280, 720);
    screen.show();
    screen.setTab(QStringLiteral("all"));
    co_await QCoro::sleepFor(std::chrono::milliseconds(500)); // laid out and painted, without cards

    // Cameras: their snapshots are never kept on disk, so every run loads them anew.
    QList<EntityPtr> cards;
    QSet<QString> waiting;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("camera.bench_%1").arg(i, 3, 10, QLatin1Char('0'));
        cards.append(HassEntity::fromJson(
            QJsonObject { { QStringLiteral("entity_id"), id }, { QStringLiteral("state"), QStringLiteral("idle") },
                { QStringLiteral("attributes"),
                    QJsonObject { { QStringLiteral("friendly_name"), QStringLiteral("Bench %1").arg(i) },
                        { QStringLiteral("entity_picture"), picturePath(i) } } } }));
        waiting.insert(picturePath(i));
    }
    EntityPictureLoader *pictures = screen.pictures();
    // One small picture first: the network access and its thread are set up
    // before the run, as they are in a dashboard that has loaded anything.
    const QNetworkRequest warmUp(QUrl(config.url + QStringLiteral("/local/bench/warm_up.png")));
    for (int i = 0; i < 500 && pictures->picture(warmUp).isNull(); ++i)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    int loaded = 0;
    QObject::connect(pictures, &EntityPictureLoader::finished, &screen, [&](const QUrl &url) {
        if (waiting.remove(url.path()) && !pictures->hasFailed(url))
            ++loaded;
    });
    // The cards' first paint (shadows drawn and cached, the pictures asked
    // for) is the grid's own cost; what follows is the pictures'.
    QElapsedTimer wall;
    wall.start();
    state.setEntitiesForTesting(cards);
    const QUrl first(config.url + picturePath(0));
    while (!pictures->isLoading(first) && !pictures->hasFailed(first) && wall.elapsed() < 10000)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    UiStretch stretch;
    while (!waiting.isEmpty() && wall.elapsed() < 120000)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    const qint64 loadMs = wall.elapsed();
    co_await QCoro::sleepFor(std::chrono::milliseconds(200)); // the cards painted with their pictures
    std::printf("max_ui_block_ms=%.1f max_ui_busy_ms=%.1f pictures=%d loaded=%d load_ms=%lld rss_mb=%.0f\n",
        stretch.maxMs, stretch.maxCpuMs, count, loaded, static_cast<long long>(loadMs), rssMb());
    co_return loaded == count ? 0 : 1;
}

QCoro::Task<int> run(TimedApplication &app, simhome::SimHome *home, HomeAssistantConfig config, Options options)
{
    BenchState bench;
    AppState &state = bench.state;
    UserPreferencesService &userPreferences = bench.userPreferences;

    HomeAssistantService client;
    QList<EntityPtr> states = co_await client.getStates(config);
    bench.configure(config);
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
    quillane::applyAllocatorPolicy(); // first, as the program does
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
    parser.addOption({ QStringLiteral("pictures"), QStringLiteral("Picture cards to load (in place of the run)"),
        QStringLiteral("n"), QStringLiteral("0") });
    parser.process(app);
    Options options;
    options.entities = std::max(1, parser.value(QStringLiteral("entities")).toInt());
    options.rate = std::max(1.0, parser.value(QStringLiteral("rate")).toDouble());
    options.seconds = std::clamp(parser.value(QStringLiteral("seconds")).toInt(), 1, 600);
    options.pictures = std::clamp(parser.value(QStringLiteral("pictures")).toInt(), 0, 1000);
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
            home->generateEntities(options.pictures > 0 ? 1 : options.entities);
            // Drawn and encoded before the run, so the home answers at once.
            for (int i = 0; i < options.pictures; ++i) {
                const QString path = picturePath(i);
                if (path.endsWith(QLatin1String(".png")))
                    simhome::images::picture(path);
                else
                    simhome::images::photo(path);
            }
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
            *exitCode = options.pictures > 0 ? co_await runPictures(config, options.pictures)
                                             : co_await run(*app, home, config, options);
            QCoreApplication::quit();
        }(&app, home, config, options, &exitCode);
    });
    app.exec();
    stopServer();
    return exitCode;
}
