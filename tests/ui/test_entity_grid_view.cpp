/*
 * Tests EntityGridView and EntityCardDelegate as they show an EntityGridModel in a real window.
 * The Grid fixture seeds the state, builds and flushes the model in the state's order, and then
 * sets up the view, delegate and window, which every widget test builds on. Tests cover the column
 * and spacing rules and the mouse gestures on each card part, which end in signals such as
 * serviceRequested, favoriteRequested and cardActivated. They also cover keyboard focus and Tab
 * order, scrolling of the header and placeholder, painting only the needed cards, and the colours
 * in a grabbed picture. One test checks that EntityPictureLoader logs a failed picture load
 * without the query string.
 */
#include "simhome/simhome.h"
#include "support/log_capture.h"
#include "support/warnings.h"
#include "ui/grid/entity_card.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/grid/entity_grid_view.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui/kit/app_theme.h"
#include "ui/ui_state.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// A grid of cards over a seeded state, in a window of the given size.
struct Grid {
    // Declared first, so it is destroyed last, after the model that was built from it.
    UiState state;
    // Declared before the window, so the window and the view inside it are destroyed first while
    // the model they show still exists.
    std::unique_ptr<EntityGridModel> model;
    QWidget window;
    // Owned by the window as a Qt child; the fixture keeps only a pointer to it.
    EntityGridView *view = nullptr;
    EntityCardDelegate *delegate = nullptr;

    explicit Grid(QList<EntityPtr> entities, QSize size = { 1000, 700 }, QStringList favorites = {})
    {
        // Settings and entities are seeded before the model is built, so the first flush already
        // sees them.
        state->setSettingsForTesting(makeSettings(favorites));
        state->setEntitiesForTesting(std::move(entities));
        model = std::make_unique<EntityGridModel>(*state);
        dashboard::Choices all;
        all.tab = u"all"_s;
        all.sortBy = u"unsorted"_s; // a key the grid does not sort by: rows in the state's order
        model->setChoices(all);
        // Flushed before the view gets the model, so the view starts with all rows present.
        model->flush();
        view = new EntityGridView(&window);
        // Parented to the view, which deletes it.
        delegate = new EntityCardDelegate(*state, nullptr, view);
        view->setItemDelegate(delegate);
        view->setModel(model.get());
        // The view is in no layout, so it is given the window's size directly.
        window.resize(size);
        view->resize(size);
        window.show();
    }

    // Rebuilds the same CardLayout that the delegate uses from the card's visual rect and the
    // domain's quick control, and returns the centre of the requested part in viewport
    // coordinates.
    QPoint centerOf(int row, CardPart part) const
    {
        const QRect rect = view->visualRect(model->index(row));
        const EntityPtr entity = model->entityAt(row);
        const CardLayout layout = CardLayout::of(QRectF(rect), card::quickControl(entity->domain()));
        switch (part) {
        case CardPart::toggle:
            return layout.toggle.center().toPoint();
        case CardPart::star:
            return layout.star.center().toPoint();
        case CardPart::armHome:
        case CardPart::armAway:
        case CardPart::disarm:
            // The three alarm parts index alarmButtons by their offset from armHome, so the enum
            // must keep them consecutive in button order.
            return layout.alarmButtons[int(part) - int(CardPart::armHome)].center().toPoint();
        default:
            // Any other part, including body, is aimed at the icon disc.
            return layout.iconDisc.center().toPoint();
        }
    }

    // Item views receive mouse events on their viewport, so the click goes there and not to the
    // view.
    void click(int row, CardPart part) { QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centerOf(row, part)); }

    // A point in the gap right of a card, on no card.
    QPoint gapRightOf(int row) const
    {
        const QRect rect = view->visualRect(model->index(row));
        // Half a gap to the right of the card's right edge is still inside the gap, so the point
        // hits no card.
        return { rect.right() + EntityGridView::gap / 2, rect.center().y() };
    }
};

// How far a colour is from another, channel by channel.
int distance(const QColor &a, const QColor &b)
{
    // Returns the largest single-channel difference. For example, (10,20,30) against (15,18,40)
    // gives 10.
    return qMax(qMax(qAbs(a.red() - b.red()), qAbs(a.green() - b.green())), qAbs(a.blue() - b.blue()));
}

// Whether some pixel of `area` (logical) in the grabbed picture is close to `color`.
bool showsColour(const QImage &image, const QRect &area, const QColor &color, int tolerance = 24)
{
    // Converts the logical area to device pixels. For example, at ratio 2 the area (3,4) of size
    // 5x5 becomes pixels from (6,8) of size 10x10. Pixels outside the image are skipped.
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels(QPoint(qFloor(area.left() * ratio), qFloor(area.top() * ratio)), area.size() * ratio);
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (image.rect().contains(x, y) && distance(image.pixelColor(x, y), color) <= tolerance)
                return true;
        }
    }
    return false;
}

QColor pixelAt(const QImage &image, QPoint logical)
{
    // Scales the logical point by the device pixel ratio and rounds it to the nearest pixel.
    return image.pixelColor((QPointF(logical) * image.devicePixelRatio()).toPoint());
}

// Ten entities in a fixed order. Tests address them by row: 0 is the light (on), 1 the unavailable
// switch, 2 the alarm (armed_home), 3 the sensor and 5 the lock.
QList<EntityPtr> mixedHome()
{
    return {
        makeEntity(u"light.kitchen"_s, u"on"_s, u"Kitchen"_s),
        makeEntity(u"switch.pump"_s, u"unavailable"_s, u"Pump"_s),
        makeEntity(u"alarm_control_panel.home"_s, u"armed_home"_s, u"Alarm"_s),
        makeEntity(u"sensor.kitchen_temperature"_s, u"21.6"_s, u"Kitchen Temperature"_s),
        makeEntity(u"media_player.tv"_s, u"playing"_s, u"Living Room TV"_s),
        makeEntity(u"lock.front"_s, u"locked"_s, u"Front Door"_s),
        makeEntity(u"vacuum.robo"_s, u"docked"_s, u"Robo"_s, R"({"battery_level":100})"),
        makeEntity(u"weather.home"_s, u"rainy"_s, u"Home"_s),
        makeEntity(u"climate.hall"_s, u"heat"_s, u"Hall"_s, R"({"current_temperature":20.4})"),
        makeEntity(u"input_boolean.guest"_s, u"off"_s, u"Guest Mode"_s),
    };
}

} // namespace

class TestEntityGridView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Besides the usual tolerated lines, the picture-failure log line is expected, since one test
    // provokes it on purpose.
    void init()
    {
        failOnUnexpectedWarnings(
            appStateConnectionLines() + QStringList { QStringLiteral("[EntityCard] Picture not loaded: ") });
    }
    // Applied once for the whole class, so the colour checks compare against the light theme.
    void initTestCase() { ui::ThemeController::instance().apply(ui::AppTheme::light()); }

    // A picture address carries its access token in the query; a failed load
    // says which picture failed and why, never with the token.
    void aFailedPictureLogsNoToken_data()
    {
        // The same token sits in the query of both paths, so any trace of it in the log can be
        // searched for.
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown file") << u"/local/missing.gif?token=picture-token-4f1c9a2e"_s;
        QTest::newRow("camera picture, refused")
            << u"/api/camera_proxy/camera.front_door?token=picture-token-4f1c9a2e&time=1"_s;
    }
    // SimHome serves the request locally, and the temporary directory gives the loader an empty
    // cache.
    void aFailedPictureLogsNoToken()
    {
        QFETCH(QString, path);
        simhome::SimHome home;
        QVERIFY(home.listen());
        QTemporaryDir cache;
        EntityPictureLoader loader(cache.path());
        const QUrl url(home.baseUrl().toString() + path);
        LogCapture log;
        // The load is asynchronous: the first call returns a null picture, and the failure is
        // awaited below.
        QVERIFY(loader.picture(QNetworkRequest(url)).isNull());
        QTRY_VERIFY(loader.hasFailed(url));
        // The path with its query removed is the only form of the address that the log line may
        // contain.
        const QString pathOnly = url.toDisplayString(QUrl::RemoveQuery);
        QVERIFY2(log.contains(u"[EntityCard] Picture not loaded: "_s + pathOnly), qPrintable(log.dump()));
        QVERIFY2(!log.contains(u"picture-token-4f1c9a2e"_s), qPrintable(log.dump()));
    }

    // Width 0 still yields one column, never zero. Widths up to 296 stay at one column, and 297 is
    // the first width with two.
    void columns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("narrow") << 100 << 1;
        QTest::newRow("one column exactly") << 296 << 1;
        QTest::newRow("just over") << 297 << 2;
        QTest::newRow("968") << 968 << 4;
        QTest::newRow("1248") << 1248 << 5;
        QTest::newRow("zero") << 0 << 1;
    }
    void columns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(EntityGridView::columnsFor(width), columns);
    }

    // The rule's width is the view's inside its margins: the scroll bar lies in
    // the right margin and takes nothing from it.
    void columnsOfAView_data()
    {
        // These are widths of the whole view. The expected column counts come from the width
        // inside the margins.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("620") << 620 << 2;
        QTest::newRow("660") << 660 << 3;
        QTest::newRow("924") << 924 << 4;
        QTest::newRow("928") << 928 << 4;
        QTest::newRow("1000") << 1000 << 4;
        QTest::newRow("1220") << 1220 << 5;
    }
    void columnsOfAView()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        Grid grid(mixedHome(), { width, 700 });
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        // Ten cards at 700 pixels high must overflow, so the scroll bar is shown in each row.
        QVERIFY(grid.view->verticalScrollBar()->isVisible());
        QCOMPARE(grid.view->columns(), columns);
        // The last card of the first line ends one margin before the view's edge.
        const QRect last = grid.view->visualRect(grid.model->index(columns - 1));
        // The last card of the first line ends margin + 1 pixels before the view's width, within
        // one pixel of rounding.
        QVERIFY2(
            qAbs(width - 1 - last.right() - EntityGridView::margin) <= 1, qPrintable(QString::number(last.right())));
        // The card after the last column starts the second line at the left margin.
        QCOMPARE(grid.view->visualRect(grid.model->index(columns)).left(), EntityGridView::margin);
    }

    void cellsAreLaidOutInAGrid()
    {
        Grid grid(mixedHome(), { 1000, 700 });
        EntityGridView &view = *grid.view;
        // 32 is two 16-pixel margins, the same inner width that columnsFor is given.
        const int inner = view.width() - 32;
        const int columns = EntityGridView::columnsFor(inner);
        const QRect first = view.visualRect(grid.model->index(0));
        const QRect second = view.visualRect(grid.model->index(1));
        const QRect below = view.visualRect(grid.model->index(columns));
        QCOMPARE(first.left(), 16);
        QCOMPARE(first.top(), 16);
        // Cards are 1.1 times as wide as they are tall, within 0.02.
        QVERIFY(qAbs(first.width() / qreal(first.height()) - 1.1) < 0.02);
        // Neighbouring cards are 16 pixels apart, within one pixel.
        QVERIFY(qAbs(second.left() - first.right() - 1 - 16) <= 1);
        QCOMPARE(below.top(), first.bottom() + 1 + 16);
        QCOMPARE(view.indexAt(first.center()).row(), 0);
        // 8 pixels right of the card lies in the 16-pixel gap, which belongs to no index.
        QVERIFY(!view.indexAt(QPoint(first.right() + 8, first.center().y())).isValid()); // the gap
    }

    void firstCardTakesTheFocus()
    {
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        // The first card becomes current and the view takes focus once the window is shown,
        // without any input.
        QTRY_COMPARE(grid.view->currentIndex().row(), 0);
        QTRY_VERIFY(grid.view->hasFocus());
    }

    void controlsActOnTheirCardOnly_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("part");
        // The expected service as domain/service, checked against the first two arguments of
        // serviceRequested.
        QTest::addColumn<QString>("service"); // empty: no call
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<bool>("opens");
        QTest::newRow("light switch turns off") << 0 << int(CardPart::toggle) << u"light/turn_off"_s << false << false;
        QTest::newRow("unavailable switch turns on")
            << 1 << int(CardPart::toggle) << u"switch/turn_on"_s << false << false;
        // The alarm is already armed_home, so its arm-home button sends nothing.
        QTest::newRow("arm home disabled in armed_home") << 2 << int(CardPart::armHome) << u""_s << false << false;
        QTest::newRow("arm away") << 2 << int(CardPart::armAway) << u"alarm_control_panel/alarm_arm_away"_s << false
                                  << false;
        QTest::newRow("disarm") << 2 << int(CardPart::disarm) << u"alarm_control_panel/alarm_disarm"_s << false
                                << false;
        QTest::newRow("star") << 3 << int(CardPart::star) << u""_s << true << false;
        QTest::newRow("body opens") << 3 << int(CardPart::body) << u""_s << false << true;
    }
    // Each click must produce only the one signal its part maps to, with the entity id of the
    // clicked row.
    void controlsActOnTheirCardOnly()
    {
        QFETCH(int, row);
        QFETCH(int, part);
        QFETCH(QString, service);
        QFETCH(bool, favorite);
        QFETCH(bool, opens);
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QSignalSpy calls(grid.delegate, &EntityCardDelegate::serviceRequested);
        QSignalSpy stars(grid.delegate, &EntityCardDelegate::favoriteRequested);
        QSignalSpy activated(grid.view, &EntityGridView::cardActivated);
        grid.click(row, CardPart(part));
        const QString id = grid.model->entityAt(row)->entityId();
        QCOMPARE(calls.count(), service.isEmpty() ? 0 : 1);
        if (!service.isEmpty()) {
            // serviceRequested carries the domain, the service and the entity id, in that order.
            QCOMPARE(calls.at(0).at(0).toString() + u'/' + calls.at(0).at(1).toString(), service);
            QCOMPARE(calls.at(0).at(2).toString(), id);
        }
        QCOMPARE(stars.count(), favorite ? 1 : 0);
        if (favorite)
            QCOMPARE(stars.at(0).at(0).toString(), id);
        QCOMPARE(activated.count(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(activated.at(0).at(0).toModelIndex().row(), row);
        // The pointer places the focus on the card it pressed.
        QCOMPARE(grid.view->currentIndex().row(), row);
    }

    // A press on one place and a release on another act on neither. This covers two parts of one
    // card and the bodies of two cards.
    void pressOnOneControlReleaseOnAnotherDoesNothing()
    {
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QSignalSpy calls(grid.delegate, &EntityCardDelegate::serviceRequested);
        QSignalSpy activated(grid.view, &EntityGridView::cardActivated);
        QTest::mousePress(grid.view->viewport(), Qt::LeftButton, {}, grid.centerOf(0, CardPart::toggle));
        QTest::mouseRelease(grid.view->viewport(), Qt::LeftButton, {}, grid.centerOf(0, CardPart::body));
        QTest::mousePress(grid.view->viewport(), Qt::LeftButton, {}, grid.centerOf(0, CardPart::body));
        QTest::mouseRelease(grid.view->viewport(), Qt::LeftButton, {}, grid.centerOf(1, CardPart::body));
        QCOMPARE(calls.count(), 0);
        QCOMPARE(activated.count(), 0);
    }

    // Only Return and Select open a card. Space and the keypad Enter do not.
    void activationKeysOpenTheFocusedCard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("opens");
        QTest::newRow("return") << int(Qt::Key_Return) << true;
        QTest::newRow("select") << int(Qt::Key_Select) << true;
        QTest::newRow("space") << int(Qt::Key_Space) << false;
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << false;
    }
    void activationKeysOpenTheFocusedCard()
    {
        QFETCH(int, key);
        QFETCH(bool, opens);
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QTRY_COMPARE(grid.view->currentIndex().row(), 0);
        QSignalSpy activated(grid.view, &EntityGridView::cardActivated);
        QTest::keyClick(grid.view, Qt::Key(key));
        QCOMPARE(activated.count(), opens ? 1 : 0);
    }

    // Ten cards in four columns: lines 0-3, 4-7 and 8-9.
    void arrowKeysMoveTheFocus_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("to");
        QTest::newRow("right") << 0 << int(Qt::Key_Right) << 1;
        QTest::newRow("left at the line's start") << 4 << int(Qt::Key_Left) << 4;
        QTest::newRow("left") << 5 << int(Qt::Key_Left) << 4;
        QTest::newRow("right at the line's end") << 3 << int(Qt::Key_Right) << 3;
        QTest::newRow("right at the last card") << 9 << int(Qt::Key_Right) << 9;
        QTest::newRow("down") << 1 << int(Qt::Key_Down) << 5;
        QTest::newRow("down onto the shorter last line") << 6 << int(Qt::Key_Down) << 9;
        QTest::newRow("down at the last line") << 8 << int(Qt::Key_Down) << 8;
        QTest::newRow("up") << 9 << int(Qt::Key_Up) << 5;
        QTest::newRow("up at the first line") << 2 << int(Qt::Key_Up) << 2;
        QTest::newRow("end scrolls, does not move") << 0 << int(Qt::Key_End) << 0;
        QTest::newRow("tab is no grid key") << 0 << int(Qt::Key_Tab) << 0;
    }
    // The "from" and "to" rows assume four columns, which the assertion below checks before any
    // key is sent.
    void arrowKeysMoveTheFocus()
    {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, to);
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QTRY_VERIFY(grid.view->hasFocus());
        QCOMPARE(grid.view->columns(), 4);
        grid.view->setCurrentIndex(grid.model->index(from));
        QTest::keyClick(grid.view, Qt::Key(key));
        QCOMPARE(grid.view->currentIndex().row(), to);
        if (key == Qt::Key_Tab)
            return;
        // The focused card draws its border; Enter opens that card.
        const QImage picture = grid.view->viewport()->grab().toImage();
        const QRect rect = grid.view->visualRect(grid.model->index(to));
        const QColor primary = ui::ThemeController::instance().current().primary;
        // One pixel inside the left edge, halfway down, is where the focus border is drawn.
        QVERIFY(distance(pixelAt(picture, { rect.left() + 1, rect.center().y() }), primary) <= 24);
        QSignalSpy activated(grid.view, &EntityGridView::cardActivated);
        QTest::keyClick(grid.view, Qt::Key_Return);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toModelIndex().row(), to);
    }

    // However the grid comes back after being empty, its first card takes the
    // focus, so the keyboard reaches the cards without a click.
    void theGridShownAnewFocusesItsFirstCard_data()
    {
        QTest::addColumn<bool>("viaPlaceholder");
        QTest::addColumn<bool>("focusElsewhere");
        QTest::newRow("the list empties and fills") << false << false;
        QTest::newRow("a placeholder comes and goes") << true << false;
        QTest::newRow("the list fills while a field has the focus") << false << true;
    }
    // A line edit in the same window gives the focus somewhere else to go.
    void theGridShownAnewFocusesItsFirstCard()
    {
        QFETCH(bool, viaPlaceholder);
        QFETCH(bool, focusElsewhere);
        Grid grid(mixedHome());
        auto *field = new QLineEdit(&grid.window);
        field->move(0, 0);
        field->show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QTRY_VERIFY(grid.view->hasFocus());
        // Row 2 is made current first, so returning to row 0 shows that the reset happened.
        grid.click(2, CardPart::body);
        QCOMPARE(grid.view->currentIndex().row(), 2);
        QLabel placeholder(u"No entities found"_s);
        if (viaPlaceholder) {
            // The placeholder is shown in place of the cards, while the model keeps its rows.
            grid.view->setPlaceholder(&placeholder);
        } else {
            grid.state->setEntitiesForTesting({});
            QTRY_COMPARE(grid.model->rowCount(), 0);
        }
        if (focusElsewhere) {
            field->setFocus();
            QTRY_VERIFY(field->hasFocus());
        }
        if (viaPlaceholder) {
            // Removing the placeholder must also give focus back to the grid, just as refilling
            // the list does.
            grid.view->setPlaceholder(nullptr);
        } else {
            grid.state->setEntitiesForTesting(mixedHome());
            QTRY_COMPARE(grid.model->rowCount(), 10);
        }
        QTRY_VERIFY(grid.view->hasFocus());
        QCOMPARE(grid.view->currentIndex().row(), 0);
        QSignalSpy activated(grid.view, &EntityGridView::cardActivated);
        QTest::keyClick(grid.view, Qt::Key_Return);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toModelIndex().row(), 0);
    }

    // The header and the placeholder scroll with the list, step by step and
    // back, and never lie over the cards.
    void headerScrollsWithTheCards_data()
    {
        QTest::addColumn<bool>("withPlaceholder");
        QTest::newRow("cards") << false;
        QTest::newRow("placeholder") << true;
    }
    // Sixty cards fill well beyond the window. In the placeholder case a 900-pixel header keeps
    // the content taller than the window.
    void headerScrollsWithTheCards()
    {
        QFETCH(bool, withPlaceholder);
        QList<EntityPtr> many;
        for (int i = 0; i < 60; ++i)
            many.append(makeEntity(u"sensor.s%1"_s.arg(i, 2, 10, QLatin1Char('0')), u"1"_s));
        Grid grid(many, { 1000, 700 });
        auto *header = new QLabel(u"header"_s);
        // The 120-pixel header in the cards case is smaller than the scroll steps, so part of the
        // path has it fully out of view.
        header->setFixedHeight(withPlaceholder ? 900 : 120);
        grid.view->setHeader(header);
        auto *placeholder = new QLabel(u"No entities found"_s);
        if (withPlaceholder)
            grid.view->setPlaceholder(placeholder);
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QScrollBar *bar = grid.view->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 200);
        const int height = grid.view->headerHeight();
        QCOMPARE(height, header->height());
        QList<int> steps;
        for (int value = 0; value <= 200; value += 40)
            steps.append(value);
        for (int value = 200; value >= 0; value -= 40)
            steps.append(value);
        // 3 is not a multiple of the 40-pixel steps; the header must follow such small values too.
        steps.append(3); // the scroll bar's own step: the mouse wheel
        steps.append(0);
        for (int value : steps) {
            bar->setValue(value);
            // The header moves up exactly as far as the bar scrolls.
            QCOMPARE(header->y(), -value);
            if (withPlaceholder)
                QCOMPARE(placeholder->y(), height - value);
            else
                QCOMPARE(grid.view->visualRect(grid.model->index(0)).top(), height + EntityGridView::margin - value);
        }
        // Builds a wheel event with an angle delta of one notch (120) on the y axis, with no pixel
        // delta, and sends it straight to the viewport.
        const auto wheel = [&](int delta) {
            const QPointF at(300, 300);
            QWheelEvent event(at, grid.view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(grid.view->viewport(), &event);
        };
        // A negative delta scrolls the content down.
        wheel(-120);
        QTRY_VERIFY(bar->value() > 0);
        wheel(120);
        QTRY_COMPARE(bar->value(), 0);
        QCOMPARE(header->y(), 0);
        if (!withPlaceholder) {
            // A click just below the header reaches the first card.
            const QRect first = grid.view->visualRect(grid.model->index(0));
            // A point 2 pixels into the first card, just under the header, must hit card 0, not
            // the header.
            QCOMPARE(grid.view->indexAt(QPoint(first.center().x(), first.top() + 2)).row(), 0);
            QVERIFY(header->geometry().bottom() < first.top());
        }
    }

    // A press and release on one card is a tap only without a drag past the
    // platform's drag distance in between (a pull to refresh, a scroll).
    void aDragIsNoTap_data()
    {
        QTest::addColumn<int>("part");
        QTest::addColumn<int>("moveBy"); // down, while pressed; 0: no move
        QTest::addColumn<int>("releaseBy"); // down from the press
        QTest::addColumn<bool>("acts");
        // Read from the platform, so the rows below sit one step on either side of the real drag
        // distance.
        const int drag = QApplication::startDragDistance();
        QTest::newRow("body, still") << int(CardPart::body) << 0 << 0 << true;
        QTest::newRow("body, within the drag distance") << int(CardPart::body) << drag - 1 << drag - 1 << true;
        QTest::newRow("body, pulled down") << int(CardPart::body) << 40 << 40 << false;
        QTest::newRow("body, released a drag away") << int(CardPart::body) << 0 << drag + 2 << false;
        // Moving 60 down and back before the release still cancels the tap, even though the press
        // and release are on the same point.
        QTest::newRow("body, pulled and back") << int(CardPart::body) << 60 << 0 << false;
        QTest::newRow("switch, pulled and back") << int(CardPart::toggle) << 60 << 0 << false;
        QTest::newRow("star, pulled and back") << int(CardPart::star) << 60 << 0 << false;
    }
    void aDragIsNoTap()
    {
        QFETCH(int, part);
        QFETCH(int, moveBy);
        QFETCH(int, releaseBy);
        QFETCH(bool, acts);
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QSignalSpy calls(grid.delegate, &EntityCardDelegate::serviceRequested);
        QSignalSpy stars(grid.delegate, &EntityCardDelegate::favoriteRequested);
        QSignalSpy activated(grid.view, &EntityGridView::cardActivated);
        const QPoint press = grid.centerOf(0, CardPart(part));
        QWidget *viewport = grid.view->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, press);
        if (moveBy) {
            // Two moves, halfway and then the full distance, give the view intermediate motion to
            // track.
            QTest::mouseMove(viewport, press + QPoint(0, moveBy / 2));
            QTest::mouseMove(viewport, press + QPoint(0, moveBy));
        }
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, press + QPoint(0, releaseBy));
        // At most one signal may fire, and that only when the gesture counts as a tap.
        QCOMPARE(calls.count() + stars.count() + activated.count(), acts ? 1 : 0);
    }

    // A control fires only when press and release are on it in one gesture:
    // a press that ended elsewhere leaves nothing armed for a later release.
    void aControlActsOnlyOnItsOwnGesture_data()
    {
        QTest::addColumn<int>("part");
        QTest::addColumn<bool>("firstReleaseInAGap"); // else over another card
        QTest::newRow("star, released in a gap") << int(CardPart::star) << true;
        QTest::newRow("switch, released in a gap") << int(CardPart::toggle) << true;
        QTest::newRow("star, released over another card") << int(CardPart::star) << false;
        QTest::newRow("switch, released over another card") << int(CardPart::toggle) << false;
    }
    // The first gesture presses the control and releases elsewhere. The second starts in a gap and
    // ends on the control. Neither may act.
    void aControlActsOnlyOnItsOwnGesture()
    {
        QFETCH(int, part);
        QFETCH(bool, firstReleaseInAGap);
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QSignalSpy calls(grid.delegate, &EntityCardDelegate::serviceRequested);
        QSignalSpy stars(grid.delegate, &EntityCardDelegate::favoriteRequested);
        QSignalSpy activated(grid.view, &EntityGridView::cardActivated);
        QWidget *viewport = grid.view->viewport();
        const QPoint control = grid.centerOf(0, CardPart(part));
        QTest::mousePress(viewport, Qt::LeftButton, {}, control);
        QTest::mouseRelease(
            viewport, Qt::LeftButton, {}, firstReleaseInAGap ? grid.gapRightOf(0) : grid.centerOf(5, CardPart::body));
        // A later gesture that begins on no card and ends on the control.
        QTest::mousePress(viewport, Qt::LeftButton, {}, grid.gapRightOf(0));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, control);
        QCOMPARE(calls.count(), 0);
        QCOMPARE(stars.count(), 0);
        QCOMPARE(activated.count(), 0);
        // Its own gesture still acts.
        grid.click(0, CardPart(part));
        // A plain click on the same control still sends exactly one request, so the earlier
        // gestures left nothing behind.
        QCOMPARE(calls.count() + stars.count(), 1);
    }

    // The grid is one stop of the window's Tab order: Tab leaves it for the
    // next control and Shift+Tab comes back to the card that had the focus.
    void tabLeavesTheGridAndShiftTabComesBack()
    {
        // The button is created after the view in the same window, so it follows the grid in the
        // Tab order.
        Grid grid(mixedHome());
        auto *after = new QPushButton(u"After"_s, &grid.window);
        after->move(0, 690);
        after->show();
        // Waits for activation, not just exposure, since keyboard focus moves only in the active
        // window.
        QVERIFY(QTest::qWaitForWindowActive(&grid.window));
        QTRY_COMPARE(grid.view->currentIndex().row(), 0);
        grid.click(2, CardPart::body);
        QTRY_VERIFY(grid.view->hasFocus());
        QTest::keyClick(grid.view, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), after);
        // Shift+Tab must restore the card that was current (row 2), not reset to the first card.
        QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), grid.view);
        QCOMPARE(grid.view->currentIndex().row(), 2);
    }

    // When the current card's entity leaves the list, the focus passes to the card that takes its
    // row.
    void focusPassesOnWhenTheFocusedCardLeaves()
    {
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        grid.click(2, CardPart::body);
        QCOMPARE(grid.view->currentIndex().row(), 2);
        // Row 3's id is taken before the removal; after it, that entity moves to row 2 and must be
        // current.
        const QString next = grid.model->entityAt(3)->entityId();
        // The focused entity disappears from the list.
        QList<EntityPtr> without = mixedHome();
        without.removeAt(2);
        grid.state->setEntitiesForTesting(without);
        QTRY_COMPARE(grid.model->rowCount(), 9);
        QVERIFY(grid.view->currentIndex().isValid());
        QCOMPARE(grid.view->currentIndex().data(EntityGridModel::EntityIdRole).toString(), next);
        // The last card leaves: the focus goes to the new last card.
        grid.click(8, CardPart::body);
        without.removeLast();
        grid.state->setEntitiesForTesting(without);
        QTRY_COMPARE(grid.model->rowCount(), 8);
        // Removing the last of nine rows leaves eight, so the focus goes to row 7.
        QCOMPARE(grid.view->currentIndex().row(), 7);
        // Everything leaves: no focus, nothing crashes, a click finds no card.
        grid.state->setEntitiesForTesting({});
        QTRY_COMPARE(grid.model->rowCount(), 0);
        QVERIFY(!grid.view->currentIndex().isValid());
        // With no rows left, a click at (40,40) must hit no card and must not crash.
        QTest::mouseClick(grid.view->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
    }

    // With 5000 cards, fewer than 40 rows count as visible at 1000x700. scrollTo on the last row
    // must bring row 4999 into the visible set.
    void onlyVisibleRowsArePainted()
    {
        QList<EntityPtr> many;
        for (int i = 0; i < 5000; ++i)
            many.append(makeEntity(u"switch.s%1"_s.arg(i), i % 2 ? u"on"_s : u"off"_s));
        Grid grid(many, { 1000, 700 });
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        const QList<int> rows = grid.view->visibleRows();
        QVERIFY(!rows.isEmpty());
        QVERIFY(rows.size() < 40);
        grid.view->scrollTo(grid.model->index(4999));
        QTRY_VERIFY(grid.view->visibleRows().contains(4999));
    }

    // A region of a few icons far apart (a pulse tick) paints those cards, not
    // every card under its bounding rectangle.
    void aRegionPaintsOnlyTheCardsUnderIt()
    {
        // A delegate that records each row it paints. The list is mutable because paint is const.
        struct CountingDelegate final : EntityCardDelegate {
            using EntityCardDelegate::EntityCardDelegate;
            mutable QList<int> painted;
            void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
            {
                painted.append(index.row());
                EntityCardDelegate::paint(painter, option, index);
            }
        };
        QList<EntityPtr> many;
        for (int i = 0; i < 40; ++i)
            many.append(makeEntity(u"switch.s%1"_s.arg(i, 2, 10, QLatin1Char('0')), u"on"_s));
        Grid grid(many, { 1000, 700 });
        auto *counting = new CountingDelegate(*grid.state, nullptr, grid.view);
        grid.view->setItemDelegate(counting);
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        const QList<int> visible = grid.view->visibleRows();
        QVERIFY(visible.size() > 6);
        const int first = visible.first();
        // A row past the middle of the visible set, so the two icon rects lie far apart.
        const int far = visible[visible.size() / 2 + 2];
        QRegion icons;
        for (int row : { first, far })
            icons += EntityCardDelegate::pulseRect(grid.view->visualRect(grid.model->index(row)), *many[row]);
        // Rendered on its own, so that no update still pending joins the region.
        counting->painted.clear();
        QPixmap target(grid.view->viewport()->size());
        // Renders only the given region, so only cards that cross it should be painted.
        grid.view->viewport()->render(&target, QPoint(), icons);
        std::sort(counting->painted.begin(), counting->painted.end());
        QCOMPARE(counting->painted, (QList<int> { first, far }));
    }

    // The picture shows the grid as it is: the focused first card with its
    // border, plain cards in the card colour, the favourite's yellow star.
    void screenshot()
    {
        // light.kitchen, row 0, is made the favourite, so its star is expected filled.
        Grid grid(mixedHome(), { 1000, 700 }, { u"light.kitchen"_s });
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QTRY_VERIFY(grid.view->hasFocus());
        // The picture is saved next to the test executable and kept after the run.
        const QString folder = QCoreApplication::applicationDirPath() + u"/screenshots"_s;
        QDir().mkpath(folder);
        const QPixmap shot = grid.window.grab();
        QVERIFY(shot.save(folder + u"/entity_grid_light.png"_s));
        const QImage image = shot.toImage();
        // The grab must cover the whole window at the device pixel ratio.
        QCOMPARE(image.size(), grid.window.size() * image.devicePixelRatio());
        const ui::AppTheme &theme = ui::ThemeController::instance().current();
        // The grab is of the window, so card rects in viewport coordinates are shifted by the
        // viewport's offset.
        const QPoint origin = grid.view->viewport()->mapTo(&grid.window, QPoint(0, 0));
        const auto cardRect = [&](int row) { return grid.view->visualRect(grid.model->index(row)).translated(origin); };
        // Left edge, halfway down: the border on the focused card, the card colour elsewhere.
        const auto leftEdge = [&](int row) { return QPoint(cardRect(row).left() + 1, cardRect(row).center().y()); };
        QVERIFY(distance(pixelAt(image, leftEdge(0)), theme.primary) <= 24);
        for (int row : { 1, 2, 3 }) {
            // Plain card colour is held to 8, which is tighter than the 24 allowed for the focus
            // border.
            QVERIFY2(distance(pixelAt(image, leftEdge(row)), theme.card) <= 8, qPrintable(QString::number(row)));
            // A point a third of the card's width left of its centre must also show the card
            // colour.
            QVERIFY(distance(pixelAt(image, cardRect(row).center() + QPoint(-cardRect(row).width() / 3, 0)), theme.card)
                <= 8);
        }
        // The favourite's filled star is yellow; the others' outlined stars are not.
        const auto starOf = [&](int row) {
            const EntityPtr entity = grid.model->entityAt(row);
            // Uses the same layout rule as Grid::centerOf, aligned to whole pixels for the pixel
            // scan.
            return CardLayout::of(QRectF(cardRect(row)), card::quickControl(entity->domain())).star.toAlignedRect();
        };
        QVERIFY(showsColour(image, starOf(0), QColor(0xFF, 0xDA, 0x78)));
        // Row 3, the sensor, is not a favourite.
        QVERIFY(!showsColour(image, starOf(3), QColor(0xFF, 0xDA, 0x78)));
        // The light's switch and the lock's icon are drawn (the lock's green).
        QVERIFY(showsColour(image, cardRect(5), QColor(0xCE, 0xF5, 0x95), 30));
    }
};

// QTEST_MAIN creates the QApplication these widget tests need. The .moc include is needed for the
// Q_OBJECT class in this .cpp.
QTEST_MAIN(TestEntityGridView)
#include "test_entity_grid_view.moc"
