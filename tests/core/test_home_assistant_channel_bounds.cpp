// The Home Assistant client against a home whose WebSocket misbehaves below
// the level of messages: it floods pings and reads nothing (every pong the
// client owes waits to be written), or it sends a message whose frames never
// end. The channel closes at its bound with a log line that says why, and a
// new connection is made as after any other end.
#include "services/home_assistant_service.h"
#include "simhome/simhome.h"
#include "support/connected_client.h"
#include "support/expected_warning.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillane;
using namespace std::chrono_literals;
using simhome::SimHome;

namespace {

constexpr qint64 mebibyte = 1024 * 1024;
// A bound that the row does not test: never reached first.
constexpr qint64 farBytes = qint64(1) << 40;
constexpr int farFrames = std::numeric_limits<int>::max();
constexpr std::chrono::milliseconds farTime = 1h;

enum class Flood { pings, continuationFrames };

} // namespace

Q_DECLARE_METATYPE(Flood)

class TestHomeAssistantChannelBounds : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHome> home;

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings();
        home = std::make_unique<SimHome>();
        QVERIFY(home->listen());
    }

    void cleanup() { home.reset(); }

    void channelClosesAtItsBound_data()
    {
        QTest::addColumn<Flood>("flood");
        QTest::addColumn<int>("intervalMs"); // between continuation frames; 0: as fast as they are taken
        QTest::addColumn<qint64>("unsentBytes");
        QTest::addColumn<int>("messageFrames");
        QTest::addColumn<int>("messageMs");
        QTest::addColumn<QString>("line");
        QTest::newRow("pings flood, nothing read")
            << Flood::pings << 0 << mebibyte << farFrames << int(farTime.count())
            << QStringLiteral("More than 1 MiB wait to be sent on the WebSocket "
                              "(Home Assistant reads nothing): connection closed");
        QTest::newRow("continuation frames without end")
            << Flood::continuationFrames << 0 << farBytes << 1000 << int(farTime.count())
            << QStringLiteral("WebSocket message not ended after 1000 frames: connection closed");
        QTest::newRow("continuation frames that trickle")
            << Flood::continuationFrames << 20 << farBytes << farFrames << 300
            << QStringLiteral("WebSocket message not ended within 0.3 s: connection closed");
    }

    void channelClosesAtItsBound()
    {
        QFETCH(Flood, flood);
        QFETCH(int, intervalMs);
        QFETCH(qint64, unsentBytes);
        QFETCH(int, messageFrames);
        QFETCH(int, messageMs);
        QFETCH(QString, line);
        HomeAssistantService::Limits limits;
        limits.channel.unsentBytes = unsentBytes;
        limits.channel.messageFrames = messageFrames;
        limits.channel.messageTime = std::chrono::milliseconds(messageMs);
        HomeAssistantService client(limits);
        home->faults().pingFloodWithoutReading = flood == Flood::pings;
        home->faults().endlessContinuationFrames = flood == Flood::continuationFrames;
        home->faults().continuationIntervalMs = intervalMs;
        LogCapture log;
        QSignalSpy status(&client, &HomeAssistantService::connectionStatus);
        expectWarning(line);
        QVERIFY(runTask(client.connect(configOf(*home))).succeeded());
        QVERIFY2(status.wait(20000), "the channel stayed open");
        QCOMPARE(status.first().first().toBool(), false);
        QVERIFY(!client.isConnected());
        QVERIFY2(log.containsLine(line), qPrintable(log.dump()));
        QVERIFY(log.containsLine(QStringLiteral("WebSocket connection closed")));

        // The next connection is an ordinary one.
        home->faults().clear();
        QVERIFY(connectToHome(client, *home));
    }

    void messagesInManyFrames_data()
    {
        QTest::addColumn<int>("messageFrames");
        QTest::addColumn<bool>("read");
        QTest::newRow("fewer frames than the bound") << 64 << true;
        QTest::newRow("more frames than the bound") << 8 << false;
    }

    // A message in many frames is read when it ends within its bound (the
    // event below comes in 17 frames of 512 KiB).
    void messagesInManyFrames()
    {
        QFETCH(int, messageFrames);
        QFETCH(bool, read);
        HomeAssistantService::Limits limits;
        limits.channel.messageFrames = messageFrames;
        limits.channel.messageTime = farTime;
        HomeAssistantService client(limits);
        QVERIFY(connectToHome(client, *home));
        QSignalSpy updates(&client, &HomeAssistantService::stateUpdates);
        QSignalSpy status(&client, &HomeAssistantService::connectionStatus);
        if (!read)
            expectWarning(QStringLiteral("WebSocket message not ended after 8 frames: connection closed"));
        home->pushOversizedEvent(QStringLiteral("light.kitchen_pendants"), 8 * mebibyte);
        if (read) {
            QVERIFY2(updates.wait(20000), "the event did not come");
            QVERIFY(client.isConnected());
            return;
        }
        QVERIFY2(status.wait(20000), "the channel stayed open");
        QCOMPARE(status.first().first().toBool(), false);
        QCOMPARE(updates.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHomeAssistantChannelBounds)
#include "test_home_assistant_channel_bounds.moc"
