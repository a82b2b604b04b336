// What the entity dialogs send, checked against what the simulated home
// received, through the real application state signed in at the Auth Emulator.
#include "providers/app_state.h"
#include "services/home_assistant_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/dialogs/mjpeg_view.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/real_slider.h"
#include "ui/kit/ui_tasks.h"
#include "utils/logging.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// Service name that no dialog uses; the tests call it themselves, and receivedCalls treats each
// call_service frame carrying it as a marker that splits or closes off the calls the home has
// recorded.
const QString sentinelService = u"dialog_test_sentinel"_s;

// The "service_data" member of a call_service frame exactly as it was written (key order kept).
QString serviceDataText(const QString &frame)
{
    // The text is scanned instead of parsed because a QJsonObject sorts its keys, and the expected
    // rows compare the order the app wrote them in.
    const QString key = u"\"service_data\":"_s;
    // Any "service_data" key in the frame is matched, wherever it occurs in the text.
    const qsizetype start = frame.indexOf(key);
    if (start < 0)
        return u"<none>"_s;
    // Depth counts open braces and brackets outside strings; the first time it returns to zero,
    // the value is complete. For {"entity_id":"x","hs_color":[1,2]} the depth goes 1, 2, 1, 0, and
    // the whole object is returned.
    qsizetype depth = 0;
    // Inside a string, brackets and braces are text and must not change the depth.
    bool inText = false;
    for (qsizetype i = start + key.size(); i < frame.size(); ++i) {
        const QChar c = frame.at(i);
        if (inText) {
            // A backslash skips the next character, so an escaped quote inside a value does not
            // end the string.
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inText = false;
        } else if (c == u'"') {
            inText = true;
        } else if (c == u'{' || c == u'[') {
            ++depth;
        } else if (c == u'}' || c == u']') {
            if (--depth == 0)
                return frame.mid(start + key.size(), i - start - key.size() + 1);
        }
    }
    // Reached only when the value never closes, for example in a truncated frame.
    return u"<broken>"_s;
}

// Turns the row notation, in which ' stands for ", into an attribute object. Every apostrophe is
// replaced, including any inside a value.
QJsonObject attributesOf(QByteArray json)
{
    json.replace('\'', '"');
    // Invalid JSON gives a null document, whose object() is empty, so a typo in a row shows up as
    // an entity with no attributes rather than as an error here.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Drives real entity dialogs against the simulated home and compares the service calls the home
// received. It also covers call outcomes, messages, slider throttling, chat, the camera stream and
// the weather forecast.
class TestDialogCalls : public QObject {
    Q_OBJECT
    std::unique_ptr<AppStateFixture> f;
    // Top-level widget that every dialog is opened on. EntityDialogFrame::current looks up the
    // open dialog through it.
    std::unique_ptr<QWidget> window;
    // Points at the state the fixture made; it is only valid while the fixture exists.
    AppState *state = nullptr;
    // Grows with every setEntityOnHome call across the whole run, so each marker value is unique.
    int setups = 0;

private Q_SLOTS:
    // The order matters: the account must be signed in and the home stored before the state is
    // made. The state then has up to 15 s to connect and finish loading before any test runs.
    void initTestCase()
    {
        // Logging is installed first, so lines logged while the fixture starts are handled the
        // same way as later ones.
        logging::install();
        f = std::make_unique<AppStateFixture>();
        QVERIFY2(f->ready(), qPrintable(f->problem()));
        QVERIFY(f->signInNewAccount());
        f->storeConfiguredHome();
        state = &f->makeState();
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected() && !state->isLoading(), 15000);
        window = std::make_unique<QWidget>();
        // A fixed size gives dialogs and row clicks the same geometry on every run.
        window->resize(1280, 720);
        window->show();
    }
    // The window, which hosts the dialogs, is destroyed before the fixture that made the state
    // they use.
    void cleanupTestCase()
    {
        window.reset();
        f.reset();
    }
    // Runs before every data row. Warnings fail the test unless they start with a connection line,
    // the AppState service-call prefix or the weather prefix, because several rows make calls fail
    // on purpose.
    void init()
    {
        failOnUnexpectedWarnings(appStateConnectionLines()
            + QStringList {
                QStringLiteral("[AppState] Service call "), QStringLiteral("[Weather] Forecast not available") });
        // Faults and reply shapes set by the previous row must not leak into this one; records are
        // cleared by each test at the point it chooses.
        f->home().faults().clear();
        f->home().setLegacyConversationReplies(false);
    }
    // Any dialog left open is closed and waited for, so the next row's current() and findChild
    // calls cannot find a leftover.
    void cleanup()
    {
        if (EntityDialogFrame *frame = EntityDialogFrame::current(window.get()))
            frame->closeDialog();
        QTRY_VERIFY(!EntityDialogFrame::current(window.get()));
    }

    // Each row sets up entities, opens one entity's dialog, performs UI steps and lists every call
    // the home must receive, in order.
    void calls_data()
    {
        // Entities set on the home first: "id|state|attributes" (attributes written with ' for ").
        QTest::addColumn<QStringList>("setup");
        // The dialog that is opened belongs to this entity, which must exist in the state once
        // setup is done.
        QTest::addColumn<QString>("entityId");
        // Steps, separated by ";": "click <name>", "row <name>" (click the row's left end),
        // "slide <name> <value>..." (a drag through the values, let go at the last).
        QTest::addColumn<QString>("actions");
        // The calls the home received, in order: "<domain> <service> <service data as written>".
        QTest::addColumn<QStringList>("expected");

        // Id shared by every light row and by lightCall.
        const QString light = u"light.living_room_ceiling"_s;
        // A light that is on at full brightness 255, with hue/saturation 30/80, a mireds range of
        // 153–500 and colour temperature 300.
        const QStringList onLight {
            light
            + u"|on|{'friendly_name':'Ceiling','brightness':255,'hs_color':[30,80],'min_mireds':153,'max_mireds':500,'color_temp':300}"_s
        };
        // Builds the expected text. extra is spliced inside the braces after entity_id, so
        // lightCall("turn_on", ",\"brightness\":128") gives light turn_on
        // {"entity_id":"light.living_room_ceiling","brightness":128}.
        const auto lightCall = [&](const QString &service, const QString &extra) {
            return u"light %1 {\"entity_id\":\"%2\"%3}"_s.arg(service, light, extra);
        };
        // Clicking the switch of a light that is on sends turn_off with nothing but the entity id.
        QTest::newRow("light: power off")
            << onLight << light << u"click powerSwitch"_s << QStringList { lightCall(u"turn_off"_s, {}) };
        // A click on the row's left end, away from the switch, also toggles the power.
        QTest::newRow("light: the whole power row")
            << onLight << light << u"row powerRow"_s << QStringList { lightCall(u"turn_off"_s, {}) };
        // The same light, off and with only a name, turns on with no extra data.
        QTest::newRow("light: power on") << QStringList { light + u"|off|{'friendly_name':'Ceiling'}"_s } << light
                                         << u"click powerSwitch"_s << QStringList { lightCall(u"turn_on"_s, {}) };
        // Half way along sends 128: half of 255 is 127.5, which the expected value rounds up.
        QTest::newRow("light: brightness half") << onLight << light << u"slide brightnessSlider 0.5"_s
                                                << QStringList { lightCall(u"turn_on"_s, u",\"brightness\":128"_s) };
        // Only one call is expected for a drag through three values. The left end is sent as
        // turn_on with brightness 0, not as turn_off.
        QTest::newRow("light: brightness dragged to the left end")
            << onLight << light << u"slide brightnessSlider 0.7 0.3 0"_s
            << QStringList { lightCall(u"turn_on"_s, u",\"brightness\":0"_s) };
        // A mireds value of 370.4 goes out as the whole number 370.
        QTest::newRow("light: colour temperature") << onLight << light << u"slide colorTempSlider 370.4"_s
                                                   << QStringList { lightCall(u"turn_on"_s, u",\"color_temp\":370"_s) };
        // A server since 2022.11 sends both forms, one since 2026.3 only kelvin; both take kelvin.
        // The kelvin slider runs over the negated range (cool at the left): -3000.4 is 3000 K.
        const QString kelvin = u"'min_color_temp_kelvin':2000,'max_color_temp_kelvin':6500,'color_temp_kelvin':4000"_s;
        // The drag starts at -5000 and is let go at -3000.4. Only the value at release is sent,
        // rounded to 3000 K.
        QTest::newRow("light: colour temperature in kelvin")
            << QStringList { light + u"|on|{'friendly_name':'Ceiling',"_s + kelvin + u"}"_s } << light
            << u"slide colorTempSlider -5000 -3000.4"_s
            << QStringList { lightCall(u"turn_on"_s, u",\"color_temp_kelvin\":3000"_s) };
        // With both kelvin and mireds attributes present, the slider still works in kelvin, so
        // -2500 sends color_temp_kelvin 2500 and no color_temp.
        QTest::newRow("light: kelvin before mireds")
            << QStringList { light + u"|on|{'friendly_name':'Ceiling',"_s + kelvin
                   + u",'min_mireds':153,'max_mireds':500,'color_temp':250}"_s }
            << light << u"slide colorTempSlider -2500"_s
            << QStringList { lightCall(u"turn_on"_s, u",\"color_temp_kelvin\":2500"_s) };
        // The hue goes out unrounded (200.4), paired with the light's current saturation of 80.
        QTest::newRow("light: hue keeps the saturation")
            << onLight << light << u"slide hueSlider 200.4"_s
            << QStringList { lightCall(u"turn_on"_s, u",\"hs_color\":[200.4,80]"_s) };
        // The saturation keeps its fraction (55.5) and is paired with the current hue of 30.
        QTest::newRow("light: saturation keeps the hue")
            << onLight << light << u"slide saturationSlider 55.5"_s
            << QStringList { lightCall(u"turn_on"_s, u",\"hs_color\":[30,55.5]"_s) };

        // Id shared by the climate rows.
        const QString climate = u"climate.living_room_thermostat"_s;
        // Mode and fan lists shared by the climate setups; the current fan mode is low.
        const QString climateAttributes
            = u"'friendly_name':'Thermostat','hvac_modes':['heat','heat_cool','off'],'fan_modes':['low','high'],'fan_mode':'low'"_s;
        // Heating with a target of 21, inside a range of 7–35.
        const QStringList thermostat { climate + u"|heat|{'temperature':21,'min_temp':7,'max_temp':35,"_s
            + climateAttributes + u"}"_s };
        // value follows entity_id after a comma, so callers pass only the changed member.
        const auto climateCall = [&](const QString &service, const QString &value) {
            return u"climate %1 {\"entity_id\":\"%2\",%3}"_s.arg(service, climate, value);
        };
        // One click raises 21 to 22, a step of 1.
        QTest::newRow("climate: plus") << thermostat << climate << u"click plusButton"_s
                                       << QStringList { climateCall(u"set_temperature"_s, u"\"temperature\":22"_s) };
        // Each click is sent as a call of its own, and the second starts from the first one's
        // result: 21 becomes 20, then 19.
        QTest::newRow("climate: minus twice")
            << thermostat << climate << u"click minusButton;click minusButton"_s
            << QStringList { climateCall(u"set_temperature"_s, u"\"temperature\":20"_s),
                   climateCall(u"set_temperature"_s, u"\"temperature\":19"_s) };
        // Dragging to 30 and letting go at 25 sends only 25.
        QTest::newRow("climate: slider release")
            << thermostat << climate << u"slide targetSlider 30 25"_s
            << QStringList { climateCall(u"set_temperature"_s, u"\"temperature\":25"_s) };
        // Choosing a mode other than the current one sends set_hvac_mode with that mode.
        QTest::newRow("climate: another mode")
            << thermostat << climate << u"click chip_heat_cool"_s
            << QStringList { climateCall(u"set_hvac_mode"_s, u"\"hvac_mode\":\"heat_cool\""_s) };
        // Clicking the chip for the mode already set sends nothing at all.
        QTest::newRow("climate: the current mode sends nothing")
            << thermostat << climate << u"click chip_heat"_s << QStringList();
        // A different fan mode sends set_fan_mode.
        QTest::newRow("climate: another fan mode")
            << thermostat << climate << u"click chip_high"_s
            << QStringList { climateCall(u"set_fan_mode"_s, u"\"fan_mode\":\"high\""_s) };
        // The fan mode already set sends nothing.
        QTest::newRow("climate: the current fan mode sends nothing")
            << thermostat << climate << u"click chip_low"_s << QStringList();
        // At the maximum of 35, plus is still sent, with the value held at 35.
        QTest::newRow("climate: plus at the maximum")
            << QStringList { climate + u"|heat|{'temperature':35,'min_temp':7,'max_temp':35,"_s + climateAttributes
                   + u"}"_s }
            << climate << u"click plusButton"_s
            << QStringList { climateCall(u"set_temperature"_s, u"\"temperature\":35"_s) };
        // A target of 20 lies below a range of 45–95, so plus sends the minimum, 45, rather than
        // 21.
        QTest::newRow("climate: a target below the range")
            << QStringList { climate + u"|heat|{'temperature':20,'min_temp':45,'max_temp':95,"_s + climateAttributes
                   + u"}"_s }
            << climate << u"click plusButton"_s
            << QStringList { climateCall(u"set_temperature"_s, u"\"temperature\":45"_s) };
        // With min 30 above max 10, neither button sends anything.
        QTest::newRow("climate: reversed range sends nothing") << QStringList {
            climate + u"|heat|{'temperature':20,'min_temp':30,'max_temp':10,"_s + climateAttributes + u"}"_s
        } << climate << u"click plusButton;click minusButton"_s << QStringList();

        // Panel id shared by the alarm rows.
        const QString panel = u"alarm_control_panel.quillane"_s;
        // The value of this sensor decides whether the dialog offers CONFIRM or CANCEL, as the
        // last two alarm rows show.
        const QString sensor = u"sensor.alarm_status_sensor"_s;
        // Alarm calls carry only the entity id.
        const auto panelCall = [&](const QString &service) {
            return u"alarm_control_panel %1 {\"entity_id\":\"%2\"}"_s.arg(service, panel);
        };
        // Arm home is sent even though the panel already reads armed_home.
        QTest::newRow("alarm: arm home") << QStringList { panel + u"|armed_home|{}"_s, sensor + u"|idle|{}"_s } << panel
                                         << u"click ARM HOME"_s << QStringList { panelCall(u"alarm_arm_home"_s) };
        // An empty setup leaves the panel as the home already has it.
        QTest::newRow("alarm: arm away") << QStringList() << panel << u"click ARM AWAY"_s
                                         << QStringList { panelCall(u"alarm_arm_away"_s) };
        QTest::newRow("alarm: disarm") << QStringList() << panel << u"click DISARM"_s
                                       << QStringList { panelCall(u"alarm_disarm"_s) };
        // The sensor reads "Pending" with a capital P. The call goes to a different domain and
        // carries empty service data, with no entity id.
        QTest::newRow("alarm: confirm a pending alarm")
            << QStringList { sensor + u"|Pending|{}"_s } << panel << u"click CONFIRM"_s
            << QStringList { u"quillane confirmpendingalarmservice {}"_s };
        // An active alarm offers CANCEL, which also sends empty service data.
        QTest::newRow("alarm: cancel an active alarm")
            << QStringList { sensor + u"|active|{}"_s } << panel << u"click CANCEL"_s
            << QStringList { u"quillane cancelalarmservice {}"_s };

        // Expected text for calls whose only data is the entity id.
        const auto plain = [](const QString &domain, const QString &service, const QString &id) {
            return u"%1 %2 {\"entity_id\":\"%3\"}"_s.arg(domain, service, id);
        };
        // A switch that is off turns on.
        QTest::newRow("switch: on") << QStringList { u"switch.coffee_maker|off|{}"_s } << u"switch.coffee_maker"_s
                                    << u"click powerSwitch"_s
                                    << QStringList { plain(u"switch"_s, u"turn_on"_s, u"switch.coffee_maker"_s) };
        // The row's left end toggles a switch that is on to off.
        QTest::newRow("switch: off by its row")
            << QStringList { u"switch.coffee_maker|on|{}"_s } << u"switch.coffee_maker"_s << u"row powerRow"_s
            << QStringList { plain(u"switch"_s, u"turn_off"_s, u"switch.coffee_maker"_s) };
        // A switch with no known state is treated as off: the click turns it on.
        QTest::newRow("switch: unavailable turns on")
            << QStringList { u"switch.coffee_maker|unavailable|{}"_s } << u"switch.coffee_maker"_s
            << u"click powerSwitch"_s << QStringList { plain(u"switch"_s, u"turn_on"_s, u"switch.coffee_maker"_s) };
        // One row per cover button; the caption is also the button's object name, and it is used
        // in the step and the row name.
        for (const auto &[caption, service] :
            { std::pair { "Open", "open_cover" }, { "Stop", "stop_cover" }, { "Close", "close_cover" } }) {
            // addRow formats the tag like printf, so each row is named after its caption.
            QTest::addRow("cover: %s", caption)
                << QStringList() << u"cover.garage_door"_s << u"click "_s + QLatin1String(caption)
                << QStringList { plain(u"cover"_s, QLatin1String(service), u"cover.garage_door"_s) };
        }
        // A locked lock unlocks from its single action button.
        QTest::newRow("lock: unlock") << QStringList { u"lock.front_door|locked|{}"_s } << u"lock.front_door"_s
                                      << u"click lockAction"_s
                                      << QStringList { plain(u"lock"_s, u"unlock"_s, u"lock.front_door"_s) };
        // A jammed lock is not treated as locked: the action sends lock.
        QTest::newRow("lock: jammed locks")
            << QStringList { u"lock.front_door|jammed|{}"_s } << u"lock.front_door"_s << u"click lockAction"_s
            << QStringList { plain(u"lock"_s, u"lock"_s, u"lock.front_door"_s) };
        // Dock is the only caption whose service name differs from it, return_to_base.
        for (const auto &[caption, service] : { std::pair { "Start", "start" }, { "Pause", "pause" },
                 { "Stop", "stop" }, { "Dock", "return_to_base" } }) {
            QTest::addRow("vacuum: %s", caption)
                << QStringList() << u"vacuum.robo_cleaner"_s << u"click "_s + QLatin1String(caption)
                << QStringList { plain(u"vacuum"_s, QLatin1String(service), u"vacuum.robo_cleaner"_s) };
        }
        // Id shared by the media rows.
        const QString tv = u"media_player.living_room_tv"_s;
        // While playing, the play/pause button pauses.
        QTest::newRow("media: pause while playing")
            << QStringList { tv + u"|playing|{'volume_level':0.5,'media_title':'News'}"_s } << tv
            << u"click playPause"_s << QStringList { plain(u"media_player"_s, u"media_pause"_s, tv) };
        // While paused, the same button plays.
        QTest::newRow("media: play while paused")
            << QStringList { tv + u"|paused|{'volume_level':0.5}"_s } << tv << u"click playPause"_s
            << QStringList { plain(u"media_player"_s, u"media_play"_s, tv) };
        // Two clicks give two calls in click order.
        QTest::newRow("media: previous and next")
            << QStringList() << tv << u"click previousTrack;click nextTrack"_s
            << QStringList { plain(u"media_player"_s, u"media_previous_track"_s, tv),
                   plain(u"media_player"_s, u"media_next_track"_s, tv) };
        // The drag goes out while it lasts: the first position at once, the
        // newest when that call has ended (0.7 was replaced before then).
        QTest::newRow("media: the volume while dragged")
            << QStringList() << tv << u"slide volumeSlider 0.6 0.7 0.8"_s
            << QStringList { u"media_player volume_set {\"entity_id\":\"%1\",\"volume_level\":0.6}"_s.arg(tv),
                   u"media_player volume_set {\"entity_id\":\"%1\",\"volume_level\":0.8}"_s.arg(tv) };
        // A script runs through turn_on with the script's own id.
        QTest::newRow("script: run") << QStringList() << u"script.good_night"_s << u"click RUN NOW"_s
                                     << QStringList { plain(u"script"_s, u"turn_on"_s, u"script.good_night"_s) };
        // An automation is fired with trigger, not turn_on.
        QTest::newRow("automation: trigger")
            << QStringList() << u"automation.porch_light_at_sunset"_s << u"click RUN NOW"_s
            << QStringList { plain(u"automation"_s, u"trigger"_s, u"automation.porch_light_at_sunset"_s) };
        // A button entity is pressed with press.
        QTest::newRow("button: press") << QStringList() << u"button.restart_router"_s << u"click PRESS"_s
                                       << QStringList { plain(u"button"_s, u"press"_s, u"button.restart_router"_s) };
    }

    // The records are cleared only after the dialog has opened, so anything sent while it opens is
    // not counted.
    void calls()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, entityId);
        QFETCH(QString, actions);
        QFETCH(QStringList, expected);

        setUpHome(setup);
        // Fails fast if setup did not produce the entity, rather than opening a dialog on null.
        QVERIFY(state->entity(entityId));
        EntityDialogFrame *frame
            = EntityDialogFrame::open(state->entity(entityId), EntityDialogContext { state, nullptr }, window.get());
        QWidget *dialog = frame->content();
        f->home().clearRecords();
        for (const QString &step : actions.split(u';'))
            QVERIFY2(perform(dialog, step), qPrintable(step));
        // The comparison covers order and count, and an empty list means no call at all.
        QCOMPARE(settledCalls(), expected);
    }

    // The outcome form of the call ends with the call and tells its end; a
    // failure carries the same text the state records as its error message,
    // also when that message already stands from an earlier failure.
    void callOutcome_data()
    {
        // Rows run in order and share one state, so each row depends on the error message the row
        // before it left.
        QTest::addColumn<bool>("fails");
        QTest::newRow("succeeds") << false;
        QTest::newRow("fails") << true;
        // The message is already the same text from the previous row, so the check must not depend
        // on the message changing.
        QTest::newRow("fails again with the same error") << true;
        // Runs after two failures, so a standing error message is there for the success to leave
        // alone.
        QTest::newRow("succeeds after a failure") << false;
    }
    void callOutcome()
    {
        QFETCH(bool, fails);
        // Every call_service answer fails with this code and text until init clears the fault.
        if (fails)
            f->home().faults().failResults(u"call_service"_s, u"home_assistant_error"_s, u"Simulated failure."_s);
        // Taken before the call so the success branch can show that the call did not touch the
        // message.
        const std::optional<QString> before = state->errorMessage();
        f->home().clearRecords();
        // runTask waits for the task to finish; succeeded() only says the task ended. Whether the
        // call worked is in outcome.value->kind.
        const auto outcome = runTask(state->callServiceForOutcome(
            u"switch"_s, u"turn_on"_s, json::OrderedObject { { u"entity_id"_s, u"switch.coffee_maker"_s } }));
        QVERIFY(outcome.succeeded());
        // Exactly one frame, so a failed call is not retried.
        QCOMPARE(f->home().framesOfType(u"call_service"_s).size(), 1);
        if (fails) {
            QCOMPARE(outcome.value->kind, ServiceCallOutcome::Kind::failed);
            // The failure text is built as "Failed to call service: {code: ..., message: ...}"
            // from the home's error.
            QCOMPARE(outcome.value->failure,
                u"Failed to call service: {code: home_assistant_error, message: Simulated failure.}"_s);
            QCOMPARE(state->errorMessage(), std::optional<QString>(outcome.value->failure));
        } else {
            QCOMPARE(outcome.value->kind, ServiceCallOutcome::Kind::succeeded);
            QVERIFY(outcome.value->failure.isEmpty());
            QCOMPARE(state->errorMessage(), before); // a success clears nothing
        }
        // The switch reads on in the state even after a refused call.
        QCOMPARE(state->entity(u"switch.coffee_maker"_s)->state(), u"on"_s); // optimistic, kept either way
    }

    // "Triggered ..." and "Pressed ..." show when the call has succeeded, after
    // the dialog has gone; a failure shows the failure instead.
    void oneActionDialogsReportTheOutcome_data()
    {
        // The dialog under test, which must close at once when its button is clicked.
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("fails");
        // Expected message bar text: the entity's friendly name after a verb, or the failure text.
        QTest::addColumn<QString>("message");
        const QString failure = u"Failed to call service: {code: home_assistant_error, message: Simulated failure.}"_s;
        // The friendly names come from the entities the home already has; setup does not set them.
        QTest::newRow("script succeeds") << u"script.good_night"_s << u"RUN NOW"_s << false
                                         << u"Triggered Good Night"_s;
        QTest::newRow("automation succeeds")
            << u"automation.porch_light_at_sunset"_s << u"RUN NOW"_s << false << u"Triggered Porch light at sunset"_s;
        QTest::newRow("button succeeds") << u"button.restart_router"_s << u"PRESS"_s << false
                                         << u"Pressed Restart Router"_s;
        QTest::newRow("script fails") << u"script.good_night"_s << u"RUN NOW"_s << true << failure;
        QTest::newRow("button fails") << u"button.restart_router"_s << u"PRESS"_s << true << failure;
        // The previous row left this same failure text, and the bar must still be shown again.
        QTest::newRow("button fails again with the same error")
            << u"button.restart_router"_s << u"PRESS"_s << true << failure;
    }
    void oneActionDialogsReportTheOutcome()
    {
        // Each row uses an entity that is not set up here, so it must exist in the home from the
        // start.
        QFETCH(QString, entityId);
        QFETCH(QString, button);
        QFETCH(bool, fails);
        QFETCH(QString, message);
        // Earlier calls have ended (answers come in order) and their messages are gone.
        QVERIFY(runTask(state->callService(u"dialog_test"_s, sentinelService, json::OrderedObject())).succeeded());
        // Removes any message left by earlier calls, so the bar found later can only come from
        // this click.
        delete ui::MessageBar::current(window.get());
        if (fails)
            f->home().faults().failResults(u"call_service"_s, u"home_assistant_error"_s, u"Simulated failure."_s);
        else
            f->home().faults().holdResults(u"call_service"_s);
        EntityDialogFrame *frame
            = EntityDialogFrame::open(state->entity(entityId), EntityDialogContext { state, nullptr }, window.get());
        // Cleared after opening, so the frame count below counts only the click.
        f->home().clearRecords();
        QVERIFY(perform(frame->content(), u"click "_s + button));
        // The dialog closes at once.
        QTRY_VERIFY(!EntityDialogFrame::current(window.get()));
        // The call still goes out after its dialog has closed.
        QTRY_COMPARE(f->home().framesOfType(u"call_service"_s).size(), 1);
        if (!fails) {
            // Nothing is shown while the call is pending.
            QVERIFY(!ui::MessageBar::current(window.get()));
            // Only now does the success answer arrive and produce the message.
            f->home().releaseHeldResults();
        }
        QTRY_VERIFY(ui::MessageBar::current(window.get()));
        QCOMPARE(ui::MessageBar::current(window.get())->text(), message);
    }

    // A call the server refuses shows its failure, in every dialog.
    void refusedCallShowsItsFailure_data()
    {
        // Entities set on the home before the dialog opens, in the same notation as calls_data.
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QString>("action");
        const QString climate = u"climate.living_room_thermostat"_s;
        // A thermostat in heat_cool mode with a single target of 21.
        const QStringList heatCool {
            climate
            + u"|heat_cool|{'friendly_name':'Thermostat','temperature':21,'min_temp':7,'max_temp':35,'hvac_modes':['heat','heat_cool']}"_s
        };
        // In heat_cool mode the plus button still sends a call, which the home refuses.
        QTest::newRow("climate target in heat_cool") << heatCool << climate << u"click plusButton"_s;
        // heat is not the current mode here, so the chip sends a call.
        QTest::newRow("climate mode") << heatCool << climate << u"click chip_heat"_s;
        QTest::newRow("light brightness")
            << QStringList { u"light.living_room_ceiling|on|{'friendly_name':'Ceiling','brightness':255}"_s }
            << u"light.living_room_ceiling"_s << u"slide brightnessSlider 0.5"_s;
        QTest::newRow("switch") << QStringList { u"switch.coffee_maker|off|{}"_s } << u"switch.coffee_maker"_s
                                << u"click powerSwitch"_s;
        // No setup: the panel the home already has is used.
        QTest::newRow("alarm") << QStringList() << u"alarm_control_panel.quillane"_s << u"click ARM AWAY"_s;
        QTest::newRow("lock") << QStringList { u"lock.front_door|locked|{}"_s } << u"lock.front_door"_s
                              << u"click lockAction"_s;
        // A single value on a slider is enough to send a call that can be refused.
        QTest::newRow("media volume") << QStringList() << u"media_player.living_room_tv"_s
                                      << u"slide volumeSlider 0.3"_s;
    }
    void refusedCallShowsItsFailure()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, entityId);
        QFETCH(QString, action);
        // setUpHome runs before the sentinel, so the dialog opens on the entity as it was set up.
        setUpHome(setup);
        // Same pattern as the one-action test: every earlier answer is in, then any message is
        // removed.
        QVERIFY(runTask(state->callService(u"dialog_test"_s, sentinelService, json::OrderedObject())).succeeded());
        delete ui::MessageBar::current(window.get());
        // Set after the sentinel so that the sentinel itself is not refused.
        f->home().faults().failResults(u"call_service"_s, u"home_assistant_error"_s, u"Refused."_s);
        EntityDialogFrame *frame
            = EntityDialogFrame::open(state->entity(entityId), EntityDialogContext { state, nullptr }, window.get());
        QVERIFY2(perform(frame->content(), action), qPrintable(action));
        QTRY_VERIFY(ui::MessageBar::current(window.get()));
        QCOMPARE(ui::MessageBar::current(window.get())->text(),
            u"Failed to call service: {code: home_assistant_error, message: Refused.}"_s);
        // Unlike script and button dialogs, these dialogs stay open after a refused call.
        QVERIFY(EntityDialogFrame::current(window.get())); // the dialog stays open
    }

    // However fast a slider moves (a held arrow key repeats, a drag), one call
    // is under way at a time; the newest value goes out when it has ended,
    // so the last value always arrives.
    void slidersSendOneCallAtATime_data()
    {
        // A single entity line, split on '|' in the test to find the id.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("slider");
        // keys: count presses of Right without releasing, then one release. drag: count positions,
        // spaced evenly up to the maximum.
        QTest::addColumn<QString>("gesture"); // "keys <n>" (Right held) or "drag <n>" (from left to right)
        // A substring that the one call sent before any answer must contain.
        QTest::addColumn<QString>("first");
        // A substring that the one call sent after the release must contain.
        QTest::addColumn<QString>("last");
        // Brightness 0 and hue 0 leave room for every step to move the value up.
        const QString light
            = u"light.living_room_ceiling|on|{'friendly_name':'Ceiling','brightness':0,'hs_color':[0,80]}"_s;
        // The expected numbers make each press 2.55 in brightness: the first goes out as 3, and 20
        // presses reach 51.
        QTest::newRow("brightness, held key")
            << light << u"brightnessSlider"_s << u"keys 20"_s << u"\"brightness\":3"_s << u"\"brightness\":51"_s;
        // For the hue each press is 3.6 in the expected numbers: 3.6 first, and 30 presses give
        // 108.
        QTest::newRow("hue, held key") << light << u"hueSlider"_s << u"keys 30"_s << u"\"hs_color\":[3.6,80]"_s
                                       << u"\"hs_color\":[108,80]"_s;
        // Fifty even positions from 0: the first is 0.02 and the last is the full volume 1.
        QTest::newRow("volume, drag") << u"media_player.living_room_tv|playing|{'volume_level':0}"_s
                                      << u"volumeSlider"_s << u"drag 50"_s << u"\"volume_level\":0.02"_s
                                      << u"\"volume_level\":1"_s;
        // Over a range of 10–30 each press adds one degree: 11 first, and 15 presses give 25.
        QTest::newRow("climate target, held key")
            << u"climate.living_room_thermostat|heat|{'temperature':10,'min_temp':10,'max_temp':30}"_s
            << u"targetSlider"_s << u"keys 15"_s << u"\"temperature\":11"_s << u"\"temperature\":25"_s;
    }
    // Counts the calls sent while the first answer is held, then the calls sent once it is
    // released.
    void slidersSendOneCallAtATime()
    {
        QFETCH(QString, setup);
        QFETCH(QString, slider);
        QFETCH(QString, gesture);
        QFETCH(QString, first);
        QFETCH(QString, last);
        setUpHome({ setup });
        const QStringList parts = setup.split(u'|');
        EntityDialogFrame *frame
            = EntityDialogFrame::open(state->entity(parts.at(0)), EntityDialogContext { state, nullptr }, window.get());
        // Searched for among the dialog's children by object name.
        auto *control = frame->content()->findChild<RealSlider *>(slider);
        // A disabled slider would send nothing and make the counts meaningless.
        QVERIFY(control && control->isEnabled());
        f->home().clearRecords();
        // Every call_service answer is held from now on, so the first value's call cannot end
        // during the gesture.
        f->home().faults().holdResults(u"call_service"_s);
        // The second word of the gesture is the count, for example 20 in "keys 20".
        const int count = gesture.section(u' ', 1).toInt();
        if (gesture.startsWith(u"keys"_s)) {
            // Given focus, as a held key would have it.
            control->setFocus();
            for (int i = 0; i < count; ++i)
                QTest::keyPress(control, Qt::Key_Right, {}, -1);
            QTest::keyRelease(control, Qt::Key_Right);
        } else {
            // Held down, moved through count positions, then let go, all through the slider's own
            // interface. Integer division spaces the positions so that the last one is exactly
            // maximum().
            control->setSliderDown(true);
            for (int i = 1; i <= count; ++i)
                control->setSliderPosition(control->maximum() * i / count);
            control->setSliderDown(false);
        }
        // The first call is held by the home: nothing more has gone out (the
        // sentinel, sent after the gesture, arrives after anything sent before it).
        const QStringList held = receivedCalls();
        // Exactly one call went out during the whole gesture.
        QCOMPARE(held.size(), 1);
        QVERIFY2(held.first().contains(first), qPrintable(held.first()));
        // Its end lets the newest value go, once.
        f->home().clearRecords();
        // The faults must be cleared before the release, or the waiting value's own call would be
        // held in turn.
        f->home().faults().clear();
        f->home().releaseHeldResults();
        // Counts only calls for this entity, because the held sentinel is answered as well.
        QTRY_COMPARE(callsTo(parts.at(0)).size(), 1);
        QVERIFY2(callsTo(parts.at(0)).first().contains(last), qPrintable(callsTo(parts.at(0)).first()));
        // One call in total since the records were cleared: the waiting value went out once, and
        // the values between were dropped.
        QCOMPARE(receivedCalls().size(), 1);
    }

    // A value still waiting when its dialog closes goes out all the same.
    void waitingValueOutlivesItsDialog()
    {
        const QString tv = u"media_player.living_room_tv"_s;
        // The volume starts at 0.5, so both slide values are changes.
        setEntityOnHome(tv, u"playing"_s, { { u"volume_level"_s, 0.5 } });
        EntityDialogFrame *frame
            = EntityDialogFrame::open(state->entity(tv), EntityDialogContext { state, nullptr }, window.get());
        f->home().clearRecords();
        f->home().faults().holdResults(u"call_service"_s);
        // 0.6 goes out and is held; 0.9 waits behind it.
        QVERIFY(perform(frame->content(), u"slide volumeSlider 0.6 0.9"_s));
        QTRY_COMPARE(callsTo(tv).size(), 1);
        // Closed while 0.9 is still waiting.
        frame->closeDialog();
        QTRY_VERIFY(!EntityDialogFrame::current(window.get()));
        // Cleared before the release so that the waiting value's call is answered and not held.
        f->home().faults().clear();
        f->home().releaseHeldResults();
        // The waiting value was sent after its dialog had gone.
        QTRY_COMPARE(callsTo(tv).size(), 2);
        QVERIFY2(callsTo(tv).last().contains(u"\"volume_level\":0.9"_s), qPrintable(callsTo(tv).last()));
    }

    void chat_data()
    {
        QTest::addColumn<QString>("typed");
        // The fault changes the home's answer: 0 leaves it alone, 1 uses the older reply shape, 2
        // refuses with an error object, 3 refuses with no error.
        QTest::addColumn<int>("fault"); // 0 none, 1 older reply shape, 2 error object, 3 no error
        // Object name of the line the answer appears as.
        QTest::addColumn<QString>("lineName");
        QTest::addColumn<QString>("lineText");
        // The surrounding spaces are trimmed both in the user's line and in the request text.
        QTest::newRow("an action") << u"  turn on the living room lamp  "_s << 0 << u"replyLine"_s
                                   << u"Turned on Living Room Lamp"_s;
        QTest::newRow("not understood") << u"sing a song"_s << 0 << u"replyLine"_s
                                        << u"Sorry, I couldn't understand that"_s;
        QTest::newRow("older reply shape")
            << u"turn off the living room lamp"_s << 1 << u"replyLine"_s << u"Turned off Living Room Lamp"_s;
        // An error is shown as "Error: " followed by the server's message.
        QTest::newRow("server error") << u"hello"_s << 2 << u"errorLine"_s << u"Error: Agent is down."_s;
        // A refusal without an error object falls back to "Unknown error".
        QTest::newRow("failure without error") << u"hello"_s << 3 << u"errorLine"_s << u"Error: Unknown error"_s;
    }
    void chat()
    {
        QFETCH(QString, typed);
        QFETCH(int, fault);
        QFETCH(QString, lineName);
        QFETCH(QString, lineText);
        // Set for every row, so rows with another fault still get the current reply shape.
        f->home().setLegacyConversationReplies(fault == 1);
        if (fault == 2)
            f->home().faults().failResults(u"conversation/process"_s, u"agent_error"_s, u"Agent is down."_s);
        if (fault == 3)
            f->home().faults().failResultsWithoutError(u"conversation/process"_s);
        // openChat makes sure the conversation entity exists before opening its dialog.
        QWidget *dialog = openChat();
        auto *input = dialog->findChild<QLineEdit *>(u"chatInput"_s);
        input->setText(typed);
        // Return in the input sends the text.
        QTest::keyClick(input, Qt::Key_Return);
        // The user's line and the typing indicator at once; the input waits.
        QVERIFY(dialog->findChild<QWidget *>(u"userLine"_s));
        QVERIFY(input->isReadOnly());
        QCOMPARE(input->text(), QString());
        // The answer line appears once the home's reply has been handled.
        QTRY_VERIFY(dialog->findChild<QWidget *>(lineName));
        QTRY_VERIFY(!input->isReadOnly());
        // The typing indicator is gone by the time the input is writable again.
        QVERIFY(!dialog->findChild<QWidget *>(u"typingIndicator"_s));
        QCOMPARE(
            dialog->findChild<QWidget *>(u"userLine"_s)->findChild<QLabel *>(u"lineText"_s)->text(), typed.trimmed());
        QCOMPARE(dialog->findChild<QWidget *>(lineName)->findChild<QLabel *>(u"lineText"_s)->text(), lineText);
        // Only the trimmed text travels: no conversation id, no earlier lines.
        const QList<simhome::ReceivedFrame> requests = f->home().framesOfType(u"conversation/process"_s);
        QVERIFY(!requests.isEmpty());
        // The last request is the one this row sent.
        const QJsonObject request = requests.last().json.toObject();
        QCOMPARE(request.value(u"text"_s).toString(), typed.trimmed());
        QVERIFY(!request.contains(u"conversation_id"_s));
    }

    void chatIgnoresBlanksAndSendsOneAtATime()
    {
        // The chat is opened before the records are cleared, so only the sends made below are
        // counted.
        QWidget *dialog = openChat();
        auto *input = dialog->findChild<QLineEdit *>(u"chatInput"_s);
        f->home().clearRecords();
        // A blank line is not sent: the input keeps it, and the empty-chat placeholder stays
        // shown.
        input->setText(u"   "_s);
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(input->text(), u"   "_s);
        QVERIFY(dialog->findChild<QWidget *>(u"chatPlaceholder"_s)->isVisibleTo(dialog));
        // Holding the answer keeps the first message pending while more is tried.
        f->home().faults().holdResults(u"conversation/process"_s);
        input->setText(u"hello"_s);
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(dialog->findChild<QWidget *>(u"typingIndicator"_s));
        input->setText(u"again"_s);
        // While waiting, neither Return nor the send button sends anything.
        QTest::keyClick(input, Qt::Key_Return); // waiting: nothing happens
        dialog->findChild<QAbstractButton *>(u"chatSend"_s)->click();
        // Only one request reached the home while the first was pending.
        QTRY_COMPARE(f->home().framesOfType(u"conversation/process"_s).size(), 1);
        f->home().releaseHeldResults();
        QTRY_VERIFY(dialog->findChild<QWidget *>(u"replyLine"_s));
        // After the answer arrives, "again" is not sent late: the count is still one.
        QCOMPARE(f->home().framesOfType(u"conversation/process"_s).size(), 1);
    }

    // Return again while the answer is awaited, on whatever has the focus
    // then: the chat stays open with its line, the focus stays in its input
    // and nothing more is sent.
    void aSecondReturnWhileTheAnswerIsAwaitedDoesNothing_data()
    {
        QTest::addColumn<bool>("sentWithButton");
        QTest::newRow("sent with Return") << false;
        QTest::newRow("sent with the send button") << true;
    }
    void aSecondReturnWhileTheAnswerIsAwaitedDoesNothing()
    {
        QFETCH(bool, sentWithButton);
        // The window must be active for the input to receive the keyboard focus that the checks
        // below rely on.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QWidget *dialog = openChat();
        // QPointer so that a deleted frame shows as null instead of dangling.
        QPointer<EntityDialogFrame> frame = EntityDialogFrame::current(window.get());
        auto *input = dialog->findChild<QLineEdit *>(u"chatInput"_s);
        // The chat puts the focus in its input on its own.
        QTRY_COMPARE(QApplication::focusWidget(), input);
        f->home().clearRecords();
        f->home().faults().holdResults(u"conversation/process"_s);
        input->setText(u"turn on the living room lamp"_s);
        if (sentWithButton) {
            auto *send = dialog->findChild<QAbstractButton *>(u"chatSend"_s);
            // A mouse click on the send button must not leave the focus on the button.
            QTest::mouseClick(send, Qt::LeftButton);
        } else
            QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(f->home().framesOfType(u"conversation/process"_s).size(), 1);
        QVERIFY(dialog->findChild<QWidget *>(u"typingIndicator"_s));
        // The focus is in the input while the answer is awaited, whichever way the message was
        // sent.
        QCOMPARE(QApplication::focusWidget(), input);
        // Two Returns go to whatever widget has the focus at the time.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The frame is neither deleted nor closing.
        QVERIFY2(frame && !frame->isClosing(), "the chat stays open");
        QCOMPARE(QApplication::focusWidget(), input);
        f->home().releaseHeldResults();
        QTRY_VERIFY(dialog->findChild<QWidget *>(u"replyLine"_s));
        // No second user line was added by the extra Returns.
        QCOMPARE(dialog->findChildren<QWidget *>(u"userLine"_s).size(), 1);
        QCOMPARE(f->home().framesOfType(u"conversation/process"_s).size(), 1);
        QCOMPARE(QApplication::focusWidget(), input);
    }

    // An answer that arrives after the dialog has closed touches nothing.
    void chatAnswerAfterCloseIsDropped()
    {
        QWidget *dialog = openChat();
        f->home().clearRecords();
        // The answer is held so that it can be delivered after the dialog has closed.
        f->home().faults().holdResults(u"conversation/process"_s);
        auto *input = dialog->findChild<QLineEdit *>(u"chatInput"_s);
        input->setText(u"turn on the living room lamp"_s);
        QTest::keyClick(input, Qt::Key_Return);
        // The request has reached the home before the dialog is closed.
        QTRY_COMPARE(f->home().framesOfType(u"conversation/process"_s).size(), 1);
        EntityDialogFrame::current(window.get())->closeDialog();
        QTRY_VERIFY(!EntityDialogFrame::current(window.get()));
        // Released first, then cleared, so the conversation request below is answered rather than
        // held.
        f->home().releaseHeldResults();
        f->home().faults().clear();
        // Answers come in order on the one connection: once a later command is
        // answered, the held answer has been delivered (and dropped).
        const Outcome<QJsonObject> later = runTask(state->haService().processConversation(u"hello"_s));
        QVERIFY(later.succeeded());
    }

    // Closing the camera dialog ends its stream, also one still waiting for its answer.
    void cameraStreamEndsWithItsDialog_data()
    {
        // Whether the home answers the stream request at all.
        QTest::addColumn<bool>("hang");
        QTest::newRow("streaming") << false;
        QTest::newRow("waiting for the answer") << true;
    }
    void cameraStreamEndsWithItsDialog()
    {
        QFETCH(bool, hang);
        // The stream path for the front door camera, which the home already has.
        const QString path = u"/api/camera_proxy_stream/camera.front_door"_s;
        // The home receives the request and never answers it.
        if (hang)
            f->home().faults().hangHttp(path);
        // Sets how often the home sends a stream frame.
        f->home().setMjpegInterval(20);
        f->home().clearRecords();
        EntityDialogFrame *frame = EntityDialogFrame::open(
            state->entity(u"camera.front_door"_s), EntityDialogContext { state, nullptr }, window.get());
        QPointer<MjpegView> view = frame->content()->findChild<MjpegView *>(u"cameraStream"_s);
        QVERIFY(view);
        // The dialog opens the stream itself, with exactly one request.
        QTRY_COMPARE(f->home().requestsTo(path).size(), 1);
        // The stream request is authorised with the home's access token as a Bearer header.
        QCOMPARE(f->home().requestsTo(path).first().header("Authorization"), "Bearer " + f->home().token().toUtf8());
        if (!hang)
            QTRY_COMPARE(view->status(), MjpegView::Status::showing);
        frame->closeDialog();
        // The view is deleted with its dialog, whether it was showing frames or still waiting.
        QTRY_VERIFY(!view);
        // The hang is also dropped here, before the next test starts.
        f->home().faults().clear();
    }

    // Without a "forecast" attribute (servers since 2024.3) the dialog asks
    // weather.get_forecasts once and shows its answer by the same rules.
    void weatherForecastFromTheService_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("tiles");
        // An answered request is expected to fill five tiles; a refused one fills none.
        QTest::newRow("answered") << false << 5;
        QTest::newRow("refused") << true << 0;
    }
    void weatherForecastFromTheService()
    {
        QFETCH(bool, fails);
        QFETCH(int, tiles);
        const QString weather = u"weather.forecast_home"_s;
        // The entity has no forecast attribute, which makes the dialog ask the service.
        setEntityOnHome(weather, u"sunny"_s,
            { { u"friendly_name"_s, u"Forecast Home"_s }, { u"temperature"_s, 18.4 },
                { u"temperature_unit"_s, u"°C"_s } });
        f->home().clearRecords();
        // Refuses every call_service answer, including the forecast request.
        if (fails)
            f->home().faults().failResults(u"call_service"_s, u"home_assistant_error"_s, u"No forecast."_s);
        // Started before opening, so the log line caused by the refusal is captured.
        LogCapture log;
        EntityDialogFrame *frame
            = EntityDialogFrame::open(state->entity(weather), EntityDialogContext { state, nullptr }, window.get());
        QWidget *dialog = frame->content();
        // The dialog sends exactly one call on opening.
        QTRY_COMPARE(f->home().framesOfType(u"call_service"_s).size(), 1);
        const QJsonObject ask = f->home().framesOfType(u"call_service"_s).first().json.toObject();
        QCOMPARE(ask.value(u"domain"_s).toString(), u"weather"_s);
        QCOMPARE(ask.value(u"service"_s).toString(), u"get_forecasts"_s);
        // return_response is required for the forecast to come back in the answer.
        QCOMPARE(ask.value(u"return_response"_s), QJsonValue(true));
        // A daily forecast for this entity only.
        QCOMPARE(ask.value(u"service_data"_s).toObject(),
            (QJsonObject { { u"entity_id"_s, weather }, { u"type"_s, u"daily"_s } }));
        if (fails) {
            // A refusal is only logged; the forecast area stays empty.
            QTRY_VERIFY(log.contains(u"[Weather] Forecast not available: "_s));
        } else {
            QTRY_COMPARE(dialog->findChildren<QWidget *>(u"forecastTile"_s).size(), tiles);
            // In the entity's unit, as the server gave it.
            QVERIFY(dialog->findChildren<QLabel *>(u"high"_s).first()->text().endsWith(u"°C"_s));
        }
        // The forecast area is shown only when it has tiles.
        QCOMPARE(dialog->findChild<QWidget *>(u"forecast"_s)->isVisibleTo(dialog), tiles > 0);
        // A later change of the entity asks nothing more.
        setEntityOnHome(weather, u"rainy"_s, state->entity(weather)->attributes());
        // The change triggered no second request.
        QCOMPARE(f->home().framesOfType(u"call_service"_s).size(), 1);
        // The tiles from the first answer are still there.
        QCOMPARE(dialog->findChildren<QWidget *>(u"forecastTile"_s).size(), tiles);
    }

    // Climate entities name no unit: the dialog shows the home's unit system.
    void climateShowsTheHomesUnit()
    {
        // The home's unit system must have reached the service before the dialog reads it.
        QTRY_COMPARE(state->haService().temperatureUnit(), u"°C"_s);
        const QString climate = u"climate.living_room_thermostat"_s;
        // No temperature_unit attribute is given.
        setEntityOnHome(climate, u"heat"_s,
            { { u"friendly_name"_s, u"Thermostat"_s }, { u"temperature"_s, 21 }, { u"current_temperature"_s, 20.4 },
                { u"min_temp"_s, 7 }, { u"max_temp"_s, 35 } });
        EntityDialogFrame *frame
            = EntityDialogFrame::open(state->entity(climate), EntityDialogContext { state, nullptr }, window.get());
        QStringList texts;
        // Every label's text is collected, so the check does not depend on which label shows which
        // value.
        for (QLabel *label : frame->content()->findChildren<QLabel *>())
            texts << label->text();
        // The current 20.4 is shown as 20°C, and the target as 21°C.
        QVERIFY2(texts.contains(u"20°C"_s) && texts.contains(u"21°C"_s), qPrintable(texts.join(u" | "_s)));
        // The unit is not mixed with Fahrenheit anywhere in the dialog.
        QVERIFY2(!texts.join(u' ').contains(u"°F"_s), qPrintable(texts.join(u" | "_s)));
    }

private:
    // attributes is a copy, so adding the marker leaves the caller's object unchanged.
    void setEntityOnHome(const QString &id, const QString &entityState, QJsonObject attributes)
    {
        // A new marker on every call makes each update recognisable, even one that repeats the
        // state and attributes, as in the weather test.
        const int marker = ++setups;
        attributes.insert(u"dialog_test_marker"_s, marker);
        f->home().setState(id, entityState, attributes);
        // Waits until the state holds this very update, not an earlier one with the same id.
        QTRY_VERIFY(
            state->entity(id) && state->entity(id)->attributes().value(u"dialog_test_marker"_s).toInt() == marker);
    }

    // Entities set on the home, each "id|state|attributes" (attributes written with ' for ").
    void setUpHome(const QStringList &entities)
    {
        // Each line needs exactly three '|' separated fields, so attribute text must not contain
        // '|'. A missing field fails at parts.at.
        for (const QString &line : entities) {
            const QStringList parts = line.split(u'|');
            setEntityOnHome(parts.at(0), parts.at(1), attributesOf(parts.at(2).toUtf8()));
        }
    }

    QWidget *openChat()
    {
        // Sets the conversation entity the chat dialog is opened for, with a name.
        setEntityOnHome(u"conversation.home_assistant"_s, u"on"_s, { { u"friendly_name"_s, u"Home Assistant"_s } });
        EntityDialogFrame *frame = EntityDialogFrame::open(
            state->entity(u"conversation.home_assistant"_s), EntityDialogContext { state, nullptr }, window.get());
        // Returns the dialog's content, where the chat controls are searched for by name.
        return frame->content();
    }

    // Returns false when the named control is missing, hidden, or a disabled slider, so calls()
    // can report the failing step.
    static bool perform(QWidget *dialog, const QString &step)
    {
        // slide takes a name and values; click and row take a name that may contain spaces.
        const QStringList words = step.split(u' ');
        const QString verb = words.first();
        if (verb == u"slide"_s) {
            auto *slider = dialog->findChild<RealSlider *>(words.at(1));
            if (!slider || !slider->isEnabled())
                return false;
            // The gesture through the slider's own interface: held, moved, let go.
            const auto position = [slider](double value) {
                // Maps a real value onto the slider's integer steps, with 0 as the lowest step.
                // For a real range of 0–1 and a maximum of 1000, the value 0.5 lands on step 500.
                return int(std::lround((value - slider->realMinimum()) / (slider->realMaximum() - slider->realMinimum())
                    * slider->maximum()));
            };
            // Held down while it moves, so that the dialog sees a drag and its release rather than
            // separate changes.
            slider->setSliderDown(true);
            for (const QString &value : words.mid(2))
                slider->setSliderPosition(position(value.toDouble()));
            slider->setSliderDown(false);
            return true;
        }
        // Everything after the verb is the object name, so captions such as "ARM HOME" and "RUN
        // NOW" work as names.
        const QString name = words.mid(1).join(u' ');
        auto *widget = dialog->findChild<QWidget *>(name);
        // isVisibleTo checks the widget's visibility inside the dialog, even if the window is not
        // yet on screen.
        if (!widget || !widget->isVisibleTo(dialog))
            return false;
        // 4 px from the left, half way down: the row's left end, away from any switch at its
        // right.
        if (verb == u"row"_s)
            QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(4, widget->height() / 2));
        else
            QTest::mouseClick(widget, Qt::LeftButton);
        return true;
    }

    // Every call to this entity the home received since the records were cleared.
    QStringList callsTo(const QString &entityId)
    {
        // Unlike receivedCalls, only the service data texts are collected, and no sentinel is
        // sent.
        QStringList calls;
        for (const simhome::ReceivedFrame &frame : f->home().framesOfType(u"call_service"_s)) {
            // The id is matched with its quotes, so another entity whose id starts with this one
            // does not match.
            if (serviceDataText(frame.text).contains(u"\"%1\""_s.arg(entityId)))
                calls << serviceDataText(frame.text);
        }
        return calls;
    }

    // The calls the home received since the records were cleared, up to a
    // sentinel call sent now (every call sent before it has arrived by then).
    QStringList receivedCalls()
    {
        // Only the service name is compared; the sentinel's domain is ignored.
        const auto isSentinel = [](const simhome::ReceivedFrame &frame) {
            return frame.json.toObject().value(u"service"_s).toString() == sentinelService;
        };
        // Counts the sentinel frames recorded so far, so the wait below can tell when the new one
        // has arrived.
        const auto sentinels = [&] {
            const QList<simhome::ReceivedFrame> frames = f->home().framesOfType(u"call_service"_s);
            return std::count_if(frames.begin(), frames.end(), isSentinel);
        };
        const auto before = sentinels();
        // Sent detached, without waiting for the answer, because the home may be holding
        // call_service answers at this point.
        ui::startDetached(state->callService(u"dialog_test"_s, sentinelService, json::OrderedObject()));
        // QTRY_VERIFY returns from the function it is in, which must return void, so it runs
        // inside a lambda; on a timeout the test is marked failed and this function goes on.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(sentinels() > before, 30000); }();
        // Calls between sentinels are only kept once a later sentinel has arrived.
        QStringList calls;
        QStringList sinceSentinel;
        for (const simhome::ReceivedFrame &frame : f->home().framesOfType(u"call_service"_s)) {
            // Each sentinel closes the calls before it. For frames A, S, B, S2 the result is A, B.
            // Frames after the last sentinel are left out.
            if (isSentinel(frame)) {
                calls << sinceSentinel;
                sinceSentinel.clear();
                continue;
            }
            const QJsonObject call = frame.json.toObject();
            // Each entry reads "<domain> <service> <service data as written>", the form calls_data
            // expects.
            sinceSentinel << call.value(u"domain"_s).toString() + u' ' + call.value(u"service"_s).toString() + u' '
                    + serviceDataText(frame.text);
        }
        return calls;
    }

    // receivedCalls once every call has ended: a value that waited for the
    // call before it goes out when that call's answer is in, and answers come
    // in order, so it has gone out by the answer to a call sent now.
    QStringList settledCalls()
    {
        // This sentinel call is awaited, so every earlier answer is in and any value that waited
        // has been sent. receivedCalls then sends a second sentinel so that those calls are
        // collected as well; the lambda is needed because QVERIFY returns.
        [&] {
            QVERIFY(runTask(state->callService(u"dialog_test"_s, sentinelService, json::OrderedObject())).succeeded());
        }();
        return receivedCalls();
    }
};

// Creates the application object and runs every test function and data row of TestDialogCalls in
// order.
QTEST_MAIN(TestDialogCalls)
#include "test_dialog_calls.moc"
