#include "support/app_state_test_case.h"

#include "utils/logging.h"

#include <QtTest>

void AppStateTestCase::initTestCase()
{
    quillane::logging::install();
}

void AppStateTestCase::init()
{
    log = std::make_unique<LogCapture>();
    f = std::make_unique<AppStateFixture>();
    QVERIFY2(f->ready(), qPrintable(f->problem()));
}

void AppStateTestCase::cleanup()
{
    f.reset();
    log.reset();
}
