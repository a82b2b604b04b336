/*
 * Drives each kind of entity dialog through Qt Test and checks what its widgets show. Every test
 * function opens a dialog for a made-up entity inside a new top-level window, then finds child
 * widgets by object name and compares their text, visibility, colour, slider range or geometry.
 * Data-driven tests pair a _data function that fills the table with a test function that fetches
 * one row at a time. The open and openFrame helpers replace any dialog already open, so each check
 * runs against one frame. Live behaviour is tested by pushing later entity versions through
 * updateEntity or applyStateUpdate while the dialog stays open.
 */
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/dialogs/dialog_calls.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/dialogs/mjpeg_view.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/controls.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/real_slider.h"
#include "ui_state.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <ctime>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// Returns the label's text, or a marker naming the missing label, so a lookup that finds nothing
// fails the comparison with a readable message instead of dereferencing null.
QString textOf(QWidget *root, const QString &name)
{
    auto *label = root->findChild<QLabel *>(name);
    return label ? label->text() : u"<no %1>"_s.arg(name);
}

// isVisibleTo(root) counts a widget as shown only when neither it nor any ancestor up to root is
// hidden, so a widget inside a hidden section reads as hidden; a missing widget also reads as not
// shown.
bool shown(QWidget *root, const QString &name)
{
    auto *widget = root->findChild<QWidget *>(name);
    return widget && widget->isVisibleTo(root);
}

} // namespace

// Each private slot is either a test or its data table, run by QTest::qExec from main; init and
// cleanup wrap every test function and each data row.
class TestEntityDialogViews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and data row: it installs the warning check, builds a
    // 1280x720 window for dialogs to open into, and creates a new UiState whose state object the
    // dialogs read; tests that need another size resize the window themselves.
    void init()
    {
        failOnUnexpectedWarnings(appStateConnectionLines());
        _window = std::make_unique<QWidget>();
        _window->resize(1280, 720);
        _window->show();
        _state = std::make_unique<UiState>();
    }
    // Resets the window before the state: dialogs are children of the window and hold a raw
    // pointer to the state through EntityDialogContext, so destroying the window first means no
    // dialog outlives the state it reads.
    void cleanup()
    {
        _window.reset();
        _state.reset();
    }

    // Each row gives the light state and attribute text, then the expected brightness label,
    // whether the colour-temperature and hue/saturation sections show, and the bulb icon colour;
    // brightness maps 0..255 to a clamped percentage, and a missing brightness reads as full.
    void light_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<QString>("percentage");
        QTest::addColumn<bool>("temperature");
        QTest::addColumn<bool>("hue");
        QTest::addColumn<QColor>("bulb");

        // Icon colours for an on light and an off light; an on light with a usable hs_color shows
        // that colour instead.
        const QColor amber(0xFBC02D), grey(0xBDBDBD);
        QTest::newRow("no brightness: 100") << u"on"_s << QByteArray("{}") << u"100%"_s << false << false << amber;
        // 128 of 255 is about 0.502, which the label shows as 50%.
        QTest::newRow("brightness 128: 50")
            << u"on"_s << QByteArray("{'brightness':128}") << u"50%"_s << false << false << amber;
        // Off hides both colour sections even when the attributes would allow them; the bulb turns
        // grey and the power switch reads off.
        QTest::newRow("off hides colour sections")
            << u"off"_s << QByteArray("{'brightness':0,'hs_color':[30,50],'min_mireds':153,'max_mireds':500}")
            << u"0%"_s << false << false << grey;
        // Hue 0 and saturation 100 become a fully saturated, full-value bulb colour, and the hue
        // and saturation sections show.
        QTest::newRow("hs colour of an on light") << u"on"_s << QByteArray("{'brightness':255,'hs_color':[0,100]}")
                                                  << u"100%"_s << false << true << QColor::fromHsvF(0, 1, 1);
        // hs_color must hold two numbers; three leave the hue section hidden.
        QTest::newRow("three numbers: no hue")
            << u"on"_s << QByteArray("{'hs_color':[1,2,3]}") << u"100%"_s << false << false << amber;
        QTest::newRow("min mireds alone: no temperature")
            << u"on"_s << QByteArray("{'min_mireds':153}") << u"100%"_s << false << false << amber;
        // The temperature section needs both ends of a range, in mireds or in kelvin.
        QTest::newRow("both mireds") << u"on"_s << QByteArray("{'min_mireds':153,'max_mireds':500}") << u"100%"_s
                                     << true << false << amber;
        // Out-of-range brightness is clamped: 300 reads as 100% and -40 as 0%.
        QTest::newRow("brightness above 255: 100")
            << u"on"_s << QByteArray("{'brightness':300}") << u"100%"_s << false << false << amber;
        QTest::newRow("brightness below 0: 0")
            << u"on"_s << QByteArray("{'brightness':-40}") << u"0%"_s << false << false << amber;
        QTest::newRow("kelvin range alone (current servers)")
            << u"on"_s << QByteArray("{'min_color_temp_kelvin':2000,'max_color_temp_kelvin':6535}") << u"100%"_s << true
            << false << amber;
        QTest::newRow("min kelvin alone: no temperature")
            << u"on"_s << QByteArray("{'min_color_temp_kelvin':2000}") << u"100%"_s << false << false << amber;
    }
    // Opens a desk light for each row; the hue and saturation sections are expected to show or
    // hide together, and the power switch follows whether the state is "on".
    void light()
    {
        QFETCH(QString, state);
        QFETCH(QByteArray, attributes);
        QFETCH(QString, percentage);
        QFETCH(bool, temperature);
        QFETCH(bool, hue);
        QFETCH(QColor, bulb);
        QWidget *dialog = open(dialogEntity(u"light.desk"_s, state, attributes));
        QCOMPARE(textOf(dialog, u"brightnessPercentage"_s), percentage);
        QCOMPARE(shown(dialog, u"colorTemp"_s), temperature);
        QCOMPARE(shown(dialog, u"hue"_s), hue);
        QCOMPARE(shown(dialog, u"saturation"_s), hue);
        QCOMPARE(dialog->findChild<ui::IconDisc *>(u"lightBulb"_s)->iconColor(), bulb);
        QCOMPARE(dialog->findChild<ui::ToggleSwitch *>(u"powerSwitch"_s)->isOn(), state == u"on"_s);
    }

    // A colour temperature outside the mireds sits at the nearer end; reversed mireds disable the slider.
    void lightTemperatureRange_data()
    {
        // Each row gives the attributes, the expected slider value and whether the slider accepts
        // input.
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<double>("position");
        QTest::addColumn<bool>("enabled");
        // A colour temperature of 100 mireds lies below the 153..500 range, so the slider sits at
        // 153; 900 sits at 500.
        QTest::newRow("below") << QByteArray("{'min_mireds':153,'max_mireds':500,'color_temp':100}") << 153.0 << true;
        QTest::newRow("above") << QByteArray("{'min_mireds':153,'max_mireds':500,'color_temp':900}") << 500.0 << true;
        QTest::newRow("none: the minimum") << QByteArray("{'min_mireds':153,'max_mireds':500}") << 153.0 << true;
        // With min above max the slider still reports the min, 500, but is disabled; an equal min
        // and max also disables it.
        QTest::newRow("reversed") << QByteArray("{'min_mireds':500,'max_mireds':153,'color_temp':300}") << 500.0
                                  << false;
        QTest::newRow("empty") << QByteArray("{'min_mireds':300,'max_mireds':300,'color_temp':300}") << 300.0 << false;
        // In kelvin the slider runs over the negated range: cool (high kelvin) at the left.
        const QByteArray kelvin("'min_color_temp_kelvin':2000,'max_color_temp_kelvin':6500");
        // The range 2000..6500 K becomes a slider over -6500..-2000, so 4000 K sits at -4000.
        QTest::newRow("kelvin") << "{" + kelvin + ",'color_temp_kelvin':4000}" << -4000.0 << true;
        // 1500 K is clamped up to 2000 K, giving -2000; 9000 K is clamped down to 6500 K, giving
        // -6500.
        QTest::newRow("kelvin below: the warm end") << "{" + kelvin + ",'color_temp_kelvin':1500}" << -2000.0 << true;
        QTest::newRow("kelvin above: the cool end") << "{" + kelvin + ",'color_temp_kelvin':9000}" << -6500.0 << true;
        // With no current kelvin value the slider rests at its minimum, -6500, the cool end.
        QTest::newRow("kelvin none: the cool end") << "{" + kelvin + "}" << -6500.0 << true;
        // When both unit systems are present, the kelvin attributes decide the position and the
        // mired values are ignored.
        QTest::newRow("kelvin wins over mireds")
            << "{" + kelvin + ",'color_temp_kelvin':4000,'min_mireds':153,'max_mireds':500,'color_temp':250}" << -4000.0
            << true;
        // A reversed kelvin range puts the slider at the negated max, -2000, and disables it.
        QTest::newRow("kelvin reversed") << QByteArray(
            "{'min_color_temp_kelvin':6500,'max_color_temp_kelvin':2000,'color_temp_kelvin':4000}")
                                         << -2000.0 << false;
    }
    // The section must show in every row, including the disabled ones, so only the slider's value
    // and enabled state vary.
    void lightTemperatureRange()
    {
        QFETCH(QByteArray, attributes);
        QFETCH(double, position);
        QFETCH(bool, enabled);
        QWidget *dialog = open(dialogEntity(u"light.desk"_s, u"on"_s, attributes));
        auto *slider = dialog->findChild<RealSlider *>(u"colorTempSlider"_s);
        QVERIFY(shown(dialog, u"colorTemp"_s));
        QCOMPARE(slider->isEnabled(), enabled);
        QCOMPARE(slider->realValue(), position);
    }

    // During a drag the percentage follows; an update from the server leaves the held slider alone.
    void lightDragSurvivesEcho()
    {
        // openFrame is used so later versions of the entity can be pushed into the same frame.
        EntityDialogFrame *frame = openFrame(dialogEntity(u"light.desk"_s, u"on"_s, "{'brightness':255}"));
        QWidget *dialog = frame->content();
        auto *slider = dialog->findChild<RealSlider *>(u"brightnessSlider"_s);
        // Pointer events go through the slider's vertical middle at the x of a given value, so the
        // drag maps to known values.
        const int y = slider->height() / 2;
        // Press at full brightness, then drag to a third: 1/3 is shown as 33% before anything
        // comes back from the server.
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(int(slider->xOfValue(1.0)), y));
        QTest::mouseMove(slider, QPoint(int(std::lround(slider->xOfValue(1.0 / 3))), y));
        QCOMPARE(textOf(dialog, u"brightnessPercentage"_s), u"33%"_s);
        // A server update arriving while the slider is still held must move neither the slider nor
        // the label.
        frame->updateEntity(dialogEntity(u"light.desk"_s, u"on"_s, "{'brightness':200}"));
        QCOMPARE(textOf(dialog, u"brightnessPercentage"_s), u"33%"_s);
        QVERIFY(slider->isHeld());
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(int(std::lround(slider->xOfValue(1.0 / 3))), y));
        // After release, 85 of 255 is exactly one third and matches the dragged value, so the
        // label stays at 33%.
        frame->updateEntity(dialogEntity(u"light.desk"_s, u"on"_s, "{'brightness':85}"));
        QCOMPARE(textOf(dialog, u"brightnessPercentage"_s), u"33%"_s);
        // A different later value is applied, which shows the slider follows the server again once
        // released.
        frame->updateEntity(dialogEntity(u"light.desk"_s, u"on"_s, "{'brightness':255}"));
        QCOMPARE(textOf(dialog, u"brightnessPercentage"_s), u"100%"_s);
    }

    void climate_data()
    {
        // Each row gives attributes, the expected target slider range, step count, target and
        // current labels, and whether the slider and the plus and minus buttons work; a negative
        // step count stands for zero, because the check clamps it with std::max.
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<int>("divisions");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("usable");
        // With 7..35 there is one step per degree, 28 in all; on the labels 21.5 is rounded to 22
        // and 21.4 to 21.
        QTest::newRow("7 to 35") << QByteArray(
            "{'min_temp':7,'max_temp':35,'temperature':21.5,'current_temperature':21.4}")
                                 << 7.0 << 35.0 << 28 << u"22°F"_s << u"21°F"_s << true;
        // Without min_temp and max_temp the range depends on the unit: 50..90 (40 steps) in
        // Fahrenheit, which is also used when no unit is given, and 10..30 (20 steps) in Celsius;
        // a missing target reads 20 and a missing current reads 0.
        QTest::newRow("no unit, no home unit told: Fahrenheit range")
            << QByteArray("{}") << 50.0 << 90.0 << 40 << u"20°F"_s << u"0°F"_s << true;
        QTest::newRow("Celsius range") << QByteArray("{'unit_of_measurement':'°C'}") << 10.0 << 30.0 << 20 << u"20°C"_s
                                       << u"0°C"_s << true;
        QTest::newRow("Fahrenheit range")
            << QByteArray("{'unit_of_measurement':'°F'}") << 50.0 << 90.0 << 40 << u"20°F"_s << u"0°F"_s << true;
        // A reversed or empty range keeps its ends on the slider but disables the slider and both
        // buttons.
        QTest::newRow("reversed range") << QByteArray("{'min_temp':30,'max_temp':10,'temperature':20}") << 30.0 << 10.0
                                        << -20 << u"20°F"_s << u"0°F"_s << false;
        QTest::newRow("empty range") << QByteArray("{'min_temp':20,'max_temp':20,'temperature':20}") << 20.0 << 20.0
                                     << 0 << u"20°F"_s << u"0°F"_s << false;
        // Values too large to show as whole numbers are written as "--", while the range stays
        // usable.
        QTest::newRow("figures beyond whole numbers")
            << QByteArray("{'min_temp':7,'max_temp':35,'temperature':1e300,'current_temperature':-1e300}") << 7.0
            << 35.0 << 28 << u"--"_s << u"--"_s << true;
        // The span from -1e308 to 1e308 overflows a double, so the slider gets no steps and is
        // disabled.
        QTest::newRow("span beyond a double") << QByteArray("{'min_temp':-1e308,'max_temp':1e308,'temperature':20}")
                                              << -1e308 << 1e308 << 0 << u"20°F"_s << u"0°F"_s << false;
        // 0..1e9 would need a billion steps, so the slider becomes continuous, with no divisions,
        // but stays usable.
        QTest::newRow("too many steps: continuous") << QByteArray("{'min_temp':0,'max_temp':1e9,'temperature':20}")
                                                    << 0.0 << 1e9 << 0 << u"20°F"_s << u"0°F"_s << true;
    }
    // Opens a heating climate entity for each row and checks the target slider together with both
    // step buttons.
    void climate()
    {
        QFETCH(QByteArray, attributes);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(int, divisions);
        QFETCH(QString, target);
        QFETCH(QString, current);
        QFETCH(bool, usable);
        QWidget *dialog = open(dialogEntity(u"climate.hall"_s, u"heat"_s, attributes));
        auto *slider = dialog->findChild<RealSlider *>(u"targetSlider"_s);
        QCOMPARE(slider->realMinimum(), minimum);
        QCOMPARE(slider->realMaximum(), maximum);
        QCOMPARE(slider->divisions(), std::max(0, divisions));
        QCOMPARE(textOf(dialog, u"targetTemperature"_s), target);
        QCOMPARE(textOf(dialog, u"currentTemperature"_s), current);
        QCOMPARE(slider->isEnabled(), usable);
        QCOMPARE(dialog->findChild<QAbstractButton *>(u"minusButton"_s)->isEnabled(), usable);
        QCOMPARE(dialog->findChild<QAbstractButton *>(u"plusButton"_s)->isEnabled(), usable);
    }

    // The target is read once: the server's later target does not move it; modes and badge follow.
    void climateFollowsOnlyWhatItShould()
    {
        // The first attributes give a target, an action and two modes, but no fan modes.
        const QByteArray first = "{'temperature':21,'hvac_action':'Heating','hvac_modes':['heat','heat_cool']}";
        EntityDialogFrame *frame = openFrame(dialogEntity(u"climate.hall"_s, u"heat"_s, first));
        QWidget *dialog = frame->content();
        // The action is shown upper-cased, and each mode becomes a chip named after the mode and
        // labelled in title case with spaces.
        QCOMPARE(textOf(dialog, u"hvacAction"_s), u"HEATING"_s);
        QVERIFY(dialog->findChild<QAbstractButton *>(u"chip_heat"_s));
        QCOMPARE(dialog->findChild<QAbstractButton *>(u"chip_heat_cool"_s)->text(), u"Heat Cool"_s);
        // The fan-mode section stays hidden until the entity lists fan modes.
        QVERIFY(!shown(dialog, u"fanModes"_s));
        // A single update changes the state, the target and the action and adds a fan mode, so
        // each reaction is checked against the same update.
        frame->updateEntity(dialogEntity(u"climate.hall"_s, u"heat_cool"_s,
            "{'temperature':25,'hvac_action':'drying','hvac_modes':['heat','heat_cool'],'fan_modes':['low']}"));
        // The target label keeps the first value, 21, even though the update says 25.
        QCOMPARE(textOf(dialog, u"targetTemperature"_s), u"21°F"_s);
        QCOMPARE(textOf(dialog, u"hvacAction"_s), u"DRYING"_s);
        QVERIFY(shown(dialog, u"fanModes"_s));
        // The selected chip follows the new state: heat_cool is selected and heat is not.
        auto *heatCool = dialog->findChild<ui::Chip *>(u"chip_heat_cool"_s);
        QVERIFY(heatCool && heatCool->isSelected());
        QVERIFY(!dialog->findChild<ui::Chip *>(u"chip_heat"_s)->isSelected());
    }

    // Each row gives the alarm status sensor's value and whether the status box, the confirm
    // button and the cancel button show.
    void alarm_data()
    {
        QTest::addColumn<QVariant>("status"); // invalid: no status sensor
        QTest::addColumn<bool>("box");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("no sensor") << QVariant() << false << false << false;
        // An empty status counts as no status: no box and no buttons.
        QTest::newRow("empty status") << QVariant(u""_s) << false << false << false;
        // The capitalised "Pending" still offers CONFIRM, just as the lower-case "pending" does in
        // the live test; "active" offers CANCEL, and "triggered" shows only the box.
        QTest::newRow("Pending") << QVariant(u"Pending"_s) << true << true << false;
        QTest::newRow("active") << QVariant(u"active"_s) << true << false << true;
        QTest::newRow("triggered") << QVariant(u"triggered"_s) << true << false << false;
    }
    void alarm()
    {
        QFETCH(QVariant, status);
        QFETCH(bool, box);
        QFETCH(bool, confirm);
        QFETCH(bool, cancel);
        // The panel is created first so it can both be listed in the state and be opened.
        const EntityPtr panel = dialogEntity(u"alarm_control_panel.home"_s, u"armed_away"_s);
        QList<EntityPtr> entities { panel };
        // The sensor is added only when the row has a status, and the entities are set before the
        // dialog opens so the dialog can find the sensor as it builds.
        if (status.isValid())
            entities << dialogEntity(u"sensor.alarm_status_sensor"_s, status.toString());
        _state->state->setEntitiesForTesting(entities);
        QWidget *dialog = open(panel);
        // The panel's state is shown upper-cased.
        QCOMPARE(textOf(dialog, u"panelState"_s), u"ARMED_AWAY"_s);
        QCOMPARE(shown(dialog, u"alarmStatusBox"_s), box);
        if (box)
            QCOMPARE(textOf(dialog, u"alarmStatus"_s), status.toString());
        QCOMPARE(shown(dialog, u"CONFIRM"_s), confirm);
        QCOMPARE(shown(dialog, u"CANCEL"_s), cancel);
        // The three arm and disarm buttons show in every row, whatever the status.
        for (const char *always : { "ARM HOME", "ARM AWAY", "DISARM" })
            QVERIFY(shown(dialog, QLatin1String(always)));
        QCOMPARE(dialog->findChild<ui::SolidButton *>(u"DISARM"_s)->ground(), QColor(0x1B5E20));
        QCOMPARE(dialog->findChild<ui::SolidButton *>(u"ARM HOME"_s)->ground(), QColor(0xFF9800));
    }

    // The status box and its button follow the status sensor while the dialog is open.
    void alarmFollowsStatusLive()
    {
        // Starts with an idle status, which offers no CONFIRM button.
        const EntityPtr panel = dialogEntity(u"alarm_control_panel.home"_s, u"armed_home"_s);
        _state->state->setEntitiesForTesting({ panel, dialogEntity(u"sensor.alarm_status_sensor"_s, u"idle"_s) });
        QWidget *dialog = open(panel);
        QVERIFY(!shown(dialog, u"CONFIRM"_s));
        // The update goes through the state object, not the frame, so the open dialog must follow
        // the sensor's changes from the state.
        _state->state->applyStateUpdate(dialogEntity(u"sensor.alarm_status_sensor"_s, u"pending"_s));
        QVERIFY(shown(dialog, u"CONFIRM"_s));
        QCOMPARE(textOf(dialog, u"alarmStatus"_s), u"pending"_s);
    }

    // Each row gives an entity, its state and attributes, the object name of one label and the
    // text it must show, covering the dialog kinds that have no test of their own.
    void others_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<QString>("label"); // objectName of a label
        QTest::addColumn<QString>("text");
        // A jammed lock is shown as UNLOCKED.
        QTest::newRow("lock jammed") << u"lock.door"_s << u"jammed"_s << QByteArray("{}") << u"lockState"_s
                                     << u"UNLOCKED"_s;
        QTest::newRow("lock locked") << u"lock.door"_s << u"locked"_s << QByteArray("{}") << u"lockState"_s
                                     << u"LOCKED"_s;
        QTest::newRow("vacuum status") << u"vacuum.robo"_s << u"returning"_s << QByteArray("{}") << u"vacuumStatus"_s
                                       << u"Status: RETURNING"_s;
        // An artist without a title counts as nothing playing.
        QTest::newRow("media artist without title")
            << u"media_player.tv"_s << u"playing"_s << QByteArray("{'media_artist':'Someone'}") << u"nothingPlaying"_s
            << u"Nothing playing"_s;
        QTest::newRow("media title") << u"media_player.tv"_s << u"paused"_s
                                     << QByteArray("{'media_title':'Song','media_artist':'Band'}") << u"mediaArtist"_s
                                     << u"Band"_s;
        // Scripts, automations and buttons each ask a question that names their kind.
        QTest::newRow("script question") << u"script.good_night"_s << u"off"_s << QByteArray("{}") << u"question"_s
                                         << u"Execute Script?"_s;
        QTest::newRow("automation question")
            << u"automation.sunset"_s << u"on"_s << QByteArray("{}") << u"question"_s << u"Trigger Automation?"_s;
        QTest::newRow("button question") << u"button.chime"_s << u"unknown"_s << QByteArray("{}") << u"question"_s
                                         << u"Press Button?"_s;
        // Humidity is written with one decimal, so 65 becomes 65.0%; a missing pressure shows "--"
        // with the default unit.
        QTest::newRow("weather humidity whole")
            << u"weather.home"_s << u"sunny"_s << QByteArray("{'humidity':65,'temperature':72.5}") << u"humidity"_s
            << u"65.0%"_s;
        QTest::newRow("weather humidity half")
            << u"weather.home"_s << u"sunny"_s << QByteArray("{'humidity':64.5}") << u"humidity"_s << u"64.5%"_s;
        QTest::newRow("weather no pressure")
            << u"weather.home"_s << u"sunny"_s << QByteArray("{}") << u"pressure"_s << u"-- hPa"_s;
        // Wind, pressure and temperature carry the unit given in the entity's attributes when
        // there is one.
        QTest::newRow("weather wind in the entity's unit")
            << u"weather.home"_s << u"windy"_s << QByteArray("{'wind_speed':4,'wind_speed_unit':'m/s'}") << u"wind"_s
            << u"4.0 m/s"_s;
        QTest::newRow("weather pressure in the entity's unit")
            << u"weather.home"_s << u"windy"_s << QByteArray("{'pressure':29.9,'pressure_unit':'inHg'}")
            << u"pressure"_s << u"29.9 inHg"_s;
        QTest::newRow("weather temperature in the entity's unit")
            << u"weather.home"_s << u"sunny"_s << QByteArray("{'temperature':21.4,'temperature_unit':'°C'}")
            << u"temperature"_s << u"21°C"_s;
        // Without a unit the temperature is rounded and shown in Fahrenheit: 72.5 becomes 73°F.
        QTest::newRow("weather temperature") << u"weather.home"_s << u"partlycloudy"_s
                                             << QByteArray("{'temperature':72.5}") << u"temperature"_s << u"73°F"_s;
        QTest::newRow("weather state upper")
            << u"weather.home"_s << u"partlycloudy"_s << QByteArray("{}") << u"condition"_s << u"PARTLYCLOUDY"_s;
        // An entity with no dedicated dialog gets a fallback that shows its state upper-cased.
        QTest::newRow("fallback dialog") << u"sensor.motion"_s << u"on"_s << QByteArray("{}") << u"entityDialogState"_s
                                         << u"State: ON"_s;
    }
    // Besides having the right text, the label must be visible within the dialog.
    void others()
    {
        QFETCH(QString, id);
        QFETCH(QString, state);
        QFETCH(QByteArray, attributes);
        QFETCH(QString, label);
        QFETCH(QString, text);
        QWidget *dialog = open(dialogEntity(id, state, attributes));
        QCOMPARE(textOf(dialog, label), text);
        QVERIFY(shown(dialog, label));
    }

    // A jammed lock offers LOCK and an open-lock badge icon; an unavailable switch reads off, with
    // the same grey badge colour the light tests use for an off bulb.
    void lockAndSwitchBadges()
    {
        QWidget *lock = open(dialogEntity(u"lock.door"_s, u"jammed"_s));
        auto *lockAction = lock->findChild<ui::SolidButton *>(u"lockAction"_s);
        QCOMPARE(lockAction->text(), u"LOCK"_s);
        QCOMPARE(lockAction->ground(), QColor(0xF44336));
        QCOMPARE(lock->findChild<ui::IconDisc *>(u"badge"_s)->iconName(), u"lock_open"_s);
        // Opening the switch dialog deletes the lock dialog's frame, so the lock pointer is not
        // used after this point.
        QWidget *switchDialog = open(dialogEntity(u"switch.heater"_s, u"unavailable"_s));
        QVERIFY(!switchDialog->findChild<ui::ToggleSwitch *>(u"powerSwitch"_s)->isOn());
        QCOMPARE(switchDialog->findChild<ui::IconDisc *>(u"badge"_s)->iconColor(), QColor(0xBDBDBD));
    }

    // With no volume_level the slider sits at 0.5; a given level of 0.8 is shown as it is.
    void mediaVolumeDefaultsToTheMiddle()
    {
        QWidget *dialog = open(dialogEntity(u"media_player.tv"_s, u"idle"_s));
        QCOMPARE(dialog->findChild<RealSlider *>(u"volumeSlider"_s)->realValue(), 0.5);
        QWidget *loud = open(dialogEntity(u"media_player.tv"_s, u"playing"_s, "{'volume_level':0.8}"));
        QCOMPARE(loud->findChild<RealSlider *>(u"volumeSlider"_s)->realValue(), 0.8);
    }

    // The weekday is the date as written, whatever the zone (the test runs in America/New_York).
    void weatherForecast_data()
    {
        // Each row gives the forecast attribute text, the weekday labels expected on the tiles in
        // order, and whether the forecast section shows.
        QTest::addColumn<QByteArray>("forecast");
        QTest::addColumn<QStringList>("weekdays");
        QTest::addColumn<bool>("section");
        // Builds seven daily entries on consecutive days at noon UTC, each with the same
        // temperatures and condition.
        QByteArray seven = "[";
        for (int day = 14; day <= 20; ++day)
            seven += (day > 14 ? "," : "") + QByteArray("{'datetime':'2024-01-") + QByteArray::number(day)
                + "T12:00:00+00:00','temperature':70,'templow':50,'condition':'sunny'}";
        seven += "]";
        // Only the first five entries become tiles.
        QTest::newRow("seven entries: five tiles")
            << seven << QStringList { u"Sun"_s, u"Mon"_s, u"Tue"_s, u"Wed"_s, u"Thu"_s } << true;
        // Entries with no offset, with a negative offset late in the day, or in UTC all show the
        // weekday of the written date; an unreadable or missing datetime shows "--".
        QTest::newRow("zones and words") << QByteArray(
            "[{'datetime':'2024-01-15T00:00:00'},{'datetime':'2024-01-15T23:00:00-05:00'},"
            "{'datetime':'2024-01-15T00:00:00Z'},{'datetime':'soon'},{}]")
                                         << QStringList { u"Mon"_s, u"Mon"_s, u"Mon"_s, u"--"_s, u"--"_s } << true;
        // An empty list, or a value that is not a list, hides the section.
        QTest::newRow("empty list") << QByteArray("[]") << QStringList() << false;
        QTest::newRow("not a list") << QByteArray("7") << QStringList() << false;
    }
    void weatherForecast()
    {
        QFETCH(QByteArray, forecast);
        QFETCH(QStringList, weekdays);
        QFETCH(bool, section);
        // The forecast text is spliced into the attributes as the value of forecast.
        QWidget *dialog = open(dialogEntity(u"weather.home"_s, u"sunny"_s, "{'forecast':" + forecast + "}"));
        QCOMPARE(shown(dialog, u"forecast"_s), section);
        QStringList seen;
        // Tiles are collected in child order, so the comparison also checks the order of the
        // weekdays.
        for (QWidget *tile : dialog->findChildren<QWidget *>(u"forecastTile"_s))
            seen << textOf(tile, u"weekday"_s);
        QCOMPARE(seen, weekdays);
    }

    // The dialog is as wide as its five days need (within its limits): the
    // strip shows them all without scrolling.
    void theForecastStripShowsItsFiveDaysWhole()
    {
        // Builds exactly five entries, the number of tiles the dialog shows.
        QByteArray five = "[";
        for (int day = 14; day <= 18; ++day)
            five += (day > 14 ? "," : "") + QByteArray("{'datetime':'2024-01-") + QByteArray::number(day)
                + "T12:00:00+00:00','temperature':70,'templow':50,'condition':'sunny'}";
        five += "]";
        QWidget *dialog = open(dialogEntity(u"weather.home"_s, u"sunny"_s, "{'forecast':" + five + "}"));
        auto *strip = dialog->findChild<QScrollArea *>(u"forecastStrip"_s);
        QVERIFY(strip);
        QCOMPARE(dialog->findChildren<QWidget *>(u"forecastTile"_s).size(), 5);
        // QTRY_VERIFY waits for layout to place and show the strip before the scroll range is
        // read.
        QTRY_VERIFY(strip->isVisible());
        // A horizontal scroll maximum of 0 means the strip's content fits within its width.
        QCOMPARE(strip->horizontalScrollBar()->maximum(), 0);
    }

    // Without a Home Assistant configuration nothing is sent, and every
    // dialog action says so; the one-action dialogs still close.
    void actionsWithoutConfiguration_data()
    {
        // Each row gives an entity, the object name of one control that sends a service call, and
        // whether the dialog closes after that control is used.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("closes");
        // Script and button dialogs have a single action and close afterwards; the others stay
        // open.
        QTest::newRow("script") << u"script.good_night"_s << u"off"_s << QByteArray("{'friendly_name':'Good Night'}")
                                << u"RUN NOW"_s << true;
        QTest::newRow("button") << u"button.chime"_s << u"unknown"_s << QByteArray("{}") << u"PRESS"_s << true;
        QTest::newRow("switch") << u"switch.heater"_s << u"off"_s << QByteArray("{}") << u"powerSwitch"_s << false;
        QTest::newRow("light brightness by key")
            << u"light.desk"_s << u"on"_s << QByteArray("{'brightness':128}") << u"brightnessSlider"_s << false;
        QTest::newRow("climate plus") << u"climate.hall"_s << u"heat"_s << QByteArray("{'temperature':20}")
                                      << u"plusButton"_s << false;
        QTest::newRow("alarm") << u"alarm_control_panel.home"_s << u"disarmed"_s << QByteArray("{}") << u"ARM HOME"_s
                               << false;
        QTest::newRow("cover") << u"cover.garage"_s << u"open"_s << QByteArray("{}") << u"Close"_s << false;
    }
    void actionsWithoutConfiguration()
    {
        QFETCH(QString, id);
        QFETCH(QString, state);
        QFETCH(QByteArray, attributes);
        QFETCH(QString, control);
        QFETCH(bool, closes);
        // First confirms that, with no settings, a service call completes with the notSent outcome
        // instead of failing, which the dialog message checks below rely on.
        const auto outcome = runTask(_state->state->callServiceForOutcome(
            u"script"_s, u"turn_on"_s, json::OrderedObject { { u"entity_id"_s, u"script.good_night"_s } }));
        QVERIFY(outcome.succeeded());
        QCOMPARE(outcome.value->kind, ServiceCallOutcome::Kind::notSent);
        QWidget *dialog = open(dialogEntity(id, state, attributes));
        // A slider is driven by a Left key press, which changes its value and sends; any other
        // control is looked up as a button and clicked.
        if (auto *slider = dialog->findChild<RealSlider *>(control)) {
            slider->setFocus();
            QTest::keyClick(slider, Qt::Key_Left);
        } else {
            auto *button = dialog->findChild<QAbstractButton *>(control);
            QVERIFY(button);
            button->click();
        }
        // The message bar may appear only after a turn of the event loop, so the check waits for
        // it.
        QTRY_VERIFY(ui::MessageBar::current(_window.get()));
        QCOMPARE(ui::MessageBar::current(_window.get())->text(), dialog_calls::notSentText());
        // Whether the frame is gone after the action must match whether this kind of dialog
        // closes.
        QCOMPARE(!EntityDialogFrame::current(_window.get()), closes);
        // A call that was not sent leaves no error message in the state.
        QVERIFY(!_state->state->errorMessage());
    }

    // Colours outside their ranges stand at the nearer end.
    void lightColourInRange()
    {
        // Hue 720 is clamped to the top of its range, 360, and saturation 250 to 100.
        QWidget *dialog = open(dialogEntity(u"light.desk"_s, u"on"_s, "{'hs_color':[720,250]}"));
        QCOMPARE(dialog->findChild<RealSlider *>(u"hueSlider"_s)->realValue(), 360.0);
        QCOMPARE(dialog->findChild<RealSlider *>(u"saturationSlider"_s)->realValue(), 100.0);
    }

    // A hue drag dropped because the light went off (its section hidden) does
    // not hold the slider: when the light is on again it shows the server's colour.
    void lightDragDroppedWhenTheLightGoesOff()
    {
        EntityDialogFrame *frame = openFrame(dialogEntity(u"light.desk"_s, u"on"_s, "{'hs_color':[30,80]}"));
        QWidget *dialog = frame->content();
        auto *hue = dialog->findChild<RealSlider *>(u"hueSlider"_s);
        // xOfValue needs the slider's laid-out width, so the test waits until it has one.
        QTRY_VERIFY(hue->width() > 0);
        const int y = hue->height() / 2;
        // Press at the current hue, 30, and drag to 200, so the slider is held at a value that
        // differs from the server's.
        QTest::mousePress(hue, Qt::LeftButton, {}, QPoint(int(hue->xOfValue(30)), y));
        QTest::mouseMove(hue, QPoint(int(hue->xOfValue(200)), y));
        QVERIFY(hue->isHeld());
        // The light going off hides the hue section and must release the held slider.
        frame->updateEntity(dialogEntity(u"light.desk"_s, u"off"_s, "{'hs_color':[30,80]}"));
        QVERIFY(!shown(dialog, u"hue"_s));
        QVERIFY(!hue->isHeld());
        // When the light is on again, the server's new colour, hue 100 and saturation 50, must
        // show because nothing holds the slider.
        frame->updateEntity(dialogEntity(u"light.desk"_s, u"on"_s, "{'hs_color':[100,50]}"));
        QVERIFY(shown(dialog, u"hue"_s));
        QTRY_COMPARE(hue->realValue(), 100.0);
        QCOMPARE(dialog->findChild<RealSlider *>(u"saturationSlider"_s)->realValue(), 50.0);
    }

    // A chip that becomes selected makes room for its check mark.
    void chipWidthFollowsItsSelection()
    {
        // Three modes are listed so the heat_cool chip starts unselected beside the selected heat
        // chip.
        const QByteArray modes = "{'temperature':21,'hvac_modes':['heat','heat_cool','off']}";
        EntityDialogFrame *frame = openFrame(dialogEntity(u"climate.hall"_s, u"heat"_s, modes));
        auto *chip = frame->content()->findChild<ui::Chip *>(u"chip_heat_cool"_s);
        // The chip is sized during layout after opening, so the test waits for its width to match
        // its size hint.
        QTRY_COMPARE(chip->width(), chip->sizeHint().width());
        const int before = chip->width();
        // Changing the state to heat_cool selects that chip, which must widen its size hint and
        // then its actual width.
        frame->updateEntity(dialogEntity(u"climate.hall"_s, u"heat_cool"_s, modes));
        QVERIFY(chip->isSelected());
        QVERIFY(chip->sizeHint().width() > before);
        QTRY_COMPARE(chip->width(), chip->sizeHint().width());
    }

    // A long word wraps inside the chat list instead of running past its edge.
    void chatWrapsALongWord()
    {
        // Opens the conversation dialog, which needs no other entities.
        QWidget *dialog = open(dialogEntity(u"conversation.home_assistant"_s, u"on"_s));
        auto *input = dialog->findChild<QLineEdit *>(u"chatInput"_s);
        // A 300-letter word has no break point, so it can only fit if it is wrapped mid-word.
        const QString word = QString(u'w').repeated(300);
        input->setText(u"look "_s + word);
        // Return sends the line, which adds a user line to the chat list.
        QTest::keyClick(input, Qt::Key_Return);
        auto *list = dialog->findChild<QScrollArea *>(u"chatList"_s);
        QWidget *user = dialog->findChild<QWidget *>(u"userLine"_s);
        QVERIFY(user);
        auto *text = user->findChild<QLabel *>(u"lineText"_s);
        // Waits until both the line text and the list viewport are laid out before comparing their
        // positions.
        QTRY_VERIFY(text->width() > 0 && list->viewport()->width() > 0);
        // The label's rectangle, mapped into the viewport, must start at or after the viewport's
        // left edge and end before its right edge.
        const QRect shownRect(text->mapTo(list->viewport(), QPoint(0, 0)), text->size());
        QVERIFY2(shownRect.left() >= 0 && shownRect.right() < list->viewport()->width(),
            qPrintable(u"%1..%2 in %3"_s.arg(shownRect.left()).arg(shownRect.right()).arg(list->viewport()->width())));
        QVERIFY(text->height() > 3 * text->fontMetrics().height()); // the word runs over several lines
        // The label must be at least as tall as it asks to be at its width, so no wrapped line is
        // cut off.
        QVERIFY(text->height() >= text->heightForWidth(text->width()));
    }

    // In a low window the chat list shrinks; the input row stays in view.
    void chatInputStaysInView_data()
    {
        // Each row gives a window height; 480 is the low case, where the chat list must shrink.
        QTest::addColumn<int>("height");
        QTest::newRow("480 high") << 480;
        QTest::newRow("720 high") << 720;
    }
    void chatInputStaysInView()
    {
        QFETCH(int, height);
        // The window is resized before the dialog opens, so the frame lays out for this height.
        _window->resize(1280, height);
        EntityDialogFrame *frame = openFrame(dialogEntity(u"conversation.home_assistant"_s, u"on"_s));
        auto *input = frame->content()->findChild<QLineEdit *>(u"chatInput"_s);
        // modalScroll is the frame's own scroll area, so the input must lie inside its visible
        // viewport without any scrolling.
        auto *scroll = frame->findChild<QScrollArea *>(u"modalScroll"_s);
        QTRY_VERIFY(input->isVisible() && input->height() > 0);
        // The input's rectangle, in viewport coordinates, must lie wholly inside the viewport.
        const QRect inView(input->mapTo(scroll->viewport(), QPoint(0, 0)), input->size());
        QVERIFY2(scroll->viewport()->rect().contains(inView),
            qPrintable(u"input at %1..%2, view %3 high"_s.arg(inView.top())
                           .arg(inView.bottom())
                           .arg(scroll->viewport()->height())));
    }

    // Without server settings the camera dialog shows a notice and creates no stream view.
    void cameraWithoutSettings()
    {
        QWidget *dialog = open(dialogEntity(u"camera.door"_s, u"idle"_s));
        QCOMPARE(textOf(dialog, u"streamNotice"_s), u"Stream not available"_s);
        QVERIFY(!dialog->findChild<MjpegView *>());
    }

    // Each row gives the window size, the expected view height or a bound on it, and a width; the
    // width is compared only when the height is positive.
    void cameraArea_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("width"); // 0: the content's width
        // In a 1280x720 window the view is 350 high and 16:9, so 350*16/9 = 622.2 gives 622 wide,
        // within one pixel.
        QTest::newRow("1280x720: 350 high, 16:9") << QSize(1280, 720) << 350 << 622;
        // In a taller window the view fills the content width and is 9/16 of it high.
        QTest::newRow("1280x900: spans the content") << QSize(1280, 900) << -1 << 0;
        // In a 600-wide window the view is at most 240 high.
        QTest::newRow("600 wide: at most 240") << QSize(600, 900) << -240 << 0;
    }
    // The picture area's size in the real frame (a negative height is an upper bound; -1: 9/16 of the width).
    void cameraArea()
    {
        QFETCH(QSize, window);
        QFETCH(int, height);
        QFETCH(int, width);
        _window->resize(window);
        // A server must be set for the dialog to build a stream view at all; the stream address is
        // the server URL followed by the camera proxy path and the entity id.
        _state->state->setSettingsForTesting(settingsWithServer(u"http://127.0.0.1:9/"_s));
        QWidget *dialog = open(dialogEntity(u"camera.door"_s, u"idle"_s));
        auto *view = dialog->findChild<MjpegView *>(u"cameraStream"_s);
        QVERIFY(view);
        QCOMPARE(view->streamUrl().toString(), u"http://127.0.0.1:9/api/camera_proxy_stream/camera.door"_s);
        QWidget *area = dialog->findChild<QWidget *>(u"pictureArea"_s);
        // Waits for layout to give the view a height before measuring it.
        QTRY_VERIFY(view->height() > 0);
        if (height > 0) {
            QCOMPARE(view->height(), height);
            QVERIFY(std::abs(view->width() - width) <= 1);
            // A view with a set height is centred horizontally in the picture area, within one
            // pixel.
            QVERIFY(std::abs(view->geometry().center().x() - area->width() / 2) <= 1);
        } else if (height == -1) {
            QCOMPARE(view->width(), area->width());
            QVERIFY(std::abs(view->height() - area->width() * 9 / 16) <= 1);
        } else {
            QVERIFY(view->height() <= -height);
        }
    }

private:
    // Builds settings from JSON that holds only a Home Assistant URL and a test token.
    static AppSettings settingsWithServer(const QString &url)
    {
        return AppSettings::fromJson(QJsonObject {
            { u"homeAssistantConfig"_s, QJsonObject { { u"url"_s, url }, { u"token"_s, u"dialog-test-token"_s } } } });
    }

    // Deletes any frame already open in the window before opening the new one, so findChild and
    // EntityDialogFrame::current see only the new dialog; pointers obtained from an earlier open
    // are no longer valid afterwards.
    EntityDialogFrame *openFrame(const EntityPtr &entity)
    {
        if (EntityDialogFrame *old = EntityDialogFrame::current(_window.get()))
            delete old;
        // The context passes the state as a raw pointer and nullptr for its second member; the
        // window becomes the frame's parent.
        return EntityDialogFrame::open(entity, EntityDialogContext { _state->state.get(), nullptr }, _window.get());
    }
    // Returns the dialog's content widget, the root under which the helpers search for named
    // children.
    QWidget *open(const EntityPtr &entity) { return openFrame(entity)->content(); }

    // Declared before _window, so on destruction the window is destroyed first, in the same order
    // as in cleanup.
    std::unique_ptr<UiState> _state;
    std::unique_ptr<QWidget> _window;
};

int main(int argc, char **argv)
{
    // TZ is set and tzset called before QApplication starts, so local time in the process uses a
    // known zone; the forecast tests then show that weekdays come from the written date, not from
    // local time.
    qputenv("TZ", "America/New_York");
    tzset();
    QApplication app(argc, argv);
    TestEntityDialogViews test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_entity_dialog_views.moc"
