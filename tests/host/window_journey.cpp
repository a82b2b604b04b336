// The whole program in a real window under Xvfb, as a person uses it: an
// account with three systems at the customer service signs in, sees the
// system selection and picks one, reaches the dashboard of the simulated home,
// opens the notifications, pulls the list down to reload it, dismisses one by
// swiping it away, opens the profile, which shows the account, and logs out
// back to the sign-in screen. Every step is checked by what the program shows
// (where it reports its named widgets, QUILLANE_REPORT_WIDGETS) and by what
// the simulated home, the customer service and the stored preferences
// received; pictures of each step go to build/<kind>/tests/screenshots/journey.
// The simulated home and the customer service run inside this test.
#include "x_session.h"

#include "plugins/firebase_auth_plugin.h"
#include "services/credential_store.h"
#include "simhome/customer_service.h"
#include "simhome/simhome.h"
#include "support/auth_emulator.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <X11/keysym.h>

#include <memory>

namespace {

constexpr int stepTimeoutMs = 60000;
// The account check's two decisions.
const QString signedOut = QStringLiteral("[AccountCheck] Nobody is signed in");
const QString signedIn = QStringLiteral("[AccountCheck] Signed in: the home page");

const QString chosenSystem = QStringLiteral("harbour-flat");

// The stored preferences of the program (an empty object while none are written).
QJsonObject readPreferences(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Waits, with the event loop running, until the condition holds; false after the bound.
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs = stepTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return condition();
        QTest::qWait(20);
    }
    return true;
}

} // namespace

class WindowJourney : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthEmulator> _emulator;
    simhome::SimHome _home;
    simhome::CustomerService _customers;
    QString _email;
    const QString _password = QStringLiteral("journey-password");

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }
    void initTestCase()
    {
        _emulator = AuthEmulator::withoutOwnAccounts();
        if (!_emulator)
            QFAIL(qPrintable(AuthEmulator::missingReason()));
        _email = _emulator->newEmail(QStringLiteral("journey"));
        _emulator->createAccount(_email, _password);

        _home.setToken(QStringLiteral("journey-home-token"));
        QVERIFY(_home.listen());
        QVERIFY(_customers.listen());
        // Three systems; only the chosen one has the user's configuration and
        // points at the simulated home.
        _customers.setSystems(_email,
            QJsonArray {
                QJsonObject { { QStringLiteral("SystemID"), QStringLiteral("north-lodge") },
                    { QStringLiteral("ha_url"), QStringLiteral("http://127.0.0.1:9") },
                    { QStringLiteral("brand_id"), QStringLiteral("quillane") },
                    { QStringLiteral("customer_id"), QStringLiteral("c-north") } },
                QJsonObject { { QStringLiteral("SystemID"), chosenSystem },
                    { QStringLiteral("ha_url"), _home.baseUrl().toString() },
                    { QStringLiteral("brand_id"), QStringLiteral("quillane") },
                    { QStringLiteral("customer_id"), QStringLiteral("c-harbour") } },
                QJsonObject { { QStringLiteral("SystemID"), QStringLiteral("hill-cabin") },
                    { QStringLiteral("ha_url"), QStringLiteral("") } },
            });
        _customers.setUserConfig(_email, chosenSystem,
            QJsonObject { { QStringLiteral("ha_token"), _home.token() },
                { QStringLiteral("customer_id"), QStringLiteral("c-harbour") },
                { QStringLiteral("user_type"), QStringLiteral("owner") } });
        QVERIFY(_home.notifications().size() >= 3);
    }

    void journey()
    {
        XScreen screen;
        QVERIFY2(screen.isOpen(), "no X display: run under xvfb-run");
        // The run starts signed out: the private keyring of the test services
        // forgets any earlier sign-in and home token.
        quillane::KeychainCredentialStore keyring;
        runTask(keyring.removeSecret(QString(quillane::FirebaseAuthPlugin::refreshTokenEntry)));
        runTask(keyring.removeSecret(QStringLiteral("homeAssistantToken")));

        QTemporaryDir home;
        const QString dataDir = home.filePath(QStringLiteral("data/Quillane/Quillane"));
        QDir().mkpath(dataDir);
        const QString preferencesPath = dataDir + QLatin1Char('/') + QStringLiteral(QUILLANE_PREFERENCES_FILE);
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const QString noImages = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();

        QStringList notificationIds;
        for (const QJsonValue &notification : _home.notifications())
            notificationIds << notification.toObject().value(QStringLiteral("notification_id")).toString();
        QStringList reported { QStringLiteral("emailField"), QStringLiteral("notificationsBell"),
            QStringLiteral("profileButton"), QStringLiteral("backButton"), QStringLiteral("profileEmail"),
            QStringLiteral("profileLogout"), QStringLiteral("useSystem-") + chosenSystem };
        for (const QString &id : std::as_const(notificationIds))
            reported << QStringLiteral("notificationRow-") + id;

        AppProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QUILLANE_AUTH_EMULATOR"), _emulator->hostAndPort());
        environment.insert(QStringLiteral("QUILLANE_CUSTOMER_API_URL"), _customers.baseUrl().toString());
        environment.insert(QStringLiteral("QUILLANE_BACKGROUND_IMAGE_URL"), noImages);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QUILLANE_REPORT_WIDGETS"), reported.join(QLatin1Char(',')));
        app.process.setProcessEnvironment(environment);
        app.process.start(QStringLiteral(QUILLANE_DESKTOP), {});
        QVERIFY(app.process.waitForStarted());
        const QString folder = screenshotFolder(QStringLiteral("journey"));
        const auto save = [&folder](const QImage &picture, const QString &name) {
            QVERIFY(!picture.isNull());
            QVERIFY(picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
        };
        // A failed step names itself and shows what the program said.
        const auto fail
            = [&app](const char *step) -> QByteArray { return QByteArray(step) + '\n' + app.output.toUtf8(); };

        // 1. Signed out: the sign-in screen. Type the account and press Return.
        // The account check decides once; a sign-in found here came from another
        // run using the same keyring entries, and fails the step at once.
        QVERIFY2(app.waitForAny({ signedOut, signedIn }, stepTimeoutMs) == signedOut, fail("sign-in").constData());
        const QRect emailField = app.waitForWidget(QStringLiteral("emailField"), 1, stepTimeoutMs);
        QVERIFY2(!emailField.isEmpty(), fail("e-mail field").constData());
        save(settledScreen(screen), QStringLiteral("1_sign_in"));
        screen.click(emailField.center());
        screen.type(_email);
        screen.key(XK_Return);
        screen.type(_password);
        screen.key(XK_Return);

        // 2. The account has three systems: the selection shows them in place of the dashboard.
        QVERIFY2(app.waitFor(signedIn, stepTimeoutMs), fail("signed in").constData());
        const QRect use = app.waitForWidget(QStringLiteral("useSystem-") + chosenSystem, 1, stepTimeoutMs);
        QVERIFY2(!use.isEmpty(), fail("system selection").constData());
        QVERIFY(
            waitUntil([this] { return !_customers.requestsTo(simhome::CustomerService::systemListPath).isEmpty(); }));
        QCOMPARE(
            QString::fromUtf8(
                _customers.requestsTo(simhome::CustomerService::systemListPath).last().header("qn_customer_email")),
            _email);
        QVERIFY(_customers.requestsTo(simhome::CustomerService::userConfigPath).isEmpty());
        save(settledScreen(screen), QStringLiteral("2_system_selection"));

        // 3. "Use" on the chosen system: its configuration is fetched and the
        // dashboard of the simulated home comes.
        screen.click(use.center());
        QVERIFY2(app.waitFor(QStringLiteral("[AppState] System configuration complete"), stepTimeoutMs),
            fail("configuration").constData());
        const QList<simhome::HttpRequest> configs = _customers.requestsTo(simhome::CustomerService::userConfigPath);
        QVERIFY(!configs.isEmpty());
        for (const simhome::HttpRequest &request : configs)
            QCOMPARE(QString::fromUtf8(request.header("qn_system_id")), chosenSystem);
        QVERIFY(waitUntil([this] { return _home.authenticatedClients() > 0; }));
        QVERIFY(
            waitUntil([this] { return !_home.framesOfType(QStringLiteral("persistent_notification/get")).isEmpty(); }));
        const QRect bell = app.waitForWidget(QStringLiteral("notificationsBell"), 1, stepTimeoutMs);
        QVERIFY2(!bell.isEmpty(), fail("dashboard").constData());
        save(settledScreen(screen), QStringLiteral("3_dashboard"));

        // 4. The bell opens the notifications: one row for each of the home's.
        screen.click(bell.center());
        QMap<int, QString> listed; // the rows by their top edge: the list's order
        for (const QString &id : std::as_const(notificationIds)) {
            const QRect row = app.waitForWidget(QStringLiteral("notificationRow-") + id, 1, stepTimeoutMs);
            QVERIFY2(!row.isEmpty(), fail("notification rows").constData());
            listed.insert(row.top(), id);
        }
        QCOMPARE(listed.size(), notificationIds.size());
        const QStringList order = listed.values();
        save(settledScreen(screen), QStringLiteral("4_notifications"));

        // 5. Pulling the list down from its top by more than 80 pixels reloads it from the home.
        const int loadsBefore = _home.framesOfType(QStringLiteral("persistent_notification/get")).size();
        const QRect firstRow = app.waitForWidget(QStringLiteral("notificationRow-") + order.first(), 1);
        screen.drag(firstRow.center(), firstRow.center() + QPoint(0, 140), 14);
        QVERIFY2(waitUntil([&] {
            return _home.framesOfType(QStringLiteral("persistent_notification/get")).size() > loadsBefore;
        }),
            fail("drag to refresh").constData());
        save(settledScreen(screen), QStringLiteral("5_pulled_to_refresh"));

        // 6. A swipe from right to left takes the second notification away and
        // the program remembers it as dismissed.
        const QString dismissed = order.at(1);
        const QString below = order.at(2);
        const int rowsSeen = app.widgetReports(QStringLiteral("notificationRow-") + below);
        const QRect row = app.waitForWidget(QStringLiteral("notificationRow-") + dismissed,
            app.widgetReports(QStringLiteral("notificationRow-") + dismissed), stepTimeoutMs);
        screen.drag(QPoint(row.right() - 40, row.center().y()),
            QPoint(row.right() - 40 - row.width() * 7 / 10, row.center().y()), 14);
        QVERIFY2(waitUntil([&] {
            return readPreferences(preferencesPath).contains(QStringLiteral("notification_dismissed_") + dismissed);
        }),
            fail("dismissal").constData());
        // The row beneath moves up into the gap.
        const QRect moved = app.waitForWidget(QStringLiteral("notificationRow-") + below, rowsSeen + 1, stepTimeoutMs);
        QVERIFY2(!moved.isEmpty(), fail("list after the dismissal").constData());
        QCOMPARE(moved.top(), row.top());
        save(settledScreen(screen), QStringLiteral("6_dismissed_by_swipe"));

        // 7. Back to the dashboard, then the profile: it shows the signed-in account.
        const QRect back = app.waitForWidget(QStringLiteral("backButton"), 1, stepTimeoutMs);
        QVERIFY2(!back.isEmpty(), fail("back arrow").constData());
        const int profileButtons = app.widgetReports(QStringLiteral("profileButton"));
        screen.click(back.center());
        const QRect profileButton
            = app.waitForWidget(QStringLiteral("profileButton"), profileButtons + 1, stepTimeoutMs);
        QVERIFY2(!profileButton.isEmpty(), fail("dashboard again").constData());
        screen.click(profileButton.center());
        QString email;
        QVERIFY2(!app.waitForWidget(QStringLiteral("profileEmail"), 1, stepTimeoutMs, &email).isEmpty(),
            fail("profile").constData());
        QCOMPARE(email, _email);
        const QRect logout = app.waitForWidget(QStringLiteral("profileLogout"), 1, stepTimeoutMs);
        QVERIFY2(!logout.isEmpty(), fail("logout button").constData());
        save(settledScreen(screen), QStringLiteral("7_profile"));

        // 8. "Logout" signs out: the sign-in screen again, the home's
        // connection settings and token gone.
        const int signInFields = app.widgetReports(QStringLiteral("emailField"));
        screen.click(logout.center());
        QVERIFY2(waitUntil([&] { return app.count(signedOut) >= 2; }), fail("signed out").constData());
        QVERIFY2(!app.waitForWidget(QStringLiteral("emailField"), signInFields + 1, stepTimeoutMs).isEmpty(),
            fail("sign-in screen after the logout").constData());
        QVERIFY(waitUntil([&] { return !readPreferences(preferencesPath).contains(QStringLiteral("app_settings")); }));
        // The token goes in the logout's own steps, after the sign-in screen is back.
        QVERIFY(waitUntil(
            [&] { return !runTask(keyring.readSecret(QStringLiteral("homeAssistantToken"))).value->has_value(); }));
        save(settledScreen(screen), QStringLiteral("8_signed_out"));

        // Closing the window ends the program with 0.
        QVERIFY(screen.closeWindow(QStringLiteral("Quillane")));
        QVERIFY(app.process.waitForFinished(20000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(WindowJourney)
#include "window_journey.moc"
