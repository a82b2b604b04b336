#pragma once

#include "support/app_state_fixture.h"
#include "support/log_capture.h"

#include <QObject>

#include <memory>

// The frame of the application-state tests: the log sink installed once, and
// a fresh log capture and fixture (on real peers) for every test function.
class AppStateTestCase : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<AppStateFixture> f;
    std::unique_ptr<LogCapture> log;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
};
