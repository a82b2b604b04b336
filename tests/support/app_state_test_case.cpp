/*
 * Frames each application-state test: the logging sink is installed once for the whole program,
 * and then each test function gets the allowed warning lines, a new log capture and a new fixture,
 * which cleanup tears down again.
 */
#include "support/app_state_test_case.h"
#include "support/warnings.h"

#include "utils/logging.h"

#include <QtTest>

void AppStateTestCase::initTestCase()
{
    quillane::logging::install();
}

void AppStateTestCase::init()
{
    // The failures these tests bring about on purpose, on real peers.
    failOnUnexpectedWarnings(appStateConnectionLines()
        + QStringList { QStringLiteral("[AppState] Error configuring system"), QStringLiteral("Error during logout"),
            QStringLiteral("Error saving settings"), QStringLiteral("Error removing the Home Assistant token"),
            QStringLiteral("[AppState] Service call "),
            QStringLiteral("[QuillaneApiService] saveDashboardConfigOnline returned status "),
            QStringLiteral("[QuillaneApiService] Response"), QStringLiteral("Failed to parse dashboard config"),
            QStringLiteral("[AppState] Error refreshing dashboard config"),
            QStringLiteral("[AppState] Local dashboard changes not yet saved online; keeping them") });
    // The capture is made before the fixture, so it already exists while the fixture is built;
    // cleanup resets the fixture first, so the capture outlives it.
    log = std::make_unique<LogCapture>();
    f = std::make_unique<AppStateFixture>();
    // If the fixture did not come up, init fails with the fixture's own problem text, and QtTest
    // then skips that test function.
    QVERIFY2(f->ready(), qPrintable(f->problem()));
}

void AppStateTestCase::cleanup()
{
    f.reset();
    log.reset();
}
