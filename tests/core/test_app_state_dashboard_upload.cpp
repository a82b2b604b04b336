// The application state sends the dashboard to the customer service one update
// at a time with the newest last, and counts it synced only when the newest
// local change has been accepted; against the simulated customer service on
// 127.0.0.1 and an account at the Auth Emulator.
#include "models/app_settings.h"
#include "providers/app_state.h"
#include "services/preferences_store.h"
#include "services/quillane_api_service.h"
#include "simhome/customer_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/app_state_test_case.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QtTest>

using namespace quillane;

namespace {

const QString systemId = QStringLiteral("demo-system");
const QString unsyncedKey = QStringLiteral("app_settings_dashboard_unsynced");
const QString first = QStringLiteral("light.kitchen");
const QString second = QStringLiteral("switch.coffee_maker");

} // namespace

class TestAppStateDashboardUpload : public AppStateTestCase {
    Q_OBJECT

private Q_SLOTS:
    // The first of two favourite toggles is held on its way to the service.
    void theNewestChangeIsSentLast_data()
    {
        QTest::addColumn<bool>("newestAccepted");
        QTest::newRow("the newest is accepted") << true;
        QTest::newRow("the newest is refused after the older one was accepted") << false;
    }
    void theNewestChangeIsSentLast()
    {
        QFETCH(bool, newestAccepted);
        f->signInNewAccount();
        f->customers().addDemoAccount(f->email(), f->home().baseUrl(), f->home().token());
        AppState &app = f->makeState(AppStateFixture::Options { .demoSystem = false, .startUp = false });
        app.setSettingsForTesting(AppSettings(AppSettings::Fields {
            .homeAssistantConfig = HomeAssistantConfig { f->home().baseUrl().toString(), f->home().token() },
            .systemId = systemId,
            .dashboardConfig = DashboardConfig::emptyConfig(),
        }));
        f->customers().holdNextRequest(simhome::CustomerService::dashboardUpdatePath);

        app.toggleFavorite(first);
        QTRY_COMPARE(f->customers().heldRequests(), 1);
        app.toggleFavorite(second); // while the first is still on its way
        QTRY_COMPARE(app.settings()->dashboardConfig().favoriteEntityIds(), (QStringList { first, second }));
        // A round trip through the same client to the same service: an update
        // sent beside the held one has arrived by now.
        runTask(app.apiService().getSystemList(f->email()));

        f->customers().releaseHeldRequests(); // the older update is served first
        if (newestAccepted) {
            QTRY_VERIFY(f->customers().storedDashboard(systemId).value_or(QByteArray()).contains(second.toUtf8())
                && !f->preferences().contains(unsyncedKey));
        } else {
            f->customers().setDashboardAnswer(QByteArrayLiteral("Refused"), 500);
            QTRY_VERIFY(log->contains(QStringLiteral("Failed to sync dashboard config online")));
            QVERIFY(f->preferences().contains(unsyncedKey));
        }
        const auto updates = f->customers().requestsTo(simhome::CustomerService::dashboardUpdatePath);
        QCOMPARE(updates.size(), 2);
        QVERIFY(!updates.at(0).body.contains(second.toUtf8()));
        QVERIFY(updates.at(1).body.contains(second.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestAppStateDashboardUpload)
#include "test_app_state_dashboard_upload.moc"
