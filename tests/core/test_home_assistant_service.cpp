// The Home Assistant client against the simulated home on 127.0.0.1.

#include "services/home_assistant_service.h"
#include "simhome/simhome.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace quillane;
using simhome::SimHome;

namespace {

// The entity used by the light tests; the request body checks compare against this exact id.
const QString kitchen = QStringLiteral("light.kitchen_pendants");

HomeAssistantConfig configOf(const SimHome &home)
{
    // Points the client at the home with the token the home itself accepts.
    return HomeAssistantConfig { home.baseUrl().toString(), home.token() };
}

json::OrderedObject entityData(const QString &entityId)
{
    // Holds only entity_id. Callers add further keys after it, and an OrderedObject serializes
    // them in that order.
    json::OrderedObject data;
    data.insert(QStringLiteral("entity_id"), entityId);
    return data;
}

// A port on 127.0.0.1 on which nothing listens.
quint16 closedPort()
{
    // The server closes when it goes out of scope at return, so the port it was given on localhost
    // is left with no listener.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Collects the first argument of each emission in order; for example, two false signals give
// {false, false}.
QList<bool> statusValues(const QSignalSpy &spy)
{
    QList<bool> values;
    for (const QList<QVariant> &call : spy)
        values << call.at(0).toBool();
    return values;
}

HomeAssistantService::Limits shortLimits()
{
    // Both limits are 400 ms, so withheld and hung cases end quickly. Tests that need a command to
    // end through the channel closing build their own client with default limits.
    HomeAssistantService::Limits limits;
    limits.commandTimeout = std::chrono::milliseconds(400);
    limits.requestTimeout = std::chrono::milliseconds(400);
    return limits;
}

} // namespace

// init gives every test a fresh log, a fresh listening home and a fresh client with short limits;
// cleanup tears them down in reverse order.
class TestHomeAssistantService : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHome> home;
    // Tests may replace the client, for example with one using default limits, before they use it.
    std::unique_ptr<HomeAssistantService> client;
    // Created before the home and the client, so it captures every line they log.
    std::unique_ptr<LogCapture> log;

    // Connects the client and waits until it is authenticated and subscribed.
    bool connectClient()
    {
        // A successful connect only means the attempt started. Authentication and the subscription
        // follow asynchronously.
        const auto connected = runTask(client->connect(configOf(*home)));
        if (!connected.succeeded())
            return false;
        // Polls every 5 ms until the client is authenticated and the home has seen
        // subscribe_events, or 30 seconds pass.
        QDeadlineTimer deadline(30000); // a bound for a broken run; the wait ends when connected
        while (!deadline.hasExpired()
            && (!client->isConnected() || home->framesOfType(QStringLiteral("subscribe_events")).isEmpty()))
            QTest::qWait(5);
        // Only the connection is reported; the subscription frame is not checked in the result.
        return client->isConnected();
    }

private Q_SLOTS:
    void init()
    {
        // The log is created first so it sees the home's and the client's start-up messages.
        log = std::make_unique<LogCapture>();
        home = std::make_unique<SimHome>();
        QVERIFY(home->listen());
        // The client is created only after the home listens.
        client = std::make_unique<HomeAssistantService>(shortLimits());
    }

    void cleanup()
    {
        // The client goes first so its sockets close against a live server; the home goes next.
        client.reset();
        home.reset();
        // No log line in any test may contain the token.
        QVERIFY2(!log->contains(QStringLiteral("simhome-token")), qPrintable(log->dump()));
        log.reset();
    }

    // --- the WebSocket channel ---

    void authenticatesSubscribesAndNumbersCommands()
    {
        // The lambda records isConnected at the moment the signal fires, which checks that the
        // flag is already set when true is emitted.
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        bool connectedWhenTold = false;
        QObject::connect(client.get(), &HomeAssistantService::connectionStatus, this,
            [&](bool) { connectedWhenTold = client->isConnected(); });
        QVERIFY(connectClient());
        QTRY_COMPARE(statusValues(status), QList<bool> { true });
        QVERIFY(connectedWhenTold);

        const QList<simhome::ReceivedFrame> auth = home->framesOfType(QStringLiteral("auth"));
        // The token is sent in exactly one auth frame.
        QCOMPARE(auth.size(), 1);
        QCOMPARE(auth[0].text, QStringLiteral("{\"type\":\"auth\",\"access_token\":\"simhome-token\"}"));
        // The subscription gets id 1, get_config id 2, and the first command of the test id 3.
        QCOMPARE(home->framesOfType(QStringLiteral("subscribe_events"))[0].text,
            QStringLiteral("{\"id\":1,\"type\":\"subscribe_events\",\"event_type\":\"state_changed\"}"));

        // Then, once per connection, the home's configuration for its unit system.
        QCOMPARE(home->framesOfType(QStringLiteral("get_config"))[0].text,
            QStringLiteral("{\"id\":2,\"type\":\"get_config\"}"));

        QVERIFY(runTask(client->callServiceWs(QStringLiteral("light"), QStringLiteral("turn_on"), entityData(kitchen)))
                    .succeeded());
        QCOMPARE(home->framesOfType(QStringLiteral("call_service"))[0].text,
            QStringLiteral("{\"id\":3,\"type\":\"call_service\",\"domain\":\"light\",\"service\":\"turn_on\","
                           "\"service_data\":{\"entity_id\":\"light.kitchen_pendants\"}}"));
        // Three ids have been used, so the next one is 4.
        QCOMPARE(client->nextId(), 4);
        QVERIFY(log->containsLine(QStringLiteral("WebSocket connection established")));
        QVERIFY(log->containsLine(QStringLiteral("WebSocket authenticated")));
    }

    // The home's temperature unit comes from get_config on every connection;
    // "°F" until a server has told it, and when it cannot.
    void temperatureUnitOfTheHome_data()
    {
        QTest::addColumn<int>("units"); // SimHome::UnitSystem
        // 0 means no fault, 1 means get_config answers with an error, and 2 means it gets no
        // answer until the 400 ms limit.
        QTest::addColumn<int>("fault"); // 0 none, 1 get_config fails, 2 no answer
        QTest::addColumn<QString>("unit");
        QTest::newRow("metric home") << int(SimHome::UnitSystem::metric) << 0 << QStringLiteral("°C");
        QTest::newRow("US customary home") << int(SimHome::UnitSystem::usCustomary) << 0 << QStringLiteral("°F");
        QTest::newRow("get_config fails") << int(SimHome::UnitSystem::metric) << 1 << QStringLiteral("°F");
        QTest::newRow("get_config unanswered") << int(SimHome::UnitSystem::metric) << 2 << QStringLiteral("°F");
    }
    void temperatureUnitOfTheHome()
    {
        QFETCH(int, units);
        QFETCH(int, fault);
        QFETCH(QString, unit);
        // The unit system is set before connecting, so get_config answers from it.
        home->setUnitSystem(SimHome::UnitSystem(units));
        if (fault == 1)
            home->faults().failResults(
                QStringLiteral("get_config"), QStringLiteral("unknown_error"), QStringLiteral("No."));
        if (fault == 2)
            home->faults().withholdResults(QStringLiteral("get_config"));
        QSignalSpy changed(client.get(), &HomeAssistantService::temperatureUnitChanged);
        // °F is the value before any server has answered.
        QCOMPARE(client->temperatureUnit(), QStringLiteral("°F"));
        QVERIFY(connectClient());
        // Without a fault, wait for the unit itself. Otherwise wait until the failed answer or the
        // time limit has cleared the pending command.
        if (fault == 0)
            QTRY_COMPARE(client->temperatureUnit(), unit);
        else
            QTRY_COMPARE(client->pendingRequestCount(), 0); // the answer, or its time limit, came
        QCOMPARE(client->temperatureUnit(), unit);
        // A signal fires only if the unit actually changed from °F: once for the metric home, and
        // never for the US customary or failing rows.
        QCOMPARE(changed.count(), unit == QStringLiteral("°F") ? 0 : 1);
        // get_config is asked exactly once per connection.
        QCOMPARE(home->framesOfType(QStringLiteral("get_config")).size(), 1);
        // The failure is logged, not raised.
        if (fault != 0)
            QTRY_VERIFY2(
                log->contains(QStringLiteral("Could not read the home's unit system: ")), qPrintable(log->dump()));
    }

    // A new connection asks again; one to another server forgets the old unit at once.
    void temperatureUnitFollowsTheServer()
    {
        home->setUnitSystem(SimHome::UnitSystem::metric);
        QVERIFY(connectClient());
        QTRY_COMPARE(client->temperatureUnit(), QStringLiteral("°C"));

        SimHome other(SimHome::UnitSystem::usCustomary);
        QVERIFY(other.listen());
        // The old connection is closed and confirmed closed before connecting to the other server.
        client->disconnect();
        QTRY_VERIFY(!client->isConnected());
        QVERIFY(runTask(client->connect(configOf(other))).succeeded());
        // Connecting to another server resets the unit at once, before its get_config is answered.
        QCOMPARE(client->temperatureUnit(), QStringLiteral("°F")); // forgotten before the new answer
        QTRY_COMPARE(other.framesOfType(QStringLiteral("get_config")).size(), 1);
        // Wait until the other server's answer has been handled; a US customary home leaves °F in
        // place.
        QTRY_COMPARE(client->pendingRequestCount(), 0);
        QCOMPARE(client->temperatureUnit(), QStringLiteral("°F"));

        client->disconnect();
        QTRY_VERIFY(!client->isConnected());
        // Reconnecting to the metric home asks again, so the home now counts two get_config
        // frames.
        home->setUnitSystem(SimHome::UnitSystem::metric);
        QVERIFY(connectClient());
        QTRY_COMPARE(client->temperatureUnit(), QStringLiteral("°C"));
        QCOMPARE(home->framesOfType(QStringLiteral("get_config")).size(), 2);
    }

    // A service that answers: its "response" comes back (the weather forecast).
    void serviceWithResponse()
    {
        QVERIFY(connectClient());
        json::OrderedObject data = entityData(QStringLiteral("weather.forecast_home"));
        data.insert(QStringLiteral("type"), QStringLiteral("daily"));
        const auto result = runTask(
            client->callServiceWithResponse(QStringLiteral("weather"), QStringLiteral("get_forecasts"), data));
        QVERIFY2(result.succeeded(), qPrintable(result.errorText()));
        // The result is keyed by entity id; its "forecast" array holds the simulated home's five
        // entries.
        const QJsonArray forecast = result.value->toObject()
                                        .value(QStringLiteral("weather.forecast_home"))
                                        .toObject()
                                        .value(QStringLiteral("forecast"))
                                        .toArray();
        QCOMPARE(forecast.size(), 5);
        const QJsonObject frame = home->framesOfType(QStringLiteral("call_service")).last().json.toObject();
        // Asking for a response sets return_response to true in the frame.
        QCOMPARE(frame.value(QStringLiteral("return_response")), QJsonValue(true));

        // Asked without a response, the server refuses it.
        const auto refused
            = runTask(client->callServiceWs(QStringLiteral("weather"), QStringLiteral("get_forecasts"), data));
        // Without return_response the home rejects this service.
        QVERIFY(refused.failed());
    }

    void publishesStateChanges()
    {
        QVERIFY(connectClient());
        // The spy is attached after connect, so only updates from this test's change are seen.
        QSignalSpy updates(client.get(), &HomeAssistantService::stateUpdates);

        QVERIFY(runTask(client->callServiceWs(QStringLiteral("light"), QStringLiteral("turn_off"), entityData(kitchen)))
                    .succeeded());
        // The light changes, and so may the group that holds it.
        const auto updateOf = [&](const QString &entityId) -> EntityPtr {
            for (const QList<QVariant> &call : std::as_const(updates))
                if (call[0].value<EntityPtr>()->entityId() == entityId)
                    return call[0].value<EntityPtr>();
            return nullptr;
        };
        QTRY_VERIFY(updateOf(kitchen));
        EntityPtr entity = updateOf(kitchen);
        QCOMPARE(entity->state(), QStringLiteral("off"));
        QCOMPARE(entity->kind(), EntityKind::light);

        // A removed entity (new_state null) publishes nothing; an undecodable one is
        // logged and dropped; the client carries on with the next event.
        home->removeEntity(QStringLiteral("light.garden_path"));
        // The new state's entity_id is a number, not text, so the client cannot decode it.
        home->sendRawText(
            QStringLiteral("{\"id\":1,\"type\":\"event\",\"event\":{\"event_type\":\"state_changed\","
                           "\"data\":{\"entity_id\":\"x\",\"new_state\":{\"entity_id\":5,\"state\":\"on\"}}}}"));
        // Frames are handled in order: once the bad one is logged, the removal is behind us.
        QTRY_VERIFY(log->contains(QStringLiteral("Error handling WebSocket message: Exception: Invalid state object")));
        // Delivers events already posted, so updates queued from the earlier frames are not
        // counted after the clear.
        QCoreApplication::sendPostedEvents();
        updates.clear();
        home->setState(QStringLiteral("sensor.probe"), QStringLiteral("12"), {});
        // Exactly one update, for the probe: the removal and the bad frame added nothing.
        QTRY_COMPARE(updates.size(), 1);
        QCOMPARE(updates[0][0].value<EntityPtr>()->entityId(), QStringLiteral("sensor.probe"));
        QVERIFY(log->contains(QStringLiteral("Error handling WebSocket message: Exception: Invalid state object")));
        // A bad frame does not end the connection.
        QVERIFY(client->isConnected());
    }

    void refusedTokenEmitsFalseTwice()
    {
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        // connect succeeds because the attempt started; the refusal comes later over the socket.
        QVERIFY(runTask(
            client->connect(HomeAssistantConfig { home->baseUrl().toString(), QStringLiteral("not-the-token") }))
                    .succeeded());
        // One false when authentication fails, and another when the channel finishes closing.
        QTRY_COMPARE(statusValues(status), (QList<bool> { false, false }));
        QVERIFY(!client->isConnected());
        QVERIFY(log->containsLine(QStringLiteral("WebSocket authentication failed")));
        QVERIFY(log->containsLine(QStringLiteral("WebSocket connection closed")));
    }

    void connectWhileAuthenticatedOpensNothing()
    {
        QVERIFY(connectClient());
        // A second connect while authenticated only logs that it is already connected.
        QVERIFY(runTask(client->connect(configOf(*home))).succeeded());
        QVERIFY(log->containsLine(QStringLiteral("Already connected to Home Assistant WebSocket")));
        // 50 ms gives any stray second socket time to appear at the home.
        QTest::qWait(50);
        QCOMPARE(home->connectedClients(), 1);
    }

    void unreachableServerReportsErrorAndEnd()
    {
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        QVERIFY(runTask(client->connect(HomeAssistantConfig { url, home->token() })).succeeded());
        // Both the socket error and the close report false.
        QTRY_COMPARE(statusValues(status), (QList<bool> { false, false }));
        QVERIFY(!client->isConnected());
        QVERIFY(log->contains(QStringLiteral("WebSocket error: ")));
        QVERIFY(log->containsLine(QStringLiteral("WebSocket connection closed")));
    }

    void badAddressFailsConnect_data()
    {
        QTest::addColumn<QString>("url");
        // Rows for an empty address, a non-HTTP scheme, and an address with no host.
        QTest::newRow("empty") << QString();
        QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1:21");
        QTest::newRow("no host") << QStringLiteral("http://");
    }

    void badAddressFailsConnect()
    {
        QFETCH(QString, url);
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        const auto connected = runTask(client->connect(HomeAssistantConfig { url, home->token() }));
        // connect itself fails, with no socket opened, and emits a single false.
        QVERIFY(connected.failed());
        QVERIFY2(connected.errorText().startsWith(QStringLiteral("Exception: Invalid WebSocket address")),
            qPrintable(connected.errorText()));
        QVERIFY(log->contains(QStringLiteral("Error connecting to WebSocket: Exception: Invalid WebSocket address")));
        QTRY_COMPARE(statusValues(status), QList<bool> { false });
    }

    void authRequiredTwiceIsAnsweredTwice()
    {
        // The home asks for authentication twice, and the client answers each request, so the home
        // sees two auth frames.
        home->faults().authRequiredTwice = true;
        QVERIFY(connectClient());
        QTRY_COMPARE(home->framesOfType(QStringLiteral("auth")).size(), 2);
    }

    // --- command results ---

    void commandFailures_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("error");
        // Each row gives the fault, the service to call and the full expected error text. An
        // unknown service needs no fault, because the home answers not_found. A withheld answer
        // and a malformed one both end at the 400 ms limit, naming command id 3 (ids 1 and 2 are
        // the subscription and get_config).
        QTest::newRow("unknown service") << int(simhome::ResultFault::None) << QStringLiteral("no_such_service")
                                         << QStringLiteral("{code: not_found, message: Service not found.}");
        QTest::newRow("error object") << int(simhome::ResultFault::FailWithError) << QStringLiteral("turn_on")
                                      << QStringLiteral("{code: home_assistant_error, message: Simulated failure.}");
        QTest::newRow("no error key") << int(simhome::ResultFault::FailWithoutError) << QStringLiteral("turn_on")
                                      << QStringLiteral("Unknown error");
        QTest::newRow("withheld") << int(simhome::ResultFault::Withhold) << QStringLiteral("turn_on")
                                  << QStringLiteral("Exception: No answer from Home Assistant to command 3");
        QTest::newRow("malformed") << int(simhome::ResultFault::Malformed) << QStringLiteral("turn_on")
                                   << QStringLiteral("Exception: No answer from Home Assistant to command 3");
    }

    void commandFailures()
    {
        QFETCH(int, fault);
        QFETCH(QString, service);
        QFETCH(QString, error);
        // The fault applies to call_service results only, so connecting is unaffected.
        home->faults().setResultFault(QStringLiteral("call_service"), { simhome::ResultFault(fault) });
        QVERIFY(connectClient());
        const auto called = runTask(client->callServiceWs(QStringLiteral("light"), service, entityData(kitchen)));
        QVERIFY(called.failed());
        QCOMPARE(called.errorText(), error);
        // A failed command leaves no pending entry and keeps the connection.
        QCOMPARE(client->pendingRequestCount(), 0);
        QVERIFY(client->isConnected());
    }

    void resultsMatchedByIdInAnyOrder()
    {
        // Both results are held, so both commands are pending together.
        home->faults().holdResults(QStringLiteral("conversation/process"));
        home->faults().holdResults(QStringLiteral("persistent_notification/get"));
        QVERIFY(connectClient());
        auto conversation = startTask(client->processConversation(QStringLiteral("turn on the kitchen lights")));
        auto notifications = startTask(client->getPersistentNotifications());
        // Waiting for the second frame guarantees both commands were sent before the results are
        // released.
        QTRY_COMPARE(home->framesOfType(QStringLiteral("persistent_notification/get")).size(), 1);
        home->releaseHeldResults();
        // Released together, each result must reach its own command by id.
        QTRY_VERIFY(conversation->done && notifications->done);
        QVERIFY2(conversation->succeeded(), qPrintable(conversation->errorText()));
        QVERIFY(conversation->value->contains(QStringLiteral("response")));
        QVERIFY2(notifications->succeeded(), qPrintable(notifications->errorText()));
        QCOMPARE(notifications->value->size(), home->notifications().size());
    }

    void strayFramesChangeNothing_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("logged");
        // The logged column says whether the client reports the frame as an error. A result for an
        // unknown id and an unknown type pass silently; an id given as text "2" is reported.
        QTest::newRow("not JSON") << QStringLiteral("this is not json") << true;
        QTest::newRow("JSON list") << QStringLiteral("[1,2]") << true;
        QTest::newRow("result for no pending id")
            << QStringLiteral("{\"id\":999,\"type\":\"result\",\"success\":true}") << false;
        QTest::newRow("result id not an integer")
            << QStringLiteral("{\"id\":\"2\",\"type\":\"result\",\"success\":true}") << true;
        QTest::newRow("unknown type") << QStringLiteral("{\"type\":\"mystery\"}") << false;
        QTest::newRow("event without data")
            << QStringLiteral("{\"type\":\"event\",\"event\":{\"event_type\":\"state_changed\"}}") << true;
    }

    void strayFramesChangeNothing()
    {
        QFETCH(QString, frame);
        QFETCH(bool, logged);
        // The answer is delayed by 200 ms, under the 400 ms limit, so the stray frame arrives
        // while the conversation is still pending.
        home->faults().delayResults(QStringLiteral("conversation/process"), 200);
        QVERIFY(connectClient());
        auto pending = startTask(client->processConversation(QStringLiteral("hello")));
        home->sendRawText(frame);
        QTRY_VERIFY(pending->done);
        QVERIFY2(pending->succeeded(), qPrintable(pending->errorText()));
        // The stray frame must not disturb the pending command; it is logged only as the row says.
        QCOMPARE(log->contains(QStringLiteral("Error handling WebSocket message: ")), logged);
        QVERIFY(client->isConnected());
    }

    void pendingCommandsEndWithTheirChannel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error");
        // The drop row checks only the "WebSocket " prefix; the other rows give the full message.
        QTest::newRow("server drops the connection")
            << QStringLiteral("drop") << QStringLiteral("Exception: WebSocket ");
        QTest::newRow("disconnect") << QStringLiteral("disconnect")
                                    << QStringLiteral("Exception: WebSocket disconnected");
        QTest::newRow("dispose") << QStringLiteral("dispose") << QStringLiteral("Exception: WebSocket disconnected");
        QTest::newRow("new connect after refusal")
            << QStringLiteral("reconnect") << QStringLiteral("Exception: WebSocket connection replaced");
    }

    void pendingCommandsEndWithTheirChannel()
    {
        QFETCH(QString, how);
        QFETCH(QString, error);
        home->faults().withholdResults(QStringLiteral("conversation/process"));
        // The default limits keep the 400 ms timeout from failing the command before the channel's
        // end does.
        client = std::make_unique<HomeAssistantService>(); // long time limits: the channel's end must fail it
        QVERIFY(connectClient());
        auto pending = startTask(client->processConversation(QStringLiteral("hello")));
        // The command must have reached the home before the channel ends.
        QTRY_COMPARE(home->framesOfType(QStringLiteral("conversation/process")).size(), 1);
        if (how == QLatin1String("drop")) {
            home->closeAllClients();
        } else if (how == QLatin1String("disconnect")) {
            client->disconnect();
        } else if (how == QLatin1String("dispose")) {
            client->dispose();
        } else {
            // The server refuses the token from now on; the client is not authenticated
            // when the next connect replaces its channel.
            home->sendRawText(
                QStringLiteral("{\"type\":\"auth_invalid\",\"message\":\"Invalid access token or password\"}"));
            // The client must be seen unauthenticated before connecting again, which is the case
            // this row covers.
            QTRY_VERIFY(!client->isConnected());
            QVERIFY(runTask(client->connect(configOf(*home))).succeeded());
        }
        // Every way of ending the channel must fail the pending command.
        QTRY_VERIFY(pending->done);
        QVERIFY2(pending->errorText().startsWith(error), qPrintable(pending->errorText()));
        // A new channel's own subscription may be on its way still: it ends with its answer.
        QTRY_COMPARE(client->pendingRequestCount(), 0);
    }

    void commandWithoutChannelFailsAtOnce()
    {
        const auto result = runTask(client->processConversation(QStringLiteral("hello")));
        // Without a channel the command fails at once, with no frame sent.
        QCOMPARE(result.errorText(), QStringLiteral("Exception: Not connected to Home Assistant WebSocket"));
        QCOMPARE(client->nextId(), 2);
        // No entry is left waiting.
        QCOMPARE(client->pendingRequestCount(), 0);
    }

    void disconnectEmitsFalseNowAndAtTheEnd()
    {
        QVERIFY(connectClient());
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        client->disconnect();
        // isConnected turns false at once, without waiting for the socket to close.
        QVERIFY(!client->isConnected());
        // One false right away and another when the socket has finished closing.
        QTRY_COMPARE(statusValues(status), (QList<bool> { false, false }));
        QVERIFY(log->containsLine(QStringLiteral("WebSocket connection closed")));
    }

    void oldChannelEndingLeavesNewOneConnected()
    {
        QVERIFY(connectClient());
        client->disconnect();
        QVERIFY(connectClient());
        // The spy starts after the new connection, so only the old channel's late signals could
        // add a false.
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        // The old channel finishes closing; what it announces is already queued then.
        QTRY_VERIFY(log->containsLine(QStringLiteral("WebSocket connection closed")));
        // Delivers anything the old channel's end has queued before the checks.
        QCoreApplication::sendPostedEvents();
        QVERIFY(client->isConnected());
        QVERIFY2(!statusValues(status).contains(false), "the old channel's end reported the live one as closed");
        // The home sees exactly one authenticated client: the new one.
        QCOMPARE(home->authenticatedClients(), 1);
    }

    void replacedChannelNeverSendsTheNewToken()
    {
        // A server that is slow to ask for the token.
        QWebSocketServer slow(QStringLiteral("slow"), QWebSocketServer::NonSecureMode);
        QVERIFY(slow.listen(QHostAddress::LocalHost));
        QStringList slowReceived;
        QList<QWebSocket *> slowSockets;
        // The server keeps each socket and records any text the client sends on it.
        QObject::connect(&slow, &QWebSocketServer::newConnection, this, [&]() {
            QWebSocket *socket = slow.nextPendingConnection();
            slowSockets << socket;
            QObject::connect(
                socket, &QWebSocket::textMessageReceived, this, [&](const QString &m) { slowReceived << m; });
            // auth_required comes only after 300 ms, by which time the client has already replaced
            // this channel. The timer's context is the socket, so it never fires for a deleted
            // socket.
            QTimer::singleShot(300, socket, [socket]() {
                socket->sendTextMessage(QStringLiteral("{\"type\":\"auth_required\",\"ha_version\":\"2024.5.0\"}"));
            });
        });
        const QString slowUrl = QStringLiteral("http://127.0.0.1:%1").arg(slow.serverPort());
        // The token the slow server would receive if the old channel ever answered it.
        QVERIFY(runTask(client->connect(HomeAssistantConfig { slowUrl, QStringLiteral("token-of-the-slow-server") }))
                    .succeeded());
        QTRY_COMPARE(slowSockets.size(), 1);
        // Connecting to the home replaces the slow channel.
        QVERIFY(connectClient());
        // The replaced channel is closed: the slow server can get nothing more.
        QTRY_VERIFY(slowSockets[0]->state() == QAbstractSocket::UnconnectedState);
        // The slow server received nothing, not even the first token.
        QVERIFY(slowReceived.isEmpty());
        const auto auth = home->framesOfType(QStringLiteral("auth"));
        QCOMPARE(auth.size(), 1);
        // The home's single auth frame carries its own token, never the slow server's.
        QVERIFY(!auth[0].text.contains(QStringLiteral("slow-server")));
        QVERIFY(client->isConnected());
        // The sockets are deleted before the slow server goes out of scope at the end of the test.
        qDeleteAll(slowSockets);
    }

    void disposeClosesTheStreams()
    {
        QVERIFY(connectClient());
        QSignalSpy closed(client.get(), &HomeAssistantService::streamsClosed);
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        QSignalSpy updates(client.get(), &HomeAssistantService::stateUpdates);
        client->dispose();
        // dispose closes the streams once and emits false once.
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(statusValues(status), QList<bool> { false });
        home->setState(QStringLiteral("sensor.after"), QStringLiteral("1"), {});
        // 100 ms gives a late update time to arrive if the streams were not closed.
        QTest::qWait(100);
        QCOMPARE(updates.size(), 0);
        // Still exactly one status signal: dispose's own.
        QCOMPARE(status.size(), 1);
    }

    // --- the entity-to-area map ---

    // Answers the next command of the given type (held back by the home) with this result.
    void answerHeld(const QString &type, const QByteArray &resultJson)
    {
        // Needs exactly one frame of this type. Its id is read and answered with a raw success.
        // For example, id 5 with result [] gives
        // {"id":5,"type":"result","success":true,"result":[]}.
        QTRY_COMPARE(home->framesOfType(type).size(), 1);
        const int id = home->framesOfType(type)[0].json.toObject().value(QStringLiteral("id")).toInt();
        home->sendRawText(QStringLiteral("{\"id\":%1,\"type\":\"result\",\"success\":true,\"result\":%2}")
                              .arg(id)
                              .arg(QString::fromUtf8(resultJson)));
    }

    void areaMapPrefersTheEntitysOwnArea()
    {
        // All three registries are held so each one can be answered with crafted JSON.
        const QStringList lists { QStringLiteral("config/area_registry/list"),
            QStringLiteral("config/device_registry/list"), QStringLiteral("config/entity_registry/list") };
        for (const QString &list : lists)
            home->faults().holdResults(list);
        QVERIFY(connectClient());
        auto map = startTask(client->getEntityAreaMap());
        // Areas are matched by area_id or id. The area with a null name and the plain text entry
        // add no names, so only Kitchen, Lounge and Attic are known.
        answerHeld(lists[0],
            "[{\"area_id\":\"kitchen\",\"name\":\"Kitchen\"},{\"area_id\":\"lounge\",\"name\":\"Lounge\"},"
            "{\"id\":7,\"name\":\"Attic\"},{\"area_id\":\"unnamed\",\"name\":null},\"not an area\"]");
        // A device is identified by id or device_id. dev2's numeric area 7 matches the area with
        // id 7, dev3's area has no name, and dev4 has no area.
        answerHeld(lists[1],
            "[{\"id\":\"dev1\",\"area_id\":\"lounge\"},{\"device_id\":\"dev2\",\"area_id\":7},"
            "{\"id\":\"dev3\",\"area_id\":\"unnamed\"},{\"id\":\"dev4\"}]");
        // light.own has area kitchen and device dev1 in lounge, and its own area wins, giving
        // Kitchen. light.by_device has a null area, so dev1's Lounge applies. light.numeric_area
        // gets Attic through dev2. The rest find no named area, and the entry without entity_id is
        // skipped.
        answerHeld(lists[2],
            "[{\"entity_id\":\"light.own\",\"area_id\":\"kitchen\",\"device_id\":\"dev1\"},"
            "{\"entity_id\":\"light.by_device\",\"area_id\":null,\"device_id\":\"dev1\"},"
            "{\"entity_id\":\"light.numeric_area\",\"device_id\":\"dev2\"},"
            "{\"entity_id\":\"light.unnamed_area\",\"device_id\":\"dev3\"},"
            "{\"entity_id\":\"light.device_without_area\",\"device_id\":\"dev4\"},"
            "{\"entity_id\":\"light.nowhere\"},"
            "{\"entity_id\":\"light.unknown_device\",\"device_id\":\"dev9\"},"
            "{\"area_id\":\"kitchen\"}]");
        QTRY_VERIFY(map->done);
        const QHash<QString, QString> expected { { QStringLiteral("light.own"), QStringLiteral("Kitchen") },
            { QStringLiteral("light.by_device"), QStringLiteral("Lounge") },
            { QStringLiteral("light.numeric_area"), QStringLiteral("Attic") } };
        QCOMPARE(*map->value, expected);
        // The log counts the three mapped entities.
        QVERIFY(log->containsLine(QStringLiteral("Fetched area map for 3 entities")));
    }

    void areaMapFromTheHomesRegistries()
    {
        QVERIFY(connectClient());
        const auto map = runTask(client->getEntityAreaMap());
        QVERIFY(map.succeeded());
        QVERIFY(!map.value->isEmpty());
        // Many entities in the home have no registry entry, so the map is smaller than the entity
        // count.
        QVERIFY(map.value->size() < home->entityCount()); // many entities have no registry entry
        // Known pairs of the simulated home: by the device's area and by the entity's own.
        const QList<std::pair<QString, QString>> known {
            { QStringLiteral("light.kitchen_pendants"), QStringLiteral("Kitchen") }, // device
            { QStringLiteral("climate.living_room_thermostat"), QStringLiteral("Living Room") }, // device
            { QStringLiteral("lock.back_door"), QStringLiteral("Kitchen") }, // device
            { QStringLiteral("camera.backyard"), QStringLiteral("Garden") }, // device
            { QStringLiteral("sensor.power_consumption"), QStringLiteral("Garage") }, // own
            { QStringLiteral("sensor.bedroom_temperature"), QStringLiteral("Bedroom") }, // own
            { QStringLiteral("media_player.kitchen_speaker"), QStringLiteral("Kitchen") }, // own
            { QStringLiteral("alarm_control_panel.quillane"), QStringLiteral("Hallway") }, // own
        };
        for (const auto &[entity, area] : known)
            QCOMPARE(map.value->value(entity), area);
        // The simulated home's registries map exactly 35 entities.
        QCOMPARE(map.value->size(), 35);
        QVERIFY(!map.value->contains(QStringLiteral("sensor.outdoor_temperature_does_not_exist")));
    }

    void wrongKindCommandResults_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QString>("error"); // empty: succeeds
        const QString notifications = QStringLiteral("persistent_notification/get");
        const QString conversation = QStringLiteral("conversation/process");
        const QString notAList = QStringLiteral("Exception: The notifications result is not a list");
        const QString notAnObject = QStringLiteral("Exception: The conversation result is not an object");
        // The notifications result must be a list; any other JSON kind fails the command.
        QTest::newRow("notifications: a map") << notifications << QByteArray("{\"a\":1}") << notAList;
        QTest::newRow("notifications: a text") << notifications << QByteArray("\"x\"") << notAList;
        QTest::newRow("notifications: a number") << notifications << QByteArray("5") << notAList;
        QTest::newRow("notifications: null") << notifications << QByteArray("null") << notAList;
        // Inside a list, entries that are not objects are skipped, leaving one notification.
        QTest::newRow("notifications: other elements skipped")
            << notifications << QByteArray("[1,{\"notification_id\":\"n\"},\"x\",null]") << QString();
        // The conversation result must be an object; any other kind fails the command.
        QTest::newRow("conversation: a list") << conversation << QByteArray("[]") << notAnObject;
        QTest::newRow("conversation: a text") << conversation << QByteArray("\"hi\"") << notAnObject;
        QTest::newRow("conversation: null") << conversation << QByteArray("null") << notAnObject;
        QTest::newRow("conversation: a bool") << conversation << QByteArray("true") << notAnObject;
    }

    void wrongKindCommandResults()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, result);
        QFETCH(QString, error);
        home->faults().holdResults(command);
        QVERIFY(connectClient());
        // Only one of the two is set, chosen by the command, and the checks below read whichever
        // it is.
        std::shared_ptr<Outcome<QList<QJsonObject>>> listed;
        std::shared_ptr<Outcome<QJsonObject>> answered;
        if (command == QLatin1String("persistent_notification/get"))
            listed = startTask(client->getPersistentNotifications());
        else
            answered = startTask(client->processConversation(QStringLiteral("hello")));
        answerHeld(command, result);
        QTRY_VERIFY(listed ? listed->done : answered->done);
        // A success becomes an empty string, so it compares with the empty error column.
        const QString seen = listed ? (listed->failed() ? listed->errorText() : QString())
                                    : (answered->failed() ? answered->errorText() : QString());
        QCOMPARE(seen, error);
        if (listed && error.isEmpty())
            QCOMPARE(listed->value->size(), 1);
        QVERIFY(client->isConnected()); // a wrong answer ends only its own command
    }

    void areaMapFailuresGiveAnEmptyMap_data()
    {
        QTest::addColumn<bool>("connect");
        QTest::addColumn<QString>("failingList");
        QTest::addColumn<QString>("logLine");
        // Without a connection nothing is requested, and the call logs and returns an empty map.
        QTest::newRow("not connected") << false << QString()
                                       << QStringLiteral("Not connected to WebSocket, cannot fetch registries");
        // A failing device list gives an empty map too; the registry's error is logged.
        QTest::newRow("device list fails") << true << QStringLiteral("config/device_registry/list")
                                           << QStringLiteral("Error fetching entity area map via WebSocket: {code: "
                                                             "home_assistant_error, message: Simulated failure.}");
    }

    void areaMapFailuresGiveAnEmptyMap()
    {
        QFETCH(bool, connect);
        QFETCH(QString, failingList);
        QFETCH(QString, logLine);
        if (!failingList.isEmpty())
            home->faults().failResults(
                failingList, QStringLiteral("home_assistant_error"), QStringLiteral("Simulated failure."));
        if (connect)
            QVERIFY(connectClient());
        const auto map = runTask(client->getEntityAreaMap());
        // Area map failures never fail the call itself.
        QVERIFY(map.succeeded());
        QVERIFY(map.value->isEmpty());
        QVERIFY2(log->containsLine(logLine), qPrintable(log->dump()));
    }

    void nullRegistryGivesAnEmptyMap()
    {
        // Only the entity registry is held, so its answer can be replaced by null.
        home->faults().holdResults(QStringLiteral("config/entity_registry/list"));
        QVERIFY(connectClient());
        auto map = startTask(client->getEntityAreaMap());
        QTRY_COMPARE(home->framesOfType(QStringLiteral("config/entity_registry/list")).size(), 1);
        const int id = home->framesOfType(QStringLiteral("config/entity_registry/list"))[0]
                           .json.toObject()
                           .value(QStringLiteral("id"))
                           .toInt();
        // A successful result whose payload is null.
        home->sendRawText(QStringLiteral("{\"id\":%1,\"type\":\"result\",\"success\":true,\"result\":null}").arg(id));
        QTRY_VERIFY(map->done);
        // A null registry gives an empty map, not an error.
        QVERIFY(map->value->isEmpty());
        QVERIFY(log->containsLine(QStringLiteral("One or more registries returned null")));
    }

    // --- REST ---

    void getStatesReturnsTheHomeInOrder()
    {
        const auto states = runTask(client->getStates(configOf(*home)));
        QVERIFY2(states.succeeded(), qPrintable(states.errorText()));
        const QJsonArray expected = home->states();
        // The client returns as many states as the home holds, and in the same order.
        QCOMPARE(states.value->size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(
                states.value->at(i)->entityId(), expected[i].toObject().value(QStringLiteral("entity_id")).toString());
        // The last request to /api/states is this call's: a GET with the bearer token and a JSON
        // content type.
        const simhome::HttpRequest request = home->requestsTo(QStringLiteral("/api/states")).constLast();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer simhome-token"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    }

    void getStatesFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        // The token row expects 401, because the home refuses an unknown token just as it does a
        // forced 401.
        QTest::newRow("401") << QStringLiteral(
            "401") << QStringLiteral("Exception: Error fetching states: Exception: Failed to fetch states: 401");
        QTest::newRow("500") << QStringLiteral(
            "500") << QStringLiteral("Exception: Error fetching states: Exception: Failed to fetch states: 500");
        QTest::newRow("wrong token") << QStringLiteral(
            "token") << QStringLiteral("Exception: Error fetching states: Exception: Failed to fetch states: 401");
        QTest::newRow("not JSON")
            << QStringLiteral("malformed")
            << QStringLiteral("Exception: Error fetching states: Exception: The states body is not valid JSON");
        QTest::newRow("hung") << QStringLiteral("hang")
                              << QStringLiteral("Exception: Error fetching states: Exception: Request timed out");
        QTest::newRow("truncated") << QStringLiteral("truncate")
                                   << QStringLiteral("Exception: Error fetching states: Exception: ");
        QTest::newRow("refused") << QStringLiteral("refused")
                                 << QStringLiteral("Exception: Error fetching states: Exception: Connection refused");
        QTest::newRow("not http")
            << QStringLiteral("file")
            << QStringLiteral("Exception: Error fetching states: Exception: Unsupported Home Assistant address");
    }

    void getStatesFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        const QString path = QStringLiteral("/api/states");
        HomeAssistantConfig config = configOf(*home);
        // Server-side faults go to the home; the token, the closed port and the file: address
        // change only this test's config.
        if (fault == QLatin1String("401") || fault == QLatin1String("500"))
            home->faults().forceStatus(path, fault.toInt());
        else if (fault == QLatin1String("token"))
            config.token = QStringLiteral("not-the-token");
        else if (fault == QLatin1String("malformed"))
            home->faults().malformHttp(path);
        else if (fault == QLatin1String("hang"))
            home->faults().hangHttp(path);
        else if (fault == QLatin1String("truncate"))
            home->faults().truncateHttp(path);
        else if (fault == QLatin1String("refused"))
            config.url = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        else if (fault == QLatin1String("file"))
            config.url = QStringLiteral("file:///etc");
        const auto states = runTask(client->getStates(config));
        QVERIFY(states.failed());
        // A prefix match, since the truncated row fixes only the start of the message.
        QVERIFY2(states.errorText().startsWith(error), qPrintable(states.errorText()));
    }

    void tokenNeverFollowsARedirectToAnotherOrigin()
    {
        SimHome other;
        QVERIFY(other.listen());
        // The redirect points at the same path on a second server.
        QUrl elsewhere = other.baseUrl();
        elsewhere.setPath(QStringLiteral("/api/states"));
        home->faults().redirectHttp(QStringLiteral("/api/states"), 302, elsewhere);
        const auto states = runTask(client->getStates(configOf(*home)));
        // The 302 is reported as the fetch's failed status.
        QCOMPARE(states.errorText(),
            QStringLiteral("Exception: Error fetching states: Exception: Failed to fetch states: 302"));
        // Whatever reached the other server, none of it may carry Authorization.
        for (const simhome::HttpRequest &request : other.requests())
            QVERIFY(!request.hasHeader("Authorization"));
    }

    void sameOriginRedirectIsFollowed()
    {
        QUrl moved = home->baseUrl();
        moved.setPath(QStringLiteral("/api/moved_states"));
        home->faults().redirectHttp(QStringLiteral("/api/states"), 307, moved);
        const auto states = runTask(client->getStates(configOf(*home)));
        // The moved path does not exist on the simulated home, so the call fails after following
        // the redirect.
        QVERIFY(states.failed()); // the simulated home has no such path
        const auto followed = home->requestsTo(QStringLiteral("/api/moved_states"));
        QCOMPARE(followed.size(), 1);
        // Within the same origin the token goes along with the followed request.
        QCOMPARE(followed[0].header("Authorization"), QByteArray("Bearer simhome-token"));
    }

    void webhookNeverFollowsARedirectToAnotherOrigin()
    {
        SimHome other;
        QVERIFY(other.listen());
        QUrl elsewhere = other.baseUrl();
        elsewhere.setPath(QStringLiteral("/api/webhook/hook"));
        home->faults().redirectHttp(QStringLiteral("/api/webhook/hook"), 307, elsewhere);
        json::OrderedObject position;
        position.insert(QStringLiteral("latitude"), 52.1);
        // The call succeeds; the refused redirect shows up only in the log.
        QVERIFY(runTask(client->sendWebhook(configOf(*home), QStringLiteral("hook"), position)).succeeded());
        QVERIFY2(log->containsLine(QStringLiteral("Webhook call failed: 307")), qPrintable(log->dump()));
        // The position never reaches the other server.
        QVERIFY(other.requests().isEmpty());
    }

    void webhookFollowsARedirectWithinItsServer()
    {
        QUrl moved = home->baseUrl();
        moved.setPath(QStringLiteral("/api/webhook/moved"));
        home->faults().redirectHttp(QStringLiteral("/api/webhook/hook"), 307, moved);
        json::OrderedObject position;
        position.insert(QStringLiteral("latitude"), 52.1);
        // A redirect inside the same server is followed, and no failure is logged.
        QVERIFY(runTask(client->sendWebhook(configOf(*home), QStringLiteral("hook"), position)).succeeded());
        const auto followed = home->requestsTo(QStringLiteral("/api/webhook/moved"));
        QCOMPARE(followed.size(), 1);
        // The 307 kept the POST body unchanged.
        QCOMPARE(followed[0].body, QByteArray("{\"latitude\":52.1}"));
        QVERIFY(!log->contains(QStringLiteral("Webhook call failed")));
    }

    void addressEndingInSlashIsUsedWithoutIt()
    {
        // One form for every request: "//api/websocket" would be a 404 on a real server.
        HomeAssistantConfig config = configOf(*home);
        // A trailing slash must not add a second slash to any request path.
        config.url += QLatin1Char('/');
        QVERIFY(runTask(client->getStates(config)).succeeded());
        QVERIFY(runTask(client->connect(config)).succeeded());
        // Authentication completes after connect returns, so this waits up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 30000);
        QVERIFY(runTask(
            client->callService(config, QStringLiteral("light"), QStringLiteral("turn_on"), entityData(kitchen)))
                    .succeeded());
        QVERIFY(runTask(client->sendWebhook(config, QStringLiteral("hook"), {})).succeeded());
        QList<QByteArray> targets;
        for (const simhome::HttpRequest &request : home->requests())
            targets << request.target;
        // All four requests use paths without a doubled slash, in the order they were made.
        QCOMPARE(targets,
            (QList<QByteArray> {
                "/api/states", "/api/websocket", "/api/services/light/turn_on", "/api/webhook/hook" }));
        // The config itself keeps its trailing slash.
        QCOMPARE(config.url, home->baseUrl().toString() + QLatin1Char('/')); // the caller's address stays
    }

    void tokenWithControlCharactersIsNeverSent_data()
    {
        QTest::addColumn<QString>("token");
        // Tokens with a control character; the CR and LF rows add text that could read as a second
        // header.
        QTest::newRow("CR LF and a header") << QStringLiteral("simhome-token\r\nX-Injected: yes");
        QTest::newRow("LF alone") << QStringLiteral("simhome-token\nX-Injected: yes");
        QTest::newRow("CR alone") << QStringLiteral("simhome-token\r");
        QTest::newRow("NUL") << QStringLiteral("simhome-token") + QChar(0);
        QTest::newRow("DEL") << QStringLiteral("simhome-token") + QChar(0x7f);
    }

    void tokenWithControlCharactersIsNeverSent()
    {
        QFETCH(QString, token);
        // The raw token goes straight into the config.
        const HomeAssistantConfig config { home->baseUrl().toString(), token };
        const QString refused = QStringLiteral("Exception: Invalid header value for Authorization");
        QCOMPARE(runTask(client->getStates(config)).errorText(),
            QStringLiteral("Exception: Error fetching states: ") + refused);
        QCOMPARE(
            runTask(client->callService(config, QStringLiteral("light"), QStringLiteral("turn_on"), {})).errorText(),
            QStringLiteral("Exception: Error calling service: ") + refused);

        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        // connect fails with the bare reason, before any socket is opened.
        QCOMPARE(runTask(client->connect(config)).errorText(), refused);
        QVERIFY(log->containsLine(QStringLiteral("Error connecting to WebSocket: ") + refused));
        // A single false, since no channel existed to close later.
        QTRY_COMPARE(statusValues(status), QList<bool> { false });
        QVERIFY(!client->isConnected());
        // Nothing reached the server: no request, no socket, no authentication frame.
        QVERIFY(home->requests().isEmpty());
        QCOMPARE(home->connectedClients(), 0);
        QVERIFY(home->framesOfType(QStringLiteral("auth")).isEmpty());
        // A webhook carries no token and goes out as usual.
        QVERIFY(runTask(client->sendWebhook(config, QStringLiteral("hook"), {})).succeeded());
        QCOMPARE(home->requestsTo(QStringLiteral("/api/webhook/hook")).size(), 1);
    }

    void callServiceOverRest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Zero forces nothing, so the home answers as usual; 201 also counts as success.
        QTest::newRow("200") << 0 << QString();
        QTest::newRow("201") << 201 << QString();
        QTest::newRow("500") << 500
                             << QStringLiteral("Exception: Error calling service: Exception: Service call failed: 500");
        QTest::newRow("401") << 401
                             << QStringLiteral("Exception: Error calling service: Exception: Service call failed: 401");
    }

    void callServiceOverRest()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        const QString path = QStringLiteral("/api/services/light/turn_on");
        // A nonzero status is forced for this path.
        if (status)
            home->faults().forceStatus(path, status);
        json::OrderedObject data = entityData(kitchen);
        data.insert(QStringLiteral("brightness"), 128);
        const auto called
            = runTask(client->callService(configOf(*home), QStringLiteral("light"), QStringLiteral("turn_on"), data));
        if (error.isEmpty())
            QVERIFY2(called.succeeded(), qPrintable(called.errorText()));
        else
            QCOMPARE(called.errorText(), error);
        // The request is checked in every row, whatever the outcome.
        const simhome::HttpRequest request = home->requestsTo(path).constLast();
        QCOMPARE(request.method, QByteArray("POST"));
        // Keys appear in insertion order: entity_id, then brightness.
        QCOMPARE(request.body, QByteArray("{\"entity_id\":\"light.kitchen_pendants\",\"brightness\":128}"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer simhome-token"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    }

    void serviceNamesCannotChangeThePath()
    {
        // The outcome is ignored; the test looks only at the target the home received.
        runTask(client->callService(
            configOf(*home), QStringLiteral("light"), QStringLiteral("turn_on/../../states?x"), {}));
        QTRY_VERIFY(!home->requests().isEmpty());
        // The slashes and the question mark are percent-encoded, keeping the whole name inside the
        // service segment.
        QCOMPARE(home->requests().constLast().target, QByteArray("/api/services/light/turn_on%2F..%2F..%2Fstates%3Fx"));
    }

    void webhookCarriesNoToken()
    {
        json::OrderedObject data;
        data.insert(QStringLiteral("zeta"), 1);
        // Inserted out of alphabetical order, to show the body keeps insertion order.
        data.insert(QStringLiteral("alpha"), QStringLiteral("two"));
        QVERIFY(runTask(client->sendWebhook(configOf(*home), QStringLiteral("quillane_location_update"), data))
                    .succeeded());
        const simhome::HttpRequest request
            = home->requestsTo(QStringLiteral("/api/webhook/quillane_location_update")).constLast();
        QCOMPARE(request.body, QByteArray("{\"zeta\":1,\"alpha\":\"two\"}"));
        // No Authorization header on a webhook.
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!log->contains(QStringLiteral("Webhook call failed")));
    }

    void webhookFailuresAreOnlyLogged_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("lines");
        // The 404 row expects the response body in the log as well.
        QTest::newRow("404") << QStringLiteral("404")
                             << QStringList { QStringLiteral("Webhook call failed: 404"),
                                    QStringLiteral("Response: no such hook") };
        QTest::newRow("refused") << QStringLiteral(
            "refused") << QStringList { QStringLiteral("Error sending webhook: Exception: Connection refused") };
        QTest::newRow("hung") << QStringLiteral("hang")
                              << QStringList { QStringLiteral("Error sending webhook: Exception: Request timed out") };
    }

    void webhookFailuresAreOnlyLogged()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, lines);
        HomeAssistantConfig config = configOf(*home);
        const QString path = QStringLiteral("/api/webhook/quillane_location_update");
        // The 404 with a body, the hang, and otherwise a port where nothing listens.
        if (fault == QLatin1String("404"))
            home->faults().forceStatus(path, 404, "no such hook");
        else if (fault == QLatin1String("hang"))
            home->faults().hangHttp(path);
        else
            config.url = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        // Every fault still ends in success; only the log tells.
        QVERIFY(runTask(client->sendWebhook(config, QStringLiteral("quillane_location_update"), {})).succeeded());
        for (const QString &line : std::as_const(lines))
            QVERIFY2(log->contains(line), qPrintable(log->dump()));
    }

    void anOwnersDestructorResumesNoAwaiterInside()
    {
        // The client belongs to another object, whose members go before it.
        struct Owner : QObject {
            // A QObject child, deleted by ~QObject after Owner's own members are gone.
            HomeAssistantService *client = new HomeAssistantService(this);
        };
        home->faults().hangHttp(QStringLiteral("/api/states"));
        auto *owner = new Owner;
        bool insideDestructor = false;
        bool resumedInside = false;
        bool resumed = false;
        QString error;
        // The coroutine records whether it resumed during the delete and keeps the error text.
        const auto awaiter = [&](HomeAssistantService *service) -> QCoro::Task<> {
            try {
                co_await service->getStates(configOf(*home));
            } catch (...) {
                error = errorText(std::current_exception());
            }
            resumedInside = insideDestructor;
            resumed = true;
        };
        // The task is held for the rest of the test.
        auto task = awaiter(owner->client);
        // The request is hanging at the home before the owner is deleted.
        QTRY_COMPARE(home->requestsTo(QStringLiteral("/api/states")).size(), 1);
        // True only while delete runs.
        insideDestructor = true;
        delete owner;
        insideDestructor = false;
        QTRY_VERIFY(resumed);
        // The resumption happened after delete returned.
        QVERIFY(!resumedInside);
        QCOMPARE(
            error, QStringLiteral("Exception: Error fetching states: Exception: Home Assistant client was closed"));
    }

    void destroyingTheClientEndsItsRequests()
    {
        home->faults().hangHttp(QStringLiteral("/api/states"));
        // Default limits: no short timeout may end the hung request first.
        client = std::make_unique<HomeAssistantService>(); // long time limits
        auto states = startTask(client->getStates(configOf(*home)));
        QTRY_COMPARE(home->requestsTo(QStringLiteral("/api/states")).size(), 1);
        // Connects while the REST request still hangs.
        QVERIFY(connectClient());
        // The withheld result keeps the conversation pending.
        home->faults().withholdResults(QStringLiteral("conversation/process"));
        auto conversation = startTask(client->processConversation(QStringLiteral("hello")));
        // Destroying the client must end both the REST request and the WebSocket command.
        client.reset();
        QTRY_VERIFY(states->done && conversation->done);
        QCOMPARE(states->errorText(),
            QStringLiteral("Exception: Error fetching states: Exception: Home Assistant client was closed"));
        // The WebSocket command fails with the bare "client was closed" error.
        QCOMPARE(conversation->errorText(), QStringLiteral("Exception: Home Assistant client was closed"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestHomeAssistantService)
#include "test_home_assistant_service.moc"
