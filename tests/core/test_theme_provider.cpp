// The theme choice: the automatic rule, the stored choice, the dashboard's
// theme and the choice made in the menu, on a real preferences file.
#include "models/app_settings.h"
#include "providers/theme_provider.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillane;

// Registering both enums as metatypes is what lets them serve as QTest data columns and be read
// back with QFETCH in the table-driven tests below.
Q_DECLARE_METATYPE(quillane::AppThemeMode)
Q_DECLARE_METATYPE(quillane::ThemeBrightness)

class TestThemeProvider : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // _settings keeps references to the preferences store and the credential store, so it is
    // declared after them and is destroyed before them.
    std::unique_ptr<PreferencesStore> _preferences;
    MemoryCredentialStore _credentials;
    std::unique_ptr<SettingsService> _settings;

    // Each test gets a fresh temporary folder from init(), so this file starts out absent and only
    // the test's own saves create it.
    QString path() const { return _dir->filePath(QStringLiteral("prefs.json")); }

    // Stores a record with these two theme values (none: the key is null).
    void store(std::optional<QString> themePreference, const QString &dashboardTheme)
    {
        // The dashboard theme and the theme preference are set separately; passing std::nullopt
        // leaves the preference unset, while an empty QString stores an empty value.
        AppSettings settings = AppSettings().copyWith(
            DashboardConfig::emptyConfig().copyWith({ .theme = dashboardTheme }), std::move(themePreference));
        // The save runs to completion through the real SettingsService, so the provider later
        // reads exactly what was written to disk.
        QVERIFY(runTask(_settings->saveSettings(settings)).succeeded());
    }

    AppSettings stored()
    {
        // Reads the record back through the same service, so assertions see what setThemeMode
        // actually saved, not the provider's in-memory state.
        auto outcome = runTask(_settings->loadSettings());
        return *outcome.value;
    }

    // The clock is injected as a lambda returning a fixed time; noon gives light under the
    // automatic rule, and 22:00 gives dark.
    std::unique_ptr<ThemeProvider> provider(QTime time = QTime(12, 0))
    {
        auto theme = std::make_unique<ThemeProvider>(*_settings, [time] { return time; });
        const ThemeProvider *raw = theme.get();
        // QTRY_VERIFY returns with no value on failure, which cannot compile in a function
        // returning a unique_ptr, so it runs inside an immediately called void lambda.
        [&] { QTRY_VERIFY(raw->initialLoadDone()); }();
        return theme;
    }

private Q_SLOTS:
    void init()
    {
        // These two lines are logged on purpose by the failing-save test, so they must not count
        // as unexpected warnings.
        failOnUnexpectedWarnings(
            { QStringLiteral("Error saving settings"), QStringLiteral("Error saving theme preference") });
        _dir = std::make_unique<QTemporaryDir>();
        _preferences = std::make_unique<PreferencesStore>(path());
        // The credential store is a plain member that is not rebuilt per test, so its secrets are
        // cleared to keep tests independent.
        _credentials.secrets.clear();
        // The settings service is rebuilt last, over the newly created preferences store.
        _settings = std::make_unique<SettingsService>(*_preferences, _credentials);
    }

    void autoFollowsTheHour_data()
    {
        QTest::addColumn<AppThemeMode>("mode");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<ThemeBrightness>("expected");
        // The boundaries are inclusive at 06:00 and 18:00: 05:59:59 is still dark, 06:00 turns
        // light, 17:59:59 stays light, and 18:00 turns dark again.
        QTest::newRow("auto 00:00") << AppThemeMode::auto_ << QTime(0, 0) << ThemeBrightness::dark;
        QTest::newRow("auto 05:59") << AppThemeMode::auto_ << QTime(5, 59, 59) << ThemeBrightness::dark;
        QTest::newRow("auto 06:00") << AppThemeMode::auto_ << QTime(6, 0) << ThemeBrightness::light;
        QTest::newRow("auto 17:59") << AppThemeMode::auto_ << QTime(17, 59, 59) << ThemeBrightness::light;
        QTest::newRow("auto 18:00") << AppThemeMode::auto_ << QTime(18, 0) << ThemeBrightness::dark;
        // The fixed modes ignore the clock: light at 23:00 and dark at noon.
        QTest::newRow("light at night") << AppThemeMode::light << QTime(23, 0) << ThemeBrightness::light;
        QTest::newRow("dark at noon") << AppThemeMode::dark << QTime(12, 0) << ThemeBrightness::dark;
    }

    void autoFollowsTheHour()
    {
        QFETCH(AppThemeMode, mode);
        QFETCH(QTime, time);
        QFETCH(ThemeBrightness, expected);
        QCOMPARE(ThemeProvider::brightnessAt(mode, time), expected);
    }

    void namesBecomeChoices_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<AppThemeMode>("mode");
        QTest::newRow("light") << QStringLiteral("light") << AppThemeMode::light;
        QTest::newRow("dark") << QStringLiteral("dark") << AppThemeMode::dark;
        QTest::newRow("auto") << QStringLiteral("auto") << AppThemeMode::auto_;
        // Both an empty name and "Dark" fall back to auto, so matching is case-sensitive and
        // anything unrecognised means auto.
        QTest::newRow("empty") << QString() << AppThemeMode::auto_;
        QTest::newRow("other case") << QStringLiteral("Dark") << AppThemeMode::auto_;
    }

    void namesBecomeChoices()
    {
        QFETCH(QString, name);
        QFETCH(AppThemeMode, mode);
        QCOMPARE(appThemeModeFromName(name), mode);
        // The text form carries the enum's type name, so it differs from the lower-case name that
        // appThemeModeFromName accepts.
        QCOMPARE(appThemeModeText(AppThemeMode::auto_), QStringLiteral("AppThemeMode.auto"));
    }

    void aStoredChoiceWinsOverTheDashboardTheme()
    {
        // The stored choice says dark while the dashboard says light; the provider picks dark and
        // marks itself loaded.
        store(QStringLiteral("dark"), QStringLiteral("light"));
        auto theme = provider();
        QCOMPARE(theme->themeMode(), AppThemeMode::dark);
        QVERIFY(theme->isLoaded());
        // Loading the same record again leaves dark in place, so the dashboard theme cannot
        // override a stored choice.
        theme->loadThemePreference(stored());
        QCOMPARE(theme->themeMode(), AppThemeMode::dark);
    }

    void withoutAStoredChoiceTheFirstDashboardThemeIsTaken()
    {
        store(std::nullopt, QStringLiteral("light"));
        auto theme = provider(QTime(22, 0));
        // With no stored choice the provider is not yet loaded and uses auto, which gives dark at
        // 22:00.
        QVERIFY(!theme->isLoaded());
        QCOMPARE(theme->getThemeMode(), ThemeBrightness::dark); // auto, at night
        QSignalSpy changed(theme.get(), &ThemeProvider::changed);
        // A missing record is ignored and emits no change signal.
        theme->loadThemePreference(std::nullopt);
        QCOMPARE(changed.count(), 0);
        // The record's dashboard theme of light is taken over once, with exactly one change
        // signal.
        theme->loadThemePreference(stored());
        QCOMPARE(theme->themeMode(), AppThemeMode::light);
        QCOMPARE(changed.count(), 1);
        AppSettings dark
            = stored().copyWith(DashboardConfig::emptyConfig().copyWith({ .theme = QStringLiteral("dark") }));
        // A later dashboard theme of dark is ignored and emits nothing, because a choice has
        // already been applied.
        theme->loadThemePreference(dark);
        QCOMPARE(theme->themeMode(), AppThemeMode::light);
        QCOMPARE(changed.count(), 1);
    }

    void anUnknownStoredChoiceIsAutoAndCountsAsApplied()
    {
        // An empty preference, unlike a null one, counts as a stored choice: it maps to auto and
        // sets isLoaded.
        store(QString(), QStringLiteral("dark"));
        auto theme = provider();
        QVERIFY(theme->isLoaded());
        QCOMPARE(theme->themeMode(), AppThemeMode::auto_);
        theme->loadThemePreference(stored());
        QCOMPARE(theme->themeMode(), AppThemeMode::auto_);
    }

    void aChoiceIsShownAtOnceAndStoredInBothFields_data()
    {
        QTest::addColumn<bool>("somethingStored");
        QTest::newRow("a stored record") << true;
        QTest::newRow("nothing stored") << false;
    }

    void aChoiceIsShownAtOnceAndStoredInBothFields()
    {
        QFETCH(bool, somethingStored);
        if (somethingStored)
            store(QStringLiteral("light"), QStringLiteral("light"));
        auto theme = provider();
        QSignalSpy stored(theme.get(), &ThemeProvider::themeStored);
        // startTask begins the save without waiting for it, so the next checks see the state
        // before anything is written.
        auto outcome = startTask(theme->setThemeMode(AppThemeMode::dark, std::nullopt));
        QCOMPARE(theme->themeMode(), AppThemeMode::dark); // before anything is stored
        QVERIFY(theme->isLoaded());
        QTRY_VERIFY(outcome->done);
        QCOMPARE(stored.count(), 1);
        const AppSettings record = this->stored();
        QCOMPARE(record.themePreference(), std::optional<QString>(QStringLiteral("dark")));
        QCOMPARE(record.dashboardConfig().theme(), QStringLiteral("dark"));
        if (!somethingStored)
            QCOMPARE(record, ThemeProvider::withTheme(AppSettings(), AppThemeMode::dark));
    }

    void aChoiceIsStoredInTheSettingsGiven()
    {
        auto theme = provider();
        // The given settings carry a systemId; finding it in the saved record shows the save
        // starts from these settings rather than from the loaded ones.
        const AppSettings given
            = AppSettings({ .systemId = QStringLiteral("sys-1"), .dashboardConfig = DashboardConfig::emptyConfig() });
        QVERIFY(runTask(theme->setThemeMode(AppThemeMode::light, given)).succeeded());
        const AppSettings record = stored();
        QCOMPARE(record.systemId(), std::optional<QString>(QStringLiteral("sys-1")));
        QCOMPARE(record.themePreference(), std::optional<QString>(QStringLiteral("light")));
    }

    void aFailedSaveIsLoggedAndTheChoiceStays()
    {
        // The preferences file lies under a regular file: every write fails.
        QFile blocker(_dir->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The parent path is a regular file, so every attempt to create prefs.json beneath it
        // fails.
        PreferencesStore broken(_dir->filePath(QStringLiteral("blocker/prefs.json")));
        SettingsService settings(broken, _credentials);
        ThemeProvider theme(settings, [] { return QTime(12, 0); });
        QTRY_VERIFY(theme.initialLoadDone());
        LogCapture log;
        // The task still reports success; the failed save is only logged, and the chosen mode
        // stays in memory.
        QVERIFY(runTask(theme.setThemeMode(AppThemeMode::dark, AppSettings())).succeeded());
        QVERIFY(log.contains(QStringLiteral("Error saving theme preference: ")));
        QCOMPARE(theme.themeMode(), AppThemeMode::dark);
    }
};

QTEST_GUILESS_MAIN(TestThemeProvider)
#include "test_theme_provider.moc"
