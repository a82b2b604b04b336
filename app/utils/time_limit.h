#pragma once

#include "utils/app_error.h"
#include "utils/completion.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <variant>

namespace quillane {

namespace time_limit_detail {
template <typename T> QCoro::Task<> forward(QCoro::Task<T> task, Completion<T> done)
{
    try {
        done.complete(co_await std::move(task));
    } catch (...) {
        done.fail(std::current_exception());
    }
}

inline QCoro::Task<> forwardVoid(QCoro::Task<> task, Completion<std::monostate> done)
{
    try {
        co_await std::move(task);
        done.complete(std::monostate {});
    } catch (...) {
        done.fail(std::current_exception());
    }
}

template <typename T> void failAfter(Completion<T> done, std::chrono::milliseconds limit, const QString &message)
{
    QTimer::singleShot(limit, QCoreApplication::instance(),
        [done, message]() mutable { done.fail(std::make_exception_ptr(AppError::exception(message))); });
}
} // namespace time_limit_detail

// The task's result, or a failure with "Exception: <message>" when it has not
// ended within the limit (a whole-request limit, however busy the peer). A
// task that ends later runs on by itself and its result is dropped.
template <typename T>
QCoro::Task<T> withTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit, QString message)
{
    Completion<T> done;
    time_limit_detail::forward<T>(std::move(task), done);
    time_limit_detail::failAfter(done, limit, message);
    co_return co_await done;
}

// Whether the task ended within the limit; its failure passes out.
inline QCoro::Task<bool> endsWithin(QCoro::Task<> task, std::chrono::milliseconds limit)
{
    Completion<std::monostate> done;
    time_limit_detail::forwardVoid(std::move(task), done);
    Completion<bool> outcome;
    QTimer::singleShot(limit, QCoreApplication::instance(), [outcome]() mutable { outcome.complete(false); });
    [](Completion<std::monostate> done, Completion<bool> outcome) -> QCoro::Task<> {
        try {
            co_await done;
            outcome.complete(true);
        } catch (...) {
            outcome.fail(std::current_exception());
        }
    }(done, outcome);
    co_return co_await outcome;
}

} // namespace quillane
