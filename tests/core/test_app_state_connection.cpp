// The application state's start-up, connection series, connection status and
// lifecycle, against the simulated home on 127.0.0.1 and an account at the
// Auth Emulator.
#include "providers/app_state.h"
#include "services/auto_refresh_service.h"
#include "services/home_assistant_service.h"
#include "services/location_service.h"
#include "simhome/customer_service.h"
#include "simhome/simhome.h"
#include "support/app_state_domains.h"
#include "support/app_state_fixture.h"
#include "support/app_state_test_case.h"
#include "support/barriers.h"
#include "support/connected_client.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "utils/logging.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString statesPath = QStringLiteral("/api/states");
const QString finalFailurePrefix = QStringLiteral("Failed to connect to Home Assistant after 5 attempts: ");

// Returns true at the first entity whose domain is excluded, and false for an empty list or when
// none is excluded.
bool anyExcluded(const QList<EntityPtr> &entities)
{
    for (const EntityPtr &entity : entities)
        if (isExcludedDomain(entity->domain()))
            return true;
    return false;
}

} // namespace

// Every test builds its own state through the shared test case. Tests that need a working home
// start from connectedState(), which hands back a pointer that each test checks before use. The
// others sign in, store the home and then make the state themselves, so that faults and held waits
// are set before start-up begins.
class TestAppStateConnection : public AppStateTestCase {
    Q_OBJECT

    // A state with the simulated home stored for the signed-in account, loaded and connected.

    // A state whose first attempt has failed and whose retry is waiting (held).
    // The socket is up, so the automatic refresh has started too; its first
    // pass over the states (failing as well) has ended, so the only request
    // for the states still to come is the retry's.
    AppState &stateWaitingForRetry()
    {
        f->signInNewAccount();
        f->storeConfiguredHome();
        // Only the states request fails. The WebSocket still authenticates, which is why the
        // automatic refresh starts as well.
        f->home().faults().forceStatus(statesPath, 503);
        // Set before the state is made, so the very first retry wait is caught and held instead of
        // running out.
        f->holdWaits = true;
        AppState &state = f->makeState();
        // The QTRY macros return from the enclosing function when they fail. A function that
        // returns AppState& can't hold them directly, so they run inside a void lambda that is
        // called at once.
        [&]() {
            QTRY_COMPARE(f->heldWaits(), 1);
            // Waiting for this log line makes sure the refresh pass is over. After it, any further
            // states request can only come from the held retry.
            QTRY_VERIFY(log->contains(QStringLiteral("[AutoRefresh] Error refreshing entities: ")));
        }();
        return state;
    }

private Q_SLOTS:
    // --- start-up ---

    void firstStartWithNothingStored()
    {
        f->signInNewAccount();
        // With start-up off, loadSettings is run by hand, so the spies below see every signal from
        // the first load.
        AppState &state = f->makeState(AppStateFixture::Options { .startUp = false });
        QSignalSpy changed(&state, &AppState::changed);
        QSignalSpy settingsChanged(&state, &AppState::settingsChanged);
        runTask(state.loadSettings());
        QVERIFY(state.settings().has_value());
        QVERIFY(!state.settings()->homeAssistantConfig());
        QCOMPARE(state.settings()->dashboardConfig(), DashboardConfig::defaultConfig());
        // One load with nothing stored sends exactly one changed signal and one settingsChanged
        // signal.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(settingsChanged.count(), 1);
        QVERIFY(!state.isLoading());
        QVERIFY(!state.connectionFailed());
        // With no home configuration, nothing at all is sent to the simulated home.
        QVERIFY(f->home().requests().isEmpty());
        QVERIFY(f->customers().requests().isEmpty()); // no system id: no dashboard refresh
    }

    void aStoredHomeConnectsAtStart()
    {
        AppState *connected = f->connectedState();
        QVERIFY(connected);
        AppState &state = *connected;
        QVERIFY(!state.entities().isEmpty());
        QVERIFY(!anyExcluded(state.entities()));
        QVERIFY(!state.entityAreaMap().isEmpty());
        QVERIFY(!state.errorMessage());
        // The attempt counter is back at 0 after a series that ends in success.
        QCOMPARE(state.connectionAttempts(), 0);
        QVERIFY(f->location().isTracking());
        // The location service is tied to this state's own Home Assistant service, not to some
        // other one.
        QCOMPARE(f->location().homeAssistantService(), &state.haService());
        // The id index agrees with the list.
        for (qsizetype i = 0; i < state.entities().size(); ++i)
            QCOMPARE(state.indexOf(state.entities().at(i)->entityId()), i);
        // An unknown id gives back a null EntityPtr, not an error.
        QCOMPARE(state.entity(QStringLiteral("no.such_entity")), EntityPtr());
    }

    void withNobodySignedInTheHomeWaitsForItsOwner()
    {
        f->signInNewAccount();
        const QString owner = f->email();
        f->storeConfiguredHome();
        // The home stays stored under its owner after sign-out. The state below then starts with
        // nobody signed in.
        QVERIFY(f->signOut());
        AppState &state = f->makeState(AppStateFixture::Options { .signIn = false, .demoSystem = false });
        QTRY_VERIFY(state.settings().has_value());
        // The configuration is loaded, but no connection is tried until its owner is back.
        QTRY_VERIFY(log->contains(QStringLiteral("the stored home waits for its owner")));
        QVERIFY(state.settings()->homeAssistantConfig().has_value());
        QVERIFY(!state.currentUser());
        QCOMPARE(f->home().connectedClients(), 0);
        QVERIFY(f->home().requestsTo(statesPath).isEmpty());
        QVERIFY(!f->location().isTracking());
        QVERIFY(!state.isLoading());

        // The owner signs in: the home connects.
        QVERIFY(f->signInAs(owner));
        // Signing in as the owner starts the connection without any further call to the state.
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected(), 10000);
        QCOMPARE(state.currentUser()->email, owner);
        QTRY_VERIFY(f->location().isTracking());
    }

    void anotherAccountDoesNotInheritTheHome()
    {
        f->signInNewAccount(QStringLiteral("first"));
        f->storeConfiguredHome();
        // The second sign-in replaces the first account before the state exists, so the stored
        // home belongs to someone else.
        QVERIFY(f->signInNewAccount(QStringLiteral("second")));
        AppState &state = f->makeState(AppStateFixture::Options { .demoSystem = false });
        QTRY_VERIFY(state.settings().has_value());
        QVERIFY(!state.settings()->homeAssistantConfig());
        QVERIFY(!state.isLoading());
        // A client of the test's own connects after the start-up: once it is
        // in, a connection the state had begun would be in too.
        HomeAssistantService witness;
        QVERIFY(connectToHome(witness, f->home()));
        QCOMPARE(f->home().connectedClients(), 1);
        // A single request, the witness's own, shows that the state sent nothing to the home.
        QCOMPARE(f->home().requests().size(), 1); // the witness's own WebSocket
        QVERIFY(!f->location().isTracking());
        QVERIFY(log->contains(QStringLiteral("belongs to another account")));
    }

    void anotherAccountSigningInLaterDoesNotInheritTheHome()
    {
        AppState *connected = f->connectedState();
        QVERIFY(connected);
        AppState &state = *connected;
        // Switching accounts while connected drops both the configuration and the live connection.
        QVERIFY(f->signInNewAccount(QStringLiteral("later")));
        QTRY_VERIFY(!state.settings()->homeAssistantConfig());
        QTRY_VERIFY(!state.isConnected());
        QVERIFY(!f->location().isTracking());
    }

    // --- the connection series ---

    void aFailingServerIsTriedSixTimes()
    {
        f->signInNewAccount();
        f->storeConfiguredHome();
        // Every states request answers 500 for the whole series, so every attempt fails.
        f->home().faults().forceStatus(statesPath, 500);
        AppState &state = f->makeState();
        QTRY_VERIFY_WITH_TIMEOUT(state.connectionFailed(), 10000);
        // Six attempts have five waits between them, and each wait is 2 s longer than the one
        // before: 2000 ms after attempt 1, up to 10000 ms after attempt 5.
        QCOMPARE(f->waits, (QList<std::chrono::milliseconds> { 2000ms, 4000ms, 6000ms, 8000ms, 10000ms }));
        // Each of attempts 1 to 6 is logged exactly once, and no seventh attempt is made.
        for (int attempt = 1; attempt <= 6; ++attempt)
            QCOMPARE(log->count(QStringLiteral("Connection attempt %1 failed: ").arg(attempt)), 1);
        QCOMPARE(log->count(QStringLiteral("Connection attempt 7 failed")), 0);
        QVERIFY(state.errorMessage()->startsWith(finalFailurePrefix));
        QVERIFY2(state.errorMessage()->contains(QStringLiteral("500")), qPrintable(*state.errorMessage()));
        QVERIFY(!state.isLoading());
        // The counter reads 5 after the sixth failure, which matches the "after 5 attempts"
        // wording of the final message.
        QCOMPARE(state.connectionAttempts(), 5);
        // A final failure leaves no retry waiting.
        QVERIFY(!state.hasScheduledRetry());

        // "Try Again" starts a new series from 0, and a recovered server succeeds.
        f->home().faults().clear();
        QSignalSpy changed(&state, &AppState::changed);
        // startTask returns before the series ends. The checks just below therefore see the state
        // as the new series begins: failure and error cleared, loading set and the counter at 0.
        const auto attempt = startTask(state.connectToHomeAssistant());
        QVERIFY(!state.connectionFailed());
        QVERIFY(state.isLoading());
        QCOMPARE(state.connectionAttempts(), 0);
        QVERIFY(!state.errorMessage());
        QTRY_VERIFY(attempt->done);
        QVERIFY(!state.isLoading());
        QVERIFY(!state.entities().isEmpty());
        // A change is announced at least when the series starts and again when it ends.
        QCOMPARE(changed.count() >= 2, true);
    }

    void isLoadingStaysTrueWhileRetrying()
    {
        AppState &state = stateWaitingForRetry();
        QCOMPARE(f->heldWaits(), 1);
        QVERIFY(state.isLoading());
        QVERIFY(!state.connectionFailed());
        QCOMPARE(state.connectionAttempts(), 1);
        QVERIFY(state.hasScheduledRetry());
        // Releasing the wait lets attempt 2 run. It fails too and holds the next wait, so the held
        // count returns to 1 while the counter reaches 2.
        f->releaseWaits();
        QTRY_COMPARE(f->heldWaits(), 1);
        QCOMPARE(state.connectionAttempts(), 2);
        QVERIFY(state.isLoading());
    }

    void tryAgainDuringAWaitDoesNotDoubleTheChain()
    {
        AppState &state = stateWaitingForRetry();
        QCOMPARE(f->heldWaits(), 1);

        // A new series while the retry waits: the waiting retry is dropped.
        const auto again = startTask(state.connectToHomeAssistant());
        QVERIFY(!state.hasScheduledRetry());
        QTRY_VERIFY(again->done);
        // The dropped wait is still held alongside the new series' first wait, so two waits are
        // held.
        QTRY_COMPARE(f->heldWaits(), 2); // the old wait (dropped) and the new series' first
        // The new series started from 0, and its one failed attempt brings it to 1.
        QCOMPARE(state.connectionAttempts(), 1);

        // Both waits end while the server still fails: only the new series goes on.
        f->releaseWaits();
        QTRY_COMPARE(f->heldWaits(), 1);
        QCOMPARE(state.connectionAttempts(), 2);
        // The new series' next attempt, after anything the dropped wait set off:
        // it too fails once and waits once.
        f->releaseWaits();
        QTRY_COMPARE(log->count(QStringLiteral("Connection attempt 3 failed")), 1);
        QTRY_COMPARE(f->heldWaits(), 1);
        // After all queued work has run, the held count is still 1. This shows the dropped wait
        // did not start a second chain.
        QVERIFY(queuedWorkHasRun());
        QCOMPARE(f->heldWaits(), 1);
        QCOMPARE(state.connectionAttempts(), 3);
        QCOMPARE(log->count(QStringLiteral("Connection attempt 2 failed")), 1);
        QCOMPARE(log->count(QStringLiteral("Connection attempt 3 failed")), 1);
        QCOMPARE(log->count(QStringLiteral("Connection attempt 4 failed")), 0);

        // With the faults cleared, the next attempt succeeds. The counter resets to 0 and nothing
        // waits any more.
        f->home().faults().clear();
        f->releaseWaits();
        QTRY_VERIFY(!state.isLoading());
        QVERIFY(!state.connectionFailed());
        QCOMPARE(state.connectionAttempts(), 0);
        QCOMPARE(f->heldWaits(), 0);
    }

    void logoutCancelsAWaitingRetry()
    {
        AppState &state = stateWaitingForRetry();
        QCOMPARE(f->heldWaits(), 1);
        // Logging out clears loading and the counter and drops the waiting retry before its wait
        // ends.
        runTask(state.logout());
        QVERIFY(!state.isLoading());
        QCOMPARE(state.connectionAttempts(), 0);
        QVERIFY(!state.hasScheduledRetry());
        // States requests are counted after logout, so any request the released wait might start
        // would show up as one more.
        const int requests = int(f->home().requestsTo(statesPath).size());
        QSignalSpy changed(&state, &AppState::changed);
        f->releaseWaits();
        // The released wait's waiter has gone on (an attempt would announce itself at once).
        QVERIFY(queuedWorkHasRun());
        // No change signal and no new request show that the released waiter stopped without trying
        // again.
        QCOMPARE(changed.count(), 0);
        QVERIFY(!state.isLoading());
        QCOMPARE(int(f->home().requestsTo(statesPath).size()), requests);
        QVERIFY(!state.connectionFailed());
        QVERIFY(!state.errorMessage());
        QVERIFY(!state.isLoading());
    }

    void disposeCancelsAWaitingRetry()
    {
        AppState &state = stateWaitingForRetry();
        QCOMPARE(f->heldWaits(), 1);
        QSignalSpy changed(&state, &AppState::changed);
        // Disposing works during a held wait. Counting starts after it, so a retry fired by the
        // released wait would be seen.
        state.dispose();
        QVERIFY(state.isDisposed());
        const int requests = int(f->home().requestsTo(statesPath).size());
        f->releaseWaits();
        // The released wait's waiter has gone on (an attempt would announce itself at once).
        QVERIFY(queuedWorkHasRun());
        QCOMPARE(int(f->home().requestsTo(statesPath).size()), requests);
        QCOMPARE(changed.count(), 0);
        // Disposing also stops location tracking.
        QVERIFY(!f->location().isTracking());
    }

    void noConfigurationFailsAtOnce()
    {
        f->signInNewAccount();
        AppState &state = f->makeState(AppStateFixture::Options { .startUp = false });
        runTask(state.loadSettings());
        // Without a stored configuration, the connection fails in a single step with a fixed
        // message and no retries.
        runTask(state.connectToHomeAssistant());
        QCOMPARE(state.errorMessage(), QStringLiteral("No Home Assistant configuration found"));
        QVERIFY(state.connectionFailed());
        QVERIFY(!state.isLoading());
    }

    // --- the connection status ---

    // A channel counts only once authenticated: one the server refuses fails
    // the attempt, although REST answers, and the series ends in the failure view.
    void aRefusedWebSocketFailsTheAttempt()
    {
        f->signInNewAccount();
        f->storeConfiguredHome();
        // Only the WebSocket upgrade is refused, with 403. The REST states answer normally.
        f->home().faults().forceStatus(QStringLiteral("/api/websocket"), 403);
        AppState &state = f->makeState();
        QTRY_VERIFY_WITH_TIMEOUT(state.connectionFailed(), 10000);
        // The final message is the shared prefix followed by the refusal's exception text,
        // including the HTTP status and its reason.
        QCOMPARE(*state.errorMessage(),
            finalFailurePrefix
                + QStringLiteral("Exception: The server refused the WebSocket connection: HTTP 403 (Forbidden)"));
        QVERIFY(!state.isLoading());
        QVERIFY(!state.isConnected());
        QVERIFY(state.entityAreaMap().isEmpty());
        QVERIFY(state.notifications().isEmpty());
        // The automatic refresh never starts, because no channel was ever authenticated.
        QVERIFY(!f->autoRefresh().isRunning());
    }

    void authenticationLoadsAreasAndNotificationsWithOneNotification()
    {
        f->signInNewAccount();
        f->storeConfiguredHome();
        // The notification text contains bold markup, which the state is expected to drop.
        f->home().createNotification(QStringLiteral("Door"), QStringLiteral("The door is **open**"));
        AppState &state = f->makeState();
        QSignalSpy areas(&state, &AppState::areaMapChanged);
        QSignalSpy notifications(&state, &AppState::notificationsChanged);
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected(), 10000);
        QTRY_VERIFY(!state.entityAreaMap().isEmpty());
        // Every notification the home holds is loaded, not just the one created here.
        QTRY_COMPARE(state.notifications().size(), int(f->home().notifications().size()));
        QVERIFY(areas.count() >= 1);
        QVERIFY(notifications.count() >= 1);
        const auto door = std::find_if(state.notifications().begin(), state.notifications().end(),
            [](const AppNotification &n) { return n.title() == QLatin1String("Door"); });
        QVERIFY(door != state.notifications().end());
        // The markup's asterisks are gone from the message, and the words are left as they were.
        QCOMPARE(door->message(), QStringLiteral("The door is open"));
        QTRY_VERIFY(f->autoRefresh().isRunning());
    }

    // A drop of an authenticated connection starts a new series of attempts;
    // the home coming back brings live states again, a home that stays away
    // ends in the failure view.
    void aLostConnectionIsOpenedAgain_data()
    {
        QTest::addColumn<bool>("homeComesBack");
        QTest::newRow("the home comes back") << true;
        QTest::newRow("the home stays away") << false;
    }
    void aLostConnectionIsOpenedAgain()
    {
        QFETCH(bool, homeComesBack);
        AppState *connected = f->connectedState();
        QVERIFY(connected);
        AppState &state = *connected;
        // Set before the drop, so the first retry of the new series is held and its in-between
        // state can be checked.
        f->holdWaits = true;
        // Stopping listening first means the socket can't be reopened until the test allows it.
        f->home().stopListening();
        f->home().closeAllClients();
        QTRY_VERIFY(!state.isConnected());
        QTRY_COMPARE(f->heldWaits(), 1); // the series' first retry waits
        QVERIFY(log->contains(QStringLiteral("[AppState] The connection to Home Assistant was lost; reconnecting")));
        QVERIFY(!f->autoRefresh().isRunning());
        QVERIFY(state.isLoading());
        QCOMPARE(state.connectionAttempts(), 1);
        // While the series retries, the entities from before the drop are kept.
        QVERIFY(!state.entities().isEmpty()); // the dashboard keeps its cards meanwhile

        // The home listens again before the wait is released, so the retry that follows reaches
        // it.
        if (homeComesBack)
            QVERIFY(f->home().resumeListening());
        // Later waits run through without being held, so the series can finish on its own.
        f->holdWaits = false;
        f->releaseWaits();
        if (!homeComesBack) {
            QTRY_VERIFY_WITH_TIMEOUT(state.connectionFailed(), 10000);
            QVERIFY(state.errorMessage()->startsWith(finalFailurePrefix));
            QVERIFY(!state.isLoading());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected() && !state.isLoading(), 10000);
        QVERIFY(!state.connectionFailed());
        QCOMPARE(state.connectionAttempts(), 0);
        QTRY_VERIFY(f->autoRefresh().isRunning());
        // Events flow on the new channel.
        const QString id = QStringLiteral("switch.coffee_maker");
        // Two subscribe frames are expected, one from the lost channel and one from the new
        // channel.
        QTRY_COMPARE(f->home().framesOfType(QStringLiteral("subscribe_events")).size(), 2);
        // Only the state is changed, with the entity's existing attributes sent back unchanged.
        f->home().setState(
            id, QStringLiteral("on"), f->home().state(id).value(QStringLiteral("attributes")).toObject());
        // The new value arrives as an event on the new channel.
        QTRY_COMPARE(state.entity(id)->state(), QStringLiteral("on"));
    }

    // Closing the channel on purpose is no loss: nothing opens it again.
    void aChannelClosedOnPurposeStaysClosed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("logout") << u"logout"_s;
        QTest::newRow("another account signs in") << u"another account"_s;
    }
    void aChannelClosedOnPurposeStaysClosed()
    {
        QFETCH(QString, how);
        AppState *connected = f->connectedState();
        QVERIFY(connected);
        AppState &state = *connected;
        // Holding waits means any retry would show up as a held wait, so a count of 0 later proves
        // there was none.
        f->holdWaits = true;
        if (how == QLatin1String("logout")) {
            runTask(state.logout());
        } else {
            QVERIFY(f->signInNewAccount(QStringLiteral("later")));
            QTRY_VERIFY(!state.settings()->homeAssistantConfig());
        }
        QTRY_COMPARE(f->home().connectedClients(), 0);
        QTRY_VERIFY(!state.haService().isConnected());
        // The client announces its disconnect through a queued signal, which must run before
        // isConnected is checked.
        QCoreApplication::processEvents(); // the client's queued "disconnected"
        QVERIFY(!state.isConnected());
        QVERIFY(!state.hasScheduledRetry());
        QCOMPARE(f->heldWaits(), 0);
        // A close made on purpose is never logged as a lost connection.
        QVERIFY(!log->contains(QStringLiteral("connection to Home Assistant was lost")));
        QVERIFY(!state.isLoading());
    }

    // A full load never brings back a state older than one already shown: a
    // change that arrived while the load's request was out stays.
    void aFullLoadKeepsNewerStates_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("connection attempt") << u"connection attempt"_s;
        QTest::newRow("automatic refresh") << u"automatic refresh"_s;
        QTest::newRow("resume") << u"resume"_s;
    }
    void aFullLoadKeepsNewerStates()
    {
        QFETCH(QString, path);
        const QString id = QStringLiteral("lock.front_door");
        AppState *state = nullptr;
        if (path == QLatin1String("connection attempt")) {
            f->signInNewAccount();
            f->storeConfiguredHome();
            // States answers are held back from the start, so the connection attempt's full load
            // is the one caught.
            f->home().faults().holdHttp(statesPath);
            state = &f->makeState();
            QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 10000);
        } else {
            // A 50 ms interval makes the automatic refresh send a states request soon after the
            // hold is set.
            state = f->connectedState(AppStateFixture::Options { .refreshInterval = 50ms });
            QVERIFY(state);
            f->home().faults().holdHttp(statesPath);
            // A resume sends its own full load, which the hold catches.
            if (path == QLatin1String("resume"))
                state->handleAppLifecycleChange(AppLifecycleState::resumed);
        }
        // The load's answer is taken now and held back; then the lock changes.
        QTRY_VERIFY_WITH_TIMEOUT(f->home().heldAnswers() >= 1, 10000);
        // The subscription must be in place, so that the change reaches the state as an event
        // before the old answer is released.
        QTRY_VERIFY(!f->home().framesOfType(QStringLiteral("subscribe_events")).isEmpty());
        const QJsonObject attributes = f->home().state(id).value(QStringLiteral("attributes")).toObject();
        // Changing the lock with its existing attributes makes the live value newer than the one
        // in the held answer.
        f->home().setState(id, QStringLiteral("unlocked"), attributes);
        QTRY_VERIFY(state->entity(id) && state->entity(id)->state() == QLatin1String("unlocked"));

        QSignalSpy reset(state, &AppState::entityListReset);
        // Faults are cleared before release, so any later states request is answered normally.
        f->home().faults().clear();
        f->home().releaseHeldAnswers();
        // The entity list is reset at least once, which shows the held full load was applied.
        QTRY_VERIFY(reset.count() >= 1);
        if (path == QLatin1String("connection attempt"))
            QTRY_VERIFY(!state->isLoading());
        if (path == QLatin1String("resume"))
            QTRY_VERIFY(log->contains(QStringLiteral("[AppState] Refresh complete")));
        // The full load did not bring back the older value. The event's newer value stays.
        QCOMPARE(state->entity(id)->state(), QStringLiteral("unlocked"));
        // The rest of the list was still loaded, so it is more than just the changed lock.
        QVERIFY(state->entities().size() > 1);
        // Later changes show as before.
        f->home().setState(id, QStringLiteral("locked"), attributes);
        QTRY_COMPARE(state->entity(id)->state(), QStringLiteral("locked"));
    }

    // After a final failure, live data loaded by a resume or the automatic
    // refresh ends the failure view.
    void liveDataEndsAConnectionFailure_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("refreshMs");
        // Not paused before: the resume itself is the only load.
        QTest::newRow("resume") << u"resume"_s << 30000;
        // At 50 ms the automatic refresh loads the states soon after the faults are cleared.
        QTest::newRow("automatic refresh") << u"automatic refresh"_s << 50;
    }
    void liveDataEndsAConnectionFailure()
    {
        QFETCH(QString, path);
        QFETCH(int, refreshMs);
        f->signInNewAccount();
        f->storeConfiguredHome();
        // All states requests fail until cleared, so the whole series ends in failure.
        f->home().faults().forceStatus(statesPath, 500);
        AppState &state
            = f->makeState(AppStateFixture::Options { .refreshInterval = std::chrono::milliseconds(refreshMs) });
        QTRY_VERIFY_WITH_TIMEOUT(state.connectionFailed(), 10000);
        QTRY_VERIFY(f->autoRefresh().isRunning()); // the WebSocket is up; the states fail
        f->home().faults().clear();
        if (path == QLatin1String("resume"))
            state.handleAppLifecycleChange(AppLifecycleState::resumed);
        // Live data clears the failure, the error and the counter without a new connection series.
        QTRY_VERIFY_WITH_TIMEOUT(!state.connectionFailed(), 10000);
        QVERIFY(!state.errorMessage());
        QCOMPARE(state.connectionAttempts(), 0);
        QVERIFY(!state.entities().isEmpty());
        QVERIFY(log->contains(QStringLiteral("the connection failure is over")));
    }

    // --- lifecycle ---

    void ignoredLifecycleStates_data()
    {
        QTest::addColumn<AppLifecycleState>("lifecycle");
        QTest::newRow("inactive") << AppLifecycleState::inactive;
        QTest::newRow("hidden") << AppLifecycleState::hidden;
        QTest::newRow("detached") << AppLifecycleState::detached;
    }

    void ignoredLifecycleStates()
    {
        QFETCH(AppLifecycleState, lifecycle);
        AppState *connected = f->connectedState();
        QVERIFY(connected);
        AppState &state = *connected;
        QSignalSpy changed(&state, &AppState::changed);
        const int requests = int(f->home().requestsTo(statesPath).size());
        // These states cause no change signal, and the check below sees no new states request from
        // them.
        state.handleAppLifecycleChange(lifecycle);
        QVERIFY(queuedWorkHasRun());
        QCOMPARE(changed.count(), 0);
        // A resume after it refreshes through the same home: once that refresh is
        // complete, its states request is the only new one.
        const int refreshes = log->count(QStringLiteral("[AppState] Refresh complete"));
        const int checks = log->count(QStringLiteral("[AppState] Checking connection status..."));
        state.handleAppLifecycleChange(AppLifecycleState::resumed);
        QTRY_COMPARE(log->count(QStringLiteral("[AppState] Refresh complete")), refreshes + 1);
        QCOMPARE(log->count(QStringLiteral("[AppState] Checking connection status...")), checks + 1);
        // Only the resume's refresh asked for the states, so there is exactly one new request.
        QCOMPARE(int(f->home().requestsTo(statesPath).size()), requests + 1);
        QVERIFY(f->autoRefresh().hasTimer());
    }

    void pauseAndResume()
    {
        AppState *connected = f->connectedState();
        QVERIFY(connected);
        AppState &state = *connected;
        state.handleAppLifecycleChange(AppLifecycleState::paused);
        // Pausing stops the refresh timer at once.
        QVERIFY(!f->autoRefresh().hasTimer());
        QVERIFY(log->contains(QStringLiteral("[AppState] App paused - pausing auto-refresh")));

        // Each socket sends one auth frame, so an unchanged count after the resume shows the
        // socket was kept.
        const int sockets = int(f->home().framesOfType(QStringLiteral("auth")).size());
        const int states = int(f->home().requestsTo(statesPath).size());
        QSignalSpy reset(&state, &AppState::entityListReset);
        state.handleAppLifecycleChange(AppLifecycleState::resumed);
        QTRY_VERIFY(log->contains(QStringLiteral("[AppState] Refresh complete")));
        QVERIFY(log->contains(QStringLiteral("[AppState] WebSocket still connected")));
        QCOMPARE(int(f->home().framesOfType(QStringLiteral("auth")).size()), sockets);
        // The resume reloaded the states over REST even though the socket stayed open.
        QVERIFY(int(f->home().requestsTo(statesPath).size()) > states);
        QVERIFY(reset.count() >= 1);
        QTRY_VERIFY(f->autoRefresh().hasTimer());
    }

    void aFailedResumeShowsReconnecting()
    {
        AppState *connected = f->connectedState();
        QVERIFY(connected);
        AppState &state = *connected;
        // The resume's reload fails, which starts a retry series.
        f->home().faults().forceStatus(statesPath, 500);
        f->holdWaits = true;
        // Waits are held, so the "reconnecting" state can be checked before the series goes on.
        state.handleAppLifecycleChange(AppLifecycleState::resumed);
        QTRY_VERIFY(log->contains(QStringLiteral("[AppState] Error during reconnection: ")));
        QTRY_COMPARE(f->heldWaits(), 1);
        // While retrying after a failed resume, the error text reads "reconnecting", and loading
        // stays on.
        QCOMPARE(state.errorMessage(), QStringLiteral("Connection lost. Reconnecting..."));
        QVERIFY(state.isLoading());
        f->holdWaits = false;
        f->releaseWaits();
        // With the server still failing, the series ends with the same final-failure prefix as any
        // other.
        QTRY_VERIFY_WITH_TIMEOUT(state.connectionFailed(), 10000);
        QVERIFY(state.errorMessage()->startsWith(finalFailurePrefix));
    }

    void theAutomaticRefreshReloadsEntities()
    {
        f->signInNewAccount();
        f->storeConfiguredHome();
        // A 50 ms interval gives several refresh passes within the test's wait time.
        AppState &state = f->makeState(AppStateFixture::Options { .refreshInterval = 50ms });
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected(), 10000);
        const int before = int(f->home().requestsTo(statesPath).size());
        // At least two more states requests show the refresh repeats; a single load would not be
        // enough.
        QTRY_VERIFY(int(f->home().requestsTo(statesPath).size()) >= before + 2);
        // A failing refresh is only logged, and the entities stay.
        f->home().faults().forceStatus(statesPath, 500);
        QTRY_VERIFY(log->contains(QStringLiteral("[AutoRefresh] Error refreshing entities: ")));
        QVERIFY(!state.entities().isEmpty());
        // The consecutive-errors counter reads 0 even after a logged failed refresh.
        QCOMPARE(f->autoRefresh().consecutiveErrors(), 0);
    }
};

// The test main builds a QCoreApplication with no GUI and runs every private slot as a test, once
// for each data row.
QTEST_GUILESS_MAIN(TestAppStateConnection)
#include "test_app_state_connection.moc"
