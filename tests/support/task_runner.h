#pragma once

#include "utils/app_error.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// Runs a task to its end inside a test, with a time limit, and tells how it
// ended: its value, or the text of the error it failed with.
template <typename T> struct Outcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    bool done = false;
    std::optional<Value> value;
    std::optional<QString> error;
    std::exception_ptr exception; // what it threw, for tests that look at its type

    bool succeeded() const { return done && value.has_value(); }
    bool failed() const { return done && error.has_value(); }
    QString errorText() const { return error.value_or(QStringLiteral("<no error>")); }
};

namespace task_runner_detail {
template <typename T> QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = std::monostate {};
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->exception = std::current_exception();
        outcome->error = quillane::errorText(outcome->exception);
    }
    outcome->done = true;
}
} // namespace task_runner_detail

// Starts the task now; the outcome fills in when it ends.
template <typename T> std::shared_ptr<Outcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    task_runner_detail::drive<T>(std::move(task), outcome);
    return outcome;
}

// Processes events until the task has ended or the time is up.
template <typename T> Outcome<T> runTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    auto outcome = startTask<T>(std::move(task));
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // wakes the wait below now and then, so the deadline is always seen
    tick.start(20);
    while (!outcome->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return *outcome;
}
