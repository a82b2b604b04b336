// The simulated home's WebSocket API: authentication, commands, results,
// errors and state_changed events.
#include "simhome_clients.h"

#include "simhome/simhome.h"
#include "support/warnings.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using simhome_test::WsClient;

// Tests the simulated home's WebSocket endpoint through a test client. The tests cover the
// handshake order, token checks, result and error frames, id rules, event delivery to subscribers
// and the list commands. HomeFixture starts and stops a home around each test function and exposes
// it as home. WsClient opens connections, sends frames and waits for replies. Many checks rely on
// the client numbering its first command 1, and on a ping round trip to be sure all pushed frames
// have arrived. The home also records frames received from clients, which some tests read back.
class TestSimhomeWebSocket : public QObject, protected simhome_test::HomeFixture {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings();
        // If the home fails to start, the test function aborts here instead of failing later on a
        // dead URL.
        QVERIFY(start());
    }
    void cleanup() { stop(); }

    void authRequiredComesFirst()
    {
        WsClient client;
        QVERIFY(client.open(home->webSocketUrl()));
        const auto first = client.waitForType(u"auth_required"_s);
        QVERIFY(first);
        // The server speaks first, and with exactly one frame, before the client has sent
        // anything.
        QCOMPARE(client.frames.size(), 1);
        QCOMPARE(*first, (QJsonObject { { u"type"_s, u"auth_required"_s }, { u"ha_version"_s, u"2024.5.0"_s } }));
    }

    void rightTokenIsAccepted()
    {
        // The spy is created before the connection opens, so the clientAuthenticated signal from
        // this handshake is counted.
        QSignalSpy authenticated(home.get(), &simhome::SimHome::clientAuthenticated);
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        QCOMPARE(
            client.frames.last(), (QJsonObject { { u"type"_s, u"auth_ok"_s }, { u"ha_version"_s, u"2024.5.0"_s } }));
        QCOMPARE(home->authenticatedClients(), 1);
        QCOMPARE(authenticated.size(), 1);
        // The auth frame is recorded as sent, with the connection's number.
        const auto auth = home->framesOfType(u"auth"_s);
        QCOMPARE(auth.size(), 1);
        // This is the first connection made to this home, so its number is 1.
        QCOMPARE(auth[0].connection, 1);
        QCOMPARE(auth[0].json.toObject().value(u"access_token"_s).toString(), home->token());
    }

    void wrongTokenIsRefusedAndClosed()
    {
        WsClient client;
        QVERIFY(client.open(home->webSocketUrl()));
        QVERIFY(client.waitForType(u"auth_required"_s));
        client.sendJson({ { u"type"_s, u"auth"_s }, { u"access_token"_s, u"not-the-token"_s } });
        const auto refused = client.waitForType(u"auth_invalid"_s);
        QVERIFY(refused);
        QCOMPARE(refused->value(u"message"_s).toString(), u"Invalid access token or password"_s);
        QVERIFY(client.waitClosed());
        QCOMPARE(home->authenticatedClients(), 0);
    }

    void setTokenChangesWhatIsAccepted()
    {
        home->setToken(u"another-token"_s);
        WsClient refused;
        // After setToken, the token this test expects to be the previous default is refused.
        QVERIFY(!refused.authenticate(home->webSocketUrl(), u"simhome-token"_s));
        WsClient accepted;
        QVERIFY(accepted.authenticate(home->webSocketUrl(), u"another-token"_s));
    }

    void commandsBeforeAuthAreRefused()
    {
        WsClient client;
        QVERIFY(client.open(home->webSocketUrl()));
        QVERIFY(client.waitForType(u"auth_required"_s));
        // A command sent in place of the auth message is answered with auth_invalid, and the
        // connection is closed.
        client.sendJson({ { u"id"_s, 1 }, { u"type"_s, u"get_states"_s } });
        const auto refused = client.waitForType(u"auth_invalid"_s);
        QVERIFY(refused);
        QVERIFY(refused->value(u"message"_s).toString().startsWith(u"Auth message incorrectly formatted"_s));
        QVERIFY(client.waitClosed());
    }

    void pingIsAnsweredWithPong()
    {
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        const QJsonObject pong = client.call({ { u"type"_s, u"ping"_s } });
        // The pong echoes the command's id, and the client gave its first command id 1.
        QCOMPARE(pong, (QJsonObject { { u"id"_s, 1 }, { u"type"_s, u"pong"_s } }));
    }

    void resultsAndErrors_data()
    {
        QTest::addColumn<QJsonObject>("command");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("errorMessage");
        QTest::newRow("subscribe") << QJsonObject { { u"type"_s, u"subscribe_events"_s },
            { u"event_type"_s, u"state_changed"_s } }
                                   << true << QString() << QString();
        QTest::newRow("unknown command") << QJsonObject { { u"type"_s, u"no_such/command"_s } } << false
                                         << u"unknown_command"_s << u"Unknown command."_s;
        QTest::newRow("unknown service") << QJsonObject { { u"type"_s, u"call_service"_s }, { u"domain"_s, u"light"_s },
            { u"service"_s, u"explode"_s } }
                                         << false << u"not_found"_s << u"Service not found."_s;
        QTest::newRow("unknown domain") << QJsonObject { { u"type"_s, u"call_service"_s },
            { u"domain"_s, u"nothing"_s }, { u"service"_s, u"turn_on"_s } }
                                        << false << u"not_found"_s << u"Service not found."_s;
        // A missing domain is a format error. An unknown domain or service, by contrast, is
        // not_found.
        QTest::newRow("service without domain")
            << QJsonObject { { u"type"_s, u"call_service"_s }, { u"service"_s, u"turn_on"_s } } << false
            << u"invalid_format"_s << u"required key not provided @ data['domain']"_s;
        // brightness must be an int, so a string is refused before any entity is touched.
        QTest::newRow("bad brightness") << QJsonObject { { u"type"_s, u"call_service"_s }, { u"domain"_s, u"light"_s },
            { u"service"_s, u"turn_on"_s },
            { u"service_data"_s,
                QJsonObject { { u"entity_id"_s, u"light.hallway"_s }, { u"brightness"_s, u"bright"_s } } } }
                                        << false << u"invalid_format"_s
                                        << u"expected int for dictionary value @ data['brightness']"_s;
        QTest::newRow("extra key") << QJsonObject { { u"type"_s, u"call_service"_s }, { u"domain"_s, u"switch"_s },
            { u"service"_s, u"turn_on"_s },
            { u"service_data"_s, QJsonObject { { u"entity_id"_s, u"switch.coffee_maker"_s }, { u"speed"_s, 3 } } } }
                                   << false << u"invalid_format"_s << u"extra keys not allowed @ data['speed']"_s;
        // Out-of-range values are a service_validation_error. The message shows the temperature as
        // 40.0 and the entity's accepted range.
        QTest::newRow("temperature out of range")
            << QJsonObject { { u"type"_s, u"call_service"_s }, { u"domain"_s, u"climate"_s },
                   { u"service"_s, u"set_temperature"_s },
                   { u"service_data"_s,
                       QJsonObject {
                           { u"entity_id"_s, u"climate.living_room_thermostat"_s }, { u"temperature"_s, 40 } } } }
            << false << u"service_validation_error"_s
            << u"Provided temperature 40.0 is not valid. Accepted range is 7 to 35."_s;
    }

    void resultsAndErrors()
    {
        QFETCH(QJsonObject, command);
        QFETCH(bool, success);
        QFETCH(QString, errorCode);
        QFETCH(QString, errorMessage);
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        const QJsonObject reply = client.call(command);
        // Every row is the first command on a new connection, so the reply id is always 1.
        QCOMPARE(reply.value(u"id"_s).toInt(), 1);
        QCOMPARE(reply.value(u"type"_s).toString(), u"result"_s);
        QCOMPARE(reply.value(u"success"_s).toBool(), success);
        // A success carries result and no error. A failure carries exactly the code and message,
        // compared as a whole object.
        if (success) {
            QVERIFY(reply.contains(u"result"_s));
            QVERIFY(!reply.contains(u"error"_s));
        } else {
            QCOMPARE(reply.value(u"error"_s).toObject(),
                (QJsonObject { { u"code"_s, errorCode }, { u"message"_s, errorMessage } }));
        }
    }

    // Command ids must increase on a connection. Reusing id 5 is refused with id_reuse, and a
    // command with no id is refused as invalid_format.
    void idsMustIncrease()
    {
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        client.sendJson({ { u"id"_s, 5 }, { u"type"_s, u"ping"_s } });
        QVERIFY(client.reply(5));
        client.sendJson({ { u"id"_s, 5 }, { u"type"_s, u"ping"_s } });
        // The first ping with id 5 was answered with a pong, so only the refusal of the reused id
        // arrives as a result frame.
        const auto again = client.waitFor([](const QJsonObject &f) { return f.value(u"type"_s) == u"result"_s; });
        QVERIFY(again);
        QCOMPARE(again->value(u"error"_s).toObject().value(u"code"_s).toString(), u"id_reuse"_s);
        client.sendJson({ { u"type"_s, u"ping"_s } }); // no id at all
        const auto noId = client.waitFor([](const QJsonObject &f) {
            return f.value(u"error"_s).toObject().value(u"code"_s) == u"invalid_format"_s;
        });
        QVERIFY(noId);
        QCOMPARE(
            noId->value(u"error"_s).toObject().value(u"message"_s).toString(), u"Message incorrectly formatted."_s);
    }

    // One call_service shares one context between its result, the state_changed event and the
    // entity's new state.
    void callServiceResultAndEventShareTheContext()
    {
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(client.subscribe());
        // The old last_changed is kept so the test can show that the event's new state moved it
        // forward.
        const QString before = home->state(u"light.hallway"_s).value(u"last_changed"_s).toString();
        // Brightness comes from service_data and the entity from target. The two parts are
        // combined into one call on the hallway light.
        const QJsonObject reply = client.call({ { u"type"_s, u"call_service"_s }, { u"domain"_s, u"light"_s },
            { u"service"_s, u"turn_on"_s }, { u"service_data"_s, QJsonObject { { u"brightness"_s, 77 } } },
            { u"target"_s, QJsonObject { { u"entity_id"_s, u"light.hallway"_s } } } });
        QVERIFY(reply.value(u"success"_s).toBool());
        const QJsonObject context = reply.value(u"result"_s).toObject().value(u"context"_s).toObject();
        QCOMPARE(context.value(u"id"_s).toString().size(), 26); // a ULID
        // A direct call has no parent context, and its user_id is the home's own user.
        QVERIFY(context.value(u"parent_id"_s).isNull());
        QCOMPARE(context.value(u"user_id"_s).toString(), home->userId());

        const auto event = client.waitFor([](const QJsonObject &f) {
            return f.value(u"type"_s) == u"event"_s
                && f.value(u"event"_s).toObject().value(u"data"_s).toObject().value(u"entity_id"_s)
                == u"light.hallway"_s;
        });
        QVERIFY(event);
        // The subscription was this connection's first command, so events carry its id, 1.
        QCOMPARE(event->value(u"id"_s).toInt(), 1); // the subscription's id
        const QJsonObject body = event->value(u"event"_s).toObject();
        QCOMPARE(body.value(u"event_type"_s).toString(), u"state_changed"_s);
        QCOMPARE(body.value(u"origin"_s).toString(), u"LOCAL"_s);
        QCOMPARE(body.value(u"context"_s).toObject().value(u"id"_s), context.value(u"id"_s));
        const QJsonObject data = body.value(u"data"_s).toObject();
        // The hallway light starts off, so the event records the change from off to on.
        QCOMPARE(data.value(u"old_state"_s).toObject().value(u"state"_s).toString(), u"off"_s);
        const QJsonObject newState = data.value(u"new_state"_s).toObject();
        QCOMPARE(newState.value(u"state"_s).toString(), u"on"_s);
        QCOMPARE(newState.value(u"attributes"_s).toObject().value(u"brightness"_s).toInt(), 77);
        QCOMPARE(newState.value(u"context"_s).toObject().value(u"id"_s), context.value(u"id"_s));
        QVERIFY(newState.value(u"last_changed"_s).toString() > before);
        QCOMPARE(home->state(u"light.hallway"_s).value(u"state"_s).toString(), u"on"_s);
    }

    void entityIdsMayBeAList()
    {
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        // A list in entity_id toggles each entity. The coffee maker starts off and the heater on,
        // so the two move in opposite directions.
        const QJsonObject reply = client.call(
            { { u"type"_s, u"call_service"_s }, { u"domain"_s, u"switch"_s }, { u"service"_s, u"toggle"_s },
                { u"service_data"_s,
                    QJsonObject {
                        { u"entity_id"_s, QJsonArray { u"switch.coffee_maker"_s, u"switch.office_heater"_s } } } } });
        QVERIFY(reply.value(u"success"_s).toBool());
        QCOMPARE(home->state(u"switch.coffee_maker"_s).value(u"state"_s).toString(), u"on"_s);
        QCOMPARE(home->state(u"switch.office_heater"_s).value(u"state"_s).toString(), u"off"_s);
    }

    void eventsReachEverySubscribedClientOnly()
    {
        WsClient subscribed, other, unauthenticated;
        QVERIFY(subscribed.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(subscribed.subscribe());
        QVERIFY(other.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(unauthenticated.open(home->webSocketUrl()));
        QVERIFY(unauthenticated.waitForType(u"auth_required"_s));
        // The change is made directly on the home. Only the subscribed client should get events
        // for it.
        home->setState(u"sensor.outdoor_temperature"_s, u"13.1"_s, { { u"unit_of_measurement"_s, u"\u00b0C"_s } });
        QTRY_COMPARE(subscribed.events().size(), 1);
        // Removing an entity sends a state_changed event whose new_state is null and whose
        // old_state holds the last value.
        home->removeEntity(u"sensor.outdoor_temperature"_s);
        QTRY_COMPARE(subscribed.events().size(), 2);
        const QJsonObject removed = subscribed.events().last().value(u"event"_s).toObject().value(u"data"_s).toObject();
        QVERIFY(removed.value(u"new_state"_s).isNull());
        QCOMPARE(removed.value(u"old_state"_s).toObject().value(u"state"_s).toString(), u"13.1"_s);
        QVERIFY(!home->hasEntity(u"sensor.outdoor_temperature"_s));
        // The pong returns after any frame pushed earlier, so an empty event list here means none
        // was sent.
        other.call({ { u"type"_s, u"ping"_s } }); // a round trip: anything pushed has arrived
        QVERIFY(other.events().isEmpty());
        // A client that never authenticated has still received only the auth_required frame.
        QCOMPARE(unauthenticated.frames.size(), 1);
    }

    void listsAnswerWithHomeAssistantShapes()
    {
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        const QJsonArray areas
            = client.call({ { u"type"_s, u"config/area_registry/list"_s } }).value(u"result"_s).toArray();
        const QJsonArray devices
            = client.call({ { u"type"_s, u"config/device_registry/list"_s } }).value(u"result"_s).toArray();
        const QJsonArray entities
            = client.call({ { u"type"_s, u"config/entity_registry/list"_s } }).value(u"result"_s).toArray();
        QVERIFY(areas.size() >= 5);
        QVERIFY(!devices.isEmpty());
        QVERIFY(!entities.isEmpty());
        for (const QJsonValue &area : areas) {
            QVERIFY(area.toObject().value(u"area_id"_s).isString());
            QVERIFY(!area.toObject().value(u"name"_s).toString().isEmpty());
        }
        QHash<QString, QString> deviceArea;
        for (const QJsonValue &device : devices) {
            // Every device id is checked to be 32 characters long. Devices are then mapped to
            // their area for the entity check below.
            QCOMPARE(device.toObject().value(u"id"_s).toString().size(), 32);
            deviceArea.insert(
                device.toObject().value(u"id"_s).toString(), device.toObject().value(u"area_id"_s).toString());
        }
        // Some entities lie in an area other than their device's, and many
        // entities have no registry entry at all.
        bool ownArea = false;
        for (const QJsonValue &value : entities) {
            const QJsonObject entry = value.toObject();
            const QString area = entry.value(u"area_id"_s).toString();
            const QString device = entry.value(u"device_id"_s).toString();
            // This is true once an entity has both an area and a device, and the entity's area
            // differs from its device's area.
            ownArea |= !area.isEmpty() && !device.isEmpty() && deviceArea.value(device) != area;
        }
        QVERIFY(ownArea);
        // Integer halves and quarters are summed. With 100 entities that is 50 + 25 = 75, so the
        // registry must hold fewer entries than that.
        QVERIFY(entities.size() < home->entityCount() / 2 + home->entityCount() / 4);

        const QJsonArray notifications
            = client.call({ { u"type"_s, u"persistent_notification/get"_s } }).value(u"result"_s).toArray();
        // The home starts with at least three notifications, each carrying an id, title, message
        // and creation time.
        QVERIFY(notifications.size() >= 3);
        for (const QJsonValue &value : notifications)
            for (const QString &key : { u"notification_id"_s, u"title"_s, u"message"_s, u"created_at"_s })
                QVERIFY2(value.toObject().contains(key), qPrintable(key));
    }

    void conversationAnswersAndActs()
    {
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        const QJsonObject done
            = client.call({ { u"type"_s, u"conversation/process"_s }, { u"text"_s, u"Turn on the coffee maker"_s } })
                  .value(u"result"_s)
                  .toObject();
        const QJsonObject response = done.value(u"response"_s).toObject();
        // A recognised sentence both answers and acts: the reply says what was done, and the
        // switch really turns on.
        QCOMPARE(response.value(u"response_type"_s).toString(), u"action_done"_s);
        QCOMPARE(response[u"speech"_s][u"plain"_s][u"speech"_s].toString(), u"Turned on Coffee Maker"_s);
        QCOMPARE(home->state(u"switch.coffee_maker"_s).value(u"state"_s).toString(), u"on"_s);

        const QJsonObject unknown
            = client.call({ { u"type"_s, u"conversation/process"_s }, { u"text"_s, u"Sing me a song"_s } })
                  .value(u"result"_s)
                  .toObject();
        // Text that is not understood still returns a result, with the error response type inside
        // it rather than a failed command.
        QCOMPARE(unknown[u"response"_s][u"response_type"_s].toString(), u"error"_s);
        QCOMPARE(unknown[u"response"_s][u"speech"_s][u"plain"_s][u"speech"_s].toString(),
            u"Sorry, I couldn't understand that"_s);

        // A conversation/process command without text fails as a command with invalid_format.
        const QJsonObject missing = client.call({ { u"type"_s, u"conversation/process"_s } });
        QCOMPARE(missing[u"error"_s][u"code"_s].toString(), u"invalid_format"_s);
    }

    void nonJsonFromTheClientClosesTheConnection()
    {
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        // The raw text bypasses the client's JSON sending, so the server receives unparseable
        // input.
        client.socket.sendTextMessage(u"{not json"_s);
        QVERIFY(client.waitClosed());
        // The count of two expects only the auth frame and this bad text, so the home's replies
        // are not among these frames. The bad text is stored as text, with no JSON value.
        QTRY_COMPARE(home->frames().size(), 2);
        QCOMPARE(home->frames().last().text, u"{not json"_s);
        QVERIFY(home->frames().last().json.isUndefined());
    }
};

QTEST_MAIN(TestSimhomeWebSocket)
#include "test_simhome_websocket.moc"
