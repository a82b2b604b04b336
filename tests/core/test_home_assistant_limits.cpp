// The Home Assistant client against a home that sends too much or too
// slowly: every REST answer is bounded in size and in time, and a WebSocket
// message past its bound closes the channel.
#include "services/home_assistant_service.h"
#include "simhome/simhome.h"
#include "support/connected_client.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace quillane;
using namespace std::chrono_literals;
using simhome::SimHome;

namespace {

const QString kitchen = QStringLiteral("light.kitchen_pendants");
constexpr qint64 mebibyte = 1024 * 1024;

enum class Rest { states, service, webhook };

QString pathOf(Rest request)
{
    switch (request) {
    case Rest::states:
        return QStringLiteral("/api/states");
    case Rest::service:
        return QStringLiteral("/api/services/light/turn_on");
    case Rest::webhook:
        return QStringLiteral("/api/webhook/quillane_location_update");
    }
    return {};
}

// What a REST request that failed for this reason ends with (for a webhook, its log line).
QString failureText(Rest request, const QString &reason)
{
    switch (request) {
    case Rest::states:
        return QStringLiteral("Exception: Error fetching states: Exception: ") + reason;
    case Rest::service:
        return QStringLiteral("Exception: Error calling service: Exception: ") + reason;
    case Rest::webhook:
        return QStringLiteral("Error sending webhook: Exception: ") + reason;
    }
    return {};
}

// Runs one REST request; the text it failed with, or the webhook's log line
// (a webhook never fails).
QString failureOf(HomeAssistantService &client, const SimHome &home, Rest request, int boundMs)
{
    json::OrderedObject data;
    data.insert(QStringLiteral("entity_id"), kitchen);
    LogCapture log;
    switch (request) {
    case Rest::states:
        return runTask(client.getStates(configOf(home)), boundMs).errorText();
    case Rest::service:
        return runTask(
            client.callService(configOf(home), QStringLiteral("light"), QStringLiteral("turn_on"), data), boundMs)
            .errorText();
    case Rest::webhook: {
        const auto sent
            = runTask(client.sendWebhook(configOf(home), QStringLiteral("quillane_location_update"), data), boundMs);
        const QStringList lines = log.lines().filter(QStringLiteral("Error sending webhook: "));
        return sent.done ? lines.value(0, QStringLiteral("<no log line>")) : sent.errorText();
    }
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Rest)

class TestHomeAssistantLimits : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHome> home;

private Q_SLOTS:
    void init()
    {
        // The oversized and late answers these tests send, as the client logs them.
        failOnUnexpectedWarnings(
            { QStringLiteral("Error sending webhook: "), QStringLiteral("WebSocket message larger than ") });
        home = std::make_unique<SimHome>();
        QVERIFY(home->listen());
    }

    void cleanup() { home.reset(); }

    void restAnswersAreBoundedInSize_data()
    {
        QTest::addColumn<Rest>("request");
        QTest::addColumn<QString>("failure");
        QTest::newRow("states") << Rest::states
                                << QStringLiteral(
                                       "Exception: Error fetching states: Exception: The answer is larger than 64 MiB");
        QTest::newRow("service call")
            << Rest::service
            << QStringLiteral("Exception: Error calling service: Exception: The answer is larger than 4 MiB");
        QTest::newRow("webhook") << Rest::webhook
                                 << QStringLiteral("Error sending webhook: Exception: The answer is larger than 4 MiB");
    }

    // A body that never ends, as fast as the client takes it: the request
    // ends at its size limit, with every time limit far beyond reach.
    void restAnswersAreBoundedInSize()
    {
        QFETCH(Rest, request);
        QFETCH(QString, failure);
        HomeAssistantService::Limits limits;
        limits.requestTimeout = 600s;
        limits.statesTimeout = 600s;
        HomeAssistantService client(limits);
        home->faults().endlessHttp(pathOf(request));
        QCOMPARE(failureOf(client, *home, request, 60000), failure);
    }

    void restRequestsEndAtTheirTimeLimit_data()
    {
        QTest::addColumn<Rest>("request");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("failure");
        QTest::newRow("states") << Rest::states << 1500
                                << QStringLiteral("Exception: Error fetching states: Exception: Request timed out");
        QTest::newRow("service call") << Rest::service << 800
                                      << QStringLiteral(
                                             "Exception: Error calling service: Exception: Request timed out");
        QTest::newRow("webhook") << Rest::webhook << 800
                                 << QStringLiteral("Error sending webhook: Exception: Request timed out");
    }

    // A home that sends one byte every 50 ms is never silent for long, yet
    // the request ends at its whole-time limit.
    void restRequestsEndAtTheirTimeLimit()
    {
        QFETCH(Rest, request);
        QFETCH(int, limitMs);
        QFETCH(QString, failure);
        HomeAssistantService::Limits limits;
        limits.requestTimeout = 800ms;
        limits.statesTimeout = 1500ms;
        HomeAssistantService client(limits);
        // The webhook's own answer has no body: one to trickle.
        home->faults().trickleHttp(pathOf(request), 50, QByteArray(1000, ' '));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureOf(client, *home, request, 10000), failure);
        QVERIFY2(clock.elapsed() >= limitMs && clock.elapsed() < limitMs + 5000,
            qPrintable(QStringLiteral("ended after %1 ms").arg(clock.elapsed())));
    }

    void restTimeLimitCoversTheRedirects_data()
    {
        QTest::addColumn<Rest>("request");
        QTest::addColumn<QString>("failure");
        const QString timedOut = QStringLiteral("Request timed out");
        QTest::newRow("states") << Rest::states << failureText(Rest::states, timedOut);
        QTest::newRow("service call") << Rest::service << failureText(Rest::service, timedOut);
        QTest::newRow("webhook") << Rest::webhook << failureText(Rest::webhook, timedOut);
    }

    // Each redirect within the home takes a while, well within the time
    // limit, but all of them together take longer: the limit is one for the
    // request with its redirects, not one for each answer.
    void restTimeLimitCoversTheRedirects()
    {
        QFETCH(Rest, request);
        QFETCH(QString, failure);
        HomeAssistantService::Limits limits;
        limits.requestTimeout = 1000ms;
        limits.statesTimeout = 1000ms;
        HomeAssistantService client(limits);
        // Nine redirects of six bytes, one every 50 ms: about 300 ms each.
        constexpr int hops = 9;
        for (int hop = 0; hop < hops; ++hop) {
            QUrl next = home->baseUrl();
            next.setPath(QStringLiteral("/api/hop/%1").arg(hop + 1));
            home->faults().trickleRedirectHttp(
                hop == 0 ? pathOf(request) : QStringLiteral("/api/hop/%1").arg(hop), 307, next, 50, "moved!");
        }
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureOf(client, *home, request, 30000), failure);
        QVERIFY2(clock.elapsed() >= 1000, qPrintable(QStringLiteral("ended after %1 ms").arg(clock.elapsed())));
        QVERIFY(home->requestsTo(QStringLiteral("/api/hop/%1").arg(hops)).isEmpty());
    }

    void largeWebSocketMessages_data()
    {
        QTest::addColumn<qint64>("filler");
        QTest::addColumn<bool>("oneFrame");
        QTest::addColumn<bool>("closes");
        QTest::newRow("below the limit") << qint64(mebibyte / 2) << false << false;
        QTest::newRow("past the limit, in frames of 512 KiB") << 2 * mebibyte << false << true;
        QTest::newRow("past the limit, in one frame") << 2 * mebibyte << true << true;
    }

    // A message past the bound closes the channel, with a log line that
    // says why; a new connection is made as after any other end.
    void largeWebSocketMessages()
    {
        QFETCH(qint64, filler);
        QFETCH(bool, oneFrame);
        QFETCH(bool, closes);
        HomeAssistantService::Limits limits;
        limits.messageBytes = mebibyte;
        HomeAssistantService client(limits);
        LogCapture log;
        QVERIFY(connectToHome(client, *home));
        QSignalSpy status(&client, &HomeAssistantService::connectionStatus);
        QSignalSpy updates(&client, &HomeAssistantService::stateUpdates);
        home->faults().messagesInOneFrame = oneFrame;
        home->pushOversizedEvent(kitchen, filler);
        if (!closes) {
            QVERIFY2(updates.wait(10000), "the event did not come");
            QCOMPARE(updates.first().first().value<EntityPtr>()->entityId(), kitchen);
            QVERIFY(client.isConnected());
            return;
        }
        QVERIFY2(status.wait(10000), "the channel stayed open");
        QCOMPARE(status.first().first().toBool(), false);
        QVERIFY(!client.isConnected());
        QCOMPARE(updates.size(), 0);
        QVERIFY2(log.contains(QStringLiteral("WebSocket message larger than 1 MiB: connection closed")),
            qPrintable(log.dump()));
        QVERIFY(connectToHome(client, *home));
    }
};

QTEST_GUILESS_MAIN(TestHomeAssistantLimits)
#include "test_home_assistant_limits.moc"
