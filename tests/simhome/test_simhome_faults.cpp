// Each fault switch of the simulated home does what it says.
#include "simhome_clients.h"

#include "simhome/simhome.h"
#include "support/warnings.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using simhome_test::http;
using simhome_test::rawExchange;
using simhome_test::WsClient;

namespace {

// Shared command objects, reused by several tests below.
const QJsonObject ping { { u"type"_s, u"ping"_s } };
const QJsonObject turnOnCoffee { { u"type"_s, u"call_service"_s }, { u"domain"_s, u"switch"_s },
    { u"service"_s, u"turn_on"_s },
    { u"service_data"_s, QJsonObject { { u"entity_id"_s, u"switch.coffee_maker"_s } } } };

// A raw request with the same bearer token that home->token() returns elsewhere; it sends no
// Connection: close, so whether the peer closes depends on the answer alone.
QByteArray rawGet(const QString &path)
{
    return "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer simhome-token\r\n\r\n";
}

} // namespace

class TestSimhomeFaults : public QObject, protected simhome_test::HomeFixture {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings();
        QVERIFY(start());
    }
    void cleanup() { stop(); }

    void withheldResultsNeverCome()
    {
        // Only call_service results are withheld; the command itself still runs, as the state
        // check below shows.
        home->faults().withholdResults(u"call_service"_s);
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        // command() sends without waiting and returns the id the reply will carry.
        const int id = client.command(turnOnCoffee);
        // A pong for a later command shows the connection is still served while the first result
        // is withheld.
        QVERIFY(client.call(ping).value(u"type"_s) == u"pong"_s); // later commands are answered
        // Even after a further short wait no reply with the first id has come.
        QVERIFY(!client.reply(id, 200));
        QCOMPARE(home->state(u"switch.coffee_maker"_s)[u"state"_s].toString(), u"on"_s); // the call still ran
    }

    void delayedResultsComeLate()
    {
        // Replies to ping are delayed by 300, while other command types answer at once.
        home->faults().delayResults(u"ping"_s, 300);
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        // A command sent after the delayed one is answered before it.
        const int id = client.command(ping);
        // get_config is not delayed, so its reply should overtake the ping sent before it.
        const int later = client.command(QJsonObject { { u"type"_s, u"get_config"_s } });
        QVERIFY(client.reply(later));
        QVERIFY(client.reply(id));
        // Gives a reply's position in the received frames, or -1 when absent; both replies were
        // awaited above, so neither lookup gives -1 here.
        const auto indexOfReply = [&](int replyId) {
            for (qsizetype i = 0; i < client.frames.size(); ++i)
                if (client.frames[i].value(u"id"_s).toInt() == replyId)
                    return i;
            return qsizetype(-1);
        };
        QVERIFY(indexOfReply(later) < indexOfReply(id));
    }

    void heldResultsAreReleasedInReverse()
    {
        home->faults().holdResults(u"ping"_s);
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        const int first = client.command(ping);
        const int second = client.command(ping);
        const int third = client.command(ping);
        // Waiting until the home has received all three pings makes sure the release below covers
        // every one of them.
        QTRY_COMPARE(home->framesOfType(u"ping"_s).size(), 3);
        QCOMPARE(client.frames.size(), 2); // auth_required, auth_ok
        // Releasing sends the held results newest first: third, second, first.
        home->releaseHeldResults();
        QTRY_COMPARE(client.frames.size(), 5);
        QCOMPARE(client.frames[2][u"id"_s].toInt(), third);
        QCOMPARE(client.frames[3][u"id"_s].toInt(), second);
        QCOMPARE(client.frames[4][u"id"_s].toInt(), first);
    }

    void failingResults_data()
    {
        QTest::addColumn<bool>("withError");
        QTest::newRow("with an error") << true;
        QTest::newRow("without an error") << false;
    }

    void failingResults()
    {
        QFETCH(bool, withError);
        // failResults sets both the error code and the message; failResultsWithoutError leaves the
        // error object out entirely.
        if (withError)
            home->faults().failResults(u"persistent_notification/get"_s, u"unknown_error"_s, u"Something broke"_s);
        else
            home->faults().failResultsWithoutError(u"persistent_notification/get"_s);
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        const QJsonObject reply = client.call({ { u"type"_s, u"persistent_notification/get"_s } });
        QCOMPARE(reply[u"type"_s].toString(), u"result"_s);
        QCOMPARE(reply[u"success"_s], QJsonValue(false));
        // In both rows the failed reply carries neither a result nor, without an error, an error
        // key.
        QVERIFY(!reply.contains(u"result"_s));
        if (withError)
            QCOMPARE(reply[u"error"_s].toObject(),
                (QJsonObject { { u"code"_s, u"unknown_error"_s }, { u"message"_s, u"Something broke"_s } }));
        else
            QVERIFY(!reply.contains(u"error"_s));
        // Other command types are untouched.
        QCOMPARE(client.call({ { u"type"_s, u"config/area_registry/list"_s } })[u"success"_s], QJsonValue(true));
    }

    void malformedResultsAreNotJson()
    {
        // Only area_registry/list replies are broken; authentication frames stay valid JSON.
        home->faults().malformResults(u"config/area_registry/list"_s);
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        client.command({ { u"type"_s, u"config/area_registry/list"_s } });
        // Three texts: auth_required, auth_ok and the broken reply.
        QTRY_COMPARE(client.texts.size(), 3);
        QJsonParseError error;
        QJsonDocument::fromJson(client.texts.last().toUtf8(), &error);
        QVERIFY(error.error != QJsonParseError::NoError);
        // The broken text still begins like the reply to command 1, so only its later part fails
        // to parse.
        QVERIFY(client.texts.last().startsWith(u"{\"id\":1,"_s));
    }

    void rawTextReachesEveryClient()
    {
        // One client completes authentication, the other only opens the socket and stays at
        // auth_required.
        WsClient authenticated, waiting;
        QVERIFY(authenticated.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(waiting.open(home->webSocketUrl()));
        // Both connections must be known to the home before the raw texts go out, or one could
        // miss them.
        QTRY_COMPARE(home->connectedClients(), 2);
        home->sendRawText(u"not json at all"_s);
        home->sendRawText(u"{\"type\":\"event\",\"event\":{\"event_type\":\"state_changed\",\"data\":{}}}"_s);
        // mid(2) skips auth_required and auth_ok; raw texts are sent as given, even when they are
        // not JSON.
        QTRY_COMPARE(authenticated.texts.mid(2),
            (QStringList { u"not json at all"_s,
                u"{\"type\":\"event\",\"event\":{\"event_type\":\"state_changed\",\"data\":{}}}"_s }));
        // The unauthenticated client gets them too: auth_required plus the two raw texts.
        QTRY_COMPARE(waiting.texts.size(), 3);
    }

    void authRequiredTwice()
    {
        home->faults().authRequiredTwice = true;
        WsClient client;
        QVERIFY(client.open(home->webSocketUrl()));
        QTRY_COMPARE(client.texts.size(), 2);
        // The second auth_required frame is an exact copy of the first.
        QCOMPARE(client.texts[0], client.texts[1]);
        QCOMPARE(client.frames[1][u"type"_s].toString(), u"auth_required"_s);
    }

    void closeAllClientsDropsEveryConnection()
    {
        // The spy counts clientDisconnected signals from the home for the check below.
        QSignalSpy disconnected(home.get(), &simhome::SimHome::clientDisconnected);
        WsClient first, second;
        QVERIFY(first.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(second.authenticate(home->webSocketUrl(), home->token()));
        // An MJPEG stream is opened alongside the WebSocket clients, so closing has to end an HTTP
        // connection too.
        QNetworkRequest request(url(u"/api/camera_proxy_stream/camera.front_door"_s));
        request.setRawHeader("Authorization", "Bearer simhome-token");
        std::unique_ptr<QNetworkReply> stream(manager->get(request));
        // Waiting for the first stream bytes ensures the stream is running before everything is
        // closed.
        QTRY_VERIFY(stream->bytesAvailable() > 0);
        home->closeAllClients();
        QVERIFY(first.waitClosed());
        QVERIFY(second.waitClosed());
        QTRY_VERIFY(stream->isFinished());
        QTRY_COMPARE(disconnected.size(), 2);
        // After closing, no client counts as authenticated.
        QCOMPARE(home->authenticatedClients(), 0);
        // The server still takes new clients.
        WsClient again;
        // A fresh client authenticates, so closing clients does not stop the server.
        QVERIFY(again.authenticate(home->webSocketUrl(), home->token()));
    }

    void socketClosesAfterSomeFrames()
    {
        // Four frames allowed means exactly one event of the burst gets through before the close.
        home->faults().closeAfterFrames = 4; // auth_required, auth_ok, subscribe result, one event
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(client.subscribe());
        // The burst has 10 changes, but the close after the fourth frame cuts it short.
        home->pushBurst(10);
        QVERIFY(client.waitClosed());
        QCOMPARE(client.frames.size(), 4);
        QCOMPARE(client.frames.last()[u"type"_s].toString(), u"event"_s);
    }

    void droppedConnections()
    {
        home->faults().dropConnections = true;
        WsClient client;
        // With dropConnections set even the WebSocket handshake fails.
        QVERIFY(!client.open(home->webSocketUrl()));
        const auto result = http(*manager, "GET", url(u"/api/states"_s), home->token());
        QVERIFY(result.finished);
        QVERIFY(result.error != QNetworkReply::NoError);
        // Dropped connections are not recorded as requests, so they are dropped before any request
        // is read.
        QVERIFY(home->requests().isEmpty());
        // Clearing the switch at run time lets new connections through again.
        home->faults().dropConnections = false;
        WsClient later;
        QVERIFY(later.authenticate(home->webSocketUrl(), home->token()));
    }

    void stoppedListeningRefusesAndResumes()
    {
        WsClient before;
        QVERIFY(before.authenticate(home->webSocketUrl(), home->token()));
        // Stopping only the listener leaves open sockets running, as the pong below shows.
        home->stopListening();
        const auto refused = http(*manager, "GET", url(u"/api/"_s), home->token());
        // With no listener the connection is refused outright, not answered with a status.
        QCOMPARE(refused.error, QNetworkReply::ConnectionRefusedError);
        QCOMPARE(before.call(ping)[u"type"_s].toString(), u"pong"_s); // open connections go on
        // resumeListening reports whether listening started again; the same URL then answers 200.
        QVERIFY(home->resumeListening());
        QCOMPARE(http(*manager, "GET", url(u"/api/"_s), home->token()).status, 200);
    }

    void forcedStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("answer");
        // An empty body gives the default "status: reason" text; a given body is sent instead, as
        // the 503 row shows.
        QTest::newRow("401") << 401 << QByteArray() << QByteArray("401: Unauthorized");
        QTest::newRow("500") << 500 << QByteArray() << QByteArray("500: Internal Server Error");
        QTest::newRow("503 with a body") << 503 << QByteArray("maintenance") << QByteArray("maintenance");
    }

    void forcedStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, answer);
        // The forced status is keyed by exact path here, so /api/ below is not affected.
        home->faults().forceStatus(u"/api/states"_s, status, body);
        const auto result = http(*manager, "GET", url(u"/api/states"_s), home->token());
        QCOMPARE(result.status, status);
        QCOMPARE(result.body, answer);
        // Other paths are untouched; clearing the fault restores the path.
        QCOMPARE(http(*manager, "GET", url(u"/api/"_s), home->token()).status, 200);
        // Clearing by the same path restores the normal answer.
        home->faults().clearHttpFault(u"/api/states"_s);
        QCOMPARE(http(*manager, "GET", url(u"/api/states"_s), home->token()).status, 200);
    }

    void prefixFaultsAndTheWebSocketHandshake()
    {
        // The trailing "*" matches every path under /api, a service call as well as the WebSocket
        // handshake.
        home->faults().forceStatus(u"/api/*"_s, 502);
        QCOMPARE(http(*manager, "POST", url(u"/api/services/light/turn_on"_s), home->token(), "{}").status, 502);
        WsClient client;
        // The handshake gets a 502 as well, so opening the socket fails.
        QVERIFY(!client.open(home->webSocketUrl()));
        // The refused handshake is still recorded as a request to /api/websocket.
        QCOMPARE(home->requestsTo(u"/api/websocket"_s).size(), 1);
    }

    void hungResponseStaysUnanswered()
    {
        home->faults().hangHttp(u"/api/states"_s);
        // The last argument limits the wait to 300, after which the hung request is still
        // unfinished.
        const auto result = http(*manager, "GET", url(u"/api/states"_s), home->token(), {}, 300);
        QVERIFY(!result.finished);
        QCOMPARE(home->requestsTo(u"/api/states"_s).size(), 1);
        // Stopping the server ends the hung request.
        QNetworkRequest request(url(u"/api/states"_s));
        request.setRawHeader("Authorization", "Bearer simhome-token");
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        // Waiting until the second request is recorded ensures it is hanging on the server before
        // the server stops.
        QTRY_COMPARE(home->requestsTo(u"/api/states"_s).size(), 2);
        // Closing the home ends the hung request with an error rather than leaving it open.
        home->close();
        QTRY_VERIFY(reply->isFinished());
        QVERIFY(reply->error() != QNetworkReply::NoError);
    }

    void truncatedBodyIsShorterThanAnnounced()
    {
        home->faults().truncateHttp(u"/api/states"_s);
        // rawExchange reports whether the peer closed; a truncated answer ends with the server
        // closing the socket.
        const auto exchange = rawExchange(home->port(), rawGet(u"/api/states"_s));
        QVERIFY(exchange.peerClosed);
        // The head ends at the first blank line; the body starts four bytes later, after
        // "\r\n\r\n".
        const qsizetype end = exchange.received.indexOf("\r\n\r\n");
        const QByteArray head = exchange.received.left(end);
        // Static so the expression is compiled once for every run of this test.
        static const QRegularExpression length(u"Content-Length: (\\d+)"_s);
        const auto match = length.match(QString::fromLatin1(head));
        QVERIFY(match.hasMatch());
        const qsizetype announced = match.captured(1).toLongLong();
        // Bytes actually sent are what follows the blank line; for example 3000 received bytes
        // with the head ending at 200 give 2796.
        const qsizetype sent = exchange.received.size() - end - 4;
        // Over 1000 announced bytes shows a real states body was announced, not an empty one.
        QVERIFY(announced > 1000);
        QVERIFY(sent > 0 && sent < announced);
        const auto viaClient = http(*manager, "GET", url(u"/api/states"_s), home->token());
        // Qt's client may hand over the short body without an error (seen with
        // a deflated body): what arrives is then not JSON.
        QJsonParseError error;
        QJsonDocument::fromJson(viaClient.body, &error);
        QVERIFY(viaClient.error != QNetworkReply::NoError || error.error != QJsonParseError::NoError);
    }

    void malformedBodyIsNotJson()
    {
        // Only the body is broken: the status stays 200 and the content type still says JSON.
        home->faults().malformHttp(u"/api/states"_s);
        const auto result = http(*manager, "GET", url(u"/api/states"_s), home->token());
        QCOMPARE(result.status, 200);
        QCOMPARE(result.header("Content-Type"), QByteArray("application/json"));
        QJsonParseError error;
        QJsonDocument::fromJson(result.body, &error);
        QVERIFY(error.error != QJsonParseError::NoError);
    }

    // A body without length that goes on for as long as the client reads.
    void endlessBodyGoesOnWhileRead()
    {
        home->faults().endlessHttp(u"/api/states"_s);
        // 8 MiB, far more than any finite states body, so reading that much shows the body does
        // not end.
        constexpr qsizetype enough = 8 * 1024 * 1024;
        // The predicate ends the exchange once more than 8 MiB has arrived, since the body would
        // otherwise go on forever.
        const auto exchange = rawExchange(home->port(), rawGet(u"/api/states"_s),
            [](const QByteArray &received) { return received.size() > enough; });
        // The server had not closed when reading stopped, so the body was still flowing.
        QVERIFY(!exchange.peerClosed);
        QVERIFY(exchange.received.size() > enough);
        const qsizetype end = exchange.received.indexOf("\r\n\r\n");
        const QByteArray head = exchange.received.left(end);
        QVERIFY2(head.startsWith("HTTP/1.1 200 OK"), head.constData());
        QVERIFY(head.contains("Transfer-Encoding: chunked"));
        QVERIFY(head.contains("Content-Type: application/json"));
        QVERIFY(!head.contains("Content-Length"));
        // The first chunk has size 1 and holds only "[", the opening of the JSON array.
        QVERIFY(exchange.received.mid(end + 4).startsWith("1\r\n[\r\n"));
        QVERIFY(exchange.received.contains("{\"entity_id\":\"sensor.endless\""));
        // The other paths answer as ever.
        QCOMPARE(http(*manager, "GET", url(u"/api/config"_s), home->token()).status, 200);
    }

    // The answer one byte at a time, then the ordinary end.
    void trickledBodyComesByteByByte()
    {
        // Each of the five bytes of "[1,2]" goes out as its own chunk with a pause of 20 between
        // them.
        home->faults().trickleHttp(u"/api/states"_s, 20, "[1,2]");
        QElapsedTimer clock;
        clock.start();
        const auto exchange = rawExchange(home->port(), rawGet(u"/api/states"_s));
        QVERIFY(exchange.peerClosed);
        // Five bytes have four gaps between them, so at 20 each the answer takes at least 4 * 20 =
        // 80 ms.
        QVERIFY(clock.elapsed() >= 4 * 20);
        const QByteArray body = exchange.received.mid(exchange.received.indexOf("\r\n\r\n") + 4);
        // Each byte arrives as a chunk of size 1, and the final zero-size chunk ends the body
        // normally.
        QCOMPARE(body, QByteArray("1\r\n[\r\n1\r\n1\r\n1\r\n,\r\n1\r\n2\r\n1\r\n]\r\n0\r\n\r\n"));
        QVERIFY(exchange.received.startsWith("HTTP/1.1 200 OK"));
    }

    // A huge state_changed event reaches the subscribers; the stored state stays.
    void oversizedEventReachesSubscribers()
    {
        const QString entity = u"light.kitchen_pendants"_s;
        // The state is taken before the push so both the event and the stored state can be
        // compared with it.
        const QJsonObject before = home->state(entity);
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(client.subscribe());
        // The event carries a filler attribute of 100000 characters.
        home->pushOversizedEvent(entity, 100000);
        const auto event = client.waitFor([](const QJsonObject &f) { return f.value(u"type"_s) == u"event"_s; });
        QVERIFY(event);
        const QJsonObject data = event->value(u"event"_s).toObject().value(u"data"_s).toObject();
        QCOMPARE(data.value(u"entity_id"_s).toString(), entity);
        const QJsonObject newState = data.value(u"new_state"_s).toObject();
        QCOMPARE(newState.value(u"attributes"_s).toObject().value(u"filler"_s).toString().size(), 100000);
        // The event carries the entity's current state value; only the attributes are enlarged.
        QCOMPARE(newState.value(u"state"_s), before.value(u"state"_s));
        // The stored state is unchanged, so the oversized event is sent only and never stored.
        QCOMPARE(home->state(entity), before);
    }

    void messagesInOneFrame_data()
    {
        QTest::addColumn<bool>("oneFrame");
        QTest::newRow("Qt's frames") << false;
        QTest::newRow("one frame") << true;
    }

    // A client that takes frames of at most 600 KiB gets a 1 MiB message in
    // Qt's frames of 512 KiB, and closes on it in one frame.
    void messagesInOneFrame()
    {
        QFETCH(bool, oneFrame);
        home->faults().messagesInOneFrame = oneFrame;
        WsClient client;
        // Frames larger than 600 KiB are refused by this client.
        client.socket.setMaxAllowedIncomingFrameSize(600 * 1024);
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(client.subscribe());
        // A 1 MiB filler makes the message larger than the client's 600 KiB frame limit.
        home->pushOversizedEvent(u"light.kitchen_pendants"_s, 1024 * 1024);
        if (oneFrame) {
            QVERIFY(client.waitClosed());
            // In one frame the message exceeds the limit, so the client closes with
            // CloseCodeTooMuchData before any event is kept.
            QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
            QVERIFY(client.events().isEmpty());
        } else {
            QVERIFY(client.waitFor([](const QJsonObject &f) { return f.value(u"type"_s) == u"event"_s; }));
            // Split into Qt's frames, each frame fits under the limit, so the event arrives and
            // the socket stays open.
            QVERIFY(!client.closed);
        }
    }

    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("301") << 301;
        QTest::newRow("302") << 302;
        QTest::newRow("307") << 307;
    }

    void redirects()
    {
        QFETCH(int, status);
        // The absolute target is built from the home's base URL, so Location holds a full URL.
        const QUrl target(home->baseUrl().toString() + u"/api/states"_s);
        home->faults().redirectHttp(u"/old/api/states"_s, status, target);
        const QUrl old(home->baseUrl().toString() + u"/old/api/states"_s);
        // The last argument false keeps the redirect from being followed, so the redirect status
        // itself comes back.
        const auto manual = http(*manager, "GET", old, home->token(), {}, simhome_test::waitMs, false);
        QCOMPARE(manual.status, status);
        // Location carries the target exactly as encoded.
        QCOMPARE(manual.header("Location"), target.toEncoded());
        const auto followed = http(*manager, "GET", old, home->token());
        QCOMPARE(followed.status, 200);
        // Following the redirect ends at the target URL with the full states array.
        QCOMPARE(followed.url, target);
        QCOMPARE(followed.json().array().size(), home->entityCount());
    }
};

QTEST_MAIN(TestSimhomeFaults)
#include "test_simhome_faults.moc"
