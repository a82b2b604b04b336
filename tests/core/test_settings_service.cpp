/*
 * Tests how the settings service splits settings between a JSON preferences file and a keyring:
 * where the Home Assistant token goes, how a token stored in the record is moved, how damaged
 * records and failing stores are handled, and how clearing works. Before each test slot, init
 * builds a fresh temporary directory, preferences store, keychain store and service. After each
 * slot, cleanup removes the two keyring entries a test may touch and drops the objects in reverse
 * order of creation. Helpers block on coroutine tasks and return any failure as text, so that a
 * failed comparison shows the message. An in-memory credential store that can be made to fail
 * replaces the keyring where a test needs failing reads, writes or removals. loadAfresh rebuilds
 * the store and service on the same file to show what a later start would load.
 */
#include "services/credential_store.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "support/log_capture.h"
#include "support/warnings.h"
#include "utils/app_error.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>

using namespace quillane;

namespace {

// The token test compares the service's own entry name, so a check here sees the entry the service
// writes.
const QString tokenEntry = CredentialStore::homeAssistantTokenEntry;
// cleanup removes this entry and the token entry after every test, so the run's keyring service is
// left with no entries.
const QString otherEntry = QStringLiteral("testEntry");

// The path comes from QUILLANE_TEST_DATA, and a missing file aborts the whole run. Trimming drops
// a trailing newline from the file, so the text can be compared exactly with a record the store
// wrote.
QString fixture(const QString &name)
{
    QFile file(QStringLiteral(QUILLANE_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data file");
    return QString::fromUtf8(file.readAll().trimmed());
}

// The try catches an exception of any type and turns it into text with errorText. An empty QString
// marks success, which is what the QCOMPARE calls against QString() check.
QCoro::Task<QString> errorOf(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return errorText(std::current_exception());
    }
    co_return QString();
}

// Runs a task to its end; what it threw comes back as its text, "" when it succeeded.
QString failureOf(QCoro::Task<> task)
{
    // QCoro::waitFor blocks until the coroutine ends, so each call site reads as a plain
    // synchronous call.
    return QCoro::waitFor(errorOf(std::move(task)));
}

// A read whose failure comes back as the text "<failed: ...>", so that a
// comparison shows it instead of the test hanging on an exception.
QCoro::Task<std::optional<QString>> readOrFailure(CredentialStore &store, QString entry)
{
    try {
        // A successful read passes the optional through unchanged, so nullopt still means that no
        // entry exists.
        co_return co_await store.readSecret(entry);
    } catch (...) {
        // On failure the optional holds text, so it can never equal nullopt. A test that expects
        // an absent entry therefore fails and shows the message.
        co_return QStringLiteral("<failed: ") + errorText(std::current_exception()) + QLatin1Char('>');
    }
}

// Defaults to the token entry, which most of the tests inspect.
std::optional<QString> readSecret(CredentialStore &store, const QString &entry = tokenEntry)
{
    return QCoro::waitFor(readOrFailure(store, entry));
}

// A credential store in memory that fails on demand; the real keyring serves
// every other test.
class FlakyCredentialStore : public CredentialStore {
public:
    // Entries by name. Tests read this map directly to check what a store call left behind.
    QHash<QString, QString> secrets;
    // Each flag makes the matching call throw an AppError before it touches secrets, so a failed
    // call leaves the map unchanged.
    bool failReads = false;
    bool failWrites = false;
    bool failRemovals = false;
    // Runs only after a successful insert. A test uses it to break the preferences file between
    // the token write and the record write of a save.
    std::function<void()> afterWrite;

    QCoro::Task<std::optional<QString>> readSecret(QString entry) override
    {
        if (failReads)
            throw AppError::exception(QStringLiteral("The keyring is locked"));
        // An unknown entry yields nullopt, as the real keychain store does in keychainEntries.
        co_return secrets.contains(entry) ? std::optional<QString>(secrets.value(entry)) : std::nullopt;
    }

    QCoro::Task<> writeSecret(QString entry, QString secret) override
    {
        if (failWrites)
            throw AppError::exception(QStringLiteral("The keyring refused the write"));
        // insert overwrites any earlier value for the entry, like the second write in
        // keychainEntries.
        secrets.insert(entry, secret);
        if (afterWrite)
            afterWrite();
        co_return;
    }

    QCoro::Task<> removeSecret(QString entry) override
    {
        if (failRemovals)
            throw AppError::exception(QStringLiteral("The keyring refused the removal"));
        // Removing an absent entry is a no-op and not an error, matching the keychain behaviour
        // checked in keychainEntries.
        secrets.remove(entry);
        co_return;
    }
};

// Builds settings with one config holding the url and token, a system id and the default
// dashboard. Tests compare whole AppSettings values with the result, so equality covers all of
// these.
AppSettings connectedTo(const QString &url, const QString &token, const QString &systemId)
{
    return AppSettings({
        .homeAssistantConfig = HomeAssistantConfig { url, token },
        .systemId = systemId,
        .dashboardConfig = DashboardConfig::defaultConfig(),
    });
}

} // namespace

// QtTest runs init before and cleanup after each private slot. The service is built on the
// preferences and keychain store, so cleanup drops it before them.
class TestSettingsService : public QObject {
    Q_OBJECT

    QString _keychainService;
    // Owns the temporary folder that holds the preferences file. Resetting it deletes the folder.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<PreferencesStore> _preferences;
    std::unique_ptr<KeychainCredentialStore> _keychain;
    std::unique_ptr<SettingsService> _service;

    // Every store built in this file uses this path. Replacing the file with a folder here is how
    // tests make the store's writes fail.
    QString preferencesPath() const { return _dir->filePath(QStringLiteral("prefs/preferences.json")); }

    // What a later start of the application sees: a fresh store on the same file.
    AppSettings loadAfresh(CredentialStore &credentials)
    {
        // New objects are built here, so nothing held by _preferences or _service affects the
        // result. Only the file on disk and the credential store passed in do.
        PreferencesStore preferences(preferencesPath());
        SettingsService service(preferences, credentials);
        return QCoro::waitFor(service.loadSettings());
    }

    std::optional<QString> storedRecord() const
    {
        // A new store on the file shows what was written to disk, not the in-memory state of
        // _preferences. nullopt means the key is absent.
        return PreferencesStore(preferencesPath()).getString(QStringLiteral("app_settings"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Each run has its own keyring service, so runs never see each other's entries.
        _keychainService = QStringLiteral("QuillaneTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void init()
    {
        failOnUnexpectedWarnings({ QStringLiteral("Error loading settings"), QStringLiteral("Error saving settings"),
            QStringLiteral("Error removing the Home Assistant token") });
        _dir = std::make_unique<QTemporaryDir>();
        // QVERIFY returns from init on failure, so no stores are built on a folder that could not
        // be made.
        QVERIFY(_dir->isValid());
        _preferences = std::make_unique<PreferencesStore>(preferencesPath());
        // Uses the run's own service name from initTestCase, so the real keyring is shared only
        // within this run.
        _keychain = std::make_unique<KeychainCredentialStore>(_keychainService);
        _service = std::make_unique<SettingsService>(*_preferences, *_keychain);
    }

    void cleanup()
    {
        // Removal of an absent entry succeeds, so this check fails only when the keyring reports
        // an error. The entries are removed before the objects are reset.
        for (const QString &entry : { tokenEntry, otherEntry })
            QCOMPARE(failureOf(_keychain->removeSecret(entry)), QString());
        _service.reset();
        _keychain.reset();
        _preferences.reset();
        _dir.reset();
    }

    // Runs against the real keyring. An absent entry reads as nullopt, a second write replaces the
    // first, another service name cannot see the entry, and removal works even when repeated.
    void keychainEntries()
    {
        const QString entry = otherEntry;
        QCOMPARE(readSecret(*_keychain, entry), std::nullopt);
        QCOMPARE(failureOf(_keychain->writeSecret(entry, QStringLiteral("first-secret"))), QString());
        QCOMPARE(readSecret(*_keychain, entry), QStringLiteral("first-secret"));
        QCOMPARE(failureOf(_keychain->writeSecret(entry, QStringLiteral("second-secret"))), QString());
        QCOMPARE(readSecret(*_keychain, entry), QStringLiteral("second-secret"));

        // A different service name is a separate namespace, so the entry written under
        // _keychainService is absent here.
        KeychainCredentialStore otherService(_keychainService + QStringLiteral("-other"));
        QCOMPARE(readSecret(otherService, entry), std::nullopt);

        QCOMPARE(failureOf(_keychain->removeSecret(entry)), QString());
        QCOMPARE(readSecret(*_keychain, entry), std::nullopt);
        // Removing what is not there is not a failure.
        QCOMPARE(failureOf(_keychain->removeSecret(entry)), QString());
    }

    void emptyStoreGivesTheDefaultSettings()
    {
        LogCapture log;
        const AppSettings settings = QCoro::waitFor(_service->loadSettings());
        QCOMPARE(
            QString::fromUtf8(settings.toJson().toJsonText()), fixture(QStringLiteral("settings_default_record.json")));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.dump()));
    }

    void storedDashboardDefaults_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("topSensors");
        QTest::addColumn<QStringList>("favourites");
        const QStringList desk { QStringLiteral("light.desk") };
        // No dashboard at all gives two empty lists. Without a top-sensor key the defaults are
        // filled in, but an explicitly empty top-sensor list stays empty.
        QTest::newRow("no dashboard") << QStringLiteral("settings_without_dashboard.json") << QStringList()
                                      << QStringList();
        QTest::newRow("no top sensors") << QStringLiteral("settings_dashboard_without_top_sensors.json")
                                        << DashboardConfig::getDefaultTopSensorEntityIds() << desk;
        QTest::newRow("empty top sensors")
            << QStringLiteral("settings_dashboard_empty_top_sensors.json") << QStringList() << desk;
    }

    void storedDashboardDefaults()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, topSensors);
        QFETCH(QStringList, favourites);
        // Writes the record straight into the store, as if it were already on disk before the
        // service reads it.
        _preferences->setString(QStringLiteral("app_settings"), fixture(file));

        const AppSettings settings = QCoro::waitFor(_service->loadSettings());
        QCOMPARE(settings.systemId(), QStringLiteral("sys-1"));
        QCOMPARE(settings.dashboardConfig().topSensorEntityIds(), topSensors);
        QCOMPARE(settings.dashboardConfig().favoriteEntityIds(), favourites);
        QCOMPARE(settings.dashboardConfig().dashboardLayout(), DashboardConfig::getDefaultLayout());
    }

    void saveKeepsTheTokenOutOfTheRecord()
    {
        LogCapture log;
        const AppSettings settings = connectedTo(
            QStringLiteral("http://127.0.0.1:8123"), QStringLiteral("saved-token-0042"), QStringLiteral("sys-1"));
        // saveSettings must not throw for the test to continue. The checks below then inspect the
        // record, the keyring and a fresh load.
        QCOMPARE(failureOf(_service->saveSettings(settings)), QString());

        const QString record = storedRecord().value_or(QString());
        QVERIFY(!record.contains(QStringLiteral("saved-token-0042")));
        // QJsonObject equality compares the whole object, so any extra key such as a token field
        // inside homeAssistantConfig fails this check.
        QCOMPARE(
            QJsonDocument::fromJson(record.toUtf8()).object().value(QStringLiteral("homeAssistantConfig")).toObject(),
            QJsonObject({ { QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8123") } }));
        QCOMPARE(readSecret(*_keychain), QStringLiteral("saved-token-0042"));
        QCOMPARE(loadAfresh(*_keychain), settings);
        // After the save, the test expects logging::sanitize to turn the token into "[redacted]".
        QCOMPARE(logging::sanitize(QStringLiteral("saved-token-0042")), QStringLiteral("[redacted]"));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.dump()));
    }

    void aRecordWithoutConfigLeavesTheTokenAlone()
    {
        // The token is written before a save with no config. The save must leave it in place, and
        // the fresh load still yields empty settings because the record has no config.
        QCOMPARE(failureOf(_keychain->writeSecret(tokenEntry, QStringLiteral("earlier-token-77"))), QString());
        QCOMPARE(failureOf(_service->saveSettings(AppSettings())), QString());
        QCOMPARE(readSecret(*_keychain), QStringLiteral("earlier-token-77"));
        QCOMPARE(loadAfresh(*_keychain), AppSettings());
    }

    void tokenInTheClearIsMoved()
    {
        LogCapture log;
        // The fixture's record carries the token itself. Loading must move it: the record is
        // rewritten as in settings_token_moved.json, the keyring gains the token, and a fresh load
        // equals the first.
        _preferences->setString(QStringLiteral("app_settings"), fixture(QStringLiteral("settings_clear_token.json")));

        const AppSettings first = QCoro::waitFor(_service->loadSettings());
        QCOMPARE(first.homeAssistantConfig(),
            (HomeAssistantConfig {
                QStringLiteral("http://127.0.0.1:8123"), QStringLiteral("clear-text-token-abc123") }));
        QCOMPARE(first.systemId(), QStringLiteral("sys-9"));
        QCOMPARE(first.userRoleId(), 2);
        QVERIFY(first.dashboardConfig().dashboardLayout().isEmpty());

        QCOMPARE(storedRecord(), fixture(QStringLiteral("settings_token_moved.json")));
        QCOMPARE(readSecret(*_keychain), QStringLiteral("clear-text-token-abc123"));
        QCOMPARE(loadAfresh(*_keychain), first);

        QCOMPARE(logging::sanitize(QStringLiteral("clear-text-token-abc123")), QStringLiteral("[redacted]"));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.dump()));
    }

    void aFailedMoveKeepsTheClearToken()
    {
        LogCapture log;
        FlakyCredentialStore credentials;
        // The keyring write fails during the move, so the load still returns the token from the
        // record. It also logs the error and leaves the record byte for byte as it was.
        credentials.failWrites = true;
        SettingsService service(*_preferences, credentials);
        const QString clearRecord = fixture(QStringLiteral("settings_clear_token.json"));
        _preferences->setString(QStringLiteral("app_settings"), clearRecord);

        const AppSettings settings = QCoro::waitFor(service.loadSettings());
        QCOMPARE(settings.homeAssistantConfig()->token, QStringLiteral("clear-text-token-abc123"));
        QVERIFY2(log.containsLine(QStringLiteral("Error saving settings: Exception: The keyring refused the write")),
            qPrintable(log.dump()));
        QCOMPARE(storedRecord(), clearRecord);

        credentials.failWrites = false;
        // With writes working again, a second load on the same service retries the move. It keeps
        // the same settings, puts the token in the store and removes it from the record.
        QCOMPARE(QCoro::waitFor(service.loadSettings()), settings);
        QCOMPARE(credentials.secrets.value(tokenEntry), QStringLiteral("clear-text-token-abc123"));
        QVERIFY(!storedRecord()->contains(QStringLiteral("clear-text-token-abc123")));
    }

    void addressWithoutAnyTokenLoadsWithoutConfig()
    {
        // The record has a url but the keyring has no token. The config is dropped while the
        // system id and favourites load.
        _preferences->setString(QStringLiteral("app_settings"), fixture(QStringLiteral("settings_url_only.json")));
        const AppSettings settings = QCoro::waitFor(_service->loadSettings());
        QVERIFY(!settings.homeAssistantConfig());
        QCOMPARE(settings.systemId(), QStringLiteral("sys-5"));
        QCOMPARE(settings.dashboardConfig().favoriteEntityIds(),
            (QStringList { QStringLiteral("light.desk"), QStringLiteral("fan.bedroom") }));
    }

    void anUnreadableTokenLoadsWithoutConfig()
    {
        LogCapture log;
        FlakyCredentialStore credentials;
        // A failing keyring read also drops the config, but unlike the case above it logs the
        // error. The dashboard's two favourites from the record still load.
        credentials.failReads = true;
        _preferences->setString(QStringLiteral("app_settings"), fixture(QStringLiteral("settings_url_only.json")));

        const AppSettings settings = loadAfresh(credentials);
        QVERIFY(!settings.homeAssistantConfig());
        QCOMPARE(settings.dashboardConfig().favoriteEntityIds().size(), 2);
        QVERIFY2(log.containsLine(QStringLiteral("Error loading settings: Exception: The keyring is locked")),
            qPrintable(log.dump()));
    }

    void damagedRecordsGiveTheDefaults_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("not JSON") << QStringLiteral("{\"systemId\": ")
                                  << QStringLiteral(
                                         "Error loading settings: Exception: Stored settings are not valid JSON: ");
        QTest::newRow("JSON list") << QStringLiteral("[{\"systemId\":\"sys-1\"}]")
                                   << QStringLiteral(
                                          "Error loading settings: Exception: Stored settings are not a JSON object");
    }

    void damagedRecordsGiveTheDefaults()
    {
        QFETCH(QString, record);
        QFETCH(QString, logLine);
        LogCapture log;
        _preferences->setString(QStringLiteral("app_settings"), record);

        QCOMPARE(QCoro::waitFor(_service->loadSettings()), AppSettings());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(logLine), qPrintable(log.dump()));
    }

    // One field that cannot be read takes its default; the home, the account
    // ids and the favourites stay.
    void aDamagedFieldKeepsTheRestOfTheRecord_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("keepsTheHome");
        QTest::addColumn<QString>("logLine");
        // Each row damages one field of an otherwise valid record. A role id stored as text or a
        // theme stored as an object keeps the home, but a url stored as a number drops it.
        const QString favourites = QStringLiteral("\"dashboard_config\":{\"favoriteEntityIds\":[\"light.desk\"]}");
        QTest::newRow("role id as text")
            << QStringLiteral("{\"homeAssistantConfig\":{\"url\":\"http://127.0.0.1:8123\"},\"systemId\":\"sys-1\","
                              "\"userRoleId\":\"12\",")
                + favourites + QLatin1Char('}')
            << true
            << QStringLiteral("Error loading settings: Exception: Invalid settings value "
                              "\"userRoleId\": expected an integer or null");
        QTest::newRow("address not text")
            << QStringLiteral("{\"homeAssistantConfig\":{\"url\":8123},\"systemId\":\"sys-1\",") + favourites
                + QLatin1Char('}')
            << false
            << QStringLiteral("Error loading settings: Exception: Invalid settings value \"url\": expected a text");
        QTest::newRow("theme of a newer version")
            << QStringLiteral(
                   "{\"homeAssistantConfig\":{\"url\":\"http://127.0.0.1:8123\"},\"systemId\":\"sys-1\","
                   "\"dashboard_config\":{\"favoriteEntityIds\":[\"light.desk\"],\"theme\":{\"mode\":\"dark\"}}}")
            << true
            << QStringLiteral(
                   "Error loading settings: Exception: Invalid settings value \"theme\": expected a text or null");
    }

    void aDamagedFieldKeepsTheRestOfTheRecord()
    {
        QFETCH(QString, record);
        QFETCH(bool, keepsTheHome);
        QFETCH(QString, logLine);
        // The token is written before the record, so in rows that keep the home the token comes
        // from the keyring.
        QCOMPARE(failureOf(_keychain->writeSecret(tokenEntry, QStringLiteral("kept-token-0815"))), QString());
        LogCapture log;
        _preferences->setString(QStringLiteral("app_settings"), record);

        const AppSettings settings = QCoro::waitFor(_service->loadSettings());
        QCOMPARE(settings.systemId(), QStringLiteral("sys-1"));
        QCOMPARE(settings.dashboardConfig().favoriteEntityIds(), QStringList { QStringLiteral("light.desk") });
        QCOMPARE(settings.homeAssistantConfig().has_value(), keepsTheHome);
        if (keepsTheHome)
            QCOMPARE(settings.homeAssistantConfig()->token, QStringLiteral("kept-token-0815"));
        // Comparing the whole list requires exactly one log line per damaged field.
        QCOMPARE(log.lines(), QStringList { logLine });
    }

    // Keys a newer version wrote stay in the record when this one saves it.
    void aSaveKeepsTheKeysOfANewerVersion()
    {
        QCOMPARE(failureOf(_keychain->writeSecret(tokenEntry, QStringLiteral("newer-token-0007"))), QString());
        // recordVersion at the top and cardSize inside the dashboard are keys the loaded settings
        // do not model. After the save both must still be in the record beside the changed
        // favourites.
        _preferences->setString(QStringLiteral("app_settings"),
            QStringLiteral(
                "{\"homeAssistantConfig\":{\"url\":\"http://127.0.0.1:8123\"},\"systemId\":\"sys-1\","
                "\"dashboard_config\":{\"favoriteEntityIds\":[],\"cardSize\":\"large\"},\"recordVersion\":2}"));
        const AppSettings loaded = QCoro::waitFor(_service->loadSettings());
        const AppSettings changed = loaded.copyWith(
            loaded.dashboardConfig().copyWith({ .favoriteEntityIds = QStringList { QStringLiteral("light.desk") } }));
        QCOMPARE(failureOf(_service->saveSettings(changed)), QString());

        const QJsonObject stored = QJsonDocument::fromJson(storedRecord().value_or(QString()).toUtf8()).object();
        QCOMPARE(stored.value(QStringLiteral("recordVersion")), QJsonValue(2));
        const QJsonObject dashboard = stored.value(QStringLiteral("dashboard_config")).toObject();
        QCOMPARE(dashboard.value(QStringLiteral("cardSize")), QJsonValue(QStringLiteral("large")));
        QCOMPARE(dashboard.value(QStringLiteral("favoriteEntityIds")).toArray().size(), 1);
        QCOMPARE(loadAfresh(*_keychain), changed);
    }

    void aRecordThatIsNotTextGivesTheDefaults()
    {
        LogCapture log;
        // setValue stores a JSON object rather than a string, so the record exists but is not
        // text. The load falls back to the defaults and logs "not a text".
        _preferences->setValue(
            QStringLiteral("app_settings"), QJsonObject { { QStringLiteral("systemId"), QStringLiteral("x") } });
        QCOMPARE(QCoro::waitFor(_service->loadSettings()), AppSettings());
        QVERIFY2(log.containsLine(
                     QStringLiteral("Error loading settings: Exception: Preference \"app_settings\" is not a text")),
            qPrintable(log.dump()));
    }

    // A save that fails half-way leaves the old server, no server or the new
    // server: never one server's address with another's token.
    void aFailedSaveNeverMixesServers_data()
    {
        // When keyringFails is set, the token write fails before the record is written. Otherwise
        // afterWrite breaks the file after the token has been written. Each case is run with the
        // same server and with a different one.
        QTest::addColumn<bool>("keyringFails");
        QTest::addColumn<bool>("sameServer");
        QTest::newRow("keyring fails, new server") << true << false;
        QTest::newRow("keyring fails, same server") << true << true;
        QTest::newRow("record write fails after the token, new server") << false << false;
        QTest::newRow("record write fails after the token, same server") << false << true;
    }

    void aFailedSaveNeverMixesServers()
    {
        QFETCH(bool, keyringFails);
        QFETCH(bool, sameServer);
        FlakyCredentialStore credentials;
        SettingsService service(*_preferences, credentials);
        const QString oldUrl = QStringLiteral("http://10.0.0.1:8123");
        // With the same server only the token and system id differ between the two saves.
        const QString newUrl = sameServer ? oldUrl : QStringLiteral("http://10.0.0.2:8123");
        const QString oldToken = QStringLiteral("token-of-old-server");
        const QString newToken = QStringLiteral("token-of-new-server");
        // The first save succeeds, giving a known old state both in the record and in the
        // credential store.
        QCOMPARE(failureOf(service.saveSettings(connectedTo(oldUrl, oldToken, QStringLiteral("sys-old")))), QString());

        // The record write after the token write fails: the store's file is
        // replaced by a folder (a failure that holds even for root).
        const QString path = preferencesPath();
        const QString keptPath = path + QStringLiteral(".kept");
        if (keyringFails) {
            credentials.failWrites = true;
        } else {
            // The lambda moves the real file aside and puts a folder at its path. A QVERIFY
            // failure here returns from the lambda only, but the failure is still recorded.
            credentials.afterWrite = [path, keptPath] {
                QVERIFY(QFile::rename(path, keptPath));
                QVERIFY(QDir().mkpath(path));
            };
        }

        LogCapture log;
        const QString failure
            = failureOf(service.saveSettings(connectedTo(newUrl, newToken, QStringLiteral("sys-new"))));
        QVERIFY(!failure.isEmpty());
        // The save's own failure text must also be logged after "Error saving settings: ".
        QVERIFY2(log.containsLine(QStringLiteral("Error saving settings: ") + failure), qPrintable(log.dump()));
        if (!keyringFails) {
            QVERIFY(QDir(path).removeRecursively());
            // Puts the first save's file back, so loadAfresh reads that record against whatever
            // the keyring now holds.
            QVERIFY(QFile::rename(keptPath, path));
        }

        // For example, with a new server and a failed record write the keyring already holds
        // token-of-new-server while the file still names 10.0.0.1. Loading must not pair that url
        // with that token, and no config at all is accepted.
        const AppSettings loaded = loadAfresh(credentials);
        if (const auto &config = loaded.homeAssistantConfig()) {
            const bool oldPair = config->url == oldUrl && config->token == oldToken;
            const bool newPair = config->url == newUrl && config->token == newToken;
            QVERIFY2(oldPair || newPair, qPrintable(config->url + QStringLiteral(" with ") + config->token));
        }
        // A failed keyring write on the same server changes nothing, so the old settings must load
        // in full.
        if (sameServer && keyringFails)
            QCOMPARE(loaded, connectedTo(oldUrl, oldToken, QStringLiteral("sys-old")));
    }

    void clearWithNothingStoredSucceeds()
    {
        // Clearing with no record and no token succeeds, and so does clearing a second time.
        QCOMPARE(failureOf(_service->clearSettings()), QString());
        QCOMPARE(failureOf(_service->clearSettings()), QString());
    }

    void clearRemovesTheRecordAndTheTokenOnly()
    {
        // Two unrelated keys are stored before the save. After the clear, only they must remain in
        // the file.
        _preferences->setString(QStringLiteral("user_pref_email"), QStringLiteral("someone@example.com"));
        _preferences->setString(QStringLiteral("notification_dismissed_n1"), QStringLiteral("2024-05-01T10:00:00"));
        QCOMPARE(failureOf(_service->saveSettings(connectedTo(QStringLiteral("http://127.0.0.1:8123"),
                     QStringLiteral("token-to-clear"), QStringLiteral("sys-1")))),
            QString());

        QCOMPARE(failureOf(_service->clearSettings()), QString());
        QCOMPARE(storedRecord(), std::nullopt);
        QCOMPARE(readSecret(*_keychain), std::nullopt);
        PreferencesStore reread(preferencesPath());
        // keys() on a fresh store reads the file, so this shows that only app_settings was removed
        // on disk.
        QCOMPARE(reread.keys(),
            (QStringList { QStringLiteral("notification_dismissed_n1"), QStringLiteral("user_pref_email") }));
        QCOMPARE(loadAfresh(*_keychain), AppSettings());
    }

    // Neither part of a clear stops the other; the token goes first, and a
    // token that stays is marked for a later removal.
    void aFailingPartOfAClearDoesNotStopTheOther_data()
    {
        QTest::addColumn<bool>("keyringFails");
        QTest::addColumn<QString>("error");
        // The keyring's message is fixed by the failing store, so it is compared exactly. A record
        // removal failure depends on the file system, so only a non-empty failure is checked.
        QTest::newRow("the token's removal fails")
            << true << QStringLiteral("Exception: The keyring refused the removal");
        QTest::newRow("the record's removal fails") << false << QString();
    }

    void aFailingPartOfAClearDoesNotStopTheOther()
    {
        QFETCH(bool, keyringFails);
        QFETCH(QString, error);
        FlakyCredentialStore credentials;
        SettingsService service(*_preferences, credentials);
        QCOMPARE(failureOf(service.saveSettings(connectedTo(QStringLiteral("http://127.0.0.1:8123"),
                     QStringLiteral("token-to-clear"), QStringLiteral("sys-1")))),
            QString());
        const QString path = preferencesPath();
        if (keyringFails) {
            credentials.failRemovals = true;
        } else {
            // The store's file replaced by a folder: its writes fail (even for root).
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkpath(path));
        }

        LogCapture log;
        const QString failure = failureOf(service.clearSettings());
        QVERIFY(!failure.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(failure, error);
        // The token is removed first, so a keyring failure still lets the record go. The token
        // that stays is marked pending, and the failure is logged.
        if (keyringFails) {
            QCOMPARE(credentials.secrets.value(tokenEntry), QStringLiteral("token-to-clear"));
            QCOMPARE(storedRecord(), std::nullopt);
            QVERIFY(service.tokenRemovalPending());
            QVERIFY(log.containsLine(QStringLiteral("Error removing the Home Assistant token: ") + failure));

            // The next try (a later start) removes it and the mark.
            credentials.failRemovals = false;
            QCOMPARE(failureOf(service.removeLeftoverToken()), QString());
            QVERIFY(!credentials.secrets.contains(tokenEntry));
            QVERIFY(!service.tokenRemovalPending());
            QVERIFY(!PreferencesStore(path).contains(QStringLiteral("app_settings_token_removal_pending")));
        } else {
            // The token removal came first and succeeded, so no mark is set. The record stays in
            // the service's store, and the folder is then removed from the path.
            QVERIFY(!credentials.secrets.contains(tokenEntry));
            QVERIFY(!service.tokenRemovalPending());
            QVERIFY(_preferences->contains(QStringLiteral("app_settings")));
            QVERIFY(QDir(path).removeRecursively());
        }
    }

    void aLeftoverTokenIsRemovedOnlyWhileMarked()
    {
        FlakyCredentialStore credentials;
        SettingsService service(*_preferences, credentials);
        const AppSettings first = connectedTo(
            QStringLiteral("http://127.0.0.1:8123"), QStringLiteral("token-of-first"), QStringLiteral("sys-1"));
        // Before any clear, nothing is marked, so removeLeftoverToken must leave the saved token
        // in place.
        QCOMPARE(failureOf(service.saveSettings(first)), QString());
        // Nothing marked: a stored token stays.
        QCOMPARE(failureOf(service.removeLeftoverToken()), QString());
        QCOMPARE(credentials.secrets.value(tokenEntry), QStringLiteral("token-of-first"));

        credentials.failRemovals = true;
        // The token removal fails during the clear, which sets the mark. A retry that fails the
        // same way must keep it.
        QVERIFY(!failureOf(service.clearSettings()).isEmpty());
        QVERIFY(service.tokenRemovalPending());
        // A retry that fails again keeps the mark.
        QCOMPARE(
            failureOf(service.removeLeftoverToken()), QStringLiteral("Exception: The keyring refused the removal"));
        QVERIFY(service.tokenRemovalPending());

        // A new home's token replaces the old one and clears the mark, so a
        // later start does not remove the new token.
        credentials.failRemovals = false;
        const AppSettings second = connectedTo(
            QStringLiteral("http://127.0.0.1:8125"), QStringLiteral("token-of-second"), QStringLiteral("sys-2"));
        QCOMPARE(failureOf(service.saveSettings(second)), QString());
        QVERIFY(!service.tokenRemovalPending());
        QCOMPARE(failureOf(service.removeLeftoverToken()), QString());
        QCOMPARE(loadAfresh(credentials), second);
    }
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSettingsService)
#include "test_settings_service.moc"
