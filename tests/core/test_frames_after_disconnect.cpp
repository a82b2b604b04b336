// Frames a channel had received when disconnect() left it closing are still
// read after the call: a big message, and every message behind it, waits its
// turn on the event queue. They change nothing: no connection announced, no
// state published, no command completed and no token sent, whether the client
// stays disconnected or has meanwhile connected to another home. The old home
// is a loopback peer of the test's own that writes its frames itself; the new
// one is the simulated home, or such a peer that answers its handshake at once.

#include "services/home_assistant_service.h"
#include "simhome/simhome.h"
#include "support/barriers.h"
#include "support/connected_client.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtEndian>
#include <QtTest>

#include <memory>

using namespace quillane;
using simhome::SimHome;

namespace {

const QString oldToken = QStringLiteral("token-of-the-old-home");
// Past the size from which the client reads a message after its signal.
constexpr qsizetype bigMessageBytes = 300 * 1024;
// The bound of every wait, for a broken run only: each wait ends when its condition holds.
constexpr int waitBound = 30000;

// A WebSocket home on 127.0.0.1 that answers the handshake of its one client,
// then writes the bytes it is given and keeps the payloads of the client's
// frames.
class HandWrittenHome : public QObject {
public:
    HandWrittenHome()
    {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this]() {
            _socket = _server.nextPendingConnection();
            connect(_socket, &QTcpSocket::readyRead, this, &HandWrittenHome::read);
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:") + QString::number(_server.serverPort()); }
    bool upgraded() const { return _upgraded; }
    void write(const QByteArray &bytes) { _socket->write(bytes); }
    const QByteArrayList &received() const { return _received; }

    // Takes the client's connection and answers its handshake now, without the
    // event loop: the client's socket, which waits for the answer, is driven
    // by hand too.
    bool upgradeNow(QTcpSocket *client)
    {
        const auto sent
            = [](QTcpSocket *socket) { return socket->bytesToWrite() == 0 || socket->waitForBytesWritten(waitBound); };
        if (!client->waitForConnected(waitBound) || !sent(client) || !_server.waitForNewConnection(waitBound))
            return false;
        while (!_upgraded && _socket->waitForReadyRead(waitBound)) { }
        return _upgraded && sent(_socket) && client->waitForReadyRead(waitBound);
    }

    // A server's frame: unmasked, text or continuation.
    static QByteArray frame(const QByteArray &payload, bool first, bool final)
    {
        QByteArray frame;
        frame += char((final ? 0x80 : 0x00) | (first ? 0x01 : 0x00));
        const quint64 size = quint64(payload.size());
        if (size < 126) {
            frame += char(size);
        } else if (size <= 0xffff) {
            frame += char(126);
            const quint16 big = qToBigEndian(quint16(size));
            frame += QByteArray(reinterpret_cast<const char *>(&big), sizeof big);
        } else {
            frame += char(127);
            const quint64 big = qToBigEndian(size);
            frame += QByteArray(reinterpret_cast<const char *>(&big), sizeof big);
        }
        return frame + payload;
    }

private:
    void read()
    {
        if (_upgraded) {
            _incoming += _socket->readAll();
            readFrames();
            return;
        }
        _request += _socket->readAll();
        if (!_request.contains("\r\n\r\n"))
            return;
        QByteArray key;
        for (const QByteArray &line : _request.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(line.indexOf(':') + 1).trimmed();
        const QByteArray accept = QCryptographicHash::hash(
            QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1)
                                      .toBase64();
        _socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: "
            + accept + "\r\n\r\n");
        _upgraded = true;
    }

    // The client's frames are masked.
    void readFrames()
    {
        while (_incoming.size() >= 2) {
            quint64 size = quint8(_incoming[1]) & 0x7f;
            qsizetype at = 2;
            if (size == 126 && _incoming.size() >= 4) {
                size = qFromBigEndian<quint16>(_incoming.constData() + 2);
                at = 4;
            } else if (size == 127 && _incoming.size() >= 10) {
                size = qFromBigEndian<quint64>(_incoming.constData() + 2);
                at = 10;
            } else if (size >= 126) {
                return;
            }
            if (quint64(_incoming.size()) < quint64(at) + 4 + size)
                return;
            const QByteArray mask = _incoming.mid(at, 4);
            QByteArray payload = _incoming.mid(at + 4, qsizetype(size));
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ mask[i % 4]);
            _received << payload;
            _incoming.remove(0, at + 4 + qsizetype(size));
        }
    }

    QTcpServer _server;
    QPointer<QTcpSocket> _socket;
    QByteArray _request;
    QByteArray _incoming;
    QByteArrayList _received;
    bool _upgraded = false;
};

QString stateChange(const QString &entityId, const QString &attributes = QString())
{
    return QStringLiteral("{\"type\":\"event\",\"event\":{\"event_type\":\"state_changed\",\"data\":{"
                          "\"entity_id\":\"%1\",\"new_state\":{\"entity_id\":\"%1\",\"state\":\"on\","
                          "\"attributes\":{%2},\"last_changed\":\"2024-05-01T10:00:00+00:00\","
                          "\"last_updated\":\"2024-05-01T10:00:00+00:00\"}}}}")
        .arg(entityId, attributes);
}

// The frames of the tables: "{id}" stands for a command's id.
const QString authRequired = QStringLiteral("{\"type\":\"auth_required\",\"ha_version\":\"2024.5.0\"}");
const QString authOk = QStringLiteral("{\"type\":\"auth_ok\",\"ha_version\":\"2024.5.0\"}");
const QString authInvalid = QStringLiteral("{\"type\":\"auth_invalid\",\"message\":\"Invalid access token\"}");
const QString result = QStringLiteral("{\"id\":{id},\"type\":\"result\",\"success\":true,\"result\":{}}");
const QString change = stateChange(QStringLiteral("sensor.old_home"));
// Integers past 64 bits: read the Qt way, not straight from the text.
const QString wideChange
    = stateChange(QStringLiteral("sensor.old_home"), QStringLiteral("\"count\":123456789012345678901234567890"));

// No time limit of the client's can end a channel or a command while a test waits.
HomeAssistantService::Limits patientLimits()
{
    HomeAssistantService::Limits limits;
    limits.commandTimeout = std::chrono::minutes(10);
    limits.liveness.authTimeout = std::chrono::minutes(10);
    return limits;
}

// What the client announces and publishes.
struct Announced {
    QList<bool> statuses;
    QStringList published;

    explicit Announced(HomeAssistantService &client)
    {
        QObject::connect(&client, &HomeAssistantService::connectionStatus, &client,
            [this](bool connected) { statuses << connected; });
        QObject::connect(&client, &HomeAssistantService::stateUpdates, &client,
            [this](const EntityPtr &entity) { published << entity->entityId(); });
    }
};

} // namespace

class TestFramesAfterDisconnect : public QObject {
    Q_OBJECT

    // Connects the client to the old home and waits until its channel is open.
    static QWebSocket *openChannel(HomeAssistantService &client, HandWrittenHome &oldHome)
    {
        if (!runTask(client.connect(HomeAssistantConfig { oldHome.url(), oldToken })).succeeded())
            return nullptr;
        QWebSocket *channel = client.findChild<QWebSocket *>();
        if (!channel
            || !QTest::qWaitFor([&]() { return channel->state() == QAbstractSocket::ConnectedState; }, waitBound))
            return nullptr;
        return channel;
    }

    // Sends a big message and the frame behind it. The big message ends in
    // the same write as the frame, so that the client gets both at once: its
    // first part alone goes first. Were the big message read before the frame
    // came, it would be read as the current channel's and its state published.
    static bool sendBehindABigMessage(HandWrittenHome &oldHome, QWebSocket *channel, const QString &frame)
    {
        QSignalSpy parts(channel, &QWebSocket::textFrameReceived);
        const QByteArray filler(bigMessageBytes, 'x');
        const QByteArray big = stateChange(QStringLiteral("sensor.old_home_big"),
            QStringLiteral("\"filler\":\"") + QString::fromLatin1(filler) + QLatin1Char('"'))
                                   .toUtf8();
        oldHome.write(HandWrittenHome::frame(big.first(big.size() - 1), true, false));
        if (!parts.wait(waitBound))
            return false;
        oldHome.write(
            HandWrittenHome::frame(big.last(1), false, true) + HandWrittenHome::frame(frame.toUtf8(), true, true));
        return true;
    }

    // Calls `act` right after the channel got the frame, and so before the
    // client reads the messages it holds back.
    template <typename Act> void whenReceived(QWebSocket *channel, const QString &frame, Act act)
    {
        QObject::connect(channel, &QWebSocket::textMessageReceived, this, [frame, act](const QString &message) {
            if (message == frame)
                act();
        });
    }

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }

    void framesOfTheClosingChannelChangeNothing_data()
    {
        QTest::addColumn<QString>("frame"); // "{id}": a command waiting on the old channel
        QTest::addColumn<bool>("otherHome"); // connect() to another home right after disconnect()
        QTest::newRow("auth_required") << authRequired << false;
        QTest::newRow("auth_required, then another home") << authRequired << true;
        QTest::newRow("auth_ok") << authOk << false;
        QTest::newRow("auth_ok, then another home") << authOk << true;
        QTest::newRow("auth_invalid") << authInvalid << false;
        QTest::newRow("auth_invalid, then another home") << authInvalid << true;
        QTest::newRow("result of a waiting command") << result << false;
        QTest::newRow("result of a waiting command, then another home") << result << true;
        QTest::newRow("state change") << change << false;
        QTest::newRow("state change, then another home") << change << true;
        QTest::newRow("state change read the Qt way") << wideChange << false;
        QTest::newRow("state change read the Qt way, then another home") << wideChange << true;
    }

    void framesOfTheClosingChannelChangeNothing()
    {
        QFETCH(QString, frame);
        QFETCH(bool, otherHome);
        LogCapture log;
        HandWrittenHome oldHome;
        SimHome newHome;
        QVERIFY(newHome.listen());
        HomeAssistantService client(patientLimits());
        QWebSocket *channel = openChannel(client, oldHome);
        QVERIFY(channel);

        std::shared_ptr<Outcome<QJsonObject>> waiting;
        if (frame.contains(QLatin1String("{id}"))) {
            frame.replace(QStringLiteral("{id}"), QString::number(client.nextId()));
            waiting = startTask(client.processConversation(QStringLiteral("hello")));
        }
        Announced announced(client);
        // Whether the new home had authenticated the client whenever it said it was connected.
        QList<bool> trueOnlyOnceAuthenticated;
        QObject::connect(&client, &HomeAssistantService::connectionStatus, this,
            [&](bool connected) { trueOnlyOnceAuthenticated << (!connected || newHome.authenticatedClients() == 1); });

        bool disconnected = false;
        std::shared_ptr<Outcome<void>> reconnected;
        whenReceived(channel, frame, [&]() {
            disconnected = true;
            client.disconnect();
            if (otherHome)
                reconnected = startTask(client.connect(configOf(newHome)));
        });
        QVERIFY(sendBehindABigMessage(oldHome, channel, frame));
        QTRY_VERIFY_WITH_TIMEOUT(disconnected, waitBound);

        // The old channel's end is handled after the messages it held back.
        QTRY_VERIFY_WITH_TIMEOUT(log.containsLine(QStringLiteral("WebSocket connection closed")), waitBound);
        if (otherHome) {
            QTRY_VERIFY_WITH_TIMEOUT(reconnected->done, waitBound);
            QVERIFY2(reconnected->succeeded(), qPrintable(reconnected->errorText()));
            QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), waitBound);
            QTRY_COMPARE_WITH_TIMEOUT(newHome.framesOfType(QStringLiteral("subscribe_events")).size(), 1, waitBound);
        }
        QVERIFY(queuedWorkHasRun());

        QCOMPARE(announced.statuses, otherHome ? (QList<bool> { false, true }) : (QList<bool> { false, false }));
        QVERIFY(!trueOnlyOnceAuthenticated.contains(false));
        QCOMPARE(client.isConnected(), otherHome);
        QVERIFY2(announced.published.isEmpty(), qPrintable(announced.published.join(QLatin1Char(' '))));
        if (waiting) {
            QVERIFY(waiting->done);
            QCOMPARE(waiting->errorText(), QStringLiteral("Exception: WebSocket disconnected"));
        }
        if (otherHome) {
            const QList<simhome::ReceivedFrame> auth = newHome.framesOfType(QStringLiteral("auth"));
            QCOMPARE(auth.size(), 1);
            QVERIFY(auth[0].text.contains(newHome.token()));
            for (const simhome::ReceivedFrame &received : newHome.frames())
                QVERIFY2(!received.text.contains(oldToken), qPrintable(received.text));
        }
    }

    // The event loop never opens a new channel before the old one's held-back
    // messages are read: here the new channel is opened by hand, without the
    // event loop, so that they meet a channel that could carry what they would
    // send. Nothing reaches it: no token, no subscription, and an old result
    // with the id of the new channel's command leaves that command waiting.
    void heldBackFramesReachNoOpenChannel_data()
    {
        QTest::addColumn<QString>("frame"); // "{id}": the new channel's command
        QTest::newRow("auth_required") << authRequired;
        QTest::newRow("auth_ok") << authOk;
        QTest::newRow("auth_invalid") << authInvalid;
        QTest::newRow("result of the new channel's command") << result;
        QTest::newRow("state change") << change;
        QTest::newRow("state change read the Qt way") << wideChange;
    }

    void heldBackFramesReachNoOpenChannel()
    {
        QFETCH(QString, frame);
        LogCapture log;
        HandWrittenHome oldHome;
        HandWrittenHome newHome;
        HomeAssistantService client(patientLimits());
        QWebSocket *channel = openChannel(client, oldHome);
        QVERIFY(channel);
        frame.replace(QStringLiteral("{id}"), QString::number(client.nextId()));
        Announced announced(client);

        bool disconnected = false;
        bool opened = false;
        std::shared_ptr<Outcome<QJsonObject>> command;
        whenReceived(channel, frame, [&]() {
            disconnected = true;
            client.disconnect();
            startTask(client.connect(HomeAssistantConfig { newHome.url(), QStringLiteral("token-of-the-new-home") }));
            const QList<QWebSocket *> channels = client.findChildren<QWebSocket *>();
            QWebSocket *next = channels.isEmpty() ? nullptr : channels.constLast();
            opened = next && next != channel && newHome.upgradeNow(next->findChild<QTcpSocket *>())
                && next->state() == QAbstractSocket::ConnectedState;
            if (opened)
                command = startTask(client.processConversation(QStringLiteral("hello")));
        });
        QVERIFY(sendBehindABigMessage(oldHome, channel, frame));
        QTRY_VERIFY_WITH_TIMEOUT(disconnected, waitBound);
        QVERIFY(opened);

        QTRY_VERIFY_WITH_TIMEOUT(log.containsLine(QStringLiteral("WebSocket connection closed")), waitBound);
        // A later command on the new channel: what the held-back messages
        // sent on it would have reached the new home before it.
        const auto later = startTask(client.processConversation(QStringLiteral("later")));
        QTRY_VERIFY_WITH_TIMEOUT(
            !newHome.received().isEmpty() && newHome.received().constLast().contains("\"later\""), waitBound);
        QVERIFY(queuedWorkHasRun());

        const QByteArrayList received = newHome.received();
        QCOMPARE(received.size(), 2);
        QVERIFY2(received[0].contains("\"hello\""), received[0].constData());
        QVERIFY(!command->done);
        QCOMPARE(announced.statuses, QList<bool> { false });
        QVERIFY(!client.isConnected());
        QVERIFY2(announced.published.isEmpty(), qPrintable(announced.published.join(QLatin1Char(' '))));

        // The commands still waiting end with their channel, while the event loop runs.
        client.disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(command->done && later->done, waitBound);
    }
};

QTEST_GUILESS_MAIN(TestFramesAfterDisconnect)
#include "test_frames_after_disconnect.moc"
