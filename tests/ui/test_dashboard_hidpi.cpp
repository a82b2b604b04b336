// The dashboard on a screen of pixel ratio 2.

#include "screens/dashboard/dashboard_screen.h"
#include "services/user_preferences_service.h"
#include "support/warnings.h"
#include "ui/dashboard_homes.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/page_stack.h"
#include "ui/ui_state.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestDashboardHidpi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }
    // Checking the ratio first shows that the QT_SCALE_FACTOR set in main took effect, so a
    // failure in logoIsSharp is about the logo and not about the screen.
    void initTestCase()
    {
        ui::ThemeController::instance().apply(ui::AppTheme::light());
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
    }

    // The bar's logo is 48 logical pixels high, drawn from twice as many
    // device pixels (not a 48-pixel picture stretched, which looks blurred).
    void logoIsSharp()
    {
        UiState state;
        fillSampleDashboardHome(*state);
        UserPreferencesService preferences(&state.preferences);
        ui::PageStack stack;
        auto *screen = new DashboardScreen(*state, nullptr, &preferences);
        stack.setRoot(screen);
        stack.resize(1280, 720);
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        // The logo is found by its object name, so renaming the label breaks this test.
        auto *logo = screen->findChild<QLabel *>(u"dashboardLogo"_s);
        QVERIFY(logo);
        const QPixmap picture = logo->pixmap();
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.devicePixelRatio(), 2.0);
        // 96 device pixels is 48 logical pixels times the ratio of 2.
        QCOMPARE(picture.height(), 96);
    }
};

// A hand-written main takes the place of QTEST_MAIN so the environment can be set first.
int main(int argc, char **argv)
{
    // Qt reads the scale factor when QApplication is created, so this must come before the
    // constructor.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestDashboardHidpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_dashboard_hidpi.moc"
