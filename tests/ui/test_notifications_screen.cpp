// The notifications screen against a real application state and its
// dismissal store: rows, swipes, the detail dialog with pictures from a
// loopback server, clear-all and the failures of each.

#include "ui_state.h"

#include "screens/common/link_opener.h"
#include "screens/notifications/notification_detail_dialog.h"
#include "screens/notifications/notification_image.h"
#include "screens/notifications/notification_row.h"
#include "screens/notifications/notifications_screen.h"
#include "services/notification_dismissal_service.h"
#include "support/focus_walk.h"
#include "support/recording_url_opener.h"
#include "support/warnings.h"
#include "ui/kit/activation_keys.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cross_platform_refresh.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/top_bar.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace quillane;
using namespace quillane::ui;

namespace {

// Wednesday 8 January 2025 at noon, local time; the default 09:30 timestamp on that day therefore
// shows as a clock time.
QDateTime fixedNow()
{
    return QDateTime(QDate(2025, 1, 8), QTime(12, 0));
}

// The message text fills both message arguments; the default timestamp is 09:30 on the same day as
// fixedNow.
AppNotification makeNotification(const QString &id, NotificationCategory category, const QString &title,
    const QString &message, QStringList links = {}, QStringList images = {},
    QDateTime timestamp = QDateTime(QDate(2025, 1, 8), QTime(9, 30)))
{
    return AppNotification(id, category, title, message, message, std::move(links), std::move(images), timestamp);
}

// Three notifications, newest first. The first carries one link and five picture addresses under
// imageBase, and with the picture server's base only good.png loads, so its dialog shows one
// loaded and one failed picture; the second has two links and no pictures; the third has neither.
QList<AppNotification> sampleList(const QString &imageBase = QStringLiteral("http://127.0.0.1:9"))
{
    return {
        makeNotification(QStringLiteral("door"), NotificationCategory::security, QStringLiteral("Front door opened"),
            QStringLiteral("The front door was opened while the alarm was armed. Check the camera."),
            { QStringLiteral("https://example.test/camera") },
            { imageBase + QStringLiteral("/good.png"), imageBase + QStringLiteral("/missing.png"),
                imageBase + QStringLiteral("/third.png"), imageBase + QStringLiteral("/4.png"),
                imageBase + QStringLiteral("/5.png") }),
        makeNotification(QStringLiteral("update"), NotificationCategory::system, QStringLiteral("Update available"),
            QStringLiteral("Home Assistant 2025.1 is available."),
            { QStringLiteral("https://example.test/notes"), QStringLiteral("https://example.test/more") }, {},
            QDateTime(QDate(2025, 1, 7), QTime(23, 0))),
        makeNotification(QStringLiteral("lights"), NotificationCategory::automation, QStringLiteral("Lights off"),
            QStringLiteral("All lights were switched off."), {}, {}, QDateTime(QDate(2024, 12, 20), QTime(8, 0))),
    };
}

// A loopback server for pictures: "/good.png" is a 40 x 20 blue PNG, every
// other path a 404.
class PictureServer : public QTcpServer {
public:
    // Encodes the PNG once; every good request is answered with the same bytes.
    PictureServer()
    {
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(QColor(0x1565C0));
        QBuffer buffer(&_png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so every pending one
            // is taken.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The whole request is taken from a single read and kept raw, so a test can
                    // look at its headers afterwards.
                    const QByteArray request = socket->readAll();
                    requests.append(request);
                    // The trailing space limits the match to that exact path; every other request
                    // gets a 404.
                    const bool good = request.startsWith("GET /good.png ");
                    const QByteArray body = good ? _png : QByteArray("not found");
                    // Content-Length and Connection: close tell the client where the body ends
                    // before the socket is closed after the write.
                    socket->write(QByteArray(good ? "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                                                  : "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n")
                        + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
                        + body);
                    socket->disconnectFromHost();
                });
                // Each socket deletes itself once the connection has gone.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // listen() is called without a port, so the address uses the one the system picked.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    QList<QByteArray> requests;

private:
    QByteArray _png;
};

// A press at the row's centre, a drag in steps through each point of the
// path (offsets from the press) and a release at its last point.
void drag(QWidget *row, const QList<QPointF> &path)
{
    // Each leg of the path is cut into eight moves from the previous point; for { {-40, 0}, {-40,
    // 240} } the row sees steps of 5 px to the left, then 30 px down.
    const QPoint start(row->width() / 2, row->height() / 2);
    QTest::mousePress(row, Qt::LeftButton, {}, start);
    QPointF from;
    for (const QPointF &to : path) {
        for (int step = 1; step <= 8; ++step) {
            const QPoint at = start + (from + (to - from) * step / 8).toPoint();
            // Built by hand so that every move carries the held left button.
            QMouseEvent move(QEvent::MouseMove, at, row->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(row, &move);
        }
        from = to;
    }
    // Released where the last leg ended; a path of { {0, 0} } thus presses and releases at the
    // same point.
    QTest::mouseRelease(row, Qt::LeftButton, {}, start + from.toPoint());
}

void drag(QWidget *row, QPointF delta)
{
    drag(row, QList<QPointF> { delta });
}

// A horizontal drag over the row.
void swipe(QWidget *row, qreal dx)
{
    drag(row, QPointF(dx, 0));
}

QString screenshotFolder()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    // mkpath creates the folder when it is missing and leaves it alone when it exists.
    QDir().mkpath(folder);
    return folder;
}

void saveShot(QWidget *widget, const QString &name)
{
    // A failed save fails the test, but QVERIFY only leaves this helper, so the caller goes on.
    QVERIFY(widget->grab().save(screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

QStringList ids(const QList<AppNotification> &list)
{
    QStringList result;
    for (const AppNotification &notification : list)
        result.append(notification.id());
    return result;
}

QStringList rowIds(NotificationsScreen &screen)
{
    QStringList result;
    // Hidden rows are left out, so only the rows on view are compared.
    for (NotificationRow *row : screen.rows())
        if (!row->isHidden())
            result.append(row->notification().id());
    return result;
}

} // namespace

class TestNotificationsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<UiState> _state;
    // Owns the screen once it is pushed; cleanup drops it before the state the screen was built
    // on.
    std::unique_ptr<PageStack> _window;
    // Turns null when the screen is deleted, which backArrowCloses relies on.
    QPointer<NotificationsScreen> _screen;
    // Links go through the process's URL launcher to this opener.
    std::shared_ptr<RecordingUrlOpener> _opener = std::make_shared<RecordingUrlOpener>();
    // A reference into the opener's list, valid as long as _opener holds the opener.
    QList<QUrl> &_opened = _opener->opened;

    // The screen pushed over a root page in a window of this size.
    void showScreen(QSize size = QSize(1000, 760), NotificationsScreen::Clock clock = fixedNow)
    {
        // A new page stack for each call; any earlier one is destroyed together with its screen.
        _window = std::make_unique<PageStack>();
        _window->setRoot(new QWidget());
        _window->resize(size);
        // The clock decides every short time the rows show, so the rows can be compared with fixed
        // texts.
        _screen = new NotificationsScreen(**_state, std::move(clock));
        _window->push(_screen);
        _window->show();
        // Waits until the window is on screen, so geometry and grabs reflect a real layout.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    // The dialog lies inside the screen's window, as every dialog does: the
    // window dimmed under a barrier, the panel in the dialog colour over it,
    // the keyboard focus inside.
    void checkShownInTheWindow(ModalDialog *dialog, const QString &shot)
    {
        QVERIFY(!dialog->isWindow());
        QCOMPARE(dialog->window(), _window.get());
        // The overlay the screen reports as current must be this very dialog.
        QCOMPARE(ModalOverlay::current(_screen), dialog);
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Checked only when some widget has the focus at all.
        if (QWidget *focus = QApplication::focusWidget())
            QVERIFY(focus == dialog || dialog->isAncestorOf(focus));
        const QImage picture = _window->grab().toImage();
        const QRect panel = dialog->panelGeometry();
        const QColor page = _screen->palette().color(QPalette::Window);
        // A pixel in the bottom-left corner, outside the panel, must be well darker than the page:
        // at a page lightness of 250 it must be below 152.
        const QColor barrier = picture.pixelColor(4, _window->height() - 4);
        QVERIFY2(barrier.lightness() < page.lightness() * 0.6 + 2,
            qPrintable(barrier.name() + QStringLiteral(" over ") + page.name()));
        // Six pixels below the panel's top edge, at its centre, must be exactly the theme's dialog
        // background.
        const QColor inside = picture.pixelColor(panel.center().x(), panel.top() + 6);
        QCOMPARE(inside, ThemeController::instance().current().dialogBackground);
        saveShot(_window.get(), shot);
    }

    // A state whose dismissal store is ready.
    void startStores()
    {
        _state = std::make_unique<UiState>(true);
        // The dismissal service may appear only some time after the state is made; the tests that
        // dismiss or clear need it.
        QTRY_VERIFY((*_state)->dismissalService() != nullptr);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed once for the whole case, before any screen is made.
        ActivationKeys::install();
        // Registers the recording opener in the shared registrar; cleanupTestCase resets the
        // registrar when the case ends.
        PluginRegistrar::instance().registerPlugin(_opener);
    }

    void cleanupTestCase() { PluginRegistrar::resetInstance(); }

    void init()
    {
        failOnUnexpectedWarnings(appStateConnectionLines());
        // The opener is shared by every test, so its record starts empty in each.
        _opened.clear();
        _state = std::make_unique<UiState>();
    }

    void cleanup()
    {
        // The window and its screen go before the state they refer to.
        _window.reset();
        _state.reset();
    }

    void emptyList()
    {
        showScreen();
        QVERIFY(_screen->showsEmptyView());
        QCOMPARE(_screen->topBar()->title(), QStringLiteral("Alerts & Notifications"));
        // With nothing to clear the button is hidden.
        QVERIFY(_screen->clearAllButton()->isHidden());
        QStringList texts;
        for (QLabel *label : _screen->findChildren<QLabel *>())
            if (label->isVisibleTo(_screen))
                texts.append(label->text());
        QVERIFY(texts.contains(QStringLiteral("No Alerts or Notifications")));
        QVERIFY(texts.contains(QStringLiteral("New notifications from automations will appear here")));
        saveShot(_window.get(), QStringLiteral("notifications_empty"));
    }

    void rowsFollowTheList()
    {
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        QCOMPARE(rowIds(*_screen),
            (QStringList { QStringLiteral("door"), QStringLiteral("update"), QStringLiteral("lights") }));
        QVERIFY(!_screen->showsEmptyView());
        QVERIFY(!_screen->clearAllButton()->isHidden());
        QCOMPARE(_screen->clearAllButton()->toolTip(), QStringLiteral("Clear all notifications"));
        // At the end of the bar, inside it.
        QTRY_VERIFY(_screen->clearAllButton()->isVisible());
        // The button's rectangle in the bar's coordinates must lie wholly inside the bar and start
        // in its right half.
        const QRect button(
            _screen->clearAllButton()->mapTo(_screen->topBar(), QPoint(0, 0)), _screen->clearAllButton()->size());
        QVERIFY(!button.isEmpty());
        QVERIFY(_screen->topBar()->rect().contains(button));
        QVERIFY(button.left() > _screen->topBar()->width() / 2);
        QCOMPARE(_screen->list()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

        const QList<NotificationRow *> rows = _screen->rows();
        // Against fixedNow: 09:30 the same day is a clock time, 23:00 on the 7th is Yesterday, 20
        // December is more than seven days back.
        QCOMPARE(rows.at(0)->timeText(), QStringLiteral("09:30"));
        QCOMPARE(rows.at(1)->timeText(), QStringLiteral("Yesterday"));
        QCOMPARE(rows.at(2)->timeText(), QStringLiteral("Dec 20"));
        // All five pictures are counted here, though the dialog shows only two of them.
        QCOMPARE(rows.at(0)->attachmentText(), QStringLiteral("link 1 image 5"));
        QCOMPARE(rows.at(1)->attachmentText(), QStringLiteral("link 2"));
        QVERIFY(!rows.at(2)->hasAttachmentLine());
        saveShot(_window.get(), QStringLiteral("notifications_list"));

        // A newer list: kept rows are reused, new ones come first, gone ones leave.
        NotificationRow *kept = rows.at(1);
        // The new list keeps only update and puts new in front of it; update's row must stay the
        // same widget.
        QList<AppNotification> next { makeNotification(QStringLiteral("new"), NotificationCategory::access,
                                          QStringLiteral("Code used"), QStringLiteral("Door code 2 was used.")),
            sampleList().at(1) };
        (*_state)->setNotificationsForTesting(next);
        QCOMPARE(rowIds(*_screen), (QStringList { QStringLiteral("new"), QStringLiteral("update") }));
        QCOMPARE(_screen->rows().at(1), kept);
    }

    // The short times follow the clock: the screen's minute timer works them
    // out again when the minute (and so the day) turns, with nothing else
    // happening to the list.
    void rowTimesFollowTheClock_data()
    {
        QTest::addColumn<QDateTime>("timestamp");
        QTest::addColumn<QString>("before"); // at 23:59:59.7 on 8 January
        QTest::addColumn<QString>("after"); // at 00:00:00.05 on 9 January
        // 23:50 on the 8th, seen at 00:00:00.05 on the 9th, lies on the previous date: Yesterday.
        QTest::newRow("today's time becomes yesterday")
            << QDateTime(QDate(2025, 1, 8), QTime(23, 50)) << QStringLiteral("23:50") << QStringLiteral("Yesterday");
        QTest::newRow("yesterday becomes the weekday")
            << QDateTime(QDate(2025, 1, 7), QTime(10, 0)) << QStringLiteral("Yesterday") << QStringLiteral("Tue");
        // Midnight on 2 January is six days 23:59:59.7 before the first reading, so Thu, and seven
        // days and 50 ms before the second, so Jan 2.
        QTest::newRow("the weekday becomes month and day after seven whole days")
            << QDateTime(QDate(2025, 1, 2), QTime(0, 0)) << QStringLiteral("Thu") << QStringLiteral("Jan 2");
    }

    void rowTimesFollowTheClock()
    {
        QFETCH(QDateTime, timestamp);
        QFETCH(QString, before);
        QFETCH(QString, after);
        // Shared with the screen, which may outlive this function until cleanup.
        auto now = std::make_shared<QDateTime>(QDate(2025, 1, 8), QTime(23, 59, 59, 700));
        // The screen's clock reads the shared value; the lambda holds its own pointer because it
        // goes with the screen, which is deleted only in cleanup.
        showScreen(QSize(1000, 760), [now] { return *now; });
        (*_state)->setNotificationsForTesting({ makeNotification(QStringLiteral("late"), NotificationCategory::system,
            QStringLiteral("Late"), QStringLiteral("Late message"), {}, {}, timestamp) });
        NotificationRow *row = _screen->rows().at(0);
        QCOMPARE(row->timeText(), before);
        *now = QDateTime(QDate(2025, 1, 9), QTime(0, 0, 0, 50));
        // Aimed at the minute's end (0.3 s away), not at a list change.
        QTRY_COMPARE(row->timeText(), after);
        // The text changes in place: the row is not rebuilt.
        QCOMPARE(_screen->rows().at(0), row);
    }

    void swipeDirection_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<qreal>("fraction"); // of the row's width; negative: towards the left
        QTest::addColumn<bool>("dismisses");
        // Only a drag from the end side towards the start side dismisses, to the left in a
        // left-to-right layout and to the right in a right-to-left one; the threshold lies between
        // 0.2 and 0.6 of the width.
        QTest::newRow("right to left, far enough") << Qt::LeftToRight << -0.6 << true;
        QTest::newRow("right to left, too short") << Qt::LeftToRight << -0.2 << false;
        QTest::newRow("left to right does nothing") << Qt::LeftToRight << 0.8 << false;
        QTest::newRow("right-to-left layout: left to right") << Qt::RightToLeft << 0.6 << true;
        QTest::newRow("right-to-left layout: right to left does nothing") << Qt::RightToLeft << -0.8 << false;
    }

    void swipeDirection()
    {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(qreal, fraction);
        QFETCH(bool, dismisses);
        showScreen();
        _window->setLayoutDirection(direction);
        (*_state)->setNotificationsForTesting(sampleList());
        // The second row, update: after its dismissal door and lights remain.
        NotificationRow *row = _screen->rows().at(1);
        QSignalSpy swiped(row, &NotificationRow::swiped);
        QSignalSpy tapped(row, &NotificationRow::tapped);
        swipe(row, row->width() * fraction);
        // No drag in this table counts as a tap, even a short one.
        QCOMPARE(tapped.count(), 0);
        if (dismisses) {
            QCOMPARE(swiped.count(), 1);
            QTRY_COMPARE(
                ids((*_state)->notifications()), (QStringList { QStringLiteral("door"), QStringLiteral("lights") }));
            QCOMPARE(rowIds(*_screen), ids((*_state)->notifications()));
        } else {
            QCOMPARE(swiped.count(), 0);
            // A drag that does not dismiss slides the card back; the slide takes time, hence QTRY.
            QTRY_COMPARE(row->swipeOffset(), 0.0);
            QVERIFY(row->isVisible());
            QCOMPARE((*_state)->notifications().size(), 3);
        }
    }

    void dragsOverARow_data()
    {
        using Path = QList<QPointF>;
        QTest::addColumn<Path>("path");
        QTest::addColumn<int>("refreshes"); // reloads from the server
        QTest::addColumn<bool>("dismisses");
        QTest::addColumn<bool>("opensDetail");
        // 120 px down gives one reload and 60 px none, so the pull threshold lies between them.
        QTest::newRow("down past 80: a reload, no tap") << Path { { 4, 120 } } << 1 << false << false;
        QTest::newRow("down short of 80: nothing") << Path { { 0, 60 } } << 0 << false << false;
        // Mostly sideways: the 30 px down does not turn it into a reload.
        QTest::newRow("sideways: a swipe, no reload") << Path { { -600, 30 } } << 0 << true << false;
        QTest::newRow("a tap") << Path { { 0, 0 } } << 0 << false << true;
        // One gesture per drag, decided at its start.
        QTest::newRow("sideways, then down: the swipe only")
            << Path { { -40, 0 }, { -40, 240 } } << 0 << false << false;
        QTest::newRow("sideways far, then down: a dismissal only")
            << Path { { -600, 0 }, { -600, 240 } } << 0 << true << false;
        // The drag began downwards, so the 600 px sideways afterwards neither dismisses nor leaves
        // the card moved.
        QTest::newRow("down, then sideways: the reload only")
            << Path { { 0, 120 }, { -600, 120 } } << 1 << false << false;
    }

    // The list lies inside the drag-to-refresh: pulling down over a row
    // reloads the notifications, a sideways swipe still dismisses, a tap opens.
    void dragsOverARow()
    {
        QFETCH(QList<QPointF>, path);
        QFETCH(int, refreshes);
        QFETCH(bool, dismisses);
        QFETCH(bool, opensDetail);
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        // Checks that the list is nested inside the refresher, which the reload rows depend on.
        QVERIFY(_screen->refresher()->isAncestorOf(_screen->list()));
        NotificationRow *row = _screen->rows().at(1);
        QSignalSpy swiped(row, &NotificationRow::swiped);
        QSignalSpy tapped(row, &NotificationRow::tapped);
        // A reload ends with a change notification of the state.
        QSignalSpy changed(_state->state.get(), &AppState::changed);
        // The path's final x offset: non-zero means the card was pushed sideways and must come
        // back if it did not dismiss.
        const qreal shift = path.last().x();
        drag(row, path);
        // A reload starts during the drag: once none runs, the count is final.
        QTRY_VERIFY(!_screen->refresher()->isRefreshing());
        // Each reload and each dismissal changes the state once: for sideways far, then down, 0
        // reloads + 1 dismissal = 1 change.
        QTRY_COMPARE(changed.count(), refreshes + (dismisses ? 1 : 0));
        QCOMPARE(swiped.count(), dismisses ? 1 : 0);
        if (!dismisses && shift != 0)
            QTRY_COMPARE(row->swipeOffset(), 0.0); // a short swipe slides back
        QCOMPARE(tapped.count(), opensDetail ? 1 : 0);
        // Only a tap leaves a detail dialog in the window.
        QCOMPARE(_window->findChildren<NotificationDetailDialog *>().size(), opensDetail ? 1 : 0);
        // Whatever the gesture, the refresher ends at rest: no drag, no pull, no reload running.
        QVERIFY(!_screen->refresher()->isDragging());
        QCOMPARE(_screen->refresher()->pullDistance(), 0.0);
        QTRY_VERIFY(!_screen->refresher()->isRefreshing());
    }

    void swipeShowsTheBinBehind()
    {
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        NotificationRow *row = _screen->rows().at(0);
        const QPoint start(row->width() / 2, row->height() / 2);
        QTest::mousePress(row, Qt::LeftButton, {}, start);
        // Pressed and moved a third of the width to the left with no release, so the grab shows
        // the card mid-swipe.
        const QPoint at = start - QPoint(row->width() / 3, 0);
        QMouseEvent move(QEvent::MouseMove, at, row->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(row, &move);
        QVERIFY(row->swipeOffset() < 0);
        const QImage picture = row->grab().toImage();
        // Near the end side, behind the moved card: red.
        QCOMPARE(picture.pixelColor(picture.width() - 8, picture.height() / 2).name(), QStringLiteral("#f44336"));
        saveShot(_window.get(), QStringLiteral("notifications_swiping"));
        QTest::mouseRelease(row, Qt::LeftButton, {}, start);
        // Released where it was pressed, the card slides back instead of dismissing.
        QTRY_COMPARE(row->swipeOffset(), 0.0);
    }

    void swipeDismissalIsRemembered()
    {
        startStores();
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        // 0.7 of the width to the left is past the dismissal threshold.
        swipe(_screen->rows().at(0), -_screen->rows().at(0)->width() * 0.7);
        QTRY_COMPARE(rowIds(*_screen), (QStringList { QStringLiteral("update"), QStringLiteral("lights") }));
        QVERIFY((*_state)->dismissalService()->isDismissed(QStringLiteral("door")));
        // The dismissal is written to the preferences under a key made from the notification's id,
        // with the value true.
        QCOMPARE(_state->preferences.value(QStringLiteral("notification_dismissed_door")), QJsonValue(true));
    }

    void failedSwipeDismissalKeepsTheRow()
    {
        startStores();
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        // Broken after the list is set, so only the dismissal's write fails.
        _state->breakPreferences();
        NotificationRow *row = _screen->rows().at(0);
        swipe(row, -row->width() * 0.7);
        QTRY_VERIFY(MessageBar::current(_screen) != nullptr);
        QVERIFY2(
            MessageBar::current(_screen)->text().startsWith(QStringLiteral("Could not dismiss the notification: ")),
            qPrintable(MessageBar::current(_screen)->text()));
        // Nothing leaves the state's list, the row stays, and its card is back in place.
        QCOMPARE(ids((*_state)->notifications()), ids(sampleList()));
        QVERIFY(!row->isHidden());
        QCOMPARE(row->swipeOffset(), 0.0);
        QCOMPARE(rowIds(*_screen), ids(sampleList()));
        saveShot(_window.get(), QStringLiteral("notifications_dismiss_failed"));
    }

    void detailDialog()
    {
        PictureServer pictures;
        // Listens on the loopback address at a port the system picks; base() turns it into the
        // picture address prefix.
        QVERIFY(pictures.listen(QHostAddress::LocalHost));
        showScreen(QSize(1000, 800));
        (*_state)->setNotificationsForTesting(sampleList(pictures.base()));
        NotificationRow *row = _screen->rows().at(0);
        // A click at the row's centre is a tap and opens the detail dialog inside the window.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
        NotificationDetailDialog *dialog = _window->findChild<NotificationDetailDialog *>();
        QVERIFY(dialog);
        checkShownInTheWindow(dialog, QStringLiteral("notification_detail"));
        QCOMPARE(dialog->title(), QStringLiteral("Front door opened"));
        QCOMPARE(dialog->linkChips().size(), 1);
        QCOMPARE(dialog->linkChips().at(0)->text(), QStringLiteral("Open link"));
        // Of the five picture addresses only the first two get a widget.
        QCOMPARE(dialog->images().size(), 2);
        // good.png loads; missing.png gets a 404 and fails.
        QTRY_COMPARE(dialog->images().at(0)->status(), NotificationImage::Status::loaded);
        QTRY_COMPARE(dialog->images().at(1)->status(), NotificationImage::Status::failed);
        // Only the two shown pictures were asked for, without extra headers.
        QCOMPARE(pictures.requests.size(), 2);
        for (const QByteArray &request : std::as_const(pictures.requests))
            QVERIFY2(!request.toLower().contains("authorization"), request.constData());

        QStringList texts;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY(texts.contains(QStringLiteral("Links")));
        QVERIFY(texts.contains(QStringLiteral("Images")));
        QVERIFY(texts.contains(QStringLiteral("Category: Security")));
        QVERIFY(texts.contains(QStringLiteral("Time: Jan 8, 2025 09:30:00")));

        // The loaded picture covers its square; the failed one is light grey with the icon.
        const QImage good = dialog->images().at(0)->grab().toImage();
        QCOMPARE(good.pixelColor(good.width() / 2, good.height() / 2).name(), QStringLiteral("#1565c0"));
        const QImage broken = dialog->images().at(1)->grab().toImage();
        // Six pixels in from the left, at mid-height, lies the failed picture's plain background.
        QCOMPARE(broken.pixelColor(6, broken.height() / 2).name(), QStringLiteral("#eeeeee"));
        bool iconDrawn = false;
        // Any pixel along the middle row darker than lightness 0xC0 counts as the icon drawn over
        // that background.
        for (int x = 0; x < broken.width() && !iconDrawn; ++x)
            iconDrawn = broken.pixelColor(x, broken.height() / 2).lightness() < 0xC0;
        QVERIFY(iconDrawn);

        dialog->linkChips().at(0)->click();
        // The chip opens exactly the notification's one link.
        QCOMPARE(_opened, (QList<QUrl> { QUrl(QStringLiteral("https://example.test/camera")) }));

        // Closing deletes the dialog, possibly later, so a guarded pointer watches for it.
        QPointer<NotificationDetailDialog> guard(dialog);
        dialog->closeButton()->click();
        QTRY_VERIFY(!guard);
        // Closing is not dismissing: all three notifications remain.
        QCOMPARE((*_state)->notifications().size(), 3);
    }

    void linksOnlyDialog()
    {
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        // openDetail opens the dialog directly and returns it, with no row click.
        NotificationDetailDialog *dialog = _screen->openDetail(sampleList().at(1));
        QCOMPARE(dialog->linkChips().size(), 2);
        QVERIFY(dialog->images().isEmpty());
        QStringList texts;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY(texts.contains(QStringLiteral("Links")));
        QVERIFY(!texts.contains(QStringLiteral("Images")));
        dialog->linkChips().at(1)->click();
        QCOMPARE(_opened, (QList<QUrl> { QUrl(QStringLiteral("https://example.test/more")) }));
    }

    void refusedPictureAddress()
    {
        showScreen();
        // A file address as the only picture.
        const AppNotification local = makeNotification(QStringLiteral("f"), NotificationCategory::system,
            QStringLiteral("Local"), QStringLiteral("m"), {}, { QStringLiteral("file:///etc/hostname") });
        NotificationDetailDialog *dialog = _screen->openDetail(local);
        QCOMPARE(dialog->images().size(), 1);
        // It still gets a picture widget, which ends in the failed state.
        QTRY_COMPARE(dialog->images().at(0)->status(), NotificationImage::Status::failed);
    }

    void dialogSizes_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("contentWidth");
        QTest::addColumn<int>("imageSide");
        // 85 % of the width up to 600 px, then a fixed 500, and 600 above 900; pictures are 120,
        // 200 and 300 px square.
        QTest::newRow("600") << 600 << 510 << 120;
        QTest::newRow("601") << 601 << 500 << 200;
        QTest::newRow("900") << 900 << 500 << 200;
        QTest::newRow("901") << 901 << 600 << 300;
    }

    void dialogSizes()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, contentWidth);
        QFETCH(int, imageSide);
        showScreen(QSize(windowWidth, 700));
        // The window must really be this wide, or the row would test another width.
        QCOMPARE(_window->width(), windowWidth);
        NotificationDetailDialog *dialog = _screen->openDetail(sampleList().at(0));
        QCOMPARE(dialog->contentArea()->maximumWidth(), contentWidth);
        // 700 × 0.7 = 490 in every row, since the window is always 700 high.
        QCOMPARE(dialog->contentArea()->maximumHeight(), 490);
        QVERIFY(dialog->contentArea()->height() <= 490);
        for (NotificationImage *image : dialog->images())
            QCOMPARE(image->size(), QSize(imageSide, imageSide));
        checkShownInTheWindow(dialog, QStringLiteral("notification_detail_%1").arg(windowWidth));
    }

    // Both dialogs as they open in each theme.
    void dialogsInEachTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void dialogsInEachTheme()
    {
        QFETCH(bool, dark);
        // The theme is applied to the whole process; the end of the test puts the light one back.
        ThemeController::instance().apply(dark ? AppTheme::dark_() : AppTheme::light());
        const QString suffix = dark ? QStringLiteral("_dark") : QString();
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        // The second sample, with links and no pictures.
        QPointer<NotificationDetailDialog> detail = _screen->openDetail(sampleList().at(1));
        checkShownInTheWindow(detail, QStringLiteral("notification_detail_links") + suffix);
        verifyDialogFonts(detail, sampleList().at(1).message(), dark);
        detail->closeButton()->click();
        // Closing deletes the dialog; the clear-all dialog is opened only after it is gone.
        QTRY_VERIFY(!detail);
        QPointer<ClearAllDialog> clear = _screen->openClearAll();
        checkShownInTheWindow(clear, QStringLiteral("notifications_clear_all") + suffix);
        verifyDialogFonts(clear, QStringLiteral("This will remove all notifications from the alerts section."), dark);
        clear->cancelButton()->click();
        QTRY_VERIFY(!clear);
        ThemeController::instance().apply(AppTheme::light());
    }

    // A title of thousands of unbroken characters wraps: the dialog stays
    // inside the smallest window, its buttons inside its width.
    void aLongUnbrokenTitleKeepsTheDialogInsideTheWindow()
    {
        // A small window and a 4000-character title and message without a single space.
        showScreen(QSize(521, 391));
        AppNotification long_ = makeNotification(
            QStringLiteral("long"), NotificationCategory::system, QString(4000, u'W'), QString(4000, u'M'));
        NotificationDetailDialog *dialog = _screen->openDetail(long_);
        QTRY_VERIFY(dialog->isVisible());
        const QRect panel = dialog->panelGeometry();
        // The panel lies wholly within the window; on failure its width is printed.
        QVERIFY2(_window->rect().contains(panel), qPrintable(QStringLiteral("%1 wide").arg(panel.width())));
        for (QPushButton *button : { dialog->closeButton(), dialog->dismissButton() }) {
            // Each button's rectangle in window coordinates must lie between the panel's left and
            // right edges.
            const QRect at(button->mapTo(_window.get(), QPoint(0, 0)), button->size());
            QVERIFY(at.left() >= panel.left() && at.right() <= panel.right());
        }
        saveShot(_window.get(), QStringLiteral("notification_detail_long_title"));
    }

    // A message's own line breaks start lines of the row's two; what does
    // not fit ends in an ellipsis, and nothing is dropped without one.
    void rowMessageKeepsItsLines_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The first break starts the second line; a row has only two, so the later \r\n becomes a
        // space and Garage follows on that line.
        QTest::newRow("three lines into two")
            << QStringLiteral("Front door\nBack door\r\nGarage") << QStringLiteral("Front door\nBack door Garage");
        // An empty expected text means the lines are not compared; only the ellipsis ending the
        // second line is checked.
        QTest::newRow("many lines, cut") << QStringLiteral("One\nTwo\n") + QStringLiteral("Three ").repeated(200)
                                         << QString();
    }
    void rowMessageKeepsItsLines()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        showScreen();
        (*_state)->setNotificationsForTesting(
            { makeNotification(QStringLiteral("m"), NotificationCategory::system, QStringLiteral("Doors"), message) });
        QTRY_COMPARE(_screen->rows().size(), 1);
        QLabel *label = nullptr;
        // The message label is found by its tooltip, which contains the message's first three
        // characters.
        for (QLabel *candidate : _screen->rows().first()->findChildren<QLabel *>())
            if (candidate->toolTip().contains(message.left(3)))
                label = candidate;
        QVERIFY(label);
        // Waits until the label has any text at all.
        QTRY_VERIFY(!label->text().isEmpty());
        const QStringList lines = label->text().split(u'\n');
        QCOMPARE(lines.size(), 2);
        if (!shown.isEmpty())
            QCOMPARE(label->text(), shown);
        else
            QVERIFY2(lines.last().endsWith(QChar(0x2026)), qPrintable(label->text()));
    }

    // A one-line message starts at the top of its room, as a longer one does.
    void oneLineMessagesSitAsHighAsOthers()
    {
        // 600 px wide, where the first sample's message takes two lines and the third's one.
        showScreen(QSize(600, 760));
        (*_state)->setNotificationsForTesting(sampleList());
        QTRY_COMPARE(_screen->rows().size(), 3);
        // The first ink of a message's picture, from the top.
        const auto firstInk = [](NotificationRow *row, const QString &message) {
            for (QLabel *label : row->findChildren<QLabel *>()) {
                if (!label->toolTip().contains(message.left(12)))
                    continue;
                const QImage image = label->grab().toImage();
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        if (image.pixel(x, y) != image.pixel(0, 0))
                            return y;
            }
            return -1;
        };
        const QList<NotificationRow *> rows = _screen->rows();
        const int twoLines = firstInk(rows.at(0), rows.at(0)->notification().message());
        const int oneLine = firstInk(rows.at(2), rows.at(2)->notification().message());
        // A negative value would mean the two-line label or its ink was not found.
        QVERIFY(twoLines >= 0);
        QCOMPARE(oneLine, twoLines);
    }

    // The rows take the focus with Tab in the order they read, a row that
    // came later too; Return on one opens its detail, as a click does.
    void rowsAreReachedByKeyboard()
    {
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        QTRY_COMPARE(_screen->rows().size(), 3);
        // A fourth notification placed first after the three rows exist, so one row is made later
        // than the rest.
        QList<AppNotification> more = sampleList();
        more.prepend(makeNotification(QStringLiteral("new"), NotificationCategory::access, QStringLiteral("Newest"),
            QStringLiteral("Came last, listed first.")));
        (*_state)->setNotificationsForTesting(more);
        QTRY_COMPARE(_screen->rows().size(), 4);
        // Focus moves only within an active window.
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        const QList<NotificationRow *> rows = _screen->rows();
        QList<QWidget *> walked = focusWalk(rows.first());
        QList<QWidget *> rowsWalked;
        for (QWidget *widget : walked)
            if (auto *row = qobject_cast<NotificationRow *>(widget))
                rowsWalked.append(row);
        // Only rows are compared; other widgets met along the walk are ignored.
        QCOMPARE(rowsWalked, (QList<QWidget *> { rows.begin(), rows.end() }));
        // The third row is update once new is listed first; Return on it must open its dialog.
        rows.at(2)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The dialog must be the screen's current overlay and carry that row's title.
        auto *dialog = qobject_cast<NotificationDetailDialog *>(ModalOverlay::current(_screen));
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), rows.at(2)->notification().title());
    }

    // The theme's dialog styles: light, Material's (title 24 normal, content
    // 14); dark, title 20 bold and content 16.
    static void verifyDialogFonts(QWidget *dialog, const QString &content, bool dark)
    {
        // The title label is found by its object name.
        auto *title = dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"));
        QVERIFY(title);
        QCOMPARE(title->font().pixelSize(), dark ? 20 : 24);
        QCOMPARE(title->font().weight(), dark ? QFont::Bold : QFont::Normal);
        QLabel *text = nullptr;
        // The content label is the one whose text equals the given content exactly.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (label->text() == content)
                text = label;
        QVERIFY2(text, qPrintable(content));
        QCOMPARE(text->font().pixelSize(), dark ? 16 : 14);
        QCOMPARE(text->font().weight(), QFont::Normal);
    }

    void dismissFromDialog()
    {
        startStores();
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        // The third sample, lights; after its dismissal door and update remain.
        QPointer<NotificationDetailDialog> dialog = _screen->openDetail(sampleList().at(2));
        dialog->dismissButton()->click();
        QTRY_VERIFY(!dialog);
        QCOMPARE(ids((*_state)->notifications()), (QStringList { QStringLiteral("door"), QStringLiteral("update") }));
        QCOMPARE(rowIds(*_screen), ids((*_state)->notifications()));
    }

    void failedDismissFromDialogKeepsItOpen()
    {
        startStores();
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        _state->breakPreferences();
        QPointer<NotificationDetailDialog> dialog = _screen->openDetail(sampleList().at(2));
        dialog->dismissButton()->click();
        // The error shows in the dialog, which stays open.
        QTRY_VERIFY(!dialog->errorText().isEmpty());
        QVERIFY(dialog);
        QVERIFY(dialog->errorText().startsWith(QStringLiteral("Could not dismiss the notification: ")));
        // The list keeps all three notifications.
        QCOMPARE(ids((*_state)->notifications()), ids(sampleList()));
    }

    void clearAll()
    {
        startStores();
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        // The bar's button opens the confirmation inside the same window.
        _screen->clearAllButton()->click();
        QPointer<ClearAllDialog> dialog = _window->findChild<ClearAllDialog *>();
        QVERIFY(dialog);
        checkShownInTheWindow(dialog, QStringLiteral("notifications_clear_all_confirm"));
        QCOMPARE(dialog->title(), QStringLiteral("Clear All Notifications?"));
        QStringList texts;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY(texts.contains(QStringLiteral("This will remove all notifications from the alerts section.")));

        // Cancel changes nothing.
        dialog->cancelButton()->click();
        QTRY_VERIFY(!dialog);
        QCOMPARE((*_state)->notifications().size(), 3);

        // Reopened directly for the confirming half.
        dialog = _screen->openClearAll();
        dialog->clearButton()->click();
        QTRY_VERIFY(!dialog);
        QVERIFY((*_state)->notifications().isEmpty());
        QVERIFY(_screen->showsEmptyView());
        QVERIFY(_screen->clearAllButton()->isHidden());
        // Clearing marks each id dismissed and also writes the allDismissedAtKey entry to the
        // preferences.
        for (const QString &id : ids(sampleList()))
            QVERIFY((*_state)->dismissalService()->isDismissed(id));
        QVERIFY(_state->preferences.contains(NotificationDismissalService::allDismissedAtKey));
    }

    void failedClearAllKeepsTheConfirmation()
    {
        startStores();
        showScreen();
        (*_state)->setNotificationsForTesting(sampleList());
        // With the preferences broken the clear fails: the confirmation shows the error, and the
        // list, the rows and the button all stay.
        _state->breakPreferences();
        QPointer<ClearAllDialog> dialog = _screen->openClearAll();
        dialog->clearButton()->click();
        QTRY_VERIFY(!dialog->errorText().isEmpty());
        QVERIFY(dialog->errorText().startsWith(QStringLiteral("Could not clear the notifications: ")));
        QCOMPARE(ids((*_state)->notifications()), ids(sampleList()));
        QCOMPARE(rowIds(*_screen), ids(sampleList()));
        QVERIFY(!_screen->clearAllButton()->isHidden());
        saveShot(_window.get(), QStringLiteral("notifications_clear_all_failed"));
    }

    void backArrowCloses()
    {
        showScreen();
        // The back arrow pops the screen, which is deleted, leaving only the root page.
        _screen->topBar()->backButton()->click();
        QTRY_VERIFY(!_screen);
        QCOMPARE(_window->depth(), 1);
    }
};

QTEST_MAIN(TestNotificationsScreen)
#include "test_notifications_screen.moc"
