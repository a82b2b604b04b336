#pragma once

#include "utils/app_error.h"

#include <QCoroTask>
#include <QtGlobal>

#include <exception>
#include <optional>

// Running a task to its end in a test. QCoro::waitFor waits for ever on a task
// that throws, so every task runs through one of these instead.

// How a task ended (a task cannot give an exception_ptr itself).
struct Settled {
    std::exception_ptr error; // nullptr: it succeeded
};

template <typename T> QCoro::Task<Settled> settleInto(QCoro::Task<T> task, std::optional<T> &value)
{
    try {
        value = co_await std::move(task);
    } catch (...) {
        co_return Settled { std::current_exception() };
    }
    co_return Settled {};
}

inline QCoro::Task<Settled> settle(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Settled { std::current_exception() };
    }
    co_return Settled {};
}

// What the task threw; nullptr when it succeeded.
template <typename T> std::exception_ptr exceptionOf(QCoro::Task<T> task)
{
    std::optional<T> value;
    return QCoro::waitFor(settleInto(std::move(task), value)).error;
}
inline std::exception_ptr exceptionOf(QCoro::Task<> task)
{
    return QCoro::waitFor(settle(std::move(task))).error;
}

// The text of what the task threw; empty when it succeeded.
template <typename T> QString failureOf(QCoro::Task<T> task)
{
    const std::exception_ptr error = exceptionOf(std::move(task));
    return error ? quillane::errorText(error) : QString();
}

// The task's value. A task that fails ends the test program with its error.
template <typename T> T valueOf(QCoro::Task<T> task)
{
    std::optional<T> value;
    const std::exception_ptr error = QCoro::waitFor(settleInto(std::move(task), value)).error;
    if (error)
        qFatal("a task failed: %s", qPrintable(quillane::errorText(error)));
    return std::move(*value);
}

// Runs the task to its end. A task that fails ends the test program with its error.
inline void finish(QCoro::Task<> task)
{
    const std::exception_ptr error = exceptionOf(std::move(task));
    if (error)
        qFatal("a task failed: %s", qPrintable(quillane::errorText(error)));
}
