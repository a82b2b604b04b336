/*
 * Drives a refresh callback from a repeating timer made by the timer factory, plus two single-shot
 * timers that bring that timer back after trouble. start and resume run one refresh and then, from
 * the event loop, startRefreshTimer; each tick runs another refresh through safeRefresh, which
 * counts failures in a row. At maxConsecutiveErrors failures restartAfterError drops the periodic
 * timer and the recovery timer starts it again later; a timer that cannot be made or started arms
 * the retry timer instead. Every path that starts the periodic timer goes through
 * startRefreshTimer, which returns while _paused is set, so only resume ends a pause.
 */
#include "auto_refresh_service.h"

#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/logging.h"

#include <QPointer>

namespace quillane {
namespace {

QTimer *plainTimer(QObject *parent)
{
    return new QTimer(parent);
}

} // namespace

// An empty factory falls back to plainTimer, so _timerFactory can always be called afterwards.
AutoRefreshService::AutoRefreshService(Periods periods, TimerFactory timerFactory, QObject *parent)
    : QObject(parent)
    , _periods(periods)
    , _timerFactory(timerFactory ? std::move(timerFactory) : TimerFactory(plainTimer))
{
    _recoveryTimer.setSingleShot(true);
    _recoveryTimer.setInterval(_periods.errorRestartDelay);
    QObject::connect(&_recoveryTimer, &QTimer::timeout, this, [this]() {
        // pause does not stop this wait, so the timeout checks the pause itself and leaves the
        // timer to resume; it also does nothing once a timer is running again.
        if (_isRunning && !_timer && !_paused) {
            logging::info(lcCore, QStringLiteral("[AutoRefresh] Restarting after error recovery delay"));
            startRefreshTimer();
        }
    });
    _retryTimer.setSingleShot(true);
    _retryTimer.setInterval(_periods.timerRetryDelay);
    QObject::connect(&_retryTimer, &QTimer::timeout, this, [this]() {
        // No pause check is needed here: startRefreshTimer returns by itself while paused.
        if (_isRunning && !_timer)
            startRefreshTimer();
    });
}

AutoRefreshService::~AutoRefreshService()
{
    delete _timer;
}

AutoRefreshService &AutoRefreshService::instance()
{
    // Never destroyed: it holds timers, which must not outlive the application object.
    static AutoRefreshService *service = new AutoRefreshService;
    return *service;
}

void AutoRefreshService::start(RefreshCallback onRefresh)
{
    // A second start keeps the first callback and does not refresh again.
    if (_isRunning)
        return;
    _onRefresh = std::move(onRefresh);
    _isRunning = true;
    _consecutiveErrors = 0;
    if (!_paused) // while paused the resume gives the first refresh
        runDetached(refreshThenStartTimer(), QStringLiteral("[AutoRefresh] Error during refresh"));
    // The cast truncates to whole seconds: an interval of 30500 ms is logged as 30s.
    logging::info(lcCore,
        QStringLiteral("[AutoRefresh] Started with interval: ")
            + QString::number(std::chrono::duration_cast<std::chrono::seconds>(_periods.refreshInterval).count())
            + QLatin1Char('s'));
}

QCoro::Task<> AutoRefreshService::refreshThenStartTimer()
{
    // Tells whether the service was deleted while the refresh was awaited; then no timer is
    // started.
    QPointer<AutoRefreshService> self(this);
    co_await safeRefresh();
    // The timer starts from the event loop, also when the refresh ended without waiting.
    if (self)
        QMetaObject::invokeMethod(this, &AutoRefreshService::startRefreshTimer, Qt::QueuedConnection);
}

void AutoRefreshService::startRefreshTimer()
{
    // A refresh or a recovery that ends while paused leaves the timer to the resume.
    if (_paused)
        return;
    // A timer left from an earlier start, resume or recovery is replaced rather than joined by a
    // second one.
    cancelTimer();
    try {
        QTimer *timer = _timerFactory(this);
        if (!timer)
            throw AppError::exception(QStringLiteral("No timer could be created"));
        // The parent and settings are set here whatever the factory did with them, so the timer
        // repeats at refreshInterval and is owned by this service.
        timer->setParent(this);
        timer->setSingleShot(false);
        timer->setInterval(_periods.refreshInterval);
        QObject::connect(timer, &QTimer::timeout, this, &AutoRefreshService::onTick);
        timer->start();
        // A timer that did not start is deleted at once, so _timer is only ever set to a timer
        // that was running when stored.
        if (!timer->isActive()) {
            delete timer;
            throw AppError::exception(QStringLiteral("The timer could not be started"));
        }
        _timer = timer;
        logging::info(lcCore, QStringLiteral("[AutoRefresh] Timer started successfully"));
    } catch (...) {
        qCWarning(lcCore).noquote() << QStringLiteral("[AutoRefresh] Error starting timer: ")
                + errorText(std::current_exception());
        // Any failure, from the factory or from the checks above, waits timerRetryDelay (5 s by
        // default) and tries again; the service stays started meanwhile.
        _retryTimer.start();
    }
}

void AutoRefreshService::cancelTimer()
{
    if (!_timer)
        return;
    _timer->stop();
    // Possibly inside its own tick: delete it from the event loop.
    _timer->deleteLater();
    _timer = nullptr;
}

void AutoRefreshService::onTick()
{
    // Each tick starts its refresh without waiting for the previous one, so a callback slower than
    // the interval overlaps the next tick.
    if (_isRunning)
        runDetached(safeRefresh(), QStringLiteral("[AutoRefresh] Error during refresh"));
    else
        cancelTimer();
}

QCoro::Task<> AutoRefreshService::safeRefresh()
{
    QPointer<AutoRefreshService> self(this);
    // A copy, so a dispose during the awaited refresh, which clears _onRefresh, does not destroy
    // the function that is running.
    const RefreshCallback callback = _onRefresh;
    std::exception_ptr failure;
    try {
        // Without a callback the run counts as a success and resets the count.
        if (callback) {
            QCoro::Task<> refresh = callback();
            co_await std::move(refresh);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // If the service was deleted during the await, no member is touched.
    if (!self)
        co_return;
    if (!failure) {
        _consecutiveErrors = 0;
        co_return;
    }
    ++_consecutiveErrors;
    qCWarning(lcCore).noquote() << QStringLiteral("[AutoRefresh] Error during refresh (attempt ")
            + QString::number(_consecutiveErrors) + QStringLiteral("): ") + errorText(failure);
    // Example: five failures in a row raise the count to 5, which triggers the restart and puts it
    // back to 0; one success between them resets it to 0.
    if (_consecutiveErrors >= maxConsecutiveErrors) {
        qCWarning(lcCore).noquote() << QStringLiteral(
            "[AutoRefresh] Too many consecutive errors, restarting service...");
        restartAfterError();
    }
}

void AutoRefreshService::restartAfterError()
{
    cancelTimer();
    _consecutiveErrors = 0;
    // The recovery timer starts the periodic timer after errorRestartDelay, 10 s by default, if
    // the service is still started and not paused.
    _recoveryTimer.start();
}

void AutoRefreshService::pause()
{
    // Set even while stopped, so a later start only takes the callback and waits for resume.
    _paused = true;
    if (!_isRunning)
        return;
    cancelTimer();
    logging::info(lcCore, QStringLiteral("[AutoRefresh] Paused"));
}

void AutoRefreshService::resume()
{
    _paused = false;
    // During a recovery or retry wait there is no timer, so resume refreshes at once; the pending
    // wait then finds a timer and does nothing, or, firing first, has its timer replaced by
    // startRefreshTimer.
    if (!_isRunning || _timer)
        return;
    _consecutiveErrors = 0;
    runDetached(refreshThenStartTimer(), QStringLiteral("[AutoRefresh] Error during refresh"));
    logging::info(lcCore, QStringLiteral("[AutoRefresh] Resumed with immediate refresh"));
}

void AutoRefreshService::stop()
{
    cancelTimer();
    // The waits are ended too, so a start soon after stop does not meet a leftover wait that would
    // start a timer early.
    _recoveryTimer.stop();
    _retryTimer.stop();
    _isRunning = false;
    logging::info(lcCore, QStringLiteral("[AutoRefresh] Stopped"));
}

void AutoRefreshService::dispose()
{
    stop();
    // A refresh already running keeps its own copy of the callback; a later start takes a new one.
    _onRefresh = nullptr;
}

} // namespace quillane
