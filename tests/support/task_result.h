#pragma once

#include "task_runner.h"

#include <QtGlobal>

// Short forms over runTask for tests that only need a task's value or failure
// text. Each waits at most 30 s; a task still running then ends the test program.

namespace task_result_detail {
template <typename T> Outcome<T> settled(QCoro::Task<T> task)
{
    Outcome<T> outcome = runTask(std::move(task), 30000);
    if (!outcome.done)
        qFatal("a task did not end within 30 s");
    return outcome;
}
} // namespace task_result_detail

// What the task threw; nullptr when it succeeded.
template <typename T> std::exception_ptr exceptionOf(QCoro::Task<T> task)
{
    return task_result_detail::settled(std::move(task)).exception;
}

// The text of what the task threw; empty when it succeeded.
template <typename T> QString failureOf(QCoro::Task<T> task)
{
    return task_result_detail::settled(std::move(task)).error.value_or(QString());
}

// The task's value. A task that fails ends the test program with its error.
template <typename T> T valueOf(QCoro::Task<T> task)
{
    Outcome<T> outcome = task_result_detail::settled(std::move(task));
    if (outcome.error)
        qFatal("a task failed: %s", qPrintable(*outcome.error));
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

// Runs the task to its end. A task that fails ends the test program with its error.
inline void finish(QCoro::Task<> task)
{
    valueOf(std::move(task));
}
