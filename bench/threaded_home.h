#pragma once

#include "simhome/simhome.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <functional>

// The simulated home, made, run and destroyed on a thread of its own, so the
// event loop of the benchmark does only the client's work.
class ThreadedHome {
public:
    explicit ThreadedHome(int entities)
    {
        _context.moveToThread(&_thread);
        _thread.start();
        QMetaObject::invokeMethod(
            &_context,
            [this, entities]() {
                _home = new simhome::SimHome;
                _home->generateEntities(entities);
                if (_home->listen())
                    _baseUrl = _home->baseUrl();
                _token = _home->token();
            },
            Qt::BlockingQueuedConnection);
    }

    ~ThreadedHome()
    {
        QMetaObject::invokeMethod(
            &_context, [this]() { delete _home; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }

    bool isListening() const { return !_baseUrl.isEmpty(); }
    const QUrl &baseUrl() const { return _baseUrl; }
    const QString &token() const { return _token; }

    // Pushes a burst of state changes from the home's own thread.
    void pushBurst(int count)
    {
        QMetaObject::invokeMethod(
            _home, [home = _home, count]() { home->pushBurst(count); }, Qt::QueuedConnection);
    }

private:
    QThread _thread;
    QObject _context;
    simhome::SimHome *_home = nullptr;
    QUrl _baseUrl;
    QString _token;
};

// Runs the benchmark's coroutine on the application's event loop and gives its exit code.
inline int runBenchmark(QCoreApplication &app, std::function<QCoro::Task<int>()> benchmark)
{
    int exitCode = 1;
    QTimer::singleShot(0, &app, [&]() {
        [](std::function<QCoro::Task<int>()> benchmark, int *exitCode) -> QCoro::Task<> {
            *exitCode = co_await benchmark();
            QCoreApplication::quit();
        }(benchmark, &exitCode);
    });
    app.exec();
    return exitCode;
}
