#include "simhome/simhome.h"
#include "support/log_capture.h"
#include "ui/grid/entity_card.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/grid/entity_grid_view.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui/kit/app_theme.h"
#include "ui/ui_state.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// A grid of cards over a seeded state, in a window of the given size.
struct Grid {
    UiState state;
    std::unique_ptr<EntityGridModel> model;
    QWidget window;
    EntityGridView *view = nullptr;
    EntityCardDelegate *delegate = nullptr;

    explicit Grid(QList<EntityPtr> entities, QSize size = { 1000, 700 }, QStringList favorites = {})
    {
        state->setSettingsForTesting(makeSettings(favorites));
        state->setEntitiesForTesting(std::move(entities));
        model = std::make_unique<EntityGridModel>(*state);
        dashboard::Choices all;
        all.tab = u"all"_s;
        all.sortBy = u"type"_s;
        model->setChoices(all);
        model->flush();
        view = new EntityGridView(&window);
        delegate = new EntityCardDelegate(*state, nullptr, view);
        view->setItemDelegate(delegate);
        view->setModel(model.get());
        window.resize(size);
        view->resize(size);
        window.show();
    }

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
            return layout.alarmButtons[int(part) - int(CardPart::armHome)].center().toPoint();
        default:
            return layout.iconDisc.center().toPoint();
        }
    }

    void click(int row, CardPart part) { QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centerOf(row, part)); }
};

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
    void initTestCase() { ui::ThemeController::instance().apply(ui::AppTheme::light()); }

    // A picture address carries its access token in the query; a failed load
    // says which picture failed and why, never with the token.
    void aFailedPictureLogsNoToken_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown file") << u"/local/missing.gif?token=picture-token-4f1c9a2e"_s;
        QTest::newRow("camera picture, refused")
            << u"/api/camera_proxy/camera.front_door?token=picture-token-4f1c9a2e&time=1"_s;
    }
    void aFailedPictureLogsNoToken()
    {
        QFETCH(QString, path);
        simhome::SimHome home;
        QVERIFY(home.listen());
        QTemporaryDir cache;
        EntityPictureLoader loader(cache.path());
        const QUrl url(home.baseUrl().toString() + path);
        LogCapture log;
        QVERIFY(loader.picture(QNetworkRequest(url)).isNull());
        QTRY_VERIFY(loader.hasFailed(url));
        const QString pathOnly = url.toDisplayString(QUrl::RemoveQuery);
        QVERIFY2(log.contains(u"[EntityCard] Picture not loaded: "_s + pathOnly), qPrintable(log.dump()));
        QVERIFY2(!log.contains(u"picture-token-4f1c9a2e"_s), qPrintable(log.dump()));
    }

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

    void cellsAreLaidOutInAGrid()
    {
        Grid grid(mixedHome(), { 1000, 700 });
        EntityGridView &view = *grid.view;
        const int inner = view.viewport()->width() - 32;
        const int columns = EntityGridView::columnsFor(inner);
        const QRect first = view.visualRect(grid.model->index(0));
        const QRect second = view.visualRect(grid.model->index(1));
        const QRect below = view.visualRect(grid.model->index(columns));
        QCOMPARE(first.left(), 16);
        QCOMPARE(first.top(), 16);
        QVERIFY(qAbs(first.width() / qreal(first.height()) - 1.1) < 0.02);
        QVERIFY(qAbs(second.left() - first.right() - 1 - 16) <= 1);
        QCOMPARE(below.top(), first.bottom() + 1 + 16);
        QCOMPARE(view.indexAt(first.center()).row(), 0);
        QVERIFY(!view.indexAt(QPoint(first.right() + 8, first.center().y())).isValid()); // the gap
    }

    void firstCardTakesTheFocus()
    {
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QTRY_COMPARE(grid.view->currentIndex().row(), 0);
        QTRY_VERIFY(grid.view->hasFocus());
    }

    void controlsActOnTheirCardOnly_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("part");
        QTest::addColumn<QString>("service"); // empty: no call
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<bool>("opens");
        QTest::newRow("light switch turns off") << 0 << int(CardPart::toggle) << u"light/turn_off"_s << false << false;
        QTest::newRow("unavailable switch turns on")
            << 1 << int(CardPart::toggle) << u"switch/turn_on"_s << false << false;
        QTest::newRow("arm home disabled in armed_home") << 2 << int(CardPart::armHome) << u""_s << false << false;
        QTest::newRow("arm away") << 2 << int(CardPart::armAway) << u"alarm_control_panel/alarm_arm_away"_s << false
                                  << false;
        QTest::newRow("disarm") << 2 << int(CardPart::disarm) << u"alarm_control_panel/alarm_disarm"_s << false
                                << false;
        QTest::newRow("star") << 3 << int(CardPart::star) << u""_s << true << false;
        QTest::newRow("body opens") << 3 << int(CardPart::body) << u""_s << false << true;
    }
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

    void noKeyMovesTheFocus_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("right") << int(Qt::Key_Right);
        QTest::newRow("down") << int(Qt::Key_Down);
        QTest::newRow("end") << int(Qt::Key_End);
        QTest::newRow("tab") << int(Qt::Key_Tab);
    }
    void noKeyMovesTheFocus()
    {
        QFETCH(int, key);
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QTRY_COMPARE(grid.view->currentIndex().row(), 0);
        QTest::keyClick(grid.view, Qt::Key(key));
        QCOMPARE(grid.view->currentIndex().row(), 0);
    }

    void focusPassesOnWhenTheFocusedCardLeaves()
    {
        Grid grid(mixedHome());
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        grid.click(2, CardPart::body);
        QCOMPARE(grid.view->currentIndex().row(), 2);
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
        QCOMPARE(grid.view->currentIndex().row(), 7);
        // Everything leaves: no focus, nothing crashes, a click finds no card.
        grid.state->setEntitiesForTesting({});
        QTRY_COMPARE(grid.model->rowCount(), 0);
        QVERIFY(!grid.view->currentIndex().isValid());
        QTest::mouseClick(grid.view->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
    }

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
        const int far = visible[visible.size() / 2 + 2];
        QRegion icons;
        for (int row : { first, far })
            icons += EntityCardDelegate::pulseRect(grid.view->visualRect(grid.model->index(row)), *many[row]);
        // Rendered on its own, so that no update still pending joins the region.
        counting->painted.clear();
        QPixmap target(grid.view->viewport()->size());
        grid.view->viewport()->render(&target, QPoint(), icons);
        std::sort(counting->painted.begin(), counting->painted.end());
        QCOMPARE(counting->painted, (QList<int> { first, far }));
    }

    void screenshot()
    {
        Grid grid(mixedHome(), { 1000, 700 }, { u"light.kitchen"_s });
        QVERIFY(QTest::qWaitForWindowExposed(&grid.window));
        QTRY_VERIFY(grid.view->hasFocus());
        const QString folder = QCoreApplication::applicationDirPath() + u"/screenshots"_s;
        QDir().mkpath(folder);
        QVERIFY(grid.window.grab().save(folder + u"/entity_grid_light.png"_s));
    }
};

QTEST_MAIN(TestEntityGridView)
#include "test_entity_grid_view.moc"
