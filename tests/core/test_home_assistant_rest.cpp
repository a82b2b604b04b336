// The Home Assistant client's REST calls and webhooks, and the end of its
// requests when it goes, against the simulated home on 127.0.0.1.

#include "support/connected_client.h"
#include "support/expected_warning.h"
#include "support/home_assistant_test_case.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace quillane;
using simhome::SimHome;

namespace {

// An address of another origin than the home's: the other server's, or the
// home's own port under the name "localhost" (the home listens on 127.0.0.1).
QUrl elsewhereThan(const SimHome &home, const SimHome *other, const QString &path)
{
    QUrl elsewhere = other ? other->baseUrl() : home.baseUrl();
    if (!other)
        elsewhere.setHost(QStringLiteral("localhost"));
    // setPath replaces whatever path the base URL had. The redirect target is therefore an exact
    // path, and the test can later check whether anything ever asked for it.
    elsewhere.setPath(path);
    return elsewhere;
}

} // namespace

// The tests rely on the home, client and log members and the helpers (configOf, runTask,
// startTask, entityData, closedPort, statusValues, connectClient) that come from
// HomeAssistantTestCase and the support headers.
class TestHomeAssistantRest : public HomeAssistantTestCase {
    Q_OBJECT

private Q_SLOTS:
    // --- REST ---

    void getStatesReturnsTheHomeInOrder()
    {
        // The outcome is checked for success before its value is read; on failure the error text
        // becomes the failure message.
        const auto states = runTask(client->getStates(configOf(*home)));
        QVERIFY2(states.succeeded(), qPrintable(states.errorText()));
        const QJsonArray expected = home->states();
        // Same count and, compared entity by entity, the same order as the home's own state list;
        // a client that sorted or deduplicated the states would fail here.
        QCOMPARE(states.value->size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(
                states.value->at(i)->entityId(), expected[i].toObject().value(QStringLiteral("entity_id")).toString());
        // The last request to /api/states is the one this call made. A GET has no body, yet the
        // client still sends the JSON content type along with the bearer token.
        const simhome::HttpRequest request = home->requestsTo(QStringLiteral("/api/states")).constLast();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer simhome-token"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    }

    // Each row names one fault and the start of the expected error. The "token" fault sends a
    // wrong token, which the simulated home answers with 401. The truncated row gives only the
    // common prefix, because the text after it is not fixed here.
    void getStatesFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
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
        // Server-side faults are set on the home for this path. Client-side ones (a wrong token, a
        // port with no listener, a file: address) only change the copied config, so the home
        // itself stays healthy.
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
        // startsWith lets a row give only a prefix, as the truncated row does.
        QVERIFY2(states.errorText().startsWith(error), qPrintable(states.errorText()));
    }

    void tokenNeverFollowsARedirectToAnotherOrigin_data()
    {
        QTest::addColumn<bool>("samePort");
        // Each row gets its own listening server for the redirect target.
        QTest::newRow("another port") << false;
        // "localhost" is another host than "127.0.0.1", though it reaches the same server.
        QTest::newRow("another host on the home's own port") << true;
    }

    // The redirect must not be followed at all. The 302 comes back as a failed status, and no
    // request reaches either the moved path or the other server, so the bearer token goes nowhere
    // but the home.
    void tokenNeverFollowsARedirectToAnotherOrigin()
    {
        QFETCH(bool, samePort);
        // The other server listens, so a followed redirect would be recorded as a request instead
        // of being refused.
        SimHome other;
        QVERIFY(other.listen());
        // A null server makes elsewhereThan point at "localhost" on the home's own port; otherwise
        // the target is the other server's port.
        const QUrl elsewhere = elsewhereThan(*home, samePort ? nullptr : &other, QStringLiteral("/api/moved_states"));
        home->faults().redirectHttp(QStringLiteral("/api/states"), 302, elsewhere);
        const auto states = runTask(client->getStates(configOf(*home)));
        QCOMPARE(states.errorText(),
            QStringLiteral("Exception: Error fetching states: Exception: Failed to fetch states: 302"));
        // In the localhost row, a followed redirect would reach this same home under
        // /api/moved_states; an empty list shows it never went there.
        QVERIFY(home->requestsTo(QStringLiteral("/api/moved_states")).isEmpty());
        QVERIFY(other.requests().isEmpty());
    }

    void sameOriginRedirectIsFollowed()
    {
        QUrl moved = home->baseUrl();
        moved.setPath(QStringLiteral("/api/moved_states"));
        home->faults().redirectHttp(QStringLiteral("/api/states"), 307, moved);
        const auto states = runTask(client->getStates(configOf(*home)));
        // The failure is expected. The test only needs the follow-up request to have been made
        // exactly once and to carry the token.
        QVERIFY(states.failed()); // the simulated home has no such path
        const auto followed = home->requestsTo(QStringLiteral("/api/moved_states"));
        QCOMPARE(followed.size(), 1);
        QCOMPARE(followed[0].header("Authorization"), QByteArray("Bearer simhome-token"));
    }

    void webhookNeverFollowsARedirectToAnotherOrigin_data()
    {
        QTest::addColumn<bool>("samePort");
        // Same two origins as for the token: another port, and "localhost" on the home's own port.
        QTest::newRow("another port") << false;
        QTest::newRow("another host on the home's own port") << true;
    }

    // The position goes to no other origin.
    void webhookNeverFollowsARedirectToAnotherOrigin()
    {
        // Unlike getStates, the webhook never fails; the refused redirect is only logged.
        QFETCH(bool, samePort);
        SimHome other;
        QVERIFY(other.listen());
        const QUrl elsewhere = elsewhereThan(*home, samePort ? nullptr : &other, QStringLiteral("/api/webhook/moved"));
        home->faults().redirectHttp(QStringLiteral("/api/webhook/hook"), 307, elsewhere);
        // Both warnings the refused 307 produces are declared before the call: the client's own
        // line, and the response line that Qt's test framework would otherwise report.
        expectWarning(QStringLiteral("Webhook call failed: 307"));
        QTest::ignoreMessage(QtWarningMsg, "Response: 307: Temporary Redirect");
        json::OrderedObject position;
        position.insert(QStringLiteral("latitude"), 52.1);
        // sendWebhook succeeds even though the server answered 307, because webhook failures end
        // in the log.
        QVERIFY(runTask(client->sendWebhook(configOf(*home), QStringLiteral("hook"), position)).succeeded());
        QVERIFY2(log->containsLine(QStringLiteral("Webhook call failed: 307")), qPrintable(log->dump()));
        QVERIFY(home->requestsTo(QStringLiteral("/api/webhook/moved")).isEmpty());
        QVERIFY(other.requests().isEmpty());
    }

    // A 307 within the same origin is followed, and the POST keeps its method and body.
    void webhookFollowsARedirectWithinItsServer()
    {
        QUrl moved = home->baseUrl();
        moved.setPath(QStringLiteral("/api/webhook/moved"));
        home->faults().redirectHttp(QStringLiteral("/api/webhook/hook"), 307, moved);
        json::OrderedObject position;
        position.insert(QStringLiteral("latitude"), 52.1);
        QVERIFY(runTask(client->sendWebhook(configOf(*home), QStringLiteral("hook"), position)).succeeded());
        // Each request once: the first is not sent again.
        QCOMPARE(home->requestsTo(QStringLiteral("/api/webhook/hook")).size(), 1);
        const auto followed = home->requestsTo(QStringLiteral("/api/webhook/moved"));
        QCOMPARE(followed.size(), 1);
        // The body arrives byte for byte as sent, so the redirect did not drop or re-encode it.
        QCOMPARE(followed[0].body, QByteArray("{\"latitude\":52.1}"));
        QVERIFY(!log->contains(QStringLiteral("Webhook call failed")));
        QVERIFY(!log->contains(QStringLiteral("Error sending webhook")));
    }

    void addressEndingInSlashIsUsedWithoutIt()
    {
        // One form for every request: "//api/websocket" would be a 404 on a real server.
        HomeAssistantConfig config = configOf(*home);
        config.url += QLatin1Char('/');
        QVERIFY(runTask(client->getStates(config)).succeeded());
        QVERIFY(runTask(client->connect(config)).succeeded());
        // connect returns once the attempt has started; authentication finishes later, hence the
        // wait, which is bounded at 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 30000);
        QVERIFY(runTask(
            client->callService(config, QStringLiteral("light"), QStringLiteral("turn_on"), entityData(kitchen)))
                    .succeeded());
        QVERIFY(runTask(client->sendWebhook(config, QStringLiteral("hook"), {})).succeeded());
        // The targets are recorded in the order the home received them: REST states, the WebSocket
        // upgrade, the service call, then the webhook.
        QList<QByteArray> targets;
        for (const simhome::HttpRequest &request : home->requests())
            targets << request.target;
        QCOMPARE(targets,
            (QList<QByteArray> {
                "/api/states", "/api/websocket", "/api/services/light/turn_on", "/api/webhook/hook" }));
        // The client strips the slash internally; the caller's config copy is not changed.
        QCOMPARE(config.url, home->baseUrl().toString() + QLatin1Char('/')); // the caller's address stays
    }

    void tokenWithControlCharactersIsNeverSent_data()
    {
        // Each token carries one control character (CR, LF, NUL or DEL), the first two followed by
        // text that would read as an extra header line.
        QTest::addColumn<QString>("token");
        QTest::newRow("CR LF and a header") << QStringLiteral("simhome-token\r\nX-Injected: yes");
        QTest::newRow("LF alone") << QStringLiteral("simhome-token\nX-Injected: yes");
        QTest::newRow("CR alone") << QStringLiteral("simhome-token\r");
        QTest::newRow("NUL") << QStringLiteral("simhome-token") + QChar(0);
        QTest::newRow("DEL") << QStringLiteral("simhome-token") + QChar(0x7f);
    }

    // Every call that sends the token must reject it before anything is written to the network.
    void tokenWithControlCharactersIsNeverSent()
    {
        QFETCH(QString, token);
        // Built directly rather than through configOf, so the raw token is used as it is.
        const HomeAssistantConfig config { home->baseUrl().toString(), token };
        const QString refused = QStringLiteral("Exception: Invalid header value for Authorization");
        QCOMPARE(runTask(client->getStates(config)).errorText(),
            QStringLiteral("Exception: Error fetching states: ") + refused);
        QCOMPARE(
            runTask(client->callService(config, QStringLiteral("light"), QStringLiteral("turn_on"), {})).errorText(),
            QStringLiteral("Exception: Error calling service: ") + refused);

        // The spy is attached before connect, so the single false status is caught.
        QSignalSpy status(client.get(), &HomeAssistantService::connectionStatus);
        expectWarning(QStringLiteral("Error connecting to WebSocket: ") + refused);
        // Unlike the REST errors, connect returns the bare error with no "Error ..." prefix; the
        // prefixed form appears only in the log.
        QCOMPARE(runTask(client->connect(config)).errorText(), refused);
        QVERIFY(log->containsLine(QStringLiteral("Error connecting to WebSocket: ") + refused));
        // Exactly one false: the attempt ended before any socket existed, so no second false comes
        // from a closing channel.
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
        // Status 0 means nothing is forced and the home answers as usual; 201 is accepted as
        // success too.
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
        // The request is sent and checked in every row, including the failing ones.
        const simhome::HttpRequest request = home->requestsTo(path).constLast();
        QCOMPARE(request.method, QByteArray("POST"));
        // OrderedObject keeps insertion order: entity_id from entityData first, then brightness.
        QCOMPARE(request.body, QByteArray("{\"entity_id\":\"light.kitchen_pendants\",\"brightness\":128}"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer simhome-token"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    }

    // The service name is percent-encoded as one path segment. For example,
    // "turn_on/../../states?x" becomes turn_on%2F..%2F..%2Fstates%3Fx, so the request cannot climb
    // to /api/states or add a query.
    void serviceNamesCannotChangeThePath()
    {
        // The call's outcome is ignored; only the target the home saw matters.
        runTask(client->callService(
            configOf(*home), QStringLiteral("light"), QStringLiteral("turn_on/../../states?x"), {}));
        QTRY_VERIFY(!home->requests().isEmpty());
        QCOMPARE(home->requests().constLast().target, QByteArray("/api/services/light/turn_on%2F..%2F..%2Fstates%3Fx"));
    }

    void webhookCarriesNoToken()
    {
        json::OrderedObject data;
        // zeta goes in before alpha, and the body keeps that order instead of sorting the keys.
        data.insert(QStringLiteral("zeta"), 1);
        data.insert(QStringLiteral("alpha"), QStringLiteral("two"));
        QVERIFY(runTask(client->sendWebhook(configOf(*home), QStringLiteral("quillane_location_update"), data))
                    .succeeded());
        const simhome::HttpRequest request
            = home->requestsTo(QStringLiteral("/api/webhook/quillane_location_update")).constLast();
        QCOMPARE(request.body, QByteArray("{\"zeta\":1,\"alpha\":\"two\"}"));
        // Webhooks must never carry the Authorization header.
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!log->contains(QStringLiteral("Webhook call failed")));
    }

    void webhookFailuresAreOnlyLogged_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("lines");
        // The 404 row also expects the response body to be logged; the other rows log a single
        // line.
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
        // Either the home answers 404 with a body, or it hangs until the time limit, or, by
        // default, the address points at a port with no listener.
        if (fault == QLatin1String("404"))
            home->faults().forceStatus(path, 404, "no such hook");
        else if (fault == QLatin1String("hang"))
            home->faults().hangHttp(path);
        else
            config.url = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        // Every expected warning is declared before the call that produces it.
        for (const QString &line : std::as_const(lines))
            expectWarning(line);
        // Whatever the fault, the webhook call itself succeeds.
        QVERIFY(runTask(client->sendWebhook(config, QStringLiteral("quillane_location_update"), {})).succeeded());
        for (const QString &line : std::as_const(lines))
            QVERIFY2(log->contains(line), qPrintable(log->dump()));
    }

    void anOwnersDestructorResumesNoAwaiterInside()
    {
        // The client belongs to another object, whose members go before it.
        struct Owner : QObject {
            // The service is a QObject child of Owner, so it is deleted from ~QObject, after
            // Owner's own members have already gone.
            HomeAssistantService *client = new HomeAssistantService(this);
        };
        home->faults().hangHttp(QStringLiteral("/api/states"));
        // The owner is allocated on the heap and deleted explicitly, so the insideDestructor flag
        // can bracket exactly that delete.
        auto *owner = new Owner;
        bool insideDestructor = false;
        bool resumedInside = false;
        bool resumed = false;
        QString error;
        // The coroutine records whether it resumed while the delete was still running, and it
        // keeps the error text for the check at the end.
        const auto awaiter = [&](HomeAssistantService *service) -> QCoro::Task<> {
            try {
                co_await service->getStates(configOf(*home));
            } catch (...) {
                error = errorText(std::current_exception());
            }
            resumedInside = insideDestructor;
            resumed = true;
        };
        // The returned task is kept in a variable for the whole test, so the coroutine stays
        // alive.
        auto task = awaiter(owner->client);
        // The request must actually be hanging at the home before the owner goes, so the awaiter
        // is really suspended at that point.
        QTRY_COMPARE(home->requestsTo(QStringLiteral("/api/states")).size(), 1);
        insideDestructor = true;
        delete owner;
        insideDestructor = false;
        QTRY_VERIFY(resumed);
        // The awaiter resumed only after delete returned, from the event loop, with the "client
        // was closed" error.
        QVERIFY(!resumedInside);
        QCOMPARE(
            error, QStringLiteral("Exception: Error fetching states: Exception: Home Assistant client was closed"));
    }

    void destroyingTheClientEndsItsRequests()
    {
        home->faults().hangHttp(QStringLiteral("/api/states"));
        // Default limits, so the hung request is not ended by a short timeout; only destroying the
        // client can end it.
        client = std::make_unique<HomeAssistantService>(); // long time limits
        auto states = startTask(client->getStates(configOf(*home)));
        QTRY_COMPARE(home->requestsTo(QStringLiteral("/api/states")).size(), 1);
        QVERIFY(connectClient());
        // The conversation's result is withheld, so a WebSocket command is also pending when the
        // client goes.
        home->faults().withholdResults(QStringLiteral("conversation/process"));
        auto conversation = startTask(client->processConversation(QStringLiteral("hello")));
        // The client is destroyed with one REST request and one WebSocket command both in flight.
        client.reset();
        QTRY_VERIFY(states->done && conversation->done);
        QCOMPARE(states->errorText(),
            QStringLiteral("Exception: Error fetching states: Exception: Home Assistant client was closed"));
        // The WebSocket command's error has no "Error fetching states" wrapper; only getStates
        // adds one.
        QCOMPARE(conversation->errorText(), QStringLiteral("Exception: Home Assistant client was closed"));
    }
};

// The tests run under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestHomeAssistantRest)
#include "test_home_assistant_rest.moc"
