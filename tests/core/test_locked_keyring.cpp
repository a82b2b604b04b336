// A keyring that is locked (gnome-keyring's login collection before the user
// unlocks it) refuses every removal, and says so: a logout then keeps the
// marks that remove the Home Assistant token and the stored sign-in at the
// next start, and the next start signs nobody in. The keyring is a private
// gnome-keyring on a private session bus of this program, so locking it
// touches no other test.
#include "plugins/firebase_auth_plugin.h"
#include "services/credential_store.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "support/auth_emulator.h"
#include "support/private_keyring.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestLockedKeyring : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> _keyring;
    std::unique_ptr<AuthEmulator> _emulator;
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<KeychainCredentialStore> _credentials;

    std::unique_ptr<PreferencesStore> preferences() const
    {
        return std::make_unique<PreferencesStore>(_dir->filePath(u"preferences.json"_s));
    }

    std::shared_ptr<FirebaseAuthPlugin> startedPlugin(PreferencesStore &marks)
    {
        FirebaseAuthConfig config = FirebaseAuthConfig::emulator(_emulator->hostAndPort());
        config.removalMarks = &marks;
        auto plugin = std::make_shared<FirebaseAuthPlugin>(_credentials, config);
        if (!runTask(plugin->start(u"test-key"_s)).succeeded())
            return nullptr;
        return plugin;
    }

    std::optional<QString> stored(const QString &entry)
    {
        const Outcome<std::optional<QString>> read = runTask(_credentials->readSecret(entry));
        return read.succeeded() ? *read.value : u"<%1>"_s.arg(read.errorText());
    }

private Q_SLOTS:
    void initTestCase()
    {
        _keyring = std::make_unique<PrivateKeyring>(PrivateKeyring::Keyring::gnomeKeyring);
        QVERIFY2(_keyring->failure().isEmpty(), qPrintable(_keyring->failure()));
        _emulator = AuthEmulator::withoutOwnAccounts();
        if (!_emulator)
            QFAIL(qPrintable(AuthEmulator::missingReason()));
    }

    void init()
    {
        failOnUnexpectedWarnings({ u"Error removing the Home Assistant token"_s, u"[FirebaseAuth] "_s });
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _credentials = std::make_shared<KeychainCredentialStore>(
            u"QuillaneLocked-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(_keyring->unlock());
    }

    void cleanup() { QVERIFY(_keyring->unlock()); }

    // What the Secret Service answers: a removal from a locked collection
    // removes nothing and reports success, a read reports "not found".
    void aLockedKeyringRefusesRemovalsAndReads()
    {
        QVERIFY(runTask(_credentials->writeSecret(u"entry"_s, u"secret-1"_s)).succeeded());
        QVERIFY(_keyring->lock());
        const Outcome<void> removal = runTask(_credentials->removeSecret(u"entry"_s));
        QVERIFY(removal.failed());
        QCOMPARE(removal.errorText(), u"Exception: Failed to remove credential \"entry\": the keyring is locked"_s);
        QCOMPARE(stored(u"entry"_s), u"<Exception: Failed to read credential \"entry\": the keyring is locked>"_s);

        QVERIFY(_keyring->unlock());
        QCOMPARE(stored(u"entry"_s), u"secret-1"_s);
        QVERIFY(runTask(_credentials->removeSecret(u"entry"_s)).succeeded());
        QCOMPARE(stored(u"entry"_s), std::nullopt);
        // What was never there is still no failure, locked or not.
        QVERIFY(_keyring->lock());
        QVERIFY(runTask(_credentials->removeSecret(u"entry"_s)).succeeded());
    }

    void aLogoutWithTheKeyringLockedIsFinishedAtTheNextStart()
    {
        const QString email = _emulator->newEmail(u"locked"_s);
        _emulator->createAccount(email, u"password-1"_s);
        std::unique_ptr<PreferencesStore> prefs = preferences();
        SettingsService settings(*prefs, *_credentials);
        {
            const std::shared_ptr<FirebaseAuthPlugin> plugin = startedPlugin(*prefs);
            QVERIFY(plugin);
            QVERIFY(runTask(plugin->signInWithEmailAndPassword(email, u"password-1"_s)).succeeded());
            QVERIFY(stored(QString(FirebaseAuthPlugin::refreshTokenEntry)).value_or(QString()).size() > 10);
            const AppSettings home(
                { .homeAssistantConfig = HomeAssistantConfig { u"http://127.0.0.1:9"_s, u"ha-token"_s },
                    .dashboardConfig = DashboardConfig::emptyConfig() });
            QVERIFY(runTask(settings.saveSettings(home)).succeeded());

            // The logout, with the keyring locked: both removals fail, and say so.
            QVERIFY(_keyring->lock());
            QVERIFY(runTask(settings.clearSettings()).failed());
            QVERIFY(settings.tokenRemovalPending());
            QVERIFY(!prefs->contains(SettingsService::settingsKey));
            QVERIFY(runTask(plugin->signOut()).failed());
            QVERIFY(!plugin->currentUser());
            QCOMPARE(prefs->getBool(FirebaseAuthPlugin::removalPendingKey), true);
        }

        // The next start, the keyring unlocked again: nobody is signed in, and
        // the token and the sign-in are gone with their marks.
        QVERIFY(_keyring->unlock());
        QVERIFY(runTask(settings.removeLeftoverToken()).succeeded());
        QVERIFY(!settings.tokenRemovalPending());
        QCOMPARE(stored(CredentialStore::homeAssistantTokenEntry), std::nullopt);
        const std::shared_ptr<FirebaseAuthPlugin> next = startedPlugin(*prefs);
        QVERIFY(next);
        QVERIFY(!next->currentUser());
        QCOMPARE(stored(QString(FirebaseAuthPlugin::refreshTokenEntry)), std::nullopt);
        QCOMPARE(stored(QString(FirebaseAuthPlugin::userEntry)), std::nullopt);
        QVERIFY(!prefs->contains(FirebaseAuthPlugin::removalPendingKey));
    }

    // A start while the keyring is still locked restores nobody either, and
    // keeps the mark for the start after.
    void aStartWithTheKeyringStillLockedKeepsTheMark()
    {
        const QString email = _emulator->newEmail(u"still-locked"_s);
        _emulator->createAccount(email, u"password-1"_s);
        std::unique_ptr<PreferencesStore> prefs = preferences();
        {
            const std::shared_ptr<FirebaseAuthPlugin> plugin = startedPlugin(*prefs);
            QVERIFY(plugin);
            QVERIFY(runTask(plugin->signInWithEmailAndPassword(email, u"password-1"_s)).succeeded());
            QVERIFY(_keyring->lock());
            QVERIFY(runTask(plugin->signOut()).failed());
        }
        {
            const std::shared_ptr<FirebaseAuthPlugin> locked = startedPlugin(*prefs);
            QVERIFY(locked);
            QVERIFY(!locked->currentUser());
            QCOMPARE(prefs->getBool(FirebaseAuthPlugin::removalPendingKey), true);
        }
        QVERIFY(_keyring->unlock());
        const std::shared_ptr<FirebaseAuthPlugin> next = startedPlugin(*prefs);
        QVERIFY(next);
        QVERIFY(!next->currentUser());
        QCOMPARE(stored(QString(FirebaseAuthPlugin::refreshTokenEntry)), std::nullopt);
        QVERIFY(!prefs->contains(FirebaseAuthPlugin::removalPendingKey));
    }
};

QTEST_GUILESS_MAIN(TestLockedKeyring)
#include "test_locked_keyring.moc"
