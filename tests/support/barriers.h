#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

// Waits until a call the test queues on the event loop has run: it runs after
// every call queued before it (a released wait's waiter, a zero-time timer's
// slot), so what those set off synchronously has happened by then.
inline bool queuedWorkHasRun()
{
    const auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [ran]() { *ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([ran]() { return *ran; }, 10000);
}

// Waits until every timer of the program due within `span` from now has fired:
// a timer of the test's own, due well after them, fires after them.
inline bool timersDueWithinHaveFired(std::chrono::milliseconds span)
{
    QTimer later;
    later.setSingleShot(true);
    later.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    QObject::connect(&later, &QTimer::timeout, [&fired]() { fired = true; });
    later.start(span * 2);
    return QTest::qWaitFor([&fired]() { return fired; }, int(span.count()) * 2 + 10000);
}
