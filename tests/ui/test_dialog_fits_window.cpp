// Every dialog keeps its title, its buttons and its close button in view,
// whatever its texts (an entity dialog, whose title scrolls with its
// content, its close button), at the window's smallest size and at a common one, in
// both themes: long titles and long bodies scroll or end in "…" inside the
// dialog, never push its controls out of the window. A real click at the
// centre of a button, routed through the window as the system's would be,
// reaches it.

#include "ui_state.h"

#include "screens/notifications/notification_detail_dialog.h"
#include "screens/notifications/notifications_screen.h"
#include "support/screenshots.h"
#include "support/warnings.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace quillane;
using namespace quillane::ui;

namespace {

const QSize smallest(521, 391);
const QSize common(1000, 760);

QString longTitle()
{
    return QString(4000, u'W');
}

QString manyLines()
{
    QStringList lines;
    for (int i = 1; i <= 200; ++i)
        lines.append(QStringLiteral("Line %1 of the message").arg(i));
    return lines.join(u'\n');
}

// The part of a widget that can be seen: its rectangle in the window, cut by
// every widget it lies in (a scroll area's viewport among them) and by the window.
QRect shownPart(const QWidget *widget, const QWidget *window)
{
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget *outer = widget->parentWidget(); outer && outer != window; outer = outer->parentWidget())
        shown &= QRect(outer->mapTo(window, QPoint(0, 0)), outer->size());
    return shown & window->rect();
}

QString describe(const QWidget *widget, const QWidget *window)
{
    const QRect whole(widget->mapTo(window, QPoint(0, 0)), widget->size());
    const auto text = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    return widget->objectName() + QStringLiteral(" at ") + text(whole) + QStringLiteral(", shown ")
        + text(shownPart(widget, window)) + QStringLiteral(" in a window of ") + text(window->rect());
}

// Wholly in view: shown, and no part of it cut off.
bool inView(const QWidget *widget, const QWidget *window)
{
    return widget->isVisible()
        && shownPart(widget, window) == QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// A press and a release at the widget's centre, sent to the window as the
// system sends them: whatever lies on top at that point receives them.
void clickCentre(QWidget *widget, QWidget *window)
{
    const QPoint centre = widget->mapTo(window, widget->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, centre);
}

void applyTheme(bool dark)
{
    ThemeController::instance().apply(dark ? AppTheme::dark_() : AppTheme::light());
}

QString sizeName(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

EntityPtr namedEntity(const QString &id, const QString &state, const QString &name)
{
    return HassEntity::fromJson(QJsonObject {
        { QStringLiteral("entity_id"), id },
        { QStringLiteral("state"), state },
        { QStringLiteral("attributes"), QJsonObject { { QStringLiteral("friendly_name"), name } } },
    });
}

} // namespace

class TestDialogFitsWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<UiState> _state;
    std::unique_ptr<PageStack> _window;
    QPointer<NotificationsScreen> _screen;

    void showScreen(QSize size)
    {
        _window = std::make_unique<PageStack>();
        _window->setRoot(new QWidget());
        _window->resize(size);
        _screen = new NotificationsScreen(**_state);
        _window->push(_screen);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QCOMPARE(_window->size(), size);
    }

    // The dialog's panel, title and controls lie wholly in view.
    void verifyInView(ModalOverlay *dialog, const QList<QWidget *> &controls)
    {
        QTRY_VERIFY(dialog->isVisible());
        const QRect panel = dialog->panelGeometry();
        QVERIFY2(_window->rect().contains(panel),
            qPrintable(QStringLiteral("panel %1x%2").arg(panel.width()).arg(panel.height())));
        for (QWidget *control : controls) {
            QVERIFY(control);
            QVERIFY2(inView(control, _window.get()), qPrintable(describe(control, _window.get())));
        }
    }

    void saveShot(const QString &name)
    {
        const QString path = screenshotPath(QStringLiteral("dialog_fit/") + name);
        QVERIFY(_window->grab().save(path));
        qInfo("screenshot: %s", qPrintable(path));
    }

    static QString rowName(const char *what, QSize size, bool dark)
    {
        return QString::fromLatin1(what) + u'_' + sizeName(size) + (dark ? QStringLiteral("_dark") : QString());
    }

    // A row for each window size in each theme.
    static void addSizeAndThemeRows(const char *what)
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        for (bool dark : { false, true })
            for (QSize size : { smallest, common })
                QTest::newRow(qPrintable(rowName(what, size, dark))) << size << dark;
    }

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings(appStateConnectionLines());
        _state = std::make_unique<UiState>();
    }

    void cleanup()
    {
        _window.reset();
        _state.reset();
        applyTheme(false);
    }

    void notificationDetailKeepsItsControlsInView_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        const QString shortTitle = QStringLiteral("Front door opened");
        const QString shortMessage = QStringLiteral("The front door was opened while the alarm was armed.");
        for (bool dark : { false, true }) {
            for (QSize size : { smallest, common }) {
                QTest::newRow(qPrintable(rowName("short", size, dark))) << shortTitle << shortMessage << size << dark;
                QTest::newRow(qPrintable(rowName("long_title", size, dark)))
                    << longTitle() << shortMessage << size << dark;
                QTest::newRow(qPrintable(rowName("long_body", size, dark)))
                    << shortTitle << manyLines() << size << dark;
                QTest::newRow(qPrintable(rowName("long_both", size, dark)))
                    << longTitle() << manyLines() << size << dark;
            }
        }
    }

    void notificationDetailKeepsItsControlsInView()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        applyTheme(dark);
        showScreen(size);
        const AppNotification notification(QStringLiteral("n"), NotificationCategory::security, title, message, message,
            {}, {}, QDateTime(QDate(2025, 1, 8), QTime(9, 30)));
        QPointer<NotificationDetailDialog> dialog = _screen->openDetail(notification);
        auto *titleLabel = dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"));
        verifyInView(dialog, { titleLabel, dialog->closeButton(), dialog->dismissButton() });
        // The title is read from its start; a short one whole.
        QVERIFY(titleLabel->text().startsWith(title.left(20)));
        // The message begins in view, under the title.
        const QRect area(dialog->contentArea()->mapTo(_window.get(), QPoint(0, 0)), dialog->contentArea()->size());
        QVERIFY2(shownPart(dialog->contentArea(), _window.get()).height() >= 40,
            qPrintable(describe(dialog->contentArea(), _window.get())));
        QVERIFY(area.top() > titleLabel->mapTo(_window.get(), QPoint(0, 0)).y());
        saveShot(QStringLiteral("notification_detail_") + QString::fromLatin1(QTest::currentDataTag()));
        clickCentre(dialog->closeButton(), _window.get());
        QTRY_VERIFY(!dialog);
        QVERIFY(!ModalOverlay::current(_screen));
    }

    // A failure line shown later takes its room from the body: the title,
    // the line and the buttons stay in view, and the dialog keeps its place.
    void aFailureLineKeepsTheButtonsInView_data() { addSizeAndThemeRows("failed"); }

    void aFailureLineKeepsTheButtonsInView()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        applyTheme(dark);
        _state = std::make_unique<UiState>(true);
        QTRY_VERIFY((*_state)->dismissalService() != nullptr);
        showScreen(size);
        const AppNotification notification(QStringLiteral("n"), NotificationCategory::system, longTitle(), manyLines(),
            manyLines(), {}, {}, QDateTime(QDate(2025, 1, 8), QTime(9, 30)));
        QPointer<NotificationDetailDialog> dialog = _screen->openDetail(notification);
        QTRY_VERIFY(dialog->isVisible());
        const QRect opened = dialog->panelGeometry();
        _state->breakPreferences();
        clickCentre(dialog->dismissButton(), _window.get());
        QTRY_VERIFY(!dialog->errorText().isEmpty());
        auto *error = dialog->findChild<QLabel *>(QStringLiteral("dialogError"));
        auto *titleLabel = dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"));
        // The layout the failure asked for has been made.
        QTRY_VERIFY(error->isVisible() && error->height() >= error->heightForWidth(error->width()));
        verifyInView(dialog, { titleLabel, error, dialog->closeButton(), dialog->dismissButton() });
        // Its top edge stays, unless the taller panel must move up to stay inside the window.
        const QRect grown = dialog->panelGeometry();
        QCOMPARE(grown.top(), qMin(opened.top(), _window->height() - grown.height()));
        QCOMPARE(grown.center().x(), opened.center().x());
        saveShot(QString::fromLatin1(QTest::currentDataTag()));
        clickCentre(dialog->closeButton(), _window.get());
        QTRY_VERIFY(!dialog);
    }

    void clearAllConfirmationKeepsItsControlsInView_data() { addSizeAndThemeRows("clear_all"); }

    void clearAllConfirmationKeepsItsControlsInView()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        applyTheme(dark);
        showScreen(size);
        QPointer<ClearAllDialog> dialog = _screen->openClearAll();
        auto *titleLabel = dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"));
        verifyInView(dialog, { titleLabel, dialog->cancelButton(), dialog->clearButton() });
        QCOMPARE(titleLabel->text(), QStringLiteral("Clear All Notifications?"));
        // One line: the title fits its width as it did.
        QCOMPARE(titleLabel->height(), titleLabel->heightForWidth(titleLabel->width()));
        QVERIFY(titleLabel->height() < 2 * titleLabel->fontMetrics().height());
        saveShot(QString::fromLatin1(QTest::currentDataTag()));
        clickCentre(dialog->cancelButton(), _window.get());
        QTRY_VERIFY(!dialog);
    }

    // An entity dialog: its × stays in view, also once its content has been
    // scrolled to the end, and closes it; its title begins in view.
    void entityDialogKeepsItsCloseButtonInView_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        for (bool dark : { false, true }) {
            for (QSize size : { smallest, common }) {
                const auto row = [&](const char *what, const char *id, const char *state, const QString &name) {
                    QTest::newRow(qPrintable(rowName(what, size, dark)))
                        << QString::fromLatin1(id) << QString::fromLatin1(state) << name << size << dark;
                };
                row("sensor_short", "sensor.hall", "21", QStringLiteral("Hall"));
                row("sensor_long", "sensor.hall", "21", longTitle());
                row("light_short", "light.hall", "on", QStringLiteral("Hall"));
                row("light_long", "light.hall", "on", longTitle());
            }
        }
    }

    void entityDialogKeepsItsCloseButtonInView()
    {
        QFETCH(QString, id);
        QFETCH(QString, state);
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        applyTheme(dark);
        showScreen(size);
        QPointer<EntityDialogFrame> frame = EntityDialogFrame::open(namedEntity(id, state, name), {}, _screen);
        auto *title = frame->findChild<QLabel *>(QStringLiteral("entityDialogTitle"));
        auto *close = frame->findChild<QToolButton *>(QStringLiteral("entityDialogClose"));
        verifyInView(frame, { close });
        const QPoint titleTop = title->mapTo(_window.get(), QPoint(0, 0));
        QVERIFY2(shownPart(title, _window.get()).topLeft() == titleTop, qPrintable(describe(title, _window.get())));
        saveShot(QStringLiteral("entity_") + QString::fromLatin1(QTest::currentDataTag()));
        // Scrolled to the end, the × is where it was.
        auto *scroll = frame->findChild<QScrollArea *>(QStringLiteral("modalScroll"));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        verifyInView(frame, { close });
        saveShot(QStringLiteral("entity_") + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral("_end"));
        clickCentre(close, _window.get());
        QTRY_VERIFY(!frame);
    }
};

QTEST_MAIN(TestDialogFitsWindow)
#include "test_dialog_fits_window.moc"
