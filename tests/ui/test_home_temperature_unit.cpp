// The home's temperature unit as the application state tells it (only for the
// home in use), the climate dialog's default range in the unit it shows, and
// the weather dialog and the top sensors in the home's unit where an entity
// names none.
#include "providers/app_state.h"
#include "screens/dashboard/dashboard_screen.h"
#include "services/auto_refresh_service.h"
#include "services/home_assistant_service.h"
#include "services/settings_service.h"
#include "services/user_preferences_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/grid/dashboard_components.h"
#include "ui/kit/real_slider.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quillane;
using namespace Qt::StringLiterals;
using UnitSystem = simhome::SimHome::UnitSystem;

Q_DECLARE_METATYPE(UnitSystem)

namespace {

// A fixture whose home reports these units, and a state connected to it.
AppState *connectedTo(AppStateFixture &f, UnitSystem units)
{
    if (!f.ready())
        return nullptr;
    f.home().setUnitSystem(units);
    if (!f.signInNewAccount())
        return nullptr;
    f.storeConfiguredHome();
    return &f.makeState();
}

// The texts of the labels under `widget` that carry this object name.
QStringList labelTexts(const QWidget *widget, const QString &name)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>(name))
        texts << label->text();
    return texts;
}

} // namespace

class TestHomeTemperatureUnit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }

    void theStateTellsTheUnitOfTheHomeInUseOnly()
    {
        AppStateFixture f;
        QVERIFY2(f.ready(), qPrintable(f.problem()));
        AppState *state = connectedTo(f, UnitSystem::metric);
        QVERIFY(state);
        QSignalSpy changed(state, &AppState::temperatureUnitChanged);
        QCOMPARE(state->temperatureUnit(), u"°F"_s); // not told yet
        QTRY_COMPARE_WITH_TIMEOUT(state->temperatureUnit(), u"°C"_s, 15000);
        QCOMPARE(changed.count(), 1);

        // The home is left; its client still holds the unit of the last server it reached.
        QVERIFY(runTask(state->logout()).succeeded());
        QCOMPARE(state->haService().temperatureUnit(), u"°C"_s);
        QCOMPARE(state->temperatureUnit(), u"°F"_s);
        QCOMPARE(changed.count(), 2);
    }

    void theClimateDialogsDefaultRangeIsInTheUnitItShows_data()
    {
        QTest::addColumn<UnitSystem>("units");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::newRow("a home in °C") << UnitSystem::metric << u"°C"_s << 10.0 << 30.0;
        QTest::newRow("a home in °F") << UnitSystem::usCustomary << u"°F"_s << 50.0 << 90.0;
    }

    void theClimateDialogsDefaultRangeIsInTheUnitItShows()
    {
        QFETCH(UnitSystem, units);
        QFETCH(QString, unit);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        AppStateFixture f;
        QVERIFY2(f.ready(), qPrintable(f.problem()));
        AppState *state = connectedTo(f, units);
        QVERIFY(state);
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected() && !state->isLoading(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(state->haService().temperatureUnit(), unit, 15000);
        QCOMPARE(state->temperatureUnit(), unit);

        // A thermostat that names neither a unit nor a range.
        const QString id = u"climate.unit_test_thermostat"_s;
        f.home().setState(id, u"heat"_s,
            { { u"friendly_name"_s, u"Thermostat"_s }, { u"temperature"_s, 21 }, { u"current_temperature"_s, 20.4 } });
        QTRY_VERIFY_WITH_TIMEOUT(state->entity(id), 10000);

        QWidget window;
        window.resize(1280, 720);
        window.show();
        EntityDialogFrame *frame
            = EntityDialogFrame::open(state->entity(id), EntityDialogContext { state, nullptr }, &window);
        auto *slider = frame->content()->findChild<RealSlider *>();
        QVERIFY(slider);
        QCOMPARE(slider->realMinimum(), minimum);
        QCOMPARE(slider->realMaximum(), maximum);
        QStringList texts;
        for (QLabel *label : frame->content()->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(u"21"_s + unit) && texts.contains(u"20"_s + unit), qPrintable(texts.join(u" | "_s)));
        frame->closeDialog();
        QTRY_VERIFY(!EntityDialogFrame::current(&window));
    }

    // A weather entity that names no unit, in a home in °C: the current
    // temperature and the forecast read in °C.
    void theWeatherDialogShowsTheHomesUnit()
    {
        AppStateFixture f;
        QVERIFY2(f.ready(), qPrintable(f.problem()));
        AppState *state = connectedTo(f, UnitSystem::metric);
        QVERIFY(state);
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected() && !state->isLoading(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(state->temperatureUnit(), u"°C"_s, 15000);

        // Weather is a domain the full loads leave out, so the dialog gets its
        // entity from here rather than from an event a later load would drop.
        const QJsonArray forecast { QJsonObject {
            { u"datetime"_s, u"2024-05-02T12:00:00+00:00"_s },
            { u"condition"_s, u"rainy"_s },
            { u"temperature"_s, 21.4 },
            { u"templow"_s, 11.6 },
        } };
        const EntityPtr weather = HassEntity::fromJson(QJsonObject {
            { u"entity_id"_s, u"weather.unit_test_home"_s },
            { u"state"_s, u"sunny"_s },
            { u"attributes"_s,
                QJsonObject {
                    { u"friendly_name"_s, u"Home"_s }, { u"temperature"_s, 18.5 }, { u"forecast"_s, forecast } } },
        });

        QWidget window;
        window.resize(1280, 720);
        window.show();
        EntityDialogFrame *frame = EntityDialogFrame::open(weather, EntityDialogContext { state, nullptr }, &window);
        QVERIFY(frame);
        QCOMPARE(labelTexts(frame->content(), u"temperature"_s), QStringList { u"19°C"_s });
        QCOMPARE(labelTexts(frame->content(), u"high"_s), QStringList { u"21°C"_s });
        QCOMPARE(labelTexts(frame->content(), u"low"_s), QStringList { u"12°C"_s });
        frame->closeDialog();
        QTRY_VERIFY(!EntityDialogFrame::current(&window));
    }

    // The top sensors of a home in °C whose temperature sensor and weather name
    // no unit: both read in °C, the sensor shown before the home told its unit
    // as soon as it has.
    void theTopSensorsShowTheHomesUnit()
    {
        AppStateFixture f;
        QVERIFY2(f.ready(), qPrintable(f.problem()));
        const QString weather = u"weather.forecast_home"_s;
        const QString sensor = u"sensor.average_temperature_sensor"_s;
        f.home().setUnitSystem(UnitSystem::metric);
        f.home().setState(sensor, u"21.2"_s, { { u"friendly_name"_s, u"Average Temperature Sensor"_s } });
        QVERIFY(f.signInNewAccount());
        f.storeConfiguredHome();
        SettingsService settings(f.preferences(), f.credentials());
        const auto stored = runTask(settings.loadSettings());
        QVERIFY(stored.succeeded());
        const AppSettings &record = *stored.value;
        QVERIFY(runTask(settings.saveSettings(record.copyWith(record.dashboardConfig().copyWith(
                            { .topSensorEntityIds = QStringList { weather, sensor } }))))
                    .succeeded());
        // The home's configuration is answered only once the sensor is shown.
        f.home().faults().holdResults(u"get_config"_s);
        AppState &state = f.makeState();
        UserPreferencesService preferences(&f.preferences());
        DashboardScreen screen(state, nullptr, &preferences);
        screen.resize(1280, 720);
        screen.show();
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected() && !state.isLoading(), 15000);
        const auto valueOf = [&screen](const QString &label) {
            for (const SensorPill *pill : screen.findChildren<SensorPill *>()) {
                if (pill->look().label == label)
                    return pill->look().value;
            }
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(valueOf(u"Avg Temp"_s), u"21°F"_s, 10000);
        f.home().releaseHeldResults();
        QTRY_COMPARE_WITH_TIMEOUT(state.temperatureUnit(), u"°C"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(valueOf(u"Avg Temp"_s), u"21°C"_s, 10000);
        // The weather comes with a change of its state, once the start-up's
        // loads are over (the refresh's first pass has started its timer):
        // full loads leave weather out, so an earlier one would drop it.
        QTRY_VERIFY_WITH_TIMEOUT(!state.isStartingUp() && !state.isLoading() && state.autoRefresh().hasTimer(), 15000);
        f.home().setState(
            weather, u"sunny"_s, { { u"friendly_name"_s, u"Forecast Home"_s }, { u"temperature"_s, 18.5 } });
        QTRY_COMPARE_WITH_TIMEOUT(valueOf(u"Weather"_s), u"19°C"_s, 10000);
    }
};

QTEST_MAIN(TestHomeTemperatureUnit)
#include "test_home_temperature_unit.moc"
