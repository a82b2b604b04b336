// Each entity dialog in its frame over a 1280x720 window, in the light and the
// dark theme, saved as PNG under <build>/tests/screenshots/dialogs for a look by eye. The
// checks are that the panel stands out in the dialog colour over the barrier,
// that the climate chips are centred and that the alarm status box is rounded.
#include "simhome/simhome.h"
#include "support/screenshots.h"
#include "support/warnings.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/dialogs/mjpeg_view.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/real_slider.h"
#include "ui_state.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestDialogScreenshots : public QObject {
    Q_OBJECT
    simhome::SimHome home;
    std::unique_ptr<UiState> state;
    std::unique_ptr<QWidget> window;

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }
    void initTestCase()
    {
        QVERIFY(home.listen());
        home.setMjpegInterval(30);
        home.setMjpegFrameSize(QSize(1280, 720));
        state = std::make_unique<UiState>();
        state->state->setSettingsForTesting(AppSettings::fromJson(QJsonObject { { u"homeAssistantConfig"_s,
            QJsonObject {
                { u"url"_s, QString(home.baseUrl().toString() + u"/"_s) }, { u"token"_s, home.token() } } } }));
        state->state->setEntitiesForTesting({ dialogEntity(u"sensor.alarm_status_sensor"_s, u"Pending"_s) });
        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        window->show();
    }
    void cleanupTestCase()
    {
        window.reset();
        state.reset();
        home.close();
        ui::ThemeController::instance().apply(ui::AppTheme::light());
    }

    void dialog_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("entityState");
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<bool>("dark");
        const std::tuple<const char *, const char *, const char *> dialogs[] = {
            { "light.living_room", "on",
                "{'friendly_name':'Living Room','brightness':170,'hs_color':[210,60],'min_mireds':153,'max_mireds':500,"
                "'color_temp':300}" },
            { "climate.hall", "heat",
                "{'friendly_name':'Hall Thermostat','temperature':21.5,'current_temperature':20.2,'min_temp':7,"
                "'max_temp':35,'hvac_action':'heating','hvac_modes':['off','heat','cool','heat_cool','fan_only'],"
                "'fan_modes':['auto','low','high'],'fan_mode':'auto'}" },
            { "alarm_control_panel.home", "armed_away", "{'friendly_name':'Home Alarm'}" },
            { "conversation.home_assistant", "on", "{'friendly_name':'Home Assistant'}" },
            { "switch.coffee_maker", "on", "{'friendly_name':'Coffee Maker'}" },
            { "cover.garage_door", "open", "{'friendly_name':'Garage Door'}" },
            { "lock.front_door", "locked", "{'friendly_name':'Front Door'}" },
            { "vacuum.robo", "docked", "{'friendly_name':'Robo Cleaner'}" },
            { "media_player.tv", "playing",
                "{'friendly_name':'Living Room TV','media_title':'Evening News','media_artist':'Channel 5',"
                "'volume_level':0.35}" },
            { "script.good_night", "off", "{'friendly_name':'Good Night'}" },
            { "automation.porch_light_at_sunset", "on", "{'friendly_name':'Porch light at sunset'}" },
            { "button.restart_router", "unknown", "{'friendly_name':'Restart Router'}" },
            { "weather.home", "partlycloudy",
                "{'friendly_name':'Home','temperature':68.4,'humidity':65,'wind_speed':12.5,'pressure':1013,"
                "'forecast':[{'datetime':'2024-01-15T12:00:00Z','temperature':70,'templow':52,'condition':'sunny'},"
                "{'datetime':'2024-01-16T12:00:00Z','temperature':66,'templow':50,'condition':'rainy'},"
                "{'datetime':'2024-01-17T12:00:00Z','temperature':61,'condition':'cloudy'},"
                "{'datetime':'2024-01-18T12:00:00Z','temperature':58,'templow':41,'condition':'snowy'},"
                "{'datetime':'2024-01-19T12:00:00Z','temperature':63,'templow':45,'condition':'lightning'},"
                "{'datetime':'2024-01-20T12:00:00Z','temperature':64,'templow':45,'condition':'fog'}]}" },
            { "camera.front_door", "idle", "{'friendly_name':'Front Door Camera'}" },
            { "sensor.motion", "on", "{'friendly_name':'Hall Motion'}" },
        };
        for (const auto &[id, entityState, attributes] : dialogs) {
            for (const bool dark : { false, true })
                QTest::addRow("%s %s", id, dark ? "dark" : "light")
                    << QString::fromLatin1(id) << QString::fromLatin1(entityState) << QByteArray(attributes) << dark;
        }
    }
    void dialog()
    {
        QFETCH(QString, id);
        QFETCH(QString, entityState);
        QFETCH(QByteArray, attributes);
        QFETCH(bool, dark);
        ui::ThemeController::instance().apply(dark ? ui::AppTheme::dark_() : ui::AppTheme::light());
        window->setPalette(QApplication::palette());
        window->setAutoFillBackground(true);
        EntityDialogFrame *frame = EntityDialogFrame::open(dialogEntity(id, entityState, attributes),
            EntityDialogContext { state->state.get(), nullptr }, window.get());
        QWidget *content = frame->content();
        if (id.startsWith(u"camera."_s)) {
            auto *view = content->findChild<MjpegView *>();
            QVERIFY(view);
            QTRY_COMPARE(view->status(), MjpegView::Status::showing);
        }
        if (id.startsWith(u"conversation."_s)) {
            // Not connected: the request fails and the chat shows the user's line and the error.
            auto *input = content->findChild<QLineEdit *>(u"chatInput"_s);
            input->setText(u"Turn on the kitchen lights"_s);
            QTest::keyClick(input, Qt::Key_Return);
            QTRY_VERIFY(content->findChild<QWidget *>(u"errorLine"_s));
            // A word longer than a line wraps inside the list.
            input->setText(u"Open https://example.com/"_s + QString(u'x').repeated(160));
            QTest::keyClick(input, Qt::Key_Return);
            QTRY_COMPARE(content->findChildren<QWidget *>(u"errorLine"_s).size(), 2);
        }
        QWidget *chatList = content->findChild<QWidget *>(u"chatList"_s);
        QCoreApplication::processEvents();
        const QImage shot = window->grab().toImage();
        const QString name = id.section(u'.', 0, 0) + (dark ? u"_dark"_s : u"_light"_s);
        QVERIFY(shot.save(screenshotPath(u"dialogs/"_s + name)));
        const QRect panel = frame->panelGeometry();
        QVERIFY(panel.width() > 200 && panel.height() > 100);
        const QColor dialogColor = ui::ThemeController::instance().current().dialogBackground;
        const QColor barrier = shot.pixelColor(5, 5);
        QVERIFY2(qAbs(barrier.lightness() - dialogColor.lightness()) > 8, "the panel stands out from the barrier");
        // The margin around the content and the content's own background show the dialog colour.
        QCOMPARE(shot.pixelColor(panel.left() + 12, panel.center().y()), dialogColor);
        const QPoint contentCorner = content->mapTo(window.get(), QPoint(1, 1));
        if (!id.startsWith(u"camera."_s))
            QCOMPARE(shot.pixelColor(contentCorner), dialogColor);
        if (auto *view = content->findChild<MjpegView *>()) {
            // Outside its rounded corners the picture shows the dialog's surface.
            QCOMPARE(shot.pixelColor(view->mapTo(window.get(), QPoint(0, 0))), dialogColor);
            QCOMPARE(
                shot.pixelColor(view->mapTo(window.get(), QPoint(view->width() - 1, view->height() - 1))), dialogColor);
        }
        if (auto *row = content->findChild<QWidget *>(u"powerRow"_s)) {
            // "Power" stands level with its switch.
            auto *caption = row->findChild<QLabel *>();
            auto *toggle = row->findChild<QWidget *>(u"powerSwitch"_s);
            QVERIFY(caption && toggle);
            QVERIFY(caption->alignment() & Qt::AlignVCenter);
            QVERIFY(qAbs(caption->geometry().center().y() - toggle->geometry().center().y()) <= 1);
        }
        if (chatList) {
            // The chat lies on the dialog's ground, below its last line too.
            const QPoint below = chatList->mapTo(window.get(), QPoint(chatList->width() / 2, chatList->height() - 4));
            QCOMPARE(shot.pixelColor(below), dialogColor);
        }
        if (id.startsWith(u"climate."_s)) {
            // The minus and plus buttons stand level with the slider's track.
            auto *slider = content->findChild<RealSlider *>(u"targetSlider"_s);
            QVERIFY(slider);
            const int trackY = slider->mapTo(window.get(), QPoint(0, 0)).y() + slider->valueBubbleSpace()
                + (slider->height() - slider->valueBubbleSpace()) / 2;
            for (const QString &name : { u"minusButton"_s, u"plusButton"_s }) {
                auto *button = content->findChild<QWidget *>(name);
                QVERIFY2(button, qPrintable(name));
                QVERIFY2(
                    qAbs(button->mapTo(window.get(), button->rect().center()).y() - trackY) <= 1, qPrintable(name));
            }
            for (const QString &row : { u"modes"_s, u"fanModes"_s }) {
                auto *box = content->findChild<QWidget *>(row);
                QVERIFY2(box, qPrintable(row));
                QRect chips;
                for (auto *chip : box->findChildren<QAbstractButton *>())
                    chips |= QRect(chip->mapTo(box, QPoint(0, 0)), chip->size());
                QVERIFY(chips.isValid());
                QVERIFY2(qAbs(chips.center().x() - box->rect().center().x()) <= 1, qPrintable(row));
            }
        }
        if (id.startsWith(u"alarm_control_panel."_s)) {
            auto *box = content->findChild<QWidget *>(u"alarmStatusBox"_s);
            QVERIFY(box && box->isVisible());
            const QRect area(box->mapTo(window.get(), QPoint(0, 0)), box->size());
            const QColor fill = box->palette().color(QPalette::Midlight);
            QCOMPARE(shot.pixelColor(area.left() + 1, area.center().y()), fill);
            // The corners are cut round: the dialog colour shows there.
            QCOMPARE(shot.pixelColor(area.topLeft()), dialogColor);
            QCOMPARE(shot.pixelColor(area.bottomRight()), dialogColor);
        }
        frame->closeDialog();
        QTRY_VERIFY(!EntityDialogFrame::current(window.get()));
    }
};

QTEST_MAIN(TestDialogScreenshots)
#include "test_dialog_screenshots.moc"
