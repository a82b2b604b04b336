// Clicks, keys and the wheel act only where they are meant around the
// in-window dialogs: the rest of a click series (double, triple, ...) whose
// first click opened a dialog reaches neither the dialog nor its barrier,
// while a click of its own (later than the double-click interval, or away
// from the series) does; no focus moves under an
// open dialog, and the focus comes back to the card that opened it; the chat
// opens ready for typing; the wheel over a closed menu scrolls the page.
#include "models/notification.h"
#include "screens/dashboard/dashboard_screen.h"
#include "screens/notifications/notification_row.h"
#include "screens/notifications/notifications_screen.h"
#include "services/user_preferences_service.h"
#include "support/warnings.h"
#include "ui/dashboard_homes.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/grid/entity_card.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/grid/entity_grid_view.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/ui_state.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <functional>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// How the last click of a series comes.
enum class LastClick { inSeries, late, movedAway };

// `clicks` clicks at `pos` of the window as the window system gives them
// (press, release, press, release, ...: the toolkit makes a quick second
// press a double-click), a millisecond apart; `between` runs after the first
// click, once its dialog is open. The last click comes later than the
// system's double-click interval, or after the pointer moved away further
// than the drag distance, when `last` says so.
void clickSeries(
    QWidget *window, QPoint pos, int clicks, const std::function<void()> &between, LastClick last = LastClick::inSeries)
{
    QWindow *handle = window->windowHandle();
    int time = QTest::lastMouseTimestamp + QTest::mouseDoubleClickInterval;
    const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons, Qt::MouseButton button = Qt::LeftButton) {
        qt_handleMouseEvent(handle, QPointF(pos), handle->mapToGlobal(QPointF(pos)), buttons, button, type, {}, ++time);
        QCoreApplication::processEvents();
    };
    for (int click = 1; click <= clicks; ++click) {
        if (click == clicks && last == LastClick::late)
            time += QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1;
        if (click == clicks && last == LastClick::movedAway) {
            pos += QPoint(QGuiApplication::styleHints()->startDragDistance() + 8, 0);
            send(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
        }
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        if (click == 1)
            between();
    }
    QTest::lastMouseTimestamp = time + QTest::mouseDoubleClickInterval;
}

// Counts the mouse presses, double-clicks and releases that reach the widgets
// of a dialog (its barrier included).
class MouseRecorder : public QObject {
public:
    explicit MouseRecorder(QWidget *dialog)
    {
        dialog->installEventFilter(this);
        for (QWidget *child : dialog->findChildren<QWidget *>())
            child->installEventFilter(this);
    }
    QStringList seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            seen.append(watched->objectName() + u" "_s + QString::number(int(event->type())));
            break;
        default:
            break;
        }
        return false;
    }
};

// A dashboard in a page stack of an active 1280 x 720 window, on the "All" tab.
struct Dashboard {
    UiState state;
    UserPreferencesService preferences { &state.preferences };
    ui::PageStack stack;
    DashboardScreen *screen = nullptr;

    explicit Dashboard(QSize size = { 1280, 720 })
    {
        fillSampleDashboardHome(*state);
        screen = new DashboardScreen(*state, nullptr, &preferences);
        screen->setTab(u"all"_s);
        stack.setRoot(screen);
        showDashboardWindow(stack);
        stack.resize(size);
    }

    EntityGridView *grid() const { return screen->grid(); }

    // A point of card `row`'s body (no quick control, no star), in window coordinates.
    QPoint bodyOf(int row) const
    {
        const QModelIndex index = screen->model()->index(row);
        const QRect rect = grid()->visualRect(index);
        const CardLayout layout
            = CardLayout::of(QRectF(rect), card::quickControl(screen->model()->entityAt(row)->domain()));
        return grid()->viewport()->mapTo(&stack, layout.iconDisc.center().toPoint());
    }

    // The point of a card's body nearest to `target` (window coordinates).
    QPoint bodyNear(QPoint target) const
    {
        QPoint best;
        for (int row : grid()->visibleRows()) {
            const QRect rect = grid()->visualRect(screen->model()->index(row));
            const CardLayout layout
                = CardLayout::of(QRectF(rect), card::quickControl(screen->model()->entityAt(row)->domain()));
            const QPoint inViewport = grid()->viewport()->mapFrom(&stack, target);
            const QRect inner = rect.adjusted(12, 12, -12, -12);
            const QPoint point(qBound(inner.left(), inViewport.x(), inner.right()),
                qBound(inner.top(), inViewport.y(), inner.bottom()));
            if (layout.partAt(QPointF(point)) != CardPart::body)
                continue;
            const QPoint inWindow = grid()->viewport()->mapTo(&stack, point);
            if (best.isNull() || (inWindow - target).manhattanLength() < (best - target).manhattanLength())
                best = inWindow;
        }
        return best;
    }
};

AppNotification notification(int i)
{
    return AppNotification::fromJson(QJsonObject {
        { u"notification_id"_s, u"n%1"_s.arg(i) },
        { u"title"_s, u"Title %1"_s.arg(i) },
        { u"message"_s, u"Message %1"_s.arg(i) },
        { u"created_at"_s, u"2024-05-01T10:00:00+00:00"_s },
    });
}

bool holdsFocus(QWidget *dialog)
{
    QWidget *focus = QApplication::focusWidget();
    return dialog && focus && (focus == dialog || dialog->isAncestorOf(focus));
}

} // namespace

class TestInputRouting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings();
        ui::ThemeController::instance().apply(ui::AppTheme::light());
    }

    // The dialog opens at the first click, centred in the window: under the
    // pointer lies either its panel or its barrier.
    void theRestOfAnOpeningClickSeriesStaysOutOfTheDialog_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<bool>("overPanel");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("last"); // a LastClick
        QTest::addColumn<bool>("lastReachesDialog");
        for (const QString &opener : { u"card"_s, u"notification"_s }) {
            for (const bool overPanel : { false, true }) {
                const QString where = opener + (overPanel ? u", dialog"_s : u", barrier"_s) + u" under the pointer, "_s;
                const auto row = [&](const QString &name) { return (where + name).toUtf8(); };
                QTest::newRow(row(u"double-click"_s).constData())
                    << opener << overPanel << 2 << int(LastClick::inSeries) << false;
                QTest::newRow(row(u"triple-click"_s).constData())
                    << opener << overPanel << 3 << int(LastClick::inSeries) << false;
                QTest::newRow(row(u"four clicks"_s).constData())
                    << opener << overPanel << 4 << int(LastClick::inSeries) << false;
                QTest::newRow(row(u"third click after the interval"_s).constData())
                    << opener << overPanel << 3 << int(LastClick::late) << true;
                QTest::newRow(row(u"third click moved away"_s).constData())
                    << opener << overPanel << 3 << int(LastClick::movedAway) << true;
            }
        }
    }
    void theRestOfAnOpeningClickSeriesStaysOutOfTheDialog()
    {
        QFETCH(QString, opener);
        QFETCH(bool, overPanel);
        QFETCH(int, clicks);
        QFETCH(int, last);
        QFETCH(bool, lastReachesDialog);
        Dashboard d;
        QVERIFY(QTest::qWaitForWindowActive(&d.stack));
        const QPoint centre(d.stack.width() / 2, d.stack.height() / 2);
        QPoint at;
        if (opener == u"card"_s) {
            // The first card lies in the corner, beside any dialog; the card
            // nearest the middle lies under it.
            at = overPanel ? d.bodyNear(centre) : d.bodyOf(0);
            QVERIFY(!at.isNull());
        } else {
            QList<AppNotification> list;
            for (int i = 0; i < 12; ++i)
                list.append(notification(i));
            d.state->setNotificationsForTesting(list);
            auto *screen = new ui::NotificationsScreen(*d.state);
            d.stack.push(screen);
            QTRY_VERIFY(!screen->rows().isEmpty() && screen->rows().first()->isVisible());
            ui::NotificationRow *row = screen->rows().first();
            at = row->mapTo(&d.stack, QPoint(row->width() / 2, row->height() / 2));
            if (overPanel)
                at.setY(centre.y());
            QVERIFY(d.stack.childAt(at));
        }
        QPointer<ModalOverlay> dialog;
        std::unique_ptr<MouseRecorder> recorder;
        bool opened = false;
        bool pointerOverPanel = false;
        clickSeries(
            &d.stack, at, clicks,
            [&] {
                dialog = ModalOverlay::current(&d.stack);
                opened = dialog;
                if (!dialog)
                    return;
                pointerOverPanel = dialog->panelGeometry().contains(dialog->mapFrom(&d.stack, at));
                recorder = std::make_unique<MouseRecorder>(dialog);
            },
            LastClick(last));
        QVERIFY2(opened, "the first click opens the dialog");
        QCOMPARE(pointerOverPanel, overPanel);
        if (lastReachesDialog) {
            // A click of its own: its press reaches the dialog (on the barrier it closes it).
            QVERIFY2(recorder->seen.filter(QRegularExpression(u" 2$"_s)).size() > 0,
                qPrintable(recorder->seen.join(u", "_s)));
            ModalOverlay::dismissAll(&d.stack);
            QTRY_VERIFY(!ModalOverlay::current(&d.stack));
            return;
        }
        QCOMPARE(recorder->seen, QStringList());
        QVERIFY2(dialog && !dialog->isClosing(), "the dialog stays open");
        QCOMPARE(ModalOverlay::current(&d.stack), dialog.data());
        // A click of its own still acts: on the barrier it closes the dialog.
        const QPoint corner(4, d.stack.height() - 4);
        QTest::mouseClick(d.stack.windowHandle(), Qt::LeftButton, {}, corner);
        QTRY_VERIFY(!ModalOverlay::current(&d.stack));
    }

    // While a dialog is open, the grid shown anew (the placeholder giving way
    // to cards, the first cards arriving, the dashboard view coming back)
    // leaves the focus in the dialog; the first card takes it once the dialog
    // has closed.
    void noFocusMovesUnderAnOpenDialog_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("the placeholder gives way to cards") << u"filter"_s;
        QTest::newRow("the first cards arrive") << u"entities"_s;
        QTest::newRow("the dashboard view comes back") << u"view"_s;
    }
    void noFocusMovesUnderAnOpenDialog()
    {
        QFETCH(QString, change);
        Dashboard d;
        QVERIFY(QTest::qWaitForWindowActive(&d.stack));
        QTRY_VERIFY(d.grid()->hasFocus());
        QTest::keyClick(d.grid(), Qt::Key_Right);
        QTest::keyClick(d.grid(), Qt::Key_Return);
        QPointer<EntityDialogFrame> frame = EntityDialogFrame::current(d.screen);
        QVERIFY(frame);
        QTRY_VERIFY(holdsFocus(frame));
        if (change == u"filter"_s) {
            d.screen->setType(u"nothing"_s);
            QTRY_VERIFY(d.grid()->placeholder());
            d.screen->setType(std::nullopt);
        } else if (change == u"entities"_s) {
            d.state->setEntitiesForTesting({});
            QTRY_VERIFY(d.grid()->placeholder());
            d.state->setEntitiesForTesting(sampleDashboardEntities());
        } else {
            d.state->setFlagsForTesting({ .connectionFailed = true });
            QCOMPARE(d.screen->currentView(), DashboardScreen::View::connectionFailed);
            d.state->setFlagsForTesting({});
        }
        QCOMPARE(d.screen->currentView(), DashboardScreen::View::dashboard);
        QTRY_VERIFY(!d.grid()->placeholder() && d.screen->model()->rowCount() > 0);
        // A round trip through the event loop, where a queued focus change would land.
        QTest::qWait(0);
        QVERIFY(holdsFocus(frame));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!ModalOverlay::current(d.screen));
        QTRY_VERIFY(d.grid()->hasFocus());
        QTRY_COMPARE(d.grid()->currentIndex().row(), 0);
    }

    // A dialog opened from a card with Enter and closed with Escape hands the
    // focus back to that card: the arrows and Enter go on from there.
    void theFocusReturnsToTheCardThatOpenedTheDialog()
    {
        Dashboard d;
        QVERIFY(QTest::qWaitForWindowActive(&d.stack));
        QTRY_VERIFY(d.grid()->hasFocus());
        QTest::keyClick(d.grid(), Qt::Key_Right);
        QTest::keyClick(d.grid(), Qt::Key_Right);
        QTest::keyClick(d.grid(), Qt::Key_Return);
        EntityDialogFrame *frame = EntityDialogFrame::current(d.screen);
        QVERIFY(frame);
        const QString opened = frame->entityId();
        QCOMPARE(opened, d.screen->model()->entityAt(2)->entityId());
        QTRY_VERIFY(holdsFocus(frame));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!EntityDialogFrame::current(d.screen));
        QVERIFY(d.grid()->hasFocus());
        QCOMPARE(d.grid()->currentIndex().row(), 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        frame = EntityDialogFrame::current(d.screen);
        QVERIFY(frame);
        QCOMPARE(frame->entityId(), d.screen->model()->entityAt(1)->entityId());
    }

    void theChatOpensWithItsInputFocused()
    {
        Dashboard d;
        QVERIFY(QTest::qWaitForWindowActive(&d.stack));
        EntityDialogFrame *frame
            = EntityDialogFrame::open(makeEntity(u"conversation.home_assistant"_s, u"on"_s, u"Home Assistant"_s),
                { &*d.state, nullptr }, d.screen);
        QVERIFY(frame);
        QTRY_VERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), u"chatInput"_s);
        QVERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    }

    // The wheel over a closed menu of the controls row scrolls the page: the
    // menu keeps its entry and the focus stays where it was.
    void theWheelOverAClosedMenuScrollsThePage_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::newRow("area") << u"areaMenu"_s;
        QTest::newRow("type") << u"typeMenu"_s;
        QTest::newRow("sort") << u"sortMenu"_s;
    }
    void theWheelOverAClosedMenuScrollsThePage()
    {
        QFETCH(QString, menu);
        Dashboard d({ 1280, 400 });
        QVERIFY(QTest::qWaitForWindowActive(&d.stack));
        QTRY_VERIFY(d.grid()->hasFocus());
        auto *box = d.screen->findChild<QComboBox *>(menu);
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QScrollBar *bar = d.grid()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        const int entry = box->currentIndex();
        const dashboard::Choices choices = d.screen->choices();
        QSignalSpy activated(box, &QComboBox::activated);
        const QPointF at(box->width() / 2.0, box->height() / 2.0);
        QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        // As from the window system (sendEvent would not let an ignored wheel
        // go on to the widgets that hold the menu).
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(box, &wheel);
        QTRY_VERIFY(bar->value() > 0);
        QCOMPARE(box->currentIndex(), entry);
        QCOMPARE(activated.count(), 0);
        QCOMPARE(d.screen->choices().area, choices.area);
        QCOMPARE(d.screen->choices().type, choices.type);
        QCOMPARE(d.screen->choices().sortBy, choices.sortBy);
        QVERIFY(d.grid()->hasFocus());
    }
};

QTEST_MAIN(TestInputRouting)
#include "test_input_routing.moc"
