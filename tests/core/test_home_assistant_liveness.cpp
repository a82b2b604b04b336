// The Home Assistant client counts a channel only once it is authenticated,
// within one time limit for the handshake and "auth_ok", and then checks by
// ping that it stays alive: against the simulated home on 127.0.0.1 and, for
// a handshake answer that trickles in, a loopback peer of the test's own.
#include "services/home_assistant_service.h"
#include "simhome/simhome.h"
#include "support/barriers.h"
#include "support/connected_client.h"
#include "support/liveness_limits.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace quillane;
using namespace std::chrono_literals;

namespace {

// Answers every handshake with a 101 head one byte at a time, `interval`
// apart; the head never ends within the test.
class TricklingUpgradePeer : public QObject {
public:
    explicit TricklingUpgradePeer(std::chrono::milliseconds interval)
    {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this, interval]() {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                auto *timer = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                connect(timer, &QTimer::timeout, socket, [socket, sent]() {
                    static const QByteArray head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                   "Connection: Upgrade\r\nSec-WebSocket-Accept: x\r\n\r\n";
                    if (*sent < head.size() - 1) // the last byte never comes
                        socket->write(head.mid((*sent)++, 1));
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                timer->start(interval);
                ++_connections;
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:") + QString::number(_server.serverPort()); }
    int connections() const { return _connections; }

private:
    QTcpServer _server;
    int _connections = 0;
};

QList<bool> statusValues(const QSignalSpy &spy)
{
    QList<bool> values;
    for (const QList<QVariant> &call : spy)
        values << call.at(0).toBool();
    return values;
}

} // namespace

class TestHomeAssistantLiveness : public QObject {
    Q_OBJECT

    std::unique_ptr<simhome::SimHome> home;
    std::unique_ptr<LogCapture> log;

    // The warnings these tests bring about on purpose.
    static QStringList expectedLines()
    {
        return { QStringLiteral("WebSocket error: "), QStringLiteral("The WebSocket was not authenticated within "),
            QStringLiteral("No answer to the WebSocket ping within ") };
    }

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings(expectedLines());
        log = std::make_unique<LogCapture>();
        home = std::make_unique<simhome::SimHome>();
        QVERIFY(home->listen());
    }
    void cleanup()
    {
        home.reset();
        log.reset();
    }

    // A channel that is not authenticated within the time limit is closed and
    // fails those who wait for its authentication.
    void anUnauthenticatedChannelEndsAtItsTimeLimit_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("silent after the handshake") << QStringLiteral("silent");
        QTest::newRow("auth never answered") << QStringLiteral("no auth_ok");
        QTest::newRow("upgrade never answered") << QStringLiteral("hang");
        QTest::newRow("101 answer trickled in") << QStringLiteral("trickle");
    }
    void anUnauthenticatedChannelEndsAtItsTimeLimit()
    {
        QFETCH(QString, fault);
        TricklingUpgradePeer trickle(50ms);
        HomeAssistantConfig config = configOf(*home);
        if (fault == QLatin1String("silent"))
            home->faults().silentAfterHandshake = true;
        else if (fault == QLatin1String("no auth_ok"))
            home->faults().withholdAuthOk = true;
        else if (fault == QLatin1String("hang"))
            home->faults().hangHttp(QStringLiteral("/api/websocket"));
        else
            config.url = trickle.url();
        HomeAssistantService client(quickLiveness());
        QSignalSpy status(&client, &HomeAssistantService::connectionStatus);
        QVERIFY(runTask(client.connect(config)).succeeded());
        const auto authenticated = runTask(client.authentication());
        QVERIFY(!authenticated.succeeded());
        QCOMPARE(
            authenticated.errorText(), QStringLiteral("Exception: The WebSocket was not authenticated within 300 ms"));
        QVERIFY(log->contains(QStringLiteral("The WebSocket was not authenticated within 300 ms: connection closed")));
        QTRY_COMPARE(statusValues(status), QList<bool> { false });
        QVERIFY(!client.isConnected());
        if (fault == QLatin1String("trickle"))
            QCOMPARE(trickle.connections(), 1);
        else if (fault != QLatin1String("hang"))
            QCOMPARE(home->framesOfType(QStringLiteral("subscribe_events")).size(), 0);
    }

    // A channel that ends or is refused before "auth_ok" fails the wait at once, saying why.
    void aChannelRefusedBeforeAuthenticationSaysWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("reverse proxy refuses the upgrade (400)") << QStringLiteral(
            "400") << QStringLiteral("Exception: The server refused the WebSocket connection: HTTP 400 (Bad Request)");
        QTest::newRow("closed after the handshake") << QStringLiteral(
            "close") << QStringLiteral("Exception: WebSocket error: The remote host closed the connection");
        QTest::newRow("token refused") << QStringLiteral("token")
                                       << QStringLiteral("Exception: WebSocket authentication failed");
    }
    void aChannelRefusedBeforeAuthenticationSaysWhy()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        HomeAssistantConfig config = configOf(*home);
        if (fault == QLatin1String("400")) {
            home->faults().refuseUpgrade();
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WebSocket error: ")));
        } else if (fault == QLatin1String("close")) {
            home->faults().closeAfterFrames = 1; // auth_required, then the connection drops
            QTest::ignoreMessage(QtWarningMsg, "WebSocket error: The remote host closed the connection");
        } else {
            config.token = QStringLiteral("wrong-token");
            QTest::ignoreMessage(QtWarningMsg, "WebSocket authentication failed");
        }
        HomeAssistantService client(quickLiveness());
        QVERIFY(runTask(client.connect(config)).succeeded());
        const auto authenticated = runTask(client.authentication());
        QVERIFY(!authenticated.succeeded());
        QCOMPARE(authenticated.errorText(), error);
        QVERIFY(!client.isConnected());
    }

    // An authenticated channel is pinged; a home that stops answering (its
    // sockets open) is noticed by the missing pong, one that answers is kept.
    void aFrozenHomeIsNoticedByTheMissingPong_data()
    {
        QTest::addColumn<bool>("frozen");
        QTest::newRow("frozen home") << true;
        QTest::newRow("live home") << false;
    }
    void aFrozenHomeIsNoticedByTheMissingPong()
    {
        QFETCH(bool, frozen);
        HomeAssistantService client(quickLiveness());
        QVERIFY(connectToHome(client, *home));
        QVERIFY(runTask(client.authentication()).succeeded());
        QSignalSpy status(&client, &HomeAssistantService::connectionStatus);
        if (frozen) {
            home->setFrozen(true);
            QTRY_COMPARE_WITH_TIMEOUT(statusValues(status), QList<bool> { false }, 10000);
            QVERIFY(!client.isConnected());
            QVERIFY2(log->contains(QStringLiteral("No answer to the WebSocket ping within 1 s: connection closed")),
                qPrintable(log->dump()));
            QCOMPARE(home->connectedClients(), 0);
            return;
        }
        // Several pings and their pong limits later the channel is still up.
        QVERIFY(timersDueWithinHaveFired(3000ms));
        QVERIFY(client.isConnected());
        QCOMPARE(status.count(), 0);
        QVERIFY(!log->contains(QStringLiteral("No answer to the WebSocket ping")));
    }

    // Pings far apart: a check (a resume) or a timer that fires far later than
    // asked (a sleep) asks at once.
    void aCheckOrASleepPingsAtOnce_data()
    {
        QTest::addColumn<bool>("sleep");
        QTest::newRow("check") << false;
        QTest::newRow("timer fired late") << true;
    }
    void aCheckOrASleepPingsAtOnce()
    {
        QFETCH(bool, sleep);
        HomeAssistantService::Limits limits = quickLiveness();
        limits.liveness.pingInterval = std::chrono::hours(1);
        limits.liveness.clockTick = 50ms;
        limits.liveness.lateTick = 5000ms;
        const auto skipped = std::make_shared<std::atomic<qint64>>(0);
        limits.liveness.wallClock = [skipped]() { return QDateTime::currentMSecsSinceEpoch() + skipped->load(); };
        HomeAssistantService client(limits);
        QVERIFY(connectToHome(client, *home));
        QVERIFY(runTask(client.authentication()).succeeded());
        QSignalSpy status(&client, &HomeAssistantService::connectionStatus);
        home->setFrozen(true);
        // Nothing asks the frozen home yet.
        QVERIFY(timersDueWithinHaveFired(1500ms));
        QVERIFY(client.isConnected());
        if (sleep)
            *skipped = 10 * 60 * 1000; // the wall clock moves ten minutes on at once
        else
            client.checkChannel();
        QTRY_COMPARE_WITH_TIMEOUT(statusValues(status), QList<bool> { false }, 10000);
        QVERIFY(log->contains(QStringLiteral("No answer to the WebSocket ping within 1 s: connection closed")));
        QCOMPARE(log->contains(QStringLiteral("A timer fired 600 s late")), sleep);
    }
};

QTEST_GUILESS_MAIN(TestHomeAssistantLiveness)
#include "test_home_assistant_liveness.moc"
