/*
 * Shared frame for the Home Assistant client tests. Each test gets a new log capture, a listening
 * simulated home and a client with short limits. Cleanup destroys the client before the home and
 * checks that the log never holds the token text. The helpers connect the client, pick an unused
 * port, read the values of a status signal and answer a held request by hand.
 */
#include "support/home_assistant_test_case.h"

#include "support/connected_client.h"
#include "support/warnings.h"

#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

using namespace quillane;

const QString HomeAssistantTestCase::kitchen = QStringLiteral("light.kitchen_pendants");

HomeAssistantService::Limits HomeAssistantTestCase::shortLimits()
{
    HomeAssistantService::Limits limits;
    // 400 ms limits let tests of unanswered commands and requests end quickly.
    limits.commandTimeout = std::chrono::milliseconds(400);
    limits.requestTimeout = std::chrono::milliseconds(400);
    return limits;
}

json::OrderedObject HomeAssistantTestCase::entityData(const QString &entityId)
{
    json::OrderedObject data;
    data.insert(QStringLiteral("entity_id"), entityId);
    return data;
}

quint16 HomeAssistantTestCase::closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    // The port is bound here and freed when the server is destroyed on return, so nothing listens
    // on it afterwards.
    return server.serverPort();
}

QList<bool> HomeAssistantTestCase::statusValues(const QSignalSpy &spy)
{
    QList<bool> values;
    for (const QList<QVariant> &call : spy)
        values << call.at(0).toBool();
    return values;
}

bool HomeAssistantTestCase::connectClient()
{
    return connectToHome(*client, *home);
}

void HomeAssistantTestCase::answerHeld(const QString &type, const QByteArray &resultJson)
{
    // This waits until exactly one frame of that type has arrived. The answer then reuses that
    // frame's id: with id 7 and resultJson "[]" it sends
    // {"id":7,"type":"result","success":true,"result":[]}.
    QTRY_COMPARE(home->framesOfType(type).size(), 1);
    const int id = home->framesOfType(type)[0].json.toObject().value(QStringLiteral("id")).toInt();
    home->sendRawText(QStringLiteral("{\"id\":%1,\"type\":\"result\",\"success\":true,\"result\":%2}")
                          .arg(id)
                          .arg(QString::fromUtf8(resultJson)));
}

void HomeAssistantTestCase::init()
{
    failOnUnexpectedWarnings();
    log = std::make_unique<LogCapture>();
    home = std::make_unique<simhome::SimHome>();
    QVERIFY(home->listen());
    client = std::make_unique<HomeAssistantService>(shortLimits());
}

void HomeAssistantTestCase::cleanup()
{
    client.reset();
    home.reset();
    // The test fails if any captured line contains "simhome-token", and the whole log becomes the
    // failure message.
    QVERIFY2(!log->contains(QStringLiteral("simhome-token")), qPrintable(log->dump()));
    log.reset();
}
