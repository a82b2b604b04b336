// The simulated home's REST API: status codes and bodies, service calls,
// webhooks, camera pictures and MJPEG streams, entity pictures, and
// device_tracker.see's schema over both APIs.
#include "simhome_clients.h"

#include "simhome/simhome.h"
#include "support/warnings.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using simhome_test::http;
using simhome_test::WsClient;

namespace {

// Splits an MJPEG body into its parts' JPEG bytes; checks each part's framing.
QList<QByteArray> mjpegParts(const QByteArray &stream, bool *wellFormed)
{
    // Only complete parts are returned; a part still arriving is left out, and wellFormed reports
    // bad framing.
    QList<QByteArray> parts;
    *wellFormed = true;
    qsizetype at = 0;
    // Every part must begin with exactly this header, up to the length digits.
    const QByteArray start = "--frameboundary\r\nContent-Type: image/jpg\r\nContent-Length: ";
    while (at < stream.size()) {
        if (stream.mid(at, start.size()) != start) {
            *wellFormed = stream.size() - at < start.size() && start.startsWith(stream.mid(at));
            break;
        }
        const qsizetype lengthEnd = stream.indexOf("\r\n\r\n", at);
        // No blank line yet means the part header itself is still arriving.
        if (lengthEnd < 0)
            break;
        // The length is the digits between the header prefix and the blank line.
        const qsizetype length = stream.mid(at + start.size(), lengthEnd - at - start.size()).toLongLong();
        const qsizetype body = lengthEnd + 4;
        // A part needs its JPEG bytes plus the trailing CRLF; for example a body at 100 with
        // length 2000 needs at least 2102 bytes.
        if (stream.size() < body + length + 2)
            break; // the last part is still arriving
        parts << stream.mid(body, length);
        // Each JPEG must be followed by CRLF before the next boundary.
        if (stream.mid(body + length, 2) != "\r\n") {
            *wellFormed = false;
            break;
        }
        // The next part starts right after that CRLF.
        at = body + length + 2;
    }
    return parts;
}

} // namespace

class TestSimhomeRest : public QObject, protected simhome_test::HomeFixture {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Any warning not expected by the test fails it.
        failOnUnexpectedWarnings();
        QVERIFY(start());
    }
    void cleanup() { stop(); }

    void unauthorizedIsPlainText_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("token");
        QTest::newRow("states, no token") << QByteArray("GET") << u"/api/states"_s << QString();
        QTest::newRow("states, wrong token") << QByteArray("GET") << u"/api/states"_s << u"wrong"_s;
        QTest::newRow("service, no token") << QByteArray("POST") << u"/api/services/light/turn_on"_s << QString();
        QTest::newRow("picture, wrong token") << QByteArray("GET") << u"/api/image/serve/abc/512x512"_s << u"wrong"_s;
    }

    void unauthorizedIsPlainText()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, token);
        // The body "{}" is sent for GET rows too; the token check comes first either way.
        const auto result = http(*manager, method, url(path), token, "{}");
        QCOMPARE(result.status, 401);
        QCOMPARE(result.body, QByteArray("401: Unauthorized"));
        QVERIFY(result.header("Content-Type").startsWith("text/plain"));
        // light.hallway stays off, so a refused service call never ran.
        QCOMPARE(home->state(u"light.hallway"_s).value(u"state"_s).toString(), u"off"_s);
    }

    void statesAreAnArrayOfStateObjects()
    {
        const auto result = http(*manager, "GET", url(u"/api/states"_s), home->token());
        QCOMPARE(result.status, 200);
        // The home answers deflated; Qt's client decodes it, so json() below sees plain JSON.
        QCOMPARE(result.header("Content-Encoding"), QByteArray("deflate")); // decoded by the client
        const QJsonArray states = result.json().array();
        QCOMPARE(states.size(), home->entityCount());
        QCOMPARE(states, home->states());
        // Timestamps have six fraction digits and a +00:00 offset, for example
        // 2024-01-01T00:00:00.000000+00:00.
        static const QRegularExpression timestamp(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}\\+00:00$"_s);
        QStringList domains;
        for (const QJsonValue &value : states) {
            const QJsonObject state = value.toObject();
            // QJsonObject keys come back sorted, so this compares the exact set of top-level keys.
            QCOMPARE(state.keys(),
                (QStringList {
                    u"attributes"_s, u"context"_s, u"entity_id"_s, u"last_changed"_s, u"last_updated"_s, u"state"_s }));
            QVERIFY(timestamp.match(state.value(u"last_changed"_s).toString()).hasMatch());
            QVERIFY(timestamp.match(state.value(u"last_updated"_s).toString()).hasMatch());
            QCOMPARE(
                state.value(u"context"_s).toObject().keys(), (QStringList { u"id"_s, u"parent_id"_s, u"user_id"_s }));
            const QString id = state.value(u"entity_id"_s).toString();
            domains << id.section(u'.', 0, 0);
            // Lights that are off carry no brightness or colour attributes at all.
            if (id.startsWith(u"light."_s) && state.value(u"state"_s) == u"off"_s) {
                const QJsonObject attributes = state.value(u"attributes"_s).toObject();
                for (const QString &key :
                    { u"brightness"_s, u"color_mode"_s, u"hs_color"_s, u"color_temp"_s, u"rgb_color"_s })
                    QVERIFY2(!attributes.contains(key), qPrintable(id + u' ' + key));
            }
        }
        for (const QString &domain : { u"light"_s, u"switch"_s, u"fan"_s, u"climate"_s, u"cover"_s, u"lock"_s,
                 u"alarm_control_panel"_s, u"media_player"_s, u"vacuum"_s, u"camera"_s, u"sensor"_s, u"binary_sensor"_s,
                 u"weather"_s, u"script"_s, u"automation"_s, u"button"_s, u"scene"_s, u"device_tracker"_s, u"person"_s,
                 u"sun"_s, u"input_boolean"_s })
            QVERIFY2(domains.contains(domain), qPrintable(domain));
        // The forecast comes from weather.get_forecasts, never as an attribute.
        QVERIFY(home->hasEntity(u"weather.forecast_home"_s));
        QVERIFY(!home->state(u"weather.forecast_home"_s)[u"attributes"_s].toObject().contains(u"forecast"_s));
    }

    void plainStatesWithoutCompression()
    {
        // The request has no Accept-Encoding and asks for Connection: close, so the body comes
        // plain and the server closes after answering.
        const auto exchange = simhome_test::rawExchange(home->port(),
            "GET /api/states HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer simhome-token\r\nConnection: close\r\n\r\n");
        QVERIFY(exchange.peerClosed);
        const qsizetype end = exchange.received.indexOf("\r\n\r\n");
        QVERIFY(exchange.received.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(!exchange.received.left(end).contains("Content-Encoding"));
        QCOMPARE(QJsonDocument::fromJson(exchange.received.mid(end + 4)).array().size(), home->entityCount());
    }

    void serviceCallAnswersTheChangedStates()
    {
        const auto result = http(*manager, "POST", url(u"/api/services/light/turn_on"_s), home->token(),
            "{\"entity_id\": \"light.hallway\", \"brightness_pct\": 50}");
        QCOMPARE(result.status, 200);
        const QJsonArray changed = result.json().array();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][u"entity_id"_s].toString(), u"light.hallway"_s);
        // brightness_pct 50 becomes brightness 128: half of 255 is 127.5, rounded up.
        QCOMPARE(changed[0][u"attributes"_s][u"brightness"_s].toInt(), 128);
        // The changed state's context carries the home's user id.
        QCOMPARE(changed[0][u"context"_s][u"user_id"_s].toString(), home->userId());
        QCOMPARE(home->state(u"light.hallway"_s)[u"state"_s].toString(), u"on"_s);

        // Nothing changes: an empty array, as Home Assistant answers.
        const auto again = http(*manager, "POST", url(u"/api/services/light/turn_on"_s), home->token(),
            "{\"entity_id\": \"light.hallway\", \"brightness_pct\": 50}");
        QCOMPARE(again.status, 200);
        // A second identical call changes nothing and so answers an empty array, still with status
        // 200.
        QCOMPARE(again.json().array(), QJsonArray());
        // The request was recorded as sent.
        const auto recorded = home->requestsTo(u"/api/services/light/turn_on"_s);
        QCOMPARE(recorded.size(), 2);
        QCOMPARE(recorded[0].method, QByteArray("POST"));
        QCOMPARE(recorded[0].header("Authorization"), QByteArray("Bearer simhome-token"));
        QCOMPARE(recorded[0].header("content-type"), QByteArray("application/json"));
        QCOMPARE(recorded[0].json()[u"brightness_pct"_s].toInt(), 50);
    }

    void serviceErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("unknown service") << u"/api/services/light/explode"_s << QByteArray("{}") << 400
                                         << QByteArray("400: Bad Request");
        QTest::newRow("bad data") << u"/api/services/light/turn_on"_s
                                  << QByteArray("{\"entity_id\": \"light.hallway\", \"brightness\": \"x\"}") << 400
                                  << QByteArray("400: Bad Request");
        // Unparseable JSON gets a JSON message body instead of the plain "400: Bad Request" text.
        QTest::newRow("not json") << u"/api/services/light/turn_on"_s << QByteArray("{oops") << 400
                                  << QByteArray("{\"message\":\"Data should be valid JSON.\"}");
        // A temperature of 99 passes the schema but the entity refuses it, giving a 500 with its
        // own text.
        QTest::newRow("refused by the entity")
            << u"/api/services/climate/set_temperature"_s
            << QByteArray("{\"entity_id\": \"climate.bedroom_ac\", \"temperature\": 99}") << 500
            << QByteArray("500 Internal Server Error\n\nServer got itself in trouble");
        QTest::newRow("unknown path") << u"/api/nothing"_s << QByteArray() << 404 << QByteArray("404: Not Found");
        // /api/states exists but takes GET only, so a POST answers 405.
        QTest::newRow("wrong method") << u"/api/states"_s << QByteArray("{}") << 405
                                      << QByteArray("405: Method Not Allowed");
    }

    void serviceErrors()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        const auto result = http(*manager, "POST", url(path), home->token(), body);
        QCOMPARE(result.status, status);
        QCOMPARE(result.body, answer);
    }

    void webhookAnswersEmptyWithoutToken_data()
    {
        QTest::addColumn<QString>("webhookId");
        QTest::newRow("location webhook") << u"quillane_location_update"_s;
        QTest::newRow("unregistered") << u"nobody_listens_here"_s;
    }

    void webhookAnswersEmptyWithoutToken()
    {
        QFETCH(QString, webhookId);
        const QByteArray body = "{\"latitude\": 52.37, \"longitude\": 4.89, \"accuracy\": 12}";
        // Webhooks are called with no token at all and still answer 200.
        const auto result = http(*manager, "POST", url(u"/api/webhook/"_s + webhookId), QString(), body);
        QCOMPARE(result.status, 200);
        QVERIFY(result.body.isEmpty());
        // Registered and unregistered webhook ids alike are recorded with their raw body.
        QCOMPARE(home->webhookCalls().size(), 1);
        QCOMPARE(home->webhookCalls()[0].webhookId, webhookId);
        QCOMPARE(home->webhookCalls()[0].body, body);
        QCOMPARE(home->webhookCalls()[0].json()[u"accuracy"_s].toInt(), 12);
    }

    void keepAliveServesSeveralRequestsOnOneConnection()
    {
        const QByteArray request = "GET /api/ HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer simhome-token\r\n\r\n";
        // All three requests go out in one write; the predicate ends the exchange once three "API
        // running." bodies have come back.
        const auto exchange = simhome_test::rawExchange(home->port(), request + request + request,
            [](const QByteArray &r) { return r.count("API running.") == 3; });
        QCOMPARE(exchange.received.count("HTTP/1.1 200 OK"), 3);
        // The connection stays open after three answers, since no request asked to close it.
        QVERIFY(!exchange.peerClosed);
        QCOMPARE(home->requests().size(), 3);
        // The third request is recorded on the same connection as the first.
        QCOMPARE(home->requests()[2].connection, home->requests()[0].connection);
    }

    void cameraPictures()
    {
        const QJsonObject camera = home->state(u"camera.front_door"_s);
        const QString picture = camera[u"attributes"_s][u"entity_picture"_s].toString();
        // The picture URL carries its own token in the query string.
        QVERIFY(picture.startsWith(u"/api/camera_proxy/camera.front_door?token="_s));
        // The picture's own token is enough...
        const auto byToken = http(*manager, "GET", url(picture));
        QCOMPARE(byToken.status, 200);
        QCOMPARE(byToken.header("Content-Type"), QByteArray("image/jpeg"));
        // JPEG data starts with FF D8 and ends with FF D9.
        QVERIFY(byToken.body.startsWith("\xFF\xD8") && byToken.body.endsWith("\xFF\xD9"));
        // ...so is the bearer token; a wrong bearer is refused, none is forbidden.
        QCOMPARE(http(*manager, "GET", url(u"/api/camera_proxy/camera.front_door"_s), home->token()).status, 200);
        QCOMPARE(http(*manager, "GET", url(u"/api/camera_proxy/camera.front_door"_s), u"wrong"_s).status, 401);
        // No credentials give 403, while a wrong bearer gives 401 above.
        QCOMPARE(http(*manager, "GET", url(u"/api/camera_proxy/camera.front_door"_s)).status, 403);
        QCOMPARE(http(*manager, "GET", url(u"/api/camera_proxy/camera.nowhere"_s), home->token()).status, 404);
        // Person pictures: served images behind the token, /local is public.
        const QString person = home->state(u"person.alex"_s)[u"attributes"_s][u"entity_picture"_s].toString();
        const auto served = http(*manager, "GET", url(person), home->token());
        QCOMPARE(served.status, 200);
        // The served person picture has the PNG signature.
        QVERIFY(served.body.startsWith("\x89PNG"));
        const auto local = http(*manager, "GET", url(u"/local/people/sam.png"_s));
        QCOMPARE(local.status, 200);
        QCOMPARE(local.header("Content-Type"), QByteArray("image/png"));
    }

    void mjpegStreamFraming()
    {
        // Frames follow each other every 20, so three parts arrive quickly.
        home->setMjpegInterval(20);
        QNetworkRequest request(url(u"/api/camera_proxy_stream/camera.front_door"_s));
        request.setRawHeader("Authorization", "Bearer simhome-token");
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        QByteArray stream;
        bool wellFormed = true;
        // Each poll appends what has arrived and counts the complete parts, until there are three
        // or 5000 ms pass.
        QTRY_VERIFY_WITH_TIMEOUT((stream += reply->readAll(), mjpegParts(stream, &wellFormed).size() >= 3), 5000);
        QVERIFY(wellFormed);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("multipart/x-mixed-replace; boundary=--frameboundary"));
        // Parsing the whole buffer again gives the parts checked below.
        const QList<QByteArray> parts = mjpegParts(stream, &wellFormed);
        for (const QByteArray &jpeg : parts)
            QVERIFY(jpeg.startsWith("\xFF\xD8") && jpeg.endsWith("\xFF\xD9"));
        // Consecutive frames differ, so the stream is not one picture repeated.
        QVERIFY(parts[0] != parts[1]); // the picture moves
        QVERIFY(!reply->isFinished()); // it goes on while the client stays
        // Aborting ends the endless stream so the reply can be destroyed.
        reply->abort();
    }

    void mjpegStreamRefusals()
    {
        QCOMPARE(http(*manager, "GET", url(u"/api/camera_proxy_stream/camera.nowhere"_s), home->token()).status, 404);
        QCOMPARE(http(*manager, "GET", url(u"/api/camera_proxy_stream/camera.front_door"_s), u"wrong"_s).status, 401);
    }

    void deviceTrackerSee_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("error");
        QTest::newRow("full report") << QByteArray(
            "{\"dev_id\": \"laptop\", \"gps\": [52.3731, 4.8922], \"gps_accuracy\": 20, \"battery\": 80, "
            "\"location_name\": \"office\"}")
                                     << true << QString();
        QTest::newRow("null location name")
            << QByteArray("{\"dev_id\": \"laptop\", \"gps\": [52.3, 4.8], \"location_name\": null}") << false
            << u"string value is None for dictionary value @ data['location_name']"_s;
        QTest::newRow("list as location name")
            << QByteArray("{\"dev_id\": \"laptop\", \"location_name\": [\"home\"]}") << false
            << u"value should be a string for dictionary value @ data['location_name']"_s;
        QTest::newRow("no device") << QByteArray("{\"gps\": [52.3, 4.8]}") << false
                                   << u"must contain at least one of mac, dev_id."_s;
        QTest::newRow("unknown key") << QByteArray("{\"dev_id\": \"laptop\", \"speed\": 3}") << false
                                     << u"extra keys not allowed @ data['speed']"_s;
        QTest::newRow("bad latitude") << QByteArray("{\"dev_id\": \"laptop\", \"gps\": [152.3, 4.8]}") << false
                                      << u"invalid latitude or longitude for dictionary value @ data['gps']"_s;
    }

    void deviceTrackerSee()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, accepted);
        QFETCH(QString, error);
        const auto rest = http(*manager, "POST", url(u"/api/services/device_tracker/see"_s), home->token(), data);
        // The REST answer shows acceptance only through 200 or 400.
        QCOMPARE(rest.status, accepted ? 200 : 400);

        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        // The same data over WebSocket also gives the schema's error code and message.
        const QJsonObject reply = client.call({ { u"type"_s, u"call_service"_s }, { u"domain"_s, u"device_tracker"_s },
            { u"service"_s, u"see"_s }, { u"service_data"_s, QJsonDocument::fromJson(data).object() } });
        QCOMPARE(reply[u"success"_s].toBool(), accepted);
        if (!accepted) {
            QCOMPARE(reply[u"error"_s][u"code"_s].toString(), u"invalid_format"_s);
            QCOMPARE(reply[u"error"_s][u"message"_s].toString(), error);
            // A rejected call creates no tracker entity.
            QVERIFY(!home->hasEntity(u"device_tracker.laptop"_s));
        }
    }

    void deviceTrackerSeeFollowsZones()
    {
        // dev_id "Laptop" becomes the entity device_tracker.laptop in lower case.
        const auto atHome = http(*manager, "POST", url(u"/api/services/device_tracker/see"_s), home->token(),
            "{\"dev_id\": \"Laptop\", \"gps\": [52.3732, 4.8921], \"gps_accuracy\": 10, \"battery\": 64}");
        QCOMPARE(atHome.status, 200);
        // The answer holds one changed state, the new tracker.
        QCOMPARE(atHome.json().array().size(), 1);
        QJsonObject tracker = home->state(u"device_tracker.laptop"_s);
        QCOMPARE(tracker[u"state"_s].toString(), u"home"_s);
        QCOMPARE(tracker[u"attributes"_s][u"battery"_s].toInt(), 64);
        QCOMPARE(tracker[u"attributes"_s][u"latitude"_s].toDouble(), 52.3732);
        QCOMPARE(tracker[u"attributes"_s][u"source_type"_s].toString(), u"gps"_s);

        http(*manager, "POST", url(u"/api/services/device_tracker/see"_s), home->token(),
            "{\"dev_id\": \"laptop\", \"gps\": [52.3581, 4.8685], \"gps_accuracy\": 10}");
        // Inside a zone the state is the zone's name, here "Work", not "home".
        QCOMPARE(home->state(u"device_tracker.laptop"_s)[u"state"_s].toString(), u"Work"_s);
        http(*manager, "POST", url(u"/api/services/device_tracker/see"_s), home->token(),
            "{\"dev_id\": \"laptop\", \"gps\": [48.85, 2.35], \"gps_accuracy\": 10}");
        // A position outside every zone gives not_home.
        QCOMPARE(home->state(u"device_tracker.laptop"_s)[u"state"_s].toString(), u"not_home"_s);
    }

    void generatedHomeServesQuickly()
    {
        // Generating 5000 entities still keeps the named ones checked below.
        home->generateEntities(5000);
        QCOMPARE(home->entityCount(), 5000);
        for (const QString &id : { u"weather.forecast_home"_s, u"light.all_lights"_s, u"alarm_control_panel.quillane"_s,
                 u"sensor.alarm_status_sensor"_s, u"binary_sensor.someone_home_sensor"_s })
            QVERIFY2(home->hasEntity(id), qPrintable(id));
        // (How fast is bench_states_decode's business: a timed check fails on a busy machine.)
        for (int i = 0; i < 5; ++i) {
            // Repeated fetches of 5000 states check each full answer, not how long it takes.
            const auto result = http(*manager, "GET", url(u"/api/states"_s), home->token());
            QCOMPARE(result.status, 200);
            QCOMPARE(result.json().array().size(), 5000);
        }
    }
};

QTEST_MAIN(TestSimhomeRest)
#include "test_simhome_rest.moc"
