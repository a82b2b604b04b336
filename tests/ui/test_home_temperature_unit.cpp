// The home's temperature unit as the application state tells it (only for the
// home in use), and the climate dialog's default range in the unit it shows.
#include "providers/app_state.h"
#include "services/home_assistant_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/task_runner.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/kit/real_slider.h"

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

} // namespace

class TestHomeTemperatureUnit : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
};

QTEST_MAIN(TestHomeTemperatureUnit)
#include "test_home_temperature_unit.moc"
