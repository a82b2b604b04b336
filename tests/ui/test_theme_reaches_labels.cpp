// The texts of the shared screens follow a theme change: a screen built in
// the light theme and left open while the dark one is applied (a choice in the
// menu, or "Auto" at the evening hour) shows its labels in the dark theme's
// colours, and back again.

#include "support/pixels.h"
#include "support/warnings.h"
#include "ui_state.h"

#include "screens/account/profile_screen.h"
#include "screens/account/setup_screen.h"
#include "screens/account/system_selection_screen.h"
#include "screens/common/screen_parts.h"
#include "screens/notifications/notifications_screen.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/page_stack.h"

#include <QLabel>
#include <QTest>

using namespace quillane;
using namespace quillane::ui;

namespace {

// Each value names one screen state that build() constructs for the data rows.
enum class Screen { selectionEmpty, selectionFailed, notificationsEmpty, profile, setupMessage };

} // namespace

// Screen, ThemeRole and TextStyle are registered so they can be QTest data columns.
Q_DECLARE_METATYPE(Screen)
Q_DECLARE_METATYPE(quillane::ui::ThemeRole)
Q_DECLARE_METATYPE(quillane::ui::TextStyle)

class TestThemeReachesLabels : public QObject {
    Q_OBJECT

    std::unique_ptr<UiState> _state;
    // Holds the screen under test; cleanup() resets it before the state the screens were built
    // from.
    std::unique_ptr<PageStack> _window;

    QWidget *build(Screen screen)
    {
        // The flags are set on the state before the screen is built, so the screen reads them when
        // it is constructed.
        switch (screen) {
        case Screen::selectionEmpty:
            (*_state)->setFlagsForTesting({ .needsSystemSelection = true });
            return new SystemSelectionScreen(**_state, false);
        case Screen::selectionFailed:
            (*_state)->setFlagsForTesting({ .needsSystemSelection = true,
                .errorMessage = QStringLiteral("Failed to fetch systems: the service is away") });
            return new SystemSelectionScreen(**_state, false);
        case Screen::notificationsEmpty:
            return new NotificationsScreen(**_state);
        case Screen::profile:
            return new ProfileScreen(**_state);
        case Screen::setupMessage:
            return new SetupScreen(**_state);
        }
        // Reached only for a value outside the enum.
        return nullptr;
    }

    // The shown label with this text, or with this object name (given the text then).
    static QLabel *findLabel(QWidget *screen, const QString &text)
    {
        // Only labels visible within the screen count, so hidden labels that share the text are
        // skipped.
        for (QLabel *label : screen->findChildren<QLabel *>())
            if (label->isVisibleTo(screen) && (label->text() == text || label->objectName() == text))
                return label;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings();
        // Starts every test in the light theme, since the theme controller is shared by the whole
        // process.
        ThemeController::instance().apply(AppTheme::light());
        _state = std::make_unique<UiState>();
    }

    void cleanup()
    {
        // The window goes before the state, and the theme is reset so the dark theme does not leak
        // into the next test.
        _window.reset();
        _state.reset();
        ThemeController::instance().apply(AppTheme::light());
    }

    void aLabelBuiltInOneThemeShowsTheNext_data()
    {
        QTest::addColumn<Screen>("screen");
        // ThemeRole is a pointer to an AppTheme colour member, read from any theme with .*role.
        QTest::addColumn<QString>("label"); // its text, or its name
        QTest::addColumn<ThemeRole>("role");
        QTest::newRow("no systems") << Screen::selectionEmpty
                                    << QStringLiteral("No systems available for this account.")
                                    << ThemeRole(&AppTheme::textPrimary);
        QTest::newRow("systems not fetched")
            << Screen::selectionFailed << QStringLiteral("Failed to fetch systems: the service is away")
            << ThemeRole(&AppTheme::textPrimary);
        QTest::newRow("no notifications") << Screen::notificationsEmpty << QStringLiteral("No Alerts or Notifications")
                                          << ThemeRole(&AppTheme::textPrimary);
        QTest::newRow("profile e-mail") << Screen::profile << QStringLiteral("profileEmail")
                                        << ThemeRole(&AppTheme::textPrimary);
        QTest::newRow("set-up welcome") << Screen::setupMessage << QStringLiteral("Welcome to Quillane!")
                                        << ThemeRole(&AppTheme::textPrimary);
    }

    void aLabelBuiltInOneThemeShowsTheNext()
    {
        QFETCH(Screen, screen);
        QFETCH(QString, label);
        QFETCH(ThemeRole, role);
        // The screen is pushed over a plain root page, so it is the page being shown.
        _window = std::make_unique<PageStack>();
        _window->setRoot(new QWidget());
        _window->resize(900, 720);
        QWidget *shown = build(screen);
        _window->push(shown);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QLabel *text = findLabel(shown, label);
        QVERIFY2(text, qPrintable(label));
        // A label with no text would draw nothing, so an address is set to give pixels to find.
        if (text->text().isEmpty())
            text->setText(QStringLiteral("someone@example.com"));
        // The screen was built in the light theme, so the label starts with the light theme's
        // colour.
        QCOMPARE(text->palette().color(QPalette::WindowText), AppTheme::light().*role);

        // Dark is applied and then light again, so the colour must follow the change in both
        // directions.
        for (const AppTheme &next : { AppTheme::dark_(), AppTheme::light() }) {
            ThemeController::instance().apply(next);
            QCOMPARE(text->palette().color(QPalette::WindowText), next.*role);
            // On screen: the text's own colour, which the other theme's would not give.
            QTRY_VERIFY(_window->isVisible());
            const QRect area(text->mapTo(_window.get(), QPoint(0, 0)), text->size());
            const QImage picture = _window->grab(area).toImage();
            // At least 10 grabbed pixels near the role's colour prove the new colour is drawn, not
            // only set in the palette.
            QVERIFY2(pixelsNear(picture, next.*role) >= 10,
                qPrintable(QStringLiteral("%1 in the %2 theme").arg(label, next.dark ? u"dark" : u"light")));
        }
    }

    void aLabelsRoleCanBeChangedAndOnlyTheLastOneHolds()
    {
        // Setting a second role replaces the first: after the dark theme is applied, only
        // textSecondary holds.
        std::unique_ptr<QLabel> label(makeLabel(QStringLiteral("Text"), TextStyle::bodyLarge));
        setLabelColor(label.get(), &AppTheme::accent);
        setLabelColor(label.get(), &AppTheme::textSecondary);
        ThemeController::instance().apply(AppTheme::dark_());
        QCOMPARE(label->palette().color(QPalette::WindowText), AppTheme::dark_().textSecondary);
    }

    void smallTextStylesTakeTheSecondaryColour_data()
    {
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<ThemeRole>("role");
        QTest::newRow("title large") << TextStyle::titleLarge << ThemeRole(&AppTheme::textPrimary);
        // Among these styles, the small title and small body styles take the secondary text
        // colour; the larger ones keep the primary.
        QTest::newRow("title small") << TextStyle::titleSmall << ThemeRole(&AppTheme::textSecondary);
        QTest::newRow("body medium") << TextStyle::bodyMedium << ThemeRole(&AppTheme::textPrimary);
        QTest::newRow("body small") << TextStyle::bodySmall << ThemeRole(&AppTheme::textSecondary);
    }

    void smallTextStylesTakeTheSecondaryColour()
    {
        QFETCH(TextStyle, style);
        QFETCH(ThemeRole, role);
        std::unique_ptr<QLabel> label(makeLabel(QStringLiteral("Text"), style));
        // Applied after the label is built, so the check also shows the style's role following the
        // theme change.
        ThemeController::instance().apply(AppTheme::dark_());
        QCOMPARE(label->palette().color(QPalette::WindowText), AppTheme::dark_().*role);
    }
};

QTEST_MAIN(TestThemeReachesLabels)
#include "test_theme_reaches_labels.moc"
