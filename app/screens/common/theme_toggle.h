#pragma once

#include "models/app_settings.h"
#include "providers/theme_provider.h"

#include <QPointer>
#include <QToolButton>

#include <functional>
#include <optional>

class QMenu;

namespace quillane::ui {

// The theme menu of the dashboard bar: a button whose icon shows the current
// choice (sun, moon, automatic brightness) and a menu of "Light", "Dark" and
// "Auto" (with "Based on time of day"); the current entry is bold with a
// primary-coloured icon. Choosing an entry, the current one too, calls
// ThemeProvider::setThemeMode with the application state's settings.
//
//   new ThemeToggle(*themeProvider, [state] { return state->settings(); });
class ThemeToggle : public QToolButton {
    Q_OBJECT
public:
    using SettingsSource = std::function<std::optional<AppSettings>()>;

    ThemeToggle(ThemeProvider &theme, SettingsSource settings, QWidget *parent = nullptr);

    static QString iconNameFor(AppThemeMode mode);
    QString currentIconName() const { return iconNameFor(_theme->themeMode()); }
    // Builds the menu as it is shown now (tests read its entries).
    QMenu *buildMenu();

    QSize sizeHint() const override { return QSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose(AppThemeMode mode);

    QPointer<ThemeProvider> _theme;
    SettingsSource _settings;
    QMenu *_menu;
};

} // namespace quillane::ui
