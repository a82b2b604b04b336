#include "support/location_test_case.h"

#include "support/connected_client.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QtTest>

namespace location_bench {

void LocationTestCase::init()
{
    failOnUnexpectedWarnings();
    log = std::make_unique<LogCapture>();
    home = std::make_unique<SimHome>();
    QVERIFY(home->listen());
    client = std::make_unique<HomeAssistantService>();
    QVERIFY(connectToHome(*client, *home));
    registrar = std::make_unique<PluginRegistrar>();
    geo = std::make_shared<ScriptedGeolocation>();
    permissions = std::make_shared<ScriptedPermissions>();
    QVERIFY(registrar->registerPlugin(geo));
    QVERIFY(registrar->registerPlugin(permissions));
    makeService();
    home->clearRecords();
}

void LocationTestCase::cleanup()
{
    // What the tracking has on its way ends before the client goes: a command
    // and a webhook of the test's own come back after it.
    if (service)
        service->stopTracking();
    if (client && client->isConnected())
        runTask(client->getPersistentNotifications());
    if (client && home)
        runTask(client->sendWebhook(configOf(*home), QStringLiteral("settled"), {}));
    service.reset();
    deviceInfo.reset();
    registrar.reset();
    geo.reset();
    permissions.reset();
    client.reset();
    home.reset();
    QVERIFY2(!log->contains(QStringLiteral("simhome-token")), "no token in the log");
    log.reset();
}

} // namespace location_bench
