#pragma once

#include "simhome/simhome.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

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

// The options of the benchmarks that push bursts of state changes.
struct BurstOptions {
    int entities = 5000;
    int burst = 20000;
    int bursts = 5;

    static void addTo(QCommandLineParser &parser)
    {
        parser.addOption({ QStringLiteral("entities"), QStringLiteral("Entities in the home"), QStringLiteral("n"),
            QStringLiteral("5000") });
        parser.addOption({ QStringLiteral("burst"), QStringLiteral("Events per burst"), QStringLiteral("b"),
            QStringLiteral("20000") });
        parser.addOption({ QStringLiteral("bursts"), QStringLiteral("Bursts, the best counts"), QStringLiteral("k"),
            QStringLiteral("5") });
    }

    static BurstOptions from(const QCommandLineParser &parser)
    {
        BurstOptions options;
        options.entities = std::max(1, parser.value(QStringLiteral("entities")).toInt());
        options.burst = std::max(1, parser.value(QStringLiteral("burst")).toInt());
        options.bursts = std::max(1, parser.value(QStringLiteral("bursts")).toInt());
        return options;
    }
};

// Waits, a bounded while, for a condition that the event loop brings about.
inline QCoro::Task<bool> waitFor(std::function<bool()> done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    co_return done();
}

// Pushes one burst and gives the events a second at which *received grew by
// the burst's size, or nothing (said on stderr) when not all came within a minute.
inline QCoro::Task<std::optional<double>> timeBurst(ThreadedHome *home, int burst, const qint64 *received)
{
    const qint64 target = *received + burst;
    QElapsedTimer timer;
    timer.start();
    home->pushBurst(burst);
    if (!co_await waitFor([&]() { return *received >= target; }, 60000)) {
        std::fprintf(
            stderr, "only %lld of %d events arrived\n", static_cast<long long>(*received - target + burst), burst);
        co_return std::nullopt;
    }
    co_return burst / (double(timer.nsecsElapsed()) / 1e9);
}
