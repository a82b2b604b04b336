/*
 * Tests for PluginRegistrar, which keeps one plugin per name, with the names limited to
 * pluginRegistrationOrder. A second plugin under a taken name, a null plugin or a name outside
 * that order is refused with a logged "Plugin registration refused: " line, and the first plugin
 * stays. Lookup is by interface type through find<T> or by name through contains.
 * registerHostPlugins registers the host's plugins in the fixed order, skips names already taken
 * and returns only the names it added. The process-wide instance can be emptied with
 * resetInstance.
 */
#include "plugin_api/account_auth_plugin.h"
#include "plugin_api/cloud_app_plugin.h"
#include "plugin_api/device_auth_plugin.h"
#include "plugin_api/document_store_plugin.h"
#include "plugin_api/plugin_registrar.h"
#include "plugins/host_plugins.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_result.h"
#include "support/warnings.h"
#include "utils/logging.h"

#include <QTest>

using namespace quillane;

namespace {

// Adds nothing to DocumentStorePlugin; the tests use it only as an object registered under that
// interface's name.
class FakeDocumentStore : public DocumentStorePlugin { };

// Used the same way for the DeviceAuthPlugin name, to take it before the host registers.
class FakeDeviceAuth : public DeviceAuthPlugin { };

// A plugin that names itself with a name outside the fixed order.
class StrayPlugin : public Plugin {
public:
    // This name is not in pluginRegistrationOrder, so registerPlugin refuses it and logs "unknown
    // name MysteryPlugin".
    QLatin1String pluginName() const override { return QLatin1String("MysteryPlugin"); }
};

// Builds the expected lists from Latin-1 literals so they compare directly with the QStringLists
// the registrar returns.
QStringList texts(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list << QString::fromLatin1(name);
    return list;
}

// No positionSources are set here, yet the host still registers GeolocationPlugin, as the expected
// lists show.
HostPluginOptions offlineOptions()
{
    // No stored sign-in: starting the authentication client needs no server.
    HostPluginOptions options;
    options.credentials = std::make_shared<MemoryCredentialStore>();
    options.auth = FirebaseAuthConfig::emulator(QStringLiteral("127.0.0.1:9"));
    return options;
}

} // namespace

class TestPluginRegistrar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The refusal warning is tolerated because several tests cause it on purpose; other warnings
    // count as unexpected.
    void init() { failOnUnexpectedWarnings({ QStringLiteral("Plugin registration refused: ") }); }
    // Logging is installed once for the whole case, before any LogCapture is made.
    void initTestCase() { logging::install(); }

    // Each interface's registrationName must equal its entry in the fixed order; GeolocationPlugin
    // is index 3 and DeviceAuthPlugin index 4.
    void theOrderIsFixed()
    {
        QStringList names;
        for (const QLatin1String name : pluginRegistrationOrder)
            names << QString(name);
        QCOMPARE(names,
            texts({ "DocumentStorePlugin", "AccountAuthPlugin", "CloudAppPlugin", "GeolocationPlugin",
                "DeviceAuthPlugin", "PermissionPlugin", "UrlOpenerPlugin" }));
        QCOMPARE(QString(DocumentStorePlugin::registrationName), names.at(0));
        QCOMPARE(QString(AccountAuthPlugin::registrationName), names.at(1));
        QCOMPARE(QString(CloudAppPlugin::registrationName), names.at(2));
        QCOMPARE(QString(DeviceAuthPlugin::registrationName), names.at(4));
    }

    // On an empty registrar the host adds all seven, so its return value and registeredNames are
    // the same list.
    void theHostRegistersItsPluginsInTheFixedOrder()
    {
        PluginRegistrar registrar;

        const QStringList registered = registerHostPlugins(registrar, offlineOptions());

        const QStringList present = texts({ "DocumentStorePlugin", "AccountAuthPlugin", "CloudAppPlugin",
            "GeolocationPlugin", "DeviceAuthPlugin", "PermissionPlugin", "UrlOpenerPlugin" });
        QCOMPARE(registered, present);
        QCOMPARE(registrar.registeredNames(), present);
        QVERIFY(registrar.find<DocumentStorePlugin>());
        QVERIFY(registrar.find<DeviceAuthPlugin>());

        // The app's authentication client is the registered AccountAuthPlugin.
        const auto app = registrar.find<CloudAppPlugin>();
        QVERIFY(app);
        // The app plugin is registered uninitialized; initializeApp must run before auth() is
        // used.
        QVERIFY(!app->isInitialized());
        const FirebaseOptions options { QStringLiteral("key"), QStringLiteral("app"), QStringLiteral("sender"),
            QStringLiteral("demo-quillane"), QStringLiteral("bucket") };
        finish(app->initializeApp(options));
        // The pointers are compared, so the app must hand out the very object registered as
        // AccountAuthPlugin, not a copy.
        QVERIFY(app->auth() == registrar.find<AccountAuthPlugin>());
        // With an empty credential store there is no signed-in user, so currentUser is a default
        // AuthState.
        QCOMPARE(app->auth()->currentUser(), AuthState());
    }

    // The refused second store must not replace the first: find still returns the first pointer
    // and the name is listed once.
    void aSecondRegistrationOfANameIsRefused()
    {
        PluginRegistrar registrar;
        const auto first = std::make_shared<FakeDocumentStore>();
        LogCapture log;

        QVERIFY(registrar.registerPlugin(first));
        QVERIFY(!registrar.registerPlugin(std::make_shared<FakeDocumentStore>()));

        QVERIFY(registrar.find<DocumentStorePlugin>() == first);
        QCOMPARE(registrar.registeredNames(), texts({ "DocumentStorePlugin" }));
        QVERIFY(
            log.containsLine(QStringLiteral("Plugin registration refused: DocumentStorePlugin is already registered")));
    }

    void theHostLeavesOutNamesAlreadyTaken()
    {
        // A fake registered first stays; the host registers the others.
        PluginRegistrar registrar;
        const auto fake = std::make_shared<FakeDeviceAuth>();
        QVERIFY(registrar.registerPlugin(fake));

        const QStringList registered = registerHostPlugins(registrar, offlineOptions());

        QCOMPARE(registered,
            texts({ "DocumentStorePlugin", "AccountAuthPlugin", "CloudAppPlugin", "GeolocationPlugin",
                "PermissionPlugin", "UrlOpenerPlugin" }));
        // registeredNames follows registration order, not the fixed order, so the fake registered
        // first heads the list while the host's return value leaves DeviceAuthPlugin out.
        QCOMPARE(registrar.registeredNames(),
            texts({ "DeviceAuthPlugin", "DocumentStorePlugin", "AccountAuthPlugin", "CloudAppPlugin",
                "GeolocationPlugin", "PermissionPlugin", "UrlOpenerPlugin" }));
        QVERIFY(registrar.find<DeviceAuthPlugin>() == fake);
    }

    // Finding an interface that nothing implements gives nullptr, not an error.
    void lookupIsByInterface()
    {
        PluginRegistrar registrar;
        const auto store = std::make_shared<FakeDocumentStore>();
        QVERIFY(registrar.registerPlugin(store));

        QVERIFY(registrar.find<DocumentStorePlugin>() == store);
        QVERIFY(registrar.find<AccountAuthPlugin>() == nullptr);
        QVERIFY(registrar.find<CloudAppPlugin>() == nullptr);
        QVERIFY(registrar.contains(DocumentStorePlugin::registrationName));
        QVERIFY(!registrar.contains(DeviceAuthPlugin::registrationName));
    }

    void strayOrMissingPluginsAreRefused()
    {
        PluginRegistrar registrar;
        LogCapture log;

        // A null plugin is refused; only the stray name's refusal is checked in the log.
        QVERIFY(!registrar.registerPlugin(nullptr));
        QVERIFY(!registrar.registerPlugin(std::make_shared<StrayPlugin>()));

        QVERIFY(registrar.registeredNames().isEmpty());
        QVERIFY(log.containsLine(QStringLiteral("Plugin registration refused: unknown name MysteryPlugin")));
    }

    void theProcessRegistrarCanBeReset()
    {
        // instance() returns the same object on each call.
        PluginRegistrar &registrar = PluginRegistrar::instance();
        QCOMPARE(&PluginRegistrar::instance(), &registrar);
        QVERIFY(registrar.registerPlugin(std::make_shared<FakeDocumentStore>()));

        PluginRegistrar::resetInstance();

        QVERIFY(PluginRegistrar::instance().registeredNames().isEmpty());
        QVERIFY(PluginRegistrar::instance().registerPlugin(std::make_shared<FakeDocumentStore>()));
        // Reset again so no registration in the process registrar outlives this test.
        PluginRegistrar::resetInstance();
    }
};

QTEST_GUILESS_MAIN(TestPluginRegistrar)
#include "test_plugin_registrar.moc"
