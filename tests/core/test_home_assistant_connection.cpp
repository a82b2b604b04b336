// The Home Assistant client's WebSocket channel and its commands, against the
// simulated home on 127.0.0.1.

#include "support/connected_client.h"
#include "support/expected_warning.h"
#include "support/home_assistant_test_case.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace quillane;
using simhome::SimHome;

// Tests of HomeAssistantService's WebSocket channel and command results, against the fixture's
// simulated home, client and captured log.
class TestHomeAssistantConnection : public HomeAssistantTestCase {
    Q_OBJECT

private Q_SLOTS:
    // --- the WebSocket channel ---

    void authenticatesSubscribesAndNumbersCommands()
    {
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        bool connectedWhenTold = false;
        // Reads isConnected inside the handler, so it checks that the client already counts itself
        // connected when it announces true.
        QObject::connect(client.get(), &HomeAssistantService::connectionStatus, this,
            [&](bool) { connectedWhenTold = client->isConnected(); });
        QVERIFY(connectClient());
        QTRY_COMPARE(statusValues(status), QList<bool> { true });
        QVERIFY(connectedWhenTold);

        const QList<simhome::ReceivedFrame> auth = home->framesOfType(QStringLiteral("auth"));
        QCOMPARE(auth.size(), 1);
        // The exact text of the one auth frame, carrying the simulated home's token.
        QCOMPARE(auth[0].text, QStringLiteral("{\"type\":\"auth\",\"access_token\":\"simhome-token\"}"));
        // Commands are numbered from 1 on each connection: the subscription takes 1 and get_config
        // 2.
        QCOMPARE(home->framesOfType(QStringLiteral("subscribe_events"))[0].text,
            QStringLiteral("{\"id\":1,\"type\":\"subscribe_events\",\"event_type\":\"state_changed\"}"));

        // Then, once per connection, the home's configuration for its unit system.
        QCOMPARE(home->framesOfType(QStringLiteral("get_config"))[0].text,
            QStringLiteral("{\"id\":2,\"type\":\"get_config\"}"));

        // The first command the test itself sends therefore takes id 3.
        QVERIFY(runTask(client->callServiceWs(QStringLiteral("light"), QStringLiteral("turn_on"), entityData(kitchen)))
                    .succeeded());
        QCOMPARE(home->framesOfType(QStringLiteral("call_service"))[0].text,
            QStringLiteral("{\"id\":3,\"type\":\"call_service\",\"domain\":\"light\",\"service\":\"turn_on\","
                           "\"service_data\":{\"entity_id\":\"light.kitchen_pendants\"}}"));
        // nextId is one past the last id used, 4 after the three commands.
        QCOMPARE(client->nextId(), 4);
        QVERIFY(log->containsLine(QStringLiteral("WebSocket connection established")));
        QVERIFY(log->containsLine(QStringLiteral("WebSocket authenticated")));
    }

    // The home's temperature unit comes from get_config on every connection;
    // "°F" until a server has told it, and when it cannot.
    void temperatureUnitOfTheHome_data()
    {
        // Passed as an int in the column and cast back to SimHome::UnitSystem on use.
        QTest::addColumn<int>("units"); // SimHome::UnitSystem
        QTest::addColumn<int>("fault"); // 0 none, 1 get_config fails, 2 no answer
        QTest::addColumn<QString>("unit");
        QTest::newRow("metric home") << int(SimHome::UnitSystem::metric) << 0 << QStringLiteral("°C");
        QTest::newRow("US customary home") << int(SimHome::UnitSystem::usCustomary) << 0 << QStringLiteral("°F");
        // A failed or unanswered get_config leaves the default "°F" in place.
        QTest::newRow("get_config fails") << int(SimHome::UnitSystem::metric) << 1 << QStringLiteral("°F");
        QTest::newRow("get_config unanswered") << int(SimHome::UnitSystem::metric) << 2 << QStringLiteral("°F");
    }
    void temperatureUnitOfTheHome()
    {
        QFETCH(int, units);
        QFETCH(int, fault);
        QFETCH(QString, unit);
        home->setUnitSystem(SimHome::UnitSystem(units));
        if (fault == 1)
            home->faults().failResults(
                QStringLiteral("get_config"), QStringLiteral("unknown_error"), QStringLiteral("No."));
        if (fault == 2)
            home->faults().withholdResults(QStringLiteral("get_config"));
        // Only a prefix of the warning is expected; the reason that follows differs by row.
        if (fault != 0)
            expectWarning(QStringLiteral("Could not read the home's unit system: "));
        QSignalSpy changed(client.get(), &HomeAssistantService::temperatureUnitChanged);
        QCOMPARE(client->temperatureUnit(), QStringLiteral("°F"));
        QVERIFY(connectClient());
        // With a fault the unit stays "°F", so there is no change to poll for; instead the test
        // waits until get_config has left the pending requests, by its answer or its time limit.
        if (fault == 0)
            QTRY_COMPARE(client->temperatureUnit(), unit);
        else
            QTRY_COMPARE(client->pendingRequestCount(), 0); // the answer, or its time limit, came
        QCOMPARE(client->temperatureUnit(), unit);
        // temperatureUnitChanged fires only when the unit moves off "°F": once for the metric row,
        // never for the others.
        QCOMPARE(changed.count(), unit == QStringLiteral("°F") ? 0 : 1);
        // get_config is sent once per connection and is not asked again after a failure.
        QCOMPARE(home->framesOfType(QStringLiteral("get_config")).size(), 1);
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

        // A second simulated home, on its own port, with US customary units.
        SimHome other(SimHome::UnitSystem::usCustomary);
        QVERIFY(other.listen());
        // Waiting for the end makes the next connect open a new channel instead of finding an
        // authenticated one.
        client->disconnect();
        QTRY_VERIFY(!client->isConnected());
        QVERIFY(runTask(client->connect(configOf(other))).succeeded());
        // Checked right after connect returns, before the new server's answer can arrive.
        QCOMPARE(client->temperatureUnit(), QStringLiteral("°F")); // forgotten before the new answer
        QTRY_COMPARE(other.framesOfType(QStringLiteral("get_config")).size(), 1);
        // Once get_config is answered, "°F" is the other home's own unit.
        QTRY_COMPARE(client->pendingRequestCount(), 0);
        QCOMPARE(client->temperatureUnit(), QStringLiteral("°F"));

        client->disconnect();
        QTRY_VERIFY(!client->isConnected());
        home->setUnitSystem(SimHome::UnitSystem::metric);
        QVERIFY(connectClient());
        QTRY_COMPARE(client->temperatureUnit(), QStringLiteral("°C"));
        // The reconnection to the first home asks again, so that home has now seen two get_config
        // frames.
        QCOMPARE(home->framesOfType(QStringLiteral("get_config")).size(), 2);
    }

    // A service that answers: its "response" comes back (the weather forecast).
    void serviceWithResponse()
    {
        QVERIFY(connectClient());
        // entityData gives the object holding entity_id; the forecast call adds its "type".
        json::OrderedObject data = entityData(QStringLiteral("weather.forecast_home"));
        data.insert(QStringLiteral("type"), QStringLiteral("daily"));
        const auto result = runTask(
            client->callServiceWithResponse(QStringLiteral("weather"), QStringLiteral("get_forecasts"), data));
        QVERIFY2(result.succeeded(), qPrintable(result.errorText()));
        // The response is keyed by entity id and then "forecast"; a missing key gives an empty
        // array, so the size check fails instead of the test crashing.
        const QJsonArray forecast = result.value->toObject()
                                        .value(QStringLiteral("weather.forecast_home"))
                                        .toObject()
                                        .value(QStringLiteral("forecast"))
                                        .toArray();
        QCOMPARE(forecast.size(), 5);
        const QJsonObject frame = home->framesOfType(QStringLiteral("call_service")).last().json.toObject();
        // callServiceWithResponse is what sets return_response in the frame.
        QCOMPARE(frame.value(QStringLiteral("return_response")), QJsonValue(true));

        // Asked without a response, the server refuses it.
        const auto refused
            = runTask(client->callServiceWs(QStringLiteral("weather"), QStringLiteral("get_forecasts"), data));
        QVERIFY(refused.failed());
    }

    void publishesStateChanges()
    {
        QVERIFY(connectClient());
        QSignalSpy updates(client.get(), &HomeAssistantService::stateUpdates);

        // Turning the kitchen light off makes the home send state_changed events.
        QVERIFY(runTask(client->callServiceWs(QStringLiteral("light"), QStringLiteral("turn_off"), entityData(kitchen)))
                    .succeeded());
        // The light changes, and so may the group that holds it.
        const auto updateOf = [&](const QString &entityId) -> EntityPtr {
            // Searches every recorded update, because the group holding the light may be updated
            // too, and its update may come first.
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
        // The raw frame below gives entity_id as a number, which the client cannot decode.
        expectWarning(QStringLiteral("Error handling WebSocket message: Exception: Invalid state object"));
        // Sent under id 1, the subscription's id, like the home's own events.
        home->sendRawText(
            QStringLiteral("{\"id\":1,\"type\":\"event\",\"event\":{\"event_type\":\"state_changed\","
                           "\"data\":{\"entity_id\":\"x\",\"new_state\":{\"entity_id\":5,\"state\":\"on\"}}}}"));
        // Frames are handled in order: once the bad one is logged, the removal is behind us.
        QTRY_VERIFY(log->contains(QStringLiteral("Error handling WebSocket message: Exception: Invalid state object")));
        // Delivers queued events first, so that anything caused by the earlier frames is recorded
        // before the spy is cleared.
        QCoreApplication::sendPostedEvents();
        updates.clear();
        home->setState(QStringLiteral("sensor.probe"), QStringLiteral("12"), {});
        // Exactly one update after the clear: the removal added nothing and the probe added one.
        QTRY_COMPARE(updates.size(), 1);
        QCOMPARE(updates[0][0].value<EntityPtr>()->entityId(), QStringLiteral("sensor.probe"));
        QVERIFY(log->contains(QStringLiteral("Error handling WebSocket message: Exception: Invalid state object")));
        // Neither the removal nor the bad frame closed the channel.
        QVERIFY(client->isConnected());
    }

    void refusedTokenEmitsFalseTwice()
    {
        expectWarning(QStringLiteral("WebSocket authentication failed"));
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        // connect only starts the channel, so it succeeds here; the refusal shows in the statuses
        // and the log.
        QVERIFY(runTask(
            client->connect(HomeAssistantConfig { home->baseUrl().toString(), QStringLiteral("not-the-token") }))
                    .succeeded());
        // Two false statuses, together with the failed authentication and the closed connection
        // logged below.
        QTRY_COMPARE(statusValues(status), (QList<bool> { false, false }));
        QVERIFY(!client->isConnected());
        QVERIFY(log->containsLine(QStringLiteral("WebSocket authentication failed")));
        QVERIFY(log->containsLine(QStringLiteral("WebSocket connection closed")));
    }

    void connectWhileAuthenticatedOpensNothing()
    {
        QVERIFY(connectClient());
        // A second connect while authenticated succeeds without doing anything but log.
        QVERIFY(runTask(client->connect(configOf(*home))).succeeded());
        QVERIFY(log->containsLine(QStringLiteral("Already connected to Home Assistant WebSocket")));
        // Another client connecting after it: once that one is in, a socket the
        // second connect had opened would be in too.
        HomeAssistantService witness(shortLimits());
        QVERIFY(connectToHome(witness, *home));
        QCOMPARE(home->connectedClients(), 2);
        QCOMPARE(home->framesOfType(QStringLiteral("auth")).size(), 2);
    }

    void unreachableServerReportsErrorAndEnd()
    {
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        // closedPort gives a port with nothing listening on it.
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        expectWarning(QStringLiteral("WebSocket error: "));
        // As with a refused token, the connect task succeeds and the failure comes afterwards as
        // two false statuses.
        QVERIFY(runTask(client->connect(HomeAssistantConfig { url, home->token() })).succeeded());
        QTRY_COMPARE(statusValues(status), (QList<bool> { false, false }));
        QVERIFY(!client->isConnected());
        QVERIFY(log->contains(QStringLiteral("WebSocket error: ")));
        QVERIFY(log->containsLine(QStringLiteral("WebSocket connection closed")));
    }

    // Addresses that cannot be turned into a WebSocket address.
    void badAddressFailsConnect_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1:21");
        QTest::newRow("no host") << QStringLiteral("http://");
    }

    void badAddressFailsConnect()
    {
        QFETCH(QString, url);
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        expectWarning(QStringLiteral("Error connecting to WebSocket: Exception: Invalid WebSocket address"));
        const auto connected = runTask(client->connect(HomeAssistantConfig { url, home->token() }));
        // Unlike an unreachable server, a bad address fails the connect task itself, and only one
        // false status follows.
        QVERIFY(connected.failed());
        QVERIFY2(connected.errorText().startsWith(QStringLiteral("Exception: Invalid WebSocket address")),
            qPrintable(connected.errorText()));
        QVERIFY(log->contains(QStringLiteral("Error connecting to WebSocket: Exception: Invalid WebSocket address")));
        QTRY_COMPARE(statusValues(status), QList<bool> { false });
    }

    void schemeInAnyCaseConnects_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("upper case") << QStringLiteral("HTTP");
        QTest::newRow("mixed case") << QStringLiteral("Http");
    }

    // The scheme is read as QUrl reads it: the WebSocket opens as REST does.
    void schemeInAnyCaseConnects()
    {
        QFETCH(QString, scheme);
        QString url = home->baseUrl().toString();
        // Swaps the base URL's first four characters, taken to be "http", for the row's spelling.
        url.replace(0, 4, scheme);
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        QVERIFY(runTask(client->connect(HomeAssistantConfig { url, home->token() })).succeeded());
        // Waits up to 5 s for the first status.
        QVERIFY2(status.wait(5000), "no connection status");
        QCOMPARE(statusValues(status), QList<bool> { true });
        QVERIFY(client->isConnected());
    }

    void authRequiredTwiceIsAnsweredTwice()
    {
        home->faults().authRequiredTwice = true;
        QVERIFY(connectClient());
        // The client answers each auth_required with its own auth frame, two in all.
        QTRY_COMPARE(home->framesOfType(QStringLiteral("auth")).size(), 2);
    }

    // --- command results ---

    void commandFailures_data()
    {
        // A simhome::ResultFault stored as an int.
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("error");
        // Without a fault the home answers the unknown service with not_found; errors come out as
        // "{code: ..., message: ...}".
        QTest::newRow("unknown service") << int(simhome::ResultFault::None) << QStringLiteral("no_such_service")
                                         << QStringLiteral("{code: not_found, message: Service not found.}");
        QTest::newRow("error object") << int(simhome::ResultFault::FailWithError) << QStringLiteral("turn_on")
                                      << QStringLiteral("{code: home_assistant_error, message: Simulated failure.}");
        // A failed result with no error object gives "Unknown error".
        QTest::newRow("no error key") << int(simhome::ResultFault::FailWithoutError) << QStringLiteral("turn_on")
                                      << QStringLiteral("Unknown error");
        // A withheld or malformed answer ends at the command's time limit; command 3 is the first
        // after the subscription and get_config.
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
        // The fault applies only to call_service results.
        home->faults().setResultFault(QStringLiteral("call_service"), { simhome::ResultFault(fault) });
        // The malformed answer cannot be parsed as JSON, and the client logs that as a warning.
        if (simhome::ResultFault(fault) == simhome::ResultFault::Malformed)
            expectWarning(
                QStringLiteral("Error handling WebSocket message: Exception: The WebSocket message is not valid JSON"));
        QVERIFY(connectClient());
        const auto called = runTask(client->callServiceWs(QStringLiteral("light"), service, entityData(kitchen)));
        QVERIFY(called.failed());
        QCOMPARE(called.errorText(), error);
        // A failed command leaves nothing pending and keeps the channel open.
        QCOMPARE(client->pendingRequestCount(), 0);
        QVERIFY(client->isConnected());
    }

    void resultsMatchedByIdInAnyOrder()
    {
        // Both answers are held and released together, so each task must get its own answer by its
        // id, whatever order they come in.
        home->faults().holdResults(QStringLiteral("conversation/process"));
        home->faults().holdResults(QStringLiteral("persistent_notification/get"));
        QVERIFY(connectClient());
        auto conversation = startTask(client->processConversation(QStringLiteral("turn on the kitchen lights")));
        auto notifications = startTask(client->getPersistentNotifications());
        // Waits until the second request has reached the home, so that both are held when they are
        // released.
        QTRY_COMPARE(home->framesOfType(QStringLiteral("persistent_notification/get")).size(), 1);
        home->releaseHeldResults();
        QTRY_VERIFY(conversation->done && notifications->done);
        QVERIFY2(conversation->succeeded(), qPrintable(conversation->errorText()));
        QVERIFY(conversation->value->contains(QStringLiteral("response")));
        QVERIFY2(notifications->succeeded(), qPrintable(notifications->errorText()));
        // Every notification the home holds is returned.
        QCOMPARE(notifications->value->size(), home->notifications().size());
    }

    // A frame the home sends unprompted, and whether the client logs a handling error for it.
    void strayFramesChangeNothing_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("logged");
        QTest::newRow("not JSON") << QStringLiteral("this is not json") << true;
        QTest::newRow("JSON list") << QStringLiteral("[1,2]") << true;
        // A result for an id with no pending command is dropped silently; an id that is not an
        // integer is logged.
        QTest::newRow("result for no pending id")
            << QStringLiteral("{\"id\":999,\"type\":\"result\",\"success\":true}") << false;
        QTest::newRow("result id not an integer")
            << QStringLiteral("{\"id\":\"2\",\"type\":\"result\",\"success\":true}") << true;
        // Half past the pending command's id ("{pending}"): that command is not answered by it.
        QTest::newRow("result id a fraction")
            << QStringLiteral("{\"id\":{pending}.5,\"type\":\"result\",\"success\":false,"
                              "\"error\":{\"code\":\"stray\",\"message\":\"Not for you.\"}}")
            << true;
        // -1, 0 and 1e12 are whole numbers that match no pending command, so they are dropped
        // without a log line.
        QTest::newRow("result id negative")
            << QStringLiteral("{\"id\":-1,\"type\":\"result\",\"success\":true}") << false;
        QTest::newRow("result id zero") << QStringLiteral("{\"id\":0,\"type\":\"result\",\"success\":true}") << false;
        QTest::newRow("result id past every command's")
            << QStringLiteral("{\"id\":1e12,\"type\":\"result\",\"success\":true}") << false;
        QTest::newRow("result id not whole")
            << QStringLiteral("{\"id\":1.5,\"type\":\"result\",\"success\":true}") << true;
        // An unknown type is ignored silently; a state_changed event without data is logged.
        QTest::newRow("unknown type") << QStringLiteral("{\"type\":\"mystery\"}") << false;
        QTest::newRow("event without data")
            << QStringLiteral("{\"type\":\"event\",\"event\":{\"event_type\":\"state_changed\"}}") << true;
    }

    void strayFramesChangeNothing()
    {
        QFETCH(QString, frame);
        QFETCH(bool, logged);
        // The answer is held back until the stray frame is on its way before it.
        home->faults().holdResults(QStringLiteral("conversation/process"));
        QVERIFY(connectClient());
        auto pending = startTask(client->processConversation(QStringLiteral("hello")));
        QTRY_COMPARE(home->framesOfType(QStringLiteral("conversation/process")).size(), 1);
        // The pending command's id, put into the rows that contain "{pending}".
        const QJsonValue pendingId = QJsonDocument::fromJson(
            home->framesOfType(QStringLiteral("conversation/process")).constFirst().text.toUtf8())
                                         .object()
                                         .value(QStringLiteral("id"));
        if (logged)
            expectWarning(QStringLiteral("Error handling WebSocket message: "));
        // Sent before the release, so the stray frame reaches the client ahead of the real answer.
        home->sendRawText(QString(frame).replace(QStringLiteral("{pending}"), QString::number(pendingId.toInt())));
        home->releaseHeldResults();
        QTRY_VERIFY(pending->done);
        // The command still succeeds with the real answer; even the failure result under the id
        // "pending.5" did not end it.
        QVERIFY2(pending->succeeded(), qPrintable(pending->errorText()));
        // The error is in the log exactly when the row says so.
        QCOMPARE(log->contains(QStringLiteral("Error handling WebSocket message: ")), logged);
        QVERIFY(client->isConnected());
    }

    // How the channel ends, and the start of the error the pending command fails with.
    void pendingCommandsEndWithTheirChannel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error");
        // Only a prefix for a dropped connection, since the rest comes from the socket error.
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
        // Withheld answers never come, so only the channel's end can finish the command.
        home->faults().withholdResults(QStringLiteral("conversation/process"));
        client = std::make_unique<HomeAssistantService>(); // long time limits: the channel's end must fail it
        QVERIFY(connectClient());
        auto pending = startTask(client->processConversation(QStringLiteral("hello")));
        QTRY_COMPARE(home->framesOfType(QStringLiteral("conversation/process")).size(), 1);
        if (how == QLatin1String("drop")) {
            expectWarning(QStringLiteral("WebSocket error: "));
            home->closeAllClients();
        } else if (how == QLatin1String("disconnect")) {
            client->disconnect();
        } else if (how == QLatin1String("dispose")) {
            client->dispose();
        } else {
            // The server refuses the token from now on; the client is not authenticated
            // when the next connect replaces its channel.
            expectWarning(QStringLiteral("WebSocket authentication failed"));
            // auth_invalid sent unprompted on the authenticated channel.
            home->sendRawText(
                QStringLiteral("{\"type\":\"auth_invalid\",\"message\":\"Invalid access token or password\"}"));
            QTRY_VERIFY(!client->isConnected());
            // This connect replaces the closed channel, and the pending command fails as replaced.
            QVERIFY(runTask(client->connect(configOf(*home))).succeeded());
        }
        QTRY_VERIFY(pending->done);
        QVERIFY2(pending->errorText().startsWith(error), qPrintable(pending->errorText()));
        // A new channel's own subscription may be on its way still: it ends with its answer.
        QTRY_COMPARE(client->pendingRequestCount(), 0);
    }

    void commandWithoutChannelFailsAtOnce()
    {
        // Without any connect, the command fails at once with this text.
        const auto result = runTask(client->processConversation(QStringLiteral("hello")));
        QCOMPARE(result.errorText(), QStringLiteral("Exception: Not connected to Home Assistant WebSocket"));
        QCOMPARE(client->nextId(), 2);
        // The refused command leaves no pending entry behind.
        QCOMPARE(client->pendingRequestCount(), 0);
    }

    // The command that is held, the raw result sent to it, and the error expected, empty when it
    // succeeds.
    void wrongKindCommandResults_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QString>("error"); // empty: succeeds
        const QString notifications = QStringLiteral("persistent_notification/get");
        const QString conversation = QStringLiteral("conversation/process");
        const QString notAList = QStringLiteral("Exception: The notifications result is not a list");
        const QString notAnObject = QStringLiteral("Exception: The conversation result is not an object");
        QTest::newRow("notifications: a map") << notifications << QByteArray("{\"a\":1}") << notAList;
        QTest::newRow("notifications: a text") << notifications << QByteArray("\"x\"") << notAList;
        QTest::newRow("notifications: a number") << notifications << QByteArray("5") << notAList;
        QTest::newRow("notifications: null") << notifications << QByteArray("null") << notAList;
        // A list of mixed elements: everything but the one object is skipped, so one notification
        // is kept.
        QTest::newRow("notifications: other elements skipped")
            << notifications << QByteArray("[1,{\"notification_id\":\"n\"},\"x\",null]") << QString();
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
        // Only one of the two is set, depending on the row; the conditionals below pick whichever
        // it is.
        std::shared_ptr<Outcome<QList<QJsonObject>>> listed;
        std::shared_ptr<Outcome<QJsonObject>> answered;
        if (command == QLatin1String("persistent_notification/get"))
            listed = startTask(client->getPersistentNotifications());
        else
            answered = startTask(client->processConversation(QStringLiteral("hello")));
        // Answers the held command with the row's raw JSON as its result.
        answerHeld(command, result);
        QTRY_VERIFY(listed ? listed->done : answered->done);
        const QString seen = listed ? (listed->failed() ? listed->errorText() : QString())
                                    : (answered->failed() ? answered->errorText() : QString());
        QCOMPARE(seen, error);
        if (listed && error.isEmpty())
            QCOMPARE(listed->value->size(), 1);
        QVERIFY(client->isConnected()); // a wrong answer ends only its own command
    }

    void disconnectEmitsFalseNowAndAtTheEnd()
    {
        QVERIFY(connectClient());
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        // isConnected turns false at once, and a false status is sent right away and again when
        // the channel ends.
        client->disconnect();
        QVERIFY(!client->isConnected());
        // Up to 30 s for the close to finish.
        QTRY_COMPARE_WITH_TIMEOUT(statusValues(status), (QList<bool> { false, false }), 30000);
        QVERIFY(log->containsLine(QStringLiteral("WebSocket connection closed")));
    }

    void oldChannelEndingLeavesNewOneConnected()
    {
        QVERIFY(connectClient());
        // A new connect right after the disconnect, so the old channel finishes closing while the
        // new one is live.
        client->disconnect();
        QVERIFY(connectClient());
        // Made after the new connect, so it records only what comes after.
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        // The old channel finishes closing; what it announces is already queued then.
        QTRY_VERIFY(log->containsLine(QStringLiteral("WebSocket connection closed")));
        // Delivers what the old channel announced and queued before the checks.
        QCoreApplication::sendPostedEvents();
        QVERIFY(client->isConnected());
        QVERIFY2(!statusValues(status).contains(false), "the old channel's end reported the live one as closed");
        // The home counts one authenticated client: the old channel is gone.
        QCOMPARE(home->authenticatedClients(), 1);
    }

    // A bare server that sends auth_required only after 300 ms, so the client's first channel is
    // still waiting for it when the next connect replaces it.
    void replacedChannelNeverSendsTheNewToken()
    {
        // A server that is slow to ask for the token.
        QWebSocketServer slow(QStringLiteral("slow"), QWebSocketServer::NonSecureMode);
        QVERIFY(slow.listen(QHostAddress::LocalHost));
        QStringList slowReceived;
        QList<QWebSocket *> slowSockets;
        // Records every text message the slow server gets on any socket.
        QObject::connect(&slow, &QWebSocketServer::newConnection, this, [&]() {
            QWebSocket *socket = slow.nextPendingConnection();
            slowSockets << socket;
            QObject::connect(
                socket, &QWebSocket::textMessageReceived, this, [&](const QString &m) { slowReceived << m; });
            // The timer belongs to the socket, so it does not fire for a socket that has been
            // deleted.
            QTimer::singleShot(300, socket, [socket]() {
                socket->sendTextMessage(QStringLiteral("{\"type\":\"auth_required\",\"ha_version\":\"2024.5.0\"}"));
            });
        });
        const QString slowUrl = QStringLiteral("http://127.0.0.1:%1").arg(slow.serverPort());
        QVERIFY(runTask(client->connect(HomeAssistantConfig { slowUrl, QStringLiteral("token-of-the-slow-server") }))
                    .succeeded());
        // Waits until the slow server has accepted the socket before the channel is replaced.
        QTRY_COMPARE(slowSockets.size(), 1);
        QVERIFY(connectClient());
        // The replaced channel is closed: the slow server can get nothing more.
        QTRY_VERIFY(slowSockets[0]->state() == QAbstractSocket::UnconnectedState);
        // No frame at all reached the slow server, not even an auth frame.
        QVERIFY(slowReceived.isEmpty());
        const auto auth = home->framesOfType(QStringLiteral("auth"));
        QCOMPARE(auth.size(), 1);
        // The home's one auth frame does not carry the slow server's token.
        QVERIFY(!auth[0].text.contains(QStringLiteral("slow-server")));
        QVERIFY(client->isConnected());
        qDeleteAll(slowSockets);
    }

    void disposeClosesTheStreams()
    {
        QVERIFY(connectClient());
        // streamsClosed is expected exactly once after dispose.
        QSignalSpy closed(client.get(), &HomeAssistantService::streamsClosed);
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        QSignalSpy updates(client.get(), &HomeAssistantService::stateUpdates);
        client->dispose();
        QTRY_COMPARE(closed.size(), 1);
        // dispose sends one false status at once.
        QCOMPARE(statusValues(status), QList<bool> { false });
        // The channel's end, which announces nothing now, and then a change the
        // home sends to every client still connected (a witness sees it).
        QTRY_VERIFY(log->containsLine(QStringLiteral("WebSocket connection closed")));
        // The channel's later end adds no status.
        QCOMPARE(status.size(), 1);
        HomeAssistantService witness(shortLimits());
        QVERIFY(connectToHome(witness, *home));
        QSignalSpy witnessed(&witness, &HomeAssistantService::stateUpdates);
        // The witness shows that this change was sent; the disposed client records no update from
        // it.
        home->setState(QStringLiteral("sensor.after"), QStringLiteral("1"), {});
        QVERIFY(witnessed.wait(10000));
        QCOMPARE(updates.size(), 0);
        QCOMPARE(status.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHomeAssistantConnection)
#include "test_home_assistant_connection.moc"
