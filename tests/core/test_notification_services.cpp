// The notification preferences, desktop notifications, notification handler and
// messaging front: what a start logs, the failures that pass out and those that
// do not, and a tapped notification's service call against the simulated home.

#include "services/home_assistant_service.h"
#include "services/messaging_service.h"
#include "services/notification_handler_service.h"
#include "services/notification_preferences_service.h"
#include "services/preferences_store.h"
#include "services/windows_notification_service.h"
#include "simhome/simhome.h"
#include "support/connected_client.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "utils/app_error.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillane;
using simhome::SimHome;

namespace {

// Local notifications that answer as told and keep what they were given.
class ScriptedNotifications : public LocalNotifications {
public:
    // The answer decides what each initialize call does: return true, return false, or throw.
    enum class Answer { accept, decline, fail };
    explicit ScriptedNotifications(Answer answer)
        : answer(answer)
    {
    }

    // The settings are recorded before answering, so calls that fail or decline are counted in
    // given too.
    QCoro::Task<bool> initialize(LocalNotificationSettings settings, NotificationTapCallback) override
    {
        given << settings;
        if (answer == Answer::fail)
            throw AppError::exception(QStringLiteral("Notifications unavailable"));
        co_return answer == Answer::accept;
    }
    NotificationChannels *channels() override { return nullptr; }

    // This is public and mutable so a test can change the answer between calls.
    Answer answer;
    QList<LocalNotificationSettings> given;
};

// The four services as the application wires them, on a store of their own.
struct Services {
    // Members are built in declaration order, and each later service takes the ones before it. The
    // handler and the desktop service share one LocalNotifications object.
    explicit Services(std::shared_ptr<LocalNotifications> notifications = LocalNotifications::desktop(),
        NotificationPreferencesService::StoreOpener opener = {})
        : preferences(std::move(opener))
        , windows(notifications)
        , handler(notifications, preferences, windows)
        , messaging(handler)
    {
    }

    // The declaration order matters: the handler needs preferences and windows, and messaging
    // needs the handler.
    NotificationPreferencesService preferences;
    WindowsNotificationService windows;
    NotificationHandlerService handler;
    MessagingService messaging;
};

// The services with a client connected to a simulated home, for taps that call a service.
struct ConnectedServices {
    // The simulated home and the client are declared before services, so they exist when the
    // handler is given the client. connected is false if the home cannot listen, and then no
    // connection is tried.
    explicit ConnectedServices(NotificationPreferencesService::StoreOpener opener)
        : services(LocalNotifications::desktop(), std::move(opener))
    {
        connected = home.listen() && connectToHome(client, home);
        services.handler.setHomeAssistantService(&client);
    }

    SimHome home;
    HomeAssistantService client;
    Services services;
    bool connected = false;
};

// Handles a tap whose payload names only a service.
bool tapService(NotificationHandlerService &handler, const QString &service)
{
    // This returns whether the tap task succeeded. Failed service calls are logged, not thrown, so
    // the tests read the log for the outcome.
    return runTask(handler.handleNotificationTap(QJsonObject { { QStringLiteral("service"), service } })).succeeded();
}

} // namespace

// Each test gets a fresh temporary directory, preferences store and log capture, built in init and
// released in cleanup.
class TestNotificationServices : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // The services reach this store only through opener(), at the time they ask for it.
    std::unique_ptr<PreferencesStore> store;
    std::unique_ptr<LogCapture> log;

    // The returned opener refers to this fixture's current store, so services built in a test must
    // not outlive cleanup.
    NotificationPreferencesService::StoreOpener opener()
    {
        return [this]() -> PreferencesStore & { return *store; };
    }

    int indexOf(const QString &line) const { return int(log->lines().indexOf(line)); }

private Q_SLOTS:
    // Warnings starting with these prefixes are allowed; any other warning fails the test.
    void init()
    {
        failOnUnexpectedWarnings({ QStringLiteral("[WindowsNotification] Error initializing"),
            QStringLiteral("[NotificationHandler] Error executing service"),
            QStringLiteral("[NotificationHandler] Error handling notification tap"),
            QStringLiteral("[MessagingService] Error initializing notification handler"),
            QStringLiteral("[NotificationHandler] Error setting up local notifications"),
            QStringLiteral("[NotificationHandler] Invalid service format: ") });
        dir = std::make_unique<QTemporaryDir>();
        store = std::make_unique<PreferencesStore>(dir->filePath(QStringLiteral("preferences.json")));
        log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        // The store goes before the directory that holds its file, and the log capture goes first.
        log.reset();
        store.reset();
        dir.reset();
    }

    // --- start-up ---

    void aStartInitialisesEverythingTwiceAndTheDesktopNotificationsOnce()
    {
        // Messaging initialises the handler, and the handler is then run again directly. This
        // gives two of each handler line, while the desktop service, once initialised, does not
        // repeat its work.
        Services services(LocalNotifications::desktop(), opener());
        // The start-up sequence, then the application state's own run of the handlers.
        QVERIFY(runTask(services.preferences.initialize()).succeeded());
        QVERIFY(runTask(services.messaging.initialize()).succeeded());
        QVERIFY(runTask(services.handler.initializeHandlers()).succeeded());

        QVERIFY(services.preferences.isInitialized());
        QVERIFY(services.windows.isInitialized());
        QCOMPARE(log->count(QStringLiteral("[NotificationHandler] Initialization complete")), 2);
        QCOMPARE(log->count(QStringLiteral("[NotificationHandler] Windows notifications initialized")), 2);
        QCOMPARE(log->count(QStringLiteral("[WindowsNotification] Initialized")), 1);
        QCOMPARE(log->count(QStringLiteral("[NotificationHandler] Local notifications initialized successfully")), 2);
        QCOMPARE(log->count(QStringLiteral("[NotificationHandler] Android notification channels created")), 2);

        // The first run's lines in order. The Android channels line appears on the desktop too.
        const QStringList messagingOrder {
            QStringLiteral("[MessagingService] Starting initialization..."),
            QStringLiteral("[NotificationHandler] Local notifications initialized successfully"),
            QStringLiteral("[NotificationHandler] Android notification channels created"),
            QStringLiteral("[WindowsNotification] Initialized"),
            QStringLiteral("[NotificationHandler] Windows notifications initialized"),
            QStringLiteral("[NotificationHandler] Initialization complete"),
            QStringLiteral("[MessagingService] Notification handler initialized"),
            QStringLiteral("[MessagingService] Firebase Messaging not supported on this platform"),
        };
        // Only the first run's lines are compared; the second run's lines follow and are counted
        // above.
        QCOMPARE(log->lines().mid(0, messagingOrder.size()), messagingOrder);
    }

    void aPreferencesStoreThatCannotBeObtainedPassesOutOfTheHandler()
    {
        Services services(LocalNotifications::desktop(),
            []() -> PreferencesStore & { throw AppError::exception(QStringLiteral("No preferences store")); });
        // The opener's exception passes out of the handler as the task's error.
        const auto handlers = runTask(services.handler.initializeHandlers());
        QVERIFY(handlers.failed());
        QCOMPARE(handlers.errorText(), QStringLiteral("Exception: No preferences store"));
        QVERIFY(!services.preferences.isInitialized());

        // Messaging catches the same failure, logs it and still reaches its platform check.
        QVERIFY(runTask(services.messaging.initialize()).succeeded());
        QVERIFY(log->containsLine(QStringLiteral(
            "[MessagingService] Error initializing notification handler: Exception: No preferences store")));
        QVERIFY(
            log->containsLine(QStringLiteral("[MessagingService] Firebase Messaging not supported on this platform")));
        QVERIFY(!log->contains(QStringLiteral("Initialization complete")));
    }

    void localNotificationOutcomes_data()
    {
        QTest::addColumn<ScriptedNotifications::Answer>("answer");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("absent");
        // A declined initialisation is only logged: no channels are created and no success line is
        // written.
        QTest::newRow("declined") << ScriptedNotifications::Answer::decline
                                  << QStringList { QStringLiteral(
                                         "[NotificationHandler] Local notifications initialization returned: false") }
                                  << QStringList { QStringLiteral("Android notification channels created"),
                                         QStringLiteral("initialized successfully") };
        // Thrown failures are logged by both the handler and the desktop service, without a stack
        // trace.
        QTest::newRow("failing") << ScriptedNotifications::Answer::fail
                                 << QStringList { QStringLiteral("[NotificationHandler] Error setting up local "
                                                                 "notifications: Exception: Notifications unavailable"),
                                        QStringLiteral("[WindowsNotification] Error initializing: Exception: "
                                                       "Notifications unavailable") }
                                 << QStringList { QStringLiteral("Android notification channels created"),
                                        QStringLiteral("[WindowsNotification] Initialized"),
                                        QStringLiteral("Stack trace") };
    }

    void localNotificationOutcomes()
    {
        QFETCH(ScriptedNotifications::Answer, answer);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);
        auto notifications = std::make_shared<ScriptedNotifications>(answer);
        Services services(notifications, opener());
        // Initialising the handlers succeeds even when the notifications throw, because both
        // failures are caught and logged.
        QVERIFY(runTask(services.handler.initializeHandlers()).succeeded());
        for (const QString &line : expected)
            QVERIFY2(log->containsLine(line), qPrintable(line + QStringLiteral("\n") + log->dump()));
        for (const QString &fragment : absent)
            QVERIFY2(!log->contains(fragment), qPrintable(fragment));
        // The desktop service catches its own failure, so the handler goes on.
        QVERIFY(log->containsLine(QStringLiteral("[NotificationHandler] Windows notifications initialized")));
        QVERIFY(log->containsLine(QStringLiteral("[NotificationHandler] Initialization complete")));

        // The handler's settings, then the desktop service's.
        QCOMPARE(notifications->given.size(), 2);
        // The two calls differ by their Linux action name, which tells the handler's settings from
        // the desktop service's.
        QCOMPARE(notifications->given[0].linuxDefaultActionName, QStringLiteral("Open notification"));
        QCOMPARE(notifications->given[1].linuxDefaultActionName, QStringLiteral("Open"));
        QCOMPARE(notifications->given[0].androidIcon, QStringLiteral("@mipmap/ic_launcher"));
    }

    void theDesktopServiceTriesAgainOnlyAfterAFailure()
    {
        auto notifications = std::make_shared<ScriptedNotifications>(ScriptedNotifications::Answer::fail);
        WindowsNotificationService windows(notifications);
        // A failed initialisation still succeeds as a task but leaves the service uninitialised,
        // so a later call tries again.
        QVERIFY(runTask(windows.initialize()).succeeded());
        QVERIFY(!windows.isInitialized());
        notifications->answer = ScriptedNotifications::Answer::accept;
        QVERIFY(runTask(windows.initialize()).succeeded());
        QVERIFY(windows.isInitialized());
        // This third call does nothing: given holds only the failed and the accepted call, and the
        // Initialized line appears once.
        QVERIFY(runTask(windows.initialize()).succeeded());
        QCOMPARE(notifications->given.size(), 2);
        QCOMPARE(log->count(QStringLiteral("[WindowsNotification] Initialized")), 1);
    }

    // --- tapped notifications ---

    void aTapCallsTheNamedServiceWithItsData()
    {
        ConnectedServices fixture(opener());
        QVERIFY(fixture.connected);
        SimHome &home = fixture.home;
        Services &services = fixture.services;
        // The light is switched off directly first, so its "on" state below can only come from the
        // tap.
        home.callService(QStringLiteral("light"), QStringLiteral("turn_off"),
            QJsonObject { { QStringLiteral("entity_id"), QStringLiteral("light.kitchen_pendants") } });

        // A tap arrives as a raw JSON string and is handled asynchronously, hence the QTRY wait.
        services.handler.onNotificationTapped(
            QStringLiteral("{\"service\":\"light.turn_on\",\"service_data\":{\"entity_id\":\"light.kitchen_pendants\","
                           "\"brightness\":128}}"));
        QTRY_VERIFY(log->containsLine(QStringLiteral("[NotificationHandler] Service executed successfully")));

        const QList<simhome::ReceivedFrame> calls = home.framesOfType(QStringLiteral("call_service"));
        QCOMPARE(calls.size(), 1);
        const QJsonObject frame = calls[0].json.toObject();
        QCOMPARE(frame.value(QStringLiteral("domain")).toString(), QStringLiteral("light"));
        QCOMPARE(frame.value(QStringLiteral("service")).toString(), QStringLiteral("turn_on"));
        // The service data is passed on unchanged, with the number kept as a number.
        QCOMPARE(frame.value(QStringLiteral("service_data")).toObject(),
            (QJsonObject { { QStringLiteral("entity_id"), QStringLiteral("light.kitchen_pendants") },
                { QStringLiteral("brightness"), 128 } }));
        QCOMPARE(home.state(QStringLiteral("light.kitchen_pendants")).value(QStringLiteral("state")).toString(),
            QStringLiteral("on"));
        // The log prints the payload with sorted keys and without quotes.
        QVERIFY(
            log->containsLine(QStringLiteral("[NotificationHandler] Notification tapped: {service: light.turn_on, "
                                             "service_data: {brightness: 128, entity_id: light.kitchen_pendants}}")));
        QVERIFY(log->containsLine(QStringLiteral("[NotificationHandler] Executing service: light.turn_on")));
    }

    void aTapWithoutDataSendsAnEmptyObject()
    {
        ConnectedServices fixture(opener());
        QVERIFY(fixture.connected);
        QVERIFY(tapService(fixture.services.handler, QStringLiteral("persistent_notification.dismiss_all")));
        const QList<simhome::ReceivedFrame> calls = fixture.home.framesOfType(QStringLiteral("call_service"));
        QCOMPARE(calls.size(), 1);
        // A tap without data still sends service_data, as an empty object.
        QVERIFY(calls[0].text.endsWith(QStringLiteral("\"service_data\":{}}")));
        QVERIFY(log->containsLine(QStringLiteral("[NotificationHandler] Service executed successfully")));
    }

    void aServiceTheServerRefusesIsLogged()
    {
        ConnectedServices fixture(opener());
        QVERIFY(fixture.connected);
        // The home answers every call_service with a not_found error.
        fixture.home.faults().failResults(
            QStringLiteral("call_service"), QStringLiteral("not_found"), QStringLiteral("Service not found."));
        // The refused call does not fail the tap task; the error only appears in the log.
        QVERIFY(tapService(fixture.services.handler, QStringLiteral("quillane.missing")));
        QVERIFY2(
            log->contains(QStringLiteral("[NotificationHandler] Error executing service: ")), qPrintable(log->dump()));
        QVERIFY(log->contains(QStringLiteral("Service not found.")));
        QVERIFY(!log->contains(QStringLiteral("Service executed successfully")));
    }

    void aTapWithoutAClientIsLogged()
    {
        // Without setHomeAssistantService, the tap has no client to call and logs that instead.
        Services services(LocalNotifications::desktop(), opener());
        QVERIFY(tapService(services.handler, QStringLiteral("light.turn_on")));
        QVERIFY(log->containsLine(
            QStringLiteral("[NotificationHandler] Error executing service: Exception: No Home Assistant client")));
    }

    void tapsThatCallNothing_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("line");
        // A service name needs exactly one dot: "light" and "light.turn.on" are both rejected.
        QTest::newRow("no dot") << QStringLiteral("{\"service\":\"light\"}")
                                << QStringLiteral("[NotificationHandler] Invalid service format: light");
        QTest::newRow("two dots") << QStringLiteral("{\"service\":\"light.turn.on\"}")
                                  << QStringLiteral("[NotificationHandler] Invalid service format: light.turn.on");
        // A URL wins over a service: the tap only navigates, and no call is made.
        QTest::newRow("url and service") << QStringLiteral(
            "{\"url\":\"https://example.com/doors\",\"service\":\"lock.lock\"}")
                                         << QStringLiteral(
                                                "[NotificationHandler] Navigate to: https://example.com/doors");
        // Without a URL or a service, the tap only logs its payload.
        QTest::newRow("neither") << QStringLiteral("{\"title\":\"Hello\"}")
                                 << QStringLiteral("[NotificationHandler] Notification tapped: {title: Hello}");
        QTest::newRow("not json") << QStringLiteral("not json")
                                  << QStringLiteral("[NotificationHandler] Error handling notification tap: Exception: "
                                                    "Invalid JSON payload: illegal value");
        QTest::newRow("a list") << QStringLiteral("[1,2]")
                                << QStringLiteral("[NotificationHandler] Error handling notification tap: Exception: "
                                                  "The payload is not a JSON object");
    }

    void tapsThatCallNothing()
    {
        QFETCH(QString, payload);
        QFETCH(QString, line);
        ConnectedServices fixture(opener());
        QVERIFY(fixture.connected);
        SimHome &home = fixture.home;
        Services &services = fixture.services;

        // Each of these payloads calls nothing, and its log line comes before the tap below.
        services.handler.onNotificationTapped(payload);
        QTRY_VERIFY2(log->containsLine(line), qPrintable(log->dump()));
        // A tap that calls a service, after it and through the same channel:
        // once its call is done, it is the only one the home had.
        services.handler.onNotificationTapped(QStringLiteral("{\"service\":\"persistent_notification.dismiss_all\"}"));
        QTRY_VERIFY(log->containsLine(QStringLiteral("[NotificationHandler] Service executed successfully")));
        const QList<simhome::ReceivedFrame> calls = home.framesOfType(QStringLiteral("call_service"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].json.toObject().value(QStringLiteral("domain")).toString(),
            QStringLiteral("persistent_notification"));
        // Only the later tap executed a service, so the payload before it called none.
        QCOMPARE(log->count(QStringLiteral("Executing service")), 1);
    }

    void aTapWithoutPayloadDoesNothing()
    {
        Services services(LocalNotifications::desktop(), opener());
        // A tap with no payload is ignored without a log line.
        services.handler.onNotificationTapped(std::nullopt);
        // A tap with a payload after it: once it is logged, its line is the only one.
        const QString tapped = QStringLiteral("[NotificationHandler] Notification tapped: {title: Hello}");
        services.handler.onNotificationTapped(QStringLiteral("{\"title\":\"Hello\"}"));
        QTRY_VERIFY(log->containsLine(tapped));
        // The single line is the later tap's, so the empty tap logged nothing.
        QCOMPARE(log->lines().size(), 1);
    }

    // --- messaging ---

    void messagingKeepsTheConfigurationUntilUnregisteredAndSendsNothing()
    {
        SimHome home;
        QVERIFY(home.listen());
        Services services(LocalNotifications::desktop(), opener());
        // Before registration, messaging holds no configuration.
        QVERIFY(!services.messaging.homeAssistantConfig());

        const HomeAssistantConfig config = configOf(home);
        QVERIFY(runTask(services.messaging.registerWithHomeAssistant(config)).succeeded());
        QCOMPARE(services.messaging.homeAssistantConfig(), std::optional<HomeAssistantConfig>(config));
        QCOMPARE(log->count(QStringLiteral("[MessagingService] Messaging not supported on this platform")), 1);

        // A home that is left leaves no configuration (and no token) behind,
        // whether the configuration is given or not.
        QVERIFY(runTask(services.messaging.unregisterFromHomeAssistant()).succeeded());
        QVERIFY(!services.messaging.homeAssistantConfig());
        QVERIFY(runTask(services.messaging.registerWithHomeAssistant(config)).succeeded());
        QVERIFY(runTask(services.messaging.unregisterFromHomeAssistant(config)).succeeded());
        QVERIFY(!services.messaging.homeAssistantConfig());
        // Each register and each unregister logs the unsupported line once: 1 + 1 + 1 + 1 = 4.
        QCOMPARE(log->count(QStringLiteral("[MessagingService] Messaging not supported on this platform")), 4);
        // Nothing reached the home, neither an HTTP request nor a socket frame.
        QVERIFY(home.requests().isEmpty());
        QVERIFY(home.frames().isEmpty());
    }

    void backgroundMessagesAreLogged()
    {
        // The background handler logs the message body, and logs "null" when the message has none.
        firebaseMessagingBackgroundHandler(PushMessage { QStringLiteral("Door opened") });
        firebaseMessagingBackgroundHandler(PushMessage {});
        QCOMPARE(log->lines(),
            (QStringList { QStringLiteral("Handling background message: Door opened"),
                QStringLiteral("Handling background message: null") }));
    }
};

// This runs the tests without a GUI, on a core application's event loop.
QTEST_GUILESS_MAIN(TestNotificationServices)
#include "test_notification_services.moc"
