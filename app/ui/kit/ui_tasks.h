#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace quillane::ui {

// The application's handler of errors nobody caught. By default it logs
// "Uncaught error: <error text>", a line break and the stack trace, and the
// application goes on; past the first 20 errors it logs only the 40th, 80th,
// 160th and so on, each with the count so far, so an error that recurs at
// every event cannot flood the log.
using UncaughtErrorHandler = std::function<void(const QString &error, const QString &stackTrace)>;

void reportUncaughtError(std::exception_ptr error, const QString &stackTrace = QString());
// Replaces the handler; an empty function restores the logging one. Either
// starts the count of logged errors again.
void setUncaughtErrorHandler(UncaughtErrorHandler handler);
// The current call stack, one frame a line.
QString currentStackTrace();

namespace detail {
template <typename T> QCoro::Task<> guardedUi(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}
} // namespace detail

// Starts a task from UI code without waiting for it (button handlers, the
// drag-to-refresh, "not waited for" calls). What it throws goes to the
// uncaught-error handler instead of vanishing.
//
//   startDetached(appState->callService(...));
//   startDetached([](QPointer<Screen> self) -> QCoro::Task<> { ...; if (!self) co_return; ... }(this));
//
// A coroutine lambda must take what it uses as parameters, never by capture:
// the lambda object is gone after its first suspension.
template <typename T> void startDetached(QCoro::Task<T> task)
{
    detail::guardedUi<T>(std::move(task));
}

} // namespace quillane::ui
