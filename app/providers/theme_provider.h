#pragma once

#include "models/app_settings.h"
#include "services/settings_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTime>

#include <functional>
#include <memory>
#include <optional>

namespace quillane {

// The user's theme choice.
enum class AppThemeMode { light, dark, auto_ };

// "light", "dark" or "auto".
QString appThemeModeName(AppThemeMode mode);
// "light" and "dark" give those; any other text gives auto.
AppThemeMode appThemeModeFromName(const QString &name);
// "AppThemeMode.light", for log lines.
QString appThemeModeText(AppThemeMode mode);

// The toolkit's two-valued choice: which of the two colour themes is shown.
enum class ThemeBrightness { light, dark };

// Holds the theme choice of the application and decides which of the two
// colour themes is shown (the colours themselves are ui::AppTheme).
//
// It starts in auto, applies the stored "themePreference" once its own load
// of the settings ends, takes the dashboard's "theme" when nothing has been
// applied yet (loadThemePreference) and stores a choice made in the theme
// menu (setThemeMode). changed() follows every change of themeMode/isLoaded.
//
//   ThemeProvider theme;                  // starts loading the stored choice
//   connect(&theme, &ThemeProvider::changed, ...);
//   ui::themeFor(theme.getThemeMode());
class ThemeProvider : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QTime()>;

    // On the application's stores, reading the local time.
    explicit ThemeProvider(QObject *parent = nullptr);
    // On this settings access (not owned) and clock (tests).
    ThemeProvider(SettingsService &settings, Clock clock, QObject *parent = nullptr);
    ~ThemeProvider() override;

    AppThemeMode themeMode() const { return _themeMode; }
    bool isLoaded() const { return _isLoaded; }

    // Takes the dashboard configuration's theme, only while nothing has been applied.
    void loadThemePreference(const std::optional<AppSettings> &settings);
    // Sets and announces the choice at once, then stores it in these settings
    // (or in the stored ones when none are given). A failed save is logged.
    QCoro::Task<> setThemeMode(AppThemeMode mode, std::optional<AppSettings> settings);

    // When a choice was made with setThemeMode in this run and these settings
    // (another holder's copy, just stored) carry other theme values, stores the
    // choice over them, so the other holder's save does not revert it.
    QCoro::Task<> reassertChoice(AppSettings settings);
    // The account that made the choice has gone (a logout, another account):
    // the choice stays on screen but is no longer stored over other settings.
    void forgetChoice() { _chosen = false; }

    // The colour theme to show now; auto is dark from 18:00 to 05:59.
    ThemeBrightness getThemeMode() const;
    static ThemeBrightness brightnessAt(AppThemeMode mode, QTime time);

    // Ends when the initial load of the stored choice has ended (tests).
    bool initialLoadDone() const { return _initialLoadDone; }

    // The settings as setThemeMode stores them for this mode.
    static AppSettings withTheme(const AppSettings &settings, AppThemeMode mode);

Q_SIGNALS:
    void changed();
    // The choice was stored: these are the settings as written (tests and
    // holders of an in-memory copy of the settings).
    void themeStored(const quillane::AppSettings &settings);

private:
    QCoro::Task<> _loadInitialTheme();
    void apply(AppThemeMode mode);

    std::unique_ptr<SettingsService> _ownedSettings;
    SettingsService &_settingsService;
    Clock _clock;
    AppThemeMode _themeMode = AppThemeMode::auto_;
    bool _isLoaded = false;
    bool _initialLoadDone = false;
    bool _chosen = false;
};

} // namespace quillane
