#include "support/focus_walk.h"
#include "support/warnings.h"
#include "ui/dialogs/entity_dialog.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/kit/modal_overlay.h"
#include "ui/ui_state.h"

#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

EntityPtr entity(const QString &id, const QString &state, const QString &name = {})
{
    QJsonObject attributes;
    if (!name.isEmpty())
        attributes.insert(QStringLiteral("friendly_name"), name);
    return HassEntity::fromJson(QJsonObject {
        { QStringLiteral("entity_id"), id },
        { QStringLiteral("state"), state },
        { QStringLiteral("attributes"), attributes },
    });
}

QString stateText(EntityDialogFrame *frame)
{
    auto *label = frame->findChild<QLabel *>(QStringLiteral("entityDialogState"));
    return label ? label->text() : QString();
}

QString titleText(EntityDialogFrame *frame)
{
    auto *label = frame->findChild<QLabel *>(QStringLiteral("entityDialogTitle"));
    return label ? label->text() : QString();
}

} // namespace

class TestEntityDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }
    void dialogKindByDomain_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("kind");
        const auto row = [](const char *domain, EntityDialogKind kind) {
            QTest::newRow(domain) << QString::fromLatin1(domain) << int(kind);
        };
        row("light", EntityDialogKind::light);
        row("switch", EntityDialogKind::switchDevice);
        row("climate", EntityDialogKind::climate);
        row("cover", EntityDialogKind::cover);
        row("media_player", EntityDialogKind::mediaPlayer);
        row("alarm_control_panel", EntityDialogKind::alarmPanel);
        row("lock", EntityDialogKind::lock);
        row("vacuum", EntityDialogKind::vacuum);
        row("weather", EntityDialogKind::weather);
        row("camera", EntityDialogKind::camera);
        row("script", EntityDialogKind::executable);
        row("automation", EntityDialogKind::executable);
        row("button", EntityDialogKind::button);
        row("conversation", EntityDialogKind::conversation);
        row("fan", EntityDialogKind::base);
        row("sensor", EntityDialogKind::base);
        row("binary_sensor", EntityDialogKind::base);
        row("device_tracker", EntityDialogKind::base);
        row("input_boolean", EntityDialogKind::base);
        row("Light", EntityDialogKind::base); // compared exactly
        row("", EntityDialogKind::base);
    }
    void dialogKindByDomain()
    {
        QFETCH(QString, domain);
        QFETCH(int, kind);
        QCOMPARE(int(entityDialogKind(domain)), kind);
    }

    void baseDialogShowsStateInUpperCase_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stateLine");
        QTest::newRow("fan") << u"fan.ceiling"_s << u"on"_s << u"Ceiling Fan"_s << u"Ceiling Fan"_s << u"State: ON"_s;
        QTest::newRow("no name") << u"input_boolean.guest"_s << u"off"_s << u""_s << u"input_boolean.guest"_s
                                 << u"State: OFF"_s;
        QTest::newRow("nothing removed") << u"sensor.sky"_s << u"partlycloudy"_s << u"Sky"_s << u"Sky"_s
                                         << u"State: PARTLYCLOUDY"_s;
        QTest::newRow("empty state") << u"sensor.x"_s << u""_s << u"X"_s << u"X"_s << u"State: "_s;
    }
    void baseDialogShowsStateInUpperCase()
    {
        QFETCH(QString, id);
        QFETCH(QString, state);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, stateLine);
        QWidget window;
        window.resize(1280, 720);
        window.show();
        auto *frame = EntityDialogFrame::open(entity(id, state, name), {}, &window);
        QVERIFY(qobject_cast<BaseEntityDialog *>(frame->content()));
        QCOMPARE(titleText(frame), title);
        QCOMPARE(stateText(frame), stateLine);
    }

    void maximumContentSize_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("maximum");
        QTest::newRow("1280x720") << QSize(1280, 720) << QSize(800, 612);
        QTest::newRow("800 wide") << QSize(800, 700) << QSize(600, 595);
        QTest::newRow("500 wide") << QSize(500, 400) << QSize(450, 340);
        QTest::newRow("600 wide") << QSize(600, 400) << QSize(540, 340);
        QTest::newRow("601 wide") << QSize(601, 400) << QSize(600, 340);
        QTest::newRow("900 wide") << QSize(900, 400) << QSize(600, 340);
        QTest::newRow("901 wide") << QSize(901, 400) << QSize(800, 340);
    }
    void maximumContentSize()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, maximum);
        QCOMPARE(EntityDialogFrame::maximumContentSize(window), maximum);
    }

    void followsItsEntityById()
    {
        QWidget window;
        window.resize(1280, 720);
        window.show();
        auto *frame = EntityDialogFrame::open(entity(QStringLiteral("fan.a"), QStringLiteral("off")), {}, &window);
        QCOMPARE(stateText(frame), QStringLiteral("State: OFF"));
        frame->updateEntity(entity(QStringLiteral("fan.b"), QStringLiteral("on")));
        QCOMPARE(stateText(frame), QStringLiteral("State: OFF"));
        frame->updateEntity(entity(QStringLiteral("fan.a"), QStringLiteral("on")));
        QCOMPARE(stateText(frame), QStringLiteral("State: ON"));
        frame->updateEntity(nullptr);
        QCOMPARE(stateText(frame), QStringLiteral("State: ON"));
    }

    void followsTheStateAfterItsCardIsGone()
    {
        UiState state;
        state->setEntitiesForTesting({ entity(u"fan.a"_s, u"off"_s), entity(u"light.b"_s, u"on"_s) });
        QWidget window;
        window.resize(1280, 720);
        window.show();
        auto *frame = EntityDialogFrame::open(state->entity(u"fan.a"_s), { state.state.get() }, &window);
        state->applyStateUpdate(entity(u"light.b"_s, u"off"_s));
        QCOMPARE(stateText(frame), u"State: OFF"_s);
        state->applyStateUpdate(entity(u"fan.a"_s, u"on"_s));
        QCOMPARE(stateText(frame), u"State: ON"_s);
        // A reload without the entity (its card leaves the grid): the last version stays.
        state->setEntitiesForTesting({ entity(u"light.b"_s, u"on"_s) });
        QCOMPARE(stateText(frame), u"State: ON"_s);
        // It comes back in a later event: the dialog follows it again.
        state->applyStateUpdate(entity(u"fan.a"_s, u"unavailable"_s));
        QCOMPARE(stateText(frame), u"State: UNAVAILABLE"_s);
        // And in a full reload.
        state->setEntitiesForTesting({ entity(u"fan.a"_s, u"off"_s) });
        QCOMPARE(stateText(frame), u"State: OFF"_s);
    }

    void closesOnBarrierEscapeAndCloseButton_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        QTest::newRow("barrier") << u"barrier"_s << true;
        QTest::newRow("panel") << u"panel"_s << false;
        QTest::newRow("escape") << u"escape"_s << true;
        QTest::newRow("close button") << u"button"_s << true;
    }
    void closesOnBarrierEscapeAndCloseButton()
    {
        QFETCH(QString, how);
        QFETCH(bool, closes);
        QWidget window;
        window.resize(1280, 720);
        window.show();
        QPointer<EntityDialogFrame> frame
            = EntityDialogFrame::open(entity(QStringLiteral("fan.a"), QStringLiteral("off")), {}, &window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy closed(frame.data(), &EntityDialogFrame::closed);
        QCOMPARE(EntityDialogFrame::current(&window), frame.data());
        if (how == QLatin1String("barrier"))
            QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(5, 5));
        else if (how == QLatin1String("panel"))
            QTest::mouseClick(frame, Qt::LeftButton, {}, frame->panelGeometry().topLeft() + QPoint(4, 4));
        else if (how == QLatin1String("escape"))
            QTest::keyClick(frame, Qt::Key_Escape);
        else
            QTest::mouseClick(frame->findChild<QToolButton *>(u"entityDialogClose"_s), Qt::LeftButton);
        if (closes) {
            QCOMPARE(closed.count(), 1);
            QTRY_VERIFY(frame.isNull());
            QCOMPARE(EntityDialogFrame::current(&window), nullptr);
        } else {
            QCOMPARE(closed.count(), 0);
            QVERIFY(frame->isVisible());
        }
    }

    // Tab and Shift+Tab go round the dialog's own controls in reading order,
    // never to the screen beneath.
    void tabStaysInsideTheDialogInReadingOrder_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("state");
        QTest::newRow("fan") << u"fan.a"_s << u"on"_s;
        QTest::newRow("light") << u"light.a"_s << u"on"_s;
        QTest::newRow("cover") << u"cover.a"_s << u"open"_s;
        QTest::newRow("media player") << u"media_player.a"_s << u"playing"_s;
        QTest::newRow("climate") << u"climate.a"_s << u"heat"_s;
    }
    void tabStaysInsideTheDialogInReadingOrder()
    {
        QFETCH(QString, id);
        QFETCH(QString, state);
        QWidget window;
        window.resize(1280, 720);
        new QPushButton(u"Beneath"_s, &window); // a control of the screen beneath, never walked
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *frame = EntityDialogFrame::open(entity(id, state, u"Thing"_s), {}, &window);
        QTRY_VERIFY(frame->isVisible());
        const QList<QWidget *> stops = tabStops(frame);
        verifyTabRound(stops);
    }

    void screenshot()
    {
        QWidget window;
        window.resize(1280, 720);
        window.setAutoFillBackground(true);
        window.show();
        auto *frame = EntityDialogFrame::open(
            entity(u"fan.ceiling"_s, u"on"_s, u"Ceiling Fan in the Living Room"_s), {}, &window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(frame->isVisible());
        const QString folder = QCoreApplication::applicationDirPath() + u"/screenshots"_s;
        QDir().mkpath(folder);
        const QImage shot = window.grab().toImage();
        QVERIFY(shot.save(folder + u"/entity_dialog_base.png"_s));
        // The barrier darkens the window; the panel is lighter than the barrier.
        const QColor barrier = shot.pixelColor(5, 5);
        const QColor panel = shot.pixelColor(frame->panelGeometry().center());
        QVERIFY(barrier.lightness() < window.palette().color(QPalette::Window).lightness());
        QVERIFY(panel.lightness() > barrier.lightness());
    }

    void keepsItsLimitsWhenTheWindowIsResized()
    {
        QWidget window;
        window.resize(1280, 720);
        window.show();
        auto *frame = EntityDialogFrame::open(entity(QStringLiteral("fan.a"), QStringLiteral("off")), {}, &window);
        const QRect panel = frame->panelGeometry();
        QVERIFY(panel.width() <= 800 + 48);
        QVERIFY(panel.height() <= 612 + 48);
        window.resize(1000, 700);
        QTRY_COMPARE(frame->geometry(), window.rect());
        // Still centred, same size: the limits were fixed when the dialog opened.
        QCOMPARE(frame->panelGeometry().size(), panel.size());
        QCOMPARE(frame->panelGeometry().center().x(), window.rect().center().x());
    }

    // Whatever its name, a dialog fits the window: the title wraps (inside a
    // word where it must) and shows all of itself, the close button lies
    // inside the panel's view and the state sits in the panel's middle.
    void fitsTheWindowWhateverItsName_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        const QString longId = u"sensor."_s + QString(240, u'x');
        const QSize smallest(521, 391);
        QTest::newRow("long id, no name, smallest window") << smallest << longId << QString();
        QTest::newRow("long id, no name, wide window") << QSize(1280, 720) << longId << QString();
        QTest::newRow("unbroken name") << smallest << u"fan.a"_s << QString(300, u'W');
        QTest::newRow("long name of words")
            << smallest << u"fan.a"_s << u"The ceiling fan above the long table in the dining room"_s;
    }
    void fitsTheWindowWhateverItsName()
    {
        QFETCH(QSize, window);
        QFETCH(QString, id);
        QFETCH(QString, name);
        QWidget host;
        host.resize(window);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        auto *frame = EntityDialogFrame::open(entity(id, u"on"_s, name), {}, &host);
        QTRY_VERIFY(frame->isVisible());
        const QRect panel = frame->panelGeometry();
        QVERIFY2(host.rect().contains(panel), qPrintable(u"panel %1 x %2"_s.arg(panel.width()).arg(panel.height())));
        QWidget *view = frame->content()->parentWidget(); // the panel's scroll viewport
        const auto inHost
            = [&host](const QWidget *widget) { return QRect(widget->mapTo(&host, QPoint(0, 0)), widget->size()); };
        // Across: every part inside the view (a tall content scrolls down).
        const auto across = [&](const QWidget *widget) {
            return inHost(widget).left() >= inHost(view).left() && inHost(widget).right() <= inHost(view).right();
        };
        auto *close = frame->findChild<QToolButton *>(u"entityDialogClose"_s);
        QVERIFY(close);
        QVERIFY(inHost(view).contains(inHost(close)));
        auto *title = frame->findChild<QLabel *>(u"entityDialogTitle"_s);
        QVERIFY(across(title));
        QVERIFY(title->heightForWidth(title->width()) <= title->height());
        auto *state = frame->findChild<QLabel *>(u"entityDialogState"_s);
        QVERIFY(across(state));
        QVERIFY(qAbs(inHost(state).center().x() - inHost(view).center().x()) <= 1);
    }

    // Within its limits a dialog is as wide as its content needs: a name
    // that fits the widest dialog stays on one line.
    void takesTheWidthItsContentNeeds()
    {
        QWidget host;
        host.resize(1280, 720);
        host.show();
        auto *frame = EntityDialogFrame::open(
            entity(u"fan.ceiling"_s, u"on"_s, u"Ceiling Fan above the Dining Table"_s), {}, &host);
        auto *title = frame->findChild<QLabel *>(u"entityDialogTitle"_s);
        QVERIFY(title->height() < 2 * title->fontMetrics().lineSpacing());
        QVERIFY(frame->panelGeometry().width() > 320 + 2 * ModalOverlay::padding);
        QVERIFY(frame->panelGeometry().width() <= 800 + 2 * ModalOverlay::padding);
    }

    // A dialog whose content grows or shrinks while it is open keeps its
    // place: the light's switch stays where it was when the light turns on
    // and its sliders come.
    void keepsItsPlaceWhenItsContentChanges()
    {
        QWidget host;
        host.resize(1280, 1000); // room for the grown dialog below its first place
        host.show();
        const QByteArray attributes = "{'friendly_name':'Lamp','min_mireds':153,'max_mireds':500,'hs_color':[30,50]}";
        auto *frame = EntityDialogFrame::open(dialogEntity(u"light.lamp"_s, u"off"_s, attributes), {}, &host);
        QWidget *power = frame->findChild<QWidget *>(u"powerSwitch"_s);
        QVERIFY(power);
        const QPoint before = power->mapTo(&host, QPoint(0, 0));
        const QRect closed = frame->panelGeometry();
        QByteArray on = attributes;
        on.insert(1, "'brightness':200,'color_temp':300,");
        frame->updateEntity(dialogEntity(u"light.lamp"_s, u"on"_s, on));
        QTRY_VERIFY(frame->panelGeometry().height() > closed.height());
        QCOMPARE(frame->panelGeometry().top(), closed.top());
        QCOMPARE(power->mapTo(&host, QPoint(0, 0)), before);
        frame->updateEntity(dialogEntity(u"light.lamp"_s, u"off"_s, attributes));
        QTRY_COMPARE(frame->panelGeometry(), closed);
        QCOMPARE(power->mapTo(&host, QPoint(0, 0)), before);
    }
};

QTEST_MAIN(TestEntityDialog)
#include "test_entity_dialog.moc"
