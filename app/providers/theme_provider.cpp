/*
 * Maps theme modes to and from their stored names and holds the application's current mode. Both
 * constructors start a detached load of the stored themePreference; apply() sets the mode, marks
 * it loaded and emits changed(). setThemeMode applies a choice at once and then stores it, and
 * reassertChoice stores it again over settings another holder saved. getThemeMode turns the mode
 * into one of the two brightnesses, settling auto by the clock's hour.
 */
#include "theme_provider.h"

#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/logging.h"

#include <QPointer>

namespace quillane {

QString appThemeModeName(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::light:
        return QStringLiteral("light");
    case AppThemeMode::dark:
        return QStringLiteral("dark");
    // auto leaves the switch so that the final return also covers any value outside the three
    // enumerators.
    case AppThemeMode::auto_:
        break;
    }
    return QStringLiteral("auto");
}

AppThemeMode appThemeModeFromName(const QString &name)
{
    if (name == QLatin1String("light"))
        return AppThemeMode::light;
    if (name == QLatin1String("dark"))
        return AppThemeMode::dark;
    // Any other text, including an empty one, falls back to auto.
    return AppThemeMode::auto_;
}

QString appThemeModeText(AppThemeMode mode)
{
    return QStringLiteral("AppThemeMode.") + appThemeModeName(mode);
}

// _ownedSettings is declared before _settingsService, so it is built first and the reference binds
// to a live object.
ThemeProvider::ThemeProvider(QObject *parent)
    : QObject(parent)
    , _ownedSettings(std::make_unique<SettingsService>())
    , _settingsService(*_ownedSettings)
    , _clock([] { return QTime::currentTime(); })
{
    runDetached(_loadInitialTheme(), QStringLiteral("ThemeProvider"));
}

ThemeProvider::ThemeProvider(SettingsService &settings, Clock clock, QObject *parent)
    : QObject(parent)
    , _settingsService(settings)
    , _clock(std::move(clock))
{
    runDetached(_loadInitialTheme(), QStringLiteral("ThemeProvider"));
}

ThemeProvider::~ThemeProvider() = default;

QCoro::Task<> ThemeProvider::_loadInitialTheme()
{
    QPointer<ThemeProvider> self(this);
    try {
        const AppSettings settings = co_await _settingsService.loadSettings();
        // The provider may have been destroyed during the load; the guard keeps its members from
        // being touched.
        if (!self)
            co_return;
        // Only a stored themePreference is applied; without one the mode and the loaded flag are
        // left as they are, which leaves loadThemePreference free to apply the dashboard's theme.
        if (settings.themePreference())
            apply(appThemeModeFromName(*settings.themePreference()));
    } catch (...) {
        logging::warning(
            lcUi, QStringLiteral("Error loading theme preference: ") + errorText(std::current_exception()));
    }
    // Marked done after a failed load as well as a successful one, unless the provider is gone.
    if (self)
        _initialLoadDone = true;
}

void ThemeProvider::apply(AppThemeMode mode)
{
    _themeMode = mode;
    _isLoaded = true;
    Q_EMIT changed();
}

void ThemeProvider::loadThemePreference(const std::optional<AppSettings> &settings)
{
    // Once any mode has been applied, by the initial load or by a choice, the dashboard's theme is
    // ignored.
    if (_isLoaded || !settings)
        return;
    apply(appThemeModeFromName(settings->dashboardConfig().theme()));
}

AppSettings ThemeProvider::withTheme(const AppSettings &settings, AppThemeMode mode)
{
    const QString name = appThemeModeName(mode);
    // The name goes into the dashboard configuration's theme and is also passed as the second
    // copyWith argument; reassertChoice checks both themePreference and the dashboard theme
    // against it.
    return settings.copyWith(settings.dashboardConfig().copyWith({ .theme = name }), name);
}

QCoro::Task<> ThemeProvider::setThemeMode(AppThemeMode mode, std::optional<AppSettings> settings)
{
    QPointer<ThemeProvider> self(this);
    // The mode is applied and marked chosen before any await, so the screen changes even when the
    // save later fails.
    apply(mode);
    _chosen = true;
    try {
        if (!settings) {
            settings = co_await _settingsService.loadSettings();
            if (!self)
                co_return;
        }
        const AppSettings stored = withTheme(*settings, mode);
        co_await _settingsService.saveSettings(stored);
        if (self)
            Q_EMIT themeStored(stored);
    } catch (...) {
        logging::warning(lcUi, QStringLiteral("Error saving theme preference: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> ThemeProvider::reassertChoice(AppSettings settings)
{
    const QString name = appThemeModeName(_themeMode);
    // Nothing is stored when no choice was made in this run, or when both theme fields already
    // carry the current mode's name.
    if (!_chosen || (settings.themePreference() == name && settings.dashboardConfig().theme() == name))
        co_return;
    QPointer<ThemeProvider> self(this);
    const AppSettings stored = withTheme(settings, _themeMode);
    try {
        co_await _settingsService.saveSettings(stored);
        if (self)
            Q_EMIT themeStored(stored);
    } catch (...) {
        logging::warning(lcUi, QStringLiteral("Error saving theme preference: ") + errorText(std::current_exception()));
    }
}

ThemeBrightness ThemeProvider::brightnessAt(AppThemeMode mode, QTime time)
{
    switch (mode) {
    case AppThemeMode::light:
        return ThemeBrightness::light;
    case AppThemeMode::dark:
        return ThemeBrightness::dark;
    case AppThemeMode::auto_:
        break;
    }
    const int hour = time.hour();
    // For auto, hours 0 to 5 and 18 to 23 are dark: 17:59 gives hour 17 and light, 18:00 gives
    // dark.
    return hour < 6 || hour > 17 ? ThemeBrightness::dark : ThemeBrightness::light;
}

ThemeBrightness ThemeProvider::getThemeMode() const
{
    return brightnessAt(_themeMode, _clock());
}

} // namespace quillane
