#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace quillane {

// The periods of the automatic refresh (shortened by tests).
struct AutoRefreshPeriods {
    std::chrono::milliseconds refreshInterval { 30000 };
    std::chrono::milliseconds errorRestartDelay { 10000 }; // after the fifth failure in a row
    std::chrono::milliseconds timerRetryDelay { 5000 }; // after a timer that could not be started
};

// Runs a refresh callback once at start and then every 30 s while started.
// It pauses and resumes with the application, counts failures of the callback
// in a row and, at the fifth, stops its timer and starts it again 10 s later;
// a timer that cannot be started is tried again 5 s later.
//
// A pause holds until resume, whatever happens meanwhile: a start while paused
// only takes the callback, and neither the end of a refresh nor a recovery
// starts the timer; the resume then refreshes at once and starts it.
//
// A run of the callback never waits for another: ticks, the refresh at start
// and the refresh at resume may overlap.
class AutoRefreshService : public QObject {
    Q_OBJECT
public:
    using RefreshCallback = std::function<QCoro::Task<>()>;
    // Makes the periodic timer; it may fail by throwing or giving none.
    using TimerFactory = std::function<QTimer *(QObject *parent)>;

    using Periods = AutoRefreshPeriods;
    static constexpr int maxConsecutiveErrors = 5;

    explicit AutoRefreshService(Periods periods = Periods(), TimerFactory timerFactory = {}, QObject *parent = nullptr);
    ~AutoRefreshService() override;

    // The one service of the process, created on first use.
    static AutoRefreshService &instance();

    // Takes the callback and refreshes at once, then starts the timer; while
    // paused it only takes the callback. Ignored while started (the first
    // callback stays).
    void start(RefreshCallback onRefresh);
    // Cancels the timer and holds the service paused until resume, also
    // while stopped; a started service stays started.
    void pause();
    // Ends the pause. When started and without a timer: refreshes at once,
    // then starts the timer.
    void resume();
    void stop();
    // stop, and forgets the callback.
    void dispose();

    bool isRunning() const { return _isRunning; }
    bool isPaused() const { return _paused; }
    bool hasTimer() const { return _timer != nullptr; }
    int consecutiveErrors() const { return _consecutiveErrors; }
    const Periods &periods() const { return _periods; }

private:
    void startRefreshTimer();
    void cancelTimer();
    void onTick();
    QCoro::Task<> safeRefresh();
    QCoro::Task<> refreshThenStartTimer();
    void restartAfterError();

    Periods _periods;
    TimerFactory _timerFactory;
    QTimer *_timer = nullptr; // the running periodic timer, or none
    QTimer _recoveryTimer; // the wait after the fifth failure
    QTimer _retryTimer; // the wait after a timer that could not be started
    bool _isRunning = false;
    bool _paused = false; // between pause and resume: no timer and no refresh
    int _consecutiveErrors = 0;
    RefreshCallback _onRefresh;
};

} // namespace quillane
