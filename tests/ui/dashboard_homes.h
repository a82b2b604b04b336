#pragma once

// The homes the dashboard tests run on:
// - a small sample with one card of most kinds, its favourites, top sensors
//   (one of them missing) and areas, filled in through the state's testing setters;
// - the dashboard on the simulated home (LiveDashboard), signed in at the Auth
//   Emulator, connected, in a 1280 x 720 page stack on the "All" tab.

#include "providers/app_state.h"
#include "screens/dashboard/dashboard_screen.h"
#include "services/user_preferences_service.h"
#include "support/app_state_fixture.h"
#include "ui/kit/page_stack.h"
#include "ui/ui_state.h"

#include <QApplication>
#include <QTest>

#include <memory>

inline QList<quillane::EntityPtr> sampleDashboardEntities()
{
    return {
        makeEntity(QStringLiteral("light.kitchen"), QStringLiteral("on"), QStringLiteral("Kitchen Light")),
        makeEntity(QStringLiteral("switch.pump"), QStringLiteral("off"), QStringLiteral("Pool Pump")),
        makeEntity(QStringLiteral("alarm_control_panel.quillane"), QStringLiteral("disarmed"),
            QStringLiteral("Quillane Alarm")),
        makeEntity(QStringLiteral("sensor.living_temperature"), QStringLiteral("84"),
            QStringLiteral("Living Temperature Sensor")),
        makeEntity(QStringLiteral("sensor.bath_humidity"), QStringLiteral("55"), QStringLiteral("Bath Humidity"),
            R"({"unit_of_measurement":"%"})"),
        makeEntity(QStringLiteral("binary_sensor.front_door"), QStringLiteral("on"), QStringLiteral("Front Door")),
        makeEntity(QStringLiteral("media_player.tv"), QStringLiteral("playing"), QStringLiteral("Living Room TV")),
        makeEntity(QStringLiteral("cover.garage"), QStringLiteral("closed"), QStringLiteral("Garage")),
        makeEntity(QStringLiteral("climate.hall"), QStringLiteral("heat"), QStringLiteral("Hall"),
            R"({"current_temperature":20.4})"),
        makeEntity(QStringLiteral("fan.ceiling"), QStringLiteral("off"), QStringLiteral("Ceiling Fan")),
    };
}

// The sample's settings, areas and entities, put into the state.
inline void fillSampleDashboardHome(quillane::AppState &state)
{
    using namespace quillane;
    state.setSettingsForTesting(
        makeSettings({ QStringLiteral("light.kitchen"), QStringLiteral("cover.garage"), QStringLiteral("fan.ceiling") },
            { QStringLiteral("alarm_control_panel.quillane"), QStringLiteral("sensor.living_temperature"),
                QStringLiteral("sensor.bath_humidity"), QStringLiteral("binary_sensor.front_door"),
                QStringLiteral("light.kitchen"), QStringLiteral("missing.sensor") },
            HomeAssistantConfig { QStringLiteral("http://127.0.0.1:9"), QStringLiteral("token") }));
    state.setEntitiesForTesting(sampleDashboardEntities());
    state.setEntityAreaMapForTesting({ { QStringLiteral("light.kitchen"), QStringLiteral("Kitchen") },
        { QStringLiteral("switch.pump"), QStringLiteral("Garden") },
        { QStringLiteral("cover.garage"), QStringLiteral("Garage") } });
}

// Shows the page stack as the active window of a 1280 x 720 screen.
inline void showDashboardWindow(quillane::ui::PageStack &stack)
{
    stack.resize(1280, 720);
    stack.show();
    // Under a real display without a window manager, focus needs an active window.
    stack.activateWindow();
    QApplication::setActiveWindow(&stack);
}

struct LiveDashboard {
    std::unique_ptr<AppStateFixture> f = std::make_unique<AppStateFixture>();
    std::unique_ptr<quillane::UserPreferencesService> preferences;
    std::unique_ptr<quillane::ui::PageStack> stack;
    quillane::DashboardScreen *screen = nullptr;

    ~LiveDashboard()
    {
        stack.reset();
        f.reset();
    }

    // Signs in, stores the simulated home and shows the dashboard once connected.
    quillane::AppState &connect()
    {
        using namespace quillane;
        f->signInNewAccount();
        f->storeConfiguredHome();
        AppState &state = f->makeState();
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(state.isConnected() && !state.isLoading(), 15000); }();
        preferences = std::make_unique<UserPreferencesService>(&f->preferences());
        stack = std::make_unique<ui::PageStack>();
        screen = new DashboardScreen(state, nullptr, preferences.get());
        stack->setRoot(screen);
        showDashboardWindow(*stack);
        screen->setTab(QStringLiteral("all"));
        return state;
    }
};
