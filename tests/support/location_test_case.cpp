#include "support/location_test_case.h"

#include "support/connected_client.h"

#include <QtTest>

namespace location_bench {

void LocationTestCase::init()
{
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
